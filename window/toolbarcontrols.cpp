// The control protocol, the control-class registry, value menus and the
// zoom menu.
#include "window/toolbarcontrols.h"

#include "app/toolbars.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "view/patcherview.h"
#include "window/jpopupmenu.h"
#include "window/patcherframe.h"
#include "window/toolbarcolours.h"
#include "window/toolbaritem.h"

#include <set>

namespace {

using kiv::window::toolbar_colour;

symbol *S(const char *s)
{
    return gensym(s);
}

// Built on first use, so classes can be registered in any order during start-up. Names are
// interned symbols, so comparing pointers compares names, and adding one twice changes nothing.
std::set<symbol *> &registry()
{
    static std::set<symbol *> classes;
    return classes;
}

// The application object is bound to the symbol "kiv". It can be null, which zoom_new allows for.
object *app_object()
{
    return static_cast<object *>(S("kiv")->thing);
}

} // namespace

namespace kiv::window {

void toolbarcontrol_register(symbol *classname)
{
    if (classname)
        registry().insert(classname);
}

bool toolbarcontrol_isregistered(symbol *classname)
{
    return classname && registry().count(classname) > 0;
}

object *toolbarcontrol_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    if (!control)
        return nullptr;
    // "nobox" is a general name space, so the registry check keeps a definition from making an
    // object that is no control. A null class name fails here as well and is reported as "(none)".
    if (!toolbarcontrol_isregistered(control->classname)) {
        error("toolbar: %s is no toolbar control class",
              control->classname ? control->classname->name : "(none)");
        return nullptr;
    }
    // The item and the definition go straight to the class's constructor as its two arguments.
    return static_cast<object *>(object_new(S("nobox"), control->classname, item, control));
}

kivclass *toolbarcontrol_makeclass(const char *name, method mnew, method mfree, long size, method createcomponent,
                                   std::initializer_list<std::pair<const char *, method>> more)
{
    kivclass *c = class_new(name, mnew, mfree, size, nullptr, A_CANT, 0);
    if (!c)
        return nullptr;
    class_addmethod(c, createcomponent, "createcomponent", A_CANT, 0);
    // A further method such as "notify" is added just like "createcomponent", before the class is
    // registered and can be used.
    for (const auto &[message, m] : more)
        class_addmethod(c, m, message, A_CANT, 0);
    // The class enters "nobox" before its name enters the control registry, so a name that passes
    // the check in toolbarcontrol_new already has a class behind it.
    class_register(S("nobox"), c);
    toolbarcontrol_register(S(name));
    return c;
}

// The object keeps a plain pointer and the caller of "createcomponent" gets the same one through
// out. Ownership goes to that caller, so the object must not delete the component.
void *toolbarcontrol_made(t_toolbarcontrol *x, ToolbarControlComponent *c, ToolbarControlComponent **out)
{
    x->component = c;
    if (out)
        *out = c;
    return nullptr;
}

// The result is null if the control is null, lacks the method or leaves c unset. Otherwise the
// unique_ptr takes over the component that toolbarcontrol_made handed out.
std::unique_ptr<ToolbarControlComponent> toolbarcontrol_createcomponent(object *control)
{
    ToolbarControlComponent *c = nullptr;
    if (control && zgetfn(control, S("createcomponent")))
        object_method(control, S("createcomponent"), &c);
    return std::unique_ptr<ToolbarControlComponent>(c);
}

} // namespace kiv::window

// ------------------------------------------------------------ control base

ToolbarControlComponent::ToolbarControlComponent(PatcherToolbarItemComponent *item, object *owner,
                                                 t_jcontrol *control)
    : item_(item), owner_(owner), control_(control)
{
}

// Deletes the children still present, so subclasses may create theirs with new. A child that is a
// plain member has to be removed in the subclass's destructor, as the search field does.
ToolbarControlComponent::~ToolbarControlComponent()
{
    deleteAllChildren();
}

void ToolbarControlComponent::setValue(int v)
{
    v = juce::jlimit(0, 127, v);
    // Compared after clamping: with the value at 127, setting 130 becomes 127 and causes no
    // repaint.
    if (v == value_)
        return;
    value_ = v;
    repaint();
}

bool ToolbarControlComponent::checkEditClick(const juce::MouseEvent &e)
{
    return e.mods.isRightButtonDown() || e.mods.isCtrlDown() || e.mods.isPopupMenu();
}

// An item that is missing or not yet in a toolbar counts as inactive, which gives the muted
// colours below.
bool ToolbarControlComponent::isWindowActive() const
{
    return item_ && item_->getToolbar() && item_->getToolbar()->isWindowActive();
}

