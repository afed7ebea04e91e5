// StencilStreak: a directional blur. Every channel of every pixel averages
// the 4-connected segment through the pixel along "angle", its half-length
// the channel's Mask-scaled radius in raster heights.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "stencil_family.h"

namespace stencil_streak {

const vrlu::ParamDesc kParams[] = {
    {"radius_r", 0, 0.1, 0.0, 1.0},
    {"radius_g", 0, 0.1, 0.0, 1.0},
    {"radius_b", 0, 0.1, 0.0, 1.0},
    {"radius_a", 0, 0.1, 0.0, 1.0},
    {"angle", 0, 0.0, 0.0, 360.0},
};

enum Param { kAngle = 4 };

// Segments are clipped to the raster, so a longer one costs no more than
// the raster's width and height: the cap only keeps end points in the int
// range.
constexpr stencil::RadiusRule kRadiusRule{true, 1073741824.0 / 4};

// The row body: the same direction (cs, sn) at every pixel.
template <class T>
void directional_blur_rows(const stencil::StencilRows<T>& call, float sn, float cs, int x, int y,
                           const float r[4], stencil::ChannelSums& sums) {
    for (int k = 0; k < 4; ++k) {
        stencil::add_line_samples(call, k, x, y, r[k] * cs, r[k] * sn, sums);
    }
}

template <class T>
void directional_blur(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const std::optional<std::array<float, 4>> radius =
        stencil::radius_array(params, out.rows, kRadiusRule, vrlu::Channel<T>::inv_max);
    if (!radius) return;
    const double theta = params[kAngle] * 0.017453292519943295;
    if (!stencil::fits_float(theta)) {
        stencil::refuse("the angle is not a finite number of degrees in the float range");
        return;
    }
    const float t = static_cast<float>(theta);
    const float cs = cosf(t);
    const float sn = sinf(t);
    stencil::run_stencil<T>(inputs, *radius, out,
                            [&](const stencil::StencilRows<T>& call, int x, int y, const float r[4],
                                stencil::ChannelSums& sums) {
                                directional_blur_rows<T>(call, sn, cs, x, y, r, sums);
                            });
}

void directional_blur_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    directional_blur<uint8_t>(params, inputs, out);
}
void directional_blur_16u(const vrlu::Params& params, const vrlu::InputSet& inputs,
                          cv::Mat& out) {
    directional_blur<uint16_t>(params, inputs, out);
}

class MyFx final : public stencil::StencilFx {
public:
    MyFx() : StencilFx(kParams) {}

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {}, out, [&] { directional_blur_8u(params, inputs, out); },
            [&] { directional_blur_16u(params, inputs, out); });
    }
};

}  // namespace stencil_streak

VRLU_PLUGIN("StencilStreak", stencil_streak::MyFx)
