// What runs a patcher and keeps its state: host devices, projects, the
// parameter hub and its snapshots, the latency attribute and attribute
// definers, class factories and overridden prototypes. Hubs, snapshot
// lists, projects, devices and defaults are small recording objects made
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernel/dispatch.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_notifications.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/test_pump.h"

using namespace kivtest::atoms;
using kivtest::M;
using ptest::PatcherTest;

namespace {

// Short form of gensym; equal texts give the same pointer, which is why the tests can compare
// symbols with EXPECT_EQ.
symbol *sym(const char *s)
{
    return gensym(s);
}

// Stands in for a hub, a device, a project, a signal chain, local
// defaults, an attribute definer, a box's object or a patcher's client:
// each message it gets is logged, with what it read.
struct Recorder {
    // First member, so that an object pointer and a Recorder pointer can be cast to each other.
    object ob;
    // The kernel's slot for what is attached to one object. recorder_class tells the class its
    // offset, and nothing here reads it directly.
    void *obex;
    // A pointer and not a member, because object_alloc runs no C++ constructor. recorder() makes
    // it and rec_free deletes it, so a copy of this pointer is valid only until the object is
    // freed.
    std::vector<std::string> *log;
    // Readable and writable as the attribute "pluginvol". recorder() sets it to -1, so a test can
    // tell that nobody wrote to it.
    atom_long pluginvol;
    void *hasparameters; // the answer to "hasparameters"
    double gain;         // an attribute definer's own state
    void *args[4];       // the arguments of "getcpuusage_forpatcher"
};

void rec_log(Recorder *x, const std::string &row)
{
    x->log->push_back(row);
}

// Registered as the class's free function, so it runs within object_free. It deletes the log
// alone; the memory of the object itself belongs to the kernel.
void rec_free(Recorder *x)
{
    delete x->log;
}

void *rec_hasparameters(Recorder *x)
{
    rec_log(x, "hasparameters");
    return x->hasparameters;
}

// The caller owns the dictionary and this only adds to it. The value 0.5 is what the payload test
// later finds under "valuedictionary".
void rec_getvaluedictionary(Recorder *x, _dictionary *d)
{
    rec_log(x, "getvaluedictionary");
    dictionary_appendfloat(d, sym("gain"), 0.5);
}

// A missing "gain" is logged as -1. std::to_string writes six decimals, so 0.25 gives the row
// "setvaluedictionary 0.250000".
void rec_setvaluedictionary(Recorder *x, _dictionary *d)
{
    double gain = -1;
    dictionary_getfloat(d, sym("gain"), &gain);
    rec_log(x, "setvaluedictionary " + std::to_string(gain));
}

void rec_backtodefault(Recorder *x)
{
    rec_log(x, "backtodefault");
}

// Keeps the bare pointers without reading through them, so the test can check which address
// arrived in which place.
void rec_cpuusage(Recorder *x, void *p, void *a, void *b, void *c)
{
    rec_log(x, "getcpuusage_forpatcher");
    x->args[0] = p;
    x->args[1] = a;
    x->args[2] = b;
    x->args[3] = c;
}

// Serves both "refpatcher" and "derefpatcher" and logs nothing. Several tests compare a whole log
// or expect it empty, and a row from here would break them.
void rec_refpatcher(Recorder *, object *) {}

// Turns the code back into text with the highest byte first; the fifth char ends the string. Going
// through uint32_t drops the upper half of a 64-bit long and keeps the shifts unsigned.
void rec_setqkvdtype(Recorder *x, long code)
{
    const auto v = static_cast<uint32_t>(code);
    const char text[5] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v), 0};
    rec_log(x, std::string("setqkvdtype ") + text);
}

void rec_vis(Recorder *x)
{
    rec_log(x, "vis");
}

// The path stays null when the dictionary has no "boxpath"; the row then ends in "?" and no null
// name is read.
void rec_applysnapshot(Recorder *x, _dictionary *d)
{
    symbol *path = nullptr;
    dictionary_getsym(d, sym("boxpath"), &path);
    rec_log(x, std::string("applysnapshot ") + (path ? path->name : "?"));
}

void rec_aftersnapshotrestore(Recorder *x)
{
    rec_log(x, "aftersnapshotrestore");
}

// Makes a new dictionary on each call and keeps no pointer to it, so it passes to the caller. The
// log therefore shows how often a prototype was really made, as opposed to taken from the
// patcher's store.
_dictionary *rec_createoverridenprototype(Recorder *x, kivclass *c)
{
    rec_log(x, std::string("createoverridenprototype ") + c->name->name);
    _dictionary *d = dictionary_new();
    dictionary_appendfloat(d, sym("fontsize"), 18.0);
    return d;
}

// Stands for reading saved state when a patcher is made. The gain is reset to -1 first, so a
// dictionary without the entry, or no dictionary, leaves -1 and not a value from before. The
// object that would receive attributes is ignored.
void rec_defineattributes(Recorder *x, object *, _dictionary *d)
{
    x->gain = -1;
    if (d)
        dictionary_getfloat(d, sym("gain"), &x->gain);
    rec_log(x, "defineattributes");
}

// The counterpart of rec_defineattributes: it writes the same key from the same field, which lets
// a test send a value through a save and a load.
void rec_saveattributes(Recorder *x, object *, _dictionary *d)
{
    dictionary_appendfloat(d, sym("gain"), x->gain);
    rec_log(x, "saveattributes");
}

// A hub's parameters, or a project's own dictionary, as a save writes them.
void rec_appendtodictionary(Recorder *x, _dictionary *d)
{
    dictionary_appendlong(d, sym("hubvalue"), 1);
    rec_log(x, "appendtodictionary");
}

// Returns a fresh dictionary that the caller takes over; "projectname" is the mark the save test
// looks for inside the "project" entry.
void *rec_serialize(Recorder *x)
{
    rec_log(x, "serialize");
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, sym("projectname"), sym("song"));
    return d;
}

// Only the message's name is logged, so a row reads "notify aftersnapshotrestore" whoever sent it.
void rec_notify(Recorder *x, symbol *, symbol *msg, void *, void *)
{
    rec_log(x, std::string("notify ") + msg->name);
}

