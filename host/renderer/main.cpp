// morvik_render: shows what a plug-in declares, or renders one node of it
// from PNG inputs into a PNG, on the stand-in host.
#include <algorithm>
#include <chrono>
#include <charconv>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "host/plugin.h"
#include "platform/platform.h"

namespace {

// Goes to stdout for --help and to stderr after a usage error. The limits quoted under --rect
// repeat kMaxSide and kMaxPixels, so a change to either constant has to be made here as well.
constexpr const char* kUsage =
    "usage:\n"
    "  morvik_render list PLUGIN|FOLDER [--log|--quiet]\n"
    "  morvik_render render PLUGIN -o OUT.png [--input PORT=SOURCE]...\n"
    "                [--param NAME=VALUE]... [--frame N] [--depth 8|16]\n"
    "                [--rect X0,Y0,X1,Y1] [--log|--quiet]\n"
    "\n"
    "list    prints the plug-in's record, its ports in order, and its pages\n"
    "        with every parameter's default, minimum and maximum; given a\n"
    "        folder, does so for every .plugin file in it.\n"
    "render  renders one node of the plug-in and writes a four-channel PNG\n"
    "        (BGRA) of the output depth (default 8), then prints one line:\n"
    "        the file, its size and depth, the output rectangle, the time.\n"
    "  --input   connects PORT to a SOURCE, which is either\n"
    "              FILE.png[@X,Y]  an image whose pixel (0, 0) lies at (X, Y)\n"
    "                              (default 0,0). PNG values are used as\n"
    "                              stored: BGRA as read, grey and BGR get an\n"
    "                              opaque alpha; 8- and 16-bit images keep\n"
    "                              their depth. Effects expect premultiplied\n"
    "                              colour.\n"
    "              FILE.plugin[:NAME=VALUE,...]  a node of another plug-in,\n"
    "                              with its parameters (the rest at their\n"
    "                              defaults), rendered at the output depth;\n"
    "                              its own ports stay unconnected.\n"
    "  --param   sets a parameter (any double: nan and inf are passed on;\n"
    "            a value outside the registered range is passed on unclamped,\n"
    "            with a warning); parameters not given take their default.\n"
    "  --frame   the frame to render (default 0).\n"
    "  --rect    the output rectangle, at most 32768 pixels a side and\n"
    "            268435456 in all; without it the node's bounding box,\n"
    "            widened to whole pixels, is used when it is bounded.\n"
    "  --log     shows every line the plug-ins log (on stderr); by default\n"
    "            only their WARNING and ERROR lines are shown.\n"
    "  --quiet   shows none of the plug-ins' lines and none of the\n"
    "            renderer's warnings.\n";

// Largest output the renderer writes, per side and in total.
constexpr double kMaxSide = 32768;
// 1 << 28 is 268435456. The side limit alone would admit 32768 x 32768, four times as many pixels,
// so both limits are tested. Both are doubles because they are compared with rectangle sides
// before any conversion to integers.
constexpr double kMaxPixels = double(1 << 28);

// Thrown for a command line that cannot be understood. main prints the message followed by the
// usage text and exits with 2. It does not derive from std::exception, so it needs a catch clause
// of its own.
struct UsageError {
    std::string message;
};
// Thrown when a well-formed command cannot be carried out. main prints the message alone and exits
// with 1, while list catches it per file when it walks a folder.
struct RunError {
    std::string message;
};

// The whole text must be a number; strtod's own spellings of NaN and the
// infinities are accepted, leading blanks and trailing characters are not.
bool parse_double(const std::string& text, double& value) {
    // strtod skips leading blanks by itself, so they have to be refused beforehand. The cast
    // matters because isspace is undefined for negative char values.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Comparing with size() rather than looking for a terminator also refuses text with an
    // embedded null character. "1.5x" stops at the x and fails, "-inf" is consumed whole and
    // passes.
    return end == text.c_str() + text.size();
}

// Keeps empty parts and returns at least one: "a,,b" gives "a", "" and "b", and empty text gives a
// single empty part. Callers rely on this to notice missing items instead of silently skipping
// them.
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

// Throws unless text holds exactly count numbers. With count 4, "0,0,10" fails on the number of
// parts and "0,0,,10" on its empty third part. NaN and infinities pass, so callers that need
// finite values test for that themselves.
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
    // The shortest round-trip form of a double is at most 24 characters, so the result of to_chars
    // needs no error check. It writes no terminator, hence the string is built from the returned
    // end pointer.
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

using NamedValues = std::vector<std::pair<std::string, double>>;

// NAME=VALUE, the value any double strtod reads.
std::pair<std::string, double> parse_named_value(const std::string& text, const std::string& what) {
    // The first '=' separates name and value. "=1" is refused for its empty name here, and "gain="
    // further down because an empty value is not a number.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        throw UsageError{"malformed " + what + " '" + text + "': expected NAME=VALUE"};
    }
    double value = 0;
    if (!parse_double(text.substr(eq + 1), value)) {
        throw UsageError{"malformed value in " + what + " '" + text + "': not a number"};
    }
    return {text.substr(0, eq), value};
}

