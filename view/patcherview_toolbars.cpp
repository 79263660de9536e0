// The view's side of its frame's toolbars: which commands its toolbars
// show, where an item sits, the toolbars rebuilt or laid out again, and
// the automatically hiding toolbars the patcher remembers. Toolbars are
// the root view's frame's (a view in a tab or the drawer has none of its
// own). Main thread.
#include "view/patcherview_internal.h"

#include "app/toolbars.h"
#include "data/linklist.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_devices.h"
#include "window/patcherframe.h"
#include "window/patchertoolbar.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace kiv::view {

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

_jpatcher *patcher_of(V *x)
{
    // Null also when the object is not a jpatcher, so callers can read patcher fields after a
    // plain null test.
    return x && x->pv_patcher && jpatcher_is(x->pv_patcher)
               ? reinterpret_cast<_jpatcher *>(x->pv_patcher)
               : nullptr;
}

bool listed(_linklist *l, symbol *name)
{
    // Compares pointers, which is enough because gensym gives one symbol per name. A missing list
    // counts as empty.
    return l && linklist_objptr2index(l, name) >= 0;
}

// The unpinned bit of each toolbar position (bottom, top, left, right), as
// the patcher saves them.
constexpr char kUnpinnedBit[] = {8, 2, 1, 4};

void *pv_invalidatetoolbar(V *x)
{
    if (PatcherFrameComponent *f = root_frame(x))
        f->invalidateToolbar();
    return nullptr;
}

void *pv_refreshtoolbars(V *x)
{
    // The frame is the root's, but the visibility flag is that of the view that was asked.
    if (PatcherFrameComponent *f = root_frame(x); f && x->pv_toolbarvisible)
        f->toolbarChanged();
    return nullptr;
}

void *pv_updatevisibletoolbarcommands(V *x)
{
    // Any of the four positions may lack a toolbar; those are skipped.
    if (PatcherFrameComponent *f = root_frame(x))
        for (int pos : {0, 1, 2, 3})
            if (PatcherToolbarComponent *t = f->getPatcherToolbarComponent(pos))
                t->updateAllItemPositions(false);
    return nullptr;
}

void *pv_toolbarcommandvisible(V *x, symbol *command, long applylists)
{
    // The 0 or 1 travels back in the pointer-sized result of a message.
    return reinterpret_cast<void *>(
        intptr_t(patcherview_toolbarcommandvisible(x, command, applylists)));
}

// The item of the command in the root frame's toolbars: its screen bounds
// and toolbar position; false when no toolbar shows one.
bool item_screen_bounds(V *x, symbol *command, juce::Rectangle<int> &bounds, long &position)
{
    PatcherFrameComponent *f = root_frame(x);
    if (!f || !command)
        return false;
    // The first toolbar that has the item wins, in the order bottom, top, left, right. On false,
    // bounds and position keep the caller's values.
    for (int pos : {0, 1, 2, 3}) {
        PatcherToolbarComponent *t = f->getPatcherToolbarComponent(pos);
        juce::Component *c = t ? t->getItemComponentForCommand(command) : nullptr;
        if (c) {
            bounds = c->getScreenBounds();
            position = pos;
            return true;
        }
    }
    return false;
}

void put_rect(_jrect *out, double x, double y, double w, double h)
{
    if (out)
        *out = _jrect{x, y, w, h};
}

void *pv_itemscreenbounds(V *x, symbol *command, _jrect *out, long *position)
{
    juce::Rectangle<int> b;
    long pos = 0;
    // A command without an item gives an all-zero rectangle and leaves the caller's position
    // unwritten, so test the rectangle before using the position.
    if (!item_screen_bounds(x, command, b, pos)) {
        put_rect(out, 0, 0, 0, 0);
        return nullptr;
    }
    put_rect(out, b.getX(), b.getY(), b.getWidth(), b.getHeight());
    if (position)
        *position = pos;
    return nullptr;
}

// The same rectangle in this view's canvas coordinates: the corners are
// whole screen pixels (top-left rounded, bottom-right truncated) before
// they are converted.
void *pv_itemcanvasbounds(V *x, symbol *command, _jrect *out, long *position)
{
    juce::Rectangle<int> b;
    long pos = 0;
    PatcherComponent *pc = component_of(x);
    // The view needs a component of its own for the conversion, although the item is looked up in
    // the root's frame.
    if (!pc || !item_screen_bounds(x, command, b, pos)) {
        put_rect(out, 0, 0, 0, 0);
        return nullptr;
    }
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Both corners are converted and the size is taken as their difference, so that any scaling of
    // the canvas reaches the width and height too.
    pc->screenToCanvas(int(std::lround(double(b.getX()))), int(std::lround(double(b.getY()))), x0,
                       y0);
    pc->screenToCanvas(int(std::trunc(double(b.getRight()))), int(std::trunc(double(b.getBottom()))),
                       x1, y1);
    put_rect(out, x0, y0, x1 - x0, y1 - y0);
    if (position)
        *position = pos;
    return nullptr;
}

// The message without "andbar" has no position argument; null keeps the shared function from
// writing one.
void *pv_itemscreenbounds_only(V *x, symbol *command, _jrect *out)
{
    return pv_itemscreenbounds(x, command, out, nullptr);
}

void *pv_itemcanvasbounds_only(V *x, symbol *command, _jrect *out)
{
    return pv_itemcanvasbounds(x, command, out, nullptr);
}

} // namespace

