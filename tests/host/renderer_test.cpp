// morvik_render run as a program: its argument checks, its error messages
// and exit codes, and what it writes. The plug-in is the probe from
// probe_plugin.cpp (port "Input", parameter "level", output level x max).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "run_renderer.h"

namespace {

// "<digits>.<digit> ms\n", the render's time.
bool ends_with_ms_line(const std::string& rest) {
    // Counts the leading digits. In "12.3 ms\n" i stops at 2, rest[2] is the point, rest[3] the
    // single decimal, and substr(4) must be exactly " ms\n".
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    // The tests run left to right, so the size check comes before rest[i] and rest[i + 1] are
    // read. No leading digit, or a text that ends right after the decimal, counts as no match.
    if (i == 0 || i + 2 >= rest.size() || rest[i] != '.' || !std::isdigit(rest[i + 1])) return false;
    return rest.substr(i + 2) == " ms\n";
}

// Gives each test its own input picture, two text files posing as a plug-in and as a PNG, and an
// output path where no file exists yet. googletest runs SetUp and TearDown around every single
// test, so nothing written to these paths carries over to the next one.
class Renderer : public testing::Test {
protected:
    void SetUp() override {
        // Per process: another run of this binary may use the same temporary folder.
        dir_ = testing::TempDir() + "/renderer_test_" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0755);
        // An earlier picture at this path must go, or a render that wrote nothing could pass by
        // reading the old one.
        output_ = dir_ + "/renderer_out.png";
        std::remove(output_.c_str());
        input_ = dir_ + "/renderer_in.png";
        // cv::Mat takes rows before columns, so this is 5 pixels wide and 3 high. It has three
        // channels and no alpha, while the tests expect four channels in the output.
        cv::imwrite(input_, cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3)));
        text_file_ = dir_ + "/renderer_text.plugin";
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // child process opens the file.
        std::ofstream(text_file_) << "text\n";
        text_png_ = dir_ + "/renderer_text.png";
        std::ofstream(text_png_) << "text\n";
    }

    void TearDown() override {
        // rmdir removes only an empty folder, so the files go first. A test that creates more
        // entries in dir_ has to delete them itself.
        for (const std::string& f : {output_, input_, text_file_, text_png_}) std::remove(f.c_str());
        ::rmdir(dir_.c_str());
    }

    std::string dir_, output_, input_, text_file_, text_png_;
};

