// What every effect's tests share, with or without the stand-in host: the
// two depths as typed test parameters, pixel access and image builders, the
// first differing pixel of two images, an OpenMP thread count for one call,
// this binary's compute on a fresh output, and a plain scalar reference of
// the exposure encoding written per channel value.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "framework/fx.h"

namespace effect_test {

// ---------------------------------------------------------------------------
// Depths

template <class T>
struct Depth;
template <>
struct Depth<uint8_t> {
    static constexpr int type = CV_8UC4;
    static constexpr int other_type = CV_16UC4;
    static constexpr int S = 255;
    static constexpr int N = 256;
    static constexpr float inv_S = 0.003921569f;
    static constexpr const char* name = "8-bit";
};
template <>
struct Depth<uint16_t> {
    static constexpr int type = CV_16UC4;
    static constexpr int other_type = CV_8UC4;
    static constexpr int S = 65535;
    static constexpr int N = 65536;
    static constexpr float inv_S = 1.5259022e-05f;
    static constexpr const char* name = "16-bit";
};

using Depths = ::testing::Types<uint8_t, uint16_t>;

struct DepthNames {
    template <class T>
    static std::string GetName(int) {
        return sizeof(T) == 1 ? "8bit" : "16bit";
    }
};

// A test name from a case's "what" text: every character other than a
// letter or digit becomes '_'.
struct CaseName {
    template <class P>
    std::string operator()(const testing::TestParamInfo<P>& param_info) const {
        std::string name = param_info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Images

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

// Uniform random channels over the depth's whole range.
inline cv::Mat random_image(cv::RNG& rng, int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return image;
}

inline cv::Mat random_image(cv::RNG& rng, cv::Size size, int type) {
    return random_image(rng, size.height, size.width, type);
}

// A raster of one colour.
template <class T>
cv::Mat solid(int rows, int cols, const cv::Scalar& colour) {
    return cv::Mat(rows, cols, Depth<T>::type, colour);
}

// True when every pixel of a four-channel image is px.
inline bool all_pixels(const cv::Mat& image, const cv::Vec4i& px) {
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            if (pixel(image, x, y) != px) return false;
        }
    }
    return true;
}

// "" when a and b are equal; else what differs: the size or type, or the
// first differing pixel with both values.
inline std::string first_difference(const cv::Mat& a, const cv::Mat& b) {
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

// ---------------------------------------------------------------------------
// Compute

// Runs body with the given OpenMP thread count, then restores the previous.
template <class Body>
auto with_threads(int threads, Body&& body) {
#ifdef _OPENMP
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto result = body();
    omp_set_num_threads(previous);
    return result;
#else
    (void)threads;
    return body();
#endif
}

// MyFx::compute of this binary's effect on a zero-filled output of size and
// type; its return code in *code when asked for.
inline cv::Mat compute_new(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Size size,
                           int type, int* code = nullptr) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    cv::Mat out(size, type, cv::Scalar::all(0));
    const int result = fx->compute(vrlu::RenderConfig{}, params, inputs, out);
    if (code != nullptr) *code = result;
    return out;
}

// An input set of one port, set when connected.
inline vrlu::InputSet one_input(const cv::Mat& image, cv::Point2d offset, bool connected = true) {
    vrlu::InputSet inputs(1);
    if (connected) inputs.set_input(0, image, offset);
    return inputs;
}

// ---------------------------------------------------------------------------
// Exposure encoding

// A value in [0, 1] as a channel value: times S, rounded half to even,
// negative and NaN giving 0, from S up giving S.
inline int channel_value(float value, int S) {
    const float scaled = value * static_cast<float>(S);
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= static_cast<float>(S)) return S;
    return static_cast<int>(std::nearbyint(scaled));
}

// The channel value of exposure x: (1 - e^-x)^(1/p) as a channel value.
template <class T>
int encoded(float x, float p) {
    return channel_value(powf(1.0f - expf(-x), 1.0f / p), Depth<T>::S);
}

}  // namespace effect_test
