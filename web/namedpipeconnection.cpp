// "namedpipeconnection": its registration, its messages and its listen
// thread over a FIFO pair in the private socket folder.
#include "web/namedpipeconnection.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"
#include "web/connection.h"
#include "web/kivremote.h"
#include "web/socketfolder.h"
#include "web/tcpconnection.h"

using kiv::web::Connection;
using kiv::web::ConnectionObject;
using kiv::web::connection_of;
using kiv::web::Stream;

namespace {

// Carries connections over two FIFOs per name, "_in" for what a client sends and "_out" for the
// replies. A listen thread makes both, waits for a client's first byte, wraps the pair in a new
// connection object and hands it to the handler, then waits until that peer is done before opening
// the pipe again. A client opens the same two FIFOs from the other end. The listener and its
// thread share the stop flag, the wake descriptor and the peer count; stopping sets the flag,
// wakes the thread and joins it before the FIFOs are removed. Messages on a connected pipe go to
// the socket class's functions.
kivclass *s_class = nullptr;
std::once_flag s_once;

std::string fifo_path(const std::string &folder, const std::string &name, const char *end)
{
    return folder + "/" + name + end;
}

// The FIFO at the path, made (mode 0600) when missing. false, with errno
// set, when something else is there or it is not private.
bool make_fifo(const std::string &path)
{
    if (mkfifo(path.c_str(), 0600) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    // A FIFO left by an earlier run is used again if it passes the check below. lstat looks at the
    // name itself, so a symbolic link is refused even when it leads to a FIFO.
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISFIFO(st.st_mode) || long(st.st_uid) != kiv::web::expected_owner() ||
        (st.st_mode & 077) != 0) {
        // lstat succeeded, so errno is set here for the text the listen thread posts.
        errno = EEXIST;
        return false;
    }
    return true;
}

// Opens an existing FIFO of ours without following a link.
int open_fifo(const std::string &path, int flags)
{
    // With O_NONBLOCK a read end opens at once without a writer, and a write end fails with ENXIO
    // when nobody reads, so neither side hangs in open.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st;
    // The checks of make_fifo are repeated on the open descriptor, since the name could have come
    // to mean another file in between.
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) ||
        long(st.st_uid) != kiv::web::expected_owner() || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void remove_fifo(const std::string &path)
{
    struct stat st;
    // Anything at the path that is not a FIFO of the expected owner is left in place.
    if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
        long(st.st_uid) == kiv::web::expected_owner())
        unlink(path.c_str());
}

