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
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "Beamfall/beamfall.h"
#include "framework/pixel.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::threads_suffix;

constexpr int kBlurKernel = 23;  // 2 * round(1080 * 0.01) + 1

// Two plug-ins on one host: Beamfall, whose "Noise" is a field Cloudgrain
// rendered once here, and Cloudgrain.
struct Scene {
    explicit Scene(int elem_type)
        : cloud(host::plugin_path(MORVIK_PLUGIN_DIR, "Cloudgrain")),
          rays(host::plugin_path(MORVIK_PLUGIN_DIR, "Beamfall")) {
        cloud.init(host);
        rays.init(host);
        cloud_node = &host::make_plugin_node(host, cloud);
        rays_node = &host::make_plugin_node(host, rays);
        rays_node->connect("Input", host.add_image_source(bench::random_frame(host::mat_type_of(elem_type), 3)));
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
    if (!bench::use_threads(state, threads)) return;
    host::Plugin& plugin = beamfall ? scene.rays : scene.cloud;
    host::Node& node = beamfall ? *scene.rays_node : *scene.cloud_node;
    bench::loop_quietly(state, quiet, [&] { plugin.do_compute(node, 0, *scene.out); });
    bench::count_pixels(state);
}

void BM_GaussianBlur(benchmark::State& state, int threads) {
    cv::Mat light(kHeight, kWidth, CV_32FC3);
    cv::RNG(5).fill(light, cv::RNG::UNIFORM, 0.0, 3.0);
    bench::set_threads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(light, out, cv::Size(kBlurKernel, kBlurKernel), 0, 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(out.data);
    }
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
        if (!bench::use_threads(state, threads, false)) return;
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> thread_counts = bench::thread_counts();
    for (int threads : thread_counts) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            const std::string depth = elem_type == vrlu::kTileType32P ? "/8bit" : "/16bit";
            for (bool beamfall : {false, true}) {
                const std::string name = std::string(beamfall ? "Beamfall" : "Cloudgrain") + depth +
                                         threads_suffix(threads);
                bench::add(name, BM_Effect, beamfall, elem_type, threads);
            }
        }
        for (bool composite : {false, true}) {
            const std::string pass = composite ? "BeamfallComposite" : "BeamfallDisperse";
            bench::add(pass + "/8bit" + threads_suffix(threads), BM_Pass<uint8_t>, composite, threads);
            bench::add(pass + "/16bit" + threads_suffix(threads), BM_Pass<uint16_t>, composite, threads);
        }
        bench::add("GaussianBlur23" + threads_suffix(threads), BM_GaussianBlur, threads);
    }
    // The median when runs are repeated (the least disturbed figure on a
    // busy machine), the single run otherwise.
    bench::KeepingReporter reporter("median");
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    benchmark::Shutdown();

    const auto time_of = [&](const std::string& name) { return reporter.time(name); };
    std::printf("\n");
    for (int threads : thread_counts) {
        const double blur = time_of("GaussianBlur23" + threads_suffix(threads));
        for (const char* depth : {"/8bit", "/16bit"}) {
            const double rays = time_of("Beamfall" + std::string(depth) + threads_suffix(threads));
            if (blur > 0 && rays > 0) {
                std::printf("Beamfall%s%s: %.2fx one GaussianBlur 23x23 (it runs two)\n", depth,
                            threads_suffix(threads).c_str(), rays / blur);
            }
        }
    }
    if (thread_counts.size() > 1) {
        for (const char* effect :
             {"Cloudgrain", "Beamfall", "BeamfallDisperse", "BeamfallComposite"}) {
            for (const char* depth : {"/8bit", "/16bit"}) {
                const std::string base = std::string(effect) + depth;
                const double one = time_of(base + threads_suffix(1));
                for (size_t i = 1; i < thread_counts.size(); ++i) {
                    const double many = time_of(base + threads_suffix(thread_counts[i]));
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
