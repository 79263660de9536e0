// The menu cell and its plain, font and style menus.
#include "dataview/menucell.h"

#include <algorithm>
#include <memory>

#include "box/style.h"
#include "dataview/dataviewtable.h"
#include "dataview/fontlists.h"
#include "files/translation_string.h"
#include "kernel/atom_format.h"
#include "kernel/subclass.h"
#include "window/jpopupmenu_juce.h"

using namespace kiv::dataview;

namespace {

// Turns a cell's value into drawn text and a press or Return into a popup whose result id is
// mapped back to a value for the owner. setState caches the index that currentText and paint read;
// popupMenu builds one of three menus by the flags, shows it, decodes the id and writes between
// beginChange and endChange. The font lists stay in members from building to decoding, because a
// font id is just a position in them. Owner and cell are tested again after calls that may have
// destroyed them.
constexpr long kMenuAtoms = 256;
constexpr long kValueAtoms = 64;

juce::String atom_text(const atom &a)
{
    // The text is read back from buffer, not through the pointer, so the conversion has to write
    // into the array it is handed. The leading zero makes the result empty if nothing is written.
    char buffer[1024];
    char *text = buffer;
    long size = sizeof(buffer);
    buffer[0] = 0;
    if (atom_gettext(1, &a, &size, &text, 0) != 0)
        return {};
    return juce::String::fromUTF8(buffer);
}

// Copies the getter's array into a vector and frees the array here; the symbols themselves are not
// freed. A getter that leaves the pointer null gives an empty vector.
std::vector<symbol *> sorted(void (*get)(long *, symbol ***))
{
    long n = 0;
    symbol **fonts = nullptr;
    get(&n, &fonts);
    std::vector<symbol *> out;
    if (fonts) {
        symbolarray_sort(n, fonts);
        out.assign(fonts, fonts + n);
        sysmem_freeptr(fonts);
    }
    return out;
}

} // namespace

MenuCustomComponent::MenuCustomComponent(DataViewComponent *owner, long flags, symbol *options)
    : DataTableComponent(owner, flags, options)
{
}

void MenuCustomComponent::setState()
{
    // A custom painted cell draws through the owner and does not use the index, so its value is
    // not fetched here.
    if ((flags_ & kMenuIndex) && !(flags_ & kMenuCustomPaint))
        if (auto *o = getOwner())
            currentIndex_ = int(o->getSectionCellIntegerValue(getSection(), getRow(), getColumnId()));
}

juce::String MenuCustomComponent::currentText()
{
    DataViewComponent *o = getOwner();
    if (!o)
        return {};
    if (flags_ & kMenuIndex) {
        atom av[kMenuAtoms];
        long n = kMenuAtoms;
        int current = -1;
        const long r = o->getSectionCellMenu(getSection(), getRow(), getColumnId(), &n, av, nullptr,
                                             &current);
        if (r != 0)
            return {};
        // The reported count is held to the size of av, so the index test below also keeps the
        // read inside the array. An index of -1 or past the end gives empty text, and paint then
        // draws the arrows alone.
        n = std::clamp(n, 0L, kMenuAtoms);
        return currentIndex_ >= 0 && currentIndex_ < n ? atom_text(av[currentIndex_]) : juce::String();
    }
    atom av[kValueAtoms];
    long n = kValueAtoms;
    if (o->getSectionCellValues(getSection(), getRow(), getColumnId(), &n, av) != 0 || n < 1)
        return {};
    return atom_text(av[0]);
}

void MenuCustomComponent::paint(juce::Graphics &g)
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    void *s = getSection();
    const int r = getRow(), c = getColumnId();
    if (flags_ & kMenuCustomPaint) {
        o->paintSectionCell(g, s, r, c, getWidth(), getHeight(), o->isSectionRowSelected(s, r));
    } else {
        const juce::String text = currentText();
        if (text.isNotEmpty()) {
            // Text starts 8 pixels right of the arrows: with an indent of 10 the arrows go at 16
            // and the text is placed from 24, less the cell's usual text margin.
            const double indent = o->getSectionCellIndent(s, r, c);
            const juce::Colour colour =
                o->getSectionCellTextColour(s, r, c).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f);
            o->drawTextInCell(g, colour, text, indent + 14 - DataViewComponent::kCellTextLeft,
                              getWidth(), getHeight(), int(o->getSectionCellTextStyle(s, r, c)), false);
            drawArrows(g, float(indent + 6));
        } else {
            drawArrows(g, 6);
        }
    }
    DataTableComponent::paint(g);
}

