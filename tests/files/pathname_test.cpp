// Path names: the conformance table, folding, the name helpers, and names
// turned into folders and files and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "files/files_fixture.h"
#include "platform/linuxfs.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

using namespace kivtest;

namespace {

// An unknown id, or a reference with no path, gives an empty string, so a failed lookup shows up
// as a text mismatch in the comparison and not as a crash.
std::string path_of(pathid id)
{
    const pathobject *po = path_indexlookup(id);
    return po && fsref_path(&po->ref) ? std::string(po->ref.path) : std::string();
}

using kivtest::HookGuard;

std::string upper(std::string text)
{
    // The cast matters because toupper is undefined for negative values, and a byte of a non-ASCII
    // folder name can be negative as a plain char.
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The folders the conversions are relative to, as system paths.
struct Folders {
    // The table writes the separator after a placeholder itself, as in "{app}/x", so these are
    // kept without a final '/'.
    std::string app, home, desk, temp, kiv;
};

const Folders &folders()
{
    // Worked out once, on the first call, and then shared by the tests. That call also makes two
    // folders on disk, and it needs HOME to be set and the file layer ready to answer for the
    // application and temporary folders.
    static const Folders f = [] {
        Folders out;
        out.home = canonical(std::getenv("HOME"));
        out.desk = out.home + "/Desktop";
        out.kiv = out.home + "/Documents/Kiv";
        // Names such as "Desktop:/x" and "Userkiv:/x" convert only while the folder behind them
        // exists, so both folders are made before a row relies on them.
        kiv::platform::make_folders(out.desk, 0777);
        kiv::platform::make_folders(out.kiv, 0777);
        out.app = path_of(path_getapppath());
        out.temp = path_of(path_tempfolder());
        return out;
    }();
    return f;
}

// Fills {app}, {home}, {desk}, {temp}, {kiv} and {DESK} (upper case).
std::string expand(const std::string &text)
{
    const Folders &f = folders();
    std::string out = text;
    // find is case sensitive, so "{desk}" and "{DESK}" are separate keys and neither replacement
    // touches the other.
    const std::pair<const char *, std::string> keys[] = {
        {"{app}", f.app}, {"{home}", f.home}, {"{desk}", f.desk},
        {"{temp}", f.temp}, {"{kiv}", f.kiv}, {"{DESK}", upper(f.desk)}};
    for (const auto &[key, value] : keys) {
        // The search starts again from the front after each replacement, so it ends only because
        // no folder path contains its own placeholder. With an application folder of /opt/k,
        // "Root:{app}/x" becomes "Root:/opt/k/x".
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key))
            out.replace(at, std::strlen(key), value);
    }
    return out;
}

// One conversion. Both src and expected may hold placeholders and go through expand before they
// are used.
struct ConformCase {
    const char *src;
    // Picks the separators of the result: in the rows below 0 writes '/', 2 writes ':' and 4
    // writes '\'.
    long style;
    // Picks what the result is relative to: 0 keeps the form of the name, 1 gives a full name with
    // its volume, 2 is relative to the application folder, 6 to the desktop, 7 to home and 8 to
    // the temporary folder. Values outside the known range, such as 11 and -3, leave "./x" as it
    // is.
    long type;
    const char *expected;   // null: the conversion fails
};

