// The window class "jwind" in its first, plain form, until the document
// windows exist: a top-level window around a view's component that
// answers what a view asks of the window that holds it, and the class
// functions "closeall" and "iterate" that quitting and the walks over
// every open patcher look up. Registered only when no class of that name
// exists.
//
// Closing asks first when the patcher has unsaved changes (Save, Don't
// Save, Cancel); a closed window hides its view. Closing the last visible
// window quits, as closing the console does. Main thread only.
#include "view/patcherview_internal.h"

#include "app/quit.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Forward declared because StandInWind holds a pointer to the window and the window holds one
// back.
class StandInTopLevel;

// The object header has to stay the first member, since window objects are cast between object
// pointers and StandInWind pointers all through this code. The obex and refcount fields are
// registered by offset in standinwindow_initclass.
struct StandInWind {
    object ob;
    void *obex;
    // Null once free_native_windows has run, so every function that uses it checks first.
    StandInTopLevel *window;  // owned
    weakref *assoc;           // the view that made it
    weakref *commandtarget;
    // Raised by retain and imbed, lowered by release; above zero, wind_close normally just hides
    // the window and asks nothing.
    long refcount;
    char active;
};

// Null until standinwindow_initclass has registered the class here; wind_new allocates from it.
kivclass *s_class = nullptr;

// Every window object in creation order.
std::vector<StandInWind *> &windows()
{
    // The pointers are not owned: wind_new appends and wind_free erases. A walk that calls out to
    // other code must copy the list first, as wind_closeall and wind_iterate do.
    static std::vector<StandInWind *> list;
    return list;
}

long wind_close(StandInWind *x);

// The native frame around the view's component. It is created off the desktop, so it has no peer
// until wind_vis adds it.
class StandInTopLevel : public juce::DocumentWindow {
public:
    explicit StandInTopLevel(StandInWind *owner)
        : juce::DocumentWindow("", juce::Colours::white, juce::DocumentWindow::allButtons,
                               false),
          owner_(owner)
    {
        setUsingNativeTitleBar(true);
        // The keyboard goes to the canvas inside, never to the frame.
        setWantsKeyboardFocus(false);
        setResizable(true, false);
    }

    void closeButtonPressed() override
    {
        // A refused close ends here, with the window still open and no quit. Past this call no
        // member is read, only the address of this is compared, because closing runs the view's
        // own code.
        if (wind_close(owner_) != 0)
            return;
        // Without an application menu the last window closing quits.
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;) {
            // Every visible top-level window of the program counts, not just those of this class:
            // with one patcher closing and another window still showing, nothing quits. Hidden
            // windows don't count.
            auto *w = juce::TopLevelWindow::getTopLevelWindow(i);
            if (w != this && w->isVisible())
                return;
        }
        if (auto *kivobj = static_cast<object *>(gensym("kiv")->thing))
            object_method_typed(kivobj, gensym("quit"), 0, nullptr, nullptr);
    }

    void activeWindowStatusChanged() override
    {
        owner_->active = isActiveWindow() ? 1 : 0;
    }

private:
    StandInWind *owner_;
};

// Null once the view is gone, as the reference is weak; callers have to allow for that.
object *owner_of(StandInWind *x)
{
    return weak_get(x->assoc);
}

juce::Component *component_of_owner(StandInWind *x)
{
    // The view is asked only if it has a patchercomponent method. It answers through the pointer
    // argument, which starts as null so that an unanswered call still gives null.
    object *o = owner_of(x);
    if (!o || !zgetfn(o, S("patchercomponent")))
        return nullptr;
    juce::Component *c = nullptr;
    object_method(o, S("patchercomponent"), &c);
    return c;
}

void update_title(StandInWind *x)
{
    object *o = owner_of(x);
    if (!x->window || !o)
        return;
    symbol *t = object_attr_getsym(o, S("title"));
    x->window->setName(juce::String::fromUTF8(t && t->name ? t->name : ""));
}

