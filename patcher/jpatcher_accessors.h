/*
 * The accessors of the patcher interface: small functions with which
 * external objects (and the view) read and set one attribute of a
 * patcher, a patcher view, a box, a patch cord, a cord's wiretap or a
 * box's text field, without sending messages by name.
 *
 * Almost every accessor goes through the kernel's attribute interface by
 * the attribute's name, so that the attribute's own getter, setter and
 * "attr_modified" notification apply; the few that work on a record
 * directly say so.
 *
 * The setters bypass the editing controller by design: they serve
 * externals, and nothing they change can be undone. Kiv's own editing code
 * changes patchers through the controller (jpatcher_get_controller) so that
 * every edit can be undone.
 *
 * Conventions, for every function below unless it says otherwise:
 * - Main thread.
 * - A getter of one value answers it, converted as named (char, long,
 *   double, symbol, object); a null object or a missing attribute answers
 *   0, 0.0 or null, as the kernel's typed attribute getters do.
 * - A setter answers the kernel's error code: 0, or -1 for a null object
 *   or a missing attribute or setter, else the attribute setter's own code.
 * - Colours (_jrgba), rectangles (_jrect), points and sizes travel as 4, 4,
 *   2 and 2 floating-point values. A setter converts each value to single
 *   precision first (0.1 is stored as 0.100000001490116...). A getter
 *   answers 0 and fills its outputs; -1 for a null object or output, or
 *   when the attribute holds another number of values; the reading error
 *   itself when reading fails. Whenever it fails it leaves every output as
 *   it was.
 */
#ifndef KIV_PATCHER_JPATCHER_ACCESSORS_H
#define KIV_PATCHER_JPATCHER_ACCESSORS_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------- patchers */

/* 1 when the object's class name is "jpatcher", else 0 (also for null). */
long jpatcher_is_patcher(object *p);

/* "box": the box that holds the patcher, null for a top-level patcher. */
object *jpatcher_get_box(object *p);
/* As jpatcher_get_box; while the patcher is still being loaded (its "box"
 * not set yet), the box that is loading it (stored under "###box###" in
 * the patcher's extension store). */
object *jpatcher_get_box_loadsafe(object *p);

char jpatcher_get_noedit(object *p);
object *jpatcher_get_collective(object *p);
/* "count": the number of boxes. */
atom_long jpatcher_get_count(object *p);

/* "locked": the patcher's stored lock state; setting it has no effect
 * (views are locked, not patchers) and answers 0. */
char jpatcher_get_locked(object *p);
kiv_err jpatcher_set_locked(object *p, char c);

/* "presentation": the first view's mode, else the stored mode. */
char jpatcher_get_presentation(object *p);
kiv_err jpatcher_set_presentation(object *p, char c);

object *jpatcher_get_firstobject(object *p);
object *jpatcher_get_lastobject(object *p);
object *jpatcher_get_firstline(object *p);
object *jpatcher_get_firstview(object *p);

symbol *jpatcher_get_title(object *p);
kiv_err jpatcher_set_title(object *p, symbol *title);
symbol *jpatcher_get_name(object *p);
symbol *jpatcher_get_filepath(object *p);
symbol *jpatcher_get_filename(object *p);

/* "dirty" is computed from the undo positions: setting it has no effect
 * and answers 0 (the "dirty" and "clean" messages mark a patcher). */
char jpatcher_get_dirty(object *p);
kiv_err jpatcher_set_dirty(object *p, char c);

char jpatcher_get_bglocked(object *p);

/* "locked_bgcolor" and "editing_bgcolor". */
kiv_err jpatcher_get_bgcolor(object *p, _jrgba *color);
kiv_err jpatcher_set_bgcolor(object *p, const _jrgba *color);
kiv_err jpatcher_get_editing_bgcolor(object *p, _jrgba *color);

/* "gridsize": x and y (either may be null: it is not written). */
kiv_err jpatcher_get_gridsize(object *p, double *x, double *y);
kiv_err jpatcher_set_gridsize(object *p, double x, double y);

/* "controller": the editing controller. */
object *jpatcher_get_controller(object *p);

/* jpatcher_get_parentpatcher and jpatcher_get_toppatcher are declared in
 * patcher/jpatcher.h. */

