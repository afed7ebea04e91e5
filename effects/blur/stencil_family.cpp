/*
 * Prepares what the stencil blurs need before their row loop: channel radii from the parameters
 * and full-size rasters from the ports. An effect calls radius_array first and returns on nothing;
 * run_stencil then calls make_canvas for Input and Mask. Bad radii are logged and refused, while a
 * wrong image type or placement throws.
 */
#include "stencil_family.h"

#include <cstdio>

#include "framework/log.h"

namespace stencil {

void refuse(const std::string& reason) { vrlu::log_refusal("MyFx::compute", reason); }

std::optional<std::array<float, 4>> radius_array(const vrlu::Params& params, int rows,
                                                 const RadiusRule& rule, float inv) {
    static constexpr const char* names[4] = {"radius_r", "radius_g", "radius_b", "radius_a"};
    // Channel k (blue, green, red, alpha) takes parameter 2, 1, 0, 3.
    static constexpr int param_of_channel[4] = {kRadiusB, kRadiusG, kRadiusR, kRadiusA};
    std::array<float, 4> radius{};
    for (int k = 0; k < 4; ++k) {
        const int i = param_of_channel[k];
        const double p = params[i];
        const double pixels = rule.in_raster_heights ? static_cast<double>(rows) * p : p;
        // Negated so that NaN, which fails every comparison, is refused too.
        if (!(std::fabs(pixels) <= rule.max_pixels)) {
            char reason[128];
            std::snprintf(reason, sizeof reason, "%s %g gives a radius beyond %g pixels",
                          names[i], p, rule.max_pixels);
            refuse(reason);
            return std::nullopt;
        }
        // With 1080 rows, p = 0.1 and 8 bits, a Mask value of 51 later gives 108 * 51 / 255 = 21.6
        // pixels.
        radius[k] = static_cast<float>(pixels) * inv;
    }
    return radius;
}

cv::Mat make_canvas(const vrlu::InputSet& inputs, int port, const cv::Mat& out) {
    cv::Mat canvas;
    canvas.create(out.size(), out.type());
    canvas = cv::Scalar::all(0);
    if (port >= inputs.size() || !inputs.valid[port]) return canvas;
    const cv::Mat image = vrlu::to_output_depth(inputs.images[port], out.type());
    if (image.empty()) return canvas;
    if (image.type() != out.type()) {
        CV_Error(cv::Error::StsUnsupportedFormat,
                 "port image is not a four-channel image of 8 or 16 bits");
    }
    const std::optional<cv::Rect> rect = vrlu::placement_rect(image, inputs.offsets[port]);
    if (!rect) CV_Error(cv::Error::StsOutOfRange, "port image placed beyond the int range");
    cv::Mat region(canvas, *rect);
    // Writes through to canvas, whose pixels region shares; a type mismatch would make copyTo
    // reallocate region instead.
    image.copyTo(region);
    return canvas;
}

}  // namespace stencil
