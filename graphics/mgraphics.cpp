// "mgraphics": the drawing interface by message names. Table messages go
// through one dispatch method that checks the count and context, reads the
// numbers, converts relative coordinates and calls the drawing function;
// the other messages read their atoms themselves.
#include "graphics/mgraphics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "box/box.h"
#include "box/fill.h"
#include "data/atomarray.h"
#include "data/hashtab.h"
#include "graphics/limits.h"
#include "graphics/mgraphics_internal.h"
#include "graphics/sketchimage.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kiv.h"

using kiv::as_method;

namespace {

// Null until mgraphics_initclass has finished registering, which makes it the test for whether the
// class exists. mgraphics_new allocates from it.
kivclass *s_class = nullptr;
// Maps a selector symbol to its record in s_records. If it could not be made it stays null; no
// table message is then added and lookups find nothing.
_hashtab *s_table = nullptr;
// The records live as long as the program: the table only points at them.
t_mgraphics_method s_records[MGRAPHICS_TABLE_SIZE];
// Index of the next free record. It only grows, so the addresses handed to the table stay valid.
long s_record_count = 0;
// Hash-table entry flag: the value is plain data, never freed with the
// table.
constexpr long kEntryIsData = 2;

// gensym gives one symbol for one text, so results can be compared by address, as word_index and
// the class name tests do.
symbol *S(const char *s)
{
    return gensym(s);
}

// ------------------------------------------------------------ numbers

bool has_size(const t_mgraphics *x)
{
    // A box-owned object may be asked to convert before its painter set
    // "size": without a drawing area there is nothing to convert into.
    return x->size[0] > 0 && x->size[1] > 0;
}

// Relative space has its origin in the middle, y running from 1 at the top to -1 at the bottom and
// x from -a to a, where a is width over height. At 200 x 100, a is 2: (0, 0) becomes (100, 50) and
// (-2, 1) becomes (0, 0). The caller must have checked has_size, since a zero height or width
// would divide by zero here.
void to_point(const t_mgraphics *x, double *v)
{
    const double w = double(x->size[0]), h = double(x->size[1]), a = w / h;
    v[0] = (v[0] + a) * w / (2 * a);
    v[1] = (1 - v[1]) * h / 2;
}

// One relative unit is half the height on both axes, because w / (2a) equals h / 2. Circles
// therefore stay round: at height 100 a radius of 0.5 is 25 pixels, whatever the width.
void to_length(const t_mgraphics *x, double *v)
{
    v[0] = v[0] * double(x->size[1]) / 2;
}

// A step from the current point has no origin to shift by, only a scale and a flipped y, since
// relative y grows upwards. At height 100, (1, 1) becomes (50, -50).
void to_offset(const t_mgraphics *x, double *v)
{
    const double half = double(x->size[1]) / 2;
    v[0] *= half;
    v[1] *= -half;
}

// Unlike to_offset, y keeps its sign: at height 100, (0, 0.5) becomes (0, 25), towards larger
// pixel y. m_get_matrix undoes exactly this scaling, so the two have to change together.
void to_translation(const t_mgraphics *x, double *v)
{
    const double half = double(x->size[1]) / 2;
    v[0] *= half;
    v[1] *= half;
}

// ------------------------------------------------------------ answers

void answer_doubles(atom *rv, const double *v, long n)
{
    // No answer slot means the sender wants no result, so no array is made that nobody would own.
    if (!rv)
        return;
    // Six is the longest answer, the matrix of m_get_matrix. A caller passing a larger n would
    // write past the end.
    atom out[6];
    for (long i = 0; i < n; i++)
        atom_setfloat(out + i, v[i]);
    if (_atomarray *arr = atomarray_new(n, out))
        atom_setobj(rv, arr);
}

// Used for plain numbers, among them the -1 with which several queries say that they could not
// answer.
void answer_long(atom *rv, long v)
{
    if (rv)
        atom_setlong(rv, v);
}

// A box-owned object starts without a context, as mgraphics_new makes one only when there is no
// box. Messages that call this post an error in that state; the others test x->jgraphics
// themselves and give up quietly or answer a default.
bool context_or_post(t_mgraphics *x)
{
    if (x->jgraphics)
        return true;
    error("mgraphics: no jgraphics context");
    return false;
}

// The class setup comes first because the wrapper classes are looked up by name. The result can be
// null, so callers must still dispose of what they meant to wrap.
object *new_wrapper(const char *cls)
{
    mgraphics_initclass();
    return static_cast<object *>(object_new_typed(S("nobox"), S(cls), 0, nullptr));
}

// Takes over the pattern in every case: it ends up inside a wrapper that goes to the caller, or it
// is destroyed here. Callers must not touch p afterwards. A null pattern leaves rv as it was.
void answer_pattern(atom *rv, t_jpattern *p)
{
    if (!p)
        return;
    auto *o = reinterpret_cast<t_mgraphics_pattern *>(new_wrapper("mgraphics_pattern"));
    // On failure the pattern has not yet been stored in the wrapper, so destroying it and freeing
    // the wrapper are separate steps that do not meet.
    if (!o || !rv) {
        jgraphics_pattern_destroy(p);
        if (o)
            object_free(o);
        return;
    }
    o->pattern = p;
    atom_setobj(rv, o);
}

// ----------------------------------------------------------- dispatch

using F0 = void (*)(t_jgraphics *);
using F1 = void (*)(t_jgraphics *, double);
using F2 = void (*)(t_jgraphics *, double, double);
using F3 = void (*)(t_jgraphics *, double, double, double);
using F4 = void (*)(t_jgraphics *, double, double, double, double);
using F5 = void (*)(t_jgraphics *, double, double, double, double, double);
using F6 = void (*)(t_jgraphics *, double, double, double, double, double, double);

// The table stores each function as a generic method, and calling it through the wrong type is
// undefined, so the count picks the real signature again. It must equal the number of doubles the
// function takes after the context. A count above 6 calls nothing.
void call(method fn, long count, t_jgraphics *g, const double *v)
{
    switch (count) {
    case 0: kiv::fn_cast<F0>(fn)(g); break;
    case 1: kiv::fn_cast<F1>(fn)(g, v[0]); break;
    case 2: kiv::fn_cast<F2>(fn)(g, v[0], v[1]); break;
    case 3: kiv::fn_cast<F3>(fn)(g, v[0], v[1], v[2]); break;
    case 4: kiv::fn_cast<F4>(fn)(g, v[0], v[1], v[2], v[3]); break;
    case 5: kiv::fn_cast<F5>(fn)(g, v[0], v[1], v[2], v[3], v[4]); break;
    case 6: kiv::fn_cast<F6>(fn)(g, v[0], v[1], v[2], v[3], v[4], v[5]); break;
    default: break;
    }
}

// Every table selector lands here, and s tells which one was sent. With relative_coords on and a
// 200 x 100 area, "line_to 0 0" finds a row with count 2, reads {0, 0}, has its hook turn that
// into {100, 50} and calls jgraphics_line_to with it. Errors are posted, not returned: the result
// is 0 on each path.
long mgraphics_dispatch(t_mgraphics *x, symbol *s, long ac, atom *av)
{
    const t_mgraphics_method *m = mgraphics_method_lookup(s);
    if (!m) {
        error("mgraphics: %s is an unrecognized method", s ? s->name : "");
        return 0;
    }
    // Only a lower limit. Extra atoms are ignored for plain functions but still reach a handler,
    // which gets the full ac.
    if (ac < m->count) {
        error("mgraphics: not enough arguments for %s", s->name);
        return 0;
    }
    if (!context_or_post(x))
        return 0;
    // A handler replaces the whole number path below, so no hook runs for it. One that takes
    // coordinates has to convert them itself, as matrix_of does.
    if (m->handler) {
        m->handler(x, s, ac, av);
    } else if (m->fn) {
        // Six matches the highest count in the table and the largest case in call. A row with a
        // higher count would overrun this array.
        double v[6] = {0, 0, 0, 0, 0, 0};
        for (long i = 0; i < m->count; i++)
            v[i] = mgraphics_atom_number(av + i);
        // Hooks rewrite v in place and before the call. Rows without one, such as scale or the
        // colours, take numbers that have no position or length in them.
        if (x->relative_coords && m->hook)
            m->hook(x, v);
        call(m->fn, m->count, x->jgraphics, v);
    }
    // Needs both flags: the row's, set for rectangle, ellipse and rectangle_rounded, and the
    // object's own attribute. It runs after the shape has been added to the path, since filling
    // earlier would miss it.
    if (m->autofill && x->autofill)
        jgraphics_fill(x->jgraphics);
    return 0;
}

// ----------------------------------------------------------- handlers

long h_show_text(t_mgraphics *x, symbol *, long, atom *av)
{
    // The dispatcher has already made sure of a context and of as many atoms as the row's count,
    // so handlers use both without testing again. Calling a handler directly would skip those
    // tests.
    jgraphics_show_text(x->jgraphics, atom_getsym(av)->name);
    return 0;
}

long h_text_path(t_mgraphics *x, symbol *, long, atom *av)
{
    jgraphics_text_path(x->jgraphics, atom_getsym(av)->name);
    return 0;
}

// An atom that yields no pattern leaves the current source in place.
long h_set_source(t_mgraphics *x, symbol *, long, atom *av)
{
    if (t_jpattern *p = mgraphics_pattern_of(av))
        jgraphics_set_source(x->jgraphics, p);
    return 0;
}

// The optional x and y follow the image, and used says where: index 1 normally, index 2 when
// "vrt_matrix" came first. Missing ones are 0.
long h_set_source_surface(t_mgraphics *x, symbol *, long ac, atom *av)
{
    object *made = nullptr;
    long used = 0;
    t_jsurface *surface = mgraphics_image_argument(ac, av, &made, &used);
    if (surface)
        jgraphics_set_source_surface(x->jgraphics, surface, mgraphics_number_at(ac, av, used, 0),
                                     mgraphics_number_at(ac, av, used + 1, 0));
    // Set only when an image object was created for this one message, and then freed even if it
    // gave no surface. Images found by name or passed as objects belong to others and are left
    // alone.
    if (made)
        object_free(made);
    return 0;
}

// An unknown word gives 0, the first entry, so a misspelt cap acts as "butt" and a misspelt join
// as "miter".
long word_index(symbol *s, const char *const *words, long n)
{
    for (long i = 0; i < n; i++)
        if (s == S(words[i]))
            return i;
    return 0;
}

// The position in these arrays is the very number passed to the context's setters and read back by
// m_get_line_cap and m_get_line_join. Reordering the words would change what they select.
const char *const kCaps[] = {"butt", "round", "square"};
const char *const kJoins[] = {"miter", "round", "bevel"};

long h_set_line_cap(t_mgraphics *x, symbol *, long, atom *av)
{
    jgraphics_set_line_cap(x->jgraphics, word_index(atom_getsym(av), kCaps, 3));
    return 0;
}

long h_set_line_join(t_mgraphics *x, symbol *, long, atom *av)
{
    jgraphics_set_line_join(x->jgraphics, word_index(atom_getsym(av), kJoins, 3));
    return 0;
}

// Two zeros switch dashing off. As mgraphics_atom_number reads infinities and NaN as 0, a pair of
// those also gives a solid line.
long h_set_dash(t_mgraphics *x, symbol *, long, atom *av)
{
    double dashes[2] = {mgraphics_atom_number(av), mgraphics_atom_number(av + 1)};
    if (dashes[0] == 0 && dashes[1] == 0)
        jgraphics_set_dash(x->jgraphics, nullptr, 0, 0);
    else
        jgraphics_set_dash(x->jgraphics, dashes, 2, 0);
    return 0;
}

// The fallbacks spell the identity matrix, in the order xx, yx, xy, yy, x0, y0. In relative mode
// only the last two are converted, because the other four are plain factors: at height 100, x0 =
// 0.5 becomes 25 while a scale of 2 stays 2.
t_jmatrix matrix_of(t_mgraphics *x, long ac, atom *av)
{
    t_jmatrix m;
    jgraphics_matrix_init(&m, mgraphics_number_at(ac, av, 0, 1), mgraphics_number_at(ac, av, 1, 0),
                          mgraphics_number_at(ac, av, 2, 0), mgraphics_number_at(ac, av, 3, 1), mgraphics_number_at(ac, av, 4, 0),
                          mgraphics_number_at(ac, av, 5, 0));
    if (x->relative_coords && has_size(x)) {
        double t[2] = {m.x0, m.y0};
        to_translation(x, t);
        m.x0 = t[0];
        m.y0 = t[1];
    }
    return m;
}

long h_transform(t_mgraphics *x, symbol *, long ac, atom *av)
{
    const t_jmatrix m = matrix_of(x, ac, av);
    jgraphics_transform(x->jgraphics, &m);
    return 0;
}

long h_set_matrix(t_mgraphics *x, symbol *, long ac, atom *av)
{
    const t_jmatrix m = matrix_of(x, ac, av);
    jgraphics_set_matrix(x->jgraphics, &m);
    return 0;
}

// ---------------------------------------------------- direct messages

void m_init(t_mgraphics *x)
{
    // Reverses the two defaults that mgraphics_new sets, and leaves autofill and relative_coords
    // alone.
    x->autosketch = 0;
    x->autopaint = 1;
}

// The answer slot is checked before the path is copied, so a copy is never made without a taker.
// The wrapper then owns it; if no wrapper can be made, the copy is destroyed here.
kiv_err m_copy_path(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    if (!x->jgraphics || !rv)
        return 0;
    t_jpath *p = jgraphics_copy_path(x->jgraphics);
    auto *o = reinterpret_cast<t_mgraphics_path *>(new_wrapper("mgraphics_path"));
    if (!o) {
        jgraphics_path_destroy(p);
        return 0;
    }
    o->path = p;
    atom_setobj(rv, o);
    return 0;
}

kiv_err m_append_path(t_mgraphics *x, symbol *, long ac, atom *av)
{
    if (!x->jgraphics || ac < 1 || atom_gettype(av) != A_OBJ)
        return 0;
    auto *o = static_cast<object *>(atom_getobj(av));
    // Any object can arrive in the atom, and the cast below is only valid for this class, so the
    // class name is compared first. Other objects are ignored.
    if (o && object_classname(o) == S("mgraphics_path")) {
        if (t_jpath *p = reinterpret_cast<t_mgraphics_path *>(o)->path)
            jgraphics_append_path(x->jgraphics, p);
    }
    return 0;
}

// The context works in pixels, so the point is converted on the way out. At 200 x 100 in relative
// mode, pixel (100, 50) is answered as (0, 0).
kiv_err m_get_current_point(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    if (!context_or_post(x))
        return 0;
    double v[2] = {0, 0};
    jgraphics_get_current_point(x->jgraphics, v, v + 1);
    mgraphics_relative_answer(x, v, v + 1);
    answer_doubles(rv, v, 2);
    return 0;
}

// The font name comes first, then at most two words in either order: "name bold italic" and "name
// italic bold" do the same. Unknown words are skipped and atoms after the third are not looked at.
kiv_err m_select_font_face(t_mgraphics *x, symbol *, long ac, atom *av)
{
    if (!x->jgraphics || ac < 1)
        return 0;
    long slant = JGRAPHICS_FONT_SLANT_NORMAL, weight = JGRAPHICS_FONT_WEIGHT_NORMAL;
    for (long i = 1; i < std::min(ac, 3L); i++) {
        symbol *w = atom_getsym(av + i);
        if (w == S("italic"))
            slant = JGRAPHICS_FONT_SLANT_ITALIC;
        else if (w == S("bold"))
            weight = JGRAPHICS_FONT_WEIGHT_BOLD;
    }
    jgraphics_select_font_face(x->jgraphics, atom_getsym(av)->name, slant, weight);
    return 0;
}

// Without a context the answer is the number -1 in place of an array of three, so a caller has to
// look at the type before indexing.
kiv_err m_font_extents(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    if (!x->jgraphics) {
        answer_long(rv, -1);
        return 0;
    }
    t_jgraphics_font_extents e{};
    jgraphics_font_extents(x->jgraphics, &e);
    const double v[3] = {e.ascent, e.descent, e.height};
    answer_doubles(rv, v, 3);
    return 0;
}

// Answers an array of width and height, or the number -1 if there is no context or no text to
// measure.
kiv_err m_text_measure(t_mgraphics *x, symbol *, long ac, atom *av, atom *rv)
{
    if (!x->jgraphics || ac < 1) {
        answer_long(rv, -1);
        return 0;
    }
    double v[2] = {0, 0};
    jgraphics_text_measure(x->jgraphics, atom_getsym(av)->name, v, v + 1);
    answer_doubles(rv, v, 2);
    return 0;
}

// The name list from jfont_getfontlist is released here on both paths; only the list is freed, not
// the symbols in it. If the temporary atom buffer cannot be had, rv is left untouched.
kiv_err m_getfontlist(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    long count = 0;
    symbol **names = nullptr;
    jfont_getfontlist(&count, &names);
    if (count <= 0 || !names) {
        sysmem_freeptr(names);
        object_error(&x->ob, "no fonts available");
        answer_long(rv, -1);
        return 0;
    }
    // Caps the answer, and with it the buffer below, however many fonts are installed.
    const long n = std::min<long>(count, MGRAPHICS_FONTLIST_MAX);
    atom *out = static_cast<atom *>(sysmem_newptr(n * long(sizeof(atom))));
    if (out) {
        for (long i = 0; i < n; i++)
            atom_setsym(out + i, names[i]);
        // An array that cannot be handed over, because there is no answer slot, is freed at once.
        if (_atomarray *arr = atomarray_new(n, out); arr && rv)
            atom_setobj(rv, arr);
        else if (arr)
            object_free(arr);
        sysmem_freeptr(out);
    }
    sysmem_freeptr(names);
    return 0;
}

// Alpha falls back to 1 and the colours to 0, so no arguments at all give opaque black. No context
// is needed, as the object is not used.
kiv_err m_pattern_create_rgba(t_mgraphics *, symbol *, long ac, atom *av, atom *rv)
{
    answer_pattern(rv, jgraphics_pattern_create_rgba(mgraphics_number_at(ac, av, 0, 0), mgraphics_number_at(ac, av, 1, 0),
                                                     mgraphics_number_at(ac, av, 2, 0), mgraphics_number_at(ac, av, 3, 1)));
    return 0;
}

// The object is not consulted here or in the radial form, so coordinates are taken as given
// whatever relative_coords says.
kiv_err m_pattern_create_linear(t_mgraphics *, symbol *, long ac, atom *av, atom *rv)
{
    answer_pattern(rv,
                   jgraphics_pattern_create_linear(mgraphics_number_at(ac, av, 0, 0), mgraphics_number_at(ac, av, 1, 0),
                                                   mgraphics_number_at(ac, av, 2, 0), mgraphics_number_at(ac, av, 3, 0)));
    return 0;
}

kiv_err m_pattern_create_radial(t_mgraphics *, symbol *, long ac, atom *av, atom *rv)
{
    answer_pattern(rv, jgraphics_pattern_create_radial(
                           mgraphics_number_at(ac, av, 0, 0), mgraphics_number_at(ac, av, 1, 0), mgraphics_number_at(ac, av, 2, 0),
                           mgraphics_number_at(ac, av, 3, 0), mgraphics_number_at(ac, av, 4, 0), mgraphics_number_at(ac, av, 5, 0)));
    return 0;
}

// The pattern is made while the image object that supplied the surface still exists; a temporary
// one is freed only afterwards.
kiv_err m_pattern_create_for_surface(t_mgraphics *, symbol *, long ac, atom *av, atom *rv)
{
    object *made = nullptr;
    long used = 0;
    if (t_jsurface *s = mgraphics_image_argument(ac, av, &made, &used))
        answer_pattern(rv, jgraphics_pattern_create_for_surface(s));
    if (made)
        object_free(made);
    return 0;
}

// The group is popped even if nobody wants the result, which keeps pushes and pops balanced;
// answer_pattern then destroys the unwanted pattern.
kiv_err m_pop_group(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    if (x->jgraphics)
        answer_pattern(rv, jgraphics_pop_group(x->jgraphics));
    return 0;
}

kiv_err m_get_matrix(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    if (!context_or_post(x))
        return 0;
    t_jmatrix m;
    jgraphics_get_matrix(x->jgraphics, &m);
    // The same order as matrix_of reads, so an answer can be sent straight back with "set_matrix".
    double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    // Undoes to_translation: at height 100 an offset of 25 pixels is answered as 0.5.
    if (x->relative_coords && has_size(x)) {
        v[4] *= 2.0 / double(x->size[1]);
        v[5] *= 2.0 / double(x->size[1]);
    }
    answer_doubles(rv, v, 6);
    return 0;
}

// Shared by both directions. Relative input becomes pixels, goes through the context's matrix and
// is made relative again. At 200 x 100 with a translation of 10 pixels in x, (0, 0) becomes (100,
// 50), then (110, 50) in device space, and is answered as (0.2, 0).
kiv_err convert_point(t_mgraphics *x, long ac, atom *av, atom *rv, bool to_device)
{
    if (!context_or_post(x))
        return 0;
    double v[2] = {mgraphics_number_at(ac, av, 0, 0), mgraphics_number_at(ac, av, 1, 0)};
    if (x->relative_coords && has_size(x))
        to_point(x, v);
    if (to_device)
        jgraphics_user_to_device(x->jgraphics, v, v + 1);
    else
        jgraphics_device_to_user(x->jgraphics, v, v + 1);
    mgraphics_relative_answer(x, v, v + 1);
    answer_doubles(rv, v, 2);
    return 0;
}

kiv_err m_user_to_device(t_mgraphics *x, symbol *, long ac, atom *av, atom *rv)
{
    return convert_point(x, ac, av, rv, true);
}

kiv_err m_device_to_user(t_mgraphics *x, symbol *, long ac, atom *av, atom *rv)
{
    return convert_point(x, ac, av, rv, false);
}

kiv_err m_get_line_cap(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    const long cap = x->jgraphics ? jgraphics_get_line_cap(x->jgraphics) : 0;
    // The range test keeps an unexpected value from indexing outside the three words; such a
    // value, like a missing context, reads as "butt".
    if (rv)
        atom_setsym(rv, S(kCaps[cap >= 0 && cap < 3 ? cap : 0]));
    return 0;
}

// Works like m_get_line_cap, with "miter" as the answer when there is no context.
kiv_err m_get_line_join(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    const long join = x->jgraphics ? jgraphics_get_line_join(x->jgraphics) : 0;
    if (rv)
        atom_setsym(rv, S(kJoins[join >= 0 && join < 3 ? join : 0]));
    return 0;
}

// No context is answered with -1.0, so the result is a float either way.
kiv_err m_get_line_width(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    if (rv)
        atom_setfloat(rv, x->jgraphics ? jgraphics_get_line_width(x->jgraphics) : -1.0);
    return 0;
}

// Answers 1 inside and 0 outside; -1 means that the question could not be put, for want of
// arguments or of a context. Callers should therefore not treat every non-zero answer as a hit.
kiv_err m_in_fill(t_mgraphics *x, symbol *, long ac, atom *av, atom *rv)
{
    if (ac < 2) {
        error("mgraphics: in_fill needs x and y args");
        answer_long(rv, -1);
        return 0;
    }
    if (!x->jgraphics) {
        answer_long(rv, -1);
        return 0;
    }
    double v[2] = {mgraphics_atom_number(av), mgraphics_atom_number(av + 1)};
    // The same conversion as for "line_to" and the like, so a test point lines up with a path
    // given in relative coordinates.
    if (x->relative_coords && has_size(x))
        to_point(x, v);
    answer_long(rv, jgraphics_in_fill(x->jgraphics, v[0], v[1]) ? 1 : 0);
    return 0;
}

kiv_err m_fill_extents(t_mgraphics *x, symbol *, long, atom *, atom *rv)
{
    if (!context_or_post(x))
        return 0;
    double v[4] = {0, 0, 0, 0};
    jgraphics_fill_extents(x->jgraphics, v, v + 1, v + 2, v + 3);
    // The two corners are converted one by one. Because y flips, the first relative y is the
    // larger one: at 200 x 100 the pixel corners (0, 0) and (200, 100) are answered as (-2, 1) and
    // (2, -1).
    mgraphics_relative_answer(x, v, v + 1);
    mgraphics_relative_answer(x, v + 2, v + 3);
    answer_doubles(rv, v, 4);
    return 0;
}

kiv_err m_image_surface_draw(t_mgraphics *x, symbol *, long ac, atom *av)
{
    if (!x->jgraphics)
        return 0;
    object *made = nullptr;
    long used = 0;
    t_jsurface *s = mgraphics_image_argument(ac, av, &made, &used);
    if (s) {
        // The numbers after the image: a source rectangle, then a
        // destination; "vrt_matrix" before the image is not counted.
        atom *rest = av + used;
        // Counts the image as one plus the numbers after it. An image with eight numbers has ac 9
        // and used 1, so n is 9; with "vrt_matrix" in front ac is 10 and used 2, and n is 9 again.
        const long n = ac - used + 1;
        _jrect src{0, 0, double(jgraphics_image_surface_get_width(s)),
                   double(jgraphics_image_surface_get_height(s))};
        // A rectangle counts only when complete: with three numbers after the image, the whole
        // image remains the source.
        if (n >= 5)
            src = _jrect{mgraphics_atom_number(rest), mgraphics_atom_number(rest + 1),
                         mgraphics_atom_number(rest + 2), mgraphics_atom_number(rest + 3)};
        _jrect dst = src;
        if (n >= 9) {
            double d[4] = {mgraphics_atom_number(rest + 4), mgraphics_atom_number(rest + 5),
                           mgraphics_atom_number(rest + 6), mgraphics_atom_number(rest + 7)};
            // A given destination is a place in the drawing, so it follows relative_coords. The
            // source given with it stays in pixels of the image.
            if (x->relative_coords && has_size(x))
                mgraphics_relative_rect(x, d);
            dst = _jrect{d[0], d[1], d[2], d[3]};
        } else if (x->relative_coords && has_size(x)) {
            double d[4] = {dst.x, dst.y, dst.width, dst.height};
            mgraphics_relative_rect(x, d);
            dst = _jrect{d[0], d[1], d[2], d[3]};
        }
        jgraphics_image_surface_draw(x->jgraphics, s, src, dst);
    }
    // The surface came from this object, so it has to outlive the draw call above.
    if (made)
        object_free(made);
    return 0;
}

// Only the image is read; numbers after it have no effect.
kiv_err m_image_surface_draw_fast(t_mgraphics *x, symbol *, long ac, atom *av)
{
    if (!x->jgraphics)
        return 0;
    object *made = nullptr;
    long used = 0;
    if (t_jsurface *s = mgraphics_image_argument(ac, av, &made, &used))
        jgraphics_image_surface_draw_fast(x->jgraphics, s);
    if (made)
        object_free(made);
    return 0;
}

// Takes an existing mgraphics_svg object, or else builds a temporary one from the first atom. Only
// the temporary one is freed at the end.
kiv_err m_svg_render(t_mgraphics *x, symbol *, long ac, atom *av)
{
    if (!x->jgraphics || ac < 1)
        return 0;
    object *svg = nullptr;
    object *made = nullptr;
    if (atom_gettype(av) == A_OBJ && atom_getobj(av) &&
        object_classname(static_cast<object *>(atom_getobj(av))) == S("mgraphics_svg")) {
        svg = static_cast<object *>(atom_getobj(av));
    } else {
        mgraphics_initclass();
        made = static_cast<object *>(object_new_typed(S("nobox"), S("mgraphics_svg"), 1, av));
        svg = made;
    }
    if (svg) {
        auto *o = reinterpret_cast<t_mgraphics_svg *>(svg);
        t_jsvg *drawing = o->drawing;
        t_jsvg *remapped = nullptr;
        // With a remap attached, a recoloured copy is made for each render, and the stored drawing
        // is not changed. If no copy comes back, the original colours are drawn.
        if (drawing && o->remap) {
            jsvg_remap_perform(o->remap, &remapped);
            if (remapped)
                drawing = remapped;
        }
        if (drawing) {
            // Five atoms are the drawing and a full rectangle; a sixth is the opacity, 1 if
            // absent. With fewer, the drawing is rendered without a rectangle.
            if (ac >= 5) {
                _jrect r{mgraphics_atom_number(av + 1), mgraphics_atom_number(av + 2),
                         mgraphics_atom_number(av + 3), mgraphics_atom_number(av + 4)};
                jgraphics_draw_jsvg(x->jgraphics, drawing, &r, mgraphics_number_at(ac, av, 5, 1));
            } else {
                jsvg_render(drawing, x->jgraphics);
            }
        }
        // Only the copy is released. o->drawing still belongs to the svg object.
        jsvg_destroy(remapped);
    }
    if (made)
        object_free(made);
    return 0;
}

kiv_err m_attr_setfill(t_mgraphics *x, symbol *, long ac, atom *av)
{
    if (!x->box || !x->jgraphics || ac < 1)
        return 0;
    symbol *name = atom_getsym(av);
    if (name == S(""))
        return 0;
    // Missing numbers make the rectangle cover the whole area: origin 0, 0 and the object's width
    // and height.
    _jrect r{mgraphics_number_at(ac, av, 1, 0), mgraphics_number_at(ac, av, 2, 0),
             mgraphics_number_at(ac, av, 3, double(x->size[0])), mgraphics_number_at(ac, av, 4, double(x->size[1]))};
    // The context keeps its own reference to the source it is given.
    jgraphics_pattern_destroy(jgraphics_attr_setfill(x->box, x->jgraphics, name, &r));
    return 0;
}

void m_redraw(t_mgraphics *x)
{
    // The owner may be an object without a visible box, for which the cast to _jbox would be
    // wrong.
    if (x->box && jbox_isbox(x->box))
        jbox_redraw(reinterpret_cast<_jbox *>(x->box));
}

// Lets a script have its box's own paint method draw into the current context. It needs the box, a
// context and a view, and does nothing if one is absent.
void m_parentpaint(t_mgraphics *x)
{
    if (!x->box || !x->jgraphics || !x->view)
        return;
    // A paint method that sends "parentpaint" again would recurse until
    // the stack ran out.
    if (x->painting) {
        // Posted once: the mark is not cleared in this method, so a script that re-enters on every
        // repaint does not fill the console.
        if (!x->reentry_posted)
            error("mgraphics: parentpaint re-entered");
        x->reentry_posted = 1;
        return;
    }
    method paint = zgetfn(x->box, S("paint"));
    if (!paint)
        return;
    // Must be set before the call and cleared after it, as this flag is all that stops the
    // recursion.
    x->painting = 1;
    // Kept in a local so that save and restore act on the same context even if the paint method
    // changes x->jgraphics. The pair keeps the parent's changes to colour, matrix and so on from
    // reaching the script.
    t_jgraphics *g = x->jgraphics;
    jgraphics_save(g);
    paint(x->box, x->view);
    jgraphics_restore(g);
    x->painting = 0;
}

void m_clear_surface(t_mgraphics *x)
{
    // mgraphics_new makes a surface only for an object without a box, so for a box-owned one this
    // normally does nothing.
    if (x->surface)
        jgraphics_image_surface_clear(x->surface, 0, 0, int(x->size[0]), int(x->size[1]));
}

// Hands out a raw surface pointer. It is registered as A_CANT, so C code can call it but a typed
// message cannot.
void *m_get_surface_private(t_mgraphics *x)
{
    return x->jgraphics ? jgraphics_get_target(x->jgraphics) : nullptr;
}

// ------------------------------------------------------------ life

long side_of(long ac, atom *av, long i, long fallback)
{
    if (i >= ac)
        return fallback;
    // The test is written as a negation so that NaN, which fails every comparison, also gives 1.
    // Clamping comes before the cast because converting a double too large for a long is
    // undefined. 0.5 gives 1, 300.7 gives 300 and 1e9 gives 16384.
    const double d = atom_getfloat(av + i);
    if (!(d >= 1))
        return 1;
    return d > kiv::graphics::limits::kImageMaxSide ? kiv::graphics::limits::kImageMaxSide : long(d);
}

// Makes one of two kinds. Given an object as first argument, it belongs to that box and starts
// with no surface, context or size of its own. Otherwise it owns an image surface of the requested
// size and can be drawn on at once.
void *mgraphics_new(symbol *, long ac, atom *av)
{
    mgraphics_initclass();
    object *box = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av))
                                                              : nullptr;
    long w = 64, h = 64;
    // The second side falls back to the first, so "200" means 200 x 200; no arguments mean 64 x
    // 64.
    if (!box && ac > 0 && av) {
        w = side_of(ac, av, 0, 64);
        h = side_of(ac, av, 1, w);
    }
    // Each side is already clamped, but their product can still be too big: 16384 x 4096 is
    // exactly 2^26 pixels and passes, 16384 x 16384 is refused.
    if (!box && !kiv::graphics::limits::image_size_allowed(w, h)) {
        error("mgraphics: size %ld x %ld too large", w, h);
        return nullptr;
    }
    auto *x = reinterpret_cast<t_mgraphics *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->autosketch = 1;
    x->autopaint = 0;
    x->autofill = 0;
    x->relative_coords = 0;
    x->box = box;
    if (!box) {
        x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
        // If the surface cannot be made the object still exists with a null context, a state the
        // drawing messages test for.
        x->jgraphics = x->surface ? jgraphics_create(x->surface) : nullptr;
        x->size[0] = w;
        x->size[1] = h;
    }
    return x;
}

