// Ripplepane's compute called directly: a flat field, absorption alone and a
// linear ramp worked out by hand; the mask weight, offsets, the degenerate
// rays, "Noise" carriers that are short, empty or of the other depth, the
// blur's refusals; and a plain scalar reference of the whole per-pixel
// formula for random fields, with one thread and several.

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bilinear.h"
#include "effects/noise/packed_field.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"
#include "effect_test_support.h"

namespace {

using effect_test::kInf;
using effect_test::kNaN;

enum Param { kGain = 0, kEta, kHeight, kDepth, kRed, kGreen, kBlue, kBlur };

// The defaults, with no blur so that the Input is sampled as given.
vrlu::Params sharp_defaults() { return {1, 2, 1, 1, 0, 0, 0, 0}; }

vrlu::Params with(vrlu::Params p, std::initializer_list<std::pair<Param, double>> changes) {
    for (const auto& [index, value] : changes) p[index] = value;
    return p;
}

template <class T>
constexpr int mat_type() {
    return vrlu::Channel<T>::mat_type;
}

// A carrier of the field's size (CV_8UC4 or CV_16UC4) holding it packed.
cv::Mat carrier(const cv::Mat& field, int type) {
    cv::Mat c(field.size(), type, cv::Scalar::all(0));
    packed_field::write_field(field, c);
    return c;
}

cv::Mat constant_field(cv::Size size, float value) { return cv::Mat(size, CV_32FC1, cv::Scalar(value)); }

struct Ports {
    cv::Mat input;
    cv::Point2d input_origin{0, 0};
    cv::Mat noise;
    cv::Point2d noise_origin{0, 0};
    cv::Mat mask;  // empty: not delivered
    cv::Point2d mask_origin{0, 0};
};

cv::Mat run(const vrlu::Params& params, const Ports& ports, cv::Size size, int type) {
    vrlu::InputSet inputs(3);
    inputs.set_input(0, ports.input, ports.input_origin);
    inputs.set_input(1, ports.noise, ports.noise_origin);
    if (!ports.mask.empty()) inputs.set_input(2, ports.mask, ports.mask_origin);
    cv::Mat out(size, type, cv::Scalar::all(0));
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    EXPECT_EQ(fx->compute(vrlu::RenderConfig{}, params, inputs, out), 0);
    return out;
}

using effect_test::first_difference;
using effect_test::random_image;

// ---------------------------------------------------------------------------
// A plain scalar reference, one pixel at a time, written from the formulas
// (neighbour wrap by modulo, the mask and sample tests spelled out).

template <class T>
cv::Vec<T, 4> reference_pixel(const vrlu::Params& prm, const Ports& ports, const cv::Mat& input,
                              const cv::Mat& mask, const cv::Mat& field, const float* table,
                              int rows, int x, int y) {
    const float gain = float(prm[kGain]), eta = float(prm[kEta]), depth = float(prm[kDepth]);
    const float hpx = float(rows * prm[kHeight]);
    const float absorb[3] = {float(prm[kBlue]), float(prm[kGreen]), float(prm[kRed])};
    const int fc = field.cols, fr = field.rows;
    auto F = [&](int c, int r) { return field.at<float>((r + fr) % fr, (c + fc) % fc); };
    const float half = gain * 0.5f;
    const float gx = (F(x + 1, y) - F(x - 1, y)) * half;
    const float gy = (F(x, y + 1) - F(x, y - 1)) * half;
    const float hs = gain * F(x, y);
    float w = 0.0f;
    const double mxd = double(x) - ports.mask_origin.x, myd = double(y) - ports.mask_origin.y;
    if (std::trunc(mxd) >= 0 && std::trunc(mxd) < mask.cols && std::trunc(myd) >= 0 &&
        std::trunc(myd) < mask.rows) {
        w = float(mask.at<cv::Vec<T, 4>>(int(myd), int(mxd))[3]) * vrlu::Channel<T>::inv_max;
    }
    const double len = std::sqrt(double(gy) * gy + double(gx) * gx + 1.0);
    const float nx = float(-gx / len), ny = float(-gy / len), nz = float(1.0 / len);
    const float vx = 0.0f, vy = 0.0f, vz = -1.0f;
    const float c = nx * vx + ny * vy + nz * vz;
    const double rad = 1 - (1 - double(c) * c) * double(eta * eta);
    if (rad < 0) return cv::Vec<T, 4>::all(0);
    const double kf = std::sqrt(rad) + double(eta) * c;
    const float tx = vx * eta - float(nx * kf);
    const float ty = vy * eta - float(ny * kf);
    const float tz = vz * eta - float(nz * kf);
    const float s = -(hpx / tz);
    const double X = double(tx * s * w + float(x)) - ports.input_origin.x;
    const double Y = double(ty * s * w + float(y)) - ports.input_origin.y;
    if (!(X >= 0 && X < input.cols && Y >= 0 && Y < input.rows)) return cv::Vec<T, 4>::all(0);
    const float o = -(std::fabs(hs + depth) / tz);
    const float ox = tx * o, oy = ty * o, oz = tz * o;
    const float L = float(std::sqrt(double(ox) * ox + double(oy) * oy + double(oz) * oz));
    const cv::Vec<T, 4> p = stylise::sample_bilinear<T>(input, X, Y);
    cv::Vec<T, 4> out;
    for (int i = 0; i < 3; ++i) {
        const float a = expf(-(L * absorb[i]));
        const float v = expf(a * table[p[i]] * -1.0f);
        const float e = powf(1 - v, 0.45454544f) * float(vrlu::Channel<T>::max);
        out[i] = cv::saturate_cast<T>(std::isnan(e) ? 0 : cvRound(e));
    }
    out[3] = p[3];
    return out;
}

template <class T>
cv::Mat reference(const vrlu::Params& prm, const Ports& ports, cv::Size size) {
    const int k = 2 * int(std::round(size.height * prm[kBlur])) + 1;
    cv::Mat input = ports.input.clone();
    if (k > 1) cv::GaussianBlur(ports.input, input, cv::Size(k, k), 0, 0, cv::BORDER_REFLECT_101);
    cv::Mat field(ports.noise.size(), CV_32FC1);
    for (int y = 0; y < field.rows; ++y) {
        std::memcpy(field.ptr(y), ports.noise.ptr(y), size_t(field.cols) * 4);
    }
    // Without a Mask every pixel has full weight, from (0, 0).
    const cv::Mat mask = ports.mask.empty()
                             ? cv::Mat(size, mat_type<T>(), cv::Scalar::all(vrlu::Channel<T>::max))
                             : ports.mask;
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    cv::Mat out(size, mat_type<T>(), cv::Scalar::all(0));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            out.at<cv::Vec<T, 4>>(y, x) =
                reference_pixel<T>(prm, ports, input, mask, field, table.get(), size.height, x, y);
        }
    }
    return out;
}

