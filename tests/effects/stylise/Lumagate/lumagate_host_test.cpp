// The built Lumagate plug-in through the stand-in host: what it announces and
// registers, its box (the Input's), and frames rendered whole and in tiles in
// both depths.
#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using effect_test::random_image;

// The built plug-in is driven through the host fixture to check its registration, its box and its
// pixels. The render test first matches a whole frame against a direct compute, then uses that
// frame as the reference for a tiled render, so both paths are tied to the same result. A final
// sweep pushes the parameters to extreme values.
class LumagateHost : public effect_test::EffectHost {
protected:
    LumagateHost() : EffectHost("Lumagate") {}
};

TEST_F(LumagateHost, AnnouncesAndRegisters) {
    effect_test::expect_announcement(*plugin, "Lumagate");
    effect_test::expect_registration(*node, {"Input"}, {{"Default", {{"threshold", 0.9, 0, 1}}}});
}

TEST_F(LumagateHost, BoxIsTheInputsAndNoneWithoutIt) {
    vrlu::HostRect box{};
    // With nothing connected the call has to report status 1, so this comes before the source is
    // added.
    EXPECT_EQ(plugin->do_get_bbox(*node, 0, box), 1);
    node->connect("Input", host_.add_image_source(cv::Mat(4, 3, CV_8UC4, cv::Scalar::all(9)), 2, -1));
    // The source is 3 wide and 4 high at (2, -1), so the box ends at x = 5 and y = 3.
    expect_bbox(2, -1, 5, 3);
}

class LumagateHostRender : public LumagateHost, public testing::WithParamInterface<int> {};

TEST_P(LumagateHostRender, WholeEqualsDirectAndTilesEqualWhole) {
    const int elem_type = GetParam();
    cv::RNG rng(14);
    const cv::Mat input = random_image(rng, 17, 23, host::mat_type_of(elem_type));
    const vrlu::HostRect rect{3, -2, 26, 15};
    // The rectangle is 23 x 17 at (3, -2), exactly where the input lies. The direct compute covers
    // the same pixels with offset (0, 0).
    const auto r = stylise_test::render_and_compute(host_, *plugin, *node, input, {3, -2},
                                                    {"threshold"}, {0.45}, rect, elem_type,
                                                    {0, 0}, {23, 17});
    EXPECT_EQ(host::mat_difference(r.rendered, r.direct), "");
    // Neither 7 nor 5 divides 23 or 17, so the tile grid does not line up with the far edges.
    const cv::Mat tiled = host::render_node_tiled(*plugin, *node, rect, elem_type, 0, 7, 5);
    EXPECT_EQ(host::mat_difference(tiled, r.rendered), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, LumagateHostRender,
                         testing::Values(vrlu::kTileType32P, vrlu::kTileType64P));

}  // namespace

namespace {

TEST_F(LumagateHost, SurvivesEveryParameterAtValuesNoHostClamps) {
    // Holds the log for the whole sweep; nothing here checks what was logged.
    host::LogCapture quiet;
    stylise_test::sweep_parameters(host_, *plugin, *node);
}

}  // namespace
