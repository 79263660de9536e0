// The legacy class bracket's declarations and aliases, the old shortcuts,
// the finder lists and the event serial numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/atoms.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

using namespace kivtest::atoms;
using kivtest::PostRecorder;

namespace {

using kivtest::M;

// Fills function slots whose effect does not matter to a test. Several tests only look at whether
// and where its address was stored.
void *nothing(void *) { return nullptr; }

kivclass *class_of_handle(messlist *list)
{
    // Entry 0 of a legacy message list is not a message: its name field holds the class pointer,
    // hence the cast.
    return reinterpret_cast<kivclass *>(list[0].name);
}

// The selectors of a legacy class's message list after the class entry.
std::vector<std::string> selectors(messlist *list)
{
    std::vector<std::string> names;
    // Starts at 1 to step over the class entry and stops at the entry with a null name, which ends
    // the list.
    for (long i = 1; list[i].name; i++)
        names.push_back(list[i].name->name);
    return names;
}

// ---- a kernel-style class, built on first use ----

messlist *g_kernel_class = nullptr;

void kernel_class_setup()
{
    // The add calls below name no class; they apply to the one c_new has just opened, so c_new has
    // to come first.
    c_new(gensym("legacy_test_kernel"), M(nothing), sizeof(object), 0, 1);
    addbang(M(nothing));
    addint(M(nothing));
    // The number becomes part of the selector: 3 gives "ft3".
    addftx(M(nothing), 3);
    // 10 is out of range on purpose. It is reported, yet a message is still added, under the name
    // "in1".
    addinx(M(nothing), 10);
    addmess(M(nothing), "seven", A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, 0);
}

} // namespace

TEST(LegacyClass, KernelStyleClassListsItsMessagesInOrder)
{
    PostRecorder rec;
    // The handle is null at this point, so obj_new runs the setup function to build the class
    // before it makes the object.
    object *x = obj_new(&g_kernel_class, kernel_class_setup);
    ASSERT_NE(x, nullptr);
    // The single row comes from the addinx call with 10.
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"inlet method out of range"});

    kivclass *c = class_of_handle(g_kernel_class);
    EXPECT_EQ(c->messages, g_kernel_class);
    EXPECT_EQ(selectors(g_kernel_class),
              (std::vector<std::string>{"bang", "int", "ft3", "in1", "seven"}));
    // Five messages plus the class entry in front and the end entry behind make 7.
    EXPECT_EQ(c->messcount, 5 + 2);
    // Index 2 is "int" and index 3 is "ft3", one higher than in the selector list above, because
    // index 0 is the class entry.
    EXPECT_EQ(g_kernel_class[2].codes[0], A_LONG);
    EXPECT_EQ(g_kernel_class[3].codes[0], A_FLOAT);
    // Eight code bytes with the end mark: the eighth code is not kept.
    EXPECT_EQ(g_kernel_class[5].codes[6], A_LONG);
    EXPECT_EQ(g_kernel_class[5].codes[7], 0);
    // A class made with c_new is not a box class, which is also why it is looked up under "nobox"
    // below.
    EXPECT_EQ(c->flags & CLASS_FLAG_BOX, 0);
    EXPECT_EQ(c->noinlet, 1);
    EXPECT_EQ(c->filename, gensym("legacy_test_kernel"));
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("legacy_test_kernel")), c);
    object_free(x);
}

namespace {

// The object header comes first so that the struct can be used as an object; made holds the
// argument count that maker_probe_new was given.
struct Ext {
    object ob;
    long made;
};

// Makes nothing, because the tests that use it inspect the class and never create an instance.
void *ext_new(symbol *, long, atom *)
{
    return nullptr;
}

messlist *g_external = nullptr;
constexpr short kBundlePath = 7;

} // namespace

