// Building collective files: a round trip through a real file, and builds
// that must fail whole without touching the file they would replace.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_fixture.h"
#include "project/xpcoll_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "xpcoll_test_support.h"

namespace {

namespace fs = std::filesystem;
using kiv_xpcoll::tag;
using namespace xpcolltest;

// Gives each test a folder known both as a path on disk, root(), and as the path id folder_ that
// the collective calls take. Tests write and inspect files through the first and build or open
// collectives through the second.
class CollectiveFile : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        folder_ = kivtest::register_path(root());
        ASSERT_NE(folder_, 0);
    }
    // The collective file opened for reading as a volume would be.
    _xpcoll *open_for_reading(const char *name, long *result)
    {
        // On a failed open *result is left as the caller set it, so check the returned pointer
        // first.
        sysfile *f = nullptr;
        if (path_opensysfile(name, folder_, &f, PATH_PERM_READ) != 0)
            return nullptr;
        _xpcoll *x = xpcoll_new(name, folder_, f, 10);
        // Set before the directory is loaded, since open_image's collectives come from memory and
        // these from a real file.
        x->sourcetype = XPCOLL_TYPE_FILE;
        *result = xpcoll_loaddirectory(x);
        return x;
    }
    // Names in the folder other than those given (temporary files left).
    long strays(std::initializer_list<std::string> known) const
    {
        // Counts rather than names the extra files; a known name that is absent is not an error,
        // so tests check separately that a file exists.
        long n = 0;
        for (const auto &item : fs::directory_iterator(root())) {
            const std::string name = item.path().filename();
            if (std::find(known.begin(), known.end(), name) == known.end())
                ++n;
        }
        return n;
    }
    pathid folder_ = 0;
};

TEST_F(CollectiveFile, RoundTripsEveryFieldOfThreeEntries)
{
    kivtest::write_file(at("source.txt"), "from a file");
    _xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("three.kvf", folder_, &w), 0);
    EXPECT_EQ(w->volume, 0);
    kiv_handle patcher = handle_of("{ \"patcher\" : {} }");
    kiv_handle resource = handle_of("RES");
    // The date 3000000000 is above 2147483647, so a signed 32-bit step anywhere on the way would
    // spoil it.
    ASSERT_NE(xpcoll_addhandle(w, patcher, "Main Patch.json", tag("JSON"), 0, 0, 0x11, 3000000000u),
              nullptr);
    // The negative resource id shows that the sign survives being stored and read back.
    ASSERT_NE(xpcoll_addhandle(w, resource, "strings", tag("rsrc"), tag("STR#"), -2, 0x08, 5),
              nullptr);
    sysfile *src = nullptr;
    ASSERT_EQ(path_opensysfile("source.txt", folder_, &src, PATH_PERM_READ), 0);
    sysfile_setpos_64(src, SYSFILE_FROMSTART, 5); // copied from its position on
    ASSERT_NE(xpcoll_addfilehandle(w, "Notes.TXT", src, tag("TEXT"), 42, 0x20), nullptr);
    // The source file and both handles are released before xpcoll_endwrite, so the writer must
    // have taken their bytes when each entry was added.
    sysfile_close(src);
    sysmem_freehandle(patcher);
    sysmem_freehandle(resource);
    // Nothing named three.kvf until the build ends.
    EXPECT_FALSE(kivtest::exists(at("three.kvf")));
    ASSERT_EQ(xpcoll_endwrite(w), 0);
    object_free(w);
    EXPECT_EQ(strays({"three.kvf", "source.txt"}), 0);

    long result = 0;
    _xpcoll *x = open_for_reading("three.kvf", &result);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(result, 0);
    const auto es = entries(x);
    ASSERT_EQ(es.size(), 3u);
    EXPECT_STREQ(es[0]->name->name, "Main Patch.json");
    // The key is the name in lower case, while the name itself keeps its capitals.
    EXPECT_STREQ(es[0]->key->name, "main patch.json");
    EXPECT_EQ(es[0]->type, tag("JSON"));
    // Entries lie back to back after the 16-byte header: 18 bytes at 16, then 3 bytes at 34, then
    // 6 bytes at 37. There is no padding between them.
    EXPECT_EQ(es[0]->offset, 16u);
    EXPECT_EQ(es[0]->size, 18u);
    EXPECT_EQ(es[0]->flags, 0x11u);
    EXPECT_EQ(es[0]->moddate, 3000000000u);
    EXPECT_EQ(es[0]->restype, 0u);
    EXPECT_EQ(entry_bytes(x, es[0]), "{ \"patcher\" : {} }");

    EXPECT_STREQ(es[1]->name->name, "strings");
    EXPECT_EQ(es[1]->type, tag("rsrc"));
    EXPECT_EQ(es[1]->offset, 34u);
    EXPECT_EQ(es[1]->restype, tag("STR#"));
    EXPECT_EQ(es[1]->resid, -2);
    // The resource entry is expected to carry the hidden flag as well as the 0x08 passed in; the
    // other two entries come back with just the flags they were given.
    EXPECT_EQ(es[1]->flags, 0x08u | XPCENTRY_FLAG_HIDDEN);
    EXPECT_EQ(entry_bytes(x, es[1]), "RES");

    EXPECT_STREQ(es[2]->name->name, "Notes.TXT");
    EXPECT_EQ(es[2]->offset, 37u);
    // "from a file" is 11 bytes and reading began at position 5, which leaves the 6 bytes of "a
    // file".
    EXPECT_EQ(es[2]->size, 6u);
    EXPECT_EQ(es[2]->flags, 0x20u);
    EXPECT_EQ(es[2]->moddate, 42u);
    EXPECT_EQ(entry_bytes(x, es[2]), "a file");
    for (_xpcentry *e : es) {
        EXPECT_EQ(e->version, 0u);
        EXPECT_EQ(e->author, nullptr);
        EXPECT_EQ(e->creator, 0u);
    }
    object_free(x);
}

