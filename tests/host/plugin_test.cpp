// Loading, starting and unloading a plug-in library, the typed handler
// calls, and a plug-in node as an upstream fx. The library is a small probe
// written against the boundary layouts (probe_plugin.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <chrono>
#include <memory>
#include <thread>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"
#include "plugin_view.h"

namespace {

using host::Host;
using host::Plugin;
using host::PluginError;
using vrlu::HostRect;

// Returns the message of a failed load, or an empty string if the load succeeds. An empty result
// cannot contain the expected text, so an unexpected success also fails the caller's checks.
std::string load_error(const std::string& path) {
    try {
        Plugin p(path);
    } catch (const PluginError& e) {
        return e.what();
    }
    return "";
}

TEST(PluginLoad, ExplainsWhyALibraryIsRefused) {
    const std::string dir = testing::TempDir();
    // The file has to exist and be a regular file, so that the refusal comes from loading it and
    // not from an earlier check on the path.
    const std::string text_file = dir + "/host_not_a_library.plugin";
    std::ofstream(text_file) << "just text\n";
    struct Case {
        std::string path;
        std::string says;
    };
    const Case cases[] = {
        {dir + "/host_no_such_file.plugin", "No such file"},
        {dir, "not a regular file"},
        {text_file, "not a loadable shared library"},
        {NO_EXPORTS_PLUGIN, "does not export vorlo_plugin_info_list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string error = load_error(c.path);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
    std::remove(text_file.c_str());
}

TEST(PluginLoad, ReadsTheListAndRecord) {
    Plugin p(PROBE_PLUGIN);
    EXPECT_TRUE(p.loaded());
    EXPECT_EQ(p.name(), "Probe");
    EXPECT_EQ(p.vendor(), "HostTest");
    EXPECT_EQ(p.identifier(), "HostTest_Probe");
    EXPECT_EQ(p.note(), "");
    EXPECT_EQ(p.help_url(), "https://probe.example/help");
    EXPECT_EQ(p.record().class_code, vrlu::kPluginClassCode);
    // The list is a half-open range from begin to end, and the probe fills it with exactly one
    // record.
    EXPECT_EQ(p.info_list().end, p.info_list().begin + 1);
    // Comparing addresses shows that the handler table is used in place, inside the library's own
    // record, and not copied.
    EXPECT_EQ(&p.handlers(), p.record().handlers);
    EXPECT_EQ(host::plugin_path("/x", "LayerSum"), "/x/MORVIK_LayerSum.plugin");
}

TEST(PluginLoad, StartsGivesBackAtUnloadAndReallyUnloads) {
    Host h;
    Plugin p(PROBE_PLUGIN);
    EXPECT_EQ(p.init(h), 0);
    // The probe asks for these five interfaces in this order during init. The setup interface is
    // not among them; the probe takes and returns that one during setup.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"get_iface nodeif", "get_iface portif",
                                                    "get_iface fxif", "get_iface paramif",
                                                    "get_iface tileif"}));
    // Cleared so that the next checks see only what exit and unload cause.
    h.clear_events();
    p.exit();
    // Exit alone returns nothing. The interfaces come back during unload, in the reverse of the
    // order in which they were acquired.
    EXPECT_TRUE(h.events().empty());
    EXPECT_TRUE(p.unload());
    EXPECT_FALSE(p.loaded());
    EXPECT_EQ(h.events(), (std::vector<std::string>{"release_iface tileif", "release_iface paramif",
                                                    "release_iface fxif", "release_iface portif",
                                                    "release_iface nodeif"}));
    for (host::Iface i : {host::Iface::node, host::Iface::port, host::Iface::fx,
                          host::Iface::param, host::Iface::tile}) {
        EXPECT_EQ(h.released(i), h.acquired(i)) << host::iface_name(i);
    }
    EXPECT_TRUE(h.faults().empty());
    host::Node& node = h.create_node();
    // With the library gone its handlers must not be called, so the wrapper throws instead of
    // jumping to code that is no longer there.
    EXPECT_THROW(p.node_create(node), PluginError);
    EXPECT_THROW(p.init(h), PluginError);
}

