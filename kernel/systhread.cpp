// Threads and locks on pthreads.
#include "kernel/systhread.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "kernel/hooks.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"

// Callers only hold a pointer to this wrapper. The block behind it is kMutexBlockSize bytes long,
// which may be more than sizeof of this struct.
struct kiv_systhread_mutex {
    pthread_mutex_t mutex;
};

struct kiv_systhread_cond {
    pthread_cond_t cond;
};

namespace {

// Block sizes of a mutex and a condition: externals have always been able
// to count on these, so the blocks keep them even where the host's types
// are smaller.
constexpr long kMutexBlockSize = 64;
constexpr long kCondBlockSize = 48;
// If a host type outgrew its fixed block, pthread_mutex_init or pthread_cond_init would write past
// the allocation. These asserts stop the build instead.
static_assert(sizeof(pthread_mutex_t) <= kMutexBlockSize);
static_assert(sizeof(pthread_cond_t) <= kCondBlockSize);
static_assert(sizeof(pthread_t) <= sizeof(kiv_thread));

// The outlet depth guard keeps this much stack in reserve below the limit.
constexpr uintptr_t kStackMargin = 65536;
// Stack sizes assumed when the host reports none: 512 KB for other threads
// (the host's default for secondary threads), 8 MB for the main thread (the
// usual soft limit).
constexpr long kDefaultThreadStack = 0x80000;
constexpr long kDefaultMainStack = 0x800000;

// A time-out too large for a 32-bit count of seconds waits one year.
constexpr double kMaxWaitSeconds = std::numeric_limits<int32_t>::max();
constexpr time_t kOneYearSeconds = 31536000;

// Priorities of the kernel's scale.
constexpr double kPriorityMin = -30;
constexpr double kPriorityMax = 30;

// Copies the bits instead of casting, because pthread_t is an integer on some hosts and a pointer
// on others. The assert demands equal sizes, so from_handle gets back exactly the value that went
// in.
kiv_thread to_handle(pthread_t t)
{
    kiv_thread h = nullptr;
    static_assert(sizeof(pthread_t) == sizeof(h));
    __builtin_memcpy(&h, &t, sizeof t);
    return h;
}

pthread_t from_handle(kiv_thread h)
{
    pthread_t t;
    __builtin_memcpy(&t, &h, sizeof t);
    return t;
}

// ---------------------------------------------------------------- keys

// The kernel's own keys are made once and never deleted: any thread may
// read them at any moment, also while the process shuts down.
struct KernelKeys {
    // Holds null until systhread_timerstacksetup stores an address. systhread_istimerthread relies
    // on that difference.
    pthread_key_t stackend;  // the stack end of a thread that ran a scheduler
    // The depth is kept in the pointer value itself, so nothing is allocated and a new thread's
    // null already means depth 0.
    pthread_key_t audio;     // the thread's audio-callback depth
};

std::once_flag g_keys_once;
KernelKeys g_keys;

// Go through this function rather than reading g_keys directly: call_once makes the keys on first
// use and makes concurrent first callers wait until both exist. It therefore works before
// systhread_init has run.
const KernelKeys &kernel_keys()
{
    std::call_once(g_keys_once, [] {
        pthread_key_create(&g_keys.stackend, nullptr);
        pthread_key_create(&g_keys.audio, nullptr);
    });
    return g_keys;
}

std::once_flag g_init_once;
// Guards g_main_thread, which has no value that could mean "not set yet".
std::atomic<bool> g_main_known{false};
pthread_t g_main_thread;
// The main thread's counterpart of the stack-end key, fixed at start-up.
uintptr_t g_main_stackend;

std::once_flag g_global_critical_once;
kiv_critical g_global_critical;

// Serialises the lazy creation in systhread_mutex_newlock. Statically
// initialised so that locks made on first use work at any time.
pthread_mutex_t g_newlock = PTHREAD_MUTEX_INITIALIZER;

// ------------------------------------------------------------- helpers

// The current frame: where this thread's stack stands now.
uintptr_t stack_here()
{
    // The address is only a near measure of the stack position: it is the frame of this function,
    // or of its caller when the compiler inlines it.
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

long main_stack_size()
{
    // The limit is read once, on the first call; a later change of the process's limit is not
    // seen. An unlimited, zero, unreadable or too large limit gives 8 MB, because the address
    // arithmetic built on this needs a finite size.
    static const long size = [] {
        struct rlimit rl;
        if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == 0
            || rl.rlim_cur == RLIM_INFINITY
            || rl.rlim_cur > static_cast<rlim_t>(std::numeric_limits<long>::max()))
            return kDefaultMainStack;
        return static_cast<long>(rl.rlim_cur);
    }();
    return size;
}

// Milliseconds of a monotonic clock: the time base of the lite lock's
// time-outs.
double monotonic_ms()
{
    // For example, 2 s and 500000000 ns give 2500.0. Only differences between two readings mean
    // anything, and setting the wall clock does not disturb them.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

// A hint to the processor that this is a spin loop. On other processors it does nothing and the
// loop still works.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Busy-waits briefly, then gives the processor away on each turn: on a
// machine with fewer cores than waiting threads, pure spinning would keep
// the thread we wait for from running.
class SpinWait {
public:
    void once()
    {
        // The first 100 turns of one object spin; every later turn yields. The count never goes
        // back, so use a new object for each wait.
        if (spins_ < kSpinsBeforeYield) {
            ++spins_;
            cpu_relax();
        } else {
            sched_yield();
        }
    }

private:
    static constexpr int kSpinsBeforeYield = 100;
    int spins_ = 0;
};

// Carries the start arguments to the new thread. It lives on the heap because systhread_create may
// return before the new thread has read it.
struct StartRecord {
    void *(*fn)(void *);
    void *arg;
    long priority;
};

// Callers may write the global region as null or as KIV_CRITICAL_GLOBAL. Both must become the real
// lock before any pthread call, since neither is a mutex that can be locked.
kiv_critical resolve_critical(kiv_critical c)
{
    if (c == nullptr || c == KIV_CRITICAL_GLOBAL)
        return systhread_global_critical();
    return c;
}

} // namespace

// ---------------------------------------------------------- read-write locks

struct kiv_rwlock_ops {
    // The systhread_rwlock functions call through this table after checking the lock for null. The
    // spin-time entries may be null, meaning the kind has no such setting; the other entries are
    // called without a check and must be filled in.
    long (*rdlock)(kiv_rwlock);
    long (*tryrdlock)(kiv_rwlock);
    long (*rdunlock)(kiv_rwlock);
    long (*wrlock)(kiv_rwlock);
    long (*trywrlock)(kiv_rwlock);
    long (*wrunlock)(kiv_rwlock);
    long (*free)(kiv_rwlock);
    long (*setspintime)(kiv_rwlock, double);
    long (*getspintime)(kiv_rwlock, double *);
};

// Every lock record begins with its kind's operation table.
struct kiv_systhread_rwlock {
    const kiv_rwlock_ops *ops;
};

namespace {

// The base comes first so that the generic functions can find ops without knowing the kind of
// lock.
struct HostRwlock : kiv_systhread_rwlock {
    pthread_rwlock_t lock;
};

struct LiteRwlock : kiv_systhread_rwlock {
    double spintime;                // milliseconds; 0 waits without limit
    // Readers inside, plus those that have counted themselves and are about to look for a writer.
    // A non-zero value therefore does not prove that someone is reading.
    std::atomic<int32_t> readers;
    // Raised and lowered only while the writer mutex is held, so it is 0 or 1. It covers a writer
    // still waiting for readers to leave as well as one that is inside.
    std::atomic<int32_t> writers;
    kiv_mutex writer;       // writers exclude each other through it
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));

// This cast and the one in lite are unchecked: a lock must only reach the functions of its own
// kind, as it does when called through its ops table.
HostRwlock *host(kiv_rwlock l)
{
    return static_cast<HostRwlock *>(l);
}

LiteRwlock *lite(kiv_rwlock l)
{
    return static_cast<LiteRwlock *>(l);
}

double lite_spintime(LiteRwlock *l)
{
    // The atomic access lets another thread change the spin time while locks are being taken.
    // Relaxed order is enough because no other data depends on the value.
    return std::atomic_ref<double>(l->spintime).load(std::memory_order_relaxed);
}

// Whether a wait that began at start_ms has run out of its spin time.
bool timed_out(double spintime, double start_ms)
{
    // With a spin time of 0 or less the clock is not even read, and the wait has no limit.
    // Otherwise the time must be exceeded, not just reached.
    return spintime > 0 && monotonic_ms() - start_ms > spintime;
}

// The two null entries are the spin-time calls, so systhread_rwlock_setspintime and
// systhread_rwlock_getspintime answer -1 for this kind.
constexpr kiv_rwlock_ops kHostOps = {
    systhread_pthread_rwlock_rdlock, systhread_pthread_rwlock_tryrdlock,
    systhread_pthread_rwlock_rdunlock, systhread_pthread_rwlock_wrlock,
    systhread_pthread_rwlock_trywrlock, systhread_pthread_rwlock_wrunlock,
    systhread_pthread_rwlock_free, nullptr, nullptr,
};

constexpr kiv_rwlock_ops kLiteOps = {
    systhread_lite_rwlock_rdlock, systhread_lite_rwlock_tryrdlock,
    systhread_lite_rwlock_rdunlock, systhread_lite_rwlock_wrlock,
    systhread_lite_rwlock_trywrlock, systhread_lite_rwlock_wrunlock,
    systhread_lite_rwlock_free, systhread_lite_rwlock_setspintime,
    systhread_lite_rwlock_getspintime,
};

} // namespace

