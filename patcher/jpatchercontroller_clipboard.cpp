// The editing controller's copy, cut, paste and duplicate, and the steps
// of the processing of new objects that place what is pasted and connect
// it. Pasting is creating new objects, so each paste undoes in one step
// like any creation.
#include "patcher/jpatchercontroller_clipboard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/clipboard.h"
#include "app/legacy.h"
#include "app/x11keys.h"
#include "box/box.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "box/patcherdomain.h"
#include "data/binbuf.h"
#include "data/dictionary.h"
#include "files/filetype.h"
#include "files/locatefile.h"
#include "files/prefkeys.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "objects/clipboard.h"
#include "objects/dictobj.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller_internal.h"

using namespace kiv_patcher::edit;

namespace {

// Where copies cascade from, and how far each paste moves on.
constexpr double kPasteStep = 15;
// Pasted boxes closer than this to the visible area's right or bottom
// edge start the cascade again.
constexpr double kPasteMargin = 50;
// Moving new boxes clear of others gives up beyond this shift.
constexpr double kAvoidMaxShift = 500;
// Room kept around new boxes when looking for a clear place.
constexpr double kAvoidGrow = 3;
// The gap between an automatically connected box and its partner is the
// vertical grid, at most this.
constexpr double kConnectGapMax = 10;
// The height assumed for a new box that has none yet.
constexpr double kDefaultBoxHeight = 25;
// Longest file name looked up for a paste.
constexpr size_t kFileNameMax = 2047;

constexpr filetype kJSON = 0x4A534F4E; // 'JSON'
constexpr filetype kSnp = 0x6B536E70;  // 'kSnp'
constexpr filetype kKivb = 0x6B697662; // 'kivb'

// A clipboard object made by class name, freed with the scope; null when
// the class is not there.
class Clipboard {
public:
    Clipboard()
        : cb_(static_cast<_clipboard *>(object_new(S("nobox"), S("clipboard"))))
    {
    }
    ~Clipboard()
    {
        if (cb_)
            object_free(&cb_->ob);
    }
    Clipboard(const Clipboard &) = delete;
    Clipboard &operator=(const Clipboard &) = delete;
    _clipboard *get() const { return cb_; }

private:
    _clipboard *cb_;
};

// The system clipboard is told that a patcher uses it for the scope.
struct PatcherContext {
    PatcherContext() { systemclip_beginpatchercontext(); }
    ~PatcherContext() { systemclip_endpatchercontext(); }
    PatcherContext(const PatcherContext &) = delete;
    PatcherContext &operator=(const PatcherContext &) = delete;
};

// The offset-disabled flag set and the patcher's offset point at the
// point for the scope of a paste at a point.
class AtPoint {
public:
    AtPoint(_jpatchercontroller *x, double px, double py)
        : x_(x), was_(jpatchercontroller_disableoffset(x, 1))
    {
        jpatcher_setoffset(x->c_patcher, px, py);
    }
    ~AtPoint()
    {
        jpatchercontroller_disableoffset(x_, was_);
        jpatcher_setoffset(x_->c_patcher, 0, 0);
    }
    AtPoint(const AtPoint &) = delete;
    AtPoint &operator=(const AtPoint &) = delete;

private:
    _jpatchercontroller *x_;
    long was_;
};

long leading_flags(long argc, atom *argv)
{
    return argc > 0 && argv && argv[0].type == A_LONG ? long(atom_getlong(argv)) : 0;
}

_jrect rect_of(_jbox *b, symbol *which)
{
    _jrect r{0, 0, 0, 0};
    jbox_get_rect_for_sym(&b->b_ob, which, &r);
    return r;
}

bool overlap(const _jrect &a, const _jrect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Pastes with the patcher's list of new objects open (kept open when an
// enclosing operation opened it), then processes what was made.
template <typename Paste> void paste_logged(_jpatchercontroller *x, long flags, Paste paste)
{
    _jpatcher *p = x->c_patcher;
    const bool logging = p->p_newobjlog != nullptr;
    jpatcher_beginlognewobjects(p);
    paste();
    jpatchercontroller_processnewobjects(x, x->c_view, flags);
    if (!logging)
        jpatcher_endlognewobjects(p);
}

// The paste offset rises only when something was pasted.
long pasted_from_clipboard(_jpatchercontroller *x, _clipboard *cb, long flags)
{
    _jpatcher *p = x->c_patcher;
    const long before = jpatcher_getboxcount(p);
    long r = -1;
    if (clipboard_hasdatatype(cb, CLIPBOARD_PATCHERJSON)) {
        _dictionary *d = nullptr;
        r = clipboard_todictionary(cb, &d);
        if (r == 0 && d) {
            r = jpatchercontroller_pastefromdictionary(x, d, flags);
            object_free(d);
        }
    } else if (clipboard_hasdatatype(cb, CLIPBOARD_PATCHERTEXT)) {
        binbuf *b = binbuf_new();
        short wrap = 0;
        r = b ? clipboard_tobinbuf(cb, b, &wrap) : -1;
        if (r == 0)
            r = jpatchercontroller_pastefrombinbuf(x, b, wrap, flags);
        if (b)
            object_free(b);
    }
    if (jpatcher_getboxcount(p) != before) {
        x->c_pasteoffset_x += kPasteStep;
        x->c_pasteoffset_y += kPasteStep;
    }
    return r;
}

// Pastes the file's content at the patcher's offset point (set by the
// caller).
void paste_file(_jpatchercontroller *x, const char *filename)
{
    if (!filename || std::strlen(filename) > kFileNameMax)
        return;
    char name[kFileNameMax + 1];
    std::strncpy(name, filename, sizeof name - 1);
    name[sizeof name - 1] = 0;
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    // Patcher documents and snippets.
    typelist_make(types, 0x01 | 0x40, &count);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(name, &path, &type, types, count) != 0)
        return;
    const long flags = JPC_NEW_SELECT | JPC_NEW_TOOFFSET | JPC_NEW_SCROLL | JPC_NEW_FRONT;
    if (type == kJSON || type == kSnp) {
        _dictionary *d = nullptr;
        object *patcher = nullptr;
        if (dictionary_read(name, path, &d) == 0 && d &&
            dictionary_getdictionary(d, S("patcher"), &patcher) == 0 && patcher)
            jpatchercontroller_pastefromdictionary(x, reinterpret_cast<_dictionary *>(patcher),
                                                   flags);
        else
            error("%s: no patcher to paste", name);
        if (d)
            object_free(d);
        return;
    }
    binbuf *b = binbuf_new();
    if (!b)
        return;
    if (binbuf_read(b, name, path, type == kKivb ? 1 : 0) == 0)
        jpatchercontroller_pastefrombinbuf(x, b, 0, flags);
    object_free(b);
}

long copy_msg(_jpatchercontroller *x, symbol *s, long argc, atom *argv)
{
    return jpatchercontroller_copyboxes_imp(x, s, argc, argv);
}

} // namespace

