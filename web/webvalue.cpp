// Conversions between kernel atoms and dictionaries, the value tree and
// JSON text.
#include "web/webvalue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/jsonreader.h"
#include "data/kivstring.h"

namespace kivweb {

namespace {

// Null for an atom that holds no object. Callers compare the result with gensym results by
// pointer, which works because a symbol exists once for each name.
symbol *classname(const atom &a)
{
    return atom_gettype(&a) == A_OBJ && a.value.obj ? object_classname(a.value.obj) : nullptr;
}

// The value of one atom, or nullopt when it has none.
std::optional<Value> value_from_atom(const atom &a)
{
    switch (atom_gettype(&a)) {
    case A_LONG:
        return Value(int64_t(atom_getlong(&a)));
    case A_FLOAT:
        return Value(double(atom_getfloat(&a)));
    case A_SYM:
        return Value(std::string(atom_getsym(&a)->name));
    case A_OBJ: {
        symbol *cls = classname(a);
        if (!cls)
            return std::nullopt;
        // The three container and text classes are told apart by class name alone, and the object
        // is then cast to match. An object of another class has no value.
        if (cls == gensym("string")) {
            const char *text = string_getptr(reinterpret_cast<_string *>(a.value.obj));
            if (!text)
                return std::nullopt;
            return Value(std::string(text));
        }
        if (cls == gensym("atomarray")) {
            long n = 0;
            atom *av = nullptr;
            List list;
            // Converts the elements through value_from_atom again, so nested arrays and
            // dictionaries are followed. If the atoms cannot be read, the value is an empty list.
            if (atomarray_getatoms(reinterpret_cast<_atomarray *>(a.value.obj), &n, &av) == 0)
                set_list_from_atoms(n, av, list, 0);
            return Value(std::move(list));
        }
        if (cls == gensym("dictionary"))
            return Value(dict_from_kiv_dictionary(reinterpret_cast<_dictionary *>(a.value.obj)));
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// A value that came from Kiv's JSON reader: the reader gives special atoms
// for a few strings, which are the strings a page sent.
Value value_from_json_atom(const atom &a)
{
    switch (atom_gettype(&a)) {
    case A_LONG: {
        const int64_t n = atom_getlong(&a);
        // An integer beyond kExactIntMax in either direction becomes a double, the same limit that
        // write_json applies on the way out.
        if (n > kExactIntMax || n < -kExactIntMax)
            return Value(double(n));
        return Value(n);
    }
    case A_FLOAT: {
        const double d = atom_getfloat(&a);
        // A whole number within the limit becomes an integer: 3.0 gives 3, while 2.5 stays a
        // double. The finite test comes first, and the range test keeps the cast to int64_t
        // defined.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= double(kExactIntMax))
            return Value(int64_t(d));
        return Value(d);
    }
    case A_SEMI:
        return Value(std::string(";"));
    case A_COMMA:
        return Value(std::string(","));
    case A_DOLLAR:
        // Puts back the dollar sign that the atom type stands for: a long of 1 gives "$1".
        return Value("$" + std::to_string(atom_getlong(&a)));
    case A_DOLLSYM:
        return Value("$" + std::string(atom_getsym(&a)->name));
    case A_SYM:
        return Value(std::string(atom_getsym(&a)->name));
    case A_OBJ: {
        symbol *cls = classname(a);
        if (cls == gensym("string")) {
            const char *text = string_getptr(reinterpret_cast<_string *>(a.value.obj));
            return Value(std::string(text ? text : ""));
        }
        if (cls == gensym("atomarray")) {
            long n = 0;
            atom *av = nullptr;
            List list;
            if (atomarray_getatoms(reinterpret_cast<_atomarray *>(a.value.obj), &n, &av) == 0)
                for (long i = 0; i < n; ++i)
                    list.push_back(value_from_json_atom(av[i]));
            return Value(std::move(list));
        }
        if (cls == gensym("dictionary")) {
            auto *d = reinterpret_cast<_dictionary *>(a.value.obj);
            Dict dict;
            long n = 0;
            symbol **keys = nullptr;
            if (dictionary_getkeys(d, &n, &keys) == 0) {
                for (long i = 0; i < n; ++i) {
                    atom v;
                    // A key whose atom cannot be read is left out. The key array is freed only
                    // when dictionary_getkeys succeeded.
                    if (dictionary_getatom(d, keys[i], &v) == 0)
                        dict.emplace_back(keys[i]->name, value_from_json_atom(v));
                }
                dictionary_freekeys(d, n, keys);
            }
            return Value(std::move(dict));
        }
        return Value();
    }
    default:
        return Value();
    }
}

// Appends to out instead of returning text, so nested lists and dictionaries build one string. The
// visitor has one overload for each kind of value and calls write_json again for the contents of
// containers.
void write_json(const Value &value, std::string &out)
{
    struct Writer {
        std::string &out;
        void operator()(const Null &) { out += "null"; }
        void operator()(bool b) { out += b ? "true" : "false"; }
        void operator()(int64_t n)
        {
            // Written through the double overload, so digits beyond a double's precision are
            // rounded and the text has a point or an exponent.
            if (n > kExactIntMax || n < -kExactIntMax)
                (*this)(double(n));
            else
                out += std::to_string(n);
        }
        void operator()(double d)
        {
            // JSON has no notation for infinity or NaN.
            if (!std::isfinite(d)) {
                out += "null";
                return;
            }
            char buf[40];
            // Seventeen significant digits are enough to read back the same double. 0.1 is written
            // as 0.10000000000000001, and 3.0 prints as "3" and gets its ".0" below. The longest
            // result has 24 characters, well within the buffer.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            out += buf;
            // Keep a float a float on its way back.
            if (!std::strpbrk(buf, ".eE"))
                out += ".0";
        }
        void operator()(const std::string &s) { out += json_quote(s); }
        void operator()(const List &list)
        {
            out += '[';
            for (size_t i = 0; i < list.size(); ++i) {
                if (i)
                    out += ',';
                write_json(list[i], out);
            }
            out += ']';
        }
        void operator()(const Dict &dict)
        {
            out += '{';
            for (size_t i = 0; i < dict.size(); ++i) {
                if (i)
                    out += ',';
                out += json_quote(dict[i].first);
                out += ':';
                write_json(dict[i].second, out);
            }
            out += '}';
        }
        void operator()(const Binary &) { out += "null"; }
    };
    std::visit(Writer{out}, value.v);
}

} // namespace

// Writes the atoms into list from index first on, growing it when needed and never shrinking it.
// Three atoms with first 2 fill slots 2 to 4 and need a size of 5. An atom without a value leaves
// its slot as it was, so positions still match the atoms.
void set_list_from_atoms(long count, const atom *atoms, List &list, size_t first)
{
    if (count <= 0 || !atoms)
        return;
    if (list.size() < first + size_t(count))
        list.resize(first + size_t(count));
    for (long i = 0; i < count; ++i)
        if (auto v = value_from_atom(atoms[i]))
            list[first + size_t(i)] = std::move(*v);
}

// Keeps the order in which dictionary_getkeys gives the keys. A null dictionary gives an empty
// Dict, and an entry without a value is left out, not stored as null.
Dict dict_from_kiv_dictionary(_dictionary *d)
{
    Dict dict;
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys(d, &n, &keys) != 0)
        return dict;
    for (long i = 0; i < n; ++i) {
        atom a;
        if (dictionary_getatom(d, keys[i], &a) != 0)
            continue;
        if (auto v = value_from_atom(a))
            dict.emplace_back(keys[i]->name, std::move(*v));
    }
    dictionary_freekeys(d, n, keys);
    return dict;
}

// Any object placed in out is newly made and belongs to the caller, who passes it on or releases
// it with free_made_atoms. Booleans become the integers 1 and 0, and strings become symbols.
void atom_from_value(const Value &value, atom &out)
{
    atom_setlong(&out, 0);
    // The result for everything not handled below: null, binary data, an empty list, and a
    // container that could not be allocated.
    out.type = A_NOTHING;
    if (auto *b = std::get_if<bool>(&value.v)) {
        atom_setlong(&out, *b ? 1 : 0);
    } else if (auto *n = std::get_if<int64_t>(&value.v)) {
        atom_setlong(&out, *n);
    } else if (auto *d = std::get_if<double>(&value.v)) {
        atom_setfloat(&out, *d);
    } else if (auto *s = std::get_if<std::string>(&value.v)) {
        atom_setsym(&out, gensym(s->c_str()));
    } else if (auto *dict = std::get_if<Dict>(&value.v)) {
        _dictionary *kd = dictionary_new();
        if (kd) {
            set_kiv_dictionary(*dict, kd);
            atom_setobj(&out, kd);
        }
    } else if (auto *list = std::get_if<List>(&value.v)) {
        if (list->empty())
            return;
        std::vector<atom> atoms = atoms_from_list(*list);
        _atomarray *arr = atomarray_new(long(atoms.size()), atoms.data());
        if (!arr) {
            // No array took the nested objects, so they are released here before the vector that
            // refers to them goes away.
            free_made_atoms(long(atoms.size()), atoms.data());
            return;
        }
        // Makes the array responsible for the nested objects, as nothing here keeps hold of them
        // after the return.
        atomarray_flags(arr, ATOMARRAY_FLAG_OWNS);
        atom_setobj(&out, arr);
    }
}

// Gives one atom for each element from offset on, A_NOTHING included, so index i of the result is
// element offset + i. An offset past the end gives an empty vector. Objects in the atoms belong to
// the caller.
std::vector<atom> atoms_from_list(const List &list, size_t offset)
{
    std::vector<atom> atoms;
    for (size_t i = offset; i < list.size(); ++i) {
        atoms.emplace_back();
        atom_from_value(list[i], atoms.back());
    }
    return atoms;
}

// Replaces the contents of d instead of merging into them. Nested dictionaries come back here
// through atom_from_value.
void set_kiv_dictionary(const Dict &dict, _dictionary *d)
{
    if (!d)
        return;
    dictionary_clear(d);
    for (const auto &[key, value] : dict) {
        atom a;
        atom_from_value(value, a);
        // On failure the object stays ours.
        if (dictionary_appendatom(d, gensym(key.c_str()), &a) != 0)
            free_made_atoms(1, &a);
    }
}

// Only for atoms whose objects are still the caller's, not for ones a dictionary or array has
// taken over. Resetting the type makes a second call on the same atoms harmless.
void free_made_atoms(long count, atom *atoms)
{
    for (long i = 0; i < count; ++i)
        if (atom_gettype(&atoms[i]) == A_OBJ && atoms[i].value.obj) {
            object_free(atoms[i].value.obj);
            atoms[i].type = A_NOTHING;
        }
}

std::string to_json(const Value &value)
{
    std::string out;
    write_json(value, out);
    return out;
}

// Accepts only text whose parsed result is a kernel object; a result held in a plain atom gives
// nullopt, like a parse error.
std::optional<Value> from_json(std::string_view text)
{
    _jsonreader *reader = jsonreader_new();
    if (!reader)
        return std::nullopt;
    atom result;
    result.type = A_NOTHING;
    const kiv_err err = jsonreader_parse_len(reader, text.data(), atom_long(text.size()), &result);
    object_free(reader);
    if (err != 0 || atom_gettype(&result) != A_OBJ)
        return std::nullopt;
    // The tree copies its strings and numbers, so the parsed object can be freed straight
    // afterwards.
    Value v = value_from_json_atom(result);
    object_free(result.value.obj);
    return v;
}

std::string json_quote(std::string_view text)
{
    std::string out = "\"";
    // The unsigned type matters: as a negative char, a byte of 0x80 or above would pass the "<
    // 0x20" test and be escaped. This way the bytes of UTF-8 text go through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace kivweb
