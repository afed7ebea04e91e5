// The tile pipeline: host tiles in, the effect's compute, the result out,
// and every failure on the way.
#include <cfloat>
#include <thread>

#include "fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The names count the bits of a whole pixel: 32P goes with four 8-bit channels and 64P with four
// 16-bit ones. The probe lines print the raster types as OpenCV's numbers, 24 for CV_8UC4 and 26
// for CV_16UC4.
constexpr int k32P = vrlu::kTileType32P;
constexpr int k64P = vrlu::kTileType64P;

// A started Probe with one node; after each test, every tile the plug-in made
// is gone and every get_raw was released.
class Pipeline : public testing::Test {
protected:
    // Runs after every test, so a tile or a get_raw left open on any failure path fails the test
    // that took that path. Output tiles from make_tile do not count here: several tests never
    // release theirs.
    void TearDown() override {
        EXPECT_TRUE(s.host.raw_balanced());
        EXPECT_EQ(s.host.live_plugin_tiles(), 0);
        EXPECT_EQ(s.host.tiles_created(), s.host.tiles_destroyed());
        EXPECT_EQ(s.host.faults(), std::vector<std::string>{});
    }

    host::Node& node() { return s.node(); }

    // A BGRA image whose pixel (x, y) holds (x, y, x + y, 200), at the depth
    // of the element type.
    static cv::Mat ramp(int cols, int rows, int elem_type) {
        cv::Mat m(rows, cols, CV_8UC4);
        // The third channel is stored modulo 256: in a 200 x 100 ramp the last pixel has 199 + 99
        // = 298, which becomes 42.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) m.at<cv::Vec4b>(y, x) = cv::Vec4b(x, y, x + y, 200);
        // The factor 257 maps the full 8-bit range onto the full 16-bit one, 255 * 257 = 65535,
        // and divides out again without a remainder.
        if (elem_type == k64P) m.convertTo(m, CV_16UC4, 257.0);
        return m;
    }

    // The capture lives only for this call, so the returned lines are those of one do_compute and
    // the tests can rely on the last line or on a line being absent.
    std::vector<std::string> compute(host::Tile& out, double frame = 0) {
        host::LogCapture log;
        s.plugin->do_compute(node(), frame, out);
        return log.texts();
    }

    static std::vector<std::string> texts_starting_with_warning(const std::vector<std::string>& texts) {
        std::vector<std::string> found;
        // With position 0, rfind can match only at the start of the line, which makes this a
        // prefix test.
        for (const auto& t : texts) if (t.rfind("WARNING", 0) == 0) found.push_back(t);
        return found;
    }

    // Compares whole lines, so an expected text must match the log to the last character, the
    // number format of the offsets included.
    static bool has(const std::vector<std::string>& texts, const std::string& t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }

    fixture::Started s;
};

// Without user data the call ends right after its entry line. The tile is compared with its
// content from before, and mat_difference answers an empty string when two rasters are equal.
TEST_F(Pipeline, NodeWithoutUserDataLogsOnlyItsEntry) {
    host::Node& bare = s.host.create_node();
    host::Tile& out = s.host.make_tile({0, 0, 8, 8}, k32P);
    const cv::Mat before = out.to_mat();
    host::LogCapture log;
    s.plugin->do_compute(bare, 0, out);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"do_compute : node=" + fixture::hex(&bare) +
                                                    ", data=" + std::string(16, '0')});
    EXPECT_EQ(host::mat_difference(out.to_mat(), before), "");
}

// Element type 3 is neither of the two supported ones. The zero counts fix the order of the steps:
// the output type is checked before any parameter is read or port fetched.
TEST_F(Pipeline, UnsupportedOutputTypeStopsBeforeTheParameters) {
    host::Tile& out = s.host.make_tile({0, 0, 8, 8}, 3);
    // Called before the events are cleared, so that host calls made in getting the node cannot end
    // up in the counts below.
    node();
    s.host.clear_events();
    const auto texts = compute(out);
    EXPECT_EQ(texts.back(), "WARNING unsupported pixel format");
    EXPECT_EQ(s.host.count("get_param mode"), 0);
    EXPECT_EQ(s.host.count("get_port Input"), 0);
}

