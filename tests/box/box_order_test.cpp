// Z-order, scripting names, redraw marks and the notifications that reach
// the patcher's views.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "box/box_fixture.h"
#include "patcher/jpatcher_query.h"
#include "support/atoms.h"

using namespace btest;

namespace {

// The unnamed namespace keeps this helper local to the file, so the helper of the same name in the
// notification test does not clash with it.
long count_rows(const FakeView *v, const std::string &row)
{
    return std::count(v->rows->begin(), v->rows->end(), row);
}

} // namespace

class BoxOrderTest : public BoxTest {
protected:
    // Background P, Q and foreground R, S, in that order from index 0.
    void make_pqrs()
    {
        // The boxes are made in reverse because each one goes below its group: S gives [S], R
        // gives [R, S], Q gives [Q, R, S] and P gives [P, Q, R, S].
        s_ = make(R"({"kivclass":"kivtestbox","id":"S"})");
        r_ = make(R"({"kivclass":"kivtestbox","id":"R"})");
        q_ = make(R"({"kivclass":"kivtestbox","id":"Q","background":1})");
        p_ = make(R"({"kivclass":"kivtestbox","id":"P","background":1})");
        // Fatal assertions need a function returning void, which is why the boxes are handed over
        // through members and not as a result.
        ASSERT_TRUE(p_ && q_ && r_ && s_);
        // New boxes come in at the bottom of their group.
        ASSERT_EQ(order(), (std::vector<std::string>{"P", "Q", "R", "S"}));
    }
    _jbox *p_ = nullptr, *q_ = nullptr, *r_ = nullptr, *s_ = nullptr;
};

TEST_F(BoxOrderTest, MovesKeepTheBackgroundGroupFirst)
{
    make_pqrs();
    FakeView *v = view(patcher_, true);
    // P goes to the front of its own group only: it passes Q and stops before R, moving from index
    // 0 to 1.
    EXPECT_EQ(jbox_bringtofront(p_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"Q", "P", "R", "S"}));
    // S goes to the bottom of the foreground, index 2, and not to index 0, where the background
    // group starts.
    EXPECT_EQ(jbox_sendtoback(s_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"Q", "P", "S", "R"}));
    // Earlier moves have left rows of their own; after this clear the count below belongs to the
    // next call alone.
    v->rows->clear();
    EXPECT_EQ(jbox_bringforward(r_), 0); // last already: no move, still told
    EXPECT_EQ(order(), (std::vector<std::string>{"Q", "P", "S", "R"}));
    EXPECT_EQ(count_rows(v, "zorder R"), 1);
    // The lowest foreground box does not sink into the background.
    EXPECT_EQ(jbox_sendbackward(s_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"Q", "P", "S", "R"}));
    EXPECT_EQ(jbox_sendbackward(p_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "Q", "S", "R"}));
    // At index 0 the answer is -1, while S, held back by the edge of its group at index 2,
    // answered 0 with the order unchanged. A result of 0 therefore does not prove that a box
    // moved.
    EXPECT_EQ(jbox_sendbackward(p_), -1);
    // The order is now P, Q, S, R. S and Q stand at the inner edges of their groups, so neither
    // may cross, while R and P still have a neighbour of their own group to pass.
    EXPECT_FALSE(jbox_canmovebackward(s_));
    EXPECT_TRUE(jbox_canmovebackward(r_));
    EXPECT_FALSE(jbox_canmoveforward(q_));
    EXPECT_TRUE(jbox_canmoveforward(p_));
    EXPECT_FALSE(jbox_canmoveforward(r_));
}

TEST_F(BoxOrderTest, NewForegroundBoxLandsAboveTheBackgroundGroup)
{
    make_pqrs();
    // Without a background flag T enters at the bottom of the foreground, index 2, right after Q.
    _jbox *t = make(R"({"kivclass":"kivtestbox","id":"T"})");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "Q", "T", "R", "S"}));
    // "orderfront" overrides the usual entry at the bottom of the group and puts U last of all.
    _jbox *u = make(R"({"kivclass":"kivtestbox","id":"U","orderfront":1})");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(order().back(), "U");
}

