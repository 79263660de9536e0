// Transports: finding them by name and by object, tempo and its refusals,
// pausing and resuming at scheduler times the test sets, bars.beats.units,
// the signature origin, clock sources, the host sync record and the hook
// external_gettime.
#include "itm_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/method_cast.h"

using namespace itmtest;

namespace {

// At tempo 125 and 480 ticks a quarter note a tick lasts exactly 1 ms.
constexpr double kOneTickPerMs = 125;

// Copies raw bytes with memcpy, so a value can be read at any byte offset without relying on
// alignment or on the record's declared fields. The caller must name a type whose size and
// representation match what lies at that offset.
template <typename T>
T at(const void *record, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const char *>(record) + offset, sizeof v);
    return v;
}

// The defaulted equality compares units exactly, with no tolerance. Cases therefore use remainders
// a double holds exactly, such as 40.25.
struct Bbu {
    long bars, beats;
    double units;
    bool operator==(const Bbu &) const = default;
};

// Gives gtest a readable form, so a mismatch prints as 1.3.40.
std::ostream &operator<<(std::ostream &os, const Bbu &b)
{
    return os << b.bars << "." << b.beats << "." << b.units;
}

// Converts through the transport, so its current signature and origin take part, unlike the
// _timesig calls below, which see only the numbers passed to them. The 1 asks for bars and beats
// counted from 1.
Bbu relative(itm *x, double ticks)
{
    Bbu b{};
    itm_tickstobarbeatunits(x, &b.bars, &b.beats, &b.units, 1, ticks);
    return b;
}

// ---------------------------------------------------------------- sources

// A provider's clock source, filled by the test.
struct Host {
    // Static because the callbacks are captureless lambdas turned into plain function pointers and
    // have no other way to reach the test's values. The values survive from one test to the next,
    // so a test must set those it depends on before reading.
    static inline double ticks = 0;
    static inline double tempo = 0;
    static inline long num = 4, denom = 4;
    static void fill(itm_clocksource *src)
    {
        src->getticks = [](void *, itm *, double *t) { *t = ticks; };
        src->getstate = [](void *, itm *) -> long { return 1; };
        src->gettempo = [](void *, itm *, double *t) { *t = tempo; };
        src->gettimesignature = [](void *, itm *, long *n, long *d) {
            *n = num;
            *d = denom;
        };
    }
};

// ------------------------------------------------------------------ tests

TEST_F(Transport, NewTransportIsStoppedAtZeroIn44At120)
{
    itm *x = make();
    ASSERT_NE(x, nullptr);
    long num = 0, denom = 0;
    itm_gettimesignature(x, &num, &denom);
    EXPECT_EQ(itm_gettempo(x), 120);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(denom, 4);
    EXPECT_EQ(itm_getstate(x), 0);
    EXPECT_EQ(itm_getticks(x), 0);
    EXPECT_EQ(itm_getsr(x), 44100);  // no audio engine bound to "dsp"
    EXPECT_EQ(object_attr_getsym(&x->ob, S("clocksource")), S("internal"));
    EXPECT_EQ(object_attr_getchar(&x->ob, S("externalsync")), 0);
    EXPECT_EQ(itm_getname(x), S("itmtest"));
    // The last argument is 0, so nothing may be created here: a match proves the transport is
    // registered under this name and scheduler.
    EXPECT_EQ(itm_getnamed(S("itmtest"), sched_.get(), nullptr, 0), x);
}

TEST_F(Transport, DefaultNamesFindTheGlobalTransport)
{
    itm *g = itm_getglobal();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(itm_getname(g), S("internal"));
    // The four spellings must all reach the same object with creation turned off, null included.
    for (symbol *name : {gensym(""), S("<default>"), S("internal"), static_cast<symbol *>(nullptr)})
        EXPECT_EQ(itm_getnamed(name, nullptr, nullptr, 0), g) << (name ? name->name : "null");
    // Even with creation allowed, the reserved name on the global scheduler must return the
    // existing transport and not make a second one.
    EXPECT_EQ(itm_getnamed(S("internal"), scheduler_getglobal(nullptr), nullptr, 1), g);
    EXPECT_EQ(itm_getfromarg(nullptr, gensym("")), g);
    EXPECT_EQ(itm_getnamed(S("itmtest_nosuch"), nullptr, nullptr, 0), nullptr);
}