// Expects the owning view as the first argument and returns null without one. The view's component
// may be missing at this point; wind_vis then tries again.
void *wind_new(symbol *, long argc, atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv))
        return nullptr;
    auto *x = reinterpret_cast<StandInWind *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    auto *owner = static_cast<object *>(atom_getobj(argv));
    x->assoc = weakref_new(owner);
    x->commandtarget = weakref_new(owner);
    x->refcount = 0;
    x->active = 0;
    // Registration and attachment to the owner are undone in wind_free by the detach and
    // unregister calls there.
    object_register(S("nobox"), symbol_unique(), &x->ob);
    object_attach_byptr_register(&x->ob, owner, S("nobox"));
    x->window = new StandInTopLevel(x);
    if (juce::Component *c = component_of_owner(x)) {
        // Read before the component goes into the window, which repositions it inside the frame.
        const juce::Rectangle<int> r = c->getBounds();
        x->window->setContentNonOwned(c, true);
        // A component at 100, 80 sized 400 by 300 gives the window those very bounds; one at 0, 0
        // gives only its size, leaving the window's position alone.
        if (r.getX() != 0 || r.getY() != 0)
            x->window->setBounds(r);
        else
            x->window->setSize(r.getWidth(), r.getHeight());
    }
    update_title(x);
    windows().push_back(x);
    return x;
}

void wind_free(StandInWind *x)
{
    // Leaves the list first, so that no walk over the windows can reach an object being torn down.
    auto &list = windows();
    list.erase(std::remove(list.begin(), list.end(), x), list.end());
    // Has to come before weakref_free below, since the owner is looked up through that reference.
    if (object *o = owner_of(x))
        object_detach_byptr(&x->ob, o);
    if (x->window) {
        // The component belongs to the view, so the window lets go of it before being deleted.
        x->window->clearContentComponent();
        delete x->window;
        x->window = nullptr;
    }
    weakref_free(x->assoc);
    weakref_free(x->commandtarget);
    object_unregister(&x->ob);
}

void wind_vis(StandInWind *x, long front)
{
    if (!x->window)
        return;
    // The content is missing after wind_invis with closing set, or when the view had no component
    // in wind_new. Passing false keeps the window's present size and fits the content to it.
    if (!x->window->getContentComponent())
        if (juce::Component *c = component_of_owner(x))
            x->window->setContentNonOwned(c, false);
    update_title(x);
    // Needed on the first showing, because the constructor keeps the window off the desktop.
    if (!x->window->isOnDesktop())
        x->window->addToDesktop();
    x->window->setVisible(true);
    if (front)
        x->window->toFront(true);
}

void wind_invis(StandInWind *x, long closing)
{
    if (!x->window)
        return;
    x->window->setVisible(false);
    // A plain hide keeps the component in place; a closing one releases it, and wind_vis puts it
    // back if the window is shown again.
    if (closing)
        x->window->clearContentComponent();
}

void wind_getrect(StandInWind *x, _jrect *r)
{
    if (!x->window || !r)
        return;
    const auto b = x->window->getBounds();
    *r = _jrect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
}

void wind_setrect(StandInWind *x, const _jrect *r)
{
    // Without a window the caller's rectangle is ignored, just as wind_getrect leaves it
    // unwritten.
    if (!x->window || !r)
        return;
    // Rounds to the nearest pixel with halves going away from zero: 10.5 becomes 11 and -10.5
    // becomes -11.
    x->window->setBounds(int(std::lround(r->x)), int(std::lround(r->y)),
                         int(std::lround(r->width)), int(std::lround(r->height)));
}

// One shared yes for both focusonvis and paintsbackground.
void *wind_one(StandInWind *)
{
    return reinterpret_cast<void *>(1);
}

void wind_retain(StandInWind *x)
{
    x->refcount++;
}

void wind_release(StandInWind *x)
{
    x->refcount--;
}

void *wind_getwind(StandInWind *x)
{
    return x;
}

void *wind_getsyswind(StandInWind *x)
{
    // The peer exists only while the window is on the desktop, so the handle is null before the
    // first wind_vis.
    auto *peer = x->window ? x->window->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

void wind_getcomponentpeer(StandInWind *x, juce::ComponentPeer **out)
{
    if (out)
        *out = x->window ? x->window->getPeer() : nullptr;
}

void *wind_getowner(StandInWind *x)
{
    return owner_of(x);
}

kiv_err wind_notify(StandInWind *x, symbol *, symbol *msg, void *sender, void *data)
{
    // Only attribute changes of the owning view matter; data is then the attribute object, which
    // is asked for its name.
    if (sender != owner_of(x) || msg != S("attr_modified") || !data)
        return 0;
    auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), S("getname")));
    if (name == S("title"))
        update_title(x);
    return 0;
}