TEST_F(BoxOrderTest, OrderBeforeAfterAndSteps)
{
    make_pqrs();
    // The first argument is the box that moves and the second is the reference, which keeps its
    // place among the others.
    EXPECT_EQ(jbox_orderafter(r_, s_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "Q", "S", "R"}));
    EXPECT_EQ(jbox_orderbefore(r_, s_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "Q", "R", "S"}));
    EXPECT_EQ(jbox_orderincrement(p_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"Q", "P", "R", "S"}));
    EXPECT_EQ(jbox_orderdecrement(p_), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "Q", "R", "S"}));
    // Stepping past either end answers -1, unlike jbox_bringforward, which answers 0 for a box
    // that is already last.
    EXPECT_EQ(jbox_orderincrement(s_), -1);
    EXPECT_EQ(jbox_orderdecrement(p_), -1);
    // A box of another patcher cannot be a reference.
    _jpatcher *other = keep(new_patcher());
    _jbox *x = make(R"({"kivclass":"kivtestbox","id":"X"})", other);
    ASSERT_NE(x, nullptr);
    // The refused call must leave R where it was; the order checked at the end of the test still
    // has R before S.
    EXPECT_EQ(jbox_orderafter(r_, x), -1);
    // "orderbefore" in a dictionary places the new box.
    _jbox *y = make(R"({"kivclass":"kivtestbox","id":"Y","orderbefore":"Q"})");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "Y", "Q", "R", "S"}));
}

TEST_F(BoxOrderTest, BackgroundChangeMovesToTheBottomOfTheNewGroup)
{
    make_pqrs();
    // The view is not visible, and the "background" row is still expected: unlike redraws, this
    // notification does not wait for a visible view.
    FakeView *v = view(patcher_, false);
    EXPECT_EQ(object_attr_setlong(&s_->b_ob, gensym("background"), 1), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"S", "P", "Q", "R"}));
    EXPECT_EQ(count_rows(v, "background S"), 1);
    // P leaves index 1 and enters the foreground at its bottom, just before R, so the order S, P,
    // Q, R becomes S, Q, P, R.
    EXPECT_EQ(object_attr_setlong(&p_->b_ob, gensym("background"), 0), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"S", "Q", "P", "R"}));
}

// The patcher keeps the size of the background group as boxes come, go and
// change groups: after every step its count, its "bgcount" attribute and a
// walk of the list agree, and the group still stands first.
TEST_F(BoxOrderTest, TheBackgroundCountFollowsBoxesAndFlags)
{
    make_pqrs();
    // Holds the boxes that are alive, by identifier. The steps below add to it and erase from it,
    // so each step depends on those before it.
    std::map<std::string, _jbox *> boxes{{"P", p_}, {"Q", q_}, {"R", r_}, {"S", s_}};
    auto set = [&](const char *id, long on) {
        // The parameters are captured by value because they are gone once the outer lambda
        // returns; the map is captured by reference and lives as long as the test.
        return [&, id, on] {
            object_attr_setlong(&boxes[id]->b_ob, gensym("background"), on);
        };
    };
    auto add = [&](const char *id, long on) {
        return [&, id, on] {
            const std::string json = std::string(R"({"kivclass":"kivtestbox","id":")") + id +
                                     R"(","background":)" + std::to_string(on) + "}";
            boxes[id] = make(json.c_str());
        };
    };
    auto remove = [&](const char *id) {
        return [&, id] {
            object_free(&boxes[id]->b_ob);
            // The freed box has to leave the map too, since the last step walks the map and would
            // otherwise set an attribute on freed memory.
            boxes.erase(id);
        };
    };
    struct Step {
        const char *what;
        std::function<void()> run;
        // The size of the background group expected after the step. It starts at 2 with P and Q,
        // and goes to 3 when R joins, 2 when P leaves, 1 when Q is freed and 2 when T arrives; the
        // final step brings it to 0.
        long count;
    } steps[] = {
        {"made", [] {}, 2},
        {"R to the background", set("R", 1), 3},
        {"R again (no change)", set("R", 1), 3},
        {"P to the foreground", set("P", 0), 2},
        {"a background box freed", remove("Q"), 1},
        {"a foreground box freed", remove("S"), 1},
        {"a new background box", add("T", 1), 2},
        {"a new foreground box", add("U", 0), 2},
        {"T to the front of its group", [&] { jbox_bringtofront(boxes["T"]); }, 2},
        {"U to the back of its group", [&] { jbox_sendtoback(boxes["U"]); }, 2},
        {"a box set to the background, then freed", [&] { set("U", 1)(); remove("U")(); }, 2},
        {"every box to the foreground",
         [&] {
             // Only the boxes still in the map are visited, here R, P and T, so the count falls to
             // 0.
             for (auto &[id, b] : boxes)
                 object_attr_setlong(&b->b_ob, gensym("background"), 0);
         },
         0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        long walked = 0;
        // in_background stays true until the first foreground box. A background box met after that
        // clears grouped: flags 1, 0, 1 fail at the third box, while 1, 1, 0 pass.
        bool grouped = true, in_background = true;
        for (const std::string &id : order()) {
            // order() gives identifiers, so each box is looked up again, which also checks that
            // the identifiers still lead to live boxes.
            _jbox *b = jpatcher_getboxfromid(patcher_, gensym(id.c_str()));
            ASSERT_NE(b, nullptr) << id;
            walked += b->b_background ? 1 : 0;
            grouped = grouped && (in_background || !b->b_background);
            in_background = in_background && b->b_background;
        }
        EXPECT_EQ(jpatcher_getbgboxcount(patcher_), step.count);
        EXPECT_EQ(walked, step.count);
        EXPECT_EQ(object_attr_getlong(&patcher_->p_ob, gensym("bgcount")), step.count);
        EXPECT_TRUE(grouped);
    }
}

