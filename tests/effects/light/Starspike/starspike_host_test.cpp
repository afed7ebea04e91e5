// The built plug-in through the stand-in host: what it announces and
// registers, its bounding box, and renders in both depths compared with
// this binary's direct compute, whole and in tiles.
#include <gtest/gtest.h>

#include <string>

#include "effect_host_support.h"
#include "host/log_capture.h"
#include "light_common/light_sweep.h"
#include "light_common/light_test_support.h"

namespace {

using effect_test::random_image;

// Fixture shared by the plain and the parameterised tests below: the base class is given the
// plug-in's name, and the tests reach it through plugin, node and host_.
class StarspikeHost : public effect_test::EffectHost {
protected:
    StarspikeHost() : EffectHost("Starspike") {}
};

TEST_F(StarspikeHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "Starspike"); }

// Each row holds a name, its default and its two limits. The rows follow the order of the
// parameter vector that the direct compute takes.
TEST_F(StarspikeHost, RegistersItsPortPageAndParameters) {
    effect_test::expect_registration(*node, {"Input"},
                                     {{"Default",
                                       {{"gamma", 2.2, 0.1, 5.0},
                                        {"exposure", 1.0, 0.125, 8.0},
                                        {"gain", 1.0, 0.1, 10.0},
                                        {"radius", 0.1, 0.01, 1.0},
                                        {"attenuation", 0.9, 0.001, 0.999},
                                        {"number", 6.0, 2.0, 10.0},
                                        {"angle", 15.0, 0.0, 180.0},
                                        {"margin", 100.0, 0.0, 1024.0}}}});
}

// "margin" 2.5 rounds half away from zero to 3.
TEST_F(StarspikeHost, BoundingBoxIsTheInputGrownByTheMargin) {
    // The image is 4 wide and 3 high, so from (2.5, -1) it spans 2.5 to 6.5 and -1 to 2. Growing
    // by 3 on each side gives (-0.5, -4) to (9.5, 5); the half-pixel position is kept.
    node->connect("Input",
                  host_.add_image_source(cv::Mat(3, 4, CV_8UC4, cv::Scalar::all(9)), 2.5, -1));
    node->set_param("margin", 2.5);
    expect_bbox(-0.5, -4, 9.5, 5);
    node->set_param("margin", 0);
    expect_bbox(2.5, -1, 6.5, 2);
}

// Output depth and input depth are separate fields so that mixed depths can be rendered too.
struct RenderCase {
    const char* what;
    int output_elem_type;
    int input_type;
    // Keep the margin whole: the host rectangle uses it as a double, while the direct compute's
    // size truncates it to int.
    double radius, margin;
};

// WithParamInterface adds only the parameter, because StarspikeHost already brings the
// testing::Test base that TestWithParam would add again.
class StarspikeHostRender : public StarspikeHost, public testing::WithParamInterface<RenderCase> {};

// A random 20 x 16 input at (3, 2); the output covers it and the margin. The
// margin band holds no light of its own and comes out opaque.
TEST_P(StarspikeHostRender, TilesEqualTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0x51a7u);
    const cv::Mat input = random_image(rng, 16, 20, k.input_type);
    node->connect("Input", host_.add_image_source(input, 3, 2));
    node->set_param("radius", k.radius);
    node->set_param("margin", k.margin);
    const double m = k.margin;
    const vrlu::HostRect rect{3 - m, 2 - m, 23 + m, 18 + m};
    const cv::Mat whole = host::render_node(*plugin, *node, rect, k.output_elem_type);

    // Only radius and margin are set on the node, so the other values here must equal the
    // registered defaults. The offset is the input's place within the output: with margin 6 the
    // rectangle starts at (-3, -4), which puts the input at (6, 6) of 32 x 28 pixels.
    const cv::Mat direct =
        light_test::compute_output({2.2, 1.0, 1.0, k.radius, 0.9, 6.0, 15.0, k.margin}, input,
                                   {m, m}, cv::Size(20 + 2 * int(m), 16 + 2 * int(m)), out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");
    // Full scale follows the output depth, whatever the input's is.
    const int S = out_type == CV_8UC4 ? 255 : 65535;
    for (int y = 0; y < whole.rows; ++y) {
        for (int x = 0; x < whole.cols; ++x) ASSERT_EQ(effect_test::pixel(whole, x, y)[3], S);
    }

    // Ray length scales with the output's rows, 0.1 of 28 rounding to 3, so tiles match only if
    // their kernel comes from the full height.
    const cv::Mat tiled =
        host::render_node_tiled(*plugin, *node, rect, k.output_elem_type, 0, 9, 7);
    EXPECT_EQ(host::mat_difference(tiled, whole), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, StarspikeHostRender,
    testing::Values(RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4, 0.1, 6},
                    RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4, 0.1, 6},
                    // 28 rows: v = 8, a 17 x 17 kernel, filtered through the DFT.
                    RenderCase{"8-bit long rays", vrlu::kTileType32P, CV_8UC4, 0.3, 6},
                    RenderCase{"16-bit no margin", vrlu::kTileType64P, CV_16UC4, 0.2, 0},
                    RenderCase{"8-bit input into 16 bits", vrlu::kTileType64P, CV_8UC4, 0.1, 6},
                    RenderCase{"16-bit input into 8 bits", vrlu::kTileType32P, CV_16UC4, 0.1, 6}),
    effect_test::CaseName());

TEST_F(StarspikeHost, SurvivesHostileParameters) {
    host::LogCapture quiet;
    light_test::sweep_parameters(host_, *plugin, *node);
}

}  // namespace
