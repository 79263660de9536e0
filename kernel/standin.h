/*
 * Formerly the stand-ins for modules not built yet; every one of them has
 * landed, and this header now only gathers the headers of those modules
 * for the files that still include it.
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
/* And the dictionaries of classes. */
#include "data/classdict.h"

#endif
