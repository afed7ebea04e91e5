// Cloudgrain and Beamfall through the stand-in host: one do_compute of a
// 1920x1080 output with default parameters, 8 and 16 bits, on one thread
// and on all of them. Beamfall's "Noise" port reads a Cloudgrain field
// rendered once beforehand, so its figure is Beamfall's own. Beside it, the
// OpenCV call that dominates it: GaussianBlur of a three-channel float image
// of the same size with Beamfall's default kernel (23 x 23 for 1080 rows),
// which it runs twice. Beamfall's two per-pixel passes are timed on their
// own as well. At the end the ratios are printed.
//
// One thread means one OpenMP thread and one OpenCV thread. Cloudgrain runs
// on the calling thread, so only OpenCV's own resize can use more. The
// plug-ins bring the OpenMP runtime into the process; its thread count is set
// through that same runtime, found by name once a plug-in is loaded.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"
#include "Beamfall/beamfall.h"
#include "framework/pixel.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBlurKernel = 23;  // 2 * round(1080 * 0.01) + 1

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

struct Scene {
    explicit Scene(int elem_type)
        : cloud(host::plugin_path(MORVIK_PLUGIN_DIR, "Cloudgrain")),
          rays(host::plugin_path(MORVIK_PLUGIN_DIR, "Beamfall")) {
        cloud.init(host);
        rays.init(host);
        cloud_node = &host::make_plugin_node(host, cloud);
        rays_node = &host::make_plugin_node(host, rays);
        const int type = host::mat_type_of(elem_type);
        const double max = elem_type == vrlu::kTileType32P ? 255 : 65535;
        cv::Mat input(kHeight, kWidth, type);
        cv::RNG(3).fill(input, cv::RNG::UNIFORM, 0, max + 1);
        rays_node->connect("Input", host.add_image_source(input, 0, 0));
        const vrlu::HostRect rect{0, 0, kWidth, kHeight};
        const cv::Mat field = host::render_node(cloud, *cloud_node, rect, elem_type, 0);
        rays_node->connect("Noise", host.add_image_source(field, 0, 0));
        out = &host.make_tile(rect, elem_type);
    }

    host::Host host;
    host::Plugin cloud, rays;
    host::Node* cloud_node = nullptr;
    host::Node* rays_node = nullptr;
    host::Tile* out = nullptr;
};

