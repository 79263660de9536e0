// KivLookAndFeel: the one look of Kiv's user interface. The view layer makes
// it JUCE's default when it starts, so every component that sets no look of
// its own (windows, buttons, scroll bars, pop-up menus, tooltips, tabs,
// toolbars) is drawn by it. Main thread only. C++ only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivLookAndFeel : public juce::LookAndFeel_V1 {
public:
    KivLookAndFeel();
    ~KivLookAndFeel() override = default;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font &font) override;

    void drawButtonBackground(juce::Graphics &g, juce::Button &button, const juce::Colour &colour,
                              bool highlighted, bool down) override;

    void drawScrollbarButton(juce::Graphics &, juce::ScrollBar &, int, int, int, bool, bool, bool) override {}
    void drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int width, int height,
                       bool vertical, int thumbStart, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    int getScrollbarButtonSize(juce::ScrollBar &) override { return 0; }
    // Scroll bars that show only while scrolling or under the pointer: the
    // "setscrollbarmode" preference is 0 ("Dynamically"), or 2 and the
    // system prefers such bars.
    bool getViewportMouseoverScrollMode() const;
    void drawViewportCorner(juce::Graphics &g, int x, int y, int width, int height) const;

    void drawPopupMenuBackground(juce::Graphics &g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area, bool isSeparator,
                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                           const juce::String &text, const juce::String &shortcutText,
                           const juce::Drawable *icon, const juce::Colour *textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator, int standardHeight,
                                   int &width, int &height) override;
    int getMenuWindowFlags() override;

    juce::Rectangle<int> getTooltipBounds(const juce::String &text, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics &g, const juce::String &text, int width, int height) override;

    void drawResizableWindowBorder(juce::Graphics &g, int w, int h, const juce::BorderSize<int> &border,
                                   juce::ResizableWindow &) override;

    // A centred label named "n" in Arial 14, coloured from the slider.
    juce::Label *createSliderTextBox(juce::Slider &slider) override;

    // A caret that blinks only while its editor has the keys, and not for
    // ever (window/caret.h).
    juce::CaretComponent *createCaretComponent(juce::Component *keyFocusOwner) override;

    void createTabButtonShape(juce::TabBarButton &button, juce::Path &path, bool isMouseOver,
                              bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton &button, juce::Graphics &g, const juce::Path &path,
                            bool isMouseOver, bool isMouseDown) override;
    // The name across the whole button, white on the front tab.
    void drawTabButtonText(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver,
                           bool isMouseDown) override;
    // Shape, fill and text, without JUCE's drop shadow.
    void drawTabButton(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver,
                       bool isMouseDown) override;

    int getTabButtonOverlap(int) override { return 0; }
    int getTabButtonSpaceAroundImage() override { return 0; }
    int getTabButtonBestWidth(juce::TabBarButton &button, int depth) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar &, juce::Graphics &, int, int) override {}
    // A plus in a circle, named "tabs".
    juce::Button *createTabBarExtrasButton() override;

    void drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header) override;
    void drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &header,
                               const juce::String &columnName, int columnId, int width, int height,
                               bool isMouseOver, bool isMouseDown, int columnFlags) override;

    void paintToolbarBackground(juce::Graphics &g, int width, int height, juce::Toolbar &) override;
    void paintToolbarButtonBackground(juce::Graphics &, int, int, bool, bool,
                                      juce::ToolbarItemComponent &) override
    {
    }

    // The gradient behind toolbars, the tab bar and the find bar; the flags
    // are accepted and ignored.
    void paintBarBackground(juce::Graphics &g, int width, int height, bool, bool) const;
    // One list row: the background in the colour g holds, the icons, the
    // text in bold and the detail text after it. The two flags are accepted
    // and ignored; secondIcon may be null.
    void paintRowItem(juce::Graphics &g, int width, int height, bool, bool, const juce::Font &font,
                      const juce::Image &icon, const juce::Image *secondIcon, const juce::String &text,
                      const juce::String &detailText, bool dashSeparator) const;
    // One section header row; the right text shows only on an open section
    // and only where it does not run into the title.
    void paintSectionHeader(juce::Graphics &g, int width, int height, bool isSelected,
                            const juce::String &title, bool hasTriangle, bool isOpen, const juce::Font &font,
                            const juce::String &rightText, bool drawBottomLine) const;
    // The section header's gradient and its top (and bottom) line.
    void fillHeaderBackground(juce::Graphics &g, int width, int height, bool isSelected,
                              bool drawBottomLine) const;
    // The open (downward) or closed (rightward) triangle at a header's
    // left; width and the last flag are ignored. Needs no look: the
    // sectioned lists draw it under any.
    static void drawDisclosureTriangle(juce::Graphics &g, juce::Colour colour, int width, int height,
                                       bool isOpen, bool);

    // While set, pop-up menus take the toolbar's gradient (a toolbar sets
    // it around a click that may open one).
    void setDrawPopupMenuBackgroundIsInToolbar(bool inToolbar) { drawPopupMenuBackgroundIsInToolbar = inToolbar; }

    // The ideal item height over the menu font's height, when the menu gives
    // no standard height.
    double menuItemHeightRatio = 1.5;
    // The width of an item's left column (tick or image), and half its extra
    // width; 0: one item height.
    int menuItemLeftBorder = 0;
    bool drawPopupMenuBackgroundIsInToolbar = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivLookAndFeel)
};

// Appends a closed rectangle to path whose chosen corners are quarter
// circles of radius cornerSize.
void createRoundedPath(juce::Path &path, bool roundTopLeft, bool roundTopRight, bool roundBottomLeft,
                       bool roundBottomRight, float x, float y, float width, float height,
                       float cornerSize);

// The tooltip text laid out: the system font, 13, left-justified, at most
// 400 pixels wide with balanced lines.
juce::TextLayout kivLookAndFeelLayoutTooltipText(const juce::String &text);

// A font of the interface by name ("Lato Regular", "Arial"), resolved to
// a face JUCE has (unknown names give the default sans).
juce::Font kiv_interface_font(const char *name, float height, bool bold);

// The system font (the interface's font family) at a height, plain or bold,
// resolved to a face JUCE has.
juce::Font kiv_system_font(float height, bool bold);