TEST(LegacyClass, ExternalStyleClassIsABoxClassWithSendboxAndAliases)
{
    messlist newmess = {gensym("legacy_test_ext"), nullptr, {0}};
    // Opens the bracket that c_install closes. Everything declared in between goes to the class
    // being defined, so the order c_setup, setup, declarations, c_install has to be kept.
    c_setup(&newmess, gensym("legacy_test_ext"), kBundlePath, gensym("legacy_test_ext.kvo"));
    setup(&g_external, M(ext_new), M(nothing), sizeof(Ext), nullptr, A_GIMME, 0);
    addmess(M(nothing), "poke", A_SYM, 0);
    alias("legacy_test_ext_other");
    c_install(nullptr);

    ASSERT_NE(g_external, nullptr);
    kivclass *c = class_of_handle(g_external);
    // "poke" was declared here, while "sendbox" is added by the bracket itself, after the declared
    // messages. Two messages plus class and end entries give the count of 4 below.
    EXPECT_EQ(selectors(g_external), (std::vector<std::string>{"poke", "sendbox"}));
    EXPECT_EQ(c->messcount, 2 + 2);
    EXPECT_EQ(c->flags, LEGACY_SETUP_CLASS_FLAGS);
    EXPECT_EQ(c->constructor.fn, M(ext_new));
    EXPECT_EQ(c->constructor.codes[0], A_GIMME);
    // The path number handed to c_setup ends up in the class.
    EXPECT_EQ(class_getpath(c), kBundlePath);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("legacy_test_ext")), c);

    // An alias is a class record of its own, marked by a flag, and not a second name leading to
    // the same record.
    kivclass *a = class_getifloaded(gensym("box"), gensym("legacy_test_ext_other"));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, c);
    EXPECT_TRUE(a->flags & LEGACY_ALIAS_CLASS_FLAG);
}

TEST(LegacyClass, SetupWithoutMessagesGetsOnlySendbox)
{
    // The class stays registered after the test, so its handle is static and stays valid as well.
    static messlist *h = nullptr;
    messlist newmess = {gensym("legacy_test_bare"), nullptr, {0}};
    c_setup(&newmess, gensym("legacy_test_bare"), kBundlePath, gensym("legacy_test_bare"));
    setup(&h, M(ext_new), nullptr, sizeof(Ext), nullptr, 0);
    c_install(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(selectors(h), std::vector<std::string>{"sendbox"});
}

TEST(LegacyClass, SetupRefusals)
{
    PostRecorder rec;
    static messlist *h = nullptr;
    messlist newmess = {gensym("legacy_test_ui"), nullptr, {0}};
    c_setup(&newmess, gensym("legacy_test_ui"), kBundlePath, gensym("legacy_test_ui"));
    // Apart from the names, the one difference from the bare class above is the function in the
    // fifth argument. That alone makes setup count as an old user interface object and be refused.
    setup(&h, M(ext_new), nullptr, sizeof(Ext), M(nothing), 0);
    c_install(nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("legacy_test_ui")), nullptr);

    // Without a newmess there is nothing to install for. h is still null after the first refusal,
    // so the same handle can serve again.
    c_setup(nullptr, gensym("legacy_test_nonew"), kBundlePath, gensym("legacy_test_nonew"));
    setup(&h, M(ext_new), nullptr, sizeof(Ext), nullptr, 0);
    c_install(nullptr);
    EXPECT_EQ(h, nullptr);
    // One row for each refusal, in order. The first names the class, the second does not.
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"legacy_test_ui: old user interface objects not supported",
                                                     "extern class install: no newmess defined"}));
}

namespace {

// Takes no arguments, to match the empty type list in its class_new call.
void *self_new(void)
{
    return nullptr;
}

} // namespace

TEST(LegacyClass, ExternalRegisteringItselfGetsItsFileNameAsAlias)
{
    messlist newmess = {gensym("legacy_test_selffile"), nullptr, {0}};
    c_setup(&newmess, gensym("legacy_test_selffile"), kBundlePath, gensym("legacy_test_selffile.kvo"));
    // The external builds and registers its class directly and never calls setup. The class name
    // differs from the file name on purpose, so that the alias can be told apart from the class.
    kivclass *c = class_new("legacy_test_selfclass", M(self_new), nullptr, sizeof(object), nullptr, 0);
    class_register(gensym("box"), c);
    c_install(nullptr);

    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("legacy_test_selfclass")), c);
    // The alias is the file name with its ".kvo" removed.
    kivclass *a = class_getifloaded(gensym("box"), gensym("legacy_test_selffile"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->flags & LEGACY_ALIAS_CLASS_FLAG);
    // Making an object by either name runs the same constructor.
    EXPECT_EQ(a->constructor.fn, c->constructor.fn);
}

