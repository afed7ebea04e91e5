// Tiles: tileif's calls (create and destroy, rectangle, stride, element type,
// raw memory and its release), and how the Host shapes and fills tile memory.
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "host/host_calls.h"

namespace host {

// Any type other than 64P counts as 4 bytes, unknown values included. Such tiles still get memory,
// but view() returns an empty matrix for them.
int bytes_per_pixel(int elem_type) { return elem_type == vrlu::kTileType64P ? 8 : 4; }

// The handle is only compared with the addresses used as keys in tiles_ and is not dereferenced,
// so a stale or foreign pointer ends in a fault instead of a bad read. Callers hold mutex_.
Tile* HostCalls::find_tile(Host& h, void* handle, const char* op) {
    auto it = h.tiles_.find(static_cast<const Tile*>(handle));
    if (it != h.tiles_.end()) return it->second.get();
    h.fault(std::string(op) + ": unknown tile handle " + address_text(handle));
    return nullptr;
}

// --- tileif ------------------------------------------------------------

int HostCalls::create_tile(Host& h, void** tile) {
    Lock lock(h.mutex_);
    h.record("create_tile");
    if (tile == nullptr) {
        h.fault("create_tile: null out-pointer");
        return -1;
    }
    if (*tile != nullptr) h.fault("create_tile: tile pointer not preset to null");
    // Calls are numbered from 0, and those made to fail count too: with create_tile_fails_at
    // holding 1, the second call fails and the third succeeds. A call with a null out-pointer
    // takes no number.
    const int call = h.create_tile_calls_++;
    if (h.options.create_tile_fails || h.options.create_tile_fails_at.count(call) != 0) {
        return -1;
    }
    // The new tile has no pixel memory yet; shape() supplies it once something is rendered into
    // the tile.
    Tile& made = h.new_tile(true);
    ++h.tiles_created_;
    *tile = &made;
    return 0;
}

int HostCalls::destroy_tile(Host& h, void* tile_handle) {
    Lock lock(h.mutex_);
    h.record("destroy_tile", "", tile_handle);
    Tile* tile = find_tile(h, tile_handle, "destroy_tile");
    if (tile == nullptr) return -1;
    // Tiles from make_tile belong to the host and leave through release_tile, so a plug-in's
    // attempt to destroy one is refused and the tile stays.
    if (!tile->made_by_plugin_) {
        h.fault("destroy_tile: the tile was not made by create_tile");
        return -1;
    }
    // An outstanding get_raw is recorded, but the tile is destroyed all the same.
    if (tile->raw_outstanding_ != 0) {
        h.raw_broken_ = true;
        h.fault("destroy_tile: get_raw without release_raw");
    }
    ++h.tiles_destroyed_;
    // The memory must be moved out before the erase, which destroys the tile and everything it
    // still holds.
    h.keep_spare_memory(tile->memory_);
    h.tiles_.erase(tile);
    return 0;
}

int HostCalls::get_rect(Host& h, void* tile_handle, vrlu::HostRect* rect) {
    Lock lock(h.mutex_);
    h.record("get_rect", "", tile_handle);
    Tile* tile = find_tile(h, tile_handle, "get_rect");
    if (tile == nullptr) return -1;
    if (rect == nullptr) {
        h.fault("get_rect: null out-pointer");
        return -1;
    }
    *rect = tile->rect_;
    return 0;
}

int HostCalls::get_stride(Host& h, void* tile_handle, int* stride) {
    Lock lock(h.mutex_);
    h.record("get_stride", "", tile_handle);
    Tile* tile = find_tile(h, tile_handle, "get_stride");
    if (tile == nullptr) return -1;
    if (stride == nullptr) {
        h.fault("get_stride: null out-pointer");
        return -1;
    }
    // A wrong preset is only recorded; the stride is stored and the call succeeds.
    if (*stride != 0) h.fault("get_stride: stride not preset to 0");
    *stride = tile->stride_;
    return 0;
}

int HostCalls::get_elem_type(Host& h, void* tile_handle, int* type) {
    Lock lock(h.mutex_);
    h.record("get_elem_type", "", tile_handle);
    Tile* tile = find_tile(h, tile_handle, "get_elem_type");
    if (tile == nullptr) return -1;
    if (type == nullptr) {
        h.fault("get_elem_type: null out-pointer");
        return -1;
    }
    // The preset expected here is 1, not 0 as for the stride. A wrong one is recorded and then
    // overwritten.
    if (*type != 1) h.fault("get_elem_type: type not preset to 1");
    *type = tile->elem_type_;
    return 0;
}

int HostCalls::get_raw(Host& h, void* tile_handle, void** raw) {
    Lock lock(h.mutex_);
    h.record("get_raw", "", tile_handle);
    ++h.get_raw_calls_;
    Tile* tile = find_tile(h, tile_handle, "get_raw");
    if (tile == nullptr) {
        if (raw != nullptr) *raw = nullptr;
        return -1;
    }
    ++tile->get_raw_calls_;
    if (tile->raw_outstanding_ != 0) {
        h.raw_broken_ = true;
        h.fault("get_raw: a second get_raw before release_raw");
    }
    // The count goes up before the outcome is known, so a get_raw that fails from here on still
    // has to be matched by a release_raw.
    ++tile->raw_outstanding_;
    if (raw == nullptr) {
        h.fault("get_raw: null out-pointer");
        return -1;
    }
    // Failure can be set on one tile, switched on for all tiles made by create_tile, or follow
    // from a tile without memory.
    const bool fails = tile->fail_get_raw ||
                       (tile->made_by_plugin_ && h.options.plugin_tiles_get_raw_fails) ||
                       !tile->has_memory();
    *raw = fails ? nullptr : tile->memory_.data();
    return fails ? -1 : 0;
}

int HostCalls::release_raw(Host& h, void* tile_handle) {
    Lock lock(h.mutex_);
    h.record("release_raw", "", tile_handle);
    ++h.release_raw_calls_;
    Tile* tile = find_tile(h, tile_handle, "release_raw");
    // A release that matches no tile also marks the pairing of get_raw and release_raw as broken,
    // since it cannot be counted against any tile.
    if (tile == nullptr) {
        h.raw_broken_ = true;
        return -1;
    }
    ++tile->release_raw_calls_;
    // Returning here keeps the count from going below zero.
    if (tile->raw_outstanding_ == 0) {
        h.raw_broken_ = true;
        h.fault("release_raw: no get_raw to release");
        return -1;
    }
    --tile->raw_outstanding_;
    return 0;
}

// ---------------------------------------------------------------------------
// Tile

cv::Mat Tile::view() {
    // The result is a header over the tile's own bytes, not a copy: writes through it change the
    // tile, and it is valid only until the tile is reshaped or destroyed.
    if (!has_memory()) return cv::Mat();
    int type;
    if (elem_type_ == vrlu::kTileType32P) {
        type = CV_8UC4;
    } else if (elem_type_ == vrlu::kTileType64P) {
        type = CV_16UC4;
    } else {
        return cv::Mat();
    }
    // A tile with no pixels still yields a matrix with its size and type, just without data.
    if (width_ == 0 || height_ == 0) return cv::Mat(height_, width_, type);
    // The step is the full stride, so matrix operations skip the padding at the end of each row.
    return cv::Mat(height_, width_, type, memory_.data(), static_cast<size_t>(stride_));
}

// clone() makes a deep copy that outlives the tile. The const_cast is needed only because view()
// is not const; nothing is written through it.
cv::Mat Tile::to_mat() const {
    return const_cast<Tile*>(this)->view().clone();
}

// Copies the common top-left part and leaves other pixels alone: a 100 x 50 image in an 80 x 60
// tile writes 80 x 50 pixels. Nothing happens if either side is empty or the types differ.
void Tile::fill(const cv::Mat& image) {
    cv::Mat pixels = view();
    if (pixels.empty() || image.empty() || image.type() != pixels.type()) return;
    const int w = std::min(image.cols, pixels.cols);
    const int h = std::min(image.rows, pixels.rows);
    image(cv::Rect(0, 0, w, h)).copyTo(pixels(cv::Rect(0, 0, w, h)));
}

// shape() sets the bytes behind each row to kPaddingByte, so any other value there means that
// something wrote past the row's pixels.
bool Tile::padding_intact() const {
    if (!has_memory()) return true;
    const size_t pixel_bytes = static_cast<size_t>(width_) * bytes_per_pixel(elem_type_);
    // A tile of height 0 is still allocated one row, and its padding is checked too.
    const int rows = std::max(height_, 1);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* r = row(y);
        for (size_t i = pixel_bytes; i < static_cast<size_t>(stride_); ++i) {
            if (r[i] != kPaddingByte) return false;
        }
    }
    return true;
}

