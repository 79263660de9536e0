// Box arrangement, removal and editing rights, and replacing boxes: the
// messages the editing controller, the views and scripting send to move,
// stack, remove and swap boxes. None records undo by itself.
#include <vector>

#include "window/clue.h"
#include "data/dictionary.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_names.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatcher_tabs.h"

using kiv_patcher::empty;

namespace {

// Carries out the messages that move, resize, restack, remove and replace boxes, cut or address
// single cords, and change editing rights. Message handlers with argument lists first make sure
// they are on the main thread, then do the work themselves or pass it to the C functions at the
// end. Those functions resolve the named boxes, then act on them one by one. Since an action can
// run other code that removes boxes or the patcher itself, they check the box index and a
// PatcherWatch between steps. Moving and stacking share the patcher's temporary mark bit, taken
// with pushtemp and given back with poptemp.
symbol *S(const char *s)
{
    return gensym(s);
}

// The hook may be absent, and then nothing is held. Removing boxes and acting on a named cord both
// refuse with -1 while this is true.
bool debugger_holds()
{
    return g_kiv_hooks.msg_debug_intraceloop && g_kiv_hooks.msg_debug_intraceloop() != 0;
}

// Accepts both number types, since the later atom_getlong converts: an outlet given as 1.0 names
// outlet 1.
bool is_number(const atom *a)
{
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

// The box after b in the box list (towards the back when forward is
// false), or null; found through the box's own node.
_jbox *neighbour(_jpatcher *x, _jbox *b, bool forward)
{
    // The index maps the box to its list node, which saves a scan of the whole list. With no
    // index, or a box it does not know, the node is null, the loop does not start and the answer
    // is null.
    const jpatcher_index::BoxEntry *entry = x->p_index ? x->p_index->boxes.find(b) : nullptr;
    linklistelem *e = entry ? entry->node : nullptr;
    // Steps over nodes that are marked or hold nothing, so the box found may be several nodes
    // away.
    for (e = e ? (forward ? e->next : e->prev) : nullptr; e; e = forward ? e->next : e->prev)
        if (e->thing && !e->marked)
            return static_cast<_jbox *>(e->thing);
    return nullptr;
}

// Starts at the head when going forward and at the tail otherwise, so that repeated calls of
// neighbour with the same direction cover the rest of the list.
_jbox *first_box(_jpatcher *x, bool forward)
{
    if (!x->p_boxes)
        return nullptr;
    for (linklistelem *e = forward ? x->p_boxes->head : x->p_boxes->tail; e;
         e = forward ? e->next : e->prev)
        if (e->thing && !e->marked)
            return static_cast<_jbox *>(e->thing);
    return nullptr;
}

bool linked(_jpatcher *x, _jbox *b)
{
    return x->p_index && x->p_index->box_linked(b);
}

// ------------------------------------------------------------- moving

long patcher_moveboxes(_jpatcher *x, symbol *s, long ac, atom *av)
{
    // On another thread the message is sent on to the main thread and this call answers 0 at once,
    // so 0 does not prove that any box has moved. The other list messages here do the same.
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return 0;
    return jpatcher_moveboxes(x, ac, av);
}

// Arguments are the name of a rectangle attribute, the change in width and height, then the boxes.
// With 5 and -2, a rectangle of 10 20 100 22 becomes 10 20 105 20. Arguments that do not resolve
// to a box are passed over, and the answer is still 0.
long patcher_sizeboxes(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return 0;
    if (ac < 4 || atom_gettype(av) != A_SYM)
        return -1;
    symbol *rectname = atom_getsym(av);
    const double dw = atom_getfloat(av + 1);
    const double dh = atom_getfloat(av + 2);
    for (long i = 3; i < ac; i++) {
        _jbox *b = jpatcher_boxfromatom(x, av + i);
        if (!b)
            continue;
        double r[4];
        // An attribute that does not give exactly four values is not a rectangle, so the box is
        // left as it is.
        if (object_attr_getdouble_array(&b->b_ob, rectname, 4, r) != 4)
            continue;
        r[2] += dw;
        r[3] += dh;
        object_attr_setdouble_array(&b->b_ob, rectname, 4, r);
    }
    return 0;
}

void patcher_snaptogrid_notify(_jpatcher *x)
{
    // Off the main thread the notice is dropped, not sent on as the list messages are.
    if (systhread_ismainthread())
        kiv_patcher::tell_views(x, "snaptogrid");
}

// ------------------------------------------------------------ stacking

enum class Stack { ToFront, Forward, ToBack, Backward, IncludeBg, ExcludeBg };

// Op is not read in the body: it gives each message a function of its own to register. The
// operation is chosen from s, the message's name, inside jpatcher_stackboxes.
template <Stack Op>
long patcher_stack(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return 0;
    jpatcher_stackboxes(x, s, ac, av);
    return 0;
}

// ------------------------------------------------------------ removing

long patcher_remove(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return 0;
    return jpatcher_removeboxes(x, ac, av);
}

void patcher_deleteobj(_jpatcher *x, _jpatcher *, _jbox *b)
{
    if (!systhread_ismainthread() || !b || !linked(x, b))
        return;
    // Listeners are told before the box is freed, while its fields can still be read.
    // jpatcher_removeboxes keeps the same order.
    jpatcher_boxnotify(x, b, S("free"));
    object_free(&b->b_ob);
}

// The cord the first four atoms name: source and destination as objects,
// outlet and inlet as numbers.
_jpatchline *named_line(_jpatcher *x, long ac, atom *av)
{
    if (ac < 4 || atom_gettype(av) != A_OBJ || atom_gettype(av + 2) != A_OBJ ||
        !is_number(av + 1) || !is_number(av + 3))
        return nullptr;
    auto *src = static_cast<_jbox *>(atom_getobj(av));
    auto *dst = static_cast<_jbox *>(atom_getobj(av + 2));
    // Both ends must be boxes of this very patcher; an object from elsewhere is refused before any
    // cord is looked for.
    if (!linked(x, src) || !linked(x, dst))
        return nullptr;
    return jpatcher_getpatchline(x, src, static_cast<long>(atom_getlong(av + 1)), dst,
                                 static_cast<long>(atom_getlong(av + 3)));
}

// The cord the arguments name, to act on now: null, with the answer set,
// when the message went on to the main thread (0), or when the debugger
// holds a message or no such cord exists (-1).
_jpatchline *line_to_act_on(_jpatcher *x, symbol *s, long ac, atom *av, long *answer)
{
    *answer = 0;
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return nullptr;
    *answer = -1;
    // The answer stays -1 even when a cord is found, so callers read it only after getting null.
    return debugger_holds() ? nullptr : named_line(x, ac, av);
}

long patcher_disconnect(_jpatcher *x, symbol *s, long ac, atom *av)
{
    long answer = 0;
    _jpatchline *l = line_to_act_on(x, s, ac, av, &answer);
    if (!l)
        return answer;
    // Freeing the cord object is the whole step; no separate unlinking call is made here.
    object_free(&l->l_ob);
    return 0;
}

long patcher_sendpatchline(_jpatcher *x, symbol *s, long ac, atom *av)
{
    long answer = 0;
    _jpatchline *l = line_to_act_on(x, s, ac, av, &answer);
    if (!l)
        return answer;
    // The fifth atom is a message for the cord and the rest are its arguments: with six atoms
    // ending in "hidden 1", the cord gets "hidden" with one argument. If no message name is given,
    // nothing is sent and the answer is 0.
    if (ac >= 5 && atom_gettype(av + 4) == A_SYM)
        object_method_typed(&l->l_ob, atom_getsym(av + 4), ac - 5, av + 5, nullptr);
    return 0;
}

// ------------------------------------------------------- editing rights

void patcher_imbed(_jpatcher *x, _jbox *box)
{
    if (!systhread_ismainthread() || !x)
        return;
    // A patcher already held by another box is refused, unless it is an abstraction that has been
    // opened for editing. A null box is refused in the same way while the patcher still has a
    // holder.
    if (x->p_box && x->p_box != box && !(x->p_abstraction && x->p_editedabstraction)) {
        error("patcher: already in a box");
        return;
    }
    jpatcher_set_box(x, box);
    for (_jbox *b : kiv_patcher::boxes_of(x))
        jpatcher_imbedboxes(&b->b_ob, box);
    jpatcher_patchernotify(x, S("imbed"));
    object_notify(&x->p_ob, S("imbed"), nullptr);
    // With a null box there is no parent, so the flags below stay unchanged. The holder is a plain
    // object pointer and is checked to be a patcher before the cast.
    object *po = box ? box->b_patcher : nullptr;
    if (po && jpatcher_is(po)) {
        auto *parent = reinterpret_cast<_jpatcher *>(po);
        // A flag already set stays set.
        x->p_noedit |= parent->p_noedit;
        x->p_abstraction |= parent->p_abstraction;
        x->p_editedabstraction |= parent->p_editedabstraction;
    }
    jpatcher_tabs_imbed(x);
}

// Visitor for jpatcher_traverse. A patcher with a file of its own is passed over, because its
// changes belong to that file and not to the one being opened for editing.
long mark_edited(object *p, void *)
{
    auto *x = reinterpret_cast<_jpatcher *>(p);
    if (!x->p_path)
        x->p_editedabstraction = 1;
    return 0;
}

void patcher_allowmod(_jpatcher *x)
{
    if (!systhread_ismainthread() || !x)
        return;
    // The nearest patcher up the tree with a file.
    _jpatcher *p = x;
    // The walk begins with x itself, so a patcher that has a file is its own answer. The depth
    // limit ends the loop even if the parent links formed a ring.
    for (int depth = 0; p && !p->p_path && depth < 4096; depth++) {
        object *up = jpatcher_get_parentpatcher(&p->p_ob);
        p = jpatcher_is(up) ? reinterpret_cast<_jpatcher *>(up) : nullptr;
    }
    if (!p)
        return;
    // Set by hand because mark_edited passes over patchers with a path, and this one has a path by
    // the way it was found.
    p->p_editedabstraction = 1;
    jpatcher_traverse(&p->p_ob, mark_edited, nullptr, nullptr);
    if (p->p_oldtext) {
        // Starts empty, so if no message text is found the test below shows nothing.
        char text[JCLUE_TEXT_MAX + 1] = "";
        jclue_getmessage("jpatcher", "allowmodwarning", nullptr, 0, text, sizeof(text));
        if (*text)
            jpatcher_error_obtrusive_owner(&p->p_ob, &p->p_ob, text, nullptr, nullptr,
                                                       nullptr, nullptr, 0);
    }
}

void patcher_noedit(_jpatcher *x)
{
    if (systhread_ismainthread() && x)
        jpatcher_traverse(&x->p_ob, jpatcher_noedit_fun, nullptr, nullptr);
}

// Needs the word "please" as its argument; with anything else the call does nothing. Symbols are
// interned, so comparing pointers compares the words.
void patcher_allowedit(_jpatcher *x, symbol *please)
{
    if (systhread_ismainthread() && x && please == S("please"))
        jpatcher_traverse(&x->p_ob, jpatcher_allowedit_fun, nullptr, nullptr);
}

// ------------------------------------------------------------ replacing

long patcher_replace(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return 0;
    return jpatcher_replace(x, ac, av);
}

_dictionary *dict_of(const atom *a)
{
    if (atom_gettype(a) != A_OBJ)
        return nullptr;
    auto *o = static_cast<object *>(atom_getobj(a));
    // The class name is checked before the cast, so any other object gives null and not a misread
    // dictionary.
    return o && object_classname(o) == S("dictionary") ? reinterpret_cast<_dictionary *>(o)
                                                       : nullptr;
}

void put_rect(_dictionary *d, const char *key, double a, double b, double c, double e)
{
    atom r[4];
    atom_setfloat(r, a);
    atom_setfloat(r + 1, b);
    atom_setfloat(r + 2, c);
    atom_setfloat(r + 3, e);
    // The old entry goes first because jpatcher_replace reuses one template for all its boxes, and
    // the rectangle of the box before must not stay under the key.
    dictionary_deleteentry(d, S(key));
    dictionary_appendatoms(d, S(key), 4, r);
}

// Used where the template gives no usable size: it places the new box without fixing its width and
// height.
void put_point(_dictionary *d, const char *key, double a, double b)
{
    atom r[2];
    atom_setfloat(r, a);
    atom_setfloat(r + 1, b);
    dictionary_deleteentry(d, S(key));
    dictionary_appendatoms(d, S(key), 2, r);
}

void put_attr(_dictionary *d, _jbox *b, const char *name)
{
    // Deleted even when the box turns out to have no value, so that a value from an earlier box
    // does not pass to this one.
    dictionary_deleteentry(d, S(name));
    long n = 0;
    atom *v = nullptr;
    if (object_attr_getvalueof(&b->b_ob, S(name), &n, &v) == 0 && n > 0)
        dictionary_appendatoms(d, S(name), n, v);
    // v started null, so the atoms were allocated by the getter and belong to this function.
    if (v)
        sysmem_freeptr(v);
}

bool sym_attr_nonempty(_jbox *b, const char *name)
{
    symbol *v = object_attr_getsym(&b->b_ob, S(name));
    return v && v != empty();
}

} // namespace

namespace kiv_patcher {

void declare_arrange_messages(kivclass *c)
{
    using kiv::as_method;
    // A_GIMME handlers receive the message name and a list of atoms. Those declared A_CANT take C
    // arguments and are called from code, not by a typed message.
    class_addmethod(c, as_method(patcher_moveboxes), "moveboxes", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_sizeboxes), "sizeboxes", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_snaptogrid_notify), "snaptogrid_notify", A_CANT, 0);
    // The names of these six messages must match the strings jpatcher_stackboxes compares, since
    // the name is what selects the operation.
    class_addmethod(c, as_method(patcher_stack<Stack::ToFront>), "bringtofront", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_stack<Stack::Forward>), "bringforward", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_stack<Stack::ToBack>), "sendtoback", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_stack<Stack::Backward>), "sendbackward", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_stack<Stack::IncludeBg>), "includebg", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_stack<Stack::ExcludeBg>), "excludebg", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_remove), "remove", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_deleteobj), "deleteobj", A_CANT, 0);
    class_addmethod(c, as_method(patcher_disconnect), "disconnect", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_sendpatchline), "sendpatchline", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_imbed), "imbed", A_CANT, 0);
    class_addmethod(c, as_method(patcher_allowmod), "allowmod", A_CANT, 0);
    class_addmethod(c, as_method(patcher_replace), "replace", A_GIMME, 0);
    declare_script_message(c);
}

