// Open collectives as volumes of the file lookup: volume numbers, lookups
// by name, references and expiry, loading, assets and the temporary
// folders they go to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/locatefile.h"
#include "files/startupfolders.h"
#include "files/fileops.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "kernel/eventcontext.h"
#include "kernel/sched.h"
#include "kernel/scheduler.h"
#include "data/dictionary.h"
#include "patcher/jpatcher.h"
#include "project/xpcoll_internal.h"
#include "project/xpcoll_open.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "xpcoll_test_support.h"

namespace {

namespace fs = std::filesystem;
using kiv_xpcoll::tag;
using namespace xpcolltest;

struct Entry {
    std::string name;
    std::string type;
    std::string bytes;
    long flags = 0;
};

// A stand-in for a patcher being loaded: the collective-load lookup reads
// only its "vol" and "filename".
struct VolProbe {
    object ob;
    atom_long vol;
    symbol *filename;
};

kivclass *probe_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("y2volprobe", nullptr, nullptr, long(sizeof(VolProbe)), nullptr, 0);
        class_addattr(k, attr_offset_new("vol", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(VolProbe, vol))));
        class_addattr(k, attr_offset_new("filename", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(VolProbe, filename))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class OpenCollectives : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        xpcoll_init();
        folder_ = kivtest::register_path(root());
        ASSERT_NE(folder_, 0);
        base_ = xpcoll_opencount();
        posts_ = std::make_unique<kivtest::PostRecorder>();
    }
    void TearDown() override
    {
        for (_xpcoll *x : open_)
            if (still_open(x))
                object_free(x);
        xpcoll_setvolumelimit(0);
        xpcoll_setquestion(nullptr);
        EXPECT_EQ(xpcoll_opencount(), base_) << "a collective was left open";
        posts_.reset();
        TreeTest::TearDown();
    }
    // Writes the entries as the collective file name in the test's folder.
    void write(const std::string &name, const std::vector<Entry> &entries)
    {
        _xpcoll *w = nullptr;
        ASSERT_EQ(xpcoll_beginwrite(name.c_str(), folder_, &w), 0);
        EXPECT_EQ(w->volume, 0);
        for (const Entry &e : entries) {
            kiv_handle h = handle_of(e.bytes);
            ASSERT_NE(xpcoll_addhandle(w, h, e.name.c_str(), type_of(e.type), 0, 0, e.flags, 0),
                      nullptr);
            sysmem_freehandle(h);
        }
        ASSERT_EQ(xpcoll_endwrite(w), 0);
        object_free(w);
    }
    _xpcoll *open(const std::string &name, long load = 0)
    {
        _xpcoll *x = xpcoll_open(name.c_str(), folder_, XPCOLL_TYPE_FILE, load, 0, nullptr);
        if (x)
            open_.push_back(x);
        return x;
    }
    static filetype type_of(const std::string &t)
    {
        const std::string four = (t + "    ").substr(0, 4);
        return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 |
               uint32_t(uint8_t(four[2])) << 8 | uint32_t(uint8_t(four[3]));
    }
    static bool still_open(_xpcoll *x)
    {
        for (short v = XPCOLL_VOLUME_FIRST; v < XPCOLL_VOLUME_FIRST + 64; ++v)
            if (xpcoll_fromvolid(v) == x)
                return true;
        return false;
    }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const auto &row : posts_->rows())
            if (row.kind == 1)
                out.push_back(row.text);
        return out;
    }
    pathid folder_ = 0;
    long base_ = 0;
    std::vector<_xpcoll *> open_;
    std::unique_ptr<kivtest::PostRecorder> posts_;
};

TEST_F(OpenCollectives, VolumesAreTakenInOrderReusedAfterFreeingAndNeverSpentOnAFailure)
{
    write("a.kvf", {{"one.txt", "TEXT", "1"}});
    kivtest::write_file(at("junk.kvf"), "not a collective at all");

    _xpcoll *a = open("a.kvf");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(xpcoll_getvol(a), 10);
    // A missing file and a damaged one use up no number.
    EXPECT_EQ(open("missing.kvf"), nullptr);
    EXPECT_EQ(open("junk.kvf"), nullptr);
    _xpcoll *b = open("a.kvf");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(xpcoll_getvol(b), 11);
    EXPECT_EQ(xpcoll_fromvolid(11), b);

    // A collective being written is volume 0 and never answers a search,
    // even holding the only entry of that name.
    _xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("w.kvf", folder_, &w), 0);
    kiv_handle h = handle_of("w");
    xpcoll_addhandle(w, h, "onlyinwriter.txt", tag("TEXT"), 0, 0, 0, 0);
    sysmem_freehandle(h);
    EXPECT_EQ(xpcoll_getvol(w), 0);
    EXPECT_EQ(xpcoll_filesearch("onlyinwriter.txt", 0, nullptr, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(xpcoll_fromvolid(0), nullptr);
    xpcoll_endwrite(w);
    object_free(w);

    // Freeing 11 gives it back; 10 stays taken.
    object_free(b);
    _xpcoll *c = open("a.kvf");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xpcoll_getvol(c), 11);
}

