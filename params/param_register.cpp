// The hub and host device of a parameter, and the owner queries built on
// them.
#include "params/param_register.h"

#include "params/param_internal.h"

#include "params/param_tick.h"
#include "params/param_value.h"

#include "data/atomarray.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/subclass.h"
#include "patcher/jpatcher_accessors.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_devices.h"

#include <algorithm>
#include <string>

namespace {

symbol *S(const char *text)
{
    return gensym(text);
}

using kivparam::record_of;

bool device_class_is(object *owner, const char *a, const char *b)
{
    // The device is asked for afresh on each call instead of being read from a record's cache, so
    // this also works for an owner that has no record. Without a device the answer is false for
    // every class name.
    object *device = object_parameter_getplugdevice(owner, nullptr);
    if (!device)
        return false;
    symbol *name = object_classname(device);
    // gensym gives one symbol per text, so comparing pointers compares names. A null `b` means
    // that only `a` is tested.
    return name == S(a) || (b && name == S(b));
}

// Base names are cut here before "[n]" is added (the name tables' own
// limit on a base).
constexpr size_t kBaseMax = 255;

// The tables of a holder: the patcher's obex owns both; the forward table
// is registered in the parameter namespace, the reverse one bound to the
// name symbol.
void make_tables(object *holder)
{
    symbol *name = param_object_patcher_to_hashtab_name(holder);
    // Makes repeated calls harmless: a holder whose forward table is registered keeps its tables
    // and their entries.
    if (param_object_forward_table(name))
        return;
    _hashtab *forward = hashtab_new(0);
    _hashtab *reverse = hashtab_new(0);
    // The tables are useful only as a pair, so if one allocation fails the other is given back and
    // nothing is registered. Callers then find neither table and must cope with null.
    if (!forward || !reverse) {
        if (forward)
            object_free(forward);
        if (reverse)
            object_free(reverse);
        return;
    }
    hashtab_flags(forward, HASHTAB_FLAG_NOFREE);
    hashtab_flags(reverse, HASHTAB_FLAG_DATA);
    object_register(S(PARAM_TABLE_NAMESPACE), name, reinterpret_cast<object *>(forward));
    object_obex_store(holder, S("_parameter_hash"), reinterpret_cast<object *>(forward));
    object_obex_store(holder, S("_parameter_rhash"), reinterpret_cast<object *>(reverse));
    name->thing = reverse;
}

bool is_orphan(const param_object *r)
{
    // A merely disabled record (kind 1) is not an orphan: its name stays taken and a newcomer has
    // to look for another one.
    return r->parameter_bogus == PARAM_BOGUS_ORPHAN ||
           r->parameter_bogus == PARAM_BOGUS_ORPHAN_REPLACED;
}

// The two tables of a holder, either of which may be missing.
struct Tables {
    _hashtab *forward;
    _hashtab *reverse;

