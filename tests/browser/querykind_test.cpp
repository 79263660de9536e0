// Named file queries on the content fixture: the menu order, what each
// kind finds and in which order, names only, the answers without a
// database, and the kept list filled once the index is ready.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/categories/querykind.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "kiv.h"
#include "support/content_db.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

using Names = std::vector<std::string>;

// Each test gets a fresh content database, made the current one, and a query list built from it.
// The list is owned by the fixture, as is the database handle.
class QueryKindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite_initclass();
        db_init();
        querykind_initclass();
        db_ = kivtest::make_content_db();
        ASSERT_NE(db_, nullptr);
        // A tag holding "poly" inside a longer word; one file listed twice;
        // names whose order differs from their file names'; an image gone.
        const std::vector<kivtest::ContentRow> rows = {
            {"voices.kivpat", "~/q", "patcher", "JSON", "zz voices", "", "polyphonic", nullptr, "",
             "2026-01-01 00:00:00", nullptr},
            {"voices.kivpat", "~/q2", "patcher", "JSON", "zz voices", "", "polyphonic", nullptr,
             "", "2026-01-01 00:00:00", nullptr},
            {"aaa.kivpat", "~/q", "patcher", "JSON", "zzz", "", "", nullptr, "",
             "2026-01-01 00:00:00", nullptr},
            {"gone.png", "~/Pictures", "imagefile", "PNG ", "gone", "", "", nullptr, "removed",
             "2026-01-01 00:00:00", nullptr},
            {"pict.png", "~/patches/picts", "imagefile", "PNG ", "pict", "", "", nullptr, "",
             "2026-01-01 00:00:00", nullptr},
        };
        ASSERT_EQ(kivtest::add_content_rows(db_, rows), 0);
        // The database has to be current before the list is built: querykind_init makes an empty
        // list when there is none, as the test without a database shows.
        kivdb_setdb(db_);
        querykind_init(&list_);
        ASSERT_NE(list_, nullptr);
    }
    // The list goes first, then the current database is unset, and the handle is closed last, so
    // that nothing is left pointing at a closed database.
    void TearDown() override
    {
        object_free(reinterpret_cast<object *>(list_));
        kivdb_setdb(nullptr);
        db_close(&db_);
    }
    // Gives null when no kind has that name, because found keeps its starting value; run turns
    // that into a readable mismatch where it would otherwise crash.
    t_querykind *kind(const char *name)
    {
        void *found = nullptr;
        linklist_findfirst(list_, &found, querykind_findbyname, S(name));
        return static_cast<t_querykind *>(found);
    }
    // "name/kind" of each row, or names only.
    Names run(const char *name, bool withkinds = true)
    {
        t_querykind *q = kind(name);
        if (!q)
            return {"(no such kind)"};
        // If execute left the count alone, -1 would make the loop run zero times and the null
        // arrays would not be read.
        long count = -1;
        symbol **names = nullptr, **kinds = nullptr;
        // A null third argument asks for names alone; kinds then stays null, so the loop below
        // must not index it.
        object_method(&q->ob, S("execute"), &count, &names, withkinds ? &kinds : nullptr);
        Names out;
        for (long i = 0; i < count; i++)
            out.push_back(std::string(names[i]->name) +
                          (withkinds ? std::string("/") + kinds[i]->name : ""));
        // The arrays that execute hands back belong to the caller; the symbols inside them are
        // interned and are not freed.
        if (names)
            sysmem_freeptr(names);
        if (kinds)
            sysmem_freeptr(kinds);
        return out;
    }
    object *db_ = nullptr;
    _linklist *list_ = nullptr;
};

TEST_F(QueryKindTest, LabelsInMenuOrder)
{
    Names labels;
    for (long i = 0; i < linklist_getsize(list_); i++) {
        symbol *label = nullptr;
        object_method(linklist_getindex(list_, i), S("getlabel"), &label);
        labels.push_back(label->name);
    }
    EXPECT_EQ(labels, (Names{"Patchers", "Bpatchers", "Abstractions", "pfft~ Abstractions",
                             "poly~ Abstractions", "MIDI Abstractions", "Audio Abstractions",
                             "Vortil Abstractions", "zub~ Patchers", "vrt.zub Patchers", "Images",
                             "Kiv for Quil devices"}));
}

TEST_F(QueryKindTest, EachKindFindsItsFilesOnceInItsOrder)
{
    struct Case {
        const char *kind;
        Names found;
    };
    // "voices.kivpat" stands in two folders but is expected once. It comes before "aaa.kivpat"
    // because the order follows the names "zz voices" and "zzz", and a space sorts before "z". Its
    // tag "polyphonic" is enough for poly_abstractions. Of the images, neither "gone.png", marked
    // "removed", nor "pict.png" under ~/patches/picts is expected.
    const std::vector<Case> cases = {
        // By name: "seq", "synth", "zz voices", "zzz".
        {"patcher", {"seq.kivpat/patcher", "synth.kivpat/patcher", "voices.kivpat/patcher",
                     "aaa.kivpat/patcher"}},
        {"bpatchers", {"seq.kivpat/patcher"}},
        {"abstractions", {"synth.kivpat/patcher"}},
        {"poly_abstractions", {"voices.kivpat/patcher"}},
        {"midi_abstractions", {"seq.kivpat/patcher"}},
        {"vrt_zub", {}},
        {"imagefile", {"photo.png/imagefile"}},
        {"qkvd", {"device.qkvd/kivforquil"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.kind), c.found) << c.kind;
    EXPECT_EQ(run("patcher", false), (Names{"seq.kivpat", "synth.kivpat", "voices.kivpat",
                                            "aaa.kivpat"}));
}

TEST_F(QueryKindTest, WithoutADatabaseTheListIsEmptyAndQueriesFindNothing)
{
    // Without a database querykind_init still has to produce a list object, just one with no
    // entries, so callers can take its size without a null check.
    kivdb_setdb(nullptr);
    _linklist *none = nullptr;
    querykind_init(&none);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(linklist_getsize(none), 0);
    object_free(reinterpret_cast<object *>(none));

    // Made while there was one, run without.
    t_querykind *q = kind("patcher");
    // The count starts at -1 so that a 0 afterwards proves execute wrote it.
    long count = -1;
    // The query's own address serves as a recognisable non-null value and is not read through;
    // finding it unchanged shows that execute allocated no array.
    symbol **names = reinterpret_cast<symbol **>(q);
    object_method(&q->ob, S("execute"), &count, &names, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, reinterpret_cast<symbol **>(q));
    // Starts non-null, so the null afterwards proves that the failing call cleared it.
    object *result = &q->ob;
    EXPECT_EQ(querykind_dogeneric(&result, S("patcher")), -1);
    EXPECT_EQ(result, nullptr);
}

TEST_F(QueryKindTest, TheKeptListIsFilledWhenTheIndexIsReady)
{
    kivdb_setdb(nullptr);
    // The first call comes with no database and leaves an empty shared list; the second, with db_
    // back in place, has to fill it and not settle for the empty one.
    querykind_indexready();
    ASSERT_NE(querykind_sharedlist(), nullptr);
    EXPECT_EQ(linklist_getsize(querykind_sharedlist()), 0);
    kivdb_setdb(db_);
    querykind_indexready();
    EXPECT_EQ(linklist_getsize(querykind_sharedlist()), QUERYKIND_COUNT);
    // Kept: asking again gives the same list.
    _linklist *kept = querykind_sharedlist();
    EXPECT_EQ(querykind_sharedlist(), kept);
}

} // namespace
