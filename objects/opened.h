/*
 * opened: reports files the application was asked to open and did not open
 * as documents. Made by the object maker under "opened" (a legacy class
 * built on first use). Main thread.
 */
#ifndef KIV_OBJECTS_OPENED_H
#define KIV_OBJECTS_OPENED_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct opened {
    object ob;
    void *qelem; /* runs "bang" on the main thread */
    symbol *pathname;
    symbol *filename;
    symbol *type;
    void *right;
    void *middle;
    void *left;
    uint32_t typecode;   /* '----' takes any type */
    symbol *patchername; /* opened when a file is taken; the empty symbol for none */
    struct opened *next; /* process-wide list, newest first */
} opened;

/* The code that takes files of every type. */
#define OPENED_ANYTYPE 0x2D2D2D2Du /* "----" */

/* The maker's constructor (optional type word, optional patcher name):
 * the type code is the word's first four characters, most significant
 * byte first (blanks fill a shorter word; none: any type). Installs
 * opened_load as the loader's hook. Null when memory fails. */
void *opened_new(symbol *type, symbol *patchername);

/* The legacy class's setup function. */
void c_opened(void);

/* Hands a file to every opened object whose type code is the file's type
 * or "----": each keeps its name, absolute path and type, opens its
 * patcher name when it has one ("can't open %s" when that is not found on
 * the search path) and outputs on the main thread. 1 when at least one
 * object took the file, else 0. Main thread. */
long opened_load(const char *name, short path, uint32_t type);

#ifdef __cplusplus
}
#endif

#endif
