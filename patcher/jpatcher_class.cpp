// The patcher class's attributes, and the document messages the loader and
// saving send: "filename", "dirty", "clean", "vis", "front", "setclass",
// "clearclass", "appendtodictionary".
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "box/style.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_filewatch.h"
#include "patcher/jpatcher_find.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatcher_tabs.h"

using kiv_patcher::empty;

namespace {

// Access combinations of the patcher's attributes.
constexpr long kOpen = 0;
// Closed to code and to users alike; used for values that are computed or kept by other calls. A
// row may still name a setter beside it, as "locked" and "dirty" do with set_ignored.
constexpr long kReadOnly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
// Hides the attribute from users while code can still read and set it, as "saver" needs: it is
// private, not constant.
constexpr long kPrivate = ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
constexpr long kHiddenReadOnly = kPrivate | ATTR_FLAG_NOT_SETTABLE;
// A title is cut to this many characters (the text buffer of the title).
constexpr size_t kTitleMax = 511;
// "filepath" is cut to this many characters (the longest path name).
constexpr size_t kFilePathMax = 2048;

// Maps a global patcher name to the patcher holding it. Null until declare_class makes it, and
// set_globalpatchername answers -1 while it is null. The table holds plain pointers and must not
// free the patchers.
_hashtab *s_globalnames = nullptr;
// One colour for the whole program, not a field of a patcher: setting "boguscolor" on one patcher
// changes what the getter answers for all of them. That is why its row in the table has offset -1
// and a getter of its own.
_jrgba s_boguscolor{0.73, 0.62, 0.52, 0.35};

// A bare cast with no check. The attribute accessors rely on being called with a patcher;
// functions that may be handed another kind of object, such as the traverse callbacks at the end,
// ask jpatcher_is first.
_jpatcher *P(object *x)
{
    return reinterpret_cast<_jpatcher *>(x);
}

// ---------------------------------------------------------- value helpers

kiv_err put(long *ac, atom **av, long n)
{
    // Makes room for n atoms in the caller's ac and av, and turns any failure into -1. The getters
    // call this before writing, so *av may be written only after it returned 0. The alloc flag
    // stays here: the caller is not told through it whether the array is new.
    char alloc = 0;
    return atom_alloc_array(n, ac, av, &alloc) == 0 ? 0 : -1;
}

kiv_err put_long(long *ac, atom **av, atom_long v)
{
    if (put(ac, av, 1))
        return -1;
    atom_setlong(*av, v);
    return 0;
}

kiv_err put_sym(long *ac, atom **av, symbol *s)
{
    if (put(ac, av, 1))
        return -1;
    // A null symbol is answered as the empty symbol, so a reader of the atom can use its name
    // without a null test.
    atom_setsym(*av, s ? s : empty());
    return 0;
}

// A null object is a valid answer, not an error: get_lastobject on an empty patcher and get_saver
// without a saver both succeed with a null object atom.
kiv_err put_obj(long *ac, atom **av, void *o)
{
    if (put(ac, av, 1))
        return -1;
    atom_setobj(*av, o);
    return 0;
}

// The array v must hold at least n values; n also becomes the number of atoms answered, 4 for a
// colour or rectangle and 1 for the zoom factor.
kiv_err put_floats(long *ac, atom **av, const double *v, long n)
{
    if (put(ac, av, n))
        return -1;
    for (long i = 0; i < n; i++)
        atom_setfloat(*av + i, v[i]);
    return 0;
}

// A patcher whose view list was not made yet counts as having no views, so loops bounded by this
// never index a null list.
long view_count(_jpatcher *x)
{
    return x->p_views ? static_cast<long>(linklist_getsize(x->p_views)) : 0;
}

object *first_view(_jpatcher *x)
{
    return view_count(x) ? static_cast<object *>(linklist_getindex(x->p_views, 0)) : nullptr;
}

// Reads three or four atoms as a colour; fewer leave it alone (false).
bool read_colour(long ac, atom *av, _jrgba *c)
{
    // The test comes before the first write, so a short list leaves all four components as they
    // were and not partly changed.
    if (ac < 3 || !av)
        return false;
    c->red = atom_getfloat(av);
    c->green = atom_getfloat(av + 1);
    c->blue = atom_getfloat(av + 2);
    // Three atoms mean an opaque colour: "1 0 0" is stored as 1 0 0 1, also when the old colour
    // was transparent.
    c->alpha = ac > 3 ? atom_getfloat(av + 3) : 1.0;
    return true;
}

// --------------------------------------------------------------- getters

kiv_err get_presentation(object *o, object *, long *ac, atom **av)
{
    return put_long(ac, av, jpatcher_getpresentation(P(o)));
}

kiv_err set_presentation(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    jpatcher_setpresentation(P(o), atom_getlong(av) != 0);
    return 0;
}

kiv_err set_openinpresentation(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // Compared with 0 before the cast, because the field is a char: 256 cast directly would keep
    // only its low byte and store 0, while 256 != 0 stores 1.
    P(o)->p_openinpresentation = static_cast<char>(atom_getlong(av) != 0);
    kiv_patcher::tell_views(P(o), "redraw");
    return 0;
}

kiv_err get_count(object *o, object *, long *ac, atom **av)
{
    return put_long(ac, av, jpatcher_getboxcount(P(o)));
}

// Nothing keeps this number: each read walks all boxes, and jpatcher_countfgboxes adds to n
// through the pointer. get_bgcount does the same with the background callback.
kiv_err get_fgcount(object *o, object *, long *ac, atom **av)
{
    long n = 0;
    for (atom_long i = 0; i < jpatcher_getboxcount(P(o)); i++)
        jpatcher_countfgboxes(jpatcher_getnthobject(P(o), i), &n);
    return put_long(ac, av, n);
}

kiv_err get_bgcount(object *o, object *, long *ac, atom **av)
{
    long n = 0;
    for (atom_long i = 0; i < jpatcher_getboxcount(P(o)); i++)
        jpatcher_countbgboxes(jpatcher_getnthobject(P(o), i), &n);
    return put_long(ac, av, n);
}

kiv_err get_numviews(object *o, object *, long *ac, atom **av)
{
    return put_long(ac, av, view_count(P(o)));
}

// Counts by handing each view to jpatcher_checkviewclass_cb, which tallies in n; the result can
// therefore be smaller than "numviews", which counts the whole list.
kiv_err get_numwindowviews(object *o, object *, long *ac, atom **av)
{
    _jpatcher *x = P(o);
    long n = 0;
    for (long i = 0; i < view_count(x); i++)
        jpatcher_checkviewclass_cb(static_cast<object *>(linklist_getindex(x->p_views, i)), &n);
    return put_long(ac, av, n);
}

kiv_err get_firstobject(object *o, object *, long *ac, atom **av)
{
    return put_obj(ac, av, jpatcher_getnthobject(P(o), 0));
}

kiv_err get_lastobject(object *o, object *, long *ac, atom **av)
{
    const atom_long n = jpatcher_getboxcount(P(o));
    // With no boxes, n - 1 would be -1, so the index is used only when n is not 0 and null is
    // answered otherwise.
    return put_obj(ac, av, n ? jpatcher_getnthobject(P(o), n - 1) : nullptr);
}

kiv_err get_firstline(object *o, object *, long *ac, atom **av)
{
    _jpatcher *x = P(o);
    void *l = (x->p_lines && linklist_getsize(x->p_lines)) ? linklist_getindex(x->p_lines, 0)
                                                           : nullptr;
    return put_obj(ac, av, l);
}

kiv_err get_firstview(object *o, object *, long *ac, atom **av)
{
    return put_obj(ac, av, first_view(P(o)));
}

// All atoms together become one text, so a title of several words ends up as a single symbol. No
// atoms, or a failed conversion, is not an error: the title becomes empty, and get_fulltitle then
// falls back to the patcher's name.
kiv_err set_title(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    long size = 0;
    char *text = nullptr;
    std::string title;
    // With size 0 and a null text, atom_gettext allocates the buffer itself; it belongs to this
    // function and is freed once copied into the string.
    if (ac > 0 && av && atom_gettext(ac, av, &size, &text, ATOM_GETTEXT_SYM_NO_ESCAPE) == 0 &&
        text) {
        title = text;
        sysmem_freeptr(text);
    }
    // The length is counted in bytes: a text of 600 bytes keeps its first 511.
    if (title.size() > kTitleMax)
        title.resize(kTitleMax);
    x->p_title = gensym(title.c_str());
    // Sent after the new title is stored, so that a view reading it back in answer gets the new
    // one. The same message also renames the patcher's tab, see tell_views.
    kiv_patcher::tell_views(x, "title");
    return 0;
}

// Three sources in order: the text the associated owner gives for this patcher, the patcher's own
// title, then its name. An owner that is gone, has no "titleassoc" method or leaves the text null
// falls through to the next source.
kiv_err get_fulltitle(object *o, object *, long *ac, atom **av)
{
    _jpatcher *x = P(o);
    if (x->p_associatedowner) {
        // Held weakly, since the owner may be freed before the patcher; the reference then gives
        // null.
        object *owner = weakref_get(x->p_associatedowner);
        if (owner && zgetfn(owner, gensym("titleassoc"))) {
            char *text = nullptr;
            object_method(owner, gensym("titleassoc"), x, &text);
            if (text) {
                const kiv_err r = put_sym(ac, av, gensym(text));
                // The text the owner handed back is released here, after gensym has made a symbol
                // of it; an owner must therefore allocate it with sysmem and not return a buffer
                // it keeps.
                sysmem_freeptr(text);
                return r;
            }
        }
    }
    return put_sym(ac, av, x->p_title != empty() ? x->p_title : x->p_name);
}

kiv_err get_filename(object *o, object *, long *ac, atom **av)
{
    _jpatcher *x = P(o);
    // A patcher without a file name answers its title, so a non-empty "filename" does not prove
    // that there is a file; p_filename itself must be tested for that.
    return put_sym(ac, av, x->p_filename != empty() ? x->p_filename : x->p_title);
}

// Nothing sets the file name through the attribute: the "filename" message
// does, with its checks.
kiv_err set_refused(object *, object *, long, atom *)
{
    return -1;
}

// Answers success without changing anything, so code that writes a whole set of attributes back
// gets no error from "locked" or "dirty". set_refused is the opposite: it changes nothing either,
// but reports -1.
kiv_err set_ignored(object *, object *, long, atom *)
{
    return 0;
}

std::string filepath_of(_jpatcher *x)
{
    std::string out;
    // A negative p_path is an identifier of a folder, which path_topathname joins with the file
    // name. Otherwise p_filename is taken as it stands. A failed conversion leaves the result
    // empty, which callers treat as having no path.
    if (x->p_path < 0) {
        char buf[KIV_PATH_BUFSIZE] = "";
        if (path_topathname(static_cast<pathid>(x->p_path), x->p_filename->name, buf) == 0)
            out = buf;
    } else {
        out = x->p_filename->name;
    }
    if (out.size() > kFilePathMax)
        out.resize(kFilePathMax);
    return out;
}

kiv_err get_filepath(object *o, object *, long *ac, atom **av)
{
    return put_sym(ac, av, jpatcher_getfilepath(P(o)));
}

kiv_err get_vol(object *o, object *, long *ac, atom **av)
{
    return put_long(ac, av, P(o)->p_path);
}

// Finds where this patcher would be saved: its own file path or, when that is empty, that of the
// nearest enclosing patcher that has one. For a subpatcher two levels inside a saved file, the
// third round of the loop finds the path.
kiv_err get_savefilepath(object *o, object *, long *ac, atom **av)
{
    _jpatcher *x = P(o);
    // The bound ends the climb even if the chain of parents ran in a circle; running out answers
    // the empty symbol.
    for (int depth = 0; x && depth < 4096; depth++) {
        std::string path = filepath_of(x);
        // A patcher without a box has nothing around it to ask, so its path is the answer even
        // when empty.
        if (!path.empty() || !x->p_box)
            return put_sym(ac, av, gensym(path.c_str()));
        object *up = jpatcher_get_parentpatcher(&x->p_ob);
        // A parent that is no patcher ends the loop through x being null, and the empty symbol
        // below is answered.
        x = jpatcher_is(up) ? P(up) : nullptr;
    }
    return put_sym(ac, av, empty());
}

kiv_err get_pathname(object *o, object *, long *ac, atom **av)
{
    return put_sym(ac, av, jpatcher_getpathname(P(o)));
}

kiv_err get_noedit(object *o, object *, long *ac, atom **av)
{
    _jpatcher *x = P(o);
    // An abstraction counts as not editable although p_noedit is 0, until p_editedabstraction is
    // set (see jpatcher_allowmod_fun). The value read can thus be 1 without anyone having set the
    // attribute.
    return put_long(ac, av, (x->p_noedit || (x->p_abstraction && !x->p_editedabstraction)) ? 1 : 0);
}

kiv_err set_noedit(object *o, object *, long ac, atom *av)
{
    // The attribute can be switched on but not off: writing 0 is an error and leaves the patcher
    // as it was. Clearing the flag goes through jpatcher_allowedit_fun.
    if (ac < 1 || !av || atom_getlong(av) == 0)
        return -1;
    // The flag is set by traversal and not just on this patcher, so that the patchers
    // jpatcher_traverse reaches from it are closed to editing too.
    jpatcher_traverse(o, jpatcher_noedit_fun, nullptr, nullptr);
    return 0;
}

kiv_err set_collective(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    // Other atom types are refused, so a number is never taken for a pointer. An object atom
    // holding null is accepted and takes the patcher out of its collective.
    if (ac < 1 || !av || av->type != A_OBJ)
        return -1;
    auto *coll = static_cast<object *>(atom_getobj(av));
    // Setting the same collective again must stop here: giving up the reference first could drop
    // the last one, and the next lines would then take a reference on a freed object.
    if (coll == x->p_collective)
        return 0;
    // The patcher holds one reference on its collective. The old one is given up while
    // p_collective still names it, since nothing else here remembers it. Either hook may be null,
    // and then that step is left out.
    if (x->p_collective && g_kiv_hooks.xpcoll_dereference)
        g_kiv_hooks.xpcoll_dereference(x->p_collective);
    x->p_collective = coll;
    if (coll && g_kiv_hooks.xpcoll_reference)
        g_kiv_hooks.xpcoll_reference(coll);
    return 0;
}

kiv_err get_dirty(object *o, object *, long *ac, atom **av)
{
    return put_long(ac, av, jpatcher_getdirty(P(o)));
}

// No atoms means off here, where many of the other flag setters answer -1 and keep the old value.
kiv_err set_bglocked(object *o, object *, long ac, atom *av)
{
    P(o)->p_bglocked = static_cast<char>(ac > 0 && av && atom_getlong(av) != 0);
    kiv_patcher::tell_views(P(o), "bglocked");
    return 0;
}

// The toolbar items this patcher adds to or takes from its toolbar
// definition, as symbol lists: what an undoable edit of them records.
template <_linklist *_jpatcher::*F>
kiv_err get_toolbaritems(object *o, object *, long *ac, atom **av)
{
    _linklist *l = P(o)->*F;
    const long n = l ? static_cast<long>(linklist_getsize(l)) : 0;
    // An empty list is a value too (what Undo gives back): no atoms.
    if (n == 0) {
        // Only the count is set and *av is left untouched, so a caller must look at the count
        // before reading atoms.
        if (ac)
            *ac = 0;
        return ac && av ? 0 : -1;
    }
    if (put(ac, av, n))
        return -1;
    for (long i = 0; i < n; i++)
        atom_setsym(*av + i, static_cast<symbol *>(linklist_getindex(l, i)));
    return 0;
}

// Replaces the whole list and does not add to it. Called without atoms it leaves an empty list,
// which is how Undo restores a patcher that had no items of this kind.
template <_linklist *_jpatcher::*F>
kiv_err set_toolbaritems(object *o, object *, long ac, atom *av)
{
    // A reference to the patcher's field, not a copy of the pointer: a list made in the loop below
    // has to land in the patcher.
    _linklist *&l = P(o)->*F;
    if (l)
        linklist_clear(l);
    for (long i = 0; av && i < ac; i++) {
        if (atom_gettype(av + i) != A_SYM)
            continue;
        // The list is made at the first symbol, so a patcher that never changes its toolbar keeps
        // a null pointer, which get_toolbaritems reads as empty.
        if (!l) {
            l = linklist_new();
            if (!l)
                return -1;
            // The items are symbols, which the list does not own; the flag marks them as plain
            // data, so clearing the list does not treat them as objects to free.
            linklist_flags(l, LINKLIST_FLAG_DATA);
        }
        linklist_append(l, atom_getsym(av + i));
    }
    return 0;
}

kiv_err get_rect(object *o, object *, long *ac, atom **av)
{
    _jrect r{};
    // The window's content, as "rect" places it: with the bars and the
    // toolbars around the patcher, so that a saved file reopens as it was.
    jpatcher_getrect_imp(P(o), &r, 1);
    const double d[4] = {r.x, r.y, r.width, r.height};
    return put_floats(ac, av, d, 4);
}

kiv_err set_rect(object *o, object *, long ac, atom *av)
{
    if (ac < 4 || !av)
        return -1;
    // The result of the call is passed on, unlike in set_openrect, so a rectangle that
    // jpatcher_setrect refuses is reported to the caller.
    return jpatcher_setrect(P(o), atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                            atom_getfloat(av + 3));
}

// Stores the four numbers as given and tells nobody. Fewer than four atoms leave the old rectangle
// whole.
kiv_err set_defrect(object *o, object *, long ac, atom *av)
{
    if (ac < 4 || !av)
        return -1;
    P(o)->p_defrect = _jrect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                             atom_getfloat(av + 3)};
    return 0;
}

