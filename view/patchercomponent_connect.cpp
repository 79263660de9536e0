// Connecting with the mouse: pending cords that follow the mouse until
// they are joined to an inlet (outlet) or dropped, the handles at the ends
// of selected cords that move or copy those ends, clicks and drags on cord
// segments, and the cord deleter of locked views. Every gesture that
// changes the patcher is one step of its editing controller's undo.
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"
#include "view/patchlinedeleter.h"
#include "view/patchlinehandle.h"

#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "data/dictionary.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"

#include <algorithm>
#include <vector>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

_jpatchercontroller *as_controller(object *c)
{
    return reinterpret_cast<_jpatchercontroller *>(c);
}

_jpatchline *as_line(object *o)
{
    return reinterpret_cast<_jpatchline *>(o);
}

/* How long a dropped cord's loose end takes to slide back (ms): slowly
 * with Shift, to be watched. */
long abandon_time()
{
    return juce::ModifierKeys::currentModifiers.isShiftDown() ? 2000 : 125;
}

/* The controller works for this view while the scope lasts. */
class ControllerView {
public:
    ControllerView(_jpatchercontroller *x, object *view) : x_(x)
    {
        // The view set before is kept and put back by the destructor, so scopes may be nested.
        // With a null controller neither end does anything.
        if (x_) {
            saved_ = x_->c_view;
            jpatchercontroller_setpatcherview(x_, view);
        }
    }
    ~ControllerView()
    {
        if (x_)
            jpatchercontroller_setpatcherview(x_, saved_);
    }
    // A copy would put the saved view back a second time, when the copy ends.
    ControllerView(const ControllerView &) = delete;
    ControllerView &operator=(const ControllerView &) = delete;

private:
    _jpatchercontroller *x_;
    object *saved_ = nullptr;
};

/* The canvas distance between neighbouring inlets (outlets) of the box
 * the loose ends are over: where fanned ends go. */
double fan_spacing(object *box, object *view, bool growsFromOutlet)
{
    auto *b = reinterpret_cast<_jbox *>(box);
    // Places ports 0 and 1 and subtracts their left edges, so ports at x 10 and 34 give a gap of
    // 24. The argument picks outlets (1) or inlets (0).
    auto gap = [&](long outlets) {
        _jrect r0{}, r1{};
        jbox_ioplacement(b, view, 0, &r0, nullptr, outlets);
        jbox_ioplacement(b, view, 1, &r1, nullptr, outlets);
        return r1.x - r0.x;
    };
    // Cords from an outlet look for inlets, so the inlets are measured first if there are at least
    // two. Otherwise the outlets are measured, and a box with fewer than two of those gives the
    // fixed 40.
    if (growsFromOutlet && jbox_numinlets(b) > 1)
        return gap(0);
    if (jbox_numoutlets(b) > 1)
        return gap(1);
    return 40.0;
}

void free_dictionary(_dictionary *d)
{
    if (d)
        object_free(reinterpret_cast<object *>(d));
}

/* A refused connection leaves both ends set on a cord that is not plugged
 * in, which a save would write as a connection: it goes at once. A cord
 * still missing an end slides back first. */
void free_pending(object *cord, long duration)
{
    _jpatchline *l = as_line(cord);
    if (l->l_box1 && l->l_box2) {
        object_free(cord);
        return;
    }
    if (jpatchline_free_animated(l, duration) != 0)
        object_free(cord); // no animator: nothing would free it
}

void deselect_lines(PatcherComponent &pc)
{
    for (object *l : pc.getSelectedLines())
        pc.selectLine(l, false);
}

} // namespace

void PatcherComponent::QelemFree::operator()(kiv_qelem *q) const
{
    qelem_free(q);
}

void PatcherComponent::WeakFree::operator()(weakref *w) const
{
    weakref_free(w);
}

object *PatcherComponent::handleBox() const
{
    // Held weakly because the box may be freed while one of its cord ends is being dragged.
    // Callers must expect null.
    return handleBox_ ? weakref_get(handleBox_.get()) : nullptr;
}

void PatcherComponent::setHandleBox(object *box)
{
    handleBox_.reset(box ? weakref_new(box) : nullptr);
}

