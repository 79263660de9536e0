// URL requests against a small HTTP server on the loopback interface that
// each test starts: statuses, bodies and headers reaching the receiver on
// the main thread, POST bodies and their types, parameters, refusals, and
// freeing while the network is silent; https against openssl's TLS server,
// untrusted and trusted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "web/jurl.h"
#include "web/web_support.h"

using kivtest::M;

namespace {

// ---------------------------------------------------------------- server

struct Seen {
    std::string head; // request line and headers
    std::string body;
};

// Answers by path: /ok 200 "hello" with "X-Kiv: yes"; /missing 404;
// /fail 500; /echo 200 with the request itself as the body; /hang never;
// /huge 65 MB. Records every request it read.
class HttpServer {
public:
    HttpServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 16);
        accept_ = std::thread([this] { accept_loop(); });
    }
    ~HttpServer()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        accept_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int c : open_)
                shutdown(c, SHUT_RDWR);
        }
        // No worker is added once the accepting thread has ended.
        for (std::thread &t : workers_)
            t.join();
    }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    // The length a request's head announces, 0 for none.
    static size_t content_length(const std::string &head)
    {
        std::string lower = head;
        for (char &ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const std::string name = "\r\ncontent-length:";
        const size_t at = lower.find(name);
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
    }

private:
    void accept_loop()
    {
        while (!stop_) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(c);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }
    static void send_all(int c, const std::string &bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    }
    static std::string answer(int status, const std::string &body, const std::string &extra = "")
    {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    }
    void answer_one(int c)
    {
        std::string in;
        char buf[4096];
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            in.append(buf, size_t(n));
        }
        Seen s{in.substr(0, end), in.substr(end + 4)};
        // The body may come in a later packet than the head: it is read to
        // the length announced, whatever the case of the header's name
        // ("Content-length" is what the toolkit writes).
        const size_t want = content_length(s.head);
        while (s.body.size() < want) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            s.body.append(buf, size_t(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(s);
        }
        const std::string path = s.head.substr(s.head.find(' ') + 1,
                                               s.head.find(' ', s.head.find(' ') + 1) -
                                                   s.head.find(' ') - 1);
        if (path.rfind("/ok", 0) == 0)
            send_all(c, answer(200, "hello", "X-Kiv: yes\r\n"));
        else if (path.rfind("/missing", 0) == 0)
            send_all(c, answer(404, "nope"));
        else if (path.rfind("/fail", 0) == 0)
            send_all(c, answer(500, "broken"));
        else if (path.rfind("/echo", 0) == 0)
            send_all(c, answer(200, s.head + "\n\n" + s.body));
        else if (path.rfind("/huge", 0) == 0) {
            const size_t total = 65u * 1024 * 1024;
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                            "\r\nConnection: close\r\n\r\n");
            const std::string chunk(1 << 20, 'x');
            for (size_t sent = 0; sent < total && !stop_; sent += chunk.size())
                send_all(c, chunk);
        } else if (path.rfind("/hang", 0) == 0) {
            while (!stop_ && recv(c, buf, sizeof buf, 0) > 0) {
            }
        }
    }
    void serve(int c)
    {
        answer_one(c);
        // Forgotten before it is closed: the number may be reused at once,
        // and the destructor's shutdown must not reach whatever gets it.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::erase(open_, c);
        }
        close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accept_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::vector<Seen> seen_;
};

// -------------------------------------------------------------- receiver

struct Answer {
    std::string selector;
    std::string body;
    std::map<std::string, std::string> headers;
    long status = -1;
    bool on_main = false;
    bool had_table = false;
};

struct Receiver {
    object ob;
    std::vector<Answer> *answers;
};

kivclass *s_receiver = nullptr;

void record(Receiver *x, const char *selector, object *, const char *body, _hashtab *headers,
            long status)
{
    Answer a;
    a.selector = selector;
    a.body = body ? body : "(null)";
    a.status = status;
    a.on_main = juce::MessageManager::getInstance()->isThisTheMessageThread();
    a.had_table = headers != nullptr;
    if (headers) {
        long count = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(headers, &count, &keys);
        for (long i = 0; i < count; i++) {
            symbol *v = nullptr;
            hashtab_lookupsym(headers, keys[i], &v);
            std::string key = keys[i]->name;
            for (char &ch : key)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            a.headers[key] = v ? v->name : "";
        }
        if (keys)
            sysmem_freeptr(keys);
    }
    x->answers->push_back(a);
}

