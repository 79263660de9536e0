// The look of Kiv's user interface (see lookandfeel.h).
#include "window/lookandfeel.h"

#include "app/sysqueries.h"
#include "files/preferences.h"
#include "files/prefkeys.h"
#include "graphics/fontresolve.h"
#include "graphics/jgraphics_juce.h"
#include "window/caret.h"
#include "kiv.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The classic scroll bar track and the viewport corner share this gradient.
juce::ColourGradient track_gradient(float x2, float y2)
{
    // The end point sets the direction: (width, 0) shades from left to right, (0, height) from top
    // to bottom. The lightest grey lies at 70 percent of the way.
    juce::ColourGradient grad(juce::Colour(242, 242, 242), 0, 0, juce::Colour(239, 239, 239), x2, y2,
                              false);
    grad.addColour(0.7, juce::Colour(253, 253, 253));
    return grad;
}

} // namespace

// The resolver picks the face for the name and weight. The font is then built from that face's own
// family and style names, so no bold flag is set on it.
juce::Font kiv_interface_font(const char *name, float height, bool bold)
{
    const auto *face = kiv::graphics::kiv_font_resolve(name, bold, false);
    return juce::Font(face->family, face->style, height);
}

juce::Font kiv_system_font(float height, bool bold)
{
    // The system font's bold is a face of its own ("Lato Heavy").
    symbol *name = preferences_getsystemfontname_style(bold ? 1 : 0, 0);
    // Bold is false here even for a bold font, because the name already stands for the bold face
    // and would otherwise be made bold twice.
    return kiv_interface_font(name ? name->name : nullptr, height, false);
}

// Runs clockwise from the top left corner, with angles counted from twelve o'clock as JUCE does.
// Each arc joins on to the line before it, so the order of corners matters. The corner size should
// be at most half of the width and height, or the arcs overlap.
void createRoundedPath(juce::Path &path, bool roundTopLeft, bool roundTopRight, bool roundBottomLeft,
                       bool roundBottomRight, float x, float y, float width, float height,
                       float cornerSize)
{
    const float r = cornerSize, d = 2 * r;
    constexpr float pi = juce::MathConstants<float>::pi;
    if (roundTopLeft) {
        // Starts below the corner, on the left edge. Closing the path at the end draws that edge
        // from the bottom corner back up to here.
        path.startNewSubPath(x, y + r);
        path.addArc(x, y, d, d, 3 * pi / 2, 2 * pi);
    } else {
        path.startNewSubPath(x, y);
    }
    if (roundTopRight) {
        path.lineTo(x + width - r, y);
        path.addArc(x + width - d, y, d, d, 0, pi / 2);
    } else {
        path.lineTo(x + width, y);
    }
    if (roundBottomRight) {
        path.lineTo(x + width, y + height - r);
        path.addArc(x + width - d, y + height - d, d, d, pi / 2, pi);
    } else {
        path.lineTo(x + width, y + height);
    }
    if (roundBottomLeft) {
        path.lineTo(x + r, y + height);
        path.addArc(x, y + height - d, d, d, pi, 3 * pi / 2);
    } else {
        path.lineTo(x, y + height);
    }
    path.closeSubPath();
}

// getTooltipBounds sizes the tip's window from this layout and drawTooltip lays the text out
// again. Font, height and the 400 pixel limit must be the same in both, or the text won't fit the
// window.
juce::TextLayout kivLookAndFeelLayoutTooltipText(const juce::String &text)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::centredLeft);
    s.append(text, kiv_system_font(13.0f, false));
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    return layout;
}

KivLookAndFeel::KivLookAndFeel()
{
    setColour(juce::PopupMenu::headerTextColourId, juce::Colours::grey);
    // The slight transparency works together with the semi-transparent window asked for in
    // getMenuWindowFlags.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(198, 198, 198).withAlpha(0.95f));
}

juce::Typeface::Ptr KivLookAndFeel::getTypefaceForFont(const juce::Font &font)
{
    // JUCE's generic sans name finds no face on Linux by itself.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName()) {
        // Bold and italic go into the choice of face, so the new font needs no flags for them. The
        // underline isn't part of a face and is copied over separately.
        const auto *face = kiv::graphics::kiv_font_default_sans(font.isBold(), font.isItalic());
        juce::Font f(face->family, face->style, font.getHeight());
        f.setUnderline(font.isUnderlined());
        return LookAndFeel::getTypefaceForFont(f);
    }
    return LookAndFeel::getTypefaceForFont(font);
}

