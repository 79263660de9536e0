/* An external as its author writes it, in strict C11: the umbrella header
 * and the everyday calls must compile with -std=c11 -pedantic -Werror.
 * Compiled only, never linked or run. */
#include "kiv.h"
/* Outside the umbrella: the retired calls an older external may still name. */
#include "kernel/retired.h"

typedef struct counter {
    object ob;
    atom_long count;
} counter;

static kivclass *s_counter_class;

static void *counter_new(symbol *s, long ac, atom *av)
{
    counter *x = (counter *)object_alloc(s_counter_class);
    (void)s;
    if (x)
        x->count = ac > 0 ? atom_getlong(av) : 0;
    return x;
}

static void counter_bang(counter *x)
{
    atom a;
    /* An inspector's question, and a parameter looked up by its name. */
    if (object_attr_hasdefault(&x->ob, gensym("count")) &&
        !object_parameter_get_param_object((object *)0, gensym("gain")))
        return;
    x->count++;
    if (atom_setlong(&a, x->count) == KIV_ERR_NONE)
        postatom(&a);
}

/* A painting helper: colours, matrices and a surface through the C interface. */
static long counter_paint_swatch(t_jsurface **out)
{
    _jrgba c;
    t_jmatrix m;
    double x = 1.0, y = 2.0;
    jrgba_set(&c, 0.2, 0.4, 0.6, 1.0);
    c = jgraphics_jrgba_darker(&c, 0.5);
    jgraphics_matrix_init_identity(&m);
    jgraphics_matrix_transform_point(&m, &x, &y);
    *out = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 16, 16);
    jgraphics_image_surface_set_pixel(*out, 0, 0, c);
    {
        t_jgraphics *g = jgraphics_create(*out);
        t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 16, 0);
        double dashes[2] = {2, 1};
        jgraphics_set_source_jrgba(g, &c);
        jgraphics_rectangle(g, 1, 1, 8, 8);
        jgraphics_fill(g);
        jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
        jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
        jgraphics_set_source(g, p);
        jgraphics_pattern_destroy(p);
        jgraphics_set_dash(g, dashes, 2, 0);
        jgraphics_arc(g, 8, 8, 6, 0, 3.14159);
        jgraphics_stroke(g);
        jgraphics_destroy(g);
    }
    return jgraphics_image_surface_get_width(*out);
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("counter", (method)counter_new, (method)0, (long)sizeof(counter),
                            (method)0, A_GIMME, 0);
    (void)bundle;
    class_addmethod(c, (method)counter_bang, "bang", 0);
    class_addmethod(c, (method)counter_paint_swatch, "paintswatch", A_CANT, 0);
    class_register(gensym("box"), c);
    s_counter_class = c;
}
