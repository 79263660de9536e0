// An int through a chain of 100 "+ 0" object boxes: the patcher's text is
// generated, written to a file and loaded through the loader as a user's
// document is (the object boxes make their objects through the object
// maker, the cords connect them); a source object's outlet feeds the first
// box's left inlet and a sink reads the last box's outlet. Beside it, in
// the same run, the kernel's own chain of 100 objects whose int method
// sends the int on through its typed outlet and returns (shared with the
// outlet benchmark), and the direct-call chain of the same objects (each
// method calls the next through a function pointer). Then the same int
// through 100 objects of an external-style class whose one outlet is made
// with no type, as externals make theirs: once joined by outlet_add and
// once as boxes of a loaded patcher joined by cords.
// The summary prints nanoseconds per hop of each, medians of repeated
// runs, and the ratios against their targets: a hop through a "+" box and
// a hop through the kernel's chain each within 4 times a direct call, a
// "+" hop within 2 times a hop of the kernel's chain, and an untyped hop
// within 1.2 times a typed one and 2.5 times a direct call. Beside them,
// the direct-call chain with a second frame in each hop: the shape a
// method that sends and then returns has when its send keeps a frame of
// its own, as a send through the exported outlet_int does (an external
// built without the header's inline sends), whatever the send does. Last,
// untimed: a "+ 0" box corded into itself must be stopped by the send
// guard.
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"
#include "outlet_chain.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "data/atomicfile.h"
#include "files/loader.h"
#include "files/pathname.h"
#include "kiv.h"

namespace {

using kivbench::Node;

// The number of boxes (and of objects in the kernel's chain): each is one hop.
constexpr long kHops = 100;

// The text of a patcher of n object boxes of the given text and outlet
// type, box i's outlet into box i+1's left inlet; in a ring, the last box's
// outlet into the first's.
std::string patcher_text(long n, bool ring = false, const char *text = "+ 0",
                         const char *outlet_type = "int")
{
    std::string t = "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n\t\t\"boxes\" : [ ";
    for (long i = 1; i <= n; i++) {
        char box[320];
        std::snprintf(box, sizeof box,
                      "%s{ \"box\" : { \"kivclass\" : \"newobj\", \"text\" : \"%s\", "
                      "\"id\" : \"obj-%ld\", \"numinlets\" : 2, \"numoutlets\" : 1, "
                      "\"outlettype\" : [ \"%s\" ], "
                      "\"patching_rect\" : [ %ld.0, %ld.0, 50.0, 22.0 ] } }",
                      i > 1 ? ", " : "", text, i, outlet_type, ((i - 1) % 10) * 60,
                      ((i - 1) / 10) * 30);
        t += box;
    }
    t += " ],\n\t\t\"lines\" : [ ";
    for (long i = 1; i < (ring ? n + 1 : n); i++) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%s{ \"patchline\" : { \"source\" : [ \"obj-%ld\", 0 ], "
                      "\"destination\" : [ \"obj-%ld\", 0 ] } }",
                      i > 1 ? ", " : "", i, i < n ? i + 1 : 1);
        t += line;
    }
    t += " ]\n\t}\n}\n";
    return t;
}

// The loaded chain: the patcher, the source feeding its first box and the
// sink on its last box's outlet. error is empty when it is whole.
struct PlusChain {
    object *patcher = nullptr;
    Node *source = nullptr;
    Node *sink = nullptr;
    std::string error;
};

// Loads the text as a user's document from a file of that name; the
// patcher and its boxes' objects, or an error.
object *load_boxes(const std::string &text, const char *file_name, long boxes, long cords,
                   std::vector<object *> &objects, std::string &error)
{
    const std::string file = kivbench::scratch_folder() + "/" + file_name;
    if (kiv::data::replace_file(file.c_str(), text.data(), text.size()) != 0) {
        error = "cannot write " + file;
        return nullptr;
    }
    pathid folder = 0;
    char name[KIV_FILENAME_BUFSIZE] = "";
    if (path_frompathname(file.c_str(), &folder, name) != 0) {
        error = "cannot find " + file;
        return nullptr;
    }
    object *patcher = fileload(name, folder);
    auto *p = reinterpret_cast<_jpatcher *>(patcher);
    if (!p) {
        error = "the patcher did not load";
        return nullptr;
    }
    if (jpatcher_getboxcount(p) != boxes || jpatcher_getlinecount(p) != cords) {
        error = "the patcher did not load whole";
        return patcher;
    }
    for (long i = 1; i <= boxes; i++) {
        _jbox *b = jpatcher_getboxfromid(p, gensym(("obj-" + std::to_string(i)).c_str()));
        if (!b || jbox_get_bogus(b)) {
            error = "box " + std::to_string(i) + " made no object";
            return patcher;
        }
        objects.push_back(jbox_getobject(b));
    }
    return patcher;
}

