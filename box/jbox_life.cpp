// The box life cycle (new from a box dictionary, ready, free) and the box
// dictionary writer.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "box/box_internal.h"
#include "box/jboxview.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object_internal.h"
#include "patcher/jpatcher_accessors.h"

namespace kiv_box {

namespace {

_dictionary *D(object *d)
{
    return reinterpret_cast<_dictionary *>(d);
}

// Asks the object itself, not its class, so attributes added to this one box, such as those from
// "instance_attributes", count as well.
bool has_attr(_jbox *b, symbol *name)
{
    return object_attr_get(&b->b_ob, name) != nullptr;
}

// Applies a dictionary entry to the box attribute of the same name.
void read_key(_jbox *b, _dictionary *d, symbol *key)
{
    // Both sides must exist: a key with no matching box attribute is skipped silently, so one list
    // of keys serves box classes with different attributes. An entry that yields no atoms leaves
    // the attribute's present value alone.
    if (!dictionary_hasentry(d, key) || !has_attr(b, key))
        return;
    atom_long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) == 0 && ac > 0)
        object_attr_setvalueof(&b->b_ob, key, static_cast<long>(ac), av);
}

// The dictionary keys a box reads when made, interned once: a large
// patcher makes tens of thousands of boxes, and looking each name up again
// for every box was a fair part of the making.
struct ReadKeys {
    std::array<symbol *, 3> placement;  // step 8, before "presentation_rect"
    std::array<symbol *, 8> appearance; // step 8, after it
    std::array<symbol *, 5> behaviour;
    // "nextfocus" is here to be read as a box attribute and also stands alone below, where
    // jbox_new uses it to ask the class whether it has such an attribute at all.
    std::array<symbol *, 2> focus;
    symbol *nextfocus, *prototypename, *orderbefore, *orderfront, *fixwidth, *linecount,
        *presentation_linecount;
};

// The table is built on the first call and lives as long as the program, so callers may hold the
// reference. The order within the arrays is the order in which jbox_new applies the keys.
const ReadKeys &read_keys()
{
    static const ReadKeys k = [] {
        ReadKeys r{};
        r.placement = {gensym("patching_rect"), gensym("patching_position"),
                       gensym("presentation")};
        r.appearance = {gensym("presentation_position"), gensym("hint"), gensym("hidden"),
                        gensym("fontname"), gensym("fontface"), gensym("fontsize"),
                        gensym("color"), gensym("varname")};
        r.behaviour = {gensym("background"), gensym("ignoreclick"), gensym("boxalpha"),
                       gensym("annotation"), gensym("hinttrack")};
        r.focus = {gensym("nextfocus"), gensym("prevfocus")};
        r.nextfocus = gensym("nextfocus");
        r.prototypename = gensym("prototypename");
        r.orderbefore = gensym("orderbefore");
        r.orderfront = gensym("orderfront");
        r.fixwidth = gensym("fixwidth");
        r.linecount = gensym("linecount");
        r.presentation_linecount = gensym("presentation_linecount");
        return r;
    }();
    return k;
}

// Sets an attribute-attribute of an attribute the object owns, adding it
// when missing.
void set_attr_attr(object *attr, symbol *name, const char *type, long ac, atom *av)
{
    // The type is used just when the attribute has to be added; an existing one is given the new
    // value through its own setter.
    if (object_attr_get(attr, name))
        object_attr_setvalueof(attr, name, ac, av);
    else
        object_addattr_atoms(attr, name->name, gensym(type), 0, ac, av);
}

// Replaces "#N" in every key but the text and the patcher; freezes the box
// attributes that changed and records what was saved in "replaced_args".
void replace_dictionary_args(_jbox *b, _dictionary *d, const std::vector<atom> &args)
{
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != 0)
        return;
    _dictionary *replaced = nullptr;
    for (long i = 0; i < count; i++) {
        symbol *key = keys[i];
        if (key == syms().text || key == syms().P || key == syms().replaced_args ||
            dictionary_entryisdictionary(d, key))
            continue;
        atom_long n = 0;
        atom *own = nullptr;
        // Strings come as symbols; values holding objects are left alone
        // (the copies below must not share objects with the entry).
        if (dictionary_getatoms_ext(d, key, 1, &n, &own) != 0 || n <= 0 ||
            std::any_of(own, own + n, [](const atom &a) { return atom_gettype(&a) == A_OBJ; }))
            continue;
        // own points into the entry that is about to be overwritten, so two copies are made first:
        // kept (reached through saved) for "replaced_args" and the freezevalue, and now for the
        // substitution, which works in place.
        std::vector<atom> kept(own, own + n);
        atom *saved = kept.data();
        std::vector<atom> now = kept;
        // An entry without a substitution is left untouched, and replaced is made at the first
        // real change, so a dictionary with nothing to replace gets no "replaced_args" entry.
        if (!replace_args(now, args))
            continue;
        if (!replaced)
            replaced = dictionary_new();
        // A single value stays a plain atom and a longer one stays a list, in both dictionaries.
        // For example, when "#1" under "fontsize" becomes 14, d then holds 14 and replaced holds
        // "#1", each as one atom.
        if (n == 1) {
            dictionary_appendatom(replaced, key, saved);
            dictionary_appendatom(d, key, now.data());
        } else {
            dictionary_appendatoms(replaced, key, n, saved);
            dictionary_appendatoms(d, key, static_cast<atom_long>(now.size()), now.data());
        }
        // The two marks are set only when the freeze succeeded. jbox_appendattributes reads
        // autofrozen to keep the name out of the saved list of frozen attributes, and freezevalue
        // carries the atoms as they were before the replacement.
        if (has_attr(b, key) && object_attr_freeze(&b->b_ob, key, 1) == 0) {
            object *attr = object_attr_get(&b->b_ob, key);
            atom one;
            atom_setlong(&one, 1);
            set_attr_attr(attr, syms().autofrozen, "char", 1, &one);
            set_attr_attr(attr, syms().freezevalue, "atom", static_cast<long>(n), saved);
        }
    }
    // The key list is the caller's to release; it was fetched once before the loop, which rewrites
    // entries of d as it goes.
    dictionary_freekeys(d, count, keys);
    if (replaced)
        dictionary_appenddictionary(d, syms().replaced_args, reinterpret_cast<object *>(replaced));
}

// The text of a dictionary: "text", or "text" inside "textfield".
const char *dictionary_text(_dictionary *d)
{
    // Tried in order: "text" as a string, "text" as a symbol, then a string inside "textfield".
    // Null when none is found. The result is not a copy, so jbox_new stores it in a string of its
    // own before it changes the dictionary.
    const char *text = nullptr;
    if (dictionary_getstring(d, syms().text, &text) == 0 && text)
        return text;
    symbol *s = nullptr;
    if (dictionary_getsym(d, syms().text, &s) == 0 && s)
        return s->name;
    object *tf = nullptr;
    if (dictionary_getdictionary(d, syms().textfield, &tf) == 0 && tf) {
        if (dictionary_getstring(D(tf), syms().text, &text) == 0 && text)
            return text;
    }
    return nullptr;
}

