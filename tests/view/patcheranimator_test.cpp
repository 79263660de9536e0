// The patcher animator on a clock the tests move: one animator per
// patcher, the calls a task gets, the clock that runs only while tasks
// remain, and targets that add, cancel or free from inside "animate".
#include <gtest/gtest.h>

#include "kiv.h"
#include "kernel/clock.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "support/kernel_fixture.h"
#include "view/patcheranimator.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using kiv::view::patcheranimator_tasks;
using kiv::view::patcheranimator_tick;

// The time in milliseconds that the animator reads through test_now. It moves only when a test or
// tick_at writes it, so elapsed times are exact.
double g_now = 0;
double test_now()
{
    return g_now;
}

// ob has to stay the first member: the pointer from object_alloc is cast to Target, and &t->ob
// serves both as the object handed to the animator and as the key in g_actions.
struct Target {
    object ob;
    char name;
};

// What each target heard: "a 0 0.5" is target a, done 0, progress 0.5.
std::vector<std::string> g_calls;
// What a target does after recording a call.
std::map<object *, std::function<void(object *, long)>> g_actions;

void target_animate(Target *t, void *, long done, double progress)
{
    char row[64];
    // %g drops trailing zeros, so 33 of 100 ms prints as "0.33" and a finished task as "1". The
    // expected rows rely on this exact text.
    std::snprintf(row, sizeof row, "%c %ld %g", t->name, done, progress);
    g_calls.push_back(row);
    auto it = g_actions.find(&t->ob);
    if (it != g_actions.end()) {
        // target_free erases the map entry, which would destroy the stored function while it is
        // still running, so a copy is called. Once it returns, t may be gone and must not be read.
        auto action = it->second; // the action may free the target
        action(&t->ob, done);
    }
}

void target_free(Target *t)
{
    // Without this, a later target allocated at the same address would inherit the action.
    g_actions.erase(&t->ob);
}

kivclass *target_class(bool animates)
{
    static kivclass *with = nullptr, *without = nullptr;
    // c refers to one of the two static slots, so assigning it below fills that slot. Each class
    // is thus registered once per process and reused by later tests.
    kivclass *&c = animates ? with : without;
    if (!c) {
        c = class_new(animates ? "kivanimtarget" : "kivanimmute", nullptr,
                      kivtest::M(target_free), sizeof(Target), nullptr, 0);
        if (animates)
            class_addmethod(c, kivtest::M(target_animate), "animate", A_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    return c;
}

class PatcherAnimatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        kiv::view::patcheranimator_setclock(test_now);
        // Tasks added before a test moves the time start at 1000, so tick_at(1000) shows them
        // progress 0.
        g_now = 1000;
        g_calls.clear();
        g_actions.clear();
        patcher_ = static_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher_, nullptr);
        a_ = jpatcheranimator_get(patcher_);
        ASSERT_NE(a_, nullptr);
    }

    void TearDown() override
    {
        // Slots emptied by free_target are null and skipped. Targets go before the patcher, so
        // tasks may still be pending for them when the animator is freed.
        for (object *t : targets_)
            if (t)
                object_free(t);
        object_free(patcher_);
        kiv::view::patcheranimator_setclock(nullptr);
    }

    object *target(char name, bool animates = true)
    {
        auto *t = reinterpret_cast<Target *>(object_alloc(target_class(animates)));
        t->name = name;
        targets_.push_back(&t->ob);
        return &t->ob;
    }
    // Frees a target the fixture made (its slot forgotten).
    void free_target(object *t)
    {
        // The slot is cleared rather than erased, so TearDown won't free the object a second time.
        for (object *&slot : targets_)
            if (slot == t)
                slot = nullptr;
        object_free(t);
    }

    // Calls the tick directly instead of waiting for the scheduler, so a test decides when each
    // tick happens. a_ must still be alive.
    void tick_at(double now)
    {
        g_now = now;
        patcheranimator_tick(a_);
    }
    kiv_clock *clock() { return reinterpret_cast<_jpatcheranimator *>(a_)->a_clock; }
    // A non-null list is taken to mean that the clock is scheduled.
    bool clock_set() { return clock()->list != nullptr; }

    object *patcher_ = nullptr;
    object *a_ = nullptr;
    std::vector<object *> targets_;
};

