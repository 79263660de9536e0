// The collective file format: what the writer lays down byte by byte, what
// the reader makes of it, and how it fails on damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "project/xpcoll_internal.h"
#include "support/kernel_fixture.h"
#include "xpcoll_test_support.h"

namespace {

using namespace xpcolltest;
using kiv_xpcoll::tag;

// Gives a readable text for a null symbol too, so that comparing the name of an entry without one
// fails with "<null>" instead of reading through a null pointer.
std::string sym_text(symbol *s)
{
    return s ? s->name : "<null>";
}

TEST(CollectiveWriter, LaysOutHeaderDataAndDirectoryAsTheFormatSays)
{
    // No entries: 16 bytes of header pointing at an empty "dlst" at 16.
    EXPECT_EQ(written([](_xpcoll *) {}), chunk("kv@c", be64(16)) + chunk("dlst", ""));

    // One entry, name of 5 bytes, data of 3: the data at 16, unpadded, and
    // "fnam" of 16 bytes (5 + NUL + 2 padding + 8).
    const std::string one = written([](_xpcoll *x) {
        kiv_handle h = handle_of("abc");
        // The flags 0x11 and the date 77 are the last two arguments; they come back as the "flag"
        // and "mdat" values of the expected directory.
        xpcoll_addhandle(x, h, "a.txt", tag("TEXT"), 0, 0, 0x11, 77);
        sysmem_freehandle(h);
    });
    // The whole image is compared as one string, so the order of these seven sub-chunks counts as
    // much as their contents.
    const std::string dir1 = chunk(
        "dire", value("type", tag("TEXT")) + text("fnam", "a.txt") + value("sz32", 3) +
                    value("of32", 16) + value("vers", 0) + value("flag", 0x11) + value("mdat", 77));
    // The header holds the offset of the directory, not its size: 16 bytes of header plus 3 of
    // data puts "dlst" at 19. The directory follows the data directly, without alignment.
    EXPECT_EQ(one, chunk("kv@c", be64(19)) + "abc" + chunk("dlst", dir1));
    EXPECT_EQ(text("fnam", "a.txt").size(), 16u);

    // 3 bytes then 5 bytes: offsets 16 and 19, no padding between.
    long result = 0;
    // Here the written image goes back through the reader, so the offsets checked below are those
    // the reader took from the directory.
    _xpcoll *x = open_image(written([](_xpcoll *w) {
                                kiv_handle a = handle_of("abc");
                                kiv_handle b = handle_of("defgh");
                                xpcoll_addhandle(w, a, "a", tag("TEXT"), 0, 0, 0, 0);
                                xpcoll_addhandle(w, b, "b", tag("TEXT"), 0, 0, 0, 0);
                                sysmem_freehandle(a);
                                sysmem_freehandle(b);
                            }),
                            &result);
    ASSERT_EQ(result, 0);
    const auto es = entries(x);
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0]->offset, 16u);
    EXPECT_EQ(es[1]->offset, 19u);
    // Shows that offset and size fit together: "d" lies at 19, so an offset rounded up to 20 would
    // start the text at "e".
    EXPECT_EQ(entry_bytes(x, es[1]), "defgh");
    object_free(x);
}

TEST(CollectiveWriter, PadsStringsToFourBytes)
{
    // 0 bytes: 3 padding (size 12); 3 bytes: none (12); 4 bytes: 3 (16).
    const struct {
        const char *text;
        // The size of the whole chunk, with its 8 bytes of tag and size: 8 + length + 1 for the
        // NUL, rounded up to a multiple of 4. For "abcdefgh" that is 17, so 20.
        uint32_t size;
    } cases[] = {{"", 12}, {"abc", 12}, {"abcd", 16}, {"abcdefg", 16}, {"abcdefgh", 20}};
    for (const auto &c : cases) {
        // The string chunk is written without any entry, so it comes right after the 16-byte
        // header. That is why the cut below starts at 16.
        const std::string bytes = written([&](_xpcoll *x) {
            xpcoll_writechunkstring(x, tag("fnam"), c.text);
        });
        const std::string chunkbytes = bytes.substr(16, c.size);
        EXPECT_EQ(chunkbytes, text("fnam", c.text)) << c.text;
        // Bytes 4 to 7 are the big-endian size field. It is held against the number in the table,
        // so this check does not depend on how the helper text() pads.
        EXPECT_EQ(chunkbytes.substr(4, 4), be32(c.size)) << c.text;
    }
}

struct ReadCase {
    const char *label;
    std::string bytes;
    // What reading the directory gives: 0 when it was accepted, -1 when it was refused.
    long result;
    std::string name;   // first entry's name ("" for no entry)
    uint32_t type;
};