TEST_F(OpenCollectives, RunningOutOfVolumesFailsWithTheMessageAndOpensNothing)
{
    write("a.kvf", {{"one.txt", "TEXT", "1"}});
    xpcoll_setvolumelimit(11);
    ASSERT_NE(open("a.kvf"), nullptr);
    ASSERT_NE(open("a.kvf"), nullptr);
    const long count = xpcoll_opencount();
    posts_->clear();
    EXPECT_EQ(open("a.kvf"), nullptr);
    EXPECT_EQ(xpcoll_opencount(), count);
    EXPECT_EQ(errors(), std::vector<std::string>{"a.kvf: too many open collectives"});
    // Every way of making a readable collective is refused alike.
    kiv_handle data = handle_of("x");
    EXPECT_EQ(xpcoll_fromnameddata(data, 1, "fresh.txt"), nullptr);
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(data, SYSFILE_CALLERS_MEMORY, &f), 0);
    EXPECT_EQ(xpcoll_opensysfile("mem", tag("TEXT"), f, 0, 0, nullptr), nullptr);
    sysfile_close(f); // still the caller's after a refusal
    sysmem_freehandle(data);
    EXPECT_EQ(xpcoll_opencount(), count);
}

TEST_F(OpenCollectives, LookupsByNameFollowFlagsCaseAndOpeningOrder)
{
    write("first.kvf", {{"Shared.txt", "TEXT", "first"},
                        {"main.json", "JSON", "{}", XPCENTRY_FLAG_MAIN | XPCENTRY_FLAG_LOAD},
                        {"secret.txt", "TEXT", "s", XPCENTRY_FLAG_HIDDEN},
                        {"low.txt", "TEXT", "l", XPCENTRY_FLAG_LOWPRIORITY}});
    write("second.kvf", {{"shared.txt", "TEXT", "second"}, {"only2.txt", "TEXT", "2"}});
    write("hidden.kvf", {{"onlyhidden.txt", "TEXT", "h"}});
    _xpcoll *first = open("first.kvf");
    _xpcoll *second = open("second.kvf");
    _xpcoll *hidden = open("hidden.kvf");
    ASSERT_TRUE(first && second && hidden);
    hidden->flags |= 0x01;

    struct Case {
        const char *name;
        short volume;
        long result;
        short answeredvol;
        short low;
    } cases[] = {
        {"shared.txt", 0, 0, 10, 0},     // the first opened that holds it
        {"SHARED.TXT", 0, 0, 10, 0},     // letter case is not looked at
        {"shared.txt", 11, 0, 11, 0},    // a volume asked for by number
        {"only2.txt", 0, 0, 11, 0},
        {"secret.txt", 0, -1, 0, 0},     // hidden entries are never found by name
        {"low.txt", 0, 0, 10, 1},        // found, with its flag
        {"onlyhidden.txt", 0, -1, 0, 0}, // hidden collectives are skipped by name
        {"onlyhidden.txt", 12, 0, 12, 0},
        {"nothere.txt", 0, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" in ") + std::to_string(c.volume));
        short vol = 0, low = 0;
        filetype type = 0;
        EXPECT_EQ(xpcoll_filesearch(c.name, c.volume, &vol, &type, nullptr, 0, &low), c.result);
        if (c.result == 0) {
            EXPECT_EQ(vol, c.answeredvol);
            EXPECT_EQ(low, c.low);
            EXPECT_EQ(type, tag("TEXT"));
        }
    }
    // The type list narrows the search; an empty one takes every type.
    const filetype json = tag("JSON");
    EXPECT_EQ(xpcoll_filesearch("shared.txt", 0, nullptr, nullptr, &json, 1, nullptr), -1);
    filetype type = 0;
    EXPECT_EQ(xpcoll_gettype("main.json", 10, &json, 1, &type), 0);
    EXPECT_EQ(type, json);

    // No name: the main entry. (Held meanwhile: the close of the only
    // reference would end the collective.)
    EXPECT_EQ(xpcoll_getnamedentry(first, nullptr), xpcoll_getnamedentry(first, "main.json"));
    xpcoll_reference(first);
    sysfile *f = nullptr;
    ASSERT_EQ(xpcoll_openfile(nullptr, 10, &f, PATH_PERM_READ), 0);
    char text[8] = {};
    int64_t n = 7;
    sysfile_read(f, &n, text);
    EXPECT_STREQ(text, "{}");
    sysfile_close(f);

    // The hidden entry is still listed by what matches its key.
    _xpcentry **list = nullptr;
    long count = 0;
    ASSERT_EQ(xpcoll_getmatchingentries(first, "secret", &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0]->name, gensym("secret.txt"));
    sysmem_freeptr(list);

    // The file layer's own lookup sees the collectives through its hook.
    char name[KIV_PATH_BUFSIZE] = "ONLY2.txt";
    pathid vol = 0;
    filetype found = 0;
    ASSERT_EQ(locatefile_extended(name, &vol, &found, nullptr, 0), 0);
    EXPECT_EQ(vol, 11);
}

