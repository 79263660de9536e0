// Box-set queries of the patcher: filters, cord queries, hit testing,
// spans, nearest ports, ordering and snapping.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kiv.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_query.h"
#include "patcher/patcher_fixture.h"
#include "support/patcher_views.h"

namespace {

using ptest::make_box;
using ptest::make_line;

// A box whose own hit test (asked in locked views) answers its flag, and
// which records that it was asked.
struct QueryBox {
    // Has to stay first: the record is cast to a _jbox pointer and back.
    _jbox box;
    // What qbox_hittest returns, whatever the point; tests change it between calls.
    long answer;
    // Belongs to the test, not to the box; null when nothing is to be recorded.
    std::vector<std::string> *asked;
};

kivclass *s_qbox = nullptr;

// Takes the box off its patcher's list before the memory goes. It touches nothing but the box
// head, which is why the attribute box class can use it as well although its record is a different
// one.
void qbox_free(QueryBox *x)
{
    if (auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher))
        jpatcher_unlinkbox(p, &x->box);
}

long qbox_hittest(QueryBox *x, object *, _jpoint)
{
    // Noted before the answer is given, so a box that answers 0 is recorded too.
    if (x->asked)
        x->asked->push_back(x->box.b_id->name);
    return x->answer;
}

// Makes the class on the first call and keeps it for later tests. The answer and the vector are
// set before link_box, so the box is complete when the patcher gets it.
_jbox *make_qbox(_jpatcher *p, const char *id, long answer, std::vector<std::string> *asked)
{
    if (!s_qbox) {
        s_qbox = class_new("kivquerytestbox", nullptr, kivtest::M(qbox_free), sizeof(QueryBox), nullptr, 0);
        class_obexoffset_set(s_qbox, offsetof(_jbox, b_obex));
        class_addmethod(s_qbox, kivtest::M(qbox_hittest), "hittest", A_CANT, 0);
        class_register(gensym("box"), s_qbox);
    }
    auto *x = reinterpret_cast<QueryBox *>(object_alloc(s_qbox));
    x->answer = answer;
    x->asked = asked;
    ptest::link_box(p, &x->box, id);
    return &x->box;
}

// A box with attributes of each kind for queryattr: "hidden" (the box
// head's char), "lval" (long), "fval" (float), "sval" (symbol) and "arr"
// (two floats).
struct AttrBox {
    _jbox box;
    long lval;
    double fval;
    symbol *sval;
    // How many entries of arr are in use; the array attribute reads its length from here.
    long arrcount;
    double arr[2];
};

kivclass *s_attrbox = nullptr;

// Like make_qbox, registers its class on the first call only. Each attribute is bound to an offset
// in the record, so the tests can set a field directly and queryattr sees the new value.
_jbox *make_attrbox(_jpatcher *p, const char *id)
{
    if (!s_attrbox) {
        s_attrbox = class_new("kivqueryattrbox", nullptr, kivtest::M(qbox_free),
                              sizeof(AttrBox), nullptr, 0);
        class_obexoffset_set(s_attrbox, offsetof(_jbox, b_obex));
        // Bound to the field in the box head that hides a box, so setting b_hidden on a box also
        // changes what a query for "hidden" finds.
        class_addattr(s_attrbox, attr_offset_new("hidden", gensym("char"), 0, nullptr, nullptr,
                                                 offsetof(_jbox, b_hidden)));
        class_addattr(s_attrbox, attr_offset_new("lval", gensym("long"), 0, nullptr, nullptr,
                                                 offsetof(AttrBox, lval)));
        class_addattr(s_attrbox, attr_offset_new("fval", gensym("float64"), 0, nullptr, nullptr,
                                                 offsetof(AttrBox, fval)));
        class_addattr(s_attrbox, attr_offset_new("sval", gensym("symbol"), 0, nullptr, nullptr,
                                                 offsetof(AttrBox, sval)));
        // Room for two values at most, with the current count taken from arrcount.
        class_addattr(s_attrbox,
                      attr_offset_array_new("arr", gensym("float64"), 2, 0, nullptr, nullptr,
                                            offsetof(AttrBox, arrcount), offsetof(AttrBox, arr)));
        class_register(gensym("box"), s_attrbox);
    }
    auto *x = reinterpret_cast<AttrBox *>(object_alloc(s_attrbox));
    // The table of the queryattr test is worked out from these values: 3, 2.5, foo and the pair 1,
    // 2. Changing one here changes which rows keep their boxes.
    x->lval = 3;
    x->fval = 2.5;
    x->sval = gensym("foo");
    x->arrcount = 2;
    x->arr[0] = 1;
    x->arr[1] = 2;
    ptest::link_box(p, &x->box, id);
    return &x->box;
}

// Writes the patching rectangle straight into the box head, without going through a setter; the
// presentation rectangle is left as it was.
void place(_jbox *b, double x, double y, double w, double h)
{
    b->b_patching_rect = {x, y, w, h};
}

// Lists the boxes as object atoms in the order given. The filters write their result into the
// array they are handed, so a test builds a new set before each call rather than using one twice.
std::vector<atom> set_of(std::initializer_list<_jbox *> boxes)
{
    std::vector<atom> out;
    for (_jbox *b : boxes) {
        out.emplace_back();
        atom_setobj(&out.back(), b);
    }
    return out;
}

// Reads the first count atoms only: a filter lowers the count but cannot shorten the vector, so
// what lies past the count is not part of the answer. A null object is written as "null", which
// lets a test check the empty places that sorting leaves.
std::vector<std::string> ids(long count, const atom *av)
{
    std::vector<std::string> out;
    for (long i = 0; i < count; i++) {
        auto *b = static_cast<_jbox *>(atom_getobj(av + i));
        out.push_back(b ? b->b_id->name : "null");
    }
    return out;
}

class QueryTest : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        kivtest::register_patcher_test_views();
        p_ = keep(ptest::new_patcher());
        // Made after the patcher, which it is a view of, and not put in the fixture's keep list:
        // TearDown below frees it by hand.
        view_ = kivtest::recording_view_new(p_, "v");
    }
    void TearDown() override
    {
        // The view goes first, because the base class then frees the patcher the view was made
        // for.
        object_free(view_);
        PatcherTest::TearDown();
    }
    object *view() { return &view_->ob; }
    _jpatcher *p_ = nullptr;
    kivtest::RecordingView *view_ = nullptr;
};

/* ------------------------------------------------------------- filters */

