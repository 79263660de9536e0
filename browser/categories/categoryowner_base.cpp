// Routes the owner protocol of a kernel owner object to its C++ side.
#include "browser/categories/categoryowner_base.h"

#include <cstring>
#include <map>
#include <utility>

#include "kernel/method_cast.h"
#include "kiv.h"

namespace kiv::browser {

namespace {

// Connects kernel owner objects to the C++ objects that do their work. make_owner_class builds a
// class whose messages go to the owner_ functions and stores the class's factory in a map;
// new_owner looks that factory up and puts what it makes in the object's impl field. The owner_
// functions that have a C++ counterpart reach it through impl, and give empty or null answers when
// impl is null. Display name, details text and filter tabs are kept in CategoryOwnerBase, so the
// pointers handed out outlast the call that made them.
std::map<kivclass *, OwnerFactory> &factories()
{
    static std::map<kivclass *, OwnerFactory> f;
    return f;
}

CategoryOwnerBase *impl(t_categoryowner *x)
{
    return x ? static_cast<CategoryOwnerBase *>(x->impl) : nullptr;
}

// Also runs when new_owner gives up on an object whose factory returned null; deleting a null
// pointer does nothing.
void owner_free(t_categoryowner *x)
{
    delete impl(x);
    x->impl = nullptr;
}

void *owner_basequery(t_categoryowner *x, long step, const t_db_statement **out)
{
    if (out)
        *out = impl(x) ? impl(x)->basequery(step) : nullptr;
    return nullptr;
}

void *owner_baseresult(t_categoryowner *x, long step, long row, long nfields, const char **fields)
{
    if (impl(x))
        impl(x)->baseresult(step, row, nfields, fields);
    return nullptr;
}

void *owner_finalize(t_categoryowner *x)
{
    if (impl(x))
        impl(x)->finalize();
    return nullptr;
}

void *owner_query(t_categoryowner *x, symbol *text, _dictionary *extra, const t_db_statement **out)
{
    // A null text reaches query as the empty symbol, so overrides need not test for it; extra is
    // passed on as it is and may be null.
    if (out)
        *out = impl(x) ? impl(x)->query(text ? text : gensym(""), extra) : nullptr;
    return nullptr;
}

void *owner_results(t_categoryowner *x, long *count, long *nfields)
{
    // An override gets the addresses of these locals and may write through both without testing
    // them; an owner without impl answers 0 and 0.
    long c = 0, f = 0;
    if (impl(x))
        impl(x)->results(&c, &f);
    if (count)
        *count = c;
    if (nfields)
        *nfields = f;
    return nullptr;
}

void *owner_nthresult(t_categoryowner *x, long index, const char **fields)
{
    if (impl(x) && fields)
        impl(x)->nthresult(index, fields);
    return nullptr;
}

void *owner_filter(t_categoryowner *x, long row, long nfields, const char **fields,
                   _dictionary *extra, const char **displayname, char *skip,
                   _dictionary **metadata, symbol **kind)
{
    CategoryOwnerBase *o = impl(x);
    FilterAnswer answer;
    if (o)
        o->filter(FilterRow{row, nfields, fields, extra}, answer);
    else
        answer.skip = true;
    if (skip)
        *skip = answer.skip ? 1 : 0;
    // An override may have set metadata before it decided to skip. The caller is not given that
    // dictionary, so it is freed here.
    if (answer.skip) {
        if (answer.metadata)
            object_free(reinterpret_cast<object *>(answer.metadata));
        return nullptr;
    }
    // The answer dies with this function, so its text is moved into the owner; the pointer handed
    // out holds until the next name is kept.
    if (displayname)
        *displayname = o->keep_displayname(std::move(answer.displayname));
    if (kind)
        *kind = answer.kind ? answer.kind : gensym("");
    // The dictionary passes to the caller together with the pointer; with no place to put it, it
    // is freed instead.
    if (metadata)
        *metadata = answer.metadata;
    else if (answer.metadata)
        object_free(reinterpret_cast<object *>(answer.metadata));
    return nullptr;
}

void *owner_filtertab(t_categoryowner *x, _dictionary **out)
{
    if (out)
        *out = impl(x) ? impl(x)->keep_filtertab(impl(x)->make_filtertab()) : nullptr;
    return nullptr;
}

void *owner_ouc_dictionary(t_categoryowner *x, long tab, long sub, _dictionary **out)
{
    if (out)
        *out = impl(x) ? impl(x)->ouc_dictionary(tab, sub) : nullptr;
    return nullptr;
}

void *owner_makedetails(t_categoryowner *x, _dictionary *result, char **text, char *mustfree)
{
    // The text stays inside the owner's std::string, so mustfree must be 0: a caller that freed it
    // would release memory the string still owns.
    if (mustfree)
        *mustfree = 0;
    if (text)
        *text = impl(x) ? impl(x)->keep_details(impl(x)->makedetails(result)) : nullptr;
    return nullptr;
}

void *owner_createpreviewcomponent(t_categoryowner *, object *, void **component)
{
    if (component)
        *component = nullptr;
    return nullptr;
}

void *owner_close(t_categoryowner *x)
{
    if (impl(x))
        impl(x)->close();
    return nullptr;
}

void *owner_notify(t_categoryowner *x, symbol *s, symbol *msg, object *sender, void *data)
{
    if (impl(x))
        impl(x)->notify(s, msg, sender, data);
    return nullptr;
}

} // namespace

CategoryOwnerBase::~CategoryOwnerBase()
{
    if (filtertab_)
        object_free(reinterpret_cast<object *>(filtertab_));
}

void CategoryOwnerBase::filter(const FilterRow &row, FilterAnswer &answer)
{
    answer.displayname = row.nfields > 0 && row.fields && row.fields[0] ? row.fields[0] : "";
    answer.kind = owner_->kind;
}

_dictionary *CategoryOwnerBase::make_filtertab()
{
    _dictionary *d = dictionary_new();
    if (d) {
        dictionary_appendatoms(d, gensym("tabs"), 0, nullptr);
        dictionary_appendlong(d, gensym("defaultvalue"), 0);
    }
    return d;
}

_dictionary *CategoryOwnerBase::ouc_dictionary(long, long)
{
    return dictionary_new();
}

const char *CategoryOwnerBase::keep_displayname(std::string text)
{
    displayname_ = std::move(text);
    return displayname_.c_str();
}

_dictionary *CategoryOwnerBase::keep_filtertab(_dictionary *d)
{
    // The second test lets make_filtertab return the dictionary already kept without having it
    // freed just before it is handed out.
    if (filtertab_ && filtertab_ != d)
        object_free(reinterpret_cast<object *>(filtertab_));
    filtertab_ = d;
    return d;
}

char *CategoryOwnerBase::keep_details(std::string text)
{
    details_ = std::move(text);
    return details_.data();
}

kivclass *make_owner_class(const char *name, long attrbits, OwnerFactory factory)
{
    if (!name || !factory)
        return nullptr;
    kivclass *c = class_new(name, nullptr, kiv::as_method(owner_free),
                            long(sizeof(t_categoryowner)), nullptr, 0);
    if (!c)
        return nullptr;
    struct Row {
        method fn;
        const char *selector;
    };
    const Row rows[] = {
        {kiv::as_method(owner_basequery), "basequery"},
        {kiv::as_method(owner_baseresult), "baseresult"},
        {kiv::as_method(owner_finalize), "finalize"},
        {kiv::as_method(owner_query), "query"},
        {kiv::as_method(owner_results), "results"},
        {kiv::as_method(owner_nthresult), "nthresult"},
        {kiv::as_method(owner_filter), "filter"},
        {kiv::as_method(owner_filtertab), "filtertab"},
        {kiv::as_method(owner_ouc_dictionary), "ouc_dictionary"},
        {kiv::as_method(owner_makedetails), "makedetails"},
        {kiv::as_method(owner_createpreviewcomponent), "createpreviewcomponent"},
        {kiv::as_method(owner_close), "close"},
        {kiv::as_method(owner_notify), "notify"},
    };
    for (const Row &row : rows)
        class_addmethod(c, row.fn, row.selector, A_CANT, 0);
    categoryowner_addattributes(c, attrbits);
    class_register(gensym("nobox"), c);
    // new_owner and owner_impl both depend on this entry: without it a class yields no owners and
    // its objects no C++ side.
    factories()[c] = factory;
    return c;
}

object *new_owner(kivclass *c, symbol *category, symbol *classnamespace)
{
    auto found = factories().find(c);
    if (found == factories().end())
        return nullptr;
    auto *x = reinterpret_cast<t_categoryowner *>(object_alloc(c));
    if (!x)
        return nullptr;
    // These defaults go in before the factory runs, because the owner's constructor may overwrite
    // them; fields it leaves alone then hold the empty symbol instead of null.
    symbol *empty = gensym("");
    x->label = x->description = x->omnistring = x->prefix = x->kind = empty;
    x->results_classname = empty;
    x->category = category ? category : empty;
    x->classnamespace = classnamespace ? classnamespace : empty;
    x->impl = found->second(x);
    if (!x->impl) {
        object_free(&x->ob);
        return nullptr;
    }
    return &x->ob;
}

// The class is looked up before the cast, since only objects of classes made here are known to
// have the t_categoryowner layout.
CategoryOwnerBase *owner_impl(object *owner)
{
    if (!owner || !factories().count(object_class(owner)))
        return nullptr;
    return impl(reinterpret_cast<t_categoryowner *>(owner));
}

} // namespace kiv::browser
