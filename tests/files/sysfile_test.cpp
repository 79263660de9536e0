// File handles (files, windows of files, memory used as files), whole
// reads, the copy loop, text reading and writing, and tool files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "kernel/object_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

using namespace kivtest;

namespace {

// Checks sysfile handles over memory, over disk files and over windows of either, then what is
// built on them: whole reads, the copy loop, text conversion and the buffered tool files. Counts
// go in as the number of bytes wanted and come back as the number moved, so most checks look at
// both the return code and the count. Memory and disk differ at the end of the data: memory gives
// a short count with code 0, a file gives the end code. handle_of and contents carry bytes between
// strings and kernel handles, and the test that makes a handle frees it unless it has given it
// away.
kiv_handle handle_of(const std::string &bytes)
{
    kiv_handle h = sysmem_newhandle(long(bytes.size()));
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// Goes by the handle's size and not by a closing zero, so zeros within the data are compared too.
// An empty handle is never read from.
std::string contents(kiv_handle h)
{
    const long size = sysmem_handlesize(h);
    return size > 0 ? std::string(*h, size_t(size)) : std::string();
}

class SysFile : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        top_ = register_path(root());
        ASSERT_NE(top_, 0);
    }

    // Opens a file of the test's folder holding the bytes.
    sysfile *file_with(const std::string &name, const std::string &bytes,
                       short permission = PATH_PERM_READ)
    {
        // The file is written anew on each call, so a test can use one name for several contents.
        // If opening fails, the expectation is recorded and null returned; otherwise the caller
        // closes the file.
        write_file(at(name), bytes);
        sysfile *f = nullptr;
        EXPECT_EQ(path_opensysfile(name.c_str(), top_, &f, permission), 0);
        return f;
    }

    pathid top_ = 0;
};

// --- memory handles ------------------------------------------------------------------------

TEST(SysFileMemory, WritesPastTheEndTakeWhatFitsUnlessTheMemoryGrows)
{
    kiv_handle h = handle_of("0123456789");
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE, &f), 0);
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMSTART, 6), 0);
    // Position 6 of 10 leaves room for 4 bytes. The write still returns 0 and reports the
    // shortfall only by changing count from 8 to 4, so a caller has to look at count.
    int64_t count = 8;
    EXPECT_EQ(sysfile_write(f, &count, "abcdefgh"), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(contents(h), "012345abcd");
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(contents(h), "012345abcd");  // still the caller's

    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROWABLE, &f), 0);
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMEOF, 0), 0);
    count = 5;
    EXPECT_EQ(sysfile_write(f, &count, "XYZ!?"), 0);
    EXPECT_EQ(count, 5);
    int64_t length = 0;
    EXPECT_EQ(sysfile_geteof_64(f, &length), 0);
    EXPECT_EQ(length, 15);
    // While the file is open the memory may be larger than the 15 bytes written, as it may grow by
    // more than is needed. Closing cuts it to the logical length, so the handle's size can be
    // relied on only after that.
    EXPECT_GE(sysmem_handlesize(h), 15);
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(contents(h), "012345abcdXYZ!?");  // cut to the logical length

    ASSERT_EQ(sysfile_openhandle(h, 0, &f), 0);
    count = 1;
    EXPECT_EQ(sysfile_write(f, &count, "z"), -1);  // not writable
    // A refused write must also set count to 0, so that a caller who reads only count isn't told a
    // byte was stored.
    EXPECT_EQ(count, 0);
    sysfile_close(f);
    sysmem_freehandle(h);
}

