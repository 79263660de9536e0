/*
 * Carries bytes over loopback TCP, local sockets and FIFOs, with a deadline on each read and
 * write. connect_tcp, connect_local or a Listener's accept make a Stream, whose read_some and
 * write_all try the system call first and wait in wait_ready when it would block. A Listener pairs
 * its socket with an eventfd, so that wake ends an accept waiting on another thread. peer_uid
 * finds out who is at the other end, for TCP by way of tcp_owner, whose table reader can be
 * replaced through an atomic pointer.
 */
#include "web/stream.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "web/remotelimits.h"

namespace kiv::web {

namespace {

// Milliseconds left until the deadline, for poll: 0 once it has passed.
int ms_left(Clock::time_point deadline)
{
    // The cast drops fractions, so 0.4 ms left counts as 0 and poll merely looks without waiting.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 1000000 ? 1000000 : int(left);
}

// Waits until the descriptor is ready for the events or the deadline
// passes. true when ready (also for a hang-up or an error, which the next
// read or write reports).
bool wait_ready(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // Worked out anew each round, so signals that interrupt poll do not stretch the wait
        // beyond the deadline.
        const int left = ms_left(deadline);
        const int rc = poll(&p, 1, left);
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// write() to a FIFO whose reader went away raises SIGPIPE, which would end
// Kiv: the signal is blocked on this thread for the write, and a SIGPIPE it
// left pending is taken back.
ssize_t write_nosignal(int fd, const char *buf, size_t n)
{
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else and must stay pending; it is
    // noted before the write, since a second one would merge with it.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const ssize_t rc = write(fd, buf, n);
    const int saved = errno;
    if (rc < 0 && saved == EPIPE && !was_pending) {
        // The zero time-out makes this take a pending signal or return at once. It must happen
        // before the old mask is restored, or the signal would be delivered.
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The signal calls may change errno, and write_all decides from it whether to retry, wait or
    // stop.
    errno = saved;
    return rc;
}

// Takes the descriptor by reference and sets it to -1, so closing twice does no harm.
void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The /proc/net/tcp spelling of an address: the raw 32-bit words as the
// kernel prints them ("%08X" each) and the port in hexadecimal.
std::string proc_address(const sockaddr_storage &addr)
{
    char text[64];
    if (addr.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(addr);
        uint32_t word;
        std::memcpy(&word, &in.sin_addr, 4);
        std::snprintf(text, sizeof text, "%08X:%04X", word, unsigned(ntohs(in.sin_port)));
        return text;
    }
    if (addr.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(addr);
        uint32_t words[4];
        std::memcpy(words, &in6.sin6_addr, 16);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2],
                      words[3], unsigned(ntohs(in6.sin6_port)));
        return text;
    }
    // Any other address family gives the empty text, which tcp_owner_in_table answers with -1 when
    // it is the local end.
    return {};
}

long default_tcp_owner(const sockaddr_storage &local, const sockaddr_storage &remote)
{
    const char *table = local.ss_family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp";
    std::ifstream in(table);
    if (!in)
        return -1;
    std::ostringstream text;
    text << in.rdbuf();
    return tcp_owner_in_table(text.str(), local, remote);
}

std::atomic<TcpOwnerReader> g_owner_reader{nullptr};
std::atomic<long> g_connect_attempts{0};

int make_wake_fd()
{
    // Non-blocking, so that wake cannot hang on the write.
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

} // namespace

// --- Stream -------------------------------------------------------------------

Stream::Stream(Kind kind, int in_fd, int out_fd) : kind_(kind), in_fd_(in_fd), out_fd_(out_fd) {}

Stream::~Stream()
{
    close();
}

bool Stream::is_open() const
{
    return in_fd_ >= 0;
}

// Returns the bytes read, 0 at the peer's end, or -1 for an error or a passed deadline. The read
// comes before any wait, so data already there is delivered even when the deadline is over.
long Stream::read_some(char *buf, long n, Clock::time_point deadline)
{
    if (in_fd_ < 0 || !buf || n <= 0)
        return -1;
    for (;;) {
        const ssize_t rc = kind_ == Kind::fifo ? ::read(in_fd_, buf, size_t(n))
                                               : recv(in_fd_, buf, size_t(n), 0);
        if (rc > 0)
            return long(rc);
        if (rc == 0) {
            // A FIFO reads as ended while no writer has opened it yet; only a
            // hang-up (a writer came and went) is its real end.
            pollfd p{in_fd_, POLLIN, 0};
            // For a socket, zero bytes is the end at once. For a FIFO the poll must show a hang-up
            // with nothing left to read.
            if (kind_ != Kind::fifo || (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) &&
                                        !(p.revents & POLLIN)))
                return 0;
            // A writer delivered bytes between the read and the poll, so read again without
            // waiting.
            if (p.revents & POLLIN)
                continue;
            if (!wait_ready(in_fd_, POLLIN, deadline))
                return -1;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!wait_ready(in_fd_, POLLIN, deadline))
            return -1;
    }
}

// Returns how many bytes went out; a count below n is the sign of an error or a passed deadline.
// The deadline covers the whole text, not each piece.
long Stream::write_all(const char *buf, long n, Clock::time_point deadline)
{
    if (out_fd_ < 0 || (!buf && n > 0))
        return 0;
    long done = 0;
    while (done < n) {
        // MSG_NOSIGNAL works for sockets alone, so a FIFO needs the signal mask of write_nosignal
        // instead.
        const ssize_t rc = kind_ == Kind::fifo
                               ? write_nosignal(out_fd_, buf + done, size_t(n - done))
                               : send(out_fd_, buf + done, size_t(n - done), MSG_NOSIGNAL);
        if (rc > 0) {
            done += long(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            wait_ready(out_fd_, POLLOUT, deadline))
            continue;
        break;
    }
    return done;
}

void Stream::close()
{
    // shutdown ends the connection itself, so the peer sees the end even if another copy of the
    // descriptor is still open somewhere.
    if (kind_ != Kind::fifo && in_fd_ >= 0)
        shutdown(in_fd_, SHUT_RDWR);
    // A socket stream holds one descriptor in both fields. Dropping the copy prevents a second
    // close of the same number, which another thread may have been given by then.
    if (out_fd_ == in_fd_)
        out_fd_ = -1;
    close_fd(in_fd_);
    close_fd(out_fd_);
}

bool Stream::addresses(sockaddr_storage &self, sockaddr_storage &peer) const
{
    if (kind_ == Kind::fifo || in_fd_ < 0)
        return false;
    socklen_t a = sizeof self, b = sizeof peer;
    std::memset(&self, 0, sizeof self);
    std::memset(&peer, 0, sizeof peer);
    return getsockname(in_fd_, reinterpret_cast<sockaddr *>(&self), &a) == 0 &&
           getpeername(in_fd_, reinterpret_cast<sockaddr *>(&peer), &b) == 0;
}

// Answers -1 whenever the user cannot be told, so callers must not take a negative value for a
// user id.
long Stream::peer_uid() const
{
    if (in_fd_ < 0)
        return -1;
    switch (kind_) {
    case Kind::local: {
        // The kernel recorded these credentials itself when the connection was set up; the peer
        // does not send them.
        ucred cred{};
        socklen_t size = sizeof cred;
        if (getsockopt(in_fd_, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
            return -1;
        return long(cred.uid);
    }
    case Kind::tcp: {
        // With this end on port 5000 and the peer on 40000, the table line wanted has 40000 as its
        // local port, hence the swapped order below.
        sockaddr_storage self, peer;
        if (!addresses(self, peer))
            return -1;
        // The peer's socket is the one whose local end is our peer address.
        return tcp_owner(peer, self);
    }
    case Kind::fifo: {
        struct stat a, b;
        // A FIFO carries no peer credentials, so the owner of the two files stands for the peer.
        // Different owners, or a missing output side, give -1.
        if (fstat(in_fd_, &a) != 0 || fstat(out_fd_, &b) != 0 || a.st_uid != b.st_uid)
            return -1;
        return long(a.st_uid);
    }
    }
    return -1;
}

// --- connecting ---------------------------------------------------------------

namespace {

// The loopback address the host names, or false.
bool loopback_address(const std::string &host, long port, sockaddr_storage &out,
                      socklen_t &size)
{
    std::memset(&out, 0, sizeof out);
    if (port <= 0 || port > 65535)
        return false;
    std::string name = host;
    // Takes the brackets off an IPv6 host, "[::1]" becoming "::1"; the size test leaves an empty
    // pair as it is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // This is the one name understood. It is mapped here without a lookup, so a resolver cannot
    // point it elsewhere; other names fail both inet_pton calls.
    if (name == "localhost")
        name = "127.0.0.1";
    auto &in = reinterpret_cast<sockaddr_in &>(out);
    if (inet_pton(AF_INET, name.c_str(), &in.sin_addr) == 1) {
        if ((ntohl(in.sin_addr.s_addr) >> 24) != 127)
            return false;
        in.sin_family = AF_INET;
        in.sin_port = htons(uint16_t(port));
        size = sizeof in;
        return true;
    }
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(out);
    // Accepts ::1 but not an IPv4 address mapped into IPv6, such as ::ffff:127.0.0.1.
    if (inet_pton(AF_INET6, name.c_str(), &in6.sin6_addr) == 1 &&
        IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(uint16_t(port));
        size = sizeof in6;
        return true;
    }
    return false;
}

// A non-blocking connect that waits at most the time-out. The descriptor,
// or -1 (closed).
int connect_within(int fd, const sockaddr *addr, socklen_t size, int timeout_ms)
{
    // Lets callers pass the result of socket() unchecked. From here on this function owns the
    // descriptor and closes it on failure.
    if (fd < 0)
        return -1;
    g_connect_attempts.fetch_add(1);
    if (connect(fd, addr, size) == 0)
        return fd;
    // An interrupted connect goes on in the background, so EINTR is waited for like EINPROGRESS
    // instead of calling connect again.
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) {
        ::close(fd);
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // A refused connection also makes the socket ready, so readiness proves nothing until SO_ERROR
    // has been read as 0.
    if (!wait_ready(fd, POLLOUT, deadline) ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool local_address(const std::string &path, sockaddr_un &out)
{
    std::memset(&out, 0, sizeof out);
    // With at most 107 bytes the zeroed structure still ends the path with a zero. An empty path
    // or an embedded zero byte would name something other than the file meant.
    if (path.empty() || long(path.size()) > kMaxSocketPath ||
        path.find('\0') != std::string::npos)
        return false;
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path, path.data(), path.size());
    return true;
}

} // namespace

long connect_attempts_for_tests()
{
    return g_connect_attempts.load();
}

bool is_loopback_host(const std::string &host)
{
    sockaddr_storage addr;
    socklen_t size;
    // Port 1 is just a valid filler, since loopback_address refuses 0; nothing is connected.
    return loopback_address(host, 1, addr, size);
}

std::unique_ptr<Stream> connect_tcp(const std::string &host, long port, int timeout_ms)
{
    sockaddr_storage addr;
    socklen_t size = 0;
    if (!loopback_address(host, port, addr, size))
        return nullptr;
    const int fd = connect_within(socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0),
                                  reinterpret_cast<sockaddr *>(&addr), size, timeout_ms);
    // The same descriptor serves both directions, and the Stream owns it from now on.
    return fd < 0 ? nullptr : std::make_unique<Stream>(Stream::Kind::tcp, fd, fd);
}

std::unique_ptr<Stream> connect_local(const std::string &path, int timeout_ms)
{
    sockaddr_un addr;
    if (!local_address(path, addr))
        return nullptr;
    const int fd = connect_within(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0),
                                  reinterpret_cast<sockaddr *>(&addr), sizeof addr, timeout_ms);
    return fd < 0 ? nullptr : std::make_unique<Stream>(Stream::Kind::local, fd, fd);
}

// --- Listener -------------------------------------------------------------------

namespace {
// The listen queue: peers the kernel holds before the listen thread takes
// them.
constexpr int kListenQueue = 128;
} // namespace

// Takes over both descriptors, which the destructor closes.
Listener::Listener(Stream::Kind kind, int fd, int wake_fd) : kind_(kind), fd_(fd), wake_fd_(wake_fd)
{
}

Listener::~Listener()
{
    close_fd(fd_);
    close_fd(wake_fd_);
}

std::unique_ptr<Listener> Listener::tcp(long port, bool ipv6)
{
    // Port 0 is allowed here, unlike for connecting: the kernel then picks a free port, and port()
    // tells which.
    if (port < 0 || port > 65535)
        return nullptr;
    sockaddr_storage addr{};
    socklen_t size;
    if (ipv6) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(addr);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        in6.sin6_port = htons(uint16_t(port));
        size = sizeof in6;
    } else {
        auto &in = reinterpret_cast<sockaddr_in &>(addr);
        in.sin_family = AF_INET;
        // Bound to loopback rather than to all interfaces, so other machines cannot connect.
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(uint16_t(port));
        size = sizeof in;
    }
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps IPv4 out of the IPv6 socket, so a separate IPv4 listener can use the same port.
    if (ipv6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    int wake = -1;
    // The wake descriptor is made last, so on failure there is just the socket to close.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), size) != 0 || listen(fd, kListenQueue) != 0 ||
        (wake = make_wake_fd()) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(Stream::Kind::tcp, fd, wake));
}

std::unique_ptr<Listener> Listener::local(const std::string &path)
{
    sockaddr_un addr;
    if (!local_address(path, addr))
        return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    int wake = -1;
    // bind creates the socket file and fails if the name exists. Closing the socket does not
    // remove that file, so an old one must be cleared before listening, as clear_socket_path does.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, kListenQueue) != 0 || (wake = make_wake_fd()) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Listener>(new Listener(Stream::Kind::local, fd, wake));
}

// Waits without a time limit for a peer. A null result means that wake was called or that
// accepting failed for good, so a loop around it should end.
std::unique_ptr<Stream> Listener::accept()
{
    for (;;) {
        if (wake_requested())
            return nullptr;
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int rc = poll(p, 2, -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        // Tested before the peer is taken, so a wake wins over a connection that arrived at the
        // same time.
        if (p[1].revents)
            return nullptr;
        // The peer may vanish between poll and this call. As the listening socket is non-blocking,
        // that gives EAGAIN instead of a hang.
        const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer >= 0)
            return std::make_unique<Stream>(kind_, peer, peer);
        // These errors concern one peer or one moment, not the listener, so it waits again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            continue;
        return nullptr;
    }
}

// Nothing here reads the counter back, so one wake lasts: later accept calls return null too.
void Listener::wake()
{
    const uint64_t one = 1;
    if (wake_fd_ >= 0)
        (void)!::write(wake_fd_, &one, sizeof one);
}

bool Listener::wake_requested() const
{
    pollfd p{wake_fd_, POLLIN, 0};
    // Without a wake descriptor the answer is true, so that accept ends rather than waiting where
    // nothing could wake it.
    return wake_fd_ < 0 || (poll(&p, 1, 0) > 0 && p.revents);
}

bool Listener::bound(sockaddr_storage &addr) const
{
    socklen_t size = sizeof addr;
    std::memset(&addr, 0, sizeof addr);
    return getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &size) == 0;
}

long Listener::port() const
{
    sockaddr_storage addr;
    if (!bound(addr))
        return -1;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in &>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 &>(addr).sin6_port);
    // A local socket has no port, so its listener gives -1.
    return -1;
}

