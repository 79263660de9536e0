// "tcpconnection": its registration, its messages, and its listen thread.
#include "web/tcpconnection.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"
#include "web/connection.h"
#include "web/kivremote.h"
#include "web/remotelimits.h"
#include "web/socketfolder.h"

using kiv::web::Connection;
using kiv::web::ConnectionObject;
using kiv::web::connection_of;
using kiv::web::Stream;

namespace {

// Set as the last step of tcpconnection_initclass and read by tcpconnection_new,
// tcpconnection_adopt and new_accepted as the class to allocate from. Until then it is null, which
// tcpconnection_new answers with null.
kivclass *s_class = nullptr;
std::once_flag s_once;

// Addresses are cut to this many characters, as their text buffers hold.
constexpr size_t kAddressText = 2047;

// An unchecked cast: x must have been allocated from s_class. It undoes the "&x->ob" that
// new_accepted and tcpconnection_adopt return, so ob has to stay the first member of
// ConnectionObject.
ConnectionObject *as_conn(object *x)
{
    return reinterpret_cast<ConnectionObject *>(x);
}

// A connection object for an accepted peer: made by allocation alone, as
// the listener's own class, with wantsprefix 0.
object *new_accepted(std::unique_ptr<kiv::web::Stream> peer)
{
    auto *x = reinterpret_cast<ConnectionObject *>(object_alloc(s_class));
    // The stream was passed by value, so returning here destroys it and the peer is dropped.
    if (!x)
        return nullptr;
    x->conn = new Connection;
    x->wantsprefix = 0;
    // The false marks the accepting side; tcpconnection_connect passes true for a stream it opened
    // itself.
    x->conn->attach(std::move(peer), false);
    return &x->ob;
}

} // namespace

// Runs until tcpconnection_stoplistening sets stop and wakes the accept. An accepted stream passes
// the owner check, the count of places and the allocation in that order, and one that fails a step
// is destroyed with its unique_ptr. The thread uses the Connection without a lock, so listener and
// handler may be replaced only after it has been joined.
extern "C" void *tcpconnection_listenthread(object *listener)
{
    auto *x = reinterpret_cast<ConnectionObject *>(listener);
    Connection *c = x->conn;
    while (!c->stop) {
        std::unique_ptr<kiv::web::Stream> peer = c->listener->accept();
        kivremote_cpost(0, "tcpconnection_listenthread: returned %p from waitForNextConnection\n",
                        static_cast<void *>(peer.get()));
        if (!peer) {
            // A null stream means either a wake or a failed accept. The wake ends the loop; a
            // failure falls through to the pause and tries again.
            if (c->stop || c->listener->wake_requested())
                break;
            // Accepting failed (out of descriptors): a pause instead of a spin.
            systhread_sleep(5);
            continue;
        }
        // The private folder keeps other users away from the socket file; a
        // peer of another user that got in anyway (through a descriptor
        // handed to it) is not served.
        if (peer->kind() == kiv::web::Stream::Kind::local &&
            peer->peer_uid() != kiv::web::expected_owner()) {
            kivremote_cpost(0, "tcpconnection_listenthread: closed a peer of another user\n");
            continue;
        }
        // Takes a place for the connection before anything is allocated for it. From here on, a
        // path that starts no thread has to give the place back, or the listener would slowly run
        // out of them.
        if (!c->peers->admit("tcpconnection"))
            continue;
        object *accepted = new_accepted(std::move(peer));
        if (!accepted) {
            c->peers->release();
            continue;
        }
        kivremote_cpost(0, "tcpconnection_listenthread: calling systhread_create\n");
        if (!kiv::web::hand_over(accepted, c->handler, c->peers,
                                 kiv::web::handle_connection_entry))
            kivremote_cpost(0, "tcpconnection_listenthread: systhread_create returned error %x\n",
                            errno);
    }
    return nullptr;
}

extern "C" void *tcpconnection_handleconnectionthread(object *connection)
{
    return kiv::web::handle_connection(connection);
}

