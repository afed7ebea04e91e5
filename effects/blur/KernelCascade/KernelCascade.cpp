// KernelCascade: the image on "Input" convolved with the images on "A", "B"
// and "C", one after the other, as a product of Fourier spectra channel by
// channel. Each kernel image is resized by its scale, normalised by the sum
// of its grey values and weighted by its intensity (alpha never is). Stored
// channel values are used as they are, premultiplied, without exposure
// decoding. The product of spectra is a circular convolution: what spreads
// past an edge of the transform area comes back in at the opposite edge.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "KernelCascade/kernel_cascade.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "framework/rect.h"

namespace kernel_cascade {

const char* const kPorts[] = {"Input", "A", "B", "C"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"intensity_a", 0, 1.0, 0.0, 8.0},
    {"intensity_b", 0, 1.0, 0.0, 8.0},
    {"intensity_c", 0, 1.0, 0.0, 8.0},
    {"scale_a", 0, 1.0, 0.0, 8.0},
    {"scale_b", 0, 1.0, 0.0, 8.0},
    {"scale_c", 0, 1.0, 0.0, 8.0},
    {"margin", 0, 100.0, 0.0, 1024.0},
};

enum Param { kIntensityA = 0, kScaleA = 3, kMargin = 6 };
constexpr int kKernelCount = 3;  // ports 1 to 3, "A" to "C"

// Work bounds. Each of the four channels holds a few complex spectra of the
// transform size at once (8 bytes a pixel each): 2^26 transform pixels, an
// 8K frame with the largest in-range margin, take about 10 GB. Margins past
// 2^30 would overflow the int sizes.
constexpr double kMaxTransformPixels = 67108864.0;
constexpr double kMaxMargin = 1073741824.0;

// One connected kernel: its four channels wrapped into the transform area,
// 1 / (grey sum) or 1 when that sum is not positive, and its intensity.
struct PreparedKernel {
    cv::Mat channels[4];
    double norm = 1.0;
    float intensity = 1.0f;
};

// An extent of the kernel image times its scale, truncated toward zero, then
// raised to 1 and lowered to limit. The comparisons run on the product, so
// no out-of-range value is converted.
int scaled_extent(int extent, float scale, int limit) {
    const float product = static_cast<float>(extent) * scale;
    int scaled;
    if (!(product >= 1.0f)) {
        scaled = 1;
    } else if (static_cast<double>(product) >= static_cast<double>(limit)) {
        scaled = limit;
    } else {
        scaled = static_cast<int>(product);
    }
    return scaled > limit ? limit : scaled;
}

void copy_block(const cv::Mat& source, cv::Rect from, cv::Mat& target, cv::Point to) {
    if (from.width <= 0 || from.height <= 0) return;
    source(from).copyTo(target(cv::Rect(to, from.size())));
}

