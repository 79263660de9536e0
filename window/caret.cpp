// The text caret that sleeps in an idle Kiv (see caret.h).
#include "window/caret.h"

namespace kiv::window {

KivCaretComponent::KivCaretComponent(juce::Component *keyFocusOwner, int blinkForMs)
    : juce::CaretComponent(keyFocusOwner), owner_(keyFocusOwner), blinkForMs_(blinkForMs)
{
}

KivCaretComponent::~KivCaretComponent()
{
    blinker_.stopTimer();
}

bool KivCaretComponent::shown() const
{
    return owner_ == nullptr ||
           (owner_->hasKeyboardFocus(false) && !owner_->isCurrentlyBlockedByAnotherModalComponent());
}

void KivCaretComponent::setCaretPosition(const juce::Rectangle<int> &characterArea)
{
    setBounds(characterArea.withWidth(2));
    movedAt_ = juce::Time::getMillisecondCounter();
    const bool show = shown();
    setVisible(show);
    // An editor without the keys shows no caret and needs no blink until
    // it gets them back (its focus change comes here again).
    if (show)
        blinker_.startTimer(kBlinkMs);
    else
        blinker_.stopTimer();
}

void KivCaretComponent::blink()
{
    if (!shown()) {
        // Blocked by a modal component: hidden, and looked at again until
        // the block ends or the editor loses the keys.
        setVisible(false);
        return;
    }
    if (juce::Time::getMillisecondCounter() - movedAt_ >= juce::uint32(blinkForMs_)) {
        setVisible(true);
        blinker_.stopTimer();
        return;
    }
    setVisible(!isVisible());
}

} // namespace kiv::window
