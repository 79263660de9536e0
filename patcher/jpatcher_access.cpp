// The walker and accessor messages: other folders walk patcher trees and
// read small pieces of a patcher through these direct messages, without
// linking to its record.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <unordered_set>

#include "data/linklist.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_internal.h"

namespace {

// The file-name extension of patchers, and the buffer it needs.
constexpr const char kExtension[] = ".kivpat";

object *weak_or_null(weakref *w)
{
    return w ? weakref_get(w) : nullptr;
}

void *getparent(_jpatcher *, object **out)
{
    if (out)
        *out = nullptr;
    return nullptr;
}

// The lock state is the attribute "locked"; this answers 0 always.
void *getlocked(_jpatcher *, long *out)
{
    if (out)
        *out = 0;
    return nullptr;
}

void *getvnewobj(_jpatcher *x, object **out)
{
    object *b = x->p_box ? &x->p_box->b_ob : nullptr;
    if (out)
        *out = b;
    return b;
}

void *getvnewobjparent(_jpatcher *x, object **out)
{
    object *p = x->p_box ? x->p_box->b_patcher : nullptr;
    if (out)
        *out = p;
    return p;
}

void *getname(_jpatcher *x, symbol **out)
{
    if (out)
        *out = x->p_name;
    return x->p_name;
}

void setname(_jpatcher *x, symbol *s)
{
    x->p_name = s ? s : gensym("");
    kiv_patcher::tell_views(x, "title");
}

void settitle(_jpatcher *x, symbol *s)
{
    x->p_title = s ? s : gensym("");
    kiv_patcher::tell_views(x, "title");
}

void *getcompiledflag(_jpatcher *x, char *out)
{
    if (out)
        *out = x->p_compiled;
    return reinterpret_cast<void *>(static_cast<intptr_t>(x->p_compiled));
}

void setcompiledflag(_jpatcher *x, long value)
{
    x->p_compiled = value ? 1 : 0;
}

void *getfreed(_jpatcher *x, long *out)
{
    if (out)
        *out = x->p_beingfreed ? 1 : 0;
    return reinterpret_cast<void *>(static_cast<intptr_t>(x->p_beingfreed ? 1 : 0));
}

void *getassoc(_jpatcher *x, object **out)
{
    object *o = weak_or_null(x->p_associatedowner);
    if (out)
        *out = o;
    return o;
}

void setassoc(_jpatcher *x, object *o)
{
    weakref_free(x->p_associatedowner);
    x->p_associatedowner = o ? weakref_new(o) : nullptr;
}

bool host_being_built(_jpatcher *x)
{
    for (const char *name : {"__poly~__", "__pfft~__"})
        if (gensym(name)->thing)
            return true;
    object *owner = weak_or_null(x->p_associatedowner);
    return owner && object_attr_getlong(owner, gensym("ownsdspchain")) != 0;
}

void *getdspchain(_jpatcher *x, object **out)
{
    object *chain = nullptr;
    _jpatcher *p = x;
    // Bounded by the tree's depth; the loading parents of top-level
    // patchers are weak, so a freed one ends the chain.
    while (p) {
        if (p->p_dspchain) {
            chain = p->p_dspchain;
            break;
        }
        if (p->p_box && p->p_box->b_patcher) {
            p = reinterpret_cast<_jpatcher *>(p->p_box->b_patcher);
            continue;
        }
        if (host_being_built(p))
            break;
        object *parent = weak_or_null(p->p_loadingparent);
        p = (parent && parent != &p->p_ob && jpatcher_is(parent))
                ? reinterpret_cast<_jpatcher *>(parent)
                : nullptr;
    }
    if (out)
        *out = chain;
    return chain;
}

void setdspchain(_jpatcher *x, object *chain)
{
    jpatcher_setdspchain(x, chain);
}

// A box whose object is a patcher yields that patcher to the walkers.
void *subpatcher(_jpatcher *x, long index, void *)
{
    return index == 0 ? x : nullptr;
}

void *extension(_jpatcher *, char *buffer, long size)
{
    if (!buffer || size <= 0)
        return nullptr;
    if (static_cast<long>(std::strlen(kExtension)) < size)
        std::strcpy(buffer, kExtension);
    else
        buffer[0] = 0;
    return buffer;
}

long traverse(_jpatcher *x, jpatcher_traverse_fn fn, void *arg, long *result)
{
    jpatcher_traverse_flags(&x->p_ob, fn, arg, result, 0);
    return 0;
}

// The message's visit table is the kernel's hash table keyed by patcher
// (the walk over every window's patchers keeps one across windows): the
// walk runs on a set seeded from it, and what it visited goes back in.
long traverseunique(_jpatcher *x, jpatcher_traverse_fn fn, void *arg, void *visited,
                    long *result)
{
    auto *table = static_cast<_hashtab *>(visited);
    std::unordered_set<object *> seen;
    long kc = 0;
    symbol **kv = nullptr;
    if (table && hashtab_getkeys(table, &kc, &kv) == 0 && kv) {
        for (long i = 0; i < kc; i++)
            seen.insert(reinterpret_cast<object *>(kv[i]));
        sysmem_freeptr(kv);
    }
    jpatcher_traverseunique(&x->p_ob, fn, arg, &seen, result);
    if (table)
        for (object *p : seen)
            hashtab_storeflags(table, reinterpret_cast<symbol *>(p), p, HASHTAB_FLAG_NOFREE);
    return 0;
}

long traverseclear(_jpatcher *x)
{
    jpatcher_traverseclear(&x->p_ob);
    return 0;
}

object *iterate(_jpatcher *x, jpatcher_iterate_fn fn, void *arg, long flags, _jbox **result)
{
    return jpatcher_iterate(&x->p_ob, fn, arg, flags, result);
}

void dumpboxes(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, gensym("dumpboxes"), 0, nullptr))
        return;
    // What a box outputs may free others, or the patcher: a box gone from
    // the patcher is not told (nor read), nor anything of a freed patcher.
    const kiv_patcher::PatcherWatch watch(x);
    for (_jbox *b : kiv_patcher::boxes_of(x)) {
        if (watch.gone())
            return;
        if (x->p_index && x->p_index->box_linked(b))
            object_method(&b->b_ob, gensym("dump"));
    }
}

