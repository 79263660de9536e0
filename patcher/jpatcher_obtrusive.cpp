/*
 * Keeps a queue of error messages per patcher, to be shown in a patcher's window instead of only
 * being posted. An error climbs from its patcher to the nearest one with a framed, visible view
 * and is queued there; the "obtrusiveerror" patcher notice then tells that patcher's views.
 * Records are read by index and cleared one at a time or all together, and clearing tells the
 * record's owner "errordismissed". The same queue serves the refusal to close a patcher whose
 * objects are on the message stack, and a short list decides which "kiv:" links may run.
 */
#include "patcher/jpatcher_obtrusive.h"

#include "data/dictionary.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "kernel/msgdebug.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "files/translation.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_internal.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// Holds an object by weak reference, so a queued record does not depend on its object staying
// alive; get() may answer null and callers test for it. Copying is barred because two holders
// would free the same weakref.
struct WeakObject {
    weakref *ref = nullptr;
    explicit WeakObject(object *o) : ref(o ? weakref_new(o) : nullptr) {}
    WeakObject(const WeakObject &) = delete;
    WeakObject &operator=(const WeakObject &) = delete;
    ~WeakObject()
    {
        if (ref)
            weakref_free(ref);
    }
    object *get() const { return ref ? weakref_get(ref) : nullptr; }
};

// One queued error. The strings are copies, so the caller's text need not outlive the call, while
// param is kept as a bare pointer and handed back to the owner at dismissal.
struct Record {
    Record(object *x, object *o) : poster(x), owner(o) {}
    WeakObject poster;
    WeakObject owner;
    void *param = nullptr;
    std::string message, linktext, hyperlink;
    symbol *dontshowid = nullptr;
};

using Queue = std::deque<std::unique_ptr<Record>>;

// Keyed by the patcher that shows the errors, which may be a parent of the one that raised them. A
// patcher without errors has no entry: both clearing functions erase a queue as it empties.
std::unordered_map<object *, Queue> &queues()
{
    static std::unordered_map<object *, Queue> q;
    return q;
}

// Looks up without creating an entry, so that asking about a patcher leaves no empty queue behind.
Queue *queue_of(object *p)
{
    auto it = queues().find(p);
    return it == queues().end() ? nullptr : &it->second;
}

// Records a patcher keeps at most: a patcher raising errors in a loop
// would otherwise grow its queue without bound; later errors are posted.
constexpr size_t kMaxRecords = 64;

// The first view of p that is shown and has a frame (a window of its own,
// or its frame component made already), or null.
object *framed_view(object *p)
{
    if (!jpatcher_is(p))
        return nullptr;
    for (object *v : kiv_patcher::snapshot(reinterpret_cast<_jpatcher *>(p)->p_views)) {
        if (!object_attr_getlong(v, gensym("visible")))
            continue;
        if (object_attr_getlong(v, gensym("viewownswindow")))
            return v;
        void *frame = nullptr;
        // Views without this method are passed over rather than sent a message they don't have.
        if (zgetfn(v, gensym("getframecomponent")))
            object_method(v, gensym("getframecomponent"), &frame);
        if (frame)
            return v;
    }
    return nullptr;
}

void notify(object *p)
{
    jpatcher_patchernotify(reinterpret_cast<_jpatcher *>(p), gensym("obtrusiveerror"));
}

// The documentation and preference commands that errors link to.
const char *const kAllowedLinks[] = {"preferences", "reference", "docintro", "kivindex",
                                     "shortcuts",   "keycommands", "doctesting"};

} // namespace

// Queues one error, or posts it with object_error when no patcher up the tree has a framed view or
// the queue is full.
extern "C" void jpatcher_error_obtrusive_owner(object *patcher, object *x, const char *message,
                                               object *owner, void *param, const char *linktext,
                                               const char *hyperlink, long dontshowid)
{
    // For example, a subpatcher with no shown view of its own hands the error to its parent; p
    // ends as the patcher that queues it and view as the view found there.
    object *p = patcher, *view = nullptr;
    while (p && !(view = framed_view(p)))
        p = jpatcher_get_parentpatcher(p);
    if (!p) {
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        object_error(x, "%s", message ? message : "");
        return;
    }
    // May create the entry. A new queue passes both the duplicate and the size test, so it always
    // receives its record.
    Queue &q = queues()[p];
    const std::string text = message ? message : "";
    // Duplicates are judged by text alone: the same message from another object is dropped while
    // the first is still queued.
    for (const auto &r : q)
        if (r->message == text)
            return;
    if (q.size() >= kMaxRecords) {
        object_error(x, "%s", text.c_str());
        return;
    }
    // Only the first error brings the window forward: the ones queued
    // behind it wait for their turn in the bar.
    const bool first = q.empty();
    auto r = std::make_unique<Record>(x, owner);
    r->param = param;
    r->message = text;
    r->linktext = linktext ? linktext : "";
    r->hyperlink = hyperlink ? hyperlink : "";
    // The long carries a symbol pointer.
    r->dontshowid = reinterpret_cast<symbol *>(dontshowid);
    q.push_back(std::move(r));
    notify(p);
    if (view && first)
        object_method(view, gensym("vis"));
}