void KivLookAndFeel::drawButtonBackground(juce::Graphics &g, juce::Button &button, const juce::Colour &,
                                          bool, bool down)
{
    // A button outside any top-level window finds null here and is drawn as in an inactive one.
    auto *window = button.findParentComponentOfClass<juce::TopLevelWindow>();
    const bool active = window && window->isActiveWindow();
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    juce::Path shape;
    // The shape starts at 0.5, so a width one less ends it at half a pixel inside the edge and the
    // 1 pixel outline stays whole. A button joined on its right uses the full width instead, to
    // meet its neighbour.
    const float width = float(right ? button.getWidth() : button.getWidth() - 1);
    // Corners are rounded only on sides without a neighbour, so a row of connected buttons looks
    // like one piece with round ends.
    createRoundedPath(shape, !left, !right, !left, !right, 0.5f, 2.5f, width,
                      float(button.getHeight() - 5), 3.0f);
    juce::Colour top = button.getToggleState() ? juce::Colour(250, 250, 250)
                                               : juce::Colour(202, 202, 202).brighter(0.5f);
    juce::Colour bottom = top.darker(0.3f);
    // A pressed button has the same two colours upside down, which makes it look sunk in.
    if (down)
        std::swap(top, bottom);
    if (!active) {
        top = top.brighter(0.4f);
        bottom = bottom.brighter(0.4f);
    }
    g.setGradientFill(juce::ColourGradient(top, 0, 0, bottom, 0, float(button.getHeight() - 6), false));
    g.fillPath(shape);
    g.setColour(juce::Colour(0x4c000000));
    g.strokePath(shape, juce::PathStrokeType(1.0f));
}

// True means overlay bars. A preference of 0 gives them, 2 follows the system's setting, where 0
// also means overlay, and other values give classic bars. The preference is read at each call, and
// both the width and the drawing of the bars depend on it.
bool KivLookAndFeel::getViewportMouseoverScrollMode() const
{
    long mode = preferences_getlong("setscrollbarmode");
    if (mode == 2)
        mode = cocoa_utils_getscrollbarpreference() == 0 ? 0 : 1;
    return mode == 0;
}

// Must agree with the sizes in drawScrollbar: an overlay thumb of 7 with 2 on either side makes
// 11, and a classic one has an inset of 4, a thumb of 8 and 3 left over, which makes 15.
int KivLookAndFeel::getDefaultScrollbarWidth()
{
    return getViewportMouseoverScrollMode() ? 11 : 15;
}

void KivLookAndFeel::drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int width,
                                   int height, bool vertical, int thumbStart, int thumbSize, bool,
                                   bool isMouseDown)
{
    const bool overlay = getViewportMouseoverScrollMode();
    const int inset = overlay ? 2 : 4, thickness = overlay ? 7 : 8;
    juce::Path thumb;
    // The thumb is drawn 4 pixels short at both ends: a start of 20 and a size of 50 cover 24 to
    // 66. With no thumb the path stays empty.
    if (thumbSize > 0) {
        if (vertical)
            thumb.addRoundedRectangle(float(x + inset), float(thumbStart + 4), float(thickness),
                                      float(thumbSize - 8), 4.0f);
        else
            thumb.addRoundedRectangle(float(thumbStart + 4), float(y + inset), float(thumbSize - 8),
                                      float(thickness), 4.0f);
    }
    if (!overlay) {
        // The shading runs across the bar, not along it, so a vertical bar is shaded from left to
        // right.
        g.setGradientFill(vertical ? track_gradient(float(width), 0) : track_gradient(0, float(height)));
        g.fillRect(0, 0, width, height);
        g.setColour(juce::Colour(228, 228, 228));
        // A line on the edge towards the content: left of a vertical bar, on top of a horizontal
        // one.
        if (vertical)
            g.drawLine(0, 0, 0, float(height), 1.0f);
        else
            g.drawLine(0, 0, float(width), 0, 1.0f);
        // When everything is in view the classic track stays visible but gets no thumb.
        if (bar.getRangeLimit().getLength() > bar.getCurrentRangeSize()) {
            g.setColour(juce::Colour(195, 195, 195));
            g.fillPath(thumb);
        }
        return;
    }
    // An overlay bar has no track, so the content shows through. The thin white outline keeps the
    // grey thumb visible on dark content.
    g.setColour(juce::Colour(115, 115, 115).withAlpha(isMouseDown ? 0.67f : 0.6f));
    g.fillPath(thumb);
    g.setColour(juce::Colours::white.withAlpha(0.92f));
    g.strokePath(thumb, juce::PathStrokeType(0.4f));
}

