// Raster memory that outlives a call: a cv::MatAllocator that keeps the
// blocks of released rasters for the next raster of the same byte size, and
// the parallel row loops that fill rasters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "framework/pixel.h"
#include "framework/raster.h"

namespace vrlu {

namespace {

// Blocks below this size come and go through the ordinary allocator: they
// are cheap to make, and keeping them would only fragment the pool.
constexpr size_t kMinPooledBytes = size_t(256) << 10;
// What the pool keeps at most while no raster uses it. A steady stream of
// 1920x1080 tiles of the layer compositors in 16 bits (ten layers, the
// accumulator and the output) needs about 170 MB at a time. Every deliverable
// carries its own pool, so a block that no call has wanted for a while goes
// back to the system at the pool's next use.
constexpr size_t kMaxKeptBytes = size_t(256) << 20;
constexpr size_t kMaxKeptBlocks = 48;
constexpr std::chrono::seconds kMaxIdle{10};

class RasterPool final : public cv::MatAllocator {
public:
    RasterPool() = default;
    RasterPool(const RasterPool&) = delete;
    RasterPool& operator=(const RasterPool&) = delete;

    // The library is unloaded with every raster of its calls released, so
    // the kept blocks are all that is left. A raster released later still
    // (one an effect kept in a static of its own, against the rule) goes
    // straight back to the system.
    ~RasterPool() override {
        closed_.store(true);
        for (const Block& b : kept_) cv::fastFree(b.data);
    }

    // As the default allocator lays a raster out (rows packed, steps as
    // given for user data), but the block comes from the pool when it can.
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step != nullptr) {
                if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        void* data = data0 != nullptr ? data0 : take(total);
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(data);
        u->size = total;
        if (data0 != nullptr) u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) give(u->origdata, u->size);
        delete u;
    }

    size_t kept_bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_bytes_;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Block {
        void* data;
        size_t bytes;
        uint64_t released;  // when it came back, in releases
        Clock::time_point when;
    };

    // Under mutex_: moves the blocks idle too long into dropped.
    void age(Clock::time_point now, std::vector<void*>& dropped) const {
        for (auto it = kept_.begin(); it != kept_.end();) {
            if (now - it->when > kMaxIdle) {
                dropped.push_back(it->data);
                kept_bytes_ -= it->bytes;
                it = kept_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void* take(size_t bytes) const {
        if (bytes >= kMinPooledBytes) {
            std::vector<void*> dropped;
            dropped.reserve(kMaxKeptBlocks);
            std::unique_lock<std::mutex> lock(mutex_);
            age(Clock::now(), dropped);
            // The block released last is the one most likely still in cache.
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->bytes == bytes && (best == kept_.end() || it->released > best->released)) {
                    best = it;
                }
            }
            void* data = nullptr;
            if (best != kept_.end()) {
                data = best->data;
                kept_bytes_ -= best->bytes;
                kept_.erase(best);
            }
            lock.unlock();
            for (void* d : dropped) cv::fastFree(d);
            if (data != nullptr) return data;
        }
        return cv::fastMalloc(bytes);
    }

    // Never throws: called while a raster is released.
    void give(void* data, size_t bytes) const noexcept {
        if (data == nullptr) return;
        if (closed_.load()) {
            cv::fastFree(data);
            return;
        }
        std::vector<void*> dropped;
        bool kept = false;
        try {
            if (bytes >= kMinPooledBytes && bytes <= kMaxKeptBytes) {
                // Room for every block the pool could drop, so that nothing
                // below allocates once the block is in.
                dropped.reserve(kMaxKeptBlocks + 1);
                std::lock_guard<std::mutex> lock(mutex_);
                const Clock::time_point now = Clock::now();
                age(now, dropped);
                kept_.push_back(Block{data, bytes, ++releases_, now});
                kept = true;
                kept_bytes_ += bytes;
                // The oldest blocks go first.
                while (kept_.size() > kMaxKeptBlocks || kept_bytes_ > kMaxKeptBytes) {
                    auto oldest = std::min_element(
                        kept_.begin(), kept_.end(),
                        [](const Block& a, const Block& b) { return a.released < b.released; });
                    dropped.push_back(oldest->data);
                    kept_bytes_ -= oldest->bytes;
                    kept_.erase(oldest);
                }
            }
        } catch (...) {
            // No room to keep it: it goes back to the system below.
        }
        if (!kept) cv::fastFree(data);
        for (void* d : dropped) cv::fastFree(d);
    }

    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    mutable std::vector<Block> kept_;
    mutable size_t kept_bytes_ = 0;
    mutable uint64_t releases_ = 0;
};

RasterPool& pool() {
    static RasterPool the_pool;
    return the_pool;
}

// Rows of at least this many bytes in all are filled or copied in parallel;
// below it the team costs more than it saves.
constexpr size_t kParallelBytes = size_t(1) << 20;

}  // namespace

cv::Mat make_pooled_raster(int rows, int cols, int type) {
    cv::Mat raster;
    raster.allocator = &pool();
    raster.create(rows, cols, type);
    return raster;
}

size_t pooled_bytes_kept() { return pool().kept_bytes(); }

void for_each_row_block(int rows, size_t row_bytes, const std::function<void(int, int)>& body) {
    if (rows <= 0) return;
    if (static_cast<size_t>(rows) * row_bytes < kParallelBytes || rows < 2) {
        body(0, rows);
        return;
    }
    // The static schedule hands each thread one run of neighbouring rows.
    parallel_for_static(rows, [&](int y) { body(y, y + 1); });
}

void fill_raster(cv::Mat& raster, const cv::Scalar& value) {
    if (raster.empty()) return;
    const size_t row_bytes = static_cast<size_t>(raster.cols) * raster.elemSize();
    const bool zero = value == cv::Scalar::all(0);
    for_each_row_block(raster.rows, row_bytes, [&](int begin, int end) {
        if (zero) {
            for (int y = begin; y < end; ++y) std::memset(raster.ptr(y), 0, row_bytes);
        } else {
            raster.rowRange(begin, end).setTo(value);
        }
    });
}

}  // namespace vrlu