// Returns the recorder class of that name and makes it on first use. The classes differ in name
// alone, which matters where the patcher's code knows an object by its class; methods and layout
// are the same for each.
kivclass *recorder_class(const char *name)
{
    // Never destroyed: the classes live to the end of the program.
    static auto *made = new std::map<std::string, kivclass *>;
    // operator[] adds a null entry for a new name. The reference stays good in a std::map, so the
    // assignment below fills the cache itself.
    kivclass *&c = (*made)[name];
    if (c)
        return c;
    c = class_new(name, nullptr, M(rec_free), sizeof(Recorder), nullptr, 0);
    class_obexoffset_set(c, offsetof(Recorder, obex));
    // One table for all the roles a recorder plays. The functions have different signatures, so M
    // turns each into the kernel's plain method type; the caller must pass exactly the arguments
    // the function declares.
    struct {
        method fn;
        const char *name;
    } const methods[] = {
        {M(rec_hasparameters), "hasparameters"},
        {M(rec_getvaluedictionary), "getvaluedictionary"},
        {M(rec_setvaluedictionary), "setvaluedictionary"},
        {M(rec_backtodefault), "backtodefault"},
        {M(rec_cpuusage), "getcpuusage_forpatcher"},
        {M(rec_refpatcher), "refpatcher"},
        {M(rec_refpatcher), "derefpatcher"},
        {M(rec_setqkvdtype), "setqkvdtype"},
        {M(rec_vis), "vis"},
        {M(rec_applysnapshot), "applysnapshot"},
        {M(rec_aftersnapshotrestore), "aftersnapshotrestore"},
        {M(rec_createoverridenprototype), "createoverridenprototype"},
        {M(rec_defineattributes), "defineattributes"},
        {M(rec_saveattributes), "saveattributes"},
        {M(rec_appendtodictionary), "appendtodictionary"},
        {M(rec_serialize), "serialize"},
        {M(rec_notify), "notify"},
    };
    // A_CANT marks the messages as direct ones: their C arguments are passed as they are, without
    // atoms or type checks.
    for (const auto &m : methods)
        class_addmethod(c, m.fn, m.name, A_CANT, 0);
    // The attribute is bound to the field by its offset, so a value set through the attribute can
    // be read straight from Recorder::pluginvol. It leaves no row in the log.
    class_addattr(c, attr_offset_new("pluginvol", sym("long"), 0, nullptr, nullptr,
                                     offsetof(Recorder, pluginvol)));
    class_register(sym("nobox"), c);
    return c;
}

// The fields are set by hand because object_alloc runs no constructor. The result belongs to the
// caller: pass it to own() to have the fixture free it, or leave it out when a patcher takes it
// over.
Recorder *recorder(const char *classname = "kivtestrecorder")
{
    auto *x = reinterpret_cast<Recorder *>(object_alloc(recorder_class(classname)));
    x->log = new std::vector<std::string>;
    x->pluginvol = -1;
    x->hasparameters = nullptr;
    x->gain = 0;
    return x;
}

using Log = std::vector<std::string>;

// An object of the class of that name in "nobox" (made with nothing but its
// header when no test made it before): devices and owners are known by
// their class alone.
object *plain_of(const char *classname)
{
    // Looked up first, so that a name that is already registered, by another test or by the
    // program, is used and not registered twice.
    kivclass *c = class_findbyname(sym("nobox"), sym(classname));
    if (!c) {
        c = class_new(classname, nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(sym("nobox"), c);
    }
    return object_alloc(c);
}

// The parameter takes an array of exactly five chars, so a literal of another length does not
// compile. Each char goes through uint8_t so that one above 127 is not sign-extended over its
// neighbours. "abcd" gives 0x61626364.
constexpr atom_long fourcc(const char (&s)[5])
{
    return atom_long(uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
                     uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3])));
}

// The hubs the stand-in parameter service hands out, by patcher, and the
// flags it was asked with.
std::map<object *, object *> g_hubs;
// Grows with each question, also when the patcher has no hub, so tests clear it before the calls
// they mean to check.
std::vector<long> g_hubflags;

// The flag is recorded before the lookup. A patcher that is not in the map gets null, so a
// subpatcher or a second patcher has no hub just because one exists.
object *hub_of(object *patcher, long flag)
{
    g_hubflags.push_back(flag);
    auto found = g_hubs.find(patcher);
    return found == g_hubs.end() ? nullptr : found->second;
}

// The stand-in snapshot lists: one per patcher that asks, which gives its
// owner the "snapshotvalid" attribute a real list gives it.
object *snapshotlist_for(object *patcher, object *)
{
    // The attribute is added to this one patcher and not to its class, then set to 0, the "not yet
    // valid" state that the restore test starts from.
    object_addattr(patcher, attribute_new("snapshotvalid", sym("long"), 0, nullptr, nullptr));
    object_attr_setlong(patcher, sym("snapshotvalid"), 0);
    // Not handed to own(), so the fixture does not free it; it goes to the patcher that asked.
    return &recorder("kivtestsnapshotlist")->ob;
}

class DevicesTest : public PatcherTest {
protected:
    // The base class runs first. The maps are globals and are emptied here so that no test sees
    // the hubs or flags of another.
    void SetUp() override
    {
        PatcherTest::SetUp();
        ASSERT_EQ(jpatcher_initclass(), 0);
        g_hubs.clear();
        g_hubflags.clear();
    }
    // The hub provider is removed first, so nobody is sent to a recorder while things are taken
    // down. Patchers given to keep() may still point at recorders and plain objects, so the base
    // class is torn down before these are freed.
    void TearDown() override
    {
        jpatcher_sethubprovider(nullptr);
        PatcherTest::TearDown();
        for (Recorder *r : recorders_)
            object_free(r);
        recorders_.clear();
        for (object *o : plain_)
            object_free(o);
        plain_.clear();
        g_hubs.clear();
    }
    // Notes the recorder for freeing in TearDown and returns it. Do not use it for an object that
    // a patcher will free, such as an embedded project, or it is freed twice.
    Recorder *own(Recorder *r)
    {
        recorders_.push_back(r);
        return r;
    }
    object *plain(const char *classname)
    {
        plain_.push_back(plain_of(classname));
        return plain_.back();
    }
    // The map entry ties the hub to this one patcher. The provider is shared and may be set again
    // by a second call; the earlier hubs stay in the map.
    Recorder *hub_for(_jpatcher *p)
    {
        Recorder *hub = own(recorder());
        g_hubs[&p->p_ob] = &hub->ob;
        jpatcher_sethubprovider(hub_of);
        return hub;
    }
    // A patcher made from a patcher dictionary with the store entries of
    // the table (the table stays the test's).
    _jpatcher *made_with(_hashtab *table, _dictionary *d = nullptr)
    {
        _dictionary *own_dict = d ? nullptr : dictionary_new();
        atom a;
        atom_setobj(&a, d ? d : own_dict);
        // The prototype is one setting for the whole program. It is in force only around the
        // creation and is reset right after, or each later patcher would receive the same entries.
        jpatcher_setobexprototype(table);
        auto *p = static_cast<_jpatcher *>(object_new_typed(sym("nobox"), sym("jpatcher"), 1, &a));
        jpatcher_setobexprototype(nullptr);
        if (own_dict)
            object_free(own_dict);
        return keep(p);
    }

private:
    std::vector<Recorder *> recorders_;
    std::vector<object *> plain_;
};

