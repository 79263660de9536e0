// The values a page and a patcher exchange: one tree that kernel atoms and
// dictionaries convert to and from, and that travels to and from pages as
// JSON text. Kiv's longs are 64-bit; a page's numbers are doubles, so only
// integers within +-2^53 travel as JSON integers (see the functions).
//
// No function keeps state or takes a lock: any thread, one value per
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kiv.h"

namespace kivweb {

struct Value;
using List = std::vector<Value>;
using Dict = std::vector<std::pair<std::string, Value>>; // in insertion order
struct Binary {
    std::vector<uint8_t> bytes;
};
struct Null {};

struct Value {
    std::variant<Null, bool, int64_t, double, std::string, List, Dict, Binary> v;

    Value() = default;
    template <typename T>
    Value(T x) : v(std::move(x))
    {
    }
    bool is_null() const { return std::holds_alternative<Null>(v); }
};

// Integers beyond this magnitude are not exact in a page's numbers.
constexpr int64_t kExactIntMax = int64_t(1) << 53;

// Atoms into a list from index first: the list grows with nulls to
// first + count when shorter. A long is an int, a float a double, a
// symbol a string; object atoms of the classes "string", "atomarray" and
// "dictionary" become a string, a list and a dictionary; every other atom
// writes nothing (the element stays null).
void set_list_from_atoms(long count, const atom *atoms, List &list, size_t first);

// Every entry of the kernel dictionary, in its key order, converted as
// above; an entry with no counterpart (or a "string" object without text)
// is left out.
Dict dict_from_kiv_dictionary(_dictionary *d);

// One value as one atom: a bool a long 0 or 1, an int a long, a double a
// float, a string a symbol (numeric text stays a symbol), a dictionary a
// new kernel dictionary, a non-empty list a new atom array owning what it
// holds, and null, binary and the empty list the empty atom. The caller
// owns the objects made: free them with free_made_atoms after the call
// that uses them (receivers copy what they keep).
void atom_from_value(const Value &value, atom &out);

// The list's elements from offset as atoms (empty when offset is at or
// past the end).
std::vector<atom> atoms_from_list(const List &list, size_t offset = 0);

// Clears the kernel dictionary, then appends one atom per key, in order.
void set_kiv_dictionary(const Dict &dict, _dictionary *d);

// Frees the objects of the object atoms that atom_from_value made.
void free_made_atoms(long count, atom *atoms);

// The value as JSON text: integers within +-2^53 as JSON integers, larger
// ones as floats; doubles with 17 significant digits, non-finite ones and
// binary as null; strings escaped (control bytes, quotes, backslashes).
std::string to_json(const Value &value);

// A JSON object or array read by Kiv's JSON reader (with its limits) into
// a value: an integral number within +-2^53 becomes an int, any other
// number a double; true and false come back as the ints 1 and 0 (the
// reader's reading). Nullopt, and nothing half-made, for any text that is
// not one complete object or array.
std::optional<Value> from_json(std::string_view text);

// A JSON string literal of the text (quotes included).
std::string json_quote(std::string_view text);

} // namespace kivweb
