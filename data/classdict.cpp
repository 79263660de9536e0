// Dictionaries of classes, attributes and boxes.
#include "data/classdict.h"

#include "data/atomarray.h"
#include "data/kivstring.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using kiv::as_method;

using kiv::fn_cast;

// Builds and reads the dictionaries that carry a class's default attribute values, and turns box
// descriptions into objects in a patcher. Defaults enter a class's prototype dictionary as its
// attributes register; later they are cloned whole for a new object, copied key by key into a
// dictionary that lacks them, or looked up one at a time. Box creation goes from text to a box
// dictionary, into a wrapper under "box", and on to the patcher's "newobject" method. The symbols
// here are shared by the whole code and compared by pointer, while the bindings of "#P" and "#PD"
// tell which patcher is being built or loaded.
struct Syms {
    symbol *prototype, *defaults, *createoverridenprototype, *getoverriddenprototype, *poundP,
        *poundPD, *stdargs, *default_, *defaultname, *legacydefault, *fill, *style, *onoff,
        *rgba, *frozen, *freezevalue, *newobject, *box, *string, *attr_offset_array,
        *appversion, *modernui, *patching_rect, *rect;
};

const Syms &syms()
{
    // The initializers are matched to the fields by position, so a symbol added to the struct must
    // be added here at the same place. Being local, the table is filled on the first call, not
    // during static initialization, and the language makes that first fill safe between threads.
    static const Syms s = {
        gensym("prototype"), gensym("defaults"), gensym("createoverridenprototype"),
        gensym("getoverriddenprototype"), gensym("#P"), gensym("#PD"), gensym("stdargs"),
        gensym("default"), gensym("defaultname"), gensym("legacydefault"), gensym("fill"),
        gensym("style"), gensym("onoff"), gensym("rgba"), gensym("frozen"),
        gensym("freezevalue"), gensym("newobject"), gensym("box"), gensym("string"),
        gensym("attr_offset_array"), gensym("appversion"), gensym("modernui"),
        gensym("patching_rect"), gensym("rect"),
    };
    return s;
}

// Prototypes are made on first request, possibly from several threads.
std::mutex s_prototype_mutex;

object *live_object(void *thing)
{
    auto *x = static_cast<object *>(thing);
    // A symbol can be bound to anything or to nothing, so the magic number is checked before the
    // pointer is used as an object. The pointer must still lead to readable memory.
    return x && x->magic == OB_MAGIC ? x : nullptr;
}

bool answers(object *x, symbol *s)
{
    method m = object_getmethod(x, s);
    // A lookup can yield method_false instead of null; both count as having no such method, so
    // callers may send the message once this returns true.
    return m && m != as_method(method_false);
}

bool is_string(const atom *a)
{
    return a->type == A_OBJ && a->value.obj && object_classname(a->value.obj) == syms().string;
}

// An atom holding a text object becomes the symbol of its text; with
// release the object is freed too (nobody else holds it any more).
void string_to_symbol(atom *a, bool release)
{
    if (!is_string(a))
        return;
    auto *s = reinterpret_cast<_string *>(a->value.obj);
    const char *text = string_getptr(s);
    symbol *sym = gensym(text ? text : "");
    // The symbol is made before the object is freed, because the text pointer comes from that
    // object.
    if (release)
        object_free(s);
    atom_setsym(a, sym);
}

// The patcher being loaded is bound to "#PD" as its dictionary; a patcher
// of the older interface says so with "modernui" 0 in "appversion". With
// no patcher loading the interface is the current one.
bool loading_legacy_patcher()
{
    object *pd = live_object(syms().poundPD->thing);
    // Anything but a dictionary bound to "#PD" counts as no patcher loading.
    if (!pd || object_classname(pd) != gensym("dictionary"))
        return false;
    object *version = nullptr;
    // A patcher dictionary without an "appversion" dictionary is taken as one of the older
    // interface too.
    if (dictionary_getdictionary(reinterpret_cast<_dictionary *>(pd), syms().appversion,
                                 &version) != KIV_ERR_NONE ||
        !version)
        return true;
    atom_long modern = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(version), syms().modernui, &modern);
    return modern == 0;
}

