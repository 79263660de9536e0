// The "sqlite", "sqlite_result" and "sqlite_view" classes: SQLite behind the
// kernel's object interface, so that the db_ layer finds the engine by name.
#include "browser/db/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "browser/db/db_internal.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

using kiv::as_method;

symbol *sym(const char *s)
{
    return gensym(s);
}

// ---------------------------------------------------------------- results

// Every value of a statement's rows as text, copied out of SQLite so that
// the result outlives the statement and its connection.
struct Rows {
    // One name for each column, so its size equals fields.
    std::vector<std::string> names;
    std::vector<std::string> cells;   // rows * fields, row after row
    // Runs parallel to cells, where SQL null and empty text are both stored as "": only this flag
    // tells them apart.
    std::vector<char> isnull;
    std::vector<const char *> pointers;   // made once the rows are complete
    long fields = 0;
    long count = 0;

    // Has to wait until cells has stopped growing: a reallocation moves the strings, and short
    // ones carry their characters inside the string object, so earlier pointers would dangle. Two
    // fields and three rows make six pointers.
    void finish()
    {
        pointers.resize(cells.size());
        for (size_t i = 0; i < cells.size(); i++)
            pointers[i] = isnull[i] ? nullptr : cells[i].c_str();
    }
};

struct t_sqlite_result {
    // Must stay the first member, because the code casts between the object pointer and this
    // struct.
    object ob;
    Rows *rows;
    // Index of the next row to hand out, from 0 up to count.
    long cursor;
};

kivclass *s_result_class = nullptr;

// Takes over rows in every case: when the object can't be made they are deleted here, so the
// caller must not delete them again. Null stands for an empty set of rows.
t_sqlite_result *result_new(Rows *rows)
{
    auto *x = reinterpret_cast<t_sqlite_result *>(object_alloc(s_result_class));
    if (!x) {
        delete rows;
        return nullptr;
    }
    x->rows = rows ? rows : new Rows;
    x->cursor = 0;
    return x;
}

void *result_make(symbol *, long, atom *)
{
    return result_new(nullptr);
}

void result_free(t_sqlite_result *x)
{
    delete x->rows;
    x->rows = nullptr;
}

// Answers a pointer into the shared pointer array, where the row's fields lie side by side: with
// three fields the second call answers pointers + 3. Nothing marks the end of a row, so the caller
// must stop at numfields. The row stays valid until the result is cleared or freed.
const char **result_nextrecord(t_sqlite_result *x)
{
    if (!x->rows || x->cursor >= x->rows->count)
        return nullptr;
    return x->rows->pointers.data() + (x->cursor++) * x->rows->fields;
}

long result_reset(t_sqlite_result *x)
{
    x->cursor = 0;
    return 0;
}

// Drops the column names as well as the rows, so numfields answers 0 afterwards. Rows and names
// handed out earlier become invalid.
long result_clear(t_sqlite_result *x)
{
    delete x->rows;
    x->rows = new Rows;
    x->cursor = 0;
    return 0;
}

long result_numrecords(t_sqlite_result *x)
{
    return x->rows ? x->rows->count : 0;
}

long result_numfields(t_sqlite_result *x)
{
    return x->rows ? x->rows->fields : 0;
}

const char *result_fieldnamebyindex(t_sqlite_result *x, long index)
{
    if (!x->rows || index < 0 || index >= x->rows->fields)
        return nullptr;
    return x->rows->names[size_t(index)].c_str();
}

// Reads any cell without moving the cursor: row 2, field 1 of three fields is pointer 2 * 3 + 1 =
// 7. Null means either an index out of range or an SQL null.
const char *result_valuebyindex(t_sqlite_result *x, long row, long field)
{
    const Rows *r = x->rows;
    if (!r || row < 0 || row >= r->count || field < 0 || field >= r->fields)
        return nullptr;
    return r->pointers[size_t(row * r->fields + field)];
}

// --------------------------------------------------------------- database

struct t_sqlite {
    object ob;
    // Null until db_make opens it and again after db_free; run refuses to work without it.
    sqlite3 *db;
    // When 0, failed statements post nothing and show only in the code answered. A failure to open
    // is posted regardless, as db_make doesn't go through report.
    atom_long log;
    atom_long rambased;
    // Looked at once, when the connection is opened; a later change doesn't affect the open
    // connection.
    atom_long readonly;
    // An empty name opens a database in memory.
    symbol *filename;
    symbol *dbname;
    // The views made by db_createview, owned by this object and freed along with it.
    std::vector<object *> *views;
};

kivclass *s_db_class = nullptr;
kivclass *s_view_class = nullptr;

