/*
 * Makes kernel objects whose free method notes their id in one list shared by the whole program,
 * so a test can see what was freed and in which order. tracked_clear empties the list between
 * checks.
 */
#include "support/tracked.h"

#include <algorithm>
#include <mutex>

#include "kernel/method_cast.h"

namespace kivtest {

namespace {

std::mutex s_mutex;
std::vector<long> s_freed;

void tracked_free(Tracked *x)
{
    std::lock_guard lock(s_mutex);
    s_freed.push_back(x->id);
}

Tracked *tracked_clone(Tracked *x)
{
    // Uses the original's own class, so the copy is recorded too when freed.
    return tracked_new(object_class(x), x->id + 100);
}

} // namespace

kivclass *tracked_class_new(const char *name, bool clonable)
{
    kivclass *c =
        class_new(name, nullptr, kiv::as_method(tracked_free), sizeof(Tracked), nullptr, 0);
    if (c && clonable)
        class_addmethod(c, kiv::as_method(tracked_clone), "object_clone", A_CANT, 0);
    return c;
}

Tracked *tracked_new(kivclass *c, long id)
{
    auto *x = reinterpret_cast<Tracked *>(object_alloc(c));
    x->id = id;
    x->pings = 0;
    return x;
}

std::vector<long> tracked_freed()
{
    std::lock_guard lock(s_mutex);
    return s_freed;
}

std::vector<long> tracked_freed_sorted()
{
    // Sorts a copy; the list keeps its order.
    std::vector<long> ids = tracked_freed();
    std::sort(ids.begin(), ids.end());
    return ids;
}

void tracked_clear()
{
    std::lock_guard lock(s_mutex);
    s_freed.clear();
}

} // namespace kivtest
