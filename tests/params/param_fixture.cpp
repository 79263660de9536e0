/*
 * Builds what a parameter record needs around it in a test: owners with a float "valueof", real
 * patchers to hold them, and a substitute hub. Owners come from new_owner or from a box made by
 * add_box, and either way owner_new gives them their attributes through add_valueof. make_record
 * then ties a record to an owner, and the *_of and attr_text helpers read back what the record
 * did. The hub's methods share one static log pointer, which HubDouble sets and clears, so only
 * one HubDouble may live at a time.
 */
#include "param_fixture.h"

#include "box/jnewobj.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"

namespace paramtest {

namespace {

// The parameter attributes a valueof attribute carries for the record's
// rules, each with its "disabled" state.
const char *const kParamAttrs[] = {
    "parameter_range",    "parameter_exponent",  "parameter_steps", "parameter_speedlim",
    "parameter_defer",    "parameter_info",      "parameter_unitstyle", "parameter_modmode",
    "parameter_units",    "parameter_modrange",  "parameter_invisible",
    "parameter_mapping_index", "parameter_order",
    "parameter_linknames", "parameter_shortname", "parameter_initial", "parameter_kivval"};

// Getter of "valueof". atom_alloc provides room for one atom if the caller brought none. A
// dictionary takes precedence over the number.
kiv_err valueof_get(Owner *o, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return KIV_ERR_OUT_OF_MEM;
    if (o->dict)
        atom_setobj(*av, o->dict);
    else
        atom_setfloat(*av, o->value);
    *ac = 1;
    return KIV_ERR_NONE;
}

// An empty message changes neither the value nor the count. Writes are counted so that a test can
// notice one that stores the same number again. The dictionary is left alone, so while it is set,
// reading still returns it.
kiv_err valueof_set(Owner *o, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    o->value = atom_getfloat(av);
    o->writes++;
    return KIV_ERR_NONE;
}

void *owner_new(symbol *, long, atom *)
{
    auto *o = reinterpret_cast<Owner *>(object_alloc(owner_class()));
    if (!o)
        return nullptr;
    add_valueof(o);
    return o;
}

// The owner holds the dictionary, so a test that sets dict must not free it as well.
void owner_free(Owner *o)
{
    if (o->dict)
        object_free(o->dict);
    o->dict = nullptr;
}

} // namespace

// The class is created and registered on the first call, so something has to call this before
// "kivtestparam" is looked up by name. A_GIMME matches the symbol, count and atoms that owner_new
// takes.
kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestparam", kiv::as_method(owner_new),
                                kiv::as_method(owner_free), sizeof(Owner), nullptr, A_GIMME, 0);
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

// The attribute is added to the instance, not to the class, so each owner has its own rule states.
void add_valueof(Owner *o)
{
    object *attr = attribute_new("valueof", S("float64"), 0, kiv::as_method(valueof_get),
                                 kiv::as_method(valueof_set));
    object_addattr(o, attr);
    // Fetches the attribute as an object, because the parameter attributes hang on "valueof"
    // itself and "disabled" hangs on each of those.
    object *valueof = object_attr_get(&o->ob, S("valueof"));
    for (const char *name : kParamAttrs) {
        object_addattr_parse(valueof, name, S("atom"), 0, "0");
        object_attr_addattr_parse(valueof, name, "disabled", S("long"), 0, "0");
        std::string mirror = std::string("_") + name;
        // The mirror gets no "disabled" of its own here, so mirror_disabled_of returns -1 until
        // something else adds one.
        object_addattr_parse(&o->ob, mirror.c_str(), S("atom"), 0, "0");
    }
    // One flag for each menu entry, all enabled to begin with: five for the modulation mode, three
    // for visibility.
    object_attr_addattr_parse(valueof, "parameter_modmode", "enumenabled", S("atom"), 0,
                              "1 1 1 1 1");
    object_attr_addattr_parse(valueof, "parameter_invisible", "enumenabled", S("atom"), 0,
                              "1 1 1");
}

// Existence is checked first, so that -1 (no such attribute) stays distinct from 0 (present and
// enabled).
long disabled_of(Owner *o, const char *attrname)
{
    object *valueof = object_attr_get(&o->ob, S("valueof"));
    if (!valueof || !object_attr_attr_get(valueof, S(attrname), S("disabled")))
        return -1;
    return long(object_attr_attr_getlong(valueof, S(attrname), S("disabled")));
}

long mirror_disabled_of(Owner *o, const char *attrname)
{
    std::string mirror = std::string("_") + attrname;
    if (!object_attr_attr_get(&o->ob, S(mirror.c_str()), S("disabled")))
        return -1;
    return long(object_attr_attr_getlong(&o->ob, S(mirror.c_str()), S("disabled")));
}

// Both the atoms and the text are allocated for the caller and freed here once copied into the
// string.
std::string enumenabled_of(Owner *o, const char *attrname)
{
    object *valueof = object_attr_get(&o->ob, S("valueof"));
    long ac = 0;
    atom *av = nullptr;
    if (!valueof ||
        object_attr_attr_getvalueof(valueof, S(attrname), S("enumenabled"), &ac, &av) != 0)
        return "";
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, 0);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    sysmem_freeptr(av);
    return out;
}

param_object *make_record(object *owner)
{
    param_object *x = param_object_new(owner);
    if (!x)
        return nullptr;
    object_obex_storeflags(owner, S("_parameter"), &x->p_ob, 2);
    object_attach_byptr_register(&x->p_ob, owner, S("box"));
    return x;
}

