// Transports: the registry of named transports and clock sources, tempo and
// state, the time signature and its origin, bars.beats.units, seeking,
// pausing, the host sync record and the hook external_gettime.
#include "params/itm.h"

#include "params/itm_internal.h"

#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <thread>

// These offsets are an interface: a clock source may be filled in by byte position rather than by
// field name, so a moved, added or resized field has to stop the build here.
static_assert(sizeof(itm_clocksource) == 88, "clock sources are filled in by offset");
static_assert(offsetof(itm_clocksource, getticks) == 32);
static_assert(offsetof(itm_clocksource, getstate) == 40);
static_assert(offsetof(itm_clocksource, name) == 48);
static_assert(offsetof(itm_clocksource, reserved) == 56);
static_assert(offsetof(itm_clocksource, gettempo) == 64);
static_assert(offsetof(itm_clocksource, gettimesignature) == 72);
static_assert(offsetof(itm_clocksource, getsr) == 80);

// Both the total size and each field's place are pinned, so a new field cannot be slipped in even
// at the end without failing here first.
static_assert(sizeof(itm_plugsync) == 128, "the sync record is read by offset");
static_assert(offsetof(itm_plugsync, zero) == 0);
static_assert(offsetof(itm_plugsync, cleared1) == 8);
static_assert(offsetof(itm_plugsync, cleared2) == 16);
static_assert(offsetof(itm_plugsync, ppqpos) == 24);
static_assert(offsetof(itm_plugsync, tsnum) == 32);
static_assert(offsetof(itm_plugsync, tsdenom) == 40);
static_assert(offsetof(itm_plugsync, quartersperbeat) == 48);
static_assert(offsetof(itm_plugsync, beat) == 56);
static_assert(offsetof(itm_plugsync, bar) == 64);
static_assert(offsetof(itm_plugsync, beatpos) == 72);
static_assert(offsetof(itm_plugsync, sampsperquarter) == 80);
static_assert(offsetof(itm_plugsync, state) == 88);
static_assert(offsetof(itm_plugsync, flags) == 96);
static_assert(offsetof(itm_plugsync, refresh) == 104);
static_assert(offsetof(itm_plugsync, owner) == 112);
static_assert(offsetof(itm_plugsync, tempo) == 120);

using kiv::as_method;

namespace kiv::itm {

// Converting a double outside long's range is undefined in C++, so the value is clamped first and
// NaN becomes 0.
long to_long(double v)
{
    if (std::isnan(v))
        return 0;
    // The comparison is >= because LONG_MAX, where long has 64 bits, rounds up to 2^63 as a
    // double, and that value itself no longer fits.
    if (v >= static_cast<double>(LONG_MAX))
        return LONG_MAX;
    if (v <= static_cast<double>(LONG_MIN))
        return LONG_MIN;
    return static_cast<long>(v);
}

} // namespace kiv::itm

namespace {

using kiv::itm::to_long;

using kiv::itm::kEventContextTransport;

// With the signature origin reset at a change, a change this many units
// into the first beat of a bar still starts that bar; later ones the next.
constexpr double kResetBarSlack = 240;

// Both classes are set by make_classes within itm_initclass, before the first source or transport
// is allocated from them.
kivclass *s_itm_class = nullptr;
kivclass *s_source_class = nullptr;
_hashtab *s_transports = nullptr;   // name -> first transport of the name
_hashtab *s_sources = nullptr;      // name -> clock source
// The table and every peers list; recursive, as freeing a transport that
// could not be made whole happens while it is being made.
std::recursive_mutex s_transports_mutex;
// Taken while s_transports_mutex is held when a new transport looks up its source, so never take
// the two in the opposite order. It is not recursive: source_new runs under it and must not lock
// it again.
std::mutex s_sources_mutex;
// The built-in source is recognised by comparing with this pointer. Transports neither attach to
// it nor detach from it.
itm_clocksource *s_internal = nullptr;
itm_clocksource *s_default = nullptr;
std::atomic<itm *> s_global{nullptr};
std::atomic<double> s_resolution{ITM_RESOLUTION_DEFAULT};

symbol *S(const char *text)
{
    return gensym(text);
}

symbol *sym_internal()
{
    static symbol *s = S("internal");
    return s;
}

// Null, a symbol without text and a symbol of zero length count alike, so callers need a single
// test for "no name given".
bool is_empty(symbol *s)
{
    return !s || !s->name || !s->name[0];
}

// Relaxed order is enough, as the number stands alone and no other data is published through it.
double resolution()
{
    return s_resolution.load(std::memory_order_relaxed);
}

// NaN, infinity, zero and negative tempos become the default, which keeps the divisions by tempo
// in set_rates and plugsync_refresh finite.
double fix_tempo(double t)
{
    return std::isfinite(t) && t > 0 ? t : ITM_TEMPO_DEFAULT;
}

double fix_sr(double sr)
{
    return std::isfinite(sr) && sr > 0 ? sr : ITM_SR_DEFAULT;
}

// Clamps to 1..ITM_TIMESIG_MAX. The lower bound keeps beat and bar lengths above zero, and these
// are used as divisors.
long fix_timesig(long n)
{
    return n < 1 ? 1 : n > ITM_TIMESIG_MAX ? ITM_TIMESIG_MAX : n;
}

// Reads the object's header, so the pointer must be null or point at readable memory.
bool is_valid(object *o)
{
    return o && o->magic == OB_MAGIC;
}

// ---------------------------------------------------------- published state

// The fields other threads read, as one copy.
struct State {
    // read_fields fills this struct by position: a new field needs the same place in its list, and
    // a line in publish.
    long running;
    // The sync point: the transport stood at syncticks when its scheduler's time was synctime. A
    // running position is extrapolated from this pair, and a stopped one is syncticks itself.
    double syncticks;
    double synctime;
    double tempo;
    double ticksperms;
    double msecpertick;
    long tsnum;
    long tsdenom;
    // The signature origin: tick originticks reads as bar originbar, beat originbeat (counted from
    // 1) plus originunits, and later positions in the relative form are counted on from there.
    double originticks;
    long originbar;
    long originbeat;
    double originunits;
};

// A transport being written on this thread reads its own fields plainly,
// never waiting for its own write to end.
thread_local const itm *t_writing = nullptr;

// The fields are plain members made atomic only for the access; atomic_ref takes a non-const
// object, hence the cast. Acquire keeps the second reading of the count in published after the
// field reads.
template <typename T>
T load(const T &field)
{
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_acquire);
}

// Release order ties each field to the odd count set before it: a reader that sees the new value
// must also see that the count has moved, and so reads again.
template <typename T>
void put(T &field, T v)
{
    std::atomic_ref<T>(field).store(v, std::memory_order_release);
}

std::atomic_ref<uint64_t> seq_of(const itm *x)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(x->m_seq));
}

