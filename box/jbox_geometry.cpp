// Box geometry: rectangles and their limits, presentation membership,
// fonts, and the text operations of text boxes.
#include "box/jbox_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/kivmessages.h"
#include "box/box_internal.h"
#include "box/jbox_io.h"
#include "box/style.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "graphics/jgraphics.h"
#include "data/fontinfo.h"
#include "kernel/hooks.h"
#include "kernel/inlet.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/scheduler.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"

using namespace kiv_box;

namespace {

// The pending measurement of jbox_premeasuretext, kept in b_measurement.
// It lives in a sysmem block: jbox_free frees whatever is pending there.
struct Measurement {
    int32_t lines[2]; // patching, presentation
    double ratio[2];
};

// The text layout values of boxes whose attribute is not made yet, when
// they are not the usual ones (no fixed width, one line in each view): a
// large patcher's boxes mostly have the usual ones and keep nothing here.
// Kept as an attribute from the start, each box paid for an attribute, its
// lock and storage, its own store and an attribute of that attribute
// (about 2.7 KB and 15 allocations), for values read once.
struct TextInfo {
    atom_long v[3];
};
constexpr TextInfo kUsualTextInfo{{0, 1, 1}};

std::mutex s_textinfo_mutex;

// Never destroyed: boxes freed while the program ends still look here.
std::unordered_map<const _jbox *, TextInfo> &textinfo_values()
{
    static auto *values = new std::unordered_map<const _jbox *, TextInfo>;
    return *values;
}

// The values kept for the box (the usual ones when none are), forgotten.
TextInfo take_values(const _jbox *b)
{
    std::lock_guard lock(s_textinfo_mutex);
    auto &values = textinfo_values();
    auto found = values.find(b);
    if (found == values.end())
        return kUsualTextInfo;
    const TextInfo info = found->second;
    values.erase(found);
    return info;
}

// Makes the attribute, as a box made it before its layout values were put
// off: when it is first needed, the kernel calls this with the box.
void make_textinfo(object *x)
{
    auto *b = reinterpret_cast<_jbox *>(x);
    const TextInfo info = take_values(b);
    atom av[3];
    for (int i = 0; i < 3; i++)
        atom_setlong(av + i, info.v[i]);
    symbol *name = gensym("boxtextinfo");
    object *attr = attribute_new_atoms(name->name, gensym("long"),
                                       ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                                       3, av);
    if (!attr)
        return;
    // Entered as object_addattr enters it but without its notice: to the
    // box's clients the attribute has been there since the box was made.
    object *table = nullptr;
    object_obex_lookup(x, gensym("attributes"), &table);
    if (!table) {
        _hashtab *made = hashtab_new(OBEX_STORE_SLOTS);
        if (!made || object_obex_store(x, gensym("attributes"), &made->ob) != KIV_ERR_NONE) {
            object_free(made);
            object_free(attr);
            return;
        }
        table = &made->ob;
    }
    hashtab_store(reinterpret_cast<_hashtab *>(table), name, attr);
    object_attr_setinvisible(x, name, 1);
}

// A font size of an older file is in points of a 72-dpi screen; today's
// are in pixels of a 96-dpi one: the factor 96 / 72.
constexpr double kOldFontScale = 1.333333333333;

// "bfixwidth" keeps its width this far inside the view's visible canvas.
constexpr double kFixWidthEdge = 5;

// Re-lining a two-line text to "as it is" tries this much more width.
constexpr double kTwoLineWiden = 1.2;

// Font updates refit text boxes. The switch is on from start-up and never
// turned off in this system; it is kept so that the refit stays one
// decision in one place.
constexpr bool kRefitOnFontChange = true;

_jrect *rect_field(_jbox *b, symbol *which)
{
    if (!b || !which)
        return nullptr;
    if (which == syms().patching_rect)
        return &b->b_patching_rect;
    if (which == syms().presentation_rect)
        return &b->b_presentation_rect;
    return nullptr;
}

bool same(const _jrect &a, const _jrect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Lays the box's text out at width w and height h (wrapped).
TextLayout layout(_jbox *b, double w, double h)
{
    TextLayout t{w, h, 0, 0, 0};
    if (b->b_textfield)
        object_method(b->b_textfield, gensym("getlayoutinfo"), reinterpret_cast<void *>(1),
                      &t.width, &t.height, &t.lines, &t.minwidth, &t.minheight);
    return t;
}

bool has_method(_jbox *b, const char *name)
{
    return zgetfn(&b->b_ob, gensym(name)) != nullptr;
}

bool text_empty(_jbox *b)
{
    char *t = nullptr;
    object_method(b->b_textfield, gensym("gettextptr"), &t, nullptr);
    return !t || !*t;
}

// Two values of a "min" or "max" attribute-attribute of patching_size.
bool size_limit(_jbox *b, symbol *name, double v[2])
{
    static symbol *const size = gensym("patching_size");
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_attr_getvalueof(&b->b_ob, size, name, &ac, &av) !=
            0 ||
        ac < 2 || !av) {
        sysmem_freeptr(av);
        return false;
    }
    v[0] = atom_getfloat(av);
    v[1] = atom_getfloat(av + 1);
    sysmem_freeptr(av);
    return true;
}

// After a box inside a subpatcher moved: the holding box re-places the
// inlet (outlet) that the box forwards, and boxes of its class redraw.
void subpatcher_moved(_jbox *b)
{
    _jpatcher *p = patcher_of(b);
    _jbox *holder = p ? p->p_box : nullptr;
    if (!holder)
        return;
    object *o = jbox_getobject(holder);
    bool moved = false;
    // The holding box tells the views of the move, which may free it, or
    // the patcher it holds, and this box with it.
    kiv::WeakWatch watch(&b->b_ob);
    for (inlet *in = o->inlets; in; in = in->next) {
        if (kiv::is_inlet(in) && box_of(in->target) == b) {
            jbox_moveinlet(holder, in);
            moved = true;
            break;
        }
    }
    for (outlet *out = moved ? nullptr : o->outlets; out; out = out->next) {
        if (out->sourceinlet && box_of(out->sourceinlet->owner) == b) {
            jbox_moveoutlet(holder, out);
            moved = true;
            break;
        }
    }
    if (moved && !watch.gone()) {
        jbox_redraw(b);
        jbox_redrawpeers(b);
    }
}

void measure_into(_jbox *b, long lines[2], double ratio[2])
{
    lines[0] = lines[1] = 0;
    ratio[0] = ratio[1] = 0;
    using Measure = void (*)(object *, symbol *, long *, double *);
    method m = zgetfn(&b->b_ob, gensym("measuretext"));
    if (!m)
        return;
    kiv::fn_cast<Measure>(m)(&b->b_ob, syms().patching_rect, &lines[0], &ratio[0]);
    if (b->b_presentation)
        kiv::fn_cast<Measure>(m)(&b->b_ob, syms().presentation_rect, &lines[1], &ratio[1]);
}

// Whether the font attribute is inherited and shows a value other than the
// one the box now stores for it.
bool shows_inherited_other(_jbox *b, symbol *attribute)
{
    if (!attribute || !object_attr_isstyleattr(&b->b_ob, attribute) ||
        !object_attr_getinherited(&b->b_ob, attribute))
        return false;
    long ac = 0;
    atom *av = nullptr;
    bool other = true;
    if (object_attr_getvalueof(&b->b_ob, attribute, &ac, &av) == 0 && ac > 0 && av) {
        if (attribute == gensym("fontsize"))
            other = atom_getfloat(av) != b->b_fontsize;
        else if (attribute == gensym("fontname"))
            other = atom_getsym(av) != b->b_fontname;
        else if (attribute == gensym("fontface"))
            other = atom_getlong(av) != b->b_fontface;
    }
    if (av)
        sysmem_freeptr(av);
    return other;
}

// Sets x, y, w, h of a rectangle through its attribute, as the patcher's
// rectangle attributes do (the patcher's interface).
void set_through_attribute(_jbox *b, symbol *which, const _jrect &r)
{
    atom a[4];
    atom_setfloat(a, r.x);
    atom_setfloat(a + 1, r.y);
    atom_setfloat(a + 2, r.width);
    atom_setfloat(a + 3, r.height);
    object_attr_setvalueof(&b->b_ob, which, 4, a);
}

} // namespace

