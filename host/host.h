// The stand-in host: the host record and the six interfaces a plug-in asks
// for, the nodes, ports, parameters, upstream fxs and tiles behind their
// handles, and a record of every call a plug-in makes into it.
//
// Handles given to plug-ins are addresses of objects the Host owns; every
// incoming handle is checked against the live objects, so a plug-in that
// passes a stale or foreign handle gets a failure result and a recorded
// fault instead of undefined behaviour.
//
// Lifetime: a plug-in gives its interfaces back when it is unloaded, through
// the host record of its latest start. Create the Host before the Plugin so
// that it outlives the unload. Records of a destroyed Host stay callable and
// answer with failure (see orphan_calls()).
//
// Where each part lives: host_record.cpp (the host record, get_iface and the
// interface records), nodes.cpp (nodes, ports, user data), params.cpp
// (parameters), sources.cpp (image and plug-in sources behind get_bbox and
// render_to_tile), tiles.cpp (tiles and their memory), setup.cpp
// (register_pages and declare_port), call_log.cpp (what the plug-ins did).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <opencv2/core.hpp>

#include "framework/abi.h"

namespace host {

class Host;
class Node;
class Plugin;
class Tile;

// ---------------------------------------------------------------------------
// Interfaces

enum class Iface { node, port, fx, param, tile, setup };
inline constexpr int kIfaceCount = 6;
inline constexpr std::array<Iface, kIfaceCount> kAllIfaces = {
    Iface::node, Iface::port, Iface::fx, Iface::param, Iface::tile, Iface::setup};

// "nodeif", "portif", "fxif", "paramif", "tileif", "setupif".
const char* iface_name(Iface iface);
const vrlu::IfaceId& iface_id(Iface iface);

// How get_iface answers for one identifier.
enum class IfaceAnswer {
    give,              // writes the record, returns 0
    missing,           // writes nothing, returns non-zero
    refuse_but_write,  // writes the record, returns non-zero (still counts as missing)
};

// Calls made through the records of a Host that no longer exists.
int orphan_calls();

// True while host is a live Host object.
bool host_alive(const Host* host);

// ---------------------------------------------------------------------------
// Tiles

// Bytes per pixel of an element type: 8 for four 16-bit channels, 4 otherwise
// (types the host does not know are laid out like 8-bit ones).
int bytes_per_pixel(int elem_type);

// A tile: a rectangle, an element type and pixel memory of (int)(x1 - x0)
// columns by (int)(y1 - y0) rows whose rows lie stride bytes apart; the stride
// is wider than the pixels so that a reader that assumes packed rows shows.
// A tile without memory (never rendered, or a rectangle the host refused)
// answers get_raw with null.
class Tile {
public:
    const vrlu::HostRect& rect() const { return rect_; }
    int elem_type() const { return elem_type_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    bool has_memory() const { return !memory_.empty(); }
    bool made_by_plugin() const { return made_by_plugin_; }

    // Row y's first byte; only for a tile with memory and y below max(height, 1).
    uint8_t* row(int y) { return memory_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* row(int y) const { return memory_.data() + static_cast<size_t>(y) * stride_; }

    // A header over the pixels (CV_8UC4 for type 1, CV_16UC4 for type 2),
    // sharing them; empty for other types or without memory.
    cv::Mat view();
    // A copy of the pixels as CV_8UC4 / CV_16UC4 (empty as for view()).
    cv::Mat to_mat() const;
    // Copies image (of the tile's raster type) into the tile, anchored at the
    // top-left pixels, over the extent both share.
    void fill(const cv::Mat& image);
    // False when a byte between the end of a row's pixels and the next row
    // was written.
    bool padding_intact() const;

    // Makes this tile's get_raw answer null (the tile keeps its memory).
    bool fail_get_raw = false;

    // get_raw / release_raw calls on this tile, and how many get_raw are
    // still waiting for their release_raw.
    int get_raw_calls() const { return get_raw_calls_; }
    int release_raw_calls() const { return release_raw_calls_; }
    int raw_outstanding() const { return raw_outstanding_; }

private:
    friend class Host;
    friend struct HostCalls;

    vrlu::HostRect rect_{0, 0, 0, 0};
    int elem_type_ = vrlu::kTileType32P;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::vector<uint8_t> memory_;
    bool made_by_plugin_ = false;
    int get_raw_calls_ = 0;
    int release_raw_calls_ = 0;
    int raw_outstanding_ = 0;
};

// ---------------------------------------------------------------------------
// Upstream fxs

// What a port can be connected to. The handle a plug-in receives from get_fx
// is the Source's address.
class Source {
public:
    virtual ~Source() = default;

    std::string label;

    // Everything the plug-ins asked of this fx, in order.
    int bbox_calls() const { return bbox_calls_; }
    const std::vector<vrlu::HostRect>& rendered_rects() const { return rendered_rects_; }
    const std::vector<const vrlu::RenderSettings*>& settings_seen() const { return settings_seen_; }
    const std::vector<double>& frames_seen() const { return frames_seen_; }

protected:
    // Writes the box and returns true, or returns false (ok = 0).
    virtual bool bbox(Host& host, const vrlu::RenderSettings* settings, double frame,
                      vrlu::HostRect& box) = 0;
    // Shapes the tile over rect and fills it (Host::shape_tile does the shaping).
    virtual void render(Host& host, const vrlu::RenderSettings* settings, double frame,
                        const vrlu::HostRect& rect, Tile& tile) = 0;

private:
    friend struct HostCalls;
    int bbox_calls_ = 0;
    std::vector<vrlu::HostRect> rendered_rects_;
    std::vector<const vrlu::RenderSettings*> settings_seen_;
    std::vector<double> frames_seen_;
};

// An image on the plane: pixel (0, 0) of image lies at plane position
// (x, y). Rendering over r writes tile pixel (i, j) from image pixel
// (floor(r.x0 - x) + i, floor(r.y0 - y) + j), transparent zero outside the
// image. The tile's element type is the image's depth (CV_8U -> 1,
// CV_16U -> 2) unless elem_type is set; pixels are copied only when the
// tile's layout matches the image's depth, otherwise the tile stays zero.
class ImageSource : public Source {
public:
    ImageSource(cv::Mat image_, double x_, double y_) : image(std::move(image_)), x(x_), y(y_) {}

    cv::Mat image;  // CV_8UC4 or CV_16UC4
    double x, y;

    // The box get_bbox reports; default (x, y, x + columns, y + rows).
    std::optional<vrlu::HostRect> box;
    bool bbox_fails = false;            // get_bbox answers ok = 0
    std::optional<int> elem_type;       // reported type of rendered tiles

    vrlu::HostRect default_box() const;

protected:
    bool bbox(Host& host, const vrlu::RenderSettings* settings, double frame,
              vrlu::HostRect& out) override;
    void render(Host& host, const vrlu::RenderSettings* settings, double frame,
                const vrlu::HostRect& rect, Tile& tile) override;
};

// A node of a loaded plug-in: get_bbox calls its do_get_bbox (ok when that
// returns 0); render_to_tile shapes the tile with elem_type, zero-filled,
// and calls its do_compute on it. The plug-in must be started with a Host
// (this one or another) and the node created on that Host.
class PluginSource : public Source {
public:
    PluginSource(Plugin& plugin_, Node& node_) : plugin(plugin_), node(node_) {}

    Plugin& plugin;
    Node& node;
    int elem_type = vrlu::kTileType32P;

protected:
    bool bbox(Host& host, const vrlu::RenderSettings* settings, double frame,
              vrlu::HostRect& out) override;
    void render(Host& host, const vrlu::RenderSettings* settings, double frame,
                const vrlu::HostRect& rect, Tile& tile) override;
};

// ---------------------------------------------------------------------------
// Nodes, ports, parameters

class Port {
public:
    const std::string& name() const { return name_; }
    bool connected() const { return connected_; }
    Source* fx() const { return fx_; }

private:
    friend class Node;
    friend struct HostCalls;
    std::string name_;
    bool connected_ = false;
    Source* fx_ = nullptr;
};

class Param {
public:
    using Curve = std::function<double(double frame)>;

    const std::string& name() const { return name_; }
    double value_at(double frame) const { return curve_(frame); }
    // Frames at which a plug-in asked for the value, in order.
    const std::vector<double>& frames_read() const { return frames_read_; }

private:
    friend class Host;
    friend class Node;
    friend struct HostCalls;
    std::string name_;
    Curve curve_;
    std::vector<double> frames_read_;
};

// One declare_port call.
struct DeclaredPort {
    std::string name;
    int32_t third;  // the third argument as passed
};

struct PageRegistration;

class Node {
public:
    Host& host() const { return host_; }
    const std::string& label() const { return label_; }
    // The node this one was cloned from, if any.
    const Node* clone_of() const { return clone_of_; }

    // The user data as the host keeps it (reading or writing it here is not
    // recorded as an event).
    void* user_data() const;
    void set_user_data(void* data);

    // Ports. add_port makes a port that is present but not connected;
    // connect and connect_null (connected, without an fx) make it if needed.
    Port& add_port(const std::string& name);
    Port& connect(const std::string& name, Source& fx);
    Port& connect_null(const std::string& name);
    void disconnect(const std::string& name);
    void remove_port(const std::string& name);  // get_port then answers null
    Port* port(const std::string& name);

    // Parameters: a constant, or a value per frame.
    void set_param(const std::string& name, double value);
    void set_param(const std::string& name, Param::Curve curve);
    // Frame -> value; frames not in the table take the value of the nearest
    // frame below (the first entry below the first frame).
    void set_param_table(const std::string& name, std::map<double, double> table);
    void remove_param(const std::string& name);  // get_param then fails
    Param* param(const std::string& name);
    // Gives the node every parameter of the registration at its default.
    void set_params_to_defaults(const PageRegistration& registration);
    // Adds every port the node declared, unconnected, keeping existing ones.
    void add_declared_ports();

    // What setup declared and registered for this node, in call order.
    std::vector<DeclaredPort> declared_ports() const;
    std::vector<std::string> declared_port_names() const;
    std::vector<PageRegistration> registrations() const;

private:
    friend class Host;
    friend struct HostCalls;
    Node(Host& host, std::string label) : host_(host), label_(std::move(label)) {}

    Host& host_;
    std::string label_;
    const Node* clone_of_ = nullptr;
    void* user_data_ = nullptr;
    std::map<std::string, std::unique_ptr<Port>> ports_;
    std::map<std::string, std::unique_ptr<Param>> params_;
    std::vector<DeclaredPort> declared_;
};

// ---------------------------------------------------------------------------
// Registration records as the host copied them out of a register_pages call.

struct ParamRegistration {
    const void* address = nullptr;
    std::array<uint8_t, sizeof(vrlu::ParamRecord)> bytes{};
    int32_t version_major = 0, version_minor = 0, kind = 0, zero52 = 0;
    std::string name, label, empty_text;
    const void* name_address = nullptr;
    const void* label_address = nullptr;
    const void* empty_text_address = nullptr;
    double default_value = 0, min_value = 0, max_value = 0;
};

struct GroupRegistration {
    const void* address = nullptr;
    std::array<uint8_t, sizeof(vrlu::GroupRecord)> bytes{};
    int32_t version_major = 0, version_minor = 0, kind = 0, count = 0;
    std::string name;
    const void* first = nullptr;
    std::vector<ParamRegistration> params;
};

struct PageRegistration {
    const Node* node = nullptr;
    int32_t count_argument = 0;  // register_pages' second argument
    const void* address = nullptr;  // the PageRecord's address
    std::array<uint8_t, sizeof(vrlu::PageRecord)> bytes{};
    int32_t version_major = 0, version_minor = 0, kind = 0, count = 0;
    std::string name;
    const void* first = nullptr;
    std::vector<GroupRegistration> groups;

    // Every parameter of every group, in group then record order.
    std::vector<const ParamRegistration*> all_params() const;
    const ParamRegistration* find_param(const std::string& name) const;
};

// ---------------------------------------------------------------------------

// One call a plug-in made into the host: the operation, its name-like
// argument (interface, port or parameter name; may be empty) and the handle
// it was made on (node, port, fx, param or tile; null when none).
struct Event {
    std::string op;
    std::string arg;
    const void* handle = nullptr;

    // "op" or "op arg".
    std::string text() const { return arg.empty() ? op : op + " " + arg; }
};

// What register_pages answers.
struct RegisterAnswer {
    int result = 0;
    int reason = 0;
    void* entry = nullptr;
};

// Host behaviour a test may change before the plug-in calls in.
struct HostOptions {
    // Bytes after each row's pixels, filled with kPaddingByte.
    int tile_padding = 24;
    // The prefill of tiles made by make_tile, per channel (B, G, R, A).
    cv::Scalar sentinel_8u{173, 42, 219, 7};
    cv::Scalar sentinel_16u{44461, 10794, 56283, 1799};
    // Tiles whose pixel memory would exceed this get none (get_raw -> null).
    size_t max_tile_bytes = size_t(1) << 30;
    // create_tile answers null for every call, or for the calls (0-based,
    // counted over the Host's life) listed.
    bool create_tile_fails = false;
    std::set<int> create_tile_fails_at;
    // get_raw answers null on every tile the plug-in created.
    bool plugin_tiles_get_raw_fails = false;
    RegisterAnswer register_pages;
};

inline constexpr uint8_t kPaddingByte = 0xE7;

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The host record to give vorlo_plugin_init. It stays valid (and safe to
    // call) for the life of the process.
    vrlu::HostIf* hostif() const;
    // The record get_iface writes for an identifier.
    const void* iface_record(Iface iface) const;
    void set_iface(Iface iface, IfaceAnswer answer);

    HostOptions options;
    // Passed by address to every handler the helpers call; test-filled.
    vrlu::RenderSettings settings{};

    // Nodes live until the Host dies.
    Node& create_node(std::string label = "");
    // The clone starts with the source's user data, ports and parameters.
    Node& clone_node(const Node& source, std::string label = "");

    ImageSource& add_image_source(cv::Mat image, double x = 0, double y = 0);
    PluginSource& add_plugin_source(Plugin& plugin, Node& node);

    // A test-made tile, shaped over rect with the given type and prefilled
    // with the sentinel of its depth. Plug-ins cannot destroy it.
    Tile& make_tile(const vrlu::HostRect& rect, int elem_type);
    void release_tile(Tile& tile);
    // Shapes a tile over rect: width (int)(x1 - x0), height (int)(y1 - y0),
    // stride width * bytes_per_pixel + padding, memory zero-filled. A
    // rectangle that is not finite, negative in size or too large leaves the
    // tile without memory and is recorded as a refusal. Returns has_memory().
    bool shape_tile(Tile& tile, const vrlu::HostRect& rect, int elem_type);
    // The same for a caller that writes every pixel itself: the pixels hold
    // whatever the memory held before (the padding is laid as always).
    bool shape_tile_unfilled(Tile& tile, const vrlu::HostRect& rect, int elem_type);

    // --- What the plug-ins did -------------------------------------------
    std::vector<Event> event_records() const;
    std::vector<std::string> events() const;  // Event::text() of each
    int count(const std::string& event_text) const;
    void clear_events();

    int acquired(Iface iface) const;  // get_iface calls that returned 0
    int released(Iface iface) const;
    int get_iface_calls() const;
    int unknown_iface_requests() const;

    int tiles_created() const;  // by create_tile
    int tiles_destroyed() const;
    int live_plugin_tiles() const;  // created and not yet destroyed
    int get_raw_calls() const;
    int release_raw_calls() const;
    // True when every get_raw so far was followed by exactly one release_raw
    // of the same tile, and no release_raw came without one.
    bool raw_balanced() const;

    // Calls that broke the boundary's rules: unknown handles, out-values not
    // preset as required, a second get_raw before the release, a release
    // without get_raw, destroying a tile the plug-in did not create, ...
    std::vector<std::string> faults() const;
    // Rectangles the host refused to give memory for.
    std::vector<std::string> refusals() const;

    std::vector<PageRegistration> registrations() const;
    std::vector<DeclaredPort> declared_ports() const;  // over all nodes, in call order

    // Wall time spent inside this Host's answers to plug-in calls, summed
    // over threads: the host's own share of a do_compute (rendering input
    // tiles, making and destroying them). A call made while another is
    // under way on the same thread (an upstream plug-in's calls during
    // render_to_tile) is part of the outer one.
    std::chrono::nanoseconds time_in_calls() const;

private:
    friend struct HostCalls;
    friend class Node;

    void record(std::string op, std::string arg = "", const void* handle = nullptr);
    void fault(std::string text);
    Tile& new_tile(bool made_by_plugin);
    // Under mutex_: keeps a tile's memory for a later tile (or drops it).
    void keep_spare_memory(std::vector<uint8_t>& memory);
    std::vector<uint8_t> take_spare_memory(size_t bytes);
    bool shape(Tile& tile, const vrlu::HostRect& rect, int elem_type, bool zero);

    int slot_;
    mutable std::mutex mutex_;
    std::array<IfaceAnswer, kIfaceCount> answers_;
    std::vector<Event> events_;
    std::array<int, kIfaceCount> acquired_{};
    std::array<int, kIfaceCount> released_{};
    int get_iface_calls_ = 0;
    int unknown_iface_requests_ = 0;
    int create_tile_calls_ = 0;
    int tiles_created_ = 0;
    int tiles_destroyed_ = 0;
    int get_raw_calls_ = 0;
    int release_raw_calls_ = 0;
    bool raw_broken_ = false;  // a get_raw / release_raw pairing went wrong
    std::vector<std::string> faults_;
    std::vector<std::string> refusals_;
    std::vector<PageRegistration> registrations_;
    std::vector<DeclaredPort> declared_;

    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<std::unique_ptr<Source>> sources_;
    std::map<const Tile*, std::unique_ptr<Tile>> tiles_;
    // Memory of destroyed tiles, kept for the next tiles shaped.
    std::vector<std::vector<uint8_t>> spare_memory_;
    std::atomic<int64_t> call_nanos_{0};
    std::unordered_set<const void*> live_nodes_, live_ports_, live_params_, live_sources_;
};

}  // namespace host
