// Swirlsmear called directly: the worked smear, the debug view, the Mask,
// the attenuation's ends, fields that are short, empty, of the other depth
// or not finite, and parameters no user interface would let through.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "blur_test_support.h"
#include "effects/noise/packed_field.h"

namespace {

using blur_test::compute;
using blur_test::Depth;
using blur_test::make_inputs;
using blur_test::pixel;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A field carried in a raster of the given type, as Cloudgrain writes it.
cv::Mat carrier(const cv::Mat& field, int type) {
    cv::Mat out(field.size(), type, cv::Scalar::all(0));
    packed_field::write_field(field, out);
    return out;
}

template <class T>
class Swirlsmear : public testing::Test {};
TYPED_TEST_SUITE(Swirlsmear, blur_test::Depths, blur_test::DepthNames);

// 8 rows and gain 1 give L = 4. At (4, 4), F(4, 5) = 0.5 and F(4, 3) = 0.25
// with equal row neighbours: A = 1, B = 0, so the walks end at (3, 4) and
// (5, 4). With attenuation 0.5: (2 * 90 + 0.5 * 30 + 0.5 * 60) / 3 = 75.
TYPED_TEST(Swirlsmear, WorkedCase) {
    using T = TypeParam;
    cv::Mat field(8, 8, CV_32FC1, cv::Scalar(0));
    field.at<float>(5, 4) = 0.5f;
    field.at<float>(3, 4) = 0.25f;
    cv::Mat input(8, 8, Depth<T>::type, cv::Scalar::all(7));
    blur_test::set_pixel(input, 4, 4, {90, 90, 90, 90});
    blur_test::set_pixel(input, 3, 4, {30, 30, 30, 30});
    blur_test::set_pixel(input, 5, 4, {60, 60, 60, 60});
    for (int carrier_type : {CV_8UC4, CV_16UC4}) {
        SCOPED_TRACE(carrier_type);
        host::LogCapture log;
        const cv::Mat out = compute(
            {1.0, 0.5, 0.0},
            make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, carrier_type), {0, 0}}}),
            input.size(), Depth<T>::type);
        EXPECT_EQ(pixel(out, 4, 4), cv::Vec4i(75, 75, 75, 75));
        EXPECT_TRUE(log.contains("length = 4"));
        EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
    }
}

// The log prints L with six significant digits: 1080 rows and gain 16 give
// 8640.
TYPED_TEST(Swirlsmear, LogsTheStreakLength) {
    using T = TypeParam;
    const cv::Mat field(1080, 2, CV_32FC1, cv::Scalar(0));
    const cv::Mat input(1080, 2, Depth<T>::type, cv::Scalar::all(1));
    host::LogCapture log;
    compute({16.0, 0.9, 0.0},
            make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, CV_8UC4), {0, 0}}}),
            input.size(), Depth<T>::type);
    EXPECT_TRUE(log.contains("length = 8640"));
}

// Debug: grey cvRound(gain * F * S), saturated, opaque; halves to even.
TYPED_TEST(Swirlsmear, DebugViewShowsTheScaledField) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    const float values[] = {0.5f, 0.25f, -1.0f, kNaNf, 2.0f, 0.0f};
    cv::Mat field(1, 6, CV_32FC1);
    for (int x = 0; x < 6; ++x) field.at<float>(0, x) = values[x];
    const cv::Mat input(1, 6, Depth<T>::type, cv::Scalar::all(9));
    for (double debug : {0.5, 1.0}) {
        host::LogCapture log;
        const cv::Mat out = compute(
            {1.0, 0.9, debug},
            make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, Depth<T>::type), {0, 0}}}),
            input.size(), Depth<T>::type);
        const int half = sizeof(T) == 1 ? 128 : 32768;  // 127.5 and 32767.5 round to even
        const int quarter = sizeof(T) == 1 ? 64 : 16384;  // 63.75 and 16383.75
        const int expected[] = {half, quarter, 0, 0, S, 0};
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(pixel(out, x, 0), cv::Vec4i(expected[x], expected[x], expected[x], S)) << x;
        }
        EXPECT_FALSE(log.contains("length = 0.5"));
    }
    // Without an Input nothing is drawn, debug or not.
    const cv::Mat none = compute({1.0, 0.9, 1.0},
                                 make_inputs(3, {{1, carrier(field, Depth<T>::type), {0, 0}}}),
                                 input.size(), Depth<T>::type);
    EXPECT_EQ(cv::countNonZero(none.reshape(1)), 0);
}