void BM_Effect(benchmark::State& state, bool beamfall, int elem_type, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(elem_type);
    if (!set_openmp_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    const int previous_cv_threads = cv::getNumThreads();
    cv::setNumThreads(threads);
    host::Plugin& plugin = beamfall ? scene.rays : scene.cloud;
    host::Node& node = beamfall ? *scene.rays_node : *scene.cloud_node;
    for (auto _ : state) {
        plugin.do_compute(node, 0, *scene.out);
        quiet.clear();
    }
    cv::setNumThreads(previous_cv_threads);
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_GaussianBlur(benchmark::State& state, int threads) {
    cv::Mat light(kHeight, kWidth, CV_32FC3);
    cv::RNG(5).fill(light, cv::RNG::UNIFORM, 0.0, 3.0);
    const int previous_cv_threads = cv::getNumThreads();
    cv::setNumThreads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(light, out, cv::Size(kBlurKernel, kBlurKernel), 0, 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(previous_cv_threads);
}

// Beamfall's two per-pixel passes on their own, on the accumulator of a
// 1920x1080 output: through the host the tile copies and the ray drawing,
// which run on one thread, hide how the passes scale.
template <class T>
void BM_Pass(benchmark::State& state, bool composite, int threads) {
    const int type = vrlu::Channel<T>::mat_type;
    std::vector<double> params;
    {
        host::LogCapture quiet;
        host::Host h;
        host::Plugin plugin(host::plugin_path(MORVIK_PLUGIN_DIR, "Beamfall"));
        plugin.init(h);
        host::Node& node = host::make_plugin_node(h, plugin);
        for (const host::ParamRegistration* p : node.registrations()[0].all_params()) {
            params.push_back(p->default_value);
        }
        plugin.node_destroy(node);
        if (!set_openmp_threads(threads)) {
            state.SkipWithError("no OpenMP runtime loaded");
            return;
        }
    }
    const auto values = beamfall::derive_values(vrlu::RenderConfig{}, params, kHeight);
    cv::Mat accumulator(kHeight, kWidth, CV_32FC3);
    cv::RNG(9).fill(accumulator, cv::RNG::UNIFORM, 0.0, 2.0);
    cv::Mat noise(kHeight, kWidth, CV_32FC1);
    cv::RNG(10).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    const cv::Mat mask(kHeight, kWidth, type, cv::Scalar::all(vrlu::Channel<T>::max));
    cv::Mat out(kHeight, kWidth, type);
    cv::RNG(11).fill(out, cv::RNG::UNIFORM, 0, vrlu::Channel<T>::max + 1);
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    const cv::Point2f source(-500.0f, 1200.0f);
    for (auto _ : state) {
        // The composite rewrites out in place; its cost does not depend on
        // the channel values it indexes the table with.
        if (composite) {
            if (sizeof(T) == 1) {
                beamfall::add_rays_rows_8u(out, accumulator, table.get());
            } else {
                beamfall::add_rays_rows_16u(out, accumulator, table.get());
            }
            benchmark::DoNotOptimize(out.data);
        } else if (sizeof(T) == 1) {
            beamfall::disperse_rows_8u(accumulator, noise, mask, *values, source);
        } else {
            beamfall::disperse_rows_16u(accumulator, noise, mask, *values, source);
        }
    }
}

// Keeps each benchmark's real time per iteration for the ratios at the end:
// the median when runs are repeated (the least disturbed figure on a busy
// machine), the single run otherwise.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
                seconds[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                seconds[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    std::set<std::string> medians;
};

std::string thread_name(int threads) { return "/threads:" + std::to_string(threads); }

// Benchmarks timed with UseRealTime() carry this suffix in their names.
constexpr const char* kRealTime = "/real_time";

}  // namespace

int main(int argc, char** argv) {
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> thread_counts = {1};
    if (all > 8) thread_counts.push_back(8);
    if (all > 1) thread_counts.push_back(all);
    for (int threads : thread_counts) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            const std::string depth = elem_type == vrlu::kTileType32P ? "/8bit" : "/16bit";
            for (bool beamfall : {false, true}) {
                const std::string name = std::string(beamfall ? "Beamfall" : "Cloudgrain") + depth +
                                         thread_name(threads);
                benchmark::RegisterBenchmark(name.c_str(), BM_Effect, beamfall, elem_type, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
        for (bool composite : {false, true}) {
            const std::string pass = composite ? "BeamfallComposite" : "BeamfallDisperse";
            benchmark::RegisterBenchmark((pass + "/8bit" + thread_name(threads)).c_str(),
                                         BM_Pass<uint8_t>, composite, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((pass + "/16bit" + thread_name(threads)).c_str(),
                                         BM_Pass<uint16_t>, composite, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("GaussianBlur23" + thread_name(threads)).c_str(),
                                     BM_GaussianBlur, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto time_of = [&](const std::string& name) {
        const auto it = reporter.seconds.find(name + kRealTime);
        return it == reporter.seconds.end() ? 0.0 : it->second;
    };
    std::printf("\n");
    for (int threads : thread_counts) {
        const double blur = time_of("GaussianBlur23" + thread_name(threads));
        for (const char* depth : {"/8bit", "/16bit"}) {
            const double rays = time_of("Beamfall" + std::string(depth) + thread_name(threads));
            if (blur > 0 && rays > 0) {
                std::printf("Beamfall%s%s: %.2fx one GaussianBlur 23x23 (it runs two)\n", depth,
                            thread_name(threads).c_str(), rays / blur);
            }
        }
    }
    if (thread_counts.size() > 1) {
        for (const char* effect :
             {"Cloudgrain", "Beamfall", "BeamfallDisperse", "BeamfallComposite"}) {
            for (const char* depth : {"/8bit", "/16bit"}) {
                const std::string base = std::string(effect) + depth;
                const double one = time_of(base + thread_name(1));
                for (size_t i = 1; i < thread_counts.size(); ++i) {
                    const double many = time_of(base + thread_name(thread_counts[i]));
                    if (one > 0 && many > 0) {
                        std::printf("%s: %.2fx faster on %d threads\n", base.c_str(), one / many,
                                    thread_counts[i]);
                    }
                }
            }
        }
    }
    return 0;
}
