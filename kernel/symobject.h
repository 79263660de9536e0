/*
 * Symbol holders: a small kernel object of the class "symobject" carrying
 * a symbol and two words for the holder's own use, found again in linked
 * lists by their symbol.
 */
#ifndef KIV_KERNEL_SYMOBJECT_H
#define KIV_KERNEL_SYMOBJECT_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The holder record. Field order is seen by externals. */
typedef struct _symobject {
    object ob;
    symbol *sym;   /* the symbol held; the empty symbol when none was given */
    ptr_int tag;   /* the holder's own use; 0 at creation */
    void *data;    /* the holder's own use; null at creation */
} _symobject;

/* Makes and registers the class "symobject" in "nobox" (constructor code:
 * an optional symbol). A kernel start-up step; symobject_new calls it on
 * first use. 0, or -1 when the class cannot be made. Later calls do
 * nothing. */
kiv_err symobject_initclass(void);

/* A new holder of the symbol (null: the empty symbol). Null when memory
 * cannot be had. Free with object_free. Any thread. */
_symobject *symobject_new(symbol *s);

/* 1 when the holder holds exactly that symbol, else 0 (also for a null
 * holder). A test for linklist_findfirst and its kin. */
long symobject_linklist_match(_symobject *x, symbol *s);

#ifdef __cplusplus
}
#endif

#endif
