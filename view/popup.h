/*
 * The popup bubble of a box: a timed message bubble pointing at a box's
 * component, which kernel objects (print, say) show with popup_new,
 * popup_show and popup_free.
 *
 * The popup is a desktop window of its own (temporary, ignoring keys):
 * unlike the other bubbles it takes the mouse, so that hovering keeps it.
 */
#ifndef KIV_VIEW_POPUP_H
#define KIV_VIEW_POPUP_H

#include "kernel/kivtypes.h"
#include "view/bubble.h"
#include "view/popup_api.h"

namespace kiv::view {

class BoxComponent;

class PopupComponent : public MyBubbleMessageComponent {
public:
    static constexpr int kFadeOutMs = 250;
    static constexpr int kDurationMs = 1500;

    explicit PopupComponent(BoxComponent *box);
    ~PopupComponent() override;

    /* Puts the bubble on the desktop when it is not, then shows the text
     * at the box (nothing shows while the box is covered). */
    void show(const juce::String &text);
    BoxComponent *getBoxComponent() const;

private:
    juce::Component::SafePointer<BoxComponent> box_;
};

} // namespace kiv::view

/* The handle's bubble, or null (tests). Main thread. */
kiv::view::PopupComponent *popup_component(kiv_popup *h);

#endif
