// The legacy binary message file read through tool files: format check,
// reading atoms from a file or memory tool file, and the reader owning the
// tool file until it is closed (LeakSanitizer reports one left behind).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/binfile.h"
#include "files/files_fixture.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"

using namespace kivtest;

namespace {

// "foo 1 foo ;" as the binary writer stores it.
const std::string kFooFile("\x02\x00\x00\x00\x70"
                           "foo\x00\x51\x70\xA0",
                           12);

// The atoms the reader gives until its end, as text.
std::vector<std::string> read_all()
{
    std::vector<std::string> out;
    atom a;
    while (bf_getatom(&a) == 0) {
        switch (a.type) {
        case A_SYM: out.push_back(a.value.sym->name); break;
        case A_LONG: out.push_back(std::to_string(a.value.integer)); break;
        case A_SEMI: out.push_back(";"); break;
        default: out.push_back("?"); break;
        }
    }
    return out;
}

class BinFile : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kiv_fsref ref;
        ASSERT_EQ(fsref_frompath(root().c_str(), 1, &ref), 0);
        path_ = path_fromfsref(&ref);
        ASSERT_NE(path_, 0);
    }
    pathid path_ = 0;
};

TEST_F(BinFile, FormatCheckAnswersTheToolFileAtItsStart)
{
    struct Case {
        const char *name;
        std::string bytes;
        long isnew;
    } cases[] = {
        {"new", kFooFile, 1},
        {"locked", std::string("\x03\x00\x00\x00", 4), 1},
        {"old", std::string("\x02\x00\x00\x01\x51", 5), 0},
        {"short", std::string("\x02\x00", 2), 1},
        {"empty", std::string(), 1},
    };
    for (const Case &c : cases) {
        write_file(at(c.name), c.bytes);
        long isnew = -1;
        toolfile *t = bf_chktype(c.name, path_, &isnew);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(isnew, c.isnew) << c.name;
        // Positioned at the start: the first byte comes again.
        EXPECT_EQ(toolfile_getc(t), c.bytes.empty() ? -1 : static_cast<unsigned char>(c.bytes[0]))
            << c.name;
        object_free(t);
    }
    long isnew = -1;
    EXPECT_EQ(bf_chktype("missing", path_, &isnew), nullptr);
}

TEST_F(BinFile, ReadsAtomsFromAFileToolFileAndFreesItOnClose)
{
    write_file(at("foo"), kFooFile);
    long isnew = 0;
    toolfile *t = bf_chktype("foo", path_, &isnew);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(bf_openfromtoolfile(t, 1), 0);
    EXPECT_EQ(read_all(), (std::vector<std::string>{"foo", "1", "foo", ";"}));
    bf_closeread();   // frees the tool file
}

TEST_F(BinFile, ReadsFromWhereAToolFileWasLeft)
{
    // Two bytes of a wrapper first: the reader starts at the unread rest,
    // some of it already in the tool file's buffer.
    write_file(at("wrapped"), std::string("ZZ", 2) + kFooFile);
    toolfile *t = toolfile_new("wrapped", path_, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(toolfile_getc(t), 'Z');
    ASSERT_EQ(toolfile_getc(t), 'Z');
    ASSERT_EQ(bf_openfromtoolfile(t, 1), 0);
    EXPECT_EQ(read_all(), (std::vector<std::string>{"foo", "1", "foo", ";"}));
    bf_closeread();
}

TEST_F(BinFile, MemoryToolFileLeavesTheHandleToItsOwner)
{
    kiv_handle h = sysmem_newhandle(long(kFooFile.size()));
    std::memcpy(*h, kFooFile.data(), kFooFile.size());
    ASSERT_EQ(bf_openfromtoolfile(toolfile_fromhandle(h, long(kFooFile.size())), 1), 0);
    EXPECT_EQ(read_all(), (std::vector<std::string>{"foo", "1", "foo", ";"}));
    bf_closeread();
    EXPECT_EQ(std::memcmp(*h, kFooFile.data(), kFooFile.size()), 0) << "the handle is still whole";
    sysmem_freehandle(h);
}

TEST_F(BinFile, BadHeadersAreRefusedAndTheToolFileStillFreed)
{
    const std::string headers[] = {std::string("\x04\x00\x00\x00\x51", 5), std::string("\x02", 1),
                                   std::string()};
    for (size_t i = 0; i < std::size(headers); ++i) {
        const std::string name = "bad" + std::to_string(i);
        write_file(at(name), headers[i]);
        toolfile *t = toolfile_new(name.c_str(), path_, 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(bf_openfromtoolfile(t, 1), 1) << name;
        bf_closeread();
    }
    EXPECT_EQ(bf_openfromtoolfile(nullptr, 1), 1);
}

TEST_F(BinFile, ANewReaderLetsThePreviousToolFileGo)
{
    write_file(at("one"), kFooFile);
    write_file(at("two"), kFooFile);
    ASSERT_EQ(bf_openfromtoolfile(toolfile_new("one", path_, 0), 1), 0);
    ASSERT_EQ(bf_openfromtoolfile(toolfile_new("two", path_, 0), 1), 0);
    EXPECT_EQ(read_all().size(), 4u);
    bf_closeread();
}

} // namespace
