// The noise generator called directly: the frame step, the seeding of the
// calling thread's generator, the field against a reference drawn from a
// generator of its own, and the packed carrier in both depths.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "Cloudgrain/cloudgrain.h"
#include "frame_step.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"
#include "packed_field.h"
#include "effect_test_support.h"

namespace {

using effect_test::kInf;
using effect_test::kNaN;

// time, time_limit, alpha, gain, bias, amp0..amp4, seed.
vrlu::Params defaults() { return {0, 8, 0.8, 1, 0.5, 1.0, 0.8, 0.6, 0.4, 0.2, 0.5}; }

vrlu::RenderConfig at_frame(int frame) {
    vrlu::RenderConfig config{};
    config.frame = frame;
    return config;
}

// compute into a zero raster of the given size and type.
cv::Mat compute(const vrlu::Params& params, int frame = 0, cv::Size size = {13, 7},
                int type = CV_8UC4) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    cv::Mat out(size, type, cv::Scalar::all(0));
    EXPECT_EQ(fx->compute(at_frame(frame), params, vrlu::InputSet(1), out), 0);
    return out;
}

// The field a reader sees in a carrier of the output's size.
cv::Mat field_of(const cv::Mat& carrier) {
    vrlu::InputSet inputs(1);
    inputs.set_input(0, carrier, {0, 0});
    return packed_field::read_field(inputs, 0, carrier.size()).clone();
}

bool same_bits(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
    }
    return true;
}

// Channels of m that differ from the pixel value p.
int channels_unlike(const cv::Mat& m, const cv::Scalar& p) {
    return cv::countNonZero(cv::Mat(m != cv::Mat(m.size(), m.type(), p)).reshape(1));
}

// ---------------------------------------------------------------------------
// Frame step

TEST(FrameStep, RunsUpToTheLimitAndBack) {
    // "time" t gives a = t - 1; time_limit 8 has period 14.
    const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1, 2};
    for (int t = 1; t <= 16; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(frame_step::frame_step(t, 8, 0, 1000), std::optional<int64_t>(expected[t - 1]));
    }
    for (int t = 1; t <= 6; ++t) {
        EXPECT_EQ(frame_step::frame_step(t, 2, 0, 1000), std::optional<int64_t>(t % 2 ? 1 : 2));
    }
}

TEST(FrameStep, TimeZeroUsesTheHostFrameFromOne) {
    EXPECT_EQ(frame_step::frame_step(0, 8, 0, 1000), std::optional<int64_t>(2));
    EXPECT_EQ(frame_step::frame_step(0, 8, 1, 1000), std::optional<int64_t>(2));
    EXPECT_EQ(frame_step::frame_step(0, 8, -5, 1000), std::optional<int64_t>(2));
    EXPECT_EQ(frame_step::frame_step(0, 8, 2, 1000), std::optional<int64_t>(3));
    EXPECT_EQ(frame_step::frame_step(0, 8, 14, 1000), std::optional<int64_t>(1));
    // "time" rounds half away from zero: 0.4 is 0 (the host frame), 0.5 is 1.
    EXPECT_EQ(frame_step::frame_step(0.4, 8, 6, 1000), std::optional<int64_t>(7));
    EXPECT_EQ(frame_step::frame_step(0.5, 8, 6, 1000), std::optional<int64_t>(1));
    EXPECT_EQ(frame_step::frame_step(8.49, 7.5, 6, 1000), std::optional<int64_t>(8));
}

TEST(FrameStep, NegativeFrameIndexKeepsTheRemaindersSign) {
    // a = -4, period 14: r = -4, n = -3; a = -1: n = 0.
    EXPECT_EQ(frame_step::frame_step(-3, 8, 0, 1000), std::optional<int64_t>(-3));
    EXPECT_EQ(frame_step::frame_step(0 - 0.0, 8, 0, 1000), std::optional<int64_t>(2));
    EXPECT_EQ(frame_step::frame_step(-1e9, 8, 0, 1000),
              std::optional<int64_t>(-1000000001 % 14 + 1));
}

