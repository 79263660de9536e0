// The placeholder classes and the assistance text of inlets and outlets.
#include "box/jbogus.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/jbox_drag_internal.h"
#include "data/dictionary.h"
#include "files/nametab.h"
#include "kernel/attr.h"
#include "kernel/inlet.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "kernel/sysmem.h"

using kiv::as_method;
using namespace kiv_box;

namespace {

// Stands in for boxes whose real class cannot be made, without losing what their file entries
// said, and composes the hint text for inlets and outlets. A jbogus sits inside an ordinary object
// box: jbogus_keepsaved stores the entries the box cannot write itself, and jbogus_writesaved puts
// them back on saving. A juibogus is a whole box that turns unknown keys into attributes marked
// for saving, backed by a dictionary it owns. jbogus_initclass must run first, since both
// constructors return null while these class pointers are null. assist_getstring prefers the
// object's own "assist" method and otherwise builds a text from names and types.
kivclass *s_bogus = nullptr;
kivclass *s_uibogus = nullptr;

// Every message reaches a placeholder and is dropped there.
void ignore_long(object *, atom_long) {}
void ignore_float(object *, double) {}
void ignore_bang(object *) {}
void ignore_atoms(object *, symbol *, long, atom *) {}
void ignore_direct(object *) {}

// Shared by both placeholder classes. The argument types given here have to match the parameters
// of the handler beside them.
void add_swallowers(kivclass *c)
{
    class_addmethod(c, as_method(ignore_long), "int", A_LONG, 0);
    class_addmethod(c, as_method(ignore_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(ignore_bang), "bang", 0);
    class_addmethod(c, as_method(ignore_atoms), "list", A_GIMME, 0);
    class_addmethod(c, as_method(ignore_atoms), "anything", A_GIMME, 0);
}

// An object box's placeholder, with what its box's file entry said that
// the box cannot say again itself.
struct _jbogus {
    object ob;
    _dictionary *kept; // null: made by typing, or nothing to keep
};

void *jbogus_new()
{
    auto *x = s_bogus ? reinterpret_cast<_jbogus *>(object_alloc(s_bogus)) : nullptr;
    // Cleared at once, because jbogus_free and jbogus_keepsaved release whatever non-null pointer
    // they find here.
    if (x)
        x->kept = nullptr;
    return x;
}

void jbogus_free(_jbogus *x)
{
    if (x->kept)
        object_free(x->kept);
    x->kept = nullptr;
}

// The keys the box dictionary's writer puts in by itself, beside
// attributes; the patcher's writer adds "id".
bool written_by_box(symbol *key)
{
    // Built once, on the first call. Comparing pointers is enough, since gensym gives the same
    // symbol for the same name.
    static symbol *const written[] = {gensym("kivclass"), gensym("text"), gensym("hint"),
                                      gensym("annotation"), gensym("varname"),
                                      gensym("prototypename"), gensym("linecount"),
                                      gensym("presentation_linecount"), gensym("jspainterfile"),
                                      gensym("id")};
    return std::find(std::begin(written), std::end(written), key) != std::end(written);
}

// The inlet and outlet counts and types the file gave: a placeholder grows
// its ends as cords reach them and its outlets have no types, so what it
// shows is no record of the missing class.
bool is_port_key(symbol *key)
{
    return key == gensym("numinlets") || key == gensym("numoutlets") ||
           key == gensym("outlettype");
}

// Counts bytes without the terminator, so a buffer that receives the result needs n + 1.
std::string cut(std::string s, size_t n)
{
    if (s.size() > n)
        s.resize(n);
    return s;
}

void *juibogus_new(symbol *, long argc, atom *argv)
{
    // Everything below depends on the box dictionary, so without one, or before registration, no
    // box is made.
    _dictionary *d = jbox_dictionaryarg(argc, argv);
    if (!d || !s_uibogus)
        return nullptr;
    auto *x = reinterpret_cast<_juibogus *>(object_alloc(s_uibogus));
    if (!x)
        return nullptr;
    // The fields get valid values before jbox_new. An empty name means that no real class is
    // known, and juibogus_helpname tests for that.
    x->j_realclass = gensym("");
    x->j_kept = nullptr;
    _jbox *b = &x->j_box;
    jbox_new(b, 0, argc, argv);
    // The attributes point at the object values (strings, dictionaries) of
    // this copy, which the box owns: the caller's dictionary may go first.
    x->j_kept = jbox_keepextraattributes(b, d, "bogus", 1);
    // From the kept copy: the placeholder's own attributes must point at
    // the values it owns.
    attr_dictionary_process(&b->b_ob, x->j_kept ? x->j_kept : d);
    // Only after the attributes have their values is the box declared ready.
    jbox_ready(b);
    return x;
}

void juibogus_free(_juibogus *x)
{
    // The box goes first: its attributes may still point at values inside the kept dictionary,
    // which therefore has to outlive them.
    jbox_free(&x->j_box);
    if (x->j_kept) {
        object_free(x->j_kept);
        x->j_kept = nullptr;
    }
}

// Answers through the pointer and gives an empty symbol, not null, when no real class is set.
void juibogus_postname(_juibogus *x, symbol **name)
{
    if (name)
        *name = x->j_realclass ? x->j_realclass : gensym("");
}

void juibogus_helpname(_juibogus *x, char *name)
{
    if (!name)
        return;
    // Without a real class the placeholder's own name helps most.
    const char *src =
        x->j_realclass && x->j_realclass->name[0] ? x->j_realclass->name : "juibogus";
    // The caller's buffer must hold JBOGUS_HELPNAME_MAX + 1 bytes, as the copy below includes the
    // terminator.
    std::string s = cut(src, JBOGUS_HELPNAME_MAX);
    std::memcpy(name, s.c_str(), s.size() + 1);
}

// Matches "in" or "ft" followed directly by a digit: "in1" and "ft2" pass, while "int" and a bare
// "in" do not. The digit is looked at only after both letters matched, so the read stays within
// the string.
bool is_inlet_name(const char *n)
{
    auto digit_after = [n](size_t len) {
        return std::isdigit(static_cast<unsigned char>(n[len])) != 0;
    };
    return (std::strncmp(n, "in", 2) == 0 && digit_after(2)) ||
           (std::strncmp(n, "ft", 2) == 0 && digit_after(2));
}

// The qualifying message names of a class joined with ",", "..." after the
// fourth.
std::string message_list(kivclass *c)
{
    constexpr int kShown = 4; // names listed before "..."
    std::string out;
    int shown = 0;
    if (!c || !c->messages)
        return out;
    for (int64_t i = 1; i < c->messcount; i++) {
        const messlist &m = c->messages[i];
        // Leaves out entries without a name and those registered with A_CANT as their first type.
        if (!m.name || !m.name->name || m.codes[0] == A_CANT)
            continue;
        const char *n = m.name->name;
        if (std::strcmp(n, "preset") == 0 || is_inlet_name(n) || is_common_box_message(m.name))
            continue;
        if (shown)
            out += ",";
        out += n;
        // Four qualifying names a, b, c and d give "a,b,c,d...", even when no fifth one follows.
        if (++shown == kShown) {
            out += "...";
            break;
        }
    }
    return cut(out, ASSIST_PART_MAX);
}

std::string description(_jbox *b)
{
    // Looks the attribute up before reading it, so an object without a description gives an empty
    // string, as does a null symbol.
    object *attr = object_attr_get(&b->b_ob, gensym("description"));
    symbol *d = attr ? object_attr_getsym(&b->b_ob, gensym("description")) : nullptr;
    return d && d->name ? cut(d->name, ASSIST_STRING_MAX) : std::string();
}

void write_out(char *text, const std::string &s)
{
    // Cutting first bounds the copy: text must hold ASSIST_STRING_MAX + 1 bytes, whatever the
    // length of the parts joined by the caller.
    std::string t = cut(s, ASSIST_STRING_MAX);
    std::memcpy(text, t.c_str(), t.size() + 1);
}

} // namespace

extern "C" void jbox_savekeptattributes(_jbox *b, _dictionary *kept, const char *mark,
                                        _dictionary *d)
{
    // The kept dictionary supplies the order of the keys and the shape of each entry, while the
    // values come from the attributes as they are now, so later changes are saved.
    object *self = b ? &b->b_ob : nullptr;
    long count = 0;
    symbol **keys = nullptr;
    if (!self || !kept || !d || dictionary_getkeys_ordered(kept, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; i++) {
        object *attr = object_attr_get(self, keys[i]);
        // Only attributes that carry the mark are written here; the box's other attributes are
        // passed over.
        if (!attr || !object_attr_getlong(attr, gensym(mark)))
            continue;
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(self, keys[i], &ac, &av) != 0 || ac <= 0)
            continue;
        object *array = nullptr;
        const bool isarray = dictionary_getatomarray(kept, keys[i], &array) == 0;
        // A value with an object among its atoms is not written here. A single atom is written
        // bare unless the file had it as an array, so a one-element array stays an array.
        if (std::none_of(av, av + ac, [](const atom &a) { return atom_gettype(&a) == A_OBJ; })) {
            if (ac == 1 && !isarray)
                dictionary_appendatom(d, keys[i], av);
            else
                dictionary_appendatoms(d, keys[i], ac, av);
        }
        // The atoms read from the attribute belong to this function and are released after each
        // key.
        sysmem_freeptr(av);
    }
    dictionary_freekeys(kept, count, keys);
}

extern "C" _dictionary *jbox_dictionaryarg(long argc, atom *argv)
{
    // Looks only at the first argument, and checks the class name before the cast.
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ)
        return nullptr;
    auto *o = static_cast<object *>(atom_getobj(argv));
    return o && object_classname(o) == gensym("dictionary") ? reinterpret_cast<_dictionary *>(o)
                                                            : nullptr;
}

