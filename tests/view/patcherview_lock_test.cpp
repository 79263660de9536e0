// Locking and unlocking a view by its "lock" command: the toggle (whatever
// a stale menu sends), its enabler and check mark, what a lock change ends,
// the lock a new patcher's and a file's windows open with, and under a
// display Ctrl+E in a real patcher window with the shipped menus.
#include <gtest/gtest.h>

#include "app/interface.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "data/linklist.h"
#include "files/loader.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"
#include "support/view_fixture.h"
#include "view/patchercomponent.h"
#include "view/patcherview_commands.h"
#include "view/patcherview_internal.h"
#include "view/patcherview_lock.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using kiv::view::component_of;
using kiv::view::PatcherComponent;

symbol *S(const char *s)
{
    return gensym(s);
}

// The shipped menus, loaded once per program (commands cannot be defined
// twice; other tests of the program may have loaded them already).
void load_shipped_menus()
{
    if (!jmenu_lookup(S("editmenu"))) {
        ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json",
                                           kivtest::register_path(KIV_SHIPPED_INTERFACES)),
                  0);
    }
}

long lock_checked()
{
    long state = -1;
    jmenu_command_getstate(S("lock"), &state);
    return state;
}

long box_count(_jpatcher *p)
{
    long n = 0;
    for (object *b = jpatcher_get_firstobject(&p->p_ob); b; b = jbox_get_nextobject(b))
        n++;
    return n;
}

class LockCommandTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        if (HasFatalFailure())
            return;
        load_shipped_menus();
    }

    _patcherview *view() const { return reinterpret_cast<_patcherview *>(view_); }
};

// The menu sends the state its check mark last showed, which may belong to
// another window: the command flips the view's own state whatever it gets.
TEST_F(LockCommandTest, TheCommandTogglesTheViewWhateverTheMenuSends)
{
    struct Case {
        const char *label;
        long start;
        long argc;
        long arg;
    } cases[] = {
        {"unlocked, no argument", 0, 0, 0}, {"locked, no argument", 1, 0, 0},
        {"unlocked, stale 0", 0, 1, 0},     {"locked, stale 1", 1, 1, 1},
        {"unlocked, matching 1", 0, 1, 1},  {"locked, matching 0", 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        object_attr_setlong(view_, S("locked"), c.start);
        jmenu_command_setstate(S("lock"), c.start ? 0 : 1);
        atom a;
        atom_setlong(&a, c.arg);
        atom rv;
        // As the menus send it: a typed message with a return atom.
        object_method_typed(view_, S("lock"), c.argc, c.argc ? &a : nullptr, &rv);
        EXPECT_EQ(object_attr_getlong(view_, S("locked")), c.start ? 0 : 1);
        EXPECT_EQ(pc()->getLocked(), !c.start);
        EXPECT_EQ(lock_checked(), c.start ? 0 : 1) << "the check mark follows at once";
    }
    // Twice through the command dispatcher: back where it started.
    object_attr_setlong(view_, S("locked"), 0);
    patcherview_command(view(), S("lock"), 0, nullptr, nullptr);
    patcherview_command(view(), S("lock"), 0, nullptr, nullptr);
    EXPECT_EQ(object_attr_getlong(view_, S("locked")), 0);
}

// Always enabled; asking sets the check mark to the view's state, so a menu
// opened over a window shows that window's lock.
TEST_F(LockCommandTest, TheEnablerAnswersEnabledAndSetsTheCheckMarkToTheView)
{
    for (long locked : {1L, 0L, 1L}) {
        SCOPED_TRACE(locked);
        object_attr_setlong(view_, S("locked"), locked);
        jmenu_command_setstate(S("lock"), locked ? 0 : 1);
        long out = -5;
        EXPECT_EQ(patcherview_updatecommand(view(), S("lock"), &out), 1);
        EXPECT_EQ(out, 1);
        EXPECT_EQ(lock_checked(), locked);
    }
    // The command is in the Edit menu with the key E and shows a check.
    t_jcommand *c = jcommand_lookup(S("lock"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & JCOMMAND_FLAG_TOGGLE);
    EXPECT_EQ(c->target, S("owner"));
    bool listed = false;
    _linklist *items = jmenu_lookup(S("editmenu"))->items;
    for (long i = 0; i < long(linklist_getsize(items)); i++)
        listed = listed || static_cast<t_jmenuitem *>(linklist_getindex(items, i))->command == c;
    EXPECT_TRUE(listed);
}

// Locking by the command runs what every lock change runs: the box being
// typed into is committed and its editor goes.
TEST_F(LockCommandTest, LockingByTheCommandEndsTheEditOfABox)
{
    _jbox *b = kivtest::box_of_class(p_, "newobj", 40, 40, 60, 22, R"("text": "+ 5")");
    ASSERT_NE(b, nullptr);
    object_attr_setlong(view_, S("locked"), 0);
    pc()->beginEditBox(&b->b_ob, nullptr);
    ASSERT_EQ(pc()->getEditBox(), &b->b_ob);
    patcherview_command(view(), S("lock"), 0, nullptr, nullptr);
    guitest::pump_pending();
    EXPECT_EQ(pc()->getEditBox(), nullptr);
    EXPECT_TRUE(pc()->getLocked());
}

/* ------------------------------------------------ under a display */

class LockWindowTest : public LockCommandTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        LockCommandTest::SetUp();
    }

    void TearDown() override
    {
        for (_jpatcher *p : made_)
            object_free(&p->p_ob);
        LockCommandTest::TearDown();
    }

    _jpatcher *keep(_jpatcher *p)
    {
        if (p)
            made_.push_back(p);
        return p;
    }

    std::vector<_jpatcher *> made_;
};