// ------------------------------------------------------- devices, projects

TEST_F(DevicesTest, TheDeviceOfTheHubHolderTellsWhereThePatcherRuns)
{
    struct Case {
        const char *device; // class of "##plugdevice##", or null for none
        long quil, kivtilde;
    };
    const Case cases[] = {
        {nullptr, 0, 0},
        {"quilowner", 1, 0},
        {"qdv_device", 1, 0},
        {"kivtilde_plugdevice", 0, 1},
        {"kivtestotherdevice", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device ? c.device : "no device");
        _jpatcher *top = keep(ptest::new_patcher());
        _jpatcher *sub = ptest::loaded_subpatcher(top);
        ASSERT_NE(sub, nullptr);
        object *device = c.device ? plain(c.device) : nullptr;
        // Stored on the top patcher alone. The subpatcher is asked the same questions below and
        // must find the answer through its hub holder. NOFREE leaves the device to the fixture.
        if (device)
            object_obex_storeflags(top, sym("##plugdevice##"), device, HASHTAB_FLAG_NOFREE);
        for (_jpatcher *p : {top, sub}) {
            EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("isinquil"))), c.quil);
            EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("isinkivtilde"))), c.kivtilde);
            // Starts as a value that is neither null nor a device, so a null result proves that
            // the call wrote its output.
            object *out = reinterpret_cast<object *>(1);
            object_method(p, sym("getplugdevice"), &out);
            EXPECT_EQ(out, device);
        }
    }
}

TEST_F(DevicesTest, TheHubHolderIsTheHighestPatcherOfTheNearestDevice)
{
    _jpatcher *top = keep(ptest::new_patcher());
    _jpatcher *mid = ptest::loaded_subpatcher(top);
    ASSERT_NE(mid, nullptr);
    _jpatcher *low = ptest::loaded_subpatcher(mid);
    ASSERT_NE(low, nullptr);
    object *a = plain("kivtestotherdevice");
    object *b = plain("kivtestotherdevice");
    // The rows share three patchers, so a row without a device at some level must take out the
    // entry the previous row may have left there.
    const auto place = [](_jpatcher *p, object *device) {
        if (device)
            object_obex_storeflags(p, sym("##plugdevice##"), device, HASHTAB_FLAG_NOFREE);
        else
            object_obex_chuck(p, sym("##plugdevice##"));
    };
    struct Case {
        const char *what;
        object *at_top, *at_mid, *at_low;
        _jpatcher *holder_of_low;
    };
    // The walk goes up for as long as the patcher above has the same device. With none anywhere,
    // null equals null up to the top. In the last row the top has the same device as the lowest,
    // but the middle has another, so the walk ends at the lowest and does not skip over it.
    const Case cases[] = {
        {"no device anywhere: the top-level patcher", nullptr, nullptr, nullptr, top},
        {"one device down to the lowest: the top", a, a, a, top},
        {"the same device from the middle down", b, a, a, mid},
        {"a device of the lowest alone", nullptr, nullptr, a, low},
        {"another device right above", a, b, a, low},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(top, c.at_top);
        place(mid, c.at_mid);
        place(low, c.at_low);
        EXPECT_EQ(jpatcher_get_hubholder(low), c.holder_of_low);
    }
    EXPECT_EQ(jpatcher_get_hubholder(nullptr), nullptr);
}

TEST_F(DevicesTest, APatcherHoldsADeviceDocumentWithAProjectAndTheMarker)
{
    for (bool project : {false, true}) {
        for (bool marker : {false, true}) {
            _jpatcher *p = keep(ptest::new_patcher());
            Recorder *proj = own(recorder("kivtestproject"));
            if (project)
                jpatcher_setproject(p, &proj->ob);
            // The marker is stored with a null value: its presence under the key is what counts,
            // not what it holds.
            if (marker)
                object_obex_storeflags(p, sym("##qkvd##"), nullptr, HASHTAB_FLAG_DATA);
            EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("holdsqkvd"))),
                      project && marker ? 1 : 0)
                << project << marker;
            // The project belongs to the fixture, so it is taken out before either side is freed.
            jpatcher_setproject(p, nullptr);
        }
    }
}

TEST_F(DevicesTest, EmbeddingAProjectHandsItTheDeviceEntriesAndASecondIsRefused)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // These two entries stand for what a device leaves in the patcher's store. Embedding passes
    // the first on as the attribute "pluginvol" and the second as the message "setqkvdtype".
    object_obex_storelong(p, sym("###pluginvol###"), -7);
    object_obex_storelong(p, sym("###qkvdtype###"), fourcc("abcd"));
    // The patcher frees the project it embeds: not owned by the test.
    Recorder *first = recorder("kivtestproject");
    Log *first_log = first->log;
    // The patcher is going to free the project, so the pointer itself can't be used to find out
    // whether it did. The weak reference can be asked safely after the free.
    weakref *first_alive = weakref_new(&first->ob);
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("embedproject"), first)), 0);
    EXPECT_EQ(p->p_project, &first->ob);
    EXPECT_EQ(object_attr_getobj(&p->p_ob, sym("project")), &first->ob);
    EXPECT_EQ(first->pluginvol, -7);
    // The stored code 0x61626364 arrives as 0x64636261: the four bytes are reversed on the way, so
    // "abcd" reads "dcba". The log holds this row alone, as the volume went through the attribute.
    EXPECT_EQ(*first_log, (Log{"setqkvdtype dcba"}));
    EXPECT_EQ(object_method(p, sym("getproject")), &first->ob);
    object_method(p, sym("showproject"));
    EXPECT_EQ(first_log->back(), "vis");

    // A refused project stays the caller's, so this one is owned by the fixture. It must be left
    // untouched as well: no volume, no type message.
    Recorder *second = own(recorder("kivtestproject"));
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("embedproject"), second)), -1);
    EXPECT_EQ(p->p_project, &first->ob);
    EXPECT_EQ(second->pluginvol, -1);
    EXPECT_TRUE(second->log->empty());
    // Null is refused like a second project, and does not serve as a way to remove the first.
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("embedproject"), nullptr)), -1);
    EXPECT_EQ(p->p_project, &first->ob);

    // A subpatcher finds the project of its top-level patcher.
    _jpatcher *sub = ptest::loaded_subpatcher(p);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(object_method(sub, sym("getproject")), &first->ob);

    // Frees the patcher now instead of at the end of the test, and the embedded project must go
    // with it.
    release(p);
    EXPECT_EQ(weakref_get(first_alive), nullptr) << "freed with its patcher";
    weakref_free(first_alive);
}

