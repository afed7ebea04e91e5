// Setup: setupif's register_pages, which copies the page, group and
// parameter records out of the plug-in, and declare_port.
#include "host/host.h"

#include <array>
#include <cstring>

#include "host/host_calls.h"

namespace host {

// ---------------------------------------------------------------------------
// setupif

namespace {

// Copies the record instead of casting the pointer, so the address needs no particular alignment.
// T has to be trivially copyable.
template <class T>
T read_record(const void* address) {
    T value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

// Keeps a record's raw bytes, padding included, next to the decoded fields. N is the sizeof of the
// record type.
template <size_t N>
std::array<uint8_t, N> read_bytes(const void* address) {
    std::array<uint8_t, N> bytes;
    std::memcpy(bytes.data(), address, N);
    return bytes;
}

// Counts beyond these are taken for garbage rather than copied.
constexpr int32_t kMaxGroups = 4096;
// Even counts within the limits are trusted to match the array behind them; the limits just stop a
// wild count from running far through memory.
constexpr int32_t kMaxParamsPerGroup = 65536;

}  // namespace

// Returns an owned copy. Null is reported as a fault and becomes empty text, so copying goes on;
// text without a terminator in its first 4096 bytes is cut there.
std::string HostCalls::read_text(Host& h, const char* text, const char* what) {
    if (text == nullptr) {
        h.fault(std::string("register_pages: null ") + what);
        return "";
    }
    return std::string(text, strnlen(text, 4096));
}

// Walks page, groups and parameters and copies each level, so the result stays usable after the
// plug-in changes or frees its records. On a fault it returns what was read so far, and
// register_pages stores that partial record all the same.
PageRegistration HostCalls::copy_pages(Host& h, const Node* node, int32_t count,
                                       const vrlu::PageRecord* page) {
    PageRegistration reg;
    reg.node = node;
    reg.count_argument = count;
    reg.address = page;
    if (page == nullptr) {
        h.fault("register_pages: null page record");
        return reg;
    }
    reg.bytes = read_bytes<sizeof(vrlu::PageRecord)>(page);
    const auto p = read_record<vrlu::PageRecord>(page);
    reg.version_major = p.version.major;
    reg.version_minor = p.version.minor;
    reg.kind = p.kind;
    reg.name = read_text(h, p.name, "page name");
    reg.count = p.count;
    reg.first = p.first;
    // Has to come before the loop, which trusts both count and pointer. A count of 0 with a null
    // pointer is valid and gives a page without groups.
    if (p.count < 0 || p.count > kMaxGroups || (p.count > 0 && p.first == nullptr)) {
        h.fault("register_pages: implausible group count " + std::to_string(p.count));
        return reg;
    }
    for (int32_t g = 0; g < p.count; ++g) {
        // Steps by the size of the host's GroupRecord, so that type must match the plug-in's
        // layout exactly; otherwise every record after the first is read from the wrong place.
        const vrlu::GroupRecord* group_address = p.first + g;
        GroupRegistration group;
        group.address = group_address;
        group.bytes = read_bytes<sizeof(vrlu::GroupRecord)>(group_address);
        const auto gr = read_record<vrlu::GroupRecord>(group_address);
        group.version_major = gr.version.major;
        group.version_minor = gr.version.minor;
        group.kind = gr.kind;
        group.name = read_text(h, gr.name, "group name");
        group.count = gr.count;
        group.first = gr.first;
        if (gr.count < 0 || gr.count > kMaxParamsPerGroup ||
            (gr.count > 0 && gr.first == nullptr)) {
            h.fault("register_pages: implausible parameter count " + std::to_string(gr.count) +
                    " in group " + group.name);
            // The group is kept with its name and count but no parameters, and the remaining
            // groups are still read. A bad group count, by contrast, ends the whole copy.
            reg.groups.push_back(std::move(group));
            continue;
        }
        for (int32_t i = 0; i < gr.count; ++i) {
            const vrlu::ParamRecord* param_address = gr.first + i;
            ParamRegistration param;
            param.address = param_address;
            param.bytes = read_bytes<sizeof(vrlu::ParamRecord)>(param_address);
            const auto pr = read_record<vrlu::ParamRecord>(param_address);
            param.version_major = pr.version.major;
            param.version_minor = pr.version.minor;
            param.kind = pr.kind;
            param.zero52 = pr.zero52;
            // The addresses are kept besides the text, since the copied strings no longer show
            // which pointers the plug-in passed.
            param.name_address = pr.name;
            param.label_address = pr.label;
            param.empty_text_address = pr.empty_text;
            param.name = read_text(h, pr.name, "parameter name");
            param.label = read_text(h, pr.label, "parameter label");
            param.empty_text = read_text(h, pr.empty_text, "parameter empty text");
            param.default_value = pr.default_value;
            param.min_value = pr.min_value;
            param.max_value = pr.max_value;
            group.params.push_back(std::move(param));
        }
        reg.groups.push_back(std::move(group));
    }
    return reg;
}

// Called by the plug-in during setup. An unknown node handle gives -1 and stores nothing; wrong
// presets in reason or entry are reported as faults, but the registration goes ahead.
int HostCalls::register_pages(Host& h, void* node_handle, int32_t count,
                              const vrlu::PageRecord* page, int* reason, void** entry) {
    Lock lock(h.mutex_);
    h.record("register_pages", "", node_handle);
    Node* node = find<Node>(h, h.live_nodes_, node_handle, "register_pages", "node");
    if (node == nullptr) return -1;
    if (reason != nullptr && *reason != 0) h.fault("register_pages: reason not preset to 0");
    if (entry != nullptr && *entry != nullptr) {
        h.fault("register_pages: entry not preset to null");
    }
    // Stored before the answer is looked up, so a registration that the options tell the host to
    // refuse is still on record.
    h.registrations_.push_back(copy_pages(h, node, count, page));
    const RegisterAnswer answer = h.options.register_pages;
    // reason and entry are written only with a non-zero result; on success the plug-in's presets
    // stay as they were.
    if (answer.result != 0) {
        if (reason != nullptr) *reason = answer.reason;
        if (entry != nullptr) *entry = answer.entry;
    }
    return answer.result;
}

// Appends the port in call order and does not look for duplicates. third is stored as received.
int HostCalls::declare_port(Host& h, void* node_handle, const char* name, int32_t third) {
    Lock lock(h.mutex_);
    h.record("declare_port", name != nullptr ? name : "", node_handle);
    Node* node = find<Node>(h, h.live_nodes_, node_handle, "declare_port", "node");
    if (node == nullptr) return -1;
    if (name == nullptr) {
        h.fault("declare_port: null name");
        return -1;
    }
    const DeclaredPort declared{std::string(name, strnlen(name, 4096)), third};
    // Kept twice: per node for its own ports, and on the host for the ports of all nodes together.
    node->declared_.push_back(declared);
    h.declared_.push_back(declared);
    return 0;
}

// Picks this node's entries from the host's common list, oldest first, and returns copies that can
// be read without the lock. It takes the host's mutex, which is not recursive, so it must not be
// called with that mutex held.
std::vector<PageRegistration> Node::registrations() const {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    std::vector<PageRegistration> mine;
    for (const PageRegistration& r : host_.registrations_) {
        if (r.node == this) mine.push_back(r);
    }
    return mine;
}

// Flattens the groups in registration order. The pointers lead into this object, so they are valid
// only while it lives and its groups are unchanged.
std::vector<const ParamRegistration*> PageRegistration::all_params() const {
    std::vector<const ParamRegistration*> params;
    for (const GroupRegistration& g : groups) {
        for (const ParamRegistration& p : g.params) params.push_back(&p);
    }
    return params;
}

// The name must match exactly, including case, and the first match wins if a name occurs twice.
// The result points into this registration, not into the temporary list, and is null if nothing
// matches.
const ParamRegistration* PageRegistration::find_param(const std::string& param_name) const {
    for (const ParamRegistration* p : all_params()) {
        if (p->name == param_name) return p;
    }
    return nullptr;
}

}  // namespace host
