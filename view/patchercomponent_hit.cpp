// What the mouse is near in a view: the mouse-near record and its
// listeners, the canvas and per-box hover handlers, the cord under the
// mouse, the mouse history, the inlet or outlet a loose cord end would
// join, and the edges of the open rectangle.
#include "view/boxcomponent.h"
#include "view/inspectorbuttoncomponent.h"
#include "view/postcircularmenu.h"
#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"
#include "view/patchlinedeleter.h"
#include "view/patchlinehandle.h"

#include "box/box.h"
#include "box/jbox_hit.h"
#include "box/jbox_io.h"
#include "box/jboxview.h"
#include "data/linklist.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_query.h"
#include "window/keycodes.h"

#include <algorithm>
#include <cmath>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

_jpatcher *as_patcher(object *p)
{
    return reinterpret_cast<_jpatcher *>(p);
}

/* Half the side of the square around the mouse whose boxes are candidates
 * for a loose cord end: a point in segmented mode, else a wide area. */
constexpr double kNearSquareHalf = 100.0, kNearSquareHalfSegmented = 1.0;
/* The cone ahead of the motion: its apex moves back along the motion by
 * 30 units for vertical and 50 for horizontal motion, and it opens 200
 * units to either side 20 units ahead of the apex. */
constexpr double kConeBackVertical = 30.0, kConeBackHorizontal = 50.0;
// The two border lines pass through points 20 ahead of the apex and 200 to the side, which opens
// the cone about 84 degrees to each side. The length sets how far ahead the reference point lies,
// and also the length of the line from getMouseDragLine.
constexpr double kConeAhead = 20.0, kConeSide = 200.0, kConeLength = 200.0;

bool has_box(const std::vector<atom> &set, object *box)
{
    return std::any_of(set.begin(), set.end(),
                       [box](const atom &a) { return atom_getobj(&a) == box; });
}

void add_unique(std::vector<atom> &set, object *box)
{
    // A null box is passed over, so a cord end that is not joined adds nothing to the set.
    if (box && !has_box(set, box)) {
        atom a;
        atom_setobj(&a, box);
        set.push_back(a);
    }
}

/* Runs a patcher filter over the set in place. */
template <class F> void filter(std::vector<atom> &set, F &&f)
{
    // The patcher filters leave the boxes that pass at the front of the array and their number in
    // n. If two of five pass, n comes back as 2 and the set is cut to two. An empty set is not
    // handed over at all.
    if (set.empty())
        return;
    long n = long(set.size());
    f(&n, set.data());
    set.resize(size_t(std::max(0L, n)));
}

} // namespace

/* ------------------------------------------------------- listeners */

PatcherComponentListener *PatcherComponent::getListener(ListenerSlot slot) const
{
    return size_t(slot) < listeners_.size() ? listeners_[size_t(slot)] : nullptr;
}

// Runs from the last slot to the first and skips empty slots.
void PatcherComponent::callListeners(const std::function<void(PatcherComponentListener *)> &fn)
{
    // A listener may make or delete components, and a test listener may
    // leave: the size is read again at each step.
    for (size_t i = listeners_.size(); i-- > 0;)
        if (i < listeners_.size())
            if (PatcherComponentListener *l = listeners_[i])
                fn(l);
}

void PatcherComponent::callListeners(void (PatcherComponentListener::*fn)(PatcherComponent *))
{
    callListeners([this, fn](PatcherComponentListener *l) { (l->*fn)(this); });
}

/* ----------------------------------------------- the mouse-near record */

