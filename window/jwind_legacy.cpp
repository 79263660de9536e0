// The older "window" messages of a patcher, as its window object takes
// them: each word is a method "jw_<word>"; shape changes are queued and
// applied together by "exec", so that the native window is re-created at
// most once. Also the messages an older-format patcher file is saved with.
#include "window/jwind_internal.h"

#include "data/binbuf.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kiv::window {

namespace {

// The longest word a "jw_%s" name is built from; longer ones are unknown.
constexpr size_t kWordName = 256;

// The answer outlet a "thispatcher" box sets around its call, or null.
void *answer_outlet()
{
    // The symbol's thing is the address of the variable holding the outlet, so it is followed
    // twice. A missing thing and a null outlet both come back as null, which answer() takes as a
    // reason to send nothing.
    auto **slot = static_cast<void **>(sym("g_thispatcher_out")->thing);
    return slot ? *slot : nullptr;
}

void answer(const char *word, const std::vector<atom> &values)
{
    void *out = answer_outlet();
    if (!out)
        return;
    // One atom more than the values, for the word itself. The listener gets, for example, "window
    // size 0 0 400 300".
    std::vector<atom> a(values.size() + 1);
    atom_setsym(a.data(), sym(word));
    std::copy(values.begin(), values.end(), a.begin() + 1);
    outlet_anything(out, sym("window"), short(a.size()), a.data());
}

// For answers that are symbols only. An empty list is allowed and sends the word alone, which is
// how jw_gettitle answers.
void answer_words(const char *word, std::initializer_list<const char *> words)
{
    std::vector<atom> a;
    for (const char *w : words) {
        a.emplace_back();
        atom_setsym(&a.back(), sym(w));
    }
    answer(word, a);
}

// Turns origin and extent into left, top, right, bottom. The sums are made before the cut to whole
// numbers, so x 10.6 with width 100.6 gives left 10 and right 111, not 110.
std::vector<atom> ltrb(double x, double y, double w, double h)
{
    std::vector<atom> a(4);
    atom_setlong(&a[0], atom_long(x));
    atom_setlong(&a[1], atom_long(y));
    atom_setlong(&a[2], atom_long(x + w));
    atom_setlong(&a[3], atom_long(y + h));
    return a;
}

// Words keep their order of arrival, since jw_exec applies them in that order and a later word
// overrides an earlier one. Once the array is full, further words are dropped without a message.
void queue(t_jwind *x, symbol *word)
{
    if (x->j_pendingwordcount < JWIND_MAXPENDINGWORDS)
        x->j_pendingwords[x->j_pendingwordcount++] = word;
}

bool number(const atom *a)
{
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

using Word = void (*)(t_jwind *x, object *patcher, long ac, atom *av);

// "window flags grow nofloat" queues both words unchecked; jw_exec passes over those it doesn't
// know. Reading stops at the first atom that is not a symbol, so symbols after a number are not
// queued.
void jw_flags(t_jwind *x, object *, long ac, atom *av)
{
    for (long i = 0; i < ac && av && atom_gettype(av + i) == A_SYM; i++)
        queue(x, atom_getsym(av + i));
}

// One function per fixed word, made at compile time, so each can be registered under its own name
// though a method isn't told which word called it.
template <const char *W>
void jw_queue_word(t_jwind *x, object *, long, atom *)
{
    queue(x, sym(W));
}
// Named arrays, because a string literal can't be a template argument; these have the static
// storage it needs.
constexpr char kTitle[] = "title", kNoTitle[] = "notitle", kMenu[] = "menu",
               kNoMenu[] = "nomenu";

// A nonzero number maximizes; zero, a symbol or no argument restores. This is the zoomed state
// itself, while "zoom" inside a flags message switches the haszoom attribute.
void jw_zoom(t_jwind *x, object *, long ac, atom *av)
{
    const bool on = ac > 0 && av && number(av) && atom_getfloat(av) != 0;
    queue(x, sym(on ? "maximize" : "restore"));
}

// left top right bottom: the pending rectangle as x, y, width, height.
void pending_rect(t_jwind *x, long ac, atom *av, char kind)
{
    // Each refusal in this function returns before anything is stored, so a bad message leaves the
    // rectangle pending from an earlier one as it was.
    if (ac != 4 || !av)
        return;
    double v[4];
    for (int i = 0; i < 4; i++) {
        if (!number(av + i))
            return;
        v[i] = atom_getfloat(av + i);
    }
    // Right and bottom become width and height here: 100 100 50 300 has a width of -50, which is
    // raised to 1, and a height of 200.
    juce::Rectangle<int> r;
    // A right edge left of the left one is clamped as any small size.
    if (!clamp_rect(v[0], v[1], v[2] - v[0], v[3] - v[1], r))
        return;
    atom_setfloat(&x->j_pendingrect[0], r.getX());
    atom_setfloat(&x->j_pendingrect[1], r.getY());
    atom_setlong(&x->j_pendingrect[2], r.getWidth());
    atom_setlong(&x->j_pendingrect[3], r.getHeight());
    // The kind tells jw_exec which attribute to set: 1 for "rect", 2 for "windowrect", 0 for
    // nothing pending. Both kinds share one rectangle, so the last message before "exec" wins.
    x->j_pendingrectkind = kind;
}

void jw_size(t_jwind *x, object *, long ac, atom *av)
{
    pending_rect(x, ac, av, 1);
}

void jw_windowrect(t_jwind *x, object *, long ac, atom *av)
{
    pending_rect(x, ac, av, 2);
}

// Up to four limits: minimums within the window size limits, maximums capped
// at the largest
// and never below their minimum.
std::array<int, 4> limits_of(long ac, atom *av)
{
    // A limit that is missing, not a number or not finite takes its default. The finite test
    // matters because converting NaN to int is undefined.
    auto value = [&](long i, double absent) {
        if (i < ac && av && number(av + i) && std::isfinite(atom_getfloat(av + i)))
            return atom_getfloat(av + i);
        return absent;
    };
    const int minw = int(std::clamp(value(0, kMinWindowSize), double(kMinWindowSize),
                                    double(kMaxWindowSize)));
    const int minh = int(std::clamp(value(1, kMinWindowSize), double(kMinWindowSize),
                                    double(kMaxWindowSize)));
    // The minimum serves as the lower bound, so a minimum of 300 with a maximum of 200, both
    // inside the window limits, gives 300 for both. The minimums must be worked out first; being
    // clamped already, they never exceed the upper bound, which std::clamp requires.
    const int maxw = int(std::clamp(value(2, kMaxWindowSize), double(minw), double(kMaxWindowSize)));
    const int maxh = int(std::clamp(value(3, kMaxWindowSize), double(minh), double(kMaxWindowSize)));
    return {minw, minh, maxw, maxh};
}

// Takes effect at once, without waiting for "exec".
void jw_constrain(t_jwind *x, object *, long ac, atom *av)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return;
    const auto l = limits_of(ac, av);
    w->childConstrainer().setSizeLimits(l[0], l[1], l[2], l[3]);
    // Zeros mean that no content limits are set. Without this, m_savewindow would go on writing
    // the old "constraincontent" instead of these limits.
    std::fill(std::begin(x->j_contentlimits), std::end(x->j_contentlimits), 0);
}

void jw_constraincontent(t_jwind *x, object *, long ac, atom *av)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return;
    const auto l = limits_of(ac, av);
    // The limits are kept without the frame, so that m_savewindow writes them back as they were
    // given, whatever the frame's size is.
    std::copy(l.begin(), l.end(), x->j_contentlimits);
    const auto frame = w->frameBorder();
    // The constrainer works on the whole window, so the frame is added to each limit: a content
    // minimum of 200 with 4 pixels of frame on either side becomes 208.
    w->childConstrainer().setSizeLimits(l[0] + frame.getLeftAndRight(),
                                        l[1] + frame.getTopAndBottom(),
                                        l[2] + frame.getLeftAndRight(),
                                        l[3] + frame.getTopAndBottom());
}

