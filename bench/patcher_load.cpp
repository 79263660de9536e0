// Loading and saving generated patchers of n boxes with two cords per box,
// n = 1,000, 5,000 and 20,000: the JSON text is read by the loader's buffer
// path (parse, then the patcher, its boxes and cords), and saved as the
// patcher's dictionary written to JSON text (what a save writes to its
// file). Parsing the same text into dictionaries alone is measured beside.
// The summary prints the ratios the targets name, from the medians of
// repeated runs: the 20,000 load within 20 times the 1,000 load, the 1,000
// load under 2 times its parse, the 20,000 save within 20 times the 1,000
// save.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files/jpatcher_load.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

// A box of the benchmark: the box head and what it writes back.
struct Box {
    _jbox box;
    _dictionary *saved;
};

kivclass *s_box = nullptr;
kivclass *s_line = nullptr;

// The symbols the classes use, looked up at class set-up as a real object's
// class does.
struct Symbols {
    symbol *poundP, *id, *empty, *source, *destination;
};
Symbols s_syms{};

_dictionary *as_dict(const atom *a)
{
    return a->type == A_OBJ ? reinterpret_cast<_dictionary *>(a->value.obj) : nullptr;
}

void *box_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = argc >= 1 ? as_dict(argv) : nullptr;
    object *po = nullptr;
    if (!d || dictionary_getobject(d, s_syms.poundP, &po) != 0 || !po)
        return nullptr;
    auto *p = reinterpret_cast<_jpatcher *>(po);
    auto *x = reinterpret_cast<Box *>(object_alloc(s_box));
    x->saved = dictionary_clone(d);
    dictionary_deleteentry(x->saved, s_syms.poundP);
    x->box.b_patcher = po;
    x->box.b_varname = s_syms.empty;
    x->box.b_prototypename = s_syms.empty;
    symbol *id = nullptr;
    if (dictionary_getsym(d, s_syms.id, &id) != 0 || jpatcher_getboxfromid(p, id))
        id = jpatcher_newobjid(p);
    x->box.b_id = id;
    jpatcher_linkbox(p, &x->box);
    return x;
}

void box_free(Box *x)
{
    object_free(x->saved);
    jpatcher_unlinkbox(reinterpret_cast<_jpatcher *>(x->box.b_patcher), &x->box);
}

void box_save(Box *x, _dictionary *d)
{
    dictionary_clone_to_existing(x->saved, d);
}

void *line_new(symbol *, long argc, atom *argv)
{
    if (argc != 2)
        return nullptr;
    auto *p = static_cast<_jpatcher *>(atom_getobj(argv));
    _dictionary *d = as_dict(argv + 1);
    atom_long sn = 0, dn = 0;
    atom *sv = nullptr, *dv = nullptr;
    if (!d || dictionary_getatoms(d, s_syms.source, &sn, &sv) != 0 || sn != 2 ||
        dictionary_getatoms(d, s_syms.destination, &dn, &dv) != 0 || dn != 2)
        return nullptr;
    auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_line));
    l->l_patcher = &p->p_ob;
    l->l_box1 = jpatcher_getboxfromid(p, jpatcher_getnamechange(p, atom_getsym(sv)));
    l->l_outletnum = atom_getlong(sv + 1);
    l->l_box2 = jpatcher_getboxfromid(p, jpatcher_getnamechange(p, atom_getsym(dv)));
    l->l_inletnum = atom_getlong(dv + 1);
    jpatcher_linkline(p, l);
    return l;
}

void line_free(_jpatchline *l)
{
    jpatcher_unlinkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
}

void line_save(_jpatchline *l, _dictionary *d)
{
    atom end[2];
    atom_setsym(end, l->l_box1 ? l->l_box1->b_id : s_syms.empty);
    atom_setlong(end + 1, l->l_outletnum);
    dictionary_appendatoms(d, s_syms.source, 2, end);
    atom_setsym(end, l->l_box2 ? l->l_box2->b_id : s_syms.empty);
    atom_setlong(end + 1, l->l_inletnum);
    dictionary_appendatoms(d, s_syms.destination, 2, end);
}

void setup_classes()
{
    if (s_box)
        return;
    jpatcher_init();
    s_syms = {gensym("#P"), gensym("id"), gensym(""), gensym("source"), gensym("destination")};
    s_box = class_new("benchloadbox", kiv::as_method(box_new), kiv::as_method(box_free),
                      sizeof(Box), nullptr, A_GIMME, 0);
    class_obexoffset_set(s_box, offsetof(_jbox, b_obex));
    s_box->flags |= CLASS_FLAG_NEWDICTIONARY;
    class_addmethod(s_box, kiv::as_method(box_save), "appendtodictionary", A_CANT, 0);
    class_register(gensym("box"), s_box);
    s_line = class_new("jpatchline", kiv::as_method(line_new), kiv::as_method(line_free),
                       sizeof(_jpatchline), nullptr, A_GIMME, 0);
    class_addmethod(s_line, kiv::as_method(line_save), "appendtodictionary", A_CANT, 0);
    class_register(gensym("nobox"), s_line);
}

