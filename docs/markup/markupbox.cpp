/*
 * Implements a box that shows marked-up text in one container component per patcher view and turns
 * clicked links into messages. The source text is kept once, in the box; the text messages replace
 * it through set_text and then call markup_layout, which parses it afresh into the container of
 * each live view. Containers belong to their views, so the box holds guarded references and live()
 * drops dead ones before handing containers out. markup_initclass has to run before a box can be
 * made, since the constructor and the type check both depend on the class pointer it stores.
 */
#include "docs/markup/markupbox.h"
#include "docs/markup/doclinks.h"
#include "docs/markup/hypertext.h"
#include "docs/markup/layout.h"

#include "box/box.h"
#include "box/jbox.h"
#include "data/hashtab.h"
#include "data/kivstring.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using kiv::docs::HypertextComponent;
using kiv::docs::MarkupComponent;

namespace {

// The container made for one patcher view. The view owns it; it is read
// only while both are alive.
struct ViewEntry {
    // The entry has no destructor, so whoever erases it must call weakref_free first, as live,
    // markup_freepatcherview and markup_free do.
    weakref *view;
    juce::Component::SafePointer<MarkupComponent> container;
};

// Instance memory of the class. The _jbox must stay the first member, because the same pointer is
// used as object, _jbox and Markup. The memory comes from object_alloc and no C++ constructor runs
// on it, which is why the vector is held by pointer and made with new in markup_new.
struct Markup {
    _jbox box;
    std::vector<ViewEntry> *views;
    void *outlet;
    long border;
    char *text; // sysmem block, or null before any text
    _jrgba textcolor, linkcolor, bgcolor;
    // Borrowed: markup_free does not release it. It takes effect only together with
    // listenermessage; with either one null, links go to the outlet, except in doclinks mode,
    // where both are handed on to docs_openlink.
    object *listener;
    symbol *listenermessage;
    long justification;
    char linkunderline, linkbold, preservehref, noviewport, doclinks;
    // Tag definitions by tag symbol. May be null if the table could not be made, so users in this
    // file test it first.
    _hashtab *elements;
};

// Null until markup_initclass has registered the class; until then markup_new makes nothing and
// as_markup answers null.
kivclass *s_markup = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

// Checked cast for the entry points that take a plain object: null for a null object, for one of
// another class, and before the class exists.
Markup *as_markup(object *x)
{
    return x && s_markup && object_class(x) == s_markup ? reinterpret_cast<Markup *>(x) : nullptr;
}

// The containers of views still alive, after forgetting the others.
std::vector<MarkupComponent *> live(Markup *x)
{
    // The result holds bare pointers that nothing keeps alive, so it is meant for use at once and
    // not for storing.
    std::vector<MarkupComponent *> out;
    auto &v = *x->views;
    for (auto it = v.begin(); it != v.end();) {
        // Either side can go first: the view may be freed, or the view may have deleted the
        // component while it lives on itself. Both cases end the entry.
        if (!weakref_get(it->view) || !it->container) {
            weakref_free(it->view);
            it = v.erase(it);
            continue;
        }
        out.push_back(it->container.getComponent());
        ++it;
    }
    return out;
}

// Replaces the stored text with a copy of its own; null clears it. Nothing is laid out here, so
// callers follow up with markup_layout.
void set_text(Markup *x, const char *text)
{
    // The copy is made before the old block is freed, so running out of memory leaves the box with
    // its previous text, and text may even point into the old block.
    char *copy = nullptr;
    if (text) {
        const size_t n = std::strlen(text);
        copy = static_cast<char *>(sysmem_newptr(long(n + 1)));
        if (!copy)
            return; // the old text stays
        std::memcpy(copy, text, n + 1);
    }
    if (x->text)
        sysmem_freeptr(x->text);
    x->text = copy;
}

// Maps the attribute's index to JUCE's justification flags: 0 gives left (1), 1 gives centred (36,
// which is horizontal 4 plus vertical 32), 2 gives right (2). An index outside 0 to 2 falls back
// to left.
juce::Justification justification_of(long j)
{
    return juce::Justification(j == 2 ? 2 : j == 1 ? 36 : 1);
}

// Parses the stored text once per live container, with a style gathered from the box's current
// attributes. It is cheap to call early: without text or without a view it returns before any
// parsing, which is what happens while the box is still being built.
void markup_layout(Markup *x)
{
    if (!x->text)
        return;
    const std::vector<MarkupComponent *> containers = live(x);
    if (containers.empty())
        return;
    kiv::docs::LayoutStyle style;
    style.fontname = x->box.b_fontname;
    // The fraction is dropped, so a font size of 12.5 is laid out as 12.
    style.fontsize = long(x->box.b_fontsize);
    style.textcolor = x->textcolor;
    style.linkbold = x->linkbold;
    style.linkunderline = x->linkunderline;
    style.linkcolor = x->linkcolor;
    style.justification = x->justification;
    // Points into the box rather than at a copy; the style lives only for this call, so the
    // pointer does not outlast the box.
    style.bgcolor = &x->bgcolor;
    bool drawn = false, reported = false;
    for (MarkupComponent *c : containers) {
        long line = 0;
        std::string why;
        if (kiv::docs::layout_run(c, x->text, x->elements, style, &line, &why)) {
            c->repaint();
            drawn = true;
        } else if (!reported) {
            // Every view reads the same text: one report is enough.
            reported = true;
            object_error(&x->box.b_ob, "parsing error at line %ld: %s", line, why.c_str());
            post("text: <foo>%s</foo>", x->text);
        }
    }
    // One redraw of the box covers all views, and none is asked for when every parse failed.
    if (drawn)
        jbox_redraw(&x->box);
}

// ------------------------------------------------------------ life

void *markup_new(symbol *, long argc, atom *argv)
{
    // The box is built from a dictionary of saved attributes; without one, or before the class is
    // registered, creation fails with null.
    object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_markup)
        return nullptr;
    auto *x = reinterpret_cast<Markup *>(object_alloc(s_markup));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 67, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->outlet = outlet_new(x, nullptr);
    // The members from here to the element table must be set before attr_dictionary_process below.
    // That call can run the attribute setters, and those for text, border and justification go
    // through live(), which dereferences views.
    x->views = new std::vector<ViewEntry>;
    x->border = 0;
    x->text = nullptr;
    // These starting values repeat the defaults declared in add_attributes, so a change to one
    // belongs in the other as well.
    x->textcolor = {0, 0, 0, 1};
    x->linkcolor = {0, 0, 1, 1};
    x->bgcolor = {0, 0, 0, 0};
    x->listener = nullptr;
    x->listenermessage = nullptr;
    x->justification = 0;
    x->linkunderline = 1;
    x->linkbold = x->preservehref = x->noviewport = x->doclinks = 0;
    // The memory flag tells the table that its values are plain sysmem blocks to be freed as such,
    // which fits the records element_new returns. Without it they would be taken for objects.
    x->elements = hashtab_new(0);
    if (x->elements)
        hashtab_flags(x->elements, HASHTAB_FLAG_MEMORY);
    attr_dictionary_process(&x->box.b_ob, reinterpret_cast<struct _dictionary *>(d));
    jbox_ready(&x->box);
    return x;
}