void set_flag(t_jwind *x, const char *attr, bool on)
{
    object_attr_setlong(&x->j_ob, sym(attr), on ? 1 : 0);
}

// Applies the pending rectangle, then the queued words in order, and empties both so that a second
// "exec" doesn't repeat them.
void jw_exec(t_jwind *x, object *, long, atom *)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return;
    // The rectangle goes through the associated object's attributes. With no such object it is
    // dropped, since the kind is cleared either way.
    if (object *o = x->j_assoc) {
        if (x->j_pendingrectkind == 2)
            object_attr_setvalueof(o, sym("windowrect"), 4, x->j_pendingrect);
        else if (x->j_pendingrectkind == 1)
            object_attr_setvalueof(o, sym("rect"), 4, x->j_pendingrect);
    }
    x->j_pendingrectkind = 0;
    // From here to releaseRecreation() the flag changes are gathered. Each hold needs its release,
    // so don't return from the loop between them.
    w->holdRecreation();
    struct Pair {
        const char *on, *off, *attr;
    };
    static const Pair pairs[] = {
        {"float", "nofloat", "floating"},     {"title", "notitle", "hastitlebar"},
        {"zoom", "nozoom", "haszoom"},        {"close", "noclose", "hasclose"},
        {"minimize", "nominimize", "hasminimize"}, {"hud", "nohud", "ishud"},
        {"menu", "nomenu", "hasmenu"},
    };
    for (int64_t i = 0; i < x->j_pendingwordcount; i++) {
        symbol *word = x->j_pendingwords[i];
        // One word drives three attributes: "nogrow" takes away both scroll bars along with the
        // grow flag. Symbols come from gensym, so comparing pointers compares names.
        if (word == sym("grow") || word == sym("nogrow")) {
            const bool on = word == sym("grow");
            for (const char *a : {"hasgrow", "hashorizscroll", "hasvertscroll"})
                set_flag(x, a, on);
            continue;
        }
        if (word == sym("maximize") || word == sym("restore")) {
            w->setZoomed(word == sym("maximize"));
            continue;
        }
        // A word found in no pair changes nothing. With "float" and then "nofloat" queued, both
        // are applied and floating ends at 0.
        for (const Pair &p : pairs)
            if (word == sym(p.on) || word == sym(p.off))
                set_flag(x, p.attr, word == sym(p.on));
    }
    x->j_pendingwordcount = 0;
    w->releaseRecreation();
}