// Attenuation 0 weighs only the pixel itself; 1 gives the plain mean over
// both walks, the pixel counted twice. A zero gain leaves the Input as it
// is.
TYPED_TEST(Swirlsmear, AttenuationEnds) {
    using T = TypeParam;
    cv::RNG rng(29);
    const cv::Mat input = blur_test::random_image(rng, 8, 8, Depth<T>::type);
    cv::Mat field(8, 8, CV_32FC1, cv::Scalar(0));
    field.at<float>(5, 4) = 0.5f;
    field.at<float>(3, 4) = 0.25f;
    const vrlu::InputSet inputs =
        make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, CV_8UC4), {0, 0}}});
    EXPECT_EQ(effect_test::first_difference(compute({1.0, 0.0, 0.0}, inputs, input.size(), Depth<T>::type), input), "");
    EXPECT_EQ(effect_test::first_difference(compute({0.0, 0.9, 0.0}, inputs, input.size(), Depth<T>::type), input), "");
    const cv::Mat mean = compute({1.0, 1.0, 0.0}, inputs, input.size(), Depth<T>::type);
    const cv::Vec4i c = pixel(input, 4, 4), l = pixel(input, 3, 4), r = pixel(input, 5, 4);
    for (int k = 0; k < 4; ++k) {
        const float acc = (((static_cast<float>(c[k]) + static_cast<float>(l[k])) +
                            static_cast<float>(c[k])) +
                           static_cast<float>(r[k])) *
                          (1.0f / 4.0f);
        EXPECT_EQ(pixel(mean, 4, 4)[k], static_cast<int>(std::nearbyint(acc))) << k;
    }
}

// A non-zero Mask alpha zeroes the field under it: a Mask over the region
// and one pixel around it leaves the region as the Input (alpha 1 masks as
// fully as S). Outside the Mask the smear goes on.
TYPED_TEST(Swirlsmear, MaskClearsTheField) {
    using T = TypeParam;
    cv::RNG rng(31);
    const cv::Mat input = blur_test::random_image(rng, 12, 12, Depth<T>::type);
    cv::Mat field(12, 12, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, 0.0f, 1.0f);
    cv::Mat mask(5, 5, Depth<T>::type, cv::Scalar(0, 0, 0, 1));
    const cv::Mat noise = carrier(field, CV_8UC4);
    const cv::Mat noise_before = noise.clone();
    const cv::Mat out = compute(
        {1.0, 0.9, 0.0},
        make_inputs(3, {{0, input, {0, 0}}, {1, noise, {0, 0}}, {2, mask, {3.7, 2.2}}}),
        input.size(), Depth<T>::type);
    // The Mask covers columns 3..7 and rows 2..6 (the floor of its offset).
    for (int y = 3; y <= 5; ++y)
        for (int x = 4; x <= 6; ++x) EXPECT_EQ(pixel(out, x, y), pixel(input, x, y)) << x << ", " << y;
    EXPECT_EQ(effect_test::first_difference(noise, noise_before), "");
    const cv::Mat unmasked = compute({1.0, 0.9, 0.0},
                                     make_inputs(3, {{0, input, {0, 0}}, {1, noise, {0, 0}}}),
                                     input.size(), Depth<T>::type);
    EXPECT_NE(effect_test::first_difference(unmasked, input), "");
}

// A NaN or infinite field value ends the walks of the pixels whose
// differences it enters where they start; so does an end point beyond a
// billion pixels.
TYPED_TEST(Swirlsmear, FieldsWithoutFiniteEndsLeaveThePixel) {
    using T = TypeParam;
    cv::RNG rng(37);
    const cv::Mat input = blur_test::random_image(rng, 8, 8, Depth<T>::type);
    for (float bad : {kNaNf, std::numeric_limits<float>::infinity(), 1e30f}) {
        SCOPED_TRACE(bad);
        cv::Mat field(8, 8, CV_32FC1, cv::Scalar(0));
        field.at<float>(5, 4) = bad;
        const cv::Mat out =
            compute({1.0, 0.9, 0.0},
                    make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, CV_8UC4), {0, 0}}}),
                    input.size(), Depth<T>::type);
        EXPECT_EQ(pixel(out, 4, 4), pixel(input, 4, 4));  // F(4, 5) - F(4, 3)
        EXPECT_EQ(pixel(out, 4, 6), pixel(input, 4, 6));  // F(4, 7) - F(4, 5)
    }
}

// End points truncate toward zero: an end at -0.7 lies in column 0.
TYPED_TEST(Swirlsmear, EndPointsTruncateTowardZero) {
    using T = TypeParam;
    cv::Mat input(8, 8, Depth<T>::type, cv::Scalar::all(0));
    blur_test::set_pixel(input, 0, 4, {100, 100, 100, 100});
    blur_test::set_pixel(input, 1, 4, {40, 40, 40, 40});
    blur_test::set_pixel(input, 2, 4, {20, 20, 20, 20});
    cv::Mat field(8, 8, CV_32FC1, cv::Scalar(0));
    // L = 4: A = 0.425 * 4 = 1.7, so e1 = (int)(1 - 1.7) = 0 and
    // e2 = (int)(1 + 1.7) = 2.
    field.at<float>(5, 1) = 0.425f;
    const cv::Mat out =
        compute({1.0, 0.5, 0.0},
                make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, CV_8UC4), {0, 0}}}),
                input.size(), Depth<T>::type);
    const float acc = (((40.0f + 50.0f) + 40.0f) + 10.0f) * (1.0f / 3.0f);
    const int v = static_cast<int>(std::nearbyint(acc));
    EXPECT_EQ(pixel(out, 1, 4), cv::Vec4i(v, v, v, v));
}

