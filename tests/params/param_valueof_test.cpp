// Parameter mode on real boxes: switching on and off, the "valueof"
// attribute and its parameter attributes, the mirrors the inspector shows,
// saved settings from patcher files, the scripting-name link, the
// parameter path, and the value and info operations.
#include "param_fixture.h"

#include "box/jbox.h"
#include "data/dictionary.h"
#include "files/jpatcher_load.h"
#include "kernel/eventcontext.h"
#include "objects/uibox.h"
#include "params/param.h"
#include "params/param_register.h"
#include "params/param_tick.h"
#include "params/param_value.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace paramtest {
namespace {

// ---- value classes: an object box that holds a number, one that does
// not say its type, and an interface box (made from its box dictionary)

struct Knob {
    // The header comes first because the tests and methods cast freely between a Knob pointer and
    // an object pointer; a member placed before it would break those casts.
    object ob;
    double value;
    // Goes up with each setvalueof call, even one that carries no atoms, so a test can show that
    // an operation did not write to the owner.
    long sets;
    // The knob owns the atoms in here: knob_notify frees the previous ones before it stores new
    // ones, and knob_free releases the last.
    param_notify_info last; // the last parameter change it heard
    // Counts just the messages that object_parameter_notify recognised as parameter changes, not
    // all notifications received.
    long heard;
};

void knob_getvalueof(Knob *k, long *ac, atom **av)
{
    char alloc = 0;
    // A nonzero result means there is no atom to write to, so the count and the value are left as
    // they were.
    if (atom_alloc(ac, av, &alloc))
        return;
    atom_setfloat(*av, k->value);
    *ac = 1;
}

void knob_setvalueof(Knob *k, long ac, atom *av)
{
    // A call without atoms keeps the old value but is still counted below.
    if (ac > 0 && av)
        k->value = atom_getfloat(av);
    k->sets++;
}

// Supplies the name that a newly enabled knob takes as its scripting name in place of its class
// name; the naming test expects exactly this text for the first knob.
void knob_helpname(Knob *, char *text)
{
    std::strcpy(text, "knobhelp");
}

void knob_notify(Knob *k, symbol *s, symbol *msg, void *sender, void *data)
{
    param_notify_info info{};
    // Nonzero means the message was a parameter change and info is filled in. Its atoms then
    // belong to the receiver, which is why the earlier ones are freed before the struct is
    // overwritten.
    if (object_parameter_notify(&k->ob, s, msg, sender, data, &info)) {
        if (k->last.atoms)
            sysmem_freeptr(k->last.atoms);
        k->last = info;
        k->heard++;
    }
}

void knob_free(Knob *k)
{
    if (k->last.atoms)
        sysmem_freeptr(k->last.atoms);
}

// The class keeps the address of this variable, not a copy, so it has static storage and is stored
// with the flag that stops the class table from freeing it.
int32_t g_float_type = PARAM_TYPE_FLOAT;

// Registers a box class around Knob. The two flags decide whether it declares a parameter type and
// whether it offers a help name, so the tests can compare a class that has both with one that has
// neither.
kivclass *value_class(const char *name, bool typed, bool helpname)
{
    // The constructor finds its class by the name it was called with, because a lambda that
    // converts to a plain function pointer cannot capture c. That also lets the same code serve
    // each name registered here.
    kivclass *c = class_new(name, kivtest::M(+[](symbol *s, long, atom *) -> void * {
                                kivclass *k = class_findbyname(S("box"), s);
                                return k ? object_alloc(k) : nullptr;
                            }),
                            kivtest::M(knob_free), sizeof(Knob), nullptr, A_GIMME, 0);
    class_addmethod(c, kivtest::M(knob_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(c, kivtest::M(knob_setvalueof), "setvalueof", A_CANT, 0);
    class_addmethod(c, kivtest::M(knob_notify), "notify", A_CANT, 0);
    if (helpname)
        class_addmethod(c, kivtest::M(knob_helpname), "helpname", A_CANT, 0);
    if (typed)
        class_extra_storeflags(c, S("paramtype"), &g_float_type, HASHTAB_FLAG_NOFREE);
    class_register(S("box"), c);
    return c;
}

void value_classes()
{
    // The static initialiser runs once per process, however many tests call SetUp, so neither
    // class name is registered twice.
    static bool made = [] {
        // The knob declares float and has a help name. The blob class below declares neither, so
        // it falls back to the blob type and to its class name.
        value_class("kivtestknob", true, true);
        value_class("kivtestblob", false, false);
        return true;
    }();
    (void)made;
}

struct Dial {
    // The interface box header must stay first: dial_new and the box code reach the Dial through a
    // pointer to it.
    _juibox b;
    double value;
};

// Declared early because dial_new allocates from this class while the class setup in turn refers
// to dial_new.
kivclass *dial_class();

void *dial_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<Dial *>(object_alloc(dial_class()));
    if (!x)
        return nullptr;
    // Set before uibox_new, so that a read of the value during box setup finds 0.
    x->value = 0;
    // When box setup fails the object is released through object_free, which runs dial_free, and
    // the caller gets null in place of a half-built box.
    if (!kiv::objects::uibox_new(&x->b, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void dial_free(Dial *x)
{
    kiv::objects::uibox_free(&x->b);
}

void dial_getvalueof(Dial *d, long *ac, atom **av)
{
    char alloc = 0;
    if (!atom_alloc(ac, av, &alloc)) {
        atom_setfloat(*av, d->value);
        *ac = 1;
    }
}

void dial_setvalueof(Dial *d, long ac, atom *av)
{
    if (ac > 0 && av)
        d->value = atom_getfloat(av);
}

// Builds and registers the class on the first call and returns the same pointer afterwards.
// Registration comes last, once the value methods and the parameter type are in place.
kivclass *dial_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestdial", kivtest::M(dial_new), kivtest::M(dial_free),
                                sizeof(Dial), nullptr, A_GIMME, 0);
        kiv::objects::uibox_setupclass(k);
        class_addmethod(k, kivtest::M(dial_getvalueof), "getvalueof", A_CANT, 0);
        class_addmethod(k, kivtest::M(dial_setvalueof), "setvalueof", A_CANT, 0);
        class_extra_storeflags(k, S("paramtype"), &g_float_type, HASHTAB_FLAG_NOFREE);
        kiv::objects::uibox_register(k);
        return k;
    }();
    return c;
}

// A stand-in for the host's device: counts the gestures it is told of.
struct Device {
    object ob;
    long gestures;
};

// Makes a device whose class is registered on the first call. It goes under "nobox" because it is
// not something a patcher box holds. The caller owns the result; the fixture keeps it in devices_.
object *new_device()
{
    static kivclass *c = [] {
        kivclass *k = class_new("qdv_device", nullptr, nullptr, sizeof(Device), nullptr, 0);
        // The preset restore test reads this count to tell whether a value change started a
        // gesture.
        class_addmethod(k, kivtest::M(+[](Device *d) -> void * {
                            d->gestures++;
                            return nullptr;
                        }),
                        "begingesture", 0);
        class_register(S("nobox"), k);
        return k;
    }();
    auto *d = reinterpret_cast<Device *>(object_alloc(c));
    d->gestures = 0;
    return &d->ob;
}

// A client that keeps the names of the attributes it hears modified.
struct Listener {
    object ob;
    // Borrowed from the test, so the vector must outlive the listener.
    std::vector<std::string> *heard;
};

object *new_listener(std::vector<std::string> *heard)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestlistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(
            k, kivtest::M(+[](Listener *l, symbol *, symbol *msg, void *, void *data) -> void * {
                // The changed attribute arrives as data and is asked for its name. Messages of
                // other kinds, or without data, are ignored, so the list holds attribute names and
                // nothing else.
                if (msg == S("attr_modified") && data)
                    l->heard->push_back(
                        static_cast<symbol *>(object_method(data, S("getname")))->name);
                return nullptr;
            }),
            "notify", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    auto *l = reinterpret_cast<Listener *>(object_alloc(c));
    l->heard = heard;
    return &l->ob;
}

// Collects the owner's attributes whose names start with "_parameter_". A set is returned so that
// tests compare which mirrors exist, not the order in which the object lists them.
std::set<std::string> mirrors_of(object *owner)
{
    std::set<std::string> out;
    long n = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(owner, &n, &names) == 0 && names) {
        // The prefix is 11 characters long and starts with an underscore, so "parameter_enable" on
        // the same owner does not count as a mirror.
        for (long i = 0; i < n; i++)
            if (!std::strncmp(names[i]->name, "_parameter_", 11))
                out.insert(names[i]->name);
        // Just the array is freed; the names in it are symbols, which are shared and stay.
        sysmem_freeptr(names);
    }
    return out;
}

class ParamValueof : public ParamPatcher {
protected:
    void SetUp() override
    {
        ParamPatcher::SetUp();
        value_classes();
        // Called for its side effect: the class has to be registered before a patcher file that
        // names "kivtestdial" can be loaded.
        dial_class();
    }
    void TearDown() override
    {
        // The order matters. The patcher's link to the device is removed first, then the base
        // fixture is torn down, and the devices are freed last, so nothing torn down in between is
        // left pointing at a freed device.
        object_obex_chuck(top_, S("##plugdevice##"));
        ParamPatcher::TearDown();
        for (object *d : devices_)
            object_free(d);
        devices_.clear();
    }
    // Valid just for boxes that hold a "kivtestknob" or "kivtestblob", as the cast is not checked.
    Knob *knob(_jbox *b) { return reinterpret_cast<Knob *>(jbox_get_object(&b->b_ob)); }
    // Adds a box and switches parameter mode on through the attribute of the object inside it. It
    // returns that object, the parameter's owner, and not the box; the box comes back through the
    // second argument. The result is null when the box could not be made.
    object *enabled_box(const char *text, _jbox **box = nullptr, _jpatcher *p = nullptr)
    {
        _jbox *b = add_box(text, p);
        EXPECT_NE(b, nullptr);
        if (box)
            *box = b;
        object *o = b ? jbox_get_object(&b->b_ob) : nullptr;
        if (o)
            object_attr_setlong(o, S("parameter_enable"), 1);
        return o;
    }
    // The record can still be looked up after parameter_enable goes back to 0, unlike the
    // attribute object returned by valueof below, which is then null.
    static param_object *rec(object *owner) { return object_parameter_lookup(owner, 0); }
    static object *valueof(object *owner) { return object_attr_get(owner, S("valueof")); }
    object *device()
    {
        object *d = new_device();
        devices_.push_back(d);
        // Stored without ownership because devices_ frees the device. A later call puts its new
        // device under the same key.
        object_obex_storeflags(top_, S("##plugdevice##"), d, HASHTAB_FLAG_NOFREE);
        return d;
    }
    std::vector<object *> devices_;
};

TEST_F(ParamValueof, TypeComesFromTheClassExtraElseBlob)
{
    object *blob = enabled_box("kivtestblob");
    object *knob_ = enabled_box("kivtestknob");
    ASSERT_TRUE(blob && knob_);
    // This class has no "paramtype" entry, so the record falls back to blob, while the knob's
    // entry gives float.
    EXPECT_EQ(rec(blob)->parameter_type, PARAM_TYPE_BLOB);
    EXPECT_EQ(rec(knob_)->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_EQ(object_attr_getlong(valueof(knob_), S("parameter_type")), PARAM_TYPE_FLOAT);
    // Value classes show the type row with Blob among its choices.
    EXPECT_EQ(object_attr_getlong(valueof(knob_), S("parameter_type_enable")), 2);
    EXPECT_NE(object_attr_get(knob_, S("_parameter_type")), nullptr);
    EXPECT_EQ(object_attr_getlong(knob_, S("parameter_enable")), 1);
}

TEST_F(ParamValueof, SwitchingOnNamesTheBoxFromItsClassOrHelpName)
{
    _jbox *a = nullptr, *b = nullptr, *c = nullptr;
    enabled_box("kivtestblob", &a);
    enabled_box("kivtestknob", &b);
    enabled_box("kivtestknob", &c);
    EXPECT_EQ(std::string(jbox_get_varname(&a->b_ob)->name), "kivtestblob");
    EXPECT_EQ(std::string(jbox_get_varname(&b->b_ob)->name), "knobhelp");
    const std::string third = jbox_get_varname(&c->b_ob)->name;
    EXPECT_NE(third, "knobhelp");
    // Searching backwards from position 0 is a starts-with test. The third name must begin with
    // "knobhelp" yet differ from it, and the test leaves open what is added to make it unique.
    EXPECT_EQ(third.rfind("knobhelp", 0), 0u) << third;
    // A box that has a scripting name keeps it.
    _jbox *d = add_box("kivtestknob");
    // The name is given before the parameter is switched on, since switching on is the step that
    // would otherwise choose one.
    jbox_set_varname(&d->b_ob, S("mine"));
    object_attr_setlong(jbox_get_object(&d->b_ob), S("parameter_enable"), 1);
    EXPECT_EQ(jbox_get_varname(&d->b_ob), S("mine"));
}

TEST_F(ParamValueof, LinkingNamesFollowsTheScriptingNameOrGivesOne)
{
    _jbox *b = nullptr;
    object *o = enabled_box("kivtestknob", &b);
    ASSERT_NE(o, nullptr);
    jbox_set_varname(&b->b_ob, S("osc"));
    // With linking on, the scripting name wins: the long name becomes "osc".
    object_attr_setlong(valueof(o), S("parameter_linknames"), 1);
    EXPECT_EQ(rec(o)->parameter_longname, S("osc"));
    EXPECT_EQ(object_attr_getlong(valueof(o), S("parameter_linknames")), 1);

    // Linking goes off so that the two names can be changed apart. Switching it on again then
    // works in the other direction: the long name "cutoff" becomes the box's scripting name.
    object_attr_setlong(valueof(o), S("parameter_linknames"), 0);
    jbox_set_varname(&b->b_ob, S(""));
    object_attr_setsym(valueof(o), S("parameter_longname"), S("cutoff"));
    object_attr_setlong(valueof(o), S("parameter_linknames"), 1);
    EXPECT_EQ(jbox_get_varname(&b->b_ob), S("cutoff"));
    EXPECT_EQ(object_attr_getsym(valueof(o), S("parameter_scriptname")), S("cutoff"));
}

TEST_F(ParamValueof, BelowTheHolderInAFileOnlyTheNamesAreSettable)
{
    _jbox *outer = add_box("p file");
    _jpatcher *fromfile = sub_of(outer);
    ASSERT_NE(fromfile, nullptr);
    // Giving the subpatcher a file name is enough to make it count as one loaded from a file, so
    // the test needs no file on disk. The knob is placed one patcher deeper still.
    fromfile->p_filename = S("abstraction.kivpat");
    _jbox *inner_box = add_box("p inner", fromfile);
    object *o = enabled_box("kivtestknob", nullptr, sub_of(inner_box));
    ASSERT_NE(o, nullptr);
    object *v = valueof(o);
    std::vector<std::string> settable, fixed;
    // Sorts fifteen names into two lists by whether the user may set them. Four must end up
    // settable and eleven fixed; the settable ones are compared in the order listed here.
    for (const char *name :
         {"parameter_order", "parameter_linknames", "parameter_longname", "parameter_shortname",
          "parameter_index", "parameter_path", "parameter_type", "parameter_mmin",
          "parameter_range", "parameter_modmode", "parameter_initial", "parameter_unitstyle",
          "parameter_speedlim", "parameter_invisible", "parameter_mapping_index"}) {
        (object_attr_usercanset(v, S(name)) ? settable : fixed).push_back(name);
        // The flags are compared as a whole, so a fixed attribute must carry the not-settable flag
        // and no other.
        if (!object_attr_usercanset(v, S(name)))
            EXPECT_EQ(attr_getflags(reinterpret_cast<_attr *>(object_attr_get(v, S(name)))),
                      uint64_t(ATTR_FLAG_USER_NOT_SETTABLE))
                << name;
    }
    EXPECT_EQ(settable, (std::vector<std::string>{"parameter_order", "parameter_linknames",
                                                  "parameter_longname", "parameter_shortname"}));
    EXPECT_EQ(fixed.size(), 11u);
    // In the holder itself nothing is fixed.
    object *top = enabled_box("kivtestknob");
    EXPECT_TRUE(object_attr_usercanset(valueof(top), S("parameter_range")));
}

TEST_F(ParamValueof, SwitchingOffRemovesMirrorsAndValueofAndKeepsTheRecord)
{
    object *o = enabled_box("kivtestknob");
    ASSERT_NE(o, nullptr);
    // Kept so that the pointer can be compared after switching off and on again: the record must
    // be the same one, not a new one with equal settings.
    param_object *x = rec(o);
    ASSERT_FALSE(mirrors_of(o).empty());
    object_attr_setsym(valueof(o), S("parameter_longname"), S("gain"));
    object_attr_setlong(o, S("parameter_enable"), 0);
    EXPECT_TRUE(mirrors_of(o).empty());
    EXPECT_EQ(valueof(o), nullptr);
    EXPECT_EQ(rec(o), x);
    EXPECT_EQ(x->parameter_bogus, PARAM_BOGUS_DISABLED);
    // The cached mark has to go together with the attribute, or the record would still count on an
    // attribute object that has been removed.
    EXPECT_EQ(x->valueof_cached, 0);
    EXPECT_EQ(object_attr_getlong(o, S("parameter_enable")), 0);
    // On again: the same record, its settings, a new valueof.
    object_attr_setlong(o, S("parameter_enable"), 1);
    EXPECT_EQ(rec(o), x);
    EXPECT_EQ(x->parameter_bogus, PARAM_BOGUS_ACTIVE);
    ASSERT_NE(valueof(o), nullptr);
    EXPECT_EQ(object_attr_getsym(valueof(o), S("parameter_longname")), S("gain"));
    EXPECT_FALSE(mirrors_of(o).empty());
}

TEST_F(ParamValueof, ADeletedBoxLeavesAnOrphanWithItsNameAndValue)
{
    _jbox *b = nullptr;
    object *o = enabled_box("kivtestknob", &b);
    ASSERT_NE(o, nullptr);
    object_attr_setsym(valueof(o), S("parameter_longname"), S("level"));
    // Written straight into the struct, so the record has not been told of it. The 4 found in the
    // orphan below must have been read from the owner as it went away.
    knob(b)->value = 4;
    param_object *x = rec(o);
    delete_box(b);
    // Some of the work after a deletion may be queued, so the queue is run several times before
    // the record is examined.
    for (int i = 0; i < 10; i++)
        sched_dequeue();
    EXPECT_EQ(x->owner, nullptr);
    EXPECT_EQ(x->parameter_bogus, PARAM_BOGUS_ORPHAN);
    EXPECT_EQ(x->parameter_longname, S("level"));
    ASSERT_EQ(x->orphan_value_count, 1);
    EXPECT_EQ(atom_getfloat(x->orphan_value), 4.0);
    EXPECT_EQ(x->valueof_cache, nullptr);
    // The record outlives its owner and no longer belongs to a box, so the test has to free it.
    object_free(x);
}

// An object holding instances of a patcher ("getassoc" answers it), with
// the instance number it gives that patcher.
struct Poly {
    object ob;
    long index;
};

void poly_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestpoly", kivtest::M(+[](symbol *, long, atom *) -> void * {
                                    return object_alloc(class_findbyname(S("box"),
                                                                         S("kivtestpoly")));
                                }),
                                nullptr, sizeof(Poly), nullptr, A_GIMME, 0);
        class_addmethod(k, kivtest::M(+[](Poly *p, object *) -> void * {
                            // Methods return a pointer-sized value, so the number itself is passed
                            // back in the pointer.
                            return reinterpret_cast<void *>(intptr_t(p->index));
                        }),
                        "getindex", A_CANT, 0);
        class_register(S("box"), k);
        return k;
    }();
    (void)c;
}

