// Node life, the hooks and the log lines they write.
#include "fixture.h"
#include "platform/platform.h"

namespace {

using fixture::hex;

// Drives the node hooks of a started plug-in and checks their return codes, the user-data calls
// they make on the host, and the exact log text. A full log line carries the effect name, the
// thread number and the message; the later tests compare the message alone. Creating a node stores
// an object as its user data, a clone shares that object, and destroying a node gives up its
// share. Each log capture begins after the plug-in has started, so the line written by init is not
// counted.
TEST(Log, LineShapeNameThreadAndLineFeed) {
    fixture::Started s;
    host::LogCapture log;
    s.plugin->can_handle(s.host.create_node());
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Probe (" + std::to_string(morvik_current_thread_id()) + ")]: can_handle\n");
    EXPECT_EQ(s.plugin->get_memory_requirement(s.host.create_node()), 0);
    EXPECT_EQ(log.texts().back(), "get_memory_requirement");
}

TEST(Log, EveryLineCarriesItsOwnThread) {
    fixture::Started s;
    host::Node& node = s.host.create_node();
    host::LogCapture log;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<uint64_t> ids(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ids[t] = morvik_current_thread_id();
            for (int i = 0; i < 50; ++i) s.plugin->can_handle(node);
        });
    }
    for (auto& t : threads) t.join();
    const auto entries = log.entries();
    // Four threads times 50 calls; a lost or split line would change this count or the text
    // checked below.
    ASSERT_EQ(entries.size(), 200u);
    for (const host::LogLine& line : entries) {
        EXPECT_EQ(line.text, "can_handle");
        EXPECT_NE(std::find(ids.begin(), ids.end(), line.thread_id), ids.end());
    }
}

TEST(NodeLife, CreateMakesOneObjectAndStoresIt) {
    fixture::Started s;
    host::Node& node = s.host.create_node();
    host::LogCapture log;
    s.host.clear_events();
    EXPECT_EQ(s.plugin->node_create(node), 0);
    // The read comes first because the hook has to tell a new node from a clone, which already
    // carries user data. Only a new node gets the store.
    EXPECT_EQ(s.host.events(), (std::vector<std::string>{"get_user_data", "set_user_data"}));
    ASSERT_NE(node.user_data(), nullptr);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"node_create : " + hex(&node)});
}

// Without user data the render hooks return 1, with it 0. All four hooks log in both cases, a null
// object being printed as sixteen zeros.
TEST(NodeLife, HooksWithAndWithoutUserData) {
    fixture::Started s;
    host::Node& bare = s.host.create_node();
    host::LogCapture log;
    EXPECT_EQ(s.plugin->start_render(bare), 1);
    EXPECT_EQ(s.plugin->end_render(bare), 1);
    s.plugin->on_new_frame(bare);
    s.plugin->on_end_frame(bare);
    const std::string zeros(16, '0');
    const std::string tail = " : node=" + hex(&bare) + ", data=" + zeros;
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"start_render" + tail, "end_render" + tail,
                                                     "on_new_frame" + tail, "on_end_frame" + tail}));

    host::Node& node = s.node();
    // Making the node logged its own node_create line, which must not count among the hook lines.
    log.clear();
    EXPECT_EQ(s.plugin->start_render(node), 0);
    EXPECT_EQ(s.plugin->end_render(node), 0);
    s.plugin->on_new_frame(node);
    s.plugin->on_end_frame(node);
    const std::string with = " : node=" + hex(&node) + ", data=" + hex(node.user_data());
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"start_render" + with, "end_render" + with,
                                                     "on_new_frame" + with, "on_end_frame" + with}));
}

TEST(NodeLife, DestroyWithoutUserDataOnlyReads) {
    fixture::Started s;
    host::Node& node = s.host.create_node();
    host::LogCapture log;
    s.host.clear_events();
    EXPECT_EQ(s.plugin->node_destroy(node), 0);
    // A single read and no store: with nothing attached, the hook returns success without writing
    // to the node.
    EXPECT_EQ(s.host.events(), std::vector<std::string>{"get_user_data"});
    EXPECT_EQ(log.texts(), std::vector<std::string>{"node_destroy : node=" + hex(&node) +
                                                    ", data=" + std::string(16, '0')});
}

// The object must stay usable while any node refers to it, in both orders of
// destruction; it is destroyed with the last share, which AddressSanitizer
// would catch if it were used after or freed twice.
TEST(NodeLife, CloneSharesTheObjectInBothDestructionOrders) {
    for (bool creator_first : {true, false}) {
        SCOPED_TRACE(creator_first ? "creator first" : "clone first");
        fixture::Started s;
        host::Node& origin = s.node();
        void* object = origin.user_data();
        // The clone carries the origin's pointer before node_create runs on it, which is why no
        // set_user_data is expected and the pointer still equals object afterwards.
        host::Node& clone = s.host.clone_node(origin);
        host::LogCapture log;
        s.host.clear_events();
        EXPECT_EQ(s.plugin->node_create(clone), 0);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"node_create : " + hex(&clone), "this is clone"}));
        EXPECT_EQ(s.host.count("set_user_data"), 0);
        EXPECT_EQ(clone.user_data(), object);

        host::Node& first = creator_first ? origin : clone;
        host::Node& second = creator_first ? clone : origin;
        log.clear();
        s.host.clear_events();
        EXPECT_EQ(s.plugin->node_destroy(first), 0);
        // Destroying the creator clears its user data and logs the release line. Destroying the
        // clone only reads the pointer and logs one line.
        if (creator_first) {
            EXPECT_EQ(origin.user_data(), nullptr);
            EXPECT_EQ(log.texts().back(), "release a user_data");
        } else {
            EXPECT_EQ(s.host.events(), std::vector<std::string>{"get_user_data"});
            EXPECT_EQ(log.texts().size(), 1u);
        }
        // The survivor still renders with the shared object.
        const cv::Mat out = host::render_node(*s.plugin, second, {0, 0, 4, 4}, vrlu::kTileType32P);
        EXPECT_FALSE(out.empty());
        log.clear();
        EXPECT_EQ(s.plugin->node_destroy(second), 0);
        const std::vector<std::string> texts = log.texts();
        EXPECT_EQ(texts.front(), "node_destroy : node=" + hex(&second) + ", data=" + hex(object));
        // The release line follows the creating node, not the last share: when the clone goes
        // last, the object ends without that line.
        EXPECT_EQ(texts.back() == "release a user_data", !creator_first);
    }
}

}  // namespace
