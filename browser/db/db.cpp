// The db_ functions: one table of methods found once by name, and every call
// through it, so that the layer works the same for any database object.
#include "browser/db/db.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "browser/db/db_internal.h"
#include "files/pathname.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// The engine's methods, typed as the "sqlite" classes define them. Each
// starts as a stand-in answering the empty answer, which is what remains
// when no database class is registered.
struct Methods {
    // The object pointer at the end is where the statement's result goes; callers that want no
    // rows pass null there.
    long (*execstring)(object *, const char *, object **);
    long (*execbound)(object *, const t_db_statement *, object **);
    long (*getlastinsertid)(object *);
    long (*starttransaction)(object *);
    long (*endtransaction)(object *);
    long (*flush)(object *);
    object *(*createview)(object *, symbol *);
    long (*removeview)(object *, object *);
    object *(*getresult)(object *, symbol *);
    const char **(*nextrecord)(object *);
    long (*reset)(object *);
    long (*clear)(object *);
    long (*numrecords)(object *);
    long (*numfields)(object *);
    const char *(*fieldnamebyindex)(object *, long);
    // The record index comes first, then the field index; both are long, so swapped arguments
    // would compile.
    const char *(*valuebyindex)(object *, long, long);
};

// Clears the result and answers 0, so without a database class a statement looks like one that
// worked and gave no rows.
long none_exec(object *, const char *, object **result)
{
    if (result)
        *result = nullptr;
    return 0;
}

long none_execbound(object *, const t_db_statement *, object **result)
{
    return none_exec(nullptr, nullptr, result);
}

long none_long(object *)
{
    return 0;
}

object *none_createview(object *, symbol *)
{
    return nullptr;
}

long none_removeview(object *, object *)
{
    return 0;
}

object *none_getresult(object *, symbol *)
{
    return nullptr;
}

const char **none_nextrecord(object *)
{
    return nullptr;
}

const char *none_fieldname(object *, long)
{
    return nullptr;
}

const char *none_value(object *, long, long)
{
    return nullptr;
}

// Filled by position, so the order must follow the fields of Methods. none_long stands in for
// eight of them, and a swap among slots of the same type would compile unnoticed.
constexpr Methods kNone = {none_exec,       none_execbound, none_long, none_long,
                           none_long,       none_long,      none_createview, none_removeview,
                           none_getresult,  none_nextrecord, none_long, none_long,
                           none_long,       none_long,      none_fieldname, none_value};

Methods s_methods = kNone;
bool s_filled = false;

// The method of an object by name, or the stand-in when the object lacks
// it (or there is no object).
template <typename F>
void find(object *o, const char *name, F &slot, F fallback)
{
    method m = o ? zgetfn(o, sym(name)) : nullptr;
    // The cast takes the slot's type on trust: a method whose real signature differs from the
    // field in Methods would be called wrongly with no warning.
    slot = m ? kiv::fn_cast<F>(m) : fallback;
}

// Formats a statement and runs it; quiet, with the database's "log" at 0
// while it runs and put back after, whatever the statement did.
long run_formatted(object *db, object **result, bool quiet, const char *fmt, va_list ap)
{
    if (!db)
        return 0;
    char buf[DB_QUERY_MAX];
    // vsnprintf answers the length the whole text needs, not what it wrote: 4095 characters fit
    // with their zero, while 4096 means the text was cut. A cut statement must not run, because it
    // could still be valid SQL with, say, the end of its WHERE clause gone.
    const int n = std::vsnprintf(buf, DB_QUERY_MAX, fmt, ap);
    if (n < 0 || n >= DB_QUERY_MAX) {
        cpost("DB: Query Overrun!\n");
        return -1;
    }
    if (!quiet)
        return s_methods.execstring(db, buf, result);
    // The old value is read before it is changed, because the caller may already have had it at 0
    // and must find it so afterwards.
    const atom_long log = object_attr_getlong(db, sym("log"));
    object_attr_setlong(db, sym("log"), 0);
    // The code is kept in rc rather than returned at once, so that the attribute is put back on
    // failure too.
    const long rc = s_methods.execstring(db, buf, result);
    object_attr_setlong(db, sym("log"), log);
    return rc;
}

// Table and column names cannot be bound as "?" values, so they do go into the SQL text; this
// check must come before any formatting of them.
bool valid_name(const char *name)
{
    if (db_is_identifier(name))
        return true;
    bug("db: \"%s\" is no table or column name", name ? name : "(null)");
    return false;
}

