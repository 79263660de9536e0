// "jurl": URL requests on a thread of their own, handed to the main thread.
#include "web/jurl.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"

namespace {

// Read in blocks of this size, so that a cancel or the size bound is seen
// between blocks.
constexpr int kReadBlock = 64 * 1024;

// Filled by fetch on the thread that makes the request and read by deliver or jurl_dictionary
// afterwards. An HTTP status such as 404 is no error here: the body and headers stand, and error
// stays empty.
struct Response {
    int status = 0;
    std::string body;
    // The false makes key lookup case-sensitive, so header names that differ only in case stay
    // separate entries.
    juce::StringPairArray headers{false};
    std::string error; // non-empty: the request failed
};

// One request in flight. The worker thread and the jurl share it; the
// fields marked main are touched on the main thread only.
struct Request {
    // The URL, post and mime are set before the request is fetched and not changed after, so the
    // worker reads them without the lock.
    juce::URL url;
    bool post = false;
    juce::String mime;

    std::mutex mutex;                      // guards cancelled and stream
    bool cancelled = false;
    juce::WebInputStream *stream = nullptr;
    std::atomic<bool> running{true};

    jurl *owner = nullptr;       // main: null once the jurl is freed
    weakref *receiver = nullptr; // main
    std::string method;          // main

    // The flag and the stream are handled under one lock, which leaves no gap: either fetch has
    // yet to publish its stream and will find the flag set, or the stream is published and is
    // cancelled here, which breaks off a blocking connect or read.
    void cancel()
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        if (stream)
            stream->cancel();
    }
    bool is_cancelled()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }
};

// The stream lives in this function's frame while cancel may reach it from another thread through
// req.stream. Each return after the pointer is published must therefore null it under the mutex
// first, or cancel would call into a destroyed stream.
Response fetch(Request &req)
{
    Response r;
    juce::WebInputStream stream(req.url, req.post);
    if (req.post)
        stream.withExtraHeaders("Content-Type: " + req.mime);
    {
        std::lock_guard<std::mutex> lock(req.mutex);
        // Cancelled before it began: the empty response has neither status nor error, and
        // run_worker drops it because the flag is set.
        if (req.cancelled)
            return r;
        req.stream = &stream;
    }
    const bool connected = stream.connect(nullptr);
    r.status = connected ? stream.getStatusCode() : 0;
    if (r.status <= 0) {
        r.status = 0;
        r.error = "connection failed";
    } else {
        // Only a stream that yielded a status gets here. A length the server did not announce is
        // reported as -1 and passes the next test, so the loop below has to count for itself.
        r.headers = stream.getResponseHeaders();
        // An announced length over the bound is refused before any byte.
        if (stream.getTotalLength() > JURL_MAX_RESPONSE) {
            r.error = "response too large";
            std::lock_guard<std::mutex> lock(req.mutex);
            req.stream = nullptr;
            return r;
        }
        char block[kReadBlock];
        // The flag is read anew for each block, so a cancelled transfer ends after at most one
        // more read.
        while (!stream.isExhausted() && !req.is_cancelled()) {
            const int n = stream.read(block, kReadBlock);
            if (n <= 0)
                break;
            // Tested before appending, so the body never exceeds the bound of 67108864 bytes. With
            // 67100000 bytes held, a block of 10000 would make 67110000 and is refused.
            if (r.body.size() + size_t(n) > size_t(JURL_MAX_RESPONSE)) {
                r.body.clear();
                // Clearing alone would keep the capacity, up to 64 MB, until the response is
                // delivered.
                r.body.shrink_to_fit();
                r.error = "response too large";
                break;
            }
            r.body.append(block, size_t(n));
        }
        // A stream that breaks midway leaves a partial body here; the error set now makes deliver
        // clear it and the synchronous path return nothing. An earlier "response too large" is
        // kept.
        if (r.error.empty() && stream.isError())
            r.error = "connection failed";
    }
    // This lock is declared after the stream, so it is released before the stream is destroyed,
    // with the pointer already null by then.
    std::lock_guard<std::mutex> lock(req.mutex);
    req.stream = nullptr;
    return r;
}

} // namespace

