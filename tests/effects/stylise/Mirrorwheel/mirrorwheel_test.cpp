// Mirrorwheel's compute called directly: single and double reflections in a
// square chamber worked out by hand, the trace limit, the mirror count and
// angle, the radius-0 chamber, the refusals of counts and limits far outside
// their ranges, the log lines, and a plain scalar reference of the trace
// with one thread and several.

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "bilinear.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"
#include "effect_test_support.h"

namespace {

using effect_test::kInf;
using effect_test::kNaN;

enum Param { kNumber = 0, kAngle, kX, kY, kRadius, kAlbedo, kDepth };

vrlu::Params defaults() { return {3, 0, 0.5, 0.5, 0.5, 0.7, 10}; }

vrlu::Params with(vrlu::Params p, std::initializer_list<std::pair<Param, double>> changes) {
    for (const auto& [index, value] : changes) p[index] = value;
    return p;
}

cv::Mat run(const vrlu::Params& params, const cv::Mat& input, cv::Point2d origin, cv::Size size,
            int type) {
    vrlu::InputSet inputs(1);
    inputs.set_input(0, input, origin);
    cv::Mat out(size, type, cv::Scalar::all(0));
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    EXPECT_EQ(fx->compute(vrlu::RenderConfig{}, params, inputs, out), 0);
    return out;
}

using effect_test::first_difference;

bool all_zero(const cv::Mat& m) { return cv::countNonZero(m.reshape(1)) == 0; }

// Channels rising along both axes, so a landing a few units in the last
// place off a pixel still samples that pixel exactly (a step up truncates
// back down; a fraction of 1 - epsilon rounds to 1).
cv::Mat rising_canvas(cv::Size size) {
    cv::Mat m(size, CV_8UC4);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            m.at<cv::Vec4b>(y, x) = cv::Vec4b(6 + 16 * x, 10 + 12 * y, 5 + 6 * (x + y), 100 + 10 * x);
    return m;
}

// ---------------------------------------------------------------------------
// A plain scalar reference of the trace.

template <class T>
cv::Mat reference(const vrlu::Params& prm, const cv::Mat& canvas) {
    const int rows = canvas.rows, cols = canvas.cols;
    const int n = int(std::round(prm[kNumber]));
    const int depth = int(std::round(prm[kDepth]));
    const double ang = double(float(prm[kAngle] * 0.017453292519943295));
    const double cx = cols * prm[kX], cy = rows * prm[kY], R = rows * prm[kRadius];
    std::vector<std::vector<double>> planes = {{0, 0, 1, 0}};
    for (int i = 1; i <= n; ++i) {
        const double phi = (double(i - 1) * 6.283185307179586) / n + ang;
        const double ca = std::cos(phi), sa = std::sin(phi);
        planes.push_back({ca, sa, 0, -((cy - R * sa) * sa + (cx - R * ca) * ca)});
    }
    cv::Mat out(canvas.size(), canvas.type(), cv::Scalar::all(0));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            double g = std::sqrt((y - cy) * (y - cy) + (x - cx) * (x - cx) + 1);
            double ox = cx, oy = cy, oz = 1;
            double vx = (x - cx) / g, vy = (y - cy) / g, vz = -1 / g;
            double f = 1;
            int r = 0;
            bool landed = false;
            while (depth > 0) {
                int best = 0;
                double t = 0;
                for (int k = 0; k <= n; ++k) {
                    const std::vector<double>& q = planes[k];
                    const double den = -((q[1] * vy + q[0] * vx) + q[2] * vz);
                    const double tk = den < DBL_EPSILON
                                          ? kInf
                                          : ((q[0] * ox + q[1] * oy) + q[2] * oz + q[3]) / den;
                    if (k == 0) t = tk;
                    else if (tk > 1e-8 && tk < t) best = k, t = tk;
                }
                ox += t * vx, oy += t * vy, oz += t * vz;
                if (best == 0) {
                    landed = true;
                    break;
                }
                const std::vector<double>& m = planes[best];
                const double s = ((m[1] * vy + m[0] * vx) + m[2] * vz) * -2.0;
                vx += m[0] * s, vy += m[1] * s, vz += m[2] * s;
                f *= prm[kAlbedo];
                if (++r >= depth) break;
            }
            if (!landed || !(ox >= 0 && ox < cols && oy >= 0 && oy < rows)) continue;
            const cv::Vec<T, 4> p = stylise::sample_bilinear<T>(canvas, ox, oy);
            cv::Vec<T, 4>& o = out.at<cv::Vec<T, 4>>(y, x);
            for (int i = 0; i < 3; ++i) o[i] = cv::saturate_cast<T>(p[i] * f);
            o[3] = p[3];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The square chamber: four mirrors (angle 0) at x = 6, y = 6, x = 10 and
// y = 10 around the centre (8, 8) of a 16 x 16 output (radius 2 / 16).
// A mirror at x = 6 shows the pixel x as the canvas at 12 - x, one at x = 10
// as 20 - x; colours scale by 0.7 per reflection, alpha does not. Two
// reflections scale by 0.7 * 0.7 = 0.48999999999999994 in double, so 150
// gives 73 (73.49999...), not 74. Pixels on the diagonals, whose rays meet a
// corner of two mirrors, are left out.

struct ChamberCase {
    int x, y;
    cv::Vec4i expected;
    int reflections;
};

const ChamberCase kChamber[] = {
    {8, 8, {134, 106, 101, 180}, 0},   // the centre lands on itself
    {7, 9, {118, 118, 101, 170}, 0},
    {5, 8, {83, 74, 66, 170}, 1},      // canvas (7, 8) = (118, 106, 95): 95 * 0.7 = 66.5 -> 66
    {3, 8, {105, 74, 75, 190}, 1},     // canvas (9, 8)
    {11, 8, {105, 74, 75, 190}, 1},    // canvas (9, 8) from the mirror at x = 10
    {8, 5, {94, 66, 66, 180}, 1},      // canvas (8, 7)
    {8, 12, {94, 74, 71, 180}, 1},     // canvas (8, 8) from the mirror at y = 10
    {1, 8, {73, 52, 52, 190}, 2},      // 11, then 9 off the far mirror: canvas (9, 8)
    {0, 8, {66, 52, 49, 180}, 2},      // canvas (8, 8)
    {15, 8, {58, 52, 47, 170}, 2},     // 5, then 7: canvas (7, 8)
    {4, 5, {66, 46, 47, 180}, 2},      // off x = 6, then y = 6: canvas (8, 7)
    {12, 13, {66, 46, 47, 180}, 2},    // off y = 10, then x = 10: canvas (8, 7)
};

const vrlu::Params kSquare = with(defaults(), {{kNumber, 4}, {kRadius, 0.125}});

TEST(Mirrorwheel, SquareChamberReflectsOnceAndTwice) {
    const cv::Mat canvas = rising_canvas({16, 16});
    const cv::Mat out = run(kSquare, canvas, {0, 0}, {16, 16}, CV_8UC4);
    for (const ChamberCase& k : kChamber) {
        EXPECT_EQ(effect_test::pixel(out, k.x, k.y), k.expected) << "pixel (" << k.x << ", " << k.y << ")";
    }
    EXPECT_EQ(first_difference(out, reference<uint8_t>(kSquare, canvas)), "");
}

// A pixel is drawn only when its ray lands after at most depth - 1
// reflections; depth 0 and below draw nothing.
TEST(Mirrorwheel, TraceLimitDrawsOnlyRaysThatLandInTime) {
    const cv::Mat canvas = rising_canvas({16, 16});
    for (const double depth : {1.0, 2.4, 2.5}) {  // 1, 2 and 3 after rounding
        SCOPED_TRACE(depth);
        const int limit = int(std::round(depth));
        const cv::Mat out = run(with(kSquare, {{kDepth, depth}}), canvas, {0, 0}, {16, 16}, CV_8UC4);
        for (const ChamberCase& k : kChamber) {
            const cv::Vec4i expected = k.reflections < limit ? k.expected : cv::Vec4i(0, 0, 0, 0);
            EXPECT_EQ(effect_test::pixel(out, k.x, k.y), expected) << "pixel (" << k.x << ", " << k.y << ")";
        }
    }
    for (const double depth : {0.0, 0.49, -3.0, -1e300, -kInf}) {
        SCOPED_TRACE(depth);
        host::LogCapture log;
        EXPECT_TRUE(all_zero(run(with(kSquare, {{kDepth, depth}}), canvas, {0, 0}, {16, 16}, CV_8UC4)));
        EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
        EXPECT_TRUE(log.contains("generate mirrorwheel view"));
    }
}

TEST(Mirrorwheel, CountRoundsAndAngleTurnsTheRing) {
    const cv::Mat canvas = rising_canvas({16, 16});
    EXPECT_EQ(first_difference(run(with(kSquare, {{kNumber, 3.5}}), canvas, {0, 0}, {16, 16}, CV_8UC4),
                               run(kSquare, canvas, {0, 0}, {16, 16}, CV_8UC4)),
              "");
    // Three mirrors: the first, at angle 0, stands at x = 6 facing +x; the
    // others meet at x = 12. Turned by 180 degrees, the first stands at
    // x = 10 facing -x and the others meet at x = 4.
    const vrlu::Params triangle = with(kSquare, {{kNumber, 3}});
    const cv::Mat at0 = run(triangle, canvas, {0, 0}, {16, 16}, CV_8UC4);
    EXPECT_EQ(effect_test::pixel(at0, 5, 8), cv::Vec4i(83, 74, 66, 170));   // canvas (7, 8) once
    EXPECT_EQ(effect_test::pixel(at0, 11, 8), cv::Vec4i(182, 106, 119, 210));  // inside: itself
    const cv::Mat at180 = run(with(triangle, {{kAngle, 180}}), canvas, {0, 0}, {16, 16}, CV_8UC4);
    // 180 degrees pass through single precision (3.14159274), so the ring
    // turns a little past the half turn and the landings move by about 1e-7:
    // the reflected pixel is canvas (9, 8) once, but its landing falls about
    // 1e-7 short of row 8, so the truncated step up from row 7 stays one
    // unit below row 8's red (106 * 0.7 = 74.2 -> 74 instead of 75).
    EXPECT_EQ(effect_test::pixel(at180, 5, 8), cv::Vec4i(86, 106, 83, 150));  // inside: itself
    EXPECT_EQ(effect_test::pixel(at180, 11, 8), cv::Vec4i(105, 74, 74, 190));
    EXPECT_EQ(first_difference(at180, reference<uint8_t>(with(triangle, {{kAngle, 180}}), canvas)), "");
}

// With radius 0 every mirror passes through the centre, on the eye's own
// vertical: no ray meets one ahead of it (t stays within rounding of 0), so
// every pixel's ray lands within a few units in the last place of the pixel
// itself. The truncating sampler then gives the pixel, or 1 or 2 below it
// where a landing lies just past it towards a darker neighbour; a landing
// just left of column 0 or above row 0 leaves its pixel transparent.
TEST(Mirrorwheel, RadiusZeroSamplesEachRaysLandingPoint) {
    cv::RNG rng(31);
    cv::Mat canvas(24, 32, CV_8UC4);
    rng.fill(canvas, cv::RNG::UNIFORM, 0, 256);
    const vrlu::Params p = with(defaults(), {{kNumber, 5}, {kRadius, 0}, {kX, 0.43}, {kY, 0.61}});
    const cv::Mat out = run(p, canvas, {0, 0}, canvas.size(), CV_8UC4);
    EXPECT_EQ(first_difference(out, reference<uint8_t>(p, canvas)), "");
    int exact = 0, below = 0, transparent = 0;
    for (int y = 0; y < canvas.rows; ++y) {
        for (int x = 0; x < canvas.cols; ++x) {
            const cv::Vec4i got = effect_test::pixel(out, x, y), want = effect_test::pixel(canvas, x, y);
            if (got == want) {
                ++exact;
            } else if (got == cv::Vec4i(0, 0, 0, 0) && (x == 0 || y == 0)) {
                ++transparent;
            } else {
                ++below;
                for (int c = 0; c < 4; ++c) {
                    EXPECT_GE(got[c], want[c] - 2) << x << ", " << y;
                    EXPECT_LE(got[c], want[c]) << x << ", " << y;
                }
            }
        }
    }
    EXPECT_GT(exact, canvas.rows * canvas.cols / 2);
    RecordProperty("below", below);
    RecordProperty("transparent", transparent);
}

TEST(Mirrorwheel, NoMirrorsShowTheCanvas) {
    // -0.4 rounds to 0 mirrors: only the picture plane; every ray lands.
    const cv::Mat canvas = rising_canvas({16, 16});
    const cv::Mat out = run(with(defaults(), {{kNumber, -0.4}}), canvas, {0, 0}, {16, 16}, CV_8UC4);
    EXPECT_EQ(first_difference(out, reference<uint8_t>(with(defaults(), {{kNumber, 0}}), canvas)), "");
    EXPECT_EQ(effect_test::pixel(out, 8, 8), effect_test::pixel(canvas, 8, 8));
}

TEST(Mirrorwheel, CountsAndLimitsFarOutsideTheRangesAreRefused) {
    const cv::Mat canvas = rising_canvas({8, 8});
    const std::pair<Param, double> refused[] = {
        {kNumber, kNaN},  {kNumber, -0.6},  {kNumber, -1e300}, {kNumber, 100.5},
        {kNumber, 1e300}, {kNumber, kInf},  {kNumber, -kInf},  {kDepth, kNaN},
        {kDepth, 1000.5}, {kDepth, 1e300},  {kDepth, kInf},
    };
    for (const auto& change : refused) {
        SCOPED_TRACE(testing::Message() << change.first << " = " << change.second);
        host::LogCapture log;
        EXPECT_TRUE(all_zero(run(with(defaults(), {change}), canvas, {0, 0}, {8, 8}, CV_8UC4)));
        ASSERT_EQ(log.texts_starting_with("WARNING").size(), 1u);
        EXPECT_TRUE(log.contains("init parameters"));
        EXPECT_FALSE(log.contains("build mirrorwheel mirrors"));
    }
    // The edges of what is made: 100 mirrors, a limit of 1000.
    for (const auto& change : {std::pair<Param, double>{kNumber, 100}, {kDepth, 1000}}) {
        host::LogCapture log;
        const vrlu::Params p = with(defaults(), {change});
        EXPECT_EQ(first_difference(run(p, canvas, {0, 0}, {8, 8}, CV_8UC4), reference<uint8_t>(p, canvas)),
                  "");
        EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
    }
}

TEST(Mirrorwheel, LogsItsThreeSteps) {
    host::LogCapture log;
    run(defaults(), rising_canvas({8, 8}), {0, 0}, {8, 8}, CV_8UC4);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"MyFx::compute", "init parameters",
                                                     "build mirrorwheel mirrors",
                                                     "generate mirrorwheel view"}));
}

