// What objects in boxes, the patcher and other windows ask of a view's
// canvas: the offset, scrolling, tinges, targets, disabling, focus,
// children on top, and the contained components and progress bars of
// boxes. Each does nothing (or answers as it says) without a component;
// a box with no component in the view answers -1. Main thread.
#include "view/patcherview_commands.h"

#include "box/jbox.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"
#include "browser/views/patcherbrowser.h"
#include "view/boxcomponent.h"
#include "view/canvasmarkers.h"
#include "view/patcherview_internal.h"

#include <algorithm>
#include <vector>

namespace kiv::view {

// The file-browser slide-out shown for a view, or null.
object *patcherbrowser_visiblefortarget(object *view)
{
    // The leading :: reaches the global function of the same name. Without it the call would find
    // this wrapper itself and recurse without end.
    return ::patcherbrowser_visiblefortarget(view);
}

/* -------------------------------------------------- component side */

long PatcherComponent::tinge(const CanvasRect &r, bool hilite, bool scrollToShow, bool animate,
                             bool persistent)
{
    // Tinges that faded by themselves leave their numbers behind.
    for (auto it = tinges_.begin(); it != tinges_.end();)
        it = it->second ? std::next(it) : tinges_.erase(it);
    // The scroll needs both scroll bars on screen: a canvas showing one bar or none stays where it
    // is, even when the caller asked for it.
    if (scrollToShow && viewport_ && viewport_->isVerticalScrollBarShown() &&
        viewport_->isHorizontalScrollBarShown())
        scrollViewportToShow(r, animate);
    auto *t = new TingeComponent(r, this);
    t->show(hilite, persistent);
    // Handles are numbers, never pointers: a stale one finds nothing.
    const long handle = nextTinge_++;
    // The map does not keep the component alive. Once a tinge is deleted its entry reads as null,
    // which is what the sweep at the top, getTingeCount and getTinge test for.
    tinges_[handle] = t;
    return handle;
}

// The entry goes at once although the component is merely told to fade, so getTinge answers null
// for this handle from here on. A second call with the same handle finds no entry and does
// nothing.
void PatcherComponent::fadeTingeAndDelete(long handle)
{
    auto it = tinges_.find(handle);
    if (it == tinges_.end())
        return;
    if (TingeComponent *t = it->second.getComponent())
        t->fadeNow();
    tinges_.erase(it);
}

// Entries of deleted tinges stay until the next tinge() sweeps them, so the size of the map can be
// too high: three entries of which one has faded count as 2.
long PatcherComponent::getTingeCount() const
{
    return long(std::count_if(tinges_.begin(), tinges_.end(),
                              [](const auto &e) { return e.second != nullptr; }));
}

// Null stands for an unknown handle and for a tinge that has already gone; callers cannot tell the
// two apart.
TingeComponent *PatcherComponent::getTinge(long handle) const
{
    auto it = tinges_.find(handle);
    return it == tinges_.end() ? nullptr : it->second.getComponent();
}

// The old screen goes first in both cases, so disabling twice replaces it instead of stacking a
// second one, and enabling an enabled patcher changes nothing.
void PatcherComponent::setPatcherDisabled(bool disabled)
{
    disableScreen_.reset();
    if (!disabled)
        return;
    disableScreen_ = std::make_unique<PatcherComponentDisableScreen>(this);
    addAndMakeVisible(disableScreen_.get());
    // False raises the screen without activating it or asking for the keyboard focus.
    disableScreen_->toFront(false);
}

// One target at a time: showing a new one removes the one before. The coordinates are cut toward
// zero, so 12.9 becomes 12.
void PatcherComponent::showTarget(double x, double y)
{
    hideTarget();
    auto *t = new PaletteTargetComponent(this, int(x), int(y));
    layers_[kOverlayLayer]->addItem(t, true);
    t->updateComponentBounds();
    t->setVisible(true);
    target_ = t;
}

void PatcherComponent::hideTarget()
{
    if (PaletteTargetComponent *t = target_.getComponent()) {
        // The layer must let go of the item before the delete, or it would be left holding a
        // dangling pointer. When the component is already gone, getComponent() is null and both
        // steps are skipped.
        layers_[kOverlayLayer]->removeItem(t);
        delete t;
    }
    target_ = nullptr;
}

juce::Colour PatcherComponent::getAssistanceTextColor()
{
    return juce::Colours::white;
}

juce::Colour PatcherComponent::getAssistanceBackgroundColor()
{
    return juce::Colours::black.withAlpha(0.55f);
}

// Adding a child does not pass ownership in JUCE: whoever made the component still has to delete
// it. A child that is already here is just raised again.
void PatcherComponent::addChildOnTop(juce::Component *child)
{
    if (!child)
        return;
    addAndMakeVisible(child);
    child->toFront(false);
}

namespace {

using V = _patcherview;

// Null when the view has no component, when box is null, or when what the canvas holds for the box
// is not a BoxComponent.
BoxComponent *box_component(V *x, object *box)
{
    PatcherComponent *pc = component_of(x);
    return pc && box ? dynamic_cast<BoxComponent *>(pc->boxComponentFromBox(box)) : nullptr;
}

void pv_updateoffset(V *x, double dx, double dy)
{
    if (PatcherComponent *pc = component_of(x))
        pc->updateOffset(dx, dy);
}

void pv_scrollto(V *x, double cx, double cy, long animate)
{
    if (PatcherComponent *pc = component_of(x))
        pc->scrollViewportTo(cx, cy, animate != 0);
}

void pv_scrollviewtoshow(V *x, const _jrect *r, long animate)
{
    if (PatcherComponent *pc = component_of(x); pc && r)
        pc->scrollViewportToShow({r->x, r->y, r->width, r->height}, animate != 0);
}

void pv_scrollselectedobjectsintoview(V *x, long animate)
{
    if (PatcherComponent *pc = component_of(x))
        pc->scrollSelectedObjectsIntoView(animate != 0);
}

void pv_dragactive(V *x, long active)
{
    if (PatcherComponent *pc = component_of(x)) {
        pc->setDragAndDropActive(active != 0);
        // Runs at the start of a drag and at its end. The 1 asks for shrinking; without that bit
        // the slide-out would be freed and the lookup below could not reach it with "mouseup".
        patcherview_hideslideouts(x, 1);
        // The drag ended over the canvas: a slide-out it shrank goes.
        if (!active)
            if (object *slideout = kiv::view::patcherbrowser_visiblefortarget(&x->pv_ob))
                object_method(slideout, gensym("mouseup"));
    }
}

void pv_showtarget(V *x, long show, double cx, double cy)
{
    if (PatcherComponent *pc = component_of(x)) {
        if (show)
            pc->showTarget(cx, cy);
        else
            pc->hideTarget();
    }
}

// The handle travels as a number inside the pointer result. It must be cast back, not
// dereferenced, and 0 arrives as null.
void *pv_tinge(V *x, long count, atom *boxes, atom *actions, long a, long b, long c)
{
    return reinterpret_cast<void *>(intptr_t(patcherview_tinge(x, count, boxes, actions, a, b, c)));
}

void pv_fadetinge(V *x, long handle)
{
    if (PatcherComponent *pc = component_of(x))
        pc->fadeTingeAndDelete(handle);
}

void *pv_disableui(V *x, long flag)
{
    if (PatcherComponent *pc = component_of(x))
        pc->setPatcherDisabled(flag != 0);
    return nullptr;
}

void pv_select(V *x)
{
    if (PatcherComponent *pc = component_of(x))
        pc->getContentComponent()->grabKeyboardFocus();
}

void *pv_hasfocus(V *x)
{
    PatcherComponent *pc = component_of(x);
    // True also counts focus held by a child component, not just by the canvas component itself.
    return reinterpret_cast<void *>(intptr_t(pc && pc->hasKeyboardFocus(true) ? 1 : 0));
}

void pv_setchildcomponent(V *x, juce::Component *child)
{
    if (PatcherComponent *pc = component_of(x))
        pc->addChildOnTop(child);
}

// Unlike the messages built on on_box, a box without a component gives null here, not -1. The
// result is also written to out, null included, so the caller's variable is set either way.
void *pv_getcontainedcomponent(V *x, object *box, juce::Component **out)
{
    BoxComponent *bc = box_component(x, box);
    juce::Component *c = bc ? bc->getContainedComponent() : nullptr;
    if (out)
        *out = c;
    return c;
}

// Runs op on the box's component in this view; -1 when it has none there
// (a component handed over then stays the caller's).
template <typename Op> void *on_box(V *x, object *box, Op op)
{
    // Success is null and failure is -1, a non-null pointer, so a caller has to compare with -1
    // rather than test for null.
    BoxComponent *bc = box_component(x, box);
    if (!bc)
        return reinterpret_cast<void *>(intptr_t(-1));
    op(bc);
    return nullptr;
}

void *pv_setcontainedcomponent(V *x, object *box, juce::Component *c)
{
    return on_box(x, box, [c](BoxComponent *bc) { bc->setContainedComponent(c); });
}

void *pv_startprogress(V *x, object *box, double *value)
{
    // The pointer itself is handed on; the number behind it is not read or copied here.
    return on_box(x, box, [value](BoxComponent *bc) { bc->startProgress(value); });
}

void *pv_stopprogress(V *x, object *box)
{
    return on_box(x, box, [](BoxComponent *bc) { bc->stopProgress(); });
}

void *pv_forgetcontainedcomponent(V *x, object *box)
{
    return on_box(x, box, [](BoxComponent *bc) { bc->forgetContainedComponent(); });
}

} // namespace

void add_service_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method fn;
    };
    // as_method drops the signatures and A_CANT declares no argument types, so callers must pass
    // just what each function takes: a long sent where "scrollto" expects a double would be
    // misread.
    const Row rows[] = {
        {"updateoffset", as_method(pv_updateoffset)},
        {"scrollto", as_method(pv_scrollto)},
        {"scrollviewtoshow", as_method(pv_scrollviewtoshow)},
        {"scrollselectedobjectsintoview", as_method(pv_scrollselectedobjectsintoview)},
        {"showtarget", as_method(pv_showtarget)},
        {"tinge", as_method(pv_tinge)},
        {"fadetinge", as_method(pv_fadetinge)},
        {"disableui", as_method(pv_disableui)},
        {"select", as_method(pv_select)},
        {"hasfocus", as_method(pv_hasfocus)},
        {"setchildcomponent", as_method(pv_setchildcomponent)},
        {"setcontainedcomponent", as_method(pv_setcontainedcomponent)},
        {"getcontainedcomponent", as_method(pv_getcontainedcomponent)},
        {"startprogress", as_method(pv_startprogress)},
        {"stopprogress", as_method(pv_stopprogress)},
        {"forgetcontainedcomponent", as_method(pv_forgetcontainedcomponent)},
    };
    for (const Row &r : rows)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    // Typed: the patcher tells its views with object_method_long, which
    // the kernel refuses for direct methods; a direct call still works.
    class_addmethod(c, as_method(pv_dragactive), "dragactive", A_LONG, 0);
}

} // namespace kiv::view

