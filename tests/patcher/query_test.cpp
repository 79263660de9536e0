// Box-set queries of the patcher: filters, cord queries, hit testing,
// spans, nearest ports, ordering and snapping.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kiv.h"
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
    _jbox box;
    long answer;
    std::vector<std::string> *asked;
};

kivclass *s_qbox = nullptr;

void qbox_free(QueryBox *x)
{
    if (auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher))
        jpatcher_unlinkbox(p, &x->box);
}

long qbox_hittest(QueryBox *x, object *, _jpoint)
{
    if (x->asked)
        x->asked->push_back(x->box.b_id->name);
    return x->answer;
}

_jbox *make_qbox(_jpatcher *p, const char *id, long answer, std::vector<std::string> *asked)
{
    if (!s_qbox) {
        s_qbox = class_new("kivquerytestbox", nullptr, kiv::as_method(qbox_free), sizeof(QueryBox), nullptr, 0);
        class_obexoffset_set(s_qbox, offsetof(_jbox, b_obex));
        class_addmethod(s_qbox, kiv::as_method(qbox_hittest), "hittest", A_CANT, 0);
        class_register(gensym("box"), s_qbox);
    }
    auto *x = reinterpret_cast<QueryBox *>(object_alloc(s_qbox));
    x->answer = answer;
    x->asked = asked;
    _jbox *b = &x->box;
    b->b_patcher = &p->p_ob;
    b->b_varname = gensym("");
    b->b_prototypename = gensym("");
    b->b_fontname = p->p_fontname;
    b->b_fontsize = p->p_fontsize;
    b->b_id = gensym(id);
    object_obex_storeflags(b, gensym("#P"), &p->p_ob, HASHTAB_FLAG_NOFREE);
    jpatcher_linkbox(p, b);
    return b;
}

void place(_jbox *b, double x, double y, double w, double h)
{
    b->b_patching_rect = {x, y, w, h};
}

