// Strokeshade called directly: the stipple against the engine's own draws,
// streak walks worked out by hand, the attenuation's two ends, refusals and
// thread-count independence.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using namespace stylise_test;
using effect_test::pixel;

// angle, length, attenuation, seed
std::vector<double> params(double angle, double length, double attenuation, double seed) {
    return {angle, length, attenuation, seed};
}

// An opaque grey raster: cvtColor gives back the grey level itself.
template <class T>
cv::Mat grey_image(const std::vector<std::vector<int>>& levels) {
    cv::Mat image(int(levels.size()), int(levels[0].size()), Depth<T>::type);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const int g = levels[y][x];
            image.at<cv::Vec<T, 4>>(y, x) = cv::Vec<T, 4>(T(g), T(g), T(g), T(Depth<T>::S));
        }
    }
    return image;
}

template <class T>
class Strokeshade : public testing::Test {};
TYPED_TEST_SUITE(Strokeshade, Depths, DepthNames);

// Seed 0.25 gives engine seed 0, whose first draw is 2947667278772165694:
// u = 0.1597934. 8-bit grey 41 gives 0.1607843 (a dot), 40 gives 0.1568627;
// 16-bit 10473 gives 0.1598077 (a dot), 10472 gives 0.1597925.
TYPED_TEST(Strokeshade, FirstDrawDecidesTheFirstPixel) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    const int dot = sizeof(T) == 1 ? 41 : 10473;
    for (int level : {dot, dot - 1}) {
        SCOPED_TRACE(level);
        const cv::Mat out = compute_new(params(0, 0, 0.9, 0.25), grey_image<T>({{level}}), {0, 0},
                                        {1, 1}, Depth<T>::type);
        const int v = level == dot ? S : 0;
        EXPECT_EQ(pixel(out, 0, 0), cv::Vec4i(v, v, v, S));
    }
}

// length 0: each pixel is its own stipple value, one draw per pixel in raster
// order. Seed 0.99 gives engine seed 171798528.
TYPED_TEST(Strokeshade, LengthZeroShowsTheStippleOfTheDrawsInRasterOrder) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::RNG rng(21);
    std::vector<std::vector<int>> levels(3, std::vector<int>(16));
    for (auto& row : levels)
        for (int& g : row) g = rng.uniform(0, S + 1);
    const cv::Mat out = compute_new(params(30, 0, 0.9, 0.99), grey_image<T>(levels), {0, 0},
                                    {16, 3}, Depth<T>::type);
    std::mt19937_64 engine(171798528u);
    const float inv = sizeof(T) == 1 ? 0.003921569f : 1.5259022e-05f;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 16; ++x) {
            const double u = double(engine()) / 18446744073709551616.0;
            const int v = double(float(levels[y][x]) * inv) > u ? S : 0;
            ASSERT_EQ(pixel(out, x, y), cv::Vec4i(v, v, v, S)) << "at " << x << ", " << y;
        }
    }
}

TYPED_TEST(Strokeshade, SeedsThatScaleToMultiplesOfTwoTo32DrawAlike) {
    using T = TypeParam;
    cv::RNG rng(22);
    const cv::Mat input = effect_test::random_image(rng, 9, 13, Depth<T>::type);
    const cv::Mat first = compute_new(params(20, 0.2, 0.8, 0), input, {0, 0}, {13, 9},
                                      Depth<T>::type);
    for (double seed : {0.25, 0.5, 0.75, 1.0}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(host::mat_difference(compute_new(params(20, 0.2, 0.8, seed), input, {0, 0},
                                                   {13, 9}, Depth<T>::type),
                                       first),
                  "");
    }
}

// One opaque white pixel at position 3 of 8 in a transparent black line: only
// it is a dot (grey 1.0 beats every draw below 1). Stroke half-length 2;
// segment A runs back to position - 2, B on to position + 2, both clipped to
// the raster, weights 1, att, att^2 each. With att 0.5:
//   1: A {1, 0}, B {1, 2, 3}: total S/4, sum 3.25
//   2: A {2, 1, 0}, B {2, 3, 4}: S/2 over 3.5
//   3: S + S over 3.5;  4: S/2 over 3.5;  5: S/4 over 3.5;  0, 6, 7: 0.
// With att 1 the mean: 3 gives 2S/6, 1 gives S/5, 2, 4 and 5 give S/6, that is
// 42.5 or 10922.5, rounded half to even.
struct WalkCase {
    const char* what;
    double attenuation;
    std::vector<int> v8, v16;
};

