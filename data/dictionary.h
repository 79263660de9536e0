/*
 * Dictionaries: the ordered map from symbols to values behind every
 * document Kiv saves (patchers, preferences, projects) and behind the
 * default values of class attributes.
 *
 * A dictionary keeps its entries in the order their keys were first
 * added; replacing the value of an existing key keeps that key's place.
 * A value is one atom: several values under one key are an atom array
 * (data/atomarray.h), a nested dictionary an object atom holding a
 * dictionary, text an object atom holding a string (data/kivstring.h).
 *
 * Ownership. A dictionary owns the object held in an entry's value unless
 * the entry flags hold DICTIONARY_ENTRY_NOFREE or DICTIONARY_ENTRY_DATA:
 * removing or replacing the entry, or freeing the dictionary, frees that
 * object with object_free. Arrays made here for several values own their
 * object atoms, so a whole tree of nested dictionaries, arrays and strings
 * is freed with its outermost dictionary. Freeing, cloning, dumping and
 * writing a tree take stack space independent of its depth.
 *
 * Text values and the getters. Every getter except dictionary_getstring,
 * dictionary_hasentry and dictionary_entryisstring first turns a string
 * value into the symbol of its text, inside the dictionary (the string is
 * freed): text read once as a symbol stays a symbol.
 *
 * Threads. A dictionary takes no lock of its own; its table and order list
 * lock themselves unless the dictionary is read-only, and so does the
 * block that holds its entries before it has them (each step on the block
 * holds the block's lock, never while a function of the caller runs). An
 * append or removal
 * touches both one after the other, so threads that share a dictionary
 * group their calls between dictionary_transaction_lock and
 * dictionary_transaction_unlock (recursive). Dictionaries made by the JSON
 * reader are read-only and meant for one thread at a time. A dictionary
 * must not change while it is cloned, dumped or written, and must not be
 * cleared while a walk of it (dictionary_funall) runs.
 *
 * Every operation that names a message is also a message of the class
 * "dictionary" (callable only directly, with object_method). A null
 * dictionary gives -1 where the result allows; no operation checks that
 * its argument really is a dictionary.
 */
#ifndef KIV_DATA_DICTIONARY_H
#define KIV_DATA_DICTIONARY_H

#include <stdarg.h>

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "data/hashtab.h"
#include "data/linklist.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _atomarray;

/* Entry flags. */
enum {
    DICTIONARY_ENTRY_NOFREE = 1,  /* the object value belongs to someone else */
    DICTIONARY_ENTRY_DATA = 2     /* the same, for values that are no kernel objects */
};

/* One entry, a kernel object of the class "dictionary_entry". Field order
 * is seen by externals. */
typedef struct _dictionary_entry {
    object ob;
    symbol *key;
    atom value;
    atom_long flags;      /* DICTIONARY_ENTRY_ bits */
} _dictionary_entry;

/* The dictionary record. Field order is seen by externals.
 *
 * A dictionary is made without containers: table and order are null, and
 * its first DICTIONARY_BLOCK_MAX entries are kept in a block of its own
 * (their keys and entries in insertion order). The table and the order
 * list are made, holding every entry, when the dictionary outgrows the
 * block (or one is asked for a size other than the default); from then on
 * they are what they always were. So read a dictionary through the
 * functions below, never through these fields. */
typedef struct _dictionary {
    object ob;
    _hashtab *table;      /* key -> its entry, or null (above); the table
                             never frees entries */
    _linklist *order;     /* the same entries in insertion order, or null
                             with the table; frees them */
    kiv_mutex transaction;/* recursive; made by the first transaction lock */
    /* Private to the dictionary. */
    void *block;          /* the entries while there is no table, or null */
    atom_long state;      /* read-only mark, the block's lock, running walks */
} _dictionary;

/* Entries a dictionary keeps in its own block before it makes its table
 * and order list: few enough that looking a key up by comparing it with
 * each is as quick as hashing it. */
