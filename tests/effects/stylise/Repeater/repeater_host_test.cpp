// The built Repeater plug-in through the stand-in host: what it announces and
// registers, its unbounded box, and frames rendered whole and in tiles in
// both depths and modes.
#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "host/log_capture.h"
#include "stylise/single_input_support.h"

namespace {

using effect_test::random_image;

class RepeaterHost : public effect_test::EffectHost {
protected:
    RepeaterHost() : EffectHost("Repeater") {}
};

TEST_F(RepeaterHost, AnnouncesAndRegisters) {
    effect_test::expect_announcement(*plugin, "Repeater");
    effect_test::expect_registration(*node, {"Input"}, {{"Default", {{"mirroring", 0, 0, 1}}}});
}

TEST_F(RepeaterHost, BoxIsUnbounded) {
    // No Input is connected here, so the box is unbounded without one as well.
    expect_unbounded_bbox();
}

struct RenderCase {
    const char* what;
    int elem_type;
    double mirroring;
};

class RepeaterHostRender : public RepeaterHost, public testing::WithParamInterface<RenderCase> {};

// The Input 7 x 5 at (3, -4); the frame (-20, -9)..(19, 14) is 39 x 23.
TEST_P(RepeaterHostRender, WholeEqualsDirectAndTilesEqualWhole) {
    const RenderCase& k = GetParam();
    cv::RNG rng(15);
    const cv::Mat input = random_image(rng, 5, 7, host::mat_type_of(k.elem_type));
    const vrlu::HostRect rect{-20, -9, 19, 14};
    // The direct compute has its origin at the frame's corner, so the Input's place is shifted by
    // it: 3 - (-20) = 23 and -4 - (-9) = 5.
    const auto r = stylise_test::render_and_compute(host_, *plugin, *node, input, {3, -4},
                                                    {"mirroring"}, {k.mirroring}, rect,
                                                    k.elem_type, {23, 5}, {39, 23});
    EXPECT_EQ(host::mat_difference(r.rendered, r.direct), "");
    // The Input's own cell is unmirrored in both modes. Mirrored, the period is 14 columns and
    // offset 23 gives phase 5; 5 + 23 = 28 is two whole periods, so column 23 shows Input column
    // 0.
    EXPECT_EQ(host::mat_difference(r.rendered(cv::Rect(23, 5, 7, 5)), input), "");
    // Tiles beyond the first start at other corners than the frame, so they match only if each
    // takes its phase from the Input's position relative to itself.
    const cv::Mat tiled = host::render_node_tiled(*plugin, *node, rect, k.elem_type, 0, 6, 4);
    EXPECT_EQ(host::mat_difference(tiled, r.rendered), "");
    EXPECT_TRUE(host_.faults().empty());
}

// 0.5 already mirrors while 0.49 does not, so the last case sits on the edge of the switch.
INSTANTIATE_TEST_SUITE_P(Cases, RepeaterHostRender,
                         testing::Values(RenderCase{"plain 8-bit", vrlu::kTileType32P, 0.0},
                                         RenderCase{"plain 16-bit", vrlu::kTileType64P, 0.0},
                                         RenderCase{"mirrored 8-bit", vrlu::kTileType32P, 1.0},
                                         RenderCase{"mirrored 16-bit", vrlu::kTileType64P, 0.5}),
                         stylise_test::CaseName());

}  // namespace

namespace {

TEST_F(RepeaterHost, SurvivesEveryParameterAtValuesNoHostClamps) {
    host::LogCapture quiet;
    stylise_test::sweep_parameters(host_, *plugin, *node);
}

}  // namespace
