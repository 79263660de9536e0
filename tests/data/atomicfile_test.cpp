// The one writer that replaces files: permission bits, symbolic links,
// long and odd names, failures part way, folders the user cannot write,
// hard links, and writers racing on one file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/atomicfile.h"
#include "platform/linuxfs.h"
#include "support/sandbox.h"

namespace {

using kiv::data::AtomicFile;
using kiv::data::replace_file;

// Runs step in a forked child and answers its exit code (128 + signal when
// it was killed), so that limits and a changed user stay in the child.
int run_in_child(const std::function<int()> &step)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = 1;
        try {
            rc = step();
        } catch (...) {
            rc = 2;
        }
        _exit(rc);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = kivtest::sandbox() + "/atomic-XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
    }
    void TearDown() override
    {
        ::chmod(root_.c_str(), 0755);
        EXPECT_EQ(kiv::platform::remove_tree(root_), 0) << root_;
    }

    std::string at(const std::string &relative) const { return root_ + "/" + relative; }

    static void put(const std::string &path, const std::string &bytes, mode_t mode = 0644)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(kiv::data::write_all(fd, bytes.data(), bytes.size()), 0);
        ::close(fd);
        ::chmod(path.c_str(), mode);
    }

    static std::string get(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "<missing>";
        std::string bytes;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, size_t(n));
        ::close(fd);
        return bytes;
    }

    static mode_t mode_of(const std::string &path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    }

    static bool is_link(const std::string &path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    // Every name in a folder: a temporary file left behind shows here.
    static std::set<std::string> names_in(const std::string &folder)
    {
        std::set<std::string> names;
        if (DIR *dir = ::opendir(folder.c_str())) {
            while (const dirent *e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.insert(e->d_name);
            ::closedir(dir);
        }
        return names;
    }

    static mode_t current_umask()
    {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return mask;
    }

    static long replace(const std::string &path, const std::string &bytes)
    {
        return replace_file(path.c_str(), bytes.data(), bytes.size());
    }

    std::string root_;
};

// Names Linux allows, including the separators of other systems, a line
// break, and the longest name there is (255 bytes, ASCII or UTF-8).
TEST_F(AtomicFileTest, OddAndLongestNamesAreWrittenAndReplacedKeepingTheirBits)
{
    std::string utf8_longest;
    while (utf8_longest.size() + 3 <= 255)
        utf8_longest += "\xE2\x82\xAC";  // the euro sign, three bytes
    const std::vector<std::string> names = {
        "plain.json", "Take: One", "a\\b.txt", "new\nline", " spaced ", "-dash", "x:",
        ":x",         std::string(255, 'n'),   std::string(245, 'm'),   utf8_longest,
    };
    std::set<std::string> expected;
    const mode_t fresh_mode = 0666 & ~current_umask();
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(replace(at(name), "first"), 0);
        EXPECT_EQ(get(at(name)), "first");
        EXPECT_EQ(mode_of(at(name)), fresh_mode);
        ASSERT_EQ(::chmod(at(name).c_str(), 0600), 0);
        ASSERT_EQ(replace(at(name), "second"), 0);
        EXPECT_EQ(get(at(name)), "second");
        EXPECT_EQ(mode_of(at(name)), 0600u);
        expected.insert(name);
    }
    EXPECT_EQ(names_in(root_), expected);
}

TEST_F(AtomicFileTest, PermissionBitsOfTheOldFileAreKept)
{
    // A file nobody may write is still replaced: the rename needs only the
    // folder, and callers that refuse read-only files check before.
    for (const mode_t mode : {0600u, 0640u, 0604u, 0400u, 0444u, 0755u, 0700u}) {
        SCOPED_TRACE(mode);
        const std::string path = at("prefs.txt");
        put(path, "old", mode);
        ASSERT_EQ(mode_of(path), mode);
        ASSERT_EQ(replace(path, "new"), 0);
        EXPECT_EQ(get(path), "new");
        EXPECT_EQ(mode_of(path), mode);
        ::chmod(path.c_str(), 0600);
        ::unlink(path.c_str());
    }
    EXPECT_TRUE(names_in(root_).empty());
}

