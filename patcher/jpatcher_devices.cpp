// What runs a patcher and what keeps its state: host devices, projects,
// the parameter hub and its snapshots, the latency attribute of plug-in
// wrappers, class factories and the prototypes overridden by local
// defaults.
#include "patcher/jpatcher_devices.h"

#include <cstdint>

#include "box/style.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_names.h"
#include "patcher/jpatcher_show.h"

using kiv_patcher::empty;

namespace {

// gensym returns the same symbol for the same text, so comparisons in this file such as name ==
// S(c) can compare pointers.
symbol *S(const char *s)
{
    return gensym(s);
}

// Null until jpatcher_sethubprovider installs a function, and null again if it is passed null.
// Without it jpatcher_gethub answers null and the hub messages find nothing to talk to.
jpatcher_hub_fn s_hubprovider = nullptr;
// Set once, after jpatcher_classfactory_initclass has registered the class. Until then factory_new
// returns null.
kivclass *s_factoryclass = nullptr;

_jpatcher *as_patcher(object *o)
{
    return jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
}

// Null stands for both a missing entry and an entry that holds null. Where the difference matters,
// has_entry has to be asked as well.
object *stored(_jpatcher *x, const char *key)
{
    object *value = nullptr;
    if (!x || object_obex_lookup(x, S(key), &value) != KIV_ERR_NONE)
        return nullptr;
    return value;
}

// True as soon as the key exists, even if its value is null. jpatcher_get_hubholder counts on
// this.
bool has_entry(_jpatcher *x, const char *key)
{
    object *value = nullptr;
    return x && object_obex_lookup(x, S(key), &value) == KIV_ERR_NONE;
}

bool device_is(_jpatcher *x, std::initializer_list<const char *> classes)
{
    object *device = jpatcher_get_plugdevice(x, nullptr);
    if (!device)
        return false;
    symbol *name = object_classname(device);
    for (const char *c : classes)
        if (name == S(c))
            return true;
    return false;
}

// A four-character code kept as a long, its bytes in the other order: the
// device document stores it as read from the file, the project wants it
// the other way round. Spelled out rather than left to the host's byte
// order, which on every host Kiv runs on is the file's.
uint32_t reversed_code(atom_long code)
{
    // The cast keeps the low 32 bits of the long. With 0x61626364 the four terms are 0x61, 0x6200,
    // 0x630000 and 0x64000000, which together give 0x64636261.
    const auto v = static_cast<uint32_t>(code);
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// ---------------------------------------------------- overridden prototypes

symbol *prototypes_key()
{
    return S("overriddenprototypes");
}

// With make false this is a plain lookup that may answer null. With make true the table is created
// on first use and stored on the patcher. That caller has already found "defaults" on x, so x is
// not null by the time something is stored.
_hashtab *prototypes(_jpatcher *x, bool make)
{
    object *table = stored(x, "overriddenprototypes");
    if (table || !make)
        return reinterpret_cast<_hashtab *>(table);
    _hashtab *made = hashtab_new(0);
    if (!made)
        return nullptr;
    hashtab_readonly(made, 1);
    object_obex_store(x, prototypes_key(), &made->ob);
    return made;
}

// ------------------------------------------------------------ mixer owner

void makemixerowner_task(_jpatcher *x)
{
    // Runs from the queue element that jpatcher_makemixerpatcherowner sets, not from inside the
    // request itself.
    jpatcher_domakemixerpatcherowner(x);
}

// ----------------------------------------------------------- the messages

object *msg_gethub(_jpatcher *x, long flag)
{
    return jpatcher_gethub(x, flag);
}

void msg_backtodefault(_jpatcher *x, symbol *s)
{
    // The argument is packed before the thread test, so that a call which has to be sent again can
    // carry it. A null symbol travels as the empty one, since the atom must hold a symbol.
    atom a;
    atom_setsym(&a, s ? s : empty());
    if (kiv_patcher::main_thread_or_resend(x, S("backtodefault"), 1, &a))
        jpatcher_backtodefault(x, s);
}

// Direct callers of "showproject" read an answer: it is null.
void *msg_showproject(_jpatcher *x)
{
    jpatcher_showproject(x);
    return nullptr;
}

// Has the signature defer_low calls with; the symbol and atoms are unused.
// jpatcher_applysnapshotpayload queues it.
void snapshot_valid_task(_jpatcher *x, symbol *, short, atom *)
{
    object_attr_setlong(&x->p_ob, S("snapshotvalid"), 1);
}

struct SnapshotMessage {
    const char *name;
    method fn;
};

// Each function here takes C pointers rather than atoms, which is why add_snapshot_messages adds
// them as A_CANT. A new entry must keep to that.
const SnapshotMessage kSnapshotMessages[] = {
    {"cansnapshot", kiv::as_method(jpatcher_cansnapshot)},
    {"snapshotname", kiv::as_method(jpatcher_snapshotname)},
    {"createsnapshotpayload", kiv::as_method(jpatcher_createsnapshotpayload)},
    {"applysnapshotpayload", kiv::as_method(jpatcher_applysnapshotpayload)},
    {"getsearchdata", kiv::as_method(jpatcher_getsearchdata)},
};

// ------------------------------------------------------------ the factory

object *factory_new(symbol *ns, jpatcher_classfactory_fn create)
{
    // Fails until the class exists, so jpatcher_classfactory_initclass has to come before any
    // request for a factory.
    if (!s_factoryclass || !ns)
        return nullptr;
    auto *f = reinterpret_cast<_jpatcher_classfactory *>(object_alloc(s_factoryclass));
    if (!f)
        return nullptr;
    f->f_namespace = ns;
    // May be null; jpatcher_classfactory_anything then falls back to object_new_typed.
    f->f_create = create;
    return &f->f_ob;
}

} // namespace

namespace kiv_patcher {

// Adds the messages to this one patcher, whereas declare_device_messages adds its own to the whole
// class.
void add_snapshot_messages(_jpatcher *x)
{
    for (const auto &m : kSnapshotMessages)
        object_addmethod(x, m.fn, m.name, A_CANT, 0);
}

void declare_device_messages(kivclass *c)
{
    using kiv::as_method;
    class_addmethod(c, as_method(msg_gethub), "gethub", A_CANT, 0);
    // The one message here that can be typed by a user, with an optional symbol. The others are
    // A_CANT: they are called from C with untyped arguments, so a changed signature must be
    // matched by hand at every caller.
    class_addmethod(c, as_method(msg_backtodefault), "backtodefault", A_DEFSYM, 0);
    class_addmethod(c, as_method(jpatcher_signal_getcpuusage), "signal_getcpuusage", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_get_plugdevice), "getplugdevice", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_is_in_quil), "isinquil", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_is_in_kivtilde), "isinkivtilde", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_holdsqkvd), "holdsqkvd", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_embedproject), "embedproject", A_CANT, 0);
    class_addmethod(c, as_method(msg_showproject), "showproject", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_getproject), "getproject", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_makemixerpatcherowner), "makemixerpatcherowner",
                    A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_getoverriddenprototype), "getoverriddenprototype",
                    A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_defineattributes), "defineattributes", A_CANT, 0);
    class_addmethod(c, as_method(jpatcher_saveattributes), "saveattributes", A_CANT, 0);
}

} // namespace kiv_patcher

