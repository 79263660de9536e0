/*
 * The editing controller of a patcher (class "jpatchercontroller" in
 * "nobox"): every edit the user can undo goes through it. An edit opens a
 * transaction (transactions nest; inner ones join the outer command),
 * records the invocations that reverse it and redo it as messages to the
 * controller with monikers in place of boxes and cords, performs the edit
 * and closes the transaction, which pushes the command when its do list
 * is not empty. Undo and redo replay the recorded messages; while they
 * run, the operations only perform.
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHERCONTROLLER_H
#define KIV_PATCHER_JPATCHERCONTROLLER_H

#include "data/dictionary.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"
#include "patcher/undo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest transaction name made from a menu and a command. */
#define JPATCHERCONTROLLER_NAME_MAX 2047

typedef struct _jpatchercontroller {
    object c_ob;
    void *c_obex;                       /* extension store, directly after the header */
    _jpatcher *c_patcher;               /* the owner; not owned */
    undomanager *c_manager;             /* owned */
    undoable_command *c_current;        /* the open transaction's command; owned */
    long c_depth;                       /* nesting of the open transaction */
    undoable_command *c_savebox;        /* state of a box before its text is edited */
    undoable_command *c_savetext;
    long c_savedboxcount;
    atom *c_savedboxes;                 /* the view's selection saved by an operation */
    long c_savedlinecount;
    atom *c_savedlines;
    object *c_view;                     /* the view of the present operation; not owned */
    double c_pasteoffset_x;
    double c_pasteoffset_y;
    long c_offsetdisabled;
    long c_autoeditnextbox;
    long c_keepnewobjects;
    symbol *c_prototypename;
    double c_newbox_x;
    double c_newbox_y;
    short c_logpath;                    /* crash-recovery log folder; 0 without a log */
    char c_logname[512];
} _jpatchercontroller;

/* Registers the class with its message table (once). */
void jpatchercontroller_initclass(void);

/* A controller for the patcher with a new undo manager, no transaction,
 * all flags 0 and no view; null when the class is not set up. Freed with
 * object_free, which drops an open transaction. */
_jpatchercontroller *jpatchercontroller_new(_jpatcher *patcher);

/* The patcher's controller, or null. */
_jpatchercontroller *jpatcher_getcontroller(_jpatcher *x);

/* ---- transactions ---- */

/* 0. Nested: only raises the depth (the inner name is ignored). Outermost:
 * a new command with the name, and the patcher tells the controller's view
 * (every view when there is none) "begintransaction". */
long jpatchercontroller_begintransaction(_jpatchercontroller *x, const char *name);

/* 0, or -1 when no transaction is open. At depth 0 a command with an
 * empty do list is freed, any other is pushed and the dirty state
 * updated; either way the views are told "endtransaction". */
long jpatchercontroller_endtransaction(_jpatchercontroller *x);

/* 0, or -1 when no transaction is open. At depth 0, with undo set, the
 * command's undo list runs (as current command, inside an undo, so the
 * operations it runs record nothing); then the command is freed. The
 * views are told "endtransaction". */
long jpatchercontroller_canceltransaction(_jpatchercontroller *x, long undo);

long jpatchercontroller_insidetransaction(_jpatchercontroller *x);
/* True when no transaction is open or its do list is empty. */
long jpatchercontroller_currenttransactionisempty(_jpatchercontroller *x);
/* The open transaction's command, or null (edits record into it). */
undoable_command *jpatchercontroller_currentcommand(_jpatchercontroller *x);

/* Named by the text of the interface command (empty when none). */
long jpatchercontroller_begintransaction_command(_jpatchercontroller *x, symbol *command);
/* Named "<menu text> <command text>" (the menu's text alone when the
 * command does not exist; empty when the menu does not). */
long jpatchercontroller_begintransaction_submenu_command(_jpatchercontroller *x, symbol *menu,
                                                         symbol *command);
/* Named by the key's text in the "transactions" table ("" when missing). */
long jpatchercontroller_begintransaction_localized(_jpatchercontroller *x, symbol *key);
/* 0, or -1 when no transaction is open. */
long jpatchercontroller_renametransaction_localized(_jpatchercontroller *x, symbol *key);

