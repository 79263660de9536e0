// The mouse gestures of a view: what a press, a drag and a release do on
// the canvas and on a box, locked and unlocked, with each modifier, and
// when the event goes on to the box's object instead.
//
// Modifiers: Command is Ctrl, Option is Alt, and a popup click is JUCE's
// popup click (the right button). Every call out (listeners, the
// controller, object methods) may free the clicked box or the view: the
// handlers check their safe pointers afterwards and leave when either is
// gone.
#include "view/boxcomponent.h"
#include "view/postcircularmenu.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/patchlinecomponent.h"
#include "view/patchlinehandle.h"

#include "box/box.h"
#include "box/jbox_hit.h"
#include "files/prefkeys.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/atom.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "window/keycodes.h"

#include <cmath>

namespace kiv::view {

namespace {

// gensym interns its string, so equal names give the same symbol pointer wherever they are looked
// up.
symbol *S(const char *s)
{
    return gensym(s);
}

// An Option-drag duplicates only once the mouse has gone this far (pixels),
// so that a click with Option held never makes copies.
constexpr int kDuplicateDistance = 4;

bool command_held(const juce::ModifierKeys &m)
{
    return m.isCommandDown();
}

// The popup test stands beside the key tests because a right click can arrive with no key held;
// without it a right press would count as a plain click.
bool no_modifier(const juce::ModifierKeys &m)
{
    return !m.isShiftDown() && !m.isCommandDown() && !m.isAltDown() && !m.isCtrlDown() &&
           !m.isPopupMenu();
}

// A null patcher gives a null controller. Each caller here tests the result before using it.
_jpatchercontroller *controller_of(object *patcher)
{
    return patcher ? reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(patcher))
                   : nullptr;
}

} // namespace

// Only the literal "startdrag" opens the pair; other text closes it. A second start, or an end
// with no drag open, is dropped, so the handlers may send "enddrag" on each way out without
// counting.
void PatcherComponent::notifyView(const char *what)
{
    const bool start = std::strcmp(what, "startdrag") == 0;
    // One pair per gesture, however the gesture ends.
    if (start == dragging_ || !view_)
        return;
    // The flag changes before the call out, so a handler that re-enters during the notification
    // already sees the new state.
    dragging_ = start;
    object_notify(view_, S(what), nullptr);
}

bool PatcherComponent::blockedByModal() const
{
    return isCurrentlyBlockedByAnotherModalComponent();
}

// The deltas are totals since the press, not steps since the last event; both points go through
// worldToCanvas first. The result tells only whether the mouse moved since the last recorded
// event. With a press at x 100 and the mouse still at 130, dx spans the whole 30 world pixels
// although the result is false.
bool PatcherComponent::dragDeltaFromDown(const juce::MouseEvent &e, double &dx, double &dy) const
{
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    worldToCanvas(downWorld_.x, downWorld_.y, x0, y0);
    worldToCanvas(w.x, w.y, x1, y1);
    dx = x1 - x0;
    dy = y1 - y0;
    return w != lastWorld_;
}

BoxComponent *PatcherComponent::getCurrentUseBox() const
{
    return useBox_.getComponent();
}

void PatcherComponent::setCurrentUseBox(BoxComponent *box)
{
    // The old box is read before the assignment, because afterwards the safe pointer names the new
    // one. It may be null when that box has been deleted.
    BoxComponent *old = useBox_.getComponent();
    if (old == box)
        return;
    useBox_ = box;
    if (old)
        old->repaint();
    if (box)
        box->repaint();
}

// The flag is set per item taken out, so a call that finds nothing selected leaves it alone.
// mouseUp reads it for a Command click: with a change the near-mouse state is refreshed, without
// one it is left as it was.
void PatcherComponent::deselect(bool boxes, bool lines)
{
    // Each change counts for the follow-up of the release.
    if (boxes)
        for (object *box : getSelectedBoxes()) {
            selectBox(box, false);
            gestureChanged_ = true;
        }
    if (lines)
        for (object *cord : getSelectedLines()) {
            selectLine(cord, false);
            gestureChanged_ = true;
        }
}

// Shared by the canvas press and by a press on a cord that lies over a box. HITTEST_LINE in kind_
// is what later makes mouseUp, endBoxGesture or cancelGesture call endPatchlineGesture. With a
// modifier or a popup press state_ keeps its value, so no segment drag starts, but the cord still
// gets the click.
void PatcherComponent::clickOnCord(const juce::MouseEvent &e, PatchlineComponent *cord,
                                   long segment)
{
    kind_ = HITTEST_LINE;
    index_ = segment;
    clickedCord_ = cord;
    // A press on an end handle of the cord drags that end; the handle
    // hands its events to the canvas, so the gesture is held here.
    PatchlineHandleComponent *handle = handle_.getComponent();
    if (handle && handle->getPatchline() == cord && !e.mods.isPopupMenu()) {
        state_ = GestureState::handleDrag;
        if (getMouseNearLine() != cord)
            updateMouseNearParameters(HITTEST_LINE, cord, segment);
    } else if (no_modifier(e.mods)) {
        state_ = GestureState::segmentDrag;
    }
    handleClickOnPatchline(e, cord, int(segment));
}

/* ------------------------------------------------------------ canvas */

