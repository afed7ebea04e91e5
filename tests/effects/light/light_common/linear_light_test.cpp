// The decode step and the encode passes the light effects share: where the
// input lands in the light image and what it holds there, the refusals, and
// the encoded channels against the scalar reference.
#include "linear_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <optional>

#include "framework/pixel.h"
#include "host/log_capture.h"
#include "light_common/light_test_support.h"

namespace {

using light_test::Depth;

// Each test runs once per pixel depth, feeding the light steps and checking what comes out. For
// the decode, random images go through a one-port input set into decode(), and expect_light()
// looks up each channel in a separately built exposure table. The encode passes get hand-picked,
// random or freshly decoded light, and their output is compared with a scalar reference, with each
// other, or across thread counts. The table must be built with the same k and p that decode()
// received, and the optional tested before its image is used.
template <class T>
class LinearLight : public testing::Test {
protected:
    using D = Depth<T>;

    cv::Mat random_input(int rows, int cols, int type, uint64_t seed) const {
        cv::Mat image(rows, cols, type);
        cv::RNG rng(seed);
        // For integer images the upper bound of a uniform fill is exclusive, so 256 and 65536 give
        // the full ranges 0..255 and 0..65535. The bound follows the image's own type, since some
        // inputs have the depth the output does not.
        rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
        return image;
    }

    std::optional<cv::Mat> decode(const cv::Mat& input, cv::Point2d offset, cv::Size out_size,
                                  float k = 1.0f, float p = 2.2f) const {
        vrlu::InputSet inputs(1);
        inputs.set_input(0, input, offset);
        // This image is const and all zero, so the light can only be read from the returned
        // optional, never from here.
        const cv::Mat out(out_size, D::type, cv::Scalar::all(0));
        return light::decode_light_image<T>(inputs, out, k, p);
    }

    // Every light pixel: the table's amounts of the input's channel values
    // (after value(v), the depth conversion) inside the region at corner,
    // zero outside.
    template <class Value>
    void expect_light(const cv::Mat& light, const cv::Mat& input, cv::Point corner,
                      const float* table, Value&& value) const {
        // The type comes first because at<cv::Vec3f> would misread any other layout. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(light.type(), CV_32FC3);
        for (int y = 0; y < light.rows; ++y) {
            for (int x = 0; x < light.cols; ++x) {
                const cv::Vec3f got = light.at<cv::Vec3f>(y, x);
                // With corner (2, 2), light pixel (3, 2) reads input pixel (1, 0), while (1, 2)
                // gives ix = -1 and has to be zero.
                const int ix = x - corner.x, iy = y - corner.y;
                const bool inside = ix >= 0 && iy >= 0 && ix < input.cols && iy < input.rows;
                for (int c = 0; c < 3; ++c) {
                    // The value callback runs only inside the region, so it never reads beyond the
                    // input. It must return a channel value in the output's depth, because that is
                    // what the table is indexed by.
                    const float expected = inside ? table[value(input, ix, iy, c)] : 0.0f;
                    ASSERT_EQ(got[c], expected) << "at (" << x << ", " << y << ") channel " << c;
                }
            }
        }
    }

