// File and folder operations: information, iteration, aliases, opening
// and creating, copying, moving, renaming, deleting, overwriting,
// temporary files and dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "platform/linuxfs.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

using namespace kivtest;
using kiv::files::fourcc;

namespace {

// lstat looks at the link itself; stat would follow it and never report one.
bool is_link(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Permission bits only, without the file type. A missing item gives 0, which differs from the
// modes the tests expect.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Hidden names are included, so a comparison with the expected set also reveals temporary files
// left behind. A folder that cannot be opened gives an empty set.
std::set<std::string> names_in(const std::string &folder)
{
    std::set<std::string> out;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.insert(e->d_name);
        closedir(dir);
    }
    return out;
}

// Puts the hook table back when a test ends.
using kivtest::HookGuard;

// A file-type layer for tests: ".txt" is 'TEXT' by name; ".dat" is 'DATA'
// only when contents may be looked at. Records the sniff flags it saw.
std::vector<long> g_sniffs;
// Returns 1 and writes the type when one is found, else returns 0 and leaves the type alone.
// Dropping ".dat" without the sniff flag lets the tests tell whether contents could have been
// read.
long test_filetype(const char *name, short, uint32_t *type, const uint32_t *typelist, short count,
                   long sniff, long)
{
    // Recorded before a decision is made, so calls that find nothing are counted as well.
    g_sniffs.push_back(sniff);
    const std::string n = name ? name : "";
    filetype found = 0;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".txt")
        found = fourcc("TEXT");
    else if (sniff && n.size() > 4 && n.substr(n.size() - 4) == ".dat")
        found = fourcc("DATA");
    if (!found)
        return 0;
    // A count of 0 or less means no restriction; otherwise a type outside the list is treated as
    // not found.
    if (count > 0 && std::find(typelist, typelist + count, found) == typelist + count)
        return 0;
    *type = found;
    return 1;
}

// Registers the root of the test's tree as top_. The guard member lives as long as the test, so
// tests may replace hooks without putting them back.
class FileOps : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        top_ = register_path(root());
        // An id of 0 stands for a folder that could not be registered, and the rest of the test
        // would be meaningless with it.
        ASSERT_NE(top_, 0);
    }
    pathid top_ = 0;
    HookGuard hooks_;
};

// --- iteration ------------------------------------------------------------------------

std::map<std::string, filetype> iterate(pathid folder, long flags)
{
    // A map makes the comparison independent of the order in which the file system lists its
    // entries.
    std::map<std::string, filetype> out;
    folderstate *fs = path_openfolder(folder);
    EXPECT_NE(fs, nullptr);
    // ASSERT cannot be used in a function that returns a value, so the null state is checked a
    // second time before it is used.
    if (!fs)
        return out;
    char name[KIV_FILENAME_BUFSIZE];
    filetype type = 0;
    // The type is written anew for each item, and a return of 0 ends the listing.
    while (path_foldernextfile(fs, &type, name, flags))
        out[name] = type;
    path_closefolder(fs);
    return out;
}

TEST_F(FileOps, IterationShowsHiddenFilesPackagesAndLinksButNotFolderMetadata)
{
    HookGuard guard;
    fileformat_init();  // the file-type registry answers the type hooks
    write_file(at("plain.txt"));
    write_file(at(".hidden"));
    write_file(at(".DS_Store"));
    make_folder(at("sub"));
    make_folder(at("x.kvo"));
    make_folder(at("Y.app"));
    make_folder(at("z.bundle"));
    // The targets are relative and are resolved from the folder that holds the link.
    symlink("plain.txt", at("link_to_file").c_str());
    symlink("sub", at("link_to_sub").c_str());
    symlink("nowhere", at("dangling").c_str());

    const filetype fold = KIV_FILETYPE_FOLDER;
    // The .DS_Store file is missing on purpose. A link to a file has type 0 even though plain.txt
    // is TEXT, while a link to a folder counts as a folder; z.bundle is an ordinary folder, its
    // suffix being unknown to the registry.
    const std::map<std::string, filetype> plain = {
        {"plain.txt", fourcc("TEXT")}, {".hidden", 0},  {"sub", fold},
        {"x.kvo", fourcc("kvXT")}, {"Y.app", fourcc("APPL")}, {"z.bundle", fold},
        {"link_to_file", 0},   {"link_to_sub", fold}, {"dangling", 0}};
    EXPECT_EQ(iterate(top_, 0), plain);

    // Packages reported as folders; links left as they are.
    std::map<std::string, filetype> as_folders = plain;
    // Only the two packages change with this flag; links and files keep their types.
    as_folders["x.kvo"] = fold;
    as_folders["Y.app"] = fold;
    EXPECT_EQ(iterate(top_, PATH_FOLDER_PACKAGES_AS_FOLDERS), as_folders);
    std::map<std::string, filetype> no_aliases = plain;
    // With links left alone, the one to a folder is no longer looked through and gets 0 like the
    // others.
    no_aliases["link_to_sub"] = 0;
    EXPECT_EQ(iterate(top_, PATH_FOLDER_NO_ALIASES), no_aliases);
}

TEST_F(FileOps, IterationAsksTheFileTypeLayerAndPackageKinds)
{
    write_file(at("notes.txt"));
    write_file(at("blob.dat"));
    make_folder(at("z.fobundle"));
    // The list is global and may hold flags from an earlier test.
    g_sniffs.clear();
    // Packages come from the real registry: a suffix filed under the
    // "application" kind.
    fileformat_init();
    fileformat_add(gensym(".fobundle"), gensym("BNDL"), 0, gensym(""), gensym("application"));
    // Installed after fileformat_init, which would otherwise put the registry's own function over
    // it.
    g_kiv_hooks.fileformat_filetype_foldertest = test_filetype;
    auto found = iterate(top_, 0);
    EXPECT_EQ(found["notes.txt"], fourcc("TEXT"));
    EXPECT_EQ(found["blob.dat"], 0u);
    EXPECT_EQ(found["z.fobundle"], fourcc("BNDL"));
    // Without the flag, no call may have permitted a look at contents; that is also why blob.dat
    // had no type above.
    EXPECT_EQ(std::count(g_sniffs.begin(), g_sniffs.end(), 1), 0);

    found = iterate(top_, PATH_FOLDER_SNIFF);
    EXPECT_EQ(found["blob.dat"], fourcc("DATA"));
    // The last argument decides how a package counts: with 1 it is like a file, with 0 it is the
    // folder it is on disk.
    EXPECT_EQ(path_namesfolder(top_, "z.fobundle", 1), 0);
    EXPECT_EQ(path_namesfolder(top_, "z.fobundle", 0), 1);
}

