// The box class set-up: the box attributes with their getters, setters and
// defaults, the box messages, the kernel hooks and the box palette.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "box/box_internal.h"
#include "box/jbox_drag.h"
#include "box/jbox_drag_internal.h"
#include "box/prototype.h"
#include "box/jboxview.h"
#include "box/jbox_io.h"
#include "box/textfield.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

using kiv::as_method;

namespace kiv_box {

// Answers count atoms in the getter convention.
kiv_err answer(long n, long *ac, atom **av)
{
    char alloc = 0;
    // Asking for no values is a success with count 0, and *av is left as it was, so a caller must
    // not write through it after asking for none. The getters that can have an empty list
    // (get_outlettype, get_boxatoms) return before they get here.
    if (n == 0) {
        *ac = 0;
        return 0;
    }
    // Whatever the allocation reports is folded into one generic error, which lets the callers
    // test the result as a plain yes or no before they write into *av.
    return atom_alloc_array(n, ac, av, &alloc) ? KIV_ERR_GENERIC : 0;
}

kiv_err answer_sym(symbol *s, long *ac, atom **av)
{
    if (answer(1, ac, av))
        return KIV_ERR_GENERIC;
    // A null symbol becomes the empty symbol, so a getter can hand on a lookup that found nothing
    // (get_jspainterfile does) and the reader still receives a symbol atom.
    atom_setsym(*av, s ? s : syms().empty);
    return 0;
}

kiv_err answer_obj(void *o, long *ac, atom **av)
{
    if (answer(1, ac, av))
        return KIV_ERR_GENERIC;
    // Null is stored as it comes: a box at the end of the patcher's list answers its missing
    // neighbour as an object atom holding null, not as an error.
    atom_setobj(*av, o);
    return 0;
}

kiv_err answer_long(atom_long v, long *ac, atom **av)
{
    if (answer(1, ac, av))
        return KIV_ERR_GENERIC;
    atom_setlong(*av, v);
    return 0;
}

// Shared by the getters that compute their numbers; v must hold at least n doubles, which are
// copied out one atom at a time.
kiv_err answer_doubles(const double *v, long n, long *ac, atom **av)
{
    if (answer(n, ac, av))
        return KIV_ERR_GENERIC;
    for (long i = 0; i < n; i++)
        atom_setfloat(*av + i, v[i]);
    return 0;
}

namespace {

// Red, green, blue in units of 1/255 of the sixteen box palette entries.
constexpr unsigned char kPalette[JBOX_PALETTE_SIZE][3] = {
    {255, 255, 255}, {204, 156, 97},  {255, 189, 156}, {204, 140, 140},
    {255, 156, 156}, {255, 227, 23},  {40, 204, 140},  {74, 156, 97},
    {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174},  {255, 138, 215}};

_jrgba palette(long index)
{
    // An index outside the table falls back to entry 0, white, at either end. legacy_color clamps
    // before it calls, so there 20 gives the last entry, while set_color with 20 gives white.
    if (index < 0 || index >= JBOX_PALETTE_SIZE)
        index = 0;
    // Entry 1, {204, 156, 97}, comes out as 0.8, about 0.61 and about 0.38. The table has no
    // alpha, so palette colours are opaque.
    return _jrgba{kPalette[index][0] / 255.0, kPalette[index][1] / 255.0,
                  kPalette[index][2] / 255.0, 1.0};
}

_jbox *B(object *x)
{
    // A bare cast without a check. It holds for records that begin with _jbox, which is why the
    // hooks below ask jbox_isbox first; attribute setters and getters rely on being registered on
    // box classes.
    return reinterpret_cast<_jbox *>(x);
}

bool is_number(const atom *a)
{
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

// True for an empty list as well, so callers that need at least one number test the count
// themselves.
bool all_numbers(long ac, const atom *av)
{
    for (long i = 0; i < ac; i++)
        if (!is_number(av + i))
            return false;
    return true;
}

// Used where the attribute being set is not the one that changes: setting "rect" has to report the
// two rectangle attributes under their own names.
void notify_attr(_jbox *b, symbol *name)
{
    object_notify(&b->b_ob, syms().attr_modified, object_attr_get(&b->b_ob, name));
}

// ---- rectangles ----

// Sets the first ac (at most 4) numbers of a rectangle, keeping the rest.
kiv_err rect_apply(_jbox *b, _jrect *field, symbol *which, long ac, atom *av, long first)
{
    // The whole list is checked before a number is used, so a list with one symbol in it leaves
    // the rectangle as it was instead of half changed.
    if (!b || !av || ac < 1 || !all_numbers(ac, av))
        return KIV_ERR_GENERIC;
    double v[4] = {field->x, field->y, field->width, field->height};
    // first shifts the list within x, y, width, height. With first 2, the list 80 22 lands in v[2]
    // and v[3] and the corner stays; with first 0, the list 10 20 moves the corner and the size
    // stays. Numbers that would run past the height are dropped.
    for (long i = 0; i < ac && first + i < 4; i++)
        v[first + i] = atom_getfloat(av + i);
    // The new rectangle is handed over whole, together with the attribute's name, rather than
    // written into the field here; the setters below reach the box's rectangles by this one path.
    set_rect(b, field, _jrect{v[0], v[1], v[2], v[3]}, which);
    return 0;
}

kiv_err set_rect_attr(object *x, object *attr, long ac, atom *av)
{
    _jbox *b = B(x);
    symbol *name = attr_getname(reinterpret_cast<_attr *>(attr));
    // One setter serves both rectangle attributes and picks the field by name. Any name other than
    // "presentation_rect" means the patching rectangle, so registering it for a third attribute
    // would move the box in the patching view.
    _jrect *field =
        name == syms().presentation_rect ? &b->b_presentation_rect : &b->b_patching_rect;
    // A list that is too long is cut, not refused: of 10 20 80 22 5 the last number is ignored.
    if (ac > 4)
        ac = 4;
    return rect_apply(b, field, name, ac, av, 0);
}

kiv_err set_rect_both(object *x, object *, long ac, atom *av)
{
    _jbox *b = B(x);
    if (ac > 4)
        ac = 4;
    // The first call checks the atoms. The second is given the same ones, so its checks cannot
    // fail where these passed, and its result is not looked at.
    if (rect_apply(b, &b->b_presentation_rect, syms().presentation_rect, ac, av, 0))
        return KIV_ERR_GENERIC;
    // Each rectangle is reported once it has its new value and before the other is touched, so a
    // listener to the first notice still reads the old patching rectangle.
    notify_attr(b, syms().presentation_rect);
    rect_apply(b, &b->b_patching_rect, syms().patching_rect, ac, av, 0);
    notify_attr(b, syms().patching_rect);
    return 0;
}

kiv_err get_position(object *x, object *attr, long *ac, atom **av)
{
    _jbox *b = B(x);
    const char *n = attr_getname(reinterpret_cast<_attr *>(attr))->name;
    // The attribute's name decides: only the first 12 characters are compared, the length of
    // "presentation". Thus "presentation_position" reads the presentation rectangle, and any name
    // without that beginning reads the patching one. Renaming such an attribute can switch the
    // rectangle it works on.
    const _jrect &r =
        std::strncmp(n, "presentation", 12) == 0 ? b->b_presentation_rect : b->b_patching_rect;
    double v[2] = {r.x, r.y};
    return answer_doubles(v, 2, ac, av);
}

kiv_err set_position(object *x, object *attr, long ac, atom *av)
{
    _jbox *b = B(x);
    const char *n = attr_getname(reinterpret_cast<_attr *>(attr))->name;
    if (ac > 2)
        ac = 2;
    // The same test on the name as in get_position, so that what is read back is the rectangle
    // that was written. A single number is accepted and moves x alone.
    if (std::strncmp(n, "presentation", 12) == 0)
        return rect_apply(b, &b->b_presentation_rect, syms().presentation_rect, ac, av, 0);
    return rect_apply(b, &b->b_patching_rect, syms().patching_rect, ac, av, 0);
}

kiv_err set_position_both(object *x, object *, long ac, atom *av)
{
    _jbox *b = B(x);
    if (ac > 2)
        ac = 2;
    // A list that is refused for the presentation rectangle ends here, which keeps the two
    // rectangles from drifting apart on bad input.
    if (rect_apply(b, &b->b_presentation_rect, syms().presentation_rect, ac, av, 0))
        return KIV_ERR_GENERIC;
    return rect_apply(b, &b->b_patching_rect, syms().patching_rect, ac, av, 0);
}

kiv_err get_size(object *x, object *attr, long *ac, atom **av)
{
    _jbox *b = B(x);
    const char *n = attr_getname(reinterpret_cast<_attr *>(attr))->name;
    const _jrect &r =
        std::strncmp(n, "presentation", 12) == 0 ? b->b_presentation_rect : b->b_patching_rect;
    double v[2] = {r.width, r.height};
    return answer_doubles(v, 2, ac, av);
}

kiv_err set_size(object *x, object *attr, long ac, atom *av)
{
    _jbox *b = B(x);
    // Exactly two numbers are needed. Unlike a position, a size is neither cut when too long nor
    // applied in part when only the width is given.
    if (ac != 2)
        return KIV_ERR_GENERIC;
    const char *n = attr_getname(reinterpret_cast<_attr *>(attr))->name;
    // The 2 before the atoms is their count and the 2 after them the index of the width in x, y,
    // width, height: 80 22 becomes width 80 and height 22 with the corner kept.
    if (std::strncmp(n, "presentation", 12) == 0)
        return rect_apply(b, &b->b_presentation_rect, syms().presentation_rect, 2, av, 2);
    return rect_apply(b, &b->b_patching_rect, syms().patching_rect, 2, av, 2);
}

kiv_err set_size_both(object *x, object *, long ac, atom *av)
{
    _jbox *b = B(x);
    // The numbers are checked here, ahead of both calls, because the result of the first call is
    // dropped; bad input must change neither rectangle.
    if (ac != 2 || !all_numbers(ac, av))
        return KIV_ERR_GENERIC;
    rect_apply(b, &b->b_presentation_rect, syms().presentation_rect, 2, av, 2);
    return rect_apply(b, &b->b_patching_rect, syms().patching_rect, 2, av, 2);
}

// ---- flags ----

kiv_err set_hidden(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || !is_number(av))
        return KIV_ERR_GENERIC;
    // Stored as 0 or 1 whatever number arrives, so 5 reads back as 1. The patcher is told after
    // the field has its new value.
    B(x)->b_hidden = atom_getlong(av) != 0;
    jbox_patchernotify(B(x), syms().hidden);
    return 0;
}

kiv_err set_flag_notify(object *x, object *attr, long ac, atom *av)
{
    if (ac < 1 || !av || !is_number(av))
        return KIV_ERR_GENERIC;
    symbol *name = attr_getname(reinterpret_cast<_attr *>(attr));
    char on = atom_getlong(av) != 0;
    // Two attributes share this setter, and whatever is not "opaque" is written to the image
    // buffer flag. A further flag attribute needs its own branch here before it can be registered
    // with it.
    if (name == gensym("opaque"))
        B(x)->b_opaque = on;
    else
        B(x)->b_useimagebuffer = on;
    jbox_patchernotify(B(x), name);
    return 0;
}

kiv_err set_background(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || !is_number(av))
        return KIV_ERR_GENERIC;
    // The number goes on as given, not folded to 0 or 1 as set_presentation does; what is stored
    // is up to jbox_setbackground.
    return jbox_setbackground(B(x), atom_getlong(av));
}

kiv_err set_ignoreclick(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || !is_number(av))
        return KIV_ERR_GENERIC;
    return jbox_setignoreclick(B(x), atom_getlong(av));
}

