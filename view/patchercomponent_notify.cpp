// What a PatcherComponent does with the notifications its view routes to
// it: box and cord components made, placed, refreshed and let go, and the
// gesture record of the held mouse button.
#include "view/boxcomponent.h"
#include "view/boxscalingcomponent.h"
#include "view/inspectorbuttoncomponent.h"
#include "view/patchlinecomponent.h"
#include "view/patchlinedeleter.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"

#include "box/box.h"
#include "box/jbox_hit.h"
#include "data/linklist.h"
#include "files/workspace.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>

namespace kiv::view {

namespace {

// An unchecked cast: the caller must pass a patcher object or null. Null comes back as null, so
// initFromPatcher and placeBoxInZOrder test the result before they read a member.
_jpatcher *as_patcher(object *p)
{
    return reinterpret_cast<_jpatcher *>(p);
}

// Tells whether a workspace is being restored. boxnotify_free asks so that boxes let go during a
// restore get a fade time of zero.
bool workspace_restoring()
{
    // Starts at 0, so the answer is false if the call below writes nothing.
    char restoring = 0;
    kivworkspace_inside_restore(kivworkspace_getglobal(), &restoring);
    return restoring != 0;
}

} // namespace

// The boxes at a cord's ends draw their inlet or outlet as connected or
// not: their frames are drawn again.
void PatcherComponent::redraw_cord_ends(object *cord)
{
    // Either end may be null, and a box may have no component in this view; such an end is skipped
    // and the other is still redrawn.
    for (object *end : {jpatchline_get_box1(cord), jpatchline_get_box2(cord)})
        if (SelectableComponent *c = end ? boxComponentFromBox(end) : nullptr) {
            // The frame is invalidated before the repaint, so the repaint draws the inlets and
            // outlets in their new state.
            if (auto *bc = dynamic_cast<BoxComponent *>(c))
                bc->invalidateFrame();
            c->repaint();
        }
}

/* ------------------------------------------------------------ init */

void PatcherComponent::initFromPatcher()
{
    // Without a patcher there is nothing to build, and neither the background lock nor the bounds
    // are touched.
    _jpatcher *p = as_patcher(patcher_);
    if (!p)
        return;
    // Boxes from the back to the front: every box is placed at the front of
    // its layer when it comes, so the layers end in list order without a
    // search per box.
    if (p->p_boxes)
        for (linklistelem *e = p->p_boxes->head; e; e = e->next)
            if (e->thing && !e->marked) {
                object *box = static_cast<object *>(e->thing);
                // A box that already has a component is passed over, so a second run adds what is
                // lacking and makes no duplicates.
                if (boxComponentFromBox(box))
                    continue;
                auto *c = new BoxComponent(this, box);
                addItem(boxTable_, boxList_, box, c,
                        jbox_get_background(box) ? kBackgroundBoxLayer : kBoxLayer);
                // The component must be in the table and list first. Passing true skips the search
                // for the next box: as later boxes have no components yet, that search could run
                // to the end of the list for each one, about 1,000,000 steps for 1,000 boxes.
                placeBoxInZOrder(box, c, true);
                boxnotify_ignoreclick(box);
                boxnotify_hidden(box);
                c->notify_presentation();
                // A box already in the patcher learns of the new view as a
                // box made later does (it may show a component of its own).
                if (view_ && zgetfn(box, gensym("newpatcherview")))
                    object_method(box, gensym("newpatcherview"), view_);
            }
    // Cords come after the boxes because linenotify_newobject looks up the box components at both
    // ends to redraw them; an end whose component did not exist yet would be skipped.
    if (p->p_lines)
        for (linklistelem *e = p->p_lines->head; e; e = e->next)
            if (e->thing && !e->marked)
                linenotify_newobject(static_cast<object *>(e->thing));
    patchernotify_bglocked();
    updateBoundsLater();
}

/* ----------------------------------------------------------- boxes */

void PatcherComponent::boxnotify_newobject(object *box)
{
    // A null box or one that already has a component is ignored, so a repeated notification does
    // no harm to the table.
    if (!box || boxComponentFromBox(box))
        return;
    // Unlike the first filling in initFromPatcher, a box made later clears both the box and the
    // cord selection.
    deselectAll();
    auto *c = new BoxComponent(this, box);
    addItem(boxTable_, boxList_, box, c,
            jbox_get_background(box) ? kBackgroundBoxLayer : kBoxLayer);
    boxnotify_canhilite(box);
    // A full search for the place, since a single new box need not be the last in the patcher's
    // list. It relies on addItem having registered the component.
    boxnotify_zorder(box);
    updateBoundsLater();
    boxnotify_ignoreclick(box);
    boxnotify_hidden(box);
    boxnotify_presentation(box);
    c->updateComponentBounds();
    if (view_) {
        // The box learns of the view only once its component exists.
        if (zgetfn(box, gensym("newpatcherview")))
            object_method(box, gensym("newpatcherview"), view_);
        // Sent after "newpatcherview", so the box knows the view before it hears that the view is
        // visible. A hidden view sends nothing here.
        if (zgetfn(box, gensym("patcherview_vis")) && object_attr_getlong(view_, gensym("visible")))
            object_method(box, gensym("patcherview_vis"), view_);
    }
    updateBoundsLater();
}

// Takes a box's component out of every record that may point to it, in order: scaling frame,
// inspector button, near-mouse record, held gesture and selection. Only then is the component
// detached and given up.
void PatcherComponent::boxnotify_free(object *box)
{
    // Asked for before the early return below, so the bounds are refreshed even when the box had
    // no component here.
    updateBoundsLater();
    if (BoxScalingComponent *frame = getScalingFrame(); frame && frame->frames(box))
        removeScalingFrame();
    if (InspectorButtonComponent *button = getInspectorButton();
        button && button->getBoxComponent() == boxComponentFromBox(box))
        freeInspectorButtonIfSafe();
    auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box));
    if (!c)
        return;
    if (c == mouseNear_)
        updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
    // Has to run before mouseDown_ is cleared below, or the held box would no longer be
    // recognised. Keyboard focus counts if a child of the component has it.
    if (c == mouseDown_ || c->hasKeyboardFocus(true))
        clearUnlockedInteraction();
    if (c == mouseDown_) {
        // The gesture ends with a mouse-up of its own, after this
        // notification: the component must be gone from every record by
        // then.
        mouseDown_ = nullptr;
        // The position is copied now, because lastMouse_ may have changed by the time the queued
        // call runs.
        const juce::Point<float> at = lastMouse_.toFloat();
        // The patcher component may be deleted before the message loop reaches the call; the safe
        // pointer then reads as null and the mouse-up is dropped.
        juce::Component::SafePointer<PatcherComponent> self(this);
        juce::MessageManager::callAsync([self, at] {
            if (!self)
                return;
            auto source = juce::Desktop::getInstance().getMainMouseSource();
            const juce::Time now = juce::Time::getCurrentTime();
            // The event names the patcher component as both its target and its origin, so nothing
            // in it refers to the box component that is gone. It stands for a single click without
            // a drag.
            const juce::MouseEvent e(source, at, juce::ModifierKeys::getCurrentModifiers(),
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f,
                                     0.0f, self.getComponent(), self.getComponent(), now, at,
                                     now, 1, false);
            self->mouseUp(e);
        });
    }
    deselectComponent(c);
    c->detach();
    const int fade = workspace_restoring() ? 0 : s_boxfadetime;
    if (fade > 0 && c->isShowing()) {
        // The animator draws a proxy of the component; the component itself
        // is detached at once.
        juce::Desktop::getInstance().getAnimator().fadeOut(c, fade);
    }
    juce::Desktop::getInstance().getAnimator().cancelAnimation(c, false);
    // Comes last because the steps above still work on the component.
    freeBoxComponent(box);
}

