// The patcher's small messages for windows, the inspector, boxes and
// toolbars.
#include "patcher/jpatcher_windowmsgs.h"

#include <cstdint>
#include <string>

#include "box/box.h"
#include "box/jboxview.h"
#include "box/jpatchline.h"
#include "files/loader.h"
#include "files/translation.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "patcher/moniker.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The inspector's window for a patcher, and the colour of its rows.
constexpr double kInspectorRect[4] = {100, 100, 560, 500};
// Components run from 0 to 1, so 243.0 / 255 is about 0.953; the last one, 1, is the alpha.
constexpr double kInspectorRgba[4] = {243.0 / 255, 237.0 / 255, 235.0 / 255, 1};
constexpr long kInspectorNameWidth = 260;

// Texts for the context menu: the two that a patcher shown in its box
// offers, or the one of an abstraction.
constexpr long kContextTexts = 2;
// Choices count from 1 in the order of the texts: 1 is texts[0], 2 is texts[1]. The value 1 has
// two meanings, and jpatcher_contextmenu picks one by the kind of patcher, so the numbers must
// follow the order in which it fills texts.
enum { kItemNewPatcher = 1, kItemNewView = 2, kItemOpenOriginal = 1 };

// False for a null symbol as well as for an empty text, so callers can test both at once.
bool named(const symbol *s)
{
    return s && s->name[0];
}

const char *name_of(const _jpatcher *x)
{
    return x->p_name ? x->p_name->name : "";
}

// Once p_editedabstraction is set the patcher stops counting as an abstraction here, and the
// context menu may offer the texts for a displayed patcher instead.
bool offers_open_original(const _jpatcher *x)
{
    return x->p_abstraction && !x->p_editedabstraction;
}

// The abstraction's name without one pair of square brackets around it.
std::string unbracketed(std::string name)
{
    // The size test comes first because front and back need a non-empty string. "[foo]" has size
    // 5, so substr(1, 3) gives "foo"; "[[a]]" loses one pair and becomes "[a]".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return name;
}

// Holding-box attributes set through the box, when it has them.
void set_box_attr(_jpatcher *x, const char *name, long ac, atom *av)
{
    // The attribute is looked up before it is set, so a box class without it, or a patcher in no
    // box, is passed over silently.
    if (x->p_box && object_attr_get(&x->p_box->b_ob, S(name)))
        object_attr_setvalueof(&x->p_box->b_ob, S(name), ac, av);
}

// The two longs are packed into atoms because both the resend helper and the box attribute take
// them in that form. When the helper returns false, nothing more is done in this call. The name
// given to it must stay the one registered in declare_window_messages.
void patcher_offset(_jpatcher *x, long px, long py)
{
    atom av[2];
    atom_setlong(av, px);
    atom_setlong(av + 1, py);
    if (kiv_patcher::main_thread_or_resend(x, S("offset"), 2, av))
        set_box_attr(x, "offset", 2, av);
}

void patcher_border(_jpatcher *x, long v)
{
    atom a;
    atom_setlong(&a, v);
    if (kiv_patcher::main_thread_or_resend(x, S("border"), 1, &a))
        set_box_attr(x, "border", 1, &a);
}

void patcher_lockdown(_jpatcher *x)
{
    if (kiv_patcher::main_thread_or_resend(x, S("lockdown"), 0, nullptr))
        jpatcher_lockdown(x);
}

void patcher_selectbox(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (kiv_patcher::main_thread_or_resend(x, s, ac, av))
        jpatcher_selectbox(x, s, ac, av);
}

// The long result goes through intptr_t to fit the pointer-sized return of a kernel method; a
// caller reads it back as a number, not as an address. The other wrappers that return a long do
// the same.
void *patcher_getboxnames(_jpatcher *x, long *count, symbol ***names)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(jpatcher_getboxnames(x, count, names)));
}

void *patcher_getnthview(_jpatcher *x, long index)
{
    return jpatcher_getnthview(x, index);
}

