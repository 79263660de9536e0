/*
 * Message buffers: a sequence of messages held as typed atoms, with
 * semicolon and comma atoms between them, in one relocatable handle. This
 * header also holds the message text a buffer is written as and read from,
 * the evaluation of messages to the objects bound to symbols, and the
 * legacy binary message file of type 'kivb'.
 *
 * Handle layout: one type byte per atom from offset 0, a 0 byte after the
 * last, free room up to the value offset; from there the 8-byte values of
 * the atoms in order (semicolons and commas have none). An atom is
 * addressed by its type position and its value position (the offset of
 * its value from the value offset), both starting at 0.
 *
 * A buffer has no lock: it belongs to one thread at a time. The functions
 * of the binary file (bf_, bs_) keep one process-wide state, so one such
 * file is written, or read through bf_openfrombytes, at a time.
 */
#ifndef KIV_DATA_BINBUF_H
#define KIV_DATA_BINBUF_H

#include <stdarg.h>

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message buffer: a legacy kernel class "binbuf" with the tiny header. */
typedef struct binbuf {
    struct messlist *messlist;  /* tiny header */
    ptr_int magic;
    kiv_handle handle;          /* the storage (layout above) */
    int64_t valoffset;          /* where the value area begins; 8 when empty */
    int64_t count;              /* number of atoms (type bytes) */
    int64_t size;               /* bytes in use in the handle; 8 when empty */
} binbuf;

/* Atoms one message may hold in binbuf_insert, and the message stack of
 * eval. */
#define BINBUF_MESSAGE_MAX 4096
/* Atoms binbuf_valistinsert gathers from one format. */
#define BINBUF_FORMAT_MAX 32

/* Set to 1 when a buffer's handle cannot grow (the text reader reads it). */
extern long g_binbuf_error;
/* The format of the last file read: 0 text, 1 old binary (refused), 2
 * binary. */
extern long g_binbuf_format;
/* The float correction of message text (see binbuf_totext); set, and
 * nothing in Kiv clears it. */
extern long g_kiv_floatcorrect;

/* ------------------------------------------------------------- buffers */

/* Installs the legacy class "binbuf" (messages "set" and "append") on
 * first use and answers its message list. */
messlist *c_binbuf(void);

/* An empty buffer, or null when memory cannot be had. Free it with
 * freeobject or object_free. */
binbuf *binbuf_new(void);
/* The class's free method: frees the handle. */
void binbuf_free(binbuf *x);
/* Back to the empty state. */
void binbuf_clear(binbuf *x);
/* The atom count. */
long binbuf_countatoms(binbuf *x);

/* Appends n atoms. grow leaves room in the type area (8 bytes for every
 * 32 needed) so that later appends need not move the values; keepsize
 * keeps a handle larger than needed and resizes only when it is too small.
 * 0, or -1 after the warning "couldn't grow binbuf to <size>" (with
 * g_binbuf_error set) when the handle cannot grow; the buffer is then
 * unchanged. */
long binbuf_insq(binbuf *x, short n, atom *av, long grow, long keepsize);

/* Converts the caller's atoms in place (symbols beginning with "$" by the
 * setting conversion, dollarprocess; symbols beginning with "," or ";"
 * become comma or semicolon atoms; other symbols are unslashed), empties
 * the buffer and appends them. The selector is ignored. Also the "set"
 * message. */
void binbuf_set(binbuf *x, symbol *s, long ac, atom *av);
/* The same conversion, then appends them with room to grow. Also the
 * "append" message. */
void binbuf_append(binbuf *x, symbol *s, long ac, atom *av);
/* Appends one message: the atoms (symbols "#<digit>..." turned into
 * dollar atoms in the caller's array by dollarprocess2) and a semicolon.
 * Nothing for ac <= 0; more than BINBUF_MESSAGE_MAX atoms warn "message
 * too long" and the first BINBUF_MESSAGE_MAX are kept. */
void binbuf_insert(binbuf *x, symbol *s, long ac, atom *av);
/* Appends one message made from the format letters: "f" a double (stored
 * rounded to single precision), "l" a 32-bit int, "s" a symbol, "o" an
 * object; other characters are skipped. Letters past the
 * BINBUF_FORMAT_MAX-th are not read. */
void binbuf_vinsert(binbuf *x, const char *fmt, ...);
void binbuf_valistinsert(binbuf *x, const char *fmt, va_list args);
/* Appends count integer atoms taken from a handle of 64-bit integers (at
 * most as many as the handle holds). */
void binbuf_inshandle(binbuf *x, kiv_handle h, long count);

/* Reads the atom at the positions into *a and advances them; answers
 * non-zero at the end (the positions stay), else 0. */
long binbuf_getatom(binbuf *x, long *typeoffset, long *valoffset, atom *a);
/* The next atom as a 32-bit integer: 0 and its low 32 bits, or 1 when it
 * is no integer or there is none (the positions still advance past it). */
