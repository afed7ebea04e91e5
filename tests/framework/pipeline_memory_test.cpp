// What outlives a call: the shared exposure tables and the raster pool, and
// the parallel fills and tile copies over rasters that come back from the
// pool with old pixels in them.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "fixture.h"
#include "framework/pixel.h"
#include "framework/raster.h"
#include "framework/tile_copy.h"

// Checks what is kept between calls, namely the cached exposure tables and the pooled rasters, and
// the parallel code that works on reused memory. Results are compared with a plain serial build or
// with ordinary OpenCV operations, at one and at four threads. The framework functions are called
// directly in the test program, so init is declared here by hand for the tile tests, which need a
// host record. A test that changes the OpenMP thread count sets it to 4 at its end, because the
// setting would otherwise stay in force for later tests.
extern "C" int vorlo_plugin_init(vrlu::HostIf* hostif);

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The table written out plainly, one entry after the other.
std::vector<float> reference_table(int n, float k, float p) {
    // These are 1/256 and 1/65536, both powers of two and therefore exact as floats.
    const float scale = n == 256 ? 0.00390625f : 1.52587890625e-05f;
    std::vector<float> e(n);
    for (int v = 0; v < n; ++v) {
        // The half step samples the middle of each interval: for n = 256, x runs from 0.5/256 to
        // 255.5/256 and reaches neither 0 nor 1.
        const float x = (static_cast<float>(v) + 0.5f) * scale;
        const float y = powf(x, p);
        const float z = 1.0f - y;
        // The steps stay in this order and in float, because the result is compared bit for bit
        // with the shared table.
        e[v] = -(logf(z) / k);
    }
    return e;
}

// Any n other than 256 selects the 16-bit table, which has 65536 entries, so callers may pass only
// these two sizes.
vrlu::ExposureTable table_of(int n, float k, float p) {
    return n == 256 ? vrlu::make_exposure_table<uint8_t>(k, p)
                    : vrlu::make_exposure_table<uint16_t>(k, p);
}

// Compares bytes, not values: -0 and 0 count as different, while a NaN matches a NaN with the same
// bits.
bool same_bits(const float* a, const float* b, int n) {
    return std::memcmp(a, b, sizeof(float) * static_cast<size_t>(n)) == 0;
}

TEST(SharedExposureTable, SameBitsAsAPlainBuildAtAnyThreadCount) {
    const std::pair<float, float> params[] = {
        {1.0f, 2.2f}, {0.125f, 5.0f}, {8.0f, 0.1f}, {-0.0f, 2.2f}, {0.0f, 2.2f},
        {kNaN, 1.0f}, {1.0f, kNaN}, {kInf, -2.0f}, {-1.0f, 0.0f},
    };
    for (int n : {256, 65536}) {
        for (const auto& [k, p] : params) {
            SCOPED_TRACE(testing::Message() << "N " << n << " k " << k << " p " << p);
            const std::vector<float> expected = reference_table(n, k, p);
            for (int threads : {1, 4}) {
                omp_set_num_threads(threads);
                // A fresh value set each round, so that the build itself runs here.
                const float k_round = threads == 1 ? k : std::nextafter(k, kInf);
                // Each entry is divided by k, so a changed k needs its own reference. For k = 1
                // the four-thread round uses 1 + 2^-23.
                const std::vector<float> expected_round =
                    threads == 1 ? expected : reference_table(n, k_round, p);
                const vrlu::ExposureTable table = table_of(n, k_round, p);
                EXPECT_TRUE(same_bits(table.get(), expected_round.data(), n));
            }
        }
    }
    omp_set_num_threads(4);
}

