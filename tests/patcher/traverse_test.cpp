// Walks over a patcher tree, box iteration and the small services.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_set>
#include <string>
#include <vector>

#include "kernel/hooks.h"
#include "patcher/patcher_fixture.h"
#include "patcher/jpatcher_internal.h"
#include "support/atoms.h"

using namespace kivtest::atoms;
using ptest::PatcherTest;

namespace {

// top
//   box "ta" holds sub1 (box "s1" holds sub11 (box "s11"))
//   box "tb" holds sub2 (box "s2"), loaded from a file
class TreeTest : public PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        build();
    }

    // A new tree in place of the last one (which is freed at tear-down).
    void build()
    {
        top = keep(ptest::new_patcher());
        _jbox *ta = ptest::make_box(top, "ta");
        _jbox *tb = ptest::make_box(top, "tb");
        sub1 = make_sub(ta, "s1");
        sub11 = make_sub(jpatcher_getboxfromid(sub1, gensym("s1")), "s11");
        sub2 = make_sub(tb, "s2");
        sub2->p_path = 5;
        names.clear();
        names[&top->p_ob] = "top";
        names[&sub1->p_ob] = "sub1";
        names[&sub11->p_ob] = "sub11";
        names[&sub2->p_ob] = "sub2";
    }

    _jpatcher *make_sub(_jbox *holder, const char *boxid)
    {
        gensym("#P")->thing = holder->b_patcher;
        _jpatcher *sub = ptest::from_dictionary();
        gensym("#P")->thing = nullptr;
        ptest::hold_subpatcher(holder, sub);
        ptest::make_box(sub, boxid);
        return sub;
    }

    _jpatcher *top = nullptr, *sub1 = nullptr, *sub11 = nullptr, *sub2 = nullptr;
    std::map<object *, std::string> names;
};

struct Visit {
    std::map<object *, std::string> *names;
    std::vector<std::string> order;
    std::string stop_at; // answers 1 there
    long stop_value = 1;
};

long visit(object *p, void *arg)
{
    auto *v = static_cast<Visit *>(arg);
    v->order.push_back((*v->names)[p]);
    return v->order.back() == v->stop_at ? v->stop_value : 0;
}

struct TraverseCase {
    const char *name;
    long flags;
    const char *stop_at;
    std::vector<std::string> order;
    long result;
};