long binbuf_getint32(binbuf *x, long *typeoffset, long *valoffset, int32_t *out);
/* 0 when the next atom is a semicolon, else non-zero. */
long binbuf_getsemi(binbuf *x, long *typeoffset, long *valoffset);
/* Removes the atoms from the first positions up to the end positions, as
 * binbuf_getatom walked over them. Ranges outside the buffer change
 * nothing. */
void binbuf_delete(binbuf *x, long fromtype, long totype, long fromval, long toval);

/* 1 when the first atom is one of the symbols "kiv", "new", "#N", "table"
 * (the words a loadable message file begins with), else 0. */
long binbuf_chkload(binbuf *x);
/* When the first atom is the symbol s: the integers that follow it, as
 * 64-bit values in a new handle the caller frees (*count of them; the
 * warning "extra baggage after <s>" when something else follows), and 0.
 * Otherwise 1, and 1 with a null handle after the alert "no space for
 * table" when no handle can be had. */
long binbuf_gethandle(binbuf *x, kiv_handle *h, long *count, symbol *s);

/* ---------------------------------------------------------- text form */

/* Writes the message text into the handle (resized to the text; no
 * terminating 0) and its length into *len. Integers "%lld"; floats with
 * six decimals, trailing zeros removed ("2." for 2) and, while
 * g_kiv_floatcorrect is set, rounded where the decimals show a binary
 * rounding error ("3." for 2.99999); symbols escaped and quoted so that
 * they read back as the same symbol; "(<class>)" for objects; ";" and a
 * carriage return for a semicolon; "," for a comma; "$<n>" and "$<text>"
 * for the dollar kinds. Single blanks between pieces, none before ";" or
 * "," or after ";". 0; an empty buffer answers length 0 and leaves the
 * handle alone; 1 when the handle cannot grow (it is resized to 1 byte,
 * length 0). */
long binbuf_totext(binbuf *x, kiv_handle h, long *len);
/* Replaces the content by the atoms read from the first size bytes of the
 * text (*text). Text that is not UTF-8 is read as Mac Roman. 0, or 1 when
 * the buffer cannot grow (it is then left empty). */
long binbuf_text(binbuf *x, char **text, long size);
/* Appends the atoms read from the text, semicolons and commas turned into
 * the symbols ";" and ",". 0 or 1 as binbuf_text (the buffer is emptied on
 * failure). */
long binbuf_addtext(binbuf *x, char **text, long size);
/* The reader behind the two: replace non-zero empties the buffer first. */
long binbuf_dotext(binbuf *x, char **text, long size, long replace);
/* Replaces each typographic single quotation mark (U+2018, U+2019) of the
 * UTF-8 text by a double-quote character, in place, and answers the new
 * length; when the text shrank, a 0 byte follows it. A malformed sequence
 * ends the pass (the rest is kept as it is). */
long binbuf_smartquotestoquotes(char *text, long size);

/* Escapes a symbol's text for message text (flags 0) into out, which
 * holds 32768 bytes: 1 when anything was escaped, else 0 and an empty
 * output. */
long slash(char *out, const char *text);

/* ------------------------------------------------------------- files */

/* Loads a file into the buffer (cleared first). binary non-zero: the
 * legacy binary file ("<name>: bad magic number" and -1 for a bad header;
 * 1 for an old-format, unreadable or broken file); otherwise message text
 * ("<name>: can't load, error <n>" and -1 when it cannot be read). 0 on
 * success; g_binbuf_format tells which format was read. Main thread. */
long binbuf_read(binbuf *x, const char *name, short path, long binary);
/* Refuses a file of the old binary format: "<name>: can't read old format
 * files", 1. The tool file is not used. */
long binbuf_oldread(binbuf *x, void *toolfile, const char *name);
/* binbuf_writefiletype. */
long binbuf_write(binbuf *x, const char *name, short path, long binary);
/* Writes the buffer as the legacy binary file (binary non-zero) or as
 * message text with line feeds after the semicolons. The file is replaced
 * as data/atomicfile.h says (a temporary file renamed over it at the end;
 * permission bits kept, a symbolic link followed to its target), so an
 * existing file is either kept whole or replaced whole. 0, or 1 after
 * "<name>: error <n> creating file" or "... writing file". Main thread. */
long binbuf_writefiletype(binbuf *x, const char *name, short path, long binary);

/* ------------------------------------------------------------ evaluation
 *
 * An argument array holds element 0 (the load number, or 0) and then the
 * arguments: argc arguments need argc + 1 atoms, and $n is argument n for
 * 1 <= n <= argc. A message list reads "receiver message ; receiver
 * message , message ; ...": after a semicolon the next atom names the
 * receiver (the object bound to the symbol), a comma sends another message
 * to the same receiver. A receiver given by the caller receives the first
 * message without a name. Errors are posted and evaluation goes on with
 * the next message. Evaluation runs on the calling thread; the messages
 * may change or free the buffer evaluated (it reads a copy), and a message
 * may free its receiver (the messages after its comma are then dropped up
 * to the next semicolon). */

/* Evaluates the buffer with the ten atoms of argpad (a new load number and
 * the argc atoms of argv as $1..$9) and a message stack of
 * BINBUF_MESSAGE_MAX atoms; the result of the last message sent, or
 * null. */
