// Toolbar items, their factory and captions.
#include "window/toolbaritem.h"

#include "app/interface.h"
#include "app/keycommands.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "app/toolbars.h"
#include "files/fileops.h"
#include "files/locatefile.h"
#include "files/path.h"
#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_svg.h"
#include "graphics/jsvg_juce.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "view/patcherview.h"
#include "window/jpopupmenu.h"
#include "window/patcherframe.h"
#include "window/toolbarcolours.h"
#include "window/toolbarcontrols.h"
#include "window/toplevelwindow.h"

#include <cmath>
#include <cstring>

namespace {

using kiv::window::toolbar_colour;

symbol *S(const char *s)
{
    return gensym(s);
}

// An empty symbol counts the same as a null one, so callers can fall through to a default without
// telling the two apart.
bool given(symbol *s)
{
    return s && s->name[0];
}

// Maps the reserved names to the ids the toolbar treats as separators and spacers. Zero is free to
// mean an ordinary entry because list entries are numbered from 1. The whole name must match: "--"
// is the flexible spacer, not two separators.
int special_id(symbol *name)
{
    if (!name)
        return 0;
    if (!std::strcmp(name->name, "-"))
        return juce::ToolbarItemFactory::separatorBarId;
    if (!std::strcmp(name->name, " "))
        return juce::ToolbarItemFactory::spacerId;
    if (!std::strcmp(name->name, "--"))
        return juce::ToolbarItemFactory::flexibleSpacerId;
    if (!std::strcmp(name->name, ":"))
        return PatcherToolbarItemFactory::kQuarterSpacerId;
    return 0;
}

// The fixed spacer of a quarter of the toolbar's thickness, which JUCE's
// toolbar does not have.
class QuarterSpacer : public juce::ToolbarItemComponent {
public:
    QuarterSpacer() : juce::ToolbarItemComponent(PatcherToolbarItemFactory::kQuarterSpacerId, {}, false) {}
    bool getToolbarItemSizes(int depth, bool, int &preferred, int &min, int &max) override
    {
        // Equal preferred, minimum and maximum sizes keep the toolbar from stretching or squeezing
        // the gap. A toolbar 40 pixels thick gives a 10 pixel spacer.
        preferred = min = max = juce::roundToInt(depth * 0.25f);
        return true;
    }
    void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
    void contentAreaChanged(const juce::Rectangle<int> &) override {}
};

// The view's window object, or null.
object *window_of(object *view)
{
    if (!view || !object_classname_compare(view, S("patcherview")))
        return nullptr;
    return reinterpret_cast<_patcherview *>(view)->pv_window;
}

} // namespace

// ----------------------------------------------------------------- factory

PatcherToolbarItemFactory::PatcherToolbarItemFactory(PatcherToolbarComponent *toolbar, symbol *id,
                                                     int position)
    : toolbar_(toolbar), position_(position)
{
    static const char *const keys[] = {"toolbar", "toptoolbar", "lefttoolbar", "righttoolbar"};
    (void)keys;
    // The id is tried first as a toolbar group, in which case the position picks one of its four
    // toolbars. The order of the array must therefore match the position values 0 to 3; a position
    // outside that range resolves to nothing.
    if (t_jtoolbargroup *g = given(id) ? jtoolbargroup_lookup(id) : nullptr) {
        symbol *const byPosition[] = {g->toolbar, g->toptoolbar, g->lefttoolbar, g->righttoolbar};
        resolvedId_ = position >= 0 && position < 4 ? byPosition[position] : nullptr;
    } else if (given(id) && position == PatcherToolbarComponent::bottom) {
        // An id that names no group is taken as the name of a single toolbar, and only the bottom
        // position uses it. Otherwise the same toolbar would show up on several sides of the
        // window.
        resolvedId_ = id;
    }
    // Collects the item pointers in toolbar order. An unresolved id or an unknown toolbar leaves
    // the list empty, and the factory then offers no entries. Item ids are positions in this list,
    // so its order must not change while components made from it exist.
    if (t_jtoolbar *t = given(resolvedId_) ? jtoolbar_lookup(resolvedId_) : nullptr)
        jtoolbar_funall(
            t,
            [](t_jtoolbaritem *item, void *arg) -> long {
                static_cast<std::vector<t_jtoolbaritem *> *>(arg)->push_back(item);
                return 0;
            },
            &items_);
}

