// The data view's cell components, headless: the text cell's state,
// commits and layout, the drag steps, the unit and value menus, the font
// menu, the colour swatch's paint, the check box and slider's change
// brackets, and cells or tables that go while a menu or a gesture is open.
#include <gtest/gtest.h>

#include "cells_fixture.h"
#include "box/fill.h"
#include "box/filldemo.h"
#include "data/dictionary.h"
#include "support/kernel_fixture.h"
#include "dataview/checkboxcell.h"
#include "dataview/colorcell.h"
#include "dataview/colorpopup.h"
#include "dataview/fontlists.h"
#include "dataview/labelcell.h"
#include "dataview/menucell.h"
#include "dataview/slidercell.h"
#include "support/gui_harness.h"
#include "view/jdrag.h"

using namespace cellstest;
using namespace kiv::dataview;

namespace {

// The menu's items as "id:text" with "*" for a tick; separators "-",
// headers "#text".
std::vector<std::string> items_of(const juce::PopupMenu &menu)
{
    // Separators and headers are tested first because they are written without an id, so the
    // expected lists can tell them from choosable items. A tick comes before the off mark: item 2
    // with text "2", turned off and not ticked, comes out as "2:2(off)".
    std::vector<std::string> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto &i = it.getItem();
        if (i.isSeparator)
            out.push_back("-");
        else if (i.isSectionHeader)
            out.push_back("#" + i.text.toStdString());
        else
            out.push_back(std::to_string(i.itemID) + ":" + i.text.toStdString() + (i.isTicked ? "*" : "") +
                          (i.isEnabled ? "" : "(off)"));
    }
    return out;
}

// Every menu shown is recorded and answered with `choose`.
struct MenuScript {
    // One entry per menu opened, in order. A test that expects no menu checks that this stays
    // empty.
    std::vector<std::vector<std::string>> shown;
    // The item id handed back as the user's choice; 0 is what JUCE reports for a dismissed menu.
    int choose = 0;
    // Runs while the menu counts as open, after its items are recorded and before the answer goes
    // back, so a test can pull rows or cells away at the worst moment.
    std::function<void()> during;
    void install()
    {
        // The function captures this script's address, so the script has to stay in place and
        // alive for as long as a cell can open a menu.
        cell_services().showMenu = [this](juce::PopupMenu &m, juce::Rectangle<int>) {
            shown.push_back(items_of(m));
            if (during)
                during();
            return choose;
        };
    }
};

// Gives each case its own column, t0 to t7, and reads row 1 of each back through the table, so the
// client's answer, the cell's creation and its refresh are tested together.
TEST_F(CellsTest, TextCellShowsTheValueTheButtonAndTheUnitAsItsFlagsSay)
{
    // The button's text depends on the flags beside 0x8, and for 0x10000 on the value too: "set"
    // while it is empty, "clear" once it holds something. With 0x80 and 0x8000 the value's last
    // atom is the unit and stays out of the label, so "1.5 2.5 ms" shows as "1.5 2.5".
    struct Case {
        long flags;
        const char *values;
        const char *label;
        const char *button; // null: none
    } cases[] = {
        {0, "hello world", "hello world", nullptr},
        {0x8, "x", "x", "edit"},
        {0x8 | 0x20, "x", "x", "view"},
        {0x8 | 0x10, "x", "x", "choose"},
        {0x8 | 0x10000, "", "", "set"},
        {0x8 | 0x10000, "file.txt", "file.txt", "clear"},
        {0x80, "440 Hz", "440", nullptr},
        {0x8000, "1.5 2.5 ms", "1.5 2.5", nullptr},
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(cases); i++) {
        names.push_back("t" + std::to_string(i));
        column(names.back().c_str(), 2, cases[i].flags);
        value(names.back().c_str(), 1, cases[i].values);
    }
    ASSERT_NE(show(), nullptr);
    // Widens the table from the fixture's 400 pixels, which leaves 175 pixels on average for each
    // of the eight columns.
    table_->setSize(1400, 200);
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        auto *cell = this->cell<LabelCustomComponent>(names[i].c_str(), 1);
        ASSERT_NE(cell, nullptr) << c.flags;
        EXPECT_EQ(cell->label().getText().toStdString(), c.label) << c.flags;
        if (c.button) {
            ASSERT_NE(cell->button(), nullptr) << c.flags;
            EXPECT_EQ(cell->button()->getButtonText().toStdString(), c.button) << c.flags;
        } else {
            EXPECT_EQ(cell->button(), nullptr) << c.flags;
        }
    }
}