extern "C" {

/* ------------------------------------------------------------- copy */

long jpatchercontroller_copytodictionary(_jpatchercontroller *x, long count, atom *boxes,
                                         _dictionary **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!x || !x->c_patcher)
        return -1;
    _jpatcher *p = x->c_patcher;
    std::vector<_jbox *> set = boxes_of(x, count, boxes);
    if (set.empty())
        return -1;
    _dictionary *d = dictionary_new();
    if (!d)
        return -1;
    std::vector<atom> atoms = atoms_of(set);
    jpatcher_appendboxestodictionary(p, d, long(atoms.size()), atoms.data());
    std::vector<_jpatchline *> among;
    for (linklistelem *e = p->p_lines ? p->p_lines->head : nullptr; e; e = e->next) {
        auto *l = static_cast<_jpatchline *>(e->thing);
        if (l && std::find(set.begin(), set.end(), l->l_box1) != set.end() &&
            std::find(set.begin(), set.end(), l->l_box2) != set.end())
            among.push_back(l);
    }
    std::vector<atom> cords = atoms_of(among);
    atom none;
    atom_setobj(&none, nullptr);
    const long r = jpatcher_appendlinestodictionary(p, d, long(cords.size()),
                                                    cords.empty() ? &none : cords.data());
    if (r != 0) {
        object_free(d);
        return r;
    }
    jpatcher_appendappversiontodictionary(d);
    jpatcher_boxstyles_appendtodictionary(p, d);
    *out = d;
    return 0;
}

