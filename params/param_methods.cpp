// The parameter mode attribute, the method registry and its wrappers, and
// the default colours that follow the host's theme.
#include "params/param_methods.h"

#include "params/param.h"
#include "params/param_global.h"
#include "params/param_object.h"

#include "data/hashtab.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/post.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

#include <cstdarg>
#include <cstring>
#include <type_traits>
#include <vector>

using kiv::as_method;

namespace {

// Routes the value messages of a class through wrappers that keep its parameter in step, and
// supplies colours for its attributes. class_parameter_addmethod installs a wrapper as the message
// entry and stores the class's own method, with optional pre and post methods, on the class's
// method record. When a message arrives, the wrapper fetches them through parameter_get_methods.
// In parameter mode the int, float and anything wrappers then end with the post method or, without
// one, a write to the owner's "valueof". The registry belongs to the class, so its instances share
// it.
symbol *S(const char *text)
{
    return gensym(text);
}

// Longest default name ("<class>_<attribute>") made for a colour.
constexpr size_t kDefaultNameMax = 255;

char enabled_of(object *owner)
{
    return object_attr_getchar(owner, S("parameter_enable"));
}

// A method pointer kept as an object attribute of a method record.
void keep_method(object *record, const char *name, method m)
{
    // A null method leaves no attribute behind, and kept_method reads that absence as "none
    // registered".
    if (!m)
        return;
    atom a;
    atom_setobj(&a, reinterpret_cast<void *>(m));
    object_addattr_atoms(record, name, S("object"), 0, 1, &a);
}

method kept_method(object *record, const char *name)
{
    if (!object_attr_get(record, S(name)))
        return nullptr;
    return reinterpret_cast<method>(object_attr_getobj(record, S(name)));
}

using BangFn = void *(*)(object *);
using IntFn = atom_long (*)(object *, atom_long);
using FloatFn = double (*)(object *, double);
using AnyFn = void *(*)(object *, symbol *, long, atom *);

// The wrapper of "int" and "float": pre may change the number, then the
// class's own method, then post or the owner's "valueof" (in parameter
// mode only, pre and post alike).
template <typename Fn, typename T>
long scalar_wrapper(object *owner, const char *selector, T v)
{
    // The mode is read once, so the whole message runs in one mode even if the class's own method
    // changes the attribute.
    char enabled = enabled_of(owner);
    method real = nullptr, pre = nullptr, post = nullptr;
    parameter_get_methods(owner, S(selector), enabled, &real, &pre, &post);
    // The return value of pre replaces the number. If pre turns 200 into 127, the class's method
    // and post both receive 127, and without a post "valueof" is set to 127.
    if (enabled && pre)
        v = kiv::fn_cast<Fn>(pre)(owner, v);
    if (real)
        kiv::fn_cast<Fn>(real)(owner, v);
    if (!enabled)
        return 0;
    // A post method takes the place of the write to "valueof", so it has to store the value itself
    // if the parameter is to follow.
    if (post)
        kiv::fn_cast<Fn>(post)(owner, v);
    else if constexpr (std::is_floating_point_v<T>)
        object_attr_setfloat(owner, S("valueof"), v);
    else
        object_attr_setlong(owner, S("valueof"), v);
    return 0;
}

} // namespace

