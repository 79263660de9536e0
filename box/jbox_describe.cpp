// A box's descriptions (help name, box path), the help, reference and
// query requests and messages it forwards to its object, and the quick
// reference's auxiliary box.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/jbox_drag.h"
#include "box/jbox_drag_internal.h"
#include "data/atombuf.h"
#include "data/dictionary.h"
#include "files/nametab.h"
#include "kernel/kernel.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/smallutils.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_help.h"
#include "patcher/jpatchercontroller.h"

using namespace kiv_box;

namespace {

// gensym interns its strings, so equal names give the same pointer; the == comparisons on symbols
// throughout this code depend on that.
symbol *S(const char *s)
{
    return gensym(s);
}

// The contained object of a text box, else null (the box is its object).
// An interface box that is its own contained object (the preset box)
// holds nothing further: asking it again would never end.
object *contained(_jbox *b)
{
    return b && b->b_firstin != &b->b_ob ? b->b_firstin : nullptr;
}

// The object's help name ("helpname" into a cleared buffer), or "".
std::string helpname_of(object *o)
{
    char buf[JBOX_HELPNAME_MAX] = {};
    drag_call<void>(o, "helpname", static_cast<char *>(buf));
    // Ends the text even if the object filled the whole buffer. An object that writes nothing
    // leaves the zeroed buffer, which reads as "".
    buf[JBOX_HELPNAME_MAX - 1] = 0;
    return buf;
}

// The cast is made only after jpatcher_is confirms the type; null and objects of other kinds give
// null, so callers need a single test.
_jpatcher *as_patcher(object *o)
{
    return o && jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
}

// The limit counts bytes, not characters.
std::string cut(const std::string &s, size_t max)
{
    return s.size() <= max ? s : s.substr(0, max);
}

// The box holding an object through its "#B" entry, or null.
_jbox *holding_box(object *o)
{
    object *b = nullptr;
    // The lookup can succeed with something other than a box, so the entry is checked with
    // jbox_isbox before the cast.
    if (!o || object_obex_lookup(o, S("#B"), &b) != 0 || !b || !jbox_isbox(b))
        return nullptr;
    return reinterpret_cast<_jbox *>(b);
}

// The identifier of the box enclosing the patcher, or null at the top.
_jbox *enclosing(_jpatcher *p, std::string *id)
{
    // A patcher with p_box set is held directly by that box. The box is returned even when it has
    // no id, so the caller must test the pointer and not the string.
    if (p->p_box) {
        *id = p->p_box->b_id ? p->p_box->b_id->name : "";
        return p->p_box;
    }
    object *assoc = nullptr;
    // Otherwise some object may hold the patcher on its behalf. A patcher that names itself as its
    // associate counts as top level, which keeps the walk in jbox_get_boxpath from circling on it.
    object_method(&p->p_ob, S("getassoc"), &assoc);
    if (!assoc || assoc == &p->p_ob)
        return nullptr;
    if (_jbox *b = holding_box(assoc)) {
        *id = b->b_id ? b->b_id->name : "";
        // One associate can hold several patchers, so a positive index is added to the id to tell
        // them apart: id "obj-3" with index 2 gives "obj-3.2".
        const long index = reinterpret_cast<long>(object_method(assoc, S("getindex"), p));
        if (index > 0)
            *id += "." + std::to_string(index);
        return b;
    }
    // The associate has no box of its own here, so the box of its "owner" object is tried last;
    // holding_box accepts a null owner.
    object *owner = static_cast<object *>(object_attr_getobj(assoc, S("owner")));
    if (_jbox *b = holding_box(owner)) {
        *id = b->b_id ? b->b_id->name : "";
        return b;
    }
    return nullptr;
}

// ---- the quick reference ----

struct QuickRef {
    // Passes to the outer dictionary in jbox_quickref_makeobject, which is freed there; null means
    // nothing is to be made.
    _dictionary *box = nullptr;
    std::string text; // what the new box shows, without quotes
    // Chooses the controller flags and whether begin_editing runs once the box exists.
    bool edit = false;
};

// Wraps a text in quotes for the dictionary_sprintf format, with a backslash before each quote or
// backslash inside, so that blanks and quotes stay within one argument. For example, a"b becomes
// "a\"b".
std::string quoted_arg(const std::string &s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

// Builds a message's text with one placeholder per declared argument, so a message "range" with
// two argument codes gives "range $1 $2". "anything" is no literal selector, so only its
// placeholders are shown. args reports whether there is anything to fill in.
std::string message_text(object *o, symbol *item, bool *args)
{
    static const char *const kDollars[] = {"", "$1", "$1 $2", "$1 $2 $3", "$1 $2 $3 $4",
                                           "$1 $2 $3 $4 $5"};
    messlist *m = o ? object_mess(o, item) : nullptr;
    long codes = 1; // an unknown name takes one argument
    // The entry found must carry the very name asked for; any other entry is treated like an
    // unknown name.
    if (m && m->name == item) {
        codes = 0;
        // The codes end at a zero. The count stops at 5 because kDollars has no entry beyond that
        // index.
        while (codes < 5 && m->codes[codes])
            codes++;
    }
    *args = codes > 0;
    const std::string name = item == S("anything") ? "" : item->name;
    if (!codes)
        return name;
    return name.empty() ? kDollars[codes] : name + " " + kDollars[codes];
}

// Picks the box to make in a fixed order: a button or number box for bang, int and float, then an
// attrui if the item is an attribute, else a message box. The order matters, as an item that is
// both attribute and message gets the attrui.
QuickRef quickref_for(_jbox *b, symbol *item, double x, double y)
{
    QuickRef q;
    const char *fixed = item == S("bang")    ? "button"
                        : item == S("int")   ? "number"
                        : item == S("float") ? "flonum"
                                             : nullptr;
    if (fixed) {
        q.box = dictionary_sprintf("@kivclass %s @patching_position %.6f %.6f", fixed, x, y);
        return q;
    }
    object *o = jbox_getobject(b);
    // The object's own attribute wins over one of the same name on the box.
    object *target = object_attr_get(o, item) ? o : object_attr_get(&b->b_ob, item) ? &b->b_ob
                                                                                    : nullptr;
    if (target) {
        object *attr = object_attr_get(target, item);
        long size = 0;
        char *value = nullptr;
        // Allocates the text it returns through value, so it must be freed below, after q.text has
        // copied it.
        attr_gettext(reinterpret_cast<_attr *>(attr), target, &size, &value, 20, 0, 0);
        symbol *msgname = object_attr_getsym(attr, S("msgattrname"));
        const std::string name = msgname && msgname->name[0] ? msgname->name : item->name;
        // An attribute found only on the box is reached through "sendbox": "hidden" with value 0
        // reads "sendbox hidden 0". Without a value, "$1" stands in its place.
        q.text = std::string(target == &b->b_ob && target != o ? "sendbox " : "") + name + " " +
                 (value && *value ? value : "$1");
        sysmem_freeptr(value);
        q.box = dictionary_sprintf("@kivclass attrui @patching_position %.6f %.6f @attr %s", x, y,
                                   quoted_arg(name).c_str());
        q.edit = true;
        return q;
    }
    bool args = false;
    q.text = message_text(o, item, &args);
    q.edit = args;
    q.box = dictionary_sprintf("@kivclass message @patching_position %.6f %.6f @text %s", x, y,
                               quoted_arg(q.text).c_str());
    return q;
}

// Characters, not bytes, of a UTF-8 text up to a byte position.
long characters(const std::string &s, size_t bytes)
{
    long n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "é"
    // count once.
    for (size_t i = 0; i < bytes && i < s.size(); i++)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            n++;
    return n;
}

// Opens the new box for typing and selects from the first placeholder to the end, so that typing
// replaces the arguments and keeps the name. Positions are in characters, not bytes.
void begin_editing(object *view, _jbox *nb, const std::string &text)
{
    atom a[2];
    atom_setobj(a, nb);
    object_method_typed(view, S("begineditbox"), 1, a, nullptr);
    const long end = characters(text, text.size());
    atom_setlong(a, end);
    object_method_typed(view, S("seteditboxcaretposition"), 1, a, nullptr);
    // The match is on the blank, so the selection starts one further on. "set $1 $2" has its blank
    // at 3 and 9 characters, which gives start 4 and length 5. Text without " $" gets an empty
    // region at its end.
    const size_t at = text.find(" $");
    const long start = at == std::string::npos ? end : characters(text, at + 1);
    atom_setlong(a, start);
    atom_setlong(a + 1, end - start);
    object_method_typed(view, S("seteditboxhighlightedregion"), 2, a, nullptr);
}

} // namespace

extern "C" {
void jbox_help(_jbox *b);
void jbox_reference(_jbox *b);
object *jbox_openquery(_jbox *b);
}

namespace {

// Adapts jbox_help to the argument list that an A_GIMME method is called with; the two functions
// below do the same for their requests.
void help_msg(_jbox *b, symbol *, long, atom *)
{
    jbox_help(b);
}
void reference_msg(_jbox *b, symbol *, long, atom *)
{
    jbox_reference(b);
}
void *openquery_msg(_jbox *b, symbol *, long, atom *)
{
    return jbox_openquery(b);
}

} // namespace

extern "C" {

void jbox_help(_jbox *b)
{
    if (b)
        object_openhelp(jbox_getobject(b));
}

void jbox_reference(_jbox *b)
{
    if (b)
        object_openrefpage(jbox_getobject(b));
}

// Returns the object the query was opened for, or null if there was none.
object *jbox_openquery(_jbox *b)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    if (o)
        object_openquery(o);
    return o;
}

// The first atom names the message and the rest are its arguments: "set 5" sends "set" with one
// atom. The object's own result is returned; a missing or unusable selector gives an error and
// sends nothing.
long jbox_message(_jbox *b, symbol *, long argc, atom *argv)
{
    symbol *selector = nullptr;
    const kiv_err err = atom_arg_getsym(&selector, 0, argc, argv);
    if (err != 0 || !selector)
        return err ? err : -1;
    return object_method_typed(contained(b), selector, argc - 1, argv + 1, nullptr);
}

// index is a local copy, so whatever object_subpatcher writes through the pointer does not reach
// the caller.
void *jbox_subpatcher(_jbox *b, long index, void *arg)
{
    object *o = contained(b);
    return o ? object_subpatcher(o, &index, arg) : nullptr;
}

// Puts 1 or 0 in result, while the return value only tells whether there was a place to put it. A
// missing or non-symbol argument, or a box with no separate object, answers 0.
long jbox_understands(_jbox *b, symbol *, long argc, atom *argv, atom *result)
{
    if (!result)
        return -1;
    object *o = contained(b);
    symbol *name = argc > 0 && argv && atom_gettype(argv) == A_SYM ? atom_getsym(argv) : nullptr;
    atom_setlong(result, o && name && my_object_getmethod(o, name) ? 1 : 0);
    return 0;
}

void jbox_bpupdate(_jbox *b, long value)
{
    object *o = contained(b);
    // The method is looked up first, so objects without "pupdate" are passed over. The value is
    // widened to pointer size because object_method passes its arguments untyped.
    if (o && my_object_getmethod(o, S("pupdate")))
        object_method(o, S("pupdate"), reinterpret_cast<void *>(static_cast<intptr_t>(value)));
}

symbol *jbox_getdescription(_jbox *b)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    symbol *cls = o ? object_classname(o) : nullptr;
    if (!cls)
        return S("");
    std::string name = cls->name;
    // A class name counted more than once does not identify the object, so a better name is
    // sought: its help name, or else the first word of the box text. The text is not consulted
    // when the object has a "helpname" method, even if that answers "".
    if (nametab_objectcount(cls->name) > 1) {
        if (my_object_getmethod(o, S("helpname"))) {
            const std::string help = helpname_of(o);
            if (!help.empty())
                name = help;
        } else if (auto *text = static_cast<atombuf *>(b->b_text); text && text->count > 0 &&
                                                                    atom_gettype(text->atoms) ==
                                                                        A_SYM) {
            name = atom_getsym(text->atoms)->name;
        }
    }
    // Patchers are described by their holder and file, such as "patcher - foo"; the patcher's name
    // is used only when it has no file name.
    if (name == "jpatcher") {
        std::string d = object_classname(&b->b_ob) == S("bpatcher") ? "bpatcher - " : "patcher - ";
        if (_jpatcher *p = as_patcher(o)) {
            if (p->p_filename && p->p_filename->name[0])
                d += p->p_filename->name;
            else if (p->p_name && p->p_name->name[0])
                d += p->p_name->name;
        }
        return S(d.c_str());
    }
    if (name == "jbogus") {
        const std::string help = helpname_of(o);
        return S(help.empty() ? "jbogus" : help.c_str());
    }
    return S(name.c_str());
}

