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
#include <opencv2/imgproc.hpp>
#include <optional>

#include "bench_support.h"
#include "linear_light.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::threads_suffix;

constexpr int kMargin = 100;

// The input inside the margin, the output over the whole frame.
struct LightScene : bench::PluginScene {
    LightScene(const std::string& effect, int elem_type) : PluginScene(effect) {
        connect("Input",
                bench::random_frame(host::mat_type_of(elem_type), 3, kHeight - 2 * kMargin, kWidth - 2 * kMargin),
                kMargin, kMargin);
        make_frame_output(elem_type);
    }
};

void BM_Effect(benchmark::State& state, const std::string& effect, int elem_type,
               const bench::ParamSettings& settings, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    LightScene scene(effect, elem_type);
    scene.set_params(settings);
    if (!bench::use_threads(state, threads)) return;
    bench::loop_quietly(state, quiet, [&] { scene.compute(); });
    bench::count_pixels(state);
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
    bench::set_threads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::filter2D(light, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_GaussianBlur(benchmark::State& state, int threads) {
    const cv::Mat light = light_image();
    bench::set_threads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(light, out, cv::Size(11, 11), 0, 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(out.data);
    }
}

template <class T>
void BM_Decode(benchmark::State& state, int threads) {
    const int type = sizeof(T) == 1 ? CV_8UC4 : CV_16UC4;
    vrlu::InputSet inputs(1);
    inputs.set_input(0, bench::random_frame(type, 7), {0, 0});
    const cv::Mat out(kHeight, kWidth, type);
    bench::set_threads(threads);
    for (auto _ : state) {
        std::optional<cv::Mat> light = light::decode_light_image<T>(inputs, out, 1.0f, 2.2f);
        benchmark::DoNotOptimize(light->data);
    }
}

template <class T>
void BM_Encode(benchmark::State& state, int threads) {
    const cv::Mat light = light_image();
    cv::Mat out(kHeight, kWidth, sizeof(T) == 1 ? CV_8UC4 : CV_16UC4);
    bench::set_threads(threads);
    for (auto _ : state) {
        light::expose_bgr_gain_opaque_rows<T>(2.0f, light, 1.0f, 2.2f, out);
        benchmark::DoNotOptimize(out.data);
    }
}

struct EffectRun {
    const char* label;
    const char* effect;
    bench::ParamSettings settings;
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
    for (int threads : bench::thread_counts()) {
        const auto add = [&](const std::string& name, auto function) {
            bench::add(name + threads_suffix(threads), function, threads);
        };
        add("filter2D", BM_Filter2D);
        add("GaussianBlur", BM_GaussianBlur);
        add("decode/8bit", BM_Decode<uint8_t>);
        add("decode/16bit", BM_Decode<uint16_t>);
        add("encode/8bit", BM_Encode<uint8_t>);
        add("encode/16bit", BM_Encode<uint16_t>);
        for (const EffectRun& run : effect_runs()) {
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                bench::add(std::string(run.label) + "/" + bench::depth_name(elem_type) + threads_suffix(threads),
                           BM_Effect, std::string(run.effect), elem_type, run.settings, threads);
            }
        }
    }
}

void print_ratios(const bench::KeepingReporter& reporter) {
    const auto find = [&](const std::string& name) { return reporter.time(name); };
    std::printf("\n%-34s %10s %12s %12s\n", "run", "ms", "vs primitive", "speed-up");
    std::vector<std::pair<std::string, std::string>> labels;
    for (const EffectRun& run : effect_runs()) labels.emplace_back(run.label, run.primitive);
    labels.emplace_back("decode", "");
    labels.emplace_back("encode", "");
    for (const auto& [label, primitive_name] : labels) {
        for (const char* depth : {"8bit", "16bit"}) {
            for (int threads : bench::thread_counts()) {
                const std::string name = label + "/" + depth + threads_suffix(threads);
                const double t = find(name);
                if (t == 0.0) continue;
                const double primitive =
                    primitive_name.empty() ? 0.0 : find(primitive_name + threads_suffix(threads));
                const double one = find(label + "/" + depth + threads_suffix(1));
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
    // With repetitions the median stands for the run.
    bench::KeepingReporter reporter("median");
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
