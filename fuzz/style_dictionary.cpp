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
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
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

std::string json_of(_dictionary *d)
{
    _jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    kiv_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string out = h && *h ? std::string(*h) : std::string();
    object_free(w);
    return out;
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
    const std::string text(reinterpret_cast<const char *>(data), size);
    _jsonreader *r = jsonreader_new();
    atom result;
    atom_setlong(&result, 0);
    const kiv_err err = jsonreader_parse(r, text.c_str(), &result);
    object_free(r);
    if (err || atom_gettype(&result) != A_OBJ || !atom_getobj(&result))
        return 0;
    auto *d = static_cast<_dictionary *>(atom_getobj(&result));
    if (!object_classname_compare(d, gensym("dictionary"))) {
        object_free(d);
        return 0;
    }

    _style *s = style_fromdictionary(d);
    require(s != nullptr);
    _dictionary *out = dictionary_new();
    style_appendtodictionary(s, out);
    _style *again = style_fromdictionary(out);
    require(again != nullptr);
    _dictionary *out2 = dictionary_new();
    style_appendtodictionary(again, out2);
    require(json_of(out) == json_of(out2));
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