extern "C" {

void class_parameter_init(kivclass *c)
{
    // A class that already has the attribute is left alone, so the hook and the catch-up loop in
    // parameter_init may both reach the same class.
    if (!c || class_attr_get(c, S("parameter_enable")))
        return;
    class_addattr(c, attr_offset_new("parameter_enable", S("char"), 0,
                                     as_method(object_parameter_enable_get),
                                     as_method(object_parameter_enable_set), 0));
    atom text;
    // The translated text goes in as one symbol atom, so a label of several words stays a single
    // value.
    atom_setsym(&text, gensym_tr("Parameter"));
    class_attr_addattr_atoms(c, "parameter_enable", "category", S("symbol"), 0, 1, &text);
    class_attr_addattr_parse(c, "parameter_enable", "style", S("symbol"), 0, "onoff");
    atom_setsym(&text, gensym_tr("Parameter Mode Enable"));
    class_attr_addattr_atoms(c, "parameter_enable", "label", S("symbol"), 0, 1, &text);
    class_attr_addattr_parse(c, "parameter_enable", "order", S("long"), 0, "1");
    class_attr_addattr_parse(c, "parameter_enable", "save", S("long"), 0, "1");
}

// A null name gets the general wrapper too. The wrapper has to match the argument types of the
// message, which is why int and float have their own.
method class_parameter_get_override_method_for_name(const char *name)
{
    if (name && !std::strcmp(name, "bang"))
        return as_method(parameter_default_bang);
    if (name && !std::strcmp(name, "int"))
        return as_method(parameter_default_int);
    if (name && !std::strcmp(name, "float"))
        return as_method(parameter_default_float);
    return as_method(parameter_default_anything);
}

long parameter_default_bang(object *owner)
{
    method real = nullptr, pre = nullptr, post = nullptr;
    // Asking with enabled 0 leaves pre and post null, so a bang runs the class's own method alone
    // and writes nothing to "valueof".
    parameter_get_methods(owner, S("bang"), 0, &real, &pre, &post);
    if (real)
        kiv::fn_cast<BangFn>(real)(owner);
    return 0;
}

long parameter_default_int(object *owner, atom_long n)
{
    return scalar_wrapper<IntFn>(owner, "int", n);
}

long parameter_default_float(object *owner, double f)
{
    return scalar_wrapper<FloatFn>(owner, "float", f);
}

long parameter_default_anything(object *owner, symbol *s, long ac, atom *av)
{
    char enabled = enabled_of(owner);
    method real = nullptr, pre = nullptr, post = nullptr;
    parameter_get_methods(owner, s, enabled, &real, &pre, &post);
    // Unlike the number wrappers, the result of pre is dropped here: the class's method gets the
    // same atom array, so pre can change the message only by writing into it.
    if (enabled && pre)
        kiv::fn_cast<AnyFn>(pre)(owner, s, ac, av);
    if (real)
        kiv::fn_cast<AnyFn>(real)(owner, s, ac, av);
    if (enabled) {
        if (post)
            kiv::fn_cast<AnyFn>(post)(owner, s, ac, av);
        else
            parameter_default_anything_post(owner, s, ac, av);
    }
    return 0;
}

long class_parameter_addmethod(kivclass *c, method m, const char *name, long flags, ...)
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    symbol *s = gensym(name ? name : "");
    va_list ap;
    va_start(ap, flags);
    method entry = nullptr, real = nullptr, pre = nullptr, post = nullptr;
    // The flags decide how the variable arguments are read. PLAIN is tested first and reads no
    // method, WRAPPER reads one, and otherwise PRE and POST read one each, in that order. With
    // name "int" and flags 3 the entry is parameter_default_int, m is the real method, and pre,
    // post and the codes follow. A flag without its argument would shift all later reads.
    if (flags & PARAM_METHOD_PLAIN) {
        entry = m;
    } else if (flags & PARAM_METHOD_WRAPPER) {
        entry = va_arg(ap, method);
        real = m;
    } else {
        entry = class_parameter_get_override_method_for_name(s->name);
        real = m;
        if (flags & PARAM_METHOD_PRE)
            pre = va_arg(ap, method);
        if (flags & PARAM_METHOD_POST)
            post = va_arg(ap, method);
    }
    int codes[CLASS_CODES_MAX + 1] = {0};
    // Reading stops at the closing 0. The array starts zeroed, so a list of two codes leaves zeros
    // in the remaining places passed to class_addmethod.
    for (int i = 0; i < CLASS_CODES_MAX; i++) {
        codes[i] = va_arg(ap, int);
        if (!codes[i])
            break;
    }
    va_end(ap);

    // The kernel's own registration appends a message entry only for a
    // selector without a method record: taking the earlier record out
    // first keeps both entries, and the record of this registration
    // replaces it.
    auto *methods = static_cast<_hashtab *>(class_extra_lookup(c, S("methods")));
    object *old = nullptr;
    if (methods && hashtab_lookup(methods, s, reinterpret_cast<void **>(&old)) == KIV_ERR_NONE &&
        old) {
        hashtab_chuckkey(methods, s);
        object_free(old);
    }
    class_addmethod(c, entry, s->name, codes[0], codes[1], codes[2], codes[3], codes[4],
                    codes[5], codes[6], 0);
    // The first look-up may have given null, so the table is fetched again after the registration.
    // Without a record there is nowhere to keep the methods, and the call still returns 0.
    methods = static_cast<_hashtab *>(class_extra_lookup(c, S("methods")));
    object *record = nullptr;
    if (!methods || hashtab_lookup(methods, s, reinterpret_cast<void **>(&record)) || !record)
        return KIV_ERR_NONE;
    keep_method(record, "real_method", real);
    keep_method(record, "pre_method", pre);
    keep_method(record, "post_method", post);
    return KIV_ERR_NONE;
}

