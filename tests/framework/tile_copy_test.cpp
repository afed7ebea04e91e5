// The four copies between host tiles and rasters, called in-process on a
// started framework.
#include <cstring>

#include "fixture.h"
#include "framework/tile_copy.h"

// Declared by hand so that the tests can call the plug-in's entry point directly, without loading
// a library. The C linkage has to match the definition.
extern "C" int vorlo_plugin_init(vrlu::HostIf* hostif);

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts the framework on a fresh host before each test, which the copies rely on, and checks
// afterwards that raw access was given back as often as it was taken. RasterToTile inherits both
// steps.
class TileCopy : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no copy runs on a framework
    // that did not start.
    void SetUp() override { ASSERT_EQ(vorlo_plugin_init(h.hostif()), 0); }
    void TearDown() override { EXPECT_TRUE(h.raw_balanced()); }

    // Takes CV_8UC4 or CV_16UC4 only: any other type would be written as 16-bit elements.
    static cv::Mat numbered(int rows, int cols, int type) {
        cv::Mat m(rows, cols, type);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Running element number. In a raster 4 wide, x = 2, y = 1, c = 3 gives (4 +
                    // 2) * 4 + 3 = 27, stored as 27 * 7 + 3 = 192 in 8 bits or 27 * 131 + 3 = 3540
                    // in 16 bits. Larger values wrap.
                    const int v = (y * cols + x) * 4 + c;
                    if (type == CV_8UC4) m.ptr<uint8_t>(y)[x * 4 + c] = uint8_t(v * 7 + c);
                    else m.ptr<uint16_t>(y)[x * 4 + c] = uint16_t(v * 131 + c);
                }
        return m;
    }

    host::Host h;
};

TEST_F(TileCopy, TileToRasterByteForByteAcrossTheStride) {
    for (int type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        SCOPED_TRACE(type);
        const int mat_type = host::mat_type_of(type);
        // Must be set before the tile is made. In 16 bits a row takes 64 * 8 = 512 bytes, plus 8
        // gives the stride of 520; a copy taking rows as adjacent would slip by one pixel per row.
        h.options.tile_padding = type == vrlu::kTileType64P ? 8 : 24;
        host::Tile& tile = h.make_tile({0, 0, 64, 32}, type);
        // Row y of a 16-bit tile starts at element 260 y.
        if (type == vrlu::kTileType64P) {
            EXPECT_EQ(tile.stride(), 520);
        }
        const cv::Mat image = numbered(32, 64, mat_type);
        tile.fill(image);
        cv::Mat raster(32, 64, mat_type, cv::Scalar::all(99));
        const bool ok = type == vrlu::kTileType32P ? vrlu::copy_tile_to_mat_32p(&tile, raster)
                                                   : vrlu::copy_tile_to_mat_64p(&tile, raster);
        EXPECT_TRUE(ok);
        EXPECT_EQ(host::mat_difference(raster, image), "");
        h.release_tile(tile);
    }
}