extern "C" _dictionary *jbox_keepextraattributes(_jbox *b, _dictionary *d, const char *mark,
                                                 long keepwritten)
{
    if (!b || !d)
        return nullptr;
    // The caller owns the returned clone and must keep it for as long as the attributes made from
    // it, which take their atoms from here and not from d.
    _dictionary *kept = dictionary_clone(d);
    long count = 0;
    symbol **keys = nullptr;
    // If the keys cannot be read the clone is still returned, but no attributes are added.
    if (!kept || dictionary_getkeys_ordered(kept, &count, &keys) != 0)
        return kept;
    // What the box dictionary's writer puts in by itself, beside attributes.
    for (long i = 0; i < count; i++) {
        symbol *key = keys[i];
        // A key that already names an attribute is left alone, so the box's own attributes are
        // never replaced.
        if (key == gensym("arguments") || key == syms().P || object_attr_get(&b->b_ob, key))
            continue;
        // With keepwritten 0, keys the writer produces itself get no attribute, which avoids two
        // sources for one entry. "id" is the exception and is kept either way.
        if (!keepwritten && written_by_box(key) && key != gensym("id"))
            continue;
        atom_long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(kept, key, &ac, &av) != 0 || ac <= 0)
            continue;
        if (object_addattr_atoms(&b->b_ob, key->name, gensym("atom"), 0, static_cast<long>(ac),
                                 av) != 0)
            continue;
        if (!object_attr_get(&b->b_ob, key))
            continue;
        // "save" is set on each added attribute; the optional mark is what lets
        // jbox_savekeptattributes pick these out later.
        object_attr_addattr_parse(&b->b_ob, key->name, "save", gensym("char"), 0, "1");
        if (mark)
            object_attr_addattr_parse(&b->b_ob, key->name, mark, gensym("char"), 0, "1");
    }
    dictionary_freekeys(kept, count, keys);
    return kept;
}

