// The bilinear samplers on hand-made 2 x 2 rasters: exact pixels at integer
// positions, truncated steps, the wrap at the last column and row, and the
// transparent answer for positions a caller must not pass.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bilinear.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Blue, green, red, alpha of (0, 0), (1, 0), (0, 1), (1, 1).
cv::Mat raster_8u() {
    cv::Mat m(2, 2, CV_8UC4);
    m.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 100, 200, 255);
    m.at<cv::Vec4b>(0, 1) = cv::Vec4b(255, 50, 10, 255);
    m.at<cv::Vec4b>(1, 0) = cv::Vec4b(40, 0, 255, 0);
    m.at<cv::Vec4b>(1, 1) = cv::Vec4b(80, 255, 0, 128);
    return m;
}

struct SampleCase {
    const char* what;
    double x, y;
    cv::Vec4i expected;
};

class Bilinear8u : public testing::TestWithParam<SampleCase> {};

TEST_P(Bilinear8u, GivesTheWorkedValue) {
    const SampleCase& k = GetParam();
    const cv::Mat m = raster_8u();
    EXPECT_EQ(cv::Vec4i(stylise::sample_bilinear_8u(m, k.x, k.y)), k.expected);
}

INSTANTIATE_TEST_SUITE_P(
    TwoByTwo, Bilinear8u,
    testing::Values(
        SampleCase{"pixel_0_0", 0, 0, {0, 100, 200, 255}},
        SampleCase{"last_column", 1, 0, {255, 50, 10, 255}},
        SampleCase{"last_row", 0, 1, {40, 0, 255, 0}},
        SampleCase{"last_corner", 1, 1, {80, 255, 0, 128}},
        // 0 + 255 * 0.5 = 127.5 truncates to 127; 100 - 25 = 75; 200 - 95 = 105.
        SampleCase{"half_across", 0.5, 0, {127, 75, 105, 255}},
        // bottom (60, 127, 127, 64); top + (bottom - top) / 2 = 93.5, 101,
        // 116, 159.5, each truncated.
        SampleCase{"centre", 0.5, 0.5, {93, 101, 116, 159}},
        // The right neighbour of the last column is column 0: 255 - 63.75,
        // 50 + 12.5, 10 + 47.5.
        SampleCase{"wraps_the_last_column", 1.25, 0, {191, 62, 57, 255}},
        // The lower neighbour of the last row is row 0: 40 - 30, 0 + 75,
        // 255 - 41.25, 0 + 191.25.
        SampleCase{"wraps_the_last_row", 0, 1.75, {10, 75, 213, 191}},
        // 0.99999999 rounds to exactly 1 in single precision.
        SampleCase{"fraction_rounding_to_one", 0.99999999, 0, {255, 50, 10, 255}},
        // A tiny step towards a darker neighbour already loses one unit.
        SampleCase{"tiny_step_down_truncates", 1e-9, 0, {0, 99, 199, 255}},
        SampleCase{"tiny_steps_down_both_ways", 1e-9, 1e-9, {0, 98, 199, 254}},
        SampleCase{"left_of_the_raster", -1e-12, 0, {0, 0, 0, 0}},
        SampleCase{"at_the_right_edge", 2, 0, {0, 0, 0, 0}},
        SampleCase{"below_the_raster", 0, 2, {0, 0, 0, 0}},
        SampleCase{"nan", kNaN, 0.5, {0, 0, 0, 0}},
        SampleCase{"infinite", 0.5, kInf, {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<SampleCase>& param_info) {
        return std::string(param_info.param.what);
    });

TEST(Bilinear16u, GivesTheWorkedValues) {
    cv::Mat m(2, 2, CV_16UC4);
    m.at<cv::Vec4w>(0, 0) = cv::Vec4w(0, 1000, 65535, 65535);
    m.at<cv::Vec4w>(0, 1) = cv::Vec4w(65535, 0, 1, 65535);
    m.at<cv::Vec4w>(1, 0) = cv::Vec4w(65535, 65535, 0, 0);
    m.at<cv::Vec4w>(1, 1) = cv::Vec4w(0, 0, 0, 0);
    EXPECT_EQ(stylise::sample_bilinear_16u(m, 1, 1), cv::Vec4w(0, 0, 0, 0));
    // 65535 / 2 truncates to 32767; 65535 - 65534 / 2 is exactly 32768.
    EXPECT_EQ(stylise::sample_bilinear_16u(m, 0.5, 0), cv::Vec4w(32767, 500, 32768, 65535));
    // bottom (32767, 32767, 0, 0); top + (bottom - top) * 0.25.
    EXPECT_EQ(stylise::sample_bilinear_16u(m, 0.5, 0.25), cv::Vec4w(32767, 8566, 24576, 49151));
    // Column 1 blends with column 0 on the right: 65535 - 65535 * 0.5.
    EXPECT_EQ(stylise::sample_bilinear_16u(m, 1.5, 0), cv::Vec4w(32767, 500, 32768, 65535));
}

TEST(Bilinear, OnePixelRasterAnswersItsPixelEverywhere) {
    const cv::Mat m8(1, 1, CV_8UC4, cv::Scalar(9, 180, 255, 77));
    const cv::Mat m16(1, 1, CV_16UC4, cv::Scalar(9, 40000, 65535, 77));
    for (const double x : {0.0, 0.3, 0.999}) {
        for (const double y : {0.0, 0.5, 0.9999999999}) {
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_EQ(stylise::sample_bilinear_8u(m8, x, y), cv::Vec4b(9, 180, 255, 77));
            EXPECT_EQ(stylise::sample_bilinear_16u(m16, x, y), cv::Vec4w(9, 40000, 65535, 77));
        }
    }
}

// The three steps written out per channel in double, for random rasters and
// positions: near-integer ones, tiny fractions and fractions next to 1
// included, where the rounding of each double step decides the truncation.
template <class T>
cv::Vec<T, 4> scalar_sample(const cv::Mat& m, double x, double y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const int x1 = (x0 + 1) % m.cols, y1 = (y0 + 1) % m.rows;
    const double fx = float(x - x0), fy = float(y - y0);
    cv::Vec<T, 4> r;
    for (int c = 0; c < 4; ++c) {
        const int a = m.at<cv::Vec<T, 4>>(y0, x0)[c], b = m.at<cv::Vec<T, 4>>(y0, x1)[c];
        const int e = m.at<cv::Vec<T, 4>>(y1, x0)[c], g = m.at<cv::Vec<T, 4>>(y1, x1)[c];
        const double top = std::trunc(a + (b - a) * fx);
        const double bottom = std::trunc(e + (g - e) * fx);
        r[c] = T(std::trunc(top + (bottom - top) * fy));
    }
    return r;
}

template <class T>
void expect_scalar_steps(int type, int max) {
    cv::RNG rng(99);
    cv::Mat m(7, 9, type);
    rng.fill(m, cv::RNG::UNIFORM, 0, max + 1);
    m.at<cv::Vec<T, 4>>(3, 4) = cv::Vec<T, 4>::all(T(max));
    m.at<cv::Vec<T, 4>>(3, 5) = cv::Vec<T, 4>::all(0);
    const double offsets[] = {0.0, 1e-300, 1e-17, 1e-12, 1e-9, 0.25, 0.5, 0.99999999, 1 - 1e-16};
    for (int i = 0; i < 20000; ++i) {
        double x = rng.uniform(0.0, 9.0), y = rng.uniform(0.0, 7.0);
        if (i % 2 == 0) {
            x = std::min(std::floor(x) + offsets[i / 2 % 9], std::nextafter(9.0, 0.0));
            y = std::min(std::floor(y) + offsets[i / 18 % 9], std::nextafter(7.0, 0.0));
        }
        ASSERT_EQ(stylise::sample_bilinear<T>(m, x, y), scalar_sample<T>(m, x, y))
            << "(" << x << ", " << y << ")";
    }
}

TEST(Bilinear, EqualsTheScalarStepsEverywhere) {
    expect_scalar_steps<uint8_t>(CV_8UC4, 255);
    expect_scalar_steps<uint16_t>(CV_16UC4, 65535);
}

TEST(Bilinear, ReadsThroughTheRowStride) {
    // A view into a wider raster: the neighbour rows are found by the step.
    cv::Mat wide(3, 5, CV_8UC4, cv::Scalar::all(250));
    cv::Mat view = wide(cv::Rect(1, 1, 2, 2));
    raster_8u().copyTo(view);
    EXPECT_EQ(stylise::sample_bilinear_8u(view, 0.5, 0.5), cv::Vec4b(93, 101, 116, 159));
    EXPECT_EQ(stylise::sample_bilinear_8u(view, 1.25, 0), cv::Vec4b(191, 62, 57, 255));
}

}  // namespace
