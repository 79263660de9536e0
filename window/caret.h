// KivCaretComponent: the text caret of every text editor drawn with Kiv's
// look. The toolkit's caret blinks on a timer for as long as its editor
// exists, focused or not, so every editor of an idle Kiv woke the main
// thread about three times a second. This one blinks only while its editor
// has the keyboard focus, and, as the desktop's own text fields do, stops
// blinking (left shown) a while after the last typing or caret move; the
// next move, click or focus starts it blinking again. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::window {

class KivCaretComponent : public juce::CaretComponent {
public:
    // The blink's half period, as the toolkit's caret has it.
    static constexpr int kBlinkMs = 380;
    // Blinking stops this long after the last move (the desktop's default
    // cursor blink timeout).
    static constexpr int kBlinkForMs = 10000;

    // blinkForMs: how long blinking goes on after a move (tests shorten it).
    explicit KivCaretComponent(juce::Component *keyFocusOwner, int blinkForMs = kBlinkForMs);
    ~KivCaretComponent() override;

    // Every typing, caret move and focus change of the editor comes here.
    void setCaretPosition(const juce::Rectangle<int> &characterArea) override;

    // Whether the caret's timer runs now (tests).
    bool isBlinking() const { return blinker_.isTimerRunning(); }

private:
    void blink();
    bool shown() const;

    struct Blinker : juce::Timer {
        explicit Blinker(KivCaretComponent &c) : caret(c) {}
        void timerCallback() override { caret.blink(); }
        KivCaretComponent &caret;
    };

    juce::Component *owner_;
    Blinker blinker_{*this};
    juce::uint32 movedAt_ = 0;
    const int blinkForMs_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivCaretComponent)
};

} // namespace kiv::window
