// The widgets of a patcher frame on their own: the find bar and its
// master's messages, the message bar's states, links and close circle,
// the "Don't show again" choice, the close button and the search field.
#include <gtest/gtest.h>

#include "data/dictionary.h"
#include "files/preferences.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kiv.h"
#include "support/gui_harness.h"
#include "window/clearabletexteditor.h"
#include "window/closebutton.h"
#include "window/findbar.h"
#include "window/messagebar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace {

// Builds an event in c's own coordinates with the left button down. The position also serves as
// the mouse-down position and the dragged flag is false, so a drag made here shows no distance: a
// widget under test has to remember by itself where the press began.
juce::MouseEvent mouse_at(juce::Component &c, int x, int y, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p{float(x), float(y)};
    return juce::MouseEvent(source, p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &c,
                            &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(),
                            clicks, false);
}

// ------------------------------------------------------------ find master

struct Master {
    // Holds no state of its own; what a master is told goes to heard(), which can still be read
    // after the master is freed.
    object ob;
};
// One log for all masters. It outlives each test, so the fixture clears it before the next one.
std::vector<std::string> &heard()
{
    static std::vector<std::string> h;
    return h;
}
// The last position sent with findresults2clicked; it means something only after that message has
// been logged.
double s_x = 0, s_y = 0;

// The logged text is the macro's argument itself, so each log entry matches the message name the
// method is registered under in new_master.
#define MASTER_METHOD(name)                                                                        \
    void master_##name(Master *) { heard().push_back(#name); }
MASTER_METHOD(findtextchanged)
MASTER_METHOD(findreturnkeypressed)
MASTER_METHOD(findnextclicked)
MASTER_METHOD(findprevclicked)
MASTER_METHOD(findselectallclicked)
MASTER_METHOD(finddoneclicked)
void master_results2(Master *, double x, double y)
{
    heard().push_back("findresults2clicked");
    s_x = x;
    s_y = y;
}

// Registers the class on the first call and makes a new object on each. The caller frees it, and
// the bar is expected to notice when that happens.
object *new_master()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_findmaster", nullptr, nullptr, long(sizeof(Master)), nullptr, 0);
        class_addmethod(k, kiv::as_method(master_findtextchanged), "findtextchanged", 0);
        class_addmethod(k, kiv::as_method(master_findreturnkeypressed), "findreturnkeypressed", 0);
        class_addmethod(k, kiv::as_method(master_findnextclicked), "findnextclicked", 0);
        class_addmethod(k, kiv::as_method(master_findprevclicked), "findprevclicked", 0);
        class_addmethod(k, kiv::as_method(master_findselectallclicked), "findselectallclicked", 0);
        class_addmethod(k, kiv::as_method(master_finddoneclicked), "finddoneclicked", 0);
        // No "findresults1clicked": a label click of the first kind is skipped.
        class_addmethod(k, kiv::as_method(master_results2), "findresults2clicked", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<object *>(object_alloc(c));
}

class FindBarTest : public ::testing::Test {
protected:
    void SetUp() override { heard().clear(); }
};

// The width is a third of the room, rounded down and held between 100 and 250: 299 gives 99 and is
// raised to 100, 301 gives 100, 450 gives 150, and 753 gives 251 and is cut to 250.
TEST_F(FindBarTest, TheFieldWidthFollowsTheRoomTheBarLeaves)
{
    const struct {
        int room, width;
    } cases[] = {{0, 100}, {299, 100}, {300, 100}, {301, 100}, {450, 150},
                 {752, 250}, {753, 250}, {5000, 250}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(FindComponent::fieldWidthFor(c.room), c.width);
    }
    // In a bar: narrow bars keep 100, wide ones stop at 250.
    for (int W : {200, 400, 1200, 3000}) {
        FindComponent bar(true);
        bar.setSize(W, FindComponent::kHeight);
        // The link widths depend on the font, so they are read from the bar instead of being
        // written as numbers; only the gaps are fixed.
        const int links = bar.getSelectAllLink()->getWidth() + bar.getNextLink()->getWidth() +
                          bar.getPrevLink()->getWidth() + 13;
        EXPECT_EQ(bar.getField()->getWidth(), FindComponent::fieldWidthFor(W - links - 40)) << W;
        EXPECT_GE(bar.getField()->getWidth(), 100);
        EXPECT_LE(bar.getField()->getWidth(), 250);
        EXPECT_EQ(bar.getField()->getHeight(), FindComponent::kHeight - 6);
        // The button's right edge stays 5 pixels inside the bar: at a width of 400 it covers x 382
        // up to 395.
        EXPECT_EQ(bar.getDoneButton()->getBounds(), juce::Rectangle<int>(W - 18, 6, 13, 13));
    }
}