// The state keeps two counts: items examined, and those that were reported as folders.
TEST_F(FileOps, IterationCountsFoldersAndUnknownFoldersGiveNoState)
{
    make_folder(at("a"));
    make_folder(at("b.kvo"));
    write_file(at("c"));
    folderstate *fs = path_openfolder(top_);
    ASSERT_NE(fs, nullptr);
    fileref ref;
    int seen = 0;
    while (path_foldernextfile_imp(fs, &ref, 0))
        ++seen;
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(fs->examined, 3);
    EXPECT_EQ(fs->folders, 1);  // the package is reported like a file
    path_closefolder(fs);

    // Ids that belong to no folder, one positive and one negative. The result is null and not an
    // empty state, so callers must check before they iterate.
    EXPECT_EQ(path_openfolder(5), nullptr);
    EXPECT_EQ(path_openfolder(-32000), nullptr);
}

// --- information -----------------------------------------------------------------------

TEST_F(FileOps, FileInfoFlagsFoldersPackagesAndLinks)
{
    HookGuard guard;
    fileformat_init();  // the file-type registry answers the type hooks
    write_file(at("f.txt"));
    make_folder(at("d"));
    make_folder(at("p.kvo"));
    symlink("f.txt", at("alias").c_str());
    symlink("d", at("folderalias").c_str());
    // Flags are compared for equality, so a link to a folder must show the alias flag alone. A
    // package has both bits, as it is a folder on disk that is treated as a file.
    struct Case {
        const char *name;
        uint32_t flags;
        filetype type;
    } cases[] = {
        {"f.txt", 0, fourcc("TEXT")},
        {"d", PATH_FILEINFO_FOLDER, KIV_FILETYPE_FOLDER},
        {"p.kvo", PATH_FILEINFO_FOLDER | PATH_FILEINFO_PACKAGE, fourcc("kvXT")},
        {"alias", PATH_FILEINFO_ALIAS, 0},
        {"folderalias", PATH_FILEINFO_ALIAS, 0},
    };
    for (const Case &c : cases) {
        // A fresh, zeroed record for each case, so that nothing carries over from the one before.
        fileinfo info{};
        ASSERT_EQ(path_fileinfo(c.name, top_, &info), 0) << c.name;
        EXPECT_EQ(info.flags, c.flags) << c.name;
        EXPECT_EQ(info.type, c.type) << c.name;
        EXPECT_EQ(info.creator, 0u) << c.name;
    }
    fileinfo info{};
    EXPECT_EQ(path_fileinfo("missing", top_, &info), -1);
    // The file exists, but the folder id does not.
    EXPECT_EQ(path_fileinfo("f.txt", -32000, &info), -1);
}

// Ids above 0 do not name a folder on disk but a collective, and questions about its entries go
// through a hook. The test first shows the failure without that hook, then the answer with it.
TEST_F(FileOps, TypeListsGoToTheFileTypeLayerAndPositiveIdsToCollectives)
{
    write_file(at("f.txt"));
    g_kiv_hooks.fileformat_filetype_foldertest = test_filetype;
    fileinfo info{};
    const filetype text_only[] = {fourcc("TEXT")};
    const filetype json_only[] = {fourcc("JSON")};
    ASSERT_EQ(path_extendedfileinfo("f.txt", top_, &info, text_only, 1, 0), 0);
    EXPECT_EQ(info.type, fourcc("TEXT"));
    ASSERT_EQ(path_extendedfileinfo("f.txt", top_, &info, json_only, 1, 0), 0);
    // The file's type is not in the list, yet the call succeeds: the file exists, only its type
    // stays 0.
    EXPECT_EQ(info.type, 0u);
    filetype kivtype = 0;
    EXPECT_EQ(path_getkivfiletype("f.txt", top_, &kivtype), 0);
    EXPECT_EQ(kivtype, fourcc("TEXT"));

    // No collective: not found.
    EXPECT_EQ(path_fileinfo("entry", 3, &info), -1);
    EXPECT_EQ(path_fileisresource(nullptr, 3), 0);
    sysfile *f = nullptr;
    EXPECT_EQ(path_opensysfile("entry", 3, &f, PATH_PERM_READ), -1);

    // Stands in for collective number 3 with a single entry called "entry".
    g_kiv_hooks.xpcoll_gettype = [](const char *name, short vol, const uint32_t *, short,
                                    uint32_t *type) -> long {
        if (vol != 3 || std::strcmp(name, "entry") != 0)
            return -1;
        *type = fourcc("JSON");
        return 0;
    };
    // Filled with other values first, so the zeros expected for creator and flags must have been
    // written by the call.
    info = fileinfo{1, 2, 0, 3};
    ASSERT_EQ(path_fileinfo("entry", 3, &info), 0);
    EXPECT_EQ(info.type, fourcc("JSON"));
    EXPECT_EQ(info.creator, 0u);
    EXPECT_EQ(info.flags, 0u);
}

