// How a parameter's value and settings are reached: the owner's "valueof"
// accessors, the accessors of the parameter attributes it carries, the
// value operations between real, linear and distance values, the settings
// by info index, and the queries external objects ask.
#include "params/param.h"

#include "params/param_internal.h"
#include "params/param_register.h"
#include "params/param_tick.h"
#include "params/param_value.h"

#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using kivparam::record_of;
using kivparam::ValueofAttrDef;
using kivparam::VKind;

// gensym gives one symbol per text, so the symbols made here can be compared by pointer, as the
// class name and message tests further down do.
symbol *S(const char *text)
{
    return gensym(text);
}

// The settings by info index; null where the index names none (19, and 35,
// which is the hub's device state).
const char *const kInfoNames[PARAM_INFO_COUNT] = {
    "parameter_kivval",
    "parameter_type",
    "parameter_type_enable",
    "parameter_order",
    "parameter_longname",
    "parameter_shortname",
    "parameter_mmin",
    "parameter_mmax",
    "parameter_enum",
    "parameter_modmode",
    "parameter_modmin",
    "parameter_modmax",
    "parameter_initial_enable",
    "parameter_initial",
    "parameter_initial_editable",
    "parameter_unitstyle",
    "parameter_exponent",
    "parameter_steps",
    "parameter_speedlim",
    nullptr,
    "parameter_units",
    "parameter_info",
    "parameter_focus",
    "parameter_invisible",
    "parameter_automation_value",
    "parameter_automation_state",
    "parameter_modulation_value",
    "parameter_dirty",
    "parameter_assignment_text_midi",
    "parameter_assignment_text_key",
    "parameter_assignment_text_macro",
    "parameter_learning_mode",
    "parameter_fileref_path",
    "parameter_fileref_displaypath",
    "parameter_fileref_displayname",
    nullptr,
    "parameter_defer",
    "parameter_mapping_index",
    "parameter_noblobcache",
};

// Callers pass indices from outside, so the range is tested before the table is read. Null means
// either out of range or an index without a setting name (19 and 35), and callers treat both
// alike.
const char *info_name(long index)
{
    return index >= 0 && index < PARAM_INFO_COUNT ? kInfoNames[index] : nullptr;
}

// Splits the types into two paths: numeric ones travel as one number through clipping, stepping
// and the automation entry, while the others are handed on as atoms.
bool numeric(const param_object *x)
{
    return x->parameter_type == PARAM_TYPE_FLOAT || x->parameter_type == PARAM_TYPE_INT ||
           x->parameter_type == PARAM_TYPE_ENUM;
}

// The attribute is looked up before it is read, so an object that never had "parameter_enable"
// counts as outside parameter mode, as does a null owner.
bool enabled(object *owner)
{
    return owner && object_attr_get(owner, S("parameter_enable")) &&
           object_attr_getchar(owner, S("parameter_enable")) != 0;
}

object *valueof_of(object *owner)
{
    return owner ? object_attr_get(owner, S("valueof")) : nullptr;
}

// Reads a mark that sits on an attribute, such as "inspector" or "readonly". A null attribute or a
// missing mark counts as 0, so callers can pass the result of a look-up without testing it.
long attr_attr_long(object *attr, const char *name)
{
    if (!attr || !object_attr_get(attr, S(name)))
        return 0;
    return long(object_attr_getlong(attr, S(name)));
}

kiv_err out_one(long *ac, atom **av, const atom &a)
{
    return kivparam::out_one_atom(ac, av, a);
}

kiv_err out_long(long *ac, atom **av, long v)
{
    atom a;
    atom_setlong(&a, v);
    return out_one(ac, av, a);
}

kiv_err out_float(long *ac, atom **av, double v)
{
    atom a;
    atom_setfloat(&a, v);
    return out_one(ac, av, a);
}

// Answers with no atoms. The count is set to 0 only when the caller brought no buffer; a caller
// with its own buffer gets its count and atoms back untouched.
kiv_err out_none(long *ac, atom **av)
{
    if (ac && (!av || !*av))
        *ac = 0;
    return KIV_ERR_NONE;
}

// The real range: [mmin, mmax], or the Enum items' indices.
void real_range(const param_object *x, double *lo, double *hi)
{
    // An Enum's value is the index of its item, so five items give the range 0 to 4 and
    // parameter_mmin and parameter_mmax play no part. A single item gives 0 to 0, which
    // distance_of must cope with.
    if (x->parameter_type == PARAM_TYPE_ENUM) {
        *lo = 0;
        *hi = double(x->enum_count - 1);
    } else {
        *lo = x->parameter_mmin;
        *hi = x->parameter_mmax;
    }
}

double distance_of(double v, double lo, double hi)
{
    // In the range -70 to 6, the value -32 gives 38 / 76 = 0.5. An empty range answers 0 instead
    // of dividing by zero. The result is not clipped, so a value outside the range gives a
    // distance outside 0 to 1.
    return hi != lo ? (v - lo) / (hi - lo) : 0.0;
}

