/*
 * Exercises a capture that collects debug lines as separate entries, and the parser that splits a
 * line into name, thread number and text. A capture works through the single debug listener of the
 * process: its constructor installs one, and its destructor puts the earlier listener and context
 * back. Because that listener is shared, a test has to create its capture before it emits lines,
 * and has to leave no listener of its own installed at the end. The tests feed lines through
 * morvik_debug_output, as real callers would, or call the parser directly.
 */
#include "host/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using host::LogCapture;
using host::parse_log_line;

TEST(LogCapture, KeepsRawLineAndStripsPrefix) {
    LogCapture log;
    morvik_debug_output("[LayerSum (1234)]: can_handle\n");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[LayerSum (1234)]: can_handle\n");
    EXPECT_EQ(log.texts()[0], "can_handle");
    const host::LogLine entry = log.entries()[0];
    EXPECT_EQ(entry.name, "LayerSum");
    EXPECT_EQ(entry.thread_id, 1234u);
}

TEST(LogCapture, ParsesOnlyTheLineShape) {
    struct Case {
        const char* raw;
        const char* name;
        uint64_t thread;
        const char* text;
    };
    // The thread field has to be made of digits and be non-empty, so "12a" and "" both reject the
    // whole prefix. A rejected line yields an empty name and thread 0 rather than an error.
    const Case cases[] = {
        {"[Beamfall (4242)]: do_compute : node=000000000001A2B0\n", "Beamfall", 4242,
         "do_compute : node=000000000001A2B0"},
        // The text may itself hold the separator; the first one ends the prefix.
        {"[A B (7)]: x )]: y\n", "A B", 7, "x )]: y"},
        {"[Name (7)]: \n", "Name", 7, ""},
        // Not the shape: the whole line, without its line feed, is the text.
        {"plain text\n", "", 0, "plain text"},
        {"[Name (12a)]: t\n", "", 0, "[Name (12a)]: t"},
        {"[Name ()]: t\n", "", 0, "[Name ()]: t"},
        {"no line feed", "", 0, "no line feed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const host::LogLine line = parse_log_line(c.raw);
        EXPECT_EQ(line.raw, c.raw);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.thread_id, c.thread);
    }
}

TEST(LogCapture, CountsFindsAndClears) {
    LogCapture log;
    for (const char* text : {"WARNING null port", "fullscreen", "WARNING null port", "INFO x"}) {
        morvik_debug_output(("[E (1)]: " + std::string(text) + "\n").c_str());
    }
    EXPECT_EQ(log.count("WARNING null port"), 2);
    EXPECT_EQ(log.count("WARNING"), 0);  // whole texts only
    EXPECT_TRUE(log.contains("fullscreen"));
    EXPECT_FALSE(log.contains("fullscreen "));
    EXPECT_EQ(log.texts_starting_with("WARNING"),
              (std::vector<std::string>{"WARNING null port", "WARNING null port"}));
    log.clear();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(log.count("fullscreen"), 0);
}

TEST(LogCapture, NestedCapturesRestoreTheirPredecessor) {
    // Setting a listener returns the one it replaces, so this call both clears the slot and shows
    // that it was empty. The last check relies on the same return value to prove that both
    // captures are gone.
    morvik_debug_listener before = morvik_set_debug_listener(nullptr, nullptr, nullptr);
    ASSERT_EQ(before, nullptr) << "another listener was installed before this test";
    {
        LogCapture outer;
        morvik_debug_output("[E (1)]: one\n");
        {
            LogCapture inner;
            morvik_debug_output("[E (1)]: two\n");
            // The inner capture replaces the outer one instead of forwarding to it, so "two" is
            // missing from the outer list below.
            EXPECT_EQ(inner.texts(), std::vector<std::string>{"two"});
        }
        morvik_debug_output("[E (1)]: three\n");
        EXPECT_EQ(outer.texts(), (std::vector<std::string>{"one", "three"}));
    }
    EXPECT_EQ(morvik_set_debug_listener(nullptr, nullptr, nullptr), nullptr);
}

TEST(LogCapture, ForeignListenerGetsItsContextBack) {
    struct Sink {
        std::vector<std::string> lines;
    } sink;
    // The lambda captures nothing, which lets it convert to a plain function pointer. Its state
    // travels through the context argument instead.
    const morvik_debug_listener foreign = [](const char* line, void* context) {
        static_cast<Sink*>(context)->lines.push_back(line);
    };
    morvik_set_debug_listener(foreign, &sink, nullptr);
    { LogCapture capture; }
    // This line reaches the sink only if the capture restored the context pointer along with the
    // function. The function alone would dereference a wrong context.
    morvik_debug_output("[E (1)]: after\n");
    EXPECT_EQ(sink.lines, std::vector<std::string>{"[E (1)]: after\n"});
    morvik_set_debug_listener(nullptr, nullptr, nullptr);
}

TEST(LogCapture, TakesWholeLinesFromManyThreads) {
    LogCapture log;
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line =
                    "[T (" + std::to_string(t) + ")]: line " + std::to_string(i) + "\n";
                morvik_debug_output(line.c_str());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const std::vector<host::LogLine> entries = log.entries();
    ASSERT_EQ(entries.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const host::LogLine& e : entries) {
        ASSERT_EQ(e.name, "T") << e.raw;
        // This has to be an assertion that stops the test, because thread_id indexes the vector of
        // expected line numbers below.
        ASSERT_LT(e.thread_id, uint64_t(kThreads));
        // Each thread's lines arrive in its own order.
        EXPECT_EQ(e.text, "line " + std::to_string(next[e.thread_id]++));
    }
}

}  // namespace