#define DICTIONARY_BLOCK_MAX 32

typedef struct _dictionary t_dictionary;

/* A function called for each entry by dictionary_funall: fn(entry, arg). */
typedef long (*dictionary_fun)(_dictionary_entry *entry, void *arg);

/* ------------------------------------------------------------ classes */

/* Makes the classes "dictionary" and "dictionary_entry" and registers them
 * in "nobox" (the class namespaces must exist). A kernel start-up step;
 * every constructor calls it on first use, so any thread may be first.
 * Later calls do nothing. 0, or -1 when a class cannot be made. */
kiv_err dictionary_initclass(void);

/* ----------------------------------------------------- making, freeing */

/* A new empty dictionary whose table has 59 slots (dictionary_new) or the
 * given count (an even count is raised by one, 0 or less gives 59). With
 * the default count the table is made when the dictionary outgrows its
 * block; with another it is made at once. Null when memory cannot be had.
 * Free with object_free. Any thread. */
_dictionary *dictionary_new(void);
_dictionary *dictionary_new_hashsize(long slots);

/* The class free method: frees every entry and every value it owns. Called
 * by freeobject; do not call it directly. */
void dictionary_free(_dictionary *d);

/* ("clear") Frees every entry (and the values they own); the dictionary
 * is left as a new one is, not read-only: its containers are freed, and a
 * table made later has the default 59 slots. 0. */
kiv_err dictionary_clear(_dictionary *d);

/* ("readonly") A non-zero flag stops the table, the order list and the
 * entry block from taking their locks; 0 makes them lock again. 0. */
kiv_err dictionary_readonly(_dictionary *d, long readonly);

/* ("getentrycount") The number of entries; 0 for null. */
atom_long dictionary_getentrycount(_dictionary *d);

/* ("funall") fn(entry, arg) for each entry in insertion order, with the
 * order list (or the entry block) unlocked during each call; fn may add
 * and remove entries. An entry another thread removes while a walk runs
 * is freed when no walk stands on it any more. */
void dictionary_funall(_dictionary *d, dictionary_fun fn, void *arg);

/* Lock / unlock the dictionary's recursive transaction mutex (made on the
 * first lock). The mutex call's result; unlock answers -1 for a dictionary
 * never locked. */
kiv_err dictionary_transaction_lock(_dictionary *d);
kiv_err dictionary_transaction_unlock(_dictionary *d);

/* Posts one line per entry, "key: %s, type %ld, value %s" (the value as
 * atom_string gives it, cut to 2047 characters), to the console, or with
 * a line feed to the system log when tosyslog is set. With recurse set a
 * nested dictionary follows its line framed by "--begin--" and "--end--",
 * and an array is followed by "-> atomarray (%ld items)" and one line
 * "%ld: %s" per element (a dictionary element framed the same way). 0. */
kiv_err dictionary_dump(_dictionary *d, long recurse, long tosyslog);

/* --------------------------------------------------------------- adding
 * Every append goes through dictionary_appendatom_flags: an existing key
 * keeps its place and gets the new value, its old value freed unless its
 * entry flags kept it (or it is the very object stored again). 0; -1 for
 * a null dictionary. An object handed over is owned by the dictionary only
 * when the result is 0: on failure the caller keeps it. */

/* ("appendlong", "appendfloat", "appendsym") One number or symbol. */
kiv_err dictionary_appendlong(_dictionary *d, symbol *key, atom_long value);
kiv_err dictionary_appendfloat(_dictionary *d, symbol *key, double value);
kiv_err dictionary_appendsym(_dictionary *d, symbol *key, symbol *value);

/* ("appendatom") A copy of the atom, entry flags 0. -1 for a null atom. */
kiv_err dictionary_appendatom(_dictionary *d, symbol *key, const atom *value);

/* The atom with the given entry flags (DICTIONARY_ENTRY_ bits). -1 for a
 * null atom, and for flag 4, which would have the dictionary free a
 * memory block as an object. */
