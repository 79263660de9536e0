// Dictionary key paths, value conversions and the key-value text syntax.
#include "objects/dictobj.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiv.h"

namespace {

// Shared by registering and by both ways of looking up, so a dictionary registered here is found
// again under the same namespace symbol.
symbol *ns_dictionary()
{
    return gensym("dictionary");
}

// Class names are compared by address, which works because gensym gives one symbol per text. A
// null object belongs to no class, so callers can test a pointer they have not checked.
bool is_class(const void *o, const char *name)
{
    return o && object_classname(const_cast<void *>(o)) == gensym(name);
}

bool is_dictionary(const void *o)
{
    return is_class(o, "dictionary");
}

// The text of a key atom: a symbol, an integer in decimal or a string
// object; false for anything else.
bool key_text(const atom *a, std::string &out)
{
    if (!a)
        return false;
    // A symbol without text counts as an empty key, not as a failure.
    if (a->type == A_SYM && a->value.sym) {
        out = a->value.sym->name ? a->value.sym->name : "";
        return true;
    }
    if (a->type == A_LONG) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a->value.integer));
        out = buf;
        return true;
    }
    if (a->type == A_OBJ && is_class(a->value.obj, "string")) {
        const char *t = string_getptr(reinterpret_cast<_string *>(a->value.obj));
        out = t ? t : "";
        return true;
    }
    return false;
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cut_utf8(std::string &s, size_t max)
{
    if (s.size() <= max)
        return;
    // s[n] is the first byte that would be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would fall inside a character, so n moves back to that character's lead byte, which is
    // dropped too. "abcé" is 5 bytes; with max 4, s[4] is the second byte of "é", n goes to 3 and
    // "abc" is left.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        n--;
    s.resize(n);
}

// "[i]" at the end of a part: the text before it and the index, read as
// "%i" would (decimal, 0x hexadecimal, leading 0 octal). An index that
// does not fit a long (or is negative) is no index; the caller treats the
// part as plain text then.
bool split_index(const std::string &part, std::string &name, long &index, bool decimal_only)
{
    // The shortest part with an index is "[0]", with an empty name before it.
    if (part.size() < 3 || part.back() != ']')
        return false;
    size_t open = part.rfind('[');
    // Also turns down "[]", where nothing stands between the brackets.
    if (open == std::string::npos || open + 1 >= part.size() - 1)
        return false;
    // For "a[12]" the size is 5 and open is 1, so 2 characters are taken from position 2: "12".
    std::string digits = part.substr(open + 1, part.size() - open - 2);
    const char *p = digits.c_str();
    // Every character must be a digit here, since strtol by itself would also take leading blanks,
    // a sign, or digits followed by other text.
    if (decimal_only) {
        for (char c : digits)
            if (c < '0' || c > '9')
                return false;
    }
    // strtol sets errno on overflow but never clears it, so a value left from an earlier call
    // would look like a range error.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(p, &end, decimal_only ? 10 : 0);
    if (end == p || errno == ERANGE || v < 0)
        return false;
    name = part.substr(0, open);
    index = v;
    return true;
}

} // namespace