// Releases what the box owns. The containers are left to their views and only lose their owner
// pointer.
void markup_free(Markup *x)
{
    // A container the view still shows must not call back into a freed box.
    for (ViewEntry &e : *x->views) {
        if (e.container)
            e.container->setOwner(nullptr);
        weakref_free(e.view);
    }
    delete x->views;
    x->views = nullptr;
    if (x->text)
        sysmem_freeptr(x->text);
    x->text = nullptr;
    // Frees the table along with the tag records stored in it.
    if (x->elements)
        object_free(x->elements);
    x->elements = nullptr;
    jbox_free(&x->box);
}

// ------------------------------------------------------------ views

void markup_newpatcherview(Markup *x, object *view)
{
    // Only a view that understands this message can take over a component, so for others nothing
    // is created.
    if (!view || !zgetfn(view, S("setcontainedcomponent")))
        return;
    // Whether the container gets a viewport is decided here, once. Changing noviewport later
    // affects only views opened afterwards.
    auto *c = new MarkupComponent(&x->box.b_ob, !x->noviewport);
    c->setVisible(true);
    c->setBorderSize(int(x->border));
    c->getLayout()->setJustification(justification_of(x->justification));
    // Zero from the view means it accepted the component and now owns it; any other answer leaves
    // ownership here. The entry is therefore added only after this call has succeeded.
    if (object_method(view, S("setcontainedcomponent"), x, c) != nullptr) {
        delete c; // the view shows no component for the box: nobody would own it
        return;
    }
    // Clears out stale entries before adding one, so the list does not grow as views come and go.
    live(x);
    x->views->push_back({weakref_new(view), c});
    if (x->text)
        markup_layout(x);
}

