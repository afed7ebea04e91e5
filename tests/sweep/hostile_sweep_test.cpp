// Hostile input for one deliverable, driven by what it registers: through the
// stand-in host, each parameter in turn at values no user should type,
// rectangles of every bad shape for the output tile and the input boxes,
// inputs of the other depth, padded strides, missing and disconnected ports,
// and a host whose tiles cannot be made or read. After every call: it ended
// in bounded time, the output tile was either written or left as the host
// gave it with a "WARNING" line (or the node's box misses the tile), nothing
// was written past a row's pixels, and every tile and raw address the
// plug-in took was given back without a fault.
//
// The deliverable's path is the first argument after GoogleTest's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

std::string g_plugin_path;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr int kDepths[] = {vrlu::kTileType32P, vrlu::kTileType64P};

// A call this slow on rasters this small has lost its bound (sanitizer
// builds of twenty deliverables side by side included).
constexpr double kSlowCallSeconds = 30.0;

// The output tile and the images on the ports: small, overlapping, with
// fractional placements.
const vrlu::HostRect kTile{0, 0, 32, 24};
constexpr int kImageCols = 24, kImageRows = 16;
constexpr double kImageX = 3.5, kImageY = 2.25;

int other_depth(int elem_type) {
    return elem_type == vrlu::kTileType32P ? vrlu::kTileType64P : vrlu::kTileType32P;
}

std::string rect_text(const vrlu::HostRect& r) {
    char text[160];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x0, r.y0, r.x1, r.y1);
    return text;
}

cv::Mat port_image(int elem_type, int seed) {
    cv::Mat image(kImageRows, kImageCols, host::mat_type_of(elem_type));
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, elem_type == vrlu::kTileType32P ? 256 : 65536);
    return image;
}

// True when box and tile share a pixel's worth of area; a box with a NaN
// edge is taken to reach anywhere.
bool overlaps(const vrlu::HostRect& box, const vrlu::HostRect& tile) {
    const auto apart = [](double a0, double a1, double b0, double b1) {
        return a1 <= b0 || b1 <= a0;
    };
    if (!(box.x0 == box.x0 && box.y0 == box.y0 && box.x1 == box.x1 && box.y1 == box.y1)) {
        return true;
    }
    if (!(tile.x1 > tile.x0 && tile.y1 > tile.y0)) return false;
    return !apart(box.x0, box.x1, tile.x0, tile.x1) && !apart(box.y0, box.y1, tile.y0, tile.y1);
}

// One started deliverable with one node whose every declared port shows a
// small image of the depth asked for.
struct Scene {
    explicit Scene(int elem_type) : plugin(std::make_unique<host::Plugin>(g_plugin_path)) {
        EXPECT_EQ(plugin->init(host), 0);
        node = &host::make_plugin_node(host, *plugin);
        const std::vector<host::PageRegistration> registrations = node->registrations();
        if (!registrations.empty()) {
            for (const host::ParamRegistration* p : registrations[0].all_params()) {
                params.push_back(*p);
            }
        }
        ports = node->declared_port_names();
        for (size_t i = 0; i < ports.size(); ++i) {
            sources.push_back(&host.add_image_source(port_image(elem_type, int(i) + 1),
                                                     kImageX + 2.0 * i, kImageY + 1.0 * i));
            node->connect(ports[i], *sources.back());
        }
    }

    void reset_params() {
        for (const host::ParamRegistration& p : params) node->set_param(p.name, p.default_value);
    }

    host::Host host;  // outlives the plug-in
    std::unique_ptr<host::Plugin> plugin;
    host::Node* node = nullptr;
    std::vector<host::ParamRegistration> params;
    std::vector<std::string> ports;
    std::vector<host::ImageSource*> sources;
};

