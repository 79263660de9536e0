// Box z-order, redraw requests, notifications to the patcher's views, the
// scripting name, the background and ignore-click flags, and the messages a
// box forwards to its patcher.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "box/box_internal.h"
#include "box/box_parameter.h"
#include "box/jboxview.h"
#include "patcher/jpatcher_query.h"
#include "kernel/method_cast.h"

namespace kiv_box {

// Treats a box's index in its patcher's p_boxes list as its stacking position: 0 is the back, and
// background boxes occupy the slots below the count from patcher_bgcount, with foreground boxes
// above them. Ordering calls work out a final index, hand it to move_to and then announce the
// change through jbox_patchernotify. Redraw calls leave a mark in the box and wake the patcher's
// queue element only if a view is shown. Setters write the box field before telling the patcher,
// because the code they call next reads that field. A box outside a patcher list has index -1,
// which the ordering calls turn into a -1 result.
long box_index(_jbox *b)
{
    _jpatcher *p = patcher_of(b);
    if (!p || !p->p_boxes)
        return -1;
    return static_cast<long>(linklist_objptr2index(p->p_boxes, b));
}

long patcher_bgcount(_jpatcher *p)
{
    return static_cast<long>(jpatcher_getbgboxcount(p));
}

namespace {

long boxcount(_jpatcher *p)
{
    return p && p->p_boxes ? linklist_getsize(p->p_boxes) : 0;
}

void zorder_changed(_jbox *b)
{
    jbox_patchernotify(b, syms().zorder);
}

// The moves that respect the two groups wait while the list is walked; the
// retry names the move by its message name.
void retry_move(_jbox *b, symbol *s, short, atom *)
{
    // Calls the public function again rather than moving directly, so every check runs afresh and
    // the move is put off once more if the list is still being walked.
    if (s == gensym("bringtofront"))
        jbox_bringtofront(b);
    else if (s == gensym("sendtoback"))
        jbox_sendtoback(b);
    else if (s == gensym("bringforward"))
        jbox_bringforward(b);
    else if (s == gensym("sendbackward"))
        jbox_sendbackward(b);
}

// Returns true when the move has been queued. The caller then returns 0 at once, so a 0 from the
// four group-aware moves can mean that the order has not changed yet and no z-order notice has
// gone out.
bool deferred(_jbox *b, const char *move)
{
    _jpatcher *p = patcher_of(b);
    if (!p || !p->p_boxes || !linklist_isiterating(p->p_boxes))
        return false;
    defer_low(b, kiv::as_method(retry_move), gensym(move), 0, nullptr);
    return true;
}

// The index is the place the box holds after the move, counted with the box already taken out of
// its old slot. Callers must therefore allow for the shift that its removal causes.
void move_to(_jbox *b, long index)
{
    jpatcher_movebox(patcher_of(b), b, index);
}

} // namespace

} // namespace kiv_box

using namespace kiv_box;

// Does nothing for a null box, a null message or an owner that jpatcher_is rejects, so callers can
// send notices without testing for a patcher first.
extern "C" void jbox_patchernotify(_jbox *b, symbol *msg)
{
    if (b && msg && jpatcher_is(b->b_patcher))
        jpatcher_boxnotify(patcher_of(b), b, msg);
}

// ---------------------------------------------------------------- ordering

extern "C" long jbox_orderafter(_jbox *b, _jbox *other)
{
    if (!b)
        return -1;
    // With no reference box, the box goes to the back of its own group, not of the whole list.
    if (!other)
        return jbox_sendtoback(b);
    if (b->b_patcher != other->b_patcher || b == other)
        return -1;
    long i = box_index(b), j = box_index(other);
    if (i < 0 || j < 0)
        return -1;
    // Moving up, the removal shifts the other box down by one: from i=1 to after j=3, the other
    // box drops to 2 and b lands on 3, which is j. Moving down, nothing below shifts: from i=3 to
    // after j=1, b lands on 2, which is j + 1.
    move_to(b, i < j ? j : j + 1);
    zorder_changed(b);
    return 0;
}

