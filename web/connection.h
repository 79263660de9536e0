// What "tcpconnection" and "namedpipeconnection" objects share: the
// connected stream with the receive buffer that "read" and "readline" both
// take from, the deadline of every wait, and the hand-over of accepted
// peers to the handler on counted threads.
//
// C++ only, for the two classes and their tests. A connection is used by
// one thread at a time (its maker, or the thread that handles it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/kivtypes.h"
#include "kernel/systhread.h"
#include "web/stream.h"

namespace kiv::web {

// The connection threads of one listener, counted so that a listener's
// free waits for every one of them and a burst of peers past the limit is
// reported once.
struct PeerCount {
    std::mutex lock;
    std::condition_variable changed;
    int active = 0;
    bool reported = false;   // the current burst has had its console line

    // Counts one more thread, or answers false (posting the line once per
    // burst, in the words of the class) when the limit is reached.
    bool admit(const char *who);
    void release();
    void wait_for_none();
};

class Connection {
public:
    // --- the connected role ---

    // Takes a connected stream; client says it was made by "connect" (the
    // peer is then checked before a token goes out).
    void attach(std::unique_ptr<Stream> stream, bool client);
    bool is_connected() const { return stream_ && stream_->is_open(); }
    // Puts a byte already taken from the stream back in front of it (the
    // byte that woke a pipe listener).
    void hold(char byte);
    bool is_client() const { return client_; }

    // "read": the buffered bytes first, then the stream, until n bytes are
    // placed, the stream ends or the deadline passes (which closes the
    // connection). Bytes placed; -1 without a stream.
    long read(char *buf, long n);

    // "readline": one line without its CR and LF bytes, at most kMaxLine
    // bytes long. 0; -1 when the stream ends first, the deadline passes or
    // the line is too long (the last two close the connection). The buffer
    // (from sysmem_newptr, zero-terminated) is handed out in every case but
    // a missing output; the caller frees it.
    long readline(char **line, long *length);

    // "write": bytes written (n, or fewer when the peer went away or did
    // not take them in time); a full write starts the deadline again.
    long write(const char *buf, long n);

    // "waitforclientdisconnect": drops what the peer sends until it closes,
    // the deadline passes or kMaxDrainBytes were dropped.
    void wait_for_client_disconnect();

    // "disconnect": 0, or -1 when there is no stream.
    long disconnect();

    // Whether a token may go to the peer: 0 for a connection that was not
    // made by "connect" (no token is sent on it), 1 for a peer of the
    // expected user, -1 for a peer of another (or of an unknown) user.
    long peer_check() const;

    // The deadline starts now (connect, accept and every full write).
    void arm();

    // --- the listening role ---
    std::unique_ptr<Listener> listener;
    kiv_thread listen_thread = nullptr;
    object *handler = nullptr;   // also set on accepted connections
    std::shared_ptr<PeerCount> peers = std::make_shared<PeerCount>();
    // For an accepted connection: the count of the listener that made it.
    std::shared_ptr<PeerCount> listener_peers;
    // The socket file a local listener made, removed when it stops while it
    // is still the same file.
    std::string bound_path;
    unsigned long bound_inode = 0;
    // The listening pipe's name and the descriptor that wakes its waits.
    std::string pipe_name;
    int pipe_wake_fd = -1;
    std::atomic<long> stop{0};

private:
    bool fill();   // one read into the empty buffer; false at the end
    std::unique_ptr<Stream> stream_;
    bool client_ = false;
    std::string rx_;
    size_t rxpos_ = 0;
    Clock::time_point deadline_{};
};

// The object record of both classes.
struct ConnectionObject {
    object ob;
    Connection *conn;
    char wantsprefix;   // attribute "wantsprefix": names go in the private folder
    char ipv6;          // attribute "ipv6" (tcpconnection): listen on ::1
};

// How long a connection waits for its peer (kDefaultTimeoutMs until set).
long connection_timeout_ms();
void set_connection_timeout_ms(long ms);

// Hands an accepted connection object to the listener's handler on a
// detached thread running entry(accepted) (which calls the class's
// "handleconnectionthread", and so handle_connection), counted in peers.
// False, with the object freed, when the thread cannot be started.
bool hand_over(object *accepted, object *handler, const std::shared_ptr<PeerCount> &peers,
               void *(*entry)(void *));

// Sends "handleconnection"(accepted) to the handler the connection was
// handed with (a handler without that message gets nothing and the
// connection is freed), then releases its count. The handler's result.
void *handle_connection(object *accepted);

// handle_connection as a thread entry, for hand_over.
void *handle_connection_entry(void *accepted);

// The connection of a class object, or null.
Connection *connection_of(void *x);

// A "tcpconnection" object (made by allocation, as for an accepted peer)
// around a connected local stream socket descriptor, which it owns; client
// as for Connection::attach. For tests that work on socket pairs.
object *tcpconnection_adopt(int fd, bool client);

// The address a listening "tcpconnection" is bound to. false when it is
// not listening.
bool listening_address(object *x, sockaddr_storage &addr);

} // namespace kiv::web
