// The window object "jwind": its record, attributes and messages, the
// close, Save and Save As flows, and the walks over every document window.
//
// The owner (a patcher view) makes the object and frees it before itself;
// the flows that ask the user hold the object and its owner weakly, since
// either may go while an alert or a dialog runs. Main thread only.
#include "window/jwind_internal.h"

#include "window/closebutton.h"
#include "window/displays.h"

#include "app/dialogs.h"
#include "app/interface.h"
#include "app/kivobj.h"
#include "app/menudispatch.h"
#include "app/windowmenu.h"
#include "app/quit.h"
#include "app/sysqueries.h"
#include "files/fileutils.h"
#include "files/filetype.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/recent.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using kiv::window::KivTopLevelWindow;
using kiv::window::native_of;
using kiv::window::sym;

namespace kiv::window {

// A null object simply answers false, so callers can pass an owner without testing it first.
bool has_method(object *o, const char *name)
{
    return o && zgetfn(o, sym(name)) != nullptr;
}

// X carries 16-bit coordinates; Kiv's windows keep within them, and
// within the size every document window keeps.
constexpr double kLimit = 32768;

// Gives false, leaving out untouched, when a number is not finite; other values are brought into
// range rather than refused. For instance x 40000 becomes 32768, and a width of 0 becomes 1, so a
// caller that must refuse empty sizes has to test the raw numbers itself.
bool clamp_rect(double x, double y, double w, double h, juce::Rectangle<int> &out)
{
    // This test has to come before the clamping, because a NaN has no place in a range and
    // rounding it gives no meaningful integer.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    // Clamped before rounding, so that the result is certain to fit an int.
    auto coord = [](double v) { return int(std::lround(std::clamp(v, -kLimit, kLimit))); };
    auto size = [](double v) {
        return int(std::lround(std::clamp(v, 1.0, double(kMaxWindowSize))));
    };
    out = juce::Rectangle<int>(coord(x), coord(y), size(w), size(h));
    return true;
}

} // namespace kiv::window

namespace {

using kiv::window::has_method;

kivclass *s_class = nullptr;
// The number the next untitled name gets. It moves upwards only: jwind_nextuntitled takes one and
// steps on, and jwind_setuntitlednum_inuse lifts it past a number already taken.
int64_t s_jwind_nextuntitlednum = 1;
bool s_lockactive = false;

// The application object bound to the symbol "kiv", or null when nothing is bound there, so
// callers test the answer before using it.
t_kivobject *app()
{
    return static_cast<t_kivobject *>(sym("kiv")->thing);
}

object *owner_of(t_jwind *x)
{
    return x ? x->j_assoc : nullptr;
}

// Every document window's object, in the library's creation order.
std::vector<t_jwind *> all_windows()
{
    // A snapshot of plain pointers, without top-level windows that are not Kiv's or have no
    // object. It does not notice a window freed later, so a walk whose calls can free windows
    // pairs the list with weak watches.
    std::vector<t_jwind *> out;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); i++)
        if (t_jwind *j = jwind_getat(i))
            out.push_back(j);
    return out;
}

// A missing method counts as 0, which lets jwind_close put yes-or-no questions to owners that know
// nothing of them.
long ask_long(object *o, const char *message)
{
    if (!has_method(o, message))
        return 0;
    return long(reinterpret_cast<intptr_t>(object_method(o, sym(message))));
}

// A missing attribute and an empty symbol both come back as null, so callers can try one name
// after another with a single test.
symbol *owner_sym(object *o, const char *name)
{
    if (!o || !object_attr_get(o, sym(name)))
        return nullptr;
    symbol *s = object_attr_getsym(o, sym(name));
    return s && s->name && *s->name ? s : nullptr;
}

// "quit" after a close that left no window shown, in Kiv itself (not in a
// test program, which has no application to end).
void quit_if_none_shown(void *, symbol *, short, atom *)
{
    if (!sym("kivapplication")->thing)
        return;
    // A quit already under way must not be started a second time.
    if (t_kivobject *a = app(); a && a->quitting)
        return;
    // A visible top-level window of whatever kind keeps the application running, not just a
    // document window. Hidden ones, such as a retained window after its close, do not count.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); i++)
        if (juce::TopLevelWindow::getTopLevelWindow(i)->isVisible())
            return;
    if (auto *k = static_cast<object *>(sym("kiv")->thing))
        object_method_typed(k, sym("quit"), 0, nullptr, nullptr);
}

// Runs from the queue element made in jwind_new and set by m_repaint, and does nothing if the
// native window has gone by then.
void repaint_now(t_jwind *x)
{
    if (KivTopLevelWindow *w = native_of(x))
        w->repaint();
}

/* -------------------------------------------------------- creation */

void makewind(t_jwind *x)
{
    object *owner = owner_of(x);
    auto *w = new KivTopLevelWindow(x, owner);
    // Stored before the window is given its place, so that code reached while it is being sized
    // can already find it from the record.
    x->j_window = w;
    // The zeros stay when the owner has no "windowrect"; the size test below then leaves the new
    // window where its constructor put it.
    double r[4] = {0, 0, 0, 0};
    if (owner && object_attr_get(owner, sym("windowrect")))
        object_attr_getdouble_array(owner, sym("windowrect"), 4, r);
    juce::Rectangle<int> b;
    // The raw width and height are tested as well, since clamp_rect has already lifted a 0 to 1
    // and b alone would look like a real size.
    if (!kiv::window::clamp_rect(r[0], r[1], r[2], r[3], b) || r[2] <= 0 || r[3] <= 0)
        return;
    // A view answers its content rectangle before it has a window: the
    // saved rectangle is the content's, below the menu bar.
    if (b.getX() != 0 || b.getY() != 0) {
        w->setContentRect(b);
        w->giveBackCascadeSlot();
    } else {
        // An origin of 0, 0 is taken as no saved position, so just the size is set. setSize
        // measures the window with its menu bar, so the bar is added: content of 400 by 300 under
        // a bar 20 high needs 400 by 320.
        w->setSize(b.getWidth(), b.getHeight() + w->menuBarHeight());
    }
}

// Expects the owner object as first argument and makes nothing without it. The owner pointer is
// stored as it is, and later calls reach the patcher view through it.
void *jwind_new(symbol *, long argc, atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv))
        return nullptr;
    auto *x = reinterpret_cast<t_jwind *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Clears from j_window to the end of the record. The fields in front of it hold what
    // object_alloc set up and must not be wiped.
    std::memset(reinterpret_cast<char *>(x) + offsetof(t_jwind, j_window), 0,
                sizeof(t_jwind) - offsetof(t_jwind, j_window));
    auto *owner = static_cast<object *>(atom_getobj(argv));
    object_register(sym("nobox"), symbol_unique(), &x->j_ob);
    x->j_assoc = owner;
    x->j_commandtarget = owner;
    x->j_hasmenu = 1;
    x->j_repaintqelem = qelem_new(x, kiv::as_method(repaint_now));
    // Being attached to the owner is what brings its "attr_modified" notices to jwind_notify,
    // which keeps the title and the dirty mark current.
    object_attach_byptr_register(&x->j_ob, owner, sym("nobox"));
    // Done last, because the window's constructor receives this object and may read its owner,
    // command target and menu flag.
    makewind(x);
    return x;
}