namespace kiv_box {

void set_rect(_jbox *b, _jrect *field, const _jrect &r, symbol *which)
{
    (void)field;
    jbox_setrect(b, which, r.x, r.y, r.width, r.height);
}

void geometry_addmessages(kivclass *c, long flags)
{
    const std::pair<const char *, method> lets[] = {
        {"dynlet_begin", kiv::as_method(jbox_dynlet_begin)},
        {"dynlet_end", kiv::as_method(jbox_dynlet_end)},
        {"dynlet_update", kiv::as_method(jbox_dynlet_update)},
        {"iosetup", kiv::as_method(jbox_iosetup)}};
    for (const auto &[name, m] : lets)
        class_addmethod(c, m, name, A_CANT, 0);
    if (flags & JBOX_CLASS_TEXTBOX) {
        const std::pair<const char *, method> text[] = {
            {"reline", kiv::as_method(jbox_reline)},
            {"settext", kiv::as_method(jbox_settext)},
            {"bfont", kiv::as_method(jbox_bfont)},
            {"fontchanged", kiv::as_method(jbox_fontchanged)},
            {"measuretext", kiv::as_method(jbox_measuretext)},
            {"fontfixwidth", kiv::as_method(jbox_fontfixwidth)}};
        for (const auto &[name, m] : text)
            class_addmethod(c, m, name, A_CANT, 0);
    }
    if ((flags & JBOX_CLASS_TEXTBOX) && (flags & JBOX_CLASS_FIXWIDTH))
        class_addmethod(c, kiv::as_method(jbox_bfixwidth), "bfixwidth", A_GIMME, 0);
    else if (flags & JBOX_CLASS_FIXWIDTH)
        class_addmethod(c, kiv::as_method(jbox_set_to_defaultsize), "bfixwidth", A_GIMME, 0);
}

void box_textinfo_keep(_jbox *b, const atom_long values[3])
{
    TextInfo info{{values[0], values[1], values[2]}};
    {
        std::lock_guard lock(s_textinfo_mutex);
        auto &kept = textinfo_values();
        if (std::equal(info.v, info.v + 3, kUsualTextInfo.v))
            kept.erase(b);
        else
            kept.insert_or_assign(b, info);
    }
    if (!kiv::obex_defer_attribute(&b->b_ob, gensym("boxtextinfo"), make_textinfo))
        make_textinfo(&b->b_ob);
}

bool box_textinfo_take(_jbox *b, atom_long values[3])
{
    if (!kiv::obex_take_deferred(&b->b_ob, make_textinfo))
        return false;
    const TextInfo info = take_values(b);
    std::copy(info.v, info.v + 3, values);
    return true;
}

void box_textinfo_forget(_jbox *b)
{
    atom_long unused[3];
    box_textinfo_take(b, unused);
}

} // namespace kiv_box