TEST_F(CellsTest, TextCellLayoutPlacesLabelButtonAndUnitRoom)
{
    // In a cell of 150 by 18, a margin of 2 leaves 146 by 14. Flag 0x4 moves the label's left edge
    // 20 further in, and its right edge stays at 148, so its width is 148 - 22 = 126. A button
    // takes 35 pixels, or 60 with 0x10, and the label starts where it ends: 2 + 35 = 37, width
    // 111. With 0x80 and 0x800 the label is held to 60 pixels, and the space to its right is left
    // for the menu.
    struct Case {
        long flags;
        juce::Rectangle<int> label, button;
    } cases[] = {
        {0, {2, 2, 146, 14}, {}},
        {0x4, {22, 2, 126, 14}, {}},
        {0x8, {37, 2, 111, 14}, {2, 2, 35, 14}},
        {0x8 | 0x10, {62, 2, 86, 14}, {2, 2, 60, 14}},
        {0x80, {2, 2, 60, 14}, {}},
        {0x800, {12, 2, 60, 14}, {}},
    };
    for (const Case &c : cases) {
        // No table is needed, since the layout follows from the flags and the bounds alone.
        // Setting the bounds lays the children out at once, so their positions can be read on the
        // next line.
        LabelCustomComponent cell(nullptr, c.flags, nullptr);
        cell.setBounds(0, 0, 150, 18);
        EXPECT_EQ(cell.label().getBounds(), c.label) << c.flags;
        if (!c.button.isEmpty()) {
            EXPECT_EQ(cell.button()->getBounds(), c.button) << c.flags;
        }
    }
}

TEST_F(CellsTest, TypedTextCommitsOnceAsTheFlagsSayAndBadNumbersBeep)
{
    // Unquoted ";" and "," are dropped from typed text, while quotes keep "x;y" together as one
    // symbol. Flag 0x1 makes the whole text one symbol, hence the quotes around "one two" in the
    // log. With 0x80 the typed number replaces the old one and the unit is kept: 880 typed over
    // "440 Hz" gives "880 Hz". The numeric kinds refuse words, nan and a number far too large for
    // an integer.
    struct Case {
        long flags;
        const char *before;
        const char *typed;
        const char *stored; // null: nothing written, a beep
    } cases[] = {
        {0, "a", "one two", "one two"},
        {0, "a", "x ; y , z", "x y z"},
        {0, "a", "\"x;y\"", "x\\;y"}, // one symbol, its ";" escaped in text
        {0x1, "a", "one two", "\"one two\""},
        {0x80, "440 Hz", "880", "880 Hz"},
        {0x80, "440 Hz", "fast", nullptr},
        {0x200, "3", "12", "12"},
        {0x200, "3", "1e300", nullptr},
        {0x200, "3", "nan", nullptr},
        {0x100, "0.5", "abc", nullptr},
    };
    column("t", 2, 0);
    ASSERT_NE(show(), nullptr);
    for (const Case &c : cases) {
        state_.log.clear();
        beeps_.clear();
        // The column was made with flags 0, so the client's record is changed for each case to
        // agree with the flags given to the cell below.
        state_.kinds["t"].flags = c.flags;
        value("t", 1, c.before);
        // This cell is built by hand and not by the table, so the section, row, column and row
        // reference that tell it which value to write have to be set here too.
        LabelCustomComponent cell(table_, c.flags, nullptr);
        cell.setSectionRowAndColumn(jdataview_getnthsection(dv_, 0), 0,
                                    int(jdataview_colname2id(dv_, gensym("t"))));
        cell.setRowRef(dvtest::R(1));
        // The text is set without notifying, so the direct call below is the one commit. A
        // notification as well could commit twice and spoil the comparison with the log.
        cell.label().setText(c.typed, juce::dontSendNotification);
        cell.labelTextChanged(&cell.label());
        if (c.stored) {
            // The whole log is compared, so a second commit, a missing end or a wrong order fails
            // here, not just a wrong value.
            EXPECT_EQ(state_.log, (std::vector<std::string>{"begin t 1", std::string("value t 1 ") + c.stored,
                                                            "end t 1"}))
                << c.typed;
            EXPECT_TRUE(beeps_.empty()) << c.typed;
        } else {
            // A refused entry must not even begin a change: the log stays empty, one beep sounds
            // and the old value is still stored.
            EXPECT_TRUE(state_.log.empty()) << c.typed;
            EXPECT_EQ(beeps_.size(), 1u) << c.typed;
            EXPECT_EQ(valueOf("t", 1), c.before) << c.typed;
        }
    }
    EXPECT_EQ(state_.open, 0);
    EXPECT_EQ(state_.faults, 0);
}