extern "C" {

// Walks a path such as "a::b[2]::c[1]": each part but the last must lead to a nested dictionary,
// and the last one becomes the key. Here the search goes through a and element 2 of b, and ends
// with key "c" and index 1. *out and *key are written only on success. *out is a pointer into the
// tree of d without a reference of its own, so it is good only as long as that tree is left alone.
kiv_err dictobj_key_parse_ex(object *owner, _dictionary *d, const atom *akey, long create,
                             _dictionary **out, symbol **key, long *index, long silent)
{
    std::string text;
    if (!d || !out || !key || !key_text(akey, text))
        return -1;
    // -1 tells the caller that the key had no index; it is set before the walk, so it also stands
    // after a failure further on.
    if (index)
        *index = -1;
    _dictionary *cur = d;
    std::string last = text;
    if (text.find("::") != std::string::npos) {
        // The limit applies to the whole path before it is split, not to each part; a key without
        // "::" does not come here and keeps its length.
        cut_utf8(text, DICTOBJ_KEY_MAX);
        std::vector<std::string> parts;
        size_t from = 0;
        // Empty parts are kept: "a::" gives "a" and "", so the final key is the empty symbol.
        for (;;) {
            size_t at = text.find("::", from);
            if (at == std::string::npos) {
                parts.push_back(text.substr(from));
                break;
            }
            parts.push_back(text.substr(from, at - from));
            from = at + 2;
        }
        last = parts.back();
        parts.pop_back();
        for (const std::string &part : parts) {
            symbol *ps = gensym(part.c_str());
            object *sub = nullptr;
            // The whole part is tried as a plain key first, so a dictionary stored under a key
            // literally spelled "x[1]" wins over element 1 of x.
            if (dictionary_getdictionary(cur, ps, &sub) == 0 && is_dictionary(sub)) {
                cur = reinterpret_cast<_dictionary *>(sub);
                continue;
            }
            std::string name;
            long i = 0;
            // Only the shape of the part matters here: name and i are not used, and the lookup
            // gets the full text with its brackets. A part of this shape never reaches the create
            // branch, so no dictionary is made for it.
            if (split_index(part, name, i, true)) {
                atom_long n = 0;
                atom *av = nullptr;
                char err[256];
                if (dictionary_get_ex_n(cur, ps, &n, &av, err, sizeof err) == 0 && n == 1 && av &&
                    av[0].type == A_OBJ && is_dictionary(av[0].value.obj))
                    cur = reinterpret_cast<_dictionary *>(av[0].value.obj);
                // A missing element or one that is no dictionary leaves the
                // path where it was.
                continue;
            }
            // Reached both when the key is missing and when it holds something other than a
            // dictionary. Once appended, the new dictionary belongs to cur; it is freed here only
            // when appending failed. Dictionaries made for earlier parts of the path stay in place
            // after such a failure.
            if (create) {
                _dictionary *made = dictionary_new();
                if (!made || dictionary_appenddictionary(cur, ps, &made->ob) != 0) {
                    if (made)
                        object_free(made);
                    return -1;
                }
                cur = made;
                continue;
            }
            if (!silent)
                object_error(owner, "no dictionary named %s, cannot access values", part.c_str());
            return -1;
        }
    }
    // A caller that passes no index pointer gets the brackets back as part of the key text.
    // Otherwise the looser number rule holds for this last part: "v[0x10]" gives key "v" and index
    // 16, and "v[010]" gives index 8.
    if (index) {
        std::string name;
        long i = 0;
        if (last.size() >= 2 && last.back() == ']' && last.find('[') != std::string::npos &&
            split_index(last, name, i, false)) {
            last = name;
            *index = i;
        }
    }
    *out = cur;
    *key = gensym(last.c_str());
    return 0;
}

// The same walk with errors reported through owner.
kiv_err dictobj_key_parse(object *owner, _dictionary *d, const atom *akey, long create,
                          _dictionary **out, symbol **key, long *index)
{
    return dictobj_key_parse_ex(owner, d, akey, create, out, key, index, 0);
}

// Gives the type word for one atom. A missing atom gives the empty symbol, while an atom without a
// value, with a null object or of a type not listed gives "null". Objects answer with their class
// name, except that "atomarray" is called "array".
symbol *dictobj_atomtotype(const atom *a)
{
    if (!a)
        return gensym("");
    switch (a->type) {
    case A_NOTHING:
        return gensym("null");
    case A_LONG:
        return gensym("int");
    case A_FLOAT:
        return gensym("float");
    case A_SYM:
        return gensym("symbol");
    case A_OBJ:
        if (!a->value.obj)
            return gensym("null");
        if (is_class(a->value.obj, "atomarray"))
            return gensym("array");
        return object_classname(a->value.obj);
    default:
        return gensym("null");
    }
}

// Copies atoms while replacing references to dictionaries and strings by clones, so that dst does
// not share them with src. Whoever takes dst must free the clones. Where no clone can be made, the
// plain copy of the atom stays. src and dst may be the same array, since each atom is read for the
// last time before its replacement is written.
void dictobj_convertatoms(long count, const atom *src, atom *dst)
{
    // The text form of a reference, as dictobj_atom_safety_flags writes it. sizeof counts the
    // terminating null, hence the "- 1": 15 characters are compared, and "obj:dictionary:foo"
    // leads to the name "foo".
    static const char prefix[] = "obj:dictionary:";
    for (long i = 0; i < count; i++) {
        const atom &a = src[i];
        dst[i] = a;
        if (a.type == A_OBJ && a.value.obj) {
            object *o = static_cast<object *>(a.value.obj);
            if (is_class(o, "dictwrap")) {
                // The wrapper shares the dict object's record.
                symbol *name = reinterpret_cast<dictobj *>(o)->name;
                _dictionary *copy = name ? dictobj_findregistered_clone(name) : nullptr;
                if (copy)
                    atom_setobj(&dst[i], copy);
            } else if (is_dictionary(o) || is_class(o, "string")) {
                object *copy = object_clone(o);
                if (copy)
                    atom_setobj(&dst[i], copy);
            }
        } else if (a.type == A_SYM && a.value.sym && a.value.sym->name &&
                   std::strncmp(a.value.sym->name, prefix, sizeof prefix - 1) == 0) {
            _dictionary *copy = dictobj_findregistered_clone(gensym(a.value.sym->name + sizeof prefix - 1));
            if (copy)
                atom_setobj(&dst[i], copy);
        }
    }
}

// Turns an object atom into a symbol in place, for receivers that cannot take object pointers. The
// result is 1 when the atom was changed and 0 when it held no object. A dictionary with a
// registered name becomes "obj:dictionary:" and that name; other objects become a fixed
// placeholder from which they cannot be found again.
long dictobj_atom_safety_flags(atom *a, long hold)
{
    if (!a || a->type != A_OBJ)
        return 0;
    object *o = static_cast<object *>(a->value.obj);
    if (is_dictionary(o)) {
        _dictionary *d = reinterpret_cast<_dictionary *>(o);
        symbol *name = dictobj_namefromptr(d);
        // With hold, a dictionary already registered gets a reference, which dictobj_atom_release
        // later drops by way of the name in the symbol.
        if (name) {
            if (hold)
                object_retain(o);
        } else if (hold) {
            // name is null here, so dictobj_register chooses a unique one and hands it back, and
            // the symbol below can carry it. Without hold an unnamed dictionary stays unregistered
            // and gets the placeholder.
            dictobj_register(d, &name);
        }
        if (name) {
            char buf[DICTOBJ_KEY_MAX + 32];
            std::snprintf(buf, sizeof buf, "obj:dictionary:%s", name->name);
            atom_setsym(a, gensym(buf));
        } else {
            atom_setsym(a, gensym("<dictionary-object>"));
        }
    } else if (is_class(o, "atomarray")) {
        atom_setsym(a, gensym("<atomarray-object>"));
    } else if (is_class(o, "string")) {
        atom_setsym(a, gensym("<string-object>"));
    } else {
        // A null object also ends here, because the class tests above are false for null.
        atom_setsym(a, gensym("<other-object>"));
    }
    return 1;
}

long dictobj_atom_safety(atom *a)
{
    return dictobj_atom_safety_flags(a, 0);
}

// Counterpart of dictobj_atom_safety_flags with hold on. It takes a dictionary atom or its symbol
// form and ignores everything else. Use it only on atoms that were held: it drops one reference of
// whatever dictionary has the name at that moment.
void dictobj_atom_release(const atom *a)
{
    static const char prefix[] = "obj:dictionary:";
    if (!a)
        return;
    if (a->type == A_OBJ && is_dictionary(a->value.obj)) {
        object_release(static_cast<object *>(a->value.obj));
        return;
    }
    if (a->type == A_SYM && a->value.sym && a->value.sym->name &&
        std::strncmp(a->value.sym->name, prefix, sizeof prefix - 1) == 0) {
        object *d = object_findregistered(ns_dictionary(), gensym(a->value.sym->name + sizeof prefix - 1));
        if (d)
            object_release(d);
    }
}

void *outlet_atoms_prefix(void *out, symbol *prefix, long count, atom *atoms)
{
    // The outlet calls count in a short, so at most SHRT_MAX (32767) atoms go out and a negative
    // count becomes 0.
    short n = static_cast<short>(std::clamp<long>(count, 0, SHRT_MAX));
    if (!prefix || !prefix->name || !prefix->name[0])
        return outlet_atoms(out, n, atoms);
    return outlet_anything(out, prefix, n, atoms);
}

// Sends the contents of an atom array as one message. A leading symbol becomes the message name,
// so foo 1 2 goes out as "foo" with two arguments, while 1 2 goes out as "list 1 2". A null,
// unreadable or empty array sends "list" without arguments.
void *outlet_atomarray(void *out, object *array)
{
    long n = 0;
    atom *av = nullptr;
    if (!array || atomarray_getatoms(reinterpret_cast<_atomarray *>(array), &n, &av) != 0 || n <= 0)
        return outlet_anything(out, gensym("list"), 0, nullptr);
    // The message is sent from a copy, so a receiver that changes or frees the array during the
    // outlet call does not pull the atoms away.
    std::vector<atom> copy(av, av + n);
    short m = static_cast<short>(std::min<long>(n, SHRT_MAX));
    // One less than m, because the first atom is used up as the message name.
    if (copy[0].type == A_SYM)
        return outlet_anything(out, copy[0].value.sym, static_cast<short>(m - 1), copy.data() + 1);
    return outlet_anything(out, gensym("list"), m, copy.data());
}

// Sends a value in the form patch cords can carry. A single dictionary goes out as "dictionary"
// and its name, any other single object as a placeholder symbol, and a list that starts with an
// object has its objects replaced one by one. The caller's atoms are not changed in any case.
void dictobj_outlet_atoms_prefix(void *out, symbol *prefix, long count, const atom *atoms)
{
    if (count <= 0 || !atoms) {
        outlet_atoms_prefix(out, prefix, 0, nullptr);
        return;
    }
    if (count == 1 && atoms[0].type == A_OBJ && is_dictionary(atoms[0].value.obj)) {
        _dictionary *d = reinterpret_cast<_dictionary *>(atoms[0].value.obj);
        symbol *name = dictobj_namefromptr(d);
        // The receiver gets only a name, so a dictionary that has none must be registered before
        // the message goes out.
        if (!name)
            dictobj_register(d, &name);
        // Keeps the dictionary alive during the outlet call, when receivers may let go of it or
        // replace it.
        object_retain(&d->ob);
        atom msg[2];
        atom_setsym(&msg[0], gensym("dictionary"));
        atom_setsym(&msg[1], name ? name : gensym(""));
        // With prefix "value" and name "foo" the message is "value dictionary foo"; without a
        // prefix the word "dictionary" is itself the message name, so only msg[1] is passed as
        // argument.
        if (prefix && prefix->name && prefix->name[0])
            outlet_anything(out, prefix, 2, msg);
        else
            outlet_anything(out, gensym("dictionary"), 1, msg + 1);
        object_release(&d->ob);
        return;
    }
    if (count == 1 && atoms[0].type == A_OBJ) {
        atom a = atoms[0];
        dictobj_atom_safety(&a);
        outlet_atoms_prefix(out, prefix, 1, &a);
        return;
    }
    if (atoms[0].type == A_OBJ) {
        std::vector<atom> copy(atoms, atoms + count);
        // Held for the length of the outlet call, so receivers can look the dictionaries up by the
        // names in the symbols; the loop after it gives the references back.
        for (atom &a : copy)
            dictobj_atom_safety_flags(&a, 1);
        outlet_atoms_prefix(out, prefix, count, copy.data());
        for (const atom &a : copy)
            dictobj_atom_release(&a);
        return;
    }
    // The copy is needed because the outlet functions take atoms that are not const.
    std::vector<atom> copy(atoms, atoms + count);
    outlet_atoms_prefix(out, prefix, count, copy.data());
}

void dictobj_outlet_atoms(void *out, long count, const atom *atoms)
{
    dictobj_outlet_atoms_prefix(out, nullptr, count, atoms);
}

} // extern "C"