// Fills buffer with at most size - 1 bytes and a terminating zero. For a null or "box" namespace
// without a usable object, buffer is left untouched.
void jbox_get_helpname_for_namespace(_jbox *b, symbol *ns, char *buffer, long size)
{
    if (!b || !buffer || size <= 0)
        return;
    object *o = jbox_getobject(b);
    std::string name;
    if (!ns || ns == S("box")) {
        if (!o || !object_classname(o))
            return;
        // The description of a patcher is a phrase like "patcher - foo" and not a help name, so
        // the patcher is asked directly.
        name = object_classname(o) == S("jpatcher") ? helpname_of(o)
                                                    : jbox_getdescription(b)->name;
    } else if (b->b_textfield) {
        const char *text = static_cast<const char *>(object_method(b->b_textfield, S("getptr")));
        // In other namespaces the first word typed in the box is the name: "metro 500" gives
        // "metro". The class name serves only when there is no text field.
        name = cut(text ? text : "", static_cast<size_t>(size));
        const size_t blank = name.find(' ');
        if (blank != std::string::npos)
            name.resize(blank);
    } else if (o && object_classname(o)) {
        name = object_classname(o)->name;
    }
    // Leaves one byte for the zero that the copy below includes.
    name = cut(name, static_cast<size_t>(size - 1));
    std::memcpy(buffer, name.c_str(), name.size() + 1);
}

