// Whole patchers through the real loader and the real console: the object
// boxes make their objects, the cords connect them, loadbang starts them,
// and what they print reaches the console rows through the application's
// own pump. Saving a loaded patcher gives back the file's bytes.
//
// The fixtures are made by DemoGenerator below through patcher messages;
// set KIV_REGENERATE_FIXTURES=1 to write them into tests/objects/fixtures.
#include "objects_fixture.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/console_internal.h"
#include "app/kivapplication.h"
#include "box/jbogus.h"
#include "box/jbox_io.h"
#include "box/jnewobj.h"
#include "data/binbuf.h"
#include "files/loader.h"
#include "files/version.h"
#include "kernel/sched.h"
#include "kernel/sysmem_internal.h"
#include "kernel/method_cast.h"
#include "objects/setclock.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

namespace con = kiv::console;
using Rows = std::vector<std::pair<std::string, std::string>>;

const std::string kFixtures = std::string(KIV_TEST_SOURCE_DIR) + "/fixtures";

// ---------------------------------------------------------- a clock user

// A timing object of the test program: "bang" schedules its clock 50 ms
// ahead on the setclock named by its argument, found by name as timing
// objects find theirs; the clock bangs its outlet.
struct ClockUser {
    object ob;
    void *out;
    kiv_clock *clock;
    symbol *name;
};

kivclass *s_clockuser = nullptr;

// The clock's delay in the setclock's time; below the demo's 100 so that
// one "float" 100 makes it due.
constexpr double kClockUserDelay = 50.0;

void clockuser_tick(ClockUser *x)
{
    outlet_bang(x->out);
}

void *clockuser_new(symbol *name)
{
    auto *x = reinterpret_cast<ClockUser *>(object_alloc(s_clockuser));
    if (!x)
        return nullptr;
    x->out = bangout(x);
    x->clock = clock_new(x, kiv::as_method(clockuser_tick));
    x->name = name;
    return x;
}

void clockuser_free(ClockUser *x)
{
    if (x->clock) {
        clock_unset(x->clock);
        freeobject(reinterpret_cast<object *>(x->clock));
    }
}

void clockuser_bang(ClockUser *x)
{
    auto *sc = static_cast<setclock *>(x->name ? x->name->thing : nullptr);
    if (sc)
        setclock_fdelay(sc, x->clock, kClockUserDelay);
}

void register_clockuser()
{
    if (s_clockuser)
        return;
    s_clockuser = class_new("kivtestclockuser", kiv::as_method(clockuser_new),
                            kiv::as_method(clockuser_free), sizeof(ClockUser), nullptr, A_DEFSYM,
                            0);
    class_addmethod(s_clockuser, kiv::as_method(clockuser_bang), "bang", 0);
    class_register(gensym("box"), s_clockuser);
}

// ---------------------------------------------------------- the patchers

// One object box of a generated patcher and one cord.
struct BoxPlan {
    const char *id;
    const char *text;
    double x, y;
};
struct CordPlan {
    const char *from;
    long outlet;
    const char *to;
    long inlet;
};

// The main road: loadbang into "t b b b". Its right outlet arms the clock
// user on "democlock"; its middle outlet fans out to "print right" (x 200)
// and "print left" (x 100) and bangs the counter ("i" with "+ 1" fed back
// into its right inlet), whose output is printed and sent to "total"; its
// left outlet sends 100. through "tick" into the setclock in pass mode,
// which makes the clock user's clock due: "print clock".
const std::vector<BoxPlan> kDemoBoxes = {
    {"obj-1", "loadbang", 20, 20},
    {"obj-2", "t b b b", 20, 60},
    {"obj-3", "kivtestclockuser democlock", 300, 100},
    {"obj-4", "print clock", 300, 140},
    {"obj-5", "print right", 200, 100},
    {"obj-6", "print left", 100, 100},
    {"obj-7", "i", 20, 140},
    {"obj-8", "+ 1", 60, 180},
    {"obj-9", "print count", 20, 220},
    {"obj-10", "s total", 140, 220},
    {"obj-11", "r total", 140, 260},
    {"obj-12", "print total", 140, 300},
    {"obj-13", "f 100.", 20, 300},
    {"obj-14", "s tick", 20, 340},
    {"obj-15", "r tick", 300, 300},
    {"obj-16", "setclock democlock pass", 300, 340},
};
const std::vector<CordPlan> kDemoCords = {
    {"obj-1", 0, "obj-2", 0},  {"obj-2", 2, "obj-3", 0},  {"obj-3", 0, "obj-4", 0},
    {"obj-2", 1, "obj-5", 0},  {"obj-2", 1, "obj-6", 0},  {"obj-2", 1, "obj-7", 0},
    {"obj-7", 0, "obj-8", 0},  {"obj-8", 0, "obj-7", 1},  {"obj-7", 0, "obj-9", 0},
    {"obj-7", 0, "obj-10", 0}, {"obj-11", 0, "obj-12", 0}, {"obj-2", 0, "obj-13", 0},
    {"obj-13", 0, "obj-14", 0}, {"obj-15", 0, "obj-16", 0},
};