kiv_err dictionary_appendatom_flags(_dictionary *d, symbol *key, const atom *value, long flags);

/* A new string holding a copy of the text (null text: a string without
 * text). -1 also when the string cannot be made. */
kiv_err dictionary_appendstring(_dictionary *d, symbol *key, const char *text);

/* ("appendatoms") A new atom array holding copies of the atoms, which owns
 * their objects. A count of 0 stores an empty array. -1 also for a
 * negative count or null atoms with a count above 0. */
kiv_err dictionary_appendatoms(_dictionary *d, symbol *key, atom_long count, const atom *atoms);

/* As dictionary_appendatoms, but the array owns the objects only when
 * flags hold neither DICTIONARY_ENTRY_NOFREE nor DICTIONARY_ENTRY_DATA;
 * the entry flags are 0 either way. */
kiv_err dictionary_appendatoms_flags(_dictionary *d, symbol *key, atom_long count,
                                     const atom *atoms, long flags);

/* ("appendatomarray", "appenddictionary") The array / dictionary itself,
 * now owned. -1 when it is null or of another class. */
kiv_err dictionary_appendatomarray(_dictionary *d, symbol *key, object *array);
kiv_err dictionary_appenddictionary(_dictionary *d, symbol *key, object *dict);

/* Any object, owned (flags 0) or with the given entry flags. */
kiv_err dictionary_appendobject(_dictionary *d, symbol *key, object *value);
kiv_err dictionary_appendobject_flags(_dictionary *d, symbol *key, object *value, long flags);

/* The message buffer's atoms (read one by one with binbuf_getatom) as a
 * new array that owns their objects. -1 for a null buffer or one without
 * atoms. */
kiv_err dictionary_appendbinbuf(_dictionary *d, symbol *key, void *binbuf);

/* -------------------------------------------------------------- reading
 * Missing keys give -1 and leave the out-arguments untouched unless said
 * otherwise. Atom pointers handed out point into the dictionary and stay
 * valid until the entry is replaced or removed. */

/* ("getatom") A copy of the value atom. */
kiv_err dictionary_getatom(_dictionary *d, symbol *key, atom *value);

/* ("getlong", "getfloat") atom_getlong / atom_getfloat of the value (a
 * symbol value is read as a number). */
kiv_err dictionary_getlong(_dictionary *d, symbol *key, atom_long *value);
kiv_err dictionary_getfloat(_dictionary *d, symbol *key, double *value);

/* ("getsym") A symbol value: 0. Any other value: the empty symbol and -1. */
kiv_err dictionary_getsym(_dictionary *d, symbol *key, symbol **value);

/* The text of the value, not converted: a string its text, a symbol its
 * name, a semicolon ";", a comma ",", a dollar atom n "$n" for n from 0
 * to 9 ("$0" for any other n), a dollar-symbol "$" and its name; anything
 * else the empty text. The text stays valid as long as the value (texts
 * made here are interned and live for the process). 0. */
kiv_err dictionary_getstring(_dictionary *d, symbol *key, const char **value);

/* ("getatoms") The value's atoms: an array value its own atoms (no copy),
 * any other value count 1 and the entry's own atom. With convert set (as
 * in dictionary_getatoms) string atoms among them are turned into symbols
 * first. -1 also for a null dictionary or out-argument. */
kiv_err dictionary_getatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms);
kiv_err dictionary_getatoms_ext(_dictionary *d, symbol *key, long convert, atom_long *count,
                                atom **atoms);

/* ("copyatoms") As dictionary_getatoms, then a copy in a new block the
 * caller frees with sysmem_freeptr (null for a count of 0). */
kiv_err dictionary_copyatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms);

/* *value is set to null first; an object value gives it and 0, anything
 * else -1. */
kiv_err dictionary_getobject(_dictionary *d, symbol *key, object **value);