// A parameter event that ends with the scope.
class SettingEvent {
public:
    // Pushes the event for the enclosing scope. Events form a stack per thread, so these objects
    // must be locals that end in reverse order; copying is deleted because a copy would end the
    // event a second time.
    SettingEvent(param_object *x, long state, long notify)
        : ec_(param_begin_setting_state(x, state, notify, 0))
    {
    }
    ~SettingEvent()
    {
        // When no event was begun, none may be ended, or the pop would take an event belonging to
        // an outer caller.
        if (ec_)
            eventcontext_end();
    }
    SettingEvent(const SettingEvent &) = delete;
    SettingEvent &operator=(const SettingEvent &) = delete;

private:
    eventcontext *ec_;
};

// ------------------------------------ accessors of the parameter attributes

kiv_err field_get(param_object *x, const ValueofAttrDef &d, long *ac, atom **av)
{
    // This integer 0 is the answer when there is no record, whatever the kind of the field.
    atom a;
    atom_setlong(&a, 0);
    if (x) {
        long n = 1;
        atom got;
        atom *p = &got;
        // These three are read straight from the record's fields, the others through the record's
        // own attribute into the one-atom buffer `got`. A failed or empty read becomes 0, so `got`
        // is set before the conversion below.
        if (!std::strcmp(d.name, "parameter_invisible"))
            atom_setlong(&got, x->parameter_invisible);
        else if (!std::strcmp(d.name, "parameter_mmin"))
            atom_setfloat(&got, x->parameter_mmin);
        else if (!std::strcmp(d.name, "parameter_mmax"))
            atom_setfloat(&got, x->parameter_mmax);
        else if (object_attr_getvalueof(&x->p_ob, S(d.name), &n, &p) != KIV_ERR_NONE || n < 1)
            atom_setlong(&got, 0);
        if (d.kind == VKind::FieldSym)
            atom_setsym(&a, atom_gettype(&got) == A_SYM ? atom_getsym(&got) : S(""));
        else if (d.kind == VKind::FieldFloat)
            atom_setfloat(&a, atom_getfloat(&got));
        else
            atom_setlong(&a, atom_getlong(&got));
    }
    return out_one(ac, av, a);
}

// A field takes only a value of its own kind: saved patchers are outside
// input, and a symbol cast to a number would set 0.
kiv_err field_set(param_object *x, const ValueofAttrDef &d, long ac, atom *av)
{
    // Each refusal in here returns KIV_ERR_NONE, so a caller cannot tell an ignored value from a
    // stored one.
    if (!x || ac < 1 || !av)
        return KIV_ERR_NONE;
    atom a;
    long t = atom_gettype(av);
    if (d.kind == VKind::FieldSym) {
        if (t != A_SYM)
            return KIV_ERR_NONE;
        atom_setsym(&a, atom_getsym(av));
    } else {
        // NaN and infinities are refused along with symbols, since a range or step built from them
        // would spoil the later conversions.
        if ((t != A_LONG && t != A_FLOAT) || !std::isfinite(atom_getfloat(av)))
            return KIV_ERR_NONE;
        if (d.kind == VKind::FieldFloat)
            atom_setfloat(&a, atom_getfloat(av));
        else
            atom_setlong(&a, atom_getlong(av));
    }
    return object_attr_setvalueof(&x->p_ob, S(d.name), 1, &a);
}

kiv_err type_enable_get(object *valueof, long *ac, atom **av)
{
    object *type = object_attr_get(valueof, S("parameter_type"));
    // The level is not stored anywhere; it is the sum of two marks on "parameter_type": 0 + 0 is
    // hidden, 1 + 0 is level 1, and 1 + 1 is level 2, which also offers Blob.
    return out_long(ac, av, attr_attr_long(type, "inspector") + attr_attr_long(type, "blobenable"));
}

void set_attr_attr(object *attr, const char *name, long ac, atom *av)
{
    if (object_attr_get(attr, S(name)))
        object_attr_setvalueof(attr, S(name), ac, av);
}

// Stores the level as marks on the "parameter_type" attribute instead of in the record, then
// brings the type menu and the owner's mirror into line. Level 0 hides the type, 1 offers three
// types, and 2 or more adds Blob.
kiv_err type_enable_set(object *valueof, param_object *x, long ac, atom *av)
{
    if (!x || !x->owner || ac < 1 || !av)
        return KIV_ERR_NONE;
    object *type = object_attr_get(valueof, S("parameter_type"));
    if (!type)
        return KIV_ERR_NONE;
    long v = long(atom_getlong(av));
    if (attr_attr_long(type, "inspector") == v && attr_attr_long(type, "blobenable") == (v > 1))
        return KIV_ERR_NONE;
    atom a;
    atom_setlong(&a, v != 0);
    set_attr_attr(type, "inspector", 1, &a);
    atom_setlong(&a, v >= 2);
    set_attr_attr(type, "blobenable", 1, &a);
    if (v) {
        // A null pointer and zero count make the parser allocate the array, which is why it is
        // freed below. The inner quotes keep "Int (0-255)" a single item, so an item's position in
        // the menu stays equal to its type number.
        long n = 0;
        atom *vals = nullptr;
        atom_setparse(&n, &vals, v == 1 ? "Float \"Int (0-255)\" Enum"
                                        : "Float \"Int (0-255)\" Enum Blob");
        set_attr_attr(type, "enumvals", n, vals);
        if (vals)
            sysmem_freeptr(vals);
        // Must follow the marks set above: the mirror is added only for an attribute that is
        // shown, and "inspector" is one of the marks that decide it.
        object_parameter_add_dummy_attr(x->owner, valueof, S("parameter_type"));
    } else {
        object_deleteattr(x->owner, S("_parameter_type"));
    }
    return KIV_ERR_NONE;
}