// Ordinary entries get their list position plus one, counting the special entries in between. For
// the names "a", "-", "b" the ids are 1, the separator id and 3, so id minus one is again the
// index into items_.
int PatcherToolbarItemFactory::idForEntry(const t_jtoolbaritem *item, int index)
{
    const int special = special_id(item ? item->name : nullptr);
    return special ? special : index + 1;
}

void PatcherToolbarItemFactory::getAllToolbarItemIds(juce::Array<int> &ids)
{
    // Indexed by the negated special id, so -1 to -4 use slots 1 to 4 and slot 0 stays unused. A
    // toolbar with three separators still reports the separator id once, while each ordinary entry
    // has an id of its own.
    bool seen[5] = {};
    for (size_t i = 0; i < items_.size(); i++)
        if (!special_id(items_[i]->name))
            ids.add(int(i) + 1);
    for (int special : {-1, -2, -3, -4})
        for (t_jtoolbaritem *item : items_)
            if (special_id(item->name) == special && !seen[-special]) {
                seen[-special] = true;
                ids.add(special);
            }
    if (position_ >= PatcherToolbarComponent::left)
        ids.add(PatcherToolbarMarginComponent::kItemId);
}

void PatcherToolbarItemFactory::getDefaultItemSet(juce::Array<int> &ids)
{
    // Without entries not even the margins are added, so an empty vertical toolbar stays
    // completely empty.
    if (items_.empty())
        return;
    // Positions from left upwards are the vertical toolbars. Their entries are framed by a margin
    // component at both ends.
    const bool vertical = position_ >= PatcherToolbarComponent::left;
    if (vertical)
        ids.add(PatcherToolbarMarginComponent::kItemId);
    for (size_t i = 0; i < items_.size(); i++)
        ids.add(idForEntry(items_[i], int(i)));
    if (vertical)
        ids.add(PatcherToolbarMarginComponent::kItemId);
}

// Handles the ids JUCE's toolbar cannot build itself; it makes its own separator, spacer and
// flexible spacer. The two custom ids must be tested before the range check, which returns null
// for ids that are not positions in items_.
juce::ToolbarItemComponent *PatcherToolbarItemFactory::createItem(int itemId)
{
    if (itemId == kQuarterSpacerId)
        return new QuarterSpacer();
    if (itemId == PatcherToolbarMarginComponent::kItemId)
        return new PatcherToolbarMarginComponent(toolbar_);
    if (itemId < 1 || size_t(itemId) > items_.size())
        return nullptr;
    return new PatcherToolbarItemComponent(toolbar_, itemId, items_[size_t(itemId - 1)]);
}

// Brings each button in line with the current view: enabled state, toggle state and the caption if
// one is showing. It runs after clicks and around popup menus, so it has to cope with there being
// no frame or no active view.
void PatcherToolbarItemFactory::updateToolbar()
{
    object *view = toolbar_->getFrame() ? toolbar_->getFrame()->getActivePatcherview() : nullptr;
    const bool active = toolbar_->isWindowActive();
    for (int i = 0; i < toolbar_->getNumItems(); i++) {
        auto *c = toolbar_->getItemComponent(i);
        // Components whose id is not a list position, such as separators, have no toolbar item
        // behind them and must not be used to index items_.
        if (!c || c->getItemId() < 1 || size_t(c->getItemId()) > items_.size())
            continue;
        t_jtoolbaritem *item = items_[size_t(c->getItemId() - 1)];
        // Starting values for a status query that leaves them alone: unchecked and enabled.
        long checked = 0, enabled = 1;
        jtoolbaritem_getstatus(item, view, &checked, &enabled);
        // Both conditions must hold, so the buttons of an inactive window are disabled whatever
        // their commands report.
        c->setEnabled(enabled && active);
        if (auto *pc = dynamic_cast<PatcherToolbarItemComponent *>(c)) {
            pc->setState(checked);
            pc->updateCaption(view);
        }
    }
}

// ------------------------------------------------------------------- items

