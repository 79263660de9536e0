// The parameter record's class and life: creation beside its owner, the
// notifications it answers, orphaning, freeing, copying, and the rules
// for read-only parameters and the rows the parameters window shows.
#include "params/param_object.h"

#include "params/param_global.h"
#include "params/param.h"
#include "params/param_methods.h"
#include "params/param_internal.h"
#include "params/param_register.h"
#include "params/param_tick.h"
#include "params/param_value.h"

#include "box/jbox.h"
#include "box/jbox_drag.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/kivstring.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatchercontroller.h"

#include <array>
#include <cstring>

using kiv::as_method;

namespace {

// Defines the record that holds a parameter beside its owner and follows that owner through
// loading, renaming, value changes and deletion. parameter_init must register the class before
// param_object_new can make records. A record is then attached to its owner and patcher, whose
// notifications arrive in param_object_notify and lead to a load, a new long name, a hub update or
// orphaning. An orphaned record keeps a private copy of the last value and box path until it is
// freed. The caches, the hub table name and the read-only flag live in the record and are used by
// several of the functions.
kivclass *s_class = nullptr;

// The tables are indexed by the numeric setting, so the order of the texts in make_names is part
// of their meaning. They hold nulls until parameter_init has run.
std::array<symbol *, 5> s_typenames{};
std::array<symbol *, 11> s_unitnames{};
std::array<symbol *, 5> s_modnames{};
std::array<symbol *, 3> s_visnames{};

symbol *S(const char *text)
{
    return gensym(text);
}

// The keys the parts of the parameter system exchange, made once so that
// every later look-up finds them in the symbol table.
const char *const kKeys[] = {
    "_parameter", "_parameter_hub", "_parameter_hash", "_parameter_dictionary", "param_hub",
    "param_hub_dummy_param", "valueof", "parameter_owner", "parameter_path",
    "parameter_hashtab_name", "parameter_loadfn", "parameter_param", "getparameterstate",
    "loadbang_parameter", "param_modify", "param_add", "param_remove", "param_automate",
    "param_modulate", "param_valuechanged", "automationoutput", "audiobuffer",
    "server_getschedtime", "quil.remote~", "_remote_hash", "serializeblob", "deserializeblob",
    "fileref", "showforblob", "showforfile", "blobenable", "showonlyinQuil9", "enumvals",
    "enumenabled", "wantsfocus", "focusgained", "parameters", "deviceselected", "blob_changed",
    "relink", "devicestatechanged", "getdevicestate", "qdv_kernel", "qdv_device", "quilowner",
    "kivtilde_plugdevice", "showhelptext", "clearhelptext", "n/a", "_parameter_longname",
    "_parameter_range", "_parameter_modmode", "_parameter_modrange", "_parameter_initial",
    "_parameter_initial_enable", "_parameter_unitstyle", "_parameter_exponent",
    "_parameter_steps", "_parameter_speedlim", "_parameter_defer", "_parameter_units",
    "_parameter_info", "_parameter_invisible", "_parameter_mapping_index"};

// The texts are translated once, here, and the resulting symbols are reused by the name functions.
// The local lists must have as many entries as the arrays they fill, since the loops run over the
// array sizes.
void make_names()
{
    const char *types[] = {"Float", "Int (0-255)", "Enum", "Blob", "File"};
    const char *units[] = {"Integer",           "Floating-point",      "Milliseconds",
                           "Frequency (Hertz)", "Loudness (Decibels)", "Percent",
                           "Stereo Pan",        "Semitones",           "Midi Note Names",
                           "Custom",            "Native (Type-based)"};
    const char *mods[] = {"None", "Unipolar", "Bipolar", "Additive", "Absolute"};
    const char *vis[] = {"Automated and Stored", "Stored Only", "Hidden"};
    for (size_t i = 0; i < s_typenames.size(); i++)
        s_typenames[i] = gensym_tr(types[i]);
    for (size_t i = 0; i < s_unitnames.size(); i++)
        s_unitnames[i] = gensym_tr(units[i]);
    for (size_t i = 0; i < s_modnames.size(); i++)
        s_modnames[i] = gensym_tr(mods[i]);
    for (size_t i = 0; i < s_visnames.size(); i++)
        s_visnames[i] = gensym_tr(vis[i]);
    for (const char *k : kKeys)
        gensym(k);
}

template <size_t N>
symbol *name_at(const std::array<symbol *, N> &names, long i)
{
    // The negative test comes before the cast, which would turn -1 into a huge index. Of the
    // eleven unit names, style 10 gives the last one and 11 gives null.
    return i >= 0 && size_t(i) < N ? names[size_t(i)] : nullptr;
}

using kivparam::owner_box;
using kivparam::owner_patcher;

// Frees the objects held in the atoms as well as the array, so it fits only arrays that own their
// objects, such as the orphan value built from clones.
void free_atoms_owned(long ac, atom *av)
{
    for (long i = 0; i < ac; i++)
        if (atom_gettype(&av[i]) == A_OBJ && atom_getobj(&av[i]))
            object_free(atom_getobj(&av[i]));
    sysmem_freeptr(av);
}

void free_orphan_value(param_object *x)
{
    if (x->orphan_value)
        free_atoms_owned(x->orphan_value_count, x->orphan_value);
    // Clearing pointer and count lets this run again, as it does when a record is orphaned and
    // later freed.
    x->orphan_value = nullptr;
    x->orphan_value_count = 0;
}

// The transaction names that mark a delete as part of a replace: the
// translated text, or the key itself where the table has none (an empty
// text would be found in every name).
bool transaction_names(const char *name, const char *key)
{
    const char *text = jpatchercontroller_localizedname(S(key));
    if (!text || !*text)
        text = key;
    // A partial match is enough: with "replace" as the text, a command named "replace object"
    // counts.
    return std::strstr(name, text) != nullptr;
}

// Tells a plain delete from one that is half of a replace by the name of the command now running
// in the patcher's controller. No patcher, no command or an unnamed command counts as a plain
// delete.
long orphan_kind(object *patcher)
{
    if (!patcher || !jpatcher_is(patcher))
        return PARAM_BOGUS_ORPHAN;
    _jpatchercontroller *c = jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(patcher));
    undoable_command *cmd = jpatchercontroller_currentcommand(c);
    if (!cmd || !cmd->c_name)
        return PARAM_BOGUS_ORPHAN;
    if (transaction_names(cmd->c_name, "replace") || transaction_names(cmd->c_name, "Prototype"))
        return PARAM_BOGUS_ORPHAN_REPLACED;
    return PARAM_BOGUS_ORPHAN;
}

