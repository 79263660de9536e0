// What a point hits on a box, whether a box is drawn in a view, frame
// parameters, cords at a box, the inlets and outlets of a box holding a
// subpatcher, and inlets and outlets changed while a box runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "box/box_fixture.h"
#include "files/prefkeys.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/outlet.h"
#include "patcher/jbox.h"
#include "support/atoms.h"

using namespace btest;

namespace {

// A view stand-in: the attributes hit testing reads, and the visible
// canvas "bfixwidth" asks for.
struct HitView {
    // The header comes first, so the address of this member is also the address of the whole
    // HitView. The table test relies on this when it casts an object pointer back to HitView.
    object ob;
    void *obex;
    char locked;
    char unlockedinteraction;
    char presentation;
    _jrect canvas;
    // Number of leading entries of selected that count. It is registered with that array as one
    // attribute, so the two must change together and the count must not pass 4.
    long selectedcount;
    atom selected[4];
};

// Selects only the box in the view, or nothing.
void select_only(HitView *v, _jbox *b)
{
    // With no box only the count drops to 0. The old atom stays in the array, but the count keeps
    // it from being read as a selection.
    v->selectedcount = b ? 1 : 0;
    if (b)
        atom_setobj(v->selected, b);
}

// A box class whose "hittest" answers for points left of x 30.
struct HitBox {
    // First member, so one pointer serves as HitBox and as _jbox, which both the allocation and
    // the free method depend on.
    _jbox box;
};

// Null until register_hit_classes has run once. It also serves as the mark that all three classes
// of that function exist.
kivclass *s_view = nullptr;
kivclass *s_hitbox = nullptr;
kivclass *s_line = nullptr;

void *view_new(symbol *, long, atom *)
{
    return object_alloc(s_view);
}

void view_canvas(HitView *v, _jrect *r)
{
    *r = v->canvas;
}

void *hitbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<HitBox *>(object_alloc(s_hitbox));
    // jbox_new sets up the box part from the arguments before jbox_ready declares the box
    // finished, so anything added to this constructor belongs between the two calls.
    jbox_new(&x->box, 0, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void hitbox_free(HitBox *x)
{
    jbox_free(&x->box);
}

// The point arrives relative to the box, not to the canvas: for a box at x 100, canvas x 110
// arrives as 10 and hits, while 140 arrives as 40 and misses.
long hitbox_hittest(HitBox *, object *, _jpoint pt)
{
    return pt.x < 30;
}

// Takes the cord out of its patcher before its memory goes, so the patcher's lists do not keep a
// pointer to a freed cord. A cord that was given no patcher has nothing to leave.
void line_free(_jpatchline *l)
{
    if (l->l_patcher)
        jpatcher_unlinkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
}

void register_hit_classes()
{
    // SetUp calls this before each test, but a class may be registered only once in the process,
    // so later calls return here.
    if (s_view)
        return;
    s_view = class_new("kivhitview", kivtest::M(view_new), nullptr, sizeof(HitView), nullptr,
                       A_GIMME, 0);
    class_obexoffset_set(s_view, offsetof(HitView, obex));
    // Each attribute is a single char read straight from the struct at its offset, so the type
    // named here has to match the field's type.
    for (const auto &[name, off] : {std::pair<const char *, long>{"locked", offsetof(HitView, locked)},
                                    {"unlockedinteraction", offsetof(HitView, unlockedinteraction)},
                                    {"presentation", offsetof(HitView, presentation)}})
        class_addattr(s_view, attr_offset_new(name, gensym("char"), 0, nullptr, nullptr, off));
    // Ties the count field and the atom array together: a reader of the attribute gets as many
    // atoms as selectedcount says, out of room for 4.
    class_addattr(s_view, attr_offset_array_new("selectedboxes", gensym("atom"), 4, 0, nullptr,
                                                nullptr, offsetof(HitView, selectedcount),
                                                offsetof(HitView, selected)));
    // A_CANT marks a method called with plain C arguments, here a rectangle pointer to fill in,
    // rather than with atoms from a message.
    class_addmethod(s_view, kivtest::M(view_canvas), "getvisiblecanvasrect", A_CANT, 0);
    class_register(gensym("nobox"), s_view);

    s_hitbox = class_new("kivhitbox", kivtest::M(hitbox_new), kivtest::M(hitbox_free),
                         sizeof(HitBox), nullptr, A_GIMME, 0);
    // Marks the class as one whose constructor is given a dictionary, the form in which boxes are
    // described here.
    s_hitbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_hitbox, 0);
    class_addmethod(s_hitbox, kivtest::M(hitbox_hittest), "hittest", A_CANT, 0);
    class_register(gensym("box"), s_hitbox);

    // No constructor is given because the line helper allocates cords directly and fills in their
    // fields. Only freeing needs class code.
    s_line = class_new("kivhitline", nullptr, kivtest::M(line_free), sizeof(_jpatchline), nullptr,
                       0);
    class_register(gensym("nobox"), s_line);
}

// A view that frees the box whose inlets or outlets it hears changed, and
// the subpatcher that box holds, as a holding box does.
struct FreeingView {
    object ob;
    void *obex;
};
kivclass *s_freeingview = nullptr;
// The subpatcher the view is to free along with its holding box. The test sets it before each
// round and expects null afterwards.
_jpatcher *s_held = nullptr;

void freeingview_boxnotify(FreeingView *, symbol *, long argc, atom *argv)
{
    // The message carries the kind of change first and the box second. The count is checked before
    // either atom is read, and other kinds of change leave the box alone.
    if (argc < 2 || atom_getsym(argv) != gensym("inletoutlet"))
        return;
    object_free(atom_getobj(argv + 1));
    // The pointer is cleared before the subpatcher is freed, so a further notification finds null
    // and cannot free it a second time.
    if (_jpatcher *held = std::exchange(s_held, nullptr))
        object_free(&held->p_ob);
}

void register_freeing_view()
{
    if (s_freeingview)
        return;
    // There is no constructor, so the test creates this view with object_alloc instead of by class
    // name.
    s_freeingview = class_new("kivhitfreeingview", nullptr, nullptr, sizeof(FreeingView), nullptr, 0);
    class_obexoffset_set(s_freeingview, offsetof(FreeingView, obex));
    class_addmethod(s_freeingview, kivtest::M(freeingview_boxnotify), "boxnotify", A_GIMME, 0);
    class_register(gensym("nobox"), s_freeingview);
}

class BoxHitTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        register_hit_classes();
        // The setting is global to the process. It is saved and put to 0 so that tests start from
        // the same state whatever ran before.
        saved_priority_ = g_kiv_prioritizepatchlines;
        g_kiv_prioritizepatchlines = 0;
    }
    void TearDown() override
    {
        // The outlets borrow inlets that belong to boxes in the subpatcher. The links are cut
        // before the base teardown, while the outlets can still be written to.
        for (outlet *o : fed_)
            o->sourceinlet = nullptr;
        BoxTest::TearDown();
        for (HitView *v : views_)
            object_free(v);
        g_kiv_prioritizepatchlines = saved_priority_;
    }
    // Makes a view through the class registry and keeps it in views_, so a test never frees one
    // itself. The argument order is locked, presentation, interaction: (0, 0, 1) is an unlocked
    // view with interaction on.
    HitView *hit_view(char locked, char presentation, char interaction = 0)
    {
        auto *v = static_cast<HitView *>(
            object_new_typed(gensym("nobox"), gensym("kivhitview"), 0, nullptr));
        v->locked = locked;
        v->presentation = presentation;
        v->unlockedinteraction = interaction;
        views_.push_back(v);
        return v;
    }
    // A box at (x, y) 60 x 22 with inlet records and outlets.
    _jbox *box(const char *id, double x, double y, long ins, long outs, _jpatcher *p = nullptr,
               const char *cls = "kivtestbox")
    {
        std::string json = std::string(R"({"id":")") + id + R"(","patching_rect":[)" +
                           std::to_string(x) + ", " + std::to_string(y) + ", 60.0, 22.0]}";
        _jbox *b = make(json.c_str(), p, cls);
        // Appending keeps index i equal to the order of creation, unlike c_inlet_new, which puts
        // the new inlet in front. Owner and target are both this box, so nothing is forwarded.
        for (long i = 0; i < ins; i++)
            inlet_append(&b->b_ob, &b->b_ob, nullptr, nullptr);
        for (long i = 0; i < outs; i++)
            outlet_append(&b->b_ob, nullptr, nullptr);
        // Must follow the appends, because positions depend on how many there are: two inlets on a
        // box 60 wide land at x 6 and 47, the second ending 6 short of the right edge.
        jbox_updateinletoutletxpos(b);
        return b;
    }
    // Connects two existing boxes of one patcher. The inlet and outlet numbers are zero-based, and
    // the cord is recorded in the patcher of the source box.
    _jpatchline *line(_jbox *src, long outlet, _jbox *dst, long inlet)
    {
        auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_line));
        l->l_patcher = src->b_patcher;
        l->l_box1 = src;
        l->l_outletnum = outlet;
        // A cord stores both the number and the record of its outlet. When ports are reordered the
        // record stays and the number has to be brought up to date, which is what the later tests
        // compare.
        l->l_outlet = jbox_getoutlet(src, outlet);
        l->l_box2 = dst;
        l->l_inletnum = inlet;
        l->l_inlet = jbox_getinlet(dst, inlet);
        // Linking comes last, so the patcher never lists a cord whose ends are not yet filled in.
        jpatcher_linkline(reinterpret_cast<_jpatcher *>(src->b_patcher), l);
        return l;
    }
    // A holding box whose subpatcher holds two boxes standing in for inlet
    // boxes (IA, IB: the holder's inlet records forward to them) and two
    // for outlet boxes (OC, OD: inlets of theirs feed the holder's
    // outlets).
    struct InnerLets {
        // The order of these members matters: the structured binding in the subpatcher test takes
        // them by position, not by name.
        _jbox *ia, *ib, *oc, *od;
        inlet *ra, *rb;
        outlet *outc, *outd;
    };
    // Expects a holder with no inlets or outlets of its own, since the tests address the two of
    // each made here as 0 and 1.
    InnerLets hold_inner_lets(_jbox *holder, _jpatcher *sub)
    {
        InnerLets l{};
        // Inner boxes are placed left to right in the order their records are appended (x 100 then
        // 200, and 50 then 150 below), so the starting order already agrees with the positions.
        l.ia = box("IA", 100, 10, 0, 0, sub);
        l.ib = box("IB", 200, 10, 0, 0, sub);
        l.ra = inlet_append(&holder->b_ob, &l.ia->b_ob, nullptr, nullptr);
        l.rb = inlet_append(&holder->b_ob, &l.ib->b_ob, nullptr, nullptr);
        l.oc = box("OC", 50, 300, 1, 0, sub);
        l.od = box("OD", 150, 300, 1, 0, sub);
        l.outc = outlet_append(&holder->b_ob, nullptr, nullptr);
        l.outd = outlet_append(&holder->b_ob, nullptr, nullptr);
        // The link runs from the holder's outlet back to the inlet of the inner box. It is how a
        // move of that box can be traced to the outlet it feeds.
        l.outc->sourceinlet = static_cast<inlet *>(jbox_getinlet(l.oc, 0));
        l.outd->sourceinlet = static_cast<inlet *>(jbox_getinlet(l.od, 0));
        // The holder was made without ports, so the positions computed at that time do not cover
        // the four added here.
        jbox_updateinletoutletxpos(holder);
        return l;
    }
    // Views owned by the test and freed in TearDown.
    std::vector<HitView *> views_;
    // Outlets whose sourceinlet has to be cleared in TearDown. They are listed, not owned.
    std::vector<outlet *> fed_;
    char saved_priority_ = 0;
};