TEST_F(Renderer, RefusesBadArguments) {
    const std::string probe = PROBE_PLUGIN;
    // One command line, the exit code it must give and a piece of text its error message must
    // contain.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    // Each row is refused for its wording alone: a.png, b.png and p.plugin are not created here,
    // yet the message has to be about the argument. Numbers must be used up to their last
    // character, so "1.5x", "2f" and "1O" (with a letter O) fail, as do an empty value and a
    // leading blank.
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
        {{"render", probe, "-o", "out.png", "--param", "level=1", "--param", "level=2"}, 2,
         "parameter 'level' given twice"},
        {{"render", probe, "-o", "out.png", "--input", "Input=a.png@10"}, 2,
         "malformed input offset '10': expected 2 comma-separated numbers"},
        {{"render", probe, "-o", "out.png", "--input", "Input=p.plugin:level"}, 2,
         "malformed --input parameter 'level': expected NAME=VALUE"},
        {{"render", probe, "-o", "out.png", "--input", "Input=p.plugin:a=1,a=2"}, 2,
         "parameter of --input Input 'a' given twice"},
        {{"list", probe, "--log", "--quiet"}, 2, "--log and --quiet exclude each other"},
    };
    // The arguments are joined only for the trace, which names the failing command line. The
    // checks are EXPECTs, so one bad row does not hide the rows after it.
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult run = run_renderer(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // error must be the first thing on stderr.
        EXPECT_EQ(run.err.rfind("morvik_render: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The usage text goes with exit code 2. Failures with exit code 1 must not show it, which
        // the next test checks.
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
}

TEST_F(Renderer, ReportsWhatCannotBeDone) {
    const std::string probe = PROBE_PLUGIN;
    const std::string out = output_;
    // No exit code here: every row is a well-formed command that fails while it is carried out,
    // and that is always 1.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The two large rectangles reach different limits. 1e9 breaks the 32768 limit per side, while
    // 20000 x 20000 keeps to it but makes 400000000 pixels, more than 268435456. The rectangle
    // 5,0,0,4 has its x edges swapped, so its width is negative and it falls under "less than one
    // pixel". Rows that expect another error either give --rect or fail before a bounding box is
    // needed.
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
        {{"render", probe, "-o", out, "--input", "Input=" + text_file_ + ":level=1", "--rect",
          "0,0,2,2"},
         "not a loadable shared library"},
        // Without an input the probe has no box.
        {{"render", probe, "-o", out}, "reports no bounding box"},
        {{"render", probe, "-o", out, "--rect", "0,0,nan,4"}, "is not finite"},
        {{"render", probe, "-o", out, "--rect", "0,0,0.5,4"}, "less than one pixel"},
        {{"render", probe, "-o", out, "--rect", "5,0,0,4"}, "less than one pixel"},
        {{"render", probe, "-o", out, "--rect", "0,0,1e9,1e9"},
         "too large to render: at most 32768 pixels a side and 268435456 pixels in all"},
        {{"render", probe, "-o", out, "--rect", "0,0,20000,20000"}, "268435456 pixels in all"},
        {{"render", probe, "-o", dir_ + "/no_dir/out.png", "--rect", "0,0,2,2", "--quiet"},
         "cannot write '" + dir_ + "/no_dir/out.png': No such file or directory"},
        {{"render", probe, "-o", out, "--input", "Input=" + text_png_}, "not a readable image"},
        {{"render", probe, "-o", out, "--input", "Input=" + dir_ + "/none.plugin", "--rect",
          "0,0,2,2"},
         "No such file"},
        {{"render", probe, "-o", out, "--input", "Input=" + std::string(PROBE_PLUGIN) + ":nosuch=1",
          "--rect", "0,0,2,2"},
         "unknown parameter 'nosuch' of --input Input; the plug-in registers: level"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult run = run_renderer(c.args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.rfind("morvik_render: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // A failure of this kind is not a mistake in the command line, so the usage text would
        // only bury the message.
        EXPECT_EQ(run.err.find("usage:"), std::string::npos);
    }
}

TEST_F(Renderer, ListsRecordPortsAndParameters) {
    // The whole of stdout is compared, blanks and order included. The texts and numbers come from
    // the probe's record and its setup function, so a change there has to be repeated here.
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
    // The probe writes level x maximum + 0.5, cut to an integer: 0.2 x 255 gives 51 and 0.2 x
    // 65535 gives 13107. Both products are whole numbers, so rounding cannot blur the result.
    for (const Case& c : {Case{"8", CV_8UC4, 51}, Case{"16", CV_16UC4, 13107}}) {
        SCOPED_TRACE(c.depth);
        const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--param",
                                      "level=0.2", "--depth", c.depth, "--rect", "0,0,8,4"});
        // The asserts end the test early, because a failed render leaves no picture for the checks
        // below to read.
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Without IMREAD_UNCHANGED OpenCV would turn the picture into 8 bits and three channels,
        // and both the depth and the alpha channel would escape the test.
        const cv::Mat picture = cv::imread(output_, cv::IMREAD_UNCHANGED);
        // Type and size have to match before cv::norm is called, since it raises an error on
        // matrices that differ in either.
        ASSERT_EQ(picture.type(), c.type);
        // cv::Size is width then height, whereas the cv::Mat below takes rows then columns, hence
        // (8, 4) here and (4, 8) there.
        ASSERT_EQ(picture.size(), cv::Size(8, 4));
        // NORM_INF is the largest single difference, so 0 means that every channel of every pixel
        // has the expected value.
        EXPECT_EQ(cv::norm(picture, cv::Mat(4, 8, c.type, cv::Scalar::all(c.value)), cv::NORM_INF),
                  0);
    }
}

TEST_F(Renderer, OutputCoversTheInputsBoxInWholePixels) {
    // The 5 x 3 input at (2.5, 3) gives the box (2.5, 3, 7.5, 6): 6 x 3 pixels.
    const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--input",
                                  "Input=" + input_ + "@2.5,3", "--frame", "4.5"});
    // No --rect is given, so the size comes from the box that the probe hands on from its input.
    // The fractional frame 4.5 must be accepted as well.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const cv::Mat picture = cv::imread(output_, cv::IMREAD_UNCHANGED);
    // The box is only 5 wide, but from 2.5 to 7.5 it touches the pixel columns 2 to 7, which makes
    // 6. The edges 3 and 6 are whole, so the height stays 3.
    EXPECT_EQ(picture.size(), cv::Size(6, 3));
    // Without --param the registered default applies: 0.5 x 255 + 0.5 is 128. Reading four bytes
    // per pixel also relies on 8 bits being the depth when --depth is absent.
    EXPECT_EQ(picture.at<cv::Vec4b>(0, 0), cv::Vec4b(128, 128, 128, 128));  // default 0.5
}

