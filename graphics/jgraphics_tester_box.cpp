// The drawing test box: selects a routine, an image or an SVG drawing and
// paints it through its shape matrix, over its pattern.
#include "graphics/jgraphics_tester_box.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "box/box.h"
#include "files/fileutils.h"
#include "files/locatefile.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview.h"
#include "window/jdesktop.h"

using kiv::as_method;

namespace {

// Stays null until jgraphics_tester_initclass has registered the class. A second initialisation
// returns at once when it is set, and tester_new refuses to make a box while it is null.
kivclass *s_class = nullptr;

// The box class flags word this class is set up with.
constexpr long kClassFlags = 0x100000;
// Creation flags: no frame, which would cover the edges of the routine
// being checked.
constexpr long kBoxFlags = JBOX_NODRAWBOX;
// The drawn cursor: 32 pixels square, a circle of radius 15 around its
// hot spot.
constexpr int kCursorSide = 32;
// Around the centre at 16 the circle spans 1 to 31, which leaves a pixel on each side of the 32
// pixel image for the outline.
constexpr double kCursorRadius = 15;
// Stops "addcolorstop" keeps at most: far more than any gradient shows.
constexpr long kStopsMax = 1024;
// Room for a file name given to "read".
constexpr size_t kNameMax = 2048;

// Equal texts give the same symbol, which is why message words here are compared with == on the
// pointers.
symbol *S(const char *s)
{
    return gensym(s);
}

// Lets a message leave out trailing arguments: "translate 5" reads as 5 and 0, because the second
// index is not below the count and the fallback is used.
double num(long ac, atom *av, long i, double fallback)
{
    return i < ac && av ? atom_getfloat(av + i) : fallback;
}

void redraw(t_jgraphics_tester *x)
{
    jbox_redraw(&x->box);
}

// The pointer is cleared along with the object because m_paint decides by it whether there is a
// pattern to paint, and tester_free comes through here again.
void drop_pattern(t_jgraphics_tester *x)
{
    jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
}

// Makes the pattern anew from the stored geometry, the radial flag and the stop list. With fewer
// than two stops the old pattern is gone and none replaces it, so "setpattern linear" sent before
// any stops only stores the geometry, and the gradient appears with the second "addcolorstop".
void rebuild_gradient(t_jgraphics_tester *x)
{
    drop_pattern(x);
    if (x->stopcount < 2)
        return;
    // The radial form uses all six slots in order. The linear form takes its two points from slots
    // 0, 1 and 3, 4 and skips slots 2 and 5.
    const double *g = x->gradient;
    x->pattern = x->radial ? jgraphics_pattern_create_radial(g[0], g[1], g[2], g[3], g[4], g[5])
                           : jgraphics_pattern_create_linear(g[0], g[1], g[3], g[4]);
    // The pattern is tested in the condition so that a failed creation adds no stops.
    for (long i = 0; x->pattern && i < x->stopcount; i++) {
        const t_jgraphics_tester_stop &s = x->stops[i];
        jgraphics_pattern_add_color_stop_rgba(x->pattern, s.offset, s.red, s.green, s.blue, s.alpha);
    }
}

bool is_gradient(const t_jpattern *p)
{
    // A null pattern gets type -1, which is taken to match neither gradient type, so the answer is
    // false.
    const long t = p ? jgraphics_pattern_get_type(const_cast<t_jpattern *>(p)) : -1;
    return t == JGRAPHICS_PATTERN_TYPE_LINEAR || t == JGRAPHICS_PATTERN_TYPE_RADIAL;
}

// The angle is in degrees and is converted to radians here. With the centre left at 0, 0 both
// translations are by zero and only the rotation remains.
void rotate_about(t_jmatrix *m, double degrees, double cx, double cy)
{
    jgraphics_matrix_translate(m, -cx, -cy);
    jgraphics_matrix_rotate(m, degrees * M_PI / 180);
    jgraphics_matrix_translate(m, cx, cy);
}

_jrect rect_in(t_jgraphics_tester *x, object *view)
{
    _jrect r{};
    // Without a view, or when the view gives no rectangle, the box's stored patching rectangle
    // stands in, so painting still has a size to work with.
    if (!view || jbox_get_rect_for_view(&x->box.b_ob, view, &r) != 0)
        r = x->box.b_patching_rect;
    return r;
}

// ------------------------------------------------------------- messages

void m_paint(t_jgraphics_tester *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    const _jrect r = rect_in(x, view);
    // A copy, so that the autoscale factors below are not multiplied into the stored matrix again
    // at each paint.
    t_jmatrix m = x->shape_matrix;
    if (x->autoscale) {
        t_jmatrix scale;
        // For a box of 200 x 100 the factors are 200 and 100, so the routine can draw in a unit
        // square. This must go with the 1 x 1 size passed to the routine below; otherwise the box
        // size would count twice.
        jgraphics_matrix_init_scale(&scale, r.width, r.height);
        jgraphics_matrix_multiply(&m, &scale, &x->shape_matrix);
    }
    jgraphics_set_matrix(g, &m);
    // Painted before the routine so that it lies underneath. The pattern matrix is applied at each
    // paint because it is kept in the box, apart from the pattern: the pattern may be destroyed
    // and rebuilt by later messages while the matrix persists.
    if (x->pattern) {
        jgraphics_pattern_set_matrix(x->pattern, &x->pattern_matrix);
        jgraphics_set_source(g, x->pattern);
        jgraphics_paint(g);
    }
    if (x->routine) {
        // Without this the routine would start with the pattern still set as its source.
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        // Borrowed from the symbol and refreshed at each paint; null makes the text grid use its
        // built-in text.
        x->media.text = x->text ? x->text->name : nullptr;
        jgraphics_tester_set_current(&x->media);
        if (x->autoscale)
            x->routine(g, 1, 1);
        else
            x->routine(g, r.width, r.height);
        // The media is current only during the routine's call, so the pointer to this box's media
        // does not outlast the paint.
        jgraphics_tester_set_current(nullptr);
    }
}

void m_mouseenter(t_jgraphics_tester *x, object *view)
{
    // Values from 0 up are passed on as cursor numbers, and -2 draws a cursor. Any other negative
    // value, such as the initial -1, leaves the cursor alone.
    if (x->cursor >= 0) {
        jmouse_setcursor(view, &x->box.b_ob, x->cursor);
    } else if (x->cursor == -2) {
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kCursorSide, kCursorSide);
        if (!s)
            return;
        if (t_jgraphics *g = jgraphics_create(s)) {
            const double c = kCursorSide / 2.0;
            jgraphics_arc(g, c, c, kCursorRadius, 0, 2 * M_PI);
            jgraphics_set_source_rgba(g, 0.8, 0.1, 0.1, 0.5);
            // Keeps the circle as the current path, so the stroke below outlines the same shape.
            jgraphics_fill_preserve(g);
            jgraphics_set_source_rgba(g, 0, 0, 0, 1);
            jgraphics_stroke(g);
            jgraphics_destroy(g);
        }
        jmouse_setcursor_surface(view, &x->box.b_ob, s, kCursorSide / 2, kCursorSide / 2);
        jgraphics_surface_destroy(s);
    }
}

