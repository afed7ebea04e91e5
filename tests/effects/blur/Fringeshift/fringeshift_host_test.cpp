// The built plug-in driven through the stand-in host: what it announces and
// registers, its bounding box, and renders in both depths compared with this
// binary's direct compute, whole and in tiles.
#include <string>

#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "framework/fx.h"
#include "host/log_capture.h"

namespace {

class FringeshiftHost : public effect_test::EffectHost {
protected:
    FringeshiftHost() : EffectHost("Fringeshift") {}
};

TEST_F(FringeshiftHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "Fringeshift"); }

TEST_F(FringeshiftHost, RegistersItsPortPageAndParameters) {
    effect_test::expect_registration(*node, {"Input"},
                                     {{"Default",
                                       {{"gamma", 2.2, 0.1, 5.0},
                                        {"exposure", 1.0, 0.125, 8.0},
                                        {"radius_r", 0.01, 0.0, 1.0},
                                        {"radius_g", 0.01, 0.0, 1.0},
                                        {"radius_b", 0.01, 0.0, 1.0},
                                        {"margin", 100.0, 0.0, 1024.0}}}});
}

// m = 3 for a margin of 2.5: 3 on the left and top, 4 on the right and bottom.
TEST_F(FringeshiftHost, BoundingBoxGrowsByTheMarginAndOnePixel) {
    node->connect("Input", host_.add_image_source(cv::Mat(3, 4, CV_8UC4, cv::Scalar::all(9)), 2.5, -1));
    node->set_param("margin", 2.5);
    expect_bbox(-0.5, -4, 10.5, 6);
}

struct RenderCase {
    const char* what;
    int output_elem_type;
    int input_type;
};

class FringeshiftHostRender : public FringeshiftHost,
                              public testing::WithParamInterface<RenderCase> {};

// A 12 x 10 input at (0, 0) with margin 2: the raster is 17 x 15 at (-2, -2)
// whatever the tile, so tiles equal the whole render. Rows 15 give rho 3,
// 1.5 and 0 for the three radii.
TEST_P(FringeshiftHostRender, WholeAndTiledRendersEqualTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0xf5u);
    const cv::Mat image = effect_test::random_image(rng, 10, 12, k.input_type);
    node->connect("Input", host_.add_image_source(image, 0, 0));
    const vrlu::Params params = {2.2, 1.0, 2.0, 1.0, 0.0, 2.0};
    effect_test::set_params(*node, {"gamma", "exposure", "radius_r", "radius_g", "radius_b", "margin"}, params);

    const vrlu::HostRect whole_rect{-2, -2, 15, 13};
    const cv::Mat whole = host::render_node(*plugin, *node, whole_rect, k.output_elem_type);
    vrlu::InputSet inputs(1);
    inputs.set_input(0, image, {2, 2});
    const cv::Mat direct = effect_test::compute_new(params, inputs, {17, 15}, out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");
    EXPECT_GT(cv::countNonZero(whole.reshape(1)), 0);

    const cv::Mat tiled = host::render_node_tiled(*plugin, *node, whole_rect, k.output_elem_type, 0, 5, 4);
    EXPECT_EQ(host::mat_difference(tiled, whole), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, FringeshiftHostRender,
    testing::Values(RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4},
                    RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4},
                    RenderCase{"8-bit input into 16 bits", vrlu::kTileType64P, CV_8UC4},
                    RenderCase{"16-bit input into 8 bits", vrlu::kTileType32P, CV_16UC4}),
    effect_test::CaseName());

// A margin of 1e9 asks for a raster the framework refuses with a warning.
TEST_F(FringeshiftHost, HugeMarginIsRefusedWithAWarning) {
    node->connect("Input", host_.add_image_source(cv::Mat(3, 4, CV_8UC4, cv::Scalar::all(9)), 0, 0));
    node->set_param("margin", 1e9);
    host::LogCapture log;
    host::render_node(*plugin, *node, {0, 0, 4, 3}, vrlu::kTileType32P);
    EXPECT_FALSE(log.texts_starting_with("WARNING").empty());
    EXPECT_TRUE(host_.faults().empty());
}

}  // namespace
