// A minimal plug-in written straight against the boundary layouts, so that
// the host's loader, start, handler calls, upstream chaining and unload can
// be checked on their own. It declares one port "Input" and one parameter
// "level", fills its output with level x channel maximum (rows in an OpenMP
// loop), and reports its input's box as its own.
#include <cmath>
#ifdef _WIN32
#include <omp.h>
#endif
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/abi.h"
#include "platform/platform.h"

namespace {

using namespace vrlu;

const HostIf* g_host = nullptr;

// Gives its interface back when the library is unloaded, like the framework.
struct Held {
    void* iface = nullptr;
    ~Held() {
        if (iface != nullptr && g_host != nullptr) g_host->release_iface(iface);
    }
};
// Destroyed in reverse: tileif first, nodeif last.
Held g_nodeif, g_portif, g_fxif, g_paramif, g_tileif;

const NodeIf& nodeif() { return *static_cast<const NodeIf*>(g_nodeif.iface); }
const PortIf& portif() { return *static_cast<const PortIf*>(g_portif.iface); }
const FxIf& fxif() { return *static_cast<const FxIf*>(g_fxif.iface); }
const ParamIf& paramif() { return *static_cast<const ParamIf*>(g_paramif.iface); }
const TileIf& tileif() { return *static_cast<const TileIf*>(g_tileif.iface); }

void log_line(const std::string& text) {
    morvik_debug_output(("[Probe (" + std::to_string(morvik_current_thread_id()) + ")]: " + text +
                         "\n").c_str());
}

int g_object;  // what every node's user data points at

ParamRecord g_param;
GroupRecord g_group;
PageRecord g_page;

FxHandle input_fx(NodeHandle node) {
    PortHandle port = nullptr;
    nodeif().get_port(node, "Input", &port);
    if (port == nullptr) return nullptr;
    int connected = 0;
    portif().is_connected(port, &connected);
    if (connected == 0) return nullptr;
    FxHandle fx = nullptr;
    portif().get_fx(port, &fx);
    return fx;
}

double level_at(NodeHandle node, double frame) {
    ParamHandle param = nullptr;
    if (nodeif().get_param(node, "level", &param) != 0) return 0;
    int count = 1;
    double value = 0;
    paramif().get_value(param, frame, &count, &value);
    return value;
}

void do_compute(NodeHandle node, const RenderSettings*, double frame, TileHandle out) {
    log_line("do_compute");
    const double level = level_at(node, frame);
    int type = 1;
    tileif().get_elem_type(out, &type);
    HostRect r;
    tileif().get_rect(out, &r);
    int stride = 0;
    tileif().get_stride(out, &stride);
    void* raw = nullptr;
    tileif().get_raw(out, &raw);
    const double w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (raw != nullptr && (type == 1 || type == 2) && w >= 0 && w < 65536 && h >= 0 && h < 65536) {
        const double max = type == 1 ? 255.0 : 65535.0;
        const double scaled = std::isnan(level) ? 0.0 : std::fmin(std::fmax(level, 0.0), 1.0) * max;
        const auto value = static_cast<uint16_t>(scaled + 0.5);
        // Parallel like the effects, so that the OpenMP runtime's threads
        // exist when the host unloads the library.
#pragma omp parallel for schedule(static)
        for (int y = 0; y < static_cast<int>(h); ++y) {
            uint8_t* row = static_cast<uint8_t*>(raw) + static_cast<size_t>(y) * stride;
            for (int x = 0; x < static_cast<int>(w) * 4; ++x) {
                if (type == 1) {
                    row[x] = static_cast<uint8_t>(value);
                } else {
                    reinterpret_cast<uint16_t*>(row)[x] = value;
                }
            }
        }
    }
    tileif().release_raw(out);
#ifdef _WIN32
    // The OpenMP runtime is part of this DLL there: its workers end before
    // the handler returns, or they would outlive the DLL (as the
    // framework's handlers do it).
    omp_pause_resource_all(omp_pause_hard);
#endif
}

int do_get_bbox(NodeHandle node, const RenderSettings* settings, double frame, HostRect* rect) {
    FxHandle fx = input_fx(node);
    if (fx == nullptr) return 1;
    HostRect box;
    int ok = 0;
    fxif().get_bbox(fx, settings, frame, &box, &ok);
    if (ok == 0) return 1;
    *rect = box;
    return 0;
}

int can_handle(NodeHandle) { return 0; }
int64_t get_memory_requirement(NodeHandle) { return 0; }
void on_new_frame(NodeHandle) {}
void on_end_frame(NodeHandle) {}
int node_create(NodeHandle node) { return nodeif().set_user_data(node, &g_object), 0; }
int node_destroy(NodeHandle node) { return nodeif().set_user_data(node, nullptr), 0; }
int start_render(NodeHandle) { return 0; }
int end_render(NodeHandle) { return 0; }

const char kEmpty[] = "";

int setup(NodeHandle node) {
    void* iface = nullptr;
    if (g_host->get_iface(&kSetupIfId, &iface, nullptr, nullptr, 0) != 0) return -11;
    const auto* setupif = static_cast<const SetupIf*>(iface);
    std::memset(&g_param, 0, sizeof g_param);
    g_param.version = {1, 0};
    g_param.name = "level";
    g_param.label = "level";
    g_param.empty_text = kEmpty;
    g_param.default_value = 0.5;
    g_param.min_value = 0;
    g_param.max_value = 1;
    g_group = GroupRecord{{1, 0}, 2, "Default", 1, &g_param};
    g_page = PageRecord{{1, 0}, 1, "Properties", 1, &g_group};
    int reason = 0;
    void* entry = nullptr;
    setupif->register_pages(node, 1, &g_page, &reason, &entry);
    setupif->declare_port(node, "Input", 0);
    g_host->release_iface(iface);
    return 0;
}

const HandlerTable kHandlers = {
    {1, 0},      do_compute, do_get_bbox, can_handle, get_memory_requirement,
    on_new_frame, on_end_frame, node_create, node_destroy, setup,
    start_render, end_render, {nullptr, nullptr, nullptr, nullptr, nullptr}};

PluginRecord g_records[2] = {
    {{1, 0}, {1, 0}, "Probe", "HostTest", "HostTest_Probe", "", "https://probe.example/help",
     {0, 0, 0}, kPluginClassCode, {0, 0, 0}, &kHandlers, {0, 0, 0}},
    {}};

}  // namespace

#ifdef _WIN32
#define PROBE_EXPORT  // exports.def names the exports
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

PROBE_EXPORT extern const PluginInfoList vorlo_plugin_info_list;
const PluginInfoList vorlo_plugin_info_list = {{1, 0}, &g_records[0], &g_records[1]};

PROBE_EXPORT int vorlo_plugin_init(HostIf* hostif) {
    g_host = hostif;
    const IfaceId* ids[] = {&kNodeIfId, &kPortIfId, &kFxIfId, &kParamIfId, &kTileIfId};
    Held* holders[] = {&g_nodeif, &g_portif, &g_fxif, &g_paramif, &g_tileif};
    for (int i = 0; i < 5; ++i) {
        void* iface = nullptr;
        if (hostif->get_iface(ids[i], &iface, nullptr, nullptr, 0) != 0) return -12;
        if (holders[i]->iface != nullptr) hostif->release_iface(holders[i]->iface);
        holders[i]->iface = iface;
    }
    return 0;
}

PROBE_EXPORT void vorlo_plugin_exit() {}
}