// The atoms of a buffer as text, empty for a null or empty buffer or a failed conversion. Trailing
// zero bytes are cut, so that callers can test the result with empty() and a terminator counted in
// the length does not end up inside the string.
std::string buffer_text(atombuf *buf)
{
    if (!buf || buf->count == 0)
        return {};
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    std::string out;
    if (h && atombuf_totext(buf, h, &len) == 0 && len > 0)
        out.assign(*h, static_cast<size_t>(len));
    sysmem_freehandle(h);
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

// The attribute's value is a list: arrays always write a list.
bool is_array_attr(object *attr, symbol *name)
{
    return object_classname(attr) == gensym("attr_offset_array") || name == gensym("outlettype");
}

void append_value(_dictionary *d, symbol *key, long ac, atom *av, bool array)
{
    // The shape matters to a reader of the file: one atom becomes a plain value unless the
    // attribute is an array. An "outlettype" with a single outlet is therefore still a list of
    // one, and with no outlets it goes through the list branch with a count of 0.
    if (ac == 1 && !array)
        dictionary_appendatom(d, key, av);
    else
        dictionary_appendatoms(d, key, ac, av);
}

// append_value for a value the attribute keeps: an object in it (a
// dictionary, an array) is written as a copy, as the dictionary written
// frees what it holds. Nothing is written when a copy cannot be made.
void append_copies(_dictionary *d, symbol *key, long ac, atom *av, bool array)
{
    // The atoms are copied first, so that swapping in the clones does not touch the attribute's
    // own value. Atoms that hold no object, or a null one, pass through unchanged.
    std::vector<atom> copies(av, av + ac);
    std::vector<object *> made;
    for (atom &a : copies) {
        if (a.type != A_OBJ || !atom_getobj(&a))
            continue;
        object *c = object_clone(static_cast<object *>(atom_getobj(&a)));
        if (!c) {
            // All or nothing: the clones made so far belong to no dictionary yet, so they are
            // freed here and the key is left out, rather than writing a list in which some objects
            // are shared with the attribute.
            for (object *m : made)
                object_free(m);
            return;
        }
        made.push_back(c);
        atom_setobj(&a, c);
    }
    append_value(d, key, ac, copies.data(), array);
}

// Writes one attribute under the rules of the writer; true when it was
// frozen by the user (for the frozen list). With copy, the value is
// written through append_copies.
void write_attr(object *x, object *attr, symbol *name, _dictionary *d, bool frozen, bool imprint,
                bool copy = false)
{
    // A value equal to its default is left out to keep the file small, but not when the attribute
    // is frozen or the patcher has "imprint" set; then the value is written whatever it is.
    if (!frozen && !imprint && jbox_isdefaultattribute(x, name))
        return;
    Atoms v;
    // For a frozen attribute the frozen value is saved, not the live one, which may have changed
    // since.
    if (frozen) {
        if (object_attr_getvalueof_frozen(x, name, 0, &v.ac, &v.av) != 0)
            return;
    } else if (object_attr_getvalueof(x, name, &v.ac, &v.av) != 0) {
        return;
    }
    // An empty value (textcolor without a text field) is not written; the
    // outlet types are, even with no outlets.
    if (v.ac <= 0 && name != gensym("outlettype"))
        return;
    if (copy) {
        append_copies(d, name, v.ac, v.av, is_array_attr(attr, name));
        return;
    }
    append_value(d, name, v.ac, v.av, is_array_attr(attr, name));
}

// Reads a flag kept as an attribute of an attribute. A null attribute or a missing flag counts as
// 0, so callers can test "save", "frozen" and the like without looking them up first.
long attr_attr_long(object *attr, symbol *name)
{
    return attr && object_attr_get(attr, name) ? static_cast<long>(object_attr_getlong(attr, name))
                                               : 0;
}

// Boxes alive and their bytes, for the debug object. Boxes are made and
// freed on the main thread, but the counts cost nothing to keep exact.
std::atomic<int64_t> s_box_instances{0};
std::atomic<int64_t> s_box_bytes{0};

// The size comes from the class, which covers the fields a box type adds after the _jbox part; the
// plain struct size is used when there is no class. It has to give the same answer when a box is
// made and when it is freed, or the byte total drifts.
int64_t box_bytes(_jbox *b)
{
    kivclass *c = object_class(&b->b_ob);
    return c ? c->size : static_cast<int64_t>(sizeof(_jbox));
}

void count_box(_jbox *b, int delta)
{
    // delta is 1 or -1 and also gives the bytes their sign. fetch_add returns the value before the
    // addition, so the change is added again for the published number: with 5 boxes alive, making
    // one returns 5 and publishes 6, and freeing one then returns 6 and publishes 5.
    const int64_t bytes = box_bytes(b) * delta;
    const int64_t n = s_box_instances.fetch_add(delta) + delta;
    const int64_t total = s_box_bytes.fetch_add(bytes) + bytes;
    // A new box publishes 64-bit values ("x"), a freed one 32-bit ("l").
    if (delta > 0) {
        g_kiv_hooks.kivdebug_setformat(gensym("jbox_instances"), "x", n);
        g_kiv_hooks.kivdebug_setformat(gensym("jbox_bytecount"), "x", total);
    } else {
        g_kiv_hooks.kivdebug_setformat(gensym("jbox_instances"), "l", static_cast<int>(n));
        g_kiv_hooks.kivdebug_setformat(gensym("jbox_bytecount"), "l", static_cast<int>(total));
    }
}

// The names in a table in strcmp order, so that what is saved does not depend on the table's own
// order; empty for a null table. strcmp compares bytes as unsigned, unlike attribute_names below,
// so the two orders differ for names with bytes above 127.
std::vector<symbol *> sorted_keys(_hashtab *h)
{
    std::vector<symbol *> out;
    long count = 0;
    symbol **keys = nullptr;
    if (!h || hashtab_getkeys(h, &count, &keys) != 0)
        return out;
    out.assign(keys, keys + count);
    sysmem_freeptr(keys);
    std::sort(out.begin(), out.end(),
              [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

// The box's own attributes as they stand: one still put off (the saved
// text layout) is neither an instance attribute nor a placeholder's, and
// a save does not make it.
_hashtab *instance_table(_jbox *b)
{
    return kiv::obex_own_attributes(&b->b_ob, nullptr, nullptr);
}

// Where a box keeps the whole of a text its buffer cut (a string).
symbol *whole_text_key()
{
    static symbol *const key = gensym("#whole_text");
    return key;
}

// The atoms the text holds, read as atombuf_text reads them.
long count_atoms(const char *text, long size)
{
    // readatom_flags moves p and pos forward by one atom per call and uses the scratch space for
    // the token it reads. The atoms themselves are thrown away, as just their number is wanted.
    std::unique_ptr<char[]> scratch(new char[READATOM_BUFSIZE]);
    char *p = const_cast<char *>(text);
    long pos = 0, count = 0;
    atom a;
    while (readatom_flags(scratch.get(), &p, &pos, size, &a, 0))
        count++;
    return count;
}

} // namespace

// Replaces the box's text. Returns 0 when the buffer holds all of it, or when the copy cannot be
// allocated (the buffer is then as before), else the number of atoms in the whole text. In the
// second case the full text is kept as a string on the box, where box_wholetext finds it.
long box_settext(_jbox *b, const char *text)
{
    object *kept = nullptr;
    if (object_obex_lookup(&b->b_ob, whole_text_key(), &kept) == 0 && kept) {
        // A whole text left from the previous call would be taken for the new one, as
        // box_wholetext is preferred over the buffer when saving. It is taken out of the box's
        // storage before it is freed, so no entry points at a dead object.
        object_obex_chuck(&b->b_ob, whole_text_key());
        object_free(kept);
    }
    auto *buf = static_cast<atombuf *>(b->b_text);
    const size_t n = std::strlen(text);
    // atombuf_text takes the address of the text pointer, so it is handed a private copy and the
    // caller's constant text stays out of its reach. The extra byte holds the terminator and is
    // not counted in the size passed on.
    auto *copy = static_cast<char *>(sysmem_newptr(static_cast<long>(n + 1)));
    if (!copy)
        return 0;
    std::memcpy(copy, text, n + 1);
    atombuf_text(&buf, &copy, static_cast<long>(n));
    sysmem_freeptr(copy);
    // The buffer's address was passed too, so the pointer may have changed and has to be stored
    // back.
    b->b_text = buf;
    // A buffer that is not full cannot have been cut, which spares the second reading for ordinary
    // texts. A full one is counted: a text of exactly ATOMBUF_TEXT_MAX atoms has total equal to
    // the count and returns 0, while one more atom returns ATOMBUF_TEXT_MAX + 1 and keeps the
    // string.
    if (!buf || buf->count < ATOMBUF_TEXT_MAX)
        return 0;
    const long total = count_atoms(text, static_cast<long>(n));
    if (total <= buf->count)
        return 0;
    if (_string *whole = string_new(text))
        object_obex_store(&b->b_ob, whole_text_key(), reinterpret_cast<object *>(whole));
    return total;
}

// Null when nothing was cut, so callers fall back to the buffer. The pointer belongs to the string
// kept on the box and goes with the next box_settext.
const char *box_wholetext(_jbox *b)
{
    object *kept = nullptr;
    if (!b || object_obex_lookup(&b->b_ob, whole_text_key(), &kept) != 0 || !kept)
        return nullptr;
    return string_getptr(reinterpret_cast<_string *>(kept));
}

// Tells the user that the text was cut, naming the box by its id and by the first word of its text
// when that is a symbol. It reads b_id, so jbox_new calls it once the id is settled and not where
// the text is set; a box without an id shows as "?".
void box_reportcut(_jbox *b, long total)
{
    symbol *first = nullptr;
    auto *buf = static_cast<atombuf *>(b->b_text);
    if (buf && buf->count > 0 && atom_gettype(buf->atoms) == A_SYM)
        first = atom_getsym(buf->atoms);
    const char *id = b->b_id && b->b_id->name[0] ? b->b_id->name : "?";
    object_error(&b->b_ob,
                 "box %s (%s): its text of %ld atoms is cut to its first %ld for the object; "
                 "the whole text is kept and saved",
                 id, first ? first->name : "", total, static_cast<long>(ATOMBUF_TEXT_MAX));
}

// The default is returned both when there is no patcher and when the patcher lacks the attribute,
// so callers need no null check of their own.
atom_long patcher_long(object *p, symbol *name, atom_long def)
{
    if (!p || !object_attr_get(p, name))
        return def;
    return object_attr_getlong(p, name);
}

// Returns a copy of the patcher's arguments. It is empty without a patcher or an "arguments"
// attribute, and callers take empty to mean that no substitution is to be done.
std::vector<atom> patcher_arguments(object *p)
{
    std::vector<atom> out;
    if (!p || !object_attr_get(p, syms().arguments))
        return out;
    Atoms v;
    if (object_attr_getvalueof(p, syms().arguments, &v.ac, &v.av) == 0 && v.av)
        out.assign(v.av, v.av + v.ac);
    return out;
}

bool replace_args(std::vector<atom> &atoms, const std::vector<atom> &args)
{
    // Runs through the whole list even after a change, as several atoms may hold placeholders.
    // Atoms are replaced one for one, so the count stays the same.
    bool changed = false;
    for (atom &a : atoms)
        if (atom_replacearg(&a, static_cast<long>(args.size()), args.data(), '#', 0, 1))
            changed = true;
    return changed;
}

std::vector<symbol *> attribute_names(object *o)
{
    std::vector<symbol *> out;
    long count = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(o, &count, &names) == 0 && names) {
        out.assign(names, names + count);
        sysmem_freeptr(names);
    }
    // Byte order with signed characters, so that saved files keep the
    // order they always had.
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) {
        // Signed bytes put a name with a byte above 127 before the ASCII names: 0xC3 reads as -61,
        // which is below 'a' at 97. Between "ab" and "a" the loop stops at 'b' against the
        // terminator 0, so "a" comes first.
        const auto *p = reinterpret_cast<const signed char *>(a->name);
        const auto *q = reinterpret_cast<const signed char *>(b->name);
        while (*p && *p == *q) {
            p++;
            q++;
        }
        return *p < *q;
    });
    // unique drops neighbours only, which suffices because symbols are interned: equal names are
    // the same pointer and the sort has just put them side by side.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace kiv_box

using namespace kiv_box;

// ---- readers used while a box is made

extern "C" void jbox_getinstanceattributes(_jbox *b, object *dobj)
{
    _dictionary *d = D(dobj);
    if (!b || !d)
        return;
    object *given = nullptr;
    if (dictionary_getdictionary(d, syms().instance_attributes, &given) != 0 || !given)
        return;
    // The attributes keep the atoms as they are, and a value may be a
    // dictionary or an array: they point into a copy the box owns (freed
    // with it), as the caller's dictionary goes once the box is made.
    object *sub = object_clone(given);
    if (!sub)
        return;
    // Stored before any attribute is set, so the atoms that the attributes refer to below live as
    // long as the box.
    object_obex_store(&b->b_ob, gensym("#instance_attributes"), sub);
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(D(sub), &count, &keys) != 0)
        return;
    for (long i = 0; i < count; i++) {
        atom_long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(D(sub), keys[i], &ac, &av) != 0)
            continue;
        // An attribute the box already has is not added again. One added here can be neither read
        // nor set by the user directly, and takes its name from the dictionary key.
        if (!object_attr_get(&b->b_ob, keys[i]))
            object_addattr_atoms(&b->b_ob, keys[i]->name, gensym("atom"),
                                 ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                                 static_cast<long>(ac), av);
        // Looked up again because the attribute may have been added just above. The instanceattr
        // mark is what jbox_appendattributes looks for when it gathers the "instance_attributes"
        // dictionary of a saved box.
        object *attr = object_attr_get(&b->b_ob, keys[i]);
        atom one;
        atom_setlong(&one, 1);
        if (attr)
            set_attr_attr(attr, syms().instanceattr, "long", 1, &one);
        // Set in both cases: an attribute that existed already has not received the saved value
        // before this point.
        object_attr_setvalueof(&b->b_ob, keys[i], static_cast<long>(ac), av);
    }
    dictionary_freekeys(D(sub), count, keys);
}