// This setting also has no field in the record: it lives as the "inspector" mark of
// "parameter_initial", which own_get reads back.
kiv_err initial_editable_set(object *valueof, param_object *x, long ac, atom *av)
{
    object *initial = object_attr_get(valueof, S("parameter_initial"));
    if (!x || !x->owner || !initial || ac < 1 || !av)
        return KIV_ERR_NONE;
    long v = long(atom_getlong(av));
    atom a;
    atom_setlong(&a, v);
    set_attr_attr(initial, "inspector", 1, &a);
    // The mirror's presence is tested first, so setting the same value twice neither adds a second
    // mirror nor deletes a missing one.
    bool has = object_attr_get(x->owner, S("_parameter_initial")) != nullptr;
    if (v && !has)
        object_parameter_add_dummy_attr(x->owner, valueof, S("parameter_initial"));
    else if (!v && has)
        object_deleteattr(x->owner, S("_parameter_initial"));
    return KIV_ERR_NONE;
}

// Handles the settings that are computed, kept as marks on other attributes or owned by the owner,
// and so cannot be read as a plain field. A name not handled here answers KIV_ERR_GENERIC.
kiv_err own_get(object *valueof, param_object *x, const ValueofAttrDef &d, long *ac, atom **av)
{
    const char *n = d.name;
    if (!std::strcmp(n, "parameter_linknames"))
        return object_parameter_linknames_get(valueof, nullptr, ac, av);
    if (!std::strcmp(n, "parameter_scriptname"))
        return object_parameter_scriptname_get(valueof, nullptr, ac, av);
    if (!std::strcmp(n, "parameter_path"))
        return object_parameter_path_get(valueof, nullptr, ac, av);
    if (!std::strcmp(n, "parameter_type"))
        return out_long(ac, av, x ? x->parameter_type : 0);
    if (!std::strcmp(n, "parameter_type_enable"))
        return type_enable_get(valueof, ac, av);
    if (!std::strcmp(n, "parameter_initial_editable")) {
        object *initial = object_attr_get(valueof, S("parameter_initial"));
        // Without a "parameter_initial" attribute there is no mark to consult, and the setting
        // reads as editable.
        return out_long(ac, av, initial ? attr_attr_long(initial, "inspector") : 1);
    }
    if (!std::strcmp(n, "parameter_kivval")) {
        if (!x || !x->owner)
            return out_long(ac, av, 0);
        // The value is not read from the record here: this goes through the owner's "valueof"
        // attribute and so follows the same rules as any other read of it.
        return object_attr_getvalueof(x->owner, S("valueof"), ac, av);
    }
    if (!std::strcmp(n, "parameter_quilval"))
        return out_float(ac, av, x ? x->parameter_quilval.load() : 0.0);
    return KIV_ERR_GENERIC;
}

// The counterpart of own_get. Settings whose setters do their own argument checks are passed on
// before the common check for a record and atoms.
kiv_err own_set(object *valueof, object *attr, param_object *x, const ValueofAttrDef &d, long ac,
                atom *av)
{
    const char *n = d.name;
    if (!std::strcmp(n, "parameter_linknames"))
        return object_parameter_linknames_set(valueof, attr, ac, av);
    if (!std::strcmp(n, "parameter_scriptname"))
        return object_parameter_scriptname_set(valueof, attr, ac, av);
    if (!std::strcmp(n, "parameter_path"))
        return object_parameter_path_set(valueof, attr, ac, av);
    if (!std::strcmp(n, "parameter_type_enable"))
        return type_enable_set(valueof, x, ac, av);
    if (!std::strcmp(n, "parameter_initial_editable"))
        return initial_editable_set(valueof, x, ac, av);
    // This check has to stay below the scripting-name case, because that setter gives a call
    // without atoms a meaning of its own: it makes a unique name.
    if (!x || ac < 1 || !av)
        return KIV_ERR_NONE;
    if (!std::strcmp(n, "parameter_type")) {
        object *type = object_attr_get(valueof, S("parameter_type"));
        if (atom_gettype(av) != A_LONG && atom_gettype(av) != A_FLOAT)
            return KIV_ERR_NONE;
        long v = long(atom_getlong(av));
        // The type can change only while its "inspector" mark is set, and a type from 3 (Blob)
        // upwards also needs "blobenable". At level 1, setting 2 goes through and setting 3 is
        // silently ignored.
        if (attr_attr_long(type, "inspector") && (v < 3 || attr_attr_long(type, "blobenable")))
            object_attr_setlong(&x->p_ob, S("parameter_type"), v);
        return KIV_ERR_NONE;
    }
    if (!std::strcmp(n, "parameter_kivval")) {
        if (!x->owner)
            return KIV_ERR_NONE;
        return object_attr_setvalueof(x->owner, S("valueof"), ac, av);
    }
    if (!std::strcmp(n, "parameter_quilval")) {
        double v = atom_getfloat(av);
        if ((atom_gettype(av) != A_LONG && atom_gettype(av) != A_FLOAT) || !std::isfinite(v))
            return KIV_ERR_NONE;
        param_object_parameter_quilval_setter(x, v);
        object_notify(&x->p_ob, S("attr_modified"), attr);
        // The linear value and "parameter_kivval" are two views of one value, so listeners to the
        // latter must be told as well or they would keep showing the old number.
        if (object *kivval = object_attr_get(valueof, S("parameter_kivval")))
            object_notify(&x->p_ob, S("attr_modified"), kivval);
    }
    return KIV_ERR_NONE;
}

} // namespace

