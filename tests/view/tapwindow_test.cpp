// The Watchpoints window under a display: rows for watchpoints made before
// and after it opened, the number menu's enablement, a removal from the
// menu undone, the same action chosen again making no undo step, a click
// on a row's number choosing from its menu, the column widths and the
// window's place kept over a close and a reopen, and the system font's
// name (with its blank) reaching the viewer whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv.h"
#include "box/jpatchline.h"
#include "controls/jed.h"
#include "dataview/jcolumn.h"
#include "dataview/jdataview.h"
#include "files/prefkeys.h"
#include "files/loader.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "kernel/msgdebug.h"
#include "kernel/sched.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"
#include "view/tapwindow.h"
#include "view/wiretap.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The pass count is fixed rather than run until the queue is empty, so the helper ends even if
// queued work keeps queueing more. Cells and cords that change through the queue are read only
// after this call.
void run_queue()
{
    for (int i = 0; i < 200; i++)
        sched_dequeue();
}

// The window showing the patcher, once it shows.
juce::Component *window_of(object *patcher)
{
    // Each step may yield null: no patcher, no view yet, no component, or one not on screen. All
    // of these return null, which lets callers poll this function until the window is up.
    object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    auto *pc = view ? kiv::view::component_of(reinterpret_cast<_patcherview *>(view)) : nullptr;
    if (!pc || !pc->isShowing())
        return nullptr;
    return pc->getTopLevelComponent();
}

// Depth-first search that tests the component itself before its children, so the outermost match
// on the first matching branch wins. A null component gives null, as does a tree without a T.
template <typename T>
T *find_child(juce::Component *c)
{
    if (!c)
        return nullptr;
    if (auto *t = dynamic_cast<T *>(c))
        return t;
    for (int i = 0; i < c->getNumChildComponents(); i++)
        if (T *t = find_child<T>(c->getChildComponent(i)))
            return t;
    return nullptr;
}