// Forgets the entry for this view and, on the way, those whose view is already gone. The container
// itself is not deleted here, because the view owns it.
void markup_freepatcherview(Markup *x, object *view)
{
    auto &v = *x->views;
    for (auto it = v.begin(); it != v.end();) {
        object *o = weakref_get(it->view);
        if (!o || o == view) {
            weakref_free(it->view);
            it = v.erase(it);
        } else {
            ++it;
        }
    }
}

// Accepts the messages about a view being shown or hidden, which need no work here.
void markup_nothing(Markup *, object *) {}

// ------------------------------------------------------------ text

kiv_err markup_gettext(Markup *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setobj(*av, string_new(x->text ? x->text : ""));
    return 0;
}

// Setter of the attribute "text". It accepts three forms: a string object, whose characters are
// read through "getptr"; a single symbol, taken as it stands; and any other atoms, which are
// joined into text. If joining yields nothing, the stored text is kept.
kiv_err markup_settext(Markup *x, object *, long ac, atom *av)
{
    if (ac >= 1 && av && atom_gettype(av) == A_OBJ && atom_getobj(av)) {
        const char *t = static_cast<const char *>(object_method(atom_getobj(av), S("getptr")));
        set_text(x, t ? t : "");
    } else if (ac == 1 && av && atom_gettype(av) == A_SYM) {
        set_text(x, atom_getsym(av)->name);
    } else {
        long size = 0;
        char *t = nullptr;
        if (ac > 0 && atom_gettext(ac, av, &size, &t, 0) == 0 && t && *t)
            set_text(x, t);
        // atom_gettext allocates the buffer, so it is freed here whether or not its content was
        // used.
        if (t)
            sysmem_freeptr(t);
    }
    markup_layout(x);
    return 0;
}

// The atoms as text with the flags; empty when there are none.
std::string rendered(long ac, atom *av, long flags)
{
    long size = 0;
    char *t = nullptr;
    std::string out;
    if (ac > 0 && atom_gettext(ac, av, &size, &t, flags) == 0 && t)
        out = t;
    if (t)
        sysmem_freeptr(t);
    return out;
}

// Replaces the whole text. With no arguments the text becomes the empty string, not null.
void markup_set(Markup *x, symbol *, long ac, atom *av)
{
    set_text(x, rendered(ac, av, 0).c_str());
    markup_layout(x);
}

// Adds the arguments after the present text with one space between: "Hello" followed by append
// world gives "Hello world". Symbols are rendered without escaping, so mark-up characters reach
// the parser unchanged. No arguments means no change and no new layout.
void markup_append(Markup *x, symbol *, long ac, atom *av)
{
    const std::string more = rendered(ac, av, ATOM_GETTEXT_SYM_NO_ESCAPE);
    if (more.empty())
        return;
    set_text(x, (std::string(x->text ? x->text : "") + " " + more).c_str());
    markup_layout(x);
}

// Puts s in front of the text as a plain C string, without passing through atoms. The joining
// space is added only when there is text to join: "Hello" before "world" gives "Hello world",
// before nothing just "Hello".
void markup_prepend2(Markup *x, const char *s)
{
    std::string t = s ? s : "";
    if (x->text && *x->text)
        t += std::string(" ") + x->text;
    set_text(x, t.c_str());
    markup_layout(x);
}