namespace kivparam {

namespace {

// Attributes are matched to their table entry by name, so one pair of accessors can serve them
// all. Null comes back for a null attribute or a name the table lacks.
const ValueofAttrDef *def_of(object *attr)
{
    return attr ? valueof_attr_def(attr_getname(reinterpret_cast<_attr *>(attr))->name) : nullptr;
}

} // namespace

// The shared getter of the parameter attributes: the table entry's kind decides whether the value
// comes from a converted field, from the record's attribute unchanged, or from own_get. Missing
// out pointers are no error, but an unknown attribute is.
kiv_err valueof_attr_get(object *valueof, object *attr, long *ac, atom **av)
{
    const ValueofAttrDef *d = def_of(attr);
    if (!ac || !av || !d)
        return ac && av ? KIV_ERR_GENERIC : KIV_ERR_NONE;
    param_object *x = record_of_valueof(valueof);
    switch (d->kind) {
    case VKind::FieldInt:
    case VKind::FieldFloat:
    case VKind::FieldSym:
        return field_get(x, *d, ac, av);
    case VKind::Forward:
        // The atoms pass through unconverted here, so lists such as the enum items keep their
        // length and types.
        return x ? object_attr_getvalueof(&x->p_ob, S(d->name), ac, av) : out_none(ac, av);
    case VKind::Own:
        return own_get(valueof, x, *d, ac, av);
    case VKind::None:
        break;
    }
    return KIV_ERR_GENERIC;
}

// The shared setter, split by kind like the getter. The record may be null at this point, so each
// branch has to deal with that itself.
kiv_err valueof_attr_set(object *valueof, object *attr, long ac, atom *av)
{
    const ValueofAttrDef *d = def_of(attr);
    if (!d)
        return KIV_ERR_GENERIC;
    param_object *x = record_of_valueof(valueof);
    switch (d->kind) {
    case VKind::FieldInt:
    case VKind::FieldFloat:
    case VKind::FieldSym:
        return field_set(x, *d, ac, av);
    case VKind::Forward:
        if (!x || ac < 1 || !av)
            return KIV_ERR_NONE;
        // Array settings are cut to the limit instead of refused: of 300 atoms the first 256 are
        // set.
        return object_attr_setvalueof(&x->p_ob, S(d->name),
                                      std::min<long>(ac, PARAM_VALUEOF_ATOMS_MAX), av);
    case VKind::Own:
        return own_set(valueof, attr, x, *d, ac, av);
    case VKind::None:
        break;
    }
    return KIV_ERR_GENERIC;
}

} // namespace kivparam

