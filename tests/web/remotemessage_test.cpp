// The remote message on socket pairs: the bytes the writer puts on the
// wire, what the reader makes of lines a peer sends, and the bounds that
// keep a peer from making Kiv allocate or wait without end.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/atoms.h"
#include "web/kivremote_internal.h"
#include "web/remotelimits.h"
#include "web/socketfolder.h"
#include "web/web_support.h"

using namespace kivtest::atoms;
using webtest::Pair;

namespace {

// What one read gave.
struct Read {
    long rc = 0;
    std::string selector;
    std::vector<atom> atoms;
    long flags = 0;
    std::string content;
    long contentlength = 0;
    std::string token;
};

// serving: the reader of the serving side, which requires the token.
Read read_message(object *conn, bool serving = false)
{
    Read r;
    symbol *s = nullptr;
    long ac = 0;
    atom *av = nullptr;
    char *content = nullptr;
    // Room for the digits and a closing zero. It starts empty, and since the plain reader is not
    // given it, the token of such a read stays "".
    char token[kiv::web::kTokenDigits + 1] = "";
    r.rc = serving ? kivremote_doreadmessage_token(conn, &s, &ac, &av, &r.flags, &r.contentlength,
                                                   &content, token)
                   : kivremote_doreadmessage(conn, &s, &ac, &av, &r.flags, &r.contentlength,
                                             &content);
    r.selector = s ? s->name : "";
    // The atoms are copied out before the array is freed below. With av null and ac 0 this is an
    // empty range.
    r.atoms.assign(av, av + ac);
    // Copied by length and not as a C string, so that zero bytes inside the content survive.
    if (content)
        r.content.assign(content, size_t(r.contentlength));
    r.token = token;
    // The caller releases both blocks whatever the read returned. They start as null, so it is
    // null that is passed on when the reader allocated nothing.
    sysmem_freeptr(av);
    sysmem_freeptr(content);
    return r;
}

// Runs one message through the real writer and gives back the raw bytes that reached the peer.
// With Pair(false) no token goes out, so the expected strings hold only the fields the caller set.
std::string written(long ac, atom *av, long flags = 0, long length = 0,
                    const char *content = nullptr, const char *selector = "sel")
{
    Pair pair(false);
    EXPECT_EQ(kivremote_sendmessage(pair.conn, gensym(selector), ac, av, flags, length, content),
              0);
    // Freeing the connection ends the stream, so that receive_all can read up to its end. The
    // pointer is cleared so that pair no longer holds a freed object.
    object_free(pair.conn);
    pair.conn = nullptr;
    return pair.receive_all();
}

// Sends all the bytes and closes the peer before reading, so a reader that wants more meets the
// end of the stream and not the time-out. Nothing drains the socket meanwhile, so the bytes have
// to fit its buffer; longer lines need a writer thread, as in TooLongLinesFailAndClose.
Read read_from(const std::string &bytes, bool serving = false)
{
    Pair pair(false);
    pair.send(bytes);
    pair.close_peer();
    return read_message(pair.conn, serving);
}

// Has the right length but upper-case digits: the plain reader takes it, while the serving reader
// refuses it.
const std::string kToken(64, 'A');

} // namespace