TEST(LegacyClass, CheckAliasAndSetName)
{
    static messlist *h = nullptr;
    messlist newmess = {gensym("legacy_test_named"), nullptr, {0}};
    // The file name differs from the name in newmess, so the effect of class_setname shows in the
    // class name checked below.
    c_setup(&newmess, gensym("legacy_test_first"), 0, gensym("legacy_test_first"));
    setup(&h, M(ext_new), nullptr, sizeof(Ext), nullptr, 0);
    class_setname("legacy_test_named", "legacy_test_named");
    check_alias("legacy_test_named.kvo", "legacy_test_named");  // same once stripped
    // Stripped of its extension this is "legacy_test_alt", which differs from the class name and
    // so becomes an alias.
    check_alias("legacy_test_alt.kvo", "legacy_test_named");
    // A null file name has to be accepted.
    check_alias(nullptr, "legacy_test_named");
    c_install(nullptr);
    ASSERT_NE(h, nullptr);
    kivclass *c = class_of_handle(h);
    EXPECT_EQ(c->name, gensym("legacy_test_named"));
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("legacy_test_named")), c);
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("legacy_test_alt")), nullptr);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("legacy_test_named.kvo")), nullptr);

    // Takes the address of the handle, and the handle is filled by c_install, so this has to come
    // after it.
    class_noinlet(&h);
    EXPECT_EQ(c->noinlet, 1);
}

// ---- the object maker ----

namespace {

int g_made = 0;

void *maker_probe_new(symbol *, long ac, atom *)
{
    g_made++;
    // The class is found by name, so maker_probe_class() must have run before any object is made.
    object *x = static_cast<object *>(object_alloc(class_findbyname(gensym("box"), gensym("legacy_test_made"))));
    // With no arguments made is left as object_alloc set it.
    if (x && ac)
        reinterpret_cast<Ext *>(x)->made = ac;
    return x;
}

kivclass *maker_probe_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("legacy_test_made", M(maker_probe_new), nullptr, sizeof(Ext), nullptr,
                                A_GIMME, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

} // namespace

TEST(LegacyObjects, NewinstanceMakesThroughTheMakerAndRecordsTheNewest)
{
    maker_probe_class();
    atom av[] = {L(1), L(2)};
    // The maker gets both atoms, so ac is 2 and is kept in made: this shows that newinstance
    // passed the arguments on.
    auto *x = static_cast<Ext *>(newinstance(gensym("legacy_test_made"), 2, av));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->made, 2);
    EXPECT_EQ(g_kiv_newest, &x->ob);

    // Another thread's object does not take the slot.
    Ext *other = nullptr;
    // Joined at once, so other is complete and can be read here without a lock.
    std::thread([&] { other = static_cast<Ext *>(newinstance(gensym("legacy_test_made"), 0, nullptr)); })
        .join();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(g_kiv_newest, &x->ob);

    // Catches whatever the unknown class name posts; the rows themselves are not checked.
    PostRecorder rec;
    EXPECT_EQ(newinstance(gensym("legacy_test_no_such_class"), 0, nullptr), nullptr);
    object_free(other);
    object_free(x);
}

// ---- clock, time and object shortcuts ----

