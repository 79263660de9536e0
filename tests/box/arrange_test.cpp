// Moving, stacking, removing and replacing real boxes and cords through
// the patcher's messages, as the editing controller and the views send
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "box/box.h"
#include "box/jbox_io.h"
#include "box/box_fixture.h"
#include "box/patching_fixture.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "data/binbuf.h"
#include "data/dictionary.h"
#include "kernel/outlet.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_names.h"
#include "patcher/jpatcher_show.h"
#include "support/atoms.h"

namespace {

using kivtest::atoms::F;
using kivtest::atoms::L;
using kivtest::atoms::S;

atom O(void *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

class Arrange : public btest::PatchingTest {
protected:
    long send(const char *selector, std::vector<atom> av)
    {
        atom rv{};
        object_method_typed(patcher_, gensym(selector), long(av.size()), av.data(), &rv);
        return long(atom_getlong(&rv));
    }
    // The patcher's message's own answer (A_GIMME handlers answer a long).
    long call(const char *selector, std::vector<atom> av)
    {
        method m = zgetfn(&patcher_->p_ob, gensym(selector));
        using Fn = long (*)(_jpatcher *, symbol *, long, atom *);
        return kiv::fn_cast<Fn>(m)(patcher_, gensym(selector), long(av.size()), av.data());
    }
    static std::vector<long> midpoints(_jpatchline *l)
    {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(&l->l_ob, gensym("midpoints"), &n, &av);
        std::vector<long> out;
        for (long i = 0; i < n; i++)
            out.push_back(long(atom_getlong(av + i)));
        sysmem_freeptr(av);
        return out;
    }
    static void set_midpoints(_jpatchline *l, std::vector<long> pts)
    {
        std::vector<atom> av;
        for (long v : pts)
            av.push_back(L(v));
        object_attr_setvalueof(&l->l_ob, gensym("midpoints"), long(av.size()), av.data());
    }
    static long rows(btest::FakeView *v, const std::string &row)
    {
        return long(std::count(v->rows->begin(), v->rows->end(), row));
    }
    // Three object boxes, trigger first: obj-1 "t b b", obj-2 and obj-3
    // "print", cords obj-1:0 -> obj-2 and obj-1:1 -> obj-3.
    void three()
    {
        paste("#P newex 10 10 60 196617 t b b;\r"
              "#P newex 10 60 60 196617 print a;\r"
              "#P newex 90 60 60 196617 print b;\r"
              "#P connect 2 0 1 0;\r"
              "#P connect 2 1 0 0;\r");
        ASSERT_EQ(jpatcher_getboxcount(patcher_), 3);
        ASSERT_EQ(jpatcher_getlinecount(patcher_), 2);
    }
    _jpatchline *line(const char *from, long outlet, const char *to)
    {
        return jpatcher_getpatchline(patcher_, box(from), outlet, box(to), 0);
    }
};

TEST_F(Arrange, MoveboxesMovesTheMidpointsOfCordsBetweenMovedBoxesOnce)
{
    three();
    _jpatchline *inside = line("obj-1", 0, "obj-2");
    _jpatchline *outside = line("obj-1", 1, "obj-3");
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(outside, nullptr);
    // Bends far from the ends, which straightening leaves alone.
    set_midpoints(inside, {200, 40});
    set_midpoints(outside, {250, 45});
    // The destination first: the cord still moves once, for its source.
    EXPECT_EQ(call("moveboxes", {S("patching_rect"), L(10), F(0), S("obj-2"), O(box("obj-1"))}),
              0);
    EXPECT_EQ(box("obj-1")->b_patching_rect.x, 20);
    EXPECT_EQ(box("obj-2")->b_patching_rect.x, 20);
    EXPECT_EQ(box("obj-3")->b_patching_rect.x, 90);
    EXPECT_EQ(midpoints(inside), (std::vector<long>{210, 40}));
    EXPECT_EQ(midpoints(outside), (std::vector<long>{250, 45})) << "to a box not moved";
    // The presentation layout has no cords.
    call("moveboxes", {S("presentation_rect"), L(5), L(5), S("obj-1"), S("obj-2")});
    EXPECT_EQ(midpoints(inside), (std::vector<long>{210, 40}));
    EXPECT_EQ(box("obj-1")->b_temp, 0u) << "the mark bit went with the call";
    EXPECT_EQ(patcher_->p_tempmark, 0);
    EXPECT_EQ(call("moveboxes", {S("patching_rect"), L(1), L(1)}), -1) << "too few atoms";
    // sizeboxes adds to the size; an unknown box is skipped.
    call("sizeboxes", {S("patching_rect"), L(5), L(2), S("obj-3"), S("obj-99")});
    EXPECT_EQ(box("obj-3")->b_patching_rect.width, 65);
}

// The cords a move updates, in order; with g_free_other set, the first
// update frees the other cord of g_pair (as a reaction to it might).
std::vector<object *> g_updated;
_jpatchline *g_pair[2] = {};
bool g_free_other = false;
void (*g_updateionums)(object *) = nullptr;

TEST_F(Arrange, ACordFreedWhileAMovedBoxsCordsUpdateIsNotUpdated)
{
    three();
    g_pair[0] = line("obj-1", 0, "obj-2");
    g_pair[1] = line("obj-1", 1, "obj-3");
    ASSERT_NE(g_pair[0], nullptr);
    ASSERT_NE(g_pair[1], nullptr);
    kivtest::HookGuard hooks;
    g_updateionums = g_kiv_hooks.jpatchline_updateionums;
    g_kiv_hooks.jpatchline_updateionums = [](object *cord) {
        g_updated.push_back(cord);
        if (std::exchange(g_free_other, false))
            object_free(&g_pair[cord == &g_pair[0]->l_ob ? 1 : 0]->l_ob);
        g_updateionums(cord);
    };
    struct Case {
        const char *what;
        bool free_other;
        size_t updated;
        long cords;
    };
    for (const Case &c : {Case{"both cords updated", false, 2, 2},
                          Case{"the freed one skipped", true, 1, 1}}) {
        g_updated.clear();
        g_free_other = c.free_other;
        call("moveboxes", {S("patching_rect"), L(5), L(0), S("obj-1")});
        EXPECT_EQ(g_updated.size(), c.updated) << c.what;
        EXPECT_EQ(jpatcher_getlinecount(patcher_), c.cords) << c.what;
    }
    EXPECT_EQ(box("obj-1")->b_patching_rect.x, 20);
}

// A move of many boxes starts loading what each box's cord updates read a
// few boxes ahead of the walk: the boxes at their other ends, their
// objects and ports, the sources' other cords. A reaction that frees a box
// the look-ahead has already reached (and its cords) must leave the walk
// reading nothing of it, and the boxes after it still moved, once each.
_jbox *g_doomed = nullptr;

TEST_F(Arrange, ABoxFreedAheadOfALongMoveIsSkippedAndTheRestMoveOnce)
{
    // A chain of "+ 0" boxes, each with cords to the next box's left inlet
    // and to the right inlet of the one after.
    constexpr long n = 60;
    std::string text;
    for (long i = 0; i < n; i++)
        text += "#P newex " + std::to_string(10 + 60 * (i % 10)) + " " +
                std::to_string(10 + 40 * (i / 10)) + " 50 196617 + 0;\r";
    // Indices count from the newest box: box i is index n - 1 - i.
    for (long i = 0; i < n; i++)
        for (long k : {1L, 2L})
            if (i + k < n)
                text += "#P connect " + std::to_string(n - 1 - i) + " 0 " +
                        std::to_string(n - 1 - i - k) + " " + std::to_string(k - 1) + ";\r";
    paste(text);
    ASSERT_EQ(jpatcher_getboxcount(patcher_), n);
    ASSERT_EQ(jpatcher_getlinecount(patcher_), 2 * n - 3);
    std::vector<_jbox *> chain;
    for (long i = 0; i < n; i++)
        chain.push_back(jpatcher_getnthobject(patcher_, i));
    std::reverse(chain.begin(), chain.end()); // oldest first
    std::vector<atom> av{S("patching_rect"), L(3), L(4)};
    std::vector<double> x0;
    for (_jbox *b : chain) {
        av.push_back(O(b));
        x0.push_back(b->b_patching_rect.x);
    }
    // Freed at the first cord update: far enough ahead that every stage of
    // the look-ahead has read it and its neighbours.
    const size_t doomed = 25;
    g_doomed = chain[doomed];
    kivtest::HookGuard hooks;
    g_updateionums = g_kiv_hooks.jpatchline_updateionums;
    g_kiv_hooks.jpatchline_updateionums = [](object *cord) {
        if (_jbox *b = std::exchange(g_doomed, nullptr))
            object_free(&b->b_ob);
        g_updateionums(cord);
    };
    EXPECT_EQ(call("moveboxes", av), 0);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), n - 1);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2 * n - 3 - 4);
    for (size_t i = 0; i < chain.size(); i++) {
        if (i != doomed) {
            EXPECT_EQ(chain[i]->b_patching_rect.x, x0[i] + 3) << "box " << i;
        }
    }
    // The cords kept their ports.
    for (size_t i = 0; i + 1 < chain.size(); i++)
        if (i != doomed && i + 1 != doomed) {
            _jpatchline *l = jpatcher_getpatchline(patcher_, chain[i], 0, chain[i + 1], 0);
            ASSERT_NE(l, nullptr) << "the cord from box " << i;
            EXPECT_EQ(l->l_inletnum, 0);
        }
    EXPECT_EQ(patcher_->p_tempmark, 0);
}