extern "C" void jbogus_keepsaved(object *placeholder, _jbox *b, _dictionary *d)
{
    // The class test has to come before the cast, since any kind of object may be passed in.
    if (!placeholder || !b || !d || object_class(placeholder) != s_bogus)
        return;
    auto *x = reinterpret_cast<_jbogus *>(placeholder);
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != 0)
        return;
    std::vector<symbol *> wanted;
    for (long i = 0; i < count; i++) {
        symbol *key = keys[i];
        // Port keys are taken even if the box has an attribute of that name; other keys only if
        // neither an attribute nor the writer accounts for them.
        if (is_port_key(key) || (!object_attr_get(&b->b_ob, key) && !written_by_box(key) &&
                                 key != syms().P && key != gensym("arguments")))
            wanted.push_back(key);
    }
    dictionary_freekeys(d, count, keys);
    // With nothing to keep, a dictionary stored by an earlier call stays in place.
    if (wanted.empty())
        return;
    // The null ends the list of keys, as dictionary_copyentries gets no count.
    wanted.push_back(nullptr);
    _dictionary *kept = dictionary_new();
    if (!kept)
        return;
    dictionary_copyentries(d, kept, wanted.data());
    // The new dictionary is complete before the old one is freed, so a failed allocation above
    // loses nothing.
    if (x->kept)
        object_free(x->kept);
    x->kept = kept;
}