    // Any depth but CV_8U is read as 16-bit, so m must be a four-channel 8-bit or 16-bit image.
    static int same_depth(const cv::Mat& m, int x, int y, int c) {
        return m.depth() == CV_8U ? m.at<cv::Vec4b>(y, x)[c] : m.at<cv::Vec4w>(y, x)[c];
    }
};

// The fixture is a template, so its members are reached through this-> and its types through
// TestFixture.
TYPED_TEST_SUITE(LinearLight, light_test::Depths);

// (1.5, 2.5) rounds half to even onto (2, 2); the alpha channel, random
// here, plays no part.
TYPED_TEST(LinearLight, DecodesTheInputIntoItsRoundedRegion) {
    // Three columns by two rows at (2, 2) cover x 2..4 and y 2..3 of the 7 x 6 light image. That
    // leaves a two-pixel border on every side that has to stay zero.
    const cv::Mat input = this->random_input(2, 3, TestFixture::D::type, 3);
    const std::optional<cv::Mat> light = this->decode(input, {1.5, 2.5}, {7, 6}, 1.5f, 1.8f);
    ASSERT_TRUE(light);
    EXPECT_EQ(light->size(), cv::Size(7, 6));
    // Both k and p differ from decode()'s defaults here, so a decode that ignored either argument
    // would not match this table.
    const auto table = vrlu::make_exposure_table<TypeParam>(1.5f, 1.8f);
    this->expect_light(*light, input, {2, 2}, table.get(), TestFixture::same_depth);
}

TYPED_TEST(LinearLight, HalvesRoundToEven) {
    const cv::Mat input = this->random_input(3, 2, TestFixture::D::type, 4);
    // 10.5 goes down to 10 and 11.5 up to 12. Rounding halves upward would give 11 and 12, and
    // truncation 10 and 11, so the pair tells the three rules apart.
    const std::optional<cv::Mat> light = this->decode(input, {10.5, 11.5}, {14, 16});
    ASSERT_TRUE(light);
    const auto table = vrlu::make_exposure_table<TypeParam>(1.0f, 2.2f);
    this->expect_light(*light, input, {10, 12}, table.get(), TestFixture::same_depth);
}

// 8-bit values are scaled by 257 into 16 bits, 16-bit ones divided by 257
// and rounded into 8 bits.
TYPED_TEST(LinearLight, BringsAnInputOfTheOtherDepthToTheOutputDepth) {
    const cv::Mat input = this->random_input(3, 4, TestFixture::D::other_type, 5);
    const std::optional<cv::Mat> light = this->decode(input, {1, 0}, {6, 4});
    ASSERT_TRUE(light);
    const auto table = vrlu::make_exposure_table<TypeParam>(1.0f, 2.2f);
    this->expect_light(
        *light, input, {1, 0}, table.get(), [](const cv::Mat& m, int x, int y, int c) {
            const int v = TestFixture::same_depth(m, x, y, c);
            // An 8-bit 200 becomes 51400 and 255 becomes 65535; a 16-bit 50000 is 194.55 and
            // becomes 195. As 257 is odd, no 16-bit value falls exactly on a half, so the tie rule
            // of lround does not matter.
            return m.depth() == CV_8U ? v * 257 : static_cast<int>(std::lround(v / 257.0));
        });
}

TYPED_TEST(LinearLight, RefusesWhatItCannotPlace) {
    host::LogCapture log;
    const cv::Mat input = this->random_input(2, 2, TestFixture::D::type, 6);
    for (double bad : {std::nan(""), 1e300, -1e300}) {
        SCOPED_TRACE(bad);
        log.clear();
        EXPECT_FALSE(this->decode(input, {bad, 0}, {4, 4}));
        EXPECT_FALSE(this->decode(input, {0, bad}, {4, 4}));
        // One warning for the bad x offset and one for the bad y. The log is cleared for each
        // value, so the counts do not add up over the loop.
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 2u);
    }
    log.clear();
    EXPECT_FALSE(this->decode(cv::Mat(2, 2, CV_32FC4, cv::Scalar::all(0)), {0, 0}, {4, 4}));
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);

    // A region outside the light image is OpenCV's to refuse.
    EXPECT_THROW(this->decode(input, {3, 0}, {4, 4}), cv::Exception);
    // Column 0 of the light would still be covered here, yet the region is not clipped to fit:
    // partial overlap throws as well.
    EXPECT_THROW(this->decode(input, {-1, 0}, {4, 4}), cv::Exception);
}

