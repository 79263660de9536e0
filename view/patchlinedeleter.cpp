#include "view/patchlinedeleter.h"

#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

namespace kiv::view {

PatchlineDeleterComponent::PatchlineDeleterComponent(PatcherComponent *pc,
                                                     PatchlineComponent *cord)
    : pc_(pc), cord_(cord)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void PatchlineDeleterComponent::setCord(PatchlineComponent *cord)
{
    cord_ = cord;
}

void PatchlineDeleterComponent::mouseExit(const juce::MouseEvent &)
{
    pc_->deleterMouseExited(this);
}

} // namespace kiv::view
