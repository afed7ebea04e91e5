// Repeater called directly: the phases and column maps worked out by hand in
// both modes, whole-pixel copies in both depths, the switch's threshold, the
// truncated offsets and refusals.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Repeater/repeater.h"
#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using namespace stylise_test;
using effect_test::pixel;
using repeater::repeat_phase;
using repeater::source_index;

// Offsets -23 and -13 on a period of 10: r = -3, phase 3 for both; +23 gives
// r = 3 and phase 7; 0 and -10 give 0.
TEST(RepeaterPhase, NonNegativeRemainderOfMinusTheOffset) {
    EXPECT_EQ(repeat_phase(-23, 10), 3);
    EXPECT_EQ(repeat_phase(-13, 10), 3);
    EXPECT_EQ(repeat_phase(23, 10), 7);
    EXPECT_EQ(repeat_phase(0, 10), 0);
    EXPECT_EQ(repeat_phase(-10, 10), 0);
    EXPECT_EQ(repeat_phase(-2147483647 - 1, 20), 8);
}

// a = 10 with the Input at offset 0: output column j is Input-relative
// position j. Mirrored (period 20): positions 10..19 show 9..0, and positions
// -1..-10 (output columns 19..10 of the period before, phase 0) show 0..9.
TEST(RepeaterColumns, PlainAndMirroredMapsWorkedByHand) {
    const std::vector<int64_t> plain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
    for (int j = 0; j < 13; ++j) EXPECT_EQ(source_index(0, j, 10, false), plain[j]) << j;
    for (int j = 0; j < 10; ++j) EXPECT_EQ(source_index(0, j, 10, true), j) << j;
    for (int j = 10; j < 20; ++j) EXPECT_EQ(source_index(0, j, 10, true), 19 - j) << j;
    EXPECT_EQ(source_index(0, 20, 10, true), 0);
    // The Input at offset 10 (phase 20 - 10 = 10 in mirrored mode): output
    // columns 0..9 are positions -10..-1 and show 9 down to 0.
    const int64_t phase = repeat_phase(10, 20);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(source_index(phase, j, 10, true), 9 - j) << j;
    // Plain at offset -23: phase 3, so column 0 shows Input column 3.
    EXPECT_EQ(source_index(repeat_phase(-23, 10), 0, 10, false), 3);
}

template <class T>
class Repeater : public testing::Test {};
TYPED_TEST_SUITE(Repeater, Depths, DepthNames);

// A 3 x 2 Input whose pixels all differ, every channel alpha included.
template <class T>
cv::Mat numbered_input() {
    cv::Mat input(2, 3, Depth<T>::type);
    const int step = sizeof(T) == 1 ? 1 : 4099;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                input.ptr<T>(y)[4 * x + c] = T((1 + 3 * y + x) * step + 40 * c);
    return input;
}

struct ModeCase {
    double mirroring;
    bool mirrored;
};

TYPED_TEST(Repeater, EveryOutputPixelIsTheMappedInputPixel) {
    using T = TypeParam;
    const cv::Mat input = numbered_input<T>();
    for (ModeCase mode : {ModeCase{0.0, false}, ModeCase{0.49, false}, ModeCase{0.5, true},
                          ModeCase{1.0, true}}) {
        SCOPED_TRACE(mode.mirroring);
        // Offset (4, -4): phases from ox = 4, oy = -4.
        const cv::Mat out = compute_new({mode.mirroring}, input, {4, -4}, {11, 9}, Depth<T>::type);
        const int64_t px = repeat_phase(4, mode.mirrored ? 6 : 3);
        const int64_t py = repeat_phase(-4, mode.mirrored ? 4 : 2);
        for (int i = 0; i < 9; ++i) {
            for (int j = 0; j < 11; ++j) {
                const int sx = int(source_index(px, j, 3, mode.mirrored));
                const int sy = int(source_index(py, i, 2, mode.mirrored));
                ASSERT_EQ(pixel(out, j, i), pixel(input, sx, sy)) << j << ", " << i;
            }
        }
        // Rows 0 and 1 lie one whole period (4 rows mirrored, 2 plain) below
        // the Input's own place: the Input itself, unmirrored, in both modes.
        EXPECT_EQ(host::mat_difference(out(cv::Rect(4, 0, 3, 2)), input), "");
    }
}