void PatcherComponent::mouseDown(const juce::MouseEvent &e)
{
    // A press with no view starts no gesture. Otherwise the order is: reset the state of the last
    // gesture, end an open text edit, leave early when locked, then offer the press to pending
    // cords, to a cord under the mouse, to the edge of the open rectangle and last to the empty
    // canvas.
    if (!view_)
        return;
    juce::Component::SafePointer<PatcherComponent> self(this);
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    gestureCancelled_ = false;
    gestureChanged_ = false;
    focusRequest_ = true;
    // JUCE expects a component to be showing when it grabs the focus, hence the test.
    if (content_->isShowing())
        content_->grabKeyboardFocus();
    ignoreNextMouseUp_ = false;
    clearPendingLineEnded();
    // downWorld_ stays fixed as the anchor of the whole drag, while lastWorld_ follows the mouse.
    // Starting them equal makes a drag event at the press point count as no movement.
    downWorld_ = lastWorld_ = w;
    lastMouse_ = e.getEventRelativeTo(this).getPosition();
    // Kept because the release may carry other modifiers than the press; mouseUp treats the
    // gesture as a popup click when either of the two says so.
    downMods_ = e.mods;
    clearMouseHistory();
    addMousePositionToHistory(e);
    dragRect_ = {w.x, w.y, 0, 0};
    if (getEditBox())
        endEditBox();
    setCurrentUseBox(nullptr);
    // The lock state is remembered for the whole press, so unlocking while the mouse is held does
    // not turn the rest of it into an editing gesture. This exit comes before "startdrag", so a
    // locked press opens no pair.
    if (getLocked()) {
        lockedAtDown_ = true;
        return;
    }
    lockedAtDown_ = false;
    notifyView("startdrag");
    if (!self)
        return;
    const bool shift = e.mods.isShiftDown(), popup = e.mods.isPopupMenu();

    // With cords pending, a press on the canvas works on them and never reaches the selection code
    // below. Option takes a corner away, a nearby inlet or outlet joins, and otherwise a plain
    // cord is dropped while a segmented one gains a corner.
    if (!pending_.empty()) {
        object *first = pending_.front();
        if (segmented_ && e.mods.isAltDown()) {
            // With fewer than two midpoints nothing is removed and the cords stay pending. With
            // five, a cord growing from an outlet loses index 3; one growing from an inlet, whose
            // order runs the other way, loses index 1.
            const long n = object_attr_getlong(first, S("nummidpoints"));
            if (n >= 2) {
                // A cord growing from an outlet keeps its corners in order
                // from the outlet: the last placed is the last but one.
                const bool fromOutlet = jpatchline_get_box1(first) != nullptr;
                object_method(first, S("removesegment"), reinterpret_cast<void *>(fromOutlet ? n - 2 : 1));
            }
            return;
        }
        // The hit kind alone is not enough: mouseNear_ must also be a box, and dynamic_cast gives
        // null for another kind of component.
        const bool nearLet = (mouseNearResult_ == HITTEST_INLET ||
                              mouseNearResult_ == HITTEST_OUTLET) &&
                             dynamic_cast<BoxComponent *>(mouseNear_) != nullptr;
        // Command keeps the press from joining even next to an inlet; the release in mouseUp then
        // drops the cords that are still pending.
        if (!command_held(e.mods) && nearLet) {
            finishPendingLine(e);
            return;
        }
        if (!segmented_) {
            abandonPendingLine(false);
            return;
        }
        // Segmented: a corner at the point; the cords stay pending.
        for (object *cord : pending_)
            insertPendingLineEndpoint(reinterpret_cast<_jpatchline *>(cord), w);
        state_ = GestureState::connectingSegmented;
        return;
    }
    // Boxes are deselected before the cord test, cords only after it has missed. A press on a cord
    // therefore reaches handleClickOnPatchline with the cord selection still intact. Shift and
    // popup presses keep both selections.
    if (!shift && !popup)
        deselect(true, false);
    if (!self)
        return;
    long segment = 0;
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
        clickOnCord(e, cord, segment);
        return;
    }
    // The edge of the open rectangle ranks below cords: it is tried only when no cord lies under
    // the mouse.
    bool right = false, bottom = false, device = false;
    canSizeOpenRect(e, right, bottom, device);
    if (right || bottom) {
        beginSizeOpenRect(right, bottom, device);
        state_ = GestureState::openRectDrag;
        return;
    }
    if (!shift && !popup)
        deselect(false, true);
}

