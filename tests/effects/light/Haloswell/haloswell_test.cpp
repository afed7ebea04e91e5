// The bloom worker on images worked out by hand: a uniform input, whose
// light the pyramid multiplies by its level count, and a single lit pixel
// blurred once; parameter rounding and limits, refusals, thread counts.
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

// gamma, exposure, gain, radius, level, margin.
std::vector<double> bloom_params(double radius, double level, double gain = 2.0,
                                 double exposure = 1.0, double gamma = 2.2) {
    return {gamma, exposure, gain, radius, level, 0.0};
}

template <class T>
class HaloswellWorker : public testing::Test {
protected:
    using D = Depth<T>;

    cv::Mat run(const std::vector<double>& params, const cv::Mat& input, cv::Point2d offset,
                cv::Size size) const {
        return light_test::compute_output(params, input, offset, size, D::type);
    }

    cv::Mat random_input(int rows, int cols, uint64_t seed) const {
        cv::Mat image(rows, cols, D::type);
        cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, D::S + 1);
        return image;
    }

    cv::Vec4i px(const cv::Mat& m, int x, int y) const {
        return cv::Vec4i(m.at<cv::Vec<T, 4>>(y, x));
    }
};

TYPED_TEST_SUITE(HaloswellWorker, light_test::Depths);

