/* The object kernel's public interface, one header per module. */
#ifndef KIV_KERNEL_KERNEL_H
#define KIV_KERNEL_KERNEL_H

#include "kernel/kivtypes.h"
#include "kernel/hooks.h"
#include "kernel/systhread.h"
#include "kernel/sysmem.h"
#include "kernel/post.h"
#include "kernel/eventcontext.h"
#include "kernel/utils.h"
#include "kernel/systime.h"
#include "kernel/symbol.h"
#include "kernel/commonsyms.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/obex.h"
#include "kernel/methodobject.h"
#include "kernel/legacy.h"

#endif