// Queues the names listed in "frozen_box_attributes" and freezes nothing yet: jbox_ready works
// through the queue, so an attribute that comes into being between the two calls is still found. A
// name may come as a symbol or as a string object; other atoms are skipped.
extern "C" void jbox_markfrozenattributes(_jbox *b, object *dobj)
{
    _dictionary *d = D(dobj);
    if (!b || !d)
        return;
    atom_long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, syms().frozen_box_attributes, &ac, &av) != 0)
        return;
    for (atom_long i = 0; i < ac; i++) {
        if (atom_gettype(av + i) == A_SYM) {
            jbox_markattributefrozen(b, atom_getsym(av + i));
        } else if (atom_gettype(av + i) == A_OBJ) {
            const char *s = nullptr;
            object *o = static_cast<object *>(atom_getobj(av + i));
            if (o && object_classname(o) == gensym("string"))
                s = static_cast<const char *>(object_method(o, gensym("getptr")));
            if (s)
                jbox_markattributefrozen(b, gensym(s));
        }
    }
}

extern "C" void jbox_cacheattrattributes(_jbox *b, object *dobj)
{
    _dictionary *d = D(dobj);
    object *sub = nullptr;
    if (!b || !d || dictionary_getdictionary(d, syms().saved_attribute_attributes, &sub) != 0 ||
        !sub)
        return;
    // A copy is kept because the settings are applied later, in jbox_ready, when the caller's
    // dictionary may be gone. It also lets the arguments be filled in below without changing the
    // caller's data.
    object *copy = object_clone(sub);
    if (!copy)
        return;
    // The parameter's saved settings may name the abstraction's arguments.
    const std::vector<atom> args = patcher_arguments(b->b_patcher);
    object *valueof = nullptr;
    if (!args.empty() && dictionary_getdictionary(D(copy), syms().valueof, &valueof) == 0 &&
        valueof && object_classname(valueof) == gensym("dictionary")) {
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(D(valueof), &count, &keys) == 0) {
            for (long i = 0; i < count; i++) {
                atom_long ac = 0;
                atom *av = nullptr;
                if (dictionary_getatoms(D(valueof), keys[i], &ac, &av) != 0 || ac <= 0)
                    continue;
                // The atoms are copied before the substitution, as av points into the entry that
                // dictionary_appendatoms then overwrites under the same key.
                std::vector<atom> atoms(av, av + ac);
                if (replace_args(atoms, args))
                    dictionary_appendatoms(D(valueof), keys[i], ac, atoms.data());
            }
            dictionary_freekeys(D(valueof), count, keys);
        }
    }
    object_obex_store(&b->b_ob, syms().saved_attribute_attributes, copy);
}

