// Ripplepane at 1920x1080 with its defaults over a smooth ripple field, 8 and
// 16 bits, on one thread, on 8 and on all of them: one do_compute through the
// stand-in host, and MyFx::compute on its own (the host's tile copies of the
// two inputs and the output, which run on one thread, are left out there).
// Beside it the primitive that dominates it: GaussianBlur of the same kernel
// (2 round(1080 * 0.01) + 1 = 23) on the same frame, and one plain pass over
// the frame (a copy). After the runs the ratios to blur + pass at the same
// depth and thread count, and the thread scaling, are printed.
//
// OpenCV here runs its blur on its own thread pool: with the OpenMP runtime's
// default active waiting, the two pools take cores from each other between
// the blur and the per-pixel loop, and the scaling with threads drops; run
// with OMP_WAIT_POLICY=passive to see the loops' own scaling.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/noise/packed_field.h"
#include "framework/fx.h"
#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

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

// One thread means one OpenMP thread and one OpenCV thread.
bool set_threads(int threads) {
    cv::setNumThreads(threads);
    return set_openmp_threads(threads);
}

cv::Mat random_frame(int type, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat frame(kHeight, kWidth, type);
    rng.fill(frame, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return frame;
}

std::vector<int> thread_counts() {
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (all_threads > 8) return {1, 8, all_threads};
    return {1, all_threads};
}

std::string suffix(int elem_type, int threads) {
    return std::string(elem_type == vrlu::kTileType32P ? "8bit" : "16bit") +
           "/threads:" + std::to_string(threads);
}

// Keeps each run's real time per iteration, by name, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            const std::string tag = "/real_time";
            if (name.size() > tag.size() &&
                name.compare(name.size() - tag.size(), tag.size(), tag) == 0) {
                name.resize(name.size() - tag.size());
            }
            times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void print_scaling(const std::map<std::string, double>& times, const std::string& prefix) {
    const std::vector<int> counts = thread_counts();
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        const auto one = times.find(prefix + "/" + suffix(elem_type, counts.front()));
        if (one == times.end()) continue;
        for (size_t i = 1; i < counts.size(); ++i) {
            const auto many = times.find(prefix + "/" + suffix(elem_type, counts[i]));
            if (many == times.end()) continue;
            std::printf("  %s/%s: %.2fx on %d threads\n", prefix.c_str(),
                        elem_type == vrlu::kTileType32P ? "8bit" : "16bit",
                        one->second / many->second, counts[i]);
        }
    }
}

template <class Fn>
void register_each(const std::string& prefix, Fn fn) {
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        for (int threads : thread_counts()) {
            benchmark::RegisterBenchmark((prefix + "/" + suffix(elem_type, threads)).c_str(), fn,
                                         elem_type, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

constexpr int kKernel = 23;
const vrlu::Params kDefaults = {1, 2, 1, 1, 0, 0, 0, 0.01};

// A smooth height field of ripples, packed into an 8-bit carrier.
cv::Mat ripple_field() {
    cv::Mat field(kHeight, kWidth, CV_32FC1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            field.at<float>(y, x) = 0.5f * std::sin(x / 40.0f) * std::cos(y / 30.0f);
        }
    }
    cv::Mat carrier(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0));
    packed_field::write_field(field, carrier);
    return carrier;
}

void BM_Host(benchmark::State& state, int elem_type, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    host::Host host;
    host::Plugin plugin(host::plugin_path(MORVIK_PLUGIN_DIR, "Ripplepane"));
    plugin.init(host);
    host::Node& node = host::make_plugin_node(host, plugin);
    node.connect("Input", host.add_image_source(random_frame(host::mat_type_of(elem_type), 7)));
    node.connect("Noise", host.add_image_source(ripple_field()));
    host::Tile& out = host.make_tile({0, 0, kWidth, kHeight}, elem_type);
    if (!set_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    for (auto _ : state) {
        plugin.do_compute(node, 0, out);
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_Compute(benchmark::State& state, int elem_type, int threads) {
    host::LogCapture quiet;
    const int type = host::mat_type_of(elem_type);
    vrlu::InputSet inputs(3);
    inputs.set_input(0, random_frame(type, 7), {0, 0});
    inputs.set_input(1, ripple_field(), {0, 0});
    cv::Mat out(kHeight, kWidth, type, cv::Scalar::all(0));
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    set_threads(threads);
    for (auto _ : state) {
        fx->compute(vrlu::RenderConfig{}, kDefaults, inputs, out);
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_GaussianBlur(benchmark::State& state, int elem_type, int threads) {
    const cv::Mat frame = random_frame(host::mat_type_of(elem_type), 7);
    cv::Mat blurred;
    set_threads(threads);
    for (auto _ : state) {
        cv::GaussianBlur(frame, blurred, cv::Size(kKernel, kKernel), 0, 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(blurred.data);
    }
}

void BM_FramePass(benchmark::State& state, int elem_type, int threads) {
    const cv::Mat frame = random_frame(host::mat_type_of(elem_type), 7);
    cv::Mat copy(frame.size(), frame.type());
    set_threads(threads);
    for (auto _ : state) {
        frame.copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
}

void print_ratios(const std::map<std::string, double>& times) {
    std::printf("\nRipplepane against GaussianBlur %dx%d plus one pass over the frame:\n", kKernel,
                kKernel);
    for (const char* kind : {"compute", "host"}) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int threads : thread_counts()) {
                const std::string s = suffix(elem_type, threads);
                const auto effect = times.find(std::string("Ripplepane/") + kind + "/" + s);
                const auto blur = times.find("GaussianBlur23/" + s);
                const auto pass = times.find("FramePass/" + s);
                if (effect == times.end() || blur == times.end() || pass == times.end()) continue;
                std::printf("  %-8s %-16s %8.2f ms / (%.2f + %.2f ms) = %.2fx\n", kind, s.c_str(),
                            effect->second, blur->second, pass->second,
                            effect->second / (blur->second + pass->second));
            }
        }
    }
    std::printf("Thread scaling (one thread / all threads):\n");
    print_scaling(times, "Ripplepane/compute");
    print_scaling(times, "Ripplepane/host");
}

}  // namespace

int main(int argc, char** argv) {
    register_each("Ripplepane/host", BM_Host);
    register_each("Ripplepane/compute", BM_Compute);
    register_each("GaussianBlur23", BM_GaussianBlur);
    register_each("FramePass", BM_FramePass);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter.times);
    benchmark::Shutdown();
    return 0;
}
