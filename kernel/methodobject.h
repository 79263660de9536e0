/*
 * Method objects: every message of a class is also an object of the kernel
 * class "method_object" holding its selector, function and argument codes,
 * which carries the message's attributes. Owned by the class's "methods"
 * table or an attribute; freeing one frees nothing else.
 */
#ifndef KIV_KERNEL_METHODOBJECT_H
#define KIV_KERNEL_METHODOBJECT_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct method_object {
    object ob;
    messlist entry;   /* name, function, codes ended by 0 */
} method_object;

/* A method object {symbol of name, function, codes read up to 0, at most
 * seven}; an empty one for a null function or name; null when no memory
 * or before method_object_initclass. */
method_object *method_object_new(method m, const char *name, ...);

/* A method object holding a copy of the entry; an empty one for null. */
method_object *method_object_new_messlist(messlist *m);

symbol *method_object_getname(method_object *x);
void method_object_setname(method_object *x, symbol *s);
method method_object_getmethod(method_object *x);
void method_object_setmethod(method_object *x, method m);

/* The address of the embedded entry. */
messlist *method_object_getmesslist(method_object *x);

/* Copies a whole entry (name, function, codes) into the method object. */
void method_object_setmesslist(method_object *x, messlist *m);

/* Makes and registers the class "method_object" in "nobox". Kernel
 * start-up, main thread; later calls do nothing. */
void method_object_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