PatcherToolbarItemComponent::PatcherToolbarItemComponent(PatcherToolbarComponent *toolbar, int itemId,
                                                         t_jtoolbaritem *item)
    : juce::ToolbarItemComponent(itemId, {}, true), item_(item), toolbar_(toolbar)
{
    command_ = item ? item->command : nullptr;
    // The source of the icon is chosen in order: a command registered under the item's own name,
    // then the menu, then a control. A menu item that also has such a command therefore shows the
    // command's icons. An item with none of the three has no icon and paints nothing.
    t_jcommand *own = item ? jcommand_lookup(item->name) : nullptr;
    if (own) {
        icon_ = createDrawableForIcon(own->icon);
        downIcon_ = createDrawableForIcon(own->downicon);
        hidesCaptionOnClick_ = (own->flags & kFlagHidesCaption) != 0;
        if (own->flags & kFlagGlows)
            glow_ = std::make_unique<juce::GlowEffect>();
    } else if (item && item->menu) {
        icon_ = createDrawableForIcon(item->menu->icon);
        downIcon_ = createDrawableForIcon(item->menu->downicon);
        hidesCaptionOnClick_ = true;
        // A plain menu opens as soon as the button is pressed. A hold menu keeps the normal click
        // on release, because the press must first show whether it is a short click or a hold.
        if (!(item->menu->flags & kMenuFlagHold))
            setTriggeredOnMouseDown(true);
    } else if (item && item->control) {
        // The control object makes the component, and this item owns both. Either step may yield
        // null, so later code tests controlComponent_ before using it.
        controlObject_ = kiv::window::toolbarcontrol_new(this, item->control);
        if (controlObject_) {
            controlComponent_ = kiv::window::toolbarcontrol_createcomponent(controlObject_);
            if (controlComponent_) {
                addAndMakeVisible(controlComponent_.get());
                controlComponent_->setEnabled(isEnabled());
            }
        }
    }
    setMouseClickGrabsKeyboardFocus(true);
    setWantsKeyboardFocus(false);
}

PatcherToolbarItemComponent::~PatcherToolbarItemComponent()
{
    // This is the hold timer of the item itself; the caption runs a separate one.
    stopTimer();
    // A caption still pending goes first: its timer must not fire into a
    // deleted item.
    hideCaption();
    icon_.reset();
    downIcon_.reset();
    // The component goes before the object that made it.
    controlComponent_.reset();
    if (controlObject_)
        object_free(controlObject_);
    controlObject_ = nullptr;
    glow_.reset();
}

object *PatcherToolbarItemComponent::getActivePatcherview() const
{
    return toolbar_ && toolbar_->getFrame() ? toolbar_->getFrame()->getActivePatcherview() : nullptr;
}

object *PatcherToolbarItemComponent::windowOfView(object *view) const
{
    return window_of(view);
}

// Returns a drawable the caller owns, or null when the name is empty, the file is not found or it
// cannot be loaded. A null icon is a normal result and simply leaves the button unpainted.
std::unique_ptr<juce::Drawable> PatcherToolbarItemComponent::createDrawableForIcon(symbol *name)
{
    if (!given(name))
        return nullptr;
    // Kiv's own interfaces folder first: a package cannot shadow a
    // built-in icon.
    pathid folder = 0;
    fileinfo info{};
    t_jsvg *svg = nullptr;
    if (translation_getinterfacepath(name->name, &folder) == 0 &&
        path_fileinfo(name->name, folder, &info) == 0) {
        svg = jsvg_create_from_file(name->name, folder);
    } else {
        // The search works on a local copy, cut to the buffer size and always terminated, so the
        // text of the shared symbol is left alone.
        char found[KIV_PATH_BUFSIZE];
        std::strncpy(found, name->name, sizeof(found) - 1);
        found[sizeof(found) - 1] = 0;
        pathid vol = 0;
        filetype type = 0;
        if (locatefile_extended(found, &vol, &type, nullptr, 0) == 0)
            svg = jsvg_create_from_file(found, vol);
    }
    if (!svg)
        return nullptr;
    std::unique_ptr<juce::Drawable> d;
    // The drawable belongs to the svg object, so it has to be copied before jsvg_destroy releases
    // the svg.
    if (juce::Drawable *inner = jsvg_get_drawable(svg))
        d = inner->createCopy();
    jsvg_destroy(svg);
    return d;
}

// Icons are drawn in black and white as placeholders: black becomes the foreground and white the
// background, other colours stay. The work is done on a copy because the stored icon must keep its
// black and white for the next paint, which may need other colours.
std::unique_ptr<juce::Drawable> PatcherToolbarItemComponent::recolour(const juce::Drawable &d,
                                                                      juce::Colour fg, juce::Colour bg)
{
    auto copy = d.createCopy();
    copy->replaceColour(juce::Colours::black, fg);
    copy->replaceColour(juce::Colours::white, bg);
    return copy;
}

