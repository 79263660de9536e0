/*
 * The undo framework of a patcher: invocations (stored messages),
 * undoable commands (a named do list and undo list of invocations) and the
 * undo manager (an undo stack and a redo stack of commands, top at index
 * 0). The editing controller (patcher/jpatchercontroller.h) owns one
 * manager and builds its commands; undo and redo replay them.
 *
 * The three classes are kernel classes of "nobox": "invocation",
 * "undoable_command", "undomanager" (undomanager_initclass registers all
 * three). Everything here runs on the main thread.
 */
#ifndef KIV_PATCHER_UNDO_H
#define KIV_PATCHER_UNDO_H

#include <stddef.h>
#include <stdint.h>

#include "data/linklist.h"
#include "kernel/kivtypes.h"
#include "kernel/qelem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stored message. Owns its argument block and every object in it. */
typedef struct _invocation {
    object i_ob;
    object *i_receiver;             /* not owned */
    symbol *i_selector;
    long i_argc;
    atom *i_argv;                   /* own block, or null for no arguments */
} invocation;

/* Flags of undoable_command_add_invocation. */
enum {
    UNDO_FLAG_REPLACEABLE_IN_DO = 1, /* replaceable when the list is the do list */
    UNDO_FLAG_DO = 2,                /* the do list; its entries are replaceable */
    UNDO_FLAG_UNDO = 4               /* the undo list; its entries never are */
};

/* Match: non-zero when b acts on the same target as a. Key: the index key
 * of an invocation, or 0 for none (a key only shortens the search; the
 * match function tells apart equal keys of different targets). */
typedef long (*invocation_match_fn)(invocation *a, invocation *b);
typedef uint64_t (*invocation_key_fn)(invocation *i);

/* A named pair of invocation lists. */
typedef struct _undoable_command {
    object c_ob;
    char *c_name;                   /* owned; "" when none was given */
    long c_serial;                  /* given by the push; 0 before */
    _linklist *c_do;                /* run in list order to perform */
    _linklist *c_undo;              /* run in list order to reverse */
    void *c_doindex;                /* private key maps while the command is built */
    void *c_undoindex;
    symbol *c_category;             /* the empty symbol, or "snapshotlist" */
    size_t c_bytes;                 /* estimated size, fixed when pushed */
} undoable_command;

/* A patcher's undo and redo stacks. */
typedef struct _undomanager {
    object m_ob;
    object *m_owner;                /* the editing controller; not owned */
    _linklist *m_undo;              /* commands, top first */
    _linklist *m_redo;
    long m_lastserial;              /* the serial most recently given out */
    long m_baseserial;              /* the state with an empty undo stack */
    undoable_command *m_current;    /* running during an undo or redo */
    kiv_qelem *m_logqelem;          /* writes the crash-recovery log */
    unsigned char m_insideundo;
    unsigned char m_insideredo;
    char m_insidelogload;
    char m_savedunreachable;        /* a command leading to the saved state was freed */
    size_t m_bytes;                 /* estimated size of both stacks */
    void *m_logclock;               /* the log write a second after a change; made on use */
    char m_logpending;              /* that clock is armed */
} undomanager;

/* Registers "undomanager", "invocation" and "undoable_command" (once). */
void undomanager_initclass(void);
void invocation_initclass(void);
void undoable_command_initclass(void);

/* ---- invocations ---- */

/* A new invocation with a copy of the atom block; the objects the atoms
 * refer to pass to the invocation (they are not cloned). Null when memory
 * fails, in which case the objects are still the caller's. */
invocation *invocation_new(object *receiver, symbol *selector, long argc, const atom *argv);

/* ("invoke") Sends the selector with the arguments to the receiver when
 * both are set; the answer is ignored. */
void invocation_invoke(invocation *x);

/* ("object_clone") A new invocation with the same receiver and selector
 * and a deep copy of the arguments (every object cloned). */
invocation *invocation_clone(invocation *x);

/* ---- commands ---- */

undoable_command *undoable_command_new(const char *name);
void undoable_command_setname(undoable_command *x, const char *name);
void undoable_command_set_category(undoable_command *x, symbol *category);

/* Adds the invocation (now owned by the command) to the do list (flags
 * with UNDO_FLAG_DO) or the undo list, coalescing with an equal one: an
 * equal do-list entry takes the new contents (the newest values win), an
 * equal undo-list entry keeps its own (the oldest win); either way the
 * new invocation is freed. A new entry is appended to the do list or put
 * at the front of the undo list. 0, or -1 for a null argument (the
 * invocation is then freed). */
long undoable_command_add_invocation(undoable_command *x, long flags, invocation *inv,
                                     invocation_match_fn match, invocation_key_fn key);
long undoable_command_add_do_invocation(undoable_command *x, invocation *inv,
                                        invocation_match_fn match, invocation_key_fn key);