namespace {

// The listen thread's entry, in the type threads start with.
void *listen_entry(void *x)
{
    return tcpconnection_listenthread(static_cast<object *>(x));
}

} // namespace

namespace {

// Removes the file of a local listener, but only while the path still names a socket with the
// inode recorded at binding. If another process has since put its own socket there, the inode
// differs and that file stays. lstat is used so that a symbolic link at the path is judged as
// itself, not by its target.
void forget_socket_file(Connection *c)
{
    // Empty for a TCP listener, and also when lstat failed just after binding.
    if (c->bound_path.empty())
        return;
    struct stat st;
    if (lstat(c->bound_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        (unsigned long)st.st_ino == c->bound_inode)
        unlink(c->bound_path.c_str());
    // Cleared even when nothing was unlinked, so that a later stop does not look at the path
    // again.
    c->bound_path.clear();
}

} // namespace

namespace kiv::web {

// Wraps a descriptor that is already connected. The descriptor is given up by the caller in either
// outcome: when the allocation fails it is closed here, so the caller must not close it after a
// null.
object *tcpconnection_adopt(int fd, bool client)
{
    tcpconnection_initclass();
    auto *x = reinterpret_cast<ConnectionObject *>(object_alloc(s_class));
    if (!x) {
        close(fd);
        return nullptr;
    }
    // Every wait of a stream is a poll with a deadline, never a blocking call.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    x->conn = new Connection;
    // The same descriptor serves as both ends of the stream, since a socket reads and writes
    // through one.
    x->conn->attach(std::make_unique<Stream>(Stream::Kind::local, fd, fd), client);
    return &x->ob;
}

// False when x is not listening. It reads the listener without a lock, so it must not run while
// another thread starts or stops listening on x.
bool listening_address(object *x, sockaddr_storage &addr)
{
    Connection *c = connection_of(x);
    return c && c->listener && c->listener->bound(addr);
}

} // namespace kiv::web

extern "C" {

long tcpconnection_initclass(void)
{
    // call_once makes concurrent first callers wait until the class is complete, and turns later
    // calls into no-ops.
    std::call_once(s_once, [] {
        kivclass *c = class_new("tcpconnection", kiv::as_method(tcpconnection_new),
                                kiv::as_method(tcpconnection_free), long(sizeof(ConnectionObject)),
                                nullptr, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_connect), "connect", A_CANT, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_disconnect), "disconnect", A_CANT, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_startlistening), "startlistening",
                        A_GIMME, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_stoplistening), "stoplistening", A_CANT,
                        0);
        class_addmethod(c, kiv::as_method(tcpconnection_isconnected), "isconnected", A_CANT, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_write), "write", A_CANT, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_read), "read", A_CANT, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_readline), "readline", A_CANT, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_waitforclientdisconnect),
                        "waitforclientdisconnect", A_CANT, 0);
        class_addmethod(c, kiv::as_method(tcpconnection_peercheck), "peercheck", A_CANT, 0);
        // An offset attribute is stored straight in the object, with no setter to run. The type
        // name "char" must match the field's C type. Connecting and listening read the field when
        // they are called, so a change affects the next call and not a running listener.
        class_addattr(c, attr_offset_new("wantsprefix", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(ConnectionObject, wantsprefix))));
        class_addattr(c, attr_offset_new("ipv6", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(ConnectionObject, ipv6))));
        class_register(gensym("nobox"), c);
        gensym("handleconnection");
        s_class = c;
    });
    return 0;
}

void *tcpconnection_new(void)
{
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<ConnectionObject *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->conn = new Connection;
    x->wantsprefix = 1;
    x->ipv6 = 0;
    return x;
}

// The order matters. The listen thread is joined first so that it can admit no more peers, then
// the connection threads are waited for, and only then is the Connection they share deleted.
// Called from one of those connection threads, the wait would include the caller itself and not
// end.
void tcpconnection_free(object *x)
{
    Connection *c = connection_of(x);
    if (!c)
        return;
    tcpconnection_stoplistening(x);
    c->peers->wait_for_none();
    delete c;
    as_conn(x)->conn = nullptr;
}