// The unload check looks at the process, not at the call: a library that
// another load still holds is reported as still there.
TEST(PluginLoad, UnloadReportsALibraryThatAnotherLoadStillHolds) {
    Plugin first(PROBE_PLUGIN);
    Plugin second(PROBE_PLUGIN);
    // The result describes the library, while loaded() describes this object. The first object
    // lets go and counts as unloaded, though the second still keeps the library in the process.
    // Only the second unload can report that it is gone.
    EXPECT_FALSE(first.unload());
    EXPECT_FALSE(first.loaded());
    EXPECT_TRUE(second.unload());
}

TEST(PluginLoad, UnloadAfterParallelWorkLeavesTheProcessSound) {
    // The probe brings the OpenMP runtime into the process; its parked worker
    // threads must still have their code after the probe is gone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Host h;
        Plugin p(PROBE_PLUGIN);
        ASSERT_EQ(p.init(h), 0);
        host::Node& node = host::make_plugin_node(h, p);
        const cv::Mat pixels = host::render_node(p, node, HostRect{0, 0, 64, 64}, 1);
        // The registered default level is 0.5, and 0.5 x 255 = 127.5 is stored as 128. Reading the
        // last pixel also shows that the render reached the far corner.
        EXPECT_EQ(pixels.at<cv::Vec4b>(63, 63)[0], 128);
        p.node_destroy(node);
        EXPECT_TRUE(p.unload());
        // Gives leftover worker threads time to run once the probe is gone. If they needed code
        // that had been removed, the crash would come here, inside the test, and not at some later
        // point.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST(PluginLoad, DestructorDestroysTheNodesStillCreated) {
    Host h;
    host::Node* kept = nullptr;
    host::Node* destroyed = nullptr;
    {
        Plugin p(PROBE_PLUGIN);
        ASSERT_EQ(p.init(h), 0);
        // One node stays created and the other is destroyed by hand, so the destructor has to tell
        // them apart. Both nodes belong to the Host, which outlives this scope, so the pointers
        // can still be used after it.
        kept = &host::make_plugin_node(h, p);
        destroyed = &host::make_plugin_node(h, p);
        p.node_destroy(*destroyed);
        h.clear_events();
    }
    EXPECT_EQ(kept->user_data(), nullptr);
    // One node_destroy (the probe's is a single set_user_data), then the unload.
    const std::vector<host::Event> events = h.event_records();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text(), "set_user_data");
    EXPECT_EQ(events[0].handle, kept);
    // Exactly one write means that the node destroyed by hand was not destroyed a second time.
    EXPECT_EQ(h.count("set_user_data"), 1);
    EXPECT_EQ(h.count("release_iface nodeif"), 1);

    // With its Host gone first, the plug-in is unloaded without touching the nodes.
    auto gone = std::make_unique<Host>();
    // Heap objects let the test choose the order of destruction. As plain locals, the plug-in
    // would be destroyed first, because locals go in reverse order of declaration.
    auto p = std::make_unique<Plugin>(PROBE_PLUGIN);
    ASSERT_EQ(p->init(*gone), 0);
    host::make_plugin_node(*gone, *p);
    // From here the node no longer exists, so destroying it through the plug-in would use freed
    // memory. There is nothing to compare afterwards; the test passes by getting through the
    // second reset.
    gone.reset();
    p.reset();
}

TEST(PluginLoad, StartFailsWithoutAnInterface) {
    Host h;
    h.set_iface(host::Iface::fx, host::IfaceAnswer::missing);
    Plugin p(PROBE_PLUGIN);
    EXPECT_EQ(p.init(h), -12);
    // The fx interface is the third one the probe asks for, after node and port. It stops at the
    // first failure, so there is no fourth request.
    EXPECT_EQ(h.get_iface_calls(), 3);
}

