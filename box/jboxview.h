/*
 * Box views: the record of a box whose object can show a patcher view
 * inside the box (a bpatcher, an object box holding such an object). It
 * keeps the view settings (visibility, offset, click-through, scrolling,
 * background mode, border), one contained view per patcher view showing
 * the box, the box's size with and without the view, and drag-scrolling.
 *
 * Main thread.
 */
#ifndef KIV_BOX_JBOXVIEW_H
#define KIV_BOX_JBOXVIEW_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* The size memory's slots, in pairs (width, height). */
enum {
    JBOXVIEW_SHOWN_PATCHING = 0,
    JBOXVIEW_SHOWN_PRESENTATION = 2,
    JBOXVIEW_HIDDEN_PATCHING = 4,
    JBOXVIEW_HIDDEN_PRESENTATION = 6,
    JBOXVIEW_SIZES = 8
};

typedef struct jboxview {
    object v_ob;
    _jbox *v_box;
    char v_growboth;        /* the box's values when the record was made */
    char v_drawinlast;
    char v_viewvisibility;
    void *v_views;          /* std::unordered_map<object *, object *>, owned */
    double v_offset[2];
    char v_dragging;
    double v_lastpt[2];
    char v_lockeddragscroll;
    char v_clickthrough;
    char v_enablehscroll;
    char v_enablevscroll;
    char v_bgmode;
    char v_border;
    double v_sizes[JBOXVIEW_SIZES]; /* -1: not remembered */
} jboxview;

/* Registers the class "jboxview" (once). */
void jboxview_init(void);

/* Adds the box-view methods to a box class (the class flag
 * JBOX_CLASS_BOXVIEW). */
void jboxview_addmethods(kivclass *c);

/* The record of the box, or null. */
jboxview *jbox_get_jboxview(_jbox *b);

/* Makes the record (once) and adds the eight attributes to the box. */
jboxview *jbox_init_jboxview(_jbox *b);

/* Asks the box's object "candisplayview"; on true makes the record. */
long jboxview_can_display_containingview(_jbox *b);
/* The view visibility when the box can show a view, else 0. */
long jboxview_display_containingview(_jbox *b);

/* Saving and restoring: the box dictionary's box-view entries kept while
 * the box is made, applied when it gets ready, and written back. */
void jboxview_cachejboxviewattributes(_jbox *b, struct _dictionary *d);
void jboxview_restorejboxviewattributes(_jbox *b);
void jbox_append_boxview_attributes(_jbox *b, struct _dictionary *d);
void jboxview_dictionary_appendattributes(_jbox *b, struct _dictionary *d);

/* While the box shows its view: every contained view's scrollbars as the
 * record's "enablehscroll" and "enablevscroll" say. */
void jboxview_updatescrollbars(_jbox *b);

/* Frees the record (and every contained view) with the box. */
void jboxview_free_for_box(_jbox *b);

/* Enables the attributes (flag non-zero) or disables all but
 * "viewvisibility". */
void jboxview_enable_containedviewattrs(_jbox *b, long flag);

/* Applies the size memory after the view was shown or hidden. */
void jboxview_viewvisibilitychanged(_jbox *b);

/* After "bgmode" or "locked_bgcolor" changed, while the box shows its
 * view: the patcher shown redraws, and the box's "bgcolor" is enabled only
 * in background mode 2. */
void jboxview_notifybgcolor(_jbox *b);

/* Forgets every remembered size. */
void jboxview_clearsizecache(_jbox *b);

/* The contained view for the patcher view, making it when needed (0 when
 * the box shows no view); freeing it. */
object *jboxview_find_containedview(_jbox *b, object *patcherview);
long jboxview_internal_newpatcherview(_jbox *b, object *patcherview);
void jboxview_freepatcherview(_jbox *b, object *patcherview);

/* Drag-scrolling with Ctrl and Shift held (in a locked view only with
 * "lockeddragscroll"); pt: the point in the patcher view, by value as every
 * box's mouse method takes it. The key state is read when the button goes
 * down. */
struct _jpoint;
void jboxview_mousedown(_jbox *b, object *patcherview, struct _jpoint pt, long modifiers);
void jboxview_mousedrag(_jbox *b, object *patcherview, struct _jpoint pt, long modifiers);
void jboxview_mouseup(_jbox *b, object *patcherview, struct _jpoint pt, long modifiers);

#ifdef __cplusplus
}
#endif

#endif
