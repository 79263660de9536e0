// The object box: creation from its box dictionary, the edited text,
// saving the contained object's state, and the older message-text form.
#include "box/jnewobj.h"
#include "box/jnewobj_complete.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/jbogus.h"
#include "box/jbox_io.h"
#include "box/jboxview.h"
#include "box/style.h"
#include "data/classdict.h"
#include "data/userhistory.h"
#include "files/jpatcher_load.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "kernel/attrstate.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatcher_document.h"

using kiv::as_method;
using kiv::fn_cast;
using namespace kiv_box;

namespace {

kivclass *s_class = nullptr;

// The box options of an object box: a text field holding the text as atoms.
constexpr long kBoxFlags = JBOX_TEXTFIELD | JBOX_TEXTBUFFER;
// The first word of edited text is read up to this many bytes.
constexpr size_t kFirstWordMax = 1023;
// Text margins: left and right, top and bottom, and top and bottom for a
// patcher with "tallnewobj".
constexpr double kMarginSide = 4, kMarginEnd = 4, kMarginTall = 6;

_dictionary *D(object *o)
{
    return reinterpret_cast<_dictionary *>(o);
}

bool is_dictionary(object *o)
{
    return o && object_classname(o) == gensym("dictionary");
}

atombuf *text_of(_jbox *b)
{
    return static_cast<atombuf *>(b->b_text);
}

long text_count(_jbox *b)
{
    atombuf *t = text_of(b);
    return t ? static_cast<long>(t->count) : 0;
}

atom *text_atoms(_jbox *b)
{
    atombuf *t = text_of(b);
    return t ? t->atoms : nullptr;
}

symbol *first_symbol(_jbox *b)
{
    if (text_count(b) < 1 || atom_gettype(text_atoms(b)) != A_SYM)
        return nullptr;
    return atom_getsym(text_atoms(b));
}

bool is_subpatcher_word(symbol *s)
{
    return s && (std::strcmp(s->name, "p") == 0 || std::strcmp(s->name, "patcher") == 0);
}

bool has_comma_or_semicolon(_jbox *b)
{
    atom *av = text_atoms(b);
    for (long i = 0; i < text_count(b); i++)
        if (av[i].type == A_SEMI || av[i].type == A_COMMA)
            return true;
    return false;
}

symbol *class_namespace(object *patcher)
{
    auto *p = reinterpret_cast<_jpatcher *>(patcher);
    if (p && p->p_classnamespace && p->p_classnamespace->name[0])
        return p->p_classnamespace;
    return syms().box;
}

bool is_ui_object(object *o)
{
    return o && class_is_ui(object_class(o));
}

// Atoms read from a dictionary entry, as a buffer that evaluates them. The
// entry holds them in the saved form (semicolons, commas and dollar
// arguments as symbols), turned back here.
atombuf *saved_buffer(_dictionary *d, symbol *key)
{
    atom_long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != 0 || ac <= 0)
        return nullptr;
    atombuf *buf = atombuf_new(static_cast<long>(ac), av);
    if (buf)
        atombuf_set(buf, 0, 0);
    return buf;
}

void eval_saved(_dictionary *d, symbol *key, const std::vector<atom> &args)
{
    atombuf *buf = saved_buffer(d, key);
    if (!buf)
        return;
    std::vector<atom> a = args;
    atombuf_eval(buf, static_cast<long>(a.size()), a.data(), nullptr);
    atombuf_free(buf);
}

// The first two numbers of a rectangle or position entry.
bool position_of(_dictionary *d, const char *key, atom out[2])
{
    atom_long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, gensym(key), &ac, &av) != 0 || ac < 2)
        return false;
    out[0] = av[0];
    out[1] = av[1];
    return true;
}