/* The name texts themselves (a new text the caller frees with
 * sysmem_freeptr; never null unless memory fails). */
char *jpatchercontroller_commandname(symbol *command);
char *jpatchercontroller_submenucommandname(symbol *menu, symbol *command);
const char *jpatchercontroller_localizedname(symbol *key);

/* ---- undo, redo and queries ---- */

/* Undo / redo the top command and update the dirty state. -1 on an empty
 * stack, inside an open transaction or while an undo or redo runs. */
long jpatchercontroller_undo(_jpatchercontroller *x);
long jpatchercontroller_redo(_jpatchercontroller *x);
/* 0 inside an open transaction or a running undo or redo. */
long jpatchercontroller_canundo(_jpatchercontroller *x);
long jpatchercontroller_canredo(_jpatchercontroller *x);
const char *jpatchercontroller_topundoname(_jpatchercontroller *x);
const char *jpatchercontroller_topredoname(_jpatchercontroller *x);
long jpatchercontroller_topserialnumber(_jpatchercontroller *x);
symbol *jpatchercontroller_topundocategory(_jpatchercontroller *x);
symbol *jpatchercontroller_topredocategory(_jpatchercontroller *x);

/* A patcher file's "undo" entry: ignored (-1). A file must not choose
 * what Undo does, and a restored history would keep the crash log out. */
long jpatchercontroller_restoreundofromdictionary(_jpatchercontroller *x, object *d);

/* ("setglobalattr": object name, attribute name, value count, values)
 * Sets the attribute of the object bound to the name inside a transaction
 * that records nothing, so it cannot be undone. 0; -1 with fewer than
 * three atoms, a negative count, an empty name or nothing bound. */
long jpatchercontroller_setglobalattr_imp(_jpatchercontroller *x, symbol *s, long argc,
                                          atom *argv);

/* The patcher's "setundoredopos": does nothing. */
void jpatchercontroller_undo_or_redo_to_position(_jpatchercontroller *x, double position);

/* ---- settings ---- */

void jpatchercontroller_setpatcherview(_jpatchercontroller *x, object *view);
void jpatchercontroller_setautoeditnextbox(_jpatchercontroller *x);
void jpatchercontroller_setkeepnewobjects(_jpatchercontroller *x, long flag);
/* Sets the offset-disabled flag; answers its previous value. */
long jpatchercontroller_disableoffset(_jpatchercontroller *x, long flag);
void jpatchercontroller_freesavedselections(_jpatchercontroller *x);

/* ---- what edits share ---- */

/* The box a box argument names (a moniker, a box or an identifier
 * symbol), when it is a box linked in the controller's patcher; with
 * "isfirstin" the object it names, when that is the object of such a box.
 * Null otherwise. */
object *jpatchercontroller_boxfromatom(_jpatchercontroller *x, const atom *a);

/* The selectors the controller records, which are the only ones a command
 * read from a dictionary may replay. */
long jpatchercontroller_isreplayable(symbol *selector);

/* Match and key functions of the coalesced invocations. */
long jpatchercontroller_match_setboxrect(invocation *a, invocation *b);
uint64_t jpatchercontroller_key_setboxrect(invocation *i);
long jpatchercontroller_match_setattr(invocation *a, invocation *b);
uint64_t jpatchercontroller_key_setattr(invocation *i);
long jpatchercontroller_match_setpatcherattr(invocation *a, invocation *b);
long jpatchercontroller_match_newobjects(invocation *a, invocation *b);

/* Records an invocation of the selector to the controller into the open
 * transaction's do list (do set) or undo list; the atoms' objects pass to
 * the invocation. 0, or -1 without an open transaction (the objects are
 * then freed) or for a selector the controller does not record. */
long jpatchercontroller_record(_jpatchercontroller *x, long do_list, symbol *selector, long argc,
                               atom *argv, invocation_match_fn match, invocation_key_fn key);