void ToolbarControlComponent::getEnabledColors(juce::Colour &on, juce::Colour &off) const
{
    if (isWindowActive() && isEnabled()) {
        on = toolbar_colour("toolbar_enabled_on", juce::Colour(0xff7fd0ff));
        off = toolbar_colour("toolbar_enabled_off", juce::Colour(0xffd8d8d8));
        return;
    }
    // In an inactive window or a disabled control both colours are the same, so an on state is no
    // longer told apart from an off one.
    on = off = toolbar_colour("toolbar_disabled_inactive", juce::Colour(0xff666666));
}

// Depends on the window alone; whether this control is enabled plays no part.
juce::Colour ToolbarControlComponent::getDisabledColor() const
{
    return isWindowActive() ? toolbar_colour("toolbar_disabled_active", juce::Colour(0xff777777))
                            : toolbar_colour("toolbar_disabled_inactive", juce::Colour(0xff666666));
}

juce::Colour ToolbarControlComponent::getBackgroundColor() const
{
    return isWindowActive() ? toolbar_colour("toolbar_background_active", juce::Colour(0xff333333))
                            : toolbar_colour("toolbar_background_inactive", juce::Colour(0xff4a4a4a));
}

// The control covers the item, so the item would miss the pointer's moves in and out. They are
// passed on in the item's own coordinates.
void ToolbarControlComponent::mouseEnter(const juce::MouseEvent &e)
{
    if (item_)
        item_->mouseEnter(e.getEventRelativeTo(item_));
}

void ToolbarControlComponent::mouseExit(const juce::MouseEvent &e)
{
    if (item_)
        item_->mouseExit(e.getEventRelativeTo(item_));
}

// -------------------------------------------------------------- value menus

void BasicMenu::addMenuItem(const std::string &text, double value)
{
    menuItems_.push_back({text, value});
}

// Compares exactly: an entry made from 75 / 100.0 is found by 0.75 but not by 0.76. The repaint
// happens whether or not an entry matched.
void BasicMenu::setSelectedItemByValue(double value)
{
    for (size_t i = 0; i < menuItems_.size(); i++)
        if (menuItems_[i].value == value) {
            selectedIndex_ = long(i);
            break;
        }
    if (host_)
        host_->repaint();
}

double BasicMenu::getSelectedValue() const
{
    // setSelectedIndex takes any number, so the index is checked here and again in paintMenu
    // before it is used.
    if (selectedIndex_ < 0 || size_t(selectedIndex_) >= menuItems_.size())
        return 0;
    return menuItems_[size_t(selectedIndex_)].value;
}

void BasicMenu::clearMenu()
{
    menuItems_.clear();
    // The old index would otherwise point into whatever entries are added next.
    selectedIndex_ = -1;
}

void BasicMenu::paintMenu(juce::Graphics &g, juce::Colour colour)
{
    if (!host_)
        return;
    const juce::Font font(juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::bold);
    // Kept for mouseDownMenu, which uses it for the height and position of the pop-up's rectangle.
    fontHeight_ = font.getHeight();
    const juce::String text =
        selectedIndex_ >= 0 && size_t(selectedIndex_) < menuItems_.size()
            ? juce::String::fromUTF8(menuItems_[size_t(selectedIndex_)].text.c_str())
            : juce::String();
    g.setColour(colour);
    g.setFont(font);
    g.drawText(text, textX_, 0, host_->getWidth() - 12, host_->getHeight(), juce::Justification::centredLeft,
               useEllipsis_);
    // The arrow follows the text by 8 pixels or sits 8 from the right edge. x and y are its lower
    // tip: with a font height of 13 and a host 22 high, y is 9.1 + 11 - 6.5 = 13.6.
    const float x = arrowLeft_ ? float(textX_ + font.getStringWidth(text) + 8) : float(host_->getWidth() - 8);
    const float y = fontHeight_ * 0.7f + host_->getHeight() / 2.0f - fontHeight_ / 2.0f;
    juce::Path p;
    p.addTriangle(x, y, x - 3, y - 5, x + 3, y - 5);
    g.fillPath(p);
}

