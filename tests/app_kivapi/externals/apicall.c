/* A test external linked against the interface library, the way an
 * external calling an unexported name must be built. Its box
 * "kivapicall <name>" compares two atoms with atom_equal, which the
 * executable does not export (so the call goes through the library), posts
 * through the library's own entry point for post, and calls the library's
 * entry point <name> twice, posting each answer. */
#include <dlfcn.h>

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

typedef struct {
    object ob;
} t_apicall;

static kivclass *s_class;

static void *apicall_new(symbol *s, long argc, atom *argv)
{
    t_apicall *x = (t_apicall *)object_alloc(s_class);
    atom a, b;
    atom_setfloat(&a, 1.5);
    atom_setfloat(&b, 1.5);
    long same = atom_equal(&a, &b);
    atom_setlong(&b, 2);
    long different = atom_equal(&a, &b);

    /* The library this external needs, already loaded by Kiv. */
    void *api = dlopen("libKivAPI.so.1", RTLD_NOW | RTLD_NOLOAD);
    void (*api_post)(const char *, ...) = 0;
    if (api)
        *(void **)&api_post = dlsym(api, "post");
    if (!api_post) {
        post("kivapicall: no interface library loaded");
        return x;
    }
    api_post("kivapicall: equal %ld %ld, %d %d %d %d %d %d %d %.3f", same, different, 1, 2, 3, 4,
             5, 6, 7, 0.125);
    if (argc > 0 && argv[0].type == A_SYM) {
        long (*pending)(long, long) = 0;
        *(void **)&pending = dlsym(api, argv[0].value.sym->name);
        if (pending) {
            long first = pending(1, 2);
            long second = pending(3, 4);
            api_post("kivapicall: %s answered %ld %ld", argv[0].value.sym->name, first, second);
        }
    }
    api_post("kivapicall: done");
    dlclose(api);
    return x;
}

void ext_main(void *bundle)
{
    kivclass *c = class_new("kivapicall", (method)apicall_new, 0, sizeof(t_apicall), 0, A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