kiv_err set_presentation(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || !is_number(av))
        return KIV_ERR_GENERIC;
    return jbox_setpresentation(B(x), atom_getlong(av) != 0);
}

// ---- fonts ----

kiv_err set_fontname(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    _jbox *b = B(x);
    // jbox_updatefont takes the complete font and the name of the part that changes. The other
    // parts must be passed with the box's present values, or setting the name would also alter
    // face, justification or size.
    jbox_updatefont(b, gensym("fontname"), atom_getsym(av), b->b_fontface, b->b_textjustification,
                    b->b_fontsize);
    return 0;
}

kiv_err set_fontface(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    long face;
    if (atom_gettype(av) == A_LONG) {
        // A number is used as it stands, without a range check; the faces in use are 0 regular, 1
        // bold, 2 italic and 3 bold italic.
        face = static_cast<long>(atom_getlong(av));
    } else if (atom_gettype(av) == A_SYM) {
        std::string s = atom_getsym(av)->name;
        // Any other word means regular, so "regular" needs no case of its own and an unknown word
        // takes an earlier bold away.
        face = s == "bold" ? 1 : s == "italic" ? 2 : s == "bold_italic" ? 3 : 0;
    } else {
        return 0; // other types are ignored
    }
    _jbox *b = B(x);
    jbox_updatefont(b, gensym("fontface"), b->b_fontname, face, b->b_textjustification,
                    b->b_fontsize);
    return 0;
}

kiv_err set_fontsize(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || !is_number(av))
        return KIV_ERR_GENERIC;
    jbox_setfontsize(B(x), atom_getfloat(av));
    return 0;
}

kiv_err get_textcolor(object *x, object *, long *ac, atom **av)
{
    _jbox *b = B(x);
    // The colour lives in the text field, not in the box record. A box without one answers an
    // empty list and success, so readers must look at the count before they take four numbers.
    if (!b->b_textfield) {
        *ac = 0;
        return 0;
    }
    double v[4];
    // When the text field does not yield all four components, none of what was read is used and
    // the answer is opaque black.
    if (object_attr_getdouble_array(b->b_textfield, syms().textcolor, 4, v) != 4)
        v[0] = v[1] = v[2] = 0, v[3] = 1;
    return answer_doubles(v, 4, ac, av);
}