TEST_F(Arrange, StackingKeepsTheOrderOfTheNamedBoxesAndTellsEachOnce)
{
    btest::FakeView *v = view(patcher_, true);
    for (int i = 1; i <= 5; i++)
        make(("{\"id\": \"k" + std::to_string(i) + "\"}").c_str());
    // Newest first: k5 k4 k3 k2 k1; the front is the end of the list.
    ASSERT_EQ(order(), (std::vector<std::string>{"k5", "k4", "k3", "k2", "k1"}));
    v->rows->clear();
    call("bringtofront", {S("k2"), S("k4"), S("k5")});
    EXPECT_EQ(order(), (std::vector<std::string>{"k3", "k1", "k5", "k4", "k2"}));
    for (const char *id : {"k2", "k4", "k5"})
        EXPECT_EQ(rows(v, std::string("zorder ") + id), 1) << id;
    EXPECT_EQ(rows(v, "zorder k1"), 0);
    v->rows->clear();
    call("sendtoback", {S("k2"), S("k1"), S("k4")});
    EXPECT_EQ(order(), (std::vector<std::string>{"k1", "k4", "k2", "k3", "k5"}));
    for (const char *id : {"k1", "k2", "k4"})
        EXPECT_EQ(rows(v, std::string("zorder ") + id), 1) << id;
    call("includebg", {S("k3")});
    EXPECT_EQ(box("k3")->b_background, 1);
    call("excludebg", {S("k3")});
    EXPECT_EQ(box("k3")->b_background, 0);
    EXPECT_EQ(patcher_->p_tempmark, 0);
}

