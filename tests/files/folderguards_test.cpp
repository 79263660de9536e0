// What guards changes to the file system: path ids that no longer name
// the folder they were registered as, tree removals that would take the
// home folder, the search path or the application with them, temporary
// files and folders, and recursive search folders with symbolic links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/appobject_standin.h"
#include "files/fileops_internal.h"
#include "files/files_fixture.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

bool any_contains(const std::vector<std::string> &texts, const std::string &part)
{
    for (const std::string &t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

class StaleIds : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("named/inner"));
        kivtest::write_file(at("named/file.txt"));
        id_ = kivtest::register_path(at("named"));
        ASSERT_NE(id_, 0);
    }
    pathid id_ = 0;
};

// Each way the folder behind an id can change; every change made through
// the id is then refused, and nothing at the new place is touched.
TEST_F(StaleIds, ChangesThroughAnIdWhoseFolderMovedOrWasReplacedAreRefused)
{
    enum Way { moved, replaced, linked };
    for (const Way way : {moved, replaced, linked}) {
        SCOPED_TRACE(way);
        const std::string named = at("named");
        const std::string away = at("away");
        ASSERT_EQ(rename(named.c_str(), away.c_str()), 0);
        if (way == replaced) {
            kivtest::make_folder(named + "/inner");
            kivtest::write_file(named + "/file.txt");
        } else if (way == linked) {
            ASSERT_EQ(symlink(away.c_str(), named.c_str()), 0);
        }
        const std::string seen = way == moved ? away : named;

        kivtest::PostRecorder posts;
        pathid made = 0;
        EXPECT_NE(path_createfolder(id_, "new", &made), 0);
        EXPECT_NE(path_deletefile("file.txt", id_), 0);
        EXPECT_NE(path_renamefile("file.txt", id_, "renamed.txt"), 0);
        EXPECT_NE(path_deletefolder(id_, "inner"), 0);
        EXPECT_NE(path_deletefolder(id_, nullptr), 0);
        sysfile *file = nullptr;
        EXPECT_NE(path_createsysfile("made.txt", id_, 0, &file), 0);
        if (file)
            sysfile_close(file);
        EXPECT_TRUE(any_contains(posts.texts(), "moved or replaced"));

        for (const std::string &where : {seen, away}) {
            EXPECT_TRUE(kivtest::exists(where + "/file.txt")) << where;
            EXPECT_TRUE(kivtest::exists(where + "/inner")) << where;
            EXPECT_FALSE(kivtest::exists(where + "/new")) << where;
            EXPECT_FALSE(kivtest::exists(where + "/made.txt")) << where;
        }
        // Put back for the next way.
        kiv::platform::remove_tree(named);
        ASSERT_EQ(rename(away.c_str(), named.c_str()), 0);
    }
    // In place again, the id works as before.
    pathid made = 0;
    EXPECT_EQ(path_createfolder(id_, "new", &made), 0);
    EXPECT_EQ(path_deletefolder(id_, "new"), 0);
}

class TreeRemoval : public kivtest::TreeTest {};

TEST_F(TreeRemoval, RootHomeSearchFoldersAndTheApplicationAreNeverRemoved)
{
    kivtest::PostRecorder posts;
    const pathobject *app = path_indexlookup(path_getapppath());
    ASSERT_NE(app, nullptr);
    const std::string app_path = app->ref.path;
    const std::string app_parent = app_path.substr(0, app_path.rfind('/'));
    const pathobject *home = path_indexlookup(path_userfolder());
    ASSERT_NE(home, nullptr);
    // Asked of the guard alone: a fault here must not remove anything.
    for (const std::string &path : {std::string("/"), std::string(home->ref.path), app_path,
                                    app_parent})
        EXPECT_FALSE(kiv::files::tree_removal_allowed(path)) << path;
    EXPECT_EQ(posts.texts().size(), 4u);

    // A folder holding a top entry of the search path, through the id.
    kivtest::make_folder(at("holder/search/deep"));
    kivtest::write_file(at("holder/search/deep/keep.txt"));
    const pathid search = kivtest::register_path(at("holder/search"));
    const pathid holder = kivtest::register_path(at("holder"));
    path_build(path_searchlist(), search, 1);
    EXPECT_NE(path_deletefolder(holder, nullptr), 0);
    EXPECT_NE(path_deletefolder(holder, "search"), 0);
    EXPECT_TRUE(kivtest::exists(at("holder/search/deep/keep.txt")));
    // A sub-folder of a search folder is no top entry: it may go.
    EXPECT_EQ(path_deletefolder(search, "deep"), 0);
    path_removepath(search);
    EXPECT_EQ(path_deletefolder(holder, nullptr), 0);
    EXPECT_FALSE(kivtest::exists(at("holder")));
}