// --- peers of TCP ---------------------------------------------------------------

long tcp_owner_in_table(const std::string &table, const sockaddr_storage &local,
                        const sockaddr_storage &remote)
{
    // A line matching both ends decides at once. A listener on the local port is just remembered,
    // and is the answer if no such line turns up; -1 means neither was found.
    const std::string want_local = proc_address(local);
    const std::string want_remote = proc_address(remote);
    if (want_local.empty())
        return -1;
    // Keeps the colon, as in ":1F90", to compare with the tail of a table entry.
    const std::string port = want_local.substr(want_local.find(':'));
    long listening = -1;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);   // the column heads
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, loc, rem, state, queues, timer, retransmits, uid;
        // The user id is the eighth field; lines with fewer fields are skipped.
        if (!(fields >> slot >> loc >> rem >> state >> queues >> timer >> retransmits >> uid))
            continue;
        char *end = nullptr;
        const long owner = std::strtol(uid.c_str(), &end, 10);
        // The whole field must be a number: "1000" counts, "10x" does not.
        if (end == uid.c_str() || *end || owner < 0)
            continue;
        if (strcasecmp(loc.c_str(), want_local.c_str()) == 0 &&
            strcasecmp(rem.c_str(), want_remote.c_str()) == 0)
            return owner;
        // 0A: TCP_LISTEN, on the address or on every address of the port.
        const size_t colon = loc.find(':');
        // For "00000000:1F90" the first character other than 0 is the colon at position 8, which
        // means every address; "0100007F:1F90" stops at position 1 and has to match in full. The
        // first listener found is kept.
        if (listening < 0 && state == "0A" && colon != std::string::npos &&
            strcasecmp(loc.c_str() + colon, port.c_str()) == 0 &&
            (strcasecmp(loc.c_str(), want_local.c_str()) == 0 ||
             loc.find_first_not_of('0') == colon))
            listening = owner;
    }
    return listening;
}

void set_tcp_owner_reader(TcpOwnerReader reader)
{
    g_owner_reader.store(reader);
}

long tcp_owner(const sockaddr_storage &local, const sockaddr_storage &remote)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the reader in between.
    const TcpOwnerReader reader = g_owner_reader.load();
    return reader ? reader(local, remote) : default_tcp_owner(local, remote);
}

} // namespace kiv::web