TEST(SysFileMemory, PositionsStayInsideTheWindow)
{
    kiv_handle h = handle_of(std::string(100, 'x'));
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, 0, &f), 0);
    // Each case first goes to from, then moves by offset in the given mode. Targets outside the
    // 100 bytes are pulled to the nearest end: 10 back from the end is 90, 1000 back is 0, and 25
    // past the end is 100. Unknown modes, here 0 and 9, return 0 and leave the position at 50.
    struct Case {
        int64_t from;
        long mode;
        int64_t offset;
        int64_t expected;
    } cases[] = {
        {0, SYSFILE_FROMEOF, -10, 90},   {0, SYSFILE_FROMEOF, -1000, 0},
        {0, SYSFILE_FROMEOF, 25, 100},   {10, SYSFILE_FROMMARK, -20, 0},
        {10, SYSFILE_FROMMARK, 500, 100}, {100, SYSFILE_FROMMARK, -50, 100},
        {50, SYSFILE_FROMSTART, 1000, 100}, {50, SYSFILE_FROMSTART, -5, 0},
        {50, 0, 7, 50},                  {50, 9, 7, 50},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sysfile_setpos_64(f, SYSFILE_FROMSTART, c.from), 0);
        EXPECT_EQ(sysfile_setpos_64(f, c.mode, c.offset), 0);
        // Starts at a value no case expects, so a call that forgets to store the position is
        // noticed.
        int64_t position = -1;
        ASSERT_EQ(sysfile_getpos_64(f, &position), 0);
        EXPECT_EQ(position, c.expected) << "from " << c.from << " mode " << c.mode << " by " << c.offset;
    }

    // The logical length: never past the memory, and the position follows.
    EXPECT_EQ(sysfile_seteof_64(f, 101), -1);
    ASSERT_EQ(sysfile_setpos_64(f, SYSFILE_FROMSTART, 80), 0);
    // The position was 80; with the length cut to 40 it has to come down to 40, or it would lie
    // outside the data.
    ASSERT_EQ(sysfile_seteof_64(f, 40), 0);
    int64_t position = 0;
    sysfile_getpos_64(f, &position);
    EXPECT_EQ(position, 40);
    char buffer[8];
    int64_t count = 8;
    EXPECT_EQ(sysfile_read(f, &count, buffer), 0);  // memory ends without an error
    EXPECT_EQ(count, 0);
    sysfile_close(f);
    sysmem_freehandle(h);
}

TEST(SysFileMemory, APlainBlockIsReadAndFreedUnlessItIsTheCallers)
{
    char *block = static_cast<char *>(sysmem_newptr(6));
    std::memcpy(block, "abcdef", 6);
    sysfile *f = nullptr;
    // A plain block can't be opened as growable. The refusal leaves the block alone, which the
    // next line relies on when it opens it again.
    EXPECT_EQ(sysfile_openptrsize(block, 6, SYSFILE_GROWABLE, &f), -1);
    ASSERT_EQ(sysfile_openptrsize(block, 6, SYSFILE_CALLERS_MEMORY | SYSFILE_WRITABLE, &f), 0);
    char got[10] = {};
    // Ten bytes are asked for from position 2 of 6, so four arrive.
    int64_t count = 10;
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMSTART, 2), 0);
    EXPECT_EQ(sysfile_read(f, &count, got), 0);
    EXPECT_EQ(std::string(got, size_t(count)), "cdef");
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMSTART, 0), 0);
    count = 2;
    // Writes go straight into the caller's block; the change is there after closing, with nothing
    // to copy back.
    EXPECT_EQ(sysfile_write(f, &count, "XY"), 0);
    int64_t raw = 0;
    EXPECT_EQ(sysfile_getrawpos(f, &raw), 0);
    EXPECT_EQ(raw, 2);
    sysfile_close(f);
    EXPECT_EQ(std::string(block, 6), "XYcdef");

    // Without the caller's flag the block goes with the handle (the leak
    // checker of sanitized builds sees it otherwise).
    ASSERT_EQ(sysfile_openptrsize(block, 6, 0, &f), 0);
    sysfile_close(f);
}

TEST(SysFileMemory, AWindowInsideTheMemory)
{
    kiv_handle h = handle_of("headerBODYtrailer");
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, 0, &f), 0);
    // A window of 100 bytes from offset 6 would run past the 17 bytes of memory. It is refused and
    // the handle stays usable for the next try.
    EXPECT_EQ(sysfile_subfile(f, 6, 100), -1);
    ASSERT_EQ(sysfile_subfile(f, 6, 4), 0);
    kiv_handle whole = nullptr;
    ASSERT_EQ(sysfile_readtohandle(f, &whole), 0);
    EXPECT_EQ(contents(whole), "BODY");
    int64_t raw = 0;
    sysfile_getrawpos(f, &raw);
    // The raw position counts from the start of the memory: window start 6 plus the 4 bytes read.
    EXPECT_EQ(raw, 10);
    sysmem_freehandle(whole);
    sysfile_close(f);
    sysmem_freehandle(h);
}