kiv_err set_openrect(object *o, object *, long ac, atom *av)
{
    if (ac < 4 || !av)
        return -1;
    jpatcher_setopenrect(P(o), atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                         atom_getfloat(av + 3));
    return 0;
}

kiv_err set_devicewidth(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    P(o)->p_devicewidth = atom_getfloat(av);
    kiv_patcher::tell_views(P(o), "redraw");
    return 0;
}

kiv_err get_toppatcher(object *o, object *, long *ac, atom **av)
{
    return put_obj(ac, av, jpatcher_get_toppatcher(o));
}

kiv_err get_parentpatcher(object *o, object *, long *ac, atom **av)
{
    return put_obj(ac, av, jpatcher_get_parentpatcher(o));
}

kiv_err get_kivclass(object *o, object *, long *ac, atom **av)
{
    return put_sym(ac, av, object_classname(o));
}

kiv_err get_parentclass(object *o, object *, long *ac, atom **av)
{
    object *parent = jpatcher_get_parentpatcher(o);
    return put_sym(ac, av, parent ? object_classname(parent) : empty());
}

kiv_err get_filetype(object *o, object *, long *ac, atom **av)
{
    return put_sym(ac, av, jpatcher_getfiletype(P(o)));
}

kiv_err set_project(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    // No atoms gives null, which is passed on as taking the patcher out of its project.
    auto *project = (ac > 0 && av) ? static_cast<object *>(atom_getobj(av)) : nullptr;
    jpatcher_setproject(x, project);
    return 0;
}