TEST_F(Transport, PlugContextsGetTransportsOfTheirOwnInOnePeersList)
{
    PlugContext a, b;
    PlugContext ordinary(0);  // an interface that is no plug-in context
    // The same reserved names that gave the global transport above give a separate one when asked
    // from a box inside a plug-in context, bound to that context's scheduler.
    itm *ta = itm_getfromarg(a.box, S("internal"));
    itm *tb = itm_getfromarg(b.box, S("<default>"));
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    EXPECT_NE(ta, tb);
    EXPECT_NE(ta, itm_getglobal());
    EXPECT_EQ(ta->m_scheduler, a.sched.get());
    EXPECT_EQ(tb->m_scheduler, b.sched.get());
    EXPECT_EQ(ta->m_peers, tb->m_peers);
    EXPECT_EQ(ta->m_peers, itm_getglobal()->m_peers);
    // linklist_objptr2index gives a position from 0, or -1 for an object that is not in the list.
    EXPECT_GE(linklist_objptr2index(ta->m_peers, tb), 0);
    EXPECT_EQ(itm_getfromarg(ordinary.box, S("internal")), itm_getglobal());
    // Asked again, the same ones.
    EXPECT_EQ(itm_getfromarg(a.box, S("internal")), ta);
    // Both are freed while a and b, and with them their schedulers, still exist.
    object_free(ta);
    object_free(tb);
    // The freed pointer serves only as an address to search for; it is not dereferenced. Finding
    // it would mean the shared list still held a dead transport.
    EXPECT_EQ(linklist_objptr2index(itm_getglobal()->m_peers, ta), -1);
}

TEST_F(Transport, FreeingTheFirstOfANameLeavesItsPeersFindable)
{
    OwnScheduler other;
    itm *first = make("itmtest_peer");
    // The same name on another scheduler makes a second transport: name and scheduler together
    // identify one.
    itm *second = make("itmtest_peer", other.get());
    ASSERT_NE(first, second);
    itm_reference(first);
    itm_dereference(first);  // the last reference: freed
    forget(first);
    // The name now has only its second holder. Asking with the first scheduler must give null and
    // not fall back to the peer on the other one.
    EXPECT_EQ(itm_getnamed(S("itmtest_peer"), sched_.get(), nullptr, 0), nullptr);
    EXPECT_EQ(itm_getnamed(S("itmtest_peer"), other.get(), nullptr, 0), second);
}

TEST_F(Transport, BadTempoIsRefusedAndTheSameTempoDoesNothing)
{
    // Every refused value must leave the tempo and both conversion ratios as they were and post
    // exactly one message. The infinities part ways: the negative one counts as negative, the
    // positive one as out of range.
    struct Case {
        double tempo;
        const char *posted;
    } cases[] = {
        {0, "cannot set master clock tempo negative or zero"},
        {-5, "cannot set master clock tempo negative or zero"},
        {-INFINITY, "cannot set master clock tempo negative or zero"},
        {NAN, "cannot set master clock tempo nan: out of range"},
        {INFINITY, "cannot set master clock tempo inf: out of range"},
        {1e9, "cannot set master clock tempo 1e+09: out of range"},
    };
    itm *x = make();
    for (const Case &c : cases) {
        // Constructed afresh for each case, so the count of one below covers this case's message
        // alone.
        kivtest::PostRecorder rec;
        const double ticksperms = x->m_ticksperms, msecpertick = x->m_msecpertick;
        object_attr_setfloat(&x->ob, S("tempo"), c.tempo);
        EXPECT_EQ(itm_gettempo(x), 120) << c.tempo;
        EXPECT_EQ(x->m_ticksperms, ticksperms) << c.tempo;
        EXPECT_EQ(x->m_msecpertick, msecpertick) << c.tempo;
        ASSERT_EQ(rec.texts().size(), 1u) << c.tempo;
        EXPECT_NE(rec.texts()[0].find(c.posted), std::string::npos) << rec.texts()[0];
    }

    sched_.set_time(100);
    object_attr_setfloat(&x->ob, S("tempo"), 90);
    const double synced = x->m_synctime;
    // 480 * 90 / 60000 is 0.72 ticks a millisecond.
    EXPECT_DOUBLE_EQ(x->m_ticksperms, 480 * 90 / 60000.0);
    // Time moves from 100 to 700 before the same tempo is set again. Had the transport
    // synchronised anew, m_synctime would have moved with the clock, which is what the next check
    // looks for.
    sched_.set_time(700);
    object_attr_setfloat(&x->ob, S("tempo"), 90);
    EXPECT_EQ(x->m_synctime, synced);  // not synchronised again
    EXPECT_EQ(object_attr_getfloat(&x->ob, S("tempo")), 90);
}