// A field short of the output in either direction, an empty one, or one of
// the other depth never reads past its raster: the missing values read 0,
// with a WARNING.
TYPED_TEST(Swirlsmear, ShortAndEmptyFieldsReadZero) {
    using T = TypeParam;
    cv::RNG rng(41);
    const cv::Mat input = blur_test::random_image(rng, 9, 10, Depth<T>::type);
    cv::Mat field(9, 10, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, 0.0f, 1.0f);
    const cv::Mat full = carrier(field, CV_8UC4);
    struct Case {
        const char* what;
        cv::Mat noise;
    };
    for (const Case& c : {Case{"short rows", full.rowRange(0, 4).clone()},
                          Case{"short columns", full.colRange(0, 3).clone()},
                          Case{"empty", cv::Mat()},
                          Case{"16-bit, half as wide", carrier(field.colRange(0, 4), CV_16UC4)}}) {
        SCOPED_TRACE(c.what);
        host::LogCapture log;
        compute({1.0, 0.9, 0.0}, make_inputs(3, {{0, input, {0, 0}}, {1, c.noise, {0, 0}}}),
                input.size(), Depth<T>::type);
        compute({1.0, 0.9, 1.0}, make_inputs(3, {{0, input, {0, 0}}, {1, c.noise, {0, 0}}}),
                input.size(), Depth<T>::type);
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 2u);
    }
    // The empty field is all zero: no streaks.
    const cv::Mat out = compute({1.0, 0.9, 0.0},
                                make_inputs(3, {{0, input, {0, 0}}, {1, cv::Mat(), {0, 0}}}),
                                input.size(), Depth<T>::type);
    EXPECT_EQ(effect_test::first_difference(out, input), "");
    // A 16-bit carrier of the output's width holds twice the values needed:
    // the same field as the 8-bit one.
    cv::Mat wide(9, 10, CV_16UC4, cv::Scalar::all(0));
    packed_field::write_field(field, wide);
    EXPECT_EQ(effect_test::first_difference(
                  compute({1.0, 0.9, 0.0}, make_inputs(3, {{0, input, {0, 0}}, {1, wide, {0, 0}}}),
                          input.size(), Depth<T>::type),
                  compute({1.0, 0.9, 0.0}, make_inputs(3, {{0, input, {0, 0}}, {1, full, {0, 0}}}),
                          input.size(), Depth<T>::type)),
              "");
}

TYPED_TEST(Swirlsmear, OneThreadAndSeveralGiveTheSameBits) {
    using T = TypeParam;
    cv::RNG rng(43);
    const cv::Mat input = blur_test::random_image(rng, 40, 50, Depth<T>::type);
    cv::Mat field(40, 50, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, 0.0f, 1.0f);
    cv::GaussianBlur(field, field, cv::Size(9, 9), 0);
    const vrlu::InputSet inputs =
        make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, CV_8UC4), {0, 0}}});
    const cv::Mat one = compute({1.0, 0.9, 0.0}, inputs, input.size(), Depth<T>::type, 1);
    const cv::Mat several = compute({1.0, 0.9, 0.0}, inputs, input.size(), Depth<T>::type, 7);
    EXPECT_EQ(effect_test::first_difference(several, one), "");
}

// gain and attenuation that are not finite floats are refused; everything
// else is computed, however far out of range.
TYPED_TEST(Swirlsmear, ExtremeParametersAreComputedOrRefused) {
    using T = TypeParam;
    cv::RNG rng(47);
    const cv::Mat input = blur_test::random_image(rng, 6, 7, Depth<T>::type);
    cv::Mat field(6, 7, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, 0.0f, 1.0f);
    const vrlu::InputSet inputs =
        make_inputs(3, {{0, input, {0, 0}}, {1, carrier(field, CV_8UC4), {0, 0}}});
    for (int i = 0; i < 3; ++i) {
        for (double v : {blur_test::kNaN, blur_test::kInf, -blur_test::kInf, 1e300, -1e300, -1e-9,
                         1.0 + 1e-9, 2.0 + 1e-9, 0.0, -0.0, 1e30, -1e30}) {
            SCOPED_TRACE(std::to_string(i) + " = " + std::to_string(v));
            vrlu::Params params{16.0, 0.9, 0.0};
            params[i] = v;
            host::LogCapture log;
            const cv::Mat out = compute(params, inputs, input.size(), Depth<T>::type);
            const bool refused = !log.texts_starting_with("WARNING").empty();
            EXPECT_EQ(refused, i < 2 && !(std::fabs(v) <= 3.4e38)) << v;
            if (refused) {
                EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
            }
        }
    }
}

}  // namespace
