// Ripplepane: the Input seen from above through a sheet of refracting
// material whose surface height is the "Noise" port's float field. Per pixel
// the field's slopes give the surface normal, the vertical view ray is
// refracted there with the ratio "eta" and followed down through a slab of
// thickness "height" to the slightly blurred Input, which is sampled
// bilinearly; each colour channel is dimmed in exposure space by absorption
// along the path. The "Mask" alpha scales the displacement per pixel.
//
// Declaration: ports "Input", "Noise", "Mask"; page "Default"; the unbounded
// enlarge, so the host may ask for any tile and the field arrives over it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "bilinear.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "effects/noise/packed_field.h"

namespace ripplepane {

const char* const kPorts[] = {"Input", "Noise", "Mask"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"gain", 0, 1.0, 0.0, 32.0},   {"eta", 0, 2.0, 1.0, 2.5},    {"height", 0, 1.0, 0.0, 32.0},
    {"depth", 0, 1.0, 0.0, 2.0},   {"red", 0, 0.0, 0.0, 0.5},    {"green", 0, 0.0, 0.0, 0.5},
    {"blue", 0, 0.0, 0.0, 0.5},    {"blur", 0, 0.01, 0.0, 1.0},
};

enum Port { kInput = 0, kNoise = 1, kMask = 2 };
enum Param { kGain = 0, kEta, kHeight, kDepth, kRed, kGreen, kBlue, kBlur };

// A blur radius beyond four output heights (four times the range's largest)
// is refused, as is one whose filter rows would need more than this many
// bytes: both only ever come from values typed far outside the range.
constexpr double kMaxBlurHeights = 4.0;
constexpr double kMaxBlurBufferBytes = 4294967296.0;

// A parameter value as a short text for a log line.
std::string value_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

template <class T>
using Pixel = cv::Vec<T, 4>;

struct Float3 {
    float x, y, z;
};

// What every pixel shares.
struct Refraction {
    cv::Mat input;  // blurred, at the output's depth
    cv::Point2d input_origin;
    cv::Mat mask;  // at the output's depth; empty for full weight everywhere
    cv::Point2d mask_origin;
    cv::Mat field;  // CV_32FC1, at least the output's size
    float gain, eta, hpx, depth;
    float absorb[3];  // blue, green, red
};

// The refracted channel for absorption factor a: the exposure round trip of
// E[value] * a, encoded with 1/2.2.
template <class T>
T absorbed_channel(const float* table, T value, float a) {
    return vrlu::encode_light<T>(a * table[value], 0.45454544f);
}

template <class T>
void refract_rows(const Refraction& r, const float* table, const T* unabsorbed, int y,
                  cv::Mat& out) {
    constexpr float kViewX = 0.0f, kViewY = 0.0f, kViewZ = -1.0f;
    const cv::Mat& field = r.field;
    const int field_cols = field.cols;
    const float* row = field.ptr<float>(y);
    const float* up = field.ptr<float>(y > 0 ? y - 1
                                              : cv::borderInterpolate(y - 1, field.rows,
                                                                      cv::BORDER_WRAP));
    const float* down = field.ptr<float>(stylise::wrapped_next(y, field.rows));
    const float half = r.gain * 0.5f;
    // Without a Mask every pixel weighs as a white mask pixel would.
    const bool full_weight = r.mask.empty();
    const float white = static_cast<float>(vrlu::Channel<T>::max) * vrlu::Channel<T>::inv_max;
    const double my_d = static_cast<double>(y) - r.mask_origin.y;
    // Truncation toward zero keeps (-1, 0) on row 0; the test comes first so
    // that no NaN or out-of-range value is converted.
    const bool mask_row_inside = !full_weight && my_d > -1.0 && my_d < r.mask.rows;
    const T* mask_row = mask_row_inside ? r.mask.ptr<T>(static_cast<int>(my_d)) : nullptr;
    Pixel<T>* dst = out.ptr<Pixel<T>>(y);

    for (int x = 0; x < out.cols; ++x) {
        const float n_value = row[x];
        const int right = stylise::wrapped_next(x, field_cols);
        const int left = x > 0 ? x - 1 : cv::borderInterpolate(x - 1, field_cols, cv::BORDER_WRAP);
        const float gx = (row[right] - row[left]) * half;
        const float gy = (down[x] - up[x]) * half;
        const float hs = r.gain * n_value;

        float w = full_weight ? white : 0.0f;
        if (mask_row != nullptr) {
            const double mx_d = static_cast<double>(x) - r.mask_origin.x;
            if (mx_d > -1.0 && mx_d < r.mask.cols) {
                w = static_cast<float>(mask_row[4 * static_cast<int>(mx_d) + 3]) *
                    vrlu::Channel<T>::inv_max;
            }
        }

        const double len = std::sqrt(double(gy) * double(gy) + double(gx) * double(gx) + 1.0);
        const Float3 n{static_cast<float>(-gx / len), static_cast<float>(-gy / len),
                       static_cast<float>(1.0 / len)};
        const float c = n.x * kViewX + n.y * kViewY + n.z * kViewZ;
        const double radicand = 1.0 - (1.0 - double(c) * double(c)) * double(r.eta * r.eta);
        if (radicand < 0.0) {
            // Total internal reflection: no refracted ray.
            dst[x] = Pixel<T>::all(0);
            continue;
        }
        const double kf = std::sqrt(radicand) + double(r.eta) * double(c);
        const Float3 t{kViewX * r.eta - static_cast<float>(n.x * kf),
                       kViewY * r.eta - static_cast<float>(n.y * kf),
                       kViewZ * r.eta - static_cast<float>(n.z * kf)};
        if (t.z > -1e-8f) vrlu::debug_log("fatal error");

        const float s = -(r.hpx / t.z);
        const double sx = static_cast<double>(t.x * s * w + static_cast<float>(x)) - r.input_origin.x;
        const double sy = static_cast<double>(t.y * s * w + static_cast<float>(y)) - r.input_origin.y;
        if (!(sx >= 0 && sx < r.input.cols && sy >= 0 && sy < r.input.rows)) {
            dst[x] = Pixel<T>::all(0);
            continue;
        }
        const float o = -(std::fabs(hs + r.depth) / t.z);
        const float ox = t.x * o, oy = t.y * o, oz = t.z * o;
        const float path =
            static_cast<float>(std::sqrt(double(ox) * double(ox) + double(oy) * double(oy) +
                                         double(oz) * double(oz)));
        const Pixel<T> p = stylise::sample_bilinear<T>(r.input, sx, sy);
        // Without absorption a is exactly 1 whenever the path is finite, and
        // the channel is the table's round trip of the sampled value.
        const bool path_finite = std::isfinite(path);
        Pixel<T> result;
        for (int i = 0; i < 3; ++i) {
            if (unabsorbed != nullptr && r.absorb[i] == 0.0f && path_finite) {
                result[i] = unabsorbed[p[i]];
            } else {
                const float a = expf(-(path * r.absorb[i]));
                result[i] = absorbed_channel<T>(table, p[i], a);
            }
        }
        result[3] = p[3];
        dst[x] = result;
    }
}