// Returns 0 on success. Anything else makes wind_close refuse, so the changes are not lost with a
// failed save.
long wind_save(StandInWind *x)
{
    object *o = owner_of(x);
    object *p = o ? static_cast<object *>(object_attr_getobj(o, S("patcher"))) : nullptr;
    if (!p || !jpatcher_is(p))
        return -1;
    auto *jp = reinterpret_cast<_jpatcher *>(p);
    // Saving under a new name comes with the document windows: a patcher
    // that never had a file refuses.
    if (!jp->p_filename || !*jp->p_filename->name || jp->p_path == 0)
        return -1;
    return jpatcher_saveto(jp, o, jp->p_filename->name, static_cast<short>(jp->p_path), 0);
}

// The close flow: 0 when the window closed (its view hidden), -1 when
// the close was refused.
long wind_close(StandInWind *x)
{
    object *o = owner_of(x);
    // With the view gone there is nothing to save or ask, so the close counts as done.
    if (!o) {
        if (x->window)
            x->window->setVisible(false);
        return 0;
    }
    // A retained window is hidden without the question about unsaved changes, and the dirty flag
    // stays set. A view whose refcountoverride answers nonzero goes through the full close
    // instead.
    if (x->refcount > 0 && !(zgetfn(o, S("refcountoverride")) &&
                             object_method(o, S("refcountoverride")))) {
        object_method(o, S("hidewindow"));
        return 0;
    }
    if (zgetfn(o, S("forbidclose")) && object_method(o, S("forbidclose")))
        return -1;
    if (object_attr_getchar(o, S("dirty"))) {
        if (x->window && x->window->isVisible())
            x->window->toFront(true);
        // The question shows the first of filename, name and title that isn't empty, or an empty
        // name if none is.
        symbol *name = object_attr_getsym(o, S("filename"));
        if (!name || !*name->name)
            name = object_attr_getsym(o, S("name"));
        if (!name || !*name->name)
            name = object_attr_getsym(o, S("title"));
        const long answer =
            wind_advise(&x->ob, str_tr("Save changes to %s before closing?"),
                        name && name->name ? name->name : "");
        if (answer == 3) // Cancel
            return -1;
        // Clearing the flag keeps a later close from asking again about changes the user has
        // already given up.
        if (answer == 2) // Don't Save
            object_attr_setchar(o, S("dirty"), 0);
        else if (answer == 1 && wind_save(x) != 0)
            return -1;
    }
    object_method(o, S("hidewindow"));
    return 0;
}

long wind_close_message(StandInWind *x)
{
    return wind_close(x);
}

// Class functions.

void *wind_closeall(void)
{
    // Newest first; a copy, as a close may free windows.
    std::vector<StandInWind *> list = windows();
    // Stops at the first refusal. With windows A, B and C made in that order, C closes first; if B
    // is cancelled, A is never asked and the result is -1.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto &now = windows();
        // Compares addresses only, so an entry freed by an earlier close is skipped without being
        // read.
        if (std::find(now.begin(), now.end(), *it) == now.end())
            continue;
        if (wind_close(*it) != 0)
            return reinterpret_cast<void *>(intptr_t(-1));
    }
    return nullptr;
}

using iterate_fn = long (*)(object *owner, void *arg, object *window);

// Calls fn for each window that still has its view, newest first, until one call returns nonzero;
// that value becomes the result. Null means the walk ran to its end.
void *wind_iterate(iterate_fn fn, void *arg)
{
    if (!fn)
        return nullptr;
    std::vector<StandInWind *> list = windows();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto &now = windows();
        if (std::find(now.begin(), now.end(), *it) == now.end())
            continue;
        object *o = owner_of(*it);
        if (!o)
            continue;
        if (long r = fn(o, arg, &(*it)->ob))
            return reinterpret_cast<void *>(intptr_t(r));
    }
    return nullptr;
}

// Shared getter of the attributes that mirror the view: the attribute's own name is looked up on
// the owner, so both sides must use the same name.
kiv_err get_owner_attr(object *w, object *attr, long *ac, atom **av)
{
    auto *x = reinterpret_cast<StandInWind *>(w);
    object *o = owner_of(x);
    symbol *name = reinterpret_cast<_attr *>(attr)->name;
    if (!o)
        return -1;
    return object_attr_getvalueof(o, name, ac, av);
}

kiv_err get_assoc(object *w, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    // Holds a null object once the view is gone.
    atom_setobj(*av, owner_of(reinterpret_cast<StandInWind *>(w)));
    return 0;
}

