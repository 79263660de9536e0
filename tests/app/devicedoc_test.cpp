// Device documents: the bytes "makeqkvd" writes for each form of its
// arguments, what it refuses, and "openqkvd" making the device's patcher.
#include <gtest/gtest.h>

#include "app_support.h"

#include "app/devicedoc.h"
#include "app/kivobj.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/sandbox.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using apptest::g_posts;
using apptest::posted;
using apptest::record_post;


// One argument of a message: a symbol, a number, or the test's folder.
struct Arg {
    // The kind says which field counts: text for Sym, number for Num. Folder uses neither, because
    // the id is known only once SetUp has run, and send() fills it in.
    enum Kind { Sym, Num, Folder } kind;
    const char *text = "";
    long number = 0;
};
Arg sy(const char *t)
{
    return {Arg::Sym, t, 0};
}
Arg folder()
{
    return {Arg::Folder, "", 0};
}

// Reads in binary so that bytes compare exactly. A missing file gives an empty string, the same as
// an empty one.
std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a 32-bit little-endian number; the caller must ensure four bytes exist from at. The
// uint8_t casts keep bytes of 0x80 and above from being sign-extended. Bytes 6, 0, 0, 0 give 6.
uint32_t le32(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

class DeviceDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Patchers left by earlier tests go first, so that shown_patchers() holds only what this
        // test opened.
        apptest::free_opened_patchers();
        kiv_ = static_cast<t_kivobject *>(gensym("kiv")->thing);
        ASSERT_NE(kiv_, nullptr);
        // Each test works in a folder named after itself, so their files cannot collide.
        dir_ = kivtest::sandbox() + "/devicedoc-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir_);
        char name[KIV_FILENAME_BUFSIZE];
        // The same folder is kept in two forms: dir_ for direct file access and folder_ as the id
        // the messages take.
        ASSERT_EQ(path_frompathname(dir_.c_str(), &folder_, name), 0);
        g_posts.clear();
        // Not undone in TearDown: the listener installed by main writes changed hooks back after
        // each test.
        g_kiv_hooks.object_poststring = record_post;
    }

    void TearDown() override { apptest::free_opened_patchers(); }

    // Turns the arguments into atoms and delivers them to the application object; the work is done
    // when it returns, so tests read the files straight away.
    void send(const char *selector, const std::vector<Arg> &args)
    {
        std::vector<atom> av(args.size());
        for (size_t i = 0; i < args.size(); i++) {
            if (args[i].kind == Arg::Sym)
                atom_setsym(&av[i], gensym(args[i].text));
            else
                atom_setlong(&av[i], args[i].kind == Arg::Folder ? folder_ : args[i].number);
        }
        typedmess(&kiv_->ob, gensym(selector), short(av.size()), av.data());
    }


    t_kivobject *kiv_ = nullptr;
    std::string dir_;
    pathid folder_ = 0;
};

// 36 bytes long, the figure behind the document sizes expected below.
const std::string kSource = "{\"patcher\":{\"boxes\":[],\"lines\":[]}}\n";