template <class T>
class RippleDepth : public testing::Test {};
using effect_test::Depths;
using effect_test::DepthNames;
TYPED_TEST_SUITE(RippleDepth, Depths, DepthNames);

// ---------------------------------------------------------------------------
// Worked cases

TEST(Ripplepane, FlatFieldIsTheIdentityIn8Bit) {
    cv::RNG rng(3);
    Ports ports;
    ports.input = random_image(rng, {7, 5}, CV_8UC4);
    ports.noise = carrier(constant_field({7, 5}, 0.375f), CV_8UC4);
    const cv::Mat out = run(sharp_defaults(), ports, {7, 5}, CV_8UC4);
    EXPECT_EQ(first_difference(out, ports.input), "");
}

TEST(Ripplepane, FlatFieldIn16BitIsTheExposureRoundTrip) {
    cv::RNG rng(4);
    Ports ports;
    ports.input = random_image(rng, {9, 4}, CV_16UC4);
    ports.noise = carrier(constant_field({9, 4}, -2.5f), CV_16UC4);
    const cv::Mat out = run(sharp_defaults(), ports, {9, 4}, CV_16UC4);
    EXPECT_EQ(first_difference(out, reference<uint16_t>(sharp_defaults(), ports, {9, 4})), "");
    // Within one unit of the input: the round trip only loses the rounding.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            const cv::Vec4i d = effect_test::pixel(out, x, y) - effect_test::pixel(ports.input, x, y);
            for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(d[c]), 1);
            EXPECT_EQ(d[3], 0);
        }
    }
}

