// The drawing context, its states, patterns and path handles (graphics/
// only: the public side is graphics/jgraphics_draw.h and, for C++,
// graphics/jgraphics_juce.h).
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "graphics/jgraphics.h"
#include "graphics/surface_internal.h"

// A source. Each use builds its JUCE fill for its own transform and alpha;
// nothing built is kept, so a pattern shared by contexts on different
// threads (the checkerboard) is placed by each one's transform.
struct _jpattern {
    virtual ~_jpattern() = default;
    virtual long getType() const = 0;
    // The fill for drawing under T (source transform followed by base
    // transform) at that alpha; empty when the pattern draws nothing.
    virtual std::optional<juce::FillType> getFillType(const juce::AffineTransform &T,
                                                      double alpha) const = 0;

    std::atomic<int32_t> refcount{1};
    juce::AffineTransform matrix; // user space to pattern space
    long extend = 0;
};

struct t_jpattern_solid final : _jpattern {
    long getType() const override { return JGRAPHICS_PATTERN_TYPE_SOLID; }
    std::optional<juce::FillType> getFillType(const juce::AffineTransform &T,
                                              double alpha) const override;
    double red = 0, green = 0, blue = 0, alpha = 1;
};

struct t_jpattern_image final : _jpattern {
    ~t_jpattern_image() override;
    long getType() const override { return JGRAPHICS_PATTERN_TYPE_SURFACE; }
    std::optional<juce::FillType> getFillType(const juce::AffineTransform &T,
                                              double alpha) const override;
    t_jsurface *surface = nullptr; // counted reference
    juce::Image image;
    double offset_x = 0; // where pattern space's origin lies in output space
    double offset_y = 0;
};

struct t_jpattern_gradient final : _jpattern {
    struct Stop {
        double offset;
        juce::Colour colour;
    };
    long getType() const override
    {
        return radial ? JGRAPHICS_PATTERN_TYPE_RADIAL : JGRAPHICS_PATTERN_TYPE_LINEAR;
    }
    std::optional<juce::FillType> getFillType(const juce::AffineTransform &T,
                                              double alpha) const override;
    void addStop(double offset, juce::Colour colour);
    // The colour at a position, as JUCE's gradient over the stops gives it.
    _jrgba getColorAtDistance(double position) const;
    // JUCE's gradient with implicit end stops repeating the first and last
    // colours; empty without at least two stops.
    std::optional<juce::ColourGradient> toolkitGradient() const;

    juce::Point<float> p1, p2;
    bool radial = false;
    float r0 = 0, r1 = 0;
    std::vector<Stop> stops; // in the order added
};

// A font record: every state embeds one (a copy starts its own count).
struct _jfont {
    _jfont() = default;
    explicit _jfont(const juce::Font &f) : font(f) {}
    _jfont(const _jfont &o) : font(o.font) {}
    _jfont &operator=(const _jfont &o)
    {
        font = o.font;
        return *this;
    }
    std::atomic<int32_t> refcount{1};
    juce::Font font; // named by the resolver; height = size x the face's ratio
};

struct t_jgraphics_state {
    t_jsurface *surface = nullptr; // counted reference
    juce::AffineTransform base;
    juce::AffineTransform user;
    juce::AffineTransform inverse_user;
    juce::AffineTransform source_transform;
    double source_scale[4] = {1, 1, 1, 1};
    double source_offset[4] = {0, 0, 0, 0};
    int32_t fill_rule = 0;
    int32_t line_cap = 0;
    int32_t line_join = 0;
    double line_width = 1.0;
    std::vector<float> dashes;
    double dash_offset = 0;
    _jfont font;
    _jpattern *source = nullptr; // counted reference
    juce::Colour colour = juce::Colours::black;
};

struct _jgraphics {
    t_jgraphics_state *state = nullptr;
    juce::Path path; // base space
    std::vector<t_jgraphics_state *> saved;
    t_jsurface *target = nullptr; // counted reference
    std::atomic<int32_t> refcount{1};
    bool internal = false; // draws into a caller's juce::Graphics
};

struct _jpath {
    juce::Path path;
};

namespace kiv::graphics {

// The JUCE graphics object the context draws through now, or null (a
// detached on-screen context draws nothing).
juce::Graphics *context_graphics(t_jgraphics *g);

// The user transform followed by the base transform.
juce::AffineTransform user_to_output(const t_jgraphics_state *s);

// Sets the source's fill on the graphics object: false when the source
// draws nothing (a gradient without stops). Without a source the graphics
// object's current fill stays.
bool apply_source(juce::Graphics &gfx, const t_jgraphics_state *s, double alpha);

// Adds the rectangle as one closed sub-path of five points (the corner is
// repeated before the close), the form every rectangle of a path takes.
void add_rectangle(juce::Path &p, const juce::Rectangle<float> &r);

// The font of a state at creation: the default sans at JUCE's default
// height.
juce::Font default_font();

// The glyphs of one line of text in the font, starting at (x, baseline y).
juce::GlyphArrangement line_glyphs(const juce::Font &font, const char *utf8, float x, float y);

// Points the preference hooks of the rendering settings at them.
void install_setting_hooks();

// The truncation toward zero of d, NaN to 0 and clamped to int.
int truncate_to_int(double d);

} // namespace kiv::graphics