// Gives no consistency by itself, since a writer may be halfway through. Other than for the
// writing thread, go through published, which checks the count around it.
State read_fields(const itm *x)
{
    return State{load(x->m_running),    load(x->m_syncticks),  load(x->m_synctime),
                 load(x->m_tempo),      load(x->m_ticksperms), load(x->m_msecpertick),
                 load(x->m_tsnum),      load(x->m_tsdenom),    load(x->m_originticks),
                 load(x->m_originbar),  load(x->m_originbeat), load(x->m_originunits)};
}

// A consistent copy: read between two equal even counts (a writer holds
// the count odd while it writes), else again.
State published(const itm *x)
{
    // The count is odd during this thread's own write, so waiting for it to become even would spin
    // forever.
    if (t_writing == x)
        return read_fields(x);
    auto seq = seq_of(x);
    for (;;) {
        // Example: the count is 6 before and after, so the copy is whole. A writer makes it 7
        // while writing and 8 when done, and either value rejects a copy begun at 6.
        const uint64_t before = seq.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        State s = read_fields(x);
        // Relaxed order is enough here because the acquiring field reads before it cannot move
        // past it.
        if (seq.load(std::memory_order_relaxed) == before)
            return s;
    }
}

// Writes every published field as one change. Writers are meant to be the
// scheduler's thread alone; the count is taken by exchange so that two
// writers at once still leave whole copies.
void publish(itm *x, const State &s)
{
    auto seq = seq_of(x);
    uint64_t count = seq.load(std::memory_order_relaxed);
    for (;;) {
        // Only an even count may be raised, which makes the odd count a lock between writers. The
        // weak exchange may fail for no reason, and the loop covers that too.
        if (!(count & 1) &&
            seq.compare_exchange_weak(count, count + 1, std::memory_order_acquire))
            break;
        std::this_thread::yield();
        count = seq.load(std::memory_order_relaxed);
    }
    // The previous value is kept and put back afterwards, so a write begun within another leaves
    // the outer one's mark in place.
    const itm *outer = t_writing;
    t_writing = x;
    put(x->m_running, s.running);
    put(x->m_syncticks, s.syncticks);
    put(x->m_synctime, s.synctime);
    put(x->m_tempo, s.tempo);
    put(x->m_ticksperms, s.ticksperms);
    put(x->m_msecpertick, s.msecpertick);
    put(x->m_tsnum, s.tsnum);
    put(x->m_tsdenom, s.tsdenom);
    put(x->m_originticks, s.originticks);
    put(x->m_originbar, s.originbar);
    put(x->m_originbeat, s.originbeat);
    put(x->m_originunits, s.originunits);
    t_writing = outer;
    // Two more than at the start: even again, so readers may go on, yet different, so a reader
    // that overlapped the write discards its copy.
    seq.store(count + 2, std::memory_order_release);
}

// Read atomically because choose_source can replace the source while another thread is asking for
// the position.
itm_clocksource *source_of(const itm *x)
{
    return load(x->m_source);
}

bool is_internal(const itm *x)
{
    return source_of(x) == s_internal;
}

// The transport's scheduler time: its own scheduler's, so that a reader on
// another thread sees the transport's time, not its own.
double now_of(const itm *x)
{
    double t = 0;
    scheduler_gettime(x->m_scheduler, &t);
    return t;
}

// The internal clock's position at `now`. A reader that took `now` before
// a writer's newer sync point reads that point, never a time before it:
// positions read one after another on a running transport never go back.
double internal_ticks(const State &s, double now)
{
    // While stopped, the time passed since the sync point does not count, so the position stays
    // put without any clock.
    if (!s.running)
        return s.syncticks;
    // Example: at 0.96 ticks per ms, 500 ms after a sync point at tick 480 gives 960. A `now` 3 ms
    // before the sync point gives 480, not less.
    return s.syncticks + std::fmax(0.0, now - s.synctime) * s.ticksperms;
}

// Expects a positive, finite tempo. With resolution 480 and tempo 120 it gives 480 * 120 / 60000 =
// 0.96 ticks per ms, and about 1.0417 ms per tick. s.tempo is left alone, because under an outside
// source the rates follow that source's tempo instead.
void set_rates(State &s, double tempo)
{
    const double r = resolution();
    s.ticksperms = r * tempo / 60000.0;
    s.msecpertick = 60000.0 / (tempo * r);
}

// The tick of the event of this transport running on this thread, if any.
bool event_ticks(const itm *x, double *ticks)
{
    // Events can nest, so the search goes from the innermost context outwards and passes over
    // those of other transports or other kinds.
    for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous) {
        if (ec->ec_class != kEventContextTransport || !is_valid(ec->ec_object) ||
            ec->ec_object != &x->ob)
            continue;
        // A stored tick of 0 counts as none. The output is then untouched and the caller falls
        // back on the clock source.
        if (x->m_eventticks == 0)
            return false;
        *ticks = x->m_eventticks;
        return true;
    }
    return false;
}

// ------------------------------------------------------- the clock sources

void internal_getticks(void *, itm *x, double *ticks)
{
    // The time is taken before the state. In the other order an old sync point could be carried
    // past a tempo change or stop that was published in between, and a later reading could then
    // come out lower.
    const double now = now_of(x);
    *ticks = internal_ticks(published(x), now);
}

long internal_getstate(void *, itm *x)
{
    return published(x).running;
}

void internal_gettempo(void *, itm *x, double *tempo)
{
    *tempo = published(x).tempo;
}

void internal_gettimesignature(void *, itm *x, long *num, long *denom)
{
    // Both numbers come from one copy, so a change from 4/4 to 6/8 cannot be read as 6/4.
    const State s = published(x);
    *num = s.tsnum;
    *denom = s.tsdenom;
}

// The audio engine bound to "dsp" answers "getsr"; without one the rate
// stays as the caller preset it.
void internal_getsr(void *, itm *, double *sr)
{
    auto *dsp = static_cast<object *>(S("dsp")->thing);
    if (is_valid(dsp) && object_getmethod(dsp, S("getsr")))
        object_method(dsp, S("getsr"), sr);
}

// The unfilled functions stand in until a source gets its own: it stays stopped at tick 0 in 4/4,
// so a transport can follow a source that so far exists by name alone.
void unfilled_getticks(void *, itm *, double *ticks)
{
    *ticks = 0;
}

long unfilled_getstate(void *, itm *)
{
    return 0;
}

void unfilled_gettempo(void *, itm *, double *tempo)
{
    *tempo = ITM_SOURCE_TEMPO_DEFAULT;
}

void unfilled_gettimesignature(void *, itm *, long *num, long *denom)
{
    *num = 4;
    *denom = 4;
}

