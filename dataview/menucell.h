// The menu cell: shows the current item with step arrows; a press or
// Return opens a plain menu of the client's items, a font menu (recent
// and favourite fonts) or a style menu, and the choice is written as one
// change. A dismissed menu writes nothing. Main thread only.
#pragma once

#include <vector>

#include "dataview/datatablecomponent.h"

namespace kiv::dataview {
enum MenuCellFlag : long {
    kMenuIndex = 0x1,
    kMenuFont = 0x2,
    kMenuCustomPaint = 0x4,
    kMenuNoShowFonts = 0x10,
    kMenuClear = 0x20,
    kMenuStyle = 0x40,
};

// The font menu's fixed ids.
constexpr int kFontShowFonts = 1;
constexpr int kFontClear = 2;
constexpr int kFontFavoriteBase = 1000;
constexpr int kFontAddFavorite = 2000;
} // namespace kiv::dataview

class MenuCustomComponent : public DataTableComponent {
public:
    MenuCustomComponent(DataViewComponent *owner, long flags, symbol *options);

    void setState() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &) override;
    long returnKeyPressed() override;

    void popupMenu();
    // Fills a font menu for the current font; the current item's index
    // (-1 when it is not a recent font) and in shift the headers above it.
    int populateFontMenu(juce::PopupMenu &menu, symbol *current, int &shift);

    const std::vector<symbol *> &recentFonts() const { return recentFonts_; }
    const std::vector<symbol *> &favoriteFonts() const { return favoriteFonts_; }

private:
    juce::String currentText();

    int currentIndex_ = 0;
    std::vector<symbol *> recentFonts_, favoriteFonts_;
};