// The value of an attribute, or its frozen value when it is frozen (the
// freezing marks live on the attribute as "frozen" and "freezevalue").
kiv_err attr_value(object *x, symbol *name, bool frozen, long *ac, atom **av)
{
    // Whichever getter runs, the caller frees the atoms with sysmem_freeptr. Callers start with a
    // null pointer because they also free it after an error.
    if (frozen && object_attr_attr_getlong(x, name, syms().frozen) != 0)
        return object_attr_attr_getvalueof(x, name, syms().freezevalue, ac, av);
    return object_attr_getvalueof(x, name, ac, av);
}

// The key and the attribute name may differ. The atoms are not freed here: they remain the
// dictionary's.
kiv_err set_from_key(_dictionary *d, symbol *key, object *x, symbol *attrname)
{
    atom_long ac = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    return object_attr_setvalueof(x, attrname, static_cast<long>(ac), av);
}

// State handed to the callback for one walk over the defaults. The legacy answer is worked out
// once before the walk, so every entry is treated alike.
struct CopyUniqueDefaults {
    _dictionary *dst;
    kivclass *c;
    bool legacy;
};

// Accepts floats as well as integers, so a stored 1 can match a current value of 1.0 and the other
// way round.
bool is_integer_type(short t)
{
    return t == A_LONG || t == A_FLOAT;
}

// Whether a key's atoms have the shape of the attribute's current value.
bool fits(long count, const atom *av, long current_count, const atom *current, symbol *style)
{
    // An empty value never fits, so an attribute whose current value has no atoms cannot be
    // matched by shape.
    if (count != current_count || count <= 0)
        return false;
    // A styled attribute is judged by its style and not by the current atoms: 0 and 1 fit, 2 does
    // not, nor does the float 1.0.
    if (count == 1 && style == syms().onoff)
        return av[0].type == A_LONG && av[0].value.integer <= 1;
    // The first atom must be a float, which keeps out four integers such as 0 0 1 1. The other
    // three may be integers: 1.0 0 0 1 fits, while 1.0 0 0 255 fails on the last atom.
    if (count == 4 && style == syms().rgba) {
        if (av[0].type != A_FLOAT)
            return false;
        for (int i = 0; i < 4; ++i) {
            if (!is_integer_type(av[i].type) || atom_getfloat(av + i) > 1.0)
                return false;
        }
        return true;
    }
    // The counts are equal here, so indexing the current atoms up to count stays in range.
    for (long i = 0; i < count; ++i) {
        const bool same = av[i].type == current[i].type ||
                          (is_integer_type(av[i].type) && is_integer_type(current[i].type));
        if (!same)
            return false;
    }
    return true;
}

// The bytes of the box text kept when its escaped form (a backslash before
// each double quote and backslash) must fit in room bytes: an escape pair
// is never split and a character never cut in two.
size_t kept_box_text(const char *text, size_t room)
{
    // Counts escaped bytes, while the result counts bytes of the raw text. With room 3 the text
    // a"b gives 1 for the letter and 2 for the quote; the b would make 4, so 2 raw bytes are kept.
    size_t used = 0;
    const char *p = text;
    while (*p) {
        size_t len = 1;
        const unsigned char lead = static_cast<unsigned char>(*p);
        // A UTF-8 lead byte takes up to three continuation bytes with it. The closing zero is not
        // a continuation byte, so a sequence cut off by the end of the text does not carry the
        // scan past it.
        if (lead >= 0xC0) {
            while (len < 4 && (static_cast<unsigned char>(p[len]) & 0xC0) == 0x80)
                ++len;
        }
        const size_t escaped = len + (*p == '"' || *p == '\\' ? 1 : 0);
        if (used + escaped > room)
            break;
        used += escaped;
        p += len;
    }
    return static_cast<size_t>(p - text);
}

