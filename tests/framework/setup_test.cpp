// Registration of pages, parameters and ports, and the parameter read-back.
#include <cstring>

#include "fixture.h"

namespace {

using host::Iface;

// A single setup call hands the host one page record. The test walks it from page to groups to
// parameters by address and count, and pins byte distances on the way, so a changed record size or
// field position shows up here.
TEST(Setup, MultiPageEffectRegistersOneGroupPerPage) {
    fixture::Started s;
    host::Node& node = s.host.create_node();
    host::LogCapture log;
    EXPECT_EQ(s.plugin->setup(node), 0);
    EXPECT_TRUE(log.texts().empty());  // setup logs only its error line

    const std::vector<host::PageRegistration> regs = node.registrations();
    ASSERT_EQ(regs.size(), 1u);
    const host::PageRegistration& page = regs[0];
    // The call passes one page record, while its two groups are counted inside it by page.count,
    // so the two numbers differ.
    EXPECT_EQ(page.count_argument, 1);
    EXPECT_EQ(page.version_major, 1);
    EXPECT_EQ(page.version_minor, 0);
    EXPECT_EQ(page.kind, 1);
    EXPECT_EQ(page.name, "Properties");
    ASSERT_EQ(page.count, 2);
    ASSERT_EQ(page.groups.size(), 2u);

    const host::GroupRegistration& g0 = page.groups[0];
    const host::GroupRegistration& g1 = page.groups[1];
    EXPECT_EQ(page.first, g0.address);
    // Groups lie one after another, 32 bytes each.
    EXPECT_EQ(static_cast<const uint8_t*>(g1.address), static_cast<const uint8_t*>(g0.address) + 32);
    EXPECT_EQ(g0.kind, 2);
    EXPECT_EQ(g0.name, "Default");
    ASSERT_EQ(g0.count, 2);
    EXPECT_EQ(g0.params[0].name, "mode");
    EXPECT_EQ(g0.params[1].name, "enlarge");
    // Parameter records of one group are contiguous too, 112 bytes apart, so "enlarge" is reached
    // from the address of "mode".
    EXPECT_EQ(static_cast<const uint8_t*>(g0.params[1].address),
              static_cast<const uint8_t*>(g0.params[0].address) + 112);
    EXPECT_EQ(g1.name, "Extra");
    ASSERT_EQ(g1.count, 1);
    const host::ParamRegistration& margin = g1.params[0];
    EXPECT_EQ(g1.first, margin.address);
    EXPECT_EQ(margin.name, "margin");
    // Label and name are one and the same pointer, not just equal texts.
    EXPECT_EQ(margin.label_address, margin.name_address);
    EXPECT_EQ(margin.empty_text, "");
    EXPECT_EQ(margin.version_major, 1);
    EXPECT_EQ(margin.kind, 0);
    EXPECT_EQ(margin.zero52, 0);
    EXPECT_EQ(margin.default_value, 2.0);
    EXPECT_EQ(margin.min_value, 0.0);
    EXPECT_EQ(margin.max_value, 100.0);
    // Reserved bytes 36..51 and 80..111 are zero; the name sits at 12.
    for (int i = 36; i < 52; ++i) EXPECT_EQ(margin.bytes[i], 0) << i;
    for (int i = 80; i < 112; ++i) EXPECT_EQ(margin.bytes[i], 0) << i;
    // Offset 12 is not a multiple of 8, so the pointer is copied out of the bytes; reading it
    // through a cast would need an alignment that is not given here.
    const void* name_at_12;
    std::memcpy(&name_at_12, margin.bytes.data() + 12, 8);
    EXPECT_EQ(name_at_12, margin.name_address);

    const std::vector<host::DeclaredPort> ports = node.declared_ports();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "Input");
    EXPECT_EQ(ports[1].name, "Mask");
    EXPECT_EQ(ports[0].third, 0);
    EXPECT_EQ(ports[1].third, 0);
    // The setup interface is held for the call only.
    EXPECT_EQ(s.host.acquired(Iface::setup), 1);
    EXPECT_EQ(s.host.released(Iface::setup), 1);
}

// Without parameters the page still holds its "Default" group, with count 0 and a null first
// pointer, so a reader must go by the count before following the pointer.
TEST(Setup, EffectWithoutParametersRegistersAnEmptyGroup) {
    fixture::Started s("ProbeBare");
    host::Node& node = s.host.create_node();
    ASSERT_EQ(s.plugin->setup(node), 0);
    const host::PageRegistration page = node.registrations().at(0);
    ASSERT_EQ(page.count, 1);
    EXPECT_EQ(page.groups[0].name, "Default");
    EXPECT_EQ(page.groups[0].count, 0);
    EXPECT_EQ(page.groups[0].first, nullptr);
}

// Compares addresses, not contents: both nodes are given the very same page and parameter records,
// so nothing that belongs to a single node may be stored in them.
TEST(Setup, RecordsAreBuiltOnceAndSharedByEveryNode) {
    fixture::Started s;
    host::Node& a = s.host.create_node();
    host::Node& b = s.host.create_node();
    ASSERT_EQ(s.plugin->setup(a), 0);
    ASSERT_EQ(s.plugin->setup(b), 0);
    EXPECT_EQ(a.registrations().at(0).address, b.registrations().at(0).address);
    EXPECT_EQ(a.registrations().at(0).groups[1].params[0].address,
              b.registrations().at(0).groups[1].params[0].address);
}

