// The calls a patcher makes while it is created and freed into services
// built later, observed through recording hooks: their order, and what
// the patcher looks like at each of them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "files/workspace.h"
#include "kernel/hooks.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher_fixture.h"
#include "support/atoms.h"
#include "support/patcher_views.h"

namespace {

using ptest::PatcherTest;

// One hook call and the patcher's state at that moment.
struct Call {
    std::string name;
    bool constructing = false; // creation: still constructing
    bool bound = false;        // creation: "#P" names the patcher
    bool newest = false;       // creation: the newest object is the patcher
    bool workspacedisabled = false;
    long views_told = 0;  // freeing: "free" rows the test view has
    long boxes_freed = 0; // freeing: boxes freed so far

    bool operator==(const Call &o) const
    {
        return name == o.name && constructing == o.constructing && bound == o.bound &&
               newest == o.newest && workspacedisabled == o.workspacedisabled &&
               views_told == o.views_told && boxes_freed == o.boxes_freed;
    }
};

void PrintTo(const Call &c, std::ostream *os)
{
    *os << "{" << c.name << " constructing " << c.constructing << " bound " << c.bound << " newest "
        << c.newest << " workspacedisabled " << c.workspacedisabled << " views_told "
        << c.views_told << " boxes_freed " << c.boxes_freed << "}";
}

std::vector<Call> g_calls;
kivtest::RecordingView *g_view = nullptr;

_jpatcher *P(object *p)
{
    return reinterpret_cast<_jpatcher *>(p);
}

void record_creation(const char *name, object *p)
{
    Call c;
    c.name = name;
    c.constructing = P(p)->p_constructing != 0;
    c.bound = gensym("#P")->thing == p;
    c.newest = g_kiv_newest == p;
    c.workspacedisabled = P(p)->p_workspacedisabled != 0;
    g_calls.push_back(c);
}

void record_freeing(const char *name)
{
    Call c;
    c.name = name;
    if (g_view) {
        for (const auto &m : *g_view->log)
            if (m.selector == "patchernotify" && m.atoms.size() == 1 &&
                atom_getsym(&m.atoms[0]) == gensym("free"))
                c.views_told++;
    }
    c.boxes_freed = static_cast<long>(ptest::freed().order.size());
    g_calls.push_back(c);
}

void install_creation_hooks()
{
    g_calls.clear();
    g_kiv_hooks.project_newfrompatcherdictionary = [](object *p, object *) -> object * {
        record_creation("project_newfrompatcherdictionary", p);
        // Any object stands for the project: the patcher owns and frees it.
        return reinterpret_cast<object *>(dictionary_new());
    };
    g_kiv_hooks.project_patcherloaded = [](object *p) {
        record_creation("project_patcherloaded", p);
    };
}

// Whether the patcher hears the object defaults: a changed default of its
// own class reaches its background colour.
bool hears_defaults(_jpatcher *p)
{
    object *defs = defaults_getinstance();
    if (!defs)
        return false;
    const _jrgba was = p->p_locked_bgcolor;
    atom old[4], now[4];
    const double had[4] = {was.red, was.green, was.blue, was.alpha};
    for (int i = 0; i < 4; i++) {
        atom_setfloat(&old[i], had[i]);
        atom_setfloat(&now[i], i == 3 ? 1.0 : 0.25);
    }
    defaults_change change{defs, 4, old, gensym("locked_bgcolor"), gensym("jpatcher"), 4, now,
                           gensym("jpatcher_locked_bgcolor")};
    object_notify(defs, gensym("defaultvaluechanged"), &change);
    const bool heard = p->p_locked_bgcolor.red == 0.25;
    p->p_locked_bgcolor = was;
    return heard;
}

struct CreationCase {
    const char *what;
    bool nested;  // made inside a load: not the outermost patcher
    bool visible; // the dictionary says "visible" 1
    bool restore; // the prototype table names a workspace entry
    std::vector<Call> expected;
};

TEST_F(PatcherTest, CreationCallsLaterServicesAtTheirSteps)
{
    // name, constructing, "#P" bound, newest, workspacedisabled
    const Call project{"project_newfrompatcherdictionary", true, true, false, false};
    const Call loaded{"project_patcherloaded", true, true, false, false};
    const CreationCase cases[] = {
        {"outermost, shown, restored", false, true, true, {project, loaded}},
        {"outermost, hidden", false, false, false, {project, loaded}},
        {"inside a load, shown", true, true, false, {project}},
    };
    kivtest::register_patcher_test_views();
    kivworkspace *ws = kivworkspace_getglobal();
    ASSERT_NE(ws, nullptr);
    for (const CreationCase &c : cases) {
        SCOPED_TRACE(c.what);
        install_creation_hooks();
        _hashtab *table = nullptr;
        if (c.restore) {
            // The workspace entry under the key names the patcher.
            _dictionary *entry = dictionary_new();
            dictionary_appendsym(entry, gensym("name"), gensym("Restored"));
            kivworkspace_adddata(ws, gensym("wskey"), &entry->ob);
            table = hashtab_new(0);
            hashtab_storeflags(table, gensym("kivworkspace_restore_key"), gensym("wskey"),
                               HASHTAB_FLAG_DATA);
            jpatcher_setobexprototype(table);
        }
        if (c.nested)
            eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_CONSTRUCTION,
                               nullptr, nullptr);
        _dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("visible"), c.visible ? 1 : 0);
        atom a;
        atom_setobj(&a, d);
        auto *p =
            static_cast<_jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
        if (c.nested)
            eventcontext_end();
        object_free(d);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(g_calls, c.expected);
        EXPECT_TRUE(hears_defaults(p)) << "attached to the object defaults";
        EXPECT_EQ(p->p_workspacedisabled, 0) << "restored after showing";
        EXPECT_EQ(p->p_projectowned, 1);
        EXPECT_EQ(object_attr_getlong(&p->p_ob, gensym("numviews")), c.visible ? 1 : 0)
            << "shown: one view";
        if (c.restore) {
            EXPECT_EQ(p->p_name, gensym("Restored"));
            object *left = nullptr;
            kivworkspace_getdata(ws, gensym("wskey"), &left);
            EXPECT_EQ(left, nullptr) << "the entry goes once applied";
        }
        // A subpatcher's showing leaves the workspace alone.
        object *client = nullptr;
        EXPECT_EQ(object_obex_lookup(p, gensym("##kivworkspaceclient##"), &client) == 0,
                  c.visible && !c.nested);
        for (object *v : kivtest::views_of(p))
            object_free(v);
        object_free(p); // frees the stand-in project (ASan)
        if (table)
            hashtab_chuck(table);
        jpatcher_setobexprototype(nullptr);
    }
}