// Rows do not depend on each other, so they can be added in any order. Near twins mark the edge of
// a rule: "Root:{app}/x" is inside the application folder, but "Root:{app}2/x" only shares its
// first letters and must fail. Likewise "desktop:" is a known name while "DESKTOP:" is an ordinary
// volume. With style 2 the ":/" after a volume shrinks to one ':', so "/a/b" made absolute is
// "Root:/a/b" and then "Root:a:b".
const ConformCase kConformCases[] = {
    // Absolute names: "/a" and "Root:/a" are the same place. Only the first
    // ":/" ends a volume; ':' and '\' elsewhere are characters of a Linux
    // name, and a name without a volume is relative to the application
    // folder.
    {"/a/b", 0, 1, "Root:/a/b"},
    {"Root:/a/b", 0, 1, "Root:/a/b"},
    {"/Volumes/Data/x/y", 0, 1, "Root:/Volumes/Data/x/y"},
    {"Disk:folder:file", 0, 1, "Root:{app}/Disk:folder:file"},
    {"Disk:a", 0, 0, "Disk:a"},
    {"^:a:b", 0, 1, "Root:{app}/^:a:b"},
    {"\\a\\b", 0, 1, "Root:{app}/\\a\\b"},
    {"//a", 0, 1, "Root:/a"},
    {"./x", 0, 1, "Root:{app}/x"},
    {":x:y", 0, 1, "Root:{app}/x:y"},
    {"~/x", 0, 1, "Root:{home}/x"},
    {"~", 0, 1, "Root:{home}/"},
    {"~x/y", 0, 1, "Root:{app}/~x/y"},
    {"desktop:/x", 0, 1, "Root:{desk}/x"},
    {"DESKTOP:/x", 0, 1, "DESKTOP:/x"},
    {"Vmr:/x", 0, 1, "Root:{app}/x"},
    {"vmr:/x", 0, 1, "Root:{app}/x"},
    {"VMR:/x", 0, 1, "VMR:/x"},
    {"Tempfolder:/x", 0, 1, "Root:{temp}/x"},
    {"Userkiv:/x", 0, 1, "Root:{kiv}/x"},
    {"/a/b", 2, 1, "Root:a:b"},
    {"", 0, 1, ""},
    // System paths.
    {"Root:/a/b", 1, 5, "/a/b"},
    {"Root:/", 1, 5, "/"},
    {"Data:/x", 1, 5, "/Volumes/Data/x"},
    {"/a/../b", 1, 5, "/a/../b"},
    {"/a/../b", 0, 5, "/b"},
    {"./x", 0, 3, "{app}/x"},
    {"~/x", 3, 3, "{home}/x"},
    {"Root:/a", 0, 3, "/a"},
    {"Disk:/a", 0, 3, "/Volumes/Disk/a"},
    {"Disk:/a", 2, 3, "^:Volumes:Disk:a"},
    // Folding.
    {"../x", 0, 0, "./"},
    {"Disk:/a/./b/../c", 0, 0, "Disk:/a/c"},
    {"Disk:/../a", 0, 0, "Disk:/"},
    {"/a/b/../c", 0, 0, "/a/c"},
    {"/a/../c", 0, 0, "/c"},
    // Styles.
    {"Root:/a/b", 2, 0, "Root:a:b"},
    {"./a/b", 2, 0, ":a:b"},
    {"/a", 2, 0, "^:a"},
    {"~/a", 2, 0, "~:a"},
    {"Root:/a/b", 4, 0, "Root:\\a\\b"},
    {"./a", 4, 0, ".\\a"},
    {"/a", 4, 0, "\\a"},
    {"~/a", 4, 0, "~\\a"},
    {"Root:a:b", 7, 0, "Root:a:b"},
    {"./x", 0, 11, "./x"},
    {"./x", 0, -3, "./x"},
    // Relative to the application folder: whole components only.
    {"Root:{app}/x", 0, 2, "./x"},
    {"{app}/x", 0, 2, "./x"},
    {"Root:{app}", 0, 2, "./"},
    {"Root:{app}/x", 2, 2, ":x"},
    {"./x", 0, 2, "./x"},
    {"Root:{app}2/x", 0, 2, nullptr},
    {"Vmr:/x", 0, 2, nullptr},
    {"~/x", 0, 2, nullptr},
    // Support folder (the application folder, for the test programs).
    {"Root:{app}/x", 0, 4, "Vmr:/x"},
    {"vmr:/x", 0, 4, "vmr:/x"},
    {"./x", 0, 4, nullptr},
    {"~/x", 0, 4, nullptr},
    // Desktop: exact case, as Linux names differ by case.
    {"Root:{desk}/x", 0, 6, "Desktop:/x"},
    {"{desk}/x", 0, 6, "Desktop:/x"},
    {"Root:{DESK}/x", 0, 6, nullptr},
    {"~/x", 0, 6, nullptr},
    {"Tempfolder:/x", 0, 6, nullptr},
    // Home.
    {"Root:{home}/x", 0, 7, "~/x"},
    {"{home}", 0, 7, "~/"},
    {"./x", 0, 7, nullptr},
    {"Desktop:/x", 0, 7, nullptr},
    // Temporary folder.
    {"Root:{temp}/x", 0, 8, "Tempfolder:/x"},
    {"~/x", 0, 8, nullptr},
    // User product folder.
    {"Root:{kiv}/x", 0, 9, "Userkiv:/x"},
    {"Tempfolder:/x", 0, 9, nullptr},
    // Content-index form: the first of support, home, relative, boot, absolute.
    {"Root:{home}/x", 0, 10, "~/x"},
    {"Root:{app}/x", 0, 10, "Vmr:/x"},
    {"Disk:/x", 0, 10, "/Volumes/Disk/x"},
};

