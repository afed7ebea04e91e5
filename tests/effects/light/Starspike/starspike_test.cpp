// The glare kernel worked out by hand for small ray lengths, and the worker
// on single lit pixels, whose light the correlation spreads along the rays
// turned by 180 degrees; the refusals and the log lines.
#include "Starspike/starspike.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "framework/pixel.h"
#include "host/log_capture.h"
#include "light_common/light_test_support.h"

namespace {

using light_test::Depth;

// gamma, exposure, gain, radius, attenuation, number, angle, margin.
std::vector<double> glare_params(double radius, double attenuation, double number,
                                 double angle = 0.0, double gain = 1.0, double exposure = 1.0,
                                 double gamma = 2.2) {
    return {gamma, exposure, gain, radius, attenuation, number, angle, 100.0};
}

// Kernel elements by (row, column); every element not listed is 0.
struct Element {
    int row, col;
    float weight;  // before the scale g / sum
};

void expect_kernel(const cv::Mat& kernel, int size, const std::vector<Element>& elements,
                   float scale) {
    ASSERT_EQ(kernel.type(), CV_32F);
    ASSERT_EQ(kernel.size(), cv::Size(size, size));
    cv::Mat expected(size, size, CV_32F, cv::Scalar::all(0));
    for (const Element& e : elements) expected.at<float>(e.row, e.col) = e.weight * scale;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            EXPECT_EQ(kernel.at<float>(y, x), expected.at<float>(y, x))
                << "row " << y << " col " << x;
        }
    }
}

TEST(GlareKernel, RayLengthZeroIsTheIdentity) {
    for (int n : {-3, 0, 6}) {
        SCOPED_TRACE(n);
        expect_kernel(starspike::make_glare_kernel(0, n, 0.7f, 0.5f, 9.0f), 1, {{0, 0, 1.0f}},
                      1.0f);
    }
}

TEST(GlareKernel, NoRaysLeaveItZero) {
    expect_kernel(starspike::make_glare_kernel(3, 0, 0.0f, 0.9f, 1.0f), 7, {}, 1.0f);
    expect_kernel(starspike::make_glare_kernel(2, -5, 0.0f, 0.9f, 1.0f), 5, {}, 1.0f);
}

// v = 2, four rays at angle 0: a plus centred on the anchor (2, 2). The
// centre is stored by every ray, so sum = 4 (1 + a + a^2).
TEST(GlareKernel, FourRaysOfLengthTwoMakeAPlus) {
    for (float a : {0.5f, 0.9f}) {
        SCOPED_TRACE(a);
        const float a2 = a * a;
        const float g = 3.0f;
        const float sum =
            ((((((((((1.0f + a) + a2) + 1.0f) + a) + a2) + 1.0f) + a) + a2) + 1.0f) + a) + a2;
        expect_kernel(starspike::make_glare_kernel(2, 4, 0.0f, a, g), 5,
                      {{2, 2, 1.0f},
                       {2, 3, a},
                       {2, 4, a2},
                       {3, 2, a},
                       {4, 2, a2},
                       {2, 1, a},
                       {2, 0, a2},
                       {1, 2, a},
                       {0, 2, a2}},
                      g / sum);
    }
}

// v = 1: c = 1.5 and the rays start at o = 2. In single precision the ray
// at 0 and the one at pi/2 end on the start element (2.5 rounds to 2); the
// ray at pi ends at column 0, row 1 (1.5 - 8.7e-8 rounds below 1.5) through
// (1, 2); the ray at 3 pi/2 runs up column 2. sum = 4 + 2a + 2a^2.
TEST(GlareKernel, OddLengthStartsRightOfAndBelowTheCentre) {
    const float a = 0.5f;
    const float g = 1.0f;
    expect_kernel(starspike::make_glare_kernel(1, 4, 0.0f, a, g), 3,
                  {{2, 2, 1.0f}, {2, 1, a}, {1, 0, a * a}, {1, 2, a}, {0, 2, a * a}}, g / 5.5f);
}

// One ray: the only case whose elements add up to the gain.
TEST(GlareKernel, OneRayAlongTheRow) {
    const float a = 0.25f;
    expect_kernel(starspike::make_glare_kernel(3, 1, 0.0f, a, 2.0f), 7,
                  {{4, 4, 1.0f}, {4, 5, a}, {4, 6, a * a}}, 2.0f / 1.3125f);
}