TEST_F(ParamValueof, PathsJoinBoxIdsOutermostFirstWithInstanceNumbers)
{
    _jbox *sub = add_box("p sub");
    _jbox *inner = nullptr;
    object *o = enabled_box("kivtestknob", &inner, sub_of(sub));
    ASSERT_NE(o, nullptr);
    const std::string outer_id = jbox_get_id(&sub->b_ob)->name;
    const std::string inner_id = jbox_get_id(&inner->b_ob)->name;
    // With ids "obj-1" outside and "obj-2" inside, the path would read "obj-1::obj-2". The top
    // patcher adds no element, as it sits in no box.
    EXPECT_EQ(std::string(object_attr_getsym(valueof(o), S("parameter_path"))->name),
              outer_id + "::" + inner_id);

    // A patcher without a box of its own, held by an object in a box.
    poly_class();
    _jbox *polybox = add_box("kivtestpoly");
    ASSERT_NE(polybox, nullptr);
    auto *poly = reinterpret_cast<Poly *>(jbox_get_object(&polybox->b_ob));
    auto *held = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(held, nullptr);
    // This patcher has no box, so the association is its sole link upwards. The path continues
    // through the box that holds the associated object.
    object_method(held, S("setassoc"), poly);
    _jbox *deep = nullptr;
    object *d = enabled_box("kivtestknob", &deep, held);
    ASSERT_NE(d, nullptr);
    const std::string poly_id = jbox_get_id(&polybox->b_ob)->name;
    const std::string deep_id = jbox_get_id(&deep->b_ob)->name;
    struct Case {
        long index;
        std::string path;
    } cases[] = {{2, poly_id + ".2::" + deep_id}, {0, poly_id + "::" + deep_id}};
    for (const Case &c : cases) {
        // Changing the number between reads shows that the path is worked out afresh each time. An
        // index of 2 adds ".2" after the holder's id, while 0 adds nothing.
        poly->index = c.index;
        EXPECT_EQ(std::string(object_attr_getsym(valueof(d), S("parameter_path"))->name), c.path);
    }
    // No box owns this patcher, so it is not freed along with the top one.
    object_free(held);
}

