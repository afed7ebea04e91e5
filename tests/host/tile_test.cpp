// Tiles: creation and destruction, shape and stride, the sentinel prefill,
// refused rectangles, and get_raw / release_raw pairing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "host/host.h"
#include "plugin_view.h"

namespace {

using host::Host;
using host::Tile;
using vrlu::HostRect;

// NaN compares unequal to everything, itself included, which is why rectangles holding it are
// compared byte by byte below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The counters move on success alone: two creations less one destruction leave one live tile. Both
// handles are live when they are compared, so they have to differ.
TEST(HostTile, CreateAndDestroyAreCounted) {
    Host h;
    PluginView v(h);
    vrlu::TileHandle a = nullptr, b = nullptr;
    ASSERT_EQ(v.tile->create_tile(&a), 0);
    ASSERT_EQ(v.tile->create_tile(&b), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(h.live_plugin_tiles(), 2);
    EXPECT_EQ(v.tile->destroy_tile(a), 0);
    EXPECT_EQ(h.tiles_created(), 2);
    EXPECT_EQ(h.tiles_destroyed(), 1);
    EXPECT_EQ(h.live_plugin_tiles(), 1);
    // A destroyed tile's handle is refused, not used.
    HostRect r;
    EXPECT_NE(v.tile->get_rect(a, &r), 0);
    EXPECT_NE(v.tile->destroy_tile(a), 0);
    // The refused destroy_tile leaves this count at 1, but it and the refused get_rect each add a
    // fault, which makes the two expected below.
    EXPECT_EQ(h.tiles_destroyed(), 1);
    EXPECT_EQ(h.faults().size(), 2u);
    // The event list takes refused calls as well, in call order: its last two entries are the
    // calls on the dead handle.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"create_tile", "create_tile", "destroy_tile",
                                                    "get_rect", "destroy_tile"}));
}