// Eight threads race into setup, each with its own node. If two of them built records of their
// own, the registered addresses would differ. The nodes are created beforehand, so the threads
// meet only in setup.
TEST(Setup, ConcurrentFirstCallsAgreeOnTheRecords) {
    fixture::Started s;
    std::vector<host::Node*> nodes;
    for (int i = 0; i < 8; ++i) nodes.push_back(&s.host.create_node());
    std::vector<std::thread> threads;
    // The node pointer is captured by value because n changes with each turn of the loop; the rest
    // may go by reference, since the threads are joined before the test ends.
    for (host::Node* n : nodes) threads.emplace_back([&, n] { EXPECT_EQ(s.plugin->setup(*n), 0); });
    for (auto& t : threads) t.join();
    for (host::Node* n : nodes) {
        EXPECT_EQ(n->registrations().at(0).address, nodes[0]->registrations().at(0).address);
    }
}

TEST(Setup, WithoutTheSetupInterfaceNothingHappens) {
    fixture::Started s;
    // Switched off only after the start, yet setup notices: it asks for this interface during the
    // call itself.
    s.host.set_iface(Iface::setup, host::IfaceAnswer::missing);
    host::Node& node = s.host.create_node();
    host::LogCapture log;
    // Drops the events of starting and node creation, so the list compared below holds only what
    // setup asked for.
    s.host.clear_events();
    EXPECT_EQ(s.plugin->setup(node), -11);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(s.host.events(), std::vector<std::string>{"get_iface setupif"});
}

// A failed registration is reported in the log alone: setup still returns 0 and goes on to declare
// both ports.
TEST(Setup, FailedRegistrationIsLoggedAndPortsAreStillDeclared) {
    fixture::Started s;
    // The three values come back in the log line as error, reason and entry; a null entry is
    // printed as sixteen zeros.
    s.host.options.register_pages = host::RegisterAnswer{-3, 7, nullptr};
    host::Node& node = s.host.create_node();
    host::LogCapture log;
    EXPECT_EQ(s.plugin->setup(node), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"setup error:-3 reason:7 entry:0000000000000000"});
    EXPECT_EQ(node.declared_port_names(), (std::vector<std::string>{"Input", "Mask"}));

    // Serves only as a recognisable address. This round shows that a positive code counts as an
    // error too, and that a non-null entry is printed in hex.
    int marker = 0;
    s.host.options.register_pages = host::RegisterAnswer{5, -1, &marker};
    log.clear();
    EXPECT_EQ(s.plugin->setup(node), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"setup error:5 reason:-1 entry:" + fixture::hex(&marker)});
}

TEST(ReadBack, UnknownParameterGivesUpBeforeAnyValue) {
    fixture::Started s;
    host::Node& node = s.node();
    node.remove_param("mode");  // the first descriptor
    host::Tile& out = s.host.make_tile({0, 0, 4, 4}, vrlu::kTileType32P);
    const cv::Mat before = out.to_mat();
    host::LogCapture log;
    s.host.clear_events();
    s.plugin->do_compute(node, 0, out);
    EXPECT_EQ(s.host.count("get_param mode"), 1);
    // The lookup of the first parameter fails, so no value is read and the input port is not even
    // looked up: parameters come before ports.
    EXPECT_EQ(s.host.count("get_value"), 0);
    EXPECT_EQ(s.host.count("get_port Input"), 0);
    EXPECT_EQ(log.texts().size(), 1u);  // the entry line only
    EXPECT_EQ(host::mat_difference(out.to_mat(), before), "");

    // Four different edges, so that an overwritten rectangle would show when the call returns 1.
    vrlu::HostRect rect{1, 2, 3, 4};
    EXPECT_EQ(s.plugin->do_get_bbox(node, 0, rect), 1);
    EXPECT_EQ(rect.x0, 1);
    EXPECT_EQ(rect.y1, 4);
}

TEST(ReadBack, ValuesArriveUnclampedAtTheCallsFrame) {
    fixture::Started s;
    host::Node& node = s.node();
    node.set_param("enlarge", 1);  // unbounded, so compute runs with no input
    // Both entries lie outside the declared range of 0 to 100. Frame 12.9 is past the entry at 10,
    // so 1e300 is read; a clamped value would be logged as 100.
    node.set_param_table("margin", {{0.0, -5.0}, {10.0, 1e300}});
    node.set_param("mode", std::numeric_limits<double>::quiet_NaN());
    host::LogCapture log;
    host::render_node(*s.plugin, node, {0, 0, 4, 4}, vrlu::kTileType32P, 12.9);
    // The log shows the frame cut to 12, though the parameter is read at 12.9 as checked below.
    // Type 24 is OpenCV's CV_8UC4. The values stand in the order mode, margin, enlarge, unlike the
    // registered groups, where enlarge precedes margin.
    EXPECT_EQ(log.count("probe out=4x4 type=24 frame=12 params=nan,1.0000000000000001e+300,1"), 1)
        << testing::PrintToString(log.texts());
    EXPECT_EQ(node.param("margin")->frames_read(), std::vector<double>{12.9});
}

}  // namespace