// Takes over the box dictionary: it is freed on every path, also when the wrapper cannot be made
// or the patcher is null. A null box gives null, so callers can pass on the result of a failed
// dictionary constructor unchecked.
object *wrap_and_make(object *patcher, _dictionary *box)
{
    if (!box)
        return nullptr;
    _dictionary *wrapper = dictionary_new();
    if (!wrapper) {
        object_free(box);
        return nullptr;
    }
    // Once appended, the box belongs to the wrapper and goes with it; after a failed append it is
    // still ours to free.
    if (dictionary_appenddictionary(wrapper, syms().box, reinterpret_cast<object *>(box)) !=
        KIV_ERR_NONE)
        object_free(box);
    object *x = newobject_fromdictionary(patcher, wrapper);
    // Must follow the patcher's answer, since the patcher reads the box through this wrapper.
    object_free(wrapper);
    return x;
}

} // namespace

extern "C" {

/* -------------------------------------------------------- class prototypes */

_dictionary *dictionary_prototypefromclass(kivclass *c)
{
    if (!c)
        return nullptr;
    // The lock covers both the lookup and the store. Otherwise two threads could each find nothing
    // and store a prototype, and one caller would be left with a dictionary the class no longer
    // holds.
    std::lock_guard lock(s_prototype_mutex);
    auto *d = static_cast<_dictionary *>(class_extra_lookup(c, syms().prototype));
    if (d)
        return d;
    d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_readonly(d, 1);
    // The class owns the dictionary only after a successful store, so a failure frees it here and
    // the next request tries again.
    if (class_extra_store(c, syms().prototype, d) != KIV_ERR_NONE) {
        object_free(d);
        return nullptr;
    }
    return d;
}

object *class_cloneprototype(kivclass *c)
{
    _dictionary *proto = dictionary_prototypefromclass(c);
    if (!proto)
        return nullptr;
    _dictionary *clone = dictionary_clone(proto);
    // The mark does not stop later entries: object_dictionary_fromnewargs still adds the patcher
    // and the arguments to such a clone.
    if (clone)
        dictionary_readonly(clone, 1);
    return reinterpret_cast<object *>(clone);
}

long class_attr_prototype_cb(object *attr, kivclass *c)
{
    if (!attr || !c)
        return 0;
    const Syms &k = syms();
    symbol *key = nullptr;
    // "default" wins: an attribute that has both is not registered through the hook.
    if (object_attr_get(attr, k.default_))
        key = k.default_;
    else if (object_attr_get(attr, k.defaultname))
        key = k.defaultname;
    else
        return 0;
    symbol *name = attr_getname(reinterpret_cast<_attr *>(attr));
    // The attribute is itself the object being read, so its own "default" is stored under its
    // name: an attribute called size with default 12 gives the entry size 12. A null prototype is
    // refused by the callee, so it needs no check here.
    dictionary_appendattribute(dictionary_prototypefromclass(c), name, key, attr);
    if (key == k.defaultname)
        g_kiv_hooks.defaults_register(c, attr);
    return 0;
}

object *object_dictionary_fromnewargs(object *patcher, kivclass *c, long ac, atom *av,
                                      long flags, char *made)
{
    if (!c)
        return nullptr;
    const Syms &k = syms();
    object *d = object_dictionaryarg(ac, av);
    bool here = false;
    if (d) {
        // Only keys the given dictionary lacks are filled in, so its own values win over the
        // class's defaults.
        dictionary_copyunique_defaults(reinterpret_cast<_dictionary *>(d), c);
        // The dictionary atom is used up, so "stdargs" and the attribute parser see only what
        // follows it.
        --ac;
        ++av;
    } else {
        here = true;
        object *overridden = nullptr;
        if (patcher && answers(patcher, k.getoverriddenprototype))
            overridden = static_cast<object *>(object_method(patcher, k.getoverriddenprototype, c));
        if (overridden) {
            // The patcher's answer is cloned and not freed, so the arguments entered below do not
            // alter it. "#P" is entered only in the other branch.
            d = object_clone(overridden);
        } else {
            d = class_cloneprototype(c);
            // The no-free flag matters: without it, freeing the creation dictionary would free the
            // patcher.
            if (d && patcher)
                dictionary_appendobject_flags(reinterpret_cast<_dictionary *>(d), k.poundP,
                                              patcher, DICTIONARY_ENTRY_NOFREE);
        }
        if (!d)
            return nullptr;
    }
    if (ac > 0 && av) {
        // The count is capped before it is narrowed to short: 40000 atoms become 32767, where a
        // plain cast would turn negative.
        const short n = static_cast<short>(ac > 0x7fff ? 0x7fff : ac);
        method stdargs = class_method(c, k.stdargs);
        if (stdargs && stdargs != as_method(method_false)) {
            // Bit 0 of flags or the class flag hands every atom to "stdargs". Otherwise it gets
            // only those before the first attribute name: for 10 20 @size 5 the count is 2.
            const long count = ((flags & 1) || (c->flags & CLASS_FLAG_DO_NOT_PARSE_ATTR_ARGS))
                                   ? n
                                   : attr_args_offset(n, av);
            using stdargs_fn = void *(*)(object *, symbol *, long, atom *);
            fn_cast<stdargs_fn>(stdargs)(d, c->name, count, av);
        }
        // Runs after "stdargs", and over all the atoms, so the attribute runs are entered last
        // whatever count that method was given.
        attr_args_dictionary(reinterpret_cast<_dictionary *>(d), n, av);
    }
    // The flag is written only when the dictionary was made here, so the caller must clear it
    // beforehand to tell the two cases apart.
    if (here && made)
        *made = 1;
    return d;
}

/* ------------------------------------------------ attributes and entries */

kiv_err dictionary_appendattribute(_dictionary *d, symbol *key, symbol *attrname, object *x)
{
    return dictionary_appendattribute_frozen(d, key, attrname, 0, x);
}

kiv_err dictionary_appendattribute_frozen(_dictionary *d, symbol *key, symbol *attrname,
                                          long frozen, object *x)
{
    if (!d || !key || !attrname || !x)
        return KIV_ERR_GENERIC;
    object *attr = object_attr_get(x, attrname);
    if (!attr)
        return KIV_ERR_GENERIC;
    long ac = 0;
    atom *av = nullptr;
    kiv_err err = attr_value(x, attrname, frozen != 0, &ac, &av);
    if (err != KIV_ERR_NONE || ac <= 0 || !av) {
        sysmem_freeptr(av);
        return err;
    }
    // An array attribute is stored as an array even when it holds a single atom, so its form does
    // not depend on its length.
    if (ac == 1 && object_classname(attr) != syms().attr_offset_array) {
        err = dictionary_appendatom_flags(d, key, av, DICTIONARY_ENTRY_NOFREE);
    } else {
        // The array does not own the objects: they stay the attribute's.
        _atomarray *array = atomarray_new(ac, av);
        // On success the dictionary owns the array; only a refused one is freed below.
        err = array ? dictionary_appendatomarray(d, key, reinterpret_cast<object *>(array))
                    : static_cast<kiv_err>(KIV_ERR_OUT_OF_MEM);
        if (array && err != KIV_ERR_NONE)
            object_free(array);
    }
    sysmem_freeptr(av);
    return err;
}

kiv_err dictionary_getattribute(_dictionary *d, symbol *key, symbol *attrname, object *x)
{
    if (!key || !attrname || !x)
        return KIV_ERR_GENERIC;
    // A key present in the dictionary decides the result: if setting the attribute fails, the
    // prototype is not tried.
    if (d && dictionary_hasentry(d, key))
        return set_from_key(d, key, x, attrname);
    // Asking for the prototype creates an empty one when the class has none yet.
    _dictionary *proto = dictionary_prototypefromclass(object_class(x));
    if (proto && dictionary_hasentry(proto, key))
        return set_from_key(proto, key, x, attrname);
    return KIV_ERR_GENERIC;
}

long dictionary_copyunique_defaults_cb(_dictionary_entry *entry, void *arg)
{
    auto *state = static_cast<CopyUniqueDefaults *>(arg);
    // Keys already in the destination are left alone, which is what makes the copy fill gaps only.
    if (!entry || !state || dictionary_hasentry(state->dst, entry->key))
        return 0;
    // A box of an older file names its rectangle "rect": that is where it
    // stands, not the class's default rectangle (the box reads "rect" only
    // when "patching_rect" is missing, which this copy would otherwise fill).
    if (entry->key == syms().patching_rect && dictionary_hasentry(state->dst, syms().rect)) {
        atom_long n = 0;
        atom *r = nullptr;
        // The same dictionary is source and target here, so a separate copy of the atoms is
        // appended and then freed.
        if (dictionary_copyatoms(state->dst, syms().rect, &n, &r) == 0)
            dictionary_appendatoms(state->dst, entry->key, n, r);
        sysmem_freeptr(r);
        return 0;
    }
    // Works on a copy of the entry's atom, so a legacy default can replace it without touching the
    // prototype.
    atom value = entry->value;
    _atomarray *temporary = nullptr;
    long lc = 0;
    atom *lv = nullptr;
    if (state->legacy &&
        class_attr_attr_getvalueof(state->c, entry->key, syms().legacydefault, &lc, &lv) ==
            KIV_ERR_NONE &&
        lc > 0 && lv) {
        // A single legacy atom is used directly; several, such as the four of a colour, are
        // wrapped in a temporary array that is cloned below like any other object. If that array
        // cannot be made, the ordinary default stays in place.
        if (lc == 1) {
            value = lv[0];
        } else if ((temporary = atomarray_new(lc, lv))) {
            atom_setobj(&value, temporary);
        }
    }
    if (value.type == A_OBJ && value.value.obj) {
        // The destination gets its own clone with flags 0 and frees it itself, so it shares no
        // object with the prototype. A clone that cannot be entered is freed at once.
        object *clone = object_clone(static_cast<object *>(value.value.obj));
        if (clone) {
            if (dictionary_appendobject_flags(state->dst, entry->key, clone, 0) != KIV_ERR_NONE)
                object_free(clone);
        } else {
            cpost("dictionary_copyunique_defaults_cb: non-clonable entity for key %s; class is %s",
                  entry->key->name, object_classname(value.value.obj)->name);
        }
    } else {
        dictionary_appendatom_flags(state->dst, entry->key, &value, 0);
    }
    // Only the clone went into the destination, so the temporary array can go now.
    if (temporary)
        object_free(temporary);
    sysmem_freeptr(lv);
    return 0;
}

kiv_err dictionary_copyunique_defaults(_dictionary *dst, kivclass *c)
{
    if (!dst || !c)
        return KIV_ERR_GENERIC;
    const Syms &k = syms();
    _dictionary *source = dictionary_prototypefromclass(c);
    _dictionary *overridden = nullptr;
    // "#P" is bound to the patcher being built. Without a live one, or without a "defaults" object
    // that answers the message, the class prototype is used.
    if (object *patcher = live_object(k.poundP->thing)) {
        object *defaults = nullptr;
        if (object_obex_lookup(patcher, k.defaults, &defaults) == KIV_ERR_NONE && defaults &&
            answers(defaults, k.createoverridenprototype))
            overridden = static_cast<_dictionary *>(
                object_method(defaults, k.createoverridenprototype, c));
    }
    // The overridden prototype replaces the class's own entirely; the two are not merged.
    if (overridden)
        source = overridden;
    CopyUniqueDefaults state{dst, c, loading_legacy_patcher()};
    if (source)
        dictionary_funall(source, dictionary_copyunique_defaults_cb, &state);
    // The overridden dictionary is ours to free, but only after the walk. Its object values were
    // cloned, so the destination does not depend on them.
    if (overridden)
        object_free(overridden);
    return KIV_ERR_NONE;
}

kiv_err dictionary_applyattributes(_dictionary *d, object *x, symbol *attrname)
{
    if (!d || !x || !attrname)
        return KIV_ERR_GENERIC;
    const Syms &k = syms();
    const bool fill = object_attr_attr_getlong(x, attrname, k.fill) != 0;
    long kc = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(d, &kc, &keys) != KIV_ERR_NONE || kc <= 0) {
        dictionary_freekeys(d, kc, keys);
        return KIV_ERR_GENERIC;
    }
    kiv_err result = KIV_ERR_GENERIC;
    bool done = false;
    const size_t namelen = std::strlen(attrname->name);
    // With fill every key that begins with the name is applied, wherever
    // the table happens to put it relative to the name itself.
    for (long i = 0; i < kc && !(done && !fill); ++i) {
        if (keys[i] == attrname) {
            // Only the exact key sets the result and ends the search. For an attribute named
            // color, a key color2 is applied to the attribute color2 and its outcome is not
            // reported.
            result = set_from_key(d, keys[i], x, attrname);
            done = true;
        } else if (fill && std::strncmp(keys[i]->name, attrname->name, namelen) == 0) {
            atom_long ac = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(d, keys[i], &ac, &av) == KIV_ERR_NONE && ac > 0)
                object_attr_setvalueof(x, keys[i], static_cast<long>(ac), av);
        }
    }
    // No key equals the name, so the value is sought by shape. Prefix matches made under "fill" do
    // not prevent this.
    if (!done) {
        symbol *style = nullptr;
        long sc = 0;
        atom *sv = nullptr;
        if (object_attr_attr_getvalueof(x, attrname, k.style, &sc, &sv) == KIV_ERR_NONE &&
            sc > 0 && sv[0].type == A_SYM)
            style = sv[0].value.sym;
        sysmem_freeptr(sv);
        long cc = 0;
        atom *cv = nullptr;
        // The current value serves as the pattern: if it is the single number 0.5, a key holding a
        // symbol is passed over and one holding 3 is taken.
        object_attr_getvalueof(x, attrname, &cc, &cv);
        for (long i = 0; i < kc; ++i) {
            atom_long ac = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(d, keys[i], &ac, &av) != KIV_ERR_NONE)
                continue;
            if (fits(static_cast<long>(ac), av, cc, cv, style)) {
                result = object_attr_setvalueof(x, attrname, static_cast<long>(ac), av);
                // The first fitting key settles it, even if the setter refuses its value.
                break;
            }
        }
        sysmem_freeptr(cv);
    }
    dictionary_freekeys(d, kc, keys);
    return result;
}

