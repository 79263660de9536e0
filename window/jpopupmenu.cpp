// Pop-up menus for objects and externals (see jpopupmenu.h).
#include "window/jpopupmenu_juce.h"

#include "app/interface.h"
#include "app/menus.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_text.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "window/jdesktop.h"

#include <algorithm>
#include <cmath>

namespace {

// The dark style (1) of toolbar and tab-bar menus.
const _jrgba s_jpopupmenu_darkstyle_menutext = {0.88, 0.88, 0.88, 1.0};
const _jrgba s_jpopupmenu_darkstyle_menubg = {0.3, 0.3, 0.3, 1.0};
const _jrgba s_jpopupmenu_darkstyle_menuhighlightedtext = {1.0, 1.0, 1.0, 1.0};
const _jrgba s_jpopupmenu_darkstyle_menuhighlightedbg = {0.4, 0.4, 0.4, 1.0};
constexpr double kDefaultStyleFontSize = 10.5;

// The text colour makefromjmenu gives its items. Main thread only, as every
// menu call is.
_jrgba s_jpopupmenu_ctextcolor = {0, 0, 0, 1};

struct ItemCallback {
    t_jpopupmenu_itemcallback callback = nullptr;
    void *userData = nullptr;
    // Watches userData when it is an object: an owner freed while its menu
    // shows is not called again.
    weakref *owner = nullptr;
};

ItemCallback &theListener()
{
    static ItemCallback listener;
    return listener;
}

// Calls the registered callback with the highlighted item (null: none).
void report_highlight(juce::PopupMenu::CustomComponent *component)
{
    ItemCallback &l = theListener();
    if (!l.callback)
        return;
    if (l.owner && !weakref_get(l.owner)) {
        jpopupmenu_setitemcallback(nullptr, nullptr);
        return;
    }
    // Copied first: the callback may register another.
    const t_jpopupmenu_itemcallback callback = l.callback;
    void *userData = l.userData;
    const juce::PopupMenu::Item *item = component ? component->getItem() : nullptr;
    if (item)
        callback(userData, item->text.toRawUTF8(), item->itemID, item->isEnabled, item->isTicked, item->isSeparator,
                 component);
    else
        callback(userData, "", 0, 0, 0, 0, nullptr);
}

// The highlighted item of every shown Kiv menu. Moving from one item to the
// next unhighlights the first before it highlights the second: "none" is
// held back until the loop comes round (or the menu has closed), so it is
// told only when no item took the highlight.
class HighlightTracker : public juce::AsyncUpdater {
public:
    void changed(juce::PopupMenu::CustomComponent &item, bool highlighted)
    {
        if (highlighted) {
            if (&item == current)
                return;
            current = &item;
            noneWaiting = false;
            cancelPendingUpdate();
            report_highlight(&item);
        } else if (&item == current) {
            current = nullptr;
            noneWaiting = true;
            triggerAsyncUpdate();
        }
    }
    void forget(juce::PopupMenu::CustomComponent &item)
    {
        if (&item == current)
            current = nullptr;
    }
    void flush()
    {
        if (!noneWaiting)
            return;
        noneWaiting = false;
        cancelPendingUpdate();
        report_highlight(nullptr);
    }
    void handleAsyncUpdate() override { flush(); }

private:
    juce::PopupMenu::CustomComponent *current = nullptr;
    bool noneWaiting = false;
};

HighlightTracker &tracker()
{
    static HighlightTracker t;
    return t;
}

// The size JUCE gives a plain item (its text with any shortcut).
void measure_item(juce::LookAndFeel &look, const juce::PopupMenu::Item &item, int &w, int &h)
{
    const juce::String text = item.shortcutKeyDescription.isNotEmpty()
                                  ? item.text + "   " + item.shortcutKeyDescription
                                  : item.text;
    look.getIdealPopupMenuItemSizeWithOptions(text, item.isSeparator, 0, w, h,
                                              juce::PopupMenu::Options().withStandardItemHeight(0));
}

// An item of a Kiv menu. It is measured and drawn as JUCE does a plain
// item; it exists because JUCE 7 tells nobody which item is highlighted,
// except a custom item, by setting its state and repainting it.
class HighlightItem : public juce::PopupMenu::CustomComponent {
public:
    HighlightItem() : CustomComponent(true)
    {
        // repaint() calls a cached image at once, before any painting: the
        // one synchronous sign of setHighlighted.
        setCachedComponentImage(new Watch(*this));
    }
    ~HighlightItem() override { tracker().forget(*this); }