void KivLookAndFeel::drawViewportCorner(juce::Graphics &g, int x, int y, int width, int height) const
{
    // The origin is moved below; without the saved state the caller would go on drawing at the
    // wrong place.
    juce::Graphics::ScopedSaveState save(g);
    g.setOrigin(x, y);
    const float w = float(width), h = float(height);
    juce::Path upper, lower;
    // The corner is split along its diagonal. The upper triangle touches the vertical bar and is
    // shaded from left to right like it; the lower one touches the horizontal bar and is shaded
    // from top to bottom. Each bar so runs on into the corner without a seam.
    upper.addTriangle(0, 0, w, 0, w, h);
    lower.addTriangle(0, 0, 0, h, w, h);
    g.setGradientFill(track_gradient(w, 0));
    g.fillPath(upper);
    g.setGradientFill(track_gradient(0, h));
    g.fillPath(lower);
}

void KivLookAndFeel::drawPopupMenuBackground(juce::Graphics &g, int width, int height)
{
    if (drawPopupMenuBackgroundIsInToolbar) {
        const juce::Colour top(202, 202, 202);
        // In a toolbar the gradient is measured on the clip area and the whole of it is filled,
        // with square corners.
        g.setGradientFill(juce::ColourGradient(top, 0, 0, top.darker(0.3f), 0,
                                               float(g.getClipBounds().getHeight() - 1), false));
        g.fillAll();
        return;
    }
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    // The corners outside the rounding are left unpainted, so the menu's window has to be
    // semi-transparent.
    g.fillRoundedRectangle(0, 0, float(width), float(height), 3.0f);
}

void KivLookAndFeel::drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area,
                                       bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                       bool hasSubMenu, const juce::String &text,
                                       const juce::String &shortcutText, const juce::Drawable *icon,
                                       const juce::Colour *textColour)
{
    // All that follows is drawn relative to the item's own top left corner; the saved state undoes
    // this for the next item.
    juce::Graphics::ScopedSaveState save(g);
    g.setOrigin(area.getPosition());
    const int width = area.getWidth(), height = area.getHeight();
    const float cy = float(height) / 2;
    if (isSeparator) {
        // A dark line with a light one just below it looks like a groove.
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(5.5f, cy, float(width) - 5.5f, cy, 1.0f);
        g.setColour(juce::Colour(0x66ffffff));
        g.drawLine(5.5f, cy + 1, float(width) - 5.5f, cy + 1, 1.0f);
        return;
    }
    juce::Colour colour;
    // The highlight's text colour wins over a colour set on the item, which might not be readable
    // on the highlighted background.
    if (isHighlighted) {
        const juce::Colour c = findColour(juce::PopupMenu::highlightedBackgroundColourId);
        g.setGradientFill(juce::ColourGradient(c, 0, 0, c.darker(0.3f), 0, float(height - 2), false));
        g.fillRect(1, 1, width - 2, height - 2);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    } else {
        colour = textColour ? *textColour : findColour(juce::PopupMenu::textColourId);
    }
    // An inactive item is drawn at opacity 0.3.
    g.setColour(isActive ? colour : colour.withMultipliedAlpha(0.3f));
    juce::Font font = getPopupMenuFont();
    // Keeps the text inside low rows: at a height of 13 the 14 point font is reduced to 10.
    if (font.getHeight() > float(height) / 1.3f)
        font.setHeight(float(height) / 1.3f);
    g.setFont(font);
    // The margin for the icon or tick is as wide as the row is high unless a border is set.
    // getIdealPopupMenuItemSize uses the same rule, so change both together.
    const int left = menuItemLeftBorder ? menuItemLeftBorder : height;
    // Icon and tick share the margin, and an item with an icon shows no tick. The icon is only
    // ever scaled down, and gets its own opacity because the colour set above doesn't apply to it.
    if (icon) {
        icon->drawWithin(g, juce::Rectangle<float>(2, 2, float(left - 4), float(height - 4)),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         isActive ? 1.0f : 0.3f);
    } else if (isTicked) {
        const juce::Path tick = getTickShape(1.0f);
        const float ascent = font.getAscent();
        // The tick is fitted to the height of the text's ascent and centred on the row.
        g.fillPath(tick, tick.getTransformToScaleToFit(2, cy - ascent / 2, float(left - 4), ascent, true));
    }
    // One line, which may be squeezed to 70 percent of its width before it is cut off.
    g.drawFittedText(text, left, 0, width - 4 - left, height, juce::Justification::centredLeft, 1, 0.7f);
    // Uses the same area as the text, but set against the right edge at three quarters of the
    // size. Nothing here keeps a long text and its shortcut apart.
    if (shortcutText.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutText, left, 0, width - 8 - left, height, juce::Justification::centredRight, true);
    }
    if (hasSubMenu) {
        // The arrow's size comes from the menu font before any reduction, its position from the
        // row: at 200 by 20 its left side is at 188.
        const float a = 0.6f * getPopupMenuFont().getAscent();
        const float ax = float(width) - 0.6f * float(height);
        juce::Path arrow;
        arrow.addTriangle(ax, cy - a / 2, ax, cy + a / 2, ax + 0.6f * a, cy);
        g.fillPath(arrow);
    }
}