extern "C" {

/* ---------------------------------------------------------- parameter hub */

void jpatcher_sethubprovider(jpatcher_hub_fn fn)
{
    s_hubprovider = fn;
}

object *jpatcher_gethub(_jpatcher *x, long flag)
{
    return x && s_hubprovider ? s_hubprovider(&x->p_ob, flag) : nullptr;
}

void jpatcher_backtodefault(_jpatcher *x, symbol *)
{
    if (object *hub = jpatcher_gethub(x, 0))
        object_method(hub, S("backtodefault"));
}

void jpatcher_signal_getcpuusage(_jpatcher *x, void *a, void *b, void *c)
{
    // The chain is asked for the method first, so one that does not know the message is left
    // alone. The three pointers are passed through unread.
    if (!x || !x->p_dspchain || !zgetfn(x->p_dspchain, S("getcpuusage_forpatcher")))
        return;
    object_method(x->p_dspchain, S("getcpuusage_forpatcher"), x, a, b, c);
}

/* ------------------------------------------------------- devices, projects */

_jpatcher *jpatcher_get_hubholder(_jpatcher *x)
{
    if (!x || !jpatcher_is(&x->p_ob))
        return nullptr;
    _jpatcher *holder = nullptr;
    // Climbs from x itself to the nearest patcher with a device entry. If there is none up to the
    // top, the top patcher is the holder.
    for (_jpatcher *p = x; p; p = as_patcher(jpatcher_get_parentpatcher(&p->p_ob))) {
        if (has_entry(p, "##plugdevice##")) {
            holder = p;
            break;
        }
    }
    if (!holder)
        return as_patcher(jpatcher_get_toppatcher(&x->p_ob));
    // Neighbouring patchers may share one device, and the outermost of them is the holder. Say A
    // contains B, and B contains C: if A and B both store device D, a call for C finds B and then
    // moves up to A. If A stores another device, the answer stays B.
    object *device = stored(holder, "##plugdevice##");
    for (_jpatcher *up = as_patcher(jpatcher_get_parentpatcher(&holder->p_ob));
         up && has_entry(up, "##plugdevice##") && stored(up, "##plugdevice##") == device;
         up = as_patcher(jpatcher_get_parentpatcher(&up->p_ob)))
        holder = up;
    return holder;
}

// The out parameter is optional and receives the same pointer as the return value, null included.
object *jpatcher_get_plugdevice(_jpatcher *x, object **device)
{
    object *found = stored(jpatcher_get_hubholder(x), "##plugdevice##");
    if (device)
        *device = found;
    return found;
}

long jpatcher_is_in_quil(_jpatcher *x)
{
    return device_is(x, {"quilowner", "qdv_device"}) ? 1 : 0;
}

long jpatcher_is_in_kivtilde(_jpatcher *x)
{
    return device_is(x, {"kivtilde_plugdevice"}) ? 1 : 0;
}

long jpatcher_holdsqkvd(_jpatcher *x)
{
    // Looks at x alone, without climbing to its parents as the device tests do.
    return x && x->p_project && has_entry(x, "##qkvd##") ? 1 : 0;
}

long jpatcher_embedproject(_jpatcher *x, object *project)
{
    // Embedding the project that is already there passes the next test and sends its settings
    // again. A different project is accepted as long as the current one is not owned.
    if (!x || !project)
        return -1;
    // A patcher frees the project it owns: a second one embedded would
    // leave the first without owner, or freed under whoever still holds it.
    if (x->p_projectowned && x->p_project && x->p_project != project)
        return -1;
    object_attr_setobj(&x->p_ob, S("project"), project);
    // The attribute may not have taken the project, so the field is read back. Ownership is marked
    // after this test; otherwise the patcher would claim a project it does not hold.
    if (x->p_project != project)
        return -1;
    x->p_projectowned = 1;
    // Volume and type code are forwarded only if the patcher stores them; without an entry the
    // project keeps what it has.
    atom_long vol = 0;
    if (object_obex_lookuplong(x, S("###pluginvol###"), &vol) == KIV_ERR_NONE)
        object_attr_setlong(project, S("pluginvol"), vol);
    atom_long code = 0;
    if (object_obex_lookuplong(x, S("###qkvdtype###"), &code) == KIV_ERR_NONE)
        object_method(project, S("setqkvdtype"),
                      reinterpret_cast<void *>(static_cast<uintptr_t>(reversed_code(code))));
    return 0;
}

void jpatcher_showproject(_jpatcher *x)
{
    if (x && x->p_project)
        object_method(x->p_project, S("vis"));
}

object *jpatcher_getproject(_jpatcher *x)
{
    // Answers with the top patcher's project, so a subpatcher gives the same result as its top.
    // jpatcher_showproject, by contrast, uses the project of x itself.
    _jpatcher *top = x ? as_patcher(jpatcher_get_toppatcher(&x->p_ob)) : nullptr;
    return top ? top->p_project : nullptr;
}

void jpatcher_makemixerpatcherowner(_jpatcher *x)
{
    // The element is made on first use: two threads would make two.
    if (!x || !systhread_ismainthread())
        return;
    auto *q = reinterpret_cast<kiv_qelem *>(x->p_mixerownerqelem);
    if (!q) {
        q = qelem_new(x, kiv::as_method(makemixerowner_task));
        if (!q)
            return;
        x->p_mixerownerqelem = reinterpret_cast<object *>(q);
    }
    // Setting an element that is already pending adds no second run, so several requests in a row
    // end in one call of makemixerowner_task.
    qelem_set(q);
}

void jpatcher_devices_free(_jpatcher *x)
{
    if (!x)
        return;
    // The element carries x as its argument, so it must go before the patcher does or a pending
    // run would reach freed memory. Clearing the field makes a second call harmless.
    if (x->p_mixerownerqelem) {
        qelem_free(reinterpret_cast<kiv_qelem *>(x->p_mixerownerqelem));
        x->p_mixerownerqelem = nullptr;
    }
}

/* ------------------------------------------------------ defined attributes */

long jpatcher_defineattributes(_jpatcher *, object *o)
{
    if (!o)
        return -1;
    object *attr = attribute_new("latency", S("long"), 0, kiv::as_method(jpatcher_latency_get),
                                 kiv::as_method(jpatcher_latency_set));
    if (!attr)
        return -1;
    // An attribute that could not be added still belongs to this function and is freed here.
    if (object_addattr(o, attr) != KIV_ERR_NONE) {
        object_free(attr);
        return -1;
    }
    // The inner quotes keep the two words together as one symbol when the string is parsed.
    object_attr_addattr_parse(o, "latency", "label", S("symbol"), 0, "\"Defined Latency\"");
    object_attr_addattr_parse(o, "latency", "invisible", S("long"), 0, "1");
    return 0;
}

long jpatcher_saveattributes(_jpatcher *, object *, _dictionary *d)
{
    if (!d)
        return -1;
    // Matches jpatcher_latency_get, which answers 0 for every object, so the object is not asked.
    return dictionary_appendlong(d, S("latency"), 0) == KIV_ERR_NONE ? 0 : -1;
}

long jpatcher_latency_get(object *, object *, long *ac, atom **av)
{
    // atom_alloc provides the memory when the caller passes none; in that case the caller frees
    // it.
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE)
        return -1;
    atom_setlong(*av, 0);
    return 0;
}

