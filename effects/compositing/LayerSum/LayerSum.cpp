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
#include <memory>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "layer_model.h"

namespace layer_sum {

constexpr float kExposure = 1.0f;
constexpr float kGamma = 2.2f;

// Adds one layer into its region of the X, Y, Z, alpha accumulator.
template <class T>
void add_layer_rows(cv::Mat& accumulator_region, const cv::Mat& layer, const float* table) {
    layers::fold_decoded_layer_rows<T>(
        accumulator_region, layer, table, [](float* acc, const layers::Xyz& colour, float alpha) {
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
    cv::Mat accumulator = layers::make_working_image(out, CV_32FC4, cv::Scalar(0));
    const auto table = vrlu::make_exposure_table<T>(kExposure, kGamma);
    for (int i = 0; i < inputs.size(); ++i) {
        if (!inputs.valid[i]) continue;
        const std::optional<layers::PlacedLayer> layer = layers::place_layer(inputs, i, out);
        if (!layer) return;
        cv::Mat region(accumulator, layer->region);
        add_layer_rows<T>(region, layer->image, table.get());
    }
    layers::encode_unit_exposure_rows<T>(accumulator, kGamma, out);
}

void sum_layers_8u(const vrlu::InputSet& inputs, cv::Mat& out) { sum_layers<uint8_t>(inputs, out); }
void sum_layers_16u(const vrlu::InputSet& inputs, cv::Mat& out) {
    sum_layers<uint16_t>(inputs, out);
}

class MyFx final : public layers::LayerFx {
public:
    int param_count() const override { return 0; }
    const vrlu::ParamDesc* param_desc(int) const override { return nullptr; }

    int compute(const vrlu::RenderConfig&, const vrlu::Params&, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {}, out, [&] { sum_layers_8u(inputs, out); },
            [&] { sum_layers_16u(inputs, out); });
    }
};

}  // namespace layer_sum

VRLU_PLUGIN("LayerSum", layer_sum::MyFx)