juce::Font KivLookAndFeel::getPopupMenuFont()
{
    return kiv_system_font(14.0f, true);
}

void KivLookAndFeel::getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator,
                                               int standardHeight, int &width, int &height)
{
    if (isSeparator) {
        // A separator's width is only a minimum for the menu; its height is half a normal row, or
        // 10 when no standard height is given.
        width = 50;
        height = standardHeight > 0 ? standardHeight / 2 : 10;
        return;
    }
    juce::Font font = getPopupMenuFont();
    if (standardHeight > 0) {
        // With a standard height of 18 the text is measured at 12 instead of 14.
        if (font.getHeight() > float(standardHeight) / 1.5f)
            font.setHeight(float(standardHeight) / 1.5f);
        height = standardHeight;
    } else {
        // Halves to even, as the menus were measured.
        height = int(std::nearbyint(double(font.getHeight()) * menuItemHeightRatio));
    }
    // The margin is counted on both sides, which leaves room for the submenu arrow. It may depend
    // on height, so height has to be set before this line.
    width = font.getStringWidth(text) + 2 * (menuItemLeftBorder ? menuItemLeftBorder : height);
}

// The semi-transparent window lets drawPopupMenuBackground show round corners and a background
// that isn't quite opaque.
int KivLookAndFeel::getMenuWindowFlags()
{
    return juce::ComponentPeer::windowHasDropShadow | juce::ComponentPeer::windowIsSemiTransparent;
}

// The tip goes to the side of the pointer with more room. With the area's centre at 960, a pointer
// at 100 puts the left edge at 124, while one at 1500 and a tip 108 wide put it at 1380. What
// still sticks out is pushed back inside at the end.
juce::Rectangle<int> KivLookAndFeel::getTooltipBounds(const juce::String &text, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> parentArea)
{
    const juce::TextLayout layout = kivLookAndFeelLayoutTooltipText(text);
    // The padding is 4 pixels left and right and 2 above and below; drawTooltip produces it by
    // centring the text.
    const int w = int(layout.getWidth() + 8.0f), h = int(layout.getHeight() + 4.0f);
    // Below and right of the pointer, kept inside the area as JUCE's own do.
    return juce::Rectangle<int>(screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12)
                                                                      : screenPos.x + 24,
                                screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6)
                                                                      : screenPos.y + 6,
                                w, h)
        .constrainedWithin(parentArea);
}