TEST_F(OpenCollectives, TheCollectiveBeingLoadedIsAskedFirstAndLeavesLowPriorityToTheDisk)
{
    write("one.kvf", {{"abs.kivpat", "JSON", "{}"}, {"low.kivpat", "JSON", "{}", XPCENTRY_FLAG_LOWPRIORITY}});
    write("two.kvf", {{"abs.kivpat", "JSON", "{}"}});
    ASSERT_NE(open("one.kvf"), nullptr);
    ASSERT_NE(open("two.kvf"), nullptr);
    auto *probe = reinterpret_cast<VolProbe *>(object_alloc(probe_class()));
    probe->filename = gensym("loading.kivpat");

    const filetype json = tag("JSON");
    struct Case {
        atom_long vol;
        const char *name;
        const filetype *types;
        short count;
        short result;
        pathid answered;
        const char *rewritten;
    } cases[] = {
        {11, "abs.kivpat", nullptr, 0, 0, 11, "abs.kivpat"}, // the loading collective, not the first
        {11, "abs", &json, 1, 0, 11, "abs.kivpat"},          // with the type's suffix
        {10, "low.kivpat", nullptr, 0, 1, 0, "low.kivpat"},  // low priority: the disk first
        {10, "low", &json, 1, 1, 0, "low.kivpat"}, // the name takes the suffix still
        {10, "none.kivpat", nullptr, 0, 1, 0, "none.kivpat"},
        {0, "abs.kivpat", nullptr, 0, 1, 0, "abs.kivpat"}, // a bad trigger is skipped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.vol));
        probe->vol = c.vol;
        eventcontext_begin(EVENTCONTEXT_CLASS_COLLECTIVELOAD, 0, nullptr, &probe->ob);
        char name[KIV_PATH_BUFSIZE];
        strncpy_zero(name, c.name, KIV_PATH_BUFSIZE);
        pathid vol = 0;
        filetype type = 0;
        EXPECT_EQ(event_locatefile_collectiveload(name, &vol, &type, c.types, c.count), c.result);
        EXPECT_STREQ(name, c.rewritten);
        if (c.result == 0) {
            EXPECT_EQ(vol, c.answered);
        }
        eventcontext_end();
    }
    // Outside any collective load there is nothing to ask.
    char name[KIV_PATH_BUFSIZE] = "abs.kivpat";
    EXPECT_EQ(event_locatefile_collectiveload(name, nullptr, nullptr, nullptr, 0), 1);
    object_free(probe);
}

