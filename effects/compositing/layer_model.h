// The colour model the three layer compositors share: ten ports "layer0" to
// "layer9" on one page "Default", a layer's placement over the float working
// images, decoding through the exposure table, the two fixed XYZ matrices and
// the channel encoding of the final pass.
//
// The per-pixel pieces are inline so that each compositor's row loops compile
// to straight float code. Every expression keeps the operand order written
// here: the plug-ins build with -ffp-contract=off, and the results are meant to
// be the same bit for bit on every machine and thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "framework/fx.h"
#include "framework/pixel.h"

namespace layers {

inline constexpr int kLayerCount = 10;

// The ten layer ports in stacking / summation order and the one page
// "Default", which all three compositors declare.
inline constexpr const char* kLayerPorts[kLayerCount] = {
    "layer0", "layer1", "layer2", "layer3", "layer4",
    "layer5", "layer6", "layer7", "layer8", "layer9"};
inline constexpr const char* kLayerPages[] = {"Default"};

// The declarations all three compositors answer the same way. Each
// compositor's MyFx passes its parameter table (if it has one) and adds its
// compute.
class LayerFx : public vrlu::DeclaredFx {
public:
    LayerFx() : DeclaredFx(kLayerPorts, kLayerPages) {}
    template <std::size_t Count>
    explicit LayerFx(const vrlu::ParamDesc (&params)[Count])
        : DeclaredFx(kLayerPorts, kLayerPages, params) {}
};

struct Xyz {
    float x, y, z;
};

struct Rgb {
    float r, g, b;
};

// The NTSC (1953) primaries with illuminant C, four published decimals. The R
// coefficient of Z is 0 and its term is not formed.
inline Xyz rgb_to_xyz(float r, float g, float b) {
    return Xyz{(0.6069f * r + 0.1735f * g) + 0.2003f * b, (0.2989f * r + 0.5866f * g) + 0.1145f * b,
               0.0661f * g + 1.1162f * b};
}

// The published four-decimal inverse, not the exact one: the round trip is
// close to, but not, the identity (its blue term is about 1.0046).
inline Rgb xyz_to_rgb(float x, float y, float z) {
    return Rgb{(1.9104f * x - 0.5338f * y) - 0.2891f * z, (1.9985f * y - 0.9844f * x) - 0.0279f * z,
               (0.0585f * x - 0.1187f * y) + 0.9017f * z};
}

// A BGRA layer pixel's colour as light amounts in XYZ: the exposure table is
// indexed by the raw channel values.
template <class T>
inline Xyz decode_colour(const T* bgra, const float* table) {
    return rgb_to_xyz(table[bgra[2]], table[bgra[1]], table[bgra[0]]);
}

// Coverage in [0, 1]: one multiply by the float nearest 1/S, no division.
template <class T>
inline float decode_alpha(T a) {
    return static_cast<float>(a) * vrlu::Channel<T>::inv_max;
}

// A value in [0, 1] as a channel: value * S, rounded and saturated.
template <class T>
inline T to_channel(float value) {
    return vrlu::saturate_round<T>(value * vrlu::Channel<T>::maxf);
}

// The display value of a linear amount v, (1 - exp(-k v))^q with q = 1/p
// formed once by the caller. The two compositors with k fixed at 1 negate by
// multiplying with -1; the one with an exposure parameter negates k * v.
inline float display_value_unit_exposure(float v, float q) {
    return powf(1.0f - expf(v * -1.0f), q);
}
inline float display_value(float v, float k, float q) { return powf(1.0f - expf(-(k * v)), q); }

// Writes channels 0 to 2 (B, G, R) of an output pixel from a final XYZ colour,
// display(v) giving each linear amount's display value in [0, 1].
template <class T, class Display>
inline void encode_colour(const float* xyz, Display&& display, T* bgra) {
    const Rgb c = xyz_to_rgb(xyz[0], xyz[1], xyz[2]);
    bgra[0] = to_channel<T>(display(c.b));
    bgra[1] = to_channel<T>(display(c.g));
    bgra[2] = to_channel<T>(display(c.r));
}

// The encode step of the compositors whose accumulator holds X, Y, Z and
// alpha with the exposure fixed at 1, over one row of cols pixels: the colour
// through XYZ_TO_RGB and the encoding, the alpha value straight from the
// accumulator. q = 1 / p is formed once by the caller.
template <class T>
inline void encode_unit_exposure_row(const float* acc, float q, T* px, int cols) {
    const auto display = [q](float v) { return display_value_unit_exposure(v, q); };
    for (int x = 0; x < cols; ++x, acc += 4, px += 4) {
        encode_colour(acc, display, px);
        px[3] = to_channel<T>(acc[3]);
    }
}

// A valid layer ready to fold: its image at the output's depth and the
// rectangle of the working images it covers.
struct PlacedLayer {
    cv::Mat image;
    cv::Rect region;
};

// Places layer i of the inputs: brings its image to the output's depth and
// rounds its offset half to even. The region is not checked against the
// working images here (see place_layers). Gives nothing, after a logged
// warning, for an image that cannot be read as four channels of the output's
// depth, or an offset that has no int rectangle (NaN, or beyond the int range
// together with the image's size).
std::optional<PlacedLayer> place_layer(const vrlu::InputSet& inputs, int i, const cv::Mat& out);

// Places the valid layers among ports, in that order, each region checked
// against the working image by the sub-image constructor of cv::Mat, which
// refuses a region outside it by raising cv::Exception (compute logs it).
// Nothing when place_layer refuses one: the layers after it are not looked at.
std::optional<std::vector<PlacedLayer>> place_layers(const vrlu::InputSet& inputs,
                                                     const std::vector<int>& ports,
                                                     const cv::Mat& out, const cv::Mat& working);

// A step near rows / 1.618 that shares no factor with rows (1 for tiny rows).
inline int coprime_step(int rows) {
    const auto gcd = [](int a, int b) {
        while (b != 0) {
            const int t = a % b;
            a = b;
            b = t;
        }
        return a;
    };
    if (rows <= 2) return 1;
    int step = static_cast<int>(static_cast<double>(rows) * 0.6180339887) | 1;
    while (gcd(step, rows) != 1) ++step;
    return step;
}

// One parallel pass over the rows of the working images: for row y, start(y),
// then fold(layer, layer row, y) for each placed layer whose region holds row
// y, in list order, then finish(y). A row is started, folded and finished
// while it is in cache; pixel by pixel the operations and their order are
// those of one pass per layer followed by one encode pass.
template <class Start, class Fold, class Finish>
void run_layer_rows(int rows, const std::vector<PlacedLayer>& layers, Start&& start, Fold&& fold,
                    Finish&& finish) {
    // Rows are dealt out of order (i -> i * step mod rows, step coprime to
    // rows, so every row once), so that each thread's share of the static
    // schedule spreads over the whole image: where layers overlap, rows cost
    // more, and a run of neighbouring rows would leave the team waiting for
    // the thread with the middle of the stack. Rows do not depend on one
    // another, so the order changes no result.
    const int step = coprime_step(rows);
    vrlu::parallel_for_static(rows, [&](int i) {
        const int y = static_cast<int>(int64_t{i} * step % rows);
        start(y);
        for (const PlacedLayer& layer : layers) {
            const cv::Rect& r = layer.region;
            if (y >= r.y && y - r.y < r.height) fold(layer, y - r.y, y);
        }
        finish(y);
    });
}

// Runs fold(accumulator pixel, colour, alpha) over one row of a placed layer
// with the decoded colour and coverage of each pixel; acc_row is the working
// image's row, four floats (X, Y, Z, alpha) per pixel.
template <class T, class Fold>
inline void fold_decoded_row(float* acc_row, const PlacedLayer& layer, int layer_row,
                             const float* table, Fold&& fold) {
    const T* px = layer.image.ptr<T>(layer_row);
    float* acc = acc_row + static_cast<ptrdiff_t>(layer.region.x) * 4;
    for (int x = 0; x < layer.image.cols; ++x, px += 4, acc += 4) {
        fold(acc, decode_colour(px, table), decode_alpha(px[3]));
    }
}

// True when out is a four-channel raster of channel type T; otherwise logs a
// warning. The 16-bit path is taken for every output that is not 8-bit, so
// this is what keeps its writes inside the raster.
bool accepts_output(const cv::Mat& out, int expected_type);

// A float working image of the output's size, its pixels not set (the row
// pass starts each row); its memory is kept by the framework for the next
// call of the same size.
cv::Mat make_working_image(const cv::Mat& out, int type);

// Sets the n floats from row on to value.
inline void fill_row(float* row, int n, float value) { std::fill(row, row + n, value); }

}  // namespace layers
