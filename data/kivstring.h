/*
 * Strings: an owned, growable, zero-terminated text. Dictionaries hold
 * their texts as string objects, and externals use them directly.
 *
 * The class "string" is registered in "nobox"; every operation below that
 * names a message is also that message, callable only directly
 * (object_method). A string has no lock: one thread changes it at a time.
 *
 * A string made without text has no block (text null, capacity 0); every
 * operation accepts it and reads it as the empty text. Lengths and counts
 * are in bytes.
 */
#ifndef KIV_DATA_KIVSTRING_H
#define KIV_DATA_KIVSTRING_H

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extra room a growing string takes beyond what an append needs, so that
 * a run of small appends does not copy the text every time. */
#define STRING_GROWTH_SLACK 512

/* The string record. Field order and sizes are seen by externals. */
typedef struct _string {
    object ob;
    char *text;           /* zero-terminated, in a block of sysmem_newptr; null when none */
    atom_long capacity;   /* size of that block in bytes; 0 when none */
} _string;

/* Makes and registers the class "string" (the class namespaces must
 * exist). Kernel start-up, main thread; later calls do nothing. 0, or -1
 * when the class cannot be made. */
kiv_err string_initclass(void);

/* A new string holding a copy of the text (capacity: its length + 1); null
 * text, or a block that cannot be had, gives a string without a block.
 * Null before string_initclass or when the object cannot be allocated.
 * Free with object_free. Any thread. */
_string *string_new(const char *text);

/* The class free method: frees the text block. Called by freeobject. */
void string_free(_string *x);

/* ("getptr") The string's own text (no copy; valid until the string next
 * changes); null for a string without a block or a null string. */
const char *string_getptr(_string *x);

/* ("reserve") When the capacity is below size, gives the string a block of
 * size bytes holding its text. 0; -1 for a null string or when memory
 * cannot be had (the string is then unchanged). */
kiv_err string_reserve(_string *x, long size);

/* ("append") Appends the text, which may be the string's own or a part of
 * it. When the length after the append would reach the capacity, the
 * capacity becomes the old capacity + the appended length +
 * STRING_GROWTH_SLACK. 0; -1 for a null argument or when memory cannot be
 * had (the string is then unchanged). */
kiv_err string_append(_string *x, const char *text);

/* ("clear") Makes the text empty; the block stays. */
void string_clear(_string *x);

/* ("replace") The text becomes a copy of the given one (which may be the
 * string's own or a part of it), as string_clear and then string_append.
 * 0; -1 as string_append (the old text is then kept). */
kiv_err string_replace(_string *x, const char *text);

/* ("chop") Removes the last n bytes (all of them when n exceeds the
 * length; nothing when n is negative). Answers the length minus n, which
 * is negative when n exceeded the length (the length itself for a negative
 * n). */
atom_long string_chop(_string *x, long n);

/* ("getvaluetext") Copies the text. With *size above 0 and *text not null:
 * into the caller's buffer of *size bytes, cut to *size - 1 bytes and
 * terminated. Otherwise into a new block of length + 1 bytes (free it with
 * sysmem_freeptr) stored in *text, and *size is set to that block size. 0;
 * -1 for a null argument or when memory cannot be had. */
kiv_err string_getvaluetext(_string *x, long *size, char **text);

/* ("setvaluetext") The text becomes a copy of the given one (which may be
 * the string's own) in a new block of its length + 1 bytes, which is the
 * new capacity. 0; -1 for a null argument or when memory cannot be had
 * (the string is then unchanged). */
kiv_err string_setvaluetext(_string *x, const char *text);

/* ("object_clone") A copy (object_clone_generic) with its own copy of the
 * text, capacity its length + 1; a string without a block gives a clone
 * without one. Null for a null string or no memory. */
_string *string_clone(_string *x);

/* ("setptr") Frees the old text block and takes ownership of the given
 * zero-terminated block of sysmem_newptr (null: no block). The capacity
 * becomes the new text's length + 1, so the block must hold at least that
 * many bytes. Setting the string's own block again changes nothing. */
void string_setptr(_string *x, char *block);

/* ("serializeblob") *handle receives a new handle of length + 1 bytes
 * holding the text and its zero (free it with sysmem_freehandle). 0; -1
 * for a null argument or when the handle cannot be allocated. */
kiv_err string_serializeblob(_string *x, kiv_handle *handle);

/* ("deserializeblob") Replaces the block by a new one of size bytes (the
 * new capacity) holding at most size - 1 bytes of the text, terminated.
 * The text may be the string's own. 0; -1 for a null argument, a size
 * below 1, or when the block cannot be allocated (the string is then
 * unchanged). */
kiv_err string_deserializeblob(_string *x, long size, const char *text);

#ifdef __cplusplus
}
#endif

#endif
