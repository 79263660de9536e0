// Path identifiers, the path table, the default list, the well-known
// folders, the temporary folder, folder creation and removal, and the
// preferences folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "platform/linuxfs.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"
#include "kernel/hooks.h"

using namespace kivtest;

namespace {

// Gives an empty string when the id has no record or its reference yields no path, so a failed
// lookup shows up as a mismatch, not a crash. Id 0 stands for the first default folder, so a
// failed registration passed in here can still produce a path; that is why many tests check the id
// itself first.
std::string path_of(pathid id)
{
    // The order in the condition matters: fsref_path may only see the reference once the record is
    // known to exist. Its result serves as a yes or no, and the text is then read from the
    // reference itself.
    const pathobject *po = path_indexlookup(id);
    return po && fsref_path(&po->ref) ? std::string(po->ref.path) : std::string();
}

// Returns the folder's id, which is negative, or 0 when the path cannot be turned into a reference
// or the reference cannot be registered. With follow at 1 a symbolic link stands for the folder it
// leads to; with 0 the reference is to the link itself.
pathid register_path(const std::string &path, long follow = 1)
{
    kiv_fsref ref;
    if (fsref_frompath(path.c_str(), follow, &ref) != 0)
        return 0;
    return path_fromfsref(&ref);
}

// lstat keeps a link from being followed, so the number belongs to the name itself. A failed call
// gives 0, the value callers would see for a missing path.
ino_t inode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// "/a/b" gives "b". Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole
// string comes back. A path that ends in a slash gives an empty name.
std::string last_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// "/a/b" gives "/a", but "/a" gives an empty string rather than "/", and a string without a slash
// comes back whole. The callers pass absolute paths at least two levels deep.
std::string folder_of(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// Puts the hook table back when a test ends.
using kivtest::HookGuard;

// Restores an environment variable when a test ends.
class EnvGuard {
public:
    // The value is copied because the pointer from getenv may go stale at the next setenv. The
    // name is kept only as a pointer, so it must outlive the guard; the callers pass string
    // literals.
    explicit EnvGuard(const char *name) : name_(name)
    {
        const char *value = std::getenv(name);
        // Unset and set-but-empty are different states: without this flag the destructor would
        // turn an unset variable into an empty one.
        had_ = value != nullptr;
        if (had_)
            value_ = value;
    }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    bool had_ = false;
    std::string value_;
};

// Restores the default list when a test ends.
struct DefaultGuard {
    // Only the first entry's id is remembered, and it is put back with recursion off, so a
    // recursive list would return as a single folder.
    pathid saved = path_getdefault();
    ~DefaultGuard() { path_setdefault(saved, 0); }
};

// The paths of the default list in order, with each entry's parent path.
std::vector<std::pair<std::string, std::string>> default_list()
{
    std::vector<std::pair<std::string, std::string>> out;
    // The accessor returns the address of the head pointer, so each call reads the list as it
    // stands now. A parent of 0 becomes an empty string here instead of going through path_of,
    // because id 0 would be answered with the first default folder and a top entry would appear to
    // have a parent.
    for (const pathlink *e = *kiv::files::pathlist_default_head(); e; e = e->next)
        out.emplace_back(path_of(e->id), e->parent ? path_of(e->parent) : std::string());
    return out;
}

// --- registration ----------------------------------------------------------------

using PathTable = TreeTest;

TEST_F(PathTable, TheSameFolderTwiceGivesOneId)
{
    make_folder(at("a"));
    const pathid id = register_path(at("a"));
    // Registered ids are negative; 0 means failure, so this also rules out two failed
    // registrations comparing equal below.
    ASSERT_LT(id, 0);
    EXPECT_EQ(register_path(at("a")), id);
    EXPECT_EQ(register_path(at("a/.")), id);
    EXPECT_EQ(register_path(at("a/")), id);
    EXPECT_EQ(path_of(id), at("a"));

    // A pathobject that already carries its id answers it at once.
    pathobject po = *path_indexlookup(id);
    // The copy has its id field filled in from the record, while the object below starts with id 0
    // and only a reference. The lookup must therefore find that one by its reference, and it
    // writes the id it found into the object.
    EXPECT_EQ(pathobject_genpath_dir(&po), id);
    pathobject fresh{};
    ASSERT_EQ(fsref_frompath(at("a").c_str(), 1, &fresh.ref), 0);
    EXPECT_EQ(pathobject_lookup(&fresh), id);
    EXPECT_EQ(fresh.id, id);
}

TEST_F(PathTable, ASymbolicLinkToARegisteredFolderGivesItsId)
{
    make_folder(at("real"));
    ASSERT_EQ(symlink(at("real").c_str(), at("link").c_str()), 0);
    const pathid id = register_path(at("real"));
    EXPECT_EQ(register_path(at("link")), id);
    EXPECT_EQ(path_of(register_path(at("link"))), at("real"));

    pathobject a{}, b{};
    ASSERT_EQ(fsref_frompath(at("real").c_str(), 1, &a.ref), 0);
    ASSERT_EQ(fsref_frompath(at("link").c_str(), 1, &b.ref), 0);
    EXPECT_TRUE(pathobject_equal(&a, &b));
    EXPECT_FALSE(pathobject_equal(&a, nullptr));
    // A link taken as it is is not a folder and cannot be registered.
    EXPECT_EQ(register_path(at("link"), 0), 0);
}

TEST_F(PathTable, AFolderMadeAgainAtTheSamePathIsNewUnlessItKeptItsInode)
{
    make_folder(at("x"));
    const pathid old_id = register_path(at("x"));
    // The inode has to be read before the folder is removed. Whether the file system hands the
    // same number to the new folder is its own choice, so the test accepts both outcomes and uses
    // this value to decide which one to expect.
    const ino_t old_inode = inode_of(at("x"));
    ASSERT_EQ(rmdir(at("x").c_str()), 0);
    make_folder(at("x"));
    const pathid new_id = register_path(at("x"));
    ASSERT_LT(new_id, 0);
    if (inode_of(at("x")) == old_inode)
        EXPECT_EQ(new_id, old_id);
    else
        EXPECT_NE(new_id, old_id);
    // Slots are never cleared: the old id still has its record.
    EXPECT_EQ(path_of(old_id), at("x"));
}

// Guards against identifying folders by device and inode alone. A freed inode number can go to an
// unrelated folder, and if that counted as the same folder, the new one would be answered with the
// deleted folder's id and path.
TEST_F(PathTable, ANewFolderWithADeletedFoldersInodeIsNotThatFolder)
{
    make_folder(at("gone"));
    const pathid gone = register_path(at("gone"));
    const ino_t inode = inode_of(at("gone"));
    ASSERT_EQ(rmdir(at("gone").c_str()), 0);
    std::string reused;
    // The new folders are left in place, so each attempt holds on to its inode and the next must
    // get another one. That gives up to 200 chances of hitting the freed number.
    for (int i = 0; i < 200 && reused.empty(); ++i) {
        const std::string path = at("new" + std::to_string(i));
        make_folder(path);
        if (inode_of(path) == inode)
            reused = path;
    }
    if (reused.empty())
        GTEST_SKIP() << "the file system did not reuse the inode";
    const pathid id = register_path(reused);
    ASSERT_LT(id, 0);
    EXPECT_NE(id, gone);
    EXPECT_EQ(path_of(id), reused);
    pathobject po{};
    ASSERT_EQ(fsref_frompath(reused.c_str(), 1, &po.ref), 0);
    EXPECT_FALSE(pathobject_equal(path_indexlookup(gone), &po));
}

TEST_F(PathTable, GrowthKeepsEarlierIdsAndRecords)
{
    make_folder(at("first"));
    const pathid first = register_path(at("first"));
    // The address is kept, not a copy: code elsewhere may hold such a pointer while the table
    // grows, so growth must not move existing records.
    const pathobject *record = path_indexlookup(first);
    // More than the 1024 slots the table starts with.
    constexpr int kFolders = 1100;
    std::vector<pathid> ids;
    for (int i = 0; i < kFolders; ++i) {
        const std::string path = at("f" + std::to_string(i));
        make_folder(path);
        ids.push_back(register_path(path));
    }
    // A set drops repeats, so an equal size proves that no id was handed out twice. Repeated
    // failures would show up here too, since they would all be 0.
    EXPECT_EQ(std::set<pathid>(ids.begin(), ids.end()).size(), size_t(kFolders));
    for (int i = 0; i < kFolders; ++i)
        ASSERT_EQ(path_of(ids[i]), at("f" + std::to_string(i))) << i;
    // Compares addresses. A record with equal contents at a new place would fail, as intended.
    EXPECT_EQ(path_indexlookup(first), record);
    EXPECT_EQ(path_of(first), at("first"));
    EXPECT_EQ(register_path(at("f0")), ids[0]);
}

// Fills all but the last few slots with records of folders that exist only
// in the table (one real folder's reference with made-up inode numbers, so
// no two are equal): making 32768 real folders would dominate the test run.
// The last slots and the refusal go through real folders.
TEST_F(PathTable, RegisteringPastTheLastIdFailsWithAnError)
{
    const std::string base = at("many");
    make_folder(base);
    // Filling the table cannot be undone, so it happens in a child process and the other tests
    // keep a table with room. Each check returns its own number, so the exit code tells which step
    // failed; 0 means all passed.
    const int rc = run_in_child([&] {
        constexpr pathid kLastId = -32768;
        constexpr int kRealFolders = 8;   // registered for real before the table is full
        kiv_fsref real;
        if (fsref_frompath(base.c_str(), 1, &real) != 0)
            return 9;
        pathid made = 0;
        // Ids count down from -1. The loop ends when the id made is -32768 + 8 = -32760, which
        // leaves exactly the eight ids -32761 to -32768 for real folders. The starting value of 0
        // only lets the loop begin.
        for (uint64_t i = 0; made > kLastId + kRealFolders; ++i) {
            pathobject po{};
            po.ref = real;
            // Setting bit 63 puts the made-up numbers far above the inode numbers that ordinary
            // folders get, so the real folders registered later are not mistaken for one of these
            // records. The counter in the low bits makes each record different.
            po.ref.ino = (uint64_t{1} << 63) | i;
            made = pathobject_genpath_dir(&po);
            if (!made)
                return 8;
        }
        // Created after the fill, so it sees only what is posted while the last slots are taken
        // and the table refuses more. It stays alive through the three extra folders to show that
        // they add no second message.
        PostRecorder recorder;
        pathid last = 0;
        // Starts at -1 so that a refusal, which stores 0, can be told from a loop that ran out
        // without being refused.
        pathid failed = -1;
        // Folders "0" to "7" take the last eight ids and folder "8" is the first refused. The
        // limit of 16 only stops the loop if the refusal never comes.
        for (int i = 0; i < 2 * kRealFolders; ++i) {
            const std::string path = base + "/" + std::to_string(i);
            if (mkdir(path.c_str(), 0700) != 0)
                return 10;
            const pathid id = register_path(path);
            if (!id) {
                failed = id;
                break;
            }
            last = id;
        }
        if (last != kLastId || failed != 0) {
            std::fprintf(stderr, "last id %d, failed %d\n", last, failed);
            return 11;
        }
        // A walk of a large tree meets many more folders once the table is
        // full: each is refused, and the error is posted once, not per folder.
        for (int i = 0; i < 3; ++i) {
            const std::string path = base + "/more" + std::to_string(i);
            if (mkdir(path.c_str(), 0700) != 0)
                return 15;
            if (register_path(path) != 0)
                return 16;
        }
        const auto texts = recorder.texts();
        if (texts.size() != 1 || texts[0] != "path table is full: no more than 32768 folders") {
            std::fprintf(stderr, "posted %zu rows\n", texts.size());
            return 12;
        }
        // Nothing wrapped: the last id still names its folder, and a folder
        // registered before the table filled keeps its id.
        if (path_of(last) != base + "/" + std::to_string(kRealFolders - 1))
            return 13;
        // Folder "0" took the first id after the fill: -32768 + 8 - 1 = -32761. Finding it again
        // shows that a full table still answers for folders it already knows.
        return register_path(base + "/0") == kLastId + kRealFolders - 1 ? 0 : 14;
    });
    EXPECT_EQ(rc, 0);
}

// --- lookups and the default list ---------------------------------------------

TEST_F(PathTable, IdZeroIsTheFirstDefaultFolder)
{
    DefaultGuard guard;
    EXPECT_EQ(path_indexlookup(0), path_indexlookup(path_getdefault()));
    make_folder(at("d"));
    const pathid id = register_path(at("d"));
    path_setdefault(id, 0);
    EXPECT_EQ(path_getdefault(), id);
    EXPECT_EQ(path_indexlookup(0), path_indexlookup(id));
    // Ids that are not negative do nothing.
    path_setdefault(0, 0);
    path_setdefault(3, 0);
    EXPECT_EQ(path_getdefault(), id);

    // The head is cleared by hand, which drops the list without going through path_setdefault.
    // Doing so in a child keeps the list of the test process intact.
    EXPECT_EQ(run_in_child([] {
                  *kiv::files::pathlist_default_head() = nullptr;
                  return path_indexlookup(0) == nullptr && path_getdefault() == 0 ? 0 : 1;
              }),
              0);
}

TEST(PathLookup, PositiveAndOutOfRangeIdsGiveNothing)
{
    EXPECT_EQ(path_indexlookup(1), nullptr);
    EXPECT_EQ(path_indexlookup(1000), nullptr);
    EXPECT_EQ(path_indexlookup(32767), nullptr);
    // The answer for a bad id is the same -1 that the real root gets; only an ordinary folder
    // gives 0. A caller cannot use it to tell the two apart.
    EXPECT_EQ(path_isroot(5), -1);
    char name[KIV_PATH_BUFSIZE];
    EXPECT_EQ(path_topotentialname(7, nullptr, name, 0), -1);
}

TEST(PathLookup, AnEmptySlotIsReportedInTheSystemLog)
{
    // Begins at 1 because id 0 stands for the default folder. The failing lookup that ends the
    // search is itself reported, so the recorder is created only after the loop; otherwise two
    // lines would be counted.
    long slot = 1;
    while (slot < 32768 && path_indexlookup(pathid(-slot)))
        ++slot;
    PostRecorder recorder;
    EXPECT_EQ(path_indexlookup(pathid(-slot)), nullptr);
    const auto lines = recorder.syslog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "path_indexlookup: NULL pointer at " + std::to_string(slot));
}

TEST_F(PathTable, ARecursiveDefaultListHoldsEachSubFolderOnce)
{
    // The tree mixes folders that belong in the list with entries that must stay out: a hidden
    // folder, a "patch.kvo" folder together with its contents, and a plain file. The links "loop"
    // and "up" lead back to folders above them, so following them would add duplicates or never
    // end, and "dangling" leads nowhere.
    DefaultGuard guard;
    make_folder(at("top/a/a1"));
    make_folder(at("top/b"));
    make_folder(at("top/.hidden"));
    make_folder(at("top/patch.kvo/inner"));
    write_file(at("top/file"));
    ASSERT_EQ(symlink(at("top").c_str(), at("top/loop").c_str()), 0);
    ASSERT_EQ(symlink(at("top/a").c_str(), at("top/a/up").c_str()), 0);
    ASSERT_EQ(symlink(at("elsewhere").c_str(), at("top/dangling").c_str()), 0);
    const pathid top = register_path(at("top"));

    path_setdefault(top, 1);
    const auto list = default_list();
    std::set<std::string> paths;
    for (const auto &entry : list)
        paths.insert(entry.first);
    EXPECT_EQ(paths, (std::set<std::string>{at("top"), at("top/a"), at("top/a/a1"), at("top/b")}));
    // The set above would hide repeats; the length of the list itself shows that each of the four
    // folders has one entry.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].first, at("top"));
    EXPECT_EQ(list[0].second, "");
    for (const auto &entry : list) {
        if (entry.first == at("top/a/a1")) {
            EXPECT_EQ(entry.second, at("top/a"));
        } else if (entry.first != at("top")) {
            EXPECT_EQ(entry.second, at("top"));
        }
    }
    // A folder's entry comes before its sub-folders'.
    size_t a = 0, a1 = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].first == at("top/a"))
            a = i;
        if (list[i].first == at("top/a/a1"))
            a1 = i;
    }
    EXPECT_LT(a, a1);
    const pathlink *head = *kiv::files::pathlist_default_head();
    EXPECT_EQ(head->recursive, 1);
    // All entries carry the id the list was built from, not their direct parent, so an entry can
    // be traced back to the call that added it.
    for (const pathlink *e = head; e; e = e->next)
        EXPECT_EQ(e->root, top);

    // Setting the default replaces the whole list, so without recursion the three sub-folder
    // entries disappear.
    path_setdefault(top, 0);
    EXPECT_EQ(default_list().size(), 1u);

    PostRecorder recorder;
    // A recursive walk from "/" would take in the whole file system, so it is refused. The refusal
    // leaves the list empty rather than keeping the previous one, which is why the default id is 0
    // afterwards.
    path_setdefault(register_path("/"), 1);
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"cannot build search path from root directory"});
    EXPECT_EQ(path_getdefault(), 0);
}