/* Tells the manager that the patcher's saved serial was set. */
void jpatchercontroller_savedserialchanged(_jpatchercontroller *x);

/* Records into the command's do list (do_list set) or undo list; command
 * null means the open transaction's. The atoms' objects pass to the
 * invocation (freed on failure). 0, or -1 without a command. */
long jpatchercontroller_recordinto(_jpatchercontroller *x, undoable_command *command,
                                   long do_list, symbol *selector, long argc, atom *argv,
                                   invocation_match_fn match, invocation_key_fn key);

/* Whether an undo or redo of this controller runs now. */
long jpatchercontroller_replaying(_jpatchercontroller *x);

/* ---- geometry and stacking ---- */

/* ("setboxrect": rectangle name, flags, box, x, y, width, height) flags 1:
 * a transaction of its own (nested in the caller's) recording the present
 * rectangle; 2: the font scales with the size. The box's answer; 0 when
 * the box is not found; -1 with fewer than seven atoms. */
long jpatchercontroller_setboxrect_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_setboxrect(_jpatchercontroller *x, long flags, atom *box, symbol *which,
                                   const _jrect *r);
/* First atom a view or a rectangle name, then boxes: records each box's
 * present rectangle into the open command's undo list. -1 when none is
 * open. */
long jpatchercontroller_saveboxrect(_jpatchercontroller *x, long argc, atom *argv);
/* The same into the command given (null: the open one), either list. */
long jpatchercontroller_dosaveboxrects(_jpatchercontroller *x, undoable_command *command,
                                       long do_list, symbol *which, long count, atom *boxes);
/* ("moveboxes": rectangle name, dx, dy, boxes) the patcher's "moveboxes";
 * records nothing. 0, or -1 for a bad list. */
long jpatchercontroller_moveboxes_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_moveboxes(_jpatchercontroller *x, long count, atom *boxes, symbol *which,
                                  double dx, double dy);
/* ("fixwidth": view or rectangle name, boxes) 0. */
long jpatchercontroller_fixwidth_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
/* Sends the box "bfixwidth" with the view, or without one with each
 * rectangle name the box uses. */
void jpatchercontroller_dofixwidth(_jbox *box, object *view);
/* ("alignboxes": rectangle name, boxes), ("alignboxes_specific":
 * rectangle name, kind, boxes), ("distribute": rectangle name, kind,
 * boxes). 0. */
long jpatchercontroller_alignboxes_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_alignboxes_specific_imp(_jpatchercontroller *x, symbol *s, long argc,
                                                atom *argv);
long jpatchercontroller_distribute_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_distribute(_jpatchercontroller *x, symbol *which, symbol *kind,
                                   long count, atom *boxes);
/* Moves boxes sideways so that the cords among them run straight. The
 * cord search's answer. */
long jpatchercontroller_alignconnections_imp(_jpatchercontroller *x, symbol *s, long count,
                                             atom *boxes);
/* ("alignlines" / "route": cords) 0. */
long jpatchercontroller_alignlines_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_route_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_movelines(_jpatchercontroller *x, long record, long count, atom *cords,
                                  double dx, double dy);
long jpatchercontroller_movesegment(_jpatchercontroller *x, atom *cord, long record, long index,
                                    double px, double py);
long jpatchercontroller_removesegment(_jpatchercontroller *x, atom *cord, long index);
/* Records the cords' "midpoints" into the undo list (do_list 0) or the do
 * list of a "movelines" transaction (nested in the caller's). */
long jpatchercontroller_savelinemidpoints(_jpatchercontroller *x, long do_list, long count,
                                          atom *cords);
/* ("setzorder": pairs of box and the box above it) 0, or -1 for an odd
 * count. */
long jpatchercontroller_setzorder_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
/* ("bringtofront", "sendtoback", "bringforward", "sendbackward",
 * "includebg", "excludebg": boxes) 0. */
long jpatchercontroller_modifyzorder_imp(_jpatchercontroller *x, symbol *s, long argc,
                                         atom *argv);
/* One "setzorder" invocation with the present stacking of the boxes, into
 * the command given (null: the open one). 0, or -1 when none was made. */