void parameter_get_methods(object *owner, symbol *s, long enabled, method *real, method *pre,
                           method *post)
{
    // The results are cleared before any early return, so callers can test the pointers without
    // checking whether a record was found.
    if (real)
        *real = nullptr;
    if (pre)
        *pre = nullptr;
    if (post)
        *post = nullptr;
    kivclass *c = owner ? object_class(owner) : nullptr;
    auto *methods = c ? static_cast<_hashtab *>(class_extra_lookup(c, S("methods"))) : nullptr;
    if (!methods)
        return;
    object *record = nullptr;
    // "anything" is tried only when the selector has no record. A record without kept methods
    // still counts as found and yields nulls.
    if ((!s || hashtab_lookup(methods, s, reinterpret_cast<void **>(&record)) || !record) &&
        (hashtab_lookup(methods, S("anything"), reinterpret_cast<void **>(&record)) || !record))
        return;
    if (real)
        *real = kept_method(record, "real_method");
    if (enabled & 0xff) {
        if (pre)
            *pre = kept_method(record, "pre_method");
        if (post)
            *post = kept_method(record, "post_method");
    }
}

long parameter_default_anything_post(object *owner, symbol *s, long ac, atom *av)
{
    if (!owner)
        return 0;
    // For "list" the selector carries no data, so the atoms alone become the value.
    if (s == S("list")) {
        object_attr_setvalueof(owner, S("valueof"), ac, av);
        return 0;
    }
    // One place more than the atoms, for the selector: "foo 1 2" has ac 2 and gives three atoms,
    // foo, 1 and 2. A negative count is treated as 0.
    std::vector<atom> all(size_t(ac > 0 ? ac : 0) + 1);
    atom_setsym(&all[0], s ? s : S(""));
    for (long i = 0; i < ac && av; i++)
        all[size_t(i) + 1] = av[i];
    object_attr_setvalueof(owner, S("valueof"), long(all.size()), all.data());
    return 0;
}

long class_parameter_register_default_color(kivclass *c, symbol *attrname, symbol *colorname)
{
    object *instance = param_global_new();
    if (!instance || !c || !attrname || !colorname)
        return 0;
    // The link to the colour is registered before the default is written, so it stands even when
    // there is no defaults object yet.
    param_global_register(c, attrname, colorname);
    // Class "dial" with attribute "bgcolor" gives "dial_bgcolor".
    std::string name = std::string(class_nameget(c)->name) + "_" + attrname->name;
    if (name.size() > kDefaultNameMax)
        name.resize(kDefaultNameMax);
    symbol *defname = gensym(name.c_str());
    auto *g = reinterpret_cast<param_global *>(instance);
    if (!g->defaults_object)
        return 0;
    object_method(g->defaults_object, S("initnameddefault"), defname);
    double rgba[4];
    // The default gets a value now only if the colour can be found; otherwise it is just
    // initialised.
    if (param_global_getcolor(colorname, rgba) == 0)
        object_attr_setdouble_array(g->defaults_object, defname, 4, rgba);
    return 0;
}

kiv_err object_parameter_color_get(object *, symbol *name, _jrgba *color)
{
    if (!color)
        return KIV_ERR_GENERIC;
    double rgba[4];
    auto *table = name ? static_cast<_hashtab *>(S("quil_current_colors")->thing) : nullptr;
    // The table stores a pointer to four doubles in the order red, green, blue, alpha, which are
    // copied out. A null name or a missing table leads to the built-in colours.
    double *block = nullptr;
    if (table && hashtab_lookup(table, name, reinterpret_cast<void **>(&block)) == KIV_ERR_NONE &&
        block) {
        std::memcpy(rgba, block, sizeof rgba);
    } else {
        // Alpha is set before the look-up that may fail, so an unknown name leaves the caller's
        // red, green and blue as they were.
        color->alpha = 1.0;
        if (param_global_builtincolor(name, rgba) != 0)
            return KIV_ERR_GENERIC;
    }
    color->red = rgba[0];
    color->green = rgba[1];
    color->blue = rgba[2];
    color->alpha = rgba[3];
    return KIV_ERR_NONE;
}

} // extern "C"
