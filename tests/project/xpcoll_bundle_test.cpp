// External bundles stored in a collective, rebuilt on disk in the Linux
// layout and loaded from there; part names that would leave the bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "files/files_fixture.h"
#include "project/xpcoll_bundle_internal.h"
#include "project/xpcoll_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "xpcoll_test_support.h"

namespace {

namespace fs = std::filesystem;
using kiv_xpcoll::tag;
using namespace xpcolltest;

// A modification date (seconds since 1904) that every part is stored with.
constexpr uint32_t kDate = 3800000000u;

// One entry to store in a collective. type must have at least four characters, because tag_of
// reads exactly the first four; shorter tags are padded with a space, as in "PNG ".
struct Part {
    std::string name;
    std::string type;
    std::string bytes;
};

// Gives every test a folder tree with "dest", where bundles are rebuilt, and "outside", which has
// to stay empty. A test calls collective to store its parts and then rebuild, which reads them
// back through coll_.
class BundleRebuild : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("dest"));
        kivtest::make_folder(at("outside"));
        folder_ = kivtest::register_path(root());
        dest_ = kivtest::register_path(at("dest"));
        ASSERT_NE(folder_, 0);
        ASSERT_NE(dest_, 0);
        // The bytes of a real external library, needed because one test loads the rebuilt bundle
        // and makes an object from it.
        library_ = kivtest::read_file(KIVTEST_EXTERNAL_GOOD);
        ASSERT_FALSE(library_.empty());
    }
    void TearDown() override
    {
        // Freed before the base class clears up the tree, since the collective was opened on a
        // file inside it. It is null in tests that did not call collective.
        if (coll_)
            object_free(coll_);
        TreeTest::TearDown();
    }
    // Writes the parts as a collective file and opens it for reading.
    _xpcoll *collective(const std::vector<Part> &parts)
    {
        // Writing and reading use separate objects: the file is finished and reopened, so the
        // tests see what its stored directory says and not what the writer had in memory. coll_
        // holds one collective, so a test calls this once.
        _xpcoll *w = nullptr;
        EXPECT_EQ(xpcoll_beginwrite("ext.kvf", folder_, &w), 0);
        for (const Part &p : parts) {
            kiv_handle h = handle_of(p.bytes);
            xpcoll_addhandle(w, h, p.name.c_str(), tag_of(p.type), 0, 0, 0, kDate);
            // The caller keeps the handle after adding it, so it is freed on each pass.
            sysmem_freehandle(h);
        }
        EXPECT_EQ(xpcoll_endwrite(w), 0);
        object_free(w);
        sysfile *f = nullptr;
        EXPECT_EQ(path_opensysfile("ext.kvf", folder_, &f, PATH_PERM_READ), 0);
        coll_ = xpcoll_new("ext.kvf", folder_, f, 10);
        EXPECT_EQ(xpcoll_loaddirectory(coll_), 0);
        return coll_;
    }
    static uint32_t tag_of(const std::string &t)
    {
        // Packs the characters with the first in the highest byte: "BINA" becomes 0x42494E41. The
        // cast to uint8_t comes first so that a negative char cannot spread its sign into the
        // higher bytes.
        return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
               uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
    }
    // Needs collective to have run. The entry is looked up by name and bundle type, and the result
    // is the rebuild's own code: 0 when it worked, -1 when nothing was rebuilt.
    long rebuild(const char *bundle = "kivgood.kvo")
    {
        _xpcentry *e = xpcoll_gettypenamedentry(coll_, bundle, XPCENTRY_TYPE_BUNDLE);
        EXPECT_NE(e, nullptr);
        return xpcoll_writemachoextern(coll_, e, bundle, bundle, dest_, 1);
    }
    // Every item under the folder, as paths relative to it.
    std::vector<std::string> tree(const std::string &folder) const
    {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it)
            out.push_back(fs::relative(it->path(), folder).string());
        // Directory iteration has no fixed order, so the paths are sorted to compare with a
        // literal list. Folders are listed as well as files.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string plist() const
    {
        return "{ \"CFBundleShortVersionString\" : \"1.0.0\", \"VmrObjectProperties\" : { } }\n";
    }
    pathid folder_ = 0;
    pathid dest_ = 0;
    std::string library_;
    _xpcoll *coll_ = nullptr;
};