void PatcherComponent::updateMouseNearParameters(_HitTestResult result, juce::Component *c,
                                                 long index)
{
    // A record that stays the same sends nothing, so this can be called on every mouse move. A
    // change of index alone does count: going from inlet 0 to inlet 1 of one box sends an exit and
    // then an enter.
    if (result == mouseNearResult_ && c == mouseNear_ && index == mouseNearIndex_)
        return;
    using L = PatcherComponentListener;
    switch (mouseNearResult_) {
    case HITTEST_BOX: callListeners(&L::mouseExitBox); break;
    case HITTEST_INLET: callListeners(&L::mouseExitInletArea); break;
    case HITTEST_OUTLET: callListeners(&L::mouseExitOutletArea); break;
    case HITTEST_LINE: callListeners(&L::mouseExitLine); break;
    case HITTEST_LINE_LOCKED: callListeners(&L::mouseExitLineLocked); break;
    default: break;
    }
    // Stored between the two rounds of calls, so listeners that hear the exit still read the old
    // component and index, and those that hear the enter read the new ones.
    mouseNearResult_ = result;
    mouseNear_ = c;
    mouseNearIndex_ = index;
    switch (result) {
    // The box's annotation comes with the box's hover events.
    case HITTEST_BOX: callListeners(&L::mouseEnterBox); break;
    case HITTEST_INLET: callListeners(&L::mouseEnterInletArea); break;
    case HITTEST_OUTLET: callListeners(&L::mouseEnterOutletArea); break;
    case HITTEST_LINE: callListeners(&L::mouseEnterLine); break;
    case HITTEST_LINE_LOCKED: callListeners(&L::mouseEnterLineLocked); break;
    default: break;
    }
}

PatchlineComponent *PatcherComponent::getMouseNearLine() const
{
    // Null when the record holds a box or nothing, so callers can use it to ask whether the mouse
    // is near a cord.
    return dynamic_cast<PatchlineComponent *>(mouseNear_);
}

void PatcherComponent::visibilityChanged()
{
    // Nothing can be under the mouse in a view that does not show, and a
    // listener's highlight or bubble would wait there for an exit.
    if (!isShowing())
        updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
}

void PatcherComponent::parentHierarchyChanged()
{
    // A change further up the tree can hide this view without changing its own visible flag, so
    // the same check is made here.
    visibilityChanged();
}

/* ----------------------------------------------------- hit testing */

bool PatcherComponent::hitTest(int x, int y)
{
    // Shift and Ctrl over a locked view inside a box drag-scroll that box.
    const juce::ModifierKeys mods = juce::ModifierKeys::getCurrentModifiers();
    // Answering false makes the view transparent to the mouse, and the press goes to the box that
    // holds it.
    if (mods.isShiftDown() && mods.isCommandDown() && getLocked())
        if (auto *holder = dynamic_cast<BoxComponent *>(getParentComponent()))
            if (auto *box = static_cast<_jbox *>(holder->getObject()))
                if (jboxview *v = jbox_get_jboxview(box); v && v->v_lockeddragscroll)
                    return false;
    return juce::Component::hitTest(x, y);
}

PatchlineComponent *PatcherComponent::getPatchLineForMouseEvent(const juce::MouseEvent &e,
                                                               long *segment)
{
    // A handle under the mouse stands for its cord, at its end segment,
    // which no drag moves.
    if (PatchlineHandleComponent *h = getPatchlineHandleComponent())
        if (PatchlineComponent *cord = h->getPatchline(); cord && cord->getObject()) {
            // A cord with n corners has segments 0 to n, so the corner count is the number of the
            // segment at the inlet, and 0 is the one at the outlet.
            if (segment)
                *segment = h->isInletHandle()
                               ? long(jpatchline_get_nummidpoints(
                                     static_cast<object *>(cord->getObject())))
                               : 0;
            return cord;
        }
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    return patchline_at(*this, w, segment);
}

/* --------------------------------------------------------- the deleter */

PatchlineDeleterComponent *PatcherComponent::getPatchlineDeleter() const
{
    return dynamic_cast<PatchlineDeleterComponent *>(deleter_.getComponent());
}