TEST(HostTile, CreateCanBeMadeToFail) {
    Host h;
    PluginView v(h);
    // Calls are numbered from 0, so {1} fails the second create_tile and the third works again.
    h.options.create_tile_fails_at = {1};
    vrlu::TileHandle t[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(v.tile->create_tile(&t[0]), 0);
    EXPECT_NE(v.tile->create_tile(&t[1]), 0);
    EXPECT_EQ(v.tile->create_tile(&t[2]), 0);
    EXPECT_NE(t[0], nullptr);
    EXPECT_EQ(t[1], nullptr);
    EXPECT_NE(t[2], nullptr);
    // This switch fails a call whatever its number: the next one is number 3, which the list above
    // does not name. Of the four calls two succeed, and tiles_created counts just those.
    h.options.create_tile_fails = true;
    vrlu::TileHandle none = nullptr;
    EXPECT_NE(v.tile->create_tile(&none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(h.tiles_created(), 2);
}

TEST(HostTile, FreshPluginTileHasNoMemoryUntilRendered) {
    Host h;
    PluginView v(h);
    vrlu::TileHandle t = nullptr;
    v.tile->create_tile(&t);
    // Starts non-null, so the null check below proves that the failing get_raw wrote null itself.
    void* raw = &h;
    EXPECT_NE(v.tile->get_raw(t, &raw), 0);
    EXPECT_EQ(raw, nullptr);
    // A failed get_raw still has to be released; without this call the pairing would stay open.
    v.tile->release_raw(t);
    EXPECT_TRUE(h.raw_balanced());
}

// The size comes from the differences of the edges, so a negative origin changes nothing: -5 -
// (-10) = 5 wide, -17 - (-20) = 3 high. The stride is the truncated width times the bytes per
// pixel, eight for type 2 and four otherwise, plus the padding.
TEST(HostTile, ShapeAndStrideFollowTheRectangle) {
    struct Case {
        HostRect rect;
        int type;
        int padding;
        int width, height, stride;
    };
    const Case cases[] = {
        {{0, 0, 5, 3}, 1, 24, 5, 3, 5 * 4 + 24},
        {{0, 0, 5, 3}, 2, 24, 5, 3, 5 * 8 + 24},
        {{-10, -20, -5, -17}, 1, 0, 5, 3, 20},
        // Sizes are truncated: 10.4 x 3.5 -> 10 x 3.
        {{0.5, 0.25, 10.9, 3.75}, 1, 24, 10, 3, 64},
        // 16-bit rows start on even addresses: padding 3 becomes 4.
        {{0, 0, 5, 3}, 2, 3, 5, 3, 44},
        {{0, 0, 5, 3}, 1, 3, 5, 3, 23},
        // An unknown type is laid out four bytes a pixel.
        {{0, 0, 5, 3}, 3, 24, 5, 3, 44},
        {{0, 0, 0, 0}, 1, 24, 0, 0, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " padding " << c.padding << " rect "
                                        << c.rect.x0 << "," << c.rect.y0 << "," << c.rect.x1 << ","
                                        << c.rect.y1);
        Host h;
        PluginView v(h);
        // Has to be set before make_tile, which lays out the rows that the stride is read from.
        h.options.tile_padding = c.padding;
        Tile& tile = h.make_tile(c.rect, c.type);
        EXPECT_EQ(tile.width(), c.width);
        EXPECT_EQ(tile.height(), c.height);
        // Holds for the 0 x 0 rectangle too: an empty tile is a legal shape and not a refused one,
        // and its stride is the padding alone.
        EXPECT_TRUE(tile.has_memory());
        HostRect r{};
        v.tile->get_rect(&tile, &r);
        // The edges come back bit for bit: 0.5 and 10.9 are still fractional although the width
        // was truncated to 10.
        EXPECT_EQ(std::memcmp(&r, &c.rect, sizeof r), 0);
        int stride = 0;
        v.tile->get_stride(&tile, &stride);
        EXPECT_EQ(stride, c.stride);
        int type = 1;
        v.tile->get_elem_type(&tile, &type);
        EXPECT_EQ(type, c.type);
        EXPECT_TRUE(tile.padding_intact());
        EXPECT_TRUE(h.faults().empty());
    }
}

// The prefill lets a test tell pixels that were never written from pixels that were. Each depth
// has a sentinel of its own, picked by the tile's type.
TEST(HostTile, TestTilesStartWithTheSentinel) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        Host h;
        Tile& tile = h.make_tile(HostRect{3, 4, 7, 6}, type);
        const cv::Mat pixels = tile.to_mat();
        // cv::Size takes width before height, while the cv::Mat below takes rows before columns:
        // both mean 4 wide and 2 high. Size and type are asserted first because cv::norm throws
        // when they differ.
        ASSERT_EQ(pixels.size(), cv::Size(4, 2));
        const cv::Scalar sentinel = type == 1 ? h.options.sentinel_8u : h.options.sentinel_16u;
        ASSERT_EQ(pixels.type(), type == 1 ? CV_8UC4 : CV_16UC4);
        cv::Mat expected(2, 4, pixels.type(), sentinel);
        // NORM_INF is the largest difference in any channel, so 0 means that every sample equals
        // the sentinel.
        EXPECT_EQ(cv::norm(pixels, expected, cv::NORM_INF), 0);
        EXPECT_TRUE(tile.padding_intact());
    }
    Host h;
    // Changed before the tile is made, since the prefill happens in make_tile.
    h.options.sentinel_8u = cv::Scalar(1, 2, 3, 4);
    const cv::Mat pixels = h.make_tile(HostRect{0, 0, 1, 1}, 1).to_mat();
    EXPECT_EQ(pixels.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 4));
}

// The edges can be finite and the size still not: DBL_MAX - (-DBL_MAX) overflows to infinity. A
// refused tile remains a usable handle that answers calls, but it has no pixels behind it.
TEST(HostTile, RefusedRectanglesGetNoMemory) {
    const HostRect cases[] = {
        {0, 0, kNaN, 10},
        {kNaN, 0, 10, 10},
        {0, 0, kInf, 10},
        {-kInf, 0, 10, 10},
        {0, 0, 10, -1},         // negative height
        {-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX},
        {0, 0, 3e9, 1},         // beyond the int range
        {0, 0, 100000, 100000}, // 40 GB at four bytes a pixel
    };
    for (const HostRect& r : cases) {
        SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1);
        // A new host for each rectangle, so that exactly one refusal is expected each time.
        Host h;
        PluginView v(h);
        Tile& tile = h.make_tile(r, 1);
        EXPECT_FALSE(tile.has_memory());
        EXPECT_EQ(h.refusals().size(), 1u);
        // The plug-in still sees the rectangle it asked for, and a null get_raw.
        HostRect seen{};
        v.tile->get_rect(&tile, &seen);
        // Compared as bytes because a NaN edge would fail an ordinary == even when it was handed
        // back unchanged.
        EXPECT_EQ(std::memcmp(&seen, &r, sizeof r), 0);
        void* raw = &h;
        EXPECT_NE(v.tile->get_raw(&tile, &raw), 0);
        EXPECT_EQ(raw, nullptr);
        v.tile->release_raw(&tile);
        EXPECT_TRUE(h.raw_balanced());
        EXPECT_TRUE(tile.to_mat().empty());
    }
}