extern "C" void jbogus_writesaved(object *placeholder, _dictionary *d)
{
    if (!placeholder || !d || object_class(placeholder) != s_bogus)
        return;
    auto *x = reinterpret_cast<_jbogus *>(placeholder);
    // Kept entries are copied and stay with the placeholder, so it can be saved again.
    if (x->kept)
        dictionary_copy_to_existing(x->kept, d);
}

// Makes sure inlet n, counted from 0, exists and returns it. With two inlets and n = 4 the loop
// runs for 2, 3 and 4, leaving five; an inlet already there is returned without adding any. If an
// append fails the result is null, but inlets added before it remain.
extern "C" void *jbogus_makeinlet(_jbox *b, long n)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    if (!o || n < 0 || n >= JBOGUS_LETS_MAX)
        return nullptr;
    // Counted once: a cord naming a far inlet adds thousands of them.
    for (long have = jbox_numinlets(b); have <= n; have++)
        if (!inlet_append(o, o, nullptr, nullptr))
            return nullptr;
    // Positions are updated once after the loop, not for each added inlet.
    jbox_updateinletoutletxpos(b);
    return jbox_getinlet(b, n);
}

// Works as jbogus_makeinlet does, with the same limit on n, and gives the new outlets no type.
extern "C" void *jbogus_makeoutlet(_jbox *b, long n)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    if (!o || n < 0 || n >= JBOGUS_LETS_MAX)
        return nullptr;
    for (long have = jbox_numoutlets(b); have <= n; have++)
        if (!outlet_append(o, nullptr, nullptr))
            return nullptr;
    jbox_updateinletoutletxpos(b);
    return jbox_getoutlet(b, n);
}

