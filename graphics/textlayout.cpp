// Text layouts over JUCE's glyph arrangement, and text drawn at a
// context's current point. No shaping and no bidirectional text: glyphs
// follow the characters, kerned only by the faces' 'kern' tables.
#include <algorithm>

#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"

namespace {

// Only the low seven bits of a justification are JUCE's flags.
constexpr long kJustificationBits = 0x7f;
// The bits that make the laid-out block be placed in the box afterwards.
constexpr long kFittedBits = JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM |
                             JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED |
                             JGRAPHICS_TEXT_JUSTIFICATION_HJUSTIFIED;

// Draws the glyphs with the graphics object's current fill, through the
// transform unless it is the identity.
void draw_glyphs(const juce::GlyphArrangement &ga, juce::Graphics &gfx,
                 const juce::AffineTransform &m)
{
    if (m.isIdentity())
        ga.draw(gfx);
    else
        ga.draw(gfx, m);
}

// The index range [start, end) of glyphs that start and count select.
std::pair<int, int> glyph_range(int n, long start, long count)
{
    const long s = std::clamp(start, 0L, long(n));
    const long e = count < 0 ? n : std::clamp(s + count, s, long(n));
    return {int(s), int(e)};
}

// The text as one line in the state's font from the current point (user
// space), which is written to x and y.
juce::GlyphArrangement line_at_current_point(t_jgraphics *g, const char *utf8, double &x,
                                             double &y)
{
    jgraphics_get_current_point(g, &x, &y);
    return kiv::graphics::line_glyphs(g->state->font.font, utf8, float(x), float(y));
}

// Moves the current point past a line of glyphs laid out from (x, y).
void advance_point(t_jgraphics *g, const juce::GlyphArrangement &ga, double x, double y)
{
    const double w = ga.getNumGlyphs() > 0 ? ga.getBoundingBox(0, -1, true).getWidth() : 0.0;
    jgraphics_move_to(g, x + w, y);
}

} // namespace

struct _jtextlayout {
    juce::GlyphArrangement glyphs;
    _jrgba colour{0, 0, 0, 1};
};

extern "C" {

t_jtextlayout *jtextlayout_create(void)
{
    return new _jtextlayout;
}

t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *, const _jrgba *)
{
    return jtextlayout_create();
}

void jtextlayout_destroy(t_jtextlayout *layout)
{
    delete layout;
}

void jtextlayout_set(t_jtextlayout *layout, const char *utf8, t_jfont *font, double x, double y,
                     double width, double height, long justification, long flags)
{
    if (!layout)
        return;
    juce::GlyphArrangement &ga = layout->glyphs;
    ga.clear();
    // JUCE would still lay text out in an empty box.
    if (width == 0 || height == 0 || !font)
        return;
    const long j = justification & kJustificationBits;
    bool fitted = (j & kFittedBits) != 0;
    const float baseline = fitted ? 0.0f : float(jgraphics_round(y + font->font.getAscent()));
    const float left = float(jgraphics_round(x));
    const juce::String text = juce::String::fromUTF8(utf8 ? utf8 : "");
    if (flags & JGRAPHICS_TEXTLAYOUT_NOWRAP) {
        ga.addCurtailedLineOfText(font->font, text, left, baseline, float(width),
                                  (flags & JGRAPHICS_TEXTLAYOUT_USEELLIPSIS) != 0);
        fitted = fitted || j != JGRAPHICS_TEXT_JUSTIFICATION_LEFT;
    } else {
        ga.addJustifiedText(font->font, text, left, baseline, float(width),
                            juce::Justification(int(j)));
    }
    if (fitted && ga.getNumGlyphs() > 0)
        ga.justifyGlyphs(0, ga.getNumGlyphs(), left, float(jgraphics_round(y)), float(width),
                         float(height), juce::Justification(int(j)));
}

