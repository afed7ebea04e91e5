// The host keeps the memory of destroyed tiles for the next tiles it shapes:
// a reused block starts zero-filled with its padding laid anew, like a fresh
// one. And the time spent in the host's answers is added up for the
// benchmarks.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "host/render.h"
#include "plugin_view.h"

namespace {

TEST(HostTileMemory, ReusedMemoryStartsAsFreshMemory) {
    host::Host h;
    PluginView v(h);
    const vrlu::HostRect rect{0, 0, 300, 200};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        vrlu::TileHandle handle = nullptr;
        ASSERT_EQ(v.tile->create_tile(&handle), 0);
        host::Tile& tile = *static_cast<host::Tile*>(handle);
        // Alternate depths: the 16-bit rows take twice the bytes.
        const int type = round == 1 ? vrlu::kTileType64P : vrlu::kTileType32P;
        ASSERT_TRUE(h.shape_tile(tile, rect, type));
        EXPECT_EQ(cv::countNonZero(tile.view().reshape(1)), 0);
        EXPECT_TRUE(tile.padding_intact());
        // Leave every byte dirty for the next round.
        std::memset(tile.row(0), 0x5A, static_cast<size_t>(tile.stride()) * tile.height());
        EXPECT_EQ(v.tile->destroy_tile(handle), 0);
    }
    EXPECT_TRUE(h.faults().empty());
}

TEST(HostTileMemory, AnImageRenderedIntoReusedMemoryIsZeroAroundIt) {
    host::Host h;
    PluginView v(h);
    cv::Mat image(100, 120, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    host::ImageSource& source = h.add_image_source(image, 30.5, 20);
    const vrlu::HostRect rect{0, 0, 300, 200};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        vrlu::TileHandle handle = nullptr;
        ASSERT_EQ(v.tile->create_tile(&handle), 0);
        ASSERT_EQ(v.fx->render_to_tile(&source, nullptr, 0, &rect, nullptr, handle), 0);
        host::Tile& tile = *static_cast<host::Tile*>(handle);
        cv::Mat expected(200, 300, CV_8UC4, cv::Scalar::all(0));
        image.copyTo(expected(cv::Rect(31, 20, 120, 100)));  // floor(0 - 30.5) = -31
        EXPECT_EQ(host::mat_difference(tile.to_mat(), expected), "");
        EXPECT_TRUE(tile.padding_intact());
        // Leave every byte dirty for the next round.
        std::memset(tile.row(0), 0x5A, static_cast<size_t>(tile.stride()) * tile.height());
        EXPECT_EQ(v.tile->destroy_tile(handle), 0);
    }
    EXPECT_TRUE(h.faults().empty());
}

TEST(HostTileMemory, ReshapingATileStartsItOver) {
    host::Host h;
    host::Tile& tile = h.make_tile({0, 0, 400, 300}, vrlu::kTileType32P);
    std::memset(tile.row(0), 0x33, static_cast<size_t>(tile.stride()) * tile.height());
    ASSERT_TRUE(h.shape_tile(tile, {0, 0, 400, 300}, vrlu::kTileType32P));
    EXPECT_EQ(cv::countNonZero(tile.view().reshape(1)), 0);
    EXPECT_TRUE(tile.padding_intact());
    EXPECT_FALSE(h.shape_tile(tile, {0, 0, -1, 5}, vrlu::kTileType32P));
    EXPECT_FALSE(tile.has_memory());
    h.release_tile(tile);
}

TEST(HostTileMemory, TimeInCallsGrowsOnlyWithCalls) {
    host::Host h;
    PluginView v(h);
    const auto before = h.time_in_calls();
    EXPECT_EQ(h.time_in_calls(), before);
    vrlu::TileHandle handle = nullptr;
    ASSERT_EQ(v.tile->create_tile(&handle), 0);
    ASSERT_EQ(v.tile->destroy_tile(handle), 0);
    EXPECT_GT(h.time_in_calls(), before);
}

}  // namespace