const WalkCase kWalks[] = {
    {"half", 0.5, {0, 20, 36, 146, 36, 18, 0, 0}, {0, 5041, 9362, 37449, 9362, 4681, 0, 0}},
    {"one", 1.0, {0, 51, 42, 85, 42, 42, 0, 0}, {0, 13107, 10922, 21845, 10922, 10922, 0, 0}},
    {"zero", 0.0, {0, 0, 0, 255, 0, 0, 0, 0}, {0, 0, 0, 65535, 0, 0, 0, 0}},
};

template <class T>
cv::Mat single_dot_line(bool vertical) {
    cv::Mat line(1, 8, Depth<T>::type, cv::Scalar::all(0));
    line.at<cv::Vec<T, 4>>(0, 3) = cv::Vec<T, 4>::all(T(Depth<T>::S));
    return vertical ? line.reshape(4, 8) : line;
}

// Horizontal strokes (angle 0, 1 row: length 2) and vertical ones (angle 90,
// 8 rows: length 0.25), where cos 90 = -4.4e-8 leaves every column in place.
// The grey reaches pixels of zero alpha, which keep alpha 0.
TYPED_TEST(Strokeshade, StreakWalksWorkedByHand) {
    using T = TypeParam;
    for (const WalkCase& k : kWalks) {
        for (bool vertical : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (vertical ? " vertical" : " horizontal"));
            const cv::Mat input = single_dot_line<T>(vertical);
            const cv::Mat out =
                compute_new(params(vertical ? 90 : 0, vertical ? 0.25 : 2, k.attenuation, 0.25),
                            input, {0, 0}, input.size(), Depth<T>::type);
            const std::vector<int>& v = sizeof(T) == 1 ? k.v8 : k.v16;
            for (int i = 0; i < 8; ++i) {
                const int alpha = i == 3 ? Depth<T>::S : 0;
                EXPECT_EQ(pixel(out, vertical ? 0 : i, vertical ? i : 0),
                          cv::Vec4i(v[i], v[i], v[i], alpha))
                    << "at " << i;
            }
        }
    }
}

TYPED_TEST(Strokeshade, AttenuationZeroIsTheBareStipple) {
    using T = TypeParam;
    cv::RNG rng(23);
    const cv::Mat input = effect_test::random_image(rng, 10, 12, Depth<T>::type);
    EXPECT_EQ(host::mat_difference(
                  compute_new(params(45, 0.3, 0, 0.4), input, {1, -2}, {12, 10}, Depth<T>::type),
                  compute_new(params(45, 0, 0.9, 0.4), input, {1, -2}, {12, 10}, Depth<T>::type)),
              "");
}

TYPED_TEST(Strokeshade, SameBitsOnOneAndFourThreads) {
    using T = TypeParam;
    cv::RNG rng(24);
    const cv::Mat input = effect_test::random_image(rng, 57, 71, Depth<T>::type);
    const auto run = [&] {
        return compute_new(params(33, 0.1, 0.9, 0.3), input, {-2, 3}, {71, 57}, Depth<T>::type);
    };
    EXPECT_EQ(host::mat_difference(with_threads(1, run), with_threads(4, run)), "");
}

TYPED_TEST(Strokeshade, OtherDepthInputIsBroughtToTheOutputDepth) {
    using T = TypeParam;
    cv::RNG rng(25);
    const cv::Mat input = effect_test::random_image(rng, 6, 6, Depth<T>::other_type);
    cv::Mat converted;
    input.convertTo(converted, Depth<T>::type, sizeof(T) == 1 ? 1.0 / 257.0 : 257.0);
    const std::vector<double> p = params(10, 0.3, 0.7, 0.6);
    EXPECT_EQ(host::mat_difference(compute_new(p, input, {0, 0}, {6, 6}, Depth<T>::type),
                                   compute_new(p, converted, {0, 0}, {6, 6}, Depth<T>::type)),
              "");
}

