// Walks over a patcher tree and the small services of the patcher record.
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "data/dictionary.h"
#include "data/fontinfo.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_internal.h"

namespace {

using kiv_patcher::PatcherWatch;

// Null for a null or foreign object, so that callers can test and convert in one step.
_jpatcher *as_patcher(object *x)
{
    return jpatcher_is(x) ? reinterpret_cast<_jpatcher *>(x) : nullptr;
}

// The object a box holds (the box layer answers for text boxes; an
// interface box is its own object); null when it holds none.
object *box_object(_jbox *b)
{
    // The held object wins. Without one the hook decides, and with no hook installed the box
    // counts as its own object.
    if (b->b_firstin)
        return b->b_firstin;
    return g_kiv_hooks.jbox_get_object ? g_kiv_hooks.jbox_get_object(&b->b_ob) : &b->b_ob;
}

// Whether a box of a snapshot is still linked in the watched x. A walk's
// function may free boxes (the one it is handed or others), and a freed
// box is neither read nor walked into.
bool still_linked(const PatcherWatch &watch, _jpatcher *x, _jbox *b)
{
    // The order matters: x may be freed memory, so its index is read only after the watch says
    // that it still exists.
    return !watch.gone() && x->p_index && x->p_index->box_linked(b);
}

using kiv_patcher::subpatcher_of;

// What stays the same on all levels of one walk. A null visited set means that a patcher reached
// twice is handed out twice.
struct Walk {
    jpatcher_traverse_fn fn;
    void *arg;
    long flags;
    std::unordered_set<object *> *visited;
};

// Walks the subpatchers below x. Non-zero ends the whole walk.
long walk_boxes(_jpatcher *x, const Walk &w)
{
    // Each level watches its own patcher, because a call made further down may free this one too.
    const PatcherWatch watch(x);
    for (_jbox *b : kiv_patcher::boxes_of(x)) {
        if (!still_linked(watch, x, b))
            continue;
        object *o = box_object(b);
        // Asks for subpatcher 0, 1, 2 and so on until the answer is null. The box is tested before
        // each request, since the previous round may have freed it.
        for (long i = 0; o && still_linked(watch, x, b); i++) {
            object *sub = subpatcher_of(o, i, w.arg);
            if (!sub)
                break;
            _jpatcher *sp = as_patcher(sub);
            // An answer that is not a patcher is passed over, but the next index is still asked
            // for.
            if (!sp)
                continue;
            // A patcher with a path of its own is left out together with everything below it.
            if ((w.flags & JPATCHER_TRAVERSE_SKIPFILES) && sp->p_path != 0)
                continue;
            if (w.visited) {
                if (w.visited->count(sub))
                    continue;
                // Marked before the function runs and before the descent, so a patcher that
                // contains itself is not entered again.
                w.visited->insert(sub);
            }
            if (!(w.flags & JPATCHER_TRAVERSE_POSTORDER)) {
                if (w.fn(sub, w.arg) != 0) {
                    // With the prune flag a non-zero answer only keeps the walk out of this
                    // subpatcher, and the next index follows. Without it the whole walk ends.
                    if (w.flags & JPATCHER_TRAVERSE_PRUNE)
                        continue;
                    return 1;
                }
                // The answer may have freed the box, and its subpatchers
                // with it.
                if (!still_linked(watch, x, b))
                    break;
            }
            // The descent stands between the two possible calls of the function: after the
            // preorder one, before the postorder one.
            if (walk_boxes(sp, w) != 0)
                return 1;
            if (!still_linked(watch, x, b))
                break;
            // The children are done by now, so there is nothing left to prune: a non-zero answer
            // ends the walk whatever the prune flag says.
            if ((w.flags & JPATCHER_TRAVERSE_POSTORDER) && w.fn(sub, w.arg) != 0)
                return 1;
        }
    }
    return 0;
}

} // namespace

namespace kiv_patcher {

object *subpatcher_of(object *o, long i, void *arg)
{
    // An object without a "subpatcher" method counts as holding none, which ends the callers'
    // index loops at once.
    if (!o || !zgetfn(o, gensym("subpatcher")))
        return nullptr;
    return static_cast<object *>(object_method(o, gensym("subpatcher"), (void *)(intptr_t)i, arg));
}

} // namespace kiv_patcher

// The outcome goes to result; the return value is always 0. A function that answers 5 for the
// starting patcher gives 5, but 5 for a subpatcher gives 1, because the walk below reports only
// that it stopped.
extern "C" long jpatcher_traverse_flags(object *p, jpatcher_traverse_fn fn, void *arg,
                                        long *result, long flags)
{
    long r = 0;
    _jpatcher *x = as_patcher(p);
    if (x && fn) {
        Walk w{fn, arg, flags, nullptr};
        // The function may free the starting patcher: from then on it is
        // neither walked nor handed out.
        const PatcherWatch watch(x);
        if (!(flags & JPATCHER_TRAVERSE_POSTORDER))
            r = fn(p, arg);
        // A non-zero answer for the starting patcher ends everything here, with or without the
        // prune flag.
        if (r == 0 && !watch.gone()) {
            r = walk_boxes(x, w);
            if (r == 0 && (flags & JPATCHER_TRAVERSE_POSTORDER) && !watch.gone())
                fn(p, arg); // the starting patcher's answer stops nothing
        }
    }
    if (result)
        *result = r;
    return 0;
}