// ---------------------------------------------------- key-value text syntax

namespace {

using Tokens = std::vector<std::string>;

// Splits key-value text into tokens. Outside quotes, ":", "{" and "}" are tokens of their own even
// without spaces around them, and inside quotes they are ordinary text: a:"b c" gives a, : and b
// c. Only the space character separates; tabs and line breaks stay in the token.
Tokens tokenize(const char *text)
{
    Tokens tokens;
    std::string pending;
    bool quoted = false;
    // keep_empty is what lets "" become an empty token, while several spaces in a row produce
    // none.
    auto flush = [&](bool keep_empty) {
        if (!pending.empty() || keep_empty) {
            cut_utf8(pending, DICTOBJ_KEY_MAX);
            tokens.push_back(pending);
        }
        pending.clear();
    };
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (quoted) {
            if (c == '"') {
                flush(true);
                quoted = false;
            } else if (pending.size() <= DICTOBJ_KEY_MAX) {
                // pending may grow to one byte more than DICTOBJ_KEY_MAX. cut_utf8 needs that
                // extra byte to see that the text is too long and whether the cut would split a
                // character.
                pending += c;
            }
            continue;
        }
        switch (c) {
        case ' ':
            flush(false);
            break;
        case '"':
            flush(false);
            quoted = true;
            break;
        case ':':
        case '{':
        case '}':
            flush(false);
            tokens.emplace_back(1, c);
            break;
        default:
            // Bytes past the cut are dropped here already, so a huge token
            // costs no memory.
            if (pending.size() <= DICTOBJ_KEY_MAX)
                pending += c;
            break;
        }
    }
    // A quote that is still open at the end of the text counts as closed there, even with nothing
    // after it.
    flush(quoted);
    return tokens;
}