// hs = gain * N = 1 and the path through the slab is |1 + 0.5| = 1.5 (or
// |-2 + 0.5| for N = -1): each channel's a = exp(-1.5 absorb) scales the
// decoded value. Worked in double: blue, green, red of 128 with absorb 0.1,
// 0.2, 0.4 encode to 120.47, 113.26, 99.87; of 40000 (16-bit) to 37822.33,
// 35706.10, 31694.14.
TYPED_TEST(RippleDepth, AbsorptionAloneDimsEachChannelByItsCoefficient) {
    using T = TypeParam;
    const bool is8 = sizeof(T) == 1;
    const int v = is8 ? 128 : 40000;
    const cv::Vec4i expected = is8 ? cv::Vec4i(120, 113, 100, 77) : cv::Vec4i(37822, 35706, 31694, 77);
    for (const float n : {0.5f, -1.0f}) {
        SCOPED_TRACE(n);
        Ports ports;
        ports.input = cv::Mat(3, 4, mat_type<T>(), cv::Scalar(v, v, v, 77));
        ports.noise = carrier(constant_field({4, 3}, n), CV_8UC4);
        const vrlu::Params p =
            with(sharp_defaults(), {{kGain, 2}, {kDepth, 0.5}, {kBlue, 0.1}, {kGreen, 0.2}, {kRed, 0.4}});
        const cv::Mat out = run(p, ports, {4, 3}, mat_type<T>());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(effect_test::pixel(out, x, y), expected) << x << ", " << y;
    }
}

// F = x / 8 on 16 columns, the same on each of 3 rows: gx = 0.125 inside,
// gy = 0. With eta 2 and height 3.6 (Hpx = 10.8) the refracted ray moves each
// sample by -1.37169 columns, so output column x reads 0.62831 of the way
// from input column x - 2 to x - 1: blue 7x + 20 gives 7x + 10, green
// 200 - 5x gives 206 - 5x (truncated). Column 1 lands left of the Input.
// Columns 0 and 15 take their neighbours across the wrap (F(15) = 1.875 and
// F(0) = 0), a slope of -0.875, where eta 2 totally reflects.
TEST(Ripplepane, LinearRampShiftsTheSamples) {
    cv::Mat field(3, 16, CV_32FC1);
    cv::Mat input(3, 16, CV_8UC4);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 16; ++x) {
            field.at<float>(y, x) = x / 8.0f;
            input.at<cv::Vec4b>(y, x) = cv::Vec4b(7 * x + 20, 200 - 5 * x, 90, 255);
        }
    }
    Ports ports;
    ports.input = input;
    ports.noise = carrier(field, CV_8UC4);
    const cv::Mat out = run(with(sharp_defaults(), {{kHeight, 3.6}}), ports, {16, 3}, CV_8UC4);
    for (int y = 0; y < 3; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(effect_test::pixel(out, 0, y), cv::Vec4i(0, 0, 0, 0));
        EXPECT_EQ(effect_test::pixel(out, 1, y), cv::Vec4i(0, 0, 0, 0));
        for (int x = 2; x < 15; ++x) {
            EXPECT_EQ(effect_test::pixel(out, x, y), cv::Vec4i(7 * x + 10, 206 - 5 * x, 90, 255)) << "column " << x;
        }
        EXPECT_EQ(effect_test::pixel(out, 15, y), cv::Vec4i(0, 0, 0, 0));
    }
    // eta 1 bends nothing (kf = |c| + c = 0) and never reflects: every
    // pixel, the wrapped edges included, shows the Input in place.
    EXPECT_EQ(first_difference(run(with(sharp_defaults(), {{kHeight, 3.6}, {kEta, 1}}), ports,
                                   {16, 3}, CV_8UC4),
                               input),
              "");
    // A slab of height 0 bends nothing either, but the edges still reflect.
    const cv::Mat flat_slab = run(with(sharp_defaults(), {{kHeight, 0}}), ports, {16, 3}, CV_8UC4);
    for (int x = 0; x < 16; ++x) {
        const bool reflected = x == 0 || x == 15;
        EXPECT_EQ(effect_test::pixel(flat_slab, x, 1), reflected ? cv::Vec4i(0, 0, 0, 0) : effect_test::pixel(input, x, 1)) << x;
    }
    // A mask with alpha 0 over the middle columns holds them in place.
    ports.mask = cv::Mat(3, 16, CV_8UC4, cv::Scalar::all(255));
    ports.mask(cv::Rect(5, 0, 4, 3)).setTo(cv::Scalar(255, 255, 255, 0));
    const cv::Mat held = run(with(sharp_defaults(), {{kHeight, 3.6}}), ports, {16, 3}, CV_8UC4);
    for (int x = 2; x < 15; ++x) {
        const cv::Vec4i expected = x >= 5 && x < 9 ? effect_test::pixel(input, x, 1)
                                                    : cv::Vec4i(7 * x + 10, 206 - 5 * x, 90, 255);
        EXPECT_EQ(effect_test::pixel(held, x, 1), expected) << "column " << x;
    }
}