extern "C" {

// ------------------------------------------------------------ the valueof

kiv_err object_valueof_get(object *owner, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_NONE;
    param_object *x = record_of(owner);
    // Without a record, or for Blob and File, the owner's atoms are passed on exactly as it
    // answers them, with no float conversion.
    if (!x || !numeric(x))
        return object_getvalueof_ext(owner, ac, av, x);
    double v = 0;
    // A non-zero notify state means the owner holds the current value and is asked for it.
    // Otherwise the owner was deliberately not told, so its own value may be stale and
    // pending_value is the newer one.
    if (param_get_notify_state(x)) {
        long n = 0;
        atom *got = nullptr;
        object_getvalueof_ext(owner, &n, &got, x);
        // An owner that answers no atoms reads as 0. The array was allocated for this call, so it
        // is freed here after the number has been taken out.
        if (n > 0 && got)
            v = atom_getfloat(got);
        if (got)
            sysmem_freeptr(got);
    } else {
        v = x->pending_value;
    }
    // Rounds towards minus infinity, not towards zero: 2.7 becomes 2 and -0.5 becomes -1. The
    // answer is still a float atom for Int and Enum.
    if (x->parameter_type != PARAM_TYPE_FLOAT)
        v = std::floor(v);
    return out_float(ac, av, v);
}

kiv_err object_valueof_set(object *owner, object *attr, long ac, atom *av)
{
    param_object *x = record_of(owner);
    if (!x || ac < 1 || !av)
        return KIV_ERR_NONE;
    long s = param_get_setting_state(x);
    // State 3 is in force while the record sets the owner, further down in this function. An owner
    // that sets its own "valueof" in response arrives here again, and returning at once ends that
    // loop.
    if (s == 3)
        return KIV_ERR_NONE;
    if (numeric(x)) {
        double v = atom_getfloat(av);
        // States -1 and 0 are a set from outside and go to the automation entry; state 2 is the
        // record passing its value to the owner. State 1 matches neither branch, so a numeric set
        // arriving during the hand-over to automation changes nothing.
        if (s == -1 || s == 0) {
            {
                // The inner braces end this event before the blob value is stored, while the
                // notify state of the surrounding event is carried into it.
                SettingEvent event(x, 1, param_get_notify_state(x));
                param_object_set_automation_value(x, param_object_real2linear(x, v));
            }
            param_object_parameter_setblobval(x, ac, av);
        } else if (s == 2) {
            // Stored before the owner is set and even when it is not, because object_valueof_get
            // answers from this field during a quiet set.
            x->pending_value = v;
            if (param_get_notify_state(x)) {
                SettingEvent event(x, 3, 1);
                atom a;
                atom_setfloat(&a, v);
                object_setvalueof_ext(owner, 1, &a, x);
            }
            param_object_parameter_setblobval(x, ac, av);
        }
        return KIV_ERR_NONE;
    }
    // Until the record is loaded, a Blob or File set is dropped, and the caller sees no error.
    if (!x->loaded.load())
        return KIV_ERR_NONE;
    long n = ac;
    // A File parameter is a single symbol: a first atom of another type refuses the whole set, and
    // atoms after the first are ignored.
    if (x->parameter_type == PARAM_TYPE_FILE) {
        if (atom_gettype(av) != A_SYM)
            return KIV_ERR_NONE;
        n = 1;
    }
    // The record takes the value before the owner and the listeners hear of it, so whoever reads
    // the record in response finds the new atoms.
    param_object_parameter_setblobval(x, n, av);
    kiv_err result = KIV_ERR_NONE;
    if (param_get_notify_state(x))
        result = object_setvalueof_ext(owner, n, av, x);
    // Sent for quiet sets too, since only the owner's set depends on the notify state. Callers may
    // pass no attribute, in which case the owner's "valueof" is named as the one that changed.
    object_notify(&x->p_ob, S("attr_modified"), attr ? attr : valueof_of(owner));
    return result;
}

// ----------------------------------------------------------- automation

long param_object_set_automation_value(param_object *x, double v)
{
    object *hub = x ? param_object_get_hub(x) : nullptr;
    // Without a hub nothing is stored and nothing ticks, yet the result is the same 0 as after a
    // successful set.
    if (!hub)
        return 0;
    // The hub keeps its restore state as an attribute: values arriving
    // while it restores wait for the restore, except for Hidden ones.
    if (object_attr_get(hub, S("restoring")) && object_attr_getchar(hub, S("restoring")) &&
        !x->value_ready.load() && x->parameter_invisible != PARAM_VISIBILITY_HIDDEN)
        return 0;
    // Clipping comes before the choice of path, so the hub and the record's own field receive the
    // same limited value.
    v = param_object_clip_and_step(x, v);
    double t = 0;
    object_getftime(&x->p_ob, &t);
    // An index of 0 or more means the hub addresses this parameter by number and is sent the
    // value. A negative index leaves the record to hold the value itself. The tick's second
    // argument differs between the two, so the branches cannot share one call.
    if (x->parameter_index >= 0) {
        atom args[5];
        atom_setlong(&args[0], x->parameter_index);
        atom_setfloat(&args[1], v);
        atom_setfloat(&args[2], t);
        atom_setfloat(&args[3], 0);
        atom_setfloat(&args[4], 0);
        if (zgetfn(hub, S("setautomationvalue")))
            object_method_typed(hub, S("setautomationvalue"), 5, args, nullptr);
        param_object_tick(x, 0, t);
    } else {
        // The rate and remaining fields are cleared together with the new value, so that nothing
        // left from earlier automation keeps acting on it in the tick that follows.
        x->parameter_automation_value.store(v);
        x->automation_rate.store(0);
        x->automation_remaining.store(0);
        param_object_tick(x, 1, t);
    }
    object_method(hub, S("create_param_automation"), x);

    return 0;
}

void param_object_quil_gesture_begin(param_object *x)
{
    object *device = x ? param_object_get_plugdevice(x) : nullptr;
    // The gesture queue element may not exist, so it is tested along with the device.
    if (!device || !x->gesture_qelem)
        return;
    symbol *c = object_classname(device);
    // Setting a queue element only schedules the work on the main thread, so this may be called
    // from the scheduler, and several calls before it runs start one gesture.
    if (c == S("qdv_device") || c == S("quilowner"))
        qelem_set(x->gesture_qelem);
}

// ------------------------------------------------------ value operations

long object_parameter_value_set(object *owner, long kind, double *distance, double *value,
                                char from_owner)
{
    param_object *x = record_of(owner);
    object *valueof = valueof_of(owner);
    if (!x || !valueof || !distance || !value)
        return 0;
    long s = param_get_setting_state(x);
    // State 2 is the record writing the owner. Setting the value again from inside that write
    // would start over, so the call ends with *distance and *value unchanged.
    if (s == 2)
        return 0;
    const long notify = kind != PARAM_VALUE_FROM_DISTANCE_QUIET &&
                        kind != PARAM_VALUE_FROM_REAL_QUIET;
    // State -1 means no setting is in progress on this thread, so this is the start of a change.
    // It continues as state 0, while a call nested in another setting keeps that setting's state
    // and starts no gesture here.
    if (s == -1) {
        // A host's preset restore is no gesture of the user's, here either.
        object *device = param_object_get_plugdevice(x);
        if (!device || !object_parameter_is_in_endrestorepreset(device))
            param_object_quil_gesture_begin(x);
        s = 0;
    }
    SettingEvent event(x, s, notify);
    x->from_owner = from_owner != 0;
    long result = 0;
    // Both outputs are read again after a set, because clipping and stepping may have changed the
    // number: with a maximum of 100, a request for 120 should come back as the value actually in
    // force. The distance is taken from the linear value, not from the real one.
    auto read_back = [&](double lo, double hi) {
        *value = object_attr_getfloat(owner, S("valueof"));
        *distance = distance_of(object_attr_getfloat(valueof, S("parameter_quilval")), lo, hi);
    };
    if (numeric(x)) {
        double lo = 0, hi = 0;
        real_range(x, &lo, &hi);
        switch (kind) {
        case PARAM_VALUE_FROM_DISTANCE:
        case PARAM_VALUE_FROM_DISTANCE_QUIET: {
            double r = param_object_distance2real(x, *distance);
            // State 3 is the owner calling back while it is being set. Only the missing form is
            // computed, and -1 tells the caller that nothing was stored.
            if (s == 3) {
                *value = r;
                result = -1;
                break;
            }
            param_object_set_automation_value(x, param_object_real2linear(x, r));
            read_back(lo, hi);
            break;
        }
        case PARAM_VALUE_FROM_REAL:
        case PARAM_VALUE_FROM_REAL_QUIET:
            // The same rule the other way round: here the real value is given, so the distance is
            // what gets filled in.
            if (s == 3) {
                *distance = param_object_real2distance(x, *value);
                result = -1;
                break;
            }
            param_object_set_automation_value(x, param_object_real2linear(x, *value));
            read_back(lo, hi);
            break;
        case PARAM_VALUE_QUERY:
            read_back(lo, hi);
            break;
        default:
            break;
        }
    } else {
        switch (kind) {
        case PARAM_VALUE_FROM_DISTANCE:
        case PARAM_VALUE_FROM_DISTANCE_QUIET:
            result = -1;
            break;
        case PARAM_VALUE_FROM_REAL:
        case PARAM_VALUE_FROM_REAL_QUIET:
            // Blob and File have no range, so the number goes directly to "valueof" and the
            // distance is always 0. Inside the owner's own set even that is skipped, though the
            // result stays 0.
            if (s != 3)
                object_attr_setfloat(owner, S("valueof"), *value);
            *distance = 0;
            break;
        case PARAM_VALUE_QUERY:
            *value = object_attr_getfloat(owner, S("valueof"));
            *distance = 0;
            break;
        default:
            break;
        }
    }
    // The mark is valid only for the duration of this call. The early returns above happen before
    // it is set, so they need no reset.
    x->from_owner = 0;
    return result;
}

long object_parameter_value_get(object *owner, long which, long form, double *out)
{
    if (!out)
        return 0;
    param_object *x = record_of(owner);
    if (!x) {
        *out = 0;
        return 0;
    }
    // For this selector *out is left as the caller had it, unlike the case without a record, which
    // writes 0.
    if (which == 2)
        return 0;
    double lo = 0, hi = 0;
    real_range(x, &lo, &hi);
    double v = 0;
    if (which == 1) {
        v = x->parameter_automation_value.load();
    } else if (object *valueof = valueof_of(owner)) {
        v = object_attr_getfloat(valueof, S("parameter_quilval"));
    }
    // Both sources hold linear values, so form 1 needs no work. The distance is the linear
    // position in the range: 25 in 0 to 100 gives 0.25, whatever the exponent does to the real
    // value.
    if (form == 2)
        v = param_object_linear2real(x, v);
    else if (form == 0)
        v = distance_of(v, lo, hi);
    *out = v;
    return 0;
}

kiv_err object_parameter_value_getvalueof(object *owner, long *ac, atom **av)
{
    return object_attr_getvalueof(owner, S("valueof"), ac, av);
}

kiv_err object_parameter_value_do_setvalueof(object *owner, long ac, atom *av, long silent,
                                             char from_owner)
{
    param_object *x = record_of(owner);
    if (!x)
        return KIV_ERR_NONE;
    x->from_owner = from_owner != 0;
    kiv_err result = KIV_ERR_NONE;
    if (numeric(x) && ac > 0 && av) {
        double v = atom_getfloat(av);
        double scratch = 0;
        // The distance and the value read back land in locals, so the caller's atoms keep the
        // number that was asked for, not the clipped one. A result of -1 from a nested call is
        // passed on as the error code.
        result = kiv_err(object_parameter_value_set(
            owner, silent ? PARAM_VALUE_FROM_REAL_QUIET : PARAM_VALUE_FROM_REAL, &scratch, &v,
            from_owner));
    } else {
        // Blob, File and empty input come here. `silent` is not consulted on this path; a quiet
        // set relies on the event its caller has pushed.
        result = object_attr_setvalueof(owner, S("valueof"), ac, av);
    }
    x->from_owner = 0;
    return result;
}

kiv_err object_parameter_value_setvalueof(object *owner, long ac, atom *av, char from_owner)
{
    return object_parameter_value_do_setvalueof(owner, ac, av, 0, from_owner);
}

kiv_err object_parameter_value_setvalueof_nonotify(object *owner, long ac, atom *av,
                                                   char from_owner)
{
    param_object *x = record_of(owner);
    if (!x)
        return KIV_ERR_NONE;
    // Keeps the setting state in force and turns only the notify part off. The event must cover
    // the whole call below, because the non-numeric path learns of the quiet set from it alone.
    SettingEvent event(x, param_get_setting_state(x), 0);
    return object_parameter_value_do_setvalueof(owner, ac, av, 1, from_owner);
}

// Walks outwards through all events of this thread, since the restore may lie beneath later
// parameter events. The mask drops the higher bits: a variant of 0x10904 becomes 0x0904, which is
// 2308. The device must match too, so another device's restore does not count.
long object_parameter_is_in_endrestorepreset(object *device)
{
    // The hub's own event carries the notify bit: the low 16 bits name it.
    for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == PARAM_EVENTCONTEXT_CLASS &&
            (ec->ec_variant & 0xFFFF) == PARAM_EVENT_ENDRESTOREPRESET && ec->ec_object == device)
            return 1;
    return 0;
}