TEST(LegacyShortcuts, ClocksAndTimes)
{
    kiv_clock *c = clock_new(nullptr, M(nothing));
    ASSERT_NE(c, nullptr);
    // The time is far off, so the clock does not come due between being set and being looked at.
    clock_xdelay(c, 1000000);
    EXPECT_TRUE(clock_isset_nolock(c));
    clock_xunset(c);
    EXPECT_FALSE(clock_isset_nolock(c));
    clock_xset(c, 1000000);
    EXPECT_TRUE(clock_isset_nolock(c));
    clock_xunset(c);
    clock_free(c);

    // The scheduler time is the logical time cut to a whole number; the comparison needs the time
    // to stand still between the two calls.
    EXPECT_EQ(getschedtime(), static_cast<long>(clock_gettime_logical()));
    EXPECT_EQ(gettime(), getschedtime());
    double t = -1;
    object_getftime(nullptr, &t);
    EXPECT_EQ(gettime_forobject(nullptr), t);
    EXPECT_EQ(clock_getextfmt(), 0);
    EXPECT_EQ(lockout_set(1), 0);

    // Known answers from the hooks make the wrappers testable. Of these only the time is
    // converted: -2.9 becomes -2, where rounding down would give -3.
    g_kiv_hooks.external_gettime = [] { return -2.9; };
    g_kiv_hooks.path_getdefault = []() -> short { return -5; };
    g_kiv_hooks.kivversion = []() -> short { return 0x734; };
    EXPECT_EQ(getexttime(), -2);  // cut toward zero
    EXPECT_EQ(defvolume(), -5);
    EXPECT_EQ(kivversion(), 0x734);
    // The hook table is shared by the whole process, so the lambdas must not be left in it for
    // later tests.
    kiv_hooks_reset();

    wind_noworrymove(3);
    EXPECT_EQ(g_kiv_noworrymove, 3);
    // Puts the global back to 0 for the tests that follow.
    wind_noworrymove(0);
}