void PatcherComponent::mouseDrag(const juce::MouseEvent &e)
{
    // lockedAtDown_ is tested beside getLocked() so that a press begun locked stays inert after an
    // unlock, and gestureCancelled_ swallows the drags that follow cancelGesture.
    if (blockedByModal() || getLocked() || lockedAtDown_ || gestureCancelled_)
        return;
    juce::Component::SafePointer<PatcherComponent> self(this);
    dragSeen_ = true;
    // Scrolling comes before the position is read, because it may shift world_ under a mouse that
    // stands still.
    handleDragAutoScroll(e);
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    if (w != lastWorld_) {
        // The order of the branches decides who owns the drag: pending cords come first, then a
        // cord segment, a cord end, the open rectangle, and the rubber band takes what is left.
        if (!pending_.empty()) {
            updatePendingLinesEndpoint(w);
        } else if (state_ == GestureState::segmentDrag) {
            segmentDragged_ = true;
            handleDragPatchline(e);
        } else if (state_ == GestureState::handleDrag) {
            handleDragConnection(e);
        } else if (isSizingOpenRect()) {
            double dx = 0, dy = 0;
            // The result is ignored since movement was already tested; only the total offset from
            // the press is wanted, and sizeOpenRect takes totals.
            dragDeltaFromDown(e, dx, dy);
            sizeOpenRect(dx, dy);
        } else {
            // Taking the smaller and larger coordinates keeps width and height non-negative
            // whichever way the mouse goes. A press at (50, 80) dragged to (20, 100) gives a band
            // at (20, 80), 30 wide and 20 high.
            const juce::Rectangle<int> band = juce::Rectangle<int>::leftTopRightBottom(
                std::min(downWorld_.x, w.x), std::min(downWorld_.y, w.y),
                std::max(downWorld_.x, w.x), std::max(downWorld_.y, w.y));
            if (!rubberBandStarted_) {
                startRubberBand();
                state_ = GestureState::rubberBand;
            } else {
                // Repaints the old band before dragRect_ is replaced; the call after the
                // assignment repaints the new one. Without the first, a shrinking band would leave
                // its old outline on screen.
                repaintDragRect();
            }
            dragRect_ = band;
            repaintDragRect();
            const size_t before = getSelectedBoxes().size() + getSelectedLines().size();
            selectWithin(true, e.mods.isAltDown(), &dragRect_, e.mods.isShiftDown());
            if (!self)
                return;
            if (getSelectedBoxes().size() + getSelectedLines().size() != before)
                gestureChanged_ = true;
        }
    }
    if (!self)
        return;
    // Updated only after the branches above, which compare with the previous point.
    lastWorld_ = w;
    lastMouse_ = e.getEventRelativeTo(this).getPosition();
    addMousePositionToHistory(e);
    dragSeen_ = false;
}

void PatcherComponent::mouseUp(const juce::MouseEvent &e)
{
    lastMouse_ = e.getEventRelativeTo(this).getPosition();
    // The exchange clears the flag as it is read, so a cancelled gesture swallows a single release
    // and the next one is handled normally.
    if (std::exchange(gestureCancelled_, false))
        return; // its gesture already ended
    if (boxGesture_) {
        // The box of the gesture went while the mouse was held: its
        // release arrives here.
        endBoxGesture(!pending_.empty());
        return;
    }
    juce::Component::SafePointer<PatcherComponent> self(this);
    const bool popup = e.mods.isPopupMenu() || downMods_.isPopupMenu();
    const bool command = command_held(e.mods);
    // Tests the state at the press, not the current one, so the release matches the branch that
    // mouseDown took. No "enddrag" is sent because no "startdrag" was.
    if (lockedAtDown_) {
        if (popup) {
            // Flips the flag: set when it was clear, cleared when it was set.
            if (!std::exchange(ignoreNextMouseUp_, false))
                ignoreNextMouseUp_ = true;
        }
        focusRequest_ = false;
        lockedAtDown_ = false;
        // The method is optional for the view: zgetfn looks it up first and the call is made only
        // when one is found.
        if (command && view_ && zgetfn(view_, S("updatecommand")))
            object_method(view_, S("updatecommand"), S("edit"));
        return;
    }
    // Read and cleared here, ahead of the early exits, so that no later gesture starts with a band
    // still marked as open.
    const bool band = std::exchange(rubberBandStarted_, false);

    // Segmented or reconnecting cords outlive the release unless Command is held, and control then
    // falls through to the common ending below. In the other cases the cords are dropped or joined
    // and the gesture ends inside this block.
    if (!pending_.empty()) {
        // A Shift-join continues with a new cord from the same source: it
        // stays pending like a segmented one.
        if ((segmented_ || isReconnecting()) && !command) {
            state_ = GestureState::connectingSegmented;
        } else {
            if (command)
                abandonPendingLine(false);
            else
                finishPendingLine(e);
            if (!self)
                return;
            focusRequest_ = false;
            previousKind_ = kind_;
            kind_ = HITTEST_NOTHING;
            state_ = GestureState::idle;
            notifyView("enddrag");
            return;
        }
    }

    if (isSizingOpenRect()) {
        // The double click for the palette must have hit nothing on this press and on the previous
        // one, so that a first click on a cord or box does not count. The press must also be
        // shorter than the double-click time, which rules out a press held down. The popup test is
        // separate because no_modifier sees only the modifiers of the release.
        endSizeOpenRect();
    } else if (!band && no_modifier(e.mods) && !popup && kind_ == HITTEST_NOTHING &&
               previousKind_ == HITTEST_NOTHING && pending_.empty() && !getPendingLineEnded() &&
               e.getNumberOfClicks() >= 2 &&
               e.getLengthOfMousePress() < juce::MouseEvent::getDoubleClickTimeout()) {
        showObjectPalette(e);
        if (!self)
            return;
    }

    bool cordMenu = false;
    if (kind_ == HITTEST_LINE) {
        // Shift on a cord that was already selected takes it out.
        PatchlineComponent *cord = clickedCord_.getComponent();
        // Decided now because clickedCord_ and kind_ are cleared below. The menu itself opens as
        // the last step, when the gesture is fully closed.
        cordMenu = cord && popup && !e.mods.isShiftDown() && pending_.empty();
        if (cord && e.mods.isShiftDown() && !getLineJustSelected())
            if (object *line = static_cast<object *>(cord->getObject()))
                selectLine(line, false);
        endPatchlineGesture();
        if (!self)
            return;
    }

    // What happens to the near-mouse state. Pending cords or a hit refresh it; a Command release
    // does so only if the gesture changed the selection; a popup release sets ignoreNextMouseUp_,
    // or clears it and refreshes if it was already set. Other releases refresh.
    enum class FollowUp { nothing, refresh, arm } follow = FollowUp::refresh;
    if (!pending_.empty() || kind_ != HITTEST_NOTHING)
        follow = FollowUp::refresh;
    else if (command)
        follow = gestureChanged_ ? FollowUp::refresh : FollowUp::nothing;
    else if (popup)
        follow = std::exchange(ignoreNextMouseUp_, false) ? FollowUp::refresh : FollowUp::arm;

    // Runs while dragRect_ still holds the band, which is cleared further down.
    if (band && command)
        menu_scale();
    if (!self)
        return;

    // Saved before the reset so that the next press can tell what this one hit, which the
    // palette's double-click test needs.
    previousKind_ = kind_;
    kind_ = HITTEST_NOTHING;
    index_ = 0;
    mouseDown_ = nullptr;
    clickedCord_ = nullptr;
    setBoundsUpdateSuspended(false);
    state_ = pending_.empty() ? GestureState::idle : GestureState::connectingSegmented;

    // The band's area is repainted before dragRect_ is emptied; afterwards its place would be
    // lost.
    if (band)
        repaintDragRect();
    dragRect_ = {};
    notifyView("enddrag");
    if (!self)
        return;
    // Bounds updates are no longer suspended at this point, so the corner moved by the drag is
    // taken in by this deferred update.
    if (std::exchange(segmentDragged_, false))
        updateBoundsLater();
    focusRequest_ = false;

    if (follow == FollowUp::refresh) {
        long segment = 0;
        // With cords still pending no cord is looked up under the mouse, and the near-mouse state
        // is reset to nothing.
        PatchlineComponent *under = pending_.empty() ? getPatchLineForMouseEvent(e, &segment)
                                                     : nullptr;
        if (under) {
            updateMouseNearParameters(HITTEST_LINE, under, segment);
            callListeners(&PatcherComponentListener::mouseUpOverLine);
        } else {
            updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
        }
    } else if (follow == FollowUp::arm) {
        ignoreNextMouseUp_ = true;
    }
    if (cordMenu)
        lineContextualMenu(e);
}

