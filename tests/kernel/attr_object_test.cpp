// The attribute interface of objects: reading and setting by function and
// by message, permission flags, dirty bits, "attr_modified" reaching
// attached clients, "@name value" creation arguments, attribute-attributes,
// class hooks (attr_get, attr_gettarget, attr_getnames), object boxes and
// the attribute lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/tokenizer.h"
#include "support/kernel_fixture.h"
#include "support/atoms.h"
#include "kernel/hooks.h"
#include "kernel/object_internal.h"

using namespace kivtest::atoms;

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// Goes through intptr_t so that a long of another size than a pointer is widened first. Used to
// put counts among the pointer arguments of object_method.
void *W(long n)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(n));
}

// The text buffer starts null with size zero, so atom_gettext makes it and it is freed here. The
// atoms stay with the caller. A null text gives an empty string, which is also what no atoms read
// as in these tests.
std::string text_of(long ac, const atom *av)
{
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, 0);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    return out;
}

// The value of an attribute as text.
std::string value(object *x, const char *name)
{
    // Starting from a zero count and a null pointer leaves it to the getter to make the atom
    // array, which is freed below once it has been turned into text.
    long ac = 0;
    atom *av = nullptr;
    // A failed read gets a text of its own, since an attribute that exists but holds no values
    // already reads as "".
    if (object_attr_getvalueof(x, gensym(name), &ac, &av) != 0)
        return "<error>";
    std::string out = text_of(ac, av);
    sysmem_freeptr(av);
    return out;
}

// Symbols are interned, one for each distinct text, so the tests compare symbol pointers and need
// no string comparison.
symbol *sym(const char *t)
{
    return gensym(t);
}

// ---- the object under test ----

struct Thing {
    // Has to stay the first member: the code casts freely between Thing pointers and object
    // pointers, which is right only while both have the same address.
    object ob;
    long nargs;           // ordinary creation arguments before the first @name
    // How many entries of size are in use. The array attribute reaches both through their offsets,
    // so a write to size that bypasses the attribute must keep this count in step, within 0 to 4.
    long sizecount;
    atom_long size[4];
    // May be null, which is what setting a null object leaves here; code that reads the name has
    // to check first.
    symbol *color;
    // Held within 0 to 1 by the filter on the attribute, not by the field: a direct write to the
    // field is not clipped.
    double gain;
    atom_long hidden;     // users may not set it
    atom_long secret;     // users may not get it
    atom_long kept;       // not restored from dictionaries
    std::vector<std::string> *dumped;
};

// Declared ahead because the two functions need each other: thing_class passes the address of
// thing_new to class_new, and thing_new allocates from thing_class.
void *thing_new(symbol *, long ac, atom *av);
void thing_free(Thing *x)
{
    // Only the vector is released here, as it lives outside the object's own memory; object_free
    // deals with the rest.
    delete x->dumped;
}

void thing_dumpout(Thing *x, symbol *name, long ac, atom *av)
{
    // One entry for each dump, name first and then the values as text. A color of red is recorded
    // as "color red".
    x->dumped->push_back(std::string(name->name) + " " + text_of(ac, av));
}

