// What the three mask-driven blurs share, compiled into each one's test
// binary with STENCIL_EFFECT naming it: the canvases, the averaging without a
// Mask, thread counts, refused parameters, and the built plug-in through the
// stand-in host in both depths. Each effect's own file supplies its
// registration table (stencil_pages) and its kernel's cases.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blur_test_support.h"
#include "effect_host_support.h"
#include "framework/fx.h"
#include "host/render.h"

std::vector<effect_test::ExpectedPage> stencil_pages();

namespace {

using blur_test::compute;
using blur_test::Depth;
using blur_test::make_inputs;
using blur_test::pixel;
using blur_test::random_image;

vrlu::Params defaults() {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    vrlu::Params params;
    for (int i = 0; i < fx->param_count(); ++i) params.push_back(fx->param_desc(i)->default_value);
    return params;
}

cv::Mat full_mask(int rows, int cols, int type) {
    return cv::Mat(rows, cols, type, cv::Scalar::all(CV_MAT_DEPTH(type) == CV_8U ? 255 : 65535));
}

template <class T>
class StencilFamily : public testing::Test {};
TYPED_TEST_SUITE(StencilFamily, blur_test::Depths, blur_test::DepthNames);

// A one-sample list gives back E[v] encoded: the code itself in 8 bits
// ((v + 0.5) * 255 / 256 lies within 0.5 of v), but not always in 16 bits.
TYPED_TEST(StencilFamily, WithoutMaskEachPixelIsItsOwnCodeRoundTripped) {
    using T = TypeParam;
    cv::Mat input(1, Depth<T>::S + 1, Depth<T>::type);
    for (int v = 0; v <= Depth<T>::S; ++v) blur_test::set_pixel(input, v, 0, {v, v, v, v});
    const cv::Mat out =
        compute(defaults(), make_inputs(2, {{0, input, {0, 0}}}), input.size(), Depth<T>::type);
    int changed = 0;
    for (int v = 0; v <= Depth<T>::S; ++v) {
        const int colour = blur_test::encode<T>(blur_test::exposure<T>(v));
        ASSERT_EQ(pixel(out, v, 0), cv::Vec4i(colour, colour, colour, v)) << "code " << v;
        changed += colour != v;
    }
    if (sizeof(T) == 1) {
        EXPECT_EQ(changed, 0);
    } else {
        EXPECT_GT(changed, 0);
    }
}

TYPED_TEST(StencilFamily, WithoutInputTheOutputIsTransparent) {
    using T = TypeParam;
    const cv::Mat out = compute(defaults(), make_inputs(2, {{1, full_mask(6, 8, Depth<T>::type), {0, 0}}}),
                                {8, 6}, Depth<T>::type);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

// Offsets round half to even: 2.5 onto 2, 3.5 onto 4.
TYPED_TEST(StencilFamily, InputIsPlacedAtItsRoundedOffset) {
    using T = TypeParam;
    cv::Mat input(1, 1, Depth<T>::type, cv::Scalar::all(Depth<T>::S));
    const cv::Mat out = compute(defaults(), make_inputs(2, {{0, input, {2.5, 3.5}}}), {6, 6},
                                Depth<T>::type);
    EXPECT_EQ(pixel(out, 2, 4)[3], Depth<T>::S);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 4);
}

// A port image that does not lie wholly inside the output is refused by the
// sub-raster construction: its message is logged and the output stays zero.
TYPED_TEST(StencilFamily, InputBeyondTheCanvasLeavesTheOutputZero) {
    using T = TypeParam;
    cv::RNG rng(3);
    for (const cv::Point2d offset : {cv::Point2d(5, 0), cv::Point2d(-1, 0), cv::Point2d(0, 1e300)}) {
        SCOPED_TRACE(offset.x + offset.y);
        host::LogCapture log;
        const cv::Mat out = compute(
            defaults(), make_inputs(2, {{0, random_image(rng, 4, 4, Depth<T>::type), offset}}),
            {8, 4}, Depth<T>::type);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(log.count("MyFx::compute"), 1);
        EXPECT_GE(log.texts().size(), 2u);
    }
}

// The other depth's Input and Mask are brought to the output's depth first.
TYPED_TEST(StencilFamily, OtherDepthPortsMatchConvertedOnes) {
    using T = TypeParam;
    cv::RNG rng(5);
    const cv::Mat input = random_image(rng, 9, 11, Depth<T>::other_type);
    const cv::Mat mask = random_image(rng, 9, 11, Depth<T>::other_type);
    const cv::Mat as_other =
        compute(defaults(), make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}), {11, 9},
                Depth<T>::type);
    const cv::Mat as_own = compute(defaults(),
                                   make_inputs(2, {{0, vrlu::to_output_depth(input, Depth<T>::type), {0, 0}},
                                                   {1, vrlu::to_output_depth(mask, Depth<T>::type), {0, 0}}}),
                                   {11, 9}, Depth<T>::type);
    EXPECT_EQ(effect_test::first_difference(as_other, as_own), "");
}