// ------------------------------------------------------------ hit testing

TEST_F(BoxHitTest, HitTestingAsATable)
{
    // 60 x 22 at (100, 100): inlets at x 6 and 47, 7 wide, from y -4 to 4;
    // the outlet at x 6 from y 18 to 26.
    _jbox *b = box("A", 100, 100, 2, 1);
    HitView *unlocked = hit_view(0, 0);
    HitView *locked = hit_view(1, 0);
    HitView *interaction = hit_view(0, 0, 1);
    HitView *presentation = hit_view(0, 1);
    jbox_setpresentation(b, 1);
    // Placed well away from the patching rectangle so the two cannot be confused: (130, 110)
    // misses in presentation, and (309, 301) gives 1 where the same offset in the patching
    // rectangle gives an inlet.
    jbox_setrect(b, gensym("presentation_rect"), 300, 300, 60, 22);
    struct Case {
        const char *what;
        object *view;
        bool priority, selected;
        long flags;
        double x, y;
        // Result 0 is a miss, 1 the box itself, 2 an inlet and 3 an outlet. The index is the
        // zero-based inlet or outlet, and 0 for the other results. The halo reaches 3 beyond each
        // edge: left to x 97, so 98 hits and 96.9 misses, and right and down to (163, 125), so
        // (162.5, 124.5) hits.
        long result, index;
    } cases[] = {
        {"inlet 0", &unlocked->ob, false, false, 0, 109, 100, 2, 0},
        {"inlet 1", &unlocked->ob, false, false, 0, 150, 101, 2, 1},
        {"inlet with no view", nullptr, false, false, 0, 150, 101, 2, 1},
        {"inlet grown by 2 beside it", &unlocked->ob, false, false, 0, 104.5, 101, 2, 0},
        {"between the inlets", &unlocked->ob, false, false, 0, 130, 101, 1, 0},
        {"2 above the top edge", &unlocked->ob, false, false, 0, 109, 98, 2, 0},
        {"2 above, priority on", &unlocked->ob, true, false, 0, 109, 98, 0, 0},
        {"2 above, flag 8 inverts it on", &unlocked->ob, false, false, 0x8, 109, 98, 0, 0},
        {"2 above, flag 8 inverts it off", &unlocked->ob, true, false, 0x8, 109, 98, 2, 0},
        {"2 above, priority on, selected", &unlocked->ob, true, true, 0, 109, 98, 1, 0},
        {"inside an inlet, priority on", &unlocked->ob, true, false, 0, 109, 101, 2, 0},
        {"outlet", &unlocked->ob, false, false, 0, 109, 121, 3, 0},
        {"below the bottom edge", &unlocked->ob, false, false, 0, 109, 123, 3, 0},
        {"below, priority on", &unlocked->ob, true, false, 0, 109, 123, 0, 0},
        {"middle", &unlocked->ob, false, false, 0, 130, 110, 1, 0},
        {"locked: never an inlet", &locked->ob, false, false, 0, 109, 101, 1, 0},
        {"locked: above the edge", &locked->ob, false, false, 0, 109, 98, 0, 0},
        {"locked: never an outlet", &locked->ob, false, false, 0, 109, 121, 1, 0},
        {"unlocked interaction is locked", &interaction->ob, false, false, 0, 109, 101, 1, 0},
        {"halo of a selected box", &unlocked->ob, false, true, 0, 98, 110, 1, 0},
        {"halo ends at 3", &unlocked->ob, false, true, 0, 96.9, 110, 0, 0},
        {"halo right and below", &unlocked->ob, false, true, 0, 162.5, 124.5, 1, 0},
        {"no halo unselected", &unlocked->ob, false, false, 0, 98, 110, 0, 0},
        {"no halo when locked", &locked->ob, false, true, 0, 98, 110, 0, 0},
        {"presentation: its own rectangle", &presentation->ob, false, false, 0, 130, 110, 0, 0},
        {"presentation: no inlets", &presentation->ob, false, false, 0, 309, 301, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_kiv_prioritizepatchlines = c.priority;
        // The views are shared by all cases, so the selection is written each time, also when
        // empty. Otherwise one selected case would give the next one a halo.
        if (c.view)
            select_only(reinterpret_cast<HitView *>(c.view), c.selected ? b : nullptr);
        // Starting from -1 shows that both outputs are written on a miss too, where 0 is expected.
        long result = -1, index = -1;
        EXPECT_EQ(jbox_hittest(b, c.view, c.flags, &result, &index, c.x, c.y), c.result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(index, c.index);
    }
    // A null box is a miss, and null result and index pointers are accepted.
    EXPECT_EQ(jbox_hittest(nullptr, nullptr, 0, nullptr, nullptr, 0, 0), 0);
}

TEST_F(BoxHitTest, AClassHittestDecidesInLockedViewsOnly)
{
    _jbox *b = box("H", 100, 100, 0, 0, nullptr, "kivhitbox");
    HitView *locked = hit_view(1, 0);
    HitView *unlocked = hit_view(0, 0);
    EXPECT_EQ(jbox_hittest(b, &locked->ob, 0, nullptr, nullptr, 110, 110), 1);
    EXPECT_EQ(jbox_hittest(b, &locked->ob, 0, nullptr, nullptr, 140, 110), 0);
    // The same point 40 into the box that the class refused in the locked view hits here, because
    // an unlocked view goes by the rectangle alone.
    EXPECT_EQ(jbox_hittest(b, &unlocked->ob, 0, nullptr, nullptr, 140, 110), 1);
}

TEST_F(BoxHitTest, SelectionIsTheViewsSelectedBoxesAndNoneWhenLocked)
{
    _jbox *b = box("A", 0, 0, 0, 0);
    HitView *v = hit_view(0, 0);
    select_only(v, b);
    EXPECT_EQ(jbox_is_selected_in_view(b, &v->ob), 1);
    EXPECT_EQ(jbox_is_selected_in_view(b, nullptr), 0);
    EXPECT_EQ(jbox_is_selected_in_view(nullptr, &v->ob), 0);
    // The box is still in the view's selection list here, so the 0 comes from the lock alone.
    v->locked = 1;
    EXPECT_EQ(jbox_is_selected_in_view(b, &v->ob), 0);
    // Unlocked again first, so that the next 0 can only come from the empty selection.
    v->locked = 0;
    select_only(v, nullptr);
    EXPECT_EQ(jbox_is_selected_in_view(b, &v->ob), 0);
}

TEST_F(BoxHitTest, HiddenForView)
{
    _jbox *b = box("A", 0, 0, 0, 0);
    HitView *unlocked = hit_view(0, 0), *locked = hit_view(1, 0);
    HitView *presentation = hit_view(0, 1);
    EXPECT_EQ(jbox_hiddenforview(b, &unlocked->ob), 0);
    EXPECT_EQ(jbox_hiddenforview(b, &locked->ob), 0);
    // The box has not been put into presentation, which hides it there even though the view is
    // unlocked.
    EXPECT_EQ(jbox_hiddenforview(b, &presentation->ob), 1);
    // The attribute takes effect only under a lock: the unlocked view goes on showing the box so
    // that it can be edited.
    object_attr_setlong(&b->b_ob, gensym("hidden"), 1);
    EXPECT_EQ(jbox_hiddenforview(b, &unlocked->ob), 0);
    EXPECT_EQ(jbox_hiddenforview(b, &locked->ob), 1);
    jbox_setpresentation(b, 1);
    // Still carrying its hidden attribute, the box shows because this presentation view is
    // unlocked.
    EXPECT_EQ(jbox_hiddenforview(b, &presentation->ob), 0);
    EXPECT_EQ(jbox_hiddenforview(b, nullptr), 0);
    EXPECT_EQ(jbox_hiddenforview(nullptr, &locked->ob), 0);
}

TEST_F(BoxHitTest, DrawParamsCopyThePatcherGeometry)
{
    _jbox *b = box("A", 0, 0, 0, 0);
    g_next_flags = 0x2; // no border
    _jbox *plain = box("B", 0, 0, 0, 0);
    // Put back at once, because the flags apply to whatever box is made next.
    g_next_flags = 0;
    _jboxdrawparams p{};
    // A marker value: it must come back unchanged, which shows that the call leaves the reserved
    // field alone.
    p.d_reserved = 42;
    jbox_getdrawparams(b, nullptr, &p);
    EXPECT_EQ(p.d_inletheight, 8);
    EXPECT_EQ(p.d_inletvoffset, 0);
    EXPECT_EQ(p.d_outletheight, 8);
    EXPECT_EQ(p.d_outletvoffset, 0);
    EXPECT_EQ(p.d_reserved, 42);
    EXPECT_EQ(p.d_cornersize, 0);
    EXPECT_EQ(p.d_borderthickness, 1);
    EXPECT_DOUBLE_EQ(p.d_bordercolor.red, 146 / 255.0);
    EXPECT_DOUBLE_EQ(p.d_bordercolor.alpha, 1);
    EXPECT_DOUBLE_EQ(p.d_boxfillcolor.red, 1);
    EXPECT_DOUBLE_EQ(p.d_boxfillcolor.alpha, 0);
    // The structure is reused on purpose. It holds thickness 1 from the first box, so reading 0
    // proves the field was written.
    jbox_getdrawparams(plain, nullptr, &p);
    EXPECT_EQ(p.d_borderthickness, 0);
    jbox_getdrawparams(nullptr, nullptr, &p); // nothing happens
}

// ------------------------------------------------------------ connections

TEST_F(BoxHitTest, IsConnectedLooksAtTheCordsOfThePatcher)
{
    _jbox *a = box("A", 0, 0, 2, 2);
    _jbox *b = box("B", 100, 0, 2, 2);
    line(a, 1, b, 0);
    struct Case {
        _jbox *box;
        // An outlet value of 1 asks about outlets and 0 about inlets, with index zero-based. The
        // one cord makes outlet 1 of A and inlet 0 of B connected, and the rest of the table must
        // be 0.
        long outlet, index, connected;
    } cases[] = {{a, 1, 1, 1}, {a, 1, 0, 0}, {a, 0, 1, 0}, {b, 0, 0, 1},
                 {b, 0, 1, 0}, {b, 1, 0, 0}, {nullptr, 1, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.outlet) + " " + std::to_string(c.index));
        EXPECT_EQ(jbox_io_isconnected(c.box, c.outlet, c.index), c.connected);
    }
}

// A box holding a subpatcher: its inlet records forward to boxes inside
// (stand-ins for the inlet boxes), its outlets are fed by inlets of boxes
// inside (stand-ins for the outlet boxes).
TEST_F(BoxHitTest, SubpatcherLetsFollowTheBoxesInside)
{
    _jbox *holder = box("H", 200, 200, 0, 0);
    _jbox *source = box("S", 0, 0, 0, 1);
    _jpatcher *sub = keep(new_patcher());
    // Tells the subpatcher which box holds it, so that moves of boxes inside can reorder the ports
    // of the holder.
    jpatcher_set_box(sub, holder);
    const auto [ia, ib, oc, od, ra, rb, outc, outd] = hold_inner_lets(holder, sub);
    fed_ = {outc, outd};
    _jpatchline *to_a = line(source, 0, holder, 0);
    _jpatchline *to_b = line(source, 0, holder, 1);
    _jpatchline *from_c = line(holder, 0, source, 0);
    FakeView *v = view(patcher_, true);

    // IA moves right of IB: the holder's inlets swap, the cords follow.
    jbox_setrect(ia, gensym("patching_rect"), 300, 10, 60, 22);
    // IA at x 300 is now right of IB at 200, so the record forwarding to IB comes first.
    EXPECT_EQ(jbox_getinlet(holder, 0), rb);
    EXPECT_EQ(jbox_getinlet(holder, 1), ra);
    EXPECT_EQ(to_a->l_inletnum, 1);
    EXPECT_EQ(to_b->l_inletnum, 0);
    EXPECT_EQ(ra->xpos, 47);
    EXPECT_EQ(rb->xpos, 6);
    // Exactly one notification for the whole swap, not one for each inlet or cord.
    EXPECT_EQ(std::count(v->rows->begin(), v->rows->end(), "inletoutlet H"), 1);
    // Moving it within its place keeps the order.
    jbox_setrect(ia, gensym("patching_rect"), 250, 10, 60, 22);
    EXPECT_EQ(jbox_getinlet(holder, 0), rb);
    // Back to the left of IB, at the same x: before it.
    jbox_setrect(ia, gensym("patching_rect"), 200, 10, 60, 22);
    // Both inner boxes now stand at (200, 10), and the order still changes from the previous one,
    // so equal positions do not simply keep the old order.
    EXPECT_EQ(jbox_getinlet(holder, 0), ra);
    EXPECT_EQ(to_a->l_inletnum, 0);
    EXPECT_EQ(to_b->l_inletnum, 1);

    // OD moves left of OC: the outlets swap.
    jbox_setrect(od, gensym("patching_rect"), 10, 300, 60, 22);
    EXPECT_EQ(jbox_getoutlet(holder, 0), outd);
    EXPECT_EQ(jbox_getoutlet(holder, 1), outc);
    // OC's outlet was number 0 when this cord was made. With OD now at x 10, left of OC at 50, it
    // is number 1 and the cord has followed.
    EXPECT_EQ(from_c->l_outletnum, 1);
    // These lookups count from 1 and keep 0 for a record that is not the box's, whereas
    // jbox_getoutlet counts from 0. The outlet at position 1 therefore gives 2.
    EXPECT_EQ(jbox_getoutletindex(holder, outc), 2);
    EXPECT_EQ(jbox_getinletindex(holder, ra), 1);
    EXPECT_EQ(jbox_getinletindex(source, ra), 0);
    // Records that are not the box's are refused.
    EXPECT_EQ(jbox_moveinlet(source, ra), -1);
    EXPECT_EQ(jbox_moveoutlet(source, outc), -1);
}

TEST_F(BoxHitTest, FreeingAPortWithItsCordsRenumbersTheLaterOnesAndKeepsTheirCords)
{
    // An inlet or outlet box going away takes its port of the holding box
    // with it: the cords at that port go, the later ports move down one
    // and their cords follow them.
    _jbox *b = box("A", 0, 100, 3, 3);
    _jbox *src = box("S", 0, 0, 0, 3);
    _jbox *dst = box("D", 0, 200, 3, 0);
    FakeView *v = view(patcher_, true);
    // Six cords in all, three into A and three out of it, each joining ports of equal number so
    // that a shift of one is easy to see.
    for (long i = 0; i < 3; i++) {
        line(src, i, b, i);
        line(b, i, dst, i);
    }
    struct Case {
        const char *what;
        bool outlet;
    } cases[] = {{"inlet", false}, {"outlet", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *port = c.outlet ? jbox_getoutlet(b, 1) : jbox_getinlet(b, 1);
        void *last = c.outlet ? jbox_getoutlet(b, 2) : jbox_getinlet(b, 2);
        // The cord at the last port is looked up before the removal, while it can still be found
        // under number 2 at both ends.
        _jpatchline *kept = c.outlet ? jpatcher_getpatchline(patcher_, b, 2, dst, 2)
                                     : jpatcher_getpatchline(patcher_, src, 2, b, 2);
        ASSERT_NE(kept, nullptr);
        v->rows->clear();
        // The flag is passed as a pointer-sized value because the method takes its arguments
        // untyped. A nonzero flag also removes the port itself.
        object_method(patcher_, gensym("freelinesconnectedto"), b, reinterpret_cast<void *>(1),
                      port);
        EXPECT_EQ(c.outlet ? jbox_numoutlets(b) : jbox_numinlets(b), 2);
        EXPECT_EQ(c.outlet ? jbox_getoutlet(b, 1) : jbox_getinlet(b, 1), last);
        EXPECT_EQ(c.outlet ? kept->l_outletnum : kept->l_inletnum, 1);
        EXPECT_EQ(c.outlet ? kept->l_outlet : kept->l_inlet, last);
        // The old cord between the two middle ports is gone. Port 1 of A does have a cord again,
        // but its other end is number 2, so this lookup finds nothing.
        EXPECT_EQ(c.outlet ? jpatcher_getpatchline(patcher_, b, 1, dst, 1)
                           : jpatcher_getpatchline(patcher_, src, 1, b, 1),
                  nullptr);
        EXPECT_NE(std::find(v->rows->begin(), v->rows->end(), "inletoutlet A"), v->rows->end());
    }
    // Each of the two cases took one cord of the six.
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 4);
    // Without the flag only the cords go.
    void *first = jbox_getinlet(b, 0);
    object_method(patcher_, gensym("freelinesconnectedto"), b, nullptr, first);
    EXPECT_EQ(jbox_numinlets(b), 2);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 3);
}