/* ("getatomarray") dictionary_getobject, and -1 when the object is not an
 * atom array (*value still holds it). */
kiv_err dictionary_getatomarray(_dictionary *d, symbol *key, object **value);

/* ("getdictionary") The same for dictionaries, except that *value is left
 * untouched when the key is missing or holds no object. */
kiv_err dictionary_getdictionary(_dictionary *d, symbol *key, object **value);

/* The getter of the same type; on any failure the out-argument gets the
 * default. The getter's result. */
kiv_err dictionary_getdeflong(_dictionary *d, symbol *key, atom_long *value, atom_long def);
kiv_err dictionary_getdeffloat(_dictionary *d, symbol *key, double *value, double def);
kiv_err dictionary_getdefsym(_dictionary *d, symbol *key, symbol **value, symbol *def);
kiv_err dictionary_getdefstring(_dictionary *d, symbol *key, const char **value,
                                const char *def);
kiv_err dictionary_getdefatom(_dictionary *d, symbol *key, atom *value, const atom *def);

/* As dictionary_getatoms; on failure only *atoms is set, to def (the count
 * is left to the caller). dictionary_copydefatoms is the same call: it
 * makes no copy. */
kiv_err dictionary_getdefatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms,
                               atom *def);
kiv_err dictionary_copydefatoms(_dictionary *d, symbol *key, atom_long *count, atom **atoms,
                                atom *def);

/* ("get_ex") The atoms at a key path: parts separated by "::", each part
 * but the last naming a nested dictionary, optionally as name[index] for
 * the dictionary at that index of the name's atoms; the last part names
 * the atoms, name[index] picking one of them (count 1, or count 0 and a
 * null pointer past the end). A missing last name gives 0 and no atoms.
 * -1 when a step fails, with "no dictionary named %s, cannot get value",
 * "index %ld out of range for dictionary named %s" or "index %ld for
 * dictionary named %s is not itself a dictionary" written into errstr
 * when it is not null (nothing is posted). errstr, when given, holds 2048
 * bytes (dictionary_get_ex_n takes its size). Paths longer than 2047
 * characters are cut. */
kiv_err dictionary_get_ex(_dictionary *d, symbol *path, atom_long *count, atom **atoms,
                          char *errstr);
kiv_err dictionary_get_ex_n(_dictionary *d, symbol *path, atom_long *count, atom **atoms,
                            char *errstr, long errsize);

/* 1 when the key exists, else 0 (no conversion). */
long dictionary_hasentry(_dictionary *d, symbol *key);

/* 1 when the value is a string / an atom array / a dictionary, else 0.
 * Only dictionary_entryisstring leaves a string value as it is. */
long dictionary_entryisstring(_dictionary *d, symbol *key);
long dictionary_entryisatomarray(_dictionary *d, symbol *key);
long dictionary_entryisdictionary(_dictionary *d, symbol *key);

/* ("getkeys") A new array of every key in table order (the order of
 * hashtab_getkeys, not insertion order). ("getorderedkeys") The same in
 * insertion order. Free the array with dictionary_freekeys. No keys: a
 * null array and 0. -1 for null out-arguments or no memory. */
kiv_err dictionary_getkeys(_dictionary *d, long *count, symbol ***keys);
kiv_err dictionary_getkeys_ordered(_dictionary *d, long *count, symbol ***keys);

/* ("freekeys") Frees a key array. */
void dictionary_freekeys(_dictionary *d, long count, symbol **keys);

/* The key at that insertion index, or null. */
symbol *dictionary_getorderedkey(_dictionary *d, atom_long index);

/* ------------------------------------------------------------- removing */

/* ("deleteentry") Removes the entry and frees the value it owns. -1 when
 * missing. */
kiv_err dictionary_deleteentry(_dictionary *d, symbol *key);

/* Removes the entry without freeing its value, which the caller takes
 * over. -1 when missing. */
kiv_err dictionary_chuckentry(_dictionary *d, symbol *key);