TEST_F(QueryTest, PointFilterTakesLeftAndTopEdgesButNotRightAndBottom)
{
    _jbox *b = make_box(p_, "b");
    place(b, 10, 20, 30, 40);
    // The box covers x from 10 up to but not including 40, and y from 20 up to but not including
    // 60. So (39.9, 59.9) is inside, while (40, 30) sits on the right edge and (20, 60) on the
    // bottom edge, and both are dropped.
    struct Case {
        double x, y;
        bool in;
    } cases[] = {{10, 20, true}, {39.9, 59.9, true}, {40, 30, false}, {20, 60, false},
                 {9.9, 30, false}};
    for (const Case &c : cases) {
        std::vector<atom> set = set_of({b});
        long n = 1;
        _jpoint pt{c.x, c.y};
        ASSERT_EQ(jpatcher_ptintersectsboxrect(p_, &pt, gensym("patching_rect"), &n, set.data()), 0);
        EXPECT_EQ(n, c.in ? 1 : 0) << c.x << "," << c.y;
    }
    // A count of 0 answers at once; missing pointers answer -1.
    long zero = 0;
    _jpoint pt{0, 0};
    // A missing array is refused even though the count is 0: the pointers are checked before the
    // count.
    EXPECT_EQ(jpatcher_ptintersectsboxrect(p_, &pt, gensym("patching_rect"), &zero, nullptr), -1);
    atom dummy;
    atom_setlong(&dummy, 7);
    EXPECT_EQ(jpatcher_ptintersectsboxrect(p_, &pt, gensym("patching_rect"), &zero, &dummy), 0);
    EXPECT_EQ(zero, 0);
    // With nothing to filter the array is not written, so the 7 is still there.
    EXPECT_EQ(atom_getlong(&dummy), 7);
}

TEST_F(QueryTest, RectFilterNeedsRealOverlap)
{
    _jbox *b = make_box(p_, "b");
    place(b, 10, 10, 10, 10);
    // The box runs from 10 to 20 both ways. A rectangle ending at 10 or starting at 20 only
    // touches it and is dropped; one ending at 11 overlaps by 1 and is kept. The one at (12, 12)
    // lies inside the box but has no width, so it overlaps nothing.
    struct Case {
        _jrect r;
        bool in;
    } cases[] = {{{0, 0, 10, 10}, false}, {{0, 0, 11, 11}, true}, {{12, 12, 0, 5}, false},
                 {{19, 19, 5, 5}, true}, {{20, 10, 5, 5}, false}};
    for (Case &c : cases) {
        std::vector<atom> set = set_of({b});
        long n = 1;
        ASSERT_EQ(jpatcher_rectintersectsboxrect(p_, &c.r, gensym("patching_rect"), &n, set.data()),
                  0);
        EXPECT_EQ(n, c.in ? 1 : 0) << c.r.x << "," << c.r.y;
    }
}

TEST_F(QueryTest, QueryAttrAsATruthTableWithItsPosts)
{
    _jbox *shown = make_attrbox(p_, "shown");
    _jbox *hid = make_attrbox(p_, "hid");
    // The only difference between the two attribute boxes, so just the "hidden" rows can tell them
    // apart.
    hid->b_hidden = 1;
    _jbox *plain = make_box(p_, "plain"); // no such attributes: always dropped
    // These three make a one-value atom of a given type, so that a row can compare an attribute
    // with a value of another type, such as a long attribute with a float.
    auto L = [](long v) {
        atom a;
        atom_setlong(&a, v);
        return a;
    };
    auto F = [](double v) {
        atom a;
        atom_setfloat(&a, v);
        return a;
    };
    auto S = [](const char *v) {
        atom a;
        atom_setsym(&a, gensym(v));
        return a;
    };
    const char *kArray = "jpatcher_queryattr: can't test array attr in this way";
    const char *kType = "jpatcher_queryattr: not meaningful on this data type";
    const char *kOp = "jpatcher_queryattr: unknown attr_op";
    // Each row is tried on both attribute boxes and the plain one. The row of "fval" equal to 2
    // keeps nothing, as 2.5 is not cut down to 2 for the comparison. For "lval", which is 3,
    // operation -1 with 3 drops the boxes since 3 is not smaller than 3, and operation 1 with 3
    // keeps them; negating the latter drops them again.
    struct Case {
        const char *attr;
        long op, negate;
        std::vector<atom> values;
        std::vector<std::string> kept;
        const char *post; // once for each attribute box, or null
    } cases[] = {
        // Equal values; the negate flag turns the test over.
        {"hidden", 0, 0, {L(0)}, {"shown"}, nullptr},
        {"hidden", 0, 1, {L(0)}, {"hid"}, nullptr},
        {"sval", 0, 0, {S("foo")}, {"shown", "hid"}, nullptr},
        {"sval", 0, 0, {S("bar")}, {}, nullptr},
        {"fval", 0, 0, {L(2)}, {}, nullptr},
        {"lval", 0, 0, {F(3)}, {"shown", "hid"}, nullptr}, // numbers compare as numbers
        {"arr", 0, 0, {F(1), F(2)}, {"shown", "hid"}, nullptr},
        {"arr", 0, 0, {F(1)}, {}, nullptr}, // the counts differ
        // Smaller (-1) and greater or equal (1).
        {"lval", -1, 0, {L(4)}, {"shown", "hid"}, nullptr},
        {"lval", -1, 0, {L(3)}, {}, nullptr},
        {"lval", 1, 0, {L(3)}, {"shown", "hid"}, nullptr},
        {"lval", 1, 1, {L(3)}, {}, nullptr},
        {"fval", -1, 0, {L(3)}, {"shown", "hid"}, nullptr},
        {"fval", 1, 0, {F(2.6)}, {}, nullptr},
        // The four posts: an array under an order, either way, a symbol
        // under an order, and an unknown operation. The flag is inverted
        // before the test fails, so operation 1 keeps what -1 drops.
        {"arr", 1, 0, {F(1), F(2)}, {"shown", "hid"}, kArray},
        {"arr", -1, 0, {F(1), F(2)}, {}, kArray},
        {"sval", -1, 0, {S("foo")}, {}, kType},
        {"lval", 7, 0, {L(3)}, {}, kOp},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " op " + std::to_string(c.op) + " negate " +
                     std::to_string(c.negate));
        // Each row is checked against its own posts only, so those of the row before have to go.
        posts().clear();
        // The plain box stands in the middle, so dropping it makes the filter close the gap: hid
        // must move up beside shown, in the order given.
        std::vector<atom> set = set_of({shown, plain, hid});
        long n = 3;
        ASSERT_EQ(jpatcher_queryattr(p_, gensym(c.attr), c.op, c.negate,
                                     static_cast<long>(c.values.size()), c.values.data(), &n,
                                     set.data()),
                  0);
        EXPECT_EQ(ids(n, set.data()), c.kept);
        std::vector<std::string> expected;
        // Two posts, one from each attribute box. The plain box lacks the attribute and is dropped
        // before its value could be tested, so it posts nothing.
        if (c.post)
            expected.assign(2, c.post);
        EXPECT_EQ(posts().texts(), expected);
    }
    // Required arguments.
    std::vector<atom> set = set_of({shown});
    long n = 1;
    atom zero = L(0);
    // No values, no attribute name and a null value array are each refused with -1, and the count
    // is still 1 afterwards.
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("hidden"), 0, 0, 0, &zero, &n, set.data()), -1);
    EXPECT_EQ(jpatcher_queryattr(p_, nullptr, 0, 0, 1, &zero, &n, set.data()), -1);
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("hidden"), 0, 0, 1, nullptr, &n, set.data()), -1);
    EXPECT_EQ(n, 1);
}