TEST(SharedExposureTable, OneTablePerValueSetSharedBetweenCalls) {
    const auto a = vrlu::make_exposure_table<uint16_t>(1.0f, 2.2f);
    const auto b = vrlu::make_exposure_table_16u(1.0f, 2.2f);
    // The template and the named 16-bit function must lead to the same cached table, so the
    // addresses are compared, not the contents.
    EXPECT_EQ(a.get(), b.get());
    // -0 and 0 give different tables (the division's sign), so they are two keys.
    const auto plus = vrlu::make_exposure_table_8u(0.0f, 2.2f);
    const auto minus = vrlu::make_exposure_table_8u(-0.0f, 2.2f);
    EXPECT_NE(plus.get(), minus.get());
    // At entry 200 the logarithm is negative. Divided by 0 and negated it gives +infinity, divided
    // by -0 it gives -infinity.
    EXPECT_TRUE(std::signbit(plus[200]) != std::signbit(minus[200]));
    // The two widths never share.
    EXPECT_NE(static_cast<const void*>(vrlu::make_exposure_table_8u(1.0f, 2.2f).get()),
              static_cast<const void*>(a.get()));
}

TEST(SharedExposureTable, ConcurrentFirstUseBuildsOneTable) {
    constexpr int kThreads = 16;
    const float k = 3.25f, p = 1.7f;  // used nowhere else
    std::vector<vrlu::ExposureTable> seen(kThreads);
    // Works as a starting gate: each thread counts itself in and waits for all sixteen, so the
    // first requests for this value set overlap.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            seen[t] = vrlu::make_exposure_table_16u(k, p);
        });
    }
    for (std::thread& t : threads) t.join();
    const std::vector<float> expected = reference_table(65536, k, p);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        // Every thread's table is still held in seen, so equal addresses mean one shared table and
        // not memory that was freed and reused.
        EXPECT_EQ(seen[t].get(), seen[0].get());
    }
    EXPECT_TRUE(same_bits(seen[0].get(), expected.data(), 65536));
}

TEST(SharedExposureTable, DroppedTablesLiveOnWithTheirHolders) {
    const auto held = vrlu::make_exposure_table_16u(0.75f, 1.25f);
    const std::vector<float> expected = reference_table(65536, 0.75f, 1.25f);
    // More value sets than the cache keeps push the held one out.
    for (int i = 0; i < vrlu::kExposureTablesKept + 8; ++i) {
        // The returned table is dropped at once, leaving the cache as its holder. With k = 1,
        // 1.01, 1.02 and so on, each pass adds a new value set.
        vrlu::make_exposure_table_16u(1.0f + 0.01f * static_cast<float>(i), 1.25f);
    }
    EXPECT_TRUE(same_bits(held.get(), expected.data(), 65536));
    // Only the contents are checked, because a table built again may lie at another address.
    const auto again = vrlu::make_exposure_table_16u(0.75f, 1.25f);
    EXPECT_TRUE(same_bits(again.get(), expected.data(), 65536));
}

// ---------------------------------------------------------------------------
// The raster pool

TEST(RasterPool, ASameSizedRasterReusesTheReleasedMemory) {
    // Only the address is kept. The raster itself must go out of scope in the block below, or its
    // memory would not be free for reuse.
    const void* first;
    {
        cv::Mat a = vrlu::make_pooled_raster(1080, 1920, CV_8UC4);
        first = a.data;
    }
    cv::Mat b = vrlu::make_pooled_raster(1080, 1920, CV_8UC4);
    EXPECT_EQ(static_cast<const void*>(b.data), first);
    // Memory still referenced is never handed out again.
    cv::Mat shared = b;
    // The reference held by shared remains, so giving up b must not return the memory to the pool.
    b.release();
    cv::Mat c = vrlu::make_pooled_raster(1080, 1920, CV_8UC4);
    EXPECT_NE(static_cast<const void*>(c.data), static_cast<const void*>(shared.data));
}

TEST(RasterPool, KeepsABoundedAmount) {
    // The row count changes each pass, so sizes do not repeat. About 345 MiB go through in total,
    // more than the 256 MiB allowed below.
    for (int i = 0; i < 80; ++i) {
        cv::Mat m = vrlu::make_pooled_raster(512 + i, 1024, CV_16UC4);  // about 4 MB each
        m.setTo(cv::Scalar::all(1));
    }
    EXPECT_LE(vrlu::pooled_bytes_kept(), size_t(256) << 20);
    EXPECT_GT(vrlu::pooled_bytes_kept(), 0u);
}

