/*
 * The parameter record: the companion of a box object in parameter mode
 * (class "param_object", namespace "nobox"). It carries what Kiv knows
 * about the object as a parameter (names, type, range, units, speed limit,
 * automation and modulation state, stored values) and is kept in the
 * owner's extension store under "_parameter". The hub of the top-level
 * patcher, the host and the parameters window read these settings from
 * here.
 *
 * When the owner is freed the record lives on as an orphan under its long
 * name, so that a box made in its place (an undo, a replace) takes over
 * its identity.
 *
 * Threads: the record is set up, changed and freed on the main thread.
 * The update tick may run on a scheduler or host thread while the main
 * thread sets the record, so every field it reads or writes there is
 * atomic (see the field comments); the owner write holds `critical`.
 */
#ifndef KIV_PARAMS_PARAM_OBJECT_H
#define KIV_PARAMS_PARAM_OBJECT_H

#include "data/atomarray.h"
#include "kernel/kivtypes.h"
#include "kernel/qelem.h"
#include "kernel/systhread.h"

#ifdef __cplusplus
#include <atomic>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Types. */
enum {
    PARAM_TYPE_FLOAT = 0,
    PARAM_TYPE_INT = 1,
    PARAM_TYPE_ENUM = 2,
    PARAM_TYPE_BLOB = 3,
    PARAM_TYPE_FILE = 4
};

/* Unit styles (how a value is shown). */
enum {
    PARAM_UNIT_INT = 0,
    PARAM_UNIT_FLOAT = 1,
    PARAM_UNIT_MS = 2,
    PARAM_UNIT_HZ = 3,
    PARAM_UNIT_DB = 4,
    PARAM_UNIT_PERCENT = 5,
    PARAM_UNIT_PAN = 6,
    PARAM_UNIT_SEMITONES = 7,
    PARAM_UNIT_MIDI = 8,
    PARAM_UNIT_CUSTOM = 9,
    PARAM_UNIT_NATIVE = 10
};

/* Modulation modes. */
enum {
    PARAM_MOD_NONE = 0,
    PARAM_MOD_UNIPOLAR = 1,
    PARAM_MOD_BIPOLAR = 2,
    PARAM_MOD_ADDITIVE = 3,
    PARAM_MOD_ABSOLUTE = 4
};

/* Visibility. */
enum {
    PARAM_VISIBILITY_AUTOMATED = 0,
    PARAM_VISIBILITY_STORED = 1,
    PARAM_VISIBILITY_HIDDEN = 2
};

/* parameter_bogus: active, mode switched off, orphaned, orphaned by a
 * replace or prototype edit. */
enum {
    PARAM_BOGUS_ACTIVE = 0,
    PARAM_BOGUS_DISABLED = 1,
    PARAM_BOGUS_ORPHAN = 2,
    PARAM_BOGUS_ORPHAN_REPLACED = 3
};

/* The value-text buffer of a record and of param_object_parameter_string_get. */
#define PARAM_TEXT_SIZE 256
/* Atoms taken from one set of parameter_enum, parameter_range and
 * parameter_initial. */
#define PARAM_ATOMS_MAX 256
/* Characters kept of one item's text, and of the units text. */
#define PARAM_ITEM_TEXT_MAX 1024
#define PARAM_UNITS_TEXT_MAX 4096
/* The widest range of an Int parameter: its values fit a byte. */
#define PARAM_INT_RANGE_MAX 255

typedef struct param_object param_object;

#ifdef __cplusplus
} /* extern "C" */

/* The record. Field order follows the record's published table; the fields
 * the update tick shares across threads are atomic. */
struct param_object {
    object p_ob;
    object *owner;                 /* null once orphaned */
    char enabled;
    int32_t parameter_type;
    char type_enable;
    long parameter_order;
    long parameter_index;          /* -1: not automatable by the host */
    char parameter_linknames;
    symbol *parameter_longname;
    symbol *parameter_shortname;
    double parameter_mmin;
    double parameter_mmax;
    atom *enum_items;              /* owned; symbol atoms */
    long enum_count;
    double parameter_lmin;
    double parameter_lmax;
    std::atomic<double> parameter_quilval;
    _atomarray *blob_value;        /* owned */
    int32_t parameter_modmode;
    double parameter_modmin;
    double parameter_modmax;
    char parameter_initial_enable;
    _atomarray *initial_value;     /* owned */
    char initial_taken;
    int32_t parameter_unitstyle;
    double parameter_exponent;
    long parameter_steps;
    double parameter_speedlim;
    char parameter_defer;
    symbol *parameter_units;
    symbol *parameter_info;
    object *patcher;
    symbol *hashtab_name;
    kiv_qelem *load_qelem;         /* owned */
    char load_pending;
    int32_t parameter_bogus;
    char text[PARAM_TEXT_SIZE];
    std::atomic<char> loaded;
    char parameter_focus;
    symbol *parameter_annotation_name;
    char parameter_invisible;
    double pending_value;
    std::atomic<int32_t> busy;
    char varname_guard;
    std::atomic<double> parameter_automation_value;
    std::atomic<double> automation_rate;
    std::atomic<double> automation_time;
    std::atomic<double> automation_remaining;
    std::atomic<double> parameter_modulation_value;
    std::atomic<double> modulation_rate;
    std::atomic<double> modulation_time;
    std::atomic<double> modulation_remaining;
    int32_t parameter_automation_state;
    std::atomic<char> tick_pending;
    char parameter_dirty;
    symbol *parameter_assignment_text_midi;
    symbol *parameter_assignment_text_key;
    symbol *parameter_assignment_text_macro;
    long parameter_mapping_index;
    int32_t parameter_learning_mode;
    symbol *parameter_fileref_path;
    symbol *parameter_fileref_displaypath;
    symbol *parameter_fileref_displayname;
    symbol *orphan_boxpath;
    long orphan_value_count;
    atom *orphan_value;            /* owned, object atoms included */
    char readonly;
    char from_owner;
    std::atomic<double> last_tick_time;
    object *speedlim_clock;        /* owned */
    object *defer_qelem;           /* owned */
    long autoclient_count;
    std::atomic<char> value_ready;
    kiv_critical critical;         /* owned */
    char parameter_noblobcache;
    object *hub_cache;
    char hub_cached;
    object *plugdevice_cache;
    char plugdevice_cached;
    object *valueof_cache;
    char valueof_cached;
    long hub_position;
    kiv_qelem *gesture_qelem;      /* owned */
};

