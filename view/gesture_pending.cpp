// Stand-ins for the selection, moving, sizing, connecting and editing
// operations the gestures start; each tells s_pendingCallLog its name and
// arguments, and does the least the gestures rely on.
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

#include <cstdarg>
#include <cstdio>

namespace kiv::view {

std::function<void(const std::string &)> PatcherComponent::s_pendingCallLog;

namespace {

void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char *fmt, ...)
{
    if (!PatcherComponent::s_pendingCallLog)
        return;
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    PatcherComponent::s_pendingCallLog(text);
}

} // namespace

void PatcherComponent::selectWithin(bool boxes, bool cords, juce::Rectangle<int> *rect,
                                    bool toggle)
{
    note("selectWithin %d %d %d", int(boxes), int(cords), int(toggle));
    if (!boxes || !rect)
        return;
    for (SelectableComponent *c : boxList_) {
        auto *box = static_cast<object *>(c->getObject());
        if (box && c->isVisible() && c->getBoundsInParent().intersects(*rect) && !c->isSelected())
            selectBox(box, true);
    }
}

void PatcherComponent::repaintDragRect()
{
    content_->repaint();
}

void PatcherComponent::beginMoveSelectedBoxes(bool flag)
{
    note("beginMoveSelectedBoxes %d", int(flag));
}

void PatcherComponent::moveBoxes(double dx, double dy)
{
    note("moveBoxes %g %g", dx, dy);
}

void PatcherComponent::endMoveBoxes()
{
    note("endMoveBoxes");
}

void PatcherComponent::beginSizeSelectedBoxes(bool flag, SizingMode mode)
{
    note("beginSizeSelectedBoxes %d %d", int(flag), int(mode));
}

void PatcherComponent::sizeBoxes(double dx, double dy)
{
    note("sizeBoxes %g %g", dx, dy);
}

void PatcherComponent::endSizeBoxes()
{
    note("endSizeBoxes");
}

void PatcherComponent::menu_scale()
{
    note("menu_scale");
}

void PatcherComponent::startConnecting(object *, long index, bool fromOutlet)
{
    note("startConnecting %ld %d", index, int(fromOutlet));
}

void PatcherComponent::handleDragConnection(const juce::MouseEvent &)
{
    note("handleDragConnection");
}

void PatcherComponent::finishPendingLine(const juce::MouseEvent &)
{
    note("finishPendingLine");
    setPendingLines({}, 0, false);
}

void PatcherComponent::abandonPendingLine(bool restoreMoved)
{
    if (pending_.empty())
        return;
    note("abandonPendingLine %d", int(restoreMoved));
    setPendingLines({}, 0, false);
}

void PatcherComponent::handleClickOnPatchline(const juce::MouseEvent &, PatchlineComponent *,
                                              int segment)
{
    note("handleClickOnPatchline %d", segment);
}

void PatcherComponent::handleDragPatchline(const juce::MouseEvent &)
{
    note("handleDragPatchline");
}

void PatcherComponent::beginEditBox(object *, char *)
{
    note("beginEditBox");
}

void PatcherComponent::endEditBox()
{
    note("endEditBox");
}

object *PatcherComponent::getEditBox() const
{
    return nullptr;
}

bool PatcherComponent::keyPressed(const juce::KeyPress &, BoxComponent *)
{
    return getLocked() || getUnlockedInteraction();
}

bool PatcherComponent::focusGained(BoxComponent *)
{
    return getLocked() || getUnlockedInteraction();
}

} // namespace kiv::view