TEST_F(Transport, PauseKeepsThePositionAndResumeGoesOnFromIt)
{
    itm *x = make();
    std::vector<std::string> heard;
    listen(x, &heard);
    // One tick a millisecond makes the expected positions below plain differences of scheduler
    // times.
    object_attr_setfloat(&x->ob, S("tempo"), kOneTickPerMs);
    sched_.set_time(1000);
    itm_resume(x);
    EXPECT_EQ(itm_getstate(x), 1);
    // 500 ms after the resume at 1000, so 500 ticks. The scheduler's absolute time must not leak
    // into the position.
    sched_.set_time(1500);
    EXPECT_DOUBLE_EQ(itm_getticks(x), 500);
    itm_pause(x);
    EXPECT_EQ(itm_getstate(x), 0);
    // The 7500 ms spent paused must add nothing, neither now nor after the resume, when 250 ms
    // more lead from 500 to 750.
    sched_.set_time(9000);
    EXPECT_DOUBLE_EQ(itm_getticks(x), 500);
    itm_resume(x);
    sched_.set_time(9250);
    EXPECT_DOUBLE_EQ(itm_getticks(x), 750);
    // A tempo change while running keeps the position continuous.
    object_attr_setfloat(&x->ob, S("tempo"), kOneTickPerMs * 2);
    // 100 ms at two ticks each on top of 750 gives 950. Applying the new tempo to all the time
    // since the resume would give 500 + 350 * 2 = 1200.
    sched_.set_time(9350);
    EXPECT_DOUBLE_EQ(itm_getticks(x), 950);
    // Only the state changes are heard: neither tempo change adds an entry.
    EXPECT_EQ(heard, (std::vector<std::string>{"start", "stop", "start"}));
}

TEST_F(Transport, TicksConvertToBarsBeatsAndUnits)
{
    // A beat lasts 1920 / denom ticks: 240 in 6/8, so 300 is one beat and 60 units, and 960 in
    // 3/2, so 600 stays within beat 1. Counting from 1 has no bar 0: -100 lies 1820 ticks into the
    // bar before zero, which is bar -1, beat 4, 380 units.
    struct Case {
        long num, denom;
        double ticks;
        Bbu bbu;
    } relative_cases[] = {
        {4, 4, 0, {1, 1, 0}},     {4, 4, 1920, {2, 1, 0}}, {4, 4, 480, {1, 2, 0}},
        {6, 8, 300, {1, 2, 60}},  {3, 2, 600, {1, 1, 600}}, {4, 4, 1000, {1, 3, 40}},
        {4, 4, -100, {-1, 4, 380}}, {4, 4, 1000.25, {1, 3, 40.25}},
    };
    itm *x = make();
    for (const Case &c : relative_cases) {
        // The transport still stands at tick 0, so each change puts its origin there and the cases
        // count from zero.
        itm_settimesignature(x, c.num, c.denom);
        EXPECT_EQ(relative(x, c.ticks), c.bbu) << c.num << "/" << c.denom << " " << c.ticks;
        double back = 0;
        // The way back takes the expected fields and not those just computed, so both directions
        // are checked against the table independently.
        itm_barbeatunitstoticks(x, c.bbu.bars, c.bbu.beats, &back, 1, c.bbu.units);
        EXPECT_DOUBLE_EQ(back, c.ticks) << c.bbu;
    }

    // These calls take the signature as arguments and no transport. For -2000, adding two bars of
    // 1920 gives 1840, which is three beats and 400 units into bar -2.
    Case counted_cases[] = {
        // Counted from 1.
        {4, 4, 1000, {1, 3, 40}},
        {4, 4, -100, {-1, 4, 380}},
        {4, 4, -2000, {-2, 4, 400}},
        {6, 8, 300, {1, 2, 60}},
    };
    for (const Case &c : counted_cases) {
        Bbu b{};
        itm_tickstobarbeatunits_timesig(c.num, c.denom, &b.bars, &b.beats, &b.units, 1, c.ticks);
        EXPECT_EQ(b, c.bbu) << c.ticks;
        double back = 0;
        itm_barbeatunitstoticks_timesig(c.num, c.denom, b.bars, b.beats, &back, 1, b.units);
        EXPECT_EQ(back, c.ticks) << c.bbu;
    }
    // Counted from 0 the bars.beats.units are a length: 1.2.0 is a bar and
    // two beats.
    double ticks = 0;
    itm_settimesignature(x, 4, 4);
    itm_barbeatunitstoticks(x, 1, 2, &ticks, 0, 0);
    EXPECT_EQ(ticks, 2880);
}