void markup_prepend(Markup *x, symbol *, long ac, atom *av)
{
    const std::string more = rendered(ac, av, ATOM_GETTEXT_SYM_NO_ESCAPE);
    // Goes through the message instead of calling the function, so both forms end in the same
    // method. The string is borrowed from more and is valid only during the call.
    if (!more.empty())
        object_method(x, S("prepend2"), const_cast<char *>(more.c_str()));
}

kiv_err markup_escapedtext(Markup *, const char *s, char **out)
{
    return markup_escapedtext_util(s, out);
}

// For the attribute "text": a copy of the text (sysmem; the caller frees
// it) and its length in bytes.
kiv_err markup_getattrtext(Markup *x, symbol *name, long, atom *, long *length, char **text)
{
    // Other attribute names and null result pointers are refused with -1. On failure neither
    // result is written.
    if (name != S("text") || !length || !text)
        return -1;
    const char *t = x->text ? x->text : "";
    const size_t n = std::strlen(t);
    // One byte more than the reported length, for the terminator: "abc" takes 4 bytes and reports
    // 3.
    char *copy = static_cast<char *>(sysmem_newptr(long(n + 1)));
    if (!copy)
        return -4;
    std::memcpy(copy, t, n + 1);
    *text = copy;
    *length = long(n);
    return 0;
}

// ------------------------------------------------------------ tags

void markup_define_element(Markup *x, symbol *, long ac, atom *av)
{
    if (ac < 6) {
        object_error(&x->box.b_ob, "not enough arguments for define_element");
        return;
    }
    symbol *tag = atom_getsym(av);
    symbol *format = atom_getsym(av + 1);
    // All four components at 0 stand for no colour, so leaving out the seventh argument lets the
    // tag keep the surrounding colour setting. An unreadable string becomes opaque black, which
    // does count as a colour.
    _jrgba colour{0, 0, 0, 0};
    if (ac >= 7 && atom_gettype(av + 6) == A_SYM)
        layout_hexcolorstring2jrgba(atom_getsym(av + 6)->name, &colour);
    // The numbers are reduced to 0 or 1 here. The record passes to the table once stored; without
    // a table it is freed again below.
    markup_element *e = element_new(tag, format, atom_getlong(av + 2) != 0, atom_getlong(av + 3) != 0,
                                    atom_getlong(av + 4) != 0, atom_getlong(av + 5) != 0, &colour);
    if (e && x->elements)
        hashtab_store(x->elements, tag, e); // an earlier definition is freed
    else if (e)
        sysmem_freeptr(e);
}

// Like defining, this leaves the displayed text alone until the next layout.
void markup_undefine_element(Markup *x, symbol *tag)
{
    if (x->elements)
        hashtab_delete(x->elements, tag);
}

// ------------------------------------------------------------ clicks

void send_semicolon(long ac, atom *av)
{
    if (ac < 3 || atom_gettype(av + 1) != A_SYM)
        return;
    auto *target = static_cast<object *>(atom_getsym(av + 1)->thing);
    if (!target)
        return;
    atom *rest = av + 3;
    const long n = ac - 3;
    // For "; foo bar 1 2" there are five atoms: bar is the selector and rest holds the two atoms 1
    // and 2.
    if (atom_gettype(av + 2) == A_SYM) {
        object_method_typed(target, atom_getsym(av + 2), n, rest, nullptr);
        return;
    }
    // A number after the receiver's name is what is sent, as a message
    // box sends it: an int or a float alone, else a list.
    symbol *sel = n > 0 ? S("list") : atom_gettype(av + 2) == A_FLOAT ? S("float") : S("int");
    // The number itself is part of the message, so sending starts at av + 2: "; foo 3" sends int
    // with one atom, "; foo 3 4" sends list with two.
    object_method_typed(target, sel, ac - 2, av + 2, nullptr);
}

