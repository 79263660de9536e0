/*
 * Atom buffers: a counted atom list in one memory block, the form in which
 * boxes keep the text typed into them. Made from message text by the
 * tokenizer, written back with the symbol rules of message text, evaluated
 * as messages, and converted to and from message buffers. Also here: the
 * small routine that reads a whole text file into a handle.
 *
 * Object-box text is read and written with the flags
 * READATOM_COMMA_ORDINARY | READATOM_SEMI_ORDINARY (3): commas and
 * semicolons inside it are ordinary characters of symbols.
 *
 * A buffer has no lock: it belongs to one thread at a time.
 */
#ifndef KIV_DATA_ATOMBUF_H
#define KIV_DATA_ATOMBUF_H

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"

#include "data/binbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One block of the sysmem family (sysmem_ptrsize, sysmem_resizeptr and
 * sysmem_freeptr take it): the count, then the atoms (room for one
 * even when empty). */
typedef struct atombuf {
    int64_t count;
    atom atoms[1];
} atombuf;

/* The most atoms box text holds: a longer text keeps its first
 * ATOMBUF_TEXT_MAX atoms (after the bug "atombuf_text"). */
#define ATOMBUF_TEXT_MAX 4096
/* The most arguments atombuf_eval passes on: $1..$19. Further arguments
 * are not passed (no dollar atom of box text can name them). */
#define ATOMBUF_EVAL_ARGS_MAX 19
/* atombuf_count reports at most this many (a 16-bit count). */
#define ATOMBUF_COUNT_MAX 32767

/* A new buffer holding a copy of count atoms (left unset when atoms is
 * null; a negative count gives an empty buffer), or null when memory
 * cannot be had. Free it with atombuf_free. */
atombuf *atombuf_new(long count, const atom *atoms);
void atombuf_free(atombuf *x);
/* The count as a 16-bit value: at most ATOMBUF_COUNT_MAX. */
short atombuf_count(atombuf *x);

/* A new buffer of the atoms read by binbuf_getatom from the positions to
 * the end: (count of b minus skipped) atoms, when the positions stand
 * after that many atoms. Null when memory cannot be had. */
atombuf *atombuf_frombinbuf(binbuf *b, long typeoffset, long valoffset, long skipped);

/* atombuf_replaceargs with '#' and keep_unfilled 0. */
long atombuf_replacepoundargs(atombuf *x, long argc, atom *argv);
/* atom_replacearg on every atom (argv holds argc atoms, argv[n] replacing
 * "<marker>n"); 1 when any atom was replaced, else 0. */
long atombuf_replaceargs(atombuf *x, long argc, atom *argv, char marker, long keep_unfilled);

/* atombuf_text_flags with flags 0. */
void atombuf_text(atombuf **x, char **text, long size);
/* Frees *x and stores a new buffer read from the first size bytes of *text
 * with readatom_flags and the flags; semicolons and commas stay atoms. A
 * text without atoms gives an empty buffer. When memory cannot be had *x
 * is left as it was. */
void atombuf_text_flags(atombuf **x, char **text, long size, long flags);

/* atombuf_totext_flags with flags 0. */
long atombuf_totext(atombuf *x, kiv_handle h, long *len);
/* Writes the atoms as message text into the handle (resized to the text;
 * no terminating 0; an empty buffer gives 0 bytes), symbols escaped with
 * the flags (1: commas, 2: semicolons left as they are). 0, or 1 when the
 * handle cannot grow (resized to 1 byte, length 0). */
long atombuf_totext_flags(atombuf *x, kiv_handle h, long *len, long flags);

/* Evaluates the atoms with aeval; the argc atoms of argv become $1..$n
 * (at most ATOMBUF_EVAL_ARGS_MAX), behind a leading integer 0. */
void *atombuf_eval(atombuf *x, long argc, atom *argv, object *receiver);

/* Frees *x and stores a new buffer of the atoms, converted as by
 * atombuf_set. The selector is ignored. */
void atombuf_replace(atombuf **x, symbol *s, long count, atom *atoms);
/* Converts count atoms from index first (all atoms when both are 0) as
 * binbuf_set converts: "$" symbols by the setting conversion, symbols
 * beginning with "," or ";" into comma and semicolon atoms, others
 * unslashed. Indices outside the buffer are skipped. */
void atombuf_set(atombuf *x, long first, long count);
/* Frees *x and stores a new buffer: the converted new atoms followed by
 * the old ones (prepend) or the old ones followed by them (append). */
void atombuf_prepend(atombuf **x, symbol *s, long count, atom *atoms);
void atombuf_append(atombuf **x, symbol *s, long count, atom *atoms);

/* The atom at *index, and *index + 1: 0; 1 (the index unchanged) when the
 * index is outside the atoms. */
long atombuf_next(atombuf *x, long *index, atom *a);
/* The first atom: 0; 1 when the buffer is empty. */
long atombuf_firstatom(atombuf *x, atom *a);
/* Overwrites the atom at the index; an index outside changes nothing. */
void atombuf_subst(atombuf *x, atom *a, long index);
/* Bit 1: the first atom is the symbol "patcher" or "p"; bit 2: one of the
 * atoms before the last is a semicolon or comma. 0 when empty. */
long atombuf_misc(atombuf *x);
/* Writes up to count atoms (at most the buffer's) as plain atoms for
 * saving: numbers as they are; a symbol as the symbol of its escaped text;
 * semicolon and comma as the symbols ";" and ","; a dollar argument as
 * "$<n>"; a dollar symbol as "$<escaped text>"; object atoms leave their
 * output unwritten. atombuf_set turns them back. */
void atombuf_save(atombuf *x, atom *out, long count);
/* When the first atom is the symbol s: the integers that follow it, as
 * 64-bit values in a new handle the caller frees, and their number: 0
 * (the warning "extra baggage after <s>" when something else follows).
 * 1 when the first atom is not s; -1 when no handle can be had. */
long atombuf_gethandle(long count, atom *atoms, kiv_handle *h, long *n, symbol *s);

/* Reads a whole text file (line breaks made line feeds, a UTF-8
 * byte-order mark dropped) into a new handle the caller frees, and its
 * size: 0; 1 after "<name>: can't open", "<name>: read failed" or the
 * alert "Not enough memory to open <name>". Main thread. */
long readtohandle(const char *name, short path, char ***h, long *size);

#ifdef __cplusplus
}
#endif

#endif