long jpatchercontroller_savezorders(_jpatchercontroller *x, undoable_command *command,
                                    long do_list, long count, atom *boxes);

/* ---- attributes of boxes and cords ---- */

/* ("setattr": attribute name, inherited state, value count n, n values,
 * boxes or cords) 0, or -1 with three atoms or fewer, a negative count, no
 * targets or no name. */
long jpatchercontroller_setattr_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_setattr(_jpatchercontroller *x, long count, atom *targets, symbol *attr,
                                long inherited, long valuecount, atom *values);
/* Records each target's present value of the attribute as "setattr". 0,
 * or -1 without a command or an argument. */
long jpatchercontroller_saveattr(_jpatchercontroller *x, undoable_command *command, long do_list,
                                 long count, atom *targets, symbol *attr);

/* ("hide", "show", "ignoreclick", "respondtoclick", "addtopresentation",
 * "removefrompresentation": boxes) sets "hidden", "ignoreclick" or
 * "presentation" of the boxes in a transaction named by the interface
 * command (the presentation pair: by the selector). The change's answer. */
long jpatchercontroller_showhide_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
/* For each entry of the dictionary sets the attribute "<attr>_<key>" of
 * the boxes to the entry's values. 0. */
long jpatchercontroller_dictionary_setattr(_jpatchercontroller *x, symbol *attr, object *d,
                                           long inherited, long count, atom *boxes);
/* Resets the boxes to their default appearance in a transaction named by
 * the interface command "setdefaults": style attributes follow the style
 * again; other attributes that have an appearance default and differ
 * from it are set to it. 0. */
long jpatchercontroller_setdefaults(_jpatchercontroller *x, long count, atom *boxes);

/* ("setpatcherattr": attribute name, value count, values) sets the
 * patcher's attribute in a transaction named by "patcherattrchange". 0;
 * -1 with fewer than two atoms. */
long jpatchercontroller_setpatcherattr_imp(_jpatchercontroller *x, symbol *s, long argc,
                                           atom *argv);
long jpatchercontroller_setpatcherattr(_jpatchercontroller *x, symbol *attr, long count,
                                       atom *values);
/* Records the patcher's present value of the attribute as
 * "setpatcherattr" into the open command's do list (do_list set) or undo
 * list. 0, or -1 without a transaction or an attribute. */
long jpatchercontroller_savepatcherattr(_jpatchercontroller *x, long do_list, symbol *attr);

/* ("setparameterattr": parameter name, attribute name, value count,
 * values) sets the attribute of the patcher's parameter of that name in a
 * transaction named by "parameterattrchange", recorded under the
 * parameter's long name. 0; -1 with two atoms or fewer or without such a
 * parameter. */
long jpatchercontroller_setparameterattr_imp(_jpatchercontroller *x, symbol *s, long argc,
                                             atom *argv);
long jpatchercontroller_setparameterattr(_jpatchercontroller *x, symbol *name, symbol *attr,
                                         long count, atom *values);

/* ---- text entry ---- */

/* Called when the user starts changing a box's text: keeps the box with
 * its cords, its text and both its rectangles for the undo of the edit.
 * 0, or -1 when the box is not found. */
long jpatchercontroller_beginentertext(_jpatchercontroller *x, atom *box);
/* Sends "entertext" (box, fit-width flag, text or none) inside an event
 * context of the user interface, variant text entry. Its answer, or -1
 * when the box is not found. */
long jpatchercontroller_entertext(_jpatchercontroller *x, atom *box, long fitwidth,
                                  const char *text);
/* ("entertext": box, fit-width flag, [text as a text object or symbol])
 * gives the box the text and sends it "enter" (an object box may re-create
 * itself under its identifier), then records one step named by "typing"
 * unless a transaction is open. 0; -1 with fewer than two atoms or when
 * the box is not found. */
long jpatchercontroller_entertext_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
/* Records "entertext" with the box's present text into the command given
 * (null: the open one). 0, or -1 when the box has no text field. */
