// A read value written out with every atom's type and floats bit for bit,
// with the reader's record after the read: two reads of one text agree
// when their descriptions do. Shared by the reader's tests and its fuzz
// target (header only: the fuzz targets link no test support).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "data/jsonreader.h"
#include "data/jsonreader_internal.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/object.h"

namespace kivtest {

inline std::string describe_value(const atom &a)
{
    char buf[64];
    switch (a.type) {
    case A_NOTHING: return "null";
    case A_LONG: return "L" + std::to_string(a.value.integer);
    case A_FLOAT: std::snprintf(buf, sizeof buf, "F%a", a.value.real); return buf;
    case A_SEMI: return ";";
    case A_COMMA: return ",";
    case A_DOLLAR: return "$" + std::to_string(a.value.integer);
    case A_DOLLSYM: return "$sym(" + std::string(a.value.sym->name) + ")";
    case A_SYM: return "sym(" + std::string(a.value.sym->name) + ")";
    default: break;
    }
    if (atomisstring(&a))
        return "'" + std::string(string_getptr(reinterpret_cast<_string *>(a.value.obj))) + "'";
    if (atomisatomarray(&a)) {
        auto *arr = reinterpret_cast<_atomarray *>(a.value.obj);
        std::string out = "[";
        for (atom_long i = 0; i < arr->count; ++i)
            out += describe_value(arr->atoms[i]) + " ";
        return out + "]";
    }
    if (atomisdictionary(&a)) {
        auto *d = reinterpret_cast<_dictionary *>(a.value.obj);
        std::string out = kiv_dict::is_readonly(d) ? "{ro " : "{rw ";
        dictionary_funall(
            d,
            [](_dictionary_entry *e, void *arg) -> long {
                *static_cast<std::string *>(arg) +=
                    std::string(e->key->name) + ":" + describe_value(e->value) + " ";
                return 0;
            },
            &out);
        return out + "}";
    }
    return "?";
}

// The reader's record after a read, beside its value's description.
inline std::string describe_record(_jsonreader *r, atom_long position, atom_long character)
{
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  " key %s line %ld linestart %ld char %ld pos %ld state %ld mode %ld escaped %ld",
                  r->key ? r->key->name : "(null)", static_cast<long>(r->line),
                  static_cast<long>(r->linestart), static_cast<long>(character),
                  static_cast<long>(position), static_cast<long>(r->state),
                  static_cast<long>(r->finalmode), static_cast<long>(r->escaped));
    return buf + std::string(" token '") +
           std::string(r->token, static_cast<size_t>(r->tokenlength)) + "'";
}

// Parses the text with r (its key set to key_before first) and describes
// the result, the value (freed) and the reader's record. extra bytes at
// the text's end that the reader skips are taken off the position and the
// character count when the parse reached them.
inline std::string describe_read(_jsonreader *r, const std::string &text, symbol *key_before,
                                 atom_long extra = 0)
{
    r->key = key_before;
    atom v;
    const long err = jsonreader_parse_len(r, text.data(), static_cast<atom_long>(text.size()), &v);
    std::string out = "err " + std::to_string(err) + " value " + describe_value(v);
    if (v.type == A_OBJ)
        object_free(v.value.obj);
    atom_long position = r->position, character = r->character;
    if (position == static_cast<atom_long>(text.size())) {
        position -= extra;
        character -= extra;
    }
    return out + describe_record(r, position, character);
}

// The value of the key in the dictionary d holds, as read (the getters
// would turn a string into a symbol); null when the key is missing.
inline atom *entry_value(const atom &d, symbol *key)
{
    struct Find {
        symbol *key;
        atom *value;
    } find{key, nullptr};
    dictionary_funall(
        reinterpret_cast<_dictionary *>(d.value.obj),
        [](_dictionary_entry *e, void *arg) -> long {
            auto *f = static_cast<Find *>(arg);
            if (e->key == f->key)
                f->value = &e->value;
            return 0;
        },
        &find);
    return find.value;
}

// describe_read, the text read with the objects under outer, then each of
// inner, set aside (their number for each in set_aside) and each made
// again in its place before the value is described: a read that sets aside
// what it must not, or makes back anything else, describes otherwise.
// " lost" is added when an element set aside has no empty place to go
// back to.
inline std::string describe_setaside_reads(_jsonreader *r, const std::string &text,
                                           symbol *key_before, symbol *outer,
                                           const std::vector<symbol *> &inner,
                                           std::vector<atom_long> *set_aside)
{
    r->key = key_before;
    std::vector<_jsonreader_aside *> asides;
    for (size_t i = 0; i < inner.size(); ++i)
        asides.push_back(jsonreader_aside_new());
    atom v;
    const long err = jsonreader_parse_setaside_arrays(
        r, text.data(), static_cast<atom_long>(text.size()), &v, outer,
        static_cast<long>(inner.size()), inner.data(), asides.data());
    set_aside->clear();
    bool lost = false;
    atom *below = atomisdictionary(&v) ? entry_value(v, outer) : nullptr;
    for (size_t k = 0; k < inner.size(); ++k) {
        set_aside->push_back(jsonreader_aside_count(asides[k]));
        atom_long back = 0;
        atom *array = below && atomisdictionary(below) ? entry_value(*below, inner[k]) : nullptr;
        if (array && atomisatomarray(array)) {
            auto *a = reinterpret_cast<_atomarray *>(array->value.obj);
            for (atom_long i = 0; i < a->count; ++i) {
                atom made;
                if (a->atoms[i].type == A_NOTHING &&
                    jsonreader_aside_take(asides[k], i, &made) == 0) {
                    a->atoms[i] = made;
                    ++back;
                }
            }
        }
        lost = lost || back != set_aside->back();
    }
    std::string out = "err " + std::to_string(err) + " value " + describe_value(v);
    if (lost)
        out += " lost";
    if (v.type == A_OBJ)
        object_free(v.value.obj);
    for (_jsonreader_aside *a : asides)
        jsonreader_aside_free(a);
    return out + describe_record(r, r->position, r->character);
}

// describe_setaside_reads for the one array under outer, then inner.
inline std::string describe_setaside_read(_jsonreader *r, const std::string &text,
                                          symbol *key_before, symbol *outer, symbol *inner,
                                          atom_long *set_aside)
{
    std::vector<atom_long> counts;
    const std::string out = describe_setaside_reads(r, text, key_before, outer, {inner}, &counts);
    *set_aside = counts.empty() ? 0 : counts[0];
    return out;
}

} // namespace kivtest