TEST_F(AtomicFileTest, SymbolicLinksAreFollowedToTheFileTheyName)
{
    ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
    put(at("real"), "old", 0600);
    put(at("sub/deep"), "old", 0640);
    ASSERT_EQ(::symlink("real", at("relative").c_str()), 0);
    ASSERT_EQ(::symlink(at("real").c_str(), at("absolute").c_str()), 0);
    // A chain whose second link is relative to its own folder, not to the
    // folder of the first link.
    ASSERT_EQ(::symlink("sub/hop", at("chain").c_str()), 0);
    ASSERT_EQ(::symlink("deep", at("sub/hop").c_str()), 0);
    // A dangling link: the file it names is made.
    ASSERT_EQ(::symlink("sub/made", at("dangling").c_str()), 0);

    struct Case {
        const char *written;
        const char *receives;
        mode_t mode;
    };
    const Case cases[] = {
        {"relative", "real", 0600},
        {"absolute", "real", 0600},
        {"chain", "sub/deep", 0640},
        {"dangling", "sub/made", 0666 & ~current_umask()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        const std::string bytes = std::string("through ") + c.written;
        ASSERT_EQ(replace(at(c.written), bytes), 0);
        EXPECT_TRUE(is_link(at(c.written)));
        EXPECT_EQ(get(at(c.receives)), bytes);
        EXPECT_FALSE(is_link(at(c.receives)));
        EXPECT_EQ(mode_of(at(c.receives)), c.mode);
    }
    EXPECT_TRUE(is_link(at("sub/hop")));
    EXPECT_EQ(names_in(root_),
              (std::set<std::string>{"real", "relative", "absolute", "chain", "dangling", "sub"}));
    EXPECT_EQ(names_in(at("sub")), (std::set<std::string>{"deep", "hop", "made"}));
}

TEST_F(AtomicFileTest, BadTargetsAreRefusedAndNothingIsLeftBehind)
{
    put(at("file"), "old");
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("loop2", at("loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", at("loop2").c_str()), 0);
    ASSERT_EQ(::symlink("folder", at("to-folder").c_str()), 0);
    const std::set<std::string> before = names_in(root_);

    struct Case {
        std::string path;
        long err;
    };
    const Case cases[] = {
        {"", EINVAL},
        {at("folder"), EISDIR},
        {at("to-folder"), EISDIR},
        {at("new/"), EISDIR},
        {at("missing/x"), ENOENT},
        {at("file/x"), ENOTDIR},
        {at("loop1"), ELOOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(replace(c.path, "bytes"), c.err);
        AtomicFile f;
        EXPECT_EQ(f.open(c.path.c_str()), c.err);
        EXPECT_EQ(f.fd(), -1);
        EXPECT_EQ(f.write("x", 1), EBADF);
        EXPECT_EQ(f.commit(), EBADF);
    }
    EXPECT_EQ(replace_file(nullptr, "x", 1), EINVAL);
    EXPECT_EQ(get(at("file")), "old");
    EXPECT_EQ(names_in(root_), before);
    EXPECT_TRUE(names_in(at("folder")).empty());
}

TEST_F(AtomicFileTest, AnAbandonedReplacementLeavesTheOldFile)
{
    put(at("doc"), "old", 0600);
    {
        AtomicFile f;
        ASSERT_EQ(f.open(at("doc").c_str()), 0);
        EXPECT_EQ(f.target(), at("doc"));
        ASSERT_EQ(f.write("new ", 4), 0);
        ASSERT_EQ(f.write("bytes", 5), 0);
        EXPECT_EQ(names_in(root_).size(), 2u);  // the temporary file beside it
        EXPECT_EQ(get(at("doc")), "old");
    }
    EXPECT_EQ(names_in(root_), std::set<std::string>{"doc"});
    EXPECT_EQ(get(at("doc")), "old");

    AtomicFile f;
    ASSERT_EQ(f.open(at("doc").c_str()), 0);
    ASSERT_EQ(f.write("new ", 4), 0);
    f.abandon();
    EXPECT_EQ(f.fd(), -1);
    EXPECT_EQ(f.commit(), EBADF);
    // Reopened, the same object writes in steps and commits.
    ASSERT_EQ(f.open(at("doc").c_str()), 0);
    ASSERT_EQ(f.write("new ", 4), 0);
    ASSERT_EQ(f.write("bytes", 5), 0);
    ASSERT_EQ(f.commit(), 0);
    EXPECT_EQ(f.fd(), -1);
    EXPECT_TRUE(f.target().empty());
    EXPECT_EQ(get(at("doc")), "new bytes");
    EXPECT_EQ(mode_of(at("doc")), 0600u);
    EXPECT_EQ(names_in(root_), std::set<std::string>{"doc"});
}

// The disk fills (here: the file-size limit) half way through the new
// file: the old bytes stay and the temporary file goes.
TEST_F(AtomicFileTest, AWriteFailingPartWayLeavesTheOldBytesAndNoTemporary)
{
    const std::string old(100000, 'o');
    put(at("doc"), old, 0600);
    const std::string path = at("doc");
    const int rc = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1 << 16, 1 << 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        const std::string big(1 << 20, 'n');
        if (replace_file(path.c_str(), big.data(), big.size()) != EFBIG)
            return 4;
        // In steps too: the failing write is reported, and abandoning
        // cleans up.
        AtomicFile f;
        if (f.open(path.c_str()) != 0)
            return 5;
        if (f.write(big.data(), big.size()) != EFBIG)
            return 6;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get(at("doc")), old);
    EXPECT_EQ(mode_of(at("doc")), 0600u);
    EXPECT_EQ(names_in(root_), std::set<std::string>{"doc"});
}

TEST_F(AtomicFileTest, AFolderTheUserCannotWriteIsRefusedEvenForAWritableFile)
{
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    put(at("dir/doc"), "old", 0666);
    ASSERT_EQ(::chmod(at("dir").c_str(), 0555), 0);
    const std::string sandbox_root = kivtest::sandbox();
    const std::string tree = root_;
    const std::string path = at("dir/doc");
    const std::string folder = at("dir");
    // The superuser may write anywhere: checked as an ordinary user.
    const int rc = run_in_child([&] {
        if (::geteuid() == 0) {
            ::chmod(sandbox_root.c_str(), 0755);
            ::chmod(tree.c_str(), 0755);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 3;
        }
        // The folder can be searched and the file written in place: only
        // the folder's missing write bit refuses.
        if (::access(folder.c_str(), X_OK) != 0 || ::access(path.c_str(), W_OK) != 0)
            return 4;
        if (replace_file(path.c_str(), "new", 3) != EACCES)
            return 5;
        AtomicFile f;
        return f.open(path.c_str()) == EACCES ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
    ::chmod(at("dir").c_str(), 0755);
    EXPECT_EQ(get(at("dir/doc")), "old");
    EXPECT_EQ(names_in(at("dir")), std::set<std::string>{"doc"});
}

TEST_F(AtomicFileTest, OtherHardLinksKeepTheOldContents)
{
    put(at("doc"), "old", 0640);
    ASSERT_EQ(::link(at("doc").c_str(), at("other").c_str()), 0);
    ASSERT_EQ(replace(at("doc"), "new"), 0);
    EXPECT_EQ(get(at("doc")), "new");
    EXPECT_EQ(get(at("other")), "old");
    EXPECT_EQ(mode_of(at("doc")), 0640u);
    struct stat doc {}, other {};
    ASSERT_EQ(::stat(at("doc").c_str(), &doc), 0);
    ASSERT_EQ(::stat(at("other").c_str(), &other), 0);
    EXPECT_NE(doc.st_ino, other.st_ino);
    EXPECT_EQ(doc.st_nlink, 1u);
    EXPECT_EQ(other.st_nlink, 1u);
}

class AtomicFileThreadTest : public AtomicFileTest {};

// Writers on one target at once: every rename puts a whole file in place,
// so the survivor is exactly one writer's bytes, and no temporary remains.
TEST_F(AtomicFileThreadTest, WritersRacingOnOneFileLeaveOneWholeVersion)
{
    constexpr int kWriters = 8;
    constexpr int kRounds = 10;
    const std::string shared = at("shared");
    std::vector<std::thread> threads;
    std::vector<long> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            const std::string mine(40000 + w, char('a' + w));
            const std::string own = at("own" + std::to_string(w));
            for (int r = 0; r < kRounds; ++r) {
                if (replace(shared, mine) != 0 || replace(own, mine) != 0)
                    ++failures[size_t(w)];
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    std::set<std::string> expected{"shared"};
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(failures[size_t(w)], 0) << w;
        EXPECT_EQ(get(at("own" + std::to_string(w))), std::string(40000 + w, char('a' + w)));
        expected.insert("own" + std::to_string(w));
    }
    const std::string survivor = get(shared);
    ASSERT_GE(survivor.size(), 40000u);
    const int w = survivor[0] - 'a';
    ASSERT_TRUE(w >= 0 && w < kWriters);
    EXPECT_EQ(survivor, std::string(40000 + w, char('a' + w)));
    EXPECT_EQ(names_in(root_), expected);
}

} // namespace
