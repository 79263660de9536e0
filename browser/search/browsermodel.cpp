// The browser model: a typed search becomes result rows through the
// category's owner.
#include "browser/search/browsermodel.h"

#include <algorithm>
#include <vector>

#include "browser/categories/categoryowner.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

// Null until the class is registered; the null test makes registration happen once and lets a
// first browsermodel_new do it.
kivclass *s_class = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

using filter_fn = void (*)(object *owner, long row, long nfields, const char **fields,
                           _dictionary *extra, const char **displayname, char *skip,
                           _dictionary **metadata, symbol **kind);
using nthresult_fn = void (*)(object *owner, long index, const char **fields);

// The owner's answers as dictionary entries, never through attribute text:
// a file name holding a blank, a quote or "@kind" arrives as it was.
_dictionary *make_result(const char *filename, symbol *kind, const char *displayname,
                         _dictionary *metadata)
{
    // Takes over metadata: when the function returns, it is either inside the new dictionary or
    // freed, so the caller must not touch it again.
    _dictionary *d = dictionary_new();
    if (!d) {
        if (metadata)
            object_free(reinterpret_cast<object *>(metadata));
        return nullptr;
    }
    // A null name, kind or display name is entered as the empty symbol, so clients need not handle
    // a null symbol.
    dictionary_appendsym(d, S("filename"), S(filename ? filename : ""));
    dictionary_appendsym(d, S("kind"), kind ? kind : S(""));
    dictionary_appendsym(d, S("displayname"), S(displayname ? displayname : ""));
    if (metadata &&
        dictionary_appenddictionary(d, S("metadata"), reinterpret_cast<object *>(metadata)) != 0)
        object_free(reinterpret_cast<object *>(metadata));
    return d;
}

void *model_query(t_browsermodel *x, _dictionary *d)
{
    browsermodel_query(x, d);
    return nullptr;
}

void *model_basequery(t_browsermodel *x, symbol *category, symbol *classnamespace)
{
    browsermodel_basequery(x, category, classnamespace);
    return nullptr;
}

void model_work(t_browsermodel *x)
{
    browsermodel_results(x);
}

} // namespace

extern "C" {

void browsermodel_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("browsermodel", kiv::as_method(browsermodel_new),
                            kiv::as_method(browsermodel_free), long(sizeof(t_browsermodel)),
                            nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(model_query), "query", A_CANT, 0);
    class_addmethod(c, kiv::as_method(model_basequery), "basequery", A_CANT, 0);
    class_register(S("nobox"), c);
    s_class = c;
}

t_browsermodel *browsermodel_new(void)
{
    if (!s_class)
        browsermodel_initclass();
    // A model half built below still goes through browsermodel_free.
    auto *x = reinterpret_cast<t_browsermodel *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The calling thread's scheduler: the global one on the main thread, the
    // test's own where a test drives time.
    x->clock = clock_new_withscheduler(x, kiv::as_method(browsermodel_tick), scheduler_get());
    // Two stages: the clock does the waiting, then its tick only sets this queue element, so the
    // owner calls and database work run from the main thread's queue.
    x->work = qelem_new(x, kiv::as_method(model_work));
    if (!x->clock || !x->work) {
        object_free(&x->ob);
        return nullptr;
    }
    return reinterpret_cast<t_browsermodel *>(object_register(S("nobox"), symbol_unique(), &x->ob));
}

void browsermodel_free(t_browsermodel *x)
{
    // The clock goes first because its tick sets the queue element; freed the other way round, a
    // tick could reach a dead element.
    if (x->clock)
        freeobject(reinterpret_cast<object *>(x->clock));
    if (x->work)
        qelem_free(x->work);
    x->clock = nullptr;
    x->work = nullptr;
    if (x->query)
        object_free(reinterpret_cast<object *>(x->query));
    if (x->results)
        object_free(reinterpret_cast<object *>(x->results));
    x->query = x->results = nullptr;
}

void browsermodel_query(t_browsermodel *x, _dictionary *d)
{
    if (!x || !d)
        return;
    // Cloning comes before the release of the old query, so a failed copy leaves the earlier query
    // in place, and passing in the kept dictionary itself also works.
    _dictionary *copy = dictionary_clone(d);
    if (!copy)
        return;
    if (x->query)
        object_free(reinterpret_cast<object *>(x->query));
    x->query = copy;
    // Setting a pending clock again moves its time: queries at 0, 4 and 8 ms give one tick at
    // about 18 ms, which finds only the last query.
    clock_fdelay(x->clock, BROWSERMODEL_DELAY_MS);
}

void browsermodel_tick(t_browsermodel *x)
{
    if (x && x->work)
        qelem_set(x->work);
}

void browsermodel_results(t_browsermodel *x)
{
    if (!x)
        return;
    if (x->query) {
        symbol *category = nullptr, *ns = nullptr, *text = nullptr;
        object *extra = nullptr;
        dictionary_getsym(x->query, S("category"), &category);
        dictionary_getsym(x->query, S("classnamespace"), &ns);
        if (dictionary_getsym(x->query, S("text"), &text) != 0 || !text)
            text = S("");
        dictionary_getdictionary(x->query, S("extra"), &extra);
        // Without both keys no owner can be named, so the search is not run and the notification
        // below carries the earlier results. A missing "extra" reaches the owner as null.
        if (dictionary_hasentry(x->query, S("category")) &&
            dictionary_hasentry(x->query, S("classnamespace")))
            browsermodel_createresults(x, category, ns, text,
                                       reinterpret_cast<_dictionary *>(extra));
    }
    object_notify(&x->ob, S("results"), x->results);
}

