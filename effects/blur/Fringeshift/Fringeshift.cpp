// Fringeshift: the blue, green and red channels blurred in exposure space by
// flat discs of three independent radii, and alpha rebuilt as the union of
// the alpha blurred by each of the three discs. Where the radii differ, edges
// get coloured fringes. Radii are tenths of the raster height, margin
// included.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "framework/fx.h"
#include "framework/pixel.h"

namespace fringeshift {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"gamma", 0, 2.2, 0.1, 5.0},
    {"exposure", 0, 1.0, 0.125, 8.0},
    {"radius_r", 0, 0.01, 0.0, 1.0},
    {"radius_g", 0, 0.01, 0.0, 1.0},
    {"radius_b", 0, 0.01, 0.0, 1.0},
    {"margin", 0, 100.0, 0.0, 1024.0},
};

enum Param { kGamma = 0, kExposure, kRadiusR, kRadiusG, kRadiusB, kMargin };

// Work bounds. A disc of radius 2048 is twelve times the largest in-range
// disc of a 1080-line frame with its default margin; the ten float planes of
// a 2^26-pixel raster take 2.7 GB.
constexpr int kMaxDiscRadius = 2048;
constexpr double kMaxRasterPixels = 67108864.0;

// One colour channel's disc: its integer radius r (0 or less: the identity
// kernel) and q = rho^2 in float, which sets the weights.
struct Disc {
    int radius;
    float q;
};

// Two discs give the same kernel, so filtering one plane with either gives
// the same bits.
bool same_kernel(const Disc& a, const Disc& b) {
    return (a.radius <= 0 && b.radius <= 0) || (a.radius == b.radius && a.q == b.q);
}

// rho = rows * 0.1 * radius in double, r = rho rounded with halves away from
// zero. Nothing for a NaN radius or a disc past kMaxDiscRadius; a radius far
// below zero keeps the identity kernel with r saturated at the int minimum.
std::optional<Disc> disc_of(int rows, double radius) {
    const double rho = static_cast<double>(rows) * 0.1 * radius;
    if (std::isnan(rho)) return std::nullopt;
    const double r = std::round(rho);
    if (r > kMaxDiscRadius) return std::nullopt;
    if (r <= 0) {
        return Disc{r < -2147483648.0 ? std::numeric_limits<int>::min() : static_cast<int>(r), 0.0f};
    }
    const float rho_f = static_cast<float>(rho);
    return Disc{static_cast<int>(r), rho_f * rho_f};
}

// m = margin rounded with halves away from zero, when it is an int.
std::optional<int> margin_of(double margin) {
    const double m = std::round(margin);
    if (!vrlu::fits_int(m)) return std::nullopt;
    return static_cast<int>(m);
}

// The filled disc drawn by cv::circle, every weight 1 / (pi q): the kernel
// sums to the drawn pixel count over pi rho^2, in general not exactly 1.
cv::Mat disc_kernel(const Disc& disc) {
    if (disc.radius <= 0) return cv::Mat(1, 1, CV_32FC1, cv::Scalar(1.0));
    const int size = 2 * disc.radius + 1;
    cv::Mat kernel = cv::Mat::zeros(size, size, CV_32FC1);
    cv::circle(kernel, cv::Point(disc.radius, disc.radius), disc.radius, cv::Scalar(1), -1,
               cv::LINE_8, 0);
    kernel.convertTo(kernel, -1, 1.0 / (static_cast<double>(disc.q) * 3.141592653589793), 0);
    return kernel;
}

