// The bloom effect's workers, shared with the tests that drive them
// directly.
#pragma once

#include <opencv2/core.hpp>

#include "framework/fx.h"

namespace haloswell {

// The worker for each depth: decode, bloom pyramid, encode with gain. Both
// return 0.
int bloom_image_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out);
int bloom_image_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out);

}  // namespace haloswell
