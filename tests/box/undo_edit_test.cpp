// Undoable edits of real boxes and cords through the editing controller:
// rectangles, alignment, stacking, cord bends, creation, removal,
// replacing and connecting, each undone and redone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "box/box.h"
#include "box/jpatchline.h"
#include "box/patching_fixture.h"
#include "box/prototype.h"
#include "data/dictionary.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/moniker.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

namespace {

using kivtest::atoms::F;
using kivtest::atoms::L;
using kivtest::atoms::S;
using Strings = std::vector<std::string>;

// Wraps a pointer as an object atom, the counterpart of L, F and S for message lists. It takes no
// ownership: whoever made the object still frees it.
atom O(void *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

// Fixture that drives the controller of the base fixture's patcher. A typical test takes saved()
// as text, edits through send(), create() or a direct controller call, and then expects undo() to
// give the first text back and redo() the second. Boxes are named by identifier, because undo and
// redo may make new box objects and old pointers would go stale.
class UndoEdit : public btest::PatchingTest {
public:
    using BoxTest::order;
    // The base class makes patcher_, so it has to run before the controller is asked for.
    void SetUp() override
    {
        PatchingTest::SetUp();
        c_ = jpatcher_getcontroller(patcher_);
        ASSERT_NE(c_, nullptr);
    }
    // The view was made on patcher_, so it is freed while the patcher still exists, before the
    // base class takes it down. Tests that never called view() have nothing to free.
    void TearDown() override
    {
        if (view_)
            object_free(&view_->ob);
        PatchingTest::TearDown();
    }
    // Makes the recording view on the first call and returns the same one afterwards, so its log
    // and selection carry over from call to call. It is attached to the controller again on each
    // call.
    kivtest::RecordingView *view()
    {
        if (!view_)
            view_ = kivtest::recording_view_new(patcher_, "v");
        jpatchercontroller_setpatcherview(c_, &view_->ob);
        return view_;
    }
    // Sends the controller a list message.
    long send(const char *selector, std::vector<atom> av)
    {
        // Looks the handler up by selector and calls it with the count and atoms of the list. The
        // cast fixes the signature as controller, selector, count, atoms, so only messages whose
        // handlers have that shape can be named here. The handler's own answer is returned,
        // usually 0 or -1.
        method m = zgetfn(&c_->c_ob, gensym(selector));
        using Fn = long (*)(_jpatchercontroller *, symbol *, long, atom *);
        return kiv::fn_cast<Fn>(m)(c_, gensym(selector), long(av.size()), av.data());
    }
    // Five boxes and four cords; obj-1 and obj-2 are the selection, with a
    // cord between them and two to boxes outside it:
    // obj-1:0 -> obj-2, obj-1:1 -> obj-3, obj-4:0 -> obj-2, obj-4:1 -> obj-5.
    void five()
    {
        // The connect records number the boxes from the last one back, so 4 is obj-1 and 0 is
        // obj-5. For example "connect 1 1 0 0" is obj-4:1 -> obj-5:0.
        paste("#P newex 10 10 60 196617 t b b;\r"
              "#P newex 10 60 60 196617 print a;\r"
              "#P newex 90 60 60 196617 print b;\r"
              "#P newex 200 10 60 196617 t b b;\r"
              "#P newex 200 80 60 196617 print c;\r"
              "#P connect 4 0 3 0;\r"
              "#P connect 4 1 2 0;\r"
              "#P connect 1 0 3 0;\r"
              "#P connect 1 1 0 0;\r");
        ASSERT_EQ(jpatcher_getboxcount(patcher_), 5);
        ASSERT_EQ(jpatcher_getlinecount(patcher_), 4);
    }
    // The patcher as a file would hold it.
    std::string saved()
    {
        // Comparing this text checks boxes, cords and their order at once. The dictionary is only
        // a carrier and is freed as soon as it has become a string.
        _dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(patcher_, d);
        std::string out = btest::to_json(d);
        object_free(d);
        return out;
    }
    // The part of the file with boxes (not cords).
    std::string saved_boxes()
    {
        return btest::saved_boxes(patcher_);
    }
    // The cords in cord-list order, "src:outlet>dst:inlet".
    Strings cords()
    {
        return btest::cord_list(patcher_);
    }
    // Reads the rectangle by its attribute name, so the same helper serves patching_rect and
    // presentation_rect. The identifier has to name an existing box, as the result of box() is
    // used directly.
    _jrect rect(const char *id, const char *which = "patching_rect")
    {
        _jrect r{};
        jbox_get_rect_for_sym(&box(id)->b_ob, gensym(which), &r);
        return r;
    }
    void set(const char *id, _jrect r) { jbox_set_rect_for_sym(&box(id)->b_ob, gensym("patching_rect"), &r); }
    // Length of the undo stack. It is mostly compared with a count taken just before an edit: n +
    // 1 means that the edit became exactly one undo step.
    long commands() { return long(linklist_getsize(c_->c_manager->m_undo)); }
    // The controller answers 0 on success; turning that into true lets the tests stop with
    // ASSERT_TRUE when a step could not be undone.
    bool undo() { return jpatchercontroller_undo(c_) == 0; }
    bool redo() { return jpatchercontroller_redo(c_) == 0; }
    // A box made from a box dictionary in JSON through "newobjects".
    long create(long flags, const std::vector<std::string> &boxes)
    {
        // The message wants the flags first and then one dictionary per box, in the form {"box":
        // {...}} that a patcher file uses, so the bare JSON is wrapped before parsing.
        std::vector<atom> av{L(flags)};
        std::vector<_dictionary *> made;
        for (const std::string &json : boxes) {
            made.push_back(btest::parse(("{\"box\": " + json + "}").c_str()));
            av.push_back(O(made.back()));
        }
        const long r = send("newobjects", av);
        // newobjects leaves the dictionaries with its caller, so they are freed here once the
        // message has returned.
        for (_dictionary *d : made)
            object_free(d);
        return r;
    }
    // Identifiers of the selected boxes in the view's own order. It reads view_ directly, so
    // view() must have been called first.
    std::vector<std::string> selected()
    {
        std::vector<std::string> out;
        for (long i = 0; i < view_->selectedboxcount; i++)
            out.push_back(static_cast<_jbox *>(atom_getobj(view_->selectedboxes + i))->b_id->name);
        return out;
    }

    // Borrowed from the patcher and not freed by TearDown.
    _jpatchercontroller *c_ = nullptr;
    // Stays null until a test calls view(); from then on the fixture owns it.
    kivtest::RecordingView *view_ = nullptr;
};

// Has no identifier, so it can be used repeatedly in one patcher without asking for the same
// identifier twice.
const char *kNewobj = R"({"kivclass": "newobj", "text": "print x", "patching_rect": [30, 40, 50, 22]})";

// ------------------------------------------------------------- geometry

TEST_F(UndoEdit, ADragInStepsInsideOneTransactionUndoesInOneStep)
{
    // Three steps for two boxes make six setboxrect calls, which must collapse to one command with
    // two records in each direction.
    five();
    const std::string before = saved();
    jpatchercontroller_begintransaction(c_, "drag");
    for (int step = 1; step <= 3; step++)
        for (const char *id : {"obj-1", "obj-2"}) {
            // The rectangle is read afresh at each step, so the moves add up: obj-1 goes from x 10
            // through 15 and 20 to 25.
            _jrect r = rect(id);
            r.x += 5;
            r.y += 2;
            atom b = S(id);
            EXPECT_EQ(jpatchercontroller_setboxrect(c_, 1, &b, gensym("patching_rect"), &r), 0);
        }
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(commands(), 1);
    EXPECT_EQ(rect("obj-1").x, 25);
    EXPECT_EQ(linklist_getsize(c_->c_manager->m_undo) ? 1 : 0, 1);
    auto *cmd = static_cast<undoable_command *>(linklist_getindex(c_->c_manager->m_undo, 0));
    EXPECT_EQ(linklist_getsize(cmd->c_do), 2) << "one rectangle per box";
    // The undo side has to keep the rectangle from before the first step. If later steps replaced
    // it, undo would stop at x 20 instead of 10, which the comparison with the first text would
    // show.
    EXPECT_EQ(linklist_getsize(cmd->c_undo), 2);
    const std::string after = saved();
    ASSERT_TRUE(undo());
    EXPECT_EQ(saved(), before);
    ASSERT_TRUE(redo());
    EXPECT_EQ(saved(), after);

    // Errors: a box that no longer exists records nothing and answers 0;
    // a short list answers -1; without flag 1 or a transaction nothing is
    // recorded either.
    const long n = commands();
    EXPECT_EQ(send("setboxrect", {S("patching_rect"), L(1), S("obj-99"), F(1), F(2), F(3), F(4)}),
              0);
    EXPECT_EQ(send("setboxrect", {S("patching_rect"), L(1), S("obj-1"), F(1), F(2), F(3)}), -1);
    EXPECT_EQ(send("setboxrect", {S("patching_rect"), L(0), S("obj-1"), F(1), F(2), F(3), F(4)}),
              0);
    // With flag 0 the rectangle was still set, as x is now 1; only the record is left out.
    EXPECT_EQ(rect("obj-1").x, 1);
    EXPECT_EQ(commands(), n);
}

// One row of the table. The boxes made from rects are called b0, b1 and so on, run sends the
// message and gives back its answer, and want is matched to the boxes by index.
struct AlignCase {
    const char *name;
    std::vector<_jrect> rects;                  // of boxes a, b, c...
    std::function<long(UndoEdit &)> run;
    std::vector<std::pair<double, double>> want; // x, y of each box after
};

TEST_F(UndoEdit, AlignmentAndDistributionExamplesUndoInOneStep)
{
    auto list = [](const char *sel, std::vector<atom> head, size_t n) {
        // The inner lambda runs long after this call has ended, so it has to hold copies of the
        // selector, the leading atoms and the count. References would dangle.
        return [=](UndoEdit &t) {
            std::vector<atom> av = head;
            for (size_t i = 0; i < n; i++)
                av.push_back(S(("b" + std::to_string(i)).c_str()));
            return t.send(sel, av);
        };
    };
    const atom pr = S("patching_rect");
    // Worked numbers: the centred boxes span 0 to 100, so a 20 wide box goes to x 40 and a 60 wide
    // one to x 20. The lowest bottom edge is 80, so a 20 high box goes to y 60. Three 50 wide
    // boxes fill the span 0 to 150 without a gap and keep their x order. Going down, the span is
    // 110 and the heights take 30, which leaves two gaps of 40 and puts the middle box at y 50.
    const std::vector<AlignCase> cases = {
        {"a row takes the y of its leftmost box",
         {{0, 40, 20, 20}, {100, 10, 20, 20}, {200, 20, 20, 20}},
         list("alignboxes", {pr}, 3),
         {{0, 40}, {100, 40}, {200, 40}}},
        {"a column takes the x of its topmost box",
         {{5, 0, 20, 20}, {30, 100, 20, 20}},
         list("alignboxes", {pr}, 2),
         {{5, 0}, {5, 100}}},
        {"align_center puts both centres at the middle of the span",
         {{0, 0, 20, 20}, {40, 50, 60, 20}},
         list("alignboxes_specific", {pr, S("align_center")}, 2),
         {{40, 0}, {20, 50}}},
        {"align_bottom",
         {{0, 0, 20, 20}, {40, 50, 60, 30}},
         list("alignboxes_specific", {pr, S("align_bottom")}, 2),
         {{0, 60}, {40, 50}}},
        {"distributing boxes wider than their span makes them abut in x order",
         {{100, 0, 50, 10}, {0, 0, 50, 10}, {60, 0, 50, 10}},
         list("distribute", {pr, S("distribute_horizontally")}, 3),
         {{100, 0}, {0, 0}, {50, 0}}},
        {"distributing down leaves equal gaps",
         {{0, 0, 10, 10}, {0, 15, 10, 10}, {0, 100, 10, 10}},
         list("distribute", {pr, S("distribute_vertically")}, 3),
         {{0, 0}, {0, 50}, {0, 100}}},
    };
    for (const AlignCase &k : cases) {
        SCOPED_TRACE(k.name);
        for (size_t i = 0; i < k.rects.size(); i++) {
            const _jrect &r = k.rects[i];
            // std::to_string writes six decimals, which is exact for the whole numbers in the
            // table, so the results can be compared with EXPECT_EQ.
            const std::string json = "{\"id\": \"b" + std::to_string(i) + "\", \"patching_rect\": [" +
                                     std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
                                     std::to_string(r.width) + ", " + std::to_string(r.height) +
                                     "]}";
            ASSERT_NE(make(json.c_str()), nullptr);
        }
        const std::string before = saved();
        // Taken after the boxes were made and anew for each case, because the commands of earlier
        // cases are still counted.
        const long n = commands();
        EXPECT_EQ(k.run(*this), 0);
        for (size_t i = 0; i < k.want.size(); i++) {
            const _jrect r = rect(("b" + std::to_string(i)).c_str());
            EXPECT_EQ(r.x, k.want[i].first) << "box " << i;
            EXPECT_EQ(r.y, k.want[i].second) << "box " << i;
        }
        EXPECT_EQ(commands(), n + 1);
        const std::string after = saved();
        ASSERT_TRUE(undo());
        EXPECT_EQ(saved(), before);
        ASSERT_TRUE(redo());
        EXPECT_EQ(saved(), after);
        // The next case uses the identifiers b0, b1 and so on again, so this case's boxes have to
        // go first.
        for (size_t i = 0; i < k.rects.size(); i++)
            object_free(box(("b" + std::to_string(i)).c_str()));
    }
    // Too few boxes change nothing.
    const long n = commands();
    // b0 and b1 were freed at the end of the last case, so these names find no box, just like the
    // two below. The messages still answer 0.
    EXPECT_EQ(send("distribute", {pr, S("distribute_vertically"), S("b0"), S("b1")}), 0);
    EXPECT_EQ(send("alignboxes", {pr, S("nobox"), S("nobox2")}), 0);
    EXPECT_EQ(commands(), n);
}

TEST_F(UndoEdit, LiningUpConnectionsMovesOnlyBoxesNotFixedByAnEarlierCord)
{
    // Cords are taken newest first: a:0 -> b:0 fixes a and moves b under
    // it; a:0 -> c:1 then leaves both a and c, its source being fixed.
    paste("#P newex 40 10 60 196617 t b;\r"
          "#P newex 10 80 60 196617 print b;\r"
          "#P newex 140 80 60 196617 pack 0 0;\r"
          "#P connect 2 0 0 1;\r"
          "#P connect 2 0 1 0;\r");
    // obj-1 starts at x 40, obj-2 at 10 and obj-3 at 140. Only obj-2 may move, from 10 to 40; the
    // other two must stay where they are.
    const double a = rect("obj-1").x, c = rect("obj-3").x;
    const std::string before = saved();
    atom set[3] = {S("obj-1"), S("obj-2"), S("obj-3")};
    EXPECT_EQ(jpatchercontroller_alignconnections_imp(c_, gensym("lineupconnections"), 3, set), 0);
    EXPECT_EQ(rect("obj-1").x, a);
    EXPECT_EQ(rect("obj-2").x, a) << "inlet 0 under outlet 0 of a box as wide";
    EXPECT_EQ(rect("obj-3").x, c);
    EXPECT_EQ(patcher_->p_tempmark, 0) << "the marks were given back";
    EXPECT_EQ(commands(), 1);
    ASSERT_TRUE(undo());
    EXPECT_EQ(saved(), before);
}

TEST_F(UndoEdit, FittingTheWidthRecordsBothRectanglesOfAPresentationBox)
{
    paste("#P newex 10 10 300 196617 print a;\r");
    // The box has to be in the presentation, so that fitting has a second rectangle to deal with
    // besides patching_rect.
    object_attr_setlong(&box("obj-1")->b_ob, gensym("presentation"), 1);
    // As wide as the patching rectangle, so that a fitted width shows in either one as less than
    // 300.
    _jrect wide{5, 5, 300, 22};
    jbox_set_rect_for_sym(&box("obj-1")->b_ob, gensym("presentation_rect"), &wide);
    const std::string before = saved();
    // The message names only patching_rect, yet the presentation rectangle is fitted as well. A
    // single undo must therefore bring both back.
    EXPECT_EQ(send("fixwidth", {S("patching_rect"), S("obj-1")}), 0);
    // Only an upper bound is checked, since the fitted width comes from measuring the text.
    EXPECT_LT(rect("obj-1").width, 300);
    EXPECT_LT(rect("obj-1", "presentation_rect").width, 300);
    ASSERT_TRUE(undo());
    EXPECT_EQ(rect("obj-1", "presentation_rect").width, 300);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(send("fixwidth", {S("patching_rect")}), 0) << "no boxes";
}

TEST_F(UndoEdit, EachStackingCommandUndoesAndRedoesToTheExactOrder)
{
    const char *ids[] = {"k1", "k2", "k3", "k4", "k5"};
    for (const char *cmd :
         {"bringtofront", "sendtoback", "bringforward", "sendbackward", "includebg", "excludebg"}) {
        SCOPED_TRACE(cmd);
        // Newest first: g k5 k4 k3 k2 k1, the background box g at the back.
        for (const char *id : ids)
            make(("{\"id\": \"" + std::string(id) + "\"}").c_str());
        make(R"({"id": "g", "background": 1})");
        // The two background commands get one ordinary box and one background box. Whichever way
        // the flag is set, one of the two really changes: includebg alters k2 and excludebg alters
        // g.
        const std::vector<atom> boxes = std::string(cmd).find("bg") != std::string::npos
                                            ? std::vector<atom>{S("k2"), S("g")}
                                            : std::vector<atom>{S("k2"), S("k4")};
        const Strings before = order();
        const std::string file = saved();
        EXPECT_EQ(send(cmd, boxes), 0);
        const Strings after = order();
        const std::string changed = saved();
        // Guards the checks below: if the command did nothing, undo and redo would pass without
        // having been tested.
        EXPECT_NE(changed, file);
        ASSERT_TRUE(undo());
        EXPECT_EQ(order(), before);
        EXPECT_EQ(saved(), file) << "background flags too";
        ASSERT_TRUE(redo());
        EXPECT_EQ(order(), after);
        EXPECT_EQ(saved(), changed);
        // The next command starts from the same stack with the same identifiers, so these boxes
        // must be gone by then.
        for (const char *id : ids)
            object_free(box(id));
        object_free(box("g"));
    }
}

TEST_F(UndoEdit, SetzorderPlacesBoxesAndEndsWhenANeighbourVanished)
{
    for (int i = 1; i <= 4; i++)
        make(("{\"id\": \"k" + std::to_string(i) + "\"}").c_str());
    // Newest first: k4 k3 k2 k1, k1 on top.
    ASSERT_EQ(order(), (Strings{"k4", "k3", "k2", "k1"}));
    // The arguments are pairs of a box and the neighbour it should lie directly under. order()
    // runs from back to front, so k4 leaves the first place and comes to stand just before k2.
    EXPECT_EQ(send("setzorder", {S("k4"), S("k2")}), 0);
    EXPECT_EQ(order(), (Strings{"k3", "k4", "k2", "k1"}));
    EXPECT_EQ(send("setzorder", {S("k4"), S("k2")}), 0) << "already there";
    EXPECT_EQ(order(), (Strings{"k3", "k4", "k2", "k1"}));
    // A neighbour that is gone, and two boxes that both ask for the top:
    // each goes on top of its layer and the passes end.
    EXPECT_EQ(send("setzorder", {S("k3"), S("gone"), S("k4"), S("")}), 0);
    // The pair for k4 comes after the one for k3, and k4 ends up in front.
    EXPECT_EQ(order().back(), "k4");
    EXPECT_EQ(send("setzorder", {S("k3")}), -1) << "odd count";
    EXPECT_EQ(commands(), 0) << "restoring records nothing";
}

TEST_F(UndoEdit, CordBendsUndoAndRedo)
{
    five();
    // The cord obj-1:1 -> obj-3:0. The lambdas below share this pointer, which stays valid because
    // the cases change only the cord's bends and never remove the cord.
    _jpatchline *l = jpatcher_getpatchline(patcher_, box("obj-1"), 1, box("obj-3"), 0);
    ASSERT_NE(l, nullptr);
    // Straight ends would pull the bends' x onto the ports whenever they are
    // set, which moving them does not do.
    jpatchline_set_straightstart(&l->l_ob, 0);
    jpatchline_set_straightend(&l->l_ob, 0);
    // Copies the midpoints attribute, x and y alternating, into a vector that can be compared.
    // With a null pointer passed in, the attribute call allocates the atoms, so they are freed
    // here.
    auto bends = [&] {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(&l->l_ob, gensym("midpoints"), &n, &av);
        std::vector<double> out;
        for (long i = 0; i < n; i++)
            out.push_back(atom_getfloat(av + i));
        sysmem_freeptr(av);
        return out;
    };
    // Sets the two bends (200, 140) and (250, 145) on the cord itself, past the controller, so
    // that preparing a case adds no command.
    auto bend = [&] {
        // Bends far from the ends, which straightening leaves alone.
        atom pts[4] = {F(200), F(140), F(250), F(145)};
        object_attr_setvalueof(&l->l_ob, gensym("midpoints"), 4, pts);
    };
    struct Case {
        const char *name;
        std::function<void()> run;
    };
    // The two moves are given a transaction by their caller. The two messages and the segment
    // removal are not, and must make an undo step by themselves; the check for n + 1 holds for all
    // five.
    const std::vector<Case> cases = {
        {"alignlines", [&] { send("alignlines", {O(l)}); }},
        {"route", [&] { send("route", {O(l)}); }},
        {"move", [&] {
             atom a = O(l);
             jpatchercontroller_begintransaction(c_, "move");
             jpatchercontroller_movelines(c_, 1, 1, &a, 0, 20);
             jpatchercontroller_endtransaction(c_);
         }},
        {"segment moved", [&] {
             atom a = O(l);
             jpatchercontroller_begintransaction(c_, "move");
             jpatchercontroller_movesegment(c_, &a, 1, 1, 0, 9);
             jpatchercontroller_endtransaction(c_);
         }},
        {"segment removed", [&] {
             atom a = O(l);
             jpatchercontroller_removesegment(c_, &a, 1);
         }},
    };
    Strings changed;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The case before ended with a redo, so the cord is bent back to the common starting
        // points first.
        bend();
        const std::vector<double> before = bends();
        const long n = commands();
        k.run();
        const std::vector<double> after = bends();
        ASSERT_EQ(commands(), n + 1);
        // Skipping is no silent pass: the name is then missing from the list compared after the
        // loop, and the test fails there.
        if (after == before)
            continue; // the cord had nothing to change
        changed.push_back(k.name);
        ASSERT_TRUE(undo());
        EXPECT_EQ(bends(), before);
        ASSERT_TRUE(redo());
        EXPECT_EQ(bends(), after);
    }
    EXPECT_EQ(changed, (Strings{"alignlines", "route", "move", "segment moved", "segment removed"}));
    // obj-1 is an existing box, so the refusal is about its kind and not about an unknown name.
    atom gone = S("obj-1");
    EXPECT_EQ(jpatchercontroller_removesegment(c_, &gone, 0), -1) << "not a cord";
}

// ------------------------------------------------------------- creation

TEST_F(UndoEdit, CreationUndoneAndRedoneGivesTheBoxesAsTheyWereBeforeTheUndo)
{
    five();
    const std::string before = saved();
    // The first box names no identifier and the second asks for obj-77, so both an assigned and a
    // requested identifier go through undo and redo.
    ASSERT_EQ(create(0x10, {kNewobj, R"({"kivclass": "newobj", "text": "t b", "id": "obj-77",
                                       "patching_rect": [130, 40, 50, 22]})"}),
              0);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 7);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_),
                 jpatchercontroller_localizedname(gensym("insertobjects")));
    const std::string made = saved();
    ASSERT_TRUE(undo());
    EXPECT_EQ(saved(), before);
    // Redo has to give the first box the identifier it was assigned the first time. A newly chosen
    // one would already make the saved text differ.
    ASSERT_TRUE(redo());
    EXPECT_EQ(saved(), made) << "byte for byte";
    // Changed without the controller after the redo: undo and redo bring
    // the box back as it was just before the undo.
    _jrect r{300, 300, 50, 22};
    jbox_set_rect_for_sym(&box("obj-77")->b_ob, gensym("patching_rect"), &r);
    const std::string moved = saved();
    // Undo has to take down the state of the boxes as it removes them; replaying the dictionaries
    // first passed in would put obj-77 back at x 130 instead of 300.
    ASSERT_TRUE(undo());
    ASSERT_TRUE(redo());
    EXPECT_EQ(saved(), moved);
    EXPECT_EQ(create(0, {}), 0) << "no dictionaries: an empty transaction";
    // Here even the flags are missing, which is an error, while flags without dictionaries answer
    // 0.
    EXPECT_EQ(send("newobjects", {}), -1);
}

