// Font records, the context's font, font names and lists, box fonts.
#include <algorithm>
#include <cstring>
#include <string>

#include "files/preferences.h"
#include "graphics/context_internal.h"
#include "graphics/fontresolve.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"

namespace kg = kiv::graphics;

namespace {

// The global factor of every size; nothing in Kiv changes it.
constexpr double kFontScale = 1.0;
// The platform font name keeps at most this many characters.
constexpr size_t kPlatformNameMax = 127;

juce::String utf8(const char *s)
{
    return juce::String::fromUTF8(s ? s : "");
}

// A ratio that is not above 0 is replaced by 1, so size_of never divides by 0.
double ratio_of(const juce::Font &f)
{
    const double r = kg::kiv_font_face_of(f)->ratio;
    return r > 0 ? r : 1.0;
}

float height_for(double size, double ratio)
{
    return float(size * kFontScale * ratio);
}

double size_of(const juce::Font &f)
{
    return f.getHeight() / ratio_of(f) / kFontScale;
}

// A font of the face the name resolves to, at the size.
juce::Font make_font(const char *family, bool bold, bool italic, double size)
{
    const kg::ResolvedFont *r = kg::kiv_font_resolve(family, bold, italic);
    // The fallback to 1 matches ratio_of, so the size put in here and the size read back by
    // size_of follow the same rule.
    return juce::Font(utf8(r->family.c_str()), utf8(r->style.c_str()),
                      height_for(size, r->ratio > 0 ? r->ratio : 1.0));
}

// The font again with another family or style flags, its size and
// underline kept.
void refont(juce::Font &f, const char *family, bool bold, bool italic)
{
    // The size must be read before f is replaced, since it depends on the old face's ratio. Going
    // from a ratio of 1.2 to 1.1, size 12 stays 12 while the height changes from 14.4 to 13.2.
    const double size = size_of(f);
    const bool underline = f.isUnderlined();
    f = make_font(family, bold, italic, size);
    // make_font returns a font without underline, so it is put back here. Other settings on the
    // old font, such as extra kerning, are not carried over.
    f.setUnderline(underline);
}

std::string family_of(const juce::Font &f)
{
    return f.getTypefaceName().toStdString();
}

// The size counts bytes including the terminating zero, so "Helvetica" into 5 bytes gives "Helv".
// With a null buffer or a size of 0 or less nothing is written.
void copy_cut(const std::string &from, char *buf, long size)
{
    if (!buf || size <= 0)
        return;
    const size_t n = std::min(from.size(), size_t(size - 1));
    std::memcpy(buf, from.data(), n);
    buf[n] = 0;
}

// Stays empty until jfont_copy_juce_platform_fontname is called with a null buffer.
std::string s_platform_name;

} // namespace

namespace kiv::graphics {

juce::Font default_font()
{
    const ResolvedFont *r = kiv_font_default_sans();
    // The 14 is a height, not a size, so it is not multiplied by the face's ratio: at a ratio of
    // 1.25, size_of reports 11.2 for this font.
    return juce::Font(utf8(r->family.c_str()), utf8(r->style.c_str()), 14.0f);
}

juce::GlyphArrangement line_glyphs(const juce::Font &font, const char *utf8text, float x, float y)
{
    juce::GlyphArrangement ga;
    ga.addLineOfText(font, utf8(utf8text), x, y);
    return ga;
}

} // namespace kiv::graphics

// ----------------------------------------------------------------- C++ side

juce::Font jgraphics_juce_font(const char *family, long slant, long weight, double size)
{
    // Any non-zero weight or slant counts as bold or italic here and in jfont_create, while
    // jfont_set_weight and jfont_set_slant accept only 1.
    return make_font(family, weight != 0, slant != 0, size);
}

juce::Font jfont_get_juce_font(t_jfont *font)
{
    return font ? font->font : kg::default_font();
}

void getAllAvailableFontNames(juce::StringArray &names)
{
    names.clear();
    for (const juce::String &f : kg::kiv_font_families())
        if (f.isNotEmpty())
            names.add(f);
    kg::prune_style_names(names);
}

// ------------------------------------------------------------------ C side