void KivLookAndFeel::drawTooltip(juce::Graphics &g, const juce::String &text, int width, int height)
{
    g.fillAll(findColour(juce::TooltipWindow::backgroundColourId));
    juce::AttributedString s;
    s.setJustification(juce::Justification::centredLeft);
    s.append(text, kiv_system_font(13.0f, false), findColour(juce::TooltipWindow::textColourId));
    juce::TextLayout layout;
    // The width limit has to stay that of kivLookAndFeelLayoutTooltipText, or lines would break
    // elsewhere than they were measured.
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    const float w = layout.getWidth(), h = layout.getHeight();
    layout.draw(g, juce::Rectangle<float>((float(width) - w) / 2, (float(height) - h) / 2, w, h));
}

void KivLookAndFeel::drawResizableWindowBorder(juce::Graphics &g, int w, int h,
                                               const juce::BorderSize<int> &border, juce::ResizableWindow &)
{
    // Only the top thickness is used, for all four sides. The stroke is centred on its path, so
    // the rectangle is moved in by half: a border of 4 starts at 2 and covers 0 to 4.
    const float b = float(border.getTop());
    g.setColour(juce::Colours::darkgrey);
    g.drawRoundedRectangle(b / 2, b / 2, float(w) - b, float(h) - b, 15.0f, b);
}

int KivLookAndFeel::getTabButtonBestWidth(juce::TabBarButton &button, int depth)
{
    const juce::String name = button.getButtonText().trim();
    // This font is for measuring only; drawTabButtonText draws with the system font at 12.6.
    const juce::Font font = kiv_interface_font("Lucida Grande", 13.6f, true);
    int width = font.getStringWidth(name) + 2 * getTabButtonOverlap(depth) + 30;
    // Short names get a common minimum, but a name of one character may stay narrower. A text 20
    // wide with no overlap makes 50 and is raised to 60.
    if (width < 60 && name.length() > 1)
        width = 60;
    return width;
}

void KivLookAndFeel::paintBarBackground(juce::Graphics &g, int width, int height, bool, bool) const
{
    juce::Colour first, second;
    // The same colours and edge lines as an inactive tab in fillTabButtonShape, so that tabs and
    // the empty part of the bar look like one strip. Keep the two in step.
    jcolor_getjucecolors(gensym("patcher_inactive_tab"), &first, &second);
    g.setGradientFill(juce::ColourGradient(first, 0, 0, second, 0, float(height), false));
    g.fillAll();
    g.setColour(juce::Colour(149, 149, 149));
    g.drawLine(0, 1, float(width), 1, 1.0f);
    g.setColour(juce::Colour(83, 88, 95));
    g.drawLine(0, float(height - 1), float(width), float(height - 1), 1.0f);
}

// Toolbars share the look of the tab bar; the vertical and last flags make no difference to it.
void KivLookAndFeel::paintToolbarBackground(juce::Graphics &g, int width, int height, juce::Toolbar &)
{
    paintBarBackground(g, width, height, false, false);
}

juce::CaretComponent *KivLookAndFeel::createCaretComponent(juce::Component *keyFocusOwner)
{
    // The caller owns the caret and deletes it, as JUCE expects of its create methods.
    return new kiv::window::KivCaretComponent(keyFocusOwner);
}

juce::Label *KivLookAndFeel::createSliderTextBox(juce::Slider &slider)
{
    auto *label = new juce::Label("n", {});
    label->setJustificationType(juce::Justification::centred);
    label->setFont(kiv_interface_font("Arial", 14.0f, false));
    const auto style = slider.getSliderStyle();
    // In the bar styles the text box lies over the bar itself. The label's background is then
    // transparent, and the editor's only partly opaque, so that the bar remains visible.
    const bool bar = style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical;
    const juce::Colour text = slider.findColour(juce::Slider::textBoxTextColourId);
    const juce::Colour background = slider.findColour(juce::Slider::textBoxBackgroundColourId);
    const juce::Colour outline = slider.findColour(juce::Slider::textBoxOutlineColourId);
    label->setColour(juce::Label::textColourId, text);
    label->setColour(juce::Label::backgroundColourId, bar ? juce::Colours::transparentBlack : background);
    label->setColour(juce::Label::outlineColourId, outline);
    // Editor colours are set on the label because JUCE's label passes its explicit colours on to
    // the editor it opens.
    label->setColour(juce::TextEditor::textColourId, text);
    label->setColour(juce::TextEditor::backgroundColourId, background.withAlpha(bar ? 0.7f : 1.0f));
    label->setColour(juce::TextEditor::outlineColourId, outline);
    return label;
}

