// The font resolver: fontconfig finds faces, FreeType reads their names
// and metrics, JUCE's family list decides what may be answered.
#include "graphics/fontresolve.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "files/fontmap.h"
#include "kiv.h"

namespace kiv::graphics {
namespace {

// A face as FreeType names it, with the weight, slant and width fontconfig
// gives it (for choosing among the faces of one family).
struct Candidate {
    std::string file;
    int index = 0;
    std::string family, style;
    double ratio = 1.0;
    bool fixed = false;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    int width = FC_WIDTH_NORMAL;
};

struct Resolver {
    std::mutex mutex;
    bool started = false;
    FcConfig *config = nullptr;
    FT_Library ft = nullptr;
    std::set<juce::String> families; // JUCE's list
    std::vector<juce::String> family_list; // sorted; no JUCE array: this outlives JUCE's leak checks
    // Keyed by (name after the font map, bold, italic). Nodes never move.
    std::map<std::tuple<std::string, bool, bool>, ResolvedFont> answers;
    // Keyed by (family, style) of faces answered or looked up.
    std::map<std::pair<std::string, std::string>, ResolvedFont> faces;
};

Resolver &resolver()
{
    static Resolver *r = new Resolver; // lives to the end: measuring may run late
    return *r;
}

const ResolvedFont *default_sans_locked(Resolver &r, bool bold, bool italic);

// Gives fontconfig's configuration back when the program ends. fontconfig
// holds parts of it (the patterns of a "rejectfont" rule, for one) behind
// offsets instead of pointers, so a leak checker at exit would count them
// lost. Answers already made stay; fontconfig is not asked again.
void finish()
{
    Resolver &r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.config)
        return;
    r.config = nullptr;
    FcFini();
}

void start(Resolver &r)
{
    if (r.started)
        return;
    r.started = true;
    // FcInit reads FONTCONFIG_FILE, so a pinned configuration applies.
    if (FcInit()) {
        r.config = FcConfigGetCurrent();
        std::atexit(finish);
    }
    if (FT_Init_FreeType(&r.ft) != 0)
        r.ft = nullptr;
    for (const juce::String &f : juce::Font::findAllTypefaceNames())
        r.families.insert(f);
    r.family_list.assign(r.families.begin(), r.families.end());
    // Glyphs a face lacks come from the default sans, not from whatever
    // JUCE's own default would pick.
    const ResolvedFont *sans = default_sans_locked(r, false, false);
    juce::Font::setFallbackFontName(juce::String::fromUTF8(sans->family.c_str()));
    juce::Font::setFallbackFontStyle(juce::String::fromUTF8(sans->style.c_str()));
}

bool listed(const Resolver &r, const std::string &family)
{
    return r.families.count(juce::String::fromUTF8(family.c_str())) > 0;
}

// FreeType's names and metrics of the face; false when it cannot be read.
bool read_face(Resolver &r, Candidate &c)
{
    if (!r.ft)
        return false;
    FT_Face face = nullptr;
    if (FT_New_Face(r.ft, c.file.c_str(), c.index, &face) != 0)
        return false;
    c.family = face->family_name ? face->family_name : "";
    c.style = face->style_name ? face->style_name : "";
    if (face->units_per_EM > 0 && face->ascender - face->descender > 0)
        c.ratio = double(face->ascender - face->descender) / face->units_per_EM;
    c.fixed = FT_IS_FIXED_WIDTH(face);
    FT_Done_Face(face);
    return true;
}

std::optional<Candidate> candidate_of(Resolver &r, FcPattern *font)
{
    FcChar8 *file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file)
        return std::nullopt;
    Candidate c;
    c.file = reinterpret_cast<const char *>(file);
    FcPatternGetInteger(font, FC_INDEX, 0, &c.index);
    FcPatternGetInteger(font, FC_WEIGHT, 0, &c.weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &c.slant);
    FcPatternGetInteger(font, FC_WIDTH, 0, &c.width);
    if (!read_face(r, c))
        return std::nullopt;
    return c;
}