extern "C" long jbox_orderbefore(_jbox *b, _jbox *other)
{
    if (!b)
        return -1;
    if (!other)
        return jbox_bringtofront(b);
    if (b->b_patcher != other->b_patcher || b == other)
        return -1;
    long i = box_index(b), j = box_index(other);
    if (i < 0 || j < 0)
        return -1;
    // The mirror of the case in jbox_orderafter: from i=1 to before j=3 the result is 2, and from
    // i=3 to before j=1 it is 1.
    move_to(b, i < j ? j - 1 : j);
    zorder_changed(b);
    return 0;
}

// Swaps the box with its upper neighbour whatever group that neighbour is in, and returns -1 at
// the top of the list. jbox_bringforward differs on both points: it stops at the group's edge and
// still returns 0 there.
extern "C" long jbox_orderincrement(_jbox *b)
{
    _jpatcher *p = patcher_of(b);
    long i = box_index(b);
    if (i < 0 || i + 1 >= boxcount(p))
        return -1;
    return jbox_orderafter(b, jpatcher_getnthobject(p, i + 1));
}

extern "C" long jbox_orderdecrement(_jbox *b)
{
    _jpatcher *p = patcher_of(b);
    long i = box_index(b);
    if (i <= 0)
        return -1;
    return jbox_orderbefore(b, jpatcher_getnthobject(p, i - 1));
}

extern "C" long jbox_bringtofront(_jbox *b)
{
    if (deferred(b, "bringtofront"))
        return 0;
    _jpatcher *p = patcher_of(b);
    if (box_index(b) < 0)
        return -1;
    // With 2 background boxes among 6, a background box goes to index 1 and a foreground box to
    // index 5.
    move_to(b, b->b_background ? patcher_bgcount(p) - 1 : boxcount(p) - 1);
    zorder_changed(b);
    return 0;
}

extern "C" long jbox_sendtoback(_jbox *b)
{
    if (deferred(b, "sendtoback"))
        return 0;
    _jpatcher *p = patcher_of(b);
    if (box_index(b) < 0)
        return -1;
    // With 2 background boxes, a foreground box goes to index 2, just above them, while a
    // background box goes to 0.
    move_to(b, b->b_background ? 0 : patcher_bgcount(p));
    zorder_changed(b);
    return 0;
}

extern "C" long jbox_bringforward(_jbox *b)
{
    if (deferred(b, "bringforward"))
        return 0;
    _jpatcher *p = patcher_of(b);
    long i = box_index(b);
    if (i < 0)
        return -1;
    // The first index beyond the box's own group. A box already at top - 1 stays put, yet the
    // notice is still sent and the result is 0.
    long top = b->b_background ? patcher_bgcount(p) : boxcount(p);
    if (i < top - 1)
        move_to(b, i + 1);
    zorder_changed(b);
    return 0;
}

extern "C" long jbox_sendbackward(_jbox *b)
{
    if (deferred(b, "sendbackward"))
        return 0;
    _jpatcher *p = patcher_of(b);
    long i = box_index(b);
    if (i <= 0)
        return -1;
    // A foreground box may step down only while its index is above the background count. With 2
    // background boxes, one at index 3 moves to 2, but one at 2 stays, since index 1 belongs to
    // the background group.
    if (b->b_background || patcher_bgcount(p) < i)
        move_to(b, i - 1);
    zorder_changed(b);
    return 0;
}

extern "C" long jbox_canmoveforward(_jbox *b)
{
    _jpatcher *p = patcher_of(b);
    long i = box_index(b);
    if (i < 0)
        return 0;
    long top = b->b_background ? patcher_bgcount(p) : boxcount(p);
    return i < top - 1;
}

