// Mirrorwheel: the Input seen from an eye just above a centre point through
// a ring of vertical mirrors, as in a mirror tube. Each output pixel's ray
// is traced through the mirrors, reflected up to a limit, until it meets the
// picture plane, where the Input is sampled; each reflection dims the colour
// by the albedo.
//
// Declaration: port "Input"; page "Default"; the unbounded enlarge.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bilinear.h"
#include "framework/fx.h"
#include "framework/pixel.h"

namespace mirrorwheel {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"number", 0, 3.0, 3.0, 10.0}, {"angle", 0, 0.0, 0.0, 360.0}, {"x", 0, 0.5, 0.0, 1.0},
    {"y", 0, 0.5, 0.0, 1.0},       {"radius", 0, 0.5, 0.0, 1.0},  {"albedo", 0, 0.7, 0.01, 0.99},
    {"depth", 0, 10.0, 0.0, 100.0},
};

enum Port { kInput = 0 };
enum Param { kNumber = 0, kAngle, kX, kY, kRadius, kAlbedo, kDepth };

// Ten times the range's largest mirror count and trace limit. Beyond them a
// pixel's trace, which tests every plane once per reflection, would run
// long enough to stall the host, so such values are refused.
constexpr double kMaxMirrors = 100.0;
constexpr double kMaxDepth = 1000.0;

// A parameter value as a short text for a log line.
std::string value_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// a x + b y + c z + d = 0 in output pixel coordinates, z up from the picture.
using Plane = std::array<double, 4>;

// The picture plane z = 0 first, then the mirrors, each vertical, touching
// (cx - R cos phi, cy - R sin phi) with its normal (cos phi, sin phi, 0)
// towards the centre.
std::vector<Plane> build_mirrors(int n, double ang, double cx, double cy, double radius) {
    std::vector<Plane> planes;
    planes.reserve(static_cast<size_t>(n) + 1);
    planes.push_back({0.0, 0.0, 1.0, 0.0});
    for (int i = 1; i <= n; ++i) {
        const double phi = (static_cast<double>(i - 1) * 6.283185307179586) / n + ang;
        const double ca = std::cos(phi);
        const double sa = std::sin(phi);
        planes.push_back({ca, sa, 0.0, -((cy - radius * sa) * sa + (cx - radius * ca) * ca)});
    }
    return planes;
}

struct Trace {
    const std::vector<Plane>& planes;
    int depth;
    double albedo;
    double cx, cy;
    const cv::Mat& canvas;
};

// Channels 0 to 2 scaled, rounded half to even and clamped to [0, S]
// (NaN gives 0); alpha as sampled. The product is a double and is rounded as
// one: vrlu::saturate_round takes a float, and rounding the product to float
// first could move a value across a half.
template <class T>
cv::Vec<T, 4> dimmed(const cv::Vec<T, 4>& p, double factor) {
    constexpr double S = vrlu::Channel<T>::max;
    cv::Vec<T, 4> result;
    for (int i = 0; i < 3; ++i) {
        const double v = static_cast<double>(p[i]) * factor;
        result[i] = !(v >= 0.0) ? T(0) : v >= S ? static_cast<T>(S) : static_cast<T>(cvRound(v));
    }
    result[3] = p[3];
    return result;
}

