// Conveniences for driving one effect node the way the host does.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "framework/abi.h"
#include "host/host.h"
#include "host/plugin.h"

namespace host {

// CV_8UC4 for element type 1, CV_16UC4 for 2, -1 for any other.
int mat_type_of(int elem_type);

// A node ready to render: setup (its pages and ports are recorded), every
// registered parameter at its default, every declared port present and
// unconnected, then node_create. Throws PluginError when setup or
// node_create does not answer 0.
Node& make_plugin_node(Host& host, Plugin& plugin, const std::string& label = "");

// do_compute of the node into a fresh tile over rect (prefilled with the
// host's sentinel) and the tile's pixels afterwards; the tile is released.
cv::Mat render_node(Plugin& plugin, Node& node, const vrlu::HostRect& rect, int elem_type,
                    double frame = 0);

// The same area rendered as a grid of tiles of at most tile_width x
// tile_height pixels, one do_compute each, put together in one raster.
// Equal to render_node for an effect whose tiles do not depend on how the
// plane is cut.
cv::Mat render_node_tiled(Plugin& plugin, Node& node, const vrlu::HostRect& rect, int elem_type,
                          double frame, int tile_width, int tile_height);

// Empty when a and b have the same size, type and bytes; otherwise a short
// description of the first difference (size, type, or pixel and channels).
std::string mat_difference(const cv::Mat& a, const cv::Mat& b);

}  // namespace host
