// Showing a patcher through its views, and the visibility, window and
// document messages. Until the view layer exists no "patcherview" class is
// registered: showing then makes nothing, and "window" messages wait.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "box/box.h"
#include "data/fontinfo.h"
#include "files/fileutils.h"
#include "files/filetype.h"
#include "files/fontmap.h"
#include "files/workspace.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_show.h"
#include "patcher/undo.h"

// Handles the messages that show, name, save and dispose of a patcher, together with the settings
// it shares with its views. declare_show_messages binds the handlers of the unnamed namespace to
// message names; many of them first check for the main thread, and from another one either re-send
// themselves or return. Showing ends in jpatcher_vis_imp, which makes a view when none has a
// window and then runs the "window" messages that patcher_window had queued in
// p_pendingviewmessages. While p_views is empty, rectangle, zoom and presentation are read from
// and written to the patcher's own fields; once it holds a view, the setters write to views
// instead.
long g_dont_show_subpatchers = 0;

using kiv_patcher::empty;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

_jpatcher *P(object *o)
{
    return reinterpret_cast<_jpatcher *>(o);
}

long view_count(_jpatcher *x)
{
    // A null patcher or a list not yet made counts as no views, so callers may loop up to this
    // count without testing p_views themselves.
    return x && x->p_views ? static_cast<long>(linklist_getsize(x->p_views)) : 0;
}

object *nth_view(_jpatcher *x, long i)
{
    // Needs a non-null p_views; callers get that by keeping i below view_count.
    return static_cast<object *>(linklist_getindex(x->p_views, i));
}

object *first_view(_jpatcher *x)
{
    return view_count(x) ? nth_view(x, 0) : nullptr;
}

// The answer outlets a "thispatcher" box sets around its call: the first
// word of the slot the name is bound to, or null.
void *designated_outlet(const char *name)
{
    assert(systhread_ismainthread());
    // Two steps of indirection: the symbol's thing points at the slot, and the slot holds the
    // outlet. An unbound name stops at the first step.
    auto **slot = static_cast<void **>(S(name)->thing);
    return slot ? *slot : nullptr;
}

// The text of atoms; empty when there are none.
std::string text_of(long ac, const atom *av, long flags)
{
    if (ac <= 0 || !av)
        return {};
    // atom_gettext allocates the buffer when given size 0 and a null pointer. It is freed outside
    // the success test, so a buffer left by a failed call is released as well.
    long size = 0;
    char *text = nullptr;
    std::string out;
    if (atom_gettext(ac, av, &size, &text, flags) == 0 && text)
        out = text;
    if (text)
        sysmem_freeptr(text);
    return out;
}

// ---------------------------------------------------------------- deferred

void dofront_task(_jpatcher *x, symbol *, short, atom *)
{
    jpatcher_dofront(x);
}

void dofrontnocheck_task(_jpatcher *x, symbol *, short, atom *)
{
    jpatcher_dofrontnocheck(x);
}

void doselect_task(_jpatcher *x, symbol *, short, atom *)
{
    jpatcher_doselect(x);
}

void dodispose_task(_jpatcher *x, symbol *, short, atom *)
{
    jpatcher_dodispose(x);
}

// The step to run is a template argument, so one body queues all four deferred tasks. They take no
// atoms, but keep the symbol, short and atom parameters of the signature defer_low calls.
template <void (*Task)(_jpatcher *, symbol *, short, atom *)>
void later(_jpatcher *x)
{
    // Low priority on the main thread, also from the main thread: these
    // come from inside a view's own event handling.
    defer_low(x, kiv::as_method(Task), nullptr, 0, nullptr);
}

// --------------------------------------------------------------- messages

void patcher_vis(_jpatcher *x)
{
    // A true result means this is already the main thread. After a false one the handler must do
    // nothing more here, or the message would act twice.
    if (kiv_patcher::main_thread_or_resend(x, S("vis"), 0, nullptr))
        jpatcher_vis_imp(x, 1);
}

void patcher_ownervis(_jpatcher *x, object *owner)
{
    // Dropped instead of re-sent when called from another thread, like the other handlers here
    // that test systhread_ismainthread directly.
    if (!systhread_ismainthread())
        return;
    // The owner is settled before the showing, because jpatcher_vis_imp passes a null owner when
    // it has to make a view itself.
    if (object *v = first_view(x))
        object_attr_setobj(v, S("owner"), owner);
    else
        jpatcher_makeview(x, owner);
    jpatcher_vis_imp(x, 1);
}