    void getIdealSize(int &w, int &h) override
    {
        if (const juce::PopupMenu::Item *item = getItem())
            measure_item(getLookAndFeel(), *item, w, h);
    }

    void paint(juce::Graphics &g) override
    {
        if (const juce::PopupMenu::Item *item = getItem())
            getLookAndFeel().drawPopupMenuItemWithOptions(g, getLocalBounds(), isItemHighlighted(), *item, {});
    }

    // JUCE insets a custom item by the menu's border; a plain item has
    // its whole row, so this one takes it back.
    void resized() override
    {
        if (auto *row = getParentComponent(); row && getBounds() != row->getLocalBounds())
            setBounds(row->getLocalBounds());
    }

    // A closing menu drops its rows without unhighlighting them: the state
    // would show in the menu's next showing.
    void parentHierarchyChanged() override
    {
        if (!getParentComponent() && isItemHighlighted())
            setHighlighted(false);
        check();
    }

private:
    void check()
    {
        if (isItemHighlighted() != seen) {
            seen = !seen;
            tracker().changed(*this, seen);
        }
    }

    struct Watch : juce::CachedComponentImage {
        explicit Watch(HighlightItem &i) : item(i) {}
        void paint(juce::Graphics &g) override { item.paintEntireComponent(g, false); }
        bool invalidateAll() override { return item.check(), true; }
        bool invalidate(const juce::Rectangle<int> &) override { return item.check(), true; }
        void releaseResources() override {}
        HighlightItem &item;
    };

    bool seen = false;
};

juce::Colour colour_of(const _jrgba &c)
{
    return juce_color_from_doubles(c.red, c.green, c.blue, c.alpha);
}

JPopupMenuLookAndFeel &own_look(t_jpopupmenu *menu)
{
    if (!menu->ownLookAndFeel) {
        menu->ownLookAndFeel = std::make_unique<JPopupMenuLookAndFeel>();
        menu->setLookAndFeel(menu->ownLookAndFeel.get());
    }
    return *menu->ownLookAndFeel;
}

juce::Font style_font(double fontsize)
{
    return kiv_system_font(float(fontsize != 0 ? fontsize : kDefaultStyleFontSize), true);
}

// Non-finite and huge coordinates are clamped to what X carries before
// they are rounded.
int screen_coordinate(double v)
{
    if (!std::isfinite(v))
        v = 0;
    v = std::clamp(v, -32768.0, 32767.0);
    return int(std::lround(v + 1.5e-8));
}

juce::Rectangle<int> screen_rect(double x, double y, double w, double h)
{
    return {screen_coordinate(x), screen_coordinate(y), std::max(0, screen_coordinate(w)),
            std::max(0, screen_coordinate(h))};
}

int show_attached(t_jpopupmenu *menu, juce::Rectangle<int> target, int defitemid)
{
    if (!menu)
        return 0;
    auto options = juce::PopupMenu::Options()
                       .withTargetScreenArea(target)
                       .withMinimumWidth(0)
                       .withMaximumNumColumns(0)
                       .withStandardItemHeight(0)
                       .withItemThatMustBeVisible(defitemid);
#if JUCE_MODAL_LOOPS_PERMITTED
    const int chosen = menu->showMenu(options);
    // The menu has closed: "none highlighted" is told before the caller
    // goes on.
    tracker().flush();
    return chosen;
#else
    return 0;
#endif
}

} // namespace

