// Haloswell: glow. The "Input" image is decoded into light amounts, replaced
// by the bloom pyramid's sum of blurred, successively halved copies, and
// encoded, scaled by "gain", into an opaque output. The output rectangle is
// the input's grown by "margin" on every side, so the glow can spread past
// the input's edges.
#include "haloswell.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "bloom_pyramid.h"
#include "framework/fx.h"
#include "framework/log.h"
#include "linear_light.h"

namespace haloswell {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"gamma", 0, 2.2, 0.1, 5.0},
    {"exposure", 0, 1.0, 0.125, 8.0},
    {"gain", 0, 2.0, 0.1, 10.0},
    {"radius", 0, 5.0, 1.0, 32.0},
    {"level", 0, 8.0, 0.0, 10.0},
    {"margin", 0, 100.0, 0.0, 1024.0},
};

enum Param { kGamma = 0, kExposure, kGain, kRadius, kLevel, kMargin, kParamCount };

namespace {

template <class T>
int bloom_image(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const float p = static_cast<float>(params[kGamma]);
    const float k = static_cast<float>(params[kExposure]);
    const float g = static_cast<float>(params[kGain]);
    // A radius below 0 is left to the pyramid, which refuses it as OpenCV
    // refuses a negative kernel size.
    const double radius = params[kRadius];
    const std::optional<int> r = radius < 0
                                     ? std::optional<int>(-1)
                                     : light::rounded_param(radius, 0, light::kMaxBloomHalfSize);
    if (!r) {
        vrlu::log_refusal("MyFx::compute", "radius is not a kernel half size from 0 to " +
                                               std::to_string(light::kMaxBloomHalfSize));
        return 0;
    }
    // Level indices past what the pyramid can build give the same result, so
    // the far ends are taken as the nearest int.
    const double level = params[kLevel];
    if (std::isnan(level)) {
        vrlu::log_refusal("MyFx::compute", "level is not a number");
        return 0;
    }
    const int L = *light::rounded_param(std::clamp(level, -1.0, double(light::kMaxBloomLevel)), -1,
                                        light::kMaxBloomLevel);

    std::optional<cv::Mat> light = light::decode_light_image<T>(inputs, out, k, p);
    if (!light) return 0;
    light::bloom_pyramid(*light, L, *r);
    light::expose_bgr_gain_opaque_rows<T>(g, *light, k, p, out);
    return 0;
}

}  // namespace

int bloom_image_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    return bloom_image<uint8_t>(params, inputs, out);
}
int bloom_image_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    return bloom_image<uint16_t>(params, inputs, out);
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
            [&] { bloom_image_8u(params, inputs, out); },
            [&] { bloom_image_16u(params, inputs, out); });
    }
};

}  // namespace haloswell

VRLU_PLUGIN("Haloswell", haloswell::MyFx)
