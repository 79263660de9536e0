// The update tick on a scheduler thread while the main thread changes the
// record and a third thread reads its value.
#include "param_fixture.h"

#include <atomic>
#include <thread>

#include "params/param_register.h"
#include "params/param_tick.h"

namespace paramtest {
namespace {

// Runs ticks on one thread while the main thread changes range, steps and long name, and a third
// thread reads the value. The scheduler thread makes 9999 steps, then waits until the main thread
// has restored the settings and loaded the record, and makes one last step. The values in between
// depend on timing, so the checks cover the end state and that the values read stay finite.
class ParamTickThreadTest : public ParamPatcher {};

TEST_F(ParamTickThreadTest, SchedulerTicksWhileTheMainThreadSetsTheRecord)
{
    constexpr int kSteps = 10000;
    _jbox *b = add_box("kivtestparam");
    ASSERT_NE(b, nullptr);
    Owner *owner = owner_of(b);
    param_object *x = make_record(&owner->ob);
    ASSERT_NE(x, nullptr);
    jbox_set_varname(&b->b_ob, S("level"));
    param_object_loadfn(x);
    ASSERT_EQ(x->loaded.load(), 1);

    std::atomic<int> done{0};
    std::atomic<bool> main_done{false};
    std::atomic<bool> stop_reading{false};
    auto step = [x](double target, double t) {
        // The remaining time is 0, so the rate carries the whole difference and one tick reaches
        // the target.
        x->automation_rate.store(target - x->parameter_automation_value.load());
        x->automation_remaining.store(0);
        x->automation_time.store(t);
        param_object_tick(x, 0, t);
    };
    std::thread scheduler([&] {
        for (int i = 1; i < kSteps; i++) {
            step(double(i % 128), double(i));
            done.store(i);
        }
        // Without this wait the last step could meet a record that is unloaded after a rename, or
        // a changed range, and 77.5 might not arrive.
        while (!main_done.load())
            std::this_thread::yield();
        step(77.5, double(kSteps));
    });
    std::thread reader([&] {
        double sum = 0;
        while (!stop_reading.load())
            sum += x->parameter_quilval.load() + double(x->busy.load());
        EXPECT_TRUE(std::isfinite(sum));
    });
    for (int i = 0; done.load() < kSteps - 1; i++) {
        object_attr_setvalueof(&x->p_ob, S("parameter_range"), 2,
                               atoms(i % 2 ? "0 127" : "0 200").data());
        object_attr_setvalueof(&x->p_ob, S("parameter_steps"), 1,
                               atoms(i % 3 ? "0" : "5").data());
        // Every fiftieth round renames the record, which clears loaded until the load that
        // follows; ticks in that gap are dropped.
        if (i % 50 == 0) {
            object_attr_setvalueof(&x->p_ob, S("parameter_longname"), 1,
                                   atoms(i % 100 ? "level" : "volume").data());
            param_object_loadfn(x); // what its queue element runs
        }
    }
    object_attr_setvalueof(&x->p_ob, S("parameter_range"), 2, atoms("0 127").data());
    // Steps must be off for the end value: a half such as 77.5 would otherwise be moved to a step.
    object_attr_setvalueof(&x->p_ob, S("parameter_steps"), 1, atoms("0").data());
    param_object_loadfn(x);
    main_done.store(true);
    scheduler.join();
    stop_reading.store(true);
    reader.join();
    EXPECT_EQ(x->busy.load(), 0);
    EXPECT_EQ(x->loaded.load(), 1);
    EXPECT_EQ(owner->value, 77.5) << "the last value applied";
    object_free(x);
}

} // namespace
} // namespace paramtest