TEST_F(BundleRebuild, PartsBecomeTheLinuxLayoutAndTheBundleLoads)
{
    // Parts carry the bundle's name without its extension. "kivgood/executable" becomes
    // Contents/Linux/kivgood.so, "kivgood/resource" becomes Contents/Resources/kivgood.rsrc, and
    // what follows "resfile/" is kept as a path below Resources, so sub/Deep.txt keeps its folder.
    collective({{"kivgood.kvo", "kvXT", "folder"},
                {"kivgood/plist", "TEXT", plist()},
                {"kivgood/executable", "BINA", library_},
                {"kivgood/resource", "rsrc", "RSRC"},
                {"kivgood/resfile/Icon.png", "PNG ", "png"},
                {"kivgood/resfile/sub/Deep.txt", "TEXT", "deep"}});
    ASSERT_EQ(rebuild(), 0);
    const std::string b = at("dest/kivgood.kvo");
    EXPECT_EQ(tree(b), (std::vector<std::string>{
                           "Contents", "Contents/Info.json", "Contents/Linux",
                           "Contents/Linux/kivgood.so", "Contents/Resources",
                           "Contents/Resources/Icon.png", "Contents/Resources/kivgood.rsrc",
                           "Contents/Resources/sub", "Contents/Resources/sub/Deep.txt"}));
    EXPECT_EQ(kivtest::read_file(b + "/Contents/Info.json"), plist());
    EXPECT_EQ(kivtest::read_file(b + "/Contents/Linux/kivgood.so"), library_);
    EXPECT_EQ(kivtest::read_file(b + "/Contents/Resources/Icon.png"), "png");
    uint64_t date = 0;
    ASSERT_EQ(path_getfilemoddate("kivgood.kvo", dest_, &date), 0);
    EXPECT_EQ(date, kDate); // the bundle entry's date, as asked

    // What the loader makes of it: the class, and an object of it.
    ASSERT_EQ(external_load("kivgood.kvo", dest_, gensym("kivgood")), 0);
    atom arg;
    atom_setlong(&arg, 5);
    object *x = static_cast<object *>(object_new_typed(gensym("box"), gensym("kivgood"), 1, &arg));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("kivgood"));
    object_free(x);
}

TEST_F(BundleRebuild, AZippedBundleIsUnpackedAlone)
{
    // The archive of a bundle folder, as the collective stores it.
    kivtest::make_folder(at("src/kivzip.kvo/Contents/Linux"));
    kivtest::write_file(at("src/kivzip.kvo/Contents/Info.json"), plist());
    kivtest::write_file(at("src/kivzip.kvo/Contents/Linux/kivzip.so"), "code");
    // The class has to be registered before object_new can find it by name.
    kivzlib_initclass();
    object *zip = static_cast<object *>(object_new(gensym("nobox"), gensym("kivzlib")));
    ASSERT_NE(zip, nullptr);
    const std::string folder = at("src/kivzip.kvo");
    // Given without a suffix, because ".zip" is passed separately; the finished file is read back
    // below as archive + ".zip".
    const std::string archive = at("src/kivzip");
    ASSERT_EQ(object_method(zip, gensym("zipext"), folder.c_str(), archive.c_str(), ".zip"),
              nullptr);
    object_free(zip);
    // A part beside the archive is ignored: the archive is the bundle.
    collective({{"kivzip.kvo", "kvXT", "folder"},
                {"kivzip/zipfile", "ZIP ", kivtest::read_file(archive + ".zip")},
                {"kivzip/executable", "BINA", "not used"}});
    kivtest::make_folder(at("dest/kivzip.kvo/stale")); // an older rebuild goes
    ASSERT_EQ(rebuild("kivzip.kvo"), 0);
    // The exact list also shows that the "stale" folder made above is gone.
    EXPECT_EQ(tree(at("dest")),
              (std::vector<std::string>{"kivzip.kvo", "kivzip.kvo/Contents",
                                        "kivzip.kvo/Contents/Info.json",
                                        "kivzip.kvo/Contents/Linux",
                                        "kivzip.kvo/Contents/Linux/kivzip.so"}));
    // "code" comes from the archive; "not used" here would mean that the separate executable part
    // had won.
    EXPECT_EQ(kivtest::read_file(at("dest/kivzip.kvo/Contents/Linux/kivzip.so")), "code");
    // The archive's copy in the temporary folder is gone.
    char temp[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_toabsolutesystempath(path_tempfolder(), "kivzip.kvo.zip", temp), 0);
    EXPECT_FALSE(kivtest::exists(temp));
}

TEST_F(BundleRebuild, WithoutAnExecutableNothingIsRebuilt)
{
    collective({{"kivnone.kvo", "kvXT", "folder"}, {"kivnone/plist", "TEXT", plist()}});
    EXPECT_EQ(rebuild("kivnone.kvo"), -1);
    // The plist part alone is not enough, and the refusal must not leave a half-made folder
    // behind.
    EXPECT_TRUE(tree(at("dest")).empty());
}