using Calls = std::vector<std::string>;

TEST_F(PatcherAnimatorTest, OneAnimatorPerPatcherKeptInItAndFreedWithIt)
{
    EXPECT_EQ(jpatcheranimator_get(patcher_), a_);
    object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(patcher_, gensym("##patcheranimator##"), &found), 0);
    EXPECT_EQ(found, a_);
    object *other = static_cast<object *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    object *b = jpatcheranimator_get(other);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(b, a_);
    // A patcher freed with a task running takes its animator and clock
    // along (LeakSanitizer checks), leaving the target alone.
    jpatcheranimator_addtask(b, target('x'), nullptr, 100);
    object_free(other);
    EXPECT_EQ(jpatcheranimator_get(nullptr), nullptr);
    jpatcheranimator_addtask(nullptr, target('y'), nullptr, 10); // ignored
}

TEST_F(PatcherAnimatorTest, ATaskIsCalledWithItsProgressUntilOneLastCall)
{
    struct Case {
        const char *name;
        double duration;
        std::vector<double> ticks; // times after the start
        Calls calls;
    };
    const Case cases[] = {
        {"duration 0: one last call", 0, {0, 33}, {"t 1 1"}},
        {"100 ms", 100, {0, 33, 66, 99, 132, 165}, {"t 0 0", "t 0 0.33", "t 0 0.66", "t 0 0.99", "t 1 1"}},
        {"a late tick ends it", 50, {0, 400}, {"t 0 0", "t 1 1"}},
        {"exactly the duration is the end", 66, {33, 66}, {"t 0 0.5", "t 1 1"}},
    };
    for (const Case &c : cases) {
        g_calls.clear();
        object *t = target('t');
        g_now = 5000;
        jpatcheranimator_addtask(a_, t, nullptr, c.duration);
        EXPECT_TRUE(clock_set()) << c.name << ": the first task starts the clock";
        // In the 100 ms case six ticks give five calls: 132 is past the end and makes the last
        // call, with progress 1 rather than 1.32, and 165 finds no task left.
        for (double at : c.ticks)
            tick_at(5000 + at);
        EXPECT_EQ(g_calls, c.calls) << c.name;
        EXPECT_TRUE(patcheranimator_tasks(a_).empty()) << c.name;
        EXPECT_FALSE(clock_set()) << c.name << ": no task, no clock";
    }
}

TEST_F(PatcherAnimatorTest, AddingDuringARunKeepsTheClockAndTheNextTickServesIt)
{
    object *a = target('a'), *b = target('b');
    jpatcheranimator_addtask(a_, a, nullptr, 200);
    tick_at(1000);
    ASSERT_TRUE(clock_set());
    const double when = clock()->when;
    g_now = 1010;
    jpatcheranimator_addtask(a_, b, nullptr, 100);
    EXPECT_EQ(clock()->when, when) << "not restarted";
    tick_at(1033);
    // Progress counts from each task's own start: a has run 33 of 200 ms (0.165), b 23 of 100 ms
    // (0.23).
    EXPECT_EQ(g_calls, (Calls{"a 0 0", "a 0 0.165", "b 0 0.23"}));
}

TEST_F(PatcherAnimatorTest, ATargetWithoutAnimateIsDroppedWithoutACall)
{
    object *mute = target('m', false), *t = target('t');
    jpatcheranimator_addtask(a_, mute, nullptr, 100);
    jpatcheranimator_addtask(a_, t, nullptr, 100);
    tick_at(1000);
    EXPECT_EQ(g_calls, (Calls{"t 0 0"}));
    // Asserted, not just expected, because the next line indexes the first task.
    ASSERT_EQ(patcheranimator_tasks(a_).size(), 1u);
    EXPECT_EQ(patcheranimator_tasks(a_)[0].target, t);
}