// The text is 1500 characters of two bytes each, 3000 bytes in all. The cut keeps 1023 characters,
// 2046 bytes; a 1024th would need 2048 and go over the limit, so it is left out whole and not
// split into an invalid half. Text already under its limit comes back unchanged.
TEST(CellTextTest, LongTextIsCutAtACharacterBoundary)
{
    const juce::String e = juce::String::fromUTF8("\xc3\xa9"); // two bytes
    const juce::String text = juce::String::repeatedString(e, 1500);
    const juce::String cut = cut_at_character(text, kCellTextBytes - 1);
    EXPECT_EQ(cut.getNumBytesAsUTF8(), 2046u);
    EXPECT_EQ(cut, juce::String::repeatedString(e, 1023));
    EXPECT_EQ(cut_at_character("short", 10), "short");
}

TEST(CellDragTest, TheStepFollowsTheDigitUnderThePointer)
{
    // In a monospaced font the width of "1" serves for whichever character the pointer is part of
    // the way across.
    const juce::Font font(juce::Font::getDefaultMonospacedFontName(), 12.0f, 0);
    const float w = font.getStringWidthFloat("1");
    // The pointer's place sets the step. On or left of the whole digits of "12.345" it is 1; on
    // the point or the first decimal 0.1, on the second 0.05, on the third 1/30. At the text's
    // right end, and in text without a point, it is 0.01.
    struct Case {
        const char *text;
        float x; // in characters from the text's start
        double step;
    } cases[] = {
        {"12.345", 0.5f, 1},      {"12.345", 1.5f, 1},    {"12.345", -0.5f, 1},
        {"12.345", 2.5f, 0.1},    {"12.345", 3.5f, 0.1},  {"12.345", 4.5f, 0.05},
        {"12.345", 5.5f, 1.0 / 30}, {"12.345", 9.0f, 0.01}, {"12345", 1.0f, 0.01},
    };
    for (const Case &c : cases) {
        // Characters are measured one by one from the label's border.
        juce::String t(c.text);
        float x = 5;
        // Adds the whole characters before the pointer; the fraction follows below. For 4.5 that
        // is four widths and then half a width, which lands in the middle of the "4". For 9 the
        // substrings after the sixth character are empty and add nothing, so the pointer ends at
        // the right edge of the text.
        for (int i = 0; i < int(c.x); i++)
            x += font.getStringWidthFloat(t.substring(i, i + 1));
        x += (c.x - float(int(c.x))) * w;
        if (c.x < 0)
            x = 5 + c.x * w;
        EXPECT_NEAR(drag_increment(t, font, 5, x), c.step, 1e-9) << c.text << " at " << c.x;
    }
}

TEST_F(CellsTest, UnitMenuKeepsTheNumberAndValueMenuOffersOther)
{
    column("u", 2, 0x80);
    column("v", 2, 0x800);
    value("u", 1, "440 Hz");
    value("v", 1, "7");
    state_.units = atoms("Hz ms kHz");
    state_.menu = atoms("1 2 3");
    // The client names no current item, yet Hz is ticked in the unit menu below, as it is the unit
    // in the value "440 Hz".
    state_.current = -1;
    ASSERT_NE(show(), nullptr);
    MenuScript script;
    // Item ids are the unit's place counted from 1, so 3 picks kHz. The cell joins it to the
    // number it already has, and "440 Hz" becomes "440 kHz" in one change.
    script.choose = 3;
    script.install();

    auto *u = cell<LabelCustomComponent>("u", 1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->label().getText(), "440");
    u->menuPress(true);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0], (std::vector<std::string>{"1:Hz*", "2:ms", "3:kHz"}));
    EXPECT_EQ(valueOf("u", 1), "440 kHz");
    EXPECT_EQ(logOf("begin").size(), 1u);
    EXPECT_EQ(logOf("end").size(), 1u);

    // No current item: "Other..." is ticked, and choosing it opens the editor
    // (no modal loop here: the editor is told to open).
    // Items the client turns off are shown off.
    script.choose = 4;
    state_.log.clear();
    // One flag per item, in the menu's order: the zero turns off the second. The flags are cleared
    // once the menu has been shown, so that the unit menu opened later does not get them too.
    state_.enabled = {1, 0, 1};
    auto *v = cell<LabelCustomComponent>("v", 1);
    ASSERT_NE(v, nullptr);
    v->menuPress(true);
    state_.enabled.clear();
    ASSERT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[1], (std::vector<std::string>{"1:1", "2:2(off)", "3:3", "4:Other...*"}));
    EXPECT_EQ(logOf("value").size(), 0u);

    // A dismissed menu writes nothing.
    script.choose = 0;
    state_.log.clear();
    u->menuPress(true);
    EXPECT_EQ(logOf("begin").size(), 0u);
    EXPECT_EQ(valueOf("u", 1), "440 kHz");
}

