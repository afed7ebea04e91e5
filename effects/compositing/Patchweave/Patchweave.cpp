// Patchweave: a foreground pasted over a background along the cheapest seam
// through a ring at the foreground's border. Raw channel values throughout:
// every copy replaces pixels, premultiplied ones included.
#include "patchweave.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "framework/fx.h"
#include "framework/pixel.h"

namespace patchweave {

const char* const kPorts[] = {"background", "foreground"};
const char* const kPages[] = {"Default"};
const vrlu::ParamDesc kParams[] = {
    {"border", 0, 0.2, 0.0, 1.0},
    {"debug", 0, 0.0, 0.0, 1.0},
};

enum Port { kBackground = 0, kForeground = 1 };
enum Param { kBorder = 0, kDebug = 1 };

template <class T>
using Pixel = cv::Vec<T, 4>;

std::optional<int> ring_width(int rows, double border) {
    const double width = std::round((rows / 2) * border);
    if (!(width >= std::numeric_limits<int>::min() && width <= std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(width);
}

// ---------------------------------------------------------------------------
// Error map

template <class T>
float pixel_error(const Pixel<T>& placed, const Pixel<T>& foreground) {
    // Each |difference| is an exact float and the sum stays below 2^24, so
    // the single-precision additions are exact too.
    float sum = 0.0f;
    for (int ch = 0; ch < 4; ++ch) {
        sum += static_cast<float>(std::abs(int(placed[ch]) - int(foreground[ch])));
    }
    return sum;
}

template <class T>
void border_error(cv::Mat& error_map, const cv::Mat& placed, const cv::Mat& foreground,
                  const RingBounds& bounds) {
    const int g = foreground.cols;
    for (int y = 0; y < foreground.rows; ++y) {
        const Pixel<T>* p = placed.ptr<Pixel<T>>(y);
        const Pixel<T>* f = foreground.ptr<Pixel<T>>(y);
        float* error = error_map.ptr<float>(y);
        // Rows beside the inner rectangle have a gap; the others none.
        const bool band_row = y >= bounds.y0 && y < bounds.y1;
        const int gap_begin = band_row ? bounds.x0 : g;
        const int gap_end = band_row ? bounds.x1 : g;
        for (int x = 0; x < gap_begin; ++x) error[x] = pixel_error<T>(p[x], f[x]);
        for (int x = gap_end; x < g; ++x) error[x] = pixel_error<T>(p[x], f[x]);
    }
}

void border_error_8u(cv::Mat& error_map, const cv::Mat& placed, const cv::Mat& foreground,
                     const RingBounds& bounds) {
    border_error<uint8_t>(error_map, placed, foreground, bounds);
}

void border_error_16u(cv::Mat& error_map, const cv::Mat& placed, const cv::Mat& foreground,
                      const RingBounds& bounds) {
    border_error<uint16_t>(error_map, placed, foreground, bounds);
}

// ---------------------------------------------------------------------------
// Path costs around the ring

void accumulate_ring_error(cv::Mat& error_map, const RingBounds& b) {
    const int g = error_map.cols;
    const int h = error_map.rows;
    auto E = [&](int y, int x) -> float& { return error_map.at<float>(y, x); };
    auto min3 = [](float a, float b2, float c) { return std::min(std::min(a, b2), c); };
    // Smallest of the cells y - 1, y, y + 1 of column x that lie in rows
    // first..last: a band one pixel thick has a single predecessor.
    auto column_min = [&](int x, int y, int first, int last) {
        float m = std::numeric_limits<float>::infinity();
        for (int r = std::max(y - 1, first); r <= std::min(y + 1, last); ++r) {
            m = std::min(m, E(r, x));
        }
        return m;
    };
    auto row_min = [&](int y, int x, int first, int last) {
        float m = std::numeric_limits<float>::infinity();
        for (int k = std::max(x - 1, first); k <= std::min(x + 1, last); ++k) {
            m = std::min(m, E(y, k));
        }
        return m;
    };

    // Top band, left to right; column x0 keeps its raw errors as the start.
    for (int x = b.x0 + 1; x < b.x1; ++x) {
        for (int y = b.y0 - 1; y >= 0; --y) E(y, x) += column_min(x - 1, y, 0, b.y0 - 1);
    }
    // Top-right corner.
    for (int x = b.x1; x < g; ++x) {
        E(0, x) += E(0, x - 1);
        for (int y = 1; y < b.y0; ++y) E(y, x) += min3(E(y, x - 1), E(y - 1, x - 1), E(y - 1, x));
    }
    // Right band, downwards.
    for (int y = b.y0; y < b.y1; ++y) {
        for (int x = g - 1; x >= b.x1; --x) E(y, x) += row_min(y - 1, x, b.x1, g - 1);
    }
    // Bottom-right corner.
    for (int y = b.y1; y < h; ++y) {
        E(y, g - 1) += E(y - 1, g - 1);
        for (int x = g - 2; x >= b.x1; --x) {
            E(y, x) += min3(E(y, x + 1), E(y - 1, x + 1), E(y - 1, x));
        }
    }
    // Bottom band, right to left.
    for (int x = b.x1 - 1; x >= b.x0; --x) {
        for (int y = h - 1; y >= b.y1; --y) E(y, x) += column_min(x + 1, y, b.y1, h - 1);
    }
    // Bottom-left corner.
    for (int x = b.x0 - 1; x >= 0; --x) {
        E(h - 1, x) += E(h - 1, x + 1);
        for (int y = h - 2; y >= b.y1; --y) {
            E(y, x) += min3(E(y, x + 1), E(y + 1, x + 1), E(y + 1, x));
        }
    }
    // Left band, upwards.
    for (int y = b.y1 - 1; y >= b.y0; --y) {
        for (int x = 0; x < b.x0; ++x) E(y, x) += row_min(y + 1, x, 0, b.x0 - 1);
    }
    // Top-left corner.
    for (int y = b.y0 - 1; y >= 0; --y) {
        E(y, 0) += E(y + 1, 0);
        for (int x = 1; x < b.x0; ++x) E(y, x) += min3(E(y, x - 1), E(y + 1, x - 1), E(y + 1, x));
    }
    // Closing column: x0 of the top band takes the cost of the whole loop.
    for (int y = b.y0 - 1; y >= 0; --y) E(y, b.x0) += column_min(b.x0 - 1, y, 0, b.y0 - 1);
}

// ---------------------------------------------------------------------------
// Seam trace and fill

// What the walk does to the placed region. Every step moves to a neighbour
// inside the ring or along a fixed band edge, and every fill runs between
// such a position and the inner rectangle, so nothing leaves the images.
template <class T>
class SeamCanvas {
public:
    SeamCanvas(cv::Mat& placed, const cv::Mat& foreground, const cv::Mat& error_map,
               const RingBounds& bounds, bool debug)
        : placed_(placed),
          foreground_(foreground),
          error_map_(error_map),
          bounds_(bounds),
          debug_(debug) {}

    // The candidate with the strictly smallest cost among those in the ring;
    // the earlier one stays on a tie, and (0, 0) answers when none counts.
    cv::Point best(std::initializer_list<cv::Point> candidates) const {
        cv::Point winner(0, 0);
        float lowest = std::numeric_limits<float>::infinity();
        for (const cv::Point& p : candidates) {
            if (!in_ring(p)) continue;
            const float cost = error_map_.at<float>(p.y, p.x);
            if (cost < lowest) {
                lowest = cost;
                winner = p;
            }
        }
        return winner;
    }

    // Rows first..end - 1 of column x, and columns first..end - 1 of row y.
    void fill_column(int x, int first, int end) {
        for (int y = first; y < end; ++y) copy(x, y);
    }
    void fill_row(int y, int first, int end) {
        for (int x = first; x < end; ++x) copy(x, y);
    }

    void mark(cv::Point p) {
        constexpr T S = static_cast<T>(vrlu::Channel<T>::max);
        if (debug_) placed_.at<Pixel<T>>(p.y, p.x) = Pixel<T>(S, 0, S, S);
    }

private:
    bool in_ring(cv::Point p) const {
        if (p.x < 0 || p.x >= error_map_.cols || p.y < 0 || p.y >= error_map_.rows) return false;
        return p.x < bounds_.x0 || p.x >= bounds_.x1 || p.y < bounds_.y0 || p.y >= bounds_.y1;
    }

    void copy(int x, int y) { placed_.at<Pixel<T>>(y, x) = foreground_.at<Pixel<T>>(y, x); }

    cv::Mat& placed_;
    const cv::Mat& foreground_;
    const cv::Mat& error_map_;
    RingBounds bounds_;
    bool debug_;
};

// Counter-clockwise, the reverse of the accumulation. Each loop moves one
// step along its band or corner per turn (the walk never takes the (0, 0)
// fallback: a neighbour one step back along the path is always in the ring),
// so every loop ends.
template <class T>
void trace_seam_fill(cv::Mat& placed, const cv::Mat& foreground, const cv::Mat& error_map,
                     const RingBounds& b, bool debug) {
    SeamCanvas<T> canvas(placed, foreground, error_map, b, debug);
    const int g = error_map.cols;
    const int h = error_map.rows;

    // Start in column x0 of the top band, on its cheapest row.
    int d = 0;
    float lowest = std::numeric_limits<float>::infinity();
    for (int y = 0; y < b.y0; ++y) {
        if (error_map.at<float>(y, b.x0) < lowest) {
            lowest = error_map.at<float>(y, b.x0);
            d = y;
        }
    }
    canvas.fill_column(b.x0, d, b.y0);
    canvas.mark({b.x0, d});
    cv::Point p = canvas.best({{b.x0 - 1, d - 1}, {b.x0 - 1, d}, {b.x0 - 1, d + 1}});
    canvas.fill_column(p.x, p.y, b.y0);
    canvas.mark(p);

    // Top-left corner: left or down.
    while (p.x != 0 && p.y != b.y0) {
        const cv::Point next = canvas.best({{p.x - 1, p.y}, {p.x - 1, p.y + 1}, {p.x, p.y + 1}});
        if (next.x != p.x) {
            canvas.fill_column(next.x, next.y, b.y0);
            canvas.mark(next);
        }
        p = next;
    }

    // Left band, downwards.
    p.y = b.y0;
    while (p.y < b.y1) {
        canvas.fill_row(p.y, p.x, b.x0);
        canvas.mark(p);
        p = canvas.best({{p.x - 1, p.y + 1}, {p.x, p.y + 1}, {p.x + 1, p.y + 1}});
    }
    canvas.fill_row(p.y, p.x, b.x0);
    canvas.mark(p);

    // Bottom-left corner: down or right.
    while (p.x != b.x0 && p.y + 1 != h) {
        const cv::Point next = canvas.best({{p.x, p.y + 1}, {p.x + 1, p.y + 1}, {p.x + 1, p.y}});
        if (next.y != p.y) {
            canvas.fill_row(next.y, next.x, b.x0);
            canvas.mark(next);
        }
        p = next;
    }

    // Bottom band, left to right.
    p.x = b.x0;
    while (p.x < b.x1) {
        canvas.fill_column(p.x, b.y1, p.y + 1);
        canvas.mark(p);
        p = canvas.best({{p.x + 1, p.y + 1}, {p.x + 1, p.y}, {p.x + 1, p.y - 1}});
    }
    canvas.fill_column(p.x, b.y1, p.y + 1);
    canvas.mark(p);

    // Bottom-right corner: right or up.
    while (p.x + 1 != g && p.y + 1 != b.y1) {
        const cv::Point next = canvas.best({{p.x + 1, p.y}, {p.x + 1, p.y - 1}, {p.x, p.y - 1}});
        if (next.x > p.x) {
            canvas.fill_column(next.x, b.y1, next.y + 1);
            canvas.mark(next);
        }
        p = next;
    }

    // Right band, upwards.
    p.y = b.y1 - 1;
    while (p.y > b.y0) {
        canvas.fill_row(p.y, b.x1, p.x + 1);
        canvas.mark(p);
        p = canvas.best({{p.x + 1, p.y - 1}, {p.x, p.y - 1}, {p.x - 1, p.y - 1}});
    }
    canvas.fill_row(p.y, b.x1, p.x + 1);
    canvas.mark(p);

    // Top-right corner: up or left.
    while (p.x + 1 != b.x1 && p.y != 0) {
        const cv::Point next = canvas.best({{p.x, p.y - 1}, {p.x - 1, p.y - 1}, {p.x - 1, p.y}});
        if (next.y < p.y) {
            canvas.fill_row(next.y, b.x1, next.x + 1);
            canvas.mark(next);
        }
        p = next;
    }

    // Top band, right to left, back towards the start column.
    p.x = b.x1 - 1;
    while (p.x > b.x0) {
        canvas.fill_column(p.x, p.y, b.y0);
        canvas.mark(p);
        p = canvas.best({{p.x - 1, p.y - 1}, {p.x - 1, p.y}, {p.x - 1, p.y + 1}});
    }
}

void trace_seam_fill_8u(cv::Mat& placed, const cv::Mat& foreground, const cv::Mat& error_map,
                        const RingBounds& bounds, bool debug) {
    trace_seam_fill<uint8_t>(placed, foreground, error_map, bounds, debug);
}

void trace_seam_fill_16u(cv::Mat& placed, const cv::Mat& foreground, const cv::Mat& error_map,
                         const RingBounds& bounds, bool debug) {
    trace_seam_fill<uint16_t>(placed, foreground, error_map, bounds, debug);
}

// ---------------------------------------------------------------------------
// The compositor

// The image's rectangle in the output raster. One that cannot be placed is
// refused like any region outside the output: by an OpenCV exception, which
// compute logs.
cv::Rect placement(const cv::Mat& image, cv::Point2d offset) {
    const std::optional<cv::Rect> rect = vrlu::placement_rect(image, offset);
    if (!rect) CV_Error(cv::Error::StsOutOfRange, "port image placed beyond the int range");
    return *rect;
}

void refuse(const std::string& reason) { vrlu::log_refusal("MyFx::compute", reason); }

template <class T>
void weave(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    const bool has_background = inputs.valid[kBackground];
    const bool has_foreground = inputs.valid[kForeground];
    if (!has_background && !has_foreground) return;

    // The workers read four channels of T; anything else would be read
    // past its rows.
    const int type = vrlu::Channel<T>::mat_type;
    cv::Mat background, foreground;
    if (has_background) background = vrlu::to_output_depth(inputs.images[kBackground], out.type());
    if (has_foreground) foreground = vrlu::to_output_depth(inputs.images[kForeground], out.type());
    if (out.type() != type || (has_background && background.type() != type) ||
        (has_foreground && foreground.type() != type)) {
        refuse("unsupported raster type");
        return;
    }

    if (!has_foreground) {
        background.copyTo(out(placement(background, inputs.offsets[kBackground])));
        return;
    }
    const cv::Point2d foreground_offset = inputs.offsets[kForeground];
    if (!has_background) {
        foreground.copyTo(out(placement(foreground, foreground_offset)));
        return;
    }

    const int g = foreground.cols;
    const int h = foreground.rows;
    if (g < 3 || h < 3) return;
    const std::optional<int> ring = ring_width(h, params[kBorder]);
    if (!ring) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "border %g gives no ring width in the int range",
                      params[kBorder]);
        refuse(reason);
        return;
    }
    const int c = *ring;
    if (c <= 0) {
        foreground.copyTo(out(placement(foreground, foreground_offset)));
        return;
    }
    const bool debug = params[kDebug] >= 0.5;
    // c may come close to INT_MAX, where 2c no longer fits an int.
    if (int64_t(g) - 2 * int64_t(c) < 1 || int64_t(h) - 2 * int64_t(c) < 1) return;

    background.copyTo(out(placement(background, inputs.offsets[kBackground])));
    cv::Mat placed = out(placement(foreground, foreground_offset));
    const RingBounds bounds{c, c, g - c, h - c};
    const cv::Rect inner(c, c, g - 2 * c, h - 2 * c);
    foreground(inner).copyTo(placed(inner));

    cv::Mat error_map = cv::Mat::zeros(h, g, CV_32FC1);
    border_error<T>(error_map, placed, foreground, bounds);
    accumulate_ring_error(error_map, bounds);
    trace_seam_fill<T>(placed, foreground, error_map, bounds, debug);
    if (debug) {
        const double S = vrlu::Channel<T>::max;
        cv::rectangle(placed, inner, cv::Scalar(S, S, 0, S), 1, cv::LINE_8, 0);
    }
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params, const vrlu::InputSet& inputs,
                cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {}, out,  //
            [&] { weave<uint8_t>(params, inputs, out); },
            [&] { weave<uint16_t>(params, inputs, out); });
    }
};

}  // namespace patchweave

VRLU_PLUGIN("Patchweave", patchweave::MyFx)