kiv_err set_textcolor(object *x, object *, long ac, atom *av)
{
    _jbox *b = B(x);
    // Input that cannot be used is ignored without an error, and so is a colour for a box that has
    // no text field: it is not remembered for a field made later. Of a longer list the first four
    // numbers count.
    if (!b->b_textfield || ac < 4 || !av || !all_numbers(4, av))
        return 0;
    object_attr_setvalueof(b->b_textfield, syms().textcolor, 4, av);
    return 0;
}

kiv_err set_textjustification(object *x, object *, long ac, atom *av)
{
    // Only an integer atom is taken. A float or a symbol changes nothing, yet the setter reports
    // success.
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return 0;
    _jbox *b = B(x);
    b->b_textjustification = static_cast<char>(atom_getlong(av));
    // The text field numbers its justifications in its own way, so the box's value is translated
    // before it is passed on. The box keeps its own number, which is what the attribute reads back
    // and what the "enumvals" order refers to.
    if (b->b_textfield)
        object_attr_setlong(b->b_textfield, gensym("justification"),
                            textfield_justification_of(b->b_textjustification));
    jbox_redraw(b);
    return 0;
}

// ---- texts ----

char *copy_text(const char *s)
{
    // No text is kept as null, never as an empty buffer; the getters turn null back into the empty
    // symbol. Setting "" is therefore the way to clear a hint or an annotation.
    if (!s || !*s)
        return nullptr;
    // The count includes the terminating 0, so "abc" takes 4 bytes. The copy belongs to the box
    // field it is stored in, whose setter frees it on the next change; when memory fails the field
    // becomes null.
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(sysmem_newptr(static_cast<long>(n)));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

kiv_err get_hint(object *x, object *, long *ac, atom **av)
{
    const char *t = B(x)->b_hint;
    return answer_sym(t ? gensym(t) : syms().empty, ac, av);
}

kiv_err set_hint(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    _jbox *b = B(x);
    // The old text can be freed before the new one is copied, because the new one is read from the
    // symbol, which holds its own characters, and not from this buffer. Setting the hint to its
    // present value works too.
    sysmem_freeptr(b->b_hint);
    b->b_hint = copy_text(atom_getsym(av)->name);
    return 0;
}

kiv_err get_annotation(object *x, object *, long *ac, atom **av)
{
    const char *t = B(x)->b_annotation;
    return answer_sym(t ? gensym(t) : syms().empty, ac, av);
}

kiv_err set_annotation(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    _jbox *b = B(x);
    sysmem_freeptr(b->b_annotation);
    b->b_annotation = copy_text(atom_getsym(av)->name);
    // The patcher hears of a new annotation, whereas set_hint changes its field silently.
    jbox_patchernotify(b, syms().annotation);
    return 0;
}

// ---- colour ----

kiv_err set_color(object *x, object *, long ac, atom *av)
{
    _jbox *b = B(x);
    if (!av)
        return KIV_ERR_GENERIC;
    // One integer is a palette index. One float is no index and ends in the error below, as does a
    // list of two, so 1. is not taken for entry 1.
    if (ac == 1 && atom_gettype(av) == A_LONG) {
        b->b_color = palette(static_cast<long>(atom_getlong(av)));
    } else if ((ac == 3 || ac == 4) && all_numbers(ac, av)) {
        // Components are stored without clamping or scaling, unlike those of the "color" message;
        // they are expected from 0 to 1. Three numbers make an opaque colour.
        b->b_color = _jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                            ac == 4 ? atom_getfloat(av + 3) : 1.0};
    } else {
        return KIV_ERR_GENERIC;
    }
    // Reached only when a colour was stored, since the refusal above returns first: the patcher is
    // told, then the box is drawn anew.
    jbox_patchernotify(b, syms().color);
    jbox_redraw(b);
    return 0;
}

// The undocumented "color" message: clamps to the palette's ends.
void legacy_color(_jbox *b, symbol *, long ac, atom *av)
{
    atom c[4];
    if (ac == 1) {
        atom_long n = atom_getlong(av);
        // The clamp works on the wide integer before it is narrowed to long, so a huge value ends
        // at 15 rather than wrapping to some other entry. -3 gives entry 0 and 20 gives entry 15.
        long index = n <= 0 ? 0 : n >= 15 ? 15 : static_cast<long>(n);
        _jrgba rgba = palette(index);
        atom_setfloat(c, rgba.red);
        atom_setfloat(c + 1, rgba.green);
        atom_setfloat(c + 2, rgba.blue);
        atom_setfloat(c + 3, 1.0);
    } else if (ac >= 3) {
        for (int i = 0; i < 3; i++) {
            double v = atom_getfloat(av + i);
            // Each component is judged by itself: above 1 it counts in units of 1/255, so 51
            // becomes 0.2, while 1 stays full strength and is not 1/255. A list such as 255 1 0
            // therefore means full red and full green.
            atom_setfloat(c + i, v > 1 ? v / 255.0 : v);
        }
        // Alpha is never divided by 255, and it is taken only from a list of exactly four; five
        // numbers give alpha 1.
        atom_setfloat(c + 3, ac == 4 ? atom_getfloat(av + 3) : 1.0);
    } else {
        return;
    }
    // The colour is set through the attribute rather than written to b_color, so that the
    // attribute's setter does its notifying and redrawing. An empty list or a list of two returned
    // above and changes nothing.
    object_attr_setvalueof(&b->b_ob, syms().color, 4, c);
}

// ---- names ----

kiv_err set_varname(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    return jbox_setname(B(x), atom_getsym(av));
}

kiv_err set_id(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    _jbox *b = B(x);
    symbol *id = atom_getsym(av);
    _jpatcher *p = patcher_of(b);
    // Cords are saved by the identifiers of their boxes: two boxes under
    // one would have them join the wrong box, and the index keeps only one.
    if (p && id != b->b_id) {
        // Setting the identifier the box already has skips the search, and a box without a patcher
        // has no neighbours to collide with, so there any symbol is accepted.
        _jbox *owner = jpatcher_getboxfromid(p, id);
        if (owner && owner != b) {
            // Refused before the field is touched: the box keeps its former identifier, and the
            // cords that name it stay right.
            object_error(&b->b_ob, "id %s is taken by another box", id->name);
            return KIV_ERR_GENERIC;
        }
    }
    // The old identifier is saved first because the patcher is told after the change and needs it
    // to find the entry it must replace.
    symbol *old = b->b_id;
    b->b_id = id;
    if (p)
        jpatcher_boxidchanged(p, b, old);
    return 0;
}

// ---- read-only answers ----

