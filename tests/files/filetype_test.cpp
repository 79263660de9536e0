// The file-type registry, its messages, the sniffers on real files and the
// type lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

using kiv::files::fourcc;

namespace {

class FileType : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        fileformat_init();  // a test before may have reset the hooks
        folder_ = kivtest::register_path(root());
        ASSERT_NE(folder_, 0);
    }
    void write(const std::string &name, const std::string &bytes) { kivtest::write_file(at(name), bytes); }
    // Answers 0 when nothing matched, so 0 stands for "no match" in the expectations. An empty
    // list sets no limit on the type.
    filetype sniff(const std::string &name, std::vector<filetype> types = {})
    {
        filetype type = 0;
        if (!fileformat_sniff(name.c_str(), folder_, &type, types.data(), short(types.size())))
            return 0;
        return type;
    }
    pathid folder_ = 0;
};

atom sym(const char *s)
{
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

atom num(long n)
{
    atom a;
    atom_setlong(&a, n);
    return a;
}

TEST_F(FileType, BuiltInSuffixesLowerCasedAndFirstEntryWins)
{
    // The suffix .pat is registered for both kivb and TEXT, so "score.PAT" checks the lower-casing
    // and the first-entry rule together.
    const struct {
        const char *name;
        const char *type;
    } cases[] = {
        {"a.txt", "TEXT"},  {"score.PAT", "kivb"}, {"x.kvo", "kvXT"},        {"c.kvf", "kv@c"},
        {"m.kivpat", "JSON"}, {"m.kivhelp", "JSON"}, {"h.help", "kivb"},     {"s.kivsnap", "kv@s"},
        {"d.qkvd", "qkvd"},  {"a.app", "APPL"},     {"l.strings", "TEXT"},
    };
    for (const auto &c : cases) {
        filetype type = 1;
        EXPECT_EQ(fileformat_type(c.name, &type), 1) << c.name;
        // Views the literal as an array of five characters, the form fourcc takes, so each type in
        // the table must have exactly four letters.
        EXPECT_EQ(type, fourcc(reinterpret_cast<const char(&)[5]>(*c.type))) << c.name;
    }
    // The two failures differ: without a suffix the answer is 0, while an unknown suffix answers 1
    // with type 0. A caller has to look at both values.
    filetype type = 1;
    EXPECT_EQ(fileformat_type("noext", &type), 0);
    EXPECT_EQ(fileformat_type("odd.zzz", &type), 1);
    EXPECT_EQ(type, 0u);
    // A suffix matches whole, in any case: one letter more or less is none.
    for (const char *name : {"m.kivpatx", "m.KIVPA", "score.Pa", "score.patt"}) {
        type = 1;
        EXPECT_EQ(fileformat_type(name, &type), 1) << name;
        EXPECT_EQ(type, 0u) << name;
    }

    // Both suffixes map to JSON, but only .kivpat answers 1 here. The stripping test further down
    // treats the two differently as well.
    EXPECT_EQ(fileformat_subok(gensym(".kivpat")), 1);
    EXPECT_EQ(fileformat_subok(gensym(".kivhelp")), 0);
    EXPECT_EQ(fileformat_subok(gensym(".nothing")), 0);
    EXPECT_STREQ(fileformat_suffixtodesc(gensym(".kivpat"))->name, "Kiv 5 patcher");
    EXPECT_EQ(fileformat_suffixtodesc(gensym(".nothing")), nullptr);
    EXPECT_EQ(fileformat_getflags("x.help"), FILEFORMAT_FLAG_SECONDARY);

    symbol *suffixes[FILEFORMAT_MAX_SUFFIXES];
    long count = 0;
    fileformat_typetosuffix(fourcc("kivb"), suffixes, &count);
    // A lower bound, as further entries may share the type; the order of the first three is what
    // counts.
    ASSERT_GE(count, 3);
    EXPECT_STREQ(suffixes[0]->name, ".pat");
    EXPECT_STREQ(suffixes[1]->name, ".kvb");
    EXPECT_STREQ(suffixes[2]->name, ".help");
    // The count still holds the earlier result, so this also shows that an unknown type writes 0
    // back.
    fileformat_typetosuffix(fourcc("none"), suffixes, &count);
    EXPECT_EQ(count, 0);
    symbol *first = nullptr;
    // An unknown type gives a symbol with no text rather than a null pointer.
    fileformat_typetofirstsuffix(fourcc("none"), &first);
    EXPECT_STREQ(first->name, "");
    // A name without a suffix could still be of the wanted type, so it answers 1; with a suffix,
    // that suffix must belong to the type.
    EXPECT_EQ(fileformat_suffixcouldmap("plain", fourcc("JSON")), 1);
    EXPECT_EQ(fileformat_suffixcouldmap("p.KIVPAT", fourcc("JSON")), 1);
    EXPECT_EQ(fileformat_suffixcouldmap("p.txt", fourcc("JSON")), 0);
}

TEST_F(FileType, FormatsListsEveryEntryWithItsAmbiguity)
{
    // The recorder has to exist before the list is printed, because it collects what is posted.
    kivtest::PostRecorder rec;
    fileformat_printlist();
    const auto texts = rec.texts();
    auto has = [&](const std::string &line) {
        return std::find(texts.begin(), texts.end(), line) != texts.end();
    };
    EXPECT_TRUE(has(".txt -> TEXT, flags 0, ambiguous 0"));
    // Ambiguity belongs to the suffix, not to one entry: .pat has two types, so both of its lines
    // show 1, while .txt has one and shows 0.
    EXPECT_TRUE(has(".pat -> kivb, flags 0, ambiguous 1"));
    EXPECT_TRUE(has(".pat -> TEXT, flags 0, ambiguous 1"));
    EXPECT_TRUE(has(".help -> TEXT, flags 1, ambiguous 1"));
    EXPECT_TRUE(has(".kivpat -> JSON, flags 0, ambiguous 0"));
}

TEST_F(FileType, FileformatMessageAddsReplacesDescriptionsAndMarksAmbiguity)
{
    long before = 0;
    // With a null array the call only counts.
    fileformat_typetosuffix(fourcc("TEXT"), nullptr, &before);
    // The pair .txt and TEXT exists already, so no entry is added: the count stays the same, the
    // description is replaced and the new flags value 1 is dropped.
    atom again[] = {sym(".txt"), sym("TEXT"), num(1), sym("Plain text")};
    fileformat_message(nullptr, gensym("fileformat"), 4, again);
    long after = 0;
    fileformat_typetosuffix(fourcc("TEXT"), nullptr, &after);
    EXPECT_EQ(after, before);
    EXPECT_STREQ(fileformat_suffixtodesc(gensym(".txt"))->name, "Plain text");
    EXPECT_EQ(fileformat_getflags("a.txt"), 0);  // flags stay as first registered

    // "FT" is padded with spaces to four characters. The fifth argument, "object", is what makes
    // the suffix count as a package.
    atom added[] = {sym(".ftst"), sym("FT"), num(0), sym("Test"), sym("object")};
    fileformat_message(nullptr, gensym("fileformat"), 5, added);
    EXPECT_EQ(fileformat_suffixtotype(gensym(".ftst")), fourcc("FT  "));
    EXPECT_EQ(filekind_ispackagesuffix(gensym(".ftst")), 1);
    EXPECT_EQ(filekind_ispackagesuffix(gensym(".kivpat")), 0);

    // ".FTST" is lower-cased and joins .ftst, so a second type turns the first entry ambiguous
    // too. The padded type prints its spaces, hence the gap before the comma.
    atom other[] = {sym(".FTST"), sym("FTx")};
    fileformat_message(nullptr, gensym("fileformat"), 2, other);
    kivtest::PostRecorder rec;
    fileformat_printlist();
    const auto texts = rec.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), ".ftst -> FT  , flags 0, ambiguous 1"), texts.end());

    // Malformed messages change nothing.
    atom bad[] = {num(3), sym("ZZZZ")};
    fileformat_message(nullptr, gensym("fileformat"), 2, bad);
    atom one[] = {sym(".only")};
    fileformat_message(nullptr, gensym("fileformat"), 1, one);
    EXPECT_EQ(fileformat_suffixtotype(gensym(".only")), 0u);
}

