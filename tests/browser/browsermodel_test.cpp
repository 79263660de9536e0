// The browser model with a fake owner on the content fixture: a burst of
// queries on the test clock answered once, filters that skip rows, file
// names that a text form would have split, an owner listing its own rows,
// the base-query pass, and a model freed before its work ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/categories/categoryowner.h"
#include "browser/categories/categoryowner_base.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "browser/search/browsermodel.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "support/content_db.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"

namespace {

// The fixture builds a content database of four rows, a clock of its own and a browser model with
// a listener attached. A test sends a query, then moves the clock and drains the main queue, which
// makes the model call the fake owner and announce "results". The listener flattens each
// announcement into strings that the test compares. The owner and the listener have no pointer to
// the fixture, so both reach it through the globals g_script and g_heard, which are set only
// between SetUp and TearDown.
symbol *S(const char *s)
{
    return gensym(s);
}

// What the fake owner saw, and how it answers; one per test.
struct Script {
    std::vector<std::string> queries;   // the texts "query" got
    bool listsitself = false;           // answer no statement, list three rows
    bool skipall = false;
    std::vector<std::string> baseresults;
    long finalized = 0;
    long basesteps = 0;                 // base-query steps answered
};

// The owner's callbacks use this without a null check, so the model may call the owner only while
// a test is set up.
Script *g_script = nullptr;

// The owner class is handed to OwnerClass and no test constructs an owner, so scripted answers and
// recorded calls live in Script and not in members here.
class FakeOwner : public kiv::browser::CategoryOwnerBase {
public:
    using CategoryOwnerBase::CategoryOwnerBase;
    ~FakeOwner() override { db_statement_free(st_); }

    // A null return sends the model to results() and nthresult() for the rows; a statement makes
    // it run that SQL on the current database.
    const t_db_statement *query(symbol *text, _dictionary *) override
    {
        g_script->queries.push_back(text->name);
        if (g_script->listsitself)
            return nullptr;
        // Column 0 becomes the file name and column 1 is what filter() reads as row.fields[1]. The
        // ORDER BY matters because kRows is compared in order.
        return keep("SELECT _filename, _name FROM _things WHERE _path = '~/modeltest' ORDER BY _id");
    }
    void results(long *count, long *nfields) override
    {
        *count = 3;
        *nfields = 2;
    }
    // Writes exactly the two fields that results() announced, for an index from 0 to 2. The
    // strings are literals, so the pointers stay valid after the call.
    void nthresult(long index, const char **fields) override
    {
        static const char *const names[] = {"first.txt", "second.txt", "third.txt"};
        fields[0] = names[index];
        fields[1] = "listed";
    }
    void filter(const kiv::browser::FilterRow &row, kiv::browser::FilterAnswer &answer) override
    {
        if (g_script->skipall) {
            answer.skip = true;
            return;
        }
        answer.displayname = std::string("shown ") + row.fields[1];
        answer.kind = S("modelkind");
        if (row.index == 0) {
            // Only row 0 gets metadata, so the tests also see that other rows come through without
            // any.
            answer.metadata = dictionary_new();
            dictionary_appendlong(answer.metadata, S("row"), 0);
        }
    }
    // Steps count from 0 and null ends the pass: with basesteps at 2, steps 0 and 1 get a
    // statement and step 2 gets none.
    const t_db_statement *basequery(long step) override
    {
        if (step >= g_script->basesteps)
            return nullptr;
        return keep("SELECT _name FROM _things WHERE _path = '~/modeltest' ORDER BY _id");
    }
    void baseresult(long step, long row, long, const char **fields) override
    {
        g_script->baseresults.push_back(std::to_string(step) + ":" + std::to_string(row) + ":" +
                                        fields[0]);
    }
    void finalize() override { g_script->finalized++; }

private:
    // The owner keeps the statement it hands out, so a returned pointer is good only until the
    // next query() or basequery() call, which frees it.
    const t_db_statement *keep(const char *sql)
    {
        db_statement_free(st_);
        st_ = db_statement_new(sql);
        return st_;
    }
    t_db_statement *st_ = nullptr;
};

// A client of the model that keeps each "results" it hears, as file names.
struct Listener {
    // It has to stay the first member: the fixture casts the allocated object to a Listener.
    object ob;
};
std::vector<std::vector<std::string>> *g_heard = nullptr;

// Adds one entry to g_heard for each "results" message and ignores the others. Null data is
// recorded as "(null)" while an empty result array gives an empty list, so a test can tell the two
// apart.
void *listener_notify(Listener *, symbol *, symbol *msg, object *, void *data)
{
    if (msg != S("results") || !g_heard)
        return nullptr;
    std::vector<std::string> files;
    object *array = nullptr;
    if (data &&
        dictionary_getatomarray(static_cast<_dictionary *>(data), S("results"), &array) == 0) {
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<_atomarray *>(array), &n, &av);
        for (long i = 0; i < n; i++) {
            auto *d = static_cast<_dictionary *>(atom_getobj(av + i));
            symbol *f = nullptr, *shown = nullptr, *kind = nullptr;
            dictionary_getsym(d, S("filename"), &f);
            dictionary_getsym(d, S("displayname"), &shown);
            dictionary_getsym(d, S("kind"), &kind);
            // Each row must carry all three symbols. A listed row 0 becomes "first.txt|shown
            // listed|modelkind|meta".
            std::string entry = std::string(f->name) + "|" + shown->name + "|" + kind->name;
            if (dictionary_hasentry(d, S("metadata")))
                entry += "|meta";
            files.push_back(entry);
        }
    } else if (!data) {
        files.push_back("(null)");
    }
    g_heard->push_back(files);
    return nullptr;
}

