#include "support/patcher_views.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernel/method_cast.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"

namespace kivtest {

namespace {

// Null until registered here. s_patcherview and s_poly stay null when another class already holds
// the name.
kivclass *s_view = nullptr;
kivclass *s_poly = nullptr;
kivclass *s_patcherview = nullptr;

// Voices of one poly~: enough for any test, few enough to stay quick.
constexpr long kMaxVoices = 64;

// object_alloc runs no C++ constructors, so the string and the log live on the heap behind
// pointers and view_free deletes them. Both view classes allocate through here to start from the
// same values.
RecordingView *view_alloc(kivclass *c)
{
    auto *v = reinterpret_cast<RecordingView *>(object_alloc(c));
    if (!v)
        return nullptr;
    v->patcher = nullptr;
    v->locked = v->presentation = v->viewownswindow = 0;
    v->selectedboxcount = v->selectedlinecount = 0;
    v->visiblecanvasrect = _jrect{0, 0, 0, 0};
    v->name = new std::string;
    v->log = new std::vector<RecordedMessage>;
    init_view_accessor_values(v);
    return v;
}

void *view_new(symbol *, long, atom *)
{
    return view_alloc(s_view);
}

// As the patcher makes its views: (patcher [owner]). A view made without
// an owner owns a window of its own.
void *patcherview_new(symbol *, long argc, atom *argv)
{
    RecordingView *v = view_alloc(s_patcherview);
    if (!v)
        return nullptr;
    // A first argument that is not an object counts as no patcher, and the view is then made
    // without being linked.
    object *p = argc > 0 && atom_gettype(argv) == A_OBJ ? static_cast<object *>(atom_getobj(argv))
                                                        : nullptr;
    // (patcher) gives 1, (patcher, owner) gives 0, and a null owner counts as none and gives 1
    // again.
    v->viewownswindow = argc > 1 && atom_getobj(argv + 1) ? 0 : 1;
    v->visible = 1;
    *v->name = "patcherview";
    if (jpatcher_is(p)) {
        // A new view takes the patcher's presentation mode (read before it
        // is linked, when the patcher's own flag still answers).
        v->presentation = static_cast<char>(object_attr_getlong(p, gensym("presentation")));
        v->patcher = weakref_new(p);
        jpatcher_linkview(reinterpret_cast<_jpatcher *>(p), &v->ob);
    }
    return v;
}

// "window" as the patcher sends it: (patcher, count, atoms), logged with
// the atoms.
void view_window(RecordingView *v, object *, long argc, atom *argv)
{
    // A null argv gives an empty range whatever argc says. The atoms are copied, but objects they
    // point to are not kept alive by the log.
    v->log->push_back({"window", std::vector<atom>(argv, argv + (argv ? argc : 0))});
}

// Unlinks only while the weak reference still yields a patcher. The reference is released after
// that, since the unlinking needs the patcher it leads to.
void view_free(RecordingView *v)
{
    // The patcher forgets its views without freeing them when it goes.
    if (object *p = v->patcher ? weakref_get(v->patcher) : nullptr)
        jpatcher_unlinkview(reinterpret_cast<_jpatcher *>(p), &v->ob);
    weakref_free(v->patcher);
    delete v->name;
    delete v->log;
}

// Serves as the "anything" method and as the first half of view_notification. A null selector is
// logged as an empty string.
void keep(RecordingView *v, symbol *s, long argc, atom *argv)
{
    v->log->push_back({s ? s->name : "", std::vector<atom>(argv, argv + (argv ? argc : 0))});
}

std::string id_of(const atom *a)
{
    if (atom_gettype(a) != A_OBJ)
        return atom_gettype(a) == A_SYM ? atom_getsym(a)->name : "?";
    auto *o = static_cast<object *>(atom_getobj(a));
    // The class is checked before the cast below because a cord is not read as a box. A null
    // object has no class and ends as "?".
    symbol *cls = o ? object_classname(o) : nullptr;
    if (cls == gensym("jpatchline"))
        return "cord";
    // Every object linked as a box begins with the box head.
    auto *b = reinterpret_cast<_jbox *>(o);
    return b && b->b_id ? b->b_id->name : "?";
}

// A patcher notification: into the view's own log and the shared one.
void view_notification(RecordingView *v, symbol *s, long argc, atom *argv)
{
    keep(v, s, argc, argv);
    // A view named "a" told by boxnotify of "moved" for box "obj-1" adds "a boxnotify moved
    // obj-1". Missing arguments shorten the row, and a first argument that is no symbol shows as
    // "?".
    std::string row = *v->name + " " + s->name;
    if (argc >= 1)
        row += std::string(" ") + (atom_gettype(argv) == A_SYM ? atom_getsym(argv)->name : "?");
    if (argc >= 2)
        row += " " + id_of(argv + 1);
    // The row must be stored before the object_free below: view_free deletes the name and the log,
    // so nothing may use v afterwards.
    view_log().push_back(row);
    // A view the patcher made goes with its patcher, as a window does.
    if (object_class(&v->ob) == s_patcherview && s == gensym("patchernotify") && argc >= 1 &&
        atom_gettype(argv) == A_SYM && atom_getsym(argv) == gensym("free"))
        object_free(&v->ob);
}

kiv_err view_notify(RecordingView *v, symbol *, symbol *msg, void *sender, void *data)
{
    // The order is message, sender, data. The data pointer is stored as an object atom whatever it
    // points to, so a test must know the message before using it as an object.
    atom a[3];
    atom_setsym(a, msg ? msg : gensym(""));
    atom_setobj(a + 1, sender);
    atom_setobj(a + 2, data);
    v->log->push_back({"notify", std::vector<atom>(a, a + 3)});
    return KIV_ERR_NONE;
}

void view_getvisiblecanvasrect(RecordingView *v, _jrect *out)
{
    if (out)
        *out = v->visiblecanvasrect;
}

void *view_tinge(RecordingView *v, void *count, atom *boxes, void *, void *, void *, void *)
{
    // The count arrives in a pointer-sized argument and is turned back into a number; the boxes
    // themselves are not logged.
    const long n = static_cast<long>(reinterpret_cast<intptr_t>(count));
    atom a;
    atom_setlong(&a, n);
    v->log->push_back({"tinge", {a}});
    (void)boxes;
    return v;
}

void *poly_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<PolyStandIn *>(object_alloc(s_poly));
    if (!x)
        return nullptr;
    // No argument gives 1 voice, 100 gives 64, and -3 gives 0, which is a poly~ with an empty
    // voice list.
    long n = argc > 0 ? static_cast<long>(atom_getlong(argv)) : 1;
    n = std::clamp(n, 0L, kMaxVoices);
    // "#P" may be unbound or bound to something else; jpatcher_is sorts that out, and parent is
    // then null.
    auto *p = static_cast<object *>(gensym("#P")->thing);
    x->parent = jpatcher_is(p) ? weakref_new(p) : nullptr;
    x->voices = new std::vector<object *>;
    symbol *building = gensym("__poly~__");
    // The earlier binding is kept and put back after the loop, so a poly~ made while another one
    // is being filled does not lose the outer binding.
    void *was = building->thing;
    building->thing = x;
    for (long i = 0; i < n; i++) {
        object *voice = static_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        // A voice that cannot be made is skipped and later ones move up: if the second of three
        // fails, index 1 answers the third.
        if (!voice)
            continue;
        object_method(voice, gensym("setassoc"), x);
        x->voices->push_back(voice);
    }
    building->thing = was;
    return x;
}

// The voices belong to this object and are freed first, while the list and the parent reference
// still exist.
void poly_free(PolyStandIn *x)
{
    for (object *voice : *x->voices)
        object_free(voice);
    delete x->voices;
    weakref_free(x->parent);
}

void *poly_subpatcher(PolyStandIn *x, long index, void *)
{
    // Indexes start at 0: with two voices, 0 and 1 answer and 2 gives null. The negative test
    // comes before the cast, which would turn -1 into a huge size.
    if (index < 0 || static_cast<size_t>(index) >= x->voices->size())
        return nullptr;
    return (*x->voices)[static_cast<size_t>(index)];
}

// Gives the parent both as result and through out, which may be null. The weak reference is
// resolved at each call.
object *poly_parentpatcher(PolyStandIn *x, object **out)
{
    object *p = x->parent ? weakref_get(x->parent) : nullptr;
    if (out)
        *out = p;
    return p;
}

// Messages the patcher sends its views without arguments (only to views
// that have them), logged by name.
constexpr char kFilepath[] = "filepath";
constexpr char kTitle[] = "title";

// These methods receive no selector, so each message needs a function that knows its name. A
// template argument cannot be a string literal, hence the named arrays.
template <const char *Name>
void bare(RecordingView *v)
{
    v->log->push_back({Name, {}});
}

// Both view classes share this layout and these methods and differ in name and maker. The class is
// registered last, once its methods and attributes are in place.
kivclass *make_view_class(const char *name, method maker)
{
    kivclass *c = class_new(name, maker, kiv::as_method(view_free), sizeof(RecordingView),
                            nullptr, A_GIMME, 0);
    class_obexoffset_set(c, offsetof(RecordingView, obex));
    for (const char *sel : {"boxnotify", "linenotify", "patchernotify"})
        class_addmethod(c, kiv::as_method(view_notification), sel, A_GIMME, 0);
    class_addmethod(c, kiv::as_method(keep), "anything", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(view_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(view_window), "window", A_CANT, 0);
    class_addmethod(c, kiv::as_method(bare<kFilepath>), kFilepath, A_CANT, 0);
    class_addmethod(c, kiv::as_method(bare<kTitle>), kTitle, A_CANT, 0);
    class_addattr(c, attr_offset_new("visible", gensym("char"), 0, nullptr, nullptr,
                                     offsetof(RecordingView, visible)));
    add_view_accessor_attrs(c);
    class_addattr(c, attr_offset_new("viewownswindow", gensym("char"), 0, nullptr, nullptr,
                                     offsetof(RecordingView, viewownswindow)));
    // The array holds up to kMaxSelection atoms, and the count field, passed by its offset, tells
    // how many are in use.
    class_addattr(c, attr_offset_array_new("selectedboxes", gensym("atom"), kMaxSelection, 0,
                                           nullptr, nullptr,
                                           offsetof(RecordingView, selectedboxcount),
                                           offsetof(RecordingView, selectedboxes)));
    class_addattr(c, attr_offset_array_new("selectedlines", gensym("atom"), kMaxSelection, 0,
                                           nullptr, nullptr,
                                           offsetof(RecordingView, selectedlinecount),
                                           offsetof(RecordingView, selectedlines)));
    class_addmethod(c, kiv::as_method(view_getvisiblecanvasrect), "getvisiblecanvasrect",
                    A_CANT, 0);
    class_addmethod(c, kiv::as_method(view_tinge), "tinge", A_CANT, 0);
    class_register(gensym("nobox"), c);
    return c;
}

} // namespace

// Can be called repeatedly: the static pointers stop a second registration. A name held by another
// class is left alone.
void register_patcher_test_views()
{
    jpatcher_init();
    if (!s_view)
        s_view = make_view_class("kivtestpatcherview", kiv::as_method(view_new));
    if (!s_patcherview && !class_findbyname(gensym("nobox"), gensym("patcherview")))
        s_patcherview = make_view_class("patcherview", kiv::as_method(patcherview_new));
    if (!s_poly && !class_findbyname(gensym("box"), gensym("poly~"))) {
        s_poly = class_new("poly~", kiv::as_method(poly_new), kiv::as_method(poly_free),
                           sizeof(PolyStandIn), nullptr, A_GIMME, 0);
        class_addmethod(s_poly, kiv::as_method(poly_subpatcher), "subpatcher", A_CANT, 0);
        class_addmethod(s_poly, kiv::as_method(poly_parentpatcher), "parentpatcher", A_CANT, 0);
        class_register(gensym("box"), s_poly);
    }
}

RecordingView *recording_view_new(_jpatcher *p, const std::string &name, bool visible)
{
    register_patcher_test_views();
    auto *v = static_cast<RecordingView *>(
        object_new_typed(gensym("nobox"), gensym("kivtestpatcherview"), 0, nullptr));
    if (!v)
        return nullptr;
    *v->name = name;
    // Name and visibility are set before linking, so anything the patcher sends or reads during
    // the link sees the final values.
    v->visible = visible ? 1 : 0;
    if (p) {
        v->patcher = weakref_new(&p->p_ob);
        jpatcher_linkview(p, &v->ob);
    }
    return v;
}

// A lookup result of 0 means found. If the name is absent, class_ stays null and the destructor
// puts nothing back.
WithoutPatcherViewClass::WithoutPatcherViewClass()
{
    if (_hashtab *t = class_namespace_fromsym(gensym("nobox")))
        if (hashtab_lookup(t, gensym("patcherview"), &class_) == 0)
            hashtab_chuckkey(t, gensym("patcherview"));
}

WithoutPatcherViewClass::~WithoutPatcherViewClass()
{
    // Stored with the no-free flag because the table refers to the class without owning it.
    if (_hashtab *t = class_namespace_fromsym(gensym("nobox")); t && class_)
        hashtab_storeflags(t, gensym("patcherview"), static_cast<object *>(class_),
                           HASHTAB_FLAG_NOFREE);
}

// A null patcher or a missing view list gives an empty vector. The pointers are borrowed and go
// stale when a view is freed.
std::vector<object *> views_of(_jpatcher *p)
{
    std::vector<object *> out;
    const long n = p && p->p_views ? static_cast<long>(linklist_getsize(p->p_views)) : 0;
    for (long i = 0; i < n; i++)
        out.push_back(static_cast<object *>(linklist_getindex(p->p_views, i)));
    return out;
}

std::vector<std::string> recorded_selectors(const RecordingView *v)
{
    std::vector<std::string> out;
    if (v)
        for (const RecordedMessage &m : *v->log)
            out.push_back(m.selector);
    return out;
}

// One vector serves the whole program, created on first use; rows stay until a test clears them.
std::vector<std::string> &view_log()
{
    static std::vector<std::string> log;
    return log;
}

// Counts rows, not occurrences, by substring: "obj-1" also matches a row ending in "obj-10", and
// an empty text matches every row.
long view_log_count(const std::string &text)
{
    long n = 0;
    for (const auto &row : view_log())
        if (row.find(text) != std::string::npos)
            n++;
    return n;
}

// Removes a different class under the name first, so that the second lookup misses and the view
// layer's class is stored. If it already holds the name, neither step acts. s_patcherview keeps
// its value, so registering the test views later does not take the name back.
long use_real_patcherview()
{
    symbol *name = gensym("patcherview");
    if (_hashtab *t = class_namespace_fromsym(gensym("nobox"))) {
        void *found = nullptr;
        if (hashtab_lookup(t, name, &found) == 0 && found != kiv::view::view_class())
            hashtab_chuckkey(t, name);
        if (kiv::view::view_class() && hashtab_lookup(t, name, &found) != 0)
            hashtab_storeflags(t, name, reinterpret_cast<object *>(kiv::view::view_class()),
                               HASHTAB_FLAG_NOFREE);
    }
    return patcherview_initclass();
}

} // namespace kivtest