namespace {

// got must point to a live vector before a message arrives, since the methods use it without a
// check. An object that only sends can leave it unset.
struct Rx {
    object ob;
    std::vector<std::string> *got;
};

// Writes the selector and then each atom after a space: "go" with 1 and 2.5 gives "go 1 2.5". A
// word longer than the buffer is cut by snprintf.
std::string text_of(symbol *s, long ac, const atom *av)
{
    std::string out = s->name;
    for (long i = 0; i < ac; i++) {
        char word[64];
        if (av[i].type == A_LONG)
            std::snprintf(word, sizeof word, " %lld", static_cast<long long>(av[i].value.integer));
        else if (av[i].type == A_FLOAT)
            std::snprintf(word, sizeof word, " %g", av[i].value.real);
        else
            std::snprintf(word, sizeof word, " %s", atom_getsym(&av[i])->name);
        out += word;
    }
    return out;
}

void rx_int(Rx *x, atom_long v) { x->got->push_back("int " + std::to_string(v)); }
void rx_float(Rx *x, double v)
{
    char t[32];
    std::snprintf(t, sizeof t, "float %g", v);
    x->got->push_back(t);
}
// The prefix tells which method ran and text_of adds the selector it was given, so a list of 1 and
// x reads "list:list 1 x".
void rx_list(Rx *x, symbol *s, long ac, atom *av) { x->got->push_back("list:" + text_of(s, ac, av)); }
void rx_anything(Rx *x, symbol *s, long ac, atom *av) { x->got->push_back("any:" + text_of(s, ac, av)); }

kivclass *rx_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("legacy_test_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, M(rx_int), "int", A_LONG, 0);
        class_addmethod(k, M(rx_float), "float", A_FLOAT, 0);
        class_addmethod(k, M(rx_list), "list", A_GIMME, 0);
        class_addmethod(k, M(rx_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

TEST(LegacyShortcuts, OutletAtomsSendsTheOldWay)
{
    std::vector<std::string> got;
    auto *src = reinterpret_cast<Rx *>(object_alloc(rx_class()));
    auto *dst = reinterpret_cast<Rx *>(object_alloc(rx_class()));
    // src only sends, so dst alone needs a log.
    dst->got = &got;
    outlet *o = outlet_new(src, nullptr);
    outlet_add(o, &dst->ob);

    // The first atom decides. A single number goes out as "int" or "float", and a number with more
    // behind it as a list. A leading symbol becomes the selector with the rest as its arguments,
    // so go 1 2.5 arrives as "any:go 1 2.5". An empty row or a leading object sends nothing.
    struct Case {
        std::vector<atom> atoms;
        const char *want;  // null: nothing sent
    } cases[] = {
        {{L(3)}, "int 3"},
        {{F(1.5)}, "float 1.5"},
        {{S("go")}, "any:go"},
        {{S("go"), L(1), F(2.5)}, "any:go 1 2.5"},
        {{L(1), S("x")}, "list:list 1 x"},
        {{F(1), L(2)}, "list:list 1 2"},
        {{}, nullptr},
        {{O(src), L(1)}, nullptr},
    };
    for (auto &c : cases) {
        got.clear();
        outlet_atoms(o, static_cast<short>(c.atoms.size()), c.atoms.data());
        if (c.want)
            EXPECT_EQ(got, std::vector<std::string>{c.want});
        else
            EXPECT_TRUE(got.empty()) << got.size();
    }
    // The source first: freeing its outlet disconnects it from dst.
    object_free(src);
    object_free(dst);
}

TEST(LegacyShortcuts, PatcherQueriesWithoutPatchers)
{
    // An ordinary object that is no patcher of any kind, so the queries below must answer 0, as
    // ispatcher also does for null.
    auto *x = object_alloc(rx_class());
    EXPECT_EQ(ispatcher(x), 0);
    EXPECT_EQ(isnewex(x), 0);
    EXPECT_EQ(isbpatcher(x), 0);
    EXPECT_EQ(ispatcher(nullptr), 0);
    EXPECT_EQ(newex_knows(x, gensym("int")), 0);
    long index = 0;
    EXPECT_EQ(object_subpatcher(x, &index, nullptr), nullptr);

    // No windows: the walk ends at once.
    int visits = 0;
    patcher_eachdo([](void *, void *arg) -> long { ++*static_cast<int *>(arg); return 0; }, &visits);
    EXPECT_EQ(visits, 0);

    // A waiting object bound to "#PO" is handed out once.
    gensym("#PO")->thing = x;
    EXPECT_EQ(vpatcher_new(0, 0, 10, 10), x);
    // The call clears the binding; otherwise the symbol would still point at x after it is freed
    // below.
    EXPECT_EQ(gensym("#PO")->thing, nullptr);

    char flag = 0;
    stdinletinfo(x, nullptr, 0, &flag);
    EXPECT_EQ(flag, 0);
    // Inlet 0 gives 0 and a later inlet, here 2, gives 1.
    stdinletinfo(x, nullptr, 2, &flag);
    EXPECT_EQ(flag, 1);
    object_free(x);
}

// ---- finder ----

TEST(LegacyFinder, ListsStaySortedWithoutRegardToCase)
{
    // Added out of order and in mixed case. Sorting by character code would put "Mango" and "Zed"
    // before "apple", and both "Beta" and "Zeta" before "alpha".
    finder_symaddclass(nullptr, gensym("legacy_test_Zeta"), gensym("mid"));
    finder_symaddclass(nullptr, gensym("legacy_test_alpha"), gensym("Zed"));
    finder_symaddclass(nullptr, gensym("legacy_test_alpha"), gensym("apple"));
    finder_symaddclass(nullptr, gensym("legacy_test_alpha"), gensym("Mango"));
    finder_symaddclass(nullptr, gensym("legacy_test_Beta"), gensym("b"));

    long count = 0;
    symbol **names = nullptr;
    // The array is allocated for the caller, who frees it with sysmem_freeptr; that has to happen
    // before names is used for the next query.
    finder_getclasses(gensym("legacy_test_alpha"), &count, &names);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(names[0], gensym("apple"));
    EXPECT_EQ(names[1], gensym("Mango"));
    EXPECT_EQ(names[2], gensym("Zed"));
    sysmem_freeptr(names);

    // The categories belong to the whole process, so only those with this test's prefix are
    // compared.
    finder_getcategories(&count, &names);
    std::vector<std::string> cats;
    for (long i = 0; i < count; i++)
        if (std::string(names[i]->name).rfind("legacy_test_", 0) == 0)
            cats.push_back(names[i]->name);
    sysmem_freeptr(names);
    EXPECT_EQ(cats, (std::vector<std::string>{"legacy_test_alpha", "legacy_test_Beta",
                                              "legacy_test_Zeta"}));

    // An unknown category gives a count of 0 and a null array, so there is nothing to free.
    finder_getclasses(gensym("legacy_test_none"), &count, &names);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, nullptr);

    PostRecorder rec;
    finder_test();
    auto texts = rec.texts();
    // A category's row is followed by its classes, each with a leading space. Other categories may
    // come first, so the row is searched for, and the entry after it is checked to exist before
    // at[1] is read.
    auto at = std::find(texts.begin(), texts.end(), "cat: legacy_test_Beta");
    ASSERT_NE(at, texts.end());
    ASSERT_NE(at + 1, texts.end());
    EXPECT_EQ(at[1], " b");
}

// ---- event serial numbers ----

TEST(LegacyEvnum, MainThreadAndOtherThreadsCountApart)
{
    // Tests that ran before this one counted events on both counters (the
    // main thread's may be past where the others' began): each is judged by
    // what an increment on its own thread and on the other changes.
    int64_t main_before = evnum_get();
    EXPECT_GE(main_before, 0);
    int64_t first = -1, after = -1;
    std::thread([&] {
        first = evnum_get();
        evnum_incr();
        after = evnum_get();
    }).join();
    // Threads other than the main one count from 100000 up. If first is 100000, after is 100001,
    // and the main thread's number does not move.
    EXPECT_GE(first, 100000);
    EXPECT_EQ(after, first + 1);
    EXPECT_EQ(evnum_get(), main_before);

    // An increment on the main thread also clears this symbol's thing. The address of first serves
    // as a non-null value that outlives the call.
    gensym("")->thing = &first;
    evnum_incr();
    EXPECT_EQ(evnum_get(), main_before + 1);
    EXPECT_EQ(gensym("")->thing, nullptr);
    int64_t other_now = -1;
    std::thread([&] { other_now = evnum_get(); }).join();
    // A new thread reads the number the earlier one left: the second counter is shared by the
    // other threads and not kept for each, and the main thread's increment did not touch it.
    EXPECT_EQ(other_now, after);
}

// Where each counter starts is only seen in a process no other test ran in:
// the "threadsafe" style runs the statement in a new run of this program.
TEST(LegacyEvnum, CountersStartApartInAFreshProcess)
{
    // The style is a setting of the whole process, so it is saved here and put back after the
    // check.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int64_t main_start = evnum_get();
            int64_t other_start = -1;
            std::thread([&] { other_start = evnum_get(); }).join();
            // _Exit: the verdict is the exit code alone, not the exit hooks'.
            std::_Exit(main_start >= 0 && main_start < 100000 && other_start >= 100000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

namespace {

// Used by one test only: it must still be null when the workers start, or the first build would
// not be raced.
messlist *g_raced_class = nullptr;

void raced_class_setup()
{
    c_new(gensym("legacy_test_raced"), nullptr, sizeof(object), 0, 1);
    addbang(M(nothing));
}

} // namespace

// Workers make the first instances of a legacy class at once, and clocks
// and deferred calls (legacy classes too) while others do the same: the
// class is built once and its message list reaches every thread whole
// (ThreadSanitizer watches the handle and the class record).
TEST(LegacyClassThreadTest, InstancesMadeOnSeveralThreadsAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    // A starting gate: each worker counts itself in and waits until all four are there, so that
    // their first obj_new calls overlap. Without it the first worker could finish building the
    // class before the others run.
    std::atomic<int> ready{0};
    // Sized before the threads start and indexed by thread number, so each worker appends to its
    // own vector and no lock is needed.
    std::vector<std::vector<object *>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it while the workers run.
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; i++) {
                made[t].push_back(obj_new(&g_raced_class, raced_class_setup));
                kiv_clock *c = clock_new_withscheduler(nullptr, M(nothing), nullptr);
                clock_free(c);
                kiv_qelem *q = qelem_new(nullptr, M(nothing));
                qelem_free(q);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    // From here on the workers have been joined, so the handle and the vectors can be read
    // plainly.
    ASSERT_NE(g_raced_class, nullptr);
    kivclass *c = class_of_handle(g_raced_class);
    EXPECT_EQ(selectors(g_raced_class), std::vector<std::string>{"bang"});
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("legacy_test_raced")), c);
    for (auto &objects : made) {
        for (object *x : objects) {
            ASSERT_NE(x, nullptr);
            // All 4 * 200 = 800 objects must share one class; a second build on another thread
            // would show up here as a different pointer.
            EXPECT_EQ(object_class(x), c);
            object_free(x);
        }
    }
}
