/*
 * Follows the moves and resizes of a view's boxes: snaps them to the
 * edges and centres of nearby boxes, to nearly vertical cords and to the
 * grid, shows alignment guides at what they snapped to, and shows a
 * caption with the distance moved or the size change: in a bubble inside
 * the view's window, or in the clue window where there is none.
 *
 * One per PatcherComponent (its sizing slot); it deletes itself when the
 * component goes. Guides are removed with a fade at the end of a mouse
 * gesture and, after keyboard nudges, once the removal delay has passed
 * without another nudge. Main thread only.
 */
#ifndef KIV_VIEW_SIZINGLISTENER_H
#define KIV_VIEW_SIZINGLISTENER_H

#include "view/bubble.h"
#include "view/patchercomponentlistener.h"

#include "kernel/atom.h"
#include "data/dictionary.h" /* patcher/jpatcher.h needs it first */
#include "patcher/jpatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class AlignmentGuideComponent;

/* Flags of one snapping pass. */
enum {
    kSnapLeft = 1,
    kSnapTop = 2,
    kSnapRight = 4,
    kSnapBottom = 8,
    kSnapMove = 16
};

class SizingPatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    SizingPatcherComponentListener(PatcherComponent *owner, int guideRemovalDelay);
    ~SizingPatcherComponentListener() override;

    void freeingPatcherComponent(PatcherComponent *) override;
    void moveBoxBegin(PatcherComponent *pc, bool byMouse) override;
    void movedBox(PatcherComponent *pc) override;
    void moveBoxEnd(PatcherComponent *pc) override;
    void sizeBoxBegin(PatcherComponent *pc, bool byMouse) override;
    void sizedBox(PatcherComponent *pc) override;
    void sizeBoxEnd(PatcherComponent *pc) override;
    void timerCallback() override;

    /* Snaps the boxes by the snap box's edges (flags above); for a mouse
     * gesture the corrections are applied to every box of the set. */
    void snapBoxes(PatcherComponent *pc, long count, atom *boxes, _jbox *snapbox, long flags);
    /* The boxes whose rectangle in the layout meets the box's grown by 10
     * (the box itself included); *boxes is the caller's to free. */
    static void getNearBoxes(_jpatcher *p, bool presentation, _jbox *box, long *count,
                             atom **boxes);
    void freeAlignmentGuides(bool fade);

    AlignmentGuideComponent *getVerticalGuide() const { return vertical_; }
    AlignmentGuideComponent *getHorizontalGuide() const { return horizontal_; }
    bool isByMouse() const { return byMouse_; }
    /* The fade of the last guides removed, in milliseconds (0: at once). */
    int getLastFadeTime() const { return lastFade_; }
    int getGuideRemovalDelay() const { return delay_; }

    /* The caption bubble of the running gesture, or null (no Kiv window,
     * the layout-bubbles setting off). */
    MyBubbleMessageComponent *getBubble() const { return bubble_.getComponent(); }

private:
    void endGesture();
    /* The caption in the bubble next to the canvas rectangle, else in the
     * clue window under the headline. */
    void caption(const char *headline, const char *text, const _jrect &near);
    void makeAssistanceComponent();
    void freeAssistanceComponent();

    juce::Component::SafePointer<MyBubbleMessageComponent> bubble_;
    PatcherComponent *owner_;
    bool byMouse_ = false;
    AlignmentGuideComponent *vertical_ = nullptr;
    AlignmentGuideComponent *horizontal_ = nullptr;
    int delay_;
    int lastFade_ = 0;
};

} // namespace kiv::view

#endif