// Stage 1: colour decoded through the exposure table, alpha scaled to 0..1,
// every plane pixel outside the input's region 0. Stored (premultiplied)
// values are used as they are. The planes arrive unset: each row is written
// whole here, so the zero fill runs in parallel with the decoding.
template <class T>
void linearize_planes_rows(const cv::Mat& image, cv::Rect region, cv::Mat (&planes)[4],
                           const float* table) {
    const int cols = planes[0].cols;
    vrlu::parallel_for_static(planes[0].rows, [&](int y) {
        float* p[4];
        for (int i = 0; i < 4; ++i) p[i] = planes[i].ptr<float>(y);
        const int iy = y - region.y;
        if (iy < 0 || iy >= region.height) {
            for (int i = 0; i < 4; ++i) std::fill(p[i], p[i] + cols, 0.0f);
            return;
        }
        for (int i = 0; i < 4; ++i) {
            std::fill(p[i], p[i] + region.x, 0.0f);
            std::fill(p[i] + region.x + region.width, p[i] + cols, 0.0f);
        }
        const T* px = image.ptr<T>(iy);
        for (int x = region.x; x < region.x + region.width; ++x, px += 4) {
            p[0][x] = table[px[0]];
            p[1][x] = table[px[1]];
            p[2][x] = table[px[2]];
            p[3][x] = static_cast<float>(px[3]) * vrlu::Channel<T>::inv_max;
        }
    });
}

// Stage 2: O0..O2 are the colour planes each blurred by its own disc, O3..O5
// the alpha plane blurred by the blue, green and red disc. An alpha blur
// whose disc gives the same kernel as an earlier channel's shares that
// result: filter2D of the same plane with the same kernel is the same bits.
void disc_blur_channels(const cv::Mat (&planes)[4], const Disc (&discs)[3], cv::Mat (&blurred)[6]) {
    struct Blur {
        const cv::Mat* source;
        cv::Mat* target;
        const Disc* disc;
    };
    std::vector<Blur> blurs;
    for (int c = 0; c < 3; ++c) blurs.push_back({&planes[c], &blurred[c], &discs[c]});
    int alpha_owner[3];
    for (int c = 0; c < 3; ++c) {
        alpha_owner[c] = c;
        for (int earlier = 0; earlier < c; ++earlier) {
            if (same_kernel(discs[earlier], discs[c])) {
                alpha_owner[c] = earlier;
                break;
            }
        }
        if (alpha_owner[c] == c) blurs.push_back({&planes[3], &blurred[3 + c], &discs[c]});
    }
    vrlu::parallel_for_static(static_cast<int>(blurs.size()), [&](int i) {
        const Blur& blur = blurs[i];
        cv::filter2D(*blur.source, *blur.target, -1, disc_kernel(*blur.disc), cv::Point(-1, -1), 0,
                     cv::BORDER_REFLECT_101);
    });
    for (int c = 0; c < 3; ++c) blurred[3 + c] = blurred[3 + alpha_owner[c]];
}

// Stage 3, over every pixel of the output, margin included: colour encoded
// back from exposure space, alpha the union 1 - (1 - O3)(1 - O4)(1 - O5) in
// the order of operations below.
//
// The encoding is a function of the blurred value alone, and equal floats
// (+0 and -0 included) encode alike, so a value equal to the one before it
// in the row reuses its channel: flat areas and the untouched margin skip
// the two transcendental calls.
template <class T>
void expose_planes_rows(const cv::Mat (&blurred)[6], float k, float p, cv::Mat& out) {
    const float e = 1.0f / p;
    constexpr float S = vrlu::Channel<T>::maxf;
    vrlu::parallel_for_static(out.rows, [&](int y) {
        const float* o[6];
        for (int j = 0; j < 6; ++j) o[j] = blurred[j].ptr<float>(y);
        T* px = out.ptr<T>(y);
        float previous[3];
        T encoded[3] = {0, 0, 0};
        for (int j = 0; j < 3; ++j) previous[j] = std::numeric_limits<float>::quiet_NaN();
        for (int x = 0; x < out.cols; ++x, px += 4) {
            for (int j = 0; j < 3; ++j) {
                const float value = o[j][x];
                if (!(value == previous[j])) {
                    encoded[j] = vrlu::encode_light<T>(k * value, e);
                    previous[j] = value;
                }
                px[j] = encoded[j];
            }
            const float a = ((1.0f - o[4][x]) * o[3][x] + o[4][x]) * (1.0f - o[5][x]) + o[5][x];
            px[3] = vrlu::saturate_round<T>(a * S);
        }
    });
}

