// A started test effect on a stand-in host, for the framework's tests.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace fixture {

inline std::string path_of(const std::string& effect) {
    return host::plugin_path(MORVIK_TEST_PLUGIN_DIR, effect);
}

// The host outlives the plug-in, which gives its interfaces back to it at
// unload.
struct Started {
    explicit Started(const std::string& effect = "Probe")
        : plugin(std::make_unique<host::Plugin>(path_of(effect))) {
        EXPECT_EQ(plugin->init(host), 0);
    }

    host::Node& node() {
        if (node_ == nullptr) node_ = &host::make_plugin_node(host, *plugin);
        return *node_;
    }

    host::Host host;
    std::unique_ptr<host::Plugin> plugin;

private:
    host::Node* node_ = nullptr;
};

inline std::string hex(const void* p) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

}  // namespace fixture
