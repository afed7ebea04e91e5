// Lumagate called directly: the thresholds on pixels whose weighted sums were
// worked out by hand, the plain copy into the region, refusals and the
// thread count of OpenCV's loop.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using namespace stylise_test;
using effect_test::pixel;

// Pixels whose 114 B + 587 G + 299 R equals the threshold value exactly:
// 0.9 gives 229500 (8-bit) and 58981500 (16-bit), 0.8 gives 204000 and
// 52428000.
struct KeyCase {
    const char* what;
    double threshold;
    int type;
    // Blue, green, red, alpha, held as ints so that a channel can be stepped by one before
    // narrowing. Blue and red must be at least 1 and green below the depth's maximum, or a stepped
    // value leaves the channel's range.
    cv::Vec4i at_threshold;
};

// 114 * 253 + 587 * 242 + 299 * 196 = 229500, and so on.
const KeyCase kKeys[] = {
    {"0.9 8-bit", 0.9, CV_8UC4, {253, 242, 196, 200}},
    {"0.9 16-bit", 0.9, CV_16UC4, {65535, 65292, 44094, 1000}},
    {"0.8 8-bit", 0.8, CV_8UC4, {252, 185, 223, 255}},
    {"0.8 16-bit", 0.8, CV_16UC4, {65535, 65348, 22066, 65535}},
};

class LumagateKey : public testing::TestWithParam<KeyCase> {};

// One row: the pixel at the threshold, then 114 below it (blue - 1), 299
// below (red - 1) and 587 above (green + 1). Alpha takes no part.
TEST_P(LumagateKey, SumAtTheThresholdStaysAndBelowIsKeyed) {
    const KeyCase& k = GetParam();
    const cv::Vec4i p = k.at_threshold;
    // In the first case the sums are 229500, 229386, 229201 and 230087, so one unit in one channel
    // decides each result.
    const std::vector<cv::Vec4i> row = {p, p - cv::Vec4i(1, 0, 0, 0), p - cv::Vec4i(0, 0, 1, 0),
                                        p + cv::Vec4i(0, 1, 0, 0)};
    cv::Mat input(1, 4, k.type);
    for (int x = 0; x < 4; ++x) {
        if (k.type == CV_8UC4) input.at<cv::Vec4b>(0, x) = cv::Vec4b(row[x]);
        else input.at<cv::Vec4w>(0, x) = cv::Vec4w(row[x]);
    }
    const cv::Mat out = compute_new({k.threshold}, input, {0, 0}, {4, 1}, k.type);
    // Equality counts as reaching the threshold. A kept pixel comes back unchanged with its alpha,
    // and a keyed one loses all four channels, alpha included.
    EXPECT_EQ(pixel(out, 0, 0), row[0]);
    EXPECT_EQ(pixel(out, 1, 0), cv::Vec4i(0, 0, 0, 0));
    EXPECT_EQ(pixel(out, 2, 0), cv::Vec4i(0, 0, 0, 0));
    EXPECT_EQ(pixel(out, 3, 0), row[3]);
}

// Both thresholds run in both depths because the compared value grows with the channel maximum:
// 0.9 * 255 * 1000 = 229500, but 0.9 * 65535 * 1000 = 58981500.
INSTANTIATE_TEST_SUITE_P(Thresholds, LumagateKey, testing::ValuesIn(kKeys), CaseName());

template <class T>
class Lumagate : public testing::Test {};
TYPED_TEST_SUITE(Lumagate, Depths, DepthNames);

TYPED_TEST(Lumagate, ThresholdZeroKeysNothingAndOneKeepsOnlyWhite) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(1, 3, Depth<T>::type);
    input.at<cv::Vec<T, 4>>(0, 0) = cv::Vec<T, 4>(0, 0, 0, 0);
    // One unit short of white, in red only: with S = 255 the sum is 254701 against a threshold
    // value of 255000, and full alpha does not make up for it.
    input.at<cv::Vec<T, 4>>(0, 1) = cv::Vec<T, 4>(T(S), T(S), T(S - 1), T(S));
    // Alpha 7 on a white pixel shows that a low alpha neither lowers the sum nor changes in the
    // copy.
    input.at<cv::Vec<T, 4>>(0, 2) = cv::Vec<T, 4>(T(S), T(S), T(S), T(7));
    EXPECT_EQ(host::mat_difference(compute_new({0.0}, input, {0, 0}, {3, 1}, Depth<T>::type),
                                   input),
              "");
    const cv::Mat out = compute_new({1.0}, input, {0, 0}, {3, 1}, Depth<T>::type);
    EXPECT_EQ(pixel(out, 1, 0), cv::Vec4i(0, 0, 0, 0));
    EXPECT_EQ(pixel(out, 2, 0), cv::Vec4i(S, S, S, 7));
}