/* "kivclass": the patcher's class name; "parentclass": its parent's, or
 * the empty symbol. */
symbol *jpatcher_get_kivclass(object *p);
symbol *jpatcher_get_parentclass(object *p);

/* "rect" (the window's rectangle, else the stored one) and "defrect". */
kiv_err jpatcher_get_rect(object *p, _jrect *r);
kiv_err jpatcher_set_rect(object *p, const _jrect *r);
kiv_err jpatcher_get_defrect(object *p, _jrect *r);

/* The font of new boxes: "fontname", "fontsize" (answered in single
 * precision), "fontface". */
symbol *jpatcher_get_default_fontname(object *p);
float jpatcher_get_default_fontsize(object *p);
atom_long jpatcher_get_default_fontface(object *p);

char jpatcher_get_imprint(object *p);
/* "fileversion" read as a char, widened with its sign. */
atom_long jpatcher_get_fileversion(object *p);
/* 1, the patcher file version Kiv writes. Any thread. */
atom_long jpatcher_get_currentfileversion(void);

/* 1 when the patcher's "classnamespace" is unset, empty or "box" (a patcher
 * of ordinary boxes); 0 for any other namespace and for null. */
long jpatcher_is_box_namespace(object *p);

/* Adds 1 to a process-wide counter that starts at 0 and answers the new
 * value. Any thread: the count is atomic. */
atom_long jpatcher_inc_kivsendcontext(void);

/* The "modernui" integer of the patcher dictionary's "appversion" (0 when
 * absent, and when the dictionary has no "appversion"). With null, the
 * patcher dictionary being loaded (bound to "#PD"); 1 when none is. */
atom_long jpatcher_dictionary_modernui(struct _dictionary *d);

/* The "major" integer of the "appversion" of the patcher dictionary being
 * loaded (bound to "#PD"); Kiv's own major version when no patcher is
 * loading or it names none. */
atom_long jpatcher_dictionary_version(void);

/* A new dictionary of the version a patcher dictionary without
 * "appversion" is taken to come from: {"major": 5, "minor": 0,
 * "revision": 0, "architecture": "x86"}. The caller owns it; null when
 * memory fails. Any thread. */
struct _dictionary *jpatcher_fallback_version(void);

/* The system font's name (preferences_getsystemfontname) between double
 * quotes when it holds white space, as message text wants it. The text
 * lives in a buffer of the calling thread that its next call overwrites.
 * Any thread. */
const char *systemfontname(void);
/* The system font's name as a symbol, unquoted. Any thread. */
symbol *systemfontsym(void);

/* -------------------------------------------------------- patcher views */

char patcherview_get_presentation(object *pv);
kiv_err patcherview_set_presentation(object *pv, char c);
char patcherview_get_visible(object *pv);
kiv_err patcherview_set_visible(object *pv, char c);
char patcherview_get_locked(object *pv);
kiv_err patcherview_set_locked(object *pv, char c);
kiv_err patcherview_get_rect(object *pv, _jrect *r);
kiv_err patcherview_set_rect(object *pv, const _jrect *r);
double patcherview_get_zoomfactor(object *pv);
kiv_err patcherview_set_zoomfactor(object *pv, double z);
/* The next view of the same patcher, the patcher, the top view. */
object *patcherview_get_nextview(object *pv);
object *patcherview_get_patcher(object *pv);
object *patcherview_get_topview(object *pv);

/* Canvas to screen coordinates and back through the view's own direct
 * methods "canvastoscreen" (view, x, y, long *sx, long *sy) and
 * "screentocanvas" (view, sx, sy, double *x, double *y). 0, or -1 (outputs
 * untouched) for a null view or one without the method. */
kiv_err patcherview_canvas_to_screen(object *pv, double x, double y, long *sx, long *sy);
kiv_err patcherview_screen_to_canvas(object *pv, long sx, long sy, double *x, double *y);

/* ---------------------------------------------------------------- boxes */

/* The rectangle the view shows: "presentation_rect" when the view is in
 * presentation mode, else (also without a view) "patching_rect". */
