// The patcher shown in a box.
#include "box/jbpatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/jboxview.h"
#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/filetype.h"
#include "files/fileops.h"
#include "files/loader.h"
#include "files/locatefile.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/attrstate.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/loadargs.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "files/translation.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/undo.h"

using kiv::as_method;
using namespace kiv_box;

namespace {

// Shows a patcher inside a box, either embedded in the parent's own data or loaded from a file by
// name. Every change of contents ends in jbpatcher_setpatcher, which swaps the old patcher for the
// new one; names reach it through jbpatcher_doreplace and saved contents through
// jbpatcher_fromdictionary. Attribute changes come back through bpatcher_notify, which decides
// whether to load again. j_embed and j_fromfile say where the contents came from, and j_outer
// holds the surrounding patcher when only an inner one is shown. jbpatcher_initclass has to run
// before boxes can be made.
kivclass *s_class = nullptr;

// No border, grows in both directions, the inspector shows the box itself.
constexpr long kBpatcherFlags = JBOX_NODRAWBOX | JBOX_GROWBOTH | JBOX_INSPECTBOX;

// The longest name looked up, and the longest handed to the loader.
constexpr size_t kNameMax = 2048;
constexpr size_t kLoadNameMax = 512;

// Packs four characters into one number, the first in the highest byte, so "JSON" gives
// 0x4A534F4E. The array of five counts the closing zero, so a literal of another length does not
// compile.
constexpr filetype code(const char (&c)[5])
{
    // The cast to uint8_t keeps a character above 127 from being sign-extended into the bytes
    // above it.
    return (filetype(uint8_t(c[0])) << 24) | (filetype(uint8_t(c[1])) << 16) |
           (filetype(uint8_t(c[2])) << 8) | filetype(uint8_t(c[3]));
}
constexpr filetype kJSON = code("JSON");
constexpr filetype kDevice = code("qkvd");

// Equal text gives the same symbol pointer, which is why names and messages here are compared with
// == and not by their characters.
symbol *S(const char *s)
{
    return gensym(s);
}

symbol *none()
{
    return S("<none>");
}

bool name_set(symbol *s)
{
    return s && s != none() && s->name[0];
}

// j_args is an untyped pointer to a vector made in jbpatcher_new and deleted in jbpatcher_free, so
// the reference must not be kept beyond the life of the box.
std::vector<atom> &args_of(_jbpatcher *x)
{
    return *static_cast<std::vector<atom> *>(x->j_args);
}

_jbox *B(_jbpatcher *x)
{
    return &x->j_box;
}

object *parent_of(_jbpatcher *x)
{
    return x->j_box.b_patcher;
}

void notify_views(_jbpatcher *x, const char *what)
{
    jbox_patchernotify(B(x), S(what));
}

// The file types a bpatcher loads: patchers first (JSON, legacy binary,
// text), then the rest of that family and device documents.
struct PatcherTypes {
    // Room for two full lists, because the second call writes right behind the first. If the first
    // gives 3 types, the second starts at types + 3, and count covers both.
    filetype types[TYPELIST_MAKE_MAX * 2];
    short count = 0;
    PatcherTypes()
    {
        // The order matters: jbpatcher_doreplace strips suffixes with just the first three
        // entries, so the patcher types have to stay in front.
        short n = 0;
        typelist_make(types, 1, &n);
        short m = 0;
        typelist_make(types + n, 8, &m);
        count = static_cast<short>(n + m);
    }
};

// "#BP": the embedded bpatcher the older text's "pop" goes to.
symbol *pound_bp()
{
    return S("#BP");
}

// Binds "#BP" to the box, remembering the box bound before.
void bind_bp(_jbpatcher *x)
{
    auto *prev = static_cast<object *>(pound_bp()->thing);
    // A box that is already bound must not remember itself as the previous one, or unbind_bp would
    // put it back in place of the real predecessor.
    if (prev == &x->j_box.b_ob)
        return;
    // The earlier box is held weakly: it can be freed while this one is still bound, and unbind_bp
    // then gets null instead of a stale pointer.
    weakref_free(x->j_prevbp);
    x->j_prevbp = prev ? weakref_new(prev) : nullptr;
    pound_bp()->thing = x;
}

// "#BP" back to the box bound before this one, when it is still there.
void unbind_bp(_jbpatcher *x)
{
    // Read before the weak reference is freed below. If another box has been bound since, "#BP" is
    // left alone and just the memory of the previous box is dropped.
    object *prev = x->j_prevbp ? weakref_get(x->j_prevbp) : nullptr;
    if (pound_bp()->thing == x)
        pound_bp()->thing = prev;
    weakref_free(x->j_prevbp);
    x->j_prevbp = nullptr;
}

// Frees what the box owns of the shown patcher.
void free_shown(_jbpatcher *x)
{
    // Both fields are cleared before anything is freed, so code that runs during the free and
    // looks at this box finds no patcher. With an outer patcher, that one alone is freed: the
    // shown patcher still belongs to a box inside it, and freeing both would free it twice.
    object *outer = x->j_outer;
    object *shown = x->j_patcher;
    x->j_outer = nullptr;
    x->j_patcher = nullptr;
    if (outer)
        object_free(outer);
    else if (shown)
        object_free(shown);
}

// Records the shown contents for undo in the parent's open transaction.
void record_contents(_jbpatcher *x)
{
    // Needs a parent patcher with a controller and a command in progress; otherwise nothing is
    // recorded and the replacement goes on without undo.
    object *parent = parent_of(x);
    auto *ctrl = parent && jpatcher_is(parent)
                     ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(parent))
                     : nullptr;
    undoable_command *cmd = ctrl ? jpatchercontroller_currentcommand(ctrl) : nullptr;
    if (!cmd || !x->j_patcher)
        return;
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    // The contents are written out to a dictionary now, because the patcher itself is about to be
    // freed by the replacement.
    jpatcher_appendtodictionary(reinterpret_cast<_jpatcher *>(x->j_patcher), d);
    atom a;
    atom_setobj(&a, d);
    // Undo sends this back as the "patcherdictionary" attribute, so patcherdictionary_set rebuilds
    // the old contents through jbpatcher_fromdictionary.
    invocation *inv = invocation_new(&x->j_box.b_ob, S("patcherdictionary"), 1, &a);
    if (!inv) {
        // No invocation took over the dictionary, so it has to be freed here.
        object_free(d);
        return;
    }
    undoable_command_add_undo_invocation(cmd, inv, nullptr, nullptr);
}