TEST_F(ParamValueof, APathTooLongIsCutAtAWholeElementWithOneError)
{
    _jbox *outer = add_box("p outer");
    _jbox *middle = add_box("p middle", sub_of(outer));
    _jbox *inner = nullptr;
    object *o = enabled_box("kivtestknob", &inner, sub_of(middle));
    ASSERT_NE(o, nullptr);
    // The 1200 characters plus the inner id fit, but another 900 bring the path above 2100 and do
    // not. The path is built from the inside out, so the outermost id is dropped whole and the
    // rest stays intact.
    const std::string long_id(1200, 'm');
    object_attr_setsym(&middle->b_ob, S("id"), S(long_id.c_str()));
    object_attr_setsym(&outer->b_ob, S("id"), S(std::string(900, 'o').c_str()));
    ASSERT_EQ(std::string(jbox_get_id(&middle->b_ob)->name), long_id);
    // Cleared just before the read, so the count below covers messages from this one path and
    // nothing earlier.
    posts_->clear();
    const std::string path = object_attr_getsym(valueof(o), S("parameter_path"))->name;
    EXPECT_EQ(path, long_id + "::" + jbox_get_id(&inner->b_ob)->name);
    long errors = 0;
    for (const std::string &t : posts_->texts())
        errors += t.find("error constructing path for parameter object") != std::string::npos;
    EXPECT_EQ(errors, 1);
}