kivclass *thing_class()
{
    // The local static runs the lambda once, on the first call, so the class is built and
    // registered a single time however many tests ask for it. Later calls return the same pointer.
    static kivclass *c = [] {
        kivclass *k = class_new("attr_object_test_thing", M(thing_new), M(thing_free), sizeof(Thing),
                                nullptr, A_GIMME, 0);
        class_addmethod(k, M(thing_dumpout), "dumpout", A_GIMME, 0);
        // Up to 4 values, with the number in use kept in sizecount and the values in size. The
        // null accessors leave reading and writing to the default ones, which work on the field
        // offsets.
        class_addattr(k, attr_offset_array_new("size", sym("long"), 4, 0, nullptr, nullptr,
                                               offsetof(Thing, sizecount), offsetof(Thing, size)));
        class_addattr(k, attr_offset_new("color", sym("symbol"), 0, nullptr, nullptr,
                                         offsetof(Thing, color)));
        object *gain = attr_offset_new("gain", sym("float64"), 0, nullptr, nullptr, offsetof(Thing, gain));
        // Both limits are switched on, so a value set through the attribute ends up within 0 to 1:
        // setting 7 stores 1.0, which GetAndSetByFunction and the "@gain 7" row of RunsTable
        // check.
        attr_addfilterset_clip(gain, 0, 1, 1, 1);
        class_addattr(k, gain);
        // The flag stops the "hidden" message and the "@hidden" creation argument, while
        // object_attr_setlong still writes the field. Reading is not affected.
        class_addattr(k, attr_offset_new("hidden", sym("long"), ATTR_FLAG_USER_NOT_SETTABLE, nullptr,
                                         nullptr, offsetof(Thing, hidden)));
        // The counterpart of hidden: the "getsecret" message is refused.
        class_addattr(k, attr_offset_new("secret", sym("long"), ATTR_FLAG_USER_NOT_GETTABLE, nullptr,
                                         nullptr, offsetof(Thing, secret)));
        class_addattr(k, attr_offset_new("kept", sym("long"), ATTR_FLAG_NOT_RESTORED, nullptr,
                                         nullptr, offsetof(Thing, kept)));
        // Attributes of attributes, declared with the class.
        class_attr_addattr_parse(k, "color", "label", sym("symbol"), 0, "\"Colour of the thing\"");
        // These calls find the attribute by its name in the class, so they have to come after the
        // class_addattr that added it. For a name the class does not have,
        // class_attr_addattr_parse returns -1.
        class_attr_addattr_parse(k, "color", "style", sym("symbol"), 0, "rgba");
        class_attr_addattr_parse(k, "color", "category", sym("symbol"), 0, "Look");
        class_attr_addattr_format(k, "size", "order", sym("long"), 0, "l", 3);
        // ThingPtr creates things by name in the "nobox" namespace, so the class must be
        // registered there before the first one is made.
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

void *thing_new(symbol *, long ac, atom *av)
{
    // Allocation can fail, and null is then passed on as the result of the creation.
    auto *x = reinterpret_cast<Thing *>(object_alloc(thing_class()));
    if (!x)
        return nullptr;
    // Made by hand on the heap, because object_alloc hands out plain memory in which no C++
    // constructor runs. thing_dumpout uses the pointer without a check, so it is set before
    // anything can be sent to the object.
    x->dumped = new std::vector<std::string>;
    // Counts the atoms in front of the first @name: "1 2 @size 3 4 @color red" gives 2. The call
    // below then applies the two attribute runs, "3 4" and "red".
    x->nargs = attr_args_offset(static_cast<short>(ac), av);
    attr_args_process(&x->ob, static_cast<short>(ac), av);
    return x;
}

// Owns one thing for the length of a scope. The tests rely on this to free the object at their
// end, also when an ASSERT returns early.
struct ThingPtr {
    Thing *x;
    // The comma expression calls thing_class first, so that the class is registered by the time
    // object_new_parse looks it up by name. Without it, the first test to run would find no such
    // class.
    explicit ThingPtr(const char *args = "")
        : x((thing_class(), static_cast<Thing *>(object_new_parse(sym("nobox"),
                                                                  sym("attr_object_test_thing"), args))))
    {
    }
    // A failed creation leaves x null, and then there is nothing to free.
    ~ThingPtr()
    {
        if (x)
            object_free(x);
    }
    // Needs a thing that was really created, since x is not checked here.
    object *ob() const { return &x->ob; }
};

// ---- a client that records the notifications it receives ----

struct Heard {
    // The three pointers are borrowed. The tests only compare them, so an entry may outlive what
    // it points to.
    symbol *msg;
    object *sender;
    void *data;
};

struct Client {
    object ob;
    // Not made by the class, which has no creation method: Listener sets it right after allocating
    // the client.
    std::vector<Heard> *heard;
};

// The data pointer of an "attr_modified" message is the attribute object that changed, which the
// notification tests compare with the result of object_attr_get.
void client_notify(Client *x, symbol *, symbol *msg, void *sender, void *data)
{
    x->heard->push_back({msg, static_cast<object *>(sender), data});
}

void client_free(Client *x)
{
    delete x->heard;
}

kivclass *client_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("attr_object_test_client", nullptr, M(client_free), sizeof(Client),
                                nullptr, 0);
        // Declared A_CANT because the method takes raw pointers and not a list of atoms.
        class_addmethod(k, M(client_notify), "notify", A_CANT, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// Registers the object under a unique name and attaches a new client,
// which is detached and freed at the end.
struct Listener {
    Client *c;
    object *target;
    symbol *name;
    explicit Listener(object *x) : target(x)
    {
        c = reinterpret_cast<Client *>(object_alloc(client_class()));
        // Has to be in place before the attach below, since client_notify writes to the vector as
        // soon as a notification arrives.
        c->heard = new std::vector<Heard>;
        // Names of our own: unique names go back to the registry's pool.
        static int serial = 0;
        // Each listener gets a number of its own, "listened1", "listened2" and so on, so two
        // listeners in one test, or in tests run one after the other, never share a name.
        name = gensym(("listened" + std::to_string(++serial)).c_str());
        EXPECT_EQ(object_register(sym("attr_object_test"), name, x), x);
        // Attaching goes by namespace and name, not by pointer; getting x back shows that the name
        // leads to the object registered just above.
        EXPECT_EQ(object_attach(sym("attr_object_test"), name, &c->ob), x);
    }
    ~Listener()
    {
        // Detached before it is freed, so that the registry is not left with a pointer to a client
        // that is gone.
        object_detach(sym("attr_object_test"), name, &c->ob);
        object_free(c);
    }
    // Picks out the "attr_modified" entries, as other notifications may land in the same list and
    // would upset the counts. The result is a copy, which clear or later messages do not change.
    std::vector<Heard> modified() const
    {
        std::vector<Heard> out;
        for (const Heard &h : *c->heard) {
            if (h.msg == sym("attr_modified"))
                out.push_back(h);
        }
        return out;
    }
    void clear() { c->heard->clear(); }
};

// ------------------------------------------------------ get and set

TEST(AttrObjectValues, GetAndSetByFunction)
{
    ThingPtr t;
    object *x = t.ob();
    EXPECT_EQ(object_attr_setsym(x, sym("color"), sym("red")), 0);
    EXPECT_EQ(object_attr_getsym(x, sym("color")), sym("red"));
    EXPECT_EQ(object_attr_setfloat(x, sym("gain"), 0.25), 0);
    EXPECT_EQ(object_attr_getfloat(x, sym("gain")), 0.25);
    EXPECT_EQ(object_attr_setlong(x, sym("gain"), 7), 0);   // clipped by the set filter
    EXPECT_EQ(object_attr_getfloat(x, sym("gain")), 1.0);
    EXPECT_EQ(object_attr_setchar(x, sym("hidden"), static_cast<char>(-56)), 0);
    EXPECT_EQ(object_attr_getlong(x, sym("hidden")), -56);
    // The long is stored whole and narrowed only when it is read as a char: where char is signed,
    // 200 - 256 = -56.
    EXPECT_EQ(object_attr_setlong(x, sym("hidden"), 200), 0);
    EXPECT_EQ(object_attr_getchar(x, sym("hidden")), static_cast<char>(-56));
    // A null object is a valid value: the setter succeeds and the getter returns the same null.
    EXPECT_EQ(object_attr_setobj(x, sym("color"), nullptr), 0);
    EXPECT_EQ(object_attr_getobj(x, sym("color")), nullptr);

    atom_long sizes[] = {5, 6, 7};
    EXPECT_EQ(object_attr_setlong_array(x, sym("size"), 3, sizes), 0);
    atom_long back[2] = {};
    EXPECT_EQ(object_attr_getlong_array(x, sym("size"), 2, back), 3);   // the count, not the copies
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], 6);
    // The stored longs are converted on reading, so the third value, 7, comes back as 7.0.
    double dbl[4] = {};
    EXPECT_EQ(object_attr_getdouble_array(x, sym("size"), 4, dbl), 3);
    EXPECT_EQ(dbl[2], 7.0);
}

TEST(AttrObjectValues, MissingObjectNameOrAttribute)
{
    ThingPtr t;
    atom a = L(1);
    // Setters answer -1 for a missing object, name, attribute or value array.
    EXPECT_EQ(object_attr_setvalueof(nullptr, sym("color"), 1, &a), -1);
    EXPECT_EQ(object_attr_setvalueof(t.ob(), sym("nothing"), 1, &a), -1);
    EXPECT_EQ(object_attr_setlong(t.ob(), nullptr, 1), -1);
    EXPECT_EQ(object_attr_setlong_array(t.ob(), sym("size"), 1, nullptr), -1);
    // The typed getters have no way to report an error. They return 0, 0.0 or null, so a missing
    // attribute looks like one that holds zero; object_attr_get tells the two apart.
    EXPECT_EQ(object_attr_getlong(t.ob(), sym("nothing")), 0);
    EXPECT_EQ(object_attr_getsym(nullptr, sym("color")), nullptr);
    EXPECT_EQ(object_attr_getfloat(t.ob(), nullptr), 0.0);
    atom_long v[1];
    EXPECT_EQ(object_attr_getlong_array(t.ob(), sym("nothing"), 1, v), 0);
    EXPECT_FALSE(object_attr_usercanset(t.ob(), sym("nothing")));
    EXPECT_EQ(object_attr_getdirty(t.ob(), sym("nothing")), 0);
    EXPECT_EQ(object_attr_get(nullptr, sym("color")), nullptr);
}

TEST(AttrObjectValues, ArrayGettersCopyAtMostTheirMaximum)
{
    ThingPtr t;
    // Added to this one object and not to the class. It has no limit of 4 values as size has,
    // which leaves room for five.
    ASSERT_EQ(object_addattr_parse(t.ob(), "five", sym("long"), 0, "1 2 3 4 5"), 0);
    atom_long two[2] = {};
    EXPECT_EQ(object_attr_getlong_array(t.ob(), sym("five"), 2, two), 5);
    EXPECT_EQ(two[1], 2);
    unsigned char c[5];
    EXPECT_EQ(object_attr_getchar_array(t.ob(), sym("five"), 5, c), 5);
    EXPECT_EQ(c[4], 5);
    // Room for one value while the attribute holds five: the getter must stop after the first and
    // still return 5.
    float f[1];
    EXPECT_EQ(object_attr_getfloat_array(t.ob(), sym("five"), 1, f), 5);
    EXPECT_EQ(f[0], 1.0f);
    symbol *s[1];
    object_attr_setsym(t.ob(), sym("color"), sym("blue"));
    EXPECT_EQ(object_attr_getsym_array(t.ob(), sym("color"), 1, s), 1);
    EXPECT_EQ(s[0], sym("blue"));
}

TEST(AttrObjectValues, ArraySettersTakeAtMost256Values)
{
    ThingPtr t;
    ASSERT_EQ(object_addattr_parse(t.ob(), "many", sym("long"), 0, "0"), 0);
    // More than the setters take. The call reports success all the same, so the only sign that the
    // rest was dropped is the count read back.
    std::vector<atom_long> vals(300, 9);
    EXPECT_EQ(object_attr_setlong_array(t.ob(), sym("many"), 300, vals.data()), 0);
    std::vector<atom_long> back(300);
    EXPECT_EQ(object_attr_getlong_array(t.ob(), sym("many"), 300, back.data()), ATTR_ARRAY_SET_MAX);

    std::vector<double> d(300, 0.5);
    EXPECT_EQ(object_attr_setdouble_array(t.ob(), sym("many"), 300, d.data()), 0);
    // A maximum of 0 copies nothing and still returns the count, which makes it a way to ask only
    // for the number of values.
    EXPECT_EQ(object_attr_getlong_array(t.ob(), sym("many"), 0, back.data()), ATTR_ARRAY_SET_MAX);
}

TEST(AttrObjectValues, SetFromTextFormatsAndOtherObjects)
{
    ThingPtr t, other;
    object *x = t.ob();
    EXPECT_EQ(object_attr_setparse(x, sym("size"), "4 5 6"), 0);
    EXPECT_EQ(value(x, "size"), "4 5 6");
    // One letter for each argument. The two new values replace all three from the text, so the
    // count shrinks from 3 to 2 and no 6 is left behind.
    EXPECT_EQ(object_attr_setformat(x, sym("size"), "lx", 1, atom_long{2}), 0);
    EXPECT_EQ(value(x, "size"), "1 2");
    object_attr_setsym(other.ob(), sym("color"), sym("teal"));
    EXPECT_EQ(object_attr_setattrval(x, sym("color"), sym("color"), other.ob()), 0);
    EXPECT_EQ(value(x, "color"), "teal");
    // An object's value is "object (<class>)" for objects without one.
    EXPECT_EQ(object_attr_setobjval(x, sym("color"), other.ob()), 0);
    // The value is a single symbol with spaces in it, hence the quotes in the text: they keep it
    // one symbol when the text is parsed again.
    EXPECT_EQ(value(x, "color"), "\"object (attr_object_test_thing)\"");
    // Message buffers read as empty: the array empties.
    EXPECT_EQ(object_attr_setbinbuf(x, sym("size"), nullptr), 0);
    EXPECT_EQ(value(x, "size"), "");
}

// ------------------------------------------------------------ messages

TEST(AttrObjectMessages, TypedMessagesSetAndDump)
{
    ThingPtr t;
    atom red = S("red");
    // The name of the attribute works as a message that sets it, and this path marks it dirty,
    // unlike the direct call in the next test.
    typedmess(t.ob(), sym("color"), 1, &red);
    EXPECT_EQ(value(t.ob(), "color"), "red");
    EXPECT_TRUE(object_attr_getdirty(t.ob(), sym("color")));

    // "get" in front of the name reads the attribute, and the answer arrives at the object's
    // dumpout method, which recorded it as "color red".
    typedmess(t.ob(), sym("getcolor"), 0, nullptr);
    EXPECT_EQ(*t.x->dumped, std::vector<std::string>{"color red"});
}

TEST(AttrObjectMessages, DirectCallsSetWithoutMarkingDirty)
{
    ThingPtr t;
    // Class attributes, and so their dirty bits, are shared by every object
    // of the class: start clean.
    object_attr_cleanall(t.ob());
    atom v[] = {L(8), L(9)};
    // A direct call passes the count and the atoms as plain arguments, so the count of 2 has to be
    // wrapped as a pointer.
    object_method(t.ob(), sym("size"), W(2), v);
    EXPECT_EQ(value(t.ob(), "size"), "8 9");
    EXPECT_FALSE(object_attr_getdirty(t.ob(), sym("size")));

    long ac = 0;
    atom *av = nullptr;
    // Called directly, the getter fills in the count and array it is given instead of dumping. The
    // array then belongs to the caller, who frees it.
    object_method(t.ob(), sym("getsize"), &ac, &av);
    EXPECT_EQ(text_of(ac, av), "8 9");
    sysmem_freeptr(av);
}

TEST(AttrObjectMessages, UsersCannotSetOrGetWhatTheFlagsForbid)
{
    ThingPtr t;
    // Has to exist before the messages are sent, so that it catches the two errors they post.
    PostRecorder rec;
    atom four = L(4);
    typedmess(t.ob(), sym("hidden"), 1, &four);
    typedmess(t.ob(), sym("getsecret"), 0, nullptr);
    // The refused message must leave no trace in the object: the field is unchanged and nothing
    // was dumped.
    EXPECT_EQ(t.x->hidden, 0);
    EXPECT_TRUE(t.x->dumped->empty());
    auto rows = rec.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, KIV_POST_KIND_ERROR);
    EXPECT_EQ(rows[0].obj, t.ob());
    EXPECT_EQ(rows[0].text, "doesn't understand \"hidden\"");
    EXPECT_EQ(rows[1].text, "doesn't understand \"getsecret\"");

    // Kiv's own code still reads and sets them.
    EXPECT_EQ(object_attr_setlong(t.ob(), sym("hidden"), 4), 0);
    EXPECT_EQ(t.x->hidden, 4);
    EXPECT_FALSE(object_attr_usercanset(t.ob(), sym("hidden")));
    // The two permissions are independent: hidden cannot be set by users but can still be read by
    // them.
    EXPECT_TRUE(object_attr_usercanget(t.ob(), sym("hidden")));
    EXPECT_FALSE(object_attr_usercanget(t.ob(), sym("secret")));
}