long dictionary_replaceargs(_dictionary *d, symbol *key, long argc, atom *argv, char marker,
                            long keep_unmatched, long *oldcount, atom **oldatoms)
{
    if (!oldcount || !oldatoms)
        return 0;
    *oldcount = 0;
    *oldatoms = nullptr;
    atom_long ac = 0;
    atom *av = nullptr;
    if (!d || !key || dictionary_getatoms_ext(d, key, 0, &ac, &av) != KIV_ERR_NONE || ac <= 0)
        return 0;
    // The arguments are numbered from 1, as typed after a box's name
    // ("#1" is argv[0]); the marker's own index 0 stands for itself, so
    // "#0" is left for whoever numbers the patcher.
    if (argc < 0 || (argc > 0 && !argv))
        return 0;
    std::vector<atom> numbered;
    try {
        // One slot more than the arguments: slot 0 holds the marker's own text, and argv[0] lands
        // in slot 1, so a marker's number is its index. With marker '#' and arguments 10 20 the
        // slots are #0, 10, 20.
        numbered.resize(static_cast<size_t>(argc) + 1);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    const char zero[3] = {marker, '0', '\0'};
    atom_setsym(numbered.data(), gensym(zero));
    if (argc > 0)
        std::memcpy(numbered.data() + 1, argv, static_cast<size_t>(argc) * sizeof(atom));
    auto *old = static_cast<atom *>(sysmem_newptr(static_cast<long>(ac * sizeof(atom))));
    if (!old)
        return 0;
    // A plain byte copy: until an atom is replaced, its old copy and the dictionary's atom refer
    // to the same text object.
    std::memcpy(old, av, static_cast<size_t>(ac) * sizeof(atom));
    bool changed = false;
    for (atom_long i = 0; i < ac; ++i) {
        // The replaced text object stays alive until its text is read.
        if (!atom_replacearg(av + i, argc + 1, numbered.data(), marker, keep_unmatched, 1))
            continue;
        // The dictionary's atom has been replaced, so the old copy holds the last reference to the
        // text object, which is freed once its text is a symbol.
        string_to_symbol(old + i, true);
        // Replacing is not yet changing: "#0" replaced by "#0" has the same text and does not
        // count. An old atom that is not text always counts.
        const bool same_text = old[i].type == A_SYM &&
                               std::strcmp(old[i].value.sym->name, atom_string(av + i)) == 0;
        if (!same_text)
            changed = true;
    }
    if (!changed) {
        sysmem_freeptr(old);
        return 0;
    }
    // The text objects left belong to atoms that were not replaced and are still the dictionary's,
    // so they are shown as symbols without being freed. Atoms converted above are symbols already
    // and are skipped.
    for (atom_long i = 0; i < ac; ++i)
        string_to_symbol(old + i, false);
    *oldcount = static_cast<long>(ac);
    *oldatoms = old;
    return 1;
}

/* ------------------------------------------------------------------ boxes */

_dictionary *dictionary_fromboxtext(const char *text)
{
    static const char kNewobj[] = "newobj";
    static const char kClass[] = "@kivclass ";
    static const char kQuoted[] = "@kivclass newobj @text \"";
    if (!text)
        text = "";
    // Only the first six characters are compared, so a longer word that begins with them takes
    // this path too. The text newobj @text foo is parsed as @kivclass newobj @text foo.
    if (std::strncmp(text, kNewobj, sizeof kNewobj - 1) == 0) {
        char buf[CLASSDICT_TEXT_SIZE];
        snprintf_zero(buf, sizeof buf, "%s%s", kClass, text);
        return dictionary_fromtext(buf);
    }
    // The typed text is stored as it is rather than read back from quoted
    // attribute text, where a text beginning with "@" would read as an
    // attribute name and be lost. It is cut as the quoted text would be.
    const size_t room = CLASSDICT_TEXT_SIZE - (sizeof kQuoted - 1) - 2;   // closing quote, zero
    std::string kept;
    try {
        kept.assign(text, kept_box_text(text, room));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    _dictionary *d = dictionary_new();
    if (d) {
        dictionary_appendsym(d, gensym("kivclass"), gensym(kNewobj));
        dictionary_appendsym(d, gensym("text"), gensym(kept.c_str()));
    }
    return d;
}

object *newobject_fromdictionary(object *patcher, _dictionary *d)
{
    if (!patcher || !d)
        return nullptr;
    atom arg;
    atom_setobj(&arg, d);
    atom answer;
    // Preset to a null object, so a patcher that reports success without filling in an answer
    // yields null.
    atom_setobj(&answer, nullptr);
    if (object_method_typed(patcher, syms().newobject, 1, &arg, &answer) != KIV_ERR_NONE)
        return nullptr;
    return answer.type == A_OBJ ? static_cast<object *>(answer.value.obj) : nullptr;
}

object *newobject_fromboxtext(object *patcher, const char *text)
{
    // A null text gives a box with empty text. With a null patcher nothing is created, but the
    // dictionaries are still freed.
    return wrap_and_make(patcher, dictionary_fromboxtext(text));
}

object *newobject_sprintf(object *patcher, const char *fmt, ...)
{
    char buf[CLASSDICT_TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    // A null format is treated as empty text, so the patcher is then sent whatever an empty text
    // parses to.
    vsnprintf_zero(buf, sizeof buf, fmt ? fmt : "", args);
    va_end(args);
    return wrap_and_make(patcher, dictionary_fromtext(buf));
}

} // extern "C"
