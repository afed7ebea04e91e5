// LayerRadiance called directly: the adding rule, the stacking order,
// gamma and exposure as given (sane or not), the r * L >= 1 limit, depth
// conversion, refusals and thread-count independence.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "host/log_capture.h"
#include "layer_test_support.h"

namespace {

using namespace layer_test;

using effect_test::kInf;
using effect_test::kNaN;
const vrlu::Params kDefaults = {2.2, 1.0};

template <class T>
class LayerRadiance : public ::testing::Test {
protected:
    std::unique_ptr<vrlu::Fx> fx{vrlu::make_fx()};
    static constexpr int kMax = Depth<T>::S;
    static constexpr int kType = Depth<T>::type;

    cv::Mat stack(const std::vector<PortLayer>& layers, cv::Size size,
                  const vrlu::Params& params = kDefaults) const {
        return compute_new(*fx, make_inputs(layers), size, kType, params);
    }
};
TYPED_TEST_SUITE(LayerRadiance, Depths, DepthNames);

// With gamma 2.2 and exposure 1 the table and encoding are LayerSum's, and a
// single layer gives L = r, T = 1 - a: the same single-layer hand values.
TYPED_TEST(LayerRadiance, SingleLayerHandValues) {
    const cv::Mat row = hand_case_row<TypeParam>();
    expect_hand_case_row<TypeParam>(this->stack({{0, row, {0, 0}}}, row.size()));
}

TYPED_TEST(LayerRadiance, NoValidLayerWritesTransparentBlackEverywhere) {
    const cv::Mat out =
        compute(*this->fx, vrlu::InputSet(10), sentinel_output(2, 2, this->kType), kDefaults);
    EXPECT_TRUE(all_equal(out, Px(0, 0, 0, 0)));
}

// Two-layer stacks worked out by hand, top ("layer9") first. g is the half
// value 128 / 32768; t = 1 - a; d = 1 / (1 - r L) per channel.
TYPED_TEST(LayerRadiance, TwoLayerStacksHandValues) {
    using T = TypeParam;
    const double g = sizeof(T) == 1 ? 128 : 32768;
    const double S = this->kMax;
    struct Case {
        const char* what;
        Px top, bottom;
        vrlu::Params params;
        PerDepth expected;
    };
    const Case cases[] = {
        // Alpha 1 - (1 - a)^2 d_Y, with d_Y = 1 for black (E[0] is 0 in 16
        // bits, about 1e-6 in 8): 1 - 0.49804^2 = 0.75196 -> 191.75 -> 192.
        // The 8-bit colour 0.55 is the two E[0] reflections, rounded up.
        {"two half-covered blacks",
         {0, 0, 0, g},
         {0, 0, 0, g},
         kDefaults,
         {{1, 1, 1, 192}, {0, 0, 0, 49152}}},
        // The grey reaches the eye through the black (T^2 = 0.248) and the
        // opaque bottom makes T_Y = 0: alpha 1.
        {"half-covered black over opaque grey",
         {0, 0, 0, g},
         {g, g, g, S},
         kDefaults,
         {{71, 71, 71, 255}, {18213, 18176, 18159, 65535}}},
        {"two half-covered greys",
         {g, g, g, g},
         {g, g, g, g},
         kDefaults,
         {{141, 140, 140, 188}, {36111, 35970, 35895, 48101}}},
        // Gamma 1 and exposure 2 change both the decoding and the encoding.
        {"two half-covered greys, gamma 1, exposure 2",
         {g, g, g, g},
         {g, g, g, g},
         {1.0, 2.0},
         {{152, 151, 150, 183}, {39059, 38645, 38419, 46915}}},
        // r_Y L_Y = E[S] * E[g] is about 5.45 * 0.248 > 1: d is negative, L
        // turns negative (colour 0) and the opaque bottom still gives T_Y = -0.
        {"half-covered grey over opaque white",
         {g, g, g, g},
         {S, S, S, S},
         kDefaults,
         {{0, 0, 0, 255}, {0, 0, 0, 65535}}},
        // The same with a half-covered white: T_Y = t^2 d_Y < 0, alpha above 1.
        {"half-covered grey over half-covered white",
         {g, g, g, g},
         {S, S, S, g},
         kDefaults,
         {{0, 0, 0, 255}, {0, 0, 0, 65535}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat out =
            this->stack({{9, solid<T>(1, 1, c.top), {0, 0}}, {0, solid<T>(1, 1, c.bottom), {0, 0}}},
                        {1, 1}, c.params);
        EXPECT_PX(out, 0, 0, c.expected.template get<T>());
    }
}

// "layer9" is the top: an opaque layer there hides everything below it, and
// swapping the two layers shows the other one.
TYPED_TEST(LayerRadiance, OpaqueTopHidesTheLayersBelow) {
    using T = TypeParam;
    const double S = this->kMax;
    const cv::Mat blue = solid<T>(2, 2, {200 * S / 255, 40 * S / 255, 10 * S / 255, S});
    const cv::Mat grey = solid<T>(2, 2, {S / 2, S / 2, S / 2, S});
    const cv::Mat dim = solid<T>(2, 2, {S / 4, S / 8, S / 4, S / 2});
    const cv::Size size(2, 2);
    const cv::Mat blue_alone = this->stack({{3, blue, {0, 0}}}, size);
    const cv::Mat grey_alone = this->stack({{3, grey, {0, 0}}}, size);
    ASSERT_FALSE(identical(blue_alone, grey_alone));

    const cv::Mat blue_on_top = this->stack({{9, blue, {0, 0}}, {0, grey, {0, 0}}}, size);
    const cv::Mat grey_on_top = this->stack({{9, grey, {0, 0}}, {0, blue, {0, 0}}}, size);
    EXPECT_TRUE(identical(blue_on_top, blue_alone)) << difference(blue_on_top, blue_alone);
    EXPECT_TRUE(identical(grey_on_top, grey_alone)) << difference(grey_on_top, grey_alone);

    std::vector<PortLayer> many = {{8, blue, {0, 0}}};
    for (int port = 0; port < 8; ++port) many.push_back({port, port % 2 ? dim : grey, {0, 0}});
    const cv::Mat blue_over_eight = this->stack(many, size);
    EXPECT_TRUE(identical(blue_over_eight, blue_alone)) << difference(blue_over_eight, blue_alone);
}

// Parameters are used as given. Worked out for one half-covered grey at
// (0, 0) of a 2x1 output; pixel (1, 0) has no layer (L = 0, T = 1).
TYPED_TEST(LayerRadiance, OutOfRangeParametersHandValues) {
    using T = TypeParam;
    const double S = this->kMax;
    const double a = sizeof(T) == 1 ? 128 : 32768;
    struct Case {
        const char* what;
        vrlu::Params params;
        Px covered, uncovered;
    };
    const Case cases[] = {
        // Every table entry NaN: the covered pixel is NaN through and through;
        // the uncovered one encodes powf(0, NaN) = NaN.
        {"NaN gamma", {kNaN, 1.0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"NaN exposure", {2.2, kNaN}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Table entries -(log z / inf) = 0, so r = 0 and T = t; the encoding's
        // -(inf * 0) is NaN.
        {"infinite exposure", {2.2, kInf}, {0, 0, 0, a}, {0, 0, 0, 0}},
        {"exposure beyond float", {2.2, 1e300}, {0, 0, 0, a}, {0, 0, 0, 0}},
        // Entries +inf, r L = inf * 0 = NaN; uncovered: powf(0, 1/2.2) = 0.
        {"zero exposure", {2.2, 0.0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // q = 1 / inf = 0 and powf(x, 0) = 1 for every x: white everywhere.
        {"infinite gamma", {kInf, 1.0}, {S, S, S, a}, {S, S, S, 0}},
        {"gamma beyond float", {1e300, 1.0}, {S, S, S, a}, {S, S, S, 0}},
        // p = 0: entries +inf and q = inf; NaN where covered, powf(0, inf) = 0
        // elsewhere.
        {"zero gamma", {0.0, 1.0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // x^-1 > 1 makes every entry NaN; uncovered powf(+0, -1) = +inf, which
        // saturates to full scale.
        {"negative gamma", {-1.0, 1.0}, {0, 0, 0, 0}, {S, S, S, 0}},
    };
    const cv::Mat layer = solid<T>(1, 1, {a, a, a, a});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat out = this->stack({{5, layer, {0, 0}}}, {2, 1}, c.params);
        EXPECT_PX(out, 0, 0, c.covered);
        EXPECT_PX(out, 1, 0, c.uncovered);
    }
}

// Whole images against the reference, for sane and insane parameters alike.
TYPED_TEST(LayerRadiance, StacksMatchTheReference) {
    using T = TypeParam;
    const vrlu::Params params[] = {kDefaults,   {1.0, 2.0},  {0.1, 0.125}, {5.0, 8.0},  {-2.0, 1.0},
                                   {2.2, -1.0}, {0.5, 30.0}, {9.0, 1e-3},  {kNaN, kInf}};
    cv::RNG rng(0x41u + sizeof(T));
    const cv::Size size(21, 13);
    for (const vrlu::Params& p : params) {
        SCOPED_TRACE(testing::Message() << "gamma " << p[0] << ", exposure " << p[1]);
        const std::vector<PortLayer> layers = random_layers<T>(rng, size, 6);
        const cv::Mat out = this->stack(layers, size, p);
        const cv::Mat expected = reference::layer_radiance<T>(layers, size, p[0], p[1]);
        EXPECT_TRUE(identical(out, expected)) << difference(out, expected);
    }
}

// Two transparent greys whose r_Y L_Y lands one float step above 1: d_Y is
// about -4.2e6, so 1 - T_Y is about 4.2e6, far beyond what 65535 times it
// can hold in an int. It saturates to full coverage.
TEST(LayerRadianceLimit, AlphaBeyondTheIntRangeSaturates) {
    std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    const std::vector<PortLayer> layers = {
        {9, solid<uint16_t>(1, 1, {52749, 52749, 52749, 0}), {0, 0}},
        {2, solid<uint16_t>(1, 1, {53651, 53651, 53651, 0}), {0, 0}},
    };
    const cv::Mat out = compute_new(*fx, make_inputs(layers), {1, 1}, CV_16UC4, kDefaults);
    EXPECT_EQ(pixel(out, 0, 0)[3], 65535);
    const cv::Mat expected = reference::layer_radiance<uint16_t>(layers, {1, 1}, 2.2, 1.0);
    EXPECT_TRUE(identical(out, expected)) << difference(out, expected);
}

// A 1x1 opaque black at (2.5, 3.5) lands at (2, 4).
TYPED_TEST(LayerRadiance, HalfOffsetsLandOnTheEvenPixel) {
    using T = TypeParam;
    const cv::Mat out =
        this->stack({{7, solid<T>(1, 1, {0, 0, 0, double(this->kMax)}), {2.5, 3.5}}}, {4, 5});
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool covered = x == 2 && y == 4;
            EXPECT_PX(out, x, y, (covered ? Px(0, 0, 0, this->kMax) : Px(0, 0, 0, 0)));
        }
    }
}

TYPED_TEST(LayerRadiance, LayersOfTheOtherDepthAreConverted) {
    using T = TypeParam;
    const PerDepth top{{128, 64, 200, 128}, {128 * 257, 64 * 257, 200 * 257, 128 * 257}};
    const PerDepth bottom{{20, 90, 30, 255}, {20 * 257, 90 * 257, 30 * 257, 65535}};
    const auto image = [](int image_type, const PerDepth& px) {
        return cv::Mat(2, 2, image_type, image_type == CV_8UC4 ? px.v8 : px.v16);
    };
    const int own = this->kType;
    const int other = Depth<T>::other_type;
    const cv::Mat expected =
        this->stack({{9, image(own, top), {0, 0}}, {1, image(own, bottom), {1, 1}}}, {3, 3});
    const cv::Mat mixed =
        this->stack({{9, image(other, top), {0, 0}}, {1, image(other, bottom), {1, 1}}}, {3, 3});
    EXPECT_TRUE(identical(mixed, expected)) << difference(mixed, expected);
}

// The layers are placed from "layer9" down; the first region outside the
// working images ends the call before the encode pass.
TYPED_TEST(LayerRadiance, RegionOutsideTheOutputIsRefused) {
    using T = TypeParam;
    const cv::Size size(3, 2);
    const std::string error = sub_image_error(size, CV_32FC3, {2, 0, 2, 1});
    ASSERT_FALSE(error.empty());
    host::LogCapture log;
    const cv::Mat out = compute(*this->fx,
                                make_inputs({{9, solid<T>(1, 1, {1, 1, 1, 1}), {0, 0}},
                                             {4, solid<T>(1, 2, {1, 1, 1, 1}), {1.5, 0}},
                                             {0, solid<T>(1, 1, {1, 1, 1, 1}), {0, -3}}}),
                                sentinel_output(2, 3, this->kType), kDefaults);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"MyFx::compute", error}));
    EXPECT_TRUE(identical(out, sentinel_output(2, 3, this->kType)));
}

TYPED_TEST(LayerRadiance, ResultDoesNotDependOnTheThreadCount) {
    using T = TypeParam;
    cv::RNG rng(0x29u);
    const cv::Size size(89, 71);
    const vrlu::InputSet inputs = make_inputs(random_layers<T>(rng, size, 10));
    const auto run = [&] { return compute_new(*this->fx, inputs, size, this->kType, kDefaults); };
    const cv::Mat one = with_threads(1, run);
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        const cv::Mat many = with_threads(threads, run);
        EXPECT_TRUE(identical(one, many)) << difference(one, many);
    }
}

}  // namespace
