// What the blurs' tests share: the depth table, image and input-set
// builders, a direct compute call with a chosen OpenMP thread count, and the
// exposure encoding written out as a plain scalar reference.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "effect_test_support.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"

namespace blur_test {

using effect_test::Depth;
using effect_test::DepthNames;
using effect_test::Depths;
using effect_test::kInf;
using effect_test::kNaN;
using effect_test::pixel;
using effect_test::random_image;
using effect_test::set_pixel;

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
    return effect_test::with_threads(
        threads, [&] { return effect_test::compute_new(params, inputs, size, type); });
}

// The exposure encoding of a mean light amount m (k = 1, p = 2.2), rounded
// half to even and saturated, as a plain formula.
template <class T>
int encode(float m) {
    return effect_test::encoded<T>(m, 2.2f);
}

// The mean of alpha codes, summed in the order given, rounded half to even.
inline int alpha_mean(std::initializer_list<int> values) {
    float sum = 0.0f;
    for (int v : values) sum += static_cast<float>(v);
    return static_cast<int>(std::nearbyint(sum / static_cast<float>(values.size())));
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

}  // namespace blur_test