// A number the JSON reader takes as one: optional "-", digits, optionally
// "." and digits, without leading zeros. (The key-value syntax's looser
// numbers, such as "1.", ".5" or "007", are strings here: written bare
// they would break the JSON text.)
bool is_json_number(const std::string &t)
{
    size_t i = 0;
    if (i < t.size() && t[i] == '-')
        i++;
    size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        i++;
    if (i == digits)
        return false;
    // Counted from after the sign, so "-04" is turned down as well, while "0", "-0" and "0.5"
    // pass.
    if (t[digits] == '0' && i - digits > 1)
        return false; // "04" is no JSON number
    if (i == t.size())
        return true;
    // Exponents are not taken: "1e5" stops here and is written as a string.
    if (t[i] != '.')
        return false;
    size_t frac = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        i++;
    return i > frac && i == t.size();
}

void append_string(std::string &out, const std::string &t)
{
    out += '"';
    // Read as unsigned char so that UTF-8 bytes from 0x80 up are copied unchanged; as negative
    // chars they would fall under the control character test below.
    for (unsigned char c : t) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Only numbers are written bare; words such as true or null become JSON strings.
void append_element(std::string &out, const std::string &t)
{
    if (is_json_number(t))
        out += t;
    else
        append_string(out, t);
}

// True when tokens [from, to) are one brace group: "{" first, "}" last,
// and the depth comes back to 0 only at the end.
bool one_group(const Tokens &tk, size_t from, size_t to)
{
    if (to - from < 2 || tk[from] != "{" || tk[to - 1] != "}")
        return false;
    long depth = 0;
    for (size_t i = from; i < to; i++) {
        if (tk[i] == "{")
            depth++;
        else if (tk[i] == "}")
            depth--;
        // "{ a } { b }" begins and ends with the right braces, but its depth is already 0 at the
        // third token, so it is not one group.
        if (depth == 0 && i + 1 < to)
            return false;
    }
    return depth == 0;
}

void convert(const Tokens &tk, size_t from, size_t to, std::string &out, int nesting);

// Writes the value made of tokens [from, to). Every branch ends with a comma and exactly one more
// character, because convert removes two characters after the last value. A missing value is
// written as "*", which dictobj_validate takes as matching anything.
void write_value(const Tokens &tk, size_t from, size_t to, std::string &out, int nesting)
{
    if (from >= to) {
        out += "\"*\",\n";
        return;
    }
    if (to - from == 1) {
        const std::string &t = tk[from];
        append_element(out, t);
        out += ",\n";
        return;
    }
    // A group becomes a nested object through convert, one level deeper. At DICTOBJ_NESTING_MAX
    // the recursion stops and the group's tokens are kept as one string, joined with spaces.
    if (one_group(tk, from, to)) {
        if (nesting < DICTOBJ_NESTING_MAX) {
            // The group without its closing brace (its opening one is
            // skipped by convert): the last value inside must not take the
            // brace for one of its own tokens, or a group nested at the end
            // of another would lose its shape.
            std::string inner;
            convert(tk, from, to - 1, inner, nesting + 1);
            out += inner;
            out += ", ";
        } else {
            std::string joined;
            for (size_t i = from; i < to; i++) {
                if (i > from)
                    joined += ' ';
                joined += tk[i];
            }
            append_string(out, joined);
            out += ",\n";
        }
        return;
    }
    // Drops closing braces left over from the text around the value: for "{ a : 1 }" at the top
    // level, the value of a arrives as "1 }" and must become 1.
    while (to > from && tk[to - 1] == "}")
        to--;
    if (to == from) {
        out += "\"*\",\n";
        return;
    }
    if (to - from == 1) {
        out += '\t';
        append_element(out, tk[from]);
        out += " ,\n";
        return;
    }
    // Several tokens make an array, so "a : 1 2" gives a the elements 1 and 2; the resize takes
    // off the ", " after the last one.
    out += "[ ";
    for (size_t i = from; i < to; i++) {
        out += '\t';
        append_element(out, tk[i]);
        out += ", ";
    }
    out.resize(out.size() - 2);
    out += " ],\n";
}

// Tokens [from, to) as a JSON object; the first token is skipped when the
// keys are looked for (it is the "{" of a nested group).
void convert(const Tokens &tk, size_t from, size_t to, std::string &out, int nesting)
{
    // Positions of the key tokens, each just before a ":" at depth 0. Colons inside braces belong
    // to nested groups, which are converted by their own call.
    std::vector<size_t> keys;
    long depth = 0;
    for (size_t i = from + 1; i < to; i++) {
        if (tk[i] == "{")
            depth++;
        else if (tk[i] == "}")
            depth--;
        else if (tk[i] == ":" && depth == 0)
            keys.push_back(i - 1);
    }
    if (keys.empty() && nesting > 0) {
        // A group without keys is an empty object, so the text around it
        // still reads.
        out += "{}\n";
        return;
    }
    out += "{\n";
    for (size_t k = 0; k < keys.size(); k++) {
        out += '\t';
        append_string(out, tk[keys[k]]);
        out += " : ";
        // A value starts after its colon and ends before the next key. In "a : 1 2 b : 3" the keys
        // are tokens 0 and 4, so a has tokens 2 and 3, and b has token 6.
        size_t vfrom = keys[k] + 2;
        size_t vto = k + 1 < keys.size() ? keys[k + 1] : to;
        // In "a : : 1" the second colon makes token 1 a key, so the value of a would end at 1
        // before it starts at 2; max turns that into an empty range, written as "*".
        write_value(tk, vfrom, std::max(vfrom, vto), out, nesting);
    }
    out.resize(out.size() - std::min<size_t>(2, out.size()));
    out += "\n}\n";
}

} // namespace

