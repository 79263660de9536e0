// Event contexts and user gestures. The only state shared between threads
// is the record pool, whose records are claimed and released with atomic
// operations on their "in use" word; everything else hangs off thread keys.
#include "kernel/eventcontext.h"

#include <atomic>

#include "data/linklist.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

namespace {

// Keeps two current pointers per thread, one for the event context and one for the gesture, each
// under its own thread key made on first use. A context is claimed from the pool, or allocated
// when the pool is full, and linked through ec_previous to the one it replaces, so begin and end
// work as a stack. End pops whatever is current on the calling thread, so the two must pair there.
// A gesture is an allocated block that gets its subscriber list with the first subscription;
// ending it runs the list in order, then frees list and gesture.
eventcontext g_pool[EVENTCONTEXT_POOLSIZE];

// Wraps the plain int32_t field, so the record keeps its C layout while claims and releases are
// still atomic.
std::atomic_ref<int32_t> inuse(eventcontext &ec)
{
    return std::atomic_ref<int32_t>(ec.ec_inuse);
}

bool is_pool_record(const eventcontext *ec)
{
    // Compared as integers: relational comparison of pointers into
    // different objects is unspecified.
    const auto p = reinterpret_cast<uintptr_t>(ec);
    return p >= reinterpret_cast<uintptr_t>(&g_pool[0])
        && p < reinterpret_cast<uintptr_t>(&g_pool[EVENTCONTEXT_POOLSIZE]);
}

// Thread keys are made once and never deleted: another thread may be using
// them at any time.
kiv_key make_key()
{
    kiv_key key = 0;
    systhread_key_create(&key, nullptr);
    return key;
}

kiv_key context_key()
{
    // A function-local static is initialised exactly once even when several threads arrive
    // together, so they all share one key.
    static const kiv_key key = make_key();
    return key;
}

kiv_key gesture_key()
{
    static const kiv_key key = make_key();
    return key;
}

// The subscribers: a list of memory blocks (flag 4), which frees them.
_linklist *subscribers(usergesture *g)
{
    return static_cast<_linklist *>(g->ug_subscribers);
}

// Match callback for linklist_findfirst: duplicates are found by content, not by block address.
long same_subscriber(void *existing, void *candidate)
{
    return usergesture_subscribercompare(static_cast<const usergesture_subscriber *>(existing),
                                         static_cast<const usergesture_subscriber *>(candidate));
}

// Indexed directly by class value, so the order must follow EVENTCONTEXT_CLASS_ values 0 to 8.
const char *const kClassNames[] = {
    "class_unknown", "class_startup", "class_ui", "class_queue", "class_scheduler",
    "class_sysqueue", "class_audio", "class_midi", "class_loading",
};

struct VariantName {
    int64_t value;
    const char *name;
};

// Variant values have gaps (0, 256, 512, 768...), so they are stored as pairs and searched rather
// than indexed.
const VariantName kVariantNames[] = {
    {EVENTCONTEXT_VARIANT_NONE, "variant_none"},
    {EVENTCONTEXT_VARIANT_COMMAND, "variant_command"},
    {EVENTCONTEXT_VARIANT_MOUSE, "variant_mouse"},
    {EVENTCONTEXT_VARIANT_KEYBOARD, "variant_keyboard"},
    {EVENTCONTEXT_VARIANT_ENTERTEXT, "variant_entertext"},
    {EVENTCONTEXT_VARIANT_PAINT, "variant_paint"},
    {EVENTCONTEXT_VARIANT_WINDOW, "variant_window"},
    {EVENTCONTEXT_VARIANT_CONSTRUCTION, "variant_construction"},
    {EVENTCONTEXT_VARIANT_LOADBANG, "variant_loadbang"},
    {EVENTCONTEXT_VARIANT_KIVTILDE, "variant_kivtilde"},
    {EVENTCONTEXT_VARIANT_QKVD, "variant_qkvd"},
};

} // namespace

extern "C" {

// --- event contexts --------------------------------------------------------

void eventcontext_startup(void)
{
    for (eventcontext &ec : g_pool) {
        ec.ec_class = 0;
        ec.ec_variant = 0;
        ec.ec_source = nullptr;
        ec.ec_object = nullptr;
        ec.ec_previous = nullptr;
        // Stored last with release order, so a thread that claims the record also sees its cleared
        // fields.
        inuse(ec).store(0, std::memory_order_release);
    }
}

eventcontext *eventcontext_new(int64_t cls, int64_t variant, void *source, object *obj)
{
    eventcontext *ec = nullptr;
    for (eventcontext &candidate : g_pool) {
        // Read before trying: a failed compare-and-swap still takes the
        // record's cache line away from the thread that holds it.
        if (inuse(candidate).load(std::memory_order_relaxed) != 0)
            continue;
        // A failed compare-and-swap overwrites expected with the value it found, so each candidate
        // needs a fresh 0.
        int32_t expected = 0;
        // Acquire pairs with the release in eventcontext_free, so the last holder's writes are
        // over before the record is refilled. If two threads both read 0 above, one swap wins and
        // the other thread moves on to the next record.
        if (inuse(candidate).compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                     std::memory_order_relaxed)) {
            ec = &candidate;
            break;
        }
    }
    if (!ec) {
        // An allocated record keeps ec_inuse at 0; eventcontext_free tells it from a pool record
        // by its address alone.
        ec = static_cast<eventcontext *>(sysmem_newptrclear(sizeof(eventcontext)));
        if (!ec)
            return nullptr;
    }
    ec->ec_class = cls;
    ec->ec_variant = variant;
    ec->ec_source = source;
    ec->ec_object = obj;
    ec->ec_previous = nullptr;
    return ec;
}