void add_toolbar_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method fn;
    };
    const Row rows[] = {
        {"invalidatetoolbar", kiv::as_method(pv_invalidatetoolbar)},
        {"refreshtoolbars", kiv::as_method(pv_refreshtoolbars)},
        {"updatevisibletoolbarcommands", kiv::as_method(pv_updatevisibletoolbarcommands)},
        {"toolbarcommandvisible", kiv::as_method(pv_toolbarcommandvisible)},
        {"gettoolbaritemscreenbounds", kiv::as_method(pv_itemscreenbounds_only)},
        {"gettoolbaritemscreenboundsandbar", kiv::as_method(pv_itemscreenbounds)},
        {"gettoolbaritemcanvasbounds", kiv::as_method(pv_itemcanvasbounds_only)},
        {"gettoolbaritemcanvasboundsandbar", kiv::as_method(pv_itemcanvasbounds)},
    };
    // A_CANT marks these as called from C with untyped arguments, so each caller must match the
    // function's signature exactly.
    for (const Row &r : rows)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
}

} // namespace kiv::view

using kiv::view::S;

extern "C" long patcherview_toolbarcommandvisible(_patcherview *x, symbol *command,
                                                  long applylists)
{
    if (!x || !command)
        return 0;
    // An owner that knows the message decides alone: none of the groups or patcher lists below are
    // consulted.
    object *owner = kiv::view::owner_of(x);
    if (owner && zgetfn(owner, S("toolbarcommandvisible")))
        return long(intptr_t(object_method(owner, S("toolbarcommandvisible"), command,
                                           reinterpret_cast<void *>(intptr_t(applylists)))));
    _jpatcher *p = kiv::view::patcher_of(x);
    // An abstraction opened for editing does not count as read-only.
    const bool readonly = p && p->p_abstraction && !p->p_editedabstraction;
    const bool zub = p && jpatcher_is_zub_patcher(p);
    const bool pelk = p && jpatcher_is_pelk_patcher(p);
    // Tests whether the command belongs to the named command group.
    auto in = [command](const std::string &group) {
        return jcommandgroup_contains(S(group.c_str()), command) != 0;
    };
    // Two passes, and their order matters: first the groups that hide a command, then those that
    // bring it back. A command in both "patchereditor_hidden" and "projecteditor" becomes hidden
    // here and is shown again in a project's patcher.
    bool hidden = in("patchereditor_hidden");
    if (!hidden && readonly)
        hidden = in("readonlypatcher_hidden");
    if (!hidden && zub)
        hidden = in("zubeditor_hidden");
    if (!hidden && pelk)
        hidden = in("pelkpatcher_hidden");
    // The kinds of patcher that show a hidden command again.
    if (hidden && readonly && in("readonlypatcher"))
        hidden = false;
    if (hidden && p && p->p_project && in("projecteditor"))
        hidden = false;
    if (hidden && p && jpatcher_is_in_quil(p) && in("quileditor"))
        hidden = false;
    // The group name is built from the patcher's class namespace: a namespace called "abc" would
    // look in "zubeditor_abc". p needs no test, since zub is only true with a patcher.
    if (hidden && zub && p->p_classnamespace &&
        in(std::string("zubeditor_") + p->p_classnamespace->name))
        hidden = false;
    if (hidden && pelk && in("pelkpatcher"))
        hidden = false;
    // Without the lists the answer rests on the groups alone, and "default_excluded" plays no
    // part.
    if (!applylists)
        return hidden ? 0 : 1;
    // Comes after the early return and the second pass, so no kind of patcher undoes it; only the
    // patcher's additions can. A patcher that is both kinds skips this group.
    if (!hidden && !(zub && pelk))
        hidden = in("default_excluded");
    // Each list works one way: additions matter only for a hidden command, exclusions only for a
    // visible one. A "default_excluded" command found in the additions gives 1, even if it is in
    // the exclusions too. Without a patcher the group result stands.
    if (hidden)
        return p && kiv::view::listed(p->p_toolbaradditions, command) ? 1 : 0;
    return p && kiv::view::listed(p->p_toolbarexclusions, command) ? 0 : 1;
}

extern "C" void patcherview_update_jpatcher_toolbars_unpinned_last_save_attr(_patcherview *x)
{
    // Reads the view's own frame, not the root's: a view without one returns early and its patcher
    // keeps the saved value.
    auto *f = x ? static_cast<PatcherFrameComponent *>(x->pv_frame) : nullptr;
    _jpatcher *p = kiv::view::patcher_of(x);
    if (!f || !p)
        return;
    // Starts from zero, so pinned, empty or missing toolbars end up with their bit clear. Unpinned
    // top and left toolbars with items give 2 | 1 = 3.
    char bits = 0;
    for (int pos : {0, 1, 2, 3})
        if (PatcherToolbarComponent *t = f->getPatcherToolbarComponent(pos);
            t && t->getNumItems() > 0 && !t->isPinned())
            bits = char(bits | kiv::view::kUnpinnedBit[pos]);
    // The window's state, not an edit: the patcher is not marked.
    p->p_toolbars_unpinned_last_save = bits;
}

// The side is a bit from kUnpinnedBit, not a position: 1 unlocks position 2, the left toolbar. It
// is compared for equality, so a combination such as 3 matches nothing.
extern "C" void patcherview_unlockunpinnedtoolbar(_patcherview *x, long side)
{
    PatcherFrameComponent *f = x ? kiv::view::root_frame(x) : nullptr;
    if (!f)
        return;
    for (int pos : {0, 1, 2, 3})
        if (kiv::view::kUnpinnedBit[pos] == side)
            if (PatcherToolbarComponent *t = f->getPatcherToolbarComponent(pos))
                t->lockDynamicToolbar(false);
}
