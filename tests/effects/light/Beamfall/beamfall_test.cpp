// The light rays called directly: the constants, the uniform draw and the
// seeded intensities worked out by hand, the derived values and their
// refusals, rays painted as hand-placed segments, the dispersion and the
// composite against scalar references of their formulas, and whole renders
// across thread counts and frames.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "Beamfall/beamfall.h"
#include "bloom_pyramid.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"
#include "effect_test_support.h"

namespace {

using effect_test::kInf;
using effect_test::kNaN;

// Exposes the float's bit pattern through memcpy, which avoids an aliasing cast. Comparing the
// bits is stricter than comparing the floats: it tells 0.0 from -0.0 and catches a difference in
// the last place.
uint32_t bits_of(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Size and type are compared first because memcmp then reads the same byte count from both rows.
// The loop goes row by row, since rows may be padded and padding bytes must not take part.
bool same_bits(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
    }
    return true;
}

// Asks the effect itself for its defaults, so position i of the result is parameter i as the
// effect declares it. The tests start from this vector and change single entries through the
// indices below.
vrlu::Params defaults() {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    vrlu::Params p;
    for (int i = 0; i < fx->param_count(); ++i) p.push_back(fx->param_desc(i)->default_value);
    return p;
}

// Indices into the vector built by defaults(). They must keep the order in which the effect
// declares its parameters: one inserted in the middle shifts all that follow. The jump from 28 to
// 32 skips three parameters that no test here sets by name.
enum {
    kTime = 0,
    kTimeLimit = 1,
    kBeta = 2,
    kGamma = 3,
    kDistance = 4,
    kTheta = 5,
    kPhi = 6,
    kAlpha = 7,
    kWidth = 8,
    kLength = 9,
    kScraggly = 10,
    kRoughness = 11,
    kDistinctness = 12,
    kNumber = 13,
    kRed = 14,
    kGreen = 15,
    kBlue = 16,
    kIntensity = 17,
    kBlur = 18,
    kFalloff = 19,
    kSensitivity = 20,
    kDRate = 21,
    kDBias = 22,
    kDGain = 23,
    kLevel = 24,
    kGain = 25,
    kBias = 26,
    kSeedIntensity = 27,
    kSeedDirection = 28,
    kSeedPhase = 32
};

// Value initialisation zeroes the remaining fields, so the frame is the sole thing that differs
// between two configurations.
vrlu::RenderConfig at_frame(int frame) {
    vrlu::RenderConfig config{};
    config.frame = frame;
    return config;
}

// A packed field carrier of the output's depth holding value(x, y).
template <class Value>
cv::Mat field_carrier(cv::Size size, int type, Value value) {
    cv::Mat carrier(size, type, cv::Scalar::all(0));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const float f = value(x, y);
            // The offset counts bytes, not pixels. An 8-bit RGBA pixel is 4 bytes, so the floats
            // fill the whole row; a 16-bit one is 8 bytes, so 64 floats take 256 of the row's 512
            // bytes and the rest stays 0.
            std::memcpy(carrier.ptr(y) + 4 * x, &f, sizeof f);
        }
    }
    return carrier;
}

cv::Mat random_input(cv::Size size, int type, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat image(size, type);
    // The upper bound of a uniform fill is exclusive, so 256 and 65536 let the largest channel
    // value occur. Alpha is random as well, and the fixed seed makes the image repeatable.
    rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return image;
}

// An empty Mat stands for a port left unconnected. Copying a Scene copies Mat headers that share
// their pixels, so a test that varies a copy must assign a new Mat or clone, not write into the
// shared one.
struct Scene {
    cv::Mat input, noise, mask;
    cv::Point2d input_offset{0, 0}, mask_offset{0, 0};
};

// Runs one frame on a newly made effect, so no state carries over between calls. The output starts
// at zero, which lets a test recognise pixels that were never written. compute must return 0 even
// when the effect refuses its values; refusals show in the log and the picture instead.
cv::Mat render(const vrlu::Params& p, const Scene& scene, cv::Size size, int type, int frame = 0) {
    vrlu::InputSet inputs(3);
    if (!scene.input.empty()) inputs.set_input(0, scene.input, scene.input_offset);
    if (!scene.noise.empty()) inputs.set_input(1, scene.noise, {0, 0});
    if (!scene.mask.empty()) inputs.set_input(2, scene.mask, scene.mask_offset);
    cv::Mat out(size, type, cv::Scalar::all(0));
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    EXPECT_EQ(fx->compute(at_frame(frame), p, inputs, out), 0);
    return out;
}

// A 64 x 40 scene whose rays come from inside the picture, so that every
// stage leaves its mark.
Scene busy_scene(int type) {
    Scene s;
    s.input = random_input({50, 30}, type, 3);
    // The fractional offset lands the 50 x 30 input at (6, 4), leaving a border of the 64 x 40
    // output that the input does not cover.
    s.input_offset = {6.5, 4.25};
    s.noise = field_carrier({64, 40}, type, [](int x, int y) { return 0.5f + 0.01f * (x - y); });
    return s;
}

vrlu::Params busy_params() {
    vrlu::Params p = defaults();
    p[kDistance] = 0.3;
    p[kWidth] = 3;
    p[kIntensity] = 5;
    return p;
}

// ---------------------------------------------------------------------------
// Constants, draws, intensities