long tcpconnection_grokurl(symbol *address, char *host, long *port, char *socketname)
{
    if (!address || !address->name || !host || !port || !socketname)
        return -1;
    host[0] = '\0';
    socketname[0] = '\0';
    *port = 0;
    const char *text = address->name;
    if (const char *scheme = std::strstr(text, "://"))
        text = scheme + 3;
    // The cut is made after the scheme is dropped. At most 2047 characters plus the terminator fit
    // the 2048 bytes the caller provides, which the copies below rely on.
    const std::string rest(text, strnlen(text, kAddressText));
    // A bracketed IPv6 host keeps its colons: [::1]:7401.
    size_t colon = rest.find(':');
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        // For [::1]:7401 the bracket closes at 4, so the search finds the colon at 5 and the host
        // keeps its brackets.
        if (close != std::string::npos)
            colon = rest.find(':', close);
    }
    if (colon == std::string::npos) {
        std::memcpy(socketname, rest.c_str(), rest.size() + 1);
        return 0;
    }
    std::memcpy(host, rest.data(), colon);
    host[colon] = '\0';
    *port = std::strtol(rest.c_str() + colon + 1, nullptr, 10);
    return 0;
}

long tcpconnection_getsocketpath(object *x, const char *name, char *path, long size)
{
    if (!x || !name || !path || size <= 0)
        return -1;
    std::string full = name;
    if (as_conn(x)->wantsprefix) {
        if (!kiv::web::is_plain_name(full))
            return -1;
        full = kiv::web::socket_folder() + "/" + full;
    }
    // Equal sizes fail too, because the terminator needs one byte more: a buffer of 16 holds a
    // path of at most 15 characters.
    if (long(full.size()) >= size)
        return -1;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return 0;
}

// Opens the new stream completely before touching the old one, so any failure leaves an existing
// connection as it was. The name filled in by tcpconnection_grokurl selects the local socket;
// otherwise host and port are used.
long tcpconnection_connect(object *x, symbol *address)
{
    Connection *c = connection_of(x);
    if (!c || !address)
        return -1;
    char host[kAddressText + 1], name[kAddressText + 1];
    long port = 0;
    tcpconnection_grokurl(address, host, &port, name);
    std::unique_ptr<kiv::web::Stream> stream;
    if (name[0]) {
        char path[kAddressText + 1];
        if (tcpconnection_getsocketpath(x, name, path, long(sizeof path)) != 0) {
            error("tcpconnection: %s is not a socket name", name);
            return -1;
        }
        // tcpconnection_getsocketpath only composes the path. The folder itself is checked here,
        // before the connection is tried; a name used without the prefix lies outside the folder
        // and skips this.
        if (as_conn(x)->wantsprefix && kiv::web::checked_socket_folder().empty())
            return -1;
        if (long(std::strlen(path)) > kiv::web::kMaxSocketPath) {
            error("tcpconnection: socket path longer than %ld bytes: %s",
                  kiv::web::kMaxSocketPath, path);
            return -1;
        }
        kivremote_cpost(0, "tcpconnection_connect: calling connect\n");
        stream = kiv::web::connect_local(path, kiv::web::kConnectTimeoutMs);
        kivremote_cpost(0, stream ? "tcpconnection_connect: succeeded\n"
                                  : "tcpconnection_connect: failed!\n");
    } else {
        // Checked before connect_tcp, so a host that is not loopback causes no traffic.
        if (!kiv::web::is_loopback_host(host)) {
            error("tcpconnection: only local peers are allowed (%s)", host);
            return -1;
        }
        stream = kiv::web::connect_tcp(host, port, kiv::web::kConnectTimeoutMs);
    }
    if (!stream)
        return -1;
    // Only now is the previous stream given up, just before the new one takes its place.
    c->disconnect();
    c->attach(std::move(stream), true);
    return 0;
}

long tcpconnection_disconnect(object *x)
{
    Connection *c = connection_of(x);
    return c ? c->disconnect() : -1;
}

