// Starspike: star-shaped glare streaks. The "Input" image is decoded into
// light amounts, correlated with a kernel of n straight rays that fade
// geometrically along their length, and encoded into an opaque output. The
// output rectangle is the input's grown by "margin" on every side, so the
// streaks can run past the input's edges.
#include "starspike.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>

#include "framework/fx.h"
#include "framework/log.h"
#include "linear_light.h"

namespace starspike {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"gamma", 0, 2.2, 0.1, 5.0},
    {"exposure", 0, 1.0, 0.125, 8.0},
    {"gain", 0, 1.0, 0.1, 10.0},
    {"radius", 0, 0.1, 0.01, 1.0},
    {"attenuation", 0, 0.9, 0.001, 0.999},
    {"number", 0, 6.0, 2.0, 10.0},
    {"angle", 0, 15.0, 0.0, 180.0},
    {"margin", 0, 100.0, 0.0, 1024.0},
};

enum Param {
    kGamma = 0,
    kExposure,
    kGain,
    kRadius,
    kAttenuation,
    kNumber,
    kAngle,
    kMargin,
    kParamCount
};

cv::Mat make_glare_kernel(int v, int n, float phi, float a, float g) {
    cv::Mat kernel(2 * v + 1, 2 * v + 1, CV_32F, cv::Scalar::all(0));
    if (v <= 0) {
        kernel.setTo(cv::Scalar::all(1));
        return kernel;
    }
    if (n <= 0) return kernel;

    // c is v + 0.5, so for odd v the rays start one element right of and
    // below the filter's anchor (v, v), and the star lands one pixel up and
    // left of the light that makes it.
    const float c = static_cast<float>(2 * v + 1) * 0.5f;
    const int o = cvRound(c);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float theta = (static_cast<float>(i) * 6.2831855f) / static_cast<float>(n) + phi;
        const cv::Point end(cvRound(c + cosf(theta) * static_cast<float>(v)),
                            cvRound(c + sinf(theta) * static_cast<float>(v)));
        cv::LineIterator point(kernel, cv::Point(o, o), end, 8, false);
        float w = 1.0f;
        for (int j = 0; j < point.count; ++j, ++point) {
            *reinterpret_cast<float*>(*point) = w;
            sum += w;
            w = w * a;
        }
    }
    // sum counts every store, the start element once per ray.
    if (sum > 0) kernel.convertTo(kernel, -1, static_cast<double>(g / sum), 0);
    return kernel;
}

namespace {

// The values a call derives from its parameters; nothing, after a logged
// WARNING, when one of them has no sound value.
struct GlareShape {
    float p, k, g, a, phi;
    int v, n;
};

std::optional<GlareShape> glare_shape(const vrlu::Params& params, int rows) {
    GlareShape shape{};
    shape.p = static_cast<float>(params[kGamma]);
    shape.k = static_cast<float>(params[kExposure]);
    shape.g = static_cast<float>(params[kGain]);
    shape.a = static_cast<float>(params[kAttenuation]);

    // A negative length is left to the kernel's creation, which OpenCV
    // refuses for its negative size; 2v + 1 must still be an int.
    const std::optional<int> v =
        light::rounded_param(rows * params[kRadius], -(1 << 30), kMaxRayLength);
    if (!v) {
        vrlu::log_refusal("MyFx::compute", "radius gives no ray length up to " +
                                               std::to_string(kMaxRayLength) + " pixels");
        return std::nullopt;
    }
    shape.v = *v;

    // Every count at or below 0 leaves the kernel all zero.
    const double number = params[kNumber];
    const std::optional<int> n =
        light::rounded_param(number, std::numeric_limits<int>::min(), kMaxRayCount);
    if (!n && !(number < 0)) {
        vrlu::log_refusal("MyFx::compute",
                          "number is not a ray count up to " + std::to_string(kMaxRayCount));
        return std::nullopt;
    }
    shape.n = n ? *n : 0;

    const double phi = params[kAngle] * 0.017453292519943295;
    if (!(std::fabs(phi) <= FLT_MAX)) {
        vrlu::log_refusal("MyFx::compute", "angle is not a finite direction");
        return std::nullopt;
    }
    shape.phi = static_cast<float>(phi);
    return shape;
}

template <class T>
int glare(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const std::optional<GlareShape> shape = glare_shape(params, out.rows);
    if (!shape) return 0;

    vrlu::debug_log("transform color space");
    std::optional<cv::Mat> light = light::decode_light_image<T>(inputs, out, shape->k, shape->p);
    if (!light) return 0;

    vrlu::debug_log("generate glare kernel: " + std::to_string(shape->v));
    const cv::Mat kernel = make_glare_kernel(shape->v, shape->n, shape->phi, shape->a, shape->g);

    vrlu::debug_log("generate glare");
    cv::filter2D(*light, *light, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);

    vrlu::debug_log("transform color space");
    light::expose_bgr_opaque_rows<T>(*light, shape->k, shape->p, out);
    return 0;
}

}  // namespace

int glare_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    return glare<uint8_t>(params, inputs, out);
}
int glare_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    return glare<uint16_t>(params, inputs, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}

    int enlarge(const vrlu::RenderConfig&, const vrlu::Params& params,
                vrlu::FxRect& rect) const override {
        vrlu::debug_log("MyFx::enlarge");
        return vrlu::enlarge_by_margin(rect, params[kMargin], 0);
    }

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {0}, out,  //
            [&] { glare_8u(params, inputs, out); }, [&] { glare_16u(params, inputs, out); });
    }
};

}  // namespace starspike

VRLU_PLUGIN("Starspike", starspike::MyFx)