extern "C" {
#endif /* __cplusplus */

/* ------------------------------------------------------------ start-up */

/* Start-up, main thread, once (later calls do nothing): sets up the
 * classes "param_object" and "param_global" with their name symbols, the
 * colour table instance and the regular expressions the text readers
 * use. */
void parameter_init(void);

/* Shut-down, main thread: frees the colour table's registrations, colours
 * and name list (see params/param_global.h). */
void parameter_free(void);

/* The class, or null before parameter_init. */
kivclass *param_object_class(void);

/* ---------------------------------------------------------- name symbols */

/* The translated names of types (0..4), unit styles (0..10), modulation
 * modes (0..4) and visibility (0..2); null outside those ranges. */
symbol *param_object_typename(long type);
symbol *param_object_unitstylename(long style);
symbol *param_object_modmodename(long mode);
symbol *param_object_visibilityname(long visibility);

/* ------------------------------------------------------------ lifecycle */

/* A new record for the owner with every default of the record table, on
 * the owner's scheduler, attached to its patcher, the owner attached to it
 * as a client. Null without an owner or before parameter_init. Freed with
 * object_free. Main thread. */
param_object *param_object_new(object *owner);

/* The class's free method (object_free calls it): removes the record from
 * its owner, patcher and parameter tables and frees what it owns. */
void param_object_free(param_object *x);

/* "notify": see the record's lifecycle ("free", "loadbang_parameter",
 * "attr_modified" of "varname", "modified"). */
kiv_err param_object_notify(param_object *x, symbol *s, symbol *msg, void *sender, void *data);

/* The owner is being freed: the record detaches, keeps the owner's box
 * path and last value (object atoms cleaned, owned) and becomes an orphan
 * of kind 2, or 3 during an edit named by "replace" or "Prototype". */
void param_object_bogusify(param_object *x);

/* Takes over the identity of `from` (see the copy rules: a read-only
 * source gives only names, order, index and host data); marks `to`
 * loaded. */
void param_object_copy(param_object *from, param_object *to);

/* The hub holder of the owner's patcher (null without owner or patcher);
 * sets hashtab_name from it when still empty. */
object *param_object_toplevelpatcher(param_object *x);

/* Recomputes and answers `readonly`: 1 when a patcher between the owner's
 * patcher and the hub holder (the holder excluded) was loaded from a file. */
long param_object_determine_readonly(param_object *x);

/* 1 when the parameters window shows the attribute of that name. */
long param_object_display_enabled(param_object *x, symbol *attrname);

/* The owner's "valueof" attribute object (looked up once and cached), or
 * null. */
object *param_object_get_valueof(param_object *x);

/* The box path of the owner's box; the empty symbol without owner or box. */
symbol *param_object_get_boxpath(param_object *x);

/* Copies *from into *to with object atoms made plain: a string object
 * becomes the symbol of its text (freed when free_strings is non-zero), a
 * dictionary a clone (the caller's), any other object the empty symbol. */
void parameter_atom_fix_objects(const atom *from, atom *to, long free_strings);

/* "__parameter_%p" of the patcher; the empty symbol for null. */
symbol *param_object_patcher_to_hashtab_name(object *patcher);

/* Tells the hub that the record's value changed (nothing without a hub). */
void param_hub_update_values_for_param(object *hub, param_object *x);

/* ---------------------------------------------------------- attributes */

/* The setters that other parts call directly (the attribute rules apply). */
kiv_err param_object_set_type(param_object *x, long type);
kiv_err param_object_set_mmin(param_object *x, double v);
kiv_err param_object_set_mmax(param_object *x, double v);

/* 1 when the calling thread runs inside a loading event context. */
long param_object_inside_loading(void);

#ifdef __cplusplus
}
#endif

#endif
