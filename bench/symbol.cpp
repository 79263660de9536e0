// gensym against interning into a std::unordered_set<std::string>, for
// three families of names: the static vocabulary, short names made at run
// time, and path-like names sharing a 20-character prefix. A hit finds an
// existing name; a miss makes a new one. The summary at the end prints
// each pair and the ratio gensym / unordered_set measured in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kernel/symbol.h"
#include "kernel/systhread.h"

namespace {

constexpr int kFamilySize = 10000;
constexpr int kMissIterations = 20000;
constexpr const char *kPrefix = "/Users/kiv/patchers/"; // 20 characters

struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using StringSet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;

const std::string *intern(StringSet &set, const char *text)
{
    const std::string_view key(text);
    auto it = set.find(key);
    if (it == set.end())
        it = set.emplace(key).first;
    return &*it;
}

std::vector<std::string> static_names()
{
    std::vector<std::string> out;
    const symbol *first = ps_ - (SYMBOL_STATIC_COUNT - 1);
    for (int i = 0; i < SYMBOL_STATIC_COUNT; i++)
        out.emplace_back(first[i].name);
    return out;
}

std::vector<std::string> short_names()
{
    std::vector<std::string> out;
    for (int i = 0; i < kFamilySize; i++)
        out.push_back("sd" + std::to_string(i)); // at most 6 characters
    return out;
}

std::vector<std::string> prefix_names()
{
    std::vector<std::string> out;
    for (int i = 0; i < kFamilySize; i++)
        out.push_back(kPrefix + std::string("name") + std::to_string(i));
    return out;
}

// Names of the family's shape that exist nowhere yet; each call gives new
// ones so that repeated runs still miss.
std::vector<std::string> miss_names(int family, size_t count)
{
    static long serial = 0;
    const std::vector<std::string> statics = family == 0 ? static_names() : std::vector<std::string>();
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; i++, serial++) {
        const std::string n = std::to_string(serial);
        if (family == 0) // a static name with a suffix: probes the static index
            out.push_back(statics[i % statics.size()] + "~" + n);
        else if (family == 1)
            out.push_back("m" + n);
        else
            out.push_back(kPrefix + std::string("miss") + n);
    }
    return out;
}

const std::vector<std::string> &hit_names(int family)
{
    static const std::vector<std::string> families[3] = {static_names(), short_names(),
                                                          prefix_names()};
    return families[family];
}

const char *const kFamilyNames[3] = {"static", "short", "prefix20"};

void BM_gensym_hit(benchmark::State &state)
{
    const auto &names = hit_names(static_cast<int>(state.range(0)));
    for (const auto &n : names)
        gensym(n.c_str());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gensym(names[i].c_str()));
        if (++i == names.size())
            i = 0;
    }
    state.SetLabel(kFamilyNames[state.range(0)]);
}

void BM_uset_hit(benchmark::State &state)
{
    const auto &names = hit_names(static_cast<int>(state.range(0)));
    StringSet set;
    for (const auto &n : names)
        intern(set, n.c_str());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(intern(set, names[i].c_str()));
        if (++i == names.size())
            i = 0;
    }
    state.SetLabel(kFamilyNames[state.range(0)]);
}

void BM_gensym_miss(benchmark::State &state)
{
    const auto names = miss_names(static_cast<int>(state.range(0)), state.max_iterations);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(gensym(names[i++].c_str()));
    state.SetLabel(kFamilyNames[state.range(0)]);
}

void BM_uset_miss(benchmark::State &state)
{
    const auto names = miss_names(static_cast<int>(state.range(0)), state.max_iterations);
    // The set holds the family's names already, as the symbol table does.
    StringSet set;
    for (const auto &n : hit_names(static_cast<int>(state.range(0))))
        intern(set, n.c_str());
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(intern(set, names[i++].c_str()));
    state.SetLabel(kFamilyNames[state.range(0)]);
}

BENCHMARK(BM_gensym_hit)->DenseRange(0, 2);
BENCHMARK(BM_uset_hit)->DenseRange(0, 2);
BENCHMARK(BM_gensym_miss)->DenseRange(0, 2)->Iterations(kMissIterations);
BENCHMARK(BM_uset_miss)->DenseRange(0, 2)->Iterations(kMissIterations);

// Keeps every run's time per call, then prints the pairs side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }

    void Summary() const
    {
        std::printf("\n%-9s %-5s %12s %16s %8s\n", "family", "kind", "gensym ns", "unordered_set ns",
                    "ratio");
        for (const char *kind : {"hit", "miss"}) {
            for (int f = 0; f < 3; f++) {
                const std::string arg = "/" + std::to_string(f);
                const std::string suffix = std::string(kind) == "miss" ? "/iterations:" + std::to_string(kMissIterations) : "";
                const auto g = ns_.find(std::string("BM_gensym_") + kind + arg + suffix);
                const auto u = ns_.find(std::string("BM_uset_") + kind + arg + suffix);
                if (g == ns_.end() || u == ns_.end())
                    continue;
                std::printf("%-9s %-5s %12.1f %16.1f %8.2f\n", kFamilyNames[f], kind, g->second,
                            u->second, g->second / u->second);
            }
        }
    }

private:
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char **argv)
{
    systhread_init();
    mess_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    benchmark::Shutdown();
    return 0;
}