std::vector<atom> set_of(std::initializer_list<_jbox *> boxes)
{
    std::vector<atom> out;
    for (_jbox *b : boxes) {
        out.emplace_back();
        atom_setobj(&out.back(), b);
    }
    return out;
}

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
        view_ = kivtest::recording_view_new(p_, "v");
    }
    void TearDown() override
    {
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
    EXPECT_EQ(jpatcher_ptintersectsboxrect(p_, &pt, gensym("patching_rect"), &zero, nullptr), -1);
    atom dummy;
    atom_setlong(&dummy, 7);
    EXPECT_EQ(jpatcher_ptintersectsboxrect(p_, &pt, gensym("patching_rect"), &zero, &dummy), 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(atom_getlong(&dummy), 7);
}

TEST_F(QueryTest, RectFilterNeedsRealOverlap)
{
    _jbox *b = make_box(p_, "b");
    place(b, 10, 10, 10, 10);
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
    atom *out = reinterpret_cast<atom *>(1);
    ASSERT_EQ(jpatcher_getinletlines(p_, 1, set.data(), &n, &out), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(out), ab);
    sysmem_freeptr(out);
    ASSERT_EQ(jpatcher_getoutletlines(p_, 1, set.data(), &n, &out), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(out), bc);
    sysmem_freeptr(out);
    ASSERT_EQ(jpatcher_getfullyconnectedlines(p_, 1, set.data(), &n, &out), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    std::vector<atom> all = set_of({a, b, c});
    ASSERT_EQ(jpatcher_getfullyconnectedlines(p_, 3, all.data(), &n, &out), 0);
    ASSERT_EQ(n, 2);
    // Cord-list order: the patcher keeps its newest cord first.
    std::vector<object *> expected;
    for (linklistelem *e = p_->p_lines->head; e; e = e->next)
        expected.push_back(static_cast<object *>(e->thing));
    EXPECT_EQ(atom_getobj(out), expected[0]);
    EXPECT_EQ(atom_getobj(out + 1), expected[1]);
    sysmem_freeptr(out);
    EXPECT_EQ(jpatcher_getinletlines(p_, 1, set.data(), nullptr, &out), -1);
}

TEST_F(QueryTest, FindConnectedWalksDownstreamOnlyInBoxListOrder)
{
    _jbox *a = make_box(p_, "a");
    _jbox *b = make_box(p_, "b");
    _jbox *c = make_box(p_, "c");
    make_line(p_, a, 0, b, 0);
    make_line(p_, b, 0, c, 0);
    std::vector<atom> from = set_of({b});
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_findconnected(p_, 1, from.data(), &n, &out), 0);
    std::vector<std::string> expected;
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
    jpatcher_box_pushtemp(p_);
    jpatcher_box_cleartemp(p_);
    std::vector<atom> outer = set_of({a});
    jpatcher_box_marktemp(p_, 1, outer.data());
    std::vector<atom> inner = set_of({b});
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_findconnected(p_, 1, inner.data(), &n, &out), 0);
    EXPECT_EQ(n, 2);
    sysmem_freeptr(out);
    ASSERT_EQ(jpatcher_getoutletlines(p_, 1, inner.data(), &n, &out), 0);
    sysmem_freeptr(out);
    EXPECT_TRUE(jpatcher_box_checktemp(p_, a));
    EXPECT_FALSE(jpatcher_box_checktemp(p_, b));
    EXPECT_FALSE(jpatcher_box_checktemp(p_, c));
    jpatcher_box_poptemp(p_);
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
    for (int i = 0; i + 1 < kChain; i++)
        make_line(p_, boxes[i], 0, boxes[i + 1], 0);
    std::vector<atom> from = set_of({boxes[0]});
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_findconnected(p_, 1, from.data(), &n, &out), 0);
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
    ASSERT_EQ(jpatcher_baglines(p_, b, &n, &bag), 0);
    ASSERT_EQ(n, 2);
    object_free(ab);
    object_free(jpatcher_getpatchline(p_, b, 1, c, 0));
    ASSERT_EQ(jpatcher_getlinecount(p_), 0);
    ASSERT_EQ(jpatcher_restorelines(p_, n, bag), 0);
    EXPECT_EQ(jpatcher_getlinecount(p_), 2);
    EXPECT_NE(jpatcher_getpatchline(p_, a, 0, b, 0), nullptr);
    EXPECT_NE(jpatcher_getpatchline(p_, b, 1, c, 0), nullptr);
    for (long i = 0; i < n; i++)
        object_free(atom_getobj(bag + i));
    sysmem_freeptr(bag);
    EXPECT_EQ(jpatcher_restorelines(p_, 0, nullptr), -1);
}

/* --------------------------------------------------------- hit testing */

TEST_F(QueryTest, OverlappingBoxesAskTheTopmostFirstAndFallThroughOnAMiss)
{
    std::vector<std::string> asked;
    _jbox *under = make_qbox(p_, "under", 1, &asked);
    _jbox *over = make_qbox(p_, "over", 0, &asked);
    place(under, 0, 0, 50, 50);
    place(over, 10, 10, 50, 50);
    // The box drawn on top ends the box list.
    jbox_bringtofront(over);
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
    EXPECT_EQ(jpatcher_hittest(p_, nullptr, &hit, &box, &index, 20, 20), -1);
    EXPECT_EQ(box, nullptr);
    object_free(over);
    object_free(under);
}

TEST_F(QueryTest, HiddenIgnoringAndLockedBackgroundBoxesAreNeverHit)
{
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
        _jbox *box = b;
        ASSERT_EQ(jpatcher_hittest(p_, view(), &hit, &box, &index, 20, 20), 0);
        EXPECT_EQ(hit, 0) << c.what;
        EXPECT_EQ(box, nullptr) << c.what;
        object_free(b);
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
    view_->presentation = 1;
    ASSERT_EQ(jpatcher_boxspan(p_, view(), 2, set.data(), &r), 0);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    view_->presentation = 0;
    ASSERT_EQ(jpatcher_boxspan(p_, view(), 0, nullptr, &r), 0);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.width, 110);
    EXPECT_EQ(r.height, 60);
    EXPECT_EQ(jpatcher_boxspan(p_, view(), 0, nullptr, nullptr), -1);
}

