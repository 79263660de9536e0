/*
 * The kernel's test classes "obex_tester" and "obex_tester_subclass": they
 * exercise the message argument codes, attribute declarations with sticky
 * attribute-attributes, method attributes, subclassing and super calls.
 * Their messages post what they received (to the console, and most also
 * to the system log); they post nothing unless sent a message.
 */
#ifndef KIV_KERNEL_OBEX_TESTER_H
#define KIV_KERNEL_OBEX_TESTER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Elements of the two array attributes. */
#define OBEX_TESTER_ARRAY_SIZE 4

/* Iterations of the "task" message's computation. */
#define OBEX_TESTER_TASK_ITERATIONS 100000000L

/* The test object. Field order is part of the test. */
typedef struct _obex_tester {
    object ob;
    char attrchar;
    atom_long attrint;
    float attrfloat;
    symbol *attrsym;
    atom_long attrintarray[OBEX_TESTER_ARRAY_SIZE];
    atom attratomarray[OBEX_TESTER_ARRAY_SIZE];
} _obex_tester;

typedef struct _obex_tester_subclass {
    _obex_tester base;
    atom_long anotherattrint;
} _obex_tester_subclass;

/* Sets up both classes and registers them in "nobox" (class flags 6: the
 * constructors take the dictionary among their creation arguments). A
 * kernel start-up step; later calls do nothing. 0, or -1 when a class
 * cannot be made. Main thread. */
kiv_err obex_tester_init(void);

/* Constructors: a new object with attrint 0, attrsym the empty symbol,
 * attrintarray 0 10 20 30 and then the dictionary's attribute values, or
 * null when no dictionary is among the atoms. The subclass's sets
 * anotherattrint to 93 after the base constructor built the object. */
void *obex_tester_new(symbol *s, long ac, atom *av);
void *obex_tester_subclass_new(symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
