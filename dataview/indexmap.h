/*
 * The row index map of one data-view section: the section's rows in order,
 * found by position (painting) and position found by row (redrawing,
 * selecting) in constant time. A row is an opaque non-null pointer-size
 * value chosen by the data view's client; the map never looks inside it.
 *
 * Changes (append, delete, delete several, clear, the applying of a sort)
 * take the map's lock; the three readers take none and belong to the main
 * thread, where the data view makes every change.
 */
#ifndef KIV_DATAVIEW_INDEXMAP_H
#define KIV_DATAVIEW_INDEXMAP_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _indexmap t_indexmap;

/* The comparison of a sort: non-zero when row a may stay before row b. */
typedef long (*indexmap_cmp)(void *a, void *b);

/* Registers the class "indexmap" (no namespace). Once; later calls do
 * nothing. indexmap_new calls it when needed. */
void indexmap_initclass(void);

/* A new empty map (free it with indexmap_free or object_free), or null
 * when memory fails. */
t_indexmap *indexmap_new(void);
/* Frees the map and its entries (never the rows). Null is ignored. */
void indexmap_free(t_indexmap *x);

/* Appends the row at the end (position = the old count). 0; -1 for a null
 * map or row, or a row the map already holds (nothing changes). */
kiv_err indexmap_append(t_indexmap *x, void *data);

/* Removes the row; later rows move down one place. 0, or -1 when the map
 * does not hold it. */
kiv_err indexmap_delete(t_indexmap *x, void *data);

/* Removes every given row that the map holds, in one sweep; the others
 * keep their order. Rows it does not hold are ignored. 0. */
kiv_err indexmap_delete_multi(t_indexmap *x, long count, void **data);

/* Removes every row. */
void indexmap_clear(t_indexmap *x);

/* The row at the position, or null outside 0 to count - 1. */
void *indexmap_datafromindex(t_indexmap *x, long index);

/* 0 with the row's position in *index; -1 (index unchanged) when the map
 * does not hold the row. */
kiv_err indexmap_indexfromdata(t_indexmap *x, void *data, long *index);

/* The number of rows. */
long indexmap_getsize(t_indexmap *x);

/* Reorders the rows by the comparison with the stable merge rule of
 * linklist_sort (equal rows keep their order when cmp answers non-zero
 * for them). The comparison is called without the lock held, so it may
 * change this map: rows removed meanwhile are dropped from the new order,
 * rows added meanwhile follow the sorted ones in their order. */
void indexmap_sort(t_indexmap *x, indexmap_cmp cmp);

#ifdef __cplusplus
}

#include <cstddef>
#include <vector>

namespace kiv_dataview {

// The order of n items under the merge rule of linklist_sort: `before(i, j)`
// answers whether item i may stay before item j. The result lists the item
// numbers in their new order. Each step takes from the left run when
// `before` holds, so the order is exactly the one linklist_sort gives a
// list of these items with the same comparison.
template <typename Before>
std::vector<size_t> merge_order(size_t n, Before &&before)
{
    std::vector<size_t> a(n), b(n);
    for (size_t i = 0; i < n; i++)
        a[i] = i;
    for (size_t k = 1;; k *= 2) {
        size_t merges = 0, out = 0;
        for (size_t lo = 0; lo < n; lo += 2 * k) {
            merges++;
            size_t p = lo, pend = lo + k < n ? lo + k : n;
            size_t q = pend, qend = pend + k < n ? pend + k : n;
            while (p < pend || q < qend) {
                if (p == pend)
                    b[out++] = a[q++];
                else if (q == qend || before(a[p], a[q]))
                    b[out++] = a[p++];
                else
                    b[out++] = a[q++];
            }
        }
        a.swap(b);
        if (merges <= 1)
            break;
    }
    return a;
}

// The rows in their order, read under the map's lock.
std::vector<void *> indexmap_rows(t_indexmap *x);

// Puts the rows in the given order under the lock: rows the map no longer
// holds are skipped, rows it holds that the order lacks (added since the
// order was read) follow in their present order.
void indexmap_apply_order(t_indexmap *x, const std::vector<void *> &order);

} // namespace kiv_dataview
#endif

#endif