TEST_F(UndoEdit, ASingleObjectBoxWithAutoEditOpensForTypingAndIsNotSelected)
{
    // The view has to be attached before the box is made, as the selection and the begineditbox
    // message are both read from it.
    kivtest::RecordingView *v = view();
    jpatchercontroller_setautoeditnextbox(c_);
    ASSERT_EQ(create(0x10, {kNewobj}), 0);
    // Flag 0x10 asks for selection, but opening the box for typing takes its place.
    EXPECT_EQ(v->selectedboxcount, 0);
    const Strings sent = kivtest::recorded_selectors(v);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "begineditbox"), 1);
    EXPECT_EQ(c_->c_autoeditnextbox, 0) << "consumed";
    // The next one is selected and not edited.
    ASSERT_EQ(create(0x10, {kNewobj}), 0);
    EXPECT_EQ(v->selectedboxcount, 1);
}

TEST_F(UndoEdit, CreatingInAPresentationViewPutsTheBoxesInThePresentationRecorded)
{
    kivtest::RecordingView *v = view();
    // Creation gets flags 0 below, so it is the state of the view alone that puts the box into the
    // presentation.
    v->presentation = 1;
    ASSERT_EQ(create(0, {kNewobj}), 0);
    _jbox *b = jpatcher_getnthobject(patcher_, 0);
    EXPECT_EQ(b->b_presentation, 1);
    // Recorded: the command sets it too.
    auto *cmd = static_cast<undoable_command *>(linklist_getindex(c_->c_manager->m_undo, 0));
    auto *first = static_cast<invocation *>(linklist_getindex(cmd->c_do, 0));
    ASSERT_NE(first, nullptr);
    // The record is an attribute change whose first argument names the attribute. Without it, redo
    // would have no record of its own for the presentation flag.
    EXPECT_EQ(first->i_selector, gensym("setattr"));
    EXPECT_EQ(atom_getsym(first->i_argv), gensym("presentation"));
    const std::string made = saved();
    ASSERT_TRUE(undo());
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 0);
    ASSERT_TRUE(redo());
    EXPECT_EQ(saved(), made);
    EXPECT_EQ(jpatcher_getnthobject(patcher_, 0)->b_presentation, 1);
}