void PatcherComponent::boxnotify_rect(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->notify_rect();
    updateBoundsLater();
}

// Applies the box's hidden state as this view sees it. The component is repainted only when it
// goes from hidden to shown; one that was already visible gets new bounds but no extra repaint.
void PatcherComponent::boxnotify_hidden(object *box)
{
    if (auto *c = boxComponentFromBox(box)) {
        const bool shows = jbox_hiddenforview(reinterpret_cast<_jbox *>(box), view_) == 0;
        const bool was = c->isVisible();
        // Bounds are brought up to date before the component is shown, so it does not appear at a
        // place it had while hidden.
        if (shows)
            c->updateComponentBounds();
        c->setVisible(shows);
        if (shows && !was)
            c->repaint();
    }
    updateBoundsLater();
}

void PatcherComponent::boxnotify_canhilite(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->notify_canhilite(getLocked());
}

// A change of the background flag is handled as a change of order: placeBoxInZOrder reads the flag
// again, takes the component out of the layer it no longer belongs to and puts it into the other.
void PatcherComponent::boxnotify_background(object *box)
{
    boxnotify_zorder(box);
    updateBoundsLater();
}

void PatcherComponent::boxnotify_ignoreclick(object *box)
{
    auto *c = boxComponentFromBox(box);
    // Ignoring clicks counts only in a locked view. A change made while unlocked is picked up at
    // the next lock, when patcherviewnotify_locked reads the attribute again.
    if (!c || !getLocked())
        return;
    const bool takes = jbox_get_ignoreclick(box) == 0;
    c->setInterceptsMouseClicks(takes, takes);
}