// Fixture with one patcher holding three cords that tests put watchpoints on. Tests read the
// window through the dataview's own calls, and go through the real screen only where a click or a
// window move is the thing tested.
class TapWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT here only leaves SetUp; gtest still runs TearDown, which
        // therefore has to cope with a null p_.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        ASSERT_EQ(wiretap_initclass(), 0);
        // Widths stored by an earlier run would change the layout the tests start from, so the
        // file goes before the first window opens and again in TearDown.
        forget_widths();
        saved_trace_ = g_kiv_trace;
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        c_ = jpatcher_getcontroller(p_);
        ASSERT_NE(c_, nullptr);
        // Three separate pairs, at x 40, 140 and 240: outlet 0 of the box at y 40 goes to inlet 0
        // of the box at y 200. Cord i ends up at cords_[i], the index that watch() and tap() take.
        for (int i = 0; i < 3; i++) {
            _jbox *a = kivtest::canvas_box_with_lets(p_, 40 + 100 * i, 40, 60, 20, 1, 1);
            _jbox *b = kivtest::canvas_box_with_lets(p_, 40 + 100 * i, 200, 60, 20, 1, 1);
            cords_.push_back(kivtest::cord_new(p_, a, 0, b, 0));
            ASSERT_NE(cords_.back(), nullptr);
        }
    }

    void TearDown() override
    {
        // The order matters: the window closes while the watched cords still exist, then the
        // patchers go, then the queue and the message loop run so that work left by both is
        // finished before the count is checked.
        close();
        for (_jpatcher *o : others_)
            object_free(&o->p_ob);
        if (p_)
            object_free(&p_->p_ob);
        run_queue();
        guitest::pump_pending();
        g_kiv_trace = saved_trace_;
        forget_widths();
        // Freeing the patchers must take their cords' watchpoints along, including one a test left
        // in place, or the count stays above zero here.
        EXPECT_EQ(wiretap_count(), 0);
    }

    static void forget_widths()
    {
        char folder[KIV_PATH_BUFSIZE] = "";
        pathid path = 0;
        // Both calls return 0 on success, and the second runs only if the first found the folder.
        // Removing a file that isn't there is no error for std::filesystem, so a first run passes
        // through quietly.
        if (preferences_path(nullptr, 0, &path) == 0 &&
            path_toabsolutesystempath(path, "", folder) == 0)
            std::filesystem::remove(std::filesystem::path(folder) / TAPWINDOW_PREFS_FILE);
    }

    // Sets the cord's watchpoint as the inspector or a file would.
    void watch(int cord, long id, long flags)
    {
        // The pair is id first, then flags. Flag 1 is watch, 2 is break and 3 both, so {2, 3}
        // makes watchpoint 2 with the action "break/watch"; {0, 0} takes the watchpoint off the
        // cord.
        atom_long v[2] = {id, flags};
        object_attr_setlong_array(cords_[size_t(cord)], S("wiretap_info"), 2, v);
    }
    t_wiretap *tap(int cord)
    {
        // Asked of the cord on each call and null when it has no watchpoint, so tests see a
        // removal or an undo at once and hold no stale pointer.
        return reinterpret_cast<t_wiretap *>(jpatchline_get_wiretap(cords_[size_t(cord)]));
    }

    // Opens the window and waits until it shows.
    juce::Component *show()
    {
        tapcontroller_show();
        juce::Component *w = nullptr;
        // The condition assigns w on each poll, so if the wait gives up, w is null and the
        // caller's ASSERT reports it.
        guitest::pump_until([&] { return (w = window_of(tapcontroller_patcher())) != nullptr; });
        return w;
    }

    void close()
    {
        // Does nothing but pump when no window is open, so TearDown can call it after a test that
        // has closed the window itself. Closing is not taken as done until the controller has
        // dropped its patcher.
        if (object *p = tapcontroller_patcher()) {
            object_method(p, S("wclose"));
            guitest::pump_until([] { return tapcontroller_patcher() == nullptr; });
        }
        guitest::pump_pending();
    }

    // Looked up on each call, since a reopened window need not have the same viewer.
    t_jdataview *dv() { return tapviewer_dataview(tapviewer_current()); }

    std::vector<void *> rows()
    {
        std::vector<void *> out;
        // The array ends with a null pointer and is the caller's to free; the rows it points to
        // are not. No array gives an empty list.
        if (void **all = jdataview_getallrows(dv())) {
            for (void **r = all; *r; r++)
                out.push_back(*r);
            sysmem_freeptr(all);
        }
        return out;
    }

    std::string cell(const char *column, void *row)
    {
        // Starts empty, so a cell that writes nothing reads as "".
        char text[2048] = "";
        jdataview_getcelltext(dv(), S(column), row, text, sizeof text);
        return text;
    }

    struct Menu {
        std::vector<std::string> texts;
        std::vector<bool> enabled;
    };
    Menu menu(const char *column, void *row)
    {
        atom av[16];
        // On the way in, count is the room in av; afterwards it is the number of entries, which
        // bounds the loop below.
        long count = 16, current = -1;
        char *enabled = nullptr;
        jdataview_getcellmenu(dv(), S(column), row, &count, av, &enabled, &current);
        Menu m;
        for (long i = 0; i < count; i++) {
            m.texts.push_back(atom_getsym(av + i)->name);
            // Without an enabled array, every entry counts as disabled.
            m.enabled.push_back(enabled && enabled[i]);
        }
        if (enabled)
            sysmem_freeptr(enabled);
        return m;
    }

    // The entry is the zero-based position in the list menu() returns, separators included. It is
    // set straight on the dataview, with no popup on screen.
    void choose(const char *column, void *row, long entry)
    {
        atom a;
        atom_setlong(&a, entry);
        jdataview_setcellvalue(dv(), S(column), row, 1, &a);
    }

    std::string undoName()
    {
        const char *n = jpatchercontroller_topundoname(c_);
        // A std::string can't be built from null, so having no undo name becomes "".
        return n ? n : "";
    }

    _jpatcher *p_ = nullptr;
    _jpatchercontroller *c_ = nullptr;
    // Owned by p_ and freed with it, so TearDown doesn't free them one by one.
    std::vector<object *> cords_;
    std::vector<_jpatcher *> others_; // patchers a test loaded
    // The trace switch is global; tests that send messages set it to 1 and TearDown puts this
    // value back.
    long saved_trace_ = 0;
};

