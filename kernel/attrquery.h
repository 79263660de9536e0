/*
 * Questions asked about one attribute of an object, answered from the
 * attribute's own attributes (attribute-attributes): whether it is a box
 * attribute and whether it has a default. The inspector, the patcher
 * controller's reset to defaults and the box transforms ask them.
 *
 * Each takes (object, attribute name) and answers 0 for a null object, a
 * null name or an attribute the object does not have. Main thread.
 */
#ifndef KIV_KERNEL_ATTRQUERY_H
#define KIV_KERNEL_ATTRQUERY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the attribute's "jboxattr" is non-zero: an attribute of the box
 * rather than of the object it holds. */
long object_attr_jboxattr(object *x, symbol *name);

/* 1 when the attribute has an attribute "default" or "defaultname". */
long object_attr_hasdefault(object *x, symbol *name);

/* 1 when the attribute has an attribute "appearance_default": its default
 * belongs to the box's look, which a reset to defaults restores. */
long object_attr_appearancedefault(object *x, symbol *name);

#ifdef __cplusplus
}
#endif

#endif