TEST(PluginLoad, HandlersThroughTheTypedCalls) {
    Host h;
    Plugin p(PROBE_PLUGIN);
    ASSERT_EQ(p.init(h), 0);
    // A bare node, so the steps are run here by hand and in order: setup registers the parameter
    // and the port, node_create attaches the user data, and the render calls come after that.
    host::Node& node = h.create_node();
    EXPECT_EQ(p.setup(node), 0);
    ASSERT_EQ(node.registrations().size(), 1u);
    const host::PageRegistration reg = node.registrations()[0];
    ASSERT_NE(reg.find_param("level"), nullptr);
    EXPECT_EQ(reg.find_param("level")->default_value, 0.5);
    EXPECT_EQ(node.declared_port_names(), std::vector<std::string>{"Input"});
    EXPECT_EQ(h.acquired(host::Iface::setup), h.released(host::Iface::setup));

    EXPECT_EQ(p.node_create(node), 0);
    EXPECT_NE(node.user_data(), nullptr);
    EXPECT_EQ(p.can_handle(node), 0);
    EXPECT_EQ(p.get_memory_requirement(node), 0);
    EXPECT_EQ(p.start_render(node), 0);
    p.on_new_frame(node);
    p.on_end_frame(node);
    EXPECT_EQ(p.end_render(node), 0);

    // No input: no box, and the rectangle is left alone.
    HostRect box{1, 2, 3, 4};
    EXPECT_EQ(p.do_get_bbox(node, 0, box), 1);
    EXPECT_EQ(box.x1, 3);
    // OpenCV takes rows before columns, so this image is 5 wide and 3 high. Placed at (10, 20), it
    // spans x 10 to 15 and y 20 to 23.
    node.connect("Input", h.add_image_source(cv::Mat(3, 5, CV_8UC4), 10, 20));
    EXPECT_EQ(p.do_get_bbox(node, 0, box), 0);
    EXPECT_EQ(box.x0, 10);
    EXPECT_EQ(box.y1, 23);

    node.set_param("level", 0.2);
    {
        host::LogCapture log;
        host::Tile& out = h.make_tile(HostRect{0, 0, 4, 2}, 1);
        p.do_compute(node, 0, out);
        EXPECT_EQ(log.count("do_compute"), 1);
        // Level 0.2 in 8 bits is 0.2 x 255 = 51. The tile is 4 wide and 2 high, which makes a
        // matrix of 2 rows and 4 columns.
        EXPECT_EQ(cv::norm(out.to_mat(), cv::Mat(2, 4, CV_8UC4, cv::Scalar::all(51)), cv::NORM_INF),
                  0);
        EXPECT_TRUE(out.padding_intact());
    }
    EXPECT_TRUE(h.raw_balanced());
    EXPECT_EQ(p.node_destroy(node), 0);
    EXPECT_EQ(node.user_data(), nullptr);
    EXPECT_TRUE(h.faults().empty());
}