// Puts the deleter under the mouse while it is over a cord of a locked view. mouseMove calls it
// only if the patcher allows editing while locked. Away from a cord it does nothing;
// deleterMouseExited takes the deleter away.
void PatcherComponent::lockedLineEditMouseMove(const juce::MouseEvent &e)
{
    long segment = 0;
    PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment);
    if (!cord)
        return;
    const juce::Point<int> at = e.getEventRelativeTo(this).getPosition();
    // Half the size is taken off both coordinates, which centres the deleter on the mouse.
    const int half = PatchlineDeleterComponent::kSize / 2;
    PatchlineDeleterComponent *d = getPatchlineDeleter();
    if (!d) {
        d = new PatchlineDeleterComponent(this, cord);
        deleter_ = d;
        addAndMakeVisible(d);
    }
    // One deleter, moved: a fast move would otherwise stack a second one
    // before the first saw the mouse leave.
    d->setCord(cord);
    d->setBounds(at.x - half, at.y - half, PatchlineDeleterComponent::kSize,
                 PatchlineDeleterComponent::kSize);
    // Raised above the other components without taking the keyboard focus.
    d->toFront(false);
    // Each placement gets a new number, by which a removal already queued in deleterMouseExited
    // can see that it is out of date.
    ++deleterPlacement_;
}

void PatcherComponent::deleterMouseExited(PatchlineDeleterComponent *d)
{
    // Never deleted inside its own callback; a deleter placed again
    // meanwhile (the mouse came back over a cord) stays.
    juce::Component::SafePointer<PatcherComponent> self(this);
    // Both pointers are safe ones, because the view or the deleter may be gone by the time the
    // message runs.
    juce::Component::SafePointer<juce::Component> gone(d);
    const long placement = deleterPlacement_;
    juce::MessageManager::callAsync([self, gone, placement] {
        if (!self || !gone || self->deleterPlacement_ != placement)
            return;
        // Ownership is taken only after the checks. The component is then deleted as the lambda
        // ends, once it has left its parent and deleter_ no longer points to it.
        std::unique_ptr<juce::Component> owned(gone.getComponent());
        self->removeChildComponent(owned.get());
        // Compared first, since deleter_ may refer to another deleter by now, and that one must
        // stay known.
        if (self->deleter_ == owned.get())
            self->deleter_ = nullptr;
    });
}

/* --------------------------------------------------------- history */

void PatcherComponent::addMousePositionToHistory(const juce::MouseEvent &e)
{
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    double x = 0, y = 0;
    worldToCanvas(w.x, w.y, x, y);
    addCanvasPointToHistory({float(x), float(y)});
}

void PatcherComponent::addCanvasPointToHistory(juce::Point<float> p)
{
    // The newest point is at the front. Beyond kMouseHistory points the oldest drops off the back,
    // so the history covers recent motion only.
    history_.insert(history_.begin(), p);
    if (history_.size() > size_t(kMouseHistory))
        history_.resize(size_t(kMouseHistory));
}

bool PatcherComponent::getMouseDragLine(juce::Line<float> &line) const
{
    // Gives the direction of the recent motion, from the oldest point to the newest. When it
    // returns false, the caller's line is left as it was.
    if (history_.size() < 2)
        return false;
    const juce::Point<float> newest = history_.front(), oldest = history_.back();
    const juce::Point<float> d = newest - oldest;
    const float len2 = d.x * d.x + d.y * d.y;
    // The length is compared squared, so 16 stands for 4 canvas units. A shorter motion is too
    // small to give a steady direction.
    if (len2 < 16.0f)
        return false;
    const float len = std::sqrt(len2);
    // Stretches the motion to 200 units, starting at the newest point. A move from (0, 0) to (3,
    // 4) has length 5 and is scaled by 40, so the line runs from (3, 4) to (123, 164).
    line = juce::Line<float>(newest, newest + d * (float(kConeLength) / len));
    return true;
}

/* ------------------------------------------------------ pending cords */

void PatcherComponent::setPendingLines(std::vector<object *> cords, long handle, bool segmented)
{
    // Replaces the whole pending list and does not free the cords that were on it.
    pending_ = std::move(cords);
    segmented_ = segmented;
    // Cords set together stand for a handle drag over neighbouring ports.
    handleDrag_ = pending_.size() > 1;
    handleIndex_ = handle;
    pendingOld_.resize(pending_.size());
    // The cords are numbered as if they came from ports 0, 1, 2 and so on. With three cords and
    // handle 1, pendingLineOffset gives -1, 0 and 1.
    for (size_t i = 0; i < pendingOld_.size(); i++)
        pendingOld_[i] = long(i);
}

