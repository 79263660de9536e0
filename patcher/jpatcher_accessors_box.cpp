// The box family of the accessors.
#include <cstring>

#include "box/box.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_accessors_internal.h"

namespace {

using namespace kiv_patcher::access;

// Reads and writes a box's state for callers that hold it as a plain object pointer. Most
// functions pair the box with an interned name from one shared table and pass both to typed
// attribute helpers, which settle conversion and error codes. A smaller group casts the box to its
// record and works on the border flag, the hint and annotation texts or the prototype name
// directly, and a few ask the box through a method looked up by name. The table is built once and
// then only read. Setters that change both presentation and patching geometry share one helper,
// which fixes the order of writing.
struct Names {
    symbol *patching_rect = gensym("patching_rect");
    symbol *presentation_rect = gensym("presentation_rect");
    symbol *patching_position = gensym("patching_position");
    symbol *presentation_position = gensym("presentation_position");
    symbol *patching_size = gensym("patching_size");
    symbol *presentation_size = gensym("presentation_size");
    symbol *kivclass = gensym("kivclass");
    symbol *patcher = gensym("patcher");
    symbol *hidden = gensym("hidden");
    symbol *fontname = gensym("fontname");
    symbol *fontsize = gensym("fontsize");
    symbol *color = gensym("color");
    symbol *hinttrack = gensym("hinttrack");
    symbol *nextobject = gensym("nextobject");
    symbol *prevobject = gensym("prevobject");
    symbol *varname = gensym("varname");
    symbol *id = gensym("id");
    symbol *canhilite = gensym("canhilite");
    symbol *background = gensym("background");
    symbol *ignoreclick = gensym("ignoreclick");
    symbol *drawfirstin = gensym("drawfirstin");
    symbol *growy = gensym("growy");
    symbol *growboth = gensym("growboth");
    symbol *nogrow = gensym("nogrow");
    symbol *drawinlast = gensym("drawinlast");
    symbol *mousedragdelta = gensym("mousedragdelta");
    symbol *textfield = gensym("textfield");
    symbol *presentation = gensym("presentation");
    symbol *understands = gensym("understands");
    symbol *autocompletion = gensym("autocompletion");
    symbol *dragtarget = gensym("dragtarget");
};

// Hands out the one shared name table. Being a local static, it is built at the first call, so
// gensym does not run during static initialisation, and later calls cost no symbol lookups.
const Names &N()
{
    static const Names names;
    return names;
}

// Reinterprets the pointer without testing it, so callers rule out null before they go through the
// result to a field.
_jbox *B(object *box)
{
    return reinterpret_cast<_jbox *>(box);
}

// Picks the attribute from the view's mode at the moment of the call. A null view short-circuits
// to the patching rectangle, so the view is not asked for its mode.
symbol *rect_name_for_view(object *pv)
{
    return pv && patcherview_get_presentation(pv) ? N().presentation_rect : N().patching_rect;
}

// Sets the presentation attribute and, only when that succeeded, the
// patching one: a box whose presentation value is refused keeps both.
kiv_err set_pair_both(object *box, symbol *presentation, symbol *patching, long n, const double *v)
{
    // n is the number of values in v: 4 for a rectangle, 2 for a position or a size. When the
    // second write fails, the first one stands, so a non-zero result can also mean that only the
    // presentation value changed.
    const kiv_err err = set_numbers(box, presentation, n, v);
    return err ? err : set_numbers(box, patching, n, v);
}

// Replaces a text of the box record by a copy (null or "" clears it).
void replace_text(char **field, const char *text)
{
    // Stays null for a null or empty text, so the field ends up null rather than pointing to an
    // empty string; the text getters turn that null back into "".
    char *copy = nullptr;
    if (text && *text) {
        // Counts the terminating zero, so "abc" takes 4 bytes and memcpy brings the terminator
        // along.
        const size_t n = std::strlen(text) + 1;
        copy = static_cast<char *>(sysmem_newptr(static_cast<long>(n)));
        if (!copy)
            return; // out of memory: the old text stays
        std::memcpy(copy, text, n);
    }
    // The old text is released only after the copy is complete. This order lets a caller pass the
    // field's current text back in, as when a getter's answer goes straight to its setter; freeing
    // first would copy from released memory.
    sysmem_freeptr(*field);
    *field = copy;
}

} // namespace