PatchlineHandleComponent *PatcherComponent::getPatchlineHandleComponent() const
{
    return handle_.getComponent();
}

PatchlineComponent *PatcherComponent::getDraggedPatchline() const
{
    return segmentLine_.getComponent();
}

/* ------------------------------------------------------ pending cords */

long PatcherComponent::pendingLineOffset(size_t i) const
{
    if (!handleDrag_ || i >= pendingOld_.size())
        return 0;
    // The cord's distance in ports from the grabbed handle. With the handle on inlet 2 and cords
    // that were in inlets 1, 2 and 4, the offsets are -1, 0 and 2. Outside a handle drag it is 0.
    return pendingOld_[i] - handleIndex_;
}

// Makes a cord with one end joined and the other unset (null box, index -1), adds it to the
// pending list and gives it a corner at the mouse to act as its loose end. Returns null if the
// patcher or the box is missing or no cord could be made.
_jpatchline *PatcherComponent::startConnecting(object *box, long index, bool fromOutlet)
{
    atom av[5];
    atom_setobj(av, patcher_);
    atom_setobj(av + 1, fromOutlet ? box : nullptr);
    atom_setlong(av + 2, fromOutlet ? index : -1);
    atom_setobj(av + 3, fromOutlet ? nullptr : box);
    atom_setlong(av + 4, fromOutlet ? -1 : index);
    auto *cord = patcher_ && box ? static_cast<object *>(
                                       object_new_typed(S("nobox"), S("jpatchline"), 5, av))
                                 : nullptr;
    // Must be set before the loose end is inserted and moved below, as both steps read it to know
    // which end of the cord follows the mouse.
    growsFromOutlet_ = fromOutlet;
    if (!cord)
        return nullptr;
    // pending_ and pendingOld_ run in parallel, one entry per cord in each. The 0 stands until
    // handleDragConnection writes the port the old cord was joined to.
    pending_.push_back(cord);
    pendingOld_.push_back(0);
    callListeners(&PatcherComponentListener::mouseConnectBegin);
    // In segmented mode the corners snap level or plumb.
    jpatchline_set_straightthresh(cord, segmented_ ? 5.0 : 0.0);
    // No mouse event is passed in, so the position is read from the desktop and then taken from
    // screen to world coordinates.
    const juce::Point<int> screen =
        juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    const juce::Point<int> w = world_->getLocalPoint(nullptr, screen);
    insertPendingLineEndpoint(as_line(cord), w);
    updatePendingLinesEndpoint(w);
    return as_line(cord);
}

void PatcherComponent::insertPendingLineEndpoint(_jpatchline *cord, const juce::Point<int> &world)
{
    if (!cord)
        return;
    double x = 0, y = 0;
    worldToCanvas(world.x, world.y, x, y);
    // The loose end is the last corner of a cord from an outlet, the first
    // of one from an inlet.
    jpatchline_insertsegment(cord, growsFromOutlet_ ? -1 : 0, x, y);
}

void PatcherComponent::updatePendingLinesEndpoint(const juce::Point<int> &world)
{
    if (pending_.empty())
        return;
    double x = 0, y = 0;
    worldToCanvas(world.x, world.y, x, y);
    // The gap follows the box under the mouse, or else the box the handle was taken from. With
    // neither, the last gap stays in use.
    auto *over = dynamic_cast<BoxComponent *>(mouseNear_);
    object *reference = over && over->getObject() ? static_cast<object *>(over->getObject())
                                                  : handleBox();
    if (reference)
        fanSpacing_ = fan_spacing(reference, view_, growsFromOutlet_);
    atom one;
    atom_setlong(&one, 1);
    for (size_t i = 0; i < pending_.size(); i++) {
        object *cord = pending_[i];
        // With a gap of 20 and offsets -1, 0 and 1, the loose ends sit at x - 20, x and x + 20, so
        // each one points at its own port.
        const double offset = double(pendingLineOffset(i)) * fanSpacing_;
        const long n = long(jpatchline_get_nummidpoints(cord));
        jpatchline_setmidpoint(as_line(cord), growsFromOutlet_ ? n - 1 : 0, x + offset, y);
        if (moveEnds_)
            object_method_typed(cord, S("straighten"), 1, &one, nullptr);
    }
    // The mouse position goes in without any offset: it picks the port for the grabbed end, and
    // the other cords take theirs by their distance from it.
    updateHighlightedInletOrOutlet(x, y);
}

