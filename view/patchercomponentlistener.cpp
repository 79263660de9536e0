// The inlet, outlet and box highlights that follow the mouse-near record.
#include "view/patchercomponentlistener.h"

#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

namespace kiv::view {

namespace {

BoxComponent *near_box(PatcherComponent *pc)
{
    return dynamic_cast<BoxComponent *>(pc->getMouseNearComponent());
}

// Ctrl (the command key) lets the user look at a patcher without its
// highlights; leaving still clears them, so none is left behind.
bool command_held()
{
    return juce::ModifierKeys::getCurrentModifiers().isCommandDown();
}

} // namespace

void BoxIOComponentListener::freeingPatcherComponent(PatcherComponent *)
{
    delete this;
}

void BoxIOComponentListener::mouseEnterOutletArea(PatcherComponent *pc)
{
    if (BoxComponent *b = near_box(pc); b && !command_held())
        b->setHilitedInletOutlet(b->getHilitedInlet(), int(pc->getMouseNearIndex()));
}

void BoxIOComponentListener::mouseExitOutletArea(PatcherComponent *pc)
{
    if (BoxComponent *b = near_box(pc))
        b->setHilitedInletOutlet(b->getHilitedInlet(), -1);
}

void BoxIOComponentListener::mouseEnterInletArea(PatcherComponent *pc)
{
    if (BoxComponent *b = near_box(pc); b && !command_held())
        b->setHilitedInletOutlet(int(pc->getMouseNearIndex()), b->getHilitedOutlet());
}

void BoxIOComponentListener::mouseExitInletArea(PatcherComponent *pc)
{
    if (BoxComponent *b = near_box(pc))
        b->setHilitedInletOutlet(-1, b->getHilitedOutlet());
}

void BoxIOComponentListener::mouseEnterBox(PatcherComponent *pc)
{
    if (BoxComponent *b = near_box(pc); b && !command_held()) {
        b->setInletOutletHighlight(true);
        b->repaint();
        highlighted_ = b;
    }
}

void BoxIOComponentListener::mouseExitBox(PatcherComponent *)
{
    if (BoxComponent *b = highlighted_.getComponent()) {
        b->setInletOutletHighlight(false);
        b->repaint();
    }
    highlighted_ = nullptr;
}

BoxComponent *BoxIOComponentListener::getHighlighted() const
{
    return highlighted_.getComponent();
}

} // namespace kiv::view