void detach_patcher(param_object *x)
{
    // The pointer is nulled after detaching, so notification, orphaning and freeing can each call
    // this without detaching twice.
    if (x->patcher) {
        object_detach_byptr(&x->p_ob, x->patcher);
        x->patcher = nullptr;
    }
}

// Pointer and flag are reset together, since a flag left set would vouch for a pointer that is
// gone. The cached "valueof" attribute was found through the owner, which the record is leaving.
void clear_caches(param_object *x)
{
    x->hub_cache = nullptr;
    x->hub_cached = 0;
    x->plugdevice_cache = nullptr;
    x->plugdevice_cached = 0;
    x->valueof_cache = nullptr;
    x->valueof_cached = 0;
}

// Removes the record from the tables of its hub holder, when it is the
// entry under its long name there.
void leave_tables(param_object *x)
{
    // Two records can carry the same long name, for instance after param_object_copy, so the entry
    // is removed only when it is this record. Otherwise freeing a copy would drop the other one
    // from the table.
    _hashtab *forward = param_object_forward_table(x->hashtab_name);
    void *held = nullptr;
    if (forward && x->parameter_longname &&
        hashtab_lookup(forward, x->parameter_longname, &held) == KIV_ERR_NONE && held == x)
        hashtab_chuckkey(forward, x->parameter_longname);
    // The reverse table uses the record's address as its key, so no other record can be hit and no
    // check is needed.
    if (_hashtab *reverse = param_object_reverse_table(x->hashtab_name))
        hashtab_chuckkey(reverse, reinterpret_cast<symbol *>(x));
}