TEST(AttrObjectMessages, GetDumpNeedsADumpoutMethod)
{
    object *a = attribute_new("plain", sym("long"), 0, nullptr, nullptr);
    // The attribute is itself an object and so can be asked for its name. With no dumpout method
    // to receive the answer, the call still returns 0.
    EXPECT_EQ(object_attr_getdump(a, sym("getname"), 0, nullptr), 0);   // attributes have none
    object_free(a);
}

// ---------------------------------------------------------- dirty bits

TEST(AttrObjectDirty, OnlySetValueOfMarksAndCleanAllClears)
{
    // A thing made only to reach the attributes of the class. It is freed at the end of this
    // statement, and the bits stay clean because they belong to the class and not to the object.
    object_attr_cleanall(ThingPtr().ob());   // the class's attributes are shared
    ThingPtr t("@color red");
    EXPECT_EQ(value(t.ob(), "color"), "red");
    EXPECT_FALSE(object_attr_getdirty(t.ob(), sym("color")));   // creation arguments leave it clean

    object_attr_setlong(t.ob(), sym("kept"), 3);
    object_attr_setsym(t.ob(), sym("color"), sym("blue"));
    EXPECT_TRUE(object_attr_getdirty(t.ob(), sym("kept")));
    EXPECT_TRUE(object_attr_getdirty(t.ob(), sym("color")));

    EXPECT_EQ(object_attr_cleanall(t.ob()), 0);
    EXPECT_FALSE(object_attr_getdirty(t.ob(), sym("kept")));
    EXPECT_FALSE(object_attr_getdirty(t.ob(), sym("color")));
    object *kept = object_attr_get(t.ob(), sym("kept"));
    // Cleaning may take away nothing but the dirty bit: the flags must be back to exactly what the
    // class declared.
    EXPECT_EQ(reinterpret_cast<_attr *>(kept)->flags, static_cast<uint64_t>(ATTR_FLAG_NOT_RESTORED));

    // A setter that fails still marks the attribute.
    atom none;
    EXPECT_NE(object_attr_setvalueof(t.ob(), sym("color"), 0, &none), 0);
    EXPECT_TRUE(object_attr_getdirty(t.ob(), sym("color")));
    // The bit would otherwise stay set on the class's attribute and be seen by tests that run
    // later.
    object_attr_cleanall(t.ob());
}

