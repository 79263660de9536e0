/*
 * The hook table: how the kernel and data layers call subsystems built
 * above them without linking against them. Each entry starts at a default
 * that does the least the caller needs (often nothing); the subsystem that
 * owns the service installs its own function at start-up, and tests install
 * recording functions to observe the calls.
 *
 * Entries are read without a lock: install hooks before other threads run
 * (at start-up or at the top of a test), never while the kernel is busy.
 *
 * Entries are grouped by the subsystem that installs them, one section
 * each in the order the layers are built; a subsystem adds its entries at
 * the end of its own section, here and in the defaults (kernel/hooks.cpp).
 * The layout is Kiv's own and changes as subsystems land: the umbrella
 * header kiv.h does not include this one, and externals never use it.
 *
 * Settings the preferences read and write for owners not built yet
 * (marked "Kept") default to keeping the last value set and answering it,
 * so that the preference round-trips through the preferences file until
 * its owner installs the real call; they are called on the main thread.
 */
#ifndef KIV_KERNEL_HOOKS_H
#define KIV_KERNEL_HOOKS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kiv_hooks {
    /* ===== Object kernel (kernel/) =====
     * Seams the kernel fills with its own defaults; tests install their own
     * to observe or refuse. */

    /* Calls fn(target, s, ac, av) after delay ms of logical time (atoms
     * copied). Default: schedule_fdelay_record, a scheduled call. */
    void *(*schedule_delay)(void *target, method fn, double delay, symbol *s, short ac, atom *av);

    /* Gives the calling thread the timer thread's real-time policy; 0 when
     * granted. Default: systimer_setrealtime_host. */
    long (*systimer_setrealtime)(void);

    /* 1 while the message debugger runs its trace loop. Default:
     * msg_debug_intraceloop. */
    long (*msg_debug_intraceloop)(void);

    /* ===== Data containers and formats (data/) =====
     * None: the data layer calls the kernel directly and reaches the layers
     * above through the sections below. */

    /* ===== Files, paths and preferences (files/) ===== */

    /* Loads the external bundle defining a class name (already checked to
     * hold no "/" and not to begin with "."). 0 when loaded. Main thread.
     * Default: -1 (no loader). */
    long (*class_load_external)(symbol *name);

    /* Removes an external bundle's file suffix from a name in place (size
     * bytes). Default: nothing. */
    void (*external_stripsuffix)(char *name, long size);

    /* Finds a file by name on the search path; name (2048 bytes) may be
     * rewritten to the file's own name. 0 with *outvol and *outtype set,
     * non-zero when not found. Default: 1 (not found). */
    short (*locatefile_extended)(char *name, short *outvol, uint32_t *outtype,
                                 const uint32_t *typelist, short numtypes);

    /* The first search-path folder whose last name equals the name: 0 and
     * *outvol, or -1. Default: -1. */
    short (*nameinpath)(const char *name, short *outvol);

    /* 1 when the application runs as a standalone. Default 0. */
    long (*single_check)(void);

    /* The resolve-aliases setting (follow symbolic links when looking a
     * file up by name). Default 1. */
    long (*pref_resolvealiases)(void);

    /* The application-local temporary folder setting (in the preferences
     * folder rather than under $TMPDIR). Default 1. */
    long (*pref_localtempfolder)(void);

    /* The absolute system path (into dst, 2048 bytes) of the file named in
     * the folder with the path id; the file need not exist. 0, or -1 when
     * it cannot be named. The file layer installs path_toabsolutesystempath.
     * Any thread. Default: -1 (no file layer). */
    long (*path_toabsolutesystempath)(short path, const char *name, char *dst);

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

    /* The symbol of the text in the interface language (the text itself
     * without a translation). Any thread. Default: gensym(text). */
    symbol *(*gensym_tr)(const char *text);

    /* The default path id (path_getdefault). Any thread. Default: 0. */
    short (*path_getdefault)(void);

    /* The application's 16-bit version (get_kivversion). Any thread.
     * Default: 0 (no files layer to read the version). */
    short (*kivversion)(void);

    /* Loads a file of a known type (0: looked up) as fileload_type does,
     * unless unique is set and an open top-level window shows that file:
     * then that patcher is answered, neither reloaded nor brought forward.
     * Null when nothing was made. Main thread. The file layer installs
     * fileload_unique. Default: null. */
    object *(*fileload_unique)(const char *name, short path, uint32_t type, long unique);

    /* The dictionary of packages offered by the package server (stays the
     * package layer's), or null. Default: null. */
    object *(*packages_getserverpackages)(void);

    /* Names the next file dialog with a four-character key (0: none).
     * Default: nothing. */
    void (*dialog_setkey)(uint32_t key);

    /* The open dialog: 0 with name (KIV_PATH_BUFSIZE bytes), *path and
     * *type of the chosen file; non-zero when cancelled. Main thread.
     * Default: 1 (cancelled). */
    short (*open_dialog)(char *name, short *path, uint32_t *type, const uint32_t *typelist,
                         short count);

    /* Records an opened file in the recent lists. Default: nothing. */
    void (*recent_add)(const char *name, short path, uint32_t type, long flags);

    /* The loader's load of a start-up file (primload_type: the file's
     * folder becomes the default folder, no editor for non-patchers,
     * loadbang sent): the object made, or null. Main thread. Default: null
     * (no loader). */
    object *(*primload_type)(const char *name, short path, uint32_t type);

    /* Loads the external bundle named in the folder under the object name
     * (external_load). 0 when loaded. Main thread. Default: -1 (no loader). */
    long (*external_load)(const char *name, short path, symbol *objname);

    /* The object name registered for a file (nametab_objectname): 1 with
     * *objname set when registered; 0 otherwise (*objname may then hold the
     * name without its suffix). Main thread. Default: 0, *objname untouched. */
    long (*nametab_objectname)(const char *filename, symbol **objname);

    /* Loads a file by its type as the loader does (fileload): the object
     * made, or null. Main thread. Default: null (no loader). */
    object *(*fileload)(const char *name, short path);

    /* The save dialog: name (KIV_PATH_BUFSIZE bytes) in and out, *type in
     * and out among the count types of the list; 0 when a place was chosen
     * (name, *path and *type set), non-zero when cancelled. Main thread.
     * Default: -1 (no dialogs: cancelled). */
    short (*saveasdialog_extended)(char *name, short *path, uint32_t *type,
                                   const uint32_t *typelist, short count);

    /* Writes *count bytes to an open file (a sysfile that stays the
     * caller's): 0 with *count the bytes written, else an error. Thread of
     * the file's user. Default: -1, nothing written (no file layer). */
    long (*sysfile_write)(void *file, int64_t *count, const void *bytes);

    /* Registers a class attribute that carries "defaultname" with the
     * object-defaults store (class name and attribute name joined by "_").
     * Main thread. Default: nothing (no object defaults). */
    void (*defaults_register)(kivclass *c, object *attr);

    /* The preferences folder (null or empty name) or a folder in it, made
     * when create is 1: 0 and *out, non-zero when it cannot be found or
     * made (preferences_path). Any thread. Default: 1 (no files layer). */
    short (*preferences_path)(const char *name, long create, short *out);

    /* A named system folder ("interfaces", ...): 0 and *out, or -1
     * (path_sysnameinpath). Main thread. Default: -1. */
    long (*path_sysnameinpath)(const char *name, short *out);

    /* Reads a whole text file of a folder into the handle (resized to fit):
     * every line break becomes "\n" and other encodings become UTF-8, as
     * sysfile_readtextfile does. 0; 1 when the file cannot be opened; 2
     * when it cannot be read, is not text or is larger than the data
     * layer's whole-file bound (256 MB). Main thread. Default: 3 (no
     * file layer: the caller reads the bytes itself). */
    long (*path_readtextfile)(const char *name, short path, char **h);

    /* ===== Application shell (app/) =====
     * Console, main-thread pump, settings, menus, the debug window, the
     * message debugger's event loop, quit notices and alerts. */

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

    /* Removes the object's console rows; called by freeobject. Default: nothing. */
    void (*object_consolepurge)(object *x);

    /* Ask the main-thread pump for a queue pass (sched_dequeue), a poll of
     * the global scheduler (sched_poll(1)) and a system-queue pass
     * (sysqelem_dequeue). Any thread; cheap; must not set or unset clocks
     * (the timer thread asks for polls holding the global clock mutex).
     * Default: nothing. */
    void (*kivapplication_triggerscheddequeue)(void);
    void (*kivapplication_triggerschedpoll)(void);
    void (*kivapplication_triggersysqelemdequeue)(void);

    /* The application's overdrive flag, one byte read from any thread
     * (non-zero: the timer thread polls itself). Default: a byte left 0.
     * Read with sched_overdrive and set with kiv_overdrive (atomic byte
     * accesses); the pointer itself is not changed while the timer thread
     * runs. */
    unsigned char *overdrive;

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

    /* The application's bundle identifier (UTF-8), or null when it has
     * none. Default: null. */
    const char *(*app_bundleidentifier)(void);

    /* Posts the console error "<name>: read failed". Any thread. Default:
     * posts it. */
    void (*readerror)(const char *name);

    /* Stores the values, formatted by the format letters (atom_setformat),
     * in the on-demand debug object's attribute named by s when that object
     * exists and is enabled. Any thread. Default: nothing. */
    void (*kivdebug_setformat)(symbol *s, const char *fmt, ...);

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

    /* Take and release one level of the overdrive lock: at the first level
     * the overdrive state is saved and set as the flag asks; the last
     * release restores it. Main thread. Default: nothing. */
    void (*kiv_lockoverdrive)(long flag);
    void (*kiv_unlockoverdrive)(long flag);

    /* Sets (1) or clears (0) the check mark of the menu command
     * "traceenable". Main thread. Default: nothing. */
    void (*traceenable_setcheck)(long on);

    /* The application's 8-bit "noloadbangdisable" setting. Default 0. */
    long (*noloadbangdisable_get)(void);

    /* 1 while both the Command and Shift keys are held. Default 0. */
    long (*modifiers_commandshift)(void);

    /* Start-up progress text (final, never a format) for the About window.
     * Main thread. Default: nothing. */
    void (*sysabout_post)(const char *text);

    /* Removes a menu's enumerated items of the command / appends one with
     * the text and answers its item number. Main thread. Defaults: nothing
     * / 0 (no menus). */
    void (*jmenu_clearenums)(object *menu, symbol *command, long flag);
    long (*jmenu_addenum)(object *menu, symbol *command, const char *text);

    /* Lists a folder into a menu as items of the command (named by its
     * message): flags 1 subfolders as submenus, 2 no suffixes, 4 "...",
     * 8 keep the command's items; filter (or null) answers non-zero to
     * skip a file; typebits as typelist_make (0: every type); each item's
     * file record goes into table (or null) / the record of an item id:
     * 0 with the outputs set (extra may be null), else an error. Main
     * thread. Defaults: nothing / -1 (no menus). */
    void (*jmenu_enumerate_path)(object *menu, symbol *command, short path, long flags,
                                 long (*filter)(uint32_t type, const char *name, short path),
                                 long typebits, struct _hashtab *table, const char *nametag);
    long (*jmenu_enumerate_getfile)(struct _hashtab *table, long id, uint32_t *type,
                                    symbol **name, short *path, atom_long *extra);
    /* The same for the first record of that file name: 0 with the outputs
     * set (any may be null), else non-zero. Main thread. Default: -1. */
    long (*jmenu_enumerate_getfilebyname)(struct _hashtab *table, symbol *name, uint32_t *type,
                                          short *path, atom_long *extra);

    /* The message (name) of a menu command record, or null. Main thread.
     * Default: null (no menus). */
    symbol *(*jcommand_getmessage)(object *command);

    /* The application's "importfontscale" preference: the factor applied
     * to font sizes of old files. Any thread. Default: 1.0. */
    double (*importfontscale)(void);

    /* Kept: the scheduler's overdrive mode switched by the "overdrive"
     * key. Default: stores the value in *overdrive. */
    void (*kiv_overdrive)(long on);

    /* Kept: the system queue throttle: set unless value is -1; the old value.
     * Default: kept, 0 at first. */
    long (*sysqelem_setthrottle)(long value);

    /* Kept: disables (1) or enables (0) the crash-recovery log. */
    void (*crashrecovery_setdisabled)(long disabled);
    long (*crashrecovery_getdisabled)(void);

    /* Shows a modal alert (sheet-modal on the window when it is not null)
     * with the final text, the explanation (may be empty) and up to three
     * buttons (null leaves a button out). Answers 1 for the first button, 3
     * for the second, 2 for the third, 0 when dismissed. Main thread.
     * Default: the text and the explanation to the system log, 0. */
    long (*alert_show)(object *window, const char *text, const char *explanation,
                       const char *button1, const char *button2, const char *button3);

    /* Registers fn(arg) to run at shutdown, last installed first (app/quit.h
     * quittask_install); the record stays the list's. Main thread.
     * Default: nothing, null (no shutdown to run it). */
    void *(*quittask_install)(method fn, void *arg);

    /* ===== Patcher document (patcher/) ===== */

    /* The patcher that owns a box, or null. Default: null. */
    object *(*jbox_get_patcher)(object *box);

    /* Shows an error prominently in a patcher for an object. Default: nothing. */
    void (*jpatcher_error_obtrusive)(object *patcher, object *x, const char *text);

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

    /* Visits the patcher and its subpatchers (flags 2: children before
     * parents), calling fn(patcher, data) until it answers non-zero, which
     * goes into *result (may be null). 0. Main thread. Default: visits the
     * patcher alone (no subpatchers known). */
    long (*jpatcher_traverse_flags)(object *patcher, long (*fn)(object *patcher, void *data),
                                    void *data, long *result, long flags);

    /* The next patcher made copies the entries of the table (a hash table
     * that stays the caller's) into its object storage; null forgets it.
     * Main thread. Default: nothing. */
    void (*jpatcher_setobexprototype)(void *table);

    /* A box's scripting name, or null. Main thread. Default: null. */
    symbol *(*jbox_get_varname)(object *box);

    /* Kept: the templates service: the default template of a kind, and the list
     * of template file names (a new array the caller frees with
     * sysmem_freeptr; count 0 and null for none). */
    symbol *(*templates_getdefault)(symbol *kind);
    void (*templates_setdefault)(symbol *kind, symbol *name);
    void (*templates_getlist)(long *count, symbol ***names);

    /* Makes a box object in the patcher from its box dictionary, the class
     * named classname looked up in the namespace (the patcher's class
     * namespace). The dictionary may be one the loader keeps for later
     * instances: it must be left with the entries it had. The box, or null
     * when the class is missing or made nothing. Main thread. Default:
     * null; the patcher layer installs its own (class lookup without regard
     * to case, "#P" in the dictionary for a dictionary constructor). */
    object *(*jpatcher_newbox)(object *patcher, symbol *classnamespace, symbol *classname,
                               object *boxdict);

    /* Fills a dictionary with what a box saves (the "box" entry of a
     * patcher file). 0, or -1 when the box writes nothing. Main thread.
     * Default: -1; the patcher layer installs one sending the box
     * "appendtodictionary". */
    long (*jbox_appendtodictionary)(object *box, object *dict);

    /* Lets the patcher's snapshot list restore its initial snapshot at the
     * end of loadbang: 1 when one was restored, else 0. Main thread.
     * Default: 0 (no snapshot lists yet). */
    long (*jpatcher_snapshot_initial_restore)(object *patcher);

    /* Writes the patcher to the file in the folder as its document: 0, or
     * an error after posting it. Main thread. Default: -1 (no patchers). */
    long (*jpatcher_saveto)(object *patcher, const char *name, short path);

    /* Creation and freeing steps of a patcher that reach services not
     * built yet. Each is called by jpatcher_new or jpatcher_free at its
     * step, on the main thread, and answers at once by default. */

    /* Creation: a patcher of the host sequencer or of a device document
     * gets its project, made from the "project" dictionary of the patcher
     * dictionary (inside its "patcher" entry when it has one), or for a
     * device document from the device's name (a patcher run by the host
     * sequencer carries "##qkvd##" by then). dict may be null. The new
     * project, owned by the patcher (freed with it), or null for any other
     * patcher. Default: null (no projects). */
    object *(*project_newfrompatcherdictionary)(object *patcher, object *dict);

    /* Creation: the outermost patcher of a load that got a project and is
     * not run by the host sequencer (a device document) hands itself to it
     * (file name and volume from the device, the device unfrozen later).
     * Default: nothing. */
    void (*project_patcherloaded)(object *patcher);


    /* ===== Boxes, cords and styles (box/) ===== */

    /* The object an object box holds, or the box itself. Default: the box. */
    object *(*jbox_get_object)(object *box);

    /* Applies the "style" entry of a dictionary to an object that has a
     * "style" attribute, before the dictionary's other attribute entries.
     * Main thread. Default: nothing (no styles). */
    void (*object_attr_style_process)(object *x, object *dictionary);

    /* Re-orders the connections of an outlet of the box (the kernel outlet
     * record) by the positions of their inlets. 0, or -1. Main thread.
     * Default: -1, nothing (no box layer). */
    long (*jbox_sort_outlet)(object *box, void *outlet);

    /* What a cord does when a box at one of its ends moved or changed its
     * inlets and outlets: recompute its inlet and outlet numbers; re-make
     * its kernel connection (mode 2: after the outlet was re-sorted); tell
     * its listeners that it changed. Main thread. Defaults: nothing (no
     * cord layer). */
    void (*jpatchline_updateionums)(object *cord);
    void (*jpatchline_updateconnection)(object *cord, long mode);
    void (*jpatchline_notifychanged)(object *cord);

    /* ===== Built-in objects (objects/) ===== */

    /* Hands an error text (and the posting object, or null) to the objects
     * listening for errors; called by the kernel for every error posted, on
     * the posting thread. The built-in objects install error_dispatch.
     * Default: nothing. */
    void (*error_dispatch)(object *x, const char *text);

    /* Makes a table object from the count integers of a "table" message
     * file (a handle of 64-bit integers that stays the caller's). Main
     * thread. Default: makes nothing, null. */
    void *(*tabfromhandle)(char **integers, long count);

    /* Tells the objects listening for opened files of the type (or of any
     * type) that the file was opened. Main thread. Default: nothing. */
    void (*opened_load)(const char *name, short path, uint32_t type);

    /* Declares the object maker's class inside the legacy class bracket the
     * kernel opens when it makes the maker (once, when the kernel starts).
     * Default: the class "#N" with no messages; the built-in objects
     * install c_qnew, the maker's message table. */
    void (*c_qnew)(void);

    /* Sets up the dict object's classes; called once by obex_init. Main
     * thread. Default: nothing; the built-in objects install
     * dictobj_initclass. */
    void (*dictobj_initclass)(void);

    /* ===== Graphics (graphics/) ===== */

    /* Sets up the off-screen drawing class "sketch"; called once by
     * obex_init. Main thread. Default: nothing (no graphics). */
    void (*sketch_init)(void);

    /* Kept: the drawing layer's native text switch, largest character height
     * drawn with sub-pixel antialiasing, and window refresh period (ms). */
    void (*jgraphics_setnativetext)(long on);
    long (*jgraphics_getnativetext)(void);
    void (*jgraphics_setmaxsubpixelheight)(double height);
    double (*jgraphics_getmaxsubpixelheight)(void);
    void (*jgraphics_setrefreshrate)(double ms);

    /* An image surface read from the named file of a folder, or null; the
     * caller frees it. Main thread. Default: null (no image surfaces). */
    void *(*jgraphics_image_surface_create_referenced)(const char *name, short path);

    /* ===== Patcher view (view/) ===== */

    /* Redraws every watchpoint display. Main thread. Default: nothing. */
    void (*wiretap_redraw)(void);

    /* ===== Windows, toolbars and dialogs (window/) ===== */

    /* The platform's modal open dialog: name (KIV_PATH_BUFSIZE bytes) in
     * and out, count -1 for all types, startpath 0 for none. 0 when a file
     * was chosen (name, *path, *type set), non-zero when cancelled. Main
     * thread. Default: 1 (no windows: cancelled). */
    short (*jdialog_getfile)(char *name, short *path, uint32_t *type, const uint32_t *typelist,
                             short count, short startpath, const char *message, const char *prompt);

    /* The platform's modal save dialog (name in and out, *type in and out);
     * 0 when a place was chosen. Main thread. Default: 1 (cancelled). */
    short (*jdialog_savefile)(char *name, short *path, uint32_t *type, const uint32_t *typelist,
                              short count, short startpath, const char *defaultname,
                              const char *prompt, const char *message, long autosuffix);

    /* The platform's modal folder dialog; 0 with *path set when a folder
     * was chosen. Main thread. Default: 1 (cancelled). */
    short (*jdialog_choosefolder)(short *path, short startpath);

    /* The modal text question: the message, an editable field holding the
     * initial text, OK and Cancel. 1 when confirmed, with *out a new block
     * holding the text (the caller frees it with sysmem_freeptr); 0 when
     * cancelled. Main thread. Default: 0 (no windows: cancelled). */
    long (*jdialog_showtext)(const char *message, const char *initial, void *ignored, char **out);

    /* ===== Controls and editors (controls/) ===== */

    /* Shows a message buffer's text in a new text-editor window (the
     * buffer stays the caller's). Main thread. Default: nothing. */
    void (*jed_binbuf)(void *binbuf);

    /* Opens the file in a new text-editor window: 0, or -1 after its own
     * error messages. Main thread. Default: -1. */
    long (*jed_openfile)(const char *name, short path);

    /* ===== Parameters, snapshots and timing (params/) ===== */

    /* Adds the parameter attributes to a box class with value-of methods;
     * called by class_register. Default: nothing. */
    void (*class_parameter_init)(kivclass *c);

    /* Gives a new instance of a parameter class its parameter data; called
     * by object_alloc. Default: 0, nothing. */
    long (*object_parameter_alloc)(object *x);

    /* The time of the external sync source in milliseconds. Any thread.
     * Default: 0 (no external source). */
    double (*external_gettime)(void);

    /* Makes the snapshot list of the outermost patcher of a load (named
     * "snapshotlist", snapshot types "patcher" and "list"; dict: the
     * patcher dictionary or null). The list, which the patcher frees with
     * object_free, or null. Main thread. Default: null (no snapshot lists
     * yet). */
    object *(*snapshotlist_new)(object *patcher, object *dict);

    /* ===== MIDI and audio (midi/) =====
     * Port records are sysmidi_port (kernel/sched.h). */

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

    /* ===== File browser and content database (browser/) ===== */

    /* Kept: the content database rebuilds its index at quit when set. */
    void (*kivdb_setdroponquit)(long drop);

    /* The packages changed: the content database reconfigures its
     * folders. Main thread. Default: nothing (no database). */
    void (*kivdb_config)(void);

    /* ===== Documentation and lessons (docs/) ===== */

    /* Reference-page information of a class; asked when a class registers
     * in "box", answer unused. Default: null. */
    void *(*object_refpage_get_class_info_fromclassname)(symbol *name);

    /* Reads a lesson file and, with show 1, shows it. Default: nothing. */
    void (*lesson_open)(const char *name, short path, long show);

    /* A package with lessons was enabled or disabled: the lesson browser
     * gathers its lessons again. Main thread. Default: nothing. */
    void (*lessonbrowser_harvestlessons)(void);

    /* ===== Projects and collectives (project/) ===== */

    /* Sets up the "project" class; called once by obex_init. Main thread.
     * Default: nothing. */
    void (*project_init)(void);

    /* Frees the list of projects and the default project path; called by
     * obex_shutdown. Main thread. Default: nothing. */
    void (*project_shutdown)(void);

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

    /* Finds a named entry in the open collective of the volume (0: every
     * open collective) whose type is in the list (count 0: any): 0 with
     * *outvol, *outtype and *lowpriority (1 for a low-priority entry) set,
     * -1 when there is none. Main thread. Default: -1 (no collectives). */
    short (*xpcoll_filesearch)(const char *name, short vol, short *outvol, uint32_t *outtype,
                               const uint32_t *typelist, short numtypes, short *lowpriority);

    /* Loads an external class from the collective of the path's volume: 0
     * when loaded, -1 when that volume has no collective. Default: -1. */
    short (*xpcoll_extload)(const char *filename, symbol *classname, short path);

    /* Opens a collective file ('kv@c', 'kivc') and, by flags, loads its
     * entries with the arguments (1) or only copies its assets (0). The
     * collective, or null. Main thread. Default: null (no collectives). */
    object *(*xpcoll_open)(const char *name, short path, uint32_t type, long flags, long argc,
                           atom *argv);

    /* Makes a collective of the type from an open file handle (a sysfile
     * that stays the caller's). The collective, or null. Default: null. */
    object *(*xpcoll_opensysfile)(const char *name, uint32_t type, void *file);

    /* Hold and release a reference on a collective. Default: nothing. */
    void (*xpcoll_reference)(object *collective);
    void (*xpcoll_dereference)(object *collective);

    /* The volume (a positive path id) of a collective's entries. Default 0. */
    short (*xpcoll_getvol)(object *collective);

    /* Open a project file / unpack a zipped project. Main thread. Default:
     * nothing. */
    void (*project_load)(const char *name, short path);
    void (*project_unpack)(const char *name, short path);

    /* Loads the entries of an open collective (xpcoll_load). Main thread.
     * Default: nothing (no collectives). */
    void (*xpcoll_load)(object *collective, long flags, void *args);

    /* The default devices folder (flag 1) or projects folder (0); 0 when
     * there is none. Main thread. Default: 0. */
    short (*project_getdefaultpotentialvol)(long devices);

    /* Kept: the project service's default folder for projects (device 0) or for
     * device projects (device 1); the empty symbol when none. */
    void (*project_setdefaultfolder)(long device, const char *folder);
    symbol *(*project_getdefaultfolder)(long device);

    /* ===== Web views and remote objects (web/) ===== */

    /* The running remote-object server's address, or null. Main thread.
     * Default: null (no server). */
    symbol *(*kivserver_getremoteurl)(void);

    /* A proxy for the object registered under the name in the peer at the
     * address, or null. Main thread. Default: null. */
    object *(*remote_object_get)(const char *url, symbol *name);

    /* Calls a typed method on the peer's object and waits for its answer:
     * 0 or an error. Main thread. Default: -1 (no peer). */
    long (*remote_object_method_typed)(object *proxy, symbol *s, long ac, atom *av, atom *rv);

    /* 1 when the remote request now running came from a trusted peer.
     * Main thread. Default: 0 (no peer is trusted). */
    long (*remote_request_is_trusted)(void);

    /* Kept: the web layer's proxy address: the value read from its proxy file,
     * and the new value given. Default: the last value given. */
    symbol *(*kivurlproxy_get)(void);
    void (*kivurlproxy_set)(symbol *proxy);

    /* The remote-object server: made (null when it cannot be), started
     * with the atoms (a port number, a socket name or none) and freed.
     * Main thread. Defaults: null / -1 / nothing. */
    object *(*kivserver_new)(void);
    long (*kivserver_start)(object *server, long ac, atom *av);
    void (*kivserver_free)(object *server);
} kiv_hooks;

/* The process-wide table. */
extern kiv_hooks g_kiv_hooks;

/* Puts every entry back to its default (tests call it between cases). */
void kiv_hooks_reset(void);

#ifdef __cplusplus
}
#endif

#endif