void on_response(Receiver *x, object *j, const char *body, _hashtab *h, long status)
{
    record(x, "response", j, body, h, status);
}

void on_custom(Receiver *x, object *j, const char *body, _hashtab *h, long status)
{
    record(x, "custom", j, body, h, status);
}

class Jurl : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        jurl_initclass();
        if (!s_receiver) {
            s_receiver = class_new("jurltest_receiver", nullptr, nullptr, long(sizeof(Receiver)),
                                   nullptr, 0);
            class_addmethod(s_receiver, M(on_response), "response", A_CANT, 0);
            class_addmethod(s_receiver, M(on_custom), "custom", A_CANT, 0);
            class_register(gensym("nobox"), s_receiver);
        }
        receiver = reinterpret_cast<Receiver *>(object_alloc(s_receiver));
        receiver->answers = &answers;
        j = object_new(gensym("nobox"), gensym("jurl"));
        ASSERT_NE(j, nullptr);
    }
    void TearDown() override
    {
        if (j)
            object_free(j);
        if (receiver)
            object_free(receiver);
    }

    // A request dictionary; the receiver when asked.
    _dictionary *request(const std::string &url, bool with_receiver = true)
    {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("url"), gensym(url.c_str()));
        if (with_receiver)
            dictionary_appendobject_flags(d, gensym("receiver"), &receiver->ob,
                                          DICTIONARY_ENTRY_NOFREE);
        return d;
    }
    void send(_dictionary *d, char **out = nullptr)
    {
        object_method(j, gensym("dictionary"), d, out);
        object_free(d);
    }
    // Runs the message loop until n answers arrived (or a minute passed).
    bool answered(size_t n = 1)
    {
        return webtest::eventually([&] {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            return answers.size() >= n;
        });
    }

    HttpServer server;
    std::vector<Answer> answers;
    Receiver *receiver = nullptr;
    void *j = nullptr;
};

} // namespace

TEST_F(Jurl, StatusesBodiesAndHeadersReachTheReceiverOnTheMainThread)
{
    struct Case {
        const char *path;
        long status;
        const char *body;
    } cases[] = {{"/ok", 200, "hello"}, {"/missing", 404, "nope"}, {"/fail", 500, "broken"}};
    for (const Case &c : cases) {
        answers.clear();
        send(request(server.url(c.path)));
        ASSERT_TRUE(answered()) << c.path;
        const Answer &a = answers[0];
        EXPECT_EQ(a.selector, "response");
        EXPECT_EQ(a.status, c.status) << c.path;
        EXPECT_EQ(a.body, c.body) << c.path;
        EXPECT_TRUE(a.on_main);
        EXPECT_EQ(a.headers.count("connection") ? a.headers.at("connection") : "", "close");
        EXPECT_EQ(a.headers.count("x-kiv"), std::strcmp(c.path, "/ok") == 0 ? 1u : 0u);
    }
}

