// The search entry points: general search, completion, snippet searches,
// the object of the day and the listing of collections.
#include "browser/search/search.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "browser/collections/collection.h"
#include "browser/collections/snippet.h"
#include "browser/db/kivdb.h"
#include "browser/db/schema.h"
#include "browser/search/searchquery.h"
#include "browser/search/searchterm.h"
#include "files/locatefile.h"
#include "files/packages.h"
#include "files/pathname.h"
#include "kiv.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

constexpr const char *kEscape = " ESCAPE '\\' ";
constexpr const char *kNoDatabase = "browser error: can't open the database.";

// The database, or null after the error line every searcher posts.
object *database()
{
    object *db = kivdb_getdb();
    if (!db)
        error("%s", kNoDatabase);
    return db;
}

// Frees the token list when its scope ends. The query info built from it keeps only the bare
// pointer, so a TokenList must outlive that query info, and copying one would free the same list
// twice.
struct TokenList {
    _linklist *list;
    explicit TokenList(const char *text) : list(unibrowser_search_searchstring_to_tokenlist(text)) {}
    ~TokenList()
    {
        if (list)
            object_free(list);
    }
    bool empty() const { return !list || linklist_getsize(list) == 0; }
};

std::string lowered(std::string s)
{
    // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
    // result is undefined.
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string &s)
{
    // trim edits its buffer in place, so it gets a terminated copy and the argument stays as it
    // was.
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    trim(buf.data());
    return buf.data();
}

std::string unquoted(const std::string &s)
{
    // The text unquote returns is freed here once it has been copied. A null answer becomes an
    // empty string.
    char *u = unquote(s.c_str());
    std::string out = u ? u : "";
    if (u)
        sysmem_freeptr(u);
    return out;
}

// The "(_filename IS NOT NULL AND (_status IS '' [OR project...]) AND
// _kind NOT IN ('folder', 'application'))" every file search begins with.
void present_files(t_unibrowser_sql &out)
{
    // The status tests need a bracket of their own: unibrowser_search_addprojectstatus adds
    // further OR terms, which would otherwise loosen the tests joined to them by AND.
    out.sql("(_filename IS NOT NULL AND (_status IS ''");
    unibrowser_search_addprojectstatus(out);
    out.sql(") AND _kind NOT IN ('folder', 'application'))");
}

// The column goes into the statement as plain text, so it must be a literal of the code. The
// pattern is bound, and any user text in it must already be escaped. The escape clause ends in a
// blank, which is why callers carry on with "OR " directly.
void like(t_unibrowser_sql &out, const char *column, const std::string &pattern)
{
    out.sql(column).sql(" LIKE ").value(pattern).sql(kEscape);
}

// A new atom array that owns the objects of its atoms.
_atomarray *owning_array()
{
    _atomarray *a = atomarray_new(0, nullptr);
    if (a)
        atomarray_flags(a, ATOMARRAY_FLAG_OWNS);
    return a;
}

// Callers pass an array from owning_array, so the object belongs to the array from here on and
// must not be freed separately.
void append_object(_atomarray *a, void *o)
{
    atom at;
    atom_setobj(&at, o);
    atomarray_appendatom(a, &at);
}

// The snippet info of a file in a folder (a copy the caller frees), or
// null when the file has none.
_dictionary *snippet_info_of(const char *filename, pathid path)
{
    _dictionary *file = nullptr;
    if (dictionary_read(filename, path, &file) != 0 || !file)
        return nullptr;
    object *patcher = nullptr, *info = nullptr;
    _dictionary *copy = nullptr;
    // The snippet info belongs to the dictionary read from the file and goes away when that is
    // freed below, hence the clone.
    if (dictionary_getdictionary(file, S("patcher"), &patcher) == 0 && patcher &&
        dictionary_getdictionary(reinterpret_cast<_dictionary *>(patcher), S("snippetinfo"),
                                 &info) == 0 &&
        info)
        copy = dictionary_clone(reinterpret_cast<_dictionary *>(info));
    object_free(file);
    return copy;
}

