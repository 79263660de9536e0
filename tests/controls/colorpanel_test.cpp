// The colour panel object headless: its clients' gestures told through the
// panel's own receiver messages, proxies displaced, disabled and freed,
// dialog suppression, and the "colorselector" box's colour.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "box/box.h"
#include "controls/colorpanel.h"
#include "controls/colourselector.h"
#include "files/fileutils.h"
#include "kiv.h"
#include "support/canvas_items.h"
#include "support/view_fixture.h"

namespace {

// Sends the colour panel the messages its window would send and records what its clients hear,
// then sets the colour of a "colorselector" box from every side and reads it back.
// colorproxy_enable makes a proxy the panel's client, and the panel reports to it through record,
// which appends to g_calls. In those records kind 1 begins a gesture, 2 continues it, 3 ends it
// and 4 tells the proxy that it is no longer the client. The panel is shared by the tests, so each
// has to leave it without a client. The box tests read the colour through the attribute, whichever
// way it was set.
struct Call {
    std::string proxy;
    long kind;
    bool hascolour;
    double red;
    bool operator==(const Call &o) const
    {
        // Red counts only if a colour came with the call; kinds 3 and 4 come without one. The
        // comparison is exact, so the panel has to hand the double on without rounding it.
        return proxy == o.proxy && kind == o.kind && hascolour == o.hascolour &&
               (!hascolour || red == o.red);
    }
};

// Failures print a call as "A:1(0.1)" with a colour and as "A:3" without one.
std::ostream &operator<<(std::ostream &os, const Call &c)
{
    os << c.proxy << ":" << c.kind;
    if (c.hascolour)
        os << "(" << c.red << ")";
    return os;
}

// Both proxies write into this one list, so that the order of calls between A and B can be checked
// too.
std::vector<Call> g_calls;

// The data pointer is the name given to colorproxy_new. The colour may be null, and its red is
// copied because the list is read after the callback has returned.
void record(void *data, long kind, _jrgba *c)
{
    g_calls.push_back({static_cast<const char *>(data), kind, c != nullptr, c ? c->red : 0});
}

class ColorPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(colorpanel_initclass(), 0);
        ASSERT_NE(colorpanel_get(), nullptr);
        // The list is global and still holds the calls of the test before.
        g_calls.clear();
        a_ = colorproxy_new(record, const_cast<char *>("A"));
        b_ = colorproxy_new(record, const_cast<char *>("B"));
        ASSERT_TRUE(a_ && b_);
    }
    // Freeing a proxy that is still the client must also detach it, which the two checks at the
    // end confirm for every test. A test that frees a proxy itself has to set its pointer to null,
    // or it would be freed twice here.
    void TearDown() override
    {
        if (a_)
            object_free(a_);
        if (b_)
            object_free(b_);
        // The suppression is a global setting, and a test that switched it on would otherwise pass
        // it on to the next.
        fileutils_setdialogsuppress(0);
        EXPECT_EQ(colorpanel_getclient(), nullptr);
        EXPECT_FALSE(colorpanel_istracking());
    }
    // What the application's panel window sends its receiver.
    void pick(double red)
    {
        // Only red varies because a Call keeps no other component.
        double rgba[4] = {red, 0.5, 0.5, 1};
        object_method(colorpanel_get(), gensym("colorchanged"), rgba);
    }
    void mouseup() { object_method(colorpanel_get(), gensym("colormouseup")); }
    _colorproxy *a_ = nullptr, *b_ = nullptr;
};