JPopupMenuLookAndFeel::JPopupMenuLookAndFeel() : font(juce::LookAndFeel_V2().getPopupMenuFont()) {}

t_jpopupmenu *jpopupmenu_create(void)
{
    theListener();
    return new _jpopupmenu;
}

void jpopupmenu_destroy(t_jpopupmenu *menu)
{
    if (!menu)
        return;
    // The menu goes first, then the look it was drawn with.
    std::unique_ptr<JPopupMenuLookAndFeel> look = std::move(menu->ownLookAndFeel);
    delete menu;
}

void jpopupmenu_clear(t_jpopupmenu *menu)
{
    menu->clear();
}

void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *text, const _jrgba *textcolor,
                        int checked, int disabled, t_jsurface *image)
{
    juce::PopupMenu::Item item(juce::String::fromUTF8(text ? text : ""));
    item.itemID = itemid;
    item.isEnabled = !disabled;
    item.isTicked = checked != 0;
    if (textcolor)
        item.colour = colour_of(*textcolor);
    if (image) {
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage(jgraphics_image_from_surface(image));
        item.image = std::move(drawable);
    }
    item.customComponent = new HighlightItem;
    menu->addItem(std::move(item));
}

void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *title, t_jpopupmenu *submenu, int disabled)
{
    juce::PopupMenu::Item item(juce::String::fromUTF8(title ? title : ""));
    item.subMenu = std::make_unique<juce::PopupMenu>(*submenu);
    item.isEnabled = !disabled;
    item.customComponent = new HighlightItem;
    menu->addItem(std::move(item));
}

void jpopupmenu_addseperator(t_jpopupmenu *menu)
{
    menu->addSeparator();
}

void jpopupmenu_addheader(t_jpopupmenu *menu, const char *text)
{
    menu->addSectionHeader(juce::String::fromUTF8(text ? text : ""));
}

void jpopupmenu_addownerdrawitem(t_jpopupmenu *, int, void *) {}

void jpopupmenu_setcolors(t_jpopupmenu *menu, const _jrgba *text, const _jrgba *bg,
                          const _jrgba *highlightedtext, const _jrgba *highlightedbg)
{
    JPopupMenuLookAndFeel &look = own_look(menu);
    const std::pair<const _jrgba *, int> colours[] = {
        {text, juce::PopupMenu::textColourId},
        {bg, juce::PopupMenu::backgroundColourId},
        {highlightedtext, juce::PopupMenu::highlightedTextColourId},
        {highlightedbg, juce::PopupMenu::highlightedBackgroundColourId}};
    for (const auto &[c, id] : colours)
        if (c && c->alpha != 0)
            look.setColour(id, colour_of(*c));
}

void jpopupmenu_setfont(t_jpopupmenu *menu, t_jfont *font)
{
    if (font)
        own_look(menu).font = jfont_get_juce_font(font);
}

void jpopupmenu_setheadercolor(t_jpopupmenu *menu, const _jrgba *color)
{
    JPopupMenuLookAndFeel &look = own_look(menu);
    if (color)
        look.setColour(juce::PopupMenu::headerTextColourId, colour_of(*color));
}

void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long leftborder, double fontsize)
{
    if (style != 1) {
        object_warn(nullptr, "no menu style %ld defined", style);
        return;
    }
    jpopupmenu_setcolors(menu, &s_jpopupmenu_darkstyle_menutext, &s_jpopupmenu_darkstyle_menubg,
                         &s_jpopupmenu_darkstyle_menuhighlightedtext, &s_jpopupmenu_darkstyle_menuhighlightedbg);
    JPopupMenuLookAndFeel &look = own_look(menu);
    look.font = style_font(fontsize);
    if (leftborder != 0) {
        look.menuItemHeightRatio = 1.4;
        look.menuItemLeftBorder = int(leftborder);
    }
}