// With nothing connected the base kind has an empty union, so the call stops before the effect
// runs and the tile keeps its pixels.
TEST_F(Pipeline, BaseEnlargeWithoutInputIsANullRectangle) {
    host::Tile& out = s.host.make_tile({0, 0, 8, 8}, k32P);
    const cv::Mat before = out.to_mat();
    const auto texts = compute(out);
    EXPECT_TRUE(has(texts, "WARNING null rectangle"));
    EXPECT_FALSE(has(texts, "MyFx::compute"));
    EXPECT_EQ(host::mat_difference(out.to_mat(), before), "");
}

// An unbounded result is cut to the output tile: 70 - 30 = 40 columns and 60 - 40 = 20 rows.
// Offsets are measured from the corner of that raster, so a port without an image, counted as
// lying at (0, 0), gets -30,-40.
TEST_F(Pipeline, UnboundedEnlargeWithoutInputCoversTheTile) {
    node().set_param("enlarge", 1);
    host::Tile& out = s.host.make_tile({30, 40, 70, 60}, k64P);
    const auto texts = compute(out);
    EXPECT_TRUE(has(texts, "MyFx::enlarge"));
    EXPECT_TRUE(has(texts, "probe out=40x20 type=26 frame=0 params=0,2,1"));
    EXPECT_TRUE(has(texts, "probe port 0 valid=0 size=0x0 type=0 offset=-30,-40"));
    EXPECT_TRUE(has(texts, "probe port 1 valid=0 size=0x0 type=0 offset=-30,-40"));
    EXPECT_TRUE(has(texts, "INFO output elem_type = VORLO_TILE_TYPE_64P"));
    // The zero-filled raster reached the whole tile.
    EXPECT_EQ(cv::countNonZero(out.to_mat().reshape(1)), 0);
    EXPECT_TRUE(out.padding_intact());
}

