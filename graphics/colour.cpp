// Colour arithmetic: each operation passes through JUCE's 8-bit colour, so
// that painting code and the toolkit agree on every derived colour.
#include <algorithm>
#include <cmath>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"

namespace {

juce::Colour toolkit(const _jrgba *c)
{
    return juce_color_from_jrgba(c);
}

// JUCE multiplies the channels by 1 / (1 + amount) and casts to bytes: a
// negative or NaN amount would make that cast undefined.
float nonnegative(double amount)
{
    return std::isnan(amount) || amount < 0.0 ? 0.0f : float(amount);
}

} // namespace

extern "C" {

_jrgba jgraphics_jrgba_contrasting(const _jrgba *c, double amount)
{
    return jrgba_from_juce_color(toolkit(c).contrasting(float(amount)));
}

_jrgba jgraphics_jrgba_contrastwith(const _jrgba *a, const _jrgba *b)
{
    return jrgba_from_juce_color(juce::Colour::contrasting(toolkit(a), toolkit(b)));
}

_jrgba jgraphics_jrgba_darker(const _jrgba *c, double amount)
{
    return jrgba_from_juce_color(toolkit(c).darker(nonnegative(amount)));
}

_jrgba jgraphics_jrgba_brighter(const _jrgba *c, double amount)
{
    return jrgba_from_juce_color(toolkit(c).brighter(nonnegative(amount)));
}

_jrgba jgraphics_jrgba_overlay(const _jrgba *below, const _jrgba *above)
{
    return jrgba_from_juce_color(toolkit(below).overlaidWith(toolkit(above)));
}

_jrgba jgraphics_jrgba_interpolate(const _jrgba *a, const _jrgba *b, double proportion)
{
    // NaN would reach JUCE's float-to-byte conversion; it mixes nothing.
    if (std::isnan(proportion))
        proportion = 0.0;
    return jrgba_from_juce_color(toolkit(a).interpolatedWith(toolkit(b), float(proportion)));
}

void jgraphics_jrgba_gethsb(const _jrgba *c, double *h, double *s, double *b)
{
    float fh = 0, fs = 0, fb = 0;
    toolkit(c).getHSB(fh, fs, fb);
    *h = fh;
    *s = fs;
    *b = fb;
}

_jrgba jgraphics_jrgba_fromhsb(double h, double s, double b, double alpha)
{
    // JUCE turns these into bytes without a check: NaN and huge values
    // would be undefined conversions there.
    auto finite = [](double v) { return std::isnan(v) ? 0.0 : v; };
    const float hue = float(finite(h) - std::floor(finite(h)));
    return jrgba_from_juce_color(juce::Colour::fromHSV(hue, float(std::clamp(finite(s), 0.0, 1.0)),
                                                       float(std::clamp(finite(b), 0.0, 1.0)),
                                                       float(std::clamp(finite(alpha), 0.0, 1.0))));
}

void jgraphics_jrgba_set_brightness(_jrgba *c, double amount)
{
    *c = amount > 0 ? jgraphics_jrgba_brighter(c, amount) : jgraphics_jrgba_darker(c, -amount);
}

void jgraphics_clip_rgba(_jrgba *c)
{
    auto clip = [](double &v) {
        if (std::isnan(v) || v < 0.0)
            v = 0.0;
        else if (v > 1.0)
            v = 1.0;
    };
    clip(c->red);
    clip(c->green);
    clip(c->blue);
    clip(c->alpha);
}

} // extern "C"
