// The host record and the six interface records a plug-in asks for: one set of
// records per Host slot, get_iface and release_iface, and the Host's own
// lifetime and interface answers.
#include "host/host.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/host_calls.h"

namespace host {

namespace {

// Both tables are indexed by index_of(iface), and get_iface and release_iface cast a table
// position back to Iface, so their order must match the numeric values of the enum and of each
// other.
const char* const kIfaceNames[kIfaceCount] = {"nodeif", "portif", "fxif",
                                              "paramif", "tileif", "setupif"};
const vrlu::IfaceId* const kIfaceIds[kIfaceCount] = {&vrlu::kNodeIfId,  &vrlu::kPortIfId,
                                                     &vrlu::kFxIfId,    &vrlu::kParamIfId,
                                                     &vrlu::kTileIfId,  &vrlu::kSetupIfId};

}  // namespace

// A null pointer gives "0x0". On a 64-bit platform the longest text is 2 + 16 digits plus the
// terminator, 19 bytes, so 32 leaves room.
std::string address_text(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

// Seventeen significant digits let each double be read back exactly, so two rectangles that differ
// in the last bit also differ in the text. A double takes at most 24 characters this way, so four
// of them with the punctuation stay near 105 bytes.
std::string rect_text(const vrlu::HostRect& r) {
    char text[160];
    std::snprintf(text, sizeof text, "(%.17g, %.17g, %.17g, %.17g)", r.x0, r.y0, r.x1, r.y1);
    return text;
}

const char* iface_name(Iface iface) { return kIfaceNames[index_of(iface)]; }
const vrlu::IfaceId& iface_id(Iface iface) { return *kIfaceIds[index_of(iface)]; }

// ---------------------------------------------------------------------------
// The records plug-ins call through. They live in static storage, one set per
// slot, so a plug-in that still holds a record after its Host is gone calls
// into a function that finds no owner and answers with failure. The record
// functions carry no host argument (get_iface and create_tile have no handle
// at all), so each slot has its own instantiation that knows its slot.

namespace {

// The plug-in holds addresses of these members, so a Slot must never move. The owner is atomic
// because SlotCalls::owner reads it without g_slot_mutex, while in_use is touched only under that
// mutex.
struct Slot {
    vrlu::HostIf hostif{};
    vrlu::NodeIf nodeif{};
    vrlu::PortIf portif{};
    vrlu::FxIf fxif{};
    vrlu::ParamIf paramif{};
    vrlu::TileIf tileif{};
    vrlu::SetupIf setupif{};
    std::atomic<Host*> owner{nullptr};
    bool in_use = false;  // under g_slot_mutex
};

// This count also fixes how many SlotCalls instantiations fill_slots makes, and take_slot's error
// text repeats the number.
constexpr int kSlotCount = 16;
Slot g_slots[kSlotCount];
std::mutex g_slot_mutex;
int g_next_slot = 0;  // under g_slot_mutex; slots are handed out in turn
std::atomic<int> g_orphan_calls{0};

// An interface's identity is its address within the slot: get_iface hands this address out and
// release_iface compares against it. A value outside the enum falls through the switch to null.
const void* record_of(int slot, Iface iface) {
    Slot& s = g_slots[slot];
    switch (iface) {
        case Iface::node: return &s.nodeif;
        case Iface::port: return &s.portif;
        case Iface::fx: return &s.fxif;
        case Iface::param: return &s.paramif;
        case Iface::tile: return &s.tileif;
        case Iface::setup: return &s.setupif;
    }
    return nullptr;
}

}  // namespace

// One total for the whole process, summed over all slots; a caller interested in one stretch of
// work has to compare the values before and after it.
int orphan_calls() { return g_orphan_calls.load(); }

// Compares addresses and never dereferences host, so a pointer to a destroyed Host may be passed.
// A new Host built at the same address counts as alive.
bool host_alive(const Host* host) {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (const Slot& s : g_slots) {
        if (s.in_use && s.owner.load() == host) return true;
    }
    return false;
}

// Returns 0 with the record written, -1 when nothing is written, and 1 when the answer is
// refuse_but_write. A non-zero fifth argument or an out-pointer not preset to null is recorded as
// a fault, but the request is still answered; only a null id or iface ends it early.
int HostCalls::get_iface(Host& h, const void* id, void** iface, void* /*unused3*/,
                         void* /*unused4*/, int32_t zero) {
    Lock lock(h.mutex_);
    ++h.get_iface_calls_;
    if (zero != 0) h.fault("get_iface: fifth argument " + std::to_string(zero) + ", not 0");
    if (iface == nullptr || id == nullptr) {
        h.record("get_iface", "invalid");
        h.fault("get_iface: null identifier or out-pointer");
        return -1;
    }
    if (*iface != nullptr) h.fault("get_iface: interface pointer not preset to null");
    int found = -1;
    for (int i = 0; i < kIfaceCount; ++i) {
        // Compares the whole identifier, so id must point to at least as many readable bytes as
        // the table entry holds.
        if (std::memcmp(id, kIfaceIds[i]->bytes, sizeof kIfaceIds[i]->bytes) == 0) found = i;
    }
    if (found < 0) {
        ++h.unknown_iface_requests_;
        h.record("get_iface", "unknown");
        return -1;
    }
    h.record("get_iface", kIfaceNames[found]);
    const void* rec = record_of(h.slot_, static_cast<Iface>(found));
    // The answer set through set_iface decides here. The request has already been recorded, so a
    // missing or refused interface still shows up as asked for.
    switch (h.answers_[found]) {
        case IfaceAnswer::give:
            *iface = const_cast<void*>(rec);
            ++h.acquired_[found];
            return 0;
        case IfaceAnswer::missing:
            return -1;
        // The pointer is written although the call reports non-zero, and acquired_ stays
        // unchanged: a plug-in that then releases this record, without having been given it
        // otherwise, causes a fault.
        case IfaceAnswer::refuse_but_write:
            *iface = const_cast<void*>(rec);
            return 1;
    }
    return -1;
}

// Matches by address against this Host's own slot, so a record belonging to another Host's slot is
// reported as unknown and fails with -1.
int HostCalls::release_iface(Host& h, void* iface) {
    Lock lock(h.mutex_);
    for (int i = 0; i < kIfaceCount; ++i) {
        if (iface == record_of(h.slot_, static_cast<Iface>(i))) {
            h.record("release_iface", kIfaceNames[i]);
            ++h.released_[i];
            // With one successful get_iface and two releases, released_ becomes 2 against
            // acquired_ 1 and the second release is a fault, yet it still returns 0.
            if (h.released_[i] > h.acquired_[i]) {
                h.fault(std::string("release_iface: ") + kIfaceNames[i] +
                        " given back more often than it was given");
            }
            return 0;
        }
    }
    h.record("release_iface", "unknown");
    h.fault("release_iface: " + address_text(iface) + " is no interface of this host");
    return -1;
}

namespace {

// Adds the time of the outermost host call on this thread to its Host.
class CallTimer {
public:
    // Only the call that finds depth_ at 0 reads the clock. If a call on one Host leads, on the
    // same thread, to a call on another, the inner one is not timed and the whole span goes to the
    // first Host; adding both would count the inner time twice.
    explicit CallTimer(Host& h) : host_(h), outermost_(depth_++ == 0) {
        if (outermost_) start_ = std::chrono::steady_clock::now();
    }
    ~CallTimer() {
        // The depth drops for nested calls too, or the thread would never again have an outermost
        // call.
        --depth_;
        if (outermost_) HostCalls::add_call_time(host_, std::chrono::steady_clock::now() - start_);
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    // Kept per thread, so calls running in parallel are each timed in full and the total can
    // exceed the elapsed time.
    static thread_local int depth_;
    Host& host_;
    const bool outermost_;
    std::chrono::steady_clock::time_point start_;
};

thread_local int CallTimer::depth_ = 0;

// One instantiation per slot: finds the slot's Host, or counts an orphan call.
template <int K>
struct SlotCalls {
    // The acquire load pairs with the release store in take_slot, so a thread that sees the Host
    // also sees what its constructor wrote before taking the slot.
    static Host* owner() {
        Host* h = g_slots[K].owner.load(std::memory_order_acquire);
        if (h == nullptr) ++g_orphan_calls;
        return h;
    }

    // The common path of each record function: find the owner, start the timer, run the operation,
    // and turn an exception into a fault and -1. Params comes from the operation's signature and
    // Args from the values passed, so the two need not be identical types. The Host must outlive a
    // call in progress, since it is used by plain pointer throughout.
    template <class... Params, class... Args>
    static int call(const char* op, int (*operation)(Host&, Params...), Args... args) noexcept {
        Host* h = owner();
        if (h == nullptr) return -1;
        const CallTimer timer(*h);
        try {
            return operation(*h, args...);
        } catch (const std::exception& e) {
            // By the time a handler runs, unwinding has destroyed the operation's own Lock, so
            // exception() can take the same mutex without deadlock.
            HostCalls::exception(*h, op, e.what());
        } catch (...) {
            HostCalls::exception(*h, op, "unknown exception");
        }
        return -1;
    }

    // These wrappers have the exact signatures the records need, with no Host parameter; the slot
    // number K in the type takes its place. The text passed as op appears in the fault when the
    // operation throws.
    static int get_iface(const void* id, void** iface, void* u3, void* u4, int32_t zero) noexcept {
        return call("get_iface", &HostCalls::get_iface, id, iface, u3, u4, zero);
    }
    static int release_iface(void* iface) noexcept {
        return call("release_iface", &HostCalls::release_iface, iface);
    }
    static int get_port(void* node, const char* name, void** port) noexcept {
        return call("get_port", &HostCalls::get_port, node, name, port);
    }
    static int get_param(void* node, const char* name, void** param) noexcept {
        return call("get_param", &HostCalls::get_param, node, name, param);
    }
    static int set_user_data(void* node, void* data) noexcept {
        return call("set_user_data", &HostCalls::set_user_data, node, data);
    }
    static int get_user_data(void* node, void** data) noexcept {
        return call("get_user_data", &HostCalls::get_user_data, node, data);
    }
    static int is_connected(void* port, int* connected) noexcept {
        return call("is_connected", &HostCalls::is_connected, port, connected);
    }
    static int get_fx(void* port, void** fx) noexcept {
        return call("get_fx", &HostCalls::get_fx, port, fx);
    }
    static int get_bbox(void* fx, const vrlu::RenderSettings* settings, double frame,
                        vrlu::HostRect* rect, int* ok) noexcept {
        return call("get_bbox", &HostCalls::get_bbox, fx, settings, frame, rect, ok);
    }
    static int render_to_tile(void* fx, const vrlu::RenderSettings* settings, double frame,
                              const vrlu::HostRect* rect, void* unused, void* tile) noexcept {
        return call("render_to_tile", &HostCalls::render_to_tile, fx, settings, frame, rect, unused,
                    tile);
    }
    static int get_value(void* param, double frame, int* count, double* value) noexcept {
        return call("get_value", &HostCalls::get_value, param, frame, count, value);
    }
    static int get_raw(void* tile, void** raw) noexcept {
        return call("get_raw", &HostCalls::get_raw, tile, raw);
    }
    static int get_stride(void* tile, int* stride) noexcept {
        return call("get_stride", &HostCalls::get_stride, tile, stride);
    }
    static int get_elem_type(void* tile, int* type) noexcept {
        return call("get_elem_type", &HostCalls::get_elem_type, tile, type);
    }
    static int create_tile(void** tile) noexcept {
        return call("create_tile", &HostCalls::create_tile, tile);
    }
    static int destroy_tile(void* tile) noexcept {
        return call("destroy_tile", &HostCalls::destroy_tile, tile);
    }
    static int get_rect(void* tile, vrlu::HostRect* rect) noexcept {
        return call("get_rect", &HostCalls::get_rect, tile, rect);
    }
    static int release_raw(void* tile) noexcept {
        return call("release_raw", &HostCalls::release_raw, tile);
    }
    static int register_pages(void* node, int32_t count, const vrlu::PageRecord* page, int* reason,
                              void** entry) noexcept {
        return call("register_pages", &HostCalls::register_pages, node, count, page, reason, entry);
    }
    static int declare_port(void* node, const char* name, int32_t third) noexcept {
        return call("declare_port", &HostCalls::declare_port, node, name, third);
    }

    // Inside this struct, &get_iface and the rest name slot K's own instantiations. A function
    // added to a record must be assigned here as well, or its pointer keeps the initial value from
    // Slot.
    static void fill() {
        Slot& s = g_slots[K];
        s.hostif.version = {1, 0};
        s.hostif.get_iface = &get_iface;
        s.hostif.release_iface = &release_iface;
        s.nodeif.version = {1, 0};
        s.nodeif.get_port = &get_port;
        s.nodeif.get_param = &get_param;
        s.nodeif.set_user_data = &set_user_data;
        s.nodeif.get_user_data = &get_user_data;
        s.portif.version = {1, 0};
        s.portif.is_connected = &is_connected;
        s.portif.get_fx = &get_fx;
        s.fxif.version = {1, 0};
        s.fxif.get_bbox = &get_bbox;
        s.fxif.render_to_tile = &render_to_tile;
        s.paramif.version = {1, 0};
        s.paramif.get_value = &get_value;
        s.tileif.version = {1, 0};
        s.tileif.get_raw = &get_raw;
        s.tileif.get_stride = &get_stride;
        s.tileif.get_elem_type = &get_elem_type;
        s.tileif.create_tile = &create_tile;
        s.tileif.destroy_tile = &destroy_tile;
        s.tileif.get_rect = &get_rect;
        s.tileif.release_raw = &release_raw;
        s.setupif.version = {1, 0};
        s.setupif.register_pages = &register_pages;
        s.setupif.declare_port = &declare_port;
    }
};

// K has to be a compile-time constant, so a fold over the index sequence 0 to 15 replaces a loop.
template <size_t... K>
void fill_slots(std::index_sequence<K...>) {
    (SlotCalls<static_cast<int>(K)>::fill(), ...);
}

// Takes a free slot for owner, filling every slot's records on first use.
int take_slot(Host* owner) {
    static std::once_flag filled;
    // call_once makes concurrent first Hosts wait until the records are complete, so none gets a
    // slot with unfilled pointers.
    std::call_once(filled, [] { fill_slots(std::make_index_sequence<kSlotCount>{}); });
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (int n = 0; n < kSlotCount; ++n) {
        // The search starts after the slot handed out last and wraps around. With g_next_slot at
        // 14 and slots 14 and 15 taken, n = 2 gives 16 % 16 = 0, and the next search starts at 1.
        // A slot just given back is thus not reused at once, and late calls through its records
        // keep finding no owner.
        const int k = (g_next_slot + n) % kSlotCount;
        if (!g_slots[k].in_use) {
            g_slots[k].in_use = true;
            g_slots[k].owner.store(owner, std::memory_order_release);
            g_next_slot = (k + 1) % kSlotCount;
            return k;
        }
    }
    throw std::runtime_error("host: more than 16 Host objects alive at once");
}

// Clears only the owner and the flag. The function pointers stay, which lets a stale record still
// be called and answer -1.
void give_slot(int k) {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    g_slots[k].owner.store(nullptr, std::memory_order_release);
    g_slots[k].in_use = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Host

Host::Host() {
    // The answers are set before take_slot publishes this Host, because from then on calls through
    // the slot can reach it. If take_slot throws, no slot was taken and the destructor does not
    // run.
    answers_.fill(IfaceAnswer::give);
    slot_ = take_slot(this);
}

// The slot is given back before the members are destroyed, so calls that start afterwards find no
// owner instead of a dying mutex.
Host::~Host() { give_slot(slot_); }

// Points into static storage: the address remains valid after this Host is gone, and may later
// serve another Host that takes the slot.
vrlu::HostIf* Host::hostif() const { return &g_slots[slot_].hostif; }

const void* Host::iface_record(Iface iface) const { return record_of(slot_, iface); }

// Affects later get_iface calls only; a record already handed out keeps working.
void Host::set_iface(Iface iface, IfaceAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[index_of(iface)] = answer;
}

}  // namespace host