void declare_editing_rights(kivclass *c)
{
    class_addmethod(c, kiv::as_method(patcher_noedit), "noedit", A_CANT, 0);
    class_addmethod(c, kiv::as_method(patcher_allowedit), "allowedit", A_CANT, 0);
}

} // namespace kiv_patcher

extern "C" {

// Arguments are the name of a rectangle attribute, the horizontal and vertical offsets, then the
// boxes. Boxes are resolved first and moved afterwards. The answer is the code of the last
// rectangle change, or 0 when no box was changed; an earlier failure is overwritten by a later
// success.
long jpatcher_moveboxes(_jpatcher *x, long ac, atom *av)
{
    if (!x || ac < 4 || !av || atom_gettype(av) != A_SYM)
        return -1;
    symbol *rectname = atom_getsym(av);
    const double dx = atom_getfloat(av + 1);
    const double dy = atom_getfloat(av + 2);
    std::vector<_jbox *> boxes;
    try {
        // At most ac - 3 boxes are added later, so push_back needs no further memory. Running out
        // of memory is thereby met here, before the mark bit is taken.
        boxes.reserve(static_cast<size_t>(ac - 3));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    // The moved boxes carry a mark bit of their own, so that each box's
    // outgoing cords can tell in constant time whether they end at another
    // moved box. Only a cord with bends asks that: the boxes are marked
    // when the first such cord does (in a large patcher a mark and its
    // removal are a trip to memory each per box, for nothing when no
    // cord is bent).
    jpatcher_box_pushtemp(x);
    for (long i = 3; i < ac; i++) {
        // In a large patcher each lookup is a miss or two: the boxes a few
        // atoms on start loading now.
        constexpr long kAhead = 8;
        // Loading goes in two stages: the atom 16 places ahead gets stage 0, and the one 8 ahead,
        // which had its first stage 8 turns ago, gets stage 1.
        if (i + 2 * kAhead < ac)
            kiv_patcher::prefetch_atom_box(x, av + i + 2 * kAhead, 0);
        if (i + kAhead < ac)
            kiv_patcher::prefetch_atom_box(x, av + i + kAhead, 1);
        if (_jbox *b = jpatcher_boxfromatom(x, av + i))
            boxes.push_back(b);
    }
    // Cords are drawn in by patching_rect moves alone; moving any other rectangle leaves their
    // bends where they are.
    const bool patching = rectname == S("patching_rect");
    // Every box resolved was linked: while no box has left the patcher
    // since, none needs looking up again (in a large patcher, a miss each).
    const size_t unlinks = x->p_index ? x->p_index->box_unlinks : 0;
    // An unchanged count answers without a lookup. Once any box has left, each question goes to
    // the index, so a box freed by an earlier step is passed over.
    auto still_linked = [x, unlinks](_jbox *b) {
        return x->p_index && (x->p_index->box_unlinks == unlinks || x->p_index->box_linked(b));
    };
    struct Marks {
        _jpatcher *x;
        const std::vector<_jbox *> &boxes;
        decltype(still_linked) &linked;
        bool made = false;
    } marks{x, boxes, still_linked};
    // Captures nothing, which lets it be passed as a plain function pointer; its state comes
    // through arg. The first call marks every moved box still linked, and later calls just test
    // the bit.
    const auto together = [](void *arg, _jbox *to) {
        auto *m = static_cast<Marks *>(arg);
        if (!m->made) {
            m->made = true;
            for (_jbox *b : m->boxes)
                if (m->linked(b))
                    jpatcher_box_settemp(m->x, b, 1);
        }
        return jpatcher_box_checktemp(m->x, to) != 0;
    };
    long result = 0;
    kiv_patcher::PatcherWatch watch(x);
    // Given back however the walk ends, unless the patcher went with it
    // (then nothing of it may be touched); a nested move keeps the mark.
    struct Moving {
        _jpatcher *x;
        const kiv_patcher::PatcherWatch &watch;
        bool before = false;
        Moving(_jpatcher *p, const kiv_patcher::PatcherWatch &w) : x(p), watch(w)
        {
            if (x->p_index) {
                // The earlier value is kept and put back, so an inner move that ends does not
                // clear the flag for the outer one.
                before = x->p_index->moving;
                x->p_index->moving = true;
            }
        }
        ~Moving()
        {
            if (!watch.gone() && x->p_index)
                x->p_index->moving = before;
        }
    } moving(x, watch);
    for (size_t i = 0; i < boxes.size(); i++) {
        _jbox *b = boxes[i];
        // In a large patcher every box, entry and cord read here is a miss
        // of its own; the boxes a few steps ahead start loading now.
        if (patching)
            kiv_patcher::prefetch_boxes_ahead(
                x, boxes, i, x->p_index && x->p_index->box_unlinks == unlinks);
        if (!still_linked(b))
            continue;
        double r[4];
        if (object_attr_getdouble_array(&b->b_ob, rectname, 4, r) != 4)
            continue;
        r[0] += dx;
        r[1] += dy;
        // The bit is given back around each rectangle change: a bulk update
        // running outside marks the moved box with its own bit then.
        jpatcher_box_poptemp(x);
        result = object_attr_setdouble_array(&b->b_ob, rectname, 4, r);
        jpatcher_box_pushtemp(x);
        if (watch.gone())
            return result;
        // The offsets are the same ones the box moved by, and "together" tells whether the far end
        // of a cord is a moved box as well.
        if (patching)
            kiv_patcher::offset_lines_with(x, b, dx, dy, together, &marks);
    }
    // The bit was taken without clearing it, so the marks made here are removed before it is given
    // back. If no cord asked, there is nothing to clear.
    if (marks.made)
        for (_jbox *b : boxes)
            if (still_linked(b))
                jpatcher_box_settemp(x, b, 0);
    jpatcher_box_poptemp(x);
    return result;
}

// Marks the named boxes, then walks the whole list and sends the message to each marked one. The
// boxes are thus served in list order, whatever order the arguments had.
void jpatcher_stackboxes(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!x || !s || !x->p_boxes)
        return;
    // Bringing to front walks from the back, which keeps the chosen boxes in order. From back to
    // front A B C D with A and C chosen, moving A gives B C D A, then moving C gives B D A C: A is
    // still behind C.
    const bool forward = s == S("bringtofront") || s == S("bringforward");
    const bool bg = s == S("includebg") || s == S("excludebg");
    jpatcher_box_pushtemp(x);
    jpatcher_box_cleartemp(x);
    jpatcher_box_marktemp(x, ac, av);
    kiv_patcher::PatcherWatch watch(x);
    for (_jbox *b = first_box(x, forward); b && !watch.gone();) {
        // Noted first: the box may move in the list.
        _jbox *next = neighbour(x, b, forward);
        if (jpatcher_box_checktemp(x, b)) {
            // Cleared before the message is sent: a box moved further along the list is met again
            // by the walk and must not be served twice.
            jpatcher_box_settemp(x, b, 0);
            if (bg)
                object_attr_setlong(&b->b_ob, S("background"), s == S("includebg") ? 1 : 0);
            else
                object_method(&b->b_ob, s);
        }
        // If the message removed the box noted as next, the walk ends here and does not follow a
        // dead pointer.
        b = next && !watch.gone() && linked(x, next) ? next : nullptr;
    }
    if (!watch.gone())
        jpatcher_box_poptemp(x);
}

long jpatcher_removeboxes(_jpatcher *x, long ac, atom *av)
{
    if (!x || ac < 1 || !av || debugger_holds())
        return -1;
    // All arguments are resolved before anything is freed, so the loop below works from a fixed
    // list. Arguments that name no box are passed over, and the answer is still 0.
    std::vector<_jbox *> boxes;
    for (long i = 0; i < ac; i++)
        if (_jbox *b = jpatcher_boxfromatom(x, av + i))
            boxes.push_back(b);
    kiv_patcher::PatcherWatch watch(x);
    for (_jbox *b : boxes) {
        // A box an earlier one took with it is gone already.
        if (watch.gone())
            break;
        if (!linked(x, b))
            continue;
        jpatcher_boxnotify(x, b, S("free"));
        object_free(&b->b_ob);
    }
    return 0;
}

// Arguments are a dictionary holding the new box, an optional integer, then the boxes to replace.
// For each old box the template is filled with its identity, place and order, the old box is
// removed, and the dictionary is pasted. The caller's dictionary is changed along the way. The
// answer is the code from recording the last box's cords, or 0 when no box was found.
long jpatcher_replace(_jpatcher *x, long ac, atom *av)
{
    if (!x || ac < 2 || !av)
        return -1;
    _dictionary *container = dict_of(av);
    if (!container)
        return -1;
    atom_long nboxes = 0;
    atom *boxes = nullptr;
    long err = dictionary_getatoms(container, S("boxes"), &nboxes, &boxes);
    if (err != 0)
        return err;
    // Only the first element of "boxes" serves as the template; its "box" entry is the dictionary
    // edited below.
    _dictionary *element = nboxes > 0 ? dict_of(boxes) : nullptr;
    object *inner = nullptr;
    if (!element || (err = dictionary_getdictionary(element, S("box"), &inner)) != 0 || !inner)
        return err ? err : -1;
    auto *tmpl = reinterpret_cast<_dictionary *>(inner);
    long first = 1;
    atom_long keep = 0;
    // An integer here is the keep switch and not a box, so the boxes start at atom 2; without it
    // they start at atom 1 and keep stays 0.
    if (atom_gettype(av + 1) == A_LONG) {
        keep = atom_getlong(av + 1);
        first = 2;
    }
    // The template's size, read once.
    double pw = 0, ph = 0, qw = 0, qh = 0;
    {
        atom_long n = 0;
        atom *r = nullptr;
        if (dictionary_getatoms(tmpl, S("patching_rect"), &n, &r) == 0 && n >= 4) {
            pw = atom_getfloat(r + 2);
            ph = atom_getfloat(r + 3);
        }
        if (dictionary_getatoms(tmpl, S("presentation_rect"), &n, &r) == 0 && n >= 4) {
            qw = atom_getfloat(r + 2);
            qh = atom_getfloat(r + 3);
        }
        // If either presentation dimension is missing, both come from the patching size: with 100
        // by 22 for patching and no presentation_rect, the presentation size is also 100 by 22.
        if (qw == 0 || qh == 0) {
            qw = pw;
            qh = ph;
        }
    }
    const bool patching_size = pw != 0 && ph != 0;
    const bool presentation_size = qw != 0 && qh != 0;
    long result = 0;
    kiv_patcher::PatcherWatch watch(x);
    for (long i = first; i < ac && !watch.gone(); i++) {
        _jbox *old = jpatcher_boxfromatom(x, av + i);
        if (!old)
            continue;
        // Step 1: the cords to the rest of the patcher, by identifiers.
        long nlines = 0;
        atom *lines = nullptr;
        atom one;
        atom_setobj(&one, old);
        // Asks for the cords with one end at this box. They carry l_temp 1 while
        // jpatcher_doappendlinestodictionary runs, and are set back to 0 straight after, before
        // the box is removed.
        jpatcher_getsemiconnectedlines(x, 1, &one, &nlines, &lines);
        for (long j = 0; j < nlines; j++)
            static_cast<_jpatchline *>(atom_getobj(lines + j))->l_temp = 1;
        dictionary_deleteentry(container, S("lines"));
        result = jpatcher_doappendlinestodictionary(x, container, 1);
        for (long j = 0; j < nlines; j++)
            static_cast<_jpatchline *>(atom_getobj(lines + j))->l_temp = 0;
        if (lines)
            sysmem_freeptr(lines);
        // Step 2.
        const _jrect pr = old->b_patching_rect;
        const _jrect qr = old->b_presentation_rect;
        const bool inpresentation = old->b_presentation != 0;
        // Read while old is still in the list, because neighbour starts from its node.
        _jbox *after = neighbour(x, old, true);
        // Step 3: a scripting name goes only with the box that had it.
        dictionary_deleteentry(tmpl, S("id"));
        // The new box takes over the old identifier, which is what lets the cords recorded by
        // identifier find it when pasted.
        dictionary_appendsym(tmpl, S("id"), old->b_id);
        dictionary_deleteentry(tmpl, S("varname"));
        if (old->b_varname && old->b_varname != empty())
            dictionary_appendsym(tmpl, S("varname"), old->b_varname);
        // Annotation and hint are copied if the old box has some text in them; otherwise the
        // template's entry is left alone. The three switches are copied regardless of their value.
        if (keep) {
            if (sym_attr_nonempty(old, "annotation"))
                put_attr(tmpl, old, "annotation");
            if (sym_attr_nonempty(old, "hint"))
                put_attr(tmpl, old, "hint");
            for (const char *name : {"background", "hidden", "ignoreclick"})
                put_attr(tmpl, old, name);
        }
        // Step 4.
        if (patching_size)
            put_rect(tmpl, "patching_rect", pr.x, pr.y, pw, ph);
        else
            put_point(tmpl, "patching_position", pr.x, pr.y);
        // Step 5.
        if (inpresentation) {
            if (presentation_size)
                put_rect(tmpl, "presentation_rect", qr.x, qr.y, qw, qh);
            else
                put_point(tmpl, "presentation_position", qr.x, qr.y);
            dictionary_deleteentry(tmpl, S("presentation"));
            dictionary_appendlong(tmpl, S("presentation"), 1);
        } else {
            dictionary_deleteentry(tmpl, S("presentation"));
            dictionary_deleteentry(tmpl, S("presentation_rect"));
        }
        // Step 6.
        dictionary_deleteentry(tmpl, S("orderbefore"));
        // An earlier box may have left either ordering key in the template, so both go before one
        // is written. With no box after it, the old one was frontmost.
        dictionary_deleteentry(tmpl, S("orderfront"));
        if (after)
            dictionary_appendsym(tmpl, S("orderbefore"), after->b_id);
        else
            dictionary_appendlong(tmpl, S("orderfront"), 1);
        // Step 7.
        atom gone;
        atom_setobj(&gone, old);
        // The old box goes before the paste because the template now carries its identifier and
        // scripting name.
        jpatcher_removeboxes(x, 1, &gone);
        if (watch.gone())
            break;
        // Step 8.
        jpatcher_pastefromdictionary(x, container);
        dictionary_deleteentry(container, S("lines"));
    }
    return result;
}

} // extern "C"