// --- folders and their names ---------------------------------------------------

TEST_F(PathTable, SubFoldersAreSingleComponents)
{
    HookGuard hooks;
    make_folder(at("top/a/a1"));
    write_file(at("top/file"));
    ASSERT_EQ(symlink(at("top/a").c_str(), at("top/link").c_str()), 0);
    const pathid top = register_path(at("top"));
    pathid id = 0;
    ASSERT_EQ(path_getpath(top, "a", &id), 0);
    EXPECT_EQ(path_of(id), at("top/a"));

    // "a/a1" exists but has two components, and "file" exists but is not a folder, so these fail
    // for different reasons than "missing" does. The value 7 can never be a folder's id, and
    // finding it unchanged shows that a failure leaves the output alone.
    for (const char *name : {"..", ".", "", "a/a1", "file", "missing"}) {
        pathid out = 7;
        EXPECT_EQ(path_getpath(top, name, &out), -1) << name;
        EXPECT_EQ(out, 7) << name;
    }
    pathid through_link = 0;
    ASSERT_EQ(path_getpath(top, "link", &through_link), 0);
    EXPECT_EQ(through_link, id);
    // With this hook answering 0, links are not resolved, and the name that worked a moment ago is
    // refused. The guard at the top puts the hook back for later tests.
    g_kiv_hooks.pref_resolvealiases = [] { return 0L; };
    EXPECT_EQ(path_getpath(top, "link", &through_link), -1);
}