// The mirrors each type shows (the type's own mirror aside: the type row
// comes and goes with parameter_type_enable).
TEST_F(ParamValueof, MirrorsFollowTheTypeAndTheHost)
{
    const std::set<std::string> numeric = {
        "_parameter_order",         "_parameter_linknames",   "_parameter_longname",
        "_parameter_shortname",     "_parameter_range",       "_parameter_modmode",
        "_parameter_modrange",      "_parameter_initial_enable", "_parameter_initial",
        "_parameter_unitstyle",     "_parameter_units",       "_parameter_exponent",
        "_parameter_steps",         "_parameter_speedlim",    "_parameter_defer",
        "_parameter_invisible"};
    std::set<std::string> in_host = numeric;
    // For a numeric type a device on the top patcher adds exactly this one mirror. The blob rows
    // further down expect the same six with and without a device.
    in_host.insert("_parameter_mapping_index");
    struct Case {
        long type;
        bool host;
        std::set<std::string> mirrors;
    } cases[] = {
        {PARAM_TYPE_FLOAT, false, numeric},
        {PARAM_TYPE_INT, false, numeric},
        {PARAM_TYPE_ENUM, false, numeric},
        {PARAM_TYPE_FLOAT, true, in_host},
        {PARAM_TYPE_BLOB, false,
         {"_parameter_order", "_parameter_longname", "_parameter_shortname",
          "_parameter_initial_enable", "_parameter_initial", "_parameter_invisible"}},
        {PARAM_TYPE_BLOB, true,
         {"_parameter_order", "_parameter_longname", "_parameter_shortname",
          "_parameter_initial_enable", "_parameter_initial", "_parameter_invisible"}},
        {PARAM_TYPE_FILE, false,
         {"_parameter_order", "_parameter_longname", "_parameter_initial_enable",
          "_parameter_initial"}},
    };
    for (const Case &c : cases) {
        // The device has to be in place before the box is enabled, so that the mirrors are made
        // with the host present.
        if (c.host)
            device();
        object *o = enabled_box("kivtestknob");
        ASSERT_NE(o, nullptr);
        object_attr_setlong(&rec(o)->p_ob, S("parameter_type"), c.type);
        // The mirrors were made for the float type when the box was switched on. Removing and
        // adding them again rebuilds the set for the type just given.
        object_parameter_remove_dummy_attrs(o);
        object_parameter_add_dummy_attrs(o);
        std::set<std::string> got = mirrors_of(o);
        got.erase("_parameter_type");
        EXPECT_EQ(got, c.mirrors) << "type " << c.type << (c.host ? " in the host" : "");
        // Unlinks the device so that the next case starts outside the host. The object itself
        // stays in devices_ until TearDown.
        object_obex_chuck(top_, S("##plugdevice##"));
    }
}

