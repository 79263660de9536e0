// Stream connections on real sockets: loopback-only TCP, the private socket
// folder, the check of peers and of token receivers, the bound on
// connection threads, and named pipes.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/atoms.h"
#include "web/socketfolder.h"
#include "web/stream.h"
#include "web/web_support.h"

using namespace kivtest::atoms;
using webtest::call;
using webtest::eventually;

namespace {

// Matches a part of a posted line, so a test can name the fixed words and leave out details that
// vary, such as the reason in brackets.
bool has_row(const kivtest::PostRecorder &recorder, const std::string &part)
{
    for (const std::string &text : recorder.texts())
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// Reads one message on an accepted connection, answers it with
// "<selector>_response" and the token it saw, then waits for the peer to go.
struct EchoServer {
    // Handlers run on connection threads while the test reads these members, so the counters are
    // atomic and the token string has a lock. The first counter rises on entry, the second only
    // after the connection is freed.
    std::atomic<int> handled{0};
    std::atomic<int> finished{0};
    // Stays empty until a whole message has been read, which is how a test can tell that no token
    // arrived.
    std::string last_token;
    std::mutex lock;
    // The lambda keeps this, so the server must outlive its connections. Tests declare it before
    // the listener, which is then destroyed first.
    object *handler = webtest::new_handler([this](object *conn) {
        symbol *s = nullptr;
        long ac = 0, length = 0;
        atom *av = nullptr;
        char *content = nullptr;
        // 64 characters of token and the terminating zero.
        char token[65];
        ++handled;
        if (kivremote_doreadmessage_token(conn, &s, &ac, &av, nullptr, &length, &content, token) ==
            0) {
            {
                // The lock covers the copy alone. Holding it through the wait below would block a
                // test that wants to read the token.
                std::lock_guard<std::mutex> hold(lock);
                last_token = token;
            }
            // "hello" is answered as "hello_response", with the atoms and the content sent back as
            // they came.
            const std::string reply = std::string(s->name) + "_response";
            kivremote_sendmessage(conn, gensym(reply.c_str()), ac, av, 0, length, content);
            // Ends when the client goes or at the time-out, so the finished counter also tells
            // that this wait is over.
            tcpconnection_waitforclientdisconnect(conn);
        }
        // The handler owns the connection and the buffers of the read, so this part runs whether
        // or not a message was read.
        sysmem_freeptr(av);
        sysmem_freeptr(content);
        object_free(conn);
        // Comes last: a test that has seen this count knows the handler no longer uses the
        // connection.
        ++finished;
    });
    ~EchoServer() { webtest::free_handler(handler); }
};

object *new_client()
{
    // Done on each creation because a client may be the first object that a test makes.
    webtest::init_classes();
    return static_cast<object *>(tcpconnection_new());
}

// A plain TCP client of a loopback port: the descriptor, or -1.
int raw_connect(long port)
{
    // This client knows nothing of the message protocol and sends nothing by itself, so tests can
    // hold silent connections open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The kind of endpoint atom picks the transport: a number is a TCP port, with 0 for one the system
// chooses, and a symbol is the name or path of a local socket.
long start_listening(object *x, atom endpoint, object *handler)
{
    atom av[2] = {endpoint, O(handler)};
    return tcpconnection_startlistening(x, gensym("startlistening"), 2, av);
}

} // namespace

TEST(ConnectionAddressTest, GrokUrlTable)
{
    // Without a colon the text is a socket name, with an empty host and port 0. Brackets stay on
    // an IPv6 host, and the port stops at the first non-digit, so "12ab" gives 12.
    const struct {
        const char *address;
        const char *host;
        long port;
        const char *name;
    } cases[] = {
        {"kivremote://127.0.0.1:7401", "127.0.0.1", 7401, ""},
        {"127.0.0.1:7401", "127.0.0.1", 7401, ""},
        {"qdv64_734", "", 0, "qdv64_734"},
        {"[::1]:80", "[::1]", 80, ""},
        {"localhost:12ab", "localhost", 12, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        // The call is told no sizes for these buffers, so they have to be large enough for its
        // longest result.
        char host[2048], name[2048];
        // Starts at -1 so that the row expecting 0 proves the call writes the port.
        long port = -1;
        ASSERT_EQ(tcpconnection_grokurl(gensym(c.address), host, &port, name), 0);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_STREQ(name, c.name);
    }
}

TEST(ConnectionAddressTest, SocketPathIsInThePrivateFolderOrAsGiven)
{
    webtest::RuntimeFolder runtime;
    object *x = new_client();
    char path[2048];
    ASSERT_EQ(tcpconnection_getsocketpath(x, "qdv64_734", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), runtime.socket_folder() + "/qdv64_734");
    // With the prefix wanted, a name that would lead out of the folder is refused.
    EXPECT_EQ(tcpconnection_getsocketpath(x, "../escape", path, sizeof path), -1);
    // With the attribute off, the text is used as a path just as given, slash included.
    object_attr_setlong(x, gensym("wantsprefix"), 0);
    ASSERT_EQ(tcpconnection_getsocketpath(x, "rel/qdv64_734", path, sizeof path), 0);
    EXPECT_STREQ(path, "rel/qdv64_734");
    object_free(x);
}

TEST(ConnectionLoopbackTest, ListenerIsBoundToTheLoopbackAddress)
{
    EchoServer server;
    webtest::TcpListener listener(server.handler);
    ASSERT_GT(listener.port, 0);
    sockaddr_storage addr;
    ASSERT_TRUE(kiv::web::listening_address(listener.conn, addr));
    ASSERT_EQ(addr.ss_family, AF_INET);
    // The socket address is in network byte order and INADDR_LOOPBACK in host order, so it is
    // converted before the comparison.
    EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in &>(addr).sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(ConnectionLoopbackTest, IPv6ListenerIsBoundToLoopbackWhenAsked)
{
    EchoServer server;
    object *x = new_client();
    // The attribute has to be set before listening starts, since the address family is settled
    // when the socket is made.
    object_attr_setlong(x, gensym("ipv6"), 1);
    // A failed start is read as a machine without ::1. The object is freed first because
    // GTEST_SKIP leaves the test.
    if (start_listening(x, L(0), server.handler) != 0) {
        object_free(x);
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    sockaddr_storage addr;
    ASSERT_TRUE(kiv::web::listening_address(x, addr));
    ASSERT_EQ(addr.ss_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 &>(addr).sin6_addr));
    object_free(x);
}

TEST(ConnectionLoopbackTest, OtherHostsAreRefusedBeforeAnyPacket)
{
    kivtest::PostRecorder recorder;
    object *x = new_client();
    // The list covers private and outside addresses, a host name, IPv6, an empty host and the
    // wildcard address 0.0.0.0.
    for (const char *address : {"10.0.0.1:80", "example.com:80", "kivremote://192.168.1.2:7401",
                                "[2001:db8::1]:80", ":7401", "0.0.0.0:80"}) {
        SCOPED_TRACE(address);
        // Without this, the line posted for an earlier address would satisfy the check for the
        // next one.
        recorder.clear();
        const long attempts = kiv::web::connect_attempts_for_tests();
        EXPECT_EQ(tcpconnection_connect(x, gensym(address)), -1);
        // An unchanged counter shows that the refusal came before a connection was tried, which
        // the -1 alone would not tell.
        EXPECT_EQ(kiv::web::connect_attempts_for_tests(), attempts);
        EXPECT_TRUE(has_row(recorder, "tcpconnection: only local peers are allowed ("));
        EXPECT_EQ(tcpconnection_isconnected(x), 0);
    }
    object_free(x);
}

TEST(ConnectionLoopbackTest, ClosedLocalPortFails)
{
    // A port that was free a moment ago.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one. getsockname reads it back, and after close
    // nothing listens there.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size);
    close(fd);
    object *x = new_client();
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    EXPECT_EQ(tcpconnection_connect(x, gensym(address.c_str())), -1);
    EXPECT_EQ(tcpconnection_isconnected(x), 0);
    object_free(x);
}

TEST(ConnectionLoopbackTest, RequestAndReplyOverTcpCarryTheToken)
{
    // The token file lives in this folder. Both ends run in this process and so use the same one.
    webtest::RuntimeFolder runtime;
    EchoServer server;
    webtest::TcpListener listener(server.handler);
    object *x = new_client();
    ASSERT_EQ(tcpconnection_connect(x, gensym(listener.address().c_str())), 0);
    atom args[] = {L(1), S("two")};
    ASSERT_EQ(kivremote_sendmessage(x, gensym("hello"), 2, args, 0, 5, "bytes"), 0);
    symbol *s = nullptr;
    long ac = 0, length = 0;
    atom *av = nullptr;
    char *content = nullptr;
    ASSERT_EQ(kivremote_readmessage(x, &s, &ac, &av, nullptr, &length, &content), 0);
    EXPECT_STREQ(s->name, "hello_response");
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(std::string(content, size_t(length)), "bytes");
    sysmem_freeptr(av);
    sysmem_freeptr(content);
    // The echo handler is still waiting for the client to go, so without this the count would rise
    // only at the time-out.
    tcpconnection_disconnect(x);
    ASSERT_TRUE(eventually([&] { return server.finished == 1; }));
    std::string mine;
    ASSERT_TRUE(kiv::web::user_token(mine));
    std::lock_guard<std::mutex> hold(server.lock);
    // The test passed no token to the send, so the one that arrived was added by the sending code.
    EXPECT_EQ(server.last_token, mine);
    object_free(x);
}

TEST(ConnectionLoopbackTest, TcpPeerOfAnotherUserGetsNoToken)
{
    webtest::RuntimeFolder runtime;
    kivtest::PostRecorder recorder;
    EchoServer server;
    webtest::TcpListener listener(server.handler);
    object *x = new_client();
    ASSERT_EQ(tcpconnection_connect(x, gensym(listener.address().c_str())), 0);
    EXPECT_EQ(tcpconnection_peercheck(x), 1);   // the real /proc tables: our own listener
    // The substitute reports user 4242 as the owner of every peer. The check above has already
    // passed on this connection, so the failing send shows that the owner is looked up again when
    // sending.
    kiv::web::set_tcp_owner_reader(
        [](const sockaddr_storage &, const sockaddr_storage &) -> long { return 4242; });
    EXPECT_EQ(kivremote_sendmessage(x, gensym("hello"), 0, nullptr, 0, 0, nullptr), -1);
    // The reader is set for the whole process. It is put back before the checks, so a failing one
    // cannot leave the substitute to later tests.
    kiv::web::set_tcp_owner_reader(nullptr);
    EXPECT_TRUE(has_row(recorder, "kiv: remote peer is not ours"));
    tcpconnection_disconnect(x);
    // The server saw the peer close without a byte.
    ASSERT_TRUE(eventually([&] { return server.finished == 1; }));
    std::lock_guard<std::mutex> hold(server.lock);
    // The handler ran and finished, but its read failed, so the token was never set.
    EXPECT_EQ(server.last_token, "");
    object_free(x);
}

TEST(ConnectionLoopbackTest, ProcTableOwnerLookup)
{
    sockaddr_storage local{}, remote{};
    auto &l = reinterpret_cast<sockaddr_in &>(local);
    auto &r = reinterpret_cast<sockaddr_in &>(remote);
    l.sin_family = r.sin_family = AF_INET;
    l.sin_addr.s_addr = r.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l.sin_port = htons(7401);
    r.sin_port = htons(50000);
    const std::string head =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    // State 01 is an established connection and 0A a listener. The exact pair names the owner in
    // the first row; without it, a listener on the port does, on loopback or on every address.
    // 1CEA is port 7402, so that row matches nothing and gives -1.
    const struct {
        const char *name;
        std::string table;
        long owner;
    } cases[] = {
        {"the accepted socket",
         head + "   0: 0100007F:1CE9 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1001 "
                "0 1 1\n",
         1001},
        {"only the listener",
         head + "   0: 0100007F:1CE9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002 "
                "0 1 1\n",
         1002},
        {"a listener on every address",
         head + "   0: 00000000:1CE9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003 "
                "0 1 1\n",
         1003},
        {"another port", head + "   0: 0100007F:1CEA 00000000:0000 0A 0:0 00:0 0  1004 0 1 1\n", -1},
        {"garbage", head + "nothing here\n\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kiv::web::tcp_owner_in_table(c.table, local, remote), c.owner);
    }
}

TEST(ConnectionFolderTest, FolderTable)
{
    // Each row prepares the folder before listening starts and says whether the start must
    // succeed.
    const struct {
        const char *name;
        std::function<void(const std::string &folder)> prepare;
        bool listens;
    } cases[] = {
        {"missing: made private", [](const std::string &) {}, true},
        {"mode 0755", [](const std::string &f) { mkdir(f.c_str(), 0755); chmod(f.c_str(), 0755); },
         false},
        {"owned by another user",
         [](const std::string &f) {
             mkdir(f.c_str(), 0700);
             // Giving the folder to someone else would need root, so the expected owner is moved
             // by one instead and our own folder looks foreign.
             kiv::web::set_expected_owner_for_tests(long(geteuid()) + 1);
         },
         false},
        {"a symbolic link to a private folder",
         [](const std::string &f) {
             // The target is private and ours, so the link itself is the only reason to refuse.
             mkdir((f + "-real").c_str(), 0700);
             symlink((f + "-real").c_str(), f.c_str());
         },
         false},
        {"a regular file at the socket path",
         [](const std::string &f) {
             // The folder is in order here; the obstacle is the file, which must not be removed to
             // make room for a socket.
             mkdir(f.c_str(), 0700);
             std::ofstream(f + "/sock") << "keep me";
         },
         false},
        {"our stale socket",
         [](const std::string &f) {
             // Binding and closing leaves a socket file that nobody listens on. The start has to
             // replace it rather than fail because the path is taken.
             mkdir(f.c_str(), 0700);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::strcpy(addr.sun_path, (f + "/sock").c_str());
             bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
             close(fd);
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        webtest::RuntimeFolder runtime;
        kivtest::PostRecorder recorder;
        const std::string folder = runtime.socket_folder();
        c.prepare(folder);
        EchoServer server;
        object *x = new_client();
        const long rc = start_listening(x, S("sock"), server.handler);
        // Reset straight after the start, before any check can leave the test, because the setting
        // would otherwise carry over to the next row and to later tests.
        kiv::web::set_expected_owner_for_tests(-1);
        EXPECT_EQ(rc == 0, c.listens);
        struct stat st;
        if (c.listens) {
            ASSERT_EQ(lstat(folder.c_str(), &st), 0);
            // Holds for both accepted rows: the folder made by the start and the one that was
            // there already.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            // Connecting by the same short name shows that both sides work out the same path and
            // that the listener answers there.
            object *client = new_client();
            EXPECT_EQ(tcpconnection_connect(client, gensym("sock")), 0);
            object_free(client);
        } else if (std::string(c.name) == "a regular file at the socket path") {
            std::ifstream kept(folder + "/sock");
            std::string text;
            std::getline(kept, text);
            EXPECT_EQ(text, "keep me");
        } else {
            // Reached by the rows where the folder itself is at fault: its mode, its owner or the
            // link.
            EXPECT_TRUE(has_row(recorder, "kiv: unsafe socket folder " + folder));
        }
        object_free(x);
        // The connect side checks the folder too.
        if (!c.listens && std::string(c.name) == "mode 0755") {
            object *client = new_client();
            EXPECT_EQ(tcpconnection_connect(client, gensym("sock")), -1);
            object_free(client);
        }
    }
}

TEST(ConnectionFolderTest, SocketPathsPastSunPathAreRefused)
{
    webtest::RuntimeFolder runtime;
    kivtest::PostRecorder recorder;
    EchoServer server;
    const std::string base = runtime.path() + "/";
    // sun_path has 108 bytes on Linux including the terminating zero, so 107 characters just fit
    // and 108 do not. The name is padded with p to the exact size: a base of 20 characters gets 87
    // of them.
    for (const size_t size : {size_t(107), size_t(108)}) {
        SCOPED_TRACE(size);
        const std::string path = base + std::string(size - base.size(), 'p');
        ASSERT_EQ(path.size(), size);
        object *x = new_client();
        // The path must be used as given, or the folder prefix would change the length under test.
        object_attr_setlong(x, gensym("wantsprefix"), 0);
        EXPECT_EQ(start_listening(x, S(path.c_str()), server.handler) == 0, size == 107);
        object_free(x);
        struct stat st;
        EXPECT_NE(lstat(path.c_str(), &st), 0);   // removed at stop, or never made
    }
}

TEST(ConnectionFolderTest, TokenFileIsPrivateAndStable)
{
    webtest::RuntimeFolder runtime;
    std::string first, second;
    ASSERT_TRUE(kiv::web::user_token(first));
    ASSERT_TRUE(kiv::web::user_token(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 64u);
    struct stat st;
    // lstat does not follow a link, so a link in place of the file would fail the check for a
    // regular file.
    ASSERT_EQ(lstat((runtime.socket_folder() + "/token").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConnectionFolderTest, UnsafeTokenFileIsNotUsed)
{
    webtest::RuntimeFolder runtime;
    kivtest::PostRecorder recorder;
    const std::string folder = runtime.socket_folder();
    // The folder is private, so the file's mode is the only thing left to object to.
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/token") << std::string(64, 'a');
    chmod((folder + "/token").c_str(), 0644);
    std::string token;
    EXPECT_FALSE(kiv::web::user_token(token));
    EXPECT_TRUE(has_row(recorder, "kiv: unsafe token file"));
    // The text equals the file's contents exactly and is still rejected, because a file that
    // others can read gives no token to compare with.
    EXPECT_EQ(kivremote_checktoken(std::string(64, 'a').c_str()), 0);
}

TEST(ConnectionFolderTest, ConstantTimeCompareTable)
{
    // The rows are an equal pair, a difference in the last character, a shorter text, an empty one
    // and a null, which counts as unequal.
    EXPECT_TRUE(kiv::web::equal_in_constant_time("abc", "abc"));
    EXPECT_FALSE(kiv::web::equal_in_constant_time("abc", "abd"));
    EXPECT_FALSE(kiv::web::equal_in_constant_time("abc", "ab"));
    EXPECT_FALSE(kiv::web::equal_in_constant_time("", "a"));
    EXPECT_FALSE(kiv::web::equal_in_constant_time(nullptr, "a"));
}

TEST(ConnectionPeerTest, LocalPeerOfAnotherUserIsClosed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root to connect as another user";
    webtest::RuntimeFolder runtime;
    EchoServer server;
    // A folder the other user can reach, and a socket it may connect to.
    char open_folder[] = "/tmp/kivpeer-XXXXXX";
    ASSERT_NE(mkdtemp(open_folder), nullptr);
    chmod(open_folder, 0777);
    const std::string path = std::string(open_folder) + "/sock";
    object *x = new_client();
    object_attr_setlong(x, gensym("wantsprefix"), 0);
    ASSERT_EQ(start_listening(x, S(path.c_str()), server.handler), 0);
    // Connecting to a local socket needs write permission on its file. With this and the open
    // folder, the file modes let the other user in, so only the peer check can turn it away.
    chmod(path.c_str(), 0777);
    // The child's exit code tells the parent what happened: 2 for failing to change user, 3 for no
    // connection, 4 for a byte received and 0 for the expected close. The group is changed first
    // because after setuid the process may no longer do so.
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed, so the copied path is already terminated.
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            _exit(3);
        // The zero at the end of the literal is not sent. MSG_NOSIGNAL matters because the server
        // may have closed already, and a SIGPIPE would kill the child before it can report an exit
        // code.
        const char request[] = "remote message hello\r\n";
        (void)!send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char byte;
        // Closed without a reply: the end, or a reset for the unread request.
        _exit(read(fd, &byte, 1) <= 0 ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The peer was turned away before the handler was called, not by the handler.
    EXPECT_EQ(server.handled, 0);
    object_free(x);
    // rmdir works only on an empty folder, so the listener has to be freed first to take its
    // socket file away.
    rmdir(open_folder);
}

TEST(ConnectionThreadTest, PeersPastTheLimitAreClosedAndTheOthersTimeOut)
{
    // Held at the gate, the 64 handlers stay active however small the
    // time-out; once let through, each finds its deadline passed.
    webtest::TimeoutSetting timeout(50);
    kivtest::PostRecorder recorder;
    std::mutex gate_lock;
    std::condition_variable gate;
    // Guarded by gate_lock; the handlers wait until it turns true.
    bool open = false;
    std::atomic<int> entered{0}, left{0};
    object *handler = webtest::new_handler([&](object *conn) {
        // Counted before the gate, so the test can see that all 64 places are taken while none is
        // given back.
        ++entered;
        {
            std::unique_lock<std::mutex> hold(gate_lock);
            // The condition is tested again on each wake-up, so a handler that reaches the gate
            // after the notification does not wait forever.
            gate.wait(hold, [&] { return open; });
        }
        symbol *s = nullptr;
        // No client sends a byte, so the read can end only with a failure at the deadline.
        EXPECT_EQ(kivremote_doreadmessage(conn, &s, nullptr, nullptr, nullptr, nullptr, nullptr),
                  -1);
        object_free(conn);
        ++left;
    });
    {
        // The inner block destroys the listener before the handler is freed and before the locals
        // that the lambda refers to go away.
        webtest::TcpListener listener(handler);
        std::vector<int> clients;
        // One more than the limit. The connect succeeds for the last one too, because the system
        // completes it before the server decides; the refusal shows later as an ended stream.
        for (int i = 0; i < 65; ++i) {
            const int fd = raw_connect(listener.port);
            ASSERT_GE(fd, 0);
            clients.push_back(fd);
        }
        ASSERT_TRUE(eventually([&] { return entered == 64; }));
        // The 65th was closed at once: its socket reads as ended.
        ASSERT_TRUE(eventually([&] {
            int ended = 0;
            for (int fd : clients) {
                // A poll that does not wait and a peek that takes nothing let this count be
                // repeated. Exactly one stream may have ended, as the other 64 are held at the
                // gate.
                pollfd p{fd, POLLIN, 0};
                char byte;
                if (poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_PEEK) == 0)
                    ++ended;
            }
            return ended == 1;
        }));
        int lines = 0;
        for (const std::string &text : recorder.texts())
            lines += text.find("more than 64 peers at once") != std::string::npos;
        EXPECT_EQ(lines, 1);
        // The others send nothing: with the small time-out every handler ends.
        {
            // Changed under the lock, or a handler between its test of the flag and its sleep
            // could miss the notification.
            std::lock_guard<std::mutex> hold(gate_lock);
            open = true;
        }
        gate.notify_all();
        ASSERT_TRUE(eventually([&] { return left == 64; }));
        // Places have become free by now, yet the count stays at 64: the refused peer was closed
        // and not queued.
        EXPECT_EQ(entered, 64);
        for (int fd : clients)
            close(fd);
    }
    webtest::free_handler(handler);
}

TEST(ConnectionThreadTest, PeerThatNeverClosesAfterTheReplyFreesItsThread)
{
    webtest::RuntimeFolder runtime;
    // Long enough for the request on a loaded machine; the wait after the
    // reply is what ends at it.
    webtest::TimeoutSetting timeout(1000);
    EchoServer server;
    webtest::TcpListener listener(server.handler);
    object *x = new_client();
    ASSERT_EQ(tcpconnection_connect(x, gensym(listener.address().c_str())), 0);
    ASSERT_EQ(kivremote_sendmessage(x, gensym("ping"), 0, nullptr, 0, 0, nullptr), 0);
    symbol *s = nullptr;
    ASSERT_EQ(kivremote_doreadmessage(x, &s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(s->name, "ping_response");
    // The client keeps its end open; the server's wait ends at the time-out.
    ASSERT_TRUE(eventually([&] { return server.finished == 1; }));
    // The client was still connected after the handler finished, so it was the time-out that ended
    // the server's wait.
    EXPECT_EQ(tcpconnection_isconnected(x), 1);
    object_free(x);
}

TEST(ConnectionListenTest, StartAndStopEdgeCases)
{
    EchoServer server;
    object *x = new_client();
    // Stopping with no listener counts as success, unlike disconnecting without a connection,
    // which gives -1 further down.
    EXPECT_EQ(tcpconnection_stoplistening(x), 0);
    atom one = L(0);
    EXPECT_EQ(tcpconnection_startlistening(x, gensym("startlistening"), 1, &one), -1);
    // Two atoms, but the second is a number where the handler object belongs.
    atom no_handler[2] = {L(0), L(5)};
    EXPECT_EQ(tcpconnection_startlistening(x, gensym("startlistening"), 2, no_handler), -1);
    // Listening twice stops the first listener.
    ASSERT_EQ(start_listening(x, L(0), server.handler), 0);
    ASSERT_EQ(start_listening(x, L(0), server.handler), 0);
    // One stop is enough after two starts, and a second stop is harmless.
    EXPECT_EQ(tcpconnection_stoplistening(x), 0);
    EXPECT_EQ(tcpconnection_stoplistening(x), 0);
    // The messages by name, as the protocol sends them.
    EXPECT_EQ(call(x, "isconnected"), 0);
    EXPECT_EQ(call(x, "disconnect"), -1);
    object_free(x);
}

TEST(ConnectionPipeTest, RequestAndReplyOverANamedPipe)
{
    webtest::RuntimeFolder runtime;
    EchoServer server;
    object *listener = static_cast<object *>(namedpipeconnection_new());
    atom av[2] = {S("kivpipe"), O(server.handler)};
    ASSERT_EQ(namedpipeconnection_startlistening(listener, gensym("startlistening"), 2, av), 0);
    // The second round shows that the listener takes another client once the first has gone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        object *client = static_cast<object *>(namedpipeconnection_new());
        // Starting to listen returns before the pipe is ready, so the first attempts may fail and
        // are repeated.
        ASSERT_TRUE(eventually([&] {
            return namedpipeconnection_connect(client, gensym("kivpipe")) == 0;
        }));
        EXPECT_EQ(namedpipeconnection_peercheck(client), 1);
        ASSERT_EQ(kivremote_sendmessage(client, gensym("pipe"), 0, nullptr, 0, 4, "data"), 0);
        symbol *s = nullptr;
        long length = 0;
        char *content = nullptr;
        ASSERT_EQ(kivremote_doreadmessage(client, &s, nullptr, nullptr, nullptr, &length, &content),
                  0);
        EXPECT_STREQ(s->name, "pipe_response");
        EXPECT_EQ(std::string(content, size_t(length)), "data");
        sysmem_freeptr(content);
        // Freeing the client ends the handler's wait. The count goes on across rounds, hence round
        // + 1 below.
        object_free(client);
        ASSERT_TRUE(eventually([&] { return server.finished == round + 1; }));
    }
    std::string mine;
    ASSERT_TRUE(kiv::web::user_token(mine));
    {
        std::lock_guard<std::mutex> hold(server.lock);
        EXPECT_EQ(server.last_token, mine);
    }
    object_free(listener);
    struct stat st;
    // Freeing the listener must also remove the pipe file from the socket folder.
    EXPECT_NE(lstat((runtime.socket_folder() + "/kivpipe_in").c_str(), &st), 0);
}

TEST(ConnectionPipeTest, HeldByteComesFirst)
{
    webtest::RuntimeFolder runtime;
    std::atomic<int> done{0};
    std::string got1, got4;
    object *handler = webtest::new_handler([&](object *conn) {
        char one[1], four[4];
        // Both reads must return the full amount asked for, and the bytes must keep their order:
        // "abcde" arrives as "a" and then "bcde".
        EXPECT_EQ(namedpipeconnection_read(conn, one, 1), 1);
        EXPECT_EQ(namedpipeconnection_read(conn, four, 4), 4);
        // These strings need no lock: they are written before the atomic counter rises, and the
        // test reads them only after it has seen that.
        got1.assign(one, 1);
        got4.assign(four, 4);
        object_free(conn);
        ++done;
    });
    object *listener = static_cast<object *>(namedpipeconnection_new());
    atom av[2] = {S("held"), O(handler)};
    ASSERT_EQ(namedpipeconnection_startlistening(listener, gensym("startlistening"), 2, av), 0);
    object *client = static_cast<object *>(namedpipeconnection_new());
    ASSERT_TRUE(eventually([&] { return namedpipeconnection_connect(client, gensym("held")) == 0; }));
    ASSERT_EQ(namedpipeconnection_write(client, "abcde", 5), 5);
    ASSERT_TRUE(eventually([&] { return done == 1; }));
    EXPECT_EQ(got1, "a");
    EXPECT_EQ(got4, "bcde");
    object_free(client);
    object_free(listener);
    webtest::free_handler(handler);
}

TEST(ConnectionPipeTest, BadNamesAndMissingPipesFail)
{
    webtest::RuntimeFolder runtime;
    kivtest::PostRecorder recorder;
    object *x = static_cast<object *>(namedpipeconnection_new());
    EXPECT_EQ(namedpipeconnection_connect(x, gensym("nobody_listens")), -1);
    EXPECT_EQ(namedpipeconnection_connect(x, gensym("../up")), -1);
    // The object passed as handler is a real one, so the slash in the name is what makes the start
    // fail.
    atom av[2] = {S("a/b"), O(x)};
    EXPECT_EQ(namedpipeconnection_startlistening(x, gensym("startlistening"), 2, av), -1);
    EXPECT_EQ(namedpipeconnection_stoplistening(x), 0);
    // A pipe that cannot be made: the listener stops with one line.
    const std::string folder = runtime.socket_folder();
    // A regular file takes the place where the listener would make its pipe.
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/blocked_in") << "a file";
    atom blocked[2] = {S("blocked"), O(x)};
    // The start still succeeds because the pipe is made afterwards by the listener, so the posted
    // line is the only sign of the failure.
    ASSERT_EQ(namedpipeconnection_startlistening(x, gensym("startlistening"), 2, blocked), 0);
    ASSERT_TRUE(eventually([&] { return has_row(recorder, "namedpipeconnection: cannot make the pipe blocked"); }));
    // Stopped before the lines are counted, so the listener cannot add one later. A single line
    // shows that it does not keep trying.
    EXPECT_EQ(namedpipeconnection_stoplistening(x), 0);
    int lines = 0;
    for (const std::string &text : recorder.texts())
        lines += text.find("cannot make the pipe") != std::string::npos;
    EXPECT_EQ(lines, 1);
    object_free(x);
}

namespace {
// The callback captures nothing, so its counter has to live outside the test, which sets it back
// to 0 at the start.
std::atomic<int> g_served{0};
} // namespace

TEST(ConnectionLoopbackTest, MainThreadReadServesTheServerWhileItWaits)
{
    webtest::RuntimeFolder runtime;
    EchoServer server;
    webtest::TcpListener listener(server.handler);
    g_served = 0;
    // The argument 1 marks a call made from inside a read.
    kivserver_setservice([]() -> long { return 0; }, [](long fromread) {
        EXPECT_EQ(fromread, 1);
        ++g_served;
    });
    object *x = new_client();
    ASSERT_EQ(tcpconnection_connect(x, gensym(listener.address().c_str())), 0);
    ASSERT_EQ(kivremote_sendmessage(x, gensym("wait"), 0, nullptr, 0, 0, nullptr), 0);
    symbol *s = nullptr;
    // The handler's reply takes a moment, and during that wait the read must call the service
    // function.
    ASSERT_EQ(kivremote_readmessage(x, &s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The callbacks belong to the whole process and are taken out before the checks, so later
    // reads do not call them.
    kivserver_setservice(nullptr, nullptr);
    EXPECT_STREQ(s->name, "wait_response");
    // How often it runs depends on how long the reply takes, so only a minimum is checked.
    EXPECT_GE(g_served, 1);
    object_free(x);
}

TEST(ConnectionListenTest, HandlerWithoutTheMessageGetsNothingAndThePeerIsClosed)
{
    object *not_a_handler = new_client();   // answers no "handleconnection"
    webtest::TcpListener listener(not_a_handler);
    const int fd = raw_connect(listener.port);
    ASSERT_GE(fd, 0);
    char byte;
    // This read blocks until the server acts. The result 0 means an orderly close with no byte
    // sent before it.
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
    object_free(not_a_handler);
}
