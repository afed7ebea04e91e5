// Waxcoat called directly: the density scaling against a scalar reference of
// its formula, the square's corners worked out by hand, the field's colour
// order, refusals, and thread-count independence.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "Waxcoat/waxcoat.h"
#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using namespace stylise_test;
using effect_test::pixel;
using effect_test::random_image;

// distance, theta, radius, red, green, blue
std::vector<double> params(double distance, double theta, double radius, double red, double green,
                           double blue) {
    return {distance, theta, radius, red, green, blue};
}

// The formula written out on its own: the exposure table entry of v, the
// density scaled by F, encoded with 1 / 2.2 and rounded half to even.
template <class T>
int reference(int v, float F) {
    const float N = Depth<T>::S + 1.0f;
    const float E = -(logf(1.0f - powf((static_cast<float>(v) + 0.5f) / N, 2.2f)) / 1.0f);
    const float encoded = powf(1.0f - expf(E * F * -1.0f), 1.0f / 2.2f) * float(Depth<T>::S);
    const int r = cvRound(encoded);
    return r < 0 ? 0 : r > Depth<T>::S ? Depth<T>::S : r;
}

template <class T>
class Waxcoat : public testing::Test {};
TYPED_TEST_SUITE(Waxcoat, Depths, DepthNames);

// radius 0 keeps the field exactly at the colour: no blur weights enter.
TYPED_TEST(Waxcoat, FactorsOfOneGiveTheExposureRoundTripAndOpaqueAlpha) {
    using T = TypeParam;
    cv::RNG rng(3);
    const cv::Mat input = random_image(rng, 6, 7, Depth<T>::type);
    const cv::Mat out =
        compute_new(params(-1, 40, 0, 1, 1, 1), input, {2.6, -1.2}, {10, 8}, Depth<T>::type);
    // Pasted at the floor of the offset: input (x, y) lands on (x + 2, y - 2).
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            const bool covered = x >= 2 && x < 9 && y < 4;
            const cv::Vec4i in = covered ? pixel(input, x - 2, y + 2) : cv::Vec4i(0, 0, 0, 0);
            const cv::Vec4i expected(reference<T>(in[0], 1.0f), reference<T>(in[1], 1.0f),
                                     reference<T>(in[2], 1.0f), Depth<T>::S);
            ASSERT_EQ(pixel(out, x, y), expected) << "at " << x << ", " << y;
        }
    }
    // Nothing pasted: opaque black.
    EXPECT_EQ(pixel(out, 0, 7), cv::Vec4i(0, 0, 0, Depth<T>::S));
}

// distance 0 puts the whole picture inside the square.
TYPED_TEST(Waxcoat, FactorsOfOneHalfInsideTheSquare) {
    using T = TypeParam;
    cv::RNG rng(4);
    const cv::Mat input = random_image(rng, 5, 6, Depth<T>::type);
    const cv::Mat out =
        compute_new(params(0, 40, 0, 0.5, 0.5, 0.5), input, {0, 0}, {6, 5}, Depth<T>::type);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec4i in = pixel(input, x, y);
            const cv::Vec4i expected(reference<T>(in[0], 0.5f), reference<T>(in[1], 0.5f),
                                     reference<T>(in[2], 0.5f), Depth<T>::S);
            ASSERT_EQ(pixel(out, x, y), expected) << "at " << x << ", " << y;
        }
    }
}

// Every channel value under the factors 0 and 1 and one between, against the
// formula: in one row, and in four (enough pixels for the effect to look its
// flat factors up instead).
TYPED_TEST(Waxcoat, EveryChannelValueFollowsTheFormula) {
    using T = TypeParam;
    constexpr int N = Depth<T>::S + 1;
    for (int rows : {1, 4}) {
        cv::Mat input(rows, N, Depth<T>::type);
        for (int y = 0; y < rows; ++y)
            for (int v = 0; v < N; ++v)
                input.at<cv::Vec<T, 4>>(y, v) = cv::Vec<T, 4>(T(v), T(v), T(v), T(v));
        for (float F : {0.0f, 1.0f, 0.7f}) {
            SCOPED_TRACE(std::to_string(F) + ", rows " + std::to_string(rows));
            const cv::Mat out =
                compute_new(params(0, 40, 0, F, F, F), input, {0, 0}, {N, rows}, Depth<T>::type);
            for (int y = 0; y < rows; ++y) {
                for (int v = 0; v < N; ++v) {
                    const int e = reference<T>(v, F);
                    ASSERT_EQ(pixel(out, v, y), cv::Vec4i(e, e, e, Depth<T>::S)) << "value " << v;
                }
            }
        }
    }
}