// Appends while keeping names unique, so a repeated name is an error rather than the last one
// winning. The order given is kept, and set_params later applies the values in that order.
void add_named_value(NamedValues& values, std::pair<std::string, double> value,
                     const std::string& what) {
    for (const auto& [name, unused] : values) {
        if (name == value.first) throw UsageError{what + " '" + name + "' given twice"};
    }
    values.push_back(std::move(value));
}

// The size test comes first because it keeps the unsigned subtraction from wrapping when text is
// shorter than end.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One --input argument after parsing. x and y apply to image sources and params to plug-in
// sources; is_plugin tells render which of the two it has.
struct InputArg {
    std::string port;
    std::string file;
    double x = 0, y = 0;
    bool is_plugin = false;
    NamedValues params;  // the upstream node's, for a plug-in source
};

// Selects the listener that main installs: important filters the lines, none drops them, and all
// installs nothing. none also turns off the renderer's own range warnings.
enum class LogMode { important, all, none };

struct Options {
    std::string command;
    std::string plugin;
    std::string output;
    std::vector<InputArg> inputs;
    NamedValues params;
    double frame = 0;
    int depth = 8;
    // Left empty when --rect is absent, which makes render ask the node for its bounding box
    // instead.
    std::optional<vrlu::HostRect> rect;
    LogMode log = LogMode::important;
};

// Splits PORT=SOURCE at the first '=', so later ones, such as those in a plug-in's parameter list,
// stay in the source. The plug-in form is tried first and returns early, so an '@' in such a
// source is not read as an offset.
InputArg parse_input(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        throw UsageError{"malformed --input '" + text +
                         "': expected PORT=FILE.png[@X,Y] or PORT=FILE.plugin[:NAME=VALUE,...]"};
    }
    InputArg arg;
    arg.port = text.substr(0, eq);
    arg.file = text.substr(eq + 1);
    // A plug-in source: the file ends in .plugin, or its parameters follow
    // the first ':' after ".plugin".
    const size_t plugin_end = arg.file.find(".plugin");
    if (plugin_end != std::string::npos) {
        // 7 is the length of ".plugin". For "b.plugin:gain=2", plugin_end is 1 and after is 8, the
        // index of the ':'; the list is then "gain=2" and the file is cut back to "b.plugin".
        const size_t after = plugin_end + 7;
        if (after == arg.file.size() || arg.file[after] == ':') {
            arg.is_plugin = true;
            if (after < arg.file.size()) {
                const std::string list = arg.file.substr(after + 1);
                // A ':' with nothing behind it still yields one empty item, which
                // parse_named_value refuses.
                for (const std::string& item : split(list, ',')) {
                    add_named_value(arg.params, parse_named_value(item, "--input parameter"),
                                    "parameter of --input " + arg.port);
                }
            }
            arg.file.resize(after);
            return arg;
        }
    }
    // An offset is what follows the last '@' of the file's own name.
    const size_t at = arg.file.rfind('@');
    if (at != std::string::npos && arg.file.find('/', at) == std::string::npos) {
        const std::vector<double> xy = parse_numbers(arg.file.substr(at + 1), 2, "input offset");
        // parse_numbers lets nan and inf through, but a position in the plane has to be finite.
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

// Reads the command first, then options and the plug-in path in any order. The render-only options
// are matched together with the command, so "list --depth 16" ends up in the unknown-option
// branch. Checks that need the whole line, such as a missing -o, come after the loop.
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
    // Advances i past the value so that the loop does not see it as an argument. The value is
    // taken as it stands, even with a leading '-', which is what lets "--frame -5" work.
    auto value_of = [&](const std::string& flag) -> std::string {
        if (i + 1 >= args.size()) throw UsageError{flag + " needs a value"};
        return args[++i];
    };
    bool log_given = false;
    // Repeating the same flag is harmless; only a mix of --log and --quiet is refused. log_given
    // is needed because o.log alone cannot tell the default from a choice.
    auto set_log = [&](LogMode mode) {
        if (log_given && o.log != mode) throw UsageError{"--log and --quiet exclude each other"};
        log_given = true;
        o.log = mode;
    };
    std::map<std::string, bool> seen_ports;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--quiet") {
            set_log(LogMode::none);
        } else if (a == "--log") {
            set_log(LogMode::all);
        } else if (o.command == "render" && (a == "-o" || a == "--output")) {
            o.output = value_of(a);
        } else if (o.command == "render" && a == "--input") {
            InputArg arg = parse_input(value_of(a));
            if (seen_ports[arg.port]) throw UsageError{"port '" + arg.port + "' given twice"};
            seen_ports[arg.port] = true;
            o.inputs.push_back(arg);
        } else if (o.command == "render" && a == "--param") {
            add_named_value(o.params, parse_named_value(value_of(a), "--param"), "parameter");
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
            // Only the form is checked here. Size and finiteness are left to check_output_rect, so
            // a bad rectangle counts as a RunError and not as a usage error.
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
        // imwrite picks its encoder from the extension, so anything but .png would write another
        // format or fail after the render. The comparison ignores case: OUT.PNG is accepted.
        const size_t dot = o.output.rfind('.');
        std::string ext = dot == std::string::npos ? "" : o.output.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext != ".png") throw UsageError{"output '" + o.output + "' must end in .png"};
    }
    return o;
}

