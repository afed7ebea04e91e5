// Nodes as a plug-in sees them: user data, clones, ports and parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/host.h"
#include "plugin_view.h"

namespace {

using host::Host;
using host::Node;

// Reads through the plug-in interface and expects success even when nothing is stored, in which
// case the result is null. Each call adds one get_user_data event, which tests comparing the event
// list have to count.
void* read_user_data(const PluginView& v, Node& n) {
    void* data = nullptr;
    EXPECT_EQ(v.node->get_user_data(&n, &data), 0);
    return data;
}

TEST(HostNode, KeepsUserDataPerNode) {
    Host h;
    PluginView v(h);
    Node& a = h.create_node("a");
    Node& b = h.create_node("b");
    EXPECT_EQ(read_user_data(v, a), nullptr);
    int object = 0;
    EXPECT_EQ(v.node->set_user_data(&a, &object), 0);
    EXPECT_EQ(read_user_data(v, a), &object);
    EXPECT_EQ(read_user_data(v, b), nullptr);
    EXPECT_EQ(a.user_data(), &object);
    // The events are the three helper reads and the one write, in call order. Asking the node
    // directly with user_data() adds none, since only calls through the interface are recorded.
    // Record 1 is therefore the write, and its handle has to be node a.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"get_user_data", "set_user_data",
                                                    "get_user_data", "get_user_data"}));
    EXPECT_EQ(h.event_records()[1].handle, &a);
}

TEST(HostNode, CloneFirstReportsItsSourcesUserData) {
    Host h;
    PluginView v(h);
    Node& source = h.create_node();
    int object = 0, other = 0;
    v.node->set_user_data(&source, &object);
    Node& clone = h.clone_node(source);
    EXPECT_EQ(clone.clone_of(), &source);
    // The clone reports the same pointer as its source, not a copy of the object behind it.
    // Storing a pointer on the clone ends that, and the source keeps its own.
    EXPECT_EQ(read_user_data(v, clone), &object);
    v.node->set_user_data(&clone, &other);
    EXPECT_EQ(read_user_data(v, clone), &other);
    EXPECT_EQ(read_user_data(v, source), &object);
    // A clone of a node without user data has none either.
    Node& bare = h.create_node();
    EXPECT_EQ(read_user_data(v, h.clone_node(bare)), nullptr);
}

TEST(HostNode, CloneCarriesPortsAndParameters) {
    Host h;
    PluginView v(h);
    Node& source = h.create_node();
    host::ImageSource& image = h.add_image_source(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(1)));
    source.connect("Input", image);
    source.set_param("gamma", 2.2);
    Node& clone = h.clone_node(source);
    vrlu::PortHandle port = nullptr;
    ASSERT_EQ(v.node->get_port(&clone, "Input", &port), 0);
    EXPECT_NE(port, source.port("Input"));  // its own port, same connection
    vrlu::FxHandle fx = nullptr;
    v.port->get_fx(port, &fx);
    EXPECT_EQ(fx, &image);
    vrlu::ParamHandle param = nullptr;
    ASSERT_EQ(v.node->get_param(&clone, "gamma", &param), 0);
    // The count goes in as the number of values wanted and has to be 1 before the call.
    // FlagsCountNotPresetToOne shows what happens otherwise.
    int count = 1;
    double value = 0;
    v.param->get_value(param, 0, &count, &value);
    EXPECT_EQ(value, 2.2);
}