// A blurred edge: the field rebuilt here with the square's corners and
// OpenCV's fill and blur, then the formula at every pixel. Near the edge the
// factors differ from pixel to pixel and from those at the corners.
TYPED_TEST(Waxcoat, BlurredEdgeFollowsTheFormulaAtEveryPixel) {
    using T = TypeParam;
    cv::RNG rng(9);
    const cv::Mat input = random_image(rng, 30, 40, Depth<T>::type);
    const std::vector<double> p = params(-0.4, 25, 0.2, 0.3, 0.6, 0.9);
    const cv::Mat out = compute_new(p, input, {0, 0}, {40, 30}, Depth<T>::type);

    const auto corners = waxcoat::square_corners(30, 40, float(30 * -0.4),
                                                 float(25 * 0.017453292519943295));
    ASSERT_TRUE(corners);
    cv::Mat field(30, 40, CV_32FC3, cv::Scalar::all(1.0));
    cv::fillConvexPoly(field, corners->data(), 4, cv::Scalar(0.9f, 0.6f, 0.3f), cv::LINE_8, 0);
    const int K = 2 * int(std::round(30 * 0.5 * 0.2)) + 1;  // 7
    cv::GaussianBlur(field, field, cv::Size(K, K), 0, 0, cv::BORDER_REFLECT_101);
    int between = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const cv::Vec3f F = field.at<cv::Vec3f>(y, x);
            between += F[0] != field.at<cv::Vec3f>(0, 0)[0] && F[0] != field.at<cv::Vec3f>(29, 39)[0];
            const cv::Vec4i in = pixel(input, x, y);
            const cv::Vec4i expected(reference<T>(in[0], F[0]), reference<T>(in[1], F[1]),
                                     reference<T>(in[2], F[2]), Depth<T>::S);
            ASSERT_EQ(pixel(out, x, y), expected) << "at " << x << ", " << y;
        }
    }
    EXPECT_GT(between, 40);
}

// theta 0, 10 rows, distance 1: D = 10 and the square's rows run from
// 5 + 10 - 12.18 = 2.82 (truncated to 2) down. Rows 0 and 1 keep the Input,
// rows 2 to 9 take red 0.25, green 0.5 and blue 1 in channels 2, 1, 0.
TYPED_TEST(Waxcoat, SquareBandAndChannelOrder) {
    using T = TypeParam;
    const int g = Depth<T>::S / 2;
    const cv::Mat input = solid<T>(10, 20, cv::Scalar(g, g, g, Depth<T>::S));
    const cv::Mat out =
        compute_new(params(1, 0, 0, 0.25, 0.5, 1), input, {0, 0}, {20, 10}, Depth<T>::type);
    const int same = reference<T>(g, 1.0f);
    const cv::Vec4i outside(same, same, same, Depth<T>::S);
    const cv::Vec4i inside(same, reference<T>(g, 0.5f), reference<T>(g, 0.25f), Depth<T>::S);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(pixel(out, x, y), y < 2 ? outside : inside) << "at " << x << ", " << y;
        }
    }
}

TYPED_TEST(Waxcoat, DefaultsBlackenTheSquareAndSoftenItsEdge) {
    using T = TypeParam;
    const cv::Mat input = solid<T>(40, 60, cv::Scalar::all(Depth<T>::S));
    const cv::Mat out =
        compute_new(params(-1, 40, 0.1, 0, 0, 0), input, {0, 0}, {60, 40}, Depth<T>::type);
    // The square's centre lies 40 rows from the centre along (sin 40, cos 40),
    // upwards and to the left: the top-left corner is black, the bottom-right
    // keeps the Input, and somewhere between lies a softened grey.
    EXPECT_EQ(pixel(out, 0, 0), cv::Vec4i(0, 0, 0, Depth<T>::S));
    // White comes back as its exposure round trip (65534 in 16 bits).
    const int white = reference<T>(Depth<T>::S, 1.0f);
    EXPECT_EQ(pixel(out, 59, 39), cv::Vec4i(white, white, white, Depth<T>::S));
    bool grey = false;
    for (int x = 0; x < 60; ++x) {
        const int v = pixel(out, x, 20)[0];
        grey = grey || (v > 0 && v < Depth<T>::S);
    }
    EXPECT_TRUE(grey);
}

TYPED_TEST(Waxcoat, OtherDepthInputIsBroughtToTheOutputDepth) {
    using T = TypeParam;
    cv::RNG rng(5);
    const cv::Mat input = random_image(rng, 4, 4, Depth<T>::other_type);
    cv::Mat converted;
    input.convertTo(converted, Depth<T>::type, sizeof(T) == 1 ? 1.0 / 257.0 : 257.0);
    const std::vector<double> p = params(0.2, 10, 0.1, 0.3, 0.6, 0.9);
    EXPECT_EQ(host::mat_difference(compute_new(p, input, {0, 0}, {4, 4}, Depth<T>::type),
                                   compute_new(p, converted, {0, 0}, {4, 4}, Depth<T>::type)),
              "");
}

