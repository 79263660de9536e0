// Mouse listeners through which any object hears the mouse on a view's
// canvas, the view at a screen point, and a box's component in a view.
#include "view/patcherview_internal.h"

#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "window/keycodes.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// One object hearing the mouse events of a view's canvas and everything
// in it. The object is held weakly: once it is freed it hears nothing.
class PatcherviewMouseListener : public juce::MouseListener {
public:
    // The view is kept as a plain pointer, unlike the object, so a listener has to be deleted
    // while its view is still valid.
    PatcherviewMouseListener(_patcherview *view, object *obj)
        : view_(view), object_(weakref_new(obj))
    {
    }

    ~PatcherviewMouseListener() override
    {
        // The component holds a bare pointer to this listener, so it must let go of it before the
        // memory does. A view without a component has nothing to be removed from.
        if (PatcherComponent *pc = component_of(view_))
            pc->removeMouseListener(this);
        weakref_free(object_);
    }

    object *getObject() const { return weak_get(object_); }
    // Once the object is freed this matches nothing, so its listener can no longer be removed by
    // object and stays listed until free_mouse_listeners.
    bool isFor(object *o) const { return o && getObject() == o; }

    void mouseMove(const juce::MouseEvent &e) override { send("mousemove", e); }
    void mouseEnter(const juce::MouseEvent &e) override { send("mouseenter", e); }
    void mouseExit(const juce::MouseEvent &e) override { send("mouseleave", e); }
    void mouseDown(const juce::MouseEvent &e) override { send("mousedown", e); }
    void mouseDrag(const juce::MouseEvent &e) override { send("mousedrag", e); }
    void mouseUp(const juce::MouseEvent &e) override { send("mouseup", e); }
    void mouseDoubleClick(const juce::MouseEvent &e) override { send("mousedoubleclick", e); }
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override
    {
        sendWheel(e, w.deltaX, w.deltaY);
    }

    // The event's point in canvas coordinates and its modifier bits.
    bool getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, _jpoint &pt, long &mods) const
    {
        PatcherComponent *pc = component_of(view_);
        if (!pc)
            return false;
        // The event may come from a component nested in the canvas, with a position relative to
        // that one; it is made relative to the canvas component before the conversion to canvas
        // coordinates.
        const juce::Point<int> p = e.getEventRelativeTo(pc).getPosition();
        pc->componentPositionToCanvas(pc, p.x, p.y, pt.x, pt.y);
        mods = static_cast<long>(kiv_modifiers_from_juce_modifier_keys(e.mods, 0));
        return true;
    }

    void send(const char *name, const juce::MouseEvent &e)
    {
        Call call;
        // A method for these events must take exactly the target, the view, the point by value and
        // the modifiers, since it is called through a cast pointer.
        if (prepare(name, e, call))
            kiv::fn_cast<void (*)(object *, object *, _jpoint, long)>(call.fn)(
                call.target, &view_->pv_ob, call.pt, call.mods);
    }

    void sendWheel(const juce::MouseEvent &e, double dx, double dy)
    {
        Call call;
        // The wheel method takes two more arguments, the horizontal and vertical deltas, passed on
        // just as JUCE reports them.
        if (prepare("mousewheel", e, call))
            kiv::fn_cast<void (*)(object *, object *, _jpoint, long, double, double)>(call.fn)(
                call.target, &view_->pv_ob, call.pt, call.mods, dx, dy);
    }

private:
    // The object's own method of that name (found as a direct call) and
    // what it is called with; false when there is nothing to send.
    struct Call {
        method fn = nullptr;
        object *target = nullptr;
        _jpoint pt{0, 0};
        long mods = 0;
    };

    // Looks the method up anew for each event, so nothing is cached that could outlive the object.
    bool prepare(const char *name, const juce::MouseEvent &e, Call &call) const
    {
        object *o = getObject();
        // An object needs methods only for the events it wants; the others are dropped here.
        if (!o || !zgetfn(o, S(name)))
            return false;
        // Function and target are looked up separately and used as a pair: the call goes to the
        // object the lookup names, not simply to o.
        call.fn = object_method_direct_getmethod(o, S(name));
        call.target = static_cast<object *>(object_method_direct_getobject(o, S(name)));
        // The point is worked out last, and only when there is something to call.
        return call.fn && call.target && getMouseCoordinatesAndModifiers(e, call.pt, call.mods);
    }

    _patcherview *view_;
    weakref *object_;
};

long pv_addmouselistener(_patcherview *x, object *obj)
{
    return patcherview_addmouselistener(x, obj);
}

long pv_removemouselistener(_patcherview *x, object *obj)
{
    return patcherview_removemouselistener(x, obj);
}

