// What an effect sees of the framework: its information record, the base
// class every effect derives from (and the one that answers from the
// effect's tables), and the records that enlarge and compute
// receive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "framework/abi.h"
#include "framework/log.h"
#include "framework/rect.h"

namespace vrlu {

// The effect's five announced texts; identifier is vendor + "_" + name.
struct PluginInfo {
    PluginInfo(std::string name, std::string vendor, std::string note, std::string help_url);

    std::string name;
    std::string vendor;
    std::string identifier;
    std::string note;
    std::string help_url;
};

// One parameter of an effect. Every parameter is a double.
struct ParamDesc {
    const char* name;
    int32_t page;
    double default_value;
    double min_value;
    double max_value;
};

using Params = std::vector<double>;

// What enlarge and compute know about the render.
struct RenderConfig {
    uint8_t settings_block[80];   // RenderSettings bytes 16..95
    int32_t settings_words[8];    // RenderSettings bytes 96..127
    int32_t frame;                // the frame, truncated toward zero
};

RenderConfig make_render_config(const RenderSettings* settings, double frame);

// The ports' images, one element per port in port order.
struct InputSet {
    explicit InputSet(int port_count);

    // Shares the image's pixels; i must be below the element count.
    void set_input(int i, cv::Mat image, cv::Point2d origin);

    int size() const { return static_cast<int>(valid.size()); }

    std::vector<bool> valid;
    std::vector<cv::Mat> images;
    std::vector<cv::Point2d> offsets;
};

// Base of every effect. The framework calls an effect only through these.
class Fx {
public:
    virtual ~Fx() = default;

    virtual int port_count() const = 0;
    virtual const char* port_name(int i) const = 0;
    virtual int page_count() const = 0;
    virtual const char* page_name(int i) const = 0;
    virtual int param_count() const = 0;
    virtual const ParamDesc* param_desc(int i) const = 0;
    virtual int on_create() { return 0; }
    virtual int on_start_render() { return 0; }
    virtual int on_end_render() { return 0; }
    virtual int on_new_frame() { return 0; }
    virtual int on_end_frame() { return 0; }
    virtual int enlarge(const RenderConfig&, const Params&, FxRect&) const { return 0; }
    virtual int compute(const RenderConfig& config, const Params& params, const InputSet& inputs,
                        cv::Mat& out) const = 0;

    // The node that created the object, and how many nodes share it.
    // Written by the node handlers only.
    NodeHandle node = nullptr;
    std::atomic<int> node_count{0};
};

// An effect whose ports, pages and parameters are its static tables: it
// answers the six declaration questions from them. An effect with no
// parameters passes only its ports and pages. The tables must outlive the
// object (they are the effect's namespace-scope arrays).
class DeclaredFx : public Fx {
public:
    template <std::size_t Ports, std::size_t Pages, std::size_t Count>
    DeclaredFx(const char* const (&ports)[Ports], const char* const (&pages)[Pages],
               const ParamDesc (&params)[Count])
        : ports_(ports), pages_(pages), params_(params), port_count_(static_cast<int>(Ports)),
          page_count_(static_cast<int>(Pages)), param_count_(static_cast<int>(Count)) {}
    template <std::size_t Ports, std::size_t Pages>
    DeclaredFx(const char* const (&ports)[Ports], const char* const (&pages)[Pages])
        : ports_(ports), pages_(pages), port_count_(static_cast<int>(Ports)),
          page_count_(static_cast<int>(Pages)) {}

    int port_count() const final { return port_count_; }
    const char* port_name(int i) const final { return ports_[i]; }
    int page_count() const final { return page_count_; }
    const char* page_name(int i) const final { return pages_[i]; }
    int param_count() const final { return param_count_; }
    const ParamDesc* param_desc(int i) const final {
        return params_ == nullptr ? nullptr : &params_[i];
    }

private:
    const char* const* ports_;
    const char* const* pages_;
    const ParamDesc* params_ = nullptr;
    int port_count_;
    int page_count_;
    int param_count_ = 0;
};

// Supplied by each effect.
const PluginInfo& plugin_info();
Fx* make_fx();

// The unbounded enlarge: the effect covers the whole plane.
int enlarge_unbounded(FxRect& rect);

// The margin enlarge: x and y move by -m, width and height grow by 2m + extra,
// with m = round(margin) (halves away from zero).
int enlarge_by_margin(FxRect& rect, double margin, int extra);

// The shape every compute shares: log "MyFx::compute", return when a needed
// port is invalid, run the 8-bit worker for a CV_8UC4 output and the 16-bit
// one otherwise, and log the text of an OpenCV exception instead of raising
// it. Any other exception reaches the handler's guard.
template <class Worker8, class Worker16>
int run_compute(const InputSet& inputs, std::initializer_list<int> needed_ports, cv::Mat& out,
                Worker8&& worker_8u, Worker16&& worker_16u) {
    debug_log("MyFx::compute");
    try {
        for (int port : needed_ports) {
            if (port >= inputs.size() || !inputs.valid[port]) return 0;
        }
        if (out.type() == CV_8UC4) {
            worker_8u();
        } else {
            worker_16u();
        }
    } catch (const cv::Exception& e) {
        debug_log(e.what());
    }
    return 0;
}

// The rectangle of the output raster that a port image at offset covers,
// its origin rounded half to even (cvRound). Nothing when the rounded origin,
// or origin plus size, lies beyond the int range: no such image can lie
// inside a raster, and OpenCV's own bounds check would overflow on it.
std::optional<cv::Rect> placement_rect(const cv::Mat& image, cv::Point2d offset);

// Brings a colour port's image to the output's depth: x257 up, rounded /257
// down. Any other pairing is returned as it is.
cv::Mat to_output_depth(const cv::Mat& image, int output_type);

// Composites port's image, brought to dst's depth, over dst at the port's
// offset (paste_port_image). The caller checks that the port is valid.
void paste_port(cv::Mat& dst, const InputSet& inputs, int port);

}  // namespace vrlu

// Defines plugin_info() and make_fx() for a deliverable. The help address is
// the deliverable's build setting MORVIK_HELP_URL.
#define VRLU_PLUGIN(effect_name, FxClass)                                          \
    const vrlu::PluginInfo& vrlu::plugin_info() {                                  \
        static const vrlu::PluginInfo info(effect_name, "MORVIK", "", MORVIK_HELP_URL); \
        return info;                                                               \
    }                                                                              \
    vrlu::Fx* vrlu::make_fx() { return new FxClass; }
