// Asynchronous file I/O: one thread serving a ring of requests in order.
#include "files/asyncfile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/fileops.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"

// Externals compiled against the record's layout rely on these offsets.
static_assert(offsetof(t_asyncfile_params, requesttype) == 8);
// The two 32-bit words fill bytes 8 to 15, so count starts at 16 without padding. The 64-bit
// fields then follow every 8 bytes up to result at 64, which makes 72 in all.
static_assert(offsetof(t_asyncfile_params, requestflags) == 12);
static_assert(offsetof(t_asyncfile_params, count) == 16);
static_assert(offsetof(t_asyncfile_params, donecount) == 24);
static_assert(offsetof(t_asyncfile_params, buffer) == 32);
static_assert(offsetof(t_asyncfile_params, position) == 40);
static_assert(offsetof(t_asyncfile_params, callback) == 48);
static_assert(offsetof(t_asyncfile_params, userdata) == 56);
static_assert(offsetof(t_asyncfile_params, result) == 64);
static_assert(sizeof(t_asyncfile_params) == 72);

namespace {

// A waiting caller's own completion: it never watches a slot, which the
// ring may hand to another request as soon as this one is done.
struct Waiter {
    // Lives on the stack of the thread inside asyncfile_makerequest, so nothing may touch it after
    // that thread has been released.
    std::atomic<bool> done{false};
};

enum SlotState { kFree = 0, kQueued = 1 };

struct Slot {
    int state = kFree;
    // Borrowed: the record stays the caller's and must live until the request has been served.
    t_asyncfile_params *params = nullptr;
    Waiter *waiter = nullptr;
};

// Never freed: a late request from another thread may still look at it.
struct Service {
    // Guards the ring, its counters, both flags and the waiters' completions. It is not held while
    // a request is carried out or its callback runs, so other threads can go on queuing.
    std::mutex mutex;
    std::condition_variable work;  // the I/O thread: a request was queued
    std::condition_variable done;  // waiting callers: a request was finished
    Slot ring[ASYNCFILE_RING_SIZE];
    // Index of the oldest request; the queued ones fill count slots from here, wrapping at the end
    // of the ring.
    long head = 0;
    long count = 0;
    bool exiting = false;
    bool running = false;  // a thread serves the ring
    std::thread thread;    // touched by start and terminate only
};

Service &service()
{
    static Service *s = new Service;
    return *s;
}

// Never reset: after a terminate, or a first start that failed, asyncfile_init does nothing more
// and only asyncfile_restart starts a thread.
std::once_flag s_started;

// Runs on the I/O thread without the lock. A record without an open file, or with an unknown type,
// gives -1.
long carry_out(t_asyncfile_params *p)
{
    sysfile *f = p->file ? p->file->file : nullptr;
    if (!f)
        return -1;
    switch (p->requesttype) {
    case ASYNCFILE_READ:
    case ASYNCFILE_WRITE: {
        // Each request names its own place, so requests sharing a file do not depend on where the
        // last one stopped. When this fails, count and donecount stay as they were.
        if (const long err = sysfile_setpos_64(f, SYSFILE_FROMSTART, p->position))
            return err;
        int64_t n = p->count;
        const long err = p->requesttype == ASYNCFILE_READ
                             ? sysfile_readnocache(f, &n, p->buffer)
                             : sysfile_writenocache(f, &n, p->buffer);
        // Overwrites the size asked for, also on an error: 1000 asked with 300 moved leaves 300 in
        // both fields. A record used again needs its count set again.
        p->count = n;
        p->donecount = n;
        return err;
    }
    case ASYNCFILE_CLOSE: {
        const long err = sysfile_close(f);
        // Cleared only on success, so later requests on this record get -1 instead of using a
        // closed file.
        if (err == 0)
            p->file->file = nullptr;
        return err;
    }
    case ASYNCFILE_GETEOF: {
        int64_t eof = 0;
        const long err = sysfile_geteof_64(f, &eof);
        p->position = eof;
        return err;
    }
    case ASYNCFILE_SETEOF:
        return sysfile_seteof_64(f, p->position);
    default:
        return -1;
    }
}

// Tells the request's waiter, if any, that it is done.
void finish(Service &s, Waiter *waiter, bool last)
{
    // Setting the flag and notifying under the mutex leaves no gap in which a waiter could test
    // its flag, then sleep through the news. All are woken because they share one condition; each
    // tests its own flag.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (last)
        s.running = false;
    if (waiter)
        waiter->done.store(true);
    s.done.notify_all();
}

void threadproc()
{
    Service &s = service();
    for (;;) {
        t_asyncfile_params *p;
        Waiter *waiter;
        {
            // The request leaves its slot as it is taken: a full ring may
            // hand the slot to the next request while this one is served.
            std::unique_lock<std::mutex> lock(s.mutex);
            // There is no test for exiting: the thread ends only by reaching a terminate request,
            // so whatever was queued before it is served first.
            s.work.wait(lock, [&] { return s.count > 0; });
            Slot &slot = s.ring[s.head];
            p = slot.params;
            waiter = slot.waiter;
            slot = Slot{};
            s.head = (s.head + 1) % ASYNCFILE_RING_SIZE;
            --s.count;
        }
        // Read before the callback, which may free or reuse the record; nothing below the callback
        // touches p.
        const bool last = p->requesttype == ASYNCFILE_TERMINATE;
        if (!last)
            p->result = carry_out(p);
        // The callback may queue further requests but must not wait for them: it occupies the only
        // thread that could serve them.
        if (p->callback)
            p->callback(p);
        finish(s, waiter, last);
        if (last)
            return;
    }
}

void start_thread()
{
    Service &s = service();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Set before the thread is made and taken back if that fails, so requests are then refused
        // instead of queued for nobody.
        s.running = true;
    }
    try {
        s.thread = std::thread(threadproc);
    } catch (const std::system_error &e) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.running = false;
        error("asyncfile thread could not be created: %d", e.code().value());
        return;
    }
    g_kiv_hooks.quittask_install(kiv::as_method(asyncfile_terminate), nullptr);
}