// The copy covers the common top left part and ignores the tile's position (5, 5). A smaller
// raster takes what fits; a larger one is zero outside the tile's 4 x 3 pixels, and both count as
// success.
TEST_F(TileCopy, TileAndRasterOfDifferentSizes) {
    host::Tile& tile = h.make_tile({5, 5, 9, 8}, vrlu::kTileType32P);  // 4 x 3
    const cv::Mat image = numbered(3, 4, CV_8UC4);
    tile.fill(image);
    cv::Mat small(2, 3, CV_8UC4, cv::Scalar::all(99));
    EXPECT_TRUE(vrlu::copy_tile_to_mat_32p(&tile, small));
    EXPECT_EQ(host::mat_difference(small, image(cv::Rect(0, 0, 3, 2))), "");
    cv::Mat large(5, 6, CV_8UC4, cv::Scalar::all(99));
    EXPECT_TRUE(vrlu::copy_tile_to_mat_32p(&tile, large));
    EXPECT_EQ(host::mat_difference(large(cv::Rect(0, 0, 4, 3)), image), "");
    // The two strips, columns 4 and 5 and rows 3 and 4, together cover what lies outside the tile.
    // The raster is reshaped to one channel because countNonZero takes no more.
    EXPECT_EQ(cv::countNonZero(large(cv::Rect(4, 0, 2, 5)).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(large(cv::Rect(0, 3, 6, 2)).reshape(1)), 0);
}

TEST_F(TileCopy, NullRawIsReleasedOnceAndFails) {
    host::Tile& tile = h.make_tile({0, 0, 4, 4}, vrlu::kTileType32P);
    tile.fail_get_raw = true;
    cv::Mat raster(4, 4, CV_8UC4, cv::Scalar::all(99));
    EXPECT_FALSE(vrlu::copy_tile_to_mat_32p(&tile, raster));
    EXPECT_EQ(cv::countNonZero(raster.reshape(1)), 0);  // zeroed first
    EXPECT_FALSE(vrlu::copy_mat_to_tile_32p(&tile, {0, 0, 4, 4}, raster));
    // Each copy asks for the pixels once and gives them back once, even though it got null; the
    // check in TearDown depends on that.
    EXPECT_EQ(tile.get_raw_calls(), 2);
    EXPECT_EQ(tile.release_raw_calls(), 2);
}

// One case: the rectangle handed to the copy, and the block expected to change, read from (sx, sy)
// in the raster and written at (dx, dy) in the tile.
struct Placement {
    const char* name;
    vrlu::HostRect p;
    int dx, dy, sx, sy, cols, rows;  // expected block; cols 0 = nothing
};

class RasterToTile : public TileCopy, public testing::WithParamInterface<Placement> {};

TEST_P(RasterToTile, WritesExactlyTheClippedBlock) {
    const Placement& c = GetParam();
    for (int type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        SCOPED_TRACE(type);
        const int mat_type = host::mat_type_of(type);
        host::Tile& tile = h.make_tile({0, 0, 64, 64}, type);
        const cv::Mat before = tile.to_mat();
        // Raster side from the rectangle: 110.5 - 10.5 gives 100. NaN fails both comparisons and
        // 2e300 the second, so they fall back to 8 and are never cast to int, which would be
        // undefined.
        const auto size = [](double d) { return d >= 1 && d <= 200 ? int(d) : 8; };
        const int rows = size(c.p.y1 - c.p.y0);
        const int cols = size(c.p.x1 - c.p.x0);
        const cv::Mat raster = numbered(rows, cols, mat_type);
        const bool ok = type == vrlu::kTileType32P ? vrlu::copy_mat_to_tile_32p(&tile, c.p, raster)
                                                   : vrlu::copy_mat_to_tile_64p(&tile, c.p, raster);
        EXPECT_TRUE(ok);
        // Starts from the tile's old pixels, so a write outside the expected block shows as a
        // difference.
        cv::Mat expected = before.clone();
        if (c.cols > 0) {
            raster(cv::Rect(c.sx, c.sy, c.cols, c.rows)).copyTo(expected(cv::Rect(c.dx, c.dy, c.cols, c.rows)));
        }
        EXPECT_EQ(host::mat_difference(tile.to_mat(), expected), "");
        EXPECT_TRUE(tile.padding_intact());
        h.release_tile(tile);
    }
}

// Worked for "fractional": 10.5 starts at column 10, and the clipped width 64 - 10.5 = 53.5 is cut
// to 53, so column 63 keeps its old pixels. For "above left", 30 raster columns and rows are
// skipped and 34 remain.
INSTANTIATE_TEST_SUITE_P(
    Placements, RasterToTile,
    testing::Values(
        Placement{"fractional", {10.5, 0, 110.5, 50}, 10, 0, 0, 0, 53, 50},
        Placement{"above left", {-30, -30, 34, 34}, 0, 0, 30, 30, 34, 34},
        Placement{"inside", {3, 4, 13, 9}, 3, 4, 0, 0, 10, 5},
        Placement{"right of", {70, 0, 80, 10}, 0, 0, 0, 0, 0, 0},
        Placement{"below", {0, 64, 10, 70}, 0, 0, 0, 0, 0, 0},
        // NaN edges: the tile's edges are taken and the start is 0, so the
        // raster lands at the tile's corner.
        Placement{"nan", {kNaN, kNaN, kNaN, kNaN}, 0, 0, 0, 0, 8, 8},
        Placement{"huge", {-1e300, -1e300, 1e300, 1e300}, 0, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<Placement>& param) {
        // GoogleTest allows no spaces in test names, so "above left" becomes above_left. The names
        // must stay unique within the suite.
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
