// The call log: every call a plug-in made into the Host, the counts kept
// of interfaces and tiles given and given back, faults and refusals.
#include "host/host.h"

#include <string>
#include <utility>
#include <vector>

#include "host/host_calls.h"

namespace host {

// Takes no lock itself, so the caller must already hold mutex_, under which the readers below
// access events_. The handle is kept as a bare address for identification and does not keep its
// object alive.
void Host::record(std::string op, std::string arg, const void* handle) {
    events_.push_back(Event{std::move(op), std::move(arg), handle});
}

// Like record, relies on the caller holding mutex_.
void Host::fault(std::string text) { faults_.push_back(std::move(text)); }

// Returns a copy made under the lock, so the caller can walk it while further calls are being
// logged.
std::vector<Event> Host::event_records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> Host::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(events_.size());
    for (const Event& e : events_) texts.push_back(e.text());
    return texts;
}

// Matches the whole text of an event, exactly as events() returns it: after "a", "b", "a",
// count("a") is 2, and a text that never occurred gives 0.
int Host::count(const std::string& event_text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Event& e : events_) n += e.text() == event_text ? 1 : 0;
    return n;
}

// Empties the event list only. Interface, tile and raw counters, faults, refusals and
// registrations carry on, so totals read afterwards still include earlier calls.
void Host::clear_events() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

int Host::acquired(Iface iface) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acquired_[index_of(iface)];
}

int Host::released(Iface iface) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_[index_of(iface)];
}

int Host::get_iface_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return get_iface_calls_;
}

int Host::unknown_iface_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unknown_iface_requests_;
}

int Host::tiles_created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tiles_created_;
}

int Host::tiles_destroyed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tiles_destroyed_;
}

// Counted from the tiles now in tiles_, not from the created and destroyed totals; tiles not made
// by the plug-in are skipped.
int Host::live_plugin_tiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& entry : tiles_) n += entry.second->made_by_plugin_ ? 1 : 0;
    return n;
}

int Host::get_raw_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return get_raw_calls_;
}

int Host::release_raw_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return release_raw_calls_;
}

// Each tile must balance by itself: one tile with a single outstanding access gives false even
// when all others are at 0. Once raw_broken_ is set, the per-tile counts no longer matter. With no
// tiles and the flag clear the result is true.
bool Host::raw_balanced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (raw_broken_) return false;
    for (const auto& entry : tiles_) {
        if (entry.second->raw_outstanding_ != 0) return false;
    }
    return true;
}

std::vector<std::string> Host::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

std::vector<std::string> Host::refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

std::vector<PageRegistration> Host::registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

std::vector<DeclaredPort> Host::declared_ports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return declared_;
}

// Reads an atomic without mutex_, so the total may be slightly out of step with events fetched
// separately while calls are running.
std::chrono::nanoseconds Host::time_in_calls() const {
    return std::chrono::nanoseconds(call_nanos_.load(std::memory_order_relaxed));
}

}  // namespace host
