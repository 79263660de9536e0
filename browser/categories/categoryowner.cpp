// The category-owner registry, the SQL and description routines every
// owner shares, and the collection testers.
#include "browser/categories/categoryowner.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/quit.h"
#include "browser/collections/collection.h"
#include "browser/collections/membership.h"
#include "data/charset.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Keyed by the pair itself: joining the names with "_" let "a_b"+"c" and
// "a"+"b_c" share one owner.
using OwnerKey = std::pair<symbol *, symbol *>;

// creators holds one function per category, while instances holds the owners made so far and keeps
// them until categoryowner_shutdown frees them.
struct Registry {
    std::map<symbol *, categoryowner_creator> creators;
    std::map<OwnerKey, object *> instances;
    bool quittask = false;
};

// A static inside the function is built on first use, so a category may register at any point of
// start-up.
Registry &registry()
{
    static Registry r;
    return r;
}

// Collection testers in the order they were built: a later collection of
// the same name replaces the earlier one in its place.
struct Testers {
    // The table owns its dictionaries. They are freed on replacement or in free_testers.
    std::vector<std::pair<symbol *, _dictionary *>> table;
    // Tells "not built yet" from "built, but there are no collections", which an empty table alone
    // could not.
    bool valid = false;
};

Testers &testers()
{
    static Testers t;
    return t;
}

// Clearing valid makes the next lookup or membership test build the table again.
void free_testers()
{
    Testers &t = testers();
    for (auto &entry : t.table)
        object_free(reinterpret_cast<object *>(entry.second));
    t.table.clear();
    t.valid = false;
}

void quit_task(void *)
{
    categoryowner_shutdown();
}

// Called both on registering a creator and on building the testers, since either may come first;
// the flag keeps the task from being installed twice.
void ensure_quittask()
{
    Registry &r = registry();
    if (!r.quittask) {
        quittask_install(kiv::as_method(quit_task), nullptr);
        r.quittask = true;
    }
}

} // namespace

