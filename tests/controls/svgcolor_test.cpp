// The "svgcolor" box headless, in the view layer's own views without a
// display: its remap tables, clicks and their notifications, the state-map
// choice, the square drawing area, pulsation, one button per view, and the
// registered dictionary it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "box_client.h"
#include "controls/svgbutton.h"
#include "controls/svgcolor.h"
#include "kiv.h"
#include "objects/dictobj.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/view_fixture.h"

namespace {

using kiv::controls::svgcolor_component;
using kiv::controls::svgcolor_views;

// gensym gives one symbol per text, so the tests can compare symbols by pointer.
symbol *S(const char *s)
{
    return gensym(s);
}

// A 20 x 20 picture: red, or red on its left half and green on its right.
const char *kRedSquare = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">)"
                         R"(<rect width="20" height="20" fill="#ff0000"/></svg>)";

// Each test gets a folder of its own holding one red picture, and that folder is made the default
// path so that boxes find the picture by its bare name. The default path outlasts the test, so the
// old one is saved and put back.
class SvgColorTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        // The class has to be registered before button() can make a box of it.
        ASSERT_EQ(svgcolor_initclass(), 0);
        folder_ = std::filesystem::temp_directory_path() /
                  ("kiv_svgcolor_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        // The process id in both the folder and the file name keeps test programs that run side by
        // side from using each other's picture.
        name_ = "square_" + std::to_string(getpid()) + ".svg";
        std::ofstream(folder_ / name_) << kRedSquare;
        savedDefault_ = path_getdefault();
        path_setdefault(kivtest::register_path(folder_.string()), 0);
    }
    void TearDown() override
    {
        // Views opened by a test itself are freed before the base class takes down what it set up.
        for (object *v : extra_)
            object_free(v);
        RealViewTest::TearDown();
        path_setdefault(savedDefault_, 0);
        // The folder goes last, once the default path no longer points to it.
        std::filesystem::remove_all(folder_);
    }
    // Builds the box from dictionary text. The extra argument is raw entries such as "freesize":
    // 1, joined on with a comma, so it must not bring a leading comma itself.
    _jbox *button(double w, double h, const std::string &extra = "")
    {
        std::string entries = R"("filename": ")" + name_ + R"(")";
        if (!extra.empty())
            entries += ", " + extra;
        return kivtest::box_of_class(p_, "svgcolor", 10, 10, w, h, entries);
    }
    // Sends exactly as many float atoms as there are values, which lets a test send a list that is
    // too short.
    static void send(_jbox *b, const char *sel, const std::vector<double> &values)
    {
        std::vector<atom> av(values.size());
        for (size_t i = 0; i < values.size(); i++)
            atom_setfloat(&av[i], values[i]);
        object_method_typed(&b->b_ob, S(sel), long(av.size()), av.data(), nullptr);
    }
    // A null table sends "clear" with no argument at all. The atom is still filled in, but the
    // count of 0 keeps it out of the message.
    static void clear(_jbox *b, const char *table)
    {
        atom a;
        atom_setsym(&a, S(table ? table : ""));
        object_method_typed(&b->b_ob, S("clear"), table ? 1 : 0, &a, nullptr);
    }
    // Tables are numbered 0 global, 1 mouseover, 2 mousedown, 3 on, 4 off. n starts at -1 so that
    // a call which leaves it alone is not taken for an empty table. The arrays have room for a
    // full one.
    static long count(_jbox *b, long table)
    {
        long n = -1;
        _jrgba from[SVGCOLOR_MAX_REMAPS], to[SVGCOLOR_MAX_REMAPS];
        object_method(&b->b_ob, S("getremap"), table, &n, from, to);
        return n;
    }
    // Calls paint directly on a transparent image, so a pixel the button leaves alone has alpha 0.
    // The component's own opacity is not applied on this route.
    static juce::Image paint(SvgButtonComponent *c)
    {
        juce::Image image(juce::Image::ARGB, c->getWidth(), c->getHeight(), true);
        juce::Graphics g(image);
        c->paint(g);
        return image;
    }
    std::filesystem::path folder_;
    std::string name_;
    pathid savedDefault_ = 0;
    // Views a test has made besides the fixture's own; TearDown frees them.
    std::vector<object *> extra_;
};

