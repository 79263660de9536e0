// The Linux layer under the file layer: references, folder removal, the
// per-process temporary folder, and the XDG folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/files_fixture.h"
#include "platform/linuxfs.h"
#include "support/kernel_fixture.h"

using namespace kivtest;
namespace plat = kiv::platform;

namespace {

// The records that embed a reference keep the original layout.
static_assert(sizeof(kiv_fsref) == KIV_FSREF_SIZE);
// Adding or widening a member breaks the build here, before code that relies on the size can run.
static_assert(sizeof(pathlink) == 24);

using References = TreeTest;

TEST_F(References, AreCanonicalPathsWithDeviceAndInode)
{
    make_folder(at("a/b"));
    kiv_fsref ref;
    // The path takes a detour with ".", ".." and a doubled final '/', and the reference must still
    // hold the plain path to the folder.
    ASSERT_EQ(fsref_frompath(at("a/./b/../b//").c_str(), 1, &ref), 0);
    EXPECT_STREQ(fsref_path(&ref), at("a/b").c_str());
    EXPECT_TRUE(fsref_isfolder(&ref));
    struct stat st;
    ASSERT_EQ(stat(at("a/b").c_str(), &st), 0);
    EXPECT_EQ(ref.dev, uint64_t(st.st_dev));
    EXPECT_EQ(ref.ino, uint64_t(st.st_ino));
    // Equal texts are stored once.
    kiv_fsref again;
    ASSERT_EQ(fsref_frompath(at("a/b").c_str(), 1, &again), 0);
    // Both sides are char pointers, so this compares addresses and not letters. It passes only
    // because the text is stored once and shared.
    EXPECT_EQ(again.path, ref.path);
    EXPECT_EQ(fsref_internpath(at("a/b").c_str()), ref.path);

    // Only absolute paths are accepted. The reference still holds the good result from above, so
    // the second check shows that a failure clears it.
    for (const char *bad : {"", "relative/path", "./a"}) {
        EXPECT_EQ(fsref_frompath(bad, 1, &ref), -1) << bad;
        EXPECT_FALSE(fsref_isvalid(&ref)) << bad;
    }
    EXPECT_EQ(fsref_frompath(nullptr, 1, &ref), -1);
    EXPECT_EQ(fsref_frompath(at("missing").c_str(), 1, &ref), -1);
    // errno is read straight after the failing call, before another call can change it.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(References, LinksAreFollowedOrTakenAsTheyAre)
{
    make_folder(at("real"));
    ASSERT_EQ(symlink(at("real").c_str(), at("link").c_str()), 0);
    // A relative link target is looked up from the folder of the link, so these two links point at
    // each other for ever.
    ASSERT_EQ(symlink("loop2", at("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", at("loop2").c_str()), 0);
    kiv_fsref followed, kept;
    ASSERT_EQ(fsref_frompath(at("link").c_str(), 1, &followed), 0);
    // The third argument says whether a link in last place is followed: 1 gives the target, 0 the
    // link itself.
    ASSERT_EQ(fsref_frompath(at("link").c_str(), 0, &kept), 0);
    EXPECT_STREQ(fsref_path(&followed), at("real").c_str());
    EXPECT_STREQ(fsref_path(&kept), at("link").c_str());
    EXPECT_TRUE(fsref_isfolder(&followed));
    // A kept link is not a folder, even though the item it leads to is one.
    EXPECT_FALSE(fsref_isfolder(&kept));
    EXPECT_TRUE(fsref_islink(&kept));
    EXPECT_FALSE(fsref_equal(&followed, &kept));
    // A trailing '/' asks for the folder behind the link.
    kiv_fsref slash;
    ASSERT_EQ(fsref_frompath((at("link") + "/").c_str(), 0, &slash), 0);
    EXPECT_TRUE(fsref_equal(&slash, &followed));
    // A loop of links is an error, not a hang.
    EXPECT_EQ(fsref_frompath(at("loop1").c_str(), 1, &slash), -1);
    EXPECT_EQ(errno, ELOOP);
    // Taking the link itself does not need its target, so the loop does no harm here.
    ASSERT_EQ(fsref_frompath(at("loop1").c_str(), 0, &slash), 0);
    EXPECT_TRUE(fsref_islink(&slash));
}

TEST_F(References, AreEqualOnlyWhileTheirPathsStillLeadToTheItem)
{
    make_folder(at("x"));
    make_folder(at("y"));
    ASSERT_EQ(symlink(at("x").c_str(), at("to-x").c_str()), 0);
    kiv_fsref x, via_link, y;
    ASSERT_EQ(fsref_frompath(at("x").c_str(), 1, &x), 0);
    ASSERT_EQ(fsref_frompath(at("to-x").c_str(), 1, &via_link), 0);
    ASSERT_EQ(fsref_frompath(at("y").c_str(), 1, &y), 0);
    // The link was followed when the reference was made, so both hold the same path and the same
    // inode.
    EXPECT_TRUE(fsref_equal(&x, &via_link));
    EXPECT_FALSE(fsref_equal(&x, &y));
    EXPECT_FALSE(fsref_equal(&x, nullptr));

    // Same device and inode, but the stored path is gone (as when ext4
    // gives a deleted folder's inode to a new one): never equal.
    kiv_fsref stale = y;
    stale.path = fsref_internpath(at("deleted-long-ago").c_str());
    // Tested in both orders, since the outdated reference may be on either side.
    EXPECT_FALSE(fsref_equal(&stale, &y));
    EXPECT_FALSE(fsref_equal(&y, &stale));
    EXPECT_FALSE(fsref_exists(&stale));

    // The path now leads to another item.
    ASSERT_EQ(rmdir(at("x").c_str()), 0);
    make_folder(at("x"));
    kiv_fsref remade;
    ASSERT_EQ(fsref_frompath(at("x").c_str(), 1, &remade), 0);
    // The file system may hand the freed inode to the new folder. Old and new then agree in path,
    // device and inode and cannot be told apart, so the check is skipped in that case.
    if (remade.ino != x.ino) {
        EXPECT_FALSE(fsref_exists(&x));
        EXPECT_FALSE(fsref_equal(&x, &remade));
    }
}

TEST_F(References, ParentsAndChildren)
{
    make_folder(at("a/b"));
    kiv_fsref b, parent, root, child;
    ASSERT_EQ(fsref_frompath(at("a/b").c_str(), 1, &b), 0);
    ASSERT_EQ(fsref_parent(&b, &parent), 0);
    EXPECT_STREQ(fsref_path(&parent), at("a").c_str());
    ASSERT_EQ(fsref_frompath("/", 1, &root), 0);
    EXPECT_TRUE(fsref_isroot(&root));
    // The root folder is its own parent, so code that climbs upwards has to test for the root to
    // stop.
    ASSERT_EQ(fsref_parent(&root, &parent), 0);
    EXPECT_TRUE(fsref_isroot(&parent));
    // The call above left the root folder in parent, so it is set again before its children are
    // looked up.
    ASSERT_EQ(fsref_frompath(at("a").c_str(), 1, &parent), 0);
    ASSERT_EQ(fsref_child(&parent, "b", 1, &child), 0);
    EXPECT_TRUE(fsref_equal(&child, &b));
    // A child name must be one plain component. Empty names, dots and names with a '/' are refused
    // with EINVAL, even "../a", which would lead back to the folder itself.
    for (const char *name : {"", ".", "..", "b/..", "../a"}) {
        EXPECT_EQ(fsref_child(&parent, name, 1, &child), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
}

TEST_F(References, ChildrenAnswerAsTheirFullPathsDo)
{
    make_folder(at("d/sub"));
    make_folder(at("elsewhere"));
    write_file(at("d/file"));
    ASSERT_EQ(symlink(at("elsewhere").c_str(), at("d/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", at("d/relative").c_str()), 0);
    ASSERT_EQ(symlink(at("d").c_str(), at("dlink").c_str()), 0);
    kiv_fsref folder, kept_folder;
    ASSERT_EQ(fsref_frompath(at("d").c_str(), 1, &folder), 0);
    // The folder taken as a link: its children are found through it.
    ASSERT_EQ(fsref_frompath(at("dlink").c_str(), 0, &kept_folder), 0);
    // Each case asks for one item in two ways, from a folder reference and by its whole path, and
    // the answers must agree.
    struct Case {
        const kiv_fsref *folder;
        const char *name;
        long follow;
        const char *full;  // the same item asked for by its whole path
    };
    const Case cases[] = {
        {&folder, "file", 1, "d/file"},         {&folder, "file", 0, "d/file"},
        {&folder, "sub", 1, "d/sub"},           {&folder, "link", 1, "d/link"},
        {&folder, "link", 0, "d/link"},         {&folder, "relative", 1, "d/relative"},
        {&folder, "relative", 0, "d/relative"}, {&kept_folder, "file", 1, "dlink/file"},
        {&kept_folder, "link", 0, "dlink/link"},
    };
    for (const Case &c : cases) {
        kiv_fsref child, whole;
        ASSERT_EQ(fsref_child(c.folder, c.name, c.follow, &child), 0) << c.full;
        ASSERT_EQ(fsref_frompath(at(c.full).c_str(), c.follow, &whole), 0) << c.full;
        // Paths are stored once, so equal pointers mean equal texts. The last component is kept as
        // a link when follow is 0, but a link in the folder part is passed through in either case.
        EXPECT_EQ(child.path, whole.path) << c.full << " " << c.follow;
        EXPECT_EQ(child.mode, whole.mode) << c.full << " " << c.follow;
        EXPECT_TRUE(fsref_equal(&child, &whole)) << c.full << " " << c.follow;
    }
    // A missing entry, and one under a file, fail as the system says.
    kiv_fsref child, file;
    for (long follow : {0L, 1L}) {
        EXPECT_EQ(fsref_child(&folder, "missing", follow, &child), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(fsref_isvalid(&child));
    }
    ASSERT_EQ(fsref_frompath(at("d/file").c_str(), 1, &file), 0);
    // The "folder" is a plain file here, so the system answers ENOTDIR and not ENOENT.
    EXPECT_EQ(fsref_child(&file, "x", 1, &child), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // The folder is gone: so are its children.
    ASSERT_EQ(unlink(at("d/file").c_str()), 0);
    ASSERT_EQ(unlink(at("d/link").c_str()), 0);
    ASSERT_EQ(unlink(at("d/relative").c_str()), 0);
    ASSERT_EQ(rmdir(at("d/sub").c_str()), 0);
    ASSERT_EQ(rmdir(at("d").c_str()), 0);
    // The reference still holds the old path, but nothing is there any more, so the lookup fails
    // as it would for the full path.
    EXPECT_EQ(fsref_child(&folder, "file", 1, &child), -1);
    EXPECT_EQ(errno, ENOENT);
}

using Folders = TreeTest;

TEST_F(Folders, MakeFoldersMakesEveryMissingFolder)
{
    EXPECT_EQ(plat::make_folders(at("p/q/r"), 0755), 0);
    EXPECT_TRUE(exists(at("p/q/r")));
    // Folders that are already there count as success, so callers need not check first.
    EXPECT_EQ(plat::make_folders(at("p/q/r"), 0755), 0);
    write_file(at("p/file"));
    // A file stands where a folder is needed. It is not replaced, and the call reports ENOTDIR.
    EXPECT_EQ(plat::make_folders(at("p/file/sub"), 0755), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(plat::make_folders("relative", 0755), -1);
}

TEST_F(Folders, RemoveTreeTakesReadOnlyFoldersAndNeverFollowsLinks)
{
    make_folder(at("keep/inside"));
    write_file(at("keep/inside/file"));
    make_folder(at("tree/ro/deeper/deepest"));
    write_file(at("tree/ro/deeper/deepest/f"));
    write_file(at("tree/ro/f"));
    // Both links lead out of the tree into "keep". If the removal followed either of them, the
    // file checked afterwards would be gone.
    ASSERT_EQ(symlink(at("keep").c_str(), at("tree/ro/folderlink").c_str()), 0);
    ASSERT_EQ(symlink(at("keep/inside/file").c_str(), at("tree/filelink").c_str()), 0);
    ASSERT_EQ(symlink("dangling", at("tree/dangling").c_str()), 0);
    // For an ordinary user mode 0 prevents even listing a folder, and 0500 prevents removing its
    // entries. The removal can succeed only by changing these modes on its way down.
    chmod(at("tree/ro/deeper/deepest").c_str(), 0);
    chmod(at("tree/ro/deeper").c_str(), 0500);
    chmod(at("tree/ro").c_str(), 0500);

    EXPECT_EQ(plat::remove_tree(at("tree")), 0);
    EXPECT_FALSE(exists(at("tree")));
    EXPECT_TRUE(exists(at("keep/inside/file")));
    // Nothing to remove counts as success, so the call can be repeated.
    EXPECT_EQ(plat::remove_tree(at("tree")), 0);   // already gone

    write_file(at("single"));
    EXPECT_EQ(plat::remove_tree(at("single")), 0);
    EXPECT_FALSE(exists(at("single")));
    ASSERT_EQ(symlink(at("keep").c_str(), at("link").c_str()), 0);
    // When the path given is itself a link, only the link goes and the folder behind it stays.
    EXPECT_EQ(plat::remove_tree(at("link")), 0);
    EXPECT_FALSE(exists(at("link")));
    EXPECT_TRUE(exists(at("keep/inside/file")));
}

TEST(WalkGuard, RefusesAFolderAlreadyOnTheWalk)
{
    // A folder is known by its device and inode together, so (1, 10) and (2, 10) are different.
    // The refused fourth call adds nothing, which leaves the depth at 3. The two leave calls drop
    // (2, 10) and then (1, 11), the latest first, so (1, 11) may be entered again.
    plat::WalkGuard guard;
    EXPECT_TRUE(guard.enter(1, 10));
    EXPECT_TRUE(guard.enter(1, 11));
    EXPECT_TRUE(guard.enter(2, 10));
    EXPECT_FALSE(guard.enter(1, 10));
    EXPECT_EQ(guard.depth(), 3u);
    guard.leave();
    guard.leave();
    EXPECT_TRUE(guard.enter(1, 11));
}

// --- the per-process folder ------------------------------------------------------

using ProcessFolders = TreeTest;

TEST_F(ProcessFolders, AFolderLeftUnderOurOwnIdIsMadeAnew)
{
    const std::string shared = at("shared");
    const std::string own = shared + "/" + std::to_string(getpid());
    make_folder(own + "/old");
    write_file(own + "/old/file");
    // An empty regular lock file that nobody holds marks the folder as a leftover of an earlier
    // process with the same id, which may be cleared and taken over.
    write_file(own + "/.lock", "");
    plat::ProcessFolder folder;
    ASSERT_EQ(plat::claim_process_folder(shared, folder), 0);
    EXPECT_EQ(folder.path, own);
    EXPECT_FALSE(exists(own + "/old"));
    EXPECT_TRUE(exists(own + "/.lock"));
    const int fd = open((own + "/.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file and not to the process, so a second open of the same
    // file is refused even here. That lets the test check the lock without another process.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
    close(fd);
    // Closing the descriptor lets go of the lock, so the caller must keep it open for as long as
    // the folder is in use.
    close(folder.lock_fd);
    // Released: another process may now take it.
    const int again = open((own + "/.lock").c_str(), O_RDWR);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
}

TEST_F(ProcessFolders, OurIdHeldByAnotherProcessGivesAnotherName)
{
    const std::string shared = at("shared");
    const std::string own = shared + "/" + std::to_string(getpid());
    // Has to hold the lock before the claim is made, and stays in scope to the end of the test, so
    // the folder under our own id counts as taken throughout.
    LockHolder holder(own);
    ASSERT_TRUE(holder.held());
    make_folder(shared + "/gone");
    // This lock file is held by nobody, so the folder counts as abandoned and the claim removes it
    // on the way.
    write_file(shared + "/gone/.lock", "");
    make_folder(at("outside"));
    ASSERT_EQ(symlink(at("outside").c_str(), (shared + "/12345").c_str()), 0);

    plat::ProcessFolder folder;
    ASSERT_EQ(plat::claim_process_folder(shared, folder), 0);
    // The first choice is in use, so a number is added to the process id and the claim succeeds
    // with the next name.
    EXPECT_EQ(folder.path, own + "-1");
    EXPECT_TRUE(exists(own + "/.lock"));
    EXPECT_FALSE(exists(shared + "/gone"));
    // Links are not process folders: left alone, and never followed.
    EXPECT_TRUE(exists(shared + "/12345"));
    EXPECT_TRUE(exists(at("outside")));
    close(folder.lock_fd);
}

TEST_F(ProcessFolders, FoldersKivDidNotMakeAreLeftAloneAndListed)
{
    const std::string shared = at("shared");
    const std::string own = shared + "/" + std::to_string(getpid());
    // Under our own id, but without a lock file: not Kiv's.
    make_folder(own + "/data");
    write_file(own + "/data/precious");
    // A lock file that is a link to a file elsewhere is no lock file.
    make_folder(shared + "/777");
    write_file(at("elsewhere"), "keep");
    // The check must look at the link itself: following it would find a regular file that nobody
    // holds, and the folder would be taken for an abandoned one.
    ASSERT_EQ(symlink(at("elsewhere").c_str(), (shared + "/777/.lock").c_str()), 0);
    // A lock file that is a folder neither.
    make_folder(shared + "/778/.lock");
    make_folder(shared + "/gone");
    // A real lock file beside the odd ones. That this folder disappears shows that the clean-up
    // ran and passed over the others on purpose.
    write_file(shared + "/gone/.lock", "");

    plat::ProcessFolder folder;
    ASSERT_EQ(plat::claim_process_folder(shared, folder), 0);
    EXPECT_EQ(folder.path, own + "-1");
    EXPECT_TRUE(exists(own + "/data/precious"));
    EXPECT_TRUE(exists(shared + "/777/.lock"));
    EXPECT_TRUE(exists(shared + "/778/.lock"));
    EXPECT_TRUE(exists(at("elsewhere")));
    EXPECT_FALSE(exists(shared + "/gone"));
    std::vector<std::string> foreign = folder.foreign;
    // The folders can be listed in any order, and where the process id sorts against "777" changes
    // from run to run, so both lists are sorted before they are compared.
    std::sort(foreign.begin(), foreign.end());
    std::vector<std::string> expected{own, shared + "/777", shared + "/778"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(foreign, expected);
    close(folder.lock_fd);
}

TEST_F(ProcessFolders, PrivateFoldersAreMadeWithMkdtemp)
{
    std::string a, b;
    ASSERT_EQ(plat::make_private_folder(root(), "pre-", a), 0);
    ASSERT_EQ(plat::make_private_folder(root(), "pre-", b), 0);
    EXPECT_NE(a, b);
    // Searching backwards from position 0 can match only at the start, so this tests that the path
    // begins with the prefix.
    EXPECT_EQ(a.rfind(root() + "/pre-", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    // mkdtemp makes the folder with mode 0700, so other users can neither list nor enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(plat::make_private_folder(at("missing"), "pre-", a), -1);
}

// --- XDG folders ------------------------------------------------------------------

TEST(XdgFolders, VariablesThatAreNotAbsoluteAreIgnored)
{
    // The variables are changed in a child so that later tests keep theirs. Each return value
    // names one failing check; the numbers are unique but not in order.
    EXPECT_EQ(run_in_child([] {
                  // Copied to a string at once, because HOME is removed further down and the value
                  // is still compared after other changes to the environment.
                  const std::string home = std::getenv("HOME");
                  setenv("XDG_CONFIG_HOME", "rel", 1);
                  setenv("XDG_DATA_HOME", "", 1);
                  // The relative entry "rel" is skipped and the final '/' of "/first/" is trimmed,
                  // which leaves "/first" and "/second". The single-folder call gives the first of
                  // these.
                  setenv("XDG_DATA_DIRS", "rel:/first/:/second", 1);
                  setenv("TMPDIR", "tmp", 1);
                  if (plat::config_home() != home + "/.config")
                      return 1;
                  if (plat::data_home() != home + "/.local/share")
                      return 2;
                  if (plat::shared_data_folder() != "/first")
                      return 3;
                  if (plat::shared_data_folders() != std::vector<std::string>{"/first", "/second"})
                      return 7;
                  if (plat::temp_items_folder() != "/tmp")
                      return 4;
                  // With the variable gone the defaults of the XDG standard apply, in their fixed
                  // order.
                  unsetenv("XDG_DATA_DIRS");
                  if (plat::shared_data_folder() != "/usr/local/share")
                      return 5;
                  if (plat::shared_data_folders() !=
                      std::vector<std::string>{"/usr/local/share", "/usr/share"})
                      return 8;
                  // Without $HOME the password database names the home folder.
                  unsetenv("HOME");
                  const passwd *pw = getpwuid(getuid());
                  // A user id may have no entry in the password database, as in some containers.
                  // There is then nothing to compare with, and the check is passed over.
                  if (pw && plat::home_folder() != std::string(pw->pw_dir))
                      return 6;
                  return 0;
              }),
              0);
}

} // namespace