// Finds the port the loose ends would join at this canvas point and stores it as the mouse-near
// record, which finishPendingLine reads. The candidates are boxes near the mouse and boxes ahead
// of its motion. Filters take out those that cannot be joined, the nearest port of the rest is
// chosen, and then each pending cord is tested against that choice.
void PatcherComponent::updateHighlightedInletOrOutlet(double x, double y)
{
    if (pending_.empty() || !patcher_)
        return;
    _jpatcher *p = as_patcher(patcher_);
    object *first = pending_.front();
    // A cord growing from an outlet has its source box only: an inlet is
    // sought; one growing from an inlet has its destination only.
    auto *src = reinterpret_cast<_jbox *>(jpatchline_get_box1(first));
    // The first cord decides for all of them, as the cords pending together grow from the same
    // kind of port.
    const bool seekInlet = src != nullptr;
    long srcIndex = seekInlet ? long(jpatchline_get_outletnum(first)) : 0;
    if (!seekInlet) {
        src = reinterpret_cast<_jbox *>(jpatchline_get_box2(first));
        srcIndex = long(jpatchline_get_inletnum(first));
    }
    if (!src)
        return;

    long hit = 0, hitIndex = 0;
    _jbox *hitBox = nullptr;
    jpatcher_hittest(p, view_, &hit, &hitBox, &hitIndex, x, y);
    // Over the cord's own source box no port is sought, so none lights up elsewhere while the
    // mouse is still on the box the cord comes from.
    if (hit != JBOX_HIT_NOTHING && hitBox == src) {
        updateMouseNearParameters(HITTEST_BOX, boxComponentFromBox(&src->b_ob), 0);
        return;
    }

    // The boxes at the fixed ends, each listed once. They are taken out of the candidates below.
    std::vector<atom> sources;
    for (object *cord : pending_)
        add_unique(sources, seekInlet ? jpatchline_get_box1(cord) : jpatchline_get_box2(cord));

    std::vector<atom> all;
    {
        // The array is copied and then freed at once. The whole list is needed twice, for the
        // square and for the cone.
        long n = 0;
        atom *boxes = nullptr;
        jpatcher_getboxes(p, &n, &boxes);
        if (boxes)
            all.assign(boxes, boxes + n);
        sysmem_freeptr(boxes);
    }
    std::vector<atom> cand = all;
    const double half = segmented_ ? kNearSquareHalfSegmented : kNearSquareHalf;
    // With the mouse at (300, 200) the square starts at (200, 100) and is 200 wide and high. In
    // segmented mode it is just 2 by 2, so practically the box under the mouse.
    _jrect square{x - half, y - half, 2 * half, 2 * half};
    filter(cand, [&](long *n, atom *a) {
        jpatcher_rectintersectsboxrect(p, &square, S("patching_rect"), n, a);
    });

    juce::Line<float> motion;
    // Without a clear motion there is no cone, and only the boxes in the square remain as
    // candidates.
    if (getMouseDragLine(motion)) {
        const juce::Point<float> s0 = motion.getStart();
        // Divided by its own length the motion becomes a unit vector, so cos2 and sin2 below add
        // up to 1.
        const juce::Point<float> dir = (motion.getEnd() - s0) / motion.getLength();
        // The angle from the vertical: cos^2 is the vertical share.
        const double cos2 = double(dir.y) * dir.y, sin2 = double(dir.x) * dir.x;
        // The two distances are mixed by direction: 30 for motion straight down, 50 for motion to
        // the side, and 40 on the diagonal, where both shares are one half.
        const double back = kConeBackVertical * cos2 + kConeBackHorizontal * sin2;
        const juce::Point<double> d(dir.x, dir.y);
        const juce::Point<double> apex = s0.toDouble() - d * back;
        const juce::Point<double> end = apex + d * kConeLength;
        const juce::Point<double> ahead = apex + d * kConeAhead;
        // (-d.y, d.x) is the motion turned by a right angle. For motion straight down, the apex is
        // 30 above the mouse, the border lines pass 200 to the left and right at 10 above it, and
        // the reference point is 170 below.
        const juce::Point<double> side(-d.y * kConeSide, d.x * kConeSide);
        _jpoint ref{end.x, end.y};
        _jpoint line1[2] = {{apex.x, apex.y}, {ahead.x + side.x, ahead.y + side.y}};
        _jpoint line2[2] = {{apex.x, apex.y}, {ahead.x - side.x, ahead.y - side.y}};
        // Starts from all boxes and not from those in the square, so that a box far off in the
        // direction of the motion can be found as well.
        std::vector<atom> cone = all;
        filter(cone, [&](long *n, atom *a) {
            if (seekInlet)
                jpatcher_hasconnectableinletbetweenlines(p, view_, src, srcIndex, &ref, line1,
                                                         line2, n, a);
            else
                jpatcher_hasconnectableoutletbetweenlines(p, view_, src, srcIndex, &ref, line1,
                                                          line2, n, a);
        });
        // A box may be in both the square and the cone; add_unique keeps it from being listed
        // twice.
        for (const atom &a : cone)
            add_unique(cand, static_cast<object *>(atom_getobj(&a)));
    }

    if (!cand.empty()) {
        filter(cand, [&](long *n, atom *a) {
            jpatcher_excludeboxes(p, long(sources.size()), sources.data(), n, a);
        });
        // With a locked background only boxes whose background attribute is 0 are asked for, so
        // boxes in the background attract no cords.
        if (jpatcher_get_bglocked(patcher_)) {
            atom zero;
            atom_setlong(&zero, 0);
            filter(cand, [&](long *n, atom *a) {
                jpatcher_queryattr(p, S("background"), 0, 0, 1, &zero, n, a);
            });
        }
        // Each cord narrows the set left by the one before, so a box stays only if all the pending
        // cords can connect to it. Which of its ports each cord would take is tested after the
        // choice.
        for (object *cord : pending_) {
            filter(cand, [&](long *n, atom *a) {
                if (seekInlet)
                    jpatcher_outletcanconnect(p, reinterpret_cast<_jbox *>(jpatchline_get_box1(cord)),
                                              long(jpatchline_get_outletnum(cord)), n, a);
                else
                    jpatcher_inletcanconnect(p, reinterpret_cast<_jbox *>(jpatchline_get_box2(cord)),
                                             long(jpatchline_get_inletnum(cord)), n, a);
            });
        }
    }

    _jbox *chosen = nullptr;
    long chosenIndex = -1;
    if (!cand.empty()) {
        _jrect r{};
        jbox_get_rect_for_view(&src->b_ob, view_, &r);
        // The edge of the source box that the cord leaves from: the bottom for an outlet, the top
        // for an inlet. A box at y 100 with height 22 gives 122 when an inlet is sought.
        const double reference = seekInlet ? r.y + r.height : r.y;
        const bool above = y < reference;
        // Noted before the next filter, which goes by vertical position and may drop the box right
        // under the mouse. That box is put back afterwards if it had passed all the filters up to
        // here.
        const bool hitWasCandidate = hitBox && has_box(cand, &hitBox->b_ob);
        filter(cand, [&](long *n, atom *a) {
            jpatcher_boxverticalposition(p, above, seekInlet, reference, n, a);
        });
        if (hitWasCandidate)
            add_unique(cand, &hitBox->b_ob);
        if (!cand.empty()) {
            if (seekInlet)
                jpatcher_nearestinlet(p, view_, long(cand.size()), cand.data(), &chosen,
                                      &chosenIndex, x, y);
            else
                jpatcher_nearestoutlet(p, view_, long(cand.size()), cand.data(), &chosen,
                                       &chosenIndex, x, y);
        }
    }

    // Every pending cord must be able to join the choice; several cords
    // dragged together spread over neighbouring ports.
    if (chosen) {
        // The chosen port is meant for the grabbed cord, and the others take theirs by offset.
        // With inlet 2 chosen and offsets -1, 0 and 1, inlets 1, 2 and 3 are tested. If one cord
        // fails, or its index falls below 0, the whole choice is dropped, so the cords are not
        // offered a port that only some could use.
        for (size_t i = 0; i < pending_.size() && chosen; i++) {
            object *cord = pending_[i];
            const long offset = pendingLineOffset(i);
            bool ok;
            if (seekInlet) {
                const long outletnum = long(jpatchline_get_outletnum(cord));
                const long inletnum = chosenIndex + offset;
                ok = outletnum >= 0 && inletnum >= 0 &&
                     jbox_outletcanconnecttoinlet(
                         chosen, reinterpret_cast<_jbox *>(jpatchline_get_box1(cord)), outletnum,
                         inletnum);
            } else {
                const long inletnum = long(jpatchline_get_inletnum(cord));
                const long outletnum = chosenIndex + offset;
                // The box with the inlet comes first in this call and the box with the outlet
                // second, so the two change places compared with the branch above.
                ok = outletnum >= 0 && inletnum >= 0 &&
                     jbox_outletcanconnecttoinlet(
                         reinterpret_cast<_jbox *>(jpatchline_get_box2(cord)), chosen, outletnum,
                         inletnum);
            }
            if (!ok)
                chosen = nullptr;
        }
    }
    // With no choice the plain hit result is stored without a component. A port that was lit
    // before gets its exit this way, and finishPendingLine finds no target.
    if (chosen)
        updateMouseNearParameters(seekInlet ? HITTEST_INLET : HITTEST_OUTLET,
                                  boxComponentFromBox(&chosen->b_ob), chosenIndex);
    else
        updateMouseNearParameters(_HitTestResult(hit), nullptr, 0);
}