long jpatcher_latency_set(object *, object *, long, atom *)
{
    // The value is dropped and success reported, so setting the attribute leaves the getter's
    // answer at 0.
    return 0;
}

void jpatcher_attributedefiner_appendtodictionary(_jpatcher *x, _dictionary *d)
{
    object *definer = nullptr;
    if (!x || !d || object_obex_lookup(x, S("##attributedefiner##"), &definer) != KIV_ERR_NONE)
        return;
    // The same receiver as at creation (the patcher itself when the entry
    // names none), so that what it defined then it writes now.
    object_method(definer ? definer : &x->p_ob, S("saveattributes"), x, d);
}

/* ------------------------------------------------------ overridden defaults */

_dictionary *jpatcher_getoverriddenprototype(_jpatcher *x, kivclass *c)
{
    // Prototypes are built on demand and cached under the class name. The table goes on using the
    // returned dictionary, so the caller must not free it.
    object *defaults = stored(x, "defaults");
    if (!defaults || !c || !c->name)
        return nullptr;
    _hashtab *table = prototypes(x, true);
    if (!table)
        return nullptr;
    void *cached = nullptr;
    if (hashtab_lookup(table, c->name, &cached) == KIV_ERR_NONE && cached)
        return static_cast<_dictionary *>(cached);
    if (!zgetfn(defaults, S("createoverridenprototype")))
        return nullptr;
    auto *proto =
        static_cast<_dictionary *>(object_method(defaults, S("createoverridenprototype"), c));
    if (!proto)
        return nullptr;
    // The prototype refers back to its patcher. The no-free flag keeps the patcher alive when the
    // dictionary is freed.
    dictionary_appendobject_flags(proto, S("#P"), &x->p_ob, DICTIONARY_ENTRY_NOFREE);
    // Failures are not stored, so a later request tries again.
    hashtab_store(table, c->name, proto);
    return proto;
}

