// The bloom pyramid on images small enough to work out by hand: the number
// of levels a size and a level index give, the area halving from the
// unblurred level, OpenCV's fixed 3 x 3 and 5 x 5 Gaussian kernels with the
// reflect-101 border, and the bilinear collapse.
#include "bloom_pyramid.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "light_common/light_test_support.h"

namespace {

cv::Mat delta_image(int rows, int cols, int x, int y, float value) {
    cv::Mat image(rows, cols, CV_32FC3, cv::Scalar::all(0));
    image.at<cv::Vec3f>(y, x) = cv::Vec3f(value, value, value);
    return image;
}

// Every channel of every pixel against a table of rows.
void expect_channels(const cv::Mat& image, const std::vector<std::vector<float>>& expected) {
    ASSERT_EQ(image.type(), CV_32FC3);
    ASSERT_EQ(image.rows, static_cast<int>(expected.size()));
    for (int y = 0; y < image.rows; ++y) {
        ASSERT_EQ(image.cols, static_cast<int>(expected[y].size()));
        for (int x = 0; x < image.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(image.at<cv::Vec3f>(y, x)[c], expected[y][x])
                    << "pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

// Every halving, blur and upsampling of a constant is that constant, so the
// result is the constant times the number of levels built.
struct LevelCase {
    const char* what;
    int cols, rows, levels, half_size;
    int expected_levels;
};

class BloomLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(BloomLevels, ConstantImageComesOutTimesTheLevelCount) {
    const LevelCase& k = GetParam();
    const float c = 0.375f;
    cv::Mat image(k.rows, k.cols, CV_32FC3, cv::Scalar(c, 2 * c, 4 * c));
    light::bloom_pyramid(image, k.levels, k.half_size);
    ASSERT_EQ(image.type(), CV_32FC3);
    ASSERT_EQ(image.size(), cv::Size(k.cols, k.rows));
    // Area weights such as 1/6 and 0.4 are not exact in single precision:
    // a few units in the last place per level, far below one level's c.
    const float tolerance = 1e-5f;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3f v = image.at<cv::Vec3f>(y, x);
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_NEAR(v[ch], k.expected_levels * c * float(1 << ch), tolerance)
                    << "pixel (" << x << ", " << y << ") channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BloomLevels,
    testing::Values(
        // 64 x 48, 32 x 24, 16 x 12, 8 x 6, 4 x 3, 2 x 1.
        LevelCase{"stops_at_one_row", 64, 48, 32, 1, 6},
        // 5 x 5, 2 x 2, 1 x 1.
        LevelCase{"odd_sizes_halve_down", 5, 5, 10, 1, 3}, LevelCase{"one_row", 7, 1, 5, 1, 1},
        LevelCase{"one_column", 1, 7, 5, 1, 1}, LevelCase{"level_index_0", 64, 48, 0, 2, 1},
        LevelCase{"level_index_2", 64, 48, 2, 1, 3}, LevelCase{"no_blur", 64, 48, 8, 0, 6},
        // Outside the level range: below 0 is one level, far above is no
        // more than the size allows (and no list of INT_MAX levels).
        LevelCase{"negative_level_index", 64, 48, -3, 1, 1},
        LevelCase{"int_min_level_index", 64, 48, INT_MIN, 1, 1},
        LevelCase{"int_max_level_index", 64, 48, INT_MAX, 1, 6},
        LevelCase{"largest_kernel", 6, 4, 3, light::kMaxBloomHalfSize, 3}),
    [](const testing::TestParamInfo<LevelCase>& case_info) {
        return std::string(case_info.param.what);
    });

// With no blur the levels are the area halvings themselves. 4 x 4 with 16 at
// (0, 0): level 1 is 2 x 2 with 4 at (0, 0), level 2 is 1 x 1 holding 1.
// Upsampled to 2 x 2, level 2 adds 1 everywhere: S1 = 1 + 4 d. Upsampling 2
// x 2 to 4 x 4 weighs source column 0 by w = 1, 0.75, 0.25, 0 across the
// destination columns (centres at -0.25, 0.25, 0.75, 1.25, clamped), so
// S0(x, y) = 16 d + 1 + 4 w(x) w(y).
TEST(BloomPyramid, DeltaThroughHalvingAndCollapse) {
    cv::Mat image = delta_image(4, 4, 0, 0, 16.0f);
    light::bloom_pyramid(image, 2, 0);
    expect_channels(image,
                    {{21, 4, 2, 1}, {4, 3.25f, 1.75f, 1}, {2, 1.75f, 1.25f, 1}, {1, 1, 1, 1}});
}

// The 3 x 3 kernel for both sigmas 0 is 0.25, 0.5, 0.25. Reflect-101 mirrors
// about the edge pixel, so a corner delta keeps only the centre and inner
// weights: 16 x 0.5 x 0.5 at the corner.
TEST(BloomPyramid, LevelZeroIsTheFixedThreeByThreeBlurWithReflect101) {
    cv::Mat image = delta_image(3, 3, 0, 0, 16.0f);
    light::bloom_pyramid(image, 0, 1);
    expect_channels(image, {{4, 2, 0}, {2, 1, 0}, {0, 0, 0}});
}

// The 5 x 5 kernel for both sigmas 0 is (1, 4, 6, 4, 1) / 16; in a 7 x 7
// image a centre delta's spread stays clear of the reflected border.
TEST(BloomPyramid, LevelZeroIsTheFixedFiveByFiveBlur) {
    cv::Mat image = delta_image(7, 7, 3, 3, 256.0f);
    light::bloom_pyramid(image, 0, 2);
    expect_channels(image, {{0, 0, 0, 0, 0, 0, 0},
                            {0, 1, 4, 6, 4, 1, 0},
                            {0, 4, 16, 24, 16, 4, 0},
                            {0, 6, 24, 36, 24, 6, 0},
                            {0, 4, 16, 24, 16, 4, 0},
                            {0, 1, 4, 6, 4, 1, 0},
                            {0, 0, 0, 0, 0, 0, 0}});
}

// Level 1 is halved from the unblurred image: 16 at (0, 0) averages to 4 at
// (0, 0) of 2 x 2, whose reflect-101 blur puts 0.5 x 0.5 x 4 = 1 in every
// pixel (each 2-pixel row reflects onto itself). Upsampled, that adds 1 to
// level 0's blur. Halving the blurred level instead would give 2.25 at (0, 0).
TEST(BloomPyramid, HalvesTheUnblurredLevel) {
    cv::Mat image = delta_image(4, 4, 0, 0, 16.0f);
    light::bloom_pyramid(image, 1, 1);
    expect_channels(image, {{5, 3, 1, 1}, {3, 2, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
}

TEST(BloomPyramid, BuildsTheResultInANewBuffer) {
    cv::Mat image = delta_image(8, 8, 3, 3, 1.0f);
    const cv::Mat before = image;
    const cv::Mat copy = image.clone();
    light::bloom_pyramid(image, 3, 1);
    EXPECT_NE(image.data, before.data);
    EXPECT_EQ(cv::norm(before, copy, cv::NORM_INF), 0.0);
}

TEST(BloomPyramid, RefusesKernelHalfSizesOutsideItsRange) {
    for (int half_size : {-1, INT_MIN, light::kMaxBloomHalfSize + 1, INT_MAX}) {
        SCOPED_TRACE(half_size);
        cv::Mat image(4, 4, CV_32FC3, cv::Scalar::all(1));
        EXPECT_THROW(light::bloom_pyramid(image, 2, half_size), cv::Exception);
    }
}

// The banded blur against one whole-image GaussianBlur, for sizes of one
// band and of many, kernels wider than a band's halo and than the image.
TEST(BloomPyramid, BandedBlurHasTheBitsOfOneWholeImageBlur) {
    struct Case {
        int cols, rows, half_size;
    };
    for (const Case& c :
         {Case{1, 1, 1}, Case{7, 1, 2}, Case{1, 9, 1}, Case{64, 48, 0}, Case{300, 200, 5},
          Case{97, 1000, 32}, Case{50, 1000, 100}, Case{13, 700, 400}}) {
        SCOPED_TRACE(testing::Message()
                     << c.cols << " x " << c.rows << " half size " << c.half_size);
        cv::Mat image(c.rows, c.cols, CV_32FC3);
        cv::RNG(c.rows * 31 + c.cols).fill(image, cv::RNG::UNIFORM, -2.0, 9.0);
        const int k = 2 * c.half_size + 1;
        cv::Mat whole;
        cv::GaussianBlur(image, whole, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
        for (int threads : {1, 4}) {
            const cv::Mat banded = light_test::with_threads(threads, [&] {
                cv::Mat out;
                light::gaussian_blur_bands(image, out, c.half_size);
                return out;
            });
            ASSERT_EQ(banded.size(), whole.size());
            EXPECT_EQ(std::memcmp(banded.data, whole.data, whole.total() * whole.elemSize()), 0)
                << threads << " threads";
        }
    }
}

TEST(BloomPyramid, SameBitsOnOneAndSeveralThreads) {
    cv::Mat image(333, 517, CV_32FC3);
    cv::RNG(12).fill(image, cv::RNG::UNIFORM, 0.0, 4.0);
    const auto run = [&] {
        cv::Mat bloomed = image;
        light::bloom_pyramid(bloomed, 8, 5);
        return bloomed;
    };
    const cv::Mat one = light_test::with_threads(1, run);
    for (int threads : {2, 7}) {
        const cv::Mat many = light_test::with_threads(threads, run);
        EXPECT_EQ(std::memcmp(one.data, many.data, one.total() * one.elemSize()), 0) << threads;
    }
}

TEST(BloomPyramid, EmptyImageStaysEmpty) {
    cv::Mat image(0, 0, CV_32FC3);
    EXPECT_NO_THROW(light::bloom_pyramid(image, 4, 1));
    EXPECT_TRUE(image.empty());
}

}  // namespace