long g_tracing = 0;

TEST_F(Arrange, RemovalIsRefusedWhileTheDebuggerHoldsAMessageAndTellsFreeOnce)
{
    three();
    btest::FakeView *v = view(patcher_, true);
    kivtest::HookGuard hooks;
    g_kiv_hooks.msg_debug_intraceloop = [] { return g_tracing; };
    g_tracing = 1;
    EXPECT_EQ(call("remove", {S("obj-2")}), -1);
    EXPECT_EQ(call("disconnect", {O(box("obj-1")), L(0), O(box("obj-2")), L(0)}), -1);
    EXPECT_EQ(call("sendpatchline", {O(box("obj-1")), L(0), O(box("obj-2")), L(0), S("bang")}),
              -1);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
    g_tracing = 0;
    EXPECT_EQ(call("sendpatchline", {O(box("obj-1")), L(0), O(box("obj-2")), L(0), S("bang")}),
              0);
    EXPECT_EQ(call("disconnect", {O(box("obj-1")), L(0), O(box("obj-2")), L(0)}), 0);
    EXPECT_EQ(call("disconnect", {O(box("obj-1")), L(0), O(box("obj-2")), L(0)}), -1)
        << "gone already";
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    v->rows->clear();
    EXPECT_EQ(call("remove", {}), -1);
    EXPECT_EQ(call("remove", {S("obj-3"), S("obj-2"), S("obj-3")}), 0);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 1);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 0) << "the cords went with the boxes";
    EXPECT_EQ(rows(v, "free obj-2"), 1);
    EXPECT_EQ(rows(v, "free obj-3"), 1);
}