// Picks the text by falling back from the down caption, when toggled, to the caption and then to
// the label. The menu is looked at before the command here. An empty result means there is nothing
// to show.
juce::String PatcherToolbarItemComponent::getCaption() const
{
    if (!item_)
        return {};
    const bool down = getToggleState();
    symbol *text = nullptr;
    t_jcommand *keyed = nullptr;
    if (item_->menu) {
        t_jmenu *m = item_->menu;
        text = down && given(m->downcaption) ? m->downcaption : given(m->caption) ? m->caption : m->label;
        keyed = item_->command;
    } else if (t_jcommand *c = jcommand_lookup(item_->name)) {
        text = down && given(c->downcaption) ? c->downcaption : given(c->caption) ? c->caption : c->label;
        keyed = c;
    } else if (item_->control) {
        text = item_->control->label;
    }
    if (!given(text))
        return {};
    juce::String s = juce::String::fromUTF8(text->name);
    // The shortcut is found through the command's message and added in brackets, with thin spaces
    // around the key. A label "Lock" with key "E" reads as "Lock", two spaces, then "( E )".
    // Without a message or key the text stays as it is.
    if (keyed && keyed->message)
        if (symbol *key = interface_lookupinsertobj(keyed->message); given(key))
            s << "  (" << juce::String::charToString(juce::juce_wchar(0x2009)) << juce::String::fromUTF8(key->name)
              << juce::String::charToString(juce::juce_wchar(0x2009)) << ")";
    return s;
}

// Starts from the general on or off colour and lets the command's own colour pair override it. The
// first of the pair is for the on state, the second for off. A fully transparent second colour
// counts as absent, so such a command tints its button only while on.
juce::Colour PatcherToolbarItemComponent::getTransformColor(bool on) const
{
    juce::Colour c = on ? toolbar_colour("toolbar_enabled_on", juce::Colour(0xff7fd0ff))
                        : toolbar_colour("toolbar_enabled_off", juce::Colour(0xffd8d8d8));
    if (command_ && given(command_->color)) {
        juce::Colour first = c, second = juce::Colours::transparentBlack;
        jcolor_getjucecolors(command_->color, &first, &second);
        if (on)
            c = first;
        else if (!second.isTransparent())
            c = second;
    }
    return c;
}

juce::Rectangle<float> PatcherToolbarItemComponent::getContentCenterArea(int width, int height) const
{
    return {(width - kContentSize) / 2.0f, (height - kContentSize) / 2.0f, kContentSize, kContentSize};
}

// The glow marks a command that is on and usable; a disabled button loses it even while toggled.
bool PatcherToolbarItemComponent::glowsNow() const
{
    return isEnabled() && command_ && (command_->flags & kFlagGlows) && getToggleState();
}

void PatcherToolbarItemComponent::applyGlow(juce::Graphics &g, juce::Drawable &drawable, int width, int height)
{
    // The icon is rendered at physical pixel resolution so that the glow stays sharp on high
    // density screens. At a scale of 2, a 40 by 40 button uses an 80 by 80 image. The lower bound
    // of 1 also keeps the image from being empty.
    const float s = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    juce::Image image(juce::Image::ARGB, std::max(1, juce::roundToInt(width * s)),
                      std::max(1, juce::roundToInt(height * s)), true);
    {
        // The inner scope ends this graphics context before the image is read by the effect.
        juce::Graphics ig(image);
        ig.addTransform(juce::AffineTransform::scale(s));
        drawable.drawWithin(ig, getContentCenterArea(width, height), juce::RectanglePlacement::centred, 1.0f);
    }
    if (!glow_)
        glow_ = std::make_unique<juce::GlowEffect>();
    glow_->setGlowProperties(3.9f, getTransformColor(true));
    {
        juce::Graphics::ScopedSaveState state(g);
        // The image is already in physical pixels, so the drawing scale is undone here; without it
        // the glow would appear s times too large. The saved state restores the normal scale for
        // the drawing that follows.
        g.addTransform(juce::AffineTransform::scale(1.0f / s));
        glow_->applyEffect(image, g, s, 0.2f);
    }
    // The icon is drawn once more over the glow so that its edges stay crisp.
    drawable.drawWithin(g, getContentCenterArea(width, height), juce::RectanglePlacement::centred, 1.0f);
}