TEST_F(OpenCollectives, AnOpenEntryHoldsExactlyOneReferenceAndAFileCollectiveGoesWithItsLast)
{
    write("r.kvf", {{"a.txt", "TEXT", "abc"}});
    _xpcoll *x = open("r.kvf");
    ASSERT_NE(x, nullptr);
    xpcoll_reference(x);
    sysfile *f1 = nullptr, *f2 = nullptr;
    ASSERT_EQ(path_opensysfile("a.txt", xpcoll_getvol(x), &f1, PATH_PERM_READ), 0);
    ASSERT_EQ(xpcoll_openfile("A.TXT", xpcoll_getvol(x), &f2, PATH_PERM_READ), 0);
    EXPECT_EQ(x->refcount, 3);
    sysfile_close(f1);
    EXPECT_EQ(x->refcount, 2);
    sysfile_close(f2);
    EXPECT_EQ(x->refcount, 1);
    EXPECT_EQ(xpcoll_fromvolid(10), x);
    // The last release frees it and its volume.
    xpcoll_dereference(x);
    EXPECT_EQ(xpcoll_fromvolid(10), nullptr);
}

TEST_F(OpenCollectives, LoadingNeverFreesAnUnreferencedCollective)
{
    write("l.kvf", {{"a.txt", "TEXT", "abc"}, {"b.json", "JSON", "not json", 0}});
    _xpcoll *x = open("l.kvf", 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->refcount, 0);
    xpcoll_load(x, 0, nullptr);
    EXPECT_EQ(x->refcount, 0);
    EXPECT_EQ(xpcoll_fromvolid(10), x);
    EXPECT_EQ(x->loading, 0);
}

// A poll of the global scheduler at that time, then the main thread's
// queue, where clocks meant for the main thread run.
void poll_at(double t)
{
    sched_takepoll(1, &t);
    for (int i = 0; i < 100; ++i)
        sched_dequeue();
}

TEST_F(OpenCollectives, NamedDataLivesAMinuteAfterItsLastRelease)
{
    kiv_handle data = handle_of("hello");
    _xpcoll *x = xpcoll_fromnameddata(data, 1, "greeting.txt");
    sysmem_freehandle(data); // the collective keeps its own copy
    ASSERT_NE(x, nullptr);
    open_.push_back(x);
    EXPECT_EQ(xpcoll_fromnameddata(nullptr, 0, "GREETING.txt"), x); // found again by name
    EXPECT_EQ(xpcoll_fromnameddata(nullptr, 0, "other.txt"), nullptr);
    EXPECT_EQ(xpcoll_getnamedentry(x, "greeting.txt")->type, tag("TEXT"));

    // Polls at logical times measured from when the clock is due: the
    // scheduler's time is whatever earlier tests left it at.
    ASSERT_NE(x->expiry, nullptr);
    xpcoll_reference(x);
    double now = 0;
    scheduler_gettime(x->expiry->scheduler, &now);
    xpcoll_dereference(x);
    const double due = x->expiry->when;
    EXPECT_DOUBLE_EQ(due - now, XPCOLL_EXPIRY_MS);
    kivtest::fire_global_clocks_before(due - 1000);
    poll_at(due - 1000);
    EXPECT_EQ(xpcoll_fromvolid(10), x) << "freed before its minute";
    // A reference taken in between holds it past the minute...
    xpcoll_reference(x);
    poll_at(due);
    EXPECT_EQ(xpcoll_fromvolid(10), x);
    // ...and its release starts the minute again.
    xpcoll_dereference(x);
    const double again = x->expiry->when;
    poll_at(again - 1000);
    EXPECT_EQ(xpcoll_fromvolid(10), x);
    poll_at(again);
    EXPECT_EQ(xpcoll_fromvolid(10), nullptr);
}

// The client's answer stands for the loaded file.
void *client_answer(object *client, _xpcoll *, object *loaded)
{
    auto *seen = reinterpret_cast<std::vector<object *> *>(client);
    seen->push_back(loaded);
    return reinterpret_cast<void *>(0x5eed);
}

