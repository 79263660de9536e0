// Kiv's look: menu item sizes, scroll bars by preference, buttons joined
// to their neighbours, tabs, fonts by name, and the look as JUCE's default.
// Painting is checked by geometry and sampled colours, never by glyphs.
#include <gtest/gtest.h>

#include "support/gui_harness.h"
#include "window/lookandfeel.h"

#include "files/preferences.h"
#include "files/prefkeys.h"
#include "graphics/fontresolve.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"
#include "view/viewlayer.h"

#include <algorithm>
#include <cmath>
#include <functional>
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

// ------------------------------------------------ tabs, headers and rows

// Interface colours without green, so that the grey lines (and white text)
// drawn over them show in the green channel alone.
struct TabColours {
    TabColours()
    {
        // Once: a colour registered again is not freed.
        static const bool registered = [] {
            const _jrgba activeTop = {1, 0, 0, 1}, activeBottom = {0.5, 0, 0, 1};
            const _jrgba inactiveTop = {0, 0, 1, 1}, inactiveBottom = {0, 0, 0.5, 1};
            const _jrgba toolbar = {0.2, 0, 0.4, 1};
            jcolor_new(gensym("patcher_active_tab"), &activeTop, &activeBottom, 0);
            jcolor_new(gensym("patcher_inactive_tab"), &inactiveTop, &inactiveBottom, 0);
            jcolor_new(gensym("toolbar_background_active"), &toolbar, nullptr, 1);
            return true;
        }();
        (void)registered;
    }
};

// The greatest of one channel over a rectangle of an image.
int most(const juce::Image &image, juce::Rectangle<int> area, const std::function<int(juce::Colour)> &channel)
{
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); y++)
        for (int x = area.getX(); x < area.getRight(); x++)
            best = std::max(best, channel(image.getPixelAt(x, y)));
    return best;
}

int green(juce::Colour c)
{
    return c.getGreen();
}

TEST(KivLookAndFeelTest, TabsFillWithTheirInterfaceColoursAndDrawTheirEdges)
{
    TabColours colours;
    KivLookAndFeel look;
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel(&look);
    bar.addTab("MMMM", juce::Colours::grey, -1);
    bar.addTab("MMMM", juce::Colours::grey, -1);
    bar.setCurrentTabIndex(0);
    bar.setSize(400, 24);
    const juce::Image shot = paint(bar);
    juce::TabBarButton *front = bar.getTabButton(0), *back = bar.getTabButton(1);
    const juce::Rectangle<int> f = front->getBounds(), b = back->getBounds();
    ASSERT_GT(f.getWidth(), 40);
    ASSERT_EQ(f.getHeight(), 24);

    // Front tab: red from the top down to dark red; the back tab blue.
    const juce::Colour frontTop = shot.getPixelAt(f.getX() + 4, 3), frontLow = shot.getPixelAt(f.getX() + 4, 21);
    EXPECT_GT(frontTop.getRed(), 200);
    EXPECT_EQ(frontTop.getBlue(), 0);
    EXPECT_LT(frontLow.getRed(), frontTop.getRed());
    EXPECT_GT(shot.getPixelAt(b.getX() + 4, 3).getBlue(), 200);
    EXPECT_EQ(shot.getPixelAt(b.getX() + 4, 3).getRed(), 0);
    // The gradient itself has no green: the grey top and bottom lines do.
    EXPECT_EQ(green(shot.getPixelAt(f.getX() + 4, 12)), 0);
    for (int x : {f.getX() + 4, b.getX() + 4}) {
        EXPECT_GT(green(shot.getPixelAt(x, 1)), 40);
        EXPECT_GT(green(shot.getPixelAt(x, 23)), 20);
    }
    // Only the tab behind has a parting line on its right.
    EXPECT_EQ(green(shot.getPixelAt(f.getRight() - 1, 12)), 0);
    EXPECT_GT(green(shot.getPixelAt(b.getRight() - 1, 12)), 40);
    // The names, away from the lines: white on the front tab, light grey
    // (green at most 213) behind.
    const auto inner = [](juce::Rectangle<int> r) { return r.reduced(6, 4); };
    EXPECT_GE(most(shot, inner(f), green), 240);
    const int backText = most(shot, inner(b), green);
    EXPECT_GT(backText, 150);
    EXPECT_LE(backText, 213);
    bar.setLookAndFeel(nullptr);
}

