/* A test external of the older kind: its only entry point is "main". It
 * defines the box class "kivmainonly". */
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

static kivclass *s_class;

static void *mainonly_new(void)
{
    return object_alloc(s_class);
}

void main(void *bundle)
{
    kivclass *c = class_new("kivmainonly", (method)mainonly_new, 0, sizeof(object), 0, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
