// The content index facade: forwards to the index once one is installed,
// answers "nothing known" before, and lists and searches the database with
// bound values whenever there is one.
#include "browser/db/kivdb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/interface.h"
#include "app/menus.h"
#include "browser/db/db.h"
#include "browser/db/schema.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "kiv.h"

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// Table of the installed index's operations, value-initialised so that every entry starts out
// null. The forwarders below test their own entry before each call.
t_kivdb_index s_index{};
// Kept apart from the table because an index may install one whose entries are all null, and
// kivdb_getdb_reported has to tell that from no index at all.
bool s_index_installed = false;
// Borrowed: nothing here frees it, so it must be set back to null through kivdb_setdb before its
// owner frees the object.
object *s_db = nullptr;
object *s_communicator = nullptr;
char s_vmrrepos[KIV_PATH_BUFSIZE] = "";

// Longest file name a listing copies (longer names are cut there).
constexpr size_t kListedNameMax = 511;

// The columns a search may name: those of _things, and nothing that could
// change what the statement does.
bool is_column(symbol *s)
{
    // Column names are joined into the SQL text, since "?" can stand for a value but not for a
    // name. This exact-match set is therefore what keeps a dictionary's keys and "select" names
    // from becoming arbitrary SQL. A column added to _things can't be searched until it is listed
    // here too.
    static const std::set<std::string> columns = {
        KIVDB_COL_ID,       KIVDB_COL_FILENAME, KIVDB_COL_PATH,    KIVDB_COL_KIND,
        KIVDB_COL_TYPE,     KIVDB_COL_TYPEDESC, KIVDB_COL_NAME,    KIVDB_COL_DESC,
        KIVDB_COL_TAGS,     KIVDB_COL_PACKAGE,  KIVDB_COL_ICON,    KIVDB_COL_META,
        KIVDB_COL_TEXT,     KIVDB_COL_FILTERTEXT, KIVDB_COL_REFS,  KIVDB_COL_STATUS,
        KIVDB_COL_ADDED,    KIVDB_COL_CREATED,  KIVDB_COL_MODIFIED, KIVDB_COL_ALIASOF};
    return s && columns.count(s->name) != 0;
}

// The atoms' texts (symbols, or numbers as written).
std::vector<std::string> texts_of(long n, const atom *av)
{
    // Atoms that are neither symbols nor integers are left out, so the answer can be shorter than
    // n. compile adds no condition for a key whose answer is empty.
    std::vector<std::string> out;
    for (long i = 0; i < n; i++) {
        if (atom_gettype(av + i) == A_SYM)
            out.emplace_back(atom_getsym(av + i)->name);
        else if (atom_gettype(av + i) == A_LONG)
            out.push_back(std::to_string(atom_getlong(av + i)));
    }
    return out;
}

