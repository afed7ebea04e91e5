// The glow step the light effects share: an image blurred at its own size
// and at successively halved sizes, the blurred levels added back together
// at full size.
#pragma once

#include <opencv2/core.hpp>

namespace light {

// The largest level index that can still add a level: an int extent is
// below 2^31, so it is down to one pixel after 30 halvings. Larger level
// indices give the same result and are taken as this one.
inline constexpr int kMaxBloomLevel = 30;

// The largest Gaussian half size accepted. The blur's cost grows with the
// kernel's width; wider kernels are refused rather than left to run for
// minutes.
inline constexpr int kMaxBloomHalfSize = 1024;

// Replaces image by the sum of its blurred levels. Level 0 is the image,
// level i the previous unblurred level halved by area averaging (integer
// halves of its size); each level is blurred with a (2 half_size + 1)-square
// Gaussian kernel, both sigmas 0 (OpenCV's fixed kernels for small sizes),
// reflect-101 border. Levels are built up to index levels, or until one has
// at most one row or column. The collapse runs from the smallest level up:
// each sum is upsampled bilinearly to the next larger level and added to it.
// The unblurred image is not part of the sum.
//
// The result is a new buffer of the image's size and type; image's old
// buffer is only read. An empty image stays as it is. A negative levels is
// taken as 0, one above kMaxBloomLevel as kMaxBloomLevel. A half_size below
// 0 or above kMaxBloomHalfSize raises cv::Exception, as every OpenCV failure
// inside does; image may then already refer to another buffer. The pixel work
// is OpenCV's; the blurs and additions run on bands of rows in parallel, with
// the same bits as whole-image calls. Several threads may run it at once on
// different images.
void bloom_pyramid(cv::Mat& image, int levels, int half_size);

// cv::GaussianBlur(src, dst, (2 half_size + 1)-square, 0, 0, reflect-101)
// run on bands of rows in parallel. Each band reads the rows around it from
// src itself (a band is a view into src, not an isolated image), so every
// output row is computed from the same rows with the same kernel as in one
// whole-image call: the same bits. dst is made anew, src's size and type.
void gaussian_blur_bands(const cv::Mat& src, cv::Mat& dst, int half_size);

}  // namespace light
