// A headless "textfield": the editable text of a box, with fixed metrics,
// standing in until the patcher view's text field exists. Its messages and
// attributes are those boxes and the accessors use. It draws its text
// through the graphics layer's layout, measuring with fixed metrics.
//
// Metrics: a character is 0.6 x the font size wide, a line 1.25 x the font
// size high, one em is the font size; text wraps at blanks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "box/box_internal.h"
#include "graphics/jgraphics.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "view/paintcontext.h"

using kiv::as_method;

namespace kiv_box {

namespace {

// Fixed metrics of the stand-in, as multiples of the font size.
constexpr double kCharWidth = 0.6;
constexpr double kLineHeight = 1.25;
// The font size used when the box has none (the patcher's usual default).
constexpr double kDefaultFontSize = 12.0;

struct TextField {
    object ob;
    void *obex;
    _jbox *box; // the owning box (the box owns the field)
    std::string *text;
    double margins[4]; // left, top, right, bottom
    _jrgba textcolor;
    char justification; // 0 left, 1 center, 2 right
    char isediting;
    char dontsave;
    char useellipsis;
    char ready;
    char wordwrap;
    char layoutvalid; // the cached layout is current
    // Kept for the accessors of externals until the view's text field
    // gives them their effect.
    _jrgba bgcolor;
    char editonclick;
    char selectallonedit;
    char noactivate;
    char readonly;
    char autoscroll;
    char wantsreturn;
    char wantstab;
    char underline;
    char autofixwidth;
    symbol *emptytext;
};

kivclass *s_class = nullptr;

void *tf_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<TextField *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->box =
        argc > 0 && atom_gettype(argv) == A_OBJ ? static_cast<_jbox *>(atom_getobj(argv)) : nullptr;
    x->text = new std::string;
    x->margins[0] = x->margins[1] = x->margins[2] = x->margins[3] = 2.0;
    x->textcolor = _jrgba{0, 0, 0, 1};
    x->bgcolor = _jrgba{0, 0, 0, 0};
    x->wordwrap = 1;
    x->emptytext = syms().empty;
    return x;
}

void tf_free(TextField *x)
{
    delete x->text;
}

void changed(TextField *x)
{
    x->layoutvalid = 0;
    if (!x->ready || !x->box)
        return;
    jbox_validaterects(x->box);
    jbox_patchernotify(x->box, gensym("textchanged"));
    if (object_getmethod(&x->box->b_ob, gensym("textchanged")))
        object_method(&x->box->b_ob, gensym("textchanged"));
}

long tf_settext(TextField *x, const char *text)
{
    if (!text)
        return -1;
    try {
        if (*x->text == text)
            return 0;
        x->text->assign(text);
    } catch (const std::bad_alloc &) {
        object_error(&x->ob, "textfield_settext: out of memory");
        return -4;
    }
    changed(x);
    return 0;
}

void tf_gettextptr(TextField *x, const char **text, long *len)
{
    if (text)
        *text = x->text->c_str();
    if (len)
        *len = static_cast<long>(x->text->size());
}

const char *tf_getptr(TextField *x)
{
    return x->text->c_str();
}

void tf_textchanged(TextField *x)
{
    changed(x);
}

// Lines of a paragraph wrapped at blanks to at most max characters (a word
// longer than a line stays whole on its own line).
void wrap_paragraph(const std::string &para, long max, std::vector<long> &lines)
{
    long cur = -1; // -1: the line is empty
    size_t i = 0;
    bool any = false;
    while (i <= para.size()) {
        size_t j = para.find(' ', i);
        if (j == std::string::npos)
            j = para.size();
        long word = static_cast<long>(j - i);
        if (word > 0 || !any) {
            if (cur < 0)
                cur = word;
            else if (max <= 0 || cur + 1 + word <= max)
                cur += 1 + word;
            else {
                lines.push_back(cur);
                cur = word;
            }
            any = true;
        }
        i = j + 1;
    }
    lines.push_back(std::max(cur, 0L));
}

void tf_getlayoutinfo(TextField *x, void *wrap, double *width, double *height, long *linecount,
                      double *minwidth, double *minheight)
{
    double fs = x->box && x->box->b_fontsize > 0 ? x->box->b_fontsize : kDefaultFontSize;
    const double l = x->margins[0], t = x->margins[1], r = x->margins[2], b = x->margins[3];
    const double minw = fs + l + r, minh = fs + t + b;
    double w = width ? std::max(*width, minw) : minw;
    std::string text = *x->text;
    if (x->box) {
        object *box = &x->box->b_ob;
        if (object_attr_get(box, syms().frozen_text)) {
            symbol *ft = object_attr_getsym(box, syms().frozen_text);
            if (ft && std::strlen(ft->name) > text.size())
                text = ft->name;
        }
    }
    long max = 0;
    if (wrap && x->wordwrap)
        max = std::max(1L, static_cast<long>(std::floor((w - l - r) / (kCharWidth * fs))));
    std::vector<long> lines;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        wrap_paragraph(text.substr(start, nl == std::string::npos ? nl : nl - start), max, lines);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    long widest = lines.empty() ? 0 : *std::max_element(lines.begin(), lines.end());
    if (width)
        *width = std::max(std::ceil(widest * kCharWidth * fs + l + r), minw);
    if (height)
        *height = std::max(std::ceil(lines.size() * kLineHeight * fs + t + b), minh);
    if (linecount)
        *linecount = static_cast<long>(lines.size());
    if (minwidth)
        *minwidth = minw;
    if (minheight)
        *minheight = minh;
    x->layoutvalid = 1;
}

// Draws the text into the view's current context, laid out in the box less
// the margins (the view places the field's origin at the top-left margin):
// in the box's "textcolor", or the empty text in grey when there is none.
void tf_paint(TextField *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g || !x->box)
        return;
    object *box = &x->box->b_ob;
    _jrect r{};
    if (jbox_get_rect_for_view(box, view, &r) != 0)
        r = x->box->b_patching_rect;
    const bool empty = x->text->empty();
    const char *text = empty ? (x->emptytext ? x->emptytext->name : "") : x->text->c_str();
    if (!*text)
        return;
    static const long kJustify[] = {JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                                    JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED,
                                    JGRAPHICS_TEXT_JUSTIFICATION_RIGHT};
    const long just = kJustify[x->justification >= 0 && x->justification <= 2 ? x->justification
                                                                               : 0] |
                      JGRAPHICS_TEXT_JUSTIFICATION_TOP;
    long flags = 0;
    if (x->useellipsis)
        flags = JGRAPHICS_TEXTLAYOUT_NOWRAP | JGRAPHICS_TEXTLAYOUT_USEELLIPSIS;
    else if (!x->wordwrap)
        flags = JGRAPHICS_TEXTLAYOUT_NOWRAP;
    _jrgba ink{0.5, 0.5, 0.5, 1}; // the empty text's disabled grey
    if (!empty && object_attr_getjrgba(box, gensym("textcolor"), &ink) != 0)
        ink = x->textcolor;
    t_jfont *font = jbox_createfont(box);
    t_jtextlayout *layout = jtextlayout_create();
    if (font && layout) {
        jtextlayout_set(layout, text, font, 0, 0, r.width - x->margins[0] - x->margins[2],
                        r.height - x->margins[1] - x->margins[3], just, flags);
        jtextlayout_settextcolor(layout, &ink);
        jtextlayout_draw(layout, g);
    }
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

// "owner" is the box that made the field: nobody sets it.
kiv_err tf_refuse_set(TextField *, object *, long, atom *)
{
    return -1;
}

} // namespace

