// Making the rasters of a call. Internal to the framework.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace vrlu {

// The largest raster the framework makes, in pixels (16384 x 16384). Larger
// ones, like negative sizes or sizes past the int range, are refused instead
// of being allocated.
inline constexpr double kMaxRasterPixels = 268435456.0;

// How a new raster starts: zero-filled, or as allocated for a caller that
// writes every pixel itself.
enum class RasterStart { zero, unset };

// A four-channel raster of type CV_8UC4 or CV_16UC4, or nothing when the
// size is refused or cannot be allocated.
std::optional<cv::Mat> make_raster(double rows, double cols, int type, RasterStart start);

}  // namespace vrlu