TEST_F(FileOps, ExistenceAndFolderQuestions)
{
    write_file(at("f"));
    make_folder(at("d"));
    symlink("nowhere", at("dangling").c_str());
    symlink("d", at("dlink").c_str());
    EXPECT_EQ(path_exists(top_, "f"), 1);
    // A link counts as existing even when its target does not, because the question is about the
    // name in the folder.
    EXPECT_EQ(path_exists(top_, "dangling"), 1);
    EXPECT_EQ(path_exists(top_, "missing"), 0);
    // Together with a folder id the name must be a single entry: d/../f would lead to f but is not
    // accepted.
    EXPECT_EQ(path_exists(top_, "d/../f"), 0);
    // With folder 0 the name is a full path instead.
    EXPECT_EQ(path_exists(0, at("f").c_str()), 1);
    EXPECT_EQ(path_exists(0, at("missing").c_str()), 0);
    EXPECT_EQ(path_exists(0, at("dangling").c_str()), 1);
    EXPECT_EQ(path_namesfolder(top_, "d", 0), 1);
    // The folder question follows links, unlike the one about existence.
    EXPECT_EQ(path_namesfolder(top_, "dlink", 0), 1);
    EXPECT_EQ(path_namesfolder(top_, "f", 0), 0);

    kiv_fsref ref;
    ASSERT_EQ(path_tofsref(top_, "dlink", &ref), 0);
    // The reference holds the link's target and not its own path; without a name it is the folder
    // itself.
    EXPECT_EQ(std::string(ref.path), at("d"));
    ASSERT_EQ(path_tofsref(top_, nullptr, &ref), 0);
    EXPECT_EQ(std::string(ref.path), root());
}

TEST_F(FileOps, PathTestPostsTheResultAndTheName)
{
    PostRecorder rec;
    path_test(nullptr, gensym("thing.txt"));
    const auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "result is 0");
    // Where a name without a folder would land depends on the process, so the expected text is
    // built with path_topotentialname and not written out.
    char expected[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_topotentialname(0, "thing.txt", expected, 0), 0);
    EXPECT_EQ(texts[1], std::string("filename is ") + expected + " and vol is 0");
}

// --- aliases ------------------------------------------------------------------------------

TEST_F(FileOps, SymbolicLinksResolveAsAliases)
{
    make_folder(at("real"));
    write_file(at("real/target.txt"), "data");
    make_folder(at("real/pkg.kvo"));
    symlink("real/target.txt", at("one").c_str());
    symlink("one", at("two").c_str());
    symlink("real", at("folderlink").c_str());
    symlink("real/pkg.kvo", at("pkglink").c_str());
    const pathid real = register_path(at("real"));

    // For "two" the chain runs two, one, real/target.txt and ends as folder "real" with the name
    // target.txt. A link to a folder ends as that folder with no name left. A package is either a
    // named item in its parent or a folder of its own, depending on the flag.
    struct Case {
        const char *name;
        short packages_as_files;
        pathid folder;
        const char *result;
    } cases[] = {
        {"two", 1, real, "target.txt"},
        {"folderlink", 1, real, ""},
        {"pkglink", 1, real, "pkg.kvo"},
        {"pkglink", 0, register_path(at("real/pkg.kvo")), ""},
    };
    for (const Case &c : cases) {
        char name[KIV_PATH_BUFSIZE];
        // The name is rewritten in place, so the constant is copied into a full-sized buffer
        // first.
        std::strcpy(name, c.name);
        pathid out = 0;
        ASSERT_EQ(path_resolvefile_pack(name, top_, &out, c.packages_as_files), 0) << c.name;
        EXPECT_EQ(out, c.folder) << c.name;
        EXPECT_STREQ(name, c.result) << c.name;
    }
    char full[KIV_PATH_BUFSIZE];
    std::strcpy(full, at("two").c_str());
    pathid out = 0;
    // With a full path and folder 0 the call splits the result: the folder comes back as an id and
    // the buffer is cut to the last name.
    ASSERT_EQ(path_resolvefile(full, 0, &out), 0);
    EXPECT_EQ(out, real);
    EXPECT_STREQ(full, "target.txt");

    // A record made through a link keeps the link's name but is the target.
    fileref ref;
    ASSERT_EQ(fileref_frompath(&ref, top_, "two"), 0);
    EXPECT_STREQ(ref.name->name, "two");
    EXPECT_EQ(std::string(ref.ref.path), at("real/target.txt"));
    EXPECT_EQ(ref.parent, top_);
    // Four bytes is the length of "data": the size comes from the target and not from the link.
    EXPECT_EQ(ref.datasize, 4u);

    // One step at a time without chains.
    const pathobject *po = path_indexlookup(top_);
    // The 0 asks for a record of the link itself, which gives fileref_resolvealias something to
    // resolve.
    ASSERT_EQ(pathobject_getfileref_name_doit(po, &ref, "two", 0), 0);
    long isfolder = 1, wasalias = 0;
    // One step leads from "two" to "one", which is again a link. Both flags start at the opposite
    // of what is expected, so each must be written.
    ASSERT_EQ(fileref_resolvealias(&ref, 0, &isfolder, &wasalias), 0);
    EXPECT_EQ(wasalias, 1);
    EXPECT_EQ(isfolder, 0);
    EXPECT_EQ(std::string(ref.ref.path), at("one"));
}

// Callers that have already read an entry's data may pass it along to spare a second look at the
// disk. It must not be used when the entry turns out to be a link that is followed.
TEST_F(FileOps, GivenCatalogInformationIsUsedExceptForLinks)
{
    write_file(at("f"), "abc");
    symlink("f", at("link").c_str());
    const pathobject *po = path_indexlookup(top_);
    // A copy, because the lookup returns a const record and the parent is passed as one that can
    // be changed.
    pathobject parent = *po;
    // Invented numbers that cannot come from the disk: a size of 44 shows that the record used
    // these, a size of 3 that it asked the real file.
    const fileref_catinfo info = {S_IFREG | 0644, 11, 22, 33, 44};
    kiv_fsref item;
    ASSERT_EQ(fsref_child(&po->ref, "f", 0, &item), 0);
    fileref ref;
    ASSERT_EQ(fileref_fromfsref_catinfo_doit(&ref, &item, &info, "given", &parent, 0), 0);
    EXPECT_EQ(ref.creationdate, 11u);
    EXPECT_EQ(ref.moddate, 22u);
    EXPECT_EQ(ref.datasize, 44u);
    EXPECT_STREQ(ref.name->name, "given");
    EXPECT_EQ(ref.parent, top_);
    // The given mode says regular file, so the question about packages is settled at once.
    EXPECT_EQ(ref.packagestate, uint64_t(FILEREF_PACKAGE_NO));

    // A link resolved on the way: what was given described the link.
    ASSERT_EQ(fsref_child(&po->ref, "link", 0, &item), 0);
    // No name and no parent are passed: the name then comes from the resolved item, "f", and the
    // parent stays 0.
    ASSERT_EQ(fileref_fromfsref_catinfo_doit(&ref, &item, &info, nullptr, nullptr, 1), 0);
    EXPECT_EQ(ref.datasize, 3u);
    EXPECT_STREQ(ref.name->name, "f");
    EXPECT_EQ(ref.parent, 0);
}

