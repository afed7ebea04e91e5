// StencilZoom: a zoom blur around a centre point. Every channel of every
// pixel averages the 4-connected segment through the pixel along the line
// from the centre, its half-length the channel's Mask-scaled radius in
// raster heights.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "stencil_family.h"

namespace stencil_zoom {

const vrlu::ParamDesc kParams[] = {
    {"radius_r", 0, 0.1, 0.0, 1.0},
    {"radius_g", 0, 0.1, 0.0, 1.0},
    {"radius_b", 0, 0.1, 0.0, 1.0},
    {"radius_a", 0, 0.1, 0.0, 1.0},
    {"x", 0, 0.5, 0.0, 1.0},
    {"y", 0, 0.5, 0.0, 1.0},
};

enum Param { kCentreX = 4, kCentreY = 5 };

// Segments are clipped to the raster, so a longer one costs no more than
// the raster's width and height: the cap only keeps end points in the int
// range.
constexpr stencil::RadiusRule kRadiusRule{true, 1073741824.0 / 4};

// The row body: u is the unit vector from the centre (xc, yc) to the pixel,
// (0, 0) on the centre itself.
template <class T>
void radial_blur_rows(const stencil::StencilRows<T>& call, float yc, float xc, int x, int y,
                      const float r[4], stencil::ChannelSums& sums) {
    const float dx = static_cast<float>(x) - xc;
    const float dy = static_cast<float>(y) - yc;
    const float q = dy * dy + dx * dx;
    float ux = 0.0f, uy = 0.0f;
    if (q > 0.0f) {
        const float len = sqrtf(q);
        ux = dx / len;
        uy = dy / len;
    }
    for (int k = 0; k < 4; ++k) {
        stencil::add_line_samples(call, k, x, y, r[k] * ux, r[k] * uy, sums);
    }
}

template <class T>
void radial_blur(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const std::optional<std::array<float, 4>> radius =
        stencil::radius_array(params, out.rows, kRadiusRule, vrlu::Channel<T>::inv_max);
    if (!radius) return;
    const double centre_x = static_cast<double>(out.cols) * params[kCentreX];
    const double centre_y = static_cast<double>(out.rows) * params[kCentreY];
    if (!stencil::fits_float(centre_x) || !stencil::fits_float(centre_y)) {
        stencil::refuse("the centre (x, y) lies beyond the float range");
        return;
    }
    const float xc = static_cast<float>(centre_x);
    const float yc = static_cast<float>(centre_y);
    stencil::run_stencil<T>(inputs, *radius, out,
                            [&](const stencil::StencilRows<T>& call, int x, int y, const float r[4],
                                stencil::ChannelSums& sums) {
                                radial_blur_rows<T>(call, yc, xc, x, y, r, sums);
                            });
}

void radial_blur_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    radial_blur<uint8_t>(params, inputs, out);
}
void radial_blur_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    radial_blur<uint16_t>(params, inputs, out);
}

class MyFx final : public stencil::StencilFx {
public:
    MyFx() : StencilFx(kParams) {}

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {}, out, [&] { radial_blur_8u(params, inputs, out); },
            [&] { radial_blur_16u(params, inputs, out); });
    }
};

}  // namespace stencil_zoom

VRLU_PLUGIN("StencilZoom", stencil_zoom::MyFx)