void patcher_editobject(_jpatcher *x)
{
    if (!systhread_ismainthread())
        return;
    // The box's own editor goes first. A patcher without a box, or whose box has no "editobject",
    // is simply shown.
    if (x->p_box && zgetfn(&x->p_box->b_ob, S("editobject")))
        object_method(&x->p_box->b_ob, S("editobject"));
    else
        jpatcher_vis_imp(x, 1);
}

void patcher_wclose(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, S("wclose"), 0, nullptr))
        return;
    // A view may close and unlink itself meanwhile: the copy goes on.
    for (object *v : kiv_patcher::snapshot(x->p_views))
        if (x->p_views && linklist_objptr2index(x->p_views, v) >= 0)
            object_method(v, S("wclose"));
}

void window_setfont(_jpatcher *x, long ac, atom *av)
{
    jpatcher_windowfont *f = x->p_windowfont;
    // av[0] is the word "setfont" itself, so the font name is av[1] and the optional size av[2].
    if (!f || ac < 2 || atom_gettype(av + 1) != A_SYM)
        return;
    symbol *font = atom_getsym(av + 1);
    if (font == S("Sans Serif")) {
        // This one name stands for the patcher's own font, or the empty symbol when none is set;
        // it skips the font mapping below.
        f->name = x->p_fontname ? x->p_fontname : empty();
        const short n = fontinfo_getnumber(f->name);
        // Any negative lookup result is stored as -100: a result of -1 becomes -100, while 5 stays
        // 5.
        f->number = n < 0 ? -100 : n;
    } else {
        long mapped = 0;
        symbol *substitute = fontmap_getmapping(font, &mapped);
        if (mapped) {
            f->name = substitute;
            // A substituted name gets this fixed number without any lookup, which keeps it apart
            // from both found fonts and the -100 of unknown ones.
            f->number = -200;
        } else {
            f->name = font;
            const short n = fontinfo_getnumber(font);
            f->number = n < 0 ? -100 : n;
        }
    }
    // "setfont Foo 12" sets the size to 12; "setfont Foo", or a size that is not a number, changes
    // the font and keeps the old size.
    if (ac > 2 && (atom_gettype(av + 2) == A_LONG || atom_gettype(av + 2) == A_FLOAT))
        f->size = atom_getfloat(av + 2);
}

void patcher_window(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return;
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    symbol *sub = atom_getsym(av);
    // "linecount" and "setfont" are stored in the patcher before any view is asked, so they work
    // the same with or without one and are never queued.
    if (sub == S("linecount")) {
        if (ac > 1 && atom_gettype(av + 1) == A_LONG)
            x->p_windowlinecount = atom_getlong(av + 1);
        return;
    }
    if (sub == S("setfont")) {
        window_setfont(x, ac, av);
        return;
    }
    if (object *v = first_view(x)) {
        // object_method passes untyped pointer-sized arguments, so the count is widened through
        // intptr_t before it becomes a pointer.
        object_method(v, S("window"), x, reinterpret_cast<void *>(static_cast<intptr_t>(ac)), av);
        return;
    }
    // A question needs its answer now, so without a view it is answered from p_defrect and not
    // queued. The reply gives edges, not width and height: a rectangle at 100, 50 of 400 by 300 is
    // sent as "window size 100 50 500 350". Fractions are cut off by the casts.
    if (sub == S("getsize")) {
        if (void *out = designated_outlet("g_thispatcher_out")) {
            const _jrect &r = x->p_defrect;
            atom a[5];
            atom_setsym(a, S("size"));
            atom_setlong(a + 1, static_cast<atom_long>(r.x));
            atom_setlong(a + 2, static_cast<atom_long>(r.y));
            atom_setlong(a + 3, static_cast<atom_long>(r.x + r.width));
            atom_setlong(a + 4, static_cast<atom_long>(r.y + r.height));
            outlet_anything(out, S("window"), 5, a);
        }
        return;
    }
    // The queued invocation sends "window" to this patcher again at the next showing; a view
    // exists by then, so it takes the first_view branch above.
    jpatcher_appendvismessage(x, S("window"), ac, av);
    // For a patcher of the older text, "nogrow" anywhere among the atoms also turns off both bars,
    // at once and not at the next showing.
    if (x->p_oldtext) {
        for (long i = 0; i < ac; i++) {
            if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i) == S("nogrow")) {
                object_attr_setlong(&x->p_ob, S("statusbarvisible"), 0);
                object_attr_setlong(&x->p_ob, S("toolbarvisible"), 0);
                break;
            }
        }
    }
}

