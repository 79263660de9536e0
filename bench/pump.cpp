// Idle request-to-pass latency of the main-thread pump: from a queue
// request on an idle pump to the start of the pass that serves it, against
// a bare posted-message round trip through the same message loop.
#include "bench_main.h"

#include "app/MainThreadEventHandler.h"
#include "kiv.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Enough samples for a stable median; each is one message-loop round trip.
constexpr int kSamples = 5000;

Clock::time_point g_arrived;
bool g_done = false;

struct Echo : juce::MessageListener {
    void handleMessage(const juce::Message &) override
    {
        g_arrived = Clock::now();
        g_done = true;
    }
};

void wait_done()
{
    while (!g_done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

double median_us(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<double> g_post;
std::vector<double> g_pump;

void BM_PostMessageRoundTrip(benchmark::State &state)
{
    Echo echo;
    for (auto _ : state) {
        g_done = false;
        auto start = Clock::now();
        echo.postMessage(new juce::Message());
        wait_done();
        g_post.push_back(std::chrono::duration<double, std::micro>(g_arrived - start).count());
    }
}
BENCHMARK(BM_PostMessageRoundTrip)->Iterations(kSamples);

void BM_PumpIdleRequestToPass(benchmark::State &state)
{
    kiv::PumpServices services = kiv::defaultPumpServices();
    services.dequeue = [] {
        g_arrived = Clock::now();
        g_done = true;
    };
    services.sysqelemdequeue = [] {};
    services.poll = [] {};
    kiv::MainThreadEventHandler handler(services);
    for (auto _ : state) {
        // Idle: the last pass of every kind is long past.
        handler.setLastPasses(-1e9, -1e9, -1e9);
        g_done = false;
        auto start = Clock::now();
        handler.triggerSchedDequeue();
        wait_done();
        g_pump.push_back(std::chrono::duration<double, std::micro>(g_arrived - start).count());
    }
}
BENCHMARK(BM_PumpIdleRequestToPass)->Iterations(kSamples);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    juce::MessageManager::getInstance();
    int status = kivbench::run(argc, argv);
    double post = median_us(g_post);
    double pump = median_us(g_pump);
    std::printf("idle request-to-pass over %d requests\n", kSamples);
    std::printf("  pump:               median %8.2f us\n", pump);
    std::printf("  bare postMessage:   median %8.2f us\n", post);
    if (post > 0)
        std::printf("  median ratio %.2f (target: within 3)\n", pump / post);
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return status;
}