// The patcher of the first embedded bpatcher of the loaded patcher, which
// is detached from its box and shown instead; the loaded patcher is kept.
object *extract_impl(_jbpatcher *x, object *loaded)
{
    // What is not a patcher is handed back unchanged, and so is a patcher without an embedded
    // bpatcher, which is then shown whole.
    if (!loaded || !jpatcher_is(loaded))
        return loaded;
    for (object *o = jpatcher_get_firstobject(loaded); o; o = jbox_get_nextobject(o)) {
        auto *b = reinterpret_cast<_jbox *>(o);
        if (object_classname(&b->b_ob) != S("bpatcher"))
            continue;
        auto *inner = reinterpret_cast<_jbpatcher *>(b);
        if (!inner->j_embed)
            continue;
        // The first embedded bpatcher ends the search even when it is empty; later ones are not
        // tried.
        object *shown = inner->j_patcher;
        if (!shown)
            return loaded;
        // This box keeps its place and takes the size of the inner one: at 10, 20 with an inner
        // box of 300 by 200 it becomes 10, 20, 300, 200. The presentation rectangle follows the
        // same rule, but just when the inner box is in presentation.
        const _jrect &r = x->j_box.b_patching_rect;
        jbox_setrect(&x->j_box, syms().patching_rect, r.x, r.y, b->b_patching_rect.width,
                     b->b_patching_rect.height);
        if (b->b_presentation) {
            const _jrect &pr = x->j_box.b_presentation_rect;
            jbox_setrect(&x->j_box, syms().presentation_rect, pr.x, pr.y,
                         b->b_presentation_rect.width, b->b_presentation_rect.height);
        }
        // The shown patcher no longer points to its old box, but that box still has it as its
        // j_patcher. The loaded patcher is therefore kept in j_outer, and free_shown frees that
        // one.
        jpatcher_set_box(reinterpret_cast<_jpatcher *>(shown), nullptr);
        x->j_outer = loaded;
        return shown;
    }
    return loaded;
}

// Loads a patcher file with the arguments (algorithm of the loader), with
// "#P" bound to the parent and subpatchers kept from opening windows.
object *load_impl(_jbpatcher *x, symbol *name, short path, filetype type)
{
    atom padded[LOADARGS_COUNT];
    long count = 0;
    const std::vector<atom> &args = args_of(x);
    // A single atom of type A_NOTHING stands for an empty argument list and is passed on as zero
    // arguments.
    const bool nothing = args.size() == 1 && atom_gettype(&args[0]) == A_NOTHING;
    argpad(nothing ? 0 : static_cast<long>(args.size()), args.data(), &count, padded);
    std::string n = name ? name->name : "";
    if (n.size() > kLoadNameMax)
        n.resize(kLoadNameMax);
    SymbolSlot p(S("#P"), parent_of(x));
    // The destructor puts back the value found, not 0, so loads can nest: a bpatcher inside the
    // loaded file finds 1, sets 1 and restores 1, and the outer load stays quiet.
    struct DontShow {
        long old = g_dont_show_subpatchers;
        DontShow() { g_dont_show_subpatchers = 1; }
        ~DontShow() { g_dont_show_subpatchers = old; }
    } dont_show;
    // Never the text editor: a file that is not a patcher loads as nothing.
    return lowload_type(n.c_str(), path, type, count, padded, 0);
}

// Loads the file for the box. Loading runs the file's loadbang, which may
// delete the box (a script corded from it): null then, with the loaded
// patcher, which nothing would hold, freed, and nothing of x touched since.
object *load_watched(_jbpatcher *x, symbol *name, short path, filetype type, bool *gone)
{
    kiv::WeakWatch self(&x->j_box.b_ob);
    object *made = jbpatcher_load(x, name, path, type);
    *gone = self.gone();
    if (*gone && made)
        object_free(made);
    return *gone ? nullptr : made;
}

// Loads the file named by the box (jbpatcher_doreplace); false when the
// file's loadbang deleted the box meanwhile.
bool replace_watched(_jbpatcher *x)
{
    // The watch has to be set up before the load. When this returns false, x is freed memory and
    // the caller must leave without touching it.
    kiv::WeakWatch self(&x->j_box.b_ob);
    jbpatcher_doreplace(x, x->j_name, 0);
    return !self.gone();
}

// True when the file lies in the parent patcher's own folder, or when a lookup by name alone ends
// in the folder it was loaded from. A file of the same name found first in another folder gives
// false, since a later lookup would load that one instead.
bool in_search_path(_jbpatcher *x, const char *resolved, short found)
{
    object *parent = parent_of(x);
    if (parent && jpatcher_is(parent) && reinterpret_cast<_jpatcher *>(parent)->p_path &&
        reinterpret_cast<_jpatcher *>(parent)->p_path == found)
        return true;
    // The lookup takes a writable buffer, so it works on a copy and not on the caller's text.
    char buf[kNameMax + 1];
    std::snprintf(buf, sizeof buf, "%s", resolved);
    PatcherTypes t;
    pathid where = 0;
    filetype type = 0;
    return locatefile_extended(buf, &where, &type, t.types, t.count) == 0 && where == found;
}

// ---- attributes ----

