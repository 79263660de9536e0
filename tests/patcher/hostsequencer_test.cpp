// A top-level patcher made while the host sequencer's mixer engine is
// present: the plug-in interface it finds or makes, the chaining of its
// scheduler, the prototype table, its project and the interface's freeing.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/scheduler.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"

using ptest::PatcherTest;

namespace {

// The host's plug-in interface as the patcher sees it: the class name is
// the one the patcher looks up.
struct TestInterface {
    // Has to stay first: the casts below treat a pointer to the struct as a pointer to its object
    // header, and the reverse.
    object ob;
    void *obex;
    // Reached by the patcher as an attribute. The test fills it in for an interface it supplies;
    // for one the patcher makes, interface_setup reports what it holds at that moment.
    long plugcontext;
};

kivclass *s_interface = nullptr;
kivclass *s_quilowner = nullptr;
kivclass *s_otherdevice = nullptr;
kivclass *s_project = nullptr;

// What the interfaces were told, in order, and which were freed.
std::vector<std::string> g_calls;
std::vector<object *> g_freed_interfaces;
// While set, the interface class refuses to make an instance (a build
// without the host's classes).
bool g_refuse = false;
// Put in the table by an interface's "setupnextobexprototype".
object *g_defaults = nullptr;
object *g_device = nullptr;

// Runs when the patcher asks for a new interface. Null stands for a failed instantiation, after
// which the patcher is expected to behave as if there were no engine: a chained scheduler and no
// "##qkvd##".
void *interface_new(symbol *, long, atom *)
{
    if (g_refuse)
        return nullptr;
    return object_alloc(s_interface);
}

// Called for interfaces freed with a patcher and for those the test frees itself, which is why the
// list is checked before the test frees its own.
void interface_free(TestInterface *x)
{
    g_freed_interfaces.push_back(&x->ob);
}

void interface_setname(TestInterface *, symbol *name)
{
    g_calls.push_back(std::string("setname ") + name->name);
}

// Fills the table as an interface would, and writes down plugcontext as it stands on arrival. The
// expected text ends in 2, so the patcher has to set the context before sending this message.
void interface_setup(TestInterface *x, _hashtab *table)
{
    g_calls.push_back("setupnextobexprototype plugcontext " + std::to_string(x->plugcontext));
    // The no-free flag keeps the table from owning what it holds: the interface goes with its
    // patcher, and the fixture frees the defaults and devices. Without it they would be freed
    // twice.
    hashtab_storeflags(table, gensym("##pluginterface##"), x, HASHTAB_FLAG_NOFREE);
    if (g_defaults)
        hashtab_storeflags(table, gensym("defaults"), g_defaults, HASHTAB_FLAG_NOFREE);
    if (g_device)
        hashtab_storeflags(table, gensym("##plugdevice##"), g_device, HASHTAB_FLAG_NOFREE);
}

// Allocates without calling the class's constructor, so a ready-made interface can be supplied
// whatever g_refuse says.
void *plain_new(kivclass *c)
{
    return object_alloc(c);
}

// A project standing in for the project layer's.
struct TestProject {
    object ob;
    symbol *name;
    object *told;
};

void project_parentpatcher_changed(TestProject *x, object *patcher)
{
    x->told = patcher;
}

// Called before each test; the null checks make later calls do nothing, so no class name is
// registered twice.
void register_classes()
{
    if (!s_interface) {
        s_interface = class_new("pluginterface", kivtest::M(interface_new),
                                kivtest::M(interface_free), sizeof(TestInterface), nullptr,
                                A_GIMME, 0);
        class_obexoffset_set(s_interface, offsetof(TestInterface, obex));
        class_addattr(s_interface, attr_offset_new("plugcontext", gensym("long"), 0, nullptr,
                                                   nullptr, offsetof(TestInterface, plugcontext)));
        class_addmethod(s_interface, kivtest::M(interface_setname), "setname", A_SYM, 0);
        class_addmethod(s_interface, kivtest::M(interface_setup), "setupnextobexprototype",
                        A_CANT, 0);
        class_register(gensym("nobox"), s_interface);
    }
    if (!s_quilowner) {
        s_quilowner = class_new("quilowner", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(gensym("nobox"), s_quilowner);
        s_otherdevice =
            class_new("kivtesthostotherdevice", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(gensym("nobox"), s_otherdevice);
    }
    if (!s_project) {
        s_project = class_new("kivtesthostproject", nullptr, nullptr, sizeof(TestProject),
                              nullptr, 0);
        class_addattr(s_project, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr,
                                                 offsetof(TestProject, name)));
        class_addmethod(s_project, kivtest::M(project_parentpatcher_changed),
                        "parentpatcher_changed", A_CANT, 0);
        class_register(gensym("nobox"), s_project);
    }
}

symbol *engine_key()
{
    return gensym("##mixerengineinstance##");
}

class HostSequencerTest : public PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        register_classes();
        g_calls.clear();
        g_freed_interfaces.clear();
        g_refuse = false;
        defaults_ = reinterpret_cast<object *>(dictionary_new());
        quil_ = static_cast<object *>(plain_new(s_quilowner));
        other_ = static_cast<object *>(plain_new(s_otherdevice));
        engine_ = reinterpret_cast<object *>(dictionary_new());
        g_defaults = defaults_;
        g_device = nullptr;
    }
    void TearDown() override
    {
        // The base class goes first, while the objects its patchers may still refer to exist; only
        // then are the bindings cleared and the objects freed.
        PatcherTest::TearDown();
        // The symbol outlives the test, so a binding left here would make later patchers find a
        // freed engine.
        engine_key()->thing = nullptr;
        g_defaults = nullptr;
        g_device = nullptr;
        for (object *o : {defaults_, quil_, other_, engine_})
            object_free(o);
    }