// Ends whatever size, move and duplicate the gesture opened, and does nothing for those it did
// not. Returns false when the view has gone, after which the caller must not touch a member. Each
// flag is cleared before its call, so re-entering cannot end the same step twice.
bool PatcherComponent::endBoxDrag()
{
    juce::Component::SafePointer<PatcherComponent> self(this);
    // The move and the size end before the transaction does, so that a
    // duplicate and its move are one undo step.
    if (std::exchange(sizeStarted_, false))
        endSizeBoxes();
    if (std::exchange(moveStarted_, false))
        endMoveBoxes();
    if (!self)
        return false;
    if (std::exchange(dupTransactionOpen_, false))
        if (_jpatchercontroller *c = controller_of(patcher_))
            jpatchercontroller_endtransaction(c);
    return true;
}

void PatcherComponent::cancelGesture()
{
    juce::Component::SafePointer<PatcherComponent> self(this);
    // The rest of a press cut short (its drags and its release, if they
    // still come) finds nothing to do.
    if (focusRequest_)
        gestureCancelled_ = true;
    focusRequest_ = false;
    rubberBandStarted_ = false;
    // As on a normal release, the repaint needs the rectangle that the next statement empties.
    if (!dragRect_.isEmpty())
        repaintDragRect();
    dragRect_ = {};
    // Cords drawn by the held mouse are dropped, and cord ends a handle was
    // moving go back where they were: nothing of theirs is recorded. Cords
    // placed click by click stay pending.
    if (!pending_.empty() &&
        (state_ == GestureState::connectingDrag || state_ == GestureState::handleDrag)) {
        abandonPendingLine(true);
        if (!self)
            return;
    }
    // A move, a resize, a corner or an edge dragged so far stays where the
    // mouse left it, as one undo step, as a release there would leave it.
    if (!endBoxDrag())
        return;
    if (isSizingOpenRect())
        endSizeOpenRect();
    // A cord end can be held without kind_ being HITTEST_LINE, so the dragged cord is asked for as
    // well.
    if (kind_ == HITTEST_LINE || getDraggedPatchline()) {
        endPatchlineGesture();
        if (!self)
            return;
    }
    // Overwritten only when a press had hit something, so cancelling with no gesture running keeps
    // the kind of the last real one.
    if (kind_ != HITTEST_NOTHING)
        previousKind_ = kind_;
    kind_ = HITTEST_NOTHING;
    index_ = 0;
    mouseDown_ = nullptr;
    clickedCord_ = nullptr;
    boxGesture_ = false;
    editOnClick_ = duplicated_ = justSelectedByShift_ = false;
    setBoundsUpdateSuspended(false);
    if (std::exchange(segmentDragged_, false))
        updateBoundsLater();
    // Cords placed click by click survived the cancel, and the state must say so for the next
    // press to continue them.
    state_ = pending_.empty() ? GestureState::idle : GestureState::connectingSegmented;
    notifyView("enddrag");
}

