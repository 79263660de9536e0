// Time values of an owner in a plug-in context, so that its transport runs
// on a scheduler whose time the test sets: scheduling fixed and musical
// values, quantizing, the rate limit, signature changes, the transport
// attribute, the atom limit of time_setvalue, the attributes of
// class_time_addattr and the phase.
#include "itm_fixture.h"

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/clock.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "kernel/method_cast.h"

using namespace itmtest;

namespace {

// An object carrying time values.
struct Owner {
    // The object header must stay the first member, because object_alloc returns an object pointer
    // that is cast straight to Owner.
    object ob;
    timevalue *value;
    // Where both methods below record their calls. The owner doesn't own it: it points to the
    // fixture's log_, or to a local vector in the custom callback test.
    std::vector<std::string> *log;
    // What the owner answers to "canschedule"; a permanent value with tf_askowner stays
    // unscheduled when this is 0.
    long canschedule;
    double mirrored; // "mirror": the value in ms, by time_listen
};

constexpr long kClassFlags = tf_lookahead | tf_ownclock | tf_transportattr | tf_eventlistattr;

void owner_free(Owner *x)
{
    // The owner owns its time value. A test that frees the value earlier must clear the pointer,
    // or it would be freed a second time here.
    object_free(x->value);
}

void owner_callback(Owner *x, long defer)
{
    // The argument is the value's defer setting, so the log reads "call 0" or "call 1".
    x->log->push_back("call " + std::to_string(defer));
}

long owner_canschedule(Owner *x, symbol *)
{
    return x->canschedule;
}

void owner_reschedule(Owner *x, timevalue *v)
{
    // Logs the name of the value, so that an owner with two time values shows which of them was
    // rescheduled.
    x->log->push_back(std::string("reschedule ") + v->name->name);
}

kivclass *owner_class()
{
    // The static local runs the lambda on the first call only, so the class is built and
    // registered once however many tests ask for it.
    static kivclass *c = [] {
        kivclass *k = class_new("itmtest_timeowner", nullptr, kiv::as_method(owner_free),
                                sizeof(Owner), nullptr, 0);
        class_addmethod(k, kiv::as_method(owner_canschedule), "canschedule", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_reschedule), "reschedule", A_CANT, 0);
        // Three flag sets give three different unit lists, which AddedAttributesCarryTheirSettings
        // checks. The lookahead, defer, transport and eventlist attributes that the tests use are
        // not added by hand: they come with these calls.
        class_time_addattr(k, "interval", "Interval", kClassFlags);
        class_time_addattr(k, "grid", "Grid", tf_musicalonly);
        class_time_addattr(k, "period", nullptr, tf_clockonly);
        // A plain double at a fixed offset, which time_listen later reaches by the name "mirror".
        class_addattr(k, attr_offset_new("mirror", gensym("float64"), 0, nullptr, nullptr,
                                         offsetof(Owner, mirrored)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Turns texts into the atoms of a message: a text that is a number as a whole becomes a float,
// anything else a symbol.
std::vector<atom> atoms(std::initializer_list<const char *> texts)
{
    std::vector<atom> out;
    for (const char *t : texts) {
        atom a;
        char *end = nullptr;
        const double v = std::strtod(t, &end);
        // strtod has to consume the whole text: "500" becomes a float, while "4n" stops at the n
        // and "2.1.0" at the second dot, so both stay symbols. The last test catches empty text,
        // where end also points at a terminating 0.
        if (end && *end == 0 && end != t)
            atom_setfloat(&a, v);
        else
            atom_setsym(&a, gensym(t));
        out.push_back(a);
    }
    return out;
}

// Joins atoms with single spaces. Numbers go through std::to_string of a double, so integers too
// get six decimals: a 1 reads "1.000000", which is the form the expectations below use.
std::string text_of(long ac, atom *av)
{
    std::string out;
    for (long i = 0; i < ac; i++) {
        if (i)
            out += " ";
        if (atom_gettype(av + i) == A_SYM)
            out += atom_getsym(av + i)->name;
        else
            out += std::to_string(atom_getfloat(av + i));
    }
    return out;
}

class TimeValues : public ::testing::Test {
protected:
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the plug-in context and its
        // scheduler still exist while the owners are freed.
        OnScheduler on(plug_.sched.get());
        for (Owner *o : owners_)
            object_free(o);
    }

    // An owner on the plug-in context's scheduler with a time value
    // "interval" of these flags (none: no value).
    Owner *owner(long flags, bool withvalue = true)
    {
        OnScheduler on(plug_.sched.get());
        auto *o = reinterpret_cast<Owner *>(object_alloc(owner_class()));
        o->log = &log_;
        o->canschedule = 1;
        // The scheduler is stored on the owner before its time value is made; the first test then
        // expects the value's transport to run on this scheduler.
        object_obex_store(o, S("#S"), plug_.sched.get());
        if (withvalue)
            o->value = time_new(&o->ob, S("interval"), kiv::as_method(owner_callback), flags);
        // TearDown frees what is listed here, so a test must not free an owner itself. A second
        // time value it makes is its own to free, since an owner frees only the one in its value
        // field.
        owners_.push_back(o);
        return o;
    }
    // Passes the whole value as atoms with no selector. Tests that call time_setvalue with a
    // symbol and no atoms cover the other form, where the selector itself is the value.
    void set(timevalue *v, std::initializer_list<const char *> texts)
    {
        std::vector<atom> av = atoms(texts);
        time_setvalue(v, nullptr, static_cast<long>(av.size()), av.data());
    }
    std::string attr_text(Owner *o, const char *name)
    {
        long ac = 0;
        atom *av = nullptr;
        // Starting from a count of 0 and a null pointer asks the getter to allocate the atoms,
        // which are then freed here once their text is taken.
        object_attr_getvalueof(&o->ob, S(name), &ac, &av);
        std::string t = text_of(ac, av);
        if (av)
            sysmem_freeptr(av);
        return t;
    }
    double now() const { return plug_.sched.time(); }

    PlugContext plug_;
    std::vector<Owner *> owners_;
    // Shared by the owners of one test; each test gets a fresh fixture and so starts with an empty
    // log.
    std::vector<std::string> log_;
};

TEST_F(TimeValues, FixedValueSetsTheKernelClockMusicalOneTheTickClock)
{
    Owner *o = owner(tf_clock);
    timevalue *v = o->value;
    itm *t = time_getitm(v);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_scheduler, plug_.sched.get()) << "the owner's own transport";
    OnScheduler on(plug_.sched.get());
    itm_resume(t);

    set(v, {"500", "ms"});
    EXPECT_TRUE(time_isfixedunit(v));
    time_schedule(v, nullptr);
    double base = 0;
    scheduler_gettime(plug_.sched.get(), &base);
    // A fixed value goes on the kernel clock, whose due time is absolute in milliseconds: the
    // current time plus 500.
    EXPECT_EQ(v->kernelclock->when, base + 500);

    // The same time value switches from fixed to musical. A quarter note is 480 ticks, which at
    // 120 beats a minute last 60000 / 120 = 500 ms.
    time_setvalue(v, S("4n"), 0, nullptr);
    EXPECT_FALSE(time_isfixedunit(v));
    EXPECT_EQ(time_getticks(v), 480);
    EXPECT_EQ(time_getms(v), 500);
    time_schedule(v, nullptr);
    // Two clocks are involved: the value's own tick clock holds a position in ticks, and the
    // transport's clock holds the kernel time in ms at which that position is reached. The
    // scheduler's time has not moved, so base still holds.
    EXPECT_EQ(v->tickclock->when, itm_getticks(t) + 480);
    EXPECT_EQ(t->m_tickclock->when, base + 500) << "480 ticks at 120 are 500 ms";
    time_stop(v);
    EXPECT_EQ(v->tickclock->installed, nullptr);
}

TEST_F(TimeValues, QuantizeGoesToTheNextGridPoint)
{
    Owner *o = owner(tf_clock);
    timevalue *v = o->value;
    itm *t = time_getitm(v);
    // The grid is a second time value of the same owner, without a callback. It only supplies the
    // quantum and is freed at the end of the test, before TearDown frees the owner.
    timevalue *q = time_new(&o->ob, S("grid"), nullptr, 0);
    time_setvalue(q, S("4n"), 0, nullptr);
    set(v, {"0", "ticks"});
    // The delay is the distance to the next multiple of 480. From 1000 that is 1440 - 1000 = 440;
    // at 1440 the position is already on the grid, so the delay is 0 rather than a full 480.
    const struct {
        double at, delay;
    } cases[] = {{1000, 440}, {1200, 240}, {1190, 250}, {1440, 0}};
    OnScheduler on(plug_.sched.get());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        itm_seek(t, itm_getticks(t), c.at);
        EXPECT_DOUBLE_EQ(time_calcquantize(v, t, q), c.delay);
        // The value itself is 0 ticks, so the due position is the grid point alone: 1190 + 250 =
        // 1440.
        time_now(v, q);
        EXPECT_DOUBLE_EQ(v->tickclock->when, c.at + c.delay);
        EXPECT_EQ(v->tickclock->quantum, 480);
    }
    object_free(q);
}

TEST_F(TimeValues, RateLimitRunsOneCallAValue)
{
    Owner *o = owner(tf_clock | tf_ownclock);
    timevalue *v = o->value;
    itm *t = time_getitm(v);
    OnScheduler on(plug_.sched.get());
    // At 125 beats a minute a quarter lasts 60000 / 125 = 480 ms, the same number as its 480
    // ticks. The scheduler times below can therefore be read as ticks.
    object_attr_setfloat(&t->ob, S("tempo"), 125); // a tick a millisecond
    itm_resume(t);
    set(v, {"480", "ticks"});

    time_schedule_limit(v, nullptr);
    EXPECT_EQ(log_, std::vector<std::string>{"call 0"}) << "the first call at once";
    // Tick 100 is inside the 480 ticks that follow the first call, so this request has to wait
    // until 480 and is marked pending.
    plug_.sched.set_time(100);
    time_schedule_limit(v, nullptr);
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_TRUE(v->pending);
    EXPECT_EQ(v->tickclock->when, 480);
    plug_.sched.set_time(200);
    time_schedule_limit(v, nullptr);
    EXPECT_EQ(v->tickclock->when, 480) << "a call while one waits does nothing";
    plug_.sched.run_until(479);
    EXPECT_EQ(log_.size(), 1u);
    plug_.sched.run_until(480);
    EXPECT_EQ(log_.size(), 2u) << "the waiting call, 380 ticks after it was asked";
    EXPECT_FALSE(v->pending);
    // The waiting call ran at 480, and one more value of 480 ticks gives the next allowed
    // position.
    EXPECT_EQ(v->nextallowed, 960);

    // A jump back by more than the value: the next call runs at once.
    itm_seek(t, itm_getticks(t), 0);
    // The position is back at 0 while nextallowed was 960, further ahead than one value of 480
    // ticks. Without a rule for such jumps the call would wait for the old position to come round
    // again.
    time_schedule_limit(v, nullptr);
    EXPECT_EQ(log_.size(), 3u);
}

TEST_F(TimeValues, PermanentPositionFollowsASignatureChangeBeforeItsBar)
{
    // Position 2.1.0 is the start of bar 2, one bar from the beginning: 4 * 480 = 1920 ticks in
    // 4/4 and 3 * 480 = 1440 in 3/4. A change at 0 comes before that bar and shortens the way to
    // it; a change at 2000 comes after it, so the position stays at 1920.
    const struct {
        double at;
        double ticks;
    } cases[] = {{0, 1440}, {2000, 1920}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        Owner *o = owner(tf_clock | tf_position | tf_permanent);
        timevalue *v = o->value;
        itm *t = time_getitm(v);
        OnScheduler on(plug_.sched.get());
        // The previous case left the transport in 3/4 at a later position, so the signature and
        // the position are reset before the value is set.
        itm_settimesignature(t, 4, 4);
        itm_seek(t, itm_getticks(t), 0);
        time_setvalue(v, S("2.1.0"), 0, nullptr);
        EXPECT_EQ(time_getticks(v), 1920);
        EXPECT_EQ(v->tickclock->installed, t) << "setting a permanent value schedules it";
        EXPECT_EQ(v->tickclock->when, 1920);
        itm_seek(t, 0, c.at);
        itm_settimesignature(t, 3, 4);
        EXPECT_EQ(time_getticks(v), c.ticks);
        EXPECT_EQ(v->tickclock->when, c.ticks);
        // Freed inside the loop so that this permanent value is not still scheduled when the next
        // case changes the signature. The pointer is cleared because the owner itself lives on
        // until TearDown.
        object_free(v);
        o->value = nullptr;
    }
}

TEST_F(TimeValues, OwnerSayingNoLeavesAPermanentValueUnscheduled)
{
    Owner *o = owner(tf_clock | tf_position | tf_permanent | tf_askowner);
    // The answer has to be in place before the value is set, because setting a permanent value is
    // what schedules it.
    o->canschedule = 0;
    OnScheduler on(plug_.sched.get());
    time_setvalue(o->value, S("2.1.0"), 0, nullptr);
    EXPECT_EQ(o->value->tickclock->installed, nullptr);
}

TEST_F(TimeValues, TransportAttributeReschedulesOnlyOnAChange)
{
    Owner *o = owner(tf_clock);
    timevalue *second = time_new(&o->ob, S("grid"), nullptr, tf_clock);
    OnScheduler on(plug_.sched.get());
    itm *before = time_getitm(o->value);
    // Naming the transport the owner already uses is no change, so neither value is rescheduled.
    object_attr_setsym(&o->ob, S("transport"), S("internal"));
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(attr_text(o, "transport"), "internal");

    object_attr_setsym(&o->ob, S("transport"), S("itmtest_other"));
    // The test does not depend on which of the two values is told first, so the log is sorted
    // before it is compared.
    std::sort(log_.begin(), log_.end());
    EXPECT_EQ(log_, (std::vector<std::string>{"reschedule grid", "reschedule interval"}));
    EXPECT_NE(time_getitm(o->value), before);
    EXPECT_EQ(time_getitm(second), time_getitm(o->value));
    EXPECT_EQ(attr_text(o, "transport"), "itmtest_other");

    // The master clock's internal name is not shown to the user: the attribute reads it back as
    // "<default>".
    object_attr_setsym(&o->ob, S("transport"), S("__masterclock__"));
    EXPECT_EQ(attr_text(o, "transport"), "<default>");
    object_free(second);
}

TEST_F(TimeValues, SetValueRefusesMoreThan64AtomsAndKeepsTheValue)
{
    Owner *o = owner(0);
    timevalue *v = o->value;
    kivtest::PostRecorder posts;
    std::vector<atom> many(10000);
    for (atom &a : many)
        atom_setlong(&a, 1);
    // 64 is the largest count accepted, and a list of plain numbers is read as bars, beats and
    // units.
    time_setvalue(v, nullptr, 64, many.data());
    EXPECT_EQ(v->unit, S("bars.beats.units")) << "64 atoms are read";
    set(v, {"500", "ms"});
    // The selector counts towards the limit: a selector and 64 atoms make 65, which the error text
    // reports. The count of 10000 is far beyond it and must be refused in the same way.
    const struct {
        symbol *selector;
        long count;
        const char *error;
    } cases[] = {{nullptr, 65, "time: too many atoms (65)"},
                 {S("1"), 64, "time: too many atoms (65)"},
                 {nullptr, 10000, "time: too many atoms (10000)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        // Emptied for each case so that exactly one message can be expected from the call below.
        posts.clear();
        time_setvalue(v, c.selector, c.count, many.data());
        ASSERT_EQ(posts.texts().size(), 1u);
        EXPECT_NE(posts.texts()[0].find(c.error), std::string::npos) << posts.texts()[0];
        // A refused call leaves the earlier value as it was, both its unit and its 500 ms.
        EXPECT_EQ(v->unit, S("ms"));
        EXPECT_EQ(time_getms(v), 500);
    }
}

TEST_F(TimeValues, AddedAttributesCarryTheirSettings)
{
    kivclass *c = owner_class();
    // Reads an attribute of an attribute, such as the "units" of "interval", as text.
    auto attr = [&](const char *a, const char *name) {
        long ac = 0;
        atom *av = nullptr;
        class_attr_attr_getvalueof(c, S(a), S(name), &ac, &av);
        std::string t = text_of(ac, av);
        if (av)
            sysmem_freeptr(av);
        return t;
    };
    const struct {
        const char *attr, *name, *value;
    } cases[] = {
        {"interval", "style", "time"},
        {"interval", "label", "Interval"},
        {"interval", "category", "Timing"},
        {"interval", "units", "ms hh:mm:ss ticks bars.beats.units notevalues hz samples"},
        {"grid", "units", "ticks bars.beats.units notevalues"},
        {"period", "units", "ms hh:mm:ss hz samples"},
        {"period", "label", ""},
        {"lookahead", "label", "Lookahead"},
        {"lookahead", "timeobj", "interval"},
        {"lookahead", "invisible", "1.000000"},
        {"defer", "label", "Defer"},
        {"defer", "style", "onoff"},
        {"defer", "category", "Timing"},
        {"transport", "label", "Transport"},
        {"transport", "category", "Timing"},
        {"eventlist", "label", "Event List"},
        {"eventlist", "timeobj", "interval"},
        {"eventlist", "category", "Timing"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(attr(k.attr, k.name), k.value) << k.attr << " " << k.name;
}

TEST_F(TimeValues, AccessoryAttributesReachTheirTimeValue)
{
    // The accessory attributes are set on the owner, yet the results are checked in the fields of
    // its time value, which is where they are stored.
    Owner *o = owner(tf_clock | tf_ownclock);
    object_attr_setfloat(&o->ob, S("lookahead"), 2.5);
    object_attr_setlong(&o->ob, S("defer"), 1);
    object_attr_setsym(&o->ob, S("eventlist"), S("verse"));
    EXPECT_EQ(o->value->lookahead, 2.5);
    EXPECT_EQ(o->value->defer, 1);
    EXPECT_EQ(o->value->eventlistname, S("verse"));
    EXPECT_EQ(attr_text(o, "defer"), "1.000000");

    // Without its time value an attribute reads 0 and ignores writes.
    Owner *bare = owner(0, false);
    object_attr_setfloat(&bare->ob, S("lookahead"), 2.5);
    EXPECT_EQ(attr_text(bare, "lookahead"), "0.000000");
    EXPECT_EQ(attr_text(bare, "eventlist"), "");
    EXPECT_EQ(attr_text(bare, "interval"), "0.000000");
}

// What the attribute gives back, set on another owner, reads the same: the
// atoms a patcher saves load as the value they came from.
TEST_F(TimeValues, AttributeRoundTripsInEveryUnit)
{
    // One value for each kind of unit, with both the long and the short spelling of bars, beats
    // and units, and a note value that is a single symbol with no separate unit.
    const std::initializer_list<const char *> values[] = {
        {"500", "ms"},        {"1", "2", "3", "4", "hh:mm:ss"}, {"480", "ticks"},
        {"2", "1", "0", "bars.beats.units"}, {"1", "1", "240", "bbu"}, {"4n"},
        {"2", "hz"},          {"44100", "samples"},
    };
    for (const auto &value : values) {
        Owner *a = owner(0);
        Owner *b = owner(0);
        std::vector<atom> in = atoms(value);
        object_attr_setvalueof(&a->ob, S("interval"), static_cast<long>(in.size()), in.data());
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(&a->ob, S("interval"), &ac, &av);
        // The text read back is compared, not the input, since the getter may write a value in
        // another form: 500 comes back with six decimals here.
        const std::string saved = text_of(ac, av);
        SCOPED_TRACE(saved);
        object_attr_setvalueof(&b->ob, S("interval"), ac, av);
        sysmem_freeptr(av);
        EXPECT_EQ(attr_text(b, "interval"), saved);
        EXPECT_EQ(b->value->unit, a->value->unit);
        EXPECT_DOUBLE_EQ(time_getms(b->value), time_getms(a->value));
        EXPECT_DOUBLE_EQ(time_getticks(b->value), time_getticks(a->value));
    }
}

// Stands in for the audio driver: an object whose only method reports the sample rate.
struct FakeDsp {
    object ob;
};

TEST_F(TimeValues, PhaseAndSlopeOfARunningTransport)
{
    static kivclass *dsp_class = [] {
        kivclass *k = class_new("itmtest_dsp", nullptr, nullptr, sizeof(FakeDsp), nullptr, 0);
        class_addmethod(k, kiv::as_method(+[](FakeDsp *, double *sr) { *sr = 48000; }), "getsr",
                        A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *dsp = object_alloc(dsp_class);
    // The symbol "dsp" is global and outlives this test, so what it pointed to is kept and put
    // back at the end.
    void *saved = S("dsp")->thing;
    S("dsp")->thing = dsp;

    Owner *o = owner(0);
    timevalue *v = o->value;
    itm *t = time_getitm(v);
    OnScheduler on(plug_.sched.get());
    // Tick 240 is half of the 480-tick value set below, which gives a phase of 240 / 480 = 0.5.
    itm_seek(t, 0, 240);
    itm_resume(t);
    time_setvalue(v, S("4n"), 0, nullptr);
    // Starts from values that no correct result has, so an output left unwritten fails the checks.
    double phase = -1, slope = -1, ticks = -1;
    time_getphase(v, &phase, &slope, &ticks);
    EXPECT_EQ(ticks, 240);
    EXPECT_DOUBLE_EQ(phase, 0.5);
    // The slope is the phase gained in one sample: 500 ms at 48 samples a millisecond are 24000
    // samples for one full cycle.
    EXPECT_DOUBLE_EQ(slope, 1.0 / 24000) << "480 ticks at 120 are 24000 samples at 48 kHz";

    set(v, {"0", "ticks"});
    // A value of zero length has no cycle to divide by; phase and slope are then 0. The ticks
    // output is optional and may be null.
    time_getphase(v, &phase, &slope, nullptr);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(slope, 0);

    // The symbol is restored before the fake is freed, or it would be left pointing at freed
    // memory.
    S("dsp")->thing = saved;
    object_free(dsp);
}

TEST_F(TimeValues, ListenedAttributeFollowsTheTempo)
{
    Owner *o = owner(0);
    timevalue *v = o->value;
    itm *t = time_getitm(v);
    OnScheduler on(plug_.sched.get());
    time_setvalue(v, S("4n"), 0, nullptr);
    time_listen(v, S("mirror"), 0);
    // Listening writes the current value at once, 500 ms at tempo 120. Halving the tempo then
    // doubles it to 1000 with no further call on the time value.
    EXPECT_EQ(o->mirrored, 500);
    object_attr_setfloat(&t->ob, S("tempo"), 60);
    EXPECT_EQ(o->mirrored, 1000);
}

// A fixed value moved to another clock keeps the time it had left there;
// one that was not set stays unset.
TEST_F(TimeValues, ChangingTheClockKeepsTheRemainingTime)
{
    Owner *o = owner(tf_clock);
    timevalue *v = o->value;
    OnScheduler on(plug_.sched.get());
    set(v, {"500", "ms"});
    time_schedule(v, nullptr);
    const double due = v->kernelclock->when;
    // At 200 there are 300 ms of the 500 left. The change of clock has to carry those 300 over, so
    // the due time stays the same, instead of starting a new 500.
    plug_.sched.run_until(200);
    time_setclock(v, S("itmtest_noclock"));
    EXPECT_EQ(v->clocksym, S("itmtest_noclock"));
    ASSERT_TRUE(clock_isset_nolock(v->kernelclock));
    EXPECT_DOUBLE_EQ(v->kernelclock->when, due);
    plug_.sched.run_until(499);
    EXPECT_TRUE(log_.empty());
    plug_.sched.run_until(500);
    EXPECT_EQ(log_.size(), 1u) << "due when it was due before the change";

    // The call has already run, so there is no remaining time to move to the next clock.
    time_setclock(v, S(""));
    EXPECT_FALSE(clock_isset_nolock(v->kernelclock)) << "a clock that ran is not set again";
}

TEST_F(TimeValues, FixedValuesDisableTheTransportAttribute)
{
    Owner *o = owner(0);
    // Fixed and musical units alternate, so the attribute has to be enabled again after it was
    // disabled, not just disabled once.
    const struct {
        std::initializer_list<const char *> value;
        long disabled;
    } cases[] = {{{"500", "ms"}, 1}, {{"4n"}, 0}, {{"2", "hz"}, 1}, {{"480", "ticks"}, 0}};
    for (const auto &c : cases) {
        set(o->value, c.value);
        time_enable_attributes(o->value);
        EXPECT_EQ(object_attr_getdisabled(&o->ob, S("transport")), c.disabled)
            << *c.value.begin();
    }
}

// Bars, then beats, then units decide; the transport's position is read
// from bar 1.
TEST_F(TimeValues, StoredPositionComparesWithTheTransports)
{
    Owner *o = owner(tf_position);
    timevalue *v = o->value;
    itm *t = time_getitm(v);
    OnScheduler on(plug_.sched.get());
    time_setvalue(v, S("2.2.240"), 0, nullptr);
    // The stored position 2.2.240 is 1920 + 480 + 240 = 2640 ticks. The order is 1 while it lies
    // ahead of the transport, 0 when they are equal and -1 once it has passed. At 1920 + 960 the
    // transport is at 2.3.0: its units are lower than 240, but its beat is higher and decides
    // first.
    const struct {
        double ticks;
        long order;
    } cases[] = {{0, 1},    {1920 + 480, 1},  {1920 + 480 + 239, 1}, {1920 + 480 + 240, 0},
                 {1920 + 480 + 241, -1}, {1920 + 960, -1}, {3840, -1}};
    for (const auto &c : cases) {
        itm_seek(t, itm_getticks(t), c.ticks);
        EXPECT_EQ(time_comparecounter(v, t), c.order) << c.ticks;
    }
}

// A custom callback owner is what the time value calls back, with its
// defer setting; the value is found by its name.
TEST_F(TimeValues, CustomCallbackOwnerIsCalledWithTheDeferSetting)
{
    Owner *o = owner(0, false);
    Owner *other = owner(0, false);
    OnScheduler on(plug_.sched.get());
    std::vector<std::string> other_log;
    // Each owner logs to its own vector, so the test can tell which of them received the call.
    other->log = &other_log;
    o->value = time_new_custom(&o->ob, S("interval"), kiv::as_method(owner_callback),
                               tf_clock | tf_ownclock, &other->ob);
    ASSERT_NE(o->value, nullptr);
    // The value belongs to the owner it was made for, not to the one it calls back: the name finds
    // it on the first and not on the second.
    EXPECT_EQ(time_getnamed(&o->ob, S("interval")), o->value);
    EXPECT_EQ(time_getnamed(&o->ob, S("grid")), nullptr);
    EXPECT_EQ(time_getnamed(&other->ob, S("interval")), nullptr);
    // Defer is set on the owner of the value, and the callback on the other object receives it as
    // its argument, hence "call 1".
    object_attr_setlong(&o->ob, S("defer"), 1);
    set(o->value, {"10", "ms"});
    time_schedule(o->value, nullptr);
    plug_.sched.run_until(10);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(other_log, std::vector<std::string>{"call 1"});
}

TEST_F(TimeValues, ClassesExist)
{
    for (const char *name : {"itmclock", "time", "itm_interface"})
        EXPECT_NE(class_findbyname(S("nobox"), S(name)), nullptr) << name;
}

} // namespace

// ------------------------------------------------- saved in a patcher file

namespace {

// An object box's object with a saved time value.
struct Timed {
    // First member for the same reason as in Owner: the allocated object is cast to Timed.
    object ob;
    timevalue *value;
};

kivclass *timed_class()
{
    static kivclass *c = [] {
        auto mnew = +[](symbol *, long, atom *) -> void * {
            // The result is kept after the first lookup, so no object may be made before the class
            // is registered; a null found too early would stay.
            static kivclass *self = class_findbyname(gensym("box"), gensym("itmtest_timed"));
            auto *x = reinterpret_cast<Timed *>(object_alloc(self));
            if (x)
                x->value = time_new(&x->ob, gensym("interval"), nullptr, 0);
            return x;
        };
        auto mfree = +[](Timed *x) { object_free(x->value); };
        kivclass *k = class_new("itmtest_timed", kiv::as_method(mnew), kiv::as_method(mfree),
                                sizeof(Timed), nullptr, A_GIMME, 0);
        class_time_addattr(k, "interval", "Interval", kClassFlags);
        // Marks the attribute to be saved with the patcher; the test looks for the resulting
        // "saved_object_attributes" entry in the file.
        class_attr_addattr_parse(k, "interval", "save", gensym("long"), 0, "1");
        // Registered for boxes, unlike the owner class above, because the patcher has to create
        // the object from its box text, both here and when the file is loaded.
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

TEST(TimeValueFiles, ValuesInEveryUnitSaveInAPatcherAndLoadBack)
{
    // The class must exist before a box with the text "itmtest_timed" is made, and nothing else in
    // this test registers it.
    timed_class();
    const std::string folder = kivtest::sandbox() + "/timevalues";
    // Clears what an earlier run left, so a stale file can't be mistaken for the one saved here.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const pathid path = kivtest::register_path(folder);
    ASSERT_NE(path, 0);
    const std::initializer_list<const char *> values[] = {
        {"500", "ms"},        {"1", "2", "3", "4", "hh:mm:ss"}, {"480", "ticks"},
        {"2", "1", "0", "bars.beats.units"}, {"1", "1", "240", "bbu"}, {"8nt"},
        {"2", "hz"},          {"22050", "samples"},
    };
    auto *p = static_cast<_jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    // Finds the object in the box with the id "obj-N", or null if there is no such box. The ids
    // are saved too, so the same lookup works in the loaded patcher.
    auto object_of = [](_jpatcher *in, int i) -> object * {
        _jbox *b = jpatcher_getboxfromid(in, gensym(("obj-" + std::to_string(i)).c_str()));
        return b ? jbox_getobject(b) : nullptr;
    };
    std::vector<std::string> texts;
    int i = 0;
    for (const auto &value : values) {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("kivclass"), gensym("newobj"));
        dictionary_appendstring(d, gensym("text"), "itmtest_timed");
        dictionary_appendsym(d, gensym("id"), gensym(("obj-" + std::to_string(i)).c_str()));
        atom rect[4];
        atom_setfloat(rect, 20);
        // Boxes are 22 high and start 30 apart, so they don't overlap.
        atom_setfloat(rect + 1, 20 + 30 * i);
        atom_setfloat(rect + 2, 100);
        atom_setfloat(rect + 3, 22);
        dictionary_appendatoms(d, gensym("patching_rect"), 4, rect);
        atom arg, rv;
        atom_setobj(&arg, d);
        atom_setobj(&rv, nullptr);
        // Creates the box from its description; the dictionary remains the test's own and is freed
        // right after.
        object_method_typed(p, gensym("newobject"), 1, &arg, &rv);
        object_free(d);
        object *o = object_of(p, i);
        ASSERT_NE(o, nullptr) << i;
        std::vector<atom> in = atoms(value);
        object_attr_setvalueof(o, gensym("interval"), static_cast<long>(in.size()), in.data());
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(o, gensym("interval"), &ac, &av);
        // The text read before saving is what the loaded object must give back, so a change of
        // form made by the getter does not count as a difference.
        texts.push_back(text_of(ac, av));
        sysmem_freeptr(av);
        i++;
    }
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "timevalues.kivpat", static_cast<short>(path), 0), 0);
    // The patcher is gone before the file is loaded, so the values checked below can only come
    // from the file.
    object_free(p);
    const std::string file = kivtest::read_file(folder + "/timevalues.kivpat");
    EXPECT_NE(file.find("\"saved_object_attributes\""), std::string::npos);
    EXPECT_NE(file.find("\"hh:mm:ss\""), std::string::npos);

    auto *loaded = reinterpret_cast<_jpatcher *>(fileload("timevalues.kivpat", path));
    ASSERT_NE(loaded, nullptr);
    for (i = 0; i < static_cast<int>(texts.size()); i++) {
        object *o = object_of(loaded, i);
        ASSERT_NE(o, nullptr) << i;
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(o, gensym("interval"), &ac, &av);
        // Box i was made for value i, so the id alone pairs each loaded object with its expected
        // text.
        EXPECT_EQ(text_of(ac, av), texts[i]);
        sysmem_freeptr(av);
    }
    object_free(loaded);
}

} // namespace