void jtextlayout_settext(t_jtextlayout *layout, const char *utf8, t_jfont *font)
{
    if (!layout)
        return;
    layout->glyphs.clear();
    if (font)
        layout->glyphs = kiv::graphics::line_glyphs(font->font, utf8, 0, 0);
}

void jtextlayout_settextcolor(t_jtextlayout *layout, const _jrgba *color)
{
    if (layout && color)
        layout->colour = *color;
}

void jtextlayout_measuretext(t_jtextlayout *layout, long start, long count,
                             long includewhitespace, double *width, double *height,
                             long *numlines)
{
    double w = 0, h = 0;
    long lines = 0;
    if (layout) {
        juce::GlyphArrangement &ga = layout->glyphs;
        const auto [s, e] = glyph_range(ga.getNumGlyphs(), start, count);
        if (e > s) {
            const juce::Rectangle<float> box =
                ga.getBoundingBox(s, e - s, includewhitespace != 0);
            w = box.getWidth();
            h = box.getHeight();
            for (int i = s; i < e; i++)
                if (i == s || ga.getGlyph(i).getBaselineY() != ga.getGlyph(i - 1).getBaselineY())
                    lines++;
        }
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (numlines)
        *numlines = lines;
}

void jtextlayout_draw(t_jtextlayout *layout, t_jgraphics *g)
{
    if (!layout || !g)
        return;
    const juce::AffineTransform m = kiv::graphics::user_to_output(g->state);
    jgraphics_save(g);
    const _jrgba &c = layout->colour;
    jgraphics_set_source_rgba(g, c.red, c.green, c.blue, c.alpha);
    if (juce::Graphics *gfx = kiv::graphics::context_graphics(g)) {
        gfx->setColour(g->state->colour);
        draw_glyphs(layout->glyphs, *gfx, m);
    }
    jgraphics_restore(g);
}

long jtextlayout_getnumchars(t_jtextlayout *layout)
{
    return layout ? layout->glyphs.getNumGlyphs() : 0;
}

long jtextlayout_getcharbox(t_jtextlayout *layout, long index, _jrect *rect)
{
    if (!layout || !rect || index < 0 || index >= layout->glyphs.getNumGlyphs())
        return -1;
    const juce::PositionedGlyph &glyph = layout->glyphs.getGlyph(int(index));
    rect->x = glyph.getLeft();
    rect->y = glyph.getTop(); // the baseline less the font's ascent
    rect->width = glyph.getRight() - glyph.getLeft();
    rect->height = glyph.getBottom() - glyph.getTop();
    return 0;
}

long jtextlayout_getchar(t_jtextlayout *layout, long index, long *uchar)
{
    if (!layout || !uchar || index < 0 || index >= layout->glyphs.getNumGlyphs())
        return -1;
    *uchar = long(layout->glyphs.getGlyph(int(index)).getCharacter());
    return 0;
}

t_jpath *jtextlayout_createpath(t_jtextlayout *layout)
{
    auto *p = new _jpath;
    if (layout)
        layout->glyphs.createPath(p->path);
    return p;
}

void jgraphics_show_text(t_jgraphics *g, const char *utf8)
{
    if (!g)
        return;
    double x = 0, y = 0;
    const juce::GlyphArrangement ga = line_at_current_point(g, utf8, x, y);
    if (juce::Graphics *gfx = kiv::graphics::context_graphics(g)) {
        if (!g->state->source || kiv::graphics::apply_source(*gfx, g->state, 1.0))
            ga.draw(*gfx, kiv::graphics::user_to_output(g->state));
    }
    advance_point(g, ga, x, y);
}

void jgraphics_text_path(t_jgraphics *g, const char *utf8)
{
    if (!g)
        return;
    double x = 0, y = 0;
    const juce::GlyphArrangement ga = line_at_current_point(g, utf8, x, y);
    juce::Path outlines;
    ga.createPath(outlines);
    g->path.addPath(outlines, g->state->user);
    advance_point(g, ga, x, y);
}

} // extern "C"