extern "C" {

// Converts key-value text to JSON text: a : 1 2 b : { c : x } becomes an object in which a is an
// array and b an object. The caller frees *json with sysmem_freeptr. *length does not count the
// terminating null, and neither output is touched on failure.
kiv_err dictobj_jsonfromstring(long *length, char **json, const char *text)
{
    if (!length || !json || !text)
        return -1;
    Tokens tk = tokenize(text);
    std::string out;
    convert(tk, 0, tk.size(), out, 0);
    if (out.size() >= static_cast<size_t>(LONG_MAX))
        return -1;
    char *block = static_cast<char *>(sysmem_newptr(static_cast<long>(out.size() + 1)));
    if (!block)
        return -1;
    std::memcpy(block, out.c_str(), out.size() + 1);
    *json = block;
    *length = static_cast<long>(out.size());
    return 0;
}

// Reads JSON, or key-value text turned into JSON first, into a new dictionary that the caller
// owns. *out must be null or a dictionary the caller gives up: it is freed before the text is even
// looked at, so *out is null after any failure. err, when given, needs room for DICTOBJ_ERROR_SIZE
// bytes and is filled only when the JSON cannot be parsed.
kiv_err dictobj_dictionaryfromstring(_dictionary **out, const char *text, long json, char *err)
{
    if (!out)
        return -2;
    if (*out) {
        object_free(*out);
        *out = nullptr;
    }
    if (!text)
        return -1;
    char *converted = nullptr;
    long length = 0;
    const char *source = text;
    if (!json) {
        if (dictobj_jsonfromstring(&length, &converted, text) != 0)
            return -1;
        source = converted;
    }
    kiv_err result = -1;
    _jsonreader *reader = jsonreader_new();
    if (reader) {
        atom parsed;
        atom_setlong(&parsed, 0);
        // With no type set beforehand, a parse that succeeds without storing anything would leave
        // the tests below reading an undefined atom.
        parsed.type = A_NOTHING;
        result = jsonreader_parse(reader, source, &parsed);
        if (result != 0) {
            if (err)
                jsonreader_errorstring_n(reader, source, err, DICTOBJ_ERROR_SIZE);
            else
                cpost("dict_dictionaryfromstring(): json parsing failed to produce dictionary \n");
        } else if (parsed.type == A_OBJ && is_dictionary(parsed.value.obj)) {
            // The reader's containers are read-only: the caller gets one it
            // can change.
            _dictionary *d = dictionary_new();
            if (d && dictionary_clone_to_existing(reinterpret_cast<_dictionary *>(parsed.value.obj), d) == 0) {
                *out = d;
            } else {
                if (d)
                    object_free(d);
                result = -1;
            }
            object_free(parsed.value.obj);
        } else {
            // JSON whose outermost value is not an object, such as an array, fails although it
            // parsed; its container still has to be freed.
            if (parsed.type == A_OBJ && parsed.value.obj)
                object_free(parsed.value.obj);
            result = -1;
        }
        object_free(reader);
    }
    if (converted)
        sysmem_freeptr(converted);
    return result;
}

// Writes the atoms out as text and reads that as key-value syntax. When the arguments or the text
// conversion fail, *out is left as it was, unlike failures inside dictobj_dictionaryfromstring.
kiv_err dictobj_dictionaryfromatoms(_dictionary **out, long count, const atom *atoms)
{
    if (!out)
        return -2;
    char *text = nullptr;
    long size = 0;
    if (count <= 0 || !atoms || atom_gettext(count, atoms, &size, &text, 0) != 0 || !text)
        return -1;
    kiv_err r = dictobj_dictionaryfromstring(out, text, 0, nullptr);
    sysmem_freeptr(text);
    return r;
}

// Accepts compressed JSON, plain JSON or key-value syntax, chosen by the first atom, which must be
// a symbol or a string object. A result of 0 says only that the first atom could be used; parse
// results are not passed on, so the caller has to look at *out.
kiv_err dictobj_dictionaryfromatoms_extended(_dictionary **out, long count, const atom *atoms)
{
    std::string first;
    if (!out || count <= 0 || !atoms)
        return -1;
    if (atoms[0].type == A_SYM && atoms[0].value.sym)
        first = atoms[0].value.sym->name ? atoms[0].value.sym->name : "";
    else if (atoms[0].type == A_OBJ && is_class(atoms[0].value.obj, "string"))
        key_text(&atoms[0], first);
    else
        return -1;
    std::string text = first;
    // Text that starts with a digit is tried as compressed JSON. When it does not decompress, it
    // stays as it is and is read as ordinary text.
    if (!first.empty() && first[0] >= '0' && first[0] <= '9' && first.size() < static_cast<size_t>(LONG_MAX)) {
        kiv_handle h = sysmem_newhandle(0);
        if (h) {
            if (compression_decompressjson_headless(first.c_str(), static_cast<long>(first.size()), h) == 0 && *h)
                text = *h;
            sysmem_freehandle(h);
        }
    }
    // JSON is looked for in the first atom alone, and any further atoms are ignored in that case.
    if (!text.empty() && text[0] == '{') {
        dictobj_dictionaryfromstring(out, text.c_str(), 1, nullptr);
        return 0;
    }
    if (count == 1) {
        dictobj_dictionaryfromstring(out, text.c_str(), 0, nullptr);
        return 0;
    }
    // The first atom may be a string object, so it is replaced by a symbol of its text before the
    // atoms are written out; the caller's array is not changed.
    std::vector<atom> copy(atoms, atoms + count);
    atom_setsym(&copy[0], gensym(first.c_str()));
    dictobj_dictionaryfromatoms(out, count, copy.data());
    return 0;
}

} // extern "C"