// Sets up a box from its creation arguments: fields from the flags and the patcher first, then the
// saved dictionary on top, then the id, the text field and the place in the patcher. Returns 0, or
// -1 for a null box. A missing patcher or dictionary is no failure; the steps that need one are
// skipped. jbox_ready completes the box afterwards.
extern "C" long jbox_new(_jbox *b, long flags, long argc, atom *argv)
{
    if (!b)
        return -1;
    NewestSlot newest; // step 1
    // Clearing starts at b_patcher because the object header b_ob must survive: the class is read
    // from it right below. Fields not set further down can be relied on to be zero or null.
    std::memset(reinterpret_cast<char *>(b) + offsetof(_jbox, b_patcher), 0,
                sizeof(_jbox) - offsetof(_jbox, b_patcher)); // step 2

    kivclass *c = object_class(&b->b_ob);
    _dictionary *d = nullptr; // step 3
    object *patcher = nullptr;
    // There are two argument layouts. A class with this flag gets one dictionary that also holds
    // the patcher; the others get the patcher first and, optionally, the dictionary second. Both d
    // and patcher may still be null after this.
    if (c && (c->flags & CLASS_FLAG_NEWDICTIONARY)) {
        if (argc > 0 && atom_gettype(argv) == A_OBJ)
            d = static_cast<_dictionary *>(atom_getobj(argv));
        object *p = nullptr;
        if (d && dictionary_getobject(d, syms().P, &p) == 0 && p)
            patcher = p;
        else
            object_error(&b->b_ob, "no patcher in box dictionary constructor");
    } else {
        if (argc > 0 && atom_gettype(argv) == A_OBJ)
            patcher = static_cast<object *>(atom_getobj(argv));
        if (argc > 1 && atom_gettype(argv + 1) == A_OBJ)
            d = static_cast<_dictionary *>(atom_getobj(argv + 1));
    }
    _jpatcher *p = reinterpret_cast<_jpatcher *>(patcher);

    // The box stores a reference to itself, so the entry must not free what it holds; otherwise
    // clearing the table while the box is being freed would free the box again.
    object_obex_storeflags(&b->b_ob, syms().B, &b->b_ob, HASHTAB_FLAG_NOFREE); // step 4

    b->b_patcher = patcher; // step 5
    b->b_hidden = p && p->p_hiddencreation ? 1 : 0;
    // Unset names are the empty symbol and not null, which is what later code compares against,
    // for instance to leave an unset varname out of a saved box.
    b->b_varname = b->b_id = b->b_prototypename = syms().empty;
    b->b_drawfirstin = (flags & JBOX_DRAWFIRSTIN) != 0;
    // This flag works the other way round from its neighbours: it switches the outline off, so a
    // box without it has one.
    b->b_outline = (flags & JBOX_NODRAWBOX) == 0;
    b->b_drawinlast = (flags & JBOX_DRAWINLAST) != 0;
    b->b_nogrow = (flags & JBOX_NOGROW) != 0;
    b->b_growy = (flags & JBOX_GROWY) != 0;
    b->b_growboth = (flags & JBOX_GROWBOTH) != 0;
    b->b_ignoreclick = (flags & JBOX_IGNORELOCKCLICK) != 0;
    // A box can be highlighted when its flags say so or when its class takes part in the focus
    // order, which is told by a "nextfocus" class attribute.
    b->b_canhilite =
        (flags & JBOX_HILITE) != 0 || (c && class_attr_get(c, read_keys().nextfocus) != nullptr);
    b->b_background = (flags & JBOX_BACKGROUND) != 0;
    b->b_mousedragdelta = (flags & JBOX_MOUSEDRAGDELTA) != 0;
    b->b_drawiolocked = (flags & JBOX_DRAWIOLOCKED) != 0;
    b->b_backgroundfill = (flags & JBOX_DRAWBACKGROUND) != 0;
    b->b_inspectbox = (flags & JBOX_INSPECTBOX) != 0;
    b->b_useimagebuffer = 1;
    b->b_color = _jrgba{1, 1, 1, 1};
    b->b_fontname = p && p->p_fontname ? p->p_fontname : syms().empty;
    // The size setter's minimum: a patcher's size below it would be saved
    // as it is and come back raised, so that no two saves were the same.
    b->b_fontsize = p ? std::max(p->p_fontsize, JBOX_FONTSIZE_MIN) : 0;
    b->b_fontface = p ? static_cast<char>(p->p_fontface) : 0;
    b->b_textjustification = static_cast<char>(patcher_long(patcher, syms().textjustification, 0));
    // Without this flag b_text stays null, and the text of such a box lives in its text field
    // alone; the code that reads or saves text tests b_text for this reason.
    if (flags & JBOX_TEXTBUFFER)
        b->b_text = atombuf_new(0, nullptr);
    b->b_state = JBOX_STATE_NOSIZELIMITS;

    std::vector<atom> args = patcher_arguments(patcher);
    long cut = 0;   // the atoms of a text the buffer cut
    const char *text = nullptr;
    std::string savedtext;
    if (d) { // step 6
        text = dictionary_text(d);
        if (text)
            savedtext = text;
        if (text && *text && b->b_text) {
            symbol *cls = nullptr;
            if (dictionary_getsym(d, syms().kivclass, &cls) == 0 && cls == syms().newobj)
                b->b_objectboxtext = 1;
            cut = box_settext(b, savedtext.c_str());
            // The substitution happens in the buffer after the saved text was put in. When
            // something changed, the original is kept in an invisible attribute: "metro #1" with
            // 500 in place of "#1" leaves "metro 500" in the buffer and "metro #1" in frozen_text,
            // which jbox_appendtodictionary can write back.
            if (!args.empty() &&
                atombuf_replaceargs(static_cast<atombuf *>(b->b_text),
                                    static_cast<long>(args.size()), args.data(), '#', 0)) {
                atom a;
                atom_setsym(&a, gensym(savedtext.c_str()));
                object_addattr_atoms(&b->b_ob, syms().frozen_text->name, gensym("symbol"),
                                     ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE, 1,
                                     &a);
                object_attr_setinvisible(&b->b_ob, syms().frozen_text, 1);
            }
        }
        entries().style_init(b, reinterpret_cast<object *>(d)); // step 7
        jboxview_cachejboxviewattributes(b, d);
        // Has to come before the read_key calls below, so that the attributes receive the argument
        // values and not the placeholders.
        if (!args.empty())
            replace_dictionary_args(b, d, args);
        // A dictionary with just the key "rect" gets it under "patching_rect" too, where the
        // placement loop finds it. dictionary_copyatoms hands out a separate array, which is freed
        // here.
        if (!dictionary_hasentry(d, syms().patching_rect) && dictionary_hasentry(d, syms().rect)) {
            atom_long n = 0;
            atom *r = nullptr;
            if (dictionary_copyatoms(d, syms().rect, &n, &r) == 0)
                dictionary_appendatoms(d, syms().patching_rect, n, r);
            sysmem_freeptr(r);
        }

        for (symbol *k : read_keys().placement)
            read_key(b, d, k); // step 8
        {
            atom_long n = 0;
            atom *r = nullptr;
            // A saved presentation rectangle counts only when it is complete and has a size: 10 20
            // 100 22 is applied, while 10 20 0 0 is passed over and leaves the attribute as it is.
            if (dictionary_getatoms(d, syms().presentation_rect, &n, &r) == 0 && n >= 4 &&
                atom_getfloat(r + 2) > 0 && atom_getfloat(r + 3) > 0)
                read_key(b, d, syms().presentation_rect);
        }
        for (symbol *k : read_keys().appearance)
            read_key(b, d, k);
    }
    symbol *savedid = nullptr;
    if (d)
        dictionary_getsym(d, syms().id, &savedid);
    _jbox *before = nullptr;
    atom_long orderfront = 0;
    if (d) {
        const ReadKeys &k = read_keys();
        for (symbol *key : k.behaviour)
            read_key(b, d, key);
        symbol *proto = nullptr;
        if (dictionary_getsym(d, k.prototypename, &proto) == 0 && proto)
            b->b_prototypename = proto;
        // The id is turned into a box now but used only in step 15, because this box cannot be
        // ordered against another until it is linked into the patcher.
        symbol *ob = nullptr;
        if (p && dictionary_getsym(d, k.orderbefore, &ob) == 0 && ob)
            before = jpatcher_getboxfromid(p, ob);
        dictionary_getlong(d, k.orderfront, &orderfront);
        for (symbol *key : k.focus)
            read_key(b, d, key);
    }
    // These are the values for a box made without a dictionary: width not fixed, and one line of
    // text in each of the two layouts. One line is also what the writer leaves out, as it saves
    // line counts from 2 upwards.
    atom_long boxtextinfo[3] = {0, 1, 1}; // step 9
    if (d) {
        const ReadKeys &k = read_keys();
        dictionary_getlong(d, k.fixwidth, &boxtextinfo[0]);
        dictionary_getlong(d, k.linecount, &boxtextinfo[1]);
        dictionary_getlong(d, k.presentation_linecount, &boxtextinfo[2]);
    }
    box_textinfo_keep(b, boxtextinfo);

    if (p) { // step 10
        // An id must be unique within its patcher. If a box with id "obj-3" is pasted where
        // "obj-3" is taken, it gets a new id and the pair is recorded with the patcher, so that
        // references to the old name can be followed. A box saved without an id gets a new one and
        // records nothing.
        if (savedid && savedid != syms().empty && !jpatcher_getboxfromid(p, savedid)) {
            b->b_id = savedid;
        } else {
            b->b_id = jpatcher_newobjid(p);
            if (savedid && savedid != syms().empty)
                jpatcher_appendnamechange(p, savedid, b->b_id);
        }
    } else if (savedid) {
        // Without a patcher there is nothing to clash with, so the saved id is taken as it is.
        b->b_id = savedid;
    }
    if (cut)
        box_reportcut(b, cut);

    if (d) { // step 11
        jbox_getinstanceattributes(b, &d->ob);
        jbox_markfrozenattributes(b, &d->ob);
        jbox_cacheattrattributes(b, &d->ob);
    }

    if (flags & JBOX_TEXTFIELD) { // step 12
        // The text field is given the box itself as its creation argument, so b must be an object
        // with its class and fields in place by now.
        atom self;
        atom_setobj(&self, b);
        b->b_textfield =
            static_cast<object *>(object_new_typed(syms().nobox, syms().textfield, 1, &self));
        if (b->b_textfield) {
            // A justification saved with the box wins; otherwise the box takes over the one the
            // new text field starts with.
            if (!d || !dictionary_hasentry(d, syms().textjustification))
                b->b_textjustification = textfield_index_of(
                    object_attr_getlong(b->b_textfield, gensym("justification")));
            const char *whole = box_wholetext(b);
            // The first source that applies is used: the whole text if the buffer had to cut it,
            // then the buffer with its arguments filled in, then the saved text for a box type
            // that has no buffer.
            std::string t = whole ? whole
                            : b->b_text ? buffer_text(static_cast<atombuf *>(b->b_text))
                                        : savedtext;
            if (!t.empty())
                object_method(b->b_textfield, gensym("settext"), t.c_str());
            // Read here and not with the other colours, because "textcolor" has no value until the
            // text field exists.
            if (d)
                read_key(b, d, syms().textcolor);
        }
    }
    if (d)
        read_key(b, d, syms().jspainterfile); // step 13

    if (p) { // step 14
        jpatcher_linkbox(p, b);
        // Background boxes stand first; the patcher keeps their count.
        const long bg = b->b_background ? 0 : patcher_bgcount(p);
        // A background box stays where linking put it. Any other box is moved behind the
        // background ones: with three of them at positions 0 to 2, it goes to position 3. With
        // none there is nothing to move.
        if (bg > 0)
            jpatcher_movebox(p, b, bg);
    }
    // A valid "orderbefore" takes precedence over "orderfront". Both come after the move above,
    // which would otherwise undo the saved order.
    if (before) // step 15
        jbox_orderbefore(b, before);
    else if (orderfront)
        jbox_bringtofront(b);

    // step 16: the newest-object slot comes back when `newest` goes.
    if (c && c->name != syms().newobj && c->name != syms().message &&
        c->name != syms().comment) { // step 17
        // Boxes of a class with this flag are registered under their own address, the others under
        // a freshly made unique name. Either way the "box" namespace is used.
        if (c->flags & CLASS_FLAG_NEWDICTIONARY)
            object_attach_byptr_register(&b->b_ob, &b->b_ob, syms().box);
        else
            object_register(syms().box, symbol_unique(), &b->b_ob);
    }
    // Pairs with the count_box(b, -1) at the end of jbox_free. The early return for a null box
    // comes before it, so that case is not counted.
    count_box(b, 1); // step 18
    return 0;
}