extern "C" {

long jbox_setrect(_jbox *b, symbol *which, double x, double y, double width, double height)
{
    _jrect *field = rect_field(b, which);
    if (!field)
        return -1;
    _jrect r{x, y, width, height};
    jbox_checksize(b, which, &r);
    if (same(r, *field))
        return 0;
    *field = r;
    entries().rect_changed(b, which);
    jbox_patchernotify(b, which);
    if (which == syms().patching_rect)
        subpatcher_moved(b);
    return 0;
}

long jbox_setrect_fromatoms(_jbox *b, symbol *which, long ac, atom *av)
{
    _jrect *field = rect_field(b, which);
    if (!field || ac < 1 || !av)
        return -1;
    double v[4] = {field->x, field->y, field->width, field->height};
    for (long i = 0; i < ac && i < 4; i++)
        v[i] = atom_getfloat(av + i);
    return jbox_setrect(b, which, v[0], v[1], v[2], v[3]);
}

long jbox_getrect(_jbox *b, symbol *which, _jrect *r)
{
    _jrect *field = rect_field(b, which);
    if (!field || !r)
        return -1;
    *r = *field;
    return 0;
}

void jbox_checksize(_jbox *b, symbol *which, _jrect *r)
{
    if (!b || !r || (b->b_state & JBOX_STATE_NOSIZELIMITS))
        return;
    if (which == syms().presentation_rect && !b->b_presentation && r->width == 0 &&
        r->height == 0)
        return;
    // Looked up once: every box a script moves is checked here.
    static symbol *const oksize = gensym("oksize");
    static symbol *const least = gensym("min");
    static symbol *const most = gensym("max");
    if (method m = zgetfn(&b->b_ob, oksize)) {
        using OkSize = long (*)(object *, _jrect *);
        if (kiv::fn_cast<OkSize>(m)(&b->b_ob, r) == 0)
            return;
    }
    double lim[2];
    if (size_limit(b, least, lim)) {
        r->width = std::max(r->width, lim[0]);
        r->height = std::max(r->height, lim[1]);
    }
    if (size_limit(b, most, lim)) {
        r->width = std::min(r->width, lim[0]);
        r->height = std::min(r->height, lim[1]);
    }
    if (b->b_textfield && !b->b_growboth) {
        TextLayout t = layout(b, r->width, r->height);
        if (t.minwidth > r->width) {
            r->width = t.minwidth;
            t = layout(b, r->width, r->height);
        }
        r->height = std::max(t.height, t.minheight);
    }
}

void jbox_validaterects(_jbox *b)
{
    if (!b || (b->b_state & JBOX_STATE_NOSIZELIMITS))
        return;
    const _jrect pr = b->b_patching_rect;
    jbox_setrect(b, syms().patching_rect, pr.x, pr.y, pr.width, pr.height);
    if (b->b_presentation) {
        const _jrect r = b->b_presentation_rect;
        jbox_setrect(b, syms().presentation_rect, r.x, r.y, r.width, r.height);
    }
}

void jbox_firstpaint(_jbox *b)
{
    if (!b)
        return;
    b->b_state &= ~JBOX_STATE_NOSIZELIMITS;
    symbol *info = gensym("boxtextinfo");
    atom_long v[3] = {0, -1, -1};
    // Values still waiting are read without making the attribute.
    if (!box_textinfo_take(b, v) && object_attr_get(&b->b_ob, info)) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(&b->b_ob, info, &ac, &av) == 0 && av) {
            for (long i = 0; i < ac && i < 3; i++)
                v[i] = atom_getlong(av + i);
        }
        sysmem_freeptr(av);
        object_deleteattr(&b->b_ob, info);
    }
    if (v[0])
        jbox_bfixwidth(b, gensym("fixwidth"), 0, nullptr);
    symbol *cls = object_classname(&b->b_ob);
    if (cls == syms().newobj || cls == syms().comment || cls == syms().message) {
        if (!b->b_growboth && v[1] > 0)
            jbox_reline(b, syms().patching_rect, static_cast<long>(v[1]));
        if (b->b_presentation && v[2] > 0)
            jbox_reline(b, syms().presentation_rect, static_cast<long>(v[2]));
    }
    jbox_validaterects(b);
}