void *patcher_candisplayview(_jpatcher *x)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(jpatcher_candisplayview(x)));
}

void *patcher_getdontshowsubpatcher(_jpatcher *)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(g_dont_show_subpatchers));
}

// The setting is one global shared by all patchers, so the patcher that receives the message does
// not matter. Nonzero values are stored as 1.
void *patcher_setdontshowsubpatcher(_jpatcher *, long on)
{
    g_dont_show_subpatchers = on ? 1 : 0;
    return nullptr;
}

// Inspector presentation.
void *inspector_rect(_jpatcher *, double *rect)
{
    if (rect)
        for (int i = 0; i < 4; i++)
            rect[i] = kInspectorRect[i];
    return nullptr;
}

void *inspector_color(_jpatcher *, double *rgba)
{
    if (rgba)
        for (int i = 0; i < 4; i++)
            rgba[i] = kInspectorRgba[i];
    return nullptr;
}

void *inspector_title(_jpatcher *x)
{
    char buf[1024];
    snprintf_tr(buf, sizeof buf, "%s inspector", name_of(x));
    // The text is turned into a symbol because buf ends with the call.
    return S(buf);
}

void *inspector_customize(_jpatcher *, object *inspector)
{
    if (inspector)
        object_attr_setlong(inspector, S("name_width"), kInspectorNameWidth);
    return nullptr;
}

void *inspector_fontattr(_jpatcher *, symbol **name, symbol **size, symbol **face)
{
    // Runs parallel to outs below: the entries must stay in the order name, size, face. A caller
    // may pass null for an output it does not want.
    const char *const attrs[] = {"default_fontname", "default_fontsize", "default_fontface"};
    symbol **outs[] = {name, size, face};
    for (int i = 0; i < 3; i++)
        if (outs[i])
            *outs[i] = S(attrs[i]);
    return nullptr;
}

void *inspector_toolbarid(_jpatcher *)
{
    return S("patcherinspector");
}

void *patcher_openoriginal(_jpatcher *x)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(jpatcher_openoriginal(x)));
}

// Shows a patcher ("vis"), if there is one.
void show(object *p)
{
    // Accepts null and objects that are not patchers, so the callers can pass on whatever the
    // parent or top lookup returns.
    if (p && jpatcher_is(p))
        object_method(p, S("vis"));
}

void *patcher_openparent(_jpatcher *x)
{
    show(jpatcher_getparentpatcher(x));
    return nullptr;
}

void *patcher_opentoppatcher(_jpatcher *x)
{
    show(jpatcher_get_toppatcher(&x->p_ob));
    return nullptr;
}

void *patcher_pastefrompatcher(_jpatcher *x, _jpatcher *other)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(jpatcher_pastefrompatcher(x, other)));
}

// The pointer is cleared after the free, so a second call finds nothing to release.
void *patcher_releaseresources(_jpatcher *x)
{
    if (x->p_filewatcher) {
        object_free(x->p_filewatcher);
        x->p_filewatcher = nullptr;
    }
    return nullptr;
}

// One body serves both progress messages, with the message name as template argument. Views
// without a method of that name are skipped. The loop walks a snapshot of the views rather than
// the live list.
template <const char *Name>
void *tell_progress(_jpatcher *x, object *box, void *value)
{
    for (object *v : kiv_patcher::snapshot(x->p_views))
        if (zgetfn(v, S(Name)))
            object_method(v, S(Name), box, value);
    return nullptr;
}
// Named arrays are needed here because a string literal cannot be a template argument.
constexpr char kStartProgress[] = "startprogress";
constexpr char kStopProgress[] = "stopprogress";

// Kept for older callers: nothing is written to a handle.
void *nothing_saved(_jpatcher *)
{
    return nullptr;
}

void *patcher_excludetoolbaritem(_jpatcher *x, symbol *item)
{
    jpatcher_excludetoolbaritem(x, item);
    return nullptr;
}

void *patcher_includetoolbaritem(_jpatcher *x, symbol *item)
{
    jpatcher_includetoolbaritem(x, item);
    return nullptr;
}

