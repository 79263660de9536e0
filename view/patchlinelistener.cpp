/*
 * Tracks the hovered patch cord and sets the cursor of the view's content component to match the
 * segment under the mouse. Entering a cord starts a hover; leaving it starts a timer, and
 * handleMouseExitLine is the common end that restores the cord, the cursor and the timer.
 */
#include "view/patchlinelistener.h"

#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

#include "kernel/attr.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"

#include <vector>

namespace kiv::view {

PatchlinePatcherComponentListener::PatchlinePatcherComponentListener(PatcherComponent *pc)
    : pc_(pc)
{
}

PatchlineComponent *PatchlinePatcherComponentListener::getHovered() const
{
    return hovered_.getComponent();
}

void PatchlinePatcherComponentListener::freeingPatcherComponent(PatcherComponent *)
{
    stopTimer();
    // The object is gone after this, so no member may be touched.
    delete this;
}

void PatchlinePatcherComponentListener::mouseEnterLine(PatcherComponent *pc)
{
    // Ending the previous hover first also cancels its pending timer, which would otherwise end
    // the new one.
    handleMouseExitLine();
    auto *cord = dynamic_cast<PatchlineComponent *>(pc->getMouseNearComponent());
    if (!cord)
        return;
    hovered_ = cord;
    cord->setMouseIsOver(true);
    object *l = static_cast<object *>(cord->getObject());
    if (!l)
        return;
    // Only an inner segment moves: sideways when plumb, up and down when
    // level, freely otherwise.
    const long n = long(jpatchline_get_nummidpoints(l));
    const long k = pc->getMouseNearIndex();
    // With n midpoints the segments count from 0 to n, and segment k joins midpoints k - 1 and k.
    // For n = 3 segments 1 and 2 are inner; 0 and 3 touch the cord's ends.
    if (k <= 0 || k >= n)
        return;
    std::vector<double> mid(size_t(2 * n));
    if (object_attr_getdouble_array(l, gensym("midpoints"), 2 * n, mid.data()) < 2 * n)
        return;
    const double x0 = mid[size_t(2 * (k - 1))], y0 = mid[size_t(2 * (k - 1) + 1)];
    const double x1 = mid[size_t(2 * k)], y1 = mid[size_t(2 * k + 1)];
    using C = juce::MouseCursor;
    pc->getContentComponent()->setMouseCursor(x0 == x1   ? C::LeftRightResizeCursor
                                              : y0 == y1 ? C::UpDownResizeCursor
                                                         : C::UpDownLeftRightResizeCursor);
}

void PatchlinePatcherComponentListener::mouseExitLine(PatcherComponent *)
{
    if (hovered_)
        startTimer(kExitDelay);
}

void PatchlinePatcherComponentListener::freeingLine(PatcherComponent *, PatchlineComponent *cord)
{
    // Another cord going away leaves the current hover alone.
    if (cord && cord == hovered_.getComponent())
        handleMouseExitLine();
}

void PatchlinePatcherComponentListener::timerCallback()
{
    handleMouseExitLine();
}

void PatchlinePatcherComponentListener::handleMouseExitLine()
{
    if (PatchlineComponent *cord = hovered_.getComponent()) {
        cord->setMouseIsOver(false);
        pc_->getContentComponent()->setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    hovered_ = nullptr;
    // A JUCE timer repeats until stopped, so this makes the delay fire once.
    stopTimer();
}

} // namespace kiv::view