/* ---------------------------------------------------- canvas hovering */

void PatcherComponent::mouseMove(const juce::MouseEvent &e)
{
    lastMouse_ = e.getEventRelativeTo(this).getPosition();
    // Comes before the pending cords are moved, because the search for a port takes the direction
    // of the motion from the history.
    addMousePositionToHistory(e);
    freeInspectorButtonIfSafe();
    // While cords are pending the canvas does no other hover work: the record then belongs to
    // updateHighlightedInletOrOutlet and must not be overwritten here.
    if (!pending_.empty()) {
        updatePendingLinesEndpoint(e.getEventRelativeTo(world_).getPosition());
        return;
    }
    long segment = 0;
    if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
        const bool locked = getLocked();
        // The same cord is recorded under a different result when the view is locked, so listeners
        // can tell the two cases apart.
        updateMouseNearParameters(locked ? HITTEST_LINE_LOCKED : HITTEST_LINE, cord, segment);
        if (!locked)
            callListeners(&PatcherComponentListener::mouseMoveOverLine);
        else if (patcher_ && object_attr_getlong(patcher_, S("lockededit")))
            lockedLineEditMouseMove(e);
        return;
    }
    updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
    if (getLocked())
        return;
    bool right = false, bottom = false, device = false;
    // Asked on every move over bare canvas, so the cursor also goes back to normal once the mouse
    // has left the edge.
    canSizeOpenRect(e, right, bottom, device);
    using C = juce::MouseCursor;
    content_->setMouseCursor(right && bottom ? C::BottomRightCornerResizeCursor
                             : right         ? C::RightEdgeResizeCursor
                             : bottom        ? C::BottomEdgeResizeCursor
                                             : C::NormalCursor);
}