// First checks the menu's structure on cells that are filled but never shown, then checks what a
// chosen id writes through a cell bound to row 1.
TEST_F(CellsTest, FontMenuListsRecentAndFavouriteFontsAndWritesByCurrentLists)
{
    // Id 1 is "Show Fonts". The recent fonts start at 2, or at 3 when flag 0x20 puts "Clear" in as
    // id 2. Favourites start at 1000. The entry that adds a favourite has id 2000 and appears for
    // a current font that is not yet a favourite; with no current font, or with Beta already
    // listed, it is absent.
    struct Case {
        long flags;
        const char *current;
        std::vector<const char *> favourites;
        std::vector<std::string> items;
    } cases[] = {
        {0x2, "Beta", {}, {"1:Show Fonts", "-", "#Recently Used:", "2:Alpha", "3:Beta*", "2000:Add Beta to Favorites"}},
        {0x2 | 0x20 | 0x10, "Beta", {"Beta"},
         {"1:Show Fonts(off)", "2:Clear", "-", "#Recently Used:", "3:Alpha", "4:Beta*", "-", "#Favorites:", "1000:Beta"}},
        {0x2, "", {"Zed"}, {"1:Show Fonts", "-", "#Recently Used:", "2:Alpha", "-", "#Favorites:", "1000:Zed"}},
    };
    column("f", 5, 0x2);
    ASSERT_NE(show(), nullptr);
    for (const Case &c : cases) {
        // The font lists belong to the program and not to a cell, so each case starts by emptying
        // them. Just Alpha is added as recent here: Beta gets into the recent section by being the
        // current font.
        fontpanel_clearlists();
        fontpanel_addrecent(gensym("Alpha"));
        for (const char *f : c.favourites)
            fontpanel_addfavorite(gensym(f));
        MenuCustomComponent cell(table_, c.flags, nullptr);
        juce::PopupMenu menu;
        int shift = 0;
        const int index = cell.populateFontMenu(menu, gensym(c.current), shift);
        EXPECT_EQ(items_of(menu), c.items) << c.current;
        EXPECT_EQ(shift, c.current[0] ? 1 : 0) << c.current;
        // The index counts from zero and includes separators and headers. For Beta in the first
        // case, "Show Fonts", the separator, the header and Alpha come before it, so it is 4;
        // "Clear" pushes it to 5. Without a current font it is -1.
        EXPECT_EQ(index, c.current[0] ? ((c.flags & 0x20) ? 5 : 4) : -1) << c.current;
    }
    // With "Clear", id 3 writes the first recent font alphabetically; an id
    // past the lists writes nothing.
    fontpanel_clearlists();
    fontpanel_addrecent(gensym("Zulu"));
    fontpanel_addrecent(gensym("Alpha"));
    state_.kinds["f"].flags = 0x2 | 0x20;
    value("f", 1, "Zulu");
    table_->updateContent();
    MenuScript script;
    script.install();
    MenuCustomComponent cell(table_, 0x2 | 0x20, nullptr);
    cell.setSectionRowAndColumn(jdataview_getnthsection(dv_, 0), 0, int(jdataview_colname2id(dv_, gensym("f"))));
    cell.setRowRef(dvtest::R(1));
    script.choose = 3;
    cell.popupMenu();
    EXPECT_EQ(valueOf("f", 1), "Alpha");
    state_.log.clear();
    // The two recent fonts have ids 3 and 4 here and favourites would start at 1000, so 999
    // belongs to neither list.
    script.choose = 999;
    cell.popupMenu();
    EXPECT_TRUE(state_.log.empty());
    // Leaves the shared lists empty, so these fonts do not turn up in a later test's menu.
    fontpanel_clearlists();
}

