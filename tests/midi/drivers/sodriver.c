/* A MIDI driver built as an external of its own, loaded from the
 * application's "mididrivers" folder: its class "sodriver" registers one
 * input port "so in" and one output port "so out" and counts the bytes
 * sent. It says it can run only while the symbol "#kivtest_sodriver" is
 * bound, so that the folder changes nothing for other tests. */
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "midi/sysmidi.h"

typedef struct {
    sysmidi_driver d;
} t_sodriver;

static kivclass *s_class;

static void sodriver_send(object *driver, sysmidi_port *port, long count, long status, long d1,
                          long d2)
{
    symbol *s = gensym("#kivtest_sodriver");
    if (s->thing)
        *(long *)s->thing += count;
}

static void *sodriver_new(void)
{
    t_sodriver *x = (t_sodriver *)object_alloc(s_class);
    if (x) {
        x->d.name = gensym("sodriver");
        x->d.send = sodriver_send;
    }
    return x;
}

static void sodriver_info(t_sodriver *x)
{
    x->d.available = gensym("#kivtest_sodriver")->thing != 0;
}

static void sodriver_setup(t_sodriver *x, object *manager)
{
    sysmidi_createport(sysmidi_uniqueid(), 0, gensym("so in"), &x->d.ob, 1,
                       SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
    sysmidi_createport(sysmidi_uniqueid(), 0, gensym("so out"), &x->d.ob, 0,
                       SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("sodriver", (method)sodriver_new, 0, sizeof(t_sodriver), 0, 0);
    class_addmethod(c, (method)sodriver_info, "mididriverinfo", A_CANT, 0);
    class_addmethod(c, (method)sodriver_setup, "setup", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
}
