// The remote message: its writer, its reader with the bounds on what a peer
// may send, the main-thread read through a client context, and the trace.
#include "web/kivremote.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/time.h>

#include "kernel/atom_format.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "web/kivremote_internal.h"
#include "web/remotelimits.h"
#include "web/socketfolder.h"

volatile long g_kivremote_cpost_enable = 0;

namespace {

using namespace kiv::web;

// Numbers the reads so that the "in" and "out" lines of one read can be matched in the trace when
// several threads read at once.
std::atomic<long> g_read_counter{0};
std::atomic<long> g_content_block_peak{0};

void note_content_block(long size)
{
    // A failed exchange reloads seen with the current peak, so the loop ends once another thread
    // has stored a larger one. With a peak of 100 and a size of 200, a rival's 300 makes the
    // exchange fail, and 200 > 300 ends it.
    long seen = g_content_block_peak.load();
    while (size > seen && !g_content_block_peak.compare_exchange_weak(seen, size)) {
    }
}

// --- the connection by message name ---

long conn_write(object *x, const char *bytes, long n)
{
    return long(reinterpret_cast<ptr_int>(
        object_method(x, gensym("write"), const_cast<char *>(bytes), reinterpret_cast<void *>(n))));
}

// May return fewer bytes than asked for; read_content loops for the rest and takes zero or less as
// the end of the stream.
long conn_read(object *x, char *buf, long n)
{
    return long(reinterpret_cast<ptr_int>(
        object_method(x, gensym("read"), buf, reinterpret_cast<void *>(n))));
}

// Returns 0 on success and hands over a line that the reader must release with sysmem_freeptr.
long conn_readline(object *x, char **line, long *length)
{
    return long(reinterpret_cast<ptr_int>(object_method(x, gensym("readline"), line, length)));
}

// Looks the method up first, so a connection class without "disconnect" is left as it is.
void conn_close(object *x)
{
    if (zgetfn(x, gensym("disconnect")))
        object_method(x, gensym("disconnect"));
}

// Negative refuses the peer, zero means that no token is needed, and positive asks the sender to
// prove itself with the user's token. A connection without the method counts as zero.
long conn_peercheck(object *x)
{
    symbol *sel = gensym("peercheck");
    if (!zgetfn(x, sel))
        return 0;
    return long(reinterpret_cast<ptr_int>(object_method(x, sel)));
}

// --- header fields ---

// A decimal number in the header: an optional '-', digits, then a blank.
// false for anything else (no digits, other characters, overflow).
bool read_number(const char *&p, long long &out)
{
    // Works on a copy, so p moves only on success and the caller's position survives a failure.
    const char *q = p;
    bool negative = false;
    if (*q == '-') {
        negative = true;
        ++q;
    }
    if (*q < '0' || *q > '9')
        return false;
    unsigned long long value = 0;
    // The negative range reaches one further, so that the smallest long long, with magnitude
    // 9223372036854775808, can be read too.
    const unsigned long long limit = negative ? (unsigned long long)LLONG_MAX + 1 : LLONG_MAX;
    while (*q >= '0' && *q <= '9') {
        const unsigned digit = unsigned(*q - '0');
        // Tests before multiplying, so the value itself never overflows. After 922337203685477580,
        // a 7 gives a bound of 922337203685477580 and is accepted as the largest long long; an 8
        // gives 922337203685477579 and is refused.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++q;
    }
    if (*q != ' ')
        return false;
    // Negated while still unsigned, because the magnitude of the smallest value does not fit a
    // signed long long.
    out = negative ? (long long)(0 - value) : (long long)value;
    p = q + 1;
    return true;
}

// Takes exactly kTokenDigits hex digits and a blank. A short line is never overrun, since its
// terminating zero fails the digit test. The token buffer may be null, in which case the field is
// checked and skipped; otherwise it needs kTokenDigits + 1 bytes.
bool read_token_field(const char *&p, char *token)
{
    for (int i = 0; i < kTokenDigits; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    if (p[kTokenDigits] != ' ')
        return false;
    if (token) {
        std::memcpy(token, p, size_t(kTokenDigits));
        token[kTokenDigits] = '\0';
    }
    p += kTokenDigits + 1;
    return true;
}

bool starts(const char *p, const char *word)
{
    return std::strncmp(p, word, std::strlen(word)) == 0;
}

// The content block, read in steps so that what is allocated follows what
// arrived. The block (size bytes), or null when the stream ended first.
char *read_content(object *x, long size)
{
    char *block = nullptr;
    long capacity = 0, have = 0;
    while (have < size) {
        // The block grows only once it is full: by what has come, never by
        // what was announced.
        if (have == capacity) {
            long bigger = capacity ? capacity * 2 : kContentStep;
            // Trimmed to the announced size, so the last read cannot take bytes that follow the
            // content. For a size of 2.5 steps the capacity goes 1, 2, then 2.5 steps.
            if (bigger > size)
                bigger = size;
            auto *grown = static_cast<char *>(block ? sysmem_resizeptr(block, bigger)
                                                    : sysmem_newptr(bigger));
            // When growing fails, block still points to the smaller one, which is freed below
            // because the content is incomplete.
            if (!grown)
                break;
            note_content_block(bigger);
            block = grown;
            capacity = bigger;
        }
        const long got = conn_read(x, block + have, capacity - have);
        if (got <= 0)
            break;
        have += got;
    }
    if (have < size) {
        sysmem_freeptr(block);
        return nullptr;
    }
    return block;
}

// --- main-thread reads and the server's side ---

std::mutex g_server_lock;
// Wakes the main thread waiting in kivremote_readmessage; used together with g_server_lock, which
// also guards a context's done field.
std::condition_variable g_server_cond;
std::atomic<long (*)(void)> g_server_pending{nullptr};
std::atomic<void (*)(long)> g_server_service{nullptr};

kivclass *s_context_class = nullptr;
std::once_flag s_context_once;

} // namespace

namespace kiv::web {

long content_block_peak_for_tests()
{
    return g_content_block_peak.load();
}

void reset_content_block_peak_for_tests()
{
    g_content_block_peak.store(0);
}

} // namespace kiv::web

extern "C" {

void *kiv_debugipc(struct t_kivobject *, long on)
{
    g_kivremote_cpost_enable = on != 0;
    return nullptr;
}

void kivremote_cpost(long depth, const char *fmt, ...)
{
    // Tested before any formatting, so a disabled trace does no more work than this.
    if (!g_kivremote_cpost_enable || !fmt)
        return;
    char message[KIV_POST_BUFSIZE];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    timeval now{};
    gettimeofday(&now, nullptr);
    char prefix[512];
    int used = std::snprintf(prefix, sizeof prefix, "KIV (%d.%6d): ", int(now.tv_sec),
                             int(now.tv_usec));
    // Two blanks per level, so depth 3 indents by six. The indentation stops where the prefix
    // buffer would run out, whatever depth is passed.
    for (long i = 0; i < depth && used + 2 < int(sizeof prefix); ++i) {
        prefix[used++] = ' ';
        prefix[used++] = ' ';
    }
    // snprintf returns the length it wanted to write, which may exceed the buffer, so the position
    // is clamped before the terminator is placed.
    prefix[used < int(sizeof prefix) ? used : int(sizeof prefix) - 1] = '\0';
    cpost("%s%s", prefix, message);
}

// Writes one header line and, if there is any, the content block after it. Selector "open" with
// flags 2 and the 5 bytes "hello" goes out as "remote flags 2 content-length 5 message open", a
// line end, "hello" and another line end. Returns 0, or -1 on any failure.
long kivremote_sendmessage(object *x, symbol *s, long ac, atom *av, long flags,
                           long contentlength, const char *content)
{
    if (!x || !s || contentlength < 0)
        return -1;
    std::string token_field;
    // Asked before anything is written, so a refused peer sees not even the header.
    const long peer = conn_peercheck(x);
    if (peer < 0) {
        error("kiv: remote peer is not ours");
        return -1;
    }
    if (peer > 0) {
        std::string token;
        // A peer that needs the token gets no message at all when the token cannot be had.
        if (!user_token(token))
            return -1;
        token_field = "token " + token + " ";
    }
    // The trace shows the header without the token, which never goes to a
    // log.
    std::string fields;
    if (flags)
        fields += "flags " + std::to_string(flags) + " ";
    // A length without a block is not announced, since the reader would wait for bytes that never
    // come. Zero flags are left out too, as the reader starts from 0.
    const bool with_content = contentlength != 0 && content;
    if (with_content)
        fields += "content-length " + std::to_string(contentlength) + " ";
    fields += "message ";
    fields += s->name;
    char *text = nullptr;
    long textsize = 0;
    if (ac > 0 && av && atom_gettext(ac, av, &textsize, &text, ATOM_GETTEXT_SYM_FORCE_QUOTE) != 0)
        text = nullptr;
    if (text)
        fields += " ";
    const std::string header = "remote " + token_field + fields;
    kivremote_cpost(0, "kivremote_sendmessage: (%s thread) [remote %s%s]\n",
                    systhread_ismainthread() ? "main" : "secondary", fields.c_str(),
                    text ? text : "");
    long err = 0;
    // The limit counts the header up to the selector, token included, but not the argument text.
    if (long(header.size()) > kMaxWrittenHeader) {
        // Logs at most 32 bytes of the selector and not the header, which may hold the token.
        error("kiv: remote message header longer than %ld bytes (%s...)", kMaxWrittenHeader,
              std::string(s->name, strnlen(s->name, 32)).c_str());
        err = -1;
    }
    // Keeps the first failure: after a short or failed write nothing more is sent, and a header
    // that is too long sends nothing at all.
    auto put = [&](const char *bytes, long n) {
        if (!err && conn_write(x, bytes, n) != n)
            err = -1;
    };
    put(header.data(), long(header.size()));
    if (text)
        put(text, textsize);
    put("\r\n", 2);
    if (with_content) {
        put(content, contentlength);
        put("\r\n", 2);
    }
    sysmem_freeptr(text);
    kivremote_cpost(0, "kivremote_sendmessage: out err=%d\n", int(err));
    return err;
}

// The reader behind both sides. With a null token buffer a token field is only checked for its
// form; with a buffer the peer must present the user's token. Only x and s are required. A
// malformed header or cut-off content closes the connection, while a line without "remote " is
// merely dropped.
long kivremote_doreadmessage_token(object *x, symbol **s, long *ac, atom **av, long *flags,
                                   long *contentlength, char **content, char *token)
{
    if (!x || !s)
        return -1;
    *s = nullptr;
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    if (flags)
        *flags = 0;
    if (contentlength)
        *contentlength = 0;
    if (content)
        *content = nullptr;
    if (token)
        token[0] = '\0';

    char *line = nullptr;
    long length = 0;
    for (;;) {
        const long rc = conn_readline(x, &line, &length);
        // Passes on the connection's own error code; a success that brought no line counts as -1.
        if (rc != 0 || !line) {
            sysmem_freeptr(line);
            return rc ? rc : -1;
        }
        // Empty lines are skipped because the sender ends a content block with a line end, which
        // read_content leaves in the stream for the next read to meet.
        if (length > 0 && line[0])
            break;
        sysmem_freeptr(line);
        line = nullptr;
    }

    const char *p = std::strstr(line, "remote ");
    if (!p) {
        sysmem_freeptr(line);
        return -1;
    }
    p += 7;
    long long size = 0;
    bool have_flags = false, have_length = false, have_token = false, bad = false;
    // The fields come in any order, each at most once.
    for (;;) {
        long long value = 0;
        if (starts(p, "flags ")) {
            p += 6;
            // The repeat test comes first, so a second "flags" field makes the header bad whatever
            // its value. The range test matters where long is narrower than long long.
            if (have_flags || !read_number(p, value) || value < LONG_MIN || value > LONG_MAX) {
                bad = true;
                break;
            }
            if (flags)
                *flags = long(value);
            have_flags = true;
        } else if (starts(p, "content-length ")) {
            p += 15;
            // Checked against kMaxContent here, before anything is allocated for the content.
            if (have_length || !read_number(p, value) || value < 0 || value > kMaxContent) {
                bad = true;
                break;
            }
            size = value;
            have_length = true;
        } else if (starts(p, "token ")) {
            p += 6;
            if (have_token || !read_token_field(p, token)) {
                bad = true;
                break;
            }
            have_token = true;
        } else {
            // The first word that is no known field ends the list.
            break;
        }
    }
    const char *selector = bad ? nullptr : std::strstr(p, "message ");
    const char *end = selector ? selector + 8 : nullptr;
    if (end) {
        while (*end && *end != ' ')
            ++end;
        // For "message set 1 2" the selector ends after "set" and the atom text is "1 2"; without
        // a blank the atom text is empty.
        const char *atoms = *end == ' ' ? end + 1 : end;
        // Both lengths are bounded before gensym and atom_setparse run, so an oversized line
        // creates no symbols or atoms.
        if (end - line > kMaxHeaderLine || long(std::strlen(atoms)) > kMaxAtomText)
            bad = true;
    }
    // The serving side reads nothing more of a peer that does not hold the
    // user's token: a stranger never gets content allocated or atoms made.
    if (!bad && token && kivremote_checktoken(have_token ? token : "") != 1)
        bad = true;
    // Once the header is refused, nothing tells where the next message starts, so the connection
    // is closed rather than read on. Flags and token may have been filled already and are cleared
    // again.
    if (bad) {
        if (flags)
            *flags = 0;
        if (token)
            token[0] = '\0';
        sysmem_freeptr(line);
        conn_close(x);
        return -1;
    }

    long result = -1;
    if (selector) {
        const char *name = selector + 8;
        long n = long(end - name);
        // A selector that is too long is cut to kMaxSelector bytes, not refused.
        if (n > kMaxSelector)
            n = kMaxSelector;
        *s = gensym(std::string(name, size_t(n)).c_str());
        if (ac && av && *end == ' ')
            atom_setparse(ac, av, end + 1);
        result = 0;
    }
    // Read even when the header had no selector or the caller passed no content pointer, because
    // the bytes must leave the stream before the next header can be read.
    if (size > 0) {
        char *block = read_content(x, long(size));
        if (!block) {
            // The atoms parsed above would otherwise be left to a caller that is told the read
            // failed.
            if (ac && av) {
                sysmem_freeptr(*av);
                *av = nullptr;
                *ac = 0;
            }
            sysmem_freeptr(line);
            conn_close(x);
            return -1;
        }
        // The length is reported even to a caller that takes no content; the block itself is then
        // freed. Otherwise the block passes to the caller.
        if (contentlength)
            *contentlength = long(size);
        if (content)
            *content = block;
        else
            sysmem_freeptr(block);
    }
    sysmem_freeptr(line);
    return result;
}

long kivremote_doreadmessage(object *x, symbol **s, long *ac, atom **av, long *flags,
                             long *contentlength, char **content)
{
    return kivremote_doreadmessage_token(x, s, ac, av, flags, contentlength, content, nullptr);
}

long kivremote_checktoken(const char *token)
{
    std::string mine;
    // No user token means no match, so a side that cannot get its own token accepts nobody.
    if (!token || !user_token(mine))
        return 0;
    // Compared in constant time, so that the duration does not tell how much of the token matched.
    return equal_in_constant_time(token, mine.c_str()) ? 1 : 0;
}

long kivremote_clientcontext_initclass(void)
{
    std::call_once(s_context_once, [] {
        kivclass *c = class_new("kivremote_clientcontext", nullptr,
                                kiv::as_method(kivremote_clientcontext_free),
                                long(sizeof(t_kivremote_clientcontext)), nullptr, 0);
        class_register(gensym("nobox"), c);
        s_context_class = c;
    });
    return 0;
}

// Carries the arguments of one read to its thread. The output pointers are borrowed from the
// caller of kivremote_readmessage, which stays in that call until the thread has been joined.
t_kivremote_clientcontext *kivremote_clientcontext_new(object *connection, symbol **s, long *ac,
                                                       atom **av, long *flags,
                                                       long *contentlength, char **content)
{
    kivremote_clientcontext_initclass();
    auto *x = reinterpret_cast<t_kivremote_clientcontext *>(object_alloc(s_context_class));
    if (!x)
        return nullptr;
    x->connection = connection;
    x->s = s;
    x->ac = ac;
    x->av = av;
    x->flags = flags;
    x->contentlength = contentlength;
    x->content = content;
    x->result = 0;
    x->done = 0;
    return x;
}

void kivremote_clientcontext_free(t_kivremote_clientcontext *)
{
    // The outputs belong to the caller of the read.
}

// The result is stored before done is set, and done is set under the lock: the main thread tests
// it under the same lock, so it cannot miss the signal between its test and its wait.
void *kivremote_clientcontext_threadfun(t_kivremote_clientcontext *x)
{
    x->result = kivremote_doreadmessage(x->connection, x->s, x->ac, x->av, x->flags,
                                        x->contentlength, x->content);
    kivserver_readmessage_lock();
    x->done = 1;
    kivserver_readmessage_unlock();
    kivserver_readmessage_signal();
    return nullptr;
}

long kivremote_readmessage(object *x, symbol **s, long *ac, atom **av, long *flags,
                           long *contentlength, char **content)
{
    const long number = g_read_counter.fetch_add(1);
    long result = -1;
    // The main thread must not simply block: the peer may need this process to serve connections
    // before it answers. The read therefore runs on a thread of its own while the loop here keeps
    // serving. Other threads read directly.
    if (systhread_ismainthread()) {
        t_kivremote_clientcontext *context =
            kivremote_clientcontext_new(x, s, ac, av, flags, contentlength, content);
        kivremote_cpost(0, "kivremote_readmessage in(%d): called on main thread\n", int(number));
        kiv_thread thread = nullptr;
        if (context &&
            systhread_create(reinterpret_cast<void *(*)(void *)>(kivremote_clientcontext_threadfun),
                             context, 0, 0, 0, &thread) == 0) {
            for (;;) {
                // Called without the lock held. A wake-up for any reason leads back here, so a
                // spurious one costs only another round.
                kivserver_serviceconnections(1);
                kivserver_readmessage_lock();
                const bool done = context->done != 0;
                // Sleeps only when the read is unfinished and no connection is pending; with one
                // pending, the loop goes round and serves it first.
                if (!done && !kivserver_connectionspending())
                    kivserver_readmessage_wait();
                kivserver_readmessage_unlock();
                if (done)
                    break;
            }
            // Joined before the result is read and the context freed, since the thread still runs
            // for a moment after setting done.
            systhread_join(thread, nullptr);
            result = context->result;
        }
        if (context)
            object_free(context);
    } else {
        kivremote_cpost(0, "kivremote_readmessage in(%d): called on secondary thread\n",
                        int(number));
        result = kivremote_doreadmessage(x, s, ac, av, flags, contentlength, content);
    }
    kivremote_cpost(0,
                    "kivremote_readmessage out(%d): err=%d s=%s argc=%d flags=%d "
                    "contentlength=%d\n",
                    int(number), int(result), s && *s ? (*s)->name : "(null)",
                    ac ? int(*ac) : 0, flags ? int(*flags) : 0,
                    contentlength ? int(*contentlength) : 0);
    return result;
}

// A bare lock, not tied to a scope: the thread that takes it must also call
// kivserver_readmessage_unlock.
void kivserver_readmessage_lock(void)
{
    g_server_lock.lock();
}

void kivserver_readmessage_unlock(void)
{
    g_server_lock.unlock();
}

void kivserver_readmessage_signal(void)
{
    g_server_cond.notify_all();
}

void kivserver_readmessage_wait(void)
{
    // The caller must already hold the lock. The guard adopts it, the wait gives it up and takes
    // it back, and release keeps the guard from unlocking, so the caller still holds the lock on
    // return. It may return without a signal, so the condition has to be tested again.
    std::unique_lock<std::mutex> held(g_server_lock, std::adopt_lock);
    g_server_cond.wait(held);
    held.release();
}

long kivserver_connectionspending(void)
{
    // Loaded once into a local, so the pointer tested is the one called even if the service is
    // replaced meanwhile. With no service installed nothing is pending.
    long (*pending)(void) = g_server_pending.load();
    return pending ? pending() : 0;
}

void kivserver_serviceconnections(long fromread)
{
    if (void (*service)(long) = g_server_service.load())
        service(fromread);
}

// Two separate atomic stores, so another thread may briefly see the new function of one kind
// beside the old one of the other. Null uninstalls either.
void kivserver_setservice(long (*pending)(void), void (*service)(long fromread))
{
    g_server_pending.store(pending);
    g_server_service.store(service);
}

} // extern "C"