TEST_F(TapWindowTest, RowsShowWatchpointsMadeBeforeAndAfterTheWindowOpened)
{
    watch(0, 4, 1);
    ASSERT_NE(show(), nullptr);
    ASSERT_NE(dv(), nullptr);
    std::vector<void *> r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(cell("number", r[0]), "4");
    EXPECT_EQ(cell("action", r[0]), "watch");
    EXPECT_EQ(cell("classname", r[0]), "kivtestcanvasbox");
    EXPECT_EQ(cell("count", r[0]), "0");
    EXPECT_EQ(cell("value", r[0]), "");
    // One made while the window is open shows at once, in its place.
    watch(1, 2, 3);
    r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(cell("action", r[1]), "break/watch");
    // Messages reach the value, count and history cells.
    g_kiv_trace = 1;
    // After 1 to 5 the value is the latest, 5, and the count is 5. The history leaves out the
    // current value and lists the three before it, newest first: "4 3 2". The 1 no longer shows.
    for (atom_long i = 1; i <= 5; i++) {
        atom a;
        atom_setlong(&a, i);
        // The argument count is cast to a pointer because object_method passes its arguments
        // pointer-sized.
        object_method(&tap(0)->w_ob, S("monitor"), S("int"), reinterpret_cast<void *>(1L), &a);
    }
    run_queue();
    EXPECT_EQ(cell("value", r[0]), "5");
    EXPECT_EQ(cell("count", r[0]), "5");
    EXPECT_EQ(cell("history", r[0]), "4 3 2");
    // A removed watchpoint's row goes with it.
    watch(1, 0, 0);
    EXPECT_EQ(rows().size(), 1u);
    // The viewer's font is the system font, blank and all.
    symbol *font = jbox_get_fontname(tapviewer_current());
    ASSERT_NE(font, nullptr);
    // Symbols are unique per name, so comparing pointers compares the whole name; a name cut at
    // its blank would be another symbol.
    EXPECT_EQ(font, preferences_getsystemfontname());
    // This needs a system font whose name contains a blank; with a one-word name the check above
    // would prove nothing about blanks, so the test fails and prints the name.
    EXPECT_NE(std::string(font->name).find(' '), std::string::npos) << font->name;
    watch(0, 0, 0);
}

TEST_F(TapWindowTest, HistoryEntriesAreDisabledWhileTheHistoryIsEmpty)
{
    watch(0, 1, 1);
    ASSERT_NE(show(), nullptr);
    // at() throws when there is no row, which fails the test instead of reading past the end.
    void *row = rows().at(0);
    Menu m = menu("number", row);
    // The "-" separator takes a position of its own, so the history entries are 4, 5 and 6, the
    // numbers passed to choose().
    const std::vector<std::string> texts = {"Remove Watchpoint", "Show in Patcher", "Reset Count",
                                            "-", "Disable History", "Clear History",
                                            "Open History in Text Window"};
    EXPECT_EQ(m.texts, texts);
    // Position 3 is the separator, never enabled. Position 4, the toggle, works with an empty
    // history; 5 and 6 need something to clear or open.
    EXPECT_EQ(m.enabled, (std::vector<bool>{true, true, true, false, true, false, false}));
    g_kiv_trace = 1;
    atom a;
    atom_setlong(&a, 9);
    object_method(&tap(0)->w_ob, S("monitor"), S("int"), reinterpret_cast<void *>(1L), &a);
    m = menu("number", row);
    EXPECT_EQ(m.enabled, (std::vector<bool>{true, true, true, false, true, true, true}));
    // The toggle turns its text; Clear History empties the history.
    choose("number", row, 4);
    EXPECT_EQ(menu("number", row).texts[4], "Enable History");
    choose("number", row, 5);
    m = menu("number", row);
    EXPECT_FALSE(m.enabled[5]);
    EXPECT_FALSE(m.enabled[6]);
    // The action menu: four entries, the current one marked by its value.
    EXPECT_EQ(menu("action", row).texts,
              (std::vector<std::string>{"none", "watch", "break", "break/watch"}));
    // The value is the position in the action menu, so flags of 1 give 1, "watch".
    long count = 1;
    atom v;
    jdataview_getcellvalue(dv(), S("action"), row, &count, &v);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(atom_getlong(&v), 1);
    watch(0, 0, 0);
}

