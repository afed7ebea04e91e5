// LayerProduct: "layer0" is the base, decoded into light amounts; every other
// connected layer is a filter whose linear colour multiplies the base's light
// channel by channel in XYZ over the filter's region. Without a base nothing
// is drawn.
//
// Declaration: ports "layer0" (base) and "layer1" to "layer9" (filters) and
// page "Default" (layers::LayerFx); no parameters; the default enlarge.
#include <cmath>
#include <cstdint>
#include <memory>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "layer_model.h"

namespace layer_product {

constexpr int kBasePort = 0;
constexpr float kExposure = 1.0f;
constexpr float kGamma = 2.2f;

// Replaces the accumulator over the base's region by its decoded colour and
// coverage.
template <class T>
void load_base_layer_rows(cv::Mat& accumulator_region, const cv::Mat& base, const float* table) {
    layers::fold_decoded_layer_rows<T>(
        accumulator_region, base, table, [](float* acc, const layers::Xyz& colour, float alpha) {
            acc[0] = colour.x;
            acc[1] = colour.y;
            acc[2] = colour.z;
            acc[3] = alpha;
        });
}

// A filter is read as a plain gamma-encoded colour, with no table and no
// half-step offset, and its alpha is never read: transparent means black.
template <class T>
void multiply_layer_rows(cv::Mat& accumulator_region, const cv::Mat& filter) {
    constexpr float inv_max = vrlu::Channel<T>::inv_max;
    vrlu::parallel_for_static(filter.rows, [&](int y) {
        const T* px = filter.ptr<T>(y);
        float* acc = accumulator_region.ptr<float>(y);
        for (int x = 0; x < filter.cols; ++x, px += 4, acc += 4) {
            const float r = powf(static_cast<float>(px[2]) * inv_max, kGamma);
            const float g = powf(static_cast<float>(px[1]) * inv_max, kGamma);
            const float b = powf(static_cast<float>(px[0]) * inv_max, kGamma);
            const layers::Xyz colour = layers::rgb_to_xyz(r, g, b);
            acc[0] = colour.x * acc[0];
            acc[1] = colour.y * acc[1];
            acc[2] = colour.z * acc[2];
        }
    });
}

// Outside the base's region the accumulator stays zero whatever filters lie
// there; overlapping filters multiply one after another in port order.
template <class T>
void multiply_layers(const vrlu::InputSet& inputs, cv::Mat& out) {
    if (!layers::accepts_output(out, vrlu::Channel<T>::mat_type)) return;
    cv::Mat accumulator = layers::make_working_image(out, CV_32FC4, cv::Scalar(0));
    const auto table = vrlu::make_exposure_table<T>(kExposure, kGamma);
    {
        const std::optional<layers::PlacedLayer> base = layers::place_layer(inputs, kBasePort, out);
        if (!base) return;
        cv::Mat region(accumulator, base->region);
        load_base_layer_rows<T>(region, base->image, table.get());
    }
    for (int i = kBasePort + 1; i < inputs.size(); ++i) {
        if (!inputs.valid[i]) continue;
        const std::optional<layers::PlacedLayer> filter = layers::place_layer(inputs, i, out);
        if (!filter) return;
        cv::Mat region(accumulator, filter->region);
        multiply_layer_rows<T>(region, filter->image);
    }
    layers::encode_unit_exposure_rows<T>(accumulator, kGamma, out);
}

void multiply_layers_8u(const vrlu::InputSet& inputs, cv::Mat& out) {
    multiply_layers<uint8_t>(inputs, out);
}
void multiply_layers_16u(const vrlu::InputSet& inputs, cv::Mat& out) {
    multiply_layers<uint16_t>(inputs, out);
}

class MyFx final : public layers::LayerFx {
public:
    int param_count() const override { return 0; }
    const vrlu::ParamDesc* param_desc(int) const override { return nullptr; }

    int compute(const vrlu::RenderConfig&, const vrlu::Params&, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {kBasePort}, out, [&] { multiply_layers_8u(inputs, out); },
            [&] { multiply_layers_16u(inputs, out); });
    }
};

}  // namespace layer_product

VRLU_PLUGIN("LayerProduct", layer_product::MyFx)