TEST_F(ParamValueof, MirrorsCarryTheMarksTheInspectorSorts)
{
    object *o = enabled_box("kivtestknob");
    ASSERT_NE(o, nullptr);
    // Of these six, the modulation range alone starts out disabled on a fresh parameter.
    struct Case {
        const char *mirror;
        long order;
        const char *label;
        long disabled;
    } cases[] = {{"_parameter_order", 2, "Order", 0},
                 {"_parameter_longname", 4, "Long Name", 0},
                 {"_parameter_range", 9, "Range/Enum", 0},
                 {"_parameter_modrange", 13, "Modulation Range", 1},
                 {"_parameter_speedlim", 20, "Update Limit (ms)", 0},
                 {"_parameter_invisible", 23, "Parameter Visibility", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mirror);
        ASSERT_NE(object_attr_get(o, S(c.mirror)), nullptr);
        EXPECT_EQ(object_attr_attr_getlong(o, S(c.mirror), S("order")), c.order);
        EXPECT_EQ(object_attr_getsym(object_attr_get(o, S(c.mirror)), S("label")), S(c.label));
        EXPECT_EQ(object_attr_getsym(object_attr_get(o, S(c.mirror)), S("category")),
                  S("Parameter"));
        EXPECT_EQ(object_attr_attr_getlong(o, S(c.mirror), S("disabled")), c.disabled);
    }
    // A mirror writes through to the record.
    atom a;
    atom_setsym(&a, S("tone"));
    EXPECT_EQ(object_attr_setvalueof(o, S("_parameter_longname"), 1, &a), 0);
    EXPECT_EQ(rec(o)->parameter_longname, S("tone"));
    EXPECT_EQ(object_attr_getsym(o, S("_parameter_longname")), S("tone"));
    // Only names of parameter attributes are mirrored.
    long ac = 0;
    atom *av = nullptr;
    EXPECT_NE(object_parameter_dummy_attr_get(o, object_attr_get(o, S("parameter_enable")), &ac,
                                              &av),
              0);
}

TEST_F(ParamValueof, SavedSpeedLimitZeroBecomesOneInTheBoxDictionary)
{
    object *o = enabled_box("kivtestknob");
    _dictionary *box = dictionary_new();
    _dictionary *saa = dictionary_new();
    _dictionary *saved = dictionary_new();
    dictionary_appendlong(saved, S("parameter_speedlim"), 0);
    dictionary_appenddictionary(saa, S("valueof"), &saved->ob);
    dictionary_appenddictionary(box, S("saved_attribute_attributes"), &saa->ob);
    // A plain "valueof" entry beside the saved settings; processing must take it out of the box
    // dictionary, as checked below.
    dictionary_appendlong(box, S("valueof"), 3);
    // Returns a separate dictionary with the settings as they were saved. The speed limit is
    // corrected in the box's own dictionary, where integer 0 becomes float 1.0, while the entry in
    // the clone is still an integer.
    _dictionary *clone = object_parameter_do_dictionary_process(o, box);
    ASSERT_NE(clone, nullptr);
    atom a;
    ASSERT_EQ(dictionary_getatom(saved, S("parameter_speedlim"), &a), 0);
    EXPECT_EQ(atom_gettype(&a), A_FLOAT);
    EXPECT_EQ(atom_getfloat(&a), 1.0);
    ASSERT_EQ(dictionary_getatom(clone, S("parameter_speedlim"), &a), 0);
    EXPECT_EQ(atom_gettype(&a), A_LONG);
    EXPECT_FALSE(dictionary_hasentry(box, S("valueof")));
    EXPECT_EQ(object_parameter_do_dictionary_process(o, nullptr), nullptr);
    object_free(clone);
    // Frees the nested dictionaries too, since appending them handed them over to the box
    // dictionary. The clone is not among them and is freed on its own.
    object_free(box);
}

TEST_F(ParamValueof, OnlyTheBoxBeingMadeReadsItsDictionary)
{
    // The settings of a box being made ("#D") are taken by the object it
    // names, not by another object made meanwhile.
    _dictionary *saved = dictionary_new();
    dictionary_appendsym(saved, S("parameter_longname"), S("outer"));
    // The settings are taken when the box's class, or for "newobj" the first word of its text, is
    // the class of the object being made. "kivtestknob 2" matches despite its argument, whereas
    // "kivtestknobby" does not, so the whole word is compared and not a prefix.
    struct Case {
        const char *kivclass;
        const char *text; // null: none
        bool taken;
    } cases[] = {{"kivtestdial", nullptr, false},     {"newobj", "kivtestblob 1", false},
                 {"newobj", "kivtestknobby", false},  {"newobj", "kivtestknob 2", true},
                 {"kivtestknob", nullptr, true}};
    for (const Case &c : cases) {
        _dictionary *box = dictionary_new();
        _dictionary *saa = dictionary_new();
        dictionary_appendsym(box, S("kivclass"), S(c.kivclass));
        if (c.text)
            dictionary_appendstring(box, S("text"), c.text);
        // Each case gets its own copy, because freeing the box dictionary at the end of the loop
        // frees what was put into it.
        dictionary_appenddictionary(saa, S("valueof"), &dictionary_clone(saved)->ob);
        dictionary_appenddictionary(box, S("saved_attribute_attributes"), &saa->ob);
        // The earlier binding is put back right after the object is made, so objects created later
        // do not see this dictionary.
        void *previous = S("#D")->thing;
        S("#D")->thing = box;
        object *o = static_cast<object *>(object_new_typed(S("box"), S("kivtestknob"), 0, nullptr));
        S("#D")->thing = previous;
        ASSERT_NE(o, nullptr);
        // By now "#D" no longer points at the box, so a long name of "outer" here must come from
        // what the object picked up while it was being created.
        object_attr_setlong(o, S("parameter_enable"), 1);
        EXPECT_EQ(rec(o)->parameter_longname == S("outer"), c.taken)
            << c.kivclass << " " << (c.text ? c.text : "");
        // Fetched before the owner is freed. The record survives its owner and needs its own
        // object_free.
        param_object *x = rec(o);
        object_free(o);
        object_free(&x->p_ob);
        object_free(box);
    }
    object_free(saved);
}

// Pastes the given entries unchecked into the dial's saved settings, so a test can save values of
// the wrong kind. The second, plain box is there to show that the load carries on past them.
std::string file_with_dial(const std::string &valueof_entries)
{
    return R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 400.0, 300.0], "boxes": [)"
           R"({"box": {"kivclass": "kivtestdial", "id": "obj-1", "parameter_enable": 1, )"
           R"("patching_rect": [10.0, 10.0, 40.0, 40.0], "saved_attribute_attributes": )"
           R"({"valueof": {)" +
           valueof_entries +
           R"(}}}}, {"box": {"kivclass": "newobj", "id": "obj-2", "text": "kivtestknob", )"
           R"("patching_rect": [80.0, 10.0, 60.0, 22.0]}}], "lines": []}})";
}

object *load_text(const std::string &text)
{
    return jpatcher_load_frombuffer("settings.kivpat", 0, text.c_str(), long(text.size()), 0,
                                    nullptr);
}

