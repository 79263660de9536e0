// The patch cord, wiretap and text field families of the accessors.
#include "kernel/kernel.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_accessors_internal.h"

namespace {

using namespace kiv_patcher::access;

// Reads and writes the attributes of patch cords, wiretaps and text fields by name, as C functions
// over generic objects. An accessor takes its interned symbol from one shared table and hands it,
// with the object, to a kernel attribute call or to a helper that moves several numbers, a colour
// or an object. That table is the only state kept here, so the accessors can be called in any
// order. The helpers for numbers and colours report failure as a code, while the plain getters
// answer a bare value with no separate error.
struct Names {
    symbol *startpoint = gensym("startpoint");
    symbol *endpoint = gensym("endpoint");
    symbol *nummidpoints = gensym("nummidpoints");
    symbol *pending = gensym("pending");
    symbol *hidden = gensym("hidden");
    // A cord's colour attribute: the one its "colorattrname" names.
    symbol *patchlinecolor = gensym("patchlinecolor");
    symbol *box1 = gensym("box1");
    symbol *box2 = gensym("box2");
    symbol *outletnum = gensym("outletnum");
    symbol *inletnum = gensym("inletnum");
    symbol *straightthresh = gensym("straightthresh");
    symbol *straightstart = gensym("straightstart");
    symbol *straightend = gensym("straightend");
    symbol *nextline = gensym("nextline");
    symbol *wiretap = gensym("wiretap");
    symbol *id = gensym("id");
    symbol *flags = gensym("flags");
    symbol *owner = gensym("owner");
    symbol *textcolor = gensym("textcolor");
    symbol *bgcolor = gensym("bgcolor");
    symbol *textmargins = gensym("textmargins");
    symbol *editonclick = gensym("editonclick");
    symbol *selectallonedit = gensym("selectallonedit");
    symbol *noactivate = gensym("noactivate");
    symbol *readonly = gensym("readonly");
    symbol *wordwrap = gensym("wordwrap");
    symbol *useellipsis = gensym("useellipsis");
    symbol *autoscroll = gensym("autoscroll");
    symbol *wantsreturn = gensym("wantsreturn");
    symbol *wantstab = gensym("wantstab");
    symbol *underline = gensym("underline");
    symbol *justification = gensym("justification");
    symbol *autofixwidth = gensym("autofixwidth");
    symbol *emptytext = gensym("emptytext");
};

// The table is a local static, so the gensym calls run on the first accessor call and not while
// the program's globals are being built. C++ makes that first construction happen once even if two
// threads arrive together; later calls just return the reference.
const Names &N()
{
    static const Names names;
    return names;
}

} // namespace

