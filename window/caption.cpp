// The kernel class "caption": the toolbar's captions for boxes that name a
// part of themselves (colour wells, rectangle bars). Main thread.
#include "window/toolbaritem.h"

#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

namespace {

struct t_caption {
    object ob;
    ToolbarCaptionComponent *current; // the one last shown (the container owns it)
    ToolbarCaptionContainer *container; // owned
};

kivclass *s_class = nullptr;

// A null colour means the named interface colour; white is what remains if the lookup writes
// nothing.
juce::Colour colour_of(const _jrgba *c, const char *fallback)
{
    if (c)
        return juce::Colour::fromFloatRGBA(float(c->red), float(c->green), float(c->blue), float(c->alpha));
    juce::Colour out = juce::Colours::white;
    jcolor_getjucecolor(gensym(fallback), &out);
    return out;
}

void *caption_new()
{
    // The fields are set by hand, and the container is a plain pointer that caption_free has to
    // delete.
    auto *x = reinterpret_cast<t_caption *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->current = nullptr;
    x->container = new ToolbarCaptionContainer();
    return x;
}

void caption_free(t_caption *x)
{
    // Deleting the container removes a caption still up.
    delete x->container;
    x->container = nullptr;
    x->current = nullptr;
}

// "show" (view, screen rectangle, text, text colour or null, background or
// null, position, edge lines).
void *caption_show(t_caption *x, object *view, const _jrect *r, const char *text, const _jrgba *textcolor,
                   const _jrgba *bgcolor, long position, long edgelines)
{
    // Returns before anything is hidden, so a caption already up stays up.
    if (!r || !text)
        return nullptr;
    _jrect limit{0, 0, 0, 0};
    double v[4] = {};
    // A null view, or one without the attribute, leaves the four zeros, and the empty limit then
    // falls back to the displays below.
    if (view && object_attr_get(view, gensym("windowrect")))
        object_attr_getdouble_array(view, gensym("windowrect"), 4, v);
    limit = {v[0], v[1], v[2], v[3]};
    const juce::Rectangle<int> target(int(r->x), int(r->y), int(r->width), int(r->height));
    juce::Rectangle<int> lim(int(limit.x), int(limit.y), int(limit.width), int(limit.height));
    // The true asks for the user areas only, so the limit leaves out space such as task bars.
    if (lim.isEmpty())
        lim = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
    // The previous caption goes before its successor is built, so one object shows at most one
    // caption.
    x->container->hideCaption();
    auto c = std::make_unique<ToolbarCaptionComponent>(
        x->container, juce::String::fromUTF8(text), target, int(position), lim,
        colour_of(textcolor, "toolbar_enabled_off"), colour_of(bgcolor, "toolbar_background_active"),
        edgelines != 0);
    // The plain pointer is taken before the move, because c is null afterwards. It stays usable
    // only as long as the container keeps the caption.
    x->current = c.get();
    x->container->setCaption(std::move(c));
    x->current->show(false);
    return nullptr;
}

void *caption_hide(t_caption *x)
{
    x->container->hideCaption();
    // The container owns the caption, so the pointer is dropped together with it.
    x->current = nullptr;
    return nullptr;
}

} // namespace

long caption_initclass(void)
{
    // A repeated call keeps the class already registered. caption_new allocates from s_class, so
    // this has to run before the first caption is made.
    if (s_class)
        return 0;
    kivclass *c = class_new("caption", kiv::as_method(caption_new), kiv::as_method(caption_free),
                            long(sizeof(t_caption)), nullptr, 0);
    class_addmethod(c, kiv::as_method(caption_show), "show", A_CANT, 0);
    class_addmethod(c, kiv::as_method(caption_hide), "hide", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
    return 0;
}
