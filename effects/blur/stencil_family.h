// The mask-driven blurs StencilZoom, StencilDisc and StencilStreak. Each
// blurs every pixel and channel over its own sample list, whose size the
// Mask scales: channel k of the Mask (0 .. S) times the radius of channel k
// gives that channel's radius at the pixel. Colour channels are averaged as
// light amounts through the exposure table (k = 1, p = 2.2) and encoded back;
// alpha is averaged plainly. Everything but the kernel that yields the
// samples lives here; each effect adds only its kernel.
//
// Declaration: ports "Input" and "Mask", page "Default" (StencilFx); the
// parameters are each effect's, "radius_r", "radius_g", "radius_b",
// "radius_a" first. The default enlarge, so the output raster is the union
// of the delivered inputs and does not depend on the host's tiles.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "framework/fx.h"
#include "framework/pixel.h"

namespace stencil {

enum Port { kInput = 0, kMask = 1 };
// The radius parameters come red first; the radius array is indexed by
// channel, blue first.
enum Param { kRadiusR = 0, kRadiusG = 1, kRadiusB = 2, kRadiusA = 3 };

// The ports Input and Mask and the one page "Default", which every stencil
// blur declares; each MyFx passes its parameter table and adds its compute.
inline constexpr const char* kStencilPorts[] = {"Input", "Mask"};
inline constexpr const char* kStencilPages[] = {"Default"};

class StencilFx : public vrlu::DeclaredFx {
public:
    template <std::size_t Count>
    explicit StencilFx(const vrlu::ParamDesc (&params)[Count])
        : DeclaredFx(kStencilPorts, kStencilPages, params) {}
};

constexpr float kGamma = 2.2f;

// A channel's running sum and sample count at one pixel.
struct ChannelSums {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int count[4] = {0, 0, 0, 0};
};

// What every row body reads: shared by all threads and only read.
template <class T>
struct StencilRows {
    cv::Mat mask;    // the Mask canvas (zero without a Mask)
    cv::Mat input;   // the Input canvas
    float radius[4];
    const float* exposure;  // E: 256 or 65536 light amounts
    float g;
    int cols, rows;

    // Adds sample p (four channels of T) to channel k: colour as its light
    // amount, alpha as it is.
    void add(ChannelSums& sums, int k, const T* p) const {
        sums.sum[k] += k < 3 ? exposure[p[k]] : static_cast<float>(p[k]);
        sums.count[k] += 1;
    }
};

// cvRound(v) when v lies well inside the int range; nothing for NaN, the
// infinities and anything beyond, where cvRound has no int answer.
inline std::optional<int> round_coordinate(float v) {
    if (!(v > -1073741824.0f && v < 1073741824.0f)) return std::nullopt;
    return cvRound(v);
}

// The mean of each channel's samples, encoded; a channel without samples
// keeps the output's zero.
template <class T>
void write_means(const StencilRows<T>& call, const ChannelSums& sums, T* out) {
    const float exponent = 1.0f / call.g;
    for (int k = 0; k < 3; ++k) {
        if (sums.count[k] <= 0) continue;
        const float m = sums.sum[k] / static_cast<float>(sums.count[k]);
        out[k] = vrlu::encode_light<T>(m, exponent);
    }
    if (sums.count[3] > 0) {
        out[3] = vrlu::saturate_round<T>(sums.sum[3] / static_cast<float>(sums.count[3]));
    }
}

// The radius of each channel at a pixel: its Mask channel times its radius.
template <class T>
void pixel_radii(const StencilRows<T>& call, const T* mask, float r[4]) {
    for (int k = 0; k < 4; ++k) r[k] = static_cast<float>(mask[k]) * call.radius[k];
}

// The line members' sample list of channel k: the pixels that
// cv::LineIterator visits, 4-connected, from P1 = (x, y) - (a, b) to
// P2 = (x, y) + (a, b), each end rounded half to even and the segment
// clipped to the canvas. An end point that has no int (NaN, or beyond a
// billion pixels) leaves the pixel alone as the list.
template <class T>
void add_line_samples(const StencilRows<T>& call, int k, int x, int y, float a, float b,
                      ChannelSums& sums) {
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    const std::optional<int> x2 = round_coordinate(fx + a), y2 = round_coordinate(fy + b);
    const std::optional<int> x1 = round_coordinate(fx - a), y1 = round_coordinate(fy - b);
    if (!x1 || !y1 || !x2 || !y2) {
        call.add(sums, k, call.input.template ptr<T>(y) + 4 * x);
        return;
    }
    cv::LineIterator it(call.input, cv::Point(*x1, *y1), cv::Point(*x2, *y2), 4, false);
    for (int i = 0; i < it.count; ++i, ++it) {
        call.add(sums, k, reinterpret_cast<const T*>(*it));
    }
}

// How the radius parameters become the radius array: in raster heights
// (StencilZoom, StencilStreak: times the row count) or in pixels
// (StencilDisc), and the largest pixel radius at full Mask that an effect
// accepts.
struct RadiusRule {
    bool in_raster_heights;
    double max_pixels;
};

// The radius array, by channel, from the parameters: (float)(rows * p) * inv
// or (float)p * inv. Nothing, with a WARNING line, when a radius is not
// finite or its pixel radius at full Mask lies beyond rule.max_pixels.
std::optional<std::array<float, 4>> radius_array(const vrlu::Params& params, int rows,
                                                 const RadiusRule& rule, float inv);

// The Input and Mask canvases: zero rasters of the output's size and type,
// each port image (brought to the output's depth) copied in at its cvRound
// offset. One placed beyond its canvas raises the OpenCV exception that
// compute logs.
cv::Mat make_canvas(const vrlu::InputSet& inputs, int port, const cv::Mat& out);

// "WARNING MyFx::compute refused: " + reason.
void refuse(const std::string& reason);

// True when v converts to a finite float (the conversion of a finite double
// beyond the float range has no defined result).
inline bool fits_float(double v) { return std::fabs(v) <= 3.4028234663852886e38; }

// The worker every member shares. gather(call, x, y, r, sums) adds the
// samples of channel k, radius r[k], in the kernel's order. The canvases, E
// and the radius array live for this call only; E is freed also when an
// exception leaves.
template <class T, class Gather>
void run_stencil(const vrlu::InputSet& inputs, const std::array<float, 4>& radius, cv::Mat& out,
                 const Gather& gather) {
    const auto table = vrlu::make_exposure_table<T>(1.0f, kGamma);
    StencilRows<T> call;
    call.input = make_canvas(inputs, kInput, out);
    call.mask = make_canvas(inputs, kMask, out);
    for (int k = 0; k < 4; ++k) call.radius[k] = radius[k];
    call.exposure = table.get();
    call.g = kGamma;
    call.cols = out.cols;
    call.rows = out.rows;
    vrlu::parallel_for_static(out.rows, [&](int y) {
        const T* mask = call.mask.template ptr<T>(y);
        T* row = out.ptr<T>(y);
        for (int x = 0; x < call.cols; ++x) {
            float r[4];
            pixel_radii(call, mask + 4 * x, r);
            ChannelSums sums;
            gather(call, x, y, r, sums);
            write_means(call, sums, row + 4 * x);
        }
    });
}

}  // namespace stencil