extern "C" {

// ---------------------------------------------------------------- threads

void systhread_init(void)
{
    // Must first run on the main thread: whichever thread gets here first is recorded as the main
    // one, and later calls change nothing.
    std::call_once(g_init_once, [] {
        kernel_keys();
        systhread_global_critical();
        g_main_thread = pthread_self();
        // Set after g_main_thread, so that whoever sees true also sees the thread. It must also
        // precede the systhread_getstacksize call below, which asks systhread_ismainthread and
        // would otherwise measure this thread as a secondary one.
        g_main_known.store(true, std::memory_order_release);
        g_main_stackend = stack_here() - static_cast<uintptr_t>(systhread_getstacksize())
                          + kStackMargin - 1;
    });
}

kiv_critical systhread_global_critical(void)
{
    std::call_once(g_global_critical_once, [] { critical_new(&g_global_critical); });
    return g_global_critical;
}

// Answers 0, -1 when the start record cannot be allocated, or the error code of pthread_create. On
// success the new thread owns the record and frees it.
long systhread_create(void *(*entryproc)(void *), void *arg, long stacksize,
                      long priority, long flags, kiv_thread *thread)
{
    auto *rec = static_cast<StartRecord *>(sysmem_newptr(sizeof(StartRecord)));
    if (!rec)
        return -1;
    rec->fn = entryproc;
    rec->arg = arg;
    rec->priority = priority;
    pthread_t t;
    int rc = pthread_create(&t, nullptr, systhread_threadproc, rec);
    if (rc != 0) {
        // No thread was started to take the record over, so it is freed here.
        sysmem_freeptr(rec);
        return rc;
    }
    // The new thread may already be running, or even have finished, before this store. Its entry
    // function should use systhread_self rather than wait for the creator's variable.
    if (thread)
        *thread = to_handle(t);
    return 0;
}

void *systhread_threadproc(void *startrecord)
{
    // Copied and freed before the entry function runs, so the record is not leaked when that
    // function never returns or leaves through systhread_exit.
    StartRecord rec = *static_cast<StartRecord *>(startrecord);
    sysmem_freeptr(startrecord);
    // Priority 0 means "leave as it is": the thread keeps the scheduling it was created with.
    if (rec.priority != 0)
        systhread_setpriority(systhread_self(), rec.priority);
    systhread_eliminatedenormals();
    void *result = rec.fn(rec.arg);
    // Only a thread that went through systhread_timerstacksetup is cleaned up here. The test comes
    // after the entry function because the mark is made, if at all, while that function runs.
    if (systhread_istimerthread())
        outlet_thread_destroy();
    return result;
}

kiv_thread systhread_self(void)
{
    return to_handle(pthread_self());
}

void systhread_exit(long status)
{
    pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(status)));
}

