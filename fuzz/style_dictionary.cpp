// Feeds random JSON text as a style file to the style reader, and merges it
// into a patcher twice. What is written back (the attributes a style knows)
// must read into a style that writes the same text again and compares
// equal, the second merge of an equal style must add nothing, and every
// style attribute of the style must resolve, parent cycles and all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv.h"

#include "app/startup.h"
#include "box/style.h"
#include "fuzz_kernel.h"
#include "patcher/jpatcher.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void start()
{
    kivfuzz::start_paths_in_sandbox("style", [] {
        kiv_startup_withoutapp();
        g_kiv_hooks.object_poststring = [](object *, long, long, const char *) {};
        g_kiv_hooks.outputdebugstring = [](const char *) {};
        g_kiv_hooks.ouchstring = [](const char *) {};
        jpatcher_init();
        jbox_init();
    });
}

long local_count(_jpatcher *p)
{
    long n = 0;
    symbol **names = nullptr;
    style_getnames(&p->p_ob, &n, &names);
    sysmem_freeptr(names);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    _dictionary *d = kivfuzz::dictionary_of_json(data, size);
    if (!d)
        return 0;

    _style *s = style_fromdictionary(d);
    require(s != nullptr);
    _dictionary *out = dictionary_new();
    style_appendtodictionary(s, out);
    _style *again = style_fromdictionary(out);
    require(again != nullptr);
    _dictionary *out2 = dictionary_new();
    style_appendtodictionary(again, out2);
    require(kivfuzz::json_of(out) == kivfuzz::json_of(out2));
    _style *third = style_fromdictionary(out2);
    require(third && style_equal(again, third) == 1);
    object_free(third);
    object_free(out2);
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(&s->s_ob, &n, &names);
    for (long i = 0; i < n; i++) {
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(&s->s_ob, names[i], &ac, &av);
        sysmem_freeptr(av);
    }
    sysmem_freeptr(names);
    object_free(again);
    object_free(out);
    object_free(s);

    auto *p =
        static_cast<_jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    require(p != nullptr);
    long changed = 0;
    style_mergetopatcher(&p->p_ob, d, &changed);
    require(changed == 0 && local_count(p) == 1);
    symbol *name = nullptr;
    dictionary_getsym(d, gensym("name"), &name);
    if (name && name != gensym("")) {
        style_mergetopatcher(&p->p_ob, d, &changed);
        require(changed == 0 && local_count(p) == 1);
    }
    style_clearrename(&p->p_ob);
    object_free(d);
    object_free(p);
    gensym("#P")->thing = nullptr;
    return 0;
}