// Every face fontconfig lists whose property equals the value.
std::vector<Candidate> list_faces(Resolver &r, const char *property, const std::string &value)
{
    std::vector<Candidate> out;
    if (!r.config)
        return out;
    FcPattern *p = FcPatternCreate();
    FcPatternAddString(p, property, reinterpret_cast<const FcChar8 *>(value.c_str()));
    FcObjectSet *os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet *set = FcFontList(r.config, p, os);
    if (set) {
        for (int i = 0; i < set->nfont; i++)
            if (auto c = candidate_of(r, set->fonts[i]))
                out.push_back(*c);
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    // A stable order, whatever order fontconfig's cache lists them in.
    std::sort(out.begin(), out.end(), [](const Candidate &a, const Candidate &b) {
        return std::tie(a.file, a.index) < std::tie(b.file, b.index);
    });
    return out;
}

// The face of the family nearest to the wanted weight and slant, at the
// normal width: a slant that differs costs more than any weight.
std::optional<Candidate> best_in_family(Resolver &r, const std::string &family, bool bold,
                                        bool italic)
{
    const int want_weight = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    std::optional<Candidate> best;
    long best_cost = 0;
    for (const Candidate &c : list_faces(r, FC_FAMILY, family)) {
        if (c.family != family)
            continue;
        const bool slanted = c.slant != FC_SLANT_ROMAN;
        const long cost = (slanted != italic ? 100000L : 0L) + 10L * std::abs(c.width - 100) +
                          std::abs(c.weight - want_weight);
        if (!best || cost < best_cost) {
            best = c;
            best_cost = cost;
        }
    }
    return best;
}

// The families fontconfig binds to the pattern other than weakly: the name
// itself and its metric-compatible aliases, not the generic stand-ins every
// unknown name is given.
std::set<std::string> strong_families(FcPattern *p)
{
    std::set<std::string> out;
    FcValue v;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(p, FC_FAMILY, i, &v, &binding) == FcResultMatch; i++)
        if (v.type == FcTypeString && binding != FcValueBindingWeak)
            out.insert(reinterpret_cast<const char *>(v.u.s));
    return out;
}

// What fontconfig substitutes for the name (aliases such as Arial to
// Liberation Sans, generic names, its own default); no name asks for
// fontconfig's default face. by_name tells whether the match is one of the
// families bound strongly to the name, or differs from that default.
std::optional<Candidate> substitute(Resolver &r, const std::string &name, bool bold, bool italic,
                                    bool *by_name = nullptr)
{
    if (!r.config)
        return std::nullopt;
    FcPattern *p = FcPatternCreate();
    if (!name.empty())
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(r.config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(r.config, p, &result);
    std::optional<Candidate> c;
    if (match) {
        c = candidate_of(r, match);
        FcPatternDestroy(match);
    }
    if (by_name && c) {
        *by_name = strong_families(p).count(c->family) > 0;
        if (!*by_name && !name.empty())
            if (auto unnamed = substitute(r, std::string(), bold, italic))
                *by_name = unnamed->family != c->family;
    } else if (by_name) {
        *by_name = false;
    }
    FcPatternDestroy(p);
    return c;
}

// The record of a face, measured once and kept.
const ResolvedFont *keep_face(Resolver &r, const Candidate &c)
{
    auto key = std::make_pair(c.family, c.style);
    auto it = r.faces.find(key);
    if (it != r.faces.end())
        return &it->second;
    ResolvedFont f;
    f.family = c.family;
    f.style = c.style;
    f.file = c.file;
    f.ratio = c.ratio;
    f.fixed = c.fixed;
    const juce::Font jf(juce::String::fromUTF8(c.family.c_str()),
                        juce::String::fromUTF8(c.style.c_str()), 100.0f);
    f.mratio = jf.getStringWidthFloat("M") / 100.0;
    return &r.faces.emplace(key, f).first->second;
}

// JUCE's own default sans, for a machine where fontconfig finds nothing
// JUCE lists.
const ResolvedFont *juce_default(Resolver &r, bool bold, bool italic)
{
    const juce::Font f(juce::Font::getDefaultSansSerifFontName(), 10.0f,
                       (bold ? juce::Font::bold : 0) | (italic ? juce::Font::italic : 0));
    const juce::Typeface::Ptr t = juce::Font::getDefaultTypefaceForFont(f);
    Candidate c;
    c.family = t ? t->getName().toStdString() : std::string();
    c.style = t ? t->getStyle().toStdString() : std::string();
    if (auto found = best_in_family(r, c.family, bold, italic))
        return keep_face(r, *found);
    return keep_face(r, c);
}

const ResolvedFont *default_sans_locked(Resolver &r, bool bold, bool italic)
{
    auto key = std::make_tuple(std::string("\x01sans"), bold, italic);
    auto it = r.answers.find(key);
    if (it != r.answers.end())
        return &it->second;
    const ResolvedFont *f = nullptr;
    if (auto c = substitute(r, "sans-serif", bold, italic); c && listed(r, c->family))
        f = keep_face(r, *c);
    else
        f = juce_default(r, bold, italic);
    return &r.answers.emplace(key, *f).first->second;
}

const ResolvedFont *resolve_locked(Resolver &r, const std::string &name, bool bold, bool italic)
{
    if (name.empty())
        return default_sans_locked(r, bold, italic);
    auto key = std::make_tuple(name, bold, italic);
    auto it = r.answers.find(key);
    if (it != r.answers.end())
        return &it->second;
    const ResolvedFont *f = nullptr;
    bool by_name = true;
    if (listed(r, name)) {
        if (auto c = best_in_family(r, name, bold, italic))
            f = keep_face(r, *c);
    }
    for (const char *property : {FC_FULLNAME, FC_POSTSCRIPT_NAME}) {
        if (f)
            break;
        for (const Candidate &c : list_faces(r, property, name))
            if (listed(r, c.family)) {
                f = keep_face(r, c);
                break;
            }
    }
    if (!f)
        if (auto c = substitute(r, name, bold, italic, &by_name); c && listed(r, c->family))
            f = keep_face(r, *c);
    if (!f) {
        f = default_sans_locked(r, bold, italic);
        by_name = false;
    }
    ResolvedFont &answer = r.answers.emplace(key, *f).first->second;
    answer.by_name = by_name;
    return &answer;
}

} // namespace