    // Answers null alike for a missing table, a null name and an unknown name, so callers can
    // treat all three as "name is free".
    param_object *lookup(symbol *name) const
    {
        void *held = nullptr;
        if (!forward || !name || hashtab_lookup(forward, name, &held) != KIV_ERR_NONE)
            return nullptr;
        return static_cast<param_object *>(held);
    }
    // Removes r's reverse entry and the forward entry of its old name.
    void leave(param_object *r) const
    {
        // The old name is read from the reverse table and not from parameter_longname, because the
        // field may already hold a new name when this runs. Without a reverse entry nothing is
        // removed.
        symbol *old = nullptr;
        if (reverse &&
            hashtab_lookupsym(reverse, reinterpret_cast<symbol *>(r), &old) == KIV_ERR_NONE) {
            hashtab_chuckkey(reverse, reinterpret_cast<symbol *>(r));
            // The forward entry goes only if it still points to r. If another record has since
            // been entered under that name, its entry must survive.
            if (old && lookup(old) == r)
                hashtab_chuckkey(forward, old);
        }
    }
    void enter(param_object *r, symbol *name) const
    {
        // Callers run leave() for the record first, so that it is not left reachable under two
        // names. The reverse table uses the record's address as its key, hence the cast to a
        // symbol pointer that is not a real symbol.
        if (forward)
            hashtab_storeflags(forward, name, r, HASHTAB_FLAG_NOFREE);
        if (reverse)
            hashtab_storeflags(reverse, reinterpret_cast<symbol *>(r), name, HASHTAB_FLAG_DATA);
    }
};

// What the hub remembered for a box path. Null names, order -1 and a null `saved` each mean that
// the hub gave nothing usable, and the record's own value then stands.
struct Cached {
    symbol *longname = nullptr;
    symbol *shortname = nullptr;
    long order = -1;
    _atomarray *saved = nullptr; // owned
};

symbol *clean_name(const atom *a)
{
    atom clean;
    // Passing 0 leaves a string object alive, since it still belongs to the answer array. A
    // dictionary comes back as a clone that belongs to this function, so it is freed below and
    // counts as no name.
    parameter_atom_fix_objects(a, &clean, 0);
    if (atom_gettype(&clean) == A_OBJ) {
        object_free(atom_getobj(&clean));
        return nullptr;
    }
    symbol *s = atom_getsym(&clean);
    return s && *s->name ? s : nullptr;
}

Cached cached_values(param_object *x, object *hub)
{
    Cached c;
    if (!hub)
        return c;
    // The answer is read by position: long name, short name, order, saved value. A shorter array
    // is accepted, and each missing or wrongly typed entry keeps its default.
    auto *answer = static_cast<_atomarray *>(
        object_method(hub, S("getcachedvalsforboxpath"), param_object_get_boxpath(x)));
    if (!answer)
        return c;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(answer, &ac, &av);
    if (ac >= 1)
        c.longname = clean_name(&av[0]);
    if (ac >= 2)
        c.shortname = clean_name(&av[1]);
    if (ac >= 3 && atom_gettype(&av[2]) == A_LONG)
        c.order = long(atom_getlong(&av[2]));
    // Cloned because the answer is freed a few lines below while the saved value is needed until
    // the end of the load step.
    if (ac >= 4 && atomisatomarray(&av[3]))
        c.saved = atomarray_clone(static_cast<_atomarray *>(atom_getobj(&av[3])));
    object_free(answer);
    return c;
}

// A name for a record that has none: its box's scripting name, else a
// unique box name from the owner's class name.
symbol *made_name(param_object *x, object *holder)
{
    object *box = nullptr;
    if (x->owner)
        object_obex_lookup(x->owner, S("#B"), &box);
    symbol *name = box ? jbox_get_varname(box) : nullptr;
    if (name && *name->name)
        return name;
    symbol *base = x->owner ? object_classname(x->owner) : S("parameter");
    // If no unique name can be had, the plain base is returned. A clash is then settled by the
    // table search in param_object_loadfn.
    symbol *unique = jpatcher_uniqueboxname(reinterpret_cast<_jpatcher *>(holder), base);
    return unique ? unique : base;
}

symbol *indexed_name(const std::string &base, long i)
{
    std::string name = base + "[" + std::to_string(i) + "]";
    return gensym(name.c_str());
}

// Step 9: the search for a free "base[n]". False when the record found its
// own entry there (the load step is over).
bool unique_name(param_object *x, const Tables &t, symbol *candidate, symbol **chosen,
                 param_object **orphan)
{
    // An index already present is dropped, so a clash on "Gain[3]" searches "Gain[1]", "Gain[2]"
    // and so on, not "Gain[3][1]".
    std::string base = candidate->name;
    base = base.substr(0, base.find('['));
    if (base.size() > kBaseMax) {
        size_t end = kBaseMax;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back to a lead byte
        // keeps the cut from splitting a character.
        while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80)
            end--;
        base.resize(end);
    }
    // The table size bounds the first guess. With only "Gain" held, n is 1 and hi is 2: "Gain[2]"
    // is free, then "Gain[1]" is free, and "Gain[1]" is chosen.
    long n = t.forward ? long(hashtab_getsize(t.forward)) : 0;
    long lo = 1;
    long hi = std::max(n + 1, 2L);
    long mid = (lo + hi + 1) / 2;
    // The search halves its interval; the bound only guards against a table
    // changed under it, and then the names are tried one by one.
    long rounds = 4 * 64 + 2 * (n + 2);
    for (;;) {
        if (rounds-- <= 0) {
            // Ends because the table is finite. `rounds` is no longer positive afterwards, so a
            // free name found here is accepted below without further halving.
            for (long i = 1;; i++) {
                param_object *held = t.lookup(indexed_name(base, i));
                if (!held || held == x || is_orphan(held)) {
                    mid = i;
                    break;
                }
            }
        }
        symbol *name = indexed_name(base, mid);
        param_object *held = t.lookup(name);
        if (!held) {
            // A free name is not taken at once: the lower half is tried first, to keep the numbers
            // small, until the interval is empty.
            hi = mid - 1;
            if (lo <= hi && rounds > 0) {
                mid = (lo + hi + 1) / 2;
                continue;
            }
            *chosen = name;
            return true;
        }
        // The record is already entered under this name, so only the field is brought into line
        // and the tables stay as they are. The caller must still free what it got from the hub.
        if (held == x) {
            if (name != x->parameter_longname) {
                x->parameter_longname = name;
                object_attr_touch(&x->p_ob, S("parameter_longname"));
            }
            x->loaded.store(1);
            return false;
        }
        // An orphan's name may be reused. It is taken out of the tables here, but freeing it is
        // left to the caller, which first lets the hub move its data. Unlike a direct match on the
        // candidate, this path does not copy the orphan's identity.
        if (is_orphan(held)) {
            t.leave(held);
            held->hashtab_name = S("");
            *orphan = held;
            *chosen = name;
            return true;
        }
        // The name is taken, so the search moves up, and hi may grow past its first value. The
        // result need not be the lowest free number: with "Gain" and "Gain[2]" held, n is 2, hi 3
        // and mid 2; that is taken, mid becomes 3, and "Gain[3]" is chosen although "Gain[1]" is
        // free.
        long h = std::max(hi, lo + 1);
        lo = mid + 1;
        mid = (mid + h + 2) / 2;
        hi = h;
    }
}

