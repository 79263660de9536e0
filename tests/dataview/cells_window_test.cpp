// The cell components under a user's pointer and keys (a virtual display,
// no window manager): a text cell edited by double click, typing and
// Return; an integer dragged upward; a unit chosen from its menu; the
// "choose" button's file dialog; the colour pop-up opened, closed and not
// reopened by the closing click; and colour pop-ups of a "jdatatest" in a
// user's patcher that leave the patcher as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/dialogs.h"
#include "cells_fixture.h"
#include "dataview/colorcell.h"
#include "dataview/colorpopup.h"
#include "dataview/infobutton.h"
#include "window/modaleditor.h"
#include "dataview/labelcell.h"
#include "dataview/testclients.h"
#include "files/fileutils.h"
#include "files/path.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "files/pathname.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"
#include "support/view_fixture.h"

using namespace cellstest;
using namespace kiv::dataview;

namespace {

// Used both to create the window and to find it again by title when giving it the focus, so the
// two have to match.
constexpr const char *kTitle = "kiv cells";

// The shown file chooser's list, null while there is none.
juce::FileListComponent *chooser_list(const char *title)
{
    // Searches depth first. It is a std::function because a lambda declared with auto could not
    // call itself by name.
    std::function<juce::FileListComponent *(juce::Component *)> find =
        [&](juce::Component *c) -> juce::FileListComponent * {
        if (auto *list = dynamic_cast<juce::FileListComponent *>(c))
            return list;
        for (auto *child : c->getChildren())
            if (auto *list = find(child))
                return list;
        return nullptr;
    };
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++) {
        auto *box = dynamic_cast<juce::FileChooserDialogBox *>(desktop.getComponent(i));
        if (box && box->isShowing() && box->getName() == juce::String::fromUTF8(title))
            return find(box);
    }
    return nullptr;
}

// Ready for keys once the chooser's list has the focus, has had time for
// the browser's reload on activation (every 2 s) and shows rows files.
std::function<bool()> list_ready(const char *title, int rows)
{
    // A std::function may be copied, and the copies must agree on when the focus arrived, so the
    // time lives in shared storage. The title is kept as a bare pointer, so callers have to pass
    // text that outlives the function, such as a literal.
    auto focused_at = std::make_shared<std::chrono::steady_clock::time_point>();
    return [=] {
        juce::FileListComponent *list = chooser_list(title);
        // Losing the focus, or the chooser closing, sets the time back to its empty value, so the
        // wait counts from the latest unbroken spell of focus.
        if (!list || !list->hasKeyboardFocus(false)) {
            *focused_at = {};
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (*focused_at == std::chrono::steady_clock::time_point())
            *focused_at = now;
        auto &contents = list->directoryContentsList;
        // The 2.5 seconds are longer than the browser's 2 second reload, which could otherwise
        // refresh the list in the middle of the keys.
        if (now - *focused_at < std::chrono::milliseconds(2500) || contents.isStillLoading())
            return false;
        // Delivers the list's pending change notice now, so that the rows on screen match its
        // contents before the first key arrives.
        contents.dispatchPendingMessages();
        return contents.getNumFiles() == rows;
    };
}

class CellsWindowTest : public CellsTest {
protected:
    void SetUp() override
    {
        // The skip returns before the base set-up has run, but googletest still calls TearDown.
        // That is why TearDown has to cope with a window and a table that were never made.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        CellsTest::SetUp();
        // The real clock and modal loops here.
        reset_cell_services();
        cell_services().beep = [] {};
    }
    void TearDown() override
    {
        // The order matters: the window shows the table without owning it, so the window goes
        // first, the table is then taken out of any parent that remains, and the base class can
        // dispose of it last.
        window_.reset();
        if (table_ && table_->getParentComponent())
            table_->getParentComponent()->removeChildComponent(table_);
        CellsTest::TearDown();
    }
    void open()
    {
        // A failed ASSERT leaves this helper but not the test that called it. The tests therefore
        // check the cell they fetch next, which is null when there is no table.
        ASSERT_NE(show(), nullptr);
        table_->setSize(460, 120);
        // The table has to accept the keyboard focus, or the keys sent by the tests would have
        // nowhere to go.
        table_->setWantsKeyboardFocus(true);
        window_ = std::make_unique<guitest::TestWindow>(kTitle, *table_, 460, 120);
        ASSERT_TRUE(window_->waitShown());
        guitest::pump_pending();
    }
    juce::Point<int> centre(juce::Component *c)
    {
        return guitest::screen_point(*c, c->getLocalBounds().getCentre());
    }
    std::unique_ptr<guitest::TestWindow> window_;
};

TEST_F(CellsWindowTest, DoubleClickTypingAndReturnCommitOnce)
{
    column("t", 2, 0);
    value("t", 1, "old");
    open();
    auto *t = cell<LabelCustomComponent>("t", 1);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *table_));
    ASSERT_TRUE(guitest::click(centre(&t->label()), 2));
    ASSERT_TRUE(guitest::pump_until([&] { return t->isEditing(); }));
    // Selecting the whole text first makes the typing replace "old" and not add to it. The delay
    // of 20 ms spaces the keystrokes out.
    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+a", "type", "--delay", "20", "new text"}), 0);
    ASSERT_EQ(guitest::run_xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !logOf("end").empty(); }));
    EXPECT_FALSE(t->isEditing());
    // Each press of the double click selects; the edit commits once.
    EXPECT_EQ(logOf("begin"), (std::vector<std::string>{"begin t 1"}));
    EXPECT_EQ(logOf("value"), (std::vector<std::string>{"value t 1 new text"}));
    EXPECT_EQ(logOf("end"), (std::vector<std::string>{"end t 1"}));
}