TEST_F(FileType, TypeCodesAndSymbols)
{
    // The first letter lands in the highest byte: T, E, X, T are 0x54, 0x45, 0x58, 0x54.
    EXPECT_EQ(fileformat_symtofiletype(gensym("TEXT")), 0x54455854u);
    EXPECT_EQ(fileformat_symtofiletype(gensym("")), fourcc("    "));
    // Short names are padded with spaces on the right, and longer ones are cut after four
    // characters.
    EXPECT_EQ(fileformat_symtofiletype(gensym("ab")), fourcc("ab  "));
    EXPECT_EQ(fileformat_symtofiletype(gensym("toolong")), fourcc("tool"));
    // The symbol loses the trailing space and the conversion back pads it again, so the round trip
    // keeps the type.
    EXPECT_STREQ(fileformat_filetypetosym(fourcc("abc "))->name, "abc");
    EXPECT_EQ(fileformat_symtofiletype(fileformat_filetypetosym(fourcc("abc "))), fourcc("abc "));
    EXPECT_STREQ(fileformat_filetypetosym(fourcc("    "))->name, "");
    // Four characters and the terminator. Unlike the symbol form, this text keeps the padding.
    char text[5];
    fileformat_typetostring(fourcc("ab  "), text);
    EXPECT_STREQ(text, "ab  ");
}