TEST(BeamfallConstants, AreTheSinglePrecisionQuotients) {
    EXPECT_EQ(bits_of(beamfall::kDispersion[0]), 0x4154C393u);
    EXPECT_EQ(bits_of(beamfall::kDispersion[1]), 0x413CCA61u);
    EXPECT_EQ(bits_of(beamfall::kDispersion[2]), 0x4112C2B3u);
    EXPECT_EQ(bits_of(beamfall::kEncodeExponent), 0x3EE8BA2Eu);
    // volatile keeps the compiler from folding the divisions, so they run in single precision at
    // run time and check the constants independently of the bit patterns above.
    volatile float two_pi = 6.2831855f, one = 1.0f, p = 2.2f;
    EXPECT_EQ(beamfall::kDispersion[0], two_pi / 0.4725f);
    EXPECT_EQ(beamfall::kDispersion[1], two_pi / 0.5325f);
    EXPECT_EQ(beamfall::kDispersion[2], two_pi / 0.685f);
    EXPECT_EQ(beamfall::kEncodeExponent, one / p);
}

TEST(BeamfallDraws, UniformOfTheFirstDrawOfSeedZero) {
    // The engine of seed 0 first draws 2947667278772165694; as a float over
    // 2^64 that is 0x3E23A0DF (0.15979336), and U(0, 2) doubles it.
    std::mt19937_64 engine(0);
    EXPECT_EQ(bits_of(beamfall::uniform(engine, 0.0f, 2.0f)), 0x3EA3A0DFu);
    // Seeds 0.25, 0.5 and 1 all give seed 0.
    vrlu::Params p = defaults();
    p[kSeedIntensity] = 0.5;
    p[kSeedPhase] = 0.25;
    beamfall::Streams s = beamfall::seed_streams(p);
    EXPECT_EQ(bits_of(beamfall::uniform(s.intensity, 0.0f, 2.0f)), 0x3EA3A0DFu);
    EXPECT_EQ(bits_of(beamfall::uniform(s.phase, 0.0f, 2.0f)), 0x3EA3A0DFu);
}

TEST(BeamfallDraws, IntensitiesAreSortedDrawsOfTheirOwnStream) {
    // seed_intensity 0.99 gives seed 171798528, whose first three draws are
    // 3961869934970999424, 17237758016408914452 and 377429545601994704:
    // U(0, 2) = 0.42954680, 1.8689215 and 0.040920995, drawn in that order.
    vrlu::Params p = defaults();
    p[kNumber] = 3;
    p[kIntensity] = 2;
    const std::optional<beamfall::Values> v = beamfall::derive_values(at_frame(0), p, 10);
    ASSERT_TRUE(v);
    beamfall::Streams s = beamfall::seed_streams(p);
    const std::vector<float> sorted = beamfall::ray_intensities(*v, s.intensity);
    ASSERT_EQ(sorted.size(), 3u);
    // The order is ascending, so the third draw, 0.040920995, comes first, followed by 0.42954680
    // and 1.8689215. Any change in draw order or count would alter these bits.
    EXPECT_EQ(bits_of(sorted[0]), 0x3D279CC6u);
    EXPECT_EQ(bits_of(sorted[1]), 0x3EDBED8Fu);
    EXPECT_EQ(bits_of(sorted[2]), 0x3FEF38D2u);
    // The other seeds do not touch them.
    p[kSeedDirection] = 0.1;
    p[kSeedPhase] = 0.2;
    beamfall::Streams other = beamfall::seed_streams(p);
    EXPECT_EQ(beamfall::ray_intensities(*v, other.intensity), sorted);
}

// ---------------------------------------------------------------------------
// Derived values

TEST(BeamfallValues, DefaultsAtOneHundredRows) {
    const std::optional<beamfall::Values> v = beamfall::derive_values(at_frame(0), defaults(), 100);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->walk_index, 2);  // host frame 0 counts as frame index 1
    // Distance and step scale with the row count, here 100, which is why the tests pass small
    // round heights to keep the numbers easy to follow.
    EXPECT_EQ(v->distance, 200.0f);
    EXPECT_EQ(v->step, 2.0f);
    EXPECT_EQ(v->rays, 40);
    EXPECT_EQ(v->ksize, 3);  // 2 * round(100 * 0.01) + 1
    EXPECT_EQ(v->level, 6);
    EXPECT_EQ(v->sensitivity, 10.0f);
    // The conversion to radians multiplies in double and rounds to float once. Multiplying in
    // float could change the last bit and fail this exact comparison.
    EXPECT_EQ(v->theta, float(40 * 0.017453292519943295));
    EXPECT_EQ(v->gamma, float(0.001 * 0.017453292519943295));
    EXPECT_EQ(v->d_rate, float(7 * 6.283185307179586));
    // The gain is relative to the bias: 0.5 * 0.3 = 0.15, formed in double and then rounded.
    EXPECT_EQ(v->d_gain, float(double(0.5f) * 0.3));
    EXPECT_EQ(v->colour_b, 1.0);
}

// The index climbs from 1 to 8 and back, 14 frame indices to the round. A nonzero time t gives
// frame index t - 1: time 8 is index 7 and walks to 8, time 9 is index 8 and is already back at 7.
// Host frame 14 completes the round at 1.
TEST(BeamfallValues, WalkIndexFollowsTimeAndFrame) {
    vrlu::Params p = defaults();
    const auto walk = [&](int frame) {
        return beamfall::derive_values(at_frame(frame), p, 10)->walk_index;
    };
    EXPECT_EQ(walk(0), walk(1));
    EXPECT_EQ(walk(2), 3);
    EXPECT_EQ(walk(14), 1);
    p[kTime] = 1;
    EXPECT_EQ(walk(99), 1);
    p[kTime] = 8;
    EXPECT_EQ(walk(99), 8);
    p[kTime] = 9;
    EXPECT_EQ(walk(99), 7);
    // With limit 2 the round is two frames long, so the index alternates 1, 2, 1, 2. Limit 1 would
    // leave a round of length 0, which the next test expects to be refused.
    p[kTimeLimit] = 2;
    for (int t = 1; t <= 4; ++t) {
        p[kTime] = t;
        EXPECT_EQ(walk(0), t % 2 ? 1 : 2);
    }
}