// The text windows registered now, to tell the one a menu entry makes.
std::vector<object *> text_windows()
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(S("nobox"), &n, &names);
    std::vector<object *> out;
    for (long i = 0; i < n; i++) {
        object *o = object_findregistered(S("nobox"), names[i]);
        // Other kinds of object are registered in the same name space, the fixture's patcher class
        // among them, so the class decides.
        if (o && object_classname(o) == S("jed"))
            out.push_back(o);
    }
    // Only the array is freed; the symbols in it are shared.
    sysmem_freeptr(names);
    return out;
}

TEST_F(TapWindowTest, OpenHistoryShowsTheMessagesSeenInATextWindow)
{
    // SetUp doesn't register the text window's class, so it happens here, before the menu entry
    // needs it.
    jed_initclass();
    watch(0, 1, 1);
    ASSERT_NE(show(), nullptr);
    void *row = rows().at(0);
    g_kiv_trace = 1;
    for (long v : {4, 5}) {
        atom a;
        atom_setlong(&a, v);
        object_method(&tap(0)->w_ob, S("monitor"), S("int"), reinterpret_cast<void *>(1L), &a);
    }
    // Taken before the entry is chosen, so the new window is the one found in a later list but not
    // in this one.
    const std::vector<object *> before = text_windows();
    choose("number", row, 6);
    object *made = nullptr;
    ASSERT_TRUE(guitest::pump_until([&] {
        for (object *o : text_windows())
            if (std::find(before.begin(), before.end(), o) == before.end())
                made = o;
        return made != nullptr;
    }));
    const std::string title = object_attr_getsym(made, S("title"))->name;
    // rfind with position 0 tests only for the prefix; what follows the bracket is left open.
    EXPECT_EQ(title.rfind("Wiretap History (", 0), 0u) << title;
    char *text = nullptr;
    object_method(made, S("gettext"), &text);
    ASSERT_NE(text, nullptr);
    // Oldest first and with the latest message included, unlike the history cell, which runs
    // newest first and leaves the current value out.
    EXPECT_STREQ(text, "4 5");
    sysmem_freeptr(text);
    // The text window belongs to no patcher that TearDown frees, so the test frees it.
    object_free(made);
    watch(0, 0, 0);
}

TEST_F(TapWindowTest, RemovingFromTheMenuIsOneUndoStepAndTheSameActionMakesNone)
{
    watch(0, 7, 1);
    ASSERT_NE(show(), nullptr);
    void *row = rows().at(0);
    choose("number", row, 0);
    EXPECT_NE(tap(0), nullptr) << "the removal waits for the queue";
    run_queue();
    EXPECT_EQ(tap(0), nullptr);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(undoName(), "Remove Watchpoint");
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    ASSERT_NE(tap(0), nullptr);
    EXPECT_EQ(tap(0)->w_id, 7);
    EXPECT_EQ(tap(0)->w_flags, 1);
    ASSERT_EQ(rows().size(), 1u);
    // The undo made a new row, so the pointer from before the removal must not be used again.
    row = rows()[0];

    // The current action again: nothing to undo.
    const long serial = jpatchercontroller_topserialnumber(c_);
    const bool could = jpatchercontroller_canundo(c_) != 0;
    choose("action", row, 1);
    EXPECT_EQ(jpatchercontroller_topserialnumber(c_), serial);
    EXPECT_EQ(jpatchercontroller_canundo(c_) != 0, could);
    // Another: one step, undone to the old flags.
    choose("action", row, 2);
    // No run_queue() is needed here: unlike the removal, a change of action takes effect at once.
    EXPECT_EQ(tap(0)->w_flags, 2);
    EXPECT_EQ(undoName(), "Modify Watchpoint");
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(tap(0)->w_flags, 1);
    watch(0, 0, 0);
}

