// Test support: a content database for the browser's tests. Makes the
// tables `_things` and `_environment` in a real "sqlite" database and fills
// them from a small table of rows: every kind word, factory ("Vmr:/", "./")
// and user ("~/") folders, packages, a project's item ('project:demo'),
// hidden items, tags and dates. Later browser tests add rows of their own
// with the same builder.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest {

// One row of `_things`; a null text is SQL null. `status` "" is shown.
struct ContentRow {
    const char *filename;
    const char *path;
    const char *kind;
    const char *type;
    const char *name;
    const char *desc;
    const char *tags;
    const char *package;
    const char *status;
    const char *added;
    const char *modified;
    const char *meta = nullptr;
    const char *refs = nullptr;
};

// The standard rows, in the order they are inserted (their _id is their
// index plus one).
const std::vector<ContentRow> &content_rows();

// The build date stored in `_environment` under "builddate".
extern const char *const kContentBuildDate;

// Makes both tables when missing and inserts the rows (bound values, so
// any text goes in unchanged) and the build date. 0, or the first failing
// statement's answer.
long fill_content_db(object *db, const std::vector<ContentRow> &rows = content_rows());

// Inserts rows only (the tables must exist).
long add_content_rows(object *db, const std::vector<ContentRow> &rows);

// A new in-memory database holding the standard rows, or null; free it
// with db_close.
object *make_content_db();

} // namespace kivtest