// Takes things down in an order that leaves nothing pointing at the record: the queued repaint
// first, then the menu target and the attachment, then the native window, then the application's
// two active-window pointers, and the registration at the end.
void jwind_free(t_jwind *x)
{
    if (x->j_repaintqelem)
        qelem_free(static_cast<kiv_qelem *>(x->j_repaintqelem));
    jmenu_cleartargetwind(&x->j_ob);
    // The owner has to be alive still at this point, which holds as long as it frees this object
    // before itself.
    if (object *o = owner_of(x))
        object_detach_byptr(&x->j_ob, o);
    // After quit has removed the native windows this is a delete of null, which does nothing.
    delete native_of(x);
    x->j_window = nullptr;
    jwind_checkactive(x);
    if (t_kivobject *a = app(); a && a->activenonfloatingwindow == &x->j_ob)
        a->activenonfloatingwindow = nullptr;
    object_unregister(&x->j_ob);
}

kiv_err jwind_notify(t_jwind *x, symbol *, symbol *msg, void *sender, void *data)
{
    // Other senders and other notices are ignored. For "attr_modified" the data is the attribute
    // object, so a null one could not be asked for its name below.
    if (sender != owner_of(x) || msg != sym("attr_modified") || !data)
        return 0;
    auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), sym("getname")));
    if (KivTopLevelWindow *w = native_of(x)) {
        if (name == sym("dirty"))
            w->updateDirty();
        else if (name == sym("title"))
            w->updateTitle();
    }
    return 0;
}

/* ------------------------------------------------------ window order */

// The window object of a top-level component, searched newest first.
t_jwind *fromsyswind(void *component)
{
    if (!component)
        return nullptr;
    // Callers may pass a component from deep inside a window; the climb to the top-level one is
    // what makes it comparable with the native windows.
    auto *top = static_cast<juce::Component *>(component)->getTopLevelComponent();
    std::vector<t_jwind *> list = all_windows();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (native_of(*it) == top)
            return *it;
    return nullptr;
}

// The shown document windows front to back. Kiv keeps this order itself:
// the windowing library's list learns only of windows brought to front,
// never of one sent behind another.
std::vector<t_jwind *> shown_front_to_back()
{
    // Hidden windows are left out, so the next and previous walks built on this list cannot land
    // on one.
    std::vector<t_jwind *> out;
    for (KivTopLevelWindow *w : KivTopLevelWindow::frontToBack())
        if (w->isVisible())
            if (t_jwind *j = w->jwindObject())
                out.push_back(j);
    return out;
}

// Answers the window just behind x, or null when x is the backmost or is not shown. Unlike
// jwind_getprev it does not wrap round.
t_jwind *jwind_getnext(t_jwind *x)
{
    const auto list = shown_front_to_back();
    auto it = std::find(list.begin(), list.end(), x);
    return it == list.end() || it + 1 == list.end() ? nullptr : *(it + 1);
}

t_jwind *jwind_getprev(t_jwind *x)
{
    // From the frontmost the walk wraps to the backmost, so a window with
    // no other before it finds itself.
    const auto list = shown_front_to_back();
    auto it = std::find(list.begin(), list.end(), x);
    if (it == list.end())
        return nullptr;
    // With A, B, C front to back, the one before B is A and the one before A is C.
    return it == list.begin() ? list.back() : *(it - 1);
}

t_jwind *backmost_window()
{
    const auto list = shown_front_to_back();
    return list.empty() ? nullptr : list.back();
}

void bring_to_front(t_jwind *x)
{
    if (KivTopLevelWindow *w = native_of(x)) {
        // Restored before it is shown and raised, so that a minimised window comes back as a
        // normal one. The true passed to toFront also asks for the keyboard focus.
        kiv::window::set_minimised(*w, false);
        w->setVisible(true);
        w->toFront(true);
    }
}

// Does nothing when both are the same window, so callers can send the backmost window to the back
// without a test of their own.
void send_behind(t_jwind *x, t_jwind *other)
{
    KivTopLevelWindow *w = native_of(x), *o = native_of(other);
    if (!w || !o || w == o)
        return;
    w->sendBehind(o);
}

// The window messages that come from the menu bar may carry a number. It is handed on after the
// window's own work is done, and nothing happens when there is none.
void menubar_index(long ac, atom *av)
{
    if (ac > 0 && av)
        interface_menubar_process(atom_getlong(av));
}

/* -------------------------------------------------------- messages */

void *m_minimize(t_jwind *x, symbol *, long ac, atom *av)
{
    KivTopLevelWindow *w = native_of(x);
    // Hidden and floating windows are not minimised, yet the menu number is still passed on below.
    if (w && w->isVisible() && !w->isFloating())
        kiv::window::set_minimised(*w, true);
    menubar_index(ac, av);
    return nullptr;
}

void *m_restore(t_jwind *x, symbol *, long ac, atom *av)
{
    if (KivTopLevelWindow *w = native_of(x))
        kiv::window::set_minimised(*w, false);
    menubar_index(ac, av);
    return nullptr;
}

void *m_zoomwindow(t_jwind *x, symbol *, long ac, atom *av)
{
    if (KivTopLevelWindow *w = native_of(x))
        cocoa_utils_zoom(w);
    menubar_index(ac, av);
    return nullptr;
}

void *m_refresh(t_jwind *x)
{
    if (KivTopLevelWindow *w = native_of(x)) {
        w->sendLookAndFeelChange();
        w->repaint();
    }
    return nullptr;
}

void *m_selectwindow(t_jwind *x)
{
    bring_to_front(x);
    return nullptr;
}

void *m_sendwindowtoback(t_jwind *x, symbol *, long ac, atom *av)
{
    if (t_jwind *back = backmost_window())
        send_behind(x, back);
    menubar_index(ac, av);
    return nullptr;
}

void *m_sendtoback(t_jwind *x)
{
    if (t_jwind *back = backmost_window())
        send_behind(x, back);
    return nullptr;
}

void *m_previouswindow(t_jwind *x)
{
    // With A, B, C front to back and x as A, the wrap picks C and raises it, giving C, A, B. Null
    // comes back just when x is not shown, and then the backmost window is taken.
    t_jwind *p = jwind_getprev(x);
    if (!p)
        p = backmost_window();
    if (p)
        bring_to_front(p);
    return nullptr;
}