void m_setmouse(t_jgraphics_tester *x, long n)
{
    // Only stored: the new cursor shows the next time the mouse enters the box.
    x->cursor = n;
}

bool ends_with_svg(const char *name)
{
    const size_t n = std::strlen(name);
    // At least one character must come before the extension: "a.svg" passes, ".svg" alone does
    // not.
    if (n < 5)
        return false;
    const char *e = name + n - 4;
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // plain char may hold for non-ASCII bytes.
    return e[0] == '.' && std::tolower(static_cast<unsigned char>(e[1])) == 's' &&
           std::tolower(static_cast<unsigned char>(e[2])) == 'v' &&
           std::tolower(static_cast<unsigned char>(e[3])) == 'g';
}

void read_now(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    // The zero fill and the copy of at most one byte less than the buffer together keep the name
    // terminated, even when a long name is cut.
    char name[kNameMax] = {0};
    pathid path = 0;
    filetype type = 0;
    // A missing or non-symbol argument becomes the very symbol tested for next, which leads to the
    // file dialog.
    symbol *given = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : S("");
    if (given != S("")) {
        std::strncpy(name, given->name, sizeof name - 1);
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
            object_error(&x->box.b_ob, "can't find %s", given->name);
            return;
        }
    } else if (open_dialog(name, &path, &type, nullptr, 0) != 0) {
        return; // cancelled
    }
    if (ends_with_svg(name)) {
        // The new drawing is loaded before the old one is destroyed, so a failed read leaves the
        // previous drawing and routine in place. The image branch below works the same way.
        // Loading one kind does not free the other; tester_free releases what is left.
        t_jsvg *svg = jsvg_create_from_file(name, path);
        if (!svg) {
            object_error(&x->box.b_ob, "can't read %s", name);
            return;
        }
        jsvg_destroy(x->media.svg);
        x->media.svg = svg;
        x->routine = jgraphics_tester_svg;
    } else {
        t_jsurface *image = jgraphics_image_surface_create_from_file(name, path);
        if (!image) {
            object_error(&x->box.b_ob, "can't read %s", name);
            return;
        }
        jgraphics_surface_destroy(x->media.image);
        x->media.image = image;
        x->routine = jgraphics_tester_image;
    }
    redraw(x);
}