TEST(Mirrorwheel, NeedsAnInput) {
    cv::Mat out(4, 4, CV_16UC4, cv::Scalar::all(3));
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    EXPECT_EQ(fx->compute(vrlu::RenderConfig{}, defaults(), vrlu::InputSet(1), out), 0);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 3), 0);
}

// The Input is pasted at the floor of its offset, converted to the output's
// depth; the canvas it does not cover is transparent.
TEST(Mirrorwheel, InputIsPlacedOnTheCanvasAtTheOutputDepth) {
    cv::RNG rng(17);
    cv::Mat input(10, 12, CV_8UC4);
    rng.fill(input, cv::RNG::UNIFORM, 0, 256);
    const vrlu::Params p = with(defaults(), {{kRadius, 0.3}, {kNumber, 6}});
    cv::Mat canvas(16, 20, CV_16UC4, cv::Scalar::all(0));
    vrlu::paste_port_image(canvas, vrlu::to_output_depth(input, CV_16UC4), {3.7, -1.2});
    const cv::Mat out = run(p, input, {3.7, -1.2}, {20, 16}, CV_16UC4);
    EXPECT_EQ(first_difference(out, reference<uint16_t>(p, canvas)), "");
    EXPECT_EQ(effect_test::pixel(out, 10, 8), effect_test::pixel(canvas, 10, 8));  // the centre lands on itself
}

template <class T>
class MirrorDepth : public testing::Test {};
using effect_test::Depths;
using effect_test::DepthNames;
TYPED_TEST_SUITE(MirrorDepth, Depths, DepthNames);

TYPED_TEST(MirrorDepth, MatchesTheReferenceForAnyThreadCount) {
    using T = TypeParam;
    const int type = vrlu::Channel<T>::mat_type;
    cv::RNG rng(41);
    cv::Mat canvas(45, 64, type);
    rng.fill(canvas, cv::RNG::UNIFORM, 0, vrlu::Channel<T>::max + 1);
    const vrlu::Params p = {7, 33, 0.45, 0.55, 0.2, 0.8, 12};
    const cv::Mat expected = reference<T>(p, canvas);
    for (const int threads : {1, 4, 8}) {
        SCOPED_TRACE(threads);
        const cv::Mat out =
            effect_test::with_threads(threads, [&] { return run(p, canvas, {0, 0}, canvas.size(), type); });
        EXPECT_EQ(first_difference(out, expected), "");
    }
}

}  // namespace