void PatcherComponent::tellBoxListeners(const juce::MouseEvent &e, const char *message)
{
    BoxComponent *box = nullptr;
    // The event may come from a component deep inside a box, so the search climbs to the nearest
    // BoxComponent. A box that belongs to another patcher view, such as one nested in a box here,
    // is not reported by this view.
    for (juce::Component *c = e.eventComponent; c && !box; c = c->getParentComponent())
        box = dynamic_cast<BoxComponent *>(c);
    if (!box || box->getPatcherComponent() != this || !box->getObject() || !patcher_)
        return;
    _jpatcher *p = as_patcher(patcher_);
    if (!p->p_boxlisteners)
        return;
    // A listener may leave the list as it hears this.
    std::vector<object *> listeners;
    for (linklistelem *l = p->p_boxlisteners->head; l; l = l->next)
        if (l->thing)
            listeners.push_back(static_cast<object *>(l->thing));
    for (object *listener : listeners)
        object_method(listener, S(message), box->getObject(), view_);
}

void PatcherComponent::mouseEnter(const juce::MouseEvent &e)
{
    tellBoxListeners(e, "boxmouseenter");
}

void PatcherComponent::mouseExit(const juce::MouseEvent &e)
{
    tellBoxListeners(e, "boxmouseleave");
}

