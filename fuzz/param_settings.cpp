// Feeds random JSON text as the saved parameter settings of a box being
// loaded (its "saved_attribute_attributes" -> "valueof") to a value object
// switched into parameter mode, as a patcher file brings them: the cleaned
// settings hold no value of the wrong kind, no NaN or infinity and at most
// the kept number of atoms, and the record made from them and the restore
// through "valueof" leave a finite range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kiv.h"

#include "app/startup.h"
#include "data/dictionary.h"
#include "fuzz_kernel.h"
#include "kernel/method_cast.h"
#include "params/param.h"

namespace {

struct Value {
    object ob;
    double value;
};

kivclass *s_class = nullptr;
int32_t s_float = PARAM_TYPE_FLOAT;

void value_get(Value *v, long *ac, atom **av)
{
    char alloc = 0;
    if (!atom_alloc(ac, av, &alloc)) {
        atom_setfloat(*av, v->value);
        *ac = 1;
    }
}

void value_set(Value *v, long ac, atom *av)
{
    if (ac > 0 && av)
        v->value = atom_getfloat(av);
}

void start()
{
    kivfuzz::start_paths_in_sandbox("param_settings", [] {
        kiv_startup_withoutapp();
        g_kiv_hooks.object_poststring = [](object *, long, long, const char *) {};
        g_kiv_hooks.outputdebugstring = [](const char *) {};
        g_kiv_hooks.ouchstring = [](const char *) {};
        s_class = class_new("kivfuzzparamvalue", nullptr, nullptr, sizeof(Value), nullptr, 0);
        class_addmethod(s_class, kiv::as_method(value_get), "getvalueof", A_CANT, 0);
        class_addmethod(s_class, kiv::as_method(value_set), "setvalueof", A_CANT, 0);
        class_extra_storeflags(s_class, gensym("paramtype"), &s_float, HASHTAB_FLAG_NOFREE);
        class_register(gensym("box"), s_class);
    });
}

// Every entry of the cleaned settings is a value the loader may apply.
void require_clean(_dictionary *settings)
{
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(settings, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; i++) {
        atom_long n = 0;
        atom *av = nullptr;
        kivfuzz::require(dictionary_getatoms(settings, keys[i], &n, &av) == 0);
        kivfuzz::require(n >= 1 && n <= PARAM_VALUEOF_ATOMS_MAX);
        for (atom_long k = 0; k < n; k++) {
            kivfuzz::require(atom_gettype(&av[k]) != A_OBJ);
            if (atom_gettype(&av[k]) == A_FLOAT)
                kivfuzz::require(std::isfinite(atom_getfloat(&av[k])));
        }
    }
    dictionary_freekeys(settings, count, keys);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    _dictionary *settings = kivfuzz::dictionary_of_json(data, size);
    if (!settings)
        return 0;
    _dictionary *saa = dictionary_new();
    _dictionary *box = dictionary_new();
    dictionary_appenddictionary(saa, gensym("valueof"), &settings->ob);
    dictionary_appendsym(box, gensym("kivclass"), gensym("kivfuzzparamvalue"));
    dictionary_appenddictionary(box, gensym("saved_attribute_attributes"), &saa->ob);

    // The box dictionary is the one being made while the object is.
    void *previous = gensym("#D")->thing;
    gensym("#D")->thing = box;
    object *owner = static_cast<object *>(object_alloc(s_class));
    gensym("#D")->thing = previous;
    kivfuzz::require(owner != nullptr);
    require_clean(settings);

    object_attr_setlong(owner, gensym("parameter_enable"), 1);
    param_object *x = object_parameter_lookup(owner, 0);
    kivfuzz::require(x != nullptr);
    // The box's own restore of the same settings, through "valueof".
    if (object *valueof = object_attr_get(owner, gensym("valueof"))) {
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys(settings, &count, &keys) == 0) {
            for (long i = 0; i < count; i++) {
                atom_long n = 0;
                atom *av = nullptr;
                if (dictionary_getatoms(settings, keys[i], &n, &av) == 0 &&
                    object_attr_get(valueof, keys[i]))
                    object_attr_setvalueof(valueof, keys[i], long(n), av);
            }
            dictionary_freekeys(settings, count, keys);
        }
    }
    kivfuzz::require(std::isfinite(x->parameter_mmin) && std::isfinite(x->parameter_mmax));
    kivfuzz::require(std::isfinite(x->parameter_exponent) && std::isfinite(x->parameter_speedlim));
    object_attr_setlong(owner, gensym("parameter_enable"), 0);
    object_free(owner);
    object_free(&x->p_ob);
    object_free(box);
    return 0;
}