kiv_err get_kivclass(object *x, object *, long *ac, atom **av)
{
    // For a text box this is the class of the object it holds, for an interface object the class
    // of the box itself; jbox_getobject makes that choice.
    return answer_sym(object_classname(jbox_getobject(B(x))), ac, av);
}

kiv_err get_object(object *x, object *, long *ac, atom **av)
{
    return answer_obj(jbox_getobject(B(x)), ac, av);
}

kiv_err get_patcher(object *x, object *, long *ac, atom **av)
{
    return answer_obj(B(x)->b_patcher, ac, av);
}

kiv_err get_kivfilename(object *x, object *, long *ac, atom **av)
{
    kivclass *c = object_class(jbox_getobject(B(x)));
    // An object without a class answers the empty symbol in place of a file name.
    return answer_sym(c ? c->filename : syms().empty, ac, av);
}

kiv_err get_description(object *x, object *, long *ac, atom **av)
{
    // The description is the box's object's class name until the box's
    // help and description part is built.
    return answer_sym(object_classname(jbox_getobject(B(x))), ac, av);
}

kiv_err get_neighbour(object *x, object *attr, long *ac, atom **av)
{
    _jbox *b = B(x);
    _jpatcher *p = patcher_of(b);
    void *out = nullptr;
    // A box that is not in the patcher's list, or has no patcher, skips the search, and out stays
    // null. As the list runs from newest to oldest, "nextobject" leads to the box made before this
    // one.
    if (p && p->p_boxes && box_index(b) >= 0) {
        // The list is newest first; the neighbours follow the list.
        if (attr_getname(reinterpret_cast<_attr *>(attr)) == gensym("nextobject"))
            linklist_next(p->p_boxes, b, &out);
        else
            linklist_prev(p->p_boxes, b, &out);
    }
    return answer_obj(out, ac, av);
}

// The counts and types are those the box shows: an object box's come from
// the object it holds, as jbox_numinlets and jbox_numoutlets count them.
kiv_err get_numinlets(object *x, object *, long *ac, atom **av)
{
    return answer_long(jbox_numinlets(B(x)), ac, av);
}

kiv_err get_numoutlets(object *x, object *, long *ac, atom **av)
{
    return answer_long(jbox_numoutlets(B(x)), ac, av);
}

kiv_err get_outlettype(object *x, object *, long *ac, atom **av)
{
    _jbox *b = B(x);
    // The count is taken once and used for both the allocation and the loop, so the loop cannot
    // run past the atoms that were asked for.
    long n = jbox_numoutlets(b);
    if (n == 0) {
        *ac = 0;
        return 0;
    }
    if (answer(n, ac, av))
        return KIV_ERR_GENERIC;
    for (long i = 0; i < n; i++) {
        auto *o = static_cast<outlet *>(jbox_getoutlet(b, i));
        // An outlet that is missing or has no type still takes its place as the empty symbol.
        // Entry i must describe outlet i, so leaving one out would shift the types of those after
        // it.
        atom_setsym(*av + i, o && o->type ? o->type : syms().empty);
    }
    return 0;
}

kiv_err get_boxatoms(object *x, object *, long *ac, atom **av)
{
    _jbox *b = B(x);
    auto *buf = static_cast<atombuf *>(b->b_text);
    // A box without an atom buffer is an error, whereas a buffer with no atoms is an empty list
    // and a success.
    if (!buf)
        return KIV_ERR_GENERIC;
    long n = buf->count;
    if (n == 0) {
        *ac = 0;
        return 0;
    }
    if (answer(n, ac, av))
        return KIV_ERR_GENERIC;
    for (long i = 0; i < n; i++) {
        const atom &a = buf->atoms[i];
        char tmp[32];
        // The marks that a text buffer holds as atom types of their own become ordinary symbols,
        // so the reader gets a list in which each entry can be printed or compared. There is one
        // atom out for each atom in.
        switch (atom_gettype(&a)) {
        case A_SEMI:
            atom_setsym(*av + i, gensym(";"));
            break;
        case A_COMMA:
            atom_setsym(*av + i, gensym(","));
            break;
        case A_DOLLAR:
            // A dollar atom holding 1 becomes the symbol "$1". The longest 64-bit number with its
            // sign, the dollar and the terminating 0 take 22 bytes, so tmp has room.
            std::snprintf(tmp, sizeof tmp, "$%ld", static_cast<long>(atom_getlong(&a)));
            atom_setsym(*av + i, gensym(tmp));
            break;
        case A_DOLLSYM:
            // The symbol is stored without its dollar, which is put back in front: an atom holding
            // "1-freq" is answered as "$1-freq". Its length is open, hence a string and not tmp.
            atom_setsym(*av + i, gensym((std::string("$") + atom_getsym(&a)->name).c_str()));
            break;
        default:
            (*av)[i] = a;
        }
    }
    return 0;
}

kiv_err get_droprole(object *x, object *attr, long *ac, atom **av)
{
    return jbox_droprole_get(B(x), attr, ac, av);
}

kiv_err get_jspainterfile(object *x, object *, long *ac, atom **av)
{
    object *painter = nullptr;
    object_obex_lookup(x, syms().jspainter, &painter);
    // A live painter's own file name comes before the stored one. When neither exists s stays
    // null, which answer_sym shows as the empty symbol.
    symbol *s = painter ? object_attr_getsym(painter, syms().filename) : nullptr;
    if (!s) {
        // No painter (no "jspainter" class here): the name as stored.
        object_obex_lookupsym(x, syms().jspainterfile, &s);
    }
    return answer_sym(s, ac, av);
}

kiv_err set_jspainterfile(object *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    object *painter = nullptr;
    // The old painter goes in three steps: it is told to let go of the box, then taken out of the
    // box's store, and only then freed. Freed while still in the store, it could be found by the
    // next lookup as a dead object.
    if (object_obex_lookup(x, syms().jspainter, &painter) == 0 && painter) {
        object_method(painter, syms().resetbox);
        object_obex_chuck(x, syms().jspainter);
        object_free(painter);
    }
    symbol *s = atom_getsym(av);
    // The name is stored before any painter is tried, and also when it is empty. The getter falls
    // back on it when no painter exists, and an empty name replaces the earlier one.
    object_obex_storesym(x, syms().jspainterfile, s);
    if (s == syms().empty)
        return 0;
    // The painter comes from a scripting class outside the application;
    // without it the name is only kept and saved.
    if (class_findbyname(syms().nobox, syms().jspainter)) {
        // This symbol's thing serves as the sign that the scripting class has been set up. While
        // it is null, a "js" object is made and freed again for the sake of what making it sets
        // up.
        symbol *initsym = gensym("__JS_INIT_GLOBAL_VARS__");
        if (!initsym->thing) {
            // The two context symbols hold null while the throw-away object is made, so it finds
            // neither a patcher nor a box there to attach itself to.
            SymbolSlot loading(syms().P, nullptr), building(syms().B, nullptr);
            if (object *js = static_cast<object *>(object_new(syms().box, gensym("js"))))
                object_free(js);
        }
        // The new painter is not kept in a variable here; the getter and the next call of this
        // setter look for it in the box's store under "jspainter".
        object_new(syms().nobox, syms().jspainter, x, s);
    }
    return 0;
}

