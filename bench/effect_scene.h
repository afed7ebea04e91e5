// What the single-effect benchmarks share: a plug-in with one node whose
// "Input" is a random full frame, an output tile over the same frame, and
// the thread counts of the OpenMP runtime the plug-in brought in and of
// OpenCV's own parallel loops.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "host/host.h"
#include "host/plugin.h"
#include "host/render.h"

namespace bench_scene {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct EffectScene {
    EffectScene(const std::string& effect, int elem_type,
                const std::vector<std::pair<std::string, double>>& params = {})
        : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, effect)) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        cv::Mat frame(kHeight, kWidth, host::mat_type_of(elem_type));
        cv::RNG rng(17);
        rng.fill(frame, cv::RNG::UNIFORM, 0, elem_type == vrlu::kTileType32P ? 256 : 65536);
        node->connect("Input", host.add_image_source(frame, 0, 0));
        for (const auto& [name, value] : params) node->set_param(name, value);
        out = &host.make_tile({0, 0, kWidth, kHeight}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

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

// omp_set_num_threads of the runtime a loaded plug-in brought in (if any),
// and OpenCV's thread count, which OpenCV's own loops and filters use.
inline void set_threads(int threads) {
    using SetThreads = void (*)(int);
    for (const char* name : {"libgomp.so.1", "libomp.so", "libomp.so.5"}) {
        void* runtime = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (runtime == nullptr) continue;
        const auto set = reinterpret_cast<SetThreads>(dlsym(runtime, "omp_set_num_threads"));
        if (set != nullptr) set(threads);
        dlclose(runtime);
        break;
    }
    cv::setNumThreads(threads);
}

inline const char* depth_name(int elem_type) {
    return elem_type == vrlu::kTileType32P ? "8bit" : "16bit";
}

}  // namespace bench_scene
