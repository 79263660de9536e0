#ifndef KIV_KERNEL_POST_H
#define KIV_KERNEL_POST_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