// ---- messages ----

long msg_canmoveforward(_jbox *b)
{
    return jbox_canmoveforward(b);
}

void msg_boxdump(_jbox *b)
{
    jbox_dump(b);
}

// ---- registration ----

struct AttrRow {
    const char *name;
    // The attribute's type as text; add_attr turns it into a symbol.
    const char *type;
    long size;  // 0: one value at the offset
    long flags; // access flags
    // With a getter of its own an attribute needs no field, and its offset is then 0 in most rows.
    method get; // null: read the field
    method set; // null: write the field
    // Counted from the start of the box record. 0 is the object header and so never a field of the
    // box; add_attr reads it as "no field".
    long offset;
};

// The setter of attributes that only answer (a getter, no field): the
// default setter would write at offset 0, over the box's object header, when
// code sets the value directly; the flags only stop users.
kiv_err refuse_set(object *, object *, long, atom *)
{
    return KIV_ERR_GENERIC;
}

object *add_attr(kivclass *c, const AttrRow &s, bool restored_flag_on_attr)
{
    object *a;
    // "numinlets" has a getter, no setter and offset 0, so it gets refuse_set. "hidden" brings its
    // own setter, and "growy" has neither function but a real offset, so both are passed on as
    // they are.
    const method set = !s.set && s.get && s.offset == 0 ? as_method(refuse_set) : s.set;
    // A size makes an array attribute, with its number of values fixed and no field for a changing
    // count: the 0 before the offset stands for that. "patching_rect" is 4 doubles starting at
    // b_patching_rect.
    if (s.size > 0)
        a = attr_offset_array_new(s.name, gensym(s.type), s.size, s.flags, s.get, set, 0,
                                  s.offset);
    else
        a = attr_offset_new(s.name, gensym(s.type), s.flags, s.get, set, s.offset);
    if (!a)
        return nullptr;
    // The not-restored flag goes to exactly one of two places: on the attribute itself when the
    // argument is true, otherwise on its "jboxattr" mark below. Despite its name, true does not
    // mean that the attribute is restored.
    if (restored_flag_on_attr)
        attr_setflags(reinterpret_cast<_attr *>(a),
                      attr_getflags(reinterpret_cast<_attr *>(a)) | ATTR_FLAG_NOT_RESTORED);
    class_addattr(c, a);
    // Each attribute made here is marked as belonging to the box, which tells it from those an
    // interface class adds itself.
    class_attr_addattr_parse(c, s.name, "jboxattr", gensym("long"),
                             restored_flag_on_attr ? 0 : ATTR_FLAG_NOT_RESTORED, "1");
    return a;
}

void attr_attr(kivclass *c, const char *attr, const char *name, const char *type, const char *value)
{
    // The value is text that is parsed into atoms by type, so a single value containing spaces has
    // to bring its own quotation marks.
    class_attr_addattr_parse(c, attr, name, gensym(type), 0, value);
}

// The attributes shown to users: style, label, category.
void shown(kivclass *c, const char *attr, const char *style, const char *label,
           const char *category)
{
    attr_attr(c, attr, "style", "symbol", style);
    // The quotation marks keep a label together: without them Hide on Lock would be parsed as
    // three symbols instead of one.
    attr_attr(c, attr, "label", "symbol", (std::string("\"") + label + "\"").c_str());
    if (category)
        attr_attr(c, attr, "category", "symbol", (std::string("\"") + category + "\"").c_str());
}

void invisible(kivclass *c, const char *attr)
{
    attr_attr(c, attr, "invisible", "char", "1");
}
void saved(kivclass *c, const char *attr)
{
    attr_attr(c, attr, "save", "long", "1");
}
void painted(kivclass *c, const char *attr)
{
    attr_attr(c, attr, "paint", "long", "1");
}

// Offsets are taken in _jbox and hold for every interface class too, because its record begins
// with the box. A class that placed anything before the box would have these attributes write to
// the wrong memory.
#define OFF(field) static_cast<long>(offsetof(_jbox, field))
#define M(f) as_method(f)