object *box_with_id(object *patcher, const char *id)
{
    // Ids are symbols, and equal names share one symbol, so comparing pointers is enough. The
    // search covers this patcher's own boxes and ends in null when the id is not found.
    for (object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (jbox_get_id(b) == S(id))
            return b;
    return nullptr;
}

TEST_F(ParamValueof, SavedSettingsOfTheWrongKindAreSkippedWithALineNamingTheBox)
{
    std::string many;
    // Builds 300 quoted names, more than PARAM_VALUEOF_ATOMS_MAX, so the list has to be cut rather
    // than skipped.
    for (int i = 0; i < 300; i++)
        many += (i ? ", " : "") + std::string("\"v") + std::to_string(i) + "\"";
    // Four entries are unusable as they stand: text for a number, 1e999, which is beyond the range
    // of a double, the overlong list, and a dictionary for a number. Good entries are mixed in
    // after them to show that one bad entry does not stop the others.
    const std::string text = file_with_dial(
        R"("parameter_mmin": "low", "parameter_exponent": 1e999, "parameter_enum": [)" + many +
        R"(], "parameter_order": {"a": 1}, "parameter_mmax": 50.0, "parameter_longname": "cut", )"
        R"("parameter_steps": 4, "parameter_speedlim": 0)");
    posts_->clear();
    object *p = load_text(text);
    ASSERT_NE(p, nullptr);
    object *dial = box_with_id(p, "obj-1");
    ASSERT_NE(dial, nullptr);
    ASSERT_NE(box_with_id(p, "obj-2"), nullptr) << "the file's other boxes load";
    param_object *x = rec(dial);
    ASSERT_NE(x, nullptr);
    // A skipped entry leaves the setting as it was before: 0.0 here, and 1.0 for the exponent
    // below.
    EXPECT_EQ(x->parameter_mmin, 0.0);
    EXPECT_EQ(x->parameter_exponent, 1.0);
    EXPECT_EQ(x->enum_count, PARAM_VALUEOF_ATOMS_MAX);
    EXPECT_EQ(x->parameter_order, 0);
    EXPECT_EQ(x->parameter_mmax, 50.0);
    EXPECT_EQ(x->parameter_longname, S("cut"));
    EXPECT_EQ(x->parameter_steps, 4);
    // A saved speed limit of integer 0 is read as 1 ms.
    EXPECT_EQ(x->parameter_speedlim, 1.0);
    // An interface box is named after its class.
    EXPECT_EQ(jbox_get_varname(dial), S("kivtestdial"));
    long lines = 0;
    for (const std::string &t : posts_->texts())
        if (t.find("kivtestdial obj-1") != std::string::npos)
            lines++;
    // The four are parameter_mmin, parameter_exponent, parameter_enum and parameter_order. The
    // speed limit of 0 is corrected without a line of its own.
    EXPECT_EQ(lines, 4) << "one line per entry skipped or cut";
    object_free(p);
}

// The saved parameter settings of every box of a patcher as its writer
// gives them: by box id, each setting as text.
using Settings = std::map<std::string, std::map<std::string, std::string>>;

std::string atoms_text_of(long ac, atom *av)
{
    long size = 0;
    char *text = nullptr;
    // The text is allocated by the call, so it is copied into a string and then freed.
    atom_gettext(ac, av, &size, &text, 0);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    return out;
}

// Runs the patcher's own writer into a dictionary and walks down from "patcher" through "boxes"
// and "box" to the saved "valueof" settings. Boxes without such settings are left out, so the size
// of the result is the number of boxes with saved parameters.
Settings saved_settings(object *patcher)
{
    Settings out;
    _dictionary *file = dictionary_new();
    jpatcher_appendtodictionary(reinterpret_cast<_jpatcher *>(patcher), file);
    object *p = nullptr;
    atom_long n = 0;
    atom *boxes = nullptr;
    if (dictionary_getdictionary(file, S("patcher"), &p) == 0 && p &&
        dictionary_getatoms(reinterpret_cast<_dictionary *>(p), S("boxes"), &n, &boxes) == 0) {
        for (atom_long i = 0; i < n; i++) {
            auto *holder = static_cast<_dictionary *>(atom_getobj(&boxes[i]));
            object *box = nullptr, *saa = nullptr, *v = nullptr;
            symbol *id = nullptr;
            if (!holder || dictionary_getdictionary(holder, S("box"), &box) != 0 || !box)
                continue;
            auto *bd = reinterpret_cast<_dictionary *>(box);
            dictionary_getsym(bd, S("id"), &id);
            if (dictionary_getdictionary(bd, S("saved_attribute_attributes"), &saa) != 0 ||
                !saa ||
                dictionary_getdictionary(reinterpret_cast<_dictionary *>(saa), S("valueof"),
                                         &v) != 0 ||
                !v)
                continue;
            long count = 0;
            symbol **keys = nullptr;
            dictionary_getkeys(reinterpret_cast<_dictionary *>(v), &count, &keys);
            for (long k = 0; k < count; k++) {
                atom_long ac = 0;
                atom *av = nullptr;
                // The atoms still belong to the dictionary and are not freed here; the array of
                // keys is a separate allocation and is handed back after the loop.
                dictionary_getatoms(reinterpret_cast<_dictionary *>(v), keys[k], &ac, &av);
                out[id->name][keys[k]->name] = atoms_text_of(long(ac), av);
            }
            dictionary_freekeys(reinterpret_cast<_dictionary *>(v), count, keys);
        }
    }
    // Everything fetched above points into this dictionary, so it is freed once the result holds
    // its own strings.
    object_free(file);
    return out;
}

TEST_F(ParamValueof, ThreeParametersSurviveASaveAndALoad)
{
    _jbox *a = nullptr, *b = nullptr, *c = nullptr;
    object *fl = enabled_box("kivtestknob", &a);
    object *in = enabled_box("kivtestknob", &b);
    object *bl = enabled_box("kivtestblob", &c);
    ASSERT_TRUE(fl && in && bl);
    // The text is parsed into two numbers, so the minimum becomes -12 and the maximum 12.
    object_attr_setparse(valueof(fl), S("parameter_range"), "-12. 12.");
    object_attr_setsym(valueof(fl), S("parameter_longname"), S("gain"));
    object_attr_setlong(valueof(fl), S("parameter_unitstyle"), PARAM_UNIT_DB);
    object_attr_setlong(valueof(in), S("parameter_type"), PARAM_TYPE_INT);
    object_attr_setparse(valueof(in), S("parameter_range"), "0 7");
    // The integers from 0 to 7 are eight values, which gives one step for each.
    object_attr_setlong(valueof(in), S("parameter_steps"), 8);
    object_attr_setsym(valueof(bl), S("parameter_shortname"), S("tbl"));
    object_attr_setlong(valueof(bl), S("parameter_order"), 3);

    const Settings before = saved_settings(&top_->p_ob);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before.at(jbox_get_id(&a->b_ob)->name).at("parameter_longname"), "gain");
    EXPECT_EQ(before.at(jbox_get_id(&c->b_ob)->name).at("parameter_order"), "3");
    _dictionary *file = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(top_, file), 0);
    object *again = jpatcher_load_fromdictionary(nullptr, 0, file, 0, nullptr);
    ASSERT_NE(again, nullptr);
    // Saving the loaded patcher again must give the same text for each setting of each box, so
    // this one comparison also covers settings the test never names.
    EXPECT_EQ(saved_settings(again), before);
    // The records are compared as well, since matching text alone would not show that the loaded
    // values reached the fields.
    for (_jbox *box : {a, b, c}) {
        object *twin = box_with_id(again, jbox_get_id(&box->b_ob)->name);
        ASSERT_NE(twin, nullptr);
        param_object *o = rec(jbox_get_object(&box->b_ob));
        param_object *t = rec(jbox_get_object(twin));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->parameter_type, o->parameter_type);
        EXPECT_EQ(t->parameter_mmin, o->parameter_mmin);
        EXPECT_EQ(t->parameter_mmax, o->parameter_mmax);
        EXPECT_EQ(t->parameter_longname, o->parameter_longname);
    }
    object_free(again);
    object_free(file);
}