void *m_nextwindow(t_jwind *x)
{
    // The next window has to be read before x moves, since sending x to the back changes the
    // order. With A, B, C front to back and x as A, this finds B, puts A behind C and raises B,
    // giving B, C, A.
    t_jwind *n = jwind_getnext(x);
    if (t_jwind *back = backmost_window(); back && back != x)
        send_behind(x, back);
    // When x is the backmost there is nothing behind it, so the walk starts again from the front.
    if (!n)
        n = jwind_gettopwindow();
    // A lone window finds itself here and stays as it is.
    if (n && n != x)
        bring_to_front(n);
    return nullptr;
}

void *m_scrollto(t_jwind *x, void *a, void *b)
{
    if (object *o = owner_of(x))
        object_method(o, sym("scrollto"), a, b);
    return nullptr;
}

void *m_vis(t_jwind *x)
{
    if (KivTopLevelWindow *w = native_of(x))
        w->makeVisible();
    return nullptr;
}

void *m_invis(t_jwind *x, long flag)
{
    if (KivTopLevelWindow *w = native_of(x))
        w->makeInvisible(flag != 0);
    return nullptr;
}

void *m_updatecomponent(t_jwind *x)
{
    if (KivTopLevelWindow *w = native_of(x))
        w->updateComponent();
    return nullptr;
}

// Gives the content's rectangle, not the outer frame's. Without a native window *r is left as it
// was, so a caller that may meet that case fills it beforehand.
void *m_getrect(t_jwind *x, _jrect *r)
{
    KivTopLevelWindow *w = native_of(x);
    if (w && r) {
        const auto b = w->getContentRect();
        *r = _jrect{double(b.getX()), double(b.getY()), double(b.getWidth()),
                    double(b.getHeight())};
    }
    return nullptr;
}

void *m_setrect(t_jwind *x, const _jrect *r)
{
    KivTopLevelWindow *w = native_of(x);
    juce::Rectangle<int> b;
    // A rectangle with a number that is not finite is dropped, and the window keeps its place.
    if (w && r && kiv::window::clamp_rect(r->x, r->y, r->width, r->height, b))
        w->placeContent(b);
    return nullptr;
}

// Bound to both "imbed" and "retain". While the count is above 0, jwind_close hides the window
// rather than closing it, unless the owner answers "refcountoverride" with something other than 0.
void *m_retain(t_jwind *x)
{
    x->j_refcount++;
    return nullptr;
}

// Just lowers the count: reaching 0 does not close or free the window, it lets the next
// jwind_close go all the way.
void *m_release(t_jwind *x)
{
    x->j_refcount--;
    return nullptr;
}

// The long result travels in the pointer: 0 for saved, anything else for not saved.
void *m_save(t_jwind *x)
{
    return reinterpret_cast<void *>(intptr_t(jwind_save(x)));
}

void *m_saveas(t_jwind *x)
{
    return reinterpret_cast<void *>(intptr_t(jwind_saveas(x)));
}

// File > Close sends "close" with its command id, which changes nothing:
// taken as an optional number, it no longer posts "extra arguments" on
// every close.
void *m_close(t_jwind *x, long)
{
    return reinterpret_cast<void *>(intptr_t(jwind_close(x)));
}

void *m_fullscreen(t_jwind *x, object *, long flag)
{
    if (KivTopLevelWindow *w = native_of(x))
        w->setReallyFullScreen(flag != 0);
    return nullptr;
}

void *m_topmost(t_jwind *x, object *, long flag)
{
    if (KivTopLevelWindow *w = native_of(x))
        w->setTopmost(flag != 0);
    return nullptr;
}

// The message "getassoc" answers the command target, while the attribute "assoc" answers the
// owner. Both are the same object until "commandtarget" is set to something else.
void *m_getassoc(t_jwind *x)
{
    return x->j_commandtarget;
}

void *m_getowner(t_jwind *x)
{
    return owner_of(x);
}

void *m_getwind(t_jwind *x)
{
    return x;
}

// JUCE gives a window a peer only while it is on the desktop, so this can be null for a window
// that exists.
void *m_getsyswind(t_jwind *x)
{
    KivTopLevelWindow *w = native_of(x);
    auto *peer = w ? w->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

// Fills *out even when there is no window or no peer, with null, so the caller need not clear it
// first.
void *m_getcomponentpeer(t_jwind *x, juce::ComponentPeer **out)
{
    KivTopLevelWindow *w = native_of(x);
    if (out)
        *out = w ? w->getPeer() : nullptr;
    return nullptr;
}

// Asks for a repaint through the queue element instead of painting here; repaint_now does the work
// later.
void *m_repaint(t_jwind *x)
{
    if (x->j_repaintqelem)
        qelem_set(static_cast<kiv_qelem *>(x->j_repaintqelem));
    return nullptr;
}

// The result is relative to the top left corner of the window component. Either output may be
// null, and without a native window both stay unchanged.
void *m_screentocanvas(t_jwind *x, long sx, long sy, double *cx, double *cy)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return nullptr;
    const auto p = w->getLocalPoint(nullptr, juce::Point<int>(int(sx), int(sy)));
    if (cx)
        *cx = p.x;
    if (cy)
        *cy = p.y;
    return nullptr;
}

void *m_canvastoscreen(t_jwind *x, long *sx, long *sy, double cx, double cy)
{
    KivTopLevelWindow *w = native_of(x);
    // Checked before lround, whose result for such numbers could not be used; the outputs then
    // keep what they held.
    if (!w || !std::isfinite(cx) || !std::isfinite(cy))
        return nullptr;
    // Rounded to whole pixels first: with the window's origin at screen 100, 50, the point 10.6,
    // 20.2 becomes 11, 20 and then 111, 70.
    const auto p = w->localPointToGlobal(juce::Point<int>(int(std::lround(cx)), int(std::lround(cy))));
    if (sx)
        *sx = p.x;
    if (sy)
        *sy = p.y;
    return nullptr;
}

void *m_moveifoffdisplay(t_jwind *x)
{
    if (KivTopLevelWindow *w = native_of(x))
        w->moveIfOffDisplay();
    return nullptr;
}

void *m_one(t_jwind *)
{
    return reinterpret_cast<void *>(1);
}

// A window shown without activation (the clue window) takes no keyboard
// focus when shown either: a focus grab would make the manager activate it
// and typing would leave the window the user works in.
void *m_focusonvis(t_jwind *x)
{
    KivTopLevelWindow *w = native_of(x);
    return reinterpret_cast<void *>(w && w->showsWithoutActivation() ? 0 : 1);
}

void *m_movetomainscreen(t_jwind *x)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return nullptr;
    // Uses the first display area, so the list must not be empty. An area starting at 0, 30 puts
    // the window's corner at 100, 130.
    const auto area = kiv::window::displays().areas.front().user;
    w->setTopLeftPosition(area.getX() + 100, area.getY() + 100);
    return nullptr;
}

void *m_bringtofront(t_jwind *x)
{
    bring_to_front(x);
    return nullptr;
}