// "fullscreen" and "topmost": to the first view with the patcher.
template <const char *Name>
void patcher_tofirstview(_jpatcher *x, long value)
{
    // The value is wrapped in an atom so that a re-sent message carries it to the main thread.
    atom a;
    atom_setlong(&a, value);
    if (!kiv_patcher::main_thread_or_resend(x, S(Name), 1, &a))
        return;
    if (object *v = first_view(x))
        object_method(v, S(Name), x, reinterpret_cast<void *>(static_cast<intptr_t>(value)));
}
// Named arrays, since a string literal cannot be a template argument while the address of an array
// with static storage can.
constexpr char kFullscreen[] = "fullscreen";
constexpr char kTopmost[] = "topmost";

void patcher_savewindow(_jpatcher *x, void *a, void *b)
{
    if (!systhread_ismainthread())
        return;
    if (object *v = first_view(x))
        object_method(v, S("savewindow"), a, b);
}

// "view" [index] selector args...: every view, or the one of that index;
// the last view's answer.
long patcher_view(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!systhread_ismainthread())
        return -1;
    // Receives the typed return value that the call needs room for. It is discarded; the caller
    // gets only the long result.
    atom answer{};
    atom *rv = &answer;
    long index = -1;
    // "view 1 foo 2" sends "foo 2" to the second view. A negative index is stripped as well but
    // then fails the test below, so "view -1 foo" reaches every view.
    if (ac > 0 && atom_gettype(av) == A_LONG) {
        index = static_cast<long>(atom_getlong(av));
        ac--;
        av++;
    }
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return -1;
    (void)s;
    symbol *sel = atom_getsym(av);
    long result = 0;
    // An index past the last view sends nothing and returns 0; -1 is kept for a wrong thread or a
    // missing selector.
    if (index >= 0) {
        if (index < view_count(x))
            result = object_method_typed(nth_view(x, index), sel, ac - 1, av + 1, rv);
        return result;
    }
    for (object *v : kiv_patcher::snapshot(x->p_views))
        result = object_method_typed(v, sel, ac - 1, av + 1, rv);
    return result;
}

long patcher_grabfocus(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return 0;
    if (ac < 1 || !av)
        return -1;
    // An atom that names no box is passed over and still returns 0; only a message without atoms
    // returns -1.
    if (_jbox *b = jpatcher_boxfromatom(x, av))
        jpatcher_boxnotify(x, b, S("grabfocus"));
    return 0;
}

void patcher_error(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return;
    const bool withlink = s == S("errorwithlink");
    if (ac < 1 || !av)
        return;
    std::string text, link;
    if (withlink) {
        // The last atom is the link and those before it the text: "errorwithlink see here page"
        // gives "see here" and "page". With a single atom the text is empty and that atom is the
        // link.
        text = text_of(ac - 1, av, ATOM_GETTEXT_SYM_NO_ESCAPE);
        link = text_of(1, av + ac - 1, ATOM_GETTEXT_SYM_NO_ESCAPE);
    } else {
        text = text_of(ac, av, 0);
    }
    jpatcher_error_obtrusive_owner(&x->p_ob, &x->p_ob, text.c_str(), nullptr, nullptr,
                                               withlink ? link.c_str() : nullptr, nullptr, 0);
}

void patcher_path(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, S("path"), 0, nullptr))
        return;
    void *out = designated_outlet("g_thispatcher_out2");
    if (!out)
        return;
    // The folder is that of the top-level patcher, so a subpatcher reports where the file
    // containing it lives.
    auto *top = P(jpatcher_get_toppatcher(&x->p_ob));
    symbol *folder = top ? jpatcher_getpathname(top) : empty();
    // A patcher without a folder has none to tell.
    if (!folder || folder == empty())
        return;
    std::string name = folder->name;
    // back() needs a non-empty string, which the test above provides. "/a/b" becomes "/a/b/", and
    // a folder already ending in a slash gets no second one.
    if (name.back() != '/')
        name += '/';
    // The folder is sent as the selector with no atoms, so a path with spaces stays one symbol.
    outlet_anything(out, S(name.c_str()), 0, nullptr);
}

