// setclock: the modes' time sources, clocks queued on a setclock running
// at their own times, shadows of a name, refusals, and ticking on the timer
// thread in overdrive while the main thread schedules.
#include "objects_fixture.h"

#include "kernel/sched.h"
#include "kernel/scheduler.h"
#include "kernel/systime.h"

#include <atomic>
#include <cmath>
#include <functional>

using namespace kivtest::atoms;
using objtest::Log;

namespace {

// A clock's owner: records the setclock's time each time its clock runs.
struct Seen {
    object ob;
    // Both pointers are borrowed. The vector is a local of the test and is gone before TearDown,
    // so a clock must not run again by then.
    setclock *on;
    std::vector<double> *times;
};

kivclass *seen_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_seen", nullptr, nullptr, sizeof(Seen), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void seen_tick(Seen *x)
{
    x->times->push_back(setclock_fgettime(x->on));
}

class Setclock : public objtest::Objects {
protected:
    // Clocks go first, since they may still be queued on a setclock and point at an owner. The
    // setclocks follow, newest first, so a shadow goes before the one it shadows; then the owners,
    // which no clock can call any more.
    void TearDown() override
    {
        for (kiv_clock *c : clocks_)
            clock_free(c);
        for (auto it = clocks_made_.rbegin(); it != clocks_made_.rend(); ++it)
            freeobject(*it);
        for (Seen *s : owners_)
            freeobject(s);
        Objects::TearDown();
    }

    setclock *make_setclock(std::vector<atom> args)
    {
        auto *x = static_cast<setclock *>(
            setclock_new(gensym("setclock"), long(args.size()), args.data()));
        if (x)
            clocks_made_.push_back(&x->ob);
        return x;
    }

    // For a setclock from make_setclock that a test frees early. It has to be in the list, and it
    // leaves the list first so that TearDown does not free it again.
    void drop(setclock *x)
    {
        clocks_made_.erase(std::find(clocks_made_.begin(), clocks_made_.end(), &x->ob));
        freeobject(x);
    }

    // A clock whose function records x's time into seen.
    kiv_clock *clock_on(setclock *x, std::vector<double> *seen)
    {
        auto *s = reinterpret_cast<Seen *>(object_alloc(seen_class()));
        s->on = x;
        s->times = seen;
        owners_.push_back(s);
        kiv_clock *c = clock_new(s, kiv::as_method(seen_tick));
        clocks_.push_back(c);
        return c;
    }

    static void float_in(setclock *x, double v) { message(x, "float", v); }

    static void message(setclock *x, const char *s, double v)
    {
        atom a;
        atom_setfloat(&a, v);
        object_method_typed(x, gensym(s), 1, &a, nullptr);
    }