extern "C" void jbogus_initclass(void)
{
    // Each class has its own guard, so a repeated call registers nothing twice.
    if (!s_bogus) {
        kivclass *c = class_new("jbogus", as_method(jbogus_new), as_method(jbogus_free),
                                sizeof(_jbogus), nullptr, 0);
        add_swallowers(c);
        class_addmethod(c, as_method(jbogus_helpname), "helpname", A_CANT, 0);
        c->noinlet = 1;
        c->flags |= CLASS_FLAG_BOX;
        class_register(gensym("box"), c);
        // Also the identity that jbogus_keepsaved and jbogus_writesaved compare against before
        // they cast.
        s_bogus = c;
    }
    if (!s_uibogus) {
        kivclass *c = class_new("juibogus", as_method(juibogus_new), as_method(juibogus_free),
                                sizeof(_juibogus), nullptr, A_GIMME, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        add_swallowers(c);
        // A click on the placeholder is accepted and has no effect.
        class_addmethod(c, as_method(ignore_direct), "mousedown", A_CANT, 0);
        class_addmethod(c, as_method(juibogus_paint), "paint", A_CANT, 0);
        class_addmethod(c, as_method(juibogus_postname), "postname", A_CANT, 0);
        class_addmethod(c, as_method(juibogus_helpname), "helpname", A_CANT, 0);
        class_addattr(c, attr_offset_new("realclass", gensym("symbol"), 0, nullptr, nullptr,
                                         offsetof(_juibogus, j_realclass)));
        c->noinlet = 1;
        class_register(gensym("box"), c);
        s_uibogus = c;
    }
}

extern "C" void jbogus_helpname(object *x, char *name)
{
    if (!name)
        return;
    // The answer whenever no box, no text or no first word is found.
    std::string help = "jbogus";
    object *box = nullptr;
    if (x && object_obex_lookup(x, syms().B, &box) == 0 && box && jbox_isbox(box)) {
        auto *b = reinterpret_cast<_jbox *>(box);
        const char *t = b->b_textfield
                            ? static_cast<const char *>(object_method(b->b_textfield,
                                                                      gensym("getptr")))
                            : nullptr;
        if (t && *t) {
            // Takes the first word of the typed text: "foo 1 2" gives "foo". Text that starts with
            // a space gives an empty word, and the default stays.
            std::string word(t, std::strcspn(t, " \t\r\n"));
            word = cut(word, JBOGUS_HELPNAME_MAX);
            char table[NAMETAB_HELPNAME_MAX + 1];
            // A help name found in the table replaces the typed word; otherwise the word itself is
            // used.
            if (!word.empty() && nametab_helpname(table, gensym(word.c_str())))
                word = cut(table, JBOGUS_HELPNAME_MAX);
            if (!word.empty())
                help = word;
        }
    }
    std::memcpy(name, help.c_str(), help.size() + 1);
}

// Kind 1 describes an inlet and kind 2 an outlet, with index counted from 0. Nothing is written
// when b, text or the box's object is missing, so the caller's buffers then keep their contents.
extern "C" void assist_getstring(_jbox *b, long kind, long index, char *text, char *info)
{
    if (!b || !text)
        return;
    object *o = jbox_getobject(b);
    if (!o)
        return;
    const std::string d = description(b);
    const std::string varname =
        b->b_varname && b->b_varname->name[0] ? cut(b->b_varname->name, ASSIST_PART_MAX) : "";
    if (method assist = zgetfn(o, gensym("assist"))) {
        std::string prefix;
        // Description "Gain" and name "vol" give "Gain (vol): ". Without a description there is no
        // prefix, even if the box has a name.
        if (!d.empty())
            prefix = varname.empty() ? d + ": " : d + " (" + varname + "): ";
        // The object writes into a buffer of the usual size; what it writes
        // then follows the prefix.
        char own[ASSIST_STRING_MAX + 1] = {0};
        using assist_fn = void (*)(object *, _jbox *, long, long, char *);
        kiv::fn_cast<assist_fn>(assist)(o, b, kind, index, own);
        // Forces an end to the string before it is joined, even if the method filled the buffer
        // without a terminator.
        own[ASSIST_STRING_MAX] = 0;
        write_out(text, prefix + own);
        // On this path info is cleared and filled only for inlets; for outlets it is left
        // untouched.
        if (kind == 1 && info) {
            *info = 0;
            if (method inletinfo = zgetfn(o, gensym("inletinfo"))) {
                using inletinfo_fn = void (*)(object *, _jbox *, long, char *);
                kiv::fn_cast<inletinfo_fn>(inletinfo)(o, b, index, info);
            }
        }
        return;
    }
    if (info)
        *info = 0;
    const std::string name = varname.empty() ? "" : cut("(" + varname + ") ", ASSIST_PART_MAX);
    std::string out;
    // Inlets after the first show their number counted from 1 and their selector: index 2 with
    // description "Gain" and name "vol" starts "Gain (vol) inlet 3 ".
    if (kind == 1 && index > 0) {
        std::string type;
        if (auto *in = static_cast<inlet *>(inlet_nth(o, index)))
            if (symbol *sel = in->selector; sel && sel->name[0])
                type = cut(std::string("(").append(sel->name).append(")"), ASSIST_PART_MAX);
        out = d + " " + name + "inlet " + std::to_string(index + 1) + " " + type;
    } else if (kind == 1) {
        // The first inlet lists the messages its class takes, except for patchers, which get the
        // plain text.
        kivclass *c = object_class(o);
        const char *cn = c && c->name ? c->name->name : "";
        if (std::strcmp(cn, "jpatcher") == 0 || std::strcmp(cn, "patcher") == 0) {
            out = d + " " + name + "inlet 1";
        } else {
            std::string list = message_list(c);
            out = list.empty() ? d + " " + name + "inlet 1"
                               : d + " " + name + "inlet 1 (" + list + ")";
        }
    } else if (kind == 2 && !d.empty()) {
        // Reached only with a description; an outlet without one leaves out empty, and an empty
        // string is written.
        std::string type;
        if (auto *out_rec = static_cast<outlet *>(jbox_getoutlet(b, index)))
            if (symbol *t = out_rec->type; t && t->name[0])
                type = cut(std::string("(").append(t->name).append(")"), ASSIST_PART_MAX);
        out = d + " " + name + "outlet " + std::to_string(index + 1) + " " + type;
    }
    write_out(text, out);
}