long jbox_setpresentation(_jbox *b, long on)
{
    if (!b)
        return -1;
    const bool now = b->b_presentation != 0;
    b->b_presentation = on ? 1 : 0;
    if (now == (on != 0))
        return 0;
    if (on) {
        const _jrect r = b->b_patching_rect;
        jbox_setrect(b, syms().presentation_rect, r.x, r.y, r.width, r.height);
    } else {
        jbox_setrect(b, syms().presentation_rect, 0, 0, 0, 0);
    }
    jbox_patchernotify(b, syms().presentation);
    return 0;
}

symbol *jbox_whichviewrect(object *, long ac, atom *av, object **view)
{
    if (ac < 1 || !av)
        return syms().patching_rect;
    if (atom_gettype(av) == A_OBJ) {
        auto *v = static_cast<object *>(atom_getobj(av));
        if (view)
            *view = v;
        if (v && object_attr_getlong(v, syms().presentation))
            return syms().presentation_rect;
        return syms().patching_rect;
    }
    if (atom_gettype(av) == A_SYM && atom_getsym(av))
        return atom_getsym(av);
    return syms().patching_rect;
}

long jbox_intersectsrect(_jbox *b, symbol *which, const _jrect *r)
{
    const _jrect *f = rect_field(b, which);
    if (!f || !r || r->width <= 0 || r->height <= 0)
        return 0;
    return r->x < f->x + f->width && f->x < r->x + r->width && r->y < f->y + f->height &&
                   f->y < r->y + r->height
               ? 1
               : 0;
}

long jbox_intersectspt(_jbox *b, symbol *which, double x, double y)
{
    const _jrect *f = rect_field(b, which);
    if (!f)
        return 0;
    return x >= f->x && y >= f->y && x < f->x + f->width && y < f->y + f->height ? 1 : 0;
}

// ---------------------------------------------------------------- fonts