TEST_F(TreeTest, TraversalFlags)
{
    const TraverseCase cases[] = {
        // Boxes newest first: "tb" (sub2) before "ta" (sub1).
        {"pre-order", 0, "", {"top", "sub2", "sub1", "sub11"}, 0},
        {"post-order", 2, "", {"sub2", "sub11", "sub1", "top"}, 0},
        {"post-order: the start's answer stops nothing", 2, "top",
         {"sub2", "sub11", "sub1", "top"}, 0},
        {"skip files", 1, "", {"top", "sub1", "sub11"}, 0},
        {"a subpatcher's answer ends the walk", 0, "sub2", {"top", "sub2"}, 1},
        {"pruning skips only that subtree", 4, "sub1", {"top", "sub2", "sub1"}, 0},
        {"without pruning the same answer ends it", 0, "sub1", {"top", "sub2", "sub1"}, 1},
        {"post-order child answer ends it", 2, "sub11", {"sub2", "sub11"}, 1},
    };
    for (const auto &c : cases) {
        Visit v{&names, {}, c.stop_at};
        long result = -5;
        EXPECT_EQ(jpatcher_traverse_flags(&top->p_ob, visit, &v, &result, c.flags), 0);
        EXPECT_EQ(v.order, c.order) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
    // The starting patcher's own answer is the result.
    Visit v{&names, {}, "top", 7};
    long result = 0;
    jpatcher_traverse(&top->p_ob, visit, &v, &result);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(v.order, std::vector<std::string>{"top"});
    // Through the kernel's hook, as loadbang walks.
    Visit h{&names, {}, ""};
    g_kiv_hooks.jpatcher_traverse_flags(&top->p_ob, visit, &h, nullptr, 2);
    EXPECT_EQ(h.order.back(), "top");
}

// The steps behind "noedit", "allowedit", "allowmod", "setclass" and
// "clearclass" change every patcher of the tree; "allowmod" only those
// without a file folder (sub2 has one).
TEST_F(TreeTest, TreeStepsSetAndClearTheirFlagsInEveryPatcher)
{
    const std::vector<_jpatcher *> all = {top, sub1, sub11, sub2};
    auto flags = [&](auto field) {
        std::vector<int> out;
        for (_jpatcher *p : all)
            out.push_back(int(p->*field));
        return out;
    };
    jpatcher_traverse(&top->p_ob, jpatcher_noedit_fun, nullptr, nullptr);
    EXPECT_EQ(flags(&_jpatcher::p_noedit), (std::vector<int>{1, 1, 1, 1}));
    jpatcher_traverse(&sub1->p_ob, jpatcher_allowedit_fun, nullptr, nullptr);
    EXPECT_EQ(flags(&_jpatcher::p_noedit), (std::vector<int>{1, 0, 0, 1}));
    int on = 1;
    jpatcher_traverse(&top->p_ob, jpatcher_setabstraction_fun, &on, nullptr);
    EXPECT_EQ(flags(&_jpatcher::p_abstraction), (std::vector<int>{1, 1, 1, 1}));
    jpatcher_traverse(&top->p_ob, jpatcher_setabstraction_fun, nullptr, nullptr);
    EXPECT_EQ(flags(&_jpatcher::p_abstraction), (std::vector<int>{0, 0, 0, 0}));
    jpatcher_traverse(&top->p_ob, jpatcher_allowmod_fun, nullptr, nullptr);
    EXPECT_EQ(flags(&_jpatcher::p_editedabstraction), (std::vector<int>{1, 1, 1, 0}));
}

// The parent of a subpatcher is the patcher of its box; a top-level one has
// none. A patcher without a file has an empty file path and folder.
TEST_F(TreeTest, ParentAndFileAccessorsOfARecord)
{
    EXPECT_EQ(jpatcher_getparentpatcher(sub11), &sub1->p_ob);
    EXPECT_EQ(jpatcher_getparentpatcher(sub1), &top->p_ob);
    EXPECT_EQ(jpatcher_getparentpatcher(top), nullptr);
    EXPECT_EQ(jpatcher_getparentpatcher(nullptr), nullptr);
    EXPECT_EQ(jpatcher_getfilepath(top), gensym(""));
    EXPECT_EQ(jpatcher_getpathname(top), gensym(""));
    EXPECT_EQ(jpatcher_getfilepath(top), object_attr_getsym(&top->p_ob, gensym("filepath")));
}

TEST_F(TreeTest, TraverseUniqueVisitsEachPatcherOnce)
{
    // A second box of sub1 holds nothing new but the walk is asked twice
    // with one table: the second walk sees nothing.
    std::unordered_set<object *> seen;
    Visit v{&names, {}, ""};
    jpatcher_traverseunique(&top->p_ob, visit, &v, &seen, nullptr);
    EXPECT_EQ(v.order.size(), 4u);
    v.order.clear();
    jpatcher_traverseunique(&top->p_ob, visit, &v, &seen, nullptr);
    EXPECT_TRUE(v.order.empty());
}

struct Seen {
    std::vector<object *> objects;
    object *stop = nullptr;
};

long see(void *arg, object *o)
{
    auto *s = static_cast<Seen *>(arg);
    s->objects.push_back(o);
    return o == s->stop;
}

TEST_F(TreeTest, IterationFlags)
{
    sub11->p_classnamespace = gensym("dsp.gen");
    _jbox *ta = jpatcher_getboxfromid(top, gensym("ta"));
    _jbox *s1 = jpatcher_getboxfromid(sub1, gensym("s1"));
    _jbox *s11 = jpatcher_getboxfromid(sub11, gensym("s11"));
    struct Case {
        long flags;
        size_t count;
        bool starts_with_top;
    } cases[] = {
        {0, 2, false},      // top's two boxes
        {1, 5, false},      // and every box below
        {1 | 8, 4, false},  // not inside the other namespace
        {16, 3, true},      // the patcher itself first
    };
    for (const auto &c : cases) {
        Seen s;
        _jbox *stopped = ta;
        EXPECT_EQ(jpatcher_iterate(&top->p_ob, see, &s, c.flags, &stopped), nullptr);
        EXPECT_EQ(s.objects.size(), c.count) << c.flags;
        EXPECT_EQ(stopped, nullptr) << c.flags;
        EXPECT_EQ(!s.objects.empty() && s.objects[0] == &top->p_ob, c.starts_with_top);
        const bool saw_s11 =
            std::find(s.objects.begin(), s.objects.end(), &s11->b_ob) != s.objects.end();
        EXPECT_EQ(saw_s11, c.flags == 1) << c.flags;
    }
    // A nested stop stops the outer walk at the holding box.
    Seen s;
    s.stop = &s1->b_ob;
    _jbox *stopped = nullptr;
    jpatcher_iterate(&top->p_ob, see, &s, 1, &stopped);
    EXPECT_EQ(stopped, ta);
    // The patcher's own answer ends at once and leaves the result alone.
    Seen self;
    self.stop = &top->p_ob;
    stopped = ta;
    EXPECT_EQ(jpatcher_iterate(&top->p_ob, see, &self, 16, &stopped), &top->p_ob);
    EXPECT_EQ(stopped, ta);
}

// A walk whose function frees a box of the tree when it reaches a given
// patcher (traversal) or box (iteration).
struct Freeing {
    std::map<object *, std::string> *names;
    std::string at;
    _jbox *victim;
    std::vector<std::string> order;

    void reached(const std::string &name)
    {
        order.push_back(name);
        if (name == at && victim) {
            _jbox *b = victim;
            victim = nullptr;
            object_free(b);
        }
    }
};

long traverse_freeing(object *p, void *arg)
{
    auto *f = static_cast<Freeing *>(arg);
    f->reached((*f->names)[p]);
    return 0;
}

long iterate_freeing(void *arg, object *o)
{
    static_cast<Freeing *>(arg)->reached(reinterpret_cast<_jbox *>(o)->b_id->name);
    return 0;
}

TEST_F(TreeTest, AWalkPassesOverBoxesItsFunctionFrees)
{
    struct Case {
        const char *name;
        bool iterate;
        long flags;
        const char *at;
        const char *victim; // a box of top
        std::vector<std::string> order;
    };
    // Freeing a box frees the subpatchers it holds: "tb" holds sub2, "ta"
    // sub1 and below it sub11. Nothing freed is read again
    // (AddressSanitizer watches).
    const Case cases[] = {
        {"iteration: a box not reached yet", true, JPATCHER_ITERATE_BOXES, "tb", "ta", {"tb"}},
        {"iteration: the box handed, not descended into", true,
         JPATCHER_ITERATE_BOXES | JPATCHER_ITERATE_DESCEND, "tb", "tb", {"tb", "ta", "s1", "s11"}},
        {"traversal: a box not reached yet", false, 0, "sub2", "ta", {"top", "sub2"}},
        {"traversal: the holder of the patcher reached", false, 0, "sub2", "tb",
         {"top", "sub2", "sub1", "sub11"}},
        {"iteration: the holder of an outer patcher", true,
         JPATCHER_ITERATE_BOXES | JPATCHER_ITERATE_DESCEND, "s11", "ta",
         {"tb", "s2", "ta", "s1", "s11"}},
        {"traversal: the holder of an outer patcher", false, 0, "sub11", "ta",
         {"top", "sub2", "sub1", "sub11"}},
    };
    for (const Case &c : cases) {
        build();
        Freeing f{&names, c.at, jpatcher_getboxfromid(top, gensym(c.victim)), {}};
        ASSERT_NE(f.victim, nullptr) << c.name;
        if (c.iterate)
            jpatcher_iterate(&top->p_ob, iterate_freeing, &f, c.flags, nullptr);
        else
            jpatcher_traverse(&top->p_ob, traverse_freeing, &f, nullptr);
        EXPECT_EQ(f.victim, nullptr) << c.name;
        EXPECT_EQ(f.order, c.order) << c.name;
        EXPECT_EQ(jpatcher_getboxfromid(top, gensym(c.victim)), nullptr) << c.name;
    }
}

// A walk whose function frees the patcher the walk started from when it
// reaches a given patcher or box.
struct FreeingStart {
    std::map<object *, std::string> *names;
    std::string at;
    std::function<void()> free_start;
    std::vector<std::string> order;

    long reached(object *o)
    {
        const auto named = names->find(o);
        order.push_back(named != names->end() ? named->second
                                              : reinterpret_cast<_jbox *>(o)->b_id->name);
        if (order.back() == at && free_start) {
            free_start();
            free_start = nullptr;
        }
        return 0;
    }
};

TEST_F(TreeTest, AWalkWhoseFunctionFreesItsStartingPatcherEndsThere)
{
    enum Walker { kTraverse, kTraverseUnique, kIterate };
    struct Case {
        const char *name;
        Walker walker;
        long flags;
        const char *at;
        std::vector<std::string> order;
    };
    // Nothing of the freed patcher is read or handed out again
    // (AddressSanitizer watches).
    const Case cases[] = {
        {"traversal, the patcher first", kTraverse, 0, "top", {"top"}},
        {"traversal, the patcher last", kTraverse, JPATCHER_TRAVERSE_POSTORDER, "sub2", {"sub2"}},
        {"unique traversal", kTraverseUnique, 0, "top", {"top"}},
        {"iteration from the patcher itself", kIterate,
         JPATCHER_ITERATE_SELF | JPATCHER_ITERATE_BOXES, "top", {"top"}},
    };
    for (const Case &c : cases) {
        build();
        _jpatcher *start = top;
        FreeingStart f{&names, c.at, [this, start] { release(start); }, {}};
        const auto traverse_fn = [](object *p, void *arg) -> long {
            return static_cast<FreeingStart *>(arg)->reached(p);
        };
        const auto iterate_fn = [](void *arg, object *o) -> long {
            return static_cast<FreeingStart *>(arg)->reached(o);
        };
        long result = -1;
        _jbox *stopped = jpatcher_getnthobject(top, 0); // only compared
        switch (c.walker) {
        case kTraverse:
            jpatcher_traverse_flags(&top->p_ob, traverse_fn, &f, &result, c.flags);
            EXPECT_EQ(result, 0) << c.name;
            break;
        case kTraverseUnique:
            jpatcher_traverseunique(&top->p_ob, traverse_fn, &f, nullptr, &result);
            EXPECT_EQ(result, 0) << c.name;
            break;
        case kIterate:
            EXPECT_EQ(jpatcher_iterate(&top->p_ob, iterate_fn, &f, c.flags, &stopped), nullptr)
                << c.name;
            EXPECT_EQ(stopped, nullptr) << c.name;
            break;
        }
        EXPECT_FALSE(f.free_start) << c.name;
        EXPECT_EQ(f.order, c.order) << c.name;
    }
}

TEST_F(PatcherTest, UniqueBoxNamesAndNameChanges)
{
    _jpatcher *p = keep(ptest::new_patcher());
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("osc")), gensym("osc"));
    ptest::set_varname(ptest::make_box(p), "osc");
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("osc")), gensym("osc[1]"));
    _jbox *one = ptest::make_box(p);
    ptest::set_varname(one, "osc[1]");
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("osc")), gensym("osc[2]"));
    // A name with odd characters is copied as it stands.
    ptest::set_varname(ptest::make_box(p), "a:b\\c\nd");
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("a:b\\c\nd")), gensym("a:b\\c\nd[1]"));
    object_free(one);
    EXPECT_EQ(jpatcher_uniqueboxname(p, gensym("osc")), gensym("osc[1]"));

    EXPECT_EQ(jpatcher_getnamechange(p, gensym("obj-1")), gensym("obj-1"));
    jpatcher_appendnamechange(p, gensym("obj-1"), gensym("obj-9")); // no map: nothing
    EXPECT_EQ(jpatcher_getnamechange(p, gensym("obj-1")), gensym("obj-1"));
    p->p_namechanges = dictionary_new();
    jpatcher_appendnamechange(p, gensym("obj-1"), gensym("obj-9"));
    EXPECT_EQ(jpatcher_getnamechange(p, gensym("obj-1")), gensym("obj-9"));
    object_free(p->p_namechanges);
    p->p_namechanges = nullptr;
}