// Answers from the native window's style bits, so words still waiting for "exec" don't show yet.
// m_savewindow reads the object's attributes instead.
void jw_getflags(t_jwind *x, object *, long, atom *)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w)
        return;
    const int f = w->kivStyleFlags();
    answer_words("flags", {f & 0x10 ? "grow" : "nogrow", f & 0x80 ? "close" : "noclose",
                           f & 0x40 ? "zoom" : "nozoom", f & kStyleFloating ? "float" : "nofloat",
                           f & 0x20 ? "minimize" : "nominimize"});
}

void jw_gettitle(t_jwind *x, object *, long, atom *)
{
    KivTopLevelWindow *w = native_of(x);
    if (w)
        answer_words(w->kivStyleFlags() & kStyleNoTitleBar ? "notitle" : "title", {});
}

// Prefers the rectangle of the associated view, then the patcher's default one. With neither, the
// answer is still sent, as four zeros.
void jw_getsize(t_jwind *x, object *patcher, long, atom *)
{
    _jrect r{0, 0, 0, 0};
    if (x->j_assoc)
        patcherview_get_rect(x->j_assoc, &r);
    else if (patcher)
        jpatcher_get_defrect(patcher, &r);
    answer("size", ltrb(r.x, r.y, r.width, r.height));
}

void jw_getwindowrect(t_jwind *x, object *, long, atom *)
{
    double r[4] = {0, 0, 0, 0};
    if (object *o = x->j_assoc) {
        long n = 0;
        atom *av = nullptr;
        // The attribute call hands over an atom array that this method must free, also when the
        // count is wrong. In that case no answer is sent, while a window without an associated
        // object answers zeros.
        if (object_attr_getvalueof(o, sym("windowrect"), &n, &av) != 0 || n != 4) {
            if (av)
                sysmem_freeptr(av);
            return;
        }
        for (int i = 0; i < 4; i++)
            r[i] = atom_getfloat(av + i);
        sysmem_freeptr(av);
    }
    answer("windowrect", ltrb(r[0], r[1], r[2], r[3]));
}

void jw_getvisiblecanvasrect(t_jwind *x, object *, long, atom *)
{
    // The result of the attribute call is not looked at, so these zeros are what is answered if it
    // writes nothing.
    double r[4] = {0, 0, 0, 0};
    if (object *o = x->j_assoc)
        object_attr_getdouble_array(o, sym("visiblecanvasrect"), 4, r);
    answer("visiblecanvasrect", ltrb(r[0], r[1], r[2], r[3]));
}

// "window" (patcher, count, atoms): the word's own method, when there is
// one.
void *m_window(t_jwind *x, object *patcher, long ac, atom *av)
{
    // Without a native window no word is looked up, not even those that would only be queued.
    if (!native_of(x))
        return nullptr;
    if (ac < 1 || !av || atom_gettype(av) != A_SYM) {
        error("patcher: window: bad arguments");
        return nullptr;
    }
    // Room for "jw_" and the end mark beside the word: one of 256 characters needs 260 bytes and
    // fits, one of 257 is refused. A name cut short must not be looked up, as it could match
    // another method.
    char name[kWordName + 4];
    const int n = std::snprintf(name, sizeof name, "jw_%s", atom_getsym(av)->name);
    if (n < 0 || size_t(n) >= sizeof name)
        return nullptr;
    method fn = zgetfn(&x->j_ob, gensym(name));
    // The word itself is taken off the arguments. For a bare word av + 1 is past the end, so
    // methods must test ac before reading.
    if (fn)
        kiv::fn_cast<Word>(fn)(x, patcher, ac - 1, av + 1);
    return nullptr;
}

// Puts the target symbol and "window" in front, so each saved line is a message m_window can take,
// such as "#P window exec".
void insert(binbuf *b, symbol *r, std::initializer_list<atom> words)
{
    std::vector<atom> a(words.size() + 2);
    atom_setsym(&a[0], r);
    atom_setsym(&a[1], sym("window"));
    std::copy(words.begin(), words.end(), a.begin() + 2);
    binbuf_insert(b, nullptr, long(a.size()), a.data());
}

