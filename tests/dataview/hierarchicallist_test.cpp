// The sectioned list: its defaults, show-more, header clicks, circular
// keyboard selection, item colours and the list-box hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataview/hierarchicallistbox.h"
#include "support/gui_harness.h"

namespace {

// One open section with a visible header; everything else the defaults.
class Model : public HierarchicalListBoxModel {
public:
    // More than the twenty rows a section shows before its link is clicked, so the tests start
    // with a section that has more to show.
    int rows = 25;
    bool opened = true;
    bool showsAll = false;
    bool header = true;
    // The answer given to sectionHeaderClicked. True means the model takes the click and the list
    // must not toggle the section for it.
    bool claimClicks = false;
    std::vector<std::string> log;
    int section = 0; // its address is the section

    // With one section, the index passed to getSectionAtIndex can be ignored and flat row 0 is the
    // header whenever it is visible.
    int getNumSections() override { return 1; }
    void *getSectionAtIndex(int) override { return &section; }
    bool isSectionOpen(void *) override { return opened; }
    void sectionSetOpen(void *, bool o) override { opened = o; }
    bool sectionShowsAll(void *) override { return showsAll; }
    void sectionSetShowsAll(void *, bool a) override { showsAll = a; }
    bool isSectionHeaderVisible(void *) override { return header; }
    int getNumRowsForSection(void *) override { return rows; }
    juce::String name = "Objects";
    juce::String getSectionHeaderName(void *) override { return name; }
    bool sectionHeaderClicked(void *, const juce::MouseEvent &) override { return claimClicks; }
    // Logs the key code and the last selected row. Returning true is what makes the list's
    // keyPressed report the key as used.
    bool otherKeyPressed(const juce::KeyPress &k, int last) override
    {
        log.push_back("key " + std::to_string(k.getKeyCode()) + " " + std::to_string(last));
        return true;
    }
    void paintBackground(juce::Graphics &, int, int, int w, int h) override
    {
        log.push_back("background " + std::to_string(w) + "x" + std::to_string(h));
    }
};

class HierarchicalListTest : public ::testing::Test {
protected:
    // JUCE components belong to the message thread, so the test thread is made that thread before
    // the first one is built.
    void SetUp() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        box_ = std::make_unique<HierarchicalListBox>("list", &model_);
        box_->setSize(400, 300);
    }
    // Builds the mouse event by hand and calls the list's row hook directly, so no window or event
    // loop is needed. The row is passed in and does not follow from the y of 5; only x decides
    // what part of the header is hit.
    void click(int row, float x, bool twice = false)
    {
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::Point<float> at{x, 5.0f};
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, {},
                                 juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, box_.get(),
                                 box_.get(), now, at, now, twice ? 2 : 1, false);
        if (twice)
            box_->listBoxItemDoubleClicked(row, e);
        else
            box_->listBoxItemClicked(row, e);
    }
    // Declared before box_ because members are destroyed in reverse order: the list goes first and
    // never outlives the model it points to.
    Model model_;
    std::unique_ptr<HierarchicalListBox> box_;
};

TEST_F(HierarchicalListTest, ASectionShowsTwentyRowsUntilItsLinkIsClicked)
{
    // The header plus 20 of the 25 rows.
    EXPECT_EQ(box_->getNumRows(), 21);
    EXPECT_EQ(model_.getSectionHeaderShowMoreText(&model_.section), "Show More");
    // Asked at the width rows really get, which can be less than the 400 of the box when a scroll
    // bar takes its share.
    const int left = box_->moreTextLeft(&model_.section, box_->getVisibleRowWidth());
    // Clicks up to x = 17 belong to the triangle. A link starting there would make the click below
    // close the section instead of showing more.
    ASSERT_GT(left, 17);
    click(0, float(left + 1));
    // The header plus all 25 rows, with no updateContent from the test: the click itself has to
    // bring the count up to date.
    EXPECT_EQ(box_->getNumRows(), 26);
    EXPECT_EQ(model_.getSectionHeaderShowMoreText(&model_.section), "Show Less");
}

TEST_F(HierarchicalListTest, WithEveryDefaultASectionTakesNoRow)
{
    // The base class is used without a subclass, so every answer the list gets here is a default
    // one.
    HierarchicalListBoxModel defaults;
    HierarchicalListBox box("defaults", &defaults);
    EXPECT_EQ(box.getNumRows(), 0);
    // Sections closed with their headers hidden occupy nothing either.
    model_.opened = false;
    model_.header = false;
    box_->updateContent();
    EXPECT_EQ(box_->getNumRows(), 0);
}