void eventcontext_free(eventcontext *ec)
{
    if (!ec)
        return;
    // Once the word is 0 another thread may claim and refill the record at once, so the caller
    // must not touch it again.
    if (is_pool_record(ec))
        inuse(*ec).exchange(0, std::memory_order_release);
    else
        sysmem_freeptr(ec);
}

eventcontext *eventcontext_begin(int64_t cls, int64_t variant, void *source, object *obj)
{
    eventcontext *ec = eventcontext_new(cls, variant, source, obj);
    // After a null result nothing was pushed, so the caller must not call eventcontext_end: it
    // would pop the enclosing context.
    if (ec)
        ec->ec_previous = eventcontext_set(ec);
    return ec;
}

eventcontext *eventcontext_set(eventcontext *ec)
{
    eventcontext *previous = eventcontext_get();
    systhread_setspecific(context_key(), ec);
    return previous;
}

void eventcontext_end(void)
{
    eventcontext *current = eventcontext_get();
    if (!current) {
        systhread_setspecific(context_key(), nullptr);
        return;
    }
    // ec_previous is read before the record is released, since afterwards another thread may
    // overwrite it. With A begun, then B, this makes A current again and frees B.
    systhread_setspecific(context_key(), current->ec_previous);
    eventcontext_free(current);
}

eventcontext *eventcontext_get(void)
{
    return static_cast<eventcontext *>(systhread_getspecific(context_key()));
}

const char *eventcontext_classname(int64_t cls)
{
    // The table has 9 names: 8 gives "class_loading", while -1, 9 and 10
    // (EVENTCONTEXT_CLASS_COLLECTIVELOAD) give "class_other".
    const int64_t count = sizeof kClassNames / sizeof kClassNames[0];
    return (cls >= 0 && cls < count) ? kClassNames[cls] : "class_other";
}

const char *eventcontext_variantname(int64_t variant)
{
    // Only exact values match: 512 is "variant_mouse", 513 is "variant_other".
    for (const VariantName &v : kVariantNames)
        if (v.value == variant)
            return v.name;
    return "variant_other";
}

// --- user gestures ---------------------------------------------------------

usergesture *usergesture_begin(uint64_t id)
{
    auto *g = static_cast<usergesture *>(sysmem_newptrclear(sizeof(usergesture)));
    if (!g)
        return nullptr;
    g->ug_id = id;
    usergesture_set(g);
    return g;
}

void usergesture_set(usergesture *g)
{
    systhread_setspecific(gesture_key(), g);
}

usergesture *usergesture_get(void)
{
    return static_cast<usergesture *>(systhread_getspecific(gesture_key()));
}

void usergesture_free(usergesture *g)
{
    if (!g)
        return;
    if (_linklist *list = subscribers(g)) {
        // Step by step rather than with linklist_funall: a subscriber may
        // subscribe further ones to the gesture that is ending, also from
        // the last one, and they are called too.
        void *s = linklist_getindex(list, 0);
        while (s) {
            // The subscriber stays in the list while it runs, so subscribing the same pair again
            // from inside it is refused as a duplicate and cannot loop forever. The successor is
            // looked up only after the call, to include what the call appended.
            usergesture_end_subscriber(static_cast<usergesture_subscriber *>(s));
            void *next = nullptr;
            linklist_next(list, s, &next);
            s = next;
        }
        // The list owns the blocks and frees them here, so a subscriber's function must not free
        // its own block.
        object_free(list);
    }
    sysmem_freeptr(g);
}

void usergesture_end(void)
{
    if (usergesture *g = usergesture_get())
        usergesture_free(g);
    // Cleared only after the subscribers have run: during their calls the gesture is still
    // current, which lets usergesture_add_quil_undo_subscriber reach it.
    usergesture_set(nullptr);
}

long usergesture_isopen(uint64_t id)
{
    const usergesture *g = usergesture_get();
    return (g && g->ug_id == id) ? 1 : 0;
}

long usergesture_add_subscriber_unique(usergesture *g, usergesture_subscriber *s)
{
    if (!g || !s)
        return 0;
    _linklist *list = subscribers(g);
    if (!list) {
        list = linklist_new();
        if (!list)
            return 0;
        // Set before the first append, so the list owns every block it ever holds.
        linklist_flags(list, LINKLIST_FLAG_MEMORY);
        g->ug_subscribers = list;
    }
    void *found = nullptr;
    // An index of 0 or more means the pair is already there; a negative result means no match.
    if (linklist_findfirst(list, &found, same_subscriber, s) >= 0)
        return 0;
    return linklist_append(list, s) >= 0 ? 1 : 0;
}

long usergesture_subscribercompare(const usergesture_subscriber *a, const usergesture_subscriber *b)
{
    // Both must agree: one function subscribed with two different data pointers runs twice.
    return (a->fn == b->fn && a->data == b->data) ? 1 : 0;
}

long usergesture_add_quil_undo_subscriber(usergesture_fn fn, void *data)
{
    usergesture *g = usergesture_get();
    if (!g)
        return 0;
    auto *s = static_cast<usergesture_subscriber *>(sysmem_newptr(sizeof(usergesture_subscriber)));
    if (!s)
        return 0;
    s->fn = fn;
    s->data = data;
    // On refusal the gesture has not taken the block, so it is freed here or it would leak.
    if (!usergesture_add_subscriber_unique(g, s)) {
        sysmem_freeptr(s);
        return 0;
    }
    return 1;
}

void usergesture_end_subscriber(usergesture_subscriber *s)
{
    if (s && s->fn)
        s->fn(s->data);
}

} // extern "C"