kiv_err args_get(_jbpatcher *x, object *, long *ac, atom **av)
{
    // answer settles the count and the memory for the caller; the atoms are copied out afterwards,
    // so later changes to the box do not reach them.
    const std::vector<atom> &args = args_of(x);
    if (answer(static_cast<long>(args.size()), ac, av) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    std::copy(args.begin(), args.end(), *av);
    return KIV_ERR_NONE;
}

// Just stores the arguments, at most JBPATCHER_ARGS_MAX of them, with a null pointer or negative
// count giving an empty list. The shown patcher gets them when bpatcher_notify sees the change and
// loads the file again.
kiv_err args_set(_jbpatcher *x, object *, long ac, atom *av)
{
    std::vector<atom> &args = args_of(x);
    args.assign(av, av + (av ? std::clamp<long>(ac, 0, JBPATCHER_ARGS_MAX) : 0));
    return KIV_ERR_NONE;
}

// Switches between embedded and file contents. Turning it on keeps the patcher now shown and cuts
// its tie to the file; turning it off loads the file named by the box again, with the embedded
// contents recorded for undo.
kiv_err embed_set(_jbpatcher *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    // Any nonzero value becomes 1, so that setting 2 on a box already embedded counts as no change
    // and does not touch its contents.
    const char on = atom_getlong(av) ? 1 : 0;
    if (on == x->j_embed)
        return KIV_ERR_NONE;
    // Set before the calls below, because jbpatcher_setpatcher reads it to choose between embedded
    // and file handling.
    x->j_embed = on;
    object_attr_setdisabled(&x->j_box.b_ob, S("name"), on);
    if (on) {
        // An embedded box needs something to hold, so an empty patcher is made. While a saved box
        // is being built this may be a stopgap: jbpatcher_new then replaces it with the saved
        // contents.
        if (!x->j_haspatcher)
            jbpatcher_fromdictionary(x, nullptr);
        x->j_fromfile = 0;
        if (x->j_patcher) {
            // The shown patcher stops counting as an instance of a file: its class and file name
            // are cleared, which undoes the "setclass" and file name given in
            // jbpatcher_setpatcher.
            object_method(x->j_patcher, S("clearclass"));
            jpatcher_filename(reinterpret_cast<_jpatcher *>(x->j_patcher), "", 0);
        }
    } else {
        jbpatcher_doreplace(x, x->j_name, 1);
    }
    return KIV_ERR_NONE;
}

// Writes out the contents as they are now, including unsaved edits; with no patcher shown, the
// dictionary has no contents added.
kiv_err patcherdictionary_get(_jbpatcher *x, object *, long *ac, atom **av)
{
    _dictionary *d = dictionary_new();
    if (x->j_patcher)
        jpatcher_appendtodictionary(reinterpret_cast<_jpatcher *>(x->j_patcher), d);
    return answer_obj(d, ac, av);
}

// Accepts exactly one atom holding a dictionary and fails on anything else without changing the
// box. jbpatcher_fromdictionary works on a clone, so the dictionary passed in is not altered.
kiv_err patcherdictionary_set(_jbpatcher *x, object *, long ac, atom *av)
{
    if (ac != 1 || !av || atom_gettype(av) != A_OBJ)
        return KIV_ERR_GENERIC;
    auto *o = static_cast<object *>(atom_getobj(av));
    if (!o || object_classname(o) != S("dictionary"))
        return KIV_ERR_GENERIC;
    jbpatcher_fromdictionary(x, reinterpret_cast<_dictionary *>(o));
    return KIV_ERR_NONE;
}

// ---- messages ----

void jsave(_jbpatcher *x, _dictionary *d)
{
    // Contents are added to the parent's data just for an embedded box. A box showing a file adds
    // nothing here and relies on its saved attributes, such as the name, to load the file again.
    if (x->j_embed && x->j_patcher && d)
        object_method(x->j_patcher, S("appendtodictionary"), d);
}

// Loads another file without recording the old contents, so this replacement puts nothing on the
// undo command.
void replace(_jbpatcher *x, symbol *name)
{
    jbpatcher_doreplace(x, name, 0);
}

// Loads the same file again from the name, folder and type found last time, without a new search.
// Embedded contents have no file behind them and are left alone. When the load fails, the box ends
// up empty.
void pupdate(_jbpatcher *x)
{
    if (x->j_embed)
        return;
    bool gone = false;
    object *made = load_watched(x, x->j_name, x->j_path, x->j_type, &gone);
    if (gone)
        return;
    if (!made)
        object_error(&x->j_box.b_ob, "bpatcher: error loading patcher %s",
                     x->j_name ? x->j_name->name : "");
    if (x->j_haspatcher)
        notify_views(x, "freecontainedview");
    jbpatcher_setpatcher(x, made);
}

void *setpatcher_msg(_jbpatcher *x, object *o)
{
    jbpatcher_setpatcher(x, o);
    return nullptr;
}

const char *pname(_jbpatcher *x)
{
    return name_set(x->j_name) ? x->j_name->name : "bpatcher";
}

object *dragtarget(_jbpatcher *x, long flag)
{
    return flag ? jbox_getobject(&x->j_box) : &x->j_box.b_ob;
}

long candisplayview(_jbpatcher *)
{
    return 1;
}

long defaultvisibility(_jbpatcher *)
{
    return 1;
}

long hideobjecttransforms(_jbpatcher *)
{
    return 1;
}

void getmenuclassname(_jbpatcher *x, symbol **out)
{
    if (out)
        *out = object_classname(&x->j_box.b_ob);
}

// Unlike jbpatcher_editobject, this hands the view to the caller and does not show it in a window.
object *getboxview(_jbpatcher *x)
{
    if (!x->j_patcher)
        return nullptr;
    atom a[2];
    atom_setobj(a, x->j_patcher);
    atom_setsym(a + 1, S(""));
    return static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
}

// A box with a patcher takes the click at any point. An empty one lets it through to what lies
// below when "clickthrough" is on.
long hittest(_jbpatcher *x, object *, void *)
{
    if (x->j_haspatcher)
        return 1;
    return object_attr_getlong(&x->j_box.b_ob, S("clickthrough")) ? 0 : 1;
}

void getfilesquery(_jbpatcher *, object **out)
{
    if (!out)
        return;
    *out = nullptr;
    atom a[2];
    atom_setsym(a, S("bpatchers"));
    atom_setsym(a + 1, S("replace"));
    _linklist *list = linklist_new();
    if (list)
        linklist_append(list, atomarray_new(2, a));
    *out = reinterpret_cast<object *>(list);
}

// Searches for the file again and takes over the new folder without reloading, so later reloads
// read from there. If the search fails, the old folder stays.
void updatepath(_jbpatcher *x)
{
    if (!x->j_fromfile || !name_set(x->j_name))
        return;
    char buf[kNameMax + 1];
    std::snprintf(buf, sizeof buf, "%s", x->j_name->name);
    PatcherTypes t;
    pathid where = 0;
    filetype type = 0;
    if (locatefile_extended(buf, &where, &type, t.types, t.count) == 0 && where != x->j_path)
        x->j_path = static_cast<short>(where);
}

// A direct call of the drag's method with exactly these argument types;
// R{} when it has none.
template <typename R, typename... A> R drag_call(object *drag, const char *selector, A... args)
{
    // The argument types are deduced at the call and must match the method exactly, as nothing
    // converts them behind the cast. That is why callers write 0L and not 0.
    method m = drag ? zgetfn(drag, S(selector)) : nullptr;
    // A void method has no value to give back, so the return with R{} must not be compiled for it.
    if constexpr (std::is_void_v<R>) {
        if (m)
            kiv::fn_cast<R (*)(object *, A...)>(m)(drag, args...);
    } else {
        return m ? kiv::fn_cast<R (*)(object *, A...)>(m)(drag, args...) : R{};
    }
}

// Patcher and help files dropped on the box set its patcher.
long acceptsdrag_unlocked(_jbpatcher *x, object *drag, object *)
{
    // Either role is enough. The entry added to the drag names "drag_replace" as the message to
    // send to this box when the item is chosen.
    if (!drag_call<long>(drag, "matchdragrole", S("patcher"), 0L) &&
        !drag_call<long>(drag, "matchdragrole", S("helpfile"), 0L))
        return 0;
    // The cast gives the last argument the type symbol *; a bare nullptr would be deduced as
    // std::nullptr_t.
    drag_call<void>(drag, "add", &x->j_box.b_ob, S("drag_replace"), str_tr("Set Patcher"),
                    static_cast<symbol *>(nullptr));
    return 1;
}

void drag_replace(_jbpatcher *x, object *drag, long index)
{
    const char *item = drag_call<const char *>(drag, "getitemstring", index, 0L);
    if (!item || !*item)
        return;
    object *parent = parent_of(x);
    _jpatchercontroller *ctrl = parent && jpatcher_is(parent)
                                    ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(parent))
                                    : nullptr;
    // The open transaction gives record_contents a command to add the old contents to. It is ended
    // below just when it was begun here, so a failed begin is not closed.
    const bool open = ctrl && jpatchercontroller_begintransaction(ctrl, "dragpatcher") == 0;
    // Setting the attribute, instead of calling jbpatcher_doreplace, sends the change through
    // bpatcher_notify, which also decides whether the old contents need undo.
    object_attr_setsym(&x->j_box.b_ob, S("name"), S(item));
    if (open)
        jpatchercontroller_endtransaction(ctrl);
}