// Creation step 5: the dictionary of the interface box that replaces the
// object box, or null.
_dictionary *interface_dictionary(_jbox *b, _dictionary *old, symbol *typed, kivclass *c)
{
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, syms().kivclass, typed);
    long n = text_count(b) - 1;
    if (n > 0)
        attr_args_dictionary(d, static_cast<short>(std::min<long>(n, SHRT_MAX)), text_atoms(b) + 1);
    if (b->b_patcher)
        dictionary_appendobject_flags(d, syms().P, b->b_patcher, DICTIONARY_ENTRY_NOFREE);
    const std::pair<const char *, const char *> positions[] = {
        {"patching_position", "patching_rect"}, {"presentation_position", "presentation_rect"}};
    for (const auto &[pos, rect] : positions) {
        if (dictionary_hasentry(d, gensym(pos)) || dictionary_hasentry(d, gensym(rect)))
            continue;
        atom xy[2];
        if (position_of(old, pos, xy) || position_of(old, rect, xy))
            dictionary_appendatoms(d, gensym(pos), 2, xy);
    }
    for (const char *k : {"id", "varname", "orderbefore"}) {
        symbol *s = nullptr;
        if (!dictionary_hasentry(d, gensym(k)) && dictionary_getsym(old, gensym(k), &s) == 0 && s)
            dictionary_appendsym(d, gensym(k), s);
    }
    for (const char *k : {"hidden", "orderfront", "presentation"}) {
        atom_long v = 0;
        if (!dictionary_hasentry(d, gensym(k)) && dictionary_getlong(old, gensym(k), &v) == 0)
            dictionary_appendlong(d, gensym(k), v);
    }
    const char *text = nullptr;
    if (!dictionary_hasentry(d, gensym("boxtext")) &&
        dictionary_getstring(old, syms().text, &text) == 0 && text)
        dictionary_appendstring(d, gensym("boxtext"), text);
    dictionary_copyunique_defaults(d, c);
    return d;
}

// Creation step 6: a subpatcher, left in the newest-object slot.
void make_subpatcher(_jnewobj *x, _dictionary *d)
{
    _jbox *b = &x->j_box;
    object *sub = nullptr;
    bool made = false;
    std::vector<atom> args = patcher_arguments(b->b_patcher);
    if (dictionary_getdictionary(d, gensym("patcher"), &sub) == 0 && is_dictionary(sub)) {
        if (!args.empty())
            dictionary_appendatoms(D(sub), syms().arguments, static_cast<atom_long>(args.size()),
                                   args.data());
        dictionary_appendlong(D(sub), gensym("vol"), 0);
    } else {
        sub = reinterpret_cast<object *>(dictionary_sprintf("@visible 1 @locked 0"));
        if (!sub)
            return;
        made = true;
        auto *p = reinterpret_cast<_jpatcher *>(b->b_patcher);
        if (p && p->p_subpatcher_template && p->p_subpatcher_template->name[0])
            dictionary_appendsym(D(sub), gensym("newobj_subpatcher_template"),
                                 p->p_subpatcher_template);
    }
    dictionary_appendobject_flags(D(sub), gensym("###box###"), &b->b_ob,
                                  DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, sub);
    object_new_typed(syms().nobox, gensym("jpatcher"), 1, &a);
    if (!made)
        dictionary_deleteentry(D(sub), syms().arguments);
    dictionary_chuckentry(D(sub), gensym("###box###"));
    if (made)
        object_free(sub);
}

// Creation step 7, the text: one message to the class factory, the object
// maker for "box" and the patcher's own factory for another namespace.
void evaluate_text(_jbox *b, symbol *ns)
{
    symbol *sel = first_symbol(b);
    if (!sel)
        return;
    long ac = text_count(b) - 1;
    atom *av = text_atoms(b) + 1;
    object *factory = ns == syms().box
                          ? g_kiv_qnewobj
                          : jpatcher_getclassfactory(reinterpret_cast<_jpatcher *>(b->b_patcher));
    if (factory)
        typedmess(factory, sel, static_cast<short>(std::min<long>(ac, SHRT_MAX)), av);
}

// A placeholder made by the maker (or directly when the maker has no
// entry that reaches the loader), left in the newest-object slot.
void make_placeholder()
{
    if (g_kiv_qnewobj)
        typedmess(g_kiv_qnewobj, gensym("jbogus"), 0, nullptr);
    if (!g_kiv_newest)
        object_new_typed(syms().box, gensym("jbogus"), 0, nullptr);
}

// Whether the newest object is free for the box to take and later free.
// A file's box that asks for it meets whatever was made last before the
// load (another document's patcher, say) or the box made before it; these
// have owners already: boxes, objects another box holds, the patcher the
// box goes into or one holding it, and patchers that are documents or sit
// in a box. A subpatcher the older text has just made has a parent and no
// box.
bool takeable(_jbox *b, object *o)
{
    if (jbox_isbox(o))
        return false;
    object *holder = nullptr;
    if (object_obex_lookup(o, syms().B, &holder) == 0 && holder && holder != &b->b_ob)
        return false;
    for (object *p = b->b_patcher; p; p = jpatcher_get_parentpatcher(p))
        if (p == o)
            return false;
    if (jpatcher_is(o)) {
        _jbox *in = reinterpret_cast<_jpatcher *>(o)->p_box;
        if ((in && in != b) || !jpatcher_get_parentpatcher(o))
            return false;
    }
    return true;
}