// The shape is built at the origin; drawTabButton moves it to the active area afterwards. Adding
// the position here as well would shift the tab twice.
void KivLookAndFeel::createTabButtonShape(juce::TabBarButton &button, juce::Path &path, bool, bool)
{
    const auto area = button.getActiveArea();
    path.addRectangle(0.0f, 0.0f, float(area.getWidth()), float(area.getHeight()));
}

void KivLookAndFeel::fillTabButtonShape(juce::TabBarButton &button, juce::Graphics &g, const juce::Path &path,
                                        bool, bool)
{
    const bool front = button.isFrontTab();
    // All edges are taken from the path's bounds, which by now include the move to the active
    // area.
    const auto b = path.getBounds();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    juce::Colour first, second;
    jcolor_getjucecolors(gensym(front ? "patcher_active_tab" : "patcher_inactive_tab"), &first, &second);
    g.setGradientFill(juce::ColourGradient(first, x, y, second, x, y + h, false));
    g.fillPath(path);
    g.setColour(juce::Colour(149, 149, 149));
    g.drawLine(x, y + 1, x + w, y + 1, 1.0f);
    // Tabs behind the front one are parted by a line on their right.
    if (!front)
        g.drawLine(x + w, y + 3, x + w, y + h - 3, 1.0f);
    g.setColour(juce::Colour(83, 88, 95));
    g.drawLine(x, y + h - 1, x + w, y + h - 1, 1.0f);
}

void KivLookAndFeel::drawTabButtonText(juce::TabBarButton &button, juce::Graphics &g, bool, bool)
{
    // With no overlap and no extra components the text has the whole button.
    const auto area = button.getActiveArea().toFloat();
    // Length is measured along the text and depth across it. On a side bar the two are swapped, as
    // the text runs along the button's height.
    float length = area.getWidth(), depth = area.getHeight();
    juce::AffineTransform t;
    switch (button.getTabbedButtonBar().getOrientation()) {
    case juce::TabbedButtonBar::TabsAtLeft:
        std::swap(length, depth);
        // A quarter turn to the left and then a move to the bottom left corner makes the text read
        // upwards. The turn has to come first, because it goes around the origin.
        t = t.rotated(juce::MathConstants<float>::pi * -0.5f).translated(area.getX(), area.getBottom());
        break;
    case juce::TabbedButtonBar::TabsAtRight:
        std::swap(length, depth);
        // The mirror case: a quarter turn to the right, starting from the top right corner, so the
        // text reads downwards.
        t = t.rotated(juce::MathConstants<float>::pi * 0.5f).translated(area.getRight(), area.getY());
        break;
    default:
        t = t.translated(area.getX(), area.getY());
        break;
    }
    juce::Font font = kiv_system_font(12.6f, true);
    // The underline marks the tab that has the keyboard focus.
    font.setUnderline(button.hasKeyboardFocus(false));
    juce::Graphics::ScopedSaveState save(g);
    g.addTransform(t);
    g.setFont(font);
    g.setColour(button.isFrontTab() ? juce::Colours::white : juce::Colour(212, 213, 216));
    // One line for every 12 pixels of depth, and at least one: a depth of 20 gives one line, 24
    // gives two.
    g.drawFittedText(button.getButtonText().trim(), 0, 0, int(length), int(depth), juce::Justification::centred,
                     std::max(1, int(depth) / 12), 0.7f);
}

void KivLookAndFeel::drawTabButton(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver,
                                   bool isMouseDown)
{
    // The shape is built, moved to the active area and filled, and the text goes on last, since
    // the fill would cover it.
    juce::Path shape;
    createTabButtonShape(button, shape, isMouseOver, isMouseDown);
    const auto area = button.getActiveArea();
    shape.applyTransform(juce::AffineTransform::translation(float(area.getX()), float(area.getY())));
    fillTabButtonShape(button, g, shape, isMouseOver, isMouseDown);
    drawTabButtonText(button, g, isMouseOver, isMouseDown);
}

