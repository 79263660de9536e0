// The text-editor frame headless: its layout with and without the find bar,
// Escape closing the find bar through the owner, and the status line's
// lines and error status.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "controls/codetokenisers.h"
#include "controls/jedframe.h"
#include "jed_owner.h"
#include "window/findbar.h"

namespace {

using controlstest::Owner;

// Every expected rectangle follows from the 640 x 480 frame: the status line takes the bottom 20,
// which leaves 460 for the code. Frame and owner point at each other, so SetUp links both ways
// before a test starts.
class JedFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner_ = controlstest::new_owner(".js");
        frame_ = std::make_unique<JedFrameComponent>(&owner_->ob);
        owner_->frame = frame_.get();
        frame_->setBounds(0, 0, 640, 480);
    }
    void TearDown() override
    {
        // The frame was built on the owner's object, so it goes first. owner_ is a plain pointer
        // and needs its own object_free.
        frame_.reset();
        object_free(owner_);
    }
    JedCodeEditorComponent &code() { return frame_->getEditor()->getCodeEditor(); }
    JedLineComponent &status() { return *frame_->getStatusLine(); }

    Owner *owner_ = nullptr;
    std::unique_ptr<JedFrameComponent> frame_;
};

TEST_F(JedFrameTest, TheCodeReachesTheTopUnlessTheFindBarShowsAndEscapeHidesIt)
{
    JedCodeAnnotationComponent &area = frame_->getEditor()->getAnnotationComponent();
    EXPECT_FALSE(frame_->isFindBarShown());
    EXPECT_EQ(area.getBounds(), juce::Rectangle<int>(0, 0, 640, 460));
    EXPECT_EQ(status().getBounds(), juce::Rectangle<int>(0, 460, 640, 20));
    EXPECT_FALSE(frame_->getFindBar()->isSelectAllVisible());
    EXPECT_EQ(frame_->getFindBar()->getFindMaster(), &owner_->ob);

    frame_->showFindBar(true);
    EXPECT_EQ(frame_->getFindBar()->getBounds(), juce::Rectangle<int>(0, 0, 640, FindComponent::kHeight));
    // With the find bar on top the heights still add up to the frame: 26 + 434 + 20 = 480. These
    // are literals, so a change of FindComponent::kHeight has to be carried over here.
    EXPECT_EQ(area.getBounds(), juce::Rectangle<int>(0, 26, 640, 434));

    // The key goes to the code editor, not to the frame. The finddone count of 1 shows that the
    // owner was told on the way to the bar being hidden.
    code().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(owner_->finddone, 1);
    EXPECT_FALSE(frame_->isFindBarShown());
    EXPECT_EQ(area.getBounds(), juce::Rectangle<int>(0, 0, 640, 460));
}

TEST_F(JedFrameTest, RebuildingTheEditorGivesANewDocumentAndKeepsTheLayout)
{
    // Some text is put in first, so that the empty text after the rebuild can come from nothing
    // but a new document.
    frame_->getEditor()->setText("old", true);
    frame_->deleteEditorComponents();
    EXPECT_EQ(frame_->getNumChildComponents(), 0);
    // The owner's syntax changes while no editor exists. The rebuilt editor must therefore take
    // its tokeniser from the owner's present value, not from the ".js" of SetUp.
    owner_->syntax = gensym(".lua");
    frame_->makeEditorComponents();
    // The frame keeps its size, so no change of bounds would set off a layout. The direct call
    // places the new children.
    frame_->resized();
    EXPECT_EQ(frame_->getEditor()->getText(), "");
    EXPECT_NE(dynamic_cast<LuaCodeTokeniser *>(frame_->getEditor()->getTokeniser()), nullptr);
    EXPECT_EQ(frame_->getEditor()->getAnnotationComponent().getBounds(), juce::Rectangle<int>(0, 0, 640, 460));
}

TEST_F(JedFrameTest, TheStatusLineFollowsTheCaretsLine)
{
    frame_->getEditor()->setText("a\nb\nc", true);
    // Called by hand with a null source, so the test does not wait for a message loop to deliver
    // the change.
    status().changeListenerCallback(nullptr);
    EXPECT_EQ(status().getCaretLine(), 0);
    code().keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    code().keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(status().getCaretLine(), 2);
    EXPECT_FALSE(status().getCaretPosition()); // nothing new to report
}

TEST(JedStatusLine, TheNumberAfterLineIsReadWithinTheText)
{
    struct Case {
        const char *status;
        std::optional<int> line;
    };
    const Case cases[] = {
        {"error, then at line 12", 12},
        {"Line 12", std::nullopt},             // case-sensitive
        {"syntax error at end of line", std::nullopt},
        {"line", std::nullopt},
        {"line x", std::nullopt},
        {"at line  7: expected ;", 7},
        {"line 3, and line 9", 3},
        {"line 99999999999999999999", 2147483647},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JedLineComponent::lineNumberInStatus(c.status), c.line) << c.status;
}

TEST_F(JedFrameTest, AClickOnAStatusThatNamesALineSelectsIt)
{
    struct Case {
        const char *status;
        bool over;
        // The line numbers the owner must have received after the click; empty when the click
        // sends nothing.
        std::vector<long> selected;
    };
    const Case cases[] = {
        {"error, then at line 12", true, {12}},
        {"Line 12", true, {}}, // underlined, yet nothing to read
        {"ends in line", true, {}},
        {"no number here", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        *owner_->errorstatus = c.status;
        owner_->selected->clear();
        // The move comes before the click because statusClicked takes no position: it acts on what
        // the last move found. The status sits at the right end, so 3 pixels from the edge is
        // inside it.
        status().statusMouseMoved(status().getWidth() - 3);
        EXPECT_EQ(status().isOverStatus(), c.over);
        status().statusClicked();
        EXPECT_EQ(*owner_->selected, c.selected);
        // Left of the status the mouse is over nothing.
        status().statusMouseMoved(2);
        EXPECT_FALSE(status().isOverStatus());
        status().statusClicked();
        // The second click must add nothing. Had it been acted on, the first case would hold {12,
        // 12}.
        EXPECT_EQ(*owner_->selected, c.selected);
    }
}

TEST_F(JedFrameTest, AVeryLongStatusTakesTheWholeWidth)
{
    *owner_->errorstatus = "short";
    // 320 is half the frame's 640, so a short status leaves at least half of the line free.
    EXPECT_LT(status().getStatusWidth(), 320);
    *owner_->errorstatus = std::string(300, 'x') + " at line 4";
    EXPECT_EQ(status().getStatusWidth(), 640);
    // Near the left edge a short status is not hit, but this one spans the full 640, so x = 1
    // counts as over it.
    status().statusMouseMoved(1);
    EXPECT_TRUE(status().isOverStatus());
}

} // namespace
