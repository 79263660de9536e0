/*
 * The rest of the legacy interface: the declarations of external entry
 * points (setup, alias, class_setname, ...), the old inlet, outlet, clock
 * and time shortcuts, the class finder lists, the standard assistance
 * functions and the old patcher queries.
 */
#ifndef KIV_KERNEL_LEGACY2_H
#define KIV_KERNEL_LEGACY2_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kiv_clock;
struct outlet;

/* ---- outlets, clocks and times ---- */

/* Sends atoms in the old way: one integer as "int", one float as "float",
 * one symbol as that message without arguments; more atoms: a first
 * symbol as that message with the rest, a first number as "list" with
 * all. Nothing for other lists. The outlet's result, or null. */
void *outlet_atoms(void *out, short ac, atom *av);

void clock_xdelay(struct kiv_clock *c, int64_t time);
void clock_xset(struct kiv_clock *c, int64_t time);
void clock_xunset(struct kiv_clock *c);

/* The calling thread's scheduler time in whole milliseconds (cut toward
 * zero). */
long getschedtime(void);
long gettime(void);
/* The external time in whole milliseconds (cut toward zero). */
long getexttime(void);
/* The time of the object's scheduler. */
double gettime_forobject(object *x);
/* Always 0. */
long clock_getextfmt(void);
long lockout_set(long n);
/* The default path. */
short defvolume(void);
/* Stores the flag in g_kiv_noworrymove (kept for old code). */
void wind_noworrymove(short flag);
extern short g_kiv_noworrymove;
/* The application's 16-bit version number. */
short kivversion(void);

/* ---- objects ---- */

/* Sends the class name with the atoms to the object maker, which makes an
 * object of that class (loading it when needed). The new object or null.
 * Main thread: the maker leaves it in g_kiv_newest. */
void *newinstance(symbol *classname, short ac, atom *av);

/* ---- class finder lists (main thread) ---- */

/* Adds the class name to the category's list; categories and their class
 * lists stay sorted by name regardless of letter case. */
void finder_symaddclass(void *ignored, symbol *category, symbol *classname);
/* The sorted categories (or classes of one category): the count and a
 * new array the caller frees with sysmem_freeptr; count 0 and null when
 * there are none. */
void finder_getcategories(long *count, symbol ***names);
void finder_getclasses(symbol *category, long *count, symbol ***names);
/* Does nothing. */
void finder_addclass(const char *category, const char *classname);
/* Posts "cat: %s" for each category, then " %s" for each of its classes. */
void finder_test(void);

/* ---- assistance ---- */

/* Every inlet but the first is cold: *flag = 1 when index is not 0. */
void stdinletinfo(void *x, void *box, long index, char *flag);
/* String number index plus firstin (which 1) or firstout (else) of the
 * string resource id, formatted with the values into dst (which holds
 * at least 256 bytes). */
void assist_string(long id, long which, long index, short firstin, short firstout, char *dst, ...);
/* Does nothing. */
void helpstring(void *x, const char *text);

/* ---- old patcher queries ---- */

/* The object bound to "#PO" (the binding cleared), else a new "jpatcher"
 * of the rectangle. Null when none can be made. */
void *vpatcher_new(short left, short top, short right, short bottom);
/* 1 when the object's class is "jpatcher", "newobj", "bpatcher"; 0 for
 * others and for null. */
long ispatcher(void *x);
long isnewex(void *x);
long isbpatcher(void *x);
/* -1 when an object box's object understands the selector, else 0. */
long newex_knows(void *box, symbol *selector);
/* The subpatcher at *index from the object's "subpatcher" method (null
 * when it has none); *index is then incremented. */
void *object_subpatcher(void *x, long *index, void *arg);
/* Calls fn(patcher, arg) on every patcher through the top-level windows
 * until fn answers non-zero. Nothing while there are no windows. Main
 * thread. */
void patcher_eachdo(long (*fn)(void *patcher, void *arg), void *arg);

#ifdef __cplusplus
}
#endif

#endif