void PatcherToolbarItemComponent::paintButtonArea(juce::Graphics &g, int width, int height, bool, bool)
{
    if (!icon_)
        return;
    const bool toggled = getToggleState();
    // An item without a down icon keeps its normal icon while toggled and shows the state by
    // colour alone.
    const juce::Drawable &d = toggled && downIcon_ ? *downIcon_ : *icon_;
    const bool active = toolbar_->isWindowActive();
    const juce::Colour bg = active ? toolbar_colour("toolbar_background_active", juce::Colour(0xff333333))
                                   : toolbar_colour("toolbar_background_inactive", juce::Colour(0xff4a4a4a));
    const juce::Colour fg = isEnabled() ? getTransformColor(toggled)
                                        : active ? toolbar_colour("toolbar_disabled_active", juce::Colour(0xff777777))
                                                 : toolbar_colour("toolbar_disabled_inactive", juce::Colour(0xff666666));
    auto copy = recolour(d, fg, bg);
    if (glowsNow())
        applyGlow(g, *copy, width, height);
    else
        copy->drawWithin(g, getContentCenterArea(width, height), juce::RectanglePlacement::centred, 1.0f);
    if (command_ && (command_->flags & kFlagTriangle)) {
        // The triangle points down and touches the bottom edge. For a 40 by 40 button dd is 6, so
        // the tip is at (20, 40) and the base runs from (14, 34) to (26, 34).
        const float dd = (height - 16) / 4.0f, w = float(width), h = float(height);
        juce::Path p;
        p.addTriangle(w / 2, h, w / 2 - dd, h - dd, w / 2 + dd, h - dd);
        g.setColour(fg);
        g.fillPath(p);
    }
}

// The control fills the whole item, not the smaller content area passed in. resized() does the
// same, so the control follows either notification.
void PatcherToolbarItemComponent::contentAreaChanged(const juce::Rectangle<int> &)
{
    if (controlComponent_)
        controlComponent_->setBounds(getLocalBounds());
}

void PatcherToolbarItemComponent::resized()
{
    juce::ToolbarItemComponent::resized();
    if (controlComponent_)
        controlComponent_->setBounds(getLocalBounds());
}

void PatcherToolbarItemComponent::enablementChanged()
{
    // The control is a child with its own enabled flag, set here so that it follows changes made
    // by updateToolbar().
    if (controlComponent_)
        controlComponent_->setEnabled(isEnabled());
    repaint();
}

bool PatcherToolbarItemComponent::getToolbarItemSizes(int, bool, int &preferred, int &min, int &max)
{
    object *view = getActivePatcherview();
    // A view that does not say which items it shows shows every item.
    if (view && item_ && zgetfn(view, S("toolbarcommandvisible")) &&
        !object_method(view, S("toolbarcommandvisible"), item_->name, reinterpret_cast<void *>(1))) {
        preferred = min = max = 0;
        return true;
    }
    if (item_ && item_->control) {
        preferred = max = int(item_->control->length);
        min = int(item_->control->minlength);
        return true;
    }
    // Id 1 belongs to the first entry of the list, which has a preferred size of its own.
    preferred = getItemId() == 1 ? kFirstItemSize : kItemSize;
    min = kItemMin;
    max = kItemMax;
    return true;
}

void PatcherToolbarItemComponent::setState(long check)
{
    setToggleState(check != 0, juce::dontSendNotification);
}

// The bottom left corner of the button in screen coordinates, handed to the click handler as the
// place of the click.
juce::Point<int> PatcherToolbarItemComponent::clickPoint() const
{
    return localPointToGlobal(juce::Point<int>(0, getHeight()));
}

void PatcherToolbarItemComponent::clicked()
{
    // popupMenu() blocks until the menu closes, and a click arriving meanwhile must not open it a
    // second time.
    if (menuShowing_ || !item_)
        return;
    object *view = getActivePatcherview();
    object *window = windowOfView(view);
    const auto at = clickPoint();
    if (hidesCaptionOnClick_)
        hideCaption();
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    PatcherToolbarComponent *toolbar = toolbar_;
    // A hold menu item acts as a normal button on a short click; its menu comes from
    // timerCallback(). The fourth argument is 0 for a click and 1 for a hold.
    if (!item_->menu || (item_->menu->flags & kMenuFlagHold))
        jtoolbaritem_processclick(item_, window, view, 0, at.x, at.y);
    else
        popupMenu(view);
    // The command may have rebuilt the toolbar.
    if (self)
        toolbar->updateToolbar();
}