// ---- value operations

class ParamAccess : public ParamValueof {
protected:
    void SetUp() override
    {
        ParamValueof::SetUp();
        // Made before the box is enabled, so that the record can find a hub; the last check in
        // this method confirms that it did.
        hub_ = std::make_unique<HubDouble>(&log_);
        o_ = enabled_box("kivtestknob", &box_);
        ASSERT_NE(o_, nullptr);
        x_ = rec(o_);
        // With a range of 0 to 10, a distance is the value divided by ten, which the tests below
        // rely on: 5 is 0.5 and 10 is 1.0.
        object_attr_setparse(valueof(o_), S("parameter_range"), "0. 10.");
        // No speed limit: a value reaches the owner in the tick that
        // applies it, with no scheduler time to pass.
        object_attr_setfloat(valueof(o_), S("parameter_speedlim"), 0.0);
        // Called by hand because this box was not read from a file; the value operations are
        // tested on a record that counts as loaded.
        param_object_loadfn(x_);
        ASSERT_EQ(x_->loaded.load(), 1);
        ASSERT_NE(param_object_get_hub(x_), nullptr);
    }
    void TearDown() override
    {
        // The hub is the patcher's: it goes with it, before its class.
        ParamValueof::TearDown();
        hub_.reset();
    }
    Knob *k() { return reinterpret_cast<Knob *>(o_); }
    // Declared before hub_, which holds a pointer to it, so the log is destroyed after the hub.
    HubLog log_;
    std::unique_ptr<HubDouble> hub_;
    _jbox *box_ = nullptr;
    object *o_ = nullptr;
    param_object *x_ = nullptr;
};

TEST_F(ParamAccess, QueryReadsDistanceAndValueAndChangesNothing)
{
    object_attr_setfloat(valueof(o_), S("parameter_quilval"), 5.0);
    EXPECT_EQ(k()->value, 5.0) << "the owner follows the linear value";
    // Taken after the write above, so a later difference could come just from the query.
    const long sets = k()->sets;
    // Both start at -1, outside the expected results, so the checks below prove that the query
    // filled them in.
    double distance = -1, value = -1;
    EXPECT_EQ(object_parameter_value_set(o_, PARAM_VALUE_QUERY, &distance, &value, 0), 0);
    EXPECT_DOUBLE_EQ(distance, 0.5);
    EXPECT_DOUBLE_EQ(value, 5.0);
    EXPECT_EQ(k()->sets, sets);
    double out = 0;
    // The third argument picks the form of the answer: 0 gives the distance, 0.5, and 2 gives the
    // real value, 5.
    object_parameter_value_get(o_, 0, 0, &out);
    EXPECT_DOUBLE_EQ(out, 0.5);
    object_parameter_value_get(o_, 0, 2, &out);
    EXPECT_DOUBLE_EQ(out, 5.0);
}

TEST_F(ParamAccess, DistanceOneAutomatesTheTopAndTheOwnerFollows)
{
    double distance = 1.0, value = 0;
    // The distance is the input here. The value is filled in on return, so a distance of 1.0 comes
    // back with the top of the range, 10.
    EXPECT_EQ(object_parameter_value_set(o_, PARAM_VALUE_FROM_DISTANCE, &distance, &value, 0), 0);
    // Automation is kept in linear form, so the expected 10 is converted before the comparison.
    EXPECT_DOUBLE_EQ(x_->parameter_automation_value.load(), param_object_real2linear(x_, 10));
    EXPECT_EQ(k()->value, 10.0);
    EXPECT_DOUBLE_EQ(value, 10.0);
    EXPECT_DOUBLE_EQ(distance, 1.0);
    EXPECT_GE(log_.automations, 1);
}

TEST_F(ParamAccess, WhileTheRecordWritesTheOwnerASetChangesNothing)
{
    k()->value = 2;
    const double automation = x_->parameter_automation_value.load();
    double distance = 0, value = 7;
    // Opens a context that says the record is writing to its owner. It has to be closed by
    // eventcontext_end, or the rest of the test would still run inside it.
    eventcontext *ec = param_begin_setting_state(x_, 2, 1, 0);
    ASSERT_NE(ec, nullptr);
    // The call reports success yet neither the owner's 2 nor the automation value moves, so a
    // value the owner sends back while it is being written does not start another change.
    EXPECT_EQ(object_parameter_value_set(o_, PARAM_VALUE_FROM_REAL, &distance, &value, 1), 0);
    eventcontext_end();
    EXPECT_EQ(k()->value, 2.0);
    EXPECT_EQ(x_->parameter_automation_value.load(), automation);
    // Inside state 3 the values are only converted.
    ec = param_begin_setting_state(x_, 3, 1, 0);
    value = 5;
    // State 3 answers -1 but still converts, so 5 in a range of 0 to 10 comes back as a distance
    // of 0.5 and the owner keeps its 2.
    EXPECT_EQ(object_parameter_value_set(o_, PARAM_VALUE_FROM_REAL, &distance, &value, 0), -1);
    EXPECT_DOUBLE_EQ(distance, 0.5);
    eventcontext_end();
    EXPECT_EQ(k()->value, 2.0);
}

TEST_F(ParamAccess, IntAndEnumValuesReadRoundedDown)
{
    // A new type sets the owner to the parameter's value: the owner's own
    // value is given after it.
    object_attr_setparse(valueof(o_), S("parameter_enum"), "a b c d");
    struct Case {
        long type;
        double owner;
        double read;
    } cases[] = {{PARAM_TYPE_FLOAT, 3.7, 3.7}, {PARAM_TYPE_INT, 3.7, 3.0},
                 {PARAM_TYPE_ENUM, 2.9, 2.0}};
    for (const Case &c : cases) {
        object_attr_setlong(&x_->p_ob, S("parameter_type"), c.type);
        // Set directly so that the fraction is kept in the owner. Reading through "valueof" then
        // drops it: 3.7 reads as 3 for an int, and 2.9 reads as 2 and not 3 for an enum.
        k()->value = c.owner;
        EXPECT_DOUBLE_EQ(object_attr_getfloat(o_, S("valueof")), c.read) << "type " << c.type;
    }
}