TEST_F(CellsTest, PlainMenuWithOneItemDoesNotOpenAndAChoiceIsOneChange)
{
    column("m", 5, 0);
    value("m", 1, "b");
    // With a single item there is nothing to choose between, so the menu must not open even though
    // the script stands ready to answer.
    state_.menu = atoms("a");
    ASSERT_NE(show(), nullptr);
    MenuScript script;
    script.choose = 3;
    script.install();
    auto *m = cell<MenuCustomComponent>("m", 1);
    ASSERT_NE(m, nullptr);
    m->popupMenu();
    EXPECT_TRUE(script.shown.empty());
    // The dash becomes a separator but still uses up a place, so "c" has id 3 and not 2. The
    // client's current index counts from 0, while the ids count from 1: index 0 ticks the item
    // with id 1.
    state_.menu = atoms("a - c");
    state_.current = 0;
    m->popupMenu();
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0], (std::vector<std::string>{"1:a*", "-", "3:c"}));
    EXPECT_EQ(state_.log, (std::vector<std::string>{"begin m 1", "value m 1 c", "end m 1"}));
}

TEST_F(CellsTest, ARowsClearedWhileAMenuIsUpLeaveNothingTouched)
{
    column("m", 5, 0);
    column("u", 2, 0x80);
    value("m", 1, "a");
    value("u", 1, "1 Hz");
    state_.menu = atoms("a b c");
    state_.units = atoms("Hz ms");
    ASSERT_NE(show(), nullptr);
    MenuScript script;
    script.choose = 2;
    // Clearing and updating here can delete the cell while its own popupMenu is still running. The
    // menu then answers 2 for a row that is gone, and nothing may be written. The pointer m is not
    // used again after the call for the same reason.
    script.during = [this] {
        jdataview_clear(dv_);
        table_->updateContent();
    };
    script.install();
    auto *m = cell<MenuCustomComponent>("m", 1);
    ASSERT_NE(m, nullptr);
    m->popupMenu();
    EXPECT_TRUE(logOf("value").empty());

    // The client clears its rows when told of the click itself.
    void *rows[] = {dvtest::R(1), dvtest::R(2), dvtest::R(3)};
    // The clear above emptied the view, so the rows are added again before a new cell is looked
    // up.
    jdataview_addrows(dv_, 3, rows);
    script.during = nullptr;
    // This time the rows go when the client hears of the selection. The script would still answer
    // 2, so a menu that went on to write its choice would show up in the log as a value.
    state_.onSelected = [this] {
        jdataview_clear(dv_);
        table_->updateContent();
    };
    auto *u = cell<LabelCustomComponent>("u", 1);
    ASSERT_NE(u, nullptr);
    u->menuPress(true);
    EXPECT_TRUE(logOf("value").empty());
    EXPECT_EQ(state_.open, 0);
    EXPECT_EQ(state_.faults, 0);
}

TEST_F(CellsTest, ReturnOnACheckBoxTogglesItAsOneChange)
{
    column("c", 1, 0);
    value("c", 1, "0");
    ASSERT_NE(show(), nullptr);
    auto *c = cell<CheckBoxCustomComponent>("c", 1);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->toggle().getToggleState());
    EXPECT_EQ(c->returnKeyPressed(), 1);
    // The toggle need not have happened when returnKeyPressed comes back, so messages are pumped
    // until the change has ended. Counting begins and values before that could find none.
    ASSERT_TRUE(guitest::pump_until([&] { return !logOf("end").empty(); }));
    EXPECT_EQ(logOf("begin").size(), 1u);
    EXPECT_EQ(logOf("value"), (std::vector<std::string>{"value c 1 1"}));
    EXPECT_EQ(logOf("end").size(), 1u);
    EXPECT_EQ(valueOf("c", 1), "1");
    EXPECT_EQ(state_.open, 0);
}

