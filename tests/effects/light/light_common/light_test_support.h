// What the light effects' tests share: the two depths, a thread-count
// scope, a direct compute call, and a plain scalar reference of the
// exposure encoding, written per channel value so that it shares no
// structure with the row passes under test.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "framework/fx.h"

namespace light_test {

template <class T>
struct Depth;
template <>
struct Depth<uint8_t> {
    static constexpr int type = CV_8UC4;
    static constexpr int other_type = CV_16UC4;
    static constexpr int S = 255;
    static constexpr int N = 256;
};
template <>
struct Depth<uint16_t> {
    static constexpr int type = CV_16UC4;
    static constexpr int other_type = CV_8UC4;
    static constexpr int S = 65535;
    static constexpr int N = 65536;
};

using Depths = testing::Types<uint8_t, uint16_t>;

// The channel value of exposure x: (1 - e^-x)^(1/p) times S, rounded half
// to even, negative and NaN giving 0, above S giving S.
template <class T>
int encoded(float x, float p) {
    const float v = powf(1.0f - expf(-x), 1.0f / p);
    const float scaled = v * static_cast<float>(Depth<T>::S);
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= static_cast<float>(Depth<T>::S)) return Depth<T>::S;
    return static_cast<int>(std::nearbyint(scaled));
}

// Runs body with the given OpenMP thread count, restoring the previous one.
template <class Body>
auto with_threads(int threads, Body&& body) {
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto result = body();
    omp_set_num_threads(previous);
    return result;
}

// A fresh zero-filled output of the given size and type through MyFx's own
// compute, with the one "Input" port set when input is not empty.
inline cv::Mat compute_output(const std::vector<double>& params, const cv::Mat& input,
                              cv::Point2d offset, cv::Size size, int type) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    vrlu::InputSet inputs(1);
    if (!input.empty()) inputs.set_input(0, input, offset);
    cv::Mat out(size, type, cv::Scalar::all(0));
    fx->compute(vrlu::RenderConfig{}, params, inputs, out);
    return out;
}

// True when every pixel of a four-channel image is px.
inline bool all_pixels(const cv::Mat& image, const cv::Vec4i& px) {
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec4i v = image.depth() == CV_8U ? cv::Vec4i(image.at<cv::Vec4b>(y, x))
                                                       : cv::Vec4i(image.at<cv::Vec4w>(y, x));
            if (v != px) return false;
        }
    }
    return true;
}

}  // namespace light_test
