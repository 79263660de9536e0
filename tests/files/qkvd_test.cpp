// Device documents: chunk order, little-endian lengths checked against the
// file, the device information of the load, and the version check.
#include <gtest/gtest.h>

#include <string>

#include "files/loader_fixture.h"
#include "kernel/method_cast.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

using loadertest::patcher_json;
using loadertest::LoaderPatchers;

namespace {

// Builds a chunk from the tag, four length bytes with the lowest first, and the data. A length of
// 300 gives 2C 01 00 00. By default the true size is written; any claimed value from 0 up replaces
// it, so a test can state a length that does not match the data.
std::string chunk(const std::string &tag, const std::string &data, long claimed = -1)
{
    const uint32_t n = claimed < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(claimed);
    std::string out = tag;
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + data;
}

// A stand-in application object answering "checkpatcherversion".
struct App {
    object ob;
};
// The class is made once per process. The two variables below carry the data between a test and
// the handler: the version it was asked about and the answer it gives.
kivclass *s_app_class = nullptr;
std::string s_version;
long s_answer = 0;

// Joins the numbers with dots, so 9, 2 and 8 are stored as "9.2.8". The answer goes back through
// rv, as A_GIMMEBACK methods do; the return value is just the status.
long app_checkpatcherversion(App *, symbol *, long ac, atom *av, atom *rv)
{
    s_version.clear();
    for (long i = 0; i < ac; i++)
        s_version += (i ? "." : "") + std::to_string(atom_getlong(&av[i]));
    atom_setlong(rv, s_answer);
    return 0;
}

class Device : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        // The base comes first, because root() is used on the next line.
        TreeTest::SetUp();
        folder_ = kivtest::register_path(root());
        if (!s_app_class) {
            s_app_class = class_new("qkvdtest_app", nullptr, nullptr, sizeof(App), nullptr, 0);
            class_addmethod(s_app_class,
                            kiv::as_method(app_checkpatcherversion),
                            "checkpatcherversion", A_GIMMEBACK, 0);
            class_register(gensym("nobox"), s_app_class);
        }
        app_ = object_alloc(s_app_class);
        saved_app_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_;
        s_version.clear();
        s_answer = 0;
    }
    void TearDown() override
    {
        // The old binding returns before the object is freed, so the symbol never points to freed
        // memory.
        gensym("kiv")->thing = saved_app_;
        object_free(app_);
        TreeTest::TearDown();
    }
    // Writes the bytes as a file and loads it by name. The caller frees the result, which is null
    // when the document is refused.
    object *load(const std::string &name, const std::string &bytes)
    {
        kivtest::write_file(at(name), bytes);
        return fileload(name.c_str(), folder_);
    }

    LoaderPatchers patchers_;
    pathid folder_ = 0;
    object *app_ = nullptr;
    void *saved_app_ = nullptr;
};

TEST_F(Device, LoadsThePatcherChunkAfterTheKindChunk)
{
    // The chunk between the two that matter has an unknown tag and must be skipped by its length.
    object *p = load("dev.qkvd", chunk("ampf", "iiii") + chunk("junk", "xyz") +
                                     chunk("ptch", patcher_json({})));
    ASSERT_NE(p, nullptr);
    const auto info = LoaderPatchers::info(p);
    EXPECT_EQ(info.devicekind, "iiii");
    EXPECT_TRUE(info.devicetop);
    // Outside the load there is no device information.
    EXPECT_EQ(fileutils_get_qkvd_info(), nullptr);
    EXPECT_EQ(fileutils_is_lowload_qkvd(p), 0);
    object_free(p);
}