TEST_F(PathTable, NamesAndParents)
{
    make_folder(at("top/a"));
    const pathid top = register_path(at("top"));
    const pathid a = register_path(at("top/a"));
    char name[KIV_FILENAME_BUFSIZE];
    pathid parent = 0;
    ASSERT_EQ(path_getname(a, name, &parent), 0);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(parent, top);
    EXPECT_EQ(path_isroot(a), 0);

    const pathid root = register_path("/");
    ASSERT_EQ(path_getname(root, name, &parent), 0);
    EXPECT_STREQ(name, "Root");
    // The root is its own parent, so code that climbs by parent ids must stop by asking
    // path_isroot and not wait for a parent of 0.
    EXPECT_EQ(parent, root);
    EXPECT_EQ(path_isroot(root), -1);
    EXPECT_EQ(path_getname(42, name, &parent), -1);

    fileref item{};
    write_file(at("top/a/f.txt"));
    ASSERT_EQ(fileref_fromstring(&item, at("top/a/f.txt").c_str()), 0);
    // Parsing the string splits off the name but leaves the parent unset. The id is looked up on
    // the first request for the parent and then stored in the item.
    EXPECT_EQ(item.parent, 0);
    EXPECT_EQ(fileref_getparentpath(&item), a);
    EXPECT_EQ(item.parent, a);
    EXPECT_STREQ(item.name->name, "f.txt");
}

