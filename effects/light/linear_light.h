// The two ends of the light effects' work on light amounts: the decode step,
// which turns the "Input" image into a zero-filled three-channel float image
// of the output's size, and the encode passes, which turn that light image
// back into an opaque BGRA raster. Both go through the exposure curve with
// the effect's "exposure" as k and "gamma" as p.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>

#include "framework/fx.h"

namespace light {

// The decode step for an output raster of channel type T: a CV_32FC3 light
// image (B, G, R) of out's size, zero everywhere but in the input's region,
// where each pixel holds the table's light amounts of the input's colour
// channels (alpha is not read). The region's corner is the input's offset
// rounded half to even; an input of the other depth is brought to out's
// depth first. The exposure table lives only for the decode pass.
//
// Nothing, after a logged WARNING, when out is not a four-channel raster of
// T, the input is not a four-channel image of 8 or 16 bits, or its offset
// has no int position. A region that does not lie inside the light image
// raises cv::Exception from OpenCV's sub-matrix check.
template <class T>
std::optional<cv::Mat> decode_light_image(const vrlu::InputSet& inputs, const cv::Mat& out, float k,
                                          float p);

// The decode pass: region(y, x) = (E[B], E[G], E[R]) of input pixel (x, y),
// three table lookups and no arithmetic. region has input's size.
void linearize_bgr_rows_8u(cv::Mat& region, const cv::Mat& input, const float* table);
void linearize_bgr_rows_16u(cv::Mat& region, const cv::Mat& input, const float* table);

// The encode passes, over every pixel of out (which has light's size): each
// colour channel becomes powf(1 - expf(-x), 1 / p) times the channel
// maximum, rounded half to even and saturated (NaN gives 0), alpha the
// channel maximum. x = k L without gain, x = (gain L) k with it.
void expose_bgr_opaque_rows_8u(const cv::Mat& light, float k, float p, cv::Mat& out);
void expose_bgr_opaque_rows_16u(const cv::Mat& light, float k, float p, cv::Mat& out);
void expose_bgr_gain_opaque_rows_8u(float gain, const cv::Mat& light, float k, float p,
                                    cv::Mat& out);
void expose_bgr_gain_opaque_rows_16u(float gain, const cv::Mat& light, float k, float p,
                                     cv::Mat& out);

// The same passes for channel type T, for the effects' depth templates.
template <class T>
void expose_bgr_opaque_rows(const cv::Mat& light, float k, float p, cv::Mat& out);
template <class T>
void expose_bgr_gain_opaque_rows(float gain, const cv::Mat& light, float k, float p, cv::Mat& out);

// A count, level or radius parameter rounded half away from zero, or
// nothing when it is NaN or the rounded value lies outside [lowest, highest].
std::optional<int> rounded_param(double value, int lowest, int highest);

}  // namespace light
