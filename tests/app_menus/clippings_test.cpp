// The Paste From menus: clippings and snippets grouped by package, the
// user's own snippets, what each menu's filter lets through, and a second
// enumeration replacing the first.
#include <gtest/gtest.h>

#include "app/clippings.h"
#include "app/menus.h"
#include "files/filetype.h"
#include "files/packages.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "menu_support.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using menutest::native_titles;

constexpr filetype fourcc(const char (&code)[5])
{
    return filetype(uint8_t(code[0])) << 24 | filetype(uint8_t(code[1])) << 16 |
           filetype(uint8_t(code[2])) << 8 | filetype(uint8_t(code[3]));
}

object *kiv()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

class Clippings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kiv(), nullptr);
        fs::remove_all(root_);
        fs::remove_all(usersnippets_);
        fs::create_directories(root_ / "vmr");
        fs::create_directories(root_ / "app");
        packages_testreset(1, kivtest::register_path((root_ / "vmr").string()),
                           kivtest::register_path((root_ / "app").string()));
        packages_setinstartup(0);
        // Snippet files as the snippets' own part registers them.
        static const bool registered = [] {
            fileformat_add(gensym(".kivsnip"), gensym("kSnp"), 0, gensym("Snippet"),
                           gensym("snippetfile"));
            return true;
        }();
        (void)registered;
        static t_jcommand *const command = jcommand_new(
            gensym("t_pastefrom"), gensym("Paste From"), nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        command_ = command;
    }

    void TearDown() override
    {
        for (t_jmenu *m : menus_)
            object_free(m);
        // The package folders leave the search list with the fixture.
        std::vector<pathid> ours;
        for (pathlink *e = *path_searchlist(); e; e = e->next) {
            char full[KIV_PATH_BUFSIZE] = "";
            path_topathname(e->id, nullptr, full);
            if (std::string(full).find(root_.string()) != std::string::npos)
                ours.push_back(e->id);
        }
        for (pathid id : ours)
            path_remove(path_searchlist(), id, 1);
        packages_setinstartup(1);
        packages_testreset(0, 0, 0);
        packages_path_build();
        fs::remove_all(root_);
        fs::remove_all(usersnippets_);
    }

    void put(const fs::path &file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{}\n";
    }

    // A fresh host menu filled by the application object's enumerator.
    t_jmenu *enumerate(const char *selector)
    {
        t_jmenu *m = jmenu_new(gensym("t_pastefrom_host"), gensym("Host"), nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
        menus_.push_back(m);
        object_method(kiv(), gensym(selector), m, command_);
        return m;
    }

    std::vector<std::string> submenu(const std::string &name, const char *tag, pathid id)
    {
        t_jmenu *m = jmenu_lookup(
            gensym(("enumeratepath_" + name + "_" + tag + "_" + std::to_string(id)).c_str()));
        return m ? native_titles(m->native) : std::vector<std::string>{"<no menu>"};
    }

    const fs::path root_ = fs::path(kivtest::sandbox()) / "clippings_fixture";
    const fs::path usersnippets_ = fs::path(kivtest::sandbox()) / "home/Documents/Kiv/snippets";
    t_jcommand *command_ = nullptr;
    std::vector<t_jmenu *> menus_;
};

// Packages' clippings come first, then the user's snippets, then the
// packages' snippets; a package's clippings and snippets share its
// submenu; files the box filter refuses and hidden ones are left out, and
// subfolders become submenus.
TEST_F(Clippings, PackagesAndTheUsersSnippetsEachGetOneSubmenu)
{
    put(root_ / "vmr/Alpha/clippings/a.kivpat");
    put(root_ / "vmr/Alpha/clippings/notes.txt");
    put(root_ / "vmr/Alpha/clippings/.hidden.kivpat");
    put(root_ / "vmr/Alpha/clippings/More/deep.kivpat");
    put(root_ / "vmr/Alpha/snippets/s.kivsnip");
    put(root_ / "app/Beta/clippings/b.kivpat");
    put(root_ / "app/Gamma/snippets/g.kivsnip");
    put(usersnippets_ / "mine.kivsnip");
    packages_path_build();
    const pathid vmr = kivtest::register_path((root_ / "vmr").string());
    const pathid app = kivtest::register_path((root_ / "app").string());
    const pathid userkiv = kivtest::register_path(usersnippets_.parent_path().string());

    t_jmenu *m = enumerate("listclippings_box");
    EXPECT_EQ(native_titles(m->native),
              (std::vector<std::string>{"Alpha", "Beta", "User Snippets", "Gamma"}));
    EXPECT_EQ(submenu("Alpha", "box", vmr), (std::vector<std::string>{"a", "More", "s"}));
    EXPECT_EQ(submenu("Beta", "box", app), std::vector<std::string>{"b"});
    EXPECT_EQ(submenu("User Snippets", "box", userkiv), std::vector<std::string>{"mine"});
    EXPECT_EQ(submenu("Gamma", "box", app), std::vector<std::string>{"g"});

    // Enumerating again makes the submenus anew: each item once, and the
    // new host menu holds them.
    t_jmenu *again = enumerate("listclippings_box");
    EXPECT_EQ(native_titles(again->native), native_titles(m->native));
    EXPECT_EQ(submenu("Alpha", "box", vmr), (std::vector<std::string>{"a", "More", "s"}));

    // The code-generation menus have the same submenus, named apart, and
    // none of these files (folders stay).
    enumerate("listclippings_dsp.zub");
    EXPECT_EQ(submenu("Alpha", "dsp.zub", vmr), std::vector<std::string>{"More"});
    EXPECT_EQ(submenu("Alpha", "box", vmr), (std::vector<std::string>{"a", "More", "s"}));
}

// No packages and no user snippets: an empty menu, for every kind, and a
// null menu (a direct call without one) is harmless.
TEST_F(Clippings, NothingToListGivesAnEmptyMenu)
{
    packages_path_build();
    for (const char *selector :
         {"listclippings_box", "listclippings_dsp.zub", "listclippings_vrt.zub"}) {
        EXPECT_TRUE(native_titles(enumerate(selector)->native).empty()) << selector;
        object_method(kiv(), gensym(selector), nullptr, command_);
    }
}

TEST(ClippingsFilter, EachMenuTakesItsKindOfFile)
{
    struct Case {
        filetype type;
        const char *name;
        bool box, dsp, vrt; // listed by each menu
    } const cases[] = {
        {fourcc("JSON"), "a.kivpat", true, false, false},
        {fourcc("kSnp"), "s.kivsnip", true, false, false},
        {0, "s.kivsnip", false, false, false},
        {fourcc("TEXT"), "notes.txt", false, false, false},
        {fourcc("zDSP"), "x", false, true, false},
        {fourcc("zVRT"), "y", false, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(clippings_filter_box(c.type, c.name, 0) == 0, c.box) << c.name;
        EXPECT_EQ(clippings_filter_dsp_zub(c.type, c.name, 0) == 0, c.dsp) << c.name;
        EXPECT_EQ(clippings_filter_vrt_zub(c.type, c.name, 0) == 0, c.vrt) << c.name;
    }
}

} // namespace
