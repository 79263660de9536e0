/*
 * The number boxes: int (i), float (f), abs, accum, random, change, bag,
 * swap and fswap. Every one sends on the thread of the message that
 * reaches it and allocates nothing while running, except bag (one cell per
 * stored integer).
 */
#ifndef KIV_OBJECTS_NUMBERS_H
#define KIV_OBJECTS_NUMBERS_H

#include "kernel/kivtypes.h"
#include "kernel/utils.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct absval {
    object ob;
    char mode; /* 1 integer, 2 float */
    void *out;
} absval;

typedef struct accum {
    object ob;
    void *out;
    void *middle;
    void *right;
    double value; /* in both modes; integer output rounds it */
    char fmode;
} accum;

typedef struct bag {
    object ob;
    atom_long addmode; /* 0 removes, nonzero adds */
    void *items;       /* the stored integers, most recent first (owned) */
    short duplicates;  /* nonzero: the same integer may be stored twice */
} bag;

typedef struct change {
    object ob;
    char mode;    /* 0 value, 1 "-", 2 "+" */
    char nonzero; /* the previous value is nonzero */
    char fmode;
    atom previous;
    void *right;
    void *middle;
    void *left;
} change;

typedef struct integer {
    object ob;
    atom_long value;
} integer;

typedef struct real {
    object ob;
    double value;
} real;

/* Range bound of random: ranges are stored in 32 bits, larger ones as this. */
#define RANDOM_RANGE_MAX 2147483647

typedef struct randomobj {
    object ob;
    int32_t range; /* 1 .. RANDOM_RANGE_MAX */
    int32_t seed;
    int32_t table[KIV_RAND_TABLESIZE];
    int32_t last;
} randomobj;

typedef struct swapobj {
    object ob;
    union {
        atom_long i;
        double f;
    } left;
    union {
        atom_long i;
        double f;
    } right;
    void *rightout;
    short fleft;  /* set for fswap */
    short fright; /* the right value is a float */
} swapobj;

/* Start-up registrations in "box" ("int" with alias "i"). Main thread, once;
 * later calls do nothing. */
void absval_initclass(void);
void accum_initclass(void);
void bag_initclass(void);
void change_initclass(void);
void integer_initclass(void);
void random_initclass(void);

/* The object maker's constructors of "float"/"f" (an optional float,
 * default 0.0), "swap" and "fswap" (selector, count, atoms: an optional
 * right value; more than one argument posts "swap: too many arguments").
 * Each builds its class on first use and answers the new object, or null
 * when memory fails. Main thread. */
void *real_new(double value);
void *swap_new(symbol *s, long ac, atom *av);
void *fswap_new(symbol *s, long ac, atom *av);

/* Reseeds a random object: nonzero s restarts the sequence from |s| (s and
 * -s give the same sequence); 0 seeds from the tick counter. */
void random_seed(randomobj *x, atom_long s);

#ifdef __cplusplus
}
#endif

#endif