// Returns a new button that the caller owns.
juce::Button *KivLookAndFeel::createTabBarExtrasButton()
{
    // Drawn in a 100 x 100 frame: a pale disc, and over it a circle with a
    // plus cut out of it.
    juce::Path disc;
    // The disc reaches 10 units past the frame on every side and so shows as a pale rim around the
    // circle.
    disc.addEllipse(-10.0f, -10.0f, 120.0f, 120.0f);
    juce::DrawablePath background;
    background.setPath(disc);
    background.setFill(juce::Colour(0x99ffffff));

    juce::Path sign;
    sign.addEllipse(0.0f, 0.0f, 100.0f, 100.0f);
    // The plus is made of three parts that touch but don't overlap. Under the winding rule set
    // below, an overlap would count as filled again and leave a spot in the middle of the hole.
    sign.addRectangle(22.0f, 43.0f, 56.0f, 14.0f);
    sign.addRectangle(43.0f, 22.0f, 14.0f, 21.0f);
    sign.addRectangle(43.0f, 57.0f, 14.0f, 21.0f);
    // With the even-odd rule an area inside both the circle and a bar is left empty, which is what
    // cuts the plus out.
    sign.setUsingNonZeroWinding(false);
    juce::DrawablePath plus;
    plus.setPath(sign);

    // The sign is refilled on each call and then copied, so the two images don't affect each
    // other. release() hands the copies to the composite, which deletes its children.
    auto image = [&](juce::Colour signColour) {
        plus.setFill(signColour);
        juce::DrawableComposite composite;
        composite.addAndMakeVisible(background.createCopy().release());
        composite.addAndMakeVisible(plus.createCopy().release());
        return composite;
    };
    // Black at about 35 percent, and at 80 percent under the mouse, so the sign darkens when
    // pointed at.
    const juce::DrawableComposite normal = image(juce::Colour(0x59000000));
    const juce::DrawableComposite over = image(juce::Colour(0xcc000000));
    auto *button = new juce::DrawableButton("tabs", juce::DrawableButton::ImageFitted);
    // JUCE's button makes its own copies of the images, so the local ones may go when this method
    // returns.
    button->setImages(&normal, &over);
    return button;
}

void KivLookAndFeel::drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header)
{
    juce::Colour fill;
    jcolor_getjucecolor(gensym("toolbar_background_active"), &fill);
    g.fillAll(fill);
    const int width = header.getWidth(), height = header.getHeight();
    g.setColour(juce::Colours::white.withAlpha(0.2f));
    g.fillRect(0, height - 1, width, 1);
    // Visible columns only, with a line at the right end of each. The lines stop one pixel above
    // the bottom one, as the translucent white would be brighter where they cross.
    for (int i = 0, n = header.getNumColumns(true); i < n; i++)
        g.fillRect(header.getColumnPosition(i).getRight() - 1, 0, 1, height - 1);
}

void KivLookAndFeel::drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &,
                                           const juce::String &columnName, int, int width, int height, bool,
                                           bool isMouseDown, int columnFlags)
{
    // Translucent, so that the background drawn for the whole header stays visible under a pressed
    // column.
    if (isMouseDown)
        g.fillAll(juce::Colour(0x8899aadd));
    int right = width - 6;
    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards) {
        const float s = float(height) * 0.3f;
        // Swapping 0.4 and 0.6 turns the arrow over. At a height of 20, forwards has its tip at 8
        // and base at 12, pointing up; backwards has them at 12 and 8, pointing down.
        const float top = float(height) * (forwards ? 0.4f : 0.6f);
        const float bottom = float(height) - top;
        const float left = float(right) - 1.25f * s;
        juce::Path arrow;
        arrow.addTriangle(left, bottom, left + s / 2, top, left + s, bottom);
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.fillPath(arrow);
        // The text area now ends where the arrow begins. In a column 100 wide and 20 high the
        // arrow starts at 86.5, so the name has from 8 to 86.
        right = int(left);
    }
    g.setFont(kiv_system_font(14.0f, true));
    g.setColour(juce::Colour(225, 225, 225));
    g.drawFittedText(columnName, 8, 0, right - 8, height, juce::Justification::centredLeft, 1, 0.7f);
}