long undoable_command_add_undo_invocation(undoable_command *x, invocation *inv,
                                          invocation_match_fn match, invocation_key_fn key);

/* Puts clones of all undo invocations of other at the front of x's undo
 * list, in their order there, without matching. */
void undoable_command_append_command_undo_invocations(undoable_command *x,
                                                      undoable_command *other);

/* Drops both key maps (a built command is no longer coalesced into). */
void undoable_command_dropindexes(undoable_command *x);

/* Runs the do list / the undo list in list order. */
void undoable_command_do(undoable_command *x);
void undoable_command_undo(undoable_command *x);

/* Writes "name", "serialnumber", "do_invocations" and "undo_invocations"
 * (each invocation as {"message", "arguments"}, arguments deep-copied). */
long undoable_command_appendtodictionary(undoable_command *x, object *d);

/* A command read from a dictionary with receiver as every invocation's
 * receiver. An invocation element that is not a dictionary, has no
 * "message" symbol, or whose message is not one the controller records
 * (jpatchercontroller_isreplayable) is skipped. Null for a null
 * dictionary. */
undoable_command *undoable_command_new_fromdictionary(object *d, object *receiver);

/* ---- the manager ---- */

undomanager *undomanager_new(object *owner);

/* Numbers the command one above the last serial, puts it on top of the
 * undo stack, frees the redo stack and asks for a log update; then frees
 * commands from the bottom of the undo stack (never the new one) while
 * the stacks are above the memory limit, the base serial becoming the
 * last freed one's. Null manager or command: nothing (a command given
 * with a null manager stays the caller's). */
void undomanager_pushundoablecommand(undomanager *x, undoable_command *c);

/* 0, or -1 on an empty stack. */
long undomanager_undo(undomanager *x);
long undomanager_redo(undomanager *x);

long undomanager_canundo(undomanager *x);
long undomanager_canredo(undomanager *x);
/* The top command's name, or "" for an empty stack. */
const char *undomanager_topundoname(undomanager *x);
const char *undomanager_topredoname(undomanager *x);
/* The top command's category, or the empty symbol. */
symbol *undomanager_topundocategory(undomanager *x);
symbol *undomanager_topredocategory(undomanager *x);
/* The top undo command's serial, or the base serial for an empty stack. */
long undomanager_topserialnumber(undomanager *x);
long undomanager_insideundo(undomanager *x);
long undomanager_inside_undo_or_redo(undomanager *x);
long undomanager_inside_loadfromlogfile(undomanager *x);
undoable_command *undomanager_currentcommand(undomanager *x);

/* Whether a command between the saved state and the present one was freed
 * (so the saved state cannot be reached by undo or redo any more); and
 * the call that clears it when the patcher's saved serial is set. */
long undomanager_savedstateunreachable(undomanager *x);
void undomanager_savedserialchanged(undomanager *x);

/* Sets the log queue element: the crash-recovery log (patcher/crashrecovery.h)
 * is written a second after the first change of a burst. */
void undomanager_updatelogfile(undomanager *x);
/* Writes the crash-recovery log now. */
void undomanager_doupdatelogfile(undomanager *x);

/* Writes {"savedserialnumber", "undostack", "redostack"} under "undo":
 * with whole set both stacks, else only the commands whose serial lies
 * between the owner patcher's saved serial and the top serial. 0, or -1
 * when there is nothing to write. */
long undomanager_appendtodictionary(undomanager *x, object *d, long whole);

/* Replaces both stacks by those under d's "undo" entry. 0, or -1 when
 * there is no "undo" dictionary. Serial numbers read pass through
 * undomanager_boundserial. */
long undomanager_fromdictionary(undomanager *x, object *d);

/* A serial number read from a file (a log, a workspace) brought within
 * 0 .. UNDOMANAGER_SERIAL_MAX: the counters count on from it, and a number
 * near the type's end would overflow at the next edit. */
#define UNDOMANAGER_SERIAL_MAX ((atom_long)1 << 48)
long undomanager_boundserial(atom_long serial);

/* A new list of the commands read from those atoms that are dictionaries,
 * in order. */
_linklist *undomanager_newstack_fromatoms(undomanager *x, long argc, atom *argv);

/* Writes the stack as an array of command dictionaries under key: the
 * count written, or -1 for an empty stack. */
long undomanager_appendstacktodictionary(symbol *key, _linklist *stack, object *d);

/* ---- memory limit ---- */

/* The preference "undomemory" (megabytes, default 32, at least 1) that
 * bounds each manager's stacks. Declared on the application object's
 * class by undomanager_initclass when that class exists. */
#define UNDOMANAGER_MEMORY_DEFAULT_MB 32
long undomanager_getmemorylimit_mb(void);

/* Test seam: the limit in bytes (0 puts the preference's value back). */
void undomanager_setmemorylimit_bytes(size_t bytes);

#ifdef __cplusplus
}
#endif

#endif