TEST(RasterPool, ZeroStartIsZeroAfterOldPixels) {
    // The second round is the one that matters: it can receive the memory painted at the end of
    // the first.
    for (int round = 0; round < 2; ++round) {
        std::optional<cv::Mat> m = vrlu::make_raster(700, 900, CV_16UC4, vrlu::RasterStart::zero);
        ASSERT_TRUE(m);
        EXPECT_EQ(cv::countNonZero(m->reshape(1)), 0);
        m->setTo(cv::Scalar(1, 2, 3, 4));  // what the next raster of this size finds
    }
}

TEST(FillRaster, EqualsSetToOnWholeAndPartRasters) {
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (const cv::Scalar& value : {cv::Scalar::all(0), cv::Scalar(1, 2, 3, 4)}) {
            cv::Mat big(600, 800, CV_32FC4, cv::Scalar::all(7));
            // A view into big, with gaps between its rows. Comparing the whole of big afterwards
            // also shows a write outside the view.
            cv::Mat part = big(cv::Rect(13, 17, 700, 500));
            cv::Mat expected = big.clone();
            expected(cv::Rect(13, 17, 700, 500)).setTo(value);
            vrlu::fill_raster(part, value);
            EXPECT_EQ(host::mat_difference(big, expected), "");
        }
    }
    omp_set_num_threads(4);
}

// ---------------------------------------------------------------------------
// Tile copies over a raster that holds old pixels

class PooledTileCopy : public testing::Test {
protected:
    // The tile copies run inside the test program, so its own init has to receive the host's
    // record before they are called.
    void SetUp() override { ASSERT_EQ(vorlo_plugin_init(h.hostif()), 0); }
    void TearDown() override { EXPECT_TRUE(h.raw_balanced()); }
    host::Host h;
};

TEST_F(PooledTileCopy, TileToRasterLeavesNoOldPixelBehind) {
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (int type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " threads " << threads);
            const int mat_type = host::mat_type_of(type);
            // Large enough for the parallel path; the tile covers part of it.
            host::Tile& tile = h.make_tile({0, 0, 700, 500}, type);
            cv::Mat image(500, 700, mat_type);
            // The upper bound of randu is exclusive, so 256 and 65536 give the full range of each
            // depth.
            cv::randu(image, 0, type == vrlu::kTileType32P ? 256 : 65536);
            tile.fill(image);
            // The fill plays the part of old pixels. The raster has 100 rows and 200 columns more
            // than the tile, and the copy must set those to zero.
            cv::Mat raster(600, 900, mat_type, cv::Scalar::all(0xAB));
            const bool ok = type == vrlu::kTileType32P ? vrlu::copy_tile_to_mat_32p(&tile, raster)
                                                       : vrlu::copy_tile_to_mat_64p(&tile, raster);
            EXPECT_TRUE(ok);
            cv::Mat expected(600, 900, mat_type, cv::Scalar::all(0));
            image.copyTo(expected(cv::Rect(0, 0, 700, 500)));
            EXPECT_EQ(host::mat_difference(raster, expected), "");

            // Back into a tile at an offset: the clipped block, nothing past a row.
            host::Tile& out = h.make_tile({0, 0, 800, 550}, type);
            // Taken before the copy, since tile pixels outside the clipped block have to keep
            // their values.
            const cv::Mat before = out.to_mat();
            const bool back = type == vrlu::kTileType32P
                                  ? vrlu::copy_mat_to_tile_32p(&out, {-5, 3, 895, 603}, raster)
                                  : vrlu::copy_mat_to_tile_64p(&out, {-5, 3, 895, 603}, raster);
            EXPECT_TRUE(back);
            cv::Mat written = before.clone();
            // The rectangle starts at column -5, so raster column 5 lands on tile column 0. It
            // starts at row 3, leaving 550 - 3 = 547 rows to write and tile rows 0 to 2 untouched.
            raster(cv::Rect(5, 0, 800, 547)).copyTo(written(cv::Rect(0, 3, 800, 547)));
            EXPECT_EQ(host::mat_difference(out.to_mat(), written), "");
            EXPECT_TRUE(out.padding_intact());
            h.release_tile(out);
            h.release_tile(tile);
        }
    }
    omp_set_num_threads(4);
}

}  // namespace