void *m_sendbehind(t_jwind *x, t_jwind *other)
{
    // The argument arrives unchecked from the message, so its class is compared before it is used
    // as a window object.
    if (other && object_classname(&other->j_ob) == sym("jwind"))
        send_behind(x, other);
    return nullptr;
}

void *m_canclose(t_jwind *x)
{
    KivTopLevelWindow *w = native_of(x);
    return reinterpret_cast<void *>(intptr_t(w && w->hasCloseButton() ? 0x80 : 0));
}

void *m_reference(t_jwind *x)
{
    // The command target is asked first; the application object is the fallback when there is no
    // target or it lacks the message.
    object *t = x->j_commandtarget;
    if (t && has_method(t, "reference"))
        object_method(t, sym("reference"));
    else if (auto *k = static_cast<object *>(sym("kiv")->thing))
        object_method_typed(k, sym("showunibrowser"), 0, nullptr, nullptr);
    return nullptr;
}

void *m_reference_enable(t_jwind *x)
{
    // With no target, or one that has no say in the matter, the answer is 1; otherwise the target
    // decides.
    object *t = x->j_commandtarget;
    if (!t || !has_method(t, "reference_enable"))
        return reinterpret_cast<void *>(1);
    return object_method(t, sym("reference_enable"), sym("reference"));
}

/* ---------------------------------------------------- class functions */

void *c_closeall()
{
    return reinterpret_cast<void *>(intptr_t(jwind_closeall()));
}

void *c_withnativehandle(void *handle)
{
    return jwind_withnativehandle(handle);
}

/* ------------------------------------------------------- attributes */

#define GETTER(name) kiv_err name(t_jwind *x, object *attr, long *ac, atom **av)
#define SETTER(name) kiv_err name(t_jwind *x, object *attr, long ac, atom *av)

// Several attributes share one getter or setter, and the name is how the shared function tells
// which of them is meant.
symbol *attr_name(object *attr)
{
    return reinterpret_cast<_attr *>(attr)->name;
}

kiv_err answer_long(long *ac, atom **av, long v)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, v);
    return 0;
}

kiv_err answer_obj(long *ac, atom **av, object *o)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setobj(*av, o);
    return 0;
}

kiv_err answer_doubles(long *ac, atom **av, std::initializer_list<double> values)
{
    char alloc = 0;
    if (atom_alloc_array(long(values.size()), ac, av, &alloc) != 0)
        return -1;
    long i = 0;
    for (double v : values)
        atom_setfloat(*av + i++, v);
    return 0;
}

// False means that no value was given and out is unchanged; otherwise a number other than 0 counts
// as true.
bool flag_of(long ac, atom *av, bool &out)
{
    if (ac < 1 || !av)
        return false;
    out = atom_getlong(av) != 0;
    return true;
}

// The owner's attribute of the same name, both ways.
GETTER(get_owner_attr)
{
    // Without an owner the call fails with -1. Otherwise the owner's own result is returned, so
    // its errors reach the caller.
    object *o = owner_of(x);
    if (!o)
        return -1;
    return object_attr_getvalueof(o, attr_name(attr), ac, av);
}

SETTER(set_owner_attr)
{
    object *o = owner_of(x);
    if (!o)
        return -1;
    return object_attr_setvalueof(o, attr_name(attr), ac, av);
}

// The native window's style bit of the attribute.
GETTER(get_style)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return -1;
    const int f = w->kivStyleFlags();
    symbol *n = attr_name(attr);
    // Stays 0 for a name that none of the tests below knows.
    long v = 0;
    if (n == sym("hasgrow"))
        v = w->isResizable();
    else if (n == sym("hastitlebar"))
        v = (f & kiv::window::kStyleNoTitleBar) == 0;
    else if (n == sym("haszoom"))
        v = w->hasZoomButton();
    else if (n == sym("hasminimize"))
        v = w->hasMinimiseButton();
    else if (n == sym("hasclose"))
        v = w->hasCloseButton();
    else if (n == sym("floating"))
        v = w->isFloating();
    else if (n == sym("ishud"))
        v = w->isHud();
    else if (n == sym("noactivate"))
        v = w->showsWithoutActivation();
    else if (n == sym("fullscreen"))
        v = w->isReallyFullScreen();
    else if (n == sym("zoomed"))
        v = w->isFullScreen();
    else if (n == sym("minimized"))
        v = kiv::window::is_minimised(*w);
    return answer_long(ac, av, v);
}

SETTER(set_style)
{
    KivTopLevelWindow *w = native_of(x);
    bool on = false;
    if (!w || !flag_of(ac, av, on))
        return -1;
    symbol *n = attr_name(attr);
    if (n == sym("hasgrow")) {
        // The false asks JUCE for resizing by the window's border instead of a grip in the corner.
        w->setResizable(on, false);
    } else if (n == sym("hastitlebar")) {
        // Compared before the call, since afterwards the old state is lost.
        const bool changed = on != w->hasTitleBar();
        w->setTitleBar(on);
        t_kivobject *a = app();
        // When the title bar of some other window changed, the active window is raised again so
        // that it stays in front. Setting the value a window already has raises nothing.
        if (changed && a && a->activewindow && a->activewindow != &x->j_ob)
            object_method(a->activewindow, sym("bringtofront"));
    } else if (n == sym("haszoom")) {
        w->setZoomButton(on);
    } else if (n == sym("hasminimize")) {
        w->setMinimiseButton(on);
    } else if (n == sym("hasclose")) {
        w->setCloseButton(on);
    } else if (n == sym("floating")) {
        w->setFloating(on);
    } else if (n == sym("ishud")) {
        w->setHud(on);
    } else if (n == sym("noactivate")) {
        w->setShowsWithoutActivation(on);
    } else if (n == sym("fullscreen")) {
        w->setReallyFullScreen(on);
    } else if (n == sym("zoomed")) {
        w->setZoomed(on);
    } else if (n == sym("minimized")) {
        kiv::window::set_minimised(*w, on);
    }
    return 0;
}

GETTER(get_size)
{
    (void)attr;
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return -1;
    const auto b = w->getContentRect();
    return answer_doubles(ac, av, {double(b.getWidth()), double(b.getHeight())});
}

SETTER(set_size)
{
    (void)attr;
    KivTopLevelWindow *w = native_of(x);
    if (!w || ac < 2 || !av)
        return -1;
    // The current content rectangle supplies the position, so that setting a size leaves the
    // window where it is.
    const auto b = w->getContentRect();
    juce::Rectangle<int> r;
    if (!kiv::window::clamp_rect(b.getX(), b.getY(), atom_getfloat(av), atom_getfloat(av + 1), r))
        return -1;
    w->placeContent(r);
    return 0;
}

GETTER(get_rect)
{
    (void)attr;
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return -1;
    const auto b = w->getContentRect();
    return answer_doubles(ac, av, {double(b.getX()), double(b.getY()), double(b.getWidth()),
                                   double(b.getHeight())});
}

