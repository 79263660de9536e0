/*
 * Services of modules not built yet that classes, dispatch and the object
 * lifecycle call: dictionaries. Each is declared with its final name and
 * signature and answers as if the module had nothing to say (no
 * dictionaries).
 *
 * The answers live in kernel/<module>_standin.cpp; when a module lands, its
 * stand-in file is deleted and its declarations here move to (or are
 * replaced by an include of) the module's own header.
 */
#ifndef KIV_KERNEL_STANDIN_H
#define KIV_KERNEL_STANDIN_H

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"
/* Schedulers and queue elements have landed; files that still include this
 * header for them get their headers. */
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
/* The registry has landed; users of this header relied on it for these. */
#include "kernel/registry.h"
/* So have the attributes. */
#include "kernel/attr.h"
/* And outlet sends. */
#include "kernel/outlet.h"
/* And the message debugger. */
#include "kernel/msgdebug.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- dictionaries (kernel/dict_standin.cpp) ---- */

/* The creation dictionary of a dictionary-constructor class (null without
 * one); *made is set to 1 when it was made here. Stand-in: null. */
object *object_dictionary_fromnewargs(object *patcher, kivclass *c, long ac,
                                      atom *av, long flags, char *made);

/* A read-only clone of the class's prototype dictionary. Stand-in: null. */
object *class_cloneprototype(kivclass *c);

/* Adds the attribute's default to the class's prototype dictionary.
 * Stand-in: nothing, 0. */
long class_attr_prototype_cb(object *attr, kivclass *c);

#ifdef __cplusplus
}
#endif

#endif