// Must not run twice for one name: itm_clocksource_getnamed looks up and creates under
// s_sources_mutex, and itm_initclass makes the internal source inside its call_once. Returns null
// when the allocation fails.
itm_clocksource *source_new(symbol *name)
{
    auto *src = reinterpret_cast<itm_clocksource *>(object_alloc(s_source_class));
    if (!src)
        return nullptr;
    src->name = name;
    src->getticks = unfilled_getticks;
    src->getstate = unfilled_getstate;
    src->gettempo = unfilled_gettempo;
    src->gettimesignature = unfilled_gettimesignature;
    src->getsr = internal_getsr;
    // Registered so that transports can attach to it and hear it.
    object_register(S("nobox"), symbol_unique(), &src->ob);
    // The table refers to the source without owning it, so removing or replacing the entry does
    // not free a source that transports still point to.
    hashtab_storeflags(s_sources, name, src, HASHTAB_FLAG_NOFREE);
    return src;
}

double source_tempo(itm_clocksource *src, itm *x)
{
    // Preset to 0, so a missing source, a missing function or one that writes nothing all end in
    // the default tempo through fix_tempo.
    double t = 0;
    if (src && src->gettempo)
        src->gettempo(src, x, &t);
    return fix_tempo(t);
}

// ------------------------------------------------------ a consistent view

// Position, state, tempo and signature read together: for the internal
// source from one published copy, for another from its functions.
struct View {
    // For an outside source its signature is already put in here. The sync point and s.tempo
    // remain the transport's own, so use ticks, running and tempo below instead.
    State s;
    double ticks;
    long running;
    double tempo;
};

// The published copy with the clock source's signature: what bars and
// beats are counted in.
State frame_of(itm *x)
{
    State s = published(x);
    itm_clocksource *src = source_of(x);
    if (src != s_internal) {
        // Preset to 4/4 in case the source has no signature function or writes nothing. What it
        // does write is clamped, as nothing else limits an outside source's numbers.
        long num = 4, denom = 4;
        if (src->gettimesignature)
            src->gettimesignature(src, x, &num, &denom);
        s.tsnum = fix_timesig(num);
        s.tsdenom = fix_timesig(denom);
    }
    return s;
}

View view_of(itm *x)
{
    View v{};
    itm_clocksource *src = source_of(x);
    if (src == s_internal) {
        const double now = now_of(x);
        v.s = published(x);
        v.running = v.s.running;
        v.tempo = fix_tempo(v.s.tempo);
        // Within an event the event's own tick wins: code run for tick 960 sees exactly 960, even
        // if the clock has moved a little past it.
        if (!event_ticks(x, &v.ticks))
            v.ticks = internal_ticks(v.s, now);
        return v;
    }
    v.s = frame_of(x);
    v.ticks = itm_getticks(x);
    v.running = src->getstate ? src->getstate(src, x) : 0;
    v.tempo = source_tempo(src, x);
    return v;
}

// ------------------------------------------------- bars, beats and units

// A reading of bars.beats.units, handed to whichever outputs were asked for.
struct Bbu {
    long bars = 0;
    long beats = 0;
    double units = 0;
    void out(long *b, long *bt, double *u) const
    {
        // Null outputs are skipped, so a caller can ask for, say, the bar alone.
        if (b)
            *b = bars;
        if (bt)
            *bt = beats;
        if (u)
            *u = units;
    }
};

// The resolution is ticks per quarter note, hence the 4: at 480 a beat is 480 ticks with
// denominator 4 and 240 with denominator 8.
double beat_length(long denom)
{
    return resolution() * 4.0 / static_cast<double>(fix_timesig(denom));
}

// Example, 4/4 at resolution 480, so beat 480 and bar 1920: tick 2500 is bar 1, beat 1, 100 units
// counted from 0, or 2.2.100 when onebased. Tick -100 is -1.4.380 when onebased: there is no bar 0
// before the start, and beats and units still count forwards within the bar. All three outputs
// must be non-null.
void ticks_to_bbu(long num, long denom, long *bars, long *beats, double *units, bool onebased,
                  double t)
{
    num = fix_timesig(num);
    const double o = onebased ? 1 : 0;
    const double beat = beat_length(denom);
    const double bar = num * beat;
    if (!std::isfinite(t))
        t = 0;
    double b = std::trunc(t / bar);
    // Units are whole ticks: the remainder of whole ticks in whole beats
    // (a beat shorter than a tick has none).
    const double wholebeat = std::trunc(beat);
    // Without the test a beat shorter than one tick, such as 0.5 at resolution 1 with denominator
    // 8, would make fmod divide by 0 and return NaN.
    const double rem = wholebeat >= 1 ? std::fmod(std::trunc(std::fabs(t)), wholebeat) : 0;
    double bt, u;
    if (t >= 0) {
        bt = std::trunc((t - b * bar) / beat + o);
        u = rem;
        b += o;
    } else {
        // Before tick 0 the beat is counted back from the bar's end: for -100 in 4/4, 4 + 1 - 100
        // / 480 = 4.79, cut to beat 4.
        bt = std::trunc(num + o - (std::fabs(t) - std::fabs(b) * bar) / beat);
        u = rem != 0 ? beat - rem : 0;
        b -= o;
    }
    *bars = to_long(b);
    *beats = to_long(bt);
    *units = u;
}

// The way back from ticks_to_bbu. Example, 4/4 at resolution 480, onebased: 2.2.100 is 1 * 1920 +
// 1 * 480 + 100 = 2500.
double bbu_to_ticks(long num, long denom, long bars, long beats, bool onebased, double units)
{
    num = fix_timesig(num);
    const double beat = beat_length(denom);
    const double bar = num * beat;
    double b = static_cast<double>(bars);
    double bt = static_cast<double>(beats);
    if (b >= 0) {
        // A bar or beat of 0 in the onebased form is read like 1, rather than landing one bar or
        // beat too early.
        if (onebased) {
            if (b != 0)
                b -= 1;
            if (bt != 0)
                bt -= 1;
        }
        return b * bar + bt * beat + units;
    }
    if (onebased) {
        b += 1;
        if (bt != 0)
            bt -= 1;
    }
    // Bars before the start are measured back from tick 0: -1.4.380 becomes bar 0 and beat 3, so
    // -0 - (4 - 3) * 480 + 380 = -100. The fmax makes a beat past the bar's count stand for the
    // bar's end.
    return -(std::fabs(b) * bar) - std::fmax(num - bt, 0.0) * beat + units;
}