void PatcherComponent::beginGestureTransaction(const char *key)
{
    // One transaction is open at a time, so a second call changes nothing and all edits of the
    // gesture share one undo step. abandonPendingLine and endPatchlineGesture close it again.
    if (transactionOpen_ || !controller_)
        return;
    jpatchercontroller_begintransaction_localized(as_controller(controller_), S(key));
    transactionOpen_ = true;
}

// Turns the drag of a handle into pending cords. Each selected cord that ends at the handle's box
// gets a new cord from its other end to the mouse. A plain drag then removes the old cords, while
// Alt leaves them in place. It runs once per gesture, because handleDrag_ stays set until
// abandonPendingLine clears it.
void PatcherComponent::handleDragConnection(const juce::MouseEvent &e)
{
    PatchlineHandleComponent *handle = handle_.getComponent();
    if (handleDrag_ || !handle || !getMouseNearLine())
        return;
    const bool copy = e.mods.isAltDown();
    handleDrag_ = true;
    moveEnds_ = !copy;
    fanSpacing_ = 0;
    segmented_ = false;
    // Opened before any cord is made or removed, so that the removal here and the joining in
    // finishPendingLine fall into the same undo step.
    beginGestureTransaction(copy ? "dupconnection" : "movelines");
    object *handleBox = handle->getBox();
    // Kept with the index for later steps, which need them for the port gap and to notice a drop
    // back on the same port.
    setHandleBox(handleBox);
    handleIndex_ = handle->getIndex();
    const bool atInlet = handle->isInletHandle();
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    double mx = 0, my = 0;
    worldToCanvas(w.x, w.y, mx, my);

    std::vector<atom> removed;
    // A copy, since the loop below changes the selection while it walks through it.
    const std::vector<object *> selected = getSelectedLines();
    for (object *cord : selected) {
        _jpatchline *old = as_line(cord);
        // An inlet handle moves the destination end (box2) and the source stays fixed; an outlet
        // handle does the reverse. Selected cords that do not end at this box are left alone.
        object *end = atInlet ? jpatchline_get_box2(cord) : jpatchline_get_box1(cord);
        if (!handleBox || end != handleBox)
            continue;
        object *fixed = atInlet ? jpatchline_get_box1(cord) : jpatchline_get_box2(cord);
        const long outletnum = long(jpatchline_get_outletnum(cord));
        const long inletnum = long(jpatchline_get_inletnum(cord));
        symbol *type = jpatchline_gettype(old);
        std::vector<double> mid;
        atom_long tapId = 0, tapFlags = 0;
        bool tapped = false;
        if (moveEnds_) {
            const long n = long(jpatchline_get_nummidpoints(cord));
            // A corner takes two numbers, so three corners need room for six. The vector is then
            // cut to the count really read, with a negative count taken as none.
            mid.resize(size_t(2 * n));
            if (n > 0)
                mid.resize(size_t(std::max(
                    0L, object_attr_getdouble_array(cord, S("midpoints"), 2 * n, mid.data()))));
            tapped = old->l_wiretap || old->l_wiretapid;
            tapId = old->l_wiretapid;
            tapFlags = old->l_wiretapflags;
            // Only noted here. The old cords are removed together after the loop, once everything
            // the new ones take from them has been read.
            atom a;
            atom_setobj(&a, cord);
            removed.push_back(a);
        } else {
            // The copies are selected alone.
            deselect_lines(*this);
        }
        // This dictionary belongs to the loop and is freed at the end of each pass, whether or not
        // a new cord was made.
        _dictionary *format = jpatchline_getformatting(old);
        // The new cord grows from the end that stays: from the outlet when inlet ends are dragged,
        // from the inlet when outlet ends are.
        _jpatchline *made = startConnecting(fixed, atInlet ? outletnum : inletnum, atInlet);
        if (made) {
            auto *l = reinterpret_cast<object *>(made);
            const long moving = atInlet ? inletnum : outletnum;
            // Replaces the 0 that startConnecting pushed. pendingLineOffset works out the cord's
            // place in the fan from this number.
            pendingOld_.back() = moving;
            if (auto *c = static_cast<PatchlineComponent *>(cordComponentFromCord(l))) {
                selectLine(l, true);
                // The handle goes over to the new cord on its own port, so that it does not stay
                // tied to a cord that is about to be removed.
                if (moving == handleIndex_)
                    handle->moveHandleToPatchline(c);
            }
            object_attr_setsym(l, S("defpaintmethod"), type);
            if (!mid.empty()) {
                // The loose end (the mouse) in front of the kept corners,
                // or behind them.
                std::vector<double> pts;
                if (atInlet) {
                    pts = mid;
                    pts.insert(pts.end(), {mx, my});
                } else {
                    pts = {mx, my};
                    pts.insert(pts.end(), mid.begin(), mid.end());
                }
                // Takes the place of the single corner that startConnecting put in. A cord without
                // old corners keeps that one.
                object_attr_setdouble_array(l, S("midpoints"), long(pts.size()), pts.data());
            }
            jpatchline_applyformatting(made, format);
            if (tapped)
                object_method(l, S("addwiretap"), reinterpret_cast<void *>(intptr_t(tapId)),
                              reinterpret_cast<void *>(intptr_t(tapFlags)));
        }
        free_dictionary(format);
    }
    if (!removed.empty() && controller_)
        jpatchercontroller_removelines(as_controller(controller_), long(removed.size()),
                                       removed.data());
    // Spreads the loose ends. startConnecting placed each of them before its old port was known,
    // so their offsets were not right until now.
    updatePendingLinesEndpoint(w);
}