TEST_F(Transport, SignatureChangePlacesTheOrigin)
{
    // Without a reset the new origin keeps the old 4/4 reading, units included. With a reset it
    // becomes the start of a bar: 2000 is 80 units into bar 2 and is taken as the start of bar 2,
    // while 2300, 380 units in, is taken as the start of bar 3. Each probe lies one 3/4 bar, 1440
    // ticks, after the origin, so only the bar number may differ.
    struct Case {
        double at;
        char resetbarcount;
        Bbu origin;
        double probe;
        Bbu probed;
    } cases[] = {
        {2000, 0, {2, 1, 80}, 3440, {3, 1, 80}},
        {2000, 1, {2, 1, 0}, 3440, {3, 1, 0}},
        {2300, 1, {3, 1, 0}, 2300 + 1440, {4, 1, 0}},
        {2300, 0, {2, 1, 380}, 2300 + 1440, {3, 1, 380}},
    };
    for (const Case &c : cases) {
        // Each case needs a transport with no earlier signature change behind it, which is why the
        // loop frees this one at its end and makes it again under the same name.
        itm *x = make("itmtest_origin");
        object_attr_setfloat(&x->ob, S("tempo"), kOneTickPerMs);
        object_attr_setchar(&x->ob, S("resetbarcount"), c.resetbarcount);
        // Resuming at time 0 with one tick a millisecond makes the position equal the scheduler
        // time.
        sched_.set_time(0);
        itm_resume(x);
        sched_.set_time(c.at);
        // A fatal check, since the expected origins mean nothing if the position is wrong.
        ASSERT_DOUBLE_EQ(itm_getticks(x), c.at);
        itm_settimesignature(x, 3, 4);
        EXPECT_EQ(x->m_originticks, c.at);
        EXPECT_EQ((Bbu{x->m_originbar, x->m_originbeat, x->m_originunits}), c.origin)
            << c.at << " reset " << int(c.resetbarcount);
        // Read at the origin itself, the conversion must return the stored origin; one new bar
        // later it must count on from there.
        EXPECT_EQ(relative(x, c.at), c.origin);
        EXPECT_EQ(relative(x, c.probe), c.probed);
        object_free(x);
        forget(x);
    }
}

TEST_F(Transport, SeekBackAfterASignatureChangeCountsFromTickZero)
{
    itm *x = make();
    // The arguments are the position left and the position sought. The signature change at 2000
    // first puts an origin there.
    itm_seek(x, 0, 2000);
    itm_settimesignature(x, 3, 4);
    itm_seek(x, 2000, 1000);  // back: counted in 3/4 from tick 0
    EXPECT_EQ(x->m_originticks, 1000);
    // 1000 ticks in 3/4 are two beats of 480 and 40 units, still in bar 1. Counting backwards from
    // the origin at 2000 would give another reading.
    EXPECT_EQ((Bbu{x->m_originbar, x->m_originbeat, x->m_originunits}), (Bbu{1, 3, 40}));
    EXPECT_EQ(x->m_tspending, 0);
}