// The relative form reads positions from the origin on. A position before
// the origin is read in the counted form from tick 0, as the way back
// (bbu_to_ticks_relative) reads positions before the origin.
void ticks_to_bbu_relative(const State &s, long *bars, long *beats, double *units, double t)
{
    if (!std::isfinite(t))
        t = 0;
    const double x = t - s.originticks;
    if (x < 0) {
        ticks_to_bbu(s.tsnum, s.tsdenom, bars, beats, units, true, t);
        return;
    }
    // Example, 4/4 at resolution 480, origin tick 1000 reading 3.2.100: tick 2500 lies 1500 later,
    // which is 0 bars, 3 beats, 60 units. Adding the origin gives 160 units and beat 5, carried
    // over to 4.1.160.
    long b, bt;
    double u;
    ticks_to_bbu(s.tsnum, s.tsdenom, &b, &bt, &u, false, x);
    const double beat = beat_length(s.tsdenom);
    // ticks_to_bbu returns whole ticks, so the fraction of a tick is added back here.
    double un = s.originunits + u + (x - std::trunc(x));
    double btd = static_cast<double>(bt);
    double bd = static_cast<double>(b);
    // Units are carried before beats, because the beat gained here may be the one that passes the
    // end of the bar.
    if (un >= beat) {
        btd += 1;
        un -= beat;
    }
    // bt counts from 0 and originbeat from 1, so the sum counts from 1 and a bar is full only
    // above tsnum.
    double beatsd = btd + s.originbeat;
    if (beatsd > s.tsnum) {
        bd += 1;
        beatsd -= s.tsnum;
    }
    *bars = to_long(bd + s.originbar);
    *beats = to_long(beatsd);
    *units = un;
}

double bbu_to_ticks_relative(const State &s, long bars, long beats, double units)
{
    double db = static_cast<double>(bars) - s.originbar;
    if (db >= 0) {
        // Undoes ticks_to_bbu_relative with borrows in place of carries. With the origin at tick
        // 1000 as 3.2.100, 4.1.160 gives 60 units and beat -1, which becomes beat 3 of the bar
        // before: 1500 ticks, so tick 2500.
        double u = units - s.originunits;
        double bt = static_cast<double>(beats) - s.originbeat;
        if (u < 0) {
            bt -= 1;
            u += beat_length(s.tsdenom);
        }
        if (bt < 0) {
            bt += s.tsnum;
            db -= 1;
        }
        const double c = bbu_to_ticks(s.tsnum, s.tsdenom, to_long(db), to_long(bt), false, u);
        // A negative distance means a position before the origin. It falls through to the form
        // counted from tick 0, as it also does when the bar alone is already earlier.
        if (c >= 0)
            return c + s.originticks;
    }
    return bbu_to_ticks(s.tsnum, s.tsdenom, bars, beats, true, units);
}

// The origin at tick b after being at tick a, in the signature of s; false
// when it stays.
bool place_origin(itm *x, State &s, double a, double b)
{
    // Written as a negation so that NaN is refused too. Under an outside source the origin is left
    // for that source to set through its own notice.
    if (!(b >= 0) || !std::isfinite(b) || !is_internal(x))
        return false;
    long bar, beat;
    double units;
    const bool reset = x->resetbarcount != 0;
    // After a jump back the old origin may lie ahead of b, so the bar is counted from tick 0.
    // Example in 4/4 at resolution 480: back to 2500 gives 2.2.100, or 2.1.0 when resetbarcount is
    // set.
    if (a > b) {
        ticks_to_bbu(s.tsnum, s.tsdenom, &bar, &beat, &units, false, b);
        bar = bar == LONG_MAX ? bar : bar + 1;
        if (reset) {
            beat = 1;
            units = 0;
        } else {
            beat += 1;
        }
    } else {
        ticks_to_bbu_relative(s, &bar, &beat, &units, b);
        if (reset) {
            // Example in 4/4 at resolution 480 with the origin 1.1.0 at tick 0: tick 2000 reads
            // 2.1.80 and restarts bar 2, while tick 2500 reads 2.2.100 and starts bar 3.
            if ((beat > 1 || units > kResetBarSlack) && bar != LONG_MAX)
                bar += 1;
            beat = 1;
            units = 0;
        }
    }
    // Written last, since ticks_to_bbu_relative above still needed the previous origin from s.
    s.originticks = b;
    s.originbar = bar;
    s.originbeat = beat;
    s.originunits = units;
    return true;
}

// ------------------------------------------------------------- changes

void notify_clients(itm *x, const char *what)
{
    object_notify(&x->ob, S(what), nullptr);
}

void unset_tickclock(itm *x)
{
    if (x->m_tickclock)
        clock_unset(x->m_tickclock);
}

// The sync point now, with the rates of the clock source's tempo.
State synced(itm *x)
{
    // Replaces just the sync pair in a copy. Callers that change the tempo or start the transport
    // set the rates themselves, then publish.
    State s = published(x);
    const double now = now_of(x);
    s.syncticks = itm_getticks(x);
    s.synctime = now;
    return s;
}

kiv_err set_tempo(itm *x, double v)
{
    // NaN has to be caught here, since it fails ordinary comparisons; infinity is above the
    // maximum and is refused with it.
    if (std::isnan(v) || v > ITM_TEMPO_MAX) {
        object_error(&x->ob, "cannot set master clock tempo %g: out of range", v);
        return KIV_ERR_GENERIC;
    }
    if (!(v > 0)) {
        object_error(&x->ob, "cannot set master clock tempo negative or zero");
        return KIV_ERR_GENERIC;
    }
    // Compared with the last value accepted through here, not with the tempo in force, so
    // repeating a value does nothing even while an outside source runs at another tempo.
    if (v == x->m_tempoattr)
        return KIV_ERR_NONE;
    // The position is fixed at the old rate first. Example: 500 ms at 0.96 ticks per ms is tick
    // 480; halving the rate without a new sync point would turn the same 500 ms into tick 240.
    State s = synced(x);
    itm_clocksource *src = source_of(x);
    // Another source keeps its own tempo: the attribute only re-synchronises.
    if (src == s_internal)
        s.tempo = v;
    set_rates(s, src == s_internal ? v : source_tempo(src, x));
    publish(x, s);
    // Comes after the publish, so that times worked out by tick_time use the new rates.
    if (itm_getstate(x))
        itm_repoke(x);
    x->m_tempoattr = v;
    return KIV_ERR_NONE;
}

// Leaves the sync point where it is, so the caller must have synchronised just before if the tempo
// has changed.
void recompute_rates(itm *x)
{
    State s = published(x);
    set_rates(s, itm_gettempo(x));
    publish(x, s);
}

// Starts from the current position (clients hear "start") or stops there
// (clients hear "stop").
void set_running(itm *x, bool run)
{
    // Stopping needs the sync point too: once running is 0, syncticks alone is the position, so
    // this is what holds the transport where it stopped.
    State s = synced(x);
    s.running = run ? 1 : 0;
    if (run)
        set_rates(s, itm_gettempo(x));
    publish(x, s);
    if (run) {
        // The same tick is given as both ends, so this is no jump back. It still hands the
        // position to events_seek and repokes before clients hear "start".
        itm_seek(x, s.syncticks, s.syncticks);
        notify_clients(x, "start");
    } else {
        unset_tickclock(x);
        notify_clients(x, "stop");
    }
}