// --- well-known folders ----------------------------------------------------------

TEST(WellKnownFolders, TheApplicationFolderHoldsTheExecutable)
{
    const std::string exe = canonical("/proc/self/exe");
    EXPECT_EQ(path_of(path_getapppath()), folder_of(exe));
    EXPECT_EQ(path_of(g_kiv_path), folder_of(exe));
    EXPECT_EQ(path_resourcespath(), path_getapppath());
    // Next to the test programs there is neither "Vmr" nor "resources".
    EXPECT_EQ(path_getsupportpath(), path_getapppath());
}

TEST(WellKnownFolders, HomeDocumentsAndSharedFoldersFollowXdg)
{
    const std::string home = canonical(std::getenv("HOME"));
    EXPECT_EQ(path_of(path_userfolder()), home);
    pathobject po{};
    ASSERT_EQ(pathobject_userfolder(&po), 0);
    EXPECT_EQ(std::string(po.ref.path), home);

    // Looking makes nothing: the Documents folder and Kiv's folders in it
    // are made by the first save there.
    kiv::platform::remove_tree(home + "/Documents");
    EXPECT_EQ(path_userdocfolder(), 0);
    EXPECT_EQ(path_userkivfolder(), 0);
    EXPECT_FALSE(std::filesystem::exists(home + "/Documents"));
    make_folder(home + "/Documents");
    EXPECT_EQ(path_of(path_userdocfolder()), home + "/Documents");
    EXPECT_EQ(path_userkivfolder(), 0);
    make_folder(home + "/Documents/Kiv");
    EXPECT_EQ(path_of(path_userkivfolder()), home + "/Documents/Kiv");

    const std::string data = canonical(std::getenv("XDG_DATA_HOME"));
    kiv::platform::remove_tree(data + "/kiv");
    EXPECT_EQ(path_appsupport_vmrfolder(), 0);
    make_folder(data + "/kiv");
    EXPECT_EQ(path_of(path_appsupport_vmrfolder()), data + "/kiv");

    // The shared folder is "kiv" in the first data folder that has one.
    const std::string shared = canonical(std::getenv("XDG_DATA_DIRS"));
    make_folder(shared + "/kiv");
    EnvGuard dirs("XDG_DATA_DIRS");
    // The first entry does not exist, the second is not absolute, and the third ends in a slash.
    // The search must pass over the first two and join the third without doubling the slash.
    setenv("XDG_DATA_DIRS", ("/nonexistent:relative:" + shared + "/").c_str(), 1);
    const pathid system = path_systemkivfolder();
    EXPECT_EQ(path_of(system), shared + "/kiv");
    // The first answer is kept.
    setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    EXPECT_EQ(path_systemkivfolder(), system);
}