void jpatcher_dropoverriddenprototype(_jpatcher *x, symbol *classname)
{
    _hashtab *table = prototypes(x, false);
    if (!table)
        return;
    // A class name drops that one prototype; null drops the whole table.
    if (classname) {
        hashtab_delete(table, classname);
        return;
    }
    // The entry is removed along with the table, or the next lookup would return a freed pointer.
    // A later request then makes a new table.
    object_obex_chuck(x, prototypes_key());
    object_free(table);
}

/* -------------------------------------------------------------- snapshots */

void *jpatcher_cansnapshot(_jpatcher *x)
{
    object *hub = jpatcher_gethub(x, 0);
    return hub ? object_method(hub, S("hasparameters")) : nullptr;
}

symbol *jpatcher_snapshotname(_jpatcher *x)
{
    return x && x->p_name ? x->p_name : empty();
}

long jpatcher_createsnapshotpayload(_jpatcher *x, symbol **type, symbol **kind, symbol **name,
                                    _dictionary **payload)
{
    if (!x || !type || !kind || !name || !payload)
        return -1;
    *payload = nullptr;
    object *hub = jpatcher_gethub(x, 0);
    // No hub is not an error: the result is 0 with a null payload, and type, kind and name stay
    // untouched. Callers must test the payload before reading them.
    if (!hub)
        return 0;
    _dictionary *values = dictionary_new();
    _dictionary *made = values ? dictionary_new() : nullptr;
    // Covers a failure of either dictionary; if the second one failed, the first still has to be
    // freed.
    if (!made) {
        if (values)
            object_free(values);
        return -1;
    }
    object_method(hub, S("getvaluedictionary"), values);
    // The values become part of the payload, so the payload is the one dictionary handed to the
    // caller.
    dictionary_appenddictionary(made, S("valuedictionary"), &values->ob);
    *type = S("patcher");
    *kind = S("Undefined");
    *name = jpatcher_snapshotname(x);
    *payload = made;
    return 0;
}