using kiv::view::component_of;
using kiv::view::PatcherComponent;

extern "C" {

// Each box may handle the tinge itself through "tingeaction"; those that don't are gathered under
// a single tinge over their common span. 0 means that nothing was drawn or that the tinge is not
// persistent.
long patcherview_tinge(_patcherview *x, long count, atom *boxes, atom *actions, long flaga,
                       long flagb, long flagc)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || !boxes || count <= 0 || !x->pv_patcher)
        return 0;
    auto *p = reinterpret_cast<_jpatcher *>(x->pv_patcher);
    std::vector<atom> listed;
    for (long i = 0; i < count; i++) {
        // A box that cannot be resolved is skipped, but i still advances, so actions[i] stays
        // paired with boxes[i].
        _jbox *box = jpatcher_boxfromatom(p, boxes + i);
        if (!box)
            continue;
        object *o = jbox_get_object(&box->b_ob);
        if (!o)
            o = &box->b_ob;
        // Starts at 0, so an object that has no "tingeaction", or leaves the flag alone, still
        // gets the shared tinge.
        long handled = 0;
        if (zgetfn(o, gensym("tingeaction")))
            object_method(o, gensym("tingeaction"), actions ? actions + i : nullptr, &handled);
        if (handled)
            continue;
        // The span is asked for boxes, so the object is traced back to its box through "#B"; when
        // that finds nothing, the box resolved above stands in.
        object *holder = nullptr;
        if (object_obex_lookup(o, gensym("#B"), &holder) != 0 || !holder)
            holder = &box->b_ob;
        atom a;
        atom_setobj(&a, holder);
        listed.push_back(a);
    }
    if (listed.empty())
        return 0;
    _jrect span{0, 0, 0, 0};
    if (jpatcher_boxspan(p, &x->pv_ob, long(listed.size()), listed.data(), &span) != 0 ||
        span.width <= 0 || span.height <= 0)
        return 0;
    const long handle = pc->tinge({span.x, span.y, span.width, span.height}, false, flaga != 0,
                                  flagb != 0, flagc != 0);
    // A tinge that is not persistent is on screen too, but its handle is withheld: with flagc 0
    // the answer is 0 even on success.
    return flagc ? handle : 0;
}

void patcherview_hideslideouts(_patcherview *x, long flags)
{
    object *slideout = x ? kiv::view::patcherbrowser_visiblefortarget(&x->pv_ob) : nullptr;
    if (!slideout)
        return;
    // Just the lowest bit counts: flags 1 or 3 shrink the slide-out and leave it alive, 0 or 2
    // free it.
    if (flags & 1)
        object_method(slideout, gensym("shrink"));
    else
        object_free(slideout);
}

} // extern "C"
