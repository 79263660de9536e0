// Loadbang, closebang and freebang: the three moments a patcher gives the
// objects in it (after it is built, when its window closes, before it is
// freed).
#include <functional>
#include <utility>
#include <vector>

#include "data/linklist.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/prefetch.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_internal.h"

namespace {

using kiv_patcher::PatcherWatch;

// Phases of loadbang: preset objects first, then everything else, then the
// objects that exist to send at load time.
constexpr long kPhasePreset = 0;
constexpr long kPhaseInternal = 1;
constexpr long kPhaseLoadbang = 2;

long phase_of(_jbox *b)
{
    object *o = b->b_firstin;
    if (!o)
        return kPhaseInternal;
    symbol *name = object_classname(o);
    if (name == gensym("preset"))
        return kPhasePreset;
    if (name == gensym("loadbang") || name == gensym("loadmess") ||
        name == gensym("patcherargs"))
        return kPhaseLoadbang;
    return kPhaseInternal;
}

// Whether a box of a snapshot taken before the boxes ran is still linked
// here: a box's action may add or free boxes.
bool still_linked(_jpatcher *x, _jbox *b)
{
    return x->p_index && x->p_index->box_linked(b);
}

// As still_linked, for a box of a snapshot taken when the index had seen
// unlinks boxes leave it: while none has left since, the answer needs no
// lookup (in a large patcher, a cache miss per box).
bool still_linked_since(_jpatcher *x, _jbox *b, size_t unlinks)
{
    return x->p_index && (x->p_index->box_unlinks == unlinks || x->p_index->box_linked(b));
}

// Calls the box's own method, else its object's; true when one was found.
bool call_box_or_object(_jbox *b, symbol *s)
{
    if (zgetfn(&b->b_ob, s)) {
        object_method(&b->b_ob, s);
        return true;
    }
    if (b->b_firstin && zgetfn(b->b_firstin, s)) {
        object_method(b->b_firstin, s);
        return true;
    }
    return false;
}

void notify(_jpatcher *x, const char *what)
{
    object_notify(&x->p_ob, gensym(what), nullptr);
}

// False once the patcher is gone.
bool visit(_jpatcher *x, const PatcherWatch &watch, const std::vector<_jbox *> &boxes, long phase)
{
    for (_jbox *b : boxes) {
        if (watch.gone())
            return false;
        if (still_linked(x, b))
            jpatcher_loadbangfun(b, phase);
    }
    return !watch.gone();
}

// The subpatchers an object answers to "subpatcher", in index order.
std::vector<_jpatcher *> subpatchers_of(object *o)
{
    std::vector<_jpatcher *> out;
    symbol *s = gensym("subpatcher");
    if (!o || !zgetfn(o, s))
        return out;
    for (long i = 0;; i++) {
        auto *sub = static_cast<object *>(object_method(o, s, reinterpret_cast<void *>(i),
                                                        nullptr));
        if (!sub || !jpatcher_is(sub))
            break;
        out.push_back(reinterpret_cast<_jpatcher *>(sub));
    }
    return out;
}

} // namespace

namespace kiv_patcher {

// What the freebang walk hands its first step: whether the box being
// visited (and so the subpatchers read from it) is still there.
struct FreebangGuard {
    std::function<bool()> still_there;
};

} // namespace kiv_patcher

using kiv_patcher::FreebangGuard;

extern "C" long jpatcher_freebang_iterfun1(void *arg, object *obj)
{
    const auto *guard = static_cast<const FreebangGuard *>(arg);
    for (_jpatcher *sub : subpatchers_of(obj)) {
        if (guard && !guard->still_there())
            break;
        jpatcher_freebang(sub);
    }
    return 0;
}

extern "C" long jpatcher_freebang_iterfun2(void *, object *obj)
{
    symbol *fb = gensym("freebang");
    if (obj && zgetfn(obj, fb))
        object_method(obj, fb);
    return 0;
}

extern "C" void jpatcher_loadbangfun(_jbox *b, long phase)
{
    if (b && phase_of(b) == phase)
        call_box_or_object(b, gensym("loadbang"));
}

extern "C" void jpatcher_aftersnapshotrestorefun(_jbox *b)
{
    if (b)
        call_box_or_object(b, gensym("aftersnapshotrestore"));
}