void mark_snippet(_dictionary *info, pathid folder, long id, const char *meta)
{
    // The id is written in every case, while "readonly" and "zubsnippet" are written only when
    // they hold, so a missing key means no.
    if (snippet_pathisreadonly(folder))
        dictionary_appendlong(info, S("readonly"), 1);
    dictionary_appendlong(info, S("id"), id);
    if (snippet_meta_iszub(meta))
        dictionary_appendlong(info, S("zubsnippet"), 1);
}

// The nine word-start tests of one word over _name and _refs.
void snippet_word_tests(t_unibrowser_sql &out, const std::string &v)
{
    out.sql("(");
    like(out, "_name", v + "%");
    for (const char *before : {"% ", "%.", "%-", "%\\_"}) {
        out.sql("OR ");
        like(out, "_name", before + v + "%");
    }
    // _refs is tested after a colon where _name is tested after a blank, and has no plain prefix
    // test: the exact search also expects a reference to stand between colons. For "dr" the first
    // pattern is "%:dr%".
    for (const char *before : {"%:", "%.", "%-", "%\\_"}) {
        out.sql("OR ");
        like(out, "_refs", before + v + "%");
    }
    out.sql(") ");
}

// Days since 1 January 1970 of the local date now: the local date read
// as a UTC midnight.
long local_days()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Only year, month and day are carried over, so the hour and any daylight saving shift drop
    // out. At 23:30 local time on 2 January 1970 the midnight is 86400 seconds, which gives day 1,
    // as it does at any other hour of that date.
    std::tm midnight{};
    midnight.tm_year = tm.tm_year;
    midnight.tm_mon = tm.tm_mon;
    midnight.tm_mday = tm.tm_mday;
    return long(timegm(&midnight) / 86400);
}

// The folder name of a package's collections folder's package.
std::string package_name_of(pathid collections)
{
    // Two steps up: the first call is made for the parent of the collections folder, the second
    // for that parent's name. For "Foo/collections" the answer is "Foo"; a failure in either step
    // gives an empty string.
    char name[KIV_FILENAME_BUFSIZE] = {};
    pathid parent = 0;
    if (path_getname(collections, name, &parent) != 0)
        return {};
    char package[KIV_FILENAME_BUFSIZE] = {};
    pathid grandparent = 0;
    if (path_getname(parent, package, &grandparent) != 0)
        return {};
    return package;
}

// The matching names among names as a new array of symbols, or null.
_atomarray *matching(symbol **names, long count, const std::string &text)
{
    // The array is made at the first match, so no match at all gives null and the callers can
    // leave the key out instead of storing an empty array.
    _atomarray *out = nullptr;
    for (long i = 0; i < count; i++) {
        if (!names[i] || !unibrowser_search_searchcollectionnames(names[i]->name, text.c_str()))
            continue;
        if (!out)
            out = atomarray_new(0, nullptr);
        atom a;
        atom_setsym(&a, names[i]);
        if (out)
            atomarray_appendatom(out, &a);
    }
    return out;
}

_atomarray *matching(_atomarray *names, const std::string &text)
{
    if (!names)
        return nullptr;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(names, &ac, &av);
    // Atoms that are not symbols are passed over. The symbols are gathered into a plain array so
    // that both overloads share one matching loop.
    std::vector<symbol *> syms;
    for (long i = 0; i < ac; i++)
        if (atom_gettype(av + i) == A_SYM)
            syms.push_back(atom_getsym(av + i));
    return matching(syms.data(), long(syms.size()), text);
}

} // namespace

