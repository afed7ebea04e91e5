// Bounding boxes: the union of the connected inputs, widened or replaced by
// the effect's enlarge.
#include <cmath>

#include "framework/guard.h"
#include "framework/host_access.h"
#include "framework/params.h"

namespace vrlu {

namespace {

// Returns 0 with the box in *rect, or 1. A missing effect or unreadable parameters leave *rect
// untouched, while an empty final box returns 1 with the bare union already written there.
int report_bbox(NodeHandle node, const RenderSettings* settings, double frame, HostRect* rect) {
    void* data = nullptr;
    nodeif().get_user_data(node, &data);
    const Fx* fx = static_cast<const Fx*>(data);
    debug_log("do_get_bbox : node=" + hex_address(node) + ", data=" + hex_address(fx));
    if (fx == nullptr) return 1;
    const std::optional<Params> params = read_param_values(*fx, node, frame);
    if (!params) return 1;

    *rect = empty_union();
    const int ports = fx->port_count();
    for (int i = 0; i < ports; ++i) {
        PortHandle port = nullptr;
        nodeif().get_port(node, fx->port_name(i), &port);
        if (port == nullptr) continue;
        int connected = 0;
        portif().is_connected(port, &connected);
        if (connected == 0) continue;
        FxHandle upstream = nullptr;
        portif().get_fx(port, &upstream);
        if (upstream == nullptr) {
            debug_log("WARNING could not get a fx of the port");
            continue;
        }
        HostRect r{};
        int ok = 0;
        fxif().get_bbox(upstream, settings, frame, &r, &ok);
        if (ok == 0) continue;
        unite(*rect, r);
    }

    const RenderConfig config = make_render_config(settings, frame);
    // The effect edits a copy in origin-and-size form; *rect is replaced only after the result has
    // proved non-empty.
    FxRect e = to_fx_rect(*rect);
    fx->enlarge(config, *params, e);
    if (e.width <= 0 || e.height <= 0) return 1;
    *rect = is_unbounded(e) ? unbounded_host_rect() : to_host_rect(e);
    return 0;
}

}  // namespace

// The null check comes first because the body writes through rect.
int do_get_bbox(NodeHandle node, const RenderSettings* settings, double frame, HostRect* rect) {
    if (rect == nullptr) return 1;
    return guarded("do_get_bbox", 1, [&] { return report_bbox(node, settings, frame, rect); });
}

// Discards the union of the inputs instead of widening it, so the box does not depend on what is
// connected.
int enlarge_unbounded(FxRect& rect) {
    debug_log("MyFx::enlarge");
    rect = FxRect{-kInf, -kInf, kInf, kInf};
    return 0;
}

// Halves round away from zero, and extra goes to the right and bottom only. With x = 10, width =
// 100, margin = 2.5 and extra = 1, m is 3, x becomes 7 and width 107, so the right edge moves from
// 110 to 114.
int enlarge_by_margin(FxRect& rect, double margin, int extra) {
    const double m = std::round(margin);
    rect.x -= m;
    rect.y -= m;
    rect.width += 2 * m + extra;
    rect.height += 2 * m + extra;
    return 0;
}

}  // namespace vrlu