extern "C" void jpatcher_loadbang(_jpatcher *x)
{
    if (!x)
        return;
    const int64_t pass = serialno();
    if (x->p_loadbangpass == pass)
        return;
    x->p_loadbangpass = pass;
    PatcherWatch watch(x);
    // A client told of a step may free the patcher: nothing more of it is
    // read then.
    const auto told = [x, &watch](const char *what) {
        notify(x, what);
        return !watch.gone();
    };
    if (!told("loadbang_start") || !told("loadbang_parameter") || !told("loadbang_pattr"))
        return;
    if (!visit(x, watch, kiv_patcher::boxes_of(x), kPhasePreset) || !told("loadbang_internal"))
        return;
    if (!visit(x, watch, kiv_patcher::boxes_of(x), kPhaseInternal) || !told("loadbang_loadbang"))
        return;
    if (!visit(x, watch, kiv_patcher::boxes_of(x), kPhaseLoadbang) || !told("loadbang_end"))
        return;
    if (!g_kiv_hooks.jpatcher_snapshot_initial_restore(&x->p_ob))
        kiv_patcher::after_snapshot_restore(x);
}

bool kiv_patcher::after_snapshot_restore(_jpatcher *x)
{
    PatcherWatch watch(x);
    notify(x, "aftersnapshotrestore");
    if (watch.gone())
        return false;
    for (_jbox *b : kiv_patcher::boxes_of(x)) {
        if (watch.gone())
            return false;
        if (still_linked(x, b))
            jpatcher_aftersnapshotrestorefun(b);
    }
    return !watch.gone();
}

extern "C" void jpatcher_closebangfun(_jbox *b)
{
    if (b && b->b_firstin && zgetfn(b->b_firstin, gensym("closebang")))
        object_method(b->b_firstin, gensym("closebang"), gensym("bang"));
}

extern "C" void jpatcher_closebang(_jpatcher *x)
{
    if (!x)
        return;
    PatcherWatch watch(x);
    for (_jbox *b : kiv_patcher::boxes_of(x)) {
        if (watch.gone())
            return;
        if (still_linked(x, b))
            jpatcher_closebangfun(b);
    }
}

extern "C" void jpatcher_freebang(_jpatcher *x)
{
    if (!x || x->p_freebangdone)
        return;
    // Set first: an object freeing its own patcher from its freebang must
    // not start a second round.
    x->p_freebangdone = 1;
    jpatcher_index::BoxVector boxes = kiv_patcher::take_box_snapshot(x);
    const size_t unlinks = x->p_index ? x->p_index->box_unlinks : 0;
    // A freebang may free the patcher (a subpatcher can be freed by its
    // own) or any box of it (a subpatcher's object freeing a box of its
    // parent): after each call, nothing of a freed patcher is read, and a
    // box of the snapshot is read only while the index still has it.
    weakref *alive = weakref_new(&x->p_ob);
    const auto gone = [alive] { return alive && !weakref_get(alive); };
    // Every box is read once here, in list order, long before it is freed:
    // in a large patcher the records ahead start loading together. The
    // address is only computed, never read through, for a box ahead.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < boxes.size() && !gone(); i++) {
        if (i + kAhead < boxes.size())
            kiv::prefetch(&boxes[i + kAhead]->b_firstin);
        if (!still_linked_since(x, boxes[i], unlinks))
            continue;
        if (!boxes[i]->b_firstin)
            continue;
        // The box and its subpatchers go together: once it is gone, so are
        // the rest of the list taken from it.
        const FreebangGuard guard{[&, b = boxes[i]] {
            return !gone() && still_linked_since(x, b, unlinks);
        }};
        jpatcher_freebang_iterfun1(const_cast<FreebangGuard *>(&guard), boxes[i]->b_firstin);
    }
    for (_jbox *b : boxes) {
        if (gone())
            break;
        if (still_linked_since(x, b, unlinks) && b->b_firstin)
            jpatcher_freebang_iterfun2(nullptr, b->b_firstin);
    }
    if (alive && weakref_get(alive))
        kiv_patcher::give_back_box_snapshot(x, std::move(boxes));
    weakref_free(alive);
}