TEST_F(PatcherTest, BoxFontOfTheOlderText)
{
    _jpatcher *p = keep(ptest::new_patcher());
    fontinfo_add(nullptr, 3, gensym("Courier"));
    short size = 0;
    symbol *name = nullptr;
    // No window font: the table's name and the box's number.
    EXPECT_EQ(jpatcher_getboxfont(p, 3, &size, &name), 3);
    EXPECT_EQ(name, fontinfo_getname(3));
    // A window font with a number: its name and size.
    *p->p_windowfont = jpatcher_windowfont{gensym("Geneva"), 4, 10.7};
    EXPECT_EQ(jpatcher_getboxfont(p, 3, &size, &name), 0);
    EXPECT_EQ(name, gensym("Geneva"));
    EXPECT_EQ(size, 10);
    // Number 0: the table's name for the box's font number wins.
    p->p_windowfont->number = 0;
    EXPECT_EQ(jpatcher_getboxfont(p, 3, nullptr, &name), 0);
    EXPECT_EQ(name, fontinfo_getname(3));
}

TEST_F(PatcherTest, AtomArraysAndListeners)
{
    atom src[] = {L(1), S("two")};
    atom *dst = nullptr;
    EXPECT_EQ(atom_copyargv(2, src, &dst), 0);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(atom_getsym(dst + 1), gensym("two"));
    EXPECT_EQ(atom_copyargv(2, nullptr, &dst), -1);
    long size = 2;
    atom *kept = dst;
    EXPECT_EQ(jpatcher_atomrealloc(2, &size, &dst), 0);
    EXPECT_EQ(dst, kept);
    EXPECT_EQ(jpatcher_atomrealloc(0, &size, &dst), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(dst, kept);
    EXPECT_EQ(jpatcher_atomrealloc(5, &size, &dst), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(jpatcher_atomrealloc(5, nullptr, &dst), -1);
    sysmem_freeptr(dst);

    _jpatcher *p = keep(ptest::new_patcher());
    _jpatcher *listener = keep(ptest::new_patcher());
    EXPECT_EQ(jpatcher_addboxlistener(p, &listener->p_ob), 0);
    EXPECT_NE(p->p_boxlisteners, nullptr);
    jpatcher_removeboxlistener(p, &listener->p_ob);
    EXPECT_EQ(p->p_boxlisteners, nullptr);
    jpatcher_addboxlistener(p, &listener->p_ob); // freed with the patcher
}

TEST_F(PatcherTest, FileTypeOfTheClassNamespace)
{
    _jpatcher *p = keep(ptest::new_patcher());
    struct {
        const char *ns;
        const char *code;
    } cases[] = {{"box", "JSON"}, {"dsp.gen", "GDSP"}, {"ab", " AB "}, {"", "    "}};
    for (const auto &c : cases) {
        p->p_classnamespace = gensym(c.ns);
        EXPECT_STREQ(jpatcher_getfiletype(p)->name, c.code) << c.ns;
        const uint32_t t = jpatcher_filetype(p);
        const char text[5] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), 0};
        EXPECT_STREQ(text, c.code) << c.ns;
    }
}

} // namespace