TEST(Ripplepane, MaskWeightsTheDisplacementAndIsPlacedAtItsOrigin) {
    cv::RNG rng(8);
    Ports ports;
    ports.input = random_image(rng, {12, 6}, CV_16UC4);
    cv::Mat field(6, 12, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, -0.4, 0.4);
    ports.noise = carrier(field, CV_8UC4);
    ports.mask = random_image(rng, {5, 4}, CV_16UC4);
    // (2.7, -0.5): column 2 of the output has mx = (int)(-0.7) = 0, row 0 has
    // my = (int)0.5 = 0; pixels left of column 2 or below row 3 get w = 0.
    ports.mask_origin = {2.7, -0.5};
    const vrlu::Params p = with(sharp_defaults(), {{kHeight, 0.5}, {kRed, 0.2}});
    const cv::Mat out = run(p, ports, {12, 6}, CV_16UC4);
    EXPECT_EQ(first_difference(out, reference<uint16_t>(p, ports, {12, 6})), "");
    // Outside the mask no displacement: the absorbed Input at the pixel itself.
    Ports unmoved = ports;
    unmoved.mask = cv::Mat(6, 12, CV_16UC4, cv::Scalar::all(0));
    unmoved.mask_origin = {0, 0};
    const cv::Mat still = run(p, unmoved, {12, 6}, CV_16UC4);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 12; ++x) {
            if (x < 2 || y >= 4) {
                EXPECT_EQ(effect_test::pixel(out, x, y), effect_test::pixel(still, x, y)) << x << ", " << y;
            }
        }
    }
}

TYPED_TEST(RippleDepth, NoMaskWeighsLikeAWhiteMaskOverTheOutput) {
    using T = TypeParam;
    cv::RNG rng(10);
    Ports ports;
    ports.input = random_image(rng, {14, 9}, mat_type<T>());
    cv::Mat field(9, 14, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, -0.5, 0.5);
    ports.noise = carrier(field, CV_8UC4);
    const vrlu::Params p = with(sharp_defaults(), {{kHeight, 0.7}, {kBlue, 0.25}});
    Ports white = ports;
    white.mask = cv::Mat(9, 14, mat_type<T>(), cv::Scalar::all(vrlu::Channel<T>::max));
    EXPECT_EQ(first_difference(run(p, ports, {14, 9}, mat_type<T>()),
                               run(p, white, {14, 9}, mat_type<T>())),
              "");
}

TEST(Ripplepane, InputOriginShiftsTheSamplePosition) {
    cv::RNG rng(9);
    Ports ports;
    ports.input = random_image(rng, {5, 4}, CV_8UC4);
    ports.input_origin = {1.0, 2.0};
    ports.noise = carrier(constant_field({8, 7}, 0), CV_8UC4);
    const cv::Mat out = run(sharp_defaults(), ports, {8, 7}, CV_8UC4);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 6 && y >= 2 && y < 6;
            EXPECT_EQ(effect_test::pixel(out, x, y), inside ? effect_test::pixel(ports.input, x - 1, y - 2) : cv::Vec4i(0, 0, 0, 0))
                << x << ", " << y;
        }
    }
}

