// Named file queries.
#include "browser/categories/querykind.h"

#include <iterator>

#include "app/quit.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "files/translation.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

// Runs named SQL queries over the content index and hands their rows back as parallel arrays of
// file names and kinds. querykind_init pairs each row of a fixed table with a routine,
// querykind_execute calls that routine, and both routines end in run, which owns the statement and
// passes the result on. One shared list is built on demand and built again when the index's
// listener sends "ready", heard through a small keeper object attached to it. A quit task frees
// the list and the keeper.
kivclass *s_class = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

// Leaves either 0 with a result the caller must free, or -1 with *result null. A result that comes
// back together with an error is freed here, so callers never have to clean up after a failure.
long run(object **result, const char *sql, const char *kind = nullptr)
{
    if (!result)
        return -1;
    *result = nullptr;
    object *db = kivdb_getdb();
    if (!db)
        return -1;
    t_db_statement *st = db_statement_new(sql);
    if (!st)
        return -1;
    // Only the generic query has a "?" to fill; the fixed queries pass no kind. Binding keeps a
    // quote inside a kind name from changing the statement.
    if (kind)
        db_statement_bindtext(st, kind);
    const long err = db_query_bound(db, result, st);
    db_statement_free(st);
    if (err != 0 || !*result) {
        if (*result)
            object_free(*result);
        *result = nullptr;
        return -1;
    }
    return 0;
}

// Every query answers the pairs (file name, kind) of files present, each
// pair once. The patcher queries differ only in their tag tests.
#define KIND_PATCHER_TAGS(tags)                                                                 \
    "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND _kind = 'patcher' " \
    tags " ORDER BY _filename ASC"

// The name does double duty: it becomes the querykind's symbol, and fixed_routine uses it later to
// find the row again, so names must stay unique within the table.
struct Kind {
    const char *name;
    const char *label;
    const char *sql;   // null: the generic query of the kind's name
};

// Menu order.
const Kind kKinds[QUERYKIND_COUNT] = {
    {"patcher", "Patchers", nullptr},
    {"bpatchers", "Bpatchers", KIND_PATCHER_TAGS("AND _tags LIKE '%bpatcher%'")},
    {"abstractions", "Abstractions", KIND_PATCHER_TAGS("AND _tags LIKE '%abstraction%'")},
    {"pfft_abstractions", "pfft~ Abstractions", KIND_PATCHER_TAGS("AND _tags LIKE '%pfft%'")},
    {"poly_abstractions", "poly~ Abstractions", KIND_PATCHER_TAGS("AND _tags LIKE '%poly%'")},
    {"midi_abstractions", "MIDI Abstractions", KIND_PATCHER_TAGS("AND _tags LIKE '%midi%'")},
    {"vep_abstractions", "Audio Abstractions", KIND_PATCHER_TAGS("AND _tags LIKE '%vep%'")},
    {"vrt_abstractions", "Vortil Abstractions", KIND_PATCHER_TAGS("AND _tags LIKE '%vortil%'")},
    {"dsp_zub", "zub~ Patchers",
     KIND_PATCHER_TAGS("AND _tags LIKE '%dsp%' AND _tags LIKE '%zub%'")},
    {"vrt_zub", "vrt.zub Patchers",
     KIND_PATCHER_TAGS("AND _tags LIKE '%vortil%' AND _tags LIKE '%zub%'")},
    {"imagefile", "Images",
     "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND _kind IS 'imagefile' "
     "AND _path NOT LIKE 'Vmr:/%' AND _path NOT LIKE '%patches/picts%' AND _path NOT LIKE "
     "'%wentro%' AND _path NOT LIKE '%synths%' ORDER BY _filename ASC"},
    {"qkvd", "Kiv for Quil devices",
     "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND _kind IS "
     "'kivforquil' ORDER BY _filename ASC"},
};

