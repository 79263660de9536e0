// Commands with their enablers, and transforms with the standard one that
// writes changed attributes into a box's text.
#include "kernel/command.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/tokenizer.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/attrstate.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/methodobject.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"

using kiv::as_method;
using kiv::fn_cast;

namespace {

struct CommandSymbols {
    symbol *commandtab, *enablertab, *methods, *transform, *transformlabel, *transformenabler,
        *symbol_, *textfield, *getptr;
};

const CommandSymbols &csyms()
{
    static const CommandSymbols s = {
        gensym("commandtab"), gensym("enablertab"), gensym("methods"),
        gensym("transform"), gensym("transformlabel"), gensym("transformenabler"),
        gensym("symbol"), gensym("textfield"), gensym("getptr"),
    };
    return s;
}

// Message counts are 16-bit where atoms are parsed for attribute arguments.
constexpr long kMaxParsedAtoms = 0x7fff;

// The class's table of functions under key, made on first use. The values
// are function words: the table must never free or message them.
_hashtab *function_table(kivclass *c, symbol *key)
{
    if (auto *tab = static_cast<_hashtab *>(class_extra_lookup(c, key)))
        return tab;
    _hashtab *tab = hashtab_new(0);
    if (!tab)
        return nullptr;
    hashtab_flags(tab, HASHTAB_FLAG_DATA);
    hashtab_readonly(tab, 1);
    if (class_extra_storeflags(c, key, tab, 0) != KIV_ERR_NONE) {
        object_free(tab);
        return nullptr;
    }
    return tab;
}

kiv_err lookup_function(object *x, symbol *key, symbol *name, method *fn)
{
    if (fn)
        *fn = nullptr;
    auto *tab = static_cast<_hashtab *>(class_extra_lookup(object_class(x), key));
    if (!tab || !fn)
        return KIV_ERR_GENERIC;
    void *value = nullptr;
    kiv_err r = hashtab_lookup(tab, name, &value);
    if (r == KIV_ERR_NONE)
        *fn = reinterpret_cast<method>(value);
    return r;
}

// The method object of a class's message: from the method cache once the
// class is registered, before that from its "methods" table.
object *class_method_object(kivclass *c, symbol *s)
{
    if (object *mo = class_getmethod_object(c, s))
        return mo;
    void *found = nullptr;
    if (void *methods = class_extra_lookup(c, csyms().methods))
        hashtab_lookup(static_cast<_hashtab *>(methods), s, &found);
    return static_cast<object *>(found);
}

// Adds a symbol attribute holding the text, quoted first when it holds a
// space so that it is read back as one symbol.
void add_text_attr(object *mo, symbol *name, const char *text)
{
    std::vector<char> buf(2 * std::strlen(text) + 3);
    const char *quoted = mayquote_n(text, buf.data(), static_cast<long>(buf.size()));
    object_addattr_parse(mo, name->name, csyms().symbol_, 0, quoted);
}

// The text between double quotes with every double quote and backslash
// escaped: the message-text tokenizer reads it back as exactly one symbol
// of the original text, whatever it holds.
std::string quoted_symbol(const std::string &text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    q += '"';
    return q;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The atoms of the box text read as the tokenizer reads message text,
// with the byte offset at which each one begins, so that the text can be
// cut exactly where its attribute arguments begin.
struct ParsedText {
    std::vector<atom> atoms;
    std::vector<long> starts;
};

bool parse_text(const char *text, ParsedText &out)
{
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[READATOM_BUFSIZE]);
    if (!scratch)
        return false;
    char *p = const_cast<char *>(text);
    const long len = static_cast<long>(std::strlen(text));
    long pos = 0;
    atom a;
    while (static_cast<long>(out.atoms.size()) < kMaxParsedAtoms) {
        long start = pos;
        while (start < len && is_space(text[start]))
            start++;
        if (!readatom(scratch.get(), &p, &pos, len, &a))
            break;
        out.atoms.push_back(a);
        out.starts.push_back(start);
    }
    return true;
}

// Appends " @name value..." for one entry of the argument dictionary; the
// values are written as message text (symbols quoted or escaped as needed)
// so that the new box text reads back to the same values.
bool append_argument(std::string &out, _dictionary *args, symbol *key)
{
    out += " @";
    out += key->name;
    atom_long count = 0;
    atom *atoms = nullptr;
    if (dictionary_getatoms(args, key, &count, &atoms) != KIV_ERR_NONE || count <= 0)
        return true;
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(static_cast<long>(count), atoms, &size, &text, 0) != KIV_ERR_NONE || !text)
        return false;
    out += ' ';
    out += text;
    sysmem_freeptr(text);
    return true;
}

