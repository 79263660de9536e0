// The interprocess connection wrapper against the windowing library's own
// connection server: round trips, reconnection, a peer that does not
// listen, and frames beyond the bound.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "kiv.h"
#include "support/kernel_fixture.h"
#include "web/ipcwrapper.h"
#include "web/web_support.h"

using kivtest::M;

namespace {

// A real connection server and the wrapper under test run in one process, and each test moves
// texts between them. Server callbacks append to vectors under one mutex, while texts for the
// wrapper's owner land in the fixture's got through handlemessage. Nearly every wait goes through
// pump_until, which runs the message loop between checks, so a test must wait for a state before
// it acts on it. The accept count shows whether a send reused a connection or opened a new one.
class Server;

class PeerConnection : public juce::InterprocessConnection {
public:
    // With false, callbacks run on the connection's own thread instead of the message thread,
    // hence the locking in messageReceived. The magic number has to match the sender's, or the
    // frame is rejected.
    explicit PeerConnection(Server &s) : juce::InterprocessConnection(false, IPCWRAPPER_MAGIC), server(s) {}
    // Disconnecting here stops the connection's thread while the overrides it may call still
    // exist; the base destructor would be too late.
    ~PeerConnection() override { disconnect(); }
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const juce::MemoryBlock &m) override;
    Server &server;
};

class Server : public juce::InterprocessConnectionServer {
public:
    Server()
    {
        // Takes the first port from 47000 that can be bound, so port names the listening one. If
        // 47000 is taken and 47001 is free, the loop ends with 47001.
        for (port = 47000; port < 47400 && !beginWaitingForSocket(port, "127.0.0.1"); port++) {
        }
    }
    ~Server() override
    {
        // Stopped before the mutex is taken: the accepting thread locks it in
        // createConnectionObject, and waiting for that thread with the mutex held could block
        // both.
        stop();
        std::lock_guard<std::mutex> lock(mutex);
        peers.clear();
    }
    // Called on the server's thread for each accepted client. The Server keeps ownership, and
    // entries stay until its destructor, so a pointer from last() remains valid while the Server
    // lives.
    juce::InterprocessConnection *createConnectionObject() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        peers.push_back(std::make_unique<PeerConnection>(*this));
        accepts++;
        return peers.back().get();
    }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    PeerConnection *last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return peers.empty() ? nullptr : peers.back().get();
    }
    int port = 0;
    std::atomic<int> accepts{0};
    std::mutex mutex;
    std::vector<std::unique_ptr<PeerConnection>> peers;
    std::vector<std::string> texts;
};

void PeerConnection::messageReceived(const juce::MemoryBlock &m)
{
    std::lock_guard<std::mutex> lock(server.mutex);
    // Built from pointer and length, so a zero byte in the frame is kept.
    server.texts.emplace_back(static_cast<const char *>(m.getData()), m.getSize());
}

// The object header comes first so that an Owner can be handed over as an object. The texts are
// reached by pointer because object_alloc runs no C++ constructor for a vector member.
struct Owner {
    object ob;
    std::vector<std::string> *got;
};

kivclass *s_owner = nullptr;

void handlemessage(Owner *x, void *, const char *bytes, long n)
{
    x->got->emplace_back(bytes, size_t(n));
}

class IpcWrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        jipcwrapper_initclass();
        // The class is registered once per process and shared by all the tests; each one allocates
        // its own Owner.
        if (!s_owner) {
            s_owner = class_new("ipctest_owner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
            class_addmethod(s_owner, M(handlemessage), "handlemessage", A_CANT, 0);
            class_register(gensym("nobox"), s_owner);
        }
        owner = reinterpret_cast<Owner *>(object_alloc(s_owner));
        owner->got = &got;
    }
    void TearDown() override
    {
        // The wrapper goes first because it was created with the owner's address. It is null if a
        // test ended before making one.
        if (w)
            object_free(w);
        object_free(owner);
    }
    void *make(long port)
    {
        return object_new(gensym("nobox"), gensym("ipcwrapper"), &owner->ob,
                          reinterpret_cast<void *>(port));
    }
    // The condition is tested after each 5 ms run of the message loop, on the thread that called.
    bool pump_until(const std::function<bool()> &done)
    {
        return webtest::eventually([&] {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            return done();
        });
    }
    std::vector<std::string> got;
    Owner *owner = nullptr;
    void *w = nullptr;
};