TEST_F(FileType, SuffixesOfNames)
{
    // The plain suffix starts at the last dot and the second form at the dot before it, or is
    // empty when there is just one. Dividing does not count a leading dot, so ".hidden" stays
    // whole as the base while the plain suffix call still returns it.
    const struct {
        const char *name, *suffix, *suffix2, *divided_suffix, *base;
    } cases[] = {
        {"a.txt", ".txt", "", ".txt", "a"},
        {"a.kivref.xml", ".xml", ".kivref.xml", ".xml", "a.kivref"},
        {".hidden", ".hidden", "", "", ".hidden"},
        {"plain", "", "", "", "plain"},
        {"x.", ".", "", ".", "x"},
    };
    for (const auto &c : cases) {
        char out[KIV_FILENAME_BUFSIZE], out2[KIV_FILENAME_BUFSIZE], suffix[KIV_FILENAME_BUFSIZE],
            base[KIV_FILENAME_BUFSIZE];
        fileformat_suffix(c.name, out);
        fileformat_suffix2(c.name, out2);
        fileformat_divide(c.name, suffix, base);
        EXPECT_STREQ(out, c.suffix) << c.name;
        EXPECT_STREQ(out2, c.suffix2) << c.name;
        EXPECT_STREQ(suffix, c.divided_suffix) << c.name;
        EXPECT_STREQ(base, c.base) << c.name;
    }
}

TEST_F(FileType, TypeSuffixPrefersAListedDoubleSuffixAndStripKeepsHelpSuffixes)
{
    // Both suffixes need an entry first, since the choice below depends on whether the type of
    // each is in the wanted list.
    fileformat_add(gensym(".xml"), gensym("XMLt"), 0, nullptr, nullptr);
    fileformat_add(gensym(".kivref.xml"), gensym("kREF"), 0, nullptr, nullptr);
    const filetype xml_only[] = {fourcc("XMLt")};
    const filetype both[] = {fourcc("XMLt"), fourcc("kREF")};
    char out[KIV_FILENAME_BUFSIZE];
    fileformat_typesuffix("a.kivref.xml", out, xml_only, 1);
    EXPECT_STREQ(out, ".xml");
    // The double suffix wins although XMLt comes first in the list, so the order of the wanted
    // types does not decide here.
    fileformat_typesuffix("a.kivref.xml", out, both, 2);
    EXPECT_STREQ(out, ".kivref.xml");
    // An empty list gives no suffix, whereas typelist_included takes an empty list to accept any
    // type.
    fileformat_typesuffix("a.kivref.xml", out, nullptr, 0);
    EXPECT_STREQ(out, "");

    const filetype json[] = {fourcc("JSON")};
    // Stripping edits the buffer in place, so the name has to be a writable array rather than a
    // literal.
    char name[KIV_FILENAME_BUFSIZE] = "metro.kivpat";
    fileformat_stripsuffix(name, json, 1);
    EXPECT_STREQ(name, "metro");
    char help[KIV_FILENAME_BUFSIZE] = "metro.kivhelp";
    fileformat_stripsuffix(help, json, 1);
    EXPECT_STREQ(help, "metro.kivhelp");
    // With the last argument set to 1, the .kivhelp that the plain call kept is removed as well.
    fileformat_stripsuffixnosub(help, json, 1, 1);
    EXPECT_STREQ(help, "metro");
}

