/*
 * The box layer: class set-up of box classes, the box attributes, the box
 * dictionary and life cycle, z-order, redraw requests and the
 * notifications a box sends to its patcher's views.
 *
 * Everything here runs on the main thread unless a function says
 * otherwise. Errors are kernel error codes (0 done, -1 refused).
 */
#ifndef KIV_BOX_BOX_H
#define KIV_BOX_BOX_H

#include "box/jbox.h"
#include "box/jbox_geometry.h"
#include "box/jbox_hit.h"
#include "box/jbox_io.h"
#include "box/patcherdomain.h"
#include "box/astar.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creation flags: the flags word a box class's constructor gives jbox_new. */
enum {
    JBOX_DRAWFIRSTIN = 0x1,
    JBOX_NODRAWBOX = 0x2, /* no border */
    JBOX_DRAWINLAST = 0x4,
    JBOX_NOGROW = 0x10,
    JBOX_GROWY = 0x20,
    JBOX_GROWBOTH = 0x40,
    JBOX_IGNORELOCKCLICK = 0x80,
    JBOX_HILITE = 0x100,
    JBOX_BACKGROUND = 0x200,
    JBOX_TEXTFIELD = 0x800, /* the box gets a "textfield" */
    JBOX_MOUSEDRAGDELTA = 0x1000,
    JBOX_TEXTBUFFER = 0x4000, /* the box keeps its text as atoms */
    JBOX_DRAWIOLOCKED = 0x8000,
    JBOX_DRAWBACKGROUND = 0x10000,
    JBOX_INSPECTBOX = 0x20000
};

/* Class flags: the flags word of jbox_initclass. */
enum {
    JBOX_CLASS_IGNORECLICK = 0x80, /* always ignores clicks */
    JBOX_CLASS_TEXTBOX = 0x800,    /* font attributes and text messages */
    JBOX_CLASS_COLOR = 0x2000,     /* the "color" attribute */
    JBOX_CLASS_FONTATTR = 0x40000, /* font attributes alone */
    JBOX_CLASS_FIXWIDTH = 0x80000, /* "bfixwidth" */
    JBOX_CLASS_TEXTJUSTIFICATION = 0x200000,
    JBOX_CLASS_LEGACYCOLOR = 0x400000, /* the undocumented "color" message */
    JBOX_CLASS_BOXVIEW = 0x800000      /* box-view messages */
};

/* State bits of b_state. */
enum {
    JBOX_STATE_READY = 0x01,
    JBOX_STATE_NOSIZELIMITS = 0x02 /* size limits not applied yet */
};

/* Pending-redraw kinds of b_pending_redraw. */
enum { JBOX_REDRAW_CONTENTS = 1, JBOX_REDRAW_WHOLE = 2 };

/* Limits. */
enum {
    /* Entries of the box palette of the "color" attribute. */
    JBOX_PALETTE_SIZE = 16,
    /* Buffer of candidate scripting names: a candidate has at most 511
     * characters, as the name format of the patcher requires. */
    JBOX_NAME_BUFSIZE = 512
};

/* ------------------------------------------------------------- set-up */

/* Starts the box layer: registers the "textfield" class in
 * "nobox" (once) and installs the kernel hooks through which the kernel
 * reaches boxes (a box's patcher, object and scripting name). Later calls
 * install the hooks again. 0, or -1 when a class cannot be made. Main
 * thread, at start-up. */
long jbox_init(void);

/* Makes c a box class: marks it an interface class, places its extension
 * store directly after the object header (the b_obex field) and adds the
 * box attributes and messages that the class flags ask for. Call once in
 * the class set-up, before class_register. 0, or -1 for a null class. */
long jbox_initclass(kivclass *c, long flags);

/* 1 when x is an object of a class set up with jbox_initclass, else 0. */
long jbox_isbox(object *x);

/* ------------------------------------------------------------ life cycle */