// Waits for a peer's first byte on the listener's FIFO. 1 with the byte,
// 0 when the peer went without writing, -1 when woken (stop) or failing.
int wait_first_byte(int in_fd, int wake_fd, char &byte)
{
    for (;;) {
        pollfd p[2] = {{in_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Looked at first, so a stop wins over a byte that is waiting too.
        if (p[1].revents)
            return -1;
        const ssize_t n = read(in_fd, &byte, 1);
        if (n == 1)
            return 1;
        // Nothing to read yet or an interrupted call: back to poll. End of file, where read gives
        // 0, falls through to the return below, as does any other read error.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return 0;
    }
}

} // namespace

extern "C" void *namedpipeconnection_listenthread(object *listener)
{
    auto *x = reinterpret_cast<ConnectionObject *>(listener);
    Connection *c = x->conn;
    while (!c->stop) {
        // Asked again in each round, so the folder is checked anew for each peer; an empty answer
        // ends the thread.
        const std::string folder = kiv::web::checked_socket_folder();
        if (folder.empty())
            break;
        const std::string in_path = fifo_path(folder, c->pipe_name, "_in");
        const std::string out_path = fifo_path(folder, c->pipe_name, "_out");
        int in_fd = -1;
        if (!make_fifo(in_path) || !make_fifo(out_path) ||
            (in_fd = open_fifo(in_path, O_RDONLY)) < 0) {
            // Trying again at once would spin on the same failure.
            error("namedpipeconnection: cannot make the pipe %s: %s", c->pipe_name.c_str(),
                  std::strerror(errno));
            break;
        }
        char byte = 0;
        const int got = wait_first_byte(in_fd, c->pipe_wake_fd, byte);
        if (got <= 0) {
            // The read end is closed and opened afresh for the next peer: on the old descriptor
            // poll would keep reporting the hang-up, and the loop would spin.
            close(in_fd);
            if (got < 0)
                break;
            continue;
        }
        // This open needs a reader on "_out". namedpipeconnection_connect opens that side before
        // "_in", so a client that has written its first byte already has it open.
        const int out_fd = open_fifo(out_path, O_WRONLY);
        if (out_fd < 0) {   // the peer is gone already
            close(in_fd);
            continue;
        }
        if (!c->peers->admit("namedpipeconnection")) {
            close(in_fd);
            close(out_fd);
            continue;
        }
        auto *accepted = reinterpret_cast<ConnectionObject *>(object_alloc(s_class));
        if (!accepted) {
            close(in_fd);
            close(out_fd);
            // Gives back the place taken by admit; otherwise the wait for no active peers would
            // not end.
            c->peers->release();
            continue;
        }
        accepted->conn = new Connection;
        accepted->conn->attach(std::make_unique<Stream>(Stream::Kind::fifo, in_fd, out_fd), false);
        // The byte that announced the peer has left the FIFO and cannot be read again, so it is
        // given to the connection; without it the first line would lack its first character.
        accepted->conn->hold(byte);
        if (!kiv::web::hand_over(&accepted->ob, c->handler, c->peers,
                                 kiv::web::handle_connection_entry))
            continue;
        // One peer at a time: the next one would read this one's FIFO.
        std::unique_lock<std::mutex> hold(c->peers->lock);
        // The stop flag is part of the condition because namedpipeconnection_stoplistening joins
        // this thread and would otherwise wait until the current peer had finished.
        c->peers->changed.wait(hold, [c] { return c->peers->active == 0 || c->stop; });
    }
    return nullptr;
}

extern "C" void *namedpipeconnection_handleconnectionthread(object *connection)
{
    return kiv::web::handle_connection(connection);
}

namespace {

// The listen thread's entry, in the type threads start with.
void *listen_entry(void *x)
{
    return namedpipeconnection_listenthread(static_cast<object *>(x));
}

} // namespace

extern "C" {

long namedpipeconnection_initclass(void)
{
    std::call_once(s_once, [] {
        kivclass *c = class_new("namedpipeconnection", kiv::as_method(namedpipeconnection_new),
                                kiv::as_method(namedpipeconnection_free),
                                long(sizeof(ConnectionObject)), nullptr, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_connect), "connect", A_CANT, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_disconnect), "disconnect", A_CANT,
                        0);
        // A_GIMME because this method takes its arguments as a list of atoms; the A_CANT methods
        // take plain C arguments.
        class_addmethod(c, kiv::as_method(namedpipeconnection_startlistening), "startlistening",
                        A_GIMME, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_stoplistening), "stoplistening",
                        A_CANT, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_isconnected), "isconnected",
                        A_CANT, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_write), "write", A_CANT, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_read), "read", A_CANT, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_readline), "readline", A_CANT, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_waitforclientdisconnect),
                        "waitforclientdisconnect", A_CANT, 0);
        class_addmethod(c, kiv::as_method(namedpipeconnection_peercheck), "peercheck", A_CANT,
                        0);
        class_register(gensym("nobox"), c);
        gensym("handleconnection");
        // Set last, when the class is complete. Until then namedpipeconnection_new answers null.
        s_class = c;
    });
    return 0;
}

void *namedpipeconnection_new(void)
{
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<ConnectionObject *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->conn = new Connection;
    return x;
}

void namedpipeconnection_free(object *x)
{
    Connection *c = connection_of(x);
    if (!c)
        return;
    // The order matters: first the listen thread ends, so no new peer can come in, then the peers
    // still being served finish, and only then is the record they share deleted.
    namedpipeconnection_stoplistening(x);
    c->peers->wait_for_none();
    delete c;
    reinterpret_cast<ConnectionObject *>(x)->conn = nullptr;
}