long jpatchercontroller_copyboxes_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv)
{
    if (!x)
        return -1;
    x->c_pasteoffset_x = kPasteStep;
    x->c_pasteoffset_y = kPasteStep;
    _dictionary *d = nullptr;
    const long r = jpatchercontroller_copytodictionary(x, argc, argv, &d);
    if (r != 0)
        return r;
    Clipboard cb;
    if (cb.get())
        clipboard_fromdictionary_compress(cb.get(), d, s == S("copycompressed") ? 1 : 0);
    object_free(d);
    return 0;
}

long jpatchercontroller_copyboxes(_jpatchercontroller *x, long count, atom *boxes,
                                  long compressed)
{
    return jpatchercontroller_copyboxes_imp(x, S(compressed ? "copycompressed" : "copy"), count,
                                            boxes);
}

long jpatchercontroller_cutboxes_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv)
{
    if (!x || !x->c_patcher)
        return -1;
    std::vector<atom> atoms = atoms_of(boxes_of(x, argc, argv));
    const long n = long(atoms.size());
    // Asked before copying: a cut the removal would refuse must leave the
    // clipboard as it was.
    if (jpatchercontroller_checkdebugstack(x, n, atoms.data(), "cut") != 0)
        return -1;
    Transaction t;
    t.command(x, "cut");
    jpatchercontroller_copyboxes_imp(x, s, n, atoms.data());
    x->c_pasteoffset_x = 0;
    x->c_pasteoffset_y = 0;
    if (n > 0)
        jpatchercontroller_removeobjects(x, n, atoms.data());
    return t.close();
}

long jpatchercontroller_cutboxes(_jpatchercontroller *x, long count, atom *boxes)
{
    return jpatchercontroller_cutboxes_imp(x, S("cut"), count, boxes);
}

/* ------------------------------------------------------------ paste */

long jpatchercontroller_pastefromdictionary(_jpatchercontroller *x, _dictionary *d, long flags)
{
    if (!x || !x->c_patcher || !d)
        return -1;
    _jpatcher *p = x->c_patcher;
    Transaction t;
    t.named(x, "pastefromdictionary");
    const bool offset = !x->c_offsetdisabled;
    if (offset)
        jpatcher_setoffset(p, x->c_pasteoffset_x, x->c_pasteoffset_y);
    if (flags & JPC_NEW_CONNECT)
        jpatchercontroller_saveselections(x);
    _dictionary *content = d;
    bool named = false;
    object *group = nullptr;
    if (dictionary_getdictionary(d, S("group"), &group) == 0 && group) {
        content = reinterpret_cast<_dictionary *>(group);
        named = dictionary_hasentry(content, S("name")) != 0;
    }
    paste_logged(x, flags, [&] {
        jpatcher_pastefromdictionary(p, content);
        if (named && x->c_view)
            patcherview_newgroup_fromnewobjects(x->c_view);
    });
    t.close();
    jpatchercontroller_freesavedselections(x);
    if (offset)
        jpatcher_setoffset(p, 0, 0);
    return 0;
}

long jpatchercontroller_pastefrombinbuf(_jpatchercontroller *x, binbuf *b, long arg, long flags)
{
    if (!x || !x->c_patcher || !b)
        return -1;
    _jpatcher *p = x->c_patcher;
    Transaction t;
    t.named(x, "pastefrombinbuf");
    const bool offset = !x->c_offsetdisabled;
    if (offset)
        jpatcher_setoffset(p, x->c_pasteoffset_x, x->c_pasteoffset_y);
    paste_logged(x, flags, [&] { jpatcher_pastefrombinbuf(p, b, arg); });
    t.close();
    if (offset)
        jpatcher_setoffset(p, 0, 0);
    return 0;
}

long jpatchercontroller_paste_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || !x->c_patcher)
        return -1;
    const long flags = leading_flags(argc, argv);
    Transaction t;
    t.command(x, "paste");
    Clipboard cb;
    if (!cb.get())
        return -1;
    PatcherContext context;
    return pasted_from_clipboard(x, cb.get(), flags);
}

long jpatchercontroller_paste(_jpatchercontroller *x)
{
    atom f;
    atom_setlong(&f, JPC_NEW_PASTEOFFSET | JPC_NEW_SELECT | JPC_NEW_SCROLL | JPC_NEW_FRONT);
    return jpatchercontroller_paste_imp(x, S("paste"), 1, &f);
}

