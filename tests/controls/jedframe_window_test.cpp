// The text-editor frame in a real window, driven as a user would (a virtual
// display, no window manager): typing code with Return's indentation,
// Ctrl-Return, a double click on a word, clicks through an annotation's
// strip and on its button, and a click on the status line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/jedframe.h"
#include "jed_owner.h"
#include "support/gui_harness.h"

namespace {

using controlstest::Owner;
using Position = juce::CodeDocument::Position;

// The window is created under this title and focus_window is given the same one, so both uses must
// stay equal.
constexpr const char *kTitle = "Code editor";

// Counts how often the editor asks for an evaluation. The editor is handed a pointer to a local of
// the test, so the listener has to be removed before the test returns.
struct Evaluations : JedCodeEditorComponent::JedListener {
    void evaluate() override { ++count; }
    int count = 0;
};

class JedFrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves all three members empty, yet TearDown still runs. That is why it
        // checks owner_ before freeing it.
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display";
        owner_ = controlstest::new_owner(".js");
        frame_ = std::make_unique<JedFrameComponent>(&owner_->ob);
        owner_->frame = frame_.get();
        window_ = std::make_unique<guitest::TestWindow>(kTitle, *frame_, 500, 300);
        ASSERT_TRUE(window_->waitShown());
        // Typed keys go to whichever window has the focus, so the window must be on screen and the
        // code editor focused before a test sends any.
        ASSERT_TRUE(guitest::focus_window(kTitle, code()));
    }
    void TearDown() override
    {
        // Teardown runs against the order of SetUp: the window shows the frame, and the frame was
        // built on the owner's object.
        window_.reset();
        frame_.reset();
        if (owner_)
            object_free(owner_);
    }
    JedCodeEditorComponent &code() { return frame_->getEditor()->getCodeEditor(); }
    std::string text() { return frame_->getEditor()->getText().toStdString(); }
    // Gives the xdotool words that move the pointer to a point of the component, turned into
    // screen coordinates. Nothing is clicked until the caller adds that with plus().
    std::vector<std::string> at(const juce::Component &c, juce::Point<int> local)
    {
        const juce::Point<int> p = guitest::screen_point(c, local);
        return {"mousemove", std::to_string(p.x), std::to_string(p.y)};
    }
    // Line and index count from 0. Aiming at the centre of the character keeps the click clear of
    // its neighbours.
    std::vector<std::string> at_char(int line, int index)
    {
        const auto r = code().getCharacterBounds(Position(code().getDocument(), line, index));
        return at(code(), r.getCentre());
    }
    // Joins the move and the click into one xdotool call, so that the click follows the move
    // directly.
    static std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    Owner *owner_ = nullptr;
    std::unique_ptr<JedFrameComponent> frame_;
    std::unique_ptr<guitest::TestWindow> window_;
};

TEST_F(JedFrameWindowTest, TypedCodeIndentsAfterABraceAndCtrlReturnEvaluates)
{
    Evaluations ev;
    code().addJedListener(&ev);
    ASSERT_EQ(guitest::run_xdotool({"type", "if (x) {"}), 0);
    ASSERT_EQ(guitest::run_xdotool({"key", "Return", "type", "go();"}), 0);
    // The keys arrive as window events some time after xdotool returns, so the text is polled
    // while events are pumped. No tab was typed: the one expected before "go();" is the editor's
    // own indentation.
    EXPECT_TRUE(guitest::pump_until([&] { return text() == "if (x) {\n\tgo();"; })) << text();
    EXPECT_EQ(owner_->dirty, 1);

    ASSERT_EQ(guitest::run_xdotool({"key", "ctrl+Return"}), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return ev.count == 1; }));
    // The text is compared again because Ctrl-Return must evaluate without also putting in a line
    // break.
    EXPECT_EQ(text(), "if (x) {\n\tgo();");
    code().removeJedListener(&ev);
}

TEST_F(JedFrameWindowTest, DoubleClickSelectsTheWordAndStripClicksReachTheCode)
{
    frame_->getEditor()->setText("obj.my_var2 = 12.5;\nsecond line here", true);
    // Index 7 is the "v" of "my_var2". The selection must stop at the dot before the word but run
    // across the underscore and the digit.
    ASSERT_EQ(guitest::run_xdotool(plus(at_char(0, 7), {"click", "--repeat", "2", "1"})), 0);
    EXPECT_TRUE(guitest::pump_until(
        [&] { return code().getTextInRange(code().getHighlightedRegion()) == "my_var2"; }));

    JedCodeAnnotationComponent &area = frame_->getEditor()->getAnnotationComponent();
    JedCodeAnnotation *a = area.addAnnotation(JedCodeAnnotation::Error, "unexpected here", 2, -1);
    // Without a visible strip the next click would land on bare code and prove nothing about
    // clicks passing through.
    ASSERT_TRUE(a->getStrip().isVisible());
    // A click on the strip places the caret in the code below it.
    ASSERT_EQ(guitest::run_xdotool(plus(at_char(1, 3), {"click", "1"})), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return code().getCaretPos().getLineNumber() == 1; }));
    // The red button folds the strip away.
    ASSERT_EQ(guitest::run_xdotool(
                  plus(at(a->getButton(), a->getButton().getLocalBounds().getCentre()), {"click", "1"})),
              0);
    EXPECT_TRUE(guitest::pump_until([&] { return !a->getButton().isExpanded(); }));
}

TEST_F(JedFrameWindowTest, AClickOnTheStatusSelectsItsLine)
{
    *owner_->errorstatus = "error, then at line 2";
    JedLineComponent &status = *frame_->getStatusLine();
    // The status text was changed directly in the owner, so the line is asked to draw itself again
    // before the click.
    status.repaint();
    const juce::Point<int> end(status.getWidth() - 20, status.getHeight() / 2);
    ASSERT_EQ(guitest::run_xdotool(plus(at(status, end), {"click", "1"})), 0);
    // The wait is for the number of entries; the value is compared afterwards, so a wrong line
    // shows up as a plain mismatch and not as a timeout.
    EXPECT_TRUE(guitest::pump_until([&] { return owner_->selected->size() == 1; }));
    EXPECT_EQ(*owner_->selected, std::vector<long>{2});
}

} // namespace
