// Repeater: the whole plane filled with copies of the Input, laid edge to
// edge and anchored at the Input's own position, plainly repeated or with
// every other copy mirrored so that neighbours meet seamlessly. Whole-pixel
// copies only, on the calling thread.
#include "repeater.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "framework/rect.h"

namespace repeater {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"mirroring", 0, 0.0, 0.0, 1.0},
};

enum Param { kMirroring = 0 };

int64_t repeat_phase(int64_t o, int64_t period) {
    const int64_t r = o % period;
    return r > 0 ? period - r : -r;
}

int64_t source_index(int64_t phase, int64_t j, int64_t n, bool mirrored) {
    if (!mirrored) return (phase + j) % n;
    const int64_t u = (phase + j) % (2 * n);
    return u < n ? u : 2 * n - u - 1;
}

// Where each output position along one axis reads from.
std::vector<int> index_map(int64_t offset, int64_t n, int count, bool mirrored) {
    const int64_t phase = repeat_phase(offset, mirrored ? 2 * n : n);
    std::vector<int> map(count);
    for (int j = 0; j < count; ++j) map[j] = static_cast<int>(source_index(phase, j, n, mirrored));
    return map;
}

// The pixel word: 4 bytes for 8-bit channels, 8 for 16-bit ones.
template <class T>
void repeat_image(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    using Word = cv::Vec<T, 4>;
    const cv::Mat image = vrlu::to_output_depth(inputs.images[0], out.type());
    const int a = image.cols;
    const int b = image.rows;
    if (a <= 0 || b <= 0) return;
    const cv::Point2d offset = inputs.offsets[0];
    if (!vrlu::fits_int(offset.x) || !vrlu::fits_int(offset.y)) {
        vrlu::debug_log("WARNING the Input's offset lies beyond the int range; refused");
        return;
    }
    // Truncated toward zero, as the host's whole-pixel offsets are.
    const int ox = static_cast<int>(offset.x);
    const int oy = static_cast<int>(offset.y);
    const bool mirrored = p[kMirroring] >= 0.5;
    const std::vector<int> columns = index_map(ox, a, out.cols, mirrored);
    const std::vector<int> rows = index_map(oy, b, out.rows, mirrored);
    for (int i = 0; i < out.rows; ++i) {
        const Word* src = image.ptr<Word>(rows[i]);
        Word* dst = out.ptr<Word>(i);
        for (int j = 0; j < out.cols; ++j) dst[j] = src[columns[j]];
    }
}

void repeat_image_8u(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    repeat_image<uint8_t>(p, inputs, out);
}
void repeat_image_16u(const vrlu::Params& p, const vrlu::InputSet& inputs, cv::Mat& out) {
    repeat_image<uint16_t>(p, inputs, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}
    int enlarge(const vrlu::RenderConfig&, const vrlu::Params&, vrlu::FxRect& rect) const override {
        return vrlu::enlarge_unbounded(rect);
    }
    int compute(const vrlu::RenderConfig&, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {0}, out, [&] { repeat_image_8u(params, inputs, out); },
            [&] { repeat_image_16u(params, inputs, out); });
    }
};

}  // namespace repeater

VRLU_PLUGIN("Repeater", repeater::MyFx)