    object *defaults_ = nullptr;
    object *quil_ = nullptr;
    object *other_ = nullptr;
    object *engine_ = nullptr;
};

enum class Device { None, Quil, Other };

struct Case {
    const char *what;
    bool engine;          // "##mixerengineinstance##" bound
    bool next_table;      // a table bound for the next patcher
    long found_context;   // 0: no interface in the table, else its "plugcontext"
    Device device;        // "##plugdevice##" of the table
    bool device_loading;  // a device document "mydevice" is loading
    bool refuse;          // the interface class makes nothing
    // Expected:
    bool made;            // an interface made for the patcher
    // In each row the opposite of hostsequencer: the scheduler is chained exactly when the patcher
    // does not count as the host's.
    bool chained;
    bool runbyplug;
    bool defaults_copied; // "defaults" of the table reached the patcher
    bool hostsequencer;   // "##qkvd##" stored
    std::vector<std::string> calls;
};

const std::string kSetup2 = "setupnextobexprototype plugcontext 2";

// Each row builds its surroundings, makes one patcher, reads the results and takes everything down
// again. A found interface decides by its context: 1 leaves the patcher ordinary, 2 and 3 make it
// the host's, and of these two only 3 lets the table's "defaults" through.
TEST_F(HostSequencerTest, PlugInInterfaceDecidesSchedulerPrototypeAndFreeing)
{
    // clang-format off
    const Case cases[] = {
        {"no engine", false, true, 0, Device::None, false, false,
         false, true, false, true, false, {}},
        {"no engine, device loading", false, false, 0, Device::None, true, false,
         false, true, false, false, false, {}},
        {"engine, no table, interface made", true, false, 0, Device::None, false, false,
         true, false, false, false, true, {kSetup2}},
        {"engine, table without interface", true, true, 0, Device::None, false, false,
         true, false, false, false, true, {kSetup2}},
        {"engine, made, its device a quilowner", true, false, 0, Device::Quil, false, false,
         true, false, true, false, true, {kSetup2}},
        {"engine, made, another device", true, true, 0, Device::Other, false, false,
         true, false, false, false, true, {kSetup2}},
        {"engine, made while a device loads", true, false, 0, Device::None, true, false,
         true, false, false, false, true, {"setname mydevice", kSetup2}},
        {"engine, interface of context 1", true, true, 1, Device::None, false, false,
         false, true, false, true, false, {}},
        {"engine, interface of context 2", true, true, 2, Device::Quil, false, false,
         false, false, true, false, true, {}},
        {"engine, interface of context 3", true, true, 3, Device::Quil, true, false,
         false, false, true, true, true, {}},
        {"engine, interface class missing", true, false, 0, Device::None, true, true,
         false, true, false, false, false, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        g_freed_interfaces.clear();
        g_refuse = c.refuse;
        engine_key()->thing = c.engine ? engine_ : nullptr;
        object *device = c.device == Device::Quil    ? quil_
                         : c.device == Device::Other ? other_
                                                     : nullptr;
        // Used only if the patcher makes an interface, whose setup method then stores it; a
        // supplied interface has its device put in the table directly below.
        g_device = device;
        object *found = nullptr;
        _hashtab *table = nullptr;
        if (c.next_table) {
            table = hashtab_new(0);
            hashtab_storeflags(table, gensym("defaults"), defaults_, HASHTAB_FLAG_NOFREE);
            if (c.found_context) {
                found = static_cast<object *>(plain_new(s_interface));
                reinterpret_cast<TestInterface *>(found)->plugcontext = c.found_context;
                hashtab_storeflags(table, gensym("##pluginterface##"), found,
                                   HASHTAB_FLAG_NOFREE);
                if (device)
                    hashtab_storeflags(table, gensym("##plugdevice##"), device,
                                       HASHTAB_FLAG_NOFREE);
            }
            // Handed over for the next patcher made, which is the one below. The test still frees
            // the table itself, after that patcher is gone.
            jpatcher_setobexprototype(table);
        }
        _dictionary *info = nullptr;
        if (c.device_loading) {
            // Stands for the device document being loaded. Its name is what a newly made interface
            // is told, hence "setname mydevice" ahead of the setup call; without an engine, or
            // with an interface supplied, no name is sent.
            info = dictionary_new();
            dictionary_appendsym(info, gensym("name"), gensym("mydevice"));
            eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_QKVD, info,
                               nullptr);
        }
        posts().clear();
        _jpatcher *p = ptest::new_patcher();
        // Closed before the first assertion that can leave the test, so a failure does not leave
        // the loading context open for later tests.
        if (info)
            eventcontext_end();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(posts().texts().empty()) << posts().texts().front();

        EXPECT_EQ(g_calls, c.calls);
        object *made = nullptr;
        EXPECT_EQ(object_obex_lookup(p, gensym("pluginterface_to_delete"), &made) == 0, c.made);
        object *iface = c.made ? made : found;
        object *sched = scheduler_fromobject(&p->p_ob);
        ASSERT_NE(sched, scheduler_getglobal(nullptr));
        EXPECT_EQ(scheduler_owner_get(sched), &p->p_ob);
        auto *ks = reinterpret_cast<kiv_scheduler *>(sched);
        EXPECT_EQ(ks->chained != 0, c.chained);
        // Set in the three rows whose device is a quilowner, whether the interface was made or
        // found; a device of another class does not set it.
        EXPECT_EQ(ks->runbyplug != 0, c.runbyplug);
        if (iface) {
            object *s = nullptr;
            EXPECT_EQ(object_obex_lookup(iface, gensym("#S"), &s), 0);
            EXPECT_EQ(s, sched) << "the interface runs the patcher's scheduler";
        }
        object *value = nullptr;
        const bool has_defaults =
            object_obex_lookup(p, gensym("defaults"), &value) == 0 && value == defaults_;
        EXPECT_EQ(has_defaults, c.defaults_copied);
        EXPECT_EQ(p->p_hostsequencer != 0, c.hostsequencer);
        EXPECT_EQ(object_obex_lookup(p, gensym("##qkvd##"), &value) == 0, c.hostsequencer);
        // A table made for the interface goes to no subpatcher.
        if (c.made && !c.next_table) {
            EXPECT_NE(object_obex_lookup(p, gensym("##obexprototype##"), &value), 0);
        }

        // From here made is only an address to compare, as the interface it points at should have
        // been freed along with the patcher.
        object_free(p);
        if (c.made) {
            ASSERT_EQ(g_freed_interfaces.size(), 1u);
            EXPECT_EQ(g_freed_interfaces[0], made);
        } else {
            // A supplied interface stays the test's: the patcher uses it but must not free it.
            EXPECT_TRUE(g_freed_interfaces.empty());
        }
        if (found)
            object_free(found);
        if (table)
            object_free(table);
        if (info)
            object_free(info);
    }
}

