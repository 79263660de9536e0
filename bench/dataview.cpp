// A data view of 10,000 and 100,000 rows: adding them in one batch,
// sorting by text with a client that takes about 1 us a text (beside the
// floor of asking every row's text once), building the type-ahead cache,
// deleting half the rows in one sweep, and clearing.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dataview/jdataview.h"
#include "kiv.h"
#include "kernel/method_cast.h"

namespace {

// Times bulk operations on data views whose rows are just the integers 1 to n cast to pointers,
// with no row data behind them. One client object, shared by every view that filled builds,
// computes each text from the row's number. Benchmarks that use up their rows build a new view for
// each pass with the timer paused; sorting, asking for texts and type-ahead leave the rows in
// place and keep one view throughout.
struct Client {
    object ob;
};

// About a microsecond of work for each text, as a client that formats
// its cells would spend.
void spin_1us()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
    // Spins on the clock because a sleep this short would usually last much longer than asked.
    while (std::chrono::steady_clock::now() < until) {
    }
}

void getcelltext(Client *, symbol *, void *row, char *buf, long size)
{
    spin_1us();
    // Scrambled so the sort has work to do.
    const unsigned long n = (unsigned long)(ptr_int)row * 2654435761UL % 1000003UL;
    // Seven digits with leading zeros hold every value below 1000003, so text order is also
    // numeric order. Row 1 gives 2654435761 % 1000003 = 427799, hence "row 0427799".
    std::snprintf(buf, size_t(size), "row %07lu", n);
}

object *client()
{
    // Class and object are made on the first call and kept until the program ends, so the client
    // outlives every view that refers to it.
    static kivclass *c = [] {
        kivclass *k = class_new("bench_dataview_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, kiv::as_method(getcelltext), "getcelltext", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    static object *x = object_alloc(c);
    return x;
}

std::vector<void *> rows(long n)
{
    std::vector<void *> out;
    // Counts from 1 so that no row is a null pointer.
    for (long i = 1; i <= n; i++)
        out.push_back(reinterpret_cast<void *>(i));
    return out;
}

t_jdataview *filled(long n)
{
    t_jdataview *dv = jdataview_new();
    jdataview_setclient(dv, client());
    t_jcolumn *c = jdataview_addcolumn(dv, gensym("name"), nullptr, 1);
    jdataview_setsearchcolumn(dv, c);
    std::vector<void *> r = rows(n);
    jdataview_addrows(dv, n, r.data());
    return dv;
}

void BM_addrows(benchmark::State &state)
{
    const long n = state.range(0);
    std::vector<void *> r = rows(n);
    for (auto _ : state) {
        // Creating and freeing the view stay untimed. This view gets no client and no column, so
        // the measured part is the insertion alone.
        state.PauseTiming();
        t_jdataview *dv = jdataview_new();
        state.ResumeTiming();
        jdataview_addrows(dv, n, r.data());
        state.PauseTiming();
        object_free(dv);
        state.ResumeTiming();
    }
}

void BM_sort_text(benchmark::State &state)
{
    t_jdataview *dv = filled(state.range(0));
    long forwards = 1;
    for (auto _ : state) {
        jdataview_sort(dv, gensym("name"), forwards);
        // Flipping the direction makes each pass reverse the order the last one left, instead of
        // sorting rows already in place.
        forwards = !forwards;
    }
    object_free(dv);
}

// The floor of a text sort: every row's text asked once.
void BM_ask_every_text(benchmark::State &state)
{
    const long n = state.range(0);
    t_jdataview *dv = filled(n);
    char buf[2048];
    for (auto _ : state) {
        // At about 1 us a text, 10,000 rows cost at least 10 ms here, and a sort cannot be
        // expected to beat that.
        for (long i = 1; i <= n; i++)
            jdataview_getcelltext(dv, gensym("name"), reinterpret_cast<void *>(i), buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    object_free(dv);
}

void BM_typeahead_cache(benchmark::State &state)
{
    t_jdataview *dv = filled(state.range(0));
    char text[] = "row 5";
    char empty[] = "";
    for (auto _ : state) {
        jdataview_keynavigate(dv, text);
        jdataview_keynavigate(dv, empty);
    }
    object_free(dv);
}

void BM_delete_half(benchmark::State &state)
{
    const long n = state.range(0);
    std::vector<void *> half;
    // Takes the odd rows: for n = 10000 these are 1, 3, ... 9999, 5000 in all, so deleted rows
    // alternate with kept ones.
    for (long i = 1; i <= n; i += 2)
        half.push_back(reinterpret_cast<void *>(i));
    for (auto _ : state) {
        state.PauseTiming();
        t_jdataview *dv = filled(n);
        state.ResumeTiming();
        jdataview_deleterows(dv, long(half.size()), half.data());
        state.PauseTiming();
        object_free(dv);
        state.ResumeTiming();
    }
}

void BM_clear(benchmark::State &state)
{
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        t_jdataview *dv = filled(n);
        state.ResumeTiming();
        jdataview_clear(dv);
        state.PauseTiming();
        object_free(dv);
        state.ResumeTiming();
    }
}

// Two sizes a factor of ten apart show how the cost grows: linear work takes about ten times as
// long, quadratic work about a hundred times.
BENCHMARK(BM_addrows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sort_text)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ask_every_text)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_typeahead_cache)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_delete_half)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_clear)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    return kivbench::run(argc, argv);
}