    std::vector<kiv_clock *> clocks_;
    std::vector<object *> clocks_made_;
    std::vector<Seen *> owners_;
};

TEST_F(Setclock, PassRunsDueClocksEachSeeingItsOwnTime)
{
    setclock *x = make_setclock({S("sc_pass")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->mode, SETCLOCK_MODE_PASS);
    EXPECT_EQ(gensym("sc_pass")->thing, x);
    std::vector<double> seen;
    kiv_clock *late = clock_on(x, &seen);
    setclock_fdelay(x, late, 150);
    setclock_fdelay(x, clock_on(x, &seen), 50);
    setclock_fdelay(x, clock_on(x, &seen), 10);
    setclock_fdelay(x, clock_on(x, &seen), 50); // equal times: in the order set
    // The clocks were queued out of order, at 150, 50, 10 and 50, and the move from 0 to 100 has
    // to run the due ones as 10, 50, 50. Each records its due time and not 100, so the setclock
    // steps its time from clock to clock before it settles on 100.
    float_in(x, 100);
    EXPECT_EQ(seen, (std::vector<double>{10, 50, 50}));
    EXPECT_EQ(setclock_fgettime(x), 100);
    EXPECT_EQ(late->list, &x->clocks) << "a clock due later stays queued";
    EXPECT_EQ(late->when, 150);
    setclock_unset(x, late);
    EXPECT_EQ(late->list, nullptr);
    EXPECT_EQ(x->clocks, nullptr);
    float_in(x, 200);
    EXPECT_EQ(seen.size(), 3u) << "an unset clock does not run";
}

TEST_F(Setclock, ModesChangeTheTimeAsTheyShould)
{
    setclock *add = make_setclock({S("sc_add"), S("add")});
    float_in(add, 10);
    float_in(add, 10);
    EXPECT_EQ(setclock_fgettime(add), 20);

    setclock *pass = make_setclock({S("sc_set"), S("pass")});
    message(pass, "set", 50);
    EXPECT_EQ(setclock_fgettime(pass), 50);

    // mul: interval 5 and factor 2 advance 2.5 per tick; "set" adds.
    setclock *mul = make_setclock({S("sc_mul"), S("mul"), L(2)});
    ASSERT_EQ(mul->mode, SETCLOCK_MODE_MUL);
    EXPECT_EQ(mul->rate, 2.5);
    // The starting time is read, not assumed, and the sums build on it: two ticks add 2 * 2.5 = 5,
    // then set adds 50 and ticks once more, for t0 + 57.5.
    double t0 = setclock_fgettime(mul);
    setclock_tick(mul);
    setclock_tick(mul);
    EXPECT_EQ(setclock_fgettime(mul), t0 + 5);
    message(mul, "set", 50);
    EXPECT_EQ(setclock_fgettime(mul), t0 + 5 + 50 + 2.5) << "adds, then ticks once";
    // A factor arriving as "float" changes the rate.
    float_in(mul, 4);
    EXPECT_EQ(mul->rate, 1.25);
    EXPECT_EQ(mul->factor, 4);
}

// The rate follows the clamped interval, not the number sent: with factor 2, ft1 20 gives a rate
// of 10, and -5 gives half of SETCLOCK_INTERVAL_MIN. NaN compares false with every number, so its
// row checks that the clamp still ends at the minimum.
TEST_F(Setclock, TheUpdateIntervalIsClamped)
{
    setclock *x = make_setclock({S("sc_ft1"), S("mul"), L(2)});
    const std::vector<std::pair<double, double>> rows = {{0, SETCLOCK_INTERVAL_MIN},
                                                         {-5, SETCLOCK_INTERVAL_MIN},
                                                         {100000, SETCLOCK_INTERVAL_MAX},
                                                         {20, 20},
                                                         {std::nan(""), SETCLOCK_INTERVAL_MIN}};
    for (const auto &row : rows) {
        message(x, "ft1", row.first);
        EXPECT_EQ(x->interval, row.second) << row.first;
        EXPECT_EQ(x->rate, row.second / 2) << row.first;
    }
}

double s_external = 0;

TEST_F(Setclock, AnExternalJumpMovesQueuedClocksASmallChangeDoesNot)
{
    g_kiv_hooks.external_gettime = [] { return s_external; };
    s_external = 0;
    setclock *x = make_setclock({S("sc_ext"), S("ext")});
    ASSERT_EQ(x->mode, SETCLOCK_MODE_EXT);
    std::vector<double> seen;
    kiv_clock *c = clock_on(x, &seen);
    // Due at 1000. Going from 0 to 400 leaves it there with 600 to go. The jump from 400 to 1400
    // would pass it, so its time moves by the same 1000 and 600 remain. The step of 400 to 1800 is
    // no jump again.
    setclock_fdelay(x, c, 1000);
    s_external = 400;
    setclock_tick(x);
    EXPECT_EQ(c->when, 1000) << "400 ms is no jump";
    EXPECT_EQ(setclock_fgettime(x), 400);
    s_external = 1400;
    setclock_tick(x);
    EXPECT_EQ(c->when, 2000) << "a jump of 1000 keeps the clock's distance";
    s_external = 1800;
    setclock_tick(x);
    EXPECT_EQ(c->when, 2000);
    EXPECT_TRUE(seen.empty());
    // 2100 is 300 after the last tick, too little for a jump, and beyond the clock's 2000. The
    // clock runs and sees 2100, where pass mode would show it its own due time.
    s_external = 2100;
    setclock_tick(x);
    EXPECT_EQ(seen, std::vector<double>{2100}) << "ext mode: the time is the external one";
}

TEST_F(Setclock, InterpAnnouncesTimeUntilTheNextInputAndResetStartsOver)
{
    setclock *x = make_setclock({S("sc_interp"), S("interp")});
    float_in(x, 100);
    float_in(x, 100);
    // The second input ends the first 100 ms: the time is 100, and the next
    // input is due at 200.
    EXPECT_EQ(x->time, 100);
    EXPECT_EQ(x->base, 100);
    std::vector<double> seen;
    setclock_fdelay(x, clock_on(x, &seen), 5);
    // More ticks than the gap needs: the time may climb only to 100 + 100 - 1 = 199 and has to
    // hold there until another input arrives.
    for (int i = 0; i < 1000; i++)
        setclock_tick(x);
    EXPECT_EQ(x->time, 199) << "never past base + last input - 1";
    EXPECT_EQ(seen.size(), 1u) << "the clock due at 105 ran";
    message(x, "reset", 7);
    EXPECT_EQ(x->time, 7);
    EXPECT_EQ(x->base, 7);
    // position carries the time in 1024ths, so reset has to set it along with time and base, here
    // to 7168.
    EXPECT_EQ(x->position, 7 * 1024);
}

// A second setclock of the same name is made but stays behind the first: float and bang on it act
// on the first one's time while that lives. Freeing the first hands the name to the second, which
// then runs in the mode from its own arguments, add.
TEST_F(Setclock, AShadowOutputsItsMastersTimeAndTakesTheNameOver)
{
    setclock *first = make_setclock({S("sc_shadow")});
    setclock *second = make_setclock({S("sc_shadow"), S("add")});
    EXPECT_EQ(second->shadowed, first);
    EXPECT_EQ(gensym("sc_shadow")->thing, first);
    watch(&second->ob);
    float_in(second, 30); // acts on the master (pass mode)
    object_method(second, gensym("bang"));
    EXPECT_EQ(take(), Log{"o0 float 30"});
    EXPECT_EQ(setclock_fgettime(first), 30);
    drop(first);
    EXPECT_EQ(gensym("sc_shadow")->thing, second);
    EXPECT_EQ(second->shadowed, nullptr);
    EXPECT_EQ(second->mode, SETCLOCK_MODE_ADD);
    drop(second);
    EXPECT_EQ(gensym("sc_shadow")->thing, nullptr);
}

// The texts are compared as one list at the end, so the order of the calls matters. A missing or
// numeric name gives null, but an unknown mode or a name held by another object still gives a
// setclock, with an error posted.
TEST_F(Setclock, RefusalsAndErrors)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(make_setclock({}), nullptr);
    EXPECT_EQ(make_setclock({L(3)}), nullptr);
    setclock *bad = make_setclock({S("sc_badmode"), S("bogus")});
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->mode, SETCLOCK_MODE_NONE);
    object *other = keep(objtest::recorder("x"));
    gensym("sc_inuse")->thing = other;
    setclock *inuse = make_setclock({S("sc_inuse")});
    ASSERT_NE(inuse, nullptr);
    EXPECT_EQ(gensym("sc_inuse")->thing, other);
    gensym("sc_inuse")->thing = nullptr;
    setclock *x = make_setclock({S("sc_refuse"), S("mul")});
    object_method(x, gensym("clock"), gensym("sc_nothing"));
    EXPECT_EQ(x->master, nullptr);
    // A clock of an unchained scheduler uses another lock.
    object *own = scheduler_new();
    std::vector<double> seen;
    // The owner can be null because this clock is never queued, so seen_tick is never called with
    // it.
    kiv_clock *c = clock_new_withscheduler(nullptr, kiv::as_method(seen_tick), own);
    setclock_fdelay(x, c, 10);
    EXPECT_EQ(c->list, nullptr);
    clock_free(c);
    freeobject(own);
    EXPECT_EQ(rec.texts(),
              (std::vector<std::string>{"setclock: bad arguments", "setclock: bad arguments",
                                        "setclock: no mode bogus", "sc_inuse in use",
                                        "sc_nothing not a setclock",
                                        "setclock: clock belongs to another scheduler"}));
}

