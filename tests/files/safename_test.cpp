// Names read from files turned into paths inside a folder: what passes,
// what is refused, and that a refused name touches nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_fixture.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

namespace fs = std::filesystem;

struct ComponentCase {
    const char *label;
    std::string name;
    long safe;
};

TEST(SafeComponent, AcceptsOnlyOneOrdinaryName)
{
    const ComponentCase cases[] = {
        {"plain", "icon.png", 1},
        {"dot first", ".hidden", 1},
        {"three dots", "...", 1},
        {"backslash is a character", "a\\b", 1},
        {"255 bytes", std::string(255, 'a'), 1},
        {"empty", "", 0},
        {"dot", ".", 0},
        {"dot dot", "..", 0},
        {"slash inside", "a/b", 0},
        {"slash only", "/", 0},
        {"absolute", "/etc", 0},
        {"256 bytes", std::string(256, 'a'), 0},
    };
    for (const ComponentCase &c : cases)
        EXPECT_EQ(kiv_safe_component(c.name.c_str()), c.safe) << c.label;
    EXPECT_EQ(kiv_safe_component(nullptr), 0);
}

TEST(SafeComponent, CountedNamesRefuseAHiddenNul)
{
    const char withnul[] = {'a', '\0', 'b'};
    EXPECT_EQ(kiv_safe_component_n(withnul, 3), 0);
    EXPECT_EQ(kiv_safe_component_n("ab", 2), 1);
    EXPECT_EQ(kiv_safe_component_n("..", 2), 0);
    EXPECT_EQ(kiv_safe_component_n("a", 0), 0);
}

class SafeJoin : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("box/sub"));
        kivtest::make_folder(at("outside"));
        kivtest::write_file(at("box/file"), "x");
        ASSERT_EQ(symlink(at("outside").c_str(), at("box/linkdir").c_str()), 0);
        ASSERT_EQ(symlink(at("outside/target").c_str(), at("box/linkfile").c_str()), 0);
        box_ = kivtest::register_path(at("box"));
        ASSERT_NE(box_, 0);
    }
    long join(const char *relative, long flags = 0)
    {
        char out[KIV_PATH_BUFSIZE] = "unchanged";
        const long r = kiv_safe_join(box_, relative, flags, out);
        joined_ = out;
        return r;
    }
    long outside_count() const
    {
        long n = 0;
        for (auto it = fs::recursive_directory_iterator(at("outside")); it != fs::end(it); ++it)
            ++n;
        return n;
    }
    pathid box_ = 0;
    std::string joined_;
};

TEST_F(SafeJoin, RefusesEveryNameThatWouldLeaveOrEqualTheFolder)
{
    const char *const refused[] = {
        "",            // the folder itself
        ".",           // the folder itself
        "sub/..",      // back to the folder
        "..",          // its parent
        "../x",        // beside it
        "a/../../x",   // climbing out through a made-up folder
        "/etc/passwd", // absolute
        "sub//x",      // an empty component
        "sub/",        // a trailing separator
        "linkdir/x",   // through a symbolic link to a folder outside
        "linkfile",    // a symbolic link as the item
        "file/x",      // a file used as a folder
        "missing/x",   // a folder that is not there, without the flag
    };
    for (const char *relative : refused) {
        EXPECT_EQ(join(relative, 0), -1) << relative;
        EXPECT_EQ(joined_, "") << relative;
    }
    const std::string longname(256, 'n');
    EXPECT_EQ(join(longname.c_str()), -1);
    EXPECT_EQ(join(nullptr), -1);
    // The refusals made nothing, not even the folders before a bad part.
    EXPECT_FALSE(kivtest::exists(at("box/a")));
    EXPECT_FALSE(kivtest::exists(at("box/missing")));
    EXPECT_EQ(outside_count(), 0);
}

TEST_F(SafeJoin, ResolvesNamesBelowTheFolderAndMakesFoldersWhenAsked)
{
    ASSERT_EQ(join("sub/new.txt"), 0);
    EXPECT_EQ(joined_, at("box/sub/new.txt"));
    ASSERT_EQ(join("file"), 0);
    EXPECT_EQ(joined_, at("box/file"));
    ASSERT_EQ(join("x/y/z.txt", KIV_SAFE_MAKEFOLDERS), 0);
    EXPECT_EQ(joined_, at("box/x/y/z.txt"));
    EXPECT_TRUE(fs::is_directory(at("box/x/y")));
    EXPECT_FALSE(kivtest::exists(at("box/x/y/z.txt")));
}

TEST_F(SafeJoin, OpensFilesForWritingWithoutFollowingLinks)
{
    const int fd = kiv_safe_openfile(box_, "made/here.txt", KIV_SAFE_MAKEFOLDERS);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ok", 2), 2);
    close(fd);
    EXPECT_EQ(kivtest::read_file(at("box/made/here.txt")), "ok");

    EXPECT_EQ(kiv_safe_openfile(box_, "linkfile", 0), -1);
    EXPECT_EQ(kiv_safe_openfile(box_, "linkdir/x", KIV_SAFE_MAKEFOLDERS), -1);
    EXPECT_EQ(kiv_safe_openfile(box_, "sub", 0), -1); // a folder is no file
    ASSERT_EQ(mkfifo(at("box/fifo").c_str(), 0600), 0);
    EXPECT_EQ(kiv_safe_openfile(box_, "fifo", 0), -1); // and does not hang
    EXPECT_EQ(outside_count(), 0);
}

} // namespace