// Callers hold mutex_. The tile is its own key: its address is the handle that find_tile looks up,
// and it does not move when the map grows.
Tile& Host::new_tile(bool made_by_plugin) {
    auto tile = std::make_unique<Tile>();
    tile->made_by_plugin_ = made_by_plugin;
    Tile& ref = *tile;
    tiles_[&ref] = std::move(tile);
    return ref;
}

// The lock covers only the insertion, because shape_tile takes mutex_ itself.
Tile& Host::make_tile(const vrlu::HostRect& rect, int elem_type) {
    Tile* tile;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tile = &new_tile(false);
    }
    // If shaping is refused, the tile is still returned, with zero size and no memory, and the
    // reason is added to refusals_.
    if (shape_tile(*tile, rect, elem_type) && tile->width() > 0 && tile->height() > 0) {
        // Pixels start as the sentinel, not zero, so pixels left unwritten can be told from those
        // written as zero. The matrix step skips the padding, which keeps its own byte.
        const cv::Scalar& sentinel =
            elem_type == vrlu::kTileType64P ? options.sentinel_16u : options.sentinel_8u;
        const int type = elem_type == vrlu::kTileType64P ? CV_16UC4 : CV_8UC4;
        cv::Mat(tile->height(), tile->width(), type, tile->memory_.data(),
                static_cast<size_t>(tile->stride()))
            .setTo(sentinel);
    }
    return *tile;
}