TEST(CollectiveReader, ReadsWhatTheFormatAllows)
{
    // The cases reuse this entry as plain.substr(8), which drops the tag and size of "dire" and
    // leaves its bare sub-chunks, ready to be wrapped again with others before or after them.
    const std::string plain = dire("Patch.json", 16, 3, "JSON", 0x11);
    const std::string decomposed = "Cafe\xcc\x81.txt";  // e + combining acute
    const std::string composed = "Caf\xc3\xa9.txt";
    // Only the result and the entry's fields are compared, not its data. In "longer header" the
    // directory is at 16 + 4 + 3 = 23, while the entry still says offset 16; that passes because
    // 16 + 3 lies inside the file. The name of 511 bytes is the longest accepted; 512 is among the
    // damaged files further down.
    const ReadCase cases[] = {
        {"empty collective", image("", {}), 0, "", 0},
        {"one entry", image("abc", {plain}), 0, "Patch.json", tag("JSON")},
        {"unknown sub-chunk skipped",
         image("abc", {chunk("dire", value("zzzz", 5) + plain.substr(8) + chunk("zzzz", "xyzw"))}),
         0, "Patch.json", tag("JSON")},
        {"unknown dlst sub-chunk skipped", image("abc", {chunk("note", "hi!!"), plain}), 0,
         "Patch.json", tag("JSON")},
        {"xcfm read as kvXF", image("abc", {dire("old", 16, 3, "xcfm")}), 0, "old", tag("kvXF")},
        {"decomposed name composed", image("abc", {dire(decomposed, 16, 3)}), 0, composed, tag("TEXT")},
        {"last value wins",
         image("abc", {chunk("dire", plain.substr(8) + chunk("type", "TEXT"))}), 0, "Patch.json",
         tag("TEXT")},
        {"header of another tag",
         chunk("XXXX", be64(19)) + "abc" + chunk("dlst", plain), 0, "Patch.json", tag("JSON")},
        {"longer header", chunk("kv@c", be64(23) + "pad!") + "abc" + chunk("dlst", plain), 0,
         "Patch.json", tag("JSON")},
        {"directory at another chunk", chunk("kv@c", be64(16)) + chunk("dirx", plain), -1, "", 0},
        {"name of 511 bytes", image("abc", {dire(std::string(511, 'n'), 16, 3)}), 0,
         std::string(511, 'n'), tag("TEXT")},
    };
    for (const ReadCase &c : cases) {
        long result = 0;
        _xpcoll *x = open_image(c.bytes, &result);
        // A collective comes back even when its directory was refused, with the failure only in
        // result, so each case has one to free.
        ASSERT_NE(x, nullptr) << c.label;
        EXPECT_EQ(result, c.result) << c.label;
        const auto es = entries(x);
        if (c.name.empty()) {
            EXPECT_TRUE(es.empty()) << c.label;
        } else {
            ASSERT_EQ(es.size(), 1u) << c.label;
            EXPECT_EQ(sym_text(es[0]->name), c.name) << c.label;
            EXPECT_EQ(es[0]->type, c.type) << c.label;
            EXPECT_EQ(es[0]->mergeaction, XPCENTRY_MERGE_USECOLLECTIVE) << c.label;
            // Each entry points back to the collective that holds it.
            EXPECT_EQ(es[0]->owner, x) << c.label;
        }
        object_free(x);
    }
}