TEST(KivLookAndFeelTest, TheTabBarsExtraButtonIsAPlusInACircle)
{
    KivLookAndFeel look;
    std::unique_ptr<juce::Button> button(look.createTabBarExtrasButton());
    auto *drawable = dynamic_cast<juce::DrawableButton *>(button.get());
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(button->getName(), "tabs");
    // Each image in its 120-pixel frame (the pale disc reaches -10).
    auto render = [](const juce::Drawable *d) {
        juce::Image image(juce::Image::ARGB, 120, 120, true);
        juce::Graphics g(image);
        g.setOrigin(10, 10);
        d->draw(g, 1.0f);
        return image;
    };
    ASSERT_NE(drawable->getNormalImage(), nullptr);
    ASSERT_NE(drawable->getOverImage(), nullptr);
    const juce::Image normal = render(drawable->getNormalImage()), over = render(drawable->getOverImage());
    for (const juce::Image *image : {&normal, &over}) {
        // The plus is cut out of the circle: its arms and middle show only
        // the pale disc, the ring around them is darker.
        const float plus = image->getPixelAt(60, 60).getBrightness();
        EXPECT_GT(plus, 0.9f);
        EXPECT_NEAR(image->getPixelAt(60, 60).getAlpha(), 0x99, 2);
        EXPECT_NEAR(image->getPixelAt(40, 60).getBrightness(), plus, 0.02f); // on an arm
        EXPECT_NEAR(image->getPixelAt(60, 80).getBrightness(), plus, 0.02f);
        EXPECT_LT(image->getPixelAt(20, 60).getBrightness(), plus - 0.1f);   // the ring
        EXPECT_LT(image->getPixelAt(40, 40).getBrightness(), plus - 0.1f);   // between arms
        EXPECT_EQ(image->getPixelAt(1, 1).getAlpha(), 0);                    // outside the disc
    }
    EXPECT_LT(over.getPixelAt(20, 60).getBrightness(), normal.getPixelAt(20, 60).getBrightness() - 0.1f);
}