TEST_F(Renderer, PassesAnyDoubleAndLogsUnlessQuiet) {
    // These are accepted as numbers, unlike "1.5x" above; 1e999 is too large for a double and
    // still must not be refused. The probe turns NaN into 0 and clamps the rest to 0..1 before its
    // integer cast, so each of them renders.
    for (const char* value : {"nan", "-inf", "1e999", "-0"}) {
        SCOPED_TRACE(value);
        const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect", "0,0,2,2",
                                      "--param", std::string("level=") + value, "--log"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The thread id between the two pieces differs from run to run, so the log line is looked
        // for in two parts.
        EXPECT_NE(run.err.find("[Probe ("), std::string::npos);
        EXPECT_NE(run.err.find(")]: do_compute\n"), std::string::npos);
    }
    // The level is left at its default, so there is no range warning either and stderr has to be
    // completely empty.
    const RunResult quiet = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect", "0,0,2,2",
                                    "--quiet"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

// The framework's pass-through test effect logs its handlers and, with no
// input connected, one WARNING per port.
TEST_F(Renderer, ShowsWarningsByDefaultEverythingWithLogNothingWhenQuiet) {
    // The common command line. The three runs differ only in the flag added to it, so any
    // difference in stderr comes from that flag.
    const std::vector<std::string> render = {"render", FRAMEWORK_PROBE_PLUGIN, "-o", output_,
                                             "--rect", "0,0,2,2"};
    // Works on a copy of the arguments, so a flag from one run does not leak into the next. A null
    // flag means a run without any.
    auto with = [&](const char* flag) {
        std::vector<std::string> args = render;
        if (flag != nullptr) args.push_back(flag);
        return run_renderer(args);
    };
    // The runs happen one after another, as they must: run_renderer uses the same two capture
    // files for every call in a process.
    const RunResult plain = with(nullptr), log = with("--log"), quiet = with("--quiet");
    for (const RunResult* run : {&plain, &log, &quiet}) EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_NE(plain.err.find(")]: WARNING disconnected port\n"), std::string::npos) << plain.err;
    // Ordinary handler lines stay hidden without a flag. The log run below shows that they do
    // exist.
    EXPECT_EQ(plain.err.find(")]: do_compute"), std::string::npos) << plain.err;
    EXPECT_NE(log.err.find(")]: WARNING disconnected port\n"), std::string::npos);
    EXPECT_NE(log.err.find(")]: do_compute"), std::string::npos);
    // The log has to begin early enough to catch the plug-in's init call, not just the render.
    EXPECT_NE(log.err.find(")]: vorlo_plugin_init"), std::string::npos);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Renderer, WarnsAboutValuesOutsideTheRangeAndPassesThemOn) {
    // The second text is the number as the warning prints it, which need not be the spelling on
    // the command line: -1e300 comes back as -1e+300. NaN lies in no range, so it has to be
    // reported too.
    for (const auto& [value, shown] : {std::pair<const char*, const char*>{"1.5", "1.5"},
                                       {"-1e300", "-1e+300"}, {"nan", "nan"}}) {
        SCOPED_TRACE(value);
        const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect",
                                            "0,0,2,2", "--param", std::string("level=") + value});
        // A value outside the range is only a warning, and the render still succeeds.
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find(std::string("morvik_render: warning: parameter 'level' = ") + shown +
                               " lies outside its range 0 to 1; passed on unclamped\n"),
                  std::string::npos)
            << run.err;
    }
    // Out of range, the value still reaches the plug-in: level 2 saturates.
    const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect", "0,0,2,2",
                                        "--param", "level=2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The probe clamps level 2 to 1 itself, and 1 x 255 + 0.5 is cut to 255 in all four channels.
    EXPECT_EQ(cv::imread(output_, cv::IMREAD_UNCHANGED).at<cv::Vec4b>(0, 0), cv::Vec4b::all(255));
    // The upper bound belongs to the range, so exactly 1 must not raise the warning.
    const RunResult in_range = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect",
                                             "0,0,2,2", "--param", "level=1"});
    EXPECT_EQ(in_range.err.find("warning"), std::string::npos) << in_range.err;
    // The warning comes from the renderer and not from the plug-in, and --quiet has to silence it
    // as well.
    const RunResult quiet = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--rect",
                                          "0,0,2,2", "--param", "level=1.5", "--quiet"});
    EXPECT_EQ(quiet.err, "");
}