TEST_F(TreeRemoval, TemporaryEntriesAreDeletedAsWhatTheyWereRegisteredAs)
{
    kivtest::make_folder(at("temp/plain/sub"));
    kivtest::make_folder(at("temp/tree/sub"));
    kivtest::make_folder(at("temp/empty"));
    kivtest::make_folder(at("target/sub"));
    kivtest::write_file(at("temp/plain/sub/f"));
    kivtest::write_file(at("temp/tree/sub/f"));
    kivtest::write_file(at("temp/file.txt"));
    ASSERT_EQ(symlink(at("target").c_str(), at("temp/link").c_str()), 0);
    const pathid temp = kivtest::register_path(at("temp"));

    struct Case {
        const char *name;
        bool tree;
        bool gone;
    } const cases[] = {
        {"plain", false, false},   // a folder with contents, registered as a file
        {"empty", false, true},    // an empty folder goes
        {"tree", true, true},      // registered as a tree: goes whole
        {"file.txt", false, true},
        {"link", false, true},     // the link goes, never what it leads to
    };
    for (const Case &c : cases) {
        path_tempfile record{};
        std::strcpy(record.name, c.name);
        record.path = temp;
        if (c.tree)
            path_appendtempfoldertree(temp, c.name);
        path_deltempfile(&record);
        EXPECT_EQ(kivtest::exists(at(std::string("temp/") + c.name)), !c.gone) << c.name;
    }
    EXPECT_TRUE(kivtest::exists(at("target/sub")));
    EXPECT_TRUE(kivtest::exists(at("temp/plain/sub/f")));
}

class SearchLinks : public kivtest::TreeTest {};

TEST_F(SearchLinks, RecursiveSearchFoldersStayInTheirOwnTree)
{
    kivtest::make_folder(at("search/a/b"));
    kivtest::make_folder(at("search/c"));
    kivtest::make_folder(at("outside/o"));
    ASSERT_EQ(symlink(at("outside").c_str(), at("search/to-outside").c_str()), 0);
    ASSERT_EQ(symlink(at("search/c").c_str(), at("search/a/to-c").c_str()), 0);
    ASSERT_EQ(symlink(at("search").c_str(), at("search/a/b/loop").c_str()), 0);
    ASSERT_EQ(symlink("/", at("search/to-root").c_str()), 0);
    const pathid search = kivtest::register_path(at("search"));

    kivtest::PostRecorder posts;
    path_build(path_searchlist(), search, 1);
    std::vector<std::string> listed;
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        if (e->root == search)
            listed.emplace_back(path_indexlookup(e->id)->ref.path);
    path_removepath(search);

    const std::string real = kivtest::canonical(at("search"));
    auto has = [&](const std::string &path) {
        return std::find(listed.begin(), listed.end(), path) != listed.end();
    };
    EXPECT_TRUE(has(real + "/a/b"));
    EXPECT_TRUE(has(real + "/c")) << "a link inside the tree is followed";
    EXPECT_FALSE(has(kivtest::canonical(at("outside"))));
    EXPECT_FALSE(has(kivtest::canonical(at("outside/o"))));
    EXPECT_FALSE(has("/"));
    EXPECT_EQ(listed.size(), 4u);   // search, a, a/b, c
    int warnings = 0;
    for (const std::string &t : posts.texts())
        warnings += t.find("symbolic link") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

} // namespace
