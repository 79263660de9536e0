// The update tick: automation and modulation ramps, the speed limit on the
// scheduler's logical time, the modulation modes and the guard against
// writing back while writing.
#include "param_fixture.h"

#include "itm_fixture.h"
#include "params/param_tick.h"
#include "params/param_value.h"

namespace paramtest {
namespace {

// Drives the update tick by hand on a record with its own scheduler and counts the writes that
// reach the owner. automate() fills in the rate, remaining time and start time of a ramp, and
// param_object_tick then moves the value to the time it is given. With a speed limit set, a tick
// that comes too early leaves its value to a clock on sched_, so those tests must also move the
// scheduler's time forward.
class ParamTick : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_.scheduler = sched_.get();
        owner_ = new_owner();
        ASSERT_NE(owner_, nullptr);
        x_ = make_record(&owner_->ob);
        ASSERT_NE(x_, nullptr);
        // The flag leaves the scheduler in sched_'s ownership when the record is freed. It is
        // stored before the speed limit clock is made.
        object_obex_storeflags(x_, S("#S"), sched_.get(), HASHTAB_FLAG_NOFREE);
        param_object_make_speedlim_clock(x_, nullptr);
        // An unloaded record ignores ticks, so it is marked loaded here without going through
        // registration. The limit of 0 lets each tick write at once.
        x_->loaded.store(1);
        x_->parameter_speedlim = 0;
    }
    void TearDown() override
    {
        object_free(x_);
        object_free(owner_);
    }
    // An automation step as the hub makes it: towards target over ramp ms
    // (0: one jump), starting at t.
    void automate(double target, double ramp, double t)
    {
        double diff = target - x_->parameter_automation_value.load();
        // The rate is change per millisecond for a ramp, and the whole change for a jump. From 0
        // to 100 over 100 ms it is 1; with ramp 0 it is 100.
        x_->automation_rate.store(ramp > 0 ? diff / ramp : diff);
        x_->automation_remaining.store(ramp);
        x_->automation_time.store(t);
    }
    itmtest::OwnScheduler sched_;
    HubLog log_;
    Owner *owner_ = nullptr;
    param_object *x_ = nullptr;
};

TEST_F(ParamTick, ZeroRampIsAppliedInOneStep)
{
    automate(100, 0, 0);
    param_object_tick(x_, 0, 10);
    EXPECT_EQ(owner_->value, 100);
    EXPECT_EQ(owner_->writes, 1);
    EXPECT_EQ(x_->automation_rate.load(), 0);
    EXPECT_EQ(x_->tick_pending.load(), 0);
    EXPECT_EQ(x_->busy.load(), 0);
}

TEST_F(ParamTick, RampMovesATenthPerTenMilliseconds)
{
    automate(100, 100, 0);
    for (int i = 1; i <= 10; i++) {
        param_object_tick(x_, 0, 10.0 * i);
        EXPECT_NEAR(owner_->value, 10.0 * i, 1e-9) << "tick " << i;
    }
    EXPECT_EQ(x_->automation_rate.load(), 0) << "nothing remains";
    // The rate fell to 0 at 100 ms, so the eleventh tick finds nothing to move and the count stays
    // at 10.
    param_object_tick(x_, 0, 110);
    EXPECT_EQ(owner_->writes, 10) << "a finished ramp writes nothing more";
}

TEST_F(ParamTick, SameTimeTwiceIsOneTickUnlessForced)
{
    automate(50, 0, 0);
    param_object_tick(x_, 0, 10);
    param_object_tick(x_, 0, 10);
    EXPECT_EQ(owner_->writes, 1);
    // The second argument forces the tick: it writes again although the time is the same and no
    // ramp is left.
    param_object_tick(x_, 1, 10);
    EXPECT_EQ(owner_->writes, 2);
}

// Ten jumps to 10, 11 up to 19 arrive at 100, 105 up to 145 ms. The first is written at once, the
// others fall inside the 50 ms limit, and the clock writes the latest value, 19, at 150 ms.
TEST_F(ParamTick, SpeedLimitAppliesTheFirstAtOnceAndTheLastAfterTheLimit)
{
    x_->parameter_speedlim = 50;
    const double start = 100;
    for (int i = 0; i < 10; i++) {
        double t = start + 5 * i;
        // The scheduler's time must match the tick's time, since the wait for the limit runs on
        // that scheduler.
        sched_.set_time(t);
        automate(10.0 + i, 0, t);
        param_object_tick(x_, 0, t);
        if (i == 0)
            EXPECT_EQ(owner_->value, 10) << "the first at once";
    }
    EXPECT_EQ(owner_->writes, 1) << "the rest wait for the limit";
    sched_.run_until(start + 49);
    EXPECT_EQ(owner_->writes, 1);
    sched_.run_until(start + 50);
    EXPECT_EQ(owner_->writes, 2);
    EXPECT_EQ(owner_->value, 19) << "the last value";
    EXPECT_DOUBLE_EQ(x_->last_tick_time.load() - 1000, start + 50) << "50 ms after the first";
}