// "_clox" is where the list of every setclock is bound. A setclock of
// that name linked to itself (its free never ended) or shadowed the head;
// a receive of that name was walked as the list when a setclock was freed.
TEST_F(Setclock, TheNameOfTheListIsNoSetclocksName)
{
    kivtest::PostRecorder rec;
    // The receive takes "_clox" first, so the next setclock cannot enter the list: it is made
    // without a mode and does not bind its own name. Both are freed before the loop, which starts
    // from an unbound name.
    object *r = make("receive", {S("_clox")});
    setclock *blocked = make_setclock({S("sc_blocked")});
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->mode, SETCLOCK_MODE_NONE);
    EXPECT_EQ(gensym("sc_blocked")->thing, nullptr);
    drop(blocked);
    made_.erase(std::find(made_.begin(), made_.end(), r));
    freeobject(r);
    EXPECT_EQ(gensym("_clox")->thing, nullptr);

    // The name is asked for once with the list empty and once with another setclock at its head,
    // and either way the binding has to stay as it was. Each round posts one error; the blocked
    // setclock above posted the third.
    for (bool others : {false, true}) {
        setclock *other = others ? make_setclock({S("sc_other")}) : nullptr;
        setclock *x = make_setclock({S("_clox")});
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->mode, SETCLOCK_MODE_NONE);
        EXPECT_EQ(gensym("_clox")->thing, others ? static_cast<void *>(other) : nullptr);
        drop(x);
        if (other)
            drop(other);
        EXPECT_EQ(gensym("_clox")->thing, nullptr);
    }
    EXPECT_EQ(rec.texts(),
              (std::vector<std::string>{"_clox in use", "_clox in use", "_clox in use"}));
}