// Colours -----------------------------------------------------------------

kiv_err set_locked_bgcolor(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    // Under three atoms the colour stays (as for the other colours): a lone
    // number must not turn the background black. The notifications go out
    // either way.
    read_colour(ac, av, &x->p_locked_bgcolor);
    kiv_patcher::tell_views(x, "locked_bgcolor");
    // Besides the views, clients attached to the patcher are told; the notice carries the address
    // of the patcher's own field, which already holds the new colour.
    object_notify(o, gensym("locked_bgcolor"), &x->p_locked_bgcolor);
    kiv_patcher::tell_views(x, "bgcolor");
    return 0;
}

kiv_err set_editing_bgcolor(object *o, object *, long ac, atom *av)
{
    read_colour(ac, av, &P(o)->p_editing_bgcolor);
    kiv_patcher::tell_views(P(o), "bgcolor");
    return 0;
}

// Sends one "linechanged" notice per cord in the patcher's name, because a default cord colour can
// show on any of them and the notice names a single cord.
void notify_lines(_jpatcher *x)
{
    if (!x->p_lines)
        return;
    const long n = static_cast<long>(linklist_getsize(x->p_lines));
    for (long i = 0; i < n; i++) {
        auto *l = static_cast<object *>(linklist_getindex(x->p_lines, i));
        if (l)
            object_notify(&x->p_ob, gensym("linechanged"), l);
    }
}

// The field is a template argument because the table needs a plain function per attribute and a
// setter is not told which field to write. Each of the three cord colours gets its own copy of
// this body.
template <_jrgba _jpatcher::*Field>
kiv_err set_plcolor(object *o, object *, long ac, atom *av)
{
    read_colour(ac, av, &(P(o)->*Field));
    notify_lines(P(o));
    return 0;
}