TYPED_TEST(Waxcoat, NoInputLeavesTheOutputUntouched) {
    using T = TypeParam;
    const cv::Mat out =
        compute_new(params(-1, 40, 0.1, 0, 0, 0), {}, {0, 0}, {3, 3}, Depth<T>::type, false);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

// The blur runs in one row strip per thread: strips of a few rows under
// kernels far taller (radius 0.5 on 61 rows: 31) give the bits of one blur.
TYPED_TEST(Waxcoat, SameBitsOnOneAndSeveralThreads) {
    using T = TypeParam;
    cv::RNG rng(6);
    const cv::Mat input = random_image(rng, 61, 83, Depth<T>::type);
    for (double radius : {0.1, 0.5}) {
        SCOPED_TRACE(radius);
        const std::vector<double> p = params(-0.3, 40, radius, 0.2, 0.7, 0.4);
        const auto run = [&] { return compute_new(p, input, {-3, 2}, {83, 61}, Depth<T>::type); };
        const cv::Mat one = with_threads(1, run);
        EXPECT_EQ(host::mat_difference(one, with_threads(4, run)), "");
        EXPECT_EQ(host::mat_difference(one, with_threads(7, run)), "");
    }
}

// Refusals and the blur's own failure leave the pasted Input in the output.
struct FailureCase {
    const char* what;
    std::vector<double> params;
    const char* log_start;
};

class WaxcoatFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WaxcoatFailure, OutputKeepsThePastedInput) {
    const FailureCase& k = GetParam();
    cv::RNG rng(8);
    const cv::Mat input = random_image(rng, 5, 5, CV_8UC4);
    host::LogCapture log;
    const cv::Mat out = compute_new(k.params, input, {1, 1}, {8, 8}, CV_8UC4);
    cv::Mat expected(8, 8, CV_8UC4, cv::Scalar::all(0));
    input.copyTo(expected(cv::Rect(1, 1, 5, 5)));
    EXPECT_EQ(host::mat_difference(out, expected), "");
    bool logged = false;
    for (const std::string& text : log.texts()) logged = logged || text.rfind(k.log_start, 0) == 0;
    EXPECT_TRUE(logged) << k.log_start;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, WaxcoatFailure,
    testing::Values(
        // round(8 * 0.5 * -0.5) = -2: K = -3, which OpenCV refuses itself.
        FailureCase{"negative radius", params(-1, 40, -0.5, 0, 0, 0), "OpenCV"},
        FailureCase{"NaN radius", params(-1, 40, kNaN, 0, 0, 0), "WARNING radius"},
        FailureCase{"huge radius", params(-1, 40, 1e300, 0, 0, 0), "WARNING radius"},
        FailureCase{"huge negative radius", params(-1, 40, -1e300, 0, 0, 0), "WARNING radius"},
        // Half-size 9 for 8 rows: beyond the picture's longer side (8).
        FailureCase{"kernel beyond the picture", params(-1, 40, 2.25, 0, 0, 0), "WARNING radius"},
        FailureCase{"huge distance", params(1e300, 40, 0.1, 0, 0, 0), "WARNING distance"},
        FailureCase{"infinite distance", params(-kInf, 40, 0.1, 0, 0, 0), "WARNING distance"},
        FailureCase{"NaN theta", params(-1, kNaN, 0.1, 0, 0, 0), "WARNING distance"},
        FailureCase{"infinite theta", params(-1, kInf, 0.1, 0, 0, 0), "WARNING distance"}),
    CaseName());

// Corners worked out by hand for 10 rows and 20 columns: hr = 5, hc = 10,
// R = sqrt(125) + 1 = 12.18.
TEST(WaxcoatCorners, ThetaZeroOffsetDownwards) {
    // s = 0, c = 1, D = 10: x = 10 +- 12.18, y = 10 +- 12.18 + 5.
    const auto corners = waxcoat::square_corners(10, 20, 10.0f, 0.0f);
    ASSERT_TRUE(corners);
    EXPECT_EQ((*corners)[0], cv::Point(22, 27));
    EXPECT_EQ((*corners)[1], cv::Point(22, 2));
    EXPECT_EQ((*corners)[2], cv::Point(-2, 2));
    EXPECT_EQ((*corners)[3], cv::Point(-2, 27));
}

TEST(WaxcoatCorners, ThetaNinetyTruncatesTowardZero) {
    // s = 1, c = -4.4e-8, D = 0: x = 10 +- 12.18, y = 5 -+ 12.18; -2.18 and
    // -7.18 truncate to -2 and -7.
    const auto corners = waxcoat::square_corners(10, 20, 0.0f, 1.5707964f);
    ASSERT_TRUE(corners);
    EXPECT_EQ((*corners)[0], cv::Point(22, -7));
    EXPECT_EQ((*corners)[1], cv::Point(-2, -7));
    EXPECT_EQ((*corners)[2], cv::Point(-2, 17));
    EXPECT_EQ((*corners)[3], cv::Point(22, 17));
}

TEST(WaxcoatCorners, FarOrNonFiniteCornersAreRefused) {
    EXPECT_FALSE(waxcoat::square_corners(10, 20, 3e7f, 0.0f));
    EXPECT_FALSE(waxcoat::square_corners(10, 20, 0.0f, std::nanf("")));
    EXPECT_TRUE(waxcoat::square_corners(10, 20, 1e6f, 0.0f));
}

}  // namespace