TEST_F(BoxOrderTest, ReorderingDuringAWalkIsRetriedLater)
{
    make_pqrs();
    // The callback captures nothing, so the box and the answer travel through its argument. The
    // answer starts at -2, a value the calls in these tests do not return, so a callback that
    // never met the box would show.
    struct Walk {
        _jbox *box;
        long answer;
    } walk{p_, -2};
    linklist_funall(
        patcher_->p_boxes,
        [](void *o, void *arg) -> long {
            auto *w = static_cast<Walk *>(arg);
            if (o == w->box)
                w->answer = jbox_bringtofront(w->box);
            return 0;
        },
        &walk);
    // The call answers 0 at once although the list is still unchanged; the move shows only after
    // the pump. A caller that reorders during a walk cannot rely on seeing the new order straight
    // away.
    EXPECT_EQ(walk.answer, 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "Q", "R", "S"}));
    pump();
    EXPECT_EQ(order(), (std::vector<std::string>{"Q", "P", "R", "S"}));
}

TEST_F(BoxOrderTest, ScriptingNamesAreMadeUnique)
{
    _jbox *a = make(R"({"kivclass":"kivtestbox","varname":"osc"})");
    _jbox *b = make(R"({"kivclass":"kivtestbox","varname":"osc"})");
    ASSERT_TRUE(a && b);
    // The second box asking for "osc" is not refused: it gets the base name with the first free
    // number.
    EXPECT_STREQ(b->b_varname->name, "osc[1]");
    EXPECT_EQ(jpatcher_getboxfromvarname(patcher_, gensym("osc[1]")), b);
    _jbox *c = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(c, nullptr);
    // A bracketed name that is taken gives the base name and the first
    // free number.
    EXPECT_EQ(jbox_setname(c, gensym("osc[1]")), 0);
    EXPECT_STREQ(c->b_varname->name, "osc[2]");
    // Asking again for a name the box already got changes nothing.
    EXPECT_EQ(jbox_setname(b, gensym("osc")), 0);
    EXPECT_STREQ(b->b_varname->name, "osc[1]");
    // A name of 600 characters is cut so that the candidate fits.
    std::string big(600, 'n');
    _jbox *d = make(R"({"kivclass":"kivtestbox"})");
    _jbox *e = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_TRUE(d && e);
    jbox_setname(d, gensym(big.c_str()));
    jbox_setname(e, gensym(big.c_str()));
    // The name must hold at most 511 characters, its suffix included, so no more than 508 of the
    // 600 are left before "[1]".
    EXPECT_LE(std::strlen(e->b_varname->name), 511u);
    // Points at the last three characters, to show that the long base is cut and not the number.
    EXPECT_STREQ(e->b_varname->name + std::strlen(e->b_varname->name) - 3, "[1]");
}