TEST(HostNode, PortStates) {
    Host h;
    PluginView v(h);
    Node& n = h.create_node();
    host::ImageSource& image = h.add_image_source(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(1)));
    // These calls make the three states a present port can have: no connection, a connection that
    // leads to no fx, and a connection to an image. A plug-in that checks only is_connected would
    // take "Dangling" for usable input, so it has to check the fx handle too.
    n.add_port("Open");
    n.connect_null("Dangling");
    n.connect("Input", image);

    struct Case {
        const char* name;
        bool present;
        int connected;
        vrlu::FxHandle fx;
    };
    const Case cases[] = {
        {"Absent", false, 0, nullptr},
        {"Open", true, 0, nullptr},
        {"Dangling", true, 1, nullptr},
        {"Input", true, 1, &image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vrlu::PortHandle port = nullptr;
        const int found = v.node->get_port(&n, c.name, &port);
        // Zero means success, so the return code and the handle have to agree on whether the port
        // exists.
        EXPECT_EQ(found == 0, c.present);
        EXPECT_EQ(port != nullptr, c.present);
        if (port == nullptr) continue;
        int connected = 0;
        EXPECT_EQ(v.port->is_connected(port, &connected), 0);
        EXPECT_EQ(connected, c.connected);
        vrlu::FxHandle fx = nullptr;
        v.port->get_fx(port, &fx);
        EXPECT_EQ(fx, c.fx);
    }
    // A request for an absent port is recorded as well, so a test can tell that a plug-in asked
    // for it.
    EXPECT_EQ(h.count("get_port Absent"), 1);
    EXPECT_EQ(h.count("get_port Input"), 1);

    // Disconnecting leaves the port in place: it can still be looked up and merely reports 0 for
    // connected. Removing it makes the lookup itself fail. The handle fetched between the two
    // steps is kept on purpose, to be used after the removal.
    n.disconnect("Input");
    vrlu::PortHandle port = nullptr;
    v.node->get_port(&n, "Input", &port);
    int connected = 0;
    v.port->is_connected(port, &connected);
    EXPECT_EQ(connected, 0);

    n.remove_port("Input");
    vrlu::PortHandle gone = nullptr;
    EXPECT_NE(v.node->get_port(&n, "Input", &gone), 0);
    EXPECT_EQ(gone, nullptr);
    // The removed port's handle is no longer accepted.
    EXPECT_NE(v.port->is_connected(port, &connected), 0);
    EXPECT_FALSE(h.faults().empty());
}

TEST(HostNode, ParameterValuesPerFrame) {
    Host h;
    PluginView v(h);
    Node& n = h.create_node();
    n.set_param("radius", 4.5);
    // A parameter can be a function of the frame. Frame 12 gives 12 x 0.25 = 3.0.
    n.set_param("phase", [](double frame) { return frame * 0.25; });
    // Table entries are pairs of frame and value, and a value holds until the next entry. Frame 5
    // gives 1.0, not a blend such as 1.5, and frame 11.5 still gives the 2.0 set at frame 10.
    n.set_param_table("seed", {{0.0, 1.0}, {10.0, 2.0}});
    n.set_param("wild", std::numeric_limits<double>::quiet_NaN());

    auto value_at = [&](const char* name, double frame) {
        vrlu::ParamHandle param = nullptr;
        EXPECT_EQ(v.node->get_param(&n, name, &param), 0) << name;
        int count = 1;
        // Starts at -1, which no case below expects, so a call that reports success without
        // writing a value is noticed.
        double value = -1;
        EXPECT_EQ(v.param->get_value(param, frame, &count, &value), 0);
        return value;
    };
    EXPECT_EQ(value_at("radius", 0), 4.5);
    EXPECT_EQ(value_at("radius", 99), 4.5);
    EXPECT_EQ(value_at("phase", 12), 3.0);
    EXPECT_EQ(value_at("seed", -3), 1.0);  // before the first entry: the first value
    EXPECT_EQ(value_at("seed", 5), 1.0);
    EXPECT_EQ(value_at("seed", 10), 2.0);
    EXPECT_EQ(value_at("seed", 11.5), 2.0);
    EXPECT_TRUE(std::isnan(value_at("wild", 0)));
    // The frames asked for are kept per parameter. "phase" was read once, at frame 12, so its list
    // has that single entry.
    EXPECT_EQ(n.param("phase")->frames_read(), std::vector<double>{12});
    // The four reads of "seed" are at frames -3, 5, 10 and 11.5. The helper looks the parameter up
    // again for each read, so both counts are 4.
    EXPECT_EQ(h.count("get_param seed"), 4);
    EXPECT_EQ(h.count("get_value seed"), 4);
    // A NaN value is delivered like any other and is not recorded as a fault.
    EXPECT_TRUE(h.faults().empty());
}