extern "C" {

void db_result_to_dictionary(object *result, _dictionary *d)
{
    if (!result || !d)
        return;
    // A result without rows still puts an empty "sqlresult" array into the dictionary, so callers
    // can tell it from a search that did not run.
    _atomarray *rows = owning_array();
    if (!rows)
        return;
    const long fields = db_result_numfields(result);
    for (long r = 0, n = db_result_numrecords(result); r < n; r++) {
        _dictionary *row = dictionary_new();
        // Running out of memory ends the loop but keeps the rows made so far, which are still
        // handed over below.
        if (!row)
            break;
        for (long f = 0; f < fields; f++) {
            const char *name = db_result_fieldname(result, f);
            const char *value = db_result_string(result, r, f);
            if (name && value)
                dictionary_appendstring(row, S(name), value);
        }
        append_object(rows, row);
    }
    dictionary_appendatomarray(d, S("sqlresult"), reinterpret_cast<object *>(rows));
}

// The text becomes tokens, the tokens become a normalised text and SQL conditions, and the rows of
// the statement go into d. d is not touched until the statement has succeeded, so a -1 leaves it
// as it was.
long unibrowser_search_dosearch(const char *text, _dictionary *d)
{
    TokenList tokens(text);
    if (tokens.empty() || !d)
        return -1;
    // This dictionary is filled by the normaliser and belongs to this function until the last step
    // hands it to d. That is why each early return below has to free it.
    _dictionary *elements = dictionary_new();
    const std::string optimized = kiv::search::normalise(tokens.list, elements);
    t_unibrowser_queryinfo q(tokens.list, 0);
    q.head.sql("SELECT DISTINCT _filename, _kind, _type, _typedesc, _added, _created, _modified, "
               "_tags, _path, _name, _desc, _package, _icon FROM _things WHERE ");
    present_files(q.head);
    // The head ends in AND, so conditions must follow it. A text that compiles to none therefore
    // has to stop at the parse below, before a statement is run.
    q.head.sql(" AND ");
    // Documentation is searched only when asked for.
    if (optimized.find("kind:") == std::string::npos &&
        optimized.find("collection:") == std::string::npos &&
        optimized.find("lastadded:") == std::string::npos)
        q.head.sql(" (_kind NOT IN " KIVDB_KINDS_DOCUMENTATION ") AND ");
    // The query info starts with factory content excluded, so the parser adds the factory
    // condition itself unless a term of the text switches it off.
    if (unibrowser_search_parse(&q, nullptr) != 0) {
        object_free(elements);
        return -1;
    }
    object *db = database();
    object *result = db ? unibrowser_search_run(db, q.querystring()) : nullptr;
    if (!result) {
        object_free(elements);
        return -1;
    }
    db_result_to_dictionary(result, d);
    object_free(result);
    dictionary_appendstring(d, S("optimized"), optimized.c_str());
    dictionary_appenddictionary(d, S("elements"), reinterpret_cast<object *>(elements));
    return 0;
}

long unibrowser_search_searchcollectionnames(const char *name, const char *text)
{
    if (!name || !text)
        return 0;
    // Only the name is lowercased here. With "lo", "Drum Loops" matches because "drum loops" holds
    // " lo", while "Hello" does not. An empty text matches every name.
    const std::string n = lowered(name);
    return n.rfind(text, 0) == 0 || n.find(std::string(" ") + text) != std::string::npos;
}

void unibrowser_search_autocomplete_collections(const char *text, _dictionary *d)
{
    if (!d)
        return;
    // What follows an "@" names an owner and plays no part in the matching: "Drum@velmora" is
    // completed as "drum", and all the sources are still searched.
    std::string t = lowered(text ? text : "");
    if (const size_t at = t.find('@'); at != std::string::npos)
        t.resize(at);
    _dictionary *found = dictionary_new();
    if (!found)
        return;
    const std::pair<const char *, long> sources[] = {{"collections", COLLECTION_SOURCE_USER},
                                                     {"velmora", COLLECTION_SOURCE_FACTORY}};
    for (const auto &[key, source] : sources) {
        _atomarray *names = nullptr;
        collection_getallnames(&names, source);
        if (_atomarray *m = matching(names, t))
            dictionary_appendatomarray(found, S(key), reinterpret_cast<object *>(m));
        // The matches are a separate array of symbols, so the full list of names can go as soon as
        // they are picked out.
        if (names)
            object_free(names);
    }
    _linklist *folders = packages_createsubpathlist("collections", 0);
    if (folders && linklist_getsize(folders) > 0) {
        _atomarray *packages = owning_array();
        for (long i = 0, n = long(linklist_getsize(folders)); packages && i < n; i++) {
            const pathid folder = packages_subpathlist_getpath(folders, i);
            long count = 0;
            symbol **names = nullptr;
            if (collection_getnamesinvol(nullptr, folder, &count, &names) != 0)
                continue;
            // The matches must be taken before the name array is freed. The symbols themselves
            // outlive both, so the new array stays valid.
            _atomarray *m = matching(names, count, t);
            if (names)
                sysmem_freeptr(names);
            if (!m)
                continue;
            // One entry per package with matches: its only key is the package's name and its value
            // the array of matching collection names.
            _dictionary *entry = dictionary_new();
            dictionary_appendatomarray(entry, S(package_name_of(folder).c_str()),
                                       reinterpret_cast<object *>(m));
            append_object(packages, entry);
        }
        // Once there are collections folders, "packages" is added even when no name in them
        // matched, and is then an empty array. Without such folders the key is missing.
        if (packages)
            dictionary_appendatomarray(found, S("packages"), reinterpret_cast<object *>(packages));
    }
    if (folders)
        object_free(folders);
    dictionary_appenddictionary(d, S("sqlresult"), reinterpret_cast<object *>(found));
}

// Take "kind:patcher, tag:my loops, Dr". The pieces before the last become the context
// kind:patcher tag:"my loops", and the last one the term "dr". The mode then decides whether the
// term is matched against collection names, file names or tags.
long unibrowser_search_autocomplete_dosearch(long mode, const char *text, _dictionary *d)
{
    if (!text || !text[0] || !d)
        return -1;
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        // With no further comma the piece runs to the end of the text, and the terminator found
        // there ends the loop. Empty pieces are dropped, so after a trailing comma the piece
        // before it is the one completed.
        const size_t comma = std::strchr(text + start, ',') ? std::strchr(text + start, ',') - text
                                                            : std::strlen(text);
        if (comma > start)
            pieces.emplace_back(text + start, comma - start);
        if (!text[comma])
            break;
        start = comma + 1;
    }
    if (pieces.empty())
        return -1;
    std::string search;
    for (size_t i = 0; i + 1 < pieces.size(); i++) {
        // Blanks after a comma only separate; a blank inside a piece is
        // part of its value, kept by quoting it.
        std::string piece = trimmed(pieces[i]);
        if (piece.empty())
            continue;
        // Only the value is quoted, not the key: for "tag:my loops" the value starts at 4, which
        // gives tag:"my loops". Without the quotes the blank would split it into two terms. A
        // value that already opens with a quote or a bracket is left alone.
        if (piece.find(' ') != std::string::npos) {
            const size_t colon = piece.find(':');
            const size_t at = colon == std::string::npos ? 0 : colon + 1;
            if (at >= piece.size() || (piece[at] != '"' && piece[at] != '('))
                piece = piece.substr(0, at) + "\"" + piece.substr(at) + "\"";
        }
        search += (search.empty() ? "" : " ") + piece;
    }
    const std::string term = lowered(trimmed(pieces.back()));
    search += " " + term;
    // Collection names come from files, not from the index, so this mode is settled before the
    // database is asked for.
    if (mode == UNIBROWSER_COMPLETE_COLLECTIONS) {
        unibrowser_search_autocomplete_collections(unquoted(term).c_str(), d);
        return 1;
    }
    if (mode != UNIBROWSER_COMPLETE_FILENAMES && mode != UNIBROWSER_COMPLETE_TAGS)
        return -1;
    // Two forms of the term are kept: the escaped one goes into LIKE patterns, the bare one is
    // compared with the tags in memory further down.
    const std::string bare = unquoted(term);
    const std::string p = kiv::db::like_escape(bare);
    TokenList tokens(search.c_str());
    if (tokens.empty())
        return -1;
    object *db = database();
    if (!db)
        return -1;
    // The context's conditions alone: an ordering or limit it sets
    // ("lastadded:5") has no place inside the parentheses.
    t_unibrowser_queryinfo q(tokens.list, 0);
    // The answer can be ignored: when nothing compiles, the conditions stay empty and are left out
    // of the statement below. The text parsed is all of search, the last term included.
    unibrowser_search_parse(&q, nullptr);
    t_unibrowser_sql sql;
    if (mode == UNIBROWSER_COMPLETE_TAGS) {
        sql.sql("SELECT DISTINCT _tags FROM _things WHERE (");
        like(sql, "_tags", p + "%");
        sql.sql("OR ");
        like(sql, "_tags", "% " + p + "%");
        sql.sql("OR ");
        like(sql, "_tags", "%," + p + "%");
        sql.sql(")");
    } else {
        sql.sql("SELECT _filename, _desc, _kind FROM _things WHERE ");
        present_files(sql);
        sql.sql(" AND (");
        like(sql, "_filename", p + "%");
        // The longer the term, the looser the match. One character must begin the file name, two
        // may also begin a word inside it, and three or more may stand anywhere.
        if (p.size() >= 3) {
            sql.sql(" OR ");
            like(sql, "_filename", "%" + p + "%");
        } else if (p.size() == 2) {
            for (const char *before : {"% ", "%-", "%.", "%\\_"}) {
                sql.sql(" OR ");
                like(sql, "_filename", before + p + "%");
            }
        }
        sql.sql(")");
    }
    if (!q.conditions.text.empty())
        sql.sql(" AND (").append(q.conditions).sql(")");
    object *result = unibrowser_search_run(db, sql);
    if (!result)
        return -1;
    if (mode == UNIBROWSER_COMPLETE_FILENAMES) {
        db_result_to_dictionary(result, d);
    } else {
        // A row is matched on its whole comma-separated tag text, so it also brings tags that do
        // not fit the term. Each tag is therefore split off and tested again. With "dr", the row
        // "Drums,slow drone,Bass" gives "Drums" and "slow drone".
        std::vector<std::string> kept;
        std::set<std::string> seen;
        for (long r = 0, n = db_result_numrecords(result); r < n; r++) {
            const char *tags = db_result_string(result, r, 0);
            std::string rest = tags ? tags : "";
            size_t start = 0;
            while (start <= rest.size()) {
                const size_t comma = rest.find(',', start);
                const std::string piece =
                    rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                const std::string copy = lowered(trimmed(piece));
                // The lowered copy is only for comparing; the stored spelling is what is kept.
                // Duplicates are judged by that spelling too, so "Drums" and "drums" both stay.
                // The set finds repeats while the vector keeps the order of first appearance.
                if (!piece.empty() && (copy.rfind(bare, 0) == 0 ||
                                       copy.find(" " + bare) != std::string::npos) &&
                    seen.insert(piece).second)
                    kept.push_back(piece);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        std::vector<atom> av(kept.size());
        for (size_t i = 0; i < kept.size(); i++)
            atom_setsym(&av[i], S(kept[i].c_str()));
        dictionary_appendatoms(d, S("sqlresult"), long(av.size()), av.data());
    }
    object_free(result);
    return 0;
}

long unibrowser_search_snippets_dosearch(long id, const char *text, _dictionary *d, char exact)
{
    const bool has_text = text && text[0];
    if ((id == 0 && !has_text) || !d)
        return -1;
    object *db = database();
    if (!db)
        return -1;
    t_unibrowser_sql sql;
    // The bracket opened here is closed after the alternatives below, so that their ORs cannot
    // bypass the tests for kind and status.
    sql.sql("SELECT _filename, _path, _id, _meta FROM _things WHERE _kind IS 'snippetfile' AND "
            "_status IS '' AND (");
    if (id != 0)
        sql.sql("_id IS ").sql(std::to_string(id));
    if (has_text) {
        // An id and a text both given: either finds a snippet.
        if (id != 0)
            sql.sql(" OR ");
        const std::string v = kiv::db::like_escape(text);
        if (exact) {
            // IS compares literally, so the name is bound unescaped; only the LIKE pattern on
            // _refs takes the escaped form.
            sql.sql("(_name IS ").value(text).sql(" OR ");
            like(sql, "_refs", "%:" + v + ":%");
            sql.sql(") ");
        } else {
            // The whole text is tried first, then each of its words, all joined by OR. "slow drum"
            // thus finds snippets with a word starting in "slow drum", in "slow" or in "drum".
            snippet_word_tests(sql, v);
            if (std::strchr(text, ' ')) {
                std::string words = text;
                size_t start = 0;
                while (start < words.size()) {
                    const size_t blank = words.find(' ', start);
                    const std::string word = words.substr(start, blank == std::string::npos
                                                                     ? std::string::npos
                                                                     : blank - start);
                    // Two blanks in a row give an empty word. It must be skipped, since its
                    // pattern would be a bare "%" and match every name.
                    if (!word.empty()) {
                        sql.sql(" OR ");
                        snippet_word_tests(sql, kiv::db::like_escape(word));
                    }
                    if (blank == std::string::npos)
                        break;
                    start = blank + 1;
                }
            }
        }
    }
    sql.sql(")");
    object *result = unibrowser_search_run(db, sql);
    if (!result)
        return -1;
    long added = 0;
    for (long r = 0, n = db_result_numrecords(result); r < n; r++) {
        const char *file = db_result_string(result, r, 0);
        const char *folder = db_result_string(result, r, 1);
        pathid path = 0;
        char ignored[KIV_FILENAME_BUFSIZE] = {};
        if (!file || !folder || path_frompathname(folder, &path, ignored) != 0 || !path)
            continue;
        // The index only says where a snippet is; its info is read from the file itself. Rows
        // whose file cannot be read or holds no info are passed over and do not count as added.
        _dictionary *info = snippet_info_of(file, path);
        if (!info)
            continue;
        mark_snippet(info, path, db_result_long(result, r, 2), db_result_string(result, r, 3));
        dictionary_appenddictionary(d, S(file), reinterpret_cast<object *>(info));
        added++;
    }
    object_free(result);
    return added > 0 ? 0 : -1;
}

_dictionary *unibrowser_search_getsnippetdictionary(const char *filename)
{
    // A name too long for the buffer is refused rather than cut, since a cut name could find
    // another file.
    if (!filename || !filename[0] || std::strlen(filename) >= KIV_PATH_BUFSIZE)
        return nullptr;
    // The vector starts zeroed and the copy stops one short of its end, so the name is terminated.
    // The rest of the function works with this buffer, not with the argument.
    std::vector<char> name(KIV_PATH_BUFSIZE);
    std::strncpy(name.data(), filename, name.size() - 1);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(name.data(), &path, &type, nullptr, 0) != 0)
        return nullptr;
    _dictionary *info = snippet_info_of(name.data(), path);
    if (!info)
        return nullptr;
    std::vector<char> folder(KIV_PATH_BUFSIZE), form(KIV_PATH_BUFSIZE);
    // The database is asked for directly here, so unlike in the searches its absence posts no
    // error line and only leads to a null answer.
    object *db = kivdb_getdb();
    object *result = nullptr;
    // _path is compared as a whole, so the folder has to be brought into the conformed form first.
    // If any step fails, the result stays null and is handled like a file without a row.
    if (db && path_topathname(path, "", folder.data()) == 0 &&
        kivdb_pathname_conform(folder.data(), form.data(), long(form.size())) == 0) {
        t_unibrowser_sql sql;
        sql.sql("SELECT DISTINCT _id, _meta FROM _things WHERE _status IS '' AND _kind IS "
                "'snippetfile' AND _filename IS ")
            .value(name.data())
            .sql(" AND _path IS ")
            .value(form.data());
        result = unibrowser_search_run(db, sql);
    }
    if (!result || db_result_numrecords(result) == 0) {
        if (result)
            object_free(result);
        object_free(info);
        return nullptr;
    }
    // Column 0 is the id and column 1 the meta text here, whereas the snippet search selects them
    // as columns 2 and 3.
    mark_snippet(info, path, db_result_long(result, 0, 0), db_result_string(result, 0, 1));
    object_free(result);
    return info;
}

long unibrowser_search_ootd(_dictionary *d)
{
    object *db = database();
    if (!db)
        return -1;
    t_unibrowser_sql sql;
    // The inner select gathers the names that have a reference page in one of the listed packages
    // and places; the outer one keeps objects of those names that are not aliases.
    sql.sql("SELECT _name, _desc FROM _things WHERE _status IS '' AND _kind IS 'object' AND "
            "_aliasof IS NULL AND _name IN (SELECT _name from _things WHERE _kind IS 'reffile' "
            "AND _status IS '' AND _package in ('Kiv', 'Vep', 'Vortil', 'Kiv for Quil') AND "
            "(_path LIKE 'Vmr:/docs%'");
    if (const char *repos = kivdb_vmrrepos()) {
        sql.sql(" OR _path LIKE ")
            .value(kiv::db::like_escape(repos) + "/kivvep-misc/k5-docs/refpages/%")
            .sql(kEscape);
    }
    sql.sql("))");
    object *result = unibrowser_search_run(db, sql);
    const long rows = result ? db_result_numrecords(result) : 0;
    if (rows > 0 && d) {
        // One shuffle a day: the first object with an example snippet, so
        // the draw ends even when none has one.
        std::vector<long> order(size_t(rows), 0);
        std::iota(order.begin(), order.end(), 0L);
        // Seeding with the day number makes the order repeat all day. The same object comes out as
        // long as the query returns the same rows in the same order and the same snippets exist.
        std::mt19937 random(static_cast<std::mt19937::result_type>(local_days()));
        std::shuffle(order.begin(), order.end(), random);
        // The first of the shuffled rows is the fallback that stands when no object has a snippet.
        long chosen = order.front();
        for (long r : order) {
            const char *name = db_result_string(result, r, 0);
            if (name && snippet_exists_forobjectname(S(name))) {
                chosen = r;
                break;
            }
        }
        const char *name = db_result_string(result, chosen, 0);
        const char *desc = db_result_string(result, chosen, 1);
        dictionary_appendstring(d, S("name"), name ? name : "");
        dictionary_appendstring(d, S("description"), desc ? desc : "");
    }
    if (result)
        object_free(result);
    return 0;
}

long unibrowser_search_collection_getall(_dictionary *d)
{
    if (!d)
        return -1;
    const std::pair<const char *, long> sources[] = {{"factory", COLLECTION_SOURCE_FACTORY},
                                                     {"collections", COLLECTION_SOURCE_USER}};
    for (const auto &[key, source] : sources) {
        _atomarray *all = nullptr;
        collection_getall(&all, source);
        // An array with content passes to the dictionary; an empty one is freed here, so that its
        // key stays out.
        if (all && atomarray_getsize(all) > 0)
            dictionary_appendatomarray(d, S(key), reinterpret_cast<object *>(all));
        else if (all)
            object_free(all);
    }
    _atomarray *packages = owning_array();
    _linklist *folders = packages_createsubpathlist("collections", 0);
    for (long i = 0, n = folders ? long(linklist_getsize(folders)) : 0; packages && i < n; i++) {
        const pathid folder = packages_subpathlist_getpath(folders, i);
        _atomarray *contents = collection_getatomarrayforvol(nullptr, folder);
        // contents is still owned here on this path, so an empty array has to be freed before the
        // folder is skipped.
        if (!contents || atomarray_getsize(contents) == 0) {
            if (contents)
                object_free(contents);
            continue;
        }
        _dictionary *entry = dictionary_new();
        dictionary_appendstring(entry, S("name"), package_name_of(folder).c_str());
        dictionary_appendstring(entry, S("type"), "container");
        dictionary_appendatomarray(entry, S("contents"), reinterpret_cast<object *>(contents));
        append_object(packages, entry);
    }
    if (folders)
        object_free(folders);
    if (packages)
        dictionary_appendatomarray(d, S("packages"), reinterpret_cast<object *>(packages));
    // Callers read the dictionary; the answer stays -1 as it always was.
    return -1;
}

void unibrowser_search_bindootd(void)
{
    using Fn = long (*)(_dictionary *);
    Fn fn = unibrowser_search_ootd;
    void *p = nullptr;
    static_assert(sizeof(p) == sizeof(fn));
    // C++ has no static_cast from a function pointer to an object pointer, so the bytes are
    // copied, with the assertion above making sure that the sizes agree.
    std::memcpy(&p, &fn, sizeof p);
    // The thing is the address of a function, not an object: users must turn it back into that
    // function type and never send it messages or free it.
    S("##unibrowser_search_ootd##")->thing = static_cast<object *>(p);
}

} // extern "C"