kiv_err jbox_get_rect_for_view(object *box, object *pv, _jrect *r);
kiv_err jbox_set_rect_for_view(object *box, object *pv, const _jrect *r);
/* The rectangle attribute of that name. */
kiv_err jbox_get_rect_for_sym(object *box, symbol *which, _jrect *r);
kiv_err jbox_set_rect_for_sym(object *box, symbol *which, const _jrect *r);
/* Sets "presentation_rect", then, when that succeeded, "patching_rect";
 * the first error, else the second result. */
kiv_err jbox_set_rect(object *box, const _jrect *r);
kiv_err jbox_get_patching_rect(object *box, _jrect *r);
kiv_err jbox_set_patching_rect(object *box, const _jrect *r);
kiv_err jbox_get_presentation_rect(object *box, _jrect *r);
kiv_err jbox_set_presentation_rect(object *box, const _jrect *r);

/* Positions and sizes: two values (x, y or width, height). The two-way
 * setters set the presentation value first and the patching value only
 * when that succeeded, as jbox_set_rect. */
kiv_err jbox_set_position(object *box, const double *pos);
kiv_err jbox_get_patching_position(object *box, double *pos);
kiv_err jbox_set_patching_position(object *box, const double *pos);
kiv_err jbox_get_presentation_position(object *box, double *pos);
kiv_err jbox_set_presentation_position(object *box, const double *pos);
kiv_err jbox_set_size(object *box, const double *size);
kiv_err jbox_get_patching_size(object *box, double *size);
kiv_err jbox_set_patching_size(object *box, const double *size);
kiv_err jbox_get_presentation_size(object *box, double *size);
kiv_err jbox_set_presentation_size(object *box, const double *size);

symbol *jbox_get_kivclass(object *box);
object *jbox_get_patcher(object *box);
char jbox_get_hidden(object *box);
kiv_err jbox_set_hidden(object *box, char c);
symbol *jbox_get_fontname(object *box);
kiv_err jbox_set_fontname(object *box, symbol *name);
double jbox_get_fontsize(object *box);
kiv_err jbox_set_fontsize(object *box, double size);
kiv_err jbox_get_color(object *box, _jrgba *color);
kiv_err jbox_set_color(object *box, const _jrgba *color);
char jbox_get_hinttrack(object *box);
kiv_err jbox_set_hinttrack(object *box, char c);
/* The neighbours in the patcher's box list. */
object *jbox_get_nextobject(object *box);
object *jbox_get_prevobject(object *box);
/* The scripting name. */
symbol *jbox_get_varname(object *box);
kiv_err jbox_set_varname(object *box, symbol *name);
symbol *jbox_get_id(object *box);
char jbox_get_canhilite(object *box);
char jbox_get_background(object *box);
kiv_err jbox_set_background(object *box, char c);
char jbox_get_ignoreclick(object *box);
kiv_err jbox_set_ignoreclick(object *box, char c);
char jbox_get_drawfirstin(object *box);
/* The border flag, on the box record (boxes have no "outline" attribute);
 * setting it redraws the box. */
char jbox_get_outline(object *box);
kiv_err jbox_set_outline(object *box, char c);
/* The resize constraints. */
char jbox_get_growy(object *box);
char jbox_get_growboth(object *box);
char jbox_get_nogrow(object *box);
char jbox_get_drawinlast(object *box);
char jbox_get_mousedragdelta(object *box);
kiv_err jbox_set_mousedragdelta(object *box, char c);
/* The box's text field, null for a box without text. */
object *jbox_get_textfield(object *box);
/* Whether the box is in presentation. */
char jbox_get_presentation(object *box);

/* The object the box holds; an interface box is its own object. Null for
 * null. */
object *jbox_get_object(object *box);

/* The hint and annotation texts, read and replaced on the box record: the
 * getters never answer null ("" when the box has none, or for a null box);
 * the setters keep a copy and release the previous text (null or "" clears
 * it). The setters tell nobody. */
const char *jbox_get_hintstring(object *box);
void jbox_set_hintstring(object *box, const char *text);
const char *jbox_get_annotation(object *box);
void jbox_set_annotation(object *box, const char *text);

/* Sends the box "understands" with the selector: 1 when the answer is
 * non-zero, else 0 (also for a box without the message). */
long jbox_get_understanding(object *box, symbol *selector);

/* The object that offers text completion for the box: what the box's
 * "autocompletion" method gives, or null when it has none. No preference
 * switches completion off yet, so it always counts as on. */