// Unlike destroy_tile, this frees the memory instead of keeping it as spare, and the reference is
// dead afterwards.
void Host::release_tile(Tile& tile) {
    std::lock_guard<std::mutex> lock(mutex_);
    tiles_.erase(&tile);
}

namespace {

constexpr size_t kMinSpareBytes = size_t(64) << 10;
constexpr size_t kMaxSpareBlocks = 16;

}  // namespace

// Call with mutex_ held. Blocks under 64 KiB stay with the caller; larger ones move into the list,
// and when it already holds 16 the oldest is dropped first.
void Host::keep_spare_memory(std::vector<uint8_t>& memory) {
    if (memory.capacity() < kMinSpareBytes) return;
    if (spare_memory_.size() >= kMaxSpareBlocks) spare_memory_.erase(spare_memory_.begin());
    spare_memory_.push_back(std::move(memory));
    // A moved-from vector has no guaranteed contents, so it is replaced by one that is certainly
    // empty.
    memory = std::vector<uint8_t>();
}

// The smallest block that holds the bytes without holding more than twice
// as many, so that a stream of tiles of a few sizes finds its blocks again.
std::vector<uint8_t> Host::take_spare_memory(size_t bytes) {
    // This takes the lock itself, so it must not be called with mutex_ held.
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = spare_memory_.end();
    for (auto it = spare_memory_.begin(); it != spare_memory_.end(); ++it) {
        const size_t capacity = it->capacity();
        // For 100000 bytes, a block of 120000 is preferred to one of 150000, and one of 250000 is
        // passed over because its half, 125000, exceeds the request.
        if (capacity >= bytes && capacity / 2 <= bytes &&
            (best == spare_memory_.end() || capacity < best->capacity())) {
            best = it;
        }
    }
    if (best == spare_memory_.end()) return {};
    std::vector<uint8_t> memory = std::move(*best);
    spare_memory_.erase(best);
    return memory;
}

