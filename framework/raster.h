// Making the rasters of a call. Internal to the framework.
#pragma once

#include <cstddef>
#include <functional>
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
// size is refused or cannot be allocated. Its memory comes from the raster
// pool (make_pooled_raster); a zero start is filled in parallel.
std::optional<cv::Mat> make_raster(double rows, double cols, int type, RasterStart start);

// Bytes the raster pool keeps for later rasters while no raster uses them.
size_t pooled_bytes_kept();

// Calls body(begin, end) over blocks of rows that together cover [0, rows),
// in parallel when the rows hold enough bytes to pay for it. body must only
// touch its own rows.
void for_each_row_block(int rows, size_t row_bytes, const std::function<void(int, int)>& body);

}  // namespace vrlu
