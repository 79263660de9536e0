// File lookup by name: the search order of locatefile_extended over the
// default list, the search list, collectives and the support list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

using kiv::files::fourcc;

namespace {

// A stand-in collective layer: "coll.txt" is an entry of volume 5,
// "lp.txt" a low-priority entry of volume 6.
short fake_collectives(const char *name, short, short *outvol, uint32_t *outtype, const uint32_t *typelist,
                       short count, short *low)
{
    // Names are compared whole, so "coll" matches nothing here; a lookup of "coll" succeeds only
    // once the search has added ".txt" itself.
    const bool normal = std::strcmp(name, "coll.txt") == 0;
    const bool lowpriority = std::strcmp(name, "lp.txt") == 0;
    // A request with no types still gets through: the lookup of "patchers/coll.txt" below passes
    // count 0 and expects volume 5. On a miss the three outputs are left unwritten.
    if ((!normal && !lowpriority) || !typelist_included(fourcc("TEXT"), typelist, count))
        return -1;
    *outvol = normal ? 5 : 6;
    *outtype = fourcc("TEXT");
    *low = lowpriority ? 1 : 0;
    return 0;
}

class Locate : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        fileformat_init();
        for (const char *f : {"default", "search/deep", "support", "elsewhere"})
            kivtest::make_folder(at(f));
        // The ids are kept both to compare with the volume of a result and to take the folders off
        // the lists again. "elsewhere" is on purpose not among them: a file there can be reached
        // only by its path or through a link.
        default_ = kivtest::register_path(at("default"));
        search_ = kivtest::register_path(at("search"));
        // Registered but put on no list here; only the exclusive mode test adds it to the support
        // list.
        support_ = kivtest::register_path(at("support"));
        path_setdefault(default_, 0);
        // The last argument of 1 has to bring in subfolders as well: the tests expect drums.txt in
        // "search/deep", which is never added by itself.
        path_build(path_searchlist(), search_, 1);
        // Read the old hook before the next line replaces it, since TearDown puts this value back.
        saved_ = g_kiv_hooks.xpcoll_filesearch;
        g_kiv_hooks.xpcoll_filesearch = fake_collectives;
    }
    void TearDown() override
    {
        // Done here and not at the end of the one test that turns it on, because a failed ASSERT
        // leaves the test body early while TearDown still runs.
        locatefile_setexclusive(0);
        path_removepath(search_);
        path_removepath(default_);
        // Runs after every test, also those that never put the folder on the support list, so
        // removing an absent path has to be harmless.
        path_removefromlist(path_supportlist(), support_);
        path_setdefault(path_getapppath(), 0);
        g_kiv_hooks.xpcoll_filesearch = saved_;
        TreeTest::TearDown();
    }
    decltype(kiv_hooks::xpcoll_filesearch) saved_ = nullptr;
    // What a lookup leaves behind. The name is the buffer after the call, so it shows whether the
    // search added a suffix, cut a path or left the name alone.
    struct Result {
        short err;
        std::string name;
        pathid vol;
        filetype type;
    };
    // Runs one lookup on a private copy of the name, as the search writes the found name into its
    // argument. Flags of 0 go through locatefile_extended, other values through
    // locatefile_extended_flags, so both entry points are exercised. An empty type list arrives as
    // count 0.
    Result locate(const std::string &name, std::vector<filetype> types = {}, int64_t flags = 0)
    {
        char buffer[KIV_PATH_BUFSIZE];
        strncpy_zero(buffer, name.c_str(), KIV_PATH_BUFSIZE);
        pathid vol = 0;
        filetype type = 0;
        const short err = flags ? locatefile_extended_flags(buffer, &vol, &type, types.data(),
                                                            short(types.size()), flags)
                                : locatefile_extended(buffer, &vol, &type, types.data(), short(types.size()));
        return {err, buffer, vol, type};
    }
    pathid default_ = 0, search_ = 0, support_ = 0;
};

const std::vector<filetype> kPatchers = {fourcc("JSON")};