TEST(FrameStep, RefusesWhatHasNoPeriodOrNoFrame) {
    struct Case {
        double time, time_limit;
        const char* warning;
    };
    const Case cases[] = {
        {1, 1, "WARNING MyFx::compute refused: time_limit rounds to 1 or less"},
        {1, 1.49, "WARNING MyFx::compute refused: time_limit rounds to 1 or less"},
        {1, 0, "WARNING MyFx::compute refused: time_limit rounds to 1 or less"},
        {1, -1e300, "WARNING MyFx::compute refused: time_limit rounds to 1 or less"},
        {1, kNaN, "WARNING MyFx::compute refused: time_limit rounds to 1 or less"},
        {kNaN, 8, "WARNING MyFx::compute refused: time is not a frame number"},
        {1e300, 8, "WARNING MyFx::compute refused: time is not a frame number"},
        {-kInf, 8, "WARNING MyFx::compute refused: time is not a frame number"},
        {2147483648.0, 8, "WARNING MyFx::compute refused: time is not a frame number"},
        {1001, 1e300, "WARNING MyFx::compute refused: frame step 1001 above 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << " " << c.time_limit);
        host::LogCapture log;
        EXPECT_EQ(frame_step::frame_step(c.time, c.time_limit, 0, 1000), std::nullopt);
        EXPECT_EQ(log.texts_starting_with("WARNING"), std::vector<std::string>{c.warning});
    }
}

TEST(FrameStep, LimitsBeyondEveryFrameNeverTurn) {
    // No int frame index reaches a turning point of 2^32 or more.
    EXPECT_EQ(frame_step::frame_step(1000, 1e300, 0, 1000), std::optional<int64_t>(1000));
    EXPECT_EQ(frame_step::frame_step(1000, kInf, 0, 1000), std::optional<int64_t>(1000));
    EXPECT_EQ(frame_step::frame_step(2147483647.0, kInf, 0, int64_t{1} << 40),
              std::optional<int64_t>(2147483647));
    EXPECT_EQ(frame_step::frame_step(-2147483648.0, kInf, 0, 1000),
              std::optional<int64_t>(-2147483648LL));
}

// ---------------------------------------------------------------------------
// The field

// The Part's steps with a generator of the test's own, seeded with all 64
// bits of the seed: equal to the effect's field only if the effect seeds
// cv::theRNG() that way and draws in the same order.
cv::Mat reference_noise(cv::RNG& rng, cv::Size size, const float amp[5]) {
    cv::Mat field = cv::Mat::zeros(size, CV_32FC1);
    for (int i = 0; i < 5; ++i) {
        const int s = 2 << i;
        cv::Mat grid = cv::Mat::zeros(s, s, CV_32FC1);
        rng.fill(grid, cv::RNG::UNIFORM, double(-amp[i]), double(amp[i]));
        cv::Mat stretched;
        cv::resize(grid, stretched, size, 0, 0, cv::INTER_CUBIC);
        field = field + stretched;
    }
    return field;
}

cv::Mat reference_field(const vrlu::Params& p, int step, cv::Size size) {
    cv::RNG rng(vrlu::seed_bits(p[10]));
    float amp[5];
    for (int i = 0; i < 5; ++i) amp[i] = float(p[5 + i]);
    const float alpha = float(p[2]);
    cv::Mat field = reference_noise(rng, size, amp);
    for (int i = 0; i <= step; ++i) {
        const cv::Mat fresh = reference_noise(rng, size, amp);
        cv::Mat kept;
        field.convertTo(kept, -1, double(alpha), 0);
        kept += fresh * double(1.0f - alpha);
        field = kept;
    }
    cv::Mat out;
    field.convertTo(out, -1, double(float(p[3]) / 5.0f), 0);
    cv::add(out, cv::Scalar(double(float(p[4]))), out);
    return out;
}

struct FieldCase {
    const char* what;
    double time, time_limit, alpha, seed;
    int step;  // the frame step of time and time_limit
    int type;
    cv::Size size;
};

class CloudgrainField : public testing::TestWithParam<FieldCase> {};

TEST_P(CloudgrainField, EqualsTheReferenceInEitherCarrier) {
    const FieldCase& c = GetParam();
    vrlu::Params p = defaults();
    p[0] = c.time;
    p[1] = c.time_limit;
    p[2] = c.alpha;
    p[10] = c.seed;
    const cv::Mat carrier = compute(p, 0, c.size, c.type);
    EXPECT_TRUE(same_bits(field_of(carrier), reference_field(p, c.step, c.size)));
    if (c.type == CV_16UC4) {
        // The second half of every 16-bit row keeps the zero fill.
        const cv::Mat tail = carrier.colRange((c.size.width + 1) / 2, c.size.width);
        if (c.size.width % 2 == 0) {
            EXPECT_EQ(cv::countNonZero(tail.reshape(1)), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudgrainField,
    testing::Values(FieldCase{"defaults", 0, 8, 0.8, 0.5, 2, CV_8UC4, {13, 7}},
                    FieldCase{"defaults16", 0, 8, 0.8, 0.5, 2, CV_16UC4, {14, 7}},
                    FieldCase{"step8", 8, 8, 0.8, 0.3, 8, CV_8UC4, {40, 3}},
                    FieldCase{"step8_16", 8, 8, 0.8, 0.3, 8, CV_16UC4, {40, 3}},
                    FieldCase{"turned", 12, 8, 0.35, 0.71, 4, CV_8UC4, {5, 30}},
                    FieldCase{"alpha0", 3, 8, 0.0, 0.61, 3, CV_8UC4, {9, 9}},
                    FieldCase{"onepixel", 1, 2, 0.8, 0.9, 1, CV_16UC4, {1, 1}}),
    [](const testing::TestParamInfo<FieldCase>& param_info) {
        return std::string(param_info.param.what);
    });

// The value 0.5 is the bytes 00 00 00 3F: in an 8-bit carrier the pixel
// (0, 0, 0, 63); in a 16-bit one the halves 0x0000 and 0x3F00, two values a
// pixel, the row's second half zero.
TEST(Cloudgrain, SeedZeroGivesTheBiasEverywhere) {
    vrlu::Params p = defaults();
    p[10] = 0.0;
    const cv::Mat out8 = compute(p, 0, {6, 4}, CV_8UC4);
    EXPECT_EQ(channels_unlike(out8, cv::Scalar(0, 0, 0, 63)), 0);
    const cv::Mat out16 = compute(p, 0, {6, 4}, CV_16UC4);
    const cv::Mat values = out16.colRange(0, 3);
    const cv::Mat tail = out16.colRange(3, 6);
    EXPECT_EQ(channels_unlike(values, cv::Scalar(0, 0x3F00, 0, 0x3F00)), 0);
    EXPECT_EQ(cv::countNonZero(tail.reshape(1)), 0);
}

TEST(Cloudgrain, GainZeroGivesTheBiasWhateverTheSeed) {
    for (double seed : {0.5, 0.123, 0.9}) {
        vrlu::Params p = defaults();
        p[3] = 0.0;
        p[4] = 0.3;
        p[10] = seed;
        const cv::Mat field = field_of(compute(p, 5, {8, 5}, CV_16UC4));
        EXPECT_EQ(cv::countNonZero(field != 0.3f), 0) << seed;
    }
}

TEST(Cloudgrain, EveryBitOfTheSeedCounts) {
    // 0.25 and 0.75 agree in their low 32 bits (all zero), as 0.5 and 1.0
    // agree in all 64 (2^63 both).
    vrlu::Params p = defaults();
    p[10] = 0.25;
    const cv::Mat quarter = compute(p);
    p[10] = 0.75;
    EXPECT_FALSE(same_bits(compute(p), quarter));
    p[10] = 0.5;
    const cv::Mat half = compute(p);
    p[10] = 1.0;
    EXPECT_TRUE(same_bits(compute(p), half));
    EXPECT_EQ(vrlu::seed_bits(0.5), uint64_t{1} << 63);
    EXPECT_EQ(vrlu::seed_bits(0.25), uint64_t{1} << 62);
}

TEST(Cloudgrain, SameFieldOnAnotherThreadAndAfterUnrelatedDraws) {
    const vrlu::Params p = defaults();
    const cv::Mat first = compute(p, 3);
    cv::theRNG().next();
    cv::Mat noise(5, 5, CV_32F);
    cv::randu(noise, 0, 1);
    EXPECT_TRUE(same_bits(compute(p, 3), first));
    cv::Mat other;
    std::thread([&] {
        cv::theRNG().state = 12345;
        other = compute(p, 3);
    }).join();
    EXPECT_TRUE(same_bits(other, first));
}

TEST(Cloudgrain, SameDrawsWhateverTheTileSize) {
    // The grids do not depend on the size: every tile gets the same pattern
    // stretched to itself, and leaves the generator in the same state.
    const vrlu::Params p = defaults();
    compute(p, 4, {13, 7});
    const uint64_t after_small = cv::theRNG().state;
    compute(p, 4, {300, 2});
    EXPECT_EQ(cv::theRNG().state, after_small);
    EXPECT_NE(after_small, vrlu::seed_bits(p[10]));
}

TEST(Cloudgrain, SameFieldForAnyOpenCVThreadCount) {
    // The effect itself runs on the calling thread; OpenCV may spread its
    // resizes over its own threads.
    const int previous = cv::getNumThreads();
    cv::setNumThreads(1);
    const cv::Mat one = compute(defaults(), 9, {300, 200});
    for (int threads : {2, 5}) {
        cv::setNumThreads(threads);
        EXPECT_TRUE(same_bits(compute(defaults(), 9, {300, 200}), one)) << threads;
    }
    cv::setNumThreads(previous);
}

TEST(Cloudgrain, FrameDependence) {
    vrlu::Params p = defaults();
    // Host frames 0 and 1 both give frame index 1; frame f the same as time f + 1.
    EXPECT_TRUE(same_bits(compute(p, 0), compute(p, 1)));
    const cv::Mat frame6 = compute(p, 6);
    EXPECT_FALSE(same_bits(frame6, compute(p, 5)));
    p[0] = 7;
    EXPECT_TRUE(same_bits(compute(p, 99), frame6));
    // Steps 2 and 14 of time_limit 8 are the same step.
    p[0] = 2;
    const cv::Mat step2 = compute(p);
    p[0] = 14;
    EXPECT_TRUE(same_bits(compute(p), step2));
    // alpha 1 keeps the first field at every step.
    p[2] = 1.0;
    p[0] = 1;
    const cv::Mat kept = compute(p);
    p[0] = 8;
    EXPECT_TRUE(same_bits(compute(p), kept));
}

TEST(Cloudgrain, InputMakesNoDifference) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    const vrlu::Params p = defaults();
    vrlu::InputSet inputs(1);
    inputs.set_input(0, cv::Mat(7, 13, CV_8UC4, cv::Scalar(1, 2, 3, 4)), {2, 3});
    cv::Mat out(7, 13, CV_8UC4, cv::Scalar::all(0));
    fx->compute(at_frame(4), p, inputs, out);
    EXPECT_TRUE(same_bits(out, compute(p, 4)));
}

TEST(Cloudgrain, RefusedParametersLeaveTheOutputZero) {
    for (double limit : {1.0, 0.0, kNaN}) {
        vrlu::Params p = defaults();
        p[1] = limit;
        host::LogCapture log;
        const cv::Mat out = compute(p, 3, {4, 3}, CV_16UC4);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
    }
}

}  // namespace