// As set_plcolor, but inlets and outlets are no objects of their own to notify about, so the views
// are redrawn as a whole.
template <_jrgba _jpatcher::*Field>
kiv_err set_iocolor(object *o, object *, long ac, atom *av)
{
    read_colour(ac, av, &(P(o)->*Field));
    kiv_patcher::tell_views(P(o), "redraw");
    return 0;
}

kiv_err get_boguscolor(object *, object *, long *ac, atom **av)
{
    const double c[4] = {s_boguscolor.red, s_boguscolor.green, s_boguscolor.blue,
                         s_boguscolor.alpha};
    return put_floats(ac, av, c, 4);
}

kiv_err set_boguscolor(object *o, object *, long ac, atom *av)
{
    read_colour(ac, av, &s_boguscolor);
    kiv_patcher::tell_views(P(o), "redraw");
    return 0;
}

// Grid, scrolling, toolbars ---------------------------------------------

kiv_err set_gridsize(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    const double gx = atom_getfloat(av);
    // One number makes a square grid: "15" is stored as 15 by 15, while "15 10" sets both
    // directions.
    jpatcher_setgridsize(P(o), gx, ac > 1 ? atom_getfloat(av + 1) : gx);
    return 0;
}

// One body for both scrollbar flags: the template argument picks the field, and the message sent
// to the views is the name of the attribute being set. A new flag using it needs views that
// understand its attribute name.
template <char _jpatcher::*Field>
kiv_err set_flag_notify(object *o, object *attr, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    P(o)->*Field = static_cast<char>(atom_getlong(av) != 0);
    kiv_patcher::tell_views(P(o), attr_getname(reinterpret_cast<_attr *>(attr))->name);
    return 0;
}

// Only stores the flag and tells no view: by its label the attribute concerns how the patcher
// opens, not the windows already showing it.
kiv_err set_toolbarvisible(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    P(o)->p_toolbarvisible = static_cast<char>(atom_getlong(av) != 0);
    return 0;
}

kiv_err set_boxanimatetime(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    const atom_long t = atom_getlong(av);
    // Clamped to 1..INT32_MAX before the cast, while the value still has its full width: 0 and -5
    // give 1, and 3000000000 gives 2147483647, where a bare cast would turn it negative.
    P(o)->p_boxanimatetime = static_cast<int32_t>(t < 1 ? 1 : (t > INT32_MAX ? INT32_MAX : t));
    return 0;
}

kiv_err set_tallnewobj(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    if (ac < 1 || !av)
        return -1;
    // Stored before the boxes are walked, since jpatcher_updatetallnewobj is handed the patcher
    // together with each box and must find the new value there.
    x->p_tallnewobj = static_cast<char>(atom_getlong(av) != 0);
    for (_jbox *b : kiv_patcher::boxes_of(x))
        jpatcher_updatetallnewobj(b, x);
    return 0;
}

kiv_err set_toolbarid(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    if (ac < 1 || !av)
        return -1;
    symbol *id = atom_getsym(av);
    // Symbols are unique per name, so comparing pointers compares the names. Setting the same
    // identifier again returns before the views are told.
    if (id == x->p_toolbarid)
        return 0;
    x->p_toolbarid = id;
    // The toolbar definitions are not built yet: none hides the status bar.
    kiv_patcher::tell_views(x, "toolbarid");
    return 0;
}

kiv_err get_zoomfactor(object *o, object *, long *ac, atom **av)
{
    const double z = jpatcher_getzoomfactor(P(o));
    return put_floats(ac, av, &z, 1);
}

kiv_err set_zoomfactor(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    jpatcher_setzoomfactor(P(o), atom_getfloat(av));
    return 0;
}

// The value is stored without a range check and the views are redrawn, since these three numbers
// shape how inlets and outlets are painted.
template <double _jpatcher::*Field>
kiv_err set_paint_double(object *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return -1;
    P(o)->*Field = atom_getfloat(av);
    kiv_patcher::tell_views(P(o), "redraw");
    return 0;
}

kiv_err get_showontab(object *o, object *, long *ac, atom **av)
{
    return put_long(ac, av, jpatcher_getshowontab(P(o)));
}

kiv_err set_showontab(object *o, object *, long ac, atom *av)
{
    jpatcher_setshowontab(P(o), ac > 0 && av && atom_getlong(av) != 0);
    return 0;
}

kiv_err set_showrootpatcherontab(object *o, object *, long ac, atom *av)
{
    jpatcher_setshowrootpatcherontab(P(o), ac > 0 && av && atom_getlong(av) != 0);
    return 0;
}

// For descriptive texts nobody needs to be told about: the symbol is stored, and calling it
// without atoms empties the field.
template <symbol *_jpatcher::*Field>
kiv_err set_symbol(object *o, object *, long ac, atom *av)
{
    P(o)->*Field = (ac > 0 && av) ? atom_getsym(av) : empty();
    return 0;
}

kiv_err set_workspacedisabled(object *o, object *, long ac, atom *av)
{
    // The saved workspace does not exist yet: only the flag is kept.
    P(o)->p_workspacedisabled = static_cast<char>(ac > 0 && av && atom_getlong(av) != 0);
    return 0;
}

kiv_err set_globalpatchername(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    if (!s_globalnames)
        return -1;
    void *found = nullptr;
    // The old name is removed only while the table still leads from it to this patcher; an entry
    // that meanwhile belongs to another patcher stays. Doing this first also means that setting
    // the same name again does not collide with this patcher's own entry.
    if (x->p_globalpatchername != empty() &&
        hashtab_lookup(s_globalnames, x->p_globalpatchername, &found) == 0 && found == x)
        hashtab_chuckkey(s_globalnames, x->p_globalpatchername);
    x->p_globalpatchername = empty();
    symbol *name = (ac > 0 && av) ? atom_getsym(av) : empty();
    // An empty name means giving the name up. By now the table entry and the field are both
    // cleared, so nothing is left to undo.
    if (name == empty())
        return 0;
    // The name asked for may be in use by another patcher, so the one stored is whatever unique
    // name comes back. Reading the attribute afterwards can give a different name from the one
    // set.
    symbol *candidate = jpatcher_uniqueglobalpatchername(x, name);
    // The table key and p_globalpatchername must be the same symbol, or the next change of name
    // would not find its entry to remove. The flag keeps the table from freeing the patcher with
    // the entry.
    hashtab_storeflags(s_globalnames, candidate, x, HASHTAB_FLAG_NOFREE);
    x->p_globalpatchername = candidate;
    return 0;
}

// ------------------------------------------------------------ the table

enum Kind { Char, Int32, Long, Float64, Sym, Obj, Floats };

// One attribute of the patcher class, turned into an attribute object by declare. With an offset
// of 0 or more, a null get or set falls back to plain access to the field; with -1 there is no
// field, so the accessors have to be given, in the row or, for "saver", in declare.
struct AttrRow {
    const char *name;
    Kind kind;
    long count;   // elements of a Floats attribute
    long offset;  // -1: computed
    long access;
    method get;   // null: the offset getter
    method set;   // null: the offset setter
    const char *props; // "key=value;flag;..." attribute properties
};