// Carries out a clicked link. The modes are tried in a fixed order: doclinks hands everything to
// docs_openlink, preservehref passes the href on whole, and otherwise the href is parsed into
// atoms and sent as a message.
void markup_action(Markup *x, const char *href)
{
    if (!href)
        return;
    if (x->doclinks) {
        docs_openlink(&x->box.b_ob, href, x->listener, x->listenermessage, x->preservehref);
        return;
    }
    if (x->preservehref) {
        // Here the listener's method receives one C string, while in the parsed mode below it
        // receives a count and an atom array. A listener must match the mode the box is in.
        if (x->listener && x->listenermessage)
            object_method(x->listener, x->listenermessage, const_cast<char *>(href));
        else
            outlet_anything(x->outlet, S(href), 0, nullptr);
        return;
    }
    long ac = 0;
    atom *av = nullptr;
    atom_setparse(&ac, &av, href);
    if (ac > 0 && av) {
        // A leading semicolon names its own receiver, so it takes precedence over both listener
        // and outlet.
        if (atom_gettype(av) == A_SEMI)
            send_semicolon(ac, av);
        else if (x->listener && x->listenermessage)
            object_method(x->listener, x->listenermessage, reinterpret_cast<void *>(intptr_t(ac)), av);
        else
            outlet_atoms(x->outlet, short(ac), av);
    }
    // The atoms are freed once the message has been delivered, so a receiver that needs them later
    // has to copy them.
    if (av)
        sysmem_freeptr(av);
}

// ------------------------------------------------------------ the rest

void markup_assist(Markup *, void *, long m, long, char *s)
{
    if (!s)
        return;
    // Bounded to 512 bytes including the terminator, the size this code assumes for the caller's
    // buffer.
    std::snprintf(s, 512, "%s", m == 1 ? "Messages to Set or Modify Text" : "Output When Link Clicked");
}

