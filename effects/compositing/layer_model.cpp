/*
 * Turns the valid input ports into a list of layers whose rectangles fit the working image, so the
 * row passes can index rows without bounds tests; a refusal is logged and returned as nullopt or
 * false, telling the caller to stop before its row pass.
 */
#include "layer_model.h"

#include <climits>
#include <string>

#include "framework/log.h"

namespace layers {

namespace {

void refuse_layer(int i, const char* reason) {
    vrlu::log_refusal("MyFx::compute", "layer" + std::to_string(i) + " " + reason);
}

}  // namespace

std::optional<PlacedLayer> place_layer(const vrlu::InputSet& inputs, int i, const cv::Mat& out) {
    cv::Mat image = vrlu::to_output_depth(inputs.images[i], out.type());
    // An empty image has no pixels to misread, so its type is not compared.
    if (!image.empty() && image.type() != out.type()) {
        refuse_layer(i, "is not a four-channel image of 8 or 16 bits");
        return std::nullopt;
    }

    const std::optional<cv::Rect> region = vrlu::placement_rect(image, inputs.offsets[i]);
    if (!region) {
        refuse_layer(i, "has an offset beyond the int range");
        return std::nullopt;
    }
    return PlacedLayer{image, *region};
}

bool accepts_output(const cv::Mat& out, int expected_type) {
    if (out.type() == expected_type) return true;
    vrlu::log_refusal("MyFx::compute", "the output is not a four-channel image of 8 or 16 bits");
    return false;
}

cv::Mat make_working_image(const cv::Mat& out, int type) {
    return vrlu::make_pooled_raster(out.rows, out.cols, type);
}

std::optional<std::vector<PlacedLayer>> place_layers(const vrlu::InputSet& inputs,
                                                     const std::vector<int>& ports,
                                                     const cv::Mat& out, const cv::Mat& working) {
    std::vector<PlacedLayer> placed;
    for (int i : ports) {
        // With no valid port the list is empty but present, so callers still start and finish
        // every row.
        if (!inputs.valid[i]) continue;
        std::optional<PlacedLayer> layer = place_layer(inputs, i, out);
        if (!layer) return std::nullopt;
        // Built only for its bounds check: x = 5 with width 10 over 12 columns throws, as 15 > 12,
        // before the layer joins the list.
        const cv::Mat region(working, layer->region);
        placed.push_back(std::move(*layer));
    }
    return placed;
}

}  // namespace layers