void apply_initial(param_object *x, object *hub)
{
    if (!x->initial_value || !x->parameter_initial_enable || !x->owner ||
        object_parameter_is_in_kivtilde(x->owner))
        return;
    // Outside a Quil device the initial value applies. Inside one, an automated parameter is
    // skipped, and others get it only if the hub reports has_gathered or the parameter is hidden.
    bool apply = !object_parameter_is_in_Quil(x->owner);
    if (!apply && !object_parameter_is_automated(x->owner)) {
        bool gathered = hub && object_method(hub, S("has_gathered"));
        apply = gathered || x->parameter_invisible == PARAM_VISIBILITY_HIDDEN;
    }
    if (!apply)
        return;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(x->initial_value, &ac, &av);
    // The context is open only around the set, and it is ended only if one was really begun.
    eventcontext *ec = param_begin_setting_state(x, 0, 1, 0);
    object_attr_setvalueof(&x->p_ob, S("parameter_kivval"), ac, av);
    if (ec)
        eventcontext_end();
}

} // namespace

extern "C" {

object *object_parameter_get_hub(object *x)
{
    if (!x)
        return nullptr;
    object *patcher = nullptr;
    // Accepts either a patcher or an object inside one. The hub is stored on the hub holder, which
    // may be a patcher further out, so the patcher found here is only the starting point.
    if (jpatcher_is(x))
        patcher = x;
    else
        object_obex_lookup(x, S("#P"), &patcher);
    if (!patcher)
        return nullptr;
    _jpatcher *holder = jpatcher_get_hubholder(reinterpret_cast<_jpatcher *>(patcher));
    object *hub = nullptr;
    if (holder)
        object_obex_lookup(holder, S("_parameter_hub"), &hub);
    return hub;
}

object *param_object_get_hub(param_object *x)
{
    if (!x)
        return nullptr;
    if (x->hub_cached)
        return x->hub_cache;
    object *hub = object_parameter_get_hub(x->owner);
    // Only a found hub is cached. A call made before the hub exists answers null and the next call
    // looks again.
    if (hub) {
        x->hub_cache = hub;
        x->hub_cached = 1;
    }
    return hub;
}

object *object_parameter_getplugdevice(object *owner, object **device)
{
    object *found = nullptr;
    object *patcher = nullptr;
    if (owner && object_obex_lookup(owner, S("#P"), &patcher) == KIV_ERR_NONE && patcher)
        object_method(patcher, S("getplugdevice"), &found);
    // Projects are not made in Kiv, so a patcher's device is the only one.
    if (device)
        *device = found;
    return found;
}

object *param_object_get_plugdevice(param_object *x)
{
    if (!x)
        return nullptr;
    // Unlike the hub, a null answer is cached too, so after the first call the patcher is not
    // asked again while plugdevice_cached is set.
    if (!x->plugdevice_cached) {
        x->plugdevice_cache = object_parameter_getplugdevice(x->owner, nullptr);
        x->plugdevice_cached = 1;
    }
    return x->plugdevice_cache;
}

long object_parameter_is_in_Quil(object *owner)
{
    return device_class_is(owner, "qdv_device", "quilowner") ? 1 : 0;
}

long object_parameter_is_in_kivtilde(object *owner)
{
    return device_class_is(owner, "kivtilde_plugdevice", nullptr) ? 1 : 0;
}

long object_parameter_is_automated(object *owner)
{
    param_object *x = record_of(owner);
    if (!x || !object_attr_getchar(owner, S("parameter_enable")))
        return 0;
    // Blob and file parameters never count as automated, nor does one with index -1 or with a
    // visibility other than PARAM_VISIBILITY_AUTOMATED.
    bool numeric = x->parameter_type == PARAM_TYPE_FLOAT || x->parameter_type == PARAM_TYPE_INT ||
                   x->parameter_type == PARAM_TYPE_ENUM;
    return numeric && x->parameter_index >= 0 && x->parameter_invisible == 0 ? 1 : 0;
}

long object_parameter_current_to_initial(object *owner)
{
    // -1 means no owner or parameter mode switched off. 0 is returned even when there was no value
    // to copy.
    if (!owner || !object_attr_getchar(owner, S("parameter_enable")))
        return -1;
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(owner, S("valueof"), &ac, &av);
    if (ac > 0 && av) {
        object *valueof = object_attr_get(owner, S("valueof"));
        if (valueof)
            object_attr_setvalueof(valueof, S("parameter_initial"), ac, av);
    }
    if (av)
        sysmem_freeptr(av);
    return 0;
}

void param_object_quil_gesture_begin_qfn(param_object *x)
{
    if (object *device = param_object_get_plugdevice(x))
        object_method(device, S("begingesture"));
}

object *parameter_get_hub_for_patcher(object *patcher, long create)
{
    if (!patcher)
        return nullptr;
    object *hub = nullptr;
    object_obex_lookup(patcher, S("_parameter_hub"), &hub);
    if (hub || !create)
        return hub;
    // The tables come before the hub and remain even when no hub can be made, so names are still
    // kept unique without one.
    make_tables(patcher);
    // The hub class is made by name; asking for a class that is not there
    // would post "no such object" at every load.
    if (!class_findbyname(S("nobox"), S("param_hub")))
        return nullptr;
    hub = static_cast<object *>(object_new(S("nobox"), S("param_hub"), patcher));
    if (!hub)
        return nullptr;
    object_obex_store(patcher, S("_parameter_hub"), hub);
    object_attach_byptr_register(patcher, hub, S("nobox"));
    return hub;
}

_hashtab *param_object_forward_table(symbol *name)
{
    // This is why an orphan's hashtab_name is set to the empty symbol: lookups through it then
    // reach no table.
    if (!name || !*name->name)
        return nullptr;
    return reinterpret_cast<_hashtab *>(object_findregistered(S(PARAM_TABLE_NAMESPACE), name));
}

_hashtab *param_object_reverse_table(symbol *name)
{
    // The reverse table lives and dies with the forward one: without the
    // forward table the symbol's binding may be left from a freed holder.
    if (!param_object_forward_table(name))
        return nullptr;
    return static_cast<_hashtab *>(name->thing);
}

void param_object_get_automation_state(param_object *x)
{
    if (!x || !x->owner || x->parameter_index < 0)
        return;
    object *device = param_object_get_plugdevice(x);
    if (!device)
        return;
    atom index, answer;
    atom_setlong(&index, x->parameter_index);
    // Preset to a symbol, so a device that leaves the answer untouched gives state 0 below. The
    // early returns above keep the previous state instead.
    atom_setsym(&answer, S(""));
    object_method_typed(device, S("getparameterstate"), 1, &index, &answer);
    x->parameter_automation_state =
        atom_gettype(&answer) == A_LONG ? int32_t(atom_getlong(&answer)) : 0;
}

// Registers a record with its hub holder: it settles a unique long name, enters the tables, then
// restores values. It may be called repeatedly, since a loaded record whose holder is unchanged
// returns early. A changed holder runs all steps again, even for a loaded record. From step 6 on,
// each exit must free cached.saved.
void param_object_loadfn(param_object *x)
{
    if (!x)
        return;
    // 1. The holder, and nothing for a record left behind unregistered.
    object *holder = param_object_toplevelpatcher(x);
    if (!holder || (x->parameter_bogus && !x->loaded.load()))
        return;
    // 2. The record follows its holder.
    if (holder != x->patcher) {
        if (x->patcher)
            object_detach_byptr(&x->p_ob, x->patcher);
        object_attach_byptr_register(&x->p_ob, holder, S("nobox"));
        x->patcher = holder;
    } else if (x->loaded.load()) {
        return;
    }
    // 3.-5. Hub, speed-limit clock, tables.
    object *hub = parameter_get_hub_for_patcher(holder, 1);
    if (!hub) {
        make_tables(holder);
        cpost("missing phub in loadfn\n");
    }
    param_object_make_speedlim_clock(x, hub);
    x->hashtab_name = param_object_patcher_to_hashtab_name(holder);
    _hashtab *forward = param_object_forward_table(x->hashtab_name);
    _hashtab *reverse = param_object_reverse_table(x->hashtab_name);
    if (!forward)
        cpost("missing htab in loadfn\n");
    if (!reverse)
        cpost("missing rtab in loadfn\n");
    Tables t{forward, reverse};
    // 6. What the hub kept for this box path.
    Cached cached = cached_values(x, hub);
    // 7. The candidate name.
    symbol *old_long = x->parameter_longname;
    symbol *old_short = x->parameter_shortname;
    bool made = false;
    // A name kept by the hub for this box path wins over the record's own. A name is made up only
    // when both are missing.
    symbol *candidate = cached.longname ? cached.longname : x->parameter_longname;
    if (!cached.longname && (!x->parameter_longname || !*x->parameter_longname->name)) {
        candidate = made_name(x, holder);
        x->parameter_longname = candidate;
        made = true;
    }
    // 8.-9. This record, an orphan, another record, or free.
    param_object *orphan = nullptr;
    param_object *held = t.lookup(candidate);
    symbol *chosen = candidate;
    if (held == x) {
        x->loaded.store(1);
        if (cached.saved)
            object_free(cached.saved);
        return;
    }
    if (held && is_orphan(held)) {
        t.leave(x);
        // Only an orphan left by a plain free hands over its identity. One left by a replace or
        // prototype edit (kind 3) gives up just its name, and the new record keeps its own
        // settings.
        if (held->parameter_bogus == PARAM_BOGUS_ORPHAN)
            param_object_copy(held, x);
        x->parameter_bogus = PARAM_BOGUS_ACTIVE;
        t.leave(held);
        held->hashtab_name = S("");
        if (x->owner)
            object_obex_storeflags(x->owner, S("_parameter"), &x->p_ob, HASHTAB_FLAG_DATA);
        orphan = held;
    } else if (held) {
        if (!unique_name(x, t, candidate, &chosen, &orphan)) {
            if (cached.saved)
                object_free(cached.saved);
            return;
        }
        t.leave(x);
    } else {
        t.leave(x);
    }
    // 10. Names, order, read-only, and both tables.
    x->parameter_longname = chosen;
    if (cached.shortname && cached.shortname != x->parameter_shortname)
        x->parameter_shortname = cached.shortname;
    if (!x->parameter_shortname || !*x->parameter_shortname->name)
        x->parameter_shortname = x->parameter_longname;
    if (cached.order >= 0)
        x->parameter_order = cached.order;
    param_object_determine_readonly(x);
    t.enter(x, chosen);
    // 11.-12.
    if (orphan && hub)
        object_method(hub, S("substitute_curdata"), orphan, x);
    x->loaded.store(1);
    param_object_parameter_do_quilval_set(x, x->parameter_quilval.load());
    // 13.-14. Initial value, then the saved one.
    apply_initial(x, hub);
    // Set after the initial value, so that a value saved for this box path has the last word.
    if (cached.saved) {
        long ac = 0;
        atom *av = nullptr;
        atomarray_getatoms(cached.saved, &ac, &av);
        object_attr_setvalueof(&x->p_ob, S("parameter_kivval"), ac, av);
        object_free(cached.saved);
    }
    // 15.-16.
    if (orphan)
        object_free(orphan);
    param_object_get_automation_state(x);
    if (made || x->parameter_longname != old_long)
        object_attr_touch(&x->p_ob, S("parameter_longname"));
    if (x->parameter_shortname != old_short)
        object_attr_touch(&x->p_ob, S("parameter_shortname"));
}

} // extern "C"
