// KernelCascade's spectrum builder, for the tests that compare it with the
// plain OpenCV steps it replaces.
#pragma once

#include <opencv2/core.hpp>

namespace kernel_cascade {

// The forward complex transform of a one-channel image in single precision
// times factor, its imaginary part 0.
cv::Mat to_spectrum(const cv::Mat& source, double factor);

}  // namespace kernel_cascade