/* --------------------------------------------------------------- copying
 * Cloning an entry: a value that is no object is copied; an object the
 * entry does not own is shared with the same flags; an owned object is
 * cloned (dictionaries, arrays and strings in full depth, other objects
 * with object_clone) and the clone stored with flags 0. An object that
 * cannot be cloned is reported on the system log ("dictionary_clone_cb:
 * non-clonable entity for key %s; class is %s") and stored as an object
 * atom holding null. */

/* ("object_clone", "newcopy") A new 59-slot dictionary with clones of
 * every entry, in order. Null for null or no memory. */
_dictionary *dictionary_clone(_dictionary *d);

/* Clears dst, then appends clones of every entry of src. -1 when either is
 * null or both are the same. */
kiv_err dictionary_clone_to_existing(_dictionary *src, _dictionary *dst);

/* Appends clones of every entry of src to dst (an existing key takes the
 * clone as its new value). -1 as above. The merge is the same call. */
kiv_err dictionary_copy_to_existing(_dictionary *src, _dictionary *dst);
kiv_err dictionary_merge_to_existing(_dictionary *src, _dictionary *dst);

/* ("copyunique") Appends clones of the entries of src whose key dst lacks
 * (the log line then names dictionary_copyunique_cb). 0. */
kiv_err dictionary_copyunique(_dictionary *dst, _dictionary *src);

/* Appends clones of the entries of src whose key is in the null-terminated
 * array. 0. */
kiv_err dictionary_copyentries(_dictionary *src, _dictionary *dst, symbol **keys);

/* The per-entry functions of the copies and the dump, for linklist_funall:
 * clone_cb and clone_some_entries_cb append a clone of the entry to the
 * dictionary arg (clone_some_entries_cb only when its key is in the null
 * terminated array the dictionary_copyentries call gave); copyunique_cb
 * does so when arg lacks the key; dump_cb posts the entry as
 * dictionary_dump does without recursion. 0. */
long dictionary_clone_cb(_dictionary_entry *entry, void *arg);
long dictionary_copyunique_cb(_dictionary_entry *entry, void *arg);
long dictionary_clone_some_entries_cb(_dictionary_entry *entry, void *arg);
long dictionary_dump_cb(_dictionary_entry *entry, void *arg);

/* ----------------------------------------------------------- text forms */

/* A new dictionary from "@key value..." text (parsed with atom_setparse,
 * stored by attr_args_dictionary); empty text gives an empty dictionary.
 * Null when no dictionary can be made, or when the text holds more than
 * 32767 atoms (an error is posted; nothing is kept). */
_dictionary *dictionary_fromtext(const char *text);

/* Formats into 4096 bytes (longer output is cut), then
 * dictionary_fromtext. */
_dictionary *dictionary_sprintf(const char *fmt, ...);
_dictionary *dictionary_vsprintf(const char *fmt, va_list args);

/* Size of the text buffer of dictionary_sprintf. */
#define DICTIONARY_SPRINTF_SIZE 4096

/* The dictionary of a JSON text whose top-level value is an object (its
 * containers read-only); null for any other text. A leading byte-order
 * mark is skipped. */
_dictionary *dictionary_fromjson(const char *text);

/* ("serializeblob") The dictionary's JSON text (as the JSON writer writes
 * it, zero-terminated) in a new handle, trimmed to the text, that the
 * caller frees with sysmem_freehandle. The writer's result; -1 for null
 * arguments or no writer. */
kiv_err dictionary_serializeblob(_dictionary *d, kiv_handle *handle);

/* ("deserializeblob") Parses the zero-terminated JSON text; when its
 * top-level value is an object, the dictionary's content is replaced by
 * it (read-only containers) and the old content freed; otherwise the
 * dictionary is unchanged. size is not used. The reader's result. */
kiv_err dictionary_deserializeblob(_dictionary *d, long size, const char *text);

/* ------------------------------------------------------ JSON of arrays */