void choose_source(itm *x, symbol *name)
{
    itm_clocksource *src = is_empty(name) || name == S("default")
                               ? s_default
                               : itm_clocksource_getnamed(name, 1);
    if (!src || src == source_of(x))
        return;
    // Read before the switch: afterwards itm_getticks asks the new source, and the seek below
    // needs the old position as its starting point.
    const double p = itm_getticks(x);
    itm_clocksource *old = source_of(x);
    // Attachment follows the source so that its notices arrive. The internal one is left out here
    // just as in transport_new and itm_free, and the three must agree.
    if (old != s_internal)
        object_detach_byptr(&x->ob, &old->ob);
    if (src != s_internal)
        object_attach_byptr(&x->ob, &src->ob);
    put(x->m_source, src);
    // Keeps the name as given, so choosing "default" reads back as "default"; an empty name takes
    // the source's own.
    x->m_sourcename = is_empty(name) ? src->name : name;
    set_tempo(x, source_tempo(src, x));
    itm_seek(x, p, itm_getticks(x));
    // set_tempo returns early when the tempo is unchanged or out of range, which would leave the
    // old source's rates in place.
    recompute_rates(x);
}

// ------------------------------------------------------------- attributes

kiv_err attr_float_out(long *ac, atom **av, double v)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return KIV_ERR_OUT_OF_MEM;
    atom_setfloat(*av, v);
    return KIV_ERR_NONE;
}

kiv_err get_sr(itm *x, void *, long *ac, atom **av)
{
    return attr_float_out(ac, av, itm_getsr(x));
}

// The setter of the read-only attributes: the kernel calls an attribute's
// setter whatever its flags, and the default one would write at offset 0.
kiv_err refuse_set(itm *, void *, long, atom *)
{
    return KIV_ERR_GENERIC;
}

kiv_err get_tempo(itm *x, void *, long *ac, atom **av)
{
    return attr_float_out(ac, av, itm_gettempo(x));
}

kiv_err set_tempo_attr(itm *x, void *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    return set_tempo(x, atom_getfloat(av));
}

kiv_err get_clocksource(itm *x, void *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return KIV_ERR_OUT_OF_MEM;
    // Before a name has been set the attribute reads "internal" rather than handing out a null
    // symbol.
    atom_setsym(*av, x->m_sourcename ? x->m_sourcename : sym_internal());
    return KIV_ERR_NONE;
}

kiv_err set_clocksource(itm *x, void *, long ac, atom *av)
{
    // No argument, or one that is not a symbol, is passed on as null, which choose_source takes as
    // the default source.
    symbol *name = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    choose_source(x, name);
    return KIV_ERR_NONE;
}

kiv_err get_externalsync(itm *x, void *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return KIV_ERR_OUT_OF_MEM;
    atom_setlong(*av, is_internal(x) ? 0 : 1);
    return KIV_ERR_NONE;
}

// ----------------------------------------------- hearing the clock source

void itm_notify(itm *x, symbol *, symbol *msg, void *sender, void *data)
{
    // Drops notices from a source the transport no longer follows, and those sent while another
    // scheduler is current: transports on several schedulers may share a source, and each is to be
    // written from its own.
    if (sender != source_of(x) || scheduler_get() != x->m_scheduler)
        return;
    // Here data is a flag and is not dereferenced: non-null starts the transport, null stops it.
    if (msg == S("updatestate")) {
        set_running(x, data != nullptr);
    } else if (msg == S("tempo") && data) {
        set_tempo(x, *static_cast<double *>(data));
    } else if (msg == S("seek") && data) {
        // Two doubles: the tick left and the tick reached.
        auto *ticks = static_cast<double *>(data);
        itm_seek(x, ticks[0], ticks[1]);
    } else if (msg == S("timesigchanged") && data) {
        auto *ts = static_cast<itm_timesig_notice *>(data);
        itm_settimesignature_base(x, static_cast<long>(ts->num), static_cast<long>(ts->denom),
                                  static_cast<long>(ts->originbar), ts->origintick);
    }
}

// ----------------------------------------------------- the sync record

void plugsync_refresh(itm_plugsync *r)
{
    // Reached through the record's own refresh pointer; a null record, or one without an owner, is
    // left untouched.
    itm *x = r ? r->owner : nullptr;
    if (!x)
        return;
    const View v = view_of(x);
    const double res = resolution();
    r->cleared1 = 0;
    r->cleared2 = 0;
    r->flags = 0;
    r->state = v.running;
    r->tsnum = v.s.tsnum;
    r->tsdenom = v.s.tsdenom;
    // Example: 0.5 quarters per beat in 6/8, 1 in 4/4.
    r->quartersperbeat = 4.0f / static_cast<float>(v.s.tsdenom);
    long bar, beat;
    double units;
    ticks_to_bbu_relative(v.s, &bar, &beat, &units, v.ticks);
    r->beat = beat;
    r->bar = bar;
    // Ticks become quarter notes here and in ppqpos: 240 units at resolution 480 are 0.5.
    r->beatpos = units / res;
    r->ppqpos = v.ticks / res;
    r->flags = ITM_PLUGSYNC_POSITION | ITM_PLUGSYNC_TIMESIG | ITM_PLUGSYNC_TEMPO |
               ITM_PLUGSYNC_PLAYING;
    r->tempo = v.tempo;
    // view_of passes the tempo through fix_tempo for either kind of source, so this never divides
    // by 0. Example: 44100 Hz at tempo 120 gives 22050 samples.
    r->sampsperquarter = itm_getsr(x) * 60.0 / v.tempo;
}

// ------------------------------------------------- making and freeing