// "Bpatcher to Patcher": the box dictionary of an object box holding the
// same contents (embedded), naming the same file, or an empty patcher box.
kiv_err transform_topatcher(_jbpatcher *x, symbol *, _dictionary **out)
{
    if (!out)
        return KIV_ERR_GENERIC;
    _dictionary *d = dictionary_new();
    if (!d)
        return KIV_ERR_GENERIC;
    if (x->j_haspatcher && x->j_patcher) {
        // The new box is a plain object box whose text decides what it makes: "patcher" plus the
        // contents for an embedded one, the file name otherwise.
        dictionary_appendsym(d, syms().kivclass, syms().newobj);
        if (x->j_embed) {
            dictionary_appendstring(d, syms().text, "patcher");
            object_method(x->j_patcher, S("appendtodictionary"), d);
        } else {
            dictionary_appendstring(d, syms().text, x->j_name->name);
        }
    } else {
        dictionary_appendsym(d, syms().kivclass, S("patcher"));
    }
    *out = d;
    return KIV_ERR_NONE;
}

// A double-click where the shown patcher has nothing opens a window view
// of it; pt: in the box, before the offset.
void mousedoubleclick(_jbpatcher *x, object *view, _jpoint pt, long)
{
    if (!x->j_patcher || !jpatcher_is(x->j_patcher))
        return;
    // The hit test runs in the contained view that belongs to the clicked view, since the parent
    // can be open in several views at once.
    object *inside = jboxview_find_containedview(&x->j_box, view);
    jboxview *v = jbox_get_jboxview(&x->j_box);
    if (!inside || !v)
        return;
    long hit = 0, index = 0;
    _jbox *box = nullptr;
    // The box point less the view offset is the point in the shown patcher: at x 30 with an offset
    // of -100 the test is made at 130.
    jpatcher_hittest(reinterpret_cast<_jpatcher *>(x->j_patcher), inside, &hit, &box, &index,
                     pt.x - v->v_offset[0], pt.y - v->v_offset[1]);
    if (!hit)
        jbpatcher_editobject(x);
}

