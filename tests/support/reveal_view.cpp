/*
 * Supplies a view that logs the direct messages it gets when an object is revealed, and an object
 * to reveal. Their classes are registered on first use, and both are allocated directly because
 * the classes have no constructor. The view is linked on creation and must be freed through
 * revealview_free with the same patcher, since it keeps no pointer to it.
 */
#include "support/reveal_view.h"

#include "data/dictionary.h"
#include "data/kivstring.h"
#include "data/hashtab.h"
#include "kernel/attr.h"
#include "kernel/obex.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"

#include <cstddef>
#include <cstdint>

namespace kivtest {
namespace {

// Sets the flag besides logging, so a test that hid the view can see it become visible.
void *view_vis(RevealView *v)
{
    v->log->push_back("vis");
    v->visible = 1;
    return nullptr;
}

void *view_tinge(RevealView *v, void *count, atom *, void *data)
{
    // A count of 2 with the text "red" logs "tinge 2 red"; null data leaves "tinge 2 " with the
    // trailing space.
    v->log->push_back("tinge " + std::to_string(intptr_t(count)) + " " +
                      (data ? string_getptr(static_cast<_string *>(data)) : ""));
    return v;
}

void *view_inspector(RevealView *v, void *count, atom *)
{
    v->log->push_back("inspector " + std::to_string(intptr_t(count)));
    return nullptr;
}

void view_free(RevealView *v)
{
    delete v->log;
}

kivclass *view_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestrevealview", nullptr, kiv::as_method(view_free),
                                sizeof(RevealView), nullptr, 0);
        class_addmethod(k, kiv::as_method(view_vis), "vis", A_CANT, 0);
        class_addmethod(k, kiv::as_method(view_tinge), "tinge", A_CANT, 0);
        class_addmethod(k, kiv::as_method(view_inspector), "inspector", A_CANT, 0);
        class_addattr(k, attr_offset_new("visible", gensym("char"), 0, nullptr, nullptr,
                                         offsetof(RevealView, visible)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct Revealee {
    object ob;
    void *obex;
};

kivclass *revealee_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("kivtestrevealee", nullptr, nullptr, sizeof(Revealee), nullptr, 0);
        // Tells the kernel where the extension data sits, which revealee_new relies on to store
        // "#P" and "#B".
        class_obexoffset_set(k, offsetof(Revealee, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

object *revealee_new(object *patcher, object *box)
{
    object *x = object_alloc(revealee_class());
    // The no-free flag keeps patcher and box from being freed along with this object.
    if (x && patcher)
        object_obex_storeflags(x, gensym("#P"), patcher, HASHTAB_FLAG_NOFREE);
    if (x && box)
        object_obex_storeflags(x, gensym("#B"), box, HASHTAB_FLAG_NOFREE);
    return x;
}

RevealView *revealview_new(object *patcher)
{
    auto *v = reinterpret_cast<RevealView *>(object_alloc(view_class()));
    v->visible = 1;
    // The log must exist before linking, as the message methods write to it without a check.
    v->log = new std::vector<std::string>;
    jpatcher_linkview(reinterpret_cast<_jpatcher *>(patcher), &v->ob);
    return v;
}

void revealview_free(RevealView *v, object *patcher)
{
    // Unlinking comes first, so the patcher's list never holds a freed view.
    jpatcher_unlinkview(reinterpret_cast<_jpatcher *>(patcher), &v->ob);
    object_free(&v->ob);
}

} // namespace kivtest
