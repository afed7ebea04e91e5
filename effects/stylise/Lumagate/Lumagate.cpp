// Lumagate: a luminance key. The Input is copied into the output and every
// pixel whose weighted brightness falls below the threshold becomes fully
// transparent. The per-pixel test runs in OpenCV's own parallel loop.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/fx.h"
#include "framework/pixel.h"

namespace lumagate {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"threshold", 0, 0.9, 0.0, 1.0},
};

enum Param { kThreshold = 0 };

// The threshold on the scale of the weighted sum (white: 1000 times the
// channel maximum), or nothing when it has no int value.
template <class T>
std::optional<int32_t> threshold_value(double threshold) {
    const double t = std::round(threshold * (vrlu::Channel<T>::max * 1000.0));
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(t);
}

// Rec. 601 luma weights times 1000; alpha takes no part in the test, and a
// semi-transparent pixel is tested on its premultiplied colour.
template <class T>
struct luma_key_pixel {
    int32_t threshold;
    void operator()(cv::Vec<T, 4>& px, const int*) const {
        const int32_t luma = 114 * int32_t(px[0]) + 587 * int32_t(px[1]) + 299 * int32_t(px[2]);
        if (luma < threshold) px = cv::Vec<T, 4>::all(0);
    }
};

template <class T>
void luma_key(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    const std::optional<int32_t> key = threshold_value<T>(p[kThreshold]);
    if (!key) {
        vrlu::debug_log("WARNING threshold " + std::to_string(p[kThreshold]) + " refused");
        return;
    }
    const cv::Mat image = vrlu::to_output_depth(inputs.images[0], out.type());
    const std::optional<cv::Rect> rect = vrlu::placement_rect(image, inputs.offsets[0]);
    if (!rect) {
        vrlu::debug_log("WARNING the Input lies outside the output");
        return;
    }
    // OpenCV raises when the region does not lie inside the output; compute
    // logs that and the output stays zero.
    cv::Mat region(out, *rect);
    image.copyTo(region);
    out.forEach<cv::Vec<T, 4>>(luma_key_pixel<T>{*key});
}

void luma_key_8u(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    luma_key<uint8_t>(p, inputs, out);
}
void luma_key_16u(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    luma_key<uint16_t>(p, inputs, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}
    int compute(const vrlu::RenderConfig&, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {0}, out, [&] { luma_key_8u(params, inputs, out); },
            [&] { luma_key_16u(params, inputs, out); });
    }
};

}  // namespace lumagate

VRLU_PLUGIN("Lumagate", lumagate::MyFx)
