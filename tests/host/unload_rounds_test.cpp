// Every deliverable in the plug-in folder, loaded, rendered with all of its
// worker threads and from two host threads at once, and unloaded, twenty
// times in one process: the library must really leave each time, and
// nothing may run in it afterwards (a thread left in a freed library takes
// the process down).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "host/host.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> plugin_files() {
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(MORVIK_PLUGIN_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".plugin" && name.rfind("MORVIK_", 0) == 0) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

cv::Mat input_image(int index, int type) {
    cv::Mat image(96, 128, type);
    cv::RNG rng(1000 + index);
    rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return image;
}

TEST(UnloadRounds, EveryPluginLeavesTheProcessCleanlyTwentyTimes) {
    const std::vector<std::string> files = plugin_files();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            host::Host h;
            host::Plugin plugin(file);
            ASSERT_EQ(plugin.init(h), 0);
            const int elem_type = round % 2 == 0 ? vrlu::kTileType32P : vrlu::kTileType64P;
            const int type = host::mat_type_of(elem_type);
            host::Node& a = host::make_plugin_node(h, plugin, "a");
            host::Node& b = host::make_plugin_node(h, plugin, "b");
            int index = 0;
            for (const std::string& port : a.declared_port_names()) {
                a.connect(port, h.add_image_source(input_image(index, type), 8.0 * index, 4.0 * index));
                b.connect(port, h.add_image_source(input_image(index, type), 0, 0));
                ++index;
            }
            const vrlu::HostRect rect{-16, -8, 240, 184};
            std::thread other([&] { host::render_node(plugin, b, rect, elem_type); });
            host::render_node(plugin, a, rect, elem_type);
            other.join();
            plugin.node_destroy(b);
            plugin.node_destroy(a);
            plugin.exit();
            EXPECT_TRUE(plugin.unload());
        }
    }
    // Time for any thread that was left behind to wake in unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