TEST(BeamfallValues, FarEndsTakeTheirLimitsOrAreRefused) {
    struct Case {
        int param;
        double value;
        bool refused;
    };
    // Each case changes one parameter of the defaults, so a refusal can be traced to it. Infinite
    // or huge values pass where a limit can stand in for them, while NaN has no nearest limit and
    // is refused. 1000.4 and 1000.5 sit on either side of the largest accepted ray count.
    const Case cases[] = {
        {kNumber, kNaN, true},     {kNumber, 1e300, true},   {kNumber, 1000.5, true},
        {kNumber, 1000.4, false},  {kNumber, -1e300, false}, {kLevel, kNaN, true},
        {kLevel, kInf, false},     {kLevel, -kInf, false},   {kBlur, 1.01, true},
        {kBlur, kNaN, true},       {kBlur, -1e300, false},   {kRoughness, 0.0, true},
        {kRoughness, -1.0, false}, {kLength, kNaN, true},    {kLength, 1e9, true},
        {kTimeLimit, 1.0, true},   {kTime, kNaN, true},      {kTimeLimit, 1e300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.param << " = " << c.value);
        vrlu::Params p = defaults();
        p[c.param] = c.value;
        // The capture is created inside the loop so that each case counts just its own warnings:
        // one for a refusal, none for an accepted value.
        host::LogCapture log;
        const std::optional<beamfall::Values> v = beamfall::derive_values(at_frame(0), p, 100);
        EXPECT_EQ(!v, c.refused);
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), c.refused ? 1u : 0u);
    }
    // Without rays no ellipse count matters.
    vrlu::Params p = defaults();
    p[kNumber] = 0;
    p[kRoughness] = 0;
    EXPECT_TRUE(beamfall::derive_values(at_frame(0), p, 100));
    p = defaults();
    p[kNumber] = -7;
    p[kLevel] = 1e300;
    // At 100 rows a blur of -0.5 would give 2 * -50 + 1 = -99 if taken as it stands; the expected
    // -1 shows that the radius stops at -1.
    p[kBlur] = -0.5;
    const std::optional<beamfall::Values> v = beamfall::derive_values(at_frame(0), p, 100);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->rays, 0);
    EXPECT_EQ(v->level, 30);  // as far as any int-sized raster can halve
    EXPECT_EQ(v->ksize, -1);  // GaussianBlur refuses it, as any negative size
}

// ---------------------------------------------------------------------------
// Rays

// One ray from (30, 10) straight towards -x: theta, phi, gamma and alpha 0,
// width 0 (flat ellipses), no length spread. Lc = 20, step 5: four segments
// of half-length A = cvRound(0.4f * 5) = 2 on row 10, centred at
// cvRound(30 - 20 t) with t = (phase draw + i) / 4.
beamfall::Values segment_values(int rays) {
    vrlu::Params p = defaults();
    p[kDistance] = 0;
    p[kTheta] = 0;
    p[kPhi] = 0;
    p[kGamma] = 0;
    p[kWidth] = 0;
    p[kLength] = 1;
    p[kScraggly] = 0;
    // The step is a fraction of the ray length: 20 * 0.25 = 5, hence 20 / 5 = 4 segments. The
    // distinctness below then gives the half-length 0.4 * 5 = 2.
    p[kRoughness] = 0.25;
    p[kDistinctness] = 0.4;
    p[kNumber] = rays;
    // t does not exceed 1 along a ray, so a falloff of 1 switches the fade off and leaves each
    // segment at the ray's full colour.
    p[kFalloff] = 1;
    // Three different weights make a swapped channel visible, and as powers of two they scale an
    // intensity without rounding. Blue is channel 0 of the accumulator.
    p[kBlue] = 1;
    p[kGreen] = 0.5;
    p[kRed] = 0.25;
    // The optional is dereferenced unchecked, so the settings above and the ray count passed in
    // must be ones that derive_values accepts.
    return *beamfall::derive_values(at_frame(0), p, 20);
}

TEST(BeamfallRays, FlatRaysAreSegmentsAlongTheRay) {
    for (int rays : {1, 3}) {
        SCOPED_TRACE(rays);
        const beamfall::Values v = segment_values(rays);
        vrlu::Params p = defaults();
        beamfall::Streams streams = beamfall::seed_streams(p);
        const std::vector<float> intensities = beamfall::ray_intensities(v, streams.intensity);
        const cv::Point2f source = beamfall::source_point(v, 20, 60);
        EXPECT_EQ(source, cv::Point2f(30, 10));
        cv::Mat acc = cv::Mat::zeros(20, 60, CV_32FC3);
        ASSERT_TRUE(beamfall::draw_rays(acc, v, intensities, streams, source));

        cv::Mat expected = cv::Mat::zeros(20, 60, CV_32FC3);
        // draw_rays has already advanced its own phase stream, so a second engine from the same
        // seed replays the draws. They must be taken ray by ray and segment by segment, in the
        // order the drawing used.
        std::mt19937_64 phase = vrlu::seed_engine(p, kSeedPhase);
        for (const float intensity : intensities) {
            const cv::Vec3f colour(float(intensity * 1.0), float(intensity * 0.5),
                                   float(intensity * 0.25));
            for (int i = 0; i < 4; ++i) {
                const float t = (beamfall::uniform(phase, 0, 1) + float(i)) / 4.0f;
                const int cx = cvRound(30.0f - t * 20.0f);
                // Pixels are assigned, not added: where rays overlap, the later one replaces the
                // earlier. As intensities ascend, the brightest ray ends up on top. For example, a
                // draw of 0.2 with i = 1 gives t = 0.3 and cx = 24, which paints columns 22 to 26;
                // the columns stay within 8 to 32.
                for (int x = cx - 2; x <= cx + 2; ++x) expected.at<cv::Vec3f>(10, x) = colour;
            }
        }
        EXPECT_TRUE(same_bits(acc, expected));
    }
}

