// The colour model's per-pixel pieces, compiled into every layer compositor;
// tested once, from the LayerSum test binary.
#include "layer_model.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Unit amounts pick out single matrix columns exactly: products with 1 and
// sums with 0 do not round.
TEST(LayerModel, MatricesHoldThePublishedConstants) {
    struct Case {
        float in[3];
        float out[3];
    };
    const Case to_xyz[] = {
        {{1, 0, 0}, {0.6069f, 0.2989f, 0.0f}},
        {{0, 1, 0}, {0.1735f, 0.5866f, 0.0661f}},
        {{0, 0, 1}, {0.2003f, 0.1145f, 1.1162f}},
    };
    for (const Case& c : to_xyz) {
        const layers::Xyz v = layers::rgb_to_xyz(c.in[0], c.in[1], c.in[2]);
        EXPECT_EQ(v.x, c.out[0]);
        EXPECT_EQ(v.y, c.out[1]);
        EXPECT_EQ(v.z, c.out[2]);
    }
    const Case to_rgb[] = {
        {{1, 0, 0}, {1.9104f, -0.9844f, 0.0585f}},
        {{0, 1, 0}, {-0.5338f, 1.9985f, -0.1187f}},
        {{0, 0, 1}, {-0.2891f, -0.0279f, 0.9017f}},
    };
    for (const Case& c : to_rgb) {
        const layers::Rgb v = layers::xyz_to_rgb(c.in[0], c.in[1], c.in[2]);
        EXPECT_EQ(v.r, c.out[0]);
        EXPECT_EQ(v.g, c.out[1]);
        EXPECT_EQ(v.b, c.out[2]);
    }
}

// The inverse is the published one, not the exact one: blue comes back as
// 0.0585 * 0.2003 - 0.1187 * 0.1145 + 0.9017 * 1.1162 = 1.0046.
TEST(LayerModel, RoundTripIsNotTheIdentity) {
    const layers::Xyz blue = layers::rgb_to_xyz(0, 0, 1);
    const layers::Rgb back = layers::xyz_to_rgb(blue.x, blue.y, blue.z);
    EXPECT_NEAR(back.b, 1.004604f, 1e-6f);  // float rounding of three products
}

// An infinite red amount must not reach Z: its coefficient is 0 and the term
// is not formed.
TEST(LayerModel, ZHasNoRedTerm) { EXPECT_EQ(layers::rgb_to_xyz(kInf, 0, 0).z, 0.0f); }

template <class T>
struct ChannelCase {
    float value;
    int expected;
};

TEST(LayerModel, ChannelValueRoundsHalfToEvenAndSaturates) {
    const ChannelCase<uint8_t> cases8[] = {
        {0.0f, 0},
        {1.0f, 255},
        {0.5f, 128},             // 127.5 rounds to the even 128
        {0.5f / 255.0f, 0},      // exactly 0.5
        {2.5f / 255.0f, 2},      // exactly 2.5
        {126.5f / 255.0f, 126},  // exactly 126.5
        {254.5f / 255.0f, 254},  // exactly 254.5
        {-0.3f, 0},
        {1.5f, 255},
        {FLT_MAX, 255},
        {kInf, 255},
        {-kInf, 0},
        {kNaN, 0},
    };
    for (const auto& c : cases8) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(layers::to_channel<uint8_t>(c.value), c.expected);
    }
    const ChannelCase<uint16_t> cases16[] = {
        {0.0f, 0},
        {1.0f, 65535},
        {0.5f, 32768},         // 32767.5 rounds to the even 32768
        {2.5f / 65535.0f, 2},  // exactly 2.5
        {254.5f / 65535.0f, 254},
        {1e9f, 65535},  // scaled beyond the int range
        {kInf, 65535},
        {-1e30f, 0},
        {kNaN, 0},
    };
    for (const auto& c : cases16) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(layers::to_channel<uint16_t>(c.value), c.expected);
    }
}

// With k = 1 the two negations agree; the encoding sends +inf to 1, a
// negative amount to NaN (a power of a negative base) and 0 to 0.
TEST(LayerModel, DisplayValueAtTheEnds) {
    const float q = 1.0f / 2.2f;
    EXPECT_EQ(layers::display_value_unit_exposure(kInf, q), 1.0f);
    EXPECT_EQ(layers::display_value(kInf, 1.0f, q), 1.0f);
    EXPECT_EQ(layers::display_value_unit_exposure(0.0f, q), 0.0f);
    EXPECT_TRUE(std::isnan(layers::display_value_unit_exposure(-0.25f, q)));
    EXPECT_TRUE(std::isnan(layers::display_value(-0.25f, 2.0f, q)));
    for (float v : {0.001f, 0.25f, 3.0f}) {
        EXPECT_EQ(layers::display_value_unit_exposure(v, q), layers::display_value(v, 1.0f, q));
    }
}

}  // namespace