/* ------------------------------------------------------------- boxes */

bool PatcherComponent::mouseDown(const juce::MouseEvent &e, BoxComponent *box,
                                 _HitTestResult result, long index, bool hitTested)
{
    // Returns true only when the press goes to the box's own object; false means that the view
    // dealt with it or that nothing is left to do. Inside, the order is: object interaction, the
    // open text edit, pending cords, the hit test, connecting, and last the selection.
    if (!box || !view_)
        return false;
    auto *b = static_cast<object *>(box->getObject());
    if (!b)
        return false;
    juce::Component::SafePointer<BoxComponent> safe(box);
    juce::Component::SafePointer<PatcherComponent> self(this);
    // A box component can outlive its object, so the object is tested too, not just the two safe
    // pointers.
    auto gone = [&] { return !self || !safe || !safe->getObject(); };
    gestureCancelled_ = false;
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    double cx = 0, cy = 0;
    worldToCanvas(w.x, w.y, cx, cy);
    const juce::ModifierKeys mods = e.mods;
    const bool command = command_held(mods), popup = mods.isPopupMenu();

    focusRequest_ = true;
    lockedAtDown_ = getLocked();
    downWorld_ = lastWorld_ = w;
    lastMouse_ = e.getEventRelativeTo(this).getPosition();
    ignoreNextMouseUp_ = false;
    downMods_ = mods;
    // mouseDrag and mouseUp compare their box with this one and ignore events that belong to
    // another box.
    mouseDown_ = box;
    boxGesture_ = true;
    moved_ = false;
    clearPendingLineEnded();
    notifyView("startdrag");
    if (gone())
        return false;

    const bool isLet = result == HITTEST_INLET || result == HITTEST_OUTLET;
    // The object is offered the press in a locked view, with Command held, or when this is the box
    // in use. Pressing an inlet or outlet of the box in use still starts a cord.
    if (lockedAtDown_ || command || (box == useBox_.getComponent() && !isLet)) {
        if (pending_.empty() && result != HITTEST_SIZING) {
            if (jbox_get_ignoreclick(b))
                return false;
            // Set before the hit test so that the attribute is already in force while the object
            // answers. On a hit it stays set until the box's mouseUp clears it; on a miss it is
            // cleared again below.
            object_attr_setchar(view_, S("unlockedinteraction"), 1);
            const long flags = long(kiv_modifiers_from_juce_modifier_keys(mods, 0));
            if (jbox_hittest(reinterpret_cast<_jbox *>(b), view_, flags, nullptr, nullptr, cx,
                             cy) != JBOX_HIT_NOTHING) {
                // The text edit is held by the top-level view, so it is ended there even when the
                // press came in through a nested one.
                if (PatcherComponent *top = getTopLevelPatcherComponent(); top->getEditBox())
                    top->endEditBox();
                if (gone())
                    return false;
                state_ = GestureState::objectInteraction;
                return true;
            }
            object_attr_setchar(view_, S("unlockedinteraction"), 0);
            // A locked view has nothing to edit: a miss ends the press.
            if (lockedAtDown_)
                return false;
        }
    }

    // A press on a sizing corner leaves the text edit open. An edit in this same box is also left
    // alone here and dealt with further down, once the kind of hit is known.
    if (result != HITTEST_SIZING)
        if (PatcherComponent *top = getTopLevelPatcherComponent(); top->getEditBox()) {
            if (top->getEditBox() != b)
                top->endEditBox();
        }
    if (gone())
        return false;

    // While cords are pending a press on a box joins, bends or drops them,
    // whatever part of the box it hit: a click on an inlet finishes a
    // click-to-connect cord rather than starting one from that inlet.
    if (result == HITTEST_NOTHING || (!pending_.empty() && result != HITTEST_SIZING)) {
        if (pending_.empty()) {
            // The caller had no hit result, so the object is asked here, with the press in canvas
            // coordinates.
            long r = 0, i = 0;
            const long flags = long(kiv_modifiers_from_juce_modifier_keys(mods, 0));
            jbox_hittest(reinterpret_cast<_jbox *>(b), view_, flags, &r, &i, cx, cy);
            kind_ = _HitTestResult(r);
            index_ = i;
            // With the cord layer hidden, inlets and outlets count as the body of the box, so the
            // press selects or moves it instead of drawing a cord.
            if ((kind_ == HITTEST_INLET || kind_ == HITTEST_OUTLET) &&
                !layers_[kCordLayer]->isVisible())
                kind_ = HITTEST_BOX;
            // A cord lying over the body of the box wins the press. boxGesture_ and mouseDown_ are
            // already set, so the segment drag is carried on by the box's mouseDrag and closed by
            // endBoxGesture.
            if (kind_ == HITTEST_BOX) {
                long segment = 0;
                if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
                    clickOnCord(e, cord, segment);
                    return false;
                }
            }
        } else if (!command && box != useBox_.getComponent()) {
            updatePendingLinesEndpoint(w);
            const bool nearLet = (mouseNearResult_ == HITTEST_INLET ||
                                  mouseNearResult_ == HITTEST_OUTLET) &&
                                 dynamic_cast<BoxComponent *>(mouseNear_) != nullptr;
            // A plain cord that misses is dropped; a segmented one stays pending with its end
            // moved to the press, and no corner is added here.
            if (nearLet)
                finishPendingLine(e);
            else if (!segmented_)
                abandonPendingLine(false);
            return false;
        } else {
            // Reached with Command held or on the box in use: the pending cords are dropped
            // without trying to join.
            abandonPendingLine(true);
            return false;
        }
    } else {
        kind_ = result;
        index_ = index;
    }

    if (object *edited = getEditBox(); edited && edited == b) {
        // Presses on a sizing corner or an outlet keep the edit, so the test below leaves with the
        // box still being edited. kind_ and index_ are already set by then, so a sizing drag still
        // resizes it.
        if (kind_ != HITTEST_SIZING && kind_ != HITTEST_OUTLET)
            endEditBox();
        if (gone())
            return false;
        if (getEditBox() == b)
            return false; // the text editor has the press
    }

    updateMouseNearParameters(kind_, box, index_);
    duplicated_ = false;
    editOnClick_ = false;
    justSelectedByShift_ = false;
    if (gone())
        return false;

    bool handled = false;
    // An outlet starts a cord with either button, an inlet only without a popup click, which is
    // kept for the inlet menu.
    if (kind_ == HITTEST_OUTLET || (kind_ == HITTEST_INLET && !popup)) {
        deselect(true, true);
        // Shift reverses the preference for this cord: with the preference on, a plain press gives
        // a segmented cord and Shift a dragged one; with it off, the other way round.
        const bool segmented = (g_kiv_segpatchcords != 0) != mods.isShiftDown();
        setSegmentedConnection(segmented);
        if (startConnecting(b, index_, kind_ == HITTEST_OUTLET))
            state_ = segmented ? GestureState::connectingSegmented : GestureState::connectingDrag;
        handled = true;
    } else if (kind_ == HITTEST_INLET && popup && patcher_ && jpatcher_is_box_namespace(patcher_)) {
        box->showInletMenu(index_, 0);
        handled = true;
    }
    if (gone())
        return false;

    if (!handled && kind_ != HITTEST_NOTHING) {
        callListeners(&PatcherComponentListener::mouseDownOverBox);
        if (gone())
            return false;
        const bool wasSelected = box->isSelected();
        // Shift adds the box at once and records that it did, so that the release of the same
        // click does not take it out again. With Option also held the press goes to the other
        // branch.
        if (mods.isShiftDown() && !mods.isAltDown()) {
            if (!wasSelected) {
                selectBox(b, true);
                justSelectedByShift_ = true;
                gestureChanged_ = true;
            }
        } else {
            // A box already selected leaves the whole selection alone, so that a drag moves the
            // group; a click without a drag narrows it to this box in mouseUp. An unselected box
            // replaces the selection right away.
            if (!wasSelected) {
                deselectAll();
                selectBox(b, true);
                gestureChanged_ = true;
            }
            // Only arms the edit. It opens on release, and only if the box was neither moved nor
            // sized.
            if ((wasSelected || g_kiv_selecttextonclick_patching) && no_modifier(mods) &&
                hitTested)
                editOnClick_ = true;
        }
    }
    if (gone())
        return false;
    lastWorld_ = w;
    clearMouseHistory();
    addMousePositionToHistory(e);
    return false;
}