long queue(t_asyncfile_params *p, long type)
{
    if (!p)
        return -1;
    p->requesttype = int32_t(type);
    return asyncfile_makerequest(p);
}

// The record can live on this stack because the wait flag keeps the function here until the I/O
// thread is done with it. A -1 may mean "not queued" or be the request's own result; when not
// queued, *out is left alone.
long waiting_request(t_asyncfile *f, long type, int64_t position, int64_t *out)
{
    t_asyncfile_params p{};
    p.file = f;
    p.requestflags = ASYNCFILE_FLAG_WAIT;
    p.position = position;
    if (queue(&p, type) != 0)
        return -1;
    if (out)
        *out = p.position;
    return long(p.result);
}

} // namespace

extern "C" {

void asyncfile_init(void)
{
    std::call_once(s_started, start_thread);
}

long asyncfile_makerequest(t_asyncfile_params *p)
{
    if (!p)
        return -1;
    asyncfile_init();
    Service &s = service();
    Waiter waiter;
    const bool wait = p->requestflags & ASYNCFILE_FLAG_WAIT;
    std::unique_lock<std::mutex> lock(s.mutex);
    // Once exiting is set only the terminate request passes this test, since asyncfile_terminate
    // sets the flag before queuing it. A full ring refuses at once and does not block the caller.
    if ((s.exiting && p->requesttype != ASYNCFILE_TERMINATE) || s.count >= ASYNCFILE_RING_SIZE ||
        !s.running)
        return -1;
    // The first slot behind the queued ones: head 4000 with 100 queued gives 4100 % 4096, slot 4.
    Slot &slot = s.ring[(s.head + s.count) % ASYNCFILE_RING_SIZE];
    slot.state = kQueued;
    slot.params = p;
    slot.waiter = wait ? &waiter : nullptr;
    ++s.count;
    s.work.notify_one();
    // Waiting releases the mutex, which the I/O thread needs to take the request.
    if (wait)
        s.done.wait(lock, [&] { return waiter.done.load(); });
    return 0;
}

long asyncfile_create(const char *filename, pathid path, long permission, filetype type,
                      t_asyncfile **out, long flags)
{
    asyncfile_init();
    if (!out)
        return -1;
    auto *f = static_cast<t_asyncfile *>(sysmem_newptrclear(sizeof(t_asyncfile)));
    *out = f;
    if (!f)
        return -1;
    f->flags = int32_t(flags);
    f->permission = int32_t(permission);
    // The open happens on the calling thread, not in the ring.
    const long err = (permission == PATH_PERM_WRITE || permission == PATH_PERM_READWRITE)
                         ? path_createsysfile(filename, path, type, &f->file)
                         : path_opensysfile(filename, path, &f->file, short(permission));
    // With the pointer null, asyncfile_close skips the file and just frees the record, which the
    // caller still has to hand back.
    if (err != 0)
        f->file = nullptr;
    return short(err);
}

long asyncfile_read(t_asyncfile_params *p)
{
    return queue(p, ASYNCFILE_READ);
}

long asyncfile_write(t_asyncfile_params *p)
{
    return queue(p, ASYNCFILE_WRITE);
}

long asyncfile_close(t_asyncfile *f)
{
    if (!f)
        return 0;
    // Queued behind earlier reads and writes of this file, so those finish first. The wait also
    // keeps the record alive until the I/O thread has finished with it.
    if (f->file && waiting_request(f, ASYNCFILE_CLOSE, 0, nullptr) != 0 && f->file) {
        // The service has ended: the file is closed here rather than left open.
        sysfile_close(f->file);
    }
    sysmem_freeptr(f);
    return 0;
}

long asyncfile_seteof(t_asyncfile *f, int64_t eof)
{
    return waiting_request(f, ASYNCFILE_SETEOF, eof, nullptr);
}

long asyncfile_geteof(t_asyncfile *f, int64_t *eof)
{
    // Stays 0 when the request is refused, so *eof is written in that case too.
    int64_t end = 0;
    const long err = waiting_request(f, ASYNCFILE_GETEOF, 0, &end);
    if (eof)
        *eof = end;
    return err;
}

t_asyncfile_params *asyncfile_params_new(void)
{
    return static_cast<t_asyncfile_params *>(sysmem_newptrclear(sizeof(t_asyncfile_params)));
}

void asyncfile_params_default(t_asyncfile_params *p)
{
    if (p)
        *p = t_asyncfile_params{};
}

void asyncfile_params_free(t_asyncfile_params *p)
{
    if (p)
        sysmem_freeptr(p);
}

asyncfile_callback asyncfile_callback_new(asyncfile_callback fn)
{
    return fn;
}

void asyncfile_callback_free(asyncfile_callback)
{
}

// Must not be called from a callback, since it waits for the I/O thread and joins it. A second
// call returns at once, even while the first is still waiting.
void asyncfile_terminate(void *)
{
    Service &s = service();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running || s.exiting)
            return;
        s.exiting = true;
    }
    // Served after everything queued before it.
    t_asyncfile_params p{};
    p.requesttype = ASYNCFILE_TERMINATE;
    p.requestflags = ASYNCFILE_FLAG_WAIT;
    asyncfile_makerequest(&p);
    // Joined without holding the mutex, which the thread takes in finish.
    if (s.thread.joinable())
        s.thread.join();
}

void asyncfile_restart(void)
{
    // On a first-ever call this already starts the service, and the running test below then
    // returns.
    asyncfile_init();
    Service &s = service();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.running)
            return;
        s.exiting = false;
        s.head = 0;
        s.count = 0;
    }
    // A std::thread that is still joinable must not be assigned over: that would end the program.
    if (s.thread.joinable())
        s.thread.join();
    start_thread();
}

} // extern "C"
