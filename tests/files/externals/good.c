/* A test external with the current entry point: defines the box class
 * "kivgood", whose objects remember their creation arguments. */
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/symbol.h"

typedef struct {
    /* The object header comes first, so a t_good pointer and an object pointer hold the same
       address. */
    object ob;
    long argc;
    long first;
    void *outlet;
} t_good;

static kivclass *s_class;

static void *good_new(symbol *s, long argc, atom *argv)
{
    t_good *x = (t_good *)object_alloc(s_class);
    if (x) {
        x->argc = argc;
        /* A first argument that is missing or not an integer counts as 0; for 7 8, argc is 2 and
           first is 7. */
        x->first = (argc > 0 && argv[0].type == A_LONG) ? (long)argv[0].value.integer : 0;
        x->outlet = outlet_new(x, 0);
    }
    return x;
}

static long good_argcount(t_good *x)
{
    return x->argc;
}

static long good_first(t_good *x)
{
    return x->first;
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("kivgood", (method)good_new, 0, sizeof(t_good), 0, A_GIMME, 0);
    class_addmethod(c, (method)good_argcount, "argcount", A_CANT, 0);
    class_addmethod(c, (method)good_first, "first", A_CANT, 0);
    class_register(gensym("box"), c);
    /* good_new allocates from this, so it is set before ext_main returns. */
    s_class = c;
}
