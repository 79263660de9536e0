// File kinds: pairs filed under kinds, child kinds by folder, the kind of a
// file or folder, kinds' types and icons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files/filekind.h"
#include "files/files_fixture.h"
#include "files/loader_fixture.h"
#include "kernel/hooks.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// "definekind" with its atoms: a kind name, then "@key value" pairs.
void define(const std::vector<std::string> &words)
{
    std::vector<atom> av(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        char *end = nullptr;
        // A word counts as a number only when strtol consumes it to the end: "5" becomes an
        // integer atom, "fkp1" a symbol. The check for an empty word is needed because there the
        // end is reached without a digit.
        const long n = std::strtol(words[i].c_str(), &end, 10);
        if (!words[i].empty() && *end == '\0')
            atom_setlong(&av[i], n);
        else
            atom_setsym(&av[i], S(words[i].c_str()));
    }
    filekind_define(nullptr, S("definekind"), long(av.size()), av.data());
}

// The return code is ignored on purpose, since a name is also filled in for items without a
// registered kind. "(null)" appears only when nothing was written.
std::string kind_of(const std::string &name, pathid path)
{
    symbol *kind = nullptr;
    filekind_getname(name.c_str(), path, &kind);
    return kind ? kind->name : "(null)";
}

// Nothing here takes kinds out of the registry again, so they outlive the test that made them.
// Each test therefore works with suffixes and kind names of its own.
class FileKinds : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        fileformat_init();
    }
};

// A suffix and type pair belongs to one kind. Two further attempts to file it under "fksecond",
// one through each function, must leave it with "fkfirst".
TEST_F(FileKinds, TheFirstKindOfAPairKeepsIt)
{
    fileformat_add(S(".fkone"), S("TEXT"), 0, S(""), S("fkfirst"));
    fileformat_add(S(".fkone"), S("TEXT"), 0, S(""), S("fksecond"));
    filekind_add(S("fksecond"), S(".fkone"), S("TEXT"));
    symbol *kind = nullptr;
    EXPECT_EQ(filekind_suffixtokindname(S(".fkone"), S("TEXT"), &kind), 0);
    EXPECT_EQ(kind, S("fkfirst"));
    long count = -1, set = 0;
    filetype *types = nullptr;
    ASSERT_EQ(filekind_getfiletypes(S("fkfirst"), &count, &types, &set), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(set, 1);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types[0], fileformat_symtofiletype(S("TEXT")));
    // The type array is allocated for the caller, who frees it.
    sysmem_freeptr(types);
    ASSERT_EQ(filekind_getfiletypes(S("fksecond"), &count, &types, &set), 0)
        << "the second kind exists";
    // The later kind was created although it received no pair: known with no types, where an
    // unknown name gives -1.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(filekind_getfiletypes(S("fknever"), &count, &types, &set), -1);
    // The pair has to match as a whole; the same suffix with another type is not found.
    EXPECT_NE(filekind_suffixtokindname(S(".fkone"), S("JSON"), &kind), 0);
    EXPECT_EQ(kind, S(""));
}

// The parent kind is found from the suffix, then a child kind takes over if its folder lies close
// enough above the file. Three levels, a/b/c, still count; at a/b/c/d the parent kind stays.
TEST_F(FileKinds, AChildKindNamesTheFilesOfItsFolderUpToThreeLevelsBelow)
{
    fileformat_add(S(".fkpat"), S("TEXT"), 0, S(""), S("fkpatcher"));
    define({"fkhelp", "@parent", "fkpatcher", "@folder", "fkhelpfolder"});
    struct Case {
        const char *folder;
        const char *kind;
    };
    const Case cases[] = {
        {"fkhelpfolder", "fkhelp"},
        {"fkhelpfolder/a/b/c", "fkhelp"},
        {"fkhelpfolder/a/b/c/d", "fkpatcher"},
        {"elsewhere", "fkpatcher"},
    };
    for (const Case &c : cases) {
        kivtest::make_folder(at(c.folder));
        kivtest::write_file(at(std::string(c.folder) + "/x.fkpat"), "text");
        EXPECT_EQ(kind_of("x.fkpat", kivtest::register_path(at(c.folder))), c.kind) << c.folder;
    }
    t_filekind *kind = nullptr;
    ASSERT_EQ(filekind_getobj("x.fkpat", -1, &kind), 0);
    EXPECT_EQ(kind->name, S("fkpatcher")) << "path -1: no folder test";
}