// ---------------------------------------------------------------- dynlets

class BoxDynletThreadTest : public BoxHitTest {};

TEST_F(BoxDynletThreadTest, InletsChangeInsideTheBracketOnAnyThread)
{
    _jbox *b = box("A", 0, 0, 1, 0);
    _jbox *src = box("S", 0, 100, 0, 1);
    inlet *first = static_cast<inlet *>(jbox_getinlet(b, 0));
    _jpatchline *l = line(src, 0, b, 0);
    // Each starts at a value other than the one expected, so a call that never ran would fail the
    // checks.
    long outside = 0, inside = -1, bad = 0;
    std::thread worker([&] {
        outside = jbox_dynlet_update(b); // refused off the main thread
        bad = jbox_dynlet_end(b);        // no bracket open
        // The bracket is what permits changes off the main thread. It has to be opened before the
        // inlet is made and closed after the update.
        object_method(&b->b_ob, gensym("dynlet_begin"));
        c_inlet_new(&b->b_ob, &b->b_ob, nullptr, nullptr); // in front of the first
        inside = jbox_dynlet_update(b);
        object_method(&b->b_ob, gensym("dynlet_end"));
    });
    // The results are read only after the join, which also makes the worker's writes visible to
    // this thread.
    worker.join();
    EXPECT_EQ(outside, -1);
    EXPECT_EQ(bad, -1);
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(jbox_numinlets(b), 2);
    EXPECT_EQ(jbox_getinlet(b, 1), first);
    EXPECT_EQ(l->l_inletnum, 1); // the cord follows its inlet
    // With two inlets the original one sits at 47, so its drawn position was recomputed together
    // with its number.
    EXPECT_EQ(first->xpos, 47);
    // On the main thread an update needs no bracket.
    EXPECT_EQ(jbox_dynlet_update(b), 0);
    EXPECT_EQ(jbox_dynlet_update(nullptr), -1);
}

