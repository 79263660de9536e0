// Regular expressions over a long text: "." matched everywhere in a 10 MB
// subject (ten million matches, each one atom of the answer), against a
// plain scan of the same subject in the same run that steps through it one
// character at a time, finding where each starts and ends. The matching
// must stay linear in the subject: each match starts where the last one
// ended and the UTF-8 check is made once, at the first. The scan allocates
// nothing: a yardstick that grew an array of its own as it went would
// measure the allocator and the page faults, and flatter the ratio.
// Target: within 60 times the plain scan, which is well under a second
// here.
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"

#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"
#include "objects/kivpcre.h"

namespace {

constexpr size_t kSubjectBytes = 10 * 1000 * 1000;

// Words of ASCII with a two-byte character now and then, cut at a
// character boundary.
const std::string &subject()
{
    static const std::string text = [] {
        const std::string piece = "patch cords join boxes \xc3\xa9t\xc3\xa9 ";
        std::string s;
        s.reserve(kSubjectBytes + piece.size());
        while (s.size() + piece.size() <= kSubjectBytes)
            s += piece;
        while (s.size() < kSubjectBytes)
            s += 'x';
        return s;
    }();
    return text;
}

size_t characters(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

void BM_plain_scan(benchmark::State &state)
{
    const std::string &text = subject();
    size_t count = 0;
    for (auto _ : state) {
        const auto *p = reinterpret_cast<const unsigned char *>(text.data());
        const size_t n = text.size();
        count = 0;
        size_t ends = 0;
        for (size_t i = 0; i < n;) {
            size_t next = i + 1;
            while (next < n && (p[next] & 0xC0) == 0x80)
                next++;
            count++;
            ends += next;
            i = next;
        }
        benchmark::DoNotOptimize(ends);
    }
    if (count != characters(text))
        state.SkipWithError("the scan lost characters");
}

void BM_dot_every_match(benchmark::State &state)
{
    const std::string &text = subject();
    kivpcre_init();
    object *x = static_cast<object *>(object_new(gensym("nobox"), gensym("kivpcre"), ".", nullptr));
    if (!x) {
        state.SkipWithError("no regular expression");
        return;
    }
    for (auto _ : state) {
        _atomarray *matches = nullptr;
        const auto code = reinterpret_cast<intptr_t>(
            object_method(x, gensym("execute"), text.c_str(), &matches, nullptr));
        state.PauseTiming();
        const bool whole = code == 0 && matches &&
                           static_cast<size_t>(atomarray_getsize(matches)) == characters(text);
        if (matches)
            object_free(matches);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("not every character matched");
            break;
        }
    }
    object_free(x);
}

BENCHMARK(BM_plain_scan)->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dot_every_match)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_application();
    return kivbench::run_ratios(argc, argv,
                                {{{"BM_plain_scan", "plain scan"},
                                  {"BM_dot_every_match", "\".\" every match"},
                                  "A 10 MB subject, character by character",
                                  60}});
}
