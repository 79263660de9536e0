/* An external as its author writes it, in strict C11: the umbrella header
 * and the everyday calls must compile with -std=c11 -pedantic -Werror.
 * Compiled only, never linked or run. */
#include "kiv.h"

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
    x->count++;
    if (atom_setlong(&a, x->count) == KIV_ERR_NONE)
        postatom(&a);
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("counter", (method)counter_new, (method)0, (long)sizeof(counter),
                            (method)0, A_GIMME, 0);
    (void)bundle;
    class_addmethod(c, (method)counter_bang, "bang", 0);
    class_register(gensym("box"), c);
    s_counter_class = c;
}