// --- files and windows of files --------------------------------------------------------------

TEST_F(SysFile, ReadsAtTheEndDeliverTheLastBytesWithTheEndCode)
{
    sysfile *f = file_with("f", "0123456789");
    char buffer[16];
    int64_t count = 4;
    ASSERT_EQ(sysfile_read(f, &count, buffer), 0);
    EXPECT_EQ(count, 4);
    count = 16;
    // Six bytes are left of the 16 wanted. They are delivered together with the end code, so a
    // caller must use count bytes before treating the code as the end.
    EXPECT_EQ(sysfile_read(f, &count, buffer), SYSFILE_ERR_EOF);
    EXPECT_EQ(std::string(buffer, size_t(count)), "456789");
    count = 16;
    EXPECT_EQ(sysfile_read(f, &count, buffer), SYSFILE_ERR_EOF);
    EXPECT_EQ(count, 0);
    long length = 0;
    EXPECT_EQ(sysfile_geteof(f, &length), 0);
    EXPECT_EQ(length, 10);
    sysfile_close(f);
}

TEST_F(SysFile, ASubFileConfinesReadsPositionsAndTheLength)
{
    sysfile *f = file_with("f", "aaaaWINDOWzzzz");
    ASSERT_EQ(sysfile_subfile(f, 4, 6), 0);
    int64_t length = 0, position = -1;
    sysfile_geteof_64(f, &length);
    sysfile_getpos_64(f, &position);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(position, 0);
    char buffer[32];
    int64_t count = 32;
    // The request is cut to the 6 bytes of the window before the file is read, so it counts as
    // fulfilled and returns 0. The end code comes with the next read, when nothing is left.
    EXPECT_EQ(sysfile_read(f, &count, buffer), 0);  // cut to the window
    EXPECT_EQ(std::string(buffer, size_t(count)), "WINDOW");
    count = 32;
    EXPECT_EQ(sysfile_read(f, &count, buffer), SYSFILE_ERR_EOF);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMEOF, -2), 0);
    sysfile_getpos_64(f, &position);
    EXPECT_EQ(position, 4);
    int64_t raw = 0;
    sysfile_getrawpos(f, &raw);
    // Two before the window's end is position 4 in the window, which is 8 in the file since the
    // window starts at 4.
    EXPECT_EQ(raw, 8);
    // Moving back too far stops at the window's first byte and doesn't reach the "aaaa" in front
    // of it.
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMMARK, -100), 0);
    sysfile_getpos_64(f, &position);
    EXPECT_EQ(position, 0);

    count = 1;
    EXPECT_EQ(sysfile_write(f, &count, "x"), -1);
    EXPECT_EQ(sysfile_seteof_64(f, 2), -1);
    sysfile_close(f);
    EXPECT_EQ(read_file(at("f")), "aaaaWINDOWzzzz");
}

TEST_F(SysFile, FilePositionsAndLengths)
{
    sysfile *f = file_with("f", "0123456789", PATH_PERM_READWRITE);
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMEOF, -3), 0);
    int64_t position = 0;
    sysfile_getpos_64(f, &position);
    EXPECT_EQ(position, 7);
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMMARK, -2), 0);
    sysfile_getpos_64(f, &position);
    EXPECT_EQ(position, 5);
    // On a whole file a target before the start is an error, where memory and windows stop at 0.
    EXPECT_EQ(sysfile_setpos(f, SYSFILE_FROMSTART, -1), -1);
    ASSERT_EQ(sysfile_seteof(f, 4), 0);
    // The position was 5, beyond the new length of 4, so it is set back to the start before
    // reading.
    ASSERT_EQ(sysfile_setrawpos(f, 0), 0);
    char *all = nullptr;
    ASSERT_EQ(sysfile_readtoptr(f, &all), 0);
    // The block is exactly as long as the data, with no closing zero, so the string is made with
    // its length.
    EXPECT_EQ(std::string(all, 4), "0123");
    EXPECT_EQ(sysmem_ptrsize(all), 4);
    sysmem_freeptr(all);
    sysfile_close(f);
    EXPECT_EQ(read_file(at("f")), "0123");
}

