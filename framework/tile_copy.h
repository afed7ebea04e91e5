// Moving pixels between host tiles and rasters. Internal to the framework.
#pragma once

#include <opencv2/core.hpp>

#include "framework/abi.h"

namespace vrlu {

// Fill an already sized raster from a rendered tile, both anchored at their
// top-left pixels; raster pixels the tile does not reach are 0. False only
// when the tile has no pixel memory.
bool copy_tile_to_mat_32p(TileHandle tile, cv::Mat& raster);
bool copy_tile_to_mat_64p(TileHandle tile, cv::Mat& raster);

// Write a raster whose pixel (0, 0) lies at placement's (x0, y0) into the
// tile, clipped to the tile. False only when the tile has no pixel memory.
bool copy_mat_to_tile_32p(TileHandle tile, const HostRect& placement, const cv::Mat& raster);
bool copy_mat_to_tile_64p(TileHandle tile, const HostRect& placement, const cv::Mat& raster);

}  // namespace vrlu
