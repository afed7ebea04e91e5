// morvik_render: shows what a plug-in declares, or renders one node of it
// from PNG inputs into a PNG, on the stand-in host.
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "host/plugin.h"
#include "platform/platform.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  morvik_render list PLUGIN [--quiet]\n"
    "  morvik_render render PLUGIN -o OUT.png [--input PORT=FILE.png[@X,Y]]...\n"
    "                [--param NAME=VALUE]... [--frame N] [--depth 8|16]\n"
    "                [--rect X0,Y0,X1,Y1] [--quiet]\n"
    "\n"
    "list    prints the plug-in's record, its ports in order, and its pages\n"
    "        with every parameter's default, minimum and maximum.\n"
    "render  renders one node of the plug-in and writes a four-channel PNG\n"
    "        (BGRA) of the output depth (default 8).\n"
    "  --input   connects PORT to an image whose pixel (0, 0) lies at (X, Y)\n"
    "            (default 0,0). PNG values are used as stored: BGRA as read,\n"
    "            grey and BGR get an opaque alpha; 8- and 16-bit images keep\n"
    "            their depth. Effects expect premultiplied colour.\n"
    "  --param   sets a parameter (any double: nan and inf are passed on);\n"
    "            parameters not given take their registered default.\n"
    "  --frame   the frame to render (default 0).\n"
    "  --rect    the output rectangle; without it the node's bounding box,\n"
    "            widened to whole pixels, is used when it is bounded.\n"
    "  --quiet   drops the plug-in's log lines (otherwise on stderr).\n";

// Largest output the renderer writes, per side and in total.
constexpr double kMaxSide = 32768;
constexpr double kMaxPixels = double(1 << 28);

struct UsageError {
    std::string message;
};
struct RunError {
    std::string message;
};

// The whole text must be a number; strtod's own spellings of NaN and the
// infinities are accepted, leading blanks and trailing characters are not.
bool parse_double(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::vector<double> parse_numbers(const std::string& text, size_t count, const std::string& what) {
    const std::vector<std::string> parts = split(text, ',');
    std::vector<double> values(parts.size());
    bool ok = parts.size() == count;
    for (size_t i = 0; ok && i < parts.size(); ++i) ok = parse_double(parts[i], values[i]);
    if (!ok) {
        throw UsageError{"malformed " + what + " '" + text + "': expected " + std::to_string(count) +
                         " comma-separated numbers"};
    }
    return values;
}

// Shortest text that reads back as the same double.
std::string number_text(double value) {
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

struct InputArg {
    std::string port;
    std::string file;
    double x = 0, y = 0;
};

struct Options {
    std::string command;
    std::string plugin;
    std::string output;
    std::vector<InputArg> inputs;
    std::vector<std::pair<std::string, double>> params;
    double frame = 0;
    int depth = 8;
    std::optional<vrlu::HostRect> rect;
    bool quiet = false;
};

InputArg parse_input(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        throw UsageError{"malformed --input '" + text + "': expected PORT=FILE.png[@X,Y]"};
    }
    InputArg arg;
    arg.port = text.substr(0, eq);
    arg.file = text.substr(eq + 1);
    // An offset is what follows the last '@' when that holds a comma.
    const size_t at = arg.file.rfind('@');
    if (at != std::string::npos && arg.file.find(',', at) != std::string::npos) {
        const std::vector<double> xy = parse_numbers(arg.file.substr(at + 1), 2, "input offset");
        if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) {
            throw UsageError{"input offset of '" + text + "' must be finite"};
        }
        arg.x = xy[0];
        arg.y = xy[1];
        arg.file.resize(at);
        if (arg.file.empty()) throw UsageError{"malformed --input '" + text + "': no file"};
    }
    return arg;
}