// Light amounts through both encode passes, against the scalar reference.
TYPED_TEST(LinearLight, EncodesEveryChannelAndMakesThePixelOpaque) {
    using T = TypeParam;
    constexpr int S = TestFixture::D::S;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Positions matter: the checks at the end of the loop read pixels 0, 7, 8 and 9 as zero, 1e30,
    // infinity and NaN. New amounts belong at the end.
    const float amounts[] = {0.0f, 0.001f, 0.1f, 0.37f, 1.0f, 2.5f, 17.0f, 1e30f, inf, nan, -0.5f};
    cv::Mat light(1, static_cast<int>(std::size(amounts)), CV_32FC3);
    for (int x = 0; x < light.cols; ++x) {
        // The three channels get different multiples, so swapped channels show up. Zero, infinity
        // and NaN are unchanged by the scaling, and 2e30 still fits a float.
        light.at<cv::Vec3f>(0, x) = cv::Vec3f(amounts[x], amounts[x] * 0.5f, amounts[x] * 2.0f);
    }
    struct Case {
        float k, p, gain;
    };
    for (const Case& c : {Case{1.0f, 2.2f, 2.0f}, Case{0.125f, 1.0f, 3.0f}, Case{8.0f, 0.1f, 0.1f},
                          Case{1.0f, 5.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " p " << c.p << " gain " << c.gain);
        cv::Mat plain(light.size(), TestFixture::D::type, cv::Scalar::all(0));
        // Both outputs start at zero, alpha included, so a full alpha afterwards proves that the
        // pass wrote it.
        cv::Mat gained(light.size(), TestFixture::D::type, cv::Scalar::all(0));
        light::expose_bgr_opaque_rows<T>(light, c.k, c.p, plain);
        light::expose_bgr_gain_opaque_rows<T>(c.gain, light, c.k, c.p, gained);
        for (int x = 0; x < light.cols; ++x) {
            const cv::Vec3f L = light.at<cv::Vec3f>(0, x);
            const T* pp = plain.ptr<T>(0) + 4 * x;
            const T* gp = gained.ptr<T>(0) + 4 * x;
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_EQ(pp[ch], light_test::encoded<T>(c.k * L[ch], c.p)) << x << " " << ch;
                // Float products depend on their grouping. The reference multiplies by the gain
                // first and by k second, and the comparison is exact, so a pass that formed gain *
                // k beforehand could differ in the last bit.
                EXPECT_EQ(gp[ch], light_test::encoded<T>((c.gain * L[ch]) * c.k, c.p))
                    << x << " " << ch;
            }
            EXPECT_EQ(pp[3], S);
            EXPECT_EQ(gp[3], S);
        }
        // Hand-known ends: no light is black, overwhelming light full scale,
        // NaN black.
        EXPECT_EQ(plain.ptr<T>(0)[0], 0);
        EXPECT_EQ(plain.ptr<T>(0)[4 * 7], S);
        EXPECT_EQ(plain.ptr<T>(0)[4 * 8], S);
        EXPECT_EQ(plain.ptr<T>(0)[4 * 9], 0);
    }
}

TYPED_TEST(LinearLight, GainOneEncodesAsThePassWithoutGain) {
    using T = TypeParam;
    cv::Mat light(37, 41, CV_32FC3);
    cv::RNG(8).fill(light, cv::RNG::UNIFORM, 0.0, 6.0);
    // These outputs are not initialised, so the comparison also relies on both passes writing all
    // four channels of every pixel.
    cv::Mat plain(light.size(), TestFixture::D::type), gained(light.size(), TestFixture::D::type);
    light::expose_bgr_opaque_rows<T>(light, 1.3f, 2.2f, plain);
    light::expose_bgr_gain_opaque_rows<T>(1.0f, light, 1.3f, 2.2f, gained);
    // The infinity norm is the largest difference in any channel, so 0.0 means the images are
    // equal throughout. Multiplying a float by 1.0f is exact, which is why no tolerance is needed.
    EXPECT_EQ(cv::norm(plain, gained, cv::NORM_INF), 0.0);
}

TYPED_TEST(LinearLight, SameBitsOnOneAndSeveralThreads) {
    using T = TypeParam;
    const cv::Mat input = this->random_input(61, 53, TestFixture::D::type, 9);
    // Decode and encode both run inside the lambda, so the thread count applies to the two of
    // them. The 53 x 61 input at (3, 2) fits inside the 59 x 67 light image with a margin all
    // round.
    const auto run = [&] {
        cv::Mat light = *this->decode(input, {3, 2}, {59, 67});
        cv::Mat out(light.size(), TestFixture::D::type);
        light::expose_bgr_gain_opaque_rows<T>(2.0f, light, 1.0f, 2.2f, out);
        return out;
    };
    const cv::Mat one = light_test::with_threads(1, run);
    for (int threads : {2, 5}) {
        const cv::Mat many = light_test::with_threads(threads, run);
        EXPECT_EQ(cv::norm(one, many, cv::NORM_INF), 0.0) << threads << " threads";
    }
}

}  // namespace