TEST_F(SysFile, SpoolCopyStopsAtTheSourcesEndAndSetsTheLength)
{
    sysfile *src = file_with("src", std::string(10000, 's'));
    sysfile *dst = file_with("dst", std::string(20000, 'd'), PATH_PERM_READWRITE);
    // Asks for far more than the source holds. Reaching its end is a success, and the destination
    // must shrink from 20000 to 10000 bytes, or old "d"s would remain behind the copy.
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 1 << 20), 0);
    sysfile_close(src);
    sysfile_close(dst);
    EXPECT_EQ(read_file(at("dst")), std::string(10000, 's'));

    // Count 0: the whole source, from the source's position.
    src = file_with("src2", "abcdef");
    kiv_handle h = sysmem_newhandle(0);
    sysfile *mem = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROWABLE, &mem), 0);
    // The copy begins where the source stands and not at its start, so "ab" is left out.
    sysfile_setpos(src, SYSFILE_FROMSTART, 2);
    EXPECT_EQ(sysfile_spoolcopy(src, mem, 0), 0);
    sysfile_close(src);
    sysfile_close(mem);
    EXPECT_EQ(contents(h), "cdef");

    // A destination that cannot take everything is a failed copy.
    src = file_with("src3", "abcdef");
    kiv_handle small = sysmem_newhandle(3);
    ASSERT_EQ(sysfile_openhandle(small, SYSFILE_WRITABLE, &mem), 0);
    // Three of six bytes fit. A short write to memory returns 0, so the copy has to notice the
    // missing bytes and turn them into an error.
    EXPECT_NE(sysfile_spoolcopy(src, mem, 0), 0);
    sysfile_close(src);
    sysfile_close(mem);
    sysmem_freehandle(small);
    sysmem_freehandle(h);
}

TEST_F(SysFile, CloseTellsTheAttachedObject)
{
    // Static, because the method is a lambda without captures and could not reach a local
    // variable.
    static int closed = 0;
    kivclass *c = class_new("sysfile_test_watcher", nullptr, nullptr, long(sizeof(object)), nullptr, 0);
    ASSERT_NE(c, nullptr);
    class_addmethod(c, kiv::as_method(+[](object *) { ++closed; }), "fclose", A_CANT, 0);
    class_register(gensym("nobox"), c);
    object *watcher = object_alloc(c);
    sysfile *f = file_with("f", "x");
    sysfile_setobject(f, watcher);
    closed = 0;
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(closed, 1);
    // Closing the file only sends "fclose" to the attached object; the object still belongs to the
    // test.
    object_free(watcher);
}

// --- text -----------------------------------------------------------------------------------

struct TextCase {
    const char *what;
    std::string file;
    long flags;
    std::string text;
};