TEST_F(FileType, TypeLists)
{
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, 3, &count);
    ASSERT_EQ(count, 9);
    EXPECT_EQ(types[0], fourcc("kvXT"));
    EXPECT_EQ(types[1], fourcc("JSON"));
    EXPECT_EQ(types[8], fourcc("kPak"));
    // This selector fills the list to its maximum, so a caller's array must have room for
    // TYPELIST_MAKE_MAX entries.
    typelist_make(types, 0x7f, &count);
    EXPECT_EQ(count, TYPELIST_MAKE_MAX);
    EXPECT_EQ(types[14], fourcc("kSnp"));
    // No list, or a count of 0, means no restriction: even a type found nowhere is included.
    EXPECT_EQ(typelist_included(fourcc("ABCD"), nullptr, 0), 1);
    EXPECT_EQ(typelist_included(fourcc("ABCD"), types, 0), 1);
    // Only the first count entries are searched: JSON is at index 1 and is found with a count of
    // 2.
    EXPECT_EQ(typelist_included(fourcc("JSON"), types, 2), 1);
    EXPECT_EQ(typelist_included(fourcc("TEXT"), types, 2), 0);
}

TEST_F(FileType, EachSnifferRecognisesItsSampleFile)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL, where a plain literal would end the string. The
    // AIFF sample is split into two literals because the A would otherwise be read as another hex
    // digit of the escape before it.
    const struct {
        const char *name;
        std::string bytes;
        const char *type;
    } cases[] = {
        {"text", "hello, world\n\tcaf\xC3\xA9\r\n", "TEXT"},
        {"legacy", "\x02\x00\x00\x00\x70metro\x00\x01\x02\x03\x04\x05\x06"s, "kivb"},
        {"legacy3", "\x03\x00\x00\x00\x70"s + std::string(11, '\x01'), "kivb"},
        {"coll", "kv@c\x00\x01"s, "kv@c"},
        {"aiff", "FORM\x00\x00\x10\x00" "AIFF\x00"s, "AIFF"},
        {"next", ".snd\x00\x00\x00\x18"s, "NxTS"},
        {"wave", "RIFF\x24\x00\x00\x00WAVEfmt \x00"s, "WAVE"},
        {"midi", "MThd\x00\x00\x00\x06"s, "Midi"},
        {"gif", "GIF89a\x01\x00"s, "GIFf"},
        {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s, "JPEG"},
        {"movie", "\x00\x00\x00\x20moov\x00"s, "MooV"},
    };
    for (const auto &c : cases) {
        write(c.name, c.bytes);
        const filetype expected = fourcc(reinterpret_cast<const char(&)[5]>(*c.type));
        // Each sample is checked without a list, with its own type as the only candidate, and then
        // straight from memory, so that the file path and the data path must agree.
        EXPECT_EQ(sniff(c.name), expected) << c.name;
        EXPECT_EQ(sniff(c.name, {expected}), expected) << c.name;
        filetype type = 0;
        EXPECT_EQ(fileformat_sniffdata(c.bytes.data(), long(c.bytes.size()), &type, nullptr, 0), 1) << c.name;
        EXPECT_EQ(type, expected) << c.name;
    }
    // A wanted type that the file is not gives nothing.
    EXPECT_EQ(sniff("gif", {fourcc("WAVE")}), 0u);
    // The list is tried in its order.
    EXPECT_EQ(sniff("text", {fourcc("GIFf"), fourcc("TEXT")}), fourcc("TEXT"));
    EXPECT_EQ(sniff("missing"), 0u);
}