TEST_F(TapWindowTest, AClickOnARowsNumberOpensItsMenuAndResetCountResets)
{
    watch(0, 3, 1);
    juce::Component *window = show();
    ASSERT_NE(window, nullptr);
    g_kiv_trace = 1;
    atom a;
    atom_setlong(&a, 1);
    object_method(&tap(0)->w_ob, S("monitor"), S("int"), reinterpret_cast<void *>(1L), &a);
    run_queue();
    // The count has to be 1 first, or the reset to 0 would show nothing.
    ASSERT_EQ(wiretap_getcount(tap(0)), 1);
    auto *header = find_child<juce::TableHeaderComponent>(window);
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return header->isShowing(); }));
    const juce::Rectangle<int> h = header->getScreenBounds();
    // The rows start right below the header, so 10 pixels under its bottom edge and 11 in from its
    // left lies in the first row's number cell.
    const juce::Point<int> at{h.getX() + 11, h.getBottom() + 10};
    guitest::Gate gate([] { return guitest::menu_showing(); });
    // The keys wait until the gate reports the menu, as they would be lost before it shows. The
    // three Downs go through "Remove Watchpoint" and "Show in Patcher" to "Reset Count".
    const pid_t pid = guitest::drive(
        "", {"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1", ";",
             guitest::kUntil, gate.path(), ";", "key", "Down", "Down", "Down", "Return"});
    // The result is not asserted here, so the driver is still waited for by finish() when the
    // reset never comes; the count is checked after that.
    guitest::pump_until([&] { return wiretap_getcount(tap(0)) == 0; });
    EXPECT_EQ(guitest::finish(pid), 0);
    EXPECT_EQ(wiretap_getcount(tap(0)), 0) << "Reset Count chosen with the keys";
    watch(0, 0, 0);
}

TEST_F(TapWindowTest, ColumnWidthsAndTheWindowsPlaceSurviveACloseAndAReopen)
{
    watch(0, 1, 1);
    juce::Component *window = show();
    ASSERT_NE(window, nullptr);
    auto *header = find_child<juce::TableHeaderComponent>(window);
    ASSERT_NE(header, nullptr);
    int id = -1;
    // Only visible columns are counted. Index and id are different numbers in JUCE, and the width
    // is set by id, hence the translation.
    for (int i = 0; i < header->getNumColumns(true); i++)
        if (header->getColumnName(header->getColumnIdOfIndex(i, true)) == "Value")
            id = header->getColumnIdOfIndex(i, true);
    ASSERT_GT(id, 0);
    header->setColumnWidth(id, 140);
    // The JUCE header tells its listeners of a new width asynchronously, so the message loop must
    // run before the window closes.
    guitest::pump_pending();
    // Moved as a user would move it.
    const auto handle = reinterpret_cast<uintptr_t>(window->getWindowHandle());
    ASSERT_EQ(guitest::run_xdotool({"windowmove", "--sync", std::to_string(handle), "420", "230"}), 0);
    guitest::pump_until([&] { return window->getScreenX() == 420; });
    // Read back rather than taken as 420, 230, since a window manager may place the window
    // slightly off. The default rect and the reopened window are both compared with this.
    const juce::Rectangle<int> before = window->getScreenBounds();
    close();
    ASSERT_EQ(tapcontroller_patcher(), nullptr);
    double rect[4];
    tapcontroller_getdefaultrect(rect);
    EXPECT_EQ(int(rect[0]), before.getX());
    EXPECT_EQ(int(rect[1]), before.getY());

    window = show();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getScreenPosition(), before.getPosition());
    // The reopened window has its own components, so the old header pointer is dead and must be
    // looked up again.
    header = find_child<juce::TableHeaderComponent>(window);
    ASSERT_NE(header, nullptr);
    int width = 0;
    for (int i = 0; i < header->getNumColumns(true); i++)
        if (header->getColumnName(header->getColumnIdOfIndex(i, true)) == "Value")
            width = header->getColumnWidth(header->getColumnIdOfIndex(i, true));
    EXPECT_EQ(width, 140);
    watch(0, 0, 0);
}

