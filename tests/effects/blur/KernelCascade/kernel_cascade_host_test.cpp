// The built plug-in driven through the stand-in host: what it announces and
// registers, its bounding box, and renders in both depths compared with this
// binary's direct compute, whole and in tiles.
#include <string>

#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "framework/fx.h"
#include "host/log_capture.h"

namespace {

class KernelCascadeHost : public effect_test::EffectHost {
protected:
    KernelCascadeHost() : EffectHost("KernelCascade") {}
};

TEST_F(KernelCascadeHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "KernelCascade"); }

TEST_F(KernelCascadeHost, RegistersItsPortsPageAndParameters) {
    effect_test::expect_registration(*node, {"Input", "A", "B", "C"},
                                     {{"Default",
                                       {{"intensity_a", 1.0, 0.0, 8.0},
                                        {"intensity_b", 1.0, 0.0, 8.0},
                                        {"intensity_c", 1.0, 0.0, 8.0},
                                        {"scale_a", 1.0, 0.0, 8.0},
                                        {"scale_b", 1.0, 0.0, 8.0},
                                        {"scale_c", 1.0, 0.0, 8.0},
                                        {"margin", 100.0, 0.0, 1024.0}}}});
}

// The union of every connected port's box, kernels included, grown by m on
// each side.
TEST_F(KernelCascadeHost, BoundingBoxIsTheUnionGrownByTheMargin) {
    node->connect("Input", host_.add_image_source(cv::Mat(3, 4, CV_8UC4, cv::Scalar::all(9)), 1, 2));
    node->connect("B", host_.add_image_source(cv::Mat(2, 2, CV_16UC4, cv::Scalar::all(9)), 50, 60));
    node->set_param("margin", 1.5);
    expect_bbox(-1, 0, 54, 64);
}

struct RenderCase {
    const char* what;
    int output_elem_type;
    int input_type, kernel_type;
};

class KernelCascadeHostRender : public KernelCascadeHost,
                                public testing::WithParamInterface<RenderCase> {};

// A 12 x 10 input at (0, 0), kernels inside its box, margin 2: the raster is
// 16 x 14 at (-2, -2) whatever the tile, so tiles equal the whole render.
TEST_P(KernelCascadeHostRender, WholeAndTiledRendersEqualTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0xcau);
    const cv::Mat image = effect_test::random_image(rng, 10, 12, k.input_type);
    const cv::Mat a = effect_test::random_image(rng, 3, 4, k.kernel_type);
    const cv::Mat c = effect_test::random_image(rng, 2, 1, k.kernel_type);
    node->connect("Input", host_.add_image_source(image, 0, 0));
    node->connect("A", host_.add_image_source(a, 3, 4));
    node->connect("C", host_.add_image_source(c, 7.5, 1));
    const vrlu::Params params = {1.5, 1.0, 0.75, 1.0, 1.0, 2.0, 2.0};
    effect_test::set_params(
        *node, {"intensity_a", "intensity_b", "intensity_c", "scale_a", "scale_b", "scale_c", "margin"}, params);

    const vrlu::HostRect whole_rect{-2, -2, 14, 12};
    const cv::Mat whole = host::render_node(*plugin, *node, whole_rect, k.output_elem_type);
    vrlu::InputSet inputs(4);
    inputs.set_input(0, image, {2, 2});
    inputs.set_input(1, a, {5, 6});
    inputs.set_input(3, c, {9.5, 3});
    const cv::Mat direct = effect_test::compute_new(params, inputs, {16, 14}, out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");
    EXPECT_GT(cv::countNonZero(whole.reshape(1)), 0);

    const cv::Mat tiled = host::render_node_tiled(*plugin, *node, whole_rect, k.output_elem_type, 0, 5, 4);
    EXPECT_EQ(host::mat_difference(tiled, whole), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, KernelCascadeHostRender,
    testing::Values(RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4, CV_8UC4},
                    RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4, CV_16UC4},
                    RenderCase{"8-bit input into 16 bits", vrlu::kTileType64P, CV_8UC4, CV_8UC4},
                    RenderCase{"16-bit input and kernels into 8 bits", vrlu::kTileType32P, CV_16UC4,
                               CV_16UC4}),
    effect_test::CaseName());

// A kernel placed far from the input only enlarges the raster: the
// convolved pixels are the same, and the extra area stays transparent.
TEST_F(KernelCascadeHost, KernelPlacedElsewhereOnlyEnlargesTheRaster) {
    cv::RNG rng(3);
    const cv::Mat image = effect_test::random_image(rng, 6, 5, CV_8UC4);
    const cv::Mat a = effect_test::random_image(rng, 3, 3, CV_8UC4);
    node->connect("Input", host_.add_image_source(image, 0, 0));
    node->set_param("margin", 1);
    auto& near = host_.add_image_source(a, 1, 1);
    node->connect("A", near);
    const cv::Mat inside = host::render_node(*plugin, *node, {-1, -1, 6, 7}, vrlu::kTileType32P);
    node->connect("A", host_.add_image_source(a, 20, 0));
    vrlu::HostRect box{};
    ASSERT_EQ(plugin->do_get_bbox(*node, 0, box), 0);
    EXPECT_EQ(box.x1, 24);
    const cv::Mat apart = host::render_node(*plugin, *node, {-1, -1, 24, 7}, vrlu::kTileType32P);
    EXPECT_EQ(host::mat_difference(apart(cv::Rect(0, 0, 7, 8)), inside), "");
    EXPECT_EQ(cv::countNonZero(apart(cv::Rect(7, 0, 18, 8)).clone().reshape(1)), 0);
}

// A margin of 1e9 asks for a raster the framework refuses with a warning.
TEST_F(KernelCascadeHost, HugeMarginIsRefusedWithAWarning) {
    node->connect("Input", host_.add_image_source(cv::Mat(3, 4, CV_8UC4, cv::Scalar::all(9)), 0, 0));
    node->set_param("margin", 1e9);
    host::LogCapture log;
    host::render_node(*plugin, *node, {0, 0, 4, 3}, vrlu::kTileType32P);
    EXPECT_FALSE(log.texts_starting_with("WARNING").empty());
    EXPECT_TRUE(host_.faults().empty());
}

}  // namespace