TEST_F(CellsTest, ASliderGestureIsOneChangeAndEveryMoveIsWritten)
{
    column("s", 3, 0x2);
    value("s", 1, "0.25");
    ASSERT_NE(show(), nullptr);
    auto *s = cell<SliderCustomComponent>("s", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->slider().getValue(), 0.25);
    s->sliderDragStarted(&s->slider());
    // The synchronous notification reaches the cell inside each setValue, so the three writes are
    // in place before the drag ends. JUCE notifies only for a value that differs, so each step has
    // to be a new number to count as a move.
    for (double v : {0.3, 0.4, 0.5})
        s->slider().setValue(v, juce::sendNotificationSync);
    s->sliderDragEnded(&s->slider());
    EXPECT_EQ(logOf("begin").size(), 1u);
    EXPECT_EQ(logOf("value").size(), 3u);
    EXPECT_EQ(logOf("end").size(), 1u);
    EXPECT_EQ(valueOf("s", 1), "0.5");
    EXPECT_EQ(state_.open, 0);
}

// A client that groups changes for undo would be left with an open group if a cell vanished in
// mid-gesture. Here a slider drag and a colour gesture are both open when their rows go, and each
// must send its own end exactly once.
TEST_F(CellsTest, ACellDestroyedMidGestureEndsItsChange)
{
    column("s", 3, 0x2);
    column("k", 4, 0);
    value("s", 1, "0.25");
    value("k", 1, "1 0 0 1");
    ASSERT_NE(show(), nullptr);
    auto *s = cell<SliderCustomComponent>("s", 1);
    ASSERT_NE(s, nullptr);
    s->sliderDragStarted(&s->slider());
    auto *k = cell<ColorCustomComponent>("k", 1);
    ASSERT_NE(k, nullptr);
    // Sends the cell's proxy the message a colour well gives at the start of a gesture, without
    // opening a pop-up. With the slider's drag, that makes two open changes.
    object_method(&k->getProxy()->ob, gensym("notify"), gensym("nobox"), gensym("colorwell_begintransaction"),
                  nullptr, nullptr);
    EXPECT_EQ(state_.open, 2);
    jdataview_clear(dv_);
    table_->updateContent();
    EXPECT_EQ(state_.open, 0);
    EXPECT_EQ(state_.faults, 0);

    // So does one whose data view is freed.
    void *rows[] = {dvtest::R(1)};
    jdataview_addrows(dv_, 1, rows);
    // The earlier slider cell went with its row, so the pointer has to be fetched again before it
    // is used.
    s = cell<SliderCustomComponent>("s", 1);
    ASSERT_NE(s, nullptr);
    s->sliderDragStarted(&s->slider());
    EXPECT_EQ(state_.open, 1);
    kivtest::PostRecorder posts;
    // The drag is still open when the view is freed, so freeing has to end the change while the
    // client can still be told. The pointer is set to null at once, so the fixture does not keep a
    // freed object.
    object_free(dv_);
    dv_ = nullptr;
    EXPECT_EQ(state_.open, 0);
    EXPECT_EQ(state_.faults, 0);
    object_free(view_);
    view_ = nullptr;
}

TEST_F(CellsTest, ColourSwatchPaintsOpaqueColoursOverWhiteAndHalfAlphaSplitDiagonally)
{
    column("k", 4, 0);
    value("k", 1, "1 0 0 1");
    value("k", 2, "0 0 1 0.5");
    ASSERT_NE(show(), nullptr);
    auto snap = [&](long row) {
        auto *k = cell<ColorCustomComponent>("k", row);
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns an image.
        EXPECT_NE(k, nullptr);
        k->setBounds(0, 0, 150, 30);
        // The image starts fully transparent, so alpha 0 in the corner further down proves that
        // nothing was painted there.
        juce::Image image(juce::Image::ARGB, 150, 30, true);
        juce::Graphics g(image);
        k->paintEntireComponent(g, true);
        return image;
    };
    juce::Image red = snap(1);
    EXPECT_EQ(red.getPixelAt(50, 15).getRed(), 255);
    EXPECT_EQ(red.getPixelAt(50, 15).getBlue(), 0);
    // The corner outside the rounded swatch stays clear.
    EXPECT_EQ(red.getPixelAt(1, 1).getAlpha(), 0);

    juce::Image half = snap(2);
    // Two sample points, one near the top left and one towards the bottom right, fall on either
    // side of the diagonal. Blue at half alpha gives about (0, 0, 128) over black and (128, 128,
    // 255) over white; the limits below leave room for rounding and differences in drawing.
    const juce::Colour dark = half.getPixelAt(20, 6), light = half.getPixelAt(90, 24);
    // Over black on one side of the diagonal, over white on the other.
    EXPECT_LT(dark.getRed(), 40);
    EXPECT_GT(dark.getBlue(), 100);
    EXPECT_GT(light.getRed(), 100);
    EXPECT_GT(light.getBlue(), 200);
}