extern "C" long jbox_canmovebackward(_jbox *b)
{
    long i = box_index(b);
    if (i <= 0)
        return 0;
    // Must keep the same condition as jbox_sendbackward, so that the answer matches what that call
    // would do.
    return b->b_background || i > patcher_bgcount(patcher_of(b));
}

// ------------------------------------------------------------------ redraw

extern "C" long jpatcher_hasvisibleview(object *patcher)
{
    auto *p = reinterpret_cast<_jpatcher *>(patcher);
    // Climb through patchers shown inside a patcher-in-a-box.
    for (int depth = 0; p && p->p_box && depth < 1024; depth++) {
        // Only a holder of the bpatcher class passes the climb on to the patcher around it. The
        // depth limit ends the loop even if the chain of owners were circular.
        object *holder = &p->p_box->b_ob;
        if (object_classname(holder) != syms().bpatcher || !p->p_box->b_patcher)
            break;
        p = reinterpret_cast<_jpatcher *>(p->p_box->b_patcher);
    }
    if (!p)
        return 0;
    // The count of shown views is the one thing another thread may read;
    // the view list and the views' flags are main-thread state.
    if (__atomic_load_n(&p->p_visibleviews, __ATOMIC_ACQUIRE) > 0)
        return 1;
    // Off the main thread, a zero count is the final answer, because the slower walk below touches
    // main-thread state.
    if (!systhread_ismainthread() || !p->p_views)
        return 0;
    for (linklistelem *e = p->p_views->head; e; e = e->next) {
        auto *v = static_cast<object *>(e->thing);
        if (v && object_attr_get(v, syms().visible) && object_attr_getlong(v, syms().visible))
            return 1;
    }
    return 0;
}

extern "C" void jbox_redraw_imp(_jbox *b, long kind)
{
    if (!b)
        return;
    // The mark is stored before the queue element is set, so a redraw pass started by that element
    // finds it. It is also stored when the box has no patcher or no view is shown.
    std::atomic_ref<char>(b->b_pending_redraw).store(static_cast<char>(kind));
    _jpatcher *p = patcher_of(b);
    if (!p || p->p_beingfreed || !p->p_redrawqelem)
        return;
    auto *q = reinterpret_cast<kiv_sysqelem *>(p->p_redrawqelem);
    // Without a shown view the mark waits: showing a view sends it.
    if (jpatcher_hasvisibleview(&p->p_ob))
        sysqelem_set(q);
}

extern "C" void jbox_redraw(_jbox *b)
{
    jbox_redraw_imp(b, JBOX_REDRAW_WHOLE);
}

extern "C" void jbox_redrawcontents(_jbox *b)
{
    jbox_redraw_imp(b, JBOX_REDRAW_CONTENTS);
}

extern "C" void jbox_redrawpeers(_jbox *b)
{
    _jpatcher *p = patcher_of(b);
    if (!p || p->p_beingfreed || !p->p_boxes)
        return;
    kivclass *c = object_class(&b->b_ob);
    for (linklistelem *e = p->p_boxes->head; e; e = e->next) {
        auto *other = static_cast<_jbox *>(e->thing);
        if (other != b && object_class(&other->b_ob) == c)
            jbox_redraw(other);
    }
}

// ----------------------------------------------------------- reactions