// The offset must go with a kind that matches the C type of the field, as nothing compares the
// two: a Char row over a double field would touch one byte of it.
#define OFF(f) static_cast<long>(offsetof(_jpatcher, f))
#define G(f) kiv::as_method(f)

// Floats and Float64 share a type name; what sets them apart is that declare makes an array
// attribute with a count for the first.
symbol *type_of(Kind k)
{
    switch (k) {
    case Char: return gensym("char");
    case Int32: return gensym("int32");
    case Long: return gensym("long");
    case Float64:
    case Floats: return gensym("float64");
    case Sym: return gensym("symbol");
    case Obj: return gensym("object");
    }
    return gensym("atom");
}

// Built once, on the first call, and declared in the order written here. These attributes come
// before those of the style system; one that has to come after them is declared in declare_class,
// as "isolateaudio" is.
const std::vector<AttrRow> &rows_before_styles()
{
    static const std::vector<AttrRow> t = {
        {"box", Obj, 1, OFF(p_box), kReadOnly, nullptr, nullptr, "invisible"},
        {"locked", Char, 1, OFF(p_locked), kReadOnly, nullptr, G(set_ignored), "invisible"},
        {"presentation", Char, 1, -1, kOpen, G(get_presentation), G(set_presentation),
         "invisible"},
        {"openinpresentation", Char, 1, OFF(p_openinpresentation), kOpen, nullptr,
         G(set_openinpresentation),
         "label=Open in Presentation;category=View;style=onoff;basic;selfsave"},
        {"count", Long, 1, -1, kReadOnly, G(get_count), nullptr, "invisible"},
        {"fgcount", Long, 1, -1, kReadOnly, G(get_fgcount), nullptr, "invisible"},
        {"bgcount", Long, 1, -1, kReadOnly, G(get_bgcount), nullptr, "invisible"},
        {"numviews", Long, 1, -1, kReadOnly, G(get_numviews), nullptr, "invisible"},
        {"numwindowviews", Long, 1, -1, kReadOnly, G(get_numwindowviews), nullptr, "invisible"},
        {"firstobject", Obj, 1, -1, kReadOnly, G(get_firstobject), nullptr, "invisible"},
        {"lastobject", Obj, 1, -1, kReadOnly, G(get_lastobject), nullptr, "invisible"},
        {"firstline", Obj, 1, -1, kReadOnly, G(get_firstline), nullptr, "invisible"},
        {"firstview", Obj, 1, -1, kReadOnly, G(get_firstview), nullptr, "invisible"},
        {"title", Sym, 1, OFF(p_title), kOpen, nullptr, G(set_title),
         "label=Title;category=Description;selfsave"},
        {"fulltitle", Sym, 1, -1, kReadOnly, G(get_fulltitle), nullptr, "invisible"},
        {"name", Sym, 1, OFF(p_name), kReadOnly, nullptr, nullptr, "invisible"},
        {"filename", Sym, 1, -1, kOpen, G(get_filename), G(set_refused), "invisible"},
        {"abstraction", Char, 1, OFF(p_abstraction), kOpen, nullptr, nullptr, "invisible"},
        {"editedabstraction", Char, 1, OFF(p_editedabstraction), kOpen, nullptr, nullptr,
         "invisible"},
        {"filepath", Sym, 1, -1, kReadOnly, G(get_filepath), nullptr,
         "label=File Path;category=Description;selfsave"},
        {"vol", Long, 1, -1, kReadOnly, G(get_vol), nullptr, "invisible"},
        {"savefilepath", Sym, 1, -1, kReadOnly, G(get_savefilepath), nullptr, "invisible"},
        {"pathname", Sym, 1, -1, kHiddenReadOnly, G(get_pathname), nullptr, "invisible"},
        {"fileversion", Long, 1, OFF(p_fileversion), kOpen, nullptr, nullptr, "invisible"},
        {"noedit", Char, 1, -1, kOpen, G(get_noedit), G(set_noedit), "invisible"},
        {"collective", Obj, 1, OFF(p_collective), kOpen, nullptr, G(set_collective),
         "invisible"},
        {"cansave", Char, 1, OFF(p_cansave), kReadOnly, nullptr, nullptr, "invisible"},
        {"dirty", Char, 1, -1, kReadOnly, G(get_dirty), G(set_ignored), "invisible"},
        {"bglocked", Char, 1, OFF(p_bglocked), kOpen, nullptr, G(set_bglocked), "invisible"},
        {"rect", Floats, 4, -1, kOpen, G(get_rect), G(set_rect), "invisible"},
        {"toolbaradditions", Sym, 1, -1, kOpen, G(get_toolbaritems<&_jpatcher::p_toolbaradditions>),
         G(set_toolbaritems<&_jpatcher::p_toolbaradditions>), "invisible"},
        {"toolbarexclusions", Sym, 1, -1, kOpen, G(get_toolbaritems<&_jpatcher::p_toolbarexclusions>),
         G(set_toolbaritems<&_jpatcher::p_toolbarexclusions>), "invisible"},
        {"defrect", Floats, 4, OFF(p_defrect), kOpen, nullptr, G(set_defrect), "invisible"},
        {"openrect", Floats, 4, OFF(p_openrect), kOpen, nullptr, G(set_openrect),
         "label=Fixed Initial Window Location;category=View;style=rect;selfsave"},
        {"devicewidth", Float64, 1, OFF(p_devicewidth), kOpen, nullptr, G(set_devicewidth),
         "label=Device Width;category=View;invisible"},
        {"deviceheight", Float64, 1, OFF(p_deviceheight), kOpen, nullptr, nullptr, "invisible"},
        {"parentpatcher", Obj, 1, -1, kReadOnly, G(get_parentpatcher), nullptr, "invisible"},
        {"toppatcher", Obj, 1, -1, kReadOnly, G(get_toppatcher), nullptr, "invisible"},
        {"kivclass", Obj, 1, -1, kReadOnly, G(get_kivclass), nullptr, "invisible"},
        {"parentclass", Obj, 1, -1, kReadOnly, G(get_parentclass), nullptr, "invisible"},
        {"controller", Obj, 1, OFF(p_controller), kReadOnly, nullptr, nullptr, "invisible"},
        {"classnamespace", Sym, 1, OFF(p_classnamespace), kPrivate, nullptr, nullptr,
         "invisible"},
        {"filetype", Obj, 1, -1, kReadOnly, G(get_filetype), nullptr, "invisible"},
        {"project", Obj, 1, OFF(p_project), kOpen, nullptr, G(set_project), "invisible"},
        {"locked_bgcolor", Floats, 4, OFF(p_locked_bgcolor), kOpen, nullptr,
         G(set_locked_bgcolor),
         "label=Locked Background Color;category=Color;style=rgba;basic;selfsave;"
         "defaultname=0.88 0.88 0.86 1."},
        {"editing_bgcolor", Floats, 4, OFF(p_editing_bgcolor), kOpen, nullptr,
         G(set_editing_bgcolor),
         "label=Unlocked Background Color;category=Color;style=rgba;selfsave;"
         "defaultname=0.88 0.88 0.86 1."},
        {"default_plcolor", Floats, 4, OFF(p_default_plcolor), kOpen, nullptr,
         G(set_plcolor<&_jpatcher::p_default_plcolor>),
         "label=Default Patchline Color;category=Color;style=rgba;invisible;default=.8 .8 .8 .9"},
        {"default_sigplcolor", Floats, 4, OFF(p_default_sigplcolor), kOpen, nullptr,
         G(set_plcolor<&_jpatcher::p_default_sigplcolor>),
         "label=Default Signal Patchline Color;category=Color;style=rgba;invisible;"
         "defaultname=0.854 1. 0.514 1."},
        {"default_matrixplcolor", Floats, 4, OFF(p_default_matrixplcolor), kOpen, nullptr,
         G(set_plcolor<&_jpatcher::p_default_matrixplcolor>),
         "label=Default Matrix Patchline Color;category=Color;style=rgba;invisible;"
         "defaultname=0.5 0.9 .5 1."},
        {"locked_iocolor", Floats, 4, OFF(p_locked_iocolor), kOpen, nullptr,
         G(set_iocolor<&_jpatcher::p_locked_iocolor>),
         "label=Locked Inlet Outlet Color;category=Color;style=rgba;invisible;"
         "defaultname=.45 .45 .45 1."},
        {"unlocked_iocolor", Floats, 4, OFF(p_unlocked_iocolor), kOpen, nullptr,
         G(set_iocolor<&_jpatcher::p_unlocked_iocolor>),
         "label=Unlocked Inlet Outlet Color;category=Color;style=rgba;invisible;"
         "defaultname=.33 .33 .33 1."},
        {"boguscolor", Floats, 4, -1, kOpen, G(get_boguscolor), G(set_boguscolor),
         "label=Bogus Object Color;category=Color;style=rgba;invisible;"
         "defaultname=0.73 0.62 0.52 0.35"},
        {"gridsize", Floats, 2, OFF(p_gridsize), kOpen, nullptr, G(set_gridsize),
         "label=Grid Size;category=Editing;selfsave"},
        {"gridonopen", Char, 1, OFF(p_gridonopen), kOpen, nullptr, nullptr,
         "label=Show Grid on Open;category=View;style=onoff;selfsave"},
        {"gridsnaponopen", Char, 1, OFF(p_gridsnaponopen), kOpen, nullptr, nullptr,
         "label=Snap to Grid on Open;category=View;style=onoff;selfsave"},
        {"objectsnaponopen", Char, 1, OFF(p_objectsnaponopen), kOpen, nullptr, nullptr,
         "label=Snap to Objects on Open;category=View;style=onoff;selfsave"},
        {"defaultfocusbox", Sym, 1, OFF(p_defaultfocusbox), kOpen, nullptr, nullptr,
         "label=Default Focus Box;category=View;style=text_onesymbol;selfsave"},
        {"enablehscroll", Char, 1, OFF(p_enablehscroll), kOpen, nullptr,
         G(set_flag_notify<&_jpatcher::p_enablehscroll>),
         "label=Show Horizontal Scrollbar;category=View;style=onoff;basic;selfsave"},
        {"enablevscroll", Char, 1, OFF(p_enablevscroll), kOpen, nullptr,
         G(set_flag_notify<&_jpatcher::p_enablevscroll>),
         "label=Show Vertical Scrollbar;category=View;style=onoff;basic;selfsave"},
        {"boxanimatetime", Int32, 1, OFF(p_boxanimatetime), kOpen, nullptr,
         G(set_boxanimatetime), "label=Box Animate Time;category=Editing;selfsave"},
        {"fontname", Sym, 1, OFF(p_fontname), kOpen, nullptr, nullptr,
         "label=Default Font Name;category=Font;style=font;paint;basic;selfsave"},
        {"fontface", Int32, 1, OFF(p_fontface), kOpen, nullptr, nullptr,
         "label=Default Font Style;category=Font;style=enumindex;paint;basic;selfsave;"
         "enumvals=regular bold italic \"bold italic\""},
        {"fontsize", Float64, 1, OFF(p_fontsize), kOpen, nullptr, nullptr,
         "label=Default Font Size;category=Font;style=enum;paint;basic;selfsave;"
         "enumvals=8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72"},
        {"statusbarvisible", Char, 1, OFF(p_statusbarvisible), kOpen, nullptr, nullptr,
         "invisible"},
        {"toolbarvisible", Char, 1, OFF(p_toolbarvisible), kOpen, nullptr,
         G(set_toolbarvisible),
         "label=Show Toolbar on Open;category=View;style=onoff;basic;selfsave"},
        {"lefttoolbarpinned", Char, 1, OFF(p_lefttoolbarpinned), kOpen, nullptr, nullptr,
         "label=Pin Left Toolbar on Open;category=View;style=enumindex;selfsave;"
         "enumvals=\"last saved\" pin unpin"},
        {"toptoolbarpinned", Char, 1, OFF(p_toptoolbarpinned), kOpen, nullptr, nullptr,
         "label=Pin Top Toolbar on Open;category=View;style=enumindex;selfsave;"
         "enumvals=\"last saved\" pin unpin"},
        {"righttoolbarpinned", Char, 1, OFF(p_righttoolbarpinned), kOpen, nullptr, nullptr,
         "label=Pin Right Toolbar on Open;category=View;style=enumindex;selfsave;"
         "enumvals=\"last saved\" pin unpin"},
        {"bottomtoolbarpinned", Char, 1, OFF(p_bottomtoolbarpinned), kOpen, nullptr, nullptr,
         "label=Pin Bottom Toolbar on Open;category=View;style=enumindex;selfsave;"
         "enumvals=\"last saved\" pin unpin"},
        {"toolbars_unpinned_last_save", Char, 1, OFF(p_toolbars_unpinned_last_save), kOpen,
         nullptr, nullptr, "invisible"},
        {"tallnewobj", Char, 1, OFF(p_tallnewobj), kOpen, nullptr, G(set_tallnewobj),
         "label=Tall Object Box;category=Editing;style=onoff;basic;selfsave;default=0"},
        {"subpatcher_template", Sym, 1, OFF(p_subpatcher_template), kOpen, nullptr, nullptr,
         "label=Subpatcher Template;category=Editing;style=enum;selfsave"},
        {"toolbarid", Sym, 1, OFF(p_toolbarid), kOpen, nullptr, G(set_toolbarid),
         "label=Toolbar ID;category=View;invisible"},
        {"importing", Char, 1, OFF(p_importing), kOpen, nullptr, nullptr, "invisible"},
        {"save_frozen_text", Char, 1, OFF(p_savefrozentext), kOpen, nullptr, nullptr,
         "invisible"},
        {"zoomfactor", Float64, 1, -1, kOpen, G(get_zoomfactor), G(set_zoomfactor),
         "invisible"},
        {"inlettargetwidth", Float64, 1, OFF(p_inlettargetwidth), kOpen, nullptr,
         G(set_paint_double<&_jpatcher::p_inlettargetwidth>),
         "label=Inlet/Outlet Width;paint;invisible"},
        {"inletscaleratio", Float64, 1, OFF(p_inletscaleratio), kOpen, nullptr,
         G(set_paint_double<&_jpatcher::p_inletscaleratio>),
         "label=Inlet/Outlet Scale Ratio;paint;invisible"},
        {"inletinset", Float64, 1, OFF(p_inletinset), kOpen, nullptr,
         G(set_paint_double<&_jpatcher::p_inletinset>), "label=Inlet/Outlet Inset;paint;invisible"},
        {"showontab", Char, 1, -1, kOpen, G(get_showontab), G(set_showontab),
         "label=Show on Parent Patcher Tab;category=View;style=onoff;selfsave"},
        {"showrootpatcherontab", Char, 1, OFF(p_showrootpatcherontab), kOpen, nullptr,
         G(set_showrootpatcherontab), "label=Show Root Patcher on Tab;style=onoff;invisible"},
        {"description", Sym, 1, OFF(p_description), kOpen, nullptr,
         G(set_symbol<&_jpatcher::p_description>),
         "label=Description;category=Description;style=text_onesymbol;save"},
        {"digest", Sym, 1, OFF(p_digest), kOpen, nullptr, G(set_symbol<&_jpatcher::p_digest>),
         "label=Digest;category=Description;style=text_onesymbol;save"},
        {"tags", Sym, 1, OFF(p_tags), kOpen, nullptr, G(set_symbol<&_jpatcher::p_tags>),
         "label=Tags;category=Description;style=text_onesymbol;save"},
        {"saver", Obj, 1, -1, kPrivate, nullptr, nullptr, "invisible"},
        {"showcpuusage", Char, 1, OFF(p_showcpuusage), kOpen, nullptr, nullptr, "invisible"},
        {"ishelpfile", Char, 1, OFF(p_ishelpfile), kOpen, nullptr, nullptr, "invisible"},
        {"lockededit", Char, 1, OFF(p_lockededit), kOpen, nullptr, nullptr, "invisible"},
        {"newviewdisabled", Char, 1, OFF(p_newviewdisabled), kOpen, nullptr, nullptr,
         "invisible;default=0"},
        {"workspacedisabled", Char, 1, OFF(p_workspacedisabled), kOpen, nullptr,
         G(set_workspacedisabled),
         "label=Disable Workspace;category=Editing;style=onoff;selfsave"},
        {"globalpatchername", Sym, 1, OFF(p_globalpatchername), kOpen, nullptr,
         G(set_globalpatchername), "label=Global Patcher Name;category=Description;save;selfsave"},
    };
    return t;
}