// A plain copy, no blending, at the offset rounded half to even: 0.5 goes to
// 0 and 1.5 to 2.
TYPED_TEST(Lumagate, InputIsCopiedAtItsRoundedOffset) {
    using T = TypeParam;
    cv::RNG rng(31);
    const cv::Mat input = effect_test::random_image(rng, 3, 4, Depth<T>::type);
    const cv::Mat out = compute_new({0.0}, input, {1.5, 0.5}, {7, 5}, Depth<T>::type);
    cv::Mat expected(5, 7, Depth<T>::type, cv::Scalar::all(0));
    // The sub-rectangle shares its pixels with expected and already has the Input's size and type,
    // so copyTo writes in place instead of allocating a new image.
    input.copyTo(expected(cv::Rect(2, 0, 4, 3)));
    EXPECT_EQ(host::mat_difference(out, expected), "");
}

TYPED_TEST(Lumagate, RegionOutsideTheOutputLogsOpenCVsTextAndLeavesZero) {
    using T = TypeParam;
    const cv::Mat input(3, 3, Depth<T>::type, cv::Scalar::all(Depth<T>::S));
    // Column -1 is left of the output, rows 2 to 4 run past its last row 3, and 1e300 has no int
    // value. The Input is nonzero throughout, so even a partly copied region would be counted.
    for (cv::Point2d offset : {cv::Point2d(-1, 0), cv::Point2d(0, 2), cv::Point2d(1e300, 0)}) {
        SCOPED_TRACE(offset.x);
        host::LogCapture log;
        const cv::Mat out = compute_new({0.5}, input, offset, {4, 4}, Depth<T>::type);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.texts().size(), 2u);  // "MyFx::compute" and the reason
    }
}

TYPED_TEST(Lumagate, OtherDepthInputIsBroughtToTheOutputDepth) {
    using T = TypeParam;
    cv::RNG rng(32);
    const cv::Mat input = effect_test::random_image(rng, 6, 6, Depth<T>::other_type);
    cv::Mat converted;
    // 255 * 257 = 65535, so the factor maps full scale to full scale in either direction.
    input.convertTo(converted, Depth<T>::type, sizeof(T) == 1 ? 1.0 / 257.0 : 257.0);
    EXPECT_EQ(host::mat_difference(compute_new({0.4}, input, {0, 0}, {6, 6}, Depth<T>::type),
                                   compute_new({0.4}, converted, {0, 0}, {6, 6}, Depth<T>::type)),
              "");
}

TYPED_TEST(Lumagate, SameBitsOnOneAndFourOpenCVThreads) {
    using T = TypeParam;
    cv::RNG rng(33);
    const cv::Mat input = effect_test::random_image(rng, 90, 70, Depth<T>::type);
    // The thread count is a setting of the whole process, so it is put back after the two renders
    // for the tests that follow.
    const int previous = cv::getNumThreads();
    cv::setNumThreads(1);
    const cv::Mat one = compute_new({0.5}, input, {0, 0}, {70, 90}, Depth<T>::type);
    cv::setNumThreads(4);
    const cv::Mat four = compute_new({0.5}, input, {0, 0}, {70, 90}, Depth<T>::type);
    cv::setNumThreads(previous);
    EXPECT_EQ(host::mat_difference(one, four), "");
}

TEST(LumagateRefusal, ThresholdsWithoutAnIntValueLeaveTheOutputZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const cv::Mat input(2, 2, CV_16UC4, cv::Scalar::all(65535));
    // A huge negative threshold would keep every pixel if it were compared as it stands; the zero
    // output over a white Input shows that it is refused instead.
    for (double threshold : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300}) {
        SCOPED_TRACE(threshold);
        host::LogCapture log;
        const cv::Mat out = compute_new({threshold}, input, {0, 0}, {2, 2}, CV_16UC4);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.texts_starting_with("WARNING threshold").size(), 1u);
    }
    // 8400 * 255000 still has an int value: everything is keyed.
    const cv::Mat out = compute_new({8400.0}, cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(255)),
                                    {0, 0}, {2, 2}, CV_8UC4);
    // 8400 * 255000 = 2142000000, just under the int limit of 2147483647, while a white 8-bit
    // pixel sums to only 255000.
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

}  // namespace