const ResolvedFont *kiv_font_resolve(const char *name, bool bold, bool italic)
{
    std::string mapped = name ? name : "";
    if (!mapped.empty()) {
        // The font map is the user's own table of substitutes ("fontmap").
        if (symbol *s = fontmap_getmapping(gensym(mapped.c_str()), nullptr); s && s->name)
            mapped = s->name;
    }
    Resolver &r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    start(r);
    return resolve_locked(r, mapped, bold, italic);
}

const ResolvedFont *kiv_font_default_sans(bool bold, bool italic)
{
    Resolver &r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    start(r);
    return default_sans_locked(r, bold, italic);
}

const ResolvedFont *kiv_font_face_of(const juce::Font &font)
{
    const std::string family = font.getTypefaceName().toStdString();
    const std::string style = font.getTypefaceStyle().toStdString();
    Resolver &r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    start(r);
    auto it = r.faces.find(std::make_pair(family, style));
    if (it != r.faces.end())
        return &it->second;
    if (listed(r, family))
        for (const Candidate &c : list_faces(r, FC_FAMILY, family))
            if (c.family == family && c.style == style)
                return keep_face(r, c);
    return resolve_locked(r, family, font.isBold(), font.isItalic());
}

juce::StringArray kiv_font_families()
{
    Resolver &r = resolver();
    std::lock_guard<std::mutex> lock(r.mutex);
    start(r);
    juce::StringArray out;
    for (const juce::String &f : r.family_list)
        out.add(f);
    return out;
}

void prune_style_names(juce::StringArray &names)
{
    static const char *const endings[] = {" bold",         " italic",       " bold italic",
                                          " bolditalic",   " oblique",      " bold oblique",
                                          " boldoblique"};
    for (int i = names.size(); --i >= 0;) {
        const juce::String name = names[i];
        for (const char *ending : endings) {
            if (!name.endsWithIgnoreCase(ending))
                continue;
            const juce::String base =
                name.dropLastCharacters(int(std::strlen(ending))).trimEnd();
            if (names.contains(base) || names.contains(base + " plain", true)) {
                names.remove(i);
                break;
            }
        }
    }
}

} // namespace kiv::graphics