/* Fills a freshly allocated box from its atoms: the box dictionary alone
 * for classes whose constructor takes a dictionary (its "#P" entry is the
 * patcher), else the patcher followed by the dictionary (with the patcher
 * alone the class's prototype dictionary is used). flags: creation flags.
 * Links the box into its patcher. The dictionary stays the caller's (it
 * gains "replaced_args" when patcher arguments replaced something). Counts
 * the box for the debug object ("jbox_instances", "jbox_bytecount"). 0.
 * Main thread. */
long jbox_new(_jbox *b, long flags, long argc, atom *argv);

/* Finishes a box once its object exists and the dictionary's other
 * attributes are applied: pending frozen attributes, saved
 * attribute-attributes, box-view attributes, inlets and outlets, the text
 * field's "ready"; from then on the box hears its own notifications
 * (attribute changes among them); "newobject" to the views, state bit
 * ready. Call once per box. Main thread. */
void jbox_ready(_jbox *b);

/* Tells the views "free", unlinks the box and frees what the box owns (text
 * field, text, hint, annotation); not the contained object, nor the box's
 * memory (the class's free method is running). A box already reported as
 * being freed is not reported again. Uncounts the box for the debug
 * object. Main thread. */
void jbox_free(_jbox *b);

/* Writes the box dictionary into d (a dictionary object the caller owns).
 * Attribute keys are written sorted by name, byte by byte, so that two
 * saves of one box give the same bytes. Main thread. */
void jbox_appendtodictionary(_jbox *b, object *d);

/* The attribute part of the writer (class attributes, instance attributes,
 * placeholder attributes, "frozen_box_attributes"). */
void jbox_appendattributes(_jbox *b, object *d);

/* True when the attribute of the object holds its default (see the box
 * dictionary's default rule); false when the object has no such attribute
 * or the attribute has no default. */
long jbox_isdefaultattribute(object *x, symbol *name);

/* Adds a name to the list of attributes frozen when the box gets ready. */
void jbox_markattributefrozen(_jbox *b, symbol *name);

/* The parameter part of the writer, only for a box with a "valueof"
 * attribute: "valueof" when its "save" is 1, then
 * jbox_appendattrattributes. Main thread. */
void jbox_appendparameters(_jbox *b, object *d);

/* Writes "saved_attribute_attributes" into d: for each attribute of the
 * box whose "attr_attr_save" is non-zero, its attribute-attributes marked
 * "save" (jbox_appendobjectattributes), less those holding their defaults
 * (jbox_removedefaultattributes); nothing when none remain. */
void jbox_appendattrattributes(_jbox *b, object *d);

/* Adds to d under key a read-only dictionary of the attribute-attributes
 * of attr whose attribute-attribute flagname is non-zero, each with its
 * value (its freeze value when frozen is non-zero); one atom is written
 * alone unless the attribute-attribute is an array. Nothing is added when
 * none qualifies. */
void jbox_appendobjectattributes(object *attr, object *d, const char *flagname, long frozen,
                                 symbol *key);

/* Removes from d what holds its default on x: in each sub-dictionary the
 * entries whose attribute-attribute of x's attribute of that name holds its
 * default (sub-dictionaries left empty go too), and top-level entries
 * whose attribute of x holds its default. */
void jbox_removedefaultattributes(object *x, object *d);

/* Readers of jbox_new (d: the box dictionary): "instance_attributes" become
 * instance attributes marked "instanceattr"; the names of
 * "frozen_box_attributes" (symbols or strings) go on the pending frozen
 * list; a copy of "saved_attribute_attributes" (its "valueof" entries with
 * the patcher's arguments put in for "#N") is kept until jbox_ready. */
void jbox_getinstanceattributes(_jbox *b, object *d);
void jbox_markfrozenattributes(_jbox *b, object *d);
void jbox_cacheattrattributes(_jbox *b, object *d);

/* Appliers of jbox_ready: the pending frozen attributes are frozen (with
 * their values) and the list freed; the kept saved attribute-attributes
 * are applied to the box's attributes and freed. */
void jbox_process_frozen_pendingattrs(_jbox *b);
void jbox_getattrattributes(_jbox *b);