template <class T>
void channel_disc_blur(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const char* const handler = "MyFx::compute";
    if (out.type() != vrlu::Channel<T>::mat_type) {
        vrlu::log_refusal(handler, "the output is not a four-channel image of 8 or 16 bits");
        return;
    }
    const float p = static_cast<float>(params[kGamma]);
    const float k = static_cast<float>(params[kExposure]);
    // Blue, green, red.
    const std::optional<Disc> disc_b = disc_of(out.rows, params[kRadiusB]);
    const std::optional<Disc> disc_g = disc_of(out.rows, params[kRadiusG]);
    const std::optional<Disc> disc_r = disc_of(out.rows, params[kRadiusR]);
    if (!disc_b || !disc_g || !disc_r) {
        vrlu::log_refusal(handler, "a radius is NaN or its disc is wider than " +
                                       std::to_string(2 * kMaxDiscRadius + 1) + " pixels");
        return;
    }
    const std::optional<int> m = margin_of(params[kMargin]);
    if (!m) {
        vrlu::log_refusal(handler, "the margin is not a number of pixels");
        return;
    }
    if (static_cast<double>(out.rows) * out.cols > kMaxRasterPixels) {
        vrlu::log_refusal(handler, "the raster is larger than 2^26 pixels");
        return;
    }
    const cv::Mat image = vrlu::to_output_depth(inputs.images[0], out.type());
    if (!image.empty() && image.type() != out.type()) {
        vrlu::log_refusal(handler, "the input is not a four-channel image of 8 or 16 bits");
        return;
    }
    const std::optional<cv::Rect> region = vrlu::placement_rect(image, inputs.offsets[0]);
    if (!region) {
        vrlu::log_refusal(handler, "the input lies beyond the int range");
        return;
    }
    const Disc discs[3] = {*disc_b, *disc_g, *disc_r};

    vrlu::debug_log("radius_r: " + std::to_string(disc_r->radius));
    vrlu::debug_log("radius_g: " + std::to_string(disc_g->radius));
    vrlu::debug_log("radius_b: " + std::to_string(disc_b->radius));
    vrlu::debug_log("margin: " + std::to_string(*m));

    cv::Mat planes[4];
    for (cv::Mat& plane : planes) plane.create(out.rows, out.cols, CV_32FC1);
    {
        const auto table = vrlu::make_exposure_table<T>(k, p);
        // Throws when the region is not inside the planes.
        const cv::Mat view(planes[0], *region);
        linearize_planes_rows<T>(image, *region, planes, table.get());
    }
    vrlu::debug_log("166");

    cv::Mat blurred[6];
    disc_blur_channels(planes, discs, blurred);
    vrlu::debug_log("190");

    expose_planes_rows<T>(blurred, k, p, out);
}

void channel_disc_blur_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    channel_disc_blur<uint8_t>(params, inputs, out);
}
void channel_disc_blur_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    channel_disc_blur<uint16_t>(params, inputs, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}

    // m pixels on the left and top, m + 1 on the right and bottom.
    int enlarge(const vrlu::RenderConfig&, const vrlu::Params& params,
                vrlu::FxRect& rect) const override {
        vrlu::debug_log("MyFx::enlarge");
        return vrlu::enlarge_by_margin(rect, params[kMargin], 1);
    }

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {0}, out, [&] { channel_disc_blur_8u(params, inputs, out); },
            [&] { channel_disc_blur_16u(params, inputs, out); });
    }
};

}  // namespace fringeshift

VRLU_PLUGIN("Fringeshift", fringeshift::MyFx)