extern "C" {

t_jfont *jfont_create(const char *family, long slant, long weight, double size)
{
    // The record starts with a count of 1 that belongs to the caller, who gives it up with
    // jfont_destroy.
    return new _jfont(make_font(family, weight != 0, slant != 0, size));
}

t_jfont *jfont_create_from_kivfont(short number, short size)
{
    symbol *name = fontinfo_getname(number);
    // An unknown number or an empty name falls back to Courier, and the face is always requested
    // plain.
    const char *family = name && name->name[0] ? name->name : "Courier";
    return jfont_create(family, 0, 0, double(size));
}

t_jfont *jfont_reference(t_jfont *font)
{
    if (font)
        font->refcount.fetch_add(1);
    return font;
}

void jfont_destroy(t_jfont *font)
{
    // fetch_sub returns the count before the decrease, so exactly one caller sees 1 and deletes.
    // Never pass the font embedded in a context state: it also has a count of 1 but is not a heap
    // object of its own.
    if (font && font->refcount.fetch_sub(1) == 1)
        delete font;
}

void jfont_set_family(t_jfont *font, symbol *family)
{
    if (!font || !family)
        return;
    refont(font->font, family->name, font->font.isBold(), font->font.isItalic());
}

symbol *jfont_get_family(t_jfont *font)
{
    return font ? gensym(family_of(font->font).c_str()) : gensym("");
}

void jfont_set_slant(t_jfont *font, long slant)
{
    // family_of returns a copy, which lives until the call ends, so the name stays valid while
    // refont overwrites the font it came from. A slant other than 1 makes the font upright.
    if (font)
        refont(font->font, family_of(font->font).c_str(), font->font.isBold(), slant == 1);
}

long jfont_get_slant(t_jfont *font)
{
    return font && font->font.isItalic() ? 1 : 0;
}

void jfont_set_weight(t_jfont *font, long weight)
{
    if (font)
        refont(font->font, family_of(font->font).c_str(), weight == 1, font->font.isItalic());
}

long jfont_get_weight(t_jfont *font)
{
    return font && font->font.isBold() ? 1 : 0;
}

void jfont_set_font_size(t_jfont *font, double size)
{
    // Only the height changes; face, style and underline stay. The ratio comes from the font's
    // current face, so the size reads back as given.
    if (font)
        font->font.setHeight(height_for(size, ratio_of(font->font)));
}

double jfont_get_font_size(t_jfont *font)
{
    return font ? size_of(font->font) : 0.0;
}

void jfont_set_underline(t_jfont *font, char underline)
{
    if (font)
        font->font.setUnderline(underline != 0);
}

char jfont_get_underline(t_jfont *font)
{
    return font && font->font.isUnderlined() ? 1 : 0;
}

long jfont_isequalto(t_jfont *a, t_jfont *b)
{
    // Compares the JUCE fonts by value and ignores the reference counts. Two null fonts are not
    // equal.
    return a && b && a->font == b->font ? 1 : 0;
}

void jfont_extents(t_jfont *font, t_jgraphics_font_extents *extents)
{
    if (!font || !extents)
        return;
    extents->ascent = font->font.getAscent();
    extents->descent = font->font.getDescent();
    // This is the font's height, which differs from its size whenever the face's ratio is not 1.
    // The two advances are always reported as 0.
    extents->height = font->font.getHeight();
    extents->max_x_advance = 0;
    extents->max_y_advance = 0;
}

double jfont_get_heighttocharheightratio(t_jfont *font)
{
    return font ? ratio_of(font->font) : 1.0;
}

void jfont_get_em_dimensions(t_jfont *font, double *width, double *height)
{
    if (!font)
        return;
    const double h = font->font.getHeight();
    if (height)
        *height = h;
    // The face's mratio is relative to the height, not to the size. Either output may be null, and
    // a null font leaves both untouched.
    if (width)
        *width = kg::kiv_font_face_of(font->font)->mratio * h;
}

void jfont_text_measure(t_jfont *font, const char *utf8text, double *width, double *height)
{
    if (!font)
        return;
    // The height is that of a single line, whatever the text contains, and is set even when the
    // text is null; the width then keeps its old value.
    if (height)
        *height = font->font.getHeight();
    if (width && utf8text)
        *width = font->font.getStringWidthFloat(juce::String::fromUTF8(utf8text));
}

void jfont_text_measuretext_wrapped(t_jfont *font, const char *utf8text, double wrapwidth,
                                    long includewhitespace, double *width, double *height,
                                    long *numlines)
{
    // Wrapping is left to a layout built for this one call and destroyed once the results are
    // written, so nothing is kept between calls.
    t_jtextlayout *layout = jtextlayout_create();
    jtextlayout_set(layout, utf8text, font, 0, 0, wrapwidth, 100, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    0);
    jtextlayout_measuretext(layout, 0, -1, includewhitespace, width, height, numlines);
    jtextlayout_destroy(layout);
}

void jfont_copy_juce_default_fontname(char *buf, long size)
{
    copy_cut(kg::kiv_font_default_sans()->family, buf, size);
}

void jfont_copy_juce_platform_fontname(char *buf, long size)
{
    // The call has two modes. A null buffer stores the default sans name, cut to the maximum, and
    // ignores size; a real buffer receives whatever was stored last, which is an empty string if
    // no null call came first.
    if (buf) {
        copy_cut(s_platform_name, buf, size);
        return;
    }
    s_platform_name = kg::kiv_font_default_sans()->family.substr(0, kPlatformNameMax);
}

long jfont_getfontlist(long *count, symbol ***names)
{
    juce::StringArray list;
    getAllAvailableFontNames(list);
    // The extra slot keeps the request above 0 bytes even when there are no names; it is not
    // filled in.
    auto **out = static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *)) * (list.size() + 1)));
    for (int i = 0; out && i < list.size(); i++)
        out[i] = gensym(list[i].toRawUTF8());
    if (count)
        *count = out ? list.size() : 0;
    // With names given, the array passes to the caller, who must free it. Without it, the array is
    // freed here, so a caller can ask for the count alone. A failed allocation reports a count of
    // 0 and a null array.
    if (names)
        *names = out;
    else
        sysmem_freeptr(out);
    return 0;
}