// An image as an upstream fx renders it: four channels of 8 or 16 bits.
cv::Mat read_input(const std::string& file) {
    // imread reports a missing file just by returning an empty image, so stat runs first to get a
    // reason from errno.
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) {
        throw RunError{"cannot read input image '" + file + "': " + std::strerror(errno)};
    }
    cv::Mat image;
    try {
        // IMREAD_UNCHANGED keeps the stored depth and the alpha channel; the default mode would
        // convert to 8-bit BGR.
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
        // Grey with alpha: the grey plane is repeated for blue, green and red, and the second
        // plane becomes alpha. cvtColor has no conversion for this layout.
        case 2: {
            std::vector<cv::Mat> planes;
            cv::split(image, planes);
            cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, bgra);
            break;
        }
        // The added alpha is the maximum of the depth, 255 for 8-bit and 65535 for 16-bit images,
        // as in the grey case above.
        case 3: cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA); break;
        case 4: bgra = image; break;
        default: throw RunError{"input image '" + file + "' has an unusable channel count"};
    }
    return bgra;
}

// The written output must be creatable or writable before a long render
// starts. A file the check creates is removed again.
void check_output_writable(const std::string& path) {
    struct stat info;
    // Has to be known before fopen, which creates a missing file; afterwards the two cases could
    // not be told apart.
    const bool existed = ::stat(path.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode)) throw RunError{"cannot write '" + path + "': is a folder"};
    // Append mode opens without truncating, so an existing picture keeps its content if the render
    // fails later.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) throw RunError{"cannot write '" + path + "': " + std::strerror(errno)};
    std::fclose(file);
    if (!existed) std::remove(path.c_str());
}

// Listener for LogMode::none: it takes each line and does nothing with it.
void discard_line(const char*, void*) {}

// Lines whose text (after "[name (thread)]: ") starts with WARNING or ERROR.
void important_line(const char* line, void*) {
    // The severity is looked for only behind the first ")]: ", so a WARNING further along in a
    // message does not count. Lines without that prefix are dropped.
    const char* text = std::strstr(line, ")]: ");
    if (text == nullptr) return;
    text += 4;
    if (std::strncmp(text, "WARNING", 7) == 0 || std::strncmp(text, "ERROR", 5) == 0) {
        std::fputs(line, stderr);
    }
}

// Returns "(none)" for an empty list, so that messages ending in a list of ports or parameters
// still read properly.
std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "(none)" : text;
}