TEST_F(SysFile, TextReadingConvertsBreaksAndEncodings)
{
    const std::string mixed = "a\r\nb\rc\n";
    // The literal is split after the mark because the "a" would otherwise be read as a further hex
    // digit of the escape. The length is given since the text has zero bytes in it, at which a
    // plain C string would stop.
    const std::string utf16le = std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0\n\0", 12);
    const std::string utf16be = std::string("\xFE\xFF\0h\0i\x20\x20", 8);
    // CR LF counts as one break only in that order: "a\r\r\nb" holds two breaks and so does
    // "a\n\rb". Encodings are told apart by the mark at the start; bytes without a mark that are
    // not valid UTF-8 are taken as Mac Roman, so 0x8E becomes an accented e.
    const TextCase cases[] = {
        {"lf", mixed, SYSFILE_TEXT_LF_BREAKS, "a\nb\nc\n"},
        {"crlf", mixed, SYSFILE_TEXT_CRLF_BREAKS, "a\r\nb\r\nc\r\n"},
        {"cr", mixed, SYSFILE_TEXT_CR_BREAKS, "a\rb\rc\r"},
        {"first flag wins", mixed, SYSFILE_TEXT_CR_BREAKS | SYSFILE_TEXT_LF_BREAKS, "a\rb\rc\r"},
        {"as read", mixed, 0, mixed},
        {"utf-8 mark", "\xEF\xBB\xBFhello", 0, "hello"},
        {"utf-8 mark kept", "\xEF\xBB\xBFhello", SYSFILE_TEXT_KEEP_ENCODING, "\xEF\xBB\xBFhello"},
        {"utf-16le with breaks", utf16le, SYSFILE_TEXT_LF_BREAKS, "a\n\xC3\xA9\n"},
        {"utf-16be", utf16be, 0, "hi\xE2\x80\xA0"},
        {"mac roman", "caf\x8E", 0, "caf\xC3\xA9"},
        {"empty", "", SYSFILE_TEXT_CRLF_BREAKS, ""},
        {"cr then crlf", "a\r\r\nb", SYSFILE_TEXT_LF_BREAKS, "a\n\nb"},
        {"lf then cr", "a\n\rb", SYSFILE_TEXT_CRLF_BREAKS, "a\r\n\r\nb"},
        {"breaks only", "\r\n\n\r", SYSFILE_TEXT_CR_BREAKS, "\r\r\r"},
        {"no break", "plain", SYSFILE_TEXT_CRLF_BREAKS, "plain"},
    };
    for (const TextCase &c : cases) {
        sysfile *f = file_with("text", c.file);
        kiv_handle h = sysmem_newhandle(0);
        EXPECT_EQ(sysfile_readtextfile(f, h, 0, c.flags), 0) << c.what;
        EXPECT_EQ(contents(h), c.text) << c.what;
        sysmem_freehandle(h);
        sysfile_close(f);
    }
}

TEST_F(SysFile, TextReadingZeroTerminatesLimitsAndRefusesBinary)
{
    // The converted text exactly fills what the file's length gave.
    sysfile *f = file_with("t", "ab\r\ncd\r\n");
    kiv_handle h = sysmem_newhandle(0);
    ASSERT_EQ(sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_CRLF_BREAKS | SYSFILE_TEXT_ZERO_TERMINATE), 0);
    // Eight bytes of text stay eight after conversion, and the closing zero needs a ninth, one
    // more than the file's length.
    EXPECT_EQ(contents(h), std::string("ab\r\ncd\r\n\0", 9));
    sysfile_close(f);

    // The limit applies when nothing is converted; with a break flag the
    // whole file is read.
    f = file_with("t", "0123456789");
    ASSERT_EQ(sysfile_readtextfile(f, h, 4, SYSFILE_TEXT_ZERO_TERMINATE), 0);
    EXPECT_EQ(contents(h), std::string("0123\0", 5));
    // The limited read moved the position, so the file is rewound to let the next read start at
    // the first byte.
    sysfile_setpos(f, SYSFILE_FROMSTART, 0);
    ASSERT_EQ(sysfile_readtextfile(f, h, 4, SYSFILE_TEXT_LF_BREAKS), 0);
    EXPECT_EQ(contents(h), "0123456789");
    sysfile_close(f);

    const std::string binary("\x00\x00\x01\x02\x00\x00\xff\xfe\x00\x00", 10);
    f = file_with("b", binary);
    // Binary data is refused with -1, but the bytes read are still in the handle, unconverted.
    EXPECT_EQ(sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_LF_BREAKS), -1);
    EXPECT_EQ(contents(h), binary);
    sysfile_close(f);

    EXPECT_EQ(sysfile_readtextfile(nullptr, h, 0, 0), 0);
    EXPECT_EQ(sysfile_readtextfile_low(nullptr, h, 0, 0), 0);
    sysmem_freehandle(h);
}