// There is nothing to follow, so the link is kept as the item. Resolving reports success and
// changes neither folder nor name, which means that success alone does not prove a target.
TEST_F(FileOps, ADanglingLinkStaysTheRecordsItem)
{
    symlink("nowhere", at("dangling").c_str());
    fileref ref;
    ASSERT_EQ(fileref_frompath(&ref, top_, "dangling"), 0);
    EXPECT_TRUE(fsref_islink(&ref.ref));
    char name[KIV_PATH_BUFSIZE] = "dangling";
    pathid out = 0;
    ASSERT_EQ(path_resolvefile(name, top_, &out), 0);
    EXPECT_EQ(out, top_);
    EXPECT_STREQ(name, "dangling");
}

TEST_F(FileOps, WithResolutionOffLinksAreNotFollowed)
{
    write_file(at("t"), "x");
    symlink("t", at("link").c_str());
    // A preference of 0 turns resolution off; the fixture's guard restores the hook.
    g_kiv_hooks.pref_resolvealiases = []() -> long { return 0; };
    fileref ref;
    ASSERT_EQ(fileref_frompath(&ref, top_, "link"), 0);
    EXPECT_TRUE(fsref_islink(&ref.ref));
    sysfile *f = nullptr;
    // The link itself is no regular file, so opening it fails although its target could be read.
    EXPECT_EQ(path_opensysfile("link", top_, &f, PATH_PERM_READ), -1);
}

// --- opening and creating ---------------------------------------------------------------------

TEST_F(FileOps, CreateMakesOrEmptiesAndOpenNeedsARegularFile)
{
    write_file(at("old"), "previous contents");
    sysfile *f = nullptr;
    ASSERT_EQ(path_createsysfile("old", top_, fourcc("TEXT"), &f), 0);
    int64_t size = -1;
    EXPECT_EQ(sysfile_geteof_64(f, &size), 0);
    // The 17 old characters are gone as soon as the file is created, before the first write.
    EXPECT_EQ(size, 0);
    // The count is passed by address, so it must be a 64-bit variable and not a constant.
    int64_t count = 3;
    EXPECT_EQ(sysfile_write(f, &count, "new"), 0);
    char name[KIV_FILENAME_BUFSIZE];
    pathid where = 0;
    // Name and folder are kept with the open file and can be asked for without the path.
    ASSERT_EQ(path_infoforopensysfile(f, name, &where), 0);
    EXPECT_STREQ(name, "old");
    EXPECT_EQ(where, top_);
    sysfile_close(f);
    EXPECT_EQ(read_file(at("old")), "new");

    ASSERT_EQ(path_createsysfile("fresh", top_, 0, &f), 0);
    sysfile_close(f);
    EXPECT_TRUE(exists(at("fresh")));

    // A full name in the default folder's place.
    make_folder(at("deep"));
    ASSERT_EQ(path_createsysfile(at("deep/by_name").c_str(), 0, 0, &f), 0);
    sysfile_close(f);
    EXPECT_TRUE(exists(at("deep/by_name")));

    // In turn: no such file, a folder, a name with a slash, the parent folder and an empty name.
    // None of them may give an open file.
    for (const char *bad : {"missing", "deep", "a/b", "..", ""})
        EXPECT_EQ(path_opensysfile(bad, top_, &f, PATH_PERM_READ), -1) << bad;
    // A pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    EXPECT_EQ(path_opensysfile("pipe", top_, &f, PATH_PERM_READ), -1);

    ASSERT_EQ(path_opensysfile("old", top_, &f, PATH_PERM_READ), 0);
    count = 1;
    // Opened for reading, so the write must fail.
    EXPECT_NE(sysfile_write(f, &count, "z"), 0);
    sysfile_close(f);
}

// Lets a save that makes a new file in place of an old one carry over the old file's permissions
// and dates. What to carry is remembered between two calls and applies to files created in the
// meantime.
TEST_F(FileOps, ANewFileTakesTheRememberedFilesBitsAndDates)
{
    write_file(at("saved"), "x");
    chmod(at("saved").c_str(), 0640);
    // Access and modification time are both set, to a whole second, so the comparison below is
    // exact.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, at("saved").c_str(), times, 0), 0);
    path_setexistingfile("saved", top_);
    sysfile *f = nullptr;
    ASSERT_EQ(path_createsysfile("replacement", top_, 0, &f), 0);
    sysfile_close(f);
    // The remembered file is shared state; left set, it would also mark files created by later
    // tests.
    path_setexistingfile(nullptr, 0);
    EXPECT_EQ(mode_of(at("replacement")), 0640u);
    uint64_t date = 0;
    ASSERT_EQ(path_getfilemoddate("replacement", top_, &date), 0);
    // File dates count from 1904 and the system's from 1970, so the difference is added.
    EXPECT_EQ(date, 1000000000u + kiv::files::kSecondsFrom1904To1970);

    // Forgotten: a new file gets the ordinary bits.
    ASSERT_EQ(path_createsysfile("plain", top_, 0, &f), 0);
    sysfile_close(f);
    EXPECT_NE(mode_of(at("plain")), 0640u);
}

// --- copying and moving -----------------------------------------------------------------------

