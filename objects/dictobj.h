/*
 * Dictionary helpers shared by the dict object, its script wrapper and
 * external objects: key paths into nested dictionaries, conversion of
 * values before they are stored, making dictionary values safe to send,
 * dictionaries made from message atoms and from the key-value text syntax
 * ("a : 1 b : { c : x }"), the atom form of a dictionary, a pattern test,
 * and registration in the namespace "dictionary".
 *
 * None of these take locks of their own: dictionaries lock their lists,
 * and callers that change a shared dictionary hold its transaction lock.
 */
#ifndef KIV_OBJECTS_DICTOBJ_H
#define KIV_OBJECTS_DICTOBJ_H

#include "kernel/kivtypes.h"
#include "data/dictionary.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of the dict object and of its script wrapper "dictwrap"
 * (which has no outlets or inlet). */
typedef struct dictobj {
    object ob;
    void *out_dictionary; /* "dictionary NAME" */
    void *out_value;      /* answers of "get", "getsize", "gettype" */
    void *out_keys;       /* "getkeys", "contains" */
    void *out_names;      /* "getnames" */
    void *inlet1;         /* the cold inlet's proxy */
    long inletnum;        /* written by the proxy */
    symbol *name;         /* registered name of the dictionary */
    _dictionary *dictionary; /* retained */
    object *editor;       /* open editor, or null */
    char embed;
    char quiet;
    struct _string *text; /* last "stringify" answer, or null */
    symbol *lastfile;     /* absolute path of the last file written, or null */
} dictobj;

/* Longest key path, and longest token of the key-value text, in bytes;
 * longer ones are cut. */
#define DICTOBJ_KEY_MAX 2047

/* Deepest brace nesting the key-value text converts into nested objects;
 * a group nested deeper is kept as one string. Far below the JSON
 * reader's own limit, and it bounds the converter's recursion. */
#define DICTOBJ_NESTING_MAX 256

/* Size of the error buffer of dictobj_dictionaryfromstring. */
#define DICTOBJ_ERROR_SIZE 256

/* Resolves a key path ("a::b::c", parts may end in "[i]") from d: 0 with
 * *out the dictionary holding the last part and *key the last part; with
 * index given, a last part "k[i]" gives key k and *index i (read as "%i":
 * decimal, 0x hexadecimal, leading 0 octal), else -1. A part naming no
 * dictionary is made as an empty one when create is set; otherwise
 * "no dictionary named %s, cannot access values" is posted for owner
 * (unless silent) and the answer is -1. A key atom that is not a symbol,
 * an integer or a string object gives -1 silently. */
kiv_err dictobj_key_parse_ex(object *owner, _dictionary *d, const atom *akey, long create,
                             _dictionary **out, symbol **key, long *index, long silent);
kiv_err dictobj_key_parse(object *owner, _dictionary *d, const atom *akey, long create,
                          _dictionary **out, symbol **key, long *index);

/* Fills dst with the count values of src as they are to be stored: a
 * dictionary, a string object, a wrapper's dictionary or an
 * "obj:dictionary:NAME" symbol of a registered dictionary become copies
 * the receiver owns; everything else is copied as it is. */
void dictobj_convertatoms(long count, const atom *src, atom *dst);

/* The type name of a value: the empty symbol for none, "null", "int",
 * "float", "symbol", "array" or an object's class name. */
symbol *dictobj_atomtotype(const atom *a);

/* Replaces an object atom by a symbol that can be sent: a registered
 * dictionary by "obj:dictionary:NAME" (retained with hold), an
 * unregistered one by that of a new unique registration with hold, else
 * "<dictionary-object>"; arrays, strings and other objects by
 * "<atomarray-object>", "<string-object>", "<other-object>". 1 when the
 * atom was replaced, else 0. */
long dictobj_atom_safety_flags(atom *a, long hold);
long dictobj_atom_safety(atom *a);
/* Releases a dictionary held by an "obj:dictionary:NAME" atom made with
 * hold. */
void dictobj_atom_release(const atom *a);

/* Sends values out of an outlet after the prefix (null or empty: as a
 * plain message), dictionaries as "dictionary NAME". Counts above 32767
 * are cut to what an outlet carries. */
void dictobj_outlet_atoms_prefix(void *out, symbol *prefix, long count, const atom *atoms);
void dictobj_outlet_atoms(void *out, long count, const atom *atoms);
void *outlet_atoms_prefix(void *out, symbol *prefix, long count, atom *atoms);
void *outlet_atomarray(void *out, object *array);

/* Makes *out (freeing a dictionary already there) from key-value text, or
 * from JSON text when json is set. 0 with a dictionary; -2 without out;
 * otherwise the reader's error (-1 also when the text holds no object),
 * with the reader's error text in err (DICTOBJ_ERROR_SIZE bytes) when
 * given, else a line in the system log. */
kiv_err dictobj_dictionaryfromstring(_dictionary **out, const char *text, long json, char *err);

/* The JSON text of key-value text, in a new block the caller frees with
 * sysmem_freeptr, and its length. Keys and string values are written as
 * escaped JSON strings; text with at least one key gives JSON that reads.
 * 0; -1 for null arguments or no memory. */
kiv_err dictobj_jsonfromstring(long *length, char **json, const char *text);

/* A dictionary from message atoms: compressed JSON, JSON ("{" first) or
 * key-value text. dictobj_dictionaryfromatoms reads the atoms' text by the
 * key-value syntax; _extended answers 0 after an attempt (*out empty when
 * none resulted) and -1 when there are no atoms or the first is neither a
 * symbol nor a string object. */
kiv_err dictobj_dictionaryfromatoms(_dictionary **out, long count, const atom *atoms);
kiv_err dictobj_dictionaryfromatoms_extended(_dictionary **out, long count, const atom *atoms);

/* The atom form of d (key ":" values..., nested dictionaries in braces),
 * in *atoms (reused and grown when *count is not 0, else new; the caller
 * frees it with sysmem_freeptr) and its length in *count. 0; -1 when
 * nothing was written. */
kiv_err dictobj_dictionarytoatoms(_dictionary *d, long *count, atom **atoms);

/* 1 when every key of pattern is in candidate with the same first value
 * (a pattern value "*", or none, matches anything); else 0. */
long dictobj_validate(_dictionary *pattern, _dictionary *candidate);

/* Registration in "dictionary": under *name, or a new unique name written
 * back when *name is null or empty; the object now registered there. */
_dictionary *dictobj_register(_dictionary *d, symbol **name);
kiv_err dictobj_unregister(_dictionary *d);
symbol *dictobj_namefromptr(_dictionary *d);
_dictionary *dictobj_findregistered_retain(symbol *name);
_dictionary *dictobj_findregistered_clone(symbol *name);
kiv_err dictobj_release(_dictionary *d);

#ifdef __cplusplus
}
#endif

#endif
