/* A test external whose entry point first asks whether its own class is
 * already there, as an external loaded twice may, before defining the box
 * class "kivselfload". The question reaches the loader while this very
 * bundle is being loaded. */
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

static kivclass *s_class;
static int s_entries;

static void *selfload_new(void)
{
    return object_alloc(s_class);
}

/* How often the entry point ran. */
int kivtest_selfload_entries(void)
{
    return s_entries;
}

void ext_main(void *bundle)
{
    s_entries++;
    if (class_findbyname(gensym("box"), gensym("kivselfload")))
        return;
    kivclass *c = class_new("kivselfload", (method)selfload_new, 0, sizeof(object), 0, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