// Creation step 9: the box takes the object and its inlets and outlets.
void attach(_jbox *b, object *o)
{
    object *box = nullptr;
    if (object_obex_lookup(o, syms().B, &box) != 0 || box != &b->b_ob) {
        object_obex_storeflags(o, syms().B, &b->b_ob, HASHTAB_FLAG_NOFREE);
        object *p = nullptr;
        if (object_obex_lookup(o, syms().P, &p) != 0 || !p) {
            if (b->b_patcher)
                object_obex_storeflags(o, syms().P, b->b_patcher, HASHTAB_FLAG_NOFREE);
        }
    }
    // After the links above, so that an "imbed" method finds its box.
    jbox_setinlet(b, o);
}

// Creation step 11.
void apply_object_attributes(object *o, _dictionary *d)
{
    for (int frozen = 0; frozen < 2; frozen++) {
        object *sub = nullptr;
        const char *key = frozen ? "frozen_object_attributes" : "saved_object_attributes";
        if (dictionary_getdictionary(d, gensym(key), &sub) != 0 || !is_dictionary(sub))
            continue;
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(D(sub), &count, &keys) != 0)
            continue;
        for (long i = 0; i < count; i++) {
            dictionary_getattribute(D(sub), keys[i], keys[i], o);
            if (frozen)
                object_attr_freeze(o, keys[i], 1);
        }
        dictionary_freekeys(D(sub), count, keys);
    }
    object *saa = nullptr;
    if (dictionary_getdictionary(d, syms().saved_attribute_attributes, &saa) != 0 ||
        !is_dictionary(saa))
        return;
    apply_attribute_attributes(o, D(saa), true);
}

void set_field_attr(object *tf, const char *name, long v)
{
    if (tf && object_attr_get(tf, gensym(name)))
        object_attr_setlong(tf, gensym(name), v);
}

// Restores the newest-object slot on leaving unless told to keep what is
// there now (the box took the object and cleared it).
struct NewestGuard {
    object *old = g_kiv_newest;
    ~NewestGuard() { g_kiv_newest = old; }
};

// Lowers the kernel's fresh-box flag on every way out.
struct FreshFlag {
    FreshFlag() { g_jnewobj_fresh_poundb = 1; }
    ~FreshFlag() { g_jnewobj_fresh_poundb = 0; }
};

// ---- saving ----

long attr_long(object *attr, const char *name)
{
    return attr && object_attr_get(attr, gensym(name))
               ? static_cast<long>(object_attr_getlong(attr, gensym(name)))
               : 0;
}

void append_value(_dictionary *d, symbol *key, object *attr, long ac, atom *av)
{
    const bool array = object_classname(attr) == gensym("attr_offset_array");
    if (ac == 1 && !array)
        dictionary_appendatom(d, key, av);
    else
        dictionary_appendatoms(d, key, ac, av);
}

// The saved ("save") and frozen attributes of an object, by name, into
// two dictionaries (null when empty).
void object_attributes(object *o, _dictionary **saved, _dictionary **frozen)
{
    *saved = *frozen = nullptr;
    for (symbol *name : attribute_names(o)) {
        object *attr = object_attr_get(o, name);
        if (!attr)
            continue;
        const bool isfrozen = attr_long(attr, "frozen") != 0;
        if (attr_long(attr, "save") && (isfrozen || !jbox_isdefaultattribute(o, name))) {
            Atoms v;
            if (object_attr_getvalueof_frozen(o, name, 0, &v.ac, &v.av) == 0 && v.ac > 0) {
                if (!*saved)
                    *saved = dictionary_new();
                if (*saved)
                    append_value(*saved, name, attr, v.ac, v.av);
            }
        }
        if (isfrozen) {
            Atoms v;
            if (object_attr_getvalueof_frozen(o, name, 1, &v.ac, &v.av) == 0 && v.ac > 0) {
                if (!*frozen)
                    *frozen = dictionary_new();
                if (*frozen)
                    append_value(*frozen, name, attr, v.ac, v.av);
            }
        }
    }
}

std::vector<atom> buffer_atoms(binbuf *buf)
{
    std::vector<atom> out;
    long t = 0, v = 0;
    atom a;
    while (binbuf_getatom(buf, &t, &v, &a) == 0)
        out.push_back(a);
    return out;
}

// A message buffer's atoms written in the saved form.
void append_saved(_dictionary *d, symbol *key, binbuf *buf)
{
    std::vector<atom> raw = buffer_atoms(buf);
    if (raw.empty())
        return;
    atombuf *ab = atombuf_new(static_cast<long>(raw.size()), raw.data());
    if (!ab)
        return;
    std::vector<atom> saved(raw.size());
    atombuf_save(ab, saved.data(), static_cast<long>(saved.size()));
    atombuf_free(ab);
    dictionary_appendatoms(d, key, static_cast<atom_long>(saved.size()), saved.data());
}

