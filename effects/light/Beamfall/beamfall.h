// Beamfall's stages, for the effect and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "framework/fx.h"

namespace beamfall {

// Refusal limits for parameters far outside their ranges, each well above
// what the ranges allow: rays per render (100 in range), ellipses per ray
// (2 length / roughness, 2000 in range) and walk steps per ray ("time_limit"
// 250 in range). Beyond them a render would exhaust memory or run for hours.
inline constexpr int kMaxRays = 1000;
inline constexpr double kMaxEllipsesPerRay = 20000.0;
inline constexpr int64_t kMaxWalkIndex = 100000;
// The largest ray angle drawn, in degrees (in range a ray turns by a few
// thousand at most). cv::ellipse brings its angle into [0, 360] one turn at a
// time, so a far larger one would keep it looping for milliseconds on every
// ellipse.
inline constexpr double kMaxRayAngle = 1e6;
// The most scanlines the ellipses of one render may span, by a bound
// known before each ray is drawn. cv::ellipse fills an ellipse scanline by
// scanline over its whole height, inside the raster or not, so an ellipse far
// taller than the output still costs its height; this many take seconds.
inline constexpr double kMaxEllipseScanlines = 2e9;

// The dispersion constants per colour channel (blue, green, red):
// 6.2831855f / 0.4725f, / 0.5325f and / 0.685f in single precision.
inline constexpr float kDispersion[3] = {13.297748f, 11.799409f, 9.172534f};
// 1.0f / 2.2f in single precision, the exponent of the encoding.
inline constexpr float kEncodeExponent = 0.45454544f;

// The values of one call, derived from the parameters and the output size.
struct Values {
    int64_t walk_index;  // F
    float beta, gamma, distance;
    float theta, phi, alpha, width;
    float length, scraggly, distinctness, step;
    int rays;  // N
    double colour_b, colour_g, colour_r;
    float intensity;
    int ksize;
    float fall, sensitivity;
    float d_rate, d_bias, d_gain;
    int level;
    float gain, bias;
};

// The values for an output of the given row count at the render's frame, or
// nothing after one WARNING line when a parameter is refused.
std::optional<Values> derive_values(const vrlu::RenderConfig& config, const vrlu::Params& params,
                                    int rows);

// U(a, b): one 64-bit draw d, u = (float)d / 2^64, u * (b - a) + a in float.
float uniform(std::mt19937_64& engine, float a, float b);

// The six seeded streams, in seeding order.
struct Streams {
    std::mt19937_64 intensity, direction, cone, length, walk, phase;
};
Streams seed_streams(const vrlu::Params& params);

// N draws U(0, I_max) from the intensity stream, sorted ascending.
std::vector<float> ray_intensities(const Values& v, std::mt19937_64& intensity);

// The source point: theta from the centre (cols / 2, rows / 2), D pixels out.
cv::Point2f source_point(const Values& v, int rows, int cols);

// Paints the rays, dimmest first, as chains of filled ellipses into the
// CV_32FC3 accumulator. False, after one WARNING line, when a ray's
// ellipse count, centre or half-axis has no int value.
bool draw_rays(cv::Mat& accumulator, const Values& v, const std::vector<float>& intensities,
               Streams& streams, cv::Point2f source);

// The dispersion pass over the accumulator's rows: rings around the source,
// the Noise factor and the mask canvas's channels over S.
void disperse_rows_8u(cv::Mat& accumulator, const cv::Mat& noise, const cv::Mat& mask,
                      const Values& v, cv::Point2f source);
void disperse_rows_16u(cv::Mat& accumulator, const cv::Mat& noise, const cv::Mat& mask,
                       const Values& v, cv::Point2f source);

// The composite pass: each colour channel of out (the pasted Input) decoded
// through the table, the light added and the sum encoded; alpha S.
void add_rays_rows_8u(cv::Mat& out, const cv::Mat& accumulator, const float* table);
void add_rays_rows_16u(cv::Mat& out, const cv::Mat& accumulator, const float* table);

// The whole render into out (CV_8UC4 / CV_16UC4), Input and Noise present.
int render_rays_8u(const vrlu::RenderConfig& config, const vrlu::Params& params,
                   const vrlu::InputSet& inputs, cv::Mat& out);
int render_rays_16u(const vrlu::RenderConfig& config, const vrlu::Params& params,
                    const vrlu::InputSet& inputs, cv::Mat& out);

}  // namespace beamfall
