// The JSON reader and writer against RapidJSON on a generated patcher of
// about 5 MB in the writer's layout (nested patchers of boxes, cords,
// attributes and lists of numbers), from memory to memory: our reader
// building dictionaries (freeing them is timed apart), our writer, and
// RapidJSON's DOM parse and its pretty writer with one-tab indentation.
// Each is run 15 times; the summary prints the MB/s of the best run of each
// (megabytes of the text read or written) and the median run of each with
// our share of RapidJSON's (targets on the medians: reading 40%, writing
// 40%), the spread between our best and worst read (target: under 2x), and
// the allocations one read makes per megabyte of text (counted by wrapping
// the C allocator).
//
// Two more cases, printed for information (no target), measure what the
// records cost by themselves: building the same tree the read builds, from
// a list of its tokens taken beforehand (symbols interned, no text
// scanned), with the calls and the arena the reader uses; and walking the
// tree through every record the writer reads, in its order, without
// producing text. Set against RapidJSON's times they tell how much of each
// budget the record layout alone takes. The memory the read tree holds is
// printed with them.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "kiv.h"
#include "data/dictionary_internal.h"
#include "kernel/prefetch.h"
#include "kernel/sysmem_internal.h"
#include "support/atoms.h"

using namespace kivtest::atoms;

// Every block taken from the C allocator, counted (operator new comes here
// too). The count costs the same for every contender.
std::atomic<long> g_allocations{0};

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

void *malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

