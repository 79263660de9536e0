/*
 * Symbols: interned names. For every distinct text there is exactly one
 * symbol, made the first time gensym is asked for it and kept (never moved,
 * never freed) for the life of the process, so symbols are compared by
 * address. A symbol's "thing" is a process-wide binding that any part of
 * Kiv may set; the table itself never changes it.
 *
 * Also here: the patcher context number that turns "---" names into
 * patcher-local names, dollar symbols ($1-vol) and the "#N" test.
 *
 * Lookups take no lock and may run on any thread; making a symbol takes
 * the symbol-table mutex.
 */
#ifndef KIV_KERNEL_SYMBOL_H
#define KIV_KERNEL_SYMBOL_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest symbol text. Longer texts are cut to it, so that every text
 * fits one 32768-byte text block with its terminating zero. */
#define SYMBOL_MAXLEN 32767

/* The number of symbols compiled in (they exist before mess_init runs). */
#define SYMBOL_STATIC_COUNT 533

/* Slots of the static index, a prime well above the static count so that
 * open-addressing probes stay short. */
#define SYMBOL_STATIC_SLOTS 1973

/* The longest text getdollsym makes. */
#define SYMBOL_DOLLSYM_MAXLEN 1023

/* Named static symbols, set by symbols_init (called by mess_init). */
extern symbol *ps_int;       /* "int" */
extern symbol *ps_bang;      /* "bang" */
extern symbol *ps_float;     /* "float" */
extern symbol *ps_list;      /* "list" */
extern symbol *ps_set;       /* "set" */
extern symbol *ps_in1;       /* "in1" */
extern symbol *ps_in2;       /* "in2" */
extern symbol *ps_ft1;       /* "ft1" */
extern symbol *ps_ft2;       /* "ft2" */
extern symbol *ps_assist;    /* "assist" */
extern symbol *ps_anything;  /* "anything" */
extern symbol *ps_dblclick;  /* "dblclick" */
extern symbol *ps_click;     /* "click" */
extern symbol *ps_enable;    /* "enable" */
extern symbol *ps_update;    /* "update" */
extern symbol *ps_;          /* "" (the empty symbol) */
extern symbol *ps_symbol;    /* "symbol" */
extern symbol *ps_monitor;   /* "monitor" */

/* The port letters "a" to "f", in that order; set by mess_init. */
extern symbol *g_kiv_ports[6];

/* Kernel start-up step, right after systhread_init: makes the symbol table,
 * sets the named symbols, builds the static index, sets g_kiv_ports and
 * makes the common-symbols table. Main thread, once; later calls do
 * nothing. When the table's first blocks cannot be allocated it reports
 * "no space for symtab" ("... 2", "... 3") on the debugger output and
 * aborts: nothing in Kiv can run without symbols. */
void mess_init(void);

/* Sets ps_int ... ps_monitor to their static symbols. Called by mess_init;
 * calling it again changes nothing. */
void symbols_init(void);

/* The symbol of the text, made when it does not exist yet. Texts longer
 * than SYMBOL_MAXLEN characters are cut to it, and the cut text is the one
 * looked up, so a long text gives the same symbol at every call. While the
 * context is in use, a text that begins with exactly three minus signs is
 * made patcher-local: "---foo" in context 12 is the symbol "012foo".
 * Answers null only when memory for a new symbol cannot be had ("no space
 * for new symbol" or "no space for new string" on the debugger output).
 * text must not be null. Any thread, after mess_init. */
symbol *gensym(const char *text);

/* The symbol of the text (cut as gensym cuts it) when it exists, else null;
 * never makes one and takes no lock. On a miss, when bucket is not null,
 * writes the index of the dynamic-table bucket the text belongs in.
 * Any thread, after mess_init. */
symbol *lookupsym(const char *text, long *bucket);

/* The legacy name hash: h = 1, then h = (h + c) * c (64-bit, wrapping) for
 * each of at most the first 8 characters taken as signed bytes; a text
 * that begins with "obj:" and is at least 9 characters long is hashed on
 * its last 8 characters. The empty text hashes to 1. It places names in
 * the static index; externals may call it. Any thread. */
uint64_t rawhash(const char *text);

/* Posts "%lld static symbols" with the number of static index slots and
 * answers that number plus the number of symbols made at run time. Any
 * thread. */
long long symtab_total(void);

/* True when the atom is a symbol whose text is "#" followed by a digit
 * (only the first two characters are looked at). Any thread. */
long ispound(const atom *a);

/* The "setcontext" message of the application object: the context number
 * becomes the last three decimal digits of n (of its magnitude when n is
 * negative). The receiver is ignored. Any thread; "---" names made at the
 * same time may see the old or the new number. */
void utils_setcontext(void *x, long n);

/* Turns context substitution on (non-zero flag) or off and answers the
 * previous setting (1 or 0). Any thread. */
short utils_usecontext(short flag);

/* 1 while context substitution is on, else 0. Any thread. */
long utils_contextinuse(void);

/* The context number, 0 to 999. Any thread. */
long utils_getcontextnumber(void);

/* Expands a dollar symbol, the text after "$" beginning with the argument
 * digit ("1-vol" for $1-vol): the text form of argv[d] for digit d
 * ("%ld" for integers, "%.2f" for floats rounding halves away from zero,
 * the text of symbols) followed by the rest of the text, cut to
 * SYMBOL_DOLLSYM_MAXLEN characters, as a symbol. argv[d] is argument d, so
 * the caller's array must hold argc + 1 atoms. Null when argc is 0 or
 * less, when the text does not begin with a character from "0" up, or
 * when d is greater than argc. Any thread. */
symbol *getdollsym(symbol *s, long argc, const atom *argv);

#ifdef __cplusplus
}
#endif

#endif
