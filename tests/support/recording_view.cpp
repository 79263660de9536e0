/*
 * Makes views that turn a patcher's notifications into text rows in one shared log.
 * recording_view_new registers the class if needed, creates the view and links it; from then on
 * record adds a row for each notification, and freeing the view unlinks it. The log outlives the
 * views, so tests can still read it after they are gone.
 */
#include "support/recording_view.h"

#include <cstddef>

#include "support/kernel_fixture.h"

namespace kivtest {

namespace {

kivclass *s_view = nullptr;

std::string id_of(const atom *a)
{
    if (atom_gettype(a) != A_OBJ)
        return atom_gettype(a) == A_SYM ? atom_getsym(a)->name : "?";
    auto *o = static_cast<object *>(atom_getobj(a));
    symbol *cls = o ? object_classname(o) : nullptr;
    // Tested before the cast below, since a cord is not read as a box.
    if (cls == gensym("jpatchline"))
        return "cord";
    // Every object linked as a box begins with the box head.
    auto *b = reinterpret_cast<_jbox *>(o);
    return b && b->b_id ? b->b_id->name : "?";
}

void record(RecordingView *v, symbol *s, long argc, atom *argv)
{
    // View "a" told by linenotify of "new" with a cord adds "a linenotify new cord"; without
    // arguments the row ends after the selector.
    std::string row = *v->name + " " + s->name;
    if (argc >= 1)
        row += std::string(" ") + (atom_gettype(argv) == A_SYM ? atom_getsym(argv)->name : "?");
    if (argc >= 2)
        row += " " + id_of(argv + 1);
    view_log().push_back(row);
}

void *view_new(symbol *, long, atom *)
{
    auto *v = reinterpret_cast<RecordingView *>(object_alloc(s_view));
    if (v)
        v->name = new std::string;
    return v;
}

void view_free(RecordingView *v)
{
    // The patcher is held as a plain pointer, so the view has to be freed while its patcher still
    // exists.
    if (v->patcher)
        jpatcher_unlinkview(v->patcher, &v->ob);
    delete v->name;
}

} // namespace

std::vector<std::string> &view_log()
{
    static std::vector<std::string> log;
    return log;
}

long view_log_count(const std::string &text)
{
    long n = 0;
    for (const auto &row : view_log())
        if (row.find(text) != std::string::npos)
            n++;
    return n;
}

void register_recording_view()
{
    if (s_view)
        return;
    s_view = class_new("kivtestpatcherview", M(view_new), M(view_free), sizeof(RecordingView),
                       nullptr, A_GIMME, 0);
    class_obexoffset_set(s_view, offsetof(RecordingView, obex));
    for (const char *sel : {"boxnotify", "linenotify", "patchernotify"})
        class_addmethod(s_view, M(record), sel, A_GIMME, 0);
    class_addattr(s_view, attr_offset_new("visible", gensym("char"), 0, nullptr, nullptr,
                                          offsetof(RecordingView, visible)));
    class_register(gensym("nobox"), s_view);
}

RecordingView *recording_view_new(_jpatcher *p, const std::string &name, bool visible)
{
    register_recording_view();
    auto *v = static_cast<RecordingView *>(
        object_new_typed(gensym("nobox"), gensym("kivtestpatcherview"), 0, nullptr));
    *v->name = name;
    // Set before linking, so the patcher never meets the view with an unset flag or name.
    v->visible = visible ? 1 : 0;
    v->patcher = p;
    jpatcher_linkview(p, &v->ob);
    return v;
}

} // namespace kivtest