// Builds the pop-up from the entries, waits for a choice, then tells the owner and calls
// itemSelected. Edit-menu clicks are left to the toolbar.
void BasicMenu::mouseDownMenu(const juce::MouseEvent &e)
{
    if (!host_ || ToolbarControlComponent::checkEditClick(e))
        return;
    // The cast to _patcherview is valid only for an object of that class, so the class name is
    // checked first.
    object *window = view_ && object_classname_compare(view_, S("patcherview"))
                         ? reinterpret_cast<_patcherview *>(view_)->pv_window
                         : nullptr;
    object *assoc = window && zgetfn(window, S("getassoc")) ? static_cast<object *>(object_method(window, S("getassoc")))
                                                             : nullptr;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    // Item numbers are the index plus 1, because a result below 1 means that nothing was chosen.
    // The current entry gets the check mark.
    for (size_t i = 0; i < menuItems_.size(); i++)
        jpopupmenu_additem(menu, int(i + 1), menuItems_[i].text.c_str(), nullptr,
                           long(i) == selectedIndex_ ? 1 : 0, 0, nullptr);
    const auto sb = host_->getScreenBounds();
    // The pop-up hangs below a strip one text line high in the middle of the host, starting 10
    // pixels in from the left.
    const _jrect r{double(sb.getX() + 10), double(sb.getY() + sb.getHeight() / 2.0 - fontHeight_ / 2.0),
                   double(sb.getWidth() - 10), double(fontHeight_)};
    // Becomes null by itself if the component is deleted while the pop-up is open. It must be
    // tested before anything of this menu is read, including menuItems_, which goes with the host.
    juce::Component::SafePointer<juce::Component> host(host_);
    const int chosen = jpopupmenu_popup_belowrect(menu, r, 0);
    jpopupmenu_destroy(menu);
    // The pop-up ran a loop of its own: the menu may be gone.
    if (!host || chosen < 1 || size_t(chosen) > menuItems_.size())
        return;
    // The owner hears the window's associated object from now on.
    if (ownerObject_ && assoc && zgetfn(ownerObject_, S("attachedassoc")))
        object_method(ownerObject_, S("attachedassoc"), assoc);
    selectedIndex_ = chosen - 1;
    itemSelected();
}

ToolbarMenuComponent::ToolbarMenuComponent(PatcherToolbarItemComponent *item, object *owner,
                                           t_jcontrol *control)
    : ToolbarControlComponent(item, owner, control)
{
    // Component and menu are one object here, so the menu measures, repaints and guards the
    // component it is part of.
    host_ = this;
    ownerObject_ = owner;
    view_ = item ? item->getActivePatcherview() : nullptr;
    arrowLeft_ = true;
    textX_ = 8;
}

void ToolbarMenuComponent::mouseDown(const juce::MouseEvent &e)
{
    mouseDownMenu(e);
}

void ToolbarMenuComponent::paint(juce::Graphics &g)
{
    juce::Colour on, off;
    getEnabledColors(on, off);
    paintMenu(g, off);
}

// ---------------------------------------------------------------- zoom menu

namespace {

struct t_viewzoommenu {
    t_toolbarcontrol c;
    // This and the two other object pointers are each attached to while set. They are cleared on
    // "free", so zoom_free detaches only from objects that still exist.
    object *view;   // attached to
    double zoom;
    object *app;    // attached to
    object *assoc;  // the window's associated object, attached to on a choice
};

kivclass *s_zoomclass = nullptr;

object *zoom_object(t_viewzoommenu *x)
{
    return &x->c.ob;
}

// Moves the attachment from the old view to the new one and then takes over its zoom. For the same
// view only the zoom is read again; without a view it is 1.0.
void zoom_follow(t_viewzoommenu *x, object *view)
{
    if (view != x->view) {
        if (x->view)
            object_detach_byptr(zoom_object(x), x->view);
        x->view = view;
        if (view)
            object_attach_byptr_register(zoom_object(x), view, S("nobox"));
    }
    x->zoom = view ? object_attr_getfloat(view, S("zoomfactor")) : 1.0;
    // While the object is still being constructed the component is null and the cast gives null.
    // The zoom is then only stored, and zoom_createcomponent applies it.
    if (auto *m = dynamic_cast<ToolbarViewZoomMenuComponent *>(x->c.component))
        m->setSelectedItemByValue(x->zoom);
}

void *zoom_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    auto *x = kiv::window::toolbarcontrol_alloc<t_viewzoommenu>(s_zoomclass, item, control);
    if (!x)
        return nullptr;
    // Must come before zoom_follow, which compares x->view with the new view and detaches from it
    // if it is set.
    x->view = x->app = x->assoc = nullptr;
    x->zoom = 1.0;
    zoom_follow(x, item ? item->getActivePatcherview() : nullptr);
    if ((x->app = app_object()))
        object_attach_byptr_register(zoom_object(x), x->app, S("nobox"));
    return x;
}