template <class T>
void refract_pixels(const Refraction& r, cv::Mat& out) {
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    // The round trip of every channel value at a = 1, for the channels
    // without absorption: the same expression, once per value.
    std::unique_ptr<T[]> unabsorbed;
    if (r.absorb[0] == 0.0f || r.absorb[1] == 0.0f || r.absorb[2] == 0.0f) {
        constexpr int kValues = vrlu::Channel<T>::max + 1;
        constexpr int kChunk = 256;
        unabsorbed.reset(new T[kValues]);
        T* entries = unabsorbed.get();
        const float* e = table.get();
        vrlu::parallel_for_static(kValues / kChunk, [&](int chunk) {
            for (int v = chunk * kChunk; v < (chunk + 1) * kChunk; ++v) {
                entries[v] = absorbed_channel<T>(e, static_cast<T>(v), 1.0f);
            }
        });
    }
    vrlu::parallel_for_static(
        out.rows, [&](int y) { refract_rows<T>(r, table.get(), unabsorbed.get(), y, out); });
}

// The Gaussian kernel size 2 round(rows * blur) + 1, or nothing (with a
// WARNING line) for a radius that is NaN or far beyond the range. A negative
// size within that bound is passed on, and the blur refuses it itself.
std::optional<int> blur_kernel_size(int rows, int cols, double blur) {
    const double radius = std::round(rows * blur);
    const double kernel = 2.0 * std::fabs(radius) + 1.0;
    const double buffer_bytes = (kernel + 3.0) * (cols + kernel) * 16.0;
    if (!(std::fabs(radius) <= kMaxBlurHeights * rows) || buffer_bytes > kMaxBlurBufferBytes) {
        vrlu::debug_log("WARNING blur " + value_text(blur) +
                        " gives a kernel beyond what can be made: nothing is drawn");
        return std::nullopt;
    }
    return 2 * static_cast<int>(radius) + 1;
}

template <class T>
int refract(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const int rows = out.rows;
    const std::optional<int> k = blur_kernel_size(rows, out.cols, params[kBlur]);
    if (!k) return 0;
    Refraction r;
    r.input = vrlu::to_output_depth(inputs.images[kInput], out.type());
    r.input_origin = inputs.offsets[kInput];
    if (*k != 1 && !r.input.empty()) {
        cv::Mat blurred;
        cv::GaussianBlur(r.input, blurred, cv::Size(*k, *k), 0, 0, cv::BORDER_DEFAULT);
        r.input = blurred;
    }
    if (kMask < inputs.size() && inputs.valid[kMask]) {
        r.mask = vrlu::to_output_depth(inputs.images[kMask], out.type());
        r.mask_origin = inputs.offsets[kMask];
    }
    // The field is read at output coordinates and its neighbours wrap over
    // the carrier's own rows and columns; a carrier short of the output is
    // widened with zeros, so no read leaves it.
    const cv::Mat& carrier = inputs.images[kNoise];
    const cv::Size field_size(std::max(out.cols, carrier.cols), std::max(out.rows, carrier.rows));
    r.field = packed_field::read_field(inputs, kNoise, field_size);
    r.gain = static_cast<float>(params[kGain]);
    r.eta = static_cast<float>(params[kEta]);
    r.hpx = static_cast<float>(rows * params[kHeight]);
    r.depth = static_cast<float>(params[kDepth]);
    r.absorb[0] = static_cast<float>(params[kBlue]);
    r.absorb[1] = static_cast<float>(params[kGreen]);
    r.absorb[2] = static_cast<float>(params[kRed]);
    refract_pixels<T>(r, out);
    return 0;
}

int refract_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    return refract<uint8_t>(params, inputs, out);
}
int refract_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    return refract<uint16_t>(params, inputs, out);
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
            inputs, {kInput, kNoise}, out, [&] { refract_8u(params, inputs, out); },
            [&] { refract_16u(params, inputs, out); });
    }
};

}  // namespace ripplepane

VRLU_PLUGIN("Ripplepane", ripplepane::MyFx)