void PatcherToolbarItemComponent::mouseDown(const juce::MouseEvent &e)
{
    const bool contextual = e.mods.isRightButtonDown() || e.mods.isCtrlDown() || e.mods.isPopupMenu();
    // Right clicks belong to the toolbar's edit menu.
    if (contextual)
        return;
    // The hold is armed before the base class sees the press. The timer and the release then race:
    // whichever comes first decides between menu and click.
    if (item_ && item_->menu && (item_->menu->flags & kMenuFlagHold) && isEnabled()) {
        holdFired_ = false;
        holdPending_ = true;
        startTimer(kHoldMs);
    }
    juce::ToolbarItemComponent::mouseDown(e);
}

void PatcherToolbarItemComponent::mouseUp(const juce::MouseEvent &e)
{
    // The flag is read before anything is reset, since it tells whether timerCallback() already
    // used up this press.
    const bool fired = holdFired_;
    holdPending_ = false;
    stopTimer();
    if (fired) {
        // The hold already acted: this release clicks nothing.
        holdFired_ = false;
        setState(getToggleState() ? 1 : 0);
        // The base mouseUp is skipped because it would trigger the click, so the button is told
        // the mouse has left in order to drop its pressed look.
        juce::Button::mouseExit(e);
        return;
    }
    juce::ToolbarItemComponent::mouseUp(e);
}

void PatcherToolbarItemComponent::timerCallback()
{
    // JUCE timers repeat until stopped, and a hold must act once.
    stopTimer();
    // Set before the action, because the menu blocks in here and the release may arrive while it
    // is open.
    holdFired_ = true;
    if (!holdPending_ || !item_)
        return;
    object *view = getActivePatcherview();
    const auto at = clickPoint();
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    jtoolbaritem_processclick(item_, windowOfView(view), view, 1, at.x, at.y);
    // Processing the hold may delete this item, for example by rebuilding the toolbar, so the menu
    // opens only if the item still exists.
    if (self)
        popupMenu(view);
}

void PatcherToolbarItemComponent::popupMenu(object *view)
{
    t_jmenu *m = item_ ? item_->menu : nullptr;
    if (!m)
        return;
    // The menu is brought up to date for this view before the popup is built from it.
    jmenu_update(m, view);
    jmenu_invalidate(m, view);
    const juce::Colour on = getTransformColor(true);
    const _jrgba white{1, 1, 1, 1};
    const _jrgba header{on.getFloatRed(), on.getFloatGreen(), on.getFloatBlue(), 1};
    t_jpopupmenu *menu = jpopupmenu_makefromjmenu(m, &white, &header);
    if (!menu)
        return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 11);
    // From here until the menu closes, clicks are ignored. The default command is switched on for
    // the same time and the toolbar refreshed, so that the button can show it.
    menuShowing_ = true;
    if (given(m->defaultcommand))
        jmenu_command_setstate(m->defaultcommand, 1);
    toolbar_->updateToolbar();
    const auto sb = getScreenBounds();
    const _jrect r{double(sb.getX()), double(sb.getY()), double(sb.getWidth()), double(sb.getHeight())};
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    // Kept in a local so that the state can be switched off again after the popup even if this
    // item is gone by then.
    symbol *defaultcommand = m->defaultcommand;
    // The menu opens away from the window's edge: downwards from a top toolbar, upwards from the
    // others.
    const int chosen = toolbar_->getPosition() == PatcherToolbarComponent::top
                           ? jpopupmenu_popup_belowrect(menu, r, 0)
                           : jpopupmenu_popup_aboverect(menu, r, 0);
    // The popup and the command state are cleaned up before the check on self, since both need it
    // even if the item was deleted while the menu was open. Members may be touched only after that
    // check.
    jpopupmenu_destroy(menu);
    if (given(defaultcommand))
        jmenu_command_setstate(defaultcommand, 0);
    if (!self)
        return;
    menuShowing_ = false;
    // Values of zero or less mean that no entry was chosen.
    if (chosen > 0)
        jmenu_processitem(m, chosen, windowOfView(view));
}