TEST_F(Locate, DefaultFolderSearchListAndSuffixSearch)
{
    kivtest::write_file(at("default/metro.kivpat"), "{}");
    kivtest::write_file(at("search/deep/drums.txt"), "text");
    kivtest::write_file(at("default/plain"), "text");

    // On failure the name must come back as it was given. Those rows have a null folder, which
    // skips the volume check.
    const struct {
        const char *name;
        std::vector<filetype> types;
        short err;
        const char *found_name;
        const char *folder;
    } cases[] = {
        {"metro", kPatchers, 0, "metro.kivpat", "default"},
        {"metro.kivpat", kPatchers, 0, "metro.kivpat", "default"},
        {"metro.kivpat", {}, 0, "metro.kivpat", "default"},
        {"drums.txt", {}, 0, "drums.txt", "search/deep"},
        {"drums", {fourcc("TEXT")}, 0, "drums.txt", "search/deep"},
        {"plain", {}, 0, "plain", "default"},
        // Already suffixed: no further suffix is tried.
        {"other.kivpat", kPatchers, 1, "other.kivpat", nullptr},
        {"metro", {fourcc("TEXT")}, 1, "metro", nullptr},
        {"missing", {}, 1, "missing", nullptr},
        // A folder is not a file.
        {"deep", {}, 1, "deep", nullptr},
    };
    for (const auto &c : cases) {
        const Result r = locate(c.name, c.types);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.name, c.found_name) << c.name;
        if (c.folder) {
            // Registering a folder a second time has to give the same id, which makes this
            // comparison work for "search/deep", for which the fixture holds no id.
            EXPECT_EQ(r.vol, kivtest::register_path(at(c.folder))) << c.name;
        }
    }
    EXPECT_EQ(locate("metro", kPatchers).type, fourcc("JSON"));
}

TEST_F(Locate, PathFormsAndCutNames)
{
    kivtest::write_file(at("elsewhere/x.kivpat"), "{}");
    // The second file of the same name would be found by a search of the default list, so the
    // volume check below proves that the full path decided.
    kivtest::write_file(at("default/x.kivpat"), "{}");
    const std::string full = kivtest::canonical(at("elsewhere")) + "/x.kivpat";
    Result r = locate(full, kPatchers);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.name, "x.kivpat");
    EXPECT_EQ(r.vol, kivtest::register_path(at("elsewhere")));

    // A path that leads nowhere is looked for by its last name in
    // collectives only, and the name comes back as given.
    r = locate("patchers/x.kivpat", kPatchers);
    // x.kivpat does exist in "default", so this failure shows that the cut name is not tried on
    // the default list.
    EXPECT_EQ(r.err, 1);
    EXPECT_EQ(r.name, "patchers/x.kivpat");
    r = locate("patchers/coll.txt");
    EXPECT_EQ(r.err, 0);
    // 5 is the volume fake_collectives reports, not the id of a folder.
    EXPECT_EQ(r.vol, 5);
    EXPECT_EQ(r.name, "coll.txt");

    // A file of an unwanted type found through its path is looked for by
    // its own name.
    kivtest::write_file(at("elsewhere/t.txt"), "text");
    // This copy is text as well, so the second search, by bare name, meets the same unwanted type
    // and fails too.
    kivtest::write_file(at("default/t.txt"), "text");
    r = locate(kivtest::canonical(at("elsewhere")) + "/t.txt", kPatchers);
    EXPECT_EQ(r.err, 1);

    // Relative forms are never cut.
    r = locate("./x.kivpat", kPatchers);
    EXPECT_EQ(r.err, 1);
    EXPECT_EQ(r.name, "./x.kivpat");
}

TEST_F(Locate, LinksLeadToTheTargetFolder)
{
    kivtest::write_file(at("elsewhere/target.txt"), "text");
    // The link lies on the default list and its target on no list, so the expected volume can come
    // only from following the link.
    symlink(at("elsewhere/target.txt").c_str(), at("default/alias.txt").c_str());
    const Result r = locate("alias.txt");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.name, "target.txt");
    EXPECT_EQ(r.vol, kivtest::register_path(at("elsewhere")));

    // The older forms do not follow links.
    char name[KIV_PATH_BUFSIZE] = "alias.txt";
    pathid vol = 0;
    filetype type = 0;
    EXPECT_NE(locatefilelist(name, &vol, &type, nullptr, 0), 0);
}

TEST_F(Locate, CollectivesAndLowPriorityEntries)
{
    // Without a type there is no suffix to try and "coll" alone is no entry; with TEXT the search
    // reaches "coll.txt".
    Result r = locate("coll");
    EXPECT_EQ(r.err, 1);
    r = locate("coll", {fourcc("TEXT")});
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.vol, 5);
    EXPECT_EQ(r.name, "coll.txt");
    EXPECT_EQ(locate("coll.txt", {}, LOCATEFILE_SKIP_COLLECTIVES).err, 1);

    r = locate("lp.txt");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.vol, 6);
    // The same lookup is made before and after the file exists: the low-priority entry answers
    // with volume 6 until a file on disk takes precedence.
    kivtest::write_file(at("default/lp.txt"), "text");
    r = locate("lp.txt");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.vol, default_);
}