TEST_F(BundleRebuild, PartNamesLeavingTheBundleAreSkippedAndReported)
{
    kivtest::PostRecorder posts;
    // The names try three ways out: a direct "..", a ".." count that exceeds the folders entered
    // before it (a/../../x), and a double slash that leaves the absolute path /etc/x. ok.txt comes
    // last, to show that a skipped part does not end the rebuild.
    collective({{"kivbad.kvo", "kvXT", "folder"},
                {"kivbad/executable", "BINA", "code"},
                {"kivbad/resfile/../x", "TEXT", "escape 1"},
                {"kivbad/resfile/a/../../x", "TEXT", "escape 2"},
                {"kivbad/resfile//etc/x", "TEXT", "escape 3"},
                {"kivbad/resfile/ok.txt", "TEXT", "fine"}});
    // Drops whatever was posted while the collective was written and opened, so that only the
    // rebuild's messages are counted.
    posts.clear();
    ASSERT_EQ(rebuild("kivbad.kvo"), 0);
    EXPECT_EQ(tree(at("dest")),
              (std::vector<std::string>{"kivbad.kvo", "kivbad.kvo/Contents",
                                        "kivbad.kvo/Contents/Linux",
                                        "kivbad.kvo/Contents/Linux/kivbad.so",
                                        "kivbad.kvo/Contents/Resources",
                                        "kivbad.kvo/Contents/Resources/ok.txt"}));
    EXPECT_TRUE(tree(at("outside")).empty());
    EXPECT_FALSE(kivtest::exists(at("dest/x")));
    EXPECT_FALSE(kivtest::exists(at("x")));
    const auto texts = posts.texts();
    // One report is expected for each of the three names.
    long unsafe = 0;
    for (const std::string &t : texts)
        unsafe += t.find(": unsafe name in collective, skipped") != std::string::npos;
    EXPECT_EQ(unsafe, 3) << ::testing::PrintToString(texts);
}

TEST_F(BundleRebuild, APartIsNeverWrittenThroughALink)
{
    kivtest::make_folder(at("bundle/Resources"));
    // Two positions for a link: a folder in the middle of the path, and the last element itself,
    // whose target does not exist yet. Following either one would create a file in "outside".
    ASSERT_EQ(symlink(at("outside").c_str(), at("bundle/Resources/sub").c_str()), 0);
    ASSERT_EQ(symlink(at("outside/file").c_str(), at("bundle/Resources/file").c_str()), 0);
    const pathid resources = kivtest::register_path(at("bundle/Resources"));
    char *bytes = static_cast<char *>(sysmem_newptr(4));
    memcpy(bytes, "data", 4);
    sysfile *src = nullptr;
    ASSERT_EQ(sysfile_openptrsize(bytes, 4, 0, &src), 0);
    kivtest::PostRecorder posts;
    // All three calls share src. The full "data" found in "plain" therefore also shows that the
    // two refusals did not use up the source.
    EXPECT_EQ(kiv_xpcoll::write_part(src, resources, "sub/x", "kivl/resfile/sub/x"), -1);
    EXPECT_EQ(kiv_xpcoll::write_part(src, resources, "file", "kivl/resfile/file"), -1);
    EXPECT_EQ(kiv_xpcoll::write_part(src, resources, "plain", "kivl/resfile/plain"), 0);
    sysfile_close(src);
    EXPECT_TRUE(tree(at("outside")).empty());
    EXPECT_EQ(kivtest::read_file(at("bundle/Resources/plain")), "data");
    // One message for each refusal and none for the part that was written.
    EXPECT_EQ(posts.texts().size(), 2u);
}

TEST_F(BundleRebuild, ABundleFoundOnDiskIsCopiedWithItsFolders)
{
    kivtest::make_folder(at("disk/kivdisk.kvo/Contents/Linux"));
    kivtest::write_file(at("disk/kivdisk.kvo/Contents/Linux/kivdisk.so"), "code");
    // An entry made by hand, without a collective: the copy needs only its name and diskpath.
    _xpcentry *e = xpcentry_new();
    xpcentry_setname(e, gensym("kivdisk.kvo"));
    EXPECT_EQ(xpcoll_copymachoextern(e, dest_), -1); // not found on disk yet
    e->diskpath = kivtest::register_path(at("disk"));
    EXPECT_EQ(xpcoll_copymachoextern(e, dest_), 0);
    EXPECT_EQ(kivtest::read_file(at("dest/kivdisk.kvo/Contents/Linux/kivdisk.so")), "code");
    // diskpath is still set and disk/../disk is an existing folder, so the -1 comes from the name
    // and not from a missing source.
    xpcentry_setname(e, gensym("../disk"));
    EXPECT_EQ(xpcoll_copymachoextern(e, dest_), -1);
    object_free(e);
}

TEST(BundleParts, AreKnownByTheirNames)
{
    // A part needs both a folder before the slash and a known kind after it: "plist" alone lacks
    // the folder and "x/other" has an unknown kind. For "resfile" a further path may follow.
    const std::pair<const char *, long> cases[] = {
        {"x/zipfile", 1},       {"x/plist", 1},       {"x/resfile/a.png", 1},
        {"x/resource", 1},      {"x/executable", 1},  {"x.kvo", 0},
        {"plist", 0},           {"patch.json", 0},    {"x/other", 0},
    };
    for (const auto &[name, part] : cases) {
        _xpcentry *e = xpcentry_new();
        xpcentry_setname(e, gensym(name));
        EXPECT_EQ(xpcentry_ismachosubfile(e), part) << name;
        object_free(e);
    }
    // A null entry is answered with 0, so callers may ask without checking first.
    EXPECT_EQ(xpcentry_ismachosubfile(nullptr), 0);
}

} // namespace