TEST_F(BoxDynletThreadTest, AnUpdateRenumbersTheCordsAtItsBoxAmongManyOthers)
{
    // Renumbering reads the box's own cords from the patcher's lists of
    // them (walking every cord of the patcher took time growing with the
    // square of their count): the box's cord moves with its inlet, and none
    // of the thousands of others does.
    std::vector<_jbox *> boxes;
    std::vector<_jpatchline *> others;
    for (int i = 0; i < 60; i++)
        boxes.push_back(box(("B" + std::to_string(i)).c_str(), 70.0 * i, 0, 2, 2));
    // Gives 60 x 59 = 3540 cords. Box i feeds inlet i % 2 of each other box, so the right number
    // can be worked out later from the order of creation.
    for (int i = 0; i < 60; i++)
        for (int j = 0; j < 60; j++)
            if (i != j)
                others.push_back(line(boxes[i], j % 2, boxes[j], i % 2));
    _jbox *b = box("A", 0, 100, 1, 0);
    inlet *first = static_cast<inlet *>(jbox_getinlet(b, 0));
    _jpatchline *l = line(boxes[0], 0, b, 0);
    c_inlet_new(&b->b_ob, &b->b_ob, nullptr, nullptr); // in front of the first
    // Only the first round has something to renumber. The repeats check that an update with
    // nothing new does not shift the cord again.
    for (int k = 0; k < 3; k++)
        ASSERT_EQ(jbox_dynlet_update(b), 0);
    EXPECT_EQ(jbox_getinlet(b, 1), first);
    EXPECT_EQ(l->l_inletnum, 1);
    EXPECT_EQ(jbox_io_isconnected(b, 0, 1), 1);
    EXPECT_EQ(jbox_io_isconnected(b, 0, 0), 0);
    size_t moved = 0;
    // Each source box added 59 cords in a row, so k / 59 is the source i and the inlet must be i %
    // 2: k 58 belongs to box 0 and inlet 0, k 59 to box 1 and inlet 1.
    for (size_t k = 0; k < others.size(); k++)
        moved += others[k]->l_inletnum != static_cast<atom_long>((k / 59) % 2);
    EXPECT_EQ(moved, 0u);
}