TEST_F(CellsWindowTest, ASevenPixelUpwardDragRaisesAnIntegerBySevenInOneChange)
{
    column("n", 2, 0x200);
    value("n", 1, "10");
    open();
    auto *n = cell<LabelCustomComponent>("n", 1);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *table_));
    const juce::Point<int> from = centre(&n->label());
    // Seven pixels in seven moves, at a step of one for each pixel upward: 10 becomes 17.
    ASSERT_TRUE(guitest::drag(from, from.translated(0, -7), 7));
    ASSERT_TRUE(guitest::pump_until([&] { return !logOf("end").empty(); }));
    EXPECT_EQ(valueOf("n", 1), "17");
    EXPECT_EQ(logOf("begin").size(), 1u);
    EXPECT_EQ(logOf("end").size(), 1u);
    EXPECT_EQ(state_.open, 0);
    std::string where;
    ASSERT_EQ(guitest::run_x({"xdotool", "getmouselocation", "--shell"}, {}, &where), 0);
    // The pointer must be back where the drag began, though it was moved up seven pixels.
    // Including the line end in the search keeps X=12 from matching X=123.
    EXPECT_NE(where.find("X=" + std::to_string(from.x) + "\n"), std::string::npos) << where;
    EXPECT_NE(where.find("Y=" + std::to_string(from.y) + "\n"), std::string::npos) << where;
}

TEST_F(CellsWindowTest, ChoosingAUnitKeepsTheNumber)
{
    column("u", 2, 0x80);
    value("u", 1, "440 Hz");
    state_.units = atoms("Hz ms kHz");
    open();
    auto *u = cell<LabelCustomComponent>("u", 1);
    ASSERT_NE(u, nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *table_));
    // The unit stands right of the number.
    const juce::Point<int> unit =
        guitest::screen_point(*u, {std::min(int(0.6 * u->getWidth() + 12), 72) + 20, u->getHeight() / 2});
    guitest::ModalWatchdog watchdog;
    // The click starts the menu's own modal loop on this thread, so the keys have to come from a
    // separate process. That process waits at the gate until a menu is showing; keys sent sooner
    // would go to the table. Two presses of Down take the choice from Hz past ms to kHz.
    guitest::Gate gate([] { return guitest::menu_showing(); });
    pid_t driver = guitest::drive("", {"mousemove", std::to_string(unit.x), std::to_string(unit.y), "click",
                                       "1", ";", guitest::kUntil, gate.path(), ";", "key", "--delay", "100",
                                       "Down", "Down", "Return"});
    ASSERT_TRUE(guitest::pump_until([&] { return !logOf("end").empty(); }));
    guitest::finish(driver);
    EXPECT_EQ(valueOf("u", 1), "440 kHz");
    EXPECT_EQ(u->label().getText(), "440");
}

TEST_F(CellsWindowTest, ChooseRunsTheOpenDialogAndStoresTheChosenFile)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(kivtest::sandbox()) / "choose";
    // Files left by an earlier run would change the number of rows, and the gate below waits for
    // exactly one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // dialog lists the folder.
    std::ofstream(dir / "picked.txt") << "x";
    column("f", 2, 0x8 | 0x10);
    value("f", 1, "");
    open();
    auto *f = cell<LabelCustomComponent>("f", 1);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->button(), nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *table_));
    short folder = 0;
    ASSERT_EQ(path_frompathname(dir.string().c_str(), &folder, nullptr), 0);
    // Kiv's own dialogs, as the application installs them.
    cocoa_utils_installdialogs();
    // The dialog starts in the folder remembered under its key.
    const uint32_t key = fileutils_keyfromsymbol(gensym("cell"));
    fileutils_savedialogpath(key, folder, 0);
    dialog_setkey(key);
    guitest::ModalWatchdog watchdog;
    guitest::Gate gate(list_ready("Open", 1));
    pid_t driver = guitest::drive("Open", {"key", "--delay", "100", "Down", "Return"}, gate.path());
    // The click is handled later, so this returns at once and the dialog opens inside the pump
    // below. The driver was started first because that dialog blocks this thread until the keys
    // have answered it.
    f->button()->triggerClick();
    ASSERT_TRUE(guitest::pump_until([&] { return !logOf("end").empty(); }));
    guitest::finish(driver);
    // Forgets the remembered folder, so that no later dialog starts in this test's directory.
    fileutils_clearpaths();
    // The folder part of the stored path depends on the sandbox, so just the file name is looked
    // for.
    EXPECT_NE(valueOf("f", 1).find("picked.txt"), std::string::npos) << valueOf("f", 1);
}