SETTER(set_rect)
{
    (void)attr;
    KivTopLevelWindow *w = native_of(x);
    juce::Rectangle<int> r;
    // The count and the pointer are tested before the atoms are read; with fewer than four numbers
    // the setter fails and the window does not move.
    if (!w || ac < 4 || !av ||
        !kiv::window::clamp_rect(atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                                 atom_getfloat(av + 3), r))
        return -1;
    w->placeContent(r);
    return 0;
}

GETTER(get_assoc)
{
    (void)attr;
    return answer_obj(ac, av, owner_of(x));
}

GETTER(get_commandtarget)
{
    (void)attr;
    return answer_obj(ac, av, x->j_commandtarget);
}

SETTER(set_commandtarget)
{
    (void)attr;
    // No argument, or one that is not an object, clears the target. Messages such as "reference"
    // then go to the application object.
    x->j_commandtarget = ac > 0 && av && atom_gettype(av) == A_OBJ
                             ? static_cast<object *>(atom_getobj(av))
                             : nullptr;
    if (KivTopLevelWindow *w = native_of(x))
        w->updateBackgroundColor();
    return 0;
}

GETTER(get_next)
{
    (void)attr;
    t_jwind *n = jwind_getnext(x);
    // Having no window behind this one is reported as a failed read, not as a null object.
    return n ? answer_obj(ac, av, &n->j_ob) : -1;
}

GETTER(get_prev)
{
    (void)attr;
    t_jwind *p = jwind_getprev(x);
    return p ? answer_obj(ac, av, &p->j_ob) : -1;
}

SETTER(set_hasmenu)
{
    (void)attr;
    bool on = false;
    if (!flag_of(ac, av, on))
        return -1;
    // Holds what was asked for and is stored even without a native window. "reallyhasmenu" tells
    // whether a menu bar is in fact showing.
    x->j_hasmenu = on ? 1 : 0;
    if (KivTopLevelWindow *w = native_of(x))
        w->updateMenuBar();
    return 0;
}

GETTER(get_reallyhasmenu)
{
    (void)attr;
    KivTopLevelWindow *w = native_of(x);
    return answer_long(ac, av, w && w->showsMenuBar() ? 1 : 0);
}

constexpr long kReadOnly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;

// With an offset the attribute is tied to a field of t_jwind, and an accessor left null falls to
// that field. The default of -1 means no field, so the functions given have to supply the value.
void add_attr(kivclass *c, const char *name, const char *type, long flags, method get,
              method set, long offset = -1)
{
    object *a = offset >= 0 ? attr_offset_new(name, sym(type), flags, get, set, offset)
                            : attribute_new(name, sym(type), flags, get, set);
    if (a)
        class_addattr(c, a);
}

#define M(f) kiv::as_method(f)
#define OFF(f) static_cast<long>(offsetof(t_jwind, f))

void add_attributes(kivclass *c)
{
    // Tied straight to the field that m_retain and m_release change, so setting this attribute
    // decides whether the next close hides the window.
    add_attr(c, "refcount", "long", 0, nullptr, nullptr, OFF(j_refcount));
    add_attr(c, "active", "char", 0, nullptr, nullptr, OFF(j_active));
    // Their values live in the owner: both accessors pass the atoms on under the same name, and
    // nothing is stored in the window object.
    for (const char *n : {"hashorizscroll", "hasvertscroll", "visible", "title", "dirty",
                          "listwindow"})
        add_attr(c, n, "atom", 0, M(get_owner_attr), M(set_owner_attr));
    add_attr(c, "filepath", "symbol", kReadOnly, M(get_owner_attr), nullptr);
    for (const char *n : {"hasgrow", "hastitlebar", "haszoom", "hasminimize", "hasclose",
                          "floating", "fullscreen", "zoomed", "minimized", "ishud", "noactivate"})
        add_attr(c, n, "char", 0, M(get_style), M(set_style));
    add_attr(c, "size", "float64", 0, M(get_size), M(set_size));
    add_attr(c, "rect", "float64", 0, M(get_rect), M(set_rect));
    add_attr(c, "assoc", "object", kReadOnly, M(get_assoc), nullptr);
    add_attr(c, "commandtarget", "object", 0, M(get_commandtarget), M(set_commandtarget));
    add_attr(c, "next", "object", kReadOnly, M(get_next), nullptr);
    add_attr(c, "prev", "object", kReadOnly, M(get_prev), nullptr);
    add_attr(c, "hasmenu", "char", 0, nullptr, M(set_hasmenu), OFF(j_hasmenu));
    add_attr(c, "reallyhasmenu", "char", kReadOnly, M(get_reallyhasmenu), nullptr);
}

void add_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method fn;
    };
    // These take a free argument list because their functions accept the optional menu number and
    // pass it to menubar_index.
    for (const Row &r : {Row{"minimize", M(m_minimize)}, Row{"restore", M(m_restore)},
                         Row{"zoomwindow", M(m_zoomwindow)},
                         Row{"sendwindowtoback", M(m_sendwindowtoback)}})
        class_addmethod(c, r.fn, r.name, A_GIMME, 0);
    class_addmethod(c, M(m_close), "close", A_DEFLONG, 0);
    for (const Row &r : {Row{"refresh", M(m_refresh)},
                         Row{"selectwindow", M(m_selectwindow)},
                         Row{"previouswindow", M(m_previouswindow)},
                         Row{"nextwindow", M(m_nextwindow)}, Row{"reference", M(m_reference)}})
        class_addmethod(c, r.fn, r.name, 0);
    // Messages for calls from code. Their arguments are passed through unchecked, so the C
    // signature of each function is a contract with its callers and cannot change alone. "notify"
    // has to be among them for the owner's notices to arrive.
    const Row direct[] = {
        {"scrollto", M(m_scrollto)},
        {"notify", M(jwind_notify)},
        {"vis", M(m_vis)},
        {"invis", M(m_invis)},
        {"updatecomponent", M(m_updatecomponent)},
        {"getrect", M(m_getrect)},
        {"setrect", M(m_setrect)},
        {"imbed", M(m_retain)},
        {"retain", M(m_retain)},
        {"release", M(m_release)},
        {"save", M(m_save)},
        {"saveas", M(m_saveas)},
        {"fullscreen", M(m_fullscreen)},
        {"getassoc", M(m_getassoc)},
        {"getowner", M(m_getowner)},
        {"getwind", M(m_getwind)},
        {"getsyswind", M(m_getsyswind)},
        {"getcomponentpeer", M(m_getcomponentpeer)},
        {"repaint", M(m_repaint)},
        {"screentocanvas", M(m_screentocanvas)},
        {"canvastoscreen", M(m_canvastoscreen)},
        {"moveifoffdisplay", M(m_moveifoffdisplay)},
        {"focusonvis", M(m_focusonvis)},
        {"paintsbackground", M(m_one)},
        {"topmost", M(m_topmost)},
        {"closeall", M(c_closeall)},
        {"withnativehandle", M(c_withnativehandle)},
        {"iterate", M(jwind_iterate)},
        {"movetomainscreen", M(m_movetomainscreen)},
        {"bringtofront", M(m_bringtofront)},
        {"sendtoback", M(m_sendtoback)},
        {"sendbehind", M(m_sendbehind)},
        {"canclose", M(m_canclose)},
        {"reference_enable", M(m_reference_enable)},
    };
    for (const Row &r : direct)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
}