/* Fills in legacy defaults while a patcher of the older interface is being
 * loaded (the dictionary bound to "#PD" has no "modernui" in its
 * "appversion"): when flags has bit 1, or d holds an attribute with a
 * "legacydefault" and no "legacyexception", every attribute the class lists
 * in its extra table "legacydefaults" that d lacks is added to d with its
 * "legacydefault" value. d stays the caller's. Main thread. */
void jbox_processlegacydefaults(_jbox *b, object *d, long flags);

/* ------------------------------------------------------------ queries */

/* The contained object, or the box itself when it holds none. */
object *jbox_getobject(_jbox *b);

/* The bogus (placeholder) flag. */
long jbox_get_bogus(_jbox *b);

/* ----------------------------------------------------------- ordering */

/* Z-order within the patcher's box list (index 0 at the bottom, the
 * background group first). Each answers 0, or -1 when the box is not in
 * its patcher's list or the boxes are in different patchers; each
 * successful change sends "zorder". The four moves that respect the groups
 * are retried later on the main thread while the list is being walked. */
long jbox_orderafter(_jbox *b, _jbox *other);
long jbox_orderbefore(_jbox *b, _jbox *other);
long jbox_orderincrement(_jbox *b);
long jbox_orderdecrement(_jbox *b);
long jbox_bringtofront(_jbox *b);
long jbox_bringforward(_jbox *b);
long jbox_sendtoback(_jbox *b);
long jbox_sendbackward(_jbox *b);
long jbox_canmoveforward(_jbox *b);
long jbox_canmovebackward(_jbox *b);

/* ------------------------------------------------------------- redraw */

/* Marks the box for repainting (whole box, or contents) and, when its
 * patcher has a visible view, sets the patcher's redraw queue element. The
 * last request before the sending wins. Any thread; the notification is
 * sent on the main thread. */
void jbox_redraw(_jbox *b);
void jbox_redrawcontents(_jbox *b);
void jbox_redraw_imp(_jbox *b, long kind);

/* Redraws every other box of the patcher of the box's class. */
void jbox_redrawpeers(_jbox *b);

/* True when a view of the patcher is visible; a patcher shown inside a
 * patcher-in-a-box ("bpatcher") counts as visible when the patcher around
 * it is. Any thread: off the main thread only the patcher's count of shown
 * views is read. */
long jpatcher_hasvisibleview(object *patcher);

/* Sends every view of the box's patcher "boxnotify" with the message and
 * the box (queued to the main thread from other threads). */
void jbox_patchernotify(_jbox *b, symbol *msg);

/* ----------------------------------------------------- names and flags */

/* Sets the scripting name; a name another box has becomes "name[N]" with
 * the first free N (the rename is recorded in the patcher). 0. */
long jbox_setname(_jbox *b, symbol *name);
long jbox_setbackground(_jbox *b, long on);
long jbox_setignoreclick(_jbox *b, long on);

/* The box's reactions to its own attribute changes ("notify"). */
kiv_err jbox_notify(_jbox *b, symbol *s, symbol *msg, void *sender, void *data);

/* Messages forwarded to the patcher. */
void jbox_show_caption(_jbox *b);
void jbox_hide_caption(_jbox *b);
void jbox_startprogress(_jbox *b, double value);
void jbox_stopprogress(_jbox *b);
void jbox_grabfocus(_jbox *b);
void jbox_swapme(_jbox *b, object *newobject);
void jbox_dump(_jbox *b);

/* ---------------------------------------------------------- parameters */

/* The current colour of a colour-table name (host colours, else the
 * built-in one): 0; -1 for a name that is no colour name, only alpha
 * written (params/param_methods.h, which owns it). Main thread. */
kiv_err object_parameter_color_get(object *x, symbol *name, _jrgba *color);

/* Until boxes carry parameter-enabled objects, a context action does
 * nothing and the context menu has no items (*count = 0). Main thread. */
void object_parameter_contextaction(object *x, long index);
void object_parameter_getcontextmenuitems(object *x, long *count, char **texts, long *checks,
                                          long *disabled, long *headers);

#ifdef __cplusplus
}
#endif

#endif