TEST_F(QueryTest, VerticalPositionAndUnderstandingFilterAsTheirTablesSay)
{
    _jbox *b = make_box(p_, "b");
    place(b, 0, 10, 20, 20); // top 10, bottom 30
    // The flag topedge picks the edge, top 10 or bottom 30. With above set the edge must be
    // strictly smaller than y: 10 against 10 fails, 10 against 11 passes. With above clear the
    // test is the exact opposite, so an edge equal to y is kept, as 30 against 30 shows.
    struct Case {
        long above, topedge;
        double y;
        bool kept;
    } cases[] = {{1, 1, 10, false}, {1, 1, 11, true},  {0, 1, 10, true},
                 {0, 1, 11, false}, {1, 0, 30, false}, {0, 0, 30, true}};
    for (const Case &c : cases) {
        std::vector<atom> set = set_of({b});
        long n = 1;
        ASSERT_EQ(jpatcher_boxverticalposition(p_, c.above, c.topedge, c.y, &n, set.data()), 0);
        EXPECT_EQ(n, c.kept ? 1 : 0) << c.above << c.topedge << " " << c.y;
    }
    // The test box answers "loadbang", the query box does not.
    _jbox *q = make_qbox(p_, "q", 0, nullptr);
    std::vector<atom> set = set_of({b, q});
    long n = 2;
    ASSERT_EQ(jpatcher_understands(p_, gensym("loadbang"), &n, set.data()), 0);
    EXPECT_EQ(ids(n, set.data()), (std::vector<std::string>{"b"}));
    // Built again because the call above has already filtered this array and lowered n.
    set = set_of({b, q});
    n = 2;
    ASSERT_EQ(jpatcher_understands(p_, gensym("nosuchmessage"), &n, set.data()), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(jpatcher_understands(p_, nullptr, &n, set.data()), -1);
    // Its free method takes it off the patcher's list, so the patcher no longer holds it when
    // TearDown frees the patcher.
    object_free(q);
}

TEST_F(QueryTest, ConnectablePortsBetweenTwoLinesOnTheReferenceSide)
{
    _jbox *g = make_box(p_, "g");
    _jbox *k = make_box(p_, "k");
    place(g, 0, 0, 100, 20);
    place(k, 0, 100, 100, 20);
    // Ports grow as cords name them: g's outlet 0 and k's inlet 0 stay
    // free to join, as do k's outlet 0 and g's inlet 0.
    make_line(p_, g, 0, k, 1);
    make_line(p_, k, 0, g, 1);
    _jrect place_in, place_out;
    // The last argument chooses the side: 0 asks for the place of inlet 0, 1 for that of outlet 0.
    ASSERT_EQ(jbox_ioplacement(k, view(), 0, &place_in, nullptr, 0), 0);
    ASSERT_EQ(jbox_ioplacement(k, view(), 0, &place_out, nullptr, 1), 0);
    // The middle of k's inlet 0. The place is measured from the box's corner, and as k stands at x
    // 0 it needs no shift here; the y values in the last row do need k's top, 100, added.
    const double ix = place_in.x + place_in.width / 2;
    // A port is kept when it lies on the same side of both lines as ref. In the first row ref is
    // left of the upright line at ix + 10 and below the level line at 50, and so is k's inlet at
    // ix, near y 100. With the level line at 200 the inlet is above it and ref, at 300, below.
    // With ref at ix + 20 the two are on opposite sides of the upright line. A port exactly on a
    // line is on neither side and is dropped.
    struct Case {
        const char *what;
        _jpoint ref, line1[2], line2[2];
        long inlet;
        bool kept;
    } cases[] = {
        {"both sides", {ix - 1, 300}, {{ix + 10, 0}, {ix + 10, 1}}, {{0, 50}, {1, 50}}, 1, true},
        {"beyond line 2", {ix - 1, 300}, {{ix + 10, 0}, {ix + 10, 1}}, {{0, 200}, {1, 200}}, 1,
         false},
        {"beyond line 1", {ix + 20, 300}, {{ix + 10, 0}, {ix + 10, 1}}, {{0, 50}, {1, 50}}, 1,
         false},
        {"on line 1", {ix - 1, 300}, {{ix, 0}, {ix, 1}}, {{0, 50}, {1, 50}}, 1, false},
        {"outlet", {ix - 1, 300}, {{ix + 10, 0}, {ix + 10, 1}}, {{0, 50}, {1, 50}}, 0, true},
        {"outlet above line 2", {ix - 1, 300}, {{ix + 10, 0}, {ix + 10, 1}},
         {{0, 100 + place_out.y + place_out.height}, {1, 100 + place_out.y + place_out.height}},
         0, false},
    };
    for (Case &c : cases) {
        // g stands at y 0 to 20, above the level line of every row, while ref is below it; so only
        // k can be kept.
        std::vector<atom> set = set_of({g, k});
        long n = 2;
        ASSERT_EQ(jpatcher_hasconnectableiobetweenlines(p_, view(), g, 0, &c.ref, c.line1,
                                                        c.line2, c.inlet, &n, set.data()),
                  0);
        EXPECT_EQ(ids(n, set.data()), c.kept ? std::vector<std::string>{"k"}
                                             : std::vector<std::string>{})
            << c.what;
    }
    std::vector<atom> set = set_of({k});
    long n = 1;
    _jpoint ref{0, 0};
    // Without the box to connect from, the call is refused and the set stays whole, which is why
    // the outlet query after it can use the same set and count.
    EXPECT_EQ(jpatcher_hasconnectableinletbetweenlines(p_, view(), nullptr, 0, &ref, cases[0].line1,
                                                       cases[0].line2, &n, set.data()),
              -1);
    EXPECT_EQ(jpatcher_hasconnectableoutletbetweenlines(p_, view(), g, 0, &cases[0].ref,
                                                        cases[0].line1, cases[0].line2, &n,
                                                        set.data()),
              0);
    // Still 1: the refused call changed nothing and the second one kept k.
    EXPECT_EQ(n, 1);
}

/* -------------------------------------------------------- cord queries */

TEST_F(QueryTest, CordQueriesFollowTheCordListAndAnswerNullForNoMatch)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    _jbox *c = make_box(p_, "c");
    _jpatchline *ab = make_line(p_, a, 0, b, 0);
    _jpatchline *bc = make_line(p_, b, 0, c, 0);
    std::vector<atom> set = set_of({b});
    long n = -1;
    // A junk address that is never followed; the call has to overwrite it, and a leftover value
    // would fail the checks below.
    atom *out = reinterpret_cast<atom *>(1);
    ASSERT_EQ(jpatcher_getinletlines(p_, 1, set.data(), &n, &out), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(out), ab);
    // The array of cords is the caller's to free; the cords in it still belong to the patcher.
    sysmem_freeptr(out);
    ASSERT_EQ(jpatcher_getoutletlines(p_, 1, set.data(), &n, &out), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(out), bc);
    sysmem_freeptr(out);
    // A cord counts only if both its ends are in the set. With b alone, one cord has its other end
    // at a and the other at c, so neither does, and the answer is a count of 0 with a null array:
    // there is nothing to free.
    ASSERT_EQ(jpatcher_getfullyconnectedlines(p_, 1, set.data(), &n, &out), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    std::vector<atom> all = set_of({a, b, c});
    ASSERT_EQ(jpatcher_getfullyconnectedlines(p_, 3, all.data(), &n, &out), 0);
    ASSERT_EQ(n, 2);
    // Cord-list order: the patcher keeps its newest cord first.
    std::vector<object *> expected;
    // The expected order is read from the patcher's own list, so the test checks that the query
    // follows the list without fixing in which order cords are added to it.
    for (linklistelem *e = p_->p_lines->head; e; e = e->next)
        expected.push_back(static_cast<object *>(e->thing));
    EXPECT_EQ(atom_getobj(out), expected[0]);
    EXPECT_EQ(atom_getobj(out + 1), expected[1]);
    sysmem_freeptr(out);
    // The count pointer is required.
    EXPECT_EQ(jpatcher_getinletlines(p_, 1, set.data(), nullptr, &out), -1);
}

TEST_F(QueryTest, FindConnectedWalksDownstreamOnlyInBoxListOrder)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    _jbox *c = make_box(p_, "c");
    make_line(p_, a, 0, b, 0);
    make_line(p_, b, 0, c, 0);
    // Starting in the middle of the chain shows the direction: c is reached, a is not, and b
    // itself is part of the answer.
    std::vector<atom> from = set_of({b});
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_findconnected(p_, 1, from.data(), &n, &out), 0);
    std::vector<std::string> expected;
    // The answer follows the box list and not the order of the walk, so the expected names are
    // gathered by going through that list.
    for (long i = 0; i < jpatcher_getboxcount(p_); i++) {
        _jbox *x = jpatcher_getnthobject(p_, i);
        if (x == b || x == c)
            expected.push_back(x->b_id->name);
    }
    EXPECT_EQ(ids(n, out), expected);
    sysmem_freeptr(out);
}

