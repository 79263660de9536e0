// The comment and message boxes: text boxes of their own text field, the
// one keeping its text as it is, the other as message atoms it sends.
#include "box/textboxes.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/jbogus.h"
#include "box/jnewobj.h"
#include "data/atombuf.h"
#include "data/dictionary.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/inlet.h"
#include "kernel/method_cast.h"
#include "kernel/sysmem.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher_accessors.h"
#include "view/paintcontext.h"

using kiv::as_method;

namespace {

// Null until the class is registered; textbox_new refuses a null class.
kivclass *s_comment = nullptr;
kivclass *s_message = nullptr;

// The message box keeps its text as atoms, so that it can send them; a
// comment's text stays as typed.
constexpr long kCommentFlags = JBOX_TEXTFIELD | JBOX_NODRAWBOX;
// With JBOX_TEXTBUFFER the box has the atom buffer in b_text, which textbox_enter fills and
// jmessage_send reads.
constexpr long kMessageFlags = JBOX_TEXTFIELD | JBOX_TEXTBUFFER;
// Arguments fill $1 to $9.
constexpr long kDollarArgsMax = 9;
// The attribute-attribute of the attributes kept for saving back.
constexpr const char *kKeptMark = "kepttextbox";

// Builds both kinds of box. The outlet argument is what tells them apart: true makes a message box
// with an opaque background, false a comment with a clear one.
void *textbox_new(kivclass *c, long flags, long argc, atom *argv, bool outlet)
{
    _dictionary *d = jbox_dictionaryarg(argc, argv);
    if (!d || !c)
        return nullptr;
    auto *x = reinterpret_cast<_jtextbox *>(object_alloc(c));
    if (!x)
        return nullptr;
    _jbox *b = &x->j_box;
    // The default has to be in place before the attributes are read from the dictionary below, so
    // that a saved bgcolor replaces it.
    x->j_bgcolor = _jrgba{1, 1, 1, outlet ? 1.0 : 0.0};
    // Both pointers are cleared first because other methods test them: jmessage_send gives up
    // without an outlet, and textbox_free frees j_kept only when it is set.
    x->j_outlet = nullptr;
    x->j_kept = nullptr;
    jbox_new(b, flags, argc, argv);
    b->b_firstin = &b->b_ob;
    inlet_append(&b->b_ob, &b->b_ob, nullptr, nullptr);
    if (outlet)
        x->j_outlet = outlet_new(x, nullptr);
    x->j_kept = jbox_keepextraattributes(b, d, kKeptMark, 0);
    // Attributes come from the dictionary that jbox_keepextraattributes returned, or from the
    // original one when it returned none.
    attr_dictionary_process(&b->b_ob, x->j_kept ? x->j_kept : d);
    if (object *tf = b->b_textfield) {
        // Each text field attribute is set only if the field has it, so a field lacking one is
        // simply left alone.
        for (const char *a : {"editwhenunlocked", "autofixwidth"})
            if (object_attr_get(tf, gensym(a)))
                object_attr_setlong(tf, gensym(a), 1);
        if (object_attr_get(tf, gensym("wantsreturn")))
            object_attr_setlong(tf, gensym("wantsreturn"), outlet ? 0 : 1);
        // A click in a locked view reaches the box (a message box sends),
        // never an editor of its text.
        if (object_attr_get(tf, gensym("editonclick")))
            object_attr_setlong(tf, gensym("editonclick"), 0);
    }
    jbox_ready(b);
    return x;
}

void *jcomment_new(symbol *, long argc, atom *argv)
{
    return textbox_new(s_comment, kCommentFlags, argc, argv, false);
}

void *jmessage_new(symbol *, long argc, atom *argv)
{
    return textbox_new(s_message, kMessageFlags, argc, argv, true);
}

void textbox_free(_jtextbox *x)
{
    // This pointer was set to the box itself, not to an inlet of its own, so it is cleared before
    // jbox_free can follow it.
    x->j_box.b_firstin = nullptr;
    jbox_free(&x->j_box);
    if (x->j_kept) {
        object_free(x->j_kept);
        x->j_kept = nullptr;
    }
}

void textbox_jsave(_jtextbox *x, _dictionary *d)
{
    // The mark must be the one textbox_new passed when keeping the attributes, as it is what
    // identifies them.
    jbox_savekeptattributes(&x->j_box, x->j_kept, kKeptMark, d);
}

void textbox_paint(_jtextbox *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    _jbox *b = &x->j_box;
    _jrect r{};
    // Without a rectangle for this view the patching rectangle serves. Only its width and height
    // matter, since the fill starts at 0, 0.
    if (jbox_get_rect_for_view(&b->b_ob, view, &r) != 0)
        r = b->b_patching_rect;
    _jrgba bg = x->j_bgcolor;
    // Asked through the attribute, so a value it supplies wins; the field's colour remains if the
    // call sets nothing.
    object_attr_getjrgba(&b->b_ob, gensym("bgcolor"), &bg);
    // A comment starts with alpha 0 and so paints no background until it is given a colour.
    if (bg.alpha > 0) {
        jgraphics_set_source_jrgba(g, &bg);
        jgraphics_rectangle_fill_fast(g, 0, 0, r.width, r.height);
    }
}

// The text as one line of message text.
std::string atoms_text(long ac, atom *av)
{
    std::string out;
    atombuf *buf = atombuf_new(ac, av);
    if (!buf)
        return out;
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    if (h && atombuf_totext(buf, h, &len) == 0)
        out.assign(*h, static_cast<size_t>(len));
    // The length may count a terminating null, which would otherwise become part of the string.
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    if (h)
        sysmem_freehandle(h);
    atombuf_free(buf);
    return out;
}

void textbox_set(_jtextbox *x, symbol *, long ac, atom *av)
{
    _jbox *b = &x->j_box;
    const std::string text = atoms_text(ac, av);
    // Where the box keeps atoms they are updated along with the shown text, so that the next send
    // matches what is seen. A box without the buffer changes only its text.
    if (b->b_text)
        kiv_box::box_settext(b, text.c_str());
    jbox_settext(b, text.c_str());
    jbox_redraw(b);
}

// The edited text of the text field becomes the message box's atoms.
void textbox_enter(_jtextbox *x)
{
    _jbox *b = &x->j_box;
    if (!b->b_text || !b->b_textfield)
        return;
    char *ptr = nullptr;
    object_method(b->b_textfield, gensym("gettextptr"), &ptr, nullptr);
    // A null text pointer counts as empty text and clears the atoms. A nonzero result means that
    // text was cut, and it is reported.
    if (const long cut = kiv_box::box_settext(b, ptr ? ptr : ""))
        kiv_box::box_reportcut(b, cut);
}

// With arguments 10 and 20, $2 gives 20 and $3 gives 0. Atoms that are no dollar argument pass
// through unchanged.
atom substitute(const atom &a, long argc, atom *argv)
{
    if (atom_gettype(&a) != A_DOLLAR)
        return a;
    const atom_long n = a.value.integer;
    atom out;
    if (n >= 1 && n <= std::min(argc, kDollarArgsMax))
        out = argv[n - 1];
    else
        atom_setlong(&out, 0);
    return out;
}

void output(void *out, std::vector<atom> &msg)
{
    if (msg.empty())
        return;
    // Outlet calls take a short count, so a longer message is cut at SHRT_MAX atoms.
    const short n = static_cast<short>(std::min<size_t>(msg.size(), SHRT_MAX));
    atom *av = msg.data();
    // The first atom picks the call: "set 5" goes out as the message set with one argument, a lone
    // 5 as an int, a lone 0.5 as a float, and "1 2" as a list.
    if (atom_gettype(av) == A_SYM)
        outlet_anything(out, atom_getsym(av), static_cast<short>(n - 1), av + 1);
    else if (n == 1 && atom_gettype(av) == A_LONG)
        outlet_int(out, atom_getlong(av));
    else if (n == 1 && atom_gettype(av) == A_FLOAT)
        outlet_float(out, atom_getfloat(av));
    else
        outlet_list(out, nullptr, n, av);
}

void message_bang(_jtextbox *x)
{
    // No arguments are given, so each dollar argument in the text becomes 0.
    jmessage_send(x, 0, nullptr);
}

void message_int(_jtextbox *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    jmessage_send(x, 1, &a);
}

void message_float(_jtextbox *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    jmessage_send(x, 1, &a);
}

void message_list(_jtextbox *x, symbol *, long ac, atom *av)
{
    jmessage_send(x, ac, av);
}

void message_mousedown(_jtextbox *x, object *view, _jpoint, long)
{
    // In an unlocked view the click sends nothing, so the box can be edited without setting off
    // its message.
    if (view && patcherview_get_locked(view))
        jmessage_send(x, 0, nullptr);
}

// As an object box's line; a "user" line names its kind first
// ("twobytecomment"), which is no part of the box.
void textbox_stdargs(_dictionary *d, symbol *s, long argc, atom *argv)
{
    if (argc > 0 && argv && atom_gettype(argv) == A_SYM) {
        argc--;
        argv++;
    }
    jnewobj_stdargs(d, s, argc, argv);
}

// Sets up what both classes share and registers the class at the end, once its methods and
// attributes are complete.
void add_common(kivclass *c, bool message)
{
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_TEXTBOX | JBOX_CLASS_FIXWIDTH | JBOX_CLASS_TEXTJUSTIFICATION);
    // The four float64 values are the colour in j_bgcolor, reached by offset. The attribute has to
    // exist before the calls below can attach style, label, save and paint to it.
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0,
                                           offsetof(_jtextbox, j_bgcolor)));
    class_attr_addattr_parse(c, "bgcolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "bgcolor", "label", gensym("symbol"), 0,
                             "\"Background Color\"");
    class_attr_addattr_parse(c, "bgcolor", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "bgcolor", "paint", gensym("long"), 0, "1");
    class_addmethod(c, as_method(textbox_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(textbox_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(textbox_enter), "enter", A_CANT, 0);
    class_addmethod(c, as_method(textbox_jsave), "jsave", A_CANT, 0);
    // The older message text's lines: position, width, font, then the text.
    class_addmethod(c, as_method(textbox_stdargs), "stdargs", A_CANT, 0);
    if (message) {
        class_addmethod(c, as_method(message_bang), "bang", 0);
        class_addmethod(c, as_method(message_int), "int", A_LONG, 0);
        class_addmethod(c, as_method(message_float), "float", A_FLOAT, 0);
        class_addmethod(c, as_method(message_list), "list", A_GIMME, 0);
        class_addmethod(c, as_method(message_mousedown), "mousedown", A_CANT, 0);
    }
    class_register(gensym("box"), c);
}

} // namespace

