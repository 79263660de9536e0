// Feeds random JSON text as a cord dictionary to the cord class, in a patcher
// with two boxes ("obj-1" with two inlets and two outlets, "obj-2" a
// placeholder that grows them). Whatever is made must write itself back: a
// cord missing an end writes back the very dictionary it was read from, and
// a connected cord names the two boxes it joins.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kiv.h"

#include "app/startup.h"
#include "box/box.h"
#include "box/jpatchline.h"
#include "fuzz_kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct FuzzBox {
    _jbox box;
};

kivclass *s_box = nullptr;

void *box_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<FuzzBox *>(object_alloc(s_box));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    inlet_append(&x->box.b_ob, &x->box.b_ob, nullptr, nullptr);
    outlet_append(&x->box.b_ob, nullptr, nullptr);
    outlet_append(&x->box.b_ob, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}

void box_free(FuzzBox *x)
{
    jbox_free(&x->box);
}

void start()
{
    kivfuzz::start_paths_in_sandbox("cord", [] {
        kiv_startup_withoutapp();
        g_kiv_hooks.object_poststring = [](object *, long, long, const char *) {};
        g_kiv_hooks.outputdebugstring = [](const char *) {};
        g_kiv_hooks.ouchstring = [](const char *) {};
        jpatcher_init();
        jbox_init();
        jpatchline_initclass();
        s_box = class_new("kivfuzzcordbox", kiv::as_method(box_new), kiv::as_method(box_free),
                          sizeof(FuzzBox), nullptr, A_GIMME, 0);
        s_box->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(s_box, 0);
        class_register(gensym("box"), s_box);
    });
}

_jbox *make_box(_jpatcher *p, const char *id, bool bogus)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("id"), gensym(id));
    dictionary_appendobject_flags(d, gensym("#P"), &p->p_ob, DICTIONARY_ENTRY_NOFREE);
    atom a;
    atom_setobj(&a, d);
    auto *b = static_cast<_jbox *>(object_new_typed(gensym("box"), gensym("kivfuzzcordbox"), 1, &a));
    object_free(d);
    if (b)
        b->b_bogus = bogus ? 1 : 0;
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    _dictionary *d = kivfuzz::dictionary_of_json(data, size);
    if (!d)
        return 0;

    auto *p =
        static_cast<_jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    require(p != nullptr);
    _jbox *one = make_box(p, "obj-1", false);
    _jbox *two = make_box(p, "obj-2", true);
    require(one && two);

    atom av[2];
    atom_setobj(av, p);
    atom_setobj(av + 1, d);
    auto *l = static_cast<_jpatchline *>(
        object_new_typed(gensym("nobox"), gensym("jpatchline"), 2, av));
    if (l) {
        require(l->l_box1 || l->l_box2);
        require(!l->l_plugged || (l->l_outlet && l->l_inlet));
        _dictionary *out = dictionary_new();
        require(jpatchline_appendtodictionary(l, out) == 0);
        if (!l->l_box1 || !l->l_box2) {
            require(kivfuzz::json_of(out) == kivfuzz::json_of(d));
        } else {
            atom_long n = 0;
            atom *ends = nullptr;
            require(dictionary_getatoms(out, gensym("source"), &n, &ends) == 0 && n == 2);
            require(atom_getsym(ends) == l->l_box1->b_id);
        }
        object_free(out);
    }
    object_free(d);
    object_free(p);
    // Creation leaves the newest patcher and box bound; nothing must find
    // freed ones in the next round.
    gensym("#P")->thing = nullptr;
    gensym("g_kiv_newest_box")->thing = nullptr;
    return 0;
}