std::vector<std::string> param_names(const std::optional<host::PageRegistration>& pages) {
    std::vector<std::string> names;
    if (pages) {
        for (const host::ParamRegistration* p : pages->all_params()) names.push_back(p->name);
    }
    return names;
}

// Sets the named parameters of a node set up with pages; a value outside the
// registered range is passed on as it is, with a warning unless quiet.
void set_params(host::Node& node, const std::optional<host::PageRegistration>& pages,
                const NamedValues& values, const std::string& whose, bool warn) {
    for (const auto& [name, value] : values) {
        // A plug-in that registered no page has no known parameters, so any name given for it ends
        // in the error below, which then lists "(none)".
        const host::ParamRegistration* param = pages ? pages->find_param(name) : nullptr;
        if (param == nullptr) {
            throw RunError{"unknown parameter '" + name + "'" + whose + "; the plug-in registers: " +
                           join(param_names(pages))};
        }
        // Written as a negated in-range test because comparisons with NaN are false: for a range
        // of 0 to 1, nan fails both halves and is warned about, whereas "value < min || value >
        // max" would let it pass silently.
        if (warn && !(value >= param->min_value && value <= param->max_value)) {
            std::cerr << "morvik_render: warning: parameter '" << name << "'" << whose << " = "
                      << number_text(value) << " lies outside its range "
                      << number_text(param->min_value) << " to " << number_text(param->max_value)
                      << "; passed on unclamped\n";
        }
        node.set_param(name, value);
    }
}

// A plug-in loaded and started on host, and a node set up on it.
struct PluginNode {
    std::optional<host::Plugin> plugin;
    // Points to a node held by the host given to the constructor, so that host must outlive this
    // object.
    host::Node* node = nullptr;
    // Tells the destructor whether node_destroy is due. It stays false for list, which does not
    // call create().
    bool node_created = false;
    std::optional<host::PageRegistration> pages;

    // Brings the node up to the point where parameters can be overridden and ports connected:
    // load, init, setup, then ports and defaults from what setup declared. create() is a separate
    // step so that the caller can do both in between.
    PluginNode(host::Host& host, const std::string& path, const std::string& label) {
        try {
            plugin.emplace(path);
        } catch (const host::PluginError& e) {
            throw RunError{e.what()};
        }
        const int started = plugin->init(host);
        if (started != 0) {
            throw RunError{"plug-in '" + path + "' failed to start (" + std::to_string(started) + ")"};
        }
        node = &host.create_node(label);
        const int set_up = plugin->setup(*node);
        if (set_up != 0) throw RunError{"setup of '" + path + "' failed (" + std::to_string(set_up) + ")"};
        const std::vector<host::PageRegistration> registered = node->registrations();
        // If setup registered several pages, the last one counts. The record is a copy with its
        // own strings, so it does not depend on the plug-in's memory.
        if (!registered.empty()) pages = registered.back();
        node->add_declared_ports();
        // Defaults go in first; set_params afterwards overwrites the ones named on the command
        // line.
        if (pages) node->set_params_to_defaults(*pages);
    }

    void create() {
        const int created = plugin->node_create(*node);
        // Set before the result is checked, so node_destroy is called even after a node_create
        // that reported failure.
        node_created = true;
        if (created != 0) throw RunError{"node_create failed (" + std::to_string(created) + ")"};
    }

    // Undoes the start in reverse: the node goes first, then exit, then unload. Each call runs
    // code inside the plug-in, so unload has to be last.
    ~PluginNode() {
        if (plugin && plugin->loaded()) {
            if (node_created) plugin->node_destroy(*node);
            plugin->exit();
            plugin->unload();
        }
    }
};

// The rendered plug-in and the plug-ins feeding its ports, all on one host;
// the upstream ones go first when it ends.
struct Session {
    // Declared first and therefore destroyed last, since every PluginNode below holds a pointer to
    // a node on it.
    host::Host host;
    std::optional<PluginNode> main;
    // Held by pointer so that references to an element stay valid while the vector grows.
    std::vector<std::unique_ptr<PluginNode>> upstream;

    explicit Session(const std::string& path) {
        // Both options are set before the plug-in is loaded, so they are in place before its first
        // call to the host.
        host.options.sentinel_8u = cv::Scalar::all(0);
        host.options.sentinel_16u = cv::Scalar::all(0);
        main.emplace(host, path, "render");
    }
    ~Session() {
        // Spelled out so that the order does not hang on the order of the members: sources feeding
        // the main node end before it does, and both before the host.
        upstream.clear();
        main.reset();
    }
};

