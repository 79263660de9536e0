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

#endif