TEST_F(FileOps, CopyKeepsContentsBitsAndDatesAndNeverReplaces)
{
    write_file(at("a"), "alpha");
    // Group gets nothing and others may read, a mix that ordinary creation would not give, so the
    // copy must have taken it from the source.
    chmod(at("a").c_str(), 0604);
    const struct timespec times[2] = {{1200000000, 0}, {1200000000, 0}};
    utimensat(AT_FDCWD, at("a").c_str(), times, 0);
    make_folder(at("dst"));
    const pathid dst = register_path(at("dst"));
    ASSERT_EQ(path_copyfile(top_, "a", dst, "b"), 0);
    EXPECT_EQ(read_file(at("dst/b")), "alpha");
    EXPECT_EQ(mode_of(at("dst/b")), 0604u);
    uint64_t date = 0;
    path_getfilemoddate("b", dst, &date);
    EXPECT_EQ(date, 1200000000u + kiv::files::kSecondsFrom1904To1970);

    write_file(at("dst/c"), "kept");
    // A name that is taken makes the copy fail, and the next line shows that the file there was
    // not even emptied.
    EXPECT_EQ(path_copyfile(top_, "a", dst, "c"), -1);
    EXPECT_EQ(read_file(at("dst/c")), "kept");
    // Without a new name the copy keeps the source's.
    ASSERT_EQ(path_copyfile(top_, "a", dst, nullptr), 0);
    EXPECT_EQ(read_file(at("dst/a")), "alpha");
    EXPECT_EQ(path_copyfile(top_, "missing", dst, "x"), -1);
}

TEST_F(FileOps, CopyingAFolderCopiesLinksAsLinksAndRefusesItsOwnInside)
{
    make_folder(at("src/inner"));
    write_file(at("src/inner/f"), "deep");
    symlink("..", at("src/inner/up").c_str());        // a loop when followed
    symlink("/etc/hostname", at("src/outside").c_str());
    // The target is in the same parent but beside the source, which is allowed. Were links
    // followed, inner/up would lead back into src and the copy would not end.
    ASSERT_EQ(path_copyfile(top_, "src", top_, "copy"), 0);
    EXPECT_EQ(read_file(at("copy/inner/f")), "deep");
    EXPECT_TRUE(is_link(at("copy/inner/up")));
    EXPECT_TRUE(is_link(at("copy/outside")));

    const pathid src = register_path(at("src"));
    const pathid inner = register_path(at("src/inner"));
    // A folder copied into itself would keep finding its own copy, directly or further down. Both
    // are refused before anything is made.
    EXPECT_EQ(path_copyfile(top_, "src", src, "again"), -1);
    EXPECT_EQ(path_copyfile(top_, "src", inner, "again"), -1);
    EXPECT_FALSE(exists(at("src/again")));
    EXPECT_FALSE(exists(at("src/inner/again")));
}

// Replacing deletes the destination first, so an overlap with the source has to be noticed before
// that step; otherwise the source would be gone before it was copied.
TEST_F(FileOps, CopyFolderOntoItselfOrInsideItselfIsRefusedAndDeletesNothing)
{
    make_folder(at("a/b"));
    write_file(at("a/b/f"), "precious");
    const pathid a = register_path(at("a"));
    const pathid b = register_path(at("a/b"));
    pathid out = 0;
    // Onto itself: the same folder under its own name in its parent.
    EXPECT_EQ(path_copyfolder(a, top_, "a", 1, &out), -1);
    EXPECT_EQ(path_mergefolder(a, top_, "a", 1, &out), -1);
    // Inside itself.
    EXPECT_EQ(path_copyfolder(a, a, "c", 1, &out), -1);
    EXPECT_EQ(path_copyfolder(a, b, "c", 1, &out), -1);
    // Replacing a folder that holds the source.
    EXPECT_EQ(path_copyfolder(b, top_, "a", 1, &out), -1);
    EXPECT_EQ(read_file(at("a/b/f")), "precious");
    // No "c" may be left from the refused attempts either.
    EXPECT_EQ(names_in(at("a")), std::set<std::string>{"b"});
}

TEST_F(FileOps, CopyFolderReplacesMergesAndFollowsTheRecursiveFlag)
{
    make_folder(at("src/sub/deeper"));
    write_file(at("src/top"), "top");
    write_file(at("src/skip.me"), "no");
    write_file(at("src/sub/deeper/leaf"), "leaf");
    make_folder(at("src/x.kvo"));
    write_file(at("src/x.kvo/inside"), "pkg");
    symlink("sub", at("src/sublink").c_str());
    make_folder(at("dst/out"));
    write_file(at("dst/out/old"), "old");
    write_file(at("dst/out/top"), "previous");
    const pathid src = register_path(at("src"));
    const pathid dst = register_path(at("dst"));

    pathid out = 0;
    // Merging with the recursive flag at 0 copies files and links of the top level but no
    // subfolder, and keeps what is already there.
    ASSERT_EQ(path_mergefolder(src, dst, "out", 0, &out), 0);
    EXPECT_EQ(out, register_path(at("dst/out")));
    EXPECT_EQ(read_file(at("dst/out/old")), "old");
    EXPECT_EQ(read_file(at("dst/out/top")), "previous");  // an existing file is left as it is
    EXPECT_FALSE(exists(at("dst/out/sub")));
    EXPECT_TRUE(is_link(at("dst/out/sublink")));

    // Copying replaces: the old folder goes as a whole, so "old" disappears and "top" now has the
    // source's contents.
    ASSERT_EQ(path_copyfolder(src, dst, "out", 1, &out), 0);
    EXPECT_FALSE(exists(at("dst/out/old")));
    EXPECT_EQ(read_file(at("dst/out/top")), "top");
    EXPECT_EQ(read_file(at("dst/out/sub/deeper/leaf")), "leaf");
    // A package's contents come along like those of other subfolders.
    EXPECT_EQ(read_file(at("dst/out/x.kvo/inside")), "pkg");

    _linklist *exclude = linklist_new();
    linklist_flags(exclude, LINKLIST_FLAG_DATA);
    linklist_append(exclude, gensym("skip.me"));
    linklist_append(exclude, gensym("deeper"));
    // Excluded names are compared at each level: skip.me is left out at the top, deeper inside
    // sub, while sub itself is still made.
    ASSERT_EQ(path_do_copyfolder(src, dst, "filtered", 1, &out, 0, exclude), 0);
    object_free(exclude);
    EXPECT_FALSE(exists(at("dst/filtered/skip.me")));
    EXPECT_TRUE(exists(at("dst/filtered/sub")));
    EXPECT_FALSE(exists(at("dst/filtered/sub/deeper")));
}