long jpatchercontroller_pasteat(_jpatchercontroller *x, double px, double py)
{
    if (!x || !x->c_patcher)
        return -1;
    AtPoint at(x, px, py);
    atom f;
    atom_setlong(&f, JPC_NEW_SELECT | JPC_NEW_TOOFFSET | JPC_NEW_SCROLL | JPC_NEW_FRONT);
    return jpatchercontroller_paste_imp(x, S("paste"), 1, &f);
}

long jpatchercontroller_pastereplaceboxes_imp(_jpatchercontroller *x, symbol *, long argc,
                                              atom *argv)
{
    if (!x || !x->c_patcher)
        return -1;
    Transaction t;
    t.command(x, "pastereplace");
    Clipboard cb;
    if (!cb.get())
        return -1;
    PatcherContext context;
    _dictionary *d = nullptr;
    long r = clipboard_todictionary(cb.get(), &d);
    if (r == 0 && d) {
        r = jpatchercontroller_replaceboxes(x, d, argc, argv, JPC_NEW_SELECT | JPC_NEW_SCROLL);
        object_free(d);
    }
    return r;
}

long jpatchercontroller_duplicateboxes_imp(_jpatchercontroller *x, symbol *, long argc,
                                           atom *argv)
{
    if (!x || !x->c_patcher)
        return -1;
    _jpatcher *p = x->c_patcher;
    Transaction t;
    t.command(x, "dup");
    const long n = long(boxes_of(x, argc, argv).size());
    _dictionary *d = nullptr;
    const long r = jpatchercontroller_copytodictionary(x, argc, argv, &d);
    if (r != 0 || !d)
        return r;
    const long was = jpatchercontroller_disableoffset(x, 1);
    if (!was)
        jpatcher_setoffset(p, kPasteStep, kPasteStep);
    long flags = JPC_NEW_SELECT | JPC_NEW_FRONT;
    if (g_kiv_patchingmechanics && n == 1 && ShiftKeyDown())
        flags |= JPC_NEW_CONNECT;
    jpatcher_appendappversiontodictionary(d);
    const long pasted = jpatchercontroller_pastefromdictionary(x, d, flags);
    jpatcher_setoffset(p, 0, 0);
    jpatchercontroller_disableoffset(x, was);
    object_free(d);
    return pasted;
}

long jpatchercontroller_duplicateboxes(_jpatchercontroller *x, long count, atom *boxes)
{
    return jpatchercontroller_duplicateboxes_imp(x, S("duplicate"), count, boxes);
}

/* ------------------------------------------------- files and names */

long jpatchercontroller_pastefileat(_jpatchercontroller *x, const char *filename, long,
                                    double px, double py)
{
    if (!x || !x->c_patcher)
        return 0;
    AtPoint at(x, px, py);
    paste_file(x, filename);
    return 0;
}

void *jpatchercontroller_pastefileintoobject(void *, object *box, const char *filename, long)
{
    symbol *s = S("subpatcher");
    if (!box || !zgetfn(box, s))
        return nullptr;
    for (long i = 0;; i++) {
        auto *sub = static_cast<object *>(object_method(box, s, reinterpret_cast<void *>(i),
                                                        nullptr));
        if (!sub || !jpatcher_is(sub))
            break;
        if (_jpatchercontroller *c = jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(sub)))
            jpatchercontroller_pastefileat(c, filename, 0, 0, 0);
    }
    return nullptr;
}

long jpatchercontroller_pastedictobjat(_jpatchercontroller *x, _dictionary *d, double px,
                                       double py)
{
    if (!x || !x->c_patcher || !d)
        return 0;
    AtPoint at(x, px, py);
    jpatchercontroller_pastefromdictionary(
        x, d, JPC_NEW_SELECT | JPC_NEW_TOOFFSET | JPC_NEW_SCROLL | JPC_NEW_FRONT);
    return 0;
}

long jpatchercontroller_pastedictionaryat(_jpatchercontroller *x, symbol *name, long, double px,
                                          double py)
{
    _dictionary *d = name ? dictobj_findregistered_retain(name) : nullptr;
    if (!d) {
        error("no dict for %s", name ? name->name : "");
        return -1;
    }
    jpatchercontroller_pastedictobjat(x, d, px, py);
    dictobj_release(d);
    return 0;
}

/* ---------------------------------------------- placing new boxes */