// Joins the pending cords to the port the mouse is near, or drops them. The port comes from the
// mouse-near record that updateHighlightedInletOrOutlet keeps while the cords move. Whatever the
// outcome, abandonPendingLine does the clearing up.
void PatcherComponent::finishPendingLine(const juce::MouseEvent &e)
{
    pendingEnded_ = true;
    auto *over = dynamic_cast<BoxComponent *>(mouseNear_);
    object *target = over ? static_cast<object *>(over->getObject()) : nullptr;
    // Only the kind of port the loose ends seek: an inlet for cords from an
    // outlet, an outlet for cords from an inlet.
    const _HitTestResult sought = growsFromOutlet_ ? HITTEST_INLET : HITTEST_OUTLET;
    if (mouseNearResult_ != sought)
        target = nullptr;
    const long index = mouseNearIndex_;
    object *againBox = nullptr;
    long againIndex = -1;
    _dictionary *againFormat = nullptr;
    bool joined = false;
    auto *x = as_controller(controller_);

    // Only the very port the handle was taken from counts as the old place. Another port of the
    // same box is joined like that of any other box.
    if (target && moveEnds_ && handleDrag_ && target == handleBox() && index == handleIndex_) {
        // Moved ends dropped back where they were: undoing what the gesture
        // did so far brings the cords back as they were (identifiers,
        // corners, watchpoints), and nothing is recorded.
        if (transactionOpen_ && x) {
            ControllerView scope(x, view_);
            jpatchercontroller_canceltransaction(x, 1);
        }
        // Cleared so that abandonPendingLine below does not end or cancel the same transaction
        // again.
        transactionOpen_ = false;
    } else if (target) {
        // With Shift a further cord starts from the same port after this one. Its fixed end and
        // its look are read now, because the first cord may not outlive the join.
        if (e.mods.isShiftDown() && !pending_.empty()) {
            object *first = pending_.front();
            againBox = growsFromOutlet_ ? jpatchline_get_box1(first) : jpatchline_get_box2(first);
            againIndex = long(growsFromOutlet_ ? jpatchline_get_outletnum(first)
                                               : jpatchline_get_inletnum(first));
            if (!againBox || againIndex < 0)
                againBox = nullptr;
            else
                againFormat = jpatchline_getformatting(as_line(first));
        }
        // Taken off the list first: a cord may be freed while it joins.
        std::vector<object *> cords = std::move(pending_);
        // Worked out before pendingOld_ is cleared, since pendingLineOffset would answer 0 for
        // each cord afterwards.
        std::vector<long> offsets;
        for (size_t i = 0; i < cords.size(); i++)
            offsets.push_back(pendingLineOffset(i));
        pending_.clear();
        pendingOld_.clear();
        for (size_t i = 0; i < cords.size(); i++) {
            object *cord = cords[i];
            // With the mouse near inlet 3 and offsets -1, 0 and 2, the cords try inlets 2, 3 and
            // 5.
            const long at = index + offsets[i];
            // The joined cords become selected, except when Shift is about to start another one.
            if (!againBox)
                selectLine(cord, true);
            long r;
            if (x) {
                r = jpatchercontroller_completeconnection(x, as_line(cord),
                                                          reinterpret_cast<_jbox *>(target), at);
            } else {
                // Without a controller the cord is joined directly, and the source outlet is told
                // of its new connection here.
                r = jpatchline_completeconnection(as_line(cord),
                                                  reinterpret_cast<_jbox *>(target), at);
                if (r == 0)
                    if (auto *o = static_cast<struct outlet *>(jbox_getoutlet(
                            as_line(cord)->l_box1, long(as_line(cord)->l_outletnum))))
                        outlet_notify(o);
            }
            // 0 means joined. One joined cord is enough for the undo step to keep the gesture's
            // own name.
            if (r == 0)
                joined = true;
            else
                free_pending(cord, 0);
        }
    }
    // Moved ends dropped on nothing are deleted cords.
    if (!joined && transactionOpen_ && x)
        jpatchercontroller_renametransaction_localized(x, S("removeline"));
    // Runs after a join too: the list is empty by then, so it frees no cord but ends the
    // transaction, tells the listeners and resets the gesture. False means that an open
    // transaction is ended and not undone.
    abandonPendingLine(false);
    // Has to follow abandonPendingLine, which would otherwise free the new cord with the rest and
    // clear reconnect_. growsFromOutlet_ still holds the direction of the gesture just ended.
    if (againBox) {
        if (_jpatchline *l = startConnecting(againBox, againIndex, growsFromOutlet_)) {
            jpatchline_applyformatting(l, againFormat);
            reconnect_ = true;
        }
    }
    free_dictionary(againFormat);
}