kiv_err get_saver(object *o, object *, long *ac, atom **av)
{
    _jpatcher *x = P(o);
    // The saver is held weakly: once it is freed this answers null, without the patcher having to
    // be told.
    return put_obj(ac, av, x->p_saver ? weakref_get(x->p_saver) : nullptr);
}

kiv_err set_saver(object *o, object *, long ac, atom *av)
{
    _jpatcher *x = P(o);
    // The old weak reference is released before the pointer to it is overwritten. Setting no
    // atoms, or a null object, leaves the patcher without a saver.
    weakref_free(x->p_saver);
    auto *s = (ac > 0 && av) ? static_cast<object *>(atom_getobj(av)) : nullptr;
    x->p_saver = s ? weakref_new(s) : nullptr;
    return 0;
}

// Adds the properties "key=value;flag" to the attribute.
void add_props(kivclass *c, const char *attr, const char *props)
{
    std::string text = props;
    size_t at = 0;
    // The bound includes the end of the text: with a trailing ';' one more round sees an empty
    // item and skips it. Without one, the last item sets "at" past the end and the loop stops.
    // Because ';' always separates, no value in the table may contain it.
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty())
            continue;
        // Split at the first '=', so a value may itself contain one. An item without '=' is a flag
        // and gets the number 1: "label=Tags;save" gives a label and save = 1.
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            class_attr_addattr_parse(c, attr, item.c_str(), gensym("long"), 0, "1");
            continue;
        }
        const std::string key = item.substr(0, eq);
        std::string value = item.substr(eq + 1);
        // These three hold lists of values, so they are parsed into separate atoms: "0.88 0.88
        // 0.86 1." becomes four numbers. In enumvals, names with a space carry their own quotes in
        // the table.
        symbol *type = (key == "default" || key == "defaultname" || key == "enumvals")
                           ? gensym("atom")
                           : gensym("symbol");
        // The quotes keep a text with spaces together: label=Grid Size is parsed as the one symbol
        // "Grid Size" and not as two. Such a value must not contain quotes of its own.
        if (type == gensym("symbol"))
            value = "\"" + value + "\"";
        class_attr_addattr_parse(c, attr, key.c_str(), type, 0, value.c_str());
    }
}