long systhread_join(kiv_thread thread, unsigned int *retval)
{
    if (!thread)
        return -1;
    void *result = nullptr;
    int rc = pthread_join(from_handle(thread), &result);
    // Only the low 32 bits of the result are kept: a thread that ended with systhread_exit(-1)
    // yields 4294967295. On failure retval is left untouched.
    if (rc == 0 && retval)
        *retval = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(result));
    return rc;
}

long systhread_detach(kiv_thread thread)
{
    if (!thread)
        return -1;
    return pthread_detach(from_handle(thread));
}

// Does not stop anything: the call answers 0 and the thread runs on.
long systhread_terminate(kiv_thread)
{
    return 0;
}

void systhread_sleep(long n)
{
    // Positive values are milliseconds and negative ones microseconds: 5 sleeps 5 ms, -250 sleeps
    // 250 microseconds. 0 returns at once without yielding.
    if (n > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
    } else if (n < 0) {
        // Negated in unsigned arithmetic so that the most negative value
        // cannot overflow.
        unsigned long us = 0UL - static_cast<unsigned long>(n);
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
}

long systhread_setpriority(kiv_thread thread, long priority)
{
    pthread_t t = from_handle(thread);
    int policy;
    struct sched_param sp;
    int rc = pthread_getschedparam(t, &policy, &sp);
    if (rc != 0)
        return rc;
    double lo = sched_get_priority_min(policy);
    double hi = sched_get_priority_max(policy);
    // Maps -30..30 linearly onto the policy's own range. With a range of 1..99, priority 0 gives x
    // = 0.5 and level 50, and priority 10 gives 66.33, cut to 66. When both bounds are 0, every
    // priority becomes level 0.
    double x = (static_cast<double>(priority) - kPriorityMin) / (kPriorityMax - kPriorityMin);
    sp.sched_priority = static_cast<int>((1.0 - x) * lo + x * hi);
    return pthread_setschedparam(t, policy, &sp);
}

long systhread_getpriority(kiv_thread thread)
{
    int policy;
    struct sched_param sp;
    if (pthread_getschedparam(from_handle(thread), &policy, &sp) != 0)
        return 0;
    int lo = sched_get_priority_min(policy);
    int hi = sched_get_priority_max(policy);
    // The default time-sharing policy has a single level (both bounds 0):
    // no range to map back, so the middle of the scale.
    if (hi <= lo)
        return 0;
    double r = static_cast<double>(sp.sched_priority - lo) / static_cast<double>(hi - lo);
    // The inverse of the mapping in systhread_setpriority, cut towards zero, so a round trip can
    // lose a step: in a range of 1..99, priority 10 is stored as 66, which maps back to 9.796 and
    // answers 9.
    return static_cast<long>((1.0 - r) * kPriorityMin + r * kPriorityMax);
}

// Measures the calling thread only. The main thread's size comes from the process's stack limit,
// any other's from its pthread attributes, with 512 KB when these cannot be read.
long systhread_getstacksize(void)
{
    if (systhread_ismainthread())
        return main_stack_size();
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    if (size == 0)
        return kDefaultThreadStack;
    return static_cast<long>(size);
}

// Answers a low limit for a stack that grows downwards, not its high end. With a size of 8388608
// and a reserve of 65536, it lies 8323073 bytes below the current frame. A call made deeper in the
// stack gives a lower address.
void *systhread_getstackbase(void)
{
    auto size = static_cast<uintptr_t>(systhread_getstacksize());
    uintptr_t base = stack_here() - size + kiv::stack_reserve(size, kStackMargin) - 1;
    return reinterpret_cast<void *>(base);
}

void systhread_timerstacksetup(void)
{
    // The main thread never gets a stack-end value, so systhread_istimerthread stays 0 for it.
    if (systhread_ismainthread())
        return;
    auto size = static_cast<uintptr_t>(systhread_getstacksize());
    uintptr_t end = stack_here() - size + kiv::stack_reserve(size, kStackMargin) - 9;
    // Storing this address also marks the thread: systhread_istimerthread only tests for non-null,
    // and nothing here resets it.
    pthread_setspecific(kernel_keys().stackend, reinterpret_cast<void *>(end));
}

short systhread_istimerthread(void)
{
    return pthread_getspecific(kernel_keys().stackend) != nullptr;
}

short systhread_ismainthread(void)
{
    // Until systhread_init has run, every thread gets 0, the main one included. The acquire load
    // pairs with the release store there, so g_main_thread is read only once it is complete.
    if (!g_main_known.load(std::memory_order_acquire))
        return 0;
    return pthread_equal(pthread_self(), g_main_thread) != 0;
}

short systhread_isaudiothread(void)
{
    return pthread_getspecific(kernel_keys().audio) != nullptr;
}

// Begin and end calls nest and must be paired on the same thread: after two begins and one end the
// depth is 1 and the thread still counts as an audio thread. Only depth 0 is stored as null.
void systhread_markasaudiothread_begin(void)
{
    pthread_key_t key = kernel_keys().audio;
    auto depth = reinterpret_cast<intptr_t>(pthread_getspecific(key));
    pthread_setspecific(key, reinterpret_cast<void *>(depth + 1));
}

void systhread_markasaudiothread_end(void)
{
    pthread_key_t key = kernel_keys().audio;
    auto depth = reinterpret_cast<intptr_t>(pthread_getspecific(key));
    pthread_setspecific(key, reinterpret_cast<void *>(depth - 1));
}

// The setting belongs to the calling thread's floating-point control register, so it has to be
// made on each thread that wants it. systhread_threadproc does this for the threads started here.
void systhread_eliminatedenormals(void)
{
#if defined(__x86_64__) || defined(__i386__)
    // Flush-to-zero and denormals-are-zero.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    // Bit 24 is the flush-to-zero bit. The register is read first so that the rounding mode and
    // the other controls keep their values.
    fpcr |= (uint64_t(1) << 24);
    asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

long systhread_key_create(kiv_key *key, void (*destructor)(void *))
{
    // A destructor is refused rather than ignored, so a caller cannot go on believing its
    // per-thread values will be freed at thread exit.
    if (destructor) {
        error("systhread_key_create: destructor must be NULL!");
        return -1;
    }
    if (!key)
        return -1;
    pthread_key_t k;
    int rc = pthread_key_create(&k, nullptr);
    if (rc == 0)
        *key = k;
    return rc;
}

long systhread_key_delete(kiv_key key)
{
    return pthread_key_delete(static_cast<pthread_key_t>(key));
}

long systhread_setspecific(kiv_key key, const void *value)
{
    return pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

void *systhread_getspecific(kiv_key key)
{
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

// ---------------------------------------------- mutexes and conditions

long systhread_mutex_new(kiv_mutex *pmutex, long flags)
{
    if (!pmutex)
        return -1;
    kiv_mutex m;
    {
        // Locks are mostly made on first use, for a list or table that
        // lives on: carved from an arena that happens to be open (a save
        // reaching into the boxes' attribute tables), one would keep its
        // whole slab alive.
        kiv::ArenaPause keep;
        m = static_cast<kiv_mutex>(sysmem_newptrclear(kMutexBlockSize));
    }
    if (!m)
        return -1;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // When both flags are given, recursive wins over error checking.
    if (flags & SYSTHREAD_MUTEX_RECURSIVE)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    else if (flags & SYSTHREAD_MUTEX_ERRORCHECK)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    else
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    int rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // The caller's pointer is written only after the mutex has been set up, so it keeps its old
    // value on every failure.
    if (rc != 0) {
        sysmem_freeptr(m);
        return rc;
    }
    *pmutex = m;
    return 0;
}

// Makes the mutex on first use and answers with it locked. The slot must start out as null. Once
// the mutex exists, a call takes the fast path and never touches g_newlock.
long systhread_mutex_newlock(kiv_mutex *pmutex, long flags)
{
    if (!pmutex)
        return -1;
    std::atomic_ref<kiv_mutex> slot(*pmutex);
    kiv_mutex m = slot.load(std::memory_order_acquire);
    if (!m) {
        pthread_mutex_lock(&g_newlock);
        // Looked up again under g_newlock: another thread may have made the mutex since the first
        // look, and a second one would leave two threads holding different locks for the same
        // data.
        m = slot.load(std::memory_order_relaxed);
        if (!m) {
            long rc = systhread_mutex_new(&m, flags);
            if (rc != 0) {
                pthread_mutex_unlock(&g_newlock);
                return rc;
            }
            // Release order publishes a finished mutex: a thread that finds the pointer with the
            // acquire load above also sees the initialised contents.
            slot.store(m, std::memory_order_release);
        }
        pthread_mutex_unlock(&g_newlock);
    }
    // Locked only after g_newlock has been released; a long wait for this mutex would otherwise
    // hold up the first use of every other one.
    return systhread_mutex_lock(m);
}

long systhread_mutex_lock(kiv_mutex pmutex)
{
    return pthread_mutex_lock(&pmutex->mutex);
}

long systhread_mutex_unlock(kiv_mutex pmutex)
{
    return pthread_mutex_unlock(&pmutex->mutex);
}

// Answers 0 when the lock was taken. A mutex that is already held gives a non-zero code, not a
// wait.
long systhread_mutex_trylock(kiv_mutex pmutex)
{
    return pthread_mutex_trylock(&pmutex->mutex);
}

// Nobody may hold the mutex or wait for it at this point, since its memory goes away. Null is
// accepted and answers 0.
long systhread_mutex_free(kiv_mutex pmutex)
{
    if (pmutex) {
        pthread_mutex_destroy(&pmutex->mutex);
        sysmem_freeptr(pmutex);
    }
    return 0;
}

long systhread_cond_new(kiv_cond *pcond, long)
{
    if (!pcond)
        return -1;
    auto *c = static_cast<kiv_cond>(sysmem_newptrclear(kCondBlockSize));
    if (!c)
        return -1;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Time-outs are relative: a monotonic clock keeps them right when the
    // wall clock is set.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&c->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        sysmem_freeptr(c);
        return rc;
    }
    *pcond = c;
    return 0;
}

long systhread_cond_free(kiv_cond pcond)
{
    if (pcond) {
        pthread_cond_destroy(&pcond->cond);
        sysmem_freeptr(pcond);
    }
    return 0;
}

long systhread_cond_wait(kiv_cond pcond, kiv_mutex pmutex)
{
    return pthread_cond_wait(&pcond->cond, &pmutex->mutex);
}

long systhread_cond_timedwait(kiv_cond pcond, kiv_mutex pmutex, double seconds)
{
    struct timespec rel = {0, 0};
    // Zero, negative and not-a-number values fail both tests and leave rel at 0, so the deadline
    // is the present moment and the wait times out without a real delay.
    if (seconds > kMaxWaitSeconds) {
        rel.tv_sec = kOneYearSeconds;
    } else if (seconds > 0) {
        rel.tv_sec = static_cast<time_t>(seconds);
        // The fraction becomes nanoseconds: 2.5 gives 2 s and 500000000 ns. The cap below keeps
        // rounding in the multiplication from reaching a full second, which is not a valid
        // nanosecond count.
        rel.tv_nsec = static_cast<long>((seconds - static_cast<double>(rel.tv_sec)) * 1.0e9);
        if (rel.tv_nsec > 999999999)
            rel.tv_nsec = 999999999;
    }
    struct timespec deadline;
    // Must be the clock that systhread_cond_new set on the condition, because the deadline is an
    // absolute time on it.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += rel.tv_sec;
    deadline.tv_nsec += rel.tv_nsec;
    // One carry is enough, as both parts are below a second: 700000000 + 500000000 ns becomes one
    // more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return pthread_cond_timedwait(&pcond->cond, &pmutex->mutex, &deadline);
}

long systhread_cond_signal(kiv_cond pcond)
{
    return pthread_cond_signal(&pcond->cond);
}

long systhread_cond_broadcast(kiv_cond pcond)
{
    return pthread_cond_broadcast(&pcond->cond);
}

// ------------------------------------------------------ critical regions

void critical_new(kiv_critical *pcritical)
{
    // Recursive, so a thread may enter a region it is already in; it must then exit as many times
    // before another thread can enter.
    if (pcritical)
        systhread_mutex_new(pcritical, SYSTHREAD_MUTEX_RECURSIVE);
}

long critical_enter(kiv_critical critical)
{
    return systhread_mutex_lock(resolve_critical(critical));
}

long critical_exit(kiv_critical critical)
{
    return systhread_mutex_unlock(resolve_critical(critical));
}

long critical_tryenter(kiv_critical critical)
{
    return systhread_mutex_trylock(resolve_critical(critical));
}

long critical_free(kiv_critical critical)
{
    // The global region is shared by the whole process and outlives every caller, so freeing it
    // under any of its three spellings does nothing and answers 0.
    if (critical == nullptr || critical == KIV_CRITICAL_GLOBAL
        || critical == systhread_global_critical())
        return 0;
    return systhread_mutex_free(critical);
}

// ----------------------------------------------------- read-write locks

long systhread_rwlock_new(kiv_rwlock *plock, long kind)
{
    if (!plock)
        return -1;
    if (kind == SYSTHREAD_RWLOCK_HOST) {
        void *block = sysmem_newptrclear(sizeof(HostRwlock));
        if (!block)
            return -1;
        // Constructing the object does not give its plain fields values, so they are assigned here
        // rather than left to the zeroed block. The same holds for the lite kind below.
        auto *l = new (block) HostRwlock;
        l->ops = &kHostOps;
        if (pthread_rwlock_init(&l->lock, nullptr) != 0) {
            sysmem_freeptr(block);
            return -1;
        }
        *plock = l;
        return 0;
    }
    if (kind == SYSTHREAD_RWLOCK_LITE) {
        void *block = sysmem_newptrclear(sizeof(LiteRwlock));
        if (!block)
            return -1;
        auto *l = new (block) LiteRwlock;
        l->ops = &kLiteOps;
        l->spintime = 0;
        l->readers.store(0);
        l->writers.store(0);
        l->writer = nullptr;
        // If this fails, the record is discarded before the caller sees it. Any error of the mutex
        // is reported as plain -1.
        if (systhread_mutex_new(&l->writer, SYSTHREAD_MUTEX_NORMAL) != 0) {
            sysmem_freeptr(block);
            return -1;
        }
        *plock = l;
        return 0;
    }
    return -1;
}

long systhread_rwlock_rdlock(kiv_rwlock lock)
{
    return lock ? lock->ops->rdlock(lock) : -1;
}

long systhread_rwlock_tryrdlock(kiv_rwlock lock)
{
    return lock ? lock->ops->tryrdlock(lock) : -1;
}

long systhread_rwlock_rdunlock(kiv_rwlock lock)
{
    return lock ? lock->ops->rdunlock(lock) : -1;
}

long systhread_rwlock_wrlock(kiv_rwlock lock)
{
    return lock ? lock->ops->wrlock(lock) : -1;
}

long systhread_rwlock_trywrlock(kiv_rwlock lock)
{
    return lock ? lock->ops->trywrlock(lock) : -1;
}

long systhread_rwlock_wrunlock(kiv_rwlock lock)
{
    return lock ? lock->ops->wrunlock(lock) : -1;
}

long systhread_rwlock_free(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    // The kind's own free only releases what the record contains, and needs the record for that.
    // The record itself is freed here afterwards, so calling a kind's free directly leaves the
    // block allocated.
    long rc = lock->ops->free(lock);
    sysmem_freeptr(lock);
    return rc;
}

long systhread_rwlock_setspintime(kiv_rwlock lock, double spintime_ms)
{
    if (!lock || !lock->ops->setspintime)
        return -1;
    return lock->ops->setspintime(lock, spintime_ms);
}

long systhread_rwlock_getspintime(kiv_rwlock lock, double *spintime_ms)
{
    if (!lock || !lock->ops->getspintime)
        return -1;
    return lock->ops->getspintime(lock, spintime_ms);
}

long systhread_pthread_rwlock_rdlock(kiv_rwlock lock)
{
    return pthread_rwlock_rdlock(&host(lock)->lock);
}

long systhread_pthread_rwlock_tryrdlock(kiv_rwlock lock)
{
    return pthread_rwlock_tryrdlock(&host(lock)->lock);
}

long systhread_pthread_rwlock_rdunlock(kiv_rwlock lock)
{
    return pthread_rwlock_unlock(&host(lock)->lock);
}

long systhread_pthread_rwlock_wrlock(kiv_rwlock lock)
{
    return pthread_rwlock_wrlock(&host(lock)->lock);
}

long systhread_pthread_rwlock_trywrlock(kiv_rwlock lock)
{
    return pthread_rwlock_trywrlock(&host(lock)->lock);
}

long systhread_pthread_rwlock_wrunlock(kiv_rwlock lock)
{
    return pthread_rwlock_unlock(&host(lock)->lock);
}

long systhread_pthread_rwlock_free(kiv_rwlock lock)
{
    return pthread_rwlock_destroy(&host(lock)->lock);
}

// A reader that counts itself while a writer is present steps back out
// before waiting. Otherwise a reader and a writer arriving together would
// each wait for the other's count to fall, which with no spin limit is
// for ever; this way the writer always gets through and the reader retries
// once it has gone.
long systhread_lite_rwlock_rdlock(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    LiteRwlock *l = lite(lock);
    double spintime = lite_spintime(l);
    double start = spintime > 0 ? monotonic_ms() : 0;
    SpinWait wait;
    for (;;) {
        // The reader counts itself before looking for a writer, and a writer raises its count
        // before looking for readers. With the default sequentially consistent order at least one
        // of them sees the other; checking first, or weaker ordering, could let both in.
        l->readers.fetch_add(1);
        if (l->writers.load() == 0)
            return 0;
        l->readers.fetch_sub(1);
        // Waits without being counted, so the writer can see the readers fall to 0. A thread that
        // already reads must not lock again: if a writer has arrived meanwhile, each would wait
        // for the other.
        while (l->writers.load() != 0) {
            if (timed_out(spintime, start))
                return -1;
            wait.once();
        }
    }
}

long systhread_lite_rwlock_tryrdlock(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    LiteRwlock *l = lite(lock);
    // Counts first and checks second, for the same reason as in systhread_lite_rwlock_rdlock; on
    // failure the count is taken back, so nothing is held.
    l->readers.fetch_add(1);
    if (l->writers.load() == 0)
        return 0;
    l->readers.fetch_sub(1);
    return -1;
}

long systhread_lite_rwlock_rdunlock(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    lite(lock)->readers.fetch_sub(1);
    return 0;
}

long systhread_lite_rwlock_wrlock(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    LiteRwlock *l = lite(lock);
    double spintime = lite_spintime(l);
    // Taken before the mutex, so time spent queueing behind other writers counts too. The limit is
    // only tested once the mutex is held: after 7 ms there with a spin time of 5, the call fails
    // if a reader is inside and succeeds if none is.
    double start = spintime > 0 ? monotonic_ms() : 0;
    systhread_mutex_lock(l->writer);
    // From here on new readers stay out, so only those already counted have to leave and a stream
    // of readers cannot starve the writer.
    l->writers.fetch_add(1);
    SpinWait wait;
    while (l->readers.load() != 0) {
        if (timed_out(spintime, start)) {
            // Giving up undoes both steps; if the count stayed up, readers would be shut out with
            // no writer there.
            l->writers.fetch_sub(1);
            systhread_mutex_unlock(l->writer);
            return -1;
        }
        wait.once();
    }
    return 0;
}

long systhread_lite_rwlock_trywrlock(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    LiteRwlock *l = lite(lock);
    if (systhread_mutex_trylock(l->writer) != 0)
        return -1;
    l->writers.fetch_add(1);
    // A reader that has only just counted itself is enough to make this fail, so a reader and a
    // writer trying at the same moment may both be turned away.
    if (l->readers.load() == 0)
        return 0;
    l->writers.fetch_sub(1);
    systhread_mutex_unlock(l->writer);
    return -1;
}

long systhread_lite_rwlock_wrunlock(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    LiteRwlock *l = lite(lock);
    // Lowered while the mutex is still held, which keeps the count at 1 or less. Waiting readers
    // may enter from this moment, before the next writer gets the mutex.
    l->writers.fetch_sub(1);
    systhread_mutex_unlock(l->writer);
    return 0;
}

long systhread_lite_rwlock_free(kiv_rwlock lock)
{
    if (!lock)
        return -1;
    LiteRwlock *l = lite(lock);
    systhread_mutex_free(l->writer);
    l->writer = nullptr;
    return 0;
}

long systhread_lite_rwlock_setspintime(kiv_rwlock lock, double spintime_ms)
{
    if (!lock)
        return -1;
    // Locks being waited for keep the spin time they read at the start; the new value applies to
    // later calls. Zero or less means no limit.
    std::atomic_ref<double>(lite(lock)->spintime).store(spintime_ms, std::memory_order_relaxed);
    return 0;
}

long systhread_lite_rwlock_getspintime(kiv_rwlock lock, double *spintime_ms)
{
    if (!lock || !spintime_ms)
        return -1;
    *spintime_ms = lite_spintime(lite(lock));
    return 0;
}

} // extern "C"