// The kernel resized by scale (area averaging) and wrapped into a
// transform-sized image so that its pixel (w / 2, h / 2) lands on (0, 0):
// R(x, y) goes to ((x - u) mod DW, (y - v) mod DH).
cv::Mat prepare_kernel(const cv::Mat& kernel, cv::Size transform, float scale) {
    const int w = scaled_extent(kernel.cols, scale, transform.width);
    const int h = scaled_extent(kernel.rows, scale, transform.height);
    cv::Mat resized;
    cv::resize(kernel, resized, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::Mat wrapped = cv::Mat::zeros(transform, resized.type());
    const int u = w / 2;
    const int v = h / 2;
    const int right = transform.width - u;
    const int bottom = transform.height - v;
    copy_block(resized, cv::Rect(0, 0, u, v), wrapped, cv::Point(right, bottom));
    copy_block(resized, cv::Rect(u, 0, w - u, v), wrapped, cv::Point(0, bottom));
    copy_block(resized, cv::Rect(0, v, u, h - v), wrapped, cv::Point(right, 0));
    copy_block(resized, cv::Rect(u, v, w - u, h - v), wrapped, cv::Point(0, 0));
    return wrapped;
}

// Real part (float)v * (float)factor + 0, imaginary part 0: what converting
// to single precision and then scaling by factor with cv::Mat::convertTo
// gives (its scale runs in float with an offset of 0), written in one pass.
template <class S>
void fill_complex_rows(const cv::Mat& source, float factor, cv::Mat& complex) {
    for (int y = 0; y < source.rows; ++y) {
        const S* v = source.ptr<S>(y);
        float* c = complex.ptr<float>(y);
        for (int x = 0; x < source.cols; ++x) {
            c[2 * x] = static_cast<float>(v[x]) * factor + 0.0f;
            c[2 * x + 1] = 0.0f;
        }
    }
}

// The complex spectrum of a one-channel image times factor: the image in
// single precision, multiplied by the factor, as the real part of a complex
// image whose imaginary part is 0.
cv::Mat to_spectrum(const cv::Mat& source, double factor) {
    cv::Mat spectrum(source.size(), CV_32FC2);
    if (source.depth() == CV_8U && source.channels() == 1) {
        fill_complex_rows<uint8_t>(source, static_cast<float>(factor), spectrum);
    } else if (source.depth() == CV_16U && source.channels() == 1) {
        fill_complex_rows<uint16_t>(source, static_cast<float>(factor), spectrum);
    } else {
        cv::Mat real;
        source.convertTo(real, CV_32F);
        real *= factor;
        const cv::Mat parts[] = {real, cv::Mat::zeros(real.size(), CV_32FC1)};
        cv::merge(parts, 2, spectrum);
    }
    cv::dft(spectrum, spectrum, 0, 0);
    return spectrum;
}

// Positive values rounded half to even and capped at the channel maximum;
// 0, negative values and NaN stay for the conversion that follows, which
// makes them 0. cv::Mat::forEach runs it over the rows of the plane.
template <class T>
struct ClampToWhite {
    void operator()(float& x, const int*) const {
        constexpr float white = static_cast<float>(vrlu::Channel<T>::max);
        if (x > 0.0f) {
            x = static_cast<float>(vrlu::saturate_round<T>((x / white) * vrlu::Channel<T>::maxf));
        }
    }
};

// What every channel's convolution reads; nothing in it changes while the
// four channels run.
struct Cascade {
    cv::Mat input[4];  // the input's channels, rows by cols
    std::vector<PreparedKernel> kernels;
    int margin;
    cv::Size transform;
};

// Channel i (blue, green, red, alpha): padded with zeros to the transform
// size with the input at (m, m), multiplied by each kernel's spectrum in
// turn, transformed back and cropped to the input plus m on every side.
template <class T>
cv::Mat convolve_channel(const Cascade& cascade, int i) {
    const cv::Mat& channel = cascade.input[i];
    const int m = cascade.margin;
    const int64_t bottom = int64_t{cascade.transform.height} - channel.rows - m;
    const int64_t right = int64_t{cascade.transform.width} - channel.cols - m;
    cv::Mat padded;
    // Throws for a negative border, a negative margin included.
    cv::copyMakeBorder(channel, padded, m, static_cast<int>(bottom), m, static_cast<int>(right),
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat spectrum = to_spectrum(padded, 1.0);
    for (const PreparedKernel& kernel : cascade.kernels) {
        const double weight = i < 3 ? static_cast<double>(kernel.intensity) : 1.0;
        cv::mulSpectrums(spectrum, to_spectrum(kernel.channels[i], weight * kernel.norm), spectrum,
                         0, false);
    }
    cv::idft(spectrum, spectrum, cv::DFT_SCALE, 0);
    // The real part, over the input's area plus m on every side.
    cv::Mat plane;
    cv::extractChannel(spectrum(cv::Rect(0, 0, channel.cols + 2 * m, channel.rows + 2 * m)), plane, 0);
    plane.forEach<float>(ClampToWhite<T>());
    cv::Mat result;
    plane.convertTo(result, cv::DataType<T>::depth);
    return result;
}

template <class T>
void convolve_cascade(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const char* const handler = "MyFx::compute";
    if (out.type() != vrlu::Channel<T>::mat_type) {
        vrlu::log_refusal(handler, "the output is not a four-channel image of 8 or 16 bits");
        return;
    }
    const double margin = std::round(params[kMargin]);
    if (!(std::fabs(margin) <= kMaxMargin)) {
        vrlu::log_refusal(handler, "the margin is not a number of pixels");
        return;
    }
    // Kernels are brought to no common depth: each is normalised by its own
    // grey sum. The input is brought to the output's depth.
    const cv::Mat image = vrlu::to_output_depth(inputs.images[0], out.type());
    if (image.type() != out.type()) {
        vrlu::log_refusal(handler, "the input is not a four-channel image of 8 or 16 bits");
        return;
    }

    Cascade cascade;
    cascade.margin = static_cast<int>(margin);
    const int m = cascade.margin;
    const int cols = image.cols;
    const int rows = image.rows;
    if (m >= 0) {
        const double extended = (double(cols) + 2.0 * m) * (double(rows) + 2.0 * m);
        if (extended > kMaxTransformPixels) {
            vrlu::log_refusal(handler, "the input and its margin are larger than 2^26 pixels");
            return;
        }
    }
    // Below 0 for a negative margin: the padding then throws.
    cascade.transform = cv::Size(cv::getOptimalDFTSize(cols + 2 * m),
                                 cv::getOptimalDFTSize(rows + 2 * m));
    if (double(cascade.transform.width) * cascade.transform.height > kMaxTransformPixels) {
        vrlu::log_refusal(handler, "the transform is larger than 2^26 pixels");
        return;
    }

    for (int x = 0; x < kKernelCount; ++x) {
        const int port = 1 + x;
        if (port >= inputs.size() || !inputs.valid[port]) continue;
        const float scale = static_cast<float>(params[kScaleA + x]);
        if (std::isnan(scale)) {
            vrlu::log_refusal(handler, std::string("the scale of kernel ") + kPorts[port] +
                                           " is NaN");
            return;
        }
        PreparedKernel kernel;
        kernel.intensity = static_cast<float>(params[kIntensityA + x]);
        const cv::Mat wrapped = prepare_kernel(inputs.images[port], cascade.transform, scale);
        cv::Mat grey;
        cv::cvtColor(wrapped, grey, cv::COLOR_BGRA2GRAY);
        grey.convertTo(grey, CV_32F);
        const double sum = cv::sum(grey)[0];
        if (sum > 0) kernel.norm = 1.0 / sum;
        cv::split(wrapped, kernel.channels);
        cascade.kernels.push_back(std::move(kernel));
    }
    cv::split(image, cascade.input);

    cv::Mat results[4];
    vrlu::parallel_for_static(4, [&](int i) { results[i] = convolve_channel<T>(cascade, i); });
    cv::Mat merged;
    cv::merge(results, 4, merged);

    const cv::Point2d offset = inputs.offsets[0];
    const double x = std::trunc(offset.x - m);
    const double y = std::trunc(offset.y - m);
    if (!vrlu::fits_int(x) || !vrlu::fits_int(y)) {
        vrlu::log_refusal(handler, "the input lies beyond the int range");
        return;
    }
    // Throws when the region is not inside the output.
    cv::Mat destination(out, cv::Rect(static_cast<int>(x), static_cast<int>(y), merged.cols,
                                      merged.rows));
    merged.copyTo(destination);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}

    int enlarge(const vrlu::RenderConfig&, const vrlu::Params& params,
                vrlu::FxRect& rect) const override {
        vrlu::debug_log("MyFx::enlarge");
        return vrlu::enlarge_by_margin(rect, params[kMargin], 0);
    }

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {0}, out, [&] { convolve_cascade<uint8_t>(params, inputs, out); },
            [&] { convolve_cascade<uint16_t>(params, inputs, out); });
    }
};

}  // namespace kernel_cascade

VRLU_PLUGIN("KernelCascade", kernel_cascade::MyFx)