/* ------------------------------------------------------------- Save */

// A path that names an existing folder and a non-empty file name.
bool split_path(symbol *path, pathid &folder, std::string &name)
{
    // False leaves folder and name as they were. jwind_saveas relies on this when it goes on to
    // propose a name of its own.
    if (!path || !*path->name)
        return false;
    char file[KIV_PATH_BUFSIZE] = {};
    pathid id = 0;
    if (path_frompathname(path->name, &id, file) != 0 || !file[0])
        return false;
    folder = id;
    name = file;
    return true;
}

long saveto(object *owner, const std::string &name, pathid folder, long usedsavepath)
{
    char buf[KIV_PATH_BUFSIZE] = {};
    // The owner is handed a buffer it may write to, not the caller's string. A name that does not
    // fit is cut at the end of the buffer.
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    // The folder and the flag are widened to pointer size because the message passes its arguments
    // as machine words. The owner's result comes back the same way, 0 for written.
    return long(reinterpret_cast<intptr_t>(
        object_method(owner, sym("saveto"), buf, reinterpret_cast<void *>(intptr_t(folder)),
                      reinterpret_cast<void *>(intptr_t(usedsavepath)))));
}

// A save that failed is said so in an alert on the window: the console's
// row alone went unseen, and the window looked as if nothing had happened.
void tell_not_saved(t_jwind *x, const std::string &name, pathid folder, long err)
{
    char where[KIV_PATH_BUFSIZE] = {};
    // A folder that cannot be turned into a system path leaves the text empty, and the alert is
    // still shown.
    if (path_toabsolutesystempath(folder, nullptr, where) != 0)
        where[0] = 0;
    kiv_tellnotsaved(&x->j_ob, name.c_str(), kiv::app::save_failure(err, where).c_str());
}

// At quit the native windows go, so that none outlives the windowing
// library; the window objects stay with their owners.
void *free_native_windows(void *)
{
    // Walks the snapshot because deleting a window takes it off JUCE's list, which would shift the
    // indexes of a direct walk.
    for (t_jwind *j : all_windows()) {
        delete native_of(j);
        // Without this the later jwind_free would delete the same window again.
        j->j_window = nullptr;
    }
    return nullptr;
}

} // namespace

/* =================================================================== */

extern "C" {

kivclass *jwind_class(void)
{
    return s_class;
}

void jwind_initclass(void)
{
    // Calling this again is harmless: the class is built once.
    if (s_class)
        return;
    closebutton_initclass();
    kivclass *c = class_new("jwind", kiv::as_method(jwind_new), kiv::as_method(jwind_free),
                            sizeof(t_jwind), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jwind, j_obex)));
    add_messages(c);
    kiv::window::jwind_add_legacy_messages(c);
    add_attributes(c);
    sym("processactive");
    class_register(sym("nobox"), c);
    // Set once the class has its messages and attributes, so jwind_class answers null until it is
    // complete.
    s_class = c;
    quittask_install(kiv::as_method(free_native_windows), nullptr);
}

// Counts JUCE's top-level windows, Kiv's or not. An index below this count can therefore still
// give null from jwind_getat.
long jwind_getcount(void)
{
    return juce::TopLevelWindow::getNumTopLevelWindows();
}

t_jwind *jwind_getat(long index)
{
    if (index < 0 || index >= jwind_getcount())
        return nullptr;
    auto *w = dynamic_cast<KivTopLevelWindow *>(juce::TopLevelWindow::getTopLevelWindow(int(index)));
    return w ? w->jwindObject() : nullptr;
}

t_jwind *jwind_getactive(void)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); i++) {
        auto *w = juce::TopLevelWindow::getTopLevelWindow(i);
        // An active window that is not Kiv's does not end the search.
        if (w->isActiveWindow())
            if (auto *k = dynamic_cast<KivTopLevelWindow *>(w))
                return k->jwindObject();
    }
    return nullptr;
}

t_jwind *jwind_gettopwindow(void)
{
    // Goes by the stacking order alone, so the answer can differ from jwind_getactive.
    const auto list = shown_front_to_back();
    return list.empty() ? nullptr : list.front();
}

// Uses up a number on each call: the first gives "Untitled1", the second "Untitled2", whether or
// not the name ends up on a document.
symbol *jwind_nextuntitled(void)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%lld", jwind_getuntitledprefix(),
                  static_cast<long long>(s_jwind_nextuntitlednum++));
    return gensym(name);
}

const char *jwind_getuntitledprefix(void)
{
    return "Untitled";
}

void jwind_setuntitlednum_inuse(int64_t n)
{
    // With 3 next in line, a 5 in use makes the next one 6, while a 2 changes nothing.
    if (n >= s_jwind_nextuntitlednum)
        s_jwind_nextuntitlednum = n + 1;
}

void jwind_close_temporaries(void)
{
    juce::PopupMenu::dismissAllActiveMenus();
}

void jwind_setrenderingengine(long) {}

void jwind_notifyprocessactive(long flag)
{
    for (t_jwind *j : all_windows())
        if (object *o = owner_of(j))
            object_method(o, sym("processactive"), reinterpret_cast<void *>(intptr_t(flag)));
}

void jwind_setlockactivewindow(long flag)
{
    s_lockactive = flag != 0;
    g_kiv_activelock = flag ? 1 : 0;
}

long jwind_isactivenonfloatingwindow(void *toplevel)
{
    t_jwind *j = toplevel ? fromsyswind(toplevel) : nullptr;
    t_kivobject *a = app();
    return j && a && a->activenonfloatingwindow == &j->j_ob ? 1 : 0;
}

long jwind_isfloating(void *toplevel)
{
    t_jwind *j = toplevel ? fromsyswind(toplevel) : nullptr;
    return j && native_of(j) && native_of(j)->isFloating() ? 1 : 0;
}

// Clears the application's active window only if it is x; another window's entry is left alone.
void jwind_checkactive(t_jwind *x)
{
    t_kivobject *a = app();
    if (x && a && a->activewindow == &x->j_ob)
        a->activewindow = nullptr;
}

