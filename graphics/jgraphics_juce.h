// Conversions between Kiv's drawing records and JUCE's types, and the
// surfaces' JUCE side. C++ only: externals written in C see
// graphics/jgraphics.h.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "graphics/jgraphics.h"

// Each channel clamped to 0..1 (NaN to 0), times 255, rounded with halves
// up (1.5e-8 added first).
juce::Colour juce_color_from_doubles(double red, double green, double blue, double alpha);
juce::Colour juce_color_from_jrgba(const _jrgba *c);
_jrgba jrgba_from_juce_color(juce::Colour c);

// mat00 = xx, mat01 = xy, mat02 = x0, mat10 = yx, mat11 = yy, mat12 = y0.
juce::AffineTransform juce_matrix_from_matrix(const t_jmatrix *m);
t_jmatrix matrix_from_juce_matrix(const juce::AffineTransform &t);

// Each value truncated toward zero (NaN to 0, clamped to the int range);
// nothing when either pointer is null.
void juce_rectangle_from_rect(const _jrect *r, juce::Rectangle<int> *out);
void rect_from_juce_rectangle(const juce::Rectangle<int> *r, _jrect *out);

// The colour attribute (four numbers) as a JUCE colour; meaningful only
// when the attribute holds four numbers.
juce::Colour object_attr_juce_color(void *x, const char *name);

// The interface colour of that name: red, green and blue truncated to
// bytes, alpha as a float. The output, or null (output untouched) for a
// name the table lacks.
juce::Colour *jcolor_getjucecolor(symbol *name, juce::Colour *out);
// The first and second colours of the entry; the second is left alone for
// a single-colour entry; nothing for an unknown name.
void jcolor_getjucecolors(symbol *name, juce::Colour *first, juce::Colour *second);

// A surface sharing the image's pixels; the surface's image.
t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image);
juce::Image jgraphics_image_from_surface(t_jsurface *s);

// ------------------------------------------------------------ contexts

// A context painting into the caller's graphics object (borrowed, never
// owned) through the base transform, over a drawing area of width x
// height. Before the caller's graphics object goes, its owner calls
// jgraphics_internal_detach and then releases its reference: the saves
// still pending are restored (the caller's clip and origin come back) and
// later drawing on the context, by anyone who kept it, does nothing.
// Destroying the context restores pending saves in the same way.
t_jgraphics *jgraphics_create_internal(juce::Graphics &g, const juce::AffineTransform &transform,
                                       double width, double height);
void jgraphics_internal_detach(t_jgraphics *g);

// The factor by which the transform scales lengths: the length of the
// mapped unit diagonal (1 for the identity).
double jgraphics_scale_factor_from_transform(const juce::AffineTransform &t);

// The handle's JUCE path itself (null for null).
juce::Path *jgraphics_juce_path_from_path(t_jpath *p);

// The JUCE fill of a fill description over the box (x, y, width,
// height), for painting code that draws with JUCE directly: a colour, or a
// linear gradient between the description's points (its angle and
// automatic gradient are not consulted).
void jgraphics_filltype_from_fillspec(const struct _fillspec *desc, double x, double y,
                                      double width, double height, juce::FillType *out);
// The same for a fill dictionary; its "width" and "height" entries, when
// present, replace the given ones.
void jgraphics_filltype_from_dictionary(struct _dictionary *d, double x, double y, double width,
                                        double height, juce::FillType *out);

// Image pixel data over memory the caller owns, with the caller's row
// stride. Drawing goes into that memory; clone copies it; the release
// function runs once, when the pixel data is freed.
class ExternalDataImage : public juce::ImagePixelData {
public:
    ExternalDataImage(juce::Image::PixelFormat format, int width, int height, uint8_t *data,
                      int lineStride, jgraphics_release_fn release, void *releaseArg);
    ~ExternalDataImage() override;

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override;
    void initialiseBitmapData(juce::Image::BitmapData &bd, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override;
    juce::ImagePixelData::Ptr clone() override;
    std::unique_ptr<juce::ImageType> createType() const override;

private:
    int pixelStride_;
    int lineStride_;
    uint8_t *data_;
    jgraphics_release_fn release_;
    void *releaseArg_;

    JUCE_LEAK_DETECTOR(ExternalDataImage)
};

// ------------------------------------------------------------------ fonts

// A JUCE font of the face Kiv resolves the name to (graphics/fontresolve.h)
// at that size (a character height): what JUCE-side painting uses instead
// of naming a family to JUCE directly. Any nonzero slant or weight counts.
juce::Font jgraphics_juce_font(const char *family, long slant, long weight, double size);
// The font record's JUCE font (the default font for null).
juce::Font jfont_get_juce_font(t_jfont *font);
// The installed families, a family's style variants ("Sans Bold" beside
// "Sans") left out.
void getAllAvailableFontNames(juce::StringArray &names);
