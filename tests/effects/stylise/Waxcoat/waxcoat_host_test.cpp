// The built Waxcoat plug-in through the stand-in host: what it announces and
// registers, its unbounded box, and renders in both depths equal to the
// direct compute.
#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using effect_test::random_image;

class WaxcoatHost : public effect_test::EffectHost {
protected:
    WaxcoatHost() : EffectHost("Waxcoat") {}
};

TEST_F(WaxcoatHost, AnnouncesAndRegisters) {
    effect_test::expect_announcement(*plugin, "Waxcoat");
    effect_test::expect_registration(
        *node, {"Input"},
        {{"Geometry", {{"distance", -1, -1.5, 1.5}, {"theta", 40, -180, 180}, {"radius", 0.1, 0, 1}}},
         {"Color", {{"red", 0, 0, 1}, {"green", 0, 0, 1}, {"blue", 0, 0, 1}}}});
}

TEST_F(WaxcoatHost, BoxIsUnbounded) {
    expect_unbounded_bbox();
}

class WaxcoatHostRender : public WaxcoatHost, public testing::WithParamInterface<int> {};

// The output is the tile: a 30 x 20 tile at (-4, 3) with a 16 x 12 Input at
// (2, 5), which lies at (6, 2) in the tile.
TEST_P(WaxcoatHostRender, TileEqualsTheDirectCompute) {
    const int elem_type = GetParam();
    cv::RNG rng(12);
    const cv::Mat input = random_image(rng, 12, 16, host::mat_type_of(elem_type));
    const auto r = stylise_test::render_and_compute(
        host_, *plugin, *node, input, {2, 5}, {"distance", "theta", "radius", "red", "green", "blue"},
        {0.3, 25, 0.2, 0.1, 0.5, 0.8}, {-4, 3, 26, 23}, elem_type, {6, 2}, {30, 20});
    EXPECT_EQ(host::mat_difference(r.rendered, r.direct), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, WaxcoatHostRender,
                         testing::Values(vrlu::kTileType32P, vrlu::kTileType64P));

}  // namespace

namespace {

TEST_F(WaxcoatHost, SurvivesEveryParameterAtValuesNoHostClamps) {
    host::LogCapture quiet;
    stylise_test::sweep_parameters(host_, *plugin, *node);
}

}  // namespace
