/* The data layer's public interface, one header per module. */
#ifndef KIV_DATA_DATA_H
#define KIV_DATA_DATA_H

#include "kernel/kivtypes.h"
#include "data/linklist.h"
#include "data/hashtab.h"
#include "data/charset.h"
#include "data/tokenizer.h"

#endif