// Turns changes of the box's own attributes into reloads, and follows the dirty state of the shown
// patcher. Apart from the early returns, each notification also goes on to jbox_notify.
kiv_err bpatcher_notify(_jbpatcher *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // While jbpatcher_new applies the saved attributes, j_ready is 0, so setting the name and then
    // the arguments does not load the file for each.
    if (!x->j_ready)
        return KIV_ERR_NONE;
    if (msg == S("attr_modified") && sender == &x->j_box.b_ob && data) {
        symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
        // Set when the shown file patcher was edited in place, so its contents differ from the
        // file and would be lost by a reload.
        const bool modified = x->j_patcher && jpatcher_is(x->j_patcher) &&
                              reinterpret_cast<_jpatcher *>(x->j_patcher)->p_editedabstraction;
        if (name == S("name")) {
            // The old contents are recorded when the file alone could not bring them back: for
            // embedded or edited patchers.
            jbpatcher_doreplace(x, x->j_name, x->j_embed || modified);
        } else if (name == S("args")) {
            // A reload for new arguments would throw away embedded contents or edits, so the user
            // is told that they take effect later.
            if (x->j_embed || modified)
                object_error_obtrusive(&x->j_box.b_ob, "args will be updated when patcher is reloaded");
            else
                jbpatcher_doreplace(x, x->j_name, 0);
        } else if (name == S("viewvisibility")) {
            return KIV_ERR_NONE;
        } else if (name == S("bgcolor")) {
            object_attr_touch(&x->j_box.b_ob, S("bgmode"));
        }
    } else if (msg == S("attr_modified") && data && x->j_patcher &&
               sender != &x->j_box.b_ob &&
               static_cast<symbol *>(object_method(data, S("getname"))) == S("dirty")) {
        // While the shown patcher has unsaved changes, "args" and "name" are disabled, as changing
        // either could replace it; they come back once it is no longer dirty.
        const long dirty = object_attr_getlong(x->j_patcher, S("dirty"));
        object_attr_setdisabled(&x->j_box.b_ob, S("args"), dirty);
        object_attr_setdisabled(&x->j_box.b_ob, S("name"), dirty);
    }
    return jbox_notify(&x->j_box, s, msg, sender, data);
}

} // namespace

// Returns a copy, so the caller can change it or keep it after the box is gone. A null box gives
// an empty list.
std::vector<atom> jbpatcher_args(_jbpatcher *x)
{
    return x ? args_of(x) : std::vector<atom>{};
}

extern "C" {

// Builds the box in a fixed order: fields, the base box, saved attributes, then contents. Without
// a dictionary, a registered class or a parent patcher it returns null before allocating anything.
void *jbpatcher_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = dictionary_arg(argc, argv);
    object *parent = nullptr;
    if (!d || !s_class || dictionary_getobject(d, syms().P, &parent) != 0 || !parent)
        return nullptr;
    auto *x = reinterpret_cast<_jbpatcher *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Made before the attributes are processed, because args_set writes straight into this vector.
    x->j_args = new std::vector<atom>;
    x->j_name = none();
    x->j_path = jpatcher_is(parent)
                    ? static_cast<short>(reinterpret_cast<_jpatcher *>(parent)->p_path)
                    : 0;
    x->j_bgcolor = _jrgba{1, 1, 1, 1};
    // The word after the class name of an object box's text.
    symbol *candidate = nullptr;
    const char *boxtext = nullptr;
    if (dictionary_getstring(d, S("boxtext"), &boxtext) == 0 && boxtext) {
        // Text with two spaces, "bpatcher  foo.kivpat 1", has its first space at 8, the next word
        // at 10 and its end at 20, so the candidate is "foo.kivpat". A word that runs to the end
        // of the text is taken whole.
        std::string t(boxtext);
        size_t at = t.find(' ');
        if (at != std::string::npos) {
            at = t.find_first_not_of(' ', at);
            if (at != std::string::npos) {
                const size_t end = t.find(' ', at);
                candidate = S(t.substr(at, end == std::string::npos ? end : end - at).c_str());
            }
        }
    }
    _jbox *b = &x->j_box;
    jbox_new(b, kBpatcherFlags, argc, argv);
    if (jboxview *v = jbox_init_jboxview(b)) {
        v->v_viewvisibility = 1;
        jboxview_enable_containedviewattrs(b, 1);
    }
    b->b_useimagebuffer = 0;
    // Read ahead of the other attributes, because embed_set can already build a patcher and
    // jbpatcher_setpatcher looks at j_extract.
    atom_long extract = 0;
    if (dictionary_getlong(d, S("extract"), &extract) == 0)
        x->j_extract = extract ? 1 : 0;
    x->j_ready = 0;
    attr_dictionary_process(&b->b_ob, d);
    // A name set by the attributes wins over the word in the box text.
    if (candidate && x->j_name == none())
        x->j_name = candidate;
    x->j_ready = 1;
    // Saved contents come before the file name: when the dictionary holds a patcher, no file is
    // searched for.
    object *sub = nullptr;
    if (dictionary_getdictionary(d, S("patcher"), &sub) == 0 && sub)
        jbpatcher_fromdictionary(x, d);
    else if (name_set(x->j_name) && !replace_watched(x))
        return nullptr; // deleted by its own file's loadbang: nothing was made
    jbox_ready(b);
    if (x->j_embed) {
        // An embedded box becomes the target of "#BP", so that the "pop" that follows its contents
        // in older text reaches jbpatcher_pop here.
        bind_bp(x);
        x->j_fromfile = 0;
    }
    return x;
}

void jbpatcher_free(_jbpatcher *x)
{
    // The contents go first, while the base box can still notify its views; jbox_free takes that
    // base away.
    jbpatcher_setpatcher(x, nullptr);
    // unbind_bp gives "#BP" back to the earlier box. If another box is bound, its binding stays
    // and just the weak reference is dropped below.
    if (pound_bp()->thing == x)
        unbind_bp(x);
    weakref_free(x->j_prevbp);
    x->j_prevbp = nullptr;
    jbox_free(&x->j_box);
    delete static_cast<std::vector<atom> *>(x->j_args);
    x->j_args = nullptr;
}

