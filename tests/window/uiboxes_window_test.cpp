// The button, toggle and number boxes played with the mouse in a locked
// view under the virtual display: a click on a button bangs, on a toggle
// flips it, a drag up on a number box counts up a unit a pixel, and a value
// typed into a flonum box is sent at Return.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "box/box.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "kiv.h"
#include "objects/uibox.h"
#include "patcher/jpatcher_accessors.h"
#include "support/gui_harness.h"
#include "support/patcher_views.h"
#include "view/patchercomponent.h"

namespace {

// Sends real pointer and key events through xdotool to boxes in a shown window and checks what
// comes out of their outlets. A patcher gets four boxes, and one recorder object is connected to
// all their outlets, so g_heard holds the output of every box in order of arrival. Input is
// handled by the message loop, so the test sends events, pumps until the expected output is there
// and then compares. The window is closed first, then the outlets are disconnected, and the
// recorder and patcher are freed last.
symbol *S(const char *s)
{
    return gensym(s);
}

std::vector<std::string> g_heard;

void heard_int(object *, atom_long v)
{
    g_heard.push_back("int " + std::to_string(v));
}

// A stream prints 42.0 as "42", where std::to_string would give "42.000000", so the expected texts
// stay short.
void heard_float(object *, double v)
{
    std::ostringstream text;
    text << "float " << v;
    g_heard.push_back(text.str());
}

void heard_bang(object *)
{
    g_heard.push_back("bang");
}

// Registers the class on the first call and makes a new instance on each one. The constructor
// lambda can use c without capturing it because c is static, and it has been assigned by the time
// an instance is made.
object *recorder()
{
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestuiheard",
                      kiv::as_method(+[]() -> void * { return object_alloc(c); }), nullptr,
                      sizeof(object), nullptr, 0);
        class_addmethod(c, kiv::as_method(heard_int), "int", A_LONG, 0);
        class_addmethod(c, kiv::as_method(heard_float), "float", A_FLOAT, 0);
        class_addmethod(c, kiv::as_method(heard_bang), "bang", 0);
        class_register(S("nobox"), c);
    }
    return static_cast<object *>(object_new(S("nobox"), S("kivtestuiheard")));
}

// Makes a box the way a saved patcher does, from a dictionary with its class and rectangle. The
// dictionary is freed here and the caller gets the box, which it must check for null.
object *add_box(object *p, const char *cls, double x, double y, double w, double h)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S(cls));
    atom rect[4];
    atom_setfloat(rect, x);
    atom_setfloat(rect + 1, y);
    atom_setfloat(rect + 2, w);
    atom_setfloat(rect + 3, h);
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    object *b = newobject_fromdictionary(p, d);
    object_free(d);
    return b;
}