TEST_F(CellsWindowTest, ColourPopUpOpensClosesAndIgnoresTheClosingClick)
{
    column("k", 4, 0);
    value("k", 1, "1 0 0 1");
    open();
    double now = 5000;
    // Time stands still unless the test moves it, so the guard cannot run out during the second
    // click, however slow the display is.
    cell_services().now = [&now] { return now; };
    auto *k = cell<ColorCustomComponent>("k", 1);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(guitest::focus_window(kTitle, *table_));
    ASSERT_TRUE(guitest::click(centre(k), 1));
    ASSERT_TRUE(guitest::pump_until([&] { return k->isPopupShowing(); }));
    auto *window = static_cast<juce::Component *>(colorpopup_getwindow(k->getPopup()));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return window->isShowing(); }));
    // A click on the swatch closes it; its release finds the guard.
    ASSERT_TRUE(guitest::click(centre(k), 1));
    ASSERT_TRUE(guitest::pump_until([&] { return !k->isPopupShowing() && !k->getPopup(); }));
    // Lets any release still waiting be handled before the check, so that a pop-up wrongly opened
    // again by it would be seen.
    guitest::pump_pending();
    EXPECT_FALSE(k->isPopupShowing());
    // 600 ms goes past the 500 ms guard, so the next click is taken as a new request.
    now += 600;
    ASSERT_TRUE(guitest::click(centre(k), 1));
    ASSERT_TRUE(guitest::pump_until([&] { return k->isPopupShowing(); }));
    ASSERT_EQ(guitest::run_xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !k->isPopupShowing(); }));
    EXPECT_EQ(state_.open, 0);
    EXPECT_EQ(state_.faults, 0);
}

class PatcherCellsTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        kivtest::RealViewTest::SetUp();
        // The class must be registered before the test can make a box of it.
        ASSERT_EQ(jdatatest_initclass(), 0);
    }
};