// Finds and loads the named file and shows it. An empty name, a file not found and a failed load
// all leave the box empty. Since the file's loadbang can delete the box, callers that go on using
// x have to watch it, as replace_watched does.
void jbpatcher_doreplace(_jbpatcher *x, symbol *name, long undo)
{
    if (!x)
        return;
    // Views are taken down and contents recorded while the old patcher still exists;
    // jbpatcher_setpatcher frees it later.
    if (x->j_haspatcher) {
        notify_views(x, "freecontainedview");
        if (undo)
            record_contents(x);
    }
    if (!name || !name->name[0] || name == none()) {
        if (name != none())
            object_attr_setsym(&x->j_box.b_ob, S("name"), none());
        jbpatcher_setpatcher(x, nullptr);
        return;
    }
    PatcherTypes t;
    char buf[kNameMax + 1];
    std::snprintf(buf, sizeof buf, "%s", name->name);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(buf, &path, &type, t.types, t.count) != 0) {
        // The buffer is filled again because the first search may have changed it. The second try
        // goes without a known patcher suffix, so a name saved with one suffix can still find the
        // file under another.
        std::snprintf(buf, sizeof buf, "%s", name->name);
        fileformat_stripsuffix(buf, t.types, std::min<short>(3, t.count));
        if (locatefile_extended(buf, &path, &type, t.types, t.count) != 0) {
            object_error(&x->j_box.b_ob, "bpatcher: error loading patcher %s", name->name);
            jbpatcher_setpatcher(x, nullptr);
            return;
        }
    }
    // For an older format, a ".kivpat" file with the same base name in the same folder is loaded
    // instead: for a file whose base is "foo", "foo.kivpat" is tried.
    if (type != kJSON && type != kDevice) {
        char base[kNameMax + 1];
        std::snprintf(base, sizeof base, "%s", buf);
        fileformat_stripsuffix(base, t.types, t.count);
        const std::string sibling = std::string(base) + ".kivpat";
        // The length check leaves room for the closing zero: 2048 characters and the zero just
        // fill buf.
        if (sibling.size() <= kNameMax && path_exists(path, sibling.c_str())) {
            std::memcpy(buf, sibling.c_str(), sibling.size() + 1);
            type = kJSON;
        }
    }
    symbol *resolved = S(buf);
    bool gone = false;
    object *made = load_watched(x, resolved, static_cast<short>(path), type, &gone);
    if (gone)
        return;
    if (!made)
        object_error(&x->j_box.b_ob, "bpatcher: error loading patcher %s", name->name);
    // Stored after the load, when the box is known to exist still. This is a plain write to the
    // field, so it sends no attribute change and does not start another load.
    x->j_name = resolved;
    x->j_path = static_cast<short>(path);
    x->j_type = type;
    jbpatcher_setpatcher(x, made);
    // Gives at most a warning; the patcher already shown stays.
    jbpatcher_checkpath(x, buf, static_cast<short>(path));
}

// Takes over o as the contents and frees what was shown before. A null o or an object that is not
// a patcher empties the box, the latter with an error.
void jbpatcher_setpatcher(_jbpatcher *x, object *o)
{
    // The patcher already shown is left as it is; going on would free it and then show it.
    if (!x || (o && o == x->j_box.b_firstin))
        return;
    object *parent = parent_of(x);
    _jpatcher *pp = parent && jpatcher_is(parent) ? reinterpret_cast<_jpatcher *>(parent) : nullptr;
    if (o && object_classname(o) == S("jpatcher")) {
        long nlines = 0;
        atom *lines = nullptr;
        if (x->j_haspatcher) {
            // Patch cords at this box are put aside before its contents change and restored once
            // the new patcher is in, since they depend on the inlets and outlets it provides.
            if (pp)
                jpatcher_baglines(pp, &x->j_box, &nlines, &lines);
            notify_views(x, "freecontainedview");
            // If o is the outer patcher kept so far, it is about to become the contents, so just
            // the note of it is dropped and nothing is freed. In the other cases the old contents
            // are freed.
            if (x->j_outer && x->j_outer != o)
                free_shown(x);
            else if (x->j_outer == o)
                x->j_outer = nullptr;
            else
                free_shown(x);
            x->j_box.b_firstin = nullptr;
        }
        // Done after the old contents are gone, because extraction sets j_outer anew and
        // free_shown would clear it.
        if (x->j_extract)
            o = jbpatcher_extract(x, o);
        x->j_patcher = o;
        x->j_box.b_firstin = o;
        x->j_box.b_bogus = 0;
        x->j_haspatcher = 1;
        // Tells the patcher which box holds it, if it has such a method.
        if (zgetfn(o, S("imbed")))
            object_method(o, S("imbed"), &x->j_box);
        if (x->j_embed)
            object_attr_setsym(o, S("name"), S("bpatcher"));
        notify_views(x, "rebuildcontainedview");
        if (x->j_embed) {
            x->j_fromfile = 0;
        } else {
            x->j_fromfile = 1;
            // Marks the patcher as an instance of its file, which embedded contents are not;
            // embed_set takes this back with "clearclass".
            object_method(o, S("setclass"));
        }
        // An embedded patcher gets folder 0, so it is not tied to a place on disk even when the
        // box has a name.
        if (name_set(x->j_name))
            jpatcher_filename(reinterpret_cast<_jpatcher *>(o), x->j_name->name,
                              x->j_embed ? 0 : x->j_path);
        if (lines) {
            jpatcher_restorelines(pp, nlines, lines);
            // The restored lines leave behind the objects in the list and the list itself; both
            // are freed here.
            for (long i = 0; i < nlines; i++)
                object_free(atom_getobj(lines + i));
            sysmem_freeptr(lines);
        }
        jbox_io(&x->j_box);
        return;
    }
    if (x->j_haspatcher) {
        notify_views(x, "freecontainedview");
        free_shown(x);
    }
    x->j_box.b_firstin = nullptr;
    x->j_box.b_bogus = 1;
    x->j_haspatcher = 0;
    if (o)
        object_error(&x->j_box.b_ob, "what was loaded is not a patcher!");
}