// Watches the box's own attribute changes: an attribute marked "paint" causes a new layout. This
// is how colour, link style and justification changes reach the displayed text, as their setters
// do not parse anything. Each notification is then passed on to jbox_notify.
kiv_err markup_notify(Markup *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (sender == x && msg == S("attr_modified") && data) {
        auto *attr = static_cast<object *>(data);
        if (object_attr_get(attr, S("paint")) && object_attr_getlong(attr, S("paint")))
            markup_layout(x);
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

// Writes three short runs straight into each live container, past the parser, and leaves the
// stored text as it was.
void markup_test(Markup *x)
{
    bool any = false;
    for (MarkupComponent *c : live(x)) {
        HypertextComponent *h = c->getLayout();
        h->clear();
        const juce::Font plain = jgraphics_juce_font("Arial", 0, 0, 13);
        const juce::Font bold = jgraphics_juce_font("Arial", 0, 1, 13);
        h->appendText("foo", plain, juce::Colours::black);
        h->appendText("bar", bold, juce::Colours::black);
        h->appendText("bas", plain, juce::Colours::black);
        any = true;
    }
    if (any)
        jbox_redraw(&x->box);
}

// Stores the border and applies it to the open containers; views opened later take it from the
// box. An empty argument list is accepted and changes nothing.
kiv_err markup_setborder(Markup *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->border = long(atom_getlong(av));
    for (MarkupComponent *c : live(x))
        c->setBorderSize(int(x->border));
    markup_layout(x);
    return 0;
}

kiv_err markup_setjustification(Markup *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->justification = long(atom_getlong(av));
    // Only sets the value on the open components. The text is parsed again through markup_notify,
    // since the attribute is marked "paint".
    for (MarkupComponent *c : live(x))
        c->getLayout()->setJustification(justification_of(x->justification));
    return 0;
}

void attr_text(kivclass *c, const char *name, const char *key, const char *value)
{
    class_attr_addattr_parse(c, name, key, S("symbol"), 0, value);
}

void attr_long(kivclass *c, const char *name, const char *key, const char *value = "1")
{
    class_attr_addattr_parse(c, name, key, S("long"), 0, value);
}

// Label and category are translated and set as one symbol each. Going through the parsing variant
// would split a label such as "Border Size" into two atoms.
void attr_label(kivclass *c, const char *name, const char *label, const char *category)
{
    atom a;
    atom_setsym(&a, gensym_tr(label));
    class_attr_addattr_atoms(c, name, "label", S("symbol"), 0, 1, &a);
    atom_setsym(&a, gensym_tr(category));
    class_attr_addattr_atoms(c, name, "category", S("symbol"), 0, 1, &a);
}

// Declares the attributes and how they are edited and saved. "save" keeps a value with the
// patcher, and "paint" is also the mark markup_notify looks for, so removing it from an attribute
// stops its changes from triggering a layout there.
void add_attributes(kivclass *c)
{
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");

    class_addattr(c, attr_offset_new("border", S("long"), 0, nullptr, kiv::as_method(markup_setborder),
                                     long(offsetof(Markup, border))));
    attr_label(c, "border", "Border Size", "Appearance");
    attr_long(c, "border", "save");
    attr_long(c, "border", "paint");

    // Has no offset into the struct, unlike its neighbours: the text is a block the box owns, so
    // reading and writing must go through the two accessors.
    class_addattr(c, attribute_new("text", S("atom"), 0, kiv::as_method(markup_gettext),
                                   kiv::as_method(markup_settext)));
    attr_label(c, "text", "Source Text", "Text");
    attr_text(c, "text", "style", "text_large_stringobject");
    attr_long(c, "text", "save");
    attr_long(c, "text", "paint");
    attr_long(c, "text", "basic");

    struct Colour {
        const char *name, *label, *def;
        size_t offset;
    };
    const Colour colours[] = {
        {"bgcolor", "Background Color", "0. 0. 0. 0.", offsetof(Markup, bgcolor)},
        {"textcolor", "Text Color", "0. 0. 0. 1.", offsetof(Markup, textcolor)},
        {"linkcolor", "Link Color", "0. 0. 1. 1.", offsetof(Markup, linkcolor)},
    };
    // The three colours differ only in name, label, default and offset. Each is stored as four
    // consecutive doubles, which is how _jrgba is laid out.
    for (const Colour &k : colours) {
        class_addattr(c, attr_offset_array_new(k.name, S("float64"), 4, 0, nullptr,
                                               kiv::as_method(jgraphics_attr_setrgba), 0, long(k.offset)));
        attr_label(c, k.name, k.label, "Color");
        attr_text(c, k.name, "style", "rgba");
        class_attr_addattr_parse(c, k.name, "default", S("float64"), 0, k.def);
        attr_long(c, k.name, "save");
        attr_long(c, k.name, "paint");
        attr_long(c, k.name, "basic");
    }

    // Set by code only: a box's link receiver, never by a patcher.
    class_addattr(c, attr_offset_new("listener", S("object"), ATTR_FLAG_USER_NOT_SETTABLE, nullptr, nullptr,
                                     long(offsetof(Markup, listener))));
    attr_long(c, "listener", "invisible");
    class_addattr(c, attr_offset_new("listenermessage", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(Markup, listenermessage))));
    attr_long(c, "listenermessage", "invisible");
    class_addattr(c, attr_offset_new("doclinks", S("char"), ATTR_FLAG_USER_NOT_SETTABLE, nullptr, nullptr,
                                     long(offsetof(Markup, doclinks))));
    attr_long(c, "doclinks", "invisible");

    struct Flag {
        const char *name, *label, *def;
        size_t offset;
    };
    const Flag flags[] = {
        {"linkunderline", "Underline Links", "1", offsetof(Markup, linkunderline)},
        {"linkbold", "Links in Boldface", "0", offsetof(Markup, linkbold)},
        {"preservehref", "Output HREFs as Symbols", "0", offsetof(Markup, preservehref)},
    };
    for (const Flag &k : flags) {
        class_addattr(c, attr_offset_new(k.name, S("char"), 0, nullptr, nullptr, long(k.offset)));
        attr_label(c, k.name, k.label, "Text");
        attr_text(c, k.name, "style", "onoff");
        class_attr_addattr_parse(c, k.name, "default", S("char"), 0, k.def);
        attr_long(c, k.name, "save");
        attr_long(c, k.name, "paint");
    }

    class_addattr(c, attr_offset_new("justification", S("long"), 0, nullptr,
                                     kiv::as_method(markup_setjustification),
                                     long(offsetof(Markup, justification))));
    attr_label(c, "justification", "Justification", "Text");
    attr_text(c, "justification", "style", "enumindex");
    // The order is the meaning: the position in this list is the stored number, and
    // justification_of expects left, center, right as 0, 1, 2.
    atom vals[3];
    atom_setsym(vals, gensym_tr("left"));
    atom_setsym(vals + 1, gensym_tr("center"));
    atom_setsym(vals + 2, gensym_tr("right"));
    class_attr_addattr_atoms(c, "justification", "enumvals", S("symbol"), 0, 3, vals);
    class_attr_addattr_parse(c, "justification", "default", S("long"), 0, "0");
    attr_long(c, "justification", "save");
    attr_long(c, "justification", "paint");

    // Saved but kept out of sight, and without "paint", because open containers cannot change over
    // to it.
    class_addattr(c, attr_offset_new("noviewport", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(Markup, noviewport))));
    class_attr_addattr_parse(c, "noviewport", "default", S("char"), 0, "0");
    attr_long(c, "noviewport", "save");
    attr_long(c, "noviewport", "invisible");
}

} // namespace