void add_attributes(kivclass *c, long flags)
{
    // Either flag brings the whole font group, "textcolor" and "boxatoms" included. Their getters
    // cope with a box that lacks a text field or an atom buffer.
    const bool fonts = flags & (JBOX_CLASS_TEXTBOX | JBOX_CLASS_FONTATTR);
    // A class with this flag gets "ignoreclick" read-only, defaulting to 1 and invisible, and its
    // "annotation" is shown as disabled.
    const bool ignore = flags & JBOX_CLASS_IGNORECLICK;
    // Three sets of flags: RO bars setting and hides the value from users, WO bars reading, and
    // HIDDEN shuts out users alone, leaving the attribute open to code.
    constexpr long RO =
        ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE; // 0x302
    constexpr long WO = ATTR_FLAG_NOT_GETTABLE | ATTR_FLAG_USER_NOT_GETTABLE;               // 0x101
    constexpr long HIDDEN = ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;      // 0x300

    // "rect", "position" and "size" write both rectangles at once and are write-only: the two may
    // differ, so there is no single value to answer.
    add_attr(c, {"rect", "float64", 4, WO, nullptr, M(set_rect_both), OFF(b_patching_rect)}, true);
    invisible(c, "rect");
    add_attr(
        c,
        {"presentation_rect", "float64", 4, 0, nullptr, M(set_rect_attr), OFF(b_presentation_rect)},
        true);
    shown(c, "presentation_rect", "rect", "Presentation Rectangle", "Appearance");
    attr_attr(c, "presentation_rect", "default", "float64", "0. 0. 0. 0.");
    saved(c, "presentation_rect");
    add_attr(c, {"patching_rect", "float64", 4, 0, nullptr, M(set_rect_attr), OFF(b_patching_rect)},
             true);
    shown(c, "patching_rect", "rect", "Patching Rectangle", "Appearance");
    saved(c, "patching_rect");
    add_attr(c, {"position", "float64", 2, WO, M(get_position), M(set_position_both), 0}, true);
    invisible(c, "position");
    // The beginning of the name matters here and for the five attributes after it that share these
    // functions: get_position, set_position, get_size and set_size choose the rectangle by it.
    add_attr(c, {"presentation_position", "float64", 2, 0, M(get_position), M(set_position), 0},
             true);
    invisible(c, "presentation_position");
    attr_attr(c, "presentation_position", "alias", "symbol", "presentation_rect");
    add_attr(c, {"patching_position", "float64", 2, 0, M(get_position), M(set_position), 0}, true);
    invisible(c, "patching_position");
    attr_attr(c, "patching_position", "alias", "symbol", "patching_rect");
    add_attr(c, {"size", "float64", 2, WO, M(get_size), M(set_size_both), 0}, true);
    invisible(c, "size");
    add_attr(c, {"presentation_size", "float64", 2, 0, M(get_size), M(set_size), 0}, true);
    invisible(c, "presentation_size");
    attr_attr(c, "presentation_size", "alias", "symbol", "presentation_rect");
    add_attr(c, {"patching_size", "float64", 2, 0, M(get_size), M(set_size), 0}, true);
    invisible(c, "patching_size");
    attr_attr(c, "patching_size", "alias", "symbol", "patching_rect");
    // The least size is stated only as a property of the attribute; set_size itself does not
    // compare against it.
    attr_attr(c, "patching_size", "min", "float64", "10. 10.");
    add_attr(c, {"kivclass", "symbol", 0, RO, M(get_kivclass), nullptr, 0}, true);
    invisible(c, "kivclass");
    add_attr(c, {"object", "object", 0, RO, M(get_object), nullptr, 0}, true);
    invisible(c, "object");
    add_attr(c, {"patcher", "object", 0, RO, M(get_patcher), nullptr, OFF(b_patcher)}, true);
    invisible(c, "patcher");
    add_attr(c, {"hidden", "char", 0, 0, nullptr, M(set_hidden), OFF(b_hidden)}, true);
    shown(c, "hidden", "onoff", "Hide on Lock", "Appearance");
    attr_attr(c, "hidden", "default", "char", "0");
    saved(c, "hidden");
    if (fonts) {
        add_attr(c, {"fontname", "symbol", 0, 0, nullptr, M(set_fontname), OFF(b_fontname)}, true);
        shown(c, "fontname", "font", "Font Name", "Font");
        saved(c, "fontname");
        painted(c, "fontname");
        add_attr(c, {"fontface", "char", 0, 0, nullptr, M(set_fontface), OFF(b_fontface)}, true);
        shown(c, "fontface", "enumindex", "Font Style", "Font");
        // The order is the numbering: the place of an entry is the number stored in b_fontface, so
        // regular is 0 and "bold italic" is 3. set_fontface maps its words to the same numbers,
        // and the two must change together.
        attr_attr(c, "fontface", "enumvals", "symbol", "regular bold italic \"bold italic\"");
        saved(c, "fontface");
        painted(c, "fontface");
        add_attr(c, {"fontsize", "float64", 0, 0, nullptr, M(set_fontsize), OFF(b_fontsize)}, true);
        shown(c, "fontsize", "enum", "Font Size", "Font");
        attr_attr(c, "fontsize", "enumvals", "atom",
                  "8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72");
        saved(c, "fontsize");
        painted(c, "fontsize");
        // There is no field behind this one. Both functions are given, so offset 0 is never read
        // or written and refuse_set is not put in.
        add_attr(c, {"textcolor", "float64", 4, 0, M(get_textcolor), M(set_textcolor), 0}, true);
        shown(c, "textcolor", "rgba", "Text Color", "Color");
        saved(c, "textcolor");
        painted(c, "textcolor");
        // Users may read this list but not set it, which is why it does not use RO.
        add_attr(c,
                 {"boxatoms", "atom", 0, ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                  M(get_boxatoms), nullptr, 0},
                 true);
        invisible(c, "boxatoms");
    }
    if (flags & JBOX_CLASS_TEXTJUSTIFICATION) {
        add_attr(c,
                 {"textjustification", "char", 0, 0, nullptr, M(set_textjustification),
                  OFF(b_textjustification)},
                 true);
        shown(c, "textjustification", "enumindex", "Text Justification", "Font");
        // Left is 0, center 1 and right 2, the box's own numbering in b_textjustification, which
        // set_textjustification translates for the text field.
        attr_attr(c, "textjustification", "enumvals", "symbol", "left center right");
        saved(c, "textjustification");
        painted(c, "textjustification");
    }
    // The field is a C string and the attribute a symbol, so the two cannot share memory: the
    // functions convert, and no offset is given. "annotation" works the same way.
    add_attr(c, {"hint", "symbol", 0, 0, M(get_hint), M(set_hint), 0}, true);
    shown(c, "hint", "text_onesymbol", "Hint", "Description");
    add_attr(c, {"hinttrack", "char", 0, RO, nullptr, nullptr, OFF(b_hinttrack)}, true);
    invisible(c, "hinttrack");
    if (flags & JBOX_CLASS_COLOR) {
        add_attr(c, {"color", "float64", 4, 0, nullptr, M(set_color), OFF(b_color)}, true);
        shown(c, "color", "rgba", "Color", "Color");
        saved(c, "color");
    }
    // Both neighbours use one getter, which tests for the name "nextobject" and takes any other as
    // the previous one.
    add_attr(c, {"nextobject", "object", 0, RO, M(get_neighbour), nullptr, 0}, true);
    invisible(c, "nextobject");
    add_attr(c, {"prevobject", "object", 0, RO, M(get_neighbour), nullptr, 0}, true);
    invisible(c, "prevobject");
    add_attr(c, {"varname", "symbol", 0, 0, nullptr, M(set_varname), OFF(b_varname)}, true);
    shown(c, "varname", "filtertext", "Scripting Name", "Name");
    attr_attr(c, "varname", "filterval", "symbol", "\".:\"");
    attr_attr(c, "varname", "unique", "long", "1");
    // The flags keep "id" from being set the ordinary way, yet it has a setter: code that sets the
    // value directly must still pass the test for a duplicate and bring the patcher's index up to
    // date.
    add_attr(c, {"id", "symbol", 0, RO, nullptr, M(set_id), OFF(b_id)}, true);
    attr_attr(c, "id", "style", "symbol", "text");
    attr_attr(c, "id", "label", "symbol", "\"Object ID\"");
    invisible(c, "id");
    saved(c, "id");
    add_attr(c, {"canhilite", "char", 0, RO, nullptr, nullptr, OFF(b_canhilite)}, true);
    invisible(c, "canhilite");
    add_attr(c, {"background", "char", 0, 0, nullptr, M(set_background), OFF(b_background)}, true);
    shown(c, "background", "onoff", "Include in Background", "Appearance");
    attr_attr(c, "background", "default", "char", "0");
    saved(c, "background");
    add_attr(c,
             {"ignoreclick", "char", 0, ignore ? RO : 0, nullptr, M(set_ignoreclick),
              OFF(b_ignoreclick)},
             true);
    shown(c, "ignoreclick", "onoff", "Ignore Click", "Behavior");
    attr_attr(c, "ignoreclick", "default", "char", ignore ? "1" : "0");
    saved(c, "ignoreclick");
    if (ignore)
        invisible(c, "ignoreclick");
    add_attr(c, {"kivfilename", "symbol", 0, RO, M(get_kivfilename), nullptr, 0}, true);
    invisible(c, "kivfilename");
    add_attr(c, {"description", "symbol", 0, RO, M(get_description), nullptr, 0}, true);
    invisible(c, "description");
    // These share one shape, a read-only byte in the record that stays out of sight, so a name and
    // an offset are enough to describe each.
    const std::pair<const char *, long> ro_flags[] = {{"drawfirstin", OFF(b_drawfirstin)},
                                                      {"growy", OFF(b_growy)},
                                                      {"growboth", OFF(b_growboth)},
                                                      {"nogrow", OFF(b_nogrow)},
                                                      {"drawinlast", OFF(b_drawinlast)}};
    for (const auto &[name, off] : ro_flags) {
        add_attr(c, {name, "char", 0, RO, nullptr, nullptr, off}, true);
        invisible(c, name);
    }
    add_attr(c, {"mousedragdelta", "char", 0, HIDDEN, nullptr, nullptr, OFF(b_mousedragdelta)},
             true);
    invisible(c, "mousedragdelta");
    add_attr(c, {"textfield", "object", 0, RO, nullptr, nullptr, OFF(b_textfield)}, true);
    invisible(c, "textfield");
    // From here to "prototypename" the last argument is false, so these five carry the
    // not-restored flag on their "jboxattr" mark and not on the attribute itself.
    add_attr(c, {"opaque", "char", 0, HIDDEN, nullptr, M(set_flag_notify), OFF(b_opaque)}, false);
    invisible(c, "opaque");
    add_attr(c, {"editactive", "char", 0, HIDDEN, nullptr, nullptr, OFF(b_editactive)}, false);
    invisible(c, "editactive");
    add_attr(
        c,
        {"useimagebuffer", "char", 0, HIDDEN, nullptr, M(set_flag_notify), OFF(b_useimagebuffer)},
        false);
    invisible(c, "useimagebuffer");
    add_attr(c,
             {"paintoverchildren", "char", 0, HIDDEN, nullptr, nullptr, OFF(b_paintoverchildren)},
             false);
    invisible(c, "paintoverchildren");
    add_attr(c, {"prototypename", "symbol", 0, HIDDEN, nullptr, nullptr, OFF(b_prototypename)},
             false);
    invisible(c, "prototypename");
    add_attr(c, {"presentation", "char", 0, 0, nullptr, M(set_presentation), OFF(b_presentation)},
             true);
    shown(c, "presentation", "onoff", "Include in Presentation", "Appearance");
    attr_attr(c, "presentation", "default", "char", "0");
    saved(c, "presentation");
    add_attr(c, {"droprole", "atom", 0, RO, M(get_droprole), nullptr, 0}, true);
    invisible(c, "droprole");
    add_attr(c, {"annotation", "symbol", 0, 0, M(get_annotation), M(set_annotation), 0}, true);
    shown(c, "annotation", "text_onesymbol", "Annotation", "Description");
    if (ignore)
        attr_attr(c, "annotation", "disabled", "char", "1");
    // The counts and the outlet types are worked out on each reading and cannot be set, but are
    // marked to be saved, so that a file tells how many ends the box had.
    add_attr(c, {"numinlets", "long", 0, RO, M(get_numinlets), nullptr, 0}, true);
    invisible(c, "numinlets");
    saved(c, "numinlets");
    add_attr(c, {"numoutlets", "long", 0, RO, M(get_numoutlets), nullptr, 0}, true);
    invisible(c, "numoutlets");
    saved(c, "numoutlets");
    add_attr(c, {"outlettype", "symbol", 0, RO, M(get_outlettype), nullptr, 0}, true);
    invisible(c, "outlettype");
    saved(c, "outlettype");
    add_attr(c, {"jspainterfile", "symbol", 0, 0, M(get_jspainterfile), M(set_jspainterfile), 0},
             true);
    shown(c, "jspainterfile", "filename", "JS Painter File", "Appearance");
    painted(c, "jspainterfile");
}