TEST_F(Pipeline, PortFailuresAreLoggedAndSkipped) {
    host::ImageSource& src = s.host.add_image_source(ramp(4, 4, k32P), 0, 0);
    struct Case {
        const char* name;
        std::function<void(host::Node&)> arrange;
        const char* warning;  // null: skipped without a line
    };
    // The last four boxes give no usable raster size: 1e9 x 1e9 pixels would take 4e18 bytes, the
    // reversed box is 0 - 10 = -10 wide, and the other two widths are infinite and NaN. A true
    // infinity is refused here, whereas an edge at DBL_MAX makes the input fullscreen, as a later
    // test shows.
    const Case cases[] = {
        {"no port", [](host::Node& n) { n.remove_port("Input"); }, "WARNING null port"},
        {"unconnected", [](host::Node& n) { n.disconnect("Input"); }, "WARNING disconnected port"},
        {"no fx", [](host::Node& n) { n.connect_null("Input"); }, "WARNING invalid port"},
        {"no bbox", [&](host::Node& n) { n.connect("Input", src); src.bbox_fails = true; },
         "WARNING could not get bbox"},
        {"unsupported input", [&](host::Node& n) { n.connect("Input", src); src.elem_type = 3; },
         "WARNING unsupported pixel format"},
        {"huge box", [&](host::Node& n) { n.connect("Input", src); src.box = vrlu::HostRect{0, 0, 1e9, 1e9}; },
         "WARNING could not make the input raster"},
        {"reversed box", [&](host::Node& n) { n.connect("Input", src); src.box = vrlu::HostRect{10, 0, 0, 5}; },
         "WARNING could not make the input raster"},
        {"infinite edge", [&](host::Node& n) { n.connect("Input", src); src.box = vrlu::HostRect{-kInf, 0, 4, 4}; },
         "WARNING could not make the input raster"},
        {"NaN edge", [&](host::Node& n) { n.connect("Input", src); src.box = vrlu::HostRect{kNaN, 0, 4, 4}; },
         "WARNING could not make the input raster"},
    };
    // The Mask works in every case and keeps the union from being empty; otherwise the call would
    // end at the null rectangle and the probe lines checked below would not appear.
    host::ImageSource& mask = s.host.add_image_source(ramp(2, 2, k32P), 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one source and one node, so the changes of the case before are undone
        // first; add_port brings back the port that the first case removes.
        src.bbox_fails = false;
        src.elem_type.reset();
        src.box.reset();
        node().add_port("Input");
        node().connect("Mask", mask);
        c.arrange(node());
        host::Tile& out = s.host.make_tile({0, 0, 4, 4}, k32P);
        const auto texts = compute(out);
        if (c.warning != nullptr) {
            EXPECT_TRUE(has(texts, c.warning)) << testing::PrintToString(texts);
        }
        // The skipped port adds nothing to the union: the output is the Mask's
        // 2 x 2 box, and the port is invalid with the offset of no image.
        EXPECT_TRUE(has(texts, "probe out=2x2 type=24 frame=0 params=0,2,0"))
            << testing::PrintToString(texts);
        // The sign of a zero shows in the printed text, so both spellings of the zero offset are
        // accepted.
        EXPECT_TRUE(has(texts, "probe port 0 valid=0 size=0x0 type=0 offset=-0,-0") ||
                    has(texts, "probe port 0 valid=0 size=0x0 type=0 offset=0,0"))
            << testing::PrintToString(texts);
        EXPECT_TRUE(has(texts, "probe port 1 valid=1 size=2x2 type=24 offset=0,0"));
        s.host.release_tile(out);
    }
}

// Both failures come after the box was read, when the input is to be rendered into a tile of the
// plug-in's own. The one warning expected belongs to the Mask, which is not connected.
TEST_F(Pipeline, PortWhoseTileFailsIsSkippedSilently) {
    host::ImageSource& src = s.host.add_image_source(ramp(4, 4, k32P), 0, 0);
    node().connect("Input", src);
    // The unbounded kind gives an output whatever the inputs do, so the effect still runs and
    // reports the skipped port.
    node().set_param("enlarge", 1);
    for (int failure = 0; failure < 2; ++failure) {
        SCOPED_TRACE(failure == 0 ? "create_tile" : "get_raw");
        s.host.options.create_tile_fails = failure == 0;
        // Hits only the tiles the plug-in makes; the output tile can still be written, so no copy
        // warning joins the list.
        s.host.options.plugin_tiles_get_raw_fails = failure == 1;
        host::Tile& out = s.host.make_tile({0, 0, 4, 4}, k32P);
        const auto texts = compute(out);
        EXPECT_TRUE(s.host.count("get_bbox") > 0);
        EXPECT_TRUE(has(texts, "probe port 0 valid=0 size=0x0 type=0 offset=0,0"));
        EXPECT_EQ(texts_starting_with_warning(texts), std::vector<std::string>{"WARNING disconnected port"});
        s.host.release_tile(out);
    }
}