// The limit is inclusive. With no padding a tile takes width x height x 4 bytes, so 10 x 10 just
// fits in 400 and one more row does not.
TEST(HostTile, MaxTileBytesIsTheLimit) {
    Host h;
    h.options.tile_padding = 0;
    h.options.max_tile_bytes = 400;
    EXPECT_TRUE(h.make_tile(HostRect{0, 0, 10, 10}, 1).has_memory());   // exactly 400
    EXPECT_FALSE(h.make_tile(HostRect{0, 0, 10, 11}, 1).has_memory());  // 440
}

TEST(HostTile, RawAddressIsTheTopLeftPixel) {
    Host h;
    PluginView v(h);
    Tile& tile = h.make_tile(HostRect{0, 0, 3, 2}, 2);
    void* raw = nullptr;
    ASSERT_EQ(v.tile->get_raw(&tile, &raw), 0);
    int stride = 0;
    v.tile->get_stride(&tile, &stride);
    // The stride counts bytes, so it is added to a byte pointer before the cast to 16-bit samples;
    // added after the cast it would move twice as far.
    auto* second_row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(raw) + stride);
    // Sample 11 is the last one of the row, in bytes 22 and 23 of its 24. An address or stride
    // that was off would put it in another pixel or in the padding.
    second_row[4 * 2 + 3] = 12345;  // pixel (2, 1), alpha
    v.tile->release_raw(&tile);
    // OpenCV indexes by row and then column, so pixel (2, 1) is at (1, 2).
    EXPECT_EQ(tile.to_mat().at<cv::Vec4w>(1, 2)[3], 12345);
    EXPECT_TRUE(tile.padding_intact());
    EXPECT_TRUE(h.raw_balanced());
    EXPECT_EQ(tile.get_raw_calls(), 1);
    EXPECT_EQ(tile.release_raw_calls(), 1);
}

TEST(HostTile, WritingPastARowShowsInThePadding) {
    Host h;
    PluginView v(h);
    Tile& tile = h.make_tile(HostRect{0, 0, 3, 2}, 1);
    void* raw = nullptr;
    v.tile->get_raw(&tile, &raw);
    // Needs the default padding to be above zero, or byte 12 would be the first pixel of row 1. It
    // also needs the padding's fill to differ from 0 there, or the write would not show.
    static_cast<uint8_t*>(raw)[3 * 4] = 0;  // the first byte after row 0's pixels
    v.tile->release_raw(&tile);
    EXPECT_FALSE(tile.padding_intact());
}

// Pairing is about order as well as number: "ggrr" has two calls of each kind and still ends
// unbalanced. A missing release is no fault by itself, since it could still come.
TEST(HostTile, RawPairing) {
    // Each case is a sequence of calls on one tile; 'g' get_raw, 'r' release_raw.
    struct Case {
        const char* calls;
        bool fail_get_raw;
        bool balanced;
        size_t faults;
    };
    const Case cases[] = {
        {"gr", false, true, 0},
        {"grgr", false, true, 0},
        {"gr", true, true, 0},   // a failed get_raw is released too
        {"g", false, false, 0},  // not yet released
        {"g", true, false, 0},
        {"r", false, false, 1},  // release without get_raw
        {"grr", false, false, 1},
        {"ggrr", false, false, 1},  // a second get_raw before the release
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.calls << (c.fail_get_raw ? " failing" : ""));
        Host h;
        PluginView v(h);
        Tile& tile = h.make_tile(HostRect{0, 0, 2, 2}, 1);
        // Set on this one tile after it was made, so it has memory and get_raw fails all the same.
        tile.fail_get_raw = c.fail_get_raw;
        for (const char* op = c.calls; *op != '\0'; ++op) {
            if (*op == 'g') {
                void* raw = nullptr;
                const int result = v.tile->get_raw(&tile, &raw);
                EXPECT_EQ(raw == nullptr, c.fail_get_raw);
                EXPECT_EQ(result != 0, c.fail_get_raw);
            } else {
                v.tile->release_raw(&tile);
            }
        }
        EXPECT_EQ(h.raw_balanced(), c.balanced);
        EXPECT_EQ(h.faults().size(), c.faults);
        const std::string calls = c.calls;
        // Failed and faulty calls are counted too: the host's totals follow the letters of the
        // sequence, whatever the results were.
        EXPECT_EQ(h.get_raw_calls(), std::count(calls.begin(), calls.end(), 'g'));
        EXPECT_EQ(h.release_raw_calls(), std::count(calls.begin(), calls.end(), 'r'));
    }
}

