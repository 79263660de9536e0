#include "data/linklist.h"
#include "data/linklist_internal.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/hashtab.h"
#include "kernel/direct_methods.h"
#include "kernel/atom.h"
#include "kernel/method_cast.h"
#include "kernel/object_internal.h"
#include "kernel/prefetch.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"
#include "kernel/utils.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"

/* One running iteration of a locked list: the element it stands on and the
 * successor it will go on with. Both must stay alive until it moves on;
 * the walks of a list are chained under the list's mutex so that a removal
 * can see what every running iteration holds. */
struct linklist_walk {
    linklistelem *current;
    linklistelem *next;
    linklist_walk *before;
    linklist_walk *after;
    std::thread::id thread;   /* the thread whose step runs on current */
};

/* An object removed from the list while a walk's step may still be using
 * it: released by the sweep once no walk runs. */
struct linklist_held {
    void *obj;
    long how;
    linklist_held *next;
};

namespace {

/* A function as a message-list entry; dispatch calls it through the type
 * its argument codes give. The detour through void (*)(void) says the cast
 * is meant. */
using kiv::as_method;

std::atomic<kivclass *> s_linklist_class{nullptr};

/* Holds a list's mutex unless the list is read-only. */
class Guard {
public:
    explicit Guard(_linklist *x) : x_(x) { lock(); }
    ~Guard() { unlock(); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    void lock()
    {
        if (!held_ && !x_->readonly) {
            m_ = kiv_containers::list_mutex(x_);
            systhread_mutex_lock(m_);
            held_ = true;
        }
    }
    void unlock()
    {
        if (held_) {
            held_ = false;
            systhread_mutex_unlock(m_);
        }
    }

private:
    _linklist *x_;
    kiv_mutex m_ = nullptr;
    bool held_ = false;
};

int32_t depth_of(_linklist *x)
{
    return std::atomic_ref<int32_t>(x->depth).load();
}

void depth_add(_linklist *x, int32_t n)
{
    std::atomic_ref<int32_t>(x->depth).fetch_add(n);
}

/* How an element's object is released: the values of Removal::how. */
enum Release : long { keep_object = 0, by_freeobject = 1, by_sysmem = 2 };

Release release_kind(const _linklist *x, const linklistelem *e)
{
    if ((x->flags | e->flags) & (LINKLIST_FLAG_NOFREE | LINKLIST_FLAG_DATA))
        return keep_object;
    return (x->flags & LINKLIST_FLAG_MEMORY) ? by_sysmem : by_freeobject;
}

void release(void *o, long how)
{
    if (!o)
        return;
    if (how == by_freeobject)
        kiv_containers::release_object(o);
    else if (how == by_sysmem)
        sysmem_freeptr(o);
}

using kiv_containers::Removal;

linklistelem *new_elem(void *o)
{
    auto *e = static_cast<linklistelem *>(kiv::record_newclear(sizeof(linklistelem)));
    if (e)
        e->thing = o;
    return e;
}

void link_before(_linklist *x, linklistelem *e, linklistelem *before)
{
    if (!before) {
        e->prev = x->tail;
        e->next = nullptr;
        if (x->tail)
            x->tail->next = e;
        else
            x->head = e;
        x->tail = e;
    } else {
        e->next = before;
        e->prev = before->prev;
        if (before->prev)
            before->prev->next = e;
        else
            x->head = e;
        before->prev = e;
    }
    x->count++;
}

void link_after(_linklist *x, linklistelem *e, linklistelem *after)
{
    link_before(x, e, after ? after->next : x->head);
}

void unlink(_linklist *x, linklistelem *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        x->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        x->tail = e->prev;
    e->next = e->prev = nullptr;
    if (x->cursor == e)
        x->cursor = nullptr;
    x->count--;
}

linklistelem *elem_at(_linklist *x, atom_long index)
{
    if (index < 0 || index >= x->count)
        return nullptr;
    linklistelem *e = x->head;
    while (e && index--)
        e = e->next;
    return e;
}

/* The element holding o: the cursor when it does, else the first from the
 * head. */
linklistelem *find_elem(_linklist *x, void *o)
{
    if (x->cursor && x->cursor->thing == o)
        return x->cursor;
    if (!o)
        return nullptr;
    for (linklistelem *e = x->head; e; e = e->next)
        if (e->thing == o)
            return e;
    return nullptr;
}

/* An element may be unlinked and freed at once when no iteration runs, or
 * when it is the element the innermost iteration stands on and no other
 * running iteration holds it. Elements of a read-only list wait for the
 * end of every iteration: its iterations are not tracked. */
bool can_unlink_now(_linklist *x, linklistelem *e)
{
    if (depth_of(x) == 0)
        return true;
    if (x->readonly || e != x->current)
        return false;
    int holders = 0;
    for (linklist_walk *w = x->walks; w; w = w->after) {
        if (w->next == e)
            return false;
        if (w->current == e)
            holders++;
    }
    return holders <= 1;
}

/* True when a walk other than the caller's own innermost one stands on e:
 * its step, in another thread or further up this thread's stack, may
 * still be using e's object. */
bool used_by_other_walk(_linklist *x, linklistelem *e)
{
    if (!x->walks)
        return false;
    const std::thread::id self = std::this_thread::get_id();
    bool innermost_of_mine = true;
    for (linklist_walk *w = x->walks; w; w = w->after) {
        const bool mine = w->thread == self;
        if (w->current == e && !(mine && innermost_of_mine))
            return true;
        if (mine)
            innermost_of_mine = false;
    }
    return false;
}

/* Keeps the object for the sweep, lock held. False when no record can be
 * had: the object is then released at once, as before. */
bool hold_for_sweep(_linklist *x, void *o, long how)
{
    auto *h = new (std::nothrow) linklist_held{o, how, x->held};
    if (!h)
        return false;
    x->held = h;
    x->needsweep = 1;
    return true;
}

/* Releases the held objects, list unlocked. */
void release_held(linklist_held *h)
{
    while (h) {
        linklist_held *next = h->next;
        release(h->obj, h->how);
        delete h;
        h = next;
    }
}

/* An iteration standing on a freed element must not touch it again. */
void forget_elem(_linklist *x, linklistelem *e)
{
    for (linklist_walk *w = x->walks; w; w = w->after)
        if (w->current == e)
            w->current = nullptr;
    if (x->current == e)
        x->current = nullptr;
}

/* Takes e out of the list, lock held: clears its object, then unlinks it
 * when nothing can still reach it, else marks it for the sweep. Releasing
 * the object and freeing the block are left to finish(), to be called
 * unlocked. An element already marked is left alone. */
Removal take(_linklist *x, linklistelem *e, bool release_object)
{
    Removal t;
    if (e->marked)
        return t;
    if (x->cursor == e)
        x->cursor = nullptr;
    if (release_object) {
        t.how = release_kind(x, e);
        if (t.how != keep_object)
            t.obj = e->thing;
        if (t.obj && used_by_other_walk(x, e) && hold_for_sweep(x, t.obj, t.how))
            t.obj = nullptr;
    }
    e->thing = nullptr;
    if (can_unlink_now(x, e)) {
        unlink(x, e);
        forget_elem(x, e);
        t.block = e;
        t.removed = true;
    } else {
        e->marked = 1;
        x->needsweep = 1;
    }
    return t;
}

void finish(const Removal &t)
{
    release(t.obj, t.how);
    if (t.block)
        sysmem_freeptr(t.block);
}

void free_chain(linklistelem *e)
{
    while (e) {
        linklistelem *next = e->next;
        sysmem_freeptr(e);
        e = next;
    }
}

/* Runs one iteration over the list. step(object, element) runs unlocked and
 * answers what to do next. */
enum class Step { go_on, stop, remove, chuck };

/* With for_messages set, elements are passed over while the list flags hold
 * flag 2 or 4 (read at each element: a message may change them). */
template <class F>
bool walk(_linklist *x, F step, bool for_messages = false)
{
    Guard g(x);
    const bool tracked = !x->readonly;
    linklist_walk w{};
    linklistelem *remembered = x->current;
    depth_add(x, 1);
    if (tracked) {
        w.thread = std::this_thread::get_id();
        w.after = x->walks;
        if (x->walks)
            x->walks->before = &w;
        x->walks = &w;
    }
    bool stopped = false;
    for (linklistelem *e = x->head; e;) {
        void *o = e->thing;
        linklistelem *next = e->next;
        if (tracked) {
            w.current = e;
            w.next = next;
            x->current = e;
        }
        if (o && !(for_messages && (x->flags & (LINKLIST_FLAG_DATA | LINKLIST_FLAG_MEMORY)))) {
            g.unlock();
            Step s = step(o, e);
            g.lock();
            if (s == Step::stop) {
                stopped = true;
                break;
            }
            // The element may have been removed (and freed) by the step;
            // a tracked walk learns that through w.current.
            if ((s == Step::remove || s == Step::chuck) && (!tracked || w.current == e)
                && !e->marked) {
                Removal t = take(x, e, s == Step::remove);
                g.unlock();
                finish(t);
                g.lock();
            }
        }
        e = next;
    }
    if (tracked) {
        if (w.before)
            w.before->after = w.after;
        else
            x->walks = w.after;
        if (w.after)
            w.after->before = w.before;
        x->current = x->walks ? remembered : nullptr;
    }
    g.unlock();
    depth_add(x, -1);
    linklist_sweep(x);
    return stopped;
}

} // namespace

/* ------------------------------------------------------ early objects */

namespace kiv_containers {

namespace {

struct EarlyObjects {
    std::mutex mutex;
    std::unordered_map<void *, EarlyKind> kinds;
};

/* Made once and never destroyed: objects may be released during exit. */
EarlyObjects &early_objects()
{
    static EarlyObjects *e = new EarlyObjects;
    return *e;
}

std::atomic<long> s_early_count{0};

} // namespace

void *early_alloc(long size, EarlyKind kind)
{
    void *p = sysmem_newptrclear(size);
    if (!p)
        return nullptr;
    // The header stays empty (no message list, no magic word) until the
    // class adopts the object: no kernel function may take it for a live
    // object of a class that does not exist yet.
    EarlyObjects &e = early_objects();
    std::lock_guard lock(e.mutex);
    e.kinds.emplace(p, kind);
    s_early_count.fetch_add(1);
    return p;
}

void early_adopt(EarlyKind kind, kivclass *c)
{
    EarlyObjects &e = early_objects();
    std::lock_guard lock(e.mutex);
    for (auto it = e.kinds.begin(); it != e.kinds.end();) {
        if (it->second == kind) {
            auto *o = static_cast<object *>(it->first);
            o->messlist = c->messages + 1;
            o->magic = OB_MAGIC;
            it = e.kinds.erase(it);
            s_early_count.fetch_sub(1);
        } else {
            ++it;
        }
    }
}

bool release_if_early(void *o)
{
    if (!o || s_early_count.load() == 0)
        return false;
    EarlyKind kind{};
    {
        EarlyObjects &e = early_objects();
        std::lock_guard lock(e.mutex);
        auto it = e.kinds.find(o);
        if (it == e.kinds.end())
            return false;
        kind = it->second;
        e.kinds.erase(it);
        s_early_count.fetch_sub(1);
    }
    switch (kind) {
    case EarlyKind::list: linklist_free(static_cast<_linklist *>(o)); break;
    case EarlyKind::table: hashtab_free(static_cast<_hashtab *>(o)); break;
    case EarlyKind::entry: hashtab_entry_free(static_cast<_hashtab_entry *>(o)); break;
    }
    sysmem_freeptr(o);
    return true;
}

void release_object(void *o)
{
    if (o && !release_if_early(o))
        freeobject(static_cast<object *>(o));
}

Removal take_locked(_linklist *x, linklistelem *e, bool release)
{
    return take(x, e, release);
}

void finish_removal(const Removal &r)
{
    finish(r);
}

namespace {

/* The mutex of lists whose own could not be made. Recursive, so that a
 * thread holding it for one such list can take it for another. */
std::atomic<kiv_mutex> s_fallback_mutex{nullptr};

} // namespace

void make_fallback_mutex()
{
    if (s_fallback_mutex.load(std::memory_order_acquire))
        return;
    kiv_mutex m = nullptr;
    if (systhread_mutex_new(&m, SYSTHREAD_MUTEX_RECURSIVE) != 0)
        return;
    kiv_mutex expected = nullptr;
    if (!s_fallback_mutex.compare_exchange_strong(expected, m))
        systhread_mutex_free(m);
}

kiv_mutex list_mutex(_linklist *x)
{
    std::atomic_ref<kiv_mutex> slot(x->mutex);
    kiv_mutex m = slot.load(std::memory_order_acquire);
    if (m)
        return m;
    kiv_mutex made = nullptr;
    bool own = systhread_mutex_new(&made, SYSTHREAD_MUTEX_NORMAL) == 0;
    // Out of memory: the shared mutex serves this list from now on.
    while (!own && !(made = s_fallback_mutex.load(std::memory_order_acquire))) {
        make_fallback_mutex();
        if (!s_fallback_mutex.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    kiv_mutex expected = nullptr;
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
        return made;
    if (own)
        systhread_mutex_free(made);
    return expected;
}

void list_mutex_free(_linklist *x)
{
    kiv_mutex m = x->mutex;
    x->mutex = nullptr;
    if (m && m != s_fallback_mutex.load(std::memory_order_acquire))
        systhread_mutex_free(m);
}

} // namespace kiv_containers

/* ---------------------------------------------------------------- class */

extern "C" long linklist_initclass(void)
{
    if (s_linklist_class.load())
        return 0;
    kivclass *c = class_new("linklist", as_method(linklist_new), as_method(linklist_free),
                            (long)sizeof(_linklist), nullptr, 0);
    if (!c)
        return -1;
    c->flags |= CLASS_FLAG_NOZERO;
    static const kiv::direct_method messages[] = {
        {"chuck", as_method(linklist_chuck)},
        {"chuckindex", as_method(linklist_chuckindex)},
        {"getsize", as_method(linklist_getsize)},
        {"getindex", as_method(linklist_getindex)},
        {"objptr2index", as_method(linklist_objptr2index)},
        {"append", as_method(linklist_append)},
        {"insert", as_method(linklist_insertindex)},
        {"delete", as_method(linklist_deleteindex)},
        {"clear", as_method(linklist_clear)},
        {"makearray", as_method(linklist_makearray)},
        {"reverse", as_method(linklist_reverse)},
        {"rotate", as_method(linklist_rotate)},
        {"shuffle", as_method(linklist_shuffle)},
        {"swap", as_method(linklist_swap)},
        {"findfirst", as_method(linklist_findfirst)},
        {"findall", as_method(linklist_findall)},
        {"methodall", as_method(linklist_methodall_imp)},
        {"methodindex", as_method(linklist_methodindex_imp)},
        {"sort", as_method(linklist_sort)},
        {"funall", as_method(linklist_funall)},
        {"funallsafe", as_method(linklist_funall)},
        {"funall_break", as_method(linklist_funall_break)},
        {"funindex", as_method(linklist_funindex)},
        {"substitute", as_method(linklist_substitute)},
        {"prev", as_method(linklist_prev)},
        {"next", as_method(linklist_next)},
        {"last", as_method(linklist_last)},
        {"readonly", as_method(linklist_readonly)},
        {"flags", as_method(linklist_flags)},
        {"getflags", as_method(linklist_getflags)},
        {"objptrflags", as_method(linklist_objptrflags)},
        {"getobjptrflags", as_method(linklist_getobjptrflags)},
        {"isiterating", as_method(linklist_isiterating)},
    };
    kiv::class_adddirectmethods(c, messages);
    class_register(gensym("nobox"), c);
    kiv::object_fastfree_class(c);
    kiv_containers::early_adopt(kiv_containers::EarlyKind::list, c);
    s_linklist_class.store(c);
    return 0;
}

/* ------------------------------------------------------- making, freeing */

extern "C" _linklist *linklist_new(void)
{
    kivclass *c = s_linklist_class.load();
    auto *x = static_cast<_linklist *>(
        c ? object_alloc(c)
          : kiv_containers::early_alloc(sizeof(_linklist), kiv_containers::EarlyKind::list));
    if (!x)
        return nullptr;
    // The class leaves instances unzeroed: every field is set here.
    x->count = 0;
    x->head = x->tail = nullptr;
    x->readonly = 0;
    x->mutex = nullptr;
    x->cursor = nullptr;
    x->flags = 0;
    x->current = nullptr;
    x->depth = 0;
    x->needsweep = 0;
    x->walks = nullptr;
    x->orphans = nullptr;
    x->held = nullptr;
    kiv_containers::make_fallback_mutex();
    return x;
}

extern "C" void linklist_free(_linklist *x)
{
    if (!x)
        return;
    linklist_clear(x);
    linklist_sweep(x);
    // Nothing walks a list being freed: what it still holds goes now.
    release_held(x->held);
    x->held = nullptr;
    kiv_containers::list_mutex_free(x);
}

extern "C" void linklist_chuck(_linklist *x)
{
    if (!x)
        return;
    linklistelem *chain;
    linklist_held *held;
    {
        Guard g(x);
        chain = x->head;
        x->head = x->tail = x->cursor = x->current = nullptr;
        x->count = 0;
        held = x->held;
        x->held = nullptr;
    }
    free_chain(chain);
    release_held(held);
    kiv_containers::release_object(x);
}

/* --------------------------------------------------------------- reading */

extern "C" atom_long linklist_getsize(_linklist *x)
{
    return x ? x->count : 0;
}

extern "C" void *linklist_getindex(_linklist *x, atom_long index)
{
    if (!x)
        return nullptr;
    Guard g(x);
    linklistelem *e = elem_at(x, index);
    return e ? e->thing : nullptr;
}

extern "C" atom_long linklist_objptr2index(_linklist *x, void *o)
{
    if (!x || !o)
        return -1;
    Guard g(x);
    atom_long i = 0;
    for (linklistelem *e = x->head; e; e = e->next, i++)
        if (e->thing == o)
            return i;
    return -1;
}

extern "C" atom_long linklist_makearray(_linklist *x, void **a, atom_long max)
{
    if (!x || !a)
        return -1;
    Guard g(x);
    if (!x->count)
        return -1;
    atom_long n = 0;
    for (linklistelem *e = x->head; e && n < max; e = e->next)
        if (!e->marked)
            a[n++] = e->thing;
    return n;
}

extern "C" atom_long linklist_makeatomarray(_linklist *x, atom_long max, atom *av)
{
    if (!x || !av)
        return -1;
    Guard g(x);
    if (!x->count)
        return -1;
    atom_long n = 0;
    for (linklistelem *e = x->head; e && n < max; e = e->next)
        if (!e->marked)
            atom_setobj(av + n++, e->thing);
    return n;
}

extern "C" atom_long linklist_findfirst(_linklist *x, void **out, linklist_test test, void *arg)
{
    if (out)
        *out = nullptr;
    if (!x || !out || !test)
        return -1;
    Guard g(x);
    atom_long i = 0;
    for (linklistelem *e = x->head; e; e = e->next, i++) {
        if (e->thing && test(e->thing, arg)) {
            *out = e->thing;
            return i;
        }
    }
    return -1;
}

extern "C" void linklist_findall(_linklist *x, _linklist **out, linklist_test test, void *arg)
{
    if (out)
        *out = nullptr;
    if (!x || !out || !test)
        return;
    Guard g(x);
    for (linklistelem *e = x->head; e; e = e->next) {
        if (e->thing && test(e->thing, arg)) {
            if (!*out && !(*out = linklist_new()))
                return;
            linklist_append(*out, e->thing);
        }
    }
}

extern "C" atom_long linklist_findfirst_hashkey(_linklist *x, _hashtab_entry **out, void *key)
{
    if (out)
        *out = nullptr;
    if (!x || !out)
        return -1;
    Guard g(x);
    atom_long i = 0;
    for (linklistelem *e = x->head; e; e = e->next, i++) {
        auto *entry = static_cast<_hashtab_entry *>(e->thing);
        if (entry && entry->key == key) {
            *out = entry;
            return i;
        }
    }
    return -1;
}

extern "C" long linklist_issorted(_linklist *x, linklist_cmp cmp)
{
    if (!x || !cmp)
        return 1;
    Guard g(x);
    for (linklistelem *e = x->head; e && e->next; e = e->next)
        if (!cmp(e->thing, e->next->thing))
            return 0;
    return 1;
}

extern "C" long linklist_match(void *a, void *b)
{
    return a == b;
}

extern "C" void linklist_next(_linklist *x, void *o, void **out)
{
    if (out)
        *out = nullptr;
    if (!x || !out)
        return;
    Guard g(x);
    linklistelem *e = find_elem(x, o);
    linklistelem *n = e ? e->next : nullptr;
    x->cursor = n;
    if (n)
        *out = n->thing;
}

extern "C" void linklist_prev(_linklist *x, void *o, void **out)
{
    if (out)
        *out = nullptr;
    if (!x || !out)
        return;
    Guard g(x);
    linklistelem *e = find_elem(x, o);
    linklistelem *p = e ? e->prev : nullptr;
    x->cursor = p;
    if (p)
        *out = p->thing;
}

extern "C" void linklist_last(_linklist *x, void **out)
{
    if (out)
        *out = nullptr;
    if (!x || !out)
        return;
    Guard g(x);
    x->cursor = x->tail;
    if (x->tail)
        *out = x->tail->thing;
}

/* ------------------------------------------------------------- inserting */

extern "C" atom_long linklist_append(_linklist *x, void *o)
{
    if (!x)
        return -1;
    Guard g(x);
    return linklist_append_nolock(x, o);
}

extern "C" atom_long linklist_insertindex(_linklist *x, void *o, atom_long index)
{
    if (!x)
        return -1;
    linklistelem *n = new_elem(o);
    if (!n)
        return -1;
    Guard g(x);
    if (index < 0)
        index = 0;
    if (index >= x->count) {
        link_before(x, n, nullptr);
        return x->count - 1;
    }
    link_before(x, n, elem_at(x, index));
    return index;
}

extern "C" atom_long linklist_insert_sorted(_linklist *x, void *o, linklist_cmp cmp)
{
    if (!x || !cmp)
        return -1;
    linklistelem *n = new_elem(o);
    if (!n)
        return -1;
    Guard g(x);
    atom_long i = 0;
    linklistelem *e = x->head;
    for (; e; e = e->next, i++)
        if (cmp(o, e->thing))
            break;
    link_before(x, n, e);
    return e ? i : x->count - 1;
}

extern "C" void linklist_append_unique(_linklist *x, void *o)
{
    if (!x)
        return;
    Guard g(x);
    for (linklistelem *e = x->head; e; e = e->next)
        if (e->thing == o)
            return;
    linklist_append_nolock(x, o);
}

static linklistelem *insert_near(_linklist *x, void *o, void *existing, bool after)
{
    if (!x)
        return nullptr;
    Guard g(x);
    linklistelem *at = find_elem(x, existing);
    if (!at)
        return nullptr;
    linklistelem *n = new_elem(o);
    if (!n)
        return nullptr;
    if (after)
        link_after(x, n, at);
    else
        link_before(x, n, at);
    return n;
}

extern "C" linklistelem *linklist_insertafterobjptr(_linklist *x, void *o, void *existing)
{
    return insert_near(x, o, existing, true);
}

extern "C" linklistelem *linklist_insertbeforeobjptr(_linklist *x, void *o, void *existing)
{
    return insert_near(x, o, existing, false);
}

static linklistelem *move_near(_linklist *x, void *o, void *existing, bool after)
{
    if (!x)
        return nullptr;
    Guard g(x);
    linklistelem *e = find_elem(x, o);
    linklistelem *at = find_elem(x, existing);
    if (!e || !at)
        return nullptr;
    if (e == at)
        return e;
    linklistelem *cursor = x->cursor;
    unlink(x, e);
    x->cursor = cursor;  // a move is not a removal
    if (after)
        link_after(x, e, at);
    else
        link_before(x, e, at);
    return e;
}

extern "C" linklistelem *linklist_moveafterobjptr(_linklist *x, void *o, void *existing)
{
    return move_near(x, o, existing, true);
}

extern "C" linklistelem *linklist_movebeforeobjptr(_linklist *x, void *o, void *existing)
{
    return move_near(x, o, existing, false);
}

/* ------------------------------------------------------------- removing */

static atom_long remove_index(_linklist *x, atom_long index, bool release_object)
{
    if (!x)
        return -1;
    Removal t;
    {
        Guard g(x);
        linklistelem *e = elem_at(x, index);
        if (!e)
            return -1;
        t = take(x, e, release_object);
    }
    finish(t);
    return t.removed ? index : -1;
}

extern "C" atom_long linklist_deleteindex(_linklist *x, atom_long index)
{
    return remove_index(x, index, true);
}

extern "C" atom_long linklist_chuckindex(_linklist *x, atom_long index)
{
    return remove_index(x, index, false);
}

static long remove_object(_linklist *x, void *o, bool release_object)
{
    if (!x || !o)
        return -1;
    Removal t;
    {
        Guard g(x);
        linklistelem *e = x->head;
        while (e && e->thing != o)
            e = e->next;
        if (!e)
            return -1;
        t = take(x, e, release_object);
    }
    finish(t);
    return 0;
}

extern "C" long linklist_deleteobject(_linklist *x, void *o)
{
    return remove_object(x, o, true);
}

extern "C" long linklist_chuckobject(_linklist *x, void *o)
{
    return remove_object(x, o, false);
}

extern "C" void linklist_deleteobjrange(_linklist *x, void **a)
{
    if (!x || !a || !a[0])
        return;
    std::vector<Removal> taken;
    {
        Guard g(x);
        linklistelem *e = find_elem(x, a[0]);
        for (void **p = a; *p && e; p++) {
            linklistelem *next = e->next;
            taken.push_back(take(x, e, true));
            e = next;
        }
    }
    // Released unlocked (not under the lock) so that a free method may use
    // the list.
    for (const Removal &t : taken)
        finish(t);
}

extern "C" void linklist_clear(_linklist *x)
{
    if (!x)
        return;
    // The objects to release once unlocked. Most lists (a dictionary's
    // order, a table's bucket) hold a few: they fit on the stack, and a
    // document's many lists are freed without an allocation each.
    constexpr size_t kOnStack = 32;
    std::pair<void *, long> first[kOnStack];
    size_t count = 0;
    std::vector<std::pair<void *, long>> more;
    linklistelem *freed = nullptr;  // chain of blocks to free
    {
        Guard g(x);
        linklistelem *head = x->head;
        for (linklistelem *e = head; e; e = e->next) {
            if (e->marked)
                continue;
            long how = release_kind(x, e);
            if (e->thing && how != keep_object &&
                !(used_by_other_walk(x, e) && hold_for_sweep(x, e->thing, how))) {
                if (count < kOnStack)
                    first[count++] = {e->thing, how};
                else
                    more.emplace_back(e->thing, how);
            }
        }
        if (depth_of(x) == 0) {
            freed = head;
        } else {
            // Running iterations still walk these elements: mark them and
            // keep the chain; only an element nothing else holds goes now.
            linklistelem *lone = nullptr;
            for (linklistelem *e = head; e; e = e->next) {
                if (e->marked)
                    continue;
                e->thing = nullptr;
                if (!lone && can_unlink_now(x, e))
                    lone = e;
                else
                    e->marked = 1;
            }
            if (lone) {
                if (lone->prev)
                    lone->prev->next = lone->next;
                else
                    head = lone->next;
                if (lone->next)
                    lone->next->prev = lone->prev;
                forget_elem(x, lone);
                lone->next = lone->prev = nullptr;
                freed = lone;
            }
            // The cut-off chain is kept on the orphan stack (linked through
            // its first element's prev, which no walk reads) for the sweep.
            if (head) {
                head->prev = x->orphans;
                x->orphans = head;
                x->needsweep = 1;
            }
        }
        x->head = x->tail = x->cursor = x->current = nullptr;
        x->count = 0;
    }
    // The objects are cold when a tree is freed: each is fetched a few
    // releases ahead, so that the misses overlap.
    constexpr size_t kAhead = 4;
    for (size_t i = 0; i < count && i < kAhead; ++i)
        kiv::prefetch(first[i].first);
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            kiv::prefetch(first[i + kAhead].first);
        release(first[i].first, first[i].second);
    }
    for (auto &[o, how] : more)
        release(o, how);
    free_chain(freed);
}

extern "C" void linklist_prune(_linklist *x, linklist_test test, void *arg, long flags)
{
    if (!x || !test)
        return;
    const Step on_true = (flags & 1) ? Step::chuck : Step::remove;
    walk(x, [&](void *o, linklistelem *) { return test(o, arg) ? on_true : Step::go_on; });
}

/* ------------------------------------------------------------- reordering */

extern "C" long linklist_substitute(_linklist *x, void *old, void *newobj)
{
    if (!x || !old)
        return -1;
    Guard g(x);
    linklistelem *e = find_elem(x, old);
    if (!e)
        return -1;
    e->thing = newobj;
    return 0;
}

extern "C" void linklist_reverse(_linklist *x)
{
    if (!x)
        return;
    Guard g(x);
    for (linklistelem *e = x->head; e; e = e->prev)
        std::swap(e->next, e->prev);
    std::swap(x->head, x->tail);
}

extern "C" void linklist_rotate(_linklist *x, atom_long n)
{
    if (!x)
        return;
    Guard g(x);
    if (x->count < 2)
        return;
    n %= x->count;  // a full turn changes nothing
    for (; n > 0; n--) {
        linklistelem *e = x->tail;
        x->tail = e->prev;
        x->tail->next = nullptr;
        e->prev = nullptr;
        e->next = x->head;
        x->head->prev = e;
        x->head = e;
    }
    for (; n < 0; n++) {
        linklistelem *e = x->head;
        x->head = e->next;
        x->head->prev = nullptr;
        e->next = nullptr;
        e->prev = x->tail;
        x->tail->next = e;
        x->tail = e;
    }
}

extern "C" void linklist_shuffle(_linklist *x)
{
    if (!x)
        return;
    Guard g(x);
    std::vector<linklistelem *> at;
    at.reserve((size_t)x->count);
    for (linklistelem *e = x->head; e; e = e->next)
        at.push_back(e);
    const size_t n = at.size();
    for (size_t i = 0; i < n; i++)
        std::swap(at[i]->thing, at[(size_t)rerand() % n]->thing);
}

extern "C" void linklist_swap(_linklist *x, atom_long i, atom_long j)
{
    if (!x)
        return;
    Guard g(x);
    linklistelem *a = elem_at(x, i);
    linklistelem *b = elem_at(x, j);
    if (a && b)
        std::swap(a->thing, b->thing);
}

extern "C" void linklist_sort(_linklist *x, linklist_cmp cmp)
{
    if (!x || !cmp)
        return;
    Guard g(x);
    if (!x->head || x->count == 0)
        return;
    for (atom_long k = 1;; k *= 2) {
        linklistelem *p = x->head;
        x->head = x->tail = nullptr;
        atom_long merges = 0;
        auto put = [x](linklistelem *e) {
            e->prev = x->tail;
            if (x->tail)
                x->tail->next = e;
            else
                x->head = e;
            x->tail = e;
        };
        while (p) {
            merges++;
            linklistelem *q = p;
            atom_long psize = 0;
            while (psize < k && q) {
                psize++;
                q = q->next;
            }
            atom_long qsize = k;
            while (psize > 0 || (qsize > 0 && q)) {
                linklistelem *e;
                if (psize == 0) {
                    e = q;
                    q = q->next;
                    qsize--;
                } else if (qsize == 0 || !q || cmp(p->thing, q->thing)) {
                    e = p;
                    p = p->next;
                    psize--;
                } else {
                    e = q;
                    q = q->next;
                    qsize--;
                }
                put(e);
            }
            p = q;
        }
        x->tail->next = nullptr;
        if (merges <= 1)
            break;
    }
}

/* ------------------------------------------------------------- iterating */

extern "C" long linklist_funall_imp(_linklist *x, linklist_fun fn, void *arg, long stop_on_true)
{
    if (!x || !fn)
        return 0;
    bool stopped = walk(x, [&](void *o, linklistelem *) {
        long r = fn(o, arg);
        return (stop_on_true && r) ? Step::stop : Step::go_on;
    });
    return stopped ? 1 : 0;
}

extern "C" long linklist_funall(_linklist *x, linklist_fun fn, void *arg)
{
    linklist_funall_imp(x, fn, arg, 0);
    return 0;
}

extern "C" long linklist_funall_break(_linklist *x, linklist_fun fn, void *arg)
{
    return linklist_funall_imp(x, fn, arg, 1);
}

extern "C" long linklist_funindex(_linklist *x, atom_long index, linklist_fun fn, void *arg)
{
    if (!x || !fn)
        return 0;
    void *o = linklist_getindex(x, index);
    return o ? fn(o, arg) : 0;
}

extern "C" void linklist_methodall_imp(_linklist *x, symbol *s, void *p1, void *p2, void *p3,
                                       void *p4, void *p5, void *p6, void *p7, void *p8)
{
    if (!x || !s)
        return;
    walk(
        x,
        [&](void *o, linklistelem *) {
            object_method_imp(o, s, p1, p2, p3, p4, p5, p6, p7, p8);
            return Step::go_on;
        },
        true);
}

// The arguments are read as pointer-size words whatever the caller passed
// (the unused ones are never looked at by the method); reading past the
// caller's arguments is not a fault to report.
extern "C" __attribute__((no_sanitize_address)) void linklist_methodall(_linklist *x, symbol *s, ...)
{
    void *p[8];
    va_list ap;
    va_start(ap, s);
    for (void *&a : p)
        a = va_arg(ap, void *);
    va_end(ap);
    linklist_methodall_imp(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

extern "C" void *linklist_methodindex_imp(_linklist *x, atom_long index, symbol *s, void *p1,
                                          void *p2, void *p3, void *p4, void *p5, void *p6,
                                          void *p7)
{
    if (!x || !s)
        return nullptr;
    void *o;
    {
        Guard g(x);
        if (x->flags & (LINKLIST_FLAG_DATA | LINKLIST_FLAG_MEMORY))
            return nullptr;
        linklistelem *e = elem_at(x, index);
        o = e ? e->thing : nullptr;
    }
    if (!o)
        return nullptr;
    return object_method_imp(o, s, p1, p2, p3, p4, p5, p6, p7, nullptr);
}

// The arguments are read as pointer-size words whatever the caller passed
// (the unused ones are never looked at by the method); reading past the
// caller's arguments is not a fault to report.
extern "C" __attribute__((no_sanitize_address)) void *linklist_methodindex(_linklist *x, atom_long index, symbol *s, ...)
{
    void *p[7];
    va_list ap;
    va_start(ap, s);
    for (void *&a : p)
        a = va_arg(ap, void *);
    va_end(ap);
    return linklist_methodindex_imp(x, index, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
}

extern "C" long linklist_isiterating(_linklist *x)
{
    return x ? depth_of(x) : 0;
}

/* -------------------------------------------------------- flags, settings */

extern "C" void linklist_readonly(_linklist *x, long readonly)
{
    if (!x)
        return;
    // Locks even when the list is read-only: a list switching to locking
    // must not be entered unlocked halfway.
    kiv_mutex m = kiv_containers::list_mutex(x);
    systhread_mutex_lock(m);
    x->readonly = readonly;
    systhread_mutex_unlock(m);
}

extern "C" void linklist_flags(_linklist *x, long flags)
{
    if (!x)
        return;
    kiv_mutex m = kiv_containers::list_mutex(x);
    systhread_mutex_lock(m);
    x->flags = flags;
    systhread_mutex_unlock(m);
}

extern "C" long linklist_getflags(_linklist *x)
{
    if (!x)
        return 0;
    kiv_mutex m = kiv_containers::list_mutex(x);
    systhread_mutex_lock(m);
    long flags = (long)x->flags;
    systhread_mutex_unlock(m);
    return flags;
}

extern "C" void linklist_objptrflags(_linklist *x, void *o, long flags)
{
    if (!x)
        return;
    Guard g(x);
    if (linklistelem *e = find_elem(x, o))
        e->flags = flags;
}

extern "C" long linklist_getobjptrflags(_linklist *x, void *o)
{
    if (!x)
        return 0;
    Guard g(x);
    linklistelem *e = find_elem(x, o);
    return e ? (long)e->flags : 0;
}

/* ---------------------------------------------------------- element level */

extern "C" linklistelem *linklist_objptr2nodeptr(_linklist *x, void *o)
{
    if (!x)
        return nullptr;
    Guard g(x);
    return find_elem(x, o);
}

extern "C" linklistelem *linklist_objptr2nodeptr_nolock(_linklist *x, void *o)
{
    return x ? find_elem(x, o) : nullptr;
}

extern "C" atom_long linklist_append_nolock(_linklist *x, void *o)
{
    if (!x)
        return -1;
    linklistelem *e = new_elem(o);
    if (!e)
        return -1;
    link_before(x, e, nullptr);
    return x->count;
}

extern "C" linklistelem *linklist_insertptr_nolock(_linklist *x, void *o, linklistelem *elem)
{
    if (!x)
        return nullptr;
    linklistelem *e = new_elem(o);
    if (e)
        link_before(x, e, elem);
    return e;
}

extern "C" atom_long linklist_insertnodeptr_nolock(_linklist *x, linklistelem *newelem,
                                                   linklistelem *elem)
{
    if (!x || !newelem)
        return -1;
    link_before(x, newelem, elem);
    return x->count;
}

extern "C" atom_long linklist_removenode_nolock(_linklist *x, linklistelem *elem)
{
    if (!x || !elem || x->count <= 0)
        return -1;
    unlink(x, elem);
    return x->count;
}

extern "C" atom_long linklist_removenode(_linklist *x, linklistelem *elem)
{
    if (!x)
        return -1;
    Guard g(x);
    return linklist_removenode_nolock(x, elem);
}

static atom_long remove_ptr(_linklist *x, linklistelem *elem, bool release_object)
{
    if (!x || !elem)
        return -1;
    Removal t;
    atom_long count;
    {
        Guard g(x);
        t = take(x, elem, release_object);
        count = x->count;
    }
    finish(t);
    return t.removed ? count : -1;
}

extern "C" atom_long linklist_deleteptr(_linklist *x, linklistelem *elem)
{
    return remove_ptr(x, elem, true);
}

extern "C" atom_long linklist_chuckptr(_linklist *x, linklistelem *elem)
{
    return remove_ptr(x, elem, false);
}

extern "C" void linklistelem_free(_linklist *x, linklistelem *elem)
{
    if (!x || !elem)
        return;
    if (x->cursor == elem)
        x->cursor = nullptr;
    release(elem->thing, release_kind(x, elem));
    elem->thing = nullptr;
    if (depth_of(x) == 0 || (!x->readonly && elem == x->current && can_unlink_now(x, elem))) {
        forget_elem(x, elem);
        sysmem_freeptr(elem);
    } else {
        elem->marked = 1;
        x->needsweep = 1;
    }
}

extern "C" void linklist_sweep(_linklist *x)
{
    if (!x)
        return;
    Guard g(x);
    if (!x->needsweep || depth_of(x) != 0)
        return;
    x->needsweep = 0;
    linklist_held *held = x->held;
    x->held = nullptr;
    for (linklistelem *e = x->head; e;) {
        linklistelem *next = e->next;
        if (e->marked) {
            unlink(x, e);
            sysmem_freeptr(e);
        }
        e = next;
    }
    for (linklistelem *chain = x->orphans; chain;) {
        linklistelem *older = chain->prev;
        free_chain(chain);
        chain = older;
    }
    x->orphans = nullptr;
    // Released unlocked: freeing an object may reach this list again.
    g.unlock();
    release_held(held);
}