TEST_F(BoxOrderTest, AnIdentifierTakenByAnotherBoxIsRefused)
{
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"B"})");
    ASSERT_TRUE(a && b);
    // Drops anything posted while the boxes were made, so the refusal must be the only message.
    posts_->clear();
    EXPECT_NE(object_attr_setsym(&b->b_ob, gensym("id"), gensym("A")), 0);
    EXPECT_STREQ(b->b_id->name, "B");
    EXPECT_EQ(posts_->texts(), std::vector<std::string>{"id A is taken by another box"});
    EXPECT_EQ(jpatcher_getboxfromid(patcher_, gensym("A")), a);
    EXPECT_EQ(jpatcher_getboxfromid(patcher_, gensym("B")), b);
    // With b gone, a is still found by its identifier.
    object_free(b);
    // Had the refused identifier been entered for the second box, freeing that box could have
    // taken the first box's entry with it.
    EXPECT_EQ(jpatcher_getboxfromid(patcher_, gensym("A")), a);
    // A box's own identifier, or a free one, is taken as before.
    EXPECT_EQ(object_attr_setsym(&a->b_ob, gensym("id"), gensym("A")), 0);
    EXPECT_EQ(object_attr_setsym(&a->b_ob, gensym("id"), gensym("B")), 0);
    EXPECT_EQ(jpatcher_getboxfromid(patcher_, gensym("B")), a);
    // After the change the old identifier must lead nowhere, or it could never be given to another
    // box.
    EXPECT_EQ(jpatcher_getboxfromid(patcher_, gensym("A")), nullptr);
}

TEST_F(BoxOrderTest, ScriptingNameNotificationsReachTheViews)
{
    FakeView *v = view(patcher_, false);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    ASSERT_NE(a, nullptr);
    jbox_setname(a, gensym("first"));
    jbox_setname(a, gensym("second"));
    // The first name gives one "varname_set"; the second gives one "varname_unset" for the old
    // name and another "varname_set", making two and one.
    EXPECT_EQ(count_rows(v, "varname_set A"), 2);
    EXPECT_EQ(count_rows(v, "varname_unset A"), 1);
    EXPECT_EQ(count_rows(v, "newobject A"), 1);
}

TEST_F(BoxOrderTest, RedrawRequestsCoalesce)
{
    FakeView *v = view(patcher_, true);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    ASSERT_NE(a, nullptr);
    pump();
    v->rows->clear();
    jbox_redrawcontents(a);
    jbox_redraw(a);
    pump();
    // Two requests before a pump give one row, and its kind is that of the later request. Here the
    // whole redraw came last; in the second half the contents redraw does.
    EXPECT_EQ(*v->rows, (std::vector<std::string>{"redraw A"}));
    v->rows->clear();
    jbox_redraw(a);
    jbox_redrawcontents(a);
    pump();
    EXPECT_EQ(*v->rows, (std::vector<std::string>{"redrawcontents A"}));
    // The mark must be back at 0 once the row is sent.
    EXPECT_EQ(a->b_pending_redraw, 0);
}

TEST_F(BoxOrderTest, RedrawIsQueuedOnlyWhileAViewIsVisible)
{
    FakeView *v = view(patcher_, false);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    ASSERT_NE(a, nullptr);
    pump();
    v->rows->clear();
    jbox_redraw(a);
    pump();
    EXPECT_TRUE(v->rows->empty());
    EXPECT_EQ(a->b_pending_redraw, JBOX_REDRAW_WHOLE); // marked, not sent
    // Becoming visible sends nothing by itself in this test: the next request does. It also
    // replaces the mark left from before, so one "redrawcontents" row comes out and no "redraw"
    // row.
    v->visible = 1;
    jbox_redrawcontents(a);
    pump();
    EXPECT_EQ(*v->rows, (std::vector<std::string>{"redrawcontents A"}));
}