TEST(HostTile, DestroyingAHeldTileBreaksThePairing) {
    Host h;
    PluginView v(h);
    vrlu::TileHandle t = nullptr;
    v.tile->create_tile(&t);
    void* raw = nullptr;
    // The tile was never rendered, so this get_raw has no memory to give, yet it still owes a
    // release_raw. Destroying the tile first is one fault, and the pairing stays broken.
    v.tile->get_raw(t, &raw);
    v.tile->destroy_tile(t);
    EXPECT_FALSE(h.raw_balanced());
    EXPECT_EQ(h.faults().size(), 1u);
}

// Shows where the option stops: a tile from make_tile gives out its address while the option is
// on.
TEST(HostTile, PluginTilesCanBeMadeToFailGetRaw) {
    Host h;
    PluginView v(h);
    h.options.plugin_tiles_get_raw_fails = true;
    Tile& mine = h.make_tile(HostRect{0, 0, 2, 2}, 1);
    void* raw = nullptr;
    EXPECT_EQ(v.tile->get_raw(&mine, &raw), 0);  // test-made tiles are not affected
    v.tile->release_raw(&mine);
    EXPECT_NE(raw, nullptr);
}

// The handle is the tile's own address, so the host has to tell by the tile's origin that the
// plug-in may not destroy it. The refusal is a fault and leaves the memory in place.
TEST(HostTile, PluginCannotDestroyATestTile) {
    Host h;
    PluginView v(h);
    Tile& out = h.make_tile(HostRect{0, 0, 2, 2}, 1);
    EXPECT_NE(v.tile->destroy_tile(&out), 0);
    EXPECT_EQ(h.faults().size(), 1u);
    EXPECT_TRUE(out.has_memory());  // still there
}

TEST(HostTile, FillAndViewShareThePixels) {
    Host h;
    Tile& tile = h.make_tile(HostRect{0, 0, 3, 2}, 1);
    cv::Mat image(2, 3, CV_8UC4);
    for (int y = 0; y < 2; ++y) {
        // The channels hold x, y and 10 * x + y, so each pixel is distinct and swapped axes or a
        // shifted row would show.
        for (int x = 0; x < 3; ++x) image.at<cv::Vec4b>(y, x) = cv::Vec4b(x, y, 10 * x + y, 255);
    }
    tile.fill(image);
    EXPECT_EQ(cv::norm(tile.to_mat(), image, cv::NORM_INF), 0);
    cv::Mat view = tile.view();
    // Written through the view and read back through the tile: the view is a window on the tile's
    // memory and not a copy.
    view.at<cv::Vec4b>(1, 1) = cv::Vec4b(9, 9, 9, 9);
    EXPECT_EQ(tile.to_mat().at<cv::Vec4b>(1, 1), cv::Vec4b(9, 9, 9, 9));
    EXPECT_TRUE(tile.padding_intact());

    // A larger image is cut to the tile; a smaller one fills its own extent only.
    tile.fill(cv::Mat(5, 5, CV_8UC4, cv::Scalar::all(7)));
    // The 5 x 5 image has rows of 20 bytes and the tile's pixels take 12, so an uncut copy would
    // run into the padding checked next.
    EXPECT_EQ(cv::norm(tile.to_mat(), cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(7)), cv::NORM_INF), 0);
    EXPECT_TRUE(tile.padding_intact());
    tile.fill(cv::Mat(1, 1, CV_8UC4, cv::Scalar::all(3)));
    EXPECT_EQ(tile.to_mat().at<cv::Vec4b>(0, 0), cv::Vec4b(3, 3, 3, 3));
    // The last pixel keeps the 7 of the fill before, as the 1 x 1 image reaches pixel (0, 0)
    // alone.
    EXPECT_EQ(tile.to_mat().at<cv::Vec4b>(1, 2), cv::Vec4b(7, 7, 7, 7));
}

}  // namespace