kivclass *listener_class()
{
    // The static initializer registers the class once per process, although SetUp asks for it
    // before each test.
    static kivclass *c = [] {
        kivclass *k = class_new("browsermodel_test_listener", nullptr, nullptr,
                                long(sizeof(Listener)), nullptr, 0);
        class_addmethod(k, kiv::as_method(listener_notify), "notify", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class BrowserModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite_initclass();
        db_init();
        browsermodel_initclass();
        kiv::browser::OwnerClass<FakeOwner>::init("browsermodel_test_owner", "bmt_category",
                                                  CATEGORYOWNER_ATTR_ALL);
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        std::vector<kivtest::ContentRow> rows;
        for (const char *name : {"a b.wav", "q\"uote.wav", "semi;colon.wav", "x @kind y.wav"})
            rows.push_back({name, "~/modeltest", "audiofile", "WAVE", name, "", "", nullptr, "",
                            "2026-01-01 00:00:00", nullptr});
        ASSERT_EQ(kivtest::add_content_rows(db_, rows), 0);
        // The model is never given a database, so this is how it finds one. TearDown takes it away
        // again before closing it.
        kivdb_setdb(db_);
        g_script = &script_;
        g_heard = &heard_;

        sched_ = scheduler_new();
        scheduler_is_run_by_pluginterface(sched_);
        scheduler_settime(sched_, kStart);
        // The test's scheduler becomes current before the model exists, and the earlier one is
        // kept so that TearDown can put it back.
        previous_ = scheduler_set(sched_);
        model_ = browsermodel_new();
        ASSERT_NE(model_, nullptr);
        listener_ = reinterpret_cast<Listener *>(object_alloc(listener_class()));
        ASSERT_EQ(object_attach_byptr(&listener_->ob, &model_->ob), 0);
    }
    void TearDown() override
    {
        // A test that frees the model itself must set model_ to null, or it would be detached and
        // freed a second time here.
        if (model_) {
            object_detach_byptr(&listener_->ob, &model_->ob);
            object_free(&model_->ob);
        }
        object_free(&listener_->ob);
        // The scheduler is replaced before it is freed, so the current one never dangles. Null
        // stands in for the global scheduler.
        scheduler_set(previous_ == scheduler_getglobal(nullptr) ? nullptr : previous_);
        freeobject(sched_);
        kivdb_setdb(nullptr);
        db_close(&db_);
        g_script = nullptr;
        g_heard = nullptr;
    }

    // The dictionary is freed as soon as the message returns, long before the search runs, so the
    // model cannot lean on the caller's copy.
    void query(const char *text, const char *category = "bmt_category")
    {
        _dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("text"), S(text));
        dictionary_appendsym(d, S("category"), S(category));
        dictionary_appendsym(d, S("classnamespace"), S("box"));
        dictionary_appenddictionary(d, S("extra"), reinterpret_cast<object *>(dictionary_new()));
        object_method(&model_->ob, S("query"), d);
        object_free(reinterpret_cast<object *>(d));
    }
    // The test clock to ms after the start, then the main thread's queue.
    void run_until(double ms)
    {
        // Both stages are needed: the clock only hands the work to the queue, and the drain runs
        // it. The time counts from kStart, not from the last call.
        scheduler_run(sched_, kStart + ms);
        pump_.drain();
    }

    static constexpr double kStart = 1000;
    kivtest::TestPump pump_;
    Script script_;
    std::vector<std::vector<std::string>> heard_;
    object *db_ = nullptr;
    object *sched_ = nullptr;
    object *previous_ = nullptr;
    t_browsermodel *model_ = nullptr;
    Listener *listener_ = nullptr;
};