// The object header comes first so that a jurl pointer and an object pointer can be cast to each
// other. The shared pointer sits on the heap, made in jurl_new and deleted in jurl_free.
struct _jurl {
    object ob;
    std::shared_ptr<Request> *current; // the last request with a receiver
};

namespace {

kivclass *s_class = nullptr;
std::once_flag s_once;

// On the main thread: the response reaches the receiver when both the jurl
// and the receiver are still there.
void deliver(const std::shared_ptr<Request> &req, Response &r)
{
    // The owner needs no lock: jurl_free nulls it on the main thread, where this runs too.
    if (!req->owner)
        return;
    object *receiver = weakref_get(req->receiver);
    if (!receiver)
        return;
    // A failure reaches the receiver as a single "error" header and an empty body. The status is
    // left alone: a 200 that grew too large still arrives as 200.
    if (!r.error.empty()) {
        r.body.clear();
        juce::StringPairArray only(false);
        only.set("error", juce::String::fromUTF8(r.error.c_str()));
        r.headers = only;
    }
    _hashtab *table = hashtab_fromstringpair(r.headers);
    symbol *selector = gensym(req->method.empty() ? "response" : req->method.c_str());
    // Bytes up to the first zero byte, as the receiver reads a C text.
    std::string body(r.body.c_str());
    // The body, the table and its header symbols are passed as plain pointers and the status is
    // widened to pointer size. Body and table go away right after the call, so a receiver must
    // copy what it keeps.
    object_method(receiver, selector, req->owner, const_cast<char *>(body.c_str()), table,
                  reinterpret_cast<void *>(intptr_t(r.status)));
    if (table)
        object_free(table);
}

// The request is taken by value: this share keeps it alive after the jurl has been freed, and the
// posted call takes another share for the same reason.
void run_worker(std::shared_ptr<Request> req)
{
    pthread_setname_np(pthread_self(), "url");
    Response r = fetch(*req);
    // A cancel that comes after this test is still caught, since jurl_free nulls the owner that
    // deliver checks.
    if (!req->is_cancelled()) {
        auto response = std::make_shared<Response>(std::move(r));
        juce::MessageManager::callAsync([req, response] { deliver(req, *response); });
    }
    // Only after the posting: a request accepted after this one's end is
    // answered after it.
    req->running = false;
}

void forget_receiver(Request &req)
{
    weakref_free(req.receiver);
    req.receiver = nullptr;
}

// On a missing or non-text entry, out keeps its old value, so a caller can put its default there
// first, as jurl_dictionary does with the MIME type.
bool text_of(_dictionary *d, symbol *key, std::string *out)
{
    const char *text = nullptr;
    if (dictionary_hasentry(d, key) && dictionary_getstring(d, key, &text) == 0 && text) {
        *out = text;
        return true;
    }
    return false;
}

} // namespace

struct _hashtab *hashtab_fromstringpair(const juce::StringPairArray &pairs)
{
    _hashtab *t = hashtab_new(0);
    if (!t)
        return nullptr;
    for (int i = 0; i < pairs.size(); i++)
        hashtab_storesym(t, gensym(pairs.getAllKeys()[i].toRawUTF8()),
                         gensym(pairs.getAllValues()[i].toRawUTF8()));
    return t;
}

