/*
 * The small button shown under the mouse over a patch cord in a locked
 * view whose patcher allows locked editing: a red disc with a white cross.
 * It lives in the PatcherComponent's own pixels, 16 by 16 around the
 * mouse (zoom does not change it), and goes when the mouse leaves it
 * before a press; a press on it and a release anywhere delete the cord, as
 * one undoable edit. The PatcherComponent keeps at most one.
 *
 * It holds the cord component by a safe pointer and the cord itself by a
 * weak reference: with either gone a click deletes nothing. It never
 * deletes itself: the PatcherComponent removes it after the callback.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHLINEDELETER_H
#define KIV_VIEW_PATCHLINEDELETER_H

#include "kernel/kivtypes.h"
#include "kernel/weakref.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class PatcherComponent;
class PatchlineComponent;

class PatchlineDeleterComponent : public juce::Component {
public:
    static constexpr int kSize = 16;
    static constexpr float kDiameter = 13.0f;

    PatchlineDeleterComponent(PatcherComponent *pc, PatchlineComponent *cord);
    ~PatchlineDeleterComponent() override;

    PatchlineComponent *getCord() const { return cord_.getComponent(); }
    /* The cord object, null once freed. */
    object *getCordObject() const;
    void setCord(PatchlineComponent *cord);
    bool isPressed() const { return pressed_; }

    void mouseEnter(const juce::MouseEvent &) override {}
    /* Unless pressed, asks the PatcherComponent to remove it once this
     * call is over. */
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    /* Deletes the cord (PatcherComponent::makeDeleterDisappear). */
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

private:
    PatcherComponent *pc_;
    juce::Component::SafePointer<PatchlineComponent> cord_;
    weakref *object_ = nullptr;
    juce::DropShadowEffect shadow_;
    bool pressed_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineDeleterComponent)
};

} // namespace kiv::view

#endif