// Puts a component into the layer its background flag asks for, just behind the next box of the
// same group that has a component. With background boxes A, B followed by C, D, box A goes behind
// B, B finds C and goes to the front of the background layer, C goes behind D, and D goes to the
// front.
void PatcherComponent::placeBoxInZOrder(object *box, SelectableComponent *c, bool atFront)
{
    const bool bg = jbox_get_background(box) != 0;
    PatcherLayerComponent *layer = layers_[bg ? kBackgroundBoxLayer : kBoxLayer];
    PatcherLayerComponent *other = layers_[bg ? kBoxLayer : kBackgroundBoxLayer];
    // The flag may have changed since the last placing, so the component is taken from the
    // opposite layer before it is put into its own.
    other->removeItem(c);
    // Null stands for the front of the layer. It stays null with atFront, without a patcher, when
    // the box is not in the list, and when no later box qualifies.
    juce::Component *before = nullptr;
    _jpatcher *p = as_patcher(patcher_);
    if (!atFront && p && p->p_boxes) {
        linklistelem *e = p->p_boxes->head;
        while (e && e->thing != box)
            e = e->next;
        // The next box in front of this one that has a component here; the
        // two groups (background boxes first) keep apart.
        for (e = e ? e->next : nullptr; e; e = e->next) {
            auto *next = static_cast<object *>(e->thing);
            if (!next || e->marked)
                continue;
            const bool nextbg = jbox_get_background(next) != 0;
            if (bg && !nextbg)
                break; // front of the background layer
            if (!bg && nextbg)
                continue;
            if (SelectableComponent *nc = boxComponentFromBox(next)) {
                before = nc;
                break;
            }
        }
    }
    layer->placeItem(c, before);
    // A box that lands in a hidden layer, for instance after its background flag changed, must not
    // stay selected where the user cannot see it.
    if (!layer->isVisible())
        deselectComponent(c);
    const bool shows = jbox_hiddenforview(reinterpret_cast<_jbox *>(box), view_) == 0;
    c->setVisible(shows);
}

void PatcherComponent::boxnotify_zorder(object *box)
{
    if (SelectableComponent *c = boxComponentFromBox(box))
        placeBoxInZOrder(box, c, false);
}

void PatcherComponent::boxnotify_redraw(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->repaintCanvasInset(0);
}

void PatcherComponent::boxnotify_redrawcontents(object *box)
{
    auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box));
    if (!c)
        return;
    // Zeroed first, so the inset is 0 if the call below leaves the thickness unset.
    _jboxdrawparams params{};
    jbox_getdrawparams(reinterpret_cast<_jbox *>(box), view_, &params);
    // The inset leaves the border out of the repainted area; boxnotify_redraw passes 0 to cover
    // the border too.
    c->repaintCanvasInset(params.d_borderthickness);
}

void PatcherComponent::boxnotify_color(object *box)
{
    if (auto *c = boxComponentFromBox(box))
        c->repaint();
}

void PatcherComponent::boxnotify_annotation(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box))) {
        c->invalidateFrame();
        c->repaint();
    }
}

void PatcherComponent::boxnotify_inletoutlet(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->invalidateFrame();
}

void PatcherComponent::boxnotify_outline(object *box)
{
    // The redraw goes through the box itself rather than straight to the component, and only if
    // this view shows the box through a component.
    if (boxComponentFromBox(box))
        jbox_redraw(reinterpret_cast<_jbox *>(box));
}

void PatcherComponent::boxnotify_textmargins(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->notify_textmargins();
}