extern "C" long jpatcher_traverse(object *p, jpatcher_traverse_fn fn, void *arg, long *result)
{
    return jpatcher_traverse_flags(p, fn, arg, result, 0);
}

// As the plain walk, but each patcher is handed out once. The visited pointer must be a
// std::unordered_set of object pointers. Passing the same set to several calls makes them share
// what was seen; null uses a set for this call alone.
extern "C" long jpatcher_traverseunique(object *p, jpatcher_traverse_fn fn, void *arg,
                                        void *visited, long *result)
{
    long r = 0;
    _jpatcher *x = as_patcher(p);
    std::unordered_set<object *> own;
    auto *seen = visited ? static_cast<std::unordered_set<object *> *>(visited) : &own;
    // A starting patcher already in the set is not walked at all, and result is 0.
    if (x && fn && !seen->count(p)) {
        const PatcherWatch watch(x);
        r = fn(p, arg);
        seen->insert(p);
        if (r == 0 && !watch.gone())
            r = walk_boxes(x, Walk{fn, arg, 0, seen});
    }
    if (result)
        *result = r;
    return 0;
}

namespace {

// Non-null: the box at which the walk stopped.
_jbox *iterate_boxes(_jpatcher *x, jpatcher_iterate_fn fn, void *arg, long flags)
{
    const PatcherWatch watch(x);
    for (_jbox *b : kiv_patcher::boxes_of(x)) {
        if (!still_linked(watch, x, b))
            continue;
        object *o = box_object(b);
        if ((flags & JPATCHER_ITERATE_NOEMPTY) && !o)
            continue;
        // The function gets the held object, or the box itself when boxes are asked for or nothing
        // is held. Its argument comes first here, the reverse of the traverse functions.
        object *handed = (flags & JPATCHER_ITERATE_BOXES) || !o ? &b->b_ob : o;
        if (fn(arg, handed) != 0)
            return b;
        if (!(flags & JPATCHER_ITERATE_DESCEND))
            continue;
        for (long i = 0; o && still_linked(watch, x, b); i++) {
            object *sub = subpatcher_of(o, i, arg);
            if (!sub)
                break;
            _jpatcher *sp = as_patcher(sub);
            if (!sp)
                continue;
            if ((flags & JPATCHER_ITERATE_BOXNAMESPACE) &&
                sp->p_classnamespace != gensym("box"))
                continue;
            // A stop further down is reported as the box of this level that contains it, so the
            // caller ends up with a box of the starting patcher.
            if (iterate_boxes(sp, fn, arg, flags))
                return b;
        }
    }
    return nullptr;
}

} // namespace

// The return value is the patcher only when the function stops on the patcher itself. A stop at a
// box returns null and names the box through result.
extern "C" object *jpatcher_iterate(object *p, jpatcher_iterate_fn fn, void *arg, long flags,
                                    _jbox **result)
{
    _jpatcher *x = as_patcher(p);
    if (!x || !fn) {
        if (result)
            *result = nullptr;
        return nullptr;
    }
    const PatcherWatch watch(x);
    if ((flags & JPATCHER_ITERATE_SELF) && fn(arg, p) != 0)
        return p;
    // The function may have freed the patcher: nothing of it is walked.
    _jbox *stopped = watch.gone() ? nullptr : iterate_boxes(x, fn, arg, flags);
    if (result)
        *result = stopped;
    return nullptr;
}

// Has the shape of a traverse function, and answers 0 so that the walk reaches every patcher.
extern "C" long jpatcher_clearvisited(object *p, void *)
{
    if (_jpatcher *x = as_patcher(p))
        x->p_visited = 0;
    return 0;
}

extern "C" void jpatcher_traverseclear(object *p)
{
    jpatcher_traverse(p, jpatcher_clearvisited, nullptr, nullptr);
}

/* ---------------------------------------------------- small services */

extern "C" symbol *jpatcher_uniqueboxname(_jpatcher *x, symbol *name)
{
    if (!x || !name)
        return name;
    if (!jpatcher_getboxfromvarname(x, name))
        return name;
    // A long name is cut to this buffer. The 32 extra bytes of the next one hold the brackets and
    // the largest long, so the number itself is never cut off.
    char base[JPATCHER_UNIQUENAME_BUFSIZE];
    std::snprintf(base, sizeof base, "%s", name->name);
    char text[JPATCHER_UNIQUENAME_BUFSIZE + 32];
    // Tries numbers from 1 up: with "osc" and "osc[1]" taken, the answer is "osc[2]". A name that
    // is free was returned unchanged above.
    for (long n = 1;; n++) {
        std::snprintf(text, sizeof text, "%s[%ld]", base, n);
        symbol *s = gensym(text);
        if (!jpatcher_getboxfromvarname(x, s))
            return s;
    }
}

