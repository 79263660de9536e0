/*
 * The hook table: how the kernel and data layers call subsystems built
 * above them without linking against them. Each entry starts at a default
 * that does the least the caller needs (often nothing); the subsystem that
 * owns the service installs its own function at start-up, and tests install
 * recording functions to observe the calls.
 *
 * Entries are read without a lock: install hooks before other threads run
 * (at start-up or at the top of a test), never while the kernel is busy.
 */
#ifndef KIV_KERNEL_HOOKS_H
#define KIV_KERNEL_HOOKS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kiv_hooks {
    /* --- console (application shell) --- */

    /* Sink of every console row: kind 0 post, 1 error, 2 warning, 3 bug;
     * text is final (never a format). Any thread. Default: standard error. */
    void (*object_poststring)(object *x, long kind, long flags, const char *text);
    /* Writes a line to the system log. Any thread. Default: standard error. */
    void (*outputdebugstring)(const char *text);
    /* Whether the console is mirrored to the system log. Default 0. */
    long (*console_mirror)(void);
    /* Whether the application's start-up window flag is set. Default 0. */
    long (*startupwindow_flag)(void);
    /* Shows the console window. Default: nothing. */
    void (*jkivwindow_show)(void);

    /* --- built-in objects --- */

    /* Hands an error text to the objects subscribed to errors. Default: nothing. */
    void (*error_dispatch)(object *x, const char *text);

    /* --- patcher document and boxes --- */

    /* The patcher that owns a box, or null. Default: null. */
    object *(*jbox_get_patcher)(object *box);
    /* Shows an error prominently in a patcher for an object. Default: nothing. */
    void (*jpatcher_error_obtrusive)(object *patcher, object *x, const char *text);

    /* --- classes and objects --- */

    /* Loads the external bundle defining a class name (already checked to
     * hold no "/" and not to begin with "."). 0 when loaded. Main thread.
     * Default: -1 (no loader). */
    long (*class_load_external)(symbol *name);
    /* Removes an external bundle's file suffix from a name in place (size
     * bytes). Default: nothing. */
    void (*external_stripsuffix)(char *name, long size);
    /* Removes the object's console rows; called by freeobject. Default: nothing. */
    void (*object_consolepurge)(object *x);
    /* The object an object box holds, or the box itself. Default: the box. */
    object *(*jbox_get_object)(object *box);
    /* Adds the parameter attributes to a box class with value-of methods;
     * called by class_register. Default: nothing. */
    void (*class_parameter_init)(kivclass *c);
    /* Gives a new instance of a parameter class its parameter data; called
     * by object_alloc. Default: 0, nothing. */
    long (*object_parameter_alloc)(object *x);
    /* Reference-page information of a class; asked when a class registers
     * in "box", answer unused. Default: null. */
    void *(*object_refpage_get_class_info_fromclassname)(symbol *name);

    /* --- main-thread pump and settings (application shell) --- */

    /* Ask the main-thread pump for a queue pass (sched_dequeue), a poll of
     * the global scheduler (sched_poll(1)) and a system-queue pass
     * (sysqelem_dequeue). Any thread; cheap; must not set or unset clocks
     * (the timer thread asks for polls holding the global clock mutex).
     * Default: nothing. */
    void (*kivapplication_triggerscheddequeue)(void);
    void (*kivapplication_triggerschedpoll)(void);
    void (*kivapplication_triggersysqelemdequeue)(void);
    /* The application's overdrive flag, one byte read from any thread
     * (non-zero: the timer thread polls itself). Default: a byte left 0. */
    unsigned char *overdrive;
    /* 1 while the message debugger runs its trace loop. Default:
     * msg_debug_intraceloop. */
    long (*msg_debug_intraceloop)(void);
    /* 1 while Command and Period are held. Default 0. */
    long (*CmdPeriodDown)(void);
    /* The setting that disables stopping the scheduler by Command-Period.
     * Default 0. */
    long (*sched_nocmdperiodstop)(void);
    /* Shows a modal alert with the (final) text on the main thread, or
     * defers it. Default: the text and a line feed to the system log. */
    void (*ouchstring)(const char *text);
    /* The flush rate in ms (negative: limits system-queue passes). Default
     * 33.333333. */
    double (*flushrate)(void);

    /* --- MIDI (port records are sysmidi_port, kernel/sched.h) --- */

    /* 1 when a MIDI driver is loaded. Default 0. */
    long (*sysmidi_usingdriver)(void);
    /* 1 when the packet ring holds bytes; the caller holds the global clock
     * mutex. Default 0. */
    long (*sysmidi_haspacket)(void);
    /* Takes the oldest packet: 0 and the outs set, non-zero when the ring
     * is empty. Default: 1 (empty). */
    long (*sysmidi_rcvpacket)(void **port, unsigned char **bytes, double *time, long *len);
    /* Start and stop the MIDI manager. Default: nothing. */
    void (*sysmidi_init)(void);
    void (*sysmidi_stop)(void);
    /* Hand bytes to the MIDI input objects (kind 1 real-time byte, 2 whole
     * packet, 3 system-exclusive) and to the standard MIDI input objects.
     * Default: nothing. */
    void (*midiin_sendinput)(long kind, object *sched, void *port, unsigned char *bytes, long len);
    void (*stdin_sendinput)(object *sched, void *port, unsigned char *bytes, long len);

    /* --- scheduled calls and the timer thread --- */

    /* Calls fn(target, s, ac, av) after delay ms of logical time (atoms
     * copied). Default: schedule_fdelay_record, a scheduled call. */
    void *(*schedule_delay)(void *target, method fn, double delay, symbol *s, short ac, atom *av);
    /* Gives the calling thread the timer thread's real-time policy; 0 when
     * granted. Default: systimer_setrealtime_host. */
    long (*systimer_setrealtime)(void);

    /* --- files: lookup, preferences, packages, application identity --- */

    /* Finds a file by name on the search path; name (2048 bytes) may be
     * rewritten to the file's own name. 0 with *outvol and *outtype set,
     * non-zero when not found. Default: 1 (not found). */
    short (*locatefile_extended)(char *name, short *outvol, uint32_t *outtype,
                                 const uint32_t *typelist, short numtypes);
    /* The first search-path folder whose last name equals the name: 0 and
     * *outvol, or -1. Default: -1. */
    short (*nameinpath)(const char *name, short *outvol);
    /* Adds the search paths of installed packages. Default: nothing. */
    void (*packages_path_build)(void);
    /* 1 when the application runs as a standalone. Default 0. */
    long (*single_check)(void);
    /* The application's bundle identifier (UTF-8), or null when it has
     * none. Default: null. */
    const char *(*app_bundleidentifier)(void);
    /* The resolve-aliases setting (follow symbolic links when looking a
     * file up by name). Default 1. */
    long (*pref_resolvealiases)(void);
    /* The application-local temporary folder setting (in the preferences
     * folder rather than under $TMPDIR). Default 1. */
    long (*pref_localtempfolder)(void);

    /* --- patcher document: the outlet overflow guard --- */

    /* The top-level patcher above a patcher (a top-level patcher answers
     * itself), or null. Any thread. Default: null (no patchers). */
    object *(*jpatcher_get_toppatcher)(object *patcher);
    /* The outlets-disabled byte of a top-level patcher (0 normally, 1 while
     * its outlets are disabled), or null when the object is not one. Read
     * and written from any thread without a lock. Default: null. */
    char *(*jpatcher_outletsdisabled)(object *toppatcher);
    /* Shows a banner error in the patcher's view for the object; when the
     * user clears it, owner gets "errordismissed" with param. A patcher
     * without a view posts the message from the object (object_error)
     * instead. Main thread. Default: posts it (no views). */
    void (*jpatcher_error_obtrusive_owner)(object *patcher, object *x, const char *message,
                                           object *owner, void *param, const char *linktext,
                                           const char *hyperlink, long dontshowid);

    /* --- graphics, projects: class set-up and shutdown --- */

    /* Sets up the off-screen drawing class "sketch"; called once by
     * obex_init. Main thread. Default: nothing (no graphics). */
    void (*sketch_init)(void);
    /* Sets up the "project" class; called once by obex_init. Main thread.
     * Default: nothing. */
    void (*project_init)(void);
    /* Frees the list of projects and the default project path; called by
     * obex_shutdown. Main thread. Default: nothing. */
    void (*project_shutdown)(void);

    /* --- boxes and styles --- */

    /* Applies the "style" entry of a dictionary to an object that has a
     * "style" attribute, before the dictionary's other attribute entries.
     * Main thread. Default: nothing (no styles). */
    void (*object_attr_style_process)(object *x, object *dictionary);

    /* --- data layer: message files --- */

    /* The absolute system path (into dst, 2048 bytes) of the file named in
     * the folder with the path id; the file need not exist. 0, or -1 when
     * it cannot be named. The file layer installs path_toabsolutesystempath.
     * Any thread. Default: -1 (no file layer). */
    long (*path_toabsolutesystempath)(short path, const char *name, char *dst);
    /* Posts the console error "<name>: read failed". Any thread. Default:
     * posts it. */
    void (*readerror)(const char *name);
    /* Makes a table object from the count integers of a "table" message
     * file (a handle of 64-bit integers that stays the caller's). Main
     * thread. Default: makes nothing, null. */
    void *(*tabfromhandle)(char **integers, long count);

    /* --- application shell: the debug window --- */

    /* Stores the values, formatted by the format letters (atom_setformat),
     * in the on-demand debug object's attribute named by s when that object
     * exists and is enabled. Any thread. Default: nothing. */
    void (*kivdebug_setformat)(symbol *s, const char *fmt, ...);

    /* --- files: file types, file kinds and collectives --- */

    /* The type of the named file in a folder worked out from its name and,
     * with sniff, its contents, restricted to the type list (count 0: any
     * type); folders and bundles are tested too when foldertest is set. 1
     * with *type set when a type was found, else 0. Any thread. Default: 0
     * (no file types known). */
    long (*fileformat_filetype_foldertest)(const char *name, short path, uint32_t *type,
                                           const uint32_t *typelist, short numtypes, long sniff,
                                           long foldertest);
    /* The type registered for a suffix (with its dot, ".kvo"), or 0. Any
     * thread. Default: 0. */
    uint32_t (*fileformat_suffixtotype)(symbol *suffix);
    /* 1 when a folder suffix (with its dot) is registered with a file kind
     * of packages (folders shown as one file), else 0. Any thread.
     * Default: 0. */
    long (*filekind_ispackagesuffix)(symbol *suffix);
    /* The type of the named entry of the collective that owns the volume
     * (a positive path id) when it is in the type list: 0 with *type set,
     * -1 when the volume or entry is unknown. Default: -1. */
    long (*xpcoll_gettype)(const char *name, short vol, const uint32_t *typelist, short numtypes,
                           uint32_t *type);
    /* Opens the named entry of the volume's collective: 0 with *file set to
     * a new sysfile (closed by the caller with sysfile_close), or -1.
     * Default: -1. */
    long (*xpcoll_openfile)(const char *name, short vol, void **file, short permission);
    /* 1 when the volume's collective was read from a resource file, else 0.
     * Default: 0. */
    long (*xpcoll_sourcetype)(short vol);

    /* --- message debugger: application shell, patcher view, translations --- */

    /* The symbol of the text in the interface language (the text itself
     * without a translation). Any thread. Default: gensym(text). */
    symbol *(*gensym_tr)(const char *text);
    /* Runs a nested main-thread event loop until kivapplication_quit is
     * called. Main thread. Default: returns at once (no event loop). */
    void (*kivapplication_run)(void);
    /* Ends the innermost nested event loop. Main thread. Default: nothing. */
    void (*kivapplication_quit)(void);
    /* 1 while the application is quitting. Any thread. Default 0. */
    long (*kivapplication_quitting)(void);
    /* Shows the message-debugger window (the application object's
     * "showdebugger" with two integers). Main thread. Default: nothing. */
    void (*showdebugger)(long a, long b);
    /* Brings the patcher view that shows the object to the front and
     * highlights its box. Main thread. Default: nothing. */
    void (*object_reveal)(object *x, long flag);
    /* Redraws every watchpoint display. Main thread. Default: nothing. */
    void (*wiretap_redraw)(void);
    /* Take and release one level of the overdrive lock: at the first level
     * the overdrive state is saved and set as the flag asks; the last
     * release restores it. Main thread. Default: nothing. */
    void (*kiv_lockoverdrive)(long flag);
    void (*kiv_unlockoverdrive)(long flag);
    /* Sets (1) or clears (0) the check mark of the menu command
     * "traceenable". Main thread. Default: nothing. */
    void (*traceenable_setcheck)(long on);

    /* --- files: collectives in file lookup --- */

    /* Finds a named entry in the open collective of the volume (0: every
     * open collective) whose type is in the list (count 0: any): 0 with
     * *outvol, *outtype and *lowpriority (1 for a low-priority entry) set,
     * -1 when there is none. Main thread. Default: -1 (no collectives). */
    short (*xpcoll_filesearch)(const char *name, short vol, short *outvol, uint32_t *outtype,
                               const uint32_t *typelist, short numtypes, short *lowpriority);

    /* --- legacy shortcuts: files layer and external sync --- */

    /* The default path id (path_getdefault). Any thread. Default: 0. */
    short (*path_getdefault)(void);
    /* The application's 16-bit version (get_kivversion). Any thread.
     * Default: 0 (no files layer to read the version). */
    short (*kivversion)(void);
    /* The time of the external sync source in milliseconds. Any thread.
     * Default: 0 (no external source). */
    double (*external_gettime)(void);
} kiv_hooks;

/* The process-wide table. */
extern kiv_hooks g_kiv_hooks;

/* Puts every entry back to its default (tests call it between cases). */
void kiv_hooks_reset(void);

#ifdef __cplusplus
}
#endif

#endif