TEST(PluginLoad, PluginNodeAsUpstreamFx) {
    Host h;
    PluginView v(h);
    Plugin p(PROBE_PLUGIN);
    ASSERT_EQ(p.init(h), 0);
    host::Node& upstream = host::make_plugin_node(h, p);
    upstream.set_param("level", 0.2);
    // The image is 5 wide and starts at x = -1, so the upstream box has to end at -1 + 5 = 4.
    upstream.connect("Input", h.add_image_source(cv::Mat(3, 5, CV_16UC4), -1, -2));
    host::PluginSource& fx = h.add_plugin_source(p, upstream);
    fx.elem_type = 2;

    HostRect box{};
    int ok = 0;
    v.fx->get_bbox(&fx, &h.settings, 0, &box, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(box.x0, -1);
    EXPECT_EQ(box.x1, 4);

    vrlu::TileHandle tile = nullptr;
    // The tile is created with neither a size nor an element type. The render call gives it both,
    // the type coming from the fx, which is set to 2 above for 16-bit pixels.
    v.tile->create_tile(&tile);
    // The edges lie on half pixels, and the width is 3.5 - 0.5 = 3, so the result has 3 columns
    // and 2 rows.
    const HostRect r{0.5, 0, 3.5, 2};
    v.fx->render_to_tile(&fx, &h.settings, 0, &r, nullptr, tile);
    int type = 1;
    v.tile->get_elem_type(tile, &type);
    EXPECT_EQ(type, 2);
    const cv::Mat pixels = static_cast<host::Tile*>(tile)->to_mat();
    // 0.2 x 65535 = 13107 exactly.
    EXPECT_EQ(cv::norm(pixels, cv::Mat(2, 3, CV_16UC4, cv::Scalar::all(13107)), cv::NORM_INF), 0);
    v.tile->destroy_tile(tile);

    // Without a box from the upstream node, ok stays 0.
    upstream.disconnect("Input");
    // Has to be reset, because the earlier successful call left it at 1.
    ok = 0;
    v.fx->get_bbox(&fx, &h.settings, 0, &box, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(h.raw_balanced());
    EXPECT_TRUE(h.faults().empty());
}

TEST(PluginLoad, HostExceptionsDoNotReachTheCaller) {
    // The upstream node's library is gone: asking it for its box throws in
    // the host, which must answer the calling plug-in with a failure instead.
    Host h;
    PluginView v(h);
    Plugin p(PROBE_PLUGIN);
    ASSERT_EQ(p.init(h), 0);
    host::Node& upstream = host::make_plugin_node(h, p);
    host::PluginSource& fx = h.add_plugin_source(p, upstream);
    // The fx stays registered with the host, so the calls below still reach the plug-in object,
    // which now throws.
    ASSERT_TRUE(p.unload());
    HostRect box{};
    int ok = 0;
    EXPECT_NE(v.fx->get_bbox(&fx, &h.settings, 0, &box, &ok), 0);
    EXPECT_EQ(ok, 0);
    vrlu::TileHandle tile = nullptr;
    v.tile->create_tile(&tile);
    const HostRect r{0, 0, 2, 2};
    EXPECT_NE(v.fx->render_to_tile(&fx, &h.settings, 0, &r, nullptr, tile), 0);
    // One fault for each of the two failed calls. The first names the interface function that was
    // called and then the handler that threw, which shows where the failure began.
    ASSERT_EQ(h.faults().size(), 2u);
    EXPECT_NE(h.faults()[0].find("get_bbox: the host threw: do_get_bbox:"), std::string::npos)
        << h.faults()[0];
}

TEST(PluginLoad, RenderHelpersWholeAndTiled) {
    Host h;
    Plugin p(PROBE_PLUGIN);
    ASSERT_EQ(p.init(h), 0);
    host::Node& node = host::make_plugin_node(h, p);
    ASSERT_NE(node.param("level"), nullptr);
    EXPECT_EQ(node.param("level")->value_at(0), 0.5);  // the registered default
    ASSERT_NE(node.port("Input"), nullptr);
    node.set_param("level", 0.2);

    // The area starts at a fraction and at a negative row. Its size is 70.5 - 0.5 = 70 by 30 -
    // (-3) = 33, and cv::Size takes the width first.
    const HostRect area{0.5, -3, 70.5, 30};
    const cv::Mat whole = host::render_node(p, node, area, 1);
    ASSERT_EQ(whole.size(), cv::Size(70, 33));
    EXPECT_EQ(host::mat_difference(whole, cv::Mat(33, 70, CV_8UC4, cv::Scalar::all(51))), "");
    // Tiles are 16 wide and 10 high, which does not divide the area evenly: the last column has 70
    // - 64 = 6 pixels left to cover, the last row 33 - 30 = 3. A mistake at those edges would show
    // up as a difference from the whole render.
    const cv::Mat tiled = host::render_node_tiled(p, node, area, 1, 0, 16, 10);
    EXPECT_EQ(host::mat_difference(whole, tiled), "");
    // 5 x 4 tiles, one do_compute each, plus the whole one.
    EXPECT_EQ(h.count("get_raw"), 21);
    EXPECT_TRUE(h.raw_balanced());
}

TEST(PluginLoad, MatDifferenceNamesTheFirstDifference) {
    cv::Mat a(2, 3, CV_16UC4, cv::Scalar::all(5));
    cv::Mat b = a.clone();
    EXPECT_EQ(host::mat_difference(a, b), "");
    // at() takes row then column, while the message prints x then y, so element (1, 2) is reported
    // as pixel (2, 1).
    b.at<cv::Vec4w>(1, 2) = cv::Vec4w(5, 6, 5, 5);
    EXPECT_EQ(host::mat_difference(a, b), "pixel (2, 1): (5, 5, 5, 5) vs (5, 6, 5, 5)");
    EXPECT_EQ(host::mat_difference(a, cv::Mat(3, 3, CV_16UC4)), "size 3x2 vs 3x3");
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // "type".
    EXPECT_EQ(host::mat_difference(a, cv::Mat(2, 3, CV_8UC4)).rfind("type", 0), 0u);
}

}  // namespace