TEST(KivLookAndFeelTest, TableHeadersMarkColumnEdgesAndSortDirection)
{
    TabColours colours;
    KivLookAndFeel look;
    juce::TableHeaderComponent header;
    header.setLookAndFeel(&look);
    header.addColumn("A", 1, 80);
    header.addColumn("B", 2, 60);
    header.addColumn("Hidden", 3, 50);
    header.setColumnVisible(3, false);
    header.setSize(300, 20);
    juce::Image image(juce::Image::ARGB, 300, 20, true);
    {
        juce::Graphics g(image);
        look.drawTableHeaderBackground(g, header);
    }
    const juce::Colour fill = image.getPixelAt(40, 10);
    EXPECT_EQ(fill, juce_color_from_doubles(0.2, 0, 0.4, 1));
    // White at 0.2 over the fill: the bottom row and each visible column's
    // last pixel column, nothing where the hidden column would end.
    for (juce::Point<int> p : {juce::Point<int>(79, 10), juce::Point<int>(139, 10), juce::Point<int>(40, 19)}) {
        EXPECT_GT(image.getPixelAt(p.x, p.y).getGreen(), 40) << p.toString();
    }
    EXPECT_EQ(image.getPixelAt(189, 10), fill);
    EXPECT_EQ(image.getPixelAt(79, 19), image.getPixelAt(40, 19)); // the bottom row stops the lines

    // A column: pressed fills it; the sort triangle points up when sorted
    // forwards (narrow at the top), down when backwards.
    struct Case {
        int flags;
        bool down;
        bool pointsUp, hasTriangle;
    } cases[] = {
        {juce::TableHeaderComponent::sortedForwards, false, true, true},
        {juce::TableHeaderComponent::sortedBackwards, false, false, true},
        {0, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        juce::Image column(juce::Image::ARGB, 100, 20, true);
        {
            juce::Graphics g(column);
            look.drawTableHeaderColumn(g, header, "", 1, 100, 20, false, c.down, c.flags);
        }
        // s = 6; the text's right edge 94; the triangle spans x 86.5..92.5, y 8..12.
        const int high = column.getPixelAt(89, 8).getAlpha(), low = column.getPixelAt(89, 11).getAlpha();
        if (c.hasTriangle) {
            EXPECT_EQ(column.getPixelAt(50, 10).getAlpha(), 0);
            EXPECT_GT(c.pointsUp ? low : high, 100);
            EXPECT_LT(c.pointsUp ? high : low, c.pointsUp ? low : high);
            EXPECT_EQ(column.getPixelAt(89, 5).getAlpha(), 0);
        } else {
            EXPECT_NEAR(column.getPixelAt(50, 10).getAlpha(), 0x88, 2);
            EXPECT_EQ(column.getPixelAt(89, 8), column.getPixelAt(50, 10));
        }
    }
    header.setLookAndFeel(nullptr);
}

TEST(KivLookAndFeelTest, SliderTextBoxesTakeTheSlidersColours)
{
    KivLookAndFeel look;
    struct Case {
        juce::Slider::SliderStyle style;
        bool bar;
    } cases[] = {{juce::Slider::LinearBar, true}, {juce::Slider::LinearBarVertical, true},
                 {juce::Slider::RotaryVerticalDrag, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.style));
        juce::Slider slider(c.style, juce::Slider::NoTextBox);
        slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::red);
        slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::green);
        slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::blue);
        std::unique_ptr<juce::Label> label(look.createSliderTextBox(slider));
        EXPECT_EQ(label->getName(), "n");
        EXPECT_TRUE(label->getText().isEmpty());
        EXPECT_EQ(label->getJustificationType(), juce::Justification::centred);
        EXPECT_EQ(label->getFont().getTypefaceName(), kiv_interface_font("Arial", 14, false).getTypefaceName());
        EXPECT_FLOAT_EQ(label->getFont().getHeight(), 14.0f);
        EXPECT_FALSE(label->getFont().isBold());
        EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colours::red);
        EXPECT_EQ(label->findColour(juce::TextEditor::textColourId), juce::Colours::red);
        EXPECT_EQ(label->findColour(juce::Label::backgroundColourId),
                  c.bar ? juce::Colours::transparentBlack : juce::Colours::green);
        EXPECT_EQ(label->findColour(juce::TextEditor::backgroundColourId),
                  juce::Colours::green.withAlpha(c.bar ? 0.7f : 1.0f));
        EXPECT_EQ(label->findColour(juce::Label::outlineColourId), juce::Colours::blue);
        EXPECT_EQ(label->findColour(juce::TextEditor::outlineColourId), juce::Colours::blue);
    }
}

// Paints one section header 300 x 20 through paint.
juce::Image header_image(const std::function<void(juce::Graphics &)> &paint)
{
    juce::Image image(juce::Image::ARGB, 300, 20, true);
    juce::Graphics g(image);
    paint(g);
    return image;
}

// The darkest brightness over a rectangle: text and triangles are dark on
// the light header.
float darkest(const juce::Image &image, juce::Rectangle<int> area)
{
    float d = 1.0f;
    for (int y = area.getY(); y < area.getBottom(); y++)
        for (int x = area.getX(); x < area.getRight(); x++)
            d = std::min(d, image.getPixelAt(x, y).getBrightness());
    return d;
}

TEST(KivLookAndFeelTest, SectionHeadersOmitRightTextThatWouldMeetTheTitle)
{
    KivLookAndFeel look;
    const juce::Font font = kiv_system_font(12.0f, false);
    struct Case {
        const char *title;
        bool open, rightShown;
    } cases[] = {
        {"Short", true, true},
        {"Short", false, false}, // a closed section shows no right text
        {"A very long section title that runs on and on and on", true, false},
    };
    const auto header = [&](const char *title, bool open, const char *right) {
        return header_image([&](juce::Graphics &g) {
            look.paintSectionHeader(g, 300, 20, false, title, true, open, font, right, true);
        });
    };
    const juce::Rectangle<int> rightEnd(300 - font.getStringWidth("12 items") - 5, 0, 40, 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const juce::Image with = header(c.title, c.open, "12 items"), without = header(c.title, c.open, "");
        bool differs = false;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 300; x++)
                differs = differs || with.getPixelAt(x, y) != without.getPixelAt(x, y);
        EXPECT_EQ(differs, c.rightShown);
        if (c.rightShown) {
            EXPECT_LT(darkest(with, rightEnd), 0.5f);
        }
    }
}