// ---- messages ----

void jnewobj_color(_jnewobj *x, atom_long n)
{
    _jrgba c;
    // The palette setter counts its entries from 1; the largest index is
    // kept from wrapping to the smallest.
    set_jrgba_from_boxcolor_index(static_cast<long>(std::min<atom_long>(n, LONG_MAX - 1)) + 1, &c);
    atom av[4];
    atom_setfloat(av, c.red);
    atom_setfloat(av + 1, c.green);
    atom_setfloat(av + 2, c.blue);
    atom_setfloat(av + 3, c.alpha);
    object_attr_setvalueof(&x->j_box.b_ob, syms().color, 4, av);
}

void jnewobj_preset(_jnewobj *) {}

long jnewobj_getimage(_jnewobj *)
{
    return 0;
}

void jnewobj_setimage(_jnewobj *) {}

void jnewobj_postname(_jnewobj *x, symbol **name)
{
    if (!name)
        return;
    _jbox *b = &x->j_box;
    if (b->b_bogus) {
        symbol *s = first_symbol(b);
        *name = s ? s : syms().empty;
        return;
    }
    object *o = b->b_firstin;
    *name = o ? object_classname(o) : syms().empty;
}

// Views pass the point by value, as to every box's mouse method; it goes
// on to the object's own the same way.
void jnewobj_mousedoubleclick(_jnewobj *x, object *view, _jpoint pt, long modifiers)
{
    object *o = x->j_box.b_firstin;
    if (!o)
        return;
    if (method m = zgetfn(o, gensym("dblclick"))) {
        fn_cast<void (*)(object *)>(m)(o);
        return;
    }
    if (method m = zgetfn(o, gensym("mousedoubleclick")))
        fn_cast<void (*)(object *, object *, _jpoint, long)>(m)(o, view, pt, modifiers);
}

void jnewobj_updatetextmargins(_jnewobj *x, object *patcher)
{
    jnewobj_settextmargins(x, patcher);
}

void jnewobj_forward2(_jnewobj *x, void *a, void *b)
{
    if (object *o = x->j_box.b_firstin)
        object_method(o, gensym("objectspecific_enumerate"), a, b);
}

void jnewobj_forward1(_jnewobj *x, void *a)
{
    if (object *o = x->j_box.b_firstin)
        object_method(o, gensym("objectspecific_itemchosen"), a);
}

void jnewobj_drag(_jnewobj *x, object *drag, void *, void *, symbol *selector)
{
    object *o = x->j_box.b_firstin;
    if (!o || !drag || !selector)
        return;
    long count = 0;
    symbol **items = nullptr;
    object_method(drag, gensym("getitems"), &count, &items);
    for (long i = 0; i < count && items; i++) {
        atom a;
        atom_setsym(&a, items[i]);
        typedmess(o, selector, 1, &a);
    }
}

// Keys every box made from a dictionary looks up, interned once: a large
// patcher makes tens of thousands of boxes.
struct NewobjKeys {
    symbol *donewobj, *noeval, *save2, *jpatcher;
};

const NewobjKeys &newobj_keys()
{
    static const NewobjKeys k{gensym("donewobj"), gensym("noeval"), gensym("save2"),
                              gensym("jpatcher")};
    return k;
}

} // namespace