TEST_F(PatcherTest, ReplacingTheProjectFreesTheOwnedOneAndNoOther)
{
    kivtest::HookGuard hooks;
    install_creation_hooks();
    // The stand-in project of the hook is owned by the patcher; one set
    // through the attribute belongs to whoever set it. LeakSanitizer and
    // AddressSanitizer watch both.
    _jpatcher *p = ptest::from_dictionary();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->p_project, nullptr);
    ASSERT_EQ(p->p_projectowned, 1);
    atom zero = kivtest::atoms::L(0);
    object_method_typed(p, gensym("project"), 1, &zero, nullptr);
    EXPECT_EQ(p->p_project, nullptr);
    auto *other = reinterpret_cast<object *>(dictionary_new());
    object_attr_setobj(&p->p_ob, gensym("project"), other);
    EXPECT_EQ(p->p_project, other);
    EXPECT_EQ(p->p_projectowned, 0);
    object_free(p);
    object_free(other);
}

TEST_F(PatcherTest, APatcherMadeFromNumbersIsNotTheNewestObjectUntilItsPop)
{
    install_creation_hooks();
    g_kiv_newest = nullptr;
    // Made by the class's constructor itself: the typed maker would mark
    // any new object the newest once its constructor returns.
    std::vector<atom> numbers = {kivtest::atoms::L(0),   kivtest::atoms::L(0),
                                 kivtest::atoms::L(100), kivtest::atoms::L(100),
                                 kivtest::atoms::L(1),   kivtest::atoms::L(1)};
    _jpatcher *p = keep(static_cast<_jpatcher *>(
        jpatcher_new(gensym("jpatcher"), long(numbers.size()), numbers.data())));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(g_kiv_newest, &p->p_ob);
    EXPECT_EQ(gensym("#P")->thing, p) << "the older text keeps \"#P\"";
    gensym("#P")->thing = nullptr;
}