TEST_F(ColorPanelTest, GesturesOfTheClientInOrder)
{
    _jrgba red = {1, 0, 0, 1};
    // The steps build on one another: each starts from the client and the gesture that the step
    // before left behind, so they can't be reordered or taken out singly.
    struct Step {
        const char *what;
        std::function<void()> act;
        std::vector<Call> calls;
        const char *client; // "A", "B" or ""
    };
    // Attaching echoes no colour. A client that loses its place during a gesture hears 3 and then
    // 4, so its gesture is closed before it is let go; outside a gesture it hears only 4. After a
    // mouse up the next change counts as a first change again, kind 1.
    const std::vector<Step> steps = {
        {"attach A", [&] { colorproxy_enable(a_, &red, 0); }, {}, "A"},
        {"first change", [&] { pick(0.1); }, {{"A", 1, true, 0.1}}, "A"},
        {"further change", [&] { pick(0.2); }, {{"A", 2, true, 0.2}}, "A"},
        {"mouse up", [&] { mouseup(); }, {{"A", 3, false, 0}}, "A"},
        {"mouse up again", [&] { mouseup(); }, {}, "A"},
        {"a new gesture", [&] { pick(0.3); }, {{"A", 1, true, 0.3}}, "A"},
        {"B displaces A mid-gesture", [&] { colorproxy_enable(b_, &red, 0); },
         {{"A", 3, false, 0}, {"A", 4, false, 0}}, "B"},
        {"B's first change", [&] { pick(0.4); }, {{"B", 1, true, 0.4}}, "B"},
        {"A set again: B let go", [&] { colorproxy_enable(a_, &red, 0); },
         {{"B", 3, false, 0}, {"B", 4, false, 0}}, "A"},
        {"A disabled outside a gesture", [&] { colorproxy_enable(a_, nullptr, 0); },
         {{"A", 4, false, 0}}, ""},
        {"a change with no client reaches no proxy", [&] { pick(0.5); }, {}, ""},
        {"B disabled while not the client", [&] { colorproxy_enable(b_, nullptr, 0); }, {}, ""},
    };
    for (const Step &step : steps) {
        // Cleared before the step, so that the list holds the calls of this step alone.
        g_calls.clear();
        step.act();
        EXPECT_EQ(g_calls, step.calls) << step.what;
        _colorproxy *want = std::string(step.client) == "A"   ? a_
                            : std::string(step.client) == "B" ? b_
                                                              : nullptr;
        EXPECT_EQ(colorpanel_getclient(), want) << step.what;
    }
}

TEST_F(ColorPanelTest, AProxyFreedWhileClientIsNeverCalledAgain)
{
    _jrgba red = {1, 0, 0, 1};
    colorproxy_enable(a_, &red, 0);
    // The change opens a gesture, so the proxy is freed at the point where displacing it would
    // have sent 3 and 4. Freeing must send neither.
    pick(0.1);
    EXPECT_EQ(colorpanel_istracking(), 1);
    g_calls.clear();
    object_free(a_);
    a_ = nullptr;
    // The streamed part runs only when the check fails, and then the list has an entry, so front()
    // is never called on an empty list.
    EXPECT_TRUE(g_calls.empty()) << g_calls.front();
    EXPECT_EQ(colorpanel_getclient(), nullptr);
    EXPECT_EQ(colorpanel_istracking(), 0);
    pick(0.2);
    mouseup();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ColorPanelTest, SetColorReachesThePanelOnlyForItsClient)
{
    _jrgba red = {1, 0, 0, 1}, green = {0, 1, 0, 1}, blue = {0, 0, 1, 1};
    colorproxy_enable(a_, &red, 0);
    EXPECT_EQ(colorpanel_getcurrentcolor().red, 1);
    colorproxy_setcolor(b_, &green);
    // B is not the client, so the panel still shows the red that A was enabled with, whose green
    // is 0.
    EXPECT_EQ(colorpanel_getcurrentcolor().green, 0);
    colorproxy_setcolor(a_, &blue);
    EXPECT_EQ(colorpanel_getcurrentcolor().blue, 1);
    colorproxy_setcolor(a_, nullptr);
    colorproxy_setcolor(nullptr, &green);
    EXPECT_TRUE(g_calls.empty()) << "set without echo";
    // Disabling sends A kind 4, so it has to come after the check that nothing was called.
    colorproxy_enable(a_, nullptr, 0);
}