TEST_F(HierarchicalListTest, HeaderClicksToggleUnlessTheModelTakesThem)
{
    struct Case {
        const char *name;
        bool claim;
        // The triangle's zone ends at 17 inclusive, hence the pair 17 and 18. The claimed click at
        // 5 lies inside that zone and still leaves the section open, while a double-click at 100
        // closes it even though the model claims clicks.
        float x;
        bool twice;
        bool open_after;
    };
    const Case cases[] = {
        {"triangle", false, 17, false, false},
        {"right of the triangle", false, 18, false, true},
        {"claimed", true, 5, false, true},
        {"claimed, double-click", true, 100, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each click can change the model, so every case starts again from an open section that is
        // not showing all.
        model_.opened = true;
        model_.showsAll = false;
        model_.claimClicks = c.claim;
        click(0, c.x, c.twice);
        EXPECT_EQ(model_.opened, c.open_after);
        EXPECT_FALSE(model_.showsAll);
    }
}

TEST_F(HierarchicalListTest, ANarrowHeaderShowsNoLinkAndItsRightSideDoesNothing)
{
    // -1 is the answer for a header with no room for the link.
    EXPECT_EQ(box_->moreTextLeft(&model_.section, 90), -1);
    box_->setSize(90, 300);
    // x = 80 is right of the triangle, where a wider header could have its link. With no link
    // there, neither flag may change.
    click(0, 80);
    EXPECT_FALSE(model_.showsAll);
    EXPECT_TRUE(model_.opened);
}

TEST_F(HierarchicalListTest, ArrowsWrapAroundPastTheEnds)
{
    // Fewer rows than the default limit, so all are shown. The list has to be told of the new
    // count before row 3 is selected.
    model_.rows = 3; // rows: header 0, items 1..3
    box_->updateContent();
    box_->selectRow(3);
    // Down from 3, the last row, wraps to 0; that is the header, so the selection moves on to 1.
    // Up from 1 meets the header again and wraps back to 3.
    EXPECT_TRUE(box_->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(box_->getSelectedRow(), 1); // the header is not selectable
    EXPECT_TRUE(box_->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(box_->getSelectedRow(), 3);
}

TEST_F(HierarchicalListTest, ItemsAlternateWhiteAndWhiteSmokeAndSelectedIsLightBlue)
{
    // Model overrides none of the colour methods, so these are the base class's own. Item rows
    // count from 0 within the section: odd ones are white, even ones white smoke, and selection
    // overrides both.
    HierarchicalListBoxModel &base = model_;
    EXPECT_EQ(base.getSectionItemBackgroundColour(nullptr, 1, false), juce::Colours::white);
    EXPECT_EQ(base.getSectionItemBackgroundColour(nullptr, 2, false), juce::Colours::whitesmoke);
    EXPECT_EQ(base.getSectionItemBackgroundColour(nullptr, 2, true), juce::Colours::lightblue);
    EXPECT_EQ(base.getSectionItemTextColour(nullptr, 1, false), juce::Colours::black);
    juce::Image img(juce::Image::RGB, 400, 20, true);
    juce::Graphics g(img);
    // Flat row 2 less the one header row is the second item, which is item row 1.
    box_->paintListBoxItem(2, g, 400, 20, false); // item row 1: odd, white
    // The image was cleared to black when made, so a white pixel can only come from the painting.
    EXPECT_EQ(img.getPixelAt(200, 2), juce::Colours::white);
}

TEST_F(HierarchicalListTest, HooksReachTheModel)
{
    EXPECT_TRUE(box_->keyPressed(juce::KeyPress('x')));
    ASSERT_FALSE(model_.log.empty());
    // 120 is the character code of x, and -1 stands for no row selected.
    EXPECT_EQ(model_.log.back(), "key 120 -1");
    juce::Image img(juce::Image::RGB, 400, 300, true);
    juce::Graphics g(img);
    model_.rows = 2;
    box_->updateContent();
    box_->paint(g);
    // One header and two items at 20 each take 60 of the 300 pixels, which leaves 240 for the
    // model to paint.
    EXPECT_EQ(model_.log.back(), "background 400x240"); // below 3 rows of 20
}

// A model freed while the list shows it: the list is left empty and no
// entry reads the freed model (AddressSanitizer watches).
TEST_F(HierarchicalListTest, AModelFreedUnderTheListLeavesItEmpty)
{
    // On the heap, so that it can be deleted while the list still points to it.
    auto *model = new Model;
    HierarchicalListBox box("list", model);
    box.setSize(300, 200);
    box.updateContent();
    box.selectRow(2);
    // Taken while the model lives. After the delete it is only an address to hand in, and nothing
    // may read through it.
    void *s = &model->section;
    ASSERT_EQ(box.getNumRows(), 21);

    delete model;
    // Nobody called setModel: the list has to notice by itself that its model is gone.
    EXPECT_EQ(box.getModel(), nullptr);
    EXPECT_EQ(box.getNumRows(), 0);
    EXPECT_TRUE(box.rowToSectionAndRow(2).outside);
    EXPECT_EQ(box.moreTextLeft(s, 300), -1);
    // A snapshot forces a full paint, so the paint path runs without a model too.
    box.createComponentSnapshot(box.getLocalBounds());
    juce::Image img(juce::Image::RGB, 300, 20, true);
    juce::Graphics g(img);
    box.paintListBoxItem(0, g, 300, 20, false);
    box.listBoxItemClicked(0, guitest::mouse_event(box, {10, 5}));
    box.listBoxItemDoubleClicked(2, guitest::mouse_event(box, {10, 45}, {}, 2));
    for (const juce::KeyPress &k :
         {juce::KeyPress(juce::KeyPress::downKey), juce::KeyPress(juce::KeyPress::upKey),
          juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::deleteKey),
          juce::KeyPress('x')})
        box.keyPressed(k);
    box.returnKeyPressed(2);
    box.deleteKeyPressed(2);
    box.toggleHeaderOpen(s);
    box.setHeaderOpen(s, true);
    box.toggleMoreOrLess(s);
    box.scrollToSectionHeader(s);
    box.selectedRowsChanged(2);
    EXPECT_EQ(box.refreshComponentForRow(2, false, nullptr), nullptr);
    juce::SparseSet<int> dragged;
    // The end of a JUCE range is exclusive, so this drags rows 1 and 2.
    dragged.addRange({1, 3});
    EXPECT_TRUE(box.getDragSourceDescription(dragged).isVoid());
    // Once it has painted without its model, the list drops its rows.
    EXPECT_TRUE(guitest::pump_until([&] {
        // The rows go away later, on the message loop, so the test pumps messages until the
        // viewport's content has no height left.
        return box.getViewport()->getViewedComponent() &&
               box.getViewport()->getViewedComponent()->getHeight() == 0;
    }));
}

// Texts from clients' code or a translation file: null and broken UTF-8
// become empty, and a header named so draws as one with no name.
TEST_F(HierarchicalListTest, NullAndNonUtf8TextsDrawAsEmpty)
{
    struct Case {
        const char *name;
        const char *bytes;
        const char *text;
    };
    // One bad sequence empties the whole text: "ab" followed by a stray byte gives "", not "ab".
    // The bytes f4 90 80 80 would decode to 0x110000, one past the last code point.
    const Case cases[] = {
        {"null", nullptr, ""},
        {"a stray continuation byte", "ab\x80", ""},
        {"a lead byte at the end", "ab\xc3", ""},
        {"a lead byte before plain text", "\xe2(a", ""},
        {"0xff", "\xff\xfe", ""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", ""},
        {"UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    model_.rows = 1;
    box_->updateContent();
    // Paints the header row into a fresh, cleared image each time, so two results can be compared
    // pixel by pixel.
    auto header = [&] {
        juce::Image img(juce::Image::RGB, 400, 20, true);
        juce::Graphics g(img);
        box_->paintListBoxItem(0, g, 400, 20, false);
        return img;
    };
    model_.name = {};
    // The reference: a header whose name is an empty string.
    const juce::Image empty = header();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const juce::String text = kiv_sections::text(c.bytes);
        EXPECT_EQ(text, juce::String::fromUTF8(c.text));
        model_.name = text;
        const juce::Image drawn = header();
        bool same = true;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 400; x++)
                same = same && drawn.getPixelAt(x, y) == empty.getPixelAt(x, y);
        // Texts expected to be empty must match the reference in every pixel. The valid UTF-8 one
        // must differ somewhere, which shows that the comparison can tell a drawn name from none.
        EXPECT_EQ(same, *c.text == 0);
    }
}

} // namespace
