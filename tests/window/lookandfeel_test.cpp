// Kiv's look: menu item sizes, scroll bars by preference, buttons joined
// to their neighbours, tabs, fonts by name, and the look as JUCE's default.
// Painting is checked by geometry and sampled colours, never by glyphs.
#include <gtest/gtest.h>

#include "support/gui_harness.h"
#include "window/lookandfeel.h"

#include "files/preferences.h"
#include "files/prefkeys.h"
#include "graphics/fontresolve.h"
#include "view/viewlayer.h"

#include <cmath>
#include <string>

namespace {

// Paints a component into an image of its own size.
juce::Image paint(juce::Component &c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

// Restores the scroll bar preference after a test.
struct ScrollbarMode {
    explicit ScrollbarMode(long mode) : saved(preferences_getlong("setscrollbarmode"))
    {
        preferences_setlong("setscrollbarmode", mode);
    }
    ~ScrollbarMode() { preferences_setlong("setscrollbarmode", saved); }
    long saved;
};

TEST(KivLookAndFeelTest, IsEveryComponentsDefaultOnceTheViewsRun)
{
    const bool running = patcherview_juceinitialised();
    patcherview_initjuce();
    EXPECT_NE(dynamic_cast<KivLookAndFeel *>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    juce::Label label;
    EXPECT_NE(dynamic_cast<KivLookAndFeel *>(&label.getLookAndFeel()), nullptr);
    if (!running)
        patcherview_uninitjuce();
}

TEST(KivLookAndFeelTest, PopupMenuItemSizes)
{
    KivLookAndFeel look;
    const juce::Font font = look.getPopupMenuFont();
    const int text = font.getStringWidth("Open");
    const int natural = int(std::nearbyint(double(font.getHeight()) * 1.5));
    struct Case {
        const char *what;
        bool separator;
        int standard, leftBorder;
        int width, height;
    } cases[] = {
        {"separator without standard height", true, 0, 0, 50, 10},
        {"separator of standard height 24", true, 24, 0, 50, 12},
        {"item of standard height 24", false, 24, 0, -1, 24},
        {"item of the font's height", false, 0, 0, text + 2 * natural, natural},
        {"item with a 20-pixel column", false, 0, 20, text + 40, natural},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        look.menuItemLeftBorder = c.leftBorder;
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize(c.separator ? "" : "Open", c.separator, c.standard, w, h);
        EXPECT_EQ(h, c.height);
        if (c.width >= 0) {
            EXPECT_EQ(w, c.width);
        }
    }
    // Standard height 24 leaves the 14-pixel font (taller than 24 / 1.5
    // only would it shrink), and the column is 24 wide; at 18 it shrinks
    // to 12.
    look.menuItemLeftBorder = 0;
    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize("Open", false, 24, w, h);
    EXPECT_EQ(w, text + 48);
    look.getIdealPopupMenuItemSize("Open", false, 18, w, h);
    juce::Font small = font;
    small.setHeight(12.0f);
    EXPECT_EQ(w, small.getStringWidth("Open") + 36);
    EXPECT_EQ(h, 18);
    // The popup font is the system font, 14, in its bold face.
    const auto *bold = kiv::graphics::kiv_font_resolve(preferences_getsystemfontname_style(1, 0)->name, false, false);
    EXPECT_FLOAT_EQ(font.getHeight(), 14.0f);
    EXPECT_EQ(font.getTypefaceName(), juce::String(bold->family));
    EXPECT_EQ(font.getTypefaceStyle(), juce::String(bold->style));
    const int flags = look.getMenuWindowFlags();
    EXPECT_NE(flags & juce::ComponentPeer::windowHasDropShadow, 0);
    EXPECT_NE(flags & juce::ComponentPeer::windowIsSemiTransparent, 0);
}

TEST(KivLookAndFeelTest, ScrollBarsFollowThePreference)
{
    KivLookAndFeel look;
    struct Case {
        long mode;
        bool overlay;
        int width;
    } cases[] = {{0, true, 11}, {1, false, 15}, {2, false, 15}}; // the system shows bars always
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ScrollbarMode mode(c.mode);
        EXPECT_EQ(look.getViewportMouseoverScrollMode(), c.overlay);
        EXPECT_EQ(look.getDefaultScrollbarWidth(), c.width);
    }
}

// A vertical bar over 0..100, drawn by look, always shown. The look is
// declared before the bar, so it outlives it.
struct Bar {
    Bar(long mode, int width) : mode(mode)
    {
        bar.setLookAndFeel(&look);
        bar.setAutoHide(false);
        bar.setSize(width, 100);
        bar.setRangeLimits(0, 100);
    }
    ScrollbarMode mode;
    KivLookAndFeel look;
    juce::ScrollBar bar{true};
};

TEST(KivLookAndFeelTest, AClassicBarShowsItsThumbOnlyWhenThereIsSomethingToScroll)
{
    Bar classic(1, 15);
    juce::ScrollBar &bar = classic.bar;
    const juce::Colour thumb(195, 195, 195);

    bar.setCurrentRange(0, 100); // everything visible
    juce::Image whole = paint(bar);
    EXPECT_NE(whole.getPixelAt(8, 50), thumb);
    // The track: a light gradient with a line down its left edge.
    EXPECT_LT(whole.getPixelAt(0, 50).getBrightness(), whole.getPixelAt(8, 50).getBrightness());
    EXPECT_GT(whole.getPixelAt(8, 50).getBrightness(), 0.9f);

    bar.setCurrentRange(0, 40);
    juce::Image part = paint(bar);
    EXPECT_EQ(part.getPixelAt(8, 20), thumb);
    EXPECT_NE(part.getPixelAt(8, 80), thumb);
}

TEST(KivLookAndFeelTest, AnOverlayBarDrawsADarkThumbWithoutTrack)
{
    Bar overlay(0, 11);
    juce::ScrollBar &bar = overlay.bar;
    bar.setCurrentRange(0, 40);
    juce::Image shot = paint(bar);
    EXPECT_EQ(shot.getPixelAt(5, 80).getAlpha(), 0); // no track
    const juce::Colour thumb = shot.getPixelAt(5, 20);
    EXPECT_GT(thumb.getAlpha(), 0);
    EXPECT_LT(thumb.getBrightness(), 0.6f);
}

TEST(KivLookAndFeelTest, AButtonJoinedOnBothSidesHasNoRoundedCornersAndKeepsItsWidth)
{
    KivLookAndFeel look;
    struct Case {
        int connected;
        bool cornerPainted;
    } cases[] = {{0, false},
                 {juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.connected);
        juce::TextButton button;
        button.setLookAndFeel(&look);
        button.setConnectedEdges(c.connected);
        button.setSize(40, 21);
        juce::Image shot = paint(button);
        // Top-left and top-right corners of the shape, on the outline's row.
        EXPECT_EQ(shot.getPixelAt(0, 2).getAlpha() > 0, c.cornerPainted);
        EXPECT_EQ(shot.getPixelAt(39, 2).getAlpha() > 0, c.cornerPainted);
        // The middle is filled either way.
        EXPECT_GT(shot.getPixelAt(20, 10).getAlpha(), 200);
        button.setLookAndFeel(nullptr);
    }
}

TEST(KivLookAndFeelTest, RoundedPathsRoundOnlyTheCornersAsked)
{
    juce::Path all, none, left;
    createRoundedPath(all, true, true, true, true, 0, 0, 40, 20, 5);
    createRoundedPath(none, false, false, false, false, 0, 0, 40, 20, 5);
    createRoundedPath(left, true, false, true, false, 0, 0, 40, 20, 5);
    for (const juce::Path *p : {&all, &none, &left}) {
        EXPECT_EQ(p->getBounds(), juce::Rectangle<float>(0, 0, 40, 20));
        EXPECT_TRUE(p->contains(20, 10));
    }
    EXPECT_FALSE(all.contains(0.5f, 0.5f));
    EXPECT_FALSE(all.contains(39.5f, 19.5f));
    EXPECT_TRUE(none.contains(0.5f, 0.5f));
    EXPECT_FALSE(left.contains(0.5f, 19.5f));
    EXPECT_TRUE(left.contains(39.5f, 0.5f));
}

TEST(KivLookAndFeelTest, PopupItemsPaintHighlightSeparatorAndInactiveText)
{
    KivLookAndFeel look;
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0, 0, 200));
    look.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    juce::Image image(juce::Image::ARGB, 120, 20, true);
    {
        juce::Graphics g(image);
        look.drawPopupMenuItem(g, {0, 0, 120, 20}, false, true, true, false, false, "", "", nullptr, nullptr);
    }
    // The gradient starts at the colour and darkens downwards; no border.
    EXPECT_NEAR(image.getPixelAt(60, 1).getBlue(), 200, 8);
    EXPECT_EQ(image.getPixelAt(60, 1).getRed(), 0);
    EXPECT_LT(image.getPixelAt(60, 17).getBlue(), 160);
    EXPECT_EQ(image.getPixelAt(0, 10).getAlpha(), 0);

