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

/* ---- edits the boxes ask for (stand-ins until undoable creation is
 * built: they perform the edit and record nothing) ---- */

/* Connects outlet of src to inlet of dst unless that cord exists. 0, or
 * -1 when no cord was made. name: the transaction ("insertobject" when
 * null). */
long jpatchercontroller_connectobjects(_jpatchercontroller *x, _jbox *src, long outlet,
                                       _jbox *dst, long inlet, symbol *name);

/* Makes a box from each atom (a box dictionary, {"box": ...} or its
 * inside) with the new-object flags. 0, or -1 when none was made. */
long jpatchercontroller_newobjects(_jpatchercontroller *x, long flags, long count, atom *av);

/* Replaces the box by one made from the named prototype of its class.
 * -1 (not built yet). */
long jpatchercontroller_applyboxprototype(_jpatchercontroller *x, _jbox *box, symbol *name,
                                          object *view);

/* The help patcher, reference page and query of an object's class
 * (stand-ins: nothing until the help service is built). */
void object_openhelp(object *x);
void object_openrefpage(object *x);
void object_openquery(object *x);

#ifdef __cplusplus
}
#endif

#endif