TEST(BeamfallRays, DrawCountsPerStream) {
    // Each ray takes one direction, cone and length draw and F + 1 walk
    // draws; a ray with n ellipses takes n phase draws.
    for (double roughness : {0.25, 1.5}) {
        SCOPED_TRACE(roughness);
        beamfall::Values v = segment_values(5);
        v.step = float(20 * roughness);
        // The walk index F is set directly rather than through time, so each of the five rays must
        // take 6 + 1 = 7 walk draws.
        v.walk_index = 6;
        vrlu::Params p = defaults();
        beamfall::Streams streams = beamfall::seed_streams(p);
        const std::vector<float> intensities = beamfall::ray_intensities(v, streams.intensity);
        cv::Mat acc = cv::Mat::zeros(20, 60, CV_32FC3);
        ASSERT_TRUE(beamfall::draw_rays(acc, v, intensities, streams, {30, 10}));
        beamfall::Streams fresh = beamfall::seed_streams(p);
        // Instead of repeating the drawing, untouched streams are moved on by the expected number
        // of draws. Equal engines have equal state, so even a draw whose value goes unused would
        // show up.
        fresh.intensity.discard(5);
        fresh.direction.discard(5);
        fresh.cone.discard(5);
        fresh.length.discard(5);
        fresh.walk.discard(5 * 7);
        // The phase stream is the one whose count depends on the ellipses. The other streams
        // advance by the same amount when a ray paints nothing, so their later draws do not depend
        // on it.
        const int ellipses = roughness < 1 ? 4 : 0;  // Lc = 20 below step 30: nothing
        fresh.phase.discard(5 * ellipses);
        EXPECT_TRUE(streams.intensity == fresh.intensity);
        EXPECT_TRUE(streams.direction == fresh.direction);
        EXPECT_TRUE(streams.cone == fresh.cone);
        EXPECT_TRUE(streams.length == fresh.length);
        EXPECT_TRUE(streams.walk == fresh.walk);
        EXPECT_TRUE(streams.phase == fresh.phase);
        // countNonZero accepts a single channel, so reshape(1) views the three channels as
        // separate columns.
        EXPECT_EQ(cv::countNonZero(acc.reshape(1)) == 0, ellipses == 0);
    }
}

TEST(BeamfallRays, FadeBeyondTheFalloffPoint) {
    // falloff 0: every ellipse but one at t = 0 fades by expf(-t * sens).
    beamfall::Values v = segment_values(1);
    v.fall = 0.0f;
    v.sensitivity = 2.0f;
    vrlu::Params p = defaults();
    beamfall::Streams streams = beamfall::seed_streams(p);
    const std::vector<float> intensities = beamfall::ray_intensities(v, streams.intensity);
    cv::Mat acc = cv::Mat::zeros(20, 60, CV_32FC3);
    ASSERT_TRUE(beamfall::draw_rays(acc, v, intensities, streams, {30, 10}));
    std::mt19937_64 phase = vrlu::seed_engine(p, kSeedPhase);
    for (int i = 0; i < 4; ++i) {
        const float t = (beamfall::uniform(phase, 0, 1) + float(i)) / 4.0f;
        // With the falloff point at 0 and sensitivity 2, a segment at t = 0.5 keeps expf(-1),
        // about 0.37 of its intensity.
        const float f = expf((0.0f - t) * 2.0f);
        const int cx = cvRound(30.0f - t * 20.0f);
        // The source side of each segment lies beyond the later ones, which
        // step towards the tip.
        EXPECT_EQ(acc.at<cv::Vec3f>(10, cx + 2)[0], float(double(f) * double(intensities[0])));
    }
}