void m_read(t_jgraphics_tester *x, symbol *s, long ac, atom *av)
{
    // The dialog, and a large file, wait until the message that asked has
    // finished.
    defer_low(x, as_method(read_now), s, short(std::min(ac, 1L)), av);
}

void m_identity(t_jgraphics_tester *x)
{
    jgraphics_matrix_init_identity(&x->shape_matrix);
    redraw(x);
}

void m_translate(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    jgraphics_matrix_translate(&x->shape_matrix, num(ac, av, 0, 0), num(ac, av, 1, 0));
    redraw(x);
}

void m_rotate(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    rotate_about(&x->shape_matrix, num(ac, av, 0, 0), num(ac, av, 1, 0), num(ac, av, 2, 0));
    redraw(x);
}

void m_scale(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    // The missing factor is 1, not a copy of the first: "scale 2" stretches x only.
    jgraphics_matrix_scale(&x->shape_matrix, num(ac, av, 0, 1), num(ac, av, 1, 1));
    redraw(x);
}

void m_patternidentity(t_jgraphics_tester *x)
{
    jgraphics_matrix_init_identity(&x->pattern_matrix);
    redraw(x);
}

void m_patterntranslate(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    jgraphics_matrix_translate(&x->pattern_matrix, num(ac, av, 0, 0), num(ac, av, 1, 0));
    redraw(x);
}

void m_patternrotate(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    // Takes just an angle, with no centre, unlike m_rotate.
    jgraphics_matrix_rotate(&x->pattern_matrix, num(ac, av, 0, 0) * M_PI / 180);
    redraw(x);
}

void m_patternscale(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    jgraphics_matrix_scale(&x->pattern_matrix, num(ac, av, 0, 1), num(ac, av, 1, 1));
    redraw(x);
}

