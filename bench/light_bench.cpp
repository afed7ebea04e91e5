// Starspike and Haloswell through the stand-in host: one do_compute of a
// 1920x1080 output (a 1720x880 input inside the default 100-pixel margin),
// default parameters, 8 and 16 bits, on one thread, on 8 and on all of them,
// beside the OpenCV call that dominates each at the same size: filter2D with
// Starspike's kernel (217 x 217 for 1080 rows) and GaussianBlur with
// Haloswell's 11 x 11 kernel, on a three-channel float image. The shared
// per-pixel passes (the decode step into a zero-filled light image, and the
// encode pass with gain) are timed on their own as well, since through the
// host the tile copies around them, which run on one thread, hide their
// scaling. At the end the ratios are printed.
//
// One thread means one OpenMP thread and one OpenCV thread; the plug-ins
// bring the OpenMP runtime into the process, and its thread count is set
// through that same runtime, found by name once a plug-in is loaded.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"
#include "linear_light.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMargin = 100;

struct LightScene {
    LightScene(const std::string& effect, int elem_type)
        : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, effect)) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        const int type = host::mat_type_of(elem_type);
        const double max = elem_type == vrlu::kTileType32P ? 255 : 65535;
        cv::Mat input(kHeight - 2 * kMargin, kWidth - 2 * kMargin, type);
        cv::RNG(3).fill(input, cv::RNG::UNIFORM, 0, max + 1);
        node->connect("Input", host.add_image_source(input, kMargin, kMargin));
        out = &host.make_tile({0, 0, kWidth, kHeight}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

// omp_set_num_threads of the runtime the loaded plug-in brought in; looked up
// each time, as the runtime may go away with the plug-in. False when none is
// loaded.
bool set_openmp_threads(int threads) {
    using SetThreads = void (*)(int);
    for (const char* name : {"libgomp.so.1", "libomp.so", "libomp.so.5"}) {
        void* runtime = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (runtime == nullptr) continue;
        const auto set = reinterpret_cast<SetThreads>(dlsym(runtime, "omp_set_num_threads"));
        if (set != nullptr) set(threads);
        dlclose(runtime);
        return set != nullptr;
    }
    return false;
}

using ParamSettings = std::vector<std::pair<std::string, double>>;

void BM_Effect(benchmark::State& state, const std::string& effect, int elem_type,
               const ParamSettings& settings, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    LightScene scene(effect, elem_type);
    for (const auto& [name, value] : settings) scene.node->set_param(name, value);
    if (!set_openmp_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    const int previous_cv_threads = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    }
    cv::setNumThreads(previous_cv_threads);
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

cv::Mat light_image() {
    cv::Mat light(kHeight, kWidth, CV_32FC3);
    cv::RNG(5).fill(light, cv::RNG::UNIFORM, 0.0, 3.0);
    return light;
}

// A 217 x 217 kernel with six lit rays, like Starspike's; the filter's cost
// does not depend on the weights.
void BM_Filter2D(benchmark::State& state, int threads) {
    const cv::Mat light = light_image();
    const int v = 108;
    cv::Mat kernel(2 * v + 1, 2 * v + 1, CV_32F, cv::Scalar::all(0));
    for (int i = 0; i < 6; ++i) {
        const double t = i * CV_PI / 3 + 0.26;
        cv::line(kernel, {v, v}, {cvRound(v + v * std::cos(t)), cvRound(v + v * std::sin(t))},
                 cv::Scalar::all(0.01));
    }
    const int previous_cv_threads = cv::getNumThreads();
    cv::setNumThreads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::filter2D(light, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(previous_cv_threads);
}

void BM_GaussianBlur(benchmark::State& state, int threads) {
    const cv::Mat light = light_image();
    const int previous_cv_threads = cv::getNumThreads();
    cv::setNumThreads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(light, out, cv::Size(11, 11), 0, 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(previous_cv_threads);
}

template <class T>
void BM_Decode(benchmark::State& state, int threads) {
    constexpr double max = sizeof(T) == 1 ? 255 : 65535;
    const int type = sizeof(T) == 1 ? CV_8UC4 : CV_16UC4;
    cv::Mat input(kHeight, kWidth, type);
    cv::RNG(7).fill(input, cv::RNG::UNIFORM, 0, max + 1);
    vrlu::InputSet inputs(1);
    inputs.set_input(0, input, {0, 0});
    const cv::Mat out(kHeight, kWidth, type);
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    set_openmp_threads(threads);
    for (auto _ : state) {
        std::optional<cv::Mat> light = light::decode_light_image<T>(inputs, out, 1.0f, 2.2f);
        benchmark::DoNotOptimize(light->data);
    }
    cv::setNumThreads(previous);
}

template <class T>
void BM_Encode(benchmark::State& state, int threads) {
    const cv::Mat light = light_image();
    cv::Mat out(kHeight, kWidth, sizeof(T) == 1 ? CV_8UC4 : CV_16UC4);
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    set_openmp_threads(threads);
    for (auto _ : state) {
        light::expose_bgr_gain_opaque_rows<T>(2.0f, light, 1.0f, 2.2f, out);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(previous);
}

// Collects every run's real time per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            const std::string tail = "/real_time";
            if (name.size() > tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                name.resize(name.size() - tail.size());
            }
            if (!run.error_occurred) times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

std::vector<int> thread_counts() {
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts = {1};
    if (all > 8) counts.push_back(8);
    if (all > 1) counts.push_back(all);
    return counts;
}

std::string suffix(int threads) { return "/threads:" + std::to_string(threads); }

struct EffectRun {
    const char* label;
    const char* effect;
    ParamSettings settings;
    const char* primitive;
};

const std::vector<EffectRun>& effect_runs() {
    static const std::vector<EffectRun> runs = {
        {"Starspike", "Starspike", {}, "filter2D"},
        {"Haloswell", "Haloswell", {}, "GaussianBlur"},
    };
    return runs;
}

void register_all() {
    for (int threads : thread_counts()) {
        benchmark::RegisterBenchmark(("filter2D" + suffix(threads)).c_str(), BM_Filter2D, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GaussianBlur" + suffix(threads)).c_str(), BM_GaussianBlur,
                                     threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        const auto add = [&](const std::string& name, auto function) {
            benchmark::RegisterBenchmark((name + suffix(threads)).c_str(), function, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("decode/8bit", BM_Decode<uint8_t>);
        add("decode/16bit", BM_Decode<uint16_t>);
        add("encode/8bit", BM_Encode<uint8_t>);
        add("encode/16bit", BM_Encode<uint16_t>);
        for (const EffectRun& run : effect_runs()) {
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                const std::string name = std::string(run.label) + "/" +
                                         (elem_type == vrlu::kTileType32P ? "8bit" : "16bit") +
                                         suffix(threads);
                benchmark::RegisterBenchmark(name.c_str(), BM_Effect, std::string(run.effect),
                                             elem_type, run.settings, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
}

void print_ratios(const std::map<std::string, double>& times) {
    const auto find = [&](const std::string& name) {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    };
    std::printf("\n%-34s %10s %12s %12s\n", "run", "ms", "vs primitive", "speed-up");
    std::vector<std::pair<std::string, std::string>> labels;
    for (const EffectRun& run : effect_runs()) labels.emplace_back(run.label, run.primitive);
    labels.emplace_back("decode", "");
    labels.emplace_back("encode", "");
    for (const auto& [label, primitive_name] : labels) {
        for (const char* depth : {"8bit", "16bit"}) {
            for (int threads : thread_counts()) {
                const std::string name = label + "/" + depth + suffix(threads);
                const double t = find(name);
                if (t == 0.0) continue;
                const double primitive =
                    primitive_name.empty() ? 0.0 : find(primitive_name + suffix(threads));
                const double one = find(label + "/" + depth + suffix(1));
                char versus[32] = "";
                if (primitive > 0.0) std::snprintf(versus, sizeof versus, "%.2fx", t / primitive);
                std::printf("%-34s %10.1f %12s %11.2fx\n", name.c_str(), t, versus, one / t);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter.times);
    benchmark::Shutdown();
    return 0;
}