namespace {

// A stand-in project: records the patchers it is told changed parent and
// counts its frees.
struct FakeProject {
    object ob;
};
std::vector<object *> g_parent_changed;
int g_projects_freed = 0;

object *new_fake_project()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestproject", nullptr,
                                kiv::as_method(+[](FakeProject *) { g_projects_freed++; }),
                                sizeof(FakeProject), nullptr, 0);
        class_addmethod(k, kiv::as_method(+[](FakeProject *, object *p) { g_parent_changed.push_back(p); }),
                        "parentpatcher_changed", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<object *>(object_alloc(c));
}

struct Unfreeze {
    object *collective, *patcher, *project, *context_object;
};
std::vector<Unfreeze> g_unfreezes;

} // namespace

// A project set on a patcher is registered and kept, one the patcher made
// itself is freed when replaced; changing parent stores the volume its
// files come from and tells the object.
TEST_F(TreeTest, ProjectsAndTheParentPatcherNotice)
{
    g_parent_changed.clear();
    g_projects_freed = 0;
    object *project = new_fake_project();
    object *made = new_fake_project();
    jpatcher_setproject(top, made);
    top->p_projectowned = 1;
    jpatcher_setproject(top, project);
    EXPECT_EQ(g_projects_freed, 1) << "the patcher's own project goes";
    EXPECT_EQ(object_attr_getobj(&top->p_ob, gensym("project")), project);
    symbol *ns = nullptr, *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, project), 0);
    EXPECT_EQ(ns, gensym("nobox"));

    kivtest::HookGuard hooks;
    g_kiv_hooks.xpcoll_getvol = [](object *) -> short { return 12; };
    top->p_path = 7;
    jpatcher_parentpatcher_changed(top, project);
    atom_long vol = 0;
    EXPECT_EQ(object_obex_lookuplong(&top->p_ob, gensym("vol"), &vol), 0);
    EXPECT_EQ(vol, 7);
    object collective{};
    top->p_collective = &collective;
    jpatcher_parentpatcher_changed(top, project);
    top->p_collective = nullptr;
    EXPECT_EQ(object_obex_lookuplong(&top->p_ob, gensym("vol"), &vol), 0);
    EXPECT_EQ(vol, 12);
    EXPECT_EQ(g_parent_changed, (std::vector<object *>{&top->p_ob, &top->p_ob}));

    // Set by attribute, the project given is not the patcher's to free.
    object_attr_setobj(&top->p_ob, gensym("project"), nullptr);
    EXPECT_EQ(top->p_project, nullptr);
    EXPECT_EQ(g_projects_freed, 1);
    object_free(project);
}