void mgraphics_free(t_mgraphics *x)
{
    // With a box, the context was not created by mgraphics_new and is not this object's to
    // destroy.
    if (x->box)
        return;
    // The context goes before the surface it draws on.
    jgraphics_destroy(x->jgraphics);
    x->jgraphics = nullptr;
    jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
}

// One row of the message table. It uses either fn, perhaps with a hook, or a handler; the
// dispatcher looks at the handler first.
struct TableRow {
    const char *selector;
    method fn;
    // Turns relative numbers into pixels in place; null where the numbers are not coordinates.
    mgraphics_hook hook;
    mgraphics_handler handler;
    // The fewest atoms accepted. For rows with fn it is also the exact number of doubles passed
    // on, so it must match that function's signature.
    long count;
    long autofill;
};

// Drops the function's type so that one table can hold them all. From here on the compiler cannot
// check a row's count against the function, so a wrong count would make call use the wrong
// signature.
template <typename F>
method fn(F f)
{
    return as_method(f);
}

// The rows may live on the stack, since their values are copied into s_records. To add a message,
// add a row and raise MGRAPHICS_TABLE_SIZE with it.
void build_table(kivclass *c)
{
    const TableRow rows[] = {
        {"new_path", fn(jgraphics_new_path), nullptr, nullptr, 0, 0},
        {"close_path", fn(jgraphics_close_path), nullptr, nullptr, 0, 0},
        {"identity_matrix", fn(jgraphics_identity_matrix), nullptr, nullptr, 0, 0},
        {"save", fn(jgraphics_save), nullptr, nullptr, 0, 0},
        {"restore", fn(jgraphics_restore), nullptr, nullptr, 0, 0},
        {"push_group", fn(jgraphics_push_group), nullptr, nullptr, 0, 0},
        {"pop_group_to_source", fn(jgraphics_pop_group_to_source), nullptr, nullptr, 0, 0},
        {"fill", fn(jgraphics_fill), nullptr, nullptr, 0, 0},
        {"fill_preserve", fn(jgraphics_fill_preserve), nullptr, nullptr, 0, 0},
        {"paint", fn(jgraphics_paint), nullptr, nullptr, 0, 0},
        {"stroke", fn(jgraphics_stroke), nullptr, nullptr, 0, 0},
        {"stroke_preserve", fn(jgraphics_stroke_preserve), nullptr, nullptr, 0, 0},
        {"set_font_size", fn(jgraphics_set_font_size), nullptr, nullptr, 1, 0},
        {"rotate", fn(jgraphics_rotate), nullptr, nullptr, 1, 0},
        {"fill_with_alpha", fn(jgraphics_fill_with_alpha), nullptr, nullptr, 1, 0},
        {"fill_preserve_with_alpha", fn(jgraphics_fill_preserve_with_alpha), nullptr, nullptr, 1, 0},
        {"paint_with_alpha", fn(jgraphics_paint_with_alpha), nullptr, nullptr, 1, 0},
        {"stroke_with_alpha", fn(jgraphics_stroke_with_alpha), nullptr, nullptr, 1, 0},
        {"stroke_preserve_with_alpha", fn(jgraphics_stroke_preserve_with_alpha), nullptr, nullptr, 1,
         0},
        {"scale", fn(jgraphics_scale), nullptr, nullptr, 2, 0},
        {"set_source_rgb", fn(jgraphics_set_source_rgb), nullptr, nullptr, 3, 0},
        {"set_source_rgba", fn(jgraphics_set_source_rgba), nullptr, nullptr, 4, 0},
        {"scale_source_rgba", fn(jgraphics_scale_source_rgba), nullptr, nullptr, 4, 0},
        {"translate_source_rgba", fn(jgraphics_translate_source_rgba), nullptr, nullptr, 4, 0},
        {"path_roundcorners", fn(jgraphics_path_roundcorners), mgraphics_relative_length, nullptr, 1,
         0},
        {"set_line_width", fn(jgraphics_set_line_width), mgraphics_relative_length, nullptr, 1, 0},
        {"move_to", fn(jgraphics_move_to), mgraphics_relative_point, nullptr, 2, 0},
        {"line_to", fn(jgraphics_line_to), mgraphics_relative_point, nullptr, 2, 0},
        {"rel_move_to", fn(jgraphics_rel_move_to), mgraphics_relative_offset, nullptr, 2, 0},
        {"rel_line_to", fn(jgraphics_rel_line_to), mgraphics_relative_offset, nullptr, 2, 0},
        {"translate", fn(jgraphics_translate), mgraphics_relative_translation, nullptr, 2, 0},
        {"arc", fn(jgraphics_arc), mgraphics_relative_arc, nullptr, 5, 0},
        {"arc_negative", fn(jgraphics_arc_negative), mgraphics_relative_arc, nullptr, 5, 0},
        {"ovalarc", fn(jgraphics_ovalarc), mgraphics_relative_ovalarc, nullptr, 6, 0},
        {"curve_to", fn(jgraphics_curve_to), mgraphics_relative_curve, nullptr, 6, 0},
        {"rel_curve_to", fn(jgraphics_rel_curve_to), mgraphics_relative_rel_curve, nullptr, 6, 0},
        {"rectangle", fn(jgraphics_rectangle), mgraphics_relative_rect, nullptr, 4, 1},
        {"ellipse", fn(jgraphics_ellipse), mgraphics_relative_rect, nullptr, 4, 1},
        {"rectangle_rounded", fn(jgraphics_rectangle_rounded), mgraphics_relative_rounded_rect,
         nullptr, 6, 1},
        {"show_text", nullptr, nullptr, h_show_text, 1, 0},
        {"text_path", nullptr, nullptr, h_text_path, 1, 0},
        {"set_source", nullptr, nullptr, h_set_source, 1, 0},
        {"set_source_surface", nullptr, nullptr, h_set_source_surface, 1, 0},
        {"set_line_cap", nullptr, nullptr, h_set_line_cap, 1, 0},
        {"set_line_join", nullptr, nullptr, h_set_line_join, 1, 0},
        {"set_dash", nullptr, nullptr, h_set_dash, 2, 0},
        {"transform", nullptr, nullptr, h_transform, 6, 0},
        {"set_matrix", nullptr, nullptr, h_set_matrix, 6, 0},
    };
    // Without this, rows beyond the size of s_records would be dropped silently at run time.
    static_assert(sizeof rows / sizeof rows[0] == MGRAPHICS_TABLE_SIZE, "the table's 48 messages");
    for (const TableRow &r : rows)
        mgraphics_add_jgraphics_method(c, r.fn, r.hook, r.handler, r.selector, r.count, r.autofill);
}

} // namespace