long textfield_register()
{
    if (s_class)
        return 0;
    kivclass *c = class_new("textfield", as_method(tf_new), as_method(tf_free), sizeof(TextField),
                            nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    class_obexoffset_set(c, static_cast<long>(offsetof(TextField, obex)));
    class_addmethod(c, as_method(tf_settext), "settext", A_CANT, 0);
    class_addmethod(c, as_method(tf_gettextptr), "gettextptr", A_CANT, 0);
    class_addmethod(c, as_method(tf_getptr), "getptr", A_CANT, 0);
    class_addmethod(c, as_method(tf_getlayoutinfo), "getlayoutinfo", A_CANT, 0);
    class_addmethod(c, as_method(tf_textchanged), "textchanged", A_CANT, 0);
    class_addmethod(c, as_method(tf_paint), "paint", A_CANT, 0);
    const std::pair<const char *, long> flags[] = {
        {"isediting", offsetof(TextField, isediting)},
        {"dontsave", offsetof(TextField, dontsave)},
        {"useellipsis", offsetof(TextField, useellipsis)},
        {"ready", offsetof(TextField, ready)},
        {"wordwrap", offsetof(TextField, wordwrap)},
        {"justification", offsetof(TextField, justification)},
        {"editonclick", offsetof(TextField, editonclick)},
        {"selectallonedit", offsetof(TextField, selectallonedit)},
        {"noactivate", offsetof(TextField, noactivate)},
        {"readonly", offsetof(TextField, readonly)},
        {"autoscroll", offsetof(TextField, autoscroll)},
        {"wantsreturn", offsetof(TextField, wantsreturn)},
        {"wantstab", offsetof(TextField, wantstab)},
        {"underline", offsetof(TextField, underline)},
        {"autofixwidth", offsetof(TextField, autofixwidth)}};
    for (const auto &[name, off] : flags)
        class_addattr(c, attr_offset_new(name, gensym("char"), 0, nullptr, nullptr, off));
    class_addattr(c, attr_offset_array_new("textmargins", gensym("float64"), 4, 0, nullptr, nullptr,
                                           0, offsetof(TextField, margins)));
    class_addattr(c, attr_offset_array_new("textcolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                           0, offsetof(TextField, textcolor)));
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                           0, offsetof(TextField, bgcolor)));
    class_addattr(c, attr_offset_new("emptytext", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(TextField, emptytext)));
    class_addattr(c, attr_offset_new("owner", gensym("object"),
                                     ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE, nullptr,
                                     as_method(tf_refuse_set), offsetof(TextField, box)));
    if (class_register(syms().nobox, c) != 0)
        return -1;
    s_class = c;
    return 0;
}

} // namespace kiv_box
