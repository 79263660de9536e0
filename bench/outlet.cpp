// Outlet sends against plain calls: a message through chains of 1, 10 and
// 100 objects (each object's method sends it on through its own outlet into
// the next object's left inlet) for an int, a float, a 3-element list and a
// symbol message, and one outlet fanned out to 100 objects; beside each, the
// same chain of calls through non-inlined function pointers in the same
// run. The summary prints nanoseconds per message and per hop and the
// ratios (targets: an int through one typed connection within 4x, each hop
// of the 100-object chain within 4x for an int and 2x for the others). A
// third chain for int puts a second non-inlined frame in each hop, as an
// outlet send does, to show what the nesting itself costs.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "outlet_chain.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

using kiv::as_method;
using kivbench::Chain;
using kivbench::Node;
using kivbench::chain;
using kivbench::node;

// ---- the pointer chain: each method calls the next through a pointer the
// compiler cannot see through ----

void *p_float(Node *x, double v);
void *p_list(Node *x, symbol *s, long ac, atom *av);
void *p_sym(Node *x, symbol *s, long ac, atom *av);
void *(*volatile g_float)(Node *, double) = p_float;
void *(*volatile g_list)(Node *, symbol *, long, atom *) = p_list;
void *(*volatile g_sym)(Node *, symbol *, long, atom *) = p_sym;

__attribute__((noinline)) void *p_float(Node *x, double v)
{
    x->fsum += v;
    if (x->next)
        g_float(x->next, v);
    return nullptr;
}
__attribute__((noinline)) void *p_list(Node *x, symbol *s, long ac, atom *av)
{
    x->sum += ac;
    if (x->next)
        g_list(x->next, s, ac, av);
    return nullptr;
}
__attribute__((noinline)) void *p_sym(Node *x, symbol *s, long ac, atom *av)
{
    x->sum += ac;
    if (x->next)
        g_sym(x->next, s, ac, av);
    return nullptr;
}

void set_items(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations());
}

void BM_int_outlet(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_int(c.source->oi, 1));
    set_items(state);
}
void BM_int_pointer(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(kivbench::g_direct_int(c.nodes[0], 1));
    set_items(state);
}

void BM_int_pointer2(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(kivbench::g_two_frame_int(c.nodes[0], 1));
    set_items(state);
}

void BM_float_outlet(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_float(c.source->of, 1.5));
    set_items(state);
}
void BM_float_pointer(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(g_float(c.nodes[0], 1.5));
    set_items(state);
}

atom *three()
{
    static atom av[3];
    atom_setlong(av, 1);
    atom_setfloat(av + 1, 2.5);
    atom_setlong(av + 2, 3);
    return av;
}

void BM_list_outlet(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    atom *av = three();
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_list(c.source->ol, ps_list, 3, av));
    set_items(state);
}
void BM_list_pointer(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    atom *av = three();
    for (auto _ : state)
        benchmark::DoNotOptimize(g_list(c.nodes[0], ps_list, 3, av));
    set_items(state);
}

void BM_symbol_outlet(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    symbol *foo = gensym("foo");
    atom a;
    atom_setsym(&a, gensym("bar"));
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_anything(c.source->os, foo, 1, &a));
    set_items(state);
}
void BM_symbol_pointer(benchmark::State &state)
{
    Chain &c = chain(state.range(0));
    symbol *foo = gensym("foo");
    atom a;
    atom_setsym(&a, gensym("bar"));
    for (auto _ : state)
        benchmark::DoNotOptimize(g_sym(c.nodes[0], foo, 1, &a));
    set_items(state);
}

// ---- one outlet to 100 objects ----

constexpr long kFan = 100;

__attribute__((noinline)) void *leaf_int(Node *x, ptr_int v)
{
    x->sum += v;
    return nullptr;
}
void *(*volatile g_leaf)(Node *, ptr_int) = leaf_int;

kivclass *leaf_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("bench_outlet_leaf", nullptr, nullptr, sizeof(Node), nullptr, 0);
        class_addmethod(k, as_method(leaf_int), "int", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct Fan {
    Node *source;
    std::vector<Node *> leaves;
};

Fan &fan()
{
    static Fan f = [] {
        Fan made;
        made.source = node();
        for (long i = 0; i < kFan; i++) {
            auto *x = reinterpret_cast<Node *>(object_alloc(leaf_class()));
            outlet_add(made.source->oi, &x->ob);
            made.leaves.push_back(x);
        }
        return made;
    }();
    return f;
}

void BM_fanout_outlet(benchmark::State &state)
{
    Fan &f = fan();
    for (auto _ : state)
        benchmark::DoNotOptimize(outlet_int(f.source->oi, 1));
    set_items(state);
}
void BM_fanout_pointer(benchmark::State &state)
{
    Fan &f = fan();
    Node **leaves = f.leaves.data();
    for (auto _ : state) {
        for (long i = 0; i < kFan; i++)
            g_leaf(leaves[i], 1);
        benchmark::ClobberMemory();
    }
    set_items(state);
}

BENCHMARK(BM_int_outlet)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_int_pointer)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_int_pointer2)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_float_outlet)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_float_pointer)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_list_outlet)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_list_pointer)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_symbol_outlet)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_symbol_pointer)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_fanout_outlet);
BENCHMARK(BM_fanout_pointer);

// Prints, for each message and chain length, nanoseconds per message and
// per hop through outlets and through pointers, and their ratio; then the
// targets, met or missed.
class SummaryReporter : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        std::printf("\n%-8s %5s %12s %12s %12s %12s %7s\n", "message", "hops", "outlet ns",
                    "pointer ns", "outlet/hop", "pointer/hop", "ratio");
        for (const char *m : {"int", "float", "list", "symbol"}) {
            for (long n : {1L, 10L, 100L}) {
                std::string suffix = "/" + std::to_string(n);
                row(m, n, std::string("BM_") + m + "_outlet" + suffix,
                    std::string("BM_") + m + "_pointer" + suffix);
            }
        }
        row("fan-out", kFan, "BM_fanout_outlet", "BM_fanout_pointer");
        std::printf("\nint through two frames per hop (method and relay):\n");
        for (long n : {1L, 10L, 100L}) {
            std::string suffix = "/" + std::to_string(n);
            row("int", n, "BM_int_outlet" + suffix, "BM_int_pointer2" + suffix);
        }
        // An int through one typed connection within 4 times a call; a hop
        // of the 100-object chain within 4 times a call for an int, twice
        // for the other messages.
        std::printf("\n");
        print_ratio({{"BM_int_pointer/1", "pointer"}, {"BM_int_outlet/1", "outlet"},
                     "int through one connection", 4});
        for (const char *m : {"int", "float", "list", "symbol"}) {
            const std::string outlet = std::string("BM_") + m + "_outlet/100",
                              pointer = std::string("BM_") + m + "_pointer/100";
            print_ratio({{pointer, "pointer"}, {outlet, "outlet"},
                         std::string(m) + " through 100 objects (the ratio is per hop too)",
                         std::string(m) == "int" ? 4.0 : 2.0});
        }
    }

private:
    void row(const char *m, long hops, const std::string &outlet_name, const std::string &pointer_name)
    {
        const double o = time(outlet_name);
        const double p = time(pointer_name);
        if (o <= 0 || p <= 0)
            return;
        std::printf("%-8s %5ld %12.1f %12.1f %12.2f %12.2f %6.2fx\n", m, hops, o, p, o / hops,
                    p / hops, o / p);
    }
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
