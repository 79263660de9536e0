/*
 * The object box (box class "newobj", alias "newex"): a box holding a
 * separate object made from its text. It shows the object's inlets and
 * outlets as its own, re-creates the object when the text is edited,
 * writes the object's state into its box dictionary, replaces itself by an
 * interface box when its text names an interface class, and keeps a
 * placeholder object ("jbogus") when nothing could be made, so that the
 * text, position and cords survive.
 *
 * Saved state ("save" and "save2" of a box dictionary) is evaluated as
 * message text with no receiver: each message names its receiver, so a
 * patcher file is code that may message any bound name, exactly as the
 * older message text of patchers is.
 *
 * Main thread.
 */
#ifndef KIV_BOX_JNEWOBJ_H
#define KIV_BOX_JNEWOBJ_H

#include "box/jbox.h"
#include "browser/collections/objectcollection.h"
#include "browser/db/kivdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The object box record. */
typedef struct _jnewobj {
    _jbox j_box;
    _jrgba j_bgcolor; /* "bgcolor" */
} _jnewobj;

/* Sets up the class "newobj" (alias "newex") in the "box" namespace, once;
 * later calls do nothing. Also sets up the box layer (jbox_init) and the
 * placeholders it needs. Main thread, at start-up. */
void jnewobj_initclass(void);

/* The class, or null before jnewobj_initclass. */
kivclass *jnewobj_class(void);

/* Makes an object box from a box dictionary (argv[0]; anything else makes
 * nothing and answers null). The dictionary stays the caller's and keeps
 * its entries. The box answered may be an interface box of another class
 * when the text names one. Null also when making the box's object deleted
 * the box (an abstraction's loadbang scripting it away by its name); the
 * object made is freed then. */
void *jnewobj_new(symbol *s, long argc, atom *argv);

/* Frees the contained object, then the box. */
void jnewobj_free(_jnewobj *x);

/* Takes the edited text of the box's text field (also "pupdate"): keeps
 * the object when its class takes retyped text or when a subpatcher is
 * renamed, else replaces the whole box through the patcher's "replace".
 * Posts "jnewobj_enter: no textfield!" or "jnewobj_enter: textPtr is
 * NULL!" and changes nothing when the field or its text is missing. */
void jnewobj_enter(_jnewobj *x);

/* Writes the contained object's state into the box dictionary d: "save",
 * "save2", what the object appends itself, "saved_object_attributes",
 * "frozen_object_attributes" and "saved_attribute_attributes" (each only
 * when not empty; attributes at their defaults are left out, entries
 * sorted by name byte by byte). */
void jnewobj_jsave(_jnewobj *x, struct _dictionary *d);

/* Appends the object's saved and frozen attributes to d (step 5 of
 * saving). */
void jnewobj_appendobjectattributes(_jnewobj *x, struct _dictionary *d);

/* Appends the saved attributes of the object's attributes to d under
 * "saved_attribute_attributes" (step 6 of saving). */
void jnewobj_appendattrattributes(_jnewobj *x, struct _dictionary *d);

/* Turns a "newex"/"newobj" line of the older message text (x, y, width,
 * font, then the text) into the box dictionary d; the patcher p gives the
 * box font and line count (may be null). */
void jnewobj_stdargs(struct _dictionary *d, symbol *s, long argc, atom *argv);

/* Sets the text field's margins: 4 left and right, 6 top and bottom when
 * the patcher's "tallnewobj" is set, else 4. */
void jnewobj_settextmargins(_jnewobj *x, object *patcher);

/* Draws the box into the view's current context (box/box_paint.cpp): its
 * "bgcolor" over the whole box and strips of its "color" as high as the
 * text field's top and bottom margins (one less above 4); a placeholder
 * box (bogus flag) takes both from the interface colour
 * "object_bogus_color". The text is the text field's to draw. */
void jnewobj_paint(_jnewobj *x, object *view);

/* The application's "newobj_border" (one or two numbers): read, no effect. */
void jnewobj_setborder(object *app, symbol *s, long argc, atom *argv);


#ifdef __cplusplus
}
#endif

#endif