TEST_F(UndoEdit, EachFlagOfNewObjectsActsAsItSays)
{
    // check gets the fixture and the new box, and runs right after creation, before undo and redo
    // replace that box.
    struct Case {
        long flags;
        const char *name;
        std::function<void(UndoEdit &, _jbox *)> check;
    };
    const std::vector<Case> cases = {
        {0x001, "to the front", [](UndoEdit &t, _jbox *b) {
             EXPECT_EQ(t.order().back(), b->b_id->name);
         }},
        {0x002, "scrolled into view", [](UndoEdit &t, _jbox *) {
             // The log is cleared before each case, so the one message counted here belongs to
             // this creation.
             const Strings s = kivtest::recorded_selectors(t.view_);
             EXPECT_EQ(std::count(s.begin(), s.end(), "scrollviewtoshow"), 1);
         }},
        {0x004, "to the offset point", [](UndoEdit &t, _jbox *b) {
             EXPECT_EQ(b->b_patching_rect.x, 15);
             EXPECT_EQ(b->b_patching_rect.y, 25);
             (void)t;
         }},
        {0x008, "width fitted", [](UndoEdit &, _jbox *b) {
             EXPECT_LT(b->b_patching_rect.width, 400);
         }},
        {0x010, "selected", [](UndoEdit &t, _jbox *b) {
             EXPECT_EQ(t.selected(), Strings{b->b_id->name});
         }},
        {0x080, "the prototype name given and cleared", [](UndoEdit &t, _jbox *b) {
             EXPECT_EQ(b->b_prototypename, gensym("proto"));
             // The name serves one creation only and must not carry over to the next box.
             EXPECT_EQ(t.c_->c_prototypename, nullptr);
         }},
        {0x100, "at the position for new boxes", [](UndoEdit &, _jbox *b) {
             EXPECT_EQ(b->b_patching_rect.x, 70);
             EXPECT_EQ(b->b_patching_rect.y, 80);
             // Only the position is taken over; the size still comes from the dictionary.
             EXPECT_EQ(b->b_patching_rect.width, 400);
         }},
    };
    // A second box is needed for the first case: a box alone in the patcher would be in front
    // whatever the flag did.
    paste("#P newex 500 500 60 196617 print other;\r");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The same view comes back for every case, so the log and selection left by the case
        // before have to be cleared.
        kivtest::RecordingView *v = view();
        v->log->clear();
        v->selectedboxcount = 0;
        if (k.flags == 0x004)
            patcher_->p_pasteoffset = {15, 25};
        // Set anew for each case, because flag 0x080 clears the name when it uses it.
        c_->c_prototypename = gensym("proto");
        c_->c_newbox_x = 70;
        c_->c_newbox_y = 80;
        const long n = commands();
        ASSERT_EQ(create(k.flags, {R"({"kivclass": "newobj", "text": "print x",
                                      "patching_rect": [30, 40, 400, 22]})"}),
                  0);
        // The offset point belongs to the paste that set it.
        patcher_->p_pasteoffset = {0, 0};
        // The new box is found by the greatest identifier and not by its place in the list, which
        // flags may change. The comparison is of text, so it holds only while the numbers have
        // equally many digits: "obj-10" sorts before "obj-9".
        _jbox *b = nullptr;
        for (linklistelem *e = patcher_->p_boxes->head; e; e = e->next) {
            auto *c = static_cast<_jbox *>(e->thing);
            if (!b || std::string(c->b_id->name) > b->b_id->name)
                b = c;
        }
        ASSERT_NE(b, nullptr);
        k.check(*this, b);
        EXPECT_EQ(commands(), n + 1);
        // Redo makes the box where it ended up.
        const std::string made = saved();
        ASSERT_TRUE(undo());
        ASSERT_TRUE(redo());
        EXPECT_EQ(saved(), made);
    }
    // 0x200 records nothing, even inside a transaction.
    const long n = commands();
    // The transaction closes without any record in it and therefore leaves no command behind.
    jpatchercontroller_begintransaction(c_, "outer");
    ASSERT_EQ(create(0x200, {kNewobj}), 0);
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(commands(), n);
}