    image.clear(image.getBounds());
    {
        juce::Graphics g(image);
        look.drawPopupMenuItem(g, {0, 0, 120, 20}, true, true, false, false, false, "", "", nullptr, nullptr);
    }
    EXPECT_GT(image.getPixelAt(60, 10).getAlpha(), 0); // the dark line at the middle
    EXPECT_EQ(image.getPixelAt(2, 10).getAlpha(), 0);  // inset from the edges
    EXPECT_EQ(image.getPixelAt(60, 5).getAlpha(), 0);

    // A ticked inactive item draws its tick at opacity 0.3.
    image.clear(image.getBounds());
    {
        juce::Graphics g(image);
        look.drawPopupMenuItem(g, {0, 0, 120, 20}, false, false, false, true, false, "", "", nullptr, nullptr);
    }
    int darkest = 0;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++)
            darkest = std::max(darkest, int(image.getPixelAt(x, y).getAlpha()));
    EXPECT_GT(darkest, 0);
    EXPECT_LE(darkest, 0.3 * 255 + 1);
}

TEST(KivLookAndFeelTest, TabsOfOneCharacterMayBeNarrowLongerNamesNever)
{
    KivLookAndFeel look;
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel(&look);
    bar.addTab("x", juce::Colours::grey, -1);
    bar.addTab("ab", juce::Colours::grey, -1);
    bar.addTab("A long patcher name", juce::Colours::grey, -1);
    EXPECT_LT(look.getTabButtonBestWidth(*bar.getTabButton(0), 20), 60);
    EXPECT_EQ(look.getTabButtonBestWidth(*bar.getTabButton(1), 20), 60);
    EXPECT_GT(look.getTabButtonBestWidth(*bar.getTabButton(2), 20), 60);
    bar.setLookAndFeel(nullptr);
}

TEST(KivLookAndFeelTest, FontsByNameReachFacesJuceHas)
{
    struct Case {
        const char *name;
        bool bold;
        const char *family, *style; // family null: the default sans
    } cases[] = {
        {"Lato Regular", false, "Lato", "Regular"}, {"Lato Bold", false, "Lato", "Bold"},
        {"Lato Light", false, "Lato", "Light"},     {"No Such Family", false, nullptr, nullptr},
        {"Arial", false, "Liberation Sans", "Regular"}, {"Arial", true, "Liberation Sans", "Bold"},
    };
    const juce::String sans(kiv::graphics::kiv_font_default_sans()->family);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Font f = kiv_interface_font(c.name, 12.0f, c.bold);
        if (c.family) {
            EXPECT_EQ(f.getTypefaceName(), c.family);
            EXPECT_EQ(f.getTypefaceStyle(), c.style);
        } else {
            EXPECT_EQ(f.getTypefaceName(), sans);
        }
        EXPECT_FLOAT_EQ(f.getHeight(), 12.0f);
    }
    // JUCE's generic sans name becomes a real face of the default family.
    KivLookAndFeel look;
    auto face = look.getTypefaceForFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, 0));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->getName(), "DejaVu Sans");
}

} // namespace
