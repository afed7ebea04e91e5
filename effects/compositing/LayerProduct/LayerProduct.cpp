// LayerProduct: "layer0" is the base, decoded into light amounts; every other
// connected layer is a filter whose linear colour multiplies the base's light
// channel by channel in XYZ over the filter's region. Without a base nothing
// is drawn.
//
// Declaration: ports "layer0" (base) and "layer1" to "layer9" (filters) and
// page "Default" (layers::LayerFx); no parameters; the default enlarge.
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "layer_model.h"

namespace layer_product {

constexpr int kBasePort = 0;
constexpr float kExposure = 1.0f;
constexpr float kGamma = 2.2f;

// Replaces one row of the accumulator over the base's region by the base's
// decoded colour and coverage.
template <class T>
void load_base_row(float* acc_row, const layers::PlacedLayer& base, int base_row,
                   const float* table) {
    layers::fold_decoded_row<T>(acc_row, base, base_row, table,
                                [](float* acc, const layers::Xyz& colour, float alpha) {
                                    acc[0] = colour.x;
                                    acc[1] = colour.y;
                                    acc[2] = colour.z;
                                    acc[3] = alpha;
                                });
}

// A filter is read as a plain gamma-encoded colour, with no table and no
// half-step offset, and its alpha is never read: transparent means black.
template <class T>
void multiply_row(float* acc_row, const layers::PlacedLayer& filter, int filter_row) {
    constexpr float inv_max = vrlu::Channel<T>::inv_max;
    const T* px = filter.image.ptr<T>(filter_row);
    float* acc = acc_row + static_cast<ptrdiff_t>(filter.region.x) * 4;
    for (int x = 0; x < filter.image.cols; ++x, px += 4, acc += 4) {
        const float r = powf(static_cast<float>(px[2]) * inv_max, kGamma);
        const float g = powf(static_cast<float>(px[1]) * inv_max, kGamma);
        const float b = powf(static_cast<float>(px[0]) * inv_max, kGamma);
        const layers::Xyz colour = layers::rgb_to_xyz(r, g, b);
        acc[0] = colour.x * acc[0];
        acc[1] = colour.y * acc[1];
        acc[2] = colour.z * acc[2];
    }
}

// Outside the base's region the accumulator stays zero whatever filters lie
// there; overlapping filters multiply one after another in port order. The
// base comes first in the list of placed layers.
template <class T>
void multiply_layers(const vrlu::InputSet& inputs, cv::Mat& out) {
    if (!layers::accepts_output(out, vrlu::Channel<T>::mat_type)) return;
    cv::Mat accumulator = layers::make_working_image(out, CV_32FC4);
    const auto table = vrlu::make_exposure_table<T>(kExposure, kGamma);
    std::vector<int> order(inputs.size());
    std::iota(order.begin(), order.end(), kBasePort);
    const std::optional<std::vector<layers::PlacedLayer>> placed =
        layers::place_layers(inputs, order, out, accumulator);
    if (!placed || placed->empty()) return;  // compute runs only with a valid base
    const layers::PlacedLayer* base = &placed->front();
    const float q = 1.0f / kGamma;
    const int floats = out.cols * 4;
    layers::run_layer_rows(
        out.rows, *placed, [&](int y) { layers::fill_row(accumulator.ptr<float>(y), floats, 0.0f); },
        [&](const layers::PlacedLayer& layer, int layer_row, int y) {
            if (&layer == base) {
                load_base_row<T>(accumulator.ptr<float>(y), layer, layer_row, table.get());
            } else {
                multiply_row<T>(accumulator.ptr<float>(y), layer, layer_row);
            }
        },
        [&](int y) {
            layers::encode_unit_exposure_row<T>(accumulator.ptr<float>(y), q, out.ptr<T>(y), out.cols);
        });
}

void multiply_layers_8u(const vrlu::InputSet& inputs, cv::Mat& out) {
    multiply_layers<uint8_t>(inputs, out);
}
void multiply_layers_16u(const vrlu::InputSet& inputs, cv::Mat& out) {
    multiply_layers<uint16_t>(inputs, out);
}

class MyFx final : public layers::LayerFx {
public:
    int compute(const vrlu::RenderConfig&, const vrlu::Params&, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {kBasePort}, out, [&] { multiply_layers_8u(inputs, out); },
            [&] { multiply_layers_16u(inputs, out); });
    }
};

}  // namespace layer_product

VRLU_PLUGIN("LayerProduct", layer_product::MyFx)