// Pixel (x, y)'s ray from the eye (cx, cy, 1); false when it leaves its
// pixel unwritten.
template <class T>
bool trace_pixel(const Trace& tr, int x, int y, cv::Vec<T, 4>& pixel) {
    if (tr.depth <= 0) return false;
    const double dx = x - tr.cx;
    const double dy = y - tr.cy;
    const double g = std::sqrt(dy * dy + dx * dx + 1.0);
    double o[3] = {tr.cx, tr.cy, 1.0};
    double v[3] = {dx / g, dy / g, -1.0 / g};
    double f = 1.0;
    int reflections = 0;
    const int n = static_cast<int>(tr.planes.size()) - 1;
    for (;;) {
        int nearest = 0;
        double t = 0.0;
        for (int k = 0; k <= n; ++k) {
            const Plane& q = tr.planes[k];
            const double den = -((q[1] * v[1] + q[0] * v[0]) + q[2] * v[2]);
            // Parallel to the plane or moving away from it.
            const double tk = den < DBL_EPSILON
                                  ? HUGE_VAL
                                  : ((q[0] * o[0] + q[1] * o[1]) + q[2] * o[2] + q[3]) / den;
            if (k == 0) {
                t = tk;
            } else if (tk > 1e-8 && tk < t) {
                nearest = k;
                t = tk;
            }
        }
        for (int i = 0; i < 3; ++i) o[i] = o[i] + t * v[i];
        if (nearest == 0) break;
        const Plane& m = tr.planes[nearest];
        const double s = ((m[1] * v[1] + m[0] * v[0]) + m[2] * v[2]) * -2.0;
        v[0] = v[0] + m[0] * s;
        v[1] = v[1] + m[1] * s;
        v[2] = v[2] + m[2] * s;
        ++reflections;
        f = f * tr.albedo;
        if (reflections >= tr.depth) return false;
    }
    // The bounds test fails for NaN; infinities fail it too.
    if (!(o[0] >= 0 && o[0] < tr.canvas.cols && o[1] >= 0 && o[1] < tr.canvas.rows)) return false;
    pixel = dimmed<T>(stylise::sample_bilinear<T>(tr.canvas, o[0], o[1]), f);
    return true;
}

// The per-pixel body, over the output rows in parallel.
template <class T>
void mirror_trace_rows(const Trace& tr, cv::Mat& out) {
    vrlu::parallel_for_static(out.rows, [&](int y) {
        cv::Vec<T, 4>* dst = out.ptr<cv::Vec<T, 4>>(y);
        for (int x = 0; x < out.cols; ++x) {
            cv::Vec<T, 4> pixel;
            if (trace_pixel<T>(tr, x, y, pixel)) dst[x] = pixel;
        }
    });
}

template <class T>
void compute_view(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    cv::Mat canvas(out.size(), out.type(), cv::Scalar::all(0));
    vrlu::paste_port(canvas, inputs, kInput);

    vrlu::debug_log("init parameters");
    const double number = std::round(params[kNumber]);
    const double depth = std::round(params[kDepth]);
    // A count below 0 would make a negative plane list; 0 to 2 mirrors still
    // make a chamber the trace handles.
    if (!(number >= 0.0 && number <= kMaxMirrors)) {
        vrlu::debug_log("WARNING number " + value_text(params[kNumber]) +
                        " is not a mirror count from 0 to 100: nothing is drawn");
        return;
    }
    if (!(depth <= kMaxDepth)) {
        vrlu::debug_log("WARNING depth " + value_text(params[kDepth]) +
                        " is not a trace limit up to 1000: nothing is drawn");
        return;
    }
    const int n = static_cast<int>(number);
    const double ang = static_cast<double>(static_cast<float>(params[kAngle] * 0.017453292519943295));
    const double cx = out.cols * params[kX];
    const double cy = out.rows * params[kY];
    const double radius = out.rows * params[kRadius];
    // Every limit at or below 0 draws nothing alike.
    const int limit = depth > 0.0 ? static_cast<int>(depth) : 0;

    vrlu::debug_log("build mirrorwheel mirrors");
    const std::vector<Plane> planes = build_mirrors(n, ang, cx, cy, radius);

    vrlu::debug_log("generate mirrorwheel view");
    const Trace tr{planes, limit, params[kAlbedo], cx, cy, canvas};
    mirror_trace_rows<T>(tr, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}
    int enlarge(const vrlu::RenderConfig&, const vrlu::Params&, vrlu::FxRect& rect) const override {
        return vrlu::enlarge_unbounded(rect);
    }

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {kInput}, out, [&] { compute_view<uint8_t>(params, inputs, out); },
            [&] { compute_view<uint16_t>(params, inputs, out); });
    }
};

}  // namespace mirrorwheel

VRLU_PLUGIN("Mirrorwheel", mirrorwheel::MyFx)
