/* A test external built the older way that calls a name the executable
 * does not export: it cannot load without the interface library. */
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

typedef struct {
    object ob;
} t_hiddenname;

static kivclass *s_class;

static void *hiddenname_new(symbol *s, long argc, atom *argv)
{
    t_hiddenname *x = (t_hiddenname *)object_alloc(s_class);
    atom a;
    atom_setlong(&a, 1);
    (void)atom_equal(&a, &a);
    return x;
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("kivhiddenname", (method)hiddenname_new, 0, sizeof(t_hiddenname), 0,
                            A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