TEST_F(FileOps, MoveAndRenameNeverReplaceAndActOnLinksThemselves)
{
    write_file(at("a"), "A");
    write_file(at("b"), "B");
    make_folder(at("d"));
    const pathid d = register_path(at("d"));
    // Moving to a name that is taken fails; the system's plain rename would replace the file
    // silently.
    EXPECT_EQ(path_movefile(top_, "a", top_, "b"), -1);
    EXPECT_EQ(read_file(at("b")), "B");
    ASSERT_EQ(path_movefile(top_, "a", d, nullptr), 0);
    EXPECT_EQ(read_file(at("d/a")), "A");
    EXPECT_FALSE(exists(at("a")));
    // A folder cannot be moved into itself.
    EXPECT_EQ(path_movefile(top_, "d", d, "inside"), -1);

    // Rename and delete of a link leave the target where and as it is,
    // also with alias resolution on (the default).
    symlink("b", at("link").c_str());
    ASSERT_EQ(path_renamefile("link", top_, "renamed"), 0);
    EXPECT_TRUE(is_link(at("renamed")));
    EXPECT_EQ(read_file(at("b")), "B");
    // Renaming follows the same rule as moving: a name in use is not replaced.
    EXPECT_EQ(path_renamefile("renamed", top_, "b"), -1);
    ASSERT_EQ(path_deletefile("renamed", top_), 0);
    EXPECT_FALSE(exists(at("renamed")));
    EXPECT_EQ(read_file(at("b")), "B");

    // A new name may not contain a slash, so a rename cannot turn into a move.
    EXPECT_EQ(path_renamefile("b", top_, "x/y"), -1);
    EXPECT_EQ(path_deletefile("d", top_), -1);  // not empty
    // The same holds for deleting: the folder is given by its id and the name has to be a single
    // entry.
    EXPECT_EQ(path_deletefile("d/a", top_), -1);
    EXPECT_EQ(path_deletefile("missing", top_), -1);
}

// The system cannot rename from one file system to another, so such a move has to copy and then
// delete. The copy must keep permissions and links, and the source may go only after it succeeded.
TEST_F(FileOps, MoveAcrossFileSystems)
{
    struct stat here, shm;
    // The device numbers tell whether the two places really differ; if they do not, the test would
    // exercise a plain rename and is skipped.
    if (stat(root().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string other = "/dev/shm/kiv-fileops-XXXXXX";
    // mkdtemp replaces the six X in the string itself, so it needs a buffer it can write to.
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    const pathid far = register_path(other);
    ASSERT_NE(far, 0);

    write_file(at("file"), "contents");
    chmod(at("file").c_str(), 0640);
    make_folder(at("tree/inner"));
    write_file(at("tree/inner/leaf"), "leaf");
    symlink("inner", at("tree/link").c_str());
    write_file(other + "/taken", "theirs");

    EXPECT_EQ(path_movefile(top_, "file", far, "taken"), -1);
    EXPECT_EQ(read_file(other + "/taken"), "theirs");
    // After the refusal the source must still be there: nothing was copied, so nothing may be
    // deleted.
    EXPECT_TRUE(exists(at("file")));

    ASSERT_EQ(path_movefile(top_, "file", far, "moved"), 0);
    EXPECT_EQ(read_file(other + "/moved"), "contents");
    EXPECT_EQ(mode_of(other + "/moved"), 0640u);
    EXPECT_FALSE(exists(at("file")));
    ASSERT_EQ(path_movefile(top_, "tree", far, nullptr), 0);
    EXPECT_EQ(read_file(other + "/tree/inner/leaf"), "leaf");
    EXPECT_TRUE(is_link(other + "/tree/link"));
    EXPECT_FALSE(exists(at("tree")));
    // Back again, so that both directions are covered.
    ASSERT_EQ(path_movefile(far, "tree", top_, "back"), 0);
    EXPECT_EQ(read_file(at("back/inner/leaf")), "leaf");

    // This folder lies outside the fixture's tree and is therefore removed by hand.
    EXPECT_EQ(kiv::platform::remove_tree(other), 0);
}

// --- deleting --------------------------------------------------------------------------------

TEST_F(FileOps, DeletingATreeWithHostileNamesRunsNothingAndFollowsNoLink)
{
    make_folder(at("outside"));
    write_file(at("outside/keep"), "keep");
    // Commands a shell would run, relative to the working folder.
    const std::vector<std::string> hostile = {
        "quote\"inside", "single'quote", "$(touch PWNED1)", "`touch PWNED2`",
        "semi; touch PWNED3", "new\nline", "-rf", "*"};
    make_folder(at("victim"));
    for (const std::string &name : hostile) {
        // Each name serves for a folder and for a file in it, so both ways of removing an entry
        // meet it.
        make_folder(at("victim/" + name));
        write_file(at("victim/" + name + "/" + name), "x");
    }
    make_folder(at("victim/locked/inner"));
    write_file(at("victim/locked/inner/f"), "x");
    // Without the write bit an ordinary user cannot remove what is inside, so deletion has to
    // restore the permission as it goes down.
    chmod(at("victim/locked/inner").c_str(), 0500);
    chmod(at("victim/locked").c_str(), 0500);
    symlink(at("outside").c_str(), at("victim/link_out").c_str());
    symlink(at("outside/keep").c_str(), at("victim/locked/link_file").c_str());

    const std::string cwd_before = canonical(".");
    // A command started by accident would act in the working folder, which is outside the tree;
    // its names are compared before and after.
    const auto cwd_names = names_in(cwd_before);
    ASSERT_EQ(path_deletefolder(top_, "victim"), 0);
    EXPECT_FALSE(exists(at("victim")));
    EXPECT_EQ(read_file(at("outside/keep")), "keep");
    for (const char *pwned : {"PWNED1", "PWNED2", "PWNED3"}) {
        EXPECT_FALSE(exists(at(pwned))) << pwned;
        EXPECT_FALSE(exists(at("victim/" + std::string(pwned)))) << pwned;
    }
    EXPECT_EQ(names_in(cwd_before), cwd_names);
    // Only the folder the links pointed to is left, and its file was read back above.
    EXPECT_EQ(names_in(root()), std::set<std::string>{"outside"});
}

// --- overwriting ---------------------------------------------------------------------------

TEST_F(FileOps, OverwriteReplacesTheDestinationAndKeepsItsBits)
{
    write_file(at("new"), "new contents");
    write_file(at("dest"), "old");
    chmod(at("dest").c_str(), 0604);
    // Source and destination are the same file: this counts as done and must not empty it.
    EXPECT_EQ(path_overwritefile("new", top_, "new", 0), 0);
    ASSERT_EQ(path_overwritefile("new", top_, "dest", fourcc("TEXT")), 0);
    EXPECT_EQ(read_file(at("dest")), "new contents");
    // Despite the word "renaming" in its messages, the function leaves the source in place.
    EXPECT_EQ(read_file(at("new")), "new contents");
    // The permissions are those of the file that was replaced and not those of the source.
    EXPECT_EQ(mode_of(at("dest")), 0604u);

    // Through a link: the link stays, its target gets the contents.
    write_file(at("real"), "old");
    symlink("real", at("alias").c_str());
    ASSERT_EQ(path_overwritefile("new", top_, "alias", 0), 0);
    EXPECT_TRUE(is_link(at("alias")));
    // The replacement has to happen at the link's target; done at the link's own name, it would
    // turn the link into a file.
    EXPECT_EQ(read_file(at("real")), "new contents");

    // A missing destination is made.
    ASSERT_EQ(path_overwritefile("new", top_, "made", 0), 0);
    EXPECT_EQ(read_file(at("made")), "new contents");
    // The exact set also shows that no temporary file is left from the four overwrites.
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"new", "dest", "real", "alias", "made"}));
}

