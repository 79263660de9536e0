// A transport changed on its scheduler's thread while the main thread reads
// its position, state, tempo and sync record and a third thread asks the
// hook external_gettime: no race, and every read whole (positions of a
// running transport never go back between seeks).
#include "itm_fixture.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "kernel/method_cast.h"

using namespace itmtest;

namespace {

constexpr int kRounds = 20000;
constexpr double kTempos[] = {60, 90, 120, 125, 180};
constexpr double kSeekMax = 5000;

// The transport the outside source of the global transport follows, so
// that external_gettime reads it from a thread of its own.
std::atomic<itm *> g_followed{nullptr};

void follow_getticks(void *, itm *, double *ticks)
{
    *ticks = itm_getticks(g_followed.load());
}

void follow_gettempo(void *, itm *, double *tempo)
{
    *tempo = itm_gettempo(g_followed.load());
}

bool known_tempo(double t)
{
    for (double k : kTempos)
        if (t == k)
            return true;
    return t == 120;
}

TEST(TransportThreadTest, ReadersOnOtherThreadsSeeWholeStates)
{
    OwnScheduler sched;
    itm *x = itm_getnamed(S("itmtest_threads"), sched.get(), nullptr, 1);
    ASSERT_NE(x, nullptr);
    g_followed = x;
    itm_clocksource *host = itm_clocksource_getnamed(S("itmtest_follow"), 1);
    host->getticks = follow_getticks;
    host->gettempo = follow_gettempo;
    itm *global = itm_getglobal();
    object_attr_setsym(&global->ob, S("clocksource"), S("itmtest_follow"));
    itm_resume(x);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> seeks{0};  // odd while a seek is under way
    std::atomic<long> bad_external{0};

    std::thread writer([&] {
        scheduler_set(sched.get());
        double now = 0;
        for (int i = 0; i < kRounds; i++) {
            now += 1.5;
            sched.set_time(now);
            switch (i % 5) {
            case 0:
                seeks.fetch_add(1);
                itm_seek(x, itm_getticks(x), std::fmod(i * 37.0, kSeekMax));
                seeks.fetch_add(1);
                break;
            case 1:
                object_attr_setfloat(&x->ob, S("tempo"), kTempos[(i / 5) % 5]);
                break;
            case 2:
                itm_settimesignature(x, 1 + (i / 5) % 7, (i / 5) % 2 ? 4 : 8);
                break;
            case 3:
                itm_pause(x);
                break;
            default:
                itm_resume(x);
                break;
            }
        }
        scheduler_set(nullptr);
        done = true;
    });

    std::thread external([&] {
        while (!done) {
            const double ms = g_kiv_hooks.external_gettime();
            if (!std::isfinite(ms) || ms < 0)
                bad_external++;
        }
    });

    long reads = 0, compared = 0;
    uint64_t last_seeks = 1;  // odd: nothing to compare with yet
    double last_ticks = 0;
    itm_plugsync *r = x->m_sync;
    while (!done) {
        const uint64_t before = seeks.load();
        const double ticks = itm_getticks(x);
        const uint64_t after = seeks.load();
        if (before == after && !(before & 1) && before == last_seeks) {
            EXPECT_GE(ticks, last_ticks);
            compared++;
        }
        last_seeks = before == after ? before : 1;
        last_ticks = ticks;
        const long state = itm_getstate(x);
        EXPECT_TRUE(state == 0 || state == 1);
        EXPECT_TRUE(known_tempo(itm_gettempo(x))) << itm_gettempo(x);

        r->refresh(r);
        EXPECT_EQ(r->flags, 0x1e);
        EXPECT_TRUE(r->state == 0 || r->state == 1);
        EXPECT_TRUE(r->tsnum >= 1 && r->tsnum <= 7) << r->tsnum;
        EXPECT_TRUE(r->tsdenom == 4 || r->tsdenom == 8) << r->tsdenom;
        EXPECT_EQ(r->quartersperbeat, 4.0f / static_cast<float>(r->tsdenom));
        EXPECT_TRUE(known_tempo(r->tempo)) << r->tempo;
        EXPECT_EQ(r->sampsperquarter, 44100 * 60 / r->tempo);
        EXPECT_TRUE(std::isfinite(r->ppqpos) && r->ppqpos >= 0) << r->ppqpos;
        EXPECT_GE(r->beat, 1);
        reads++;
    }
    writer.join();
    external.join();

    object_attr_setsym(&global->ob, S("clocksource"), S("default"));
    object_attr_setfloat(&global->ob, S("tempo"), 120);
    g_followed = nullptr;
    object_free(x);
    EXPECT_EQ(bad_external.load(), 0);
    EXPECT_GT(reads, 0);
    // Enough reads fell between seeks for the order check to mean something
    // (a loaded machine may give the reader few turns).
    EXPECT_GT(compared, 0) << reads;
}

} // namespace

// Tick clocks dispatched on their scheduler's own thread (events install
// further events, a permanent event seeks back) while the main thread reads
// the transport: no race, and every event runs.
namespace {

struct Chain {
    object ob;
    itm *transport;
    itmclock *clock;
    std::atomic<long> *runs;
};

void chain_fire(Chain *c)
{
    c->runs->fetch_add(1);
    itmclock_delay(c->clock, c->transport, nullptr, 0, 7);
}

void loop_back(Chain *c)
{
    c->runs->fetch_add(1);
    itm_seek(c->transport, itm_getticks(c->transport), 0);
}

TEST(TickClockThreadTest, EventsRunOnTheirSchedulersThreadWhileOthersRead)
{
    static kivclass *cls = [] {
        kivclass *k = class_new("itmtest_chain", nullptr, nullptr, sizeof(Chain), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    OwnScheduler sched;
    itm *x = itm_getnamed(S("itmtest_chains"), sched.get(), nullptr, 1);
    ASSERT_NE(x, nullptr);
    std::atomic<long> regular{0}, permanent{0};
    std::atomic<bool> done{false};
    constexpr int kChains = 8;
    std::vector<Chain *> chains;
    std::thread runner([&] {
        scheduler_set(sched.get());
        object_attr_setfloat(&x->ob, S("tempo"), 125);
        itm_resume(x);
        for (int i = 0; i < kChains + 1; i++) {
            auto *c = reinterpret_cast<Chain *>(object_alloc(cls));
            c->transport = x;
            const bool perm = i == kChains;
            c->runs = perm ? &permanent : &regular;
            c->clock = itmclock_new(&c->ob, nullptr,
                                    kiv::as_method(perm ? loop_back : chain_fire), 0, perm);
            itmclock_set(c->clock, x, nullptr, perm ? 400 : 10 + i);
            chains.push_back(c);
        }
        for (double now = 0; now < 5000; now += 3)
            sched.run_until(now);
        itm_pause(x);
        for (Chain *c : chains) {
            object_free(c->clock);
            object_free(c);
        }
        scheduler_set(nullptr);
        done = true;
    });
    long reads = 0;
    while (!done) {
        const double ticks = itm_getticks(x);
        EXPECT_TRUE(std::isfinite(ticks) && ticks >= 0 && ticks <= 410) << ticks;
        reads++;
    }
    runner.join();
    object_free(x);
    EXPECT_GT(reads, 0);
    EXPECT_GE(permanent.load(), 12) << "the permanent event at 400 loops every 400 ms";
    EXPECT_GT(regular.load(), 12 * kChains);
}

} // namespace