// Adds a name to the queue that jbox_process_frozen_pendingattrs empties, making the queue on
// first use. The name is not checked against the box's attributes here.
extern "C" void jbox_markattributefrozen(_jbox *b, symbol *name)
{
    if (!b || !name)
        return;
    object *list = nullptr;
    if (object_obex_lookup(&b->b_ob, syms().frozen_pendingattrs, &list) != 0 || !list) {
        list = reinterpret_cast<object *>(linklist_new());
        if (!list)
            return;
        object_obex_store(&b->b_ob, syms().frozen_pendingattrs, list);
    }
    linklist_append(reinterpret_cast<_linklist *>(list), name);
}

// Applies a dictionary of dictionaries: the outer key names an attribute of o, the inner keys name
// attributes of that attribute. Names unknown to o and entries that are not dictionaries are
// skipped. An inner name the attribute lacks is added when add_missing is set and ignored
// otherwise.
void kiv_box::apply_attribute_attributes(object *o, _dictionary *saa, bool add_missing)
{
    auto is_dictionary = [](object *x) {
        return x && object_classname(x) == gensym("dictionary");
    };
    long count = 0;
    symbol **keys = nullptr;
    if (!saa || dictionary_getkeys_ordered(saa, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; i++) {
        object *sub = nullptr;
        object *attr = object_attr_get(o, keys[i]);
        if (!attr || dictionary_getdictionary(saa, keys[i], &sub) != 0 || !is_dictionary(sub))
            continue;
        long n = 0;
        symbol **names = nullptr;
        if (dictionary_getkeys_ordered(D(sub), &n, &names) != 0)
            continue;
        for (long j = 0; j < n; j++) {
            atom_long ac = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(D(sub), names[j], &ac, &av) != 0 || ac <= 0)
                continue;
            if (object_attr_get(attr, names[j]))
                object_attr_setvalueof(attr, names[j], static_cast<long>(ac), av);
            else if (add_missing)
                object_addattr_atoms(attr, names[j]->name, gensym("atom"), 0,
                                     static_cast<long>(ac), av);
        }
        dictionary_freekeys(D(sub), n, names);
    }
    dictionary_freekeys(saa, count, keys);
}