TEST_F(Transport, NextBeatIsTheDistanceToTheNextBeat)
{
    // With beats of 480 ticks, 500 has 460 to go to 960. A position exactly on a beat gives 0 and
    // not a whole beat, and before zero the next beat still lies ahead: -100 is 100 short of tick
    // 0.
    struct Case {
        double at, next;
    } cases[] = {{500, 460}, {480, 0}, {0, 0}, {-100, 100}, {959.5, 0.5}};
    itm *x = make();
    for (const Case &c : cases) {
        itm_seek(x, 0, c.at);
        EXPECT_DOUBLE_EQ(itm_nextbeat(x), c.next) << c.at;
    }
    itm_seek(x, 0, 500);
    // A grid of zero or NaN has no next line and must give 0, not the NaN a division by it would
    // bring. On a grid of 120, the line after 500 is 600.
    EXPECT_EQ(itm_nextunit(x, 0), 0);
    EXPECT_EQ(itm_nextunit(x, NAN), 0);
    EXPECT_DOUBLE_EQ(itm_nextunit(x, 120), 100);
}

TEST_F(Transport, SignatureNumbersOutOfRangeAreKeptInRange)
{
    // Both numbers are held to the range 1 to 1024, each on its own, and no call is refused.
    struct Case {
        long num, denom, num_kept, denom_kept;
    } cases[] = {{0, -3, 1, 1}, {-7, 0, 1, 1}, {2000, 1025, 1024, 1024}, {7, 8, 7, 8}};
    itm *x = make();
    for (const Case &c : cases) {
        itm_settimesignature(x, c.num, c.denom);
        long num = 0, denom = 0;
        itm_gettimesignature(x, &num, &denom);
        EXPECT_EQ(num, c.num_kept);
        EXPECT_EQ(denom, c.denom_kept);
        Bbu b{};
        itm_tickstobarbeatunits(x, &b.bars, &b.beats, &b.units, 1, 1234.5);
        EXPECT_GE(b.beats, 1);
        EXPECT_TRUE(std::isfinite(b.units));
        // Receives the raw numbers, not the ones the transport kept, so this function has to hold
        // the range itself; a denominator of 0 would otherwise end in a division by zero.
        itm_tickstobarbeatunits_timesig(c.num, c.denom, &b.bars, &b.beats, &b.units, 0, 1234.5);
        EXPECT_TRUE(std::isfinite(b.units));
    }
    // A source that answers a signature of zeros reads as 1/1.
    itm_clocksource *src = itm_clocksource_getnamed(S("itmtest_zeros"), 1);
    // Only this callback is replaced. The zeros come in when the signature is read, so the limits
    // applied by itm_settimesignature never see them.
    src->gettimesignature = [](void *, itm *, long *n, long *d) { *n = *d = 0; };
    itm *y = make("itmtest_zeros", nullptr, S("itmtest_zeros"));
    long num = 0, denom = 0;
    itm_gettimesignature(y, &num, &denom);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(denom, 1);
    EXPECT_TRUE(std::isfinite(itm_nextbeat(y)));
}

TEST_F(Transport, ResolutionBelowOneIsRefused)
{
    for (double r : {0.0, -480.0, 0.5, double(NAN), double(INFINITY)}) {
        // Refusal shows in the return value, and the resolution in force must stay.
        EXPECT_EQ(itm_setresolution(r), -1) << r;
        EXPECT_EQ(itm_getresolution(), 480) << r;
    }
    ASSERT_EQ(itm_setresolution(960), 0);
    Bbu b{};
    // With 960 ticks to the quarter note, 960 ticks are one beat, so beat 2 begins. At 480 the
    // same number would read as 1.3.0.
    itm_tickstobarbeatunits_timesig(4, 4, &b.bars, &b.beats, &b.units, 1, 960);
    EXPECT_EQ(b, (Bbu{1, 2, 0}));
    // The resolution belongs to no transport and would carry over into later tests, which count on
    // 480.
    itm_setresolution(480);
}