Options parse_options(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) throw UsageError{"no command given"};
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        std::exit(0);
    }
    o.command = args[0];
    if (o.command != "list" && o.command != "render") {
        throw UsageError{"unknown command '" + o.command + "'"};
    }
    size_t i = 1;
    auto value_of = [&](const std::string& flag) -> std::string {
        if (i + 1 >= args.size()) throw UsageError{flag + " needs a value"};
        return args[++i];
    };
    std::map<std::string, bool> seen_ports;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--quiet") {
            o.quiet = true;
        } else if (o.command == "render" && (a == "-o" || a == "--output")) {
            o.output = value_of(a);
        } else if (o.command == "render" && a == "--input") {
            InputArg arg = parse_input(value_of(a));
            if (seen_ports[arg.port]) throw UsageError{"port '" + arg.port + "' given twice"};
            seen_ports[arg.port] = true;
            o.inputs.push_back(arg);
        } else if (o.command == "render" && a == "--param") {
            const std::string text = value_of(a);
            const size_t eq = text.find('=');
            double value = 0;
            if (eq == std::string::npos || eq == 0) {
                throw UsageError{"malformed --param '" + text + "': expected NAME=VALUE"};
            }
            if (!parse_double(text.substr(eq + 1), value)) {
                throw UsageError{"malformed value in --param '" + text + "': not a number"};
            }
            o.params.emplace_back(text.substr(0, eq), value);
        } else if (o.command == "render" && a == "--frame") {
            const std::string text = value_of(a);
            if (!parse_double(text, o.frame)) {
                throw UsageError{"malformed --frame '" + text + "': not a number"};
            }
        } else if (o.command == "render" && a == "--depth") {
            const std::string text = value_of(a);
            if (text == "8") {
                o.depth = 8;
            } else if (text == "16") {
                o.depth = 16;
            } else {
                throw UsageError{"malformed --depth '" + text + "': expected 8 or 16"};
            }
        } else if (o.command == "render" && a == "--rect") {
            const std::vector<double> r = parse_numbers(value_of(a), 4, "--rect");
            o.rect = vrlu::HostRect{r[0], r[1], r[2], r[3]};
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option '" + a + "' for " + o.command};
        } else if (o.plugin.empty()) {
            o.plugin = a;
        } else {
            throw UsageError{"unexpected argument '" + a + "'"};
        }
    }
    if (o.plugin.empty()) throw UsageError{"no plug-in given"};
    if (o.command == "render") {
        if (o.output.empty()) throw UsageError{"render needs -o OUT.png"};
        const size_t dot = o.output.rfind('.');
        std::string ext = dot == std::string::npos ? "" : o.output.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".png") throw UsageError{"output '" + o.output + "' must end in .png"};
    }
    return o;
}

// An image as an upstream fx renders it: four channels of 8 or 16 bits.
cv::Mat read_input(const std::string& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) {
        throw RunError{"cannot read input image '" + file + "': " + std::strerror(errno)};
    }
    cv::Mat image;
    try {
        image = cv::imread(file, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        throw RunError{"cannot read input image '" + file + "': " + e.what()};
    }
    if (image.empty()) throw RunError{"cannot read input image '" + file + "': not a readable image"};
    if (image.depth() != CV_8U && image.depth() != CV_16U) {
        throw RunError{"input image '" + file + "' is neither 8- nor 16-bit"};
    }
    cv::Mat bgra;
    switch (image.channels()) {
        case 1: cv::cvtColor(image, bgra, cv::COLOR_GRAY2BGRA); break;
        case 2: {
            std::vector<cv::Mat> planes;
            cv::split(image, planes);
            cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, bgra);
            break;
        }
        case 3: cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA); break;
        case 4: bgra = image; break;
        default: throw RunError{"input image '" + file + "' has an unusable channel count"};
    }
    return bgra;
}

void discard_line(const char*, void*) {}

std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "(none)" : text;
}

// The plug-in loaded and started on host, and a node set up on it.
struct Session {
    host::Host host;
    std::optional<host::Plugin> plugin;
    host::Node* node = nullptr;
    bool node_created = false;
    std::optional<host::PageRegistration> pages;

    explicit Session(const std::string& path) {
        host.options.sentinel_8u = cv::Scalar::all(0);
        host.options.sentinel_16u = cv::Scalar::all(0);
        try {
            plugin.emplace(path);
        } catch (const host::PluginError& e) {
            throw RunError{e.what()};
        }
        const int started = plugin->init(host);
        if (started != 0) {
            throw RunError{"plug-in '" + path + "' failed to start (" + std::to_string(started) + ")"};
        }
        node = &host.create_node("render");
        const int set_up = plugin->setup(*node);
        if (set_up != 0) throw RunError{"setup failed (" + std::to_string(set_up) + ")"};
        const std::vector<host::PageRegistration> registered = node->registrations();
        if (!registered.empty()) pages = registered.back();
    }

    ~Session() {
        if (plugin && plugin->loaded()) {
            if (node_created) plugin->node_destroy(*node);
            plugin->exit();
            plugin->unload();
        }
    }

    std::vector<std::string> param_names() const {
        std::vector<std::string> names;
        if (pages) {
            for (const host::ParamRegistration* p : pages->all_params()) names.push_back(p->name);
        }
        return names;
    }
};