// Unfreezing a device asks the collective to write itself into the
// project of the top patcher, inside a context of that project, then tells
// the project; without a collective or a project nothing happens.
TEST_F(TreeTest, UnfreezingADeviceGoesThroughItsTopPatchersProject)
{
    g_parent_changed.clear();
    g_unfreezes.clear();
    kiv_patcher::set_unfreezedevice([](object *c, object *p, object *proj) -> long {
        eventcontext *ec = eventcontext_get();
        g_unfreezes.push_back({c, p, proj, ec ? ec->ec_object : nullptr});
        return 0;
    });
    object collective{};
    object *project = new_fake_project();
    jpatcher_unfreeze(sub1); // no collective
    sub1->p_collective = &collective;
    jpatcher_unfreeze(sub1); // no project above
    EXPECT_TRUE(g_unfreezes.empty());
    jpatcher_setproject(top, project);
    jpatcher_unfreeze(sub1);
    sub1->p_collective = nullptr;
    ASSERT_EQ(g_unfreezes.size(), 1u);
    EXPECT_EQ(g_unfreezes[0].collective, &collective);
    EXPECT_EQ(g_unfreezes[0].patcher, &sub1->p_ob);
    EXPECT_EQ(g_unfreezes[0].project, project);
    EXPECT_EQ(g_unfreezes[0].context_object, project);
    EXPECT_EQ(eventcontext_get() ? eventcontext_get()->ec_object : nullptr, nullptr);
    EXPECT_EQ(g_parent_changed, (std::vector<object *>{&sub1->p_ob}));
    jpatcher_setproject(top, nullptr);
    object_free(project);
    kiv_patcher::set_unfreezedevice(nullptr);
}