TEST(WellKnownFolders, TheDesktopComesFromUserDirsThenTheEnvironment)
{
    EnvGuard env("XDG_DESKTOP_DIR");
    const std::string home = canonical(std::getenv("HOME"));
    const std::string dirs = std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs";
    make_folder(home + "/Desktop");
    make_folder(home + "/Schreibtisch");
    make_folder(home + "/env-desk");
    make_folder(home + "/abs-desk");

    // With neither a user-dirs file nor the variable, the answer falls back to "Desktop" in the
    // home folder. The steps that follow add the variable and then the file, each of which takes
    // precedence over what came before.
    unsetenv("XDG_DESKTOP_DIR");
    EXPECT_EQ(path_of(path_desktopfolder()), home + "/Desktop");
    setenv("XDG_DESKTOP_DIR", (home + "/env-desk").c_str(), 1);
    EXPECT_EQ(path_of(path_desktopfolder()), home + "/env-desk");

    struct Case {
        std::string line;
        std::string expected;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", home + "/Schreibtisch"},
        {"  XDG_DESKTOP_DIR=\"" + home + "/abs-desk\"", home + "/abs-desk"},
        // Not a usable value: the environment decides.
        {"XDG_DESKTOP_DIR=\"relative/desk\"", home + "/env-desk"},
        {"XDG_DESKTOP_DIR=$HOME/Schreibtisch", home + "/env-desk"},
        {"# XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", home + "/env-desk"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Schreibtisch\"", home + "/env-desk"},
    };
    // The variable stays at "env-desk" throughout, so any line that is passed over shows as that
    // folder. The accepted forms are a quoted value that begins with $HOME or is absolute, with
    // leading spaces allowed; a relative or unquoted value, a comment or another key does not
    // count. Rewriting the file between calls works because it is read on each request.
    for (const Case &c : cases) {
        write_file(dirs, c.line + "\n");
        EXPECT_EQ(path_of(path_desktopfolder()), c.expected) << c.line;
    }
    // A later line wins, as when the shell reads the file.
    write_file(dirs, "XDG_DESKTOP_DIR=\"$HOME/abs-desk\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(path_of(path_desktopfolder()), home + "/Schreibtisch");
    // Leaving the file behind would decide the desktop folder for whatever runs later in the same
    // sandbox.
    unlink(dirs.c_str());
}

TEST(WellKnownFolders, TheBootVolumeIsRootAndHookSymbolsAreBound)
{
    char name[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_nameconform("/a", name, PATH_STYLE_OWN, PATH_TYPE_ABSOLUTE), 0);
    EXPECT_STREQ(name, "Root:/a");
    // The first symbol holds the address of the function, the second the address of the list's
    // head pointer. Because that is not the first entry itself, the binding stays right when the
    // list is replaced.
    EXPECT_EQ(gensym("##temppath##")->thing, reinterpret_cast<void *>(&path_tempfolder));
    EXPECT_EQ(gensym("__pathlist_default__")->thing,
              static_cast<void *>(kiv::files::pathlist_default_head()));
}

TEST(WellKnownFolders, TheStandaloneFlagAddsToTheVersion)
{
    const long saved = g_kiv_singleplay;
    g_kiv_singleplay = 0;
    const short plain = get_kivversion();
    EXPECT_NE(plain, 0);
    // The flag's bit must be clear in the plain version; only then is adding 0x4000 the same as
    // setting that bit. For example 0x0812 would become 0x4812.
    EXPECT_EQ(plain & 0x4000, 0);
    g_kiv_singleplay = 1;
    EXPECT_EQ(get_kivversion(), plain + 0x4000);
    g_kiv_singleplay = saved;
    get_kivversion();
}

// --- the full application -------------------------------------------------------

TEST_F(PathTable, TheFullApplicationIsAnExecutableNamedKiv)
{
    write_file(at("Kiv"));
    chmod(at("Kiv").c_str(), 0755);
    write_file(at("kiv-data"));
    make_folder(at("lower"));
    write_file(at("lower/kiv"));
    chmod(at("lower/kiv").c_str(), 0700);
    // The name matches as "Kiv" or "kiv", and a leading "Root:" volume is accepted. The owner's
    // execute permission is needed as well: "plain/Kiv" has the right name but was written without
    // it.
    EXPECT_EQ(path_qdv_appl_iskiv(at("Kiv").c_str()), 1);
    EXPECT_EQ(path_qdv_appl_iskiv(("Root:" + at("lower/kiv")).c_str()), 1);
    EXPECT_EQ(path_qdv_appl_iskiv(at("kiv-data").c_str()), 0);
    make_folder(at("plain"));
    write_file(at("plain/Kiv"));
    EXPECT_EQ(path_qdv_appl_iskiv(at("plain/Kiv").c_str()), 0);
    EXPECT_EQ(path_qdv_appl_iskiv(at("missing/Kiv").c_str()), 0);
}

TEST(FullApplication, ATestProgramIsNotTheFullApplication)
{
    const std::string exe = canonical("/proc/self/exe");
    PostRecorder recorder;
    pathobject po{};
    // The application is not found, so one line goes to the system log, yet the object is still
    // filled in with the folder of the running executable. Callers get a usable folder either way.
    path_qdv_apppath(&po);
    ASSERT_TRUE(fsref_isvalid(&po.ref));
    EXPECT_EQ(std::string(po.ref.path), folder_of(exe));
    const auto lines = recorder.syslog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Could not locate the Kiv executable. The Kiv installation is probably broken.\n");
    char name[KIV_PATH_BUFSIZE];
    ASSERT_EQ(path_qdv_getapppath(name), 0);
    EXPECT_EQ(std::string(name), "Root:" + exe);
}

// --- the application object's "sendapppath" ------------------------------------

std::string g_received;

// Takes any message and keeps only its selector, since the path arrives as the message name and
// not as an argument. A global carries it out because the test has no other way to see what the
// method received.
void *receive_anything(object *, symbol *s, long, atom *)
{
    g_received = s->name;
    return nullptr;
}

TEST(SendAppPath, SendsTheApplicationFolderAsASelector)
{
    // The static makes the class once per process, so repeating the test does not register the
    // same class name twice.
    static kivclass *c = [] {
        kivclass *k = class_new("pathtest_receiver", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_addmethod(k, kiv::as_method(receive_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *receiver = object_alloc(c);
    ASSERT_NE(receiver, nullptr);
    symbol *s = gensym("pathtest_apppath");
    // The target is found through the symbol's thing, so binding the object here is what makes it
    // the receiver.
    s->thing = receiver;
    g_received.clear();
    path_sendapppath(nullptr, s);
    EXPECT_EQ(g_received, "Root:" + folder_of(canonical("/proc/self/exe")) + "/");
    // An unbound symbol must lead to no message at all. Clearing the binding also matters for the
    // end of the test: the symbol outlives the object, and would otherwise point at freed memory.
    s->thing = nullptr;
    g_received.clear();
    path_sendapppath(nullptr, s);
    EXPECT_EQ(g_received, "");
    object_free(receiver);
}

// --- the temporary folder ------------------------------------------------------

std::string temp_parent()
{
    return canonical(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/kiv");
}

TEST(TempFolder, IsThisProcesssOwnLockedSubFolder)
{
    const pathid id = path_tempfolder();
    ASSERT_LT(id, 0);
    EXPECT_EQ(path_tempfolder(), id);
    const std::string folder = path_of(id);
    EXPECT_EQ(last_name(folder), std::to_string(getpid()));
    EXPECT_EQ(folder_of(folder), temp_parent());
    struct stat st;
    ASSERT_EQ(stat(folder_of(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // flock belongs to the open file description, so opening the file again conflicts with the
    // lock already held, even inside the same process. LOCK_NB turns that into an immediate
    // EWOULDBLOCK; without it the test would wait for itself forever. Closing this descriptor does
    // not release the other lock.
    const int fd = open((folder + "/.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);

    pathobject po{};
    ASSERT_EQ(pathobject_tempfolder(&po), 0);
    EXPECT_EQ(po.id, id);
    EXPECT_EQ(pathobject_tempfolder(nullptr), -1);
}

// The folder all of this user's processes share is "kiv" in the runtime
// folder, else "kiv-<uid>" in the system temporary folder: never in the
// configuration folder, which may be shared between machines.
TEST(TempFolder, LivesInTheRuntimeFolderElseTheSystemTemporaryFolder)
{
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string tmp = std::getenv("TMPDIR");
    struct Case {
        const char *runtime;   // null: unset
        std::string parent;
    } cases[] = {
        {runtime.c_str(), runtime + "/kiv"},
        {nullptr, tmp + "/kiv-" + std::to_string(getuid())},
        {"relative/runtime", tmp + "/kiv-" + std::to_string(getuid())},   // not absolute: ignored
    };
    for (const Case &c : cases) {
        // A process keeps the temporary folder it was first given, so each environment needs a
        // fresh process to be tried out.
        const int rc = run_in_child([&] {
            if (c.runtime)
                setenv("XDG_RUNTIME_DIR", c.runtime, 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            const std::string folder = path_of(path_tempfolder());
            // The comparison comes before the removal below, because the parent must still exist
            // to be resolved to its canonical path.
            if (folder_of(folder) != canonical(c.parent) ||
                last_name(folder) != std::to_string(getpid())) {
                std::fprintf(stderr, "got %s\n", folder.c_str());
                return 1;
            }
            path_removetempfolder();
            return 0;
        });
        EXPECT_EQ(rc, 0) << (c.runtime ? c.runtime : "(unset)");
    }
    EXPECT_FALSE(exists(tmp + "/kiv-" + std::to_string(getuid())));
}

// Shutdown takes the process's folder with its lock; the shared folder
// goes with the last process out, and a process still running keeps it.
TEST(TempFolder, RemovingItTakesTheLockAndTheSharedFolderWithTheLastProcess)
{
    const std::string tmp = std::getenv("TMPDIR");
    const std::string shared = tmp + "/kiv-" + std::to_string(getuid());
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another process runs" : "the last process");
        const int rc = run_in_child([&] {
            unsetenv("XDG_RUNTIME_DIR");
            std::unique_ptr<LockHolder> holder;
            // Taken before the process asks for its own folder, so the shared folder already
            // contains a locked sub-folder when the removal later decides whether it may go.
            if (another)
                holder = std::make_unique<LockHolder>(shared + "/99999993");
            const std::string folder = path_of(path_tempfolder());
            if (folder.empty() || !exists(folder + "/.lock"))
                return 1;
            write_file(folder + "/inside");
            path_removetempfolder();
            if (exists(folder))
                return 2;
            // The shared folder should remain exactly when another process holds a lock in it, so
            // in both rounds its existence must equal the flag.
            if (exists(shared) != another)
                return 3;
            // The next request makes a new one.
            const std::string again = path_of(path_tempfolder());
            if (again.empty() || !exists(again + "/.lock"))
                return 4;
            path_removetempfolder();
            return 0;
        });
        EXPECT_EQ(rc, 0);
        // In the first round the shared folder survives on purpose, and the second round must not
        // start with its leftovers.
        kiv::platform::remove_tree(shared);
    }
}

TEST(TempFolder, ASecondProcessCleansUpOnlyWhatNoRunningProcessHolds)
{
    // Asked for before the child exists, so the child begins with this process's folder already
    // remembered in its memory. It must notice that it is another process and make a folder of its
    // own, which the check against this path confirms.
    const std::string mine = path_of(path_tempfolder());
    const std::string parent = temp_parent();
    // Left by processes that are gone: one with its (unlocked) lock file and
    // contents, one that never got a lock file.
    make_folder(parent + "/99999991/deep/er");
    write_file(parent + "/99999991/.lock", "");
    write_file(parent + "/99999991/deep/er/file");
    make_folder(parent + "/stale");
    write_file(parent + "/stray-file");
    // Held by another running process.
    LockHolder holder(parent + "/99999992");
    ASSERT_TRUE(holder.held());

    std::string child_folder;
    // Variables changed in the child are lost when it ends; the exit code carries only a number,
    // so the folder's name comes back through a pipe. One path fits in the pipe's buffer, so the
    // child can finish writing before anyone reads.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const int rc = run_in_child([&] {
        close(pipefd[0]);
        const std::string folder = path_of(path_tempfolder());
        (void)!write(pipefd[1], folder.c_str(), folder.size());
        close(pipefd[1]);
        if (folder.empty() || folder == mine || last_name(folder) != std::to_string(getpid()))
            return 1;
        // A folder without a lock file is not Kiv's: it is left alone.
        if (exists(parent + "/99999991") || !exists(parent + "/stale"))
            return 2;
        if (!exists(mine + "/.lock") || !exists(parent + "/99999992/.lock") ||
            !exists(parent + "/stray-file"))
            return 3;
        return 0;
    });
    // The parent's own write end must be closed before reading. As long as it is open, a read from
    // an empty pipe would wait instead of reporting the end.
    close(pipefd[1]);
    char buffer[KIV_PATH_BUFSIZE] = {};
    const ssize_t n = read(pipefd[0], buffer, sizeof buffer - 1);
    close(pipefd[0]);
    EXPECT_EQ(rc, 0);
    ASSERT_GT(n, 0);
    child_folder = std::string(buffer, size_t(n));

    // The child has ended: its folder stays until the next process starts.
    EXPECT_TRUE(exists(child_folder));
    EXPECT_TRUE(exists(mine));
    // Only the start of another process triggers the cleaning. Its run removes the ended child's
    // unlocked folder while the two folders whose locks are still held stay.
    EXPECT_EQ(run_in_child([] { return path_tempfolder() ? 0 : 1; }), 0);
    EXPECT_FALSE(exists(child_folder));
    EXPECT_TRUE(exists(mine));
    EXPECT_TRUE(exists(parent + "/99999992"));
}

TEST(TempFolder, WithTheLocalSettingOffAPrivateFolderIsMadeUnderTmpdir)
{
    const std::string tmp = canonical(std::getenv("TMPDIR"));
    std::string folder;
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const int rc = run_in_child([&] {
        // Changed only in the child's copy of the hook table, so nothing has to be put back here.
        g_kiv_hooks.pref_localtempfolder = [] { return 0L; };
        const std::string made = path_of(path_tempfolder());
        (void)!write(pipefd[1], made.c_str(), made.size());
        return made.empty() ? 1 : 0;
    });
    close(pipefd[1]);
    char buffer[KIV_PATH_BUFSIZE] = {};
    const ssize_t n = read(pipefd[0], buffer, sizeof buffer - 1);
    close(pipefd[0]);
    ASSERT_EQ(rc, 0);
    folder = std::string(buffer, size_t(n > 0 ? n : 0));
    EXPECT_EQ(folder_of(folder), tmp);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    // The full name is 14 characters: 8 for "kiv-tmp-" and 6 for the unique ending.
    EXPECT_EQ(last_name(folder).rfind("kiv-tmp-", 0), 0u) << folder;
    EXPECT_EQ(last_name(folder).size(), std::string("kiv-tmp-XXXXXX").size());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The child leaves its folder behind when it ends, which is what allowed its mode to be
    // checked above, so the parent has to remove it.
    kiv::platform::remove_tree(folder);
}

// --- folder creation and removal -------------------------------------------------

TEST_F(PathTable, CreateFolderKeepsAndCreateNewFolderEmpties)
{
    const pathid top = register_path(root());
    pathid made = 0;
    ASSERT_EQ(path_createfolder(top, "new", &made), 0);
    EXPECT_EQ(path_of(made), at("new"));
    write_file(at("new/inside"));
    pathid again = 0;
    ASSERT_EQ(path_createfolder(top, "new", &again), 0);
    EXPECT_EQ(again, made);
    EXPECT_TRUE(exists(at("new/inside")));

    pathid fresh = 0;
    ASSERT_EQ(path_createnewfolder(top, "new", &fresh), 0);
    EXPECT_EQ(path_of(fresh), at("new"));
    EXPECT_FALSE(exists(at("new/inside")));

    // A file in the way is not a folder, unless forced away.
    write_file(at("plain"));
    EXPECT_EQ(path_createfolder(top, "plain", &made), -1);
    // The last argument forces the creation: whatever holds the name is removed first, and a plain
    // file gives way to a folder.
    ASSERT_EQ(path_docreatefolder(top, "plain", &made, 1), 0);
    EXPECT_EQ(path_of(made), at("plain"));
}

TEST_F(PathTable, FolderNamesMustBeSingleComponents)
{
    // The "keep" files lie exactly where a name with several components or "../" would lead from
    // "sub". If such a name were ever accepted for deletion, one of them would be gone at the
    // checks below.
    make_folder(at("top/sub/deep"));
    write_file(at("top/sub/deep/keep"));
    write_file(at("top/keep"));
    const pathid sub = register_path(at("top/sub"));
    for (const char *name : {"deep/x", ".", "..", ""}) {
        pathid out = 5;
        EXPECT_EQ(path_createfolder(sub, name, &out), -1) << name;
        EXPECT_EQ(path_createnewfolder(sub, name, &out), -1) << name;
        EXPECT_EQ(path_docreatefolder(sub, name, &out, 1), -1) << name;
        EXPECT_EQ(out, 5) << name;
    }
    for (const char *name : {"deep/keep", ".", "..", "../keep"})
        EXPECT_EQ(path_deletefolder(sub, name), -1) << name;
    EXPECT_TRUE(exists(at("top/sub/deep/keep")));
    EXPECT_TRUE(exists(at("top/keep")));
    // ':' and '\' are characters of a Linux name, not separators.
    for (const char *name : {"a:b", "a\\b"}) {
        pathid out = 0;
        EXPECT_EQ(path_createfolder(sub, name, &out), 0) << name;
        EXPECT_EQ(path_of(out), at(std::string("top/sub/") + name)) << name;
        EXPECT_EQ(path_deletefolder(sub, name), 0) << name;
        EXPECT_FALSE(exists(at(std::string("top/sub/") + name))) << name;
    }
}

TEST_F(PathTable, DeleteFolderRemovesLinksNotWhatTheyLeadTo)
{
    make_folder(at("outside/kept"));
    write_file(at("outside/kept/file"));
    make_folder(at("top/victim/readonly/inner"));
    write_file(at("top/victim/readonly/inner/file"));
    // The name contains a quote, a command substitution and backticks. If the removal passed names
    // through a shell, it would create a file "pwned", which the checks below look for beside the
    // folder and in the working directory.
    write_file(at("top/victim/\"$(touch pwned)`x`'.txt"));
    ASSERT_EQ(symlink(at("outside").c_str(), at("top/victim/link").c_str()), 0);
    ASSERT_EQ(symlink(at("outside/kept/file").c_str(), at("top/victim/filelink").c_str()), 0);
    // Mode 0500 lacks write permission, and without it an ordinary user cannot remove a folder's
    // entries. The deletion has to restore the permission at both levels before it can empty them.
    chmod(at("top/victim/readonly/inner").c_str(), 0500);
    chmod(at("top/victim/readonly").c_str(), 0500);
    const pathid top = register_path(at("top"));

    EXPECT_EQ(path_deletefolder(top, "victim"), 0);
    EXPECT_FALSE(exists(at("top/victim")));
    EXPECT_TRUE(exists(at("outside/kept/file")));
    EXPECT_FALSE(exists(at("top/pwned")));
    EXPECT_FALSE(exists("pwned"));
    // A folder that is not there already is the wanted result, so deleting it counts as success.
    EXPECT_EQ(path_deletefolder(top, "never-there"), 0);

    // A link named directly is removed as a link.
    ASSERT_EQ(symlink(at("outside").c_str(), at("top/direct").c_str()), 0);
    EXPECT_EQ(path_deletefolder(top, "direct"), 0);
    EXPECT_FALSE(exists(at("top/direct")));
    EXPECT_TRUE(exists(at("outside/kept/file")));

    // Without a name the folder itself goes.
    make_folder(at("top/self/x"));
    const pathid self = register_path(at("top/self"));
    EXPECT_EQ(path_deletefolder(self, nullptr), 0);
    EXPECT_FALSE(exists(at("top/self")));
    EXPECT_TRUE(exists(at("top")));
}

TEST_F(PathTable, ForcingAFolderOverALinkReplacesTheLinkOnly)
{
    make_folder(at("target"));
    write_file(at("target/file"));
    make_folder(at("top"));
    ASSERT_EQ(symlink(at("target").c_str(), at("top/link").c_str()), 0);
    const pathid top = register_path(at("top"));
    pathid out = 0;
    // Plain creation accepts a link that leads to a folder and answers with the target's id.
    // Asking for a new folder instead removes the link and makes a real folder under its name,
    // leaving the target's contents alone.
    ASSERT_EQ(path_createfolder(top, "link", &out), 0);
    EXPECT_EQ(path_of(out), at("target"));
    ASSERT_EQ(path_createnewfolder(top, "link", &out), 0);
    EXPECT_EQ(path_of(out), at("top/link"));
    struct stat st;
    // lstat looks at the name itself; stat would also report a folder if the link were still
    // there.
    ASSERT_EQ(lstat(at("top/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(exists(at("target/file")));
}

// --- the preferences folder ------------------------------------------------------

TEST(PreferencesFolder, IsKivsFolderInTheConfigurationFolder)
{
    const std::string config = canonical(std::getenv("XDG_CONFIG_HOME"));
    pathid id = 0;
    // An empty name, like a null one, asks for the preferences folder itself. The second argument
    // says whether a missing folder may be made; with 0 the call fails and leaves the disk as it
    // was.
    ASSERT_EQ(preferences_path("", 1, &id), 0);
    EXPECT_EQ(path_of(id), config + "/kiv");
    pathid same = 0;
    ASSERT_EQ(preferences_path(nullptr, 0, &same), 0);
    EXPECT_EQ(same, id);

    kiv::platform::remove_tree(config + "/kiv/History");
    pathid sub = 0;
    EXPECT_NE(preferences_path("History", 0, &sub), 0);
    EXPECT_FALSE(exists(config + "/kiv/History"));
    ASSERT_EQ(preferences_path("History", 1, &sub), 0);
    EXPECT_EQ(path_of(sub), config + "/kiv/History");
    struct stat st;
    ASSERT_EQ(stat((config + "/kiv/History").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    for (const char *name : {"..", "../escape", "a/b"}) {
        pathid out = 3;
        EXPECT_NE(preferences_path(name, 1, &out), 0) << name;
        EXPECT_EQ(out, 3) << name;
    }
    EXPECT_FALSE(exists(config + "/escape"));
}

// Caches have a folder of their own, outside the configuration folder.
TEST(PreferencesFolder, CachesGoToKivsFolderInTheCacheFolder)
{
    // Not the sandbox's own cache folder, which this program's cache index
    // uses.
    const std::string elsewhere = kivtest::sandbox() + "/cache-elsewhere";
    struct Case {
        const char *cache;   // null: unset
        std::string folder;
    } cases[] = {
        {elsewhere.c_str(), elsewhere + "/kiv"},
        {nullptr, std::string(std::getenv("HOME")) + "/.cache/kiv"},
        {"relative/cache", std::string(std::getenv("HOME")) + "/.cache/kiv"},
    };
    for (const Case &c : cases) {
        // Declared inside the loop, so the variable is restored after each case. The table's
        // default paths use HOME, so changing this variable does not affect them.
        EnvGuard env("XDG_CACHE_HOME");
        if (c.cache)
            setenv("XDG_CACHE_HOME", std::string(c.cache).c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        // Removing the folder first is what makes the call without creation fail, and it shows
        // that the next call really makes the folder and does not just find it.
        kiv::platform::remove_tree(c.folder);
        pathid id = 0;
        EXPECT_NE(preferences_cachepath(0, &id), 0) << c.folder;
        ASSERT_EQ(preferences_cachepath(1, &id), 0) << c.folder;
        EXPECT_EQ(path_of(id), canonical(c.folder));
    }
}

// Asked again, a well-known folder is the one its name leads to now: a
// link put in the place of the old folder, or a folder made anew there, is
// not answered with the old folder's path id.
TEST(PreferencesFolder, AFolderPutInItsPlaceIsFoundAgain)
{
    EnvGuard config("XDG_CONFIG_HOME");
    EnvGuard documents("XDG_DOCUMENTS_DIR");
    const std::string root = canonical(kivtest::sandbox()) + "/moved";
    struct Case {
        const char *what;
        std::string folder;   // where the getter's folder is
        pathid (*get)();      // 0 when there is none
    } cases[] = {
        {"preferences", root + "/config/kiv/Logs",
         [] {
             pathid id = 0;
             return preferences_path("Logs", 0, &id) == 0 ? id : pathid(0);
         }},
        {"documents", root + "/documents", [] { return path_userdocfolder(); }},
    };
    for (const Case &c : cases) {
        kiv::platform::remove_tree(root);
        make_folder(root + "/config/kiv");
        make_folder(c.folder);
        make_folder(root + "/elsewhere");
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        const pathid first = c.get();
        ASSERT_NE(first, 0) << c.what;
        EXPECT_EQ(path_of(first), c.folder) << c.what;
        EXPECT_EQ(c.get(), first) << c.what;

        // The old folder is moved aside rather than deleted. It keeps its inode in use, so the
        // folder made later at the same place cannot receive that number and be taken for the old
        // one; this makes the final check on differing ids dependable.
        ASSERT_EQ(rename(c.folder.c_str(), (root + "/old").c_str()), 0) << c.what;
        ASSERT_EQ(symlink((root + "/elsewhere").c_str(), c.folder.c_str()), 0) << c.what;
        const pathid linked = c.get();
        ASSERT_NE(linked, 0) << c.what;
        // The id belongs to the folder behind the link, not to the name that was asked for.
        EXPECT_EQ(path_of(linked), root + "/elsewhere") << c.what;

        ASSERT_EQ(unlink(c.folder.c_str()), 0) << c.what;
        make_folder(c.folder);
        const pathid anew = c.get();
        ASSERT_NE(anew, 0) << c.what;
        EXPECT_EQ(path_of(anew), c.folder) << c.what;
        // Another folder, with a path id of its own.
        EXPECT_NE(anew, first) << c.what;
    }
    kiv::platform::remove_tree(root);
}

TEST(PreferencesFolder, ARelativeConfigurationVariableIsIgnored)
{
    EnvGuard env("XDG_CONFIG_HOME");
    const std::string home = canonical(std::getenv("HOME"));
    // A relative value would depend on the working directory, so it is treated as if the variable
    // were not set and ".config" in the home folder is used. Unsetting the variable below must
    // therefore lead to the same id.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    pathid id = 0;
    ASSERT_EQ(preferences_path("", 1, &id), 0);
    EXPECT_EQ(path_of(id), home + "/.config/kiv");
    unsetenv("XDG_CONFIG_HOME");
    pathid same = 0;
    ASSERT_EQ(preferences_path("", 0, &same), 0);
    EXPECT_EQ(same, id);
}

} // namespace