extern "C" {

void jnewobj_initclass(void)
{
    if (s_class)
        return;
    jbox_init();
    jbogus_initclass();
    kivclass *c = class_new("newobj", as_method(jnewobj_new), as_method(jnewobj_free),
                            sizeof(_jnewobj), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_TEXTBOX | JBOX_CLASS_COLOR | JBOX_CLASS_FIXWIDTH |
                          JBOX_CLASS_TEXTJUSTIFICATION | JBOX_CLASS_BOXVIEW);
    // Most object boxes never store a value of their own: each stores
    // itself, its patcher, the style marks and put-off layout its class's
    // boxes share, and hears its own notices (jbox_ready). A store is made
    // for the box that needs one.
    kiv::obex_store_on_demand(c, true, static_cast<long>(offsetof(_jbox, b_patcher)));
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0,
                             "0. 0. 100. 0.");
    class_attr_addattr_parse(c, "color", "label", gensym("symbol"), 0, "\"Border Color\"");
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr,
                                           kiv::as_method(jgraphics_attr_setrgba), 0,
                                           offsetof(_jnewobj, j_bgcolor)));
    class_attr_addattr_parse(c, "bgcolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "bgcolor", "label", gensym("symbol"), 0,
                             "\"Background Color\"");
    class_attr_addattr_parse(c, "bgcolor", "category", gensym("symbol"), 0, "Color");
    class_attr_addattr_parse(c, "bgcolor", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "bgcolor", "paint", gensym("long"), 0, "1");
    class_attr_stylemap(c, "color", "accentcolor");
    class_attr_stylemap(c, "textcolor", "textcolor_inverse");
    for (const char *a : {"color", "textcolor", "fontname", "fontface", "fontsize",
                          "textjustification", "bgcolor"})
        class_attr_setstyle(c, a);

    class_addmethod(c, as_method(jnewobj_paint), "paint", A_CANT, 0);
    jnewobj_complete_addmessages(c);
    class_addmethod(c, as_method(jnewobj_jsave), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_preset), "preset", 0);
    class_addmethod(c, as_method(jnewobj_color), "color", A_LONG, 0);
    class_addmethod(c, as_method(jnewobj_getimage), "getimage", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_setimage), "setimage", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_mousedoubleclick), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_enter), "enter", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_enter), "pupdate", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_postname), "postname", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_updatetextmargins), "updatetextmargins", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_drag), "drag_newobj_message", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_forward2), "objectspecific_enumerate", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_forward1), "objectspecific_itemchosen", A_CANT, 0);
    jnewobj_addstandardtransforms(c);
    class_register(syms().box, c);
    class_alias(c, gensym("newex"));
    s_class = c;
}

kivclass *jnewobj_class(void)
{
    return s_class;
}

void *jnewobj_new(symbol *, long argc, atom *argv)
{
    if (!s_class || argc < 1 || !argv || atom_gettype(argv) != A_OBJ ||
        !is_dictionary(static_cast<object *>(atom_getobj(argv))))
        return nullptr;
    auto *d = static_cast<_dictionary *>(atom_getobj(argv));
    atom_long donewobj = 0; // step 1
    dictionary_getlong(d, newobj_keys().donewobj, &donewobj);
    object *patcher = nullptr;
    dictionary_getobject(d, syms().P, &patcher);

    auto *x = reinterpret_cast<_jnewobj *>(object_alloc(s_class)); // step 2
    if (!x)
        return nullptr;
    _jbox *b = &x->j_box;
    x->j_bgcolor = _jrgba{1, 1, 1, 1};
    void *const outer_box = syms().B->thing;
    SymbolSlot poundB(syms().B, &x->j_box.b_ob);
    FreshFlag fresh;

    // Step 3. No colour has a class default, and an older file's box gets
    // none either: a default copied into the box would make it hold the
    // colour as its own, stop following the style (unlike a box typed in)
    // and write the colour into the file at the next save.
    const bool made = jbox_new(b, kBoxFlags, argc, argv) == 0;
    x->j_bgcolor = _jrgba{1, 1, 1, 1};

    if (made) {
        // The box is in its patcher from here on, where a script may find it
        // by name and delete it.
        const kiv::WeakWatch self(&b->b_ob);
        symbol *ns = class_namespace(b->b_patcher); // step 4
        atom_long noeval = 0;
        dictionary_getlong(d, newobj_keys().noeval, &noeval);
        NewestGuard newest;
        if (!donewobj)
            g_kiv_newest = nullptr;
        else
            newest.old = nullptr; // the box takes it: the slot ends empty
        bool empty_placeholder = false;
        bool retried = false;
        for (;;) {
            symbol *word = first_symbol(b); // step 5
            if (word && (retried || jpatcher_loaddepth() == 0)) {
                kivclass *c = class_findbyname_casefree(ns, word);
                if (c && class_is_ui(c)) {
                    _dictionary *nd = interface_dictionary(b, d, word, c);
                    object *p = b->b_patcher;
                    g_jnewobj_fresh_poundb = 0;
                    // The box being freed is no longer the one being made.
                    syms().B->thing = outer_box;
                    object_free(&b->b_ob);
                    if (!nd)
                        return nullptr;
                    atom a, result;
                    atom_setobj(&a, nd);
                    atom_setobj(&result, nullptr);
                    if (p)
                        jpatcher_newobject(reinterpret_cast<_jpatcher *>(p), gensym("newobject"), 1,
                                           &a, &result);
                    object_free(nd);
                    return atom_getobj(&result);
                }
            }
            if (retried) {
                // The class an interface object was made of is still not
                // found: the text is not evaluated a second time.
                g_kiv_newest = nullptr;
                make_placeholder();
                b->b_bogus = 1;
            } else if (!donewobj && is_subpatcher_word(word) && ns == syms().box) { // step 6
                make_subpatcher(x, d);
            } else if (dictionary_hasentry(d, syms().save)) { // step 7
                eval_saved(d, syms().save, patcher_arguments(b->b_patcher));
            } else if (donewobj) {
                // the object the messages before this box made
                if (g_kiv_newest && !takeable(b, g_kiv_newest))
                    g_kiv_newest = nullptr;
            } else if (has_comma_or_semicolon(b)) {
                object_error(&b->b_ob, "%s",
                             symbol_tr(gensym("object box has comma or semicolon"))->name);
            } else if (noeval || text_count(b) == 0) {
                make_placeholder();
                empty_placeholder = true;
            } else {
                evaluate_text(b, ns);
            }
            if (self.gone()) {
                // What making the object ran deleted the box (an
                // abstraction's loadbang scripting it away by its name):
                // the object it made has no box to go in and goes too.
                if (!donewobj && g_kiv_newest)
                    object_free(g_kiv_newest);
                return nullptr;
            }
            if (!g_kiv_newest && !empty_placeholder && !retried) { // step 8
                make_placeholder();
                b->b_bogus = 1;
            }
            object *o = g_kiv_newest; // step 9
            if (o && is_ui_object(o) && !retried) {
                object_free(o);
                g_kiv_newest = nullptr;
                retried = true;
                continue;
            }
            if (o && !is_ui_object(o)) {
                attach(b, o);
                if (empty_placeholder) {
                    jbogus_makeinlet(b, 0);
                    jbogus_makeoutlet(b, 0);
                } else if (b->b_bogus) {
                    jbogus_keepsaved(o, b, d);
                }
            } else if (o) {
                object_free(o);
            }
            g_kiv_newest = nullptr;
            break;
        }
        if (dictionary_hasentry(d, newobj_keys().save2)) // step 10
            eval_saved(d, newobj_keys().save2, {});
        if (b->b_firstin) // step 11
            apply_object_attributes(b->b_firstin, d);
    }

    if (object *tf = b->b_textfield) { // step 12
        set_field_attr(tf, "editwhenunlocked", 1);
        set_field_attr(tf, "autofixwidth", 1);
        set_field_attr(tf, "editonclick", 0);
        set_field_attr(tf, "wantsreturn", 0);
        jnewobj_settextmargins(x, b->b_patcher);
    }
    if (b->b_firstin && object_classname(b->b_firstin) == newobj_keys().jpatcher && // step 13
        is_subpatcher_word(first_symbol(b)) && text_count(b) > 0) {
        typedmess(b->b_firstin, first_symbol(b), static_cast<short>(text_count(b) - 1),
                  text_atoms(b) + 1);
    }
    attr_dictionary_process(&b->b_ob, d); // step 14
    jbox_ready(b);
    return x;
}