TEST_F(QueryTest, NestedMarkingQueryLeavesTheOuterMarks)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    _jbox *c = make_box(p_, "c");
    make_line(p_, a, 0, b, 0);
    make_line(p_, b, 0, c, 0);
    // Opens a level of marks for the outer query. The clear after it is needed so that marks left
    // from an earlier use of the level do not count.
    jpatcher_box_pushtemp(p_);
    jpatcher_box_cleartemp(p_);
    std::vector<atom> outer = set_of({a});
    jpatcher_box_marktemp(p_, 1, outer.data());
    std::vector<atom> inner = set_of({b});
    long n = 0;
    atom *out = nullptr;
    // This query marks b and c while it works. It must do so on a level of its own, or the checks
    // below would find them marked.
    ASSERT_EQ(jpatcher_findconnected(p_, 1, inner.data(), &n, &out), 0);
    EXPECT_EQ(n, 2);
    sysmem_freeptr(out);
    ASSERT_EQ(jpatcher_getoutletlines(p_, 1, inner.data(), &n, &out), 0);
    sysmem_freeptr(out);
    // Back on the outer level only the box marked by hand is marked, after two queries that each
    // used marks.
    EXPECT_TRUE(jpatcher_box_checktemp(p_, a));
    EXPECT_FALSE(jpatcher_box_checktemp(p_, b));
    EXPECT_FALSE(jpatcher_box_checktemp(p_, c));
    jpatcher_box_poptemp(p_);
    // The level is back at 0, so the queries in between gave back every level they took.
    EXPECT_EQ(p_->p_tempmark, 0);
}

TEST_F(QueryTest, FindConnectedOverALongChainDoesNotRecurse)
{
    // Deep enough to overflow a recursive walk's frames under the
    // sanitizers; the debug build's index checks make linking boxes
    // quadratic, so the 20,000-box chain is left to the benchmark.
    constexpr int kChain = 2000;
    std::vector<_jbox *> boxes;
    for (int i = 0; i < kChain; i++)
        boxes.push_back(make_box(p_));
    // One cord fewer than boxes: 2000 boxes in a row take 1999 cords.
    for (int i = 0; i + 1 < kChain; i++)
        make_line(p_, boxes[i], 0, boxes[i + 1], 0);
    std::vector<atom> from = set_of({boxes[0]});
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_findconnected(p_, 1, from.data(), &n, &out), 0);
    // The starting box is counted with the 1999 it leads to.
    EXPECT_EQ(n, kChain);
    sysmem_freeptr(out);
}