extern "C" {

// Adds the attributes whose bits are set. The offsets are those of t_categoryowner, so a class
// passed here must have that struct at the very start of its record. An attribute that cannot be
// made is skipped.
void categoryowner_addattributes(kivclass *c, long bits)
{
    if (!c)
        return;
    struct Row {
        long bit;
        const char *name;
        const char *type;
        size_t offset;
    };
    static const Row rows[] = {
        {CATEGORYOWNER_ATTR_ROWHEIGHT, "rowheight", "long", offsetof(t_categoryowner, rowheight)},
        {CATEGORYOWNER_ATTR_DETAILSHEIGHT, "detailsheight", "long",
         offsetof(t_categoryowner, detailsheight)},
        {CATEGORYOWNER_ATTR_LABEL, "label", "symbol", offsetof(t_categoryowner, label)},
        {CATEGORYOWNER_ATTR_DESCRIPTION, "description", "symbol",
         offsetof(t_categoryowner, description)},
        {CATEGORYOWNER_ATTR_OMNISTRING, "omnistring", "symbol",
         offsetof(t_categoryowner, omnistring)},
        {CATEGORYOWNER_ATTR_PREFIX, "prefix", "symbol", offsetof(t_categoryowner, prefix)},
        {CATEGORYOWNER_ATTR_KIND, "kind", "symbol", offsetof(t_categoryowner, kind)},
        {CATEGORYOWNER_ATTR_MULTISELECT, "multiselect", "char",
         offsetof(t_categoryowner, multiselect)},
        {CATEGORYOWNER_ATTR_RESULTS_CLASSNAME, "results_classname", "symbol",
         offsetof(t_categoryowner, results_classname)},
    };
    for (const Row &row : rows)
        if (bits & row.bit)
            if (object *a = attr_offset_new(row.name, S(row.type), 0, nullptr, nullptr,
                                            long(row.offset)))
                class_addattr(c, a);
}

// A second registration for a category replaces its creator, but owners already made by the old
// one stay in use.
long categoryowner_register(symbol *category, categoryowner_creator creator)
{
    if (!category || !creator)
        return -1;
    ensure_quittask();
    registry().creators[category] = creator;
    return 0;
}

// Answers 0 with the one owner for this category and namespace, making it on first request. On
// failure it answers -1, and *owner is null whenever owner was given.
long categoryowner_lookup(symbol *category, symbol *classnamespace, object **owner)
{
    if (owner)
        *owner = nullptr;
    if (!category || !classnamespace || !owner)
        return -1;
    // Built before a creator runs, so a new owner can test membership straight away.
    if (!testers().valid)
        categoryowner_setupcollections();
    Registry &r = registry();
    const OwnerKey key{category, classnamespace};
    if (auto found = r.instances.find(key); found != r.instances.end()) {
        *owner = found->second;
        return 0;
    }
    auto creator = r.creators.find(category);
    if (creator == r.creators.end())
        return -1;
    object *made = creator->second(category, classnamespace);
    if (!made)
        return -1;
    // Stored only once creation has succeeded, so a failed attempt leaves no entry and the next
    // lookup tries again.
    r.instances[key] = made;
    *owner = made;
    return 0;
}

void categoryowner_tellbrowser(object *browser, symbol *request)
{
    if (browser && request)
        object_method(browser, request);
}

// Appends an " AND ..." condition, so the statement must already have a WHERE part. The column
// name goes into the SQL itself and must therefore pass db_is_identifier, while the text is only
// ever bound. An empty text adds no condition and still counts as success.
long categoryowner_setfiltercondition(t_db_statement *st, const char *column, symbol *text,
                                      long flags)
{
    if (!st || !column || !db_is_identifier(column))
        return -1;
    if (!text || !text->name[0])
        return 0;
    // Wildcards in the typed text are escaped to match themselves, which works only together with
    // the ESCAPE clause below.
    const std::string v = kiv::db::like_escape(text->name);
    const std::string col = column;
    const std::string like = col + " LIKE ? ESCAPE '\\'";
    // Characters as typed, not bytes and not the escaped text: a two-letter
    // word in Greek is as short as one in Latin letters, and "_" is one.
    if (charset_utf8_count(text->name, nullptr) >= 3) {
        // Three or more characters match anywhere: "cat" binds "cat%" and "%cat%". The two binds
        // must follow the order of the two question marks.
        db_statement_appendsql(st, (" AND ( " + like + " OR " + like + " ) ").c_str());
        db_statement_bindtext(st, (v + "%").c_str());
        db_statement_bindtext(st, ("%" + v + "%").c_str());
    } else if (flags & 1) {
        // A short word with bit 0 of flags set matches at the start or right after a dot: "ab"
        // finds "abc" and "x.abc", but not "cab".
        db_statement_appendsql(st, (" AND ( " + like + " OR " + like + " ) ").c_str());
        db_statement_bindtext(st, (v + "%").c_str());
        db_statement_bindtext(st, ("%." + v + "%").c_str());
    } else {
        // Otherwise a short word matches only at the start, which keeps one letter from selecting
        // nearly all rows.
        db_statement_appendsql(st, (" AND " + like + " ").c_str());
        db_statement_bindtext(st, (v + "%").c_str());
    }
    return 0;
}

// The text begins with AND, so it has to follow another condition. It is a constant string that
// the caller must not free.
const char *categoryowner_factorycontentcondition(long include)
{
    if (include)
        return "";
    return " AND (_path NOT LIKE 'Vmr:/%' AND _path NOT LIKE './%' AND _path NOT LIKE "
           "'%examples%') ";
}

// Takes the part between two "##" marks: "x ## Makes noise ## y" stores "Makes noise". Without an
// opening or a closing mark the dictionary is left as it was.
void categoryowner_append_description(const char *text, _dictionary *d)
{
    if (!text || !d)
        return;
    const char *open = std::strstr(text, "##");
    if (!open)
        return;
    const char *start = open + 2;
    if (*start == ' ')
        start++;
    // Looks for the mark with a space before it first, so that the space does not end up in the
    // description.
    const char *end = std::strstr(start, " ##");
    if (!end)
        end = std::strstr(start, "##");
    if (!end)
        return;
    const std::string whole(start, size_t(end - start));
    // One byte more than the limit, for the terminator; a longer description is shortened to fit.
    char cut[CATEGORYOWNER_DESCRIPTION_MAX + 1];
    charset_utf8_copycut(whole.c_str(), cut, sizeof cut);
    dictionary_appendstring(d, S("description"), cut);
}

// Builds one test dictionary per collection, keyed by the collection's name. Does nothing while
// the table is valid, so callers may invoke it freely.
void categoryowner_setupcollections(void)
{
    Testers &t = testers();
    if (t.valid)
        return;
    ensure_quittask();
    const long sources = COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES;
    _atomarray *names = nullptr;
    collection_getallnames(&names, sources);
    long ac = 0;
    atom *av = nullptr;
    if (names)
        atomarray_getatoms(names, &ac, &av);
    for (long i = 0; i < ac; i++) {
        symbol *name = atom_getsym(av + i);
        if (!name || !name->name[0])
            continue;
        t_collection *c = collection_findnamed(name, sources);
        if (!c)
            continue;
        symbol *cname = collection_getname(c);
        _dictionary *test = nullptr;
        collection_maketestdictionary(c, &test);
        // The collection is needed only to get its name and its dictionary, and is released here
        // before the checks below can skip the rest of the loop.
        object_free(&c->ob);
        if (!test)
            continue;
        bool replaced = false;
        for (auto &entry : t.table)
            if (entry.first == cname) {
                // The older dictionary is freed before its slot is reused, as the table holds the
                // only pointer to it.
                object_free(reinterpret_cast<object *>(entry.second));
                entry.second = test;
                replaced = true;
                break;
            }
        if (!replaced)
            t.table.emplace_back(cname, test);
    }
    // Freed only after the loop, because av points into this array.
    if (names)
        object_free(reinterpret_cast<object *>(names));
    // Set even when no collection was found; otherwise each later test would search again.
    t.valid = true;
}

void categoryowner_reinitializecollections(void)
{
    if (testers().valid)
        free_testers();
    categoryowner_setupcollections();
}

// Any message from the collection manager that carries data rebuilds all testers, whatever its
// name. data must be a symbol, since it is cast to one for the log line. Returns 1 when the notice
// was handled, 0 otherwise.
long categoryowner_handlecollectionnotify(object *, object *sender, symbol *msg, void *data)
{
    if (!sender || !data || object_classname(sender) != S("collectionmanager"))
        return 0;
    cpost("collections_categoryowner_notify: collection %s: %s\n",
          static_cast<symbol *>(data)->name, msg ? msg->name : "");
    categoryowner_reinitializecollections();
    return 1;
}

// Adds to list the names of the collections that hold the file. The presence of the key is enough
// here; its value is not looked at.
void categoryowner_testcollectionmembership(object *, const char *filename, _linklist *list)
{
    if (!filename || !list)
        return;
    if (!testers().valid)
        categoryowner_setupcollections();
    for (auto &entry : testers().table) {
        atom_long value = 0;
        if (dictionary_getlong(entry.second, S(filename), &value) != 0)
            continue;
        void *found = nullptr;
        // Symbols are unique per name, so comparing pointers is enough to keep a name from being
        // added twice.
        linklist_findfirst(
            list, &found, [](void *o, void *arg) -> long { return o == arg; }, entry.first);
        if (!found)
            linklist_append(list, entry.first);
    }
}

long categoryowner_isfileincollection(symbol *filename, symbol *collection)
{
    if (!filename || !collection)
        return 0;
    if (!testers().valid)
        categoryowner_setupcollections();
    for (auto &entry : testers().table) {
        if (entry.first != collection)
            continue;
        atom_long value = 0;
        // Can return at the first match because setup keeps one entry per name. The file must be
        // present with a value other than 0.
        return dictionary_getlong(entry.second, filename, &value) == 0 && value != 0;
    }
    return 0;
}

// Non-zero when a may stand before b, equal names included. Null entries go last. strcmp compares
// bytes, so "Zoo" comes before "apple".
long categoryowner_symsort(void *a, void *b)
{
    auto *x = static_cast<symbol *>(a);
    auto *y = static_cast<symbol *>(b);
    if (!x || !y)
        return x != nullptr || y == nullptr;
    return std::strcmp(x->name, y->name) <= 0;
}

void categoryowner_sortcollectionlist(_linklist *list)
{
    if (list)
        linklist_sort(list, categoryowner_symsort);
}

void categoryowner_shutdown(void)
{
    Registry &r = registry();
    // Taken out first: an owner's free method may look things up.
    auto owners = std::move(r.instances);
    // A moved-from map is not guaranteed to be empty, so it is cleared explicitly before the free
    // methods run.
    r.instances.clear();
    for (auto &entry : owners)
        object_free(entry.second);
    // Comes after the owners, whose free methods may still use the testers or cause them to be
    // built.
    free_testers();
}

} // extern "C"