#undef OFF
#undef M

// Direct messages of every box: ordering, notification, dump, the writer.
void add_messages(kivclass *c, long flags)
{
    class_addmethod(c, as_method(jbox_appendtodictionary), "appendtodictionary", A_CANT, 0);
    const std::pair<const char *, method> order[] = {
        {"orderafter", as_method(jbox_orderafter)},
        {"orderbefore", as_method(jbox_orderbefore)},
        {"orderincrement", as_method(jbox_orderincrement)},
        {"orderdecrement", as_method(jbox_orderdecrement)},
        {"bringtofront", as_method(jbox_bringtofront)},
        {"bringforward", as_method(jbox_bringforward)},
        {"sendtoback", as_method(jbox_sendtoback)},
        {"sendbackward", as_method(jbox_sendbackward)},
        {"canmoveforward", as_method(msg_canmoveforward)},
        {"canmovebackward", as_method(jbox_canmovebackward)},
        {"boxdump", as_method(msg_boxdump)},
        {"notify", as_method(jbox_notify)},
        {"startprogress", as_method(jbox_startprogress)},
        {"stopprogress", as_method(jbox_stopprogress)}};
    // Registered in the order of the table and all with the same argument type, so a message that
    // takes typed arguments does not belong in it.
    for (const auto &[name, m] : order)
        class_addmethod(c, m, name, A_CANT, 0);
    geometry_addmessages(c, flags);
    // legacy_color passes its result to the "color" attribute, which add_attributes makes only
    // under JBOX_CLASS_COLOR. A class that sets the legacy flag without that one has to supply the
    // attribute itself.
    if (flags & JBOX_CLASS_LEGACYCOLOR) {
        class_addmethod(c, as_method(legacy_color), "color", A_GIMME, 0);
        // The method object may not be found, in which case the message still works and merely
        // lacks its mark.
        if (object *mo = class_getmethod_object(c, syms().color))
            object_attr_setlong(mo, gensym("undocumented"), 1);
    }
}

// ---- hooks ----

object *hook_get_patcher(object *x)
{
    // The hooks are called with objects of any kind, and reading b_patcher from one that is no box
    // would take unrelated memory for a pointer. Hence the test before the cast.
    return jbox_isbox(x) ? B(x)->b_patcher : nullptr;
}

object *hook_get_object(object *x)
{
    // An object that is not a box is its own answer, so a caller may pass either a box or a plain
    // object and go on with the result.
    return jbox_isbox(x) ? jbox_getobject(B(x)) : x;
}

symbol *hook_get_varname(object *x)
{
    // Null means "not a box"; a box without a scripting name has the empty symbol instead.
    return jbox_isbox(x) ? B(x)->b_varname : nullptr;
}

} // namespace

