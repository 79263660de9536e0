/*
 * The edit commands of a patcher view and the services it offers boxes
 * and other objects.
 *
 * Commands ("cut", "copy", "copycompressed", "paste", "contextualpaste",
 * "clr", "dup", "undo", "redo", "selectall") are kernel commands of the
 * view class (kernel/command.h): every one passes through
 * patcherview_command, which first offers it to the view's owner. The
 * menus ask "updatecommand" before they open; the answer follows the
 * menus' protocol: non-zero enables, 0 disables, -1 leaves the item as it
 * is.
 *
 * Each command acts on one of three things: the text of a box edited in
 * place, the box holding the keyboard focus in a locked view (as "bcut",
 * "bcopy", "bpaste", "bclear" with the view), or the selection in an
 * unlocked view through the patcher's editing controller (undoable).
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHERVIEW_COMMANDS_H
#define KIV_VIEW_PATCHERVIEW_COMMANDS_H

#include "view/patcherview.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- edit commands ---- */

/* The selection summary menus take their state and text from. */
typedef struct _pvselinfo {
    int64_t boxes;
    int64_t lines;
    int64_t hiddenboxes;
    int64_t hiddenlines;
    int64_t clickableboxes;         /* boxes that take clicks */
    int64_t settableclickboxes;     /* ignore clicks; users may change that */
    int64_t backgroundboxes;
    int64_t coloredboxes;
    int64_t unused;
    int64_t infoboxes;              /* understand "info" */
    int64_t fixedwidthboxes;        /* have "bfixwidth" */
    int64_t subpatcherboxes;
    int64_t presentationboxes;
    int64_t watchedlines;
    int64_t watchflag1lines;
    int64_t watchflag2lines;
    int64_t flaggedwatchlines;
    int64_t oneclass;
    int64_t editing;
    int64_t lineswithmidpoints;
    int64_t disabledlines;
} _pvselinfo;

/* A command function and an enabler as kernel/command.h keeps them. */
typedef long (*patcherview_command_fn)(_patcherview *x, symbol *name, long ac, atom *av,
                                       atom *rv);
typedef long (*patcherview_enabler_fn)(_patcherview *x, symbol *name);

/* Registers the command in the class with patcherview_command as its
 * message; non-zero flags are kept for the name (bit 1: carried out by
 * the view its window names as "assoc"). 0, or the kernel's error. */
long patcherview_addcommand(kivclass *c, method cmd, method enabler, const char *name,
                            long flags);

/* Runs a command: the owner's method of that name first (with "activeview"
 * set to the view), its non-zero result being the answer; otherwise the
 * class's command function. rv may be null. */
long patcherview_command(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);

/* The enable state of a command: -1 while the patcher's controller is
 * inside a transaction (out untouched); the owner's answer when it fills
 * out; else the class's enabler. out (may be null) receives the answer. */
long patcherview_updatecommand(_patcherview *x, symbol *command, long *out);

/* 1 when the box holding the keyboard focus in the view has a method of
 * that name, else 0. */
long patcherview_checklockedmenu(_patcherview *x, symbol *message);

/* Enablers and a command for window classes that offer nothing. */
long patcherview_always_enable(object *x, symbol *name);
long patcherview_donothing_enabler(object *x, symbol *name);

/* The commands and their enablers. */
long patcherview_cut(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_copy(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_copycompressed(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_paste(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_clear(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_dup(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_undo(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_redo(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_selectall(_patcherview *x, symbol *s, long ac, atom *av, atom *rv);
long patcherview_cut_enable(_patcherview *x, symbol *s);
long patcherview_copy_enable(_patcherview *x, symbol *s);
long patcherview_paste_enable(_patcherview *x, symbol *s);
long patcherview_clear_enable(_patcherview *x, symbol *s);
long patcherview_dup_enable(_patcherview *x, symbol *s);
long patcherview_undo_enable(_patcherview *x, symbol *s);
long patcherview_selectall_enable(_patcherview *x, symbol *s);

/* "reference": the selected boxes get "reference"; else the reference of
 * the class typed in the edited box; else the application's browser. */
void patcherview_reference(_patcherview *x);
/* "reference_enable": sets the command's menu text from the selection and
 * answers whether the item is enabled. */
long patcherview_reference_enable(_patcherview *x, symbol *command);
long patcherview_referenceitem_enable(_patcherview *x, symbol *command, const char *label);

/* Fills info (all of it zeroed first) from the view's selection; nothing
 * but the zeroing without a component. */
void patcherview_selectioninfo(_patcherview *x, _pvselinfo *info);

/* ---- view services ---- */

/* The tinge of the boxes' span (see "tinge"); the handle for "fadetinge"
 * when flagc is set, else 0. */
long patcherview_tinge(_patcherview *x, long count, atom *boxes, atom *actions, long flaga,
                       long flagb, long flagc);
/* The file-browser slide-out of the view shrinks (flags bit 1) or goes. */
void patcherview_hideslideouts(_patcherview *x, long flags);

#ifdef __cplusplus
}

namespace kiv::view {
// The messages of the commands and of the services, added to the class.
void add_command_messages(kivclass *c);
void add_service_messages(kivclass *c);
/* File drags over the view, passed on to its owner (patcherview_drop.cpp). */
void add_drop_messages(kivclass *c);
} // namespace kiv::view
#endif

#endif