void patcher_rename(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return;
    // All atoms are joined into one name, so "patcher my synth" gives "my synth"; without atoms
    // the name becomes the empty symbol. It is set before the views are told, so they find the new
    // title.
    x->p_name = S(text_of(ac, av, ATOM_GETTEXT_SYM_NO_ESCAPE).c_str());
    kiv_patcher::tell_views(x, "title");
}

void patcher_setcoll(_jpatcher *x, object *coll)
{
    if (!systhread_ismainthread())
        return;
    object_attr_setobj(&x->p_ob, S("collective"), coll);
}

void patcher_frontcoll(_jpatcher *x, object *coll, long flag)
{
    if (!systhread_ismainthread())
        return;
    patcher_setcoll(x, coll);
    if (flag) {
        // Both "window" messages go out before the showing: without a view they are queued, and
        // jpatcher_vis_imp then runs them in this order, "flags noclose" before "exec".
        atom a[2];
        atom_setsym(a, S("flags"));
        atom_setsym(a + 1, S("noclose"));
        object_method_typed(&x->p_ob, S("window"), 2, a, nullptr);
        atom_setsym(a, S("exec"));
        object_method_typed(&x->p_ob, S("window"), 1, a, nullptr);
    }
    jpatcher_vis_imp(x, 1);
    object_attr_setlong(&x->p_ob, S("noedit"), 1);
}

void patcher_setclassnamespace(_jpatcher *x, symbol *ns)
{
    atom a;
    atom_setsym(&a, ns);
    // The thread check stands first, so a null namespace is re-sent like any other; on the main
    // thread null keeps the current one.
    if (kiv_patcher::main_thread_or_resend(x, S("setclassnamespace"), 1, &a) && ns)
        x->p_classnamespace = ns;
}

void patcher_front(_jpatcher *x)
{
    later<dofront_task>(x);
}

void patcher_frontnocheck(_jpatcher *x)
{
    later<dofrontnocheck_task>(x);
}

void patcher_select(_jpatcher *x)
{
    later<doselect_task>(x);
}

void patcher_dispose(_jpatcher *x)
{
    later<dodispose_task>(x);
}

object *patcher_makeview(_jpatcher *x, object *owner)
{
    return systhread_ismainthread() ? jpatcher_makeview(x, owner) : nullptr;
}

// Saving by the windows' Save and Save As. A cancelled dialog or a failed
// write keeps name, file and dirty state as they were.
void patcher_windsaveas(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, S("windsaveas"), 0, nullptr))
        return;
    char name[KIV_PATH_BUFSIZE] = {};
    // The dialog proposes the file name, or the patcher's name when there is no file yet. snprintf
    // cuts a name that is too long and still terminates it.
    const symbol *base = x->p_filename && x->p_filename != empty() ? x->p_filename : x->p_name;
    std::snprintf(name, sizeof name, "%s", base ? base->name : "");
    const filetype types[] = {jpatcher_filetype(x)};
    filetype chosen = types[0];
    pathid path = static_cast<pathid>(x->p_path);
    // The dialog writes only to the locals name, path and chosen, so leaving here has changed
    // nothing in the patcher.
    if (saveasdialog_extended(name, &path, &chosen, types, 1) != 0)
        return;
    jpatcher_saveto(x, first_view(x), name, path, 0);
}

void patcher_windsave(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, S("windsave"), 0, nullptr))
        return;
    // Both a path and a file name are needed; a path of 0 counts as no file, and the save then
    // goes through the dialog.
    const bool has_file = x->p_path && x->p_filename && x->p_filename != empty();
    if (!has_file) {
        patcher_windsaveas(x);
        return;
    }
    jpatcher_saveto(x, first_view(x), x->p_filename->name, static_cast<short>(x->p_path), 1);
}

} // namespace