TEST_F(ColorPanelTest, SuppressedDialogsNeitherShowNorAttach)
{
    _jrgba red = {1, 0, 0, 1};
    fileutils_setdialogsuppress(1);
    // The last argument is 1 here and 0 in the other tests. Suppression has to hold back the
    // attaching as well as the window.
    colorproxy_enable(a_, &red, 1);
    EXPECT_EQ(colorpanel_getclient(), nullptr);
    EXPECT_FALSE(colorpanel_isopen());
    colorpanel_show();
    EXPECT_FALSE(colorpanel_isopen());
    EXPECT_TRUE(g_calls.empty());
}

// ------------------------------------------------ the colorselector box

struct Receiver {
    // The object header must stay the first member, because the allocated object is cast to
    // Receiver and back.
    object ob;
    // A pointer to the fixture's vector: the class is registered with the struct's size and no
    // constructor, so a vector held here would never be constructed.
    std::vector<double> *got;
};
kivclass *s_receiver = nullptr;

void receiver_colorchanged(Receiver *x, double *rgba)
{
    x->got->assign(rgba, rgba + 4);
}

class ColorSelectorBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        ASSERT_EQ(colorpanel_initclass(), 0);
        // The class is registered once and kept for the later tests, since SetUp runs before each
        // of them.
        if (!s_receiver) {
            s_receiver = class_new("kivtestcolourreceiver", nullptr, nullptr,
                                   long(sizeof(Receiver)), nullptr, 0);
            class_addmethod(s_receiver, reinterpret_cast<method>(receiver_colorchanged),
                            "colorchanged", A_CANT, 0);
            class_register(gensym("nobox"), s_receiver);
        }
        p_ = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        box_ = kivtest::box_of_class(p_, "colorselector", 10, 10, 300, 420,
                                     R"("color": [0.1, 0.2, 0.3, 0.4])");
        ASSERT_NE(box_, nullptr);
        receiver_ = reinterpret_cast<Receiver *>(object_alloc(s_receiver));
        receiver_->got = &got_;
    }
    void TearDown() override
    {
        // The patcher goes first and takes the box with it, so the box never holds a receiver that
        // has already been freed.
        object_free(&p_->p_ob);
        object_free(receiver_);
    }
    std::vector<double> colour()
    {
        // -1 is no colour component, so a value that the attribute did not fill in shows up in the
        // comparison.
        double v[4] = {-1, -1, -1, -1};
        object_attr_getdouble_array(&box_->b_ob, gensym("color"), 4, v);
        return {v[0], v[1], v[2], v[3]};
    }
    void list(std::vector<double> values)
    {
        std::vector<atom> av(values.size());
        for (size_t i = 0; i < values.size(); i++)
            atom_setfloat(&av[i], values[i]);
        typedmess(&box_->b_ob, gensym("list"), short(av.size()), av.data());
    }
    _jpatcher *p_ = nullptr;
    _jbox *box_ = nullptr;
    Receiver *receiver_ = nullptr;
    std::vector<double> got_;
};

