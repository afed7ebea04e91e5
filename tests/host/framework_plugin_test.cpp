// The host with a library built from the real framework: the framework's
// test effect "Probe", which passes its "Input" (and "Mask") port images
// through to its output. Its own behaviour is the framework's tests'
// business; here it shows that loading, starting, unloading, chaining one
// node into another and the renderer work end to end.
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/imgcodecs.hpp>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"
#include "run_renderer.h"

namespace {

using host::Host;
using host::Plugin;
using vrlu::HostRect;

// Built during static initialisation, before any test runs; the directory macro has to come from
// the build.
const std::string kProbe = host::plugin_path(MORVIK_TEST_PLUGIN_DIR, "Probe");

// The third channel stays distinct only while 10 * x + y fits in 8 bits. The largest image here,
// 23 x 17, reaches 10 * 22 + 16 = 236.
cv::Mat numbered_image(int cols, int rows) {
    cv::Mat image(rows, cols, CV_8UC4);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) image.at<cv::Vec4b>(y, x) = cv::Vec4b(x, y, 10 * x + y, 255);
    }
    return image;
}

// Follows one library through its whole life: its record is read before init, then come init, exit
// and unload, each checked by the log lines or host events it leaves.
TEST(FrameworkPlugin, RecordStartAndUnload) {
    Host h;
    Plugin p(kProbe);
    EXPECT_EQ(p.name(), "Probe");
    EXPECT_EQ(p.vendor(), "MORVIK");
    EXPECT_EQ(p.identifier(), "MORVIK_Probe");
    EXPECT_EQ(p.note(), "");
    EXPECT_FALSE(p.help_url().empty());
    EXPECT_EQ(p.record().class_code, vrlu::kPluginClassCode);
    ASSERT_EQ(p.info_list().end, p.info_list().begin + 1);
    // The list holds one record, and end must point at another readable one that is entirely zero,
    // not merely past the array.
    uint8_t zero[sizeof(vrlu::PluginRecord)] = {};
    EXPECT_EQ(std::memcmp(p.info_list().end, zero, sizeof zero), 0);

    host::LogCapture log;
    EXPECT_EQ(p.init(h), 0);
    // These are the five interfaces given back below; the setup interface is not among them.
    EXPECT_EQ(h.get_iface_calls(), 5);
    p.exit();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"vorlo_plugin_init_main",
                                                     "vorlo_plugin_exit_main"}));
    // Cleared after exit, so the releases compared below are those made by unloading the library,
    // in exactly this order.
    h.clear_events();
    EXPECT_TRUE(p.unload());
    EXPECT_EQ(h.events(), (std::vector<std::string>{"release_iface tileif", "release_iface paramif",
                                                    "release_iface fxif", "release_iface portif",
                                                    "release_iface nodeif"}));
    EXPECT_TRUE(h.faults().empty());
}

// The downstream node's input is the upstream node's output, so a request to the first runs the
// plug-in a second time inside the host's call.
TEST(FrameworkPlugin, OneNodeFeedsAnother) {
    Host h;
    Plugin p(kProbe);
    ASSERT_EQ(p.init(h), 0);
    const cv::Mat image = numbered_image(6, 4);
    host::Node& upstream = host::make_plugin_node(h, p, "upstream");
    upstream.connect("Input", h.add_image_source(image, 3, 2));
    host::Node& downstream = host::make_plugin_node(h, p, "downstream");
    downstream.connect("Input", h.add_plugin_source(p, upstream));

    HostRect box{};
    // The box passes through both nodes unchanged: a 6 x 4 image at (3, 2) ends at (9, 6).
    ASSERT_EQ(p.do_get_bbox(downstream, 0, box), 0);
    EXPECT_EQ(box.x0, 3);
    EXPECT_EQ(box.y0, 2);
    EXPECT_EQ(box.x1, 9);
    EXPECT_EQ(box.y1, 6);
    const cv::Mat out = host::render_node(p, downstream, box, vrlu::kTileType32P);
    EXPECT_EQ(host::mat_difference(out, image), "");
    // Raw access and temporary tiles of both nested renders must be given back by now; a leak in
    // either node would show here.
    EXPECT_TRUE(h.raw_balanced());
    EXPECT_EQ(h.live_plugin_tiles(), 0);
    EXPECT_TRUE(h.faults().empty());
}

TEST(FrameworkPlugin, WholeAndTiledRendersAgree) {
    Host h;
    Plugin p(kProbe);
    ASSERT_EQ(p.init(h), 0);
    host::Node& node = host::make_plugin_node(h, p);
    const cv::Mat image = numbered_image(23, 17);
    node.connect("Input", h.add_image_source(image, -4, 1));
    // Exactly the image's place: -4 + 23 = 19 and 1 + 17 = 18, so the whole render has to equal
    // the image without a margin.
    const HostRect area{-4, 1, 19, 18};
    const cv::Mat whole = host::render_node(p, node, area, vrlu::kTileType32P);
    EXPECT_EQ(host::mat_difference(whole, image), "");
    // Neither 8 nor 5 divides 23 or 17, so the tiles cannot fill the area evenly and the cut ones
    // at the edges are tested as well.
    const cv::Mat tiled = host::render_node_tiled(p, node, area, vrlu::kTileType32P, 0, 8, 5);
    EXPECT_EQ(host::mat_difference(tiled, whole), "");
}

// Goes through the renderer program instead of the host classes, so its printed text and the
// written picture are all there is to check. The spacing in the expected listing is part of the
// check.
TEST(FrameworkPlugin, RendererListsAndRenders) {
    const RunResult listed = run_renderer({"list", kProbe, "--quiet"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("identifier  MORVIK_Probe\n"), std::string::npos);
    EXPECT_NE(listed.out.find("ports       Input, Mask\n"), std::string::npos);
    EXPECT_NE(listed.out.find("  group Default\n    mode  default 0  min 0  max 5\n"
                              "    enlarge  default 0  min 0  max 2\n"
                              "  group Extra\n    margin  default 2  min 0  max 100\n"),
              std::string::npos)
        << listed.out;

    const std::string dir = testing::TempDir();
    const std::string input = dir + "/framework_probe_in.png";
    const std::string output = dir + "/framework_probe_out.png";
    const cv::Mat image = numbered_image(7, 5);
    ASSERT_TRUE(cv::imwrite(input, image));
    // An 8-bit input into a 16-bit render is brought up by x257.
    const RunResult rendered = run_renderer(
        {"render", kProbe, "-o", output, "--input", "Input=" + input + "@10,20", "--depth", "16",
         "--log"});
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    // Searches from the end of the line's prefix on, so what precedes it in the log does not
    // matter.
    EXPECT_NE(rendered.err.find(")]: INFO output elem_type = VORLO_TILE_TYPE_64P\n"),
              std::string::npos);
    // IMREAD_UNCHANGED keeps the 16 bits and the fourth channel; the default would reduce the
    // picture to 8-bit BGR.
    const cv::Mat picture = cv::imread(output, cv::IMREAD_UNCHANGED);
    cv::Mat expected;
    // 257 takes 255 to exactly 65535, and pixel (6, 4) with third channel 64 to 16448. The offset
    // @10,20 does not show: the picture has the input's size.
    image.convertTo(expected, CV_16UC4, 257.0);
    EXPECT_EQ(host::mat_difference(picture, expected), "");
}

}  // namespace