// ------------------------------------------------------- notifications

TEST(AttrObjectNotify, AttachedClientsHearAttrModified)
{
    ThingPtr t;
    Listener l(t.ob());
    object *color = object_attr_get(t.ob(), sym("color"));

    // Three ways to set follow, by function, by typed message and by direct call. Each must notify
    // once, which makes the 3 entries expected below.
    object_attr_setsym(t.ob(), sym("color"), sym("red"));
    atom green = S("green");
    typedmess(t.ob(), sym("color"), 1, &green);
    object_method(t.ob(), sym("color"), W(1), &green);
    auto heard = l.modified();
    ASSERT_EQ(heard.size(), 3u);
    for (const Heard &h : heard) {
        EXPECT_EQ(h.sender, t.ob());
        EXPECT_EQ(h.data, color);
    }

    // Reading notifies nobody; neither does setting the attribute object itself.
    l.clear();
    value(t.ob(), "color");
    // This goes to the attribute object with the thing as its argument, so the value is written
    // without passing through the thing's own message handling, and no client is told.
    object_method(color, sym("set"), t.ob(), W(1), &green);
    EXPECT_TRUE(l.modified().empty());
}

TEST(AttrObjectNotify, CreationArgumentsNotifyToo)
{
    ThingPtr t;
    object_attr_cleanall(t.ob());   // the class's attributes are shared
    // A client cannot be attached while the object is still being created, so the arguments are
    // processed by hand on a finished thing. This is the same call that thing_new makes.
    Listener l(t.ob());
    atom args[] = {S("@color"), S("plum")};
    attr_args_process(t.ob(), 2, args);
    ASSERT_EQ(l.modified().size(), 1u);
    EXPECT_FALSE(object_attr_getdirty(t.ob(), sym("color")));
}

// ------------------------------------- accessors that free their object

// An object whose "doom" setter and "doomed" getter free it, as an object
// that closes itself on a setting may; the dump reads the object.
struct Doomed {
    object ob;
    // Gives both attributes an offset to declare; doomed_set and doomed_get do not touch it.
    atom_long value;
    long dumps;
};

// Kept outside the object, because the count has to be read after the object is gone.
long g_doomed_freed = 0;

void doomed_free(Doomed *)
{
    g_doomed_freed++;
}

// After object_free nothing here may touch x again. The caller still has work to do with the
// object, such as marking the attribute and notifying, which is what the test exercises.
kiv_err doomed_set(Doomed *x, object *, long, atom *)
{
    object_free(x);
    return 0;
}

kiv_err doomed_get(Doomed *x, object *, long *ac, atom **av)
{
    // The object is freed first and an empty result is returned after that, so that the caller
    // goes on to the dump with a valid count and array.
    object_free(x);
    *ac = 0;
    *av = nullptr;
    return 0;
}

void doomed_dumpout(Doomed *x, symbol *, long, atom *)
{
    // Writes into the object on purpose: in the "typed get" case this runs after the getter has
    // called object_free, so the memory must still be there.
    x->dumps++;
}