// Records a rename only while the patcher has a table for them; otherwise the call does nothing.
extern "C" void jpatcher_appendnamechange(_jpatcher *x, symbol *oldid, symbol *newid)
{
    if (x && x->p_namechanges && oldid && newid)
        dictionary_appendsym(x->p_namechanges, oldid, newid);
}

// Without a recorded change the identifier itself comes back, so callers can use the answer
// directly. One step is looked up: with a to b and b to c recorded, a gives b.
extern "C" symbol *jpatcher_getnamechange(_jpatcher *x, symbol *id)
{
    symbol *out = nullptr;
    if (x && x->p_namechanges && id &&
        dictionary_getsym(x->p_namechanges, id, &out) == KIV_ERR_NONE && out)
        return out;
    return id;
}

extern "C" void jpatcher_setoffset(_jpatcher *x, double dx, double dy)
{
    if (x)
        x->p_pasteoffset = _jpoint{dx, dy};
}

extern "C" void jpatcher_getoffset(_jpatcher *x, _jpoint *pt)
{
    if (x && pt)
        *pt = x->p_pasteoffset;
}

extern "C" short jpatcher_getboxfont(_jpatcher *x, short fontnum, short *size, symbol **fontname)
{
    if (!x || !x->p_windowfont)
        return fontnum;
    const jpatcher_windowfont &w = *x->p_windowfont;
    // Number -1 leaves the font to the caller's number: the name comes from the font table, and
    // size is not written.
    if (w.number == -1) {
        if (fontname)
            *fontname = fontinfo_getname(fontnum);
        return fontnum;
    }
    if (size) {
        // The product is cut to a whole number: size 9 at scale 1.25 is 11.25 and gives 11.
        const double scale = g_kiv_hooks.importfontscale ? g_kiv_hooks.importfontscale() : 1.0;
        *size = static_cast<short>(static_cast<short>(w.size) * scale);
    }
    if (fontname) {
        *fontname = w.name;
        // For these two numbers the font table's name for fontnum replaces the window font's,
        // unless the table has none or an empty one.
        if (w.number == 0 || w.number == -100) {
            symbol *table = fontinfo_getname(fontnum);
            if (table && table->name[0])
                *fontname = table;
        }
    }
    return 0;
}

// Allocates only when *dst is null; a buffer passed in must have room for argc atoms. The atoms
// are copied bytewise, so objects in them are shared with the source, not cloned.
extern "C" long atom_copyargv(long argc, const atom *argv, atom **dst)
{
    if (!argv || !dst)
        return -1;
    if (argc <= 0)
        return 0;
    if (!*dst) {
        *dst = static_cast<atom *>(sysmem_newptr(static_cast<long>(argc * sizeof(atom))));
        if (!*dst)
            return -1;
    }
    std::memcpy(*dst, argv, static_cast<size_t>(argc) * sizeof(atom));
    return 0;
}

extern "C" long jpatcher_atomrealloc(long count, long *size, atom **array)
{
    if (!size || !array)
        return -1;
    // The block is kept for the next call; only the size says that it holds nothing.
    if (count <= 0) {
        *size = 0;
        return 0;
    }
    if (*array && *size == count)
        return 0;
    const long bytes = static_cast<long>(count * sizeof(atom));
    atom *a = *array ? static_cast<atom *>(sysmem_resizeptr(*array, bytes))
                     : static_cast<atom *>(sysmem_newptr(bytes));
    // With the size at 0, a later call cannot take the early return above and tries the allocation
    // again.
    if (!a) {
        *size = 0;
        return -1;
    }
    *array = a;
    *size = count;
    return 0;
}

extern "C" long jpatcher_addboxlistener(_jpatcher *x, object *listener)
{
    if (!x || !listener)
        return -1;
    if (!x->p_boxlisteners) {
        x->p_boxlisteners = linklist_new();
        // The listeners belong to others, so the list must not free them along with itself.
        linklist_flags(x->p_boxlisteners, LINKLIST_FLAG_NOFREE);
    }
    linklist_append(x->p_boxlisteners, listener);
    return 0;
}

extern "C" void jpatcher_removeboxlistener(_jpatcher *x, object *listener)
{
    if (!x || !x->p_boxlisteners)
        return;
    linklist_chuckobject(x->p_boxlisteners, listener);
    // The list goes with its last listener, and the null pointer makes the next addition create a
    // new one.
    if (linklist_getsize(x->p_boxlisteners) == 0) {
        linklist_chuck(x->p_boxlisteners);
        x->p_boxlisteners = nullptr;
    }
}