void jbox_updatefont(_jbox *b, symbol *attribute, symbol *fontname, long face,
                     long justification, double size)
{
    if (!b)
        return;
    const bool refit = kRefitOnFontChange && has_method(b, "measuretext");
    long lines[2] = {0, 0};
    double ratio[2] = {0, 0};
    if (refit) {
        if (auto *m = static_cast<Measurement *>(b->b_measurement)) {
            lines[0] = m->lines[0];
            lines[1] = m->lines[1];
            ratio[0] = m->ratio[0];
            ratio[1] = m->ratio[1];
            sysmem_freeptr(m);
            b->b_measurement = nullptr;
        } else {
            measure_into(b, lines, ratio);
        }
    }
    if (fontname)
        b->b_fontname = fontname;
    b->b_fontface = static_cast<char>(face);
    b->b_textjustification = static_cast<char>(justification);
    b->b_fontsize = size;
    if (refit) {
        // A font the box showed from its style or patcher becomes its own
        // before the refit: still inherited, the text would be laid out in
        // the old font and the box fitted to that, clipping the new text.
        // A value equal to the inherited one keeps following the style.
        if (shows_inherited_other(b, attribute))
            object_attr_setinherited(&b->b_ob, attribute, 0, 0);
        if (method m = zgetfn(&b->b_ob, gensym("fontfixwidth"))) {
            using Fix = void (*)(object *, symbol *, long, double);
            kiv::fn_cast<Fix>(m)(&b->b_ob, syms().patching_rect, lines[0], ratio[0]);
            if (b->b_presentation)
                kiv::fn_cast<Fix>(m)(&b->b_ob, syms().presentation_rect, lines[1], ratio[1]);
        }
    }
    jbox_fontchanged(b, attribute);
}

void jbox_setfontsize(_jbox *b, double size)
{
    if (!b)
        return;
    _jpatcher *p = patcher_of(b);
    if (p && p->p_fileversion == 0)
        size = size * kOldFontScale / jfont_ratio_for_name(b->b_fontname);
    jbox_updatefont(b, gensym("fontsize"), b->b_fontname, b->b_fontface, b->b_textjustification,
                    std::max(size, JBOX_FONTSIZE_MIN));
}

void jbox_premeasuretext(_jbox *b)
{
    if (!b || !kRefitOnFontChange || !has_method(b, "measuretext") ||
        !object_attr_get(&b->b_ob, gensym("fontname")))
        return;
    long lines[2];
    double ratio[2];
    measure_into(b, lines, ratio);
    auto *m = static_cast<Measurement *>(b->b_measurement);
    if (!m) {
        m = static_cast<Measurement *>(sysmem_newptrclear(sizeof(Measurement)));
        if (!m)
            return;
        b->b_measurement = m;
    }
    m->lines[0] = static_cast<int32_t>(lines[0]);
    m->lines[1] = static_cast<int32_t>(lines[1]);
    m->ratio[0] = ratio[0];
    m->ratio[1] = ratio[1];
}

void jbox_fontchanged(_jbox *b, symbol *attribute)
{
    if (!b)
        return;
    jbox_validaterects(b);
    jbox_patchernotify(b, gensym("fontchanged"));
    if (attribute == syms().textjustification)
        jbox_settextjustification(b, b->b_textjustification);
    jbox_redraw(b);
}

void jbox_bfont(_jbox *b, short size, short font)
{
    if (!b)
        return;
    symbol *name = fontinfo_getname(font);
    if (name && name->name[0])
        b->b_fontname = name;
    if (size > 0)
        b->b_fontsize = size;
    if (zgetfn(&b->b_ob, gensym("fontchanged")))
        object_method(&b->b_ob, gensym("fontchanged"), gensym("fontsize"));
    else
        jbox_fontchanged(b, gensym("fontsize"));
}

void jbox_settextjustification(_jbox *b, long index)
{
    if (!b)
        return;
    if (index < 0 || index > 2)
        index = 0;
    b->b_textjustification = static_cast<char>(index);
    if (!b->b_textfield)
        return;
    object_attr_setlong(b->b_textfield, gensym("justification"), textfield_justification_of(index));
    if (object_attr_getlong(b->b_textfield, syms().isediting))
        object_method(b->b_textfield, gensym("textchanged"));
}

// ----------------------------------------------------------- text boxes

void jbox_settext(_jbox *b, const char *text)
{
    if (!b || !b->b_textfield || !text)
        return;
    object_method(b->b_textfield, gensym("settext"), text);
    if (b->b_useimagebuffer)
        jbox_redraw(b);
}