TEST_F(SvgColorTest, RemapTablesKeepOneEntryPerColourAndAtMostEight)
{
    _jbox *b = button(40, 40);
    ASSERT_NE(b, nullptr);
    // The first four numbers are the colour to look for, the last four the one to put in its
    // place, each as red, green, blue, alpha.
    const std::vector<double> pair = {1, 0, 0, 1, 0, 0, 1, 1};
    send(b, "remap_on", pair);
    send(b, "remap_on", pair);
    EXPECT_EQ(count(b, 3), 1) << "the same colour twice is one entry";
    // Nine different reds, 0.0 to 0.8, so none counts as a repeat of another and the last one
    // meets a full table.
    for (int i = 0; i < 9; i++)
        send(b, "remap_global", {i / 10.0, 0, 0, 1, 0, 1, 0, 1});
    EXPECT_EQ(count(b, 0), SVGCOLOR_MAX_REMAPS) << "the ninth colour is ignored";

    struct Refused {
        std::vector<double> values;
    };
    const std::vector<double> nan = {NAN, 0, 0, 1, 0, 0, 1, 1};
    const std::vector<double> inf = {0.5, 0, 0, 1, INFINITY, 0, 1, 1};
    // Seven values fall one short of a pair. The NaN sits in the "from" half and the infinity in
    // the "to" half, so both halves have to be checked. Each refused list must leave the table
    // empty.
    for (const auto &v : {std::vector<double>{1, 0, 0, 1, 0, 0, 1}, nan, inf}) {
        send(b, "remap_off", v);
        EXPECT_EQ(count(b, 4), 0) << v.size() << " values";
    }
    // Colours beyond 0..1 are clamped, so 2 and 1 are the same "from".
    send(b, "remap_mouseover", {2, 0, 0, 1, 0, 0, 0, 1});
    // The repeated "from" replaces the entry's target: green is 0 in the first message and 1 in
    // this one, and 1 is what is read back.
    send(b, "remap_mouseover", {1, 0, 0, 1, 0, 1, 0, 1});
    long n = 0;
    _jrgba from[SVGCOLOR_MAX_REMAPS], to[SVGCOLOR_MAX_REMAPS];
    object_method(&b->b_ob, S("getremap"), 1L, &n, from, to);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(from[0].red, 1.0);
    EXPECT_EQ(to[0].green, 1.0);

    clear(b, "remap_on");
    EXPECT_EQ(count(b, 3), 0);
    EXPECT_EQ(count(b, 0), SVGCOLOR_MAX_REMAPS) << "only the on table";
    clear(b, "remap_nothing");
    EXPECT_EQ(count(b, 0), SVGCOLOR_MAX_REMAPS) << "another symbol clears nothing";
    // Without an argument all five tables are emptied, including the global one that the two
    // clears above left full.
    clear(b, nullptr);
    for (long t = 0; t < 5; t++)
        EXPECT_EQ(count(b, t), 0) << t;
}

TEST_F(SvgColorTest, ToggleClicksFlipTheButtonAndEachClickIsHeard)
{
    _jbox *b = button(40, 40, R"("togglemode": 1)");
    SvgButtonComponent *c = svgcolor_component(&b->b_ob, view_);
    ASSERT_NE(c, nullptr);
    // Listens from before the first mouse call, so the list compared below holds the whole
    // sequence in order.
    controlstest::BoxClient client(&b->b_ob);
    // The mouse steps are called directly, since there is no display to send them. Each must be
    // heard once, and the press and release of both clicks are listed separately.
    c->enter();
    c->press();
    c->release();
    EXPECT_EQ(c->getState(), 1);
    c->press();
    c->release();
    c->exit();
    EXPECT_EQ(c->getState(), 0) << "two clicks leave it where it started";
    EXPECT_EQ(client.heard(), (std::vector<std::string>{"mouseenter", "mousedown", "mouseup",
                                                        "mousedown", "mouseup", "mouseleave"}));
    // Without toggle mode the value stays; the owner sends "int".
    object_attr_setlong(&b->b_ob, S("togglemode"), 0);
    c->press();
    // The same click that flipped the state above now leaves it at 0; from here on the "int"
    // message sets it.
    c->release();
    EXPECT_EQ(c->getState(), 0);
    atom one;
    atom_setlong(&one, 1);
    object_method_typed(&b->b_ob, S("int"), 1, &one, nullptr);
    EXPECT_EQ(c->getState(), 1);
}