TEST(RemoteMessageWireTest, WriterPutsTheDocumentedBytes)
{
    atom args[] = {L(7), F(2.5), S("a b")};
    const struct {
        const char *name;
        long ac;
        atom *av;
        long flags;
        long length;
        const char *content;
        // A std::string and not a C string, because the second case holds a zero byte. Its length
        // of 33 is 30 characters up to the closing quote, then the zero, CR and LF.
        std::string bytes;
    } cases[] = {
        {"no atoms: no blank, no zero byte", 0, nullptr, 0, 0, nullptr, "remote message sel\r\n"},
        {"atoms end with text, zero, CR LF", 3, args, 0, 0, nullptr,
         std::string("remote message sel 7 2.5 \"a b\"\0\r\n", 33)},
        {"flags and content", 0, nullptr, 3, 3, "abc",
         "remote flags 3 content-length 3 message sel\r\nabc\r\n"},
        {"negative flags as signed", 0, nullptr, -2, 0, nullptr,
         "remote flags -2 message sel\r\n"},
        {"a length without content writes nothing of it", 0, nullptr, 0, 5, nullptr,
         "remote message sel\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.ac, c.av, c.flags, c.length, c.content), c.bytes);
    }
}

TEST(RemoteMessageWireTest, AtomsSurviveWritingAndReading)
{
    atom nothing;
    std::memset(&nothing, 0, sizeof nothing);
    // The blank and the inner quotes test the writer's quoting. The zeroed atom goes out as the
    // text <unknown> and therefore comes back as a symbol.
    atom args[] = {L(7), F(2.5), S("with blank"), S("a \"quoted\" word"), S("12"), nothing};
    const std::string bytes = written(6, args);
    const Read r = read_from(bytes);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.selector, "sel");
    ASSERT_EQ(r.atoms.size(), 6u);
    EXPECT_EQ(atom_gettype(&r.atoms[0]), A_LONG);
    EXPECT_EQ(atom_getlong(&r.atoms[0]), 7);
    EXPECT_EQ(atom_gettype(&r.atoms[1]), A_FLOAT);
    EXPECT_DOUBLE_EQ(atom_getfloat(&r.atoms[1]), 2.5);
    EXPECT_STREQ(atom_getsym(&r.atoms[2])->name, "with blank");
    EXPECT_STREQ(atom_getsym(&r.atoms[3])->name, "a \"quoted\" word");
    // Quoted digits stay a symbol.
    EXPECT_EQ(atom_gettype(&r.atoms[4]), A_SYM);
    EXPECT_STREQ(atom_getsym(&r.atoms[5])->name, "<unknown>");
}

TEST(RemoteMessageWireTest, ReaderTable)
{
    // Over the 2047 characters a selector keeps, but short enough for the line to be accepted, so
    // the reader cuts it. The writer refuses a selector of this same length.
    const std::string long_selector(3000, 's');
    // The fields before "message" may come in different orders, and what follows it is the
    // selector and then the atoms. A result of -1 does not mean that nothing was read: in the last
    // case the word "message" is missing, yet the two announced bytes are taken from the stream
    // and handed over.
    const struct {
        const char *name;
        std::string bytes;
        long rc;
        std::string selector;
        size_t atoms;
        long flags;
        std::string content;
    } cases[] = {
        {"empty lines are skipped", "\r\n\n\r\nremote message a\r\n", 0, "a", 0, 0, ""},
        {"text before remote is ignored", "junk remote message a 1 2\r\n", 0, "a", 2, 0, ""},
        {"message without blank has no selector", "remote message\r\n", -1, "", 0, 0, ""},
        {"no remote at all", "hello message a\r\n", -1, "", 0, 0, ""},
        {"selector cut at 2047", "remote message " + long_selector + "\r\n", 0,
         long_selector.substr(0, 2047), 0, 0, ""},
        {"carriage returns dropped", "remote mess\rage a\r\r\n", 0, "a", 0, 0, ""},
        {"token first", "remote token " + kToken + " flags 1 content-length 2 message a\r\nxy\r\n",
         0, "a", 0, 1, "xy"},
        {"token between", "remote flags 1 token " + kToken + " content-length 2 message a\r\nxy\r\n",
         0, "a", 0, 1, "xy"},
        {"token last", "remote flags 1 content-length 2 token " + kToken + " message a\r\nxy\r\n",
         0, "a", 0, 1, "xy"},
        {"content first, then flags", "remote content-length 2 flags 4 message a\r\nxy\r\n", 0,
         "a", 0, 4, "xy"},
        {"no token still parses", "remote message a \"b\"\r\n", 0, "a", 1, 0, ""},
        {"content without message is consumed", "remote content-length 2 mess a\r\nxy", -1, "",
         0, 0, "xy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_from(c.bytes);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.selector, c.selector);
        EXPECT_EQ(r.atoms.size(), c.atoms);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.content, c.content);
    }
}