TEST_F(DevicesTest, EmbeddingWithoutDeviceEntriesSendsNoneAndTakesOverAProjectSetFromOutside)
{
    _jpatcher *p = keep(ptest::new_patcher());
    Recorder *outside = own(recorder("kivtestproject"));
    jpatcher_setproject(p, &outside->ob);
    // Not passed to own(): embedding makes the patcher its owner, as p_projectowned shows. The
    // project set from outside stays with the fixture and is only replaced.
    Recorder *embedded = recorder("kivtestproject");
    EXPECT_EQ(jpatcher_embedproject(p, &embedded->ob), 0);
    EXPECT_EQ(p->p_project, &embedded->ob);
    EXPECT_EQ(p->p_projectowned, 1);
    // Without the two store entries nothing is sent, not even a zero, so the recorder's starting
    // -1 is still there.
    EXPECT_EQ(embedded->pluginvol, -1);
    EXPECT_TRUE(embedded->log->empty());
    // The same project again is no second owner.
    EXPECT_EQ(jpatcher_embedproject(p, &embedded->ob), 0);
    EXPECT_EQ(p->p_project, &embedded->ob);
}

TEST_F(DevicesTest, ShowingOrAskingForAProjectWithoutOneDoesNothing)
{
    _jpatcher *p = keep(ptest::new_patcher());
    object_method(p, sym("showproject"));
    EXPECT_EQ(object_method(p, sym("getproject")), nullptr);
    EXPECT_EQ(jpatcher_getproject(nullptr), nullptr);
}

// -------------------------------------------------------------- the hub

TEST_F(DevicesTest, HubMessagesReachTheHubWithTheFlagAndNothingHappensWithoutOne)
{
    // First the patcher is asked with no provider set. Each message must then do nothing and
    // answer null, without failing.
    _jpatcher *p = keep(ptest::new_patcher());
    EXPECT_EQ(object_method(p, sym("gethub"), reinterpret_cast<void *>(1)), nullptr);
    object_method_typed(p, sym("backtodefault"), 0, nullptr, nullptr);
    EXPECT_EQ(object_method(p, sym("cansnapshot")), nullptr) << "no list, no message";
    EXPECT_EQ(jpatcher_cansnapshot(p), nullptr);

    Recorder *hub = hub_for(p);
    g_hubflags.clear();
    EXPECT_EQ(object_method(p, sym("gethub"), reinterpret_cast<void *>(1)), &hub->ob);
    EXPECT_EQ(object_method(p, sym("gethub"), nullptr), &hub->ob);
    // The argument of "gethub" reaches the provider unchanged, in the order of the calls: 1, then
    // 0.
    EXPECT_EQ(g_hubflags, (std::vector<long>{1, 0}));
    std::vector<atom> which = {S("all")};
    // Sent once with an argument and once without; the hub gets the message both times.
    object_method_typed(p, sym("backtodefault"), 1, which.data(), nullptr);
    object_method_typed(p, sym("backtodefault"), 0, nullptr, nullptr);
    EXPECT_EQ(*hub->log, (Log{"backtodefault", "backtodefault"}));

    // "cansnapshot" passes on whatever the hub answers.
    hub->hasparameters = nullptr;
    // The recorder's hasparameters field is the answer, so null and then 1 come back through the
    // patcher as they are.
    EXPECT_EQ(jpatcher_cansnapshot(p), nullptr);
    hub->hasparameters = reinterpret_cast<void *>(1);
    EXPECT_EQ(jpatcher_cansnapshot(p), reinterpret_cast<void *>(1));
}

TEST_F(DevicesTest, CpuUsageIsAskedOfTheSignalChainWithThePatcherFirst)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // Only the addresses matter: three different ones show that the arguments keep their order
    // behind the patcher.
    int a = 0, b = 0, c = 0;
    // No chain: nothing to ask.
    object_method(p, sym("signal_getcpuusage"), &a, &b, &c);
    Recorder *chain = own(recorder());
    jpatcher_setdspchain(p, &chain->ob);
    object_method(p, sym("signal_getcpuusage"), &a, &b, &c);
    EXPECT_EQ(*chain->log, (Log{"getcpuusage_forpatcher"}));
    EXPECT_EQ(chain->args[0], p);
    EXPECT_EQ(chain->args[1], &a);
    EXPECT_EQ(chain->args[2], &b);
    EXPECT_EQ(chain->args[3], &c);
    // The chain belongs to the fixture, so the patcher lets go of it before the teardown.
    jpatcher_setdspchain(p, nullptr);
}

// -------------------------------------------------------------- snapshots

class SnapshotTest : public DevicesTest {
protected:
    void SetUp() override
    {
        DevicesTest::SetUp();
        // The hook is asked when a patcher is made, so it has to be in place before a test makes
        // its first one.
        g_kiv_hooks.snapshotlist_new = snapshotlist_for;
    }
    // As a member it lives from before SetUp changes the hook until after TearDown.
    kivtest::HookGuard hooks_;
};

TEST_F(SnapshotTest, APatcherAnswersTheListsMessagesOnlyWhenItHasAList)
{
    _jpatcher *with = keep(ptest::new_patcher());
    ASSERT_NE(jpatcher_get_snapshotlist(with), nullptr);
    _jpatcher *sub = ptest::loaded_subpatcher(with);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(jpatcher_get_snapshotlist(sub), nullptr);
    // From here on a new patcher gets no list. The one made before keeps its own.
    g_kiv_hooks.snapshotlist_new = [](object *, object *) -> object * { return nullptr; };
    _jpatcher *without = keep(ptest::new_patcher());
    for (const char *name : {"cansnapshot", "snapshotname", "createsnapshotpayload",
                             "applysnapshotpayload", "getsearchdata"}) {
        // The messages belong to the single patcher and not to its class: with one class, the
        // lookup succeeds for the patcher with a list and fails for its subpatcher and for the one
        // without.
        EXPECT_NE(zgetfn(&with->p_ob, sym(name)), nullptr) << name;
        EXPECT_EQ(zgetfn(&sub->p_ob, sym(name)), nullptr) << name;
        EXPECT_EQ(zgetfn(&without->p_ob, sym(name)), nullptr) << name;
    }
}