void *pv_boxcomponent(_patcherview *x, object *box, juce::Component **out)
{
    // When a check here or the thread check fails, *out is left untouched; past them it is always
    // written, with null when the view has no component.
    if (!x || !box || !out)
        return nullptr;
    if (!main_thread_or_refuse("boxcomponent"))
        return nullptr;
    PatcherComponent *pc = component_of(x);
    *out = pc ? pc->boxComponentFromBox(box) : nullptr;
    return *out;
}

} // namespace

// Must run while the view is still valid, because each listener's destructor reads its component
// through the view. With no list it does nothing, so a second call is harmless.
void free_mouse_listeners(_patcherview *x)
{
    if (!x->pv_mouselisteners)
        return;
    // Each is taken out of the list and off the component, then deleted.
    while (linklist_getsize(x->pv_mouselisteners) > 0) {
        auto *l = static_cast<PatcherviewMouseListener *>(
            linklist_getindex(x->pv_mouselisteners, 0));
        // Chucking unlinks the entry without freeing it; the delete below does that and also takes
        // the listener off the component.
        linklist_chuckindex(x->pv_mouselisteners, 0);
        delete l;
    }
    object_free(x->pv_mouselisteners);
    // Cleared so that a later patcherview_addmouselistener starts a new list.
    x->pv_mouselisteners = nullptr;
}

void add_mouse_methods(kivclass *c)
{
    class_addmethod(c, kiv::as_method(pv_addmouselistener), "addmouselistener", A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_removemouselistener), "removemouselistener", A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_boxcomponent), "boxcomponent", A_CANT, 0);
}

} // namespace kiv::view

using namespace kiv::view;

extern "C" long patcherview_addmouselistener(_patcherview *x, object *obj)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || !obj || !main_thread_or_refuse("addmouselistener"))
        return -1;
    // The list is made with the first listener, so views nobody listens to carry none.
    if (!x->pv_mouselisteners) {
        x->pv_mouselisteners = linklist_new();
        if (!x->pv_mouselisteners)
            return -1;
        // The entries are C++ objects, which the list must not free as its own; they end only by
        // delete.
        linklist_flags(x->pv_mouselisteners, LINKLIST_FLAG_NOFREE);
    }
    // Duplicates are not looked for: an object added twice has two listeners and hears each event
    // twice, until a single removal drops both.
    auto *l = new PatcherviewMouseListener(x, obj);
    // With true the listener also hears events of all components nested in the canvas, such as
    // those of boxes.
    pc->addMouseListener(l, true);
    linklist_append(x->pv_mouselisteners, l);
    return 0;
}

extern "C" long patcherview_removemouselistener(_patcherview *x, object *obj)
{
    if (!x || !obj || !x->pv_mouselisteners || !main_thread_or_refuse("removemouselistener"))
        return -1;
    long removed = 0;
    // Runs from the end because chucking shifts later entries down. If entries 0 and 1 both belong
    // to obj, a forward loop would remove 0 and then skip the other, which has moved into its
    // place.
    for (long i = static_cast<long>(linklist_getsize(x->pv_mouselisteners)); --i >= 0;) {
        auto *l = static_cast<PatcherviewMouseListener *>(
            linklist_getindex(x->pv_mouselisteners, i));
        if (l && l->isFor(obj)) {
            linklist_chuckindex(x->pv_mouselisteners, i);
            delete l;
            removed++;
        }
    }
    // Finding no listener for the object counts as failure, as does a view without a list.
    return removed ? 0 : -1;
}

extern "C" object *patcherview_findpatcherview(long x, long y)
{
    if (!main_thread_or_refuse("findpatcherview"))
        return nullptr;
    const juce::Point<int> at(static_cast<int>(x), static_cast<int>(y));
    // The desktop answers the innermost component at the screen point, perhaps a box or something
    // inside it, so the loop climbs through the parents to the nearest canvas. Null when the point
    // is over no component or none of the parents is one.
    juce::Component *c = juce::Desktop::getInstance().findComponentAt(at);
    for (; c; c = c->getParentComponent())
        if (auto *pc = dynamic_cast<PatcherComponent *>(c))
            return pc->getView();
    return nullptr;
}

extern "C" object *patcherview_getmixerpatcherowner(object *view)
{
    if (!view)
        return nullptr;
    // The owner is looked up on the top patcher, so a view of a subpatcher gets the same answer as
    // a view of its top one.
    object *patcher = static_cast<object *>(object_attr_getobj(view, gensym("patcher")));
    object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    object *owner = nullptr;
    // The lookup answers 0 on success; anything else means no owner is recorded there.
    if (!top || object_obex_lookup(top, gensym("##mixerpatcherowner##"), &owner) != 0)
        return nullptr;
    return owner;
}
