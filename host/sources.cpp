// What a port is fed from: fxif's get_bbox and render_to_tile, answered by an
// image on the plane or by a node of a loaded plug-in.
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/host_calls.h"
#include "host/plugin.h"

namespace host {

// --- fxif --------------------------------------------------------------

int HostCalls::get_bbox(Host& h, void* fx_handle, const vrlu::RenderSettings* settings,
                        double frame, vrlu::HostRect* rect, int* ok) {
    // The lock covers the handle lookup and the bookkeeping. It has to be dropped before the
    // source is called, because mutex_ is not recursive and a plug-in's nested calls into the same
    // host would block on it.
    Lock lock(h.mutex_);
    Source* source = find<Source>(h, h.live_sources_, fx_handle, "get_bbox", "fx");
    h.record("get_bbox", source != nullptr ? source->label : "", fx_handle);
    if (source == nullptr) return -1;
    if (rect == nullptr || ok == nullptr) {
        h.fault("get_bbox: null rectangle or flag");
        return -1;
    }
    // A wrongly preset flag is recorded as a fault, but the call goes on and is answered normally.
    if (*ok != 0) h.fault("get_bbox: flag not preset to 0");
    ++source->bbox_calls_;
    source->settings_seen_.push_back(settings);
    source->frames_seen_.push_back(frame);
    lock.unlock();
    // An upstream plug-in calls back into a host: no lock across it.
    vrlu::HostRect box = *rect;
    // The source works on a copy, so when it reports no box both *rect and *ok stay as the caller
    // set them. The call still returns 0 then; only the flag tells the caller that there is no
    // box.
    if (source->bbox(h, settings, frame, box)) {
        *rect = box;
        *ok = 1;
    }
    return 0;
}

int HostCalls::render_to_tile(Host& h, void* fx_handle, const vrlu::RenderSettings* settings,
                              double frame, const vrlu::HostRect* rect, void* unused,
                              void* tile_handle) {
    Lock lock(h.mutex_);
    Source* source = find<Source>(h, h.live_sources_, fx_handle, "render_to_tile", "fx");
    h.record("render_to_tile", source != nullptr ? source->label : "", fx_handle);
    Tile* tile = find_tile(h, tile_handle, "render_to_tile");
    // Both handles are looked up before either result is judged, so an unknown tile is faulted
    // even when the source is unknown too.
    if (source == nullptr || tile == nullptr) return -1;
    if (unused != nullptr) h.fault("render_to_tile: fifth argument not null");
    if (rect == nullptr) {
        h.fault("render_to_tile: null rectangle");
        return -1;
    }
    // The rectangle is copied while the lock is held, so the one recorded and the one rendered are
    // the same.
    const vrlu::HostRect r = *rect;
    source->rendered_rects_.push_back(r);
    source->settings_seen_.push_back(settings);
    source->frames_seen_.push_back(frame);
    // Rendering shapes the tile, and shaping takes mutex_ itself, so the lock must be released
    // here.
    lock.unlock();
    source->render(h, settings, frame, r, *tile);
    return 0;
}

// ---------------------------------------------------------------------------
// Sources

vrlu::HostRect ImageSource::default_box() const {
    // The box is the image's pixel size moved to its place on the plane: 100 x 50 pixels at (10,
    // 20) span (10, 20) to (110, 70).
    return vrlu::HostRect{x, y, x + image.cols, y + image.rows};
}

// bbox_fails wins over an explicit box, and an explicit box wins over the image's own extent. On
// failure out is left untouched.
bool ImageSource::bbox(Host&, const vrlu::RenderSettings*, double, vrlu::HostRect& out) {
    if (bbox_fails) return false;
    out = box ? *box : default_box();
    return true;
}

// The tile is shaped unfilled and every pixel written once: the image's part
// copied, the rest zeroed.
void ImageSource::render(Host& host, const vrlu::RenderSettings*, double,
                         const vrlu::HostRect& rect, Tile& tile) {
    // Without an explicit elem_type, only 16-bit unsigned images get 64P tiles; other depths get
    // 32P.
    const int type = elem_type ? *elem_type
                               : (image.depth() == CV_16U ? vrlu::kTileType64P : vrlu::kTileType32P);
    if (!host.shape_tile_unfilled(tile, rect, type)) return;
    const int bpp = bytes_per_pixel(type);
    const size_t row_bytes = static_cast<size_t>(tile.width()) * bpp;
    // Rows are copied as raw bytes with no conversion, so the image must have the tile's exact
    // channel count and depth. On a mismatch the overlap stays empty and the whole tile becomes
    // zero.
    const bool layout_matches = (image.type() == CV_8UC4 && bpp == 4) ||
                                (image.type() == CV_16UC4 && type == vrlu::kTileType64P);

    // Tile pixel (i, j) shows image pixel (first_x + i, first_y + j). The
    // overlap is worked out in doubles so that any rectangle stays in range.
    int i0 = 0, i1 = 0, j0 = 0, j1 = 0, src_x0 = 0, src_y0 = 0;
    // Take an image 100 wide at x = 10 and a tile covering 0 to 150. first_x is -10, so i runs
    // from 10 to min(150, 110) = 110, and src_x0 is -10 + 10 = 0: ten zero pixels, 100 copied, 40
    // zero.
    const double first_x = std::floor(rect.x0 - x);
    const double first_y = std::floor(rect.y0 - y);
    if (layout_matches && !image.empty() && std::isfinite(first_x) && std::isfinite(first_y)) {
        const double i_begin = std::max(0.0, -first_x);
        const double i_end = std::min(static_cast<double>(tile.width()), image.cols - first_x);
        const double j_begin = std::max(0.0, -first_y);
        const double j_end = std::min(static_cast<double>(tile.height()), image.rows - first_y);
        // Only a real overlap is converted to int. That bounds first_x and first_y by the tile and
        // image sizes, so the casts cannot overflow.
        if (i_begin < i_end && j_begin < j_end) {
            i0 = static_cast<int>(i_begin);
            i1 = static_cast<int>(i_end);
            j0 = static_cast<int>(j_begin);
            j1 = static_cast<int>(j_end);
            src_x0 = static_cast<int>(first_x) + i0;
            // Unlike src_x0, this leaves out j0, because the row loop adds the full j itself.
            src_y0 = static_cast<int>(first_y);
        }
    }
    for (int j = 0; j < tile.height(); ++j) {
        uint8_t* row = tile.row(j);
        // Without an overlap j0 and j1 are both 0, so every row takes this branch and the image is
        // not read.
        if (j < j0 || j >= j1) {
            std::memset(row, 0, row_bytes);
            continue;
        }
        const size_t left = static_cast<size_t>(i0) * bpp;
        const size_t middle = static_cast<size_t>(i1 - i0) * bpp;
        std::memset(row, 0, left);
        std::memcpy(row + left, image.ptr(src_y0 + j) + static_cast<size_t>(src_x0) * bpp, middle);
        std::memset(row + left + middle, 0, row_bytes - left - middle);
    }
}

bool PluginSource::bbox(Host&, const vrlu::RenderSettings* settings, double frame,
                        vrlu::HostRect& out) {
    // The plug-in reports success as 0, which becomes true here.
    return plugin.do_get_bbox(node, settings, frame, out) == 0;
}

void PluginSource::render(Host& host, const vrlu::RenderSettings* settings, double frame,
                          const vrlu::HostRect& rect, Tile& tile) {
    // The tile is shaped zeroed, not unfilled: which pixels the plug-in will write is not known
    // here, and those it skips must not show bytes of a reused block.
    host.shape_tile(tile, rect, elem_type);
    plugin.do_compute(node, settings, frame, tile);
}

// sources_ owns the source, and live_sources_ holds its address, which is what get_bbox and
// render_to_tile look handles up in. The source lives in its own allocation, so the returned
// reference survives later additions.
ImageSource& Host::add_image_source(cv::Mat image, double x, double y) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(std::make_unique<ImageSource>(std::move(image), x, y));
    live_sources_.insert(sources_.back().get());
    return static_cast<ImageSource&>(*sources_.back());
}

// Registered like an image source, so a port can be fed by another node without the fxif calls
// telling the two apart.
PluginSource& Host::add_plugin_source(Plugin& plugin, Node& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(std::make_unique<PluginSource>(plugin, node));
    live_sources_.insert(sources_.back().get());
    return static_cast<PluginSource&>(*sources_.back());
}

}  // namespace host