TYPED_TEST(Strokeshade, NoInputLeavesTheOutputUntouched) {
    using T = TypeParam;
    const cv::Mat out = compute_new(params(0, 0.01, 0.9, 0.25), {}, {0, 0}, {3, 3},
                                    Depth<T>::type, false);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

// The walks stop once the weight has underflowed to zero; a plain walk over
// every pixel of both segments, on the stipple that length 0 shows, gives
// the same bits. att 0.02 underflows after about 25 pixels of the 40.
template <class T>
cv::Mat plain_streaks(const cv::Mat& stipple_image, float c, float s, float L, float att) {
    cv::Mat stipple(stipple_image.size(), CV_MAKETYPE(cv::DataDepth<T>::value, 1));
    cv::extractChannel(stipple_image, stipple, 0);
    cv::Mat out(stipple.size(), stipple.type());
    for (int y = 0; y < stipple.rows; ++y) {
        for (int x = 0; x < stipple.cols; ++x) {
            float total = 0.0f, sum = 0.0f;
            for (float sign : {-1.0f, 1.0f}) {
                const float dx = sign > 0 ? float(x) + L * c : float(x) - L * c;
                const float dy = sign > 0 ? float(y) + L * s : float(y) - L * s;
                cv::LineIterator it(stipple, {x, y}, {int(dx), int(dy)}, 4, false);
                float w = 1.0f;
                for (int i = 0; i < it.count; ++i, ++it) {
                    total += float(*reinterpret_cast<const T*>(*it)) * w;
                    sum += w;
                    w *= att;
                }
            }
            out.at<T>(y, x) = cv::saturate_cast<T>(sum > 0 ? total / sum : total);
        }
    }
    return out;
}

TYPED_TEST(Strokeshade, WalksEqualPlainWalksOverEveryPixel) {
    using T = TypeParam;
    cv::RNG rng(26);
    const cv::Mat input = effect_test::random_image(rng, 40, 50, Depth<T>::type);
    const double angle = 25;
    // Length 1 clips nearly every segment at the raster's edge; 0.2 (8
    // pixels) leaves most inside.
    for (double length : {1.0, 0.2}) {
        for (double att : {0.02, 0.5, 1.0}) {
            SCOPED_TRACE(std::to_string(length) + ", " + std::to_string(att));
            const cv::Mat stipple =
                compute_new(params(angle, 0, att, 0.7), input, {0, 0}, {50, 40}, Depth<T>::type);
            const cv::Mat out = compute_new(params(angle, length, att, 0.7), input, {0, 0},
                                            {50, 40}, Depth<T>::type);
            const float th = float(angle * 0.017453292519943295);
            const cv::Mat expected =
                plain_streaks<T>(stipple, cosf(th), sinf(th), float(40 * length), float(att));
            cv::Mat grey(out.size(), expected.type());
            cv::extractChannel(out, grey, 0);
            EXPECT_EQ(host::mat_difference(grey, expected), "");
        }
    }
}

TEST(StrokeshadeRefusal, AnglesWithoutADirectionLeaveTheOutputZero) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double angle : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300}) {
        SCOPED_TRACE(angle);
        host::LogCapture log;
        const cv::Mat input(4, 4, CV_8UC4, cv::Scalar::all(255));
        const cv::Mat out = compute_new(params(angle, 0, 0.9, 0.25), input, {0, 0}, {4, 4},
                                        CV_8UC4);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.texts_starting_with("WARNING angle").size(), 1u);
    }
}

TEST(StrokeshadeRefusal, LengthsWithoutAnEndPositionLeaveTheOutputZero) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double length : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300}) {
        SCOPED_TRACE(length);
        host::LogCapture log;
        const cv::Mat input(4, 4, CV_8UC4, cv::Scalar::all(255));
        const cv::Mat out = compute_new(params(0, length, 0.9, 0.25), input, {0, 0}, {4, 4},
                                        CV_8UC4);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.texts_starting_with("WARNING length").size(), 1u);
    }
}

// Beyond the picture the strokes are clipped: a length of a million rows
// costs no more than one of the picture's own size.
TEST(StrokeshadeRefusal, HugeButRepresentableLengthsAreClipped) {
    const cv::Mat input(4, 4, CV_8UC4, cv::Scalar::all(255));
    host::LogCapture log;
    const cv::Mat out = compute_new(params(30, 1e6, 1, 0.25), input, {0, 0}, {4, 4}, CV_8UC4);
    EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
    EXPECT_EQ(pixel(out, 0, 0)[3], 255);
}

}  // namespace