TEST_F(SysFile, ABreakSplitBetweenChunksIsOneBreak)
{
    // "\r" is the last byte of the first 4096-byte chunk, "\n" the first of
    // the next.
    const std::string text = std::string(4095, 'a') + "\r\n" + "b\r";
    // Run with and without conversion of the encoding, since the split pair must be joined either
    // way.
    for (long flags : {long(SYSFILE_TEXT_LF_BREAKS), long(SYSFILE_TEXT_LF_BREAKS | SYSFILE_TEXT_KEEP_ENCODING)}) {
        sysfile *f = file_with("t", text);
        kiv_handle h = sysmem_newhandle(0);
        ASSERT_EQ(sysfile_readtextfile(f, h, 0, flags), 0);
        EXPECT_EQ(contents(h), std::string(4095, 'a') + "\nb\n") << flags;
        sysmem_freehandle(h);
        sysfile_close(f);
    }

    // Writing: the same pair split by the write chunks.
    kiv_handle h = handle_of(text + std::string(1, '\0'));
    // The old file is longer than the 4100 bytes of the result, so a write that didn't set the
    // length would leave "z"s behind it.
    sysfile *f = file_with("w", std::string(10000, 'z'), PATH_PERM_READWRITE);
    ASSERT_EQ(sysfile_writetextfile(f, h, SYSFILE_TEXT_CRLF_BREAKS), 0);
    sysfile_close(f);
    EXPECT_EQ(read_file(at("w")), std::string(4095, 'a') + "\r\nb\r\n");
    sysmem_freehandle(h);
}

TEST_F(SysFile, TextWritingDropsTheLastZeroAndSetsTheLength)
{
    // Seven bytes, the last one a closing zero that must not reach the file. With flags 0 the
    // mixed breaks are written as they are.
    kiv_handle h = handle_of(std::string("x\ny\r\nz\0", 7));
    sysfile *f = file_with("w", "a much longer previous text", PATH_PERM_READWRITE);
    ASSERT_EQ(sysfile_writetextfile(f, h, 0), 0);
    sysfile_close(f);
    EXPECT_EQ(read_file(at("w")), "x\ny\r\nz");
    f = file_with("w", "", PATH_PERM_READWRITE);
    ASSERT_EQ(sysfile_writetextfile(f, h, SYSFILE_TEXT_CR_BREAKS), 0);
    sysfile_close(f);
    EXPECT_EQ(read_file(at("w")), "x\ry\rz");

    f = file_with("r", "readonly");
    EXPECT_EQ(sysfile_writetextfile(f, h, 0), -1);
    sysfile_close(f);
    sysmem_freehandle(h);
}

// --- tool files ------------------------------------------------------------------------------

class ToolFile : public SysFile {};