PlusChain make_plus_chain()
{
    PlusChain c;
    std::vector<object *> objects;
    c.patcher = load_boxes(patcher_text(kHops), "pluschain.kivpat", kHops, kHops - 1, objects,
                           c.error);
    if (!c.error.empty())
        return c;
    c.source = kivbench::node();
    c.sink = kivbench::node();
    outlet_add(c.source->oi, objects.front());
    outlet_add(objects.back()->outlets, &c.sink->ob);
    // One int through the whole chain before anything is timed.
    constexpr ptr_int kProbe = 42;
    outlet_int(c.source->oi, kProbe);
    if (c.sink->sum != kProbe)
        c.error = "the int did not reach the last outlet";
    c.sink->sum = 0;
    return c;
}

// The chain of "benchuntyped" boxes: a source of the same class feeds the
// first, a sink reads the last.
struct CordChain {
    object *patcher = nullptr;
    kivbench::UntypedNode *source = nullptr;
    kivbench::UntypedNode *sink = nullptr;
    std::string error;
};

CordChain make_cord_chain()
{
    CordChain c;
    kivbench::untyped_class();
    std::vector<object *> objects;
    c.patcher = load_boxes(patcher_text(kHops, false, "benchuntyped", ""), "untypedchain.kivpat",
                           kHops, kHops - 1, objects, c.error);
    if (!c.error.empty())
        return c;
    c.source = kivbench::untyped_node();
    c.sink = kivbench::untyped_node();
    outlet_add(c.source->out, objects.front());
    outlet_add(objects.back()->outlets, &c.sink->ob);
    constexpr ptr_int kProbe = 42;
    outlet_int(c.source->out, kProbe);
    if (c.sink->sum != kProbe)
        c.error = "the int did not reach the last box";
    c.sink->sum = 0;
    return c;
}

PlusChain *s_plus = nullptr;
CordChain *s_cords = nullptr;

// Loaded by the first benchmark that asks, freed by main.
PlusChain &plus_chain()
{
    if (!s_plus)
        s_plus = new PlusChain(make_plus_chain());
    return *s_plus;
}

void BM_plus_chain(benchmark::State &state)
{
    PlusChain &c = plus_chain();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_int(c.source->oi, 1));
    state.SetItemsProcessed(state.iterations());
    if (c.sink->sum != static_cast<ptr_int>(state.iterations()))
        state.SkipWithError("the chain lost ints on the way");
    c.sink->sum = 0;
}

void BM_untyped_chain(benchmark::State &state)
{
    kivbench::UntypedChain &c = kivbench::untyped_chain(kHops);
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_int(c.source->out, 1));
    state.SetItemsProcessed(state.iterations());
}

void BM_untyped_cord_chain(benchmark::State &state)
{
    if (!s_cords)
        s_cords = new CordChain(make_cord_chain());
    CordChain &c = *s_cords;
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_int(c.source->out, 1));
    state.SetItemsProcessed(state.iterations());
    if (c.sink->sum != static_cast<ptr_int>(state.iterations()))
        state.SkipWithError("the chain lost ints on the way");
    c.sink->sum = 0;
}

void BM_kernel_chain(benchmark::State &state)
{
    kivbench::Chain &c = kivbench::chain(kHops);
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_int(c.source->oi, 1));
    state.SetItemsProcessed(state.iterations());
}

void BM_direct_chain(benchmark::State &state)
{
    kivbench::Chain &c = kivbench::chain(kHops);
    for (auto _ : state)
        benchmark::DoNotOptimize(kivbench::g_direct_int(c.nodes[0], 1));
    state.SetItemsProcessed(state.iterations());
}

void BM_two_frame_chain(benchmark::State &state)
{
    kivbench::Chain &c = kivbench::chain(kHops);
    for (auto _ : state)
        benchmark::DoNotOptimize(kivbench::g_two_frame_int(c.nodes[0], 1));
    state.SetItemsProcessed(state.iterations());
}