void *patcher_contextmenu(_jpatcher *x, long *item, symbol **texts)
{
    jpatcher_contextmenu(x, item, texts);
    return nullptr;
}

// Moves item from one list to the other: out of `from` when it is there,
// else onto the end of `to` (made on first use).
void toggle_toolbar_item(_linklist **from, _linklist **to, symbol *item)
{
    if (!item)
        return;
    // Undoing comes first. If "a" was added earlier, excluding it merely takes it out of the
    // additions; excluding it when it was not there puts it on the exclusions, from where a later
    // include removes it again.
    if (*from && linklist_chuckobject(*from, item) == 0)
        return;
    if (!*to) {
        *to = linklist_new();
        if (!*to)
            return;
        // The items are symbols, not objects owned by the list, so they are marked as plain data.
        linklist_flags(*to, LINKLIST_FLAG_DATA);
    }
    linklist_append(*to, item);
}

// The contents travel through a temporary dictionary, which stays owned here and is freed after
// the paste. The new patcher is made first, and without it no dictionary is created. An append
// that fails, or a new patcher without a controller, skips the paste.
void new_patcher_with_contents(_jpatcher *x)
{
    _jpatcher *made = jpatcher_newdefault();
    _dictionary *d = made ? dictionary_new() : nullptr;
    if (!d)
        return;
    if (jpatcher_appendtodictionary(x, d) == 0 && made->p_controller)
        jpatchercontroller_pastefromdictionary(
            reinterpret_cast<_jpatchercontroller *>(made->p_controller), d, 0);
    object_free(d);
}

void new_view(_jpatcher *x)
{
    if (object *view = jpatcher_makeview(x, nullptr))
        object_method(view, S("vis"));
}

} // namespace