TEST_F(FileType, TooShortFilesMatchNoDataPattern)
{
    using namespace std::string_literals;
    write("empty", "");
    // An empty file holds no byte that could break the text rule, so it counts as text; a data
    // pattern needs its bytes to be there.
    EXPECT_EQ(sniff("empty"), fourcc("TEXT"));
    EXPECT_EQ(sniff("empty", {fourcc("GIFf")}), 0u);
    write("gi", "GI");
    EXPECT_EQ(sniff("gi", {fourcc("GIFf")}), 0u);
    // Eleven bytes: the last letter of WAVE, at offset 11, is missing.
    write("riff", "RIFF\x01\x00\x00\x00WAV"s);
    EXPECT_EQ(sniff("riff", {fourcc("WAVE")}), 0u);
    // Stops one byte before the 0x70 that comes fifth in the full samples above.
    write("legacy", "\x02\x00\x00\x00"s);
    EXPECT_EQ(sniff("legacy", {fourcc("kivb")}), 0u);
}

TEST_F(FileType, TextTestIsUtf8WithoutControlsWhateverTheLocale)
{
    using namespace std::string_literals;
    // Vertical tab and form feed pass, but bell and NUL do not. Bad, overlong and surrogate
    // sequences fail. The two strings that open with a UTF-16 byte-order mark, FF FE or FE FF,
    // pass in spite of their NULs.
    const struct {
        std::string bytes;
        bool text;
    } cases[] = {
        {"plain ascii\x0b\x0c", true},
        {"caf\xC3\xA9 \xE2\x82\xAC", true},
        // The window of 16 bytes cuts a three-byte sequence.
        {"fifteen bytes..\xE2\x82\xAC tail", true},
        {"bad \xC3\x28 pair", false},
        {"overlong \xC0\xAF", false},
        {"surrogate \xED\xA0\x80", false},
        {"bell \x07", false},
        {"nul \x00 inside"s, false},
        {"\xFF\xFEh\x00i\x00"s, true},
        {"\xFE\xFF\x00h\x00i"s, true},
        {"latin-1 caf\xE9!", false},
    };
    for (const auto &c : cases) {
        const auto *data = reinterpret_cast<const unsigned char *>(c.bytes.data());
        // The sniffer gets at most 16 bytes plus the full length. In the third case the E2 is byte
        // 16, so its two continuation bytes lie outside the window and must not count against the
        // text.
        const long available = std::min<long>(long(c.bytes.size()), 16);
        EXPECT_EQ(fileformat_textsniffer(nullptr, data, 0, available, long(c.bytes.size()), nullptr) != 0,
                  c.text)
            << c.bytes;
    }
}