// Builds a patcher from a box dictionary with a "patcher" entry, from a patcher's own dictionary,
// or, with null, an empty one, and shows it.
void jbpatcher_fromdictionary(_jbpatcher *x, _dictionary *d)
{
    if (!x)
        return;
    object *made = nullptr;
    {
        // "#P" is bound to the parent just while the patcher is being made; the block ends before
        // jbpatcher_setpatcher runs.
        SymbolSlot p(S("#P"), parent_of(x));
        object *sub = nullptr;
        _dictionary *pd = d;
        if (d && dictionary_getdictionary(d, S("patcher"), &sub) == 0 && sub)
            pd = reinterpret_cast<_dictionary *>(sub);
        if (pd) {
            const std::vector<atom> &args = args_of(x);
            atom padded[LOADARGS_COUNT];
            long count = 0;
            argpad(static_cast<long>(args.size()), args.data(), &count, padded);
            // The box's arguments are added to a clone, so the caller's dictionary stays as it
            // was. If cloning fails, made stays null and the box is emptied.
            _dictionary *copy = dictionary_clone(pd);
            if (copy) {
                dictionary_appendatoms(copy, S("arguments"), count, padded);
                atom a;
                atom_setobj(&a, copy);
                made = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
                object_free(copy);
            }
        } else {
            made = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        }
    }
    jbpatcher_setpatcher(x, made);
}

// Turns the older argument list into dictionary entries: four numbers for the rectangle, two for
// the offset, then an optional name, optional flags and the remaining arguments. Fewer than six
// atoms give -1 and leave the dictionary untouched.
long jbpatcher_stdargs(_dictionary *d, symbol *, long argc, atom *argv)
{
    if (!d || argc < 6 || !argv)
        return -1;
    atom r[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(r + i, static_cast<double>(atom_getlong(argv + i)));
    dictionary_appendatoms(d, syms().patching_rect, 4, r);
    atom off[2];
    atom_setfloat(off, atom_getfloat(argv + 4));
    atom_setfloat(off + 1, atom_getfloat(argv + 5));
    dictionary_appendatoms(d, S("offset"), 2, off);
    long i = 6;
    if (i < argc && atom_gettype(argv + i) == A_SYM)
        dictionary_appendsym(d, S("name"), atom_getsym(argv + i++));
    // A whole number in this place is read as flags: 6 gives border 0, embed 1 and noscroll 1.
    // With "foo 6 1 2" after the offset, the arguments are 1 and 2.
    if (i < argc && atom_gettype(argv + i) == A_LONG) {
        const atom_long flags = atom_getlong(argv + i++);
        dictionary_appendlong(d, S("border"), flags & 1);
        dictionary_appendlong(d, S("embed"), (flags >> 1) & 1);
        dictionary_appendlong(d, S("noscroll"), (flags >> 2) & 1);
    }
    if (i < argc)
        dictionary_appendatoms(d, S("args"), std::min<long>(argc - i, JBPATCHER_ARGS_MAX),
                               argv + i);
    return 0;
}

void jbpatcher_pop(_jbpatcher *x, long)
{
    if (!x)
        return;
    // Shows the patcher made last, then gives "#BP" back to the box bound before, so nested
    // embedded bpatchers are closed from the inside out.
    jbpatcher_setpatcher(x, g_kiv_newest);
    unbind_bp(x);
}

// Called in two ways. With *count 0 it fills two labels and sets *count to 2, or leaves it 0 when
// no patcher is shown; labels must have room for two. With 1 or 2 it carries out the chosen item.
void jbpatcher_contextmenu(_jbpatcher *x, long *count, symbol **labels)
{
    if (!x || !count)
        return;
    if (*count == 0) {
        if (!x->j_haspatcher || !labels)
            return;
        char buf[kNameMax + 64];
        const char *what = x->j_embed ? str_tr("Embedded Patcher") : pname(x);
        if (x->j_embed)
            snprintf_tr(buf, sizeof buf, "New Patcher With Contents of %s", what);
        else if (x->j_fromfile)
            snprintf_tr(buf, sizeof buf, "Open Original %s", what);
        else
            snprintf_tr(buf, sizeof buf, "New Patcher With Contents of %s", what);
        labels[0] = S(buf);
        snprintf_tr(buf, sizeof buf, "New View of %s", what);
        labels[1] = S(buf);
        *count = 2;
        return;
    }
    if (*count == 1 && x->j_fromfile && name_set(x->j_name)) {
        // The original file, in a window of its own.
        if (object *original = fileload(x->j_name->name, x->j_path))
            object_method(original, S("vis"));
    } else if (*count == 2) {
        jbpatcher_editobject(x);
    }
}

// Opens another view on the same patcher, not a copy, so edits made in that window change what the
// box shows.
void jbpatcher_editobject(_jbpatcher *x)
{
    if (!x || !x->j_patcher)
        return;
    atom a;
    atom_setobj(&a, x->j_patcher);
    auto *view =
        static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 1, &a));
    if (view)
        object_method(view, S("vis"));
}

object *jbpatcher_load(_jbpatcher *x, symbol *name, short path, uint32_t type)
{
    return x ? load_impl(x, name, path, type) : nullptr;
}

object *jbpatcher_extract(_jbpatcher *x, object *loaded)
{
    return x ? extract_impl(x, loaded) : loaded;
}

// Returns 1 when the file can be found again by name and 0 after a warning. The warning matters
// for a saved parent, which has the name to go by when it is opened again.
long jbpatcher_checkpath(_jbpatcher *x, const char *resolved, short path)
{
    if (!x || !resolved)
        return 0;
    if (in_search_path(x, resolved, path))
        return 1;
    object_warn(&x->j_box.b_ob, "%s: patcher is not in the search path", resolved);
    return 0;
}

