// LayerRadiance: the ten layers as a stack of thin layers, each reflecting
// its decoded colour and letting through one minus its coverage, combined by
// the two-flux adding rule for a layer put under the stack. "layer9" is the
// top, the side the viewer looks at; "layer0" the bottom. The stack's
// reflected light is the output colour and one minus its transmittance the
// output alpha.
//
// Declaration: ports "layer0" to "layer9" and page "Default" (layers::LayerFx),
// the parameters below; the default enlarge.
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "layer_model.h"

namespace layer_radiance {

constexpr int kParamGamma = 0;
constexpr int kParamExposure = 1;
constexpr vrlu::ParamDesc kParams[] = {
    {"gamma", 0, 2.2, 0.1, 5.0},
    {"exposure", 0, 1.0, 0.125, 8.0},
};

// Puts a layer of reflectance r and transmittance t under a stack of
// reflectance L and transmittance T, in one channel. The bounces between the
// stack's underside (taken to reflect like its top) and the layer sum to the
// factor d. Nothing keeps r * L below 1 for bright layers: d is then
// infinite or negative, and the results go where IEEE arithmetic takes them;
// the encode pass saturates whatever arrives.
inline void put_under(float r, float t, float& L, float& T) {
    const float d = 1.0f / (1.0f - r * L);
    const float under_L = ((T * T) * r) * d + L;
    const float under_T = (t * T) * d;
    L = under_L;
    T = under_T;
}

// Puts one row of a layer under the stack's row, three floats (X, Y, Z) per
// pixel in each of the two working images.
template <class T>
void stack_layer_row(float* trans_row, float* refl_row, const layers::PlacedLayer& layer,
                     int layer_row, const float* table) {
    const T* px = layer.image.ptr<T>(layer_row);
    float* trans = trans_row + static_cast<ptrdiff_t>(layer.region.x) * 3;
    float* refl = refl_row + static_cast<ptrdiff_t>(layer.region.x) * 3;
    for (int x = 0; x < layer.image.cols; ++x, px += 4, trans += 3, refl += 3) {
        const layers::Xyz r = layers::decode_colour(px, table);
        const float t = 1.0f - layers::decode_alpha(px[3]);
        put_under(r.x, t, refl[0], trans[0]);
        put_under(r.y, t, refl[1], trans[1]);
        put_under(r.z, t, refl[2], trans[2]);
    }
}

// Alpha is 1 - T_Y; beyond the limit above it may be infinite or huge, which
// saturates to full coverage (see layers::to_channel).
template <class T>
void encode_stack_row(const float* trans, const float* refl, float k, float q, T* px, int cols) {
    const auto display = [k, q](float v) { return layers::display_value(v, k, q); };
    for (int x = 0; x < cols; ++x, trans += 3, refl += 3, px += 4) {
        layers::encode_colour(refl, display, px);
        px[3] = layers::to_channel<T>(1.0f - trans[1]);
    }
}

// Parameters are used as given, out of range or not: NaN and infinities flow
// through the float arithmetic into the saturating encoding. The stack is
// built from the top: layer9 first.
template <class T>
void stack_layers(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    if (!layers::accepts_output(out, vrlu::Channel<T>::mat_type)) return;
    const float p = static_cast<float>(params[kParamGamma]);
    const float k = static_cast<float>(params[kParamExposure]);
    cv::Mat reflectance = layers::make_working_image(out, CV_32FC3);
    cv::Mat transmittance = layers::make_working_image(out, CV_32FC3);
    const auto table = vrlu::make_exposure_table<T>(k, p);
    std::vector<int> order(inputs.size());
    std::iota(order.rbegin(), order.rend(), 0);
    const std::optional<std::vector<layers::PlacedLayer>> placed =
        layers::place_layers(inputs, order, out, reflectance);
    if (!placed) return;
    const float q = 1.0f / p;
    const int floats = out.cols * 3;
    layers::run_layer_rows(
        out.rows, *placed,
        [&](int y) {
            layers::fill_row(reflectance.ptr<float>(y), floats, 0.0f);
            layers::fill_row(transmittance.ptr<float>(y), floats, 1.0f);
        },
        [&](const layers::PlacedLayer& layer, int layer_row, int y) {
            stack_layer_row<T>(transmittance.ptr<float>(y), reflectance.ptr<float>(y), layer,
                               layer_row, table.get());
        },
        [&](int y) {
            encode_stack_row<T>(transmittance.ptr<float>(y), reflectance.ptr<float>(y), k, q,
                                out.ptr<T>(y), out.cols);
        });
}

void stack_layers_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    stack_layers<uint8_t>(params, inputs, out);
}
void stack_layers_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    stack_layers<uint16_t>(params, inputs, out);
}

class MyFx final : public layers::LayerFx {
public:
    MyFx() : LayerFx(kParams) {}

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {}, out, [&] { stack_layers_8u(params, inputs, out); },
            [&] { stack_layers_16u(params, inputs, out); });
    }
};

}  // namespace layer_radiance

VRLU_PLUGIN("LayerRadiance", layer_radiance::MyFx)
