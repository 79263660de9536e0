/*
 * Checks the binary form of a binbuf at two levels: in memory, where atoms are encoded by a Writer
 * and the bytes are compared or decoded again, and on disk, where a fixture gives each test its
 * own temporary folder. A recorder captures posted messages, so a failure can be pinned down by
 * both its return code and its exact text. The bf_ calls share one reader or writer held between
 * calls, so an open comes before the gets or puts and a close after them. Global settings such as
 * the no-unlock flag also outlast a call, which is why the tests set them back.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "data/binbuf_internal.h"
#include "support/kernel_fixture.h"
#include "support/atoms.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"

using namespace kivtest::atoms;

namespace {

using Bytes = std::vector<unsigned char>;

// The boundaries receive the size after the header and then after each atom, so an empty list
// yields just 4. A file cut at one of these sizes holds fewer but whole atoms; a cut at another
// size falls inside the header or an atom.
Bytes encode(const std::vector<atom> &atoms, std::vector<size_t> *boundaries = nullptr)
{
    kiv::bf::Writer w;
    w.header(BF_VERSION);
    if (boundaries)
        boundaries->push_back(w.bytes.size());
    for (const atom &a : atoms) {
        w.put(a);
        if (boundaries)
            boundaries->push_back(w.bytes.size());
    }
    return w.bytes;
}

// Needs at least the four header bytes, which encode writes even for an empty list.
Bytes body(const Bytes &file)
{
    return Bytes(file.begin() + 4, file.end());
}

// ------------------------------------------------------ byte vectors

struct EncodeCase {
    std::vector<atom> atoms;
    Bytes bytes;
};

TEST(BinaryFile, AtomsHaveTheirByteForms)
{
    // The upper four bits of a tag give the kind and the lower four a small value, an index or a
    // byte count. So 1 is 0x51, while 300 (0x012C) is 0x12 and then 2C 01, low byte first.
    // One-byte integers are unsigned, which is why 255 fits in one byte but -1 needs two. A
    // symbol's name follows only its first use, and dollar symbols share the index table: 0x90
    // names "1-x" as index 0 and 0x70 then refers to it.
    std::vector<EncodeCase> cases = {
        {{S("foo"), L(1), S("foo"), T(A_SEMI)},
         {0x70, 'f', 'o', 'o', 0x00, 0x51, 0x70, 0xA0}},
        {{L(300)}, {0x12, 0x2C, 0x01}},
        {{L(100)}, {0x11, 0x64}},
        {{L(70000)}, {0x14, 0x70, 0x11, 0x01, 0x00}},
        {{L(0), L(15), L(16), L(255)}, {0x50, 0x5F, 0x11, 0x10, 0x11, 0xFF}},
        {{L(-1)}, {0x12, 0xFF, 0xFF}},
        {{L(32767), L(32768)}, {0x12, 0xFF, 0x7F, 0x14, 0x00, 0x80, 0x00, 0x00}},
        {{L(-32768), L(-32769)}, {0x12, 0x00, 0x80, 0x14, 0xFF, 0x7F, 0xFF, 0xFF}},
        {{T(A_DOLLAR, 3), T(A_SEMI), T(A_COMMA)}, {0xC3, 0xA0, 0xB0}},
        {{F(0.5)}, {0x24, 0x00, 0x00, 0x00, 0x3F}},
        {{DOLLSYM("1-x"), S("1-x")}, {0x90, '1', '-', 'x', 0x00, 0x70}},
    };
    for (const EncodeCase &c : cases)
        EXPECT_EQ(body(encode(c.atoms)), c.bytes) << show(c.atoms);
    // With no atoms the header is still written, version first.
    EXPECT_EQ(encode({}), (Bytes{2, 0, 0, 0}));
}

TEST(BinaryFile, SymbolIndicesPastFifteenTakeASizedTag)
{
    std::vector<atom> atoms;
    // Names s0 to s15 take indices 0 to 15, which fit in the tag's low four bits. s16 gets 16, the
    // first that needs a byte of its own, and its second use repeats tag and index without the
    // name.
    for (int i = 0; i < 17; ++i)
        atoms.push_back(S(("s" + std::to_string(i)).c_str()));
    atoms.push_back(S("s16"));
    Bytes b = body(encode(atoms));
    // The 17th new symbol: kind 3 with a one-byte index, then its name.
    const Bytes tail = {0x31, 0x10, 's', '1', '6', 0x00, 0x31, 0x10};
    // Stops the test here if the output is too short, since the next line would otherwise step
    // back past the start of the bytes.
    ASSERT_GE(b.size(), tail.size());
    EXPECT_EQ(Bytes(b.end() - static_cast<long>(tail.size()), b.end()), tail);
}

TEST(BinaryFile, WriterWarnsOfValuesTooBigAndRefusesObjects)
{
    kivtest::PostRecorder rec;
    atom obj;
    atom_setobj(&obj, nullptr);
    // 2147483648 is one more than a signed 32-bit integer can hold. The writer warns but still
    // stores its low four bytes, which as a signed value are -2147483648. The object, by contrast,
    // adds no bytes and is reported as a bug instead of a warning.
    EXPECT_EQ(body(encode({L(2147483648LL), obj})), (Bytes{0x14, 0x00, 0x00, 0x00, 0x80}));
    ASSERT_EQ(rec.rows().size(), 2u);
    EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_WARNING);
    EXPECT_EQ(rec.rows()[0].text, "bf_putatom: atom contains value too big for binbuf!");
    EXPECT_EQ(rec.rows()[1].kind, KIV_POST_KIND_BUG);
    EXPECT_EQ(rec.rows()[1].text, "bf_putatom");
}

// A sample holding every kind of atom.
std::vector<atom> sample()
{
    // The integers cover the in-tag, two-byte and four-byte forms. Both floats are exact in single
    // precision, so they survive the four-byte form unchanged, and "#P" and "newex" occur twice so
    // that references to earlier names are exercised too.
    return {S("#N"),  S("vpatcher"), L(10),     L(-300),          L(70000),      T(A_SEMI),
            S("#P"),  S("newex"),    F(0.5),    F(-2.25),         S("metro"),    T(A_COMMA),
            S("#P"),  T(A_DOLLAR, 3),       DOLLSYM("1-vol"), S("newex"),    T(A_SEMI)};
}

TEST(BinaryFile, DecodeReadsBackWhatWasWritten)
{
    const std::vector<atom> atoms = sample();
    const Bytes b = encode(atoms);
    std::vector<atom> back;
    ASSERT_TRUE(kiv::bf::decode(b.data(), b.size(), back, false));
    EXPECT_EQ(show(back), show(atoms));
}

TEST(BinaryFile, TruncationAtEveryOffsetFailsCleanly)
{
    kivtest::PostRecorder rec;
    const std::vector<atom> atoms = sample();
    std::vector<size_t> boundaries;
    const Bytes full = encode(atoms, &boundaries);
    const std::set<size_t> clean(boundaries.begin(), boundaries.end());
    // Runs up to and including the full size, so the uncut file is checked as well. Cuts 0 to 3
    // fall inside the header.
    for (size_t k = 0; k <= full.size(); ++k) {
        // An exact copy of the prefix, so that any read past it is seen.
        std::unique_ptr<unsigned char[]> cut(new unsigned char[k ? k : 1]);
        std::memcpy(cut.get(), full.data(), k);
        std::vector<atom> back;
        const bool ok = kiv::bf::decode(cut.get(), k, back, false);
        // Success is expected exactly at the boundaries, including a cut at 4, which is a header
        // with no atoms. Elsewhere decode fails but keeps the atoms it finished before the cut,
        // which the next checks rely on.
        EXPECT_EQ(ok, clean.count(k) == 1) << "cut at " << k;
        // What was read is always a prefix of the atoms.
        ASSERT_LE(back.size(), atoms.size());
        EXPECT_EQ(show(back), show(std::vector<atom>(atoms.begin(), atoms.begin() + back.size())));
    }
    for (const std::string &t : rec.texts())
        EXPECT_TRUE(t == "bf_getatom: file ends inside an atom" || t == "bf_getatom: file ends inside its header") << t;
}

TEST(BinaryFile, SymbolIndicesOutOfRange)
{
    kivtest::PostRecorder rec;
    std::vector<atom> back;
    // Above the count once a symbol exists: the symbol of index 0.
    const Bytes above = {2, 0, 0, 0, 0x70, 'a', 0, 0x75};
    ASSERT_TRUE(kiv::bf::decode(above.data(), above.size(), back, false));
    EXPECT_EQ(show(back), "S[a] S[a]");
    EXPECT_TRUE(rec.texts().empty());
    // Before any symbol is named: a broken file, not a name read from
    // whatever follows.
    back.clear();
    // 0x51 reads as the integer 1, then 0x75 asks for symbol 5 while the table is empty. Decoding
    // stops there with the integer kept, and the 'x' is not consumed as a name.
    const Bytes before = {2, 0, 0, 0, 0x51, 0x75, 'x', 0};
    EXPECT_FALSE(kiv::bf::decode(before.data(), before.size(), back, false));
    EXPECT_EQ(show(back), "L1");
    // The tag 0x32 puts the index in two bytes, read as signed, so FF FF becomes -1 and meets the
    // same refusal.
    const Bytes negative = {2, 0, 0, 0, 0x32, 0xFF, 0xFF, 'x', 0};
    back.clear();
    EXPECT_FALSE(kiv::bf::decode(negative.data(), negative.size(), back, false));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"bf_getatom: symbol 5 used before any symbol is named",
                                                     "bf_getatom: symbol -1 used before any symbol is named"}));
}

TEST(BinaryFile, BadBytesAndSizes)
{
    kivtest::PostRecorder rec;
    std::vector<atom> back;
    // After the integer 1, the tag 0x40 has kind 4, which the reader does not know. The message
    // shows the whole byte in decimal, 64, and the integer read before it stays in the result.
    const Bytes badkind = {2, 0, 0, 0, 0x51, 0x40};
    EXPECT_FALSE(kiv::bf::decode(badkind.data(), badkind.size(), back, false));
    EXPECT_EQ(show(back), "L1");
    back.clear();
    // A float tag of another size still reads four bytes; an integer tag of
    // size 3 reads none and gives 0.
    const Bytes sizes = {2, 0, 0, 0, 0x22, 0x00, 0x00, 0x00, 0x3F, 0x13, 0x52};
    ASSERT_TRUE(kiv::bf::decode(sizes.data(), sizes.size(), back, false));
    EXPECT_EQ(show(back), "F0.5 L0 L2");
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"bad file byte 64", "unknown floating-point size",
                                                     "bf_getlong: data size error 3"}));
}

TEST(BinaryFile, LongNamesAreCutAt4095Characters)
{
    std::string name(5000, 'n');
    Bytes b = encode({S(name.c_str()), S(name.c_str())});
    std::vector<atom> back;
    ASSERT_TRUE(kiv::bf::decode(b.data(), b.size(), back, false));
    // Exactly two atoms shows that no surplus characters of the long name were taken for further
    // tags. The second atom is a reference to index 0, so it must give the very same symbol
    // pointer.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(std::strlen(back[0].value.sym->name), 4095u);
    EXPECT_EQ(back[1].value.sym, back[0].value.sym);
}

TEST(BinaryFile, ReaderStateOverBytes)
{
    const Bytes b = {2, 0, 0, 0, 0x70, 'h', 'i', 0, 0x5A};
    ASSERT_EQ(bf_openfrombytes(b.data(), static_cast<long>(b.size()), 1), 0);
    atom a;
    EXPECT_EQ(bf_getatom(&a), 0);
    EXPECT_EQ(show({a}), "S[hi]");
    EXPECT_EQ(bf_getatom(&a), 0);
    EXPECT_EQ(show({a}), "L10");
    EXPECT_EQ(bf_getatom(&a), -1);
    // The atom is set to A_NOTHING at the end of the bytes, so a caller who ignores the -1 is not
    // left holding the previous value.
    EXPECT_EQ(a.type, A_NOTHING);
    bf_closeread();
    EXPECT_EQ(bf_getatom(&a), -1);

    // Header 4 makes the open return 1, but the state can still be read. The raw getters expect no
    // tags: FE as one byte is 254, FE FF as two signed bytes is -2, and a bare zero-ended name
    // gives "z". The single 01 left over cannot fill a four-byte request, so that yields 0 and the
    // next name is null.
    const Bytes values = {4, 0, 0, 0, 0xFE, 0xFE, 0xFF, 'z', 0, 0x01};
    EXPECT_EQ(bf_openfrombytes(values.data(), static_cast<long>(values.size()), 1), 1); // header 4
    EXPECT_EQ(bf_getlong(1), 254);
    EXPECT_EQ(bf_getlong(2), -2);
    EXPECT_EQ(std::string(bf_getsym()->name), "z");
    EXPECT_EQ(bf_getlong(4), 0); // cut by the end
    EXPECT_EQ(bf_getsym(), nullptr);
    bf_closeread();

    // Cut inside the header: no atoms at all.
    const Bytes cut = {0x51, 0x51};
    EXPECT_EQ(bf_openfrombytes(cut.data(), 2, 1), 1);
    EXPECT_EQ(bf_getatom(&a), -1);
    bf_closeread();
}

// ------------------------------------------------------------ files

class BinbufFile : public ::testing::Test {
protected:
    // Turns the new folder into the short path number by which the file calls name it; 0 would
    // mean that failed. mkdtemp fills in the X characters in place, so the template has to be a
    // writable array. The path hook is installed before each test because a test in this fixture
    // may replace it.
    void SetUp() override
    {
        char tmpl[] = "/tmp/kiv_binbuf_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        kiv_fsref ref;
        ASSERT_EQ(fsref_frompath(dir_.c_str(), 1, &ref), 0);
        path_ = path_fromfsref(&ref);
        ASSERT_NE(path_, 0);
        g_kiv_hooks.path_toabsolutesystempath = [](short path, const char *name, char *dst) {
            return path_toabsolutesystempath(path, name, dst);
        };
        b_ = binbuf_new();
        // bf_fastload leaves this flag at 1 after a locked file, so without the reset one test's
        // result would leak into the next.
        g_kiv_no_unlock = 0;
    }
    void TearDown() override
    {
        freeobject(b_);
        g_kiv_no_unlock = 0;
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string at(const std::string &name) const { return dir_ + "/" + name; }

    // A file that cannot be opened gives an empty vector, just as an empty file does, so entries()
    // is what tells whether a name exists.
    Bytes file(const std::string &name) const
    {
        std::ifstream in(at(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Overwrites an existing file of that name. The stream closes when the function returns, so
    // the bytes are on disk before a test reads them.
    void make(const std::string &name, const Bytes &bytes) const
    {
        std::ofstream out(at(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
    }
    // Leaves out only "." and "..", so a hidden leftover would show up too. The names are sorted
    // because readdir returns them in no set order.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir_.c_str());
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Takes the vector by value so that the insert calls get atoms they may modify. Each atom is
    // appended by its own call, with growth on and keep-size off.
    void put(std::vector<atom> atoms)
    {
        for (atom &a : atoms)
            binbuf_insq(b_, 1, &a, 1, 0);
    }

    // Collects messages for the whole test. Checks on texts() compare the complete list, so a
    // stray message from an earlier step fails them, and the order of the calls matters.
    kivtest::PostRecorder rec_;
    std::string dir_;
    short path_ = 0;
    binbuf *b_ = nullptr;
};

TEST_F(BinbufFile, BinaryFileIsWrittenAndReadBack)
{
    put({S("foo"), L(1), S("foo"), T(A_SEMI)});
    ASSERT_EQ(binbuf_write(b_, "one.kivb", path_, 1), 0);
    EXPECT_EQ(file("one.kivb"), (Bytes{2, 0, 0, 0, 0x70, 'f', 'o', 'o', 0x00, 0x51, 0x70, 0xA0}));

    binbuf *c = binbuf_new();
    atom stale = L(5); // the reader clears the buffer it reads into
    binbuf_insq(c, 1, &stale, 1, 0);
    ASSERT_EQ(binbuf_read(c, "one.kivb", path_, 1), 0);
    // The global tells what kind of file the last read met: 2 for the binary form, 1 for the old
    // one, 0 for text.
    EXPECT_EQ(g_binbuf_format, 2);
    EXPECT_EQ(show(atoms_of(c)), "S[foo] L1 S[foo] ;");
    freeobject(c);

    binbuf_clear(b_);
    put(sample());
    ASSERT_EQ(binbuf_write(b_, "sample.kivb", path_, 1), 0);
    // The file must match the in-memory encoding byte for byte, which ties the disk path to the
    // Writer checked above.
    EXPECT_EQ(file("sample.kivb"), encode(sample()));
    binbuf *d = binbuf_new();
    ASSERT_EQ(binbuf_read(d, "sample.kivb", path_, 1), 0);
    EXPECT_EQ(show(atoms_of(d)), show(sample()));
    freeobject(d);
    EXPECT_EQ(entries(), (std::vector<std::string>{"one.kivb", "sample.kivb"}));
    EXPECT_TRUE(rec_.texts().empty());
}

TEST_F(BinbufFile, LockedSettingWritesVersionThree)
{
    g_bf_writelocked = 1;
    put({L(1)});
    EXPECT_EQ(binbuf_write(b_, "locked.kivb", path_, 1), 0);
    // The setting is global, so it is switched off straight after the write; otherwise later files
    // would also begin with 3.
    g_bf_writelocked = 0;
    EXPECT_EQ(file("locked.kivb"), (Bytes{3, 0, 0, 0, 0x51}));
}

TEST_F(BinbufFile, TruncatedFilesFailWithTheBufferEmpty)
{
    std::vector<size_t> boundaries;
    const Bytes full = encode(sample(), &boundaries);
    const std::set<size_t> clean(boundaries.begin(), boundaries.end());
    // Starts at 4, a bare header that reads successfully as an empty buffer, and stops short of
    // the complete file.
    for (size_t k = 4; k < full.size(); ++k) {
        make("cut.kivb", Bytes(full.begin(), full.begin() + static_cast<long>(k)));
        const long r = binbuf_read(b_, "cut.kivb", path_, 1);
        if (clean.count(k)) {
            EXPECT_EQ(r, 0) << k;
        } else {
            EXPECT_EQ(r, 1) << k;
            // Unlike decode, which keeps the atoms before the cut, a failed binbuf_read leaves
            // nothing in the buffer.
            EXPECT_EQ(b_->count, 0) << k;
        }
    }
    // Shorter than a header: refused as a bad header.
    make("cut.kivb", Bytes{2, 0});
    EXPECT_EQ(binbuf_read(b_, "cut.kivb", path_, 1), -1);
    EXPECT_EQ(rec_.texts().back(), "cut.kivb: bad magic number");
}

TEST_F(BinbufFile, BadHeadersAndOldFilesAreRefused)
{
    make("four.kivb", Bytes{4, 0, 0, 0, 0x51});
    EXPECT_EQ(binbuf_read(b_, "four.kivb", path_, 1), -1);
    // A 1 in the last header byte instead of the first marks an old file. It is refused with 1 and
    // its own message, where an unknown version gives -1.
    make("old.kivb", Bytes{0, 0, 0, 1, 0x51});
    EXPECT_EQ(binbuf_read(b_, "old.kivb", path_, 1), 1);
    EXPECT_EQ(g_binbuf_format, 1);
    // A missing binary file returns 1 without a message, as the list below has only two entries.
    EXPECT_EQ(binbuf_read(b_, "missing.kivb", path_, 1), 1);
    EXPECT_EQ(rec_.texts(), (std::vector<std::string>{"four.kivb: bad magic number",
                                                      "old.kivb: can't read old format files"}));
    long isnew = -1;
    EXPECT_EQ(bf_newformat("old.kivb", path_, &isnew), 0);
    EXPECT_EQ(isnew, 0);
    // Version 4 counts as the new format here although binbuf_read refuses it, so this call sorts
    // old from new and does not promise that the file can be read.
    EXPECT_EQ(bf_newformat("four.kivb", path_, &isnew), 0);
    EXPECT_EQ(isnew, 1);
    EXPECT_EQ(bf_newformat("missing.kivb", path_, &isnew), 1);
}

TEST_F(BinbufFile, TextFileHasLineFeedsAndReadsBack)
{
    put({S("metro"), L(100), T(A_SEMI), S("a b"), F(2.5), T(A_COMMA), S("x")});
    ASSERT_EQ(binbuf_write(b_, "msg.txt", path_, 0), 0);
    const Bytes b = file("msg.txt");
    // In the file the break after a semicolon is a line feed, whereas binbuf_totext gives a
    // carriage return in memory.
    EXPECT_EQ(std::string(b.begin(), b.end()), "metro 100;\n\"a b\" 2.5, x");
    binbuf *c = binbuf_new();
    ASSERT_EQ(binbuf_read(c, "msg.txt", path_, 0), 0);
    EXPECT_EQ(g_binbuf_format, 0);
    EXPECT_EQ(show(atoms_of(c)), show(atoms_of(b_)));
    freeobject(c);
    // A missing text file returns -1 and posts error 2 (ENOENT), unlike a missing binary file,
    // which gives 1 in silence.
    EXPECT_EQ(binbuf_read(b_, "missing.txt", path_, 0), -1);
    EXPECT_EQ(rec_.texts(), std::vector<std::string>{"missing.txt: can't load, error 2"});
}

TEST_F(BinbufFile, WritingReplacesAFileWholeAndLeavesNoTemporaryFile)
{
    make("keep.txt", Bytes{'o', 'l', 'd'});
    struct stat before;
    // The old file is still on disk while its replacement is written, so the two cannot share an
    // inode number. That makes the comparison below reliable.
    ASSERT_EQ(stat(at("keep.txt").c_str(), &before), 0);
    // A file whose name looks like a temporary one is never touched.
    make("keep.txt1", Bytes{'u', 's', 'e', 'r'});
    put({S("new")});
    ASSERT_EQ(binbuf_write(b_, "keep.txt", path_, 0), 0);
    EXPECT_EQ(file("keep.txt"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(file("keep.txt1"), (Bytes{'u', 's', 'e', 'r'}));
    struct stat after;
    ASSERT_EQ(stat(at("keep.txt").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino); // renamed into place, not rewritten
    EXPECT_EQ(entries(), (std::vector<std::string>{"keep.txt", "keep.txt1"}));
}

TEST_F(BinbufFile, WritingKeepsThePermissionBitsAndFollowsALink)
{
    put({S("new")});
    for (const long binary : {0L, 1L}) {
        SCOPED_TRACE(binary);
        make("prefs", Bytes{'o', 'l', 'd'});
        ASSERT_EQ(chmod(at("prefs").c_str(), 0600), 0);
        // The target is relative and so resolves from the link's own folder, not from the working
        // directory of the test.
        ASSERT_EQ(symlink("prefs", at("alias").c_str()), 0);
        ASSERT_EQ(binbuf_write(b_, "alias", path_, binary), 0);
        struct stat link_st, st;
        // lstat looks at the link itself and stat at its target. Had the write renamed over the
        // alias, the alias would now be a plain file and "prefs" would still hold the old bytes.
        ASSERT_EQ(lstat(at("alias").c_str(), &link_st), 0);
        EXPECT_TRUE(S_ISLNK(link_st.st_mode));
        ASSERT_EQ(stat(at("prefs").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_NE(file("prefs"), (Bytes{'o', 'l', 'd'}));
        binbuf *back = binbuf_new();
        ASSERT_EQ(binbuf_read(back, "prefs", path_, binary), 0);
        EXPECT_EQ(show(atoms_of(back)), show({S("new")}));
        freeobject(back);
        EXPECT_EQ(entries(), (std::vector<std::string>{"alias", "prefs"}));
        // Both names must go before the second round, since symlink fails when the alias already
        // exists.
        unlink(at("alias").c_str());
        unlink(at("prefs").c_str());
    }
    EXPECT_TRUE(rec_.texts().empty());
}

TEST_F(BinbufFile, WritingWhereNoFileCanBeMadeFails)
{
    put({S("x")});
    // The parent folders do not exist, so both forms fail with ENOENT (2) and return 1.
    EXPECT_EQ(binbuf_write(b_, "no/such/folder", path_, 1), 1);
    EXPECT_EQ(binbuf_write(b_, "no/such/folder", path_, 0), 1);
    EXPECT_EQ(rec_.texts(), (std::vector<std::string>{"no/such/folder: error 2 creating file",
                                                      "no/such/folder: error 2 creating file"}));
    // Without a file layer nothing can be named.
    g_kiv_hooks.path_toabsolutesystempath = [](short, const char *, char *dst) -> long {
        dst[0] = 0;
        return -1;
    };
    EXPECT_EQ(binbuf_write(b_, "x.txt", path_, 0), 1);
    EXPECT_EQ(rec_.texts().back(), "x.txt: error 2 creating file");
    EXPECT_TRUE(entries().empty());
}

// A write that fails once the file is made (here past a file-size limit)
// posts the system's code, not a stand-in, for text and binary alike.
TEST_F(BinbufFile, WritingReportsTheRealErrorNumber)
{
    // Longer than the four-byte limit in either form. The binary header alone is exactly four
    // bytes, so that write gets past it before it fails.
    put({S("a long enough message"), L(12345)});
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // EFBIG instead, which is the code the test looks for.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const long text = binbuf_write(b_, "big.txt", path_, 0);
    const long binary = binbuf_write(b_, "big.kivb", path_, 1);
    // Limit and handler are put back before the checks, because the limit covers every file this
    // process writes, including a log that test output may go to.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(text, 1);
    EXPECT_EQ(binary, 1);
    const std::string code = std::to_string(EFBIG);
    // The system code is the same but the wording differs: text reports the failure as creating
    // the file, binary as writing it.
    EXPECT_EQ(rec_.texts(), (std::vector<std::string>{"big.txt: error " + code + " creating file",
                                                      "big.kivb: error " + code + " writing file"}));
    EXPECT_TRUE(entries().empty()) << "no temporary file is left";
}

TEST_F(BinbufFile, BfWritingWithoutAnOpenFileIsAFault)
{
    atom a = L(1);
    bf_putatom(&a);
    EXPECT_EQ(rec_.rows().back().text, "no text yet");
    EXPECT_EQ(rec_.rows().back().kind, KIV_POST_KIND_BUG);
    EXPECT_NE(bf_closewrite(), 0);
    // A text request writes no header and takes no atoms.
    ASSERT_EQ(bf_opentowrite("text.kivb", path_, 0), 0);
    bf_putatom(&a);
    EXPECT_EQ(bf_closewrite(), 0);
    EXPECT_EQ(file("text.kivb"), Bytes{});
    EXPECT_EQ(rec_.texts(), (std::vector<std::string>{"no text yet", "bf_opentowrite", "no text yet"}));
    EXPECT_EQ(bs_quit(0), 0);
}

TEST_F(BinbufFile, BfPutint32AndBsIndexWriteThroughTheState)
{
    ASSERT_EQ(bf_opentowrite("raw.kivb", path_, 1), 0);
    // bs_index hands out indices in order of first use and returns the old one for a known symbol.
    // It writes nothing itself, so the file below shows no trace of "a".
    EXPECT_EQ(bs_index(gensym("a")), 0);
    EXPECT_EQ(bs_index(gensym("b")), 1);
    EXPECT_EQ(bs_index(gensym("a")), 0);
    // The first argument is the tag kind for a value with bytes of its own, the second the kind
    // for one that fits in the tag. So 3 becomes 0x53, and 1000 (0x03E8) becomes 0x12 E8 03.
    bf_putint32(1, 5, 3);
    bf_putint32(1, 5, 1000);
    atom b = S("b"); // already indexed: no name follows
    bf_putatom(&b);
    ASSERT_EQ(bf_closewrite(), 0);
    EXPECT_EQ(file("raw.kivb"), (Bytes{2, 0, 0, 0, 0x53, 0x12, 0xE8, 0x03, 0x71}));
    // Abandoned writes leave nothing behind.
    ASSERT_EQ(bf_opentowrite("gone.kivb", path_, 1), 0);
    bf_putatom(&b);
    // bs_quit drops the unfinished file and passes its argument back, so it can serve as a
    // caller's return value.
    EXPECT_EQ(bs_quit(5), 5);
    EXPECT_EQ(entries(), std::vector<std::string>{"raw.kivb"});
}

TEST_F(BinbufFile, FastloadEvaluatesOrHandsTablesToTheHook)
{
    // Static because the hook is a plain function pointer, and a lambda can only become one if it
    // captures nothing.
    static std::vector<int64_t> table;
    g_kiv_hooks.tabfromhandle = [](char **h, long n) -> void * {
        table.assign(n, 0);
        std::memcpy(table.data(), *h, static_cast<size_t>(n) * 8);
        // A recognisable marker that is only compared, not followed. It shows that bf_fastload
        // returns what the hook gave it.
        return reinterpret_cast<void *>(0x77);
    };
    Bytes t = encode({S("table"), L(1), L(2), L(300)});
    t[0] = 3; // a locked file
    make("table.kivb", t);
    EXPECT_EQ(bf_fastload("table.kivb", path_, 1, 0, nullptr), reinterpret_cast<void *>(0x77));
    // The leading "table" symbol is dropped and only the integers reach the hook, each as eight
    // bytes.
    EXPECT_EQ(table, (std::vector<int64_t>{1, 2, 300}));
    // Version 3 in the header sets the flag, and bf_fastload leaves it set on return. The format
    // is still reported as 2.
    EXPECT_EQ(g_kiv_no_unlock, 1);
    EXPECT_EQ(g_binbuf_format, 2);

    make("bad.kivb", Bytes{9, 0, 0, 0});
    EXPECT_EQ(bf_fastload("bad.kivb", path_, 1, 0, nullptr), nullptr);
    EXPECT_EQ(bf_fastload("missing.kivb", path_, 1, 0, nullptr), nullptr);
    EXPECT_EQ(rec_.texts(), (std::vector<std::string>{"bad.kivb: can't open, bad header.",
                                                      "missing.kivb: can't open, error 2"}));
}

TEST_F(BinbufFile, FastloadReadsSymbolsAsMacRoman)
{
    // The message goes to an unbound name: its error shows the converted
    // text.
    make("roman.kivb", Bytes{2, 0, 0, 0, 0x70, 'c', 'a', 'f', 0x8E, 0, 0x51});
    bf_fastload("roman.kivb", path_, 1, 0, nullptr);
    EXPECT_EQ(rec_.texts(), std::vector<std::string>{"caf\xC3\xA9: no such object"});
}

struct Probe {
    object ob;
};
long g_probe_saw_no_unlock = -1;
void *probe_bang(Probe *)
{
    // Samples the flag during the call, because bf_singlefast has cleared it again by the time it
    // returns. A value of -1 means the method did not run.
    g_probe_saw_no_unlock = g_kiv_no_unlock;
    return nullptr;
}

TEST_F(BinbufFile, SinglefastEvaluatesAHandleWithNoUnlockSet)
{
    // Static so that the class is registered once per process, even if the test is repeated.
    static kivclass *c = [] {
        kivclass *k = class_new("binbuf_file_probe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(k, kiv::as_method(probe_bang), "bang", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *probe = object_alloc(c);
    // Binding the object to the name makes it the receiver of "bang". The binding is removed
    // before the object is freed, or the symbol would point to freed memory.
    gensym("binbuf_file_probe_1")->thing = probe;
    const Bytes b = encode({S("binbuf_file_probe_1"), S("bang")});
    kiv_handle h = sysmem_newhandle(static_cast<long>(b.size()));
    std::memcpy(*h, b.data(), b.size());
    (*h)[0] = 7; // the header is not checked
    bf_singlefast(h, "embedded", 0, nullptr);
    EXPECT_EQ(g_probe_saw_no_unlock, 1);
    EXPECT_EQ(g_kiv_no_unlock, 0);
    // A broken image evaluates nothing.
    g_probe_saw_no_unlock = -1;
    // Removes the zero that ends "bang". The receiver's name is still whole, yet nothing is sent,
    // because the image must decode completely before it is evaluated.
    sysmem_resizehandle(h, static_cast<long>(b.size()) - 1);
    EXPECT_EQ(bf_singlefast(h, "embedded", 0, nullptr), nullptr);
    EXPECT_EQ(g_probe_saw_no_unlock, -1);
    sysmem_freehandle(h);
    gensym("binbuf_file_probe_1")->thing = nullptr;
    freeobject(probe);
}

TEST_F(BinbufFile, ReadtohandleReadsTextWithLineFeeds)
{
    // The three-byte UTF-8 mark is dropped, and both CR LF and a lone CR become one line feed.
    make("t.txt", Bytes{0xEF, 0xBB, 0xBF, 'a', '\r', '\n', 'b', '\r', 'c', '\n'});
    char **h = nullptr;
    long size = -1;
    ASSERT_EQ(readtohandle("t.txt", path_, &h, &size), 0);
    EXPECT_EQ(std::string(*h, static_cast<size_t>(size)), "a\nb\nc\n");
    // The size counts text bytes only and equals the handle's size, so no ending zero is included.
    EXPECT_EQ(sysmem_handlesize(h), size);
    sysmem_freehandle(h);
    EXPECT_EQ(readtohandle("missing.txt", path_, &h, &size), 1);
    EXPECT_EQ(rec_.texts(), std::vector<std::string>{"missing.txt: can't open"});
}

TEST_F(BinbufFile, ReadtohandleBringsOtherEncodingsToUtf8)
{
    // "h\u00e9\n" in UTF-16 with its little-endian mark.
    make("utf16.txt", Bytes{0xFF, 0xFE, 'h', 0, 0xE9, 0, '\r', 0, '\n', 0});
    make("binary.dat", Bytes{'a', 0, 0, 0, 0xFF, 0x00, 0x01, 0x02});
    char **h = nullptr;
    long size = -1;
    ASSERT_EQ(readtohandle("utf16.txt", path_, &h, &size), 0);
    EXPECT_EQ(std::string(*h, static_cast<size_t>(size)), "h\xC3\xA9\n");
    sysmem_freehandle(h);
    EXPECT_EQ(readtohandle("binary.dat", path_, &h, &size), 1);
    EXPECT_EQ(rec_.texts(), std::vector<std::string>{"binary.dat: read failed"});
}

TEST_F(BinbufFile, ReadtohandleWithoutTheFileLayerReadsUtf8Itself)
{
    kivtest::HookGuard guard;
    // A nonzero result makes readtohandle fall back to its own reading, which must still drop the
    // mark and turn CR into a line feed.
    g_kiv_hooks.path_readtextfile = [](const char *, short, kiv_handle) -> long { return 3; };
    make("t.txt", Bytes{0xEF, 0xBB, 0xBF, 'a', '\r', 'b'});
    char **h = nullptr;
    long size = -1;
    ASSERT_EQ(readtohandle("t.txt", path_, &h, &size), 0);
    EXPECT_EQ(std::string(*h, static_cast<size_t>(size)), "a\nb");
    sysmem_freehandle(h);
}

} // namespace
