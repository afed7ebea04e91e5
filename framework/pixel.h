// Pixel utilities that several effects share: exposure tables, rasters whose
// memory outlives a call, the port-image paste, seeded random engines and the
// parallel row loop, and the rounding of a scaled value to a channel.
#pragma once

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

namespace vrlu {

// An exposure table, read-only and shared: N floats indexed by the channel
// value. Hold it as `const auto table = make_exposure_table<T>(k, p)` and use
// table[v] or table.get().
using ExposureTable = std::shared_ptr<const float[]>;

// E[v] = -(logf(1 - powf((v + 0.5) / N, p)) / k) in single precision,
// N = 256 or 65536. Each distinct (k, p) is built once and shared between
// calls and threads (a bounded number are kept); the values are the same to
// the bit as a table built afresh.
ExposureTable make_exposure_table_8u(float k, float p);
ExposureTable make_exposure_table_16u(float k, float p);

// The table for channel type T (uint8_t or uint16_t).
template <class T>
ExposureTable make_exposure_table(float k, float p);
template <>
inline ExposureTable make_exposure_table<uint8_t>(float k, float p) {
    return make_exposure_table_8u(k, p);
}
template <>
inline ExposureTable make_exposure_table<uint16_t>(float k, float p) {
    return make_exposure_table_16u(k, p);
}

// Tables of each width the cache holds at most; older ones are dropped
// (their holders keep them alive).
inline constexpr int kExposureTablesKept = 32;

// A raster whose memory the framework keeps, once every reference to it is
// gone, for the next raster of the same byte size, so that a stream of
// same-sized calls allocates nothing large after the first. Its pixels are
// not set. It must not outlive the call that made it.
cv::Mat make_pooled_raster(int rows, int cols, int type);

// Sets every pixel of raster to value, rows in parallel for large rasters.
void fill_raster(cv::Mat& raster, const cv::Scalar& value);

// Channel constants per depth: the maximum and the float nearest to its
// reciprocal.
template <class T>
struct Channel;
template <>
struct Channel<uint8_t> {
    static constexpr int max = 255;
    static constexpr float maxf = 255.0f;
    static constexpr float inv_max = 0.003921569f;
    static constexpr int mat_type = CV_8UC4;
};
template <>
struct Channel<uint16_t> {
    static constexpr int max = 65535;
    static constexpr float maxf = 65535.0f;
    static constexpr float inv_max = 1.5259022e-05f;
    static constexpr int mat_type = CV_16UC4;
};

// A scaled channel value (v * S) rounded half to even (cvRound) and saturated
// to [0, S] of the channel type T: NaN gives 0, +inf gives S. The comparisons
// come first, so that no NaN or out-of-range float reaches the int
// conversion; cv::saturate_cast alone would turn +inf, and anything past the
// int range, into 0 where the saturated answer is S. In range the result is
// cvRound's, which is also cv::saturate_cast's.
template <class T>
inline T saturate_round(float scaled) {
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= Channel<T>::maxf) return static_cast<T>(Channel<T>::max);
    return static_cast<T>(cvRound(scaled));
}

// The channel value of a light amount x: (1 - exp(-x))^q times the channel
// maximum, rounded and saturated as saturate_round does; q = 1 / p is formed
// once by the caller, and so is any exposure factor k (x = k * light), in
// the order its effect fixes. The inverse of the exposure table's decoding.
template <class T>
inline T encode_light(float x, float q) {
    return saturate_round<T>(powf(1.0f - expf(-x), q) * Channel<T>::maxf);
}

// Composites src over dst (premultiplied source-over) with src's pixel (0, 0)
// on dst's pixel (floor(x), floor(y)), clipped to both.
void paste_port_image(cv::Mat& dst, const cv::Mat& src, cv::Point2d origin);

// A 64-bit Mersenne Twister seeded with the low 32 bits of (uint64)(p * 2^64),
// p = params[index].
std::mt19937_64 seed_engine(const std::vector<double>& params, int index);

// The 32-bit seed that seed_engine uses for p: the low 32 bits of
// seed_bits(p).
uint32_t engine_seed(double p);

// (uint64)(p * 2^64) as the seeds convert it: truncation toward zero for
// products in [0, 2^64), the two's complement of the truncated value for
// [-2^63, 0), and 2^63 for the rest and NaN.
uint64_t seed_bits(double p);

// An OpenMP loop over [0, count) with a static schedule. body(i) must only
// write what belongs to i. The first exception thrown by any iteration is
// rethrown after the loop; none leaves the parallel region.
template <class Body>
void parallel_for_static(int count, Body&& body) {
    std::exception_ptr first;
#ifdef _OPENMP
#pragma omp parallel for schedule(static)
#endif
    for (int i = 0; i < count; ++i) {
        try {
            body(i);
        } catch (...) {
#ifdef _OPENMP
#pragma omp critical(vrlu_parallel_exception)
#endif
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace vrlu

namespace vrlu {

// The two depths of the paste; called by paste_port_image with a block that
// lies inside both rasters.
void paste_over_8u(int sx, int sy, const cv::Mat& src, int dx, int dy, cv::Mat& dst, int width,
                   int height);
void paste_over_16u(int sx, int sy, const cv::Mat& src, int dx, int dy, cv::Mat& dst, int width,
                    int height);

}  // namespace vrlu