TEST(KivLookAndFeelTest, SectionHeaderBackgroundTriangleAndLines)
{
    KivLookAndFeel look;
    const juce::Font font = kiv_system_font(12.0f, false);
    struct Case {
        bool selected, open, bottomLine;
    } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.selected) + std::to_string(c.open) + std::to_string(c.bottomLine));
        const juce::Image image = header_image([&](juce::Graphics &g) {
            look.paintSectionHeader(g, 300, 20, c.selected, "", true, c.open, font, "", c.bottomLine);
        });
        const juce::Colour line = c.selected ? juce::Colour(153, 153, 153).darker(0.4f) : juce::Colour(153, 153, 153);
        EXPECT_EQ(image.getPixelAt(150, 0), line);
        EXPECT_EQ(image.getPixelAt(150, 19) == line, c.bottomLine);
        // The gradient: light above, darker below, its step at the middle;
        // a selected header is darker all over.
        const juce::Colour upper = image.getPixelAt(150, 5), lower = image.getPixelAt(150, 14);
        EXPECT_GT(upper.getBrightness(), lower.getBrightness());
        EXPECT_EQ(upper.getBrightness() > 0.8f, !c.selected);
        // The triangle in the foreground colour (dark grey, or white on a
        // selected header): open points down (wide above the middle),
        // closed points right (reaching below the middle at its left).
        const juce::Colour aboveMiddle = image.getPixelAt(15, 7), leftBelow = image.getPixelAt(10, 13);
        const juce::Colour foreground = c.selected ? juce::Colours::white : juce::Colour(60, 60, 60);
        const juce::Colour background = image.getPixelAt(40, 7);
        const auto nearer = [](juce::Colour p, juce::Colour a, juce::Colour b) {
            return std::abs(p.getBrightness() - a.getBrightness()) < std::abs(p.getBrightness() - b.getBrightness());
        };
        EXPECT_EQ(nearer(aboveMiddle, foreground, background), c.open);
        EXPECT_EQ(nearer(leftBelow, foreground, background), !c.open);
    }
}

TEST(KivLookAndFeelTest, RowsPaintTheirBackgroundIconsAndTextAfterThem)
{
    KivLookAndFeel look;
    const juce::Font font = kiv_system_font(12.0f, false);
    juce::Image blue(juce::Image::ARGB, 10, 10, true), lime(juce::Image::ARGB, 10, 10, true);
    blue.clear(blue.getBounds(), juce::Colours::blue);
    lime.clear(lime.getBounds(), juce::Colour(0, 255, 0));
    struct Case {
        const char *what;
        bool icon, second;
        int textX;
    } cases[] = {{"no icons", false, false, 0}, {"one icon", true, false, 36}, {"two icons", true, true, 54}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        juce::Image image(juce::Image::ARGB, 300, 30, true);
        {
            juce::Graphics g(image);
            g.setColour(juce::Colours::red); // the row background
            look.paintRowItem(g, 300, 30, true, true, font, c.icon ? blue : juce::Image(), c.second ? &lime : nullptr,
                              "MMMM", "detail", true);
        }
        EXPECT_EQ(image.getPixelAt(2, 2), juce::Colours::red);
        EXPECT_EQ(image.getPixelAt(20, 5), c.icon ? juce::Colours::blue : juce::Colours::red);
        EXPECT_EQ(image.getPixelAt(38, 5), c.second ? juce::Colour(0, 255, 0) : juce::Colours::red);
        // The text, light grey (229) on red, starts at its column, below
        // the icons' top rows.
        const auto lightGreen = [](juce::Colour p) { return p.getGreen() > 150 && p.getBlue() > 150 ? 1 : 0; };
        if (c.textX > 0) {
            EXPECT_EQ(most(image, {c.textX - 16, 0, 16, 30}, lightGreen), 0);
        }
        EXPECT_EQ(most(image, {c.textX, 0, 40, 30}, lightGreen), 1);
        EXPECT_GE(most(image, {c.textX, 0, 60, 30}, green), 220);
        EXPECT_LE(most(image, {c.textX, 0, 300 - c.textX, 30}, green), 229);
        // The detail text follows the bold text.
        const int after = c.textX + font.boldened().getStringWidth("MMMM");
        EXPECT_EQ(most(image, {after + 2, 0, 40, 30}, lightGreen), 1);
    }
}

} // namespace
