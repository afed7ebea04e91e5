// The built plug-in driven through the stand-in host: what it announces and
// registers, its bounding box, and tiles rendered in both depths, compared
// with this binary's direct compute and with pixels known by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fx.h"
#include "effect_host_support.h"

namespace {

using effect_test::pixel;
using effect_test::random_image;

// Drives the plug-in by its name through the host that EffectHost sets up. A test connects image
// sources to the node's named ports, sets parameters if it needs other than the defaults, and only
// then asks for the bounding box or a render. The render tests follow one chain: the whole image
// must equal a direct compute, and the tiled image must equal the whole one.
class PatchweaveHost : public effect_test::EffectHost {
protected:
    PatchweaveHost() : EffectHost("Patchweave") {}
};

TEST_F(PatchweaveHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "Patchweave"); }

TEST_F(PatchweaveHost, RegistersItsPortsPageAndParameters) {
    // The parameter numbers are default, minimum and maximum. The port order matters, because the
    // direct compute below addresses the background as input 0 and the foreground as input 1.
    effect_test::expect_registration(
        *node, {"background", "foreground"},
        {{"Default", {{"border", 0.2, 0.0, 1.0}, {"debug", 0.0, 0.0, 1.0}}}});
}

TEST_F(PatchweaveHost, BoundingBoxIsTheUnionOfTheConnectedInputs) {
    // The image has 4 rows and 3 columns, so it reaches from (2.5, -1) to (5.5, 3). The box keeps
    // the fraction; it is not rounded as the placement is.
    node->connect("foreground",
                  host_.add_image_source(cv::Mat(4, 3, CV_8UC4, cv::Scalar::all(9)), 2.5, -1));
    expect_bbox(2.5, -1, 5.5, 3);
    // This image ends at (4, 2.5), inside the first one's right and bottom edges, so only the left
    // edge of the box moves.
    node->connect("background",
                  host_.add_image_source(cv::Mat(2, 5, CV_16UC4, cv::Scalar::all(9)), -1, 0.5));
    expect_bbox(-1, -1, 5.5, 3);
}

// A random 12 x 10 background at (0, 0) and a random 6 x 6 foreground at
// (3.5, 2.5), which rounds half to even onto (4, 2). Ring width 2 for
// "border" 0.5 (3 * 0.5 = 1.5), 1 for the default 0.2 (0.6).
struct RenderCase {
    const char* what;
    int output_elem_type;
    int background_type, foreground_type;
    double border, debug;
};

class PatchweaveHostRender : public PatchweaveHost,
                             public testing::WithParamInterface<RenderCase> {};

TEST_P(PatchweaveHostRender, TilesEqualTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0x5eedu);
    const cv::Mat background = random_image(rng, 10, 12, k.background_type);
    const cv::Mat foreground = random_image(rng, 6, 6, k.foreground_type);
    node->connect("background", host_.add_image_source(background, 0, 0));
    node->connect("foreground", host_.add_image_source(foreground, 3.5, 2.5));
    node->set_param("border", k.border);
    node->set_param("debug", k.debug);

    const vrlu::HostRect whole_rect{0, 0, 12, 10};
    const cv::Mat whole = host::render_node(*plugin, *node, whole_rect, k.output_elem_type);
    vrlu::InputSet inputs(2);
    inputs.set_input(0, background, {0, 0});
    inputs.set_input(1, foreground, {3.5, 2.5});
    const cv::Mat direct =
        effect_test::compute_new(vrlu::Params{k.border, k.debug}, inputs, {12, 10}, out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");

    // Pixels can be compared with the inputs only when neither input was converted to the output's
    // depth.
    if (k.background_type == out_type && k.foreground_type == out_type) {
        // The cases use only the borders 0.5 and 0.2, so these two widths are enough.
        const int c = k.border == 0.5 ? 2 : 1;
        const bool debug = k.debug >= 0.5;
        const int S = out_type == CV_8UC4 ? 255 : 65535;
        const cv::Vec4i cyan(S, S, 0, S);
        EXPECT_EQ(pixel(whole, 0, 0), pixel(background, 0, 0));
        EXPECT_EQ(pixel(whole, 11, 9), pixel(background, 11, 9));
        // The inner rectangle's corner, and foreground pixel (2, 2): on the
        // outline for c = 2, inside it for c = 1.
        EXPECT_EQ(pixel(whole, 4 + c, 2 + c), debug ? cyan : pixel(foreground, c, c));
        // For c = 2 this is the same corner pixel as in the check above; for c = 1 the inner
        // rectangle spans 1..4 and (2, 2) lies within its outline.
        EXPECT_EQ(pixel(whole, 4 + 2, 2 + 2), debug && c == 2 ? cyan : pixel(foreground, 2, 2));
    }
    const cv::Mat tiled =
        host::render_node_tiled(*plugin, *node, whole_rect, k.output_elem_type, 0, 5, 3);
    EXPECT_EQ(host::mat_difference(tiled, whole), "");
    EXPECT_TRUE(host_.faults().empty());
}

// The first five cases have inputs in the output's depth and so reach the checks against known
// pixels. The last three are judged by the direct compute and the tiles alone.
INSTANTIATE_TEST_SUITE_P(
    Depths, PatchweaveHostRender,
    testing::Values(
        RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4, CV_8UC4, 0.5, 0.0},
        RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4, CV_16UC4, 0.5, 0.0},
        RenderCase{"8-bit debug", vrlu::kTileType32P, CV_8UC4, CV_8UC4, 0.5, 1.0},
        RenderCase{"16-bit debug", vrlu::kTileType64P, CV_16UC4, CV_16UC4, 0.5, 1.0},
        RenderCase{"8-bit default border", vrlu::kTileType32P, CV_8UC4, CV_8UC4, 0.2, 0.0},
        RenderCase{"8-bit inputs into 16 bits", vrlu::kTileType64P, CV_8UC4, CV_8UC4, 0.5, 1.0},
        RenderCase{"16-bit inputs into 8 bits", vrlu::kTileType32P, CV_16UC4, CV_16UC4, 0.5, 0.0},
        RenderCase{"mixed inputs into 16 bits", vrlu::kTileType64P, CV_8UC4, CV_16UC4, 0.5, 0.0}),
    effect_test::CaseName());

TEST_F(PatchweaveHost, ForegroundAloneRendersAtItsPlace) {
    cv::RNG rng(7);
    const cv::Mat foreground = random_image(rng, 3, 4, CV_16UC4);
    node->connect("foreground", host_.add_image_source(foreground, 1, 2));
    // The rectangle is given by its edges: 4 columns from 1 end at 5, and 3 rows from 2 end at 5,
    // so the render is exactly the foreground.
    const cv::Mat whole = host::render_node(*plugin, *node, {1, 2, 5, 5}, vrlu::kTileType64P);
    EXPECT_EQ(host::mat_difference(whole, foreground), "");
}

}  // namespace