TEST_F(CellsTest, ColourPopUpUsesAPrivateWellAndIgnoresAReclickWithinItsGuard)
{
    column("k", 4, 0, "bgcolor");
    value("k", 1, "1 0 0 1");
    ASSERT_NE(show(), nullptr);
    double now = 1000;
    // The clock reads this local variable, so adding to it moves time on without waiting.
    cell_services().now = [&now] { return now; };
    auto *k = cell<ColorCustomComponent>("k", 1);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->returnKeyPressed(), 1);
    ASSERT_NE(k->getPopup(), nullptr);
    object *well = k->getColorWell();
    ASSERT_NE(well, nullptr);
    // The column's options string, "bgcolor", is passed on to the well as the name of the colour
    // attribute being edited.
    EXPECT_EQ(object_attr_getsym(well, gensym("colorattrname")), gensym("bgcolor"));
    EXPECT_EQ(table_->getOpenColourCell(), k);
    EXPECT_NE(table_->getClickScreen(), nullptr);

    // An edit in the pop-up outside a gesture is one change.
    const _jrgba green{0, 1, 0, 1};
    colorwell_usercolor(well, &green);
    EXPECT_EQ(state_.log, (std::vector<std::string>{"begin k 1", "value k 1 0. 1. 0. 1.", "end k 1"}));

    // A gesture is one change however many values it writes.
    state_.log.clear();
    colorwell_begintransaction(well);
    // The same colour is sent twice on purpose: both are written, so repeated values inside a
    // gesture are not merged.
    colorwell_usercolor(well, &green);
    colorwell_usercolor(well, &green);
    colorwell_endtransaction(well);
    EXPECT_EQ(logOf("begin").size(), 1u);
    EXPECT_EQ(logOf("value").size(), 2u);
    EXPECT_EQ(logOf("end").size(), 1u);

    // A press on the table closes it; the well goes with it.
    object_method(&k->getProxy()->ob, gensym("clickinscreen"));
    EXPECT_EQ(k->getPopup(), nullptr);
    EXPECT_EQ(k->getColorWell(), nullptr);
    EXPECT_EQ(table_->getClickScreen(), nullptr);
    EXPECT_FALSE(k->isPopupShowing());

    // Hidden by the user: a re-click within 500 ms does nothing.
    k->popUpColourSelector();
    ASSERT_NE(k->getPopup(), nullptr);
    colorpopup_hide(k->getPopup());
    EXPECT_FALSE(k->isPopupShowing());
    // At 499 ms the guard still holds. Two more make 501 and it is over, which also shows that the
    // refused attempt did not start the wait again.
    now += 499;
    k->popUpColourSelector();
    EXPECT_EQ(k->getPopup(), nullptr);
    now += 2;
    k->popUpColourSelector();
    EXPECT_NE(k->getPopup(), nullptr);
    k->ownerClosing(true);
    EXPECT_EQ(k->getPopup(), nullptr);
    EXPECT_EQ(state_.open, 0);
    EXPECT_EQ(state_.faults, 0);
}

