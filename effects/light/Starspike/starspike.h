// The glare effect's workers, shared with the tests that drive them
// directly.
#pragma once

#include <opencv2/core.hpp>

#include "framework/fx.h"

namespace starspike {

// The longest ray accepted, in pixels. The kernel has (2v + 1)^2 floats and
// the filter's transforms cover the image grown by the kernel: at this
// length on a 1920 x 1080 output that is about two gigabytes and twenty
// seconds, and both grow with the square of v. Longer rays are refused, not
// allocated.
inline constexpr int kMaxRayLength = 4096;

// The most rays accepted. Each ray is one line walk, and every ray changes
// the kernel's weights, so there is no count past which more change nothing;
// more than this would keep the calling thread for minutes.
inline constexpr int kMaxRayCount = 65536;

// The (2v + 1)-square CV_32F glare kernel: n rays from element (o, o),
// o = v + 0.5 rounded half to even, towards angles 2 pi i / n + phi, with
// weight a^j at the j-th point of a ray (later rays overwrite), all scaled by
// g over the sum of every weight stored. v = 0 gives [1], n <= 0 all zero.
// Expects v <= kMaxRayLength and n <= kMaxRayCount; a v below 0 raises
// cv::Exception (a negative kernel size).
cv::Mat make_glare_kernel(int v, int n, float phi, float a, float g);

// The worker for each depth: decode, correlate with the glare kernel,
// encode. Both return 0.
int glare_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out);
int glare_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out);

}  // namespace starspike