void declare(kivclass *c, const AttrRow &a)
{
    method get = a.get;
    method set = a.set;
    // The accessors of "saver" are defined after the table, so its row holds null for both and
    // they are filled in here. Compared as std::string, because comparing the two char pointers
    // would not compare the text.
    if (a.name == std::string("saver")) {
        get = G(get_saver);
        set = G(set_saver);
    }
    object *attr = nullptr;
    // Chooses the attribute kind: an array over a field for Floats with an offset, a single field
    // for other kinds with an offset, and a computed attribute for offset -1. "rect" is Floats but
    // computed, so it takes the last way and its getter sets the count.
    if (a.offset >= 0 && a.kind == Floats)
        attr = attr_offset_array_new(a.name, type_of(a.kind), a.count, a.access, get, set, 0,
                                     a.offset);
    else if (a.offset >= 0)
        attr = attr_offset_new(a.name, type_of(a.kind), a.access, get, set, a.offset);
    else
        attr = attribute_new(a.name, type_of(a.kind), a.access, get, set);
    // An attribute that could not be made is left out and the rest of the class is still declared.
    if (!attr)
        return;
    // Must come before add_props, which finds the attribute in the class by its name.
    class_addattr(c, attr);
    add_props(c, a.name, a.props);
}

// ------------------------------------------------------------- messages

void patcher_filename(_jpatcher *x, char *name, short path, long)
{
    // Off the main thread this message is dropped with a post, not sent again later as "dirty" and
    // "clean" are: its name argument is a pointer into the caller's memory, which may be gone by
    // then.
    if (!systhread_ismainthread()) {
        post("patcher: %s needs the main thread", "filename");
        return;
    }
    jpatcher_filename(x, name, path);
}

void patcher_dirty(_jpatcher *x)
{
    // When this answers false the call is not to go on here; the message was handed to the main
    // thread, and this method runs again there.
    if (!kiv_patcher::main_thread_or_resend(x, gensym("dirty"), 0, nullptr))
        return;
    jpatcher_setdirty(x, 1);
    // The flag was changed through a function and not through the attribute, so those watching
    // "dirty" have to be told separately. patcher_clean does the same for the way back to 0.
    object_attr_touch(&x->p_ob, gensym("dirty"));
}

void patcher_clean(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, gensym("clean"), 0, nullptr))
        return;
    jpatcher_setdirty(x, 0);
    object_attr_touch(&x->p_ob, gensym("dirty"));
}