void MenuCustomComponent::mouseDown(const juce::MouseEvent &)
{
    // A press while the owner already shows a menu is dropped, so a second one is not stacked on
    // it.
    if (auto *o = getOwner(); o && !o->isMenuShowing())
        popupMenu();
}

long MenuCustomComponent::returnKeyPressed()
{
    popupMenu();
    return 1;
}

int MenuCustomComponent::populateFontMenu(juce::PopupMenu &menu, symbol *current, int &shift)
{
    const bool clear = (flags_ & kMenuClear) != 0;
    int index = -1;
    menu.addItem(kFontShowFonts, String_tr("Show Fonts"), !(flags_ & kMenuNoShowFonts));
    if (clear)
        menu.addItem(kFontClear, String_tr("Clear"));
    // The current font is handed to the recent list before that list is read, so it can appear
    // ticked in this same menu.
    fontpanel_addrecent(current);
    recentFonts_ = sorted(fontpanel_getrecent);
    if (!recentFonts_.empty()) {
        menu.addSeparator();
        menu.addSectionHeader(String_tr("Recently Used") + ":");
        // Ids follow the fixed entries: 1 is Show Fonts, and 2 is Clear or, without Clear, the
        // first recent font. popupMenu computes the same start when it decodes the id, so both
        // must change together.
        const int first = clear ? 3 : 2;
        for (size_t i = 0; i < recentFonts_.size(); i++) {
            const int id = first + int(i);
            const bool ticked = recentFonts_[i] == current;
            menu.addItem(id, juce::String::fromUTF8(recentFonts_[i]->name), true, ticked);
            if (ticked) {
                shift = 1;
                // This is the zero-based row with the separator and header counted. Without Clear
                // the first recent font has id 2 and sits at row 3, after Show Fonts, the
                // separator and the header; with Clear it has id 3 and row 4.
                index = id + 1;
            }
        }
    }
    favoriteFonts_ = sorted(fontpanel_getfavorites);
    if (!favoriteFonts_.empty()) {
        menu.addSeparator();
        menu.addSectionHeader(String_tr("Favorites") + ":");
        // The base keeps favourites apart from recent fonts, which popupMenu expects below 1000.
        // The third favourite gets 1002.
        for (size_t i = 0; i < favoriteFonts_.size(); i++)
            menu.addItem(kFontFavoriteBase + int(i), juce::String::fromUTF8(favoriteFonts_[i]->name));
    }
    const bool favourite =
        std::find(favoriteFonts_.begin(), favoriteFonts_.end(), current) != favoriteFonts_.end();
    if (current && current->name[0] && !favourite) {
        if (!favoriteFonts_.empty())
            menu.addSeparator();
        menu.addItem(kFontAddFavorite,
                     String_tr("Add %s to Favorites").replace("%s", juce::String::fromUTF8(current->name)));
    }
    return index;
}