// The argument dictionary of the standard transform: the attribute
// arguments already in the box text, then the current value of every
// attribute users may set that is dirty or frozen (replacing the entry of
// that name, so each argument stands once).
_dictionary *changed_arguments(object *o, ParsedText &parsed)
{
    _dictionary *args = dictionary_new();
    if (!args)
        return nullptr;
    attr_args_dictionary(args, static_cast<short>(parsed.atoms.size()), parsed.atoms.data());
    long count = 0;
    symbol **names = nullptr;
    object_attr_getnames(o, &count, &names);
    for (long i = 0; i < count; i++) {
        symbol *name = names[i];
        if (!object_attr_usercanset(o, name))
            continue;
        if (!object_attr_getdirty(o, name) && !object_attr_frozen(o, name))
            continue;
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(o, name, &ac, &av);
        if (ac >= 1 && av)
            dictionary_appendatoms(args, name, ac, av);
        sysmem_freeptr(av);
    }
    sysmem_freeptr(names);
    return args;
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ commands

long class_addcommand(kivclass *c, method cmd, method enabler, method mfun, const char *name)
{
    if (!c || !cmd || !name)
        return KIV_ERR_INVALID_PTR;
    const auto &k = csyms();
    class_addmethod(c, mfun ? mfun : cmd, name, A_GIMMEBACK, 0);
    symbol *s = gensym(name);
    if (_hashtab *tab = function_table(c, k.commandtab))
        hashtab_store(tab, s, reinterpret_cast<void *>(cmd));
    if (enabler) {
        if (_hashtab *tab = function_table(c, k.enablertab))
            hashtab_store(tab, s, reinterpret_cast<void *>(enabler));
    }
    return KIV_ERR_NONE;
}

kiv_err object_getcommand(object *x, symbol *name, method *fn)
{
    return lookup_function(x, csyms().commandtab, name, fn);
}

kiv_err object_getenabler(object *x, symbol *name, method *fn)
{
    return lookup_function(x, csyms().enablertab, name, fn);
}

long object_commandenabled(object *x, symbol *name)
{
    method fn = nullptr;
    if (object_getenabler(x, name, &fn) != KIV_ERR_NONE || !fn)
        return 0;
    return fn_cast<command_enabler_fn>(fn)(x, name);
}

long object_handlecommand(object *x, symbol *name, long ac, atom *av, atom *rv)
{
    method fn = nullptr;
    if (object_getcommand(x, name, &fn) != KIV_ERR_NONE || !fn)
        return 0;
    return fn_cast<command_fn>(fn)(x, name, ac, av, rv);
}

// ---------------------------------------------------------------- transforms

long class_addtransform(kivclass *c, method fn, const char *name, const char *enabler,
                        const char *label, const char *text)
{
    if (!c || !name)
        return KIV_ERR_INVALID_PTR;
    const auto &k = csyms();
    class_addmethod(c, fn ? fn : as_method(object_transform_parse), name, A_CANT, 0);
    object *mo = class_method_object(c, gensym(name));
    if (!mo)
        return KIV_ERR_NONE;
    if (text)
        add_text_attr(mo, k.transform, text);
    if (label)
        add_text_attr(mo, k.transformlabel, label);
    if (enabler) {
        atom a;
        atom_setsym(&a, gensym(enabler));
        object_addattr_atoms(mo, k.transformenabler->name, k.symbol_, 0, 1, &a);
    }
    return KIV_ERR_NONE;
}

kiv_err object_transform_parse(object *x, symbol *name, _dictionary **d)
{
    if (!d)
        return KIV_ERR_INVALID_PTR;
    *d = nullptr;
    object *mo = object_getmethod_object(x, name);
    symbol *text = mo ? object_attr_getsym(mo, csyms().transform) : nullptr;
    if (!text || !text->name || !*text->name)
        return KIV_ERR_GENERIC;
    // The text is data, never a format: no "%" in it is read.
    *d = dictionary_fromtext(text->name);
    return *d ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

void jnewobj_addstandardtransforms(kivclass *c)
{
    class_addtransform(c, as_method(object_transform_changedattrs), "transform_changedattrs",
                       "transform_changedattrs_enable", "Changed Attributes to Arguments",
                       nullptr);
}

kiv_err object_transform_changedattrs(object *box, symbol *, _dictionary **d)
{
    if (!box || !d)
        return KIV_ERR_GENERIC;
    const auto &k = csyms();
    object *o = g_kiv_hooks.jbox_get_object(box);
    auto *field = static_cast<object *>(object_attr_getobj(box, k.textfield));
    const char *text = field ? static_cast<const char *>(object_method(field, k.getptr)) : nullptr;
    if (!o || !text)
        return KIV_ERR_GENERIC;

    ParsedText parsed;
    if (!parse_text(text, parsed))
        return KIV_ERR_OUT_OF_MEM;
    _dictionary *args = changed_arguments(o, parsed);
    if (!args)
        return KIV_ERR_OUT_OF_MEM;

    // The class name and plain arguments: the text up to the first
    // attribute argument, cut where that argument's token begins.
    const long first = attr_args_offset(static_cast<short>(parsed.atoms.size()), parsed.atoms.data());
    size_t cut = first < static_cast<long>(parsed.starts.size())
                     ? static_cast<size_t>(parsed.starts[first])
                     : std::strlen(text);
    while (cut > 0 && is_space(text[cut - 1]))
        cut--;
    std::string out(text, cut);

    bool ok = true;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(args, &count, &keys);
    for (long i = 0; ok && i < count; i++)
        ok = append_argument(out, args, keys[i]);
    if (keys)
        dictionary_freekeys(args, count, keys);
    object_free(args);
    // A cut text would drop or split arguments: refuse rather than write a
    // box text that means something else.
    if (!ok || out.size() >= TRANSFORM_TEXT_MAX)
        return KIV_ERR_GENERIC;

    std::string description = "@kivclass newobj @text " + quoted_symbol(out);
    _dictionary *made = dictionary_fromtext(description.c_str());
    if (!made)
        return KIV_ERR_OUT_OF_MEM;
    *d = made;
    return KIV_ERR_NONE;
}

} // extern "C"
