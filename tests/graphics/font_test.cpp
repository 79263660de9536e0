// Fonts: Kiv's resolver over the pinned fonts (tests/support/fonts), sizes
// as character heights, font records, box fonts and the font list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "files/fontmap.h"
#include "files/preferences.h"
#include "graphics/fontresolve.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"
#include "support/kernel_fixture.h"
#include "support/patcher_boxes.h"

namespace {

using kiv::graphics::kiv_font_resolve;

// The name is asked of the resolver at each call, so the expectations that use it follow whatever
// face it picks. NamesReachRealFaces therefore pins the answer to "DejaVu Sans" separately;
// without that line a wrong default would simply agree with itself.
std::string default_sans()
{
    return kiv::graphics::kiv_font_default_sans()->family;
}

// One request and the face it must reach. Weight and slant can come from the two flags or from the
// name itself, as in "Lato Heavy Italic" with both flags false.
struct ResolveCase {
    const char *name;
    bool bold, italic;
    const char *family; // null: the default sans
    const char *style;  // null: any
    bool named;         // found by the name, not given as any unknown name's face
};

TEST(FontResolve, NamesReachRealFaces)
{
    const ResolveCase cases[] = {
        {"Arial", false, false, "Liberation Sans", "Regular", true},
        {"Arial", true, false, "Liberation Sans", "Bold", true},
        {"Arial", false, true, "Liberation Sans", "Italic", true},
        {"Arial", true, true, "Liberation Sans", "Bold Italic", true},
        {"Helvetica", false, false, "Liberation Sans", "Regular", true},
        {"Times", false, false, "Liberation Serif", "Regular", true},
        {"Courier", false, false, "Liberation Mono", "Regular", true},
        {"Liberation Sans", true, false, "Liberation Sans", "Bold", true},
        {"Lato", false, false, "Lato", "Regular", true},
        {"Lato", true, false, "Lato", "Bold", true},
        {"Lato", false, true, "Lato", "Italic", true},
        {"Lato Regular", false, false, "Lato", "Regular", true},
        {"Lato Heavy", false, false, "Lato", "Heavy", true},
        {"Lato Heavy Italic", false, false, "Lato", "Heavy Italic", true},
        {"Lato-HeavyItalic", false, false, "Lato", "Heavy Italic", true},
        {"DejaVu Sans Mono", false, false, "DejaVu Sans Mono", "Book", true},
        {"DejaVu Sans", true, false, "DejaVu Sans", "Bold", true},
        {"Georgia", false, false, "DejaVu Serif", "Book", true}, // a serif stand-in
        {"Geneva", false, false, nullptr, nullptr, false},
        {"DejaVuSans", false, false, "DejaVu Sans", "Book", true}, // PostScript name
        {"", false, false, nullptr, nullptr, false},
        {"No Such Face At All", false, false, nullptr, nullptr, false},
    };
    for (const ResolveCase &c : cases) {
        const kiv::graphics::ResolvedFont *f = kiv_font_resolve(c.name, c.bold, c.italic);
        // Several rows share a name, "Arial" four times, so the trace adds the flags to tell which
        // one failed.
        SCOPED_TRACE(std::string(c.name) + (c.bold ? " bold" : "") + (c.italic ? " italic" : ""));
        // A null family must not reach std::string, so the fallback rows are picked out before the
        // conversion.
        EXPECT_EQ(f->family, c.family ? std::string(c.family) : default_sans());
        if (c.style) {
            EXPECT_EQ(f->style, c.style);
        }
        EXPECT_FALSE(f->file.empty());
        // The family alone can't tell a hit from a fallback: "DejaVu Sans" in bold and "Geneva"
        // both end in the family DejaVu Sans, but only the first was found by its name.
        EXPECT_EQ(f->by_name, c.named);
    }
    EXPECT_EQ(default_sans(), "DejaVu Sans");
    // A null name is a valid request and still yields a record, which is dereferenced here
    // unchecked.
    EXPECT_EQ(kiv_font_resolve(nullptr, false, false)->family, default_sans());
}

TEST(FontResolve, FontMapSubstitutesFirst)
{
    // Resolving the name once before it is mapped gives the baseline, and it also means that a
    // resolver which held on to this first answer would fail after the mapping is added.
    EXPECT_EQ(kiv_font_resolve("Geneva", false, false)->family, default_sans());
    fontmap_add(gensym("Geneva"), gensym("Arial"), 0);
    EXPECT_EQ(kiv_font_resolve("Geneva", false, false)->family, "Liberation Sans");
    EXPECT_TRUE(kiv_font_resolve("Geneva", false, false)->by_name);
    // The requested weight carries over to the substitute: Geneva bold becomes Arial bold, which
    // is Liberation Sans Bold.
    EXPECT_EQ(kiv_font_resolve("Geneva", true, false)->style, "Bold");
    // Mapping the name to itself must end in the default face. It also undoes the substitution for
    // later tests, since NamesReachRealFaces expects "Geneva" to be unknown if it runs again in
    // this process.
    fontmap_add(gensym("Geneva"), gensym("Geneva"), 0); // back to itself
    EXPECT_EQ(kiv_font_resolve("Geneva", false, false)->family, default_sans());
}

// For every pinned face, the ratio is FreeType's (ascender - descender) /
// units per em, and "fixed" is FreeType's flag.
TEST(FontResolve, RatioAndFixedAreFreeTypes)
{
    FT_Library ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    juce::StringArray families = kiv::graphics::kiv_font_families();
    // These assertions keep the loop below from passing on an empty list, or on one that lacks the
    // pinned families.
    ASSERT_TRUE(families.contains("Liberation Sans"));
    ASSERT_TRUE(families.contains("Lato"));
    ASSERT_TRUE(families.contains("DejaVu Sans Mono"));
    for (const juce::String &family : families) {
        // The counter is a pair of bits: bit 0 asks for bold and bit 1 for italic. Face 2 gives 0
        // and 2, which convert to false and true, so it is italic only.
        for (int face = 0; face < 4; face++) {
            const auto *f = kiv_font_resolve(family.toRawUTF8(), face & 1, face & 2);
            SCOPED_TRACE(f->family + " " + f->style);
            FT_Face ftf = nullptr;
            // Face index 0 opens the first face in the file, so the comparison holds for a
            // resolved file whose wanted face comes first. A failed open has to stop the test,
            // because the next lines read through the face.
            ASSERT_EQ(FT_New_Face(ft, f->file.c_str(), 0, &ftf), 0);
            EXPECT_EQ(f->family, ftf->family_name);
            EXPECT_EQ(f->style, ftf->style_name);
            // FreeType's descender is normally negative, so subtracting it adds the depth below
            // the baseline. The cast comes before the division because whole-number division would
            // cut a ratio such as 1.1172 down to 1.
            EXPECT_DOUBLE_EQ(f->ratio,
                             double(ftf->ascender - ftf->descender) / ftf->units_per_EM);
            EXPECT_EQ(f->fixed, FT_IS_FIXED_WIDTH(ftf) != 0);
            // Each face is released within its own turn, before the library that owns it is shut
            // down after the loop.
            FT_Done_Face(ftf);
        }
    }
    FT_Done_FreeType(ft);
    // The loop only compares the resolver with FreeType on the same file. These fixed numbers also
    // notice when the pinned fonts themselves change.
    EXPECT_NEAR(kiv_font_resolve("DejaVu Sans", false, false)->ratio, 1.1641, 1e-4);
    EXPECT_NEAR(kiv_font_resolve("Arial", false, false)->ratio, 1.1172, 1e-4);
    EXPECT_TRUE(kiv_font_resolve("DejaVu Sans Mono", false, false)->fixed);
    EXPECT_FALSE(kiv_font_resolve("DejaVu Sans", false, false)->fixed);
    EXPECT_EQ(jfont_isfixedwidth("DejaVu Sans Mono"), 1);
    EXPECT_EQ(jfont_isfixedwidth("Arial"), 0);
    EXPECT_STREQ(jfont_get_default_fixedwidth_name(), "DejaVu Sans Mono");
}

TEST(Font, SizeIsACharacterHeight)
{
    // The arguments after the family are slant, weight and size, in that order.
    t_jfont *f = jfont_create("Arial", 0, 0, 12);
    EXPECT_NEAR(jfont_get_font_size(f), 12, 1e-4);
    // The ratio turns a character height into a line height: 12 x 1.1172 gives about 13.41.
    const double ratio = jfont_get_heighttocharheightratio(f);
    EXPECT_NEAR(ratio, 1.1172, 1e-4);
    t_jgraphics_font_extents e{};
    jfont_extents(f, &e);
    // A Liberation Sans line is 12 x 1.1172 high: never JUCE's "points".
    EXPECT_NEAR(e.height, 12 * 1.1172, 1e-3);
    EXPECT_NEAR(e.ascent + e.descent, e.height, 1e-4);
    EXPECT_EQ(e.max_x_advance, 0);
    EXPECT_EQ(e.max_y_advance, 0);
    double w12 = 0, h12 = 0;
    // The width at 12 has to be taken before the size is set, because the setter changes this same
    // font in place.
    jfont_text_measure(f, "patcher box", &w12, &h12);
    jfont_set_font_size(f, 24);
    EXPECT_NEAR(jfont_get_font_size(f), 24, 1e-4);
    double w24 = 0, h24 = 0;
    jfont_text_measure(f, "patcher box", &w24, &h24);
    EXPECT_GT(w12, 0);
    // Doubling the size must double the width within 0.001, so widths can't be rounded to whole
    // pixels along the way.
    EXPECT_NEAR(w24, 2 * w12, 1e-3);
    EXPECT_NEAR(h24, 2 * h12, 1e-3);
    double emw = 0, emh = 0;
    jfont_get_em_dimensions(f, &emw, &emh);
    // The font is at size 24 by now, so the em height is that of a text line at 24, about 26.81,
    // and not 24 itself.
    EXPECT_NEAR(emh, h24, 1e-4);
    EXPECT_NEAR(emw, jfont_get_juce_font(f).getStringWidthFloat("M"), 1e-3);
    jfont_destroy(f);
}

// One record is carried through all the setters, so each expectation depends on the calls before
// it. Moving or removing a step changes what the later comparisons see.
TEST(Font, RecordCases)
{
    // Slant 2 is italic at creation; set_slant 2 makes it upright.
    t_jfont *f = jfont_create("Arial", 2, 0, 12);
    EXPECT_EQ(jfont_get_slant(f), 1);
    jfont_set_slant(f, 2);
    EXPECT_EQ(jfont_get_slant(f), 0);
    jfont_set_weight(f, 1);
    EXPECT_EQ(jfont_get_weight(f), 1);
    EXPECT_NEAR(jfont_get_font_size(f), 12, 1e-4);
    // A weight of 2 reads back as 0, so the setter does not keep the number it is given; 1 is the
    // value that reads back as bold.
    jfont_set_weight(f, 2);
    EXPECT_EQ(jfont_get_weight(f), 0);
    // The getter gives the family that was reached, not the "Arial" that was asked for. Comparing
    // pointers is enough because gensym returns one symbol for one string.
    EXPECT_EQ(jfont_get_family(f), gensym("Liberation Sans"));
    jfont_set_family(f, gensym("Lato"));
    EXPECT_EQ(jfont_get_family(f), gensym("Lato"));
    EXPECT_NEAR(jfont_get_font_size(f), 12, 1e-4);
    // A null family is ignored and the record keeps Lato.
    jfont_set_family(f, nullptr);
    EXPECT_EQ(jfont_get_family(f), gensym("Lato"));
    jfont_set_underline(f, char(0x01));
    EXPECT_EQ(jfont_get_underline(f), 1);

    // By this point the first font is upright, normal weight, Lato at 12 and underlined, so the
    // underline is the only difference between the two records.
    t_jfont *same = jfont_create("Lato", 0, 0, 12);
    EXPECT_EQ(jfont_isequalto(f, same), 0); // underlined
    jfont_set_underline(f, 0);
    EXPECT_EQ(jfont_isequalto(f, same), 1);
    EXPECT_EQ(jfont_isequalto(f, nullptr), 0);
    // Taking a reference returns the same pointer and adds a holder, which is why this font is
    // destroyed twice below.
    EXPECT_EQ(jfont_reference(same), same);
    jfont_destroy(same);
    jfont_destroy(same);
    jfont_destroy(f);

    // Null: text measures only the height; null fonts read as nothing.
    t_jfont *g = jfont_create("Arial", 0, 0, 10);
    // The value -1 can't be a measurement, so a width still at -1 shows that it was not written,
    // while the height was.
    double w = -1, h = -1;
    jfont_text_measure(g, nullptr, &w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_NEAR(h, 10 * 1.1172, 1e-3);
    jfont_destroy(g);
    // A null font has the ratio 1.0, which leaves a product unchanged, although its size reads as
    // 0.
    EXPECT_EQ(jfont_get_heighttocharheightratio(nullptr), 1.0);
    EXPECT_EQ(jfont_get_font_size(nullptr), 0.0);
    EXPECT_EQ(jfont_get_family(nullptr), gensym(""));
    EXPECT_EQ(jfont_get_slant(nullptr), 0);
    EXPECT_EQ(jfont_get_weight(nullptr), 0);
    jfont_destroy(nullptr);
    double ew = -1, eh = -1;
    jfont_get_em_dimensions(nullptr, &ew, &eh);
    EXPECT_EQ(ew, -1);
    EXPECT_EQ(eh, -1);

    // A number without a record: "Arial", resolved.
    t_jfont *k = jfont_create_from_kivfont(31000, 9);
    EXPECT_EQ(jfont_get_family(k), gensym("Liberation Sans"));
    EXPECT_NEAR(jfont_get_font_size(k), 9, 1e-4);
    jfont_destroy(k);
    EXPECT_EQ(jgraphics_getfontscale(), 1.0);
    EXPECT_EQ(jgraphics_system_canantialiastexttotransparentbg(), 1);
}

TEST(Font, ContextFont)
{
    // The context is made without a surface; measuring text and reading extents work all the same.
    t_jgraphics *g = jgraphics_create(nullptr);
    // The size is set before the face is chosen, so that the extents below can show whether
    // selecting a face resets it.
    jgraphics_set_font_size(g, 20);
    jgraphics_select_font_face(g, "Arial", 1, 1);
    t_jgraphics_font_extents e{};
    jgraphics_font_extents(g, &e);
    EXPECT_NEAR(e.height, 20 * 1.1172, 1e-3); // the size was kept
    t_jfont *f = jfont_create("Arial", 1, 1, 20);
    double w1 = 0, w2 = 0;
    // Only the width is wanted here, so the height pointer is null in both measuring calls.
    jgraphics_text_measure(g, "kept", &w1, nullptr);
    jfont_text_measure(f, "kept", &w2, nullptr);
    EXPECT_DOUBLE_EQ(w1, w2);
    jfont_set_font_size(f, 8);
    jgraphics_select_jfont(g, f);
    jfont_destroy(f); // the state keeps its own copy
    jgraphics_font_extents(g, &e);
    EXPECT_NEAR(e.height, 8 * 1.1172, 1e-3);
    // The size 30 is set between save and restore, so the height must come back to 8 x 1.1172,
    // about 8.94, and not 33.5.
    jgraphics_save(g);
    jgraphics_set_font_size(g, 30);
    jgraphics_restore(g);
    jgraphics_font_extents(g, &e);
    EXPECT_NEAR(e.height, 8 * 1.1172, 1e-3);
    jgraphics_destroy(g);
}

TEST(Font, NamesNeverThePlaceholder)
{
    char buf[64];
    jfont_copy_juce_default_fontname(buf, sizeof buf);
    EXPECT_STREQ(buf, "DejaVu Sans");
    // The size counts the terminating zero: a buffer of 4 holds three letters and the terminator,
    // hence "Dej".
    jfont_copy_juce_default_fontname(buf, 4);
    EXPECT_STREQ(buf, "Dej");
    // A null buffer of size 0 has to be tolerated; this call passes by returning.
    jfont_copy_juce_platform_fontname(nullptr, 0);
    jfont_copy_juce_platform_fontname(buf, sizeof buf);
    EXPECT_STREQ(buf, "DejaVu Sans");
    // JUCE's placeholder names, such as "<Sans-Serif>", begin with an angle bracket. A name
    // without a bracket gives npos, which also differs from 0.
    EXPECT_NE(std::string(buf).find('<'), 0u);
    EXPECT_EQ(jfont_get_juce_font(nullptr).getTypefaceName(), "DejaVu Sans");
}

TEST(Font, ListPrunesStyleEndings)
{
    // A styled name is dropped only when its base, or the base with " plain", is in the same list.
    // "Face Bold Italic" goes because "Face Bold" is listed, while "Face Bold" stays because
    // neither "Face" nor "Face Plain" is.
    struct Case {
        juce::StringArray in, out;
    } cases[] = {
        {{"Sans", "Sans Bold"}, {"Sans"}},
        {{"Serif Bold"}, {"Serif Bold"}},
        {{"Serif Plain", "Serif Bold"}, {"Serif Plain"}},
        // The base must be listed exactly; only " plain" ignores case.
        {{"Mono", "Mono BoldOblique", "Mono Italic", "mono oblique"}, {"Mono", "mono oblique"}},
        {{"serif plain", "Serif Italic"}, {"serif plain"}},
        {{"Face Bold Italic", "Face Bold"}, {"Face Bold"}},
    };
    for (Case &c : cases) {
        // Pruning works in place, so it gets a copy and the failure message can still print the
        // input.
        juce::StringArray names = c.in;
        kiv::graphics::prune_style_names(names);
        EXPECT_EQ(names, c.out) << c.in.joinIntoString(",");
    }
    long count = 0;
    symbol **names = nullptr;
    EXPECT_EQ(jfont_getfontlist(&count, &names), 0);
    ASSERT_NE(names, nullptr);
    bool lato = false;
    for (long i = 0; i < count; i++)
        lato = lato || names[i] == gensym("Lato");
    EXPECT_TRUE(lato);
    // The caller frees the array that it receives. The symbols in it are shared and are not freed.
    sysmem_freeptr(names);
}

TEST(Font, FontnameHasGlyph)
{
    // The preference "nativetextrendering" answers while it is on.
    ASSERT_EQ(jgraphics_getnativetextrendering(), 1);
    EXPECT_EQ(jgraphics_fontname_hasglyph("Lato", 0), 1);
    // With the preference off, the same question for "Lato" changes from 1 to 0 while "Arial"
    // still gives 1, so the answer now depends on the name.
    jgraphics_setnativetextrendering(0);
    EXPECT_EQ(jgraphics_fontname_hasglyph("Arial", 0), 1);
    EXPECT_EQ(jgraphics_fontname_hasglyph("Lato", 0), 0);
    // The setting is shared by the whole process, and both this test and RenderingSettings begin
    // by expecting 1.
    jgraphics_setnativetextrendering(1);
}

} // namespace

namespace {

// The rendering settings with their defaults at process start, set and
// read back; only "trigger repaints from main thread" off says anything.
TEST(RenderingSettings, DefaultsAndSetters)
{
    // The defaults are read before anything is set here, so they hold only if earlier tests put
    // back what they changed.
    EXPECT_EQ(jgraphics_getnativetextrendering(), 1);
    EXPECT_EQ(jgraphics_getmaxcharheightforsubpixelantialiasing(), 16.0f);
    EXPECT_EQ(jgraphics_getscrollmultiplier(), 6.0f);
    EXPECT_EQ(jgraphics_getwindowrefreshperiod(), 33.0);
    EXPECT_EQ(jgraphics_gettriggerrepaintsfrommainthread(), 1);
    EXPECT_EQ(jgraphics_getcoalescerepaintrectangles(), 0);
    EXPECT_EQ(jgraphics_getdebugrepaints(), 0);

    // The recorder has to exist before the first setter, so that the check for silence covers all
    // the setters up to the warning.
    kivtest::PostRecorder posts;
    jgraphics_setcoalescerepaintrectangles(0x100); // low byte 0: off
    EXPECT_EQ(jgraphics_getcoalescerepaintrectangles(), 0);
    // Any setting other than 0 in the low byte reads back as plain 1, as this 3 does.
    jgraphics_setdebugrepaints(3);
    EXPECT_EQ(jgraphics_getdebugrepaints(), 1);
    jgraphics_setdebugrepaints(0);
    jgraphics_setscrollmultiplier(1.1);
    // The value is kept in single precision: 1.1 as a double would not compare equal to the 1.1f
    // that comes back.
    EXPECT_EQ(jgraphics_getscrollmultiplier(), 1.1f);
    jgraphics_setscrollmultiplier(6);
    EXPECT_TRUE(posts.texts().empty());
    jgraphics_settriggerrepaintsfrommainthread(0);
    EXPECT_EQ(jgraphics_gettriggerrepaintsfrommainthread(), 0);
    EXPECT_EQ(posts.texts(),
              std::vector<std::string>{"warning: triggering repaints from secondary thread!"});
    jgraphics_settriggerrepaintsfrommainthread(1);
    // Turning the setting on again adds no message, so the count stays at one.
    EXPECT_EQ(posts.texts().size(), 1u);

    // The preferences reach them through their hooks.
    EXPECT_EQ(preferences_setlong("nativetextrendering", 0), 0);
    EXPECT_EQ(jgraphics_getnativetextrendering(), 0);
    EXPECT_EQ(preferences_getlong("nativetextrendering"), 0);
    EXPECT_EQ(preferences_setlong("nativetextrendering", 1), 0);
    EXPECT_EQ(jgraphics_getnativetextrendering(), 1);
    atom a;
    atom_setfloat(&a, 12.5);
    EXPECT_EQ(preferences_setatoms("maxcharheightforsubpixelantialiasing", 1, &a), 0);
    EXPECT_EQ(jgraphics_getmaxcharheightforsubpixelantialiasing(), 12.5f);
    // Putting back 16 restores the default that this test expects at its start.
    jgraphics_setmaxcharheightforsubpixelantialiasing(16.0f);
}

} // namespace