TEST_F(CollectiveFile, ABuildIntoAFullDiskFailsAndLeavesTheOldFileWhole)
{
    kivtest::write_file(at("old.kvf"), "the previous collective");
    // Runs in a child because the size limit and the ignored signal apply to a whole process and
    // would otherwise stay in force for later tests. Each failed step returns its own code, so the
    // status compared below tells which one went wrong.
    const int status = kivtest::run_in_child([this] {
        // A file-size limit stands in for a full disk: writes past it fail
        // with EFBIG once the signal it would raise is ignored.
        signal(SIGXFSZ, SIG_IGN);
        // The entry is 200 KB against a 64 KB limit, so the limit is met while its data is being
        // written, well after the header.
        const rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        kivtest::PostRecorder posts;
        _xpcoll *w = nullptr;
        if (xpcoll_beginwrite("old.kvf", folder_, &w) != 0)
            return 11;
        kiv_handle big = handle_of(std::string(200 * 1024, 'z'));
        _xpcentry *e = xpcoll_addhandle(w, big, "big.bin", tag("BINA"), 0, 0, 0, 0);
        // The build is ended even though the add failed: xpcoll_endwrite has to report the earlier
        // failure with -1 rather than put a partial file in place.
        const long ended = xpcoll_endwrite(w);
        object_free(w);
        sysmem_freehandle(big);
        if (e != nullptr)
            return 12;
        if (ended != -1)
            return 13;
        for (const std::string &t : posts.texts())
            if (t.find("old.kvf: error writing collective") != std::string::npos)
                return 0;
        return 14;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kivtest::read_file(at("old.kvf")), "the previous collective");
    EXPECT_EQ(strays({"old.kvf"}), 0);
}

TEST_F(CollectiveFile, AnEntryCrossing4GBIsRefusedBeforeItsBytesAreCopied)
{
    // Sparse: takes no room on the disk, but says it holds 4 GB.
    const std::string huge = at("huge.bin");
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The size is 4294967280, so with the 16-byte header the collective would end at 4294967296,
    // one more than 32 bits can hold. One byte less would end exactly at 4294967295.
    ASSERT_EQ(ftruncate(fd, off_t(0xffffffffLL - 16 + 1)), 0);
    ::close(fd);
    kivtest::write_file(at("big.kvf"), "kept");

    kivtest::PostRecorder posts;
    _xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("big.kvf", folder_, &w), 0);
    sysfile *src = nullptr;
    ASSERT_EQ(path_opensysfile("huge.bin", folder_, &src, PATH_PERM_READ), 0);
    EXPECT_EQ(xpcoll_addfilehandle(w, "huge.bin", src, tag("BINA"), 0, 0), nullptr);
    sysfile_close(src);
    // Starts at -1 so that a call which sets nothing cannot pass for the expected 16.
    int64_t written = -1;
    sysfile_geteof_64(w->file, &written);
    EXPECT_EQ(written, 16); // the header only
    // One refused entry fails the whole build, which is why big.kvf still holds its old text
    // below.
    EXPECT_EQ(xpcoll_endwrite(w), -1);
    object_free(w);
    const auto texts = posts.texts();
    ASSERT_GE(texts.size(), 1u);
    EXPECT_NE(texts[0].find("huge.bin: collective would exceed 4 GB"), std::string::npos)
        << texts[0];
    EXPECT_EQ(kivtest::read_file(at("big.kvf")), "kept");
    EXPECT_EQ(strays({"big.kvf", "huge.bin"}), 0);
}

TEST_F(CollectiveFile, AWriterFreedBeforeItsEndLeavesNothingBehind)
{
    _xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("abandoned.kvf", folder_, &w), 0);
    kiv_handle h = handle_of("data");
    xpcoll_addhandle(w, h, "a", tag("TEXT"), 0, 0, 0, 0);
    sysmem_freehandle(h);
    // Freed without xpcoll_endwrite: the empty list given to strays means that neither
    // abandoned.kvf nor a temporary file may remain.
    object_free(w);
    EXPECT_EQ(strays({}), 0);
}

TEST_F(CollectiveFile, RefusesNamesTheReaderWouldCallDamaged)
{
    kivtest::PostRecorder posts;
    _xpcoll *w = nullptr;
    // A name that climbs out of the folder is refused at the start, and w stays null, so there is
    // no writer to free.
    EXPECT_EQ(xpcoll_beginwrite("../escape.kvf", folder_, &w), -1);
    EXPECT_EQ(w, nullptr);
    ASSERT_EQ(xpcoll_beginwrite("names.kvf", folder_, &w), 0);
    kiv_handle h = handle_of("x");
    // Here the collective's own name is fine and the 512-character entry name is refused, so the
    // failure shows first in the add and again when the build ends.
    EXPECT_EQ(xpcoll_addhandle(w, h, std::string(512, 'n').c_str(), tag("TEXT"), 0, 0, 0, 0),
              nullptr);
    sysmem_freehandle(h);
    EXPECT_EQ(xpcoll_endwrite(w), -1);
    object_free(w);
    EXPECT_EQ(strays({}), 0);
}

} // namespace
