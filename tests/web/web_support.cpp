/*
 * Lets tests drive connection objects from outside, through a raw socket, a message sent by name,
 * or a real listener. Pair, new_handler and TcpListener each run init_classes first, since the
 * objects they create need their classes registered and s_handler_class set. A listener is given a
 * handler object, whose handleconnection method passes the connection on to the stored function.
 * Pair, RuntimeFolder and TcpListener release or restore in their destructors what their
 * constructors set up, while a handler lives until free_handler.
 */
#include "web/web_support.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linuxfs.h"
#include "support/sandbox.h"

namespace webtest {

namespace {

struct HandlerObject {
    // Must stay the first member: new_handler casts the allocated object to HandlerObject and
    // hands out the address of this field as the object.
    object ob;
    HandleFn *fn;
};

kivclass *s_handler_class = nullptr;

void *handler_handleconnection(HandlerObject *x, object *connection)
{
    (*x->fn)(connection);
    return nullptr;
}

void handler_free(HandlerObject *x)
{
    delete x->fn;
}

} // namespace

void init_classes()
{
    tcpconnection_initclass();
    namedpipeconnection_initclass();
    // The handler class is built and registered once per process, however many tests come through
    // here and from whichever thread.
    static std::once_flag once;
    std::call_once(once, [] {
        kivclass *c = class_new("webtest_handler", nullptr, kivtest::M(handler_free),
                                long(sizeof(HandlerObject)), nullptr, 0);
        class_addmethod(c, kivtest::M(handler_handleconnection), "handleconnection", A_CANT, 0);
        class_register(gensym("nobox"), c);
        s_handler_class = c;
    });
}

Pair::Pair(bool client)
{
    init_classes();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    // The connection gets one end and the test keeps the other. If socketpair failed, conn stays
    // null and peer stays -1, and the destructor skips both.
    conn = kiv::web::tcpconnection_adopt(fds[0], client);
    peer = fds[1];
}

Pair::~Pair()
{
    if (conn)
        object_free(conn);
    close_peer();
}

void Pair::send(const std::string &bytes) const
{
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // far end into an error return, where SIGPIPE would end the test program.
        const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string Pair::receive_all()
{
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(peer, buf, sizeof buf, 0);
        if (n <= 0)
            return out;
        out.append(buf, size_t(n));
    }
}

void Pair::close_peer()
{
    if (peer >= 0)
        ::close(peer);
    peer = -1;
}

RuntimeFolder::RuntimeFolder()
{
    if (const char *old = std::getenv("XDG_RUNTIME_DIR")) {
        had_ = true;
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        saved_ = old;
    }
    kiv::platform::make_private_folder(kivtest::sandbox(), "run-", path_);
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RuntimeFolder::~RuntimeFolder()
{
    if (had_)
        setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    kiv::platform::remove_tree(path_);
}

object *new_handler(HandleFn fn)
{
    init_classes();
    auto *x = reinterpret_cast<HandlerObject *>(object_alloc(s_handler_class));
    x->fn = new HandleFn(std::move(fn));
    return &x->ob;
}

void free_handler(object *handler)
{
    object_free(handler);
}

bool eventually(const std::function<bool()> &predicate)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

long call(object *x, const char *selector, void *a, void *b)
{
    return long(reinterpret_cast<ptr_int>(object_method(x, gensym(selector), a, b)));
}

TcpListener::TcpListener(object *handler)
{
    init_classes();
    conn = static_cast<object *>(tcpconnection_new());
    atom av[2];
    // Port 0 makes the system pick a free port, which is read back below. If listening fails, port
    // keeps its 0.
    atom_setlong(av, 0);
    atom_setobj(av + 1, handler);
    if (tcpconnection_startlistening(conn, gensym("startlistening"), 2, av) != 0)
        return;
    sockaddr_storage addr;
    if (kiv::web::listening_address(conn, addr) && addr.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<sockaddr_in &>(addr).sin_port);
}

TcpListener::~TcpListener()
{
    object_free(conn);
}

} // namespace webtest