// The fixed query of a kind made by querykind_init, found by its name.
long fixed_routine(t_querykind *x, object **result)
{
    // The routine is handed only the object, so the SQL is looked up again through the name.
    // Symbols are interned, which makes pointer comparison enough: a kind named "dsp_zub" matches
    // that row and runs its two tag tests. Rows without SQL are passed over, so "patcher" would
    // end in -1 here.
    for (const Kind &k : kKinds)
        if (k.sql && x && x->name == S(k.name))
            return run(result, k.sql);
    if (result)
        *result = nullptr;
    return -1;
}

// The message form of querykind_execute, which returns nothing; this wrapper gives the message a
// null answer.
void *qk_execute(t_querykind *x, long *count, symbol ***names, symbol ***kinds)
{
    querykind_execute(x, count, names, kinds);
    return nullptr;
}

void *qk_getlabel(t_querykind *x, symbol **label)
{
    querykind_getlabel(x, label);
    return nullptr;
}

// The shared list and the client that hears the index.
struct Shared {
    _linklist *list = nullptr;
    object *keeper = nullptr;       // attached to the index's listener
    object *listener = nullptr;     // the listener it is attached to
    // Keeps free_shared installed only once, although rebuild_shared runs at every "ready".
    bool quittask = false;
};

Shared &shared()
{
    static Shared s;
    return s;
}

kivclass *s_keeper_class = nullptr;

// Called with whatever the listener announces; messages other than "ready" are ignored.
void *keeper_notify(object *, symbol *, symbol *msg, object *, void *)
{
    if (msg == S("ready"))
        querykind_indexready();
    return nullptr;
}

// Cheap to call repeatedly: it returns at once when there is no listener yet or the keeper is
// already attached to the current one.
void attach_to_listener()
{
    Shared &s = shared();
    object *listener = kivdb_getlistener();
    if (!listener || listener == s.listener)
        return;
    if (!s_keeper_class) {
        s_keeper_class = class_new("querykind_keeper", nullptr, nullptr, long(sizeof(object)),
                                   nullptr, 0);
        if (!s_keeper_class)
            return;
        class_addmethod(s_keeper_class, kiv::as_method(keeper_notify), "notify", A_CANT, 0);
        class_register(S("nobox"), s_keeper_class);
    }
    if (!s.keeper)
        s.keeper = reinterpret_cast<object *>(object_alloc(s_keeper_class));
    // The listener is recorded only after the attach succeeds, so a failed attempt is made again
    // at the next call.
    if (s.keeper && object_attach_byptr(s.keeper, listener) == 0)
        s.listener = listener;
}

void free_shared(void *)
{
    Shared &s = shared();
    if (s.list)
        object_free(reinterpret_cast<object *>(s.list));
    s.list = nullptr;
    if (s.keeper) {
        // Detach before freeing, or the listener would go on notifying a keeper that no longer
        // exists.
        if (s.listener)
            object_detach_byptr(s.keeper, s.listener);
        object_free(s.keeper);
    }
    s.keeper = nullptr;
    s.listener = nullptr;
}

// Frees the old list before making the new one, so a list or querykind pointer taken from
// querykind_sharedlist must not be kept across a "ready" notification.
void rebuild_shared()
{
    Shared &s = shared();
    if (s.list)
        object_free(reinterpret_cast<object *>(s.list));
    s.list = nullptr;
    querykind_init(&s.list);
    if (!s.quittask) {
        quittask_install(kiv::as_method(free_shared), nullptr);
        s.quittask = true;
    }
}

} // namespace

extern "C" {

void querykind_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("querykind", kiv::as_method(querykind_new),
                            kiv::as_method(querykind_free), long(sizeof(t_querykind)), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(qk_execute), "execute", A_CANT, 0);
    class_addmethod(c, kiv::as_method(qk_getlabel), "getlabel", A_CANT, 0);
    class_register(S("nobox"), c);
    s_class = c;
}