extern "C" kiv_err jbox_notify(_jbox *b, symbol *, symbol *msg, void *sender, void *data)
{
    // Only notices the box sends about itself are handled; those from other objects it may be
    // attached to are ignored.
    if (!b || sender != b)
        return 0;
    const Syms &k = syms();
    if (msg == k.attr_modified && data) {
        symbol *name = attr_getname(static_cast<_attr *>(data));
        if (name == gensym("viewvisibility")) {
            jbox_patchernotify(b, gensym("viewvisibilitychanged"));
        } else if (name == gensym("locked_bgcolor") || name == gensym("bgmode")) {
            jboxview_notifybgcolor(b);
            jbox_redraw(b);
            // Returns early because the redraw has been requested already; the generic paint test
            // below would ask again.
            return 0;
        } else if (name == gensym("border")) {
            jbox_patchernotify(b, gensym("inletoutlet"));
            jbox_redraw(b);
            return 0;
        } else if (name == k.textcolor) {
            // A colour change matters to the patcher here only while the text field is being
            // edited. Control then goes on to the paint test, as it does for viewvisibility and
            // style.
            if (b->b_textfield && object_attr_getlong(b->b_textfield, k.isediting))
                jbox_patchernotify(b, gensym("textchanged"));
        } else if (name == gensym("style")) {
            entries().font_changed(b);
        }
        object *attr = static_cast<object *>(data);
        // For any attribute without an early return, the attribute's own paint setting decides
        // whether changing it redraws the box.
        if (object_attr_get(attr, k.paint) && object_attr_getlong(attr, k.paint))
            jbox_redraw(b);
    } else if (msg == k.free) {
        // The patcher marks the box as reported; jbox_free then stays quiet,
        // and so does this notice for a box a removal reported already.
        if (!(b->b_state & JBOX_STATE_FREEREPORTED))
            jbox_patchernotify(b, msg);
    } else if (msg == gensym("freecontainedview") || msg == gensym("rebuildcontainedview")) {
        jbox_patchernotify(b, msg);
    }
    return 0;
}

// ------------------------------------------------------ names and flags

extern "C" long jbox_setname(_jbox *b, symbol *name)
{
    // Gives the box a name that no other box in the patcher holds, adding a numbered suffix on a
    // clash. Setting the current name again returns 0 without any notice.
    if (!b || !name)
        return -1;
    if (name == b->b_varname)
        return 0;
    _jpatcher *p = patcher_of(b);
    symbol *chosen = name;
    // The empty name skips the clash test, so several boxes can hold it at once.
    if (p && name != syms().empty && jpatcher_getboxfromvarname(p, name)) {
        std::string base = name->name;
        // An existing bracketed suffix is dropped before numbering, so a clash on "osc[3]" tries
        // "osc[1]", then "osc[2]", rather than building "osc[3][1]".
        if (!base.empty() && base.back() == ']') {
            size_t open = base.rfind('[');
            if (open != std::string::npos)
                base.erase(open);
        }
        for (long n = 1;; n++) {
            std::string suffix = std::string("[").append(std::to_string(n)).append("]");
            std::string cut = base;
            // A candidate keeps within the name buffer; the base is cut at a
            // character boundary (never inside a UTF-8 sequence).
            const size_t room = JBOX_NAME_BUFSIZE - 1 - suffix.size();
            // The room is worked out on each pass because the suffix grows, from 3 bytes for "[9]"
            // to 4 for "[10]". If the cut falls on the second byte of a two-byte character, the
            // loop steps back to its lead byte and drops the whole character.
            if (cut.size() > room) {
                size_t at = room;
                while (at > 0 && (static_cast<unsigned char>(cut[at]) & 0xC0) == 0x80)
                    at--;
                cut.erase(at);
            }
            symbol *candidate = gensym((cut + suffix).c_str());
            _jbox *owner = jpatcher_getboxfromvarname(p, candidate);
            // The box already holds this numbered form of the name, so it keeps it; going on would
            // renumber it for no reason.
            if (owner == b)
                return 0;
            if (!owner) {
                chosen = candidate;
                break;
            }
        }
        // Records which name was asked for and which was given, so that references to the
        // requested name can be matched to the new one.
        jpatcher_appendnamechange(p, name, chosen);
    }
    symbol *old = b->b_varname;
    // Sent while b_varname still holds the old name, so a receiver can read the name being
    // withdrawn. The matching set notice follows once the new name is stored.
    if (old != syms().empty)
        jbox_patchernotify(b, syms().varname_unset);
    b->b_varname = chosen;
    if (p)
        jpatcher_boxvarnamechanged(p, b, old);
    jbox_patchernotify(b, syms().varname_set);
    return 0;
}

