// What the blurs' tests share: the depth table, image and input-set
// builders, a direct compute call with a chosen OpenMP thread count, and the
// exposure encoding written out as a plain scalar reference.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"

namespace blur_test {

template <class T>
struct Depth;
template <>
struct Depth<uint8_t> {
    static constexpr int type = CV_8UC4;
    static constexpr int other_type = CV_16UC4;
    static constexpr int S = 255;
    static constexpr float inv_S = 0.003921569f;
};
template <>
struct Depth<uint16_t> {
    static constexpr int type = CV_16UC4;
    static constexpr int other_type = CV_8UC4;
    static constexpr int S = 65535;
    static constexpr float inv_S = 1.5259022e-05f;
};

using Depths = ::testing::Types<uint8_t, uint16_t>;

class DepthNames {
public:
    template <class T>
    static std::string GetName(int) {
        return sizeof(T) == 1 ? "8bit" : "16bit";
    }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pixel (x, y) of a four-channel raster of either depth.
inline cv::Vec4i pixel(const cv::Mat& m, int x, int y) {
    if (m.depth() == CV_8U) return cv::Vec4i(m.at<cv::Vec4b>(y, x));
    return cv::Vec4i(m.at<cv::Vec4w>(y, x));
}

inline void set_pixel(cv::Mat& m, int x, int y, const cv::Vec4i& p) {
    if (m.depth() == CV_8U) {
        m.at<cv::Vec4b>(y, x) = cv::Vec4b(p[0], p[1], p[2], p[3]);
    } else {
        m.at<cv::Vec4w>(y, x) = cv::Vec4w(p[0], p[1], p[2], p[3]);
    }
}

inline cv::Mat random_image(cv::RNG& rng, int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return image;
}

struct PortImage {
    int port;
    cv::Mat image;
    cv::Point2d offset;
};

inline vrlu::InputSet make_inputs(int port_count, const std::vector<PortImage>& images) {
    vrlu::InputSet inputs(port_count);
    for (const PortImage& p : images) inputs.set_input(p.port, p.image, p.offset);
    return inputs;
}

// MyFx::compute of this binary's effect on a zero output raster, on the
// given number of OpenMP threads.
inline cv::Mat compute(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Size size,
                       int type, int threads = 4) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    cv::Mat out(size, type, cv::Scalar::all(0));
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    fx->compute(vrlu::RenderConfig{}, params, inputs, out);
    omp_set_num_threads(previous);
    return out;
}

// The exposure encoding of a mean light amount m (k = 1, p = 2.2), rounded
// half to even and saturated, as a plain formula.
template <class T>
int encode(float m) {
    const float e = expf(m * -1.0f);
    const float v = powf(1.0f - e, 1.0f / 2.2f) * static_cast<float>(Depth<T>::S);
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= static_cast<float>(Depth<T>::S)) return Depth<T>::S;
    return static_cast<int>(std::nearbyint(v));
}

// The light amount of code v, from the framework's table.
template <class T>
float exposure(int v) {
    static const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    return table[v];
}

// The mean of colour codes in exposure space, summed in the order given.
template <class T>
int colour_mean(const std::vector<int>& codes) {
    float sum = 0.0f;
    for (int v : codes) sum += exposure<T>(v);
    return encode<T>(sum / static_cast<float>(codes.size()));
}

inline std::string describe(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return "size or type differs";
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (pixel(a, x, y) != pixel(b, x, y)) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       testing::PrintToString(pixel(a, x, y)) + ", expected " +
                       testing::PrintToString(pixel(b, x, y));
            }
    return "";
}

}  // namespace blur_test
