/*
 * The parameter side of box classes: the "parameter_enable" attribute of
 * classes that hold a value, the method registry through which a class's
 * value messages reach its parameter in parameter mode, and the default
 * colours that follow the host's colour theme.
 *
 * Main thread, except the wrappers, which run on the thread of the message
 * they wrap.
 */
#ifndef KIV_PARAMS_PARAM_METHODS_H
#define KIV_PARAMS_PARAM_METHODS_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registration flags of class_parameter_addmethod. */
enum {
    PARAM_METHOD_PRE = 1,        /* a pre method follows */
    PARAM_METHOD_POST = 2,       /* a post method follows (after the pre) */
    PARAM_METHOD_WRAPPER = 4,    /* the class's own wrapper follows */
    PARAM_METHOD_PLAIN = 0x8000  /* the method itself, no wrapper, no registry */
};

/* Adds "parameter_enable" (char, category "Parameter", style "onoff",
 * label "Parameter Mode Enable") to the class. Installed as the kernel's
 * hook: class_register calls it for box classes with "getvalueof" and
 * "setvalueof". */
void class_parameter_init(kivclass *c);

/* The accessors of "parameter_enable" (object_parameter_enable_get and
 * _set) are declared in params/param.h. */

/* The wrapper for a selector: parameter_default_bang, _int, _float, or
 * parameter_default_anything for every other name. */
method class_parameter_get_override_method_for_name(const char *name);

/* The wrappers: pre (in parameter mode), the class's own method, then post
 * or the owner's "valueof" (in parameter mode). 0. */
long parameter_default_bang(object *owner);
long parameter_default_int(object *owner, atom_long n);
long parameter_default_float(object *owner, double f);
long parameter_default_anything(object *owner, symbol *s, long ac, atom *av);

/* Registers a value message: the class, its own method, the selector, the
 * flags (PARAM_METHOD_), then the methods the flags announce, then the
 * argument codes ending with 0 (at most seven read). 0; -2 for a null
 * class. */
long class_parameter_addmethod(kivclass *c, method m, const char *name, long flags, ...);

/* The methods registered for the selector (else for "anything"): real
 * always, pre and post only when the low byte of enabled is non-zero; null
 * where there is none. */
void parameter_get_methods(object *owner, symbol *s, long enabled, method *real, method *pre,
                           method *post);

/* Sets the owner's "valueof" to the atoms (selector "list") or to the
 * selector followed by the atoms. 0. */
long parameter_default_anything_post(object *owner, symbol *s, long ac, atom *av);

/* The class attribute's default ("<class>_<attribute>") follows the named
 * colour of the colour table from now on. 0. */
long class_parameter_register_default_color(kivclass *c, symbol *attrname, symbol *colorname);

/* The current colour of the name (host colours, else the built-in one):
 * 0; -1 for a name that is no colour name (only alpha written, 1). */
kiv_err object_parameter_color_get(object *x, symbol *name, _jrgba *color);

#ifdef __cplusplus
}
#endif

#endif