void *binbuf_eval(binbuf *x, long argc, atom *argv, object *receiver);
/* The same with a message stack of stacksize atoms, or, for 0, of the
 * buffer's size in bytes plus 20 (messages hold at most 32767 atoms). */
void *binbuf_eval_dynamic(binbuf *x, long argc, atom *argv, object *receiver, long stacksize);
/* Evaluates with the caller's argument array itself (argc + 1 atoms). */
void *binbuf_make(binbuf *x, long argc, atom *argv, object *receiver);
/* Loads a message file: a "table" file goes to the table hook and its
 * answer is returned; anything else is evaluated with the caller's
 * argument array, and the result is returned only when it is the newest
 * object made (g_kiv_newest), else null. */
void *binbuf_loadeval(binbuf *x, long argc, atom *argv, object *receiver);

/* eval_internal with a message stack of BINBUF_MESSAGE_MAX atoms. */
void *eval(kiv_handle h, long valoffset, long argc, atom *argv, object *receiver);
/* Evaluates the atoms of a buffer's handle (value area at valoffset),
 * assembling each message in the caller's stack of stacksize atoms. */
void *eval_internal(kiv_handle h, long valoffset, long argc, atom *argv, object *receiver,
                    atom *stack, long stacksize);
/* Evaluates an atom array (count atoms). Symbols "#i<1-9>..." and
 * "#f<1-9>..." (unreplaced placeholders of box text) are sent as the
 * integer 0 and the float 0. */
void *aeval(long count, atom *atoms, long argc, atom *argv, object *receiver);

/* ------------------------------------------- legacy binary message file
 *
 * Header: a 32-bit little-endian version, 2 or 3 (3: patchers open
 * without the possibility to unlock them). Then atoms, each a tag byte
 * (high nibble the kind, low nibble an inline value or a size) and the
 * bytes its kind needs; symbols are named at their first use and then
 * referred to by index. */

/* Header versions. */
#define BF_VERSION 2
#define BF_VERSION_LOCKED 3
/* The longest symbol name kept when reading; longer names are cut. */
#define BF_NAME_MAX 4095

/* Written with version BF_VERSION_LOCKED when set. 0 by default. */
extern long g_bf_writelocked;

/* Starts writing the file (under a temporary name beside it): 0, or 1
 * after "<name>: error <n> creating file". binary 0 is not supported (the
 * bug "bf_opentowrite"; nothing is written). */
long bf_opentowrite(const char *name, short path, long binary);
/* Writes one atom. Integers of 2147483648 or more warn "bf_putatom: atom
 * contains value too big for binbuf!" and keep their low 32 bits; objects
 * are refused (the bug "bf_putatom"). */
void bf_putatom(atom *a);
/* Writes a tag and a 32-bit value in the smallest form: the short kind
 * with the value inline below 16, else the kind with 1, 2 or 4 bytes. */
void bf_putint32(long kind, long shortkind, uint32_t value);
/* Finishes the file and puts it in place: 0, or the file error (the file
 * is then left as it was). */
long bf_closewrite(void);
/* The writer's index of the symbol, assigning the next when it is new. */
long bs_index(symbol *s);
/* Ends the writing: with err 0 the temporary file replaces the final one,
 * otherwise it is deleted. Answers the result, which is also kept as the
 * last file error. */
long bs_quit(long err);

/* Sets the reader up over a file image in memory (size bytes, which stay
 * the caller's until bf_closeread) and checks its header: 0, or 1 for a
 * bad header (the reader is set up all the same). */
long bf_openfrombytes(const void *bytes, long size, long binary);
/* Reads the next atom: 0, or -1 at the end of the image or on a broken one
 * (atom type 0; the fault is posted). */
long bf_getatom(atom *a);
/* Reads a value of 1 (unsigned), 2 or 4 (signed) bytes; any other size
 * posts "bf_getlong: data size error <size>" and answers 0, as does a
 * value cut by the end of the image. */
long bf_getlong(long size);
/* Reads a name ended by a 0 byte (at most BF_NAME_MAX characters kept)
 * and answers its symbol; null when the image ends first. */
symbol *bf_getsym(void);
/* Frees the reader state. */
void bf_closeread(void);
/* Whether the file is of the new binary format (its fourth byte is not 1;
 * a file shorter than four bytes counts as new). 0, or 1 when the file
 * cannot be read. */
long bf_newformat(const char *name, short path, long *isnew);
/* Reads the whole file and evaluates its atoms with the arguments (argc +
 * 1 atoms) and no receiver; a "table" file goes to the table hook. A
 * header of 3 sets g_kiv_no_unlock. The evaluation's result, or null after
 * "<name>: can't open, error <n>", "<name>: can't open, bad header." or a
 * broken file. Main thread. */
void *bf_fastload(const char *name, short path, long binary, long argc, atom *argv);
/* The same over a handle holding the file's bytes (its whole size), with
 * g_kiv_no_unlock set for the duration; the header is not checked and no
 * table test is made. */
void *bf_singlefast(kiv_handle h, const char *name, long argc, atom *argv);

#ifdef __cplusplus
}
#endif

#endif