TEST_F(OpenCollectives, LoadingShowsPatchersWithFrontcollUnlessAClientTakesThem)
{
    ASSERT_EQ(jpatcher_init(), 0);
    const std::string patcher = R"({"patcher": {"rect": [10, 10, 200, 100], "boxes": [], "lines": []}})";
    write("p.kvf", {{"Main.kivpat", "JSON", patcher, XPCENTRY_FLAG_MAIN | XPCENTRY_FLAG_LOAD}});

    // A client takes every loaded file; no "frontcoll" reaches the patcher.
    _xpcoll *x = open("p.kvf");
    ASSERT_NE(x, nullptr);
    std::vector<object *> seen;
    xpcoll_setclientcallback(x, reinterpret_cast<object *>(&seen), client_answer);
    EXPECT_EQ(xpcoll_load(x, 0, nullptr), reinterpret_cast<void *>(0x5eed));
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(jpatcher_get_collective(seen[0]), nullptr);
    object_free(seen[0]);
    EXPECT_EQ(xpcoll_fromvolid(10), x);

    // Without one the patcher takes the collective as its own and holds it.
    xpcoll_setclientcallback(x, nullptr, nullptr);
    auto *loaded = static_cast<object *>(xpcoll_load(x, 0, nullptr));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(jpatcher_get_collective(loaded), &x->ob);
    EXPECT_EQ(object_attr_getlong(loaded, gensym("noedit")), 1);
    EXPECT_EQ(object_attr_getlong(loaded, gensym("vol")), 10);
    EXPECT_EQ(x->refcount, 1);
    // The patcher's end is the collective's end.
    object_free(loaded);
    EXPECT_EQ(xpcoll_fromvolid(10), nullptr);
}

TEST_F(OpenCollectives, AssetsLandInThePrivateFolderAndUnsafeNamesAreSkipped)
{
    write("assets.kvf", {{"pic.png", "PNGf", "png", XPCENTRY_FLAG_ASSET},
                         {"../x", "TEXT", "escape", XPCENTRY_FLAG_ASSET},
                         {"a/b/../../x", "TEXT", "escape", XPCENTRY_FLAG_ASSET},
                         {"sub/deep.txt", "TEXT", "deep", XPCENTRY_FLAG_ASSET},
                         {"kept.txt", "TEXT", "not an asset"}});
    const fs::path outside = fs::path(kivtest::sandbox()) / "x";
    fs::remove(outside);
    posts_->clear();
    _xpcoll *x = open("assets.kvf");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->tempfolder, nullptr);
    const fs::path folder = x->tempfolder->name;
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(xpcoll_gettemppath_forinstance(x), x->temppath);

    std::vector<std::string> made;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it)
        made.push_back(fs::relative(it->path(), folder).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"pic.png", "sub", "sub/deep.txt"}));
    EXPECT_EQ(kivtest::read_file(folder / "pic.png"), "png");
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "x"));
    int skipped = 0;
    for (const auto &row : posts_->rows())
        skipped += row.text.find("unsafe name in collective, skipped") != std::string::npos;
    EXPECT_EQ(skipped, 2);

    // The folder goes with the collective.
    object_free(x);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(OpenCollectives, EntryMessagesRenameAndFlagEntries)
{
    write("m.kvf", {{"a.txt", "TEXT", "a"}, {"b.txt", "TEXT", "b", XPCENTRY_FLAG_LOWPRIORITY}});
    _xpcoll *x = open("m.kvf");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(reinterpret_cast<long>(object_method(x, gensym("haslowpriority"))), 1);
    EXPECT_EQ(reinterpret_cast<long>(object_method(x, gensym("getentryflags"), "B.txt")),
              XPCENTRY_FLAG_LOWPRIORITY);
    object_method(x, gensym("setentryflags"), "b.txt", reinterpret_cast<void *>(0L));
    EXPECT_EQ(xpcoll_haslowpriority(x), 0);
    EXPECT_EQ(xpcoll_getentryflags(x, "none.txt"), 0);
    object_method(x, gensym("renameentry"), "a.txt", gensym("Renamed.TXT"));
    EXPECT_EQ(xpcoll_getnamedentry(x, "a.txt"), nullptr);
    _xpcentry *e = xpcoll_getnamedentry(x, "renamed.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, gensym("Renamed.TXT"));
    // "fopen" and "fclose" are a reference and its release.
    object_method(x, gensym("fopen"));
    EXPECT_EQ(x->refcount, 1);
    object_method(x, gensym("fopen"));
    object_method(x, gensym("fclose"));
    EXPECT_EQ(x->refcount, 1);
}

// The compiled-objects question, answered by the test.
struct Asked {
    static inline int count = 0;
    static inline long answer = 0;
    static inline std::string collective;
    static long ask(const char *coll, const char *)
    {
        ++count;
        collective = coll;
        return answer;
    }
};

class CollectiveCode : public OpenCollectives {
protected:
    void SetUp() override
    {
        OpenCollectives::SetUp();
        library_ = kivtest::read_file(KIVTEST_EXTERNAL_MAINONLY);
        ASSERT_FALSE(library_.empty());
        Asked::count = 0;
        Asked::answer = 0;
        xpcoll_setquestion(Asked::ask);
        pathid prefs = 0;
        if (preferences_path(nullptr, 0, &prefs) == 0)
            path_deletefile(XPCOLL_ANSWERS_FILE, prefs);
    }
    void TearDown() override
    {
        if (!standalone_.empty())
            fs::remove(standalone_);
        OpenCollectives::TearDown();
    }
    std::vector<Entry> bundle(const std::string &version = "1.0.0") const
    {
        return {{"kivmainonly.kvo", "kvXT", "folder"},
                {"kivmainonly/plist", "TEXT",
                 "{ \"CFBundleShortVersionString\" : \"" + version + "\" }\n"},
                {"kivmainonly/executable", "BINA", library_}};
    }
    short load(_xpcoll *x)
    {
        return xpcoll_extload("kivmainonly.kvo", gensym("kivmainonly"), xpcoll_getvol(x));
    }
    std::string library_;
    std::string standalone_;
};

TEST_F(CollectiveCode, LoadIsAskedOnceRememberedAndAskedAgainWhenTheFileChanges)
{
    write("code.kvf", bundle());
    Asked::answer = 1;
    // The class is made once in a run: a later load finds it there.
    const bool fresh = !class_getifloaded(gensym("box"), gensym("kivmainonly"));
    _xpcoll *x = open("code.kvf");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(load(x), 0);
    EXPECT_EQ(Asked::count, 1);
    EXPECT_EQ(Asked::collective, "code.kvf");
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("kivmainonly")), nullptr);
    // The rebuilt bundle lies in the collective's own folder.
    const fs::path folder = x->tempfolder->name;
    if (fresh) {
        EXPECT_TRUE(fs::exists(folder / "kivmainonly.kvo/Contents/Linux/kivmainonly.so"));
    }
    load(x);
    EXPECT_EQ(Asked::count, 1) << "asked twice for one collective";
    object_free(x);
    EXPECT_FALSE(fs::exists(folder));

    // Opened again (a later run would do the same): the answer is kept.
    x = open("code.kvf");
    ASSERT_NE(x, nullptr);
    load(x);
    EXPECT_EQ(Asked::count, 1);
    object_free(x);

    // One byte changed: asked again.
    write("code.kvf", bundle("1.0.1"));
    x = open("code.kvf");
    ASSERT_NE(x, nullptr);
    Asked::answer = 0;
    EXPECT_EQ(load(x), -1);
    EXPECT_EQ(Asked::count, 2);
}

