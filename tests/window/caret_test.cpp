// The text caret of Kiv's look: it blinks only in the editor that has the
// keys, and only for a while after the last move, so that an idle Kiv
// with a text field open does not wake up to blink it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/gui_harness.h"
#include "window/caret.h"
#include "window/lookandfeel.h"

namespace {

using kiv::window::KivCaretComponent;

// Kiv's look with blinking that stops a fifth of a second after a move.
struct ShortBlinkLook : KivLookAndFeel {
    static constexpr int kBlinkForMs = 200;
    juce::CaretComponent *createCaretComponent(juce::Component *owner) override
    {
        return new KivCaretComponent(owner, kBlinkForMs);
    }
};

KivCaretComponent *caret_of(juce::Component &c)
{
    for (auto *child : c.getChildren()) {
        if (auto *k = dynamic_cast<KivCaretComponent *>(child))
            return k;
        if (auto *k = caret_of(*child))
            return k;
    }
    return nullptr;
}

TEST(KivCaret, BlinksOnlyWithTheKeysAndStopsShownAWhileAfterTheLastMove)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    ShortBlinkLook look;
    juce::Component content;
    juce::TextEditor editor, other;
    for (juce::TextEditor *e : {&editor, &other}) {
        e->setLookAndFeel(&look);
        e->setText("some text");
        content.addAndMakeVisible(e);
    }
    editor.setBounds(0, 0, 200, 24);
    other.setBounds(0, 30, 200, 24);
    {
        guitest::TestWindow window("Caret", content, 220, 60);
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(guitest::focus_window("Caret", editor));
        KivCaretComponent *caret = caret_of(editor);
        KivCaretComponent *otherCaret = caret_of(other);
        ASSERT_NE(caret, nullptr);
        ASSERT_NE(otherCaret, nullptr);
        editor.setCaretPosition(editor.getCaretPosition() == 2 ? 3 : 2);
        EXPECT_TRUE(caret->isBlinking());
        EXPECT_FALSE(otherCaret->isBlinking()) << "an editor without the keys does not blink";

        // A while without a move: shown, and still.
        ASSERT_TRUE(guitest::pump_until([&] { return !caret->isBlinking(); }));
        EXPECT_TRUE(caret->isVisible());
        // A move blinks again.
        editor.moveCaretToStartOfLine(false);
        EXPECT_TRUE(caret->isBlinking());

        // The keys go elsewhere: hidden and still; they come back: shown
        // and blinking.
        other.grabKeyboardFocus();
        ASSERT_TRUE(guitest::pump_until([&] { return other.hasKeyboardFocus(false); }));
        EXPECT_FALSE(caret->isBlinking());
        EXPECT_FALSE(caret->isVisible());
        EXPECT_TRUE(otherCaret->isBlinking());
        editor.grabKeyboardFocus();
        ASSERT_TRUE(guitest::pump_until([&] { return editor.hasKeyboardFocus(false); }));
        EXPECT_TRUE(caret->isBlinking());
        EXPECT_TRUE(caret->isVisible());
        EXPECT_FALSE(otherCaret->isBlinking());
    }
    for (juce::TextEditor *e : {&editor, &other})
        e->setLookAndFeel(nullptr);
}

} // namespace
