// The "textfield" object: a box's editable text. It measures the text with
// the box's real font for fitting the box, draws it through the graphics
// layer's text layout, and turns changes of its own attributes into box
// notifications once the box is ready.
#include "box/textfield.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "box/box_internal.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"
#include "patcher/jpatcher_accessors.h"
#include "view/paintcontext.h"

using kiv::as_method;

namespace kiv_box {

namespace {

// The first buffer holds 32 bytes: 31 characters and the terminator.
constexpr long kInitialCapacity = 31;
// The longest text a field holds (a new buffer past it is refused as one
// the allocator refused).
constexpr long kMaxCapacity = INT32_MAX - 1;
// The wrap width of a field that does not wrap: wider than any text.
constexpr double kNoWrapWidth = 1e9;
// Sizes are rounded up after this much is taken off, so that a width a
// hair above a whole number (from floating-point sums) does not gain one.
constexpr double kRoundSlack = 0.0001;

// The last answer of "getlayoutinfo" and what it was made with.
struct LayoutCache {
    t_jfont *font; // null: nothing cached
    long whitespace;
    double wrap;
    double width, height, minwidth, minheight;
    long lines;
};

// The attributes of a field that say how it looks and behaves, apart from
// its text and an edit in progress. A large patcher's fields nearly all
// look alike (the box sets the same margins and colour on each), so fields
// share one record for each look, counted, and a change gives the field the
// record of its new look: 120 bytes a field less. Every byte is a value
// (no padding), so looks compare by their bytes.
struct Look {
    _jrgba textcolor;
    double margins[4]; // left, top, right, bottom
    // Kept for the accessors of externals (textfield_get_bgcolor).
    _jrgba bgcolor;
    symbol *emptytext;
    char editwhenunlocked;
    char editonclick;
    char selectallonedit;
    char noactivate;
    char readonly;
    char wordwrap;
    char useellipsis;
    char autoscroll;
    char wantsreturn;
    char wantstab;
    char autofixwidth;
    char underline;
    char dontsave;
    char visible;
    char justification;
    char ownertextcolor;
};
static_assert(sizeof(Look) == 12 * sizeof(double) + sizeof(symbol *) + 16,
              "a look has no padding: looks compare by their bytes");

struct SharedLook {
    Look look;
    mutable long fields; // the fields with this look
};

struct LookLess {
    using is_transparent = void;
    static const Look &of(const SharedLook &s) { return s.look; }
    static const Look &of(const Look &l) { return l; }
    template <class A, class B>
    bool operator()(const A &a, const B &b) const
    {
        return std::memcmp(&of(a), &of(b), sizeof(Look)) < 0;
    }
};

// The looks in use. A look goes when its last field changes or is freed,
// so that a field whose colour is animated does not leave a look behind
// for every colour it showed.
struct LookPool {
    std::mutex lock;
    std::set<SharedLook, LookLess> looks;
};

LookPool &look_pool()
{
    static auto *pool = new LookPool;
    return *pool;
}

// The shared record of a look, counting one more field; null when memory
// fails.
const Look *look_take(const Look &look)
{
    LookPool &p = look_pool();
    std::lock_guard hold(p.lock);
    auto it = p.looks.find(look);
    if (it == p.looks.end()) {
        try {
            it = p.looks.insert(SharedLook{look, 0}).first;
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    it->fields++;
    return &it->look;
}

void look_drop(const Look *look)
{
    if (!look)
        return;
    LookPool &p = look_pool();
    std::lock_guard hold(p.lock);
    auto it = p.looks.find(*look);
    if (it != p.looks.end() && --it->fields == 0)
        p.looks.erase(it);
}

struct TextField {
    object ob;
    void *obex;
    _jbox *box; // the owning box (the box owns the field)
    char *text;
    const Look *look; // shared: changed only through change_look
    object *editview;
    // The last answer of "getlayoutinfo"; made at the first (a patcher
    // loaded without a view never measures its boxes' text).
    struct LayoutCache *cache;
    // Characters the buffer holds besides the terminator (at most
    // kMaxCapacity): beside the flags it leaves the record 8 bytes shorter.
    int32_t capacity;
    char isediting;
    char ready;
};

// Gives the field the look edit makes of its own; false when memory fails
// (the field keeps its look).
template <class Edit>
bool change_look(TextField *x, Edit &&edit)
{
    Look next = *x->look;
    edit(next);
    if (std::memcmp(&next, x->look, sizeof next) == 0)
        return true;
    const Look *shared = look_take(next);
    if (!shared)
        return false;
    look_drop(x->look);
    x->look = shared;
    return true;
}

kivclass *s_class = nullptr;
std::string *s_inserted = nullptr; // null: nothing inserted

void default_measure(t_jfont *font, const char *utf8, double wrapwidth, long ws, double *w,
                     double *h, long *lines)
{
    jfont_text_measuretext_wrapped(font, utf8, wrapwidth, ws, w, h, lines);
}

t_textfield_metrics s_metrics{default_measure, jfont_get_em_dimensions};

struct Names {
    symbol *attr_modified, *getname, *textchanged, *frozen_text, *getptr_forview, *textcolor;
};

const Names &names()
{
    static const Names n{gensym("attr_modified"), gensym("getname"),  gensym("textchanged"),
                         gensym("frozen_text"),   gensym("getptr_forview"), gensym("textcolor")};
    return n;
}

// A zero-filled text buffer of capacity characters and the terminator. A
// kernel record: every box has one, and the usual short text fits a small
// one without an allocator's header.
char *new_text(long capacity)
{
    if (capacity < 0 || capacity > kMaxCapacity)
        return nullptr;
    return static_cast<char *>(kiv::record_newclear(capacity + 1));
}

void drop_cache(TextField *x)
{
    if (x->cache) {
        jfont_destroy(x->cache->font);
        x->cache->font = nullptr;
    }
}

// A writer through "gettextptr" may have run over the terminator; put it
// back before the text is read again.
void check_terminator(TextField *x)
{
#ifndef NDEBUG
    if (x->text && !std::memchr(x->text, 0, static_cast<size_t>(x->capacity) + 1)) {
        object_error(&x->ob, "textfield: text written past its capacity of %ld",
                     static_cast<long>(x->capacity));
        x->text[x->capacity] = '\0';
    }
#else
    (void)x;
#endif
}

// The length of a valid UTF-8 sequence starting at p (at most n bytes
// readable), or 0 when it is not one.
size_t utf8_sequence(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    size_t len;
    unsigned long cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return len;
}

// The text as valid UTF-8: each byte that begins no valid sequence becomes
// U+FFFD, so the layout never reads a sequence past the terminator.
std::string valid_utf8(const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) {
            out += "\xef\xbf\xbd";
            i++;
        } else {
            out.append(text + i, len);
            i += len;
        }
    }
    return out;
}

bool is_valid_utf8(const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_sequence(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

void *tf_new(symbol *, long argc, atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ) {
        object_error(nullptr, "textfield_new: first parameter needs to be the owner.");
        return nullptr;
    }
    char *buffer = new_text(kInitialCapacity);
    if (!buffer) {
        object_error(nullptr, "textfield_new: can't allocate text buffer.");
        return nullptr;
    }
    Look fresh{};
    fresh.textcolor = _jrgba{0, 0, 0, 1};
    fresh.margins[0] = fresh.margins[2] = 4;
    fresh.margins[1] = fresh.margins[3] = 3;
    fresh.emptytext = syms().empty;
    fresh.editonclick = 1;
    fresh.selectallonedit = 1;
    fresh.wordwrap = 1;
    fresh.wantsreturn = 1;
    fresh.visible = 1;
    fresh.justification = JGRAPHICS_TEXT_JUSTIFICATION_LEFT;
    fresh.bgcolor = _jrgba{0, 0, 0, 0};
    const Look *look = look_take(fresh);
    auto *x = look ? reinterpret_cast<TextField *>(object_alloc(s_class)) : nullptr;
    if (!x) {
        look_drop(look);
        sysmem_freeptr(buffer);
        return nullptr;
    }
    x->box = static_cast<_jbox *>(atom_getobj(argv));
    x->text = buffer;
    x->capacity = kInitialCapacity;
    x->look = look;
    if (argc > 1 && atom_gettype(argv + 1) == A_OBJ) {
        auto *d = static_cast<_dictionary *>(atom_getobj(argv + 1));
        const char *t = nullptr;
        if (d && object_classname(&d->ob) == gensym("dictionary") &&
            dictionary_getstring(d, syms().text, &t) == 0 && t) {
            object_method(&x->ob, gensym("settext"), t);
        }
    }
    object_obex_autostimulate_set(&x->ob, 1);
    return x;
}

void tf_free(TextField *x)
{
    sysmem_freeptr(x->text);
    x->text = nullptr;
    look_drop(x->look);
    x->look = nullptr;
    drop_cache(x);
    delete x->cache;
    x->cache = nullptr;
}

void tf_notifytextchanged(TextField *x)
{
    check_terminator(x);
    drop_cache(x);
    if (!x->ready || !x->box)
        return;
    if (x->box->b_patcher) {
        jbox_validaterects(x->box);
        jbox_patchernotify(x->box, names().textchanged);
    }
    if (zgetfn(&x->box->b_ob, names().textchanged))
        object_method(&x->box->b_ob, names().textchanged);
}

long tf_settext(TextField *x, const char *text)
{
    if (!x || !text)
        return -1;
    check_terminator(x);
    if (std::strcmp(x->text, text) == 0)
        return 0;
    const size_t len = std::strlen(text);
    if (static_cast<long>(len) > x->capacity) {
        // A new buffer first, so a failure keeps the old text.
        char *bigger = new_text(static_cast<long>(len));
        if (!bigger) {
            object_error(&x->ob, "textfield_settext: out of memory");
            return -4;
        }
        std::memcpy(bigger, text, len + 1);
        sysmem_freeptr(x->text);
        x->text = bigger;
        x->capacity = static_cast<int32_t>(len);
    } else {
        std::memmove(x->text, text, len + 1); // the text may lie in the buffer
    }
    tf_notifytextchanged(x);
    return 0;
}

// Appends or prepends: the old text keeps its place or moves right.
long add_text(TextField *x, const char *text, bool front)
{
    if (!x || !text)
        return -1;
    check_terminator(x);
    const std::string add(text); // the text may lie in the buffer
    const size_t old = std::strlen(x->text);
    const size_t total = old + add.size();
    if (static_cast<long>(total) > x->capacity) {
        char *bigger = new_text(static_cast<long>(total));
        if (!bigger)
            return -1;
        std::memcpy(bigger, x->text, old + 1);
        sysmem_freeptr(x->text);
        x->text = bigger;
        x->capacity = static_cast<int32_t>(total);
    }
    if (front) {
        std::memmove(x->text + add.size(), x->text, old + 1);
        std::memcpy(x->text, add.data(), add.size());
    } else {
        std::memcpy(x->text + old, add.c_str(), add.size() + 1);
    }
    tf_notifytextchanged(x);
    return 0;
}

long tf_appendtext(TextField *x, const char *text)
{
    return add_text(x, text, false);
}

long tf_prependtext(TextField *x, const char *text)
{
    return add_text(x, text, true);
}

long tf_gettextptr(TextField *x, char **text, long *capacity)
{
    if (!x || !text)
        return -1;
    check_terminator(x);
    drop_cache(x); // the caller may change the text through the pointer
    *text = x->text;
    if (capacity)
        *capacity = x->capacity;
    return 0;
}

char *tf_getptr(TextField *x)
{
    if (!x)
        return nullptr;
    check_terminator(x);
    drop_cache(x);
    return x->text;
}

// The box's frozen text (the text it was saved with), or null.
const char *frozen_text(TextField *x)
{
    if (!x->box || !object_attr_get(&x->box->b_ob, names().frozen_text))
        return nullptr;
    symbol *s = object_attr_getsym(&x->box->b_ob, names().frozen_text);
    return s ? s->name : nullptr;
}

const char *tf_getptr_forview(TextField *x, object *view)
{
    if (!x)
        return nullptr;
    check_terminator(x);
    drop_cache(x);
    if (!view || patcherview_get_locked(view))
        return x->text;
    const char *frozen = frozen_text(x);
    return frozen ? frozen : x->text;
}

long tf_resizetextbuffer(TextField *x, long capacity)
{
    if (!x || capacity < 0)
        return -1;
    check_terminator(x);
    // Cut first: a smaller buffer no longer holds the old terminator.
    if (static_cast<long>(std::strlen(x->text)) > capacity)
        x->text[capacity] = '\0';
    // A new buffer first, so a failure keeps the old one.
    char *resized = new_text(capacity);
    if (!resized)
        return -1;
    std::memcpy(resized, x->text, std::strlen(x->text) + 1);
    sysmem_freeptr(x->text);
    x->text = resized;
    x->capacity = static_cast<int32_t>(capacity);
    drop_cache(x);
    return 0;
}

void tf_seteditview(TextField *x, object *view)
{
    x->editview = view;
    drop_cache(x); // an edit measures a final line break as a line
    object_attr_setchar(&x->ob, gensym("isediting"), view ? 1 : 0);
}

t_jfont *tf_createfont(TextField *x)
{
    t_jfont *font = x->box ? jbox_createfont(&x->box->b_ob) : nullptr;
    if (font && x->look->underline)
        jfont_set_underline(font, 1);
    return font;
}

const _jrect &box_rect_for(TextField *x, object *view, _jrect &r)
{
    if (!(x->box->b_presentation && view && jbox_get_rect_for_view(&x->box->b_ob, view, &r) == 0))
        r = x->box->b_patching_rect;
    return r;
}

long tf_newtextlayout(TextField *x, object *view, t_jtextlayout **result)
{
    if (!x || !result)
        return -1;
    check_terminator(x);
    const char *text = nullptr;
    if (x->box) {
        using ForView = const char *(*)(object *, object *);
        if (method m = zgetfn(&x->box->b_ob, names().getptr_forview))
            text = reinterpret_cast<ForView>(m)(&x->ob, view);
    }
    if (!text)
        text = tf_getptr_forview(x, view);
    if (!*text)
        text = x->look->emptytext ? x->look->emptytext->name : "";
    *result = nullptr;
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    t_jfont *font = g ? tf_createfont(x) : nullptr;
    if (!g || !font || !x->box) {
        jfont_destroy(font);
        return -1;
    }
    t_jtextlayout *layout = jtextlayout_create();
    *result = layout;
    if (!layout) {
        jfont_destroy(font);
        return -1;
    }
    long flags = 0;
    const Look &look = *x->look;
    if (look.useellipsis)
        flags = JGRAPHICS_TEXTLAYOUT_NOWRAP | JGRAPHICS_TEXTLAYOUT_USEELLIPSIS;
    else if (!look.wordwrap)
        flags = JGRAPHICS_TEXTLAYOUT_NOWRAP;
    _jrect r{};
    box_rect_for(x, view, r);
    const std::string valid = is_valid_utf8(text) ? std::string() : valid_utf8(text);
    jtextlayout_set(layout, valid.empty() ? text : valid.c_str(), font, 0, 0,
                    r.width - look.margins[0] - look.margins[2], r.height - look.margins[1] - look.margins[3],
                    static_cast<unsigned char>(look.justification), flags);
    jfont_destroy(font);
    return 0;
}

void tf_paint(TextField *x, object *view)
{
    if (!x || view == x->editview || !patcherview_get_jgraphics(view))
        return;
    t_jtextlayout *layout = nullptr;
    if (tf_newtextlayout(x, view, &layout) == 0) {
        _jrgba ink{0.5, 0.5, 0.5, 1}; // the disabled grey the empty text shows in
        if (x->text[0] && object_attr_getjrgba(&x->box->b_ob, names().textcolor, &ink) != 0)
            ink = x->look->textcolor;
        jtextlayout_settextcolor(layout, &ink);
        jtextlayout_draw(layout, patcherview_get_jgraphics(view));
    }
    jtextlayout_destroy(layout);
}

double round_up(double v)
{
    return std::ceil(v - kRoundSlack);
}

void tf_getlayoutinfo(TextField *x, long whitespace, double *width, double *height,
                      long *linecount, double *minwidth, double *minheight)
{
    check_terminator(x);
    t_jfont *font = tf_createfont(x);
    if (!font)
        return;
    std::string text = x->text;
    if (const char *frozen = frozen_text(x); frozen && std::strlen(frozen) > text.size()) {
        text = frozen;
        drop_cache(x);
    }
    // While editing, a final line break opens a line that must count.
    if (x->editview && !text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text += 'M';
    double emw = 0, emh = 0;
    s_metrics.em(font, &emw, &emh);
    const double emwidth = round_up(emw), emheight = round_up(emh);
    if (width)
        *width = std::max(*width, emwidth);
    if (height)
        *height = std::max(*height, emheight);
    const double *m = x->look->margins;
    const double l = m[0], t = m[1], r = m[2], b = m[3];
    const double wrap = x->look->wordwrap ? (width ? *width : emwidth) - r - l : kNoWrapWidth;
    if (!x->cache)
        x->cache = new (std::nothrow) LayoutCache{};
    LayoutCache fresh{}; // the answer when no cache could be made
    LayoutCache &c = x->cache ? *x->cache : fresh;
    if (!(c.font && jfont_isequalto(c.font, font) && c.whitespace == whitespace &&
          c.wrap == wrap)) {
        double mw = 0, mh = 0;
        long lines = 0;
        const std::string valid = is_valid_utf8(text.c_str()) ? text : valid_utf8(text.c_str());
        s_metrics.measure(font, valid.c_str(), wrap, whitespace, &mw, &mh, &lines);
        drop_cache(x);
        c.font = x->cache ? jfont_reference(font) : nullptr;
        c.whitespace = whitespace;
        c.wrap = wrap;
        c.width = round_up(mw) + l + r;
        c.height = round_up(mh) + t + b;
        c.lines = lines;
        c.minwidth = emwidth + l + r;
        c.minheight = emheight + t + b;
    }
    jfont_destroy(font);
    if (width)
        *width = c.width;
    if (height)
        *height = c.height;
    if (linecount)
        *linecount = c.lines;
    if (minwidth)
        *minwidth = c.minwidth;
    if (minheight)
        *minheight = c.minheight;
}

// Which attribute changes the views hear of, and whether the layout they
// measured goes stale with them.
struct Announced {
    const char *name;
    bool relayout;
};
constexpr Announced kAnnounced[] = {
    {"textcolor", false},  {"noactivate", false}, {"readonly", false},   {"autoscroll", false},
    {"wantsreturn", false}, {"wantstab", false},  {"underline", false},  {"editonclick", false},
    {"textmargins", true}, {"wordwrap", true},    {"useellipsis", true}, {"justification", true},
};

void tf_notify(TextField *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x->ready) {
        drop_cache(x);
        return;
    }
    if (msg != names().attr_modified || sender != x || !data)
        return;
    auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), names().getname));
    if (!name)
        return;
    for (const Announced &a : kAnnounced) {
        if (std::strcmp(name->name, a.name) != 0)
            continue;
        if (!x->box || !x->box->b_patcher) {
            object_error(&x->ob, "textfield_notify: no patcher.");
            return;
        }
        if (a.relayout)
            drop_cache(x);
        jbox_patchernotify(x->box, name);
        return;
    }
}

