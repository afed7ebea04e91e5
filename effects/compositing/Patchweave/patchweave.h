// The seam compositor's workers, shared with the tests that drive them on
// hand-made error maps.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace patchweave {

// The inner rectangle of the foreground: x0 = y0 = c, x1 = g - c, y1 = h - c
// for ring width c. Every worker below expects c >= 1, g - 2c >= 1 and
// h - 2c >= 1, which the compositor checks before calling them.
struct RingBounds {
    int x0, y0, x1, y1;
};

// round((rows / 2) * border), or nothing when that is NaN or outside the
// int range.
std::optional<int> ring_width(int rows, double border);

// Each ring pixel's sum of absolute channel differences between the placed
// region and the foreground, into the CV_32FC1 error map; the inner
// rectangle is left alone.
void border_error_8u(cv::Mat& error_map, const cv::Mat& placed, const cv::Mat& foreground,
                     const RingBounds& bounds);
void border_error_16u(cv::Mat& error_map, const cv::Mat& placed, const cv::Mat& foreground,
                      const RingBounds& bounds);

// Turns the pixel errors into path costs once around the ring clockwise from
// column x0 of the top band, which ends holding the cost of the whole loop.
void accumulate_ring_error(cv::Mat& error_map, const RingBounds& bounds);

// Walks the accumulated map back around the ring, copying the foreground
// from the seam inward to the inner rectangle; with debug on the seam pixels
// turn opaque magenta.
void trace_seam_fill_8u(cv::Mat& placed, const cv::Mat& foreground, const cv::Mat& error_map,
                        const RingBounds& bounds, bool debug);
void trace_seam_fill_16u(cv::Mat& placed, const cv::Mat& foreground, const cv::Mat& error_map,
                         const RingBounds& bounds, bool debug);

}  // namespace patchweave