TEST_F(SvgColorTest, TheStateMapChoice)
{
    using B = SvgButtonComponent;
    struct Case {
        bool pressed, hover;
        long state;
        // One count per table in the table order, so the vector needs five entries: the function
        // gets nothing but a bare pointer to them.
        std::vector<long> counts; // global, over, down, on, off
        int table;
    };
    // A pressed button shows its down colours if it has them, except when the mouse was dragged
    // off a button that is on. Next come the over colours while hovering, then the state. A state
    // other than 0 gives the on table if that has colours; otherwise the off table is chosen, even
    // when it is empty, as the last row shows.
    const Case cases[] = {
        {true, true, 0, {0, 1, 1, 1, 1}, B::kMouseDown},
        {true, false, 0, {0, 1, 1, 1, 1}, B::kMouseDown}, // dragged off, off: keeps down
        {true, false, 1, {0, 1, 1, 1, 1}, B::kOn},        // dragged off, on: shows on
        {true, false, 1, {0, 1, 1, 0, 1}, B::kOff},       // ... or off without on colours
        {true, true, 0, {0, 1, 0, 1, 1}, B::kMouseOver},  // no down colours
        {false, true, 1, {0, 1, 1, 1, 1}, B::kMouseOver},
        {false, true, 1, {0, 0, 1, 1, 1}, B::kOn},
        {false, false, 1, {0, 1, 1, 1, 0}, B::kOn},
        {false, false, 0, {0, 1, 1, 1, 0}, B::kOff},
        {false, false, 2, {0, 0, 0, 0, 0}, B::kOff},
    };
    for (const Case &k : cases)
        EXPECT_EQ(B::chooseStateTable(k.pressed, k.hover, k.state, k.counts.data()), k.table)
            << k.pressed << k.hover << k.state;
}

TEST_F(SvgColorTest, StateColoursOverrideGlobalOnesInThePaint)
{
    // The box has the picture's own size, so the pixel at 10, 10 lies in the middle of the red
    // square.
    _jbox *b = button(20, 20);
    SvgButtonComponent *c = svgcolor_component(&b->b_ob, view_);
    ASSERT_TRUE(c && c->hasDrawing());
    EXPECT_EQ(paint(c).getPixelAt(10, 10).getARGB(), 0xffff0000u);
    send(b, "remap_global", {1, 0, 0, 1, 0, 1, 0, 1});
    EXPECT_EQ(paint(c).getPixelAt(10, 10).getARGB(), 0xff00ff00u);
    // Global and off now both name red. The button is neither pressed nor on, so the off entry
    // wins and the pixel turns blue, not green.
    send(b, "remap_off", {1, 0, 0, 1, 0, 0, 1, 1});
    EXPECT_EQ(paint(c).getPixelAt(10, 10).getARGB(), 0xff0000ffu);
    // Pressed without enter(), so the mouse does not count as hovering. As the state is 0, the
    // down colours still apply once there are some.
    c->press();
    EXPECT_EQ(paint(c).getPixelAt(10, 10).getARGB(), 0xff0000ffu) << "no down colours: off";
    send(b, "remap_mousedown", {1, 0, 0, 1, 1, 1, 1, 1});
    EXPECT_EQ(paint(c).getPixelAt(10, 10).getARGB(), 0xffffffffu);
    c->release();
}

TEST_F(SvgColorTest, WithoutFreesizeAWideBoxDrawsIntoASquare)
{
    struct Case {
        const char *extra;
        juce::Rectangle<float> area;
        bool rightPainted;
    };
    // The box is 40 x 20. Without freesize the area is a 20 x 20 square at its left; with it, the
    // full box.
    const Case cases[] = {{"", {0, 0, 20, 20}, false}, {R"("freesize": 1)", {0, 0, 40, 20}, false}};
    for (const Case &k : cases) {
        _jbox *b = button(40, 20, k.extra);
        SvgButtonComponent *c = svgcolor_component(&b->b_ob, view_);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->getLocalBounds(), juce::Rectangle<int>(0, 0, 40, 20));
        EXPECT_EQ(c->getTargetArea(), k.area) << k.extra;
        const juce::Image image = paint(c);
        EXPECT_EQ(image.getPixelAt(10, 10).getARGB(), 0xffff0000u) << k.extra;
        // The square picture keeps its proportions: centred in a 40 x 20
        // area it covers the middle, in the square the left part.
        const bool free = k.area.getWidth() == 40;
        // A 20 wide picture centred in 40 covers x from 10 to 30, so 2 is bare and 25 painted. In
        // the square it covers 0 to 20, which turns both results round.
        EXPECT_EQ(image.getPixelAt(2, 10).getAlpha(), free ? 0 : 255) << k.extra;
        EXPECT_EQ(image.getPixelAt(25, 10).getAlpha(), free ? 255 : 0) << k.extra;
        // Each case frees its box, as the next one is made at the same place in the same patcher.
        object_free(&b->b_ob);
    }
}