const Syms &syms()
{
    // Filled once, on the first call, and then shared. gensym gives the same symbol for the same
    // text, so the code can compare names by pointer, as in name == syms().presentation_rect.
    static const Syms s = [] {
        // The record starts out all null. A symbol added to Syms without a line here would stay
        // null, and comparisons with it would quietly fail.
        Syms k{};
        k.empty = gensym("");
        k.B = gensym("#B");
        k.P = gensym("#P");
        k.PD = gensym("#PD");
        k.newest = gensym("g_kiv_newest");
        k.newest_box = gensym("g_kiv_newest_box");
        k.nobox = gensym("nobox");
        k.box = gensym("box");
        k.textfield = gensym("textfield");
        k.newobj = gensym("newobj");
        k.message = gensym("message");
        k.comment = gensym("comment");
        k.bpatcher = gensym("bpatcher");
        k.arguments = gensym("arguments");
        k.imprint = gensym("imprint");
        k.save_frozen_text = gensym("save_frozen_text");
        k.textjustification = gensym("textjustification");
        k.frozen = gensym("frozen");
        k.autofrozen = gensym("autofrozen");
        k.freezevalue = gensym("freezevalue");
        k.save = gensym("save");
        // Named def because default is a reserved word in C++.
        k.def = gensym("default");
        k.instanceattr = gensym("instanceattr");
        k.bogus = gensym("bogus");
        k.jboxattr = gensym("jboxattr");
        k.frozen_text = gensym("frozen_text");
        k.frozen_pendingattrs = gensym("frozen_pendingattrs");
        k.saved_attribute_attributes = gensym("saved_attribute_attributes");
        k.replaced_args = gensym("replaced_args");
        k.kivclass = gensym("kivclass");
        k.realclass = gensym("realclass");
        k.visible = gensym("visible");
        k.boxnotify = gensym("boxnotify");
        k.ready = gensym("ready");
        k.isediting = gensym("isediting");
        k.dontsave = gensym("dontsave");
        k.zorder = gensym("zorder");
        k.free = gensym("free");
        k.redraw = gensym("redraw");
        k.redrawcontents = gensym("redrawcontents");
        k.attr_modified = gensym("attr_modified");
        k.getname = gensym("getname");
        k.jspainter = gensym("jspainter");
        k.jspainterfile = gensym("jspainterfile");
        k.filename = gensym("filename");
        k.resetbox = gensym("resetbox");
        k.annotation = gensym("annotation");
        k.ignoreclick = gensym("ignoreclick");
        k.background = gensym("background");
        k.hidden = gensym("hidden");
        k.color = gensym("color");
        k.id = gensym("id");
        k.varname = gensym("varname");
        k.varname_set = gensym("varname_set");
        k.varname_unset = gensym("varname_unset");
        k.newobject = gensym("newobject");
        k.text = gensym("text");
        k.patching_rect = gensym("patching_rect");
        k.presentation_rect = gensym("presentation_rect");
        k.presentation = gensym("presentation");
        k.paint = gensym("paint");
        k.textcolor = gensym("textcolor");
        k.valueof = gensym("valueof");
        k.instance_attributes = gensym("instance_attributes");
        k.frozen_box_attributes = gensym("frozen_box_attributes");
        k.rect = gensym("rect");
        return k;
    }();
    return s;
}

Entries &entries()
{
    // Functions that other parts of the box layer may replace. Where one has nothing to do yet it
    // is an empty function and not null, so callers need no test. The initializers are matched to
    // the members by position, so the order here must follow the declaration of Entries.
    static Entries e{
        [](_jbox *b, object *d) {
            // The style is set up on the box before the dictionary's attributes are processed
            // against it.
            object_style_init(&b->b_ob);
            object_attr_style_process(&b->b_ob, d);
        },
        object_attr_getinherited,
        [](_jbox *, symbol *) {}, [](_jbox *b) { jbox_redraw(b); },
        [](_jbox *) {},           [](_jbox *) {},
        [](_jbox *) {},
    };
    // Answered by reference so that jbox_init can put other functions into the same table that
    // callers read.
    return e;
}

} // namespace kiv_box

using namespace kiv_box;

extern "C" long jbox_init(void)
{
    (void)syms();
    // The text field class comes first. When it fails, the function leaves before any hook is
    // installed, so a failed start does not leave the kernel calling into a half-prepared box
    // layer.
    if (textfield_initclass())
        return -1;
    g_kiv_hooks.jbox_get_patcher = hook_get_patcher;
    g_kiv_hooks.jbox_get_varname = hook_get_varname;
    g_kiv_hooks.jbox_get_object = hook_get_object;
    g_kiv_hooks.jbox_sort_outlet = [](object *box, void *o) -> long {
        // An object that is not a box is passed on as null rather than cast to the wrong record.
        return jbox_sort_outlet(jbox_isbox(box) ? B(box) : nullptr, static_cast<outlet *>(o));
    };
    g_kiv_hooks.object_attr_style_process = object_attr_style_process;
    io_install();
    // The lambda adapts the signatures: the table's entry takes the box alone, while
    // jbox_fontchanged has a second argument, null here. Until this line runs, a font change
    // reaches whatever default stands in entries().
    entries().font_changed = [](_jbox *b) { jbox_fontchanged(b, nullptr); };
    templates_installhooks();
    entries().boxview_restore = jboxview_restorejboxviewattributes;
    entries().boxview_free = jboxview_free_for_box;
    return 0;
}

extern "C" long jbox_isbox(object *x)
{
    kivclass *c = x ? object_class(x) : nullptr;
    // Two signs are needed: the interface flag, and an extension store at the very offset it has
    // in _jbox. A class with the flag but another layout is thus no box, and the cast in B is made
    // only for records that match. jbox_initclass sets both.
    return c && (c->flags & CLASS_FLAG_UI) && c->obexoffset == offsetof(_jbox, b_obex) ? 1 : 0;
}

extern "C" long jbox_initclass(kivclass *c, long flags)
{
    if (!c)
        return -1;
    (void)syms();
    // This flag and the offset on the next line are what jbox_isbox tests. A class that skips
    // jbox_initclass is not seen as a box by the hooks, even if its record begins with _jbox.
    c->flags |= CLASS_FLAG_UI;
    class_obexoffset_set(c, static_cast<long>(offsetof(_jbox, b_obex)));
    // The same flags steer attributes and messages, so a class states once what kind of box it is.
    // They are read only here; setting more later has no effect on a class already made.
    add_attributes(c, flags);
    add_messages(c, flags);
    drag_addmessages(c);
    describe_addmessages(c);
    if (flags & JBOX_CLASS_BOXVIEW)
        jboxview_addmethods(c);
    return 0;
}

extern "C" object *jbox_getobject(_jbox *b)
{
    if (!b)
        return nullptr;
    // An interface object and its box are one record with b_firstin null, so the box answers
    // itself. A text box that holds no object gives the same answer, so for a box that is not null
    // the result is never null.
    return b->b_firstin ? b->b_firstin : &b->b_ob;
}

extern "C" long jbox_get_bogus(_jbox *b)
{
    // A null box counts as not bogus, so callers can ask without testing first.
    return b ? b->b_bogus : 0;
}