kiv_err get_commandtarget(object *w, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setobj(*av, weak_get(reinterpret_cast<StandInWind *>(w)->commandtarget));
    return 0;
}

kiv_err set_commandtarget(object *w, object *, long ac, atom *av)
{
    auto *x = reinterpret_cast<StandInWind *>(w);
    // Anything but an object, an empty list included, clears the target.
    weak_set(&x->commandtarget,
             ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av))
                                                        : nullptr);
    return 0;
}

kiv_err get_hasgrow(object *w, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    auto *x = reinterpret_cast<StandInWind *>(w);
    // Gives 1 while the native window exists, as its constructor makes it resizable, and 0 after
    // free_native_windows.
    atom_setlong(*av, x->window && x->window->isResizable() ? 1 : 0);
    return 0;
}

// At quit the native windows go, so that none outlives the windowing
// library; the window objects stay with their views.
void *free_native_windows(void *)
{
    // Walks the live list, since only the native windows are deleted here and no entry is removed.
    // A later wind_free finds the pointer null and skips its window part.
    for (StandInWind *x : windows()) {
        if (!x->window)
            continue;
        x->window->clearContentComponent();
        delete x->window;
        x->window = nullptr;
    }
    return nullptr;
}

} // namespace

void standinwindow_initclass()
{
    // Does nothing on a second call, or when another jwind class is already registered.
    if (s_class || class_findbyname(S("nobox"), S("jwind")))
        return;
    kivclass *c = class_new("jwind", kiv::as_method(wind_new), kiv::as_method(wind_free),
                            sizeof(StandInWind), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(StandInWind, obex)));
    struct Row {
        const char *name;
        method fn;
    };
    const Row rows[] = {
        {"vis", kiv::as_method(wind_vis)},
        {"invis", kiv::as_method(wind_invis)},
        {"getrect", kiv::as_method(wind_getrect)},
        {"setrect", kiv::as_method(wind_setrect)},
        {"focusonvis", kiv::as_method(wind_one)},
        {"paintsbackground", kiv::as_method(wind_one)},
        {"retain", kiv::as_method(wind_retain)},
        {"imbed", kiv::as_method(wind_retain)},
        {"release", kiv::as_method(wind_release)},
        {"getwind", kiv::as_method(wind_getwind)},
        {"getsyswind", kiv::as_method(wind_getsyswind)},
        {"getcomponentpeer", kiv::as_method(wind_getcomponentpeer)},
        {"getassoc", kiv::as_method(wind_getowner)},
        {"getowner", kiv::as_method(wind_getowner)},
        {"notify", kiv::as_method(wind_notify)},
        {"closeall", kiv::as_method(wind_closeall)},
        {"iterate", kiv::as_method(wind_iterate)},
    };
    // These take raw C arguments instead of atoms. The closeall and iterate entries have no window
    // parameter, so they must be looked up and called directly, not sent to a window.
    for (const Row &r : rows)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    class_addmethod(c, kiv::as_method(wind_close_message), "close", 0);
    constexpr long kReadOnly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    // The first letter picks the type: patcher is an object attribute, the other five are atom
    // attributes.
    for (const char *n : {"patcher", "filepath", "title", "dirty", "visible", "listwindow"})
        if (object *a = attribute_new(n, S(n[0] == 'p' ? "object" : "atom"), kReadOnly,
                                      kiv::as_method(get_owner_attr), nullptr))
            class_addattr(c, a);
    if (object *a = attribute_new("assoc", S("object"), kReadOnly, kiv::as_method(get_assoc),
                                  nullptr))
        class_addattr(c, a);
    if (object *a = attribute_new("commandtarget", S("object"), 0,
                                  kiv::as_method(get_commandtarget),
                                  kiv::as_method(set_commandtarget)))
        class_addattr(c, a);
    if (object *a = attribute_new("hasgrow", S("char"), kReadOnly, kiv::as_method(get_hasgrow),
                                  nullptr))
        class_addattr(c, a);
    if (object *a = attr_offset_new("refcount", S("long"), 0, nullptr, nullptr,
                                    static_cast<long>(offsetof(StandInWind, refcount))))
        class_addattr(c, a);
    class_register(S("nobox"), c);
    s_class = c;
    // Runs free_native_windows at quit; installed only when this class was the one registered.
    quittask_install(kiv::as_method(free_native_windows), nullptr);
}

} // namespace kiv::view
