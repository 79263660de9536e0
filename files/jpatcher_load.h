/*
 * Patcher loading from JSON and device documents.
 *
 * A JSON patcher file is read, parsed and handed to the patcher class
 * ("jpatcher" in "nobox") as its "patcher" sub-dictionary, with the load's
 * "arguments", "filename", "vol" and "classnamespace" put in first.
 *
 * The parse cache: during one outermost JSON load every file parsed is
 * kept (keyed by "<name>+<path id>"), so an abstraction used many times is
 * parsed once; each use rewrites the cached dictionary's "arguments",
 * "filename", "vol" and "classnamespace" in place. The cache and every
 * dictionary in it are freed when the outermost load returns: what a
 * patcher keeps from the dictionary it was made from must be its own copy.
 *
 * Device documents ('qkvd') are chunk files: a 4-byte tag (its characters
 * in file order), a 4-byte little-endian length, then that many bytes. The
 * loader reads the 'ampf' chunk (4 bytes: the device kind 'aaaa', 'iiii' or
 * 'mmmm') and then the 'ptch' chunk (JSON text of a patcher, or a
 * collective image beginning "kv@c"). Every length is checked against
 * what the file holds.
 *
 * Main thread only; the cache and the load depth are process-wide.
 */
#ifndef KIV_FILES_JPATCHER_LOAD_H
#define KIV_FILES_JPATCHER_LOAD_H

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"
#include "files/path.h"
#include "files/sysfile.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* The symbol the loader binds to the "patcher" dictionary it stamped with
 * "filename" and "vol" while the patcher is made from it; any other
 * dictionary gives a patcher no file. */
#define JPATCHER_LOADSTAMP_SYMBOL "#jpatcher_loadstamp"

/* The symbol the loader binds, while the patcher is made, to that same
 * dictionary when the document is the load's own and is freed as the load
 * ends (kept in no parse cache), else to null. The patcher may then free
 * each element of its "boxes" and "lines" once it has made the box or cord
 * from it, leaving A_NOTHING in its place, and drop the "boxes" entry once
 * every box is made: a large file's dictionaries go as its objects come
 * instead of staying beside them all. */
#define JPATCHER_LOADCONSUME_SYMBOL "#jpatcher_loadconsume"

/* The patcher test reads at most this many leading bytes. */
#define JPATCHER_SNIFF_BYTES 256

/* 1 when the first JPATCHER_SNIFF_BYTES bytes of the file (fewer for a
 * shorter file) hold "patcher" in double quotes; 0 otherwise, also when
 * the file cannot be opened. */
long jpatcher_dictionaryfile_isjpatcher(const char *name, pathid path);

/* Loads a JSON patcher file: null when it fails the patcher test, cannot
 * be opened ("can't load patcher: error %d opening %s") or parsed. The
 * namespace (null or empty: "box") is where the patcher finds the classes
 * of its boxes. */
object *jpatcher_load_namespace(const char *name, pathid path, long argc, atom *argv,
                                symbol *classnamespace);
object *jpatcher_load(const char *name, pathid path, long argc, atom *argv);

/* Whether the file still reads as a patcher: 0 when its text parses as a
 * JSON object; else -1 with the loader's error posted (as a load of it
 * would), so that a caller can keep what it has instead of loading. */
long jpatcher_checkfile(const char *name, pathid path);

/* Parses length bytes of JSON text and builds the patcher; on a parse
 * error posts "error parsing patcher file %s" and the reader's message.
 * The parsed dictionary goes into the parse cache when one exists and a
 * name is given, else it is freed (used up as the patcher is made: see
 * JPATCHER_LOADCONSUME_SYMBOL). jpatcher_load_frombuffer with no text
 * or a length of 0 makes an empty patcher. */
object *jpatcher_load_frombuffer_namespace(const char *name, pathid path, const char *text,
                                           long length, long argc, atom *argv,
                                           symbol *classnamespace);
object *jpatcher_load_frombuffer(const char *name, pathid path, const char *text, long length,
                                 long argc, atom *argv);

/* Builds the patcher from a top-level dictionary (which stays the
 * caller's, changed as described above); posts "patcher file %s missing
 * patcher!" without a "patcher" sub-dictionary. Without a name and a
 * non-zero path the "filename" and "vol" the dictionary holds are removed:
 * such a patcher has no file. */
object *jpatcher_load_fromdictionary_namespace(const char *name, pathid path,
                                               struct _dictionary *d, long argc, atom *argv,
                                               symbol *classnamespace);
object *jpatcher_load_fromdictionary(const char *name, pathid path, struct _dictionary *d,
                                     long argc, atom *argv);

/* The number of JSON loads under way (read by the patcher layer). */
long jpatcher_loaddepth(void);

/* Loads JSON text inside the loader's bracket (lowload_preload and
 * lowload_postload, the no-unlock flag set), so that a top-level buffer
 * load sends loadbang. */
object *lowload_jpatcher_frombuffer(const char *text, long length);

/* The same with the table (a hash table, the caller's) as the attribute
 * prototype of the patcher made. */
object *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long length,
                                                      void *table);

/* The 'ptch' data of a device document in a new handle (*out; the caller
 * frees it with sysmem_freehandle): 0, or -1 when the file cannot be
 * opened, has no 'ampf' chunk of at least 4 bytes followed by a 'ptch'
 * chunk, or a chunk runs past the end of the file. Records the device
 * kind in the device information of a device load under way. */
long loader_loadqkvd_tohandle(const char *name, pathid path, kiv_handle *out);

/* From the file's position, the next chunk with the tag (0: any): 0 with
 * *tag, *length and *out (a new handle of the chunk's data, freed by the
 * caller) set; -1 when the file ends first, a length runs past the end of
 * the file, or the data cannot be read or held. */
long loader_loadqkvd_nextblock_oftype(sysfile *f, uint32_t *tag, uint32_t *length,
                                      kiv_handle *out);

/* Builds a device's patcher from its 'ptch' data (JSON text or a
 * collective image): the application object is asked "checkpatcherversion"
 * when the patcher names an "appversion"; the table (null: one made here)
 * becomes the patcher's attribute prototype. The patcher, or null. */
object *lowload_jpatcher_fromqkvd_data(const char *name, const char *data, long length,
                                       void *table);

/* During a device load: whether the patcher is the device's top patcher
 * (the first one asked becomes it); null forgets the recorded patcher and
 * answers 1. Outside a device load: 0. */
long fileutils_is_lowload_qkvd(object *patcher);

/* The device-information dictionary of the innermost device load on this
 * thread ("name", "qkvdtype", "patcher", "collective", "frozen"), or null. */
struct _dictionary *fileutils_get_qkvd_info(void);

#ifdef __cplusplus
}
#endif

#endif