TEST(UiBoxWindowTest, AClickBangsOrFlipsAndADragUpCountsAUnitAPixel)
{
    // Checked before anything is created, so skipping leaves nothing to clean up.
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    ASSERT_EQ(kivtest::use_real_patcherview(), 0);
    uiboxes_initclass();
    auto *p = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    object *button = add_box(p, "button", 40, 40, 24, 24);
    object *toggle = add_box(p, "toggle", 100, 40, 24, 24);
    object *number = add_box(p, "number", 160, 40, 60, 22);
    object *flonum = add_box(p, "flonum", 160, 90, 60, 22);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(number, nullptr);
    ASSERT_NE(flonum, nullptr);
    object *out = recorder();
    // Connects the recorder directly to each box's outlet, without a receiving box or patch cord
    // in the patcher.
    for (object *b : {button, toggle, number, flonum})
        outlet_add(static_cast<outlet *>(reinterpret_cast<_juibox *>(b)->u_outlet), out);
    atom a[2];
    atom_setobj(a, p);
    atom_setsym(a + 1, S(""));
    auto *view = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(view, nullptr);
    // In a locked view a click plays a box instead of selecting or moving it.
    object_attr_setlong(view, S("locked"), 1);
    juce::Component *pc = nullptr;
    object_method(view, S("patchercomponent"), &pc);
    ASSERT_NE(pc, nullptr);
    pc->setSize(300, 150);
    {
        // The inner block ends the window's life before the patcher is freed, as the window shows
        // a component that belongs to the patcher's view.
        guitest::TestWindow window("Interface boxes", *pc, 300, 150);
        ASSERT_TRUE(window.waitShown());
        auto *patcher = dynamic_cast<kiv::view::PatcherComponent *>(pc);
        ASSERT_NE(patcher, nullptr);
        // Gives screen coordinates, as xdotool moves the pointer on the whole screen. A box
        // without a component gives 0, 0.
        auto centre = [&](object *b) {
            juce::Component *c = patcher->boxComponentFromBox(b);
            return c ? c->getScreenBounds().getCentre() : juce::Point<int>();
        };
        g_heard.clear();
        // The toggle is clicked twice, so it goes to 1 and back to 0 and both directions are seen.
        for (object *b : {button, toggle, toggle}) {
            const auto at = centre(b);
            ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x),
                                            std::to_string(at.y), "click", "1"}),
                      0);
        }
        EXPECT_TRUE(guitest::pump_until([] { return g_heard.size() >= 3; }));
        EXPECT_EQ(g_heard, (std::vector<std::string>{"bang", "int 1", "int 0"}));

        // 20 pixels up, a few at a time: every change is sent.
        g_heard.clear();
        const auto at = centre(number);
        std::vector<std::string> drag = {"mousemove", std::to_string(at.x), std::to_string(at.y),
                                         "mousedown", "1"};
        // Ten moves of 2 pixels each. Screen y grows downwards, so subtracting dy moves up, and
        // the box counts from 0 to 20.
        for (int dy = 2; dy <= 20; dy += 2)
            drag.insert(drag.end(), {"mousemove", std::to_string(at.x),
                                     std::to_string(at.y - dy)});
        drag.insert(drag.end(), {"mouseup", "1"});
        ASSERT_EQ(guitest::run_xdotool(drag), 0);
        // Waits for the final value rather than the first output, since the values on the way
        // arrive earlier.
        EXPECT_TRUE(guitest::pump_until([] { return !g_heard.empty() && g_heard.back() == "int 20"; }))
            << (g_heard.empty() ? "nothing" : g_heard.back());
        ASSERT_FALSE(g_heard.empty());
        // Asks for two outputs and not ten, so the test does not depend on how many of the moves
        // are delivered separately.
        EXPECT_GE(g_heard.size(), 2u) << "each change is sent";
        EXPECT_EQ(g_heard.back(), "int 20");

        // Typing: text that is no finite number sends nothing and stays;
        // Escape drops it; a double click, 42 and Return send 42.
        g_heard.clear();
        const auto fl = centre(flonum);
        ASSERT_TRUE(guitest::click(fl, 2));
        // 1e999 is beyond the range of a double and overflows to infinity, so Return must not send
        // it. Escape then closes the entry, so the next double click starts from a clean state.
        ASSERT_EQ(guitest::drive_pumping("Interface boxes", {"type", "1e999", ";", "key", "Return",
                                                             ";", "key", "Escape"}),
                  0);
        EXPECT_TRUE(g_heard.empty());
        ASSERT_TRUE(guitest::click(fl, 2));
        ASSERT_EQ(guitest::drive_pumping("Interface boxes", {"type", "42", ";", "key", "Return"}),
                  0);
        EXPECT_TRUE(guitest::pump_until([] { return !g_heard.empty(); }));
        EXPECT_EQ(g_heard, (std::vector<std::string>{"float 42"}));
    }
    // Disconnected before the recorder is freed, so that no outlet keeps a pointer to it while the
    // patcher is being torn down.
    for (object *b : {button, toggle, number, flonum})
        outlet_rm(static_cast<outlet *>(reinterpret_cast<_juibox *>(b)->u_outlet), out);
    object_free(out);
    object_free(p);
    guitest::pump_pending();
}

} // namespace