/* ("serializeblob" of atom arrays) The array's JSON text in a new handle
 * (free it with sysmem_freehandle). The writer's result; -1 for null
 * arguments. */
kiv_err atomarray_serializeblob(struct _atomarray *x, kiv_handle *handle);

/* ("deserializeblob" of atom arrays) Parses the zero-terminated JSON text;
 * when its top-level value is an array, the array takes over its atoms,
 * with string objects turned into symbols, and now owns their objects
 * (flag 1). The old content is freed with the parsed array, its objects
 * only when this array owned them. Any other result leaves the array
 * unchanged. size is not used. The reader's result. */
kiv_err atomarray_deserializeblob(struct _atomarray *x, long size, const char *text);

/* --------------------------------------------------------------- files */

/* Reads a JSON file, named by file name and folder, into a new dictionary
 * (*d null first, then the dictionary when the top-level value is an
 * object; another value is freed). The file is read as text by the file
 * layer's text reader (path_readtextfile: UTF-16 with a byte-order mark
 * and Mac Roman become UTF-8), or as bytes when no file layer is
 * installed. Only a regular file of at most 256 MB is read: a folder, a
 * FIFO or a device answers EINVAL and a larger file EFBIG, each with a
 * posted error. A parse error, or a file that is not text, writes
 * "dictionary_read error in %s:\n" with the file name and the reason to
 * the system log. 0; the platform's error code when the file cannot be
 * opened or read; -1 for a parse error, a file that is not text, a folder
 * the path layer cannot name, or no reader. The threads of
 * path_readtextfile. */
kiv_err dictionary_read(const char *filename, short path, _dictionary **d);

/* Writes the dictionary's JSON text to the named file in the folder: into
 * a temporary file beside it, renamed over the old one (data/atomicfile.h:
 * permission bits kept, a symbolic link followed to its target), so a
 * failure leaves the old file whole. When the file cannot be created posts "error
 * %d writing %s" and answers that error (the platform's code); 0, or the
 * error of the write. -1 for null arguments or a folder the path layer
 * cannot name. */
kiv_err dictionary_write(_dictionary *d, const char *filename, short path);

/* YAML files, through the class "yaml" of a loadable external, made in
 * "nobox" on first use. Without that class both post an error and answer
 * -1. Otherwise the class's "dictionary_yamlread" / "dictionary_yamlwrite"
 * answer. dictionary_yaml_init makes the instance (tried again at each
 * call until it exists). */
void dictionary_yaml_init(void);
kiv_err dictionary_read_yaml(const char *filename, short path, _dictionary **d);
kiv_err dictionary_write_yaml(_dictionary *d, const char *filename, short path);

/* --------------------------------------------------------------- entries */

/* A new entry holding a copy of the atom (an empty atom for null), flags
 * 0. Null when memory cannot be had. */
_dictionary_entry *dictionary_entry_new(symbol *key, const atom *value);

/* The class free method: dictionary_entry_freevalue. */
void dictionary_entry_free(_dictionary_entry *entry);

/* Frees an object value unless the entry flags keep it. The value atom is
 * left as it was. */
void dictionary_entry_freevalue(_dictionary_entry *entry);

/* ("getkey", "getvalue") The key; a copy of the value atom. */
symbol *dictionary_entry_getkey(_dictionary_entry *entry);
void dictionary_entry_getvalue(_dictionary_entry *entry, atom *value);

/* ("getvalues") The entry's atoms as dictionary_getatoms_ext gives them. */
void dictionary_entry_getvalues(_dictionary_entry *entry, atom_long *count, atom **atoms);
void dictionary_entry_getvalues_ext(_dictionary_entry *entry, long convert, atom_long *count,
                                    atom **atoms);

/* When the atom holds a string: the atom becomes the symbol of its text
 * and the string is freed. Any other atom is left alone. */
void string_toatom(atom *a);

#ifdef __cplusplus
}
#endif

#endif