// Registers the box class once and then the parser class. A repeated call skips straight to
// layout_initclass, which itself registers only once. Answers -1 if the class cannot be made,
// otherwise what layout_initclass returns.
extern "C" long markup_initclass(void)
{
    if (s_markup)
        return layout_initclass();
    kivclass *c = class_new("markup", kiv::as_method(markup_new), kiv::as_method(markup_free), sizeof(Markup),
                            nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    // Makes creation pass a dictionary, which markup_new insists on.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    // Adds the font attributes whose values markup_layout reads from the _jbox part.
    jbox_initclass(c, JBOX_CLASS_FONTATTR);
    class_addmethod(c, kiv::as_method(markup_set), "set", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(markup_append), "append", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(markup_prepend), "prepend", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(markup_prepend2), "prepend2", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_escapedtext), "escapedtext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_define_element), "define_element", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(markup_undefine_element), "undefine_element", A_SYM, 0);
    class_addmethod(c, kiv::as_method(markup_action), "action", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_getattrtext), "getattrtext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_assist), "assist", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_nothing), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_nothing), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, kiv::as_method(markup_test), "__test", 0);
    add_attributes(c);
    class_register(S("box"), c);
    s_markup = c;
    // The results are dropped; the loop only makes sure that the symbols of the built-in tags
    // exist.
    for (const char *name : {"b", "i", "u", "br", "a", "link"})
        gensym(name);
    return layout_initclass();
}

// Switches link handling to docs_openlink. Any non-zero value is stored as 1, since a long such as
// 256 would become 0 when cut down to a char. Objects of other classes are ignored.
extern "C" void markup_setdoclinks(object *box, long on)
{
    if (Markup *x = as_markup(box))
        x->doclinks = on ? 1 : 0;
}

namespace kiv::docs {

// The container showing this box in the given view, or null if there is none. It still belongs to
// the view.
MarkupComponent *markup_component(object *box, object *patcherview)
{
    Markup *x = as_markup(box);
    if (!x)
        return nullptr;
    // Pruning first means each remaining entry has a live view and container, so a null
    // patcherview matches nothing.
    live(x);
    for (ViewEntry &e : *x->views)
        if (weakref_get(e.view) == patcherview)
            return e.container.getComponent();
    return nullptr;
}

// Counts only views still alive; 0 for an object that is not such a box.
int markup_viewcount(object *box)
{
    Markup *x = as_markup(box);
    return x ? int(live(x).size()) : 0;
}

} // namespace kiv::docs