TEST_F(UndoEdit, CreateobjectAnswersTheNewBox)
{
    // createobject takes the box dictionary itself, without the {"box": ...} wrapper that create()
    // adds for newobjects.
    _dictionary *d = btest::parse(kNewobj);
    _jbox *b = jpatchercontroller_createobject(c_, d, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(jpatcher_getnthobject(patcher_, 0), b);
    EXPECT_EQ(patcher_->p_newobjlog, nullptr) << "the log was closed";
    EXPECT_EQ(commands(), 1);
    EXPECT_NE(dictionary_hasentry(d, gensym("kivclass")), 0) << "the dictionary stays the caller's";
    object_free(d);
    EXPECT_EQ(jpatchercontroller_createobject(c_, nullptr, 0), nullptr);
}

// -------------------------------------------------------------- removal

TEST_F(UndoEdit, RemovalWithCordsToOutsideBoxesComesBackWithIdentifiersOrderAndCords)
{
    five();
    // Stacking not in creation order, and a cord made last.
    atom one = S("obj-2");
    // Restacks through the patcher and not the controller, so nothing is recorded and the removal
    // below is the only command to undo.
    jpatcher_stackboxes(patcher_, gensym("sendtoback"), 1, &one);
    const std::string boxes = saved_boxes();
    const Strings order_before = order();
    const Strings cords_before = cords();
    // Three of the four cords touch obj-1 or obj-2 and go with them; only the one between obj-4
    // and obj-5 is left.
    EXPECT_EQ(send("removeobjects", {S("obj-1"), S("obj-2")}), 0);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    EXPECT_EQ(cords(), (Strings{"obj-4:1>obj-5:0"}));
    const std::string removed = saved();
    ASSERT_TRUE(undo());
    EXPECT_EQ(saved_boxes(), boxes) << "identifiers, stacking and contents";
    EXPECT_EQ(order(), order_before);
    Strings now = cords();
    EXPECT_EQ(now.size(), 4u);
    // First only that each cord is there exactly once, so a missing or doubled cord is reported by
    // name. Order is looked at separately below.
    for (const std::string &c : cords_before)
        EXPECT_EQ(std::count(now.begin(), now.end(), c), 1) << c;
    // The cords that came back keep their order among themselves.
    Strings back, was;
    // The cord that was never removed is dropped from both lists, which leaves the returned ones
    // to be compared in sequence.
    for (const std::string &c : now)
        if (c != "obj-4:1>obj-5:0")
            back.push_back(c);
    for (const std::string &c : cords_before)
        if (c != "obj-4:1>obj-5:0")
            was.push_back(c);
    EXPECT_EQ(back, was);
    ASSERT_TRUE(redo());
    EXPECT_EQ(saved(), removed);
    // A second undo after the redo shows that the records can be used more than once.
    ASSERT_TRUE(undo());
    EXPECT_EQ(saved_boxes(), boxes);
}

TEST_F(UndoEdit, UndoneRemovalsPutCordsBackAtTheirPlacesSoThePatcherSavesAsBefore)
{
    five();
    // Cord list, newest first: obj-1:1>obj-3, obj-1:0>obj-2, obj-4:1>obj-5,
    // obj-4:0>obj-2 (the last is the oldest).
    const std::string before = saved();
    const Strings cords_before = cords();
    ASSERT_EQ(cords_before.size(), 4u);
    // Finds a cord into inlet 0 by its ends. The cases call it only when they run, since undo may
    // make the cords anew and a pointer taken earlier would no longer be valid.
    auto line = [&](const char *src, long outlet, const char *dst) {
        return O(jpatcher_getpatchline(patcher_, box(src), outlet, box(dst), 0));
    };
    // commands is the number of undo steps that remove leaves behind, and so how often the loop
    // has to undo and redo.
    struct Case {
        const char *name;
        std::function<long()> remove;
        long commands;
    };
    const std::vector<Case> cases = {
        {"a box with one cord in the middle", [&] { return send("removeobjects", {S("obj-3")}); }, 1},
        {"a box whose cords are the second and the oldest",
         [&] { return send("removeobjects", {S("obj-2")}); }, 1},
        {"two boxes, cords at the front, middle and end",
         [&] { return send("removeobjects", {S("obj-2"), S("obj-5")}); }, 1},
        {"cords in the middle, named out of order",
         [&] { return send("removelines", {line("obj-4", 1, "obj-5"), line("obj-1", 0, "obj-2")}); },
         1},
        {"the oldest cord", [&] { return send("removelines", {line("obj-4", 0, "obj-2")}); }, 1},
        {"a removal, then a cord made and a box retyped",
         [&] {
             // Three edits without a common transaction, so three commands. Undoing them newest
             // first must bring the cord list back to the state in which the removed cord's
             // recorded place is right again.
             send("removeobjects", {S("obj-5")});
             jpatchercontroller_connectobjects(c_, box("obj-4"), 1, box("obj-3"), 0, nullptr);
             _dictionary *container = btest::parse(
                 R"({"boxes": [{"box": {"kivclass": "newobj", "text": "t b b", "patching_rect": [0, 0, 60, 22]}}]})");
             const long r = jpatchercontroller_replaceboxes(
                 c_, container, 1, std::vector<atom>{S("obj-2")}.data(), 0);
             object_free(container);
             return r;
         },
         3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.remove(), 0);
        const std::string removed = saved();
        EXPECT_NE(removed, before);
        for (long i = 0; i < k.commands; i++)
            ASSERT_TRUE(undo());
        EXPECT_EQ(cords(), cords_before);
        EXPECT_EQ(saved(), before) << "byte for byte";
        // Again after a redo, and with the records read back from a
        // dictionary (as the crash-recovery log keeps them).
        for (long i = 0; i < k.commands; i++)
            ASSERT_TRUE(redo());
        // For several commands, the state after redo is not compared as text; that case is checked
        // only by undoing back to the start.
        if (k.commands == 1) {
            EXPECT_EQ(saved(), removed);
        }
        // The records are written out and loaded into the same manager, and the dictionary is
        // freed before they are used, so the undo below works from what was read back.
        _dictionary *d = dictionary_new();
        ASSERT_EQ(undomanager_appendtodictionary(c_->c_manager, reinterpret_cast<object *>(d), 1), 0);
        ASSERT_EQ(undomanager_fromdictionary(c_->c_manager, reinterpret_cast<object *>(d)), 0);
        object_free(d);
        // This also leaves the patcher as it was at the start, on which the next case relies.
        for (long i = 0; i < k.commands; i++)
            ASSERT_TRUE(undo());
        EXPECT_EQ(saved(), before);
        EXPECT_EQ(saved().find("lineindex"), std::string::npos) << "the place stays in the record";
    }
}

TEST_F(UndoEdit, ABoxTheDebuggerHoldsBlocksItsRemoval)
{
    five();
    msg_stack_init();
    object *stack = msg_stack_current();
    ASSERT_NE(stack, nullptr);
    // Puts the object of obj-2 on the message stack as if it were in the middle of handling a
    // bang, which is what counts as being held by the debugger.
    msg_stack_push(stack, jbox_getobject(box("obj-2")), gensym("bang"), 0, nullptr);
    const std::string before = saved();
    // obj-1 is not held, yet it must stay too: one held box refuses the whole request, with no
    // part of it done or recorded.
    EXPECT_EQ(send("removeobjects", {S("obj-1"), S("obj-2")}), -1);
    msg_stack_pop(stack);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(commands(), 0);
    const Strings texts = posts_->texts();
    const std::string error =
        std::string(jpatchercontroller_localizedname(gensym("removeobjects"))) +
        ": object in use by debugger";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), error), 1);
    EXPECT_EQ(send("removeobjects", {}), -1);
}