TEST_F(PatcherAnimatorTest, CancellingRemovesEveryTaskOfTheTargetWithoutALastCall)
{
    object *a = target('a'), *b = target('b');
    jpatcheranimator_addtask(a_, a, nullptr, 100);
    jpatcheranimator_addtask(a_, b, nullptr, 100);
    jpatcheranimator_addtask(a_, a, nullptr, 300);
    jpatcheranimator_canceltasks(a_, a);
    // By 2000 both of a's durations have passed, so a task that survived the cancel would show up
    // as "a 1 1".
    tick_at(2000);
    EXPECT_EQ(g_calls, (Calls{"b 1 1"}));
    jpatcheranimator_canceltasks(a_, b); // none left: nothing happens
    EXPECT_TRUE(patcheranimator_tasks(a_).empty());
}

TEST_F(PatcherAnimatorTest, TargetsMayFreeCancelAndAddFromInsideAnimate)
{
    // a frees itself on its last call; b cancels c, which comes after it;
    // d adds a task for e, which waits for the next tick; f is freed
    // without cancelling and is dropped.
    object *a = target('a'), *b = target('b'), *c = target('c'), *d = target('d'),
           *e = target('e'), *f = target('f');
    g_actions[a] = [this](object *self, long done) {
        if (done)
            free_target(self);
    };
    g_actions[b] = [this, c](object *, long) { jpatcheranimator_canceltasks(a_, c); };
    g_actions[d] = [this, e](object *, long done) {
        // Adding only while d is unfinished queues e once, in the first tick and not again in d's
        // last call.
        if (!done)
            jpatcheranimator_addtask(a_, e, nullptr, 0);
    };
    jpatcheranimator_addtask(a_, a, nullptr, 0);
    jpatcheranimator_addtask(a_, b, nullptr, 100);
    jpatcheranimator_addtask(a_, c, nullptr, 100);
    jpatcheranimator_addtask(a_, d, nullptr, 100);
    jpatcheranimator_addtask(a_, f, nullptr, 100);
    free_target(f);
    tick_at(1000);
    EXPECT_EQ(g_calls, (Calls{"a 1 1", "b 0 0", "d 0 0"}));
    std::vector<object *> left;
    for (const auto &t : patcheranimator_tasks(a_))
        left.push_back(t.target);
    // The tasks keep the order they were added in, with e at the end. a has finished, c was
    // cancelled and f was dropped.
    EXPECT_EQ(left, (std::vector<object *>{b, d, e}));
    EXPECT_TRUE(clock_set());
    g_calls.clear();
    // b and d reach exactly 100 of 100 ms, while e, with duration 0, ends on its first call.
    tick_at(1100);
    EXPECT_EQ(g_calls, (Calls{"b 1 1", "d 1 1", "e 1 1"}));
    EXPECT_TRUE(patcheranimator_tasks(a_).empty());
}

TEST_F(PatcherAnimatorTest, ATargetFreeingThePatcherEndsTheTick)
{
    object *a = target('a'), *b = target('b');
    // Freeing the patcher also frees the animator whose tick is running. The replacement gives
    // TearDown a valid patcher to free, but a_ still points to the old animator and must not be
    // used after this tick.
    g_actions[a] = [this](object *, long) {
        object_free(patcher_);
        patcher_ = static_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    };
    jpatcheranimator_addtask(a_, a, nullptr, 100);
    jpatcheranimator_addtask(a_, b, nullptr, 100);
    tick_at(1000);
    // b's task was due in the same tick, so its missing row shows that the loop stopped after a's
    // call.
    EXPECT_EQ(g_calls, (Calls{"a 0 0"}));
}

} // namespace