// Runs do_get_bbox and do_compute into a fresh tile and checks what the
// boundary promises. The case is named in every failure.
void run_case(Scene& s, const std::string& name, int elem_type,
              const vrlu::HostRect& tile_rect = kTile, double frame = 0) {
    SCOPED_TRACE(name + ", " + (elem_type == vrlu::kTileType32P ? "8-bit" : "16-bit") +
                 " tile " + rect_text(tile_rect));
    host::LogCapture log;

    vrlu::HostRect box{0, 0, 0, 0};
    const auto bbox_start = std::chrono::steady_clock::now();
    const int no_box = s.plugin->do_get_bbox(*s.node, frame, box);
    const std::chrono::duration<double> bbox_time = std::chrono::steady_clock::now() - bbox_start;
    EXPECT_LT(bbox_time.count(), kSlowCallSeconds);

    host::Tile& out = s.host.make_tile(tile_rect, elem_type);
    const cv::Mat before = out.to_mat();
    log.clear();
    const auto start = std::chrono::steady_clock::now();
    s.plugin->do_compute(*s.node, frame, out);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), kSlowCallSeconds);

    EXPECT_FALSE(log.texts_starting_with("do_compute : node=").empty()) << "do_compute never ran";

    const cv::Mat after = out.to_mat();
    const bool untouched = host::mat_difference(before, after).empty();
    const bool warned = !log.texts_starting_with("WARNING").empty();
    if (untouched && !warned && !before.empty()) {
        EXPECT_TRUE(no_box == 0 && !overlaps(box, tile_rect))
            << "the tile was left as it was without a WARNING line, though the node's box "
            << rect_text(box) << " covers it";
    }
    EXPECT_TRUE(out.padding_intact()) << "a row's padding was written";
    EXPECT_TRUE(s.host.raw_balanced()) << "a get_raw without its release_raw";
    EXPECT_EQ(s.host.live_plugin_tiles(), 0) << "a tile the plug-in made was not destroyed";
    EXPECT_TRUE(s.host.faults().empty()) << s.host.faults().front();
    s.host.release_tile(out);
}

// The values no parameter range admits, the nearest doubles outside its own
// range, and both zeros.
std::vector<std::pair<std::string, double>> hostile_values(const host::ParamRegistration& p) {
    return {
        {"NaN", kNaN},
        {"+inf", kInf},
        {"-inf", -kInf},
        {"1e300", 1e300},
        {"-1e300", -1e300},
        {"just below the minimum", std::nextafter(p.min_value, -kInf)},
        {"just above the maximum", std::nextafter(p.max_value, kInf)},
        {"0", 0.0},
        {"-0", -0.0},
    };
}

class HostileSweep : public testing::TestWithParam<int> {
protected:
    int depth() const { return GetParam(); }
};

TEST_P(HostileSweep, EveryParameterAtEveryHostileValue) {
    Scene s(depth());
    ASSERT_FALSE(s.params.empty() && s.ports.empty()) << "the node registered nothing";
    run_case(s, "defaults", depth());
    for (const host::ParamRegistration& p : s.params) {
        for (const auto& [label, value] : hostile_values(p)) {
            s.reset_params();
            s.node->set_param(p.name, value);
            run_case(s, "parameter \"" + p.name + "\" at " + label, depth());
        }
    }
    s.reset_params();
    for (double frame : {kNaN, kInf, -1e300, 1e300, -0.5}) {
        run_case(s, "frame " + std::to_string(frame), depth(), kTile, frame);
    }
}

TEST_P(HostileSweep, OutputTilesOfEveryShape) {
    Scene s(depth());
    const std::vector<std::pair<std::string, vrlu::HostRect>> rects = {
        {"empty", {0, 0, 0, 0}},
        {"negative", {20, 20, 4, 4}},
        {"NaN edge", {kNaN, 0, 32, 24}},
        {"NaN size", {0, 0, kNaN, kNaN}},
        {"infinite", {-kInf, -kInf, kInf, kInf}},
        {"huge, beyond the host's memory", {0, 0, 1e6, 1e6}},
        {"beyond the int range", {-1e300, -1e300, 1e300, 1e300}},
        {"far away", {1e15, 1e15, 1e15 + 16, 1e15 + 8}},
        {"fractional", {0.5, 0.25, 20.75, 13.5}},
        {"one pixel", {7, 5, 8, 6}},
    };
    for (const auto& [label, rect] : rects) run_case(s, "output tile " + label, depth(), rect);
}

