// Each deliverable's page holds its ports and parameters exactly as the
// plug-in registers them, so the pages cannot drift from the code or be
// forgotten.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

// Empty parts in the middle are kept, but a separator at the end adds none: "a||b|" gives "a", ""
// and "b". The closing bar of a table row therefore makes no extra cell.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // Blank text is handled first, because substr would throw on a start of npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The renderer's way of writing numbers: the shortest text that reads back.
std::string number_text(double value) {
    // 1.0 becomes "1" and 0.1 becomes "0.1", so the pages must write numbers this way to match.
    // The buffer has ample room for any double in this form.
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

struct Page {
    std::string text;
    bool found = false;

    // The lines of section "## title", up to the next "## ".
    std::vector<std::string> section(const std::string& title) const {
        std::vector<std::string> lines;
        bool inside = false;
        for (const std::string& line : split(text, '\n')) {
            // A "### " line does not match, as its third character is not a space, so subsections
            // stay part of the section. A missing title gives no lines.
            if (line.rfind("## ", 0) == 0) {
                inside = trim(line.substr(3)) == title;
                continue;
            }
            if (inside) lines.push_back(line);
        }
        return lines;
    }

    // The cells of the section's table rows, header and rule left out;
    // nothing when the section says "None.".
    std::vector<std::vector<std::string>> table(const std::string& title, bool& none) const {
        std::vector<std::vector<std::string>> rows;
        int row = 0;
        none = false;
        for (const std::string& line : section(title)) {
            const std::string t = trim(line);
            // The flag is reported apart from the rows, so the test can compare it with what the
            // plug-in registers.
            if (t == "None.") none = true;
            if (t.empty() || t[0] != '|') continue;
            // The first two lines that start with a bar are the header and the rule; text between
            // them is not counted.
            if (row++ < 2) continue;
            std::vector<std::string> cells;
            // The leading bar is cut off first, otherwise each row would begin with an empty cell
            // and shift the columns.
            const std::vector<std::string> parts = split(t.substr(1), '|');
            for (const std::string& cell : parts) cells.push_back(trim(cell));
            rows.push_back(cells);
        }
        return rows;
    }
};

Page read_page(const std::string& effect) {
    std::ifstream in(std::string(MORVIK_DOCS_DIR) + "/" + effect + ".md");
    Page page;
    // The state is taken right after opening, before reading can change it. For a missing file
    // found is false and the text stays empty.
    page.found = in.good();
    std::stringstream text;
    text << in.rdbuf();
    page.text = text.str();
    return page;
}

// The parameter is an effect's name, from which the page, picture and plug-in paths are all built.
class EffectPage : public testing::TestWithParam<std::string> {};

TEST_P(EffectPage, NamesExactlyWhatThePluginRegisters) {
    const std::string effect = GetParam();
    const Page page = read_page(effect);
    // This has to stop the test, since every later check would fail on an empty page. The checks
    // that follow are independent, so they report and go on.
    ASSERT_TRUE(page.found) << "docs/effects/" << effect << ".md is missing";
    // Including the line feed makes the title match as a whole: a longer name with the same
    // beginning does not pass.
    EXPECT_EQ(page.text.rfind("# " + effect + "\n", 0), 0u) << "the page starts with its title";

    const std::string picture = "images/" + effect + ".png";
    EXPECT_NE(page.text.find("](" + picture + ")"), std::string::npos)
        << "the page shows " << picture;
    EXPECT_TRUE(std::ifstream(std::string(MORVIK_DOCS_DIR) + "/" + picture).good())
        << "docs/effects/" << picture << " is missing";
    EXPECT_NE(page.text.find("MORVIK_" + effect + ".plugin"), std::string::npos)
        << "the example renders the deliverable";

    // The host is declared before the plug-in, so it is destroyed after it. The plug-in must be
    // initialised before a node is made from it.
    host::Host host;
    host::Plugin plugin(host::plugin_path(MORVIK_PLUGIN_DIR, effect));
    ASSERT_EQ(plugin.init(host), 0);
    host::Node& node = host::make_plugin_node(host, plugin);

    bool no_ports = false;
    std::vector<std::string> documented_ports;
    for (const auto& cells : page.table("Ports", no_ports)) {
        // Only the first cell, the name in backticks, is compared; the other columns are free text
        // to this test.
        documented_ports.push_back(cells.empty() ? "" : cells[0]);
    }
    std::vector<std::string> registered_ports;
    for (const std::string& name : node.declared_port_names()) {
        registered_ports.push_back("`" + name + "`");
    }
    // Comparing the vectors checks order and repeats as well as names, so the table must follow
    // the order in which ports are declared.
    EXPECT_EQ(documented_ports, registered_ports) << "the Ports table";
    // This works both ways: "None." is required when there are no ports and forbidden when there
    // are some.
    EXPECT_EQ(no_ports, registered_ports.empty()) << "\"None.\" under Ports for no ports only";

    std::vector<std::string> documented, registered;
    bool no_params = false;
    for (const auto& cells : page.table("Parameters", no_params)) {
        std::string row;
        // The first four cells are joined into one string, such as "`gain` | Main | 1 | 0 to 10",
        // and any further column is ignored. A short row gives a shorter string and so fails the
        // comparison.
        for (size_t i = 0; i < 4 && i < cells.size(); ++i) row += (i ? " | " : "") + cells[i];
        documented.push_back(row);
    }
    // Walking pages, groups and parameters in order fixes the row order that the table must have.
    // The page column holds the group's name.
    for (const host::PageRegistration& registration : node.registrations()) {
        for (const host::GroupRegistration& group : registration.groups) {
            for (const host::ParamRegistration& p : group.params) {
                registered.push_back("`" + p.name + "` | " + group.name + " | " +
                                     number_text(p.default_value) + " | " +
                                     number_text(p.min_value) + " to " + number_text(p.max_value));
            }
        }
    }
    EXPECT_EQ(documented, registered) << "the Parameters table (name | page | default | range)";
    EXPECT_EQ(no_params, registered.empty()) << "\"None.\" under Parameters for none only";
    EXPECT_FALSE(page.section("Surprising but intended").empty());
    // Only non-fatal checks come after the node is made, so a failed comparison still gets here
    // and the node is destroyed while the plug-in exists.
    plugin.node_destroy(node);
}

// Names are not trimmed, so a space after a comma would become part of the file names.
std::vector<std::string> effects() { return split(MORVIK_EFFECTS, ','); }

// The effect's name becomes the test's name, so a failure shows which page is wrong. GoogleTest
// requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Deliverables, EffectPage, testing::ValuesIn(effects()),
                         [](const testing::TestParamInfo<std::string>& case_info) { return case_info.param; });

}  // namespace