void jbox_updatetextfield_lock(_jbox *b, long lock, kiv_mutex mutex)
{
    if (!b || !b->b_text)
        return;
    auto *buf = static_cast<atombuf *>(b->b_text);
    std::string text;
    {
        kiv_critical region = nullptr;
        if (lock && mutex) {
            systhread_mutex_lock(mutex);
        } else if (lock) {
            object *sched = scheduler_fromobject(&b->b_ob);
            region = sched ? scheduler_get_timer_critical(sched) : nullptr;
            critical_enter(region);
        }
        kiv_handle h = sysmem_newhandle(0);
        long len = 0;
        if (h && atombuf_totext(buf, h, &len) == 0 && len > 0)
            text.assign(*h, static_cast<size_t>(len));
        sysmem_freehandle(h);
        if (lock && mutex)
            systhread_mutex_unlock(mutex);
        else if (lock)
            critical_exit(region);
    }
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    jbox_settext(b, text.c_str());
}

void jbox_updatetextfield(_jbox *b)
{
    jbox_updatetextfield_lock(b, 0, nullptr);
}

void jbox_updatetextfield_lockmutex(_jbox *b, kiv_mutex mutex)
{
    jbox_updatetextfield_lock(b, 1, mutex);
}

void jbox_updatetextfield_safe(_jbox *b, long lock)
{
    jbox_updatetextfield_lock(b, lock, nullptr);
}

void jbox_set_to_defaultsize(_jbox *b, symbol *, long ac, atom *av)
{
    if (!b)
        return;
    symbol *which = jbox_whichviewrect(nullptr, ac, av, nullptr);
    if (!rect_field(b, which))
        return;
    _dictionary *proto = dictionary_prototypefromclass(object_class(&b->b_ob));
    if (!proto)
        return;
    // The width and height of an entry of at least four numbers.
    auto size_of = [proto](symbol *key, double *w, double *h) {
        atom_long n = 0;
        atom *v = nullptr;
        if (dictionary_getatoms(proto, key, &n, &v) != 0 || n < 4 || !v)
            return false;
        *w = atom_getfloat(v + 2);
        *h = atom_getfloat(v + 3);
        return true;
    };
    double w = 0, h = 0;
    bool found = size_of(which, &w, &h);
    if (which == syms().presentation_rect) {
        if (!found || w == 0 || h == 0)
            found = size_of(syms().patching_rect, &w, &h) || size_of(syms().rect, &w, &h);
    } else if (!found) {
        found = size_of(syms().rect, &w, &h);
    }
    if (!found)
        return;
    atom a[2];
    atom_setfloat(a, w);
    atom_setfloat(a + 1, h);
    symbol *attr = which == syms().presentation_rect ? gensym("presentation_size")
                                                     : gensym("patching_size");
    object_attr_setvalueof(&b->b_ob, attr, 2, a);
}

void jbox_bfixwidth(_jbox *b, symbol *, long ac, atom *av)
{
    if (!b || !b->b_textfield)
        return;
    object *view = nullptr;
    symbol *which = jbox_whichviewrect(nullptr, ac, av, &view);
    _jrect *field = rect_field(b, which);
    if (!field)
        return;
    if (which == syms().presentation_rect && !b->b_presentation &&
        !(field->width > 0 && field->height > 0))
        return;
    if (text_empty(b))
        return;
    double maxwidth = JBOX_FIXWIDTH_MAX;
    if (view && zgetfn(view, gensym("getvisiblecanvasrect"))) {
        _jrect canvas{0, 0, 0, 0};
        object_method(view, gensym("getvisiblecanvasrect"), &canvas);
        maxwidth = canvas.x + canvas.width - field->x - kFixWidthEdge;
    }
    TextLayout t = layout(b, maxwidth, field->height);
    _jrect r = *field;
    r.height = std::max(t.height, t.minheight);
    r.width = std::max(t.width + 2, jbox_iowidth(b)) * kiv_appsettings_get()->fixwidthratio;
    set_through_attribute(b, which, r);
    jbox_patchernotify(b, gensym("textchanged"));
}