TEST_F(QueryTest, BaggedCordsComeBackAfterTheirBoxIsRecabled)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    _jbox *c = make_box(p_, "c");
    _jpatchline *ab = make_line(p_, a, 0, b, 0);
    make_line(p_, b, 1, c, 0);
    long n = 0;
    atom *bag = nullptr;
    // Collects the cords on both sides of b: the one arriving from a and the one leaving for c.
    ASSERT_EQ(jpatcher_baglines(p_, b, &n, &bag), 0);
    ASSERT_EQ(n, 2);
    // Both cords are really gone before the restore, so the bag must hold enough to make new ones
    // and not just pointers to the old.
    object_free(ab);
    object_free(jpatcher_getpatchline(p_, b, 1, c, 0));
    ASSERT_EQ(jpatcher_getlinecount(p_), 0);
    ASSERT_EQ(jpatcher_restorelines(p_, n, bag), 0);
    EXPECT_EQ(jpatcher_getlinecount(p_), 2);
    // Looked up by their ends, since the restored cords are new objects and the old pointers must
    // not be used.
    EXPECT_NE(jpatcher_getpatchline(p_, a, 0, b, 0), nullptr);
    EXPECT_NE(jpatcher_getpatchline(p_, b, 1, c, 0), nullptr);
    // Restoring does not use up the bag. Its entries are objects of the caller's and are freed one
    // by one, then the array that held them.
    for (long i = 0; i < n; i++)
        object_free(atom_getobj(bag + i));
    sysmem_freeptr(bag);
    EXPECT_EQ(jpatcher_restorelines(p_, 0, nullptr), -1);
}

/* --------------------------------------------------------- hit testing */

TEST_F(QueryTest, OverlappingBoxesAskTheTopmostFirstAndFallThroughOnAMiss)
{
    std::vector<std::string> asked;
    // The lower box would accept a click and the upper one refuses it, so a hit can only come from
    // falling through to the lower one.
    _jbox *under = make_qbox(p_, "under", 1, &asked);
    _jbox *over = make_qbox(p_, "over", 0, &asked);
    // The point (20, 20) used below is inside both: this box ends at 50 and the other runs from 10
    // to 60.
    place(under, 0, 0, 50, 50);
    place(over, 10, 10, 50, 50);
    // The box drawn on top ends the box list.
    jbox_bringtofront(over);
    // In a locked view the patcher asks each box's own hit test, which is what fills the asked
    // list.
    view_->locked = 1;
    long hit = -1, index = -1;
    _jbox *box = nullptr;
    ASSERT_EQ(jpatcher_hittest(p_, view(), &hit, &box, &index, 20, 20), 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"over", "under"}));
    EXPECT_EQ(hit, JBOX_HIT_BOX);
    EXPECT_EQ(box, under);
    // Nobody answering: the last box asked, no hit.
    reinterpret_cast<QueryBox *>(under)->answer = 0;
    ASSERT_EQ(jpatcher_hittest(p_, view(), &hit, &box, &index, 20, 20), 0);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(box, under);
    // Far from both: every box misses, and the one asked last is the
    // farthest.
    asked.clear();
    // At x 500 the upper box, ending at 60, is 440 away and the lower one, ending at 50, is 450
    // away, so the lower one is the box reported.
    ASSERT_EQ(jpatcher_hittest(p_, view(), &hit, &box, &index, 500, 20), 0);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(box, under);
    // The point is outside both rectangles, so neither box's own hit test was called.
    EXPECT_TRUE(asked.empty());
    // A hidden box farther still is no candidate at all.
    _jbox *hidden = make_qbox(p_, "hidden", 1, &asked);
    // It starts at 2000, so it is 1500 away from the point. If hidden boxes took part, this one
    // would be the farthest and would be reported in place of the lower box.
    place(hidden, 2000, 0, 50, 50);
    hidden->b_hidden = 1;
    ASSERT_EQ(jpatcher_hittest(p_, view(), &hit, &box, &index, 500, 20), 0);
    EXPECT_EQ(box, under);
    object_free(hidden);
    EXPECT_EQ(jpatcher_hittest(p_, nullptr, &hit, &box, &index, 20, 20), -1);
    // A refused call still clears the box, so the pointer from the call before cannot be taken for
    // an answer.
    EXPECT_EQ(box, nullptr);
    object_free(over);
    object_free(under);
}

TEST_F(QueryTest, HiddenIgnoringAndLockedBackgroundBoxesAreNeverHit)
{
    // Each row changes one thing that takes a box out of hit testing. The last needs two settings
    // together: the box in the background and the patcher's background locked.
    struct Case {
        const char *what;
        void (*set)(_jbox *, _jpatcher *);
    } cases[] = {
        {"hidden", [](_jbox *b, _jpatcher *) { b->b_hidden = 1; }},
        {"ignoreclick", [](_jbox *b, _jpatcher *) { b->b_ignoreclick = 1; }},
        {"bglocked background",
         [](_jbox *b, _jpatcher *p) {
             b->b_background = 1;
             p->p_bglocked = 1;
         }},
    };
    for (const Case &c : cases) {
        _jbox *b = make_box(p_);
        place(b, 0, 0, 40, 40);
        c.set(b, p_);
        long hit = -1, index = -1;
        // Starts as the very box under test, so that null can only come from the call.
        _jbox *box = b;
        ASSERT_EQ(jpatcher_hittest(p_, view(), &hit, &box, &index, 20, 20), 0);
        EXPECT_EQ(hit, 0) << c.what;
        EXPECT_EQ(box, nullptr) << c.what;
        object_free(b);
        // This flag is on the patcher, so it outlives the freed box and would carry over into what
        // follows.
        p_->p_bglocked = 0;
    }
    // A plain box at the same place is hit.
    _jbox *b = make_box(p_);
    place(b, 0, 0, 40, 40);
    long hit = 0, index = 0;
    _jbox *box = nullptr;
    jpatcher_hittest(p_, view(), &hit, &box, &index, 20, 20);
    EXPECT_EQ(hit, JBOX_HIT_BOX);
    EXPECT_EQ(box, b);
}