bool Host::shape_tile(Tile& tile, const vrlu::HostRect& rect, int elem_type) {
    return shape(tile, rect, elem_type, true);
}

// Pixels may hold bytes of an earlier tile, so the caller must write every one of them. The
// padding is set either way.
bool Host::shape_tile_unfilled(Tile& tile, const vrlu::HostRect& rect, int elem_type) {
    return shape(tile, rect, elem_type, false);
}

// The old memory goes to the spare list first, so reshaping a tile to a similar size can get the
// same block back. A refused tile keeps the requested rectangle and type but has size 0 and no
// memory.
bool Host::shape(Tile& tile, const vrlu::HostRect& rect, int elem_type, bool zero) {
    tile.rect_ = rect;
    tile.elem_type_ = elem_type;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keep_spare_memory(tile.memory_);
    }
    tile.memory_.clear();
    tile.memory_.shrink_to_fit();
    tile.width_ = tile.height_ = tile.stride_ = 0;

    const double w = rect.x1 - rect.x0;
    const double h = rect.y1 - rect.y0;
    // With tile_padding 3, a 32P row gets 3 extra bytes and a 64P row gets 4.
    const int bpp = bytes_per_pixel(elem_type);
    // 16-bit rows must start on a 16-bit boundary, so the padding is kept even.
    const int padding = std::max(0, options.tile_padding) +
                        ((bpp == 8 && options.tile_padding % 2 != 0) ? 1 : 0);
    std::string refused;
    if (!std::isfinite(w) || !std::isfinite(h)) {
        refused = "size not finite";
    } else if (w < 0 || h < 0) {
        refused = "negative size";
    } else if (w >= 2147483648.0 || h >= 2147483648.0) {
        refused = "size beyond the int range";
    } else {
        // Fractions are cut off: a width of 10.7 gives 10 pixels. The range check above keeps the
        // cast to int defined.
        const size_t width = static_cast<size_t>(static_cast<int>(w));
        const size_t height = static_cast<size_t>(static_cast<int>(h));
        const size_t stride = width * bpp + padding;
        // The byte count is checked by division first so it cannot wrap.
        const size_t rows = std::max<size_t>(height, 1);
        if (stride > 2147483647u) {
            // With a limit of 1000 bytes and a stride of 300, 1000 / 300 allows 3 rows, and a
            // fourth is refused.
            refused = "stride beyond the int range";
        } else if (rows > options.max_tile_bytes / std::max<size_t>(stride, 1)) {
            refused = "more than " + std::to_string(options.max_tile_bytes) + " bytes";
        } else {
            tile.width_ = static_cast<int>(width);
            tile.height_ = static_cast<int>(height);
            tile.stride_ = static_cast<int>(stride);
            const size_t bytes = std::max<size_t>(rows * stride, 1);
            tile.memory_ = take_spare_memory(bytes);
            // When no spare block fits, the returned vector is empty, and assign allocates and
            // zeroes whatever the zero flag says.
            if (tile.memory_.capacity() < bytes) {
                tile.memory_.assign(bytes, 0);
            } else {
                // Within the capacity: only bytes past the old size are
                // written (zero) here.
                tile.memory_.resize(bytes);
                if (zero) std::memset(tile.memory_.data(), 0, bytes);
            }
            // Padding is written on every shaping, since a reused block may hold old pixels there.
            for (size_t y = 0; y < rows; ++y) {
                std::memset(tile.memory_.data() + y * stride + width * bpp, kPaddingByte, padding);
            }
            return true;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_.push_back("tile " + rect_text(rect) + " refused: " + refused);
    return false;
}

}  // namespace host