TEST_F(FileOps, OverwriteRefusesAReadOnlyDestinationAndReportsAMissingSource)
{
    write_file(at("src"), "new");
    write_file(at("locked"), "old");
    // No write bit for anyone: read-only also for the superuser, for whom
    // the system would allow the write.
    chmod(at("locked").c_str(), 0444);
    PostRecorder rec;
    EXPECT_EQ(path_overwritefile("src", top_, "locked", 0), PATH_ERR_READONLY);
    EXPECT_EQ(read_file(at("locked")), "old");
    // The destination is still read-only, yet the missing source is what gets reported.
    EXPECT_EQ(path_overwritefile("missing", top_, "locked", 0), -1);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"locked: file is read-only",
                                                     "missing: error -1 renaming file"}));
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"src", "locked"}));
}

TEST_F(FileOps, OverwriteInAFolderTheUserCannotWriteNamesTheFolder)
{
    make_folder(at("dir"));
    write_file(at("dir/src"), "new");
    write_file(at("dir/dest"), "old");
    // The file itself is writable: what refuses is the folder, where the
    // replacement cannot be made, and the message says so.
    chmod(at("dir/dest").c_str(), 0666);
    chmod(at("dir/src").c_str(), 0644);
    chmod(at("dir").c_str(), 0555);
    const pathid dir = register_path(at("dir"));
    // Built before the child starts, from the registered path, which is the form the message uses.
    const std::string expected = std::string(path_indexlookup(dir)->ref.path) +
                                 ": folder is not writable";
    // The superuser may write anywhere: the refusal is checked as an
    // ordinary user in a child process.
    const std::string sandbox_root = sandbox();
    const std::string tree = root();
    const int rc = run_in_child([&] {
        if (geteuid() == 0) {
            // The ordinary user must be able to pass through the folders above the tree, else the
            // child would fail for another reason.
            chmod(sandbox_root.c_str(), 0755);
            chmod(tree.c_str(), 0755);
            // The group goes first: once the user id is given up, the right to change the group is
            // gone too.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return 3;
        }
        PostRecorder rec;
        // An expectation that fails in the child would not reach the parent, so distinct exit
        // codes tell which check failed.
        if (path_overwritefile("src", dir, "dest", 0) != PATH_ERR_READONLY)
            return 4;
        const auto texts = rec.texts();
        if (texts.size() != 1 || texts[0] != expected)
            return 5;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(at("dir/dest")), "old");
    EXPECT_EQ(names_in(at("dir")), (std::set<std::string>{"src", "dest"}));
    // The write bit is needed again for an ordinary user to clear the tree away.
    chmod(at("dir").c_str(), 0755);
}

// The new contents are written to a separate file, which then takes over the name. Another hard
// link still refers to the old file and keeps its contents, a consequence callers should know.
TEST_F(FileOps, OverwriteReplacesTheNameWrittenAndLeavesOtherHardLinksOld)
{
    write_file(at("src"), "new");
    write_file(at("dest"), "old");
    ASSERT_EQ(link(at("dest").c_str(), at("other").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(at("dest").c_str(), &before), 0);
    ASSERT_EQ(path_overwritefile("src", top_, "dest", 0), 0);
    EXPECT_EQ(read_file(at("dest")), "new");
    EXPECT_EQ(read_file(at("other")), "old");
    struct stat after {};
    ASSERT_EQ(stat(at("dest").c_str(), &after), 0);
    // A new inode number with a link count of 1 proves that the file was replaced and not written
    // in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"src", "dest", "other"}));
}

TEST_F(FileOps, OverwriteWorksForTheLongestNameLinuxAllows)
{
    // 255 bytes is the limit for one name. A temporary name made by adding something to this one
    // would be too long to create.
    const std::string longest(255, 'd');
    write_file(at("src"), "new");
    write_file(at(longest), "old");
    chmod(at(longest).c_str(), 0600);
    ASSERT_EQ(path_overwritefile("src", top_, longest.c_str(), 0), 0);
    EXPECT_EQ(read_file(at(longest)), "new");
    EXPECT_EQ(mode_of(at(longest)), 0600u);
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"src", longest}));
}

