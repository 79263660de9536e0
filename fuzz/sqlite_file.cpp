// Feeds arbitrary bytes as a database file to the "sqlite" class: the bytes
// are written to a file of the target's own, opened through the db_ layer
// with "@filename" (read-only, then read-write) and asked a fixed SELECT. A
// foreign or damaged file must give an error answer or rows, never a crash;
// results are read whole to touch every value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "browser/db/db.h"
#include "browser/db/sqlite.h"
#include "fuzz_kernel.h"
#include "kiv.h"

namespace {

std::string s_file;

void start_once()
{
    kivfuzz::start_paths_in_sandbox("sqlite-file");
    static bool done = false;
    if (done)
        return;
    done = true;
    sqlite_initclass();
    db_init();
    const char *tmp = std::getenv("TMPDIR");
    s_file = std::string(tmp ? tmp : "/tmp") + "/fuzz.sqlite";
}

void read_all(object *result)
{
    const long fields = db_result_numfields(result);
    for (long f = 0; f < fields; f++)
        (void)db_result_fieldname(result, f);
    while (const char **row = db_result_nextrecord(result))
        for (long f = 0; f < fields; f++)
            if (row[f])
                (void)row[f][0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_once();
    if (FILE *f = std::fopen(s_file.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    for (long flags : {long(DB_OPEN_FLAGS_READONLY), 0L}) {
        object *db = nullptr;
        if (db_open_ext(gensym("fuzz"), s_file.c_str(), &db, flags) != 0)
            continue;
        object_attr_setlong(db, gensym("log"), 0);
        for (const char *sql : {"SELECT _filename, _path, _kind, _name FROM _things WHERE _status = '' "
                                "ORDER BY _name LIMIT 50",
                                "SELECT name, sql FROM sqlite_master"}) {
            object *r = nullptr;
            if (db_query_direct(db, &r, sql) == 0 && r)
                read_all(r);
            if (r)
                object_free(r);
        }
        db_close(&db);
    }
    std::remove((s_file + "-journal").c_str());
    return 0;
}