TEST_F(Locate, FlagsSkipTheDefaultList)
{
    kivtest::write_file(at("default/only.txt"), "text");
    EXPECT_EQ(locate("only.txt", {}, LOCATEFILE_SKIP_DEFAULT).err, 1);
    // The same folder now stands on the search list too, so the file is found again: the flag
    // leaves out the default list, not the folder.
    path_build(path_searchlist(), default_, 0);
    const Result r = locate("only.txt", {}, LOCATEFILE_SKIP_DEFAULT);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.vol, default_);
}

TEST_F(Locate, ExclusiveModeSearchesOnlyCollectivesAndTheSupportList)
{
    kivtest::write_file(at("search/s.txt"), "text");
    kivtest::write_file(at("support/sup.txt"), "text");
    path_build(path_supportlist(), support_, 1);
    // Exclusive mode is asked for by flag in the first pass and by the global switch in the
    // second, and both must behave alike. The switch stays on after the loop.
    for (int way = 0; way < 2; ++way) {
        if (way == 1)
            locatefile_setexclusive(1);
        const int64_t flags = way == 0 ? LOCATEFILE_EXCLUSIVE : 0;
        kivtest::PostRecorder rec;
        Result r = locate("s.txt", {}, flags);
        EXPECT_EQ(r.err, 1);
        // An ASSERT, because the next line indexes the first message and must not run on an empty
        // list.
        ASSERT_EQ(rec.texts().size(), 1u);
        EXPECT_EQ(rec.texts()[0], "s.txt: no such file in collective");
        r = locate("sup", {fourcc("TEXT")}, flags);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.name, "sup.txt");
        EXPECT_EQ(r.vol, support_);
        EXPECT_EQ(locate("coll.txt", {}, flags).err, 0);
        g_kiv_hooks.xpcoll_filesearch = fake_collectives;  // the recorder reset the hooks
    }
    kivtest::PostRecorder rec;
    char name[KIV_PATH_BUFSIZE] = "s.txt";
    pathid vol = 0;
    short binary = 0;
    // This form takes no flags and is exclusive only because the second pass above left the switch
    // on. Its message is worded differently from that of the extended form.
    EXPECT_EQ(locatefile(name, &vol, &binary), 1);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"s.txt: can't find in collective"});
}

TEST_F(Locate, OlderForms)
{
    using namespace std::string_literals;
    // The s suffix keeps all 16 bytes. As a plain C string the content would end at the first zero
    // byte, after one byte.
    kivtest::write_file(at("default/old.pat"), "\x02\x00\x00\x00\x70metro\x00\x01\x02\x03\x04\x05"s);
    kivtest::write_file(at("search/text.pat"), "just text\n");
    char name[KIV_PATH_BUFSIZE] = "old.pat";
    pathid vol = 0;
    short binary = 0;
    EXPECT_EQ(locatefile(name, &vol, &binary), 0);
    EXPECT_EQ(vol, default_);
    EXPECT_EQ(binary, 1);
    std::strcpy(name, "text.pat");
    EXPECT_EQ(locatefile(name, &vol, &binary), 0);
    EXPECT_EQ(vol, search_);
    // Both files end in ".pat", yet the flag was 1 for the first and is 0 here, so it follows the
    // content and not the suffix.
    EXPECT_EQ(binary, 0);

    std::strcpy(name, "text.pat");
    EXPECT_EQ(locatefiletype(name, &vol, fourcc("TEXT"), 0), 0);
    EXPECT_EQ(locatefiletype(name, &vol, fourcc("JSON"), 0), 1);
    // A zero in the first type slot does not mean that all types are welcome: the text file is
    // still refused.
    EXPECT_EQ(locatefiletype(name, &vol, 0, fourcc("KIV ")), 1);

    std::strcpy(name, "text.pat");
    filetype type = 0;
    EXPECT_EQ(locatefile_pathlist(*path_searchlist(), name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ(type, fourcc("TEXT"));

    // Count and pointer start out with junk so that the checks for 0 and null prove that the call
    // writes both.
    long count = 5;
    pathid *array = reinterpret_cast<pathid *>(&count);
    EXPECT_EQ(path_getsearchpath_forcontext(&count, &array), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
}

TEST_F(Locate, NamesAreComposedBeforeTheSearch)
{
    // The name on disk holds the accented letter as one character of two bytes, while the lookup
    // spells it as two characters. The result must carry the composed spelling.
    kivtest::write_file(at("default/caf\xC3\xA9.txt"), "text");
    // "e" followed by a combining acute accent.
    const Result r = locate("cafe\xCC\x81.txt");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.name, "caf\xC3\xA9.txt");
}

} // namespace