TEST_F(QueryTest, NearestInletOfNoBoxIsNullAndMinusOne)
{
    _jbox *box = reinterpret_cast<_jbox *>(1);
    long index = 5;
    atom none;
    atom_setlong(&none, 0);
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
    ASSERT_EQ(jpatcher_nearestinlet(p_, view(), 2, set.data(), &box, &index, 95, 100), 0);
    EXPECT_EQ(box, b);
    EXPECT_EQ(index, 2);
    ASSERT_EQ(jpatcher_nearestoutlet(p_, view(), 2, set.data(), &box, &index, 2, 20), 0);
    EXPECT_EQ(box, a);
    EXPECT_EQ(index, 0);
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
    ASSERT_EQ(jpatcher_findnextbox(p_, view(), g, JPATCHER_DIR_RIGHT, 0, nullptr, &result), 0);
    EXPECT_EQ(result, far);
    ASSERT_EQ(jpatcher_findnextbox(p_, view(), g, JPATCHER_DIR_LEFT, 0, nullptr, &result), 0);
    EXPECT_EQ(result, nullptr);
}

TEST_F(QueryTest, SortingByPositionIsStableAndItsReverseIsExact)
{
    std::vector<_jbox *> boxes;
    const char *names[] = {"w", "x", "y", "z"};
    for (const char *n : names) {
        boxes.push_back(make_box(p_, n));
        place(boxes.back(), 10, 10, 5, 5);
    }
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
    mixed.insert(mixed.begin() + 1, atom{});
    atom_setlong(&mixed[1], 3);
    ASSERT_EQ(jpatcher_sortboxes_byxpos_sym(p_, gensym("patching_rect"), 1, 3, mixed.data()), 0);
    EXPECT_EQ(ids(3, mixed.data()), (std::vector<std::string>{"x", "w", "null"}));
}

/* ------------------------------------------------------------ snapping */

TEST_F(QueryTest, GridSnapsToTheNearestMultipleHalvesAwayFromZero)
{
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
    x = 100;
    std::vector<atom> reversed = set_of({b, a});
    EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 2, reversed.data(), 5, 0, nullptr,
                                         JPATCHER_EDGE_LEFT),
              b);
    EXPECT_EQ(x, 105);
    x = 100;
    EXPECT_EQ(jpatcher_snappointtoobject(p_, view(), &x, &y, 2, set.data(), 4.9, 0, nullptr,
                                         JPATCHER_EDGE_LEFT),
              nullptr);
    EXPECT_EQ(x, 100);
    // Excluded boxes and a bad edge kind leave nothing.
    std::vector<atom> ex = set_of({a, b});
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
    for (_jbox *top : {a, b}) {
        jbox_bringtofront(top);
        double x = 12, y = 12;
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
    place(b, 3, 100, 60, 20);
    _jpatchline *l = make_line(p_, up, 0, b, 0);
    long port = 7, isdest = -1;
    double bx = 0, by = 0, ox = 0, oy = 0;
    ASSERT_EQ(jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 0, &port, 5, &bx, &by, &isdest,
                                              &ox, &oy),
              0);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(isdest, 1);
    EXPECT_LT(oy, by);
    // From the other end the same cord snaps too (a vertical cord both ways).
    ASSERT_EQ(jpatcher_snapobjecttoconnection(p_, up, 0, nullptr, 0, &port, 5, &bx, &by, &isdest,
                                              &ox, &oy),
              0);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(isdest, 0);
    // Port 0 skipped, the other end moving, a bend, or the cord running
    // upwards: no snap.
    jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 1, &port, 5, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    EXPECT_EQ(port, -1);
    std::vector<atom> moving = set_of({up});
    jpatcher_snapobjecttoconnection(p_, b, 1, moving.data(), 0, &port, 5, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    EXPECT_EQ(port, -1);
    const double bend[] = {30, 60};
    jpatchline_setmidpoints(l, 2, bend);
    jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 0, &port, 5, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    EXPECT_EQ(port, -1);
    jpatchline_setmidpoints(l, 0, nullptr);
    place(up, 0, 300, 60, 20);
    jpatcher_snapobjecttoconnection(p_, b, 0, nullptr, 0, &port, 5, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    EXPECT_EQ(port, -1);
}

} // namespace