TEST_F(DeviceDocTest, ChunksAndNamesFollowTheArguments)
{
    // Besides the kind words, the cases cover a name without a dot, a name with two dots where
    // only the last part is replaced, and a name holding a colon, a backslash and a newline.
    struct Case {
        std::vector<Arg> args;
        const char *source;
        const char *out;
        const char *kind;
        const char *annotation; // null: no "anno" chunk
    } cases[] = {
        {{sy("midi"), sy("synth.kivpat"), folder()}, "synth.kivpat", "synth.qkvd", "mmmm", nullptr},
        {{sy("i"), sy("anno.kivpat"), folder(), sy("hello")}, "anno.kivpat", "anno.qkvd", "iiii",
         "hello"},
        {{sy("a"), sy("nodot"), folder()}, "nodot", "nodot.qkvd", "aaaa", nullptr},
        {{sy("instrument"), sy("my.patch.kivpat"), folder()}, "my.patch.kivpat", "my.patch.qkvd",
         "iiii", nullptr},
        // A first symbol that is no kind word is the file name; the folder
        // and the annotation follow it.
        {{sy("shifted.kivpat"), folder(), sy("notes")}, "shifted.kivpat", "shifted.qkvd", "aaaa",
         "notes"},
        {{sy("m"), sy("we:ird\\na\nme.kivpat"), folder()}, "we:ird\\na\nme.kivpat",
         "we:ird\\na\nme.qkvd", "mmmm", nullptr},
    };
    for (const Case &c : cases) {
        // The temporary stream closes at the end of this statement, so the source is complete
        // before the message reads it.
        std::ofstream(dir_ + "/" + c.source, std::ios::binary) << kSource;
        send("makeqkvd", c.args);
        const std::string doc = read_all(dir_ + "/" + c.out);
        ASSERT_FALSE(doc.empty()) << c.out;
        EXPECT_EQ(doc.substr(0, 4), "ampf") << c.out;
        EXPECT_EQ(le32(doc, 4), 4u);
        EXPECT_EQ(doc.substr(8, 4), c.kind) << c.out;
        // Without an annotation the "ptch" chunk follows at once: 4 bytes of tag, 4 of size and 4
        // of kind make 12.
        size_t ptch = 12;
        if (c.annotation) {
            // The chunk's size counts the terminating zero, so "hello" gives 6.
            const size_t n = std::strlen(c.annotation) + 1;
            EXPECT_EQ(doc.substr(12, 4), "anno");
            EXPECT_EQ(le32(doc, 16), n);
            EXPECT_EQ(doc.substr(20, n), std::string(c.annotation) + '\0');
            ptch = 20 + n;
        }
        EXPECT_EQ(doc.substr(ptch, 4), "ptch") << c.out;
        EXPECT_EQ(le32(doc, ptch + 4), kSource.size());
        EXPECT_EQ(doc.substr(ptch + 8), kSource);
        // Nothing may follow the source: 36 + 12 + 8 = 56 bytes without an annotation, 36 + 26 + 8
        // = 70 with "hello".
        EXPECT_EQ(doc.size(), kSource.size() + ptch + 8);
    }
    // Five letters: "anno" of size 6, "ptch" at 26.
    const std::string anno = read_all(dir_ + "/anno.qkvd");
    EXPECT_EQ(le32(anno, 16), 6u);
    EXPECT_EQ(anno.substr(26, 4), "ptch");
    EXPECT_TRUE(g_posts.empty());
}

TEST_F(DeviceDocTest, TwoAtomsSearchThePath)
{
    std::ofstream(dir_ + "/devdoc_found.kivpat") << kSource;
    std::ofstream(dir_ + "/devdoc_plain.kivpat") << kSource;
    // No folder is passed in this form, so the file is found only because its folder joins the
    // search path. The names are distinctive as other folders are searched too.
    path_addpath(folder_, 0, 0);
    send("makeqkvd", {sy("midi"), sy("devdoc_found.kivpat")});
    // The document is written beside the source that was found.
    EXPECT_EQ(read_all(dir_ + "/devdoc_found.qkvd").substr(8, 4), "mmmm");
    // A first atom that is no kind word: it is the name, the device audio.
    send("makeqkvd", {sy("devdoc_plain.kivpat"), sy("ignored")});
    EXPECT_EQ(read_all(dir_ + "/devdoc_plain.qkvd").substr(8, 4), "aaaa");
}

TEST_F(DeviceDocTest, ALongerOldDocumentIsReplacedByExactlyTheNewLength)
{
    std::ofstream(dir_ + "/short.kivpat", std::ios::binary) << kSource;
    // Far longer than the new document, so leftover bytes would show in the size.
    std::ofstream(dir_ + "/short.qkvd", std::ios::binary) << std::string(10000, 'x');
    chmod((dir_ + "/short.qkvd").c_str(), 0640);
    send("makeqkvd", {sy("a"), sy("short.kivpat"), folder()});
    const std::string doc = read_all(dir_ + "/short.qkvd");
    // 20 is the fixed part without an annotation: 12 bytes before "ptch" and 8 for its own header.
    // The whole is 56 bytes.
    EXPECT_EQ(doc.size(), kSource.size() + 20);
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/short.qkvd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old document's mode is kept";
}