// Wrong arguments are refused before anything changes, but from the stop onwards the earlier
// listener is gone, even if the new one then fails. Everything the listen thread reads (stop,
// handler, listener) is set before the thread is created.
long tcpconnection_startlistening(object *x, symbol *, long ac, atom *av)
{
    Connection *c = connection_of(x);
    if (!c || ac < 2 || !av || atom_gettype(av + 1) != A_OBJ || !atom_getobj(av + 1))
        return -1;
    symbol *name = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    const bool local = name && name != gensym("");
    // Joins an earlier listen thread, so that none is still reading the fields replaced below. It
    // leaves stop at 1, hence the reset that follows it.
    tcpconnection_stoplistening(x);
    c->stop = 0;
    c->handler = static_cast<object *>(atom_getobj(av + 1));
    if (local) {
        std::string path = name->name;
        if (as_conn(x)->wantsprefix) {
            if (!kiv::web::is_plain_name(path)) {
                error("tcpconnection: %s is not a socket name", path.c_str());
                return -1;
            }
            const std::string folder = kiv::web::checked_socket_folder();
            if (folder.empty())
                return -1;
            path = folder + "/" + path;
        }
        // Binding a local socket fails when its path already exists, so the path is dealt with
        // first.
        if (!kiv::web::clear_socket_path(path, "tcpconnection"))
            return -1;
        c->listener = kiv::web::Listener::local(path);
        if (!c->listener) {
            error("tcpconnection: cannot listen at %s: %s", path.c_str(), std::strerror(errno));
            return -1;
        }
        struct stat st;
        // Remembers which file this listener made, for forget_socket_file to compare against
        // later.
        if (lstat(path.c_str(), &st) == 0) {
            c->bound_path = path;
            c->bound_inode = (unsigned long)st.st_ino;
        }
    } else {
        const long port = atom_getlong(av);
        c->listener = kiv::web::Listener::tcp(port, as_conn(x)->ipv6 != 0);
        if (!c->listener) {
            error("tcpconnection: cannot listen on port %ld: %s", port, std::strerror(errno));
            return -1;
        }
    }
    const long rc = systhread_create(listen_entry, x, 0, 0, 0, &c->listen_thread);
    // tcpconnection_stoplistening returns early without a thread, so the listener and its file
    // have to be undone here.
    if (rc != 0) {
        c->listen_thread = nullptr;
        c->listener.reset();
        forget_socket_file(c);
    }
    return rc;
}

// Does nothing without a listen thread, so it can be called repeatedly. It must not run on the
// listen thread, which would then join itself.
long tcpconnection_stoplistening(object *x)
{
    Connection *c = connection_of(x);
    if (!c || !c->listen_thread)
        return 0;
    // Set before the wake, so that the thread finds it when accept returns. The listener is
    // destroyed only after the join, because the thread uses it until it ends.
    c->stop = 1;
    c->listener->wake();
    systhread_join(c->listen_thread, nullptr);
    c->listen_thread = nullptr;
    c->listener.reset();
    forget_socket_file(c);
    return 0;
}

long tcpconnection_isconnected(object *x)
{
    Connection *c = connection_of(x);
    return c && c->is_connected() ? 1 : 0;
}

long tcpconnection_write(object *x, const char *bytes, long count)
{
    Connection *c = connection_of(x);
    return c ? c->write(bytes, count) : 0;
}

long tcpconnection_read(object *x, char *buffer, long count)
{
    Connection *c = connection_of(x);
    return c ? c->read(buffer, count) : -1;
}

long tcpconnection_readline(object *x, char **line, long *length)
{
    Connection *c = connection_of(x);
    return c ? c->readline(line, length) : -1;
}

void tcpconnection_waitforclientdisconnect(object *x)
{
    if (Connection *c = connection_of(x))
        c->wait_for_client_disconnect();
}

long tcpconnection_peercheck(object *x)
{
    Connection *c = connection_of(x);
    return c ? c->peer_check() : 0;
}

void tcpconnection_settimeout(long milliseconds)
{
    kiv::web::set_connection_timeout_ms(milliseconds);
}

long tcpconnection_gettimeout(void)
{
    return kiv::web::connection_timeout_ms();
}

} // extern "C"