// An output that cannot be written is refused before the plug-in renders,
// and a check that found no file leaves none behind.
TEST_F(Renderer, ChecksTheOutputBeforeRendering) {
    // A folder whose name ends in .png passes the check of the file name, so the refusal has to
    // come from looking at the disk.
    const std::string blocked = dir_ + "/renderer_blocked.png";
    ::mkdir(blocked.c_str(), 0755);
    const RunResult run = run_renderer({"render", FRAMEWORK_PROBE_PLUGIN, "-o", blocked, "--rect",
                                        "0,0,2,2", "--log"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("morvik_render: cannot write '" + blocked + "': is a folder"),
              std::string::npos)
        << run.err;
    // With --log a render would show do_compute, as the test of the flags proves, so its absence
    // means that the handler did not run.
    EXPECT_EQ(run.err.find("do_compute"), std::string::npos) << run.err;
    ::rmdir(blocked.c_str());

    // This output path is writable, but with neither a rectangle nor an input the probe reports no
    // box, so the run fails after the path has been accepted.
    const RunResult no_box = run_renderer({"render", PROBE_PLUGIN, "-o", output_});
    EXPECT_EQ(no_box.exit_code, 1);
    // SetUp removed any file at this path, so one found here could only have been left by this
    // run.
    EXPECT_FALSE(std::ifstream(output_).good());
}

TEST_F(Renderer, EndsASuccessfulRenderWithOneLine) {
    // A rectangle given by hand keeps its own size, 7 - (-1) = 8 by 6.5 - 2.5 = 4, although its y
    // edges lie between pixels. The value starts with a minus sign and must still be read as the
    // argument of --rect.
    const RunResult run = run_renderer({"render", PROBE_PLUGIN, "-o", output_, "--depth", "16",
                                        "--rect", "-1,2.5,7,6.5", "--quiet"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string start = "wrote " + output_ + ": 8x4, 16-bit, rectangle -1,2.5,7,6.5, ";
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    // substr throws when the start lies past the end. The min turns output that is too short into
    // an empty rest, which fails the check instead of ending the test with an exception.
    EXPECT_TRUE(ends_with_ms_line(run.out.substr(std::min(run.out.size(), start.size()))))
        << run.out;
}

// A port fed by a node of another plug-in with its own parameters: the
// upstream test effect, unbounded, fills its tile with 7 before OpenCV
// raises (mode 1), and the pass-through effect shows that fill at the
// output's depth.
TEST_F(Renderer, FeedsAPortFromAnotherPluginsNode) {
    // The fill must be 7 at both depths. At 16 bits it is the plain number 7 and not a value
    // scaled up from 8 bits.
    for (const auto& [depth, type] :
         {std::pair<const char*, int>{"8", CV_8UC4}, {"16", CV_16UC4}}) {
        SCOPED_TRACE(depth);
        // The same library is named for the output and for the upstream node, and enlarge and mode
        // are set on the upstream one only. Exit code 0 shows that an error raised upstream does
        // not fail the render.
        const RunResult run = run_renderer(
            {"render", FRAMEWORK_PROBE_PLUGIN, "-o", output_, "--rect", "0,0,3,2", "--depth", depth,
             "--input", "Input=" + std::string(FRAMEWORK_PROBE_PLUGIN) + ":enlarge=1,mode=1",
             "--quiet"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const cv::Mat picture = cv::imread(output_, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(picture.type(), type);
        EXPECT_EQ(cv::norm(picture, cv::Mat(2, 3, type, cv::Scalar::all(7)), cv::NORM_INF), 0);
    }
}

// A folder lists every .plugin in name order; one that does not load is
// reported, the others still listed, and the exit code says so.
TEST_F(Renderer, ListsEveryPluginOfAFolder) {
    const std::string folder = dir_ + "/renderer_list_" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0755);
    // A sorts before B, and the checks on the order of the output rely on that.
    const std::string a = folder + "/A.plugin", b = folder + "/B.plugin";
    std::ifstream source(PROBE_PLUGIN, std::ios::binary);
    // Copies the real probe byte for byte, so A.plugin can be loaded. Binary mode keeps the bytes
    // as they are, and the temporary stream is closed before the listing starts.
    std::ofstream(a, std::ios::binary) << source.rdbuf();
    std::ofstream(folder + "/notes.txt") << "not a plug-in\n";
    // At this point the folder holds one plug-in that loads and one text file, so the listing has
    // to succeed.
    const RunResult good = run_renderer({"list", folder, "--quiet"});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_EQ(good.out.rfind("file        " + a + "\nname        Probe\n", 0), 0u) << good.out;

    // Added only after the first listing, so that the same folder is seen once without and once
    // with a plug-in that fails.
    std::ofstream(b) << "text\n";
    const RunResult mixed = run_renderer({"list", folder, "--quiet"});
    EXPECT_EQ(mixed.exit_code, 1);
    EXPECT_NE(mixed.out.find("name        Probe\n"), std::string::npos);
    // The newline in front shows that B's entry starts a line of its own after earlier output. Its
    // heading appears even though the file cannot be loaded.
    EXPECT_NE(mixed.out.find("\nfile        " + b + "\n"), std::string::npos) << mixed.out;
    EXPECT_NE(mixed.err.find("not a loadable shared library"), std::string::npos) << mixed.err;
    EXPECT_EQ(mixed.out.find("notes.txt"), std::string::npos);
    // The folder must be empty for rmdir, and TearDown can remove dir_ only when this folder is
    // gone.
    for (const std::string& f : {a, b, folder + "/notes.txt"}) std::remove(f.c_str());
    ::rmdir(folder.c_str());

    // A folder without plug-ins is an error and not an empty list with exit code 0.
    const std::string bare = dir_ + "/renderer_bare_" + std::to_string(::getpid());
    ::mkdir(bare.c_str(), 0755);
    const RunResult none = run_renderer({"list", bare});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("holds no .plugin file"), std::string::npos) << none.err;
    ::rmdir(bare.c_str());
}

TEST_F(Renderer, HelpIsNoError) {
    const RunResult run = run_renderer({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    // Help that was asked for goes to stdout, while the usage text after a bad argument goes to
    // stderr.
    EXPECT_EQ(run.out.rfind("usage:", 0), 0u);
}

}  // namespace
