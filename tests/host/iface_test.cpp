// The host record: which identifier gets which interface record, the
// switches that make an interface missing, and give-back accounting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "host/host.h"

namespace {

using host::Host;
using host::Iface;
using host::IfaceAnswer;

// Requests an interface in the regular form, with null, null and 0 as the last arguments, and
// returns the host's code, 0 for success. The pointer behind iface should be null beforehand, or
// the host records a fault.
int ask(Host& h, const void* id, void** iface) {
    return h.hostif()->get_iface(id, iface, nullptr, nullptr, 0);
}

// Identifier, record address, version and counter are checked for each interface in turn. The
// event list then fixes the order of kAllIfaces as well, so reordering that table fails here.
TEST(HostIface, AnswersEveryIdentifierWithItsOwnRecord) {
    Host h;
    EXPECT_EQ(h.hostif()->version.major, 1);
    EXPECT_EQ(h.hostif()->version.minor, 0);
    for (Iface iface : host::kAllIfaces) {
        SCOPED_TRACE(host::iface_name(iface));
        void* record = nullptr;
        ASSERT_EQ(ask(h, &host::iface_id(iface), &record), 0);
        EXPECT_EQ(record, h.iface_record(iface));
        // Reads each record as a version pair, whatever its type, which works only because the
        // version stands at its very start.
        const auto* version = static_cast<const vrlu::VersionPair*>(record);
        EXPECT_EQ(version->major, 1);
        EXPECT_EQ(version->minor, 0);
        EXPECT_EQ(h.acquired(iface), 1);
    }
    EXPECT_EQ(h.events(), (std::vector<std::string>{"get_iface nodeif", "get_iface portif",
                                                    "get_iface fxif", "get_iface paramif",
                                                    "get_iface tileif", "get_iface setupif"}));
    EXPECT_TRUE(h.faults().empty());
}

// Plug-ins call through these pointers, so a slot left null would otherwise show only as a crash
// at the call. The slots are listed by hand; a new operation has to be added here to be covered.
TEST(HostIface, RecordsHaveEveryOperationSlotFilled) {
    Host h;
    // The records come as void pointers, so the compiler cannot catch an Iface paired with the
    // wrong record type.
    const auto& node = *static_cast<const vrlu::NodeIf*>(h.iface_record(Iface::node));
    EXPECT_TRUE(node.get_port && node.get_param && node.set_user_data && node.get_user_data);
    const auto& port = *static_cast<const vrlu::PortIf*>(h.iface_record(Iface::port));
    EXPECT_TRUE(port.is_connected && port.get_fx);
    const auto& fx = *static_cast<const vrlu::FxIf*>(h.iface_record(Iface::fx));
    EXPECT_TRUE(fx.get_bbox && fx.render_to_tile);
    const auto& param = *static_cast<const vrlu::ParamIf*>(h.iface_record(Iface::param));
    EXPECT_TRUE(param.get_value);
    const auto& tile = *static_cast<const vrlu::TileIf*>(h.iface_record(Iface::tile));
    EXPECT_TRUE(tile.get_raw && tile.get_stride && tile.get_elem_type && tile.create_tile &&
                tile.destroy_tile && tile.get_rect && tile.release_raw);
    const auto& setup = *static_cast<const vrlu::SetupIf*>(h.iface_record(Iface::setup));
    EXPECT_TRUE(setup.register_pages && setup.declare_port);
}

TEST(HostIface, ComparesOnlyTheSixteenIdentifierBytes) {
    Host h;
    // Eight bytes longer than an identifier, so a comparison reaching past byte 15 would meet the
    // 0x5A filling and fail.
    uint8_t id[24];
    std::memcpy(id, vrlu::kTileIfId.bytes, 16);
    std::memset(id + 16, 0x5A, 8);  // what follows is not part of the identifier
    void* record = nullptr;
    EXPECT_EQ(ask(h, id, &record), 0);
    EXPECT_EQ(record, h.iface_record(Iface::tile));

    // Flips one bit in the last byte that counts, which shows that the comparison runs through to
    // the end.
    id[15] ^= 1;
    // Back to null, since the first request filled it; otherwise the check below could not tell
    // whether the refused request wrote anything.
    record = nullptr;
    EXPECT_NE(ask(h, id, &record), 0);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(h.unknown_iface_requests(), 1);
    EXPECT_EQ(h.count("get_iface unknown"), 1);
}

// A refusal may still write the record's address, so a caller has to go by the return code and not
// by the pointer. Both kinds of refusal are tried on each interface.
TEST(HostIface, MissingAndRefusedInterfaces) {
    for (Iface iface : host::kAllIfaces) {
        for (IfaceAnswer answer : {IfaceAnswer::missing, IfaceAnswer::refuse_but_write}) {
            SCOPED_TRACE(std::string(host::iface_name(iface)) +
                         (answer == IfaceAnswer::missing ? " missing" : " refused"));
            // A new host for each combination, so that counters and switches start afresh.
            Host h;
            h.set_iface(iface, answer);
            void* record = nullptr;
            EXPECT_NE(ask(h, &host::iface_id(iface), &record), 0);
            EXPECT_EQ(record, answer == IfaceAnswer::missing ? nullptr : h.iface_record(iface));
            // A refused request does not count as acquired, even when the pointer was written, so
            // nothing has to be given back for it.
            EXPECT_EQ(h.acquired(iface), 0);
            // The other interfaces are unaffected.
            for (Iface other : host::kAllIfaces) {
                if (other == iface) continue;
                void* r = nullptr;
                EXPECT_EQ(ask(h, &host::iface_id(other), &r), 0);
            }
        }
    }
}

// Covers three give-backs: one that matches its request, a surplus one, and one of an address the
// host never gave out. The last two are recorded as faults, the first is not.
TEST(HostIface, CountsGiveBacksAndFlagsWrongOnes) {
    Host h;
    void* node = nullptr;
    ASSERT_EQ(ask(h, &vrlu::kNodeIfId, &node), 0);
    EXPECT_EQ(h.hostif()->release_iface(node), 0);
    EXPECT_EQ(h.released(Iface::node), 1);
    EXPECT_TRUE(h.faults().empty());

    // Once more than it was given, and an address that is no record.
    h.hostif()->release_iface(node);
    // Only its address is used. The host recognises its records by address, so it can refuse this
    // one.
    int not_a_record = 0;
    EXPECT_NE(h.hostif()->release_iface(&not_a_record), 0);
    EXPECT_EQ(h.events(), (std::vector<std::string>{"get_iface nodeif", "release_iface nodeif",
                                                    "release_iface nodeif",
                                                    "release_iface unknown"}));
    EXPECT_EQ(h.faults().size(), 2u);
}

// Both misuses are still answered with 0; they leave their mark in the list of faults alone.
TEST(HostIface, FlagsOutValuesNotPresetAndNonZeroFifthArgument) {
    Host h;
    int junk = 0;
    void* record = &junk;  // not preset to null
    EXPECT_EQ(ask(h, &vrlu::kNodeIfId, &record), 0);
    ASSERT_EQ(h.faults().size(), 1u);
    // Preset correctly this time, so the fifth argument is the only thing wrong and the count
    // rises by exactly one.
    record = nullptr;
    EXPECT_EQ(h.hostif()->get_iface(&vrlu::kNodeIfId, &record, nullptr, nullptr, 3), 0);
    EXPECT_EQ(h.faults().size(), 2u);
}

// Both hosts are alive at once and must not mix: each has records of its own and counts its own
// requests and give-backs.
TEST(HostIface, TwoHostsAnswerThroughTheirOwnRecords) {
    Host first;
    Host second;
    EXPECT_NE(first.hostif(), second.hostif());
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(ask(first, &vrlu::kPortIfId, &a), 0);
    ASSERT_EQ(ask(second, &vrlu::kPortIfId, &b), 0);
    EXPECT_NE(a, b);
    // A record of the first host given back through the second is foreign there.
    EXPECT_NE(second.hostif()->release_iface(a), 0);
    EXPECT_EQ(second.hostif()->release_iface(b), 0);
    // The refused give-back is not passed on to the host that owns the record, so its counter
    // stays at 0.
    EXPECT_EQ(first.released(Iface::port), 0);
    EXPECT_EQ(second.released(Iface::port), 1);
    EXPECT_EQ(first.events(), std::vector<std::string>{"get_iface portif"});
}

// A plug-in may keep records longer than the host object lives. Calls through them must then fail
// cleanly, so the records have to outlast the host.
TEST(HostIface, RecordOfADestroyedHostAnswersWithFailure) {
    auto h = std::make_unique<Host>();
    vrlu::HostIf* record = h->hostif();
    void* node = nullptr;
    ASSERT_EQ(ask(*h, &vrlu::kNodeIfId, &node), 0);
    h.reset();
    // The counter is not tied to a host object and may already hold calls from earlier tests, so
    // only the increase is compared.
    const int orphans = host::orphan_calls();
    void* again = nullptr;
    EXPECT_NE(record->get_iface(&vrlu::kNodeIfId, &again, nullptr, nullptr, 0), 0);
    EXPECT_EQ(again, nullptr);
    EXPECT_NE(record->release_iface(node), 0);
    void* port = nullptr;
    // Interface records obtained earlier go on answering as well, not just the host record.
    EXPECT_NE(static_cast<const vrlu::NodeIf*>(node)->get_port(nullptr, "x", &port), 0);
    // One each for get_iface, release_iface and get_port.
    EXPECT_EQ(host::orphan_calls(), orphans + 3);
}

}  // namespace
