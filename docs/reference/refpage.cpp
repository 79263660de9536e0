// Reference-page lookups over the process-wide table of class information.
#include "docs/reference/refpage.h"

#include <cstring>
#include <string>

#include "files/nametab.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// Class information by "<namespace> <class>" (a blank is in no class
// name); owns its dictionaries.
_hashtab *s_classinfo = nullptr;

// The most names "undocumentedfor" is read for.
constexpr long kUndocumentedForMax = 32;

// The longest name a "helpname" method may write, with its zero.
constexpr size_t kHelpNameBufsize = 256;

// Interns the joined text, so the same pair yields the same symbol and the table can be searched
// by it. A null namespace counts as "box": null with "dial" gives "box dial".
symbol *info_key(symbol *ns, symbol *name)
{
    const std::string k = std::string(ns ? ns->name : "box") + " " + (name ? name->name : "");
    return sym(k.c_str());
}

using name_writer = void (*)(object *, char *);

} // namespace

extern "C" {

void object_refpage_init(void)
{
    // The table pointer doubles as the "already set up" flag. It is null again after
    // object_refpage_free, so a later call builds a new table.
    if (s_classinfo)
        return;
    s_classinfo = hashtab_new(0);
    for (const char *n : {"vrt.movie", "vrt.grab", "vrt.record", "vrt.qt.movie", "vrt.qt.grab", "vrt.qt.record"})
        (void)sym(n);
    // object_refpage_free leaves this hook in place; the lookup tests the table first and then
    // answers null.
    g_kiv_hooks.object_refpage_get_class_info_fromclassname = [](symbol *name) -> void * {
        return object_refpage_get_class_info_fromclassname(name);
    };
}

void object_refpage_free(void)
{
    if (s_classinfo) {
        object_free(s_classinfo);
        s_classinfo = nullptr;
    }
    // Sent even when there was no table to free, but skipped when no object is bound to the symbol
    // "kiv".
    if (auto *app = static_cast<object *>(sym("kiv")->thing))
        object_method_typed(app, sym("killjargon"), 0, nullptr, nullptr);
}

symbol *object_refpage_objname2objname(symbol *name)
{
    if (!name)
        return name;
    // Symbols are interned, so comparing pointers compares names. These three return before the
    // help-name lookup and cannot be renamed by it.
    if (name == sym("vrt.qt.movie") || name == sym("vrt.qt.grab") || name == sym("vrt.qt.record"))
        return name;
    // An empty help name counts as none. A registered one wins over the "jpatcher" case below,
    // which is reached only without it.
    char help[NAMETAB_HELPNAME_MAX + 1] = "";
    if (nametab_helpname(help, name) && help[0])
        return sym(help);
    if (name == sym("jpatcher"))
        return sym("patcher");
    return name;
}

void object_getrefpagefilename(object *x, char *buf)
{
    symbol *ns = sym("box");
    object *patcher = nullptr;
    // A lookup result of 0 means found. An object without a patcher, or a patcher with a missing
    // or empty "classnamespace", keeps "box".
    if (x && object_obex_lookup(x, sym("#P"), &patcher) == 0 && patcher) {
        symbol *own = object_attr_getsym(patcher, sym("classnamespace"));
        if (own && own->name[0])
            ns = own;
    }
    object_getrefpagefilename_ext(x, ns, buf);
}

void object_getrefpagefilename_ext(object *x, symbol *, char *buf)
{
    if (!x || !buf)
        return;
    method m = zgetfn(x, sym("refpagename"));
    if (!m)
        return;
    // Emptied only once the method is known to exist, so a default the caller put in buf survives
    // otherwise. The method is not told the size of buf; the caller must leave room for the
    // longest name.
    buf[0] = 0;
    kiv::fn_cast<name_writer>(m)(x, buf);
}

void object_gethelpfilename(object *, char *) {}

_dictionary *object_refpage_get_class_info_fromclassname(symbol *name)
{
    return object_refpage_get_class_info_fromclassname_ex(sym("box"), name);
}

_dictionary *object_refpage_get_class_info_fromclassname_ex(symbol *classnamespace, symbol *name)
{
    void *found = nullptr;
    // Looking up does not create the table: before the first init the answer is simply null.
    if (!s_classinfo || !name || hashtab_lookup(s_classinfo, info_key(classnamespace, name), &found) != 0)
        return nullptr;
    return static_cast<_dictionary *>(found);
}

_dictionary *object_refpage_get_class_info(kivclass *c)
{
    return c ? object_refpage_get_class_info_fromclassname(class_nameget(c)) : nullptr;
}

_dictionary *object_refpage_get_fallback_dictionary_item(object *, symbol *)
{
    return nullptr;
}

void object_refpage_set_class_info(symbol *classnamespace, symbol *name, _dictionary *info)
{
    object_refpage_init();
    if (!name)
        return;
    symbol *key = info_key(classnamespace, name);
    // The delete lets go of the earlier dictionary, so info must not be the one already held under
    // this key. With a null info the work ends here, which is how an entry is removed.
    hashtab_delete(s_classinfo, key);
    if (info)
        hashtab_store(s_classinfo, key, info);
}

long class_attr_getnames(kivclass *c, long *count, symbol ***names)
{
    // Every path returns 0, so callers must preset their outputs to tell "no names" from an
    // answer.
    if (!c || (c->flags & CLASS_FLAG_NOATTRIBUTES) || !c->attributes)
        return 0;
    long n = 0;
    symbol **keys = nullptr;
    if (hashtab_getkeys(c->attributes, &n, &keys) != 0)
        return 0;
    if (count)
        *count = n;
    // Without a names output nobody would own the key array, so it is freed here; a caller may ask
    // for the count alone.
    if (names)
        *names = keys;
    else if (keys)
        sysmem_freeptr(keys);
    return 0;
}

long object_refpage_method_is_groupreference(object *, object *attr)
{
    return attr && object_attr_getlong(attr, sym("groupreference")) != 0 ? 1 : 0;
}

long object_refpage_method_is_undocumented(object *x, object *attr)
{
    if (!attr)
        return 0;
    // Either flag settles the matter without x, so a null x still gets 1 here.
    if (object_attr_getlong(attr, sym("undocumented")) || object_attr_getlong(attr, sym("obsolete")))
        return 1;
    symbol *names[kUndocumentedForMax] = {};
    const long n = object_attr_getsym_array(attr, sym("undocumentedfor"), kUndocumentedForMax, names);
    if (n <= 0 || !x)
        return 0;
    method m = zgetfn(x, sym("helpname"));
    if (!m)
        return 0;
    char help[kHelpNameBufsize] = "";
    kiv::fn_cast<name_writer>(m)(x, help);
    // Ends the text within the buffer whatever the method wrote, so at most 255 characters are
    // read as the name.
    help[kHelpNameBufsize - 1] = 0;
    if (!help[0])
        return 0;
    symbol *mine = sym(help);
    for (long i = 0; i < n; i++)
        if (names[i] == mine)
            return 1;
    return 0;
}

} // extern "C"