namespace {

// Appends the entries of d in the syntax that tokenize reads: a with 1 and b with a nested c of 2
// gives a : 1 b : { c : 2 }. Keys without readable values are left out. A nested dictionary is
// opened up only as the first value of its key and above DICTOBJ_NESTING_MAX; elsewhere it is
// copied as an object atom, which still belongs to d.
void to_atoms(_dictionary *d, std::vector<atom> &out, int depth)
{
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != 0)
        return;
    for (long k = 0; k < n; k++) {
        atom_long count = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, keys[k], &count, &av) != 0 || count <= 0 || !av)
            continue;
        atom a;
        atom_setsym(&a, keys[k]);
        out.push_back(a);
        atom_setsym(&a, gensym(":"));
        out.push_back(a);
        for (atom_long i = 0; i < count; i++) {
            if (i == 0 && av[0].type == A_OBJ && is_dictionary(av[0].value.obj) &&
                depth < DICTOBJ_NESTING_MAX) {
                atom_setsym(&a, gensym("{"));
                out.push_back(a);
                to_atoms(reinterpret_cast<_dictionary *>(av[0].value.obj), out, depth + 1);
                atom_setsym(&a, gensym("}"));
                out.push_back(a);
            } else {
                out.push_back(av[i]);
            }
        }
    }
    dictionary_freekeys(d, n, keys);
}

} // namespace