symbol *jbox_get_boxpath(_jbox *b)
{
    if (!b)
        return S("");
    std::deque<std::string> ids{b->b_id ? b->b_id->name : ""};
    _jpatcher *p = patcher_of(b);
    // Climbs outward, putting each enclosing id in front, so the result reads from the outermost
    // box to this one, as in "obj-1::obj-5". The limit bounds the climb; if it is reached, the
    // outermost ids are the ones missing.
    while (p && ids.size() < JBOX_BOXPATH_MAXIDS) {
        std::string id;
        _jbox *outer = enclosing(p, &id);
        if (!outer)
            break;
        ids.push_front(id);
        p = patcher_of(outer);
    }
    std::string path;
    for (size_t i = 0; i < ids.size(); i++)
        path += (i ? "::" : "") + ids[i];
    // The length limit, in bytes, cuts from the end of the path, which is the innermost part.
    if (path.size() > JBOX_BOXPATH_MAXCHARS)
        path.resize(JBOX_BOXPATH_MAXCHARS);
    return S(path.c_str());
}

long jbox_containsbpatcher(_jbox *b)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    if (!o)
        return 0;
    if (object_classname(o) == S("bpatcher"))
        return 1;
    // The object may instead be the patcher shown inside a bpatcher, which is recognised by the
    // class of the box that holds it.
    _jpatcher *p = as_patcher(o);
    return p && p->p_box && object_classname(&p->p_box->b_ob) == S("bpatcher") ? 1 : 0;
}