void PatcherComponent::boxnotify_grabfocus(object *box)
{
    auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box));
    if (!c)
        return;
    // A component the box contains, such as an editor of its own, gets the focus in preference to
    // the box component around it.
    juce::Component *target = c->getContainedComponent() ? c->getContainedComponent() : c;
    // Focus already inside the target is left alone, so a child that holds it does not lose it.
    // JUCE gives focus only to components that are on screen, hence the second test.
    if (!target->hasKeyboardFocus(true) && target->isShowing())
        target->grabKeyboardFocus();
}

void PatcherComponent::boxnotify_presentation_rect(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->notify_presentation_rect();
    updateBoundsLater();
}

void PatcherComponent::boxnotify_presentation(object *box)
{
    auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box));
    if (!c)
        return;
    c->notify_presentation();
    // The component's visibility is read after it has adapted to the mode: a box that is not shown
    // in presentation drops out of the selection here.
    if (!c->isVisible())
        deselectComponent(c);
}

void PatcherComponent::boxnotify_opaque(object *)
{
    // A box component is never opaque to the windowing library, whatever
    // the box says: its margin around the box is always see-through.
}

void PatcherComponent::boxnotify_useimagebuffer(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->updateBuffering();
}

void PatcherComponent::boxnotify_editonclick(object *box)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->notify_editonclick();
}

void PatcherComponent::boxnotify_text(object *box, symbol *)
{
    if (auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box)))
        c->notify_text();
}

/* ------------------------------------------------------------ cords */

void PatcherComponent::linenotify_newobject(object *cord)
{
    if (!cord || cordComponentFromCord(cord))
        return;
    auto *c = new PatchlineComponent(this, cord);
    addItem(cordTable_, cordList_, cord, c, kCordLayer);
    // Kept hidden until linenotify_hidden has decided whether the cord shows and, if so, given it
    // bounds.
    c->setVisible(false);
    linenotify_hidden(cord);
    redraw_cord_ends(cord);
    updateBoundsLater();
}

// Lets go of a cord's component while cord and component can still answer: the listeners hear of
// it before the component is deselected and detached, and the boxes at its ends are redrawn before
// it is given up.
void PatcherComponent::linenotify_free(object *cord)
{
    updateBoundsLater();
    auto *c = static_cast<PatchlineComponent *>(cordComponentFromCord(cord));
    // Called even when the cord has no component, in which case c is null: a connection in
    // progress may still refer to the cord.
    connectingLineFreed(cord, c);
    if (!c)
        return;
    // The record lets go first, so its exit reaches the listeners while
    // the component is whole.
    if (c == mouseNear_)
        updateMouseNearParameters(HITTEST_NOTHING, nullptr, 0);
    if (auto *d = getPatchlineDeleter(); d && d->getCord() == c) {
        // The member is cleared at once, so nobody finds the deleter through it while its deletion
        // waits.
        deleter_ = nullptr;
        deleteLater(d);
    }
    callListeners([this, c](PatcherComponentListener *l) { l->freeingLine(this, c); });
    deselectComponent(c);
    c->detach();
    redraw_cord_ends(cord);
    juce::Desktop::getInstance().getAnimator().cancelAnimation(c, false);
    freeCordComponent(cord);
}

void PatcherComponent::linenotify_hidden(object *cord)
{
    if (auto *c = cordComponentFromCord(cord)) {
        // Three things decide: whether the view is locked, whether it is in presentation, and the
        // cord's own hidden flag. A change of the first two needs a fresh look at the cords as
        // well.
        const bool shows =
            cord_shows(getLocked(), getPresentation(), jpatchline_get_hidden(cord) != 0);
        if (shows)
            c->updateComponentBounds();
        c->setVisible(shows);
    }
    updateBoundsLater();
}

void PatcherComponent::linenotify_linechanged(object *cord)
{
    if (auto *c = static_cast<PatchlineComponent *>(cordComponentFromCord(cord))) {
        c->notify_linechanged();
        // The handles of a cord follow its course, so they are refreshed only for a selected one,
        // and later rather than within this notification.
        if (c->isSelected())
            updatePatchlineHandleComponentsLater();
    }
    updateBoundsLater();
}

void PatcherComponent::linenotify_color(object *cord)
{
    if (auto *c = cordComponentFromCord(cord))
        c->repaint();
}

void PatcherComponent::linenotify_badge(object *cord)
{
    if (auto *c = static_cast<PatchlineComponent *>(cordComponentFromCord(cord)))
        c->updateBadge();
}