// An unknown class between two working boxes, with a cord into its third
// inlet and one out of its second outlet.
const std::vector<BoxPlan> kBrokenBoxes = {
    {"obj-1", "loadbang", 20, 20},
    {"obj-2", "kivtestnosuchthing 1 two", 20, 80},
    {"obj-3", "print after", 20, 140},
    {"obj-4", "print before", 200, 80},
};
const std::vector<CordPlan> kBrokenCords = {
    {"obj-1", 0, "obj-2", 2},
    {"obj-2", 1, "obj-3", 0},
    {"obj-1", 0, "obj-4", 0},
};

// "t b i" into "+ 3" into "route 8 9": the trigger's right outlet (the int)
// fires first into the adder's left inlet.
const std::vector<BoxPlan> kRouteBoxes = {
    {"obj-1", "r in", 20, 20},
    {"obj-2", "t b i", 20, 60},
    {"obj-3", "+ 3", 60, 100},
    {"obj-4", "route 8 9", 60, 140},
    {"obj-5", "print eight", 20, 180},
    {"obj-6", "print nine", 120, 180},
    {"obj-7", "print other", 220, 180},
    {"obj-8", "print banged", 20, 100},
};
const std::vector<CordPlan> kRouteCords = {
    {"obj-1", 0, "obj-2", 0}, {"obj-2", 1, "obj-3", 0}, {"obj-3", 0, "obj-4", 0},
    {"obj-4", 0, "obj-5", 0}, {"obj-4", 1, "obj-6", 0}, {"obj-4", 2, "obj-7", 0},
    {"obj-2", 0, "obj-8", 0},
};

// "r calc" into an "if" (x 200, so it hears first) and an "expr" (x 20):
// above 3 the if prints by its left outlet, else by its right one.
const std::vector<BoxPlan> kExprBoxes = {
    {"obj-1", "r calc", 20, 20},
    {"obj-2", "expr $i1 * 2 + 1", 20, 60},
    {"obj-3", "print expr", 20, 100},
    {"obj-4", "if $i1 > 3 then $i1 else out2 small $i1", 200, 60},
    {"obj-5", "print big", 200, 100},
    {"obj-6", "print small", 300, 100},
};
const std::vector<CordPlan> kExprCords = {
    {"obj-1", 0, "obj-2", 0}, {"obj-2", 0, "obj-3", 0}, {"obj-1", 0, "obj-4", 0},
    {"obj-4", 0, "obj-5", 0}, {"obj-4", 1, "obj-6", 0},
};

// Two dict objects, the first embedding its dictionary in the patcher.
const std::vector<BoxPlan> kDictBoxes = {
    {"obj-1", "dict kivtest_embedded @embed 1", 20, 20},
    {"obj-2", "dict kivtest_plain", 20, 60},
};

// Sends a message to the object of a box of the patcher.
void send_to_box(_jpatcher *p, const char *id, const char *selector, std::vector<atom> av)
{
    _jbox *b = jpatcher_getboxfromid(p, gensym(id));
    ASSERT_NE(b, nullptr) << id;
    object_method_typed(jbox_getobject(b), gensym(selector), static_cast<long>(av.size()), av.data(),
                        nullptr);
}

// The values of the dict objects of the fixture: an integer, a list and a
// nested dictionary in the embedded one, a value in the plain one.
void fill_dicts(_jpatcher *p)
{
    using namespace kivtest::atoms;
    send_to_box(p, "obj-1", "set", {S("count"), L(3)});
    send_to_box(p, "obj-1", "set", {S("list"), L(1), F(2.5), S("three")});
    send_to_box(p, "obj-1", "replace", {S("inner::name"), S("kiv")});
    send_to_box(p, "obj-2", "set", {S("plain"), L(1)});
}

