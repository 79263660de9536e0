// "ipcwrapper": framed messages to a local peer, read on a thread of their
// own and handed to the owner on the main thread.
//
// The framing is done here on a plain StreamingSocket rather than by the
// windowing library's interprocess connection: that one allocates whatever
// size a peer announces and delivers a frame cut short as if whole.
#include "web/ipcwrapper.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "web/jurl.h"

namespace {

// A reader thread looks at its stop flag this often while the peer is
// silent.
constexpr int kWaitMs = 100;

struct Link {
    std::mutex mutex; // guards socket, reader and writes
    std::unique_ptr<juce::StreamingSocket> socket;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<bool> connected{false};
    int port = 0;

    ipcwrapper *wrapper = nullptr; // main thread: null once freed
    weakref *owner = nullptr;      // main thread
};

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void log_state(const std::shared_ptr<Link> &link, const char *what)
{
    juce::MessageManager::callAsync([link, what] {
        cpost("WrapperInterprocessConnection(%p): KIV SIDE connection %s %d\n",
              static_cast<void *>(link.get()), what, link->port);
    });
}

// Reads exactly n bytes; false when the socket closed, failed or is being
// stopped first.
bool read_exact(Link &link, juce::StreamingSocket &s, void *into, int n)
{
    auto *p = static_cast<char *>(into);
    while (n > 0) {
        if (link.stop)
            return false;
        int ready = s.waitUntilReady(true, kWaitMs);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        int got = s.read(p, n, false);
        if (got <= 0)
            return false;
        p += got;
        n -= got;
    }
    return true;
}

void reader(std::shared_ptr<Link> link, juce::StreamingSocket *s)
{
    for (;;) {
        unsigned char head[8];
        if (!read_exact(*link, *s, head, 8))
            break;
        const uint32_t magic = le32(head);
        const uint32_t count = le32(head + 4);
        if (magic != IPCWRAPPER_MAGIC || count < 1 || count > uint32_t(IPCWRAPPER_MAX_FRAME))
            break;
        auto body = std::make_shared<std::vector<char>>(count);
        if (!read_exact(*link, *s, body->data(), int(count)))
            break;
        juce::MessageManager::callAsync([link, body] {
            object *owner = weakref_get(link->owner);
            if (!link->wrapper || !owner)
                return;
            object_method(owner, gensym("handlemessage"), link->wrapper, body->data(),
                          reinterpret_cast<void *>(intptr_t(body->size())));
        });
    }
    if (link->stop)
        return; // closed by this side, which reports it
    // A broken frame ends the connection for the peer too, at once: a peer
    // still writing must not block on a reader that has gone. Closing with
    // unread bytes resets the connection. Freeing or reconnecting holds the
    // lock while it waits for this thread, and then closes the socket
    // itself.
    link->connected = false;
    for (;;) {
        if (link->stop)
            return;
        if (link->mutex.try_lock()) {
            s->close();
            link->mutex.unlock();
            break;
        }
        std::this_thread::yield();
    }
    log_state(link, "lost");
}

// Closes the socket and ends its reader. The caller holds the mutex.
void close_locked(const std::shared_ptr<Link> &link, bool report)
{
    if (!link->socket)
        return;
    link->stop = true;
    link->socket->close();
    if (link->reader.joinable())
        link->reader.join();
    link->socket.reset();
    link->stop = false;
    if (report && link->connected)
        log_state(link, "lost");
    link->connected = false;
}

bool connect_locked(const std::shared_ptr<Link> &link)
{
    close_locked(link, true);
    auto s = std::make_unique<juce::StreamingSocket>();
    if (link->port <= 0 || link->port > 65535 ||
        !s->connect("localhost", link->port, IPCWRAPPER_CONNECT_MS))
        return false;
    link->socket = std::move(s);
    link->connected = true;
    link->reader = std::thread(reader, link, link->socket.get());
    log_state(link, "made");
    return true;
}

kivclass *s_class = nullptr;
std::once_flag s_once;

} // namespace

struct _ipcwrapper {
    object ob;
    std::shared_ptr<Link> *link;
};

extern "C" {

void jipcwrapper_initclass(void)
{
    std::call_once(s_once, [] {
        kivclass *c = class_new("ipcwrapper", kiv::as_method(ipcwrapper_new),
                                kiv::as_method(ipcwrapper_free), long(sizeof(_ipcwrapper)),
                                nullptr, A_CANT, 0);
        class_addmethod(c, kiv::as_method(ipcwrapper_connect), "connect", A_CANT, 0);
        class_addmethod(c, kiv::as_method(ipcwrapper_sendmessage), "sendmessage", A_CANT, 0);
        class_addmethod(c, kiv::as_method(ipcwrapper_disconnect), "disconnect", A_CANT, 0);
        class_register(gensym("nobox"), c);
        gensym("handlemessage");
        s_class = c;
    });
    jurl_initclass();
}

ipcwrapper *ipcwrapper_new(object *owner, long port)
{
    jipcwrapper_initclass();
    auto *x = reinterpret_cast<ipcwrapper *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->link = new std::shared_ptr<Link>(std::make_shared<Link>());
    Link &link = **x->link;
    link.port = int(port);
    link.wrapper = x;
    link.owner = owner ? weakref_new(owner) : nullptr;
    ipcwrapper_connect(x);
    return x;
}

void ipcwrapper_free(ipcwrapper *x)
{
    if (!x || !x->link)
        return;
    const std::shared_ptr<Link> &link = *x->link;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        close_locked(link, true);
    }
    link->wrapper = nullptr;
    weakref_free(link->owner);
    link->owner = nullptr;
    delete x->link;
    x->link = nullptr;
}

long ipcwrapper_connect(ipcwrapper *x)
{
    if (!x || !x->link)
        return 0;
    std::lock_guard<std::mutex> lock((*x->link)->mutex);
    return connect_locked(*x->link) ? 1 : 0;
}

void ipcwrapper_sendmessage(ipcwrapper *x, const char *text)
{
    if (!x || !x->link || !text)
        return;
    const std::shared_ptr<Link> &link = *x->link;
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!link->connected && !connect_locked(link))
        return;
    const size_t n = std::strlen(text) + 1;
    if (n > size_t(IPCWRAPPER_MAX_FRAME))
        return; // the peer would refuse it as broken
    std::vector<unsigned char> frame(8 + n);
    put_le32(frame.data(), IPCWRAPPER_MAGIC);
    put_le32(frame.data() + 4, uint32_t(n));
    std::memcpy(frame.data() + 8, text, n);
    link->socket->write(frame.data(), int(frame.size()));
}

void ipcwrapper_disconnect(ipcwrapper *x)
{
    if (!x || !x->link)
        return;
    std::lock_guard<std::mutex> lock((*x->link)->mutex);
    close_locked(*x->link, true);
}

} // extern "C"