void *jwind_iterate(long (*fn)(object *owner, void *arg, object *wind), void *arg)
{
    if (!fn)
        return nullptr;
    // The watches are made before the first callback, since a callback may close windows that the
    // walk has yet to reach.
    std::vector<std::unique_ptr<kiv::WeakWatch>> watches;
    std::vector<t_jwind *> list = all_windows();
    for (t_jwind *j : list)
        watches.push_back(std::make_unique<kiv::WeakWatch>(&j->j_ob));
    // Runs from the newest to the oldest. Testing before the decrement keeps the unsigned index
    // from wrapping: with three windows it visits 2, 1, 0, and with none it does not start.
    for (size_t i = list.size(); i-- > 0;) {
        if (watches[i]->gone())
            continue;
        object *o = owner_of(list[i]);
        if (!o)
            continue;
        // The first result other than 0 ends the walk and is handed back; null means that no
        // callback gave one.
        if (long r = fn(o, arg, &list[i]->j_ob))
            return reinterpret_cast<void *>(intptr_t(r));
    }
    return nullptr;
}

t_jwind *jwind_withnativehandle(void *handle)
{
    for (t_jwind *j : all_windows()) {
        void *h = nullptr;
        object *o = owner_of(j);
        // An owner that can name its native window is believed over the window's own peer. If it
        // leaves h null, the window is passed over, so a null handle matches nothing.
        if (has_method(o, "getnativewind"))
            object_method(o, sym("getnativewind"), &h);
        else
            h = m_getsyswind(j);
        if (h && h == handle)
            return j;
    }
    return nullptr;
}

long jwind_closeall(void)
{
    // Twice over a snapshot, newest first: windows with a close button
    // first, then the rest. A window freed meanwhile is skipped.
    for (int pass = 0; pass < 2; pass++) {
        // Taken afresh for each pass, since the first one may have freed windows.
        std::vector<t_jwind *> list = all_windows();
        std::vector<std::unique_ptr<kiv::WeakWatch>> watches;
        for (t_jwind *j : list)
            watches.push_back(std::make_unique<kiv::WeakWatch>(&j->j_ob));
        for (size_t i = list.size(); i-- > 0;) {
            if (watches[i]->gone())
                continue;
            KivTopLevelWindow *w = native_of(list[i]);
            if (pass == 0 && !(w && w->hasCloseButton()))
                continue;
            // One refusal, or a cancelled question, stops the whole walk. Windows closed before it
            // stay closed and the rest stay open.
            if (jwind_close(list[i]) != 0)
                return -1;
        }
    }
    return 0;
}

// Answers 0 when the window was closed or merely hidden, and -1 when it stays: refused, cancelled,
// not saved, or gone while the user was being asked.
long jwind_close(t_jwind *x)
{
    if (!x)
        return -1;
    KivTopLevelWindow *w = native_of(x);
    // 1. A modal component up: refused; one that is not a modal editor is
    // brought to attention.
    if (w && w->isCurrentlyBlockedByAnotherModalComponent()) {
        if (juce::Component *modal = juce::Component::getCurrentlyModalComponent())
            if (!modal->getProperties().contains("kivmodaleditor"))
                modal->inputAttemptWhenModal();
        return -1;
    }
    object *owner = owner_of(x);
    // Both watches start before the owner is sent its first message. After each call that can run
    // an alert or a dialog, gone() has to be tested before x or owner is touched again.
    kiv::WeakWatch xwatch(&x->j_ob), ownerwatch(owner);
    auto gone = [&] { return xwatch.gone() || ownerwatch.gone(); };
    // 2. Retained: only hidden.
    if (ask_long(owner, "refcountoverride") == 0 && x->j_refcount > 0) {
        if (!w)
            return 0;
        // An owner with its own way of hiding is asked to do it; otherwise the native window is
        // hidden directly.
        if (has_method(owner, "hidewindow"))
            object_method(owner, sym("hidewindow"));
        else
            w->makeInvisible(false);
        // A close that succeeds clears this flag, here and in step 9, while the -1 exits leave it
        // as it was.
        g_kiv_advise_nocancel = 0;
        return 0;
    }
    // 3. The owner may forbid it.
    if (ask_long(owner, "forbidclose") != 0)
        return -1;
    // Turned off when "okclose" has settled the matter, because that answer then stands for the
    // subpatchers too.
    bool checksubpatchers = true;
    // 4.-7. Unsaved changes.
    if (owner && object_attr_getchar(owner, sym("dirty"))) {
        // Raised so that the user sees which window the question is about. A hidden window is not
        // shown for it.
        if (w && w->isVisible())
            w->toFront(true);
        // The first of "filename", "name" and "title" that is not empty goes into the question;
        // with none of them the name is left blank.
        symbol *name = owner_sym(owner, "filename");
        if (!name)
            name = owner_sym(owner, "name");
        if (!name)
            name = owner_sym(owner, "title");
        char question[2048];
        snprintf_tr(question, sizeof question, "Save changes to %s before closing?",
                    name ? name->name : "");
        short answer = 0;
        bool asked = false;
        // The owner may ask the question itself. Its answer 4 stops the close, 3 goes on, and 2
        // goes on after clearing the dirty flag. With another value, such as the initial 0, the
        // standard question below is asked.
        if (has_method(owner, "okclose")) {
            object_method(owner, sym("okclose"), question, &answer);
            if (gone())
                return -1;
            if (answer == 4)
                return -1;
            if (answer == 3 || answer == 2) {
                if (answer == 2)
                    object_attr_setchar(owner, sym("dirty"), 0);
                checksubpatchers = false;
                asked = true;
            }
        }
        if (!asked) {
            // The finished question is passed as an argument to "%s", so a percent sign in a
            // document's name is not taken for a format.
            const long choice = wind_advise(&x->j_ob, "%s", question);
            if (gone())
                return -1;
            if (choice == 3 || choice == 0)
                return -1; // Cancel, or dismissed
            if (choice == 2) {
                // Choice 2 gives the changes up. The branch after it saves first, and a save that
                // fails or is cancelled keeps the window open.
                object_attr_setchar(owner, sym("dirty"), 0);
            } else if (jwind_save(x) != 0 || gone()) {
                return -1;
            }
        }
    }
    // 8. Dirty windows of this window's subpatchers close first.
    if (checksubpatchers && owner) {
        // Without a patcher there can be no subpatchers, and the loop below then ends at once.
        object *mine = static_cast<object *>(object_attr_getobj(owner, sym("patcher")));
        std::vector<t_jwind *> list = all_windows();
        std::vector<std::unique_ptr<kiv::WeakWatch>> watches;
        for (t_jwind *j : list)
            watches.push_back(std::make_unique<kiv::WeakWatch>(&j->j_ob));
        for (size_t i = list.size(); mine && i-- > 0;) {
            t_jwind *other = list[i];
            // Closing one window can take others with it, so each is checked again when its turn
            // comes.
            if (other == x || watches[i]->gone())
                continue;
            object *oo = owner_of(other);
            // Subpatcher windows without unsaved changes are not closed by this loop.
            if (!oo || !object_attr_getchar(oo, sym("dirty")))
                continue;
            auto *p = static_cast<object *>(object_attr_getobj(oo, sym("patcher")));
            // Climbs from the other window's patcher through its parents. If P2 lies in P1 and P1
            // in mine, a window on P2 tries P1, then mine, and is inside. Starting at the parent
            // means that a second window on mine itself does not count.
            bool inside = false;
            for (p = p ? jpatcher_get_parentpatcher(p) : nullptr; p && !inside;
                 p = jpatcher_get_parentpatcher(p))
                inside = p == mine;
            // The call comes back into this function, so the subpatcher gets its own question and
            // looks after its own subpatchers. A cancel there cancels the outer close as well.
            if (inside && jwind_close(other) != 0)
                return -1;
            if (gone())
                return -1;
        }
    }
    // 9. The owner closes (a view frees itself, and this object with it).
    g_kiv_advise_nocancel = 0;
    if (owner)
        object_method(owner, sym("close"));
    // The owner's "close" may have freed x, so nothing after it uses x or owner, and the deferred
    // call gets no object. Deferring lets the close finish before the shown windows are counted.
    defer_low(nullptr, kiv::as_method(quit_if_none_shown), nullptr, 0, nullptr);
    return 0;
}