namespace {

long value_changed(object *owner, char from_owner, bool nonotify)
{
    param_object *x = record_of(owner);
    if (!x)
        return 0;
    // Inside the host a File parameter only announces the change: the value is neither read nor
    // written back, and no gesture is started.
    if (x->parameter_type == PARAM_TYPE_FILE && object_parameter_is_in_Quil(owner)) {
        if (object *valueof = valueof_of(owner)) {
            x->from_owner = from_owner;
            object_notify(&x->p_ob, S("attr_modified"), valueof);
            x->from_owner = 0;
        }
        return 0;
    }
    long ac = 0;
    atom *av = nullptr;
    // The owner's value is fetched and then set again through the normal path below. That round
    // trip clips and steps it and hands it to automation, so the parameter catches up with what
    // the owner already shows.
    object_attr_getvalueof(owner, S("valueof"), &ac, &av);
    if (ac > 0 && av) {
        // A record that is not loaded yet gets no device here, and so no gesture from this step.
        object *device = x->loaded.load() ? param_object_get_plugdevice(x) : nullptr;
        if (device && !object_parameter_is_in_endrestorepreset(device))
            param_object_quil_gesture_begin(x);
        if (nonotify)
            object_parameter_value_setvalueof_nonotify(owner, ac, av, from_owner);
        else
            object_parameter_value_do_setvalueof(owner, ac, av, 0, from_owner);
    }
    // Freed whenever an array came back, even with a count of 0, and only after the set has
    // finished with the atoms.
    if (av)
        sysmem_freeptr(av);
    return 0;
}

} // namespace