long jbox_containsvsttilde(_jbox *b)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    return o && object_classname(o) == S("vst~") ? 1 : 0;
}

long jbox_containskivtilde(_jbox *b)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    symbol *c = o ? object_classname(o) : nullptr;
    return c && (c == S("kiv~") || c == S("qkvd~")) ? 1 : 0;
}

void jbox_quickref_makeobject(_jbox *b, object *view, long inlet, symbol *item)
{
    if (!b || !item || !b->b_patcher)
        return;
    _jpatcher *p = patcher_of(b);
    const bool presentation = view && object_attr_getlong(view, S("presentation")) != 0;
    const _jrect r = presentation ? b->b_presentation_rect : b->b_patching_rect;
    double x = r.x;
    _jrect io{};
    // Lines the new box up with its inlet, but never left of the old box. With r.x 100 and inset
    // 10, an inlet at 40 gives 130, while one at 5 gives 95 and is raised to 100. Inlet 0 uses the
    // left edge.
    if (inlet != 0 && jbox_ioplacement(b, view, inlet, &io, nullptr, 0) == 0)
        x = std::max(r.x, r.x + io.x - object_attr_getfloat(&p->p_ob, S("inletinset")));
    QuickRef q = quickref_for(b, item, x, r.y - 30);
    if (!q.box)
        return;
    _dictionary *outer = dictionary_new();
    dictionary_appenddictionary(outer, S("box"), reinterpret_cast<object *>(q.box));
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    // The controller makes the box (flags 32: to be edited; 48: not).
    connect_new(b, view, inlet, [&] {
        atom a;
        atom_setobj(&a, outer);
        jpatchercontroller_newobjects(c, q.edit ? 32 : 48, 1, &a);
    }, [&](_jbox *nb) {
        if (q.edit && view)
            begin_editing(view, nb, q.text);
    });
    object_free(outer);
}

} // extern "C"

// These are the names that describe_addmessages registers with A_GIMME or A_GIMMEBACK; the A_CANT
// ones are left out. A message added there needs a decision here too.
bool kiv_box::is_common_box_message(symbol *s)
{
    return s == S("message") || s == S("help") || s == S("reference") || s == S("openquery") ||
           s == S("understands");
}

void kiv_box::describe_addmessages(kivclass *c)
{
    using kiv::as_method;
    class_addmethod(c, as_method(jbox_message), "message", A_GIMME, 0);
    class_addmethod(c, as_method(help_msg), "help", A_GIMME, 0);
    class_addmethod(c, as_method(reference_msg), "reference", A_GIMME, 0);
    class_addmethod(c, as_method(openquery_msg), "openquery", A_GIMME, 0);
    // A_CANT methods take plain C arguments instead of atoms, so they are reachable from code and
    // not from a typed message.
    class_addmethod(c, as_method(jbox_subpatcher), "subpatcher", A_CANT, 0);
    class_addmethod(c, as_method(jbox_understands), "understands", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(jbox_bpupdate), "bpupdate", A_CANT, 0);
}
