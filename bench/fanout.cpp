// Loading a patcher in which one "t b" is corded to n "i" boxes, n = 1,000,
// 4,000 and 20,000: the text is written to a file and loaded through the
// loader as a user's document is (the object boxes make their objects
// through the object maker, each cord is plugged into the one outlet and
// takes its place in its order). The boxes stand at distinct x, and the
// cords come in the file in a scrambled order, so that each plug lands
// somewhere inside the outlet's list. The summary prints the ratio the
// target names, from the medians: the 20,000 load within 25 times the
// 1,000 load (linear work, and a sort no worse than n log n).
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"

#include <cstdio>
#include <map>
#include <string>

#include "data/atomicfile.h"
#include "files/loader.h"
#include "files/pathname.h"
#include "kiv.h"

namespace {

// Box k (from 1) stands at x = kLeft + k * kStep, so that no two share a
// whole-pixel x.
constexpr long kLeft = 20, kStep = 3;

// The i-th cord of the file goes to box order(i) + 1: a stride prime to
// every n used, so each box gets one cord and neighbours in the file are
// far apart in the outlet's order.
long scrambled(long i, long n)
{
    constexpr long kStride = 7919;
    return (i * kStride) % n;
}

// The file of the patcher with n destination boxes; written once per n.
const std::string &patcher_file(long n)
{
    static std::map<long, std::string> files;
    auto found = files.find(n);
    if (found != files.end())
        return found->second;
    std::string t = "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n\t\t\"boxes\" : [ "
                    "{ \"box\" : { \"kivclass\" : \"newobj\", \"text\" : \"t b\", "
                    "\"id\" : \"obj-0\", \"numinlets\" : 1, \"numoutlets\" : 1, "
                    "\"outlettype\" : [ \"bang\" ], "
                    "\"patching_rect\" : [ 20.0, 20.0, 30.0, 22.0 ] } }";
    for (long k = 1; k <= n; k++) {
        char box[320];
        std::snprintf(box, sizeof box,
                      ", { \"box\" : { \"kivclass\" : \"newobj\", \"text\" : \"i\", "
                      "\"id\" : \"obj-%ld\", \"numinlets\" : 2, \"numoutlets\" : 1, "
                      "\"outlettype\" : [ \"int\" ], "
                      "\"patching_rect\" : [ %ld.0, %ld.0, 30.0, 22.0 ] } }",
                      k, kLeft + k * kStep, 100 + (k % 7) * 30);
        t += box;
    }
    t += " ],\n\t\t\"lines\" : [ ";
    for (long i = 0; i < n; i++) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%s{ \"patchline\" : { \"source\" : [ \"obj-0\", 0 ], "
                      "\"destination\" : [ \"obj-%ld\", 0 ] } }",
                      i ? ", " : "", scrambled(i, n) + 1);
        t += line;
    }
    t += " ]\n\t}\n}\n";
    const std::string file =
        kivbench::scratch_folder() + "/fanout" + std::to_string(n) + ".kivpat";
    if (kiv::data::replace_file(file.c_str(), t.data(), t.size()) != 0)
        return files[n] = std::string();
    return files[n] = file;
}

// Whether the loaded patcher is whole: every box and cord, and the "t b"
// outlet's connections rightmost first.
bool whole(object *loaded, long n)
{
    auto *p = reinterpret_cast<_jpatcher *>(loaded);
    if (!p || jpatcher_getboxcount(p) != n + 1 || jpatcher_getlinecount(p) != n)
        return false;
    _jbox *t = jpatcher_getboxfromid(p, gensym("obj-0"));
    object *o = t ? jbox_getobject(t) : nullptr;
    if (!o || !o->outlets)
        return false;
    long count = 0;
    double last = 1e300;
    for (dll *c = o->outlets->connections; c; c = c->next, count++) {
        _jbox *b = nullptr;
        object_obex_lookup(c->target, gensym("#B"), reinterpret_cast<object **>(&b));
        if (!b || b->b_patching_rect.x >= last)
            return false;
        last = b->b_patching_rect.x;
    }
    return count == n;
}

void BM_fanout_load(benchmark::State &state)
{
    kivbench::start_application();
    const long n = state.range(0);
    const std::string &file = patcher_file(n);
    pathid folder = 0;
    char name[KIV_FILENAME_BUFSIZE] = "";
    if (file.empty() || path_frompathname(file.c_str(), &folder, name) != 0) {
        state.SkipWithError("cannot write the patcher's file");
        return;
    }
    for (auto _ : state) {
        object *p = fileload(name, folder);
        state.PauseTiming();
        if (!whole(p, n))
            state.SkipWithError("the patcher did not load whole, or out of order");
        if (p)
            object_free(p);
        state.ResumeTiming();
    }
}

// The large case runs one iteration at a time; the median of a few runs
// stands for it.
constexpr int kRuns = 3;
BENCHMARK(BM_fanout_load)->Arg(1000)->Arg(4000)->Arg(20000)->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Median CPU times: the machine may be shared.
class SummaryReporter : public kivbench::SummaryReporter {
public:
    SummaryReporter() : kivbench::SummaryReporter(Clock::Cpu) {}

protected:
    void summary() override
    {
        const double l1 = time("BM_fanout_load/1000"), l4 = time("BM_fanout_load/4000"),
                     l20 = time("BM_fanout_load/20000");
        if (l1 <= 0 || l20 <= 0)
            return;
        std::printf("\nfan-out load (median CPU of %d runs): 1000 cords %.2f ms, 4000 %.2f ms, "
                    "20000 %.2f ms\n  20000/1000 %.2f (target within 25: %s)\n",
                    kRuns, l1, l4, l20, l20 / l1, l20 / l1 <= 25 ? "met" : "MISSED");
    }
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_application();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
