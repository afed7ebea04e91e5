// The library's outer face: the exported list and record, start and end, and
// the holders of the host's interfaces.
#include <cstring>

#include "framework/fx.h"
#include "framework/guard.h"
#include "framework/host_access.h"

namespace vrlu {

PluginInfo::PluginInfo(std::string name_, std::string vendor_, std::string note_,
                       std::string help_url_)
    : name(std::move(name_)),
      vendor(std::move(vendor_)),
      identifier(vendor + "_" + name),
      note(std::move(note_)),
      help_url(std::move(help_url_)) {}

namespace {

const HandlerTable kHandlerTable = {
    {1, 0},
    do_compute,
    do_get_bbox,
    can_handle,
    get_memory_requirement,
    on_new_frame,
    on_end_frame,
    node_create,
    node_destroy,
    setup,
    start_render,
    end_render,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The one record, followed in memory by the 144-byte terminating record.
PluginRecord g_records[2] = {{{1, 0}, {1, 0}, nullptr, nullptr, nullptr, nullptr, nullptr,
                              {0, 0, 0}, 0, {0, 0, 0}, nullptr, {0, 0, 0}},
                             {}};

}  // namespace

// Library-wide state. Members are destroyed in reverse order, so at unload
// the holders give their interfaces back in the order tileif, paramif, fxif,
// portif, nodeif. The state is built after plugin_info(), so the PluginInfo
// outlives it; anything built later (the registration records) dies first.
struct LibraryState {
    LibraryState();

    const HostIf* hostif = nullptr;
    IfaceHolder nodeif;
    IfaceHolder portif;
    IfaceHolder fxif;
    IfaceHolder paramif;
    IfaceHolder tileif;
};

namespace {

void fill_plugin_info_list() {
    const PluginInfo& info = plugin_info();
    PluginRecord& record = g_records[0];
    record.name = info.name.c_str();
    record.vendor = info.vendor.c_str();
    record.identifier = info.identifier.c_str();
    record.note = info.note.c_str();
    record.help_url = info.help_url.c_str();
    std::memset(record.reserved56, 0, sizeof record.reserved56);
    std::memset(record.reserved88, 0, sizeof record.reserved88);
    std::memset(record.reserved120, 0, sizeof record.reserved120);
    record.class_code = kPluginClassCode;
    record.handlers = &kHandlerTable;
    std::memset(&g_records[1], 0, sizeof g_records[1]);
}

}  // namespace

LibraryState::LibraryState() { fill_plugin_info_list(); }

// The first dynamic initialisation of the library: it runs before any other
// static constructor here, and the loader runs it before the host can reach
// an export.
__attribute__((init_priority(101))) LibraryState g_state;

IfaceHolder& IfaceHolder::operator=(IfaceHolder&& other) noexcept {
    if (this != &other) {
        if (address_ != nullptr) drop_iface(address_);
        address_ = other.address_;
        other.address_ = nullptr;
    }
    return *this;
}

IfaceHolder::~IfaceHolder() {
    if (address_ != nullptr) drop_iface(address_);
}

void drop_iface(void* address) {
    if (g_state.hostif != nullptr && g_state.hostif->release_iface != nullptr) {
        g_state.hostif->release_iface(address);
    }
}

IfaceHolder acquire_iface(const IfaceId& id) {
    void* iface = nullptr;
    const int result = g_state.hostif->get_iface(&id, &iface, nullptr, nullptr, 0);
    if (result != 0) return IfaceHolder();
    return IfaceHolder(iface);
}

const NodeIf& nodeif() { return *static_cast<const NodeIf*>(g_state.nodeif.get()); }
const PortIf& portif() { return *static_cast<const PortIf*>(g_state.portif.get()); }
const FxIf& fxif() { return *static_cast<const FxIf*>(g_state.fxif.get()); }
const ParamIf& paramif() { return *static_cast<const ParamIf*>(g_state.paramif.get()); }
const TileIf& tileif() { return *static_cast<const TileIf*>(g_state.tileif.get()); }

namespace {

int vorlo_plugin_init_main(HostIf* hostif) {
    debug_log("vorlo_plugin_init_main");
    if (hostif == nullptr || hostif->get_iface == nullptr) {
        // A record that cannot answer is one that lacks the first interface.
        debug_log("ERROR could not get nodeif");
        return -12;
    }
    g_state.hostif = hostif;
    struct Wanted {
        const IfaceId& id;
        IfaceHolder& holder;
        const char* missing;
    };
    const Wanted wanted[] = {
        {kNodeIfId, g_state.nodeif, "ERROR could not get nodeif"},
        {kPortIfId, g_state.portif, "ERROR could not get portif"},
        {kFxIfId, g_state.fxif, "ERROR could not get fxif"},
        {kParamIfId, g_state.paramif, "ERROR could not get paramif"},
        {kTileIfId, g_state.tileif, "ERROR could not get tileif"},
    };
    for (const Wanted& w : wanted) {
        w.holder = acquire_iface(w.id);
        if (w.holder.empty()) {
            debug_log(w.missing);
            return -12;
        }
    }
    return 0;
}

void vorlo_plugin_exit_main() { debug_log("vorlo_plugin_exit_main"); }

}  // namespace
}  // namespace vrlu

#ifdef _WIN32
#define VRLU_EXPORT  // exports.def names the exports
#else
#define VRLU_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

VRLU_EXPORT extern const vrlu::PluginInfoList vorlo_plugin_info_list;
VRLU_EXPORT int vorlo_plugin_init(vrlu::HostIf* hostif);
VRLU_EXPORT void vorlo_plugin_exit();

const vrlu::PluginInfoList vorlo_plugin_info_list = {{1, 0}, &vrlu::g_records[0],
                                                     &vrlu::g_records[1]};

int vorlo_plugin_init(vrlu::HostIf* hostif) {
    return vrlu::guarded("vorlo_plugin_init", -12, [&] { return vrlu::vorlo_plugin_init_main(hostif); });
}

void vorlo_plugin_exit() {
    vrlu::guarded_void("vorlo_plugin_exit", [] { vrlu::vorlo_plugin_exit_main(); });
}
}