void MenuCustomComponent::popupMenu()
{
    DataViewComponent *o = getOwner();
    if (!isEnabled() || !o)
        return;
    // The menu and the writes can run code that deletes this cell or its table, so both are
    // watched. Section, row and column are copied up front, so the write goes to the cell the menu
    // was opened on.
    juce::Component::SafePointer<MenuCustomComponent> self(this);
    juce::Component::SafePointer<DataViewComponent> owner(o);
    void *s = getSection();
    const int r = getRow(), c = getColumnId();
    object *context = jdataview_getcontext(o->dataView());

    juce::PopupMenu menu;
    int current = -1, shift = 0;
    symbol *font = nullptr, *style = nullptr;
    std::vector<atom> items;
    atom values[kValueAtoms];
    long nvalues = kValueAtoms;
    if (o->getSectionCellValues(s, r, c, &nvalues, values) != 0)
        nvalues = 0;
    if (flags_ & kMenuFont) {
        font = nvalues > 0 && values[0].type == A_SYM ? atom_getsym(values) : gensym("");
        current = populateFontMenu(menu, font, shift);
    } else if (flags_ & kMenuStyle) {
        style = nvalues > 0 && values[0].type == A_SYM ? atom_getsym(values) : gensym("");
        long row = -1, headers = 0, count = 0;
        _style_menuitem *entries = nullptr;
        // The entries array is released on both ways out below. Each item keeps the id it came
        // with, since style_handlemenu decodes it later.
        if (style_getmenu(context, style, 0, &row, &headers, &count, &entries) != 0 || !entries)
            return;
        // No styles anywhere: nothing to choose from.
        if (count == 0) {
            sysmem_freeptr(entries);
            return;
        }
        for (long i = 0; i < count; i++) {
            const _style_menuitem &e = entries[i];
            const juce::String text = juce::String::fromUTF8(e.text ? e.text->name : "");
            if (e.kind == 1)
                menu.addSeparator();
            else if (e.kind == 2)
                menu.addSectionHeader(text);
            else
                menu.addItem(int(e.id), text, true, e.ticked != 0);
        }
        sysmem_freeptr(entries);
        current = int(row);
        shift = int(headers);
    } else {
        atom av[kMenuAtoms];
        long n = kMenuAtoms;
        DataViewComponent::MenuFlags enabled(nullptr, sysmem_freeptr);
        if (o->getSectionCellMenu(s, r, c, &n, av, &enabled, &current) != 0)
            return;
        n = std::clamp(n, 0L, kMenuAtoms);
        if (n < 2)
            return;
        items.assign(av, av + n);
        // An index past the end is treated as no current item, so nothing is ticked and the menu
        // opens under the cell.
        if (current >= n)
            current = -1;
        for (long i = 0; i < n; i++) {
            // A "-" item becomes a separator but still uses up its position. Items A, -, B get the
            // ids 1 and 3, and 3 decodes to items[2], which is B. Without an enabled array each
            // item can be chosen.
            const juce::String text = atom_text(av[i]);
            if (text == "-")
                menu.addSeparator();
            else
                menu.addItem(int(i) + 1, text, !enabled || enabled.get()[i], i == current);
        }
    }
    _jrgba header{};
    jcolor_getcolor(gensym("inspector_menuheader"), &header, nullptr);
    auto look = jpopupmenu_setstandardstyle_forjucemenu(menu, 1, &header, 0);
    const int fontHeight = int(jpopupmenu_standardstyle_fontheight(1, 0));
    const juce::Rectangle<int> cell = cellScreenRect();
    const juce::Rectangle<int> at = current < 0
                                        ? juce::Rectangle<int>(cell.getX(), cell.getBottom(), 1, 1)
                                        : calculateScreenRect(cell, current, 0, fontHeight, shift);
    const int b = showMenu(menu, at);
    // The look goes before the menu.
    menu.setLookAndFeel(nullptr);
    if (b <= 0 || !self || !owner)
        return;

    // What the choice writes, checked against the lists as they are now.
    bool write = true;
    atom value;
    atom_setsym(&value, gensym(""));
    long index = -1;
    if (flags_ & kMenuFont) {
        const bool clear = (flags_ & kMenuClear) != 0;
        // Decoding mirrors populateFontMenu: with Clear, id 5 is recentFonts_[2]; without it, id 5
        // is recentFonts_[3]. That is why id 2 counts as Clear only when the flag is set.
        const int first = clear ? 3 : 2;
        if (b == kFontShowFonts) {
            jdataview_updatefontpanelforclient(owner->dataView(), 1);
            write = false;
        } else if (b == kFontClear && clear) {
            atom_setsym(&value, gensym(""));
        } else if (b == kFontAddFavorite) {
            fontpanel_addfavorite(font);
            write = false;
        } else if (b < kFontFavoriteBase && b - first >= 0 && size_t(b - first) < recentFonts_.size()) {
            atom_setsym(&value, recentFonts_[size_t(b - first)]);
        } else if (b >= kFontFavoriteBase && size_t(b - kFontFavoriteBase) < favoriteFonts_.size()) {
            atom_setsym(&value, favoriteFonts_[size_t(b - kFontFavoriteBase)]);
        } else {
            return;
        }
    } else if (flags_ & kMenuStyle) {
        symbol *name = nullptr;
        // A null name ends the call before any change has begun.
        style_handlemenu(context, b, &name);
        if (!name)
            return;
        atom_setsym(&value, name);
    } else if (flags_ & kMenuIndex) {
        // Index cells store the position, not the item: id 3 writes 2, counting separators.
        index = b - 1;
    } else {
        if (size_t(b - 1) >= items.size())
            return;
        value = items[size_t(b - 1)];
    }
    beginChange();
    // beginChange may have destroyed the cell or table, hence the second test. Show Fonts and Add
    // to Favorites pass through the begin and end pair without writing a value.
    if (write && self && owner) {
        if (index >= 0)
            owner->setSectionCellIntegerValue(s, r, c, index);
        else
            owner->setSectionCellValues(s, r, c, 1, &value);
    }
    // If the write removed this cell, its members must not be touched, so endChange is skipped
    // too.
    if (!self)
        return;
    endChange();
    // The cached index is read again before the repaint, because currentText uses the cache for
    // index cells.
    setState();
    repaint();
}