void jpatchercontroller_placebypasteoffset(_jpatchercontroller *x, long count, atom *boxes,
                                           object *view)
{
    if (!x || !x->c_patcher || !view || count <= 0)
        return;
    _jrect visible{0, 0, 0, 0};
    object_method(view, S("getvisiblecanvasrect"), &visible);
    if (x->c_pasteoffset_x > visible.x + visible.width - kPasteMargin ||
        x->c_pasteoffset_y > visible.y + visible.height - kPasteMargin) {
        x->c_pasteoffset_x = kPasteStep;
        x->c_pasteoffset_y = kPasteStep;
    }
    _jrect span{0, 0, 0, 0};
    jpatcher_boxspan(x->c_patcher, view, count, boxes, &span);
    if (overlap(visible, span))
        return;
    jpatchercontroller_moveboxes(x, count, boxes, rect_name_for_view(view),
                                 visible.x + x->c_pasteoffset_x - span.x,
                                 visible.y + x->c_pasteoffset_y - span.y);
}

void jpatchercontroller_movetoavoidcollision(_jpatchercontroller *x, long count, atom *boxes,
                                             object *view)
{
    if (!x || !x->c_patcher || count <= 0 || !boxes)
        return;
    _jpatcher *p = x->c_patcher;
    symbol *which = rect_name_for_view(view);
    std::vector<_jbox *> fresh = boxes_of(x, count, boxes);
    _jrect test{0, 0, 0, 0};
    jpatcher_boxspan(p, view, count, boxes, &test);
    test.x -= kAvoidGrow;
    test.y -= kAvoidGrow;
    test.width += 2 * kAvoidGrow;
    test.height += 2 * kAvoidGrow;
    std::vector<_jbox *> others;
    for (linklistelem *e = p->p_boxes ? p->p_boxes->head : nullptr; e; e = e->next) {
        auto *b = e->marked ? nullptr : static_cast<_jbox *>(e->thing);
        if (b && std::find(fresh.begin(), fresh.end(), b) == fresh.end())
            others.push_back(b);
    }
    if (others.empty())
        return;
    const double start = test.x;
    double shift = 0;
    for (;;) {
        double right = test.x;
        bool hit = false;
        for (_jbox *b : others) {
            const _jrect r = rect_of(b, which);
            if (overlap(test, r)) {
                hit = true;
                right = std::max(right, r.x + r.width);
            }
        }
        if (!hit)
            break;
        test.x = right;
        shift = test.x - start;
        if (shift > kAvoidMaxShift) {
            shift = 0;
            break;
        }
    }
    if (shift != 0)
        jpatchercontroller_moveboxes(x, count, boxes, which, shift, 0);
}

