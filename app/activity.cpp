// Main-thread activity and the displays sleeping on it (see activity.h).
#include "app/activity.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <utility>
#include <vector>

namespace kiv {

namespace {

std::atomic<uint64_t> s_count{0};
// Set while wakes wait and none is posted yet.
std::atomic<bool> s_waiting{false};

struct Sleeper {
    const void *owner;
    std::function<void()> wake;
};

// Main thread only.
std::vector<Sleeper> &sleepers()
{
    static std::vector<Sleeper> s;
    return s;
}

void wake_all()
{
    std::vector<Sleeper> woken;
    woken.swap(sleepers());
    for (Sleeper &s : woken)
        s.wake();
}

void post_wake()
{
    juce::MessageManager::callAsync(wake_all);
}

} // namespace

void activity_note()
{
    s_count.fetch_add(1);
    // Looked at before it is taken: with nobody asleep (most passes) the
    // note writes nothing shared but the count.
    if (s_waiting.load() && s_waiting.exchange(false))
        post_wake();
}

uint64_t activity_count()
{
    return s_count.load();
}

void activity_sleep(uint64_t seen, std::function<void()> wake, const void *owner)
{
    sleepers().push_back({owner, std::move(wake)});
    s_waiting.store(true);
    // Activity between the caller's look and the flag above posted
    // nothing: it is seen here instead.
    if (activity_count() != seen && s_waiting.exchange(false))
        post_wake();
}

void activity_forget(const void *owner)
{
    auto &v = sleepers();
    std::erase_if(v, [owner](const Sleeper &s) { return s.owner == owner; });
}

} // namespace kiv
