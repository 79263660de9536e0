// Attribute access by name: finding a class attribute (object_attr_get),
// reading and setting a "long" offset attribute through the interface
// (object_attr_getlong, object_attr_setlong) and setting it by typed
// message, beside a plain field store as the baseline. The common path of
// object_attr_get is the object's own table (none here) and the class's
// attribute table.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstddef>

#include "kiv.h"

namespace {

struct Thing {
    object ob;
    atom_long value;
};

kivclass *thing_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("bench_attr_thing", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addattr(k, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Thing, value)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

__attribute__((noinline)) void store(Thing *x, atom_long v)
{
    x->value = v;
}

void BM_field_store(benchmark::State &state)
{
    auto *x = reinterpret_cast<Thing *>(object_alloc(thing_class()));
    atom_long v = 0;
    for (auto _ : state)
        store(x, ++v);
    benchmark::DoNotOptimize(x->value);
    object_free(x);
}

void BM_object_attr_get(benchmark::State &state)
{
    object *x = object_alloc(thing_class());
    symbol *name = gensym("value");
    for (auto _ : state)
        benchmark::DoNotOptimize(object_attr_get(x, name));
    object_free(x);
}

void BM_object_attr_getlong(benchmark::State &state)
{
    object *x = object_alloc(thing_class());
    symbol *name = gensym("value");
    for (auto _ : state)
        benchmark::DoNotOptimize(object_attr_getlong(x, name));
    object_free(x);
}

void BM_object_attr_setlong(benchmark::State &state)
{
    object *x = object_alloc(thing_class());
    symbol *name = gensym("value");
    atom_long v = 0;
    for (auto _ : state)
        object_attr_setlong(x, name, ++v);
    object_free(x);
}

void BM_typedmess_attribute(benchmark::State &state)
{
    object *x = object_alloc(thing_class());
    symbol *name = gensym("value");
    atom a;
    atom_setlong(&a, 0);
    for (auto _ : state) {
        a.value.integer++;
        typedmess(x, name, 1, &a);
    }
    object_free(x);
}

BENCHMARK(BM_field_store);
BENCHMARK(BM_object_attr_get);
BENCHMARK(BM_object_attr_getlong);
BENCHMARK(BM_object_attr_setlong);
BENCHMARK(BM_typedmess_attribute);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    return kivbench::run(argc, argv);
}