// Answers 0 when the document was written. Ends in Save As when there is no usable path or the
// write failed, so a dialog may run and x may be gone on return.
long jwind_save(t_jwind *x)
{
    object *owner = owner_of(x);
    if (!owner)
        return -1;
    // 1. The owner's own way.
    if (has_method(owner, "rawsave")) {
        // The owner sets this when it has dealt with the save; its result counts only then, and
        // otherwise the ordinary way goes on.
        long handled = 0;
        const long r = long(reinterpret_cast<intptr_t>(object_method(owner, sym("rawsave"), &handled)));
        if (handled)
            return r;
    }
    // 2.-3. The stored path, else Save As.
    long usedsavepath = 0;
    symbol *path = owner_sym(owner, "filepath");
    if (!path) {
        path = owner_sym(owner, "savefilepath");
        // Tells the owner's "saveto" that the path came from "savefilepath" and not from
        // "filepath".
        usedsavepath = 1;
    }
    pathid folder = 0;
    std::string name;
    // A path whose folder cannot be found is treated like no path at all: the user is asked for a
    // place.
    if (!path || !split_path(path, folder, name))
        return jwind_saveas(x);
    // 4. Written, else Save As.
    kiv::WeakWatch watch(&x->j_ob);
    const long err = saveto(owner, name, folder, usedsavepath);
    if (err == 0)
        return 0;
    // Writing runs the owner's code, which may have freed this window, so x is checked before the
    // alert is put on it.
    if (watch.gone())
        return -1;
    tell_not_saved(x, name, folder, err);
    // The alert waits for the user, hence the second check before Save As.
    return watch.gone() ? -1 : jwind_saveas(x);
}

// Answers 0 when written, -1 when there is no owner, the dialog was left without a choice or an
// object vanished, and otherwise the owner's own error. Callers should test for 0, not for -1.
long jwind_saveas(t_jwind *x)
{
    object *owner = owner_of(x);
    if (!owner)
        return -1;
    kiv::WeakWatch xwatch(&x->j_ob), ownerwatch(owner);
    // 1. The owner's types and suffix.
    filetype deftype = 0;
    filetype *typelist = nullptr;
    long count = 0;
    char defext[16] = {};
    // The defaults above stay in place for an owner that does not answer these three messages.
    object_method(owner, sym("getdeftype"), &deftype);
    object_method(owner, sym("gettypelist"), &count, &typelist);
    object_method(owner, sym("getdefext"), defext, reinterpret_cast<void *>(intptr_t(sizeof defext)));
    // The owner filled the buffer, so its end is set here whatever was written; at most 15
    // characters are kept.
    defext[sizeof defext - 1] = 0;
    // This function has to free the list the owner hands over. The destructor does it on each way
    // out, including the early returns after the dialog.
    struct TypeList {
        filetype *p;
        ~TypeList()
        {
            if (p)
                sysmem_freeptr(p);
        }
    } owned{typelist};
    // The count is passed on together with the list, so it must not claim entries when there is no
    // list.
    if (count < 0 || !typelist)
        count = 0;
    // 2. The folder is remembered per document kind.
    constexpr filetype kProjectType = 0x716b7664;  // 'qkvd'
    constexpr filetype kSaveKey = 0x6b736176;      // 'ksav'
    dialog_setkey(deftype == kProjectType ? kProjectType : kSaveKey);
    // 3.-4. The proposed name and folder.
    char name[KIV_PATH_BUFSIZE] = {};
    pathid folder = 0;
    std::string file;
    // A document with a usable path is offered again under its own name in its own folder.
    if (split_path(owner_sym(owner, "filepath"), folder, file)) {
        saveasdialog_pathset(folder, 1);
        std::snprintf(name, sizeof name, "%s", file.c_str());
    } else {
        symbol *n = owner_sym(owner, "filename");
        if (!n)
            n = owner_sym(owner, "name");
        if (n) {
            // The default suffix is added only when the name has none of the listed types'
            // suffixes. With ".abc" as default, "demo" is proposed as "demo.abc", while a
            // recognised "demo.abc" stays as it is.
            char suffix[KIV_FILENAME_BUFSIZE] = {};
            fileformat_typesuffix(n->name, suffix, typelist, short(count));
            std::snprintf(name, sizeof name, "%s%s", n->name, suffix[0] ? "" : defext);
        } else {
            // Proposes the bare prefix without a number, so no untitled number is used up.
            std::snprintf(name, sizeof name, "%s%s", jwind_getuntitledprefix(), defext);
        }
        folder = 0;
    }
    // 5. The dialog.
    filetype chosentype = deftype;
    // The dialog starts from name, folder and type and puts the user's choice in the same
    // variables, which the code below relies on. Leaving it without a choice counts as not saved,
    // so a close that led here stops.
    if (saveasdialog_extended(name, &folder, &chosentype, typelist, short(count)) != 0)
        return -1;
    // Either object may have been freed while the dialog ran. The local name, folder and type are
    // still good, but there is no longer an owner to write the document.
    if (xwatch.gone() || ownerwatch.gone())
        return -1;
    // 6. Written, and then a recent file.
    const long r = saveto(owner, name, folder, 0);
    // Only a written file enters the recent list. That step uses local values alone, so it needs
    // no check on x, unlike the alert after it.
    if (r == 0)
        recent_add(name, folder, chosentype, 0);
    else if (!xwatch.gone())
        tell_not_saved(x, name, folder, r);
    return r;
}

} // extern "C"

extern "C" void jwind_reserveuntitled(long n)
{
    jwind_setuntitlednum_inuse(n);
}