TEST_F(ParamAccess, InfoByIndexRefusesNothingNamesAndReadOnlySettings)
{
    long ac = 0;
    atom *av = nullptr;
    EXPECT_EQ(object_parameter_getinfo(o_, 19, &ac, &av), -1);
    EXPECT_EQ(object_parameter_getinfo(o_, 39, &ac, &av), -1);
    atom one;
    atom_setlong(&one, 1);
    const char focus = x_->parameter_focus;
    // Index 22 is accepted with 0 but the focus does not change, whereas index 35 below is refused
    // with -1.
    EXPECT_EQ(object_parameter_setinfo(o_, 22, 1, &one), 0);
    EXPECT_EQ(x_->parameter_focus, focus);
    EXPECT_EQ(object_parameter_setinfo(o_, 35, 1, &one), -1);
    EXPECT_EQ(object_parameter_setinfo(o_, 19, 1, &one), -1);
    atom eight;
    atom_setlong(&eight, 8);
    // Index 17 is the number of steps, in both setinfo and getinfo.
    EXPECT_EQ(object_parameter_setinfo(o_, 17, 1, &eight), 0);
    EXPECT_EQ(x_->parameter_steps, 8);
    ASSERT_EQ(object_parameter_getinfo(o_, 17, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 8);
    // The atoms from getinfo belong to the caller.
    sysmem_freeptr(av);
    // Without a hub answer for the device state there is still a hub.
    object_attr_setlong(o_, S("parameter_enable"), 0);
    // The same call succeeded above. With the parameter switched off it is refused, although the
    // record still exists.
    EXPECT_EQ(object_parameter_setinfo(o_, 17, 1, &eight), -1);
    EXPECT_EQ(object_parameter_is_parameter(o_), 0);
    EXPECT_EQ(object_parameter_string_get(o_, nullptr, 0), -1);
}

TEST_F(ParamAccess, ALongNameChangeIsIndexFourAndTouchesItsMirror)
{
    std::vector<std::string> heard;
    object *l = new_listener(&heard);
    // The listener attaches to the owner and not to the record, because the mirror is an attribute
    // of the owner and its change is announced there.
    object_attach_byptr_register(l, o_, S("box"));
    object_attr_setsym(&x_->p_ob, S("parameter_longname"), S("brightness"));
    EXPECT_GE(k()->heard, 1);
    // The knob hears the record's change through its own notify method. The index is the one the
    // info calls use, and the single atom is the new name.
    EXPECT_EQ(k()->last.index, 4);
    ASSERT_EQ(k()->last.count, 1);
    EXPECT_EQ(atom_getsym(k()->last.atoms), S("brightness"));
    EXPECT_NE(std::find(heard.begin(), heard.end(), "_parameter_longname"), heard.end());
    // Anything else is no parameter change.
    param_notify_info info{};
    EXPECT_EQ(object_parameter_notify(o_, nullptr, S("free"), x_, nullptr, &info), 0);
    // The struct started with index 0, so the -1 shows that the call marks a message that is no
    // parameter change and does not merely leave the struct alone.
    EXPECT_EQ(info.index, -1);
    // For this message the data pointer carries the number itself, 6, which comes back as a single
    // atom that the caller must free.
    EXPECT_EQ(object_parameter_notify(o_, nullptr, S("devicestatechanged"), x_,
                                      reinterpret_cast<void *>(intptr_t(6)), &info),
              1);
    EXPECT_EQ(info.index, PARAM_INFO_DEVICESTATE);
    EXPECT_EQ(atom_getlong(info.atoms), 6);
    sysmem_freeptr(info.atoms);
    // Detached before it is freed, so the owner does not notify an object that is gone.
    object_detach_byptr(l, o_);
    object_free(l);
}

TEST_F(ParamAccess, BlobTypeNeedsTheTypeRowToOfferIt)
{
    object *v = valueof(o_);
    // The setting has three levels: 2 offers each type including Blob, 1 offers the others without
    // Blob, and 0 hides the row. A refused type raises no error here; the record simply keeps the
    // type it had.
    object_attr_setlong(v, S("parameter_type_enable"), 1);
    EXPECT_EQ(object_attr_getlong(v, S("parameter_type_enable")), 1);
    object_attr_setlong(v, S("parameter_type"), PARAM_TYPE_BLOB);
    EXPECT_EQ(x_->parameter_type, PARAM_TYPE_FLOAT);
    object_attr_setlong(v, S("parameter_type"), PARAM_TYPE_ENUM);
    EXPECT_EQ(x_->parameter_type, PARAM_TYPE_ENUM);
    object_attr_setlong(v, S("parameter_type_enable"), 2);
    object_attr_setlong(v, S("parameter_type"), PARAM_TYPE_BLOB);
    EXPECT_EQ(x_->parameter_type, PARAM_TYPE_BLOB);
    // Off hides the row and refuses every type.
    object_attr_setlong(v, S("parameter_type_enable"), 0);
    EXPECT_EQ(object_attr_get(o_, S("_parameter_type")), nullptr);
    // Float was on offer at level 1, but with the row off even that is refused and the type stays
    // blob.
    object_attr_setlong(v, S("parameter_type"), PARAM_TYPE_FLOAT);
    EXPECT_EQ(x_->parameter_type, PARAM_TYPE_BLOB);
}

TEST_F(ParamAccess, TheEndOfAPresetRestoreStartsNoGesture)
{
    object *dev = device();
    // The record looked for a device before this one existed, so the cached answer is cleared to
    // make it look again.
    x_->plugdevice_cached = 0;
    auto *d = reinterpret_cast<Device *>(dev);
    // Gestures may be started from the queue, so it has to run before a count of 0 means anything.
    auto run_queue = [] {
        for (int i = 0; i < 10; i++)
            sched_dequeue();
    };
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS,
                       PARAM_EVENT_ENDRESTOREPRESET | PARAM_EVENT_NOTIFY, nullptr, dev);
    // The context was opened with the device as its object, so the question is answered with 1 for
    // the device and 0 for the parameter's owner.
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(dev), 1);
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(o_), 0);
    object_parameter_value_changed(o_, 1);
    // The context ends before the queue runs, so the restore must be noticed when the change is
    // reported and not when the queued work is done.
    eventcontext_end();
    run_queue();
    EXPECT_EQ(d->gestures, 0);
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(dev), 0);
    // The same call outside the context does start a gesture, which shows that the 0 above came
    // from the preset restore and not from a device that was never reached.
    object_parameter_value_changed(o_, 1);
    run_queue();
    EXPECT_GE(d->gestures, 1);
}

} // namespace
} // namespace paramtest
