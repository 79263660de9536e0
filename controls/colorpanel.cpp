// The colour panel object, the colour proxies of its clients, and what a
// colour picked with no client does to the front patcher's selection.
#include "controls/colorpanel.h"

#include <juce_events/juce_events.h>

#include <vector>

#include "app/legacy.h"
#include "app/menudispatch.h"
#include "app/panels.h"
#include "app/quit.h"
#include "files/fileutils.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"

namespace {

// gensym gives one symbol per text, which is why the handlers below can compare message and class
// names with == on the pointers.
symbol *S(const char *s)
{
    return gensym(s);
}

class ColorPanelMouseTrackTimer;

// client decides where a picked colour goes: to that proxy when set, to the front patcher's
// selection when null. The colour is kept here as well as in the window, so it can be read back
// without asking the window.
struct ColorPanel {
    object ob;
    _colorproxy *client;
    _jrgba color;
    // Set whenever colorpanel_enable opens the window, for a null client too; panel_closing clears
    // it.
    long open;     // the window was shown for a client
    long tracking; // the mouse-track timer runs
    // Null until the first gesture. The same timer is then reused until the quit task deletes it.
    ColorPanelMouseTrackTimer *timer;
};

kivclass *s_panelclass = nullptr;
kivclass *s_proxyclass = nullptr;
ColorPanel *s_panel = nullptr;

// The period at which a drag in the panel window is checked for its end:
// the window has no way of its own to say the user let go outside it.
constexpr int kMouseTrackMs = 100;

void panel_mouseup(ColorPanel *x);

// While armed, ends the gesture once the left button is up.
class ColorPanelMouseTrackTimer : public juce::Timer {
public:
    explicit ColorPanelMouseTrackTimer(ColorPanel *panel) : panel_(panel) {}
    ~ColorPanelMouseTrackTimer() override { stopTimer(); }
    // Armed is not the same as running: panel_mouseup only disarms, so the timer ticks on without
    // effect until start_mousetrack arms it again or stop_mousetrack stops it.
    void arm() { armed_ = true; }
    bool armed() const { return armed_; }
    void disarm() { armed_ = false; }
    void timerCallback() override
    {
        if (armed_ && !cocoa_utils_leftmousebuttondown())
            panel_mouseup(panel_);
    }

private:
    ColorPanel *panel_;
    bool armed_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorPanelMouseTrackTimer)
};

void tell_client(ColorPanel *x, const char *msg, void *data)
{
    // With no client the message is dropped. The data is passed as a bare pointer, for
    // "colorchanged" to a local of the caller, so a receiver must not keep it.
    if (x->client)
        object_notify_specific(&x->ob, S(msg), data, &x->client->ob);
}

void panel_mouseup(ColorPanel *x)
{
    // The end of a gesture can come from the timer or as a "colormouseup" message. Whichever is
    // first disarms, and the other returns here, so the client hears of one end per gesture.
    if (!x->timer || !x->timer->armed())
        return;
    x->timer->disarm();
    tell_client(x, "colormouseup", nullptr);
}

// The timer goes with the message loop it runs on, at quit.
void delete_timer(ColorPanel *x)
{
    delete x->timer;
    // start_mousetrack and stop_mousetrack both test this pointer, so it must not outlast the
    // timer.
    x->timer = nullptr;
    x->tracking = 0;
}

void start_mousetrack(ColorPanel *x)
{
    if (!x->timer) {
        x->timer = new ColorPanelMouseTrackTimer(x);
        // Installed only where the timer is created, so repeated gestures don't add further quit
        // tasks for the same panel.
        quittask_install(kiv::as_method(delete_timer), x);
    }
    x->timer->arm();
    x->timer->startTimer(kMouseTrackMs);
    x->tracking = 1;
}

void stop_mousetrack(ColorPanel *x)
{
    if (x->timer) {
        x->timer->disarm();
        x->timer->stopTimer();
    }
    x->tracking = 0;
}

void detach_client(ColorPanel *x)
{
    // The order matters: tell_client reads x->client, so the proxy must hear "paneldetaching"
    // before the field is cleared and before it is detached from the panel's notifications.
    _colorproxy *old = x->client;
    if (!old)
        return;
    tell_client(x, "paneldetaching", nullptr);
    object_detach_byptr(&old->ob, &x->ob);
    x->client = nullptr;
}