// Hiding the link takes it out of the bar, but its width still counts in the layout, so Prev does
// not jump when the link comes and goes.
TEST_F(FindBarTest, HidingSelectAllLeavesItsGapBeforePrev)
{
    FindComponent bar(true);
    bar.setSize(800, FindComponent::kHeight);
    const int prevX = bar.getPrevLink()->getX();
    EXPECT_EQ(prevX, bar.getField()->getWidth() + bar.getSelectAllLink()->getWidth() + 15);
    bar.setSelectAllVisible(false);
    // The bar's size has not changed, so the layout is run by hand; without it an unchanged
    // position would prove nothing.
    bar.resized();
    EXPECT_EQ(bar.getSelectAllLink()->getParentComponent(), nullptr);
    EXPECT_EQ(bar.getPrevLink()->getX(), prevX);
    bar.setSelectAllVisible(true);
    EXPECT_EQ(bar.getSelectAllLink()->getParentComponent(), &bar);
}

TEST_F(FindBarTest, EveryActionIsOneMessageToTheMasterAndNoneWithoutOne)
{
    FindComponent bar(true);
    bar.setSize(800, FindComponent::kHeight);
    auto *ed = bar.getField()->getEditor();
    // Without a master nothing is sent.
    ed->insertTextAtCaret("x");
    bar.getNextLink()->triggerClick();
    // JUCE posts both the text change and the triggered click to the message loop. Without this
    // pump the log would be empty whether or not the bar held back.
    guitest::pump_pending();
    EXPECT_TRUE(heard().empty());

    object *m = new_master();
    bar.setFindMaster(m);
    // Each row acts on the bar and names the single message expected, or null for silence. Done
    // and Escape share one message. The row that sets the text comes last because the checks after
    // the loop expect "quiet" in the field.
    const struct {
        const char *what;
        std::function<void()> act;
        const char *message;
    } cases[] = {
        {"typing", [&] { ed->insertTextAtCaret("a"); }, "findtextchanged"},
        {"Return", [&] { ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); }, "findreturnkeypressed"},
        {"Next", [&] { bar.getNextLink()->triggerClick(); }, "findnextclicked"},
        {"Prev", [&] { bar.getPrevLink()->triggerClick(); }, "findprevclicked"},
        {"Select All", [&] { bar.getSelectAllLink()->triggerClick(); }, "findselectallclicked"},
        {"Done", [&] { bar.getDoneButton()->triggerClick(); }, "finddoneclicked"},
        {"Escape", [&] { ed->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); }, "finddoneclicked"},
        {"setting the text", [&] { bar.setFindText("quiet"); }, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        heard().clear();
        c.act();
        guitest::pump_pending();
        if (c.message) {
            // Exactly one, so an action reported twice fails as well as one not reported.
            ASSERT_EQ(heard().size(), 1u);
            EXPECT_EQ(heard()[0], c.message);
        } else {
            EXPECT_TRUE(heard().empty());
        }
    }
    EXPECT_EQ(bar.getFindText(), "quiet");
    EXPECT_TRUE(bar.getField()->isClearVisible()) << "text set quietly still shows the clear button";
    object_free(m);
    // A freed master is no master: nothing reaches its memory.
    EXPECT_EQ(bar.getFindMaster(), nullptr);
    heard().clear();
    bar.getNextLink()->triggerClick();
    ed->insertTextAtCaret("b");
    guitest::pump_pending();
    EXPECT_TRUE(heard().empty());
}

// The bar must look for the method before calling it. The test's master answers only the second
// label's message, so one master covers both outcomes.
TEST_F(FindBarTest, ResultLabelsCallTheMastersMethodOnlyWhenItHasOne)
{
    FindComponent bar(true);
    bar.setSize(800, FindComponent::kHeight);
    bar.setFindResult1Text("3 matches");
    bar.setFindResult2Text("(2 subpatchers have matches)");
    auto *second = bar.getResults2Label();
    // The labels are laid out from the right: the second ends 5 pixels before the edge of the
    // 800-pixel bar, and the first ends where the second begins.
    EXPECT_EQ(second->getRight(), 795);
    EXPECT_EQ(bar.getResults1Label()->getRight(), second->getX());
    object *m = new_master();
    bar.setFindMaster(m);
    bar.resultLabelClicked(static_cast<FindComponentLabel *>(bar.getResults1Label()));
    EXPECT_TRUE(heard().empty()) << "a master without findresults1clicked is skipped";
    bar.resultLabelClicked(static_cast<FindComponentLabel *>(second));
    ASSERT_EQ(heard().size(), 1u);
    // The master gets the label's lower left corner in screen coordinates, not the point that was
    // clicked.
    EXPECT_EQ(s_x, second->getScreenX());
    EXPECT_EQ(s_y, second->getScreenY() + second->getHeight());
    object_free(m);
}

