/*
 * What the dictionary, the JSON reader and the JSON writer share and
 * nobody else uses: class tests by class record, freeing of value trees
 * without recursion, the reader's fast append, and the entry block a
 * dictionary keeps before it makes its table and order list. C++ only;
 * not part of the public interface.
 */
#ifndef KIV_DATA_DICTIONARY_INTERNAL_H
#define KIV_DATA_DICTIONARY_INTERNAL_H

#include <vector>

#include "data/dictionary.h"

namespace kiv_dict {

/* The classes, null before they are made. */
kivclass *dictionary_class();
kivclass *atomarray_class();
kivclass *string_class();

/* The class record of a living object, or null. */
inline kivclass *class_of_object(const object *o)
{
    if (!o || o->magic != OB_MAGIC || !o->messlist)
        return nullptr;
    return reinterpret_cast<kivclass *>((o->messlist - 1)->name);
}

inline bool is_dictionary(const object *o)
{
    return o && class_of_object(o) == dictionary_class() && dictionary_class();
}
inline bool is_atomarray(const object *o)
{
    return o && class_of_object(o) == atomarray_class() && atomarray_class();
}
inline bool is_string(const object *o)
{
    return o && class_of_object(o) == string_class() && string_class();
}

/* Frees an owned object with object_free. Dictionaries and arrays met
 * while freeing it are freed one after the other from a per-thread queue,
 * not from inside each other's free methods, so a tree of any depth is
 * freed in constant stack space. Null does nothing. Any thread. */
void release_object(object *o);

/* Frees the objects of the object atoms among n atoms (release_object). */
void release_atoms(const atom *av, atom_long n);

/* The atoms of the entry key of d, as dictionary_getatoms gives them but
 * not yet converted: the string atoms the getter would turn into symbols
 * are left for the caller to turn one by one with convert_atom, passing
 * *owned. For a walk over a long array whose elements are read ahead as
 * it goes: converting the whole array first would read every element's
 * record before the first is used. The atoms stay the entry's, valid
 * while the entry is unchanged. 0, or -1 when d or the key is missing
 * (nothing set then). The threading rule of dictionary_getatoms. */
kiv_err getatoms_unconverted(_dictionary *d, symbol *key, atom_long *count, atom **atoms,
                             bool *owned);

/* The getters' conversion of one atom of an entry's value: a string atom
 * becomes the symbol of its text, and the string is released when owned
 * (getatoms_unconverted says). Any other atom is left as it is. */
void convert_atom(atom *a, bool owned);

/* dictionary_appendatom_flags without the argument checks: the reader's
 * path. */
kiv_err append_atom(_dictionary *d, symbol *key, const atom *value, long flags);

/* dictionary_readonly(d, 1) for a dictionary just made that no other
 * thread can reach yet: the same fields set, without taking the order
 * list's lock (which would make its mutex only to switch it off). */
void make_readonly_unshared(_dictionary *d);

/* dictionary_readonly(d, 0) for a dictionary that no other thread can
 * reach yet (its table and every bucket and its order list lock again),
 * without taking or making any lock. */
void make_writable_unshared(_dictionary *d);

/* ------------------------------------------------------- the entry block
 * (data/dictionary_block.cpp) Each step answers `full` without doing
 * anything when d has its table and order list: the caller then works on
 * those. Steps on a dictionary that is not read-only hold its block lock. */
enum class BlockAnswer { done, missing, failed, full };

/* d's table, or null while d keeps its entries in its block. */
_hashtab *containers_of(const _dictionary *d);

/* The entry of key (missing: none). */
BlockAnswer block_lookup(_dictionary *d, symbol *key, _dictionary_entry **out);

/* dictionary_appendatom_flags on the block; makes the containers (and
 * answers full) when the block is outgrown. failed: memory. */
BlockAnswer block_append(_dictionary *d, symbol *key, const atom *value, long flags);

/* Removes key's entry and frees it, with its value unless keep_value (the
 * value is then the caller's). missing: no such key. */
BlockAnswer block_remove(_dictionary *d, symbol *key, bool keep_value);

/* dictionary_funall on the block. */
BlockAnswer block_walk(_dictionary *d, dictionary_fun fn, void *arg);

/* The number of entries. */
BlockAnswer block_count(const _dictionary *d, atom_long *count);

/* add(entry, arg) for each entry in order, under the lock: add must only
 * collect. */
BlockAnswer block_entries(const _dictionary *d, void (*add)(_dictionary_entry *, void *),
                          void *arg);

/* The entry at an insertion index, or null. */
BlockAnswer block_entry_at(const _dictionary *d, atom_long index, _dictionary_entry **out);

/* The keys in the order the table would give them (hashtab_getkeys). */
BlockAnswer block_keys_table_order(const _dictionary *d, std::vector<symbol *> &keys);

/* Gives a dictionary just made, with no entries yet, a block for count
 * entries (at most DICTIONARY_BLOCK_MAX): for a maker that expects them.
 * Nothing when memory fails or d has entries or containers. */
void block_reserve(_dictionary *d, atom_long count);

/* Frees the block and every entry in it (and what waits for a walk's end):
 * the dictionary's free and clear. */
void block_free(_dictionary *d);

/* The read-only mark kept for the block (and for containers made later). */
void set_readonly_mark(_dictionary *d, bool readonly);
bool readonly_mark(const _dictionary *d);

/* One place of a dictionary's entry block: the key and its entry, in
 * insertion order. A null entry is a hole left by a removal while a walk
 * ran; walks skip it. */
struct BlockSlot {
    symbol *key;
    _dictionary_entry *entry;
};

/* The places of d's entry block and their number (holes included), for a
 * walk that reads the records directly (the writer) of a dictionary
 * without an order list (d->order null); null and 0 when d has no block.
 * Valid while d is unchanged. */
const BlockSlot *block_slots(const _dictionary *d, atom_long *count);

/* d's table and order list, made now when d has none yet (holding its
 * entries, with its read-only setting). For a caller that must hold one
 * of them (to attach to the table's notifications) and for tests. Null
 * when memory cannot be had. A walk of d running meanwhile stops at the
 * entry it stands on. */
_hashtab *table_of(_dictionary *d);
_linklist *order_of(_dictionary *d);

/* Whether d is read-only (dictionary_readonly, or made so by the reader). */
bool is_readonly(const _dictionary *d);

} // namespace kiv_dict

#endif
