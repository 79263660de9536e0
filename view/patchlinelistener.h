/*
 * Feedback for the patch cord under the mouse in an unlocked view: the
 * cord is drawn hovered, and over an inner segment (between two corners)
 * the cursor says which way a drag moves it. The hover ends when a box,
 * an inlet, an outlet or another cord is entered (at once), when the cord
 * component goes, or 150 ms after the mouse left the cord.
 *
 * One per PatcherComponent, made by it in its patch cord listener slot;
 * it deletes itself when the component goes. Main thread only.
 */
#ifndef KIV_VIEW_PATCHLINELISTENER_H
#define KIV_VIEW_PATCHLINELISTENER_H

#include "view/patchercomponentlistener.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class PatchlinePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    static constexpr int kExitDelay = 150; /* ms */

    explicit PatchlinePatcherComponentListener(PatcherComponent *pc);

    void freeingPatcherComponent(PatcherComponent *) override;
    void mouseEnterOutletArea(PatcherComponent *) override { handleMouseExitLine(); }
    void mouseEnterInletArea(PatcherComponent *) override { handleMouseExitLine(); }
    void mouseEnterBox(PatcherComponent *) override { handleMouseExitLine(); }
    void mouseEnterLine(PatcherComponent *pc) override;
    void mouseExitLine(PatcherComponent *) override;
    void freeingLine(PatcherComponent *, PatchlineComponent *cord) override;

    /* The delayed end of a hover. */
    void timerCallback() override;
    /* Ends the hover now, if any, and stops the timer. */
    void handleMouseExitLine();

    PatchlineComponent *getHovered() const;

private:
    PatcherComponent *pc_;
    juce::Component::SafePointer<PatchlineComponent> hovered_;
};

} // namespace kiv::view

#endif
