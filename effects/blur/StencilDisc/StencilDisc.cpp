// StencilDisc: a disc blur over a periodic raster. Every channel of every
// pixel averages the pixels within its Mask-scaled radius, in pixels, of a
// square window that wraps around the raster's edges.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "stencil_family.h"

namespace stencil_disc {

const vrlu::ParamDesc kParams[] = {
    {"radius_r", 0, 1.0, 0.0, 16.0},
    {"radius_g", 0, 1.0, 0.0, 16.0},
    {"radius_b", 0, 1.0, 0.0, 16.0},
    {"radius_a", 0, 1.0, 0.0, 16.0},
};

// A pixel's window holds (2R + 1)^2 taps: R = 16 at the declared maximum,
// and four times that is the most a call may ask.
constexpr stencil::RadiusRule kRadiusRule{false, 64.0};

// cv::borderInterpolate(i - reach, n, BORDER_WRAP) for i in [0, n + 2 reach):
// the wrapped index of every coordinate a window can reach.
std::vector<int> wrap_table(int n, int reach) {
    std::vector<int> table(static_cast<size_t>(n) + 2 * static_cast<size_t>(reach));
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = cv::borderInterpolate(static_cast<int>(i) - reach, n, cv::BORDER_WRAP);
    }
    return table;
}

struct WrapTables {
    int reach;  // the largest R of any pixel of the call
    std::vector<int> columns, rows;
};

// The row body. The window is scanned as the disc test reads it, rows dy and
// columns dx ascending, but each row only over the columns where the
// largest channel disc holds: a tap outside every disc adds to no sum, so
// the sums see the same samples in the same order.
template <class T>
void disk_blur_rows(const stencil::StencilRows<T>& call, const WrapTables& wrap, int x, int y,
                    const float r[4], stencil::ChannelSums& sums) {
    float rmax = r[0];
    for (int k = 1; k < 4; ++k) {
        if (r[k] > rmax) rmax = r[k];
    }
    const int R = static_cast<int>(ceilf(rmax));
    float r2[4];
    float widest = 0.0f;
    for (int k = 0; k < 4; ++k) {
        r2[k] = r[k] * r[k];
        widest = std::max(widest, r2[k]);
    }
    const auto holds = [&](int dx, int dy) { return widest >= static_cast<float>(dx * dx + dy * dy); };
    const int* columns = wrap.columns.data() + wrap.reach + x;
    for (int dy = -R; dy <= R; ++dy) {
        if (!holds(0, dy)) continue;
        // The widest disc's half-width on this row, within the window.
        int w = std::min(R, static_cast<int>(sqrtf(std::max(0.0f, widest - float(dy * dy)))));
        while (w < R && holds(w + 1, dy)) ++w;
        while (w > 0 && !holds(w, dy)) --w;
        const cv::Vec<T, 4>* source = call.input.template ptr<cv::Vec<T, 4>>(
            wrap.rows[static_cast<size_t>(wrap.reach + y + dy)]);
        for (int dx = -w; dx <= w; ++dx) {
            const T* p = source[columns[dx]].val;
            const float d2 = static_cast<float>(dx * dx + dy * dy);
            for (int k = 0; k < 4; ++k) {
                if (r2[k] >= d2) call.add(sums, k, p);
            }
        }
    }
}

template <class T>
void disk_blur(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const std::optional<std::array<float, 4>> radius =
        stencil::radius_array(params, out.rows, kRadiusRule, vrlu::Channel<T>::inv_max);
    if (!radius) return;
    // A Mask channel is at most S and the product grows with it, so no
    // pixel's radius exceeds S times its channel's radius.
    WrapTables wrap;
    wrap.reach = 0;
    for (float radius_k : *radius) {
        wrap.reach = std::max(wrap.reach,
                              static_cast<int>(ceilf(vrlu::Channel<T>::maxf * radius_k)));
    }
    if (out.empty()) return;
    wrap.columns = wrap_table(out.cols, wrap.reach);
    wrap.rows = wrap_table(out.rows, wrap.reach);
    stencil::run_stencil<T>(inputs, *radius, out,
                            [&](const stencil::StencilRows<T>& call, int x, int y, const float r[4],
                                stencil::ChannelSums& sums) {
                                disk_blur_rows<T>(call, wrap, x, y, r, sums);
                            });
}

void disk_blur_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    disk_blur<uint8_t>(params, inputs, out);
}
void disk_blur_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    disk_blur<uint16_t>(params, inputs, out);
}

class MyFx final : public stencil::StencilFx {
public:
    MyFx() : StencilFx(kParams) {}

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {}, out, [&] { disk_blur_8u(params, inputs, out); },
            [&] { disk_blur_16u(params, inputs, out); });
    }
};

}  // namespace stencil_disc

VRLU_PLUGIN("StencilDisc", stencil_disc::MyFx)