long namedpipeconnection_connect(object *x, symbol *name)
{
    Connection *c = connection_of(x);
    // The name becomes part of a path, so it is checked before any path is built from it.
    if (!c || !name || !kiv::web::is_plain_name(name->name))
        return -1;
    const std::string folder = kiv::web::checked_socket_folder();
    if (folder.empty())
        return -1;
    // The reply side first: opening the request side fails at once (ENXIO)
    // when no listener holds the pipe open.
    const int in_fd = open_fifo(fifo_path(folder, name->name, "_out"), O_RDONLY);
    if (in_fd < 0)
        return -1;
    const int out_fd = open_fifo(fifo_path(folder, name->name, "_in"), O_WRONLY);
    if (out_fd < 0) {
        close(in_fd);
        return -1;
    }
    // The old connection is given up only when both ends are open, so a failed connect leaves it
    // as it was.
    c->disconnect();
    c->attach(std::make_unique<Stream>(Stream::Kind::fifo, in_fd, out_fd), true);
    return 0;
}

long namedpipeconnection_startlistening(object *x, symbol *, long ac, atom *av)
{
    Connection *c = connection_of(x);
    if (!c || ac < 2 || !av || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_OBJ ||
        !atom_getobj(av + 1))
        return -1;
    const std::string name = atom_getsym(av)->name;
    // The longer ending, "_out", takes 4 bytes of the file name: with a NAME_MAX of 255 the name
    // may have 251.
    if (!kiv::web::is_plain_name(name) || name.size() > NAME_MAX - 4) {
        error("namedpipeconnection: %s is not a pipe name", name.c_str());
        return -1;
    }
    // An earlier listener is ended first, while the record still holds its pipe name and wake
    // descriptor; both are replaced below.
    namedpipeconnection_stoplistening(x);
    c->stop = 0;
    c->handler = static_cast<object *>(atom_getobj(av + 1));
    c->pipe_name = name;
    // Made before the thread starts, because the thread polls it.
    c->pipe_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->pipe_wake_fd < 0)
        return -1;
    const long rc = systhread_create(listen_entry, x, 0, 0, 0, &c->listen_thread);
    if (rc != 0) {
        // A null thread is how namedpipeconnection_stoplistening knows that there is nothing to
        // stop.
        c->listen_thread = nullptr;
        close(c->pipe_wake_fd);
        c->pipe_wake_fd = -1;
    }
    return rc;
}

long namedpipeconnection_stoplistening(object *x)
{
    Connection *c = connection_of(x);
    // A thread that ended by itself after a failure still has its handle here, so it is joined and
    // cleaned up like a running one.
    if (!c || !c->listen_thread)
        return 0;
    {
        std::lock_guard<std::mutex> hold(c->peers->lock);
        // Set under the lock so that the listen thread cannot test the flag, miss the notification
        // and then sleep.
        c->stop = 1;
    }
    c->peers->changed.notify_all();
    // The notification reaches a thread waiting for its peer to finish, this write one that sleeps
    // in poll. The listen thread does not read the counter, so it stays readable even if poll is
    // reached later.
    const uint64_t one = 1;
    (void)!write(c->pipe_wake_fd, &one, sizeof one);
    systhread_join(c->listen_thread, nullptr);
    c->listen_thread = nullptr;
    // Closed only after the join, since the thread may still be polling it.
    close(c->pipe_wake_fd);
    c->pipe_wake_fd = -1;
    const std::string folder = kiv::web::socket_folder();
    // Removed after the join too; a running listen thread could make the FIFOs again.
    remove_fifo(fifo_path(folder, c->pipe_name, "_in"));
    remove_fifo(fifo_path(folder, c->pipe_name, "_out"));
    return 0;
}

// The two classes share their record (web/connection.h): the messages of a
// connected pipe are those of a connected socket, but for "read" without a
// pipe, which answers 0.

long namedpipeconnection_isconnected(object *x)
{
    return tcpconnection_isconnected(x);
}

long namedpipeconnection_write(object *x, const char *bytes, long count)
{
    return tcpconnection_write(x, bytes, count);
}

long namedpipeconnection_read(object *x, char *buffer, long count)
{
    return tcpconnection_isconnected(x) ? tcpconnection_read(x, buffer, count) : 0;
}

long namedpipeconnection_readline(object *x, char **line, long *length)
{
    return tcpconnection_readline(x, line, length);
}

void namedpipeconnection_waitforclientdisconnect(object *x)
{
    tcpconnection_waitforclientdisconnect(x);
}

long namedpipeconnection_peercheck(object *x)
{
    return tcpconnection_peercheck(x);
}

long namedpipeconnection_disconnect(object *x)
{
    return tcpconnection_disconnect(x);
}

} // extern "C"