extern "C" {

// Every coordinate read from a message by the dispatcher comes through here, so the drawing
// functions do not get infinities or NaN from it.
double mgraphics_atom_number(const atom *a)
{
    const double v = atom_getfloat(a);
    uint64_t bits = 0;
    // Copying the bytes is the defined way to see a double's bits; a pointer cast would break the
    // aliasing rules.
    std::memcpy(&bits, &v, sizeof bits);
    // The shift leaves the sign and the 11 exponent bits, and the mask drops the sign: both 1.0
    // and -1.0 give 1023, well inside the accepted range.
    const unsigned exponent = unsigned(bits >> 52) & 0x7ff;
    // The smallest and largest exponents: subnormals, the smallest normal
    // numbers, the largest ones, infinities and NaN all read as 0.
    if (v != 0 && (exponent <= 1 || exponent >= 2046))
        return 0;
    return v;
}

// This and the functions after it have the hook signature. They test for a drawing area but not
// relative_coords, which is up to the caller, and leave the numbers unchanged when there is no
// area.
void mgraphics_relative_point(t_mgraphics *x, double *v)
{
    if (has_size(x))
        to_point(x, v);
}

void mgraphics_relative_length(t_mgraphics *x, double *v)
{
    if (has_size(x))
        to_length(x, v);
}

void mgraphics_relative_offset(t_mgraphics *x, double *v)
{
    if (has_size(x))
        to_offset(x, v);
}

void mgraphics_relative_translation(t_mgraphics *x, double *v)
{
    if (has_size(x))
        to_translation(x, v);
}

// Centre and radius are converted; the two angles in v[3] and v[4] stay as they are.
void mgraphics_relative_arc(t_mgraphics *x, double *v)
{
    if (!has_size(x))
        return;
    to_point(x, v);
    to_length(x, v + 2);
}

// Two radii here, so the angles sit in v[4] and v[5] and are left alone.
void mgraphics_relative_ovalarc(t_mgraphics *x, double *v)
{
    if (!has_size(x))
        return;
    to_point(x, v);
    to_length(x, v + 2);
    to_length(x, v + 3);
}

// Three absolute points: two control points and the end.
void mgraphics_relative_curve(t_mgraphics *x, double *v)
{
    if (!has_size(x))
        return;
    for (int i = 0; i < 3; i++)
        to_point(x, v + 2 * i);
}

// All three pairs are steps from the current point, so they are scaled without moving the origin.
void mgraphics_relative_rel_curve(t_mgraphics *x, double *v)
{
    if (!has_size(x))
        return;
    for (int i = 0; i < 3; i++)
        to_offset(x, v + 2 * i);
}

// A position, then width and height. At 200 x 100, {-1, 0.5, 1, 1} becomes {50, 25, 50, 50}. The
// position is the top left corner, as the height extends downwards in pixels.
void mgraphics_relative_rect(t_mgraphics *x, double *v)
{
    if (!has_size(x))
        return;
    to_point(x, v);
    to_length(x, v + 2);
    to_length(x, v + 3);
}

// As for a plain rectangle, with the two corner sizes in v[4] and v[5] scaled as lengths too.
void mgraphics_relative_rounded_rect(t_mgraphics *x, double *v)
{
    if (!has_size(x))
        return;
    to_point(x, v);
    for (int i = 2; i < 6; i++)
        to_length(x, v + i);
}

// The inverse of to_point: at 200 x 100, pixel (50, 25) is answered as (-1, 0.5). It tests
// relative_coords itself, so queries can call it in either mode.
void mgraphics_relative_answer(t_mgraphics *x, double *px, double *py)
{
    if (!x->relative_coords || !has_size(x))
        return;
    const double w = double(x->size[0]), h = double(x->size[1]), a = w / h;
    *px = 2 * a * *px / w - a;
    *py = 1 - 2 * *py / h;
}

// Finds the surface for an image given as a registered matrix name, a file name or an object,
// optionally after the word "vrt_matrix". used receives the number of atoms taken, so callers can
// find the numbers that follow. made receives an object the caller must free, once it is done with
// the surface.
t_jsurface *mgraphics_image_argument(long ac, atom *av, object **made, long *used)
{
    *made = nullptr;
    *used = 0;
    // Both outputs are set before this first exit, so callers may test made whatever is returned.
    if (ac < 1 || !av)
        return nullptr;
    long first = 0;
    if (atom_gettype(av) == A_SYM && atom_getsym(av) == S("vrt_matrix"))
        first = 1;
    // "vrt_matrix" with nothing after it names no image.
    if (first >= ac)
        return nullptr;
    *used = first + 1;
    object *image = nullptr;
    if (atom_gettype(av + first) == A_SYM) {
        symbol *name = atom_getsym(av + first);
        // A named matrix only where the matrix library is there; otherwise
        // the name is an image file.
        if (obex_vrt_init())
            image = static_cast<object *>(object_findregistered(S("vortil"), name));
        if (!image) {
            sketch_image_init();
            *made = static_cast<object *>(object_new_typed(S("nobox"), S("sketch_image"), 1, av + first));
            image = *made;
        }
    } else if (atom_gettype(av + first) == A_OBJ) {
        image = static_cast<object *>(atom_getobj(av + first));
    }
    // An object without this method is refused before it is called. made may be set even though
    // null is returned here, which is why callers free it apart from testing the surface.
    if (!image || !zgetfn(image, S("get_image_surface")))
        return nullptr;
    return static_cast<t_jsurface *>(object_method(image, S("get_image_surface")));
}

// The record returned points into s_records: it must not be freed, and it stays valid as long as
// the program runs.
const t_mgraphics_method *mgraphics_method_lookup(symbol *selector)
{
    if (!s_table || !selector)
        return nullptr;
    void *found = nullptr;
    if (hashtab_lookup(s_table, selector, &found) != 0)
        return nullptr;
    return static_cast<const t_mgraphics_method *>(found);
}

void mgraphics_add_jgraphics_method(kivclass *c, method f, mgraphics_hook hook,
                                    mgraphics_handler handler, const char *selector, long count,
                                    long autofill)
{
    // Without a table or a free record the selector is not added to the class at all.
    if (!s_table || s_record_count >= MGRAPHICS_TABLE_SIZE)
        return;
    t_mgraphics_method &r = s_records[s_record_count++];
    r = t_mgraphics_method{S(selector), f, hook, handler, count, autofill};
    // The key is the symbol's address, so the lookup with the incoming selector needs no text
    // comparison.
    hashtab_storeflags(s_table, r.selector, &r, kEntryIsData);
    // Each selector gets the same method. A_GIMME passes the atoms on unchecked, which leaves the
    // counting to the dispatcher.
    class_addmethod(c, as_method(mgraphics_dispatch), selector, A_GIMME, 0);
}

// Can be called any number of times, and is called ahead of each use that needs the classes. Only
// the first successful call does any work.
void mgraphics_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("mgraphics", as_method(mgraphics_new), as_method(mgraphics_free),
                            sizeof(t_mgraphics), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_mgraphics, obex));
    for (const char *name : {"autosketch", "autopaint", "autofill", "relative_coords"}) {
        // The last branch takes any name not tested before it, so a fifth name in the list needs a
        // branch of its own or it would share the relative_coords field.
        const long at = !std::strcmp(name, "autosketch")  ? long(offsetof(t_mgraphics, autosketch))
                        : !std::strcmp(name, "autopaint") ? long(offsetof(t_mgraphics, autopaint))
                        : !std::strcmp(name, "autofill")  ? long(offsetof(t_mgraphics, autofill))
                                                          : long(offsetof(t_mgraphics, relative_coords));
        class_addattr(c, attr_offset_new(name, S("long"), 0, nullptr, nullptr, at));
    }
    // These attributes hold raw pointers, which a user must be able neither to read nor to
    // replace. "size" below is left open.
    const long hidden = ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    class_addattr(c, attr_offset_new("jgraphics", S("object"), hidden, nullptr, nullptr,
                                     long(offsetof(t_mgraphics, jgraphics))));
    class_addattr(c, attr_offset_array_new("size", S("long"), 2, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_mgraphics, size))));
    class_addattr(c, attr_offset_new("view", S("object"), hidden, nullptr, nullptr,
                                     long(offsetof(t_mgraphics, view))));

    s_table = hashtab_new(MGRAPHICS_TABLE_SLOTS);
    if (s_table)
        hashtab_flags(s_table, kEntryIsData);
    // Has to follow the creation of s_table, or every row would be turned away.
    build_table(c);

    class_addmethod(c, as_method(m_init), "init", A_NOTHING, 0);
    struct Entry {
        const char *name;
        method f;
    };
    // These methods take a final rv argument for their result, which A_GIMMEBACK supplies.
    const Entry answers[] = {
        {"copy_path", as_method(m_copy_path)},
        {"get_current_point", as_method(m_get_current_point)},
        {"font_extents", as_method(m_font_extents)},
        {"text_measure", as_method(m_text_measure)},
        {"getfontlist", as_method(m_getfontlist)},
        {"pattern_create_rgba", as_method(m_pattern_create_rgba)},
        {"pattern_create_for_surface", as_method(m_pattern_create_for_surface)},
        {"pattern_create_linear", as_method(m_pattern_create_linear)},
        {"pattern_create_radial", as_method(m_pattern_create_radial)},
        {"get_matrix", as_method(m_get_matrix)},
        {"user_to_device", as_method(m_user_to_device)},
        {"device_to_user", as_method(m_device_to_user)},
        {"pop_group", as_method(m_pop_group)},
        {"get_line_cap", as_method(m_get_line_cap)},
        {"get_line_join", as_method(m_get_line_join)},
        {"get_line_width", as_method(m_get_line_width)},
        {"in_fill", as_method(m_in_fill)},
        {"fill_extents", as_method(m_fill_extents)},
    };
    for (const Entry &e : answers)
        class_addmethod(c, e.f, e.name, A_GIMMEBACK, 0);
    // These have no rv argument. A method placed in the wrong one of the two lists would be called
    // with arguments that do not fit it, and the cast in as_method hides that from the compiler.
    const Entry lists[] = {
        {"append_path", as_method(m_append_path)},
        {"select_font_face", as_method(m_select_font_face)},
        {"image_surface_draw", as_method(m_image_surface_draw)},
        {"image_surface_draw_fast", as_method(m_image_surface_draw_fast)},
        {"svg_render", as_method(m_svg_render)},
        {"attr_setfill", as_method(m_attr_setfill)},
    };
    for (const Entry &e : lists)
        class_addmethod(c, e.f, e.name, A_GIMME, 0);
    class_addmethod(c, as_method(m_get_surface_private), "get_surface_private", A_CANT, 0);
    class_addmethod(c, as_method(m_redraw), "redraw", A_NOTHING, 0);
    class_addmethod(c, as_method(m_parentpaint), "parentpaint", A_NOTHING, 0);
    class_addmethod(c, as_method(m_clear_surface), "clear_surface", A_NOTHING, 0);
    for (const char *s : {"butt", "round", "square", "miter", "bevel", "bold", "italic", "atomarray",
                          "get_image_surface", "sketch_image", "vortil", "vrt_matrix"})
        S(s);
    // The "nobox" name space is the one object_new_typed is given throughout this code.
    class_register(S("nobox"), c);
    // Set this late, so that a failed class_new leaves it null and the next call tries again, yet
    // before the wrapper classes, so that a call back into this function from there returns at
    // once.
    s_class = c;
    mgraphics_objects_initclass();
}

} // extern "C"