itm *transport_new(symbol *name, object *scheduler, symbol *sourcename)
{
    auto *x = reinterpret_cast<itm *>(object_alloc(s_itm_class));
    if (!x)
        return nullptr;
    auto *sync = static_cast<itm_plugsync *>(sysmem_newptrclear(sizeof(itm_plugsync)));
    if (!sync) {
        // This runs itm_free, which tests the pointers it releases and skips the registry while
        // m_peers is null, so a transport can be dropped at this stage.
        object_free(x);
        return nullptr;
    }
    // Gives readers a usable 4/4 signature before the first refresh.
    sync->tsnum = 4;
    sync->tsdenom = 4;
    sync->quartersperbeat = 1.0f;
    sync->refresh = plugsync_refresh;
    sync->owner = x;
    x->m_sync = sync;
    x->m_name = name;
    x->m_list = linklist_new();
    x->m_permlist = linklist_new();
    x->m_eventlists = hashtab_new(0);
    x->m_scheduler = scheduler;
    object_obex_store(x, S("#S"), scheduler);
    x->m_eventlimit = ITM_EVENTLIMIT;
    x->m_permwhen = -1;
    if (!x->m_list || !x->m_permlist || !x->m_eventlists || !kiv::itm::events_attach(x)) {
        object_free(x);
        return nullptr;
    }
    // An empty name yields the default source, and an unknown one creates a source of that name
    // still to be filled in.
    itm_clocksource *src = itm_clocksource_getnamed(sourcename, 1);
    if (!src)
        src = s_default;
    x->m_source = src;
    x->m_sourcename = src->name;
    x->m_tempoattr = ITM_TEMPO_DEFAULT;
    State s{};
    s.tempo = ITM_TEMPO_DEFAULT;
    s.tsnum = 4;
    s.tsdenom = 4;
    s.originbar = 1;
    s.originbeat = 1;
    // The rates follow the source's tempo from the start, while s.tempo holds the default that the
    // internal clock reports.
    set_rates(s, source_tempo(src, x));
    publish(x, s);

    void *first = nullptr;
    if (hashtab_lookup(s_transports, name, &first) == 0 && first) {
        // Transports of one name, on different schedulers, share a single peers list; the table
        // holds just the first of them.
        x->m_peers = static_cast<itm *>(first)->m_peers;
    } else {
        x->m_peers = linklist_new();
        linklist_flags(x->m_peers, LINKLIST_FLAG_DATA);
        hashtab_storeflags(s_transports, name, x, HASHTAB_FLAG_NOFREE);
    }
    linklist_append(x->m_peers, x);
    object_register(S("nobox"), symbol_unique(), &x->ob);
    if (src != s_internal)
        object_attach_byptr(&x->ob, &src->ob);
    return x;
}

// Leaves the registry first, so that lookups can no longer find x, and then releases what x owns.
// The lock covers the registry part alone.
void itm_free(itm *x)
{
    {
        std::lock_guard lock(s_transports_mutex);
        _linklist *peers = x->m_peers;
        if (peers) {
            linklist_chuckobject(peers, x);
            void *first = nullptr;
            // If the table names x, the next peer takes its place, so the name still finds the
            // remaining transports; without one the key goes.
            if (hashtab_lookup(s_transports, x->m_name, &first) == 0 && first == x) {
                if (linklist_getsize(peers) > 0)
                    hashtab_storeflags(s_transports, x->m_name, linklist_getindex(peers, 0),
                                       HASHTAB_FLAG_NOFREE);
                else
                    hashtab_chuckkey(s_transports, x->m_name);
            }
            // The list is shared by the peers, so it is freed by the last of them to leave.
            if (linklist_getsize(peers) == 0)
                object_free(peers);
            x->m_peers = nullptr;
        }
    }
    itm_clocksource *src = source_of(x);
    if (src && src != s_internal)
        object_detach_byptr(&x->ob, &src->ob);
    // Runs while the clocks and event lists still exist; keep it ahead of the frees below.
    kiv::itm::events_free(x);
    if (x->m_tickclock)
        clock_free(x->m_tickclock);
    if (x->m_permclock)
        clock_free(x->m_permclock);
    if (x->m_eventlists)
        object_free(x->m_eventlists);
    if (x->m_list)
        object_free(x->m_list);
    if (x->m_permlist)
        object_free(x->m_permlist);
    if (x->m_sync)
        sysmem_freeptr(x->m_sync);
}

bool make_classes()
{
    s_source_class = class_new("itm_clocksource", nullptr, nullptr, sizeof(itm_clocksource),
                               nullptr, 0);
    if (!s_source_class || class_register(S("nobox"), s_source_class) != KIV_ERR_NONE)
        return false;

    kivclass *c = class_new("itm", nullptr, as_method(itm_free), sizeof(itm), nullptr, 0);
    if (!c)
        return false;
    // A_CANT marks a method with a C signature of its own, one that cannot be called by an
    // ordinary typed message.
    class_addmethod(c, as_method(itm_notify), "notify", A_CANT, 0);
    class_addattr(c, attr_offset_new("sr", S("float64"), 0, as_method(get_sr),
                                     as_method(refuse_set), 0));
    class_addattr(c, attr_offset_new("tempo", S("float64"), 0, as_method(get_tempo),
                                     as_method(set_tempo_attr), 0));
    class_addattr(c, attr_offset_new("clocksource", S("symbol"), 0, as_method(get_clocksource),
                                     as_method(set_clocksource), 0));
    class_addattr(c, attr_offset_new("resetbarcount", S("char"), 0, nullptr, nullptr,
                                     offsetof(itm, resetbarcount)));
    class_addattr(c, attr_offset_new("externalsync", S("char"),
                                     ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                                     as_method(get_externalsync), as_method(refuse_set), 0));
    if (class_register(S("nobox"), c) != KIV_ERR_NONE)
        return false;
    s_itm_class = c;
    return kiv::itm::itmclock_initclass() && kiv::itm::time_initclass();
}

// The hook: the global transport's position in ms while it follows an
// outside clock source, else 0. Any thread.
double external_gettime()
{
    itm *g = s_global.load(std::memory_order_acquire);
    if (!g)
        return 0;
    itm_clocksource *src = source_of(g);
    // Answers 0 for the internal source: the hook reports outside time, and 0 tells its caller
    // there is none.
    if (!src || src == s_internal)
        return 0;
    double ticks = 0;
    if (src->getticks)
        src->getticks(src, g, &ticks);
    // The source is asked directly here, without the check that itm_getticks makes, so a NaN or
    // infinite position has to be caught on the spot.
    if (!std::isfinite(ticks))
        return 0;
    return ticks / 480.0 * (60000.0 / source_tempo(src, g));
}

} // namespace

namespace kiv::itm {

// The scheduler time at which the transport reaches a tick, which lies in the past for ticks
// already gone by. The leading :: names the struct, as plain itm inside this namespace means the
// namespace.
double tick_time(::itm *x, double ticks)
{
    const State s = published(x);
    // Example: sync point at tick 480 and 1000 ms, resolution 480, tempo 120: tick 720 falls at
    // 1000 + 240 * 1.0417 = 1250 ms. An outside source moves by itself, so there the distance is
    // measured from its position now.
    if (is_internal(x))
        return s.synctime + (ticks - s.syncticks) * s.msecpertick;
    return now_of(x) + (ticks - itm_getticks(x)) * s.msecpertick;
}

double transport_now(::itm *x)
{
    return now_of(x);
}

} // namespace kiv::itm

// ------------------------------------------------------------ the interface