void list(const Options& o) {
    Session s(o.plugin);
    host::Plugin& p = *s.plugin;
    std::cout << "name        " << p.name() << "\n"
              << "identifier  " << p.identifier() << "\n"
              << "vendor      " << p.vendor() << "\n"
              << "note        " << p.note() << "\n"
              << "help        " << p.help_url() << "\n"
              << "ports       " << join(s.node->declared_port_names()) << "\n";
    if (!s.pages) {
        std::cout << "pages       (none registered)\n";
        return;
    }
    std::cout << "page        " << s.pages->name << "\n";
    for (const host::GroupRegistration& g : s.pages->groups) {
        std::cout << "  group " << g.name << "\n";
        if (g.params.empty()) std::cout << "    (no parameters)\n";
        for (const host::ParamRegistration& param : g.params) {
            std::cout << "    " << param.name << "  default " << number_text(param.default_value)
                      << "  min " << number_text(param.min_value) << "  max "
                      << number_text(param.max_value) << "\n";
        }
    }
}

void check_output_rect(const vrlu::HostRect& r, const std::string& what) {
    const double w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(w) || !std::isfinite(h)) {
        throw RunError{what + " is not finite; give --rect X0,Y0,X1,Y1"};
    }
    if (!(w >= 1) || !(h >= 1)) throw RunError{what + " is less than one pixel wide or high"};
    if (w > kMaxSide || h > kMaxSide || std::floor(w) * std::floor(h) > kMaxPixels) {
        throw RunError{what + " is too large to render"};
    }
}

void render(const Options& o) {
    std::vector<std::pair<InputArg, cv::Mat>> images;
    for (const InputArg& arg : o.inputs) images.emplace_back(arg, read_input(arg.file));

    Session s(o.plugin);
    host::Plugin& p = *s.plugin;
    host::Node& node = *s.node;

    const std::vector<std::string> ports = node.declared_port_names();
    node.add_declared_ports();
    for (auto& [arg, image] : images) {
        if (std::find(ports.begin(), ports.end(), arg.port) == ports.end()) {
            throw RunError{"unknown port '" + arg.port + "'; the plug-in declares: " + join(ports)};
        }
        host::ImageSource& source = s.host.add_image_source(image, arg.x, arg.y);
        source.label = arg.file;
        node.connect(arg.port, source);
    }
    if (s.pages) node.set_params_to_defaults(*s.pages);
    for (const auto& [name, value] : o.params) {
        if (!s.pages || s.pages->find_param(name) == nullptr) {
            throw RunError{"unknown parameter '" + name + "'; the plug-in registers: " +
                           join(s.param_names())};
        }
        node.set_param(name, value);
    }

    const int created = p.node_create(node);
    s.node_created = true;
    if (created != 0) throw RunError{"node_create failed (" + std::to_string(created) + ")"};
    p.start_render(node);
    p.on_new_frame(node);

    vrlu::HostRect rect;
    if (o.rect) {
        rect = *o.rect;
        check_output_rect(rect, "the rectangle given by --rect");
    } else {
        vrlu::HostRect box{0, 0, 0, 0};
        if (p.do_get_bbox(node, o.frame, box) != 0) {
            throw RunError{"the node reports no bounding box (is an input connected?); "
                           "give --rect X0,Y0,X1,Y1"};
        }
        if (box.x0 == -DBL_MAX || box.y0 == -DBL_MAX || box.x1 == DBL_MAX || box.y1 == DBL_MAX) {
            throw RunError{"the node's bounding box is unbounded; give --rect X0,Y0,X1,Y1"};
        }
        // The output picture covers the box in whole pixels.
        rect = vrlu::HostRect{std::floor(box.x0), std::floor(box.y0), std::ceil(box.x1),
                              std::ceil(box.y1)};
        check_output_rect(rect, "the node's bounding box");
    }

    const int elem_type = o.depth == 16 ? vrlu::kTileType64P : vrlu::kTileType32P;
    host::Tile& tile = s.host.make_tile(rect, elem_type);
    if (!tile.has_memory()) throw RunError{"the host cannot hold the output rectangle"};
    p.do_compute(node, o.frame, tile);
    p.on_end_frame(node);
    p.end_render(node);
    const cv::Mat picture = tile.to_mat();

    bool written = false;
    try {
        written = cv::imwrite(o.output, picture);
    } catch (const cv::Exception& e) {
        throw RunError{"cannot write '" + o.output + "': " + e.what()};
    }
    if (!written) throw RunError{"cannot write '" + o.output + "'"};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "morvik_render: " << e.message << "\n\n" << kUsage;
        return 2;
    }
    if (options.quiet) morvik_set_debug_listener(&discard_line, nullptr, nullptr);
    try {
        if (options.command == "list") {
            list(options);
        } else {
            render(options);
        }
    } catch (const RunError& e) {
        std::cerr << "morvik_render: " << e.message << "\n";
        return 1;
    } catch (const host::PluginError& e) {
        std::cerr << "morvik_render: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "morvik_render: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
