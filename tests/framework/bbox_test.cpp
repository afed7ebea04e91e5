// Bounding boxes: the union of the connected inputs and the three kinds of
// enlarge.
#include <cfloat>

#include "fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
    double x0, y0, x1, y1;
};

// Edges are compared exactly, which works for the infinities expected below because an infinity
// equals itself; a NaN edge in r would fail the comparison.
void expect_rect(const vrlu::HostRect& r, Box b) {
    EXPECT_EQ(r.x0, b.x0);
    EXPECT_EQ(r.y0, b.y0);
    EXPECT_EQ(r.x1, b.x1);
    EXPECT_EQ(r.y1, b.y1);
}

// Each test hangs boxes on the ports of its own node and asks for their union. Status 0 means
// there is a box and 1 that there is none, though r may have been written in that case too.
class BoundingBox : public testing::Test {
protected:
    // The 1 x 1 raster is only a carrier: the box set here stands in for its own, so NaN or
    // reversed edges can be tried.
    host::ImageSource& source(Box box) {
        host::ImageSource& src = s.host.add_image_source(cv::Mat(1, 1, CV_8UC4), 0, 0);
        src.box = vrlu::HostRect{box.x0, box.y0, box.x1, box.y1};
        return src;
    }
    int bbox(vrlu::HostRect& r) { return s.plugin->do_get_bbox(s.node(), 0, r); }

    fixture::Started s;
};

TEST_F(BoundingBox, NodeWithoutUserDataHasNoBox) {
    host::Node& bare = s.host.create_node();
    vrlu::HostRect r{1, 2, 3, 4};
    host::LogCapture log;
    EXPECT_EQ(s.plugin->do_get_bbox(bare, 0, r), 1);
    expect_rect(r, {1, 2, 3, 4});
    EXPECT_EQ(log.texts(), std::vector<std::string>{"do_get_bbox : node=" + fixture::hex(&bare) +
                                                    ", data=" + std::string(16, '0')});
}

// The empty union is a reversed infinite box, which any number can lower or raise into a real one.
// It reaches r even though the status is 1.
TEST_F(BoundingBox, KindsOfEnlargeWithoutInput) {
    vrlu::HostRect r{};
    EXPECT_EQ(bbox(r), 1);  // base
    expect_rect(r, {kInf, kInf, -kInf, -kInf});

    s.node().set_param("enlarge", 2);  // margin: -inf + 2m stays -inf
    EXPECT_EQ(bbox(r), 1);
    expect_rect(r, {kInf, kInf, -kInf, -kInf});

    s.node().set_param("enlarge", 1);
    host::LogCapture log;
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX});
    EXPECT_EQ(log.count("MyFx::enlarge"), 1);
}

// Low edges take the minimum and high edges the maximum: x runs from min(0, -20) = -20 to max(100,
// 40) = 100, y from min(0, 10) = 0 to max(50, 80) = 80.
TEST_F(BoundingBox, UnionOfInputs) {
    s.node().connect("Input", source({0, 0, 100, 50}));
    s.node().connect("Mask", source({-20, 10, 40, 80}));
    vrlu::HostRect r{};
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {-20, 0, 100, 80});

    s.node().set_param("enlarge", 2);
    s.node().set_param("margin", 2.5);  // m = 3
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {-23, -3, 103, 83});
}

// The width DBL_MAX - (-DBL_MAX) overflows to infinity and counts as unbounded, while DBL_MAX - 0
// stays finite and the box comes back unchanged.
TEST_F(BoundingBox, PlaneCoveringInputIsUnboundedSingleEdgeStaysFinite) {
    s.node().connect("Input", source({-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX}));
    vrlu::HostRect r{};
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX});

    s.node().connect("Input", source({0, 0, DBL_MAX, 10}));
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {0, 0, DBL_MAX, 10});
}

TEST_F(BoundingBox, NaNEdgeLeavesTheUnionEdgeAndReversedBoxesTakePart) {
    s.node().connect("Input", source({0, 0, 100, 50}));
    s.node().connect("Mask", source({kNaN, -5, kNaN, 60}));
    vrlu::HostRect r{};
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {0, -5, 100, 60});

    // Edges unite one by one, without a check of their order: x0 = min(0, 150) = 0 and x1 =
    // max(100, 120) = 120.
    s.node().connect("Mask", source({150, 0, 120, 10}));  // x1 below x0
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {0, 0, 120, 50});
}

TEST_F(BoundingBox, QuietLoopWarnsOnlyForAMissingFx) {
    s.node().connect_null("Input");
    host::ImageSource& failing = source({0, 0, 5, 5});
    failing.bbox_fails = true;
    s.node().connect("Mask", failing);
    vrlu::HostRect r{};
    host::LogCapture log;
    EXPECT_EQ(bbox(r), 1);
    EXPECT_EQ(log.texts_starting_with("WARNING"),
              std::vector<std::string>{"WARNING could not get a fx of the port"});

    // The loop goes on after the missing fx.
    s.node().connect("Mask", source({1, 2, 3, 4}));
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {1, 2, 3, 4});
    s.node().remove_port("Input");
    // Drops the lines of the earlier calls, so that the check covers only the call with the port
    // removed.
    log.clear();
    EXPECT_EQ(bbox(r), 0);
    EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
}

TEST_F(BoundingBox, HugeMarginsAndNaNMarginsAreAnswered) {
    s.node().connect("Input", source({0, 0, 10, 10}));
    s.node().set_param("enlarge", 2);
    vrlu::HostRect r{};
    s.node().set_param("margin", kNaN);
    EXPECT_EQ(bbox(r), 0);  // a NaN width passes the ordered test and is unbounded
    expect_rect(r, {-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX});
    // Shrinking a 10 wide box by 100 on both sides leaves the width 10 - 200 = -190, so there is
    // no box.
    s.node().set_param("margin", -100);
    EXPECT_EQ(bbox(r), 1);
    s.node().set_param("margin", 1e308);
    EXPECT_EQ(bbox(r), 0);
    expect_rect(r, {-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX});  // 2m overflows to inf
}

}  // namespace