long jpatchercontroller_savetext(_jpatchercontroller *x, undoable_command *command, long do_list,
                                 atom *box);

/* ---- snapshot edits ---- */

/* ("replacesnapshot": box, identifier, container), ("addsnapshot": box,
 * container, position), ("deletesnapshot": box, identifier, position),
 * ("movesnapshot": box, identifier, position), ("namesnapshot": box,
 * identifier, old name, new name), ("autosavesnapshot": box, value): an
 * edit of the snapshot list the box's object answers to "snapshotlist",
 * one step of the category "snapshotlist". The list performs it inside
 * the step; a non-zero answer of the list drops the step and is the
 * answer. 0 when the box or its list is not found, and during undo and
 * redo. */
long jpatchercontroller_replacesnapshot_imp(_jpatchercontroller *x, symbol *s, long argc,
                                            atom *argv);
long jpatchercontroller_addsnapshot_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_deletesnapshot_imp(_jpatchercontroller *x, symbol *s, long argc,
                                           atom *argv);
long jpatchercontroller_movesnapshot_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_namesnapshot_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_autosavesnapshot_imp(_jpatchercontroller *x, symbol *s, long argc,
                                             atom *argv);
/* The same with a box; the container stays the caller's. */
long jpatchercontroller_replacesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                        _dictionary *container);
long jpatchercontroller_addsnapshot(_jpatchercontroller *x, _jbox *box, _dictionary *container,
                                    long position);
long jpatchercontroller_deletesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                       long position);
long jpatchercontroller_movesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                     long position);
long jpatchercontroller_namesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                     symbol *oldname, symbol *newname);
long jpatchercontroller_autosavesnapshot(_jpatchercontroller *x, _jbox *box, long value);

/* The invocations of those edits, with the box's moniker and copies of
 * the containers (owned by the caller), or null. */
invocation *jpatchercontroller_replacesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                         symbol *id, _dictionary *container);
invocation *jpatchercontroller_addsnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                     _dictionary *container, long position);
invocation *jpatchercontroller_deletesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                        symbol *id, long position);
invocation *jpatchercontroller_movesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                      symbol *id, long position);
invocation *jpatchercontroller_namesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                      symbol *id, symbol *oldname,
                                                      symbol *newname);

/* Reads a snapshot container's payload from its file into the container
 * (a container whose payload is only in its file keeps none itself).
 * Deleting a snapshot records a copy made complete by it, so that undo
 * can write the file again. No reader exists before the snapshot
 * subsystem: until one is set, a copy stays as the container was. */
typedef long (*jpatchercontroller_snapshotreader_fn)(_dictionary *container);
void jpatchercontroller_setsnapshotreader(jpatchercontroller_snapshotreader_fn reader);

/* ---- creation and removal ---- */

/* Flags of new objects. */
enum {
    JPC_NEW_FRONT = 0x001,
    JPC_NEW_SCROLL = 0x002,
    JPC_NEW_TOOFFSET = 0x004,
    JPC_NEW_FIXWIDTH = 0x008,
    JPC_NEW_SELECT = 0x010,
    JPC_NEW_AVOID = 0x020,
    JPC_NEW_PASTEOFFSET = 0x040,
    JPC_NEW_PROTOTYPE = 0x080,
    JPC_NEW_ATPOSITION = 0x100,
    JPC_NEW_NORECORD = 0x200,
    JPC_NEW_CONNECT = 0x400
};

/* ("newobjects": flags, box dictionaries) -1 with no atoms; 0 (during
 * undo or redo -1 while the keep-new-objects flag is set). */
long jpatchercontroller_newobjects_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_newobjects(_jpatchercontroller *x, long flags, long count, atom *av);
/* A box made from the box dictionary (not taken), or null. */
_jbox *jpatchercontroller_createobject(_jpatchercontroller *x, _dictionary *box, long flags);
/* Places, selects and records the boxes of the patcher's new-object log.
 * 0, or -1 when there are none. */
long jpatchercontroller_processnewobjects(_jpatchercontroller *x, object *view, long flags);
/* ("removeobjects": [refresh flag], boxes) the patcher's answer to
 * "remove"; -1 with no atoms or when the debugger holds an object. */