TEST_F(FindBarTest, DisablingFindingLeavesTheFieldLabelsAndDoneUsable)
{
    FindComponent bar(true);
    // Turns off just the three links that search; the field stays enabled so that text can still
    // be typed, and Done so that the bar can be closed.
    bar.setFindEnablement(false);
    EXPECT_FALSE(bar.getSelectAllLink()->isEnabled());
    EXPECT_FALSE(bar.getNextLink()->isEnabled());
    EXPECT_FALSE(bar.getPrevLink()->isEnabled());
    EXPECT_TRUE(bar.getField()->isEnabled());
    EXPECT_TRUE(bar.getDoneButton()->isEnabled());
    EXPECT_TRUE(bar.getResults1Label()->isEnabled());
    EXPECT_EQ(bar.getFindFlags(), 0xffffUL);
}

// ------------------------------------------------------------ message bar

struct BarListener : MessageBarComponentListener {
    // Both listeners write to the same log, which is what lets a test check the order in which
    // they were called.
    std::vector<std::string> *log;
    std::string name;
    void messageBarClicked(MessageBarComponent *) override { log->push_back(name + " clicked"); }
    void messageBarClearButtonClicked(MessageBarComponent *) override { log->push_back(name + " clear"); }
    void messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *) override
    {
        log->push_back(name + " link");
    }
};

class MessageBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store writes into the test program's sandboxed home.
        simpleprefs_init();
        bar.setSize(700, MessageBarComponent::kHeight);
        first.log = second.log = &log;
        first.name = "first";
        second.name = "second";
        bar.addListener(&first);
        bar.addListener(&second);
    }
    // The preferences dictionary outlives the test. A ticked "Don't show again" left under this
    // key would make the next test's setMessage report nothing to show.
    void TearDown() override
    {
        if (object *d = simpleprefs_dictionary())
            dictionary_deleteentry(reinterpret_cast<t_dictionary *>(d), gensym("t_noshow"));
    }
    MessageBarComponent bar;
    std::vector<std::string> log;
    BarListener first, second;
};

// setMessage returns true when there is nothing to show, so the bar can stay away, and false when
// there is a message. The steps share one bar, so each call also checks that the link and box of
// the call before are gone.
TEST_F(MessageBarTest, WhatTheBarShowsAndWhenItHasNothing)
{
    symbol *key = gensym("t_noshow");
    // Empty message: nothing, whatever else is set.
    EXPECT_TRUE(bar.setMessage("print", "", "help", "https://x.org", key, {}));
    EXPECT_EQ(bar.getLinkButton(), nullptr);
    EXPECT_EQ(bar.getDontShowAgainBox(), nullptr);
    // No link text and no address: no link.
    EXPECT_FALSE(bar.setMessage("print", "bad thing", "", "", nullptr, {}));
    EXPECT_EQ(bar.getLinkButton(), nullptr);
    // A link and the check box with its default text.
    EXPECT_FALSE(bar.setMessage("print", "bad thing", "help", "https://x.org", key, {}));
    ASSERT_NE(bar.getLinkButton(), nullptr);
    ASSERT_NE(bar.getDontShowAgainBox(), nullptr);
    EXPECT_EQ(bar.getDontShowAgainBox()->getButtonText(), "Don't show again");
    // The offset is compared with the bar's own hyperLinkWidth, since the text width depends on
    // the font.
    EXPECT_EQ(bar.getLinkButton()->getX(), bar.hyperLinkWidth() + 30);
    bar.setSize(900, MessageBarComponent::kHeight);
    EXPECT_EQ(bar.getLinkButton()->getX(), bar.hyperLinkWidth() + 30) << "kept on a later layout";

    // Ticking the box stores 1 under the key; the next error with the key
    // has nothing to show.
    ASSERT_NE(simpleprefs_dictionary(), nullptr);
    bar.getDontShowAgainBox()->triggerClick();
    // triggerClick only posts the click; the value is stored when the loop runs.
    guitest::pump_pending();
    // Starts at 0, so a missing entry cannot pass for a stored 1.
    atom_long stored = 0;
    dictionary_getlong(reinterpret_cast<t_dictionary *>(simpleprefs_dictionary()), key, &stored);
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(bar.setMessage("print", "bad thing", "", "", key, {}));
    EXPECT_EQ(bar.getDontShowAgainBox(), nullptr);
    EXPECT_FALSE(bar.setMessage("print", "bad thing", "", "", nullptr, {})) << "without the key it shows";
}