// Frees the cords still pending and resets all the state of a connecting gesture. With
// restoreMoved the open transaction is undone, which brings moved cords back; otherwise it is
// ended and what was done stays.
void PatcherComponent::abandonPendingLine(bool restoreMoved)
{
    pendingEnded_ = true;
    // Asked before the list is emptied, because the choice between undoing and ending depends on
    // it further down.
    const bool hadPending = !pending_.empty();
    // The loop works on a list of its own, since connectingLineFreed takes entries out of
    // pending_.
    std::vector<object *> cords = std::move(pending_);
    pending_.clear();
    pendingOld_.clear();
    const long duration = abandon_time();
    for (object *cord : cords)
        free_pending(cord, duration);
    callListeners(&PatcherComponentListener::mouseConnectEnd);
    if (transactionOpen_) {
        transactionOpen_ = false;
        if (auto *x = as_controller(controller_)) {
            ControllerView scope(x, view_);
            // Only moved ends have old cords to bring back. A copy or a new cord removed nothing,
            // so its transaction is simply ended.
            if (restoreMoved && hadPending && moveEnds_)
                jpatchercontroller_canceltransaction(x, 1);
            else
                jpatchercontroller_endtransaction(x);
        }
    }
    // Lets go of the handle in use, after which the handles are made anew from the selection by
    // the queued update.
    setPatchlineHandleComponent(nullptr);
    moveEnds_ = handleDrag_ = reconnect_ = false;
    setHandleBox(nullptr);
    handleIndex_ = 0;
    fanSpacing_ = 0;
}

void PatcherComponent::connectingLineFreed(object *cord, PatchlineComponent *c)
{
    // Goes from the back, so an erased entry does not shift those still to be looked at. Both
    // lists lose the same position, which keeps them parallel.
    for (size_t i = pending_.size(); i-- > 0;)
        if (pending_[i] == cord) {
            pending_.erase(pending_.begin() + long(i));
            if (i < pendingOld_.size())
                pendingOld_.erase(pendingOld_.begin() + long(i));
        }
    // Handles tied to the cord's component are detached here, before they could reach for it
    // again.
    if (c)
        releasePatchlineHandleComponentLine(c);
}