long jpatchercontroller_removeobjects_imp(_jpatchercontroller *x, symbol *s, long argc,
                                          atom *argv);
long jpatchercontroller_removeobjects(_jpatchercontroller *x, long count, atom *boxes);
/* ("replace": [flags], replacement container, boxes) the patcher's
 * answer, or -1. Without an open transaction it opens its own. */
long jpatchercontroller_replaceboxes_imp(_jpatchercontroller *x, symbol *s, long argc,
                                         atom *argv);
long jpatchercontroller_replaceboxes(_jpatchercontroller *x, _dictionary *replacement,
                                     long count, atom *boxes, long flags);
/* Replaces the box by its class's prototype of that name. 0, or -1 when
 * there is no such prototype or nothing was replaced. */
long jpatchercontroller_applyboxprototype(_jpatchercontroller *x, _jbox *box, symbol *name,
                                          long flags);
/* ("newlines": cord dictionaries) the patcher's answer for the last one. */
long jpatchercontroller_newlines_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
/* ("removelines": cords) 0. */
long jpatchercontroller_removelines_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_removelines(_jpatchercontroller *x, long count, atom *cords);
/* ("completeconnection": cord, box, inlet) the cord's answer; -1 for
 * other atoms, a cord not of this patcher or a box not linked here. */
long jpatchercontroller_completeconnection_imp(_jpatchercontroller *x, symbol *s, long argc,
                                               atom *argv);
long jpatchercontroller_completeconnection(_jpatchercontroller *x, _jpatchline *cord, _jbox *box,
                                           long inlet);
/* Connects outlet of src to inlet of dst unless that cord exists (0,
 * nothing recorded); records the new cord in a transaction named by the
 * key (null: "insertobject"). 0, or -1 when no cord was made. */
long jpatchercontroller_connectobjects(_jpatchercontroller *x, _jbox *src, long outlet,
                                       _jbox *dst, long inlet, symbol *key);

/* Records the boxes as "newobjects" with the flags and their cords as
 * "newlines" into the command given (null: the open one): boxes first in
 * the do list, cords first in the undo list. 0, or -1. */
long jpatchercontroller_saveboxes(_jpatchercontroller *x, undoable_command *command, long do_list,
                                  long flags, long count, atom *boxes);
/* The same for the boxes alone, matching an earlier "newobjects" of the
 * same boxes (a do-list entry takes the new dictionaries). */
long jpatchercontroller_refreshboxes(_jpatchercontroller *x, undoable_command *command,
                                     long do_list, long flags, long count, atom *boxes);
/* Records "newlines" with the cords' dictionaries. 0, or -1. */
long jpatchercontroller_savelines(_jpatchercontroller *x, undoable_command *command,
                                  long do_list, long count, atom *cords);
/* The invocations (owned by the caller), or null. */
invocation *jpatchercontroller_create_newobjects_invocation(_jpatchercontroller *x, long flags,
                                                            long count, atom *boxes,
                                                            invocation **cords);
invocation *jpatchercontroller_create_newlines_invocation(_jpatchercontroller *x, long count,
                                                          atom *cords);
invocation *jpatchercontroller_create_removeobjects_invocation(_jpatchercontroller *x,
                                                               long count, atom *boxes);
invocation *jpatchercontroller_create_removelines_invocation(_jpatchercontroller *x, long count,
                                                             atom *cords);
/* -1 (posting "<name>: object in use by debugger") when the message
 * debugger holds a box or its object; else 0. */
long jpatchercontroller_checkdebugstack(_jpatchercontroller *x, long count, atom *boxes,
                                        const char *name);
/* Keeps the view's "selectedboxes" and "selectedlines". */
void jpatchercontroller_saveselections(_jpatchercontroller *x);

/* The cord an atom names (a cord of this patcher or a cord moniker). */
_jpatchline *jpatchercontroller_linefromatom(_jpatchercontroller *x, const atom *a);

#ifdef __cplusplus
}
#endif

#endif