extern "C" {

// ----------------------------------------------------------- cords

kiv_err jpatchline_get_startpoint(object *l, double *x, double *y)
{
    // Either pointer may be null when the caller wants one coordinate. A null cord, or an
    // attribute that does not hold exactly two values, gives -1 and leaves both variables as they
    // were.
    return get_two(l, N().startpoint, x, y);
}

kiv_err jpatchline_get_endpoint(object *l, double *x, double *y)
{
    return get_two(l, N().endpoint, x, y);
}

atom_long jpatchline_get_nummidpoints(object *l)
{
    return object_attr_getlong(l, N().nummidpoints);
}

char jpatchline_get_pending(object *l)
{
    return object_attr_getchar(l, N().pending);
}

char jpatchline_get_hidden(object *l)
{
    return object_attr_getchar(l, N().hidden);
}

kiv_err jpatchline_set_hidden(object *l, char c)
{
    return object_attr_setchar(l, N().hidden, c);
}

kiv_err jpatchline_get_color(object *l, _jrgba *color)
{
    // The attribute behind the plain "color" of the function name is patchlinecolor; the setter
    // below uses the same one, so the two stay a pair.
    return get_colour(l, N().patchlinecolor, color);
}

kiv_err jpatchline_set_color(object *l, const _jrgba *color)
{
    return set_colour(l, N().patchlinecolor, color);
}

object *jpatchline_get_box1(object *l)
{
    // Null covers both a missing object and an attribute that holds none, so a caller cannot tell
    // the two apart from the answer.
    return get_obj(l, N().box1);
}

object *jpatchline_get_box2(object *l)
{
    return get_obj(l, N().box2);
}

atom_long jpatchline_get_outletnum(object *l)
{
    return object_attr_getlong(l, N().outletnum);
}

atom_long jpatchline_get_inletnum(object *l)
{
    return object_attr_getlong(l, N().inletnum);
}

double jpatchline_get_straightthresh(object *l)
{
    return object_attr_getfloat(l, N().straightthresh);
}

kiv_err jpatchline_set_straightthresh(object *l, double d)
{
    return object_attr_setfloat(l, N().straightthresh, d);
}

char jpatchline_get_straightstart(object *l)
{
    return object_attr_getchar(l, N().straightstart);
}

kiv_err jpatchline_set_straightstart(object *l, char c)
{
    return object_attr_setchar(l, N().straightstart, c);
}

char jpatchline_get_straightend(object *l)
{
    return object_attr_getchar(l, N().straightend);
}

kiv_err jpatchline_set_straightend(object *l, char c)
{
    return object_attr_setchar(l, N().straightend, c);
}

object *jpatchline_get_nextline(object *l)
{
    return get_obj(l, N().nextline);
}

object *jpatchline_get_wiretap(object *l)
{
    return get_obj(l, N().wiretap);
}

// -------------------------------------------------------- wiretaps

atom_long wiretap_get_id(object *w)
{
    return object_attr_getlong(w, N().id);
}

atom_long wiretap_get_flags(object *w)
{
    return object_attr_getlong(w, N().flags);
}

kiv_err wiretap_set_flags(object *w, atom_long flags)
{
    // The value goes to the attribute whole. A caller changing one bit reads the flags first and
    // passes the combined value.
    return object_attr_setlong(w, N().flags, flags);
}

// ----------------------------------------------------- text fields

object *textfield_get_owner(object *tf)
{
    return get_obj(tf, N().owner);
}

kiv_err textfield_get_textcolor(object *tf, _jrgba *color)
{
    return get_colour(tf, N().textcolor, color);
}

kiv_err textfield_set_textcolor(object *tf, const _jrgba *color)
{
    return set_colour(tf, N().textcolor, color);
}

kiv_err textfield_get_bgcolor(object *tf, _jrgba *color)
{
    return get_colour(tf, N().bgcolor, color);
}

kiv_err textfield_set_bgcolor(object *tf, const _jrgba *color)
{
    return set_colour(tf, N().bgcolor, color);
}

// Values come back in the order left, top, right, bottom. They are read into a local array first,
// so a failed read changes none of the caller's variables. Any pointer may be null: with only top
// given, v[1] is stored and the other three are dropped.
kiv_err textfield_get_textmargins(object *tf, double *left, double *top, double *right,
                                  double *bottom)
{
    double v[4];
    const kiv_err err = get_numbers(tf, N().textmargins, 4, v);
    if (err)
        return err;
    double *out[4] = {left, top, right, bottom};
    for (int i = 0; i < 4; i++)
        if (out[i])
            *out[i] = v[i];
    return 0;
}

kiv_err textfield_set_textmargins(object *tf, double left, double top, double right, double bottom)
{
    // The array order must match the one the getter unpacks. set_numbers converts each value to
    // single precision, so a margin of 0.1 is passed on as about 0.1000000015 and should not be
    // compared exactly with the double that was given.
    const double v[4] = {left, top, right, bottom};
    return set_numbers(tf, N().textmargins, 4, v);
}

// Defines a getter and a setter from one word: it is pasted into both function names and also
// picks the field of Names. A new flag therefore needs a field spelled the same way, or the
// expansion does not compile.
#define KIV_TEXTFIELD_FLAG(name)                                                                   \
    char textfield_get_##name(object *tf)                                                          \
    {                                                                                              \
        return object_attr_getchar(tf, N().name);                                                  \
    }                                                                                              \
    kiv_err textfield_set_##name(object *tf, char c)                                               \
    {                                                                                              \
        return object_attr_setchar(tf, N().name, c);                                               \
    }

// The expansions stand inside the extern "C" block, so these functions get C linkage like the
// handwritten ones. Every value moves as a char, justification included.
KIV_TEXTFIELD_FLAG(editonclick)
KIV_TEXTFIELD_FLAG(selectallonedit)
KIV_TEXTFIELD_FLAG(noactivate)
KIV_TEXTFIELD_FLAG(readonly)
KIV_TEXTFIELD_FLAG(wordwrap)
KIV_TEXTFIELD_FLAG(useellipsis)
KIV_TEXTFIELD_FLAG(autoscroll)
KIV_TEXTFIELD_FLAG(wantsreturn)
KIV_TEXTFIELD_FLAG(wantstab)
KIV_TEXTFIELD_FLAG(underline)
KIV_TEXTFIELD_FLAG(justification)
KIV_TEXTFIELD_FLAG(autofixwidth)

#undef KIV_TEXTFIELD_FLAG

symbol *textfield_get_emptytext(object *tf)
{
    return object_attr_getsym(tf, N().emptytext);
}

kiv_err textfield_set_emptytext(object *tf, symbol *text)
{
    // The text is passed as a symbol, so a caller holding a C string interns it with gensym first.
    return object_attr_setsym(tf, N().emptytext, text);
}

} // extern "C"