TEST_F(ParamTick, WriteWhileTheRecordWritesIsIgnored)
{
    param_object_parameter_quilval_setter(x_, 30);
    EXPECT_EQ(owner_->value, 30);
    // This opens the kind of event that marks the record as writing, with state 2. Until it ends,
    // the setter drops 90 and both the owner and the stored value stay at 30.
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_EVENT_VARIANT_BASE + 2, nullptr,
                       &x_->p_ob);
    EXPECT_EQ(param_get_setting_state(x_), 2);
    param_object_parameter_quilval_setter(x_, 90);
    eventcontext_end();
    EXPECT_EQ(owner_->value, 30);
    EXPECT_EQ(x_->parameter_quilval.load(), 30);
}

// The getters look through open events for the newest one that belongs to the record. The event on
// null is passed over, so state 3 and notify 0 still show. The later event with variant 2309 does
// belong to x_ and hides state 3, so the state reads -1. Three events are begun and three ended.
TEST_F(ParamTick, EventsCarryStateAndNotifyFlag)
{
    EXPECT_EQ(param_get_setting_state(x_), -1);
    EXPECT_EQ(param_get_notify_state(x_), 1);
    param_begin_setting_state(x_, 3, 0, 0);
    param_begin_setting_state(nullptr, 1, 1, 0); // another record's event
    EXPECT_EQ(param_get_setting_state(x_), 3);
    EXPECT_EQ(param_get_notify_state(x_), 0);
    eventcontext_end();
    eventcontext *ec = param_begin_setting_state(x_, 9, 1, 2309);
    EXPECT_EQ(ec->ec_variant, 2309 | PARAM_EVENT_NOTIFY);
    EXPECT_EQ(param_get_setting_state(x_), -1) << "another variant";
    eventcontext_end();
    eventcontext_end();
}

struct ModCase {
    long mode;
    double a, m;
    double expect;
};

class ParamModulation : public ParamTick, public ::testing::WithParamInterface<ModCase> {};

// The two inputs are stored directly and tick_finish is called without a ramp, so the result
// depends on the mode and the clipping alone.
TEST_P(ParamModulation, CombinesAutomationAndModulation)
{
    const ModCase &c = GetParam();
    x_->parameter_modmode = int32_t(c.mode);
    x_->parameter_automation_value.store(c.a);
    x_->parameter_modulation_value.store(c.m);
    param_object_tick_finish(x_, 5);
    EXPECT_NEAR(owner_->value, c.expect, 1e-9);
    EXPECT_EQ(x_->last_tick_time.load(), 5);
}

// With the range 0 to 127 the rows work out as follows. Mode 0 ignores modulation. Mode 1 scales
// by (m + 1) / 2, so 60 at 0 gives 30. Mode 2 adds m times the distance to the nearer end: 100 +
// 0.5 * 27 = 113.5. Mode 3 adds m times half the range: 60 + 0.5 * 63.5 = 91.75. Mode 4 adds m
// itself. Sums outside the range are clipped, as 120 + 20 to 127.
INSTANTIATE_TEST_SUITE_P(Table, ParamModulation,
                         ::testing::Values(ModCase{0, 60, 5, 60},
                                           ModCase{1, 60, 1, 60},
                                           ModCase{1, 60, -1, 0},
                                           ModCase{1, 60, 0, 30},
                                           ModCase{2, 40, 0.5, 60},
                                           ModCase{2, 100, 0.5, 113.5},
                                           ModCase{2, 100, 1, 127},
                                           ModCase{3, 60, 0.5, 91.75},
                                           ModCase{3, 60, -2, 0},
                                           ModCase{4, 120, 20, 127},
                                           ModCase{4, 10, -20, 0}));

TEST_F(ParamTick, DeferredValueWaitsForTheMainThreadQueue)
{
    x_->parameter_defer = 1;
    x_->parameter_speedlim = 50;
    sched_.set_time(0);
    automate(10, 0, 0);
    param_object_tick(x_, 0, 100); // applied: beyond the limit, main thread
    automate(20, 0, 100);
    sched_.set_time(110);
    // Ten milliseconds after the last write is inside the limit, so 20 waits for the clock. With
    // defer set, the clock at 150 ms does not write but hands over to the queue, and the owner
    // still shows 10.
    param_object_tick(x_, 0, 110);
    sched_.run_until(150);
    EXPECT_EQ(owner_->value, 10) << "deferred to the queue";
    for (int i = 0; i < 10; i++)
        sched_dequeue();
    EXPECT_EQ(owner_->value, 20);
}

// Both ticks are forced, which shows that force does not get past the loaded and busy checks.
TEST_F(ParamTick, BusyOrUnloadedRecordsDoNotTick)
{
    automate(100, 0, 0);
    x_->loaded.store(0);
    param_object_tick(x_, 1, 10);
    x_->loaded.store(1);
    x_->busy.store(1);
    param_object_tick(x_, 1, 20);
    x_->busy.store(0);
    EXPECT_EQ(owner_->writes, 0);
}

} // namespace
} // namespace paramtest