long object_parameter_value_changed(object *owner, char from_owner)
{
    return value_changed(owner, from_owner, false);
}

long object_parameter_value_changed_nonotify(object *owner, char from_owner)
{
    return value_changed(owner, from_owner, true);
}

// -------------------------------------------------------- info by index

long object_parameter_setinfo(object *owner, long index, long ac, atom *av)
{
    // The device state belongs to the hub and can only be read, so its index is refused together
    // with missing arguments and owners outside parameter mode.
    if (index == PARAM_INFO_DEVICESTATE || !owner || ac < 1 || !av || !enabled(owner))
        return -1;
    param_object *x = record_of(owner);
    const char *name = info_name(index);
    // The attribute is looked up on the record itself, not on "valueof", so the kind checks of
    // valueof_attr_set do not apply to values set by index.
    object *attr = x && name ? object_attr_get(&x->p_ob, S(name)) : nullptr;
    if (!attr)
        return -1;
    // A readonly setting answers 0, the same as success, so a caller cannot see from the result
    // that nothing was set.
    if (attr_attr_long(attr, "readonly"))
        return 0;
    return object_attr_setvalueof(&x->p_ob, S(name), ac, av);
}

long object_parameter_getinfo(object *owner, long index, long *ac, atom **av)
{
    if (index == PARAM_INFO_DEVICESTATE) {
        // This index is answered before the parameter mode test, so it depends only on whether a
        // hub is found for the owner.
        object *hub = object_parameter_get_hub(owner);
        if (!hub || !ac || !av)
            return -1;
        // The method's result is an integer carried in a pointer-sized return value, hence the
        // cast through intptr_t.
        long state = long(reinterpret_cast<intptr_t>(object_method(hub, S("getdevicestate"))));
        return out_long(ac, av, state) == KIV_ERR_NONE ? 0 : -1;
    }
    if (!owner || !ac || !av || !enabled(owner))
        return -1;
    param_object *x = record_of(owner);
    const char *name = info_name(index);
    if (!x || !name)
        return -1;
    return object_attr_getvalueof(&x->p_ob, S(name), ac, av);
}

