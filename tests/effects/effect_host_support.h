// What every effect's tests through the stand-in host share: a started
// plug-in with one node set up as the host sets nodes up, and the checks of
// what the plug-in announces and registers; with the depths, image helpers
// and direct compute of effect_test_support.h.
#pragma once

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "host/host.h"
#include "host/plugin.h"
#include "host/render.h"

#include "effect_test_support.h"

namespace effect_test {

// The host outlives the plug-in, which gives its interfaces back at unload.
class EffectHost : public testing::Test {
protected:
    explicit EffectHost(const std::string& effect)
        : plugin(std::make_unique<host::Plugin>(host::plugin_path(MORVIK_PLUGIN_DIR, effect))) {
        EXPECT_EQ(plugin->init(host_), 0);
        node = &host::make_plugin_node(host_, *plugin);
    }
    ~EffectHost() override { plugin->node_destroy(*node); }

    // do_get_bbox answers 0 with the box (x0, y0) - (x1, y1).
    void expect_bbox(double x0, double y0, double x1, double y1) {
        vrlu::HostRect box{};
        EXPECT_EQ(plugin->do_get_bbox(*node, 0, box), 0);
        EXPECT_EQ(box.x0, x0);
        EXPECT_EQ(box.y0, y0);
        EXPECT_EQ(box.x1, x1);
        EXPECT_EQ(box.y1, y1);
    }
    void expect_unbounded_bbox() { expect_bbox(-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX); }

    host::Host host_;
    std::unique_ptr<host::Plugin> plugin;
    host::Node* node = nullptr;
};

// Sets each named parameter to the value at the same place.
inline void set_params(host::Node& node, const std::vector<std::string>& names,
                       const std::vector<double>& values) {
    ASSERT_EQ(names.size(), values.size());
    for (size_t i = 0; i < names.size(); ++i) node.set_param(names[i], values[i]);
}

struct ExpectedParam {
    std::string name;
    double default_value, min_value, max_value;
};

struct ExpectedPage {
    std::string name;
    std::vector<ExpectedParam> params;
};

inline void expect_announcement(const host::Plugin& plugin, const std::string& name) {
    EXPECT_EQ(plugin.name(), name);
    EXPECT_EQ(plugin.vendor(), "MORVIK");
    EXPECT_EQ(plugin.identifier(), "MORVIK_" + name);
    EXPECT_EQ(plugin.note(), "");
    EXPECT_EQ(plugin.help_url(), "https://help.morvik.example/effects/" + name);
}

// The ports in order, and one group per page holding exactly its parameters
// in table order with their defaults and ranges.
inline void expect_registration(const host::Node& node, const std::vector<std::string>& ports,
                                const std::vector<ExpectedPage>& pages) {
    EXPECT_EQ(node.declared_port_names(), ports);
    const std::vector<host::PageRegistration> registrations = node.registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].name, "Properties");
    ASSERT_EQ(registrations[0].groups.size(), pages.size());
    for (size_t g = 0; g < pages.size(); ++g) {
        const host::GroupRegistration& group = registrations[0].groups[g];
        SCOPED_TRACE(pages[g].name);
        EXPECT_EQ(group.name, pages[g].name);
        ASSERT_EQ(group.params.size(), pages[g].params.size());
        for (size_t i = 0; i < group.params.size(); ++i) {
            const ExpectedParam& expected = pages[g].params[i];
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(group.params[i].name, expected.name);
            EXPECT_EQ(group.params[i].default_value, expected.default_value);
            EXPECT_EQ(group.params[i].min_value, expected.min_value);
            EXPECT_EQ(group.params[i].max_value, expected.max_value);
        }
    }
}

}  // namespace effect_test