// One edge at DBL_MAX is enough to make an input fullscreen. It is then rendered over the output
// tile's rectangle instead of its own box, which gives 21 - 5 = 16 columns, 16 - 6 = 10 rows and
// the offset 0,0.
TEST_F(Pipeline, FullscreenInputIsRenderedOverTheOutputTile) {
    for (vrlu::HostRect box : {vrlu::HostRect{-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX},
                               vrlu::HostRect{0, 0, DBL_MAX, 8}, vrlu::HostRect{0, -DBL_MAX, 8, 8}}) {
        SCOPED_TRACE(testing::Message() << box.x0 << "," << box.y0 << "," << box.x1 << "," << box.y1);
        // Each round adds a new source, so the count of rendered rectangles below starts from
        // zero.
        host::ImageSource& src = s.host.add_image_source(ramp(64, 64, k32P), -10, -10);
        src.box = box;
        node().connect("Input", src);
        node().set_param("enlarge", 1);
        host::Tile& out = s.host.make_tile({5, 6, 21, 16}, k32P);
        const auto texts = compute(out);
        EXPECT_TRUE(has(texts, "fullscreen"));
        ASSERT_EQ(src.rendered_rects().size(), 1u);
        EXPECT_EQ(src.rendered_rects()[0].x0, 5);
        EXPECT_EQ(src.rendered_rects()[0].y1, 16);
        EXPECT_TRUE(has(texts, "probe port 0 valid=1 size=16x10 type=24 offset=0,0"));
        // Tile pixel (i, j) is plane point (5 + i, 6 + j), image pixel (15 + i, 16 + j).
        const cv::Mat got = out.to_mat();
        EXPECT_EQ(got.at<cv::Vec4b>(0, 0), cv::Vec4b(15, 16, 31, 200));
        EXPECT_EQ(got.at<cv::Vec4b>(9, 15), cv::Vec4b(30, 25, 55, 200));
        s.host.release_tile(out);
    }
}

// The size loses its fraction but the offset keeps it: 110.9 - 10.5 = 100.4 gives 100 columns and
// 70.75 - 20.25 = 50.5 gives 50 rows, while the corner 10.5,20.25 reaches the effect unrounded.
TEST_F(Pipeline, FractionalBoxesKeepTheirFractionsInTheOffsets) {
    host::ImageSource& src = s.host.add_image_source(ramp(200, 100, k32P), 0, 0);
    src.box = vrlu::HostRect{10.5, 20.25, 110.9, 70.75};
    node().connect("Input", src);
    node().set_param("enlarge", 1);
    host::Tile& out = s.host.make_tile({0, 0, 8, 8}, k32P);
    const auto texts = compute(out);
    EXPECT_TRUE(has(texts, "probe port 0 valid=1 size=100x50 type=24 offset=10.5,20.25"))
        << testing::PrintToString(texts);
}

// Unlike an input's size, the output's is rounded up, from 100.2 to 101 columns, so the last part
// of a pixel is covered. The size follows the union and not the 8 x 8 tile.
TEST_F(Pipeline, OutputRasterRoundsTheWidthUp) {
    host::ImageSource& src = s.host.add_image_source(ramp(200, 10, k32P), 0, 0);
    src.box = vrlu::HostRect{0, 0, 100.2, 10};
    node().connect("Input", src);
    host::Tile& out = s.host.make_tile({0, 0, 8, 8}, k32P);
    EXPECT_TRUE(has(compute(out), "probe out=101x10 type=24 frame=0 params=0,2,0"));
}

// The second box runs from (50, 50) to (200, 120), so the union is 200 x 120 from (0, 0). Each
// offset is the distance of an input's corner from the corner of the union.
TEST_F(Pipeline, TwoInputsUniteAndTakeTheirOffsets) {
    host::ImageSource& a = s.host.add_image_source(ramp(100, 100, k32P), 0, 0);
    host::ImageSource& b = s.host.add_image_source(ramp(150, 70, k32P), 50, 50);
    node().connect("Input", a);
    node().connect("Mask", b);
    host::Tile& out = s.host.make_tile({0, 0, 8, 8}, k32P);
    const auto texts = compute(out);
    EXPECT_TRUE(has(texts, "probe out=200x120 type=24 frame=0 params=0,2,0"));
    EXPECT_TRUE(has(texts, "probe port 0 valid=1 size=100x100 type=24 offset=0,0"));
    EXPECT_TRUE(has(texts, "probe port 1 valid=1 size=150x70 type=24 offset=50,50"));
}