_dictionary *box_dictionary(const BoxPlan &b)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("kivclass"), gensym("newobj"));
    dictionary_appendstring(d, gensym("text"), b.text);
    dictionary_appendsym(d, gensym("id"), gensym(b.id));
    atom rect[4];
    atom_setfloat(rect, b.x);
    atom_setfloat(rect + 1, b.y);
    atom_setfloat(rect + 2, 100.0);
    atom_setfloat(rect + 3, 22.0);
    dictionary_appendatoms(d, gensym("patching_rect"), 4, rect);
    return d;
}

// Builds the patcher through its own messages ("newobject", "connect").
_jpatcher *generate(const std::vector<BoxPlan> &boxes, const std::vector<CordPlan> &cords)
{
    auto *p = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (!p)
        return nullptr;
    for (const BoxPlan &b : boxes) {
        _dictionary *d = box_dictionary(b);
        atom arg, result;
        atom_setobj(&arg, d);
        atom_setobj(&result, nullptr);
        object_method_typed(p, gensym("newobject"), 1, &arg, &result);
        object_free(d);
    }
    for (const CordPlan &c : cords) {
        atom ends[4];
        atom_setobj(ends, jpatcher_getboxfromid(p, gensym(c.from)));
        atom_setlong(ends + 1, c.outlet);
        atom_setobj(ends + 2, jpatcher_getboxfromid(p, gensym(c.to)));
        atom_setlong(ends + 3, c.inlet);
        object_method_typed(p, gensym("connect"), 4, ends, nullptr);
    }
    return p;
}

// ---------------------------------------------------------- the fixture

// The windowing library's message manager and timer thread, made by the
// first DemoTest, are freed once the program's tests are over.
class WindowingLibraryEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

[[maybe_unused]] ::testing::Environment *const s_windowing =
    ::testing::AddGlobalTestEnvironment(new WindowingLibraryEnvironment);

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(jnewobj_class(), nullptr);
        objtest::init_classes();
        register_clockuser();
        folder_ = kivtest::sandbox() + "/demo";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
        fixtures_ = kivtest::register_path(kFixtures);
        ASSERT_NE(fixtures_, 0);
        // The fixtures were saved by 0.1.0; a later version would change
        // their "appversion".
        kiv_setversionstring("0.1.0");

        // The application's pump, as the program runs it: its hooks
        // trigger wake-ups in the windowing library's message loop.
        juce::MessageManager::getInstance();
        kivapplication_installhooks();
        kivapplication_init();
        ASSERT_NE(kivapplication_get(), nullptr);
        // The timer thread asks the pump for the polls that run the
        // console's rate-limit clock; the test program does not start it.
        systimer_start();
        if (!jkivwindow_get()) {
            con::forgetShutdown();
            jkivwindow_getinstance();
        }
        ASSERT_NE(jkivwindow_get(), nullptr);
        mirror_ = jkivwindow_getmirror();
        jkivwindow_setmirror(0);
        settle();
        if (con::onlyErrors())
            jkivwindow_command(jkivwindow_get(), gensym("showonlyerrors"));
        jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
    }
    void TearDown() override
    {
        kiv_setversionstring(nullptr);
        for (object *p : patchers_)
            object_free(p);
        settle();
        jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
        jkivwindow_setmirror(mirror_);
        systimer_stop();
        kivapplication_detach();
        kivapplication_free();
    }

    // Runs the message loop until the console has drained everything.
    void settle()
    {
        long before = -1;
        for (int i = 0; i < 5000; i++) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            long now = con::drainCount();
            if (now == before && !con::clockArmed())
                return;
            before = now;
        }
        ADD_FAILURE() << "the console never settled";
    }

    // The console rows as (name shown, text).
    Rows rows()
    {
        settle();
        Rows out;
        for (postrow *r : con::shownRows())
            out.push_back({r->objname ? r->objname->name : "", r->text});
        return out;
    }
    std::vector<std::string> errors()
    {
        settle();
        std::vector<std::string> out;
        for (postrow *r : con::shownRows())
            if (r->kind == 1)
                out.push_back(r->text);
        return out;
    }

    _jpatcher *keep(object *p)
    {
        if (p)
            patchers_.push_back(p);
        return reinterpret_cast<_jpatcher *>(p);
    }
    _jpatcher *load_fixture(const char *name) { return keep(fileload(name, fixtures_)); }
    std::string save(_jpatcher *p, const std::string &name)
    {
        EXPECT_EQ(jpatcher_saveto(p, nullptr, name.c_str(), static_cast<short>(path_), 0), 0);
        return kivtest::read_file(folder_ + "/" + name);
    }
    std::string fixture(const char *name) { return kivtest::read_file(kFixtures + "/" + name); }

    // Generates a patcher, saves it and compares (or, on request, writes)
    // the fixture.
    void check_generated(const char *name, const std::vector<BoxPlan> &boxes,
                         const std::vector<CordPlan> &cords, void (*prepare)(_jpatcher *) = nullptr)
    {
        _jpatcher *p = keep(reinterpret_cast<object *>(generate(boxes, cords)));
        ASSERT_NE(p, nullptr);
        if (prepare)
            prepare(p);
        const std::string made = save(p, name);
        const char *regen = std::getenv("KIV_REGENERATE_FIXTURES");
        if (regen && *regen == '1') {
            std::filesystem::create_directories(kFixtures);
            std::filesystem::copy_file(folder_ + "/" + name, kFixtures + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        EXPECT_EQ(made, fixture(name)) << name << " is not what the generator makes";
    }

    std::string folder_;
    pathid path_ = 0;
    pathid fixtures_ = 0;
    long mirror_ = 0;
    std::vector<object *> patchers_;
};

} // namespace