TEST_F(SnapshotTest, PatchersWithTheListsMessagesStillRefuseTypedCallsOfDirectOnes)
{
    _jpatcher *with = keep(ptest::new_patcher());
    g_kiv_hooks.snapshotlist_new = [](object *, object *) -> object * { return nullptr; };
    _jpatcher *without = keep(ptest::new_patcher());
    // Having messages of its own gives the patcher a different way to look them up. Both kinds
    // must still answer -1 when a direct message is sent with atoms, since its C arguments could
    // not be filled from them.
    for (_jpatcher *p : {with, without}) {
        for (const char *name : {"getproject", "isinquil", "filename"}) {
            atom rv;
            EXPECT_EQ(object_method_typed(p, sym(name), 0, nullptr, &rv), -1) << name;
        }
    }
}

TEST_F(SnapshotTest, APayloadHoldsTheHubsValuesUnderThePatchersName)
{
    _jpatcher *p = keep(ptest::new_patcher());
    p->p_name = sym("synth.kivpat");
    // Marker values, so that an output left alone can be told from one that was written. The
    // payload starts as a non-null dummy for the same reason: without a hub it must be set to
    // null, while the other three keep their markers.
    symbol *type = sym("unset"), *kind = sym("unset"), *name = sym("unset");
    auto *payload = reinterpret_cast<_dictionary *>(1);
    // Without a hub: no payload, and nothing else told.
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("createsnapshotpayload"), &type, &kind,
                                                   &name, &payload)),
              0);
    EXPECT_EQ(payload, nullptr);
    EXPECT_EQ(type, sym("unset"));

    Recorder *hub = hub_for(p);
    object_method(p, sym("createsnapshotpayload"), &type, &kind, &name, &payload);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(type, sym("patcher"));
    EXPECT_EQ(kind, sym("Undefined"));
    EXPECT_EQ(name, sym("synth.kivpat"));
    object *values = nullptr;
    // The hub's values are not at the top of the payload but one level down, in a dictionary of
    // their own.
    ASSERT_EQ(dictionary_getdictionary(payload, sym("valuedictionary"), &values), 0);
    double gain = 0;
    EXPECT_EQ(dictionary_getfloat(reinterpret_cast<_dictionary *>(values), sym("gain"), &gain), 0);
    EXPECT_EQ(gain, 0.5);
    EXPECT_EQ(*hub->log, (Log{"getvaluedictionary"}));
    // The payload is handed over to the caller, who frees it.
    object_free(payload);

    EXPECT_EQ(object_method(p, sym("snapshotname")), sym("synth.kivpat"));
    symbol *sname = nullptr, *skind = nullptr;
    object_method(p, sym("getsearchdata"), &sname, &skind);
    EXPECT_EQ(sname, sym("synth.kivpat"));
    EXPECT_EQ(skind, sym("patcher"));
    // Both outputs are needed, so a null one is refused with -1; the same holds for the payload
    // pointer below.
    EXPECT_EQ(jpatcher_getsearchdata(p, nullptr, &skind), -1);
    EXPECT_EQ(jpatcher_createsnapshotpayload(p, &type, &kind, &name, nullptr), -1);
}

TEST_F(SnapshotTest, ApplyingAPayloadSetsValuesAndChildrenThenTellsEveryoneAndValidatesLater)
{
    // Takes the place of the event loop: deferred work waits until drain() runs it, which lets the
    // test look at the state before and after.
    kivtest::TestPump pump;
    struct Case {
        const char *what;
        const char *payload; // JSON, or null for no payload
        Log hub, child;
    };
    // In the last row only child "a" leads to a box. "b" names a box that does not exist, "c" has
    // no path and "d" is not a dictionary; these are passed over without stopping the rest.
    const Case cases[] = {
        {"no payload", nullptr, {}, {}},
        {"empty payload", "{}", {}, {}},
        {"values and children",
         R"({"valuedictionary": {"gain": 0.25},
             "childsnapshots": {"a": {"boxpath": "obj-1"}, "b": {"boxpath": "obj-9"},
                                "c": {"noboxpath": 1}, "d": 5}})",
         {"setvaluedictionary 0.250000"},
         {"applysnapshot obj-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _jpatcher *p = keep(ptest::new_patcher());
        Recorder *hub = hub_for(p);
        _jbox *box = ptest::make_box(p, "obj-1");
        Recorder *child = own(recorder());
        // Makes the recorder the box's object, so that it receives what a restore sends to the
        // boxes.
        box->b_firstin = &child->ob;
        Recorder *client = own(recorder());
        // Attached as a client, the recorder hears the patcher's notifications.
        object_attach_byptr(&client->ob, &p->p_ob);
        _dictionary *payload = c.payload ? ptest::parse(c.payload) : nullptr;
        if (c.payload) {
            ASSERT_NE(payload, nullptr);
        }

        EXPECT_EQ(object_attr_getlong(&p->p_ob, sym("snapshotvalid")), 0);
        object_method(p, sym("applysnapshotpayload"), payload);
        EXPECT_EQ(*hub->log, c.hub);
        Log child_expected = c.child;
        // The closing message is expected in each row, also without a payload, and after the
        // child's own snapshot.
        child_expected.push_back("aftersnapshotrestore");
        EXPECT_EQ(*child->log, child_expected);
        EXPECT_EQ(*client->log, (Log{"notify aftersnapshotrestore"}));
        // The flag must not change within the call; it is set by deferred work that runs in
        // drain().
        EXPECT_EQ(object_attr_getlong(&p->p_ob, sym("snapshotvalid")), 0) << "only later";
        pump.drain();
        EXPECT_EQ(object_attr_getlong(&p->p_ob, sym("snapshotvalid")), 1);

        object_detach_byptr(&client->ob, &p->p_ob);
        // The recorder belongs to the fixture, so the box must stop pointing at it before the
        // patcher is freed.
        box->b_firstin = nullptr;
        if (payload)
            object_free(payload);
    }
}

TEST_F(SnapshotTest, APatcherFreedByAClientOfTheRestoreIsNotMarkedValid)
{
    kivtest::TestPump pump;
    // Not given to keep(), because the client frees this patcher while the restore is still
    // telling its clients.
    _jpatcher *p = ptest::new_patcher();
    ptest::FreeingClient *client = ptest::freeing_client(p, "aftersnapshotrestore");
    jpatcher_applysnapshotpayload(p, nullptr);
    EXPECT_EQ(client->doomed, nullptr);
    // The deferred step that would mark the patcher valid must not touch it after it is gone.
    pump.drain();
    object_free(client);
}

// ----------------------------------------------------- defined attributes

