// Ripplepane and Mirrorwheel through the stand-in host: one do_compute of a
// 1920x1080 output at the defaults, 8 and 16 bits, on one thread and on all
// of them. Beside Ripplepane, the primitive that dominates it: GaussianBlur
// of the same kernel (2 round(1080 * 0.01) + 1 = 23) on the same frame, and
// one plain pass over the frame (a copy). After the runs the ratio of each
// Ripplepane run to blur + pass at the same depth and thread count is
// printed.
//
// The plug-ins bring the OpenMP runtime into the process; the thread count is
// set through that same runtime, found by name once a plug-in is loaded, and
// through OpenCV for its own parallel loops (the blur).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/noise/packed_field.h"
#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

// Times two plug-in effects and two plain OpenCV operations on frames of one size, then prints how
// they compare. Each effect run builds its own host, plug-in and node, sets the thread counts once
// the plug-in is loaded, and times do_compute alone. The reporter stores each run's time under its
// name, and the ratio printer looks the times up by rebuilding those names, so registration and
// printing must spell them alike. Registration comes before the run, and printing after it.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kKernel = 23;

// The names are tried in order and the first runtime already in the process decides the result,
// even if the symbol is absent from it. RTLD_NOLOAD keeps dlopen from loading a second runtime
// whose thread count the plug-in would not use.
bool set_openmp_threads(int threads) {
    using SetThreads = void (*)(int);
    for (const char* name : {"libgomp.so.1", "libomp.so", "libomp.so.5"}) {
        void* runtime = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (runtime == nullptr) continue;
        const auto set = reinterpret_cast<SetThreads>(dlsym(runtime, "omp_set_num_threads"));
        if (set != nullptr) set(threads);
        // Gives back the reference that dlopen took; the plug-in's own reference keeps the runtime
        // loaded.
        dlclose(runtime);
        return set != nullptr;
    }
    return false;
}

// A fixed seed gives the same pixels on every call with the same type, so effect, blur and copy
// all work on identical data.
cv::Mat random_frame(int type, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat frame(kHeight, kWidth, type);
    // The upper bound is exclusive: 256 yields 0 to 255 and 65536 yields 0 to 65535.
    rng.fill(frame, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return frame;
}

// A smooth height field of ripples, packed into an 8-bit carrier.
cv::Mat ripple_field() {
    cv::Mat field(kHeight, kWidth, CV_32FC1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Values stay within -0.5 to 0.5. A ripple repeats about every 251 pixels across (2 pi
            // * 40) and 188 down (2 pi * 30).
            field.at<float>(y, x) = 0.5f * std::sin(x / 40.0f) * std::cos(y / 30.0f);
        }
    }
    cv::Mat carrier(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0));
    packed_field::write_field(field, carrier);
    return carrier;
}