TEST_F(QueryTest, SpanOfBoxesHiddenInPresentationIsZero)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    place(a, 10, 10, 20, 20);
    place(b, 100, 50, 20, 20);
    std::vector<atom> set = set_of({a, b});
    _jrect r{1, 1, 1, 1};
    // Neither box is marked for presentation, so a presentation view shows none of them. The span
    // is then all zeros, and the 1s put into r must have been overwritten.
    view_->presentation = 1;
    ASSERT_EQ(jpatcher_boxspan(p_, view(), 2, set.data(), &r), 0);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    view_->presentation = 0;
    // A count of 0 with no array means every box of the patcher. The boxes reach from 10 to 120
    // across and from 10 to 70 down, which gives a width of 110 and a height of 60.
    ASSERT_EQ(jpatcher_boxspan(p_, view(), 0, nullptr, &r), 0);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.width, 110);
    EXPECT_EQ(r.height, 60);
    EXPECT_EQ(jpatcher_boxspan(p_, view(), 0, nullptr, nullptr), -1);
}

// The span of every box (a count of 0) reads the patcher's array of boxes
// and its table of cords; the same boxes listed take the general road.
// Both agree whatever hides boxes and cords from the view.
TEST_F(QueryTest, TheSpanOfEveryBoxIsTheSpanOfAllBoxesListed)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    _jbox *c = make_box(p_, "c");
    place(a, 10, 10, 20, 20);
    place(b, 300, 40, 20, 20);
    place(c, -50, 200, 20, 20);
    _jpatchline *ab = make_line(p_, a, 0, b, 0);
    _jpatchline *bc = make_line(p_, b, 0, c, 0);
    ASSERT_NE(ab, nullptr);
    ASSERT_NE(bc, nullptr);
    // One thing hidden of each kind, and one box shown in presentation, so the rows below differ
    // in which boxes and cords take part.
    b->b_hidden = 1;
    ab->l_hidden = 1;
    c->b_presentation = 1;
    std::vector<atom> all = set_of({a, b, c});
    struct Case {
        char presentation, locked;
        bool view;
    } cases[] = {{0, 0, true}, {0, 1, true}, {1, 0, true}, {1, 1, true}, {0, 0, false}};
    for (const Case &k : cases) {
        view_->presentation = k.presentation;
        view_->locked = k.locked;
        object *v = k.view ? view() : nullptr;
        // Filled with different values, so that two calls that wrote nothing would not pass as
        // agreeing.
        _jrect every{1, 1, 1, 1}, listed{2, 2, 2, 2};
        ASSERT_EQ(jpatcher_boxspan(p_, v, 0, nullptr, &every), 0);
        ASSERT_EQ(jpatcher_boxspan(p_, v, 3, all.data(), &listed), 0);
        const std::string what = std::to_string(k.presentation) + std::to_string(k.locked) +
                                 (k.view ? " view" : " none");
        EXPECT_EQ(every.x, listed.x) << what;
        EXPECT_EQ(every.y, listed.y) << what;
        EXPECT_EQ(every.width, listed.width) << what;
        EXPECT_EQ(every.height, listed.height) << what;
    }
    // In a locked patching view with both cords hidden only a and c count.
    bc->l_hidden = 1;
    view_->presentation = 0;
    view_->locked = 1;
    _jrect r{};
    ASSERT_EQ(jpatcher_boxspan(p_, view(), 0, nullptr, &r), 0);
    // The left edge is c's, at -50. The right edge is a's, 10 + 20 = 30; b would have pushed it to
    // 320.
    EXPECT_EQ(r.x, -50);
    EXPECT_EQ(r.x + r.width, 30);
}

TEST_F(QueryTest, NearestInletOfNoBoxIsNullAndMinusOne)
{
    // Both results start as values that cannot be an answer, so the null and the -1 must come from
    // the call.
    _jbox *box = reinterpret_cast<_jbox *>(1);
    long index = 5;
    atom none;
    atom_setlong(&none, 0);
    // No candidates is a valid question, answered with success and no box. The array must be given
    // all the same: a null one is refused below even with a count of 0.
    ASSERT_EQ(jpatcher_nearestinlet(p_, view(), 0, &none, &box, &index, 0, 0), 0);
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(jpatcher_nearestinlet(p_, view(), 0, nullptr, &box, &index, 0, 0), -1);
}

TEST_F(QueryTest, NearestInletAndOutletFindTheClosestCentre)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    place(a, 0, 0, 100, 20);
    place(b, 0, 100, 100, 20);
    // The placeholders grow their ports as cords name them.
    make_line(p_, a, 1, b, 2);
    ASSERT_EQ(jbox_numinlets(b), 3);
    ASSERT_EQ(jbox_numoutlets(a), 2);
    std::vector<atom> set = set_of({a, b});
    _jbox *box = nullptr;
    long index = -1;
    // The point is on b's top edge, close to its right end, so the last of the three inlets is the
    // nearest.
    ASSERT_EQ(jpatcher_nearestinlet(p_, view(), 2, set.data(), &box, &index, 95, 100), 0);
    EXPECT_EQ(box, b);
    EXPECT_EQ(index, 2);
    // This point is on a's bottom edge near the left end, where its first outlet is.
    ASSERT_EQ(jpatcher_nearestoutlet(p_, view(), 2, set.data(), &box, &index, 2, 20), 0);
    EXPECT_EQ(box, a);
    EXPECT_EQ(index, 0);
}