// The text of a patcher of n boxes, box i sending to boxes i+1 and i+7.
const std::string &patcher_text(long n)
{
    static std::map<long, std::string> texts;
    auto found = texts.find(n);
    if (found != texts.end())
        return found->second;
    std::string t = "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n\t\t\"boxes\" : [ ";
    for (long i = 0; i < n; i++) {
        char box[256];
        std::snprintf(box, sizeof box,
                      "%s{ \"box\" : { \"kivclass\" : \"benchloadbox\", \"id\" : \"obj-%ld\", "
                      "\"patching_rect\" : [ %ld.0, %ld.0, 50.0, 22.0 ], \"text\" : \"b %ld\" } }",
                      i ? ", " : "", i + 1, (i % 40) * 60, (i / 40) * 30, i);
        t += box;
    }
    t += " ],\n\t\t\"lines\" : [ ";
    for (long i = 0; i < n; i++) {
        for (long k : {1L, 7L}) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "%s{ \"patchline\" : { \"destination\" : [ \"obj-%ld\", 0 ], "
                          "\"source\" : [ \"obj-%ld\", 0 ] } }",
                          (i || k != 1) ? ", " : "", (i + k) % n + 1, i + 1);
            t += line;
        }
    }
    t += " ]\n\t}\n}\n";
    return texts[n] = t;
}

void BM_parse(benchmark::State &state)
{
    const std::string &text = patcher_text(state.range(0));
    for (auto _ : state) {
        _jsonreader *reader = jsonreader_new();
        atom parsed{};
        jsonreader_parse_len(reader, text.c_str(), static_cast<long>(text.size()), &parsed);
        if (parsed.type == A_OBJ)
            object_free(parsed.value.obj);
        object_free(reinterpret_cast<object *>(reader));
    }
}

void BM_load(benchmark::State &state)
{
    setup_classes();
    const std::string &text = patcher_text(state.range(0));
    for (auto _ : state) {
        object *p = jpatcher_load_frombuffer("bench.kivpat", 0, text.c_str(),
                                             static_cast<long>(text.size()), 0, nullptr);
        state.PauseTiming();
        if (!p || jpatcher_getlinecount(reinterpret_cast<_jpatcher *>(p)) != 2 * state.range(0))
            state.SkipWithError("the patcher did not load whole");
        object_free(p);
        state.ResumeTiming();
    }
}

void BM_save(benchmark::State &state)
{
    setup_classes();
    const std::string &text = patcher_text(state.range(0));
    object *p = jpatcher_load_frombuffer("bench.kivpat", 0, text.c_str(),
                                         static_cast<long>(text.size()), 0, nullptr);
    for (auto _ : state) {
        _dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(reinterpret_cast<_jpatcher *>(p), d);
        _jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        kiv_handle out = nullptr;
        jsonwriter_getoutput(w, &out);
        benchmark::DoNotOptimize(out);
        object_free(reinterpret_cast<object *>(w));
        object_free(d);
    }
    object_free(p);
}

// Repetitions of each case, compared by their medians: the large sizes run
// one iteration at a time, and a single one measures a cold first pass
// (fresh memory, new symbols) plus whatever else the machine was doing.
constexpr int kRuns = 5;
BENCHMARK(BM_parse)->Arg(1000)->Arg(5000)->Arg(20000)->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load)->Arg(1000)->Arg(5000)->Arg(20000)->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_save)->Arg(1000)->Arg(5000)->Arg(20000)->Repetitions(kRuns)
    ->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Compares median CPU times: the machine may be shared, and waiting for a
// core is not work done.
class SummaryReporter : public kivbench::SummaryReporter {
public:
    SummaryReporter() : kivbench::SummaryReporter(Clock::Cpu) {}

protected:
    void summary() override
    {
        const double p1 = time("BM_parse/1000"), l1 = time("BM_load/1000"),
                     l20 = time("BM_load/20000"), s1 = time("BM_save/1000"),
                     s20 = time("BM_save/20000");
        auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        if (p1 > 0 && l1 > 0 && s1 > 0)
            std::printf("\npatcher load (median CPU of %d runs): load 1000 %.2f ms, "
                        "20000 %.2f ms; parse 1000 %.2f ms; save 1000 %.2f ms, 20000 %.2f ms\n"
                        "  load 20000/1000 %.2f (target within 20: %s)\n"
                        "  load/parse at 1000 %.2f (target under 2: %s)\n"
                        "  save 20000/1000 %.2f (target within 20: %s)\n",
                        kRuns, l1, l20, p1, s1, s20, l20 / l1, verdict(l20 / l1 <= 20), l1 / p1,
                        verdict(l1 / p1 < 2), s20 / s1, verdict(s20 / s1 <= 20));
    }
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