long jpatcher_applysnapshotpayload(_jpatcher *x, _dictionary *payload)
{
    if (!x)
        return -1;
    if (payload) {
        object *values = nullptr;
        object *hub = nullptr;
        // The patcher's own values are restored before those of its children. A payload without
        // this entry, or a patcher without a hub, skips the step.
        if (dictionary_getdictionary(payload, S("valuedictionary"), &values) == KIV_ERR_NONE &&
            values && (hub = jpatcher_gethub(x, 0)))
            object_method(hub, S("setvaluedictionary"), values);
        object *children = nullptr;
        if (dictionary_getdictionary(payload, S("childsnapshots"), &children) == KIV_ERR_NONE &&
            children) {
            auto *cd = reinterpret_cast<_dictionary *>(children);
            long count = 0;
            symbol **keys = nullptr;
            dictionary_getkeys_ordered(cd, &count, &keys);
            // A child's "applysnapshot" can run code that frees this patcher. The watch ends the
            // loop then, and the keys are still freed, but x must not be touched again.
            const kiv_patcher::PatcherWatch watch(x);
            for (long i = 0; i < count && !watch.gone(); i++) {
                object *child = nullptr;
                symbol *path = nullptr;
                if (dictionary_getdictionary(cd, keys[i], &child) != KIV_ERR_NONE || !child ||
                    dictionary_getsym(reinterpret_cast<_dictionary *>(child), S("boxpath"),
                                      &path) != KIV_ERR_NONE ||
                    !path)
                    continue;
                // The path is resolved from x; a child whose box no longer exists is passed over.
                if (object *target = jpatcher_resolveobj_boxpath(x, path))
                    object_method(target, S("applysnapshot"), child);
            }
            dictionary_freekeys(cd, count, keys);
            if (watch.gone())
                return 0;
        }
    }
    // Reached with a null payload too. The flag is set through the low-priority queue, behind work
    // that is already waiting there.
    if (kiv_patcher::after_snapshot_restore(x))
        defer_low(x, kiv::as_method(snapshot_valid_task), nullptr, 0, nullptr);
    return 0;
}

