// The display queries over injected sets of displays and with none.
#include <gtest/gtest.h>

#include "window/displays.h"
#include "window/jdesktop.h"

#include <vector>

namespace {

using kiv::window::DisplayArea;
using R = juce::Rectangle<int>;

class DisplaysTest : public ::testing::Test {
protected:
    void use(std::vector<DisplayArea> set)
    {
        kiv::window::set_display_source([set] { return set; });
    }
    void TearDown() override { kiv::window::set_display_source({}); }

    static R rect(long workarea, long index)
    {
        _jrect r = {1, 2, 3, 4};
        jmonitor_getdisplayrect(workarea, index, &r);
        return {int(r.x), int(r.y), int(r.width), int(r.height)};
    }
    static R all(long workarea)
    {
        _jrect r = {};
        jmonitor_getdisplayrect_foralldisplays(workarea, &r);
        return {int(r.x), int(r.y), int(r.width), int(r.height)};
    }
    static R at(long workarea, double x, double y)
    {
        _jrect r = {};
        jmonitor_getdisplayrect_forpoint(workarea, _jpoint{x, y}, &r);
        return {int(r.x), int(r.y), int(r.width), int(r.height)};
    }
};

const DisplayArea kMain = {R(0, 0, 1920, 1080), R(0, 30, 1920, 1050)};
const DisplayArea kRight = {R(1920, 0, 1280, 1024), R(1920, 0, 1280, 1000)};
const DisplayArea kAbove = {R(200, -900, 1600, 900), R(200, -900, 1600, 900)};
// Xvfb with Xinerama lists a display of no area beside the real one.
const DisplayArea kGhost = {R(0, 0, 0, 0), R(0, 0, 0, 0)};

TEST_F(DisplaysTest, TwoSideBySide)
{
    use({kMain, kRight});
    EXPECT_EQ(jmonitor_getnumdisplays(), 2);
    EXPECT_EQ(rect(0, 0), kMain.total);
    EXPECT_EQ(rect(1, 0), kMain.user);
    EXPECT_EQ(rect(0, 1), kRight.total);
    EXPECT_EQ(rect(1, 1), kRight.user);
    EXPECT_EQ(all(0), R(0, 0, 3200, 1080));
    EXPECT_EQ(all(1), R(0, 0, 3200, 1080));
    EXPECT_EQ(at(0, 2000.9, 10), kRight.total);
    // Coordinates are truncated: 1919.9 is still on the main display.
    EXPECT_EQ(at(0, 1919.9, 10), kMain.total);
    EXPECT_EQ(at(1, 100, 100), kMain.user);
    // Off every display: the nearest one.
    EXPECT_EQ(at(0, 5000, 500), kRight.total);
    EXPECT_EQ(at(0, -300, 500), kMain.total);
}

TEST_F(DisplaysTest, OneAboveTheOther)
{
    use({kMain, kAbove});
    EXPECT_EQ(jmonitor_getnumdisplays(), 2);
    EXPECT_EQ(all(0), R(0, -900, 1920, 1980));
    EXPECT_EQ(at(0, 300, -10), kAbove.total);
    EXPECT_EQ(at(0, 300, 0), kMain.total);
}

TEST_F(DisplaysTest, AZeroAreaGhostIsDropped)
{
    use({kGhost, kMain, {R(50, 50, 0, 600), R()}});
    EXPECT_EQ(jmonitor_getnumdisplays(), 1);
    EXPECT_EQ(rect(0, 0), kMain.total);
    EXPECT_EQ(rect(0, 1), R());
    EXPECT_EQ(all(0), kMain.total);
}

TEST_F(DisplaysTest, WithoutADisplayOneVirtualDisplayAnswers)
{
    for (auto set : {std::vector<DisplayArea>{}, std::vector<DisplayArea>{kGhost}}) {
        use(set);
        EXPECT_EQ(jmonitor_getnumdisplays(), 0);
        const R virt(0, 0, kiv::window::kVirtualDisplayWidth, kiv::window::kVirtualDisplayHeight);
        EXPECT_EQ(rect(0, 0), virt);
        EXPECT_EQ(rect(1, 0), virt);
        EXPECT_EQ(all(1), virt);
        EXPECT_EQ(at(0, 5000, 5000), virt);
    }
}

TEST_F(DisplaysTest, IndexOutOfRangeGivesAnEmptyRectangle)
{
    use({kMain});
    EXPECT_EQ(rect(0, -1), R());
    EXPECT_EQ(rect(0, 1), R());
    // Null outputs are ignored.
    jmonitor_getdisplayrect(0, 0, nullptr);
    jmonitor_getdisplayrect_foralldisplays(0, nullptr);
    jmonitor_getdisplayrect_forpoint(0, _jpoint{0, 0}, nullptr);
}

// The displays JUCE reports: under a virtual display at least one, with no
// zero-area entry; headless the stand-in.
TEST_F(DisplaysTest, JucesOwnDisplaysHaveArea)
{
    const auto list = kiv::window::displays();
    ASSERT_FALSE(list.areas.empty());
    for (const auto &d : list.areas)
        EXPECT_FALSE(d.total.isEmpty());
    EXPECT_EQ(jmonitor_getnumdisplays(), list.real ? long(list.areas.size()) : 0);
}

} // namespace