/* ------------------------------------------------------- box hovering */

bool PatcherComponent::mouseEnter(const juce::MouseEvent &, BoxComponent *)
{
    // In a locked view the listeners are not told that a box was entered.
    if (getLocked())
        return true;
    callListeners(&PatcherComponentListener::mouseEnterBox);
    return false;
}

bool PatcherComponent::mouseMove(const juce::MouseEvent &e, BoxComponent *box)
{
    if (getLocked()) {
        // The mouse has reached a box, so a cord recorded by the canvas is no longer under it and
        // its listeners need their exit.
        if (mouseNearResult_ == HITTEST_LINE_LOCKED)
            updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
        freeInspectorButtonIfSafe(); // left over from before the lock
        return true;
    }
    lastMouse_ = e.getEventRelativeTo(this).getPosition();
    addMousePositionToHistory(e);
    if (!pending_.empty()) {
        updatePendingLinesEndpoint(e.getEventRelativeTo(world_).getPosition());
        return false;
    }
    auto *b = box ? static_cast<_jbox *>(box->getObject()) : nullptr;
    if (!b)
        return false;
    // addMousePositionToHistory has just put this event's position in front, in canvas
    // coordinates, so the history is not empty here and the point needs no second conversion.
    const juce::Point<float> at = history_.front();
    const long flags =
        long(kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys::getCurrentModifiers(), 0));
    long result = 0, index = 0;
    jbox_hittest(b, view_, flags, &result, &index, at.x, at.y);
    long segment = 0;
    // A cord over the plain body of a box wins over the box. Inlets, outlets and other special
    // parts are left to the box, so a cord that ends there does not cover them.
    if (result == JBOX_HIT_NOTHING || result == JBOX_HIT_BOX)
        if (PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment)) {
            updateMouseNearParameters(HITTEST_LINE, cord, 0);
            return false;
        }
    updateMouseNearParameters(_HitTestResult(result), box, index);
    // A listener may delete the box while it is told of the move, so the box is checked again
    // before anything more is read from it.
    juce::Component::SafePointer<BoxComponent> safe(box);
    if (result == JBOX_HIT_BOX)
        callListeners(&PatcherComponentListener::mouseMoveOverBox);
    if (!safe || !safe->getObject())
        return false;
    object *o = static_cast<object *>(box->getObject());
    const juce::ModifierKeys mods = juce::ModifierKeys::getCurrentModifiers();
    // gensym gives one symbol per name, so comparing the pointers compares the class names.
    const bool edited = object_classname(o) == S("newobj") && getEditBoxComponent() == box;
    // The button shows only over the body of a box outside presentation, with no modifier key
    // held, no text being edited in it and at most one box selected. In all other cases a button
    // still showing is taken away.
    if ((jbox_get_object(o) || zgetfn(o, S("dragtarget"))) && !getPresentation() && !edited &&
        result == JBOX_HIT_BOX && !mods.isShiftDown() && !mods.isAltDown() &&
        !mods.isCommandDown() && PostCircularMenu::isPointOverButton(box, e) &&
        getSelectedBoxes().size() <= 1)
        showInspectorButton(box);
    else
        freeInspectorButtonIfSafe();
    return false;
}