kiv_err itm_initclass(void)
{
    // The outcome of the first call is kept, so a failure is returned again by later calls and not
    // retried.
    static std::once_flag once;
    static kiv_err result = KIV_ERR_NONE;
    std::call_once(once, [] {
        s_transports = hashtab_new(0);
        s_sources = hashtab_new(0);
        if (!s_transports || !s_sources || !make_classes()) {
            result = KIV_ERR_GENERIC;
            return;
        }
        hashtab_flags(s_transports, HASHTAB_FLAG_NOFREE);
        hashtab_flags(s_sources, HASHTAB_FLAG_NOFREE);
        s_resolution.store(ITM_RESOLUTION_DEFAULT);
        // The internal source and s_default must be set before the first transport is made,
        // because transport_new looks up its source and compares it with s_internal.
        s_internal = source_new(sym_internal());
        if (!s_internal) {
            result = KIV_ERR_GENERIC;
            return;
        }
        s_internal->getticks = internal_getticks;
        s_internal->getstate = internal_getstate;
        s_internal->gettempo = internal_gettempo;
        s_internal->gettimesignature = internal_gettimesignature;
        s_default = s_internal;
        kiv::itm::notevalues_init();
        itm *g = itm_getnamed(sym_internal(), nullptr, sym_internal(), 1);
        if (!g) {
            result = KIV_ERR_GENERIC;
            return;
        }
        // Held on behalf of the global transport, so that balanced itm_reference and
        // itm_dereference calls by others cannot free it.
        itm_reference(g);
        itm_reference(g);
        S("##plugsync_host##")->thing = g->m_sync;
        // Released after the transport is complete, so a thread that loads the pointer sees it
        // whole. The hook that reads it is installed afterwards.
        s_global.store(g, std::memory_order_release);
        g_kiv_hooks.external_gettime = external_gettime;
    });
    return result;
}

itm *itm_getglobal(void)
{
    return s_global.load(std::memory_order_acquire);
}

// There is one transport for each pair of name and scheduler. An existing one is returned as it
// is; sourcename matters just when a new one is made. Returns null before itm_initclass, or when
// none exists and create is 0.
itm *itm_getnamed(symbol *name, object *scheduler, symbol *sourcename, long create)
{
    if (!s_transports)
        return nullptr;
    if (is_empty(name) || name == S("<default>"))
        name = sym_internal();
    if (!scheduler)
        scheduler = scheduler_getglobal(nullptr);
    // Held across lookup and creation, so two threads asking for the same new name end up with the
    // same transport.
    std::lock_guard lock(s_transports_mutex);
    void *first = nullptr;
    if (hashtab_lookup(s_transports, name, &first) == 0 && first) {
        auto *x = static_cast<itm *>(first);
        if (x->m_scheduler == scheduler)
            return x;
        const atom_long n = linklist_getsize(x->m_peers);
        for (atom_long i = 0; i < n; i++) {
            auto *peer = static_cast<itm *>(linklist_getindex(x->m_peers, i));
            if (peer && peer->m_scheduler == scheduler)
                return peer;
        }
    }
    return create ? transport_new(name, scheduler, sourcename) : nullptr;
}

itm *itm_getfromarg(object *o, symbol *name)
{
    object *scheduler = scheduler_getglobal(nullptr);
    symbol *defaultsource = nullptr;
    if (is_valid(o)) {
        object *own = scheduler_fromobject(o);
        object *owner = own ? scheduler_owner_get(own) : nullptr;
        object *plug = nullptr;
        // The object's own scheduler is used only when that scheduler's owner has this interface
        // and its plugcontext is 1; otherwise the global scheduler stays.
        if (is_valid(owner) && object_obex_lookup(owner, S("##pluginterface##"), &plug) == 0 &&
            is_valid(plug) && object_attr_getlong(plug, S("plugcontext")) == 1)
            scheduler = own;
        object *patcher = nullptr;
        if (object_obex_lookup(o, S("#P"), &patcher) == 0 && is_valid(patcher))
            object_obex_lookupsym(patcher, S("##defaultclocksourcename##"), &defaultsource);
    }
    if (is_empty(defaultsource))
        defaultsource = nullptr;
    itm *x = itm_getnamed(name, scheduler, defaultsource, 1);
    // When the name led to the internal transport and the patcher names a default clock source,
    // the transport named after that source is used instead. A transport asked for by another name
    // is kept.
    if (defaultsource && x && x->m_name == sym_internal())
        x = itm_getnamed(defaultsource, scheduler, defaultsource, 1);
    return x;
}

void itm_reference(itm *x)
{
    // Relaxed order will do, since a caller adding a reference already has a valid transport.
    if (x)
        std::atomic_ref<long>(x->m_refcount).fetch_add(1, std::memory_order_relaxed);
}

void itm_dereference(itm *x)
{
    // fetch_sub returns the count before the change, so 1 means the last reference is gone. The
    // acquire-release order makes what other holders wrote visible before the transport is freed.
    if (x && std::atomic_ref<long>(x->m_refcount).fetch_sub(1, std::memory_order_acq_rel) == 1)
        object_free(x);
}

symbol *itm_getname(itm *x)
{
    return x ? x->m_name : nullptr;
}

kiv_err itm_getclocksources(long *count, symbol ***names)
{
    if (!count || !names)
        return KIV_ERR_INVALID_PTR;
    *count = 0;
    *names = nullptr;
    if (!s_sources)
        return KIV_ERR_NONE;
    std::lock_guard lock(s_sources_mutex);
    return hashtab_getkeys(s_sources, count, names);
}

itm_clocksource *itm_clocksource_getnamed(symbol *name, long create)
{
    if (!s_sources)
        return nullptr;
    if (is_empty(name) || name == S("default"))
        return s_default;
    // Lookup and creation share the lock, so two threads naming a new source at once get the same
    // one.
    std::lock_guard lock(s_sources_mutex);
    void *found = nullptr;
    if (hashtab_lookup(s_sources, name, &found) == 0 && found)
        return static_cast<itm_clocksource *>(found);
    return create ? source_new(name) : nullptr;
}

double itm_getticks(itm *x)
{
    if (!x)
        return 0;
    double ticks = 0;
    // The running event's tick comes before the source, so code called from an event reads the
    // tick it was scheduled for and not the slightly later clock.
    if (event_ticks(x, &ticks))
        return ticks;
    itm_clocksource *src = source_of(x);
    if (src && src->getticks)
        src->getticks(src, x, &ticks);
    return std::isfinite(ticks) ? ticks : 0;
}

long itm_getstate(itm *x)
{
    itm_clocksource *src = x ? source_of(x) : nullptr;
    return src && src->getstate ? src->getstate(src, x) : 0;
}

double itm_gettempo(itm *x)
{
    return x ? source_tempo(source_of(x), x) : ITM_TEMPO_DEFAULT;
}

double itm_getsr(itm *x)
{
    // Preset to 0, which fix_sr turns into the default when the source, its function or the audio
    // engine gives no answer.
    double sr = 0;
    itm_clocksource *src = x ? source_of(x) : nullptr;
    if (src && src->getsr)
        src->getsr(src, x, &sr);
    return fix_sr(sr);
}