TEST_F(UndoEdit, CancellingATransactionAroundARemovalLeavesNoCommandAndNoChange)
{
    five();
    const std::string boxes = saved_boxes();
    jpatchercontroller_begintransaction(c_, "cancelled");
    send("removeobjects", {S("obj-2"), S("obj-4")});
    // The removal takes effect at once, inside the open transaction, so cancelling has to bring
    // the boxes back and not merely drop the records.
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), 0);
    EXPECT_EQ(commands(), 0);
    EXPECT_EQ(saved_boxes(), boxes);
    // Three of the four cords touched obj-2 or obj-4 and were cut with them, so this checks that
    // they came back as well.
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 4);
}

// --------------------------------------------- replacing and prototypes

TEST_F(UndoEdit, ReplacingIsUndoneWithItsCords)
{
    five();
    const std::string before = saved();
    const std::string boxes = saved_boxes();
    _dictionary *container = btest::parse(
        R"({"boxes": [{"box": {"kivclass": "newobj", "text": "t b b b", "patching_rect": [0, 0, 90, 22]}}]})");
    // Without a transaction of the caller's it still can be undone.
    EXPECT_EQ(jpatchercontroller_replaceboxes(c_, container, 1, std::vector<atom>{S("obj-1")}.data(), 0), 0);
    object_free(container);
    EXPECT_EQ(commands(), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_),
                 jpatchercontroller_localizedname(gensym("replace")));
    const std::string replaced = saved();
    EXPECT_NE(replaced, before);
    // The replacement answers to the old identifier but has the new width, 90 instead of 60.
    EXPECT_EQ(box("obj-1")->b_patching_rect.width, 90);
    ASSERT_TRUE(undo());
    EXPECT_EQ(saved_boxes(), boxes);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 4);
    EXPECT_EQ(box("obj-1")->b_patching_rect.width, 60);
    ASSERT_TRUE(redo());
    EXPECT_EQ(box("obj-1")->b_patching_rect.width, 90);
    // A symbol stands where the dictionary belongs, so the message is refused; the empty list
    // below lacks even the flags.
    EXPECT_EQ(send("replace", {L(0), S("notadictionary"), S("obj-1")}), -1);
    EXPECT_EQ(send("replace", {}), -1);
}