long jfont_isfixedwidth(const char *family)
{
    return kg::kiv_font_resolve(family, false, false)->fixed ? 1 : 0;
}

const char *jfont_get_default_fixedwidth_name(void)
{
    // Resolved on the first call and kept for the life of the process, so the returned pointer
    // stays valid and callers must not free it.
    static const std::string name = kg::kiv_font_resolve("monospace", false, false)->family;
    return name.c_str();
}

long jgraphics_fontname_hasglyph(const char *family, long)
{
    // A non-zero preference is returned as it is, so callers should test for non-zero rather than
    // for 1. Otherwise only the exact spelling "Arial" gives 1.
    if (long native = preferences_getlong("nativetextrendering"))
        return native;
    return family && std::strcmp(family, "Arial") == 0 ? 1 : 0;
}

void jbox_fontface_to_weight_slant(object *box, long *weight, long *slant)
{
    // The codes are 1 for bold, 2 for italic and 3 for both; anything else, including a null box,
    // is plain. The value is narrowed to a char first, so 257 would read as 1.
    const char face = box ? char(object_attr_getlong(box, gensym("fontface"))) : 0;
    if (weight)
        *weight = face == 1 || face == 3 ? 1 : 0;
    if (slant)
        *slant = face == 2 || face == 3 ? 1 : 0;
}

long jbox_get_font_weight(object *box)
{
    long weight = 0;
    jbox_fontface_to_weight_slant(box, &weight, nullptr);
    return weight;
}

long jbox_get_font_slant(object *box)
{
    long slant = 0;
    jbox_fontface_to_weight_slant(box, nullptr, &slant);
    return slant;
}

t_jfont *jbox_createfont(object *box)
{
    if (!box)
        return nullptr;
    long weight = 0, slant = 0;
    jbox_fontface_to_weight_slant(box, &weight, &slant);
    symbol *name = jbox_get_fontname(box);
    // jfont_create takes the slant before the weight, the reverse of the helper above. The caller
    // owns the new font.
    return jfont_create(name ? name->name : "", slant, weight, jbox_get_fontsize(box));
}

double jfont_ratio_for_name(symbol *name)
{
    const double r = kg::kiv_font_resolve(name ? name->name : "", false, false)->ratio;
    return r > 0 ? r : 1.0;
}

void jgraphics_select_jfont(t_jgraphics *g, t_jfont *font)
{
    // Copies the font's value and takes no reference, so the caller may change or destroy its font
    // afterwards without affecting the context.
    if (g && font)
        g->state->font.font = font->font;
}

void jgraphics_select_font_face(t_jgraphics *g, const char *family, long slant, long weight)
{
    if (!g)
        return;
    // The size is carried over to the new face through its ratio, as in refont, but the underline
    // is not.
    const double size = size_of(g->state->font.font);
    g->state->font.font = make_font(family, weight != 0, slant != 0, size);
}

void jgraphics_set_font_size(t_jgraphics *g, double size)
{
    if (g)
        jfont_set_font_size(&g->state->font, size);
}

void jgraphics_set_underline(t_jgraphics *g, char underline)
{
    if (g)
        jfont_set_underline(&g->state->font, underline);
}

void jgraphics_font_extents(t_jgraphics *g, t_jgraphics_font_extents *extents)
{
    if (g)
        jfont_extents(&g->state->font, extents);
}

void jgraphics_text_measure(t_jgraphics *g, const char *utf8text, double *width, double *height)
{
    if (g)
        jfont_text_measure(&g->state->font, utf8text, width, height);
}

void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *utf8text, double wrapwidth,
                                        long includewhitespace, double *width, double *height,
                                        long *numlines)
{
    if (g)
        jfont_text_measuretext_wrapped(&g->state->font, utf8text, wrapwidth, includewhitespace,
                                       width, height, numlines);
}

double jgraphics_getfontscale(void)
{
    // The same factor that height_for multiplies by and size_of divides by.
    return kFontScale;
}

long jgraphics_system_canantialiastexttotransparentbg(void)
{
    return 1;
}

} // extern "C"