void zoom_free(t_viewzoommenu *x)
{
    if (x->view)
        object_detach_byptr(zoom_object(x), x->view);
    if (x->app)
        object_detach_byptr(zoom_object(x), x->app);
    if (x->assoc)
        object_detach_byptr(zoom_object(x), x->assoc);
}

void *zoom_createcomponent(t_viewzoommenu *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarViewZoomMenuComponent(x->c.itemComponent, zoom_object(x), x->c.control);
    // The component's constructor selected 100%; this replaces it with the followed view's zoom,
    // if the list has an entry for it.
    c->setSelectedItemByValue(x->zoom);
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// A choice attaches the menu to the window's associated object, once: a
// previous one is detached first, and the view it already follows is not
// attached to twice.
void *zoom_attachedassoc(t_viewzoommenu *x, object *assoc)
{
    if (assoc == x->assoc || assoc == x->view)
        return nullptr;
    if (x->assoc)
        object_detach_byptr(zoom_object(x), x->assoc);
    x->assoc = assoc;
    if (assoc)
        object_attach_byptr_register(zoom_object(x), assoc, S("nobox"));
    return nullptr;
}

kiv_err zoom_notify(t_viewzoommenu *x, symbol *, symbol *msg, void *sender, void *data)
{
    // The tests are separate, not chained, so an object held in more than one field is cleared
    // from each.
    if (msg == S("free")) {
        object *gone = static_cast<object *>(sender);
        if (gone == x->view)
            x->view = nullptr;
        if (gone == x->assoc)
            x->assoc = nullptr;
        if (gone == x->app)
            x->app = nullptr;
        return 0;
    }
    if (msg != S("attr_modified") || !data)
        return 0;
    auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), S("getname")));
    if (name == S("zoomfactor") && sender) {
        // The notice can come from the view or from the associated object, so the zoom is read
        // from whichever sent it.
        x->zoom = object_attr_getfloat(static_cast<object *>(sender), S("zoomfactor"));
        if (auto *m = dynamic_cast<ToolbarViewZoomMenuComponent *>(x->c.component))
            m->setSelectedItemByValue(x->zoom);
    } else if (name == S("activewindow") && sender == x->app && x->app &&
               object_attr_getobj(x->app, S("activewindow"))) {
        zoom_follow(x, x->c.itemComponent ? x->c.itemComponent->getActivePatcherview() : nullptr);
    }
    return 0;
}

} // namespace

ToolbarViewZoomMenuComponent::ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *item, object *owner,
                                                           t_jcontrol *control)
    : ToolbarMenuComponent(item, owner, control)
{
    double table[PATCHERVIEW_ZOOMSTEPS] = {};
    long n = 0;
    patcherview_get_zoomtable(view_, &n, table);
    // The table holds percentages. 75 becomes the label "75%" with the value 0.75, the scale
    // "zoomfactor" uses; the label drops fractions but the value keeps them.
    for (long i = 0; i < n && i < PATCHERVIEW_ZOOMSTEPS; i++)
        addMenuItem(juce::String::formatted("%d%%", int(table[i])).toStdString(), table[i] / 100.0);
    setSelectedItemByValue(1.0);
}

void ToolbarViewZoomMenuComponent::itemSelected()
{
    // Asked for at each choice, because the active view may have changed since the component was
    // built.
    object *view = getItemComponent() ? getItemComponent()->getActivePatcherview() : nullptr;
    object *window = view && object_classname_compare(view, S("patcherview"))
                         ? reinterpret_cast<_patcherview *>(view)->pv_window
                         : nullptr;
    // A window that answers "getassoc" has the zoom set on its associated object, and on nothing
    // if that is null. Otherwise it is set on the view itself.
    object *target = window && zgetfn(window, S("getassoc"))
                         ? static_cast<object *>(object_method(window, S("getassoc")))
                         : view;
    if (target)
        object_attr_setfloat(target, S("zoomfactor"), getSelectedValue());
}

long viewzoommenu_initclass(void)
{
    if (!s_zoomclass)
        s_zoomclass = kiv::window::toolbarcontrol_makeclass(
            "viewzoommenu", kiv::as_method(zoom_new), kiv::as_method(zoom_free),
            long(sizeof(t_viewzoommenu)), kiv::as_method(zoom_createcomponent),
            {{"notify", kiv::as_method(zoom_notify)},
             {"attachedassoc", kiv::as_method(zoom_attachedassoc)}});
    return s_zoomclass ? 0 : -1;
}
