// The tile pipeline: host tiles in, the effect's compute, the result out.
#include <cmath>
#include <cstring>

#include "framework/guard.h"
#include "framework/host_access.h"
#include "framework/params.h"
#include "framework/pixel.h"
#include "framework/raster.h"
#include "framework/tile_copy.h"

namespace vrlu {

// A negative port count is taken as 0. Each port starts invalid, with an empty image and a zero
// offset, and stays so unless set_input is called for it.
InputSet::InputSet(int port_count)
    : valid(std::max(port_count, 0), false),
      images(std::max(port_count, 0)),
      offsets(std::max(port_count, 0), cv::Point2d(0, 0)) {}

// The index is not checked: i must be in [0, size()).
void InputSet::set_input(int i, cv::Mat image, cv::Point2d origin) {
    valid[i] = true;
    images[i] = std::move(image);
    offsets[i] = origin;
}

// With null settings both blocks stay zero from the value-initialisation, and only the frame is
// set.
RenderConfig make_render_config(const RenderSettings* settings, double frame) {
    RenderConfig config{};
    if (settings != nullptr) {
        std::memcpy(config.settings_block, settings->bytes + 16, sizeof config.settings_block);
        std::memcpy(config.settings_words, settings->bytes + 96, sizeof config.settings_words);
    }
    config.frame = trunc_to_int_sat(frame);
    return config;
}

// Takes the sizes as doubles so that they can be checked before the conversion to int, which is
// undefined for values out of range.
std::optional<cv::Mat> make_raster(double rows, double cols, int type, RasterStart start) {
    // Written as a negated conjunction so that NaN, for which each comparison is false, is refused
    // too. Zero sizes pass.
    if (!(rows >= 0 && cols >= 0 && rows <= 2147483647.0 && cols <= 2147483647.0)) {
        return std::nullopt;
    }
    // The product is formed in double and cannot overflow as int would: 100000 x 100000 gives
    // 1e10.
    if (rows * cols > kMaxRasterPixels) return std::nullopt;
    try {
        cv::Mat raster = make_pooled_raster(static_cast<int>(rows), static_cast<int>(cols), type);
        // With RasterStart::unset the pixels are unspecified, and the caller has to write each one
        // before reading.
        if (start == RasterStart::zero) fill_raster(raster, cv::Scalar::all(0));
        return raster;
    } catch (const cv::Exception&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

// A temporary input tile, destroyed when its port's turn ends, however it ends.
class InputTile {
public:
    // tile_ is null before this body runs, so a failed creation is seen as a null get() and the
    // destructor then does nothing.
    InputTile() { tileif().create_tile(&tile_); }
    ~InputTile() {
        if (tile_ != nullptr) tileif().destroy_tile(tile_);
    }
    // A copy would hold the same handle and destroy the tile twice.
    InputTile(const InputTile&) = delete;
    InputTile& operator=(const InputTile&) = delete;
    TileHandle get() const { return tile_; }

private:
    TileHandle tile_ = nullptr;
};

// Renders port i's upstream fx and copies it into inputs; unites its
// rectangle into the union. A port that cannot deliver is skipped.
void fetch_port(const Fx& fx, int i, NodeHandle node, const RenderSettings* settings,
                double frame, TileHandle out, InputSet& inputs, HostRect& united) {
    PortHandle port = nullptr;
    nodeif().get_port(node, fx.port_name(i), &port);
    if (port == nullptr) {
        debug_log("WARNING null port");
        return;
    }
    int connected = 0;
    portif().is_connected(port, &connected);
    if (connected == 0) {
        debug_log("WARNING disconnected port");
        return;
    }
    FxHandle upstream = nullptr;
    portif().get_fx(port, &upstream);
    if (upstream == nullptr) {
        debug_log("WARNING invalid port");
        return;
    }
    HostRect r{};
    int ok = 0;
    fxif().get_bbox(upstream, settings, frame, &r, &ok);
    if (ok == 0) {
        debug_log("WARNING could not get bbox");
        return;
    }
    // An unbounded input has no usable pixel size, so it is rendered over the output tile's
    // rectangle; r then also serves as its size, origin and share of the union.
    if (is_fullscreen(r)) {
        debug_log("fullscreen");
        tileif().get_rect(out, &r);
    }
    InputTile tile;
    if (tile.get() == nullptr) return;
    fxif().render_to_tile(upstream, settings, frame, &r, nullptr, tile.get());

    // The preset equals kTileType32P, so the type counts as 8-bit if the call writes nothing.
    int type = 1;
    tileif().get_elem_type(tile.get(), &type);
    if (type != kTileType32P && type != kTileType64P) {
        debug_log("WARNING unsupported pixel format");
        return;
    }
    // A partial pixel is dropped: x0 = 0.5 and x1 = 100.25 differ by 99.75 and give 99 columns.
    const double w = std::trunc(r.x1 - r.x0);
    const double h = std::trunc(r.y1 - r.y0);
    const bool is_32p = type == kTileType32P;
    debug_log(is_32p ? "INFO input elem_type = VORLO_TILE_TYPE_32P"
                     : "INFO input elem_type = VORLO_TILE_TYPE_64P");
    // The tile copy zero-fills the raster itself before it copies.
    std::optional<cv::Mat> raster =
        make_raster(h, w, is_32p ? CV_8UC4 : CV_16UC4, RasterStart::unset);
    if (!raster) {
        debug_log("WARNING could not make the input raster");
        return;
    }
    const bool copied = is_32p ? copy_tile_to_mat_32p(tile.get(), *raster)
                               : copy_tile_to_mat_64p(tile.get(), *raster);
    if (!copied) return;
    // Done only after the copy succeeded, so a port that failed earlier neither widens the union
    // nor becomes valid.
    unite(united, r);
    inputs.set_input(i, std::move(*raster), cv::Point2d(r.x0, r.y0));
}

void compute_tile(NodeHandle node, const RenderSettings* settings, double frame,
                  TileHandle out) {
    void* data = nullptr;
    nodeif().get_user_data(node, &data);
    const Fx* fx = static_cast<const Fx*>(data);
    debug_log("do_compute : node=" + hex_address(node) + ", data=" + hex_address(fx));
    if (fx == nullptr) return;

    // The output format is checked before any input is rendered, so an unsupported tile costs no
    // upstream work.
    int out_type = 1;
    tileif().get_elem_type(out, &out_type);
    if (out_type != kTileType32P && out_type != kTileType64P) {
        debug_log("WARNING unsupported pixel format");
        return;
    }
    const std::optional<Params> params = read_param_values(*fx, node, frame);
    if (!params) return;

    // Each port keeps its own index even when others are skipped, so an effect has to consult
    // valid before using an image.
    InputSet inputs(fx->port_count());
    HostRect united = empty_union();
    for (int i = 0; i < inputs.size(); ++i) {
        fetch_port(*fx, i, node, settings, frame, out, inputs, united);
    }

    const RenderConfig config = make_render_config(settings, frame);
    FxRect rect = to_fx_rect(united);
    // Runs even when no input arrived; an effect that sets its own rectangle can still produce
    // output from an empty union.
    fx->enlarge(config, *params, rect);
    if (rect.width <= 0 || rect.height <= 0) {
        debug_log("WARNING null rectangle");
        return;
    }
    HostRect o{};
    if (is_unbounded(rect)) {
        // The output then covers exactly the tile being asked for, and rect follows it so that the
        // raster gets the same size.
        tileif().get_rect(out, &o);
        rect = to_fx_rect(o);
    } else {
        o = to_host_rect(rect);
    }
    const int ports = fx->port_count();
    for (int i = 0; i < ports && i < inputs.size(); ++i) {
        // Turns positions on the host's plane into positions relative to the output's top left
        // corner: an input at x = 120 with the output at x = 100 gets the offset 20.
        inputs.offsets[i] -= cv::Point2d(o.x0, o.y0);
    }

    const bool is_32p = out_type == kTileType32P;
    // Rounds up, unlike the inputs, so that a partly covered last row or column is kept: a width
    // of 99.25 gives 100 columns. The zero start makes pixels the effect does not write
    // transparent.
    std::optional<cv::Mat> raster =
        make_raster(std::ceil(rect.height), std::ceil(rect.width), is_32p ? CV_8UC4 : CV_16UC4,
                    RasterStart::zero);
    if (!raster) {
        debug_log("WARNING could not make the output raster");
        return;
    }
    const cv::Size size = raster->size();
    const int type = raster->type();
    // The returned status is not used: whatever the raster holds afterwards goes to the tile,
    // provided its size and type are unchanged.
    fx->compute(config, *params, inputs, *raster);
    if (raster->size() != size || raster->type() != type) {
        // The copy reads the raster as the tile's type and size; an effect
        // that replaced it cannot be copied safely.
        debug_log("WARNING fail copying to the tile");
        return;
    }

    bool copied;
    if (is_32p) {
        debug_log("INFO output elem_type = VORLO_TILE_TYPE_32P");
        copied = copy_mat_to_tile_32p(out, o, *raster);
    } else {
        debug_log("INFO output elem_type = VORLO_TILE_TYPE_64P");
        copied = copy_mat_to_tile_64p(out, o, *raster);
    }
    if (!copied) debug_log("WARNING fail copying to the tile");
}

}  // namespace

void do_compute(NodeHandle node, const RenderSettings* settings, double frame, TileHandle out) {
    guarded_void("do_compute", [&] { compute_tile(node, settings, frame, out); });
}

}  // namespace vrlu