void report(t_sqlite *x, const char *what)
{
    if (x->log)
        object_error(&x->ob, "%s", what);
}

void report_engine(t_sqlite *x)
{
    // The engine keeps only its latest message for a connection, so this has to be called before
    // the statement is finalized or anything else is run.
    report(x, sqlite3_errmsg(x->db));
}

// Whether text holds nothing SQLite would run: blanks, comments and empty
// statements only. Preparing compiles without running anything.
bool only_blank(sqlite3 *db, const char *text)
{
    // Each round compiles one statement and goes on from where SQLite stopped. After "SELECT 1; ;"
    // the rest is " ;", which compiles to no statement and leaves an empty text, so the answer is
    // true.
    while (text && *text) {
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        // Text that doesn't compile counts as content. This also covers a second statement that
        // needs a table the first would have made: it can't compile yet, and the whole text is
        // still refused.
        if (sqlite3_prepare_v2(db, text, -1, &st, &tail) != SQLITE_OK)
            return false;
        if (st) {
            sqlite3_finalize(st);
            return false;
        }
        // Without progress the loop would never end.
        if (!tail || tail == text)
            return true;
        text = tail;
    }
    return true;
}

int bind_values(sqlite3_stmt *st, const t_db_statement &s)
{
    int rc = SQLITE_OK;
    for (size_t i = 0; i < s.values.size() && rc == SQLITE_OK; i++) {
        // SQLite numbers its parameters from 1, so values[0] belongs to the first "?".
        const int at = int(i) + 1;
        const auto &v = s.values[i];
        if (const auto *t = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(st, at, t->data(), int(t->size()), SQLITE_TRANSIENT);
        else if (const auto *n = std::get_if<int64_t>(&v))
            rc = sqlite3_bind_int64(st, at, *n);
        else if (const auto *d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(st, at, *d);
        else
            rc = sqlite3_bind_null(st, at);
    }
    return rc;
}

// Runs one statement of text (binding the statement's values when given),
// copying its rows into a new result when one is asked for.
long run(t_sqlite *x, const char *text, const t_db_statement *bound, object **result)
{
    // Cleared before anything can fail, so the caller finds null after every error and never a
    // stale pointer.
    if (result)
        *result = nullptr;
    if (!x->db || !text)
        return SQLITE_MISUSE;
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    // Compiles the first statement only and leaves tail just behind it. Text with nothing to run
    // succeeds with a null st, which the steps below allow for: the caller then gets an empty
    // result.
    int rc = sqlite3_prepare_v2(x->db, text, -1, &st, &tail);
    if (rc != SQLITE_OK) {
        report_engine(x);
        return rc;
    }
    // One statement a call: a second one in the text is refused whole,
    // before anything runs.
    if (!only_blank(x->db, tail)) {
        sqlite3_finalize(st);
        report(x, "sqlite: one statement at a time: the text holds more than one");
        return SQLITE_MISUSE;
    }
    if (bound && st) {
        // SQLite treats a parameter without a value as null, so a missing one would quietly change
        // what the statement matches. Two "?" with one value are refused here instead.
        if (sqlite3_bind_parameter_count(st) != int(bound->values.size())) {
            sqlite3_finalize(st);
            report(x, "sqlite: the statement's values do not match its \"?\"");
            return SQLITE_RANGE;
        }
        if ((rc = bind_values(st, *bound)) != SQLITE_OK) {
            report_engine(x);
            sqlite3_finalize(st);
            return rc;
        }
    }
    auto *rows = new Rows;
    if (st) {
        rows->fields = sqlite3_column_count(st);
        for (int i = 0; i < rows->fields; i++) {
            const char *n = sqlite3_column_name(st, i);
            rows->names.emplace_back(n ? n : "");
        }
        // Stepping is what runs the statement, so the loop goes to the end even when nobody asked
        // for the rows.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!result)
                continue;
            for (int i = 0; i < rows->fields; i++) {
                // The text is fetched before its length because fetching may convert the value,
                // and the length must be that of the converted text.
                const unsigned char *v = sqlite3_column_text(st, i);
                const int n = sqlite3_column_bytes(st, i);
                rows->isnull.push_back(v ? 0 : 1);
                rows->cells.emplace_back(v ? reinterpret_cast<const char *>(v) : "", v ? size_t(n) : 0);
            }
            rows->count++;
        }
        // An error halfway discards the rows already read, so the caller never sees part of an
        // answer. The message is taken before finalize.
        if (rc != SQLITE_DONE) {
            report_engine(x);
            sqlite3_finalize(st);
            delete rows;
            return rc;
        }
        sqlite3_finalize(st);
    }
    if (!result) {
        delete rows;
        return 0;
    }
    rows->finish();
    t_sqlite_result *r = result_new(rows);
    // result_new has already deleted the rows in this case.
    if (!r)
        return SQLITE_NOMEM;
    *result = &r->ob;
    return 0;
}

long db_execstring(t_sqlite *x, const char *text, object **result)
{
    return run(x, text, nullptr, result);
}

long db_execbound(t_sqlite *x, const t_db_statement *s, object **result)
{
    // The statement is read to make the call to run, so null is dealt with here, and result is
    // cleared because run won't get to do it.
    if (!s) {
        if (result)
            *result = nullptr;
        return SQLITE_MISUSE;
    }
    return run(x, s->sql.c_str(), s, result);
}

long db_getlastinsertid(t_sqlite *x)
{
    return x->db ? long(sqlite3_last_insert_rowid(x->db)) : 0;
}

// SQLite doesn't nest BEGIN: a second one inside an open transaction fails and its error code is
// answered.
long db_starttransaction(t_sqlite *x)
{
    return run(x, "BEGIN", nullptr, nullptr);
}

long db_endtransaction(t_sqlite *x)
{
    return run(x, "COMMIT", nullptr, nullptr);
}

// Autocommit is on when no transaction is open, and then nothing is waiting to be written.
// Otherwise the open transaction is committed and a new one begun, so that the caller's later
// endtransaction still has one to end. If COMMIT fails, BEGIN is left out and the error is
// answered.
long db_flush(t_sqlite *x)
{
    if (!x->db || sqlite3_get_autocommit(x->db))
        return 0;
    long rc = run(x, "COMMIT", nullptr, nullptr);
    return rc ? rc : run(x, "BEGIN", nullptr, nullptr);
}

struct t_sqlite_view {
    object ob;
    // Not owned. It stays valid because the database frees its views before it goes away itself.
    t_sqlite *db;
    symbol *query;
    // Owned by the view and replaced at each getresult.
    object *result;
};

// Only records the query; nothing runs until getresult. The database keeps ownership of the view
// it answers, so a caller gives it back through db_removeview rather than freeing it.
object *db_createview(t_sqlite *x, symbol *query)
{
    auto *v = reinterpret_cast<t_sqlite_view *>(object_alloc(s_view_class));
    if (!v)
        return nullptr;
    v->db = x;
    v->query = query ? query : sym("");
    v->result = nullptr;
    x->views->push_back(&v->ob);
    return &v->ob;
}

// Looks the pointer up without following it, so an unknown view just answers -1. The view leaves
// the list before it is freed, which keeps db_free from freeing it a second time.
long db_removeview(t_sqlite *x, object *view)
{
    auto &views = *x->views;
    auto at = std::find(views.begin(), views.end(), view);
    if (at == views.end())
        return -1;
    views.erase(at);
    object_free(view);
    return 0;
}

void *db_make(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<t_sqlite *>(object_alloc(s_db_class));
    if (!x)
        return nullptr;
    // Every field gets its default before the arguments are read, so an attribute that isn't given
    // has a known value and db_free can run at any point after this.
    x->db = nullptr;
    x->log = 1;
    x->rambased = 0;
    x->readonly = 0;
    x->filename = sym("");
    x->dbname = sym("");
    x->views = new std::vector<object *>;
    // Must come before the open, which depends on filename and readonly. The count is capped
    // because it is passed as a short: 40000 would turn into a negative number.
    attr_args_process(&x->ob, short(std::min<long>(ac, 32767)), av);
    const char *file = x->filename && x->filename->name[0] ? x->filename->name : ":memory:";
    // No URI names and no shared cache: the name is a file name and nothing
    // more, and the connection is this object's alone.
    const int flags = (x->readonly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    // SQLite usually leaves a handle even when opening fails. It supplies the message, and
    // object_free then closes it through db_free.
    if (sqlite3_open_v2(file, &x->db, flags, nullptr) != SQLITE_OK) {
        object_error(&x->ob, "sqlite: can't open %s: %s", file, x->db ? sqlite3_errmsg(x->db) : "out of memory");
        object_free(x);
        return nullptr;
    }
    sqlite3_extended_result_codes(x->db, 0);
    return x;
}

void db_free(t_sqlite *x)
{
    // Views go first, while the database they point to still exists. They are freed directly and
    // not through db_removeview, which would erase from the list during the loop.
    if (x->views) {
        for (object *v : *x->views)
            object_free(v);
        delete x->views;
        x->views = nullptr;
    }
    if (x->db)
        sqlite3_close_v2(x->db);
    x->db = nullptr;
}

// ------------------------------------------------------------------ views

object *view_getresult(t_sqlite_view *v, symbol *)
{
    // Runs the query afresh at every call and frees the previous result, so a caller must not keep
    // the result of an earlier call. An empty query or a failed run answers null.
    if (v->result)
        object_free(v->result);
    v->result = nullptr;
    if (v->db && v->query && v->query->name[0])
        run(v->db, v->query->name, nullptr, &v->result);
    return v->result;
}

// Frees only the result. Taking the view off the database's list is left to db_removeview and
// db_free.
void view_free(t_sqlite_view *v)
{
    if (v->result)
        object_free(v->result);
    v->result = nullptr;
}

// Ties the attribute to the field at that byte offset in the object. If the attribute can't be
// made, the class goes without it.
void add_long(kivclass *c, const char *name, long offset)
{
    if (object *a = attr_offset_new(name, sym("long"), 0, nullptr, nullptr, offset))
        class_addattr(c, a);
}

void add_symbol(kivclass *c, const char *name, long offset)
{
    if (object *a = attr_offset_new(name, sym("symbol"), 0, nullptr, nullptr, offset))
        class_addattr(c, a);
}

} // namespace

extern "C" void sqlite_initclass(void)
{
    // The class pointer doubles as the "already done" mark, so repeated calls register nothing
    // twice.
    if (s_db_class)
        return;
    kivclass *c = class_new("sqlite", as_method(db_make), as_method(db_free), long(sizeof(t_sqlite)),
                            nullptr, A_GIMME, 0);
    // Callers find these by the name in the string, so changing one breaks the lookup even though
    // the code still compiles.
    class_addmethod(c, as_method(db_execstring), "execstring", A_CANT, 0);
    class_addmethod(c, as_method(db_execbound), "execbound", A_CANT, 0);
    class_addmethod(c, as_method(db_getlastinsertid), "getlastinsertid", A_CANT, 0);
    class_addmethod(c, as_method(db_starttransaction), "starttransaction", A_CANT, 0);
    class_addmethod(c, as_method(db_endtransaction), "endtransaction", A_CANT, 0);
    class_addmethod(c, as_method(db_flush), "flush", A_CANT, 0);
    class_addmethod(c, as_method(db_createview), "createview", A_CANT, 0);
    class_addmethod(c, as_method(db_removeview), "removeview", A_CANT, 0);
    add_long(c, "log", long(offsetof(t_sqlite, log)));
    add_long(c, "rambased", long(offsetof(t_sqlite, rambased)));
    add_long(c, "readonly", long(offsetof(t_sqlite, readonly)));
    add_symbol(c, "filename", long(offsetof(t_sqlite, filename)));
    // The attribute called "db" is the symbol in dbname; the field named db holds the SQLite
    // handle and isn't exposed as an attribute.
    add_symbol(c, "db", long(offsetof(t_sqlite, dbname)));
    class_register(sym("nobox"), c);
    s_db_class = c;

    c = class_new("sqlite_result", as_method(result_make), as_method(result_free),
                  long(sizeof(t_sqlite_result)), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(result_nextrecord), "nextrecord", A_CANT, 0);
    class_addmethod(c, as_method(result_reset), "reset", A_CANT, 0);
    class_addmethod(c, as_method(result_clear), "clear", A_CANT, 0);
    class_addmethod(c, as_method(result_numrecords), "numrecords", A_CANT, 0);
    class_addmethod(c, as_method(result_numfields), "numfields", A_CANT, 0);
    class_addmethod(c, as_method(result_fieldnamebyindex), "fieldnamebyindex", A_CANT, 0);
    class_addmethod(c, as_method(result_valuebyindex), "valuebyindex", A_CANT, 0);
    class_register(sym("nobox"), c);
    s_result_class = c;

    // Has no constructor: db_createview allocates a view and fills in its fields itself.
    c = class_new("sqlite_view", nullptr, as_method(view_free), long(sizeof(t_sqlite_view)), nullptr, 0);
    class_addmethod(c, as_method(view_getresult), "getresult", A_CANT, 0);
    add_symbol(c, "query", long(offsetof(t_sqlite_view, query)));
    class_register(sym("nobox"), c);
    s_view_class = c;
}

extern "C" void *sqlite_connection(object *db)
{
    // The class name is checked before the cast, since reading another kind of object as a
    // t_sqlite would answer a meaningless pointer.
    if (!db || !s_db_class || object_classname(db) != gensym("sqlite"))
        return nullptr;
    return reinterpret_cast<t_sqlite *>(db)->db;
}
