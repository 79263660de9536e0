/*
 * What the dictionary, the JSON reader and the JSON writer share and
 * nobody else uses: class tests by class record, freeing of value trees
 * without recursion, and the reader's fast append. C++ only; not part of
 * the public interface.
 */
#ifndef KIV_DATA_DICTIONARY_INTERNAL_H
#define KIV_DATA_DICTIONARY_INTERNAL_H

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

} // namespace kiv_dict

#endif