TEST_F(Transport, UnfilledNamedSourceReportsItsDefaults)
{
    itm *x = make("itmtest_follower", nullptr, S("itmtest_unfilled"));
    // A source without callbacks answers 127, not the 120 of a new internal transport, so the
    // figure shows that the source was asked.
    EXPECT_EQ(itm_gettempo(x), 127);
    long num = 0, denom = 0;
    itm_gettimesignature(x, &num, &denom);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(denom, 4);
    EXPECT_EQ(itm_getstate(x), 0);
    EXPECT_EQ(itm_getticks(x), 0);
    EXPECT_EQ(itm_getsr(x), 44100);
    EXPECT_EQ(object_attr_getchar(&x->ob, S("externalsync")), 1);
    EXPECT_EQ(object_attr_getsym(&x->ob, S("clocksource")), S("itmtest_unfilled"));
    EXPECT_EQ(itm_clocksource_getnamed(S("itmtest_unfilled"), 0)->name, S("itmtest_unfilled"));
    // Pause and resume belong to the internal source.
    itm_resume(x);
    // Looks at the transport's own flag, because the state read through itm_getstate could come
    // from the source.
    EXPECT_EQ(x->m_running, 0);

    long count = 0;
    symbol **names = nullptr;
    ASSERT_EQ(itm_getclocksources(&count, &names), 0);
    // Copied first, because the caller owns the returned array and has to free it with
    // sysmem_freeptr.
    std::vector<symbol *> listed(names, names + count);
    sysmem_freeptr(names);
    EXPECT_NE(std::find(listed.begin(), listed.end(), S("internal")), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), S("itmtest_unfilled")), listed.end());
    EXPECT_EQ(itm_clocksource_getnamed(S("itmtest_never"), 0), nullptr);
}

TEST_F(Transport, AttributesSrAndExternalsyncCannotBeSet)
{
    itm *x = make();
    // Setting sr reports an error, whereas for externalsync below only the unchanged value is
    // checked.
    EXPECT_NE(object_attr_setfloat(&x->ob, S("sr"), 96000), 0);
    EXPECT_EQ(object_attr_getfloat(&x->ob, S("sr")), 44100);
    object_attr_setchar(&x->ob, S("externalsync"), 1);
    EXPECT_EQ(object_attr_getchar(&x->ob, S("externalsync")), 0);
}

TEST_F(Transport, ChoosingAClockSourceFollowsItAndItsNotifications)
{
    itm_clocksource *src = itm_clocksource_getnamed(S("itmtest_host"), 1);
    // Filled before the transport chooses the source, so the choice finds a tempo and a position
    // to take up.
    Host::fill(src);
    Host::ticks = 960;
    Host::tempo = 60;
    itm *x = make();
    std::vector<std::string> heard;
    listen(x, &heard);
    object_attr_setsym(&x->ob, S("clocksource"), S("itmtest_host"));
    EXPECT_EQ(x->m_source, src);
    EXPECT_EQ(itm_gettempo(x), 60);
    EXPECT_EQ(itm_getticks(x), 960);
    // The cached ratio must follow the source's tempo of 60 as soon as it is chosen: 0.48 ticks a
    // millisecond.
    EXPECT_DOUBLE_EQ(x->m_ticksperms, 480 * 60 / 60000.0);

    // Heard on the transport's own scheduler; ignored from another one.
    object *before = scheduler_set(sched_.get());
    // With updatestate, a non-null argument is heard as start and null as stop. The repeat under
    // the global scheduler must leave no second start in the list.
    object_notify(&src->ob, S("updatestate"), src);
    object_notify(&src->ob, S("updatestate"), nullptr);
    scheduler_set(scheduler_getglobal(nullptr));
    object_notify(&src->ob, S("updatestate"), src);
    scheduler_set(sched_.get());
    itm_timesig_notice notice{5, 8, 0, 1};
    object_notify(&src->ob, S("timesigchanged"), &notice);
    EXPECT_EQ(x->m_tsnum, 5);
    EXPECT_EQ(x->m_tsdenom, 8);
    double tempo = 90;
    object_notify(&src->ob, S("tempo"), &tempo);
    // The notified tempo goes to the attribute value alone. The transport's own 120 is kept apart
    // and comes back when the internal source is chosen again below.
    EXPECT_EQ(x->m_tempoattr, 90);
    EXPECT_EQ(x->m_tempo, 120);  // the source keeps its own
    scheduler_set(before);
    EXPECT_EQ(heard, (std::vector<std::string>{"start", "stop", "timesigchanged"}));

    object_attr_setsym(&x->ob, S("clocksource"), S("default"));
    EXPECT_EQ(x->m_source, itm_clocksource_getnamed(S("internal"), 0));
    EXPECT_EQ(itm_gettempo(x), 120);
}