long jpatcher_getsearchdata(_jpatcher *x, symbol **name, symbol **kind)
{
    if (!x || !name || !kind)
        return -1;
    *name = jpatcher_snapshotname(x);
    *kind = S("patcher");
    return 0;
}

/* ---------------------------------------------------------- class factories */

long jpatcher_classfactory_initclass(void)
{
    // Repeated calls succeed without registering the class twice.
    if (s_factoryclass)
        return 0;
    kivclass *c = class_new("jpatcher_classfactory", nullptr, nullptr,
                            sizeof(_jpatcher_classfactory), nullptr, 0);
    if (!c)
        return -1;
    class_addmethod(c, kiv::as_method(jpatcher_classfactory_anything), "anything", A_GIMME, 0);
    class_register(S("nobox"), c);
    s_factoryclass = c;
    return 0;
}

object *jpatcher_classfactory_new(symbol *classnamespace, jpatcher_classfactory_fn create)
{
    // The new factory is not registered, so jpatcher_getclassfactory will not find it under its
    // namespace.
    return factory_new(classnamespace, create);
}

object *jpatcher_classfactory_anything(_jpatcher_classfactory *x, symbol *s, long ac, atom *av)
{
    if (!x || !s)
        return nullptr;
    // The message name is the class to create and its arguments are the creation arguments. The
    // factory adds the namespace it was made for.
    object *made = x->f_create ? x->f_create(x->f_namespace, s, ac, av)
                               : static_cast<object *>(object_new_typed(x->f_namespace, s, ac, av));
    // The object box reads the newest slot on the main thread; another
    // thread's object must not reach it.
    if (systhread_ismainthread())
        g_kiv_newest = made;
    return made;
}

object *jpatcher_getclassfactory(_jpatcher *x)
{
    symbol *ns = x ? x->p_classnamespace : nullptr;
    // With no namespace, an empty one or "box", the answer is the shared object bound to #N, and
    // no factory is made.
    if (!ns || ns == S("box") || !ns->name[0])
        return static_cast<object *>(S("#N")->thing);
    symbol *registry = S("jpatcher_classfactory");
    // Factories are registered by namespace, so patchers with the same namespace share one.
    if (object *found = object_findregistered(registry, ns))
        return found;
    object *made = factory_new(ns, nullptr);
    return made ? object_register(registry, ns, made) : nullptr;
}

/* ---------------------------------------------------------------- others */

long jpatcher_appendboxstyletodictionary(_jpatcher *x, symbol *stylename, atom *out)
{
    if (!x || !stylename || !out)
        return -1;
    _style *s = style_lookup(&x->p_ob, stylename);
    // An unknown style and a failed allocation both end in -1 with the atom left unset. On success
    // the atom holds a new dictionary, which passes to the caller.
    _dictionary *d = s ? dictionary_new() : nullptr;
    if (!d)
        return -1;
    dictionary_appendsym(d, S("name"), stylename);
    style_appendtodictionary(s, d);
    atom_setobj(out, d);
    return 0;
}

int jpatcher_is_zub_patcher(_jpatcher *x)
{
    object *owner = x ? jpatcher_get_owner(x) : nullptr;
    return owner && object_classname(owner) == S("zub.patcher") ? 1 : 0;
}

int jpatcher_is_pelk_patcher(_jpatcher *x)
{
    object *owner = x ? jpatcher_get_owner(x) : nullptr;
    return owner && object_classname(owner) == S("pelkpatcher") ? 1 : 0;
}

} // extern "C"