bool PatcherComponent::mouseDrag(const juce::MouseEvent &e, BoxComponent *box)
{
    if (blockedByModal())
        return false;
    // While the object has the gesture the event goes on to it, and nothing of the view's own drag
    // state changes.
    if (getUnlockedInteraction())
        return true;
    if (!boxGesture_ || box != mouseDown_)
        return false;
    juce::Component::SafePointer<PatcherComponent> self(this);
    handleDragAutoScroll(e);
    double dx = 0, dy = 0;
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    if (dragDeltaFromDown(e, dx, dy)) {
        moved_ = true;
        if (!pending_.empty()) {
            updatePendingLinesEndpoint(w);
        } else if (state_ == GestureState::segmentDrag) {
            segmentDragged_ = true;
            handleDragPatchline(e);
        } else if (kind_ == HITTEST_SIZING) {
            // Sizing begins with the first movement, not with the press, so a click on a corner
            // opens no resize. index_ holds the sizing mode for this kind of hit.
            if (!sizeStarted_) {
                sizeStarted_ = true;
                state_ = GestureState::sizing;
                beginSizeSelectedBoxes(true, SizingMode(int(index_)));
            }
            sizeBoxes(dx, dy);
        } else if (kind_ == HITTEST_BOX) {
            // Option counts as it was at the press; pressing it midway through a drag makes no
            // copies. duplicated_ keeps it to one duplication per gesture.
            if (downMods_.isAltDown() && !duplicated_) {
                // An offset of (3, 0) still waits, (4, 0) duplicates. Leaving here also skips the
                // move, so the originals stay where they are until the copies exist.
                if ((w - downWorld_).getDistanceFromOrigin() < float(kDuplicateDistance))
                    return false;
                duplicated_ = true;
                _jpatchercontroller *c = controller_of(patcher_);
                // A transaction that is already open is left to its owner; dupTransactionOpen_
                // records only the one begun here, and endBoxDrag closes it after the move.
                if (c && !jpatchercontroller_insidetransaction(c)) {
                    jpatchercontroller_begintransaction_command(c, S("dup"));
                    dupTransactionOpen_ = true;
                }
                // In place: no remembered displacement, no default offset.
                dupRect_[2] = dupRect_[3] = 0;
                const long was = c ? jpatchercontroller_disableoffset(c, 1) : 0;
                menu_dup();
                if (!self)
                    return false;
                if (c)
                    jpatchercontroller_disableoffset(c, was);
                // A copy made in presentation moves in both layouts.
                setMoveDuplicated(true);
            }
            if (!moveStarted_) {
                // Begun after the duplication, so the move takes up the selection as menu_dup left
                // it.
                moveStarted_ = true;
                state_ = GestureState::moving;
                beginMoveSelectedBoxes(true);
            }
            // dx and dy are totals from the press, so no error builds up from one event to the
            // next, and movement made before the copies appeared is included.
            moveBoxes(dx, dy);
        }
    }
    if (!self)
        return false;
    lastWorld_ = w;
    lastMouse_ = e.getEventRelativeTo(this).getPosition();
    addMousePositionToHistory(e);
    return false;
}