TEST_P(HostileSweep, InputBoxesOfEveryShapeOnEachPort) {
    const std::vector<std::pair<std::string, vrlu::HostRect>> boxes = {
        {"empty", {0, 0, 0, 0}},
        {"negative", {20, 20, 4, 4}},
        {"NaN edge", {kNaN, 0, 24, 16}},
        {"infinite edge", {-kInf, 0, 24, 16}},
        {"fullscreen", {-kMax, -kMax, kMax, kMax}},
        {"huge, beyond the host's memory", {0, 0, 1e6, 1e6}},
        {"beyond the int range", {-1e300, -1e300, 1e300, 1e300}},
        {"far away", {1e15, 1e15, 1e15 + 24, 1e15 + 16}},
    };
    Scene s(depth());
    for (size_t i = 0; i < s.ports.size(); ++i) {
        host::ImageSource& source = *s.sources[i];
        const std::string port = "port \"" + s.ports[i] + "\"";
        for (const auto& [label, box] : boxes) {
            source.box = box;
            run_case(s, port + " box " + label, depth());
        }
        source.box.reset();
        source.bbox_fails = true;
        run_case(s, port + " without a box", depth());
        source.bbox_fails = false;
        source.elem_type = 3;
        run_case(s, port + " tile of an unknown element type", depth());
        source.elem_type.reset();

        const cv::Mat own = source.image;
        source.image = port_image(other_depth(depth()), 99);
        run_case(s, port + " image of the other depth", depth());
        source.image = cv::Mat(0, 0, own.type());
        run_case(s, port + " image without pixels", depth());
        source.image = own;

        const double x = source.x, y = source.y;
        for (const auto& [label, at] : std::vector<std::pair<std::string, cv::Point2d>>{
                 {"far left and up", {-1e15, -1e15}},
                 {"beyond the int range", {1e300, -1e300}},
                 {"at a half pixel", {-0.5, 0.5}}}) {
            source.x = at.x;
            source.y = at.y;
            run_case(s, port + " image " + label, depth());
        }
        source.x = x;
        source.y = y;
    }
}

TEST_P(HostileSweep, MissingAndDisconnectedPorts) {
    Scene s(depth());
    for (size_t i = 0; i < s.ports.size(); ++i) {
        const std::string port = "port \"" + s.ports[i] + "\"";
        s.node->disconnect(s.ports[i]);
        run_case(s, port + " disconnected", depth());
        s.node->connect_null(s.ports[i]);
        run_case(s, port + " connected to nothing", depth());
        s.node->remove_port(s.ports[i]);
        run_case(s, port + " missing", depth());
        s.node->connect(s.ports[i], *s.sources[i]);
    }
    for (const std::string& port : s.ports) s.node->disconnect(port);
    run_case(s, "every port disconnected", depth());
}

TEST_P(HostileSweep, PaddedStridesAndAFailingHost) {
    Scene s(depth());
    for (int padding : {0, 7, 64}) {
        s.host.options.tile_padding = padding;
        run_case(s, "rows padded by " + std::to_string(padding) + " bytes", depth());
    }
    s.host.options.tile_padding = 24;

    s.host.options.create_tile_fails = true;
    run_case(s, "create_tile fails", depth());
    s.host.options.create_tile_fails = false;

    s.host.options.plugin_tiles_get_raw_fails = true;
    run_case(s, "get_raw fails on the input tiles", depth());
    s.host.options.plugin_tiles_get_raw_fails = false;

    host::Tile& out = s.host.make_tile(kTile, depth());
    out.fail_get_raw = true;
    host::LogCapture log;
    s.plugin->do_compute(*s.node, 0, out);
    EXPECT_TRUE(out.padding_intact());
    EXPECT_TRUE(s.host.raw_balanced());
    EXPECT_EQ(s.host.live_plugin_tiles(), 0);
    EXPECT_TRUE(s.host.faults().empty());
    s.host.release_tile(out);

    for (int type : {0, 3, -1}) {
        run_case(s, "output tile of element type " + std::to_string(type), type);
    }
}

std::string depth_name(const testing::TestParamInfo<int>& depth) {
    return depth.param == vrlu::kTileType32P ? "EightBit" : "SixteenBit";
}

INSTANTIATE_TEST_SUITE_P(BothDepths, HostileSweep, testing::ValuesIn(kDepths), depth_name);

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [gtest options] PATH/MORVIK_<Effect>.plugin\n", argv[0]);
        return 2;
    }
    g_plugin_path = argv[1];
    return RUN_ALL_TESTS();
}