atom word(const char *w)
{
    atom a;
    atom_setsym(&a, sym(w));
    return a;
}

atom whole(double v)
{
    atom a;
    atom_setlong(&a, atom_long(v));
    return a;
}

// Writes the window as the messages that rebuild it. Flags, size and title are queued when read
// back, so "exec" has to come last.
void *m_savewindow(t_jwind *x, binbuf *b, symbol *r)
{
    KivTopLevelWindow *w = native_of(x);
    if (!w || !b)
        return nullptr;
    if (!r)
        r = sym("#P");
    auto flag = [&](const char *attr) { return object_attr_getlong(&x->j_ob, sym(attr)) != 0; };
    insert(b, r, {word("flags"), word(flag("hasgrow") ? "grow" : "nogrow"),
                  word(flag("hasclose") ? "close" : "noclose"),
                  word(flag("haszoom") ? "zoom" : "nozoom"),
                  word(flag("floating") ? "float" : "nofloat"),
                  word(flag("hasmenu") ? "menu" : "nomenu"),
                  word(flag("hasminimize") ? "minimize" : "nominimize")});
    const int32_t *cl = x->j_contentlimits;
    // Content limits take precedence over the constrainer's own, which already have the frame
    // added. Saving those as well would state the limits twice.
    if (cl[0] || cl[1] || cl[2] || cl[3]) {
        insert(b, r, {word("constraincontent"), whole(cl[0]), whole(cl[1]), whole(cl[2]),
                      whole(cl[3])});
    } else if (w->constrainerInstalled()) {
        auto &c = w->childConstrainer();
        insert(b, r, {word("constrain"), whole(c.getMinimumWidth()), whole(c.getMinimumHeight()),
                      whole(c.getMaximumWidth()), whole(c.getMaximumHeight())});
    }
    _jrect rr{0, 0, 0, 0};
    if (x->j_assoc) {
        patcherview_get_rect(x->j_assoc, &rr);
    } else {
        const auto bnd = w->getContentRect();
        rr = _jrect{double(bnd.getX()), double(bnd.getY()), double(bnd.getWidth()),
                    double(bnd.getHeight())};
    }
    // The corners are left, top, right, bottom, as jw_size expects; pending_rect turns them back
    // into width and height.
    insert(b, r, {word("size"), whole(rr.x), whole(rr.y), whole(rr.x + rr.width),
                  whole(rr.y + rr.height)});
    insert(b, r, {word(flag("hastitlebar") ? "title" : "notitle")});
    insert(b, r, {word("exec")});
    return nullptr;
}

} // namespace

void jwind_add_legacy_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method fn;
    };
    // A "jw_" row makes its word available, since m_window finds methods by name. Such a method
    // must have exactly the Word signature, because the pointer is cast to it without a check.
    const Row rows[] = {
        {"window", kiv::as_method(m_window)},
        {"savewindow", kiv::as_method(m_savewindow)},
        {"jw_flags", kiv::as_method(jw_flags)},
        {"jw_title", kiv::as_method(jw_queue_word<kTitle>)},
        {"jw_notitle", kiv::as_method(jw_queue_word<kNoTitle>)},
        {"jw_menu", kiv::as_method(jw_queue_word<kMenu>)},
        {"jw_nomenu", kiv::as_method(jw_queue_word<kNoMenu>)},
        {"jw_zoom", kiv::as_method(jw_zoom)},
        {"jw_size", kiv::as_method(jw_size)},
        {"jw_windowrect", kiv::as_method(jw_windowrect)},
        {"jw_constrain", kiv::as_method(jw_constrain)},
        {"jw_constraincontent", kiv::as_method(jw_constraincontent)},
        {"jw_exec", kiv::as_method(jw_exec)},
        {"jw_getflags", kiv::as_method(jw_getflags)},
        {"jw_gettitle", kiv::as_method(jw_gettitle)},
        {"jw_getsize", kiv::as_method(jw_getsize)},
        {"jw_getwindowrect", kiv::as_method(jw_getwindowrect)},
        {"jw_getvisiblecanvasrect", kiv::as_method(jw_getvisiblecanvasrect)},
    };
    for (const Row &r : rows)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    // The results are dropped; the calls only make sure that these symbols exist once the class is
    // set up.
    for (const char *w : {"nogrow", "grow", "nofloat", "float", "notitle", "title", "nozoom",
                          "zoom", "noclose", "close", "minimize", "nominimize", "menu", "nomenu",
                          "window", "maximize", "restore", "hud", "nohud"})
        sym(w);
}

} // namespace kiv::window