TEST_F(Jurl, ClosedPortGivesStatusZeroAndAnErrorHeader)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s); // nothing listens there now
    send(request("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ok"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(answers[0].status, 0);
    EXPECT_EQ(answers[0].body, "");
    ASSERT_EQ(answers[0].headers.size(), 1u);
    EXPECT_FALSE(answers[0].headers["error"].empty());
}

TEST_F(Jurl, PostCarriesItsBodyAndType)
{
    struct Case {
        const char *mime; // null: not given
        const char *expected;
    } cases[] = {{nullptr, "application/json"}, {"text/plain", "text/plain"}};
    for (const Case &c : cases) {
        answers.clear();
        _dictionary *d = request(server.url("/echo"));
        dictionary_appendstring(d, gensym("postdata"), "{\"a\": 1}");
        if (c.mime)
            dictionary_appendstring(d, gensym("postdatamimetype"), c.mime);
        dictionary_appendsym(d, gensym("receiver_method"), gensym("custom"));
        send(d);
        ASSERT_TRUE(answered());
        EXPECT_EQ(answers[0].selector, "custom");
        const Seen seen = server.seen().back();
        EXPECT_EQ(seen.head.rfind("POST /echo", 0), 0u) << seen.head;
        EXPECT_EQ(HttpServer::content_length(seen.head), 8u) << seen.head;
        EXPECT_NE(seen.head.find(std::string("Content-Type: ") + c.expected), std::string::npos)
            << seen.head;
        EXPECT_EQ(seen.head.find("x-www-form-urlencoded"), std::string::npos) << seen.head;
        EXPECT_EQ(seen.body, "{\"a\": 1}");
    }
}

TEST_F(Jurl, ParamsGoInDictionaryOrderWithTheirWholeText)
{
    _dictionary *d = request(server.url("/echo"));
    _dictionary *params = dictionary_new();
    dictionary_appendlong(params, gensym("zeta"), 3);
    dictionary_appendfloat(params, gensym("alpha"), 2.5);
    dictionary_appendsym(params, gensym("mid"), gensym("two words"));
    dictionary_appenddictionary(d, gensym("params"), &params->ob);
    send(d);
    ASSERT_TRUE(answered());
    const std::string line = server.seen().back().head;
    EXPECT_EQ(line.rfind("GET /echo?zeta=3&alpha=2.5&mid=two", 0), 0u) << line;
    EXPECT_NE(line.find("words"), std::string::npos);
}

TEST_F(Jurl, RefusalsAreReported)
{
    kivtest::PostRecorder recorder;
    _dictionary *none = dictionary_new();
    send(none);
    send(request(server.url("/hang")));
    send(request(server.url("/ok"))); // while the first still runs
    std::vector<std::string> texts = recorder.texts();
    auto has = [&](const char *part) {
        for (const std::string &t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("dictionary: no url"));
    EXPECT_TRUE(has("url is busy"));
    EXPECT_TRUE(answers.empty());
}

TEST_F(Jurl, FreedReceiverIsNotCalled)
{
    send(request(server.url("/ok")));
    object_free(receiver);
    receiver = nullptr;
    // Once the jurl takes a new request its worker has posted the answer,
    // so a message posted after that is handled after the answer.
    std::atomic<bool> marker{false};
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("url"), gensym(server.url("/ok").c_str()));
    char *text = nullptr;
    ASSERT_TRUE(webtest::eventually([&] {
        kivtest::PostRecorder r;
        object_method(j, gensym("dictionary"), d, &text);
        return text != nullptr;
    }));
    sysmem_freeptr(text);
    object_free(d);
    juce::MessageManager::callAsync([&] { marker = true; });
    ASSERT_TRUE(webtest::eventually([&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        return marker.load();
    }));
    EXPECT_TRUE(answers.empty());
}

TEST_F(Jurl, FreeingWhileTheServerIsSilentReturnsAtOnce)
{
    send(request(server.url("/hang")));
    ASSERT_TRUE(webtest::eventually([&] { return !server.seen().empty(); }));
    object_free(j); // would hang the test if it waited for the answer
    j = nullptr;
    SUCCEED();
}

TEST_F(Jurl, SynchronousFormAnswersTheBodyOrNothing)
{
    struct Case {
        const char *path;
        const char *text; // null: no text
    } cases[] = {{"/ok", "hello"}, {"/missing", nullptr}, {"/huge", nullptr}};
    for (const Case &c : cases) {
        char *text = reinterpret_cast<char *>(1);
        send(request(server.url(c.path), false), &text);
        if (c.text) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
            sysmem_freeptr(text);
        } else {
            EXPECT_EQ(text, nullptr) << c.path;
        }
    }
}

TEST_F(Jurl, ResponseOverTheBoundIsAFailureWithItsStatus)
{
    send(request(server.url("/huge")));
    ASSERT_TRUE(answered());
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "");
    EXPECT_EQ(answers[0].headers["error"], "response too large");
}

// ------------------------------------------------------------------ https

namespace {

bool run(const std::string &command)
{
    return std::system(command.c_str()) == 0;
}

// openssl's own TLS server on a free loopback port, answering every request
// with its status page, under a throw-away certificate for 127.0.0.1 made
// in a folder of its own in the test's sandbox. Not ready where openssl is
// missing (have_openssl) or when it could not be set up.
class TlsServer {
public:
    static bool have_openssl() { return run("openssl version >/dev/null 2>&1"); }