TEST_F(UndoEdit, ApplyingAPrototypeReplacesTheBoxUndoably)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(kivtest::sandbox()) / "undo-prototypes";
    // Clears what an interrupted earlier run may have left, so that only the prototype written
    // here can be found.
    fs::remove_all(root);
    fs::create_directories(root / "print");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the folders are gathered.
    std::ofstream(root / "print" / "wide.kivproto")
        << R"({"boxes":[{"box":{"kivclass":"newobj","text":"print p","patching_rect":[0,0,150,22]}}]})";
    short folder = short(kivtest::register_path(root.string()));
    prototype_gatherfolders(&folder, 1);
    five();
    const std::string before = saved_boxes();
    // obj-3 is a print box, which matches the folder name, and the prototype is named by its file
    // name without the extension.
    EXPECT_EQ(jpatchercontroller_applyboxprototype(c_, box("obj-3"), gensym("wide"), 0), 0);
    EXPECT_EQ(box("obj-3")->b_patching_rect.width, 150);
    const std::string name = std::string(jpatchercontroller_localizedname(gensym("applyprototype"))) +
                             " (wide)";
    EXPECT_EQ(jpatchercontroller_topundoname(c_), name);
    EXPECT_EQ(jpatchercontroller_applyboxprototype(c_, box("obj-3"), gensym("missing"), 0), -1);
    // Undoes the applied prototype: the failed call just before must not have left a command on
    // top of it.
    ASSERT_TRUE(undo());
    EXPECT_EQ(saved_boxes(), before);
    // Gathers from no folder at all before the files are deleted, so that later tests do not meet
    // this prototype.
    prototype_gatherfolders(nullptr, 0);
    fs::remove_all(root);
}