// ---------------------------------------------------------------- captions

void PatcherToolbarItemComponent::mouseEnter(const juce::MouseEvent &e)
{
    juce::ToolbarItemComponent::mouseEnter(e);
    // No caption appears while the toolbar is being animated, because it is placed from the
    // button's screen bounds at this moment and would be left behind.
    if (toolbar_->isWindowActive() && hasCaption() && isEnabled() &&
        !juce::Desktop::getInstance().getAnimator().isAnimating(toolbar_))
        showCaption();
}

void PatcherToolbarItemComponent::mouseExit(const juce::MouseEvent &e)
{
    juce::ToolbarItemComponent::mouseExit(e);
    hideCaption();
    // Remembered on the toolbar, not the item, so that the next button entered can tell how
    // recently a neighbour was left.
    toolbar_->setLastItemExitTime(kiv::window::toolbar_now());
}

void PatcherToolbarItemComponent::visibilityChanged()
{
    juce::ToolbarItemComponent::visibilityChanged();
    if (!isVisible())
        hideCaption();
}

void PatcherToolbarItemComponent::showCaption()
{
    juce::Colour text = juce::Colours::white;
    if (command_)
        text = getTransformColor(getToggleState());
    else if (item_ && item_->control && given(item_->control->color))
        text = toolbar_colour(item_->control->color->name, text);
    auto *frame = toolbar_->getFrame();
    // The caption is kept within the frame; without a frame the item's own bounds serve as the
    // limit.
    const auto limit = frame ? frame->getScreenBounds() : getScreenBounds();
    setCaption(std::make_unique<ToolbarCaptionComponent>(
        this, getCaption(), getScreenBounds(), toolbar_->getPosition(), limit, text,
        toolbar_colour("toolbar_background_active", juce::Colour(0xff333333)), toolbar_->captionWouldBeOverTabs()));
    // Moving from one button to the next within kCaptionAtOnceMs shows the new caption without the
    // delay. A last exit time of zero means no button has been left yet, so the first caption
    // waits.
    const int64_t since = kiv::window::toolbar_now() - toolbar_->getLastItemExitTime();
    getCaptionComponent()->show(toolbar_->getLastItemExitTime() != 0 && since < kCaptionAtOnceMs);
}

void PatcherToolbarItemComponent::updateCaption(object *view)
{
    ToolbarCaptionComponent *c = getCaptionComponent();
    if (!c)
        return;
    // An owner object named by the view can supply its own text, given the item's name and toggle
    // state. If there is no owner, or it leaves the text null, the item's usual caption is used.
    if (view && object_attr_get(view, S("captionowner")))
        if (auto *owner = static_cast<object *>(object_attr_getobj(view, S("captionowner")))) {
            char *text = nullptr;
            object_method(owner, S("caption"), item_->name, reinterpret_cast<void *>(intptr_t(getToggleState())),
                          &text);
            if (text) {
                c->setText(juce::String::fromUTF8(text));
                return;
            }
        }
    c->setText(getCaption());
}

ToolbarCaptionComponent::ToolbarCaptionComponent(ToolbarCaptionContainer *container, const juce::String &text,
                                                 juce::Rectangle<int> target, int position,
                                                 juce::Rectangle<int> limit, juce::Colour textColour,
                                                 juce::Colour background, bool edgeLines)
    : container_(container), text_(text), font_(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::bold),
      target_(target), limit_(limit), position_(position), textColour_(textColour),
      backgroundColour_(background), edgeLines_(edgeLines)
{
    setAlwaysOnTop(true);
    // Clicks and mouse moves pass through, so the caption cannot take the mouse from the button
    // beneath it.
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    screen_ = place(font_.getStringWidth(text_) + kPadding, target_, position_, limit_);
}

ToolbarCaptionComponent::~ToolbarCaptionComponent()
{
    stopTimer();
}

