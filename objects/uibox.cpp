// The shared set-up of the least interface boxes: making one from its box
// dictionary, keeping what it does not know and writing it back.
#include "objects/uibox.h"

#include "box/box.h"
#include "box/jbogus.h"
#include "data/dictionary.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/inlet.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview.h"

#include <cstring>

namespace {

// The attribute-attribute that marks the entries kept for saving back.
constexpr const char *kKeptMark = "keptuibox";
// Drawn first in, inlets last, growing both ways, background filled.
constexpr long kBoxFlags = JBOX_DRAWFIRSTIN | JBOX_DRAWINLAST | JBOX_GROWBOTH |
                           JBOX_DRAWBACKGROUND;

// What the box keeps, then what its class saves only when it has it.
void uibox_jsave(_juibox *x, _dictionary *d)
{
    jbox_savekeptattributes(&x->u_box, x->u_kept, kKeptMark, d);
    if (zgetfn(&x->u_box.b_ob, gensym("uibox_saveextra")))
        object_method(&x->u_box.b_ob, gensym("uibox_saveextra"), d);
}

// The older text's line of these boxes: "<x> <y> <width> ..."; a button
// or a toggle is as high as wide, a number box one line (its font size
// follows in the line, but Kiv's default line suits every size it had).
void uibox_stdargs(_dictionary *d, symbol *s, long argc, atom *argv)
{
    constexpr double kNumberHeight = 22;
    if (!d)
        return;
    const double x = argc > 0 ? atom_getfloat(argv) : 0;
    const double y = argc > 1 ? atom_getfloat(argv + 1) : 0;
    const double w = argc > 2 ? atom_getfloat(argv + 2) : 0;
    const bool square = s == gensym("button") || s == gensym("toggle");
    atom r[4];
    atom_setfloat(r, x);
    atom_setfloat(r + 1, y);
    atom_setfloat(r + 2, w);
    atom_setfloat(r + 3, square ? w : kNumberHeight);
    dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
}

} // namespace

namespace kiv::objects {

bool uibox_new(_juibox *x, long argc, atom *argv)
{
    _dictionary *d = jbox_dictionaryarg(argc, argv);
    x->u_outlet = nullptr;
    x->u_kept = nullptr;
    if (!d)
        return false;
    _jbox *b = &x->u_box;
    jbox_new(b, kBoxFlags, argc, argv);
    b->b_firstin = &b->b_ob;
    inlet_append(&b->b_ob, &b->b_ob, nullptr, nullptr);
    x->u_outlet = outlet_new(x, nullptr);
    x->u_kept = jbox_keepextraattributes(b, d, kKeptMark, 0);
    attr_dictionary_process(&b->b_ob, x->u_kept ? x->u_kept : d);
    jbox_ready(b);
    return true;
}

void uibox_free(_juibox *x)
{
    x->u_box.b_firstin = nullptr;
    jbox_free(&x->u_box);
    if (x->u_kept) {
        object_free(x->u_kept);
        x->u_kept = nullptr;
    }
}

void uibox_setupclass(kivclass *c)
{
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_COLOR);
    class_addmethod(c, kiv::as_method(uibox_jsave), "jsave", A_CANT, 0);
    class_addmethod(c, kiv::as_method(uibox_stdargs), "stdargs", A_CANT, 0);
}

void uibox_register(kivclass *c)
{
    class_register(gensym("box"), c);
}

t_jgraphics *uibox_graphics(_juibox *x, object *view, _jrect *r)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return nullptr;
    if (jbox_get_rect_for_view(&x->u_box.b_ob, view, r) != 0)
        *r = x->u_box.b_patching_rect;
    return g;
}

void uibox_paintground(t_jgraphics *g, const _jrect &r)
{
    const _jrgba ground{0.9, 0.9, 0.9, 1};
    jgraphics_set_source_jrgba(g, &ground);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

bool uibox_locked(object *view)
{
    return view && patcherview_get_locked(view) != 0;
}

EntryKey uibox_entry_key(char *text, size_t size, long keycode, long textchar,
                         bool (*typable)(long textchar))
{
    // Character codes of the keys that end or mend typing (the key codes
    // of this platform's keyboard events are the same).
    constexpr long kReturn = 13, kNewline = 10, kEscape = 27, kBackspace = 8, kDelete = 127;
    const auto is = [&](long code) { return keycode == code || textchar == code; };
    if (is(kReturn) || is(kNewline))
        return EntryKey::commit;
    if (is(kEscape))
        return EntryKey::cancel;
    size_t n = std::strlen(text);
    if (is(kBackspace) || is(kDelete)) {
        while (n > 0 && (static_cast<unsigned char>(text[n - 1]) & 0xC0) == 0x80)
            n--;
        if (n > 0)
            n--;
        text[n] = 0;
        return EntryKey::edited;
    }
    if (textchar <= 0 || textchar > 0x10FFFF || (textchar >= 0xD800 && textchar <= 0xDFFF) ||
        !typable(textchar))
        return EntryKey::ignored;
    char utf8[4];
    size_t len = 0;
    const auto c = static_cast<unsigned long>(textchar);
    if (c < 0x80) {
        utf8[len++] = char(c);
    } else if (c < 0x800) {
        utf8[len++] = char(0xC0 | (c >> 6));
        utf8[len++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        utf8[len++] = char(0xE0 | (c >> 12));
        utf8[len++] = char(0x80 | ((c >> 6) & 0x3F));
        utf8[len++] = char(0x80 | (c & 0x3F));
    } else {
        utf8[len++] = char(0xF0 | (c >> 18));
        utf8[len++] = char(0x80 | ((c >> 12) & 0x3F));
        utf8[len++] = char(0x80 | ((c >> 6) & 0x3F));
        utf8[len++] = char(0x80 | (c & 0x3F));
    }
    if (n + len >= size)
        return EntryKey::ignored;
    std::memcpy(text + n, utf8, len);
    text[n + len] = 0;
    return EntryKey::edited;
}

} // namespace kiv::objects

extern "C" void uiboxes_initclass(void)
{
    kiv::objects::button_initclass();
    kiv::objects::toggle_initclass();
    kiv::objects::number_initclass();
    kiv::objects::attrui_initclass();
}
