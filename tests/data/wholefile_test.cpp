// Whole-file reads of dictionaries, message files and XML documents: only
// regular files of a bounded size are read, and text files are read as
// text by the file layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "data/fileio_internal.h"
#include "kernel/hooks.h"
#include "kiv.h"
#include "support/kernel_fixture.h"

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

short s_path = 0;

class WholeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        char tmpl[] = "/tmp/kiv_wholefile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        kiv_fsref ref;
        ASSERT_EQ(fsref_frompath(dir_.c_str(), 1, &ref), 0);
        s_path = path_fromfsref(&ref);
        ASSERT_NE(s_path, 0);
        g_kiv_hooks.path_toabsolutesystempath = [](short path, const char *name, char *dst) {
            return path_toabsolutesystempath(path, name, dst);
        };
        g_kiv_hooks.locatefile_extended = [](char *, short *outvol, uint32_t *, const uint32_t *,
                                             short) -> short {
            *outvol = s_path;
            return 0;
        };
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string at(const std::string &name) const { return dir_ + "/" + name; }
    void make(const std::string &name, const std::string &bytes) const
    {
        std::ofstream out(at(name), std::ios::binary);
        out << bytes;
    }

    std::string dir_;
};

// Every reader refuses what is no regular file of a bounded size, at once
// and with a message that says why: a FIFO with no writer would block the
// reader for ever, a link to /dev/zero would take memory until the
// process dies, and a file past the bound is not brought into memory.
TEST_F(WholeFile, OnlyRegularFilesOfBoundedSizeAreRead)
{
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", at("zero").c_str()), 0);
    ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
    {
        // Sparse: one byte past the bound takes no room on the disk.
        const int fd = ::open(at("huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kiv::data::kWholeFileMax) + 1), 0);
        ::close(fd);
    }
    const struct {
        const char *name;
        long err;
        const char *why;
    } files[] = {
        {"fifo", EINVAL, "not a regular file"},
        {"zero", EINVAL, "not a regular file"},
        {"folder", EINVAL, "not a regular file"},
        {"huge", EFBIG, "larger than 268435456 bytes"},
    };
    const struct {
        const char *reader;
        long (*read)(const char *name);
        bool errno_result;   // answers the error code itself
        long failed;         // else this
    } readers[] = {
        {"dictionary_read",
         [](const char *name) -> long {
             _dictionary *d = nullptr;
             const long err = dictionary_read(name, s_path, &d);
             EXPECT_EQ(d, nullptr);
             return err;
         },
         true, 0},
        {"binbuf_read text",
         [](const char *name) -> long {
             binbuf *b = binbuf_new();
             const long r = binbuf_read(b, name, s_path, 0);
             freeobject(reinterpret_cast<object *>(b));
             return r;
         },
         false, -1},
        {"binbuf_read binary",
         [](const char *name) -> long {
             binbuf *b = binbuf_new();
             const long r = binbuf_read(b, name, s_path, 1);
             freeobject(reinterpret_cast<object *>(b));
             return r;
         },
         false, 1},
        {"readtohandle",
         [](const char *name) -> long {
             char **h = nullptr;
             long size = 0;
             const long r = readtohandle(name, s_path, &h, &size);
             EXPECT_EQ(h, nullptr);
             return r;
         },
         false, 1},
        {"xmltree_document_read",
         [](const char *name) -> long {
             _xmltree_document *doc = xmltree_document_new();
             atom a;
             atom_setsym(&a, gensym(name));
             const long r = xmltree_document_read(doc, nullptr, 1, &a);
             object_free(doc);
             return r;
         },
         false, -1},
    };
    for (const auto &f : files) {
        for (const auto &r : readers) {
            SCOPED_TRACE(std::string(r.reader) + " of " + f.name);
            kivtest::PostRecorder rec;
            EXPECT_EQ(r.read(f.name), r.errno_result ? f.err : r.failed);
            const std::vector<std::string> texts = rec.texts();
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts[0], std::string(f.name) + ": " + f.why +
                                    (f.err == EFBIG ? ", the most a document may have" : ""));
        }
    }
    // The bound is a parameter of the shared reader.
    make("small", "12345");
    std::vector<char> bytes;
    EXPECT_EQ(kiv::data::read_file(at("small").c_str(), bytes, 4), EFBIG);
    EXPECT_EQ(kiv::data::read_file(at("small").c_str(), bytes, 5), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12345");
}

// A dictionary file is text: UTF-16 with a byte-order mark and Mac Roman
// are read as the same dictionary as UTF-8.
TEST_F(WholeFile, DictionariesAreReadAsText)
{
    const std::string utf8 = "{\r\n\t\"name\" : \"caf\xC3\xA9\"\r\n}\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("{ \"name\" : \"caf"))
        utf16 += std::string(1, c) + '\0';
    utf16 += std::string("\xE9\0\"\0 \0}\0", 8);
    const struct {
        const char *name;
        std::string bytes;
    } files[] = {
        {"utf8.json", utf8},
        {"utf16.json", utf16},
        {"macroman.json", "{ \"name\" : \"caf\x8E\" }"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        make(f.name, f.bytes);
        _dictionary *d = nullptr;
        ASSERT_EQ(dictionary_read(f.name, s_path, &d), 0);
        ASSERT_NE(d, nullptr);
        symbol *value = nullptr;
        EXPECT_EQ(dictionary_getsym(d, sym("name"), &value), 0);
        EXPECT_EQ(value, sym("caf\xC3\xA9"));
        object_free(d);
    }
    // Bytes that are no text are refused with the reason.
    make("binary.json", std::string("{\0\0\0\xFF\0\x01", 7));
    kivtest::PostRecorder rec;
    _dictionary *d = nullptr;
    EXPECT_EQ(dictionary_read("binary.json", s_path, &d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(rec.syslog(),
              std::vector<std::string>{"dictionary_read error in binary.json:\nnot a text file\n"});
}

} // namespace