void jbox_reline(_jbox *b, symbol *which, long lines)
{
    _jrect *field = rect_field(b, which);
    if (!field || !b->b_textfield || object_attr_getlong(b->b_textfield, gensym("useellipsis")))
        return;
    const long want = lines == 0 ? 1 : lines;
    const _jrect start = *field;
    TextLayout t = layout(b, start.width, start.height);
    const double keptheight = std::max(t.minheight, start.height);
    _jrect r = start;
    if (t.lines == want || t.lines == 0) {
        if (t.width > start.width) {
            r.width = t.width;
            r.height = keptheight;
            jbox_setrect(b, which, r.x, r.y, r.width, r.height);
        }
        return;
    }
    if (lines == 0) {
        if (t.lines != 2)
            return;
        const double wider = start.width * kTwoLineWiden;
        TextLayout u = layout(b, wider, start.height);
        if (u.lines == 2)
            return;
        jbox_setrect(b, which, r.x, r.y, wider, keptheight);
        return;
    }
    const double from = std::max(t.minwidth, start.width);
    // The direction is chosen once: a text whose line count jumps past the
    // wanted one would otherwise step back and forth for ever.
    const bool widen = t.lines > want;
    const double step = widen ? JBOX_RELINE_STEP : -JBOX_RELINE_STEP;
    // The widths a step at a time would try, in order.
    std::vector<double> widths;
    for (double w = from + step; t.minwidth <= w && w <= static_cast<double>(JBOX_RELINE_MAX);
         w += step)
        widths.push_back(w);
    // Wrapping a line at a greater width never takes more lines, so the
    // first width whose line count reaches the wanted one is found by
    // halving instead of laying a long text out hundreds of times; the
    // answer is the one stepping would give.
    auto reached = [&](const TextLayout &u) { return widen ? u.lines <= want : u.lines >= want; };
    size_t low = 0, high = widths.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (reached(layout(b, widths[mid], start.height)))
            high = mid;
        else
            low = mid + 1;
    }
    bool found = false;
    double h = t.height;
    if (low < widths.size()) {
        t = layout(b, widths[low], start.height);
        found = t.lines == want;
    }
    // Stepping past the wanted count goes on to the last width and keeps
    // the height found there.
    if (!found && !widths.empty())
        t = layout(b, widths.back(), start.height);
    if (!widths.empty())
        h = t.height;
    r.width = found ? widths[low] : from;
    r.height = h;
    jbox_setrect(b, which, r.x, r.y, r.width, r.height);
    jbox_patchernotify(b, gensym("textchanged"));
}

void jbox_measuretext(_jbox *b, symbol *which, long *lines, double *ratio)
{
    if (lines)
        *lines = 0;
    if (ratio)
        *ratio = 0;
    _jrect *field = rect_field(b, which);
    if (!field || !b->b_textfield)
        return;
    TextLayout t = layout(b, field->width, field->height);
    if (lines)
        *lines = t.lines;
    if (ratio && field->width > 0)
        *ratio = t.width / field->width;
}

void jbox_fontfixwidth(_jbox *b, symbol *which, long lines, double ratio)
{
    _jrect *field = rect_field(b, which);
    if (!field || !b->b_textfield)
        return;
    jbox_reline(b, which, lines);
    _jrect r = *field;
    TextLayout t = layout(b, r.width, r.height);
    if (ratio != 0)
        r.width = std::ceil(t.width / ratio);
    if (object_attr_getlong(b->b_textfield, syms().isediting))
        object_method(b->b_textfield, gensym("textchanged"));
    jbox_setrect(b, which, r.x, r.y, r.width, r.height);
}

void jbox_setrect_scalefontsize(_jbox *b, symbol *which, const _jrect *r)
{
    _jrect *field = rect_field(b, which);
    if (!field || !r)
        return;
    if (!b->b_textfield || b->b_growboth) {
        jbox_setrect(b, which, r->x, r->y, r->width, r->height);
        return;
    }
    const TextLayout t = layout(b, field->width, field->height);
    if (field->height > 0) {
        // Scaled from the size the box shows, which a new box inherits from
        // its patcher or style; the scaled size is the box's own from now
        // on. Left inherited, the text would be laid out, drawn and saved
        // in the old size while the stored one grew again on every move.
        symbol *fontsize = gensym("fontsize");
        const double shown = object_attr_getfloat(&b->b_ob, fontsize);
        b->b_fontsize = std::max(shown * r->height / field->height, JBOX_FONTSIZE_MIN);
        object_attr_setinherited(&b->b_ob, fontsize, 0, 0);
    }
    jbox_setrect(b, which, r->x, r->y, r->width, r->height);
    jbox_reline(b, which, t.lines);
}

} // extern "C"