// ---------------------------------------------------------------- cords

TEST_F(UndoEdit, ConnectingCompletingAndRemovingCordsUndoAndRedo)
{
    five();
    struct Case {
        const char *name;
        std::function<long()> run;
    };
    _jpatchline *pending = nullptr;
    const std::vector<Case> cases = {
        {"connectobjects",
         [&] { return jpatchercontroller_connectobjects(c_, box("obj-4"), 0, box("obj-3"), 0, nullptr); }},
        {"completeconnection",
         [&] {
             // Drawn from obj-1's outlet 0, its other end still loose.
             atom av[5] = {O(patcher_), O(box("obj-1")), L(0), O(nullptr), L(0)};
             pending = static_cast<_jpatchline *>(
                 object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
             // -2 tells a cord that could not be made from the -1 with which the message refuses
             // its arguments.
             return pending ? send("completeconnection", {O(pending), O(box("obj-5")), L(0)}) : -2;
         }},
        {"removelines",
         [&] {
             _jpatchline *l = jpatcher_getpatchline(patcher_, box("obj-1"), 1, box("obj-3"), 0);
             return send("removelines", {O(l)});
         }},
    };
    // A cord made again goes back to its place in the cord list.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Strings before = cords();
        const long n = commands();
        EXPECT_EQ(k.run(), 0);
        const Strings after = cords();
        EXPECT_NE(after, before);
        EXPECT_EQ(commands(), n + 1);
        ASSERT_TRUE(undo());
        EXPECT_EQ(cords(), before);
        ASSERT_TRUE(redo());
        EXPECT_EQ(cords(), after);
    }
    // An existing connection: no second cord, nothing recorded.
    const long n = commands();
    const atom_long lines = jpatcher_getlinecount(patcher_);
    EXPECT_EQ(jpatchercontroller_connectobjects(c_, box("obj-1"), 0, box("obj-2"), 0, nullptr), 0);
    EXPECT_EQ(commands(), n);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), lines);
    // Completing takes only a cord of this patcher and a box linked here.
    EXPECT_EQ(send("completeconnection", {S("x"), O(box("obj-2")), L(0)}), -1);
    // The cord is a valid one of this patcher; the call fails because the patcher is given where a
    // box is expected.
    EXPECT_EQ(send("completeconnection",
                   {O(jpatcher_getpatchline(patcher_, box("obj-1"), 0, box("obj-2"), 0)),
                    O(patcher_), L(0)}),
              -1);
}