TEST_F(DevicesTest, TheLatencyAttributeReadsZeroAndIgnoresWhatItIsSet)
{
    _jpatcher *p = keep(ptest::new_patcher());
    Recorder *wrapper = own(recorder());
    // The wrapper is the argument and the patcher the receiver: the patcher adds the attribute to
    // the object it is given, not to itself.
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("defineattributes"), wrapper)), 0);
    EXPECT_EQ(object_attr_getlong(&wrapper->ob, sym("latency")), 0);
    // Setting reports success and yet changes nothing, as the next read shows.
    EXPECT_EQ(object_attr_setlong(&wrapper->ob, sym("latency"), 128), 0);
    EXPECT_EQ(object_attr_getlong(&wrapper->ob, sym("latency")), 0);
    long ac = 0;
    atom *av = nullptr;
    // With a count of 0 and a null pointer the call allocates the atoms, so the test frees them
    // with sysmem_freeptr.
    ASSERT_EQ(object_attr_getvalueof(&wrapper->ob, sym("latency"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_gettype(av), A_LONG);
    sysmem_freeptr(av);
    object *attr = object_attr_get(&wrapper->ob, sym("latency"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_getsym(attr, sym("label")), sym("Defined Latency"));
    EXPECT_EQ(object_attr_getlong(attr, sym("invisible")), 1);
    EXPECT_EQ(object_attr_get(&p->p_ob, sym("latency")), nullptr) << "only the object given";
    EXPECT_EQ(jpatcher_defineattributes(p, nullptr), -1);

    _dictionary *d = dictionary_new();
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, sym("saveattributes"), p, d)), 0);
    // Starts at -1, so the 0 read back can only come from the dictionary.
    atom_long latency = -1;
    EXPECT_EQ(dictionary_getlong(d, sym("latency"), &latency), 0);
    EXPECT_EQ(latency, 0);
    object_free(d);
    EXPECT_EQ(jpatcher_saveattributes(p, &p->p_ob, nullptr), -1);
}

// The keys of a saved patcher dictionary, in the order written.
std::vector<std::string> saved_keys(_jpatcher *p, _dictionary **inner = nullptr)
{
    _dictionary *top = dictionary_new();
    EXPECT_EQ(jpatcher_appendtodictionary(p, top), 0);
    object *d = nullptr;
    dictionary_getdictionary(top, sym("patcher"), &d);
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(reinterpret_cast<_dictionary *>(d), &n, &keys);
    std::vector<std::string> out;
    for (long i = 0; i < n; i++)
        out.push_back(keys[i]->name);
    dictionary_freekeys(reinterpret_cast<_dictionary *>(d), n, keys);
    // With inner given, the caller wants the dictionary itself. It is taken out of its parent
    // first, because freeing the parent would free it too; from then on the caller has to free it.
    if (inner) {
        dictionary_chuckentry(top, sym("patcher"));
        *inner = reinterpret_cast<_dictionary *>(d);
    }
    object_free(top);
    return out;
}

TEST_F(DevicesTest, AnAttributeDefinerSavesItsEntriesAfterTheDependenciesAndReadsThemBack)
{
    Recorder *definer = own(recorder());
    _hashtab *table = hashtab_new(0);
    // The store entries of this table go into the patcher as it is made, which is how it meets its
    // definer. NOFREE keeps the definer with the fixture.
    hashtab_storeflags(table, sym("##attributedefiner##"), &definer->ob, HASHTAB_FLAG_NOFREE);
    _jpatcher *p = made_with(table);
    EXPECT_EQ(*definer->log, (Log{"defineattributes"}));
    // Set after the patcher is made, since defining the attributes has just put -1 here.
    definer->gain = 0.75;
    _dictionary *saved = nullptr;
    const auto keys = saved_keys(p, &saved);
    ASSERT_GE(keys.size(), 2u);
    // The order is part of the format: the definer's entries come after the patcher's own, of
    // which "dependency_cache" is the last.
    EXPECT_EQ(keys[keys.size() - 2], "dependency_cache");
    EXPECT_EQ(keys.back(), "gain");
    EXPECT_EQ(definer->log->back(), "saveattributes");

    // A new patcher of the same file meets a new definer.
    Recorder *again = own(recorder());
    // The same key is stored again, so this replaces the first definer in the table. The first
    // patcher is not affected.
    hashtab_storeflags(table, sym("##attributedefiner##"), &again->ob, HASHTAB_FLAG_NOFREE);
    made_with(table, saved);
    EXPECT_EQ(*again->log, (Log{"defineattributes"}));
    // The new recorder started at 0 and would hold -1 without the entry, so 0.75 must have come
    // through the saved dictionary.
    EXPECT_EQ(again->gain, 0.75);
    object_free(saved);
    object_free(table);
}

TEST_F(DevicesTest, TheHubAndAnEmbeddedProjectWriteTheirOwnEntriesInTheSave)
{
    _jpatcher *p = keep(ptest::new_patcher());
    // A save without a hub as the reference: it shows that "hubvalue" further down comes from the
    // hub and from nowhere else.
    const auto bare = saved_keys(p);
    EXPECT_EQ(std::count(bare.begin(), bare.end(), "hubvalue"), 0);

    Recorder *hub = hub_for(p);
    Recorder *outside = own(recorder("kivtestproject"));
    jpatcher_setproject(p, &outside->ob);
    auto keys = saved_keys(p);
    auto lines = std::find(keys.begin(), keys.end(), "lines");
    ASSERT_NE(lines, keys.end());
    // Checks that there is a key after "lines" before lines[1] reads it.
    ASSERT_NE(lines + 1, keys.end());
    EXPECT_EQ(lines[1], "hubvalue") << "the hub writes right after the cords";
    EXPECT_EQ(hub->log->back(), "appendtodictionary");
    EXPECT_EQ(g_hubflags.back(), 0) << "a save never makes a hub";
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "project"), 0)
        << "a project set from outside is not the patcher's to write";
    // A project from outside is not even asked to serialize itself.
    EXPECT_TRUE(outside->log->empty());

    // Freed with its patcher: not the test's.
    Recorder *embedded = recorder("kivtestproject");
    // Takes the place of the outside project. Now the patcher owns its project, and so the save
    // has to write it.
    ASSERT_EQ(jpatcher_embedproject(p, &embedded->ob), 0);
    _dictionary *saved = nullptr;
    keys = saved_keys(p, &saved);
    auto cache = std::find(keys.begin(), keys.end(), "dependency_cache");
    ASSERT_NE(cache, keys.end());
    ASSERT_NE(cache + 1, keys.end());
    EXPECT_EQ(cache[1], "project") << "after the dependencies, where a definer would write";
    object *project = nullptr;
    // The "project" entry holds the dictionary that rec_serialize returned, recognised by its
    // "projectname".
    ASSERT_EQ(dictionary_getdictionary(saved, sym("project"), &project), 0);
    symbol *name = nullptr;
    EXPECT_EQ(dictionary_getsym(reinterpret_cast<_dictionary *>(project), sym("projectname"), &name), 0);
    EXPECT_EQ(name, sym("song"));
    object_free(saved);
}