// Mirrored: the right neighbour reverses the column order, the lower one the
// row order, the diagonal one both.
TYPED_TEST(Repeater, MirroredNeighboursAreMirrorImages) {
    using T = TypeParam;
    const cv::Mat input = numbered_input<T>();
    const cv::Mat out = compute_new({1.0}, input, {0, 0}, {6, 4}, Depth<T>::type);
    cv::Mat flipped;
    cv::flip(input, flipped, 1);
    EXPECT_EQ(host::mat_difference(out(cv::Rect(3, 0, 3, 2)), flipped), "");
    cv::flip(input, flipped, 0);
    EXPECT_EQ(host::mat_difference(out(cv::Rect(0, 2, 3, 2)), flipped), "");
    cv::flip(input, flipped, -1);
    EXPECT_EQ(host::mat_difference(out(cv::Rect(3, 2, 3, 2)), flipped), "");
}

TYPED_TEST(Repeater, OnePixelInputFillsTheOutput) {
    using T = TypeParam;
    const cv::Mat input(1, 1, Depth<T>::type, cv::Scalar(1, 2, 3, 4));
    for (double mirroring : {0.0, 1.0}) {
        const cv::Mat out = compute_new({mirroring}, input, {-7.5, 3}, {5, 4}, Depth<T>::type);
        EXPECT_EQ(host::mat_difference(out, cv::Mat(4, 5, Depth<T>::type, cv::Scalar(1, 2, 3, 4))),
                  "");
    }
}

// -2.7 truncates to -2 (not the floor -3): output column 0 shows Input
// column 2.
TYPED_TEST(Repeater, FractionalOffsetsTruncateTowardZero) {
    using T = TypeParam;
    const cv::Mat input = numbered_input<T>();
    const cv::Mat out = compute_new({0.0}, input, {-2.7, 0.9}, {3, 2}, Depth<T>::type);
    EXPECT_EQ(pixel(out, 0, 0), pixel(input, 2, 0));
    EXPECT_EQ(pixel(out, 1, 1), pixel(input, 0, 1));
}

TYPED_TEST(Repeater, OtherDepthInputIsBroughtToTheOutputDepth) {
    using T = TypeParam;
    cv::RNG rng(41);
    const cv::Mat input = effect_test::random_image(rng, 3, 5, Depth<T>::other_type);
    cv::Mat converted;
    input.convertTo(converted, Depth<T>::type, sizeof(T) == 1 ? 1.0 / 257.0 : 257.0);
    EXPECT_EQ(host::mat_difference(compute_new({1.0}, input, {1, 2}, {9, 8}, Depth<T>::type),
                                   compute_new({1.0}, converted, {1, 2}, {9, 8}, Depth<T>::type)),
              "");
}

TYPED_TEST(Repeater, NoInputOrAnEmptyOneLeavesTheOutputZero) {
    using T = TypeParam;
    EXPECT_EQ(cv::countNonZero(
                  compute_new({0.0}, {}, {0, 0}, {3, 3}, Depth<T>::type, false).reshape(1)),
              0);
    EXPECT_EQ(cv::countNonZero(
                  compute_new({0.0}, cv::Mat(0, 4, Depth<T>::type), {0, 0}, {3, 3}, Depth<T>::type)
                      .reshape(1)),
              0);
}

TEST(RepeaterRefusal, OffsetsBeyondTheIntRangeLeaveTheOutputZero) {
    const cv::Mat input(2, 2, CV_8UC4, cv::Scalar::all(200));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (cv::Point2d offset : {cv::Point2d(3e9, 0), cv::Point2d(0, -3e9), cv::Point2d(nan, 0)}) {
        host::LogCapture log;
        const cv::Mat out = compute_new({0.0}, input, offset, {3, 3}, CV_8UC4);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
    }
}

}  // namespace