TEST_F(ToolFile, WritesBufferAndReadsBack)
{
    std::string expected;
    // A repeating alphabet, so bytes lost or repeated where one buffer ends and the next begins
    // shift the pattern and show up.
    for (int i = 0; i < 1300; ++i)
        expected += char('a' + i % 26);
    // A file type other than 0 makes the file and opens it for writing; 0, as used below, opens an
    // existing file for reading.
    toolfile *w = toolfile_new("tool", top_, 0x54455854);
    ASSERT_NE(w, nullptr);
    for (size_t i = 0; i < 700; ++i)
        ASSERT_EQ(toolfile_putc(w, expected[i]), 0);
    EXPECT_EQ(toolfile_fwrite(w, expected.data() + 700, 600), 600);
    EXPECT_EQ(toolfile_error(w), 0);
    // The last part is still in the buffer until the object is freed, so the file can be compared
    // only after this.
    object_free(w);  // flushes
    EXPECT_EQ(read_file(at("tool")), expected);

    toolfile *r = toolfile_new("tool", top_, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(toolfile_length(r), 1300);
    std::string got;
    for (int i = 0; i < 600; ++i)
        got += char(toolfile_getc(r));
    char rest[2000];
    // The read goes on where toolfile_getc stopped, taking first what the buffer still holds. Of
    // 2000 bytes wanted, 1300 minus 600 are left.
    EXPECT_EQ(toolfile_fread(r, rest, 2000), 700);
    got.append(rest, 700);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(toolfile_getc(r), -1);
    // Seeking must also work after the end was met: the last byte can be read again, then the end
    // is reported once more.
    toolfile_seek(r, 1299);
    EXPECT_EQ(toolfile_getc(r), expected[1299]);
    EXPECT_EQ(toolfile_getc(r), -1);
    object_free(r);

    EXPECT_EQ(toolfile_new("missing", top_, 0), nullptr);
}

TEST_F(ToolFile, BurpReadsTheRestIntoMemory)
{
    write_file(at("tool"), "0123456789");
    toolfile *r = toolfile_new("tool", top_, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(toolfile_getc(r), '0');
    EXPECT_EQ(toolfile_getc(r), '1');
    // Loads what hasn't been read yet into memory and lets go of the file, hence the null file
    // pointer.
    ASSERT_EQ(toolfile_burp(r), 0);
    EXPECT_EQ(r->file, nullptr);
    char rest[16];
    EXPECT_EQ(toolfile_fread(r, rest, 16), 8);
    EXPECT_EQ(std::string(rest, 8), "23456789");
    toolfile_seek(r, 3);
    // Positions now count from the start of the loaded rest: index 3 of "23456789" is "5", not the
    // "3" of the original file.
    EXPECT_EQ(toolfile_getc(r), '5');
    object_free(r);
}

TEST_F(ToolFile, AMemoryToolFileLeavesTheHandleAsItWas)
{
    kiv_handle h = handle_of("memory bytes");
    toolfile *t = toolfile_fromhandle(h, 6);
    ASSERT_NE(t, nullptr);
    // sysmem_lockhandle returns the state before the call, so 1 shows that the tool file had
    // already locked the handle.
    EXPECT_EQ(sysmem_lockhandle(h, 1), 1);  // locked while in use
    char got[16];
    EXPECT_EQ(toolfile_fread(t, got, 16), 6);
    EXPECT_EQ(std::string(got, 6), "memory");
    EXPECT_EQ(toolfile_getc(t), -1);
    // The length is that of the whole handle, 12, although reading stops after the 6 bytes given
    // at the start.
    EXPECT_EQ(toolfile_length(t), 12);
    object_free(t);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);  // unlocked again
    EXPECT_EQ(contents(h), "memory bytes");
    sysmem_freehandle(h);

    struct {
        int64_t version;
        long result;
    } checks[] = {{1, 1}, {2, 0}, {3, 0}, {4, 1}, {5, 1}};
    t = toolfile_fromhandle(handle_of("x"), 1);
    for (const auto &c : checks) {
        // Versions 2 and 3 give 0, the others tried give 1. The version is stored in either case.
        EXPECT_EQ(toolfile_check(t, c.version), c.result) << c.version;
        EXPECT_EQ(t->version, c.version);
    }
    // No variable keeps this handle, so the tool file has to free it, and must do so before the
    // object itself goes.
    toolfile_freedata(t);
    object_free(t);
}

TEST_F(ToolFile, AFailedWriteSetsTheErrorFlag)
{
    toolfile *w = toolfile_new("tool", top_, 0x54455854);
    ASSERT_NE(w, nullptr);
    // The buffer is written to memory that takes nothing.
    sysfile_close(w->file);
    kiv_handle h = sysmem_newhandle(0);
    ASSERT_EQ(sysfile_openhandle(h, 0, &w->file), 0);
    long stored = toolfile_fwrite(w, std::string(600, 'x').data(), 600);
    // The bytes that filled the buffer count as stored; the failure shows when the full buffer has
    // to be written out to make room, so the result is less than 600.
    EXPECT_EQ(stored, TOOLFILE_BUFSIZE);
    EXPECT_EQ(toolfile_error(w), -1);
    // Once the error flag is set, further output is refused.
    EXPECT_EQ(toolfile_putc(w, 'y'), -1);
    object_free(w);
    // The handle was lent to the file, so it is freed only after the tool file has gone.
    sysmem_freehandle(h);
}

} // namespace