TEST_F(DevicesTest, ADeviceDocumentsPatcherDefinesAndSavesItsOwnLatency)
{
    // The loader of device documents stores the entry with no object.
    _hashtab *table = hashtab_new(0);
    // The key with a null object is enough: the patcher then acts as its own definer, so it has
    // the attribute "latency" and writes it as the last key.
    hashtab_storeflags(table, sym("##attributedefiner##"), nullptr, HASHTAB_FLAG_NOFREE);
    _jpatcher *device = made_with(table);
    // The table is needed only while the patcher is made, so it can be freed before the checks.
    object_free(table);
    EXPECT_NE(object_attr_get(&device->p_ob, sym("latency")), nullptr);
    EXPECT_EQ(saved_keys(device).back(), "latency");

    // Without a definer nothing is written.
    _jpatcher *plain = keep(ptest::from_dictionary());
    const auto keys = saved_keys(plain);
    EXPECT_EQ(keys.back(), "dependency_cache");
    EXPECT_EQ(object_attr_get(&plain->p_ob, sym("latency")), nullptr);
}

// -------------------------------------------------- overridden prototypes

kivclass *styled_class(const char *name)
{
    kivclass *c = class_findbyname(sym("box"), sym(name));
    if (!c) {
        c = class_new(name, nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(sym("box"), c);
    }
    return c;
}

// Builds what a defaults object sends along with "defaultvaluechanged". The default's name joins
// class and attribute, as in "kivtestdial_fontsize".
defaults_change change_of(const char *classname)
{
    defaults_change r{};
    r.classname = sym(classname);
    r.attrname = sym("fontsize");
    r.defaultname = sym((std::string(classname) + "_fontsize").c_str());
    return r;
}

TEST_F(DevicesTest, AnOverriddenPrototypeIsMadeOncePerClassUntilItsDefaultChanges)
{
    kivclass *dial = styled_class("kivtestdial");
    kivclass *knob = styled_class("kivtestknob");
    _jpatcher *bare = keep(ptest::new_patcher());
    // Without a "defaults" object there is nobody to make a prototype, and the answer is null.
    EXPECT_EQ(object_method(bare, sym("getoverriddenprototype"), dial), nullptr);

    _jpatcher *p = keep(ptest::new_patcher());
    Recorder *defaults = own(recorder());
    object_obex_storeflags(p, sym("defaults"), &defaults->ob, HASHTAB_FLAG_NOFREE);
    auto ask = [&](kivclass *c) {
        return static_cast<_dictionary *>(object_method(p, sym("getoverriddenprototype"), c));
    };
    _dictionary *first = ask(dial);
    ASSERT_NE(first, nullptr);
    // The same pointer, not merely an equal dictionary: the patcher keeps what it got and does not
    // ask again.
    EXPECT_EQ(ask(dial), first);
    object *owner = nullptr;
    // The prototype carries its patcher under "#P", so code that holds only the dictionary can
    // find where it belongs.
    EXPECT_EQ(dictionary_getobject(first, sym("#P"), &owner), 0);
    EXPECT_EQ(owner, &p->p_ob);
    ask(knob);
    EXPECT_EQ(*defaults->log,
              (Log{"createoverridenprototype kivtestdial", "createoverridenprototype kivtestknob"}));

    // Another class's default leaves the dial's kept.
    defaults_change knob_changed = change_of("kivtestknob");
    // Drops the knob's prototype and nothing else. The dial is then still answered from the store,
    // and the log stays at two rows.
    jpatcher_notify(p, nullptr, sym("defaultvaluechanged"), &defaults->ob, &knob_changed);
    ask(dial);
    EXPECT_EQ(defaults->log->size(), 2u);
    defaults_change dial_changed = change_of("kivtestdial");
    jpatcher_notify(p, nullptr, sym("defaultvaluechanged"), &defaults->ob, &dial_changed);
    // Of these three requests the first makes the dial's prototype again, the second finds it
    // kept, and the third makes the knob's, dropped by the earlier change. That adds two rows,
    // dial before knob.
    ask(dial);
    ask(dial);
    ask(knob);
    EXPECT_EQ(*defaults->log,
              (Log{"createoverridenprototype kivtestdial", "createoverridenprototype kivtestknob",
                   "createoverridenprototype kivtestdial",
                   "createoverridenprototype kivtestknob"}));
}

// -------------------------------------------------------------- mixer owner

int g_owners_made = 0;

// Stands in for the real constructor: the count is all the test needs, so no object is made.
void *mixerowner_new(symbol *, long, atom *)
{
    g_owners_made++;
    return nullptr;
}

TEST_F(DevicesTest, TheMixerOwnerIsMadeOnceInTheNextQueuePassHoweverOftenAsked)
{
    if (!class_findbyname(sym("nobox"), sym("mixerpatcherowner"))) {
        kivclass *c = class_new("mixerpatcherowner", M(mixerowner_new), nullptr, sizeof(object),
                                nullptr, A_GIMME, 0);
        class_register(sym("nobox"), c);
    }
    kivtest::TestPump pump;
    Recorder *engine = own(recorder());
    // The engine is found through this global symbol. The binding has to be cleared at the end of
    // the test, since the recorder is freed by the fixture while the symbol stays.
    sym("##mixerengineinstance##")->thing = engine;
    g_owners_made = 0;
    _jpatcher *p = keep(ptest::new_patcher());
    // Three requests before the queue runs are joined into one pass: nothing is made until
    // drain(), and then just one owner.
    for (int i = 0; i < 3; i++)
        object_method(p, sym("makemixerpatcherowner"));
    EXPECT_EQ(g_owners_made, 0);
    pump.drain();
    EXPECT_EQ(g_owners_made, 1);
    // Once the pass has run, a new request counts again and gives the second owner.
    object_method(p, sym("makemixerpatcherowner"));
    pump.drain();
    EXPECT_EQ(g_owners_made, 2);

    // Freed before the pass: nothing runs for it.
    _jpatcher *gone = ptest::new_patcher();
    object_method(gone, sym("makemixerpatcherowner"));
    // Freed by hand while its request still waits. The pending work has to go with the patcher, so
    // the count stays at 2.
    object_free(gone);
    pump.drain();
    EXPECT_EQ(g_owners_made, 2);
    sym("##mixerengineinstance##")->thing = nullptr;
}

// ---------------------------------------------------------- class factories

struct Made {
    object ob;
    symbol *ns;
    long ac;
};
// Kept outside the test because made_new needs the class to allocate from, and so that a repeated
// run finds it already registered.
kivclass *s_made = nullptr;
std::vector<std::string> g_factory_calls;

// Keeps the argument count, by which the test sees that the factory passed the arguments on.
void *made_new(symbol *, long ac, atom *)
{
    auto *x = reinterpret_cast<Made *>(object_alloc(s_made));
    x->ac = ac;
    return x;
}

// Makes an object whatever the name is, without looking up a class. Each call leaves a row of
// namespace, name and count, such as "kivtest.gen anyname 1".
object *create_in(symbol *ns, symbol *s, long ac, atom *av)
{
    g_factory_calls.push_back(std::string(ns->name) + " " + s->name + " " + std::to_string(ac));
    return static_cast<object *>(made_new(s, ac, av));
}

TEST_F(DevicesTest, PatchersOfANamespaceShareOneFactoryThatMakesTheNewestObject)
{
    if (!s_made) {
        s_made = class_new("kivtestzubop", M(made_new), nullptr, sizeof(Made), nullptr, A_GIMME, 0);
        class_register(sym("kivtest.zub"), s_made);
    }
    // With no patcher, or a patcher without a namespace of its own, the answer is the object bound
    // to "#N".
    EXPECT_EQ(jpatcher_getclassfactory(nullptr), sym("#N")->thing);
    _jpatcher *plain = keep(ptest::new_patcher());
    EXPECT_EQ(jpatcher_getclassfactory(plain), sym("#N")->thing);

    _jpatcher *a = keep(ptest::new_patcher());
    _jpatcher *b = keep(ptest::new_patcher());
    object_method(a, sym("setclassnamespace"), sym("kivtest.zub"));
    object_method(b, sym("setclassnamespace"), sym("kivtest.zub"));
    object *factory = jpatcher_getclassfactory(a);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(object_classname(factory), sym("jpatcher_classfactory"));
    // The factory belongs to the namespace and not to the patcher. The first request makes and
    // registers it, and the second patcher finds it there.
    EXPECT_EQ(jpatcher_getclassfactory(b), factory);
    EXPECT_EQ(object_findregistered(sym("jpatcher_classfactory"), sym("kivtest.zub")), factory);

    // Without create function: the class of that name in the namespace.
    std::vector<atom> args = {L(1), L(2)};
    // Cleared first, so that the value seen afterwards must have been set by the factory.
    g_kiv_newest = nullptr;
    auto *made = static_cast<Made *>(typedmess(factory, sym("kivtestzubop"), 2, args.data()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(&made->ob, g_kiv_newest);
    EXPECT_EQ(made->ac, 2);
    object_free(made);
    // The name has no class in this namespace. The failed call must also reset the newest object,
    // which would otherwise still point at the one just freed.
    EXPECT_EQ(typedmess(factory, sym("kivtestnosuchop"), 0, nullptr), nullptr);
    EXPECT_EQ(g_kiv_newest, nullptr) << "nothing made, nothing newest";

    // A factory with a create function, registered for its namespace.
    g_factory_calls.clear();
    object *own_factory = jpatcher_classfactory_new(sym("kivtest.gen"), create_in);
    // Registered before the patcher moves to the namespace, so that the lookup finds this factory
    // and does not make a default one.
    ASSERT_EQ(object_register(sym("jpatcher_classfactory"), sym("kivtest.gen"), own_factory),
              own_factory);
    object_method(a, sym("setclassnamespace"), sym("kivtest.gen"));
    EXPECT_EQ(jpatcher_getclassfactory(a), own_factory);
    made = static_cast<Made *>(typedmess(own_factory, sym("anyname"), 1, args.data()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(&made->ob, g_kiv_newest);
    EXPECT_EQ(g_factory_calls, (std::vector<std::string>{"kivtest.gen anyname 1"}));
    object_free(made);
    // A factory without a namespace is refused, even when it has a create function.
    EXPECT_EQ(jpatcher_classfactory_new(nullptr, create_in), nullptr);
}

// ---------------------------------------------------------- box styles, owners

TEST_F(DevicesTest, AStyleOfThePatcherIsWrittenWithItsNameFirst)
{
    _dictionary *d0 = ptest::parse(
        R"({"styles": [{"name": "kivtestwarm", "default": {"accentcolor": [1, 0.5, 0, 1]}}]})");
    ASSERT_NE(d0, nullptr);
    // Loading the dictionary brings the style into the patcher, so d0 can be freed before the
    // style is asked for.
    _jpatcher *p = made_with(nullptr, d0);
    object_free(d0);
    atom out;
    // A known value of another type, which shows that the failed request for an unknown style does
    // not write to the atom.
    atom_setlong(&out, 42);
    EXPECT_EQ(jpatcher_appendboxstyletodictionary(p, sym("kivtestnosuchstyle"), &out), -1);
    EXPECT_EQ(atom_gettype(&out), A_LONG) << "left alone";
    ASSERT_EQ(jpatcher_appendboxstyletodictionary(p, sym("kivtestwarm"), &out), 0);
    auto *d = static_cast<_dictionary *>(atom_getobj(&out));
    ASSERT_NE(d, nullptr);
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    // More than one key is needed for the order to mean anything: the name has to stand before the
    // style's content.
    ASSERT_GT(n, 1);
    EXPECT_EQ(keys[0], sym("name"));
    dictionary_freekeys(d, n, keys);
    EXPECT_TRUE(dictionary_hasentry(d, sym("default")));
    // The atom received a dictionary made for the caller, who has to free it.
    object_free(d);
}

TEST_F(DevicesTest, ZubAndPelkPatchersAreTheOnesTheirOwnersClassSays)
{
    struct Case {
        const char *owner; // class of the owner, or null for none
        int zub, pelk;
    };
    const Case cases[] = {
        {nullptr, 0, 0},
        {"zub.patcher", 1, 0},
        {"pelkpatcher", 0, 1},
        {"kivtestotherowner", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owner ? c.owner : "no owner");
        _jpatcher *p = keep(ptest::new_patcher());
        object *owner = c.owner ? plain(c.owner) : nullptr;
        if (owner)
            jpatcher_set_owner(p, owner);
        // The answer follows the class name of the owner alone: the plain objects made here have
        // nothing but a header, and an owner of another class gives 0 for both.
        EXPECT_EQ(jpatcher_is_zub_patcher(p), c.zub);
        EXPECT_EQ(jpatcher_is_pelk_patcher(p), c.pelk);
        // The owner belongs to the fixture, so the patcher lets go of it before either is freed.
        jpatcher_set_owner(p, nullptr);
    }
    EXPECT_EQ(jpatcher_is_zub_patcher(nullptr), 0);
}

} // namespace