// Members are destroyed in reverse order, so the plug-in goes before the host it was initialised
// with. The two pointers refer to objects handed out by reference and are not deleted here.
struct Scene {
    Scene(const std::string& effect, int elem_type)
        : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, effect)) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        node->connect("Input", host.add_image_source(random_frame(host::mat_type_of(elem_type), 7)));
        // The carrier stays 8-bit even when the input and output are 16-bit.
        if (effect == "Ripplepane") node->connect("Noise", host.add_image_source(ripple_field()));
        out = &host.make_tile({0, 0, kWidth, kHeight}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

void BM_Effect(benchmark::State& state, const std::string& effect, int elem_type, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(effect, elem_type);
    // Must follow the scene's construction, which loads the plug-in and with it the runtime
    // searched for here.
    if (!set_openmp_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    cv::setNumThreads(threads);
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        // Emptied on every pass so that captured lines do not pile up over many iterations; this
        // happens inside the timed loop.
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["threads"] = threads;
}

void BM_GaussianBlur(benchmark::State& state, int type, int threads) {
    const cv::Mat frame = random_frame(type, 7);
    cv::Mat blurred;
    cv::setNumThreads(threads);
    for (auto _ : state) {
        // With sigma 0, OpenCV derives it from the kernel size: 0.3 * ((23 - 1) / 2 - 1) + 0.8 =
        // 3.8.
        cv::GaussianBlur(frame, blurred, cv::Size(kKernel, kKernel), 0, 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(blurred.data);
    }
    state.counters["threads"] = threads;
}

void BM_FramePass(benchmark::State& state, int type, int threads) {
    const cv::Mat frame = random_frame(type, 7);
    // Allocated up front with the frame's size and type, so copyTo reuses the buffer and no
    // iteration pays for an allocation.
    cv::Mat copy(frame.size(), frame.type());
    cv::setNumThreads(threads);
    for (auto _ : state) {
        frame.copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
    state.counters["threads"] = threads;
}

// Keeps each run's real time per iteration, by name, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            // UseRealTime appends this tag to the reported name. Cutting it turns
            // "FramePass/8bit/threads:1/real_time" back into the registered name that print_ratios
            // looks up.
            const std::string tag = "/real_time";
            if (name.size() > tag.size() && name.compare(name.size() - tag.size(), tag.size(), tag) == 0) {
                name.resize(name.size() - tag.size());
            }
            // The time is per iteration in the run's own unit, milliseconds for all runs here. A
            // repeated name overwrites the earlier figure.
            times[name] = run.GetAdjustedRealTime();
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

std::string suffix(int elem_type, int threads) {
    return std::string(elem_type == vrlu::kTileType32P ? "8bit" : "16bit") +
           "/threads:" + std::to_string(threads);
}

std::vector<int> thread_counts() {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // print_ratios relies on this order: the front is one thread, the back all of them.
    return {1, all_threads};
}

void register_all() {
    for (const char* effect : {"Ripplepane", "Mirrorwheel"}) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int threads : thread_counts()) {
                const std::string name = std::string(effect) + "/" + suffix(elem_type, threads);
                benchmark::RegisterBenchmark(name.c_str(), BM_Effect, std::string(effect), elem_type,
                                             threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        const int type = host::mat_type_of(elem_type);
        for (int threads : thread_counts()) {
            // The 23 in the name is written out, here and in print_ratios, and has to follow
            // kKernel.
            benchmark::RegisterBenchmark(("GaussianBlur23/" + suffix(elem_type, threads)).c_str(),
                                         BM_GaussianBlur, type, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("FramePass/" + suffix(elem_type, threads)).c_str(),
                                         BM_FramePass, type, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

void print_ratios(const std::map<std::string, double>& times) {
    std::printf("\nRipplepane against GaussianBlur %dx%d plus one pass over the frame:\n", kKernel,
                kKernel);
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        for (int threads : thread_counts()) {
            const std::string s = suffix(elem_type, threads);
            const auto effect = times.find("Ripplepane/" + s);
            const auto blur = times.find("GaussianBlur23/" + s);
            const auto pass = times.find("FramePass/" + s);
            // A run left out by a command-line filter has no entry, so its line is skipped.
            if (effect == times.end() || blur == times.end() || pass == times.end()) continue;
            // For example, 30 ms against 8 + 2 ms prints 3.00x.
            std::printf("  %-18s %8.2f ms / (%.2f + %.2f ms) = %.2fx\n", s.c_str(),
                        effect->second, blur->second, pass->second,
                        effect->second / (blur->second + pass->second));
        }
    }
    std::printf("Thread scaling (one thread / all threads):\n");
    for (const char* effect : {"Ripplepane", "Mirrorwheel"}) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            const std::vector<int> counts = thread_counts();
            const auto one = times.find(std::string(effect) + "/" + suffix(elem_type, counts.front()));
            const auto all = times.find(std::string(effect) + "/" + suffix(elem_type, counts.back()));
            if (one == times.end() || all == times.end()) continue;
            std::printf("  %s/%s: %.2fx on %d threads\n", effect,
                        elem_type == vrlu::kTileType32P ? "8bit" : "16bit",
                        one->second / all->second, counts.back());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the program before
    // a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter.times);
    benchmark::Shutdown();
    return 0;
}