TEST(NameConform, TheConformanceTable)
{
    for (const ConformCase &c : kConformCases) {
        const std::string src = expand(c.src);
        char dst[KIV_PATH_BUFSIZE];
        // Filled beforehand so that a conversion which returns without writing is caught, even in
        // the row whose expected result is the empty string.
        std::strcpy(dst, "unchanged");
        const long rc = path_nameconform(src.c_str(), dst, c.style, c.type);
        if (c.expected) {
            EXPECT_EQ(rc, 0) << src << " style " << c.style << " type " << c.type;
            // The comparison is between std::string values because the expanded text is a
            // temporary string, and the stream adds the row's inputs to a failure message.
            EXPECT_EQ(std::string(dst), expand(c.expected))
                << src << " style " << c.style << " type " << c.type;
        } else {
            EXPECT_EQ(rc, -1) << src << " style " << c.style << " type " << c.type << " gave " << dst;
            // A failed conversion must also empty the buffer, so that a caller who ignores the
            // return value does not go on with an old name.
            EXPECT_STREQ(dst, "") << src << " type " << c.type;
        }
    }
}

TEST(NameConform, NullArgumentsFail)
{
    char dst[KIV_PATH_BUFSIZE] = "x";
    // With no source the buffer is still cleared, which the "x" put there beforehand makes
    // visible. With no buffer there is only the return value to check.
    EXPECT_EQ(path_nameconform(nullptr, dst, 0, 1), -1);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(path_nameconform("/a", nullptr, 0, 1), -1);
}

TEST(NameConform, AResultLongerThan2047BytesFailsInsteadOfBeingCut)
{
    char dst[KIV_PATH_BUFSIZE];
    // One '/' and 2046 letters make 2047 bytes, the longest text that leaves room for the
    // terminator in 2048.
    const std::string fits = "/" + std::string(2046, 'a');
    ASSERT_EQ(path_nameconform(fits.c_str(), dst, 1, 5), 0);
    EXPECT_EQ(std::strlen(dst), 2047u);
    // Made absolute it gains "Root:", which no longer fits.
    EXPECT_EQ(path_nameconform(fits.c_str(), dst, 0, 1), -1);
    EXPECT_STREQ(dst, "");
    // Folded, this name would be just "Root:/x", yet the call must fail. As given it has 6 + 2030
    // + 8 = 2044 bytes, and the five of "Root:" bring it to 2049, over the limit before any
    // folding.
    const std::string deep = "/keep/" + std::string(2030, 'b') + "/../../x";
    EXPECT_EQ(path_nameconform(deep.c_str(), dst, 0, 1), -1);
}

