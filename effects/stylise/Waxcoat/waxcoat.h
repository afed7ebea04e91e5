// Waxcoat's geometry, for its tests.
#pragma once

#include <array>
#include <optional>

#include <opencv2/core.hpp>

namespace waxcoat {

// The corners P0..P3 of the coloured square for a picture of rows x cols,
// offset D (pixels) in direction th (radians), each coordinate truncated
// toward zero. Nothing when a corner is not finite or lies so far out
// (beyond kMaxCorner) that filling the square would scan that far.
inline constexpr float kMaxCorner = 16777216.0f;
std::optional<std::array<cv::Point, 4>> square_corners(int rows, int cols, float D, float th);

}  // namespace waxcoat