constexpr int kRuns = 9;
BENCHMARK(BM_plus_chain)->Repetitions(kRuns)->DisplayAggregatesOnly(true);
BENCHMARK(BM_kernel_chain)->Repetitions(kRuns)->DisplayAggregatesOnly(true);
BENCHMARK(BM_direct_chain)->Repetitions(kRuns)->DisplayAggregatesOnly(true);
BENCHMARK(BM_two_frame_chain)->Repetitions(kRuns)->DisplayAggregatesOnly(true);
BENCHMARK(BM_untyped_chain)->Repetitions(kRuns)->DisplayAggregatesOnly(true);
BENCHMARK(BM_untyped_cord_chain)->Repetitions(kRuns)->DisplayAggregatesOnly(true);

// A hop through a "+" box or through the kernel's chain costs at most 4
// times a direct call; a "+" hop at most twice a kernel hop.
constexpr double kDirectTarget = 4.0;
constexpr double kKernelTarget = 2.0;
// An untyped hop at most 1.2 times a typed one and 2.5 times a direct call.
constexpr double kUntypedTypedTarget = 1.2;
constexpr double kUntypedDirectTarget = 2.5;

class SummaryReporter : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        const double plus = time("BM_plus_chain"), kernel = time("BM_kernel_chain"),
                     direct = time("BM_direct_chain");
        if (plus <= 0 || kernel <= 0 || direct <= 0)
            return;
        std::printf("\nper hop (median of %d runs): + chain %.2f ns, kernel chain %.2f ns, "
                    "direct calls %.2f ns\n",
                    kRuns, plus / kHops, kernel / kHops, direct / kHops);
        const kivbench::RatioSummary::Case d{"BM_direct_chain", "direct calls"},
            k{"BM_kernel_chain", "kernel chain"}, p{"BM_plus_chain", "+ chain"};
        print_ratio({d, p, "int through 100 \"+ 0\" boxes against 100 direct calls", kDirectTarget});
        print_ratio({d, k, "int through 100 outlet_int objects against 100 direct calls",
                     kDirectTarget});
        print_ratio({k, p, "int through 100 \"+ 0\" boxes against the kernel chain", kKernelTarget});
        const kivbench::RatioSummary::Case u{"BM_untyped_chain", "untyped chain"},
            uc{"BM_untyped_cord_chain", "untyped boxes"};
        print_ratio({k, u, "int through 100 untyped outlets (outlet_add) against typed ones",
                     kUntypedTypedTarget});
        print_ratio({d, u, "int through 100 untyped outlets (outlet_add) against direct calls",
                     kUntypedDirectTarget});
        print_ratio({k, uc, "int through 100 untyped boxes (cords) against typed outlets",
                     kUntypedTypedTarget});
        print_ratio({d, uc, "int through 100 untyped boxes (cords) against direct calls",
                     kUntypedDirectTarget});
        // No target: what a chain cannot go below while each of its sends
        // keeps a frame of its own.
        if (const double floor = time("BM_two_frame_chain"); floor > 0)
            std::printf("two plain frames a hop, the floor of a chain through the exported send: "
                        "%.2f ns a hop, %.2f times a direct call; the kernel chain is %.2f times "
                        "it\n",
                        floor / kHops, floor / direct, kernel / floor);
    }
};

} // namespace

// After the timings (an overflow slows every later send until its banner
// is cleared): a "+ 0" box corded into its own left inlet. Each hop of that
// loop may hand its frame on, so the stack grows only because the send
// guard sees to it; this optimised build must still be stopped by the
// guard, which then disables the patcher's outlets. A loop it missed would
// never return.
void check_loop_stops()
{
    std::vector<object *> objects;
    std::string error;
    object *patcher = load_boxes(patcher_text(1, true), "plusloop.kivpat", 1, 1, objects, error);
    if (error.empty()) {
        Node *source = kivbench::node();
        outlet_add(source->oi, objects.front());
        outlet_int(source->oi, 1);
        if (outlet_int(objects.front()->outlets, 1) != nullptr)
            error = "its patcher's outlets were not disabled";
        outlet_rm(source->oi, objects.front());
        freeobject(&source->ob);
    }
    std::printf("a \"+ 0\" box corded into itself: %s%s\n",
                error.empty() ? "stopped by the send guard" : "NOT CHECKED: ", error.c_str());
    if (patcher)
        object_free(patcher);
}

int main(int argc, char **argv)
{
    kivbench::start_application();
    SummaryReporter reporter;
    int status = kivbench::run_interleaved(argc, argv, &reporter);
    check_loop_stops();
    if (s_plus) {
        if (s_plus->patcher)
            object_free(s_plus->patcher);
        delete s_plus;
    }
    if (s_cords) {
        if (s_cords->patcher)
            object_free(s_cords->patcher);
        delete s_cords;
    }
    return status;
}