void jnewobj_free(_jnewobj *x)
{
    _jbox *b = &x->j_box;
    if (object *o = b->b_firstin) {
        b->b_firstin = nullptr;
        object_free(o);
    }
    jbox_free(b);
}

void jnewobj_settextmargins(_jnewobj *x, object *patcher)
{
    object *tf = x ? x->j_box.b_textfield : nullptr;
    if (!tf || !object_attr_get(tf, gensym("textmargins")))
        return;
    const double t = patcher_long(patcher, gensym("tallnewobj"), 0) ? kMarginTall : kMarginEnd;
    atom m[4];
    atom_setfloat(m, kMarginSide);
    atom_setfloat(m + 1, t);
    atom_setfloat(m + 2, kMarginSide);
    atom_setfloat(m + 3, t);
    object_attr_setvalueof(tf, gensym("textmargins"), 4, m);
}

void jnewobj_enter(_jnewobj *x)
{
    _jbox *b = &x->j_box;
    object *tf = b->b_textfield; // step 1
    if (!tf) {
        object_error(&b->b_ob, "jnewobj_enter: no textfield!");
        return;
    }
    char *ptr = nullptr;
    object_method(tf, gensym("gettextptr"), &ptr, nullptr);
    if (!ptr) {
        object_error(&b->b_ob, "jnewobj_enter: textPtr is NULL!");
        return;
    }
    std::string text(ptr);
    if (text.empty() && !b->b_firstin)
        return;
    std::string w = text.substr(0, text.find_first_of(" \t\r\n")); // step 2
    if (w.size() > kFirstWordMax)
        w.resize(kFirstWordMax);
    symbol *word = gensym(w.c_str());

    kivdb_object_typed(nullptr, word); // step 3
    userhistory_add(gensym("newobj"), word, gensym("object"), syms().empty);
    objectcollection_addtext(class_namespace(b->b_patcher), gensym("newobj"), gensym("recent"),
                             text.c_str());

    const bool p = is_subpatcher_word(word); // step 4
    kivclass *found = p ? nullptr : class_findbyname_casefree(syms().box, word);
    const bool u = found && class_is_ui(found);

    object *o = b->b_firstin; // step 5
    if (o) {
        kivclass *c = object_class(o);
        const bool retype = c && (c->flags & CLASS_FLAG_RETYPEABLE) && c->name == word;
        if (retype || (is_subpatcher_word(first_symbol(b)) && p)) {
            if (object_attr_get(&b->b_ob, syms().frozen_text))
                object_deleteattr(&b->b_ob, syms().frozen_text);
            if (const long cut = kiv_box::box_settext(b, text.c_str()))
                kiv_box::box_reportcut(b, cut);
            if (symbol *sel = first_symbol(b))
                typedmess(o, sel, static_cast<short>(text_count(b) - 1), text_atoms(b) + 1);
            return;
        }
    }

    _dictionary *box = dictionary_new(); // step 6
    if (!box)
        return;
    dictionary_appendsym(box, syms().kivclass, syms().newobj);
    object *self = &b->b_ob;
    if (!u) {
        auto rect = [&](const char *key, const _jrect &r) {
            atom a[4];
            atom_setfloat(a, r.x);
            atom_setfloat(a + 1, r.y);
            atom_setfloat(a + 2, r.width);
            atom_setfloat(a + 3, r.height);
            dictionary_appendatoms(box, gensym(key), 4, a);
        };
        rect("patching_rect", b->b_patching_rect);
        rect("presentation_rect", b->b_presentation_rect);
        dictionary_appendlong(box, gensym("linecount"), -1);
        dictionary_appendlong(box, gensym("presentation_linecount"), -1);
        for (const char *k : {"fontname", "fontsize", "fontface", "textjustification", "color",
                              "bgcolor", "textcolor", "style"}) {
            if (!object_attr_get(self, gensym(k)) || jbox_isdefaultattribute(self, gensym(k)))
                continue;
            Atoms v;
            if (object_attr_getvalueof(self, gensym(k), &v.ac, &v.av) == 0 && v.ac > 0)
                dictionary_appendatoms(box, gensym(k), v.ac, v.av);
        }
        for (const char *k : {"background", "hidden", "ignoreclick"}) {
            Atoms v;
            if (object_attr_getvalueof(self, gensym(k), &v.ac, &v.av) == 0 && v.ac > 0)
                dictionary_appendatom(box, gensym(k), v.av);
        }
        if (b->b_varname && b->b_varname->name[0])
            dictionary_appendsym(box, syms().varname, b->b_varname);
        if (b->b_annotation && b->b_annotation[0])
            dictionary_appendsym(box, syms().annotation, gensym(b->b_annotation));
        if (b->b_hint && b->b_hint[0])
            dictionary_appendsym(box, gensym("hint"), gensym(b->b_hint));
        jbox_append_boxview_attributes(b, box);
    }
    dictionary_appendstring(box, syms().text, text.c_str());
    _dictionary *wrapper = dictionary_sprintf(
        "@appversion @major 0 @minor 0 @revision 0 @architecture x64 @modernui 1");
    _dictionary *outer = dictionary_new();
    _dictionary *element = dictionary_new();
    if (!outer || !element || !wrapper) {
        object_free(box);
        if (outer)
            object_free(outer);
        if (element)
            object_free(element);
        if (wrapper)
            object_free(wrapper);
        return;
    }
    object_free(wrapper);
    _dictionary *version = dictionary_new();
    dictionary_appendlong(version, gensym("major"), 0);
    dictionary_appendlong(version, gensym("minor"), 0);
    dictionary_appendlong(version, gensym("revision"), 0);
    dictionary_appendsym(version, gensym("architecture"), gensym("x64"));
    dictionary_appendlong(version, gensym("modernui"), 1);
    dictionary_appenddictionary(outer, gensym("appversion"), reinterpret_cast<object *>(version));
    dictionary_appenddictionary(element, gensym("box"), reinterpret_cast<object *>(box));
    atom boxes;
    atom_setobj(&boxes, element);
    dictionary_appendatoms(outer, gensym("boxes"), 1, &boxes);
    jbox_swapme(b, reinterpret_cast<object *>(outer));
    object_free(outer);
}