extern "C" {

// Source, destination and outlet are handed to the search step as three atoms in that order, and
// the inlet is compared afterwards. With cords from outlet 0 to inlets 0 and 1 of one box, asking
// for inlet 1 passes over the first and returns the second.
_jpatchline *jpatcher_linefromobjects(_jpatcher *x, object *src, object *dst, long outlet,
                                      long inlet)
{
    if (!x || !x->p_lines || !src || !dst)
        return nullptr;
    atom ends[3];
    atom_setobj(ends, src);
    atom_setobj(ends + 1, dst);
    atom_setlong(ends + 2, outlet);
    // The search step matches boxes and outlet; two cords from one outlet
    // into one object differ only by their inlets.
    for (object *o : kiv_patcher::snapshot(x->p_lines)) {
        auto *l = reinterpret_cast<_jpatchline *>(o);
        if (jpatcher_linefromobjects_cb(l, ends) && l->l_inletnum == inlet)
            return l;
    }
    return nullptr;
}

// Both outputs are reset before anything can fail, so a caller that supplied them finds 0 and null
// after an error. A patcher without named boxes returns 0 with no array. Otherwise the array comes
// from sysmem_newptr, nothing here keeps it, and it passes to the caller.
long jpatcher_getboxnames(_jpatcher *x, long *count, symbol ***names)
{
    if (count)
        *count = 0;
    if (names)
        *names = nullptr;
    if (!x || !count || !names)
        return -1;
    const size_t n = x->p_index ? x->p_index->byvarname.size() : 0;
    if (n == 0)
        return 0;
    // One pointer for each entry of byvarname: three names take 24 bytes where pointers have 8.
    // The loop below fills it from the same table, so that table must not change in between.
    auto *out = static_cast<symbol **>(sysmem_newptr(static_cast<long>(n * sizeof(symbol *))));
    if (!out)
        return -1;
    long i = 0;
    x->p_index->byvarname.for_each([&](symbol *name, _jbox *) { out[i++] = name; });
    *count = i;
    *names = out;
    return 0;
}

_jbox *jpatcher_getnamedbox(_jpatcher *x, symbol *name)
{
    return x && name ? jpatcher_getboxfromvarname(x, name) : nullptr;
}

object *jpatcher_getnthview(_jpatcher *x, long index)
{
    if (!x || !x->p_views || index < 0)
        return nullptr;
    return static_cast<object *>(linklist_getindex(x->p_views, index));
}

long jpatcher_candisplayview(_jpatcher *x)
{
    object *box = x && x->p_box ? &x->p_box->b_ob : nullptr;
    // The box alone is asked: the object it holds may be x itself.
    if (!box || !zgetfn(box, S("candisplayview")))
        return 0;
    // Any non-null answer counts as yes and is reduced to 1.
    return object_method(box, S("candisplayview")) ? 1 : 0;
}

object *jpatcher_getboxview(_jpatcher *x)
{
    // The lookup does not load the class: without a registered "patcherview" the result is null
    // rather than an attempt to create one.
    if (!x || !class_getifloaded(S("nobox"), S("patcherview")))
        return nullptr;
    atom a[2];
    atom_setobj(a, x);
    atom_setsym(a + 1, kiv_patcher::empty());
    return static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
}

long jpatcher_isdisplayedinbox(_jpatcher *x)
{
    jboxview *v = x && x->p_box ? jbox_get_jboxview(x->p_box) : nullptr;
    return v && v->v_viewvisibility ? 1 : 0;
}

void jpatcher_lockdown(_jpatcher *x)
{
    if (x)
        jpatcher_traverse(&x->p_ob, jpatcher_noedit_fun, nullptr, nullptr);
}

long jpatcher_openoriginal(_jpatcher *x)
{
    if (!x)
        return -1;
    // p_filename is preferred, and p_oldtextfilename serves when the first is null or empty. With
    // neither there is nothing to load and the result is -1.
    const symbol *file = named(x->p_filename) ? x->p_filename : x->p_oldtextfilename;
    if (!named(file))
        return -1;
    object *loaded = fileload(file->name, static_cast<pathid>(x->p_path));
    if (!loaded)
        return -1;
    // A loaded object without "vis" is simply not shown; the call still returns 0, because the
    // file did load.
    if (zgetfn(loaded, S("vis")))
        object_method(loaded, S("vis"));
    return 0;
}

// Works in two stages. The argument is first resolved to a box, through a moniker lookup when it
// is an object and directly otherwise. The box then goes to the first view, or, when the patcher
// has no view yet, into a pending message that names it by moniker.
void jpatcher_selectbox(_jpatcher *x, symbol *, long ac, atom *av)
{
    if (!x || ac < 1 || !av)
        return;
    _jbox *b = nullptr;
    if (atom_gettype(av) == A_OBJ) {
        auto *o = static_cast<object *>(atom_getobj(av));
        object *named_obj = jpatcher_objectformoniker(x, o);
        atom a;
        atom_setobj(&a, named_obj);
        b = named_obj ? jpatcher_boxfromatom(x, &a) : nullptr;
    } else {
        b = jpatcher_boxfromatom(x, av);
    }
    if (!b)
        return;
    // View 0 alone is told. Editing is begun before the highlighted region is set, and the atom
    // array is reused, so the first message must be finished before its atoms are overwritten.
    if (object *view = jpatcher_getnthview(x, 0)) {
        atom a[2];
        atom_setobj(a, b);
        object_method_typed(view, S("begineditbox"), 1, a, nullptr);
        atom_setlong(a, 0);
        atom_setlong(a + 1, -1);
        object_method_typed(view, S("seteditboxhighlightedregion"), 2, a, nullptr);
        return;
    }
    object *moniker = jpatcher_monikerforobject(x, &b->b_ob);
    if (!moniker)
        return;
    // Counted before and after, because growth of the list is how this code learns that the
    // message was kept. A missing list counts as 0, since the append may create it. From 2 to 3,
    // the moniker belongs to the message; still 2, it is freed below.
    const long waiting = x->p_pendingviewmessages
                             ? static_cast<long>(linklist_getsize(x->p_pendingviewmessages))
                             : 0;
    atom a;
    atom_setobj(&a, moniker);
    jpatcher_appendvismessage(x, S("selectbox"), 1, &a);
    // The waiting message owns the moniker; one that could not be kept
    // leaves it here.
    const long now = x->p_pendingviewmessages
                         ? static_cast<long>(linklist_getsize(x->p_pendingviewmessages))
                         : 0;
    if (now == waiting)
        object_free(moniker);
}

// Boxes and cords of the other patcher go into one dictionary, so a single paste brings them in
// together. The dictionary remains owned here and is freed afterwards. Returns -1 for a null
// argument, an object that is not a patcher or a failed allocation.
long jpatcher_pastefrompatcher(_jpatcher *x, _jpatcher *other)
{
    if (!x || !other || !jpatcher_is(&other->p_ob))
        return -1;
    _dictionary *d = dictionary_new();
    if (!d)
        return -1;
    jpatcher_doappendboxestodictionary(other, d, 0);
    jpatcher_doappendlinestodictionary(other, d, 0);
    jpatcher_pastefromdictionary(x, d);
    object_free(d);
    return 0;
}

// Called in two phases, told apart by *item. Zero asks for the texts: they are written to texts
// and *item becomes their number, or stays 0 when nothing is offered. A nonzero *item is the
// choice to carry out. The caller's texts array needs room for kContextTexts symbols.
void jpatcher_contextmenu(_jpatcher *x, long *item, symbol **texts)
{
    if (!x || !item)
        return;
    const bool original = offers_open_original(x);
    // The abstraction case wins: a patcher that offers its original is not treated as displayed,
    // even when its box shows it.
    const bool displayed = !original && jpatcher_isdisplayedinbox(x);
    if (*item == 0) {
        if (!texts)
            return;
        if (original) {
            // For a patcher named "[foo]" the text reads: Open Original "foo".
            const std::string text =
                "Open Original \"" + unbracketed(name_of(x)) + "\"";
            texts[0] = S(text.c_str());
            *item = 1;
        } else if (displayed) {
            char buf[1024];
            snprintf_tr(buf, sizeof buf, "New Patcher With Contents of %s", name_of(x));
            texts[0] = S(buf);
            snprintf_tr(buf, sizeof buf, "New View of %s", name_of(x));
            texts[1] = S(buf);
            *item = kContextTexts;
        }
        return;
    }
    // The kind is worked out afresh in this phase, so the choice is read against the patcher's
    // present state. A number that the present kind does not offer does nothing.
    if (original) {
        if (*item == kItemOpenOriginal)
            jpatcher_openoriginal(x);
    } else if (displayed) {
        if (*item == kItemNewView)
            new_view(x);
        else if (*item == kItemNewPatcher)
            new_patcher_with_contents(x);
    }
}

void jpatcher_excludetoolbaritem(_jpatcher *x, symbol *item)
{
    if (x)
        toggle_toolbar_item(&x->p_toolbaradditions, &x->p_toolbarexclusions, item);
}

void jpatcher_includetoolbaritem(_jpatcher *x, symbol *item)
{
    if (x)
        toggle_toolbar_item(&x->p_toolbarexclusions, &x->p_toolbaradditions, item);
}

void jpatcher_bgcolor_override(_jpatcher *x, _jrgba *color)
{
    if (!color || !jpatcher_isdisplayedinbox(x))
        return;
    // The view can be used without a null test: jpatcher_isdisplayedinbox returned 1, which needs
    // both a box and a view.
    switch (jbox_get_jboxview(x->p_box)->v_bgmode) {
    case 1:
        break;
    case 2: {
        double rgba[4];
        // The colour is replaced only when the box yields all four components; otherwise the
        // caller's colour stands.
        if (object_attr_getdouble_array(&x->p_box->b_ob, S("bgcolor"), 4, rgba) == 4)
            *color = _jrgba{rgba[0], rgba[1], rgba[2], rgba[3]};
        break;
    }
    default:
        // Makes the colour fully transparent and leaves red, green and blue as the caller passed
        // them.
        color->alpha = 0;
    }
}

// Builds the box description in one of two ways. With p_path set, the text refers to the patcher
// by name; otherwise the patcher's contents are appended to the new dictionary. *d is null
// whenever -1 is returned with a valid d, and on success the dictionary is handed to the caller.
kiv_err jpatcher_transform_tobpatcher(object *o, symbol *, _dictionary **d)
{
    if (!d)
        return -1;
    *d = nullptr;
    if (!jpatcher_is(o))
        return -1;
    auto *x = reinterpret_cast<_jpatcher *>(o);
    if (x->p_path) {
        // The name is quoted because it is parsed as part of an attribute text, where a space
        // would otherwise separate words.
        const std::string text =
            std::string("@kivclass bpatcher @name ") + quotestring(name_of(x));
        *d = dictionary_fromtext(text.c_str());
    } else if ((*d = dictionary_fromtext("@kivclass bpatcher @embed 1"))) {
        jpatcher_appendtodictionary(x, *d);
    }
    return *d ? 0 : -1;
}

} // extern "C"

