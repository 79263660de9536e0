/* A test external built the older way that draws with a "sketch": its box
 * "kivsketch" makes a 16 x 16 sketch by class name, paints the left half
 * red and a blue disc on the right, sets a pixel, draws a black ribbon
 * stroke along the bottom, asks for a pixel, the origin's screen position
 * and a text's size, reads the pixels back from the sketch's memory and
 * posts them. */
#include "data/atomarray.h"
#include "graphics/nativeimage.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

typedef struct {
    object ob;
} t_sketchdraw;

static kivclass *s_class;

static void send(void *x, const char *msg, long ac, const double *values)
{
    atom av[8];
    for (long i = 0; i < ac && i < 8; i++)
        atom_setfloat(av + i, values[i]);
    object_method_typed(x, gensym(msg), ac, av, 0);
}

/* Posts the numbers a message answers through its return atom. */
static void ask(void *x, const char *msg, long ac, const double *values)
{
    atom av[8], rv;
    long n = 0;
    atom *answer = 0;
    for (long i = 0; i < ac && i < 8; i++)
        atom_setfloat(av + i, values[i]);
    atom_setlong(&rv, 0);
    object_method_typed(x, gensym(msg), ac, av, &rv);
    if (atom_gettype(&rv) != A_OBJ)
        return;
    atomarray_getatoms((_atomarray *)atom_getobj(&rv), &n, &answer);
    if (n >= 3)
        post("kivsketch: %s %g %g %g", msg, atom_getfloat(answer), atom_getfloat(answer + 1),
             atom_getfloat(answer + 2));
    object_free(atom_getobj(&rv));
}

static void send_word(void *x, const char *msg, const char *word)
{
    atom a;
    atom_setsym(&a, gensym(word));
    object_method_typed(x, gensym(msg), 1, &a, 0);
}

static void post_pixel(t_sketch_native_image *im, const char *where, long px, long py)
{
    const unsigned char *p = im->data + py * im->rowstride + px * 4;
    post("kivsketch: %s %d %d %d %d", where, p[0], p[1], p[2], p[3]);
}

static void *sketchdraw_new(symbol *s, long argc, atom *argv)
{
    t_sketchdraw *x = (t_sketchdraw *)object_alloc(s_class);
    atom size[2];
    atom_setlong(size, 16);
    atom_setlong(size + 1, 16);
    void *sketch = object_new_typed(gensym("nobox"), gensym("sketch"), 2, size);
    if (!sketch) {
        post("kivsketch: no sketch class");
        return x;
    }
    const double red[] = {1, 0, 0}, left[] = {-1, -1, 0, 1};
    const double blue[] = {0, 0, 1}, right[] = {0.5, 0, 0}, disc[] = {0.25};
    send(sketch, "glcolor", 3, red);
    send(sketch, "glrect", 4, left);
    /* The pixel is written to memory and kept by the GL draws after it. */
    const double green_pixel[] = {12, 0, 0, 1, 0, 1};
    send(sketch, "setpixel", 6, green_pixel);
    send(sketch, "glcolor", 3, blue);
    send(sketch, "moveto", 3, right);
    send(sketch, "circle", 1, disc);
    const double from[] = {0.1, -0.75}, to[] = {0.9, -0.75};
    atom param[2];
    send_word(sketch, "beginstroke", "basic2d");
    atom_setsym(param, gensym("scale"));
    atom_setfloat(param + 1, 0.25);
    object_method_typed(sketch, gensym("strokeparam"), 2, param, 0);
    send(sketch, "strokepoint", 2, from);
    send(sketch, "strokepoint", 2, to);
    send(sketch, "endstroke", 0, 0);
    const double at[] = {12, 0}, origin[] = {0, 0, 0};
    ask(sketch, "getpixel", 2, at);
    ask(sketch, "worldtoscreen", 3, origin);
    {
        atom word, rv;
        atom_setsym(&word, gensym("Kiv"));
        atom_setlong(&rv, 0);
        object_method_typed(sketch, gensym("gettextinfo"), 1, &word, &rv);
        if (atom_gettype(&rv) == A_OBJ) {
            long n = 0;
            atom *size = 0;
            atomarray_getatoms((_atomarray *)atom_getobj(&rv), &n, &size);
            post("kivsketch: text %s",
                 n == 2 && atom_getlong(size) > 0 && atom_getlong(size + 1) > 0 ? "sized"
                                                                                : "empty");
            object_free(atom_getobj(&rv));
        }
    }
    t_sketch_native_image *im = (t_sketch_native_image *)object_method(sketch, gensym("getnative"));
    if (im && im->data) {
        post("kivsketch: buffer %d %d", im->width, im->height);
        post_pixel(im, "left", 4, 16);
        post_pixel(im, "disc", 24, 16);
        post_pixel(im, "corner", 31, 0);
        post_pixel(im, "pixel", 24, 0);
        post_pixel(im, "ribbon", 24, 28);
    }
    object_free(sketch);
    post("kivsketch: done");
    return x;
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("kivsketch", (method)sketchdraw_new, 0, sizeof(t_sketchdraw), 0,
                            A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