bool PatcherComponent::mouseUp(const juce::MouseEvent &e, BoxComponent *box)
{
    // The object had the press, so it gets the release too. The gesture is closed by hand here:
    // endBoxGesture is skipped, and with it the mouseUpOverBox call to the listeners.
    if (getUnlockedInteraction()) {
        if (view_)
            object_attr_setchar(view_, S("unlockedinteraction"), 0);
        // The box takes the next press again only if it asks again.
        setCurrentUseBox(nullptr);
        focusRequest_ = false;
        boxGesture_ = false;
        mouseDown_ = nullptr;
        previousKind_ = kind_;
        kind_ = HITTEST_NOTHING;
        state_ = GestureState::idle;
        notifyView("enddrag");
        return true;
    }
    if (!boxGesture_ || box != mouseDown_)
        return false; // its gesture already ended (the box went meanwhile)
    juce::Component::SafePointer<BoxComponent> safe(box);
    juce::Component::SafePointer<PatcherComponent> self(this);
    auto gone = [&] { return !self || !safe || !safe->getObject(); };
    auto *b = static_cast<object *>(box->getObject());
    // Taken before finishPendingLine can empty the list; endBoxGesture needs it to tell a joining
    // release from a release over the box.
    const bool pendingAtStart = !pending_.empty();
    const juce::ModifierKeys mods = e.mods;

    // Only a cord that was really dragged is finished here. After a click without movement it
    // stays pending, waiting for a second click.
    if (pendingAtStart && moved_ && !segmented_)
        finishPendingLine(e);
    // The box may have gone while the view lives on; the gesture still has to be closed, or its
    // flags would carry over into the next press.
    if (gone()) {
        if (self)
            endBoxGesture(pendingAtStart);
        return false;
    }

    // A plain click on the body. Shift takes out a box that was already selected, Option opens its
    // help, and otherwise the box becomes the only selection or opens for text editing.
    if (kind_ == HITTEST_BOX && !moveStarted_ && !sizeStarted_ && !lockedAtDown_ && !duplicated_) {
        if (mods.isShiftDown()) {
            if (!justSelectedByShift_)
                selectBox(b, false);
        } else if (mods.isAltDown()) {
            box->help();
        } else {
            deselectAll();
            bool editing = false;
            if (editOnClick_ && !msg_debug_canstep()) {
                beginEditBox(b, nullptr);
                editing = !gone() && getEditBox() == b;
            }
            // Selected only when no edit opened, which also covers a beginEditBox that did not
            // take effect.
            if (!gone() && !editing)
                selectBox(b, true);
        }
    } else if (kind_ == HITTEST_INLET && !moved_ && !downMods_.isPopupMenu() && patcher_ &&
               jpatcher_is_box_namespace(patcher_)) {
        // A popup press is excluded because mouseDown has already shown its menu.
        box->showInletMenu(index_, mods.isAltDown() ? 1 : 0);
    }
    if (!self)
        return false;
    endBoxGesture(pendingAtStart);
    if ((mods.isPopupMenu() || downMods_.isPopupMenu()) && !mods.isAltDown())
        ignoreNextMouseUp_ = true;
    return false;
}