TEST_F(BoxDynletThreadTest, AViewFreeingTheBoxAsItsInletsChangeLeavesItUnread)
{
    // A view told of the changed inlets and outlets may free the box; the
    // box was redrawn afterwards, and a subpatcher's box that moved went on
    // walking the freed box's outlets.
    register_freeing_view();
    enum class Change { Update, InnerInletBoxMoves, InnerOutletBoxMoves };
    for (Change c : {Change::Update, Change::InnerInletBoxMoves, Change::InnerOutletBoxMoves}) {
        SCOPED_TRACE(static_cast<int>(c));
        // Each round needs its own patcher and boxes, since the view destroys the holder and its
        // subpatcher.
        _jpatcher *p = keep(new_patcher());
        _jbox *holder = box("H", 200, 200, 0, 0, p);
        _jbox *source = box("S", 0, 0, 0, 1, p);
        // Not passed to keep, unlike the outer patcher: the view frees this one through s_held, so
        // a second owner would free it twice.
        _jpatcher *sub = new_patcher();
        jpatcher_set_box(sub, holder);
        s_held = sub;
        const InnerLets inner = hold_inner_lets(holder, sub);
        _jbox *ia = inner.ia;
        _jbox *od = inner.od;
        line(source, 0, holder, 1);
        auto *v = static_cast<object *>(object_alloc(s_freeingview));
        // Linked only once everything is built, because the view frees the holder at the first
        // inlet or outlet change it hears of.
        jpatcher_linkview(p, v);
        // After any of these changes the holder, the subpatcher and the boxes inside it no longer
        // exist, so the code below may use only the outer patcher and the view.
        switch (c) {
        case Change::Update:
            // The update still reports success although the box was freed while it ran.
            EXPECT_EQ(jbox_dynlet_update(holder), 0);
            break;
        case Change::InnerInletBoxMoves:
            jbox_setrect(ia, gensym("patching_rect"), 300, 10, 60, 22);
            break;
        case Change::InnerOutletBoxMoves:
            jbox_setrect(od, gensym("patching_rect"), 10, 300, 60, 22);
            break;
        }
        // Unlinked before it is freed, so the patcher is not left with a pointer to a dead view.
        jpatcher_unlinkview(p, v);
        object_free(v);
        // Null proves that the view was really notified. Without this check a change that notified
        // nobody could go unnoticed.
        EXPECT_EQ(s_held, nullptr);
        EXPECT_EQ(jpatcher_getboxfromid(p, gensym("H")), nullptr);
        // The cord from S to the holder's second inlet must go with the holder, even though S
        // itself remains.
        EXPECT_EQ(jpatcher_getlinecount(p), 0);
    }
}

} // namespace
