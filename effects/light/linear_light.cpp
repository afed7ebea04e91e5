/*
 * Turns integer pixels into float light amounts and back, so that an effect can filter the light
 * in between. decode_light_image checks and places the input and returns the light image; the
 * caller alters it and hands it to an expose pass with the same k and p, or brightness would
 * shift. Decoding can index a table because a channel has few possible values, while encoding
 * computes the curve per sample, since filtered light can be any float. Passes run over rows in
 * parallel, and no state outlives a call.
 */
#include "linear_light.h"

#include <cmath>
#include <cstring>

#include "framework/log.h"
#include "framework/pixel.h"

namespace light {

namespace {

// exposed(L) gives x for a light amount L; the exposure curve is the same
// for both passes.
template <class T, class Exposed>
void expose_rows(const cv::Mat& light, float p, cv::Mat& out, Exposed&& exposed) {
    constexpr T opaque = static_cast<T>(vrlu::Channel<T>::max);
    vrlu::parallel_for_static(out.rows, [&](int y) {
        const float e = 1.0f / p;
        const float* L = light.ptr<float>(y);
        T* px = out.ptr<T>(y);
        for (int x = 0; x < out.cols; ++x, L += 3, px += 4) {
            for (int c = 0; c < 3; ++c) {
                px[c] = vrlu::encode_light<T>(exposed(L[c]), e);
            }
            // Set for every pixel, so areas outside the input or transparent in it come out opaque
            // too.
            px[3] = opaque;
        }
    });
}

// Channel values index table unchecked, so it needs an entry for every value of T: 256 for 8 bits,
// 65536 for 16.
template <class T>
void linearize_bgr_rows(cv::Mat& region, const cv::Mat& input, const float* table) {
    vrlu::parallel_for_static(input.rows, [&](int y) {
        const T* px = input.ptr<T>(y);
        float* L = region.ptr<float>(y);
        for (int x = 0; x < input.cols; ++x, px += 4, L += 3) {
            L[0] = table[px[0]];
            L[1] = table[px[1]];
            L[2] = table[px[2]];
        }
    });
}

}  // namespace

template <class T>
std::optional<cv::Mat> decode_light_image(const vrlu::InputSet& inputs, const cv::Mat& out, float k,
                                          float p) {
    // Checked first because out's type steers the depth conversion below.
    if (out.type() != vrlu::Channel<T>::mat_type) {
        vrlu::log_refusal("MyFx::compute",
                          "the output is not a four-channel image of 8 or 16 bits");
        return std::nullopt;
    }
    const cv::Mat input = vrlu::to_output_depth(inputs.images[0], out.type());
    // An empty input is exempt: a default cv::Mat has type CV_8UC1 and would be refused here.
    if (!input.empty() && input.type() != out.type()) {
        vrlu::log_refusal("MyFx::compute", "Input is not a four-channel image of 8 or 16 bits");
        return std::nullopt;
    }
    const std::optional<cv::Rect> placed = vrlu::placement_rect(input, inputs.offsets[0]);
    if (!placed) {
        vrlu::log_refusal("MyFx::compute", "Input has an offset beyond the int range");
        return std::nullopt;
    }

    // Zeroed row by row in parallel rather than by one fill: the same zeros,
    // with the first touch of its pages spread over the threads.
    cv::Mat light(out.rows, out.cols, CV_32FC3);
    // cv::Mat's constructor leaves the pixels uninitialised, and a later filter would spread
    // whatever lay outside the input's region.
    vrlu::parallel_for_static(light.rows, [&](int y) {
        std::memset(light.ptr<float>(y), 0, static_cast<size_t>(light.cols) * 3 * sizeof(float));
    });
    const auto table = vrlu::make_exposure_table<T>(k, p);
    // A view sharing light's pixels, so decoding into region fills light itself.
    cv::Mat region(light, *placed);
    linearize_bgr_rows<T>(region, input, table.get());
    return light;
}

// The template bodies are visible only in this source file, so callers elsewhere link against
// these two instantiations; another T would not link.
template std::optional<cv::Mat> decode_light_image<uint8_t>(const vrlu::InputSet&, const cv::Mat&,
                                                            float, float);
template std::optional<cv::Mat> decode_light_image<uint16_t>(const vrlu::InputSet&, const cv::Mat&,
                                                             float, float);

template <class T>
void expose_bgr_opaque_rows(const cv::Mat& light, float k, float p, cv::Mat& out) {
    expose_rows<T>(light, p, out, [k](float L) { return k * L; });
}

template <class T>
void expose_bgr_gain_opaque_rows(float gain, const cv::Mat& light, float k, float p, cv::Mat& out) {
    // The grouping matters: float products are not associative, so (gain * k) * L could differ in
    // the last bits. With gain 2, L 0.5, k 1 and p 1, x is 1 and an 8-bit channel becomes 0.632 *
    // 255, rounded to 161.
    expose_rows<T>(light, p, out, [gain, k](float L) { return (gain * L) * k; });
}

template void expose_bgr_opaque_rows<uint8_t>(const cv::Mat&, float, float, cv::Mat&);
template void expose_bgr_opaque_rows<uint16_t>(const cv::Mat&, float, float, cv::Mat&);
template void expose_bgr_gain_opaque_rows<uint8_t>(float, const cv::Mat&, float, float, cv::Mat&);
template void expose_bgr_gain_opaque_rows<uint16_t>(float, const cv::Mat&, float, float, cv::Mat&);

void linearize_bgr_rows_8u(cv::Mat& region, const cv::Mat& input, const float* table) {
    linearize_bgr_rows<uint8_t>(region, input, table);
}
void linearize_bgr_rows_16u(cv::Mat& region, const cv::Mat& input, const float* table) {
    linearize_bgr_rows<uint16_t>(region, input, table);
}
void expose_bgr_opaque_rows_8u(const cv::Mat& light, float k, float p, cv::Mat& out) {
    expose_bgr_opaque_rows<uint8_t>(light, k, p, out);
}
void expose_bgr_opaque_rows_16u(const cv::Mat& light, float k, float p, cv::Mat& out) {
    expose_bgr_opaque_rows<uint16_t>(light, k, p, out);
}
void expose_bgr_gain_opaque_rows_8u(float gain, const cv::Mat& light, float k, float p,
                                    cv::Mat& out) {
    expose_bgr_gain_opaque_rows<uint8_t>(gain, light, k, p, out);
}
void expose_bgr_gain_opaque_rows_16u(float gain, const cv::Mat& light, float k, float p,
                                     cv::Mat& out) {
    expose_bgr_gain_opaque_rows<uint16_t>(gain, light, k, p, out);
}

std::optional<int> rounded_param(double value, int lowest, int highest) {
    const double r = std::round(value);
    // Written as a negation so that NaN, which fails both comparisons, is rejected, and tested
    // before the cast because converting an out-of-range double to int is undefined. With lowest
    // 0, -0.4 rounds to -0.0, passes and gives 0, while -0.5 rounds to -1 and is rejected.
    if (!(r >= lowest && r <= highest)) return std::nullopt;
    return static_cast<int>(r);
}

}  // namespace light