// Each case spoils one aspect of an otherwise drawable ray and expects false with a single
// warning. The case names select the change, so a new name needs its own branch below.
TEST(BeamfallRays, RefusesWhatHasNoIntFarAnglesAndTallEllipses) {
    for (const char* what : {"position", "width", "angle", "tall"}) {
        SCOPED_TRACE(what);
        beamfall::Values v = segment_values(1);
        cv::Point2f source(30, 10);
        if (std::string(what) == "position") source.x = std::numeric_limits<float>::quiet_NaN();
        if (std::string(what) == "width") {
            v.width = 0.5f;
            v.colour_b = 1e300;
        }
        if (std::string(what) == "angle") v.alpha = 17453.3f;  // just over 1e6 degrees
        // Four ellipses of half-axis 5e8: 4e9 scanlines, refused before drawing.
        if (std::string(what) == "tall") v.distinctness = 1e8f;
        vrlu::Params p = defaults();
        beamfall::Streams streams = beamfall::seed_streams(p);
        const std::vector<float> intensities = beamfall::ray_intensities(v, streams.intensity);
        cv::Mat acc = cv::Mat::zeros(20, 60, CV_32FC3);
        host::LogCapture log;
        EXPECT_FALSE(beamfall::draw_rays(acc, v, intensities, streams, source));
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
        // Its size is checked before any painting starts, so the accumulator must still be blank.
        // The other cases make no claim about what the accumulator holds after a refusal.
        if (std::string(what) == "tall") {
            EXPECT_EQ(cv::countNonZero(acc.reshape(1)), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Dispersion

template <class T>
cv::Vec3f dispersed(const beamfall::Values& v, cv::Point2f src, int rows, int x, int y, float nz,
                    const T* m, const cv::Vec3f& acc) {
    float w = v.gain * nz + v.bias;
    // Written as a comparison, the floor lets NaN through, since NaN < 0.01f is false. A NaN in
    // the noise therefore reaches the result, and the test expects exactly that.
    if (w < 0.01f) w = 0.01f;
    // Dividing by the channel maximum cancels the mask's integer scale: a mask at full value
    // leaves the light multiplied by w, up to rounding.
    const float ws = w / float(vrlu::Channel<T>::max);
    // Both offsets are divided by the row count, so distance is measured alike in x and y and the
    // rings stay circular in a picture that is not square.
    const float dy = (float(y) - src.y) / float(rows);
    const float dx = (float(x) - src.x) / float(rows);
    // Maps the cosine from -1..1 to 0..1. A rate of 0 gives h = 1 at every pixel, which removes
    // the dependence on distance.
    const float h = cosf(sqrtf(dy * dy + dx * dx) * v.d_rate) * 0.5f + 0.5f;
    // The constants are written out again rather than taken from kDispersion, so the reference
    // does not follow a mistaken change to the header.
    const float k[3] = {13.297748f, 11.799409f, 9.172534f};
    cv::Vec3f r;
    for (int ch = 0; ch < 3; ++ch) {
        const float ring = cosf(k[ch] * h) * v.d_gain + v.d_bias;
        // The grouping is part of the contract. Float multiplication is not associative, and the
        // test compares bits, so both sides must multiply by noise, mask and light in this order.
        r[ch] = ((ring * ws) * float(m[ch])) * acc[ch];
    }
    return r;
}

template <class T>
class BeamfallDepth : public testing::Test {
protected:
protected:
    // The tests reach this as this->kType because the fixture is a dependent base class, whose
    // members are not found by their bare name.
    static constexpr int kType = vrlu::Channel<T>::mat_type;
};
using effect_test::Depths;
TYPED_TEST_SUITE(BeamfallDepth, Depths);

template <class T>
void disperse(cv::Mat& acc, const cv::Mat& noise, const cv::Mat& mask, const beamfall::Values& v,
              cv::Point2f source) {
    // A plain if is enough: neither call depends on T, so both branches compile for either depth
    // and the element size picks the one that runs.
    if (sizeof(T) == 1) {
        beamfall::disperse_rows_8u(acc, noise, mask, v, source);
    } else {
        beamfall::disperse_rows_16u(acc, noise, mask, v, source);
    }
}

TYPED_TEST(BeamfallDepth, DispersionMatchesItsFormula) {
    using T = TypeParam;
    const int rows = 12, cols = 17;
    cv::RNG rng(5);
    cv::Mat noise(rows, cols, CV_32FC1);
    // The range from -1 to 2 puts part of the field below the 0.01 floor, so both sides of that
    // branch are exercised.
    rng.fill(noise, cv::RNG::UNIFORM, -1.0, 2.0);
    noise.at<float>(3, 4) = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat mask = random_input({cols, rows}, this->kType, 9);
    cv::Mat acc0(rows, cols, CV_32FC3);
    rng.fill(acc0, cv::RNG::UNIFORM, 0.0, 4.0);
    struct Case {
        const char* what;
        float gain, bias, d_rate, d_bias, d_gain;
    };
    // The last case has gain and bias 0, which puts w on the floor, yet the NaN pixel stays NaN
    // because 0 * NaN is NaN.
    const Case cases[] = {{"defaults", 1, 0, float(7 * 6.283185307179586), 0.5f, 0.15f},
                          {"no rings", 2, 0.5f, 0, 1.5f, 0.4f},
                          {"no noise", 0, 0, 3, 0.5f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        beamfall::Values v{};
        v.gain = c.gain;
        v.bias = c.bias;
        v.d_rate = c.d_rate;
        v.d_bias = c.d_bias;
        v.d_gain = c.d_gain;
        const cv::Point2f source(-20.5f, 31.0f);
        // The dispersion works in place, so each case starts from a fresh clone and the reference
        // reads the untouched acc0.
        cv::Mat acc = acc0.clone();
        disperse<T>(acc, noise, mask, v, source);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                const cv::Vec3f e = dispersed<T>(v, source, rows, x, y, noise.at<float>(y, x),
                                                 mask.ptr<T>(y) + 4 * x, acc0.at<cv::Vec3f>(y, x));
                const cv::Vec3f a = acc.at<cv::Vec3f>(y, x);
                for (int ch = 0; ch < 3; ++ch) {
                    // NaN has many bit patterns, and which one an operation yields is not fixed,
                    // so such results are compared by kind and the rest by bits.
                    if (std::isnan(e[ch])) {
                        EXPECT_TRUE(std::isnan(a[ch])) << x << "," << y;
                    } else {
                        ASSERT_EQ(bits_of(a[ch]), bits_of(e[ch])) << x << "," << y << " ch " << ch;
                    }
                }
            }
        }
    }
}

TYPED_TEST(BeamfallDepth, DispersionEdgeCases) {
    using T = TypeParam;
    constexpr int S = vrlu::Channel<T>::max;
    const cv::Mat noise(4, 5, CV_32FC1, cv::Scalar(0.25));
    cv::Mat mask(4, 5, this->kType, cv::Scalar::all(S));
    mask.at<cv::Vec<T, 4>>(1, 2) = cv::Vec<T, 4>(T(S), T(S), 0, T(S));  // no red there
    const cv::Mat ones(4, 5, CV_32FC3, cv::Scalar::all(1));
    beamfall::Values v{};
    v.gain = 0;
    v.bias = 0;
    v.d_rate = 0;  // h = 1 everywhere: the factor of channel ch is cosf(k_ch) dg + db
    v.d_bias = 2;
    v.d_gain = 0.5f;
    cv::Mat acc = ones.clone();
    disperse<T>(acc, noise, mask, v, {0, 0});
    for (int ch = 0; ch < 3; ++ch) {
        // For channel 0, cosf(13.2977) is about 0.744, so the ring is about 2.372 and the final
        // value, scaled by 0.01, about 0.0237.
        const float ring = cosf(beamfall::kDispersion[ch] * 1.0f) * 0.5f + 2.0f;
        // gain and bias 0: w is raised to 0.01.
        const float expected = ((ring * (0.01f / float(S))) * float(S)) * 1.0f;
        EXPECT_EQ(acc.at<cv::Vec3f>(3, 4)[ch], expected);
    }
    EXPECT_EQ(acc.at<cv::Vec3f>(1, 2)[2], 0.0f);
    EXPECT_NE(acc.at<cv::Vec3f>(1, 2)[1], 0.0f);
    // d_bias 0 (so d_gain 0): the rays vanish.
    v.d_bias = 0;
    v.d_gain = 0;
    acc = ones.clone();
    disperse<T>(acc, noise, mask, v, {0, 0});
    EXPECT_EQ(cv::countNonZero(acc.reshape(1)), 0);
}

// ---------------------------------------------------------------------------
// Composite

template <class T>
void add_rays(cv::Mat& out, const cv::Mat& acc, const float* table) {
    if (sizeof(T) == 1) {
        beamfall::add_rays_rows_8u(out, acc, table);
    } else {
        beamfall::add_rays_rows_16u(out, acc, table);
    }
}

TYPED_TEST(BeamfallDepth, CompositeEncodesInputPlusLight) {
    using T = TypeParam;
    constexpr int S = vrlu::Channel<T>::max;
    const cv::Mat input = random_input({19, 7}, this->kType, 21);
    cv::Mat acc(7, 19, CV_32FC3);
    cv::RNG(8).fill(acc, cv::RNG::UNIFORM, 0.0, 3.0);
    acc.at<cv::Vec3f>(0, 0) = cv::Vec3f(0, 0, 0);
    // One pixel holds three extremes: NaN, infinity, and a finite value so large that expf of its
    // negative is 0.
    acc.at<cv::Vec3f>(0, 1) = cv::Vec3f(std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), 1e30f);
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    // The composite reads the input from the same image it writes, so the output starts as a copy
    // and the original is kept for the reference.
    cv::Mat out = input.clone();
    add_rays<T>(out, acc, table.get());
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 19; ++x) {
            const T* in = input.ptr<T>(y) + 4 * x;
            const T* o = out.ptr<T>(y) + 4 * x;
            for (int ch = 0; ch < 3; ++ch) {
                const float light = table[in[ch]] + acc.at<cv::Vec3f>(y, x)[ch];
                // Light 0 encodes to 0. Light 1 gives 1 - 0.368 = 0.632, which the exponent raises
                // to about 0.812, or 207 in 8 bits. The result approaches S as light grows.
                const float val = powf(1.0f - expf(light * -1.0f), 0.45454544f) * float(S);
                // NaN has to be tested first: it fails the comparison with S as well and would
                // otherwise reach cvRound, which has no meaningful integer for it.
                const int expected = std::isnan(val) ? 0 : val >= S ? S : cvRound(val);
                ASSERT_EQ(int(o[ch]), expected) << x << "," << y << " ch " << ch;
            }
            // The input's alpha is random here, so this shows that the composite replaces it with
            // full opacity.
            ASSERT_EQ(int(o[3]), S);
        }
    }
    EXPECT_EQ(int(out.ptr<T>(0)[4]), 0);  // NaN light
    EXPECT_EQ(int(out.ptr<T>(0)[5]), S);  // infinite light
    EXPECT_EQ(int(out.ptr<T>(0)[6]), S);
}