void browsermodel_createresults(t_browsermodel *x, symbol *category, symbol *classnamespace,
                                symbol *text, _dictionary *extra)
{
    object *owner = nullptr;
    if (!x || categoryowner_lookup(category, classnamespace, &owner) != 0 || !owner)
        return;
    // Stays null when the owner gives no statement; that selects the second source of rows, where
    // the owner itself counts them and fills them in by index.
    const t_db_statement *st = nullptr;
    object_method(owner, S("query"), text ? text : S(""), extra, &st);

    // The owner's statement is run before anything else is asked of the
    // owner: it may reuse the statement's storage from then on.
    object *result = nullptr;
    long count = 0, nfields = 0;
    nthresult_fn nth = nullptr;
    if (st) {
        object *db = kivdb_getdb();
        // A missing database or failing statement leaves count at 0, so the search ends in an
        // empty list rather than the old results. It also keeps the loop from calling nth, which
        // is null on this path.
        if (db && db_query_bound(db, &result, st) == 0 && result) {
            count = db_result_numrecords(result);
            nfields = db_result_numfields(result);
        }
    } else {
        object_method(owner, S("results"), &count, &nfields);
        nth = kiv::fn_cast<nthresult_fn>(zgetfn(owner, S("nthresult")));
        if (!nth)
            count = 0;
    }
    count = std::max(count, 0L);
    // The field buffer below has CATEGORYOWNER_FIELDS_MAX places, and the filter is told nfields,
    // so a larger or negative answer must not get through. The "nthresult" call carries no size;
    // the owner has to keep to that limit.
    nfields = std::clamp(nfields, 0L, long(CATEGORYOWNER_FIELDS_MAX));

    auto filter = kiv::fn_cast<filter_fn>(zgetfn(owner, S("filter")));
    _atomarray *rows = atomarray_new(0, nullptr);
    // With this flag the array owns its dictionaries, and freeing the array frees the rows too.
    if (rows)
        atomarray_flags(rows, ATOMARRAY_FLAG_OWNS);
    std::vector<const char *> fields(CATEGORYOWNER_FIELDS_MAX, nullptr);
    // An owner without a "filter" gets an empty list, since nothing else decides how a row is
    // shown.
    for (long i = 0; filter && rows && i < count; i++) {
        const char **row = nullptr;
        if (result) {
            row = db_result_nextrecord(result);
            if (!row)
                break;
        } else {
            // Cleared for each row, so a field the owner leaves unset reads as null instead of the
            // previous row's text.
            std::fill(fields.begin(), fields.end(), nullptr);
            nth(owner, i, fields.data());
            row = fields.data();
        }
        const char *displayname = nullptr;
        char skip = 0;
        _dictionary *metadata = nullptr;
        symbol *kind = nullptr;
        // The index counts source rows, not kept ones: if row 1 of 0, 1, 2 is skipped, row 2 is
        // filtered with index 2 but lands at position 1 in the list.
        filter(owner, i, nfields, row, extra, &displayname, &skip, &metadata, &kind);
        if (skip) {
            // Metadata handed out for a skipped row has no dictionary to go into and would leak
            // here.
            if (metadata)
                object_free(reinterpret_cast<object *>(metadata));
            continue;
        }
        const char *filename = nfields > 0 && row[0] ? row[0] : "";
        if (_dictionary *d = make_result(filename, kind, displayname, metadata)) {
            atom a;
            atom_setobj(&a, d);
            if (atomarray_appendatom(rows, &a) != 0)
                object_free(reinterpret_cast<object *>(d));
        }
    }
    // Freed only after the loop: the row texts belong to the result, and make_result has turned
    // the ones it keeps into symbols by now.
    if (result)
        object_free(result);

    _dictionary *results = dictionary_new();
    if (!results) {
        if (rows)
            object_free(reinterpret_cast<object *>(rows));
        return;
    }
    // Once appended, the array belongs to the results dictionary. If that fails, an empty
    // "results" entry takes its place, so clients still look up the same key.
    if (!rows || dictionary_appendatomarray(results, S("results"),
                                            reinterpret_cast<object *>(rows)) != 0) {
        if (rows)
            object_free(reinterpret_cast<object *>(rows));
        dictionary_appendatoms(results, S("results"), 0, nullptr);
    }
    // The old dictionary is replaced only when the new one is complete. A client that kept a
    // pointer from an earlier notification must drop it, as it dies here.
    if (x->results)
        object_free(reinterpret_cast<object *>(x->results));
    x->results = results;
}

void browsermodel_basequery(t_browsermodel *x, symbol *category, symbol *classnamespace)
{
    object *db = kivdb_getdb();
    object *owner = nullptr;
    if (!x || !db || categoryowner_lookup(category, classnamespace, &owner) != 0 || !owner)
        return;
    for (long step = 0;; step++) {
        // Reset at each step, so an owner that leaves it untouched ends the pass. With two
        // statements, steps 0 and 1 run and step 2 stops the loop; an owner that never answers
        // null would keep it going.
        const t_db_statement *st = nullptr;
        object_method(owner, S("basequery"), step, &st);
        if (!st)
            break;
        object *result = nullptr;
        // A failing step gives no rows but does not end the pass; the next step is still asked
        // for.
        if (db_query_bound(db, &result, st) == 0 && result) {
            const long nfields = db_result_numfields(result);
            // The row index starts again at 0 in each step, so the owner needs step and index
            // together to tell rows apart.
            long j = 0;
            while (const char **row = db_result_nextrecord(result))
                object_method(owner, S("baseresult"), step, j++, nfields, row);
            object_free(result);
        }
    }
    // Sent even when step 0 already answered null, so the owner can rely on it as the end of the
    // pass.
    object_method(owner, S("finalize"));
}

} // extern "C"