// The selection arrays of a view, freed whatever way the caller leaves.
struct Atoms {
    long count = 0;
    atom *atoms = nullptr;
    Atoms() = default;
    // A copy would hold the same block and free it a second time.
    Atoms(const Atoms &) = delete;
    Atoms &operator=(const Atoms &) = delete;
    ~Atoms()
    {
        if (atoms)
            sysmem_freeptr(atoms);
    }
    void read(object *view, const char *name)
    {
        // count and atoms start as 0 and null, and the array that comes back belongs to this
        // struct. A failed read counts as an empty selection.
        if (object_attr_getvalueof(view, S(name), &count, &atoms) != 0)
            count = 0;
    }
};

// The patcher view of the front window that is not floating, when that
// window shows one.
object *front_patcherview()
{
    object *win = interface_gettopnonfloatingwindow();
    if (!win || object_classname(win) != S("jwind"))
        return nullptr;
    auto *owner = static_cast<object *>(object_method(win, S("getowner")));
    if (!owner || object_classname(owner) != S("patcherview"))
        return nullptr;
    return owner;
}

symbol *colour_attribute(object *o)
{
    // An object can name the attribute that takes the picked colour. One whose colorattrname is
    // "bgcolor" gets bgcolor set; without that attribute, or with an empty name, it is "color".
    symbol *name = object_attr_get(o, S("colorattrname")) ? object_attr_getsym(o, S("colorattrname"))
                                                           : nullptr;
    return (name && *name->name) ? name : S("color");
}

// A colour picked with no client: set on every selected box and cord of
// the front patcher as one undoable step.
void apply_to_selection(const _jrgba &c)
{
    object *view = front_patcherview();
    if (!view)
        return;
    Atoms boxes, lines;
    boxes.read(view, "selectedboxes");
    lines.read(view, "selectedlines");
    std::vector<object *> targets;
    for (const Atoms *list : {&boxes, &lines})
        for (long i = 0; i < list->count; i++)
            if (auto *o = static_cast<object *>(atom_getobj(list->atoms + i)))
                targets.push_back(o);
    if (targets.empty())
        return;
    object *patcher = patcherview_get_patcher(view);
    auto *ctl = patcher ? reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(patcher))
                        : nullptr;
    if (!ctl)
        return;
    // Every early return lies above this line, so each target that gets editactive 1 here also
    // gets the 0 below.
    for (object *o : targets)
        object_attr_setchar(o, S("editactive"), 1);
    // One transaction spans all targets: with three boxes and two cords selected, five attributes
    // are set and a single undo step results.
    jpatchercontroller_begintransaction_localized(ctl, S("colorchange"));
    atom values[4];
    atom_setfloat(values + 0, c.red);
    atom_setfloat(values + 1, c.green);
    atom_setfloat(values + 2, c.blue);
    atom_setfloat(values + 3, c.alpha);
    for (object *o : targets) {
        atom target;
        atom_setobj(&target, o);
        // Set one object at a time because the attribute name can differ from target to target;
        // the four values, in the order red, green, blue, alpha, are the same for all.
        jpatchercontroller_setattr(ctl, 1, &target, colour_attribute(o), 0, 4, values);
    }
    for (object *o : targets)
        object_attr_setchar(o, S("editactive"), 0);
    jpatchercontroller_endtransaction(ctl);
}

/* ------------------------------------------------ panel messages */

void panel_colorchanged(ColorPanel *x, double *rgba)
{
    if (!rgba)
        return;
    // Stored before anyone is told, so a callback that asks for the current colour already gets
    // the new one.
    x->color = {rgba[0], rgba[1], rgba[2], rgba[3]};
    if (x->client) {
        // The client gets a pointer to a copy, so writing through it can't change the panel's own
        // colour.
        _jrgba c = x->color;
        tell_client(x, "colorchanged", &c);
        return;
    }
    apply_to_selection(x->color);
}

void panel_closing(ColorPanel *x)
{
    if (!x->open)
        return;
    cocoa_utils_colorpanel_init(nullptr);
    // A null colour selects the letting-go path: tracking stops and the client, if there is one,
    // is detached. open is still 1 during the client's callbacks and drops afterwards.
    colorpanel_enable(x->client, nullptr, 0);
    x->open = 0;
}