// ---------------------------------------------------------------------------
// Whole renders

TYPED_TEST(BeamfallDepth, NoRaysPassesTheInputThroughTheCurve) {
    using T = TypeParam;
    constexpr int S = vrlu::Channel<T>::max;
    vrlu::Params p = defaults();
    p[kNumber] = 0;
    Scene s = busy_scene(this->kType);
    // Replaces the random input with transparent black and one white pixel. The offset stays, so
    // the input covers columns 6 to 55 and rows 4 to 33, and both corners checked below lie
    // outside it.
    s.input = cv::Mat(30, 50, this->kType, cv::Scalar(0, 0, 0, 0));
    s.input.at<cv::Vec<T, 4>>(0, 0) = cv::Vec<T, 4>(T(S), T(S), T(S), T(S));
    const cv::Mat out = render(p, s, {64, 40}, this->kType);
    const cv::Vec<T, 4> black(0, 0, 0, T(S));
    // Transparent input, and no input at all, come out opaque black.
    EXPECT_EQ((out.at<cv::Vec<T, 4>>(0, 0)), black);
    EXPECT_EQ((out.at<cv::Vec<T, 4>>(39, 63)), black);
    // Input pixel (0, 0) lands on (6, 4): full white decodes and encodes to
    // powf(1 - expf(-E[S]), 0.45454544f) * S.
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    const float white = powf(1.0f - expf(table[S] * -1.0f), 0.45454544f) * float(S);
    const T w = T(cvRound(white));
    const cv::Vec<T, 4> lit(w, w, w, T(S));
    EXPECT_EQ((out.at<cv::Vec<T, 4>>(4, 6)), lit);
}