// At the fixture's 700 pixels the message and the box both fit; at 250 they do not. The box is
// hidden rather than deleted, so the pointer stays valid.
TEST_F(MessageBarTest, ANarrowBarDropsTheCheckBoxRatherThanCoverTheMessage)
{
    EXPECT_FALSE(bar.setMessage("p", "a fairly long message about what went wrong", "", "",
                                gensym("t_noshow"), {}));
    ASSERT_NE(bar.getDontShowAgainBox(), nullptr);
    EXPECT_TRUE(bar.getDontShowAgainBox()->isVisible());
    bar.setSize(250, MessageBarComponent::kHeight);
    EXPECT_FALSE(bar.getDontShowAgainBox()->isVisible());
}

// With the bar 700 wide, the presses at x = 695 land in the circle, x = 640 is outside it and x =
// 690 is back inside. Where the button is released decides, not where the mouse went in between.
TEST_F(MessageBarTest, TheCloseCircleClearsOnlyWhenReleasedOverIt)
{
    bar.setMessage("p", "m", "", "", nullptr, {});
    const int W = bar.getWidth();
    // Press in the circle, drag out, release: nothing.
    bar.mouseDown(mouse_at(bar, W - 5, 10));
    EXPECT_TRUE(bar.isCloseHighlighted());
    bar.mouseDrag(mouse_at(bar, W - 60, 10));
    EXPECT_FALSE(bar.isCloseHighlighted());
    // A press that began in the circle is not turned into a click on the bar either: neither
    // message is logged.
    bar.mouseUp(mouse_at(bar, W - 60, 10));
    EXPECT_TRUE(log.empty());
    // Press, out, back in, release: cleared, last-added listener first.
    bar.mouseDown(mouse_at(bar, W - 5, 10));
    bar.mouseDrag(mouse_at(bar, W - 60, 10));
    bar.mouseDrag(mouse_at(bar, W - 10, 12));
    bar.mouseUp(mouse_at(bar, W - 10, 12));
    EXPECT_EQ(log, (std::vector<std::string>{"second clear", "first clear"}));
    log.clear();
    // Elsewhere: a click on the bar.
    bar.mouseDown(mouse_at(bar, 40, 10));
    bar.mouseUp(mouse_at(bar, 40, 10));
    EXPECT_EQ(log, (std::vector<std::string>{"second clicked", "first clicked"}));
}

