// The sketch's text: drawn not by GL but by the drawing interface on a
// surface over the same pixel memory, at the pen's screen position, and
// measured by the same context.
#include "graphics/sketch_internal.h"

#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_text.h"
#include "graphics/limits.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using kiv::sketch::gl;
using kiv::sketch::sym;

namespace {

// The message's atoms as one line of text; empty without atoms.
class Text {
public:
    Text(long ac, atom *av)
    {
        long size = 0;
        if (ac > 0 && av)
            atom_gettext(ac, av, &size, &text_, ATOM_GETTEXT_SYM_NO_ESCAPE);
    }
    ~Text() { sysmem_freeptr(text_); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    const char *c_str() const { return text_ ? text_ : ""; }

private:
    char *text_ = nullptr;
};

// How far from the buffer text may start or end, in buffer pixels. The
// drawing interface's rasteriser works in 24.8 fixed point: glyphs past
// 2^23 overflow it, and text this far out cannot reach any buffer.
constexpr double kTextReach = 1 << 20;

bool within_reach(double v)
{
    return std::fabs(v) <= kTextReach;
}

long m_font(t_sketch *x, symbol *, long ac, atom *av)
{
    symbol *name = kiv::sketch::name(ac, av, 0);
    x->font = !name || name == sym("Sans Serif") ? sym("Geneva") : name;
    return 0;
}

long m_fontsize(t_sketch *x, symbol *, long ac, atom *av)
{
    using kiv::graphics::limits::kSketchFontSizeMax;
    x->fontsize = std::clamp(kiv::sketch::num(ac, av, 0, 9), 1.0f, float(kSketchFontSizeMax));
    return 0;
}

long m_textalign(t_sketch *x, symbol *, long ac, atom *av)
{
    for (long i = 0; i < 2 && i < ac; i++) {
        symbol *s = kiv::sketch::name(ac, av, i);
        x->textalign[i] = s ? s : sym("");
    }
    return 0;
}

long m_text(t_sketch *x, symbol *, long ac, atom *av)
{
    sketch_glend(x);
    if (!x->context || !x->context->glcontext)
        return 0;
    const double pen[3] = {x->pen[0], x->pen[1], x->pen[2]};
    double screen[3];
    if (sketch_doworldtoscreen(x, pen, screen) != 0)
        return 0;
    const double s = kiv::sketch::fsaa_scale(x);
    const double sx = screen[0] * s, sy = screen[1] * s;
    sketch_build_jgraphics(x);
    t_jgraphics *g = x->jgraphics;
    if (!g)
        return 0;
    GLfloat colour[4] = {x->color[0], x->color[1], x->color[2], x->color[3]};
    const bool blending = gl().glIsEnabled(GL_BLEND);
    gl().glGetFloatv(GL_CURRENT_COLOR, colour);
    jgraphics_select_font_face(g, x->font ? x->font->name : "Geneva", JGRAPHICS_FONT_SLANT_NORMAL,
                               JGRAPHICS_FONT_WEIGHT_NORMAL);
    jgraphics_set_font_size(g, x->fontsize * s);
    jgraphics_set_source_rgba(g, colour[0], colour[1], colour[2], blending ? colour[3] : 1.0);

    const Text text(ac, av);
    double w = 0, h = 0;
    jgraphics_text_measure(g, text.c_str(), &w, &h);
    t_jgraphics_font_extents extents{};
    jgraphics_font_extents(g, &extents);
    const double a = extents.ascent, d = extents.descent;
    symbol *horizontal = x->textalign[0], *vertical = x->textalign[1];
    double left = sx, baseline = sy;
    if (horizontal == sym("right"))
        left = sx - w;
    else if (horizontal == sym("center"))
        left = sx - (w + 0.5) * 0.5;
    if (vertical == sym("top"))
        baseline = sy + a;
    else if (vertical == sym("center"))
        baseline = sy + (a + d) * 0.5 - d;

    // The memory gets any GL draw still pending before the text lands in
    // it, and GL gets the text before its next draw.
    if (within_reach(left) && within_reach(left + w) && within_reach(baseline)) {
        sketch_sync_memory(x);
        jgraphics_move_to(g, std::trunc(left), std::trunc(baseline));
        jgraphics_show_text(g, text.c_str());
        sketch_memory_written(x);
    }

    const bool advances = horizontal != sym("right") && horizontal != sym("center");
    const double after[3] = {(advances ? sx + w : sx) / s, sy / s, screen[2]};
    double world[3];
    // A pen that cannot be taken back to the world stays where it was.
    if (sketch_doscreentoworld(x, after, world) == 0)
        for (int i = 0; i < 3; i++)
            x->pen[i] = float(std::clamp(world[i], double(-FLT_MAX), double(FLT_MAX)));
    return 0;
}

long m_gettextinfo(t_sketch *x, symbol *, long ac, atom *av, atom *rv)
{
    sketch_build_jgraphics(x);
    if (!x->jgraphics)
        return -1;
    const Text text(ac, av);
    double w = 0, h = 0;
    jgraphics_text_measure(x->jgraphics, text.c_str(), &w, &h);
    const double size[2] = {std::trunc(w), std::trunc(h)};
    return kiv::sketch::answer(rv, size, 2, true);
}

} // namespace

namespace kiv::sketch {

void add_text_methods(kivclass *c)
{
    const Entry gimme[] = {
        KIV_SKETCH_MESSAGE("text", m_text),
        KIV_SKETCH_MESSAGE("textalign", m_textalign),
        KIV_SKETCH_MESSAGE("font", m_font),
        KIV_SKETCH_MESSAGE("fontsize", m_fontsize),
    };
    for (const Entry &e : gimme)
        class_addmethod(c, e.fn, e.name, A_GIMME, 0);
    const Entry back[] = {KIV_SKETCH_QUERY("gettextinfo", m_gettextinfo)};
    for (const Entry &e : back)
        class_addmethod(c, e.fn, e.name, A_GIMMEBACK, 0);
}

} // namespace kiv::sketch