// The search steps over cords and views.
TEST_F(PatcherTest, CordsByTheirObjectsAndViewsThatOwnAWindow)
{
    object from{}, to{}, other{};
    _jbox b1{}, b2{};
    b1.b_firstin = &from;
    b2.b_firstin = &to;
    _jpatchline l{};
    l.l_box1 = &b1;
    l.l_box2 = &b2;
    l.l_outletnum = 1;
    struct Row {
        object *src, *dst;
        long outlet;
        long expect;
    } rows[] = {
        {&from, &to, 1, 1}, {&from, &to, 0, 0}, {&to, &from, 1, 0}, {&from, &other, 1, 0},
    };
    for (const Row &r : rows) {
        atom ends[3] = {O(r.src), O(r.dst), L(r.outlet)};
        EXPECT_EQ(jpatcher_linefromobjects_cb(&l, ends), r.expect) << r.outlet;
    }
    l.l_box2 = nullptr; // a cord still being drawn
    atom ends[3] = {O(&from), O(&to), L(1)};
    EXPECT_EQ(jpatcher_linefromobjects_cb(&l, ends), 0);

    _jpatcher *p = keep(ptest::new_patcher());
    object *windowed = &p->p_ob;
    object_addattr_parse(windowed, "viewownswindow", gensym("long"), 0, "1");
    object *inside = &keep(ptest::new_patcher())->p_ob;
    object_addattr_parse(inside, "viewownswindow", gensym("long"), 0, "0");
    long n = 0;
    for (object *v : {windowed, inside, static_cast<object *>(nullptr), windowed})
        jpatcher_checkviewclass_cb(v, &n);
    EXPECT_EQ(n, 2);
}

