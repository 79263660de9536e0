// The Extras and preference-editors menus, reached as the menus reach
// them: the commands "extra" and "editor" enumerate through the
// application object's "listextras" and "listeditors", and a chosen item
// comes back as "extra" / "editor" with its item id.
#include <gtest/gtest.h>

#include "app_support.h"
#include "menu_support.h"

#include "app/interface.h"
#include "app/menus.h"
#include "files/foldermenus.h"
#include "files/packages.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using menutest::items;
using menutest::native_titles;

symbol *sym(const char *s)
{
    return gensym(s);
}

// What extras_update sends: a stand-in bound to "kiv" for a moment.
struct Refresh {
    // The object header comes first, so the pointer from object_alloc can be taken as a Refresh
    // and the other way round.
    object ob;
};
// The commands named in "refreshmenu" messages, in the order they arrived.
std::vector<std::string> g_refreshed;

void *refresh_menu(Refresh *, symbol *command)
{
    // A null command is recorded as an empty string, so an unexpected message still shows up in
    // the comparison.
    g_refreshed.push_back(command ? command->name : "");
    return nullptr;
}

// The view a shown patcher got as it was made (the stand-in "patcherview"),
// or null.
kivtest::RecordingView *view_of(object *patcher)
{
    std::vector<object *> views = kivtest::views_of(reinterpret_cast<_jpatcher *>(patcher));
    // Only the first view counts; the tests expect a shown patcher to have one.
    return views.empty() ? nullptr : reinterpret_cast<kivtest::RecordingView *>(views[0]);
}

class FolderMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Patchers left open by an earlier test would spoil the counts taken from
        // shown_patchers().
        apptest::free_opened_patchers();
        kivtest::register_patcher_test_views();
        // The folder carries the test's name, so no two tests of this fixture share files.
        dir_ = kivtest::sandbox() + "/foldermenus-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/pkgs");
        // Packages come from "pkgs" alone; the other package folder is given as 0.
        packages_testreset(1, 0, kivtest::register_path(dir_ + "/pkgs"));
        packages_path_build();
        foldermenus_testreset();
    }
    void TearDown() override
    {
        apptest::free_opened_patchers();
        for (pathid id : added_)
            path_remove(path_searchlist(), id, 1);
        // The ids are gathered first and removed afterwards, because path_remove changes the very
        // list this loop walks. It catches the package folders, which on_search_path never saw.
        std::vector<pathid> ours;
        for (pathlink *e = *path_searchlist(); e; e = e->next) {
            char full[KIV_PATH_BUFSIZE] = "";
            path_topathname(e->id, nullptr, full);
            if (std::string(full).find(dir_) != std::string::npos)
                ours.push_back(e->id);
        }
        for (pathid id : ours)
            path_remove(path_searchlist(), id, 1);
        if (menu_)
            object_free(menu_);
        // The rebuild comes after the fixture's folders have left the search list, and before the
        // files are deleted.
        packages_testreset(0, 0, 0);
        packages_path_build();
        foldermenus_testreset();
        fs::remove_all(dir_);
    }

    void put(const std::string &relative, const std::string &text = "{\"patcher\":{}}\n")
    {
        // Parent folders are made as needed, so a test can name a deep file directly. The default
        // text is the smallest patcher used here.
        const fs::path file = fs::path(dir_) / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // A folder of the tree on the search path (as Kiv's own folders are).
    void on_search_path(const std::string &relative)
    {
        const pathid id = kivtest::register_path(dir_ + "/" + relative);
        ASSERT_NE(id, 0);
        path_addpath(id, 1, 0);
        // Remembered so that TearDown can take the folder off the search path again.
        added_.push_back(id);
    }
    // A menu holding the command: made, it enumerates through the
    // application object; the command's items land in its submenu.
    t_jmenu *menu_of(const char *command)
    {
        // One host menu exists at a time. After a second call, use the submenu that call returns
        // and not a pointer kept from the first.
        if (menu_)
            object_free(menu_);
        atom a;
        atom_setsym(&a, sym(command));
        menu_ = jmenu_new(sym("t_foldermenu_host"), sym("t_foldermenu_host"), nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, 0, 0, 1, &a);
        // The submenu is registered under the command's name plus "_submenu", such as
        // "extra_submenu". Null means the command made none, which the tests assert against.
        return jmenu_lookup(sym((std::string(command) + "_submenu").c_str()));
    }
    // The item id of the submenu's item with that title.
    static long item_id(t_jmenu *m, const std::string &title)
    {
        const std::vector<std::string> titles = native_titles(m->native);
        auto at = std::find(titles.begin(), titles.end(), title);
        if (at == titles.end())
            return 0;
        // Native titles and menu items run in the same order, so a title's position in one list
        // finds its item in the other. An unknown title has given 0 above.
        return items(m)[size_t(at - titles.begin())]->id;
    }
    static object *app()
    {
        return static_cast<object *>(sym("kiv")->thing);
    }
    // The menu's choice of an item, as the menu sends it.
    static void choose(const char *message, const std::string &title, long id)
    {
        atom av[3];
        // Three atoms make up a choice: the title, the item id and a final 0.
        atom_setsym(&av[0], sym(title.c_str()));
        atom_setlong(&av[1], id);
        atom_setlong(&av[2], 0);
        atom rv;
        object_method_typed(app(), sym(message), 3, av, &rv);
    }

    std::string dir_;
    std::vector<pathid> added_;
    t_jmenu *menu_ = nullptr;
};