long object_parameter_notify(object *owner, symbol *, symbol *msg, void *sender, void *data,
                             param_notify_info *info)
{
    if (!info)
        return 0;
    // Cleared before the first test, so each return of 0 leaves index -1 and no atoms for the
    // caller to free.
    info->index = -1;
    info->count = 0;
    info->atoms = nullptr;
    auto *from = static_cast<object *>(sender);
    // An owner may receive notifications from many objects; only those sent by a record are
    // parameter changes.
    if (!from || object_classname(from) != S("param_object"))
        return 0;
    if (msg == S("devicestatechanged")) {
        long n = 0;
        atom *a = nullptr;
        if (out_long(&n, &a, long(reinterpret_cast<intptr_t>(data))) != KIV_ERR_NONE)
            return 0;
        info->index = PARAM_INFO_DEVICESTATE;
        info->count = n;
        info->atoms = a;
        return 1;
    }
    if (msg != S("attr_modified") || !data)
        return 0;
    auto *name = static_cast<symbol *>(object_method(data, S("getname")));
    // This name does have an index (2) in the table, so it has to be filtered out explicitly to be
    // treated as no parameter change.
    if (!name || name == S("parameter_type_enable"))
        return 0;
    long index = -1;
    // Turns the name back into its index by comparing symbols: "parameter_mmin" gives 6. The null
    // entries are skipped, and a name outside the table, such as "valueof", leaves -1.
    for (long i = 0; i < PARAM_INFO_COUNT; i++)
        if (kInfoNames[i] && name == S(kInfoNames[i]))
            index = i;
    if (index < 0)
        return 0;
    info->index = int32_t(index);
    long n = 0;
    atom *a = nullptr;
    // A failed read still reports the change with its index, but with count 0 and null atoms, so
    // receivers must test the count before using them.
    if (object_attr_getvalueof(from, name, &n, &a) == KIV_ERR_NONE) {
        info->count = n;
        info->atoms = a;
    } else if (a) {
        sysmem_freeptr(a);
    }
    // For "parameter_mmin" the mirror is "_parameter_mmin". Not each setting has a mirror on the
    // owner, so its presence is tested before it is touched to make the inspector show the new
    // value.
    std::string mirror = std::string("_") + name->name;
    if (owner && object_attr_get(owner, S(mirror.c_str())))
        object_attr_touch(owner, S(mirror.c_str()));
    return 1;
}

// --------------------------------------------------------------- queries

long object_parameter_string_get(object *owner, char **text, double v)
{
    if (!owner)
        return 0;
    // A null owner answers 0 and an owner outside parameter mode -1. A result of 0 therefore does
    // not prove that *text was written, and callers should initialise it.
    if (!enabled(owner))
        return -1;
    if (param_object *x = record_of(owner))
        param_object_parameter_string_get(x, text, v);
    return 0;
}

long object_parameter_stringtovalue(object *owner, double *out, const char *text)
{
    if (!owner)
        return 0;
    if (!enabled(owner))
        return -1;
    if (param_object *x = record_of(owner))
        param_object_parameter_stringtovalue(x, out, text);
    return 0;
}

long object_parameter_is_initialized(object *owner)
{
    // Being in parameter mode is not enough here: the record must also have finished loading,
    // which is the difference from object_parameter_is_parameter.
    param_object *x = enabled(owner) ? record_of(owner) : nullptr;
    return x && x->loaded.load() ? 1 : 0;
}

long object_parameter_is_parameter(object *owner)
{
    return enabled(owner) && record_of(owner) ? 1 : 0;
}

long object_parameter_get_order(object *owner)
{
    param_object *x = enabled(owner) ? record_of(owner) : nullptr;
    return x ? x->parameter_order : 0;
}

long object_parameter_wants_focus(object *owner)
{
    param_object *x = enabled(owner) ? record_of(owner) : nullptr;
    // A missing record and a missing hub end in the same -1, so the message is sent only when
    // there is a hub to receive it.
    object *hub = x ? param_object_get_hub(x) : nullptr;
    if (!hub)
        return -1;
    object_method(hub, S("wantsfocus"), x);
    return 0;
}

} // extern "C"