// Runs the plug-in just as far as setup, which is enough to know its ports and pages; no
// node_create and no rendering take place. The host is declared before the PluginNode so that it
// outlives it.
void list_one(const std::string& path) {
    host::Host host;
    PluginNode s(host, path, "list");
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

// Every .plugin file of a folder, in name order, a blank line between
// them. One that does not load is reported and the rest still listed.
int list(const Options& o) {
    struct stat info;
    // A path that cannot be examined is also treated as a single plug-in, so loading it produces
    // the error message.
    if (::stat(o.plugin.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        list_one(o.plugin);
        return 0;
    }
    DIR* dir = ::opendir(o.plugin.c_str());
    if (dir == nullptr) {
        throw RunError{"cannot read folder '" + o.plugin + "': " + std::strerror(errno)};
    }
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied at once, because the entry may be overwritten by the next readdir.
        const std::string name = entry->d_name;
        if (ends_with(name, ".plugin")) files.push_back(o.plugin + "/" + name);
    }
    ::closedir(dir);
    // readdir returns entries in no particular order; sorting makes the listing repeatable.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw RunError{"folder '" + o.plugin + "' holds no .plugin file"};
    int failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) std::cout << "\n";
        // Printed before loading, so a file that fails still has its heading on stdout while the
        // reason goes to stderr.
        std::cout << "file        " << files[i] << "\n";
        try {
            list_one(files[i]);
        } catch (const RunError& e) {
            std::cerr << "morvik_render: " << e.message << "\n";
            ++failed;
        }
    }
    // A single failure makes the exit code 1, even though the other files were listed.
    return failed == 0 ? 0 : 1;
}

// Guards the tile allocation in render. what names the source of the rectangle, so the message
// says whether --rect or the bounding box is to blame.
void check_output_rect(const vrlu::HostRect& r, const std::string& what) {
    const double w = r.x1 - r.x0, h = r.y1 - r.y0;
    // Testing the sides covers x1 and y1 as well, since an infinite or NaN end makes the
    // difference non-finite. It also catches finite ends whose difference overflows, such as
    // -1e308 to 1e308.
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(w) || !std::isfinite(h)) {
        throw RunError{what + " is not finite; give --rect X0,Y0,X1,Y1"};
    }
    if (!(w >= 1) || !(h >= 1)) throw RunError{what + " is less than one pixel wide or high"};
    // Fractions of a pixel do not count towards the area. 32768 x 8192 is exactly 268435456 and
    // passes; 32768 x 8193 is refused although both sides are within the limit.
    if (w > kMaxSide || h > kMaxSide || std::floor(w) * std::floor(h) > kMaxPixels) {
        throw RunError{what + " is too large to render: at most " + number_text(kMaxSide) +
                       " pixels a side and " + number_text(kMaxPixels) + " pixels in all"};
    }
}