TEST_F(QueryTest, NeighboursBelowKeepTheNearestInTheirSlots)
{
    _jbox *b = make_box(p_, "b");
    place(b, 0, 0, 20, 20); // reference point (10, 20)
    struct Spot {
        const char *id;
        double y;
    } spots[] = {{"p", 30}, {"q", 100}, {"r", 50}, {"s", 25}}; // distances 10, 80, 30, 5
    // A new box goes to the front of the box list: made backwards, the
    // list reads p, q, r, s.
    for (int i = 3; i >= 0; i--)
        place(make_box(p_, spots[i].id), 0, spots[i].y, 20, 20);
    long n = 0;
    atom *out = nullptr;
    // q gives way to r, then r to s: slot order, not distance order.
    ASSERT_EQ(jpatcher_getneighbors(p_, b, 1, 2, nullptr, &n, &out), 0);
    EXPECT_EQ(ids(n, out), (std::vector<std::string>{"p", "s"}));
    sysmem_freeptr(out);
    // Without flag bit 1 only boxes with inlets count; the excluded class
    // names are skipped.
    _jbox *fed = make_box(p_, "fed");
    place(fed, 0, 200, 20, 20);
    // This cord gives the box its inlet. The four made earlier have none, so the next query finds
    // this box alone even though it is the farthest.
    make_line(p_, b, 0, fed, 0);
    ASSERT_EQ(jpatcher_getneighbors(p_, b, 0, 3, nullptr, &n, &out), 0);
    EXPECT_EQ(ids(n, out), (std::vector<std::string>{"fed"}));
    sysmem_freeptr(out);
    _jbox *other = make_qbox(p_, "other", 0, nullptr);
    place(other, 0, 300, 20, 20);
    // Every box from make_box has the class "testbox", so only the query box, which has a class of
    // its own, can be left.
    symbol *excluded[] = {gensym("testbox"), gensym("")};
    ASSERT_EQ(jpatcher_getneighbors(p_, b, 1, 3, excluded, &n, &out), 0);
    EXPECT_EQ(ids(n, out), (std::vector<std::string>{"other"}));
    sysmem_freeptr(out);
    // Now both limits apply: the one box with an inlet is excluded by its class and the query box
    // has no inlets. Nothing remains, and the array is null.
    ASSERT_EQ(jpatcher_getneighbors(p_, b, 0, 3, excluded, &n, &out), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(jpatcher_getneighbors(p_, nullptr, 0, 3, nullptr, &n, &out), -1);
    object_free(other);
}

TEST_F(QueryTest, ArrowKeyPrefersABoxOverlappingAcrossTheDirection)
{
    _jbox *g = make_box(p_, "g");
    _jbox *far = make_box(p_, "far");
    _jbox *near = make_box(p_, "near");
    place(g, 0, 0, 20, 20);
    place(far, 200, 5, 20, 20);   // overlaps g vertically
    place(near, 40, 100, 20, 20); // nearer, but lower down
    _jbox *result = nullptr;
    // g covers y 0 to 20 and far covers 5 to 25, so they share a band from 5 to 20. The gap to far
    // is 180 and to near only 20 across, but near starts at y 100 and shares no band with g, so
    // far wins.
    ASSERT_EQ(jpatcher_findnextbox(p_, view(), g, JPATCHER_DIR_RIGHT, 0, nullptr, &result), 0);
    EXPECT_EQ(result, far);
    // Having no box on that side is not an error: the call succeeds and clears the result left
    // from the call before.
    ASSERT_EQ(jpatcher_findnextbox(p_, view(), g, JPATCHER_DIR_LEFT, 0, nullptr, &result), 0);
    EXPECT_EQ(result, nullptr);
}

TEST_F(QueryTest, SortingByPositionIsStableAndItsReverseIsExact)
{
    std::vector<_jbox *> boxes;
    const char *names[] = {"w", "x", "y", "z"};
    for (const char *n : names) {
        boxes.push_back(make_box(p_, n));
        // All four get the same place, so only the way ties are handled decides the order.
        place(boxes.back(), 10, 10, 5, 5);
    }
    // Left to right keeps the boxes as they were given. Right to left turns the whole list round,
    // ties included, and is not a second stable sort, which would have left w, x, y, z.
    struct Case {
        long lefttoright;
        std::vector<std::string> expected;
    } cases[] = {{1, {"w", "x", "y", "z"}}, {0, {"z", "y", "x", "w"}}};
    for (const Case &c : cases) {
        std::vector<atom> set = set_of({boxes[0], boxes[1], boxes[2], boxes[3]});
        ASSERT_EQ(jpatcher_sortboxes_byxpos_sym(p_, gensym("patching_rect"), c.lefttoright, 4,
                                                set.data()),
                  0);
        EXPECT_EQ(ids(4, set.data()), c.expected);
    }
    // Non-box atoms drop out and leave null boxes at the end.
    place(boxes[0], 30, 0, 5, 5);
    std::vector<atom> mixed = set_of({boxes[0], boxes[1]});
    // A number between the two boxes. The length stays 3, so the place it frees is filled with a
    // null box at the end.
    mixed.insert(mixed.begin() + 1, atom{});
    atom_setlong(&mixed[1], 3);
    ASSERT_EQ(jpatcher_sortboxes_byxpos_sym(p_, gensym("patching_rect"), 1, 3, mixed.data()), 0);
    EXPECT_EQ(ids(3, mixed.data()), (std::vector<std::string>{"x", "w", "null"}));
}

TEST_F(QueryTest, CordsSortByTheirLeftmostEndWithEqualOnesReversed)
{
    _jbox *s1 = make_box(p_, "s1");
    _jbox *s2 = make_box(p_, "s2");
    _jbox *s3 = make_box(p_, "s3");
    _jbox *d = make_box(p_, "d");
    // The first two sources share x 50 but differ in y, which shows that height does not break the
    // tie. The third is at 10 and d is right of them all, so each cord's leftmost end is at its
    // source.
    place(s1, 50, 0, 20, 20);
    place(s2, 50, 40, 20, 20);
    place(s3, 10, 0, 20, 20);
    place(d, 200, 200, 20, 20);
    _jpatchline *l1 = make_line(p_, s1, 0, d, 0);
    _jpatchline *l2 = make_line(p_, s2, 0, d, 1);
    _jpatchline *l3 = make_line(p_, s3, 0, d, 2);
    struct Case {
        // l3 starts at 10 and comes first wherever it stood. The other two tie at 50 and come out
        // in the reverse of the order they went in: l1, l2 becomes l2, l1, and l2, l1 becomes l1,
        // l2.
        std::vector<_jpatchline *> in, out;
    } cases[] = {{{l1, l2, l3}, {l3, l2, l1}},
                 {{l2, l1, l3}, {l3, l1, l2}},
                 {{l3, l1, l2}, {l3, l2, l1}},
                 {{l1, l2}, {l2, l1}}};
    for (const Case &c : cases) {
        std::vector<atom> set(c.in.size());
        for (size_t i = 0; i < c.in.size(); i++)
            atom_setobj(&set[i], c.in[i]);
        ASSERT_EQ(jpatcher_sortlines(p_, static_cast<long>(set.size()), set.data()), 0);
        std::vector<_jpatchline *> got;
        for (const atom &a : set)
            got.push_back(static_cast<_jpatchline *>(atom_getobj(&a)));
        EXPECT_EQ(got, c.out);
    }
    // Sorting nothing succeeds even with a null array, unlike the nearest-port queries, which
    // refuse one.
    EXPECT_EQ(jpatcher_sortlines(p_, 0, nullptr), 0);
}

TEST_F(QueryTest, StringComparisonIsSignedBytewiseWithThePrefixFirst)
{
    // The answer is 1 when a may stand before b, which includes equal strings. The byte C3 read as
    // signed is -61 and so comes before "a", which is 97; read as unsigned it would be 195 and
    // come after.
    struct Case {
        const char *a, *b;
        long first;
    } cases[] = {{"abc", "abd", 1}, {"abd", "abc", 0},     {"ab", "abc", 1},
                 {"abc", "ab", 0},  {"abc", "abc", 1},     {"", "", 1},
                 {"B", "a", 1},     {"\xc3\xa9", "a", 1}, {"a", "\xc3\xa9", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(jpatcher_string_cmpfn(c.a, c.b), c.first) << c.a << " / " << c.b;
}

/* ------------------------------------------------------------ snapping */

TEST_F(QueryTest, GridSnapsToTheNearestMultipleHalvesAwayFromZero)
{
    // With a grid of 15, 22 is nearer to 15 and 23 nearer to 30, while -8 is nearer to -15 than to
    // 0. A grid of 0 switches snapping off and leaves the value alone.
    struct Case {
        double grid, in, out;
    } cases[] = {{15, 22, 15}, {15, 23, 30}, {15, -8, -15}, {15, 0, 0}, {0, 22.5, 22.5}};
    for (const Case &c : cases) {
        p_->p_gridsize = {c.grid, c.grid};
        double x = c.in, y = c.in;
        jpatcher_snappointtogrid(p_, &x, &y);
        EXPECT_DOUBLE_EQ(x, c.out) << c.grid << " " << c.in;
        EXPECT_DOUBLE_EQ(y, c.out) << c.grid << " " << c.in;
    }
}

TEST_F(QueryTest, PointSnapsToBoxEdgesWithinTolerance)
{
    // Large enough to contain both boxes, so neither is left out for being out of sight.
    view_->visiblecanvasrect = {0, 0, 1000, 1000};
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    place(a, 105, 0, 20, 20);
    place(b, 105, 40, 20, 20);
    // Exactly x + tolerance passes; both edges are 5 away: the earlier box
    // of the set wins.
    std::vector<atom> set = set_of({a, b});
    double x = 100, y = 30;
    EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 2, set.data(), 5, 0, nullptr,
                                         JPATCHER_EDGE_LEFT),
              a);
    EXPECT_EQ(x, 105);
    // The snap wrote 105 into x, so it has to be put back or the next call would start right on
    // the edge.
    x = 100;
    std::vector<atom> reversed = set_of({b, a});
    EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 2, reversed.data(), 5, 0, nullptr,
                                         JPATCHER_EDGE_LEFT),
              b);
    EXPECT_EQ(x, 105);
    x = 100;
    // The edge is 5 away and the tolerance is 4.9, so no box is found and x keeps its value.
    EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 2, set.data(), 4.9, 0, nullptr,
                                         JPATCHER_EDGE_LEFT),
              nullptr);
    EXPECT_EQ(x, 100);
    // Excluded boxes and a bad edge kind leave nothing.
    std::vector<atom> ex = set_of({a, b});
    // The set still names both boxes, but the exclusion list names them too and takes precedence.
    EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 2, set.data(), 5, 2, ex.data(),
                                         JPATCHER_EDGE_LEFT),
              nullptr);
    EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 2, set.data(), 5, 0, nullptr, 7),
              nullptr);
}