object *jbox_get_autocompletion(object *box);

/* Stores the name of the prototype the box was made from (on the record). */
void jbox_set_prototypename(object *box, symbol *name);

/* The object the box's "dragtarget" method gives for the flag, or, when it
 * has none, the box's object. */
object *jbox_get_dragtarget(object *box, long flag);

/* --------------------------------------------------------- patch cords */

/* "startpoint", "endpoint": x and y. */
kiv_err jpatchline_get_startpoint(object *l, double *x, double *y);
kiv_err jpatchline_get_endpoint(object *l, double *x, double *y);
atom_long jpatchline_get_nummidpoints(object *l);
/* 1 while the destination end is missing. */
char jpatchline_get_pending(object *l);
char jpatchline_get_hidden(object *l);
kiv_err jpatchline_set_hidden(object *l, char c);
/* The cord's colour: its own, else the patcher's cord colour. */
kiv_err jpatchline_get_color(object *l, _jrgba *color);
kiv_err jpatchline_set_color(object *l, const _jrgba *color);
/* Source and destination boxes and their outlet and inlet. */
object *jpatchline_get_box1(object *l);
object *jpatchline_get_box2(object *l);
atom_long jpatchline_get_outletnum(object *l);
atom_long jpatchline_get_inletnum(object *l);
double jpatchline_get_straightthresh(object *l);
kiv_err jpatchline_set_straightthresh(object *l, double d);
char jpatchline_get_straightstart(object *l);
kiv_err jpatchline_set_straightstart(object *l, char c);
char jpatchline_get_straightend(object *l);
kiv_err jpatchline_set_straightend(object *l, char c);
/* The next cord of the patcher, and the cord's wiretap (or null). */
object *jpatchline_get_nextline(object *l);
object *jpatchline_get_wiretap(object *l);

/* ------------------------------------------------------------- wiretaps */

atom_long wiretap_get_id(object *w);
atom_long wiretap_get_flags(object *w);
kiv_err wiretap_set_flags(object *w, atom_long flags);

/* ---------------------------------------------------------- text fields */

/* The box or object that owns the text field. */
object *textfield_get_owner(object *tf);
kiv_err textfield_get_textcolor(object *tf, _jrgba *color);
kiv_err textfield_set_textcolor(object *tf, const _jrgba *color);
kiv_err textfield_get_bgcolor(object *tf, _jrgba *color);
kiv_err textfield_set_bgcolor(object *tf, const _jrgba *color);
/* "textmargins": left, top, right, bottom; an output may be null (it is
 * not written). */
kiv_err textfield_get_textmargins(object *tf, double *left, double *top, double *right,
                                  double *bottom);
kiv_err textfield_set_textmargins(object *tf, double left, double top, double right, double bottom);
char textfield_get_editonclick(object *tf);
kiv_err textfield_set_editonclick(object *tf, char c);
char textfield_get_selectallonedit(object *tf);
kiv_err textfield_set_selectallonedit(object *tf, char c);
char textfield_get_noactivate(object *tf);
kiv_err textfield_set_noactivate(object *tf, char c);
char textfield_get_readonly(object *tf);
kiv_err textfield_set_readonly(object *tf, char c);
char textfield_get_wordwrap(object *tf);
kiv_err textfield_set_wordwrap(object *tf, char c);
char textfield_get_useellipsis(object *tf);
kiv_err textfield_set_useellipsis(object *tf, char c);
char textfield_get_autoscroll(object *tf);
kiv_err textfield_set_autoscroll(object *tf, char c);
char textfield_get_wantsreturn(object *tf);
kiv_err textfield_set_wantsreturn(object *tf, char c);
char textfield_get_wantstab(object *tf);
kiv_err textfield_set_wantstab(object *tf, char c);
char textfield_get_underline(object *tf);
kiv_err textfield_set_underline(object *tf, char c);
char textfield_get_justification(object *tf);
kiv_err textfield_set_justification(object *tf, char c);
char textfield_get_autofixwidth(object *tf);
kiv_err textfield_set_autofixwidth(object *tf, char c);
/* The text shown while the field is empty. */
symbol *textfield_get_emptytext(object *tf);
kiv_err textfield_set_emptytext(object *tf, symbol *text);

#ifdef __cplusplus
}
#endif

#endif
