/*
 * The small button shown under the mouse over a patch cord in a locked
 * view whose patcher allows locked editing. It lives in the
 * PatcherComponent's own pixels, 16 by 16 around the mouse, and goes when
 * the mouse leaves it; the PatcherComponent keeps at most one.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHLINEDELETER_H
#define KIV_VIEW_PATCHLINEDELETER_H

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class PatcherComponent;
class PatchlineComponent;

class PatchlineDeleterComponent : public juce::Component {
public:
    static constexpr int kSize = 16;
    static constexpr float kDiameter = 13.0f;

    PatchlineDeleterComponent(PatcherComponent *pc, PatchlineComponent *cord);

    PatchlineComponent *getCord() const { return cord_.getComponent(); }
    void setCord(PatchlineComponent *cord);

    void mouseEnter(const juce::MouseEvent &) override {}
    /* Asks the PatcherComponent to remove it once this call is over. */
    void mouseExit(const juce::MouseEvent &e) override;

private:
    PatcherComponent *pc_;
    juce::Component::SafePointer<PatchlineComponent> cord_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineDeleterComponent)
};

} // namespace kiv::view

#endif