TEST_F(Setclock, FreeingDropsQueuedClocksAndForgetsAFreedMaster)
{
    setclock *master = make_setclock({S("sc_master")});
    setclock *follower = make_setclock({S("sc_follower"), S("mul")});
    // The clock message ties follower to sc_master by name, and its own tick becomes a clock in
    // the master's queue, beside c. Dropping the master has to empty that queue without running
    // anything and clear follower's pointer to it.
    object_method(follower, gensym("clock"), gensym("sc_master"));
    EXPECT_EQ(follower->master, master);
    EXPECT_EQ(follower->tick->list, &master->clocks) << "its tick runs on the master's time";
    std::vector<double> seen;
    kiv_clock *c = clock_on(master, &seen);
    setclock_fdelay(master, c, 10);
    drop(master);
    EXPECT_EQ(c->list, nullptr);
    EXPECT_EQ(follower->tick->list, nullptr);
    EXPECT_EQ(follower->master, nullptr);
    float_in(follower, 2); // schedules its tick: on the global scheduler now
    EXPECT_NE(follower->tick->list, nullptr);
    EXPECT_TRUE(seen.empty());
    // Without a name the tick goes back to the global scheduler.
    object_method(follower, gensym("clock"), gensym(""));
    EXPECT_EQ(follower->master, nullptr);
}

// A clock's owner that bangs its outlet each time its clock runs, as a
// timing object does on a setclock's time.
struct Banger {
    object ob;
    void *out;
};

