// One layer compositor's built plug-in driven through the stand-in host:
// what it announces and registers, its bounding box, and tiles rendered in
// both depths. Compiled into each compositor's test binary with LAYER_EFFECT
// naming it; the renders are compared with the same binary's direct compute.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "effect_host_support.h"
#include "layer_test_support.h"

namespace {

using namespace layer_test;

using effect_test::ExpectedParam;

std::vector<ExpectedParam> expected_params() {
    if (std::string(LAYER_EFFECT) == "LayerRadiance") {
        return {{"gamma", 2.2, 0.1, 5.0}, {"exposure", 1.0, 0.125, 8.0}};
    }
    return {};
}

vrlu::Params default_params() {
    vrlu::Params params;
    for (const ExpectedParam& p : expected_params()) params.push_back(p.default_value);
    return params;
}

class LayerHost : public effect_test::EffectHost {
protected:
    LayerHost() : EffectHost(LAYER_EFFECT) {}
};

TEST_F(LayerHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, LAYER_EFFECT); }

TEST_F(LayerHost, RegistersTenLayerPortsAndItsParameters) {
    effect_test::expect_registration(*node,
                                     {"layer0", "layer1", "layer2", "layer3", "layer4", "layer5",
                                      "layer6", "layer7", "layer8", "layer9"},
                                     {{"Default", expected_params()}});
}

// The default enlarge: the box is the union of the connected layers' boxes.
TEST_F(LayerHost, BoundingBoxIsTheUnionOfTheConnectedLayers) {
    node->connect("layer0", host_.add_image_source(solid<uint8_t>(3, 4, {1, 1, 1, 255}), -1.5, 2));
    node->connect("layer7", host_.add_image_source(solid<uint8_t>(4, 4, {1, 1, 1, 255}), 2.5, 1));
    node->connect("layer9", host_.add_image_source(solid<uint16_t>(1, 2, {1, 1, 1, 255}), 0, -3));
    expect_bbox(-1.5, -3, 6.5, 5);
}

// Layer images at the given depths on "layer0" (a mid grey, so that pixel
// (0, 0) has a hand value) and "layer7" (random, at a half offset), rendered
// as a whole and in tiles into an output of the given depth.
struct RenderCase {
    const char* what;
    int output_elem_type;
    int layer0_type, layer7_type;
};

class LayerHostRender : public LayerHost, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(LayerHostRender, TilesEqualTheDirectCompute) {
    const RenderCase& c = GetParam();
    const int out_type = host::mat_type_of(c.output_elem_type);
    const bool out_8u = out_type == CV_8UC4;
    const cv::Mat grey = c.layer0_type == CV_8UC4
                             ? solid<uint8_t>(4, 8, {128, 128, 128, 255})
                             : solid<uint16_t>(4, 8, {32768, 32768, 32768, 65535});
    cv::RNG rng(0x17u);
    const cv::Mat texture = c.layer7_type == CV_8UC4 ? random_layer<uint8_t>(rng, 4, 5)
                                                     : random_layer<uint16_t>(rng, 4, 5);
    node->connect("layer0", host_.add_image_source(grey, 0, 0));
    node->connect("layer7", host_.add_image_source(texture, 2.5, 1));

    // The union is (0, 0, 8, 5); layer7 arrives with the offset 2.5 and lands
    // on column 2.
    const vrlu::HostRect whole_rect{0, 0, 8, 5};
    const cv::Mat whole = host::render_node(*plugin, *node, whole_rect, c.output_elem_type);
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    const cv::Mat direct =
        compute_new(*fx, make_inputs({{0, grey, {0, 0}}, {7, texture, {2.5, 1}}}), {8, 5}, out_type,
                    default_params());
    EXPECT_TRUE(identical(whole, direct)) << difference(whole, direct);
    if (c.layer0_type == out_type) {
        // Only the grey covers (0, 0): the single-layer hand value.
        EXPECT_PX(whole, 0, 0, (out_8u ? Px(128, 128, 128, 255) : Px(32830, 32769, 32741, 65535)));
    }
    const cv::Mat tiled =
        host::render_node_tiled(*plugin, *node, whole_rect, c.output_elem_type, 0, 3, 2);
    EXPECT_TRUE(identical(tiled, whole)) << difference(tiled, whole);
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, LayerHostRender,
    ::testing::Values(
        RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4, CV_8UC4},
        RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4, CV_16UC4},
        RenderCase{"8-bit layers into 16 bits", vrlu::kTileType64P, CV_8UC4, CV_8UC4},
        RenderCase{"16-bit layers into 8 bits", vrlu::kTileType32P, CV_16UC4, CV_16UC4},
        RenderCase{"mixed layers into 8 bits", vrlu::kTileType32P, CV_8UC4, CV_16UC4}),
    effect_test::CaseName());

}  // namespace