// Builds the statement of one search dictionary; false when a key or a
// selected column is unknown.
bool compile(_dictionary *query, t_db_statement *st)
{
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(query, &count, &keys) != 0)
        return false;
    // Names and placeholders gather in select and where, the values in patterns. Nothing reaches
    // st until every key has been accepted, so a refused query leaves the statement as it was.
    std::string select;
    std::string where;
    std::vector<std::string> patterns;
    bool ok = true;
    bool distinct = false;
    for (long i = 0; i < count && ok; i++) {
        symbol *key = keys[i];
        atom_long n = 0;
        atom *av = nullptr;
        // A key whose atoms can't be read is passed over rather than failing the search.
        if (dictionary_getatoms(query, key, &n, &av) != 0)
            continue;
        if (key == sym("distinct")) {
            distinct = n > 0 && atom_getlong(av) != 0;
            continue;
        }
        std::vector<std::string> values = texts_of(long(n), av);
        if (key == sym("select")) {
            // "select" may be one text of names separated by blanks.
            std::vector<std::string> names;
            for (const std::string &v : values) {
                size_t at = 0;
                while (at < v.size()) {
                    // min turns "not found" into the end of the text, and an empty stretch between
                    // two blanks is dropped. With "_name", two blanks and "_path", end is 5, then
                    // 6 (empty, as at is 6 too), then 12, which gives the two names.
                    const size_t end = std::min(v.find(' ', at), v.size());
                    if (end > at)
                        names.push_back(v.substr(at, end - at));
                    at = end + 1;
                }
            }
            for (const std::string &name : names) {
                if (!is_column(sym(name.c_str()))) {
                    ok = false;
                    break;
                }
                // Only a name that has passed is_column gets this far, so joining it unquoted
                // can't alter the statement.
                select += (select.empty() ? "" : ", ") + name;
            }
            continue;
        }
        if (!is_column(key)) {
            ok = false;
            break;
        }
        if (values.empty())
            continue;
        // One key's patterns are alternatives in one pair of brackets, and the keys are joined
        // with AND. With _name holding "a%" and "b%" and _kind holding "patcher", the text is
        // WHERE (_name LIKE ? OR _name LIKE ?) AND (_kind LIKE ?), each LIKE with its ESCAPE.
        // Without the brackets AND would bind tighter than OR and change the meaning.
        std::string any;
        for (const std::string &v : values) {
            any += std::string(any.empty() ? "" : " OR ") + key->name + " LIKE ? ESCAPE '\\'";
            // Pushed in step with the "?" just written: the binding loop at the end relies on both
            // having the same order.
            patterns.push_back(v);
        }
        where += (where.empty() ? " WHERE (" : " AND (") + any + ")";
    }
    // The loop leaves by break and not by return, so that the key array is freed on refusal as
    // well.
    dictionary_freekeys(query, count, keys);
    if (!ok)
        return false;
    db_statement_appendsql(st, distinct ? "SELECT DISTINCT " : "SELECT ");
    db_statement_appendsql(st, select.empty() ? "*" : select.c_str());
    db_statement_appendsql(st, " FROM " KIVDB_TABLE_THINGS);
    db_statement_appendsql(st, where.c_str());
    for (const std::string &p : patterns)
        db_statement_bindtext(st, p.c_str());
    return true;
}

// Adds the result's rows to out as dictionaries, each distinct row once.
void collect(object *result, std::vector<atom> &out, std::set<std::vector<std::string>> &seen)
{
    // The rows go into out, and seen is shared by all the queries of one search, which is how a
    // row found by two queries is kept once.
    const long fields = db_result_numfields(result);
    while (const char **row = db_result_nextrecord(result)) {
        std::vector<std::string> key;
        // The trailing '\1' keeps SQL null apart from empty text when rows are compared: null
        // gives "", empty text gives "\1".
        for (long f = 0; f < fields; f++)
            key.push_back(row[f] ? std::string(row[f]) + '\1' : std::string());
        if (!seen.insert(key).second)
            continue;
        _dictionary *d = dictionary_new();
        if (!d)
            continue;
        for (long f = 0; f < fields; f++)
            if (row[f])
                dictionary_appendstring(d, sym(db_result_fieldname(result, f)), row[f]);
        atom a;
        atom_setobj(&a, d);
        out.push_back(a);
    }
}

long search(_dictionary *results, long count, _dictionary **queries)
{
    // Shared by kivdb_search and kivdb_search_or, as both come through here: the missing database
    // is reported once for the two together.
    static char reported = 0;
    object *db = kivdb_getdb_reported(&reported);
    if (!db || !results || count <= 0 || !queries)
        return -1;
    // Rows are held here until all queries have succeeded, so a failure in a later query leaves
    // results untouched.
    std::vector<atom> rows;
    std::set<std::vector<std::string>> seen;
    long rc = 0;
    for (long i = 0; i < count && rc == 0; i++) {
        // Each query has a statement and a result of its own, and both are released before the
        // next round whether or not it worked.
        t_db_statement *st = db_statement_new(nullptr);
        object *result = nullptr;
        if (!st || !queries[i] || !compile(queries[i], st))
            rc = -1;
        else if (db_query_bound(db, &result, st) != 0 || !result)
            rc = -1;
        else
            collect(result, rows, seen);
        if (result)
            object_free(result);
        db_statement_free(st);
    }
    // The dictionaries collected so far still belong to this function, since nothing has been
    // handed to results yet, so they are freed here.
    if (rc != 0) {
        for (atom &a : rows)
            object_free(atom_getobj(&a));
        return -1;
    }
    // The old entry goes first, so that a dictionary used for an earlier search doesn't keep that
    // search's rows.
    dictionary_deleteentry(results, sym("results"));
    dictionary_appendatoms(results, sym("results"), atom_long(rows.size()), rows.data());
    // The dictionary's array copied the atoms and owns the dictionaries.
    return 0;
}

} // namespace