TEST_F(FileType, TypeOfFilesOnDiskFoldersAndBundles)
{
    using namespace std::string_literals;
    write("score.PAT", "text that reads\n");
    write("old.pat", "\x01\x02\x03\x04\x05"s);
    write("notes", "just text\n");
    write("blob", "\x01\x02"s);
    kivtest::make_folder(at("plain_folder"));
    kivtest::make_folder(at("Thing.app"));
    // Sniffing can overrule the first entry for a suffix: "score.PAT" reads as text and becomes
    // TEXT, but is kivb when sniff is 0. "notes" has no suffix and is known only by its contents.
    // "Thing.app" is a folder on disk, yet its suffix decides the type.
    const struct {
        const char *name;
        long sniff;
        long result;
        filetype type;
    } cases[] = {
        {"score.PAT", 1, 1, fourcc("TEXT")},
        {"old.pat", 1, 1, fourcc("kivb")},  // passes neither test: the first entry's type
        {"score.PAT", 0, 1, fourcc("kivb")},
        {"notes", 1, 1, fourcc("TEXT")},
        {"notes", 0, 0, 0},
        {"blob", 1, 0, 0},
        {"plain_folder", 1, 1, KIV_FILETYPE_FOLDER},
        {"Thing.app", 1, 1, fourcc("APPL")},
    };
    for (const auto &c : cases) {
        filetype type = 0;
        EXPECT_EQ(fileformat_filetype(c.name, folder_, &type, nullptr, 0, c.sniff), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(type, c.type) << c.name;
        }
    }
    filetype type = 0;
    // Here 0 means success, the reverse of fileformat_filetype.
    EXPECT_EQ(getfiletype("Thing.app", folder_, &type), 0);
    EXPECT_EQ(type, fourcc("APPL"));
    // The readable contents do not help in this call: "notes" has no suffix and fails, as it does
    // above without sniffing.
    EXPECT_EQ(getfiletype("notes", folder_, &type), 1);
    EXPECT_EQ(getfiletype("x", 5, &type), 1);  // no collectives
    char suffix[KIV_FILENAME_BUFSIZE];
    // A folder counts as a package through its registered suffix; the plain folder below has none.
    EXPECT_EQ(fileformat_ispkg("Thing.app", folder_, suffix, &type), 1);
    EXPECT_STREQ(suffix, ".app");
    EXPECT_EQ(fileformat_ispkg("plain_folder", folder_, suffix, &type), 0);
}

TEST_F(FileType, DefinesnifferInstallsAPatternOncePerType)
{
    using namespace std::string_literals;
    // Each atom stands for one byte, and a symbol gives only its first letter. The pattern is
    // 0x89, P, any byte, 13, which matches the file 0x89 P Z 0x0d even though its third byte is
    // not N.
    atom pattern[] = {sym("DfSn"), num(0x89), sym("PNG"), sym("*"), num(13)};
    fileformat_definesniffer(nullptr, gensym("definesniffer"), 5, pattern);
    // The type already has its sniffer, so this second pattern is dropped and the file starting
    // with Q stays unmatched.
    atom second[] = {sym("DfSn"), sym("Q")};
    fileformat_definesniffer(nullptr, gensym("definesniffer"), 2, second);
    write("image", "\x89PZ\x0d\x01\x02"s);
    // Three bytes against a pattern of four: what is there fits, but the file is too short.
    write("short", "\x89PZ"s);
    write("other", "Q\x01\x02\x03"s);
    EXPECT_EQ(sniff("image", {fourcc("DfSn")}), fourcc("DfSn"));
    EXPECT_EQ(sniff("short", {fourcc("DfSn")}), 0u);
    EXPECT_EQ(sniff("other", {fourcc("DfSn")}), 0u);

    // Malformed or oversized definitions are ignored.
    atom nothing[] = {num(4), num(5)};
    fileformat_definesniffer(nullptr, gensym("definesniffer"), 2, nothing);
    // After the type come FILEFORMAT_SNIFF_BYTES + 1 pattern bytes, one more than the limit.
    std::vector<atom> huge{sym("Huge")};
    for (int i = 0; i < FILEFORMAT_SNIFF_BYTES + 1; ++i)
        huge.push_back(num('h'));
    fileformat_definesniffer(nullptr, gensym("definesniffer"), long(huge.size()), huge.data());
    // The file is longer than the pattern and all h, so only the refused definition can explain
    // that nothing matches.
    write("h", std::string(FILEFORMAT_SNIFF_BYTES + 10, 'h'));
    EXPECT_EQ(sniff("h", {fourcc("Huge")}), 0u);
    // Installing directly keeps the same two rules: a length one past the limit is refused, and so
    // is a second sniffer for TEXT, even with a length of 4.
    EXPECT_EQ(fileformat_installsniffer(fourcc("Huge"), fileformat_textsniffer, FILEFORMAT_SNIFF_BYTES + 1,
                                        nullptr),
              KIV_ERR_GENERIC);
    EXPECT_EQ(fileformat_installsniffer(fourcc("TEXT"), fileformat_textsniffer, 4, nullptr), KIV_ERR_GENERIC);
}

} // namespace
