// The built Strokeshade plug-in through the stand-in host: what it announces
// and registers, its unbounded box, and renders in both depths equal to the
// direct compute.
#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using effect_test::random_image;

class StrokeshadeHost : public effect_test::EffectHost {
protected:
    StrokeshadeHost() : EffectHost("Strokeshade") {}
};

TEST_F(StrokeshadeHost, AnnouncesAndRegisters) {
    effect_test::expect_announcement(*plugin, "Strokeshade");
    effect_test::expect_registration(
        *node, {"Input"},
        {{"Default",
          {{"angle", 0, 0, 360}, {"length", 0.01, 0, 1}, {"attenuation", 0.9, 0, 1}}},
         {"System", {{"seed", 0.25, 0, 1}}}});
}

TEST_F(StrokeshadeHost, BoxIsUnbounded) {
    vrlu::HostRect box{};
    EXPECT_EQ(plugin->do_get_bbox(*node, 0, box), 0);
    EXPECT_EQ(box.x0, -DBL_MAX);
    EXPECT_EQ(box.y1, DBL_MAX);
}

class StrokeshadeHostRender : public StrokeshadeHost, public testing::WithParamInterface<int> {};

TEST_P(StrokeshadeHostRender, TileEqualsTheDirectCompute) {
    const int elem_type = GetParam();
    cv::RNG rng(13);
    const cv::Mat input = random_image(rng, 12, 16, host::mat_type_of(elem_type));
    const auto r = stylise_test::render_and_compute(
        host_, *plugin, *node, input, {2, 5}, {"angle", "length", "attenuation", "seed"},
        {60, 0.2, 0.8, 0.37}, {-4, 3, 26, 23}, elem_type, {6, 2}, {30, 20});
    EXPECT_EQ(host::mat_difference(r.rendered, r.direct), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, StrokeshadeHostRender,
                         testing::Values(vrlu::kTileType32P, vrlu::kTileType64P));

}  // namespace

namespace {

TEST_F(StrokeshadeHost, SurvivesEveryParameterAtValuesNoHostClamps) {
    host::LogCapture quiet;
    stylise_test::sweep_parameters(host_, *plugin, *node);
}

}  // namespace
