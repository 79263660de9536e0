// Typed dispatch against a plain call: typedmess of "int", "float", "list"
// and a 3-argument typed message, and object_method with 2 pointer
// arguments, each beside the same method called through a non-inlined
// function pointer in the same run. The summary prints calls per second and
// the ratio of each dispatch to its baseline (targets: "int" within 10x,
// the 3-argument message within 15x).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdio>
#include <map>
#include <string>

#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

// Measures what finding a method by message name adds to calling it. One shared Target has small
// methods registered under message names, and each pair of benchmarks runs the same method with
// equal arguments, once through a function pointer and once through typedmess or object_method.
// The methods add to sum and fsum, so that each call leaves an effect. After the runs the summary
// finds the timings by benchmark name, so the BM_ functions and the strings in the summary must be
// renamed together.
struct Target {
    object ob;
    ptr_int sum;
    double fsum;
};

using kiv::as_method;

// Kept out of line so that both sides of a pair make a real call and differ only in how they reach
// it.
__attribute__((noinline)) void *t_int(Target *x, ptr_int v)
{
    x->sum += v;
    return nullptr;
}
__attribute__((noinline)) void *t_float(Target *x, double v)
{
    x->fsum += v;
    return nullptr;
}
// Reads av[0] as an integer without looking at ac or the atom's type, so callers must pass at
// least one integer atom. The list 1 2 3 adds 3 + 1 = 4 to sum.
__attribute__((noinline)) void *t_list(Target *x, symbol *, long ac, atom *av)
{
    x->sum += ac + av[0].value.integer;
    return nullptr;
}
// The benchmarks pass 1, 2.5 and a symbol, which adds 2 to sum and 2.5 to fsum.
__attribute__((noinline)) void *t_three(Target *x, ptr_int a, double b, symbol *c)
{
    x->sum += a + (c ? 1 : 0);
    x->fsum += b;
    return nullptr;
}
// Uses the pointers as plain numbers and never follows them, which is why the benchmarks can pass
// 1 and 2; each call adds 3.
__attribute__((noinline)) void *t_ptr2(Target *x, void *a, void *b)
{
    x->sum += reinterpret_cast<ptr_int>(a) + reinterpret_cast<ptr_int>(b);
    return nullptr;
}
void *t_other(Target *) { return nullptr; }