TEST_F(SvgColorTest, PulsationSwingsOnlyWhenAskedAndARepeatDoesNotRestartIt)
{
    _jbox *b = button(20, 20);
    SvgButtonComponent *c = svgcolor_component(&b->b_ob, view_);
    atom on;
    atom_setlong(&on, 1);
    object_method_typed(&b->b_ob, S("pulsate"), 1, &on, nullptr);
    ASSERT_TRUE(c->isPulsating());
    // The timer stands still while nothing is showing, so the test makes the steps itself and the
    // opacity depends on the number of calls, not on time.
    EXPECT_FALSE(c->isTimerRunning()) << "not showing: no timer";
    for (int i = 0; i < 3; i++)
        c->timerCallback();
    // Each step takes off 0.05: 1 - 3 x 0.05 = 0.85.
    EXPECT_NEAR(c->getAlpha(), 0.85f, 1e-5);
    object_method_typed(&b->b_ob, S("pulsate"), 1, &on, nullptr);
    // A restart would have put the opacity back to 1.
    EXPECT_NEAR(c->getAlpha(), 0.85f, 1e-5) << "the second pulsate 1 changes nothing";
    // The swing turns at half opacity and comes back.
    for (int i = 0; i < 7; i++)
        c->timerCallback();
    // Seven more steps make ten: 1 - 10 x 0.05 = 0.5, the turning point. The next step adds 0.05
    // again.
    EXPECT_NEAR(c->getAlpha(), 0.5f, 1e-5);
    c->timerCallback();
    EXPECT_NEAR(c->getAlpha(), 0.55f, 1e-5);
    atom off;
    atom_setlong(&off, 0);
    object_method_typed(&b->b_ob, S("pulsate"), 1, &off, nullptr);
    EXPECT_FALSE(c->isPulsating());
}

TEST_F(SvgColorTest, ClosingTheOlderViewStillLetsIntReachTheNewer)
{
    _jbox *b = button(20, 20);
    object *newer = kivtest::real_view_new(p_);
    ASSERT_NE(newer, nullptr);
    extra_.push_back(newer);
    // The views are listed with the older one first, so freeing view_ takes away the front entry.
    EXPECT_EQ(svgcolor_views(&b->b_ob), (std::vector<object *>{view_, newer}));
    object_free(view_);
    // The pointer is cleared straight after the free so that nothing uses the dead view again.
    view_ = nullptr;
    EXPECT_EQ(svgcolor_views(&b->b_ob), std::vector<object *>{newer});
    atom three;
    atom_setlong(&three, 3);
    object_method_typed(&b->b_ob, S("int"), 1, &three, nullptr);
    SvgButtonComponent *c = svgcolor_component(&b->b_ob, newer);
    ASSERT_NE(c, nullptr);
    // The state is read from the newer view's own button, which shows that the message did not
    // stop at the view that is gone.
    EXPECT_EQ(c->getState(), 3);
}

TEST_F(SvgColorTest, TheRegisteredDictionaryIsHeldUntilTheBoxGoes)
{
    _dictionary *d = dictionary_new();
    symbol *name = S("kivtest_svgcolor_dict");
    // Getting the same pointer back means that the name was free and that this dictionary, not one
    // already registered, stands behind it.
    ASSERT_EQ(dictobj_register(d, &name), d);
    // Looks the name up afresh on each call, so the checks follow the registry and do not touch a
    // pointer that may be dead.
    auto registered = [name] { return object_findregistered(S("dictionary"), name) != nullptr; };
    _jbox *b = button(20, 20);
    atom a;
    atom_setsym(&a, name);
    object_method_typed(&b->b_ob, S("dictionary"), 1, &a, nullptr);
    EXPECT_EQ(object_attr_getsym(&b->b_ob, S("dataname")), name);
    EXPECT_EQ(object_attr_getsym(&b->b_ob, S("dragrole")), S("patcherdictionary"));
    EXPECT_EQ(object_method(&b->b_ob, S("getname")), name);
    // Asked again for the same name, and for an unknown one (which keeps
    // what is held): still one reference held.
    object_method_typed(&b->b_ob, S("dictionary"), 1, &a, nullptr);
    atom_setsym(&a, S("kivtest_no_such_dict"));
    object_method_typed(&b->b_ob, S("dictionary"), 1, &a, nullptr);
    EXPECT_EQ(object_attr_getsym(&b->b_ob, S("dataname")), name);
    // The maker lets go: the box's reference keeps the dictionary...
    object_free(d);
    // The maker has given up its reference, so an earlier lookup that had dropped the box's
    // reference would show here as a missing name.
    EXPECT_TRUE(registered());
    // ... until the box goes.
    object_free(&b->b_ob);
    EXPECT_FALSE(registered()) << "released with the box";
}

} // namespace