TEST_F(DemoTest, GeneratorMakesTheFixtures)
{
    check_generated("demo.kivpat", kDemoBoxes, kDemoCords);
    check_generated("route.kivpat", kRouteBoxes, kRouteCords);
    check_generated("expr.kivpat", kExprBoxes, kExprCords);
}

TEST_F(DemoTest, GeneratorMakesTheBrokenFixture)
{
    check_generated("broken.kivpat", kBrokenBoxes, kBrokenCords);
}

TEST_F(DemoTest, GeneratorMakesTheDictFixture)
{
    check_generated("dict.kivpat", kDictBoxes, {}, fill_dicts);
}

// A dict with embed on saves its dictionary as "data" in its box and gets
// it back when the real loader makes the box again; one with embed off
// saves none and starts empty.
TEST_F(DemoTest, AnEmbeddedDictionaryComesBackThroughTheLoader)
{
    using namespace kivtest::atoms;
    _jpatcher *p = load_fixture("dict.kivpat");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(errors().empty());
    _dictionary *embedded = dictobj_findregistered_retain(gensym("kivtest_embedded"));
    _dictionary *plain = dictobj_findregistered_retain(gensym("kivtest_plain"));
    ASSERT_NE(embedded, nullptr);
    ASSERT_NE(plain, nullptr);
    atom_long count = 0;
    EXPECT_EQ(dictionary_getlong(embedded, gensym("count"), &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(dictionary_getentrycount(plain), 0);
    const std::string fixture_text = fixture("dict.kivpat");
    EXPECT_EQ(save(p, "dict.kivpat"), fixture_text);

    // A change is saved; values put into the plain one are not.
    send_to_box(p, "obj-1", "set", {S("count"), L(4)});
    send_to_box(p, "obj-2", "set", {S("plain"), L(2)});
    const std::string changed = save(p, "dict-changed.kivpat");
    EXPECT_NE(changed.find("\"count\" : 4"), std::string::npos);
    EXPECT_EQ(changed.find("\"plain\""), std::string::npos);
    dictobj_release(embedded);
    dictobj_release(plain);
    for (object *o : patchers_)
        object_free(o);
    patchers_.clear();

    // Loaded again, the dictionary is the one saved.
    _jpatcher *again = keep(fileload("dict-changed.kivpat", path_));
    ASSERT_NE(again, nullptr);
    embedded = dictobj_findregistered_retain(gensym("kivtest_embedded"));
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(dictionary_getlong(embedded, gensym("count"), &count), 0);
    EXPECT_EQ(count, 4);
    object *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(embedded, gensym("inner"), &inner), 0);
    symbol *name = nullptr;
    EXPECT_EQ(dictionary_getsym(reinterpret_cast<_dictionary *>(inner), gensym("name"), &name), 0);
    EXPECT_EQ(name, gensym("kiv"));
    dictobj_release(embedded);
    EXPECT_EQ(save(again, "dict-again.kivpat"), changed);
}

TEST_F(DemoTest, MainRoadPrintsInOrderAndSavesTheSameBytes)
{
    _jpatcher *p = load_fixture("demo.kivpat");
    ASSERT_NE(p, nullptr);
    // Right to left: the fan-out's "print right" before "print left", and
    // "s total" (x 140) before "print count" (x 20).
    EXPECT_EQ(rows(), (Rows{{"right", "bang"},
                            {"left", "bang"},
                            {"total", "0"},
                            {"count", "0"},
                            {"clock", "bang"}}));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(save(p, "demo.kivpat"), fixture("demo.kivpat"));
}

TEST_F(DemoTest, UnknownClassLoadsAsAPlaceholderAndSavesItsBoxAndCordsUnchanged)
{
    _jpatcher *p = load_fixture("broken.kivpat");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{"kivtestnosuchthing: No such object"});
    // The boxes around the placeholder work: loadbang reaches "print before".
    // The object box posts it: the placeholder is made afterwards.
    EXPECT_EQ(rows(), (Rows{{"newobj", "kivtestnosuchthing: No such object"},
                            {"before", "bang"}}));
    _jbox *b = jpatcher_getboxfromid(p, gensym("obj-2"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(jbox_get_bogus(b), 1);
    // The cords reach its third inlet and leave its second outlet.
    EXPECT_EQ(jbox_numinlets(b), 3);
    EXPECT_EQ(jbox_numoutlets(b), 2);

    const std::string saved = save(p, "broken.kivpat");
    EXPECT_EQ(saved, fixture("broken.kivpat"));
    for (const char *kept : {R"("text" : "kivtestnosuchthing 1 two")", R"("id" : "obj-2")",
                             R"("patching_rect" : [ 20.0, 80.0, 100.0, 22.0 ])",
                             R"("source" : [ "obj-2", 1 ])", R"("destination" : [ "obj-2", 2 ])"})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept;
}

TEST_F(DemoTest, TriggerIntoAdderIntoRouteThroughTheLoader)
{
    _jpatcher *p = load_fixture("route.kivpat");
    ASSERT_NE(p, nullptr);
    atom name;
    atom_setsym(&name, gensym("in"));
    object *in = static_cast<object *>(
        object_new_typed(gensym("box"), gensym("send"), 1, &name));
    ASSERT_NE(in, nullptr);
    for (atom_long v : {5, 6, 7, -3}) {
        atom a;
        atom_setlong(&a, v);
        object_method_typed(in, gensym("int"), 1, &a, nullptr);
    }
    object_free(in);
    // The trigger's int goes first, its bang after; 5 + 3 and 6 + 3 match,
    // 10 and 0 leave by the last outlet.
    EXPECT_EQ(rows(), (Rows{{"eight", "bang"},
                            {"banged", "bang"},
                            {"nine", "bang"},
                            {"banged", "bang"},
                            {"other", "10"},
                            {"banged", "bang"},
                            {"other", "0"},
                            {"banged", "bang"}}));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(save(p, "route.kivpat"), fixture("route.kivpat"));
}

TEST_F(DemoTest, ExprAndIfBoxesComputeThroughTheLoader)
{
    _jpatcher *p = load_fixture("expr.kivpat");
    ASSERT_NE(p, nullptr);
    atom name;
    atom_setsym(&name, gensym("calc"));
    object *in = static_cast<object *>(
        object_new_typed(gensym("box"), gensym("send"), 1, &name));
    ASSERT_NE(in, nullptr);
    for (atom_long v : {5, 2}) {
        atom a;
        atom_setlong(&a, v);
        object_method_typed(in, gensym("int"), 1, &a, nullptr);
    }
    object_free(in);
    EXPECT_EQ(rows(), (Rows{{"big", "5"}, {"expr", "11"}, {"small", "small 2"}, {"expr", "5"}}));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(save(p, "expr.kivpat"), fixture("expr.kivpat"));
}

// The records of a saved tree are carved from the save's own slabs; what
// the boxes and cords make meanwhile and keep (caches, locks made on first
// use, symbols) must not come from them, or each save would leave slabs
// held for good. Saved twice: the first save of a patcher is the one that
// makes what is made once.
TEST_F(DemoTest, SavingLeavesNoSlabHeld)
{
    for (const char *name : {"demo.kivpat", "broken.kivpat", "route.kivpat"}) {
        _jpatcher *p = load_fixture(name);
        ASSERT_NE(p, nullptr) << name;
        settle();
        for (int round = 0; round < 2; round++) {
            const long before = kiv::arena_slab_count();
            EXPECT_EQ(save(p, name), fixture(name)) << name;
            _dictionary *d = dictionary_new();
            ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
            object_free(d);
            EXPECT_EQ(kiv::arena_slab_count(), before) << name << " round " << round;
        }
    }
}

// A subpatcher's tree is carved on in its enclosing patcher's arena: the
// whole saved tree of a patcher of many small subpatchers fills the slabs
// it takes, rather than starting one for each subpatcher.
TEST_F(DemoTest, SavedSubpatchersShareTheSlabsOfTheirPatcher)
{
    constexpr int kSubpatchers = 64;
    std::vector<std::string> ids;
    ids.reserve(kSubpatchers);   // the plans point into it
    std::vector<BoxPlan> boxes;
    for (int i = 0; i < kSubpatchers; i++) {
        ids.push_back("obj-" + std::to_string(i + 1));
        boxes.push_back({ids.back().c_str(), "p", 20.0 * i, 20});
    }
    _jpatcher *p = keep(reinterpret_cast<object *>(generate(boxes, {})));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(jpatcher_getboxcount(p), kSubpatchers);
    const long before = kiv::arena_slab_count();
    _dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    const long held = kiv::arena_slab_count() - before;
    object_free(d);
    // A slab for each subpatcher and more were held before; their trees
    // together fill half as many.
    EXPECT_GT(held, 0);
    EXPECT_LT(held, kSubpatchers);
    EXPECT_EQ(kiv::arena_slab_count(), before);
}

namespace {

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The text of a patcher file of one object box of the text given (JSON
// escapes none: the texts used need none), under the patcher keys given.
std::string one_box_file(const std::string &text, const std::string &patcher_keys = "")
{
    return "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n" + patcher_keys +
           "\t\t\"boxes\" : [ { \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-1\", "
           "\"text\" : \"" + text + "\", "
           "\"patching_rect\" : [ 20.0, 20.0, 100.0, 22.0 ] } } ],\n"
           "\t\t\"lines\" : [ ]\n\t}\n}\n";
}

} // namespace

// A box text of more atoms than the atom buffer holds: the object is made
// from the first 4096, the console says which box was cut and to how many
// atoms, and the text is saved whole, the second save the same bytes.
TEST_F(DemoTest, ABoxTextLongerThanTheAtomBufferIsSavedWhole)
{
    constexpr int kArguments = 10000;
    for (const std::string cls : {"t", "route", "print"}) {
        SCOPED_TRACE(cls);
        std::string text = cls;
        for (int i = 0; i < kArguments; i++)
            text += " " + std::to_string(i);
        write_text(folder_ + "/long.kivpat", one_box_file(text));
        jkivwindow_command(jkivwindow_get(), gensym("kivclearall"));
        _jpatcher *p = keep(fileload("long.kivpat", path_));
        ASSERT_NE(p, nullptr);
        const std::string said = "box obj-1 (" + cls + "): its text of " +
                                 std::to_string(kArguments + 1) +
                                 " atoms is cut to its first 4096 for the object; the whole "
                                 "text is kept and saved";
        const auto errs = errors();
        EXPECT_NE(std::find(errs.begin(), errs.end(), said), errs.end())
            << (errs.empty() ? "" : errs.front());
        const std::string first = save(p, "long-first.kivpat");
        EXPECT_NE(first.find("\"text\" : \"" + text + "\""), std::string::npos);
        _jpatcher *again = keep(fileload("long-first.kivpat", path_));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(save(again, "long-second.kivpat"), first);
    }
}

// Font sizes and names of a patcher that its setters would not take: the
// boxes get the setters' minimum size and default name, and a save of the
// saved file gives the same bytes.
TEST_F(DemoTest, PatcherFontsTheSettersRefuseSaveTheSameBytesTheSecondTime)
{
    struct Case {
        const char *name;
        const char *keys;
    };
    const Case cases[] = {
        {"size 0", "\t\t\"default_fontsize\" : 0.0,\n"},
        {"size -3", "\t\t\"default_fontsize\" : -3.0,\n"},
        {"size 2", "\t\t\"default_fontsize\" : 2.0,\n"},
        {"empty name", "\t\t\"default_fontname\" : \"\",\n"},
        {"both", "\t\t\"default_fontname\" : \"\",\n\t\t\"default_fontsize\" : -3.0,\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_text(folder_ + "/font.kivpat", one_box_file("print font", c.keys));
        _jpatcher *p = keep(fileload("font.kivpat", path_));
        ASSERT_NE(p, nullptr);
        const std::string first = save(p, "font-first.kivpat");
        _jpatcher *again = keep(fileload("font-first.kivpat", path_));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(save(again, "font-second.kivpat"), first);
    }
}

// One "t b" corded to hundreds of boxes at distinct x, the cords in a
// scrambled order in the file: the patcher loads whole, each cord placed
// where it belongs, so that the trigger calls the boxes from the right.
// A few hundred cords land at every kind of place in the outlet's list;
// how the load time grows with thousands is bench/fanout.cpp's to measure.
TEST_F(DemoTest, AFanOutOfHundredsOfCordsLoadsInItsOrder)
{
    constexpr long kBoxes = 300;
    constexpr long kStride = 7919;   // prime to kBoxes: each box gets one cord
    std::string t = "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ "
                    "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-0\", \"text\" : "
                    "\"t b\", \"patching_rect\" : [ 20.0, 20.0, 30.0, 22.0 ] } }";
    for (long k = 1; k <= kBoxes; k++)
        t += ", { \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-" + std::to_string(k) +
             "\", \"text\" : \"i\", \"patching_rect\" : [ " + std::to_string(20 + 3 * k) +
             ".0, " + std::to_string(100 + (k % 7) * 30) + ".0, 30.0, 22.0 ] } }";
    t += " ], \"lines\" : [ ";
    for (long i = 0; i < kBoxes; i++)
        t += std::string(i ? ", " : "") +
             "{ \"patchline\" : { \"source\" : [ \"obj-0\", 0 ], \"destination\" : [ \"obj-" +
             std::to_string((i * kStride) % kBoxes + 1) + "\", 0 ] } }";
    t += " ] } }";
    write_text(folder_ + "/fanout.kivpat", t);
    _jpatcher *p = keep(fileload("fanout.kivpat", path_));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(jpatcher_getlinecount(p), kBoxes);
    _jbox *trigger = jpatcher_getboxfromid(p, gensym("obj-0"));
    ASSERT_NE(trigger, nullptr);
    object *o = jbox_getobject(trigger);
    ASSERT_NE(o, nullptr);
    long count = 0;
    double last = 1e300;
    for (dll *c = o->outlets->connections; c; c = c->next, count++) {
        object *box = nullptr;
        object_obex_lookup(c->target, gensym("#B"), &box);
        ASSERT_NE(box, nullptr);
        const double x = reinterpret_cast<_jbox *>(box)->b_patching_rect.x;
        ASSERT_LT(x, last) << "connection " << count;
        last = x;
    }
    EXPECT_EQ(count, kBoxes);
}

// A menubar keeps its script in the patcher as "#X" messages: loaded, the
// box reads them back, and saving again gives the same bytes.
TEST_F(DemoTest, AMenubarScriptLoadsThroughTheLoaderAndSavesTheSame)
{
    _jpatcher *made = keep(
        reinterpret_cast<object *>(generate({{"obj-1", "menubar 6", 30.0, 40.0}}, {})));
    ASSERT_NE(made, nullptr);
    object *bar = jbox_getobject(jpatcher_getboxfromid(made, gensym("obj-1")));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(object_classname(bar), gensym("menubar"));
    std::string text = "#X about My Kiv; #X saveas 3; #X file 1 Export/E; "
                       "#X menutitle 5 Tools; #X item 5 1 (Go Now/G; #X end;";
    binbuf *b = binbuf_new();
    char *p = text.data();
    binbuf_text(b, &p, static_cast<long>(text.size()));
    void *before = gensym("#X")->thing;
    gensym("#X")->thing = bar;
    binbuf_eval(b, 0, nullptr, nullptr);
    gensym("#X")->thing = before;
    freeobject(b);

    const std::string first = save(made, "menubar.kivpat");
    EXPECT_NE(first.find("\"#X\", \"item\", 5, 1, \"(Go\", \"Now/G\""), std::string::npos) << first;
    _jpatcher *loaded = keep(fileload("menubar.kivpat", path_));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(save(loaded, "menubar-again.kivpat"), first);
    EXPECT_TRUE(errors().empty());
}
