// Stand-ins for the selection and editing operations the gestures start;
// each tells s_pendingCallLog its name and arguments, and does the least the
// gestures rely on.
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include <cstdarg>
#include <cstdio>

namespace kiv::view {

// Carries out a small part of the patcher component's selection and text-editing operations and
// reports some of the calls through one optional callback. The callback is shared by all patcher
// components and is empty until someone sets it. Selecting in a rectangle, beginning an edit and
// ending one pass through note(), which formats a line and hands it to the callback; the key and
// focus handlers answer from the patcher's locked state alone and report nothing.
std::function<void(const std::string &)> PatcherComponent::s_pendingCallLog;

namespace {

// The attribute makes the compiler check the arguments against the format, as it does for printf.
void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char *fmt, ...)
{
    if (!PatcherComponent::s_pendingCallLog)
        return;
    // Longer lines are cut at 255 characters plus the terminator, not overrun.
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
    // Without the boxes flag or a rectangle the call is reported but selects nothing.
    if (!boxes || !rect)
        return;
    for (SelectableComponent *c : boxList_) {
        auto *box = static_cast<object *>(c->getObject());
        // The rectangle must be in the coordinates of the boxes' parent. Touching is enough, the
        // box need not lie inside, and boxes already selected are passed over.
        if (box && c->isVisible() && c->getBoundsInParent().intersects(*rect) && !c->isSelected())
            selectBox(box, true);
    }
}

void PatcherComponent::repaintDragRect()
{
    content_->repaint();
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
