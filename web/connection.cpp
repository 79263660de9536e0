/*
 * Carries bytes between a connected stream and its user through one receive buffer and one
 * deadline, and runs accepted peers on counted threads. Reads use up the buffer before the stream
 * and share the deadline set by arm, which a full write renews. For an accepted peer the count
 * must be taken with admit before hand_over, because hand_over gives it back when no thread starts
 * and handle_connection gives it back after the handler returns. A listener can then wait until
 * its count is zero.
 */
#include "web/connection.h"

#include <atomic>
#include <cstring>

#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "web/remotelimits.h"
#include "web/socketfolder.h"

namespace kiv::web {

namespace {

// Atomic because connection threads read it while another thread may set it.
std::atomic<long> g_timeout_ms{kDefaultTimeoutMs};

// Bytes one read asks the stream for when the buffer is empty.
constexpr size_t kReceiveChunk = 4096;

// The first size of a line buffer; it doubles up to kMaxLine + 1.
constexpr long kFirstLineBuffer = 256;

} // namespace

// --- PeerCount ------------------------------------------------------------------

bool PeerCount::admit(const char *who)
{
    // The test and the increment share one lock, so two callers cannot both take the last place.
    // Each true answer must be matched by one release.
    std::lock_guard<std::mutex> hold(lock);
    if (active >= kMaxConnectionThreads) {
        if (!reported)
            error("%s: more than %d peers at once: closing the newest", who,
                  kMaxConnectionThreads);
        reported = true;
        return false;
    }
    ++active;
    return true;
}

void PeerCount::release()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        --active;
        // A place is free again, so the next refusal starts a new burst with its own console line.
        if (active < kMaxConnectionThreads)
            reported = false;
    }
    changed.notify_all();
}

void PeerCount::wait_for_none()
{
    // Waits as long as the handlers run. It does not stop new peers, so accepting must have ended
    // before the call.
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return active == 0; });
}

// --- Connection -----------------------------------------------------------------

void Connection::attach(std::unique_ptr<Stream> stream, bool client)
{
    // Replacing the pointer destroys a previous stream, and its unread bytes are dropped with it.
    // Because the buffer is emptied here, hold must be called after attach.
    stream_ = std::move(stream);
    client_ = client;
    rx_.clear();
    rxpos_ = 0;
    arm();
}

void Connection::hold(char byte)
{
    rx_.assign(1, byte);
    rxpos_ = 0;
}

void Connection::arm()
{
    // A fixed point in time, not a wait per read: a peer that sends one byte now and then does not
    // extend it.
    deadline_ = Clock::now() + std::chrono::milliseconds(connection_timeout_ms());
}

bool Connection::fill()
{
    if (!is_connected())
        return false;
    // Overwrites the buffer, so call this only when rxpos_ has reached its end.
    rx_.resize(kReceiveChunk);
    rxpos_ = 0;
    const long n = stream_->read_some(rx_.data(), long(rx_.size()), deadline_);
    if (n <= 0) {
        rx_.clear();
        // The end of the stream leaves the socket to its owner; a late or
        // failed peer closes it, so that no thread waits on it again.
        if (n < 0)
            stream_->close();
        return false;
    }
    rx_.resize(size_t(n));
    return true;
}

long Connection::read(char *buf, long n)
{
    if (!stream_)
        return -1;
    if (!buf || n <= 0)
        return 0;
    long placed = 0;
    // With 10 bytes buffered and n of 4, four are copied, rxpos_ moves by 4 and the stream is not
    // touched. Buffered bytes can still be read after the stream has closed.
    const long buffered = long(rx_.size() - rxpos_);
    if (buffered > 0) {
        const long take = buffered < n ? buffered : n;
        std::memcpy(buf, rx_.data() + rxpos_, size_t(take));
        rxpos_ += size_t(take);
        placed = take;
    }
    // Reads straight into the caller's memory and asks for no more than is missing, so nothing is
    // left over to buffer.
    while (placed < n && is_connected()) {
        const long got = stream_->read_some(buf + placed, n - placed, deadline_);
        if (got <= 0) {
            if (got < 0)
                stream_->close();
            break;
        }
        placed += got;
    }
    return placed;
}

