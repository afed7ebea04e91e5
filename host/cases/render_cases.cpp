// The same renders in the Linux and the Windows build: a fixed table of cases
// that every deliverable in a plug-in folder is rendered with, by name.
//
//   morvik_render_cases render PLUGIN_DIR OUT_DIR
//       renders every case of every MORVIK_*.plugin in PLUGIN_DIR into
//       OUT_DIR/<Effect>.<case>.raw
//       and the C runtime's powf, expf and logf over fixed inputs into
//       OUT_DIR/math.raw
//   morvik_render_cases compare PLUGIN_DIR RENDER_DIR
//       renders the same cases here and compares them with the files in
//       RENDER_DIR channel by channel, printing each case's share of
//       differing channels and largest difference, and how often and by how
//       much the two runtimes' powf, expf and logf differ. Fails when a file
//       is missing or a render differs, unless the case's render here called
//       powf, expf or logf (counted as they are called, below) and the two
//       runtimes' results of that function differ.
//
// Every input port gets its own synthetic image (smooth ramps, a disc of
// full alpha, premultiplied), built with integer arithmetic so both builds
// make the same pixels; parameters keep their defaults.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "host/host.h"
#include "host/plugin.h"
#include "host/render.h"
#include "platform/platform.h"

// The runtime functions whose results may differ between the builds.
enum MathFunction { kPowf, kExpf, kLogf, kMathFunctions };
const char* const kMathNames[kMathFunctions] = {"powf", "expf", "logf"};

#ifndef _WIN32
// This program exports its own powf, expf and logf, which the plug-ins it
// loads bind to before the C library's: each counts its calls and forwards
// to the C library's function.
std::atomic<long> g_math_calls[kMathFunctions];