// The pass-through puts each input at its place; the copy back clips the
// result to the output tile, and tile pixels outside the result keep what
// the host had there.
class CopyBack : public Pipeline, public testing::WithParamInterface<int> {};

// The image covers x 100 to 119 and y 200 to 209, the tile x 110 to 139 and y 195 to 204. They
// share 10 columns and 5 rows: tile columns 0 to 9 and rows 5 to 9.
TEST_P(CopyBack, ClipsTheResultToTheTile) {
    const int type = GetParam();
    const cv::Mat image = ramp(20, 10, type);
    host::ImageSource& src = s.host.add_image_source(image, 100, 200);
    node().connect("Input", src);
    host::Tile& out = s.host.make_tile({110, 195, 140, 205}, type);  // 30 x 10
    const cv::Mat before = out.to_mat();
    const auto texts = compute(out);
    EXPECT_TRUE(has(texts, type == k32P ? "INFO output elem_type = VORLO_TILE_TYPE_32P"
                                        : "INFO output elem_type = VORLO_TILE_TYPE_64P"));
    const cv::Mat got = out.to_mat();
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 30; ++i) {
            const int ix = 110 + i - 100, iy = 195 + j - 200;
            // Two of the four bounds are enough: ix = 10 + i is at least 10, and iy = j - 5 is at
            // most 4, below the image's 10 rows.
            const bool inside = ix < 20 && iy >= 0;
            SCOPED_TRACE(testing::Message() << i << "," << j);
            // The element type given to at must match the depth of the raster, hence one branch
            // for each depth.
            if (type == k32P) {
                EXPECT_EQ(got.at<cv::Vec4b>(j, i),
                          inside ? image.at<cv::Vec4b>(iy, ix) : before.at<cv::Vec4b>(j, i));
            } else {
                EXPECT_EQ(got.at<cv::Vec4w>(j, i),
                          inside ? image.at<cv::Vec4w>(iy, ix) : before.at<cv::Vec4w>(j, i));
            }
        }
    }
    EXPECT_TRUE(out.padding_intact());
}

INSTANTIATE_TEST_SUITE_P(BothDepths, CopyBack, testing::Values(k32P, k64P));

// The framework hands the input over in its own depth, type 26, although the output is 8-bit;
// matching the depths is left to the effect.
TEST_F(Pipeline, InputOfTheOtherDepthPassesUnchanged) {
    host::ImageSource& src = s.host.add_image_source(ramp(4, 4, k64P), 0, 0);
    node().connect("Input", src);
    host::Tile& out = s.host.make_tile({0, 0, 4, 4}, k32P);
    const auto texts = compute(out);
    EXPECT_TRUE(has(texts, "INFO input elem_type = VORLO_TILE_TYPE_64P"));
    EXPECT_TRUE(has(texts, "probe port 0 valid=1 size=4x4 type=26 offset=0,0"));
    // The effect brought it to the output's depth: 257 x / 257 = x.
    EXPECT_EQ(out.to_mat().at<cv::Vec4b>(2, 3), cv::Vec4b(3, 2, 5, 200));
}

// The effect has finished by the time the output tile refuses its memory, so the failure shows
// only in the last line. A get_raw that failed is still paired with one release_raw, which the
// balance check in TearDown also asks for.
TEST_F(Pipeline, FailedCopyBackIsLoggedAndLeavesTheTile) {
    host::ImageSource& src = s.host.add_image_source(ramp(4, 4, k32P), 0, 0);
    node().connect("Input", src);
    host::Tile& out = s.host.make_tile({0, 0, 4, 4}, k32P);
    out.fail_get_raw = true;
    const cv::Mat before = out.to_mat();
    const auto texts = compute(out);
    // Guards the index size() - 2 in the next check.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "INFO output elem_type = VORLO_TILE_TYPE_32P");
    EXPECT_EQ(texts.back(), "WARNING fail copying to the tile");
    EXPECT_EQ(out.get_raw_calls(), 1);
    EXPECT_EQ(out.release_raw_calls(), 1);
    EXPECT_EQ(host::mat_difference(out.to_mat(), before), "");
}