extern "C" void jbox_process_frozen_pendingattrs(_jbox *b)
{
    object *list = nullptr;
    if (!b || object_obex_lookup(&b->b_ob, syms().frozen_pendingattrs, &list) != 0 || !list)
        return;
    auto *ll = reinterpret_cast<_linklist *>(list);
    linklist_flags(ll, 1); // the names are symbols, not objects to free
    for (atom_long i = 0; i < linklist_getsize(ll); i++) {
        auto *name = static_cast<symbol *>(linklist_getindex(ll, i));
        // Looked up only now, so attributes that appeared after the name was queued are frozen
        // too; a name the box still does not have is dropped without a message.
        if (name && object_attr_get(&b->b_ob, name))
            object_attr_freeze(&b->b_ob, name, 1);
    }
    // The box's entry goes first and the list after it, so the box holds no pointer to a freed
    // list. With the queue gone, a second call finds nothing to do.
    object_obex_chuck(&b->b_ob, syms().frozen_pendingattrs);
    linklist_chuck(ll);
}

extern "C" void jbox_getattrattributes(_jbox *b)
{
    object *saa = nullptr;
    if (!b || object_obex_lookup(&b->b_ob, syms().saved_attribute_attributes, &saa) != 0 || !saa)
        return;
    // Settings for attributes of attributes that do not exist are ignored here, not added. The
    // cached copy from jbox_cacheattrattributes is used up: it is taken off the box and freed, so
    // a later call does nothing.
    apply_attribute_attributes(&b->b_ob, D(saa), false);
    object_obex_chuck(&b->b_ob, syms().saved_attribute_attributes);
    object_free(saa);
}

// Finishes a box after jbox_new and the object's own construction. The order counts: what jbox_new
// put aside is applied first, then the inlets and outlets are read, and the patcher hears of the
// box once those are in place. The ready bit is set last, so code that runs during these steps
// still sees an unfinished box.
extern "C" void jbox_ready(_jbox *b)
{
    if (!b)
        return;
    jbox_process_frozen_pendingattrs(b); // step 1
    jbox_getattrattributes(b);           // step 2
    entries().boxview_restore(b); // step 3
    entries().iosetup(b);         // step 4: the lets are read from the object itself
    if (b->b_textfield)           // step 5
        object_attr_setlong(b->b_textfield, syms().ready, 1);
    object_obex_autostimulate_set(&b->b_ob, 1); // step 6
    jbox_patchernotify(b, syms().newobject);    // step 7
    syms().newest_box->thing = &b->b_ob;        // step 8
    b->b_state |= JBOX_STATE_READY;             // step 9
}

// Takes the box apart in an order that keeps it usable for as long as others can see it: views are
// told first, then it leaves the patcher, and only then are its text field, text and strings
// released. The fields are set to null afterwards so that no stale pointer remains.
extern "C" void jbox_free(_jbox *b)
{
    if (!b)
        return;
    // First: looking at the box's own attributes below would make them.
    box_textinfo_forget(b);
    // The box's own "free" notice may have told the views already.
    if (!(b->b_state & JBOX_STATE_FREEREPORTED))
        jbox_patchernotify(b, syms().free);
    if (_jpatcher *p = patcher_of(b))
        jpatcher_unlinkbox(p, b);
    // The slot holds a bare pointer, so it must be cleared if it names this box; when a newer box
    // is in it, it is left alone.
    if (syms().newest_box->thing == &b->b_ob)
        syms().newest_box->thing = nullptr;
    entries().boxview_free(b);
    if (object_attr_get(&b->b_ob, syms().frozen_text))
        object_deleteattr(&b->b_ob, syms().frozen_text);
    if (b->b_textfield) {
        object_free(b->b_textfield);
        b->b_textfield = nullptr;
    }
    if (b->b_text) {
        atombuf_free(static_cast<atombuf *>(b->b_text));
        b->b_text = nullptr;
    }
    sysmem_freeptr(b->b_annotation);
    b->b_annotation = nullptr;
    sysmem_freeptr(b->b_hint);
    b->b_hint = nullptr;
    sysmem_freeptr(b->b_measurement);
    b->b_measurement = nullptr;
    count_box(b, -1);
}


// Whether a value need not be saved: 1 when it is inherited, directly or through the attribute it
// is an alias of, or when it equals the attribute's stored default. x may itself be an attribute,
// as jbox_removedefaultattributes relies on. A missing attribute, no default or a failed read
// gives 0, which makes the writer keep the value.
extern "C" long jbox_isdefaultattribute(object *x, symbol *name)
{
    object *attr = x ? object_attr_get(x, name) : nullptr;
    if (!attr)
        return 0;
    if (entries().attr_getinherited(x, name))
        return 1;
    // An alias of a style attribute is a default while what it names is.
    static symbol *const stylealias = gensym("stylealias");
    if (object_attr_get(attr, stylealias)) {
        symbol *target = object_attr_getsym(attr, stylealias);
        if (target && entries().attr_getinherited(x, target))
            return 1;
    }
    Atoms def, cur;
    if (!object_attr_get(attr, syms().def) ||
        object_attr_getvalueof(attr, syms().def, &def.ac, &def.av) != 0)
        return 0;
    // The lengths must agree before the atoms are compared, as the loop indexes both lists by the
    // current one. With a default of 1 1 1 1, a current value of 1 1 1 0.5 differs at the last
    // atom and is saved.
    if (object_attr_getvalueof(x, name, &cur.ac, &cur.av) != 0 || cur.ac != def.ac)
        return 0;
    for (long i = 0; i < cur.ac; i++)
        if (!atom_equal(cur.av + i, def.av + i))
            return 0;
    return 1;
}

