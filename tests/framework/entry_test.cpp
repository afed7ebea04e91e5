// The library's outer face: the exported list and record, start, end and
// the give-back of interfaces at unload.
#include <cstring>

#include "fixture.h"

namespace {

using host::Iface;
using host::IfaceAnswer;

// Loads built plug-in libraries and checks their outer face from the host's side: the raw bytes of
// the exported record, the calls made at start, and what is given back at unload. Small readers
// turn a base address and a byte offset into a value, so the record test pins the memory layout
// itself and not a C++ struct. The start tests drive a plug-in against a host that records calls
// as events, and clear those events between steps so that a comparison covers one step. Where a
// test has a host, it is declared before the plug-in, so it is destroyed after it.
uint64_t word_at(const void* base, size_t offset) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 8);
    return v;
}

// Copies four bytes with memcpy, which puts no alignment or aliasing demand on the address, so two
// neighbouring 32-bit fields can be checked apart.
int32_t int_at(const void* base, size_t offset) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
    return v;
}

// Takes the eight bytes at the offset as a pointer, so it relies on 64-bit addresses. The text is
// not copied; it must still be in memory when the caller compares it.
const char* text_at(const void* base, size_t offset) {
    return reinterpret_cast<const char*>(word_at(base, offset));
}

TEST(PluginRecord, ListAndRecordByteByByte) {
    host::Plugin plugin(fixture::path_of("Probe"));
    const void* list = &plugin.info_list();
    EXPECT_EQ(int_at(list, 0), 1);
    EXPECT_EQ(int_at(list, 4), 0);
    const uint8_t* first = reinterpret_cast<const uint8_t*>(word_at(list, 8));
    const uint8_t* past = reinterpret_cast<const uint8_t*>(word_at(list, 16));
    // One record is 144 bytes, so the distance between the two pointers proves a list of exactly
    // one. It has to hold before the loop reads 144 bytes from past.
    ASSERT_EQ(past, first + 144);
    for (int i = 0; i < 144; ++i) EXPECT_EQ(past[i], 0) << "terminating record byte " << i;

    EXPECT_EQ(int_at(first, 0), 1);
    EXPECT_EQ(int_at(first, 4), 0);
    EXPECT_EQ(int_at(first, 8), 1);
    EXPECT_EQ(int_at(first, 12), 0);
    EXPECT_STREQ(text_at(first, 16), "Probe");
    EXPECT_STREQ(text_at(first, 24), "MORVIK");
    EXPECT_STREQ(text_at(first, 32), "MORVIK_Probe");
    // The field must point to an empty string, not be null; the assertion guards the read of its
    // first character.
    ASSERT_NE(text_at(first, 40), nullptr);
    EXPECT_EQ(text_at(first, 40)[0], '\0');
    EXPECT_STREQ(text_at(first, 48), "https://help.morvik.example/effects/Probe");
    // Offsets 80 and 112 are left out because they are not zero and are checked below. With those
    // and the fields above, the whole 144 bytes are covered.
    for (size_t offset : {56, 64, 72, 88, 96, 104, 120, 128, 136}) {
        EXPECT_EQ(word_at(first, offset), 0u) << offset;
    }
    const uint8_t class_code[8] = {0x10, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(first + 80, class_code, 8), 0);

    const void* table = reinterpret_cast<const void*>(word_at(first, 112));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(int_at(table, 0), 1);
    EXPECT_EQ(int_at(table, 4), 0);
    // Offsets 8 to 88 are eleven slots that must be filled, and 96 to 128 are five that must be
    // null.
    for (size_t offset = 8; offset <= 88; offset += 8) EXPECT_NE(word_at(table, offset), 0u) << offset;
    for (size_t offset = 96; offset <= 128; offset += 8) EXPECT_EQ(word_at(table, offset), 0u) << offset;
}

TEST(PluginRecord, IdentifierAndHelpAddressPerDeliverable) {
    host::Plugin bare(fixture::path_of("ProbeBare"));
    EXPECT_EQ(bare.identifier(), "MORVIK_ProbeBare");
    EXPECT_EQ(bare.vendor(), "MORVIK");
    EXPECT_EQ(bare.note(), "");
    EXPECT_EQ(bare.help_url(), "https://help.morvik.example/effects/ProbeBare");
}

// Shows that exit and unload have separate duties: exit only logs, while unload releases the
// interfaces in the reverse of the order in which init took them.
TEST(Start, AcquiresTheFiveInterfacesInOrder) {
    host::LogCapture log;
    host::Host host;
    host::Plugin plugin(fixture::path_of("Probe"));
    EXPECT_EQ(plugin.init(host), 0);
    EXPECT_EQ(host.events(), (std::vector<std::string>{"get_iface nodeif", "get_iface portif",
                                                       "get_iface fxif", "get_iface paramif",
                                                       "get_iface tileif"}));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"vorlo_plugin_init_main"});
    // Drops the five get_iface events, so that the emptiness check after exit speaks about exit
    // alone.
    host.clear_events();
    plugin.exit();
    EXPECT_TRUE(host.events().empty());  // nothing is given back at the end
    EXPECT_EQ(log.texts().back(), "vorlo_plugin_exit_main");
    EXPECT_TRUE(plugin.unload());
    EXPECT_EQ(host.events(), (std::vector<std::string>{"release_iface tileif", "release_iface paramif",
                                                       "release_iface fxif", "release_iface portif",
                                                       "release_iface nodeif"}));
    EXPECT_TRUE(host.faults().empty());
}

// One row names the interface that fails, how it fails, the error line expected, and the releases
// expected at unload. If fx fails, nodeif and portif are already held, so they come back as
// portif, then nodeif.
struct MissingCase {
    Iface iface;
    IfaceAnswer answer;
    const char* error;
    std::vector<std::string> released_at_unload;
};