void jpatchercontroller_autoconnectnewobjects(_jpatchercontroller *x)
{
    if (!x || !x->c_patcher || !x->c_view)
        return;
    _jpatcher *p = x->c_patcher;
    object *view = x->c_view;
    const long nboxes = x->c_savedboxcount;
    const long nlines = x->c_savedlinecount;
    if (!(nboxes == 1 || (nboxes == 0 && nlines == 1)))
        return;
    std::vector<_jbox *> made = logged_boxes(p);
    if (made.empty())
        return;
    _jbox *n = made.front();
    const bool usemouse = g_kiv_autoconnectusesmouseposition != 0;
    const double gap = std::min(p->p_gridsize.y, kConnectGapMax);
    symbol *which = S("patching_rect");
    _jbox *s = nboxes == 1 ? reinterpret_cast<_jbox *>(
                                 jpatchercontroller_boxfromatom(x, x->c_savedboxes))
                           : nullptr;
    if (nboxes == 1 && !s)
        return;
    double px = 0, py = 0;
    if (usemouse || !s) {
        long sx = 0, sy = 0;
        x11keys_pointer(&sx, &sy);
        if (method m = zgetfn(view, S("screentocanvas")))
            kiv::fn_cast<void (*)(object *, long, long, double *, double *)>(m)(view, sx, sy,
                                                                                &px, &py);
    } else {
        const _jrect r = rect_of(s, which);
        px = r.x;
        py = r.y + r.height + gap;
    }
    if (s && usemouse) {
        _jrect sr = rect_of(s, which);
        _jrect nr = rect_of(n, which);
        atom sa = obj_atom(s);
        _jbox *found = nullptr;
        long port = -1;
        _jrect io{0, 0, 0, 0};
        if (py < sr.y + sr.height / 2) {
            jpatcher_nearestinlet(p, view, 1, &sa, &found, &port, px, py);
            if (!found || port < 0)
                return;
            const double h = nr.height > 0 ? nr.height : kDefaultBoxHeight;
            nr.y = sr.y - h - gap;
            _jrect out{0, 0, 0, 0};
            jbox_ioplacement(s, view, port, &io, nullptr, 0);
            jbox_ioplacement(n, view, 0, &out, nullptr, 1);
            nr.x = sr.x + io.x - out.x;
            if (object_attr_getlong(view, S("gridsnap"))) {
                double gx = nr.x;
                jpatcher_snappointtogrid(p, &gx, &nr.y);
            }
            jbox_set_rect_for_sym(&n->b_ob, rect_name_for_view(view), &nr);
            jpatcher_connectobj(p, n, 0, s, port, 0, 0, 0);
        } else {
            jpatcher_nearestoutlet(p, view, 1, &sa, &found, &port, px, py);
            if (!found || port < 0)
                return;
            nr.y = sr.y + sr.height + gap;
            _jrect in{0, 0, 0, 0};
            jbox_ioplacement(s, view, port, &io, nullptr, 1);
            jbox_ioplacement(n, view, 0, &in, nullptr, 0);
            nr.x = sr.x + io.x - in.x;
            if (object_attr_getlong(view, S("gridsnap"))) {
                double gx = nr.x;
                jpatcher_snappointtogrid(p, &gx, &nr.y);
            }
            jbox_set_rect_for_sym(&n->b_ob, rect_name_for_view(view), &nr);
            jpatcher_connectobj(p, s, port, n, 0, 0, 0, 0);
        }
        return;
    }
    if (s) {
        if (n == s)
            return;
        const bool newabove = rect_of(n, which).y < rect_of(s, which).y;
        _jbox *upper = newabove ? n : s;
        _jbox *lower = newabove ? s : n;
        jpatcher_connectobj(p, upper, 0, lower, 0, 0, 0, 0);
        return;
    }
    // One cord selected: the new box goes into it.
    _jpatchline *l = jpatchercontroller_linefromatom(x, x->c_savedlines);
    if (!l)
        return;
    _jbox *src = l->l_box1;
    _jbox *dst = l->l_box2;
    const long outlet = long(l->l_outletnum);
    const long inlet = long(l->l_inletnum);
    if (!src || !dst || src == n || dst == n)
        return;
    _dictionary *format = jpatchline_getformatting(l);
    {
        _jrect nr = rect_of(n, which);
        nr.y = (rect_of(src, which).y + rect_of(dst, which).y) / 2;
        jbox_set_rect_for_sym(&n->b_ob, which, &nr);
    }
    atom la = obj_atom(l);
    jpatchercontroller_removelines(x, 1, &la);
    // The formatting goes through a cord of its own that carries it.
    auto apply = [&](_jbox *from, long o, _jbox *to, long i) {
        if (jpatcher_connectobj(p, from, o, to, i, 0, 0, 0) != 0)
            return;
        if (_jpatchline *made_line = jpatcher_getpatchline(p, from, o, to, i); made_line && format)
            jpatchline_applyformatting(made_line, format);
    };
    apply(src, outlet, n, 0);
    apply(n, 0, dst, inlet);
    std::vector<atom> three = atoms_of(std::vector<_jbox *>{src, n, dst});
    jpatchercontroller_alignconnections_imp(x, S("alignconnections"), 2, three.data());
    jpatchercontroller_distribute(x, which, S("distribute_vertically"), 3, three.data());
    if (format)
        object_free(format);
}

/* ------------------------------------------------------ messages */

method jpatchercontroller_clipboardmethod(const char *name)
{
    if (!name)
        return nullptr;
    struct Entry {
        const char *name;
        method fn;
    };
    static const Entry table[] = {
        {"copy", kiv::as_method(copy_msg)},
        {"copycompressed", kiv::as_method(copy_msg)},
        {"cut", kiv::as_method(jpatchercontroller_cutboxes_imp)},
        {"paste", kiv::as_method(jpatchercontroller_paste_imp)},
        {"pastereplace", kiv::as_method(jpatchercontroller_pastereplaceboxes_imp)},
        {"duplicate", kiv::as_method(jpatchercontroller_duplicateboxes_imp)},
    };
    for (const Entry &e : table)
        if (std::strcmp(e.name, name) == 0)
            return e.fn;
    return nullptr;
}

} // extern "C"
