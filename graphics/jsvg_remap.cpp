// Colour remapping of SVG pictures: DrawableRemapper and the remap
// handles that hand it to external code.
#include <cstdint>
#include <vector>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jsvg_juce.h"
#include "kiv.h"

struct _jsvg_remap {
    std::unique_ptr<DrawableRemapper> remapper;
};

namespace {

// The map's key for a colour: the table keys by address, so the ARGB
// value is moved above 32 bits to keep 0 (transparent black) from being
// the null key.
symbol *key_of(juce::Colour c)
{
    constexpr uintptr_t kTag = uintptr_t(1) << 32;
    return reinterpret_cast<symbol *>(kTag | uintptr_t(c.getARGB()));
}

} // namespace

DrawableRemapper::DrawableRemapper(juce::Drawable *drawable)
    : drawable_(drawable), map_(hashtab_new(0))
{
    // Keys are colours, not symbols: nothing may be told of them.
    if (map_)
        hashtab_flags(map_, HASHTAB_FLAG_NONOTIFY);
}

DrawableRemapper::~DrawableRemapper()
{
    if (map_)
        object_free(map_);
}

void DrawableRemapper::setDrawable(juce::Drawable *drawable)
{
    drawable_ = drawable;
}

void DrawableRemapper::setMapColor(juce::Colour source, juce::Colour replacement)
{
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    atom rgba[4];
    atom_setfloat(rgba + 0, replacement.getRed() / 255.0);
    atom_setfloat(rgba + 1, replacement.getGreen() / 255.0);
    atom_setfloat(rgba + 2, replacement.getBlue() / 255.0);
    atom_setfloat(rgba + 3, replacement.getAlpha() / 255.0);
    dictionary_appendatoms(d, gensym("color"), 4, rgba);
    dictionary_appendsym(d, gensym("type"), gensym("color"));
    setMapDictionary(source, d);
}

void DrawableRemapper::setMapDictionary(juce::Colour source, _dictionary *fill)
{
    if (!fill)
        return;
    if (!map_) {
        object_free(fill);
        return;
    }
    // Storing over an entry frees the dictionary it held.
    hashtab_store(map_, key_of(source), fill);
}

void DrawableRemapper::clear()
{
    if (map_)
        hashtab_clear(map_);
}

std::unique_ptr<juce::Drawable> DrawableRemapper::copyAndRemap() const
{
    if (!drawable_)
        return nullptr;
    std::unique_ptr<juce::Drawable> copy = drawable_->createCopy();
    remapInternal(copy.get());
    return copy;
}

bool DrawableRemapper::mappedFill(const juce::FillType &fill, juce::FillType &out) const
{
    if (!map_ || !fill.isColour())
        return false;
    void *found = nullptr;
    if (hashtab_lookup(map_, key_of(fill.colour), &found) != 0 || !found)
        return false;
    jgraphics_filltype_from_dictionary(static_cast<_dictionary *>(found), 0, 0, 100, 100, &out);
    return true;
}

void DrawableRemapper::remapInternal(juce::Drawable *drawable) const
{
    if (!drawable)
        return;
    // The tree is walked with a list of its own, not the call stack.
    std::vector<juce::Component *> pending{drawable};
    while (!pending.empty()) {
        juce::Component *parent = pending.back();
        pending.pop_back();
        for (int i = parent->getNumChildComponents(); --i >= 0;) {
            juce::Component *child = parent->getChildComponent(i);
            auto *shape = dynamic_cast<juce::DrawableShape *>(child);
            if (!shape) {
                pending.push_back(child);
                continue;
            }
            juce::FillType replaced;
            if (mappedFill(shape->getFill(), replaced))
                shape->setFill(replaced);
            if (mappedFill(shape->getStrokeFill(), replaced))
                shape->setStrokeFill(replaced);
        }
    }
}

extern "C" {

t_jsvg_remap *jsvg_remap_create(t_jsvg *svg)
{
    juce::Drawable *drawable = jsvg_get_drawable(svg);
    if (!drawable)
        return nullptr;
    auto *r = new _jsvg_remap;
    r->remapper = std::make_unique<DrawableRemapper>(drawable);
    return r;
}

void jsvg_remap_addcolor(t_jsvg_remap *r, const _jrgba *src, const _jrgba *dst)
{
    if (!r || !src || !dst)
        return;
    r->remapper->setMapColor(juce_color_from_jrgba(src), juce_color_from_jrgba(dst));
}

void *jsvg_remap_perform(t_jsvg_remap *r, t_jsvg **svg)
{
    if (svg)
        *svg = nullptr;
    if (!r)
        return nullptr;
    t_jsvg *copy = jsvg_create_from_drawable(r->remapper->copyAndRemap());
    if (!copy)
        return nullptr;
    if (!svg) {
        // Nowhere to hand the copy: it would only leak.
        jsvg_destroy(copy);
        return nullptr;
    }
    *svg = copy;
    return jsvg_get_drawable(copy);
}

void jsvg_remap_destroy(t_jsvg_remap *r)
{
    delete r;
}

} // extern "C"