void m_setpattern(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    // Dropped before the arguments are looked at, so an empty message or an unknown kind leaves
    // the box without a pattern.
    drop_pattern(x);
    if (ac > 0 && av && (atom_gettype(av) == A_FLOAT || atom_gettype(av) == A_LONG)) {
        x->pattern = jgraphics_pattern_create_rgba(num(ac, av, 0, 0), num(ac, av, 1, 0), num(ac, av, 2, 0),
                                                   num(ac, av, 3, 1));
    } else if (ac > 0 && av) {
        symbol *kind = atom_getsym(av);
        // Only the numbers given replace the stored geometry.
        if (kind == S("linear")) {
            // "linear 10 20 110 20" fills slots 0, 1, 3 and 4 with 10, 20, 110 and 20. Slots 2 and
            // 5 keep what an earlier "radial" stored there.
            const int slots[4] = {0, 1, 3, 4};
            for (long i = 0; i < 4 && i + 1 < ac; i++)
                x->gradient[slots[i]] = atom_getfloat(av + i + 1);
            x->radial = 0;
            rebuild_gradient(x);
        } else if (kind == S("radial")) {
            for (long i = 0; i < 6 && i + 1 < ac; i++)
                x->gradient[i] = atom_getfloat(av + i + 1);
            x->radial = 1;
            rebuild_gradient(x);
        }
    }
    redraw(x);
}

void m_addcolorstop(t_jgraphics_tester *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || x->stopcount >= kStopsMax)
        return;
    // The result goes to a separate pointer first, so that if memory runs out the existing stops
    // and their count stay valid.
    auto *grown = static_cast<t_jgraphics_tester_stop *>(
        sysmem_resizeptr(x->stops, long(sizeof(t_jgraphics_tester_stop)) * (x->stopcount + 1)));
    if (!grown)
        return;
    x->stops = grown;
    x->stops[x->stopcount++] = t_jgraphics_tester_stop{num(ac, av, 0, 0), num(ac, av, 1, 0), num(ac, av, 2, 0),
                                                       num(ac, av, 3, 0), num(ac, av, 4, 1)};
    rebuild_gradient(x);
    redraw(x);
}

void m_clearcolorstops(t_jgraphics_tester *x)
{
    sysmem_freeptr(x->stops);
    x->stops = nullptr;
    x->stopcount = 0;
    // A solid colour does not depend on the stops and is kept. A gradient is dropped, since the
    // rebuild finds no stops. The geometry and the radial flag remain, so stops added later bring
    // the same gradient back.
    if (is_gradient(x->pattern))
        rebuild_gradient(x);
    redraw(x);
}

void m_autoscale(t_jgraphics_tester *x, long n)
{
    x->autoscale = n;
    redraw(x);
}

void m_size(t_jgraphics_tester *x, long w, long h)
{
    const double size[2] = {double(w), double(h)};
    jbox_set_size(&x->box.b_ob, size);
    redraw(x);
}

void set_param(t_jgraphics_tester *x, int i, double v)
{
    x->param[i] = v;
    redraw(x);
}

void m_param1(t_jgraphics_tester *x, double v) { set_param(x, 0, v); }
void m_param2(t_jgraphics_tester *x, double v) { set_param(x, 1, v); }
void m_param3(t_jgraphics_tester *x, double v) { set_param(x, 2, v); }
void m_param4(t_jgraphics_tester *x, double v) { set_param(x, 3, v); }

void m_settext(t_jgraphics_tester *x, symbol *s)
{
    x->text = s;
    redraw(x);
}

void m_int(t_jgraphics_tester *x, long n)
{
    // A number outside 0 to 29 keeps the current routine.
    if (jgraphics_tester_routine r = jgraphics_tester_routine_get(n))
        x->routine = r;
    redraw(x);
}

void m_paintmeth(t_jgraphics_tester *x, symbol *s)
{
    // Any symbol other than "rectangle" clears the routine, and then only the pattern is painted.
    x->routine = s == S("rectangle") ? jgraphics_tester_routine_get(0) : nullptr;
    redraw(x);
}

// ------------------------------------------------------------------ life