TEST_F(Arrange, EditingRightsNeedPleaseAndImbedRefusesASecondBox)
{
    _jpatcher *sub = keep(btest::new_patcher());
    _jbox *first = make(R"({"id": "h1"})");
    _jbox *second = make(R"({"id": "h2"})");
    patcher_->p_noedit = 1;
    object_method(sub, gensym("imbed"), first);
    EXPECT_EQ(sub->p_box, first);
    EXPECT_EQ(sub->p_noedit, 1) << "taken from the parent";
    posts_->clear();
    object_method(sub, gensym("imbed"), second);
    EXPECT_EQ(sub->p_box, first);
    EXPECT_EQ(posts_->texts(), std::vector<std::string>{"patcher: already in a box"});
    sub->p_abstraction = 1;
    sub->p_editedabstraction = 1;
    object_method(sub, gensym("imbed"), second);
    EXPECT_EQ(sub->p_box, second) << "an edited abstraction may move";
    jpatcher_set_box(sub, nullptr);

    object_method(sub, gensym("allowedit"), gensym("thanks"));
    EXPECT_EQ(sub->p_noedit, 1);
    object_method(sub, gensym("allowedit"), gensym("please"));
    EXPECT_EQ(sub->p_noedit, 0);
    object_method(sub, gensym("noedit"));
    EXPECT_EQ(sub->p_noedit, 1);
}

TEST_F(Arrange, AllowmodMarksTheNearestPatcherWithAFileAndItsFilelessSubpatchers)
{
    _jpatcher *sub = keep(btest::new_patcher());
    jpatcher_set_box(sub, make(R"({"id": "holder"})"));
    // No file anywhere: nothing marked, nothing said.
    posts_->clear();
    object_method(sub, gensym("allowmod"));
    EXPECT_EQ(sub->p_editedabstraction, 0);
    EXPECT_EQ(patcher_->p_editedabstraction, 0);
    EXPECT_TRUE(posts_->texts().empty());
    patcher_->p_path = -1; // a folder of the path table
    object_method(sub, gensym("allowmod"));
    EXPECT_EQ(patcher_->p_editedabstraction, 1);
    jpatcher_set_box(sub, nullptr);
}

TEST_F(Arrange, ARetypedObjectBoxKeepsItsIdentifierPlaceAndTheCordsThatFit)
{
    three();
    _jbox *t = box("obj-1");
    const _jrect before = t->b_patching_rect;
    object_method(t->b_textfield, gensym("settext"), "t b");
    object_method(&t->b_ob, gensym("enter"));
    _jbox *now = box("obj-1");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->b_patching_rect.x, before.x);
    EXPECT_EQ(now->b_patching_rect.y, before.y);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    // "t b" has one outlet: the cord from outlet 1 no longer fits.
    EXPECT_NE(line("obj-1", 0, "obj-2"), nullptr);
    EXPECT_EQ(line("obj-1", 1, "obj-3"), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
}