TEST_F(PatcherCellsTest, TenColourPopUpsLeaveTheUsersPatcherAsItWas)
{
    object *box = newobject_sprintf(&p_->p_ob, "@kivclass jdatatest @patching_rect 10 10 300 200");
    ASSERT_NE(box, nullptr);
    // The box's table component is looked up next, so work still queued from creating the box is
    // done first.
    guitest::pump_pending();
    auto *table = dynamic_cast<DataViewComponent *>(jdataview_componentforview(testclient_dataview(box), view_));
    ASSERT_NE(table, nullptr);
    table->updateContent();
    auto count = [&] {
        long n = 0;
        for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
            n++;
        return n;
    };
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(kivtest::sandbox()) / "tenpopups";
    fs::remove_all(dir);
    fs::create_directories(dir);
    short folder = 0;
    ASSERT_EQ(path_frompathname(dir.string().c_str(), &folder, nullptr), 0);
    // Saves over the same file and returns its bytes, read in binary mode so that nothing is
    // converted and the comparison is exact.
    auto saved = [&] {
        EXPECT_EQ(jpatcher_saveto(p_, nullptr, "popups.kivpat", folder, 0), 0);
        std::ifstream in(dir / "popups.kivpat", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    saved(); // the first save names the patcher
    const long before = count();
    // The reference bytes come from the second save, when the patcher already has its name. The
    // save at the end is made in the same state, so a difference can come only from the pop-ups.
    const std::string bytes = saved();
    // Row four of column "five" is jdatatest's colour cell.
    t_jdataview *dv = testclient_dataview(box);
    const int id = int(jdataview_colname2id(dv, gensym("five")));
    auto *k = dynamic_cast<ColorCustomComponent *>(
        table->getTable()->getSectionCellComponent(jdataview_getnthsection(dv, 2), id, 1));
    ASSERT_NE(k, nullptr);
    double now = 0;
    cell_services().now = [&now] { return now; };
    for (int i = 0; i < 10; i++) {
        // Hiding a pop-up starts the 500 ms guard, so each round moves on a full second; otherwise
        // the second round would open nothing.
        now += 1000;
        k->popUpColourSelector();
        ASSERT_TRUE(k->isPopupShowing()) << i;
        // Counted while the pop-up is open, to show that its colour well is not added to the
        // user's patcher even for a moment.
        EXPECT_EQ(count(), before) << i;
        colorpopup_hide(k->getPopup());
        guitest::pump_pending();
        ASSERT_FALSE(k->isPopupShowing()) << i;
    }
    // The clock refers to a local variable, and this fixture has no tear-down of its own to
    // restore it, so the real one is put back before the variable goes.
    reset_cell_services();
    EXPECT_EQ(count(), before);
    EXPECT_EQ(saved(), bytes);
}

} // namespace

namespace {

TEST_F(CellsWindowTest, TheEditButtonOpensTheEditorWindowAndItsTextIsCommitted)
{
    column("e", 2, 0x8 | 0x40);
    column("v", 2, 0x8);
    value("e", 1, "short");
    value("v", 1, "kept");
    open();
    bool shown = false;
    // Stands in for the modal loop: it checks the text the editor was opened with, replaces it and
    // returns 1, after which the cell commits the new text. Any other modal component gets 0.
    cell_services().runModal = [&](juce::Component &c) {
        auto *w = dynamic_cast<kiv::window::ModalEditorWindow *>(&c);
        if (!w)
            return 0;
        shown = true;
        EXPECT_EQ(w->editorComponent().editor().getText(), "short");
        w->editorComponent().editor().setText("a longer text");
        return 1;
    };
    auto *e = cell<LabelCustomComponent>("e", 1);
    ASSERT_NE(e, nullptr);
    e->button()->triggerClick();
    ASSERT_TRUE(guitest::pump_until([&] { return !logOf("end").empty(); }));
    EXPECT_TRUE(shown);
    EXPECT_EQ(valueOf("e", 1), "a longer text");
    // "edit" without 0x40 does nothing.
    shown = false;
    state_.log.clear();
    auto *v = cell<LabelCustomComponent>("v", 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->button()->getButtonText(), "edit");
    v->button()->triggerClick();
    // The click is delivered later, so the queue is run before checking that nothing happened.
    // Without this the checks would pass even if the button did open the editor.
    guitest::pump_pending();
    EXPECT_FALSE(shown);
    EXPECT_TRUE(state_.log.empty());
}

TEST_F(CellsWindowTest, HoveringACellWithAClueShowsTheInfoButtonAndItsBubble)
{
    // A painted cell: the pointer over it reaches the table itself.
    column("i", 0, 0);
    jcolumn_setshowinfobutton(jdataview_getnamedcolumn(dv_, gensym("i")), 1);
    jcolumn_setcellcluemsg(jdataview_getnamedcolumn(dv_, gensym("i")), gensym("getcellclue"));
    value("i", 1, "abc");
    state_.clue = "what this cell holds";
    open();
    ASSERT_TRUE(guitest::focus_window(kTitle, *table_));
    t_jdv_section *s = nullptr;
    const long index = jdataview_row2id(dv_, dvtest::R(1), &s);
    const int id = int(jdataview_colname2id(dv_, gensym("i")));
    const juce::Point<int> at = guitest::screen_point(
        *table_->getTable(), table_->getTable()->getSectionCellPosition(s, id, int(index), true).getCentre());
    // Two moves, the first 20 pixels to the left, make sure the table sees the pointer move even
    // if it already stood on the cell.
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x - 20), std::to_string(at.y), "mousemove",
                                    std::to_string(at.x), std::to_string(at.y)}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] {
        auto *b = dynamic_cast<InfoButtonComponent *>(table_->getInfoButton());
        return b && b->isOnDesktop() && b->isVisible();
    }));
    auto *b = dynamic_cast<InfoButtonComponent *>(table_->getInfoButton());
    const juce::Point<int> on = b->getScreenBounds().getCentre();
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(on.x), std::to_string(on.y)}), 0);
    guitest::pump_pending();
    // Moving onto the button takes the pointer off the cell's free area. The button must survive
    // that as the same object, or its bubble could never be reached.
    ASSERT_EQ(table_->getInfoButton(), b);
    ASSERT_TRUE(guitest::pump_until([&] { return b->getBubble() != nullptr; }));
    // Elsewhere, the button goes.
    const juce::Point<int> away = guitest::screen_point(*table_, {table_->getWidth() - 5, table_->getHeight() - 5});
    // The pointer first goes back over the cell and then to the table's bottom right corner, five
    // pixels in from both edges. The button is deleted once it goes, so b is not used after this.
    ASSERT_EQ(guitest::run_xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mousemove",
                                    std::to_string(away.x), std::to_string(away.y)}),
              0);
    ASSERT_TRUE(guitest::pump_until([&] { return table_->getInfoButton() == nullptr; }));
}

} // namespace