TEST(RemoteMessageWireTest, ServingReaderRequiresTheUsersToken)
{
    webtest::RuntimeFolder runtime;
    std::string mine;
    ASSERT_TRUE(kiv::web::user_token(mine));
    std::string other = mine;
    // Changes one character and keeps the length, so this token is right in form and wrong only in
    // value.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    const struct {
        const char *name;
        std::string bytes;
        long rc;
    } cases[] = {
        {"token first", "remote token " + mine + " flags 1 content-length 2 message a\r\nxy\r\n", 0},
        {"token between", "remote flags 1 token " + mine + " content-length 2 message a\r\nxy\r\n", 0},
        {"token last", "remote flags 1 content-length 2 token " + mine + " message a\r\nxy\r\n", 0},
        {"upper-case digits", "remote token " + kToken + " message a\r\n", -1},
        {"another token", "remote token " + other + " content-length 2 message a\r\nxy\r\n", -1},
        {"no token", "remote content-length 2 message a\r\nxy\r\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The peak carries over from earlier reads, so it is set back for each case.
        kiv::web::reset_content_block_peak_for_tests();
        const Read r = read_from(c.bytes, true);
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(r.token, mine);
            // The accepted cases carry the same flags and content, so only the place of the token
            // differs between them.
            EXPECT_EQ(r.flags, 1);
            EXPECT_EQ(r.content, "xy");
        } else {
            EXPECT_EQ(r.selector, "");
            EXPECT_EQ(r.content, "");
            // Two of the refused messages announce content. A peak of 0 shows that the token
            // decides before a block is allocated for it.
            EXPECT_EQ(kiv::web::content_block_peak_for_tests(), 0);
        }
    }
}

TEST(RemoteMessageWireTest, HeaderOverItsLimitIsRefusedNotCut)
{
    kivtest::PostRecorder recorder;
    Pair pair(false);
    const std::string selector(3000, 'x');
    EXPECT_EQ(kivremote_sendmessage(pair.conn, gensym(selector.c_str()), 0, nullptr, 0, 0, nullptr),
              -1);
    object_free(pair.conn);
    pair.conn = nullptr;
    // Nothing at all was written, so a refused message leaves no half header for the peer to
    // parse.
    EXPECT_EQ(pair.receive_all(), "");
}

TEST(RemoteMessageWireTest, ContentAfterTheLineInOneWriteReadsWhole)
{
    // The line buffer takes more than the line from the socket: the
    // content behind it must come out of the same buffer.
    std::string content(10000, '\0');
    // As 7 and 256 have no common factor, the pattern runs through all 256 byte values before it
    // repeats. It therefore holds zeros, CRs and LFs, which must not end the content, and a shift
    // by a few bytes would show.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    const Read r = read_from("remote content-length 10000 message blob\r\n" + content + "\r\n");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.contentlength, 10000);
    EXPECT_EQ(r.content, content);
}

TEST(RemoteMessageBoundsTest, BadHeadersFailWithoutAllocatingTheAnnouncedSize)
{
    // 64 MB is 67108864 bytes, so the first case is one byte over. 9223372036854775808 is one more
    // than a signed 64-bit number can hold and must fail instead of wrapping round to some other
    // length.
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"64 MB + 1", "remote content-length 67108865 message a\r\n"},
        {"negative", "remote content-length -5 message a\r\n"},
        {"not a number", "remote content-length 12x message a\r\n"},
        {"2^63", "remote content-length 9223372036854775808 message a\r\n"},
        {"flags not a number", "remote flags 1x message a\r\n"},
        {"flags without a blank", "remote flags 1"},
        {"short token", "remote token abc message a\r\n"},
        {"same field twice", "remote flags 1 flags 2 message a\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kiv::web::reset_content_block_peak_for_tests();
        Pair pair(false);
        pair.send(c.bytes);
        pair.close_peer();
        const Read r = read_message(pair.conn);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.content, "");
        // The header alone is enough for the refusal, so no content block is ever allocated.
        EXPECT_EQ(kiv::web::content_block_peak_for_tests(), 0);
    }
}

TEST(RemoteMessageBoundsTest, ShortContentFailsAndClosesAfterOnlyWhatCame)
{
    kiv::web::reset_content_block_peak_for_tests();
    Pair pair(false);
    // Announces 50000000 bytes, which is under the 64 MB limit, so the header passes, and then
    // delivers ten.
    pair.send("remote content-length 50000000 message a\r\n0123456789");
    pair.close_peer();
    const Read r = read_message(pair.conn);
    EXPECT_EQ(r.rc, -1);
    // A failed read hands over no partial content: the ten bytes are dropped and the length is 0,
    // not the one announced.
    EXPECT_EQ(r.contentlength, 0);
    EXPECT_EQ(r.content, "");
    // The block grows with what arrives and not with what was announced, so ten bytes cost one
    // step at most.
    EXPECT_LE(kiv::web::content_block_peak_for_tests(), kiv::web::kContentStep);
    EXPECT_EQ(tcpconnection_isconnected(pair.conn), 0);
}