extern "C" {

void kivdb_setindex(const t_kivdb_index *index)
{
    // Null puts back a table of null entries, after which every forwarder gives its answer for no
    // index.
    s_index = index ? *index : t_kivdb_index{};
    s_index_installed = index != nullptr;
}

void kivdb_setdb(object *db)
{
    s_db = db;
}

void kivdb_new(void) {}

void kivdb_config(void)
{
    if (s_index.config)
        s_index.config();
}

void kivdb_setdroponquit(long drop)
{
    if (s_index.setdroponquit)
        s_index.setdroponquit(drop);
}

object *kivdb_getdb(void)
{
    return s_db;
}

// The flag is raised only when the message is posted. A call made before an index is installed
// doesn't use it up, and a later failure at the same place is still reported. A null flag means no
// message.
object *kivdb_getdb_reported(char *reported)
{
    // Without a content index nothing tried to open a database, so there
    // is no failure to report: typing in an object box searches it.
    if (!s_db && s_index_installed && reported && !*reported) {
        *reported = 1;
        error("browser error: can't open the database.");
    }
    return s_db;
}

long kivdb_getstate(void)
{
    return -1;
}

object *kivdb_getlistener(void)
{
    return nullptr;
}

const char *kivdb_vmrrepos(void)
{
    return s_vmrrepos[0] ? s_vmrrepos : nullptr;
}

long kivdb_reset(void)
{
    return s_index.reset ? s_index.reset() : 0;
}

void kivdb_user_singleton_drop(void)
{
    if (s_index.user_reset)
        s_index.user_reset();
}

void kivdb_user_singleton_purge(void)
{
    if (s_index.user_purge)
        s_index.user_purge();
}

void kivdb_filter(void)
{
    if (s_index.filter)
        s_index.filter();
}

long kivdb_object_typed(object *x, symbol *classname)
{
    return s_index.object_typed ? s_index.object_typed(x, classname) : 0;
}

// Without an entry the answer is 0, which reads as success, whereas kivdb_addfile and
// kivdb_removefile answer -1.
long kivdb_addfolder(short path)
{
    return s_index.addfolder ? s_index.addfolder(path) : 0;
}

void kivdb_removefolder(short path)
{
    if (s_index.removefolder)
        s_index.removefolder(path);
}

long kivdb_addfile(const char *pathname)
{
    return s_index.addfile ? s_index.addfile(pathname) : -1;
}

long kivdb_removefile(const char *pathname)
{
    return s_index.removefile ? s_index.removefile(pathname) : -1;
}

void kivdb_user_singleton_add(const char *pathname)
{
    if (s_index.user_singleton_add)
        s_index.user_singleton_add(pathname);
}

void kivdb_user_singleton_remove(const char *pathname)
{
    if (s_index.user_singleton_remove)
        s_index.user_singleton_remove(pathname);
}

long kivdb_user_singleton_exists(const char *pathname)
{
    return s_index.user_singleton_exists ? s_index.user_singleton_exists(pathname) : 0;
}

void kivdb_transaction_start(void)
{
    if (s_index.transaction_start)
        s_index.transaction_start();
}

void kivdb_transaction_end(void)
{
    if (s_index.transaction_end)
        s_index.transaction_end();
}

void kivdb_enablenotifications(long on)
{
    if (s_index.enablenotifications)
        s_index.enablenotifications(on);
}

void kivdb_tag(const char *filename, symbol *kind, symbol *tag)
{
    if (s_index.tag)
        s_index.tag(filename, kind, tag);
}

// Passes the one query as an array of length one; a null query is caught in search and answers -1.
long kivdb_search(_dictionary *results, _dictionary *query)
{
    return search(results, 1, &query);
}

long kivdb_search_or(_dictionary *results, long count, _dictionary **queries)
{
    return search(results, count, queries);
}

long kivdb_search_sprintf(_dictionary *, const char *, ...)
{
    return -1;
}

long kivdb_pathname_conform(const char *src, char *dst, long size)
{
    if (!dst || size <= 0)
        return -1;
    // Worked out in a local buffer, so dst only ever receives a complete form or an empty string.
    char out[KIV_PATH_BUFSIZE];
    // A length equal to size is refused too, because the terminator needs a byte: a size of 10
    // takes at most 9 characters.
    if (!src || path_nameconform(src, out, PATH_STYLE_OWN, PATH_TYPE_CONTENTINDEX) != 0 ||
        long(std::strlen(out)) >= size) {
        dst[0] = 0;
        return -1;
    }
    std::memcpy(dst, out, std::strlen(out) + 1);
    return 0;
}

void kivdb_enumerate_path(t_jmenu *menu, t_jcommand *command, short path, long flags,
                          kivdb_condition_fn condition, long typebits, _hashtab *table)
{
    static char reported = 0;
    object *db = kivdb_getdb_reported(&reported);
    if (!db)
        return;
    filetype types[TYPELIST_MAKE_MAX];
    // Stays 0 when typebits is 0, and that is what lets the condition take part further down.
    short ntypes = 0;
    if (typebits)
        typelist_make(types, typebits, &ntypes);
    char folder[KIV_PATH_BUFSIZE];
    char form[KIV_PATH_BUFSIZE];
    // The folder must be in the same form as the _path column, because the statement compares them
    // with "=". Leaving here is still free of clean-up, as no statement exists yet.
    if (path_topathname(path, "", folder) != 0 || kivdb_pathname_conform(folder, form, sizeof form) != 0)
        return;
    t_db_statement *st = db_statement_new(
        "SELECT DISTINCT _filename, _type FROM _things WHERE _status = '' AND _path = ?");
    if (!st)
        return;
    // Bound before the types because the folder's "?" comes first in the text.
    db_statement_bindtext(st, form);
    // Writes one "?" for each type and binds its name in the same round, so two types give " AND
    // _type IN (?, ?)".
    if (ntypes) {
        db_statement_appendsql(st, " AND _type IN (");
        for (short i = 0; i < ntypes; i++) {
            db_statement_appendsql(st, i ? ", ?" : "?");
            db_statement_bindtext(st, fileformat_filetypetosym(types[i])->name);
        }
        db_statement_appendsql(st, ")");
    } else if (condition) {
        // The condition is asked only when no types limit the listing. Its text becomes part of
        // the SQL instead of being bound, and the brackets keep an OR inside it from reaching past
        // the folder and status tests.
        if (object *text = condition(nullptr, path)) {
            const char *sql = string_getptr(reinterpret_cast<_string *>(text));
            if (sql && sql[0]) {
                db_statement_appendsql(st, " AND (");
                db_statement_appendsql(st, sql);
                db_statement_appendsql(st, ")");
            }
            object_free(text);
        }
    }
    // Has to be the last piece appended, since ORDER BY follows the whole WHERE clause.
    db_statement_appendsql(st, " ORDER BY _filename");
    object *result = nullptr;
    if (db_query_bound(db, &result, st) == 0 && result) {
        while (const char **row = db_result_nextrecord(result)) {
            if (!row[0])
                continue;
            // Room for 511 characters, the three dots and the terminator, 515 bytes in all.
            // snprintf is held to the first 512, so the strcat below always fits.
            char name[kListedNameMax + 1 + 3];
            std::snprintf(name, kListedNameMax + 1, "%s", row[0]);
            const filetype type = fileformat_symtofiletype(sym(row[1] ? row[1] : ""));
            if (flags & KIVDB_ENUM_NOSUFFIX)
                fileformat_stripsuffix(name, ntypes ? types : nullptr, ntypes);
            if (flags & KIVDB_ENUM_ELLIPSIS)
                std::strcat(name, "...");
            // The shortened name is only for display; the record stored below gets the full name
            // from row[0].
            const long id = menu && command ? jmenu_addenum(menu, command, name) : 0;
            // The key is the id in decimal, so item 12 is stored under the symbol "12". An id of 0
            // means that no item was added, and nothing is stored.
            if (table && id)
                hashtab_store(table, sym(std::to_string(id).c_str()),
                              reinterpret_cast<object *>(jenum_new(type, sym(row[0]), path, 0)));
        }
    }
    if (result)
        object_free(result);
    db_statement_free(st);
}

void unibrowser_communicator_initclass(void) {}

// Clearing the pointer lets a second call pass without freeing twice.
void unibrowser_communicator_shutdown(void)
{
    if (s_communicator) {
        object_free(s_communicator);
        s_communicator = nullptr;
    }
}

} // extern "C"