TEST_F(Transport, SyncRecordReadByOffset)
{
    itm *x = make();
    itm_plugsync *r = x->m_sync;
    ASSERT_NE(r, nullptr);
    object_attr_setfloat(&x->ob, S("tempo"), kOneTickPerMs);
    itm_settimesignature(x, 3, 4);
    itm_seek(x, 0, 1000);
    itm_resume(x);
    // Junk values, so that zeros read below show that refresh wrote them and not merely that
    // nothing had touched the fields.
    r->cleared1 = 77;
    r->cleared2 = 78;
    r->refresh(r);
    // From here on the record is read as a host would read it, by byte offset. Reordering or
    // resizing a field fails these checks even where code using the field names still compiles.
    const void *p = r;
    EXPECT_EQ(at<int64_t>(p, 0), 0);
    EXPECT_EQ(at<int64_t>(p, 8), 0);
    EXPECT_EQ(at<int64_t>(p, 16), 0);
    EXPECT_DOUBLE_EQ(at<double>(p, 24), 1000 / 480.0);
    EXPECT_EQ(at<int64_t>(p, 32), 3);
    EXPECT_EQ(at<int64_t>(p, 40), 4);
    // Quarter notes to a beat, 4 / denom, stored as a float; the next field starts at 56, so four
    // bytes of padding follow.
    EXPECT_EQ(at<float>(p, 48), 1.0f);
    EXPECT_EQ(at<int64_t>(p, 56), 3);  // 1000 ticks in 3/4: bar 1, beat 3, 40 units
    EXPECT_EQ(at<int64_t>(p, 64), 1);
    EXPECT_DOUBLE_EQ(at<double>(p, 72), 40 / 480.0);
    // Samples to a quarter note: 44100 * 60 / 125 is 21168.
    EXPECT_DOUBLE_EQ(at<double>(p, 80), 44100 * 60 / kOneTickPerMs);
    EXPECT_EQ(at<int64_t>(p, 88), 1);
    EXPECT_EQ(at<int64_t>(p, 96), 0x1e);
    EXPECT_EQ(at<itm_plugsync_refresh_fn>(p, 104), r->refresh);
    EXPECT_EQ(at<itm *>(p, 112), x);
    EXPECT_EQ(at<double>(p, 120), kOneTickPerMs);

    // The global transport's record is the thing of "##plugsync_host##".
    auto *host = static_cast<itm_plugsync *>(gensym("##plugsync_host##")->thing);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host, itm_getglobal()->m_sync);
    EXPECT_EQ(host->owner, itm_getglobal());
}

TEST_F(Transport, ExternalTimeFollowsAnOutsideSourceOfTheGlobalTransport)
{
    itm *g = itm_getglobal();
    // While the global transport runs on its internal source there is no outside time, and the
    // hook answers 0.
    EXPECT_EQ(g_kiv_hooks.external_gettime(), 0);
    EXPECT_EQ(getexttime(), 0);

    itm_clocksource *src = itm_clocksource_getnamed(S("itmtest_host"), 1);
    Host::fill(src);
    Host::ticks = 960;
    Host::tempo = 60;
    object_attr_setsym(&g->ob, S("clocksource"), S("itmtest_host"));
    EXPECT_DOUBLE_EQ(g_kiv_hooks.external_gettime(), 2000);  // two beats at 60
    EXPECT_EQ(getexttime(), 2000);
    Host::tempo = 0;  // a tempo not above 0 reads as 120
    // The same 960 ticks are two beats of 500 ms at 120, hence 1000.
    EXPECT_DOUBLE_EQ(g_kiv_hooks.external_gettime(), 1000);

    // The global transport outlives this test, so its source and tempo are put back for the tests
    // that follow.
    object_attr_setsym(&g->ob, S("clocksource"), gensym(""));
    EXPECT_EQ(g->m_source, itm_clocksource_getnamed(S("internal"), 0));
    EXPECT_EQ(g_kiv_hooks.external_gettime(), 0);
    object_attr_setfloat(&g->ob, S("tempo"), 120);
}

} // namespace
