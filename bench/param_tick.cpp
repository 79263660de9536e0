// Parameters at scale in one hub holder: the update tick (an automation
// step applied into a real owner) per parameter with 10 and with 10,000
// registered parameters, and the load step of 10 and 10,000 parameters
// that all ask for the same long name. The summary prints each large case
// per parameter against the 10-parameter case of the same run: within 3
// (linear work or better).
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"

#include <cstdio>
#include <vector>

#include "kiv.h"
#include "params/param_object.h"
#include "params/param_register.h"
#include "params/param_tick.h"

namespace {

// The object header stands first, so the pointer object_alloc returns can be cast to Owner and
// &o->ob leads back to the same address.
struct Owner {
    object ob;
    double value;
};

kivclass *owner_class()
{
    // Built once, on the first call; every later Holder reuses the same class.
    static kivclass *c = [] {
        kivclass *k = class_new("benchparam_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        // Exposes the value field as a float64 attribute, so the attribute type and the field's
        // type must change together.
        class_addattr(k, attr_offset_new("valueof", gensym("float64"), 0, nullptr, nullptr,
                                         offsetof(Owner, value)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// n owners in a patcher of their own, each with a record named `name`.
struct Holder {
    // Shared by all the owners and freed once, by the destructor.
    _jpatcher *patcher = nullptr;
    std::vector<Owner *> owners;
    std::vector<param_object *> records;

    Holder(long n, const char *name)
    {
        patcher = static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        for (long i = 0; i < n; i++) {
            auto *o = reinterpret_cast<Owner *>(object_alloc(owner_class()));
            // Each owner stores the shared patcher under #P without owning it; NOFREE keeps an
            // owner's end from freeing what the others still point to.
            object_obex_storeflags(o, gensym("#P"), &patcher->p_ob, HASHTAB_FLAG_NOFREE);
            param_object *x = param_object_new(&o->ob);
            x->parameter_longname = gensym(name);
            x->parameter_speedlim = 0;
            owners.push_back(o);
            records.push_back(x);
        }
    }
    // Kept apart from the constructor so that BM_param_load can time this step without the
    // allocations.
    void load()
    {
        for (param_object *x : records)
            param_object_loadfn(x);
    }
    // Frees in reverse order of dependence: records were made on owners, and owners point to the
    // patcher, so the patcher goes last.
    ~Holder()
    {
        for (param_object *x : records)
            object_free(x);
        for (Owner *o : owners)
            object_free(o);
        object_free(patcher);
    }
};

void BM_param_tick(benchmark::State &state)
{
    const long n = long(state.range(0));
    Holder h(n, "level");
    h.load();
    double t = 1;
    for (auto _ : state) {
        for (param_object *x : h.records) {
            // The rate is the distance from the present automation value to the target, t modulo
            // 100. At t = 100 the target wraps to 0, so a present value of 99 gives a rate of -99.
            x->automation_rate.store(double(long(t) % 100) - x->parameter_automation_value.load());
            x->automation_remaining.store(0);
            x->automation_time.store(t);
            param_object_tick(x, 0, t);
        }
        t += 1;
    }
    // t has already moved past the last step, hence the minus one: after 150 iterations t is 151
    // and the owner must hold 150 % 100 = 50. Whole numbers this small are exact in a double, so
    // plain comparison works.
    if (h.owners.back()->value != double((long(t) - 1) % 100))
        state.SkipWithError("the last step did not reach the owner");
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_param_load(benchmark::State &state)
{
    const long n = long(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // On the heap so that the delete falls inside the pause; a local would be destroyed after
        // ResumeTiming and its teardown timed.
        auto *h = new Holder(n, "cutoff");
        state.ResumeTiming();
        h->load();
        state.PauseTiming();
        if (h->records.back()->loaded.load() != 1)
            state.SkipWithError("a record was not registered");
        delete h;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

constexpr int kRuns = 3;
// The two arguments give the "/10" and "/10000" name endings that line() looks up.
BENCHMARK(BM_param_tick)->Arg(10)->Arg(10000)->Repetitions(kRuns)->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_param_load)->Arg(10)->Arg(10000)->Repetitions(kRuns)->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

class SummaryReporter : public kivbench::SummaryReporter {
public:
    SummaryReporter() : kivbench::SummaryReporter(Clock::Cpu) {}

protected:
    // A run covers all n parameters, so each time is divided by its count first: 20 us for 10 and
    // 50,000 us for 10,000 give 2 and 5, a ratio of 2.5, which meets the target.
    void line(const char *what, const char *name)
    {
        const double small = time(std::string(name) + "/10") / 10;
        const double large = time(std::string(name) + "/10000") / 10000;
        if (small <= 0 || large <= 0)
            return;
        std::printf("%s per parameter (median CPU of %d runs): 10 params %.3f us, 10000 params "
                    "%.3f us\n  ratio %.2f (target within 3: %s)\n",
                    what, kRuns, small, large, large / small, large / small <= 3 ? "met" : "MISSED");
    }
    void summary() override
    {
        std::printf("\n");
        line("update tick", "BM_param_tick");
        line("load step with clashing names", "BM_param_load");
    }
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_application();
    SummaryReporter reporter;
    return kivbench::run_interleaved(argc, argv, &reporter);
}