/* ------------------------------------------------------ clicks on cords */

void PatcherComponent::handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *cord,
                                              int segment)
{
    lineJustSelected_ = false;
    callListeners(&PatcherComponentListener::mouseDownOverLine);
    object *l = cord ? static_cast<object *>(cord->getObject()) : nullptr;
    if (!l)
        return;
    auto *x = as_controller(controller_);
    // Segment 0 is left out because the index passed on is one less than the segment: a click on
    // segment 2 passes 1, and 0 would pass -1.
    if (e.mods.isCommandDown() && segment > 0) {
        atom a;
        atom_setobj(&a, l);
        if (x)
            jpatchercontroller_removesegment(x, &a, segment - 1);
        return;
    }
    if (e.mods.isShiftDown()) {
        if (!cord->isSelected()) {
            selectLine(l, true);
            lineJustSelected_ = true;
        }
        return;
    }
    if (!cord->isSelected()) {
        deselectAll();
        selectLine(l, true);
    }
    // A cord with three corners has segments 0 to 3. Only 1 and 2 lie between two corners and can
    // be dragged, as the outer ones are tied to the boxes.
    if (!e.mods.isPopupMenu() && segment >= 1 && segment < long(jpatchline_get_nummidpoints(l))) {
        segmentLine_ = cord;
        segment_ = segment;
        // The first drag step is measured from here, and handleDragPatchline moves this point
        // along with the mouse.
        segmentLast_ = e.getEventRelativeTo(world_).getPosition();
        beginGestureTransaction("movesegment");
        firstSegmentMove_ = true;
    }
}

void PatcherComponent::handleDragPatchline(const juce::MouseEvent &e)
{
    PatchlineComponent *cord = segmentLine_.getComponent();
    object *l = cord ? static_cast<object *>(cord->getObject()) : nullptr;
    if (!l)
        return;
    // Held back for the length of the drag; endPatchlineGesture lets the updates run again and
    // asks for one.
    setBoundsUpdateSuspended(true);
    const juce::Point<int> w = e.getEventRelativeTo(world_).getPosition();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Both points are converted before they are subtracted, so the controller gets the step since
    // the last event in canvas units, not the whole distance from the press.
    worldToCanvas(segmentLast_.x, segmentLast_.y, x0, y0);
    worldToCanvas(w.x, w.y, x1, y1);
    atom a;
    atom_setobj(&a, l);
    if (controller_)
        jpatchercontroller_movesegment(as_controller(controller_), &a, firstSegmentMove_ ? 1 : 0,
                                       segment_, x1 - x0, y1 - y0);
    firstSegmentMove_ = false;
    segmentLast_ = w;
    addMousePositionToHistory(e);
}

void PatcherComponent::endPatchlineGesture()
{
    const bool dragged = segmentLine_ != nullptr;
    segmentLine_ = nullptr;
    segment_ = 0;
    firstSegmentMove_ = false;
    lineJustSelected_ = false;
    if (dragged) {
        setBoundsUpdateSuspended(false);
        updateBoundsLater();
    }
    // While cords are pending the transaction belongs to the connecting gesture, and
    // abandonPendingLine is the one to close it.
    if (transactionOpen_ && pending_.empty()) {
        transactionOpen_ = false;
        if (auto *x = as_controller(controller_)) {
            ControllerView scope(x, view_);
            jpatchercontroller_endtransaction(x);
        }
    }
}

/* ------------------------------------------------------------ handles */

std::vector<PatchlineHandleComponent *> PatcherComponent::getPatchlineHandleComponents() const
{
    // A fresh list, so callers can take handles off the layer while they walk through it.
    std::vector<PatchlineHandleComponent *> out;
    for (juce::Component *c : layers_[kOverlayLayer]->itemsInOrder())
        if (auto *h = dynamic_cast<PatchlineHandleComponent *>(c))
            out.push_back(h);
    return out;
}

