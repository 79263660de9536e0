// Inlets and outlets of boxes: numbering, placement on the box, and the
// order of an outlet's connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "kernel/connection.h"
#include "kernel/inlet.h"
#include "kernel/outlet.h"
#include "support/atoms.h"

namespace {

using btest::BoxTest;

// Names of the recorders in the order their ints arrived. A test clears it between sends, and
// TearDown empties it for the next test.
std::vector<std::string> g_arrivals;

// Records the "int"s it gets under its name.
struct Recorder {
    // Must stay the first member: the struct is allocated as a kernel object and cast both ways
    // between object and Recorder.
    object ob;
    // Borrowed, not copied. The string has to outlive the recorder, which holds for the literals
    // the tests pass in.
    const char *name;
};

kivclass *recorder_class()
{
    // The function-local static registers the class on the first call and hands the same pointer
    // back on later ones, so the class name is registered once per run.
    static kivclass *c = [] {
        kivclass *k =
            class_new("boxio_test_recorder", nullptr, nullptr, sizeof(Recorder), nullptr, 0);
        // The number itself is dropped; just the order of arrival counts. The unary plus turns the
        // lambda into a plain function pointer that M can wrap.
        class_addmethod(k,
                        kivtest::M(+[](Recorder *x, atom_long) { g_arrivals.push_back(x->name); }),
                        "int", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class BoxIoTest : public BoxTest {
protected:
    // Takes things down from the cords inwards: connections first, while the outlets in outlets_
    // still exist, then the boxes through the base class, and last the recorders that the boxes'
    // inlet records point to.
    void TearDown() override
    {
        for (outlet *o : outlets_) {
            // Each round removes the connection that outlet_get has just returned, so the loop
            // ends once the outlet has none left.
            while (object *r = outlet_get(o))
                outlet_rm(o, r);
        }
        BoxTest::TearDown();
        for (Recorder *r : recorders_)
            freeobject(&r->ob);
        g_arrivals.clear();
    }
    // A box at (x, y), w wide, with inlet records and outlets; drawfirstin
    // as asked.
    _jbox *box_at(double x, double y, double w, long records, long outs, bool firstin = false)
    {
        // A global that make() picks up for the next box, so it is set just before the call and
        // put back to 0 right after. Left set, it would leak into boxes a test makes directly.
        btest::g_next_flags = firstin ? 0x1 : 0;
        char json[200];
        // Seventeen significant digits let a double be read back exactly, so positions such as
        // 100.2 and 100.7 keep their fractions in the ordering test.
        std::snprintf(json, sizeof json, R"({"patching_rect": [%.17g, %.17g, %.17g, 22.0]})", x, y,
                      w);
        _jbox *b = make(json);
        btest::g_next_flags = 0;
        for (long i = 0; i < records; i++)
            inlet_append(&b->b_ob, &b->b_ob, nullptr, nullptr);
        // Outlets are remembered so that TearDown can strip their cords; any outlet a test
        // connects has to be in this list.
        for (long i = 0; i < outs; i++)
            outlets_.push_back(outlet_append(&b->b_ob, nullptr, nullptr));
        // Records and outlets were appended behind the box's back, so their stored xpos has to be
        // worked out before a test reads it.
        jbox_updateinletoutletxpos(b);
        return b;
    }
    // An inlet record owned by the box that hands what comes in to a
    // recorder named name.
    inlet *recording_inlet(_jbox *b, const char *name)
    {
        // The class has no constructor, so the name is filled in by hand. The recorder belongs to
        // the fixture, not to the box, and is freed in TearDown.
        auto *r = reinterpret_cast<Recorder *>(object_alloc(recorder_class()));
        r->name = name;
        recorders_.push_back(r);
        inlet *in = inlet_append(&b->b_ob, &r->ob, nullptr, nullptr);
        // One more record changes the count and with it the spacing, so every stored position on
        // the box is worked out again.
        jbox_updateinletoutletxpos(b);
        return in;
    }
    std::vector<outlet *> outlets_;
    std::vector<Recorder *> recorders_;
};

// ------------------------------------------------------------ numbering

TEST_F(BoxIoTest, InletsAreNumberedFromTheObjectItselfWhenDrawfirstinIsSet)
{
    // Two records plus the object's own first inlet make 3. Index 0 is then the object itself, and
    // indexes 1 and 2 match inlet_nth, which counts records from 1.
    _jbox *with = box_at(0, 0, 60, 2, 1, true);
    EXPECT_EQ(jbox_numinlets(with), 3);
    EXPECT_EQ(jbox_numoutlets(with), 1);
    EXPECT_EQ(jbox_getinlet(with, 0), &with->b_ob);
    EXPECT_EQ(jbox_getinlet(with, 1), inlet_nth(&with->b_ob, 1));
    EXPECT_EQ(jbox_getinlet(with, 2), inlet_nth(&with->b_ob, 2));
    EXPECT_EQ(jbox_getinlet(with, 3), nullptr);
    EXPECT_EQ(jbox_getinlet(with, -1), nullptr);
    EXPECT_EQ(jbox_getoutlet(with, 0), with->b_ob.outlets);
    EXPECT_EQ(jbox_getoutlet(with, 1), nullptr);

    _jbox *without = box_at(0, 0, 60, 2, 0);
    EXPECT_EQ(jbox_numinlets(without), 2);
    // Without drawfirstin the numbering shifts by one: index 0 is the first record, inlet_nth 1,
    // and index 2 is already past the end.
    EXPECT_EQ(jbox_getinlet(without, 0), inlet_nth(&without->b_ob, 1));
    EXPECT_EQ(jbox_getinlet(without, 2), nullptr);
    EXPECT_EQ(jbox_numinlets(nullptr), 0);
    EXPECT_EQ(jbox_getinlet(nullptr, 0), nullptr);
}

// ------------------------------------------------------------ placement

TEST_F(BoxIoTest, PlacementOfTheThreeWorkedExamples)
{
    struct Case {
        const char *what;
        double width;
        long inlets;
        long n;
        double x, w;
    };
    // Row two: the centres run from 9.5 to 60 - 9.5 = 50.5, and half of the width 7 off the last
    // gives x 47. Row four: the margin shrinks to 0, centres lie 20 / 5 = 4 apart, so inlet 3 is
    // centred on 12 and starts at 10.
    const Case cases[] = {
        {"60 wide, 2 inlets: first", 60, 2, 0, 6, 7},
        {"60 wide, 2 inlets: second", 60, 2, 1, 47, 7},
        {"20 wide, 6 inlets: first moved to 0", 20, 6, 0, 0, 4},
        {"20 wide, 6 inlets: centres 4 apart", 20, 6, 3, 10, 4},
        {"14 wide, one inlet", 14, 1, 0, 5, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // As many outlets as inlets, so the same index is valid on both edges and must give the
        // same x there.
        _jbox *b = box_at(0, 0, c.width, c.inlets, c.inlets);
        _jrect r{};
        double hot = 0;
        ASSERT_EQ(jbox_ioplacement(b, nullptr, c.n, &r, &hot, 0), 0);
        EXPECT_NEAR(r.x, c.x, 1e-9);
        EXPECT_NEAR(r.width, c.w, 1e-9);
        EXPECT_EQ(r.y, -4.0); // straddles the top edge
        EXPECT_EQ(r.height, 8.0);
        EXPECT_EQ(hot, 3.0);
        // The last argument picks the side: 0 for inlets, 1 for outlets. The hot spot pointer may
        // be null.
        ASSERT_EQ(jbox_ioplacement(b, nullptr, c.n, &r, nullptr, 1), 0);
        EXPECT_NEAR(r.x, c.x, 1e-9);
        EXPECT_EQ(r.y, 22.0 - 4.0); // straddles the bottom edge
        // Drawfirstin is off here, so index n is a real inlet record and the cast holds. The
        // stored position is a whole pixel, the fraction cut off.
        EXPECT_EQ(static_cast<inlet *>(jbox_getinlet(b, c.n))->xpos, static_cast<int>(c.x));
    }
}

TEST_F(BoxIoTest, PlacementRefusesMissingThingsAndIndexesPastTheCount)
{
    _jbox *b = box_at(0, 0, 60, 2, 1);
    _jrect r{};
    EXPECT_EQ(jbox_ioplacement(nullptr, nullptr, 0, &r, nullptr, 0), -1);
    EXPECT_EQ(jbox_ioplacement(b, nullptr, 0, nullptr, nullptr, 0), -1);
    // The counts differ on purpose, two inlets and one outlet: index 2 is the first one refused
    // for inlets, while index 1, fine for an inlet, is refused for outlets.
    EXPECT_EQ(jbox_ioplacement(b, nullptr, 2, &r, nullptr, 0), -1);
    EXPECT_EQ(jbox_ioplacement(b, nullptr, 1, &r, nullptr, 1), -1);
    EXPECT_EQ(jbox_ioplacement(b, nullptr, -1, &r, nullptr, 0), -1);
}

// The placement written out again from its definition, for the table.
double reference_x(double W, long k, long n)
{
    // W is the box width, k the count and n the index from 0. The result is the left edge before
    // truncation; m is the margin to the first centre, w the width of one mark and c its centre.
    const double t = 7, ratio = 0.85, inset = 6;
    double m = inset + t / 2, w = t, c = m;
    if (k >= 2) {
        // Marks shrink when the room between the margins gets tight. With W 30 and k 3 that room
        // is 11, so w = 11 * 0.85 / 2.15, about 4.35 instead of 7.
        w = std::min((W - 2 * m) * ratio / (k - ratio), t);
        if (w < 4) {
            w = 4;
            // At the minimum width of 4 the margin gives way if the marks would not fit. W 30, k
            // 6: 24 > 15, so m = (30 - 20) / 2 = 5 and the centres are 4 apart. W 40, k 6: 24 is
            // not above 25, so m stays 9.5.
            if (4.0 * k > W - 2 * m + 4)
                m = std::max(0.0, (W - 4.0 * (k - 1)) / 2);
        }
        // Spreads the centres evenly from m to W - m. The left operand is a double, so the
        // division by k - 1 keeps its fraction.
        c = m + (W - 2 * m) * n / (k - 1);
    } else if (m + t / 2 > W - 3) {
        // A single mark on a box narrower than 16 would come closer than 3 to the right edge. From
        // 15.5 up it is narrowed about its centre; below that it starts at W - 9, as 14 gives 5;
        // at 10 and less it starts at a tenth of the width.
        if (W - 3 - m >= 3)
            w = 2 * (W - 3 - m);
        else if (W - 9 > 1)
            return W - 9;
        else
            return 0.1 * W;
    }
    double x = std::max(c - w / 2, 0.0);
    // The first mark may not start further in than the inset: with W 30 and k 3 it would begin at
    // 9.5 - 2.17 = 7.33 and is pulled back to 6.
    if (n == 0 && x > inset)
        x = inset;
    return x;
}

TEST_F(BoxIoTest, StoredPositionsFollowThePlacementOverWidthsAndCounts)
{
    for (long k = 1; k <= 12; k++) {
        // drawfirstin: k inlets from k - 1 records, and k outlets.
        _jbox *b = box_at(0, 0, 8, k - 1, k, true);
        // Starts at 8 so the table covers the narrow branches as well as the roomy ones.
        for (int W = 8; W <= 400; W++) {
            // Writes the width straight into the field, which tells nobody, hence the explicit
            // update on the next line.
            b->b_patching_rect.width = W;
            jbox_updateinletoutletxpos(b);
            // Starts at 1 because with drawfirstin index 0 is the box object, not an inlet record
            // with an xpos.
            for (long n = 1; n < k; n++) {
                auto *in = static_cast<inlet *>(jbox_getinlet(b, n));
                // The comparison is exact after truncation. A rounding difference close to a whole
                // number would show up as a full pixel, so the order of the arithmetic in
                // reference_x matters.
                ASSERT_EQ(in->xpos, static_cast<int>(std::trunc(reference_x(W, k, n))))
                    << "width " << W << " inlets " << k << " inlet " << n;
            }
            long n = 0;
            for (outlet *o = b->b_ob.outlets; o; o = o->next, n++)
                ASSERT_EQ(o->xpos, static_cast<int>(std::trunc(reference_x(W, k, n))))
                    << "width " << W << " outlets " << k << " outlet " << n;
        }
    }
}

TEST_F(BoxIoTest, PositionsFollowTheRectangleAttribute)
{
    _jbox *b = box_at(0, 0, 60, 2, 0);
    EXPECT_EQ(static_cast<inlet *>(jbox_getinlet(b, 1))->xpos, 47);
    // No update call follows: setting the attribute must itself place the inlets again. The second
    // centre is at 90.5, less 3.5 gives 87.
    object_attr_setparse(&b->b_ob, gensym("patching_rect"), "0. 0. 100. 22.");
    EXPECT_EQ(static_cast<inlet *>(jbox_getinlet(b, 1))->xpos, 87); // c = 9.5 + 81
}

TEST_F(BoxIoTest, IoWidthFitsTheLargerCount)
{
    // Each expected width is count * 7 + 12 + (count - 1) * 3.5 for the larger count. Here three
    // inlets, the object's own included, beat one outlet and give 40; in the next line four
    // outlets give 50.5. The box's actual width of 60 plays no part.
    EXPECT_EQ(jbox_iowidth(box_at(0, 0, 60, 2, 1, true)), 3 * 7 + 12 + 2 * 3.5);
    EXPECT_EQ(jbox_iowidth(box_at(0, 0, 60, 0, 4)), 4 * 7 + 12 + 3 * 3.5);
    EXPECT_EQ(jbox_iowidth(box_at(0, 0, 60, 1, 0)), 7 + 12);
    EXPECT_EQ(jbox_iowidth(nullptr), 0);
}

// ------------------------------------------------------------ connection order

TEST_F(BoxIoTest, ConnectionsOfAnOutletAreOrderedRightmostThenLowestFirst)
{
    struct Dest {
        const char *name;
        double x, y;
    };
    struct Case {
        const char *what;
        std::vector<Dest> connected; // in connecting order
        std::vector<std::string> order;
    };
    // The tie row shows what an unsorted outlet does: the last cord connected is served first.
    // That is why both rows around 101 expect b before a. The x difference of 0.2 truncates to 0,
    // so the sort leaves the list as it was, even where a is further right.
    const Case cases[] = {
        {"further right first", {{"a", 100, 50}, {"b", 200, 50}}, {"b", "a"}},
        {"further right first, whatever the connecting order",
         {{"b", 200, 50}, {"a", 100, 50}},
         {"b", "a"}},
        {"same x: the lower first", {{"a", 100, 50}, {"b", 100, 90}}, {"b", "a"}},
        {"same whole pixel: y decides", {{"a", 100.2, 50}, {"b", 100.7, 90}}, {"b", "a"}},
        // Different integer parts, a difference truncated to 0: kept as is.
        {"100.9 against 101.1 keep their order", {{"a", 100.9, 50}, {"b", 101.1, 10}}, {"b", "a"}},
        {"101.1 against 100.9 keep their order", {{"a", 101.1, 10}, {"b", 100.9, 50}}, {"b", "a"}},
        {"ties stay stable", {{"a", 100, 50}, {"b", 100, 50}, {"c", 100, 50}}, {"c", "b", "a"}},
        {"mixed",
         {{"a", 10, 0}, {"b", 300, 0}, {"c", 10, 40}, {"d", 150, 0}},
         {"b", "d", "c", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_arrivals.clear();
        _jbox *src = box_at(0, 0, 60, 0, 1);
        outlet *o = src->b_ob.outlets;
        for (const Dest &d : c.connected) {
            // Made without records, so recording_inlet adds the sole one. It sits at x 6 on each
            // of these equally wide boxes, and the box positions alone decide the order.
            _jbox *dst = box_at(d.x, d.y, 60, 0, 0);
            ASSERT_EQ(outlet_add(o, reinterpret_cast<object *>(recording_inlet(dst, d.name))), 0);
        }
        // Sending once before the sort matters: if sorting left the cached order in place, the
        // second send would still follow the old one and the check would fail.
        outlet_int(o, 1); // fills the send cache
        g_arrivals.clear();
        ASSERT_EQ(jbox_sort_outlet(src, o), 0);
        outlet_int(o, 2);
        EXPECT_EQ(g_arrivals, c.order);
    }
}

TEST_F(BoxIoTest, ComparisonReadsPAsPlacedAndQAsBeingPlaced)
{
    _jbox *left = box_at(100, 50, 60, 0, 0);
    _jbox *right = box_at(200, 50, 60, 0, 0);
    // Bare list entries that belong to no outlet; the target is the one field filled in for the
    // comparison.
    dll p{}, q{};
    p.target = reinterpret_cast<object *>(recording_inlet(left, "l"));
    q.target = reinterpret_cast<object *>(recording_inlet(right, "r"));
    // The result is q's x less p's, 206 - 106 = 100, and a positive one puts q first. Swapping the
    // arguments flips the sign.
    EXPECT_EQ(jbox_compare_inlets(nullptr, &p, &q), 100); // q goes before p
    EXPECT_EQ(jbox_compare_inlets(nullptr, &q, &p), -100);

    // An object reached at its first inlet is located at its box.
    double x = -1, y = -1;
    // The box object stands for its own first inlet, which has no stored position, so x is the
    // plain 200 without the 6 a record would add.
    jbox_inlet_loc(nullptr, &right->b_ob, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 50);
    // An inlet record adds its stored position to its box's x.
    jbox_inlet_loc(nullptr, p.target, &x, &y);
    EXPECT_EQ(x, 106);
    EXPECT_EQ(y, 50);
    // Something with no box: nothing to add.
    auto *r = reinterpret_cast<Recorder *>(object_alloc(recorder_class()));
    recorders_.push_back(r);
    // x and y still hold 106 and 50 from the call before, so the zeros below prove that they were
    // written.
    jbox_inlet_loc(nullptr, &r->ob, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(jbox_sort_outlet(left, nullptr), -1);
}

// ------------------------------------------------------------ connectability

struct AcceptCall {
    // The indexes exactly as the method received them.
    long outlet, inlet;
};
std::vector<AcceptCall> g_accept_calls;
// What accept_connection returns. A test that sets it to 0 has to put it back to 1 before it
// expects an acceptance.
long g_accept_answer = 1;

// Null until register_accept_class has run; accept_new allocates from it, so no box of the class
// can be made earlier.
kivclass *s_accept = nullptr;

void *accept_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<btest::TestBox *>(object_alloc(s_accept));
    if (!x)
        return nullptr;
    // jbox_new reads the creation arguments into the box, and jbox_ready closes the construction
    // once the box is set up.
    jbox_new(&x->box, 0, argc, argv);
    jbox_ready(&x->box);
    return x;
}

// Records the question and gives the preset answer, so a test can tell a refusal by the box from
// one made before the box was asked.
long accept_connection(object *, object *, long outletindex, long inletindex, object *, object *)
{
    g_accept_calls.push_back({outletindex, inletindex});
    return g_accept_answer;
}

void register_accept_class()
{
    // The class stays registered for the whole run, so a second call must not create it again.
    if (s_accept)
        return;
    s_accept = class_new("kivtestbox_accept", kivtest::M(accept_new),
                         kivtest::M(+[](btest::TestBox *x) { jbox_free(&x->box); }),
                         sizeof(btest::TestBox), nullptr, A_GIMME, 0);
    s_accept->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_accept, 0);
    class_addmethod(s_accept, kivtest::M(accept_connection), "connectionaccept", A_CANT, 0);
    class_register(gensym("box"), s_accept);
}

TEST_F(BoxIoTest, ConnectabilityRules)
{
    register_accept_class();
    g_accept_calls.clear();
    g_accept_answer = 1;
    // The source is the box with "connectionaccept", as that is the side asked. Its outlets are
    // added by hand and so also go into outlets_ for TearDown.
    _jbox *src = make(R"({"patching_rect": [0.0, 0.0, 60.0, 22.0]})", nullptr, "kivtestbox_accept");
    ASSERT_NE(src, nullptr);
    outlets_.push_back(outlet_append(&src->b_ob, nullptr, nullptr));
    outlets_.push_back(outlet_append(&src->b_ob, nullptr, nullptr));
    _jbox *dst = box_at(100, 100, 60, 2, 0);
    _jbox *deaf = box_at(200, 100, 60, 0, 0);

    struct Case {
        const char *what;
        _jbox *dst, *src;
        long outlet, inlet;
        long want;
        size_t accept_calls;
    };
    // An index of -1 means any, but not on both sides at once. The last column shows who decides:
    // with two valid indexes the box is asked once, the refusals are settled before asking, and a
    // query for any inlet or outlet is answered without asking. Indexes 0 and 1 exist on both
    // sides, so 2 is the first out of range.
    const Case cases[] = {
        {"both given, accepted", dst, src, 1, 0, 1, 1},
        {"to itself", src, src, 0, 0, 0, 0},
        {"both negative", dst, src, -1, -1, 0, 0},
        {"outlet out of range", dst, src, 2, 0, 0, 0},
        {"inlet out of range", dst, src, 0, 2, 0, 0},
        {"destination without inlets", deaf, src, 0, -1, 0, 0},
        {"source without outlets", src, dst, -1, 0, 0, 0},
        {"null source", dst, nullptr, 0, 0, 0, 0},
        {"any inlet", dst, src, 0, -1, 1, 0},
        {"any outlet", dst, src, -1, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_accept_calls.clear();
        EXPECT_EQ(jbox_outletcanconnecttoinlet(c.dst, c.src, c.outlet, c.inlet), c.want);
        EXPECT_EQ(g_accept_calls.size(), c.accept_calls);
    }
    // The two calls take their boxes in opposite order: destination first here, source first in
    // the next line, where 1 is an inlet index.
    EXPECT_EQ(jbox_outletcanconnect(dst, src, 0), 1);
    EXPECT_EQ(jbox_inletcanconnect(src, dst, 1), 1);

    // "connectionaccept" is asked with the indexes, and its refusal holds.
    g_accept_calls.clear();
    g_accept_answer = 0;
    EXPECT_EQ(jbox_outletcanconnecttoinlet(dst, src, 1, 1), 0);
    ASSERT_EQ(g_accept_calls.size(), 1u);
    EXPECT_EQ(g_accept_calls[0].outlet, 1);
    EXPECT_EQ(g_accept_calls[0].inlet, 1);
    // Back to accepting, so the refusal below can come from the existing cord alone.
    g_accept_answer = 1;

    // The kernel refuses a second cord between the same outlet and inlet;
    // "connectionaccept" is not asked then.
    auto *o = static_cast<outlet *>(jbox_getoutlet(src, 0));
    // Made directly in the kernel, without the box's check. The outlet is in outlets_, so TearDown
    // removes the cord.
    ASSERT_EQ(outlet_add(o, static_cast<object *>(jbox_getinlet(dst, 0))), 0);
    g_accept_calls.clear();
    EXPECT_EQ(jbox_outletcanconnecttoinlet(dst, src, 0, 0), 0);
    EXPECT_TRUE(g_accept_calls.empty());
    // Any inlet still finds the free one.
    EXPECT_EQ(jbox_outletcanconnect(dst, src, 0), 1);
}

} // namespace