TEST_F(FileOps, AFailedOverwriteLeavesTheOldFileWhole)
{
    // 1 << 20 bytes is 1 MB, sixteen times what the child is allowed to write.
    write_file(at("big"), std::string(1 << 20, 'n'));
    write_file(at("dest"), "old contents");
    // Files may not grow past 64 KB in the child: the copy fails half way.
    const int rc = run_in_child([&] {
        // By default this signal ends the process; ignored, it lets the write return an error that
        // the function can handle.
        signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are lowered, and an ordinary process cannot raise the
        // latter again. That is why this runs in a child.
        const struct rlimit limit = {1 << 16, 1 << 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        PostRecorder rec;
        if (path_overwritefile("big", top_, "dest", 0) != -1)
            return 4;
        const auto texts = rec.texts();
        return texts.size() == 1 && texts[0] == "big: error -1 renaming file" ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(at("dest")), "old contents");
    // The half-written copy has been removed as well.
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"big", "dest"}));
}

// --- temporary files -----------------------------------------------------------------------

TEST_F(FileOps, TemporaryCopiesAreGoneAfterDeletingTemporaryFiles)
{
    write_file(at("a.kivpat"), "patch");
    pathid temp = 0;
    char name[KIV_FILENAME_BUFSIZE];
    ASSERT_EQ(path_copytotempfile(top_, "a.kivpat", &temp, name), 0);
    EXPECT_EQ(temp, path_tempfolder());
    // The name is new, a "u" with nine digits, but the suffix is kept so that the file's type can
    // still be told from it.
    EXPECT_TRUE(std::regex_match(name, std::regex("u[0-9]{9}\\.kivpat"))) << name;
    const std::string copy = std::string(path_indexlookup(temp)->ref.path) + "/" + name;
    EXPECT_EQ(read_file(copy), "patch");

    char other[KIV_FILENAME_BUFSIZE];
    pathid where = 0;
    ASSERT_EQ(path_tempfilename("...txt", other, &where), 0);
    // Only the part from the last dot on is used: "...txt" gives a name ending in ".txt".
    EXPECT_TRUE(std::regex_match(other, std::regex("u[0-9]{9}\\.txt"))) << other;
    // path_tempfilename only picks a name; the file is made here and has to be registered with
    // path_appendtempfile to be deleted later.
    write_file(std::string(path_indexlookup(where)->ref.path) + "/" + other, "y");
    path_appendtempfile(where, other);

    path_deletetempfiles();
    EXPECT_FALSE(exists(copy));
    EXPECT_FALSE(exists(std::string(path_indexlookup(where)->ref.path) + "/" + other));
    // The original of the copy is not touched by the cleanup.
    EXPECT_TRUE(exists(at("a.kivpat")));

    EXPECT_EQ(path_copytotempfile(top_, "missing", &temp, name), -1);
    // The folder is that of the temporary files even though the copy failed.
    EXPECT_EQ(temp, path_tempfolder());
}

// --- dates and sizes ----------------------------------------------------------------------------

TEST_F(FileOps, DatesAreSecondsSince1904AndSizesAreBytes)
{
    write_file(at("f"), "12345");
    struct stat st;
    ASSERT_EQ(stat(at("f").c_str(), &st), 0);
    uint64_t created = 0, modified = 0, accessed = 0, size = 0;
    ASSERT_EQ(path_getfiledatesandsize("f", top_, &created, &modified, &accessed, &size), 0);
    EXPECT_EQ(modified, uint64_t(st.st_mtime) + kiv::files::kSecondsFrom1904To1970);
    EXPECT_EQ(accessed, uint64_t(st.st_atime) + kiv::files::kSecondsFrom1904To1970);
    // More than the offset means a date after 1970, so the conversion was applied; the exact
    // creation time cannot be compared, since stat does not report it.
    EXPECT_GT(created, kiv::files::kSecondsFrom1904To1970);
    EXPECT_EQ(size, 5u);

    // Less the 2082844800 seconds from 1904 to 1970 this is 917155200 in system time. The value is
    // above 2147483647, so a signed 32-bit variable on the way would spoil it.
    const uint64_t when = 3000000000u;  // 1999
    ASSERT_EQ(path_setfilemoddate("f", top_, when), 0);
    uint64_t read_back = 0;
    ASSERT_EQ(path_getfilemoddate("f", top_, &read_back), 0);
    EXPECT_EQ(read_back, when);
    ASSERT_EQ(path_getfilesize("f", top_, &size), 0);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(path_getfilecreationdate("f", top_, &created), 0);
    EXPECT_NE(created, 0u);
    ASSERT_EQ(path_getmoddate(top_, &read_back), 0);
    EXPECT_NE(read_back, 0u);

    EXPECT_EQ(path_getfiledatesandsize("missing", top_, &created, &modified, &accessed, &size), -1);
    // The four variables held real values from the calls above; a sum of 0 shows that a failure
    // clears each of them.
    EXPECT_EQ(created + modified + accessed + size, 0u);
    EXPECT_EQ(path_getfilemoddate("missing", top_, &read_back), -1);
    EXPECT_EQ(read_back, 0u);

    fileref ref;
    ASSERT_EQ(fileref_frompath(&ref, top_, "f"), 0);
    // A record keeps the dates it was made with, and a creation date of 0 marks them as not yet
    // known.
    ref.creationdate = 0;  // asks the file system again
    // Outputs that are not wanted may be null.
    ASSERT_EQ(fileref_getdatesandsize(&ref, &modified, nullptr, nullptr, &size), 0);
    EXPECT_EQ(modified, when);
    EXPECT_EQ(size, 5u);
}

} // namespace