void *param_automate(param_object *x, void *record)
{
    // The notification is skipped while no automation client has signed on; autoclient_add and
    // autoclient_remove keep that count.
    if (x->autoclient_count)
        object_notify(&x->p_ob, S("param_automate"), record);
    return nullptr;
}

void *param_modulate(param_object *x, void *record)
{
    if (x->autoclient_count)
        object_notify(&x->p_ob, S("param_modulate"), record);
    return nullptr;
}

void *autoclient_add(param_object *x)
{
    // A plain count, not a list: a client that adds itself twice must also remove itself twice, or
    // notifications continue after it has gone.
    x->autoclient_count++;
    return nullptr;
}

void *autoclient_remove(param_object *x)
{
    x->autoclient_count--;
    return nullptr;
}

void load_qfn(param_object *x)
{
    param_object_loadfn(x);
}

void gesture_qfn(param_object *x)
{
    param_object_quil_gesture_begin_qfn(x);
}

// Comparing pointers is enough because gensym returns one symbol for one text. A null name matches
// nothing.
bool in_list(symbol *name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (name == S(n))
            return true;
    return false;
}

bool first_atom_is_object(param_object *x, symbol *attrname)
{
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(&x->p_ob, attrname, &ac, &av);
    // The type is read before the array is freed. Only the array is released, not an object its
    // atoms may refer to.
    bool is_object = ac > 0 && av && atom_gettype(&av[0]) == A_OBJ;
    if (av)
        sysmem_freeptr(av);
    return is_object;
}

} // namespace