extern "C" {

// Gives the flat atom form of d. An existing block is reused when *atoms is set and *count is
// above 0, and must then come from sysmem; otherwise a new block is made and the old pointer is
// not looked at. A dictionary that yields no atoms gives -1 with both outputs untouched.
kiv_err dictobj_dictionarytoatoms(_dictionary *d, long *count, atom **atoms)
{
    if (!d || !count || !atoms)
        return -1;
    std::vector<atom> made;
    to_atoms(d, made, 0);
    // The upper bound keeps the size in bytes within a long.
    if (made.empty() || made.size() > static_cast<size_t>(LONG_MAX / sizeof(atom)))
        return -1;
    long bytes = static_cast<long>(made.size() * sizeof(atom));
    atom *block = *atoms;
    if (block && *count > 0) {
        if (sysmem_ptrsize(block) < bytes)
            block = static_cast<atom *>(sysmem_resizeptr(block, bytes));
    } else {
        block = static_cast<atom *>(sysmem_newptr(bytes));
    }
    if (!block)
        return -1;
    std::memcpy(block, made.data(), static_cast<size_t>(bytes));
    *atoms = block;
    *count = static_cast<long>(made.size());
    return 0;
}

// Tests whether candidate has every key of pattern with a matching first value; further values and
// additional keys in candidate do not count. A pattern value of "*", or a pattern key without
// values, asks only that the key has a value. Null arguments give 0.
long dictobj_validate(_dictionary *pattern, _dictionary *candidate)
{
    if (!pattern || !candidate)
        return 0;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(pattern, &n, &keys) != 0)
        return 0;
    long match = 1;
    for (long k = 0; k < n && match; k++) {
        atom_long cc = 0, pc = 0;
        atom *cv = nullptr, *pv = nullptr;
        if (dictionary_getatoms(candidate, keys[k], &cc, &cv) != 0 || cc < 1) {
            match = 0;
            break;
        }
        if (dictionary_getatoms(pattern, keys[k], &pc, &pv) != 0 || pc < 1)
            continue;
        if (pv[0].type == A_SYM && pv[0].value.sym == gensym("*"))
            continue;
        // Types must agree before values are compared, so the integer 1 does not match the float
        // 1.0.
        if (pv[0].type != cv[0].type)
            match = 0;
        else if (pv[0].type == A_FLOAT)
            match = pv[0].value.real == cv[0].value.real;
        else if (pv[0].type == A_LONG)
            match = pv[0].value.integer == cv[0].value.integer;
        else
            match = pv[0].value.obj == cv[0].value.obj; // symbols and objects by address
    }
    dictionary_freekeys(pattern, n, keys);
    return match;
}