TEST_F(ColorSelectorBoxTest, ColourFromItsDictionaryListsAndTheAttribute)
{
    EXPECT_EQ(colour(), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    struct Case {
        std::vector<double> list;
        std::vector<double> after;
    };
    // The rows run on the same box, so a list of fewer than four numbers must leave the colour of
    // the row before. The first two rows still see the colour from the dictionary.
    const std::vector<Case> cases = {
        {{1, 0, 0}, {0.1, 0.2, 0.3, 0.4}},       // three numbers change nothing
        {{}, {0.1, 0.2, 0.3, 0.4}},
        {{1, 0, 0, 1}, {1, 0, 0, 1}},
        {{0, 1, 0, 0.5, 9, 9}, {0, 1, 0, 0.5}},  // more are ignored
    };
    for (const Case &c : cases) {
        list(c.list);
        EXPECT_EQ(colour(), c.after) << c.list.size() << " values";
    }
    double three[3] = {0.9, 0.9, 0.9};
    // The attribute follows the same rule as the list: three values leave the 0, 1, 0, 0.5 of the
    // last row.
    object_attr_setdouble_array(&box_->b_ob, gensym("color"), 3, three);
    EXPECT_EQ(colour(), (std::vector<double>{0, 1, 0, 0.5})) << "three values to the attribute";
}

TEST_F(ColorSelectorBoxTest, ChangesAreForwardedToThePanelSet)
{
    double c[4] = {0.5, 0.25, 0.125, 1};
    object_attr_setdouble_array(&box_->b_ob, gensym("color"), 4, c);
    EXPECT_TRUE(got_.empty()) << "no panel set yet";
    object_method(&box_->b_ob, gensym("setpanel"), receiver_);
    // A new red tells the forwarded colour from the earlier one: 0.75 must arrive, not the 0.5
    // that was set before there was a panel.
    c[0] = 0.75;
    object_attr_setdouble_array(&box_->b_ob, gensym("color"), 4, c);
    EXPECT_EQ(got_, (std::vector<double>{0.75, 0.25, 0.125, 1}));
    object_method(&box_->b_ob, gensym("setpanel"), nullptr);
    // Emptied after the panel is taken away, so that anything found below would have been
    // forwarded without one.
    got_.clear();
    object_attr_setdouble_array(&box_->b_ob, gensym("color"), 4, c);
    EXPECT_TRUE(got_.empty());
}

} // namespace

// ------------------------------------------------ the box in a view

namespace {

using kiv::controls::ColourSelectorWithSwatches;

class ColorSelectorInViewTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        // The base goes first because the box is created in its patcher.
        RealViewTest::SetUp();
        ASSERT_EQ(colorpanel_initclass(), 0);
        box_ = kivtest::box_of_class(p_, "colorselector", 10, 10, 300, 420,
                                     R"("color": [0.2, 0.4, 0.6, 1])");
        ASSERT_NE(box_, nullptr);
    }
    std::vector<double> colour()
    {
        double v[4] = {-1, -1, -1, -1};
        object_attr_getdouble_array(&box_->b_ob, gensym("color"), 4, v);
        return {v[0], v[1], v[2], v[3]};
    }
    _jbox *box_ = nullptr;
};

TEST_F(ColorSelectorInViewTest, TheSelectorAndTheAttributeFollowEachOther)
{
    ColourSelectorWithSwatches *c = kiv::controls::colorselector_component(&box_->b_ob);
    ASSERT_NE(c, nullptr) << "the view holds the box's selector";
    EXPECT_TRUE(c->isEmbedded());
    EXPECT_EQ(c->getCurrentColour(), juce::Colour::fromFloatRGBA(0.2f, 0.4f, 0.6f, 1.0f));
    // The user's change reaches the attribute...
    c->setCurrentColour(juce::Colour(255, 0, 0), false);
    // The selector's change message is still pending; this delivers it at once, without a message
    // loop, so the attribute can be read on the next line. Channels of 255 and 0 become exactly 1
    // and 0, which allows an exact comparison.
    c->dispatchPendingMessages();
    EXPECT_EQ(colour(), (std::vector<double>{1, 0, 0, 1}));
    // ... and the attribute's reaches the selector without coming back.
    double blue[4] = {0, 0, 1, 0.5};
    object_attr_setdouble_array(&box_->b_ob, gensym("color"), 4, blue);
    // The expected colour is built from the same components, so both sides are rounded to whole
    // channel values in the same way, including the alpha of 0.5.
    EXPECT_EQ(c->getCurrentColour(), juce::Colour::fromFloatRGBA(0, 0, 1, 0.5f));
    // Freeing the box leaves the view's selector alone and unheard.
    object_free(&box_->b_ob);
    box_ = nullptr;
}

} // namespace
