// Cloudgrain's field, for the effect and its tests.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "framework/fx.h"

namespace cloudgrain {

// The largest frame step rendered: each step costs a full-size field, so a
// step beyond this (only from a "time_limit" far above its range) would keep
// the host waiting for minutes on one tile.
inline constexpr int64_t kMaxFrameStep = 1000;

// Five octaves of value noise: uniform grids of 2 x 2 up to 32 x 32 cells,
// amplitudes amp[0..4], each stretched bicubically to size and added. Draws
// from the calling thread's cv::theRNG().
cv::Mat make_noise_field(cv::Size size, const float amp[5]);

// An s x s grid (CV_32FC1) of uniform values in [lo, hi) from cv::theRNG().
cv::Mat make_random_grid(cv::Size size, float lo, float hi);

// The blended, scaled and offset field of one call (CV_32FC1 of size), or
// an empty matrix when the parameters are refused (one WARNING line).
cv::Mat render_field(const vrlu::RenderConfig& config, const vrlu::Params& params, cv::Size size);

}  // namespace cloudgrain
