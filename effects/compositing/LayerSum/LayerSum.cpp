// LayerSum: up to ten layers added in exposure space. Each layer pixel is
// decoded into light amounts, converted to XYZ and added into one accumulator
// together with its coverage; the sum is converted back and encoded. Per
// channel this screens the layers' linear values, while alpha is the plain
// sum of the coverages, saturated at full.
//
// Declaration: ports "layer0" to "layer9" and page "Default" (layers::LayerFx);
// no parameters; the default enlarge, so the output is the union of the
// connected layers.
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "layer_model.h"

namespace layer_sum {

constexpr float kExposure = 1.0f;
constexpr float kGamma = 2.2f;

// Adds one row of a layer into its part of the X, Y, Z, alpha accumulator row.
template <class T>
void add_layer_row(float* acc_row, const layers::PlacedLayer& layer, int layer_row,
                   const float* table) {
    layers::fold_decoded_row<T>(acc_row, layer, layer_row, table,
                                [](float* acc, const layers::Xyz& colour, float alpha) {
                                    acc[0] = colour.x + acc[0];
                                    acc[1] = colour.y + acc[1];
                                    acc[2] = colour.z + acc[2];
                                    acc[3] = alpha + acc[3];
                                });
}

// Layers are added in port order, so wherever they overlap the float sums
// are formed layer0 first.
template <class T>
void sum_layers(const vrlu::InputSet& inputs, cv::Mat& out) {
    if (!layers::accepts_output(out, vrlu::Channel<T>::mat_type)) return;
    cv::Mat accumulator = layers::make_working_image(out, CV_32FC4);
    const auto table = vrlu::make_exposure_table<T>(kExposure, kGamma);
    std::vector<int> order(inputs.size());
    std::iota(order.begin(), order.end(), 0);
    const std::optional<std::vector<layers::PlacedLayer>> placed =
        layers::place_layers(inputs, order, out, accumulator);
    if (!placed) return;
    const float q = 1.0f / kGamma;
    const int floats = out.cols * 4;
    layers::run_layer_rows(
        out.rows, *placed, [&](int y) { layers::fill_row(accumulator.ptr<float>(y), floats, 0.0f); },
        [&](const layers::PlacedLayer& layer, int layer_row, int y) {
            add_layer_row<T>(accumulator.ptr<float>(y), layer, layer_row, table.get());
        },
        [&](int y) {
            layers::encode_unit_exposure_row<T>(accumulator.ptr<float>(y), q, out.ptr<T>(y), out.cols);
        });
}

void sum_layers_8u(const vrlu::InputSet& inputs, cv::Mat& out) { sum_layers<uint8_t>(inputs, out); }
void sum_layers_16u(const vrlu::InputSet& inputs, cv::Mat& out) {
    sum_layers<uint16_t>(inputs, out);
}

class MyFx final : public layers::LayerFx {
public:
    int compute(const vrlu::RenderConfig&, const vrlu::Params&, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {}, out, [&] { sum_layers_8u(inputs, out); },
            [&] { sum_layers_16u(inputs, out); });
    }
};

}  // namespace layer_sum

VRLU_PLUGIN("LayerSum", layer_sum::MyFx)
