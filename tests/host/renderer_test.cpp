// morvik_render run as a program: its argument checks, its error messages
// and exit codes, and what it writes. The plug-in is the probe from
// probe_plugin.cpp (port "Input", parameter "level", output level x max).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "run_renderer.h"

namespace {

class Renderer : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir();
        output_ = dir_ + "/renderer_out.png";
        std::remove(output_.c_str());
        input_ = dir_ + "/renderer_in.png";
        cv::imwrite(input_, cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3)));
        text_file_ = dir_ + "/renderer_text.plugin";
        std::ofstream(text_file_) << "text\n";
    }

    std::string dir_, output_, input_, text_file_;
};

TEST_F(Renderer, RefusesBadArguments) {
    const std::string probe = PROBE_PLUGIN;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{}, 2, "no command given"},
        {{"draw", probe}, 2, "unknown command 'draw'"},
        {{"list"}, 2, "no plug-in given"},
        {{"list", probe, "extra"}, 2, "unexpected argument 'extra'"},
        {{"list", probe, "-o", "x.png"}, 2, "unknown option '-o' for list"},
        {{"render", probe}, 2, "render needs -o OUT.png"},
        {{"render", probe, "-o", "out.jpg"}, 2, "must end in .png"},
        {{"render", probe, "-o", "out.png", "--param"}, 2, "--param needs a value"},
        {{"render", probe, "-o", "out.png", "--param", "level"}, 2, "expected NAME=VALUE"},
        {{"render", probe, "-o", "out.png", "--param", "level=1.5x"}, 2, "not a number"},
        {{"render", probe, "-o", "out.png", "--param", "level="}, 2, "not a number"},
        {{"render", probe, "-o", "out.png", "--param", "level= 1"}, 2, "not a number"},
        {{"render", probe, "-o", "out.png", "--frame", "2f"}, 2, "malformed --frame '2f'"},
        {{"render", probe, "-o", "out.png", "--depth", "12"}, 2, "expected 8 or 16"},
        {{"render", probe, "-o", "out.png", "--rect", "0,0,10"}, 2, "4 comma-separated numbers"},
        {{"render", probe, "-o", "out.png", "--rect", "0,0,10,1O"}, 2, "malformed --rect"},
        {{"render", probe, "-o", "out.png", "--input", "Input"}, 2, "PORT=FILE.png[@X,Y]"},
        {{"render", probe, "-o", "out.png", "--input", "Input=a.png@1,y"}, 2,
         "malformed input offset '1,y'"},
        {{"render", probe, "-o", "out.png", "--input", "Input=a.png@1,inf"}, 2, "must be finite"},
        {{"render", probe, "-o", "out.png", "--input", "Input=a.png", "--input", "Input=b.png"}, 2,
         "port 'Input' given twice"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult run = run_renderer(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.err.rfind("morvik_render: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
}

TEST_F(Renderer, ReportsWhatCannotBeDone) {
    const std::string probe = PROBE_PLUGIN;
    const std::string out = output_;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"list", dir_ + "/no_such.plugin"}, "No such file"},
        {{"list", text_file_}, "not a loadable shared library"},
        {{"list", NO_EXPORTS_PLUGIN}, "does not export vorlo_plugin_info_list"},
        {{"render", probe, "-o", out, "--param", "nosuch=1"},
         "unknown parameter 'nosuch'; the plug-in registers: level"},
        {{"render", probe, "-o", out, "--input", "Noise=" + input_},
         "unknown port 'Noise'; the plug-in declares: Input"},
        {{"render", probe, "-o", out, "--input", "Input=" + dir_ + "/missing.png"},
         "cannot read input image"},
        {{"render", probe, "-o", out, "--input", "Input=" + text_file_}, "not a readable image"},
        // Without an input the probe has no box.
        {{"render", probe, "-o", out}, "reports no bounding box"},
        {{"render", probe, "-o", out, "--rect", "0,0,nan,4"}, "is not finite"},
        {{"render", probe, "-o", out, "--rect", "0,0,0.5,4"}, "less than one pixel"},
        {{"render", probe, "-o", out, "--rect", "5,0,0,4"}, "less than one pixel"},
        {{"render", probe, "-o", out, "--rect", "0,0,1e9,1e9"}, "too large"},
        {{"render", probe, "-o", dir_ + "/no_dir/out.png", "--rect", "0,0,2,2", "--quiet"},
         "cannot write"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult run = run_renderer(c.args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.rfind("morvik_render: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("usage:"), std::string::npos);
    }
}

TEST_F(Renderer, ListsRecordPortsAndParameters) {
    const RunResult run = run_renderer({"list", PROBE_PLUGIN});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "name        Probe\n"
              "identifier  HostTest_Probe\n"
              "vendor      HostTest\n"
              "note        \n"
              "help        https://probe.example/help\n"
              "ports       Input\n"
              "page        Properties\n"
              "  group Default\n"
              "    level  default 0.5  min 0  max 1\n");
}

TEST_F(Renderer, RendersAtBothDepths) {
    struct Case {
        const char* depth;
        int type;
        double value;
    };
    for (const Case& c : {Case{"8", CV_8UC4, 51}, Case{"16", CV_16UC4, 13107}}) {
        SCOPED_TRACE(c.depth);
        const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--param",
                                      "level=0.2", "--depth", c.depth, "--rect", "0,0,8,4"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const cv::Mat picture = cv::imread(output_, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(picture.type(), c.type);
        ASSERT_EQ(picture.size(), cv::Size(8, 4));
        EXPECT_EQ(cv::norm(picture, cv::Mat(4, 8, c.type, cv::Scalar::all(c.value)), cv::NORM_INF),
                  0);
    }
}

TEST_F(Renderer, OutputCoversTheInputsBoxInWholePixels) {
    // The 5 x 3 input at (2.5, 3) gives the box (2.5, 3, 7.5, 6): 6 x 3 pixels.
    const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--input",
                                  "Input=" + input_ + "@2.5,3", "--frame", "4.5"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const cv::Mat picture = cv::imread(output_, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(picture.size(), cv::Size(6, 3));
    EXPECT_EQ(picture.at<cv::Vec4b>(0, 0), cv::Vec4b(128, 128, 128, 128));  // default 0.5
}

TEST_F(Renderer, PassesAnyDoubleAndLogsUnlessQuiet) {
    for (const char* value : {"nan", "-inf", "1e999", "-0"}) {
        SCOPED_TRACE(value);
        const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect", "0,0,2,2",
                                      "--param", std::string("level=") + value});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find("[Probe ("), std::string::npos);
        EXPECT_NE(run.err.find(")]: do_compute\n"), std::string::npos);
    }
    const RunResult quiet = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect", "0,0,2,2",
                                    "--quiet"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Renderer, HelpIsNoError) {
    const RunResult run = run_renderer({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind("usage:", 0), 0u);
}

}  // namespace
