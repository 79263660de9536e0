/*
 * The message-text tokenizer: turns message text into atoms, one atom per
 * call (numbers, symbols, semicolons, commas, dollar arguments "$1" and
 * dollar symbols "$1-name"), and the placeholder conversions that message
 * and atom buffers apply to symbols.
 *
 * The readers keep no state besides the process-wide reader switch and may
 * run on any thread with the caller's scratch buffer.
 */
#ifndef KIV_DATA_TOKENIZER_H
#define KIV_DATA_TOKENIZER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the scratch buffer every reader needs: a token of at most
 * READATOM_MAXTOKEN bytes and its terminating zero. */
#define READATOM_BUFSIZE 32768
/* Longest token text; longer tokens are cut. */
#define READATOM_MAXTOKEN 32767

/* Flags of the current reader. */
#define READATOM_COMMA_ORDINARY 1 /* "," is an ordinary character */
#define READATOM_SEMI_ORDINARY 2  /* ";" is an ordinary character */

/* readatom_flags with flags 0. */
long readatom(char *buf, char **text, long *pos, long len, atom *a);

/* Reads one atom from (*text)[*pos] up to len bytes (the text need not end
 * with a zero). `buf` is a scratch buffer of READATOM_BUFSIZE bytes that
 * receives the token's text. On success fills *a, advances *pos past what
 * was read and answers 1; answers 0 when the text holds no further atom.
 * Uses the older reader (ignoring flags) while the reader switch is set,
 * else the current reader. Null arguments and a negative position answer
 * 0. */
long readatom_flags(char *buf, char **text, long *pos, long len, atom *a, long flags);

/* The current reader. A token longer than READATOM_MAXTOKEN bytes is cut:
 * outside quotation marks it ends there (the rest is the next token);
 * inside them the rest of the quotation is read and dropped. */
long readatom_new_flags(char *buf, char **text, long *pos, long len, atom *a, long flags);

/* The older reader, for text of the older patcher format. */
long readatom_old(char *buf, char **text, long *pos, long len, atom *a);

/* Sets the process-wide reader switch (non-zero selects the older reader)
 * and answers its previous value, which the caller restores when done. */
long cmdlex_setoldreadatom(long value);

/* The reader switch as it stands (non-zero: the older reader). */
long cmdlex_getoldreadatom(void);

/* The setting conversion of message and atom buffers, in place: a symbol
 * "$<1-9>" becomes a dollar argument; "$<1-9><rest>" whose third character
 * is not 1-9 a dollar symbol of the unslashed text after "$"; any other
 * symbol beginning with "$" is unslashed. Other atoms are left alone. */
void dollarprocess(atom *a);

/* The pound conversion of binbuf_insert, in place: a symbol "#<0-9>"
 * becomes a dollar argument; "#<0-9><rest>" whose third character is not
 * a digit a dollar symbol of the text after "#". Other atoms are left
 * alone. */
void dollarprocess2(atom *a);

/* The symbol of s's text with each backslash removed and the character
 * after it kept; s itself when it holds no backslash (null for null). */
symbol *unslash(symbol *s);

#ifdef __cplusplus
}
#endif

#endif
