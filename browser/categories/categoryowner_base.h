// The C++ side of a category owner: derive from CategoryOwnerBase, answer
// the protocol messages your category needs by overriding them, and make
// the kernel class with OwnerClass<T>::init. The base routes the messages
// every owner answers (categoryowner.h) to these members and keeps the
// texts and dictionaries it hands out until the next call of the same
// message. Main thread only.
#pragma once

#include <string>

#include "browser/categories/categoryowner.h"
#include "kernel/symbol.h"

struct _dictionary;

namespace kiv::browser {

// One row as "filter" sees it.
struct FilterRow {
    long index;
    long nfields;
    const char **fields;   // nfields texts, null for SQL null
    _dictionary *extra;    // the query dictionary of the chosen tab, or null
};

// What "filter" answers for a row: skip it, or keep it under a display
// name and kind, with optional metadata (a new dictionary, handed over).
struct FilterAnswer {
    std::string displayname;
    bool skip = false;
    _dictionary *metadata = nullptr;
    symbol *kind = nullptr;
};

class CategoryOwnerBase {
public:
    explicit CategoryOwnerBase(t_categoryowner *owner) : owner_(owner) {}
    virtual ~CategoryOwnerBase();
    CategoryOwnerBase(const CategoryOwnerBase &) = delete;
    CategoryOwnerBase &operator=(const CategoryOwnerBase &) = delete;

    t_categoryowner *owner() const { return owner_; }
    object *ob() const { return &owner_->ob; }

    // The statement of a base-query step (kept by the owner), null to end.
    virtual const t_db_statement *basequery(long) { return nullptr; }
    virtual void baseresult(long, long, long, const char **) {}
    virtual void finalize() {}
    // The search's statement (kept by the owner), or null when the owner
    // lists its results itself through results/nthresult.
    virtual const t_db_statement *query(symbol *, _dictionary *) { return nullptr; }
    virtual void results(long *count, long *nfields)
    {
        *count = 0;
        *nfields = 0;
    }
    virtual void nthresult(long, const char **) {}
    // Default: keep every row under its first field, with the owner's kind.
    virtual void filter(const FilterRow &row, FilterAnswer &answer);
    // A new filter-tab dictionary; the base keeps it until the next call.
    virtual _dictionary *make_filtertab();
    // A new query dictionary for the tab and subcategory (the caller's).
    virtual _dictionary *ouc_dictionary(long tab, long subcategory);
    // Mark-up details of a result; the base keeps the text.
    virtual std::string makedetails(_dictionary *) { return {}; }
    virtual void close() {}
    virtual void notify(symbol *, symbol *, object *, void *) {}

    // The trampolines' storage.
    const char *keep_displayname(std::string text);
    _dictionary *keep_filtertab(_dictionary *d);
    char *keep_details(std::string text);

private:
    t_categoryowner *owner_;
    std::string displayname_;
    std::string details_;
    _dictionary *filtertab_ = nullptr;
};

using OwnerFactory = CategoryOwnerBase *(*)(t_categoryowner *);

// Makes an owner class (size of t_categoryowner, the protocol every owner
// answers, the attributes of the bits) and registers it in nobox; null
// when it cannot be made. Further messages go on with class_addmethod
// before the class is used.
kivclass *make_owner_class(const char *name, long attrbits, OwnerFactory factory);

// A new owner of a class made by make_owner_class for the pair, its C++
// side made by the class's factory; null when memory fails.
object *new_owner(kivclass *c, symbol *category, symbol *classnamespace);

// The C++ side of an owner, or null (another class, or null).
CategoryOwnerBase *owner_impl(object *owner);

template <class T>
class OwnerClass {
public:
    // Makes the class once and registers its creator under the category.
    static kivclass *init(const char *classname, const char *category, long attrbits)
    {
        if (!cls_)
            cls_ = make_owner_class(classname, attrbits,
                                    [](t_categoryowner *o) -> CategoryOwnerBase * { return new T(o); });
        if (cls_ && category)
            categoryowner_register(gensym(category), &OwnerClass::create);
        return cls_;
    }
    static object *create(symbol *category, symbol *classnamespace)
    {
        return cls_ ? new_owner(cls_, category, classnamespace) : nullptr;
    }
    static kivclass *cls() { return cls_; }

private:
    static inline kivclass *cls_ = nullptr;
};

} // namespace kiv::browser