// A right click on a cord of an open, unlocked patcher window: its menu
// adds a watchpoint as one undo step, and removes it again.
TEST_F(TapWindowTest, TheCordsMenuAddsAndRemovesItsWatchpoint)
{
    const std::string box = R"({"box": {"kivclass": "kivtestcanvasbox", "id": "obj-%d", )"
                            R"("numinlets": 1, "numoutlets": 1, )"
                            R"("patching_rect": [60, %d, 60, 24]}})";
    char one[300], two[300];
    // The two numbers filled in are the box's id and its top. With tops at 40 and 180 and a height
    // of 24, the cord runs clear of both boxes between y 64 and 180.
    std::snprintf(one, sizeof one, box.c_str(), 1, 40);
    std::snprintf(two, sizeof two, box.c_str(), 2, 180);
    const std::string json = std::string(R"({"patcher": {"rect": [80, 60, 300, 280], "boxes": [)") +
                             one + ", " + two +
                             R"(], "lines": [{"patchline": {"source": ["obj-1", 0], )"
                             R"("destination": ["obj-2", 0]}}]}})";
    const std::string folder = kivtest::sandbox() + "/tapcordmenu";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/cordmenu.kivpat", std::ios::binary) << json;
    auto *p = reinterpret_cast<_jpatcher *>(
        fileload("cordmenu.kivpat", kivtest::register_path(folder)));
    ASSERT_NE(p, nullptr);
    // Handed to TearDown before the next ASSERT can leave the test, so the patcher is freed either
    // way.
    others_.push_back(p);
    object_method_typed(&p->p_ob, S("vis"), 0, nullptr, nullptr);
    object *view = jpatcher_get_firstview(&p->p_ob);
    ASSERT_NE(view, nullptr);
    object_attr_setlong(view, S("locked"), 0);
    auto *pc = kiv::view::component_of(reinterpret_cast<_patcherview *>(view));
    ASSERT_TRUE(guitest::pump_until([&] { return pc->isShowing(); }));
    // The file has a single line, so the head of the list is the cord under test.
    object *cord = static_cast<object *>(p->p_lines->head->thing);
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    double x0, y0, x1, y1;
    jpatchline_get_startpoint(cord, &x0, &y0);
    jpatchline_get_endpoint(cord, &x1, &y1);
    // The midpoint between the cord's ends, turned from canvas to screen coordinates, because the
    // driver moves the real pointer.
    const juce::Point<int> at = guitest::canvas_to_screen(view, (x0 + x1) / 2, (y0 + y1) / 2);

    // The gate outlives the driver: its file tells the driver the menu
    // is up.
    auto rightClick = [&](guitest::Gate &gate) {
        // One Down and Return choose the first enabled entry. That entry adds the watchpoint on
        // the first click and removes it on the second.
        return guitest::drive("", {"mousemove", std::to_string(at.x), std::to_string(at.y),
                                   "click", "3", ";", guitest::kUntil, gate.path(), ";", "key",
                                   "Down", "Return"});
    };
    {
        guitest::Gate gate([] { return guitest::menu_showing(); });
        const pid_t pid = rightClick(gate);
        ASSERT_TRUE(guitest::pump_until([&] { return jpatchline_get_wiretap(cord) != nullptr; }));
        EXPECT_EQ(guitest::finish(pid), 0);
    }
    auto *w = reinterpret_cast<t_wiretap *>(jpatchline_get_wiretap(cord));
    EXPECT_EQ(w->w_flags, WIRETAP_FLAG_WATCH);
    // The id is chosen by the program here, not the test, so only its being positive is checked.
    EXPECT_GE(w->w_id, 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Add Watchpoint");

    {
        guitest::Gate gate([] { return guitest::menu_showing(); });
        const pid_t pid = rightClick(gate);
        ASSERT_TRUE(guitest::pump_until([&] { return jpatchline_get_wiretap(cord) == nullptr; }));
        EXPECT_EQ(guitest::finish(pid), 0);
    }
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Remove Watchpoint");
    // The undo brings the watchpoint back, and it stays on the cord, so TearDown's count check
    // also covers freeing a patcher with a live watchpoint.
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    EXPECT_NE(jpatchline_get_wiretap(cord), nullptr);
}

} // namespace