template <class T>
class StarspikeWorker : public testing::Test {
protected:
    using D = Depth<T>;

    cv::Mat run(const std::vector<double>& params, const cv::Mat& input, cv::Point2d offset,
                cv::Size size) const {
        return light_test::compute_output(params, input, offset, size, D::type);
    }

    cv::Vec4i px(const cv::Mat& m, int x, int y) const {
        return cv::Vec4i(m.at<cv::Vec<T, 4>>(y, x));
    }
};

TYPED_TEST_SUITE(StarspikeWorker, light_test::Depths);

// 9 x 8 output, radius 0.125: v = 1. One lit pixel at (4, 4) spreads as
// out(4 + 1 - col, 4 + 1 - row) = K(row, col) L: the start element (2, 2)
// lands on (3, 3), one pixel up and left of the light.
TYPED_TEST(StarspikeWorker, OddLengthStarSitsUpAndLeftOfItsLight) {
    using T = TypeParam;
    constexpr int S = TestFixture::D::S;
    const cv::Vec<T, 4> colour(T(S / 3), T(S / 2), T(S - 1), T(S));
    const cv::Mat input(1, 1, TestFixture::D::type, cv::Scalar(colour));
    const float a = 0.5f, g = 2.0f, k = 1.5f, p = 2.2f;
    const cv::Mat out = this->run(glare_params(0.125, a, 4, 0, g, k, p), input, {4, 4}, {9, 8});

    const auto table = vrlu::make_exposure_table<T>(k, p);
    const float scale = g / 5.5f;
    const auto star = [&](float weight) {
        cv::Vec4i expected(0, 0, 0, S);
        for (int c = 0; c < 3; ++c) {
            expected[c] = light_test::encoded<T>(k * ((weight * scale) * table[colour[c]]), p);
        }
        return expected;
    };
    const cv::Vec4i black(0, 0, 0, S);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            cv::Vec4i expected = black;
            if (x == 3 && y == 3) expected = star(1.0f);
            if ((x == 4 && y == 3) || (x == 3 && y == 4)) expected = star(a);
            if ((x == 5 && y == 4) || (x == 3 && y == 5)) expected = star(a * a);
            EXPECT_EQ(this->px(out, x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

// 8 rows, radius 0.05: v = 0. The output is the input decoded and encoded,
// whatever gain, attenuation, number and angle say.
TYPED_TEST(StarspikeWorker, RayLengthZeroPassesTheLightThrough) {
    using T = TypeParam;
    constexpr int S = TestFixture::D::S;
    cv::Mat input(3, 4, TestFixture::D::type);
    cv::RNG(21).fill(input, cv::RNG::UNIFORM, 0, S + 1);
    host::LogCapture log;
    const cv::Mat out =
        this->run(glare_params(0.05, 0.3, 7, 33, 6.0, 0.5, 1.7), input, {1, 2}, {6, 8});
    EXPECT_TRUE(log.contains("generate glare kernel: 0"));
    const auto table = vrlu::make_exposure_table<T>(0.5f, 1.7f);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 6; ++x) {
            cv::Vec4i expected(0, 0, 0, S);
            if (x >= 1 && x < 5 && y >= 2 && y < 5) {
                for (int c = 0; c < 3; ++c) {
                    const int v = input.at<cv::Vec<T, 4>>(y - 2, x - 1)[c];
                    expected[c] = light_test::encoded<T>(0.5f * table[v], 1.7f);
                }
            }
            EXPECT_EQ(this->px(out, x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

// Counts at or below 0 leave the kernel zero: opaque black everywhere,
// however far below 0 the parameter lies.
TYPED_TEST(StarspikeWorker, NoRaysGiveOpaqueBlack) {
    constexpr int S = TestFixture::D::S;
    const cv::Mat input(5, 5, TestFixture::D::type, cv::Scalar::all(S));
    for (double number : {0.4, -3.0, -1e300, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(number);
        const cv::Mat out = this->run(glare_params(0.2, 0.9, number), input, {2, 2}, {9, 10});
        EXPECT_TRUE(light_test::all_pixels(out, cv::Vec4i(0, 0, 0, S)));
    }
}

// "number" rounds halves away from zero: 2.5 draws three rays.
TYPED_TEST(StarspikeWorker, HalfRayCountRoundsUp) {
    constexpr int S = TestFixture::D::S;
    cv::Mat input(6, 6, TestFixture::D::type);
    cv::RNG(5).fill(input, cv::RNG::UNIFORM, 0, S + 1);
    const auto run_with = [&](double number) {
        return this->run(glare_params(0.25, 0.8, number, 10), input, {4, 5}, {14, 16});
    };
    EXPECT_EQ(cv::norm(run_with(2.5), run_with(3), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(run_with(2.5), run_with(2), cv::NORM_INF), 0.0);
}

TYPED_TEST(StarspikeWorker, LogsItsStepsInOrder) {
    host::LogCapture log;
    const cv::Mat input(4, 4, TestFixture::D::type, cv::Scalar::all(7));
    this->run(glare_params(0.1, 0.9, 6), input, {10, 10}, {24, 30});
    const std::vector<std::string> expected = {"MyFx::compute", "transform color space",
                                               "generate glare kernel: 3", "generate glare",
                                               "transform color space"};
    EXPECT_EQ(log.texts(), expected);
}

// Values with no sound kernel are refused before anything is written: one
// WARNING, the output as the framework filled it.
TYPED_TEST(StarspikeWorker, RefusesParametersWithoutASoundKernel) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const cv::Mat input(4, 4, TestFixture::D::type, cv::Scalar::all(200));
    struct Bad {
        const char* what;
        std::vector<double> params;
    };
    const std::vector<Bad> cases = {
        {"radius NaN", glare_params(nan, 0.9, 6)},
        {"radius +inf", glare_params(inf, 0.9, 6)},
        {"radius 1e300", glare_params(1e300, 0.9, 6)},
        {"radius -1e300", glare_params(-1e300, 0.9, 6)},
        // 20 rows: 205 x 20 = 4100 pixels, past the longest ray.
        {"ray too long", glare_params(205.0, 0.9, 6)},
        {"number NaN", glare_params(0.1, 0.9, nan)},
        {"number 1e300", glare_params(0.1, 0.9, 1e300)},
        {"number +inf", glare_params(0.1, 0.9, inf)},
        {"too many rays", glare_params(0.1, 0.9, starspike::kMaxRayCount + 1)},
        {"angle NaN", glare_params(0.1, 0.9, 6, nan)},
        {"angle -inf", glare_params(0.1, 0.9, 6, -inf)},
        {"angle 1e300", glare_params(0.1, 0.9, 6, 1e300)},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.what);
        host::LogCapture log;
        const cv::Mat out = this->run(bad.params, input, {1, 1}, {20, 20});
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
        EXPECT_TRUE(light_test::all_pixels(out, cv::Vec4i(0, 0, 0, 0)));
    }
}

// A radius that rounds below 0 is OpenCV's negative kernel size: compute
// logs the error after the kernel's log line and leaves the output all zero.
TYPED_TEST(StarspikeWorker, NegativeRadiusFailsAsAnOpenCVError) {
    const cv::Mat input(4, 4, TestFixture::D::type, cv::Scalar::all(200));
    host::LogCapture log;
    const cv::Mat out = this->run(glare_params(-0.1, 0.9, 6), input, {1, 1}, {20, 20});
    const std::vector<std::string> texts = log.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "generate glare kernel: -2");
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 0u);
    EXPECT_TRUE(light_test::all_pixels(out, cv::Vec4i(0, 0, 0, 0)));
}

// Default parameters on a 100 x 80 output: v = 8, a 17 x 17 kernel.
TYPED_TEST(StarspikeWorker, SameBitsOnOneAndSeveralThreads) {
    constexpr int S = TestFixture::D::S;
    cv::Mat input(60, 40, TestFixture::D::type);
    cv::RNG(17).fill(input, cv::RNG::UNIFORM, 0, S + 1);
    const auto run = [&] {
        return this->run({2.2, 1.0, 1.0, 0.1, 0.9, 6.0, 15.0, 100.0}, input, {20, 10}, {100, 80});
    };
    const cv::Mat one = light_test::with_threads(1, run);
    for (int threads : {2, 5}) {
        EXPECT_EQ(cv::norm(one, light_test::with_threads(threads, run), cv::NORM_INF), 0.0)
            << threads << " threads";
    }
}

}  // namespace