extern "C" {

// Null until parameter_init has registered the class.
kivclass *param_object_class(void)
{
    return s_class;
}

symbol *param_object_typename(long type)
{
    return name_at(s_typenames, type);
}

symbol *param_object_unitstylename(long style)
{
    return name_at(s_unitnames, style);
}

symbol *param_object_modmodename(long mode)
{
    return name_at(s_modnames, mode);
}

symbol *param_object_visibilityname(long visibility)
{
    return name_at(s_visnames, visibility);
}

void parameter_init(void)
{
    // s_class doubles as the "already done" mark. It is set only after class_register succeeds, so
    // after a failure param_object_new returns null and a later call starts over.
    if (s_class)
        return;
    make_names();
    kivclass *c = class_new("param_object", as_method(param_object_new),
                            as_method(param_object_free), sizeof(param_object), nullptr, A_CANT,
                            0);
    if (!c)
        return;
    class_addmethod(c, as_method(param_object_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(param_automate), "param_automate", A_CANT, 0);
    class_addmethod(c, as_method(param_modulate), "param_modulate", A_CANT, 0);
    class_addmethod(c, as_method(autoclient_add), "parameter_autoclient_add", A_CANT, 0);
    class_addmethod(c, as_method(autoclient_remove), "parameter_autoclient_remove", A_CANT, 0);
    // Messages and attributes are added before the class is registered, so the class is complete
    // when it becomes visible by name.
    kivparam::add_attributes(c);
    if (class_register(S("nobox"), c) != KIV_ERR_NONE)
        return;
    s_class = c;
    param_global_init();
    param_datatimers_init();
    // The hub provider and the kernel hooks are installed only once the class exists, because what
    // they start may need to create records.
    jpatcher_sethubprovider(parameter_get_hub_for_patcher);
    g_kiv_hooks.class_parameter_init = class_parameter_init;
    g_kiv_hooks.object_parameter_alloc = object_parameter_alloc;
    // Box classes registered before this step were flagged by the kernel
    // but got no attribute: they get it now.
    long count = 0;
    symbol **names = nullptr;
    if (class_namespace_getclassnames(S("box"), &count, &names) == KIV_ERR_NONE) {
        for (long i = 0; i < count; i++) {
            kivclass *k = class_findbyname(S("box"), names[i]);
            if (k && (k->flags & CLASS_FLAG_PARAMETER))
                class_parameter_init(k);
        }
        // The list of names is released here; the symbols in it stay valid, as symbols live in the
        // symbol table.
        sysmem_freeptr(names);
    }
}

void parameter_free(void)
{
    param_global_free_all();
}

param_object *param_object_new(object *owner)
{
    // Without an owner or a registered class there is no record, so callers have to handle null.
    if (!owner || !s_class)
        return nullptr;
    auto *x = reinterpret_cast<param_object *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    symbol *empty = S("");
    x->owner = owner;
    // -1 marks a record that has no index yet, as 0 would be a real position.
    x->parameter_index = -1;
    // Text fields start as the empty symbol rather than null, so code can read their name without
    // a null test, as param_object_toplevelpatcher does with hashtab_name.
    x->parameter_longname = empty;
    x->parameter_shortname = empty;
    // With the range fields, 127 is the starting upper limit for the mapping, enum and modulation
    // ranges alike.
    x->parameter_mmax = 127;
    x->parameter_lmax = 127;
    x->parameter_modmax = 127;
    x->parameter_unitstyle = PARAM_UNIT_NATIVE;
    x->parameter_exponent = 1.0;
    x->parameter_speedlim = 1.0;
    x->parameter_units = empty;
    x->parameter_info = empty;
    x->hashtab_name = empty;
    x->parameter_annotation_name = empty;
    x->parameter_assignment_text_midi = empty;
    x->parameter_assignment_text_key = empty;
    x->parameter_assignment_text_macro = empty;
    x->parameter_fileref_path = empty;
    x->parameter_fileref_displaypath = empty;
    x->parameter_fileref_displayname = empty;
    x->value_ready.store(1);
    // The record's clocks and logical time are its owner's.
    object_obex_storeflags(x, S("#S"), scheduler_fromobject(owner), HASHTAB_FLAG_NOFREE);
    x->patcher = owner_patcher(owner);
    x->gesture_qelem = qelem_new(x, as_method(gesture_qfn));
    critical_new(&x->critical);
    // The record is registered under a unique name before anything attaches to it, since attaching
    // relies on a registered object. The owner then hears from the record, and the record hears
    // from the patcher, which is how the patcher's "free" reaches param_object_notify.
    object_register(S("nobox"), symbol_unique(), &x->p_ob);
    object_attach_byptr(owner, &x->p_ob);
    if (x->patcher)
        object_attach_byptr_register(&x->p_ob, x->patcher, S("nobox"));
    x->load_qelem = qelem_new(x, as_method(load_qfn));
    return x;
}

void param_object_free(param_object *x)
{
    // The clock and the queue element go first, so neither can fire on a record that is partly
    // taken down.
    if (x->speedlim_clock)
        object_free(x->speedlim_clock);
    x->speedlim_clock = nullptr;
    if (x->defer_qelem)
        object_free(x->defer_qelem);
    x->defer_qelem = nullptr;
    // An orphaned record has no owner any more and skips this block, as param_object_bogusify has
    // already cut both links.
    if (object *owner = x->owner) {
        object_detach_byptr(owner, &x->p_ob);
        object_detach_byptr(&x->p_ob, owner);
        // The owner's "_parameter" slot is emptied only if it still holds this record, so a
        // successor stored there is kept.
        object *held = nullptr;
        if (object_obex_lookup(owner, S("_parameter"), &held) == KIV_ERR_NONE &&
            held == &x->p_ob)
            object_obex_chuck(owner, S("_parameter"));
        x->owner = nullptr;
    }
    detach_patcher(x);
    object_unregister(&x->p_ob);
    if (x->load_qelem)
        qelem_free(x->load_qelem);
    x->load_qelem = nullptr;
    if (x->enum_items)
        sysmem_freeptr(x->enum_items);
    x->enum_items = nullptr;
    x->enum_count = 0;
    if (x->initial_value)
        object_free(x->initial_value);
    x->initial_value = nullptr;
    free_orphan_value(x);
    // Must run while the long name and the table name are still in place, as both are needed to
    // find the entries.
    leave_tables(x);
    if (x->blob_value)
        object_free(x->blob_value);
    x->blob_value = nullptr;
    if (x->critical)
        critical_free(x->critical);
    x->critical = nullptr;
    if (x->gesture_qelem)
        qelem_free(x->gesture_qelem);
    x->gesture_qelem = nullptr;
}

kiv_err param_object_notify(param_object *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free")) {
        // A dying owner turns the record into an orphan and does not free it. A dying patcher only
        // ends that one link.
        if (x->owner && sender == x->owner)
            param_object_bogusify(x);
        else if (x->patcher && sender == x->patcher)
            detach_patcher(x);
    } else if (msg == S("loadbang_parameter")) {
        // While a load is already pending, the broadcast does not start another one.
        if (!x->load_pending)
            param_object_loadfn(x);
    } else if (msg == S("attr_modified")) {
        // For this message data is the changed attribute, which is asked for its name; without
        // data the name is null and nothing matches.
        auto *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        // A new scripting name becomes the long name only if parameter_linknames is on.
        // varname_guard suspends this while it is set.
        if (name == S("varname") && x->parameter_linknames && !x->varname_guard && sender) {
            symbol *varname = object_attr_getsym(static_cast<object *>(sender), S("varname"));
            if (varname) {
                // The valueof attribute forwards to the record; an owner
                // without one is written directly.
                object *valueof = param_object_get_valueof(x);
                if (!valueof || !object_attr_get(valueof, S("parameter_longname")))
                    valueof = &x->p_ob;
                object_attr_setsym(valueof, S("parameter_longname"), varname);
            }
        }
    } else if (msg == S("modified") && x->owner && sender == x->owner) {
        long type = x->parameter_type;
        bool numeric =
            type == PARAM_TYPE_FLOAT || type == PARAM_TYPE_INT || type == PARAM_TYPE_ENUM;
        // Decides whether the owner's value is also kept as the record's blob value. A float that
        // is "Stored Only" qualifies and one that is automated does not; a blob always passes
        // here, and a file passes only outside Quil. The next test then drops hidden blobs and
        // files.
        bool stores = (numeric && x->parameter_invisible == PARAM_VISIBILITY_STORED) ||
                      type == PARAM_TYPE_BLOB ||
                      (type == PARAM_TYPE_FILE && !object_parameter_is_in_Quil(x->owner));
        if (stores && x->parameter_invisible != PARAM_VISIBILITY_HIDDEN) {
            long ac = 0;
            atom *av = nullptr;
            // The array is allocated for this call and must be freed below, after the record has
            // taken its value from it.
            object_getvalueof_ext(x->owner, &ac, &av, x);
            param_object_parameter_setblobval(x, ac, av);
            if (av)
                sysmem_freeptr(av);
            x->from_owner = 1;
        }
        // The hub is told about every change of the owner, stored or not. from_owner is set only
        // around this call and only when the blob value was just taken from the owner, so code
        // running inside can tell that case.
        param_hub_update_values_for_param(param_object_get_hub(x), x);
        x->from_owner = 0;
    }
    return KIV_ERR_NONE;
}

// Turns the record into an orphan when its owner goes away. The order matters: the kind of orphan
// is worked out while a patcher is still known, and the box path and value are read while x->owner
// is set. Only then are the owner pointer and the caches cleared.
void param_object_bogusify(param_object *x)
{
    if (!x)
        return;
    object *owner = x->owner;
    // A box being deleted may already have left its patcher: the record
    // still knows it.
    object *patcher = owner ? owner_patcher(owner) : nullptr;
    long kind = orphan_kind(patcher ? patcher : x->patcher);
    if (owner) {
        object_detach_byptr(&x->p_ob, owner);
        object_detach_byptr(owner, &x->p_ob);
    }
    detach_patcher(x);
    if (owner) {
        // The path is looked up through x->owner, so this cannot move below the line that nulls
        // it.
        x->orphan_boxpath = param_object_get_boxpath(x);
        free_orphan_value(x);
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(owner, S("valueof"), &ac, &av);
        if (ac > 0 && av) {
            x->orphan_value = static_cast<atom *>(sysmem_newptrclear(sizeof(atom) * size_t(ac)));
            if (x->orphan_value) {
                // With 0 as the last argument the owner's objects are left alone. Strings become
                // symbols and dictionaries are cloned, so the saved atoms own whatever objects
                // they hold and free_atoms_owned may release them.
                for (long i = 0; i < ac; i++)
                    parameter_atom_fix_objects(&av[i], &x->orphan_value[i], 0);
                // The count is set only once the copy exists. If the allocation fails, the orphan
                // has a null value and a count of 0.
                x->orphan_value_count = ac;
            }
        }
        // Frees the array alone, as the objects in it were not handed over.
        if (av)
            sysmem_freeptr(av);
        x->owner = nullptr;
    }
    clear_caches(x);
    x->parameter_bogus = int32_t(kind);
}

// Names, order, index, assignment texts and file paths are copied in each case, while type,
// ranges, units and values follow only if the source is not read-only. Copying a record to itself
// is refused, because the target's arrays are freed before the source's are read.
void param_object_copy(param_object *from, param_object *to)
{
    if (!from || !to || from == to)
        return;
    to->parameter_longname = from->parameter_longname;
    to->parameter_shortname = from->parameter_shortname;
    to->parameter_order = from->parameter_order;
    to->parameter_index = from->parameter_index;
    to->parameter_automation_state = from->parameter_automation_state;
    to->parameter_dirty = from->parameter_dirty;
    to->parameter_assignment_text_midi = from->parameter_assignment_text_midi;
    to->parameter_assignment_text_key = from->parameter_assignment_text_key;
    to->parameter_assignment_text_macro = from->parameter_assignment_text_macro;
    to->parameter_learning_mode = from->parameter_learning_mode;
    to->parameter_mapping_index = from->parameter_mapping_index;
    to->parameter_fileref_path = from->parameter_fileref_path;
    to->parameter_fileref_displaypath = from->parameter_fileref_displaypath;
    to->parameter_fileref_displayname = from->parameter_fileref_displayname;
    if (!from->readonly) {
        to->parameter_type = from->parameter_type;
        to->type_enable = from->type_enable;
        to->parameter_mmin = from->parameter_mmin;
        to->parameter_mmax = from->parameter_mmax;
        // The old list is dropped and the count zeroed before the new one is made, so a failed
        // allocation leaves an empty list and not a count without items.
        if (to->enum_items)
            sysmem_freeptr(to->enum_items);
        to->enum_items = nullptr;
        to->enum_count = 0;
        if (from->enum_count > 0 && from->enum_items) {
            size_t bytes = sizeof(atom) * size_t(from->enum_count);
            to->enum_items = static_cast<atom *>(sysmem_newptr(long(bytes)));
            if (to->enum_items) {
                std::memcpy(to->enum_items, from->enum_items, bytes);
                to->enum_count = from->enum_count;
            }
        }
        to->parameter_lmin = from->parameter_lmin;
        to->parameter_lmax = from->parameter_lmax;
        to->parameter_modmode = from->parameter_modmode;
        to->parameter_modmin = from->parameter_modmin;
        to->parameter_modmax = from->parameter_modmax;
        to->parameter_initial_enable = from->parameter_initial_enable;
        if (to->initial_value)
            object_free(to->initial_value);
        // The array is cloned because both records free their own in param_object_free; a shared
        // pointer would be freed twice. The same holds for blob_value below.
        to->initial_value = from->initial_value ? atomarray_clone(from->initial_value) : nullptr;
        to->initial_taken = from->initial_taken;
        to->parameter_unitstyle = from->parameter_unitstyle;
        to->parameter_exponent = from->parameter_exponent;
        to->parameter_steps = from->parameter_steps;
        to->parameter_speedlim = from->parameter_speedlim;
        to->parameter_defer = from->parameter_defer;
        to->parameter_units = from->parameter_units;
        to->parameter_info = from->parameter_info;
        to->parameter_annotation_name = from->parameter_annotation_name;
        to->parameter_invisible = from->parameter_invisible;
        if (to->blob_value)
            object_free(to->blob_value);
        to->blob_value = from->blob_value ? atomarray_clone(from->blob_value) : nullptr;
    }
    // Set for a read-only source too: the target counts as loaded even when only its names were
    // copied.
    to->loaded.store(1);
}

// Besides returning the patcher that holds the hub, this fills in the record's table name the
// first time a holder is found. A name that is already set is kept.
object *param_object_toplevelpatcher(param_object *x)
{
    if (!x || !x->owner)
        return nullptr;
    object *patcher = owner_patcher(x->owner);
    if (!patcher)
        return nullptr;
    object *holder = reinterpret_cast<object *>(
        jpatcher_get_hubholder(reinterpret_cast<_jpatcher *>(patcher)));
    if (holder && (!x->hashtab_name || !*x->hashtab_name->name))
        x->hashtab_name = param_object_patcher_to_hashtab_name(holder);
    return holder;
}

long param_object_determine_readonly(param_object *x)
{
    if (!x)
        return 0;
    x->readonly = 0;
    object *patcher = owner_patcher(x->owner);
    if (!patcher || !jpatcher_is(patcher))
        return 0;
    object *holder = reinterpret_cast<object *>(
        jpatcher_get_hubholder(reinterpret_cast<_jpatcher *>(patcher)));
    // Walks outward from the owner's patcher and stops before the hub holder. A box in an embedded
    // patcher that has its own file path is read-only, while one placed directly in the holder is
    // not, whatever the holder's path, because the loop never tests the holder.
    for (object *p = patcher; p && p != holder; p = jpatcher_get_parentpatcher(p)) {
        symbol *path = jpatcher_getfilepath(reinterpret_cast<_jpatcher *>(p));
        if (path && *path->name) {
            x->readonly = 1;
            break;
        }
    }
    // The result stays in the record, where param_object_copy and param_object_display_enabled
    // read it, so it must be worked out again when the patcher's place changes.
    return x->readonly;
}

// The tests run from general to specific and the first refusal ends them: orphaned record,
// read-only, Quil only, the owner's own settings, then the parameter type. An attribute must get
// past all of them to be shown as enabled.
long param_object_display_enabled(param_object *x, symbol *attrname)
{
    if (!x || !attrname || x->parameter_bogus)
        return 0;
    // A read-only parameter can still be renamed and reordered; everything else is closed.
    if (x->readonly &&
        !in_list(attrname, {"parameter_longname", "parameter_shortname", "parameter_order"}))
        return 0;
    if (attrname == S("parameter_mapping_index") &&
        !(x->owner && object_parameter_is_in_Quil(x->owner)))
        return 0;
    // The type row is decided by its own enable attribute alone and skips the owner's settings and
    // the type lists below.
    if (attrname == S("parameter_type"))
        return object_attr_getchar(&x->p_ob, S("parameter_type_enable")) ? 1 : 0;
    // A class can restrict a row through its "valueof" attribute. An "inspector" setting closes
    // the row only if it is present and 0, so a missing one has no effect, whereas "invisible" and
    // "disabled" close it when non-zero.
    if (object *valueof = param_object_get_valueof(x)) {
        if (object_attr_get(valueof, attrname)) {
            if (object_attr_attr_getlong(valueof, attrname, S("invisible")))
                return 0;
            if (object_attr_attr_get(valueof, attrname, S("inspector")) &&
                !object_attr_attr_getlong(valueof, attrname, S("inspector")))
                return 0;
            if (object_attr_attr_getlong(valueof, attrname, S("disabled")))
                return 0;
        }
    }
    // Files and blobs accept only the attributes listed for them. Other types return 1 at once and
    // so never reach the object test below.
    switch (x->parameter_type) {
    case PARAM_TYPE_FILE:
        if (!in_list(attrname, {"parameter_longname", "parameter_order", "parameter_linknames",
                                "parameter_kivval", "parameter_initial_enable",
                                "parameter_initial"}))
            return 0;
        break;
    case PARAM_TYPE_BLOB:
        if (!in_list(attrname, {"parameter_shortname", "parameter_longname", "parameter_order",
                                "parameter_linknames", "parameter_kivval",
                                "parameter_invisible", "parameter_initial_enable",
                                "parameter_initial", "parameter_path"}))
            return 0;
        break;
    default:
        return 1;
    }
    // A value that begins with an object has no text to edit, so its row is closed.
    if (in_list(attrname, {"parameter_kivval", "parameter_initial"}) &&
        first_atom_is_object(x, attrname))
        return 0;
    return 1;
}

object *param_object_get_valueof(param_object *x)
{
    if (!x || !x->owner)
        return nullptr;
    // Only a successful look-up is cached. An owner that gains its "valueof" attribute later is
    // found on the next call.
    if (!x->valueof_cached) {
        object *attr = object_attr_get(x->owner, S("valueof"));
        if (!attr)
            return nullptr;
        x->valueof_cache = attr;
        x->valueof_cached = 1;
    }
    return x->valueof_cache;
}

// The result is never null: without a record, an owner, a box or a path it is the empty symbol.
symbol *param_object_get_boxpath(param_object *x)
{
    object *box = x ? owner_box(x->owner) : nullptr;
    if (!box)
        return S("");
    symbol *path = jbox_get_boxpath(reinterpret_cast<_jbox *>(box));
    return path ? path : S("");
}

// Makes a copy of an atom that no longer depends on the source's object. A number or symbol is
// copied as it is, a string object becomes a symbol with its text, and a dictionary becomes a
// clone that the receiver has to free. A null object, or one of another class, becomes the empty
// symbol.
void parameter_atom_fix_objects(const atom *from, atom *to, long free_strings)
{
    if (!from || !to)
        return;
    *to = *from;
    if (atom_gettype(from) != A_OBJ)
        return;
    auto *o = static_cast<object *>(atom_getobj(from));
    if (!o) {
        atom_setsym(to, S(""));
        return;
    }
    symbol *cls = object_classname(o);
    if (cls == S("string")) {
        // The text is turned into a symbol before the string may be freed. With free_strings set,
        // the source atom still points at the freed object and must not be used again.
        atom_setsym(to, gensym(string_getptr(reinterpret_cast<_string *>(o))));
        if (free_strings)
            object_free(o);
    } else if (cls == S("dictionary")) {
        _dictionary *copy = dictionary_clone(reinterpret_cast<_dictionary *>(o));
        if (copy)
            atom_setobj(to, copy);
        else
            atom_setsym(to, S(""));
    } else {
        atom_setsym(to, S(""));
    }
}

symbol *param_object_patcher_to_hashtab_name(object *patcher)
{
    if (!patcher)
        return S("");
    char name[PARAM_TEXT_SIZE];
    // The address makes the name distinct among patchers that exist at the same time. It means
    // nothing after the patcher is gone and must not be saved.
    snprintf_zero(name, sizeof name, "__parameter_%p", static_cast<void *>(patcher));
    return gensym(name);
}

void param_hub_update_values_for_param(object *hub, param_object *x)
{
    if (!hub || !x)
        return;
    // No automation is created while the record is busy, but the other hub messages are still
    // sent.
    if (x->busy.load() == 0)
        object_method(hub, S("create_param_automation"), x);
    object_method(hub, S("handle_blobchanged"), x);
    // A hidden parameter does not mark the hub's values as changed, though its blob handling and
    // update still run.
    if (x->parameter_invisible != PARAM_VISIBILITY_HIDDEN)
        object_method(hub, S("setvalueschanged"), reinterpret_cast<void *>(intptr_t(1)));
    object_method(hub, S("update"), x);
}

long param_object_inside_loading(void)
{
    // Follows the event contexts from the innermost outward, so a load counts even when other
    // contexts were opened inside it.
    for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING)
            return 1;
    return 0;
}

} // extern "C"

namespace kivparam {

object *owner_patcher(object *owner)
{
    // The result starts as null and stays so when the owner is null, so callers need only test
    // what they get back.
    object *p = nullptr;
    if (owner)
        object_obex_lookup(owner, gensym("#P"), &p);
    return p;
}

// Works like owner_patcher with the key for the box. An owner that is not tied to a box gives
// null, which param_object_get_boxpath turns into the empty symbol.
object *owner_box(object *owner)
{
    object *b = nullptr;
    if (owner)
        object_obex_lookup(owner, gensym("#B"), &b);
    return b;
}

} // namespace kivparam
