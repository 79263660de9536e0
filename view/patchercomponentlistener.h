/*
 * What the mouse is near in a patcher view, and the listeners that draw
 * the feedback of the view's gestures (inlet and outlet highlights, hover
 * marks, captions) from it.
 *
 * A PatcherComponent keeps one mouse-near record (a kind, the box or cord
 * component, an index) and tells its listeners of every change: the exit
 * of the old kind while the record still holds it, then the enter of the
 * new kind once it is stored. Listeners read the record back from the
 * component. Main thread only; listeners may create, show and delete
 * components from their calls.
 */
#ifndef KIV_VIEW_PATCHERCOMPONENTLISTENER_H
#define KIV_VIEW_PATCHERCOMPONENTLISTENER_H

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class PatcherComponent;
class BoxComponent;
class PatchlineComponent;

/* What a point of a view hits. 0 to 3 are the codes of jbox_hittest and
 * jpatcher_hittest; the sizing handle reports 4 itself. */
enum _HitTestResult : int {
    HITTEST_NOTHING = 0,
    HITTEST_BOX = 1,
    HITTEST_INLET = 2,
    HITTEST_OUTLET = 3,
    HITTEST_SIZING = 4,
    HITTEST_LINE = 5,        /* a cord in an unlocked view */
    HITTEST_LINE_LOCKED = 6  /* a cord in a locked view */
};

/* Follows the gestures of a PatcherComponent. Every operation does
 * nothing unless overridden. */
class PatcherComponentListener {
public:
    virtual ~PatcherComponentListener() = default;
    /* The component is being destroyed: a listener it made deletes itself
     * here. */
    virtual void freeingPatcherComponent(PatcherComponent *) {}
    virtual void mouseEnterOutletArea(PatcherComponent *) {}
    virtual void mouseExitOutletArea(PatcherComponent *) {}
    virtual void mouseEnterInletArea(PatcherComponent *) {}
    virtual void mouseExitInletArea(PatcherComponent *) {}
    virtual void mouseConnectBegin(PatcherComponent *) {}
    virtual void mouseConnectEnd(PatcherComponent *) {}
    virtual void mouseEnterBox(PatcherComponent *) {}
    virtual void mouseExitBox(PatcherComponent *) {}
    virtual void mouseMoveOverBox(PatcherComponent *) {}
    virtual void mouseDownOverBox(PatcherComponent *) {}
    /* Never called by the component: a drag on a box is a move. */
    virtual void mouseDragOnBox(PatcherComponent *) {}
    virtual void mouseUpOverBox(PatcherComponent *) {}
    virtual void mouseEnterLine(PatcherComponent *) {}
    virtual void mouseMoveOverLine(PatcherComponent *) {}
    virtual void mouseDownOverLine(PatcherComponent *) {}
    /* A release on the canvas background. */
    virtual void mouseUpOverLine(PatcherComponent *) {}
    virtual void mouseExitLine(PatcherComponent *) {}
    virtual void mouseEnterLineLocked(PatcherComponent *) {}
    virtual void mouseExitLineLocked(PatcherComponent *) {}
    /* byMouse: a drag (true) or a keyboard nudge (false). */
    virtual void moveBoxBegin(PatcherComponent *, bool /*byMouse*/) {}
    virtual void movedBox(PatcherComponent *) {}
    virtual void moveBoxEnd(PatcherComponent *) {}
    virtual void sizeBoxBegin(PatcherComponent *, bool /*byMouse*/) {}
    virtual void sizedBox(PatcherComponent *) {}
    virtual void sizeBoxEnd(PatcherComponent *) {}
    /* The cord's component is about to go. */
    virtual void freeingLine(PatcherComponent *, PatchlineComponent *) {}
};

/* Highlights the inlet or outlet the mouse is near, and the inlets and
 * outlets of the box under it; nothing is highlighted while Ctrl (the
 * command key) is held, but leaving always clears. */
class BoxIOComponentListener : public PatcherComponentListener {
public:
    void freeingPatcherComponent(PatcherComponent *) override;
    void mouseEnterOutletArea(PatcherComponent *pc) override;
    void mouseExitOutletArea(PatcherComponent *pc) override;
    void mouseEnterInletArea(PatcherComponent *pc) override;
    void mouseExitInletArea(PatcherComponent *pc) override;
    void mouseEnterBox(PatcherComponent *pc) override;
    void mouseExitBox(PatcherComponent *pc) override;

    /* The box whose mouse-over highlight is on, or null. */
    BoxComponent *getHighlighted() const;

private:
    juce::Component::SafePointer<BoxComponent> highlighted_;
};

} // namespace kiv::view

#endif