TEST_F(Device, RefusedDocuments)
{
    const std::string json = patcher_json({});
    // The truncated length is built with an explicit size of 6, four tag bytes and two of the four
    // length bytes, because the zero byte would otherwise end the literal.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"patcher before kind", chunk("ptch", json) + chunk("ampf", "aaaa")},
        {"no kind chunk", chunk("ptch", json)},
        {"kind chunk shorter than 4 bytes", chunk("ampf", "aa") + chunk("ptch", json)},
        {"empty kind chunk at the end", chunk("ampf", "")},
        {"patcher length past the end", chunk("ampf", "aaaa") + chunk("ptch", json, 100000)},
        {"skipped length past the end", chunk("ampf", "aaaa") + chunk("junk", "", 0x7FFFFFFF)},
        {"kind length past the end", chunk("ampf", "aaaa", 0xFFFFFFFF)},
        {"truncated length", std::string("ampf\x04\x00", 6)},
        {"empty file", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::write_file(at("bad.qkvd"), c.bytes);
        kiv_handle h = nullptr;
        // Both ways in are tried: the one that returns the raw chunk must leave the handle null,
        // and the full load must give no object.
        EXPECT_EQ(loader_loadqkvd_tohandle("bad.qkvd", folder_, &h), -1);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(fileload("bad.qkvd", folder_), nullptr);
    }
}

TEST_F(Device, ChunkLengthsAreLittleEndian)
{
    // 300 is 0x12C and needs two bytes, so a wrong byte order cannot go unnoticed.
    const std::string data(300, 'd');
    const std::string c = chunk("ptch", data);
    EXPECT_EQ(c.substr(4, 4), std::string("\x2C\x01\x00\x00", 4));
    kivtest::write_file(at("le.qkvd"), chunk("ampf", "mmmm") + c);
    kiv_handle h = nullptr;
    ASSERT_EQ(loader_loadqkvd_tohandle("le.qkvd", folder_, &h), 0);
    EXPECT_EQ(sysmem_handlesize(h), 300);
    // The handle is read with its length, since the data need not end with a zero byte.
    EXPECT_EQ(std::string(*h, 300), data);
    sysmem_freehandle(h);
}

TEST_F(Device, NextBlockFindsAnyTagInFileOrder)
{
    kivtest::write_file(at("any.qkvd"), chunk("abcd", "12") + chunk("efgh", ""));
    sysfile *f = nullptr;
    ASSERT_EQ(path_opensysfile("any.qkvd", folder_, &f, PATH_PERM_READ), 0);
    // A tag of 0 accepts whichever chunk comes next, and the call replaces it with the tag found.
    // That is why it is set to 0 again before each call.
    uint32_t tag = 0, length = 0;
    kiv_handle h = nullptr;
    ASSERT_EQ(loader_loadqkvd_nextblock_oftype(f, &tag, &length, &h), 0);
    // The first letter is in the highest byte, 'a' being 0x61, while the length is stored lowest
    // byte first.
    EXPECT_EQ(tag, 0x61626364u);
    EXPECT_EQ(length, 2u);
    sysmem_freehandle(h);
    tag = 0;
    ASSERT_EQ(loader_loadqkvd_nextblock_oftype(f, &tag, &length, &h), 0);
    EXPECT_EQ(tag, 0x65666768u);
    // An empty chunk is still a success; only the end of the file gives -1.
    EXPECT_EQ(length, 0u);
    sysmem_freehandle(h);
    tag = 0;
    EXPECT_EQ(loader_loadqkvd_nextblock_oftype(f, &tag, &length, &h), -1);
    sysfile_close(f);
}

TEST_F(Device, VersionIsCheckedWithTheApplication)
{
    const std::string json =
        "{ \"patcher\" : { \"appversion\" : { \"major\" : 9, \"minor\" : 2 }, \"boxes\" : [ ] } }";
    const std::string bytes = chunk("ampf", "aaaa") + chunk("ptch", json);
    object *p = load("v.qkvd", bytes);
    ASSERT_NE(p, nullptr);
    // The document names just major 9 and minor 2, so the third number is filled in before the
    // application is asked.
    EXPECT_EQ(s_version, "9.2.8");
    object_free(p);

    // The bytes are the same as before, so the refusal can only come from the application's
    // answer.
    s_answer = 1;
    EXPECT_EQ(load("v2.qkvd", bytes), nullptr);
}

} // namespace