// Writes the attributes in groups: those of the class, those that came with this one instance,
// those of a placeholder box, the list of frozen names and finally the parameter data. The names
// in each pass are sorted, so saving an unchanged box twice gives the same order.
extern "C" void jbox_appendattributes(_jbox *b, object *dobj)
{
    if (!b || !dobj)
        return;
    _dictionary *d = D(dobj);
    object *x = &b->b_ob;
    const bool imprint = patcher_long(b->b_patcher, syms().imprint, 0) != 0;
    std::vector<symbol *> frozenlist;
    kivclass *c = object_class(x);
    for (symbol *name : sorted_keys(c ? c->attributes : nullptr)) { // class pass
        object *attr = object_attr_get(x, name);
        if (!attr)
            continue;
        const bool save = attr_attr_long(attr, syms().save) != 0;
        const bool frozen = attr_attr_long(attr, syms().frozen) != 0;
        const bool autof = attr_attr_long(attr, syms().autofrozen) != 0;
        // A frozen attribute is written even when its class does not mark it for saving, as
        // freezing it was a wish to keep the value.
        if (!save && !frozen)
            continue;
        write_attr(x, attr, name, d, frozen, imprint);
        // An attribute frozen by argument replacement is not listed: it is frozen again by
        // replace_dictionary_args when the box is loaded, whereas a listed name would be frozen as
        // if the user had done it.
        if (frozen && !autof)
            frozenlist.push_back(name);
    }
    _hashtab *own = instance_table(b);
    std::vector<symbol *> instance;
    for (symbol *name : sorted_keys(own)) { // instance pass
        object *attr = nullptr;
        hashtab_lookup(own, name, reinterpret_cast<void **>(&attr));
        if (attr && attr_attr_long(attr, syms().instanceattr))
            instance.push_back(name);
    }
    // Instance attributes go into a dictionary of their own, as jbox_getinstanceattributes has to
    // add them to the box before they can be set. Their values are written as copies, since the
    // attributes go on using the originals.
    if (!instance.empty()) {
        _dictionary *sub = dictionary_new();
        for (symbol *name : instance) {
            object *attr = object_attr_get(x, name);
            const bool frozen = attr_attr_long(attr, syms().frozen) != 0;
            write_attr(x, attr, name, sub, frozen, imprint, true);
        }
        dictionary_readonly(sub, 1);
        dictionary_appenddictionary(d, syms().instance_attributes, reinterpret_cast<object *>(sub));
    }
    if (b->b_bogus) { // placeholder attributes
        for (symbol *name : sorted_keys(own)) {
            object *attr = object_attr_get(x, name);
            if (attr && attr_attr_long(attr, syms().bogus) == 1) {
                Atoms v;
                if (object_attr_getvalueof(x, name, &v.ac, &v.av) != 0 || v.ac <= 0)
                    continue;
                // Object values (a string, a dictionary, also inside a list)
                // stay the placeholder's: the dictionary written gets copies.
                append_copies(d, name, v.ac, v.av, false);
            }
        }
    }
    // Written as a list of symbols, the form jbox_markfrozenattributes reads back. Without frozen
    // names there is no entry.
    if (!frozenlist.empty()) {
        std::vector<atom> list(frozenlist.size());
        for (size_t i = 0; i < frozenlist.size(); i++)
            atom_setsym(&list[i], frozenlist[i]);
        dictionary_appendatoms(d, syms().frozen_box_attributes, static_cast<atom_long>(list.size()),
                               list.data());
    }
    jbox_appendparameters(b, dobj);
}

// Does its work only for a box with a "valueof" attribute; for any other box it writes neither the
// value nor the saved attributes of attributes. The value itself needs the "save" mark, but the
// second part does not.
extern "C" void jbox_appendparameters(_jbox *b, object *dobj)
{
    object *valueof = b && dobj ? object_attr_get(&b->b_ob, syms().valueof) : nullptr;
    if (!valueof)
        return;
    if (attr_attr_long(valueof, syms().save)) {
        Atoms v;
        if (object_attr_getvalueof(&b->b_ob, syms().valueof, &v.ac, &v.av) == 0 && v.ac > 0)
            append_value(D(dobj), syms().valueof, v.ac, v.av, false);
    }
    jbox_appendattrattributes(b, dobj);
}

// Collects, for each attribute marked "attr_attr_save", those of its own attributes that are
// marked "save", into a dictionary of dictionaries. jbox_cacheattrattributes and
// jbox_getattrattributes read this form back when a box is loaded.
extern "C" void jbox_appendattrattributes(_jbox *b, object *dobj)
{
    if (!b || !dobj)
        return;
    object *x = &b->b_ob;
    _dictionary *all = dictionary_new();
    if (!all)
        return;
    static symbol *const attr_attr_save = gensym("attr_attr_save");
    // An attribute still put off saves no attribute of its own: not made
    // for this.
    symbol *put_off = nullptr;
    kiv::obex_own_attributes(x, nullptr, &put_off);
    for (symbol *name : attribute_names(x)) {
        if (name == put_off)
            continue;
        object *attr = object_attr_get(x, name);
        if (attr && attr_attr_long(attr, attr_attr_save))
            jbox_appendobjectattributes(attr, &all->ob, "save", 0, name);
    }
    // Defaults are removed after collecting, which can leave nothing. An empty dictionary is then
    // freed here; otherwise the box dictionary takes it over.
    jbox_removedefaultattributes(x, &all->ob);
    if (dictionary_getentrycount(all) > 0)
        dictionary_appenddictionary(D(dobj), syms().saved_attribute_attributes, &all->ob);
    else
        object_free(all);
}

// Writes the attributes of attr whose flag named flagname is set, as one dictionary under key.
// frozen selects the frozen values in place of the live ones. The inner dictionary is made at the
// first value found, so an attribute with nothing to save leaves no empty entry behind.
extern "C" void jbox_appendobjectattributes(object *attr, object *dobj, const char *flagname,
                                            long frozen, symbol *key)
{
    if (!attr || !dobj || !flagname || !key)
        return;
    symbol *flag = gensym(flagname);
    _dictionary *sub = nullptr;
    for (symbol *name : attribute_names(attr)) {
        object *aa = object_attr_get(attr, name);
        if (!aa || !attr_attr_long(aa, flag))
            continue;
        Atoms v;
        const kiv_err err = frozen ? object_attr_getvalueof_frozen(attr, name, 0, &v.ac, &v.av)
                                   : object_attr_getvalueof(attr, name, &v.ac, &v.av);
        if (err != 0 || v.ac <= 0)
            continue;
        if (!sub && !(sub = dictionary_new()))
            return;
        append_value(sub, name, v.ac, v.av, is_array_attr(aa, name));
    }
    if (!sub)
        return;
    dictionary_readonly(sub, 1);
    dictionary_appenddictionary(D(dobj), key, &sub->ob);
}

