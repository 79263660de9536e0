// The row index map: a vector of rows in order and a table from row to
// position, so that both lookups are one step.
#include "dataview/indexmap.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "kernel/kernel.h"
#include "kernel/method_cast.h"

namespace {

// Keeps a list of distinct non-null rows together with the reverse table from row to position, and
// holds both to one rule: position[order[i]] equals i for each i. Appending, deleting, clearing
// and applying an order keep the lock for the whole change, while datafromindex, indexfromdata and
// getsize read without it. Sorting works on a copy: indexmap_sort takes the rows out, orders them
// with no lock held and hands the result to indexmap_apply_order, which reconciles it with what
// the map holds by then.
struct Rows {
    std::vector<void *> order;
    std::unordered_map<void *, long> position;
    // Not recursive: code that holds it must not call another locking function on the same map, or
    // the thread blocks on itself.
    std::mutex lock;

    // Positions from `from` on follow the vector again.
    void renumber(size_t from)
    {
        for (size_t i = from; i < order.size(); i++)
            position[order[i]] = long(i);
    }
};

kivclass *s_class = nullptr;

Rows *rows_of(t_indexmap *x);

void indexmap_freemethod(t_indexmap *x);

} // namespace

struct _indexmap {
    object ob;
    Rows *rows;
};

namespace {

Rows *rows_of(t_indexmap *x)
{
    return x ? x->rows : nullptr;
}

void indexmap_freemethod(t_indexmap *x)
{
    // rows may be null here, as indexmap_new frees the object when its Rows could not be
    // allocated; delete accepts null.
    delete x->rows;
    x->rows = nullptr;
}

} // namespace

extern "C" void indexmap_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("indexmap", kiv::as_method(+[]() -> void * { return nullptr; }),
                            kiv::as_method(indexmap_freemethod), sizeof(_indexmap), nullptr, 0);
    s_class = c;
}

extern "C" t_indexmap *indexmap_new(void)
{
    indexmap_initclass();
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_indexmap *>(static_cast<void *>(object_alloc(s_class)));
    if (!x)
        return nullptr;
    x->rows = new (std::nothrow) Rows;
    if (!x->rows) {
        object_free(x);
        return nullptr;
    }
    return x;
}

extern "C" void indexmap_free(t_indexmap *x)
{
    if (x)
        object_free(x);
}

extern "C" kiv_err indexmap_append(t_indexmap *x, void *data)
{
    Rows *r = rows_of(x);
    if (!r || !data)
        return -1;
    std::lock_guard<std::mutex> hold(r->lock);
    // emplace tests and inserts in one step, so a row already held leaves both containers
    // untouched. The position is the count before the push: with three rows held, the new one gets
    // 3.
    if (!r->position.emplace(data, long(r->order.size())).second)
        return -1;
    r->order.push_back(data);
    return 0;
}

extern "C" kiv_err indexmap_delete(t_indexmap *x, void *data)
{
    Rows *r = rows_of(x);
    if (!r)
        return -1;
    std::lock_guard<std::mutex> hold(r->lock);
    auto it = r->position.find(data);
    if (it == r->position.end())
        return -1;
    // Copied out first, because erasing the entry invalidates the iterator.
    const size_t at = size_t(it->second);
    r->position.erase(it);
    r->order.erase(r->order.begin() + long(at));
    r->renumber(at);
    return 0;
}

extern "C" kiv_err indexmap_delete_multi(t_indexmap *x, long count, void **data)
{
    Rows *r = rows_of(x);
    if (!r || count <= 0 || !data)
        return 0;
    std::lock_guard<std::mutex> hold(r->lock);
    size_t first = r->order.size();
    for (long i = 0; i < count; i++) {
        auto it = r->position.find(data[i]);
        // A row listed twice in data also ends here the second time, since its entry is already
        // gone from the table.
        if (it == r->position.end())
            continue;
        if (size_t(it->second) < first)
            first = size_t(it->second);
        r->order[size_t(it->second)] = nullptr; // the mark: rows are never null
        r->position.erase(it);
    }
    // Closes the gaps in one pass from the first removed place. Removing D and B from {A, B, C, D,
    // E} gives first = 1; C moves to 1, E to 2, and the vector is cut to 3. out never passes i, so
    // no unread row is overwritten.
    size_t out = first;
    for (size_t i = first; i < r->order.size(); i++) {
        if (!r->order[i])
            continue;
        r->order[out] = r->order[i];
        r->position[r->order[out]] = long(out);
        out++;
    }
    r->order.resize(out);
    return 0;
}

extern "C" void indexmap_clear(t_indexmap *x)
{
    Rows *r = rows_of(x);
    if (!r)
        return;
    std::lock_guard<std::mutex> hold(r->lock);
    r->order.clear();
    r->order.shrink_to_fit();
    r->position.clear();
}

extern "C" void *indexmap_datafromindex(t_indexmap *x, long index)
{
    Rows *r = rows_of(x);
    if (!r || index < 0 || size_t(index) >= r->order.size())
        return nullptr;
    return r->order[size_t(index)];
}

extern "C" kiv_err indexmap_indexfromdata(t_indexmap *x, void *data, long *index)
{
    Rows *r = rows_of(x);
    if (!r)
        return -1;
    auto it = r->position.find(data);
    if (it == r->position.end())
        return -1;
    if (index)
        *index = it->second;
    return 0;
}

extern "C" long indexmap_getsize(t_indexmap *x)
{
    Rows *r = rows_of(x);
    return r ? long(r->order.size()) : 0;
}

extern "C" void indexmap_sort(t_indexmap *x, indexmap_cmp cmp)
{
    if (!rows_of(x) || !cmp)
        return;
    const std::vector<void *> rows = kiv_dataview::indexmap_rows(x);
    // The result holds item numbers, not rows: {C, A, B} sorted upwards gives {1, 2, 0}, read back
    // below as {A, B, C}.
    const std::vector<size_t> order =
        kiv_dataview::merge_order(rows.size(), [&](size_t a, size_t b) {
            return cmp(rows[a], rows[b]) != 0;
        });
    std::vector<void *> sorted;
    sorted.reserve(order.size());
    for (size_t i : order)
        sorted.push_back(rows[i]);
    kiv_dataview::indexmap_apply_order(x, sorted);
}

namespace kiv_dataview {

std::vector<void *> indexmap_rows(t_indexmap *x)
{
    Rows *r = rows_of(x);
    if (!r)
        return {};
    std::lock_guard<std::mutex> hold(r->lock);
    return r->order;
}

void indexmap_apply_order(t_indexmap *x, const std::vector<void *> &order)
{
    Rows *r = rows_of(x);
    if (!r)
        return;
    std::lock_guard<std::mutex> hold(r->lock);
    std::vector<void *> next;
    next.reserve(r->order.size());
    std::unordered_set<void *> placed;
    placed.reserve(order.size());
    for (void *row : order) {
        // The first test drops rows removed since the order was read, the second drops repeats, so
        // next holds distinct rows of the map.
        if (r->position.count(row) && placed.insert(row).second)
            next.push_back(row);
    }
    // A shorter result therefore means the map has rows the order lacks. With {A, B, C} held and
    // {B, A, X} given, next is {B, A} and C is added behind.
    if (next.size() != r->order.size()) {
        for (void *row : r->order) {
            if (!placed.count(row))
                next.push_back(row);
        }
    }
    r->order.swap(next);
    r->renumber(0);
}

} // namespace kiv_dataview