// The worker's steps in order with the whole-image OpenCV calls: the banded
// blurs inside give the same bits.
TYPED_TEST(BeamfallDepth, RenderIsItsStagesInOrder) {
    using T = TypeParam;
    constexpr int S = vrlu::Channel<T>::max;
    const Scene s = busy_scene(this->kType);
    vrlu::Params p = busy_params();
    p[kBlur] = 0.06;  // 2 * round(2.4) + 1 = 5
    const cv::Size size(64, 40);
    const beamfall::Values v = *beamfall::derive_values(at_frame(0), p, size.height);
    beamfall::Streams streams = beamfall::seed_streams(p);
    cv::Mat expected(size, this->kType, cv::Scalar::all(0));
    vrlu::paste_port_image(expected, s.input, s.input_offset);
    // The scene connects no mask, and the render must then behave as if a mask at full value lay
    // over the whole output.
    const cv::Mat mask(size, this->kType, cv::Scalar::all(S));
    cv::Mat acc = cv::Mat::zeros(size, CV_32FC3);
    const cv::Point2f source = beamfall::source_point(v, size.height, size.width);
    // The intensities are needed before drawing because the rays are painted in their sorted
    // order.
    const std::vector<float> intensities = beamfall::ray_intensities(v, streams.intensity);
    ASSERT_TRUE(beamfall::draw_rays(acc, v, intensities, streams, source));
    EXPECT_EQ(v.ksize, 5);
    cv::GaussianBlur(acc, acc, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    // A float view onto the carrier's memory, without a copy. It must keep the carrier's own row
    // step: for 16-bit pixels a row is 512 bytes although the 64 floats take 256. The view is
    // valid while the scene lives.
    cv::Mat noise(size, CV_32FC1, s.noise.data, s.noise.step[0]);
    disperse<T>(acc, noise, mask, v, source);
    // The second blur follows the dispersion, so it also softens the rings and the noise, which
    // the first one cannot. Swapping any of these stages changes the bits.
    cv::GaussianBlur(acc, acc, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    light::bloom_pyramid(acc, v.level, 1);
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    add_rays<T>(expected, acc, table.get());
    EXPECT_TRUE(same_bits(render(p, s, size, this->kType), expected));
}

TYPED_TEST(BeamfallDepth, MissingInputOrNoiseLeavesTheOutputZero) {
    const Scene full = busy_scene(this->kType);
    for (int missing : {0, 1}) {
        // The copy shares its pixels with the full scene, but assigning an empty Mat below
        // replaces one header and leaves the original intact.
        Scene s = full;
        (missing == 0 ? s.input : s.noise) = cv::Mat();
        const cv::Mat out = render(busy_params(), s, {64, 40}, this->kType);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0) << missing;
    }
}

TYPED_TEST(BeamfallDepth, RefusalLeavesThePastedInput) {
    Scene s = busy_scene(this->kType);
    // With no offset and an output of the input's size, the paste reproduces the input exactly,
    // alpha included. A refusal must come after that paste and before the composite, which would
    // set alpha to full.
    s.input_offset = {0, 0};
    for (int param : {kTimeLimit, kNumber, kLevel}) {
        SCOPED_TRACE(param);
        vrlu::Params p = busy_params();
        p[param] = param == kTimeLimit ? 1.0 : kNaN;
        host::LogCapture log;
        const cv::Mat out = render(p, s, {50, 30}, this->kType);
        EXPECT_TRUE(same_bits(out, s.input));
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
    }
}

TYPED_TEST(BeamfallDepth, SameBitsForAnyThreadCount) {
    const Scene s = busy_scene(this->kType);
    const vrlu::Params p = busy_params();
    const auto on = [&](int threads) {
        return effect_test::with_threads(threads, [&] { return render(p, s, {64, 40}, this->kType); });
    };
    const cv::Mat one = on(1);
    // Three threads cannot split 40 rows evenly, so bands of unequal height are covered too.
    for (int threads : {2, 3, 8}) EXPECT_TRUE(same_bits(on(threads), one)) << threads;
}

TYPED_TEST(BeamfallDepth, FrameDependence) {
    const Scene s = busy_scene(this->kType);
    vrlu::Params p = busy_params();
    p[kGamma] = 0.5;  // a visible walk
    const cv::Size size(64, 40);
    const cv::Mat frame5 = render(p, s, size, this->kType, 5);
    EXPECT_TRUE(same_bits(render(p, s, size, this->kType, 5), frame5));
    EXPECT_FALSE(same_bits(render(p, s, size, this->kType, 6), frame5));
    // Host frame 0 counts as frame index 1, so the first two frames are identical.
    EXPECT_TRUE(same_bits(render(p, s, size, this->kType, 0), render(p, s, size, this->kType, 1)));
    p[kTime] = 6;  // frame index 5, as host frame 5
    // A nonzero time overrides the host frame, so frame 77 has no effect here.
    EXPECT_TRUE(same_bits(render(p, s, size, this->kType, 77), frame5));
    // beta 0: the walk moves nothing, whatever the frame.
    p[kTime] = 0;
    // The number of walk draws still changes with the frame, but they come from a stream of their
    // own, so nothing else in the picture shifts.
    p[kBeta] = 0;
    const cv::Mat still = render(p, s, size, this->kType, 3);
    for (int frame : {4, 9, 200}) {
        EXPECT_TRUE(same_bits(render(p, s, size, this->kType, frame), still)) << frame;
    }
}

TYPED_TEST(BeamfallDepth, ShortNoiseReadsZeroBeyondItsEnd) {
    const Scene full = busy_scene(this->kType);
    const vrlu::Params p = busy_params();
    // A carrier 50 x 30 under a 64 x 40 output: what it lacks reads 0.
    Scene short_noise = full;
    // The crop counts carrier pixels. In 8 bits it drops the floats from column 50 on as well as
    // the last ten rows; in 16 bits its 400-byte rows still hold all 64 floats, so just the rows
    // are missing.
    short_noise.noise = full.noise(cv::Rect(0, 0, 50, 30)).clone();
    Scene padded = full;
    padded.noise = cv::Mat(40, 64, this->kType, cv::Scalar::all(0));
    short_noise.noise.copyTo(padded.noise(cv::Rect(0, 0, 50, 30)));
    host::LogCapture log;
    const cv::Mat out = render(p, short_noise, {64, 40}, this->kType);
    // Checked before the padded render below, so the warning belongs to the short carrier alone.
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
    EXPECT_TRUE(same_bits(out, render(p, padded, {64, 40}, this->kType)));
    // An empty carrier reads 0 everywhere.
    Scene empty = full;
    empty.noise = cv::Mat(0, 0, this->kType);
    Scene zero = full;
    zero.noise = cv::Mat(40, 64, this->kType, cv::Scalar::all(0));
    vrlu::InputSet inputs(3);
    // render() leaves an empty Mat unconnected, which would be the missing-noise case with an
    // output of zeros. The lambda connects the empty carrier itself, so the port is present but
    // has no data.
    EXPECT_TRUE(same_bits(render(p, zero, {64, 40}, this->kType), [&] {
        inputs.set_input(0, empty.input, empty.input_offset);
        inputs.set_input(1, empty.noise, {0, 0});
        cv::Mat out2(40, 64, this->kType, cv::Scalar::all(0));
        const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
        fx->compute(at_frame(0), p, inputs, out2);
        return out2;
    }()));
}

TEST(Beamfall, TinyOutputsRender) {
    // One row or one column: the blurs reflect within the line, the bloom
    // builds one level.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 1), cv::Size(1, 7), cv::Size(2, 3)}) {
        // At 7 rows, 0.01 gives 2 * round(0.07) + 1 = 1, while 0.5 gives 2 * 4 + 1 = 9, a kernel
        // taller than the picture.
        for (double blur : {0.01, 0.5}) {
            SCOPED_TRACE(testing::Message() << size << " blur " << blur);
            Scene s;
            s.input = random_input(size, CV_16UC4, 4);
            s.noise = field_carrier(size, CV_16UC4, [](int, int) { return 1.0f; });
            vrlu::Params p = busy_params();
            p[kBlur] = blur;
            p[kDistance] = 0;
            host::LogCapture log;
            const cv::Mat out = render(p, s, size, CV_16UC4);
            EXPECT_EQ(log.count("MyFx::compute"), 1);
            EXPECT_EQ(log.texts().size(), 1u);  // no warning, no OpenCV error
            cv::Mat alpha;
            cv::extractChannel(out, alpha, 3);
            EXPECT_EQ(cv::countNonZero(alpha != 65535), 0);  // the composite ran
        }
    }
}

