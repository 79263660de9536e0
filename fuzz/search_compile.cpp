// Feeds arbitrary bytes as a typed search through the whole search: the
// tokenizer, the compiler and the run of the statement on a small content
// database, and the same text as completion context. Whatever is typed,
// a search that compiles must give a statement SQLite prepares with its
// values bound, and one that does not must be refused without running
// anything; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/schema.h"
#include "browser/db/sqlite.h"
#include "browser/search/search.h"
#include "browser/search/searchquery.h"
#include "browser/search/searchterm.h"
#include "fuzz_kernel.h"
#include "kiv.h"

namespace {

object *s_db = nullptr;

void insert(const char *filename, const char *path, const char *kind, const char *name,
            const char *tags, const char *package)
{
    t_db_statement *st = db_statement_new(
        "INSERT INTO _things (_filename, _path, _kind, _name, _desc, _tags, _package, _status, "
        "_added, _modified) VALUES (?, ?, ?, ?, 'a description', ?, ?, '', "
        "'2026-01-20 10:00:00', '2026-01-20 10:00:00')");
    for (const char *v : {filename, path, kind, name, tags, package})
        db_statement_bindtext(st, v);
    db_query_bound(s_db, nullptr, st);
    db_statement_free(st);
}

void start()
{
    kivfuzz::start_kernel();
    path_init();
    sqlite_initclass();
    db_init();
    unibrowser_search_initclass();
    db_open(gensym("fuzz_search"), nullptr, &s_db);
    db_query_direct(s_db, nullptr, KIVDB_CREATE_THINGS);
    db_query_direct(s_db, nullptr, KIVDB_CREATE_ENVIRONMENT);
    db_query_direct(s_db, nullptr,
                    "INSERT INTO _environment VALUES ('builddate', '2026-01-15 12:00:00')");
    insert("synth.kivpat", "~/Documents", "patcher", "synth", "audio, synth", nullptr);
    insert("metro.kvxt", "Vmr:/externals", "object", "metro", "timing", "Kiv");
    insert("it's_50%.wav", "~/Music", "audiofile", "it's 50%", "loop", "");
    insert("osc.kivsnip", "~/Documents/snippets", "snippetfile", "osc", "audio", nullptr);
    // A failing statement would post; the target checks the answers.
    object_attr_setlong(s_db, gensym("log"), 0);
    kivdb_setdb(s_db);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_paths_in_sandbox("search-compile", start);
    // The text stops at its first zero byte, as a typed one does.
    const std::string text(reinterpret_cast<const char *>(data), size);

    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text.c_str());
    kivfuzz::require(tokens != nullptr);
    kiv::search::normalise(tokens, nullptr);
    for (char factory : {0, 1}) {
        t_unibrowser_queryinfo q(tokens, factory);
        q.head.sql("SELECT _filename FROM _things WHERE ");
        if (unibrowser_search_parse(&q, nullptr) != 0) {
            kivfuzz::require(q.conditions.text.empty());
            continue;
        }
        const t_unibrowser_sql sql = q.querystring();
        t_db_statement *st = sql.statement();
        kivfuzz::require(st != nullptr);
        object *result = nullptr;
        kivfuzz::require(db_query_bound(s_db, &result, st) == 0 && result != nullptr);
        db_statement_free(st);
        object_free(result);
    }
    object_free(tokens);

    _dictionary *d = dictionary_new();
    const long rc = unibrowser_search_dosearch(text.c_str(), d);
    kivfuzz::require(rc == 0 || rc == -1);
    object_free(d);
    for (long mode : {0L, 1L}) {
        d = dictionary_new();
        unibrowser_search_autocomplete_dosearch(mode, text.c_str(), d);
        object_free(d);
    }
    return 0;
}