// With eta 0 a slope of 5e9 leaves t.z = -2e-10, above -1e-8: one line per
// such pixel, and the pixel goes on (its sample lands far off the Input).
TEST(Ripplepane, NearlyHorizontalRayLogsFatalErrorOncePerPixel) {
    cv::Mat field = (cv::Mat_<float>(1, 4) << 0.0f, 0.0f, 1e10f, 0.0f);
    Ports ports;
    ports.input = cv::Mat(1, 4, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    ports.noise = carrier(field, CV_8UC4);
    host::LogCapture log;
    const cv::Mat out = run(with(sharp_defaults(), {{kEta, 0}}), ports, {4, 1}, CV_8UC4);
    EXPECT_EQ(log.count("fatal error"), 2);
    EXPECT_EQ(effect_test::pixel(out, 0, 0), cv::Vec4i(10, 20, 30, 255));
    EXPECT_EQ(effect_test::pixel(out, 1, 0), cv::Vec4i(0, 0, 0, 0));
    EXPECT_EQ(effect_test::pixel(out, 2, 0), cv::Vec4i(10, 20, 30, 255));
    EXPECT_EQ(effect_test::pixel(out, 3, 0), cv::Vec4i(0, 0, 0, 0));
}

TEST(Ripplepane, NeedsBothInputAndNoise) {
    cv::Mat out(3, 3, CV_8UC4, cv::Scalar::all(5));
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    vrlu::InputSet inputs(3);
    inputs.set_input(0, cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(200)), {0, 0});
    EXPECT_EQ(fx->compute(vrlu::RenderConfig{}, sharp_defaults(), inputs, out), 0);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 5), 0);
}

// ---------------------------------------------------------------------------
// Noise carriers that do not match the output

TYPED_TEST(RippleDepth, ShortEmptyOrOtherDepthNoiseIsReadInsideTheCarrier) {
    using T = TypeParam;
    cv::RNG rng(12);
    const cv::Size size(9, 6);
    Ports ports;
    ports.input = random_image(rng, size, mat_type<T>());
    cv::Mat field(size, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, -0.3, 0.3);
    const vrlu::Params p = with(sharp_defaults(), {{kHeight, 0.4}, {kGreen, 0.3}});

    // The field in a carrier of either depth gives the same picture, and its
    // offset is not applied.
    ports.noise = carrier(field, CV_8UC4);
    const cv::Mat expected = reference<T>(p, ports, size);
    EXPECT_EQ(first_difference(run(p, ports, size, mat_type<T>()), expected), "");
    Ports other = ports;
    other.noise = carrier(field, CV_16UC4);
    other.noise_origin = {-3.5, 7};
    EXPECT_EQ(first_difference(run(p, other, size, mat_type<T>()), expected), "");

    // A short carrier reads 0 beyond its extent, with one WARNING line;
    // the neighbours then wrap over the output's extent.
    host::LogCapture log;
    Ports short_noise = ports;
    short_noise.noise = carrier(field(cv::Rect(0, 0, 5, 4)).clone(), CV_8UC4);
    cv::Mat widened(size, CV_32FC1, cv::Scalar(0));
    field(cv::Rect(0, 0, 5, 4)).copyTo(widened(cv::Rect(0, 0, 5, 4)));
    Ports widened_noise = ports;
    widened_noise.noise = carrier(widened, CV_8UC4);
    EXPECT_EQ(first_difference(run(p, short_noise, size, mat_type<T>()),
                               reference<T>(p, widened_noise, size)),
              "");
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);

    // An empty carrier is a flat field of zeros.
    Ports empty_noise = ports;
    empty_noise.noise = cv::Mat();
    Ports zero_noise = ports;
    zero_noise.noise = carrier(cv::Mat(size, CV_32FC1, cv::Scalar(0)), CV_8UC4);
    EXPECT_EQ(first_difference(run(p, empty_noise, size, mat_type<T>()),
                               reference<T>(p, zero_noise, size)),
              "");

    // A carrier wider than the output wraps over its own columns: the last
    // output column's right neighbour is the carrier's next column.
    cv::Mat wide_field(size.height + 2, size.width + 3, CV_32FC1);
    rng.fill(wide_field, cv::RNG::UNIFORM, -0.3, 0.3);
    Ports wide = ports;
    wide.noise = carrier(wide_field, CV_8UC4);
    EXPECT_EQ(first_difference(run(p, wide, size, mat_type<T>()), reference<T>(p, wide, size)), "");
}

