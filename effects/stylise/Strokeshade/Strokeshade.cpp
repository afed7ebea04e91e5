// Strokeshade: a grey pencil drawing of the Input. White dots are scattered
// with a probability equal to each pixel's grey value (a random stipple from
// a seeded engine), then smeared along one direction with weights that fall
// off geometrically: bright areas become dense parallel strokes.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <opencv2/imgproc.hpp>

#include "framework/fx.h"
#include "framework/pixel.h"

namespace strokeshade {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Default", "System"};
const vrlu::ParamDesc kParams[] = {
    {"angle", 0, 0.0, 0.0, 360.0},
    {"length", 0, 0.01, 0.0, 1.0},
    {"attenuation", 0, 0.9, 0.0, 1.0},
    {"seed", 1, 0.25, 0.0, 1.0},
};

enum Param { kAngle = 0, kLength, kAttenuation, kSeed };

// Stroke half-lengths (pixels) beyond which a segment's end no longer has an
// int position. Segments are clipped to the raster, so any length below this
// walks at most the raster's extent.
constexpr float kMaxLength = 1073741824.0f;

// ---------------------------------------------------------------------------
// Stipple

// One 64-bit draw per pixel in raster order, on the calling thread, so the
// stipple does not depend on the number of threads.
template <class T>
void draw_stipple(const cv::Mat& grey, std::mt19937_64& engine, cv::Mat& stipple) {
    constexpr float inv = vrlu::Channel<T>::inv_max;
    constexpr T S = static_cast<T>(vrlu::Channel<T>::max);
    for (int r = 0; r < grey.rows; ++r) {
        const T* g = grey.ptr<T>(r);
        T* dot = stipple.ptr<T>(r);
        for (int c = 0; c < grey.cols; ++c) {
            const double level = static_cast<double>(static_cast<float>(g[c]) * inv);
            // u can reach 1.0: the conversion of draws near 2^64 rounds up.
            const double u = static_cast<double>(engine()) / 18446744073709551616.0;
            dot[c] = level > u ? S : T(0);
        }
    }
}

// ---------------------------------------------------------------------------
// Streaks

// Adds the walk from start to end (both included, clipped to the stipple)
// with weights 1, att, att^2, ...
template <class T>
void walk_segment(const cv::Mat& stipple, cv::Point start, cv::Point end, float att, float& total,
                  float& sum) {
    cv::LineIterator it(stipple, start, end, 4, false);
    float w = 1.0f;
    for (int i = 0; i < it.count; ++i, ++it) {
        // Once the weight has underflowed to zero, the remaining pixels add
        // exactly zero to both sums.
        if (w == 0.0f) break;
        total += static_cast<float>(*reinterpret_cast<const T*>(*it)) * w;
        sum += w;
        w *= att;
    }
}

template <class T>
void stipple_streak_rows(float c, float s, const cv::Mat& canvas, const cv::Mat& stipple,
                         float att, float L, cv::Mat& out) {
    vrlu::parallel_for_static(out.rows, [&](int y) {
        const T* alpha = canvas.ptr<T>(y) + 3;
        T* px = out.ptr<T>(y);
        const float fy = static_cast<float>(y);
        for (int x = 0; x < out.cols; ++x, px += 4, alpha += 4) {
            const float fx = static_cast<float>(x);
            const cv::Point here(x, y);
            // |L| <= kMaxLength and a finite direction keep every end inside
            // the int range.
            const cv::Point end_a(static_cast<int>(fx - L * c), static_cast<int>(fy - L * s));
            const cv::Point end_b(static_cast<int>(fx + L * c), static_cast<int>(fy + L * s));
            float total = 0.0f;
            float sum = 0.0f;
            walk_segment<T>(stipple, here, end_a, att, total, sum);
            walk_segment<T>(stipple, here, end_b, att, total, sum);
            const T v = vrlu::saturate_round<T>(sum > 0 ? total / sum : total);
            px[0] = v;
            px[1] = v;
            px[2] = v;
            px[3] = *alpha;
        }
    });
}

template <class T>
void stipple_streak(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    const int rows = out.rows;
    const int cols = out.cols;
    const float th = static_cast<float>(p[kAngle] * 0.017453292519943295);
    const float L = static_cast<float>(rows * p[kLength]);
    const float att = static_cast<float>(p[kAttenuation]);
    if (!(std::fabs(L) <= kMaxLength)) {
        vrlu::debug_log("WARNING length " + std::to_string(p[kLength]) +
                        " gives strokes beyond any picture; refused");
        return;
    }
    const float c = cosf(th);
    const float s = sinf(th);
    // A finite direction has |c|, |s| <= 1, so the ends stay within L.
    if (!(std::isfinite(c) && std::isfinite(s))) {
        vrlu::debug_log("WARNING angle " + std::to_string(p[kAngle]) + " has no direction; refused");
        return;
    }

    cv::Mat stipple;
    stipple.create(rows, cols, CV_MAKETYPE(cv::DataDepth<T>::value, 1));
    cv::Mat canvas = cv::Mat::zeros(rows, cols, out.type());
    vrlu::paste_port(canvas, inputs, 0);
    cv::Mat grey;
    cv::cvtColor(canvas, grey, cv::COLOR_BGRA2GRAY);
    std::mt19937_64 engine = vrlu::seed_engine(p, kSeed);
    draw_stipple<T>(grey, engine, stipple);

    stipple_streak_rows<T>(c, s, canvas, stipple, att, L, out);
}

void stipple_streak_8u(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    stipple_streak<uint8_t>(p, inputs, out);
}
void stipple_streak_16u(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    stipple_streak<uint16_t>(p, inputs, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}
    int enlarge(const vrlu::RenderConfig&, const vrlu::Params&, vrlu::FxRect& rect) const override {
        return vrlu::enlarge_unbounded(rect);
    }
    int compute(const vrlu::RenderConfig&, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {0}, out, [&] { stipple_streak_8u(params, inputs, out); },
            [&] { stipple_streak_16u(params, inputs, out); });
    }
};

}  // namespace strokeshade

VRLU_PLUGIN("Strokeshade", strokeshade::MyFx)