/* -------------------------------------------------- the inspector button */

InspectorButtonComponent *PatcherComponent::getInspectorButton() const
{
    return inspectorButton_.getComponent();
}

void PatcherComponent::showInspectorButton(BoxComponent *box)
{
    if (InspectorButtonComponent *b = getInspectorButton()) {
        // A box that already has the button keeps it, so moving the mouse within the box does not
        // remake it on each event. For another box the old button goes first, which keeps it to
        // one per view.
        if (b->getBoxComponent() == box)
            return;
        freeInspectorButtonIfSafe();
    }
    auto *button = new InspectorButtonComponent(box);
    layers_[kOverlayLayer]->addItem(button);
    inspectorButton_ = button;
    button->updateComponentBounds();
    button->setVisible(true);
}

void PatcherComponent::freeInspectorButtonIfSafe()
{
    InspectorButtonComponent *button = getInspectorButton();
    if (!button)
        return;
    // Forgotten at once, so that getInspectorButton does not return a button that is already off
    // the layer and waiting to be deleted.
    inspectorButton_ = nullptr;
    layers_[kOverlayLayer]->removeItem(button);
    // It may be the component whose press is on the stack.
    deleteLater(button);
}

bool PatcherComponent::mouseExit(const juce::MouseEvent &, BoxComponent *box)
{
    if (mouseNearResult_ == HITTEST_OUTLET)
        callListeners(&PatcherComponentListener::mouseExitOutletArea);
    else if (mouseNearResult_ == HITTEST_INLET)
        callListeners(&PatcherComponentListener::mouseExitInletArea);
    updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
    if (getUnlockedInteraction() || getLocked())
        return true;
    // The box may still show the cursor of the part the mouse was over last.
    if (box)
        box->setMouseCursor(juce::MouseCursor::NormalCursor);
    return false;
}

/* ------------------------------------------------ the open rectangle */

void PatcherComponent::canSizeOpenRect(const juce::MouseEvent &e, bool &right, bool &bottom,
                                       bool &device)
{
    right = bottom = device = false;
    // Sizing is allowed in both directions unless the view's owner answers the message and clears
    // one of the two flags.
    long widthOk = 1, heightOk = 1;
    if (view_)
        if (auto *owner = static_cast<object *>(object_attr_getobj(view_, S("owner"))))
            if (zgetfn(owner, S("cansizeopenrect")))
                object_method(owner, S("cansizeopenrect"), &widthOk, &heightOk);
    // When the owner forbids a change of height, the width and height come from the device
    // attributes and not from the open rectangle.
    if (!heightOk)
        device = true;
    if (!patcher_)
        return;
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    double mx = 0, my = 0;
    worldToCanvas(w.x, w.y, mx, my);
    double width = 0, height = 0;
    if (device) {
        width = object_attr_getfloat(patcher_, S("devicewidth"));
        height = object_attr_getfloat(patcher_, S("deviceheight"));
    } else {
        double r[4] = {};
        object_attr_getdouble_array(patcher_, S("openrect"), 4, r);
        // The first two of the four numbers are the position; only the size is needed, as the
        // edges are measured from the canvas origin.
        width = r[2];
        height = r[3];
    }
    // An edge is hit within 2 units on either side and only along its own length. With a size of
    // 640 by 480, a mouse at (641, 300) hits the right edge, and one at (641, 481) hits both,
    // which is the corner. A height below 1 sets no limit for the right edge, and a width below 1
    // none for the bottom edge.
    right = widthOk && width > 0 && std::fabs(mx - width) <= 2 && (height < 1 || my < height + 2);
    bottom = heightOk && height != 0 && std::fabs(my - height) <= 2 && (width < 1 || mx < width + 2);
}

} // namespace kiv::view