void tf_appendtodictionary(TextField *x, _dictionary *d)
{
    if (x && d)
        dictionary_appendstring(d, syms().text, x->text);
}

// "owner" is the box that made the field: nobody sets it.
kiv_err tf_refuse_set(TextField *, object *, long, atom *)
{
    return -1;
}

// The attributes kept in the look answer and take atoms as the kernel's
// own offset attributes of the same types do (the same conversions, the
// caller's atoms when it gives some), reading and changing the field's
// look rather than its record.
// Room for n atoms in the caller's array, or a new one; *count gets how
// many the answer holds (the caller's own array may be shorter).
kiv_err atoms_for(long n, long *ac, atom **av, long *count)
{
    if (*ac > 0 && *av) {
        *count = std::min(*ac, n);
    } else {
        *av = static_cast<atom *>(sysmem_newptr(n * static_cast<long>(sizeof(atom))));
        if (!*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
        *count = n;
    }
    *ac = *count;
    return KIV_ERR_NONE;
}

template <char Look::*F>
kiv_err look_char_get(TextField *x, object *, long *ac, atom **av)
{
    if (!x || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    long n = 0;
    if (kiv_err err = atoms_for(1, ac, av, &n))
        return err;
    atom_setlong(*av, static_cast<unsigned char>(x->look->*F));
    return KIV_ERR_NONE;
}

template <char Look::*F>
kiv_err look_char_set(TextField *x, object *, long ac, atom *av)
{
    if (!x || ac <= 0 || !av)
        return KIV_ERR_INVALID_PTR;
    const auto v = static_cast<char>(atom_getlong(av) & 0xff);
    return change_look(x, [v](Look &l) { l.*F = v; }) ? KIV_ERR_NONE : KIV_ERR_OUT_OF_MEM;
}

kiv_err emptytext_get(TextField *x, object *, long *ac, atom **av)
{
    if (!x || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    long n = 0;
    if (kiv_err err = atoms_for(1, ac, av, &n))
        return err;
    atom_setsym(*av, x->look->emptytext);
    return KIV_ERR_NONE;
}

kiv_err emptytext_set(TextField *x, object *, long ac, atom *av)
{
    if (!x || ac <= 0 || !av)
        return KIV_ERR_INVALID_PTR;
    symbol *v = atom_getsym(av);
    return change_look(x, [v](Look &l) { l.emptytext = v; }) ? KIV_ERR_NONE
                                                             : KIV_ERR_OUT_OF_MEM;
}

// The four numbers of "textcolor" (0), "textmargins" (1) or "bgcolor" (2).
static_assert(sizeof(_jrgba) == 4 * sizeof(double), "a colour is four numbers");
constexpr long kLookNumbers = 4;

template <int W, class L>
auto *numbers_of(L &l)
{
    if constexpr (W == 0)
        return &l.textcolor.red;
    else if constexpr (W == 1)
        return l.margins;
    else
        return &l.bgcolor.red;
}

template <int W>
kiv_err look_numbers_get(TextField *x, object *, long *ac, atom **av)
{
    if (!x || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    long n = 0;
    if (kiv_err err = atoms_for(kLookNumbers, ac, av, &n))
        return err;
    const double *v = numbers_of<W>(*x->look);
    for (long i = 0; i < n; i++)
        atom_setfloat(*av + i, v[i]);
    return KIV_ERR_NONE;
}

// Numbers not given are cleared, as an offset array without a count does.
template <int W>
kiv_err look_numbers_set(TextField *x, object *, long ac, atom *av)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    const long n = av ? std::clamp(ac, 0L, kLookNumbers) : 0;
    const bool changed = change_look(x, [n, av](Look &l) {
        double *v = numbers_of<W>(l);
        for (long i = 0; i < kLookNumbers; i++)
            v[i] = i < n ? atom_getfloat(av + i) : 0.0;
    });
    return changed ? KIV_ERR_NONE : KIV_ERR_OUT_OF_MEM;
}

} // namespace

extern "C" long textfield_initclass(void)
{
    if (s_class)
        return 0;
    kivclass *c = class_new("textfield", as_method(tf_new), as_method(tf_free), sizeof(TextField),
                            nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    class_obexoffset_set(c, static_cast<long>(offsetof(TextField, obex)));
    // Every box has a field, and hardly one field ever stores a value,
    // registers or is attached to: its store is made when first needed. It
    // hears its own notices from birth (the box's changes reach it so).
    kiv::obex_store_on_demand(c, true);
    const std::pair<const char *, method> methods[] = {
        {"newtextlayout", as_method(tf_newtextlayout)},
        {"createfont", as_method(tf_createfont)},
        {"paint", as_method(tf_paint)},
        {"settext", as_method(tf_settext)},
        {"appendtext", as_method(tf_appendtext)},
        {"prependtext", as_method(tf_prependtext)},
        {"gettextptr", as_method(tf_gettextptr)},
        {"getptr", as_method(tf_getptr)},
        {"getptr_forview", as_method(tf_getptr_forview)},
        {"resizetextbuffer", as_method(tf_resizetextbuffer)},
        {"seteditview", as_method(tf_seteditview)},
        {"textchanged", as_method(tf_notifytextchanged)},
        {"notify", as_method(tf_notify)},
        {"getlayoutinfo", as_method(tf_getlayoutinfo)},
        {"appendtodictionary", as_method(tf_appendtodictionary)}};
    for (const auto &[name, m] : methods)
        class_addmethod(c, m, name, A_CANT, 0);
    // The look's attributes carry no offset: their accessors find the value.
    const std::pair<const char *, std::pair<method, method>> flags[] = {
#define KIV_LOOK_FLAG(f) {#f, {as_method(look_char_get<&Look::f>), as_method(look_char_set<&Look::f>)}}
        KIV_LOOK_FLAG(editwhenunlocked), KIV_LOOK_FLAG(editonclick),
        KIV_LOOK_FLAG(selectallonedit),  KIV_LOOK_FLAG(noactivate),
        KIV_LOOK_FLAG(readonly),         KIV_LOOK_FLAG(wordwrap),
        KIV_LOOK_FLAG(useellipsis),      KIV_LOOK_FLAG(autoscroll),
        KIV_LOOK_FLAG(wantsreturn),      KIV_LOOK_FLAG(wantstab),
        KIV_LOOK_FLAG(autofixwidth),     {"isediting", {nullptr, nullptr}},
        KIV_LOOK_FLAG(underline),        KIV_LOOK_FLAG(dontsave),
        KIV_LOOK_FLAG(visible),          KIV_LOOK_FLAG(justification),
        KIV_LOOK_FLAG(ownertextcolor)};
#undef KIV_LOOK_FLAG
    for (const auto &[name, accessors] : flags) {
        const auto &[get, set] = accessors;
        // "isediting" is the field's own: it follows the field's edits.
        const long offset = get ? 0 : static_cast<long>(offsetof(TextField, isediting));
        class_addattr(c, attr_offset_new(name, gensym("char"), 0, get, set, offset));
    }
    // The box sets "ready" (jbox_ready); messages cannot.
    class_addattr(c, attr_offset_new("ready", gensym("char"), ATTR_FLAG_USER_NOT_SETTABLE, nullptr,
                                     nullptr, offsetof(TextField, ready)));
    class_addattr(c, attr_offset_array_new("textmargins", gensym("float64"), 4, 0,
                                           as_method(look_numbers_get<1>),
                                           as_method(look_numbers_set<1>), 0, 0));
    class_addattr(c, attr_offset_array_new("textcolor", gensym("float64"), 4, 0,
                                           as_method(look_numbers_get<0>),
                                           as_method(look_numbers_set<0>), 0, 0));
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0,
                                           as_method(look_numbers_get<2>),
                                           as_method(look_numbers_set<2>), 0, 0));
    class_addattr(c, attr_offset_new("emptytext", gensym("symbol"), 0, as_method(emptytext_get),
                                     as_method(emptytext_set), 0));
    class_addattr(c, attr_offset_new("editview", gensym("object"),
                                     ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE, nullptr,
                                     as_method(tf_refuse_set), offsetof(TextField, editview)));
    class_addattr(c, attr_offset_new("owner", gensym("object"),
                                     ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE, nullptr,
                                     as_method(tf_refuse_set), offsetof(TextField, box)));
    if (class_register(syms().nobox, c) != 0)
        return -1;
    s_class = c;
    return 0;
}

} // namespace kiv_box

extern "C" const char *textfield_get_inserted(void)
{
    return kiv_box::s_inserted ? kiv_box::s_inserted->c_str() : nullptr;
}

extern "C" void textfield_set_inserted(const char *utf8)
{
    using kiv_box::s_inserted;
    if (!utf8) {
        delete s_inserted;
        s_inserted = nullptr;
    } else if (s_inserted) {
        s_inserted->assign(utf8);
    } else {
        s_inserted = new std::string(utf8);
    }
}

extern "C" long textfield_get_margins(void *tf, double m[4])
{
    if (!tf || !m || !kiv_box::s_class || object_class(tf) != kiv_box::s_class)
        return 0;
    const auto *x = static_cast<const kiv_box::TextField *>(tf);
    std::copy(x->look->margins, x->look->margins + 4, m);
    return 1;
}

extern "C" t_textfield_metrics textfield_set_metrics(const t_textfield_metrics *metrics)
{
    using kiv_box::s_metrics;
    const t_textfield_metrics old = s_metrics;
    s_metrics = metrics && metrics->measure && metrics->em
                    ? *metrics
                    : t_textfield_metrics{kiv_box::default_measure, jfont_get_em_dimensions};
    return old;
}