extern "C" long jbox_setbackground(_jbox *b, long on)
{
    if (!b)
        return -1;
    // Reduced to 0 or 1 so that the comparison with the stored flag works for any nonzero
    // argument: 5 on a box already in the background changes nothing.
    char v = on != 0;
    if (v == b->b_background)
        return 0;
    // Must come before the calls below: jbox_sendtoback reads the flag to choose the group whose
    // back the box moves to, including when that move is deferred.
    b->b_background = v;
    jpatcher_boxbackgroundchanged(patcher_of(b), b);
    jbox_sendtoback(b);
    jbox_patchernotify(b, syms().background);
    return 0;
}

extern "C" long jbox_setignoreclick(_jbox *b, long on)
{
    if (!b)
        return -1;
    char was = b->b_ignoreclick;
    b->b_ignoreclick = static_cast<char>(on);
    jbox_patchernotify(b, syms().ignoreclick);
    // The annotation attribute is disabled while clicks are ignored and enabled again when that
    // ends. If the flag was off and stays off, the attribute is left alone.
    if (on || was)
        object_attr_setdisabled(&b->b_ob, syms().annotation, on ? 1 : 0);
    return 0;
}

// ------------------------------------------------------------ forwarded

extern "C" void jbox_show_caption(_jbox *b)
{
    jbox_patchernotify(b, gensym("showcaption"));
}

extern "C" void jbox_hide_caption(_jbox *b)
{
    jbox_patchernotify(b, gensym("hidecaption"));
}

extern "C" void jbox_startprogress(_jbox *b, double value)
{
    if (b && b->b_patcher && object_getmethod(b->b_patcher, gensym("startprogress")))
        object_method(b->b_patcher, gensym("startprogress"), b, &value);
}

extern "C" void jbox_stopprogress(_jbox *b)
{
    if (b && b->b_patcher && object_getmethod(b->b_patcher, gensym("stopprogress")))
        object_method(b->b_patcher, gensym("stopprogress"), b);
}

extern "C" void jbox_grabfocus(_jbox *b)
{
    if (!b || !b->b_patcher)
        return;
    atom a;
    atom_setobj(&a, b);
    object_method_typed(b->b_patcher, gensym("grabfocus"), 1, &a, nullptr);
}

extern "C" void jbox_swapme(_jbox *b, object *newobject)
{
    if (!b || !newobject || !b->b_patcher)
        return;
    atom av[2];
    // The order of the arguments matters: the replacement comes first, then the box it replaces.
    atom_setobj(av, newobject);
    atom_setobj(av + 1, b);
    object_method_typed(b->b_patcher, gensym("replace"), 2, av, nullptr);
}

extern "C" void jbox_dump(_jbox *b)
{
    if (!b)
        return;
    post("jbox: varname=[%s] kivclass=[%s] background=[%d]", b->b_varname->name,
         object_classname(jbox_getobject(b))->name, b->b_background);
}

// ------------------------------------------------------------ parameters

extern "C" void object_parameter_contextaction(object *, long) {}

// Reports zero items and leaves the other outputs untouched, so a caller must check the count
// before reading them.
extern "C" void object_parameter_getcontextmenuitems(object *, long *count, char **, long *, long *,
                                                     long *)
{
    if (count)
        *count = 0;
}

namespace {
// Null until a finder is installed, and lookups return null until then. Installing null turns
// lookups off again.
kiv_param_finder_fn s_param_finder = nullptr;
}

extern "C" object *object_parameter_get_param_object(object *patcher, symbol *name)
{
    return s_param_finder && patcher && name ? s_param_finder(patcher, name) : nullptr;
}

extern "C" void object_parameter_set_param_finder(kiv_param_finder_fn finder)
{
    s_param_finder = finder;
}