TYPED_TEST(RippleDepth, InputAndMaskOfTheOtherDepthAreConverted) {
    using T = TypeParam;
    const int other = sizeof(T) == 1 ? CV_16UC4 : CV_8UC4;
    cv::RNG rng(13);
    const cv::Size size(6, 5);
    Ports ports;
    ports.input = random_image(rng, size, other);
    cv::Mat field(size, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, -0.2, 0.2);
    ports.noise = carrier(field, CV_8UC4);
    ports.mask = random_image(rng, size, other);
    const vrlu::Params p = with(sharp_defaults(), {{kHeight, 0.3}});
    Ports converted = ports;
    converted.input = vrlu::to_output_depth(ports.input, mat_type<T>());
    converted.mask = vrlu::to_output_depth(ports.mask, mat_type<T>());
    EXPECT_EQ(first_difference(run(p, ports, size, mat_type<T>()), reference<T>(p, converted, size)),
              "");
}

// ---------------------------------------------------------------------------
// Blur sizes

TEST(Ripplepane, NegativeBlurSizeIsRefusedByTheBlurItself) {
    cv::RNG rng(5);
    Ports ports;
    ports.input = random_image(rng, {4, 4}, CV_8UC4);
    ports.noise = carrier(constant_field({4, 4}, 0), CV_8UC4);
    host::LogCapture log;
    // round(4 * -0.5) = -2: k = -3.
    const cv::Mat out = run(with(sharp_defaults(), {{kBlur, -0.5}}), ports, {4, 4}, CV_8UC4);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 0u);
    bool reported = false;
    for (const std::string& text : log.texts()) reported |= text.find("ksize") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST(Ripplepane, BlurFarBeyondItsRangeIsRefused) {
    cv::RNG rng(6);
    Ports ports;
    ports.input = random_image(rng, {4, 4}, CV_8UC4);
    ports.noise = carrier(constant_field({4, 4}, 0), CV_8UC4);
    for (const double blur : {kNaN, kInf, -kInf, 1e300, -1e300, 4.2, -4.2}) {
        SCOPED_TRACE(blur);
        host::LogCapture log;
        const cv::Mat out = run(with(sharp_defaults(), {{kBlur, blur}}), ports, {4, 4}, CV_8UC4);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
    }
    // Four output heights is still made: k = 2 * 16 + 1 on 4 rows.
    host::LogCapture log;
    const cv::Mat out = run(with(sharp_defaults(), {{kBlur, 4}}), ports, {4, 4}, CV_8UC4);
    EXPECT_EQ(first_difference(out, reference<uint8_t>(with(sharp_defaults(), {{kBlur, 4}}), ports,
                                                       {4, 4})),
              "");
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 0u);
}

// ---------------------------------------------------------------------------
// Against the reference, with one thread and several

TYPED_TEST(RippleDepth, RandomFieldsMatchTheReferenceForAnyThreadCount) {
    using T = TypeParam;
    cv::RNG rng(21);
    const cv::Size size(37, 23);
    Ports ports;
    ports.input = random_image(rng, {33, 20}, mat_type<T>());
    ports.input_origin = {1.5, -0.25};
    cv::Mat field(size, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, -0.6, 0.6);
    ports.noise = carrier(field, CV_8UC4);
    ports.mask = random_image(rng, {30, 22}, mat_type<T>());
    ports.mask_origin = {3.25, 0.5};
    const vrlu::Params p = {1.5, 1.7, 0.8, 0.6, 0.45, 0, 0.2, 0.05};
    const cv::Mat expected = reference<T>(p, ports, size);
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const cv::Mat out = effect_test::with_threads(threads, [&] { return run(p, ports, size, mat_type<T>()); });
        EXPECT_EQ(first_difference(out, expected), "");
    }
}

}  // namespace
