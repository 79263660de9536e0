/* A test external built the older way: it links against nothing of Kiv
 * and leaves the exported names it calls to the running executable. */
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

typedef struct {
    object ob;
} t_readmeway;

static kivclass *s_class;

static void *readmeway_new(symbol *s, long argc, atom *argv)
{
    t_readmeway *x = (t_readmeway *)object_alloc(s_class);
    post("kivreadmeway: made with %ld, %s", argc > 0 ? (long)atom_getlong(argv) : -1L,
         gensym("fine")->name);
    return x;
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("kivreadmeway", (method)readmeway_new, 0, sizeof(t_readmeway), 0,
                            A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