TEST(Beamfall, OtherDepthNoiseCarriesTheSameField) {
    // The field is at byte 4x of each row in either depth: a 16-bit carrier
    // holding the same floats as an 8-bit one gives the same render.
    const Scene s8 = busy_scene(CV_8UC4);
    Scene s16 = s8;
    // Replaces the carrier alone; the input stays shared with the 8-bit scene, so any difference
    // in the output must come from reading the noise.
    s16.noise =
        field_carrier({64, 40}, CV_16UC4, [](int x, int y) { return 0.5f + 0.01f * (x - y); });
    host::LogCapture log;
    EXPECT_TRUE(same_bits(render(busy_params(), s16, {64, 40}, CV_8UC4),
                          render(busy_params(), s8, {64, 40}, CV_8UC4)));
    EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
}

TEST(Beamfall, EightAndSixteenBitLightAgreeWithoutAMask) {
    // The mask canvas is S and the Noise factor is divided by S, so the two
    // depths scale the light alike up to rounding; with a black Input the
    // 16-bit output, reduced to 8 bits, lies within one step of the 8-bit.
    Scene s8 = busy_scene(CV_8UC4);
    s8.input = cv::Mat(30, 50, CV_8UC4, cv::Scalar::all(0));
    Scene s16 = busy_scene(CV_16UC4);
    s16.input = cv::Mat(30, 50, CV_16UC4, cv::Scalar::all(0));
    const cv::Mat out8 = render(busy_params(), s8, {64, 40}, CV_8UC4);
    cv::Mat out16 = render(busy_params(), s16, {64, 40}, CV_16UC4);
    cv::Mat reduced;
    // 65535 / 255 = 257, so this factor maps the full 16-bit range onto the 8-bit one, and
    // convertTo rounds to the nearest step.
    out16.convertTo(reduced, CV_8UC4, 1.0 / 257.0);
    cv::Mat diff;
    cv::absdiff(out8, reduced, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 1.0);  // the two encodings round at different steps
    // Opaque alpha alone accounts for 64 * 40 nonzero values, one per pixel. More than that means
    // some colour channel is lit, so the comparison above was not between two black pictures.
    EXPECT_GT(cv::countNonZero(out8.reshape(1)), 64 * 40);  // there is light
}

}  // namespace
