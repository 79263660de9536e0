// Kiv's own byte streams under the connection classes: TCP sockets on the
// loopback interface, local stream sockets and FIFO pairs, all on plain
// descriptors. One class serves every kind, so that an accepted local peer
// reads, writes, waits and closes exactly as a TCP one; every wait has a
// deadline, every descriptor is close-on-exec and no write raises SIGPIPE.
//
// C++ only. A Stream is used by one thread at a time; a Listener's wake()
// may come from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

namespace kiv::web {

using Clock = std::chrono::steady_clock;

class Stream {
public:
    enum class Kind { tcp, local, fifo };

    // Takes the descriptors (the same one twice for a socket).
    Stream(Kind kind, int in_fd, int out_fd);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    Kind kind() const { return kind_; }
    bool is_open() const;

    // Reads at most n bytes, waiting until some arrive, the stream ends or
    // the deadline passes. Bytes read; 0 at the end of the stream; -1 on a
    // failure or when the deadline passed.
    long read_some(char *buf, long n, Clock::time_point deadline);

    // Writes all n bytes, waiting for room until the deadline. Bytes
    // written: n, or fewer when the peer went away or the deadline passed.
    long write_all(const char *buf, long n, Clock::time_point deadline);

    // Closes the descriptors. Safe to call twice.
    void close();

    // The peer's user id: SO_PEERCRED on a local socket, the owner of the
    // peer's socket in /proc/net/tcp (tcp6) for TCP, the FIFOs' owner for a
    // pipe. -1 when it cannot be told.
    long peer_uid() const;

    // The socket's own and its peer's addresses (TCP and local sockets).
    bool addresses(sockaddr_storage &self, sockaddr_storage &peer) const;

private:
    Kind kind_;
    int in_fd_;
    int out_fd_;
};

// --- connecting ---------------------------------------------------------------

// Whether the host names this machine only: "localhost", an IPv4 address
// of 127.0.0.0/8 or ::1 (in brackets or not). Nothing is looked up.
bool is_loopback_host(const std::string &host);

// Connects to the loopback host's port within the time-out. The stream or
// null (a host that is not loopback is refused before any packet).
std::unique_ptr<Stream> connect_tcp(const std::string &host, long port, int timeout_ms);

// How many connect() calls the streams have made: tests count that a
// refused host never got one.
long connect_attempts_for_tests();

// Connects to the local stream socket at the path within the time-out.
std::unique_ptr<Stream> connect_local(const std::string &path, int timeout_ms);

// --- listening ----------------------------------------------------------------

// A listening socket and the descriptor that wakes its accept wait.
class Listener {
public:
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // TCP on 127.0.0.1 (or ::1 when ipv6) at the port (0: any free port).
    static std::unique_ptr<Listener> tcp(long port, bool ipv6);
    // A local socket bound at the path (the caller has cleared the way).
    static std::unique_ptr<Listener> local(const std::string &path);

    // Waits for the next peer. The stream, or null once wake() was called
    // or on a failure of the accept (wake_requested() tells them apart).
    std::unique_ptr<Stream> accept();

    // Ends the accept wait now and every later one. Any thread.
    void wake();
    bool wake_requested() const;

    // The bound address (getsockname) and port.
    bool bound(sockaddr_storage &addr) const;
    long port() const;

private:
    Listener(Stream::Kind kind, int fd, int wake_fd);
    Stream::Kind kind_;
    int fd_;
    int wake_fd_;
};

// --- peers of TCP ---------------------------------------------------------------

// The owner uid of the socket whose local address is `local` and remote
// address `remote` in the text of /proc/net/tcp or tcp6; when none, of a
// listening socket on local's port. -1 when no line matches.
long tcp_owner_in_table(const std::string &table, const sockaddr_storage &local,
                        const sockaddr_storage &remote);

// The seam through which the owner of a TCP peer is read (the tables of
// /proc/net by default); tests put in their own reader.
using TcpOwnerReader = long (*)(const sockaddr_storage &local, const sockaddr_storage &remote);
void set_tcp_owner_reader(TcpOwnerReader reader);   // null: the default
long tcp_owner(const sockaddr_storage &local, const sockaddr_storage &remote);

} // namespace kiv::web
