// Reads arbitrary bytes as a MIDI driver's preference file: the manager
// starts with a driver of two inputs and one output, reads the file, and
// writes it back when it stops. Whatever the lines say, every setting stays
// in its range and no port appears that the driver did not make.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/startup.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "fuzz_kernel.h"
#include "kernel/method_cast.h"
#include "midi/sysmidi.h"

namespace {

struct t_fuzzdriver {
    sysmidi_driver d;
};

kivclass *s_class = nullptr;

void *driver_new()
{
    auto *x = reinterpret_cast<t_fuzzdriver *>(object_alloc(s_class));
    if (x)
        x->d.name = gensym("fuzzmidi");
    return x;
}

void driver_info(t_fuzzdriver *x)
{
    x->d.available = 1;
}

void driver_setup(t_fuzzdriver *x, object *)
{
    for (const char *n : {"keys", "pads"})
        sysmidi_createport(sysmidi_uniqueid(), nullptr, gensym(n), &x->d.ob, 1,
                           SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
    sysmidi_createport(sysmidi_uniqueid(), nullptr, gensym("synth"), &x->d.ob, 0,
                       SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
}

// Makes at most one port per request: preference lines may ask often.
void driver_create(t_fuzzdriver *x, symbol *s, long ac, atom *av)
{
    long input = s == gensym("createinport") ? 1 : 0;
    if (ac > 0 && av[0].type == A_SYM && sysmidi_numinports() + sysmidi_numoutports() < 64)
        sysmidi_createport(sysmidi_uniqueid(), nullptr, av[0].value.sym, &x->d.ob, input, 7);
}

void setup()
{
    if (s_class)
        return;
    s_class = class_new("fuzzmidi", kiv::as_method(driver_new), nullptr,
                        long(sizeof(t_fuzzdriver)), nullptr, 0);
    class_addmethod(s_class, kiv::as_method(driver_info), "mididriverinfo", A_CANT, 0);
    class_addmethod(s_class, kiv::as_method(driver_setup), "setup", A_CANT, 0);
    class_addmethod(s_class, kiv::as_method(driver_create), "createinport", A_GIMME, 0);
    class_addmethod(s_class, kiv::as_method(driver_create), "createoutport", A_GIMME, 0);
    class_register(gensym("nobox"), s_class);
}

std::string prefs_file()
{
    pathid prefs = 0;
    preferences_path(nullptr, 1, &prefs);
    char full[KIV_PATH_BUFSIZE] = "";
    path_toabsolutesystempath(prefs, "midi@fuzzmidi.txt", full);
    return full;
}

void check(sysmidi_port *p, void *)
{
    kivfuzz::require(p->abbrev >= 0 && p->abbrev <= 26);
    kivfuzz::require(p->channeloffset >= 0 && p->channeloffset % 16 == 0);
    kivfuzz::require(p->enabled <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_paths_in_sandbox("midi_prefs", [] {
        kiv_startup_withoutapp();
        g_kiv_hooks.object_poststring = [](object *, long, long, const char *) {};
        g_kiv_hooks.outputdebugstring = [](const char *) {};
        g_kiv_hooks.ouchstring = [](const char *) {};
    });
    static const std::string file = prefs_file();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    sysmidi_register_builtin("fuzzmidi", setup);
    sysmidi_init();
    kivfuzz::require(sysmidi_hasdriver() == 1);
    sysmidi_iterate(check, nullptr, 1);
    sysmidi_iterate(check, nullptr, 0);
    kivfuzz::require(sysmidi_numinports() + sysmidi_numoutports() <= 64);
    sysmidi_stop();
    return 0;
}