std::unique_ptr<JPopupMenuLookAndFeel> jpopupmenu_setstandardstyle_forjucemenu(juce::PopupMenu &menu, long style,
                                                                               const _jrgba *headercolor,
                                                                               double fontsize)
{
    auto look = std::make_unique<JPopupMenuLookAndFeel>();
    if (style == 1) {
        look->setColour(juce::PopupMenu::backgroundColourId, colour_of(s_jpopupmenu_darkstyle_menubg));
        look->setColour(juce::PopupMenu::textColourId, colour_of(s_jpopupmenu_darkstyle_menutext));
        look->setColour(juce::PopupMenu::headerTextColourId,
                        colour_of(headercolor ? *headercolor : s_jpopupmenu_darkstyle_menutext));
        look->setColour(juce::PopupMenu::highlightedBackgroundColourId,
                        colour_of(s_jpopupmenu_darkstyle_menuhighlightedbg));
        look->setColour(juce::PopupMenu::highlightedTextColourId,
                        colour_of(s_jpopupmenu_darkstyle_menuhighlightedtext));
        look->font = style_font(fontsize);
    } else {
        object_warn(nullptr, "no menu style %ld defined", style);
    }
    menu.setLookAndFeel(look.get());
    return look;
}

long jpopupmenu_standardstyle_fontheight(long, double fontsize)
{
    // The height of the letter's glyph box, not the font's line height.
    const juce::Font font = style_font(fontsize);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, "M", 0, 0);
    return long(glyphs.getBoundingBox(0, 1, true).getHeight());
}

void jpopupmenu_setitemcallback(t_jpopupmenu_itemcallback callback, void *userdata)
{
    ItemCallback &l = theListener();
    weakref_free(l.owner);
    l.callback = callback;
    l.userData = userdata;
    // Null for anything but a live object: only objects are watched.
    l.owner = callback && userdata ? weakref_new(static_cast<object *>(userdata)) : nullptr;
}

int jpopupmenu_popup(t_jpopupmenu *menu, _jpoint screen, int defitemid)
{
    return show_attached(menu, screen_rect(screen.x, screen.y, 1, 1), defitemid);
}

int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, _jrect screen, int defitemid)
{
    return show_attached(menu, screen_rect(screen.x, screen.y, screen.width, screen.height), defitemid);
}

int jpopupmenu_popup_aboverect(t_jpopupmenu *menu, _jrect screen, int defitemid)
{
    // Attached to a rectangle reaching to the bottom of the usable area,
    // nothing fits below it: the menu opens upwards from its top.
    _jrect area = {};
    jmonitor_getdisplayrect_forpoint(1, _jpoint{screen.x, screen.y}, &area);
    const double height = area.height - (screen.y - area.y);
    return show_attached(menu, screen_rect(screen.x, screen.y, screen.width, height), defitemid);
}

int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, object *box, object *view, int defitemid)
{
    _jrect r = {};
    if (jbox_get_rect_for_view(box, view, &r) != 0)
        return 0;
    long sx = 0, sy = 0;
    if (patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy) != 0)
        return 0;
    const kiv::WeakWatch boxWatch(box), viewWatch(view);
    const int chosen = show_attached(menu, screen_rect(double(sx), double(sy), r.width, r.height), defitemid);
    // A box or view freed while its menu showed gets no choice to act on.
    return boxWatch.gone() || viewWatch.gone() ? 0 : chosen;
}

int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, object *box, object *view, int offset, int defitemid)
{
    _jrect r = {};
    if (jbox_get_rect_for_view(box, view, &r) != 0)
        return 0;
    long sx = 0, sy = 0;
    if (patcherview_canvas_to_screen(view, r.x + offset, r.y, &sx, &sy) != 0)
        return 0;
    const kiv::WeakWatch boxWatch(box), viewWatch(view);
    const int chosen = jpopupmenu_popup_aboverect(menu, _jrect{double(sx + offset), double(sy), 1, 1}, defitemid);
    return boxWatch.gone() || viewWatch.gone() ? 0 : chosen;
}