void jnewobj_jsave(_jnewobj *x, _dictionary *d)
{
    _jbox *b = &x->j_box;
    object *o = b->b_firstin; // step 1
    if (!o || !d)
        return;
    if (object_classname(o) == gensym("jpatcher") && !is_subpatcher_word(first_symbol(b)))
        return;
    if (method m = zgetfn(o, syms().save)) { // step 2
        binbuf *buf = binbuf_new();
        if (buf) {
            fn_cast<void (*)(object *, binbuf *)>(m)(o, buf);
            append_saved(d, syms().save, buf);
            freeobject(buf); // the object, not only its handle (binbuf_free)
        }
    }
    if (method m = zgetfn(o, gensym("save2"))) { // step 3
        binbuf *buf = binbuf_new();
        if (buf) {
            fn_cast<void (*)(object *, binbuf *)>(m)(o, buf);
            append_saved(d, gensym("save2"), buf);
            freeobject(buf);
        }
    }
    if (method m = zgetfn(o, gensym("appendtodictionary"))) // step 4
        fn_cast<void (*)(object *, _dictionary *)>(m)(o, d);
    jnewobj_appendobjectattributes(x, d); // step 5
    jnewobj_appendattrattributes(x, d);   // step 6
    if (b->b_bogus)
        jbogus_writesaved(o, d);
}