TEST(HostNode, MissingParameterFailsWithoutWriting) {
    Host h;
    PluginView v(h);
    Node& n = h.create_node();
    n.set_param("gamma", 1.0);
    n.remove_param("gamma");
    vrlu::ParamHandle param = nullptr;
    EXPECT_NE(v.node->get_param(&n, "gamma", &param), 0);
    EXPECT_EQ(param, nullptr);
    EXPECT_NE(v.node->get_param(&n, "never", &param), 0);
    EXPECT_EQ(param, nullptr);
    // Failed lookups are recorded too, whether the parameter was removed or had not been set. The
    // host-side set_param and remove_param calls leave no event.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"get_param gamma", "get_param never"}));
}

TEST(HostNode, FlagsCountNotPresetToOne) {
    Host h;
    PluginView v(h);
    Node& n = h.create_node();
    n.set_param("gamma", 1.0);
    vrlu::ParamHandle param = nullptr;
    v.node->get_param(&n, "gamma", &param);
    // With 0 here the value still arrives, but the host records one fault, so a plug-in test can
    // catch the slip by checking the fault list.
    int count = 0;
    double value = 0;
    v.param->get_value(param, 0, &count, &value);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(h.faults().size(), 1u);
}

TEST(HostNode, DefaultsFromARegistration) {
    Host h;
    Node& n = h.create_node();
    host::PageRegistration reg;
    // Two groups are used to show that defaults are collected across all of them. The group a
    // parameter belongs to plays no part in its name on the node.
    reg.groups.resize(2);
    reg.groups[0].params.resize(2);
    reg.groups[0].params[0].name = "gamma";
    reg.groups[0].params[0].default_value = 2.2;
    reg.groups[0].params[1].name = "exposure";
    reg.groups[0].params[1].default_value = 1.0;
    reg.groups[1].params.resize(1);
    reg.groups[1].params[0].name = "seed";
    reg.groups[1].params[0].default_value = 0.5;
    n.set_params_to_defaults(reg);
    EXPECT_EQ(n.param("gamma")->value_at(0), 2.2);
    EXPECT_EQ(n.param("exposure")->value_at(0), 1.0);
    EXPECT_EQ(n.param("seed")->value_at(7), 0.5);
    // Comparing addresses shows that the lookup returns the element stored in the registration,
    // not a copy. An unknown name gives null.
    EXPECT_EQ(reg.find_param("seed"), &reg.groups[1].params[0]);
    EXPECT_EQ(reg.find_param("none"), nullptr);
}

TEST(HostNode, RefusesHandlesItDoesNotKnow) {
    Host h;
    PluginView v(h);
    // A valid address that the host did not hand out. It has to be refused because the host does
    // not know it, not because it is null; the null case is covered once below.
    int stranger = 0;
    void* out = nullptr;
    EXPECT_NE(v.node->get_port(&stranger, "Input", &out), 0);
    EXPECT_NE(v.node->get_param(&stranger, "gamma", &out), 0);
    EXPECT_NE(v.node->set_user_data(&stranger, &out), 0);
    EXPECT_NE(v.node->get_user_data(nullptr, &out), 0);
    int connected = 0;
    EXPECT_NE(v.port->is_connected(&stranger, &connected), 0);
    EXPECT_NE(v.port->get_fx(&stranger, &out), 0);
    int count = 1;
    double value = 0;
    EXPECT_NE(v.param->get_value(&stranger, 0, &count, &value), 0);
    EXPECT_EQ(out, nullptr);
    // One fault for each of the seven refused calls above.
    EXPECT_EQ(h.faults().size(), 7u);
}

}  // namespace