TEST_F(CollectiveCode, DontLoadFailsEveryExternalOfTheCollectiveWithOneLine)
{
    write("refused.kvf", bundle());
    Asked::answer = 0;
    _xpcoll *x = open("refused.kvf");
    ASSERT_NE(x, nullptr);
    posts_->clear();
    EXPECT_EQ(load(x), -1);
    EXPECT_EQ(load(x), -1);
    EXPECT_EQ(Asked::count, 1);
    const std::vector<std::string> lines = errors();
    ASSERT_EQ(lines.size(), 2u); // one line for each refused load
    EXPECT_NE(lines[0].find("refused.kvf"), std::string::npos) << lines[0];
    // Nothing was rebuilt.
    EXPECT_FALSE(fs::exists(fs::path(x->tempfolder->name) / "kivmainonly.kvo"));
    // Not the collective's: nothing to load from it.
    EXPECT_EQ(xpcoll_extload("other.kvo", gensym("other"), xpcoll_getvol(x)), -1);
    EXPECT_EQ(xpcoll_extload("kivmainonly.kvo", gensym("kivmainonly"), -3), -1);
}

TEST_F(CollectiveCode, TheStandalonesOwnCollectiveNeverAsks)
{
    const pathid resources = path_resourcespath();
    ASSERT_NE(resources, 0);
    char own[KIV_FILENAME_BUFSIZE] = "";
    single_filename(own);
    char system[KIV_PATH_BUFSIZE] = "";
    ASSERT_EQ(path_toabsolutesystempath(resources, own, system), 0);
    standalone_ = system;
    write("standalone.kvf", bundle());
    fs::copy_file(at("standalone.kvf"), standalone_, fs::copy_options::overwrite_existing);
    _xpcoll *x = xpcoll_open(own, resources, XPCOLL_TYPE_FILE, 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    open_.push_back(x);
    EXPECT_EQ(load(x), 0);
    EXPECT_EQ(Asked::count, 0);
}

} // namespace
