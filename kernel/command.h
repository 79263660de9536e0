/*
 * Commands and transforms: named class operations the editor reaches by
 * name.
 *
 * A command is a message of the class (selector, atom list, return atom)
 * with a command function and an optional enabler that the menus ask
 * whether the command applies now. The functions are kept in two extras of
 * the class, "commandtab" and "enablertab", which hold plain function
 * words (never freed).
 *
 * A transform is a message callable only directly that produces a
 * dictionary describing a replacement box; its method object carries the
 * symbol attributes "transform" (the dictionary's text), "transformlabel"
 * and "transformenabler". The standard transform turns a box's changed
 * attributes into "@name value..." arguments of its text.
 *
 * Classes are set up on the main thread before objects of them exist; the
 * queries may run on any thread.
 */
#ifndef KIV_KERNEL_COMMAND_H
#define KIV_KERNEL_COMMAND_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* A command function: (object, command name, count, atoms, return atom)
 * -> result. An enabler: (object, command name) -> non-zero when the
 * command applies. Both are passed around as plain methods. */
typedef long (*command_fn)(object *x, symbol *name, long ac, atom *av, atom *rv);
typedef long (*command_enabler_fn)(object *x, symbol *name);

/* The box text a transform is built from, and the text it builds, hold at
 * most this many bytes with their terminating zero. */
#define TRANSFORM_TEXT_MAX 2048

/* ---- commands ---- */

/* Adds the command name to the class: a message with the argument code 14
 * (selector, atom list, return atom) calling mfun, or cmd when mfun is
 * null; cmd goes into the class's command table and, when given, enabler
 * into its enabler table. 0 (-2 for a null class, name or command). */
long class_addcommand(kivclass *c, method cmd, method enabler, method mfun, const char *name);

/* The command / enabler function stored under the name in the object's
 * class: 0 and *fn set; -1 when the class has no such table or the name
 * is not in it. */
kiv_err object_getcommand(object *x, symbol *name, method *fn);
kiv_err object_getenabler(object *x, symbol *name, method *fn);

/* The enabler's answer for (x, name); 0 (disabled) when the command has
 * no enabler. */
long object_commandenabled(object *x, symbol *name);

/* Calls the command function with (x, name, ac, av, rv) and answers its
 * result; 0 when the class has no such command. */
long object_handlecommand(object *x, symbol *name, long ac, atom *av, atom *rv);

/* ---- transforms ---- */

/* Adds the transform name to the class as a message callable only
 * directly, calling fn (object_transform_parse when null). Its method
 * object then gets "transform" (text, when given), "transformlabel"
 * (label) and "transformenabler" (enabler, when given); a text holding a
 * space that is not already between double quotes is quoted (mayquote_n)
 * so that it stays one symbol. 0 (-2 for a null class or name). */
long class_addtransform(kivclass *c, method fn, const char *name, const char *enabler,
                        const char *label, const char *text);

/* The default transform: *d becomes the dictionary of the method's
 * "transform" text (the caller frees it), or null when the method has no
 * such text. 0 when a dictionary was made, else -1. */
kiv_err object_transform_parse(object *x, symbol *name, struct _dictionary **d);

/* Adds the standard transform "transform_changedattrs" (enabler
 * "transform_changedattrs_enable", label "Changed Attributes to
 * Arguments") to a class. */
void jnewobj_addstandardtransforms(kivclass *c);

/* The standard transform of an object box: the box text with every
 * attribute that users may set and that is dirty or frozen written as an
 * "@name value..." argument (replacing one the text already has, so each
 * stands once), as the dictionary "@kivclass newobj @text <text>" whose
 * text is one symbol whatever quotes and backslashes it holds. *d is set
 * to the new dictionary (the caller frees it) and 0 answered; -1 leaves *d
 * untouched when the box has no object or no text, or when the new text
 * would not fit TRANSFORM_TEXT_MAX bytes (a cut text would lose
 * arguments). Main thread. */
kiv_err object_transform_changedattrs(object *box, symbol *name, struct _dictionary **d);

#ifdef __cplusplus
}
#endif

#endif