// Defining a kind again changes the existing object, so the pointers fetched once stay usable
// through the whole test.
TEST_F(FileKinds, DefiningAKindAgainMovesItToItsNewParent)
{
    define({"fkp1"});
    define({"fkp2"});
    define({"fkchild", "@parent", "fkp1", "@showextension", "5"});
    t_filekind *p1 = filekind_findbyname(S("fkp1"));
    t_filekind *p2 = filekind_findbyname(S("fkp2"));
    t_filekind *child = filekind_findbyname(S("fkchild"));
    ASSERT_TRUE(p1 && p2 && child);
    EXPECT_EQ(linklist_getsize(p1->children), 1);
    // The value given was 5: the attribute is a flag and stores 1 for it.
    EXPECT_EQ(child->showextension, 1);
    define({"fkchild", "@parent", "fkp2"});
    // Repeated on purpose: a kind that is already under this parent must not be added to its list
    // twice.
    define({"fkchild", "@parent", "fkp2"});
    EXPECT_EQ(linklist_getsize(p1->children), 0);
    EXPECT_EQ(linklist_getsize(p2->children), 1) << "attached once";
    EXPECT_EQ(object_attr_getsym(&child->ob, S("parent")), S("fkp2"));
    define({"fknoparent", "@parent", "fkunknown"});
    // An unknown parent does not stop the kind from being made; it just has none.
    EXPECT_EQ(object_attr_getsym(&filekind_findbyname(S("fknoparent"))->ob, S("parent")), S(""));
}

// A return of -1 and a usable name go together here: "folder" or "file" is filled in although no
// kind was found. A caller must not take -1 for an unset name.
TEST_F(FileKinds, ItemsWithoutAKindAreFoldersOrFiles)
{
    kivtest::make_folder(at("plain"));
    kivtest::write_file(at("odd.fknone"));
    const pathid root_id = kivtest::register_path(root());
    symbol *kind = nullptr;
    EXPECT_EQ(filekind_getname("plain", root_id, &kind), -1);
    EXPECT_EQ(kind, S("folder"));
    EXPECT_EQ(filekind_getname("odd.fknone", root_id, &kind), -1);
    EXPECT_EQ(kind, S("file"));
    kivtest::write_file(at("p.kivpat"), "{}");
    EXPECT_EQ(filekind_getname("p.kivpat", root_id, &kind), 0);
    EXPECT_EQ(kind, S("patcher"));
}

// Only names and type codes are looked at, so none of these files exists. A suffix decides first;
// without one, the type code leads to a suffix and from there to a kind.
TEST_F(FileKinds, KindsOfNamesAndTypeCodes)
{
    symbol *kind = nullptr;
    EXPECT_EQ(filekind_getname_fromfilename("a.kivhelp", 0, &kind), 0);
    EXPECT_EQ(kind, S("helpfile"));
    EXPECT_EQ(filekind_getname_fromfilename("noext", fileformat_symtofiletype(S("kv@c")), &kind), 0)
        << "without a suffix the type's first suffix stands in";
    EXPECT_EQ(kind, S("collective"));
    EXPECT_EQ(filekind_getname_fromfilename("noext", 0, &kind), -1);
    EXPECT_EQ(kind, S("file"));
    EXPECT_EQ(filekind_getname_fromfilename("a.fkunknown", 0, &kind), -1);
}

// A made-up address that is compared but not dereferenced. The list beside it is global because
// the hook is a plain function and its lambda can capture nothing.
void *s_surface = reinterpret_cast<void *>(0x5a5a);
std::vector<std::string> s_loaded;

TEST_F(FileKinds, AKnownKindLoadsItsIconOnceAnUnknownOneAtEveryCall)
{
    kivtest::make_folder(at("interfaces/fileicons"));
    loadertest::SearchFolder search(at("interfaces"));
    kivtest::HookGuard hooks;
    s_loaded.clear();
    g_kiv_hooks.jgraphics_image_surface_create_referenced = [](const char *name, short) -> void * {
        s_loaded.push_back(name);
        return s_surface;
    };
    // A kind of its own each run: a known kind keeps its icon for good.
    static int run = 0;
    // The counter gives a new name when the tests are repeated in one process; a second run with
    // the old name would find the icon in place and load nothing.
    const std::string kind = "fkicon" + std::to_string(++run);
    define({kind});
    EXPECT_EQ(filekind_nametoicon(S(kind.c_str())), s_surface);
    EXPECT_EQ(filekind_nametoicon(S(kind.c_str())), s_surface);
    filekind_nametoicon(S("fknokind"));
    filekind_nametoicon(S("fknokind"));
    filekind_nametoicon(nullptr);
    // Two calls for the known kind give one load and two for the unknown kind give two, while a
    // null name falls back to the "bogus" icon.
    EXPECT_EQ(s_loaded, (std::vector<std::string>{kind + "_icon.png", "fknokind_icon.png",
                                                  "fknokind_icon.png", "bogus_icon.png"}));
}

} // namespace