// Scale factors: 1 (as made) to 10, the largest the views can draw.
constexpr double kScaleMin = 1;
constexpr double kScaleMax = 10;

double clip_scale(double f)
{
    return f < kScaleMin ? kScaleMin : (f > kScaleMax ? kScaleMax : f);
}

// Rectangles and fonts keep factors of their own: scaling to the current
// factor changes nothing, and scaling back restores the sizes.
void scale(_jpatcher *x, double factor)
{
    // Clipping lets it through, and no size would come back from it.
    if (std::isnan(factor)) {
        object_error(&x->p_ob, "patcher: scale: not a number");
        return;
    }
    factor = clip_scale(factor);
    const double ratio = factor / x->p_scales.x;
    if (ratio != 1) {
        double r = ratio;
        for (_jbox *b : kiv_patcher::boxes_of(x))
            jpatcher_scalebox(b, &r);
    }
    x->p_scales.x = factor;
}

void scalefonts(_jpatcher *x, double factor)
{
    atom a;
    atom_setfloat(&a, factor);
    if (!kiv_patcher::main_thread_or_resend(x, gensym("scalefonts"), 1, &a))
        return;
    if (std::isnan(factor)) {
        object_error(&x->p_ob, "patcher: scalefonts: not a number");
        return;
    }
    factor = clip_scale(factor);
    const double ratio = factor / x->p_scales.y;
    if (ratio != 1) {
        double r = ratio;
        for (_jbox *b : kiv_patcher::boxes_of(x))
            jpatcher_scaleboxfont(b, &r);
    }
    x->p_scales.y = factor;
}

} // namespace

extern "C" void jpatcher_scalebox(_jbox *b, double *factor)
{
    if (!b || !factor)
        return;
    for (_jrect *r : {&b->b_patching_rect, &b->b_presentation_rect}) {
        r->x *= *factor;
        r->y *= *factor;
        r->width *= *factor;
        r->height *= *factor;
    }
}

extern "C" void jpatcher_scaleboxfont(_jbox *b, double *factor)
{
    if (b && factor)
        b->b_fontsize *= *factor;
}

namespace kiv_patcher {

std::vector<_jbox *> boxes_of(_jpatcher *x)
{
    std::vector<_jbox *> out;
    const atom_long n = jpatcher_getboxcount(x);
    out.reserve(static_cast<size_t>(n));
    for (atom_long i = 0; i < n; i++)
        if (_jbox *b = jpatcher_getnthobject(x, i))
            out.push_back(b);
    return out;
}

void declare_accessors(kivclass *c)
{
    struct Direct {
        method fn;
        const char *name;
    };
    const Direct direct[] = {
        {kiv::as_method(iterate), "iterate"},
        {kiv::as_method(traverse), "traverse"},
        {kiv::as_method(traverseunique), "traverseunique"},
        {kiv::as_method(traverseclear), "traverseclear"},
        {kiv::as_method(getparent), "getparent"},
        {kiv::as_method(getvnewobj), "getvnewobj"},
        {kiv::as_method(getvnewobjparent), "getvnewobjparent"},
        {kiv::as_method(getname), "getname"},
        {kiv::as_method(setname), "setname"},
        {kiv::as_method(settitle), "settitle"},
        {kiv::as_method(getcompiledflag), "getcompiledflag"},
        {kiv::as_method(setcompiledflag), "setcompiledflag"},
        {kiv::as_method(getdspchain), "getdspchain"},
        {kiv::as_method(setdspchain), "setdspchain"},
        {kiv::as_method(getfreed), "getfreed"},
        {kiv::as_method(getlocked), "getlocked"},
        {kiv::as_method(getassoc), "getassoc"},
        {kiv::as_method(setassoc), "setassoc"},
        {kiv::as_method(subpatcher), "subpatcher"},
        {kiv::as_method(extension), "extension"},
        {kiv::as_method(scale), "scale"},
    };
    for (const Direct &d : direct)
        class_addmethod(c, d.fn, d.name, A_CANT, 0);
    class_addmethod(c, kiv::as_method(dumpboxes), "dumpboxes", 0);
    class_addmethod(c, kiv::as_method(scalefonts), "scalefonts", A_FLOAT, 0);
}

} // namespace kiv_patcher

extern "C" void jpatcher_setdspchain(_jpatcher *x, object *chain)
{
    if (!x || chain == x->p_dspchain)
        return;
    if (x->p_dspchain)
        object_method(x->p_dspchain, gensym("derefpatcher"), x);
    x->p_dspchain = chain;
    if (chain)
        object_method(chain, gensym("refpatcher"), x);
}
