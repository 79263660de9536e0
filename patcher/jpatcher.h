/*
 * The patcher document: the record, creation and freeing, the bookkeeping
 * of its boxes, cords and views, and walks over a patcher tree.
 *
 * Everything here runs on the main thread unless a function says
 * otherwise. Boxes and cords link and unlink themselves; the patcher keeps
 * private indexes beside its lists so that every lookup by identifier,
 * scripting name, cord ends or box index costs constant time.
 */
#ifndef KIV_PATCHER_JPATCHER_H
#define KIV_PATCHER_JPATCHER_H

#include "data/hashtab.h"
#include "data/linklist.h"
#include "files/defaults.h"
#include "kernel/kivtypes.h"
#include "kernel/weakref.h"
#include "patcher/jbox.h"

#ifdef __cplusplus
extern "C" {
#endif

struct jpatcher_index; /* private indexes, patcher/bookkeeping.cpp */

/* The window font set by the older message text ("window setfont"). */
typedef struct jpatcher_windowfont {
    symbol *name;
    short number;                   /* -1: none given; -100: not in the font table */
    double size;
} jpatcher_windowfont;

/* A point. */
typedef struct _jpoint {
    double x;
    double y;
} _jpoint;

/* The patcher record. */
typedef struct _jpatcher {
    object p_ob;
    void *p_obex;                   /* extension store, directly after the header */
    _linklist *p_boxes;             /* newest box first */
    _linklist *p_lines;             /* newest cord first */
    _linklist *p_views;             /* in the order they were made */
    _jbox *p_box;                   /* the box holding a subpatcher, or null */
    atom_long p_loadbangpass;
    object *p_nextloadbang;         /* loadbang queue link */
    _jrect p_defrect;
    symbol *p_title;
    symbol *p_name;
    symbol *p_filename;
    long p_path;
    atom_long p_nextboxnumber;      /* counter of "obj-N" */
    _jrgba p_locked_bgcolor;
    object *p_controller;
    object *p_redrawqelem;
    _dictionary *p_namechanges;     /* identifier map while pasting or loading */
    _linklist *p_newobjlog;         /* present between "begin" and "end" */
    weakref *p_loadingparent;       /* "#P" at creation */
    weakref *p_creatingbox;         /* "#B" at creation */
    weakref *p_lastobject;          /* cleared when that box unlinks */
    jpatcher_windowfont *p_windowfont;
    weakref *p_lastline;            /* cleared when that cord unlinks */
    atom_long p_hiddencreation;
    atom_long p_windowlinecount;
    _jpoint p_pasteoffset;
    _linklist *p_pendingviewmessages;
    char p_freeinglists;
    char p_locked;
    char p_noedit;
    char p_abstraction;
    char p_cansave;
    char p_bglocked;
    char p_beingfreed;
    weakref *p_owner;
    _jpoint p_gridsize;
    double p_inlettargetwidth;
    double p_inletscaleratio;
    _jrgba p_locked_iocolor;
    _jrgba p_unlocked_iocolor;
    int32_t p_boxanimatetime;
    char p_presentation;
    char p_enablehscroll;
    char p_enablevscroll;
    char p_openinpresentation;
    char p_toolbarvisible;
    symbol *p_toolbarid;
    symbol *p_fontname;
    double p_fontsize;
    int32_t p_fontface;
    symbol *p_globalpatchername;
    symbol *p_patcherid;            /* "pat-N" */
    object *p_collective;
    _linklist *p_pvars;
    symbol *p_defaultfocusbox;
    _jrgba p_editing_bgcolor;
    _jrgba p_default_plcolor;
    char p_editedabstraction;
    char p_gridonopen;
    char p_gridsnaponopen;
    char p_importing;
    char p_oldtext;                 /* made from the numbers of the older text */
    char p_lineupdatedeferred;
    /* The bulk update's own fields: its nesting depth and the mark bit the
     * outermost begin took; the dragging flag (a view's "startdrag" to its
     * "enddrag") and the tinges of a box move, kept until the move ends. */
    long p_bulkdepth;
    atom_long p_bulkmark;
    char p_dragging;
    struct jpatcher_tingelist *p_tingelist;
    double p_inletinset;
    _jrgba p_default_sigplcolor;
    _jrgba p_default_matrixplcolor;
    symbol *p_oldtextfilename;
    _linklist *p_obtrusiveerrors;
    object *p_savingview;
    _jrect p_openrect;
    atom_long p_fileversion;
    atom_long p_tempmark;           /* mark bit in use; 0 when none */
    _linklist *p_dependencynames;
    object *p_dependencylist;
    double p_zoomfactor;
    double p_devicewidth;
    double p_deviceheight;
    object *p_filewatcher;
    uintptr_t p_savedserial;
    symbol *p_classnamespace;
    _linklist *p_tabs;
    char p_showrootpatcherontab;
    void *p_tabrecord;
    object *p_mixerownerqelem;
    char p_lockededit;
    char p_statusbarvisible;
    object *p_project;
    char p_projectowned;
    char p_showcpuusage;
    symbol *p_description;
    symbol *p_digest;
    symbol *p_tags;
    weakref *p_saver;
    short p_savingpath;
    char p_ishelpfile;
    char p_constructing;
    char p_newviewdisabled;
    char p_workspacedisabled;
    _dictionary *p_snippetinfo;
    _linklist *p_toolbarexclusions;
    _linklist *p_toolbaradditions;
    char p_isolateaudio;
    char p_lefttoolbarpinned;
    char p_toptoolbarpinned;
    char p_righttoolbarpinned;
    char p_bottomtoolbarpinned;
    char p_toolbars_unpinned_last_save;
    char p_tallnewobj;
    symbol *p_subpatcher_template;
    char p_objectsnaponopen;
    /* Fields other parts of the patcher name. */
    char p_freebangdone;
    char p_compiled;
    weakref *p_associatedowner;
    object *p_dspchain;
    _jpoint p_scales;
    char p_visited;
    _linklist *p_boxlisteners;
    char p_outletsdisabled;         /* top-level patchers: outlets disabled */
    char p_outermost;               /* creation began the loading context */
    struct jpatcher_index *p_index;
    char p_savefrozentext;
    char p_forcedirty;              /* "dirty" until the next clean */
    char p_imprint;                 /* "imprint" of the dictionary loaded */
    char p_hostsequencer;           /* run by a plug-in interface of the host */
    char p_draginquiry;             /* couldacceptdrag runs: drop actions not added */
    long p_visibleviews;            /* views shown now; atomic add, read on any thread */
} _jpatcher;

/* Limits. */
enum {
    /* Slots of the global identifier table in the older implementation;
     * kept for the record, the table here grows as needed. */
    JPATCHER_IDTABLE_SLOTS = 497,
    /* Buffer of jpatcher_uniqueboxname, as the name format requires. */
    JPATCHER_UNIQUENAME_BUFSIZE = 512
};

/* Traversal flags (jpatcher_traverse_flags). */
enum {
    JPATCHER_TRAVERSE_SKIPFILES = 1,   /* skip subpatchers loaded from a file */
    JPATCHER_TRAVERSE_POSTORDER = 2,   /* children before their patcher */
    JPATCHER_TRAVERSE_PRUNE = 4        /* a non-zero answer skips that subtree */
};

/* Iteration flags (jpatcher_iterate). */
enum {
    JPATCHER_ITERATE_DESCEND = 1,      /* into subpatchers of each box's object */
    JPATCHER_ITERATE_NOEMPTY = 2,      /* skip boxes without an object */
    JPATCHER_ITERATE_BOXES = 4,        /* hand the box, not its object */
    JPATCHER_ITERATE_BOXNAMESPACE = 8, /* descend only into "box" patchers */
    JPATCHER_ITERATE_SELF = 16         /* the starting patcher first */
};

/* ---------------------------------------------------------------- set-up */

/* Registers the class "jpatcher" in "nobox" (once) and installs the hooks
 * through which the kernel and file layers reach patchers (traversal, the
 * next prototype table, the top-level patcher, the outlets-disabled byte).
 * Later calls only install the hooks again. 0, or -1 when the class cannot
 * be made. Main thread, at start-up. */
long jpatcher_init(void);

/* Loadbang of one patcher ("loadbang"; the loadbang queue sends it): once
 * per event pass, the boxes newest first in three phases ("preset"
 * objects, then any other, then "loadbang", "loadmess" and "patcherargs"),
 * each box's own "loadbang" else its object's; then, unless the snapshot
 * hook restored an initial snapshot, "aftersnapshotrestore" to the
 * clients and the boxes. The clients hear "loadbang_start" ...
 * "loadbang_end" around the phases. Main thread. */
void jpatcher_loadbang(_jpatcher *x);
/* One box in one phase (0, 1 or 2): runs it when its object's class
 * belongs to that phase. Main thread. */
void jpatcher_loadbangfun(_jbox *b, long phase);
/* The box's "aftersnapshotrestore", else its object's. Main thread. */
void jpatcher_aftersnapshotrestorefun(_jbox *b);
/* "closebang": each box's object that has "closebang" gets it with the
 * symbol "bang". Main thread. */
void jpatcher_closebang(_jpatcher *x);
void jpatcher_closebangfun(_jbox *b);
/* Freebang, once in a patcher's life: the subpatchers of its objects
 * first (recursively), then each object's "freebang". Run by
 * jpatcher_free. Main thread. */
void jpatcher_freebang(_jpatcher *x);
/* Its steps for one box's object: freebang for each of the object's
 * subpatchers (arg: null, or the walk's own check, between subpatchers,
 * that the box is still there), then the object's own "freebang" when it
 * has the method (arg not read). Each answers 0 (the walk goes on). */
long jpatcher_freebang_iterfun1(void *arg, object *obj);
long jpatcher_freebang_iterfun2(void *arg, object *obj);

/* 1 when x is a live patcher made by this class, else 0. Any thread. */
long jpatcher_is(object *x);

/* ------------------------------------------------------ creation, freeing */

/* The constructor of "jpatcher" (use object_new_typed in "nobox"): no
 * atoms, a dictionary object (the patcher dictionary), or the numbers of the
 * older text (x y width height [locked [visible]]). Along the way it calls
 * the hooks of services built elsewhere (project, showing, object
 * defaults, saved workspace), becomes the newest object (not when made
 * from numbers: the older text's "pop" ends it), attaches to itself and is
 * counted for the debug object. The new patcher, owned by the caller
 * (free with object_free), or null when it cannot be registered. Main
 * thread. */
void *jpatcher_new(symbol *s, long argc, atom *argv);

/* A new untitled patcher (no default template exists): made without
 * atoms, named with the next untitled name ("Untitled1", ...), sent "vis"
 * with the views it then has unlocked, and its loadbang run. Owned by the caller (object_free), or
 * null when it cannot be made. Main thread. */
_jpatcher *jpatcher_newdefault(void);

/* The snapshot list of the outermost patcher of a load: init makes it
 * through the snapshot hook (dict: the patcher dictionary or null; nothing
 * when one exists or the hook makes none) and stores it under
 * "jpatcher_snaphotlist"; free removes and frees it; get answers it or
 * null. Main thread. */
void jpatcher_init_snapshotlist(_jpatcher *x, _dictionary *dict);
void jpatcher_free_snapshotlist(_jpatcher *x);
object *jpatcher_get_snapshotlist(_jpatcher *x);

/* The free method: leaves the saved workspace, runs freebang, frees its tab
 * record, tells its views "free", frees its file watcher, detaches from
 * the object defaults, then frees cords, then boxes, then the rest (an
 * owned project among them); see the record. Main thread. */
void jpatcher_free(_jpatcher *x);

/* Resets settings and editing state to their creation values and takes a
 * new "pat-N" identifier; lists, tables and attached objects stay. */
void jpatcher_initdefaults(_jpatcher *x);

/* Copies the first four values of the patcher's object default of the
 * attribute (files/defaults.h) into the colour; unchanged without one. */
void jpatcher_getdefaultcolor(_jpatcher *x, symbol *attrname, _jrgba *color);

/* The patcher whose current identifier is id, or null (also once it has
 * been freed or renamed). Main thread. */
object *jpatcher_getbypatcherid(symbol *id);

/* The top-level patcher above x (x itself when it is one), or null when x
 * is not a patcher. */
object *jpatcher_get_toppatcher(object *x);

/* The parent patcher: the holding box's patcher, else the owner, else the
 * loading parent; null for a top-level patcher. */
object *jpatcher_get_parentpatcher(object *x);
/* The same for a patcher record: the patcher of its box; else what its
 * owner's "parentpatcher" method answers (null without one); else the
 * patcher that was loading when it was made. */
object *jpatcher_getparentpatcher(_jpatcher *x);
/* The patcher's file as a full path symbol (the search-path folder joined
 * with the file name, else the file name alone), and the folder's path (for
 * a search-path folder, else the empty symbol). */
symbol *jpatcher_getfilepath(_jpatcher *x);
symbol *jpatcher_getpathname(_jpatcher *x);

/* The patcher's own signal-chain object (null: none): the one it had hears
 * "derefpatcher", the new one "refpatcher", each with the patcher; the same
 * one again changes nothing. Also run when the patcher is freed. */
void jpatcher_setdspchain(_jpatcher *x, object *chain);

/* Detaches the patcher from its project (freeing one it made itself),
 * takes project (null: none) and attaches to it, registering it in "nobox"
 * when it is not registered. Main thread. */
void jpatcher_setproject(_jpatcher *x, object *project);

/* Stores under "vol" in the patcher's object-extension store the volume
 * its files are found in (its collective's, else its path) and sends o
 * "parentpatcher_changed" with the patcher. */
void jpatcher_parentpatcher_changed(_jpatcher *x, object *o);

/* Run (deferred) once a device document is made: when the patcher has a
 * collective and its top-level patcher a project, has the collective
 * write the device's files into the project (in an event context whose
 * object is the project), then jpatcher_parentpatcher_changed with the
 * project. Main thread. */
void jpatcher_unfreeze(_jpatcher *x);

/* Has the collective write a frozen device's files back into the
 * project's folder: 0 done, -1 refused. Stand-in until collectives exist:
 * refuses. Main thread. */
long xpcoll_unfreezedevice(object *collective, object *patcher, object *project);

/* The loading parent and the owner (null once freed) and their setters. */
object *jpatcher_get_loadingparent(_jpatcher *x);
object *jpatcher_get_owner(_jpatcher *x);
void jpatcher_set_owner(_jpatcher *x, object *owner);
void jpatcher_set_box(_jpatcher *x, _jbox *box);

/* The next patcher made copies the table's entries into its store (the
 * table stays the caller's and must outlive that creation); null forgets
 * it. */
void jpatcher_setobexprototype(_hashtab *table);

/* --------------------------------------------------------- bookkeeping */

/* Insert a box or cord at index 0 (newest first), append a view. A box or
 * cord already linked is left alone. */
void jpatcher_linkbox(_jpatcher *x, _jbox *b);
void jpatcher_linkline(_jpatcher *x, _jpatchline *l);
void jpatcher_linkview(_jpatcher *x, object *v);

/* Remove a box, cord or view. Ignored while the patcher tears its lists
 * down, except that a box's identifier always leaves the index. */
void jpatcher_unlinkbox(_jpatcher *x, _jbox *b);
void jpatcher_unlinkline(_jpatcher *x, _jpatchline *l);
void jpatcher_unlinkview(_jpatcher *x, object *v);

/* Moves a linked box to the given index of the box list (clamped). */
void jpatcher_movebox(_jpatcher *x, _jbox *b, atom_long index);

/* Puts linked cords at places of the cord list (0: the newest), in order
 * of place, each place counting the cords put before it and clamped to the
 * list's end, as if each had been inserted there in turn. Cords not linked
 * here are skipped. One walk of the list; nothing while it is iterated. */
void jpatcher_placelines(_jpatcher *x, long count, _jpatchline *const *lines,
                         const atom_long *places);

/* Called by a box's "id" setter after it changed (old: the previous one,
 * maybe the empty symbol); keeps the identifier index right. */
void jpatcher_boxidchanged(_jpatcher *x, _jbox *b, symbol *old);

/* Called by a box's "varname" setter after it changed. */
void jpatcher_boxvarnamechanged(_jpatcher *x, _jbox *b, symbol *old);

/* Called by the cord layer after a cord's ends or numbers changed (the
 * old four ends given). */
void jpatcher_linerekey(_jpatcher *x, _jpatchline *l, _jbox *oldbox1, atom_long oldoutlet,
                        _jbox *oldbox2, atom_long oldinlet);

/* The box with that identifier or scripting name, or null. */
_jbox *jpatcher_getboxfromid(_jpatcher *x, symbol *id);
_jbox *jpatcher_getboxfromvarname(_jpatcher *x, symbol *varname);

/* A fresh "obj-N" identifier no box of the patcher carries; the counter
 * only grows. */
symbol *jpatcher_newobjid(_jpatcher *x);

/* True when the box carries the identifier (a search step). */
long jpatcher_findboxfromid(_jbox *b, symbol *id);

/* The box an atom names: an object atom holding a box of this patcher, or
 * a symbol identifier; null otherwise. */
_jbox *jpatcher_boxfromatom(_jpatcher *x, const atom *a);

/* The box at an index of the box list (0 newest), or null. */
_jbox *jpatcher_getnthobject(_jpatcher *x, atom_long index);

/* Number of boxes and cords. */
atom_long jpatcher_getboxcount(_jpatcher *x);
atom_long jpatcher_getlinecount(_jpatcher *x);

/* The cords leaving (into) a box, newest first; the array belongs to the
 * patcher and is valid until the next change. Count in *count. */
_jpatchline **jpatcher_getlinesout(_jpatcher *x, _jbox *b, long *count);
_jpatchline **jpatcher_getlinesin(_jpatcher *x, _jbox *b, long *count);

/* "connect": source, outlet, destination, inlet [, colour] with boxes as
 * objects or box indexes. 0, or -1 (wrong shapes post
 * "patcher: connect: invalid arguments"). */
long jpatcher_connect(_jpatcher *x, symbol *s, long argc, atom *argv);

/* Makes a cord; a non-zero colour index c colours it with legacy colour
 * number c - 1, hidden non-zero hides it. 0, or -1 when none was made. */
long jpatcher_connectobj(_jpatcher *x, _jbox *src, long outlet, _jbox *dst, long inlet,
                         long unused, long color, long hidden);

/* The new cord, or null when a box is missing or the cord exists. */
_jpatchline *jpatcher_doconnectobj(_jpatcher *x, _jbox *src, long outlet, _jbox *dst, long inlet);

/* The first cord of the cord list with those ends, or null. */
_jpatchline *jpatcher_getpatchline(_jpatcher *x, _jbox *src, long outlet, _jbox *dst,
                                   long inlet);

/* True when the cord's source box, outlet, destination box and inlet
 * equal ends[0..3] (a search step). */
long jpatcher_findline(_jpatchline *l, atom *ends);
/* The test of jpatcher_getpatchline: the same ends as jpatcher_findline. */
long jpatcher_findpatchline(_jpatchline *l, atom *ends);
/* True when the cord's source box holds the object ends[0], its
 * destination box the object ends[1], and it leaves outlet ends[2] (a
 * search step). */
long jpatcher_linefromobjects_cb(_jpatchline *l, atom *ends);

/* The cords with at least one end in the boxes, in cord-list order, as a
 * new array (free with sysmem_freeptr; null when none). 0, or -1 when an
 * output pointer is missing. */
long jpatcher_getsemiconnectedlines(_jpatcher *x, long count, atom *boxes, long *outcount,
                                    atom **out);

/* True when the box holding the patcher (or, unless nearest, one holding a
 * patcher above it) is of the class; false for a top-level patcher. */
long jpatcher_containedwithin(_jpatcher *x, symbol *classname, long nearest);

/* The box of an object (its "#B" entry), or null. */
_jbox *jpatcher_getjboxfromobj(void *unused, object *o);

/* List steps: add 1 to *counter for a box not in (in) the background. */
long jpatcher_countfgboxes(_jbox *b, long *counter);
long jpatcher_countbgboxes(_jbox *b, long *counter);
/* List step: adds 1 to *counter for a view whose "viewownswindow" is
 * non-zero. */
long jpatcher_checkviewclass_cb(object *view, long *counter);

/* The cord made last by jpatcher_doconnectobj, or null once it unlinked. */
_jpatchline *jpatcher_getlastline(_jpatcher *x);

/* The box made last, set by the object makers; null once it unlinked. */
_jbox *jpatcher_getlastobject(_jpatcher *x);
void jpatcher_setlastobject(_jpatcher *x, _jbox *b);

/* Temporary marks: push takes the next bit, pop gives it back; marktemp
 * sets the bit in the named boxes (outside a push it posts a bug and marks
 * nothing); checktemp answers the box's bit (0 for null). */
void jpatcher_box_pushtemp(_jpatcher *x);
void jpatcher_box_poptemp(_jpatcher *x);
void jpatcher_box_cleartemp(_jpatcher *x);
void jpatcher_box_marktemp(_jpatcher *x, long count, atom *boxes);
void jpatcher_box_settemp(_jpatcher *x, _jbox *b, long on);
uint64_t jpatcher_box_checktemp(_jpatcher *x, _jbox *b);
/* List steps over boxes, using the mark bit in use by the box's own
 * patcher: cleartemp clears it in the box (arg unused); counttemp adds 1
 * to *counter when the box carries it. Answer 0 (the walk goes on). */
long jbox_cleartemp(_jbox *b, void *unused);
long jbox_counttemp(_jbox *b, long *counter);
/* Sets the single temporary flag of the cords the atoms name: an object
 * atom holding a cord of this patcher, or a cord moniker (resolved by the
 * moniker hook); other atoms are skipped. */
void jpatcher_patchline_marktemp(_jpatcher *x, long count, atom *cords);
/* List steps over cords: cleartemp clears a cord's temporary flag;
 * counttemp adds 1 to *counter when it is set. Answer 0. */
long jpatchline_cleartemp(_jpatchline *l, void *unused);
long jpatchline_counttemp(_jpatchline *l, long *counter);

/* New-object log: begin makes it (0); getnewobjects answers 0 and a new
 * array (free with sysmem_freeptr) of the logged boxes in creation order,
 * or -1 when missing or empty; end frees it (0); append adds a box unless
 * it is already the last. */
long jpatcher_beginlognewobjects(_jpatcher *x);
long jpatcher_getnewobjects(_jpatcher *x, long *count, atom **boxes);
long jpatcher_endlognewobjects(_jpatcher *x);
void jpatcher_appendnewobject(_jpatcher *x, _jbox *b);
long jpatcher_getnewobjectssize(_jpatcher *x);

/* Legacy box colour numbers. The setter takes a number 1-16 of the fixed
 * sixteen colours (alpha 1); any other number gives white. The getter
 * answers the 0-15 index (the number less one, as a box's legacy "color"
 * takes it) of the colour whose red, green and blue equal the colour's in
 * 16 bits, alpha ignored, or -1. */
void set_jrgba_from_boxcolor_index(long number, _jrgba *color);
long get_boxcolor_index_from_jrgba(const _jrgba *color);

/* The colour of an index 0-47 of the fixed colour table (palette_getcolor),
 * alpha 1; white outside the table. */
void set_jrgba_from_palette_index(long index, _jrgba *color);

/* ------------------------------------------------------- notifications */

/* A box's change (message: "free", "patching_rect", "varname_set",
 * "varname_unset", "redraw", ...) for the views: jpatcher_doboxnotify with
 * [message, box], at once on the main thread, else queued there. Any
 * thread, except "free" (a box is freed on the main thread only). */
void jpatcher_boxnotify(_jpatcher *x, _jbox *b, symbol *msg);

/* Handles [message, box] on the main thread. Dropped when the box is no
 * longer linked in x (freed since it was raised). Keeps the tables: "free"
 * leaves the new-object log and marks the box's state "free reported";
 * "free" and "varname_unset" of a named box tell the clients
 * "varname_unset" with the name, remove it from the name table and later
 * disconnect the named-variable objects (message "pvar_disconnectsym"
 * with the name); "varname_set" enters the name and, unless x is loading
 * or has not had its loadbang yet, later connects them
 * ("pvar_connectsym") and tells the clients "varname_set". Then every
 * view gets "boxnotify" with the atoms, in view-list order. Last, "free"
 * frees the box's cords and "patching_rect" updates them (during a bulk
 * update only marks the box with the current mark bit). */
void jpatcher_doboxnotify(_jpatcher *x, symbol *s, long ac, atom *av);

/* A cord's change: jpatcher_dolinenotify with [message, cord] on the main
 * thread (queued from others), which sends every view "linenotify" with
 * them unless the cord is no longer linked in x. Any thread. */
void jpatcher_linenotify(_jpatcher *x, _jpatchline *l, symbol *msg);
void jpatcher_dolinenotify(_jpatcher *x, symbol *s, long ac, atom *av);

/* The patcher's own change: every view gets "patchernotify" with the
 * message, on the main thread (queued from others). Any thread. */
void jpatcher_patchernotify(_jpatcher *x, symbol *msg);
/* Every view gets "patchernotify" with the atoms. Main thread. */
void jpatcher_dopatchernotify(_jpatcher *x, symbol *s, long ac, atom *av);

/* The patcher notification "redraw", on the main thread (deferred
 * jpatcher_doredraw, which sends it at once). Any thread. */
void jpatcher_redraw(_jpatcher *x);
void jpatcher_doredraw(_jpatcher *x, symbol *s, short ac, atom *av);

/* Every cord's views hear "linechanged" (jpatcher_updateline_func for each
 * cord, 0). Main thread. */
void jpatcher_updatelines(_jpatcher *x);
long jpatcher_updateline_func(_jpatchline *l, _jpatcher *x);

/* "dirty" to x and each parent in turn, up to and including the first
 * patcher with a path of its own (the file the change belongs to).
 * Main thread. */
void jpatcher_updatedirty(_jpatcher *x);

/* Tell the view given, or every view of the patcher when it is null,
 * "begintransaction" / "endtransaction" through its "notify" method with
 * the patcher as sender. Main thread. */
void jpatcher_notifybegintransaction(_jpatcher *x, object *view);
void jpatcher_notifyendtransaction(_jpatcher *x, object *view);
/* The saved-serial rule of "dirty" (patcher/jpatcher_document.h). */
long jpatcher_getdirty(_jpatcher *x);
/* Its step over the tree: 1 when the patcher p has unsaved changes and is
 * the root or has no file of its own, else 0. */
long jpatcher_getdirty_fun(object *p, void *root);

/* True while x is being made inside a loading event context. */
long jpatcher_is_tlp_loading(_jpatcher *x);

/* The deferred halves of a name change: connect (disconnect) every
 * named-variable object of x to the name; connecting also tells the
 * clients "varname_set" with the name. Main thread. */
void jpatcher_varname_set(_jpatcher *x, symbol *name);
void jpatcher_varname_unset(_jpatcher *x, symbol *name);

/* The redraw queue's task: each linked box in box-list order whose redraw
 * mark is set has it taken (an atomic exchange, so a mark set meanwhile
 * by another thread is kept for the next run) and is reported "redraw",
 * or "redrawcontents" when bit 0 was set. redrawpendingnow does the same
 * at once (a view became visible). The per-box step is
 * jbox_boxnotifyredrawifspooled. Main thread; marks come from any. */
void jpatcher_redrawqfn(_jpatcher *x);
void jpatcher_redrawpendingnow(_jpatcher *x);
void jbox_boxnotifyredrawifspooled(_jbox *b);

/* Cord steps after boxes moved (always answer 0): update a cord with the
 * box at one end; update a cord whose source or destination carries x's
 * current mark bit; free a cord with the box at one end. Updating: the
 * cord recomputes its inlet and outlet numbers; when the moved (marked)
 * box is its destination and it is attached to an outlet, that outlet's
 * connections are re-sorted (jbox_sort_outlet) and the cord re-connects
 * (mode 2); it is sent "straighten" and tells its listeners. Main thread. */
long jpatchline_updateifconnected_func(_jpatchline *l, _jbox *b);
long jpatchline_updateifboxmarked_func(_jpatchline *l, _jpatcher *x);
long jpatcher_freeifconnected_func(_jpatchline *l, _jbox *b);

/* Offsets the bends of the cords that go along with a box move: every cord
 * from b to another of the moved boxes (moved: count boxes, b may be among
 * them; null: the boxes carrying x's current mark bit) that has bends is
 * sent "offsetmidpoints" with dx and dy. Cords are taken from their source
 * so that a cord between two moved boxes moves once when each box is
 * handled. Main thread. */
void jpatcher_offsetlines(_jpatcher *x, _jbox *b, double dx, double dy, long count,
                          _jbox **moved);

/* Calls fn(cord, arg) for every cord of x in cord-list order, until it
 * answers non-zero (that answer is returned; else 0). The list is copied
 * first: fn may free cords, and a cord freed meanwhile is skipped. Main
 * thread. */
typedef long (*jpatcher_line_fn)(_jpatchline *l, void *arg);
long jpatcher_applytolines(_jpatcher *x, jpatcher_line_fn fn, void *arg);

/* The list step that applytolines takes as a linked-list callback:
 * call[0] is a jpatcher_line_fn, call[1] its argument; answers fn's
 * answer (0 for a null cord or call). */
long jpatcher_applyfunc(_jpatchline *l, void **call);

/* The per-view step of a notification: the view gets the typed message
 * call->selector with call->ac atoms call->av (they stay the caller's).
 * Answers 0. Main thread. */
typedef struct jpatcher_typedcall {
    symbol *selector;
    long ac;
    atom *av;
} jpatcher_typedcall;
long jpatcher_call_object_method_typed(object *view, jpatcher_typedcall *call);

/* A view's notification to the patcher through this entry: ignored. */
void jpatcher_viewnotify(_jpatcher *x, symbol *s, symbol *msg, void *sender, void *data);

/* A changed object default reaching one box (an iteration step, argument
 * first). When the box's object is of the record's class, has its
 * attribute and the attribute carries the attribute-attribute
 * "defaultname", the object takes the new default
 * (defaults_setdefaultvalue). Answers 0 so that a walk goes on. Main
 * thread. */
long jpatcher_box_updatedefaultvalue(defaults_change *record, object *box);

/* View tints. checktinge: every other view of x (not view) that is
 * unlocked ("locked" 0) and whose "presentation" differs from view's is
 * sent "tinge" (count, boxes, no action atoms, flags 0, 0, collect) with
 * view's "selectedboxes" value; nothing when that holds no boxes.
 * viewcount and viewindex are the length of x's view list and view's
 * place in it as the caller saw them: with fewer than two views nothing
 * is tinged; the view itself is recognised by its pointer. With collect
 * set, answers a new tinge list of (view, answer) pairs for fadetinges,
 * else (or with no view tinged) null. fadetinges sends each view of the
 * list still linked in its patcher "fadetinge" with its answer and frees
 * the list (null: nothing). Main thread. */
typedef struct jpatcher_tingelist jpatcher_tingelist;
jpatcher_tingelist *jpatcher_checktinge(_jpatcher *x, object *view, long viewcount,
                                        long viewindex, long collect);
void jpatcher_fadetinges(jpatcher_tingelist *list);

/* After a collective was merged: starts the loader's recursion list and
 * sends every patcher (patcher_eachdo) through jpatcher_classupdate with
 * the name. Main thread. */
void jpatcher_dopupdate(symbol *name);

/* "classupdate": every object of x's own boxes whose subpatcher was
 * loaded from the named file (and is not an edited abstraction) gets
 * "pupdate" (object, box, subpatcher), each such subpatcher in index
 * order until the box holds another object. Nothing in a patcher of a
 * collective. Answers 0. Main thread. */
long jpatcher_classupdate(_jpatcher *x, symbol *name);

/* A bulk change of box positions: begin takes a new mark bit, clears it
 * in every box and defers cord updates (moved boxes are only marked);
 * finish updates once each cord touching a marked box, gives the bit back
 * and ends the deferral. Paired, main thread. */
void jpatcher_beginbulkupdate(_jpatcher *x);
void jpatcher_finishbulkupdate(_jpatcher *x);

/* ----------------------------------------------------------- traversal */

typedef long (*jpatcher_traverse_fn)(object *patcher, void *arg);
typedef long (*jpatcher_iterate_fn)(void *arg, object *obj);

/* Walks the patcher and its subpatchers; *result (may be null) gets the
 * starting patcher's answer when it ended the walk, 1 when a subpatcher's
 * did, else 0. Answers 0. */
long jpatcher_traverse(object *x, jpatcher_traverse_fn fn, void *arg, long *result);
/* Traversal steps for the messages that change a whole tree: the
 * abstraction flag set (arg non-null) or cleared, the no-edit flag set or
 * cleared, and "editedabstraction" set in a patcher that has no file
 * folder. Each answers 0 (the walk goes on). */
long jpatcher_setabstraction_fun(object *patcher, void *on);
long jpatcher_noedit_fun(object *patcher, void *arg);
long jpatcher_allowedit_fun(object *patcher, void *arg);
long jpatcher_allowmod_fun(object *patcher, void *arg);
long jpatcher_traverse_flags(object *x, jpatcher_traverse_fn fn, void *arg, long *result,
                             long flags);
/* As traverse, visiting each patcher at most once. visited: a
 * std::unordered_set<object *> of the caller's (C++ callers), kept across
 * calls, or null for one private to the call. */
long jpatcher_traverseunique(object *x, jpatcher_traverse_fn fn, void *arg, void *visited,
                             long *result);

/* Visits boxes (see the flags); *result gets the box at which the walk
 * stopped, or null. Answers the patcher when its own call stopped it
 * (flag 16), else null. */
object *jpatcher_iterate(object *x, jpatcher_iterate_fn fn, void *arg, long flags,
                         _jbox **result);

/* Clears the visited flag; traverseclear does so over the tree. 0. */
long jpatcher_clearvisited(object *x, void *unused);
void jpatcher_traverseclear(object *x);

/* The name itself when no box has it as its scripting name, else the first
 * free "name[N]". */
symbol *jpatcher_uniqueboxname(_jpatcher *x, symbol *name);

/* Identifier renames while pasting or loading. */
void jpatcher_appendnamechange(_jpatcher *x, symbol *oldid, symbol *newid);
symbol *jpatcher_getnamechange(_jpatcher *x, symbol *id);

/* The paste offset. */
void jpatcher_setoffset(_jpatcher *x, double dx, double dy);
void jpatcher_getoffset(_jpatcher *x, _jpoint *pt);

/* The font of a box of the older text form (see the window font). */
short jpatcher_getboxfont(_jpatcher *x, short fontnum, short *size, symbol **fontname);

/* Copies atoms into *dst (allocated when null). 0, or -1. */
long atom_copyargv(long argc, const atom *argv, atom **dst);
/* Makes *array hold exactly count atoms. 0, or -1. */
long jpatcher_atomrealloc(long count, long *size, atom **array);

/* List steps of "scale" and "scalefonts": multiply the box's patching
 * and presentation rectangles (x, y, width, height), or its font size, by
 * *factor. A null box or factor changes nothing. Main thread. */
void jpatcher_scalebox(_jbox *b, double *factor);
void jpatcher_scaleboxfont(_jbox *b, double *factor);

/* Box listeners: kept, told nothing yet. */
long jpatcher_addboxlistener(_jpatcher *x, object *listener);
void jpatcher_removeboxlistener(_jpatcher *x, object *listener);

/* The outlets-disabled byte of a top-level patcher, or null. */
char *jpatcher_outletsdisabled(object *toppatcher);

/* The file type of the patcher: 'kSnp' with snippet information, 'JSON'
 * for the "box" namespace, else the namespace's fifth character and its
 * first three, upper-cased (blanks past a short name). 0 / the empty
 * symbol for null. */
uint32_t jpatcher_filetype(_jpatcher *x);
symbol *jpatcher_getfiletype(_jpatcher *x);

#ifdef __cplusplus
}
#endif

#endif
