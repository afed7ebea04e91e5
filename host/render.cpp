/*
 * Prepares a node for a plug-in, renders it into pixel arrays, and compares two such arrays.
 * make_plugin_node must come first, since it runs setup and node_create; render_node then does one
 * compute call per tile. render_node_tiled repeats that over a grid and pastes the parts together,
 * so its result can be held against a single render with mat_difference. Failures are thrown as
 * PluginError, while a difference is returned as text.
 */
#include "host/render.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace host {

int mat_type_of(int elem_type) {
    if (elem_type == vrlu::kTileType32P) return CV_8UC4;
    if (elem_type == vrlu::kTileType64P) return CV_16UC4;
    return -1;
}

// The Host owns the node, so the reference stays valid after return, and a node whose setup or
// creation failed remains in the Host after the throw.
Node& make_plugin_node(Host& host, Plugin& plugin, const std::string& label) {
    Node& node = host.create_node(label);
    const int setup_result = plugin.setup(node);
    if (setup_result != 0) {
        throw PluginError("setup of " + plugin.name() + " answered " + std::to_string(setup_result));
    }
    // Setup has to have run by now, because the registrations and declared ports read here are
    // what it recorded. Both are in place before node_create, which may already ask for them.
    for (const PageRegistration& registration : node.registrations()) {
        node.set_params_to_defaults(registration);
    }
    node.add_declared_ports();
    const int create_result = plugin.node_create(node);
    if (create_result != 0) {
        throw PluginError("node_create of " + plugin.name() + " answered " +
                          std::to_string(create_result));
    }
    return node;
}

cv::Mat render_node(Plugin& plugin, Node& node, const vrlu::HostRect& rect, int elem_type,
                    double frame) {
    Host& host = node.host();
    Tile& tile = host.make_tile(rect, elem_type);
    plugin.do_compute(node, frame, tile);
    // Taken before the release, after which the tile must not be used.
    cv::Mat pixels = tile.to_mat();
    host.release_tile(tile);
    return pixels;
}

cv::Mat render_node_tiled(Plugin& plugin, Node& node, const vrlu::HostRect& rect, int elem_type,
                          double frame, int tile_width, int tile_height) {
    const int type = mat_type_of(elem_type);
    const double w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    // Written as negated ranges so that a NaN width or height, which fails every comparison, is
    // rejected too. An empty area passes and gives an empty raster.
    if (type < 0 || tile_width <= 0 || tile_height <= 0 || !(w >= 0 && w < 65536) ||
        !(h >= 0 && h < 65536)) {
        throw PluginError("render_node_tiled: unusable rectangle, tile size or element type");
    }
    // Fractional sizes are cut off: a width of 10.5 gives 10 columns. The zero fill is what
    // remains wherever no tile supplies pixels.
    cv::Mat whole(static_cast<int>(h), static_cast<int>(w), type, cv::Scalar::all(0));
    for (int top = 0; top < whole.rows; top += tile_height) {
        for (int left = 0; left < whole.cols; left += tile_width) {
            // Tiles are placed in the plane's coordinates and the last one is cut at the edge. For
            // x0 = 10, x1 = 110 and tile_width 64, left = 0 covers 10 to 74 and left = 64 covers
            // 74 to 110, 36 wide.
            const vrlu::HostRect part{rect.x0 + left, rect.y0 + top,
                                      std::min(rect.x0 + left + tile_width, rect.x1),
                                      std::min(rect.y0 + top + tile_height, rect.y1)};
            cv::Mat pixels = render_node(plugin, node, part, elem_type, frame);
            // A tile may come back larger or smaller than its share of the raster, so only the
            // overlap is copied; cv::Rect regions outside either array would make OpenCV throw.
            const int cols = std::min(pixels.cols, whole.cols - left);
            const int rows = std::min(pixels.rows, whole.rows - top);
            if (cols <= 0 || rows <= 0) continue;
            pixels(cv::Rect(0, 0, cols, rows)).copyTo(whole(cv::Rect(left, top, cols, rows)));
        }
    }
    return whole;
}

std::string mat_difference(const cv::Mat& a, const cv::Mat& b) {
    std::ostringstream out;
    if (a.size() != b.size() || a.dims != b.dims) {
        out << "size " << a.cols << "x" << a.rows << " vs " << b.cols << "x" << b.rows;
        return out.str();
    }
    if (a.type() != b.type()) {
        out << "type " << a.type() << " vs " << b.type();
        return out.str();
    }
    const size_t pixel_bytes = a.elemSize();
    const int channels = a.channels();
    for (int y = 0; y < a.rows; ++y) {
        const uint8_t* ra = a.ptr(y);
        const uint8_t* rb = b.ptr(y);
        // Compares only the pixels of the row, not padding behind them, so arrays with different
        // strides can be equal. Equal rows are skipped whole, and pixels are examined one by one
        // only in the first row that differs.
        if (std::memcmp(ra, rb, pixel_bytes * a.cols) == 0) continue;
        for (int x = 0; x < a.cols; ++x) {
            // Bytes decide, not values: in float data 0.0 and -0.0 count as different although
            // they print almost alike, and NaNs with the same bits count as equal.
            if (std::memcmp(ra + x * pixel_bytes, rb + x * pixel_bytes, pixel_bytes) == 0) continue;
            auto channel = [&](const cv::Mat& m, int c) -> double {
                // Channels are interleaved, so with 4 channels pixel x = 3, channel 2 is element
                // 14 of the row. Depths without a case below show the pixel's first byte for each
                // channel.
                const int i = x * channels + c;
                switch (m.depth()) {
                    case CV_8U: return m.ptr<uint8_t>(y)[i];
                    case CV_16U: return m.ptr<uint16_t>(y)[i];
                    case CV_32F: return m.ptr<float>(y)[i];
                    default: return m.ptr<uint8_t>(y)[x * pixel_bytes];
                }
            };
            out << "pixel (" << x << ", " << y << "): (";
            for (int c = 0; c < channels; ++c) out << (c ? ", " : "") << channel(a, c);
            out << ") vs (";
            for (int c = 0; c < channels; ++c) out << (c ? ", " : "") << channel(b, c);
            out << ")";
            return out.str();
        }
    }
    return "";
}

}  // namespace host