TEST_F(DeviceDocTest, EmptyMissingAndShortSourcesWriteNothing)
{
    std::ofstream(dir_ + "/empty.kivpat");
    // An older document shows that an empty source is refused before the output is touched.
    std::ofstream(dir_ + "/empty.qkvd") << "old";
    send("makeqkvd", {sy("a"), sy("empty.kivpat"), folder()});
    EXPECT_EQ(read_all(dir_ + "/empty.qkvd"), "old");
    send("makeqkvd", {sy("a"), sy("missing.kivpat"), folder()});
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.qkvd"));
    // A directory bearing a patcher's name exists but cannot be read as a file.
    std::filesystem::create_directories(dir_ + "/dir.kivpat");
    send("makeqkvd", {sy("a"), sy("dir.kivpat"), folder()});
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/dir.qkvd"));
    // These refusals are silent, unlike the short read below, which posts a message.
    EXPECT_TRUE(g_posts.empty());

    // A kernel attribute file claims a page and holds a few bytes: the
    // read comes up short.
    const char *sysdir = "/sys/devices/system/cpu";
    pathid sys = 0;
    char leaf[KIV_FILENAME_BUFSIZE];
    // Skipping here affects only the short-read part; the checks above have already run.
    if (!std::filesystem::exists(std::string(sysdir) + "/online") ||
        path_frompathname(sysdir, &sys, leaf) != 0)
        GTEST_SKIP() << "no sysfs attribute to read short";
    atom av[3];
    atom_setsym(av, gensym("a"));
    atom_setsym(av + 1, gensym("online"));
    atom_setlong(av + 2, sys);
    typedmess(&kiv_->ob, gensym("makeqkvd"), 3, av);
    EXPECT_TRUE(posted("makeqkvd: could not read online"));
    EXPECT_FALSE(std::filesystem::exists(std::string(sysdir) + "/online.qkvd"));
}

// Path ids are 16 bits: a folder number beyond them must not wrap round
// to another folder and write the document there.
TEST_F(DeviceDocTest, AFolderNumberBeyondAPathIdWritesNothing)
{
    std::ofstream(dir_ + "/wrapped.kivpat", std::ios::binary) << kSource;
    // Each offset is a multiple of 65536, so cutting the sum to 16 bits gives the test's own
    // folder back: 5 + 65536 = 65541 becomes 5. The last one also vanishes when cut to 32 bits.
    for (long wrap : {65536L, -65536L, 1L << 32}) {
        Arg far{Arg::Num, "", long(folder_) + wrap};
        send("makeqkvd", {sy("a"), sy("wrapped.kivpat"), far});
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/wrapped.qkvd")) << wrap;
        // Removed so that a document written in one round cannot fail the next.
        std::filesystem::remove(dir_ + "/wrapped.qkvd");
    }
}

TEST_F(DeviceDocTest, BuildAndNameHelpers)
{
    const std::string doc = kiv::app::qkvd_build("mmmm", "", "x");
    // The length is given because the text holds zero bytes: 8 for the tag and size, 4 for the
    // kind, 8 for the "ptch" header and 1 for the body make 21. An empty annotation adds no chunk.
    EXPECT_EQ(doc, std::string("ampf\x04\0\0\0mmmmptch\x01\0\0\0x", 21));
    EXPECT_EQ(kiv::app::qkvd_name("synth.kivpat"), "synth.qkvd");
    EXPECT_EQ(kiv::app::qkvd_name("my.patch.kivpat"), "my.patch.qkvd");
    EXPECT_EQ(kiv::app::qkvd_name("plain"), "plain.qkvd");
}

TEST_F(DeviceDocTest, OpenQkvdMakesTheTestDevice)
{
    std::ofstream(dir_ + "/devdoc_open.kivpat", std::ios::binary) << kSource;
    send("makeqkvd", {sy("m"), sy("devdoc_open.kivpat"), folder()});
    ASSERT_TRUE(std::filesystem::exists(dir_ + "/devdoc_open.qkvd"));
    // The message below carries a name alone, so the document has to be reachable through the
    // search path.
    path_addpath(folder_, 0, 0);
    send("openqkvd", {sy("devdoc_open.qkvd")});
    // One patcher is shown by the time the message returns, without pumping. The count is asserted
    // before the first entry is read.
    ASSERT_EQ(apptest::shown_patchers().size(), 1u);
    // Symbols are unique per name, so comparing pointers is enough. TearDown frees the patcher.
    EXPECT_EQ(object_classname(apptest::shown_patchers()[0]), gensym("jpatcher"));
}

} // namespace