// The whole scheme has to match, in either case. "httpx:" shows that a prefix test on "http" would
// be too loose, and "http" without a colon is refused as well.
TEST(KivHyperlinkButtonTest, OnlyWebAddressesOpenInTheBrowser)
{
    const struct {
        const char *url;
        bool opens;
    } cases[] = {
        {"http://example.org", true}, {"HTTPS://example.org/a", true}, {"https://x", true},
        {"httpx://example.org", false}, {"httpx:", false}, {"javascript:alert(1)", false},
        {"kiv:preferences", false}, {"file:///etc/passwd", false}, {"http", false}, {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KivHyperlinkButton::opensInBrowser(c.url), c.opens) << c.url;
}

// ------------------------------------------------------------ close button

TEST(CloseButtonTest, ItsFillFollowsThePointerAndItTakesNoFocus)
{
    CloseButton b("");
    EXPECT_FALSE(b.getWantsKeyboardFocus());
    EXPECT_EQ(b.fillColour(false, false), b.normalColour);
    EXPECT_EQ(b.fillColour(true, false), b.overColour);
    EXPECT_EQ(b.fillColour(true, true), b.downColour);
    EXPECT_EQ(b.fillColour(false, true), b.normalColour) << "pressed with the pointer gone";
    EXPECT_EQ(b.downColour, juce::Colours::lightgrey);
    b.setSize(13, 13);
    // Painting into an image needs no window. The image starts out transparent, so both pixels
    // checked below must come from paintButton.
    juce::Image img(juce::Image::ARGB, 13, 13, true);
    {
        juce::Graphics g(img);
        b.paintButton(g, false, false);
    }
    EXPECT_EQ(img.getPixelAt(6, 6).getRed(), 255) << "the white cross at the centre";
    // Three pixels left of the centre, on the same row: inside the circle but clear of the cross's
    // diagonal arms.
    EXPECT_EQ(img.getPixelAt(3, 6), b.normalColour);
}

// ------------------------------------------------------------ search field

TEST(ClearableTextEditorTest, TheClearButtonFollowsTheTextAndClearsOnlyWhenReleasedOnIt)
{
    ClearableTextEditor f(false);
    f.setHasClearButton(true);
    f.setSize(200, 24);
    auto *ed = f.getEditor();
    // The button takes an 18-pixel strip at the right even while it is hidden, so the text does
    // not shift when it appears.
    EXPECT_EQ(ed->getWidth(), 200 - 18);
    EXPECT_FALSE(f.isClearVisible());
    // The editor tells its listeners on the next loop turn.
    ed->insertTextAtCaret("a");
    guitest::pump_pending();
    EXPECT_TRUE(f.isClearVisible());
    ed->insertTextAtCaret("b");
    // Selects both letters so that one Delete empties the field in a single change.
    ed->selectAll();
    ed->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
    guitest::pump_pending();
    EXPECT_EQ(ed->getText(), "");
    EXPECT_FALSE(f.isClearVisible()) << "deleting every character hides it";

    // true asks for a change notice, which is what brings the clear button back; the pump below
    // delivers it before the mouse is used.
    ed->setText("keep", true);
    guitest::pump_pending();
    const auto area = f.clearButtonArea();
    // The strip begins at 200 - 18 = 182, and the 12-pixel button is centred in the height of 24:
    // (24 - 12) / 2 = 6.
    EXPECT_EQ(area, juce::Rectangle<int>(182, 6, 12, 12));
    f.mouseDown(mouse_at(f, area.getCentreX(), area.getCentreY()));
    // The press was on the button, but (20, 5) is far to its left, so the release cancels the
    // clearing.
    f.mouseUp(mouse_at(f, 20, 5));
    EXPECT_EQ(ed->getText(), "keep") << "released away from the button";
    f.mouseDown(mouse_at(f, area.getCentreX(), area.getCentreY()));
    // The top left corner, (182, 6), still belongs to the area, so this release clears the text.
    f.mouseUp(mouse_at(f, area.getX(), area.getY()));
    guitest::pump_pending();
    EXPECT_EQ(ed->getText(), "");
    EXPECT_FALSE(f.isClearVisible());
    // The hit area's far edges are outside it.
    ed->setText("keep", true);
    guitest::pump_pending();
    // The area spans x 182 to 193, so its right edge, 194, is the first pixel outside. The y is at
    // the centre, which leaves x alone to decide.
    f.mouseDown(mouse_at(f, area.getRight(), area.getCentreY()));
    f.mouseUp(mouse_at(f, area.getRight(), area.getCentreY()));
    EXPECT_EQ(ed->getText(), "keep");
}

// The glass takes 18 pixels on the left and the button 18 on the right: 200 - 36 leaves 164. In a
// field too narrow for them the width stops at 0 instead of going negative: at 30 with both, 12
// remain after the glass, fewer than the button's 18. At 10 the editor's x is also held to the
// field's width.
TEST(ClearableTextEditorTest, TheInnerEditorLeavesRoomForGlassAndButton)
{
    const struct {
        int width;
        bool glass, clear;
        int x, w;
    } cases[] = {
        {200, false, false, 0, 200}, {200, true, false, 18, 182}, {200, false, true, 0, 182},
        {200, true, true, 18, 164}, {10, true, false, 10, 0}, {30, true, true, 18, 0},
    };
    for (const auto &c : cases) {
        ClearableTextEditor f(false);
        f.setHasMagnifyingGlass(c.glass);
        f.setHasClearButton(c.clear);
        f.setSize(c.width, 24);
        EXPECT_EQ(f.getEditor()->getX(), c.x) << c.width << c.glass << c.clear;
        EXPECT_EQ(f.getEditor()->getWidth(), c.w) << c.width << c.glass << c.clear;
    }
}

// The constructor's flag sets the starting state: true leaves the inner editor not wanting
// keyboard focus, and false gives an ordinary field that takes it.
TEST(ClearableTextEditorTest, AnUnfocusedFieldWantsTheKeysOnlyAfterAClick)
{
    ClearableTextEditor f(true);
    EXPECT_FALSE(f.getEditor()->getWantsKeyboardFocus());
    ClearableTextEditor plain(false);
    EXPECT_TRUE(plain.getEditor()->getWantsKeyboardFocus());
}

} // namespace
