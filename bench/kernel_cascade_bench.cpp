// KernelCascade through the stand-in host: one do_compute of a 1920x1080
// input convolved with a 64x64 kernel image on "A", 8 and 16 bits, at the
// defaults (margin 100: a 2160x1280 transform) and at a large kernel and
// margin ("scale_a" 8, margin 1024: a 4000x3200 transform), on one thread
// and on all. Beside it the transforms the effect makes, at the same size:
// for each of the four channels two forward complex dft (the padded channel
// and the kernel's channel) and one inverse, the channels one after another
// on one thread, concurrently on all; the ratio effect / primitive is
// printed after the runs.
//
// The plug-in brings the OpenMP runtime into the process; its thread count
// is set through that same runtime, found by name once the plug-in is
// loaded. OpenCV's own thread count is set alike for both sides.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Setting {
    const char* name;
    double scale;
    int margin;
};
const Setting kSettings[] = {{"default", 1.0, 100}, {"large", 8.0, 1024}};

bool set_threads(int threads) {
    cv::setNumThreads(threads);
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

struct Scene {
    Scene(int elem_type, const Setting& setting)
        : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, "KernelCascade")) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        const int type = host::mat_type_of(elem_type);
        const double top = elem_type == vrlu::kTileType32P ? 256 : 65536;
        cv::RNG rng(5);
        cv::Mat frame(kHeight, kWidth, type);
        rng.fill(frame, cv::RNG::UNIFORM, 0, top);
        cv::Mat kernel(64, 64, type, cv::Scalar::all(0));
        cv::circle(kernel, {32, 32}, 30, cv::Scalar::all(top - 1), -1);
        node->connect("Input", host.add_image_source(frame, 0, 0));
        node->connect("A", host.add_image_source(kernel, 900, 500));
        node->set_param("scale_a", setting.scale);
        node->set_param("margin", setting.margin);
        const int m = setting.margin;
        out = &host.make_tile({-double(m), -double(m), double(kWidth + m), double(kHeight + m)}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

void BM_KernelCascade(benchmark::State& state, int elem_type, Setting setting, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(elem_type, setting);
    if (!set_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["threads"] = threads;
}

void BM_DftIdft(benchmark::State& state, Setting setting, int threads) {
    set_threads(threads);
    const cv::Size size(cv::getOptimalDFTSize(kWidth + 2 * setting.margin),
                        cv::getOptimalDFTSize(kHeight + 2 * setting.margin));
    std::vector<cv::Mat> images(8);
    cv::RNG rng(6);
    for (cv::Mat& image : images) {
        image.create(size, CV_32FC2);
        rng.fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
    }
    const auto channel = [&](int i) {
        cv::Mat input, kernel, result;
        cv::dft(images[2 * i], input, 0, 0);
        cv::dft(images[2 * i + 1], kernel, 0, 0);
        cv::idft(input, result, cv::DFT_SCALE, 0);
        benchmark::DoNotOptimize(result.data);
    };
    for (auto _ : state) {
        if (threads == 1) {
            for (int i = 0; i < 4; ++i) channel(i);
        } else {
            std::vector<std::thread> workers;
            for (int i = 0; i < 4; ++i) workers.emplace_back(channel, i);
            for (std::thread& w : workers) w.join();
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["threads"] = threads;
}

std::string depth_name(int elem_type) { return elem_type == vrlu::kTileType32P ? "8bit" : "16bit"; }

std::vector<std::pair<std::string, std::string>> register_all() {
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::pair<std::string, std::string>> pairs;  // effect, primitive
    for (const Setting& setting : kSettings) {
        for (int threads : {1, all_threads}) {
            const std::string suffix = std::string("/") + setting.name + "/threads:" + std::to_string(threads);
            const std::string primitive = "DftIdft" + suffix;
            benchmark::RegisterBenchmark(primitive.c_str(), BM_DftIdft, setting, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                const std::string effect = "KernelCascade/" + depth_name(elem_type) + suffix;
                benchmark::RegisterBenchmark(effect.c_str(), BM_KernelCascade, elem_type, setting, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                pairs.emplace_back(effect, primitive);
            }
        }
    }
    return pairs;
}

// Keeps each run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    const auto pairs = register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [effect, primitive] : pairs) {
        const auto e = reporter.times.find(effect + "/real_time");
        const auto p = reporter.times.find(primitive + "/real_time");
        if (e != reporter.times.end() && p != reporter.times.end() && p->second > 0) {
            std::printf("%s: %.2f times its dft and idft calls\n", effect.c_str(), e->second / p->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