TEST_F(FolderMenus, ExtrasListKivsFolderThenPackagesPatchersOnly)
{
    put("kiv/extras/Alpha.kivpat");
    put("kiv/extras/notes.txt", "text\n");
    put("kiv/extras/Sub/Inner.kivpat");
    put("pkgs/Pack/extras/Packed.kivpat");
    put("pkgs/Pack/extras/readme.txt", "text\n");
    on_search_path("kiv/extras");
    // SetUp built the package list before these files existed, so it has to be built again for
    // "Pack" to be seen.
    packages_path_build();
    t_jmenu *m = menu_of("extra");
    ASSERT_NE(m, nullptr);
    // Titles drop the suffix, text files are missing, and "Inner" stands only inside the "Sub"
    // submenu. The package's patcher follows Kiv's own entries.
    EXPECT_EQ(native_titles(m->native), (std::vector<std::string>{"Alpha", "Sub", "Packed"}));
    const long alpha = item_id(m, "Alpha");
    ASSERT_NE(alpha, 0);
    choose("extra", "Alpha", alpha);
    EXPECT_EQ(apptest::shown_patchers().size(), 1u);
}

TEST_F(FolderMenus, KivsOwnExtrasAreFoundOnTheSearchPathInEnglish)
{
    symbol *language = object_attr_getsym(app(), sym("translation"));
    ASSERT_NE(language, nullptr);
    // The test holds only for the English interface, so another language stops it here and prints
    // its name.
    ASSERT_NE(std::string(language->name).find("(en)"), std::string::npos) << language->name;
    put("elsewhere/extras/Found.kivpat");
    // The folder does not lie under "kiv"; being named "extras" and on the search path is enough.
    on_search_path("elsewhere/extras");
    t_jmenu *m = menu_of("extra");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(native_titles(m->native), std::vector<std::string>{"Found"});
}

TEST_F(FolderMenus, NoExtrasFolderLeavesTheMenuAsItIs)
{
    t_jmenu *m = menu_of("extra");
    ASSERT_NE(m, nullptr);
    const std::vector<std::string> before = native_titles(m->native);
    // A direct second enumeration into the same submenu, with no extras folder to read, must
    // neither add nor remove a title.
    extras_enumerate(&m->ob, &jcommand_lookup(sym("extra"))->ob);
    EXPECT_EQ(native_titles(m->native), before);
}