namespace kiv_patcher {

// Registers the handlers in two groups. Those in the table take raw C arguments and are declared
// A_CANT, so each function's parameters must match what callers pass by hand. The ones after it
// declare their argument types to the kernel.
void declare_window_messages(kivclass *c)
{
    using kiv::as_method;
    const struct {
        const char *name;
        method fn;
    } direct[] = {
        {"linefromobjects", as_method(jpatcher_linefromobjects)},
        {"getboxnames", as_method(patcher_getboxnames)},
        {"getnamedbox", as_method(jpatcher_getnamedbox)},
        {"candisplayview", as_method(patcher_candisplayview)},
        {"getboxview", as_method(jpatcher_getboxview)},
        {"getdontshowsubpatcher", as_method(patcher_getdontshowsubpatcher)},
        {"setdontshowsubpatcher", as_method(patcher_setdontshowsubpatcher)},
        {"inspector_rect", as_method(inspector_rect)},
        {"inspector_color", as_method(inspector_color)},
        {"inspector_title", as_method(inspector_title)},
        {"inspector_customize", as_method(inspector_customize)},
        {"inspector_fontattr", as_method(inspector_fontattr)},
        {"inspector_toolbarid", as_method(inspector_toolbarid)},
        {"contextmenu", as_method(patcher_contextmenu)},
        {"openoriginal", as_method(patcher_openoriginal)},
        {"openparent", as_method(patcher_openparent)},
        {"opentoppatcher", as_method(patcher_opentoppatcher)},
        {"savetohandle", as_method(nothing_saved)},
        {"savequildevicetohandle", as_method(nothing_saved)},
        {"buildtohandle", as_method(nothing_saved)},
        {"releaseresources", as_method(patcher_releaseresources)},
        {"startprogress", as_method(tell_progress<kStartProgress>)},
        {"stopprogress", as_method(tell_progress<kStopProgress>)},
        {"excludetoolbaritem", as_method(patcher_excludetoolbaritem)},
        {"includetoolbaritem", as_method(patcher_includetoolbaritem)},
        {"pastefrompatcher", as_method(patcher_pastefrompatcher)},
    };
    // A table entry is a name and a function, so a new message of this kind needs just one more
    // row.
    for (const auto &m : direct)
        class_addmethod(c, m.fn, m.name, A_CANT, 0);
    class_addmethod(c, as_method(patcher_getnthview), "getnthview", 0);
    class_addmethod(c, as_method(patcher_lockdown), "lockdown", 0);
    // A_GIMME passes the message name, count and atoms unchanged, which lets patcher_selectbox
    // hand them straight to the resend helper.
    class_addmethod(c, as_method(patcher_selectbox), "selectbox", A_GIMME, 0);
    // The two A_LONG entries correspond to px and py of patcher_offset; the closing 0 ends the
    // variable argument list.
    class_addmethod(c, as_method(patcher_offset), "offset", A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(patcher_border), "border", A_LONG, 0);
}

} // namespace kiv_patcher