extern "C" {

long jurl_initclass(void)
{
    std::call_once(s_once, [] {
        kivclass *c = class_new("jurl", kiv::as_method(jurl_new), kiv::as_method(jurl_free),
                                long(sizeof(_jurl)), nullptr, 0);
        class_addmethod(c, kiv::as_method(jurl_dictionary), "dictionary", A_CANT, 0);
        class_addmethod(c, kiv::as_method(jurl_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), c);
        s_class = c;
    });
    return 0;
}

jurl *jurl_new(void)
{
    // The class may not have been set up yet; call_once makes repeated calls harmless.
    jurl_initclass();
    auto *x = reinterpret_cast<jurl *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->current = new std::shared_ptr<Request>();
    return reinterpret_cast<jurl *>(
        object_register(gensym("nobox"), symbol_unique(), &x->ob));
}

void jurl_free(jurl *x)
{
    if (!x || !x->current)
        return;
    // The owner and the receiver go before the cancel, so a delivery already queued finds no owner
    // and returns. The cancel does not wait for the worker, and deleting the pointer gives up only
    // this jurl's share of the request.
    if (const std::shared_ptr<Request> &req = *x->current) {
        req->owner = nullptr;
        forget_receiver(*req);
        req->cancel();
    }
    delete x->current;
    x->current = nullptr;
}

void jurl_dictionary(jurl *x, object *request, char **out)
{
    if (out)
        *out = nullptr;
    if (!x || !request)
        return;
    std::shared_ptr<Request> &current = *x->current;
    // Only requests with a receiver are stored in current, so a synchronous fetch never marks the
    // jurl as busy.
    if (current && current->running) {
        error("url is busy");
        return;
    }
    auto *d = reinterpret_cast<_dictionary *>(request);
    if (!dictionary_hasentry(d, gensym("url"))) {
        object_error(&x->ob, "dictionary: no url");
        return;
    }
    symbol *address = nullptr;
    // A value that is no symbol is an empty address, which fails to
    // connect like an unreachable one.
    std::string where;
    if (dictionary_getsym(d, gensym("url"), &address) == 0 && address)
        where = address->name;
    auto req = std::make_shared<Request>();
    req->url = juce::URL(juce::String::fromUTF8(where.c_str()));

    object *params = nullptr;
    if (dictionary_getdictionary(d, gensym("params"), &params) == 0 && params) {
        auto *pd = reinterpret_cast<_dictionary *>(params);
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(pd, &count, &keys) == 0) {
            for (long i = 0; i < count; i++) {
                atom a;
                // An entry that cannot be read as an atom is left out, and the remaining
                // parameters are still added.
                if (dictionary_getatom(pd, keys[i], &a) != 0)
                    continue;
                long size = 0;
                char *text = nullptr;
                if (atom_gettext(1, &a, &size, &text, ATOM_GETTEXT_SYM_NO_ESCAPE) == 0 && text) {
                    // withParameter returns a new URL and leaves the old one as it was, hence the
                    // assignment back.
                    req->url = req->url.withParameter(juce::String::fromUTF8(keys[i]->name),
                                                      juce::String::fromUTF8(text));
                    sysmem_freeptr(text);
                }
            }
            dictionary_freekeys(pd, count, keys);
        }
    }

    std::string postdata, mime = "application/json";
    if (text_of(d, gensym("postdata"), &postdata)) {
        // The presence of the entry decides, not its length: an empty text still makes a POST. The
        // MIME type is looked up only here, since fetch sends it only for a POST.
        req->post = true;
        text_of(d, gensym("postdatamimetype"), &mime);
        req->url = req->url.withPOSTData(juce::String::fromUTF8(postdata.c_str()));
    }
    req->mime = juce::String::fromUTF8(mime.c_str());

    object *receiver = nullptr;
    if (dictionary_getobject(d, gensym("receiver"), &receiver) == 0 && receiver) {
        text_of(d, gensym("receiver_method"), &req->method);
        // The receiver and owner must be in place before the thread starts, since the answer may
        // be posted at any time after that.
        req->receiver = weakref_new(receiver);
        req->owner = x;
        if (current)
            forget_receiver(*current);
        current = req;
        // Detached, because nobody joins it: the worker's own share of the request is all it needs
        // to finish.
        std::thread(run_worker, req).detach();
        return;
    }
    if (!out)
        return;
    // Blocks the caller for the whole transfer. This request is never stored in current, so
    // freeing the jurl does not cancel it.
    Response r = fetch(*req);
    if (!r.error.empty() || r.status < 200 || r.status > 299 || r.body.empty())
        return;
    auto *text = static_cast<char *>(sysmem_newptr(long(r.body.size() + 1)));
    if (!text)
        return;
    // Copies the terminating zero as well. No length is returned, so a body holding zero bytes
    // looks shorter to a caller that reads it as C text.
    std::memcpy(text, r.body.c_str(), r.body.size() + 1);
    *out = text;
}

void jurl_notify(jurl *x, symbol *s, symbol *msg, void *sender, void *data)
{
    (void)s;
    (void)data;
    if (!x || !x->current || msg != gensym("free"))
        return;
    const std::shared_ptr<Request> &req = *x->current;
    // Notifications from other objects are ignored: only the object that the current request would
    // answer makes it drop the reference.
    if (req && req->receiver && weakref_get(req->receiver) == sender)
        forget_receiver(*req);
}

} // extern "C"