void panel_notify(ColorPanel *x, symbol *, symbol *msg, void *, void *)
{
    if (msg == S("free"))
        panel_closing(x);
}

/* ------------------------------------------------ proxy */

void proxy_call(_colorproxy *x, long kind, _jrgba *c)
{
    if (x->callback)
        x->callback(x->data, kind, c);
}

// Turns panel messages into gestures. For a drag of three changes the callback gets kinds 1, 2, 2
// and, on release, 3, while state goes from 1 to 2 and then to 3. The next change finds state 3,
// resets it to 1 and so starts a new gesture.
void proxy_notify(_colorproxy *x, symbol *, symbol *msg, void *, void *data)
{
    if (msg == S("panelattaching")) {
        x->state = 1;
    } else if (msg == S("colorchanged")) {
        if (x->state > 2)
            x->state = 1;
        // state doubles as the kind reported: 1 is COLORPROXY_FIRSTCHANGE and 2 is
        // COLORPROXY_CHANGE, so the two numberings must stay in step.
        proxy_call(x, x->state, static_cast<_jrgba *>(data));
        // Only the first change starts the tracking that will notice the release; later ones
        // arrive in state 2 and leave the timer alone.
        if (x->state == 1 && s_panel) {
            start_mousetrack(s_panel);
            x->state = 2;
        }
    } else if (msg == S("colormouseup")) {
        if (x->state <= 2) {
            proxy_call(x, COLORPROXY_ENDED, nullptr);
            x->state = 3;
        }
    } else if (msg == S("paneldetaching")) {
        // A detach inside a gesture reports COLORPROXY_ENDED first, so the owner can close what
        // the first change opened. In states 1 and 3 only COLORPROXY_DETACHED is sent.
        if (x->state == 2) {
            proxy_call(x, COLORPROXY_ENDED, nullptr);
            x->state = 3;
        }
        proxy_call(x, COLORPROXY_DETACHED, nullptr);
    }
}

void proxy_enable(_colorproxy *x, _jrgba *c, long open)
{
    colorproxy_enable(x, c, open);
}

void proxy_free(_colorproxy *x)
{
    // Its owner is going: nothing may reach it any more, not even the
    // detach that follows.
    x->callback = nullptr;
    x->data = nullptr;
    // Calls the panel directly, not colorproxy_enable, which returns early while dialogs are
    // suppressed and would leave the panel's client pointing at a freed proxy.
    colorpanel_enable(x, nullptr, 0);
}

void *proxy_new_method()
{
    // A proxy can't be made through its class's new method, since it needs a callback;
    // colorproxy_new allocates it instead.
    return nullptr;
}

} // namespace

/* ------------------------------------------------ the selector box */

long colorselector_initclass_impl(void);