// Deletes the entries of a dictionary that equal the defaults of x, going one level down: in an
// inner dictionary, the entries are compared with the defaults of the attribute it is named after.
// If "fontsize" holds a single entry at its default, that entry goes first and then the empty
// "fontsize" too.
extern "C" void jbox_removedefaultattributes(object *x, object *dobj)
{
    _dictionary *d = D(dobj);
    long count = 0;
    symbol **keys = nullptr;
    if (!x || !d || dictionary_getkeys_ordered(d, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; i++) {
        object *sub = nullptr;
        if (dictionary_getdictionary(d, keys[i], &sub) == 0 && sub &&
            object_classname(sub) == gensym("dictionary")) {
            if (object *attr = object_attr_get(x, keys[i])) {
                // The names are fetched as a list before anything is deleted, so the loop does not
                // walk the dictionary while it changes; the outer loop does the same with its
                // keys.
                long n = 0;
                symbol **names = nullptr;
                if (dictionary_getkeys_ordered(D(sub), &n, &names) == 0) {
                    for (long j = 0; j < n; j++)
                        if (jbox_isdefaultattribute(attr, names[j]))
                            dictionary_deleteentry(D(sub), names[j]);
                    dictionary_freekeys(D(sub), n, names);
                }
            }
            if (dictionary_getentrycount(D(sub)) == 0)
                dictionary_deleteentry(d, keys[i]);
        } else if (jbox_isdefaultattribute(x, keys[i])) {
            dictionary_deleteentry(d, keys[i]);
        }
    }
    dictionary_freekeys(d, count, keys);
}

// Writes a box in the form jbox_new reads: class and names, text, line counts, attributes, view
// data, and last whatever the object adds for itself.
extern "C" void jbox_appendtodictionary(_jbox *b, object *dobj)
{
    if (!b || !dobj)
        return;
    _dictionary *d = D(dobj);
    object *x = &b->b_ob;
    symbol *cls = nullptr; // step 1
    // A non-empty "realclass" attribute replaces the name of the box's actual class, so the box is
    // saved as the class named there.
    if (object_attr_get(x, syms().realclass))
        cls = object_attr_getsym(x, syms().realclass);
    if (!cls || cls == syms().empty)
        cls = object_classname(x);
    dictionary_appendsym(d, syms().kivclass, cls);
    if (b->b_hint) // step 2
        dictionary_appendsym(d, gensym("hint"), gensym(b->b_hint));
    if (b->b_annotation)
        dictionary_appendsym(d, syms().annotation, gensym(b->b_annotation));
    if (b->b_varname && b->b_varname != syms().empty)
        dictionary_appendsym(d, syms().varname, b->b_varname);
    if (b->b_prototypename && b->b_prototypename != syms().empty)
        dictionary_appendsym(d, gensym("prototypename"), b->b_prototypename);
    if (b->b_text) { // step 4
        std::string t;
        // The text with its placeholders is written when there is one and the patcher asks for it.
        // Otherwise the whole text comes before the buffer, because the buffer of a cut text holds
        // just its beginning and saving that would lose the rest.
        if (object_attr_get(x, syms().frozen_text) &&
            patcher_long(b->b_patcher, syms().save_frozen_text, 0))
            t = object_attr_getsym(x, syms().frozen_text)->name;
        else if (const char *whole = box_wholetext(b))
            t = whole;
        else
            t = buffer_text(static_cast<atombuf *>(b->b_text));
        if (!t.empty())
            dictionary_appendstring(d, syms().text, t.c_str());
    }
    if (b->b_textfield && !object_attr_getlong(b->b_textfield, syms().dontsave)) { // step 5
        // A box with a buffer has had its text written above, so the text field is asked only when
        // it is the sole holder of the text.
        if (!b->b_text) {
            char *t = nullptr;
            object_method(b->b_textfield, gensym("gettextptr"), &t, nullptr);
            if (t && *t)
                dictionary_appendstring(d, syms().text, t);
        }
        const std::pair<const _jrect *, const char *> layouts[] = {
            {&b->b_patching_rect, "linecount"},
            {&b->b_presentation_rect, "presentation_linecount"}};
        for (const auto &[r, key] : layouts) {
            // A presentation rectangle without a size gives no width to lay the text out in, so no
            // line count is written for it.
            if (r == &b->b_presentation_rect && (r->width <= 0 || r->height <= 0))
                continue;
            // The sizes are copied because getlayoutinfo receives their addresses and may write to
            // them; the box's own rectangles must not change while it is being saved.
            double w = r->width, h = r->height, minw = 0, minh = 0;
            long lines = 0;
            object_method(b->b_textfield, gensym("getlayoutinfo"), reinterpret_cast<void *>(1), &w,
                          &h, &lines, &minw, &minh);
            if (lines >= 2)
                dictionary_appendlong(d, gensym(key), lines);
        }
    }
    jbox_appendattributes(b, dobj); // step 6
    jbox_append_boxview_attributes(b, d);
    symbol *js = nullptr;           // step 7
    if (object_obex_lookupsym(x, syms().jspainterfile, &js) == 0 && js && js != syms().empty)
        dictionary_appendsym(d, syms().jspainterfile, js);
    // Called last, so the object's own method sees the finished dictionary and can add to it or
    // replace entries.
    if (method m = object_getmethod(x, gensym("jsave"))) // step 8
        m(x, dobj);
}

bool kiv_box::loading_legacy()
{
    return jpatcher_dictionary_modernui(nullptr) == 0;
}

// Fills in old default values for keys a legacy dictionary lacks, so a box keeps the look it had.
// This happens when bit 0 of flags is set or when the dictionary itself shows signs of needing it;
// outside a legacy load, or for a class without a "legacydefaults" table, nothing is done.
extern "C" void jbox_processlegacydefaults(_jbox *b, object *dobj, long flags)
{
    if (!b || !dobj || !loading_legacy())
        return;
    _dictionary *d = D(dobj);
    kivclass *c = object_class(&b->b_ob);
    auto *table =
        c ? static_cast<_hashtab *>(class_extra_lookup(c, gensym("legacydefaults"))) : nullptr;
    if (!table)
        return;
    std::vector<symbol *> names = sorted_keys(table);
    bool apply = (flags & 1) != 0;
    if (!apply) {
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(d, &count, &keys) == 0) {
            // One key is enough: its class attribute must have a "legacydefault" and no
            // "legacyexception". If the table lists two attributes and the dictionary holds just
            // the first, that first key triggers the filling and the second one gets its old
            // default.
            for (long i = 0; i < count && !apply; i++) {
                object *attr = class_attr_get(c, keys[i]);
                apply = attr && object_attr_get(attr, gensym("legacydefault")) &&
                        !object_attr_get(attr, gensym("legacyexception"));
            }
            dictionary_freekeys(d, count, keys);
        }
    }
    if (!apply)
        return;
    for (symbol *name : names) {
        // A value that was saved explicitly takes precedence over the old default.
        if (dictionary_hasentry(d, name))
            continue;
        Atoms v;
        if (class_attr_attr_getvalueof(c, name, gensym("legacydefault"), &v.ac, &v.av) == 0 &&
            v.ac > 0)
            append_value(d, name, v.ac, v.av, v.ac > 1);
    }
}