// Reads date-time text; false when it is no date.
bool parse_date(const char *text, datetime &d)
{
    // Cleared first, so a refused text leaves no stale fields in d.
    d = datetime{};
    if (!text)
        return false;
    unsigned f[6] = {0, 0, 0, 0, 0, 0};
    // sscanf stops at the first part that does not match and answers how many it read: "2024-03"
    // gives n = 2, with day and time left at 0. Empty text gives a negative count, which the next
    // test refuses as well.
    const int n = std::sscanf(text, "%4u-%2u-%2u %2u:%2u:%2u", f, f + 1, f + 2, f + 3, f + 4, f + 5);
    if (n < 1)
        return false;
    const unsigned low[6] = {0, 1, 1, 0, 0, 0};
    const unsigned high[6] = {9999, 12, 31, 23, 59, 59};
    // Only the n fields actually read are checked. A missing month or day is 0, below its lower
    // limit of 1, and would otherwise make every short date fail. "2024-13-01" is refused at i =
    // 1, since 13 is above 12.
    for (int i = 0; i < n; i++)
        if (f[i] < low[i] || f[i] > high[i])
            return false;
    d.year = int32_t(f[0]);
    d.month = int32_t(f[1]);
    d.day = int32_t(f[2]);
    d.hour = int32_t(f[3]);
    d.minute = int32_t(f[4]);
    d.second = int32_t(f[5]);
    return true;
}

} // namespace