// Modes 1 to 4 make Probe fail in different ways. An OpenCV exception is logged and the result is
// still copied; modes 2 and 3 make do_compute give up before the copy; mode 4 fails at the copy
// itself, although this tile's get_raw is not set to fail. In all but the first the tile must keep
// its pixels.
TEST_F(Pipeline, EffectExceptions) {
    host::ImageSource& src = s.host.add_image_source(ramp(4, 4, k32P), 0, 0);
    node().connect("Input", src);
    struct Case {
        double mode;
        const char* line_part;
        bool tile_written;
    };
    const Case cases[] = {
        {1, "probe failure", true},  // OpenCV's exception: compute logs it, the copy goes on
        {2, "WARNING do_compute refused: out of memory", false},
        {3, "WARNING do_compute refused: probe row failure", false},
        {4, "WARNING fail copying to the tile", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        node().set_param("mode", c.mode);
        host::Tile& out = s.host.make_tile({0, 0, 4, 4}, k32P);
        const cv::Mat before = out.to_mat();
        const auto texts = compute(out);
        bool found = false;
        // Searches inside the lines, because the text of the OpenCV exception is only part of the
        // line that is logged.
        for (const auto& t : texts) found = found || t.find(c.line_part) != std::string::npos;
        EXPECT_TRUE(found) << testing::PrintToString(texts);
        if (c.tile_written) {
            // The 7s come from Probe and not from the input, whose pixel (3, 3) is (3, 3, 6, 200).
            EXPECT_EQ(out.to_mat().at<cv::Vec4b>(3, 3), cv::Vec4b(7, 7, 7, 7));
        } else {
            EXPECT_EQ(host::mat_difference(out.to_mat(), before), "");
        }
        s.host.release_tile(out);
    }
}

// Serial renders give the reference, then 16 threads compute on the same node, four for each
// rectangle. Input a covers (3, 4) to (123, 94) and b covers (40, 30) to (100, 80), so all four
// rectangles cut through both inputs and depend on the right offsets.
TEST_F(Pipeline, ConcurrentCallsOnOneNodeMatchSerialCalls) {
    host::ImageSource& a = s.host.add_image_source(ramp(120, 90, k32P), 3, 4);
    host::ImageSource& b = s.host.add_image_source(ramp(60, 50, k32P), 40, 30);
    node().connect("Input", a);
    node().connect("Mask", b);
    const vrlu::HostRect rects[] = {{0, 0, 64, 48}, {64, 0, 128, 48}, {0, 48, 64, 96}, {64, 48, 128, 96}};
    std::vector<cv::Mat> serial;
    for (const auto& r : rects) serial.push_back(host::render_node(*s.plugin, node(), r, k32P));
    // Sized before the threads start, so each one assigns its own element and the vector never
    // moves under them.
    std::vector<cv::Mat> parallel(16);
    host::LogCapture quiet;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // The index t is captured by value because the loop changes it while threads run; the rest
        // is captured by reference and outlives them, since they are joined before anything goes
        // out of scope.
        threads.emplace_back([&, t] { parallel[t] = host::render_node(*s.plugin, node(), rects[t % 4], k32P); });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 16; ++t) EXPECT_EQ(host::mat_difference(parallel[t], serial[t % 4]), "") << t;
    // Tiled and whole renders agree.
    EXPECT_EQ(host::mat_difference(host::render_node(*s.plugin, node(), {0, 0, 128, 96}, k32P),
                                   host::render_node_tiled(*s.plugin, node(), {0, 0, 128, 96}, k32P, 0, 37, 29)),
              "");
}

}  // namespace