long Connection::readline(char **line, long *length)
{
    if (!line || !length)
        return -1;
    *line = nullptr;
    *length = 0;
    if (!is_connected())
        return -1;
    long size = kFirstLineBuffer;
    auto *text = static_cast<char *>(sysmem_newptr(size));
    if (!text)
        return -1;
    long used = 0;
    // Captures text by reference, so it hands out the current block after a resize. On failure the
    // caller gets the part of the line received so far.
    auto hand_out = [&](long result) {
        text[used] = '\0';
        *line = text;
        *length = used;
        return result;
    };
    for (;;) {
        if (rxpos_ >= rx_.size() && !fill())
            return hand_out(-1);
        const char c = rx_[rxpos_++];
        // Drops a CR anywhere in the line, not just before the LF.
        if (c == '\r')
            continue;
        if (c == '\n')
            return hand_out(0);
        // The first block of 256 holds 255 bytes and the terminator, then doubles. A line of
        // exactly kMaxLine bytes is accepted, since its LF is seen before this test; one byte more
        // closes the stream.
        if (used + 1 >= size) {   // room for the byte and the terminator
            if (size >= kMaxLine + 1) {
                stream_->close();
                return hand_out(-1);
            }
            const long bigger = size * 2 > kMaxLine + 1 ? kMaxLine + 1 : size * 2;
            auto *grown = static_cast<char *>(sysmem_resizeptr(text, bigger));
            if (!grown) {
                sysmem_freeptr(text);
                *line = nullptr;
                *length = used;
                return -1;
            }
            text = grown;
            size = bigger;
        }
        text[used++] = c;
    }
}

long Connection::write(const char *buf, long n)
{
    if (!is_connected() || !buf || n <= 0)
        return 0;
    // Writing gets a fresh time limit of its own. Only a full write renews the reading deadline,
    // giving the peer the whole time to answer.
    const long written = stream_->write_all(
        buf, n, Clock::now() + std::chrono::milliseconds(connection_timeout_ms()));
    if (written == n)
        arm();
    return written;
}

void Connection::wait_for_client_disconnect()
{
    if (!is_connected())
        return;
    long dropped = long(rx_.size() - rxpos_);
    rx_.clear();
    rxpos_ = 0;
    char scratch[4096];
    // The limit is tested before each read, so the total may pass it by up to one scratch buffer.
    // Unread buffered bytes count too.
    while (dropped <= kMaxDrainBytes) {
        const long n = stream_->read_some(scratch, long(sizeof scratch), deadline_);
        if (n <= 0)
            return;
        dropped += n;
    }
}

long Connection::disconnect()
{
    if (!stream_)
        return -1;
    stream_.reset();
    rx_.clear();
    rxpos_ = 0;
    client_ = false;
    return 0;
}

long Connection::peer_check() const
{
    if (!client_ || !is_connected())
        return 0;
    return stream_->peer_uid() == expected_owner() ? 1 : -1;
}

// --- shared ---------------------------------------------------------------------

long connection_timeout_ms()
{
    return g_timeout_ms.load();
}

void set_connection_timeout_ms(long ms)
{
    // Zero or less restores the default. Deadlines already running keep their time.
    g_timeout_ms.store(ms > 0 ? ms : kDefaultTimeoutMs);
}

void *handle_connection(object *accepted)
{
    Connection *c = connection_of(accepted);
    // The handler owns the connection from the call on and may free it.
    const std::shared_ptr<PeerCount> peers = c->listener_peers;
    object *handler = c->handler;
    symbol *sel = gensym("handleconnection");
    void *result = nullptr;
    // A handler that knows the message takes over the object, which must not be used here
    // afterwards.
    if (handler && zgetfn(handler, sel))
        result = object_method(handler, sel, accepted);
    else
        object_free(accepted);
    // Comes last, so that a waiting listener sees the handler finished. The local shared pointer
    // keeps the count alive even if the connection is gone.
    if (peers)
        peers->release();
    return result;
}

void *handle_connection_entry(void *accepted)
{
    return handle_connection(static_cast<object *>(accepted));
}

bool hand_over(object *accepted, object *handler, const std::shared_ptr<PeerCount> &peers,
               void *(*entry)(void *))
{
    Connection *c = connection_of(accepted);
    // Both fields are set before the thread starts, because it may read them at once. After a
    // successful start the object belongs to that thread.
    c->handler = handler;
    c->listener_peers = peers;
    kiv_thread thread = nullptr;
    if (systhread_create(entry, accepted, 0, 0, 0, &thread) != 0) {
        object_free(accepted);
        peers->release();
        return false;
    }
    // Nobody joins this thread; the peer count is how a listener waits for it.
    systhread_detach(thread);
    return true;
}

Connection *connection_of(void *x)
{
    return x ? static_cast<ConnectionObject *>(x)->conn : nullptr;
}

} // namespace kiv::web