TEST(CollectiveReader, FindsNamesWhateverTheirAsciiCaseAndKeepsTheWrittenCase)
{
    long result = 0;
    // The last two entries both name the bytes at 19, "def": entries may share data, as the reader
    // checks each one against the end of the file only.
    _xpcoll *x = open_image(image("abcdef", {dire("MyPatch.JSON", 16, 3, "JSON"),
                                             dire("Hidden.txt", 19, 3, "TEXT", 0x02),
                                             dire("Main.json", 19, 3, "JSON", 0x10)}),
                            &result);
    ASSERT_EQ(result, 0);
    _xpcentry *e = xpcoll_getnamedentry(x, "mypatch.json");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sym_text(e->name), "MyPatch.JSON");
    // The key is the lowercase form that lookups go by, while the name keeps the case of the file.
    EXPECT_EQ(sym_text(e->key), "mypatch.json");
    EXPECT_EQ(xpcoll_getnamedentry(x, "MYPATCH.json"), e);
    // The name matches, but the entry is of type JSON, so asking for TEXT finds nothing.
    EXPECT_EQ(xpcoll_gettypenamedentry(x, "mypatch.json", tag("TEXT")), nullptr);
    // Hidden entries are never found by name but are listed by a match.
    EXPECT_EQ(xpcoll_getnamedentry(x, "hidden.txt"), nullptr);
    _xpcentry **found = nullptr;
    long count = 0;
    ASSERT_EQ(xpcoll_getmatchingentries(x, "hidden", &found, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(sym_text(found[0]->name), "Hidden.txt");
    // The array belongs to the caller and is freed here; the entries it points to stay with the
    // collective.
    sysmem_freeptr(found);
    // No name: the main entry.
    EXPECT_EQ(sym_text(xpcoll_getnamedentry(x, nullptr)->name), "Main.json");
    object_free(x);
}

TEST(CollectiveReader, KeepsAnEntryWithoutANameButNeverFindsIt)
{
    long result = 0;
    _xpcoll *x = open_image(
        image("abc", {chunk("dire", value("type", tag("TEXT")) + value("sz32", 3) + value("of32", 16) +
                                        value("flag", 0x10))}),
        &result);
    ASSERT_EQ(result, 0);
    const auto es = entries(x);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0]->name, nullptr);
    EXPECT_EQ(es[0]->key, nullptr);
    // An empty name is not the same as no name: it does not stand for the main entry, though this
    // one carries the flag 0x10.
    EXPECT_EQ(xpcoll_getnamedentry(x, ""), nullptr);
    object_free(x);
}

struct DamageCase {
    const char *label;
    std::string bytes;
    // The text expected in parentheses in the posted message.
    const char *reason;
};

TEST(CollectiveReader, FailsOnDamagedFilesWithAReasonAndKeepsNoEntry)
{
    const std::string good = dire("a.txt", 16, 3);
    const std::string header = chunk("kv@c", be64(19));
    std::string past_parent = chunk("dire", value("type", tag("TEXT")) + text("fnam", "a.txt"));
    // Bytes 4 to 7 are the size. The chunk is 8 + 12 + 16 = 36 bytes long and now claims 37, one
    // more than its parent has left.
    past_parent.replace(4, 4, be32(uint32_t(past_parent.size() + 1)));
    // Some sizes are picked to wrap in a sum that is too narrow: offset 0xfffffffe plus size 3
    // gives 1 in 32 bits, which would look like a place inside the file. Two cases put a good
    // entry before the bad one, so that there is something to discard when reading fails.
    const DamageCase cases[] = {
        {"size 0", "", "no header"},
        {"size 4", "kv@c", "chunk header past the end of the file"},
        {"size 7", std::string("kv@c\0\0\0", 7), "chunk header past the end of the file"},
        {"chunk size below 8", chunk_sized("kv@c", 4, ""), "chunk size below 8"},
        {"header without its 8 data bytes", chunk("kv@c", "") + chunk("dlst", ""),
         "header of fewer than 8 data bytes"},
        {"directory offset past the end", chunk("kv@c", be64(400)) + chunk("dlst", ""),
         "directory offset past the end"},
        {"directory offset far past the end", chunk("kv@c", be64(~0ull)) + chunk("dlst", ""),
         "directory offset past the end"},
        {"directory larger than the file", header + "abc" + chunk_sized("dlst", 0xfffffff0u, good),
         "chunk runs past the end of the file"},
        {"sub-chunk 1 byte past its parent", header + "abc" + chunk("dlst", good + past_parent),
         "sub-chunk runs past its parent"},
        {"sub-chunk size below 8",
         header + "abc" + chunk("dlst", chunk("dire", chunk_sized("type", 3, "TEXT"))),
         "chunk size below 8"},
        {"value without its 4 bytes",
         header + "abc" + chunk("dlst", chunk("dire", chunk("sz32", "ab"))),
         "value chunk of fewer than 4 data bytes"},
        {"entry past the end of the file", image("abc", {good, dire("b", 16, 100000)}),
         "entry data past the end of the file"},
        {"offset near 4 GB", image("abc", {dire("b", 0xfffffffeu, 3)}),
         "entry data past the end of the file"},
        {"string without NUL",
         header + "abc" + chunk("dlst", chunk("dire", chunk("fnam", "abcd"))), "string without NUL"},
        {"empty string chunk", header + "abc" + chunk("dlst", chunk("dire", chunk("fnam", ""))),
         "string without NUL"},
        {"512-byte name", image("abc", {dire(std::string(512, 'n'), 16, 3)}),
         "name of 512 bytes or more"},
    };
    for (const DamageCase &c : cases) {
        // Made anew for each case, so the count of one message below covers this file alone.
        kivtest::PostRecorder posts;
        long result = 0;
        _xpcoll *x = open_image(c.bytes, &result, "bad.kvf");
        ASSERT_NE(x, nullptr) << c.label;
        EXPECT_EQ(result, -1) << c.label;
        // Entries read before the damage was met must be gone as well; a directory is taken whole
        // or not at all.
        EXPECT_EQ(linklist_getsize(x->entries), 0) << c.label;
        const auto texts = posts.texts();
        ASSERT_EQ(texts.size(), 1u) << c.label;
        // The closing parenthesis is part of the search, so a reason that merely begins with the
        // expected words does not pass.
        EXPECT_NE(texts[0].find(std::string("bad.kvf: damaged collective (") + c.reason + ")"),
                  std::string::npos)
            << c.label << ": " << texts[0];
        object_free(x);
    }
}

