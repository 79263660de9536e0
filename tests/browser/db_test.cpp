// The database layer on a real SQLite database, in memory and in a file:
// table creation, the template limit, quiet statements, read-only opening,
// the one-statement rule, bound values, LIKE escaping, result conversions,
// views and transactions, and the empty answers without the classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/db/db.h"
#include "browser/db/db_internal.h"
#include "browser/db/schema.h"
#include "browser/db/sqlite.h"
#include "kiv.h"
#include "support/content_db.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Where the database of a case lives: memory, or a file of the sandbox.
enum class Where { memory, file };

// Each case runs once for every value of Where, with a fresh database opened in SetUp and closed
// in TearDown. An empty path_ is the mark of the in-memory run: open() and TearDown both test it,
// so a case needs to look at GetParam() only when the two kinds really differ.
class DbTest : public ::testing::TestWithParam<Where> {
protected:
    void SetUp() override
    {
        // The classes are registered before db_init, which looks for them. If it runs while they
        // are absent, the layer gives empty answers until db_init_forget and another db_init, as
        // the last DbLayerTest shows.
        sqlite_initclass();
        db_init();
        if (GetParam() == Where::file) {
            // The counter gives each file case of this process its own name. The remove clears
            // what an earlier run may have left, since an old file would make the CREATE TABLE
            // statements below fail.
            static int count = 0;
            path_ = kivtest::sandbox() + "/tmp/dbtest" + std::to_string(++count) + ".sqlite";
            std::remove(path_.c_str());
        }
        // A fatal failure here keeps the test body from running, so the cases can use db_ without
        // checking it again.
        ASSERT_EQ(open(&db_), 0);
        ASSERT_NE(db_, nullptr);
    }
    void TearDown() override
    {
        // The connection is closed before its file is removed, so nothing still holds the file
        // when it goes.
        db_close(&db_);
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    long open(object **db, long flags = 0)
    {
        // A null file name asks for a database in memory. Each such opening is a separate
        // database, so a second call to open() reaches the same data only in the file run.
        return db_open_ext(S("kivtest"), path_.empty() ? nullptr : path_.c_str(), db, flags);
    }
    long fill() { return kivtest::fill_content_db(db_); }
    // The first value of a query's first row, or "(none)".
    std::string first(const char *sql)
    {
        // Starting from null lets one test catch both a failed query and a query that left no
        // result.
        object *r = nullptr;
        if (db_query_direct(db_, &r, sql) != 0 || !r)
            return "(none)";
        // The string is null for an SQL null and also for a result without rows, because row 0 is
        // then out of range. Both come out as "(null)", while "(none)" means that the query itself
        // gave nothing.
        const char *v = db_result_string(r, 0, 0);
        // The text is copied before the result is freed, so the answer does not depend on the
        // result's memory.
        std::string out = v ? v : "(null)";
        object_free(r);
        return out;
    }
    object *db_ = nullptr;
    std::string path_;
};

TEST_P(DbTest, TableNamesLoseOneTrailingSForTheirKeyColumn)
{
    // Just one s is cut and nothing else is done to the word: "class" becomes "clas_id" and "ss"
    // becomes "s_id", while "data" has no s at its end and is kept whole.
    const std::pair<const char *, const char *> cases[] = {
        {"things", "thing_id"}, {"class", "clas_id"}, {"data", "data_id"}, {"ss", "s_id"}};
    for (const auto &[table, key] : cases) {
        ASSERT_EQ(db_query_table_new(db_, table), 0) << table;
        object *r = nullptr;
        ASSERT_EQ(db_query(db_, &r, "PRAGMA table_info(%s)", table), 0);
        ASSERT_EQ(db_result_numrecords(r), 1) << table;
        EXPECT_STREQ(db_result_string(r, 0, 1), key) << table;
        object_free(r);
    }
    // The last argument is SQL added to the column's definition. The next call passes null there,
    // which means no addition.
    EXPECT_EQ(db_query_table_addcolumn(db_, "things", "_name", "TEXT", "DEFAULT ''"), 0);
    EXPECT_EQ(db_query_table_addcolumn(db_, "things", "_other", "TEXT", nullptr), 0);
    // Three columns: the key thing_id, then _name and _other.
    EXPECT_EQ(first("SELECT COUNT(*) FROM pragma_table_info('things')"), "3");
    // Names that are no identifiers never reach SQL text.
    kivtest::PostRecorder posts;
    EXPECT_EQ(db_query_table_new(db_, "x; DROP TABLE things"), -1);
    EXPECT_EQ(db_query_table_addcolumn(db_, "things", "a b", "TEXT", nullptr), -1);
    // The count is still 3, so the table was neither dropped by the first refused name nor widened
    // by the second.
    EXPECT_EQ(first("SELECT COUNT(*) FROM pragma_table_info('things')"), "3");
}

TEST_P(DbTest, TemplateTextOf4095CharactersRunsAnd4096IsRefused)
{
    kivtest::PostRecorder posts;
    // "SELECT '" + filler + "'" of the length asked.
    auto statement = [](size_t length) { return "SELECT '" + std::string(length - 9, 'x') + "'"; };
    object *r = nullptr;
    // The template is only "%s", two characters long, so the limit is measured on the expanded
    // text and not on the template.
    EXPECT_EQ(db_query(db_, &r, "%s", statement(4095).c_str()), 0);
    ASSERT_NE(r, nullptr);
    // The 9 characters are the 8 of "SELECT '" and the closing quote. A statement of 4095
    // therefore carries 4086 letters, and getting them all back shows that nothing was cut.
    EXPECT_EQ(std::string(db_result_string(r, 0, 0)).size(), 4095u - 9);
    object_free(r);
    // The pointer is cleared so that the null check after the refused statement shows that no
    // result was stored, and does not just find the freed one.
    r = nullptr;
    EXPECT_EQ(db_query(db_, &r, "%s", statement(4096).c_str()), -1);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(db_query_silent(db_, nullptr, "%s", statement(5000).c_str()), -1);
    // One line comes from db_query at 4096 and one from db_query_silent at 5000. The quiet form
    // silences the engine's errors but not this refusal.
    EXPECT_EQ(posts.syslog(), (std::vector<std::string>{"DB: Query Overrun!\n", "DB: Query Overrun!\n"}));
}

TEST_P(DbTest, LogPostsTheEngineMessageAndQuietStatementsRestoreIt)
{
    kivtest::PostRecorder posts;
    // A null in place of the result's address is accepted when the caller wants only the return
    // code.
    EXPECT_NE(db_query_direct(db_, nullptr, "SELECT * FROM nowhere"), 0);
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_NE(posts.texts()[0].find("no such table: nowhere"), std::string::npos) << posts.texts()[0];
    // The recorder is emptied so that the later checks for no texts count only what follows.
    posts.clear();
    object_attr_setlong(db_, S("log"), 0);
    EXPECT_NE(db_query_direct(db_, nullptr, "SELECT * FROM nowhere"), 0);
    EXPECT_TRUE(posts.texts().empty());
    // Both starting values are needed: a quiet statement that always left "log" at 1, or always at
    // 0, would pass with one of them.
    for (long log : {0L, 1L}) {
        object_attr_setlong(db_, S("log"), log);
        EXPECT_NE(db_query_silent(db_, nullptr, "SELECT * FROM %s", "nowhere"), 0);
        // The failing path is checked apart from the working one, since an early return on an
        // error could skip the restoring step.
        EXPECT_EQ(object_attr_getlong(db_, S("log")), log) << "after a failing statement";
        EXPECT_EQ(db_query_silent(db_, nullptr, "SELECT %d", 1), 0);
        EXPECT_EQ(object_attr_getlong(db_, S("log")), log) << "after a working one";
    }
    // With "log" at 1 a failing statement would normally post, as the first check showed, so this
    // also proves that the quiet form suppressed it.
    EXPECT_TRUE(posts.texts().empty());
}

TEST_P(DbTest, ReadOnlyOpeningRefusesWrites)
{
    // The table is made through the writable connection, because the read-only one could not make
    // it.
    ASSERT_EQ(db_query_direct(db_, nullptr, "CREATE TABLE t (a TEXT)"), 0);
    if (GetParam() == Where::memory)
        GTEST_SKIP() << "an in-memory database is private to its connection";
    object *ro = nullptr;
    // This is a second connection to the same file while db_ is still open.
    ASSERT_EQ(open(&ro, DB_OPEN_FLAGS_READONLY), 0);
    EXPECT_EQ(object_attr_getlong(ro, S("readonly")), 1);
    kivtest::PostRecorder posts;
    EXPECT_NE(db_query_direct(ro, nullptr, "INSERT INTO t VALUES ('x')"), 0);
    object *r = nullptr;
    EXPECT_EQ(db_query_direct(ro, &r, "SELECT COUNT(*) FROM t"), 0);
    // The zero says two things: the reader sees the table made by the other connection, and the
    // refused insert left no row.
    EXPECT_STREQ(db_result_string(r, 0, 0), "0");
    object_free(r);
    db_close(&ro);
    EXPECT_EQ(ro, nullptr);
    // Read-only never makes a missing file.
    EXPECT_EQ(db_open_ext(S("x"), (path_ + ".missing").c_str(), &ro, DB_OPEN_FLAGS_READONLY), -1);
    // ro was already null after db_close, so this shows that the failed opening stored nothing in
    // it.
    EXPECT_EQ(ro, nullptr);
}

TEST_P(DbTest, ASecondStatementInOneTextIsRefusedWhole)
{
    ASSERT_EQ(fill(), 0);
    kivtest::PostRecorder posts;
    object *r = nullptr;
    // The first statement is valid by itself, yet its result is not delivered either: the text is
    // judged before any part of it takes effect.
    EXPECT_NE(db_query_direct(db_, &r, "SELECT 1; DROP TABLE _things"), 0);
    EXPECT_EQ(r, nullptr);
    // The same rule holds for text that comes out of a template.
    EXPECT_NE(db_query(db_, nullptr, "SELECT %d; DROP TABLE _things", 1), 0);
    // A full row count means that neither DROP TABLE was run.
    EXPECT_EQ(first("SELECT COUNT(*) FROM _things"), std::to_string(kivtest::content_rows().size()));
    // Blanks, a final semicolon and comments after the one statement are no
    // second statement.
    EXPECT_EQ(first("SELECT 7;  "), "7");
    EXPECT_EQ(first("SELECT 8; -- a comment"), "8");
}

TEST_P(DbTest, BoundValuesRoundTripUnchanged)
{
    // The columns have no declared type, so SQLite stores each bound value with the type it came
    // with and converts nothing. That is what makes the typeof check below meaningful.
    ASSERT_EQ(db_query_direct(db_, nullptr, "CREATE TABLE t (a, b, c, d)"), 0);
    // These are texts that would end a string, act as a wildcard or start a new statement if they
    // were pasted into SQL. The one of 5000 letters is longer than the 4095 characters a template
    // may expand to, so bound values are not held to that limit.
    const std::string texts[] = {"'", "\"", "%", "_", "\\", ";", "it's \"odd\"; DROP TABLE t; --",
                                 std::string(5000, 'q'), "", "\xc3\xa9t\xc3\xa9"};
    for (const std::string &text : texts) {
        // The table is emptied in each round, so the select must find exactly one row and the
        // count after the loop must be 1.
        ASSERT_EQ(db_query_direct(db_, nullptr, "DELETE FROM t"), 0);
        // Values are bound in the order of the question marks, one call for each mark.
        t_db_statement *st = db_statement_new("INSERT INTO t VALUES (?, ?, ?, ?)");
        db_statement_bindtext(st, text.c_str());
        // This is 2 to the power 53 plus 1, the first whole number that a double cannot hold. A
        // detour through floating point would bring back 9007199254740992.
        db_statement_bindlong(st, INT64_C(9007199254740993));
        db_statement_binddouble(st, 2.5);
        db_statement_bindnull(st);
        ASSERT_EQ(db_query_bound(db_, nullptr, st), 0) << text.substr(0, 40);
        // The caller frees the statement after the query, whether it worked or failed;
        // db_query_bound does not take it over.
        db_statement_free(st);

        // The row is looked up by the same text, so the value must also compare equal inside the
        // engine and not merely print alike.
        st = db_statement_new("SELECT a, b, c, d, typeof(d) FROM t WHERE a = ?");
        db_statement_bindtext(st, text.c_str());
        object *r = nullptr;
        ASSERT_EQ(db_query_bound(db_, &r, st), 0);
        db_statement_free(st);
        ASSERT_EQ(db_result_numrecords(r), 1) << text.substr(0, 40);
        EXPECT_EQ(db_result_string(r, 0, 0), text);
        EXPECT_STREQ(db_result_string(r, 0, 1), "9007199254740993");
        EXPECT_FLOAT_EQ(db_result_float(r, 0, 2), 2.5f);
        // A null pointer keeps an SQL null apart from the empty string, which is one of the texts
        // above.
        EXPECT_EQ(db_result_string(r, 0, 3), nullptr) << "SQL null";
        EXPECT_STREQ(db_result_string(r, 0, 4), "null");
        object_free(r);
    }
    EXPECT_EQ(first("SELECT COUNT(*) FROM t"), "1") << "the table survived every text";
}

TEST_P(DbTest, ValuesThatDoNotMatchTheQuestionMarksAreRefused)
{
    kivtest::PostRecorder posts;
    t_db_statement *st = db_statement_new("SELECT ?, ?");
    // One value for two question marks. The engine alone would treat the second as null and run
    // the statement, so the refusal has to come from a count made by the layer.
    db_statement_bindlong(st, 1);
    object *r = nullptr;
    EXPECT_NE(db_query_bound(db_, &r, st), 0);
    EXPECT_EQ(r, nullptr);
    db_statement_free(st);
    // A null statement, and in the next line a null database as well, give -1 without a crash.
    EXPECT_EQ(db_query_bound(db_, &r, nullptr), -1);
    EXPECT_EQ(db_query_bound(nullptr, &r, nullptr), -1);
}

TEST_P(DbTest, AnEscapedLikePatternMatchesOnlyTheLiteralText)
{
    ASSERT_EQ(fill(), 0);
    // Runs one pattern as a bound value and returns the matching names. The doubled backslash is
    // C++ spelling: SQL sees ESCAPE '\', the character that like_escape puts before a wildcard.
    // The sorting makes the list comparable.
    auto names = [&](const std::string &pattern) {
        t_db_statement *st =
            db_statement_new("SELECT _name FROM _things WHERE _kind = 'object' AND _name LIKE ? ESCAPE '\\' "
                             "ORDER BY _name");
        db_statement_bindtext(st, pattern.c_str());
        object *r = nullptr;
        std::vector<std::string> out;
        if (db_query_bound(db_, &r, st) == 0)
            while (const char **row = db_result_nextrecord(r))
                out.emplace_back(row[0]);
        object_free(r);
        db_statement_free(st);
        return out;
    };
    // Escaped, the pattern is a\_b, whose underscore matches only an underscore, so "axb" drops
    // out.
    EXPECT_EQ(names(kiv::db::like_escape("a_b")), std::vector<std::string>{"a_b"});
    EXPECT_EQ(names("a_b"), (std::vector<std::string>{"a_b", "axb"})) << "unescaped, _ is any character";
    // The percent sign is added after the escaping and so stays a wildcard: the pattern a\_% means
    // names that begin with "a_". Escaping the joined text would search for a literal percent
    // sign.
    EXPECT_EQ(names(kiv::db::like_escape("a_") + "%"), std::vector<std::string>{"a_b"});

    // The escape character itself must be doubled, or it would swallow the character after it.
    // Quotes stay as they are, because the pattern is bound and never becomes SQL text.
    const std::pair<const char *, const char *> escapes[] = {
        {"a_b", "a\\_b"}, {"50%", "50\\%"}, {"c:\\x", "c:\\\\x"}, {"it's", "it's"}, {"", ""}};
    for (const auto &[in, out] : escapes) {
        char buf[32];
        // The return value is the length of the escaped text without its terminator, for example 4
        // for "a_b".
        EXPECT_EQ(kiv_like_escape(in, buf, sizeof buf), long(std::string(out).size()));
        EXPECT_STREQ(buf, out);
    }
    // Filled beforehand so that the check below can tell an emptied buffer from an untouched one.
    // The escaped text a\_b needs 5 bytes with its terminator.
    char small[4] = "zz";
    EXPECT_EQ(kiv_like_escape("a_b", small, sizeof small), -1) << "4 characters do not fit in 4 bytes";
    EXPECT_STREQ(small, "");
}

TEST_P(DbTest, ResultsAnswerRowsInOrderAndNullOutOfRange)
{
    ASSERT_EQ(db_query_direct(db_, nullptr, "CREATE TABLE t (n TEXT, d TEXT)"), 0);
    // Each row pairs a number case with a date case: digits followed by letters, letters alone, a
    // negative number and a null, against a leap day, a thirteenth month, plain words and a date
    // without a time.
    for (const char *row : {"('12abc', '2024-02-29 23:59:58')", "('abc', '2024-13-01 00:00:00')",
                            "('-7', 'not a date')", "(NULL, '2024-05-06')"})
        ASSERT_EQ(db_query(db_, nullptr, "INSERT INTO t VALUES %s", row), 0);
    object *r = nullptr;
    // Ordering by rowid keeps the order of insertion, on which the row numbers used below depend.
    ASSERT_EQ(db_query_direct(db_, &r, "SELECT n, d FROM t ORDER BY rowid"), 0);
    ASSERT_EQ(db_result_numrecords(r), 4);
    ASSERT_EQ(db_result_numfields(r), 2);
    EXPECT_STREQ(db_result_fieldname(r, 0), "n");
    EXPECT_STREQ(db_result_fieldname(r, 1), "d");
    EXPECT_EQ(db_result_fieldname(r, 2), nullptr);
    EXPECT_EQ(db_result_fieldname(r, -1), nullptr);
    // Valid rows are 0 to 3 and valid fields 0 and 1, so row 4 and field 2 are each the first
    // index past the end.
    EXPECT_EQ(db_result_string(r, 4, 0), nullptr);
    EXPECT_EQ(db_result_string(r, 0, 2), nullptr);
    // Reading stops at the first character that is no digit, so "12abc" gives 12. Text without
    // leading digits and SQL null both give 0, which a caller cannot tell from a stored zero.
    EXPECT_EQ(db_result_long(r, 0, 0), 12);
    EXPECT_EQ(db_result_long(r, 1, 0), 0);
    EXPECT_EQ(db_result_long(r, 2, 0), -7);
    EXPECT_EQ(db_result_long(r, 3, 0), 0);
    EXPECT_FLOAT_EQ(db_result_float(r, 0, 0), 12.0f);

    datetime leap{2024, 2, 29, 23, 59, 58, 0};
    EXPECT_EQ(db_result_datetimeinseconds(r, 0, 1), systime_datetoseconds(&leap));
    // Zero is the answer for any text that is no valid date.
    EXPECT_EQ(db_result_datetimeinseconds(r, 1, 1), 0u) << "month 13";
    EXPECT_EQ(db_result_datetimeinseconds(r, 2, 1), 0u);
    datetime day{2024, 5, 6, 0, 0, 0, 0};
    EXPECT_EQ(db_result_datetimeinseconds(r, 3, 1), systime_datetoseconds(&day)) << "no time: midnight";

    // The loop still starts at the first row after all the reads by index, since those do not move
    // the cursor of db_result_nextrecord.
    std::vector<std::string> seen;
    while (const char **row = db_result_nextrecord(r))
        seen.push_back(row[0] ? row[0] : "(null)");
    EXPECT_EQ(seen, (std::vector<std::string>{"12abc", "abc", "-7", "(null)"}));
    EXPECT_EQ(db_result_nextrecord(r), nullptr);
    // The reset puts the cursor back before the first row, so the same rows can be walked again.
    db_result_reset(r);
    ASSERT_NE(db_result_nextrecord(r), nullptr);
    // Clearing removes the rows but not the object, which still answers calls and still has to be
    // freed.
    db_result_clear(r);
    EXPECT_EQ(db_result_numrecords(r), 0);
    EXPECT_EQ(db_result_nextrecord(r), nullptr);
    object_free(r);

    // A statement with no rows still gives a result.
    r = nullptr;
    ASSERT_EQ(db_query_direct(db_, &r, "SELECT n FROM t WHERE 0"), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(db_result_numrecords(r), 0);
    // The field count comes from the statement and not from the rows, so it is known even when no
    // row matched.
    EXPECT_EQ(db_result_numfields(r), 1);
    object_free(r);
}

TEST_P(DbTest, ViewsTransactionsAndInsertIds)
{
    ASSERT_EQ(db_query_direct(db_, nullptr, "CREATE TABLE t (a TEXT)"), 0);
    ASSERT_EQ(db_transaction_start(db_), 0);
    ASSERT_EQ(db_query_direct(db_, nullptr, "INSERT INTO t VALUES ('one')"), 0);
    // The flush comes between the two inserts and leaves a transaction that db_transaction_end can
    // still close.
    ASSERT_EQ(db_transaction_flush(db_), 0);
    ASSERT_EQ(db_query_direct(db_, nullptr, "INSERT INTO t VALUES ('two')"), 0);
    long id = 0;
    EXPECT_EQ(db_query_getlastinsertid(db_, &id), 0);
    // The table has no key column of its own, so SQLite numbers its rows itself: "one" is row 1
    // and "two" is row 2.
    EXPECT_EQ(id, 2);
    ASSERT_EQ(db_transaction_end(db_), 0);

    object *view = nullptr;
    ASSERT_EQ(db_view_create(db_, "SELECT a FROM t ORDER BY a", &view), 0);
    ASSERT_NE(view, nullptr);
    object *r = nullptr;
    ASSERT_EQ(db_view_getresult(view, &r), 0);
    EXPECT_EQ(db_result_numrecords(r), 2);
    EXPECT_STREQ(db_result_string(r, 0, 0), "one");
    ASSERT_EQ(db_view_setquery(view, "SELECT a FROM t WHERE a = 'two'"), 0);
    // After the query is changed the result is asked for again; the new condition leaves one of
    // the two rows.
    ASSERT_EQ(db_view_getresult(view, &r), 0);
    EXPECT_EQ(db_result_numrecords(r), 1);
    EXPECT_EQ(db_view_getresult(view, nullptr), -1);
    // Removing the view also clears the caller's pointer, as db_close does for a database.
    EXPECT_EQ(db_view_remove(db_, &view), 0);
    EXPECT_EQ(view, nullptr);
    // A view left to its database goes with it.
    ASSERT_EQ(db_view_create(db_, nullptr, &view), 0);
    EXPECT_EQ(db_view_setquery(nullptr, "SELECT 1"), -1);
}

TEST_P(DbTest, DatesConvertBothWays)
{
    datetime d{2026, 12, 17, 14, 39, 5, 0};
    const uint64_t s = systime_datetoseconds(&d);
    char buf[DB_DATETIME_BUFSIZE];
    // The 19 characters are 10 for the date, one blank and 8 for the time, without the terminator.
    EXPECT_EQ(db_util_datetostring(s, buf), 19);
    EXPECT_STREQ(buf, "2026-12-17 14:39:05");
    uint64_t back = 0;
    // The seconds come back twice, as the return value and through the pointer.
    EXPECT_EQ(db_util_stringtodate(buf, &back), s);
    EXPECT_EQ(back, s);
    // After the two texts that are no dates at all, each entry puts one field just outside its
    // range: month 0, day 32, hour 24, minute 60 and second 60.
    const char *not_dates[] = {"", "abc", "2026-00-10 00:00:00", "2026-01-32 00:00:00",
                               "2026-01-01 24:00:00", "2026-01-01 00:60:00", "2026-01-01 00:00:60"};
    for (const char *text : not_dates)
        EXPECT_EQ(db_util_stringtodate(text, &back), 0u) << text;
    EXPECT_EQ(db_util_stringtodate(nullptr, nullptr), 0u);
}

// The lambda supplies the last part of each test's name. GoogleTest wants such names unique and
// made of letters, digits and underscores, so the plain words are spelled out here.
INSTANTIATE_TEST_SUITE_P(InMemoryAndInAFile, DbTest, ::testing::Values(Where::memory, Where::file),
                         [](const auto &info) { return info.param == Where::memory ? "memory" : "file"; });

TEST(DbLayerTest, NullDatabasesAndResultsGiveTheirEmptyAnswers)
{
    // A marker value that is only compared, never followed. It tells an output that was left alone
    // from one that was set to null.
    object *r = reinterpret_cast<object *>(0x1);
    // The two calls differ on a null database: db_query answers 0, as if it had worked, and
    // db_query_direct answers -1. A caller of db_query cannot detect a missing database from the
    // return code.
    EXPECT_EQ(db_query(nullptr, &r, "SELECT 1"), 0);
    EXPECT_EQ(r, reinterpret_cast<object *>(0x1)) << "left untouched";
    EXPECT_EQ(db_query_direct(nullptr, &r, "SELECT 1"), -1);
    EXPECT_EQ(db_result_nextrecord(nullptr), nullptr);
    EXPECT_EQ(db_result_numrecords(nullptr), 0);
    EXPECT_EQ(db_result_string(nullptr, 0, 0), nullptr);
    EXPECT_EQ(db_result_fieldname(nullptr, 0), nullptr);
    EXPECT_EQ(db_result_long(nullptr, 0, 0), 0);
    object *view = reinterpret_cast<object *>(0x1);
    EXPECT_EQ(db_view_create(nullptr, "SELECT 1", &view), -1);
    // Unlike the query above, a failed db_view_create does write to its output and sets it to
    // null.
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(db_close(nullptr), 0);
}

// The classes taken away, as when no database engine is there: every call
// through the layer answers its empty answer and nothing crashes.
TEST(DbLayerTest, WithoutTheClassesEveryCallGivesItsEmptyAnswer)
{
    sqlite_initclass();
    _hashtab *nobox = class_namespace_fromsym(S("nobox"));
    // Keeps each class with its name, so that the table can be put back exactly as it was.
    std::vector<std::pair<symbol *, void *>> taken;
    for (const char *name : {"sqlite", "sqlite_result", "sqlite_view"}) {
        void *c = nullptr;
        // The class pointer is fetched before the key is removed, because afterwards the table can
        // no longer supply it.
        ASSERT_EQ(hashtab_lookup(nobox, S(name), &c), 0);
        taken.emplace_back(S(name), c);
        hashtab_chuckkey(nobox, S(name));
    }
    // Without this, db_init could keep what it found earlier and the removal would go unnoticed.
    db_init_forget();
    {
        kivtest::PostRecorder posts;
        db_init();
        object *db = nullptr;
        EXPECT_EQ(db_open(S("x"), nullptr, &db), -1);
        EXPECT_EQ(db, nullptr);
        object *r = nullptr;
        // db is null here because the opening failed, so this is the path an application takes
        // when it goes on without a database.
        EXPECT_EQ(db_query(db, &r, "SELECT 1"), 0);
        EXPECT_EQ(r, nullptr);
        // Any object at all: the stand-ins answer for every method.
        object *some = reinterpret_cast<object *>(dictionary_new());
        ASSERT_NE(some, nullptr);
        EXPECT_EQ(db_query_direct(some, &r, "SELECT 1"), 0);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(db_result_numrecords(some), 0);
        EXPECT_EQ(db_result_nextrecord(some), nullptr);
        EXPECT_EQ(db_result_string(some, 0, 0), nullptr);
        object *view = nullptr;
        EXPECT_EQ(db_view_create(some, "SELECT 1", &view), -1);
        object_free(some);
    }
    // The classes belong to the whole process, so they must be back before another test opens a
    // database.
    for (const auto &[name, c] : taken)
        hashtab_store(nobox, name, c);
    db_init_forget();
    db_init();
    object *db = nullptr;
    // Opening and querying again proves that the layer recovers fully once the classes have
    // returned.
    ASSERT_EQ(db_open(S("x"), nullptr, &db), 0);
    object *r = nullptr;
    EXPECT_EQ(db_query_direct(db, &r, "SELECT 5"), 0);
    EXPECT_STREQ(db_result_string(r, 0, 0), "5");
    object_free(r);
    db_close(&db);
}

TEST(ContentFixtureTest, TheStandardRowsCoverEveryKindWord)
{
    object *db = kivtest::make_content_db();
    ASSERT_NE(db, nullptr);
    // Every kind word needs at least one row, or a test that filters by that kind would have
    // nothing to find. More rows are allowed, so the content can grow.
    for (const char *kind : kivdb_kindwords) {
        t_db_statement *st = db_statement_new("SELECT COUNT(*) FROM _things WHERE _kind = ?");
        db_statement_bindtext(st, kind);
        object *r = nullptr;
        ASSERT_EQ(db_query_bound(db, &r, st), 0);
        EXPECT_GE(db_result_long(r, 0, 0), 1) << kind;
        object_free(r);
        db_statement_free(st);
    }
    object *r = nullptr;
    // The two macros are string literals that the compiler joins to the text around them, each
    // supplying the list after NOT IN. A row with a null _kind would not be counted, since NOT IN
    // then gives null.
    ASSERT_EQ(db_query_direct(db, &r, "SELECT COUNT(*) FROM _things WHERE _kind NOT IN " KIVDB_KINDS_KNOWN
                                      " AND _kind NOT IN " KIVDB_KINDS_DOCUMENTATION),
              0);
    EXPECT_EQ(db_result_long(r, 0, 0), 4) << "folder, application, clipping, audio plug-in";
    object_free(r);
    ASSERT_EQ(db_query_direct(db, &r, "SELECT _value FROM _environment WHERE _key = 'builddate'"), 0);
    EXPECT_STREQ(db_result_string(r, 0, 0), kivtest::kContentBuildDate);
    object_free(r);
    db_close(&db);
}

} // namespace
