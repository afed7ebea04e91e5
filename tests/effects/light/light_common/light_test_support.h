// What the light effects' tests share: the two depths, a thread-count
// scope, a direct compute call, and a plain scalar reference of the
// exposure encoding, written per channel value so that it shares no
// structure with the row passes under test.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "effect_test_support.h"

namespace light_test {

using effect_test::all_pixels;
using effect_test::Depth;
using effect_test::Depths;
using effect_test::encoded;
using effect_test::with_threads;

// A fresh zero-filled output of the given size and type through MyFx's own
// compute, with the one "Input" port set when input is not empty.
inline cv::Mat compute_output(const std::vector<double>& params, const cv::Mat& input,
                              cv::Point2d offset, cv::Size size, int type) {
    return effect_test::compute_new(params, effect_test::one_input(input, offset, !input.empty()), size,
                                    type);
}

}  // namespace light_test