// A new patcher is for editing: its window opens unlocked. A file opens
// to be used: its window opens locked.
TEST_F(LockWindowTest, ANewPatcherOpensUnlockedAndAFileOpensLocked)
{
    _jpatcher *fresh = keep(jpatcher_newdefault());
    ASSERT_NE(fresh, nullptr);
    object *v = jpatcher_get_firstview(&fresh->p_ob);
    ASSERT_NE(v, nullptr) << "shown in a window";
    EXPECT_EQ(object_attr_getlong(v, S("locked")), 0);
    EXPECT_FALSE(component_of(reinterpret_cast<_patcherview *>(v))->getLocked());

    const std::string folder = kivtest::sandbox() + "/lockfiles";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/opened.kivpat", std::ios::binary)
        << R"({"patcher": {"rect": [60, 50, 300, 200], "boxes": [], "lines": []}})";
    auto *opened = keep(
        reinterpret_cast<_jpatcher *>(fileload("opened.kivpat", kivtest::register_path(folder))));
    ASSERT_NE(opened, nullptr);
    object_method_typed(&opened->p_ob, S("vis"), 0, nullptr, nullptr);
    v = jpatcher_get_firstview(&opened->p_ob);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(object_attr_getlong(v, S("locked")), 1);
}

// In a patcher window with the shipped menus, Ctrl+E unlocks the window
// with the focus, a double click on empty canvas then makes a box, and
// Ctrl+E locks it again; the Edit menu's item shows the state.
TEST_F(LockWindowTest, CtrlEUnlocksTheFocusedWindowForEditingAndLocksItAgain)
{
    jm_destroybar(jm_getbar());
    jmenu_startup();
    atom a[2];
    atom_setobj(a, p_);
    atom_setsym(a + 1, S("jwind"));
    object *wv = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    ASSERT_NE(wv, nullptr);
    object_attr_setlong(wv, S("locked"), 1);
    object_attr_setchar(wv, S("gridsnap"), 0);
    object_method(wv, S("vis"));
    PatcherComponent *wpc = component_of(reinterpret_cast<_patcherview *>(wv));
    const juce::String title(object_attr_getsym(wv, S("title"))->name);
    ASSERT_TRUE(guitest::pump_until([&] { return wpc->isShowing(); }));
    ASSERT_TRUE(guitest::focus_window(title, *wpc->getContentComponent()));
    auto menu_check = [&] {
        t_jmenu *edit = jmenu_lookup(S("editmenu"));
        object *holder = static_cast<object *>(object_method(wv, S("getholder")));
        interface_setmenus_forwindow(holder, edit->native);
        return lock_checked();
    };
    EXPECT_EQ(menu_check(), 1);

    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+e"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !wpc->getLocked(); }));
    EXPECT_EQ(menu_check(), 0);

    const long before = box_count(p_);
    const juce::Point<int> at = guitest::canvas_to_screen(wv, 200, 150);
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y),
                                    "click", "--repeat", "2", "--delay", "80", "1"}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return box_count(p_) == before + 1; }))
        << "a double click on empty unlocked canvas makes a box";
    // The new box is open for typing: the key still reaches the menus.
    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+e"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return wpc->getLocked(); }));
    EXPECT_EQ(menu_check(), 1);
    EXPECT_EQ(wpc->getEditBox(), nullptr) << "locking ended the typing";

    // Locked, the same double click makes nothing.
    const long now = box_count(p_);
    ASSERT_EQ(
        guitest::run_xdotool({"mousemove", std::to_string(at.x + 150), std::to_string(at.y + 100),
                              "click", "--repeat", "2", "--delay", "80", "1"}),
        0);
    guitest::pump_pending();
    EXPECT_EQ(box_count(p_), now);
    jm_destroybar(jm_getbar());
}

} // namespace