class MissingInterface : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingInterface, StopsWithMinusTwelveAndKeepsWhatItHas) {
    const MissingCase& c = GetParam();
    host::LogCapture log;
    host::Host host;
    // Must come before init, which is when the plug-in asks for its interfaces.
    host.set_iface(c.iface, c.answer);
    host::Plugin plugin(fixture::path_of("Probe"));
    EXPECT_EQ(plugin.init(host), -12);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"vorlo_plugin_init_main", c.error}));
    // No get_iface after the failing one.
    const std::vector<std::string> events = host.events();
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was asked
    // for.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::string("get_iface ") + host::iface_name(c.iface));
    // One successful request for each interface released later, plus the one that failed: for fx,
    // 2 + 1 = 3.
    EXPECT_EQ(events.size(), c.released_at_unload.size() + 1);
    host.clear_events();
    EXPECT_TRUE(plugin.unload());
    EXPECT_EQ(host.events(), c.released_at_unload);
}

INSTANTIATE_TEST_SUITE_P(
    EachInterface, MissingInterface,
    testing::Values(
        MissingCase{Iface::node, IfaceAnswer::missing, "ERROR could not get nodeif", {}},
        MissingCase{Iface::port, IfaceAnswer::missing, "ERROR could not get portif",
                    {"release_iface nodeif"}},
        MissingCase{Iface::fx, IfaceAnswer::missing, "ERROR could not get fxif",
                    {"release_iface portif", "release_iface nodeif"}},
        MissingCase{Iface::param, IfaceAnswer::refuse_but_write, "ERROR could not get paramif",
                    {"release_iface fxif", "release_iface portif", "release_iface nodeif"}},
        MissingCase{Iface::tile, IfaceAnswer::missing, "ERROR could not get tileif",
                    {"release_iface paramif", "release_iface fxif", "release_iface portif",
                     "release_iface nodeif"}},
        MissingCase{Iface::tile, IfaceAnswer::refuse_but_write, "ERROR could not get tileif",
                    {"release_iface paramif", "release_iface fxif", "release_iface portif",
                     "release_iface nodeif"}}));

TEST(Start, SecondStartGivesBackThroughTheNewRecordInStep) {
    host::Host first;
    host::Host second;
    host::Plugin plugin(fixture::path_of("Probe"));
    ASSERT_EQ(plugin.init(first), 0);
    first.clear_events();
    ASSERT_EQ(plugin.init(second), 0);
    // Each earlier interface goes back through the second record right after
    // its replacement arrives; the first host hears nothing.
    EXPECT_TRUE(first.events().empty());
    std::vector<std::string> expected;
    // The order is interleaved, one get and then one release per interface, not five gets followed
    // by five releases. The release reads "unknown" because the interface coming back was supplied
    // by the first host.
    for (const char* name : {"nodeif", "portif", "fxif", "paramif", "tileif"}) {
        expected.push_back(std::string("get_iface ") + name);
        expected.push_back("release_iface unknown");
    }
    EXPECT_EQ(second.events(), expected);
    second.clear_events();
    EXPECT_TRUE(plugin.unload());
    // Unload returns the second host's own interfaces to it once. The first host's count stays 0,
    // since its interfaces already went back through the second record.
    EXPECT_EQ(second.released(Iface::node), 1);
    EXPECT_EQ(second.released(Iface::tile), 1);
    EXPECT_EQ(first.released(Iface::node), 0);
}

// No host is ever passed in, so there is no record to release through; exit must still log its
// line.
TEST(Start, EndAndUnloadWithoutStartGiveNothingBack) {
    host::LogCapture log;
    host::Plugin plugin(fixture::path_of("Probe"));
    plugin.exit();
    EXPECT_EQ(log.texts(), std::vector<std::string>{"vorlo_plugin_exit_main"});
    EXPECT_TRUE(plugin.unload());
    EXPECT_EQ(host::orphan_calls(), 0);
}

TEST(Start, NullHostRecordIsRefused) {
    host::LogCapture log;
    host::Plugin plugin(fixture::path_of("Probe"));
    // The cast selects the overload taking a raw record pointer. The result matches a host that
    // lacks the node interface: same code, same error line.
    EXPECT_EQ(plugin.init(static_cast<vrlu::HostIf*>(nullptr)), -12);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"vorlo_plugin_init_main",
                                                     "ERROR could not get nodeif"}));
    EXPECT_TRUE(plugin.unload());
}

TEST(Unload, EveryDeliverableGoesAwayAfterUse) {
    for (const char* effect : {"Probe", "ProbeBare"}) {
        SCOPED_TRACE(effect);
        host::Host host;
        host::Plugin plugin(fixture::path_of(effect));
        // Rendering needs a started plug-in, so a failed start ends the test here.
        ASSERT_EQ(plugin.init(host), 0);
        host::Node& node = host::make_plugin_node(host, plugin);
        host::render_node(plugin, node, {0, 0, 8, 8}, vrlu::kTileType32P);
        EXPECT_EQ(plugin.node_destroy(node), 0);
        EXPECT_TRUE(plugin.unload());
        for (Iface iface : {Iface::node, Iface::port, Iface::fx, Iface::param, Iface::tile}) {
            // Compares two counts instead of expecting 1, so the check holds however often use of
            // the plug-in acquired an interface.
            EXPECT_EQ(host.released(iface), host.acquired(iface)) << host::iface_name(iface);
        }
        // Setup is not among the five taken at start, so it is compared separately; zero on both
        // sides also passes.
        EXPECT_EQ(host.acquired(Iface::setup), host.released(Iface::setup));
    }
}

}  // namespace
