// register_pages and declare_port: what the host copies out of the records,
// and what it answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "plugin_view.h"

namespace {

using host::Host;

// Registration records as a plug-in lays them out, with their texts in
// buffers the test can overwrite afterwards.
struct Records {
    char page_name[16] = "Properties";
    char group_names[2][16] = {"Default", "Rays"};
    char param_names[3][16] = {"gamma", "exposure", "count"};
    char empty[1] = "";
    vrlu::ParamRecord params[3];
    vrlu::GroupRecord groups[2];
    vrlu::PageRecord page;

    // The records point into this very object: page to groups, groups to params, params to the
    // text buffers. A copy of a Records would still point into the first one, so it is built in
    // place and not copied.
    Records() {
        // Clears the reserved bytes as well, because a test compares whole records byte by byte.
        std::memset(params, 0, sizeof params);
        // Each row is default, minimum, maximum.
        const double values[3][3] = {{2.2, 0.1, 10}, {1, 0, 5}, {7, 1, 100}};
        for (int i = 0; i < 3; ++i) {
            params[i].version = {1, 0};
            params[i].name = param_names[i];
            params[i].label = param_names[i];
            params[i].empty_text = empty;
            params[i].default_value = values[i][0];
            params[i].min_value = values[i][1];
            params[i].max_value = values[i][2];
        }
        params[2].reserved80[5] = 0x42;  // a stray byte the copy must keep
        groups[0] = vrlu::GroupRecord{{1, 0}, 2, group_names[0], 3, params};
        // A group without parameters, with count 0 and no address, is valid and must not be
        // reported as a fault.
        groups[1] = vrlu::GroupRecord{{1, 0}, 2, group_names[1], 0, nullptr};
        page = vrlu::PageRecord{{1, 0}, 1, page_name, 2, groups};
    }
};

TEST(HostSetup, RegisterPagesKeepsADeepCopy) {
    Host h;
    PluginView v(h);
    host::Node& node = h.create_node();
    // On the heap, so that the test can destroy the records while the host lives on.
    auto records = std::make_unique<Records>();
    std::array<uint8_t, sizeof(vrlu::ParamRecord)> third_bytes;
    // Taken before the call, since the record is gone by the time the bytes are compared.
    std::memcpy(third_bytes.data(), &records->params[2], sizeof third_bytes);
    int reason = 0;
    void* entry = nullptr;
    // The default answer is success, with reason and entry left at the 0 and null they were preset
    // to.
    EXPECT_EQ(v.setup->register_pages(&node, 1, &records->page, &reason, &entry), 0);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(entry, nullptr);
    // Noted while the records exist. Later the addresses are only compared, never followed.
    const void* page_address = &records->page;
    const void* first_param = &records->params[0];

    // Everything the plug-in handed over may go away or change afterwards.
    std::strcpy(records->param_names[0], "changed");
    // If the host had kept pointers instead of copies, the checks below would meet "changed", -1
    // and 99, or memory already freed.
    records->params[0].default_value = -1;
    records->groups[0].count = 99;
    records.reset();

    ASSERT_EQ(h.registrations().size(), 1u);
    const host::PageRegistration reg = h.registrations()[0];
    EXPECT_EQ(reg.node, &node);
    EXPECT_EQ(reg.count_argument, 1);
    EXPECT_EQ(reg.address, page_address);
    EXPECT_EQ(reg.name, "Properties");
    EXPECT_EQ(reg.kind, 1);
    EXPECT_EQ(reg.version_major, 1);
    EXPECT_EQ(reg.version_minor, 0);
    ASSERT_EQ(reg.groups.size(), 2u);
    EXPECT_EQ(reg.groups[0].name, "Default");
    EXPECT_EQ(reg.groups[0].kind, 2);
    EXPECT_EQ(reg.groups[0].count, 3);
    EXPECT_EQ(reg.groups[0].first, first_param);
    EXPECT_EQ(reg.groups[1].name, "Rays");
    EXPECT_EQ(reg.groups[1].count, 0);
    // The null address of an empty group is recorded as it was given.
    EXPECT_EQ(reg.groups[1].first, nullptr);
    EXPECT_TRUE(reg.groups[1].params.empty());
    ASSERT_EQ(reg.groups[0].params.size(), 3u);
    const host::ParamRegistration& gamma = reg.groups[0].params[0];
    EXPECT_EQ(gamma.name, "gamma");
    EXPECT_EQ(gamma.label, "gamma");
    EXPECT_EQ(gamma.empty_text, "");
    EXPECT_EQ(gamma.kind, 0);
    EXPECT_EQ(gamma.default_value, 2.2);
    EXPECT_EQ(gamma.min_value, 0.1);
    EXPECT_EQ(gamma.max_value, 10);
    EXPECT_EQ(gamma.address, first_param);
    // Name and label were set to the same buffer, and the host keeps the address of each beside
    // its text.
    EXPECT_EQ(gamma.name_address, gamma.label_address);  // the same text twice
    const host::ParamRegistration& count = reg.groups[0].params[2];
    EXPECT_EQ(count.name, "count");
    EXPECT_EQ(count.default_value, 7);
    // The whole record must match, including the 0x42 in the reserved bytes, and not just the
    // fields the host understands.
    EXPECT_EQ(count.bytes, third_bytes);
    // Gathers the parameters of both groups: 3 from the first and none from the second.
    EXPECT_EQ(reg.all_params().size(), 3u);
    EXPECT_EQ(node.registrations().size(), 1u);
    EXPECT_EQ(h.events(), std::vector<std::string>{"register_pages"});
    EXPECT_TRUE(h.faults().empty());
}

TEST(HostSetup, RegisterPagesCanAnswerFailure) {
    Host h;
    PluginView v(h);
    host::Node& node = h.create_node();
    int marker = 0;
    // The values are the return code, the reason and the entry, in that order. Three distinct ones
    // show that each reaches its own place.
    h.options.register_pages = host::RegisterAnswer{-3, 7, &marker};
    Records records;
    int reason = 0;
    void* entry = nullptr;
    EXPECT_EQ(v.setup->register_pages(&node, 1, &records.page, &reason, &entry), -3);
    EXPECT_EQ(reason, 7);
    EXPECT_EQ(entry, &marker);
    EXPECT_EQ(h.registrations().size(), 1u);  // recorded all the same
}

TEST(HostSetup, ImplausibleRecordsAreNotFollowed) {
    struct Case {
        const char* what;
        int32_t group_count;
        bool null_groups;
        int32_t param_count;
        // How many groups the host must still keep once it has met the bad value.
        size_t groups_copied;
    };
    // A bad group count or address stops the copy at the page, so no group is kept. A bad
    // parameter count costs only that group its parameters: both groups remain, the first one
    // empty.
    const Case cases[] = {
        {"negative group count", -1, false, 3, 0},
        {"huge group count", 1 << 30, false, 3, 0},
        {"groups without address", 2, true, 3, 0},
        {"negative parameter count", 2, false, -5, 2},
        {"huge parameter count", 2, false, 1 << 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host h;
        PluginView v(h);
        host::Node& node = h.create_node();
        Records records;
        // The records start out valid and are spoiled in one place per case, so the single fault
        // expected below can be put down to that place.
        records.page.count = c.group_count;
        if (c.null_groups) records.page.first = nullptr;
        records.groups[0].count = c.param_count;
        int reason = 0;
        void* entry = nullptr;
        v.setup->register_pages(&node, 1, &records.page, &reason, &entry);
        ASSERT_EQ(h.registrations().size(), 1u);
        EXPECT_EQ(h.registrations()[0].groups.size(), c.groups_copied);
        if (c.groups_copied > 0) {
            EXPECT_TRUE(h.registrations()[0].groups[0].params.empty());
        }
        EXPECT_EQ(h.faults().size(), 1u);
    }
    // The last case, with no page at all, needs a fresh host so that faults from the loop are not
    // counted.
    Host h;
    PluginView v(h);
    host::Node& node = h.create_node();
    int reason = 0;
    void* entry = nullptr;
    v.setup->register_pages(&node, 1, nullptr, &reason, &entry);
    EXPECT_EQ(h.faults().size(), 1u);
}

TEST(HostSetup, FlagsReasonAndEntryNotPreset) {
    Host h;
    PluginView v(h);
    host::Node& node = h.create_node();
    Records records;
    // The host expects reason to be 0 and entry to be null before the call. Both are wrong here,
    // and each counts as a fault of its own, which makes two.
    int reason = 1;
    void* entry = &reason;
    v.setup->register_pages(&node, 1, &records.page, &reason, &entry);
    EXPECT_EQ(h.faults().size(), 2u);
}

TEST(HostSetup, DeclarePortRecordsNamesInOrder) {
    Host h;
    PluginView v(h);
    host::Node& a = h.create_node();
    host::Node& b = h.create_node();
    // The calls for the two nodes are interleaved, so that a list kept per node can be told from
    // the host's list in order of calls.
    v.setup->declare_port(&a, "layer0", 0);
    v.setup->declare_port(&b, "Input", 0);
    v.setup->declare_port(&a, "layer1", 5);
    EXPECT_EQ(a.declared_port_names(), (std::vector<std::string>{"layer0", "layer1"}));
    // The last argument of declare_port is kept with the name; only this call passes something
    // other than 0.
    EXPECT_EQ(a.declared_ports()[1].third, 5);
    EXPECT_EQ(b.declared_port_names(), std::vector<std::string>{"Input"});
    const std::vector<host::DeclaredPort> all = h.declared_ports();
    // Across all nodes the order is that of the calls, so b's port stands between the two of a.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].name, "Input");
    EXPECT_EQ(all[2].name, "layer1");
    EXPECT_EQ(h.events(), (std::vector<std::string>{"declare_port layer0", "declare_port Input",
                                                    "declare_port layer1"}));
    // Declaring makes no port: the node gets them when asked.
    EXPECT_EQ(a.port("layer0"), nullptr);
    // Turns the declared names into ports, which exist from then on but start without a
    // connection.
    a.add_declared_ports();
    ASSERT_NE(a.port("layer0"), nullptr);
    EXPECT_FALSE(a.port("layer0")->connected());
}

}  // namespace