TEST_F(FolderMenus, AnOpenedExtraIsLeftOutOfTheWindowMenu)
{
    put("kiv/extras/Shown.kivpat", "{\"patcher\":{\"visible\":1,\"boxes\":[],\"lines\":[]}}\n");
    on_search_path("kiv/extras");
    t_jmenu *m = menu_of("extra");
    ASSERT_NE(m, nullptr);
    choose("extra", "Shown", item_id(m, "Shown"));
    ASSERT_EQ(apptest::shown_patchers().size(), 1u);
    kivtest::RecordingView *first = view_of(apptest::shown_patchers()[0]);
    ASSERT_NE(first, nullptr);
    // 0 keeps the window out of the Window menu, although the patcher's file says it is visible.
    EXPECT_EQ(first->listwindow, 0);

    atom byname;
    atom_setsym(&byname, sym("Shown.kivpat"));
    // By name the full file name is sent, suffix included, while the menu's title was just
    // "Shown".
    object_method_typed(app(), sym("extrabyname"), 1, &byname, nullptr);
    ASSERT_EQ(apptest::shown_patchers().size(), 2u) << "opened again: no window holds the first";
    kivtest::RecordingView *second = view_of(apptest::shown_patchers()[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->listwindow, 0);
}

TEST_F(FolderMenus, AChangeOfPackagesRefreshesTheExtrasCommand)
{
    put("kiv/extras/Alpha.kivpat");
    on_search_path("kiv/extras");
    t_jmenu *m = menu_of("extra");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(native_titles(m->native), std::vector<std::string>{"Alpha"});

    // Classes are registered once for the process, hence the static.
    static kivclass *c = [] {
        kivclass *k = class_new("t_refreshstandin", nullptr, nullptr, long(sizeof(Refresh)),
                                nullptr, 0);
        // The method takes the command's symbol as a plain C argument, not as atoms, which is what
        // A_CANT declares.
        class_addmethod(k, kiv::as_method(refresh_menu), "refreshmenu", A_CANT, 0);
        return k;
    }();
    object *standin = object_alloc(c);
    void *saved = sym("kiv")->thing;
    sym("kiv")->thing = standin;
    g_refreshed.clear();
    put("pkgs/Later/extras/Later.kivpat");
    packages_rebuild(0);
    sym("kiv")->thing = saved;
    object_free(standin);
    // Exactly one message: the rebuild refreshes "extra" once and no other command.
    EXPECT_EQ(g_refreshed, std::vector<std::string>{"extra"});
    // The menu fills again from the list made anew, Kiv's folder kept.
    m = menu_of("extra");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(native_titles(m->native), (std::vector<std::string>{"Alpha", "Later"}));
}

TEST_F(FolderMenus, PreferenceEditorsListFilesWithoutAudioStatus)
{
    put("kiv/preference-editors/General.kivpat");
    put("kiv/preference-editors/Audio Status.kivpat");
    put("kiv/preference-editors/Nested/Deep.kivpat");
    on_search_path("kiv/preference-editors");
    t_jmenu *m = menu_of("editor");
    ASSERT_NE(m, nullptr);
    // Titles end in "..." here, "Audio Status" is left out, and the nested folder gets no submenu.
    EXPECT_EQ(native_titles(m->native), std::vector<std::string>{"General..."});
    apptest::g_posts.clear();
    g_kiv_hooks.object_poststring = apptest::record_post;
    const long id = item_id(m, "General...");
    choose("editor", "General...", id);
    char expected[64];
    // The id is posted in hexadecimal: an item with id 4353 would appear as "cmd 1101".
    std::snprintf(expected, sizeof expected, "prefeditors_fromcmd cmd %lx", id);
    EXPECT_TRUE(apptest::posted(expected));
    EXPECT_EQ(apptest::shown_patchers().size(), 1u);
}

} // namespace
