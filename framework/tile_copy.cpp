#include "framework/tile_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/host_access.h"
#include "framework/pixel.h"
#include "framework/raster.h"
#include "framework/rect.h"

namespace vrlu {

namespace {

// Four channels of T per pixel; a row is stride bytes, stride / sizeof(T)
// elements (integer division) after the previous one.
template <class T>
T* tile_row(void* raw, int stride, int y) {
    const ptrdiff_t pitch = stride / static_cast<int>(sizeof(T));
    return static_cast<T*>(raw) + static_cast<ptrdiff_t>(y) * pitch;
}

// Every raster pixel ends up either a copy of the tile pixel at the same
// place or 0: the part the tile covers is copied, the rest zeroed, so no
// pixel is written twice. Rows run in parallel for large rasters.
template <class T>
bool copy_tile_to_mat(TileHandle tile, cv::Mat& raster) {
    const TileIf& tiles = tileif();
    const size_t row_bytes = static_cast<size_t>(raster.cols) * raster.elemSize();

    HostRect rect{};
    tiles.get_rect(tile, &rect);
    const int w = trunc_to_int_sat(rect.x1 - rect.x0);
    const int h = trunc_to_int_sat(rect.y1 - rect.y0);
    int stride = 0;
    tiles.get_stride(tile, &stride);
    void* raw = nullptr;
    tiles.get_raw(tile, &raw);
    if (raw == nullptr) {
        tiles.release_raw(tile);
        fill_raster(raster, cv::Scalar::all(0));
        return false;
    }
    const int rows = std::max(std::min(h, raster.rows), 0);
    const int cols = std::max(std::min(w, raster.cols), 0);
    const size_t copied_bytes = std::min(static_cast<size_t>(cols) * 4 * sizeof(T), row_bytes);
    for_each_row_block(raster.rows, row_bytes, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            uint8_t* row = raster.ptr<uint8_t>(y);
            if (y < rows) {
                if (copied_bytes > 0) std::memcpy(row, tile_row<T>(raw, stride, y), copied_bytes);
                std::memset(row + copied_bytes, 0, row_bytes - copied_bytes);
            } else {
                std::memset(row, 0, row_bytes);
            }
        }
    });
    tiles.release_raw(tile);
    return true;
}

// The start of a clipped block: the truncated distance, raised to 0.
int block_start(double distance) { return std::max(trunc_to_int_sat(distance), 0); }

template <class T>
bool copy_mat_to_tile(TileHandle tile, const HostRect& p, const cv::Mat& raster) {
    const TileIf& tiles = tileif();
    void* raw = nullptr;
    tiles.get_raw(tile, &raw);
    if (raw == nullptr) {
        tiles.release_raw(tile);
        return false;
    }
    int stride = 0;
    tiles.get_stride(tile, &stride);
    HostRect t{};
    tiles.get_rect(tile, &t);

    // On a tie, or when NaN is involved, the tile's edge is taken.
    const double ix0 = p.x0 > t.x0 ? p.x0 : t.x0;
    const double iy0 = p.y0 > t.y0 ? p.y0 : t.y0;
    const double ix1 = p.x1 < t.x1 ? p.x1 : t.x1;
    const double iy1 = p.y1 < t.y1 ? p.y1 : t.y1;

    const int sx = block_start(ix0 - p.x0);
    const int sy = block_start(iy0 - p.y0);
    const int dx = block_start(ix0 - t.x0);
    const int dy = block_start(iy0 - t.y0);
    const int tile_w = trunc_to_int_sat(t.x1 - t.x0);
    const int tile_h = trunc_to_int_sat(t.y1 - t.y0);
    // Never past the raster's last row or column nor past the tile.
    const int cols = std::min({trunc_to_int_sat(ix1 - ix0), raster.cols - sx, tile_w - dx});
    const int rows = std::min({trunc_to_int_sat(iy1 - iy0), raster.rows - sy, tile_h - dy});

    if (rows > 0 && cols > 0) {
        const size_t bytes = static_cast<size_t>(cols) * 4 * sizeof(T);
        for_each_row_block(rows, bytes, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                std::memcpy(tile_row<T>(raw, stride, dy + y) + static_cast<ptrdiff_t>(dx) * 4,
                            raster.ptr<T>(sy + y) + static_cast<ptrdiff_t>(sx) * 4, bytes);
            }
        });
    }
    tiles.release_raw(tile);
    return true;
}

}  // namespace

bool copy_tile_to_mat_32p(TileHandle tile, cv::Mat& raster) {
    return copy_tile_to_mat<uint8_t>(tile, raster);
}
bool copy_tile_to_mat_64p(TileHandle tile, cv::Mat& raster) {
    return copy_tile_to_mat<uint16_t>(tile, raster);
}
bool copy_mat_to_tile_32p(TileHandle tile, const HostRect& placement, const cv::Mat& raster) {
    return copy_mat_to_tile<uint8_t>(tile, placement, raster);
}
bool copy_mat_to_tile_64p(TileHandle tile, const HostRect& placement, const cv::Mat& raster) {
    return copy_mat_to_tile<uint16_t>(tile, placement, raster);
}

}  // namespace vrlu