bool logged(const kivtest::PostRecorder &r, const std::string &part)
{
    for (const std::string &t : r.syslog())
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST_F(IpcWrapper, TextsMakeTheRoundTripOnOneConnection)
{
    Server server;
    ASSERT_GT(server.port, 0);
    // Recording starts before the wrapper exists, so the line logged on connecting is caught.
    kivtest::PostRecorder recorder;
    w = make(server.port);
    ASSERT_NE(w, nullptr);
    object_method(w, gensym("sendmessage"), const_cast<char *>("hi"));
    ASSERT_TRUE(pump_until([&] { return server.received().size() == 1; }));
    // Two letters and the zero byte.
    EXPECT_EQ(server.received()[0], std::string("hi", 3));
    EXPECT_TRUE(logged(recorder, "KIV SIDE connection made"));

    ASSERT_TRUE(pump_until([&] { return server.last() && server.last()->isConnected(); }));
    juce::MemoryBlock reply("back", 4);
    server.last()->sendMessage(reply);
    ASSERT_TRUE(pump_until([&] { return got.size() == 1; }));
    EXPECT_EQ(got[0], "back");

    // "connect" remakes the connection, and sending then uses it as it is.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(w, gensym("connect"))), 1);
    object_method(w, gensym("sendmessage"), const_cast<char *>("again"));
    ASSERT_TRUE(pump_until([&] { return server.received().size() == 2; }));
    // One accept for the first connection and one for "connect"; a third would mean the last send
    // had reconnected.
    EXPECT_EQ(server.accepts.load(), 2);
}

TEST_F(IpcWrapper, AfterThePeerClosesTheNextSendReconnects)
{
    Server server;
    kivtest::PostRecorder recorder;
    w = make(server.port);
    ASSERT_TRUE(pump_until([&] { return server.last() && server.last()->isConnected(); }));
    server.last()->disconnect();
    // Waiting for the logged loss makes sure the wrapper knows of it; an earlier send could still
    // go to the old connection.
    ASSERT_TRUE(pump_until([&] { return logged(recorder, "KIV SIDE connection lost"); }));
    object_method(w, gensym("sendmessage"), const_cast<char *>("later"));
    ASSERT_TRUE(pump_until([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.accepts.load(), 2);
}

TEST_F(IpcWrapper, PeerNotListeningGivesAnUnconnectedWrapper)
{
    int port;
    {
        Server probe; // a port that was free a moment ago
        port = probe.port;
    }
    w = make(port);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(w, gensym("connect"))), 0);
    object_method(w, gensym("sendmessage"), const_cast<char *>("dropped"));
    // A peer that listens by the next send gets it; the dropped text never.
    Server server;
    // Both searches start at 47000, so the second server normally lands on the probe's port; if
    // not, the wrapper would be calling elsewhere and the test stops.
    ASSERT_EQ(server.port, port);
    object_method(w, gensym("sendmessage"), const_cast<char *>("kept"));
    ASSERT_TRUE(pump_until([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received()[0], std::string("kept", 5));
}

TEST_F(IpcWrapper, FrameBeyondTheBoundIsNotDelivered)
{
    Server server;
    kivtest::PostRecorder recorder;
    w = make(server.port);
    ASSERT_TRUE(pump_until([&] { return server.last() && server.last()->isConnected(); }));
    juce::MemoryBlock largest(size_t(IPCWRAPPER_MAX_FRAME), true);
    juce::MemoryBlock beyond(size_t(IPCWRAPPER_MAX_FRAME) + 1, true);
    server.last()->sendMessage(largest);
    server.last()->sendMessage(beyond);
    // The refusal closes the connection; its report comes after any
    // delivery.
    ASSERT_TRUE(pump_until([&] { return logged(recorder, "KIV SIDE connection lost"); }));
    // Runs the loop once more, so that a delivery still queued would reach got before it is
    // counted.
    pump_until([] { return true; });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), size_t(IPCWRAPPER_MAX_FRAME));
}

TEST_F(IpcWrapper, FreedOwnerIsNotCalled)
{
    Server server;
    kivtest::PostRecorder recorder;
    w = make(server.port);
    ASSERT_TRUE(pump_until([&] { return server.last() && server.last()->isConnected(); }));
    Owner *gone = owner;
    // The replacement is allocated while the old owner still exists, so it cannot get the same
    // address. It shares got, and TearDown frees it in place of the one freed here.
    owner = reinterpret_cast<Owner *>(object_alloc(s_owner));
    owner->got = &got;
    object_free(gone);
    juce::MemoryBlock m("x", 1);
    server.last()->sendMessage(m);
    server.last()->disconnect();
    // The loss is reported after the message was handed over.
    ASSERT_TRUE(pump_until([&] { return logged(recorder, "KIV SIDE connection lost"); }));
    EXPECT_TRUE(got.empty());
}