juce::Point<int> jpopupmenu_menusize(t_jpopupmenu *menu)
{
    juce::LookAndFeel &look = menu->ownLookAndFeel ? *menu->ownLookAndFeel
                                                   : juce::LookAndFeel::getDefaultLookAndFeel();
    const auto options = juce::PopupMenu::Options().withStandardItemHeight(0);
    int width = 0, height = 0;
    for (juce::PopupMenu::MenuItemIterator it(*menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        int w = 80, h = 16;
        if (item.customComponent && !dynamic_cast<HighlightItem *>(item.customComponent.get()))
            item.customComponent->getIdealSize(w, h);
        else
            measure_item(look, item, w, h);
        width = std::max(width, w);
        height += std::clamp(h, 1, 600);
    }
    const int border = look.getPopupMenuBorderSizeWithOptions(options);
    return {width + 2 * border, height + 2 * border};
}

int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, _jpoint screen, int defitemid, int compact)
{
    if (!menu)
        return 0;
    if (compact && menu->ownLookAndFeel) {
        menu->ownLookAndFeel->menuItemHeightRatio = 1.3;
        menu->ownLookAndFeel->menuItemLeftBorder = 5;
    }
    const juce::Point<int> size = jpopupmenu_menusize(menu);
    const int x = screen_coordinate(screen.x), y = screen_coordinate(screen.y);
    // Opening below a strip ending at the point: right edge there, middle at
    // its height.
    return show_attached(menu, {x - size.x, y - size.y / 2 - 15, size.x / 2, 15}, defitemid);
}

void jpopupmenu_closeall(void)
{
    juce::PopupMenu::dismissAllActiveMenus();
}

juce::PopupMenu *jpopupmenu_getjucemenu(t_jpopupmenu *menu)
{
    return menu;
}

juce::PopupMenu jpopupmenu_copyjucemenu(t_jpopupmenu *menu)
{
    return juce::PopupMenu(*menu);
}

t_jpopupmenu *jpopupmenu_makefromjmenu(t_jmenu *menu, const _jrgba *textcolor, const _jrgba *headercolor)
{
    t_jpopupmenu *popup = jpopupmenu_create();
    if (textcolor)
        s_jpopupmenu_ctextcolor = *textcolor;
    jpopupmenu_setheadercolor(popup, headercolor);
    if (menu && menu->items)
        for (long i = 0, n = linklist_getsize(menu->items); i < n; i++)
            jpopupmenu_addjmenuitem(static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i)), popup);
    return popup;
}

void jpopupmenu_addjmenuitem(t_jmenuitem *item, t_jpopupmenu *menu)
{
    if (!item || !menu)
        return;
    if (item->kind == JMENUITEM_SEPARATOR) {
        jpopupmenu_addseperator(menu);
        return;
    }
    // Texts and checks as the menu's native record shows them.
    t_jm *native = item->parent ? item->parent->native : nullptr;
    char text[JMENU_TEXT_MAX] = "";
    long checked = 0;
    t_jm *record = nullptr;
    if (native) {
        jm_gettext(native, item->position, text);
        jm_getcheck(native, item->position, &checked);
        record = jm_getitem(native, item->position);
    }
    if (record && record->header)
        jpopupmenu_addheader(menu, text);
    else
        jpopupmenu_additem(menu, int(item->id), text, &s_jpopupmenu_ctextcolor, int(checked), !item->enabled,
                           nullptr);
}

int jmenu_jucecommandid(symbol *name)
{
    static const std::pair<const char *, int> ids[] = {
        {"paste", juce::StandardApplicationCommandIDs::paste},
        {"cut", juce::StandardApplicationCommandIDs::cut},
        {"copy", juce::StandardApplicationCommandIDs::copy},
        {"selectall", juce::StandardApplicationCommandIDs::selectAll},
        {"redo", juce::StandardApplicationCommandIDs::redo},
        {"undo", juce::StandardApplicationCommandIDs::undo}};
    for (const auto &[n, id] : ids)
        if (name && name == gensym(n))
            return id;
    return 0;
}
