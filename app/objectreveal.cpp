/*
 * Turns an object into the patcher view that shows it, then sends that view messages to highlight
 * or inspect. Everything goes through object_reveal, which finds the patcher, takes a copy of its
 * view list and picks, makes or shows a view. The show and inspect calls reveal only their first
 * object and send the whole group to that one view, so the objects are expected to share a
 * patcher. No state is kept between calls.
 */
#include "app/objectreveal.h"

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_show.h"

#include <cstdint>
#include <vector>

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// The object's own "#P" entry wins. Only a "newobj" or a class with the UI flag is then treated as
// a box, because jbox_get_object is meant for boxes alone.
object *patcher_of(object *x)
{
    object *patcher = nullptr;
    if (object_obex_lookup(x, sym("#P"), &patcher) == 0 && patcher)
        return patcher;
    kivclass *c = object_class(x);
    const bool box = object_classname(x) == sym("newobj") || (c && (c->flags & CLASS_FLAG_UI));
    if (!box)
        return nullptr;
    // An interface object can be its own inner object; looking it up again would only repeat the
    // failed search.
    object *inner = jbox_get_object(x);
    if (inner && inner != x && object_obex_lookup(inner, sym("#P"), &patcher) == 0 && patcher)
        return patcher;
    return nullptr;
}

std::vector<object *> views_of(object *patcher)
{
    std::vector<object *> out;
    _linklist *views = reinterpret_cast<_jpatcher *>(patcher)->p_views;
    for (long i = 0; views && i < linklist_getsize(views); i++)
        out.push_back(static_cast<object *>(linklist_getindex(views, i)));
    return out;
}

bool held_by_bpatcher(object *view)
{
    if (!my_object_getmethod(view, sym("getholder")))
        return false;
    auto *holder = static_cast<object *>(object_method(view, sym("getholder")));
    return holder && object_classname(holder) == sym("bpatcher_holder");
}

// The answer comes back through the pointer argument, so it stays null when the patcher writes
// nothing there.
object *assoc_of(object *patcher)
{
    object *assoc = nullptr;
    object_method(patcher, sym("getassoc"), &assoc);
    return assoc;
}

object *openassoc(object *patcher)
{
    object *assoc = assoc_of(patcher);
    if (!assoc || !my_object_getmethod(assoc, sym("openassoc")))
        return nullptr;
    return static_cast<object *>(object_method(assoc, sym("openassoc")));
}

bool shown(object *view)
{
    return object_attr_getlong(view, sym("visible")) != 0;
}

void reveal_hook(object *x, long bringforward)
{
    object_reveal(x, bringforward);
}

} // namespace

extern "C" {

object *object_reveal(object *x, long bringforward)
{
    if (!x)
        return nullptr;
    object *patcher = patcher_of(x);
    if (!patcher)
        return nullptr;
    const std::vector<object *> views = views_of(patcher);
    // A plain query: the first view is answered even if it is hidden or held by a box, and nothing
    // is opened.
    if (!bringforward)
        return views.empty() ? nullptr : views.front();

    // The associated object decides where its patcher is shown.
    if (object *opened = openassoc(patcher))
        return opened;
    object *view = nullptr, *inbox = nullptr;
    // With views {held A, window B, window C}, inbox becomes A and view becomes B: the first of
    // each kind is kept.
    for (object *v : views) {
        if (held_by_bpatcher(v)) {
            if (!inbox)
                inbox = v;
        } else if (!view) {
            view = v;
        }
    }
    if (!view && inbox) {
        // Shown only inside patcher-in-a-box boxes: a window of its own.
        view = jpatcher_makeview(reinterpret_cast<_jpatcher *>(patcher), nullptr);
        // When no window can be made, the view inside the box still serves.
        if (!view)
            view = inbox;
    }
    if (!view) {
        object_method(patcher, sym("vis"));
        return jpatcher_get_firstview(patcher);
    }
    // Closing a window hides its view, and a view just made is not shown
    // yet: either is shown now.
    if (!shown(view))
        object_method(view, sym("vis"));
    return view;
}

void object_tinge(object *view, long count, object **objects, void *data)
{
    if (!view || count <= 0 || !objects)
        return;
    std::vector<atom> atoms(static_cast<size_t>(count));
    for (long i = 0; i < count; i++)
        atom_setobj(&atoms[size_t(i)], objects[i]);
    // The count and flags are widened to pointer size for the untyped argument list. The atoms
    // live only until this call returns.
    object_method(view, sym("tinge"), reinterpret_cast<void *>(intptr_t(count)), atoms.data(),
                  data, reinterpret_cast<void *>(intptr_t(1)),
                  reinterpret_cast<void *>(intptr_t(1)));
}

void object_show(long count, object **objects, void *data)
{
    if (count <= 0 || !objects)
        return;
    if (object *view = object_reveal(objects[0], 1))
        object_tinge(view, count, objects, data);
}

void object_show_ifvisible(long count, object **objects, void *data)
{
    if (count <= 0 || !objects)
        return;
    // Tests that a view exists, not its "visible" attribute, so a hidden view counts and
    // object_show then shows it.
    if (object_reveal(objects[0], 0))
        object_show(count, objects, data);
}

object *object_inspect(long count, object **objects)
{
    if (count <= 0 || !objects)
        return nullptr;
    object *view = object_reveal(objects[0], 1);
    if (!view)
        return nullptr;
    std::vector<atom> boxes;
    for (long i = 0; i < count; i++) {
        object *box = nullptr;
        // Null objects and those without a "#B" entry are left out, so three objects with one
        // lacking a box send a count of 2. The message goes out even with a count of 0.
        if (objects[i] && object_obex_lookup(objects[i], sym("#B"), &box) == 0 && box) {
            boxes.emplace_back();
            atom_setobj(&boxes.back(), box);
        }
    }
    object_method(view, sym("inspector"), reinterpret_cast<void *>(intptr_t(boxes.size())),
                  boxes.data());
    return nullptr;
}

void objectreveal_init(void)
{
    g_kiv_hooks.object_reveal = reveal_hook;
}

} // extern "C"