// Clears every requested output first, so a bad index leaves nulls. The strings point into the
// record and are good only until it is cleared; adding errors does not move them, as each record
// has its own allocation.
extern "C" void jpatcher_get_obtrusiveerror(object *patcher, long index, object **x,
                                            const char **message, object **owner, void **param,
                                            const char **linktext, const char **hyperlink,
                                            symbol **dontshowid)
{
    if (x)
        *x = nullptr;
    if (message)
        *message = nullptr;
    if (owner)
        *owner = nullptr;
    if (param)
        *param = nullptr;
    if (linktext)
        *linktext = nullptr;
    if (hyperlink)
        *hyperlink = nullptr;
    if (dontshowid)
        *dontshowid = nullptr;
    Queue *q = queue_of(patcher);
    if (!q || index < 0 || index >= long(q->size()))
        return;
    const Record &r = *(*q)[size_t(index)];
    // Owner and param are filled in only for a caller that also asks for x.
    if (x) {
        *x = r.poster.get();
        if (owner)
            *owner = r.owner.get();
        if (param)
            *param = r.param;
    }
    if (message)
        *message = r.message.c_str();
    if (linktext)
        *linktext = r.linktext.c_str();
    if (hyperlink)
        *hyperlink = r.hyperlink.c_str();
    if (dontshowid)
        *dontshowid = r.dontshowid;
}

extern "C" long jpatcher_count_obtrusiveerrors(object *patcher)
{
    Queue *q = queue_of(patcher);
    return q ? long(q->size()) : 0;
}

// Removes one record, tells its owner, then notifies the views. Later records move down: after
// clearing index 0 of three, the old index 1 is index 0.
extern "C" void jpatcher_clear_obtrusiveerror(object *patcher, long index)
{
    Queue *q = queue_of(patcher);
    if (!q || index < 0 || index >= long(q->size()))
        return;
    // The record leaves the queue before its owner is told, so an owner that calls back in finds
    // the queue already updated. q is not used past the erase, which may have destroyed it.
    std::unique_ptr<Record> r = std::move((*q)[size_t(index)]);
    q->erase(q->begin() + index);
    if (q->empty())
        queues().erase(patcher);
    if (object *o = r->owner.get())
        object_method(o, gensym("errordismissed"), r->param);
    notify(patcher);
}

extern "C" void jpatcher_clearall_obtrusiveerrors(object *patcher)
{
    // The queue is looked up afresh each round, because an owner's "errordismissed" may add or
    // clear records. The loop ends when the patcher has no entry left.
    while (Queue *q = queue_of(patcher)) {
        std::unique_ptr<Record> r = std::move(q->front());
        q->pop_front();
        if (q->empty())
            queues().erase(patcher);
        if (object *o = r->owner.get())
            object_method(o, gensym("errordismissed"), r->param);
    }
}

extern "C" long jpatcher_obtrusiveerror_linkallowed(const char *target)
{
    if (!target || std::strncmp(target, "kiv:", 4) != 0)
        return 0;
    // The name after the four characters of "kiv:" must match exactly: "kiv:reference" passes,
    // "kiv:reference2" does not.
    for (const char *name : kAllowedLinks)
        if (std::strcmp(target + 4, name) == 0)
            return 1;
    return 0;
}

extern "C" void jpatcher_obtrusiveerror_linkclicked(object *patcher, const char *, const char *target)
{
    // Targets with another prefix are ignored silently; a "kiv:" target off the list is reported.
    if (!target || std::strncmp(target, "kiv:", 4) != 0)
        return;
    if (!jpatcher_obtrusiveerror_linkallowed(target)) {
        object_error(patcher, "refused to run the link %s", target);
        return;
    }
    // The rest of the target becomes a message without arguments to the object bound to the symbol
    // "kiv", if there is one.
    if (auto *app = static_cast<object *>(gensym("kiv")->thing))
        typedmess(app, gensym(target + 4), 0, nullptr);
}

// Answers the first object of the patcher's own boxes found on the message stack, after queuing an
// error about it, or null when nothing stands in the way of closing.
extern "C" object *jpatcher_forbidclose(object *patcher)
{
    if (!jpatcher_is(patcher) || msg_stack_objectcount() <= 0)
        return nullptr;
    for (object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        object *o = jbox_get_object(b);
        if (!o || !msg_stack_contains_object(o))
            continue;
        jpatcher_error_obtrusive_owner(
            patcher, o,
            str_tr("patcher cannot be closed because objects are in use by debugger"), nullptr,
            nullptr, nullptr, nullptr, 0);
        return o;
    }
    return nullptr;
}

extern "C" void jpatcher_obtrusive_declare(kivclass *c)
{
    class_addmethod(c, kiv::as_method(jpatcher_forbidclose), "forbidclose", A_CANT, 0);
}

extern "C" void jpatcher_obtrusive_install(void)
{
    g_kiv_hooks.jpatcher_error_obtrusive_owner = jpatcher_error_obtrusive_owner;
    // The short form has no owner, so nobody is told when its error is dismissed.
    g_kiv_hooks.jpatcher_error_obtrusive = [](object *patcher, object *x, const char *text) {
        jpatcher_error_obtrusive_owner(patcher, x, text, nullptr, nullptr, nullptr, nullptr, 0);
    };
}