// Registers the class once; further calls return at once. s_class is set at the very end, and
// jbpatcher_new makes no boxes until then.
void jbpatcher_initclass(void)
{
    if (s_class)
        return;
    jbox_init();
    kivclass *c = class_new("bpatcher", as_method(jbpatcher_new), as_method(jbpatcher_free),
                            sizeof(_jbpatcher), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_BOXVIEW);
    c->noinlet = 1;
    // The name has no setter of its own: the value goes straight into j_name, and bpatcher_notify
    // does the loading.
    class_addattr(c, attr_offset_new("name", S("symbol"), 0, nullptr, nullptr,
                                     offsetof(_jbpatcher, j_name)));
    class_attr_addattr_parse(c, "name", "default", S("symbol"), 0, "<none>");
    class_attr_addattr_parse(c, "name", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "name", "order", S("long"), 0, "1");
    class_attr_addattr_parse(c, "name", "style", S("symbol"), 0, "patcher");
    class_attr_addattr_parse(c, "name", "label", S("symbol"), 0, "\"Patcher File\"");
    class_attr_addattr_parse(c, "name", "basic", S("long"), 0, "1");
    class_attr_addattr_parse(c, "name", "category", S("symbol"), 0, "Patcher");
    class_addattr(c, attr_offset_array_new("args", S("atom"), JBPATCHER_ARGS_MAX, 0,
                                           as_method(args_get), as_method(args_set), 0, 0));
    class_attr_addattr_parse(c, "args", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "args", "order", S("long"), 0, "2");
    class_attr_addattr_parse(c, "args", "style", S("symbol"), 0, "text_large");
    class_attr_addattr_parse(c, "args", "label", S("symbol"), 0, "\"Argument(s)\"");
    class_attr_addattr_parse(c, "args", "category", S("symbol"), 0, "Patcher");
    // With a setter and no getter, reading comes straight from j_embed while writing goes through
    // embed_set.
    class_addattr(c, attr_offset_new("embed", S("char"), 0, nullptr, as_method(embed_set),
                                     offsetof(_jbpatcher, j_embed)));
    class_attr_addattr_parse(c, "embed", "default", S("char"), 0, "0");
    class_attr_addattr_parse(c, "embed", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "embed", "order", S("long"), 0, "3");
    class_attr_addattr_parse(c, "embed", "basic", S("long"), 0, "1");
    class_attr_addattr_parse(c, "embed", "style", S("symbol"), 0, "onoff");
    class_attr_addattr_parse(c, "embed", "label", S("symbol"), 0,
                             "\"Embed Patcher in Parent\"");
    class_attr_addattr_parse(c, "embed", "category", S("symbol"), 0, "Patcher");
    class_addattr(c, attr_offset_array_new("bgcolor", S("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0,
                                           offsetof(_jbpatcher, j_bgcolor)));
    class_attr_addattr_parse(c, "bgcolor", "default", S("float64"), 0, "1. 1. 1. 1.");
    class_attr_addattr_parse(c, "bgcolor", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "bgcolor", "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, "bgcolor", "style", S("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "bgcolor", "label", S("symbol"), 0, "\"Background Color\"");
    class_attr_addattr_parse(c, "bgcolor", "category", S("symbol"), 0, "Color");
    // Hidden from the user, but needed: the undo step made in record_contents restores contents
    // through this attribute.
    class_addattr(c, attr_offset_new("patcherdictionary", S("object"), 0,
                                     as_method(patcherdictionary_get),
                                     as_method(patcherdictionary_set), 0));
    class_attr_addattr_parse(c, "patcherdictionary", "invisible", S("long"), 0, "1");
    class_addattr(c, attr_offset_new("extract", S("char"), 0, nullptr, nullptr,
                                     offsetof(_jbpatcher, j_extract)));
    class_attr_addattr_parse(c, "extract", "default", S("char"), 0, "0");
    class_attr_addattr_parse(c, "extract", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "extract", "invisible", S("long"), 0, "1");
    // A new box without a saved rectangle starts at 128 by 128.
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 128. 128.");

    class_addmethod(c, as_method(jbpatcher_stdargs), "stdargs", A_CANT, 0);
    class_addmethod(c, as_method(bpatcher_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_pop), "pop", A_DEFLONG, 0);
    class_addmethod(c, as_method(jsave), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(replace), "replace", A_SYM, 0);
    class_addmethod(c, as_method(pupdate), "pupdate", A_CANT, 0);
    class_addmethod(c, as_method(setpatcher_msg), "setpatcher", A_CANT, 0);
    class_addmethod(c, as_method(pname), "pname", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_contextmenu), "contextmenu", A_CANT, 0);
    // The box's context menu asks every object by this name, with the same
    // (count, items) form.
    class_addmethod(c, as_method(jbpatcher_contextmenu), "locked_contextmenu", A_CANT, 0);
    class_addmethod(c, as_method(dragtarget), "dragtarget", A_CANT, 0);
    class_addmethod(c, as_method(updatepath), "updatepath", A_CANT, 0);
    class_addmethod(c, as_method(getfilesquery), "getfilesquery", A_CANT, 0);
    class_addmethod(c, as_method(jbpatcher_editobject), "editobject", A_CANT, 0);
    class_addmethod(c, as_method(candisplayview), "candisplayview", A_CANT, 0);
    class_addmethod(c, as_method(getboxview), "getboxview", A_CANT, 0);
    class_addmethod(c, as_method(getmenuclassname), "getmenuclassname", A_CANT, 0);
    class_addmethod(c, as_method(hideobjecttransforms), "hideobjecttransforms", A_CANT, 0);
    class_addmethod(c, as_method(hittest), "hittest", A_CANT, 0);
    class_addmethod(c, as_method(defaultvisibility), "defaultvisibility", A_CANT, 0);
    class_addmethod(c, as_method(mousedoubleclick), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(acceptsdrag_unlocked), "acceptsdrag_unlocked", A_CANT, 0);
    class_addmethod(c, as_method(drag_replace), "drag_replace", A_CANT, 0);
    class_addtransform(c, as_method(transform_topatcher), "transform_topatcher", nullptr,
                       "Bpatcher to Patcher", nullptr);
    class_register(S("box"), c);
    s_class = c;
}

} // extern "C"