TYPED_TEST(StencilFamily, OneThreadAndSeveralGiveTheSameBits) {
    using T = TypeParam;
    cv::RNG rng(11);
    const cv::Mat input = random_image(rng, 37, 45, Depth<T>::type);
    const cv::Mat mask = random_image(rng, 37, 45, Depth<T>::type);
    const vrlu::InputSet inputs = make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}});
    vrlu::Params params = defaults();
    for (int i = 0; i < 4; ++i) params[i] *= 3;
    const cv::Mat one = compute(params, inputs, input.size(), Depth<T>::type, 1);
    const cv::Mat several = compute(params, inputs, input.size(), Depth<T>::type, 7);
    EXPECT_EQ(effect_test::first_difference(several, one), "");
}

// Every parameter in turn at values no user interface would let through:
// nothing crashes, and a refused call says so and leaves the output zero.
TYPED_TEST(StencilFamily, ExtremeParametersAreComputedOrRefused) {
    using T = TypeParam;
    cv::RNG rng(13);
    const cv::Mat input = random_image(rng, 6, 7, Depth<T>::type);
    const vrlu::InputSet inputs =
        make_inputs(2, {{0, input, {0, 0}}, {1, full_mask(6, 7, Depth<T>::type), {0, 0}}});
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    for (int i = 0; i < fx->param_count(); ++i) {
        const vrlu::ParamDesc* d = fx->param_desc(i);
        for (double v : {blur_test::kNaN, blur_test::kInf, -blur_test::kInf, 1e300, -1e300,
                         d->min_value - 1e-9, d->max_value + 1e-9, 0.0, -0.0, 1e9, -1e9}) {
            SCOPED_TRACE(std::string(d->name) + " = " + std::to_string(v));
            vrlu::Params params = defaults();
            params[i] = v;
            host::LogCapture log;
            const cv::Mat out = compute(params, inputs, input.size(), Depth<T>::type);
            const bool refused = !log.texts_starting_with("WARNING").empty();
            if (refused) {
                EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
            }
            if (!std::isfinite(v)) {
                EXPECT_TRUE(refused);
            }
            if (std::fabs(v) <= d->max_value + 1e-9) {
                EXPECT_FALSE(refused);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Through the stand-in host

class StencilHost : public effect_test::EffectHost {
protected:
    StencilHost() : EffectHost(STENCIL_EFFECT) {}
};

TEST_F(StencilHost, AnnouncesAndRegisters) {
    effect_test::expect_announcement(*plugin, STENCIL_EFFECT);
    effect_test::expect_registration(*node, {"Input", "Mask"}, stencil_pages());
}

struct RenderCase {
    const char* what;
    int output_elem_type;
    int input_type, mask_type;
};

class StencilHostRender : public StencilHost, public testing::WithParamInterface<RenderCase> {};

// The output raster is the union of the inputs' boxes whatever the tile, so
// tiles put together equal the whole render.
TEST_P(StencilHostRender, TilesEqualTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0x5eedu);
    const cv::Mat input = random_image(rng, 20, 24, k.input_type);
    const cv::Mat mask = random_image(rng, 12, 10, k.mask_type);
    node->connect("Input", host_.add_image_source(input, 0, 0));
    node->connect("Mask", host_.add_image_source(mask, 6.5, 3.5));
    const vrlu::HostRect rect{0, 0, 24, 20};
    const cv::Mat whole = host::render_node(*plugin, *node, rect, k.output_elem_type);
    const cv::Mat direct =
        compute(defaults(), make_inputs(2, {{0, input, {0, 0}}, {1, mask, {6.5, 3.5}}}), {24, 20},
                out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");
    const cv::Mat tiled = host::render_node_tiled(*plugin, *node, rect, k.output_elem_type, 0, 7, 6);
    EXPECT_EQ(host::mat_difference(tiled, whole), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, StencilHostRender,
    testing::Values(RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4, CV_8UC4},
                    RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4, CV_16UC4},
                    RenderCase{"8-bit inputs into 16 bits", vrlu::kTileType64P, CV_8UC4, CV_8UC4},
                    RenderCase{"mixed inputs into 8 bits", vrlu::kTileType32P, CV_16UC4, CV_8UC4}),
    effect_test::CaseName());

}  // namespace