TEST_F(CellsTest, FillCellTurnsTheGradientPanelsDragIntoOneChange)
{
    column("k", 4, 0, "bgfillcolor");
    _dictionary *d = dictionary_new();
    // A gradient from red to blue along a horizontal line, mixed halfway. It is stored in a
    // dictionary, and the cell's value is a single atom that points to it. The atom holds no copy,
    // so the dictionary must live until the cell is done with it.
    _fillspec f{};
    f.gradient = 1;
    f.color1 = _jrgba{1, 0, 0, 1};
    f.color2 = _jrgba{0, 0, 1, 1};
    f.proportion = 0.5;
    f.pt1_x = 0, f.pt1_y = 0.5, f.pt2_x = 1, f.pt2_y = 0.5;
    fillspec_setdictionary(&f, d);
    atom a;
    atom_setobj(&a, d);
    state_.values[{"k", 1}] = {a};
    ASSERT_NE(show(), nullptr);
    auto *k = cell<ColorCustomComponent>("k", 1);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(k->isFill());
    k->popUpColourSelector();
    ASSERT_NE(k->getPopup(), nullptr);
    object *demo = colorpopup_getfilldemo(k->getPopup());
    ASSERT_NE(demo, nullptr);
    // A drag of the mixing point, as the panel hands it to the box.
    auto *box = reinterpret_cast<_filldemo *>(demo);
    object *key = reinterpret_cast<object *>(dictionary_new());
    // The press, two moves and the release use the same key object, which is freed after the last
    // of them. Each move should write a value, so at least two are expected, all inside one begin
    // and end.
    filldemo_mousedown(box, key, _jpoint{120, 80}, 0);
    filldemo_mousedrag(box, key, _jpoint{150, 80}, 0);
    filldemo_mousedrag(box, key, _jpoint{170, 80}, 0);
    filldemo_mouseup(box, key, _jpoint{170, 80}, 0);
    object_free(key);
    EXPECT_EQ(logOf("begin").size(), 1u);
    EXPECT_GE(logOf("value").size(), 2u);
    EXPECT_EQ(logOf("end").size(), 1u);
    k->hidePopup();
    EXPECT_EQ(state_.open, 0);
    object_free(reinterpret_cast<object *>(d));
}

} // namespace

namespace {

TEST_F(CellsTest, AColourDroppedOnASwatchIsOneChangeAndOtherDropsAreRefused)
{
    column("k", 4, 0);
    value("k", 1, "1 1 1 1");
    ASSERT_NE(show(), nullptr);
    auto *k = cell<ColorCustomComponent>("k", 1);
    ASSERT_NE(k, nullptr);
    // The drag's description is text made from the attribute's name and the four colour
    // components. The drop must turn that text back into the same numbers in the value.
    const juce::var colour(juce::String::fromUTF8(jdrag_color_tostring(gensym("bgcolor"), 0, 0.5, 1, 1)));
    const juce::DragAndDropTarget::SourceDetails drop(colour, nullptr, {5, 5});
    ASSERT_TRUE(k->isInterestedInDragSource(drop));
    k->itemDragEnter(drop);
    EXPECT_TRUE(k->isDragHovering());
    k->itemDropped(drop);
    EXPECT_FALSE(k->isDragHovering());
    EXPECT_EQ(state_.log, (std::vector<std::string>{"begin k 1", "value k 1 0. 0.5 1. 1.", "end k 1"}));

    state_.log.clear();
    const juce::DragAndDropTarget::SourceDetails text(juce::var("not a drag"), nullptr, {5, 5});
    EXPECT_FALSE(k->isInterestedInDragSource(text));
    // The drop is delivered even though the cell showed no interest, so itemDropped has to check
    // the description for itself and write nothing.
    k->itemDropped(text);
    EXPECT_TRUE(state_.log.empty());
}

} // namespace

namespace {

TEST_F(CellsTest, StyleMenuComesFromTheContextsStylesAndNoStylesOpensNothing)
{
    column("st", 5, 0x40);
    value("st", 1, "");
    ASSERT_NE(show(), nullptr);
    MenuScript script;
    // Id 1 is "No Style" whenever the menu opens, so the choice does not depend on which styles
    // are installed.
    script.choose = 1;
    script.install();
    auto *m = cell<MenuCustomComponent>("st", 1);
    ASSERT_NE(m, nullptr);
    m->popupMenu(); // no context object
    EXPECT_TRUE(script.shown.empty());
    EXPECT_TRUE(state_.log.empty());
    object *context = dvtest::fake_view();
    jdataview_setcontext(dv_, context);
    m->popupMenu();
    // Library and factory styles depend on what is installed: when any
    // are, "No Style" leads and is ticked for a cell without a style, and
    // choosing it is one change.
    if (!script.shown.empty()) {
        ASSERT_FALSE(script.shown[0].empty());
        EXPECT_EQ(script.shown[0][0], "1:No Style*");
        EXPECT_EQ(logOf("value").size(), 1u);
        EXPECT_EQ(state_.open, 0);
    } else {
        EXPECT_TRUE(state_.log.empty());
    }
    // The view lets go of the context before it is freed, so it is not left pointing at a deleted
    // object.
    jdataview_setcontext(dv_, nullptr);
    object_free(context);
}

} // namespace
