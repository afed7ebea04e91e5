// What the benchmarks on the stand-in host share: the frame size, a started
// plug-in with one node, random frames, the OpenMP and OpenCV thread counts,
// registration of the runs, the split of a do_compute into the host's own
// share and the plug-in's, and a reporter that keeps every run's figures so
// that main can print ratios after the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "framework/fx.h"
#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using ParamSettings = std::vector<std::pair<std::string, double>>;

// Unless the environment says otherwise, OpenMP threads wait for work
// asleep: on a machine shared with other work, spinning waiters take the
// cores that a team's late member needs and every barrier waits for it. Must
// run before the first plug-in brings the OpenMP runtime in.
inline void prefer_passive_waiting() {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) setenv("OMP_WAIT_POLICY", "passive", 0);
    std::printf("OMP_WAIT_POLICY=%s\n", std::getenv("OMP_WAIT_POLICY"));
}

inline int all_threads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One thread, eight (the scaling target's count) when there are more, and all.
inline std::vector<int> thread_counts() {
    std::vector<int> counts = {1};
    if (all_threads() > 8) counts.push_back(8);
    if (all_threads() > 1) counts.push_back(all_threads());
    return counts;
}

// omp_set_num_threads of the runtime the loaded plug-in brought in; looked up
// each time, as the runtime may go away with the plug-in. False when none is
// loaded.
inline bool set_openmp_threads(int threads) {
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

// One thread means one OpenMP thread and one OpenCV thread (OpenCV's own
// loops and filters use its count). False when no OpenMP runtime is loaded.
inline bool set_threads(int threads) {
    cv::setNumThreads(threads);
    return set_openmp_threads(threads);
}

// set_openmp_threads, or set_threads with `opencv_too`, for a run: false,
// and the run marked as failed, when no OpenMP runtime is loaded.
inline bool use_threads(benchmark::State& state, int threads, bool opencv_too = true) {
    if (opencv_too ? set_threads(threads) : set_openmp_threads(threads)) return true;
    state.SkipWithError("no OpenMP runtime loaded");
    return false;
}

inline const char* depth_name(int elem_type) {
    return elem_type == vrlu::kTileType32P ? "8bit" : "16bit";
}

inline std::string threads_suffix(int threads) { return "/threads:" + std::to_string(threads); }

// A frame of uniformly random channel values over the whole range of the
// depth of `type` (a cv::Mat type).
inline cv::Mat random_frame(int type, uint64_t seed, int rows = kHeight, int cols = kWidth) {
    cv::Mat frame(rows, cols, type);
    cv::RNG(seed).fill(frame, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return frame;
}

// A started plug-in with one node on its own host; the scene connects the
// node's ports and makes the output tile.
struct PluginScene {
    explicit PluginScene(const std::string& effect, const char* dir = MORVIK_PLUGIN_DIR)
        : plugin(host::plugin_path(dir, effect)) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
    }

    void connect(const std::string& port, cv::Mat image, double x = 0, double y = 0) {
        node->connect(port, host.add_image_source(std::move(image), x, y));
    }
    void set_params(const ParamSettings& params) {
        for (const auto& [name, value] : params) node->set_param(name, value);
    }
    void make_output(const vrlu::HostRect& rect, int elem_type) { out = &host.make_tile(rect, elem_type); }
    void make_frame_output(int elem_type) { make_output({0, 0, kWidth, kHeight}, elem_type); }
    void compute() { plugin.do_compute(*node, 0, *out); }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

// The single-input scene: "Input" a random full frame, the output tile over
// the same frame.
struct EffectScene : PluginScene {
    EffectScene(const std::string& effect, int elem_type, const ParamSettings& params = {})
        : PluginScene(effect) {
        connect("Input", random_frame(host::mat_type_of(elem_type), 17));
        set_params(params);
        make_frame_output(elem_type);
    }
};

// Runs `call` once per iteration, clearing the captured log lines after each
// (the capture keeps them off the terminal).
template <class Call>
void loop_quietly(benchmark::State& state, host::LogCapture& quiet, Call&& call) {
    for (auto _ : state) {
        call();
        quiet.clear();
    }
}

inline void count_pixels(benchmark::State& state, int64_t width = kWidth, int64_t height = kHeight) {
    state.SetItemsProcessed(state.iterations() * width * height);
}

// One do_compute of the single-input scene of `effect` with `params`, on
// `threads` OpenMP and OpenCV threads; pixels per second with count_items.
inline void time_effect_scene(benchmark::State& state, const std::string& effect, int elem_type,
                              const ParamSettings& params, int threads, bool count_items) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    EffectScene scene(effect, elem_type, params);
    set_threads(threads);
    loop_quietly(state, quiet, [&] { scene.compute(); });
    if (count_items) count_pixels(state);
    state.counters["threads"] = threads;
}

// MyFx::compute of the effect this benchmark is built with, on its own:
// without the host's tile copies, which run on one thread.
inline void time_compute(benchmark::State& state, const vrlu::Params& params, const vrlu::InputSet& inputs,
                         cv::Mat& out, int threads) {
    host::LogCapture quiet;
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    set_threads(threads);
    loop_quietly(state, quiet, [&] { fx->compute(vrlu::RenderConfig{}, params, inputs, out); });
    count_pixels(state);
}

// Registers a run timed in real time and reported in milliseconds.
template <class Function, class... Args>
benchmark::internal::Benchmark* add(const std::string& name, Function&& function, Args&&... args) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Function>(function),
                                        std::forward<Args>(args)...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Times each iteration of do_compute by hand and takes the host's time in its
// answers out of it: the remainder is what the plug-in itself spent. Both are
// reported as counters in milliseconds per call, "plugin_ms" and "host_ms".
template <class Call>
void time_plugin_share(benchmark::State& state, host::Host& host, Call&& call) {
    double plugin_seconds = 0, host_seconds = 0;
    for (auto _ : state) {
        const auto host_before = host.time_in_calls();
        const auto start = std::chrono::steady_clock::now();
        call();
        const std::chrono::duration<double> whole = std::chrono::steady_clock::now() - start;
        const std::chrono::duration<double> in_host = host.time_in_calls() - host_before;
        state.SetIterationTime(whole.count());
        plugin_seconds += whole.count() - in_host.count();
        host_seconds += in_host.count();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["plugin_ms"] = 1e3 * plugin_seconds / n;
    state.counters["host_ms"] = 1e3 * host_seconds / n;
}

// The least of the repetitions: on a machine shared with other work, the
// run the others disturbed least.
inline double least(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Adds the "min" aggregate to a benchmark (with --benchmark_repetitions).
inline benchmark::internal::Benchmark* with_min(benchmark::internal::Benchmark* b) {
    return b->ComputeStatistics("min", least);
}

// Keeps the counters and the time per iteration of every run that did not
// fail, by name (without the repetition count and the time type), so that
// main can print ratios after the runs. With repetitions, the aggregate
// named at construction ("min", added by with_min, or "median") replaces
// the single runs.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double real_ms = 0;
        std::map<std::string, double> counters;
    };

    explicit KeepingReporter(std::string aggregate = "min") : aggregate_(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != aggregate_) continue;
            } else if (run.repetitions > 1) {
                continue;
            }
            Figures f;
            f.real_ms = run.GetAdjustedRealTime();
            for (const auto& [key, counter] : run.counters) f.counters[key] = counter.value;
            figures[name] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Figures* find(const std::string& name) const {
        auto it = figures.find(name);
        return it == figures.end() ? nullptr : &it->second;
    }

    // The time per iteration of a run in its unit, 0 where it did not run.
    double time(const std::string& name) const {
        const Figures* f = find(name);
        return f == nullptr ? 0.0 : f->real_ms;
    }

    std::map<std::string, Figures> figures;

private:
    std::string aggregate_;
};

// Parses the command line and runs the selected benchmarks, through
// `reporter` when given (its counters in columns), else through the
// library's own reporter; false on arguments it does not know.
inline bool run_all(int* argc, char** argv, KeepingReporter* reporter = nullptr) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    if (reporter != nullptr) {
        benchmark::RunSpecifiedBenchmarks(reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    return true;
}

// For each (effect, primitive) pair of run names that both ran:
// "<effect>: <ratio> times <primitive_text>".
inline void print_ratios(const KeepingReporter& reporter,
                         const std::vector<std::pair<std::string, std::string>>& pairs,
                         const char* primitive_text) {
    for (const auto& [effect, primitive] : pairs) {
        const KeepingReporter::Figures* e = reporter.find(effect);
        const double p = reporter.time(primitive);
        if (e != nullptr && p > 0) std::printf("%s: %.2f times %s\n", effect.c_str(), e->real_ms / p, primitive_text);
    }
}

// For each depth, one thread's time over each other thread count's, of the
// runs named <prefix>/<depth>/threads:<n>.
inline void print_scaling(const KeepingReporter& reporter, const std::string& prefix) {
    const std::vector<int> counts = thread_counts();
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        const std::string base = prefix + "/" + depth_name(elem_type);
        const double one = reporter.time(base + threads_suffix(counts.front()));
        if (one <= 0) continue;
        for (size_t i = 1; i < counts.size(); ++i) {
            const double many = reporter.time(base + threads_suffix(counts[i]));
            if (many <= 0) continue;
            std::printf("  %s: %.2fx on %d threads\n", base.c_str(), one / many, counts[i]);
        }
    }
}

}  // namespace bench
