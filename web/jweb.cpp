// The web box classes as patchers and externals see them. With no engine
// installed their constructors only say so; the class records are whole
// so that the loader keeps a web box's text, rectangle and attributes.
#include "web/jweb.h"

#include <cstddef>

#include "box/box.h"
#include "files/translation.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "web/engine.h"
#include "web/proxy.h"

namespace {

// The record a web box keeps; an engine's box fills the rest.
struct WebBox {
    // The box comes first so that a WebBox pointer also serves as a _jbox pointer. The attributes
    // below reach the fields through offsetof, so a field's type must keep matching the type its
    // attribute names.
    _jbox box;
    void *outlet;
    symbol *url;
    char patcher_title;
    symbol *patcher_title_prefix;
    atom_long rendermode;
    object *owner;
};

kivclass *s_jweb = nullptr;
kivclass *s_browser = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

// Reported against no object, as the constructors that call this have not made one.
void no_engine()
{
    object_error(nullptr, "jweb: no web engine available");
}

void *cweb_new(symbol *, long, atom *)
{
    // One line per attempted box: each placeholder in a patcher says why.
    no_engine();
    return nullptr;
}

void *kivcefbrowser_new(object *)
{
    no_engine();
    return nullptr;
}

// The text goes through gensym_tr, so the label shown is the translated one while the attribute's
// name stays fixed.
void label(kivclass *c, const char *attr, const char *text)
{
    atom a;
    atom_setsym(&a, gensym_tr(text));
    class_attr_addattr_atoms(c, attr, "label", S("symbol"), 0, 1, &a);
}

} // namespace

extern "C" long cweb_initclass(void)
{
    // Stands before the guard and so runs on every call, while the class is made once. When
    // class_new fails, s_jweb stays null and a later call tries again.
    kivweb_proxy_init();
    if (s_jweb)
        return 0;
    kivclass *c = class_new("jweb", kiv::as_method(cweb_new), nullptr, sizeof(WebBox), nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x102000);

    class_addattr(c, attr_offset_new("url", S("symbol"), 0, nullptr, nullptr, offsetof(WebBox, url)));
    class_attr_addattr_parse(c, "url", "default", S("symbol"), 0, "");
    label(c, "url", "Current URL");
    class_attr_addattr_parse(c, "url", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "url", "basic", S("long"), 0, "1");

    class_addattr(c, attr_offset_new("patcher_title", S("char"), 0, nullptr, nullptr,
                                     offsetof(WebBox, patcher_title)));
    class_attr_addattr_parse(c, "patcher_title", "invisible", S("long"), 0, "1");
    class_addattr(c, attr_offset_new("patcher_title_prefix", S("symbol"), 0, nullptr, nullptr,
                                     offsetof(WebBox, patcher_title_prefix)));
    class_attr_addattr_parse(c, "patcher_title_prefix", "invisible", S("long"), 0, "1");

    class_addattr(c, attr_offset_new("rendermode", S("long"), 0, nullptr, nullptr, offsetof(WebBox, rendermode)));
    class_attr_addattr_parse(c, "rendermode", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "rendermode", "style", S("symbol"), 0, "enumindex");
    // With the "enumindex" style the stored number is an index into this list: 0 is offscreen and
    // 1 is onscreen. The attribute is saved, so reordering the entries would change what existing
    // patchers mean.
    atom vals[2];
    atom_setsym(&vals[0], gensym_tr("offscreen"));
    atom_setsym(&vals[1], gensym_tr("onscreen"));
    class_attr_addattr_atoms(c, "rendermode", "enumvals", S("symbol"), 0, 2, vals);

    class_addattr(c, attr_offset_new("owner", S("object"), 0x300, nullptr, nullptr, offsetof(WebBox, owner)));
    // This function adds neither "ignoreclick" nor "patching_rect"; it only adjusts them, so these
    // lines belong after jbox_initclass.
    class_attr_addattr_parse(c, "ignoreclick", "invisible", S("long"), 0, "1");
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 320. 240.");

    // Registered last, so that a lookup by name finds the class with its attributes complete.
    class_register(S("box"), c);
    s_jweb = c;
    return 0;
}

extern "C" long kivcefbrowser_initclass(void)
{
    if (s_browser)
        return 0;
    // The instance size is just the object header, since the constructor returns null and no
    // instance is ever filled in.
    kivclass *c = class_new("kivcefbrowser", kiv::as_method(kivcefbrowser_new), nullptr, sizeof(object), nullptr,
                            A_CANT, 0);
    if (!c)
        return -1;
    class_register(S("nobox"), c);
    s_browser = c;
    return 0;
}
