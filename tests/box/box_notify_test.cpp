// Boxes report through their patcher's notifications and redraw queue:
// freeing a box takes its cords and its scripting name with it, names given
// while a patcher loads wait for its loadbang, and marks from any thread
// are coalesced.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "box/box_fixture.h"
#include "support/atoms.h"
#include "support/patcher_boxes.h"

using namespace btest;

namespace {

// Compares whole rows, so "free A" does not count a row such as "free A2"; the result is 0 when
// nothing matches.
long count_rows(const FakeView *v, const std::string &row)
{
    return std::count(v->rows->begin(), v->rows->end(), row);
}

// A named-variable stand-in: records what the patcher tells it.
struct Pvar {
    object ob;
};

// One log serves the whole process, so SetUp has to clear it or a test would see the entries of
// the one before.
std::vector<std::string> &pvar_log()
{
    static std::vector<std::string> log;
    return log;
}

void pvar_connectsym(Pvar *, symbol *name)
{
    pvar_log().push_back(std::string("connect ") + name->name);
}

void pvar_disconnectsym(Pvar *, symbol *name)
{
    pvar_log().push_back(std::string("disconnect ") + name->name);
}

kivclass *pvar_class()
{
    // The static pointer makes the class on the first call only; later calls return the same class
    // without registering the name again.
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestboxpvar", nullptr, nullptr, sizeof(Pvar), nullptr, 0);
        class_addmethod(c, kivtest::M(pvar_connectsym), "pvar_connectsym", A_CANT, 0);
        class_addmethod(c, kivtest::M(pvar_disconnectsym), "pvar_disconnectsym", A_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    return c;
}

// The test class has no inlets or outlets of its own: as placeholders the
// boxes grow the ends the cords name.
_jpatchline *connect(_jpatcher *p, _jbox *src, long outlet, _jbox *dst, long inlet)
{
    // Both marks have to be set before the cord object is built, since the ends it names do not
    // exist yet.
    src->b_bogus = dst->b_bogus = 1;
    // The atoms stand in a fixed order: patcher, source, outlet, destination, inlet. The count of
    // 5 passed below must match them.
    std::vector<atom> av = {kivtest::atoms::O(p), kivtest::atoms::O(src), kivtest::atoms::L(outlet),
                            kivtest::atoms::O(dst), kivtest::atoms::L(inlet)};
    return static_cast<_jpatchline *>(
        object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av.data()));
}

} // namespace

class BoxNotifyTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        kivtest::register_patcher_test_classes();
        pvar_log().clear();
    }
    void TearDown() override
    {
        BoxTest::TearDown();
        for (object *o : pvars_)
            object_free(o);
        pvars_.clear();
    }
    // A named-variable stand-in in the patcher's list (freed after it).
    void add_pvar(_jpatcher *p)
    {
        object *o = static_cast<object *>(object_alloc(pvar_class()));
        linklist_append(p->p_pvars, o);
        pvars_.push_back(o);
    }

private:
    std::vector<object *> pvars_;
};

TEST_F(BoxNotifyTest, FreeingABoxFreesItsCordsAndUnsetsItsName)
{
    FakeView *v = view(patcher_, true);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A","varname":"osc"})");
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"B"})");
    _jbox *c = make(R"({"kivclass":"kivtestbox","id":"C"})");
    ASSERT_TRUE(a && b && c);
    // The cords run A to B, C to A and B to C. Freeing A takes the two that touch it, which is why
    // a line count of 1 is expected afterwards.
    ASSERT_NE(connect(patcher_, a, 0, b, 0), nullptr);
    ASSERT_NE(connect(patcher_, c, 0, a, 0), nullptr);
    ASSERT_NE(connect(patcher_, b, 0, c, 0), nullptr);
    // Added after A got its name, so no "connect osc" row is expected, only the disconnect.
    add_pvar(patcher_);
    object_free(a);
    EXPECT_EQ(count_rows(v, "free A"), 1);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    EXPECT_EQ(jpatcher_getboxfromvarname(patcher_, gensym("osc")), nullptr);
    pump();
    EXPECT_EQ(pvar_log(), (std::vector<std::string>{"disconnect osc"}));
}

TEST_F(BoxNotifyTest, ANameGivenWhileLoadingIsEnteredButConnectedOnlyAfterLoadbang)
{
    _dictionary *d = parse(R"({"boxes":[
        {"box":{"kivclass":"kivtestbox","id":"A","varname":"osc"}}]})");
    ASSERT_NE(d, nullptr);
    std::vector<atom> av = {kivtest::atoms::O(d)};
    auto *p = keep(static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, av.data())));
    // The patcher is already built, so the test frees its dictionary here and works on without it.
    object_free(d);
    ASSERT_NE(p, nullptr);
    _jbox *a = jpatcher_getboxfromvarname(p, gensym("osc"));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->b_id->name, "A");
    add_pvar(p);
    pump();
    EXPECT_TRUE(pvar_log().empty());
    jpatcher_loadbang(p);
    // Renaming after the loadbang gives the old name up first and then enters the new one. The
    // comparison below is exact, so the loadbang must not add a "connect osc" row of its own.
    object_attr_setsym(&a->b_ob, gensym("varname"), gensym("osc2"));
    pump();
    EXPECT_EQ(pvar_log(), (std::vector<std::string>{"disconnect osc", "connect osc2"}));
}

TEST_F(BoxNotifyTest, MovingABoxTellsTheViewsAndUpdatesItsCords)
{
    FakeView *v = view(patcher_, true);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"B"})");
    ASSERT_TRUE(a && b);
    _jpatchline *l = connect(patcher_, a, 0, b, 0);
    // Static so that the hook's lambda can reach it without a capture. It outlives the test, hence
    // the clear before use.
    static std::vector<object *> changed;
    changed.clear();
    g_kiv_hooks.jpatchline_notifychanged = [](object *cord) { changed.push_back(cord); };
    std::vector<atom> rect = {kivtest::atoms::F(10), kivtest::atoms::F(20), kivtest::atoms::F(50),
                              kivtest::atoms::F(22)};
    // The four values are x, y, width and height, set in one call, and exactly one "patching_rect
    // B" row is expected for them.
    object_attr_setvalueof(&b->b_ob, gensym("patching_rect"), 4, rect.data());
    EXPECT_EQ(count_rows(v, "patching_rect B"), 1);
    // The vector must hold this one cord once: a second report for the same move would fail the
    // comparison.
    EXPECT_EQ(changed, (std::vector<object *>{&l->l_ob}));
}

// Adds nothing to the fixture; it gives the threaded test a suite name of its own, so that it can
// be selected separately.
class BoxNotifyThreadTest : public BoxNotifyTest {};

TEST_F(BoxNotifyThreadTest, AHundredRedrawsFromAWorkerGiveOneNotification)
{
    FakeView *v = view(patcher_, true);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    ASSERT_NE(a, nullptr);
    pump();
    // Creating the box has already produced rows. They are pumped out and dropped so that the
    // exact comparison at the end sees redraws alone.
    v->rows->clear();
    std::thread worker([a] {
        for (int i = 0; i < 100; i++)
            jbox_redraw(a);
    });
    // Joining before the pump means all 100 marks are in place when the queue is drained, so
    // exactly one row can be expected.
    worker.join();
    pump();
    EXPECT_EQ(*v->rows, (std::vector<std::string>{"redraw A"}));
}