kivclass *doomed_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("attr_object_test_doomed", nullptr, M(doomed_free), sizeof(Doomed),
                                nullptr, 0);
        class_addmethod(k, M(doomed_dumpout), "dumpout", A_GIMME, 0);
        // Only the setter is replaced here, and only the getter in the next attribute, so each
        // path frees the object through one accessor.
        class_addattr(k, attr_offset_new("doom", sym("long"), 0, nullptr, M(doomed_set),
                                         offsetof(Doomed, value)));
        class_addattr(k, attr_offset_new("doomed", sym("long"), 0, M(doomed_get), nullptr,
                                         offsetof(Doomed, value)));
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// The object was read after its accessor had freed it (to mark the
// attribute, notify, or dump): it is now freed once the call is done.
TEST(AttrObjectFreedByAccessor, EveryPathFreesItOnceAfterTheCall)
{
    // The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char *path;
        void (*run)(object *);
    };
    const Case cases[] = {
        {"object_attr_setvalueof",
         [](object *x) {
             atom one = L(1);
             object_attr_setvalueof(x, sym("doom"), 1, &one);
         }},
        {"typed set",
         [](object *x) {
             atom one = L(1);
             typedmess(x, sym("doom"), 1, &one);
         }},
        {"direct set",
         [](object *x) {
             atom one = L(1);
             object_method(x, sym("doom"), W(1), &one);
         }},
        {"typed get", [](object *x) { typedmess(x, sym("getdoomed"), 0, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The counter is global and each case expects exactly one free, so it starts again from
        // zero.
        g_doomed_freed = 0;
        object *x = object_alloc(doomed_class());
        ASSERT_NE(x, nullptr);
        c.run(x);
        // 0 would mean that the object was never freed, 2 that it was freed again after the call.
        // The test does not free x itself, as the accessor has already done so.
        EXPECT_EQ(g_doomed_freed, 1);
    }
}

// -------------------------------------------------- creation arguments

TEST(AttrObjectArgs, OffsetOfTheFirstAtName)
{
    struct Case {
        const char *text;
        long expected;
    };
    // Only an @ at the start of a symbol counts, so "x@y 1" has no attribute and gives its full
    // count of 2. Quotes are gone after parsing, so "@c" in quotes counts like any other.
    const Case cases[] = {
        {"1 2 @x 3", 2}, {"1 2 3", 3}, {"@x", 0}, {"a b \"@c\"", 2}, {"x@y 1", 2},
    };
    for (const Case &c : cases) {
        long ac = 0;
        atom *av = nullptr;
        atom_setparse(&ac, &av, c.text);
        EXPECT_EQ(attr_args_offset(static_cast<short>(ac), av), c.expected) << c.text;
        sysmem_freeptr(av);
    }
    atom a = S("@x");
    // With no atoms to look at, the count comes back as it was given: 0, 3 for a null array, and
    // even -2.
    EXPECT_EQ(attr_args_offset(0, &a), 0);
    EXPECT_EQ(attr_args_offset(3, nullptr), 3);
    EXPECT_EQ(attr_args_offset(-2, &a), -2);
}

TEST(AttrObjectArgs, RunsTable)
{
    // One row is one creation. Size and gain are compared as text, in which a float of zero reads
    // "0."; posted lists every message expected, in order.
    struct Case {
        const char *args;
        long nargs;
        const char *size, *color, *gain;
        std::vector<std::string> posted;
    };
    const Case cases[] = {
        {"1 2 @size 3 4 @color red", 2, "3 4", "red", "0.", {}},
        {"@size", 0, "", "", "0.", {}},                        // alone: nothing
        {"@size 1 2 @color", 0, "1 2", "", "0.", {}},          // last @name ignored
        {"@color @size 1", 0, "1", "", "0.", {}},              // empty run still sent
        {"@gain 0.5 0.9", 0, "", "", "0.5", {}},               // extra values ignored
        {"@gain 7", 0, "", "", "1.", {}},                      // set filter applies
        {"@bogus 1 @color green", 0, "", "green", "0.",
         {"attr_object_test_thing: \"bogus\" is not a valid attribute argument"}},
        {"@hidden 4 @size 9", 0, "9", "", "0.",
         {"attr_object_test_thing: \"hidden\" is not a valid attribute argument"}},
        {"@gain foo", 0, "", "", "0.", {"foo: bad number"}},  // bad value
        {"\"@color\" yellow", 0, "", "yellow", "0.", {}},      // quoted text counts too
        {"5 @ 6", 1, "", "", "0.",
         {"attr_object_test_thing: \"\" is not a valid attribute argument"}},
    };
    for (const Case &c : cases) {
        // Made before the thing, since the messages are posted while the thing is being created.
        PostRecorder rec;
        ThingPtr t(c.args);
        ASSERT_NE(t.x, nullptr) << c.args;
        EXPECT_EQ(t.x->nargs, c.nargs) << c.args;
        EXPECT_EQ(value(t.ob(), "size"), c.size) << c.args;
        // Read from the field, where a color that was never set is a null pointer; it is turned
        // into an empty string to match the table.
        EXPECT_EQ(t.x->color ? std::string(t.x->color->name) : std::string(), c.color) << c.args;
        EXPECT_EQ(value(t.ob(), "gain"), c.gain) << c.args;
        // The whole list is compared, so rows with an empty list also check that nothing is
        // posted.
        EXPECT_EQ(rec.texts(), c.posted) << c.args;
        // Only the messages about invalid arguments are checked for the error kind; "foo: bad
        // number" is compared by its text alone.
        for (const auto &row : rec.rows()) {
            if (row.text.find("valid attribute") != std::string::npos) {
                EXPECT_EQ(row.kind, KIV_POST_KIND_ERROR);
            }
        }
    }
}

// ---------------------------------------------------- names and lookups

TEST(AttrObjectNames, ClassNamesThenOwnNamesWithoutDuplicates)
{
    static kivclass *c = [] {
        kivclass *k = class_new("attr_object_test_ab", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_addattr_parse(k, "a", sym("long"), 0, "1");
        class_addattr_parse(k, "b", sym("long"), 0, "2");
        class_register(sym("nobox"), k);
        return k;
    }();
    object *x = object_alloc(c);
    long n = 0;
    symbol **names = nullptr;
    EXPECT_EQ(object_attr_getnames(x, &n, &names), 0);
    ASSERT_EQ(n, 2);
    sysmem_freeptr(names);

    // The class already has a "b", so this one hides it and must not add a second entry: a, b and
    // c make 3 names, not 4.
    ASSERT_EQ(object_addattr_parse(x, "b", sym("long"), 0, "20"), 0);
    ASSERT_EQ(object_addattr_parse(x, "c", sym("long"), 0, "30"), 0);
    EXPECT_EQ(object_attr_getnames(x, &n, &names), 0);
    ASSERT_EQ(n, 3);
    // The order of the two class names is left open, hence the set. The object's own new name has
    // to come after them.
    EXPECT_EQ(std::set<symbol *>(names, names + 2), (std::set<symbol *>{sym("a"), sym("b")}));
    EXPECT_EQ(names[2], sym("c"));
    sysmem_freeptr(names);

    // The object's own attribute wins over the class's.
    EXPECT_EQ(value(x, "b"), "20");
    EXPECT_EQ(value(x, "a"), "1");
    object_free(x);
}

TEST(AttrObjectNames, ClassesWithoutAttributeMessages)
{
    static kivclass *c = [] {
        kivclass *k = class_new("attr_object_test_noattr", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_addattr_parse(k, "a", sym("long"), 0, "1");
        // The class does have an attribute, "a"; the flag alone is what keeps it out of the names
        // and of the message lookup below.
        k->flags |= CLASS_FLAG_NOATTRIBUTES;
        class_register(sym("nobox"), k);
        return k;
    }();
    object *x = object_alloc(c);
    // Any number that no real answer would give, so that a call which leaves the count alone can
    // be told from one that sets it to 0.
    long n = 7;
    symbol **names = nullptr;
    EXPECT_EQ(object_attr_getnames(x, &n, &names), 0);
    EXPECT_EQ(n, 7);   // unchanged
    EXPECT_EQ(object_attr_method(x, sym("a"), nullptr, nullptr), nullptr);
    object_free(x);
}

// A class that serves its attributes itself: "attr_get" answers one shared
// attribute for the name "dynamic", "attr_getnames" lists it, and
// "attr_gettarget" sends every value to a second object.
object *g_dynamic;
object *g_target;
int g_attr_get_calls;

// Null for every other name makes the attribute lookup report that nothing was found.
object *hooks_attr_get(object *, symbol *name)
{
    g_attr_get_calls++;
    return name == gensym("dynamic") ? g_dynamic : nullptr;
}

object *hooks_attr_gettarget(object *, symbol *)
{
    // The same target whatever the attribute, so each value read or written goes to that object
    // and not to the one that was asked.
    return g_target;
}

kiv_err hooks_attr_getnames(object *, long *count, symbol ***names)
{
    *count = 1;
    *names = static_cast<symbol **>(sysmem_newptr(sizeof(symbol *)));
    (*names)[0] = gensym("dynamic");
    // The array was allocated with sysmem_newptr because the caller of object_attr_getnames
    // releases it with sysmem_freeptr.
    return 0;
}

kivclass *hooks_class()
{
    static kivclass *c = [] {
        // As large as a Thing, so the offset of color that the shared attribute uses lies inside
        // these objects too. The target hook is what decides that the value is written elsewhere.
        kivclass *k = class_new("attr_object_test_hooks", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addmethod(k, M(hooks_attr_get), "attr_get", A_CANT, 0);
        class_addmethod(k, M(hooks_attr_gettarget), "attr_gettarget", A_CANT, 0);
        class_addmethod(k, M(hooks_attr_getnames), "attr_getnames", A_CANT, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(AttrObjectHooks, ClassServesItsAttributesAndTargets)
{
    ThingPtr target;
    g_target = target.ob();
    // Must be set, like g_target, before x is asked for an attribute, as the hooks only return
    // these globals. The attribute belongs to no class and is freed by the test at the end.
    g_dynamic = attr_offset_new("dynamic", sym("symbol"), 0, nullptr, nullptr, offsetof(Thing, color));
    object *x = object_alloc(hooks_class());
    Listener on_x(x), on_target(target.ob());

    // Set to zero here because setting up the object and the listeners may already have used the
    // hook. Two lookups must then make two calls, with no answer remembered in between.
    g_attr_get_calls = 0;
    EXPECT_EQ(object_attr_get(x, sym("dynamic")), g_dynamic);
    EXPECT_EQ(object_attr_get(x, sym("other")), nullptr);
    EXPECT_EQ(g_attr_get_calls, 2);
    EXPECT_EQ(object_attr_gettarget(x, sym("dynamic")), target.ob());

    EXPECT_EQ(object_attr_setsym(x, sym("dynamic"), sym("gold")), 0);
    EXPECT_EQ(target.x->color, sym("gold"));   // written into the target
    EXPECT_EQ(value(x, "dynamic"), "gold");
    // One set notifies twice, once from the object that was asked and once from the target that
    // was written, each with its own listener.
    EXPECT_EQ(on_x.modified().size(), 1u);
    ASSERT_EQ(on_target.modified().size(), 1u);   // the target notifies too
    EXPECT_EQ(on_target.modified()[0].sender, target.ob());

    long n = 0;
    symbol **names = nullptr;
    EXPECT_EQ(object_attr_getnames(x, &n, &names), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(names[0], sym("dynamic"));
    sysmem_freeptr(names);

    object_free(g_dynamic);
    object_free(x);
}

// ------------------------------------------------------------- object boxes

struct Box {
    object ob;
    object *held;
};

// Stands in for the kernel's hook that finds the object in a box. An empty box answers with
// itself.
object *box_held(object *box)
{
    auto *b = reinterpret_cast<Box *>(box);
    return b->held ? b->held : box;
}

TEST(AttrObjectBox, SettingThroughABoxSetsTheHeldObjectAndNotifiesFromTheBox)
{
    static kivclass *c = [] {
        kivclass *k = class_new("newobj", nullptr, nullptr, sizeof(Box), nullptr, 0);
        class_addattr_parse(k, "boxonly", sym("long"), 0, "1");
        return k;
    }();
    ThingPtr held;
    auto *box = reinterpret_cast<Box *>(object_alloc(c));
    box->held = held.ob();
    // The hook is global to the kernel, so it is put back by kiv_hooks_reset before the test ends.
    g_kiv_hooks.jbox_get_object = box_held;
    {
        // In a block of their own, so that both listeners detach while the box and the hook still
        // exist.
        Listener on_box(&box->ob), on_held(held.ob());
        EXPECT_EQ(object_attr_setsym(&box->ob, sym("color"), sym("navy")), 0);
        EXPECT_EQ(held.x->color, sym("navy"));
        EXPECT_EQ(value(&box->ob, "color"), "navy");
        EXPECT_TRUE(object_attr_getdirty(held.ob(), sym("color")));
        // The reverse of the hooks test above: the value lands in the held object, but only the
        // box tells its clients.
        ASSERT_EQ(on_box.modified().size(), 1u);
        EXPECT_EQ(on_box.modified()[0].sender, &box->ob);
        EXPECT_TRUE(on_held.modified().empty());

        // The box's own attribute is found first.
        EXPECT_EQ(object_attr_setlong(&box->ob, sym("boxonly"), 5), 0);
        EXPECT_EQ(value(&box->ob, "boxonly"), "5");
        // -1 because neither the box nor the thing it holds has such an attribute.
        EXPECT_EQ(object_attr_setlong(&box->ob, sym("nothing"), 5), -1);
    }
    kiv_hooks_reset();
    object_free(box);
}

// ------------------------------------------------- attributes of attributes

TEST(AttrObjectAttrAttrs, DeclaredWithTheClass)
{
    ThingPtr t;
    kivclass *c = thing_class();
    object *label = class_attr_attr_get(c, sym("color"), sym("label"));
    ASSERT_NE(label, nullptr);
    // The same pointer and not an equal copy: as long as a thing has changed nothing, it shares
    // the attributes of its class.
    EXPECT_EQ(object_attr_attr_get(t.ob(), sym("color"), sym("label")), label);
    EXPECT_EQ(object_attr_getsym(object_attr_get(t.ob(), sym("color")), sym("label")),
              sym("Colour of the thing"));
    EXPECT_EQ(object_attr_getsym(object_attr_get(t.ob(), sym("color")), sym("style")), sym("rgba"));
    EXPECT_EQ(object_attr_attr_getlong(t.ob(), sym("size"), sym("order")), 3);

    long ac = 0;
    atom *av = nullptr;
    EXPECT_EQ(class_attr_attr_getvalueof(c, sym("color"), sym("category"), &ac, &av), 0);
    EXPECT_EQ(text_of(ac, av), "Look");
    sysmem_freeptr(av);

    EXPECT_EQ(class_attr_addattr_parse(c, "nothing", "label", sym("symbol"), 0, "x"), -1);
    EXPECT_EQ(class_attr_attr_get(c, sym("nothing"), sym("label")), nullptr);
}

TEST(AttrObjectAttrAttrs, AnObjectGetsItsOwnCopyBeforeChangingThem)
{
    ThingPtr t, other;
    // The first change to an attribute-attribute gives this object its own color attribute, and
    // the new label goes on that copy.
    ASSERT_EQ(object_attr_addattr_parse(t.ob(), "color", "label", sym("symbol"), 0, "Mine"), 0);
    object *own = object_attr_get(t.ob(), sym("color"));
    EXPECT_NE(own, class_attr_get(thing_class(), sym("color")));
    EXPECT_EQ(object_attr_getsym(own, sym("label")), sym("Mine"));
    // The class's attribute and other objects keep theirs.
    EXPECT_EQ(object_attr_getsym(object_attr_get(other.ob(), sym("color")), sym("label")),
              sym("Colour of the thing"));
    // The copy still reads and writes the object's field.
    object_attr_setsym(t.ob(), sym("color"), sym("ochre"));
    EXPECT_EQ(t.x->color, sym("ochre"));

    atom order = L(9);
    // Setting a symbol attribute to the number 9 is accepted, but reading it as a long then gives
    // 0, as the next line shows.
    EXPECT_EQ(object_attr_attr_setvalueof(t.ob(), sym("color"), sym("label"), 1, &order), 0);
    EXPECT_EQ(object_attr_attr_getlong(t.ob(), sym("color"), sym("label")), 0);   // a symbol attribute
    // The object has its own copy by now, and asking for one again is still a success.
    EXPECT_EQ(object_attr_enforcelocal(t.ob(), sym("color")), 0);
}

TEST(AttrObjectAttrAttrs, EnforcingANameWithoutAttributeIsAnError)
{
    ThingPtr t;
    PostRecorder rec;
    EXPECT_EQ(object_attr_enforcelocal(t.ob(), sym("nothing")), -1);
    EXPECT_EQ(object_attr_addattr_parse(t.ob(), "nothing", "label", sym("symbol"), 0, "x"), -1);
    auto rows = rec.rows();
    // One error from each of the two calls: adding to a missing attribute posts an error as well
    // as returning -1.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, KIV_POST_KIND_ERROR);
    EXPECT_EQ(rows[0].text, "object_attr_enforcelocal: could not enforce nothing in attr_object_test_thing");
}

// --------------------------------------------- attributes with a first value

TEST(AttrObjectMade, AttributesMadeWithAValue)
{
    ThingPtr t;
    // Has to come before the table, because attribute "d" takes its first value from size at the
    // moment it is made.
    object_attr_setparse(t.ob(), sym("size"), "7 8");
    struct Case {
        object *attr;
        const char *expected;
    };
    const Case cases[] = {
        {attribute_new_atoms("a", sym("symbol"), 0, 0, nullptr), ""},   // one empty symbol
        {attribute_new_parse("b", sym("float64"), 0, "1 2.5"), "1. 2.5"},
        {attribute_new_format("c", sym("long"), 0, "lsl", 1, sym("2"), 3), "1 2 3"},
        {attribute_new_attrval("d", sym("long"), 0, sym("size"), t.ob()), "7 8"},
        {attribute_new_objval("e", sym("symbol"), 0, t.ob()), "\"object (attr_object_test_thing)\""},
        {attribute_new_binbuf("f", sym("long"), 0, nullptr), ""},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.attr, nullptr) << c.expected;
        long ac = 0;
        atom *av = nullptr;
        // No object is passed, since these attributes hold their values themselves and have no
        // field in another object.
        object_method(c.attr, sym("get"), nullptr, &ac, &av);
        EXPECT_EQ(text_of(ac, av), c.expected);
        // An empty text could mean no atoms or one empty symbol; the count shows that it is the
        // second.
        if (c.attr == cases[0].attr) {
            ASSERT_EQ(ac, 1);
            EXPECT_EQ(av[0].value.sym, sym(""));
        }
        sysmem_freeptr(av);
        // None of these was added to a class or an object, so each is the test's to free.
        object_free(c.attr);
    }
}

// The same text made into attributes again and again (as class set-up
// does) reads alike each time, whatever its length or count of values,
// and each attribute keeps a value of its own.
TEST(AttrObjectMade, TheSameTextMadeTwiceGivesTwoAttributesOfTheSameValue)
{
    const std::string many = "1 2 3 4 5 6 7 8 9 10 11 12";
    const std::string long_text = "\"" + std::string(80, 'w') + "\"";
    struct Case {
        const char *type;
        std::string text, expected;
    } cases[] = {
        {"long", "1", "1"},
        {"symbol", "\"Presentation Rectangle\"", "\"Presentation Rectangle\""},
        {"float64", "0. 0. 0. 0.", "0. 0. 0. 0."},
        {"atom", "regular bold italic \"bold italic\"", "regular bold italic \"bold italic\""},
        {"long", many, many},                          // more values than are kept
        {"symbol", long_text, std::string(80, 'w')},   // a text longer than is kept
        {"long", "", ""},
        {"symbol", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type + (" " + c.text));
        object *first = attribute_new_parse("t", sym(c.type), 0, c.text.c_str());
        object *second = attribute_new_parse("t", sym(c.type), 0, c.text.c_str());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        auto get = [](object *a) {
            long ac = 0;
            atom *av = nullptr;
            object_method(a, sym("get"), nullptr, &ac, &av);
            std::string out = text_of(ac, av);
            sysmem_freeptr(av);
            return out;
        };
        EXPECT_EQ(get(first), c.expected);
        EXPECT_EQ(get(second), c.expected);
        atom other = S("other");
        // Changes the first attribute only. If both shared one stored value, the second would now
        // read "other".
        object_method(first, sym("set"), nullptr, W(1), &other);
        EXPECT_EQ(get(second), c.expected) << "a change to one reached the other";
        object_free(first);
        object_free(second);
    }
    // The text is read by the reader switched on when the attribute is
    // made: the older one reads a quoted number as a number.
    auto first_type = [](const char *text) {
        object *a = attribute_new_parse("t", sym("atom"), 0, text);
        long ac = 0;
        atom *av = nullptr;
        object_method(a, sym("get"), nullptr, &ac, &av);
        // The type is taken before the atoms are freed; no atoms at all counts as A_NOTHING.
        const long type = ac > 0 ? av[0].type : A_NOTHING;
        sysmem_freeptr(av);
        object_free(a);
        return type;
    };
    EXPECT_EQ(first_type("\"12\""), A_SYM);
    // Returns the former setting, which is put back two lines below, as the choice of reader is
    // global and would carry over into other tests.
    const long reader = cmdlex_setoldreadatom(1);
    EXPECT_EQ(first_type("\"12\""), A_LONG);
    cmdlex_setoldreadatom(reader);
    EXPECT_EQ(first_type("\"12\""), A_SYM);
}

TEST(AttrObjectMade, AddersOnObjectsAndObjectsMadeFromValues)
{
    ThingPtr t;
    ASSERT_EQ(object_addattr_atoms(t.ob(), "n", sym("long"), 0, 0, nullptr), 0);
    ASSERT_EQ(object_addattr_format(t.ob(), "f", sym("float64"), 0, "ll", 1, 2), 0);
    EXPECT_EQ(value(t.ob(), "f"), "1. 2.");
    EXPECT_EQ(value(t.ob(), "n"), "");

    auto *made = static_cast<Thing *>(
        object_new_format(sym("nobox"), sym("attr_object_test_thing"), "lss", 1, sym("@color"), sym("jade")));
    ASSERT_NE(made, nullptr);
    // The format gives the atoms 1, @color and jade, so a single ordinary argument stands before
    // the first @name.
    EXPECT_EQ(made->nargs, 1);
    EXPECT_EQ(made->color, sym("jade"));
    // Takes the values of an attribute of made as its creation arguments. Size was never set
    // there, so the new thing is created from an empty list.
    auto *copy = static_cast<Thing *>(
        object_new_attrval(sym("nobox"), sym("attr_object_test_thing"), sym("size"), &made->ob));
    ASSERT_NE(copy, nullptr);
    object_free(copy);
    object_free(made);
}

// ------------------------------------------------------------- the lock

TEST(AttrObjectLock, RecursiveLockMadeOnFirstUse)
{
    ThingPtr t;
    EXPECT_EQ(object_attr_unlock(t.ob()), -1);   // never locked
    EXPECT_EQ(object_attr_lock(t.ob()), 0);
    EXPECT_EQ(object_attr_lock(t.ob()), 0);      // recursive
    // A setter may use the interface while the lock is held.
    EXPECT_EQ(object_attr_setsym(t.ob(), sym("color"), sym("red")), 0);
    EXPECT_EQ(object_attr_unlock(t.ob()), 0);
    // The lock was taken twice, so it takes the second unlock to free it.
    EXPECT_EQ(object_attr_unlock(t.ob()), 0);
    object *lock = nullptr;
    // The lock object is stored on the thing under the name "attr_lock". It is only looked up
    // here, so the test must not free it.
    EXPECT_EQ(object_obex_lookup(t.ob(), sym("attr_lock"), &lock), 0);
    EXPECT_EQ(object_classname(lock), sym("mutex_object"));
    EXPECT_EQ(kiv_debug_is_debugger_attached(), 0);
}

// How a second thread takes an object's lock: through the kernel's hold
// (the style code's way) or through the public lock.
enum class Taker { Hold, Lock };

void take(Taker how, object *x)
{
    if (how == Taker::Hold)
        kiv::attr_lock_hold(x);
    else
        object_attr_lock(x);
}

void give(Taker how, object *x)
{
    if (how == Taker::Hold)
        kiv::attr_lock_release(x);
    else
        object_attr_unlock(x);
}

// Polls until the flag is set; false past a generous deadline.
bool comes(const std::atomic<bool> &flag)
{
    // Uses the steady clock, which a change of the system time does not move. The limit only
    // matters when something is wrong, since the loop ends as soon as the flag is set.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A thread that takes the object's lock one way and says when it is in.
struct Contender {
    // Declared before the thread on purpose: members are initialised in order of declaration, and
    // the new thread may write to this flag at once.
    std::atomic<bool> in{false};
    std::thread thread;
    Contender(Taker how, object *x)
        : thread([this, how, x] {
              take(how, x);
              in = true;
              // Given back straight away, so a set flag means that the lock was obtained at some
              // time, not that it is still held.
              give(how, x);
          })
    {
    }
    // Waits for the thread, so the test must have released the lock by now or the two would wait
    // for each other. The check is for the test that has already joined the thread itself.
    ~Contender()
    {
        if (thread.joinable())
            thread.join();
    }
    // Still outside after a while (a pause, not a deadline: a wrong
    // answer can only come late, never early).
    bool kept_out()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !in.load();
    }
};

TEST(AttrObjectLock, AHoldMakesNoLockObjectAndKeepsEveryOtherThreadOut)
{
    for (Taker other : {Taker::Hold, Taker::Lock}) {
        SCOPED_TRACE(other == Taker::Hold ? "other thread holds" : "other thread locks");
        ThingPtr t;
        kiv::attr_lock_hold(t.ob());
        kiv::attr_lock_hold(t.ob());   // recursive
        object *lock = nullptr;
        // Two holds have been taken and still no lock object exists; lock stays null.
        object_obex_lookup(t.ob(), sym("attr_lock"), &lock);
        EXPECT_EQ(lock, nullptr);
        EXPECT_EQ(object_attr_unlock(t.ob()), -1);   // not locked the public way
        // A setter may use the interface while the object is held.
        EXPECT_EQ(object_attr_setsym(t.ob(), sym("color"), sym("red")), 0);
        {
            // The block ends with the thread joined, so the steps after it find the lock free.
            Contender c(other, t.ob());
            EXPECT_TRUE(c.kept_out());
            kiv::attr_lock_release(t.ob());
            EXPECT_TRUE(c.kept_out());   // one hold left
            kiv::attr_lock_release(t.ob());
            EXPECT_TRUE(comes(c.in));
        }
        // A hold taken once the lock object exists goes through it.
        EXPECT_EQ(object_attr_lock(t.ob()), 0);
        {
            Contender c(Taker::Hold, t.ob());
            EXPECT_TRUE(c.kept_out());
            // Here the test has the public lock and the other thread wants a hold, so this unlock
            // is what lets it in.
            EXPECT_EQ(object_attr_unlock(t.ob()), 0);
            EXPECT_TRUE(comes(c.in));
        }
    }
}

TEST(AttrObjectLock, LockingWhileHeldKeepsOthersOutUntilTheHoldEnds)
{
    for (Taker other : {Taker::Hold, Taker::Lock}) {
        SCOPED_TRACE(other == Taker::Hold ? "other thread holds" : "other thread locks");
        ThingPtr t;
        kiv::attr_lock_hold(t.ob());
        // Started before the lock object exists, so the other thread may already be waiting when
        // the lock below creates it.
        Contender c(other, t.ob());
        EXPECT_TRUE(c.kept_out());
        // Locked the public way on top of the hold: the other thread waits
        // for the hold, not only for the lock object made now.
        EXPECT_EQ(object_attr_lock(t.ob()), 0);
        object *lock = nullptr;
        EXPECT_EQ(object_obex_lookup(t.ob(), sym("attr_lock"), &lock), 0);
        EXPECT_EQ(object_classname(lock), sym("mutex_object"));
        // Gives back only the public lock; the hold taken first remains, and the other thread must
        // stay out.
        EXPECT_EQ(object_attr_unlock(t.ob()), 0);
        EXPECT_TRUE(c.kept_out());
        kiv::attr_lock_release(t.ob());
        EXPECT_TRUE(comes(c.in));
        // The flag is set before the other thread gives the lock back. Joining makes sure that it
        // has done so, and the checks below then see the lock really free.
        c.thread.join();
        // Every hold was given back: the lock is free, and a release too
        // many is refused as for any lock not held.
        EXPECT_EQ(object_attr_lock(t.ob()), 0);
        EXPECT_EQ(object_attr_unlock(t.ob()), 0);
        EXPECT_NE(object_attr_unlock(t.ob()), 0);
    }
}

TEST(AttrObjectLock, ThreadsTakingTheLockBothWaysNeverOverlap)
{
    ThingPtr t, u;
    // Two objects, so that holds of one never stand in for the other's.
    long counts[2] = {0, 0};
    // Number of threads inside the locked part for each object. It is atomic, so that an overlap
    // is counted correctly even if the lock fails to prevent it.
    std::atomic<int> inside[2] = {0, 0};
    std::atomic<bool> overlap{false};
    constexpr int kThreads = 4, kRounds = 400;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; n++)
        threads.emplace_back([&, n] {
            for (int r = 0; r < kRounds; r++) {
                // Neighbouring threads start on different objects and each changes over every
                // round, so all 4 threads spend 200 of their 400 rounds on each.
                const int which = (n + r) % 2;
                object *x = which ? u.ob() : t.ob();
                // Half the threads lock the public way now and then, which
                // makes the lock object at some point mid-run.
                const Taker how = (n % 2 && r % 7 == 3) ? Taker::Lock : Taker::Hold;
                take(how, x);
                take(Taker::Hold, x);   // recursive, mixed
                // fetch_add returns the count before the addition; anything but 0 means that
                // another thread was already inside.
                if (inside[which].fetch_add(1) != 0)
                    overlap = true;
                // A plain long that only the lock protects, so two threads inside at once could
                // also lose an addition and spoil the totals.
                counts[which]++;
                inside[which].fetch_sub(1);
                // Released in the reverse order of taking, the inner hold first.
                give(Taker::Hold, x);
                give(how, x);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counts[0] + counts[1], kThreads * kRounds);
    // Half of the 1600 rounds, 800, fall on each object; the total alone would not show rounds
    // counted for the wrong one.
    EXPECT_EQ(counts[0], kThreads * kRounds / 2);
}

TEST(AttrObjectText, AttributeTextOfAnObjectsValue)
{
    ThingPtr t("@size 1 2 3 4");
    object *size = object_attr_get(t.ob(), sym("size"));
    long n = 0;
    char *text = nullptr;
    // The attribute writes the thing's value as text. Of the four values three are shown,
    // separated by commas, and " ..." stands for the rest. The method returns its error code as a
    // pointer, hence the cast, and the text is the caller's to free.
    EXPECT_EQ(reinterpret_cast<kiv_err>(object_method(size, sym("gettext"), t.ob(), &n, &text, W(3),
                                                     W(0), W(ATOM_GETTEXT_COMMA_DELIM))),
              0);
    EXPECT_STREQ(text, "1, 2, 3 ...");
    sysmem_freeptr(text);
}

} // namespace