t_querykind *querykind_new(symbol *name, symbol *label, querykind_routine routine)
{
    if (!s_class)
        querykind_initclass();
    auto *x = reinterpret_cast<t_querykind *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Null arguments become the empty symbol, so name and label can be read without a null test.
    x->name = name ? name : S("");
    x->label = label ? label : S("");
    x->routine = routine;
    return x;
}

// Nothing to release: the name and label are interned symbols and the routine is a plain function
// pointer.
void querykind_free(t_querykind *) {}

void querykind_execute(t_querykind *x, long *count, symbol ***names, symbol ***kinds)
{
    if (!count)
        return;
    *count = 0;
    object *result = nullptr;
    if (!x || !x->routine || x->routine(x, &result) != 0 || !result) {
        if (result)
            object_free(result);
        return;
    }
    const long n = db_result_numrecords(result);
    if (n > 0 && names) {
        auto **nv = static_cast<symbol **>(sysmem_newptr(n * long(sizeof(symbol *))));
        auto **kv = kinds ? static_cast<symbol **>(sysmem_newptr(n * long(sizeof(symbol *))))
                          : nullptr;
        // The outputs are set only when every requested array was allocated. Otherwise the one
        // that succeeded is freed and *count stays 0, so a caller never sees half a result.
        if (nv && (!kinds || kv)) {
            for (long i = 0; i < n; i++) {
                // Columns follow the SELECT order, 0 for _filename and 1 for _kind. A null value
                // becomes the empty symbol, so index i means the same row in both arrays.
                const char *file = db_result_string(result, i, 0);
                nv[i] = S(file ? file : "");
                if (kv) {
                    const char *kind = db_result_string(result, i, 1);
                    kv[i] = S(kind ? kind : "");
                }
            }
            *names = nv;
            if (kinds)
                *kinds = kv;
            *count = n;
        } else {
            if (nv)
                sysmem_freeptr(nv);
            if (kv)
                sysmem_freeptr(kv);
        }
    }
    object_free(result);
}

void querykind_getlabel(t_querykind *x, symbol **label)
{
    if (label)
        *label = x ? x->label : S("");
}

void querykind_init(_linklist **list)
{
    if (!list)
        return;
    if (!s_class)
        querykind_initclass();
    *list = linklist_new();
    if (!*list || !kivdb_getdb())
        return;
    for (const Kind &k : kKinds) {
        // "patcher" has no SQL of its own, so it gets querykind_generic, which binds the kind's
        // name as _kind; "imagefile" has SQL and gets fixed_routine.
        querykind_routine routine = k.sql ? fixed_routine : querykind_generic;
        if (t_querykind *q = querykind_new(S(k.name), gensym_tr(k.label), routine))
            linklist_append(*list, q);
    }
}

long querykind_generic(t_querykind *x, object **result)
{
    return querykind_dogeneric(result, x ? x->name : S(""));
}

long querykind_dogeneric(object **result, symbol *kind)
{
    return run(result, "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND "
                       "_kind = ? ORDER BY _name ASC",
               kind ? kind->name : "");
}

// Takes untyped pointers so that it can serve as a list search callback; a null item simply does
// not match.
long querykind_findbyname(void *querykind, void *name)
{
    auto *x = static_cast<t_querykind *>(querykind);
    return x && x->name == static_cast<symbol *>(name);
}

_linklist *querykind_sharedlist(void)
{
    Shared &s = shared();
    // Tried at each call, because the listener may not have existed when the list was first asked
    // for.
    attach_to_listener();
    // An empty list means there was no database when it was made. It is kept while that lasts and
    // replaced by the full one once kivdb_getdb answers.
    if (!s.list || (linklist_getsize(s.list) == 0 && kivdb_getdb()))
        rebuild_shared();
    return s.list;
}

void querykind_indexready(void)
{
    attach_to_listener();
    rebuild_shared();
}

} // extern "C"