// Calls owner_class first, since the creation by name below needs the class registered.
Owner *new_owner()
{
    owner_class();
    return static_cast<Owner *>(object_new_typed(S("box"), S("kivtestparam"), 0, nullptr));
}

// Copies the parsed atoms into the vector and frees the parser's array, so callers have nothing to
// release.
std::vector<atom> atoms(const char *text)
{
    long ac = 0;
    atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    std::vector<atom> out(av, av + ac);
    sysmem_freeptr(av);
    return out;
}

// An attribute whose text is empty also gives "", so the result alone does not tell it from one
// that cannot be read.
std::string attr_text(param_object *x, const char *name)
{
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(&x->p_ob, S(name), &ac, &av) != 0)
        return "";
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, ATOM_GETTEXT_SYM_NO_ESCAPE);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    if (av)
        sysmem_freeptr(av);
    return out;
}

void ParamPatcher::SetUp()
{
    ASSERT_EQ(jpatcher_init(), 0);
    ASSERT_EQ(jbox_init(), 0);
    ASSERT_NE(jnewobj_class(), nullptr);
    ASSERT_NE(owner_class(), nullptr);
    // Recording starts before the patcher is made, so anything posted during its creation is
    // caught too.
    posts_ = std::make_unique<kivtest::PostRecorder>();
    top_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(top_, nullptr);
}

void ParamPatcher::TearDown()
{
    if (top_)
        object_free(top_);
    top_ = nullptr;
    // The symbol is global. Clearing it keeps a later test from finding a patcher that has been
    // freed.
    S("#P")->thing = nullptr;
    // Runs work still queued after the patcher is gone, so that it does not spill into the next
    // test. The count is fixed, so work that keeps queueing itself cannot hang the teardown.
    for (int i = 0; i < 100; i++)
        sched_dequeue();
    posts_.reset();
}

// Describes a "newobj" box whose text decides which object it holds, and passes that to the
// patcher. The dictionary is freed here after the call.
_jbox *ParamPatcher::add_box(const char *text, _jpatcher *p)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S("newobj"));
    dictionary_appendstring(d, S("text"), text);
    atom a, r;
    atom_setobj(&a, d);
    // Starts as a null object, so add_box returns null if the patcher puts nothing in it.
    atom_setobj(&r, nullptr);
    jpatcher_newobject(p ? p : top_, S("newobject"), 1, &a, &r);
    object_free(d);
    return static_cast<_jbox *>(atom_getobj(&r));
}

// A null box, an empty box or one holding something other than a patcher all give null.
_jpatcher *ParamPatcher::sub_of(_jbox *b)
{
    object *o = b ? jbox_get_object(&b->b_ob) : nullptr;
    return o && jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
}

void ParamPatcher::delete_box(_jbox *b)
{
    _jpatcher *p = reinterpret_cast<_jpatcher *>(jbox_get_patcher(&b->b_ob));
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    atom a;
    atom_setobj(&a, b);
    jpatchercontroller_removeobjects(c, 1, &a);
}

namespace {

// Hub methods receive only the hub, so they reach the test's log through this pointer. It is null
// outside a HubDouble's lifetime, hence the checks in the methods that use it.
HubLog *s_hublog = nullptr;

struct Hub {
    object ob;
    object *patcher;
};

// Looks the class up by name, so no hub is made once HubDouble has removed the entry.
void *hub_new(object *patcher)
{
    kivclass *c = class_findbyname(S("nobox"), S("param_hub"));
    auto *h = c ? reinterpret_cast<Hub *>(object_alloc(c)) : nullptr;
    if (h)
        h->patcher = patcher;
    return h;
}

void *hub_getscheduler(Hub *)
{
    return s_hublog ? s_hublog->scheduler : nullptr;
}

void *hub_substitute(Hub *, void *orphan, void *successor)
{
    if (s_hublog)
        s_hublog->substituted.emplace_back(orphan, successor);
    return nullptr;
}

void *hub_update(Hub *, void *)
{
    if (s_hublog)
        s_hublog->updates++;
    return nullptr;
}

void *hub_automation(Hub *, void *)
{
    if (s_hublog)
        s_hublog->automations++;
    return nullptr;
}

void *hub_nothing(Hub *)
{
    return nullptr;
}

} // namespace

// The class is built once for the process but registered each time, because the destructor takes
// it out of the namespace again.
HubDouble::HubDouble(HubLog *log)
{
    s_hublog = log;
    static kivclass *c = [] {
        kivclass *k = class_new("param_hub", kiv::as_method(hub_new), nullptr, sizeof(Hub),
                                nullptr, A_CANT, 0);
        class_addmethod(k, kiv::as_method(hub_getscheduler), "getscheduler", A_CANT, 0);
        class_addmethod(k, kiv::as_method(hub_substitute), "substitute_curdata", A_CANT, 0);
        class_addmethod(k, kiv::as_method(hub_update), "update", A_CANT, 0);
        class_addmethod(k, kiv::as_method(hub_automation), "create_param_automation", A_CANT, 0);
        class_addmethod(k, kiv::as_method(hub_nothing), "getcachedvalsforboxpath", A_CANT, 0);
        return k;
    }();
    class_register(S("nobox"), c);
}

// hashtab_chuckkey drops the entry without freeing the class, which the constructor's static
// pointer still needs for the next HubDouble.
HubDouble::~HubDouble()
{
    // Kiv has no hub class yet: the stand-in leaves with the test.
    hashtab_chuckkey(class_namespace_fromsym(S("nobox")), S("param_hub"));
    s_hublog = nullptr;
}

} // namespace paramtest