// Puts the caption on the inner side of the button: above it for position 0, below for 1, to the
// right for 2 and to the left otherwise. It is then shifted into the limit. With width 80 and a
// button centred at x 116, the left edge is 76; a limit starting at 90 moves it to 90.
juce::Rectangle<int> ToolbarCaptionComponent::place(int width, juce::Rectangle<int> t, int position,
                                                    juce::Rectangle<int> limit)
{
    juce::Rectangle<int> r(width, kHeight);
    switch (position) {
    case 0:
        r.setPosition(t.getCentreX() - width / 2, t.getY() - kHeight);
        break;
    case 1:
        r.setPosition(t.getCentreX() - width / 2, t.getBottom());
        break;
    case 2:
        r.setPosition(t.getRight(), t.getCentreY() - kHeight / 2);
        break;
    default:
        r.setPosition(t.getX() - width, t.getCentreY() - kHeight / 2);
        break;
    }
    if (r.getX() < limit.getX())
        r.setX(limit.getX());
    else if (r.getRight() > limit.getRight())
        r.setX(limit.getRight() - r.getWidth());
    if (r.getY() < limit.getY())
        r.setY(limit.getY());
    else if (r.getBottom() > limit.getBottom())
        r.setY(limit.getBottom() - r.getHeight());
    return r;
}

juce::Component *ToolbarCaptionComponent::overlayAt(juce::Rectangle<int> target)
{
    auto &desktop = juce::Desktop::getInstance();
    // JUCE lists desktop windows from back to front, so counting down finds the frontmost matching
    // window where several overlap.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto *w = dynamic_cast<kiv::window::KivTopLevelWindow *>(desktop.getComponent(i)))
            if (w->isShowing() && w->getScreenBounds().contains(target.getCentre()))
                return &w->overlay();
    return nullptr;
}

void ToolbarCaptionComponent::show(bool immediately)
{
    if (immediately) {
        showNow();
        // Once visible, the same timer changes its job from delaying the caption to checking
        // whether the mouse is still over the button.
        startTimer(kTickMs);
    } else {
        startTimer(PatcherToolbarItemComponent::kCaptionDelayMs);
    }
}

void ToolbarCaptionComponent::showNow()
{
    juce::Component *overlay = overlayAt(target_);
    // With no window under the button the caption stays unshown, and the timer tries again at its
    // next tick.
    if (!overlay)
        return;
    overlay_ = overlay;
    overlay->addAndMakeVisible(this);
    // Kept inside the overlay as well as inside the limit.
    auto local = overlay->getLocalArea(nullptr, screen_);
    const auto inside = overlay->getLocalBounds();
    local = local.constrainedWithin(inside);
    setBounds(local);
    shown_ = true;
}

void ToolbarCaptionComponent::timerCallback()
{
    if (!shown_) {
        showNow();
        startTimer(kTickMs);
        return;
    }
    // Polling the mouse removes the caption even if the button gets no exit event.
    if (target_.contains(juce::Desktop::getMousePosition()))
        return;
    stopTimer();
    if (container_) {
        // Deletes this caption.
        container_->hideCaption();
        return;
    }
    // Without a container nobody else owns the caption, so it deletes itself. In both cases no
    // member may be used afterwards.
    delete this;
}

void ToolbarCaptionComponent::setText(const juce::String &text)
{
    if (text == text_)
        return;
    text_ = text;
    const int w = font_.getStringWidth(text_) + kPadding;
    // The edge facing the button stays where it is when the width changes: the left edge for
    // position 2, the right edge for 3. Above or below a button the caption grows evenly around
    // its centre.
    juce::Rectangle<int> r = screen_;
    if (position_ == 2)
        r.setWidth(w);
    else if (position_ == 3)
        r = r.withLeft(r.getRight() - w);
    else
        r = r.withSizeKeepingCentre(w, kHeight);
    screen_ = r;
    // Before the caption is shown only the stored rectangle changes; showNow() uses it later.
    if (overlay_ && shown_)
        setBounds(overlay_->getLocalArea(nullptr, screen_).constrainedWithin(overlay_->getLocalBounds()));
    repaint();
}

void ToolbarCaptionComponent::paint(juce::Graphics &g)
{
    g.fillAll(backgroundColour_);
    g.setColour(textColour_);
    g.setFont(font_);
    g.drawText(text_, kTextX, 0, getWidth() - kTextX, getHeight(), juce::Justification::centredLeft, false);
    if (edgeLines_) {
        g.setColour(juce::Colours::white);
        g.drawVerticalLine(0, 0, float(getHeight()));
        // The last pixel column is at width minus one; a line drawn at the width itself would be
        // clipped.
        g.drawVerticalLine(getWidth() - 1, 0, float(getHeight()));
    }
}
