/* A MIDI driver built as an external of its own, loaded from the
 * application's "mididrivers" folder: its class "sodriver" registers one
 * input port "so in" and one output port "so out" and counts the bytes
 * sent. It says it can run only while the symbol "#kivtest_sodriver" is
 * bound, so that the folder changes nothing for other tests; or, in a run
 * of Kiv itself, while KIVTEST_SODRIVER_NOTES is set: then, once the ports
 * open, a thread of its own plays a note (61, velocity 101) and
 * controller 7 at 97 on "so in". */
#include <pthread.h>
#include <stdlib.h>

#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "midi/sysmidi.h"

typedef struct {
    sysmidi_driver d;
    sysmidi_port *in;
    pthread_t player;
    int playing;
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
    x->d.available = gensym("#kivtest_sodriver")->thing != 0 || getenv("KIVTEST_SODRIVER_NOTES");
}

static void sodriver_setup(t_sodriver *x, object *manager)
{
    x->in = sysmidi_createport(sysmidi_uniqueid(), 0, gensym("so in"), &x->d.ob, 1,
                               SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
    sysmidi_createport(sysmidi_uniqueid(), 0, gensym("so out"), &x->d.ob, 0,
                       SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
}

static void *sodriver_play(void *arg)
{
    t_sodriver *x = (t_sodriver *)arg;
    const unsigned char note[] = {0x90, 61, 101};
    const unsigned char ctl[] = {0xB0, 7, 97};
    sysmidi_enqbigpacket(x->in, note, 3, 1, 0);
    sysmidi_enqbigpacket(x->in, ctl, 3, 1, 0);
    return 0;
}

static void sodriver_openports(t_sodriver *x)
{
    if (getenv("KIVTEST_SODRIVER_NOTES") && x->in && !x->playing)
        x->playing = pthread_create(&x->player, 0, sodriver_play, x) == 0;
}

static void sodriver_stop(t_sodriver *x)
{
    if (x->playing)
        pthread_join(x->player, 0);
    x->playing = 0;
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("sodriver", (method)sodriver_new, 0, sizeof(t_sodriver), 0, 0);
    class_addmethod(c, (method)sodriver_info, "mididriverinfo", A_CANT, 0);
    class_addmethod(c, (method)sodriver_setup, "setup", A_CANT, 0);
    class_addmethod(c, (method)sodriver_openports, "openports", 0);
    class_addmethod(c, (method)sodriver_stop, "stop", 0);
    class_register(gensym("nobox"), c);
    s_class = c;
}