void jnewobj_appendobjectattributes(_jnewobj *x, _dictionary *d)
{
    object *o = x ? x->j_box.b_firstin : nullptr;
    if (!o || !d)
        return;
    _dictionary *saved = nullptr, *frozen = nullptr;
    object_attributes(o, &saved, &frozen);
    if (saved)
        dictionary_appenddictionary(d, gensym("saved_object_attributes"),
                                    reinterpret_cast<object *>(saved));
    if (frozen)
        dictionary_appenddictionary(d, gensym("frozen_object_attributes"),
                                    reinterpret_cast<object *>(frozen));
}

void jnewobj_appendattrattributes(_jnewobj *x, _dictionary *d)
{
    object *o = x ? x->j_box.b_firstin : nullptr;
    if (!o || !d)
        return;
    _dictionary *all = dictionary_new();
    if (!all)
        return;
    for (symbol *name : attribute_names(o)) {
        object *attr = object_attr_get(o, name);
        if (attr && attr_long(attr, "attr_attr_save"))
            jbox_appendobjectattributes(attr, &all->ob, "save", 0, name);
    }
    if (dictionary_getentrycount(all) > 0)
        dictionary_appenddictionary(d, syms().saved_attribute_attributes, &all->ob);
    else
        object_free(all);
}

void jnewobj_stdargs(_dictionary *d, symbol *s, long argc, atom *argv)
{
    if (!d)
        return;
    if (s == gensym("newobj")) // step 1
        dictionary_appendlong(d, gensym("donewobj"), 1);
    if (argc >= 3) { // step 2
        atom r[4];
        for (int i = 0; i < 3; i++)
            atom_setfloat(r + i, static_cast<float>(atom_getfloat(argv + i)));
        atom_setfloat(r + 3, 0.0);
        dictionary_appendatoms(d, syms().patching_rect, 4, r);
    }
    if (argc >= 4) { // step 3
        object *p = nullptr;
        dictionary_getobject(d, syms().P, &p);
        const atom_long font = atom_getlong(argv + 3);
        if (p && jpatcher_is(p)) {
            auto *jp = reinterpret_cast<_jpatcher *>(p);
            // The size in the low 16 bits, the font number above.
            short size = static_cast<short>(font & 0xffff);
            symbol *name = nullptr;
            jpatcher_getboxfont(jp, static_cast<short>(font >> 16), &size, &name);
            if (name)
                dictionary_appendsym(d, gensym("fontname"), name);
            dictionary_appendfloat(d, gensym("fontsize"), size);
            dictionary_appendlong(d, gensym("linecount"), jpatcher_getlinecount(jp));
        }
    }
    if (argc > 4) { // step 4
        kiv_handle h = sysmem_newhandle(0);
        long len = 0;
        atombuf *buf = atombuf_new(argc - 4, argv + 4);
        if (h && buf && atombuf_totext(buf, h, &len) == 0) {
            std::string t(*h, static_cast<size_t>(len));
            while (!t.empty() && t.back() == '\0')
                t.pop_back();
            dictionary_appendstring(d, syms().text, t.c_str());
        }
        if (buf)
            atombuf_free(buf);
        if (h)
            sysmem_freehandle(h);
    }
}

void jnewobj_setborder(object *, symbol *, long argc, atom *argv)
{
    // Read and kept nowhere: the border is drawn from the margins.
    for (long i = 0; i < argc && i < 2; i++)
        (void)atom_getfloat(argv + i);
}

} // extern "C"