// Cheap failures come first: images are read and the output path is probed before any plug-in is
// loaded. Then the sources are connected, parameters set and the node created, one frame is
// computed into a host tile, and that tile is written as the PNG.
void render(const Options& o) {
    const auto started = std::chrono::steady_clock::now();
    const bool warn = o.log != LogMode::none;
    std::vector<std::pair<InputArg, cv::Mat>> images;
    for (const InputArg& arg : o.inputs) {
        // Plug-in sources get an empty image as a placeholder, which keeps one list in the order
        // of the arguments.
        images.emplace_back(arg, arg.is_plugin ? cv::Mat() : read_input(arg.file));
    }
    check_output_writable(o.output);

    Session s(o.plugin);
    PluginNode& main = *s.main;
    host::Plugin& p = *main.plugin;
    host::Node& node = *main.node;
    // The names give bits per pixel: four channels of 16 bits make 64, four of 8 bits make 32.
    // Plug-in sources use the same type as the output.
    const int elem_type = o.depth == 16 ? vrlu::kTileType64P : vrlu::kTileType32P;

    const std::vector<std::string> ports = node.declared_port_names();
    for (auto& [arg, image] : images) {
        // Checked against the ports declared during setup, so a misspelled port stops the run
        // instead of leaving an input unconnected.
        if (std::find(ports.begin(), ports.end(), arg.port) == ports.end()) {
            throw RunError{"unknown port '" + arg.port + "'; the plug-in declares: " + join(ports)};
        }
        if (arg.is_plugin) {
            s.upstream.push_back(std::make_unique<PluginNode>(s.host, arg.file, arg.port));
            PluginNode& up = *s.upstream.back();
            // The upstream node gets its parameters before create(), in the same order as the main
            // node further down.
            set_params(*up.node, up.pages, arg.params, " of --input " + arg.port, warn);
            up.create();
            host::PluginSource& source = s.host.add_plugin_source(*up.plugin, *up.node);
            source.elem_type = elem_type;
            source.label = arg.file;
            node.connect(arg.port, source);
        } else {
            host::ImageSource& source = s.host.add_image_source(image, arg.x, arg.y);
            source.label = arg.file;
            node.connect(arg.port, source);
        }
    }
    set_params(node, main.pages, o.params, "", warn);
    // By now ports are connected and parameters set, so node_create already finds the node in its
    // final state. start_render and on_new_frame open the bracket that on_end_frame and end_render
    // close after the compute.
    main.create();
    p.start_render(node);
    p.on_new_frame(node);

    vrlu::HostRect rect;
    if (o.rect) {
        // Used as given, without rounding, unlike the bounding box below.
        rect = *o.rect;
        check_output_rect(rect, "the rectangle given by --rect");
    } else {
        vrlu::HostRect box{0, 0, 0, 0};
        if (p.do_get_bbox(node, o.frame, box) != 0) {
            throw RunError{"the node reports no bounding box (is an input connected?); "
                           "give --rect X0,Y0,X1,Y1"};
        }
        // A side at plus or minus DBL_MAX marks the box as unbounded in that direction. Tested
        // before rounding to give a clearer message than the size check would.
        if (box.x0 == -DBL_MAX || box.y0 == -DBL_MAX || box.x1 == DBL_MAX || box.y1 == DBL_MAX) {
            throw RunError{"the node's bounding box is unbounded; give --rect X0,Y0,X1,Y1"};
        }
        // The output picture covers the box in whole pixels.
        rect = vrlu::HostRect{std::floor(box.x0), std::floor(box.y0), std::ceil(box.x1),
                              std::ceil(box.y1)};
        // Checked after rounding outwards, because that can add up to a pixel on each side: 0.25
        // to 10.5 becomes 0 to 11, which is 11 pixels wide.
        check_output_rect(rect, "the node's bounding box");
    }

    host::Tile& tile = s.host.make_tile(rect, elem_type);
    if (!tile.has_memory()) throw RunError{"the host cannot hold the output rectangle"};
    p.do_compute(node, o.frame, tile);
    p.on_end_frame(node);
    p.end_render(node);
    const cv::Mat picture = tile.to_mat();

    // imwrite can fail in two ways, by throwing or by returning false, and both have to end in an
    // error.
    bool written = false;
    try {
        written = cv::imwrite(o.output, picture);
    } catch (const cv::Exception& e) {
        throw RunError{"cannot write '" + o.output + "': " + e.what()};
    }
    if (!written) throw RunError{"cannot write '" + o.output + "'"};
    // Covers everything from reading the inputs to writing the file, but not the shutdown of the
    // plug-ins, which follows when s goes out of scope.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f ms", ms);
    std::cout << "wrote " << o.output << ": " << picture.cols << "x" << picture.rows << ", "
              << o.depth << "-bit, rectangle " << number_text(rect.x0) << "," << number_text(rect.y0)
              << "," << number_text(rect.x1) << "," << number_text(rect.y1) << ", " << elapsed
              << "\n";
}

}  // namespace

// Exit codes: 0 for success, 1 for a run that failed, 2 for a command line that was not
// understood.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "morvik_render: " << e.message << "\n\n" << kUsage;
        return 2;
    }
    // Installed before any plug-in is loaded, so lines logged during init and setup are filtered
    // too.
    switch (options.log) {
        case LogMode::none: morvik_set_debug_listener(&discard_line, nullptr, nullptr); break;
        case LogMode::important: morvik_set_debug_listener(&important_line, nullptr, nullptr); break;
        case LogMode::all: break;
    }
    try {
        if (options.command == "list") return list(options);
        render(options);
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