void *tester_new(symbol *, long argc, atom *argv)
{
    // The first dictionary among the arguments describes the box; without one no box is made.
    _dictionary *d = nullptr;
    for (long i = 0; i < argc && !d; i++)
        if (atom_gettype(argv + i) == A_OBJ &&
            object_classname(static_cast<object *>(atom_getobj(argv + i))) == S("dictionary"))
            d = static_cast<_dictionary *>(atom_getobj(argv + i));
    if (!d || !s_class)
        return nullptr;
    auto *x = reinterpret_cast<t_jgraphics_tester *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The defaults below are set before the dictionary is processed, so they cannot overwrite what
    // it sets. Fields not set here, such as the routine and the stops, are taken to start as zero
    // from object_alloc.
    jbox_new(&x->box, kBoxFlags, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->cursor = -1;
    jgraphics_matrix_init_identity(&x->shape_matrix);
    jgraphics_matrix_init_identity(&x->pattern_matrix);
    x->text = S("testing the textlayout stuff");
    attr_dictionary_process(&x->box.b_ob, d);
    jbox_ready(&x->box);
    return x;
}

void tester_free(t_jgraphics_tester *x)
{
    jbox_free(&x->box);
    drop_pattern(x);
    // Releases the image, the strip chart and the SVG drawing. The text is left alone, being a
    // symbol's name that the box does not own.
    jgraphics_tester_media_clear(&x->media);
    sysmem_freeptr(x->stops);
    x->stops = nullptr;
    x->stopcount = 0;
}

} // namespace

extern "C" void jgraphics_tester_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("jgraphics_tester", as_method(tester_new), as_method(tester_free),
                            sizeof(t_jgraphics_tester), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Goes with tester_new, which expects the box's description as a dictionary among its
    // arguments.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, kClassFlags);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 128. 128.");
    // The casts hide each handler's signature, so the types listed after a name must match its
    // parameters: A_GIMME handlers take a symbol, a count and atoms, A_LONG ones a long, A_FLOAT
    // ones a double. Messages with optional arguments use A_GIMME and read them through num.
    class_addmethod(c, as_method(m_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(m_mouseenter), "mouseenter", A_CANT, 0);
    class_addmethod(c, as_method(m_setmouse), "setmouse", A_LONG, 0);
    class_addmethod(c, as_method(m_read), "read", A_GIMME, 0);
    class_addmethod(c, as_method(m_identity), "identity", A_NOTHING, 0);
    class_addmethod(c, as_method(m_translate), "translate", A_GIMME, 0);
    class_addmethod(c, as_method(m_rotate), "rotate", A_GIMME, 0);
    class_addmethod(c, as_method(m_scale), "scale", A_GIMME, 0);
    class_addmethod(c, as_method(m_patternidentity), "patternidentity", A_NOTHING, 0);
    class_addmethod(c, as_method(m_patterntranslate), "patterntranslate", A_GIMME, 0);
    class_addmethod(c, as_method(m_patternrotate), "patternrotate", A_GIMME, 0);
    class_addmethod(c, as_method(m_patternscale), "patternscale", A_GIMME, 0);
    class_addmethod(c, as_method(m_setpattern), "setpattern", A_GIMME, 0);
    class_addmethod(c, as_method(m_addcolorstop), "addcolorstop", A_GIMME, 0);
    class_addmethod(c, as_method(m_clearcolorstops), "clearcolorstops", A_NOTHING, 0);
    class_addmethod(c, as_method(m_autoscale), "autoscale", A_LONG, 0);
    class_addmethod(c, as_method(m_size), "size", A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(m_param1), "param1", A_FLOAT, 0);
    class_addmethod(c, as_method(m_param2), "param2", A_FLOAT, 0);
    class_addmethod(c, as_method(m_param3), "param3", A_FLOAT, 0);
    class_addmethod(c, as_method(m_param4), "param4", A_FLOAT, 0);
    class_addmethod(c, as_method(m_settext), "settext", A_SYM, 0);
    class_addmethod(c, as_method(m_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(m_paintmeth), "paintmeth", A_SYM, 0);
    class_register(S("box"), c);
    s_class = c;
}