// The subpatcher gets no interface of its own and is not marked as the host's; even the "defaults"
// that the interface stored in its table do not reach it.
TEST_F(HostSequencerTest, SubpatcherOfAHostPatcherRunsOnItsSchedulerWithoutAnInterface)
{
    engine_key()->thing = engine_;
    _jpatcher *top = keep(ptest::new_patcher());
    ASSERT_EQ(g_calls.size(), 1u);
    _jpatcher *sub = ptest::loaded_subpatcher(top);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(g_calls.size(), 1u) << "only the top-level patcher makes an interface";
    EXPECT_EQ(scheduler_fromobject(&sub->p_ob), scheduler_fromobject(&top->p_ob));
    object *value = nullptr;
    EXPECT_NE(object_obex_lookup(sub, gensym("pluginterface_to_delete"), &value), 0);
    EXPECT_NE(object_obex_lookup(sub, gensym("defaults"), &value), 0);
    EXPECT_EQ(sub->p_hostsequencer, 0);
}

TEST_F(HostSequencerTest, OutermostHostPatcherIsNamedAfterItsProjectAndTellsIt)
{
    // Static, so that the hooks below can use them without capturing: a lambda with captures would
    // not convert to a plain function pointer.
    static TestProject *s_made;
    static int s_loaded;
    s_made = nullptr;
    s_loaded = 0;
    g_kiv_hooks.project_newfrompatcherdictionary = [](object *, object *) -> object * {
        s_made = reinterpret_cast<TestProject *>(object_alloc(s_project));
        // The colon and spaces check that the name becomes the patcher's file name as it is, not
        // read as a path.
        s_made->name = gensym("my song: take 2");
        return &s_made->ob;
    };
    g_kiv_hooks.project_patcherloaded = [](object *) { s_loaded++; };
    struct Row {
        const char *what;
        bool engine;
        bool told;
        const char *filename;
        int loaded;
    };
    const Row rows[] = {
        {"host sequencer", true, true, "my song: take 2", 0},
        {"ordinary patcher", false, false, "", 1},
    };
    // The two rows are opposites: under the engine the project is told its patcher and the loaded
    // hook stays silent, otherwise the hook runs once and the project is told nothing.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        s_loaded = 0;
        engine_key()->thing = r.engine ? engine_ : nullptr;
        _jpatcher *p = ptest::from_dictionary();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(s_made, nullptr);
        EXPECT_EQ(s_made->told == &p->p_ob, r.told);
        EXPECT_STREQ(p->p_filename->name, r.filename);
        EXPECT_EQ(s_loaded, r.loaded);
        object_free(p); // frees its project
    }
}

} // namespace
