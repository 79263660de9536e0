// The page pool under the patcher's index tables.
#include "patcher/flatindex.h"

#include <mutex>
#include <vector>

namespace kiv_patcher {

namespace {

// At most this much freed index storage waits for reuse;
// past it, pages go back to the allocator. The tables of a patcher of
// 20,000 boxes and 40,000 cords take about 16 MB, so the largest patchers
// one works with reuse their memory when they are closed and reopened.
constexpr size_t kMaxPooledBytes = size_t{64} << 20;

struct Pool {
    struct Bin {
        size_t bytes;
        std::vector<void *> pages;
    };
    std::mutex lock;
    std::vector<Bin> bins; // one per page size: a handful of slot types
    size_t pooled = 0;

    Bin *bin(size_t bytes)
    {
        for (Bin &b : bins)
            if (b.bytes == bytes)
                return &b;
        return nullptr;
    }
};

// Never destroyed: a patcher freed by a static destructor at exit still
// gives its pages back to a live pool.
Pool &pool()
{
    static Pool *p = new Pool;
    return *p;
}

} // namespace

void *page_get(size_t bytes)
{
    Pool &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (Pool::Bin *b = p.bin(bytes); b && !b->pages.empty()) {
        void *page = b->pages.back();
        b->pages.pop_back();
        p.pooled -= bytes;
        return page;
    }
    return ::operator new(bytes, kSlotAlignment);
}

void page_put(void *page, size_t bytes)
{
    if (!page)
        return;
    Pool &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.pooled + bytes <= kMaxPooledBytes) {
        Pool::Bin *b = p.bin(bytes);
        try {
            if (!b) {
                p.bins.push_back(Pool::Bin{bytes, {}});
                b = &p.bins.back();
            }
            b->pages.push_back(page);
            p.pooled += bytes;
            return;
        } catch (const std::bad_alloc &) {
            // No room to remember the page: it goes back below.
        }
    }
    ::operator delete(page, kSlotAlignment);
}

} // namespace kiv_patcher