namespace kiv_patcher {

// Some names share a handler: "mousedoubleclick" and "dblclick" show like "vis", and patcher_error
// tells its two names apart by the selector. Entries marked A_CANT take raw C arguments and cannot
// be sent as ordinary messages; A_GIMME handlers must check their atoms themselves.
void declare_show_messages(kivclass *c)
{
    using kiv::as_method;
    class_addmethod(c, as_method(patcher_vis), "vis", 0);
    class_addmethod(c, as_method(patcher_ownervis), "ownervis", A_CANT, 0);
    class_addmethod(c, as_method(patcher_front), "front", 0);
    class_addmethod(c, as_method(patcher_frontnocheck), "frontnocheck", 0);
    class_addmethod(c, as_method(patcher_select), "select", 0);
    class_addmethod(c, as_method(patcher_vis), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(patcher_vis), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(patcher_editobject), "editobject", A_CANT, 0);
    class_addmethod(c, as_method(patcher_wclose), "wclose", 0);
    class_addmethod(c, as_method(patcher_dispose), "dispose", 0);
    class_addmethod(c, as_method(patcher_window), "window", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_tofirstview<kFullscreen>), "fullscreen", A_LONG, 0);
    class_addmethod(c, as_method(patcher_tofirstview<kTopmost>), "topmost", A_LONG, 0);
    class_addmethod(c, as_method(patcher_savewindow), "savewindow", A_CANT, 0);
    class_addmethod(c, as_method(patcher_view), "view", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_grabfocus), "grabfocus", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_error), "error", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_error), "errorwithlink", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_path), "path", 0);
    class_addmethod(c, as_method(patcher_rename), "patcher", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_rename), "p", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_frontcoll), "frontcoll", A_CANT, 0);
    class_addmethod(c, as_method(patcher_setcoll), "setcoll", A_CANT, 0);
    class_addmethod(c, as_method(patcher_setclassnamespace), "setclassnamespace", A_SYM, 0);
    class_addmethod(c, as_method(patcher_makeview), "makeview", A_CANT, 0);
    class_addmethod(c, as_method(patcher_windsave), "windsave", 0);
    class_addmethod(c, as_method(patcher_windsaveas), "windsaveas", 0);
}

} // namespace kiv_patcher

extern "C" {

object *jpatcher_makeview(_jpatcher *x, object *owner)
{
    // Only a class already there: a missing view class is not looked for
    // as an external on every showing.
    if (!x || !class_getifloaded(S("nobox"), S("patcherview")))
        return nullptr;
    // The class receives the patcher first and the owner second; without an owner the count is 1,
    // so no null object atom is passed. The new view is not put into p_views here, and callers
    // read the list again afterwards.
    atom a[2];
    atom_setobj(a, x);
    atom_setobj(a + 1, owner);
    return static_cast<object *>(
        object_new_typed(S("nobox"), S("patcherview"), owner ? 2 : 1, a));
}

void jpatcher_appendvismessage(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!x || !s)
        return;
    // Made on first use, and again after each showing that ran the messages, since that showing
    // takes the list away.
    if (!x->p_pendingviewmessages) {
        x->p_pendingviewmessages = linklist_new();
        if (!x->p_pendingviewmessages)
            return;
    }
    if (invocation *inv = invocation_new(&x->p_ob, s, ac, av))
        linklist_append(x->p_pendingviewmessages, inv);
}

object *jpatcher_vis_imp(_jpatcher *x, long bringforward)
{
    if (!x)
        return nullptr;
    // Step 1.
    long windowed = 0;
    // Only views with a window of their own count. A patcher whose views all lack "viewownswindow"
    // therefore still gets a new one.
    for (long i = 0; i < view_count(x); i++)
        if (object_attr_getlong(nth_view(x, i), S("viewownswindow")))
            windowed++;
    if (!windowed)
        jpatcher_makeview(x, nullptr);
    // Step 2: the waiting messages run once, when there is a view to take
    // them; without one they keep waiting.
    if (x->p_pendingviewmessages && view_count(x)) {
        // The list is detached before anything runs. A message that shows the patcher again cannot
        // run the same list twice, and one queued meanwhile goes into a new list for the next
        // showing.
        _linklist *pending = x->p_pendingviewmessages;
        x->p_pendingviewmessages = nullptr;
        // A message may free the patcher. The watch is asked before each invocation and again
        // after the loop, as the later steps use x; the detached list is freed in either case.
        kiv_patcher::PatcherWatch watch(x);
        for (object *inv : kiv_patcher::snapshot(pending)) {
            if (watch.gone())
                break;
            invocation_invoke(reinterpret_cast<invocation *>(inv));
        }
        object_free(pending);
        if (watch.gone())
            return nullptr;
    }
    // Step 3.
    if (bringforward)
        for (object *v : kiv_patcher::snapshot(x->p_views))
            if (zgetfn(v, S("moveifoffdisplay")))
                object_method(v, S("moveifoffdisplay"));
    // Step 4.
    jpatcher_patchernotify(x, S("vis"));
    // Step 5.
    if (!x->p_workspacedisabled && jpatcher_get_toppatcher(&x->p_ob) == &x->p_ob) {
        if (kivworkspace *w = kivworkspace_getglobal()) {
            // The lookup must come before the store below, which would otherwise make every
            // showing look like a repeated one.
            object *was = nullptr;
            const bool first = object_obex_lookup(x, S("##kivworkspaceclient##"), &was) !=
                               KIV_ERR_NONE;
            kivworkspace_addclient(w, &x->p_ob);
            // The value is null because only the presence of the key matters; the flag marks the
            // entry as plain data, not an object.
            object_obex_storeflags(x, S("##kivworkspaceclient##"), nullptr, HASHTAB_FLAG_DATA);
            // Its entry is kept from the first showing on, so that a
            // crash finds it.
            if (first)
                jpatcher_notifykivworkspacechange(x);
        }
    }
    return first_view(x);
}