void KivLookAndFeel::paintRowItem(juce::Graphics &g, int width, int height, bool, bool, const juce::Font &font,
                                  const juce::Image &icon, const juce::Image *secondIcon,
                                  const juce::String &text, const juce::String &detailText,
                                  bool dashSeparator) const
{
    g.fillRect(0, 0, width, height); // in the row colour the caller set
    g.setColour(juce::Colour(229, 229, 229));
    // The text starts after the last icon drawn: at 0 without icons, at 36 after the first and at
    // 54 after the second. The second keeps its place at 36 even when the first is missing.
    int x = 0;
    if (icon.isValid()) {
        g.drawImageAt(icon, 18, 4);
        x = 36;
    }
    if (secondIcon && secondIcon->isValid()) {
        g.drawImageAt(*secondIcon, 36, 4);
        x = 54;
    }
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(text, x, 0, width - x, height, juce::Justification::centredLeft, true);
    if (detailText.isNotEmpty()) {
        // Measured in the bold font the text was drawn with; the plain one would give too small a
        // width and the detail would run into the text.
        const int after = x + bold.getStringWidth(text);
        g.setFont(font);
        g.drawText((dashSeparator ? " - " : " ") + detailText, after, 0, width - after, height,
                   juce::Justification::centredLeft, true);
    }
}

void KivLookAndFeel::fillHeaderBackground(juce::Graphics &g, int width, int height, bool isSelected,
                                          bool drawBottomLine) const
{
    juce::Colour top(236, 237, 250), upper(225, 228, 243), lower(219, 221, 239), bottom(189, 192, 212),
        line(153, 153, 153);
    // Goes through pointers so that the colours themselves change. All five are darkened alike,
    // which keeps the shading of a selected header the same.
    if (isSelected)
        for (juce::Colour *c : {&top, &upper, &lower, &bottom, &line})
            *c = c->darker(0.4f);
    juce::ColourGradient grad(top, 0, 0, bottom, 0, float(height - 1), false);
    // Two stops this close together make a visible step halfway down instead of a smooth change:
    // at a height of 21 it lies between 10 and 10.2.
    grad.addColour(0.5, upper);
    grad.addColour(0.51, lower);
    g.setGradientFill(grad);
    g.fillAll();
    g.setColour(line);
    g.fillRect(0, 0, width, 1);
    if (drawBottomLine)
        g.fillRect(0, height - 1, width, 1);
}

void KivLookAndFeel::paintSectionHeader(juce::Graphics &g, int width, int height, bool isSelected,
                                        const juce::String &title, bool hasTriangle, bool isOpen,
                                        const juce::Font &font, const juce::String &rightText,
                                        bool drawBottomLine) const
{
    // Comes first, because it fills the whole area and would cover the triangle and the title.
    fillHeaderBackground(g, width, height, isSelected, drawBottomLine);
    const juce::Colour foreground = isSelected ? juce::Colours::white : juce::Colour(60, 60, 60);
    if (hasTriangle)
        drawDisclosureTriangle(g, foreground, width, height, isOpen, false);
    // With a triangle, whose right end is at 18 at most, the title starts at 23 and so stays clear
    // of it.
    const int x = hasTriangle ? 23 : 4;
    g.setColour(foreground);
    g.setFont(font);
    g.drawText(title, x, 0, width - x, height, juce::Justification::centredLeft, true);
    if (isOpen && rightText.isNotEmpty()) {
        // At a width of 200, a right text of 40 starts at 155. A title 80 wide after a triangle
        // ends at 103, so both are shown; one of 132 or more would hide the right text.
        const int rw = font.getStringWidth(rightText), tw = font.getStringWidth(title);
        // Never over the title: it is left out where they would meet.
        if (tw + x < width - rw - 5)
            g.drawText(rightText, width - rw - 5, 0, rw + 5, height, juce::Justification::centredLeft, true);
    }
}

void KivLookAndFeel::drawDisclosureTriangle(juce::Graphics &g, juce::Colour colour, int, int height, bool isOpen,
                                            bool)
{
    // Open points down and closed points right. Both are centred on 13.5 across and on the middle
    // of the row, so the triangle seems to turn in place.
    const float cy = float(height) / 2;
    juce::Path triangle;
    if (isOpen)
        triangle.addTriangle(9.0f, cy - 4, 13.5f, cy + 4, 18.0f, cy - 4);
    else
        triangle.addTriangle(10.0f, cy - 4.5f, 17.0f, cy, 10.0f, cy + 4.5f);
    g.setColour(colour);
    g.fillPath(triangle);
}