TEST(RemoteMessageBoundsTest, TooLongLinesFailAndClose)
{
    // The 70 KB selector is over the header's bound but far below 1 MB, and the atom text is over
    // its own bound by only a few bytes, so neither relies on the bound of the other.
    const struct {
        const char *name;
        std::string line;
    } cases[] = {
        {"2 MB line", "remote message a " + std::string(2 * 1024 * 1024, 'x') + "\r\n"},
        {"header past 64 KB", "remote message " + std::string(70 * 1024, 's') + "\r\n"},
        {"atom text past 1 MB", "remote message a " + std::string(1024 * 1024 + 10, '1') + "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(false);
        // The line is more than the socket holds: a writer thread feeds it
        // while the reader refuses it.
        std::thread writer([&] { pair.send(c.line); });
        const Read r = read_message(pair.conn);
        EXPECT_EQ(r.rc, -1);
        // Part of the line may still be unread, and a further read would start in the middle of
        // it; closing rules that out.
        EXPECT_EQ(tcpconnection_isconnected(pair.conn), 0);
        // The reader gave up early, so the writer may be blocked on a full socket. Shutting the
        // peer's end down makes its send return; without that, join could wait for ever.
        shutdown(pair.peer, SHUT_RDWR);
        writer.join();
    }
}

TEST(RemoteMessageBoundsTest, PeerThatSendsNothingIsDroppedAtTheTimeOut)
{
    // Shortens the wait for this test. The peer stays open and sends no line end, so only the
    // time-out can end the read.
    webtest::TimeoutSetting timeout(50);
    Pair pair(false);
    pair.send("remote message a");   // no line end, and the peer stays
    const Read r = read_message(pair.conn);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(tcpconnection_isconnected(pair.conn), 0);
}

TEST(RemoteMessageReadlineTest, LinesTable)
{
    const struct {
        const char *name;
        std::string bytes;
        // Set only for the line without an end, where the reader would otherwise wait for more
        // bytes.
        bool close;
        long rc;
        std::string line;
    } cases[] = {
        {"abc CR LF", "abc\r\n", false, 0, "abc"},
        {"LF alone", "\n", false, 0, ""},
        {"ab then close", "ab", true, -1, "ab"},
        {"1000 bytes", std::string(1000, 'q') + "\n", false, 0, std::string(1000, 'q')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(false);
        pair.send(c.bytes);
        if (c.close)
            pair.close_peer();
        char *line = nullptr;
        // Starts at -1, so the empty line passes only if the length is really set to 0.
        long length = -1;
        EXPECT_EQ(tcpconnection_readline(pair.conn, &line, &length), c.rc);
        // A line is handed over even when the call fails: "ab" before the close gives -1 together
        // with the two bytes, and the caller still frees them.
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line, size_t(length)), c.line);
        sysmem_freeptr(line);
    }
}

TEST(RemoteMessageTraceTest, DebugIpcSwitchesTraceLinesThatNeverHoldTheToken)
{
    kivtest::PostRecorder recorder;
    webtest::RuntimeFolder runtime;
    kiv_debugipc(nullptr, 1);
    {
        Pair pair(true);   // a client: the token goes out
        EXPECT_EQ(kivremote_sendmessage(pair.conn, gensym("traced"), 0, nullptr, 0, 0, nullptr), 0);
        object_free(pair.conn);
        pair.conn = nullptr;
        const std::string bytes = pair.receive_all();
        EXPECT_EQ(bytes.rfind("remote token ", 0), 0u) << bytes;
        // "remote token " is 13 characters long, and the 64 digits follow it directly.
        const std::string token = bytes.substr(13, 64);
        bool traced = false;
        for (const std::string &line : recorder.syslog()) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
            traced = traced || line.find("[remote message traced]") != std::string::npos;
        }
        EXPECT_TRUE(traced);
        EXPECT_EQ(kivremote_checktoken(token.c_str()), 1);
        // Zeros of the right length are refused, so the check looks at the value and not just at
        // the form.
        EXPECT_EQ(kivremote_checktoken(std::string(64, '0').c_str()), 0);
    }
    kiv_debugipc(nullptr, 0);
    // Emptied after the switch is off, so that a line found below can only come from the second
    // message.
    recorder.clear();
    Pair quiet(false);
    kivremote_sendmessage(quiet.conn, gensym("quiet"), 0, nullptr, 0, 0, nullptr);
    EXPECT_TRUE(recorder.syslog().empty());
}