void PatcherComponent::endBoxGesture(bool pendingAtStart)
{
    juce::Component::SafePointer<PatcherComponent> self(this);
    // A press on a cord over a box: its segment drag ends here.
    if (kind_ == HITTEST_LINE) {
        endPatchlineGesture();
        if (!self)
            return;
    }
    // The gesture's members are reset before the calls out below, so a listener that re-enters
    // finds no box gesture running. The size, move and transaction flags are left for endBoxDrag
    // to read.
    previousKind_ = kind_;
    kind_ = HITTEST_NOTHING;
    index_ = 0;
    mouseDown_ = nullptr;
    clickedCord_ = nullptr;
    boxGesture_ = false;
    rubberBandStarted_ = false;
    editOnClick_ = false;
    duplicated_ = false;
    justSelectedByShift_ = false;
    setBoundsUpdateSuspended(false);
    // Comes before the listeners are told, so they see the boxes with their move or resize
    // finished.
    if (!endBoxDrag())
        return;
    // A release that joined or dropped cords is no release over a box.
    if (!pendingAtStart && !getPendingLineEnded())
        callListeners(&PatcherComponentListener::mouseUpOverBox);
    if (!self)
        return;
    if (std::exchange(segmentDragged_, false))
        updateBoundsLater();
    // Three outcomes: no cords left is idle, and pending cords continue as segmented or as a plain
    // connection.
    state_ = pending_.empty() ? GestureState::idle
             : segmented_     ? GestureState::connectingSegmented
                              : GestureState::connectingDrag;
    notifyView("enddrag");
    focusRequest_ = false;
}

bool PatcherComponent::mouseDoubleClick(const juce::MouseEvent &e, BoxComponent *box)
{
    // True under the same conditions that offer a press to the object: locked, Command held, or
    // the box in use.
    return getLocked() || command_held(e.mods) || (box && box == useBox_.getComponent());
}

bool PatcherComponent::mouseWheelMove(const juce::MouseEvent &, float, float, BoxComponent *)
{
    return getLocked();
}

/* ------------------------------------------------------------ others */

void PatcherComponent::showObjectPalette(const juce::MouseEvent &e)
{
    if (!view_)
        return;
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    double x = 0, y = 0;
    worldToCanvas(w.x, w.y, x, y);
    // The point is snapped in canvas coordinates, after the conversion, and only when the view's
    // gridsnap attribute is on.
    if (patcher_ && object_attr_getlong(view_, S("gridsnap")))
        jpatcher_snappointtogrid(reinterpret_cast<_jpatcher *>(patcher_), &x, &y);
    patcherview_newobjectbox(view_, x, y);
}

void PatcherComponent::showCircleMenuFor(BoxComponent *box)
{
    juce::Component::SafePointer<PatcherComponent> self(this);
    PostCircularMenu::show(box, this);
    if (!self)
        return;
    freeInspectorButtonIfSafe();
    // What is under the mouse changed while the menu showed.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // Skipped while a button is held, so that no false move lands in the middle of a drag.
    if (!source.isDragging())
        source.triggerFakeMove();
}

void PatcherComponent::menu_dup()
{
    if (getLocked() || !patcher_)
        return;
    juce::Component::SafePointer<PatcherComponent> self(this);
    if (getEditBox()) {
        // Ending the edit may re-make the box for its new text: the box to
        // duplicate is the one carrying its identifier now.
        BoxComponent *edited = endEditBox();
        if (!self)
            return;
        // The edited box is added to the selection before it is read, so a duplicate made while
        // typing includes it.
        if (edited && edited->getObject())
            selectBox(static_cast<object *>(edited->getObject()), true);
    }
    std::vector<object *> boxes = getSelectedBoxes();
    if (boxes.empty())
        return;
    // The remembered displacement only holds for the boxes the last duplicate left selected;
    // another selection starts afresh.
    if (boxes != dupSelection_)
        dupRect_[0] = dupRect_[1] = dupRect_[2] = dupRect_[3] = 0;
    std::vector<atom> atoms(boxes.size());
    for (size_t i = 0; i < boxes.size(); i++)
        atom_setobj(&atoms[i], boxes[i]);
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    _jrect span{0, 0, 0, 0};
    jpatcher_boxspan(p, view_, long(atoms.size()), atoms.data(), &span);
    _jpatchercontroller *c = controller_of(patcher_);
    if (!c)
        return;
    // Set for the length of the duplication and cleared again after it.
    jpatchercontroller_setpatcherview(c, view_);
    if (dupRect_[2] != 0 || dupRect_[3] != 0) {
        // Repeats the displacement the user gave the last copies. If the originals stood at x 100
        // and their copies were moved to 130, the next set is offset by 30. The default offset is
        // switched off so that this one stands alone.
        jpatcher_setoffset(p, span.x - dupRect_[0], span.y - dupRect_[1]);
        jpatchercontroller_disableoffset(c, 1);
    }
    // Cords are deselected so that only boxes are selected when the duplication starts.
    for (object *cord : getSelectedLines())
        selectLine(cord, false);
    jpatchercontroller_duplicateboxes(c, long(atoms.size()), atoms.data());
    if (!self)
        return;
    jpatchercontroller_setpatcherview(c, nullptr);
    jpatchercontroller_disableoffset(c, 0);
    // Keeps the span of the boxes just duplicated, not that of their copies. Together with the
    // selection stored below, it lets the next call measure how far the copies were moved.
    dupRect_[0] = span.x;
    dupRect_[1] = span.y;
    dupRect_[2] = span.width;
    dupRect_[3] = span.height;
    dupSelection_ = getSelectedBoxes();
}

} // namespace kiv::view