kivclass *banger_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("objects_test_banger", nullptr, nullptr, sizeof(Banger), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void banger_tick(Banger *x)
{
    outlet_bang(x->out);
}

// A clock run by the setclock's own tick bangs into something that deletes
// the setclock's box: the tick (or the float or "set" that ticked) stops
// there, reading nothing of the freed setclock, and the clocks queued after
// it, dropped with it, stay quiet. For each mode and each way clocks run.
TEST_F(Setclock, ASetclockFreedByAClockItRunsReadsNothingOfItselfAfterwards)
{
    const auto saved_gettime = g_kiv_hooks.external_gettime;
    g_kiv_hooks.external_gettime = [] { return s_external; };
    struct Row {
        const char *mode;
        double delay;                        // of the clock that frees
        std::function<void(setclock *)> run; // makes its tick run
    };
    // Both clocks have to be due within the one run, or the second would stay quiet for that
    // reason alone. An input of 100 covers 10 and 11; a single mul tick moves only by its rate, so
    // there the clocks are due after 0 and 1.
    const std::vector<Row> rows = {
        {"pass", 10, [](setclock *x) { float_in(x, 100); }},
        {"add", 10, [](setclock *x) { float_in(x, 100); }},
        {"pass", 10, [](setclock *x) { message(x, "set", 100); }},
        {"mul", 0, [](setclock *x) { setclock_tick(x); }},
        {"ext", 10,
         [](setclock *x) {
             s_external = 100;
             setclock_tick(x);
         }},
        {"smpte", 10,
         [](setclock *x) {
             setclock_setsmptetime(100);
             setclock_tick(x);
         }},
        // The second input runs the clocks due by the end of the first.
        {"interp", 5, [](setclock *x) { float_in(x, 100); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode + std::string(" row ") + std::to_string(&row - rows.data()));
        s_external = 0;
        setclock_setsmptetime(0);
        // Not made through make_setclock: the row itself frees it, and TearDown would free it
        // again. The vector is a temporary that lasts until setclock_new has returned.
        auto *x = static_cast<setclock *>(setclock_new(
            gensym("setclock"), 2, std::vector<atom>{S("sc_freedbytick"), S(row.mode)}.data()));
        ASSERT_NE(x, nullptr);
        // The first input only opens a span of 100. The clocks are queued after it, 5 and 6 ahead,
        // and the row's own input closes the span and runs them.
        if (x->mode == SETCLOCK_MODE_INTERP)
            float_in(x, 100);
        weakref *alive = weakref_new(&x->ob);
        kiv_clock *clocks[2];
        // Clock 0 bangs into the freer and clock 1, due 1 ms later, into a recorder. If the tick
        // went on after the free, "after" would show in the log.
        for (int i = 0; i < 2; i++) {
            auto *b = reinterpret_cast<Banger *>(keep(object_alloc(banger_class())));
            b->out = outlet_new(b, nullptr);
            outlet_add(static_cast<outlet *>(b->out),
                       keep(i == 0 ? objtest::freer(&x->ob) : objtest::recorder("after")));
            clocks[i] = clock_new(b, kiv::as_method(banger_tick));
            clocks_.push_back(clocks[i]);
            setclock_fdelay(x, clocks[i], row.delay + i);
        }
        take();
        row.run(x);
        EXPECT_EQ(take(), Log{"freed"});
        EXPECT_EQ(weakref_get(alive), nullptr);
        EXPECT_EQ(clocks[1]->list, nullptr) << "dropped with the setclock";
        EXPECT_EQ(gensym("sc_freedbytick")->thing, nullptr);
        weakref_free(alive);
    }
    setclock_setsmptetime(0);
    g_kiv_hooks.external_gettime = saved_gettime;
}

// ---- threads -------------------------------------------------------------------

struct Ticks {
    object ob;
    std::atomic<long> *count;
    std::atomic<long> *offmain;
};

kivclass *ticks_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_ticks", nullptr, nullptr, sizeof(Ticks), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void ticks_fire(Ticks *x)
{
    (*x->count)++;
    if (!systhread_ismainthread())
        (*x->offmain)++;
}

// The main thread queues, unqueues and reads while the timer thread ticks the setclock, so both
// use its list at the same time. Nothing is checked inside the loop: the test wants at least 40
// clock runs, all of them off the main thread.
TEST(SetclockThreadTest, TicksInOverdriveWhileTheMainThreadSchedules)
{
    objtest::init_classes();
    *g_kiv_hooks.overdrive = 1;
    atom args[3];
    atom_setsym(&args[0], gensym("sc_overdrive"));
    atom_setsym(&args[1], gensym("mul"));
    atom_setlong(&args[2], 1);
    auto *x = static_cast<setclock *>(setclock_new(gensym("setclock"), 3, args));
    ASSERT_NE(x, nullptr);
    std::atomic<long> fired{0};
    std::atomic<long> offmain{0};
    constexpr int kClocks = 8;
    Ticks *owners[kClocks];
    kiv_clock *clocks[kClocks];
    for (int i = 0; i < kClocks; i++) {
        owners[i] = reinterpret_cast<Ticks *>(object_alloc(ticks_class()));
        owners[i]->count = &fired;
        owners[i]->offmain = &offmain;
        clocks[i] = clock_new(owners[i], kiv::as_method(ticks_fire));
    }
    sched_start();
    // Ends at 40 runs or after 2000 rounds with a 1 ms sleep in each, so a timer thread that never
    // fires fails the test and does not hang it.
    for (int round = 0; round < 2000 && fired.load() < 40; round++) {
        for (int i = 0; i < kClocks; i++) {
            if (i % 3 == 0)
                setclock_unset(x, clocks[i]);
            setclock_fdelay(x, clocks[i], double(i % 4));
            (void)setclock_fgettime(x);
        }
        systhread_sleep(1);
    }
    // Closed before the counters are compared: ticks_fire raises count before offmain, so a run
    // caught between the two would make them differ.
    sched_close();
    *g_kiv_hooks.overdrive = 0;
    EXPECT_GE(fired.load(), 40);
    EXPECT_EQ(offmain.load(), fired.load()) << "the timer thread ran the clocks";
    for (int i = 0; i < kClocks; i++) {
        clock_free(clocks[i]);
        freeobject(owners[i]);
    }
    freeobject(x);
}

} // namespace