extern "C" {

long colorpanel_initclass(void)
{
    // s_panel is assigned only after both classes and the selector box are set up, so a non-null
    // value means the set-up went through.
    if (s_panel)
        return 0;
    kivclass *panel = class_new("colorpanel", nullptr, nullptr, sizeof(ColorPanel), nullptr, 0);
    if (!panel)
        return -1;
    class_addmethod(panel, kiv::as_method(panel_colorchanged), "colorchanged", A_CANT, 0);
    class_addmethod(panel, kiv::as_method(panel_closing), "panelclosing", A_CANT, 0);
    class_addmethod(panel, kiv::as_method(panel_mouseup), "colormouseup", A_CANT, 0);
    class_addmethod(panel, kiv::as_method(panel_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), panel);
    s_panelclass = panel;

    kivclass *proxy = class_new("colorproxy", kiv::as_method(proxy_new_method),
                                kiv::as_method(proxy_free), sizeof(_colorproxy), nullptr, 0);
    if (!proxy)
        return -1;
    class_addmethod(proxy, kiv::as_method(proxy_notify), "notify", A_CANT, 0);
    class_addmethod(proxy, kiv::as_method(proxy_enable), "enable", A_CANT, 0);
    class_register(S("nobox"), proxy);
    s_proxyclass = proxy;

    if (colorselector_initclass_impl() != 0)
        return -1;

    auto *x = reinterpret_cast<ColorPanel *>(object_alloc(panel));
    if (!x)
        return -1;
    // The class has no new method, so the fields get their starting values here; the colour starts
    // as opaque black.
    x->client = nullptr;
    x->color = {0, 0, 0, 1};
    x->open = 0;
    x->tracking = 0;
    x->timer = nullptr;
    object_register(S("nobox"), symbol_unique(), &x->ob);
    s_panel = x;
    for (const char *name : {"colorchanged", "paneldetaching", "panelattaching", "colormouseup"})
        gensym(name);
    return 0;
}

object *colorpanel_get(void)
{
    return s_panel ? &s_panel->ob : nullptr;
}

_colorproxy *colorproxy_new(colorproxy_callback callback, void *data)
{
    if (!s_proxyclass || !callback)
        return nullptr;
    auto *x = reinterpret_cast<_colorproxy *>(object_alloc(s_proxyclass));
    if (!x)
        return nullptr;
    x->callback = callback;
    x->data = data;
    // Waiting for a gesture, so the first change is reported as COLORPROXY_FIRSTCHANGE.
    x->state = 1;
    return x;
}

void colorproxy_enable(_colorproxy *x, _jrgba *color, long open)
{
    if (fileutils_getdialogsuppress())
        return;
    colorpanel_enable(x, color, open);
}

void colorproxy_setcolor(_colorproxy *x, _jrgba *color)
{
    // A proxy that has been displaced must not recolour a panel that now serves another client.
    if (!s_panel || !x || !color || s_panel->client != x)
        return;
    s_panel->color = *color;
    cocoa_utils_colorpanel_setcolor(*color);
}

void colorpanel_enable(_colorproxy *x, _jrgba *color, long open)
{
    ColorPanel *p = s_panel;
    if (!p)
        return;
    if (color) {
        // Enabling the present client again only updates the colour: no detach or attach messages
        // go out, and its gesture state is kept. If B displaces A, A hears "paneldetaching" before
        // B hears "panelattaching".
        if (x != p->client) {
            detach_client(p);
            p->client = x;
            if (x) {
                // p->client is already x here, as tell_client needs, and a null x leaves the panel
                // with no client to attach or tell.
                object_attach_byptr(&x->ob, &p->ob);
                tell_client(p, "panelattaching", nullptr);
            }
        }
        p->color = *color;
        if (open) {
            cocoa_utils_colorpanel_init(&p->ob);
            cocoa_utils_colorpanel_show(p->color, 1);
            p->open = 1;
        } else {
            cocoa_utils_colorpanel_setcolor(p->color);
        }
        return;
    }
    stop_mousetrack(p);
    // Only the current client is detached; a null x, or a proxy displaced earlier, leaves the
    // present client attached.
    if (x && x == p->client)
        detach_client(p);
}

void colorpanel_show(void)
{
    if (!s_panel || fileutils_getdialogsuppress())
        return;
    _jrgba c = s_panel->color;
    if (object *view = front_patcherview()) {
        auto *pv = reinterpret_cast<_patcherview *>(view);
        if (auto *pc = static_cast<kiv::view::PatcherComponent *>(pv->pv_component))
            pc->getColorOfSelection(&c);
    }
    // The window stands for no client now: picks go to the selection.
    stop_mousetrack(s_panel);
    // With the client already null, the call below finds x equal to p->client, skips the exchange
    // and goes straight to opening the window.
    detach_client(s_panel);
    colorpanel_enable(nullptr, &c, 1);
}

_colorproxy *colorpanel_getclient(void)
{
    return s_panel ? s_panel->client : nullptr;
}

_jrgba colorpanel_getcurrentcolor(void)
{
    return s_panel ? s_panel->color : _jrgba{0, 0, 0, 1};
}

long colorpanel_isopen(void)
{
    return s_panel ? s_panel->open : 0;
}

long colorpanel_istracking(void)
{
    return s_panel ? s_panel->tracking : 0;
}

} // extern "C"

void colorpanel_notify_selection_changed(kiv::view::PatcherComponent *component)
{
    ColorPanel *p = s_panel;
    // While a client is attached the colour shown is the client's, so a change of selection must
    // not replace it.
    if (!p || !component || !p->open || p->client)
        return;
    _jrgba c;
    if (!component->getColorOfSelection(&c))
        return;
    // Written straight to the field: going through panel_colorchanged would apply the colour back
    // to the selection it was read from, as a new undoable step.
    p->color = c;
    cocoa_utils_colorpanel_setcolor(c);
}
