// The two timed cases of the box arrangement benchmarks, over the patcher
// a benchmark builds: P(n) makes a patcher of n boxes with its member p and
// half (every other box, as object atoms); P::fault(n) is null when it was
// made whole, else the reason for skipping the case.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kiv.h"
#include "patcher/jpatcher_arrange.h"

namespace kivbench {

// "moveboxes" of half the boxes by one and back, in turn.
template <class P>
void moveboxes_half(benchmark::State &state)
{
    const long n = static_cast<long>(state.range(0));
    P patcher(n);
    if (const char *fault = patcher.fault(n)) {
        state.SkipWithError(fault);
        return;
    }
    std::vector<atom> av(3);
    atom_setsym(&av[0], gensym("patching_rect"));
    av.insert(av.end(), patcher.half.begin(), patcher.half.end());
    double dx = 1;
    for (auto _ : state) {
        atom_setfloat(&av[1], dx);
        atom_setfloat(&av[2], dx);
        benchmark::DoNotOptimize(
            jpatcher_moveboxes(patcher.p, static_cast<long>(av.size()), av.data()));
        dx = -dx;
    }
}

// "remove" of half the boxes of a patcher made afresh each time (not
// timed, nor is its free).
template <class P>
void remove_half(benchmark::State &state)
{
    const long n = static_cast<long>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto patcher = std::make_unique<P>(n);
        if (const char *fault = patcher->fault(n)) {
            state.SkipWithError(fault);
            break;
        }
        state.ResumeTiming();
        jpatcher_removeboxes(patcher->p, static_cast<long>(patcher->half.size()),
                             patcher->half.data());
        state.PauseTiming();
        patcher.reset();
        state.ResumeTiming();
    }
}

} // namespace kivbench