    TlsServer()
    {
        std::string dir = kivtest::sandbox() + "/tlsXXXXXX";
        if (!mkdtemp(dir.data()))
            return;
        folder_ = dir;
        if (!have_openssl())
            return;
        const std::string cert = folder_ + "/cert.pem", key = folder_ + "/key.pem";
        if (!run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                 " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                 key + "' -out '" + cert + "' >/dev/null 2>&1"))
            return;
        const std::string out = folder_ + "/server.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                              cert.c_str(), "-key", key.c_str(), "-www", nullptr};
        const int failed = posix_spawnp(&pid_, "openssl", &actions, nullptr,
                                        const_cast<char *const *>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed) {
            pid_ = -1;
            return;
        }
        // The server names its port once it listens, or ends.
        const std::string prefix = "ACCEPT 127.0.0.1:";
        webtest::eventually([&] {
            const std::string text = kivtest::read_file(out);
            if (const size_t at = text.find(prefix); at != std::string::npos &&
                                                     text.find('\n', at) != std::string::npos)
                port_ = std::atoi(text.c_str() + at + prefix.size());
            return port_ > 0 || waitpid(pid_, nullptr, WNOHANG) == pid_;
        });
    }
    ~TlsServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    bool ready() const { return port_ > 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    // A folder laid out as the system's trusted certificates, holding this
    // server's alone.
    std::string trust_store() const
    {
        const std::string store = folder_ + "/trust";
        std::filesystem::create_directory(store);
        std::filesystem::copy_file(folder_ + "/cert.pem", store + "/ca-certificates.crt");
        if (!run("openssl rehash '" + store + "' >/dev/null 2>&1"))
            return "";
        return store;
    }
    const std::string &folder() const { return folder_; }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The mount namespace that puts a trust store in the system's place for
// one command: a user namespace of its own where the test is not root.
std::string private_mounts()
{
    return geteuid() == 0 ? "unshare --mount" : "unshare --map-root-user --mount";
}

} // namespace

// No certificate was ever trusted here: the exchange ends in the
// handshake, which a receiver hears as a transport failure.
TEST_F(Jurl, HttpsFromAServerNobodyTrustsIsRefused)
{
    if (!TlsServer::have_openssl())
        GTEST_SKIP() << "no openssl to make a TLS server with";
    TlsServer tls;
    ASSERT_TRUE(tls.ready()) << "openssl could not make its certificate or start its server";
    send(request(tls.url()));
    ASSERT_TRUE(answered());
    EXPECT_EQ(answers[0].status, 0);
    EXPECT_EQ(answers[0].body, "");
    ASSERT_EQ(answers[0].headers.size(), 1u);
    EXPECT_FALSE(answers[0].headers["error"].empty());
    char *text = reinterpret_cast<char *>(1);
    send(request(tls.url(), false), &text);
    EXPECT_EQ(text, nullptr);
}

// The second program's request, run only when the first names the address:
// with the server's certificate in the place of the system's trusted ones.
TEST_F(Jurl, DISABLED_HttpsStage)
{
    const char *url = std::getenv("KIV_JURL_HTTPS_URL");
    ASSERT_NE(url, nullptr);
    send(request(url));
    ASSERT_TRUE(answered());
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].headers.count("error"), 0u);
    EXPECT_NE(answers[0].body.find("<HTML>"), std::string::npos) << answers[0].body;
}

// The same server once its certificate is the one the system trusts: a
// second run of this program, in a mount namespace where the trust store
// holds only that certificate, fetches the page.
TEST_F(Jurl, HttpsFromATrustedServerIsFetched)
{
    if (!TlsServer::have_openssl())
        GTEST_SKIP() << "no openssl to make a TLS server with";
    TlsServer tls;
    ASSERT_TRUE(tls.ready()) << "openssl could not make its certificate or start its server";
    if (!run(private_mounts() + " true >/dev/null 2>&1"))
        GTEST_SKIP() << "no mount namespace can be made here";
    const std::string store = tls.trust_store();
    ASSERT_FALSE(store.empty());
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string log = tls.folder() + "/stage.log";
    const std::string command =
        "KIV_JURL_HTTPS_URL='" + tls.url() + "' " + private_mounts() +
        " sh -c 'mount --bind \"$0\" /etc/ssl/certs && exec \"$1\""
        " --gtest_also_run_disabled_tests --gtest_brief=1"
        " --gtest_filter=Jurl.DISABLED_HttpsStage' '" +
        store + "' '" + self + "' >'" + log + "' 2>&1";
    EXPECT_TRUE(run(command)) << kivtest::read_file(log);
}