namespace {

constexpr size_t kTargetBytes = 5 * 1000 * 1000;
constexpr int kRuns = 15;
// The best read may be at most this many times faster than the worst.
constexpr double kSpreadTarget = 2.0;
// glibc's default bound of its fast lists on 64-bit systems (64 * sizeof(size_t) / 4).
constexpr int kDefaultMxFast = 64 * static_cast<int>(sizeof(size_t)) / 4;

symbol *sym(const char *s)
{
    return gensym(s);
}

const char *const kClasses[] = {"newobj", "message", "number", "flonum", "toggle", "comment",
                                "button", "live.dial", "multislider", "panel"};
const char *const kTexts[] = {"metro 100 @active 1", "route bang set clear", "pack 0 0. sym",
                              "line~ 0.", "*~ 0.5", "t b b i", "prepend set", "zl.group 16",
                              "sel 1 2 3", "gate 4 1"};

// One patcher: boxes with the attributes the editor saves, cords between
// them, and every `sub`-th box holding a patcher of its own one level down.
_dictionary *make_patcher(int depth, int boxes, int sub, unsigned &serial)
{
    _dictionary *p = dictionary_new();
    _dictionary *version = dictionary_new();
    dictionary_appendlong(version, sym("major"), 8);
    dictionary_appendlong(version, sym("minor"), 6);
    dictionary_appendlong(version, sym("revision"), 2);
    dictionary_appendstring(version, sym("architecture"), "x64");
    dictionary_appendlong(version, sym("modernui"), 1);
    dictionary_appenddictionary(p, sym("appversion"), &version->ob);
    dictionary_appendstring(p, sym("classnamespace"), "box");
    atom rect[4] = {F(59.0), F(106.0), F(1212.0), F(764.0)};
    dictionary_appendatoms(p, sym("rect"), 4, rect);
    dictionary_appendlong(p, sym("bglocked"), 0);
    dictionary_appendlong(p, sym("openinpresentation"), 0);
    dictionary_appendfloat(p, sym("default_fontsize"), 12.0);
    dictionary_appendlong(p, sym("default_fontface"), 0);
    dictionary_appendstring(p, sym("default_fontname"), "Arial");
    dictionary_appendlong(p, sym("gridonopen"), 1);
    atom grid[2] = {F(15.0), F(15.0)};
    dictionary_appendatoms(p, sym("gridsize"), 2, grid);
    dictionary_appendlong(p, sym("gridsnaponopen"), 1);
    dictionary_appendlong(p, sym("objectsnaponopen"), 1);
    dictionary_appendlong(p, sym("statusbarvisible"), 2);
    dictionary_appendlong(p, sym("toolbarvisible"), 1);
    dictionary_appendstring(p, sym("description"), "");
    dictionary_appendstring(p, sym("digest"), "");
    dictionary_appendstring(p, sym("tags"), "");
    dictionary_appendstring(p, sym("style"), "");
    std::vector<atom> box_list;
    for (int i = 0; i < boxes; ++i) {
        const unsigned n = serial++;
        _dictionary *box = dictionary_new();
        std::string id = "obj-" + std::to_string(n);
        dictionary_appendstring(box, sym("id"), id.c_str());
        const bool nested = depth > 0 && sub > 0 && i % sub == sub - 1;
        dictionary_appendstring(box, sym("maxclass"), nested ? "newobj" : kClasses[n % 10]);
        dictionary_appendlong(box, sym("numinlets"), 1 + n % 3);
        dictionary_appendlong(box, sym("numoutlets"), n % 4);
        atom types[3] = {S(""), S("bang"), S("int")};
        dictionary_appendatoms(box, sym("outlettype"), n % 4 ? n % 4 : 1, types);
        atom prect[4] = {F(15.0 + (n % 40) * 37.5), F(20.0 + (n % 61) * 24.0),
                         F(50.0 + (n % 7) * 10.0), F(22.0)};
        dictionary_appendatoms(box, sym("patching_rect"), 4, prect);
        dictionary_appendstring(box, sym("text"), nested ? "p section" : kTexts[n % 10]);
        if (n % 3 == 0) {
            atom colour[4] = {F(0.2 + (n % 5) * 0.1), F(0.35), F(0.8),
                              F(1.0)};
            dictionary_appendatoms(box, sym("bgcolor"), 4, colour);
            dictionary_appendfloat(box, sym("fontsize"), 10.0 + n % 4);
            dictionary_appendstring(box, sym("fontname"), "Arial Bold");
        }
        if (n % 5 == 0) {
            _dictionary *saved = dictionary_new();
            dictionary_appendlong(saved, sym("parameter_enable"), n % 2);
            dictionary_appendlong(saved, sym("parameter_mappable"), 0);
            _dictionary *vs = dictionary_new();
            atom values[3] = {F(n * 0.5), L(n % 128), S("linear")};
            dictionary_appendatoms(vs, sym("parameter_initial"), 3, values);
            dictionary_appendstring(vs, sym("parameter_longname"), ("dial[" + std::to_string(n) + "]").c_str());
            dictionary_appendlong(vs, sym("parameter_type"), 0);
            dictionary_appenddictionary(saved, sym("valueof"), &vs->ob);
            dictionary_appenddictionary(box, sym("saved_attribute_attributes"), &saved->ob);
        }
        if (nested)
            dictionary_appenddictionary(box, sym("patcher"), &make_patcher(depth - 1, boxes, sub, serial)->ob);
        _dictionary *holder = dictionary_new();
        dictionary_appenddictionary(holder, sym("box"), &box->ob);
        box_list.push_back(O(holder));
    }
    dictionary_appendatoms(p, sym("boxes"), static_cast<atom_long>(box_list.size()), box_list.data());
    std::vector<atom> lines;
    for (int i = 0; i + 1 < boxes; ++i) {
        _dictionary *line = dictionary_new();
        const std::string src = "obj-" + std::to_string(serial - boxes + i);
        const std::string dst = "obj-" + std::to_string(serial - boxes + i + 1);
        atom destination[2] = {S(dst.c_str()), L(i % 2)};
        atom source[2] = {S(src.c_str()), L(0)};
        dictionary_appendatoms(line, sym("destination"), 2, destination);
        if (i % 6 == 0) {
            atom mid[4] = {F(100.5 + i), F(200.0), F(130.25), F(240.0 + i)};
            dictionary_appendatoms(line, sym("midpoints"), 4, mid);
        }
        dictionary_appendatoms(line, sym("source"), 2, source);
        _dictionary *holder = dictionary_new();
        dictionary_appenddictionary(holder, sym("patchline"), &line->ob);
        lines.push_back(O(holder));
    }
    dictionary_appendatoms(p, sym("lines"), static_cast<atom_long>(lines.size()), lines.data());
    dictionary_appendatoms(p, sym("dependency_cache"), 0, nullptr);
    dictionary_appendlong(p, sym("autosave"), 0);
    return p;
}

std::string write_text(_dictionary *d)
{
    _jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    std::string s(*w->output, static_cast<size_t>(w->length));
    object_free(w);
    return s;
}

// The document: a patcher of patchers grown until its text passes 5 MB.
const std::string &document()
{
    static const std::string text = [] {
        for (int boxes = 40;; boxes += 4) {
            unsigned serial = 1;
            _dictionary *top = dictionary_new();
            dictionary_appenddictionary(top, sym("patcher"), &make_patcher(3, boxes, 8, serial)->ob);
            std::string s = write_text(top);
            object_free(top);
            if (s.size() >= kTargetBytes)
                return s;
        }
    }();
    return text;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_kiv_read(benchmark::State &state)
{
    const std::string &text = document();
    _jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        atom a;
        const auto t0 = std::chrono::steady_clock::now();
        long err = jsonreader_parse_len(r, text.data(), static_cast<atom_long>(text.size()), &a);
        state.SetIterationTime(seconds_since(t0));
        if (err != 0 || a.type != A_OBJ)
            state.SkipWithError("parse failed");
        else
            object_free(a.value.obj);   // not timed
    }
    object_free(r);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One read, for its allocation count.
void BM_kiv_read_allocations(benchmark::State &state)
{
    const std::string &text = document();
    _jsonreader *r = jsonreader_new();
    long count = 0;
    for (auto _ : state) {
        atom a;
        const long before = g_allocations.load();
        long err = jsonreader_parse_len(r, text.data(), static_cast<atom_long>(text.size()), &a);
        count = g_allocations.load() - before;
        if (err != 0 || a.type != A_OBJ)
            state.SkipWithError("parse failed");
        else
            object_free(a.value.obj);
    }
    object_free(r);
    state.counters["allocs_per_MB"] = static_cast<double>(count) / (text.size() / 1e6);
}

void BM_kiv_write(benchmark::State &state)
{
    const std::string &text = document();
    _dictionary *d = dictionary_fromjson(text.c_str());
    size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        _jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        bytes = static_cast<size_t>(w->length);
        object_free(w);
        state.SetIterationTime(seconds_since(t0));
    }
    if (bytes != text.size())
        state.SkipWithError("the text written differs in length from the text read");
    object_free(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_rapidjson_parse(benchmark::State &state)
{
    const std::string &text = document();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        state.SetIterationTime(seconds_since(t0));
        if (doc.HasParseError())
            state.SkipWithError("rapidjson parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_rapidjson_write(benchmark::State &state)
{
    const std::string &text = document();
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rapidjson::StringBuffer out;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
        writer.SetIndent('\t', 1);
        doc.Accept(writer);
        bytes = out.GetSize();
        state.SetIterationTime(seconds_since(t0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ------------------------------------------------- the records' floor

// One token of the document as the reader meets it, in text order: an
// object or array opening or closing, a key (already a symbol), a string
// value (its text in the pool) or any other scalar value.
struct Token {
    enum Kind : unsigned char { open_dict, open_array, close, key, text, scalar } kind;
    atom a;          // key: the symbol; scalar: the value
    size_t offset;   // text: where its zero-terminated text starts in the pool
};

struct Tokens {
    std::vector<Token> list;
    std::string pool;
};

void tokenise(const atom &v, Tokens &t)
{
    object *o = v.type == A_OBJ ? v.value.obj : nullptr;
    if (o && kiv_dict::is_dictionary(o)) {
        auto *d = reinterpret_cast<_dictionary *>(o);
        t.list.push_back({Token::open_dict, {}, 0});
        dictionary_funall(
            d,
            [](_dictionary_entry *e, void *arg) -> long {
                auto &t = *static_cast<Tokens *>(arg);
                Token k{Token::key, {}, 0};
                atom_setsym(&k.a, e->key);
                t.list.push_back(k);
                tokenise(e->value, t);
                return 0;
            },
            &t);
        t.list.push_back({Token::close, {}, 0});
    } else if (o && kiv_dict::is_atomarray(o)) {
        auto *a = reinterpret_cast<_atomarray *>(o);
        t.list.push_back({Token::open_array, {}, 0});
        for (atom_long i = 0; i < a->count; ++i)
            tokenise(a->atoms[i], t);
        t.list.push_back({Token::close, {}, 0});
    } else if (o && kiv_dict::is_string(o)) {
        t.list.push_back({Token::text, {}, t.pool.size()});
        t.pool += string_getptr(reinterpret_cast<_string *>(o));
        t.pool += '\0';
    } else {
        t.list.push_back({Token::scalar, v, 0});
    }
}

// The document's tokens, from the tree the reader makes of it.
const Tokens &tokens()
{
    static const Tokens t = [] {
        Tokens t;
        _dictionary *d = dictionary_fromjson(document().c_str());
        atom root;
        atom_setobj(&root, d);
        tokenise(root, t);
        object_free(d);
        return t;
    }();
    return t;
}

// Builds the tree of the tokens as the reader does: dictionaries made
// read-only at birth and filled through the reader's append, strings as
// string objects, arrays made from their gathered atoms and owning them,
// all inside one arena scope. The stack's blocks are kept between builds,
// as the reader keeps its own.
class Builder {
public:
    atom build(const Tokens &t)
    {
        kiv::ArenaScope arena;
        top_ = 0;
        atom result{};
        for (const Token &k : t.list) {
            switch (k.kind) {
            case Token::open_dict: {
                Level &l = push();
                l.dict = dictionary_new();
                kiv_dict::make_readonly_unshared(l.dict);
                if (top_ - 1 < kExpected)
                    kiv_dict::block_reserve(l.dict, expected_[top_ - 1]);
                break;
            }
            case Token::open_array:
                push().dict = nullptr;
                break;
            case Token::key:
                levels_[top_ - 1].key = k.a.value.sym;
                break;
            case Token::text: {
                atom a;
                atom_setobj(&a, string_new(t.pool.data() + k.offset));
                give(a, result);
                break;
            }
            case Token::scalar:
                give(k.a, result);
                break;
            case Token::close: {
                Level &l = levels_[--top_];
                atom a;
                if (l.dict) {
                    if (top_ < kExpected)
                        expected_[top_] = dictionary_getentrycount(l.dict);
                    atom_setobj(&a, l.dict);
                } else {
                    _atomarray *arr = atomarray_new(static_cast<long>(l.atoms.size()), l.atoms.data());
                    arr->flags = ATOMARRAY_FLAG_OWNS;
                    atom_setobj(&a, arr);
                }
                give(a, result);
                break;
            }
            }
        }
        return result;
    }

private:
    struct Level {
        _dictionary *dict;         // null for an array
        symbol *key;               // the dictionary's pending key
        std::vector<atom> atoms;   // the array's elements
    };

    Level &push()
    {
        if (top_ == levels_.size())
            levels_.emplace_back();
        Level &l = levels_[top_++];
        l.atoms.clear();
        l.key = nullptr;
        return l;
    }

    void give(const atom &a, atom &result)
    {
        if (top_ == 0) {
            result = a;
            return;
        }
        Level &l = levels_[top_ - 1];
        if (l.dict)
            kiv_dict::append_atom(l.dict, l.key, &a, 0);
        else
            l.atoms.push_back(a);
    }

    // The size of the last dictionary closed at each depth, as the reader
    // keeps it.
    static constexpr size_t kExpected = 32;
    atom_long expected_[kExpected] = {};
    std::vector<Level> levels_;
    size_t top_ = 0;
};

void BM_kiv_build_records(benchmark::State &state)
{
    const Tokens &t = tokens();
    Builder b;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        atom a = b.build(t);
        state.SetIterationTime(seconds_since(t0));
        if (a.type != A_OBJ)
            state.SkipWithError("build failed");
        else
            object_free(a.value.obj);   // not timed
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

// Visits what the writer reads, in its order: each dictionary's order
// list, its elements, their entries and keys' names, each value's object
// header (for its class), a string's text, an array's atoms. Like the
// writer it fetches ahead (the next elements of a list, an array's objects
// a few places on, and the memory run of an array element further on,
// from its object up to the next element's, as the writer streams a tree
// carved in order), so that the figure is the records' cost and not that
// of a walk slower than the writer's. Returns a sum of what it read, so
// that nothing is left out.
size_t walk(const atom &root)
{
    struct Level {
        const linklistelem *element;   // the dictionary's next element, or null
        const _atomarray *array;       // null for a dictionary
        atom_long index;
        const kiv_dict::BlockSlot *place;   // or its entry block's next place
        const kiv_dict::BlockSlot *place_end;
    };
    // Array objects fetched this many places ahead.
    constexpr atom_long kAhead = 4;
    // The element whose memory run is fetched, as many places ahead: the
    // next one, as the writer streams it.
    constexpr atom_long kRunAhead = 1;
    std::vector<Level> stack;
    size_t sum = 0;
    const atom *v = &root;
    for (;;) {
        object *o = v && v->type == A_OBJ ? v->value.obj : nullptr;
        if (o) {
            const kivclass *c = kiv_dict::class_of_object(o);
            if (c == kiv_dict::dictionary_class()) {
                const auto *d = reinterpret_cast<_dictionary *>(o);
                atom_long n = 0;
                const kiv_dict::BlockSlot *p = d->order ? nullptr : kiv_dict::block_slots(d, &n);
                stack.push_back({d->order ? d->order->head : nullptr, nullptr, 0, p, p ? p + n : nullptr});
            } else if (c == kiv_dict::atomarray_class()) {
                stack.push_back({nullptr, reinterpret_cast<_atomarray *>(o), 0, nullptr, nullptr});
            } else if (c == kiv_dict::string_class()) {
                sum += std::strlen(string_getptr(reinterpret_cast<_string *>(o)));
            }
        } else if (v) {
            sum += static_cast<size_t>(v->type);
        }
        v = nullptr;
        while (!v && !stack.empty()) {
            Level &l = stack.back();
            if (l.array) {
                if (l.index < l.array->count) {
                    if (l.index + kAhead < l.array->count &&
                        l.array->atoms[l.index + kAhead].type == A_OBJ)
                        kiv::prefetch(l.array->atoms[l.index + kAhead].value.obj);
                    if (const atom_long j = l.index + kRunAhead; j + 1 < l.array->count &&
                        l.array->atoms[j].type == A_OBJ && l.array->atoms[j + 1].type == A_OBJ) {
                        uintptr_t from = 0, to = 0;
                        if (kiv::carved_run(l.array->atoms[j].value.obj,
                                            l.array->atoms[j + 1].value.obj, &from, &to))
                            kiv::prefetch_lines(from, to);
                    }
                    v = l.array->atoms + l.index++;
                } else {
                    stack.pop_back();
                }
            } else if (l.place != l.place_end) {
                const _dictionary_entry *e = (l.place++)->entry;
                if (l.place != l.place_end && l.place->entry)
                    kiv::prefetch(l.place->entry);
                if (e) {
                    sum += std::strlen(e->key->name);
                    v = &e->value;
                }
            } else if (l.element) {
                const auto *e = static_cast<const _dictionary_entry *>(l.element->thing);
                l.element = l.element->next;
                if (l.element) {
                    kiv::prefetch(l.element->next);
                    kiv::prefetch(l.element->thing);
                }
                sum += std::strlen(e->key->name);
                v = &e->value;
            } else {
                stack.pop_back();
            }
        }
        if (!v)
            return sum;
    }
}

// The bytes the tree read from the document holds in the C allocator
// (records, blocks and slabs together), measured once.
double tree_megabytes()
{
    static const double mb = [] {
        const size_t before = mallinfo2().uordblks;
        _dictionary *d = dictionary_fromjson(document().c_str());
        const size_t after = mallinfo2().uordblks;
        object_free(d);
        return after > before ? (after - before) / 1e6 : 0.0;
    }();
    return mb;
}

void BM_kiv_walk_records(benchmark::State &state)
{
    const std::string &text = document();
    _dictionary *d = dictionary_fromjson(text.c_str());
    atom root;
    atom_setobj(&root, d);
    size_t sum = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sum += walk(root);
        state.SetIterationTime(seconds_since(t0));
    }
    benchmark::DoNotOptimize(sum);
    object_free(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_kiv_read)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rapidjson_parse)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kiv_write)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rapidjson_write)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kiv_read_allocations)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kiv_build_records)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kiv_walk_records)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

// Keeps the best run of each benchmark and prints MB/s and the ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred)
                continue;
            if (auto a = r.counters.find("allocs_per_MB"); a != r.counters.end())
                allocs_per_mb_ = static_cast<double>(a->second);
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end())
                continue;
            ms_[r.run_name.function_name].push_back(1e3 * r.real_accumulated_time /
                                                    static_cast<double>(r.iterations));
            double &best = best_[r.run_name.function_name];
            best = std::max(best, static_cast<double>(it->second) / 1e6);
            all_[r.run_name.function_name].push_back(static_cast<double>(it->second) / 1e6);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\ndocument: %.2f MB; best of %d runs\n", document().size() / 1e6, kRuns);
        const struct {
            const char *what, *ours, *theirs;
            double target;
        } pairs[] = {{"read", "BM_kiv_read", "BM_rapidjson_parse", 0.40},
                     {"write", "BM_kiv_write", "BM_rapidjson_write", 0.40}};
        for (const auto &p : pairs) {
            const double ours = best_[p.ours];
            const double theirs = best_[p.theirs];
            if (ours <= 0 || theirs <= 0)
                continue;
            std::printf("%-6s best:   kiv %8.1f MB/s   rapidjson %8.1f MB/s   %5.1f%%\n", p.what,
                        ours, theirs, 100 * ours / theirs);
            const double our_median = median(all_[p.ours]);
            const double their_median = median(all_[p.theirs]);
            const double share = our_median / their_median;
            std::printf("%-6s median: kiv %8.1f MB/s   rapidjson %8.1f MB/s   %5.1f%% (target "
                        "%.0f%%) %s   kiv best/worst %.2fx\n",
                        p.what, our_median, their_median, 100 * share, 100 * p.target,
                        share >= p.target ? "met" : "MISSED", spread(all_[p.ours]));
        }
        const double read_spread = spread(all_["BM_kiv_read"]);
        if (read_spread > 0)
            std::printf("read   spread best/worst %.2fx (target under 2x) %s\n", read_spread,
                        read_spread < kSpreadTarget ? "met" : "MISSED");
        if (allocs_per_mb_ > 0)
            std::printf("read allocations: %.0f per MB (system allocator calls)\n", allocs_per_mb_);
        if (tree_megabytes() > 0)
            std::printf("read tree: %.1f MB of memory for %.2f MB of text\n", tree_megabytes(),
                        document().size() / 1e6);
        floor("read", "making the records alone (tokens given)", "BM_kiv_build_records",
              "BM_rapidjson_parse", "BM_kiv_read", 0.40);
        floor("write", "walking the records alone (no text)", "BM_kiv_walk_records",
              "BM_rapidjson_write", "BM_kiv_write", 0.40);
    }

private:
    // What the records cost by themselves against the target's budget: the
    // time RapidJSON takes divided by the target share.
    void floor(const char *what, const char *how, const char *records, const char *theirs,
               const char *ours, double target)
    {
        const double f = median(ms_[records]), t = median(ms_[theirs]), o = median(ms_[ours]);
        if (f <= 0 || t <= 0 || o <= 0)
            return;
        std::printf("%-6s floor:  %s %.1f ms (median) = %.0f%% of the whole %s (%.1f ms); "
                    "RapidJSON %.1f ms, budget at %.0f%% %.1f ms: the records alone take %.0f%% "
                    "of it (at best %.1f%% of RapidJSON's speed)\n",
                    what, how, f, 100 * f / o, what, o, t, 100 * target, t / target,
                    100 * f / (t / target), 100 * t / f);
    }

    static double median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    static double spread(const std::vector<double> &v)
    {
        if (v.empty())
            return 0;
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return *lo > 0 ? *hi / *lo : 0;
    }
    std::map<std::string, double> best_;
    std::map<std::string, std::vector<double>> all_;
    std::map<std::string, std::vector<double>> ms_;   // each run's time
    double allocs_per_mb_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    // Making the document builds and frees trees of every size tried, entry
    // by entry: some 700,000 small blocks wait in the C allocator's fast
    // lists, and the first large request after them (whichever case runs
    // first) would be billed for merging them all. Setting the fast-list
    // bound to its default value merges them now and changes nothing else;
    // the memory stays with the process.
    document();
    tokens();
    tree_megabytes();
    mallopt(M_MXFAST, kDefaultMxFast);
    SummaryReporter reporter;
    return kivbench::run(argc, argv, &reporter);
}