namespace kiv::db {

// Works byte by byte, which also suits UTF-8, as these three ASCII characters never occur inside a
// longer sequence. "50%_a" becomes "50\%\_a".
std::string like_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash is escaped too: left alone, one in the text would act as the escape for
        // whatever follows it.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace kiv::db

extern "C" {

// Makes one object of each kind only to ask it for its methods, collects them in a local table and
// publishes that at the end. The objects must live until their lookups are done.
void db_init(void)
{
    if (s_filled)
        return;
    object *db = nullptr;
    db_open(sym("template"), nullptr, &db);
    Methods m = kNone;
    find(db, "execstring", m.execstring, kNone.execstring);
    find(db, "execbound", m.execbound, kNone.execbound);
    find(db, "getlastinsertid", m.getlastinsertid, kNone.getlastinsertid);
    find(db, "starttransaction", m.starttransaction, kNone.starttransaction);
    find(db, "endtransaction", m.endtransaction, kNone.endtransaction);
    find(db, "flush", m.flush, kNone.flush);
    find(db, "createview", m.createview, kNone.createview);
    find(db, "removeview", m.removeview, kNone.removeview);
    object *view = db ? m.createview(db, sym("")) : nullptr;
    find(view, "getresult", m.getresult, kNone.getresult);
    // Made straight from its class, since no query has run that could supply a result.
    auto *result = db ? static_cast<object *>(object_new_typed(sym("nobox"), sym("sqlite_result"), 0, nullptr))
                      : nullptr;
    find(result, "nextrecord", m.nextrecord, kNone.nextrecord);
    find(result, "reset", m.reset, kNone.reset);
    find(result, "clear", m.clear, kNone.clear);
    find(result, "numrecords", m.numrecords, kNone.numrecords);
    find(result, "numfields", m.numfields, kNone.numfields);
    find(result, "fieldnamebyindex", m.fieldnamebyindex, kNone.fieldnamebyindex);
    find(result, "valuebyindex", m.valuebyindex, kNone.valuebyindex);
    // The view goes back through its database, so this has to happen before db_close.
    if (view)
        m.removeview(db, view);
    if (result)
        object_free(result);
    db_close(&db);
    s_methods = m;
    // Set even when no class was found, so a class registered later is not noticed until
    // db_init_forget is called.
    s_filled = true;
}

void db_init_forget(void)
{
    s_methods = kNone;
    s_filled = false;
}

long db_open(symbol *dbname, const char *filename, object **db)
{
    return db_open_ext(dbname, filename, db, 0);
}

long db_open_ext(symbol *dbname, const char *filename, object **db, long flags)
{
    if (!db)
        return -1;
    // Closing comes before anything that can fail, so each later failure leaves *db null. On entry
    // *db must therefore be null or a live database; an uninitialised pointer would be freed.
    db_close(db);
    // Eight atoms are exactly enough for the fullest case, four name and value pairs: rambased,
    // readonly, filename and db. One more attribute needs a larger array.
    atom av[8];
    long ac = 0;
    char path[KIV_PATH_BUFSIZE];
    if (filename) {
        if (path_nameconform(filename, path, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0)
            return -1;
        atom_setsym(av + ac++, sym("@rambased"));
        atom_setlong(av + ac++, 0);
        // Looked at only when there is a filename; for an in-memory database the flag has no
        // effect.
        if (flags & DB_OPEN_FLAGS_READONLY) {
            atom_setsym(av + ac++, sym("@readonly"));
            atom_setlong(av + ac++, 1);
        }
        atom_setsym(av + ac++, sym("@filename"));
        atom_setsym(av + ac++, sym(path));
    }
    atom_setsym(av + ac++, sym("@db"));
    atom_setsym(av + ac++, dbname ? dbname : sym(""));
    *db = static_cast<object *>(object_new_typed(sym("nobox"), sym("sqlite"), ac, av));
    return *db ? 0 : -1;
}

long db_close(object **db)
{
    if (db && *db) {
        object_free(*db);
        *db = nullptr;
    }
    return 0;
}

// The text passes through printf formatting, so a literal percent sign has to be written twice.
// db_query_direct takes its text as it stands and has no length limit here.
long db_query(object *db, object **result, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const long rc = run_formatted(db, result, false, fmt, ap);
    va_end(ap);
    return rc;
}

long db_query_direct(object *db, object **result, const char *sql)
{
    return db ? s_methods.execstring(db, sql, result) : -1;
}

long db_query_silent(object *db, object **result, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const long rc = run_formatted(db, result, true, fmt, ap);
    va_end(ap);
    return rc;
}

long db_query_getlastinsertid(object *db, long *id)
{
    if (id)
        *id = db ? s_methods.getlastinsertid(db) : 0;
    return 0;
}

long db_query_table_new(object *db, const char *tablename)
{
    if (!valid_name(tablename))
        return -1;
    // The column name is built from at most the first 255 characters, while the table keeps its
    // full name. One final "s" goes: a table called just "s" gets the column "_id".
    std::string single(tablename, strnlen(tablename, 255));
    if (!single.empty() && single.back() == 's')
        single.pop_back();
    return db_query(db, nullptr, "CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY NOT NULL )",
                    tablename, single.c_str());
}

long db_query_table_addcolumn(object *db, const char *tablename, const char *columnname,
                              const char *columntype, const char *extra)
{
    if (!valid_name(tablename) || !valid_name(columnname))
        return -1;
    // Two formats are needed because a null extra must not reach "%s". A null type becomes empty
    // text, which SQLite accepts as a column without a type.
    if (extra)
        return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s %s", tablename, columnname,
                               columntype ? columntype : "", extra);
    return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s", tablename, columnname,
                           columntype ? columntype : "");
}

long db_transaction_start(object *db)
{
    return db ? s_methods.starttransaction(db) : -1;
}

long db_transaction_end(object *db)
{
    return db ? s_methods.endtransaction(db) : -1;
}

long db_transaction_flush(object *db)
{
    return db ? s_methods.flush(db) : -1;
}

long db_view_create(object *db, const char *sql, object **view)
{
    if (!view)
        return -1;
    *view = nullptr;
    if (!db)
        return -1;
    *view = s_methods.createview(db, sql && sql[0] ? sym(sql) : nullptr);
    return *view ? 0 : -1;
}

long db_view_remove(object *db, object **view)
{
    if (!view)
        return 0;
    // With a null db the view is not removed; the caller's pointer is only cleared.
    if (db && *view)
        s_methods.removeview(db, *view);
    *view = nullptr;
    return 0;
}

// A null view still answers 0, with null at *result, so callers have to test the result and not
// just the code.
long db_view_getresult(object *view, object **result)
{
    if (!result)
        return -1;
    *result = view ? s_methods.getresult(view, sym("getresult")) : nullptr;
    return 0;
}

long db_view_setquery(object *view, const char *sql)
{
    if (!view)
        return -1;
    return object_attr_setsym(view, sym("query"), sym(sql ? sql : ""));
}

const char **db_result_nextrecord(object *result)
{
    return result ? s_methods.nextrecord(result) : nullptr;
}

void db_result_reset(object *result)
{
    if (result)
        s_methods.reset(result);
}

void db_result_clear(object *result)
{
    if (result)
        s_methods.clear(result);
}

long db_result_numrecords(object *result)
{
    return result ? s_methods.numrecords(result) : 0;
}

long db_result_numfields(object *result)
{
    return result ? s_methods.numfields(result) : 0;
}

const char *db_result_fieldname(object *result, long fieldindex)
{
    return result ? s_methods.fieldnamebyindex(result, fieldindex) : nullptr;
}

const char *db_result_string(object *result, long recordindex, long fieldindex)
{
    return result ? s_methods.valuebyindex(result, recordindex, fieldindex) : nullptr;
}

long db_result_long(object *result, long recordindex, long fieldindex)
{
    const char *v = db_result_string(result, recordindex, fieldindex);
    if (!v)
        return 0;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise turn a
    // good number into 0. A value too large for 64 bits reads as 0, not as the largest number.
    errno = 0;
    const long long n = std::strtoll(v, nullptr, 10);
    return errno ? 0 : long(n);
}

float db_result_float(object *result, long recordindex, long fieldindex)
{
    const char *v = db_result_string(result, recordindex, fieldindex);
    return v ? float(std::strtod(v, nullptr)) : 0.0f;
}

uint64_t db_result_datetimeinseconds(object *result, long recordindex, long fieldindex)
{
    return db_util_stringtodate(db_result_string(result, recordindex, fieldindex), nullptr);
}

// 0 doubles as the failure answer, and it overwrites *seconds as well, so no earlier value
// survives a text that is no date.
uint64_t db_util_stringtodate(const char *text, uint64_t *seconds)
{
    datetime d;
    const uint64_t s = parse_date(text, d) ? systime_datetoseconds(&d) : 0;
    if (seconds)
        *seconds = s;
    return s;
}

long db_util_datetostring(uint64_t seconds, char *buf)
{
    if (!buf)
        return 0;
    datetime d{};
    systime_secondstodate(seconds, &d);
    const int n = std::snprintf(buf, DB_DATETIME_BUFSIZE, DB_DATETIME_FORMAT, unsigned(d.year),
                                unsigned(d.month), unsigned(d.day), unsigned(d.hour), unsigned(d.minute),
                                unsigned(d.second));
    // snprintf answers the length it wanted, which can exceed what fitted; the limit of 19 keeps
    // the answer equal to the text in buf. "2024-03-05 07:08:09" is exactly 19 characters.
    return n < 0 ? 0 : std::min<long>(n, DB_DATETIME_BUFSIZE - 1);
}

t_db_statement *db_statement_new(const char *sql)
{
    auto *st = new (std::nothrow) t_db_statement;
    if (st && sql)
        st->sql = sql;
    return st;
}

void db_statement_free(t_db_statement *st)
{
    delete st;
}

// Joins the text with nothing between, so the caller supplies any space needed.
void db_statement_appendsql(t_db_statement *st, const char *sql)
{
    if (st && sql)
        st->sql += sql;
}

void db_statement_bindtext(t_db_statement *st, const char *text)
{
    if (!st)
        return;
    // The text is copied, so the caller's buffer may change afterwards. Null needs its own branch
    // because a std::string cannot be made from a null pointer.
    if (text)
        st->values.emplace_back(std::string(text));
    else
        st->values.emplace_back(std::monostate{});
}

void db_statement_bindlong(t_db_statement *st, int64_t value)
{
    if (st)
        st->values.emplace_back(value);
}

void db_statement_binddouble(t_db_statement *st, double value)
{
    if (st)
        st->values.emplace_back(value);
}

void db_statement_bindnull(t_db_statement *st)
{
    if (st)
        st->values.emplace_back(std::monostate{});
}

const char *db_statement_sql(const t_db_statement *st)
{
    return st ? st->sql.c_str() : "";
}

long db_query_bound(object *db, object **result, const t_db_statement *st)
{
    if (!db || !st) {
        // Unlike db_query, which leaves *result untouched for a null db, this clears it, so a
        // caller never reads an old pointer after a refusal.
        if (result)
            *result = nullptr;
        return -1;
    }
    return s_methods.execbound(db, st, result);
}

long kiv_like_escape(const char *text, char *dst, long size)
{
    if (!dst || size <= 0)
        return -1;
    const std::string out = kiv::db::like_escape(text ? text : "");
    // size counts the final zero: "a_b" becomes the four characters of "a\_b" and needs a size of
    // 5.
    if (long(out.size()) >= size) {
        // Emptied rather than cut, since a cut pattern could end in a lone backslash or match more
        // than was meant.
        dst[0] = 0;
        return -1;
    }
    std::memcpy(dst, out.c_str(), out.size() + 1);
    return long(out.size());
}

long db_is_identifier(const char *name)
{
    // ASCII only, whatever the locale says is a letter.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    // An empty name stops here, because its first character is the zero. A leading digit is
    // refused too, so "2things" fails while "things2" passes.
    if (!name || !letter(name[0]))
        return 0;
    for (const char *c = name + 1; *c; c++)
        if (!letter(*c) && !(*c >= '0' && *c <= '9'))
            return 0;
    return 1;
}

} // extern "C"