void jpatcher_dofront(_jpatcher *x)
{
    jpatcher_vis_imp(x, 1);
}

void jpatcher_dofrontnocheck(_jpatcher *x)
{
    jpatcher_vis_imp(x, 0);
}

object *jpatcher_getview(_jpatcher *x, long flags)
{
    // With JPATCHER_GETVIEW_PARENTS the same tests are repeated on each parent in turn. Flags 5
    // (visible and parents) on a subpatcher whose only view is hidden skip that view and go on to
    // the parent's.
    for (; x; x = P(jpatcher_getparentpatcher(x))) {
        for (long i = 0; i < view_count(x); i++) {
            object *v = nth_view(x, i);
            if ((flags & JPATCHER_GETVIEW_VISIBLE) && !object_attr_getlong(v, S("visible")))
                continue;
            // The method must exist and also answer non-null; a view that has no frame yet is
            // passed over.
            if ((flags & JPATCHER_GETVIEW_FRAME) &&
                (!zgetfn(v, S("getframecomponent_nosearch")) ||
                 !object_method(v, S("getframecomponent_nosearch"))))
                continue;
            return v;
        }
        if (!(flags & JPATCHER_GETVIEW_PARENTS))
            break;
    }
    return nullptr;
}

void jpatcher_doselect(_jpatcher *x)
{
    // The front window is known once the window list exists; until then
    // no window is active and nothing is selected.
    (void)x;
}

void jpatcher_dodispose(_jpatcher *x)
{
    if (!x)
        return;
    // A patcher in a box is disposed of by freeing the box; the patcher itself is then not freed
    // here as well.
    if (x->p_box)
        object_free(&x->p_box->b_ob);
    else
        object_free(&x->p_ob);
}

long jpatcher_getpresentation(_jpatcher *x)
{
    if (!x)
        return 0;
    // A view without the attribute leaves the stored mode.
    if (object *v = first_view(x))
        if (object_attr_get(v, S("presentation")))
            return object_attr_getlong(v, S("presentation")) ? 1 : 0;
    return x->p_presentation ? 1 : 0;
}

void jpatcher_setpresentation(_jpatcher *x, long on)
{
    if (!x)
        return;
    // With views only they are written and p_presentation keeps its old value;
    // jpatcher_getpresentation agrees because it asks the first view before the field.
    if (view_count(x)) {
        for (object *v : kiv_patcher::snapshot(x->p_views))
            object_attr_setlong(v, S("presentation"), on != 0);
        return;
    }
    x->p_presentation = static_cast<char>(on != 0);
}

long jpatcher_getrect_imp(_jpatcher *x, _jrect *r, long forsaving)
{
    if (!x || !r)
        return -1;
    // Unlike the other getters this does not stop at the first view: it wants one whose
    // "getholder" answers non-null and that yields all four numbers. Otherwise p_defrect is the
    // answer, also with result 0.
    for (long i = 0; i < view_count(x); i++) {
        object *v = nth_view(x, i);
        if (!v || !zgetfn(v, S("getholder")) || !object_method(v, S("getholder")))
            continue;
        double d[4] = {0, 0, 0, 0};
        if (object_attr_getdouble_array(v, S(forsaving ? "saverect" : "rect"), 4, d) == 4) {
            *r = _jrect{d[0], d[1], d[2], d[3]};
            return 0;
        }
    }
    *r = x->p_defrect;
    return 0;
}