const std::vector<std::string> kRows = {
    "a b.wav|shown a b.wav|modelkind|meta", "q\"uote.wav|shown q\"uote.wav|modelkind",
    "semi;colon.wav|shown semi;colon.wav|modelkind",
    "x @kind y.wav|shown x @kind y.wav|modelkind"};

// A query waits 10 ms and a newer one starts the wait again. "fir" at 0 would be due at 10, but
// "first" at 5 moves the search to 15, so nothing has run at 14.
TEST_F(BrowserModelTest, ABurstOfQueriesIsSearchedOnceForTheLast)
{
    query("fir");
    run_until(5);
    query("first");
    run_until(14);
    EXPECT_TRUE(script_.queries.empty());
    EXPECT_TRUE(heard_.empty());
    run_until(15);
    EXPECT_EQ(script_.queries, std::vector<std::string>{"first"});
    ASSERT_EQ(heard_.size(), 1u);
    // Whole names, whatever blanks, quotes, semicolons or "@" words they hold.
    EXPECT_EQ(heard_[0], kRows);
    run_until(100);
    EXPECT_EQ(heard_.size(), 1u);
}

TEST_F(BrowserModelTest, WhatTheFilterAndTheOwnerDecideReachesTheResults)
{
    script_.skipall = true;
    query("x");
    run_until(10);
    ASSERT_EQ(heard_.size(), 1u);
    // An empty result is still announced: one message was heard, holding no files.
    EXPECT_EQ(heard_[0], std::vector<std::string>{});

    script_.skipall = false;
    script_.listsitself = true;
    query("y");
    run_until(20);
    ASSERT_EQ(heard_.size(), 2u);
    EXPECT_EQ(heard_[1], (std::vector<std::string>{"first.txt|shown listed|modelkind|meta",
                                                   "second.txt|shown listed|modelkind",
                                                   "third.txt|shown listed|modelkind"}));

    // No owner for the category: the previous results go out again.
    query("z", "bmt_nocategory");
    run_until(30);
    ASSERT_EQ(heard_.size(), 3u);
    EXPECT_EQ(heard_[2], heard_[1]);

    // No database: the owner's search finds nothing.
    script_.listsitself = false;
    kivdb_setdb(nullptr);
    query("w");
    run_until(40);
    ASSERT_EQ(heard_.size(), 4u);
    // An owner that finds nothing clears the list, unlike a missing owner, which repeats the old
    // one.
    EXPECT_EQ(heard_[3], std::vector<std::string>{});
}

// With no earlier results to repeat, the message goes out with null data.
TEST_F(BrowserModelTest, AFirstQueryWithoutOwnerAnnouncesNull)
{
    query("z", "bmt_nocategory");
    run_until(10);
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(heard_[0], std::vector<std::string>{"(null)"});
}

TEST_F(BrowserModelTest, AModelFreedBeforeItsWorkRunsNothing)
{
    query("gone");
    // TearDown skips its detach once model_ is null, so the listener is detached here, before the
    // model goes.
    object_detach_byptr(&listener_->ob, &model_->ob);
    object_free(&model_->ob);
    model_ = nullptr;
    run_until(50);
    EXPECT_TRUE(script_.queries.empty());

    // Freed after the clock handed the work to the queue, before the queue ran.
    model_ = browsermodel_new();
    query("gone too");
    // Calls the scheduler directly, not run_until, to stop between the two stages with the work
    // still queued.
    scheduler_run(sched_, kStart + 100);
    object_free(&model_->ob);
    model_ = nullptr;
    pump_.drain();
    EXPECT_TRUE(script_.queries.empty());
}

TEST_F(BrowserModelTest, TheBaseQueryPassRunsEachStepThenFinalizes)
{
    script_.basesteps = 2;
    // This pass runs inside the call, so neither the clock nor the queue has to move. Two steps
    // over four rows give eight entries.
    object_method(&model_->ob, S("basequery"), S("bmt_category"), S("box"));
    EXPECT_EQ(script_.baseresults,
              (std::vector<std::string>{"0:0:a b.wav", "0:1:q\"uote.wav", "0:2:semi;colon.wav",
                                        "0:3:x @kind y.wav", "1:0:a b.wav", "1:1:q\"uote.wav",
                                        "1:2:semi;colon.wav", "1:3:x @kind y.wav"}));
    EXPECT_EQ(script_.finalized, 1);

    // Without an owner, or without a database, nothing is sent at all.
    script_.baseresults.clear();
    object_method(&model_->ob, S("basequery"), S("bmt_nocategory"), S("box"));
    kivdb_setdb(nullptr);
    object_method(&model_->ob, S("basequery"), S("bmt_category"), S("box"));
    EXPECT_TRUE(script_.baseresults.empty());
    EXPECT_EQ(script_.finalized, 1);
}

} // namespace
