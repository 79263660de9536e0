// The bound statement's layout, shared by the db_ layer that builds it and
// the "sqlite" class that binds it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct t_db_statement {
    // monostate: SQL null.
    using Value = std::variant<std::monostate, std::string, int64_t, double>;
    std::string sql;
    std::vector<Value> values;
};

extern "C" {
// Empties the method table so that the next db_init looks the methods up
// again: for tests that take the database classes away and back.
void db_init_forget(void);

// The SQLite connection of a "sqlite" object (a sqlite3 *), or null for
// anything else: for tests that watch the statements a caller runs.
void *sqlite_connection(object *db);
}