TEST_F(QueryTest, PointInsideOverlappingBoxesSnapsToTheTopmost)
{
    view_->visiblecanvasrect = {0, 0, 1000, 1000};
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    place(a, 0, 0, 50, 50);
    place(b, 10, 10, 50, 50);
    // The point (12, 12) is inside both boxes. Its distance to a's top edge is 12 and to b's is 2,
    // yet a is the answer when a is in front, so being on top counts for more than being near. The
    // tolerance of 100 rules neither out.
    for (_jbox *top : {a, b}) {
        jbox_bringtofront(top);
        double x = 12, y = 12;
        // A count of 0 with no array lets every box of the patcher take part.
        EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 0, nullptr, 100, 0, nullptr,
                                             JPATCHER_EDGE_TOP),
                  top);
    }
}

TEST_F(QueryTest, OnlyAStraightDownwardCordWithAStillOtherEndSnaps)
{
    _jbox *up = make_box(p_, "up");
    _jbox *b = make_box(p_, "b");
    place(up, 0, 0, 60, 20);
    // Three to the right of the upper box, so the cord is slightly slanted but within the
    // tolerance of 5 used below.
    place(b, 3, 100, 60, 20);
    _jpatchline *l = make_line(p_, up, 0, b, 0);
    // Values that no call here should answer, so each check proves that the call wrote its result.
    long port = 7, isdest = -1;
    double bx = 0, by = 0, ox = 0, oy = 0;
    ASSERT_EQ(jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 0, &port, 5, &bx, &by, &isdest,
                                              &ox, &oy),
              0);
    EXPECT_EQ(port, 0);
    // b is at the receiving end of the cord, and the other end is above it, as the next check
    // confirms.
    EXPECT_EQ(isdest, 1);
    EXPECT_LT(oy, by);
    // From the other end the same cord snaps too (a vertical cord both ways).
    ASSERT_EQ(jpatcher_snapobjecttoconnection(p_, up, 0, nullptr, 0, &port, 5, &bx, &by, &isdest,
                                              &ox, &oy),
              0);
    EXPECT_EQ(port, 0);
    // Asked for the upper box, the same cord is reported from its source side.
    EXPECT_EQ(isdest, 0);
    // Port 0 skipped, the other end moving, a bend, or the cord running
    // upwards: no snap.
    jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 1, &port, 5, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    EXPECT_EQ(port, -1);
    // With the upper box moving along, its end of the cord gives no fixed place to line up with.
    std::vector<atom> moving = set_of({up});
    jpatcher_snapobjecttoconnection(p_, b, 1, moving.data(), 0, &port, 5, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    EXPECT_EQ(port, -1);
    const double bend[] = {30, 60};
    // The count is of numbers and not of points: the two here make one bend, at (30, 60).
    jpatchline_setmidpoints(l, 2, bend);
    jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 0, &port, 5, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    EXPECT_EQ(port, -1);
    // The bend is taken out again, so that the last check fails to snap only because of the cord's
    // direction.
    jpatchline_setmidpoints(l, 0, nullptr);
    // The source box is now below b, so the cord leaves at about y 320 and climbs to 100.
    place(up, 0, 300, 60, 20);
    jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 0, &port, 5, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    EXPECT_EQ(port, -1);
}

} // namespace
