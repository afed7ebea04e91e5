/*
 * Gives the header's bilinear sampler template two plain entry points, for 8-bit and 16-bit
 * rasters.
 */
#include "bilinear.h"

namespace stylise {

cv::Vec4b sample_bilinear_8u(const cv::Mat& src, double x, double y) {
    return sample_bilinear<uint8_t>(src, x, y);
}

cv::Vec4w sample_bilinear_16u(const cv::Mat& src, double x, double y) {
    return sample_bilinear<uint16_t>(src, x, y);
}

}  // namespace stylise