extern "C" {

void jcomment_initclass(void)
{
    // Repeated calls do nothing. If class_new fails, s_comment stays null and a later call tries
    // again.
    if (s_comment)
        return;
    jbox_init();
    kivclass *c = class_new("comment", as_method(jcomment_new), as_method(textbox_free),
                            sizeof(_jtextbox), nullptr, A_GIMME, 0);
    if (!c)
        return;
    add_common(c, false);
    s_comment = c;
}

void jmessage_initclass(void)
{
    if (s_message)
        return;
    jbox_init();
    kivclass *c = class_new("message", as_method(jmessage_new), as_method(textbox_free),
                            sizeof(_jtextbox), nullptr, A_GIMME, 0);
    if (!c)
        return;
    add_common(c, true);
    s_message = c;
}

// With argument 5, the text "set $1, bang; foo 3" sends "set 5", then "bang", from the outlet, and
// then evaluates "; foo 3". The first semicolon ends the outlet's part.
void jmessage_send(_jtextbox *x, long argc, atom *argv)
{
    _jbox *b = x ? &x->j_box : nullptr;
    auto *buf = b ? static_cast<atombuf *>(b->b_text) : nullptr;
    if (!buf || !x->j_outlet)
        return;
    // A copy: a message sent may set the text again or free the box.
    const std::vector<atom> atoms(buf->atoms, buf->atoms + buf->count);
    // Sending can free the box, so x may be used again only after gone() has said no.
    const kiv::WeakWatch self(&b->b_ob);
    std::vector<atom> msg;
    size_t i = 0;
    for (; i < atoms.size(); i++) {
        const short type = atom_gettype(&atoms[i]);
        if (type == A_SEMI)
            break;
        if (type == A_COMMA) {
            output(x->j_outlet, msg);
            msg.clear();
            // Checked after each comma's send, because the next one reads x->j_outlet.
            if (self.gone())
                return;
            continue;
        }
        msg.push_back(substitute(atoms[i], argc, argv));
    }
    output(x->j_outlet, msg);
    // Reaching the end of the atoms means there was no semicolon, so nothing is left to evaluate.
    if (self.gone() || i >= atoms.size())
        return;
    // Each "; name message" goes to the object bound to name.
    std::vector<atom> rest(atoms.begin() + static_cast<std::ptrdiff_t>(i), atoms.end());
    // Missing arguments are 0 here too, as in the part sent out.
    atom args[kDollarArgsMax];
    // All nine slots are filled, because atombuf_eval is told there are kDollarArgsMax arguments
    // however many came in. The atoms in rest still hold their dollar arguments, which that call
    // fills.
    for (long k = 0; k < kDollarArgsMax; k++) {
        if (k < argc && argv)
            args[k] = argv[k];
        else
            atom_setlong(args + k, 0);
    }
    if (atombuf *r = atombuf_new(static_cast<long>(rest.size()), rest.data())) {
        atombuf_eval(r, kDollarArgsMax, args, nullptr);
        atombuf_free(r);
    }
}

} // extern "C"