long jpatcher_setrect(_jpatcher *x, double px, double py, double width, double height)
{
    if (!x)
        return -1;
    // With a view its attribute decides the result, and p_defrect stays as it was.
    if (object *v = first_view(x)) {
        atom a[4];
        atom_setfloat(a, px);
        atom_setfloat(a + 1, py);
        atom_setfloat(a + 2, width);
        atom_setfloat(a + 3, height);
        return object_attr_setvalueof(v, S("rect"), 4, a);
    }
    x->p_defrect = _jrect{px, py, width, height};
    return 0;
}

void jpatcher_setopenrect(_jpatcher *x, double px, double py, double width, double height)
{
    if (!x)
        return;
    x->p_openrect = _jrect{px, py, width, height};
    // The device size is taken from the open rectangle only while it is 0, each side by itself:
    // opening at 400 by 300 and later at 500 by 300 leaves the device width at 400.
    if (x->p_devicewidth == 0)
        x->p_devicewidth = width;
    if (x->p_deviceheight == 0)
        x->p_deviceheight = height;
    jpatcher_patchernotify(x, S("redraw"));
}

void jpatcher_setgridsize(_jpatcher *x, double gx, double gy)
{
    // Setting the same grid again returns before the notification, so the views are not told of a
    // change that did not happen.
    if (!x || (gx == x->p_gridsize.x && gy == x->p_gridsize.y))
        return;
    // Each axis is taken only above 1 and otherwise keeps its value: from 15 by 15, a request for
    // 20 by 1 gives 20 by 15.
    if (gx > 1)
        x->p_gridsize.x = gx;
    if (gy > 1)
        x->p_gridsize.y = gy;
    jpatcher_patchernotify(x, S("snaptogrid"));
}

double jpatcher_getzoomfactor(_jpatcher *x)
{
    if (!x)
        return 1;
    // The attribute is checked first, so a view without "zoomfactor" leaves the patcher's stored
    // factor as the answer.
    if (object *v = first_view(x))
        if (object_attr_get(v, S("zoomfactor")))
            return object_attr_getfloat(v, S("zoomfactor"));
    return x->p_zoomfactor;
}

void jpatcher_setzoomfactor(_jpatcher *x, double factor)
{
    if (!x)
        return;
    // As with presentation, the stored factor is written only while there is no view.
    if (view_count(x)) {
        for (object *v : kiv_patcher::snapshot(x->p_views))
            object_attr_setfloat(v, S("zoomfactor"), factor);
        return;
    }
    x->p_zoomfactor = factor;
}

void jpatcher_updatetallnewobj(_jbox *b, _jpatcher *x)
{
    if (!b || object_classname(&b->b_ob) != S("newobj"))
        return;
    // The margins come before the rectangle, so that the write below already works with the new
    // ones.
    if (zgetfn(&b->b_ob, S("updatetextmargins")))
        object_method(&b->b_ob, S("updatetextmargins"), x);
    double r[4];
    // The rectangle is written back with the same numbers: the point is to pass through the
    // attribute's setter again, not to move the box.
    if (object_attr_getdouble_array(&b->b_ob, S("patching_rect"), 4, r) == 4)
        object_attr_setdouble_array(&b->b_ob, S("patching_rect"), 4, r);
    // Cords follow once the rectangle is settled. The lambda captures nothing, so it converts to a
    // plain function pointer, and the box travels as the void pointer.
    if (x)
        jpatcher_applytolines(
            x,
            [](_jpatchline *l, void *box) -> long {
                return jpatchline_updateifconnected_func(l, static_cast<_jbox *>(box));
            },
            b);
    jbox_redraw(b);
}

void jpatcher_imbedboxes(object *o, void *arg)
{
    if (o && zgetfn(o, S("imbed")))
        object_method(o, S("imbed"), arg);
}

void jpatcher_domakemixerpatcherowner(_jpatcher *x)
{
    object *engine = static_cast<object *>(S("##mixerengineinstance##")->thing);
    object *top = x ? jpatcher_get_toppatcher(&x->p_ob) : nullptr;
    if (!engine || !top)
        return;
    object *existing = nullptr;
    // The entry is looked up on the top-level patcher, so calls from different subpatchers of one
    // tree meet the same one and make no second owner.
    if (object_obex_lookup(top, S("##mixerpatcherowner##"), &existing) == KIV_ERR_NONE)
        return;
    atom a[2];
    atom_setobj(a, engine);
    atom_setobj(a + 1, top);
    object_new_typed(S("nobox"), S("mixerpatcherowner"), 2, a);
}

} // extern "C"