TEST_F(Arrange, ReplaceTakesPlaceNamesAndOrderFromEachOldBox)
{
    for (int i = 1; i <= 3; i++)
        make(("{\"id\": \"r" + std::to_string(i) + "\", \"patching_rect\": [" +
              std::to_string(i * 10) + ", 5, 30, 30]}")
                 .c_str());
    // Newest first: r3 r2 r1.
    object_attr_setsym(&box("r3")->b_ob, gensym("varname"), gensym("named"));
    object_attr_setlong(&box("r2")->b_ob, gensym("hidden"), 1);
    _dictionary *container = btest::parse(
        R"({"boxes": [{"box": {"kivclass": "kivtestbox", "patching_rect": [0, 0, 70, 0]}}]})");
    ASSERT_NE(container, nullptr);
    // r3 is first in the list, r1 last (the front).
    EXPECT_EQ(call("replace", {O(container), L(1), S("r3"), S("r1"), S("r2")}), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"r3", "r2", "r1"}));
    EXPECT_EQ(box("r3")->b_varname, gensym("named"));
    EXPECT_EQ(box("r1")->b_varname, gensym("")) << "the first box's name is not carried over";
    EXPECT_EQ(box("r2")->b_hidden, 1) << "kept with the keep flag";
    // A zero height in the template: placed at the old position, own size.
    EXPECT_EQ(box("r1")->b_patching_rect.x, 10);
    EXPECT_EQ(box("r2")->b_patching_rect.x, 20);
    EXPECT_EQ(jpatcher_getboxfromvarname(patcher_, gensym("named")), box("r3"));
    EXPECT_EQ(call("replace", {O(container)}), -1) << "no boxes given";
    _dictionary *bad = btest::parse(R"({"nothing": 1})");
    EXPECT_NE(call("replace", {O(bad), S("r1")}), 0);
    EXPECT_NE(box("r1"), nullptr) << "nothing changed";
    object_free(bad);
    object_free(container);
}

TEST_F(Arrange, ForcingANameTakesItFromTheBoxThatHadIt)
{
    _jbox *a = make(R"({"id": "na", "varname": "n"})");
    _jbox *b = make(R"({"id": "nb"})");
    ASSERT_EQ(jpatcher_getboxfromvarname(patcher_, gensym("n")), a);
    jpatcher_forceboxname(patcher_, b, gensym("n"));
    EXPECT_EQ(jpatcher_getboxfromvarname(patcher_, gensym("n")), b);
    EXPECT_EQ(a->b_varname, gensym(""));
}

// A box class whose "bringtofront" first brings another box to the front
// (a nested stacking call), and one that answers "imbed".
_jbox *g_nest_other = nullptr;
std::vector<_jbox *> g_imbedded;
kivclass *s_nester = nullptr;
kivclass *s_imbedder = nullptr;