extern "C" {

// ------------------------------------------------------ rectangles

kiv_err jbox_get_rect_for_view(object *box, object *pv, _jrect *r)
{
    return get_rect(box, rect_name_for_view(pv), r);
}

// The mode is looked up anew on each call. If the view changes mode between reading a rectangle
// and setting it back, the two calls address different attributes.
kiv_err jbox_set_rect_for_view(object *box, object *pv, const _jrect *r)
{
    return set_rect(box, rect_name_for_view(pv), r);
}

// A null name is turned away here with -1, before the helper is reached, so r stays untouched.
kiv_err jbox_get_rect_for_sym(object *box, symbol *which, _jrect *r)
{
    return which ? get_rect(box, which, r) : -1;
}

kiv_err jbox_set_rect_for_sym(object *box, symbol *which, const _jrect *r)
{
    return which ? set_rect(box, which, r) : -1;
}

kiv_err jbox_set_rect(object *box, const _jrect *r)
{
    // This test has to come first because the next statement reads through r to build the value
    // array.
    if (!r)
        return -1;
    // The order x, y, width, height is the one both rectangle attributes receive; swapping entries
    // would move or resize the box wrongly in both modes.
    const double v[4] = {r->x, r->y, r->width, r->height};
    return set_pair_both(box, N().presentation_rect, N().patching_rect, 4, v);
}

kiv_err jbox_get_patching_rect(object *box, _jrect *r)
{
    return get_rect(box, N().patching_rect, r);
}

kiv_err jbox_set_patching_rect(object *box, const _jrect *r)
{
    return set_rect(box, N().patching_rect, r);
}

kiv_err jbox_get_presentation_rect(object *box, _jrect *r)
{
    return get_rect(box, N().presentation_rect, r);
}

kiv_err jbox_set_presentation_rect(object *box, const _jrect *r)
{
    return set_rect(box, N().presentation_rect, r);
}

// ------------------------------------------------ positions, sizes

kiv_err jbox_set_position(object *box, const double *pos)
{
    // The same array serves both writes, so the box gets identical coordinates in presentation and
    // patching. The single-mode setters below are the way to place them apart.
    return set_pair_both(box, N().presentation_position, N().patching_position, 2, pos);
}

kiv_err jbox_get_patching_position(object *box, double *pos)
{
    return get_numbers(box, N().patching_position, 2, pos);
}

kiv_err jbox_set_patching_position(object *box, const double *pos)
{
    return set_numbers(box, N().patching_position, 2, pos);
}

kiv_err jbox_get_presentation_position(object *box, double *pos)
{
    return get_numbers(box, N().presentation_position, 2, pos);
}

kiv_err jbox_set_presentation_position(object *box, const double *pos)
{
    return set_numbers(box, N().presentation_position, 2, pos);
}

kiv_err jbox_set_size(object *box, const double *size)
{
    // Runs through the same two-step helper as positions, with width and height as the two values.
    return set_pair_both(box, N().presentation_size, N().patching_size, 2, size);
}

kiv_err jbox_get_patching_size(object *box, double *size)
{
    return get_numbers(box, N().patching_size, 2, size);
}

kiv_err jbox_set_patching_size(object *box, const double *size)
{
    return set_numbers(box, N().patching_size, 2, size);
}

kiv_err jbox_get_presentation_size(object *box, double *size)
{
    return get_numbers(box, N().presentation_size, 2, size);
}

kiv_err jbox_set_presentation_size(object *box, const double *size)
{
    return set_numbers(box, N().presentation_size, 2, size);
}

// ------------------------------------------------------ attributes

symbol *jbox_get_kivclass(object *box)
{
    return object_attr_getsym(box, N().kivclass);
}

object *jbox_get_patcher(object *box)
{
    return get_obj(box, N().patcher);
}

char jbox_get_hidden(object *box)
{
    return object_attr_getchar(box, N().hidden);
}

kiv_err jbox_set_hidden(object *box, char c)
{
    return object_attr_setchar(box, N().hidden, c);
}

symbol *jbox_get_fontname(object *box)
{
    return object_attr_getsym(box, N().fontname);
}

kiv_err jbox_set_fontname(object *box, symbol *name)
{
    return object_attr_setsym(box, N().fontname, name);
}

double jbox_get_fontsize(object *box)
{
    return object_attr_getfloat(box, N().fontsize);
}

kiv_err jbox_set_fontsize(object *box, double size)
{
    return object_attr_setfloat(box, N().fontsize, size);
}

kiv_err jbox_get_color(object *box, _jrgba *color)
{
    return get_colour(box, N().color, color);
}

kiv_err jbox_set_color(object *box, const _jrgba *color)
{
    return set_colour(box, N().color, color);
}

char jbox_get_hinttrack(object *box)
{
    return object_attr_getchar(box, N().hinttrack);
}

kiv_err jbox_set_hinttrack(object *box, char c)
{
    return object_attr_setchar(box, N().hinttrack, c);
}

object *jbox_get_nextobject(object *box)
{
    return get_obj(box, N().nextobject);
}

object *jbox_get_prevobject(object *box)
{
    return get_obj(box, N().prevobject);
}

symbol *jbox_get_varname(object *box)
{
    return object_attr_getsym(box, N().varname);
}

kiv_err jbox_set_varname(object *box, symbol *name)
{
    return object_attr_setsym(box, N().varname, name);
}

symbol *jbox_get_id(object *box)
{
    return object_attr_getsym(box, N().id);
}

char jbox_get_canhilite(object *box)
{
    return object_attr_getchar(box, N().canhilite);
}

char jbox_get_background(object *box)
{
    return object_attr_getchar(box, N().background);
}

kiv_err jbox_set_background(object *box, char c)
{
    return object_attr_setchar(box, N().background, c);
}

char jbox_get_ignoreclick(object *box)
{
    return object_attr_getchar(box, N().ignoreclick);
}

kiv_err jbox_set_ignoreclick(object *box, char c)
{
    return object_attr_setchar(box, N().ignoreclick, c);
}

char jbox_get_drawfirstin(object *box)
{
    return object_attr_getchar(box, N().drawfirstin);
}

// Boxes keep their border flag on the record: no attribute shows it.
char jbox_get_outline(object *box)
{
    // Tests the box itself, since a direct record read has no attribute getter in between to
    // answer for null.
    return box ? B(box)->b_outline : 0;
}

kiv_err jbox_set_outline(object *box, char c)
{
    if (!box)
        return -1;
    // Stores a strict 0 or 1: passing 5 stores 1, so the getter does not necessarily give back the
    // value that was set.
    B(box)->b_outline = c ? 1 : 0;
    // No attribute setter is involved here, so the redraw is requested explicitly, after the flag
    // has its new value.
    jbox_redraw(B(box));
    return 0;
}

char jbox_get_growy(object *box)
{
    return object_attr_getchar(box, N().growy);
}

char jbox_get_growboth(object *box)
{
    return object_attr_getchar(box, N().growboth);
}

char jbox_get_nogrow(object *box)
{
    return object_attr_getchar(box, N().nogrow);
}

char jbox_get_drawinlast(object *box)
{
    return object_attr_getchar(box, N().drawinlast);
}

char jbox_get_mousedragdelta(object *box)
{
    return object_attr_getchar(box, N().mousedragdelta);
}

kiv_err jbox_set_mousedragdelta(object *box, char c)
{
    return object_attr_setchar(box, N().mousedragdelta, c);
}

object *jbox_get_textfield(object *box)
{
    return get_obj(box, N().textfield);
}

char jbox_get_presentation(object *box)
{
    return object_attr_getchar(box, N().presentation);
}

// ------------------------------------------------ direct and computed

object *jbox_get_object(object *box)
{
    return box ? jbox_getobject(B(box)) : nullptr;
}

const char *jbox_get_hintstring(object *box)
{
    // The answer points into the box's own storage, not to a copy. Callers must not free it, and
    // must not keep it across a jbox_set_hintstring on the same box, which releases that text.
    return box && B(box)->b_hint ? B(box)->b_hint : "";
}

void jbox_set_hintstring(object *box, const char *text)
{
    // Passes the address of the field, because the helper both frees the old text and stores the
    // new pointer. A null box is silently ignored.
    if (box)
        replace_text(&B(box)->b_hint, text);
}

const char *jbox_get_annotation(object *box)
{
    // Same lifetime rule as the hint: the pointer holds until the annotation is next replaced.
    return box && B(box)->b_annotation ? B(box)->b_annotation : "";
}

void jbox_set_annotation(object *box, const char *text)
{
    if (box)
        replace_text(&B(box)->b_annotation, text);
}

long jbox_get_understanding(object *box, symbol *selector)
{
    if (!box || !selector)
        return 0;
    // The method's answer is reduced to 1 or 0 by a null test rather than cast, so a wide non-zero
    // result cannot lose its upper bits and read as 0.
    return object_method(box, N().understands, selector) ? 1 : 0;
}

object *jbox_get_autocompletion(object *box)
{
    // No preference names text completion yet: it counts as on.
    if (!box)
        return nullptr;
    // Sent without looking the method up first: a box lacking it and a box whose method offers
    // nothing both give null to the caller.
    return static_cast<object *>(object_method(box, N().autocompletion));
}

void jbox_set_prototypename(object *box, symbol *name)
{
    // Keeps the symbol pointer as it is, with no text copy and nothing to release; a null name is
    // stored too and replaces the earlier one.
    if (box)
        B(box)->b_prototypename = name;
}

object *jbox_get_dragtarget(object *box, long flag)
{
    if (!box)
        return nullptr;
    // The method is looked up before calling so that its absence can be told from a null answer. A
    // box that has the method and returns null makes this function return null; only a box without
    // it falls back to its object. The cast restores the real signature, so flag travels as a
    // long.
    if (method m = zgetfn(box, N().dragtarget))
        return kiv::fn_cast<object *(*)(object *, long)>(m)(box, flag);
    return jbox_getobject(B(box));
}

} // extern "C"