// ------------------------------------------------------ chosen writers

TEST_F(UndoEdit, ChosenBoxesAndCordsAreWrittenByObjectMonikerOrIdentifier)
{
    five();
    _jpatchline *l = jpatcher_getpatchline(patcher_, box("obj-4"), 1, box("obj-5"), 0);
    // Both monikers belong to the caller and are freed at the end of the test.
    object *m = jpatcher_monikerforobject(patcher_, &box("obj-3")->b_ob);
    object *lm = jpatcher_monikerforobject(patcher_, &l->l_ob);
    _dictionary *d = dictionary_new();
    // Mixes a moniker with identifiers and puts obj-3 before obj-1, so the written order can be
    // told from the requested one. obj-99 names no box and is passed over without an error.
    std::vector<atom> boxes = {O(m), S("obj-1"), S("obj-99")};
    EXPECT_EQ(jpatcher_appendboxestodictionary(patcher_, d, 3, boxes.data()), 0);
    std::vector<atom> lines = {O(lm)};
    EXPECT_EQ(jpatcher_appendlinestodictionary(patcher_, d, 1, lines.data()), 0);
    const std::string json = btest::to_json(d);
    EXPECT_LT(json.find("\"obj-1\""), json.find("\"obj-3\"")) << "oldest first";
    EXPECT_EQ(json.find("\"obj-2\""), std::string::npos);
    EXPECT_EQ(json.find("\"obj-99\""), std::string::npos);
    EXPECT_NE(json.find("\"destination\""), std::string::npos);
    // Picking out the chosen boxes and cords must leave no temporary mark in use on the patcher.
    EXPECT_EQ(patcher_->p_tempmark, 0);
    object_free(d);
    atom *out = nullptr;
    // A moniker, a box identifier and a plain cord pointer. The result has one slot per input at
    // the same index, so the box in the middle leaves a gap and does not fail the call.
    std::vector<atom> mixed = {O(lm), S("obj-1"), O(l)};
    ASSERT_EQ(jpatcher_linestodictionaries(patcher_, 3, mixed.data(), &out), 0);
    EXPECT_EQ(atom_gettype(out + 0), A_OBJ);
    EXPECT_EQ(atom_gettype(out + 1), A_NOTHING) << "not a cord: left empty";
    EXPECT_EQ(atom_gettype(out + 2), A_OBJ);
    // The caller owns the two dictionaries and the array itself. The empty slot holds nothing to
    // free.
    object_free(atom_getobj(out));
    object_free(atom_getobj(out + 2));
    sysmem_freeptr(out);
    EXPECT_EQ(jpatcher_linestodictionaries(patcher_, 1, mixed.data(), nullptr), -1);
    object_free(m);
    object_free(lm);
}

} // namespace