template <class Fn>
Fn next_definition(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

extern "C" float powf(float x, float y) {
    static const auto real = next_definition<float (*)(float, float)>("powf");
    g_math_calls[kPowf].fetch_add(1, std::memory_order_relaxed);
    return real(x, y);
}
extern "C" float expf(float x) {
    static const auto real = next_definition<float (*)(float)>("expf");
    g_math_calls[kExpf].fetch_add(1, std::memory_order_relaxed);
    return real(x);
}
extern "C" float logf(float x) {
    static const auto real = next_definition<float (*)(float)>("logf");
    g_math_calls[kLogf].fetch_add(1, std::memory_order_relaxed);
    return real(x);
}
#endif

namespace {

namespace fs = std::filesystem;

// Calls of each function so far (always zero where they are not counted).
std::vector<long> math_calls() {
    std::vector<long> calls(kMathFunctions, 0);
#ifndef _WIN32
    for (int f = 0; f < kMathFunctions; ++f) calls[f] = g_math_calls[f].load();
#endif
    return calls;
}

// The functions over fixed inputs in the ranges the effects use them in:
// powf(x, p) for x in (0, 1) and a few exponents, expf over [-20, 20], logf
// over (0, 16]. Kept as the results' bit patterns.
std::vector<std::vector<uint32_t>> math_results() {
    constexpr int n = 1 << 18;
    const float exponents[] = {0.1f, 0.25f, 1.0f / 2.2f, 0.5f, 0.75f, 1.5f, 2.2f, 3.0f, 5.0f};
    std::vector<std::vector<uint32_t>> results(kMathFunctions);
    auto bits = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    // Through volatile: each value goes through the runtime's function.
    for (const float p : exponents) {
        for (int i = 0; i < n; ++i) {
            volatile float x = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
            volatile float e = p;
            results[kPowf].push_back(bits(powf(x, e)));
        }
    }
    for (int i = 0; i < 4 * n; ++i) {
        volatile float x = -20.0f + 40.0f * static_cast<float>(i) / static_cast<float>(4 * n);
        results[kExpf].push_back(bits(expf(x)));
        volatile float y = 16.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(4 * n);
        results[kLogf].push_back(bits(logf(y)));
    }
    return results;
}

struct Case {
    const char* name;
    int elem_type;
    double frame;
    int tile_width, tile_height;  // 0: one tile
};

const Case kCases[] = {
    {"defaults_8", vrlu::kTileType32P, 0, 0, 0},
    {"defaults_16", vrlu::kTileType64P, 0, 0, 0},
    {"frame7_16", vrlu::kTileType64P, 7, 0, 0},
    {"tiled_8", vrlu::kTileType32P, 0, 96, 64},
};

// The area rendered: the node's box where it is a finite one of sane size,
// otherwise a fixed frame.
const vrlu::HostRect kFallbackRect{0, 0, 320, 240};

cv::Mat input_image(int index, int mat_type) {
    const int rows = 120 + 8 * index, cols = 160 + 12 * index;
    const bool wide = CV_MAT_DEPTH(mat_type) == CV_16U;
    const int max = wide ? 65535 : 255;
    cv::Mat image(rows, cols, mat_type);
    const int cx = cols / 2 + 5 * index, cy = rows / 2 - 3 * index, r = rows / 3;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const int dx = x - cx, dy = y - cy;
            const int64_t alpha = dx * dx + dy * dy <= r * r ? max : int64_t(max) * ((x + 2 * y) % 97) / 96;
            const int64_t colour[3] = {int64_t(max) * x / (cols - 1), int64_t(max) * y / (rows - 1),
                                       int64_t(max) * ((x * 7 + y * 3 + 41 * index) % 256) / 255};
            for (int c = 0; c < 4; ++c) {
                const int64_t v = c < 3 ? colour[c] * alpha / max : alpha;
                if (wide) {
                    image.at<cv::Vec4w>(y, x)[c] = static_cast<uint16_t>(v);
                } else {
                    image.at<cv::Vec4b>(y, x)[c] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    return image;
}

std::vector<fs::path> plugin_files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".plugin" && name.rfind("MORVIK_", 0) == 0) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string effect_of(const fs::path& file) {
    return file.stem().string().substr(std::strlen("MORVIK_"));
}

struct Render {
    cv::Mat pixels;
    std::vector<long> math_calls;  // powf, expf, logf calls while rendering
};

// Each case rendered by the plug-in in a fresh host, the plug-in loaded anew.
std::vector<Render> render_cases(const fs::path& file) {
    std::vector<Render> renders;
    for (const Case& c : kCases) {
        const std::vector<long> calls_before = math_calls();
        host::Host h;
        host::Plugin plugin(file.string());
        if (plugin.init(h) != 0) throw host::PluginError("vorlo_plugin_init failed");
        host::Node& node = host::make_plugin_node(h, plugin);
        const int mat_type = host::mat_type_of(c.elem_type);
        int index = 0;
        for (const std::string& port : node.declared_port_names()) {
            node.connect(port, h.add_image_source(input_image(index, mat_type), 10.0 * index - 6,
                                                  7.0 * index - 4));
            ++index;
        }
        vrlu::HostRect rect{};
        const bool boxed = plugin.do_get_bbox(node, c.frame, rect) == 0 && std::isfinite(rect.x0) &&
                           std::isfinite(rect.y0) && std::isfinite(rect.x1) &&
                           std::isfinite(rect.y1) && rect.x1 > rect.x0 && rect.y1 > rect.y0 &&
                           rect.x1 - rect.x0 <= 1024 && rect.y1 - rect.y0 <= 1024;
        if (!boxed) rect = kFallbackRect;
        Render render;
        render.pixels = c.tile_width == 0
                            ? host::render_node(plugin, node, rect, c.elem_type, c.frame)
                            : host::render_node_tiled(plugin, node, rect, c.elem_type, c.frame,
                                                      c.tile_width, c.tile_height);
        plugin.node_destroy(node);
        plugin.unload();
        render.math_calls = math_calls();
        for (int f = 0; f < kMathFunctions; ++f) render.math_calls[f] -= calls_before[f];
        renders.push_back(std::move(render));
    }
    return renders;
}

fs::path render_file(const fs::path& dir, const std::string& effect, const Case& c) {
    return dir / (effect + "." + c.name + ".raw");
}

// A small header ("MORVIKRAW", columns, rows, OpenCV type) and the rows.
void write_raw(const fs::path& path, const cv::Mat& m) {
    std::ofstream out(path, std::ios::binary);
    out << "MORVIKRAW " << m.cols << " " << m.rows << " " << m.type() << "\n";
    for (int y = 0; y < m.rows; ++y) {
        out.write(reinterpret_cast<const char*>(m.ptr(y)), static_cast<std::streamsize>(m.cols * m.elemSize()));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool read_raw(const fs::path& path, cv::Mat& m) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int cols = 0, rows = 0, type = -1;
    if (!(in >> magic >> cols >> rows >> type) || magic != "MORVIKRAW" || in.get() != '\n') return false;
    if (cols < 0 || rows < 0 || cols > 1 << 14 || rows > 1 << 14 ||
        (type != CV_8UC4 && type != CV_16UC4)) {
        return false;
    }
    m.create(rows, cols, type);
    for (int y = 0; y < rows; ++y) {
        in.read(reinterpret_cast<char*>(m.ptr(y)), static_cast<std::streamsize>(cols * m.elemSize()));
    }
    return static_cast<bool>(in);
}

int render_all(const fs::path& plugin_dir, const fs::path& out_dir) {
    fs::create_directories(out_dir);
    int files = 0;
    for (const fs::path& file : plugin_files(plugin_dir)) {
        const std::string effect = effect_of(file);
        const std::vector<Render> renders = render_cases(file);
        for (size_t i = 0; i < renders.size(); ++i) {
            write_raw(render_file(out_dir, effect, kCases[i]), renders[i].pixels);
            ++files;
        }
    }
    std::ofstream math(out_dir / "math.raw", std::ios::binary);
    for (const std::vector<uint32_t>& values : math_results()) {
        math.write(reinterpret_cast<const char*>(values.data()),
                   static_cast<std::streamsize>(values.size() * sizeof(uint32_t)));
    }
    if (!math) throw std::runtime_error("cannot write math.raw");
    std::cout << "rendered " << files << " cases into " << out_dir.string() << "\n";
    return files > 0 ? 0 : 1;
}

// Which functions give other results in the other build, printing how often
// and by how much (in units in the last place).
std::vector<bool> compare_math(const fs::path& render_dir) {
    const std::vector<std::vector<uint32_t>> here = math_results();
    std::ifstream in(render_dir / "math.raw", std::ios::binary);
    std::vector<bool> differs(kMathFunctions, true);
    for (int f = 0; f < kMathFunctions; ++f) {
        std::vector<uint32_t> other(here[f].size());
        in.read(reinterpret_cast<char*>(other.data()),
                static_cast<std::streamsize>(other.size() * sizeof(uint32_t)));
        if (!in) {
            std::cout << kMathNames[f] << ": no results from the other build\n";
            continue;
        }
        size_t count = 0;
        int64_t max_ulps = 0;
        for (size_t i = 0; i < other.size(); ++i) {
            if (other[i] == here[f][i]) continue;
            ++count;
            max_ulps = std::max<int64_t>(max_ulps, std::llabs(int64_t(other[i]) - int64_t(here[f][i])));
        }
        differs[f] = count > 0;
        std::cout << kMathNames[f] << ": " << count << " of " << other.size() << " results differ ("
                  << 100.0 * static_cast<double>(count) / static_cast<double>(other.size())
                  << "%), by at most " << max_ulps << " ulp\n";
    }
    return differs;
}

int compare_all(const fs::path& plugin_dir, const fs::path& render_dir) {
    const std::vector<bool> math_differs = compare_math(render_dir);
    int compared = 0, failed = 0;
    for (const fs::path& file : plugin_files(plugin_dir)) {
        const std::string effect = effect_of(file);
        const std::vector<Render> renders = render_cases(file);
        for (size_t i = 0; i < renders.size(); ++i) {
            const Case& c = kCases[i];
            const cv::Mat& pixels = renders[i].pixels;
            std::string calls;
            for (int f = 0; f < kMathFunctions; ++f) {
                if (renders[i].math_calls[f] > 0 && math_differs[f]) {
                    calls += std::string(calls.empty() ? "" : ", ") + kMathNames[f];
                }
            }
            const bool exact = calls.empty();
            std::ostringstream line;
            line << effect << " " << c.name << ": ";
            cv::Mat other;
            bool ok = true;
            if (!read_raw(render_file(render_dir, effect, c), other)) {
                line << "no render from the other build";
                ok = false;
            } else if (other.size() != pixels.size() || other.type() != pixels.type()) {
                line << "size or type differs (" << other.cols << "x" << other.rows << " against "
                     << pixels.cols << "x" << pixels.rows << ")";
                ok = false;
            } else {
                cv::Mat diff;
                cv::absdiff(other.reshape(1), pixels.reshape(1), diff);
                double max_diff = 0;
                cv::minMaxLoc(diff, nullptr, &max_diff);
                const double channels = static_cast<double>(diff.total());
                const int differing = cv::countNonZero(diff);
                if (differing == 0) {
                    line << "identical";
                } else {
                    line << "differs in " << differing << " of " << channels << " channels ("
                         << 100.0 * differing / std::max(channels, 1.0) << "%), largest difference "
                         << max_diff;
                    if (!exact) line << " (it calls " << calls << ", which differ: reported only)";
                    ok = !exact;
                }
            }
            ++compared;
            failed += ok ? 0 : 1;
            std::cout << line.str() << "\n";
        }
    }
    std::cout << compared - failed << " passed, " << failed << " failed\n";
    return failed == 0 && compared > 0 ? 0 : 1;
}

}  // namespace

void drop_line(const char*, void*) {}

int main(int argc, char** argv) {
    // The plug-ins' log lines are not this program's output.
    morvik_set_debug_listener(&drop_line, nullptr, nullptr);
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "render") return render_all(args[1], args[2]);
        if (args.size() == 3 && args[0] == "compare") return compare_all(args[1], args[2]);
        std::cerr << "usage: morvik_render_cases render PLUGIN_DIR OUT_DIR\n"
                     "       morvik_render_cases compare PLUGIN_DIR RENDER_DIR\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "morvik_render_cases: " << e.what() << "\n";
        return 1;
    }
}