TEST(NameConform, FoldersThatCannotBeFoundFailTheConversion)
{
    // Called here first so that the folder paths are settled before the child changes its
    // environment. The child starts with the values already stored, and the last line of the test
    // needs them too.
    folders();
    // The work is done in a child because it changes environment variables that other tests read.
    // A result of 1 or 2 tells which conversion did not fail as it should.
    EXPECT_EQ(run_in_child([] {
                  setenv("XDG_DESKTOP_DIR", "/nonexistent/desk", 1);
                  // This file can name a desktop folder as well, so it is removed to leave the
                  // nonexistent one in the variable as the answer.
                  unlink((std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs").c_str());
                  char dst[KIV_PATH_BUFSIZE] = "x";
                  // Both signs of failure are needed: the return value of -1 and a buffer whose
                  // first byte is zero.
                  if (path_nameconform("Desktop:/x", dst, 0, 1) != -1 || dst[0])
                      return 1;
                  kiv::platform::remove_tree(folders().kiv);
                  if (path_nameconform("Userkiv:/x", dst, 0, 1) != -1 || dst[0])
                      return 2;
                  return 0;
              }),
              0);
    // Removing the folder in the child changed the real disk, which outlives the child, so it is
    // put back for the tests that expect "Userkiv:" to work.
    kiv::platform::make_folders(folders().kiv, 0777);
}

TEST(NameConform, GetStyleAndSeparator)
{
    // The two answers follow different rules. The separator is the first one in the name, so
    // "Disk:\a" gives ':'. The style looks past the volume, so the same name gives 4. A name can
    // have a separator and still no style: "a\b" gives '\' and -1.
    const struct {
        const char *name;
        long style;
        char separator;
    } cases[] = {
        {"a\\b", -1, '\\'},  {"Disk:\\a", 4, ':'}, {"Disk:/a", 3, '/'}, {"Disk:a", 2, ':'},
        {"a/b:c", 3, '/'},   {"plain", -1, 0},      {"", -1, 0},         {"Disk:", 2, ':'},
        {"\\a/b", 3, '\\'},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(path_getstyle(c.name), c.style) << c.name;
        EXPECT_EQ(path_getseparator(c.name), c.separator) << c.name;
    }
}

TEST(NameConform, SeparatorsAndRelativeNames)
{
    const struct {
        const char *name;
        long has;
        // Set to 0 for "a/b" but to 1 for "a:b" and "/a": a '/' further inside a name does not
        // make it a full one.
        char full;
        long relative;
        // Tells how a relative name begins: 1 for a leading ':', 2 for "./" or ".\", and 0 when
        // the name is not relative.
        short kind;
    } cases[] = {
        {":a", 1, 1, 1, 1},   {"./a", 1, 1, 1, 2}, {".\\a", 1, 1, 1, 2}, {"/a", 1, 1, 0, 0},
        {"a/b", 1, 0, 0, 0},  {"a:b", 1, 1, 0, 0}, {"a\\b", 1, 1, 0, 0}, {"plain", 0, 0, 0, 0},
        {".a", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Nine is not a possible answer, so the check on this value fails if the function returns
        // without storing one. The same holds for kind below.
        char full = 9;
        EXPECT_EQ(path_namehasseparators(c.name, &full), c.has) << c.name;
        EXPECT_EQ(full, c.full) << c.name;
        short kind = 9;
        EXPECT_EQ(path_nameisrelative(c.name, &kind), c.relative) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    // The second argument is optional: a caller who only wants the yes or no may pass null.
    EXPECT_EQ(path_nameisrelative("./a", nullptr), 1);
}

TEST(NameHelpers, SplitLastNameAndNameFromPathname)
{
    // The three helpers treat a final separator differently, which is why each row has separate
    // columns. For "Disk:/a/b/" splitting gives the file "b/", the last name drops the separator
    // and gives "b", and the part after the last separator is empty.
    const struct {
        const char *name;
        const char *folder;
        const char *file;
        const char *last;
        const char *after;
    } cases[] = {
        {"Disk:/a/b", "Disk:/a", "b", "b", "b"},
        {"Disk:/a/b/", "Disk:/a", "b/", "b", ""},
        {"plain", "", "plain", "plain", "plain"},
        {"/abc", "", "abc", "abc", "/abc"},
        {"Disk:", "", "Disk:", "Disk", ""},
        {"a:b\\c", "a:b", "c", "c", "c"},
        {"/", "", "/", "", "/"},
    };
    for (const auto &c : cases) {
        char folder[64], file[64], last[64], after[64];
        path_splitnames(c.name, folder, file);
        EXPECT_STREQ(folder, c.folder) << c.name;
        EXPECT_STREQ(file, c.file) << c.name;
        path_lastname(c.name, last);
        EXPECT_STREQ(last, c.last) << c.name;
        path_namefrompathname(c.name, after);
        EXPECT_STREQ(after, c.after) << c.name;
    }
    // The size counts the terminator, so four bytes hold three letters. These helpers cut a long
    // name short, unlike the conversions, which fail.
    char small[4];
    path_lastname_n("Disk:/abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
    path_namefrompathname_n("x/abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
    char folder[4], file[4];
    // The single limit applies to both output buffers, so folder and file are each cut to three
    // letters.
    path_splitnames_n("abcdef/ghijkl", folder, file, 4);
    EXPECT_STREQ(folder, "abc");
    EXPECT_STREQ(file, "ghi");
}

TEST(NameHelpers, ConcatAndFinalSeparator)
{
    char out[64];
    // A separator is put in only when the first part does not already end in one. The ':' of
    // "Disk:" counts as one too, so "Disk:" and "b" join to "Disk:b" although '/' was asked for.
    path_concat(out, "Disk:/a", "b", '/');
    EXPECT_STREQ(out, "Disk:/a/b");
    path_concat(out, "Disk:/a/", "b", '/');
    EXPECT_STREQ(out, "Disk:/a/b");
    path_concat(out, "Disk:", "b", '/');
    EXPECT_STREQ(out, "Disk:b");
    path_concat(out, "a", "b", ':');
    EXPECT_STREQ(out, "a:b");
    // The limit of 5 covers the terminator, so "abc/def" is cut after four characters and ends
    // right behind the separator.
    path_concat_n(out, "abc", "def", '/', 5);
    EXPECT_STREQ(out, "abc/");

    // An unknown style such as 9 falls back to '/'. A name that already ends in some separator is
    // left alone, even when the style asks for a different one.
    const struct {
        const char *name;
        long style;
        const char *out;
    } cases[] = {{"a", 0, "a/"}, {"a", 2, "a:"}, {"a", 4, "a\\"}, {"a", 9, "a/"},
                 {"a/", 2, "a/"}, {"a:", 0, "a:"}, {"a\\", 0, "a\\"}};
    for (const auto &c : cases) {
        // Copied into an array with spare room, because the separator is appended to the name in
        // place.
        char name[16];
        std::strcpy(name, c.name);
        path_finalseparator(name, c.style);
        EXPECT_STREQ(name, c.out) << c.name << " " << c.style;
    }
    // The two letters and the terminator fill the array. There is no room for a separator, so the
    // name must stay as it was and not lose a letter.
    char tight[3] = "ab";
    path_finalseparator_n(tight, 0, sizeof tight);
    EXPECT_STREQ(tight, "ab");
}

TEST(Normalize, FoldsDotsAsGiven)
{
    // A ".." removes the component before it: "/a/b/../c" becomes "/a/c". When there is nothing
    // left to remove, the rest of the name is dropped, so "Disk:/../a" ends as "Disk:/". Once
    // something folds, doubled separators collapse as well. Only the given separator splits the
    // name, so "/a/./b" is untouched when ':' is passed.
    const struct {
        const char *name;
        char separator;
        const char *out;
    } cases[] = {
        {"Disk:/a/./b/../c", '/', "Disk:/a/c"},
        {"Disk:/../a", '/', "Disk:/"},
        {"/a/b/../c", '/', "/a/c"},
        {"/a/../c", '/', "/c"},
        {"./../x", '/', "./"},
        {"/a/b/.", '/', "/a/b"},
        {"/a/b/..", '/', "/a"},
        {"/..", '/', "/"},
        {"a/..", '/', "a/"},
        {"//a//./b", '/', "/a/b"},
        // Nothing to fold: left exactly as it is.
        {"//a//b", '/', "//a//b"},
        {"/a/b/", '/', "/a/b/"},
        {"..", '/', ".."},
        {"a/..b/c.", '/', "a/..b/c."},
        {"Disk:a:.:b", ':', "Disk:a:b"},
        {"\\a\\..\\b", '\\', "\\b"},
        {"/a/./b", ':', "/a/./b"},
    };
    for (const auto &c : cases) {
        // The folding is done in the caller's buffer, so the literal is copied to a writable array
        // first.
        char name[64];
        std::strcpy(name, c.name);
        path_normalize(name, c.separator);
        EXPECT_STREQ(name, c.out) << c.name;
    }
}

// --- names and the things they name --------------------------------------------

using ParseNames = TreeTest;

TEST_F(ParseNames, FilesFoldersLinksAndPackages)
{
    // Declared ahead of the hook change near the end of the test, so its scope covers the time the
    // replaced hook is in place.
    HookGuard hooks;
    make_folder(at("top/sub"));
    write_file(at("top/sub/file.txt"));
    // A folder whose name ends like this is treated as a single item: the parse must give the
    // folder above it and the name "thing.kvo", whereas a plain folder gives its own id and an
    // empty file name.
    make_folder(at("top/thing.kvo/inner"));
    ASSERT_EQ(symlink(at("top/sub/file.txt").c_str(), at("top/filelink").c_str()), 0);
    ASSERT_EQ(symlink(at("top/sub").c_str(), at("top/folderlink").c_str()), 0);
    // Registering the folders first gives the ids to compare with. This works because the same
    // folder gets the same id again when a name is parsed.
    const pathid top = register_path(at("top"));
    const pathid sub = register_path(at("top/sub"));

    const struct {
        std::string name;
        pathid folder;
        const char *file;
    } cases[] = {
        {at("top/sub/file.txt"), sub, "file.txt"},
        {"Root:" + at("top/sub/file.txt"), sub, "file.txt"},
        {"Root:" + at("top/sub/"), sub, ""},
        {at("top/sub/../sub/file.txt"), sub, "file.txt"},
        {at("top/thing.kvo"), top, "thing.kvo"},
        // Links are followed: the target's folder and name.
        {at("top/filelink"), sub, "file.txt"},
        {at("top/folderlink"), sub, ""},
        // A name written on another volume falls back to the same path
        // without the volume.
        {"Disk:" + at("top/sub/file.txt"), sub, "file.txt"},
    };
    for (const auto &c : cases) {
        pathid id = 0;
        // The "?" shows whether the file name is really written, which matters for the rows that
        // expect it to be empty.
        char file[KIV_FILENAME_BUFSIZE] = "?";
        ASSERT_EQ(path_frompathname(c.name.c_str(), &id, file), 0) << c.name;
        EXPECT_EQ(id, c.folder) << c.name;
        EXPECT_STREQ(file, c.file) << c.name;
    }

    // Flag 1 keeps a link as it is.
    pathobject po{};
    char file[KIV_FILENAME_BUFSIZE];
    ASSERT_EQ(pathobject_parse(at("top/folderlink").c_str(), &po, file, 1), 0);
    EXPECT_EQ(std::string(po.ref.path), at("top"));
    EXPECT_STREQ(file, "folderlink");
    // With this hook returning 0 path_frompathname no longer follows links, so "filelink" is
    // reported in the folder that holds the link and not in that of its target.
    g_kiv_hooks.pref_resolvealiases = [] { return 0L; };
    pathid id = 0;
    ASSERT_EQ(path_frompathname(at("top/filelink").c_str(), &id, file), 0);
    EXPECT_EQ(id, top);
    EXPECT_STREQ(file, "filelink");
}

TEST_F(ParseNames, MissingItemsAndPotentialNames)
{
    make_folder(at("top"));
    const pathid top = register_path(at("top"));
    pathid id = 0;
    char file[KIV_FILENAME_BUFSIZE] = "?";
    // path_frompathname needs the item itself to exist. The potential form needs only its folder,
    // so the same name succeeds in the next call and fails further down once the folder is missing
    // too.
    EXPECT_EQ(path_frompathname(at("top/missing").c_str(), &id, file), -1);
    ASSERT_EQ(path_frompotentialpathname(at("top/missing").c_str(), &id, file), 0);
    EXPECT_EQ(id, top);
    EXPECT_STREQ(file, "missing");
    EXPECT_EQ(path_frompotentialpathname(at("nofolder/missing").c_str(), &id, file), -1);
    // Linux file systems usually limit one name to 255 bytes, so a name of 256 must fail even
    // though its folder exists.
    const std::string long_name = at("top/") + std::string(256, 'n');
    EXPECT_EQ(path_frompotentialpathname(long_name.c_str(), &id, file), -1);
    // A plain name is relative to the application folder, never the root
    // folder.
    EXPECT_EQ(path_frompathname("tmp", &id, file), -1);
    EXPECT_EQ(path_frompathname("patchers/tmp", &id, file), -1);
    // A lookup from the root folder would find /tmp on an ordinary system, so the returned id is
    // what shows which folder the name was taken from.
    ASSERT_EQ(path_frompotentialpathname("tmp", &id, file), 0);
    EXPECT_EQ(id, path_getapppath());
    EXPECT_STREQ(file, "tmp");
}

TEST_F(ParseNames, FileNamesInAFolder)
{
    make_folder(at("top/sub"));
    write_file(at("top/sub/file.txt"));
    write_file(at("top/outside.txt"));
    const pathid sub = register_path(at("top/sub"));
    char name[KIV_PATH_BUFSIZE];

    // With no file name the result is the folder itself, without a separator at its end.
    ASSERT_EQ(path_topotentialname(sub, nullptr, name, 0), 0);
    EXPECT_EQ(std::string(name), "Root:" + at("top/sub"));
    ASSERT_EQ(path_topathname(sub, "file.txt", name), 0);
    EXPECT_EQ(std::string(name), "Root:" + at("top/sub/file.txt"));
    // path_topathname checks that the item exists and clears the buffer when it does not.
    // path_topotentialname builds the name without that check, as the next call shows.
    EXPECT_EQ(path_topathname(sub, "missing.txt", name), -1);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(path_topotentialname(sub, "missing.txt", name, 0), 0);
    EXPECT_EQ(std::string(name), "Root:" + at("top/sub/missing.txt"));
    // A checked name is one item of the folder; unchecked names fold.
    EXPECT_EQ(path_topathname(sub, "../outside.txt", name), -1);
    EXPECT_EQ(path_topathname(sub, "..", name), -1);
    // The unchecked form folds the "..", so the name may lead out of the given folder:
    // "top/sub/../outside.txt" becomes "top/outside.txt".
    ASSERT_EQ(path_topotentialname(sub, "../outside.txt", name, 0), 0);
    EXPECT_EQ(std::string(name), "Root:" + at("top/outside.txt"));

    pathobject po = *path_indexlookup(sub);
    ASSERT_EQ(pathobject_tostring(&po, name), 0);
    EXPECT_EQ(std::string(name), "Root:" + at("top/sub"));

    // This form is what system calls take: the same path without the "Root:" volume in front.
    ASSERT_EQ(path_toabsolutesystempath(sub, "file.txt", name), 0);
    EXPECT_EQ(std::string(name), at("top/sub/file.txt"));
    const pathid root = register_path("/");
    // The root folder is the special case for joining, as its path already ends in '/'. The result
    // must be one '/', neither empty nor doubled.
    ASSERT_EQ(path_toabsolutesystempath(root, nullptr, name), 0);
    EXPECT_STREQ(name, "/");
}

TEST_F(ParseNames, UnicodeNamesRoundTrip)
{
    make_folder(at("top"));
    write_file(at("top/caf\xc3\xa9.txt"));
    const pathid top = register_path(at("top"));
    kiv_unichar *units = nullptr;
    long length = 0;
    // The accented letter takes two bytes in UTF-8 but one unit here, and length counts units,
    // hence one less than the byte count. This holds while the rest of the path is plain ASCII.
    ASSERT_EQ(path_topotentialunicodename(top, "caf\xc3\xa9.txt", &units, &length), 0);
    const std::string system = at("top/caf\xc3\xa9.txt");
    EXPECT_EQ(length, long(system.size()) - 1);   // one two-byte character
    pathid id = 0;
    char file[KIV_FILENAME_BUFSIZE];
    // No length is passed, so the units have to end in a zero for the name to be read back.
    ASSERT_EQ(path_fromunicodepathname(units, &id, file, 1), 0);
    EXPECT_EQ(id, top);
    EXPECT_STREQ(file, "caf\xc3\xa9.txt");
    // The units were allocated by path_topotentialunicodename and belong to the caller, who gives
    // them back with sysmem_freeptr.
    sysmem_freeptr(units);
}

TEST_F(ParseNames, ReferencesGiveTheirPathsAndLocations)
{
    make_folder(at("top"));
    write_file(at("top/f"));
    kiv_fsref ref;
    ASSERT_EQ(fsref_frompath(at("top/f").c_str(), 1, &ref), 0);
    char buf[KIV_PATH_BUFSIZE];
    ASSERT_EQ(FSRefMakePathFormC(&ref, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), at("top/f"));
    // The third argument is the room in the buffer. A path that does not fit is an error and is
    // not cut.
    EXPECT_EQ(FSRefMakePathFormC(&ref, buf, 3), -1);
    pathid id = 0;
    char file[KIV_FILENAME_BUFSIZE];
    // Splits the reference into the id of the folder that holds the item and the item's own name.
    ASSERT_EQ(pathname_fromfsref(&id, file, &ref), 0);
    EXPECT_EQ(path_of(id), at("top"));
    EXPECT_STREQ(file, "f");
}

// --- search-path names -------------------------------------------------------

// A stand-in for the search path: finds files of one fixture folder.
pathid s_found_in = 0;

// Follows the hook's convention: 0 means found, with the folder stored in outvol, and anything
// else means not found. A test must set s_found_in before it installs this.
short locate_in_fixture(char *name, short *outvol, uint32_t *outtype, const uint32_t *, short)
{
    char probe[KIV_PATH_BUFSIZE];
    // The text in probe is not used. The call serves as the existence check, since path_topathname
    // fails for a missing item.
    if (path_topathname(s_found_in, name, probe) != 0)
        return 1;
    *outvol = s_found_in;
    *outtype = 0;
    return 0;
}

TEST_F(ParseNames, UrlsOfFilesOnTheSearchPath)
{
    HookGuard hooks;
    make_folder(at("search path"));
    write_file(at("search path/a b.html"));
    s_found_in = register_path(at("search path"));
    char url[KIV_PATH_BUFSIZE];
    EXPECT_EQ(path_tourl("a b.html#part two", url), -1);   // no search path yet

    g_kiv_hooks.locatefile_extended = locate_in_fixture;
    // Only the path of the file is percent-encoded, so each space in it becomes "%20". What
    // follows the file name is appended as given.
    const std::string encoded = "file://" + at("search%20path/a%20b.html");
    // The name is cut at the first '#' or '?' before the search, so "a b.html" is looked up and
    // "#part two?x" is put back with its space unchanged.
    ASSERT_EQ(path_tourl("a b.html#part two?x", url), 0);
    EXPECT_EQ(std::string(url), encoded + "#part two?x");
    ASSERT_EQ(path_tourl("a b.html?q=1 2", url), 0);
    EXPECT_EQ(std::string(url), encoded + "?q=1 2");
    ASSERT_EQ(path_tourl("a b.html", url), 0);
    EXPECT_EQ(std::string(url), encoded);
    EXPECT_EQ(path_tourl("missing.html", url), -1);
}

TEST_F(ParseNames, AbsolutePathsFromTheSearchPathOrTheName)
{
    HookGuard hooks;
    make_folder(at("found"));
    make_folder(at("named/help"));
    write_file(at("found/x.txt"));
    s_found_in = register_path(at("found"));
    symbol *out = nullptr;

    // A name that is not found gives 1, while a missing output pointer gives -1 at the end of the
    // test, so callers can tell the two apart.
    EXPECT_EQ(path_absolutepath(&out, "x.txt", nullptr, 0), 1);
    // A full path needs no search, so this works before any hook is installed.
    ASSERT_EQ(path_absolutepath(&out, at("found/x.txt").c_str(), nullptr, 0), 0);
    EXPECT_EQ(std::string(out->name), "Root:" + at("found/x.txt"));

    g_kiv_hooks.locatefile_extended = locate_in_fixture;
    ASSERT_EQ(path_absolutepath(&out, "x.txt", nullptr, 0), 0);
    EXPECT_EQ(std::string(out->name), "Root:" + at("found/x.txt"));

    // Static because a lambda without captures can reach it. The id is assigned on its own line,
    // as an initialiser would run only once and keep the folder of the first run if the test is
    // repeated.
    static pathid s_help = 0;
    s_help = register_path(at("named/help"));
    g_kiv_hooks.nameinpath = [](const char *name, short *outvol) -> short {
        if (std::strcmp(name, "help") != 0)
            return -1;
        *outvol = s_help;
        return 0;
    };
    // The file search misses "help", because the "found" folder has no such entry, so the answer
    // comes from the second hook. It names a folder, and the result is that folder's path.
    ASSERT_EQ(path_absolutepath(&out, "help", nullptr, 0), 0);
    EXPECT_EQ(std::string(out->name), "Root:" + at("named/help"));
    EXPECT_EQ(path_absolutepath(nullptr, "help", nullptr, 0), -1);
}

} // namespace
