/*
 * Questions asked about one attribute of an object, answered from the
 * attribute's own attributes (attribute-attributes): whether it is a box
 * attribute, whether it has a default, how the inspector shows and edits
 * it. The inspector, the patcher controller's reset to defaults, the box
 * transforms and the watchpoint viewer ask them.
 *
 * Each takes (object, attribute name) and answers 0 (or null) for a null
 * object, a null name or an attribute the object does not have. Whether
 * an attribute is frozen is asked of kernel/attrstate.h. Main thread.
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

/* ---- what the inspector asks ---- */

/* 1 when users may get the attribute and it has no symbol "alias", and
 * neither its "invisible" nor its "dynamicattr" is non-zero. */
long object_attr_inspectable(object *x, symbol *name);

/* The attribute's symbol "label", or the name itself when the label is
 * missing or empty. Null only for a null name. Never a new symbol. */
symbol *object_attr_getlabel(object *x, symbol *name);

/* 1 when the attribute's integer "unique" is non-zero: it is not shown
 * when several objects are inspected together. */
long object_attr_unique(object *x, symbol *name);

/* 1 when the object has a "parameter_enable" attribute and the
 * attribute's "category" is "Parameter". */
long object_attr_isparam(object *x, symbol *name);

/* 1 for a parameter attribute (as above, other than "parameter_enable"
 * itself) while the object's "parameter_enable" is 0: hidden then. */
long object_attr_params_purgeable(object *x, symbol *name);

/* 2 for a single floating-point value ("float64", "float32",
 * "atom_float"), 1 for a single integer one ("char", "long",
 * "atom_long"); 0 for anything else, an array attribute or a value of
 * more than one atom included. */
long object_attr_numeric(object *x, symbol *name);

/* 1 when the attribute is written with its object: its "save", else its
 * "jboxattr", else its "selfsave" is non-zero. */
long object_attr_saveable(object *x, symbol *name);

/* The editor type of the attribute: its "style" when it has one ("enum"
 * on "fontsize" or "default_fontsize" reads "fontsize"); without a style
 * "flonum" for a single float, "number" for a single "char" or "long",
 * "text_onesymbol" for that type and "text" for anything else. Null for a
 * null object or name or a missing attribute. */
symbol *object_attr_geteditortype(object *x, symbol *name);

/* The current value as text. *text is a new block the caller frees with
 * sysmem_freeptr (also the empty text of an empty value), *textsize its
 * length without the terminator. An object as first atom is asked
 * "getattrtext" (name, ac, av, &textsize, &text) when it has that method.
 * 0; -1 for null arguments or a missing attribute (nothing handed out). */
kiv_err object_attr_gettext(object *x, symbol *name, long *textsize, char **text);

/* As object_attr_gettext; with frozen set the frozen value (the current
 * one when the attribute is not frozen), rendered with two decimals. */
kiv_err object_attr_gettext_frozen(object *x, symbol *name, long frozen, long *textsize,
                                   char **text);

/* 1 when the attribute is frozen to a non-empty value equal, atom by atom
 * and in count, to its current value; else 0. */
long frozen_comparevalue(object *x, symbol *name);

#ifdef __cplusplus
}
#endif

#endif