Target *target()
{
    // Built on the first call and kept for the whole run. Each benchmark calls target() ahead of
    // its loop, so class registration and allocation are not timed.
    static Target *t = [] {
        kivclass *c = class_new("bench_dispatch", nullptr, nullptr, sizeof(Target), nullptr, 0);
        // A few other messages before the measured ones, as a small class has.
        class_addmethod(c, as_method(t_other), "bang", 0);
        class_addmethod(c, as_method(t_other), "set", A_GIMME, 0);
        class_addmethod(c, as_method(t_int), "int", A_LONG, 0);
        class_addmethod(c, as_method(t_float), "float", A_FLOAT, 0);
        class_addmethod(c, as_method(t_list), "list", A_GIMME, 0);
        // The types, ended by 0, must stand in the order of t_three's parameters after the object:
        // integer, double, symbol.
        class_addmethod(c, as_method(t_three), "three", A_LONG, A_FLOAT, A_SYM, 0);
        // A_CANT declares no typed arguments; this method is reached through object_method with
        // raw pointers, without atoms.
        class_addmethod(c, as_method(t_ptr2), "ptr2", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return reinterpret_cast<Target *>(object_alloc(c));
    }();
    return t;
}

// The baselines call through pointers the compiler cannot see through.
void *(*volatile g_int)(Target *, ptr_int) = t_int;
// The pointer itself is volatile, not what it points to: each call has to load it again, so the
// compiler cannot turn it into a direct call to the function it was set to.
void *(*volatile g_float)(Target *, double) = t_float;
void *(*volatile g_list)(Target *, symbol *, long, atom *) = t_list;
void *(*volatile g_three)(Target *, ptr_int, double, symbol *) = t_three;
void *(*volatile g_ptr2)(Target *, void *, void *) = t_ptr2;

void BM_int_direct(benchmark::State &state)
{
    Target *x = target();
    for (auto _ : state)
        benchmark::DoNotOptimize(g_int(x, 1));
    state.SetItemsProcessed(state.iterations());
}
void BM_int_typedmess(benchmark::State &state)
{
    Target *x = target();
    // The symbol is looked up once, ahead of the loop, so that turning text into a symbol is not
    // counted as dispatch.
    symbol *s = gensym("int");
    atom a;
    atom_setlong(&a, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(typedmess(&x->ob, s, 1, &a));
    state.SetItemsProcessed(state.iterations());
}

void BM_float_direct(benchmark::State &state)
{
    Target *x = target();
    for (auto _ : state)
        benchmark::DoNotOptimize(g_float(x, 1.5));
    state.SetItemsProcessed(state.iterations());
}
void BM_float_typedmess(benchmark::State &state)
{
    Target *x = target();
    symbol *s = gensym("float");
    atom a;
    atom_setfloat(&a, 1.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(typedmess(&x->ob, s, 1, &a));
    state.SetItemsProcessed(state.iterations());
}

void BM_list_direct(benchmark::State &state)
{
    Target *x = target();
    symbol *s = gensym("list");
    atom av[3];
    // The same three atoms as in the typedmess twin, so the method does equal work on both sides.
    atom_setlong(av, 1);
    atom_setlong(av + 1, 2);
    atom_setlong(av + 2, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(g_list(x, s, 3, av));
    state.SetItemsProcessed(state.iterations());
}
void BM_list_typedmess(benchmark::State &state)
{
    Target *x = target();
    symbol *s = gensym("list");
    atom av[3];
    atom_setlong(av, 1);
    atom_setlong(av + 1, 2);
    atom_setlong(av + 2, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(typedmess(&x->ob, s, 3, av));
    state.SetItemsProcessed(state.iterations());
}

void BM_three_direct(benchmark::State &state)
{
    Target *x = target();
    symbol *sym = gensym("abc");
    // Passes ready C values, while the twin starts from three atoms that must first be unpacked
    // into an integer, a double and a symbol; that unpacking is part of the ratio.
    for (auto _ : state)
        benchmark::DoNotOptimize(g_three(x, 1, 2.5, sym));
    state.SetItemsProcessed(state.iterations());
}
void BM_three_typedmess(benchmark::State &state)
{
    Target *x = target();
    symbol *s = gensym("three");
    atom av[3];
    // The atom types match the registered A_LONG, A_FLOAT, A_SYM one for one, so no argument needs
    // converting to another type.
    atom_setlong(av, 1);
    atom_setfloat(av + 1, 2.5);
    atom_setsym(av + 2, gensym("abc"));
    for (auto _ : state)
        benchmark::DoNotOptimize(typedmess(&x->ob, s, 3, av));
    state.SetItemsProcessed(state.iterations());
}

void BM_ptr2_direct(benchmark::State &state)
{
    Target *x = target();
    for (auto _ : state)
        benchmark::DoNotOptimize(g_ptr2(x, reinterpret_cast<void *>(1), reinterpret_cast<void *>(2)));
    state.SetItemsProcessed(state.iterations());
}
void BM_ptr2_object_method(benchmark::State &state)
{
    Target *x = target();
    symbol *s = gensym("ptr2");
    for (auto _ : state)
        benchmark::DoNotOptimize(object_method(x, s, reinterpret_cast<void *>(1), reinterpret_cast<void *>(2)));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_int_direct);
BENCHMARK(BM_int_typedmess);
BENCHMARK(BM_float_direct);
BENCHMARK(BM_float_typedmess);
BENCHMARK(BM_list_direct);
BENCHMARK(BM_list_typedmess);
BENCHMARK(BM_three_direct);
BENCHMARK(BM_three_typedmess);
BENCHMARK(BM_ptr2_direct);
BENCHMARK(BM_ptr2_object_method);

// Prints calls per second of each pair and the dispatch / direct ratio.
class SummaryReporter : public kivbench::SummaryReporter {
protected:
    void summary() override
    {
        std::printf("\n%-8s %16s %16s %8s %s\n", "message", "direct calls/s", "dispatch calls/s", "ratio",
                    "target");
        // name and dispatch are joined into benchmark names, as in "BM_" + "int" + "_typedmess".
        // The target here is only printed text; the numeric limits are given again to print_ratio
        // below, so change both together.
        const struct {
            const char *name, *dispatch, *target;
        } pairs[] = {{"int", "typedmess", "10x"},
                     {"float", "typedmess", ""},
                     {"list", "typedmess", ""},
                     {"three", "typedmess", "15x"},
                     {"ptr2", "object_method", ""}};
        for (const auto &p : pairs) {
            const double d = time(std::string("BM_") + p.name + "_direct");
            const double t = time(std::string("BM_") + p.name + "_" + p.dispatch);
            // Skips a pair unless both times are positive, which also keeps the divisions below
            // away from zero.
            if (d <= 0 || t <= 0)
                continue;
            // Times count as nanoseconds per call, so 1e9 / time is calls per second: 2 ns direct
            // and 12 ns dispatched print 5e+08, 8.33e+07 and 6.0x.
            std::printf("%-8s %16.3g %16.3g %7.1fx %s\n", p.name, 1e9 / d, 1e9 / t, t / d,
                        p.target);
        }
        std::printf("\n");
        print_ratio({{"BM_int_direct", "direct"}, {"BM_int_typedmess", "typedmess"},
                     "\"int\" by typed dispatch", 10});
        print_ratio({{"BM_three_direct", "direct"}, {"BM_three_typedmess", "typedmess"},
                     "a 3-argument typed message", 15});
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Comes before the run because target() and the benchmarks make symbols, a class and an
    // object.
    kivbench::start_kernel();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