// The class factory a patcher keeps for the objects made inside it.
void patcher_setclass(_jpatcher *x)
{
    // The patcher stores itself among its own attached data. Without the flag, freeing that data
    // would free the patcher a second time.
    object_obex_storeflags(x, gensym("##classfactory##"), &x->p_ob, HASHTAB_FLAG_NOFREE);
}

void patcher_clearclass(_jpatcher *x)
{
    // Overwrites the entry of patcher_setclass with null under the same key; the patcher itself is
    // not affected.
    object_obex_storeflags(x, gensym("##classfactory##"), nullptr, HASHTAB_FLAG_NOFREE);
}

long patcher_appendtodictionary(_jpatcher *x, _dictionary *d)
{
    // The caller wants the dictionary filled when the call returns, so the call cannot be put off:
    // on another thread it fails with -1 and the dictionary is left as it was.
    if (!systhread_ismainthread()) {
        post("patcher: %s needs the main thread", "appendtodictionary");
        return -1;
    }
    return jpatcher_appendtodictionary(x, d);
}

} // namespace

namespace kiv_patcher {

void tell_views(_jpatcher *x, const char *message)
{
    if (!x)
        return;
    symbol *s = gensym(message);
    // Every change of title or name comes through here: a tab showing the
    // patcher takes its new caption.
    if (s == gensym("title") && x->p_tabrecord)
        patchertabimpl_updatename(static_cast<t_patchertabimpl *>(x->p_tabrecord));
    // Tested after the tab's caption was updated, so a patcher on a tab gets its new name even
    // while it has no list of views.
    if (!x->p_views)
        return;
    // Told from a copy of the list: a view may close (leave the list) when
    // told, and the views after it are still told; one an earlier view's
    // reaction closed is not. A view with no method of that name (the
    // window's view, whose "title" and "bgcolor" are attributes) hears it
    // as a patcher notice: sent bare, it never reached the window.
    symbol *notice = gensym("patchernotify");
    for (object *v : snapshot(x->p_views)) {
        // Looks the pointer up in the live list without reading through it, as the view may be
        // freed by now. p_views is read anew in each round because the list itself may go away
        // when a view reacts.
        if (!x->p_views || linklist_objptr2index(x->p_views, v) < 0)
            continue;
        if (zgetfn(v, s)) {
            object_method(v, s);
        } else if (zgetfn(v, notice)) {
            atom what;
            atom_setsym(&what, s);
            object_method_typed(v, notice, 1, &what, nullptr);
        }
    }
}

// Fills the patcher class in a fixed order: the attributes of the table, the global name table,
// the style attributes, "isolateaudio", then the document messages.
void declare_class(kivclass *c)
{
    for (const AttrRow &a : rows_before_styles())
        declare(c, a);
    // Made once and kept, so that a second call does not lose the names already registered. If
    // memory runs out the class is still declared, and setting a global name fails instead.
    if (!s_globalnames) {
        s_globalnames = hashtab_new(0);
        if (s_globalnames) {
            hashtab_flags(s_globalnames, HASHTAB_FLAG_NOFREE);
            // Registered under a fixed name so that other code can find the table without linking
            // to this one; jpatcher_globalnametable gives the same table directly.
            object_register(gensym("nobox"), gensym("__pattr_marker_tab"),
                            reinterpret_cast<object *>(s_globalnames));
        }
    }
    jpatcher_class_style_init(c);
    declare(c, AttrRow{"isolateaudio", Char, 1, OFF(p_isolateaudio), kOpen, nullptr, nullptr,
                        "label=Isolate Start and Stop of Patcher Audio;category=Editing;"
                        "style=onoff;selfsave"});
    // A_CANT keeps "filename" and "appendtodictionary" from being sent as typed messages: their
    // arguments are C pointers, which atoms from a patch could not supply properly.
    class_addmethod(c, G(patcher_filename), "filename", A_CANT, 0);
    class_addmethod(c, G(patcher_dirty), "dirty", 0);
    class_addmethod(c, G(patcher_setclass), "setclass", 0);
    class_addmethod(c, G(patcher_clearclass), "clearclass", 0);
    class_addmethod(c, G(patcher_appendtodictionary), "appendtodictionary", A_CANT, 0);
}

// "clean" as the loader sends it after loadbang.
method clean_method()
{
    // declare_class does not add this method itself; the function is handed out for the code that
    // registers or calls it.
    return G(patcher_clean);
}

} // namespace kiv_patcher

// Null before declare_class has run or when the table could not be made; the table stays owned
// here.
extern "C" _hashtab *jpatcher_globalnametable(void)
{
    return s_globalnames;
}

// Patchers make tabs, file watchers and class factories of their own: those
// classes come with theirs.
extern "C" long jpatcher_initclass(void)
{
    // The patcher class comes first, and the first failure ends the sequence with -1; classes set
    // up before it are not taken back.
    if (jpatcher_init() != 0)
        return -1;
    if (jpatcher_classfactory_initclass() != 0)
        return -1;
    if (patchertabimpl_initclass() != 0)
        return -1;
    if (filewatchermanager_initclass() != 0)
        return -1;
    return 0;
}

extern "C" symbol *jpatcher_getfilepath(_jpatcher *x)
{
    return x ? gensym(filepath_of(x).c_str()) : empty();
}

extern "C" symbol *jpatcher_getpathname(_jpatcher *x)
{
    char buf[KIV_PATH_BUFSIZE] = "";
    // The empty file name makes path_topathname give the folder alone. A patcher whose p_path is
    // not negative has no folder to convert and answers the empty symbol.
    if (x && x->p_path < 0 && path_topathname(static_cast<pathid>(x->p_path), "", buf) == 0)
        return gensym(buf);
    return empty();
}

// A callback in the form jpatcher_traverse takes. The argument is a flag passed as a pointer: any
// non-null value means on, and it is never read through.
extern "C" long jpatcher_setabstraction_fun(object *patcher, void *on)
{
    if (jpatcher_is(patcher))
        P(patcher)->p_abstraction = on ? 1 : 0;
    return 0;
}

// Used by set_noedit through jpatcher_traverse; an object that is no patcher is passed over.
// jpatcher_allowedit_fun is its counterpart.
extern "C" long jpatcher_noedit_fun(object *patcher, void *)
{
    if (jpatcher_is(patcher))
        P(patcher)->p_noedit = 1;
    return 0;
}

// Clears p_noedit only. An abstraction still reads as not editable through get_noedit until
// jpatcher_allowmod_fun has marked it as edited.
extern "C" long jpatcher_allowedit_fun(object *patcher, void *)
{
    if (jpatcher_is(patcher))
        P(patcher)->p_noedit = 0;
    return 0;
}

extern "C" long jpatcher_allowmod_fun(object *patcher, void *)
{
    // Marks only patchers whose p_path is 0. A nested abstraction with a path of its own keeps its
    // mark at 0, so get_noedit goes on answering 1 for it.
    if (jpatcher_is(patcher) && !P(patcher)->p_path)
        P(patcher)->p_editedabstraction = 1;
    return 0;
}
