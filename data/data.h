/* The data layer's public interface, one header per module. */
#ifndef KIV_DATA_DATA_H
#define KIV_DATA_DATA_H

#include "kernel/kivtypes.h"

#endif