TEST_F(PatcherTest, FreeingCallsLaterServicesAtTheirSteps)
{
    g_calls.clear();
    _jpatcher *p = ptest::new_patcher();
    ASSERT_NE(p, nullptr);
    ptest::make_box(p);
    g_view = kivtest::recording_view_new(p, "v", false);
    ASSERT_NE(g_view, nullptr);
    ptest::freed().order.clear();
    // The patcher's own tab record: a client of it records its free.
    jpatcher_setshowontab(p, 1);
    ASSERT_NE(p->p_tabrecord, nullptr);
    static kivclass *s_tabwatch = [] {
        kivclass *c = class_new("lifecycletabwatch", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_addmethod(c,
                        kivtest::M(+[](object *, symbol *, symbol *msg, void *, void *) -> void * {
                            if (msg == gensym("free"))
                                record_freeing("patchertabimpl_free");
                            return nullptr;
                        }),
                        "notify", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *tabwatch = static_cast<object *>(object_alloc(s_tabwatch));
    object_attach_byptr_register(tabwatch, static_cast<object *>(p->p_tabrecord), gensym("nobox"));
    // The file's client is freed with the patcher: its free is recorded.
    static kivclass *s_mark = [] {
        kivclass *c = class_new("lifecyclewatchmark", nullptr,
                                kivtest::M(+[](object *) { record_freeing("filewatcherclient_free"); }),
                                sizeof(object), nullptr, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    p->p_filewatcher = static_cast<object *>(object_alloc(s_mark));
    object_free(p);
    auto freeing = [](const char *name, long told) {
        Call c;
        c.name = name;
        c.views_told = told;
        return c;
    };
    const std::vector<Call> expected = {
        freeing("patchertabimpl_free", 0),
        freeing("filewatcherclient_free", 1)};
    EXPECT_EQ(g_calls, expected);
    // Detached: a change of the defaults reaches no freed patcher
    // (AddressSanitizer).
    _jpatcher *other = ptest::new_patcher();
    EXPECT_TRUE(hears_defaults(other));
    object_free(other);
    EXPECT_EQ(ptest::freed().order.size(), 1u) << "the box goes after the hooks";
    object_free(tabwatch);
    object_free(g_view);
    g_view = nullptr;
}

TEST_F(PatcherTest, FreeingWithoutTabOrWatcherSkipsTheirHooks)
{
    g_calls.clear();
    _jpatcher *p = ptest::new_patcher();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->p_tabrecord, nullptr);
    object_free(p);
    EXPECT_TRUE(g_calls.empty());
}

} // namespace

namespace {

std::vector<std::pair<std::string, int64_t>> g_counts;

void record_count(symbol *s, const char *fmt, ...)
{
    if (std::string(s->name) != "jpatcher_instances" || std::string(fmt) != "x")
        return;
    va_list args;
    va_start(args, fmt);
    g_counts.emplace_back(s->name, va_arg(args, int64_t));
    va_end(args);
}

TEST_F(PatcherTest, TheDebugObjectCountsPatchersUpAndDown)
{
    g_counts.clear();
    g_kiv_hooks.kivdebug_setformat = record_count;
    _jpatcher *p = ptest::new_patcher();
    ASSERT_NE(p, nullptr);
    _jpatcher *q = ptest::from_dictionary();
    ASSERT_NE(q, nullptr);
    object_free(p);
    object_free(q);
    ASSERT_EQ(g_counts.size(), 4u);
    const int64_t n = g_counts[0].second;
    EXPECT_GE(n, 1);
    EXPECT_EQ(g_counts[1].second, n + 1);
    EXPECT_EQ(g_counts[2].second, n);
    EXPECT_EQ(g_counts[3].second, n - 1);
}

} // namespace