// *name goes both ways: an empty or null name is replaced by a unique one, which the caller can
// then send or store.
_dictionary *dictobj_register(_dictionary *d, symbol **name)
{
    if (!d || !name)
        return nullptr;
    if (!*name || !(*name)->name || !(*name)->name[0])
        *name = symbol_unique();
    return reinterpret_cast<_dictionary *>(object_register(ns_dictionary(), *name, &d->ob));
}

kiv_err dictobj_unregister(_dictionary *d)
{
    return d ? object_unregister(&d->ob) : -1;
}

symbol *dictobj_namefromptr(_dictionary *d)
{
    symbol *ns = nullptr, *name = nullptr;
    // An object can be registered in another namespace; such a name would be of no use to the
    // dictionary lookups, so it counts as none.
    if (!d || object_findregisteredbyptr(&ns, &name, &d->ob) != 0 || ns != ns_dictionary())
        return nullptr;
    return name;
}

// The reference added here belongs to the caller, who gives it back with dictobj_release. An
// object of another class under the name counts as not found.
_dictionary *dictobj_findregistered_retain(symbol *name)
{
    object *o = name ? object_findregistered(ns_dictionary(), name) : nullptr;
    if (!is_dictionary(o))
        return nullptr;
    object_retain(o);
    return reinterpret_cast<_dictionary *>(o);
}

// Makes an independent copy that the caller owns, or gives null when the name is unknown or
// copying fails.
_dictionary *dictobj_findregistered_clone(symbol *name)
{
    _dictionary *d = dictobj_findregistered_retain(name);
    if (!d)
        return nullptr;
    _dictionary *copy = dictionary_new();
    if (copy) {
        // The reference keeps the dictionary from being freed, and the lock keeps other threads'
        // transactions from changing it halfway through the copy. It is let go before the result
        // is tested, so a failed copy cannot leave it locked.
        dictionary_transaction_lock(d);
        kiv_err e = dictionary_clone_to_existing(d, copy);
        dictionary_transaction_unlock(d);
        if (e != 0) {
            object_free(copy);
            copy = nullptr;
        }
    }
    object_release(&d->ob);
    return copy;
}

// Gives back the reference from dictobj_findregistered_retain; a null dictionary gives -1.
kiv_err dictobj_release(_dictionary *d)
{
    return d ? object_release(&d->ob) : -1;
}

} // extern "C"
