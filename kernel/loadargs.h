/*
 * The argument lists of loads, and the loader state that the data layer's
 * readers share with the loader.
 *
 * Every patcher loaded from a file gets ten arguments. A document opened
 * from a file gets the symbols "#0" to "#9" (crosshatch); an abstraction
 * or another load with arguments gets a unique load number followed by up
 * to nine arguments padded with the integer 0 (argpad). Evaluation treats
 * such a list as element 0 plus nine arguments: whoever evaluates with
 * these ten atoms passes the argument count 9, so that $1..$9 are the
 * arguments and dollar symbols of "0" see the load number.
 *
 * The load counter is process-wide and atomic: any thread may draw from
 * it. g_kiv_no_unlock is plain loader state, read and written on the
 * thread that loads (the main thread).
 */
#ifndef KIV_KERNEL_LOADARGS_H
#define KIV_KERNEL_LOADARGS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Atoms of a load's argument list: element 0 and nine arguments. */
#define LOADARGS_COUNT 10
/* The first load number handed out by the load counter. */
#define LOADCOUNTER_FIRST 1000

/* Non-zero while patchers are to open without the possibility to unlock
 * them: set for a load from a collective, and by the legacy binary reader
 * for files saved locked. 0 at start-up. */
extern long g_kiv_no_unlock;

/* Answers the next load number (LOADCOUNTER_FIRST at the first call) and
 * advances the counter. Any thread. */
atom_long loadcounter_next(void);

/* Fills atoms[0..9]: the next load number, then the first (at most nine)
 * of the argc atoms of argv, then the integer 0 in the places left;
 * *count becomes LOADARGS_COUNT. argv may be null when argc is 0 or less.
 * atoms must hold LOADARGS_COUNT atoms. Any thread. */
void argpad(long argc, const atom *argv, long *count, atom *atoms);

/* Fills atoms[0..9] with the symbols "#0" to "#9". */
void crosshatch(atom *atoms);

#ifdef __cplusplus
}
#endif

#endif