// 64 x 48, "level" 8: the pyramid builds six levels (down to 2 x 1), each a
// copy of the constant light, so the encode pass sees 2 x 6 = 12 times it.
TYPED_TEST(HaloswellWorker, UniformInputGlowsByGainTimesLevelCount) {
    using T = TypeParam;
    constexpr int S = TestFixture::D::S;
    const cv::Vec<T, 4> colour(T(S / 40), T(S / 25), T(S / 14), T(S));
    const cv::Mat input(48, 64, TestFixture::D::type, cv::Scalar(colour));
    const float k = 0.5f, p = 2.2f;
    const cv::Mat out = this->run(bloom_params(5, 8, 2.0, k, p), input, {0, 0}, {64, 48});
    const auto table = vrlu::make_exposure_table<T>(k, p);
    cv::Vec4i expected(0, 0, 0, S);
    for (int c = 0; c < 3; ++c) {
        expected[c] = light_test::encoded<T>((2.0f * (6.0f * table[colour[c]])) * k, p);
    }
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(this->px(out, x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

// "level" 0, "radius" 1: one blur with the 3 x 3 kernel (0.25, 0.5, 0.25)
// and nothing else. A lit pixel keeps a quarter of its light; the unblurred
// light is not added back.
TYPED_TEST(HaloswellWorker, LevelZeroBlursOnceWithoutTheUnblurredLight) {
    using T = TypeParam;
    constexpr int S = TestFixture::D::S;
    const cv::Vec<T, 4> colour(T(S), T(S / 2), T(S / 5), T(0));
    const cv::Mat input(1, 1, TestFixture::D::type, cv::Scalar(colour));
    const float g = 1.0f, k = 1.0f, p = 2.2f;
    const cv::Mat out = this->run(bloom_params(1, 0, g, k, p), input, {3, 2}, {7, 5});
    const auto table = vrlu::make_exposure_table<T>(k, p);
    const float weights[] = {0.25f, 0.5f, 0.25f};
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            cv::Vec4i expected(0, 0, 0, S);
            const int dx = x - 3 + 1, dy = y - 2 + 1;
            if (dx >= 0 && dx < 3 && dy >= 0 && dy < 3) {
                for (int c = 0; c < 3; ++c) {
                    const float light = weights[dy] * (weights[dx] * table[colour[c]]);
                    expected[c] = light_test::encoded<T>((g * light) * k, p);
                }
            }
            EXPECT_EQ(this->px(out, x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

// Halves round away from zero: "radius" 2.5 is a 7 x 7 kernel, "level" 7.5
// is 8 (a 300 x 300 image has levels down to 1 x 1 at index 8). A low gain
// keeps the nine summed levels clear of full scale.
TYPED_TEST(HaloswellWorker, RadiusAndLevelRoundHalvesUp) {
    const cv::Mat input = this->random_input(300, 300, 3);
    const auto run_with = [&](double radius, double level) {
        return this->run(bloom_params(radius, level, 0.1), input, {0, 0}, {300, 300});
    };
    EXPECT_EQ(cv::norm(run_with(2.5, 2), run_with(3, 2), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(run_with(2.5, 2), run_with(2, 2), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(run_with(1, 7.5), run_with(1, 8), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(run_with(1, 7.5), run_with(1, 7), cv::NORM_INF), 0.0);
}

// Past the one-pixel level more levels change nothing, so any larger value,
// infinity included, renders as the largest level that still adds one; any
// value below 0 renders as level 0.
TYPED_TEST(HaloswellWorker, LevelsBeyondTheSmallestLevelChangeNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    const cv::Mat input = this->random_input(48, 64, 4);
    const auto run_with = [&](double level) {
        return this->run(bloom_params(2, level), input, {0, 0}, {64, 48});
    };
    const cv::Mat five = run_with(5);
    for (double level : {6.0, 10.0, 1e9, 1e300, inf}) {
        EXPECT_EQ(cv::norm(run_with(level), five, cv::NORM_INF), 0.0) << level;
    }
    const cv::Mat zero = run_with(0);
    for (double level : {-1.0, -1e300, -inf}) {
        EXPECT_EQ(cv::norm(run_with(level), zero, cv::NORM_INF), 0.0) << level;
    }
}

TYPED_TEST(HaloswellWorker, RefusesRadiiAndLevelsWithoutASoundValue) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const cv::Mat input = this->random_input(8, 8, 5);
    struct Bad {
        const char* what;
        std::vector<double> params;
    };
    const std::vector<Bad> cases = {
        {"radius NaN", bloom_params(nan, 2)},
        {"radius +inf", bloom_params(inf, 2)},
        {"radius 1e300", bloom_params(1e300, 2)},
        {"radius past the largest kernel", bloom_params(1024.5, 2)},
        {"level NaN", bloom_params(5, nan)},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.what);
        host::LogCapture log;
        const cv::Mat out = this->run(bad.params, input, {1, 1}, {12, 12});
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
        EXPECT_TRUE(light_test::all_pixels(out, cv::Vec4i(0, 0, 0, 0)));
    }
}

// A radius that rounds below 0 is OpenCV's negative kernel size: compute logs
// the error and leaves the output all zero.
TYPED_TEST(HaloswellWorker, NegativeRadiusFailsAsAnOpenCVError) {
    const cv::Mat input = this->random_input(8, 8, 6);
    for (double radius : {-0.6, -5.0, -1e300, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(radius);
        host::LogCapture log;
        const cv::Mat out = this->run(bloom_params(radius, 2), input, {1, 1}, {12, 12});
        ASSERT_EQ(log.texts().size(), 2u);
        EXPECT_NE(log.texts()[1].find("half size"), std::string::npos);
        EXPECT_TRUE(light_test::all_pixels(out, cv::Vec4i(0, 0, 0, 0)));
    }
}

TYPED_TEST(HaloswellWorker, SameBitsOnOneAndSeveralThreads) {
    const cv::Mat input = this->random_input(50, 70, 7);
    const auto run = [&] {
        return this->run({2.2, 1.0, 2.0, 5.0, 8.0, 100.0}, input, {15, 12}, {100, 76});
    };
    const cv::Mat one = light_test::with_threads(1, run);
    for (int threads : {2, 5}) {
        EXPECT_EQ(cv::norm(one, light_test::with_threads(threads, run), cv::NORM_INF), 0.0)
            << threads << " threads";
    }
}

}  // namespace