void itm_gettimesignature(itm *x, long *num, long *denom)
{
    long n = 4, d = 4;
    itm_clocksource *src = x ? source_of(x) : nullptr;
    if (src && src->gettimesignature)
        src->gettimesignature(src, x, &n, &d);
    if (num)
        *num = fix_timesig(n);
    if (denom)
        *denom = fix_timesig(d);
}

double itm_gettime(void)
{
    double t = 0;
    clock_getftime(&t);
    return t;
}

// Moves the sync point up to now without moving the transport; the rates stay as they were.
void itm_sync(itm *x)
{
    if (x)
        publish(x, synced(x));
}

kiv_err itm_setresolution(double r)
{
    // The test also refuses NaN and infinity, and the resolution in force is then kept.
    if (!std::isfinite(r) || r < 1)
        return KIV_ERR_GENERIC;
    s_resolution.store(r, std::memory_order_relaxed);
    return KIV_ERR_NONE;
}

double itm_getresolution(void)
{
    return resolution();
}

void itm_settimesignature(itm *x, long num, long denom)
{
    // The pair -1, -1 asks for the origin to be placed at the current position.
    itm_settimesignature_base(x, num, denom, -1, -1);
}

void itm_settimesignature_base(itm *x, long num, long denom, long originbar, double origintick)
{
    if (!x)
        return;
    State s = published(x);
    if (originbar == -1 && origintick == -1) {
        // The origin is read in the signature that still holds.
        place_origin(x, s, 0, itm_getticks(x));
    } else if (std::isfinite(origintick)) {
        // An origin given outright is the first beat of originbar and is taken under any source. A
        // non-finite origintick leaves the old origin.
        s.originticks = origintick;
        s.originbar = originbar;
        s.originbeat = 1;
        s.originunits = 0;
    }
    num = fix_timesig(num);
    denom = fix_timesig(denom);
    // Compared before s is overwritten. The publish below happens even without a change, since the
    // origin may have moved.
    const bool changed = num != s.tsnum || denom != s.tsdenom;
    s.tsnum = num;
    s.tsdenom = denom;
    publish(x, s);
    if (changed) {
        notify_clients(x, "timesigchanged");
        itm_updatepermtimesignature(x);
        // Makes the next itm_seek place the origin once more, at the tick it jumps to.
        x->m_tspending = 1;
    }
}

void itm_settimesigorigin(itm *x, double a, double b)
{
    if (!x)
        return;
    State s = published(x);
    if (place_origin(x, s, a, b))
        publish(x, s);
}

// b is where the transport goes. a is where it came from and serves to tell a jump back from one
// forwards. A non-finite b is ignored.
void itm_seek(itm *x, double a, double b)
{
    if (!x || !std::isfinite(b))
        return;
    State s = published(x);
    s.synctime = now_of(x);
    s.syncticks = b;
    double running_event = 0;
    // When a running event causes the seek, its stored tick has to move too, or itm_getticks would
    // answer with the old tick until the event ends.
    if (event_ticks(x, &running_event))
        x->m_eventticks = b;
    const bool tspending = x->m_tspending != 0;
    if (tspending) {
        place_origin(x, s, a, b);
        x->m_tspending = 0;
    }
    // Published before events_seek and itm_repoke, so that both see the new position.
    publish(x, s);
    if (tspending && a > b)
        itm_updatepermtimesignature(x);
    kiv::itm::events_seek(x, a, b);
    if (itm_getstate(x)) {
        itm_repoke(x);
        x->m_seeking = 1;
    }
}

void itm_pause(itm *x)
{
    // Under an outside source this does nothing: such a transport starts and stops by the source's
    // "updatestate" notice.
    if (x && is_internal(x))
        set_running(x, false);
}

void itm_resume(itm *x)
{
    if (x && is_internal(x))
        set_running(x, true);
}

void itm_tickstobarbeatunits(itm *x, long *bars, long *beats, double *units, char relative,
                             double ticks)
{
    if (relative && x) {
        itm_tickstobarbeatunits_relative(x, bars, beats, units, ticks);
        return;
    }
    long num = 4, denom = 4;
    itm_gettimesignature(x, &num, &denom);
    // relative can be non-zero here only when x is null; it then asks for counting from 1 in 4/4.
    itm_tickstobarbeatunits_timesig(num, denom, bars, beats, units, relative, ticks);
}

void itm_barbeatunitstoticks(itm *x, long bars, long beats, double *ticks, char relative,
                             double units)
{
    double t = 0;
    if (relative && x) {
        itm_barbeatunitstoticks_relative(x, bars, beats, &t, units);
    } else {
        long num = 4, denom = 4;
        itm_gettimesignature(x, &num, &denom);
        t = bbu_to_ticks(num, denom, bars, beats, relative != 0, units);
    }
    if (ticks)
        *ticks = t;
}

void itm_tickstobarbeatunits_timesig(long num, long denom, long *bars, long *beats,
                                     double *units, char onebased, double ticks)
{
    // ticks_to_bbu writes all three results, so they are collected here and handed on to the
    // outputs that are not null.
    Bbu b;
    ticks_to_bbu(num, denom, &b.bars, &b.beats, &b.units, onebased != 0, ticks);
    b.out(bars, beats, units);
}

void itm_barbeatunitstoticks_timesig(long num, long denom, long bars, long beats, double *ticks,
                                     char onebased, double units)
{
    if (ticks)
        *ticks = bbu_to_ticks(num, denom, bars, beats, onebased != 0, units);
}

void itm_tickstobarbeatunits_relative(itm *x, long *bars, long *beats, double *units,
                                      double ticks)
{
    // Without a transport the zeros set here are what the caller gets.
    Bbu b;
    if (x)
        ticks_to_bbu_relative(frame_of(x), &b.bars, &b.beats, &b.units, ticks);
    b.out(bars, beats, units);
}

void itm_barbeatunitstoticks_relative(itm *x, long bars, long beats, double *ticks, double units)
{
    if (ticks)
        *ticks = x ? bbu_to_ticks_relative(frame_of(x), bars, beats, units) : 0;
}

// The distance in ticks to the next multiple of length, counted from tick 0. With length 480: 440
// from tick 1000, 100 from tick -100, and 0 when already on a multiple or when the length is
// unusable.
double itm_nextunit(itm *x, double length)
{
    if (!x || !(length > 0) || !std::isfinite(length))
        return 0;
    const double ticks = itm_getticks(x);
    const double q = ticks / length;
    if (q == std::trunc(q))
        return 0;
    // The next multiple above, also below 0 (where truncating would skip
    // one).
    return std::floor(q) * length + length - ticks;
}

// Beats are taken as multiples of the beat length from tick 0; the signature origin plays no part.
double itm_nextbeat(itm *x)
{
    long num = 4, denom = 4;
    itm_gettimesignature(x, &num, &denom);
    return itm_nextunit(x, beat_length(denom));
}