TEST(CollectiveReader, RefusesAFileOpenedAsAnotherTypeAndReadsTheMemoryTypes)
{
    const std::string bytes = image("abc", {dire("a.txt", 16, 3)});
    for (uint32_t type : {uint32_t(tag("kv@c")), uint32_t(tag("kivc")), uint32_t(tag("kvfr"))}) {
        char *copy = static_cast<char *>(sysmem_newptr(long(bytes.size())));
        memcpy(copy, bytes.data(), bytes.size());
        sysfile *f = nullptr;
        ASSERT_EQ(sysfile_openptrsize(copy, int64_t(bytes.size()), 0, &f), 0);
        _xpcoll *x = xpcoll_new("typed.kvf", XPCOLL_FOLDER_MEMORY, f, 10);
        // Must be set before the directory is read, since it decides whether the file is taken as
        // a collective. The bytes are the same for all the types tried here, including the refused
        // one below.
        x->sourcetype = type;
        EXPECT_EQ(xpcoll_loaddirectory(x), 0) << xpcoll_debugtypestring(type);
        object_free(x);
    }
    kivtest::PostRecorder posts;
    char *copy = static_cast<char *>(sysmem_newptr(long(bytes.size())));
    memcpy(copy, bytes.data(), bytes.size());
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openptrsize(copy, int64_t(bytes.size()), 0, &f), 0);
    _xpcoll *x = xpcoll_new("Old Collective", XPCOLL_FOLDER_MEMORY, f, 10);
    x->sourcetype = tag("kvXF");
    // Drops anything posted while the collective was made, leaving only what reading the directory
    // says.
    posts.clear();
    EXPECT_EQ(xpcoll_loaddirectory(x), -1);
    EXPECT_EQ(linklist_getsize(x->entries), 0);
    const auto texts = posts.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Old Collective: not a collective"), std::string::npos) << texts[0];
    object_free(x);
}

TEST(CollectiveReader, ListsTheDirectoryToTheSystemLogWhenDebugging)
{
    long result = 0;
    kivtest::PostRecorder posts;
    xpcoll_setdebug(1);
    _xpcoll *x = open_image(image("abc", {dire("a.txt", 16, 3, "TEXT", 0x11)}), &result, "d.kvf");
    // Switched off before the first ASSERT, which would leave the test on failure and keep the
    // listing on for the tests after it.
    xpcoll_setdebug(0);
    ASSERT_EQ(result, 0);
    const auto log = posts.syslog();
    std::string all;
    // Joined into one text, so the searches do not depend on how the listing was split into log
    // lines.
    for (const std::string &line : log)
        all += line;
    EXPECT_NE(all.find("(d.kvf) reading directory: starts at offset 19\n"), std::string::npos);
    EXPECT_NE(all.find("--- chunk type dire:\n"), std::string::npos);
    EXPECT_NE(all.find("  filetype: TEXT\n"), std::string::npos);
    EXPECT_NE(all.find("  filename: a.txt\n"), std::string::npos);
    // The flags are listed in hexadecimal: 0x11 shows as 11, not 17.
    EXPECT_NE(all.find("  item flags: 11\n"), std::string::npos);
    EXPECT_NE(all.find("  file mod date is zero\n"), std::string::npos);
    EXPECT_NE(all.find("-------\n"), std::string::npos);
    EXPECT_NE(all.find("---- end of directory for"), std::string::npos);
    // The one search that must find nothing: no version line is listed for this entry.
    EXPECT_EQ(all.find("  version:"), std::string::npos);
    object_free(x);
    // A type of zero has no four characters to show, so it gets a text of its own.
    EXPECT_STREQ(xpcoll_debugtypestring(0), "<zero>");
    EXPECT_STREQ(xpcoll_debugtypestring(tag("kv@c")), "kv@c");
}

} // namespace