// The optional entries of the patcher dictionary: each only when it has
// something to say.
TEST_F(PatcherTest, DependenciesAndToolbarListsAreWrittenWhenThere)
{
    _jpatcher *p = keep(ptest::new_patcher());
    _dictionary *d = dictionary_new();
    EXPECT_EQ(jpatcher_savedependencies(p, d), 0);
    EXPECT_EQ(jpatcher_toolbarmods_appendtodictionary(p, d), 0);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    EXPECT_EQ(jpatcher_savedependencies(nullptr, d), -1);
    EXPECT_EQ(jpatcher_toolbarmods_appendtodictionary(p, nullptr), -1);

    p->p_dependencynames = linklist_new();
    _dictionary *dep = dictionary_new();
    dictionary_appendsym(dep, gensym("name"), gensym("helper.kivpat"));
    dictionary_appendsym(dep, gensym("type"), gensym("JSON"));
    linklist_append(p->p_dependencynames, dep);
    p->p_toolbaradditions = linklist_new();
    linklist_flags(p->p_toolbaradditions, LINKLIST_FLAG_NOFREE);
    linklist_append(p->p_toolbaradditions, gensym("grid"));
    EXPECT_EQ(jpatcher_savedependencies(p, d), 0);
    EXPECT_EQ(jpatcher_toolbarmods_appendtodictionary(p, d), 0);
    EXPECT_EQ(jpatcher_doappenddependencycachetodictionary(p, d, 1), 0);
    object *saved = nullptr;
    atom_long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("dependencies"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    saved = static_cast<object *>(atom_getobj(av));
    ASSERT_NE(saved, nullptr);
    EXPECT_NE(saved, &dep->ob) << "a copy";
    symbol *name = nullptr;
    dictionary_getsym(reinterpret_cast<_dictionary *>(saved), gensym("name"), &name);
    EXPECT_EQ(name, gensym("helper.kivpat"));
    ASSERT_EQ(dictionary_getatoms(d, gensym("toolbaradditions"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("grid"));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("toolbarexclusions")));
    ASSERT_EQ(dictionary_getatoms(d, gensym("dependency_cache"), &ac, &av), 0);
    EXPECT_EQ(ac, 0);

    // A patcher of a project leaves its dependencies to the project.
    _dictionary *with_project = dictionary_new();
    object project{};
    p->p_project = &project;
    EXPECT_EQ(jpatcher_savedependencies(p, with_project), 0);
    p->p_project = nullptr;
    EXPECT_FALSE(dictionary_hasentry(with_project, gensym("dependencies")));
    object_free(with_project);
    object_free(d);
}

// The per-item steps of the tree and list walks, called on their own.
TEST_F(TreeTest, StepsOfTheDirtyWalkAndTheCordTest)
{
    // The root counts even with a file; a patcher below it with a file of
    // its own does not.
    sub2->p_forcedirty = 1;
    top->p_forcedirty = 1;
    top->p_path = 4;
    EXPECT_EQ(jpatcher_getdirty_fun(&sub2->p_ob, top), 0);
    EXPECT_EQ(jpatcher_getdirty_fun(&top->p_ob, top), 1);
    EXPECT_EQ(jpatcher_getdirty_fun(&sub1->p_ob, top), 0);
    sub1->p_forcedirty = 1;
    EXPECT_EQ(jpatcher_getdirty_fun(&sub1->p_ob, top), 1);
    sub1->p_forcedirty = sub2->p_forcedirty = top->p_forcedirty = 0;
    top->p_path = 0;

    _jbox *a = jpatcher_getboxfromid(top, gensym("ta"));
    _jbox *b = jpatcher_getboxfromid(top, gensym("tb"));
    _jpatchline *l = ptest::make_line(top, a, 0, b, 0);
    atom same[4] = {O(a), L(0), O(b), L(0)};
    atom other[4] = {O(a), L(0), O(b), L(1)};
    EXPECT_EQ(jpatcher_findpatchline(l, same), 1);
    EXPECT_EQ(jpatcher_findpatchline(l, other), 0);
    EXPECT_EQ(jpatcher_getpatchline(top, a, 0, b, 0), l);
}