void PatcherComponent::setPatchlineHandleComponent(PatchlineHandleComponent *h)
{
    // As long as handle_ is set, freePatchlineHandleComponents spares that handle and
    // createPatchlineHandleComponent makes no new ones.
    if (h) {
        handle_ = h;
        return;
    }
    PatchlineHandleComponent *current = handle_.getComponent();
    handle_ = nullptr;
    if (current) {
        // A handle without a selected cord goes right away. One whose cord is still selected stays
        // until the update queued below replaces it.
        PatchlineComponent *cord = current->getPatchline();
        if (!cord || !cord->getObject() || !cord->isSelected()) {
            layers_[kOverlayLayer]->removeItem(current);
            deleteLater(current);
        }
    }
    updatePatchlineHandleComponentsLater();
}

void PatcherComponent::createPatchlineHandleComponent(PatchlineComponent *cord)
{
    object *l = cord ? static_cast<object *>(cord->getObject()) : nullptr;
    if (handle_ || !l)
        return;
    std::vector<double> pts(JPATCHLINE_POINTS_MAX);
    const long count =
        object_attr_getdouble_array(l, S("allpoints"), long(pts.size()), pts.data());
    // Two numbers make a point, so four are the least a cord with two ends can have.
    if (count < 4)
        return;
    // The index counts points, not numbers: 10 numbers are 5 points, which puts the handles at
    // points 0 and 4, the two ends of the cord.
    for (int index : {0, int(count / 2 - 1)}) {
        auto *h = new PatchlineHandleComponent(this, cord, index);
        layers_[kOverlayLayer]->addItem(h);
        h->updateComponentBounds();
        h->setVisible(true);
    }
}

void PatcherComponent::freePatchlineHandleComponents()
{
    for (PatchlineHandleComponent *h : getPatchlineHandleComponents())
        if (h != handle_.getComponent()) {
            layers_[kOverlayLayer]->removeItem(h);
            deleteLater(h);
        }
}

void PatcherComponent::releasePatchlineHandleComponentLine(PatchlineComponent *cord)
{
    if (!cord)
        return;
    // The handles are only detached here, not deleted. The next update of the handles clears them
    // away.
    for (PatchlineHandleComponent *h : getPatchlineHandleComponents())
        if (h->getPatchline() == cord)
            h->moveHandleToPatchline(nullptr);
}

void PatcherComponent::doUpdatePatchlineHandleComponents()
{
    // The old handles go first, or each update would lay a new pair over them. A handle in use is
    // left and only moved to its place, and then no others are made.
    freePatchlineHandleComponents();
    if (PatchlineHandleComponent *h = handle_.getComponent()) {
        h->updateComponentBounds();
        return;
    }
    for (SelectableComponent *c : cordList_)
        if (c->isSelected())
            createPatchlineHandleComponent(static_cast<PatchlineComponent *>(c));
}

void PatcherComponent::updatePatchlineHandleComponentsForPatcherComponent(PatcherComponent *pc)
{
    if (pc)
        pc->doUpdatePatchlineHandleComponents();
}

void PatcherComponent::updatePatchlineHandleComponentsLater()
{
    // Made on first use and kept. Setting it several times before it runs still gives one update,
    // so a burst of selection changes costs little.
    if (!handleQelem_)
        handleQelem_.reset(qelem_new(
            this, kiv::as_method(&PatcherComponent::updatePatchlineHandleComponentsForPatcherComponent)));
    if (handleQelem_)
        qelem_set(handleQelem_.get());
}

/* ------------------------------------------------------------ deleter */

void PatcherComponent::makeDeleterDisappear(void *deleter, PatchlineComponent *cord)
{
    if (auto *d = static_cast<PatchlineDeleterComponent *>(deleter)) {
        // Forgotten before it is deleted, so that getPatchlineDeleter does not hand out a
        // component that is about to go.
        if (deleter_.getComponent() == d)
            deleter_ = nullptr;
        deleteLater(d);
    }
    object *l = cord ? static_cast<object *>(cord->getObject()) : nullptr;
    auto *x = as_controller(controller_);
    // The deleter goes away in any case; without a cord object or a controller there is nothing
    // further to remove.
    if (!l || !x)
        return;
    // An edit like any other: undoable, and the patcher needs saving.
    ControllerView scope(x, view_);
    jpatchercontroller_begintransaction_localized(x, S("removeline"));
    atom a;
    atom_setobj(&a, l);
    jpatchercontroller_removelines(x, 1, &a);
    jpatchercontroller_endtransaction(x);
}

} // namespace kiv::view