void PatcherComponent::linenotify_pulsate(object *cord)
{
    if (auto *c = static_cast<PatchlineComponent *>(cordComponentFromCord(cord)))
        c->updatePulsation();
}

void PatcherComponent::linenotify_watchpoint(object *cord)
{
    if (auto *c = static_cast<PatchlineComponent *>(cordComponentFromCord(cord)))
        c->watchpointGotMessage();
}

/* ---------------------------------------------------------- patcher */

void PatcherComponent::patchernotify_bgcolor()
{
    content_->repaint();
}

// Must run again whenever the lock state or the patcher's background lock changes. Unlocked with a
// locked background gives false; a locked view gives true whatever the background lock says, and
// so does a missing patcher, which is tested before it is asked.
void PatcherComponent::patchernotify_bglocked()
{
    // An editing view with a locked background lets no background box be
    // clicked.
    const bool takes = getLocked() || !patcher_ || jpatcher_get_bglocked(patcher_) == 0;
    // The first argument concerns the layer itself, which lets clicks through to what lies behind
    // it; the second decides whether the boxes in it can be clicked.
    layers_[kBackgroundBoxLayer]->setInterceptsMouseClicks(false, takes);
}

void PatcherComponent::patcherviewnotify_presentation()
{
    // A cord still being connected, or a transaction left open for it, is ended before the boxes
    // and cords of the other mode are shown.
    if (!pending_.empty() || transactionOpen_)
        abandonPendingLine(true);
    updateVisibilityOfContent(true, true);
}

void PatcherComponent::patcherviewnotify_locked(bool animate)
{
    // The view's state has already changed when this runs. Text being edited is closed first,
    // before the visibility of the content is switched.
    if (getLocked())
        if (BoxComponent *edited = getEditBoxComponent())
            edited->endEdit();
    // Fades only where the user can see them; a hidden view switches at
    // once, so it shows the right boxes when it is shown again.
    updateVisibilityOfContent(animate && isShowing(), false);
    patchernotify_bglocked();
    for (SelectableComponent *c : boxList_)
        if (object *box = static_cast<object *>(c->getObject())) {
            boxnotify_canhilite(box);
            // The rule of boxnotify_ignoreclick, applied in both directions: a box that ignores
            // clicks stops taking them on locking and takes them again on unlocking, so that it
            // can be selected and moved.
            const bool takes = !getLocked() || jbox_get_ignoreclick(box) == 0;
            c->setInterceptsMouseClicks(takes, takes);
        }
    // No loose cord end follows the mouse over a locked view.
    if (!pending_.empty() || transactionOpen_)
        abandonPendingLine(true);
    content_->repaint();
}

// Losing activation ends whatever depends on further input: held keys, a cord being connected and
// the unlocked interaction. Becoming active only repaints.
void PatcherComponent::patcherviewnotify_activate(bool active)
{
    if (!active) {
        flushKeysDown(); // their key-ups would go to another window
        if (!pending_.empty() || transactionOpen_)
            abandonPendingLine(true);
        clearUnlockedInteraction();
    }
    repaint();
}

void PatcherComponent::clearUnlockedInteraction()
{
    // The attribute is written only while it is on, so calls that have nothing to clear do not set
    // it again.
    if (view_ && getUnlockedInteraction())
        object_attr_setchar(view_, gensym("unlockedinteraction"), 0);
}

void PatcherComponent::patcherviewnotify_viewspan()
{
    updateBoundsLater();
}

/* --------------------------------------------------------- gestures */

void PatcherComponent::addPatcherComponentListener(PatcherComponentListener *l)
{
    // Null and listeners already present are ignored, so one that registers twice is called once
    // and one removal is enough. The search covers the component's own slots too.
    if (l && std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end())
        listeners_.push_back(l);
}

void PatcherComponent::removePatcherComponentListener(PatcherComponentListener *l)
{
    // The component's own slots stay where they are.
    if (!l)
        return;
    // The search starts behind the reserved slots. If there were 2 slots and 5 entries, only the
    // last 3 could be removed; with fewer entries than slots, the minimum keeps the start within
    // the vector and the range is empty.
    const auto from = listeners_.begin() + std::min<size_t>(listeners_.size(), kNumListenerSlots);
    listeners_.erase(std::remove(from, listeners_.end(), l), listeners_.end());
}


} // namespace kiv::view