TEST_F(BoxOrderTest, PatcherShownInABoxCountsAsVisible)
{
    // This view shows the outer patcher; the inner one gets no view of its own and can only count
    // as visible through its holder.
    view(patcher_, true);
    _jbox *holder = make(R"({"kivclass":"bpatcher","id":"H"})", nullptr, "bpatcher");
    ASSERT_NE(holder, nullptr);
    _jpatcher *inner = keep(new_patcher());
    jpatcher_set_box(inner, holder);
    EXPECT_TRUE(jpatcher_hasvisibleview(&inner->p_ob));
    // Held by any other box, it is not.
    _jbox *plain = make(R"({"kivclass":"kivtestbox","id":"K"})");
    jpatcher_set_box(inner, plain);
    EXPECT_FALSE(jpatcher_hasvisibleview(&inner->p_ob));
    // Unlinks the two before teardown, so the inner patcher does not keep a pointer to a box that
    // belongs to the other patcher.
    jpatcher_set_box(inner, nullptr);
}

TEST_F(BoxOrderTest, IgnoreClickDisablesTheAnnotation)
{
    _jbox *a = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(object_attr_getdisabled(&a->b_ob, gensym("annotation")));
    object_attr_setlong(&a->b_ob, gensym("ignoreclick"), 1);
    EXPECT_TRUE(object_attr_getdisabled(&a->b_ob, gensym("annotation")));
    // The annotation must come back when clicks are accepted again, so the disabling follows the
    // flag in both directions.
    object_attr_setlong(&a->b_ob, gensym("ignoreclick"), 0);
    EXPECT_FALSE(object_attr_getdisabled(&a->b_ob, gensym("annotation")));
}

TEST_F(BoxOrderTest, FreeReachesTheViewOnce)
{
    FakeView *v = view(patcher_, true);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    ASSERT_NE(a, nullptr);
    object_free(a);
    // Exactly one row, however many stages the freeing goes through.
    EXPECT_EQ(count_rows(v, "free A"), 1);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 0);
}

TEST_F(BoxOrderTest, PaintAttributesRedraw)
{
    FakeView *v = view(patcher_, true);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    ASSERT_NE(a, nullptr);
    pump();
    v->rows->clear();
    // No redraw is asked for here: setting the attribute has to cause it.
    object_attr_setfloat(&a->b_ob, gensym("fontsize"), 20);
    pump();
    EXPECT_EQ(count_rows(v, "redraw A"), 1);
}

// Redraw requests from other threads only mark the box; the notification
// goes out on the main thread.
class BoxRedrawThreadTest : public BoxTest {};

TEST_F(BoxRedrawThreadTest, RequestsFromOtherThreadsAreSentOnTheMainThread)
{
    FakeView *v = view(patcher_, true);
    _jbox *a = make(R"({"kivclass":"kivtestbox","id":"A"})");
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"B"})");
    ASSERT_TRUE(a && b);
    pump();
    v->rows->clear();
    std::vector<std::thread> threads;
    // Odd threads ask for the first box and even ones for the second, 200 times each, so each box
    // gets 400 requests from two threads, alternating between kinds 1 and 2.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([a, b, t] {
            for (int i = 0; i < 200; i++) {
                jbox_redraw_imp(t % 2 ? a : b, 1 + (i % 2));
            }
        });
    for (auto &t : threads)
        t.join();
    pump();
    pump();
    // Each box is reported, and each report is one of the two kinds.
    long a_rows = 0, b_rows = 0;
    for (const auto &row : *v->rows) {
        // rfind with position 0 tests for a prefix. The space after "redraw" keeps it from
        // matching "redrawcontents" as well.
        EXPECT_TRUE(row.rfind("redraw ", 0) == 0 || row.rfind("redrawcontents ", 0) == 0) << row;
        // The identifiers are single letters at the end of the row, so the last character tells
        // which box it belongs to.
        a_rows += row.back() == 'A';
        b_rows += row.back() == 'B';
    }
    // Only a lower bound and either kind are accepted, because the interleaving of the threads
    // decides which request comes last.
    EXPECT_GE(a_rows, 1);
    EXPECT_GE(b_rows, 1);
    EXPECT_EQ(a->b_pending_redraw, 0);
    EXPECT_EQ(b->b_pending_redraw, 0);
}