kivclass *test_box_class(const char *name, void *(*make)(symbol *, long, atom *))
{
    kivclass *c = class_new(name, kiv::as_method(make),
                            kiv::as_method(+[](btest::TestBox *x) { jbox_free(&x->box); }),
                            sizeof(btest::TestBox), nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_register(gensym("box"), c);
    return c;
}

template <kivclass **C>
void *test_box_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<btest::TestBox *>(object_alloc(*C));
    jbox_new(&x->box, 0, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void register_arrange_classes()
{
    if (s_nester)
        return;
    s_nester = test_box_class("kivtestnester", test_box_new<&s_nester>);
    class_addmethod(s_nester, kiv::as_method(+[](btest::TestBox *x) -> long {
                        if (_jbox *other = std::exchange(g_nest_other, nullptr)) {
                            atom a = O(other);
                            object_method_typed(x->box.b_patcher, gensym("bringtofront"), 1, &a,
                                                nullptr);
                        }
                        return jbox_bringtofront(&x->box);
                    }),
                    "bringtofront", A_CANT, 0);
    s_imbedder = test_box_class("kivtestimbedder", test_box_new<&s_imbedder>);
    class_addmethod(s_imbedder, kiv::as_method(+[](btest::TestBox *, _jbox *holder) {
                        g_imbedded.push_back(holder);
                    }),
                    "imbed", A_CANT, 0);
}

TEST_F(Arrange, ANestedBringtofrontKeepsTheOuterMarks)
{
    register_arrange_classes();
    btest::FakeView *v = view(patcher_, true);
    for (int i = 1; i <= 5; i++)
        make(("{\"id\": \"k" + std::to_string(i) + "\"}").c_str(), nullptr,
             i == 2 ? "kivtestnester" : "kivtestbox");
    ASSERT_EQ(order(), (std::vector<std::string>{"k5", "k4", "k3", "k2", "k1"}));
    v->rows->clear();
    // k2's handler brings k3, which the outer call did not name, forward.
    g_nest_other = box("k3");
    call("bringtofront", {S("k1"), S("k2"), S("k4")});
    EXPECT_EQ(g_nest_other, nullptr);
    for (const char *id : {"k1", "k2", "k3", "k4"})
        EXPECT_EQ(rows(v, std::string("zorder ") + id), 1) << id;
    EXPECT_EQ(rows(v, "zorder k5"), 0);
    // k1 came after the nested call in the walk: its mark had to survive.
    EXPECT_EQ(order().back(), "k1");
    EXPECT_EQ(patcher_->p_tempmark, 0);
    EXPECT_EQ(box("k1")->b_temp, 0u);
}

TEST_F(Arrange, ImbedTellsTheBoxesThatAnswerIt)
{
    register_arrange_classes();
    _jpatcher *sub = keep(btest::new_patcher());
    make(R"({"id": "i1"})", sub, "kivtestimbedder");
    make(R"({"id": "i2"})", sub);
    _jbox *holder = make(R"({"id": "holder"})");
    g_imbedded.clear();
    object_method(sub, gensym("imbed"), holder);
    EXPECT_EQ(g_imbedded, std::vector<_jbox *>{holder});
    jpatcher_set_box(sub, nullptr);
}

TEST_F(Arrange, TheTemplateOrdersTheNewBoxWhereTheOldOneStood)
{
    for (int i = 1; i <= 3; i++)
        make(("{\"id\": \"q" + std::to_string(i) + "\"}").c_str());
    // Newest first: q3 q2 q1; q1 is last (the front).
    _dictionary *container =
        btest::parse(R"({"boxes": [{"box": {"kivclass": "kivtestbox", "orderbefore": "q3"}}]})");
    ASSERT_NE(container, nullptr);
    atom_long n = 0;
    atom *boxes = nullptr;
    ASSERT_EQ(dictionary_getatoms(container, gensym("boxes"), &n, &boxes), 0);
    object *tmpl = nullptr;
    ASSERT_EQ(dictionary_getdictionary(static_cast<_dictionary *>(atom_getobj(boxes)),
                                       gensym("box"), &tmpl),
              0);
    auto *t = reinterpret_cast<_dictionary *>(tmpl);
    call("replace", {O(container), S("q1")});
    atom_long front = 0;
    EXPECT_EQ(dictionary_getlong(t, gensym("orderfront"), &front), 0);
    EXPECT_EQ(front, 1);
    EXPECT_FALSE(dictionary_hasentry(t, gensym("orderbefore")));
    EXPECT_EQ(order(), (std::vector<std::string>{"q3", "q2", "q1"}));
    call("replace", {O(container), S("q3")});
    symbol *before = nullptr;
    EXPECT_EQ(dictionary_getsym(t, gensym("orderbefore"), &before), 0);
    EXPECT_EQ(before, gensym("q2"));
    EXPECT_FALSE(dictionary_hasentry(t, gensym("orderfront")));
    EXPECT_EQ(order(), (std::vector<std::string>{"q3", "q2", "q1"}));
    object_free(container);
}

// A trigger corded to n print boxes ("print p1" .. "print pn"), the boxes
// moved one at a time, often less than a pixel or onto another's place:
// after each move the trigger's connections stand as a full stable sort of
// the order before puts them, and in the end it bangs them right to left.
TEST_F(Arrange, MovedDestinationsKeepTheOrderOfAFullSortAndFireRightToLeft)
{
    for (long n : {2L, 5L, 16L, 17L, 24L}) {
        SCOPED_TRACE("prints: " + std::to_string(n));
        std::string text = "#P newex 10 10 40 196617 t b;\r";
        for (long i = 1; i <= n; i++)
            text += "#P newex 10 60 60 196617 print p" + std::to_string(i) + ";\r";
        for (long i = 1; i <= n; i++)
            text += "#P connect " + std::to_string(n) + " 0 " + std::to_string(n - i) + " 0;\r";
        paste(text);
        std::vector<_jbox *> boxes;
        for (object *b = jpatcher_get_firstobject(&patcher_->p_ob); b; b = jbox_get_nextobject(b))
            boxes.push_back(reinterpret_cast<_jbox *>(b));
        ASSERT_EQ(long(boxes.size()), n + 1);
        // In the order made: identifiers count up.
        auto made = [](_jbox *b) { return std::stol(b->b_id->name + 4); };
        std::sort(boxes.begin(), boxes.end(), [&](_jbox *a, _jbox *b) { return made(a) < made(b); });
        _jbox *trigger = boxes[0];
        const std::vector<_jbox *> prints(boxes.begin() + 1, boxes.end());
        auto *o = static_cast<outlet *>(jbox_getoutlet(trigger, 0));
        ASSERT_NE(o, nullptr);
        auto listed = [o] {
            std::vector<dll *> v;
            for (dll *c = o->connections; c; c = c->next)
                v.push_back(c);
            return v;
        };
        ASSERT_EQ(long(listed().size()), n);
        auto place = [](_jbox *b, double x, double y) {
            double r[4] = {x, y, b->b_patching_rect.width, b->b_patching_rect.height};
            object_attr_setdouble_array(&b->b_ob, gensym("patching_rect"), 4, r);
        };
        // Four columns 0.6 apart, three rows a pixel apart: many ties, and
        // places that tie with their neighbours but not with each other.
        for (long i = 0; i < n; i++)
            place(prints[size_t(i)], 10 + 0.6 * double(i % 4), 60 + (i % 3));
        const double steps[][2] = {{0.4, 0}, {0.6, 0},  {-0.6, 0}, {-1.1, 0}, {1, 0},   {0, 0.6},
                                   {0, -1},  {-7, 0.3}, {7, 0},    {-80, 0},  {80, 1}};
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t below) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % below;
        };
        for (int k = 0; k < 80; k++) {
            _jbox *b = prints[next(uint32_t(n))];
            const auto &d = steps[next(std::size(steps))];
            std::vector<dll *> expected = listed();
            // Each step's move, then the sort the move makes, one box at a time.
            switch (k % 3) {
            case 0:
                call("moveboxes", {S("patching_rect"), F(d[0]), F(d[1]), O(b)});
                break;
            case 1: // with the trigger, which does not reorder its own outlet
                call("moveboxes", {S("patching_rect"), F(d[0]), F(d[1]), O(trigger), O(b)});
                break;
            default:
                place(b, b->b_patching_rect.x + d[0], b->b_patching_rect.y + d[1]);
                break;
            }
            std::stable_sort(expected.begin(), expected.end(), [this](dll *p, dll *q) {
                return jbox_compare_inlets(&patcher_->p_ob, q, p) > 0;
            });
            ASSERT_EQ(listed(), expected) << "step " << k;
        }
        // Apart, from p1 at the left to pn at the right: pn fires first.
        for (long i = 0; i < n; i++)
            place(prints[size_t(i)], 10 + 30 * i, 80);
        posts_->clear();
        typedmess(trigger->b_firstin, gensym("bang"), 0, nullptr);
        std::vector<long> fired, rightmost_first;
        for (const auto &r : posts_->rows()) {
            auto at = std::find_if(prints.begin(), prints.end(),
                                   [&r](_jbox *b) { return jbox_getobject(b) == r.obj; });
            fired.push_back(at == prints.end() ? -1 : long(at - prints.begin()) + 1);
        }
        for (long i = n; i >= 1; i--)
            rightmost_first.push_back(i);
        EXPECT_EQ(fired, rightmost_first);
        for (_jbox *b : boxes)
            object_free(&b->b_ob);
    }
}

} // namespace
