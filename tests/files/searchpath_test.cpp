// Search-path lists: building, removing, following changes on disk, link
// loops; the search-path preference slots and the "setsearchpath"
// messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "platform/linuxfs.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

// Builds pathlink lists over the small folder tree made in SetUp, changes the tree, the list or
// the preference slots, and compares the folders then listed. Some tests work on the fixture's own
// list_, others on the shared list behind path_searchlist(), which the change notification, the
// name queries and the "setsearchpath" messages act on. The shared list also holds entries from
// start-up, so tests count only entries whose root is their own folder, and take that folder out
// again at the end. name_of turns an id back into its path, or an empty string when the index
// doesn't know the id.
std::string name_of(pathid id)
{
    const pathobject *po = path_indexlookup(id);
    return po ? std::string(po->ref.path) : std::string();
}

// Messages take their arguments as an array of atoms; sym and num let a test write one in place,
// such as {num(3), sym(path)} for slot 3.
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

// Works on a tree with two folders that a recursive build must leave out, "a/.git" and "a/p.kvo".
// Each has a folder inside it, so a walk that went in by mistake would show up as an extra name.
class SearchPath : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        for (const char *f : {"a/b/c", "a/.git/inner", "a/d", "a/p.kvo/inside"})
            kivtest::make_folder(at(f));
    }
    void TearDown() override
    {
        // Takes out the entries whose root is "a" in one go. What is left, such as "other" or a
        // folder built from its own root, goes one by one from the head below. The loop reads
        // list_ again on each turn, because path_remove changes the head it is given.
        path_removefromlist(&list_, kivtest::register_path(at("a")));
        while (list_)
            path_remove(&list_, list_->id, 0);
        TreeTest::TearDown();
    }
    // The list's folders relative to the test folder.
    std::vector<std::string> names(pathlink *list) const
    {
        std::vector<std::string> out;
        // The ids give canonical paths, so the base must be canonical too, or a test folder
        // reached through a link would never match. With base "/t/x/" the path "/t/x/a/b" becomes
        // "a/b"; a path outside the base stays whole and so stands out in a failed comparison.
        const std::string base = kivtest::canonical(root()) + "/";
        for (; list; list = list->next) {
            std::string name = name_of(list->id);
            out.push_back(name.rfind(base, 0) == 0 ? name.substr(base.size()) : name);
        }
        return out;
    }
    pathlink *list_ = nullptr;
};

TEST_F(SearchPath, RecursiveBuildSkipsDotFoldersAndPackagesAndNeverDuplicates)
{
    const pathid a = kivtest::register_path(at("a"));
    path_build(&list_, a, 1);
    // The expected order is part of the check: a folder comes before its sub-folders, and "a/b/c"
    // before "a/d", the next folder beside "a/b".
    EXPECT_EQ(names(list_), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d"}));
    // root is the folder the build started from and is the same for the whole walk, while parent
    // is the folder directly above: "a/b/c" has "a/b" as parent but "a" as root.
    EXPECT_EQ(list_->root, a);
    EXPECT_EQ(list_->next->root, a);
    EXPECT_EQ(list_->next->parent, a);
    EXPECT_EQ(list_->next->next->parent, list_->next->id);

    // A flat build of a folder already listed neither adds a second entry nor drops the
    // sub-folders that came with the recursive build.
    path_build(&list_, a, 0);
    EXPECT_EQ(path_listcount(list_), 4);
    kivtest::make_folder(at("a/e"));
    // Building again adds just the new "a/e" and leaves the four earlier entries where they were.
    path_build(&list_, a, 1);
    EXPECT_EQ(names(list_), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d", "a/e"}));

    // Id 0 stands for no folder, so the list must stay at five entries.
    path_build(&list_, 0, 1);
    EXPECT_EQ(path_listcount(list_), 5);
}

TEST_F(SearchPath, BuildFromTheRootIsRefused)
{
    // The recorder has to exist before the build, since it collects what is posted from then on.
    kivtest::PostRecorder rec;
    path_build(&list_, kivtest::register_path("/"), 1);
    EXPECT_EQ(list_, nullptr);
    ASSERT_EQ(rec.texts().size(), 1u);
    EXPECT_EQ(rec.texts()[0], "cannot build search path from root directory");
}

TEST_F(SearchPath, LinkLoopsEndTheWalk)
{
    // Both links lead back to "a": ".." is resolved from the link's own folder "a/b", the other
    // names "a" by its full path. Following either without a check would go round for ever, so the
    // list must hold the same four folders as without links.
    symlink("..", at("a/b/up").c_str());
    symlink(at("a").c_str(), at("a/d/again").c_str());
    path_build(&list_, kivtest::register_path(at("a")), 1);
    EXPECT_EQ(names(list_), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d"}));

    // The update walk always goes deeper, so it needs the loop check too.
    path_build(path_searchlist(), kivtest::register_path(at("a")), 1);
    path_pathcache_notifyfolderchanged(nullptr, kivtest::register_path(at("a")));
    long count = 0;
    // The comparison adds 1 for a match and 0 otherwise, so entries of other roots on the shared
    // list don't disturb the count.
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        count += e->root == kivtest::register_path(at("a"));
    EXPECT_EQ(count, 4);
    path_removepath(kivtest::register_path(at("a")));
}

TEST_F(SearchPath, RemovalByRootByIdAndByParent)
{
    const pathid a = kivtest::register_path(at("a"));
    const pathid b = kivtest::register_path(at("a/b"));
    kivtest::make_folder(at("other"));
    const pathid other = kivtest::register_path(at("other"));
    path_build(&list_, a, 1);
    path_build(&list_, other, 0);

    // With the last argument 1 the sub-folders go too: removing "a/b" also takes "a/b/c".
    path_remove(&list_, b, 1);
    EXPECT_EQ(names(list_), (std::vector<std::string>{"a", "a/d", "other"}));
    // Removes what lies below "a" but keeps "a" itself, which path_remove would take as well.
    path_removechildren(&list_, a, 0);
    EXPECT_EQ(names(list_), (std::vector<std::string>{"a", "other"}));
    path_remove(&list_, -31000, 1);  // unknown ids do nothing
    // The rebuild brings the sub-folders back, so that path_removefromlist has a whole tree to
    // clear. It goes by root: the four entries of "a" leave and "other", which is its own root,
    // stays.
    path_build(&list_, a, 1);
    path_removefromlist(&list_, a);
    EXPECT_EQ(names(list_), (std::vector<std::string>{"other"}));
}

TEST_F(SearchPath, GetNextWalksToTheEndAndQueriesFindNames)
{
    path_build(&list_, kivtest::register_path(at("a")), 1);
    std::vector<pathid> walked;
    // Zero asks for the first entry; after that id is both the place to go on from and the result.
    // The loop ends when path_getnext returns -1.
    pathid id = 0;
    while (path_getnext(list_, &id) == 0)
        walked.push_back(id);
    EXPECT_EQ(walked.size(), 4u);
    // Asking again still gives -1. Had the failed call set id back to 0, the walk would start over
    // here.
    EXPECT_EQ(path_getnext(list_, &id), -1);
    // An id that is not in the list has no next entry, so this is an error and not a fresh start.
    pathid absent = -31000;
    EXPECT_EQ(path_getnext(list_, &absent), -1);

    kiv_handle h = path_tobuffer(list_);
    ASSERT_NE(h, nullptr);
    // Reads the buffer as a C string, so path_tobuffer must end its text with a zero. Each folder
    // is one line: "Root:", the path and a line feed.
    const std::string text = *h;
    EXPECT_EQ(text, "Root:" + name_of(walked[0]) + "\nRoot:" + name_of(walked[1]) + "\nRoot:" +
                        name_of(walked[2]) + "\nRoot:" + name_of(walked[3]) + "\n");
    sysmem_freehandle(h);

    // The search list answers queries by a folder's last name.
    path_build(path_searchlist(), kivtest::register_path(at("a")), 1);
    // nameinpath writes a short, while path_nameinpath below writes a pathid, hence the two result
    // variables.
    short found = 0;
    EXPECT_EQ(nameinpath("c", &found), 0);
    EXPECT_EQ(found, kivtest::register_path(at("a/b/c")));
    EXPECT_EQ(nameinpath("", &found), -1);
    pathid inner = 0;
    // The search from a given folder matches the folder's own name or that of a folder directly
    // below it. So "c" is found from "a/b" but not from "a", where it lies two levels down, and
    // "a" finds itself.
    EXPECT_EQ(path_nameinpath("c", kivtest::register_path(at("a/b")), &inner), 0);
    EXPECT_EQ(path_nameinpath("c", kivtest::register_path(at("a")), &inner), -1);
    EXPECT_EQ(path_nameinpath("a", kivtest::register_path(at("a")), &inner), 0);
    path_removepath(kivtest::register_path(at("a")));
    // After the removal the same name must fail, which shows that the query goes by the current
    // list and keeps no old answer.
    EXPECT_EQ(nameinpath("c", &found), -1);
}

TEST_F(SearchPath, FollowsFoldersAddedAndRemovedOnDisk)
{
    const pathid a = kivtest::register_path(at("a"));
    path_build(path_searchlist(), a, 1);
    // Two levels appear at once and "a/b" disappears with "a/b/c", yet just "a" is notified. The
    // update has to find the deeper changes itself.
    kivtest::make_folder(at("a/new/deeper"));
    kiv::platform::remove_tree(at("a/b"));
    path_pathcache_notifyfolderchanged(nullptr, a);
    std::vector<std::string> under_a;
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        if (e->root == a)
            under_a.push_back(name_of(e->id).substr(kivtest::canonical(root()).size() + 1));
    EXPECT_EQ(under_a, (std::vector<std::string>{"a", "a/d", "a/new", "a/new/deeper"}));

    // A folder that is gone leaves with its descendants.
    const pathid fresh = kivtest::register_path(at("a/new"));
    kiv::platform::remove_tree(at("a/new"));
    path_pathcache_notifyfolderchanged(nullptr, fresh);
    long count = 0;
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        count += e->root == a;
    // "a" and "a/d" remain; "a/new/deeper" must go although the notice named only "a/new".
    EXPECT_EQ(count, 2);
    path_removepath(a);
}

// A link inside a sub-folder that leads elsewhere in the search folder's
// tree is walked when the list is built; an update of that sub-folder alone
// must not treat the folder reached through it as vanished.
TEST_F(SearchPath, UpdateOfASubFolderKeepsFoldersReachedThroughItsLinks)
{
    kivtest::make_folder(at("a/d/e"));
    // The link makes "a/d" reachable by way of "a/b" as well as directly from "a". It must still
    // be listed once, under its real path and not as "a/b/tod".
    symlink(at("a/d").c_str(), at("a/b/tod").c_str());
    const pathid a = kivtest::register_path(at("a"));
    path_build(path_searchlist(), a, 1);
    auto under_a = [&] {
        std::vector<std::string> out;
        for (pathlink *e = *path_searchlist(); e; e = e->next)
            if (e->root == a)
                out.push_back(name_of(e->id).substr(kivtest::canonical(root()).size() + 1));
        // Sorted, because the link can change the order in which "a/d" and "a/d/e" are reached,
        // and order is not what this test is about.
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> built = under_a();
    EXPECT_EQ(built, (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d", "a/d/e"}));

    path_pathcache_notifyfolderchanged(nullptr, kivtest::register_path(at("a/b")));
    EXPECT_EQ(under_a(), built);
    path_removepath(a);
}

TEST_F(SearchPath, SlotsFillTheFirstEmptyAndGrow)
{
    path_fillsearchnames(0);
    // Nothing is stored by asking: the first slot stays the first free one.
    EXPECT_EQ(path_expandsearchnames(-1, 0, 0), 1);
    EXPECT_EQ(path_expandsearchnames(-1, 0, 0), 1);
    path_setprefstring(PATH_PREFLIST_SEARCH, -1, gensym("Root:/one"), 0, gensym("first"));
    EXPECT_EQ(path_getprefsize(PATH_PREFLIST_SEARCH), 1);
    // Fifteen more entries fill slots 2 to 16, so the next free one is 17 and the table has to
    // grow beyond them.
    for (int i = 2; i <= 16; ++i)
        path_setprefstring(PATH_PREFLIST_SEARCH, -1, gensym(("Root:/f" + std::to_string(i)).c_str()), 0,
                           gensym("<none>"));
    EXPECT_EQ(path_getprefsize(PATH_PREFLIST_SEARCH), 16);
    EXPECT_EQ(path_expandsearchnames(-1, 0, 0), 17);
    symbol *s = nullptr;
    EXPECT_EQ(path_getprefstring(PATH_PREFLIST_SEARCH, 40, &s), 0);  // slot 26 is empty
    EXPECT_STREQ(s->name, "<none>");
    // Index 0 reads the same entry as slot 1, the one stored first.
    EXPECT_EQ(path_getprefstring(PATH_PREFLIST_SEARCH, 0, &s), 0);
    EXPECT_STREQ(s->name, "Root:/one");
    EXPECT_EQ(path_getpreflabel(PATH_PREFLIST_SEARCH, 1, &s), 0);
    EXPECT_STREQ(s->name, "first");
    // Storing at a chosen slot raises the size to that slot, here from 16 to 30, with 17 to 29
    // left empty.
    path_setprefstring(PATH_PREFLIST_SEARCH, 30, gensym("Root:/far"), 1, gensym("<none>"));
    EXPECT_EQ(path_getprefsize(PATH_PREFLIST_SEARCH), 30);
    path_fillsearchnames(0);
    // An emptied table still reports one slot, not zero.
    EXPECT_EQ(path_getprefsize(PATH_PREFLIST_SEARCH), 1);

    EXPECT_EQ(path_getprefstring(PATH_PREFLIST_STARTUP, 0, &s), 0);
}

TEST_F(SearchPath, SetsearchpathMessagesFillAndEmptySlots)
{
    path_fillsearchnames(0);
    const std::string a = "Root:" + kivtest::canonical(at("a"));
    const pathid id = kivtest::register_path(at("a"));
    // The message carries the slot number, the folder and an optional label.
    atom args[] = {num(3), sym(a.c_str()), sym("mine")};
    EXPECT_EQ(path_setsearchpath(nullptr, gensym("setsearchpath"), 3, args), 0);
    symbol *s = nullptr;
    EXPECT_EQ(path_getprefstring(PATH_PREFLIST_SEARCH, 3, &s), 0);
    EXPECT_EQ(std::string(s->name), a);
    int64_t flags = 0;
    path_getprefflags(PATH_PREFLIST_SEARCH, 3, &flags);
    // Flag 1 marks the slot as recursive; the "_nonrecursive" message further down stores 0. The
    // same handler serves both and tells them apart by the message name.
    EXPECT_EQ(flags, 1);
    long under = 0;
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        under += e->root == id;
    EXPECT_EQ(under, 4);

    // Emptying the slot takes the folder and its sub-folders away.
    atom only[] = {num(3)};
    path_setsearchpath(nullptr, gensym("setsearchpath"), 1, only);
    EXPECT_EQ(path_getprefstring(PATH_PREFLIST_SEARCH, 3, &s), 0);
    EXPECT_STREQ(s->name, "<none>");
    under = 0;
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        under += e->root == id;
    EXPECT_EQ(under, 0);

    atom flat[] = {num(3), sym(a.c_str())};
    path_setsearchpath(nullptr, gensym("setsearchpath_nonrecursive"), 2, flat);
    path_getprefflags(PATH_PREFLIST_SEARCH, 3, &flags);
    EXPECT_EQ(flags, 0);
    under = 0;
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        if (e->root == id) {
            ++under;
            EXPECT_EQ(e->recursive, 0);
        }
    EXPECT_EQ(under, 1);
    path_removepath(id);
    path_fillsearchnames(0);
}

// Two slots may name the same folder, or one folder inside another's: the
// search list keeps every folder some slot still names when another slot is
// emptied or changed.
TEST_F(SearchPath, ChangingASlotKeepsFoldersOtherSlotsStillName)
{
    struct Case {
        const char *first;    // slot 1, recursive
        const char *second;   // slot 2, not recursive
    };
    // The pairs are the same folder twice, a flat folder inside a recursive one, and a recursive
    // folder inside a flat one. In the second, slot 1 already lists "a/b" as part of "a", so
    // emptying slot 1 must drop the rest of the tree but keep "a/b" for slot 2.
    const Case cases[] = {{"a", "a"}, {"a", "a/b"}, {"a/b", "a"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // Each case starts with empty slots; one left from the case before would still name a
        // folder and keep it listed.
        path_fillsearchnames(0);
        const std::string first = "Root:" + kivtest::canonical(at(c.first));
        const std::string second = "Root:" + kivtest::canonical(at(c.second));
        atom one[] = {num(1), sym(first.c_str())};
        atom two[] = {num(2), sym(second.c_str())};
        path_setsearchpath(nullptr, gensym("setsearchpath"), 2, one);
        path_setsearchpath(nullptr, gensym("setsearchpath_nonrecursive"), 2, two);

        atom empty_one[] = {num(1)};
        path_setsearchpath(nullptr, gensym("setsearchpath"), 1, empty_one);
        const pathid kept = kivtest::register_path(at(c.second));
        bool listed = false;
        // Looks for the folder's id and not its root, since the entry may have come in under the
        // first slot's folder.
        for (pathlink *e = *path_searchlist(); e; e = e->next)
            listed = listed || e->id == kept;
        EXPECT_TRUE(listed);

        atom empty_two[] = {num(2)};
        path_setsearchpath(nullptr, gensym("setsearchpath"), 1, empty_two);
        for (const char *f : {"a", "a/b"})
            path_removepath(kivtest::register_path(at(f)));
    }
    path_fillsearchnames(0);
}

// A folder listed flat (by another slot) inside a folder added recursively
// later: its own sub-folders are still searched.
TEST_F(SearchPath, RecursiveBuildWalksIntoAFolderListedFlat)
{
    const pathid a = kivtest::register_path(at("a"));
    const pathid b = kivtest::register_path(at("a/b"));
    // "a/b" is in the list before "a" is walked. Skipping a listed folder together with its
    // contents would lose "a/b/c".
    path_build(&list_, b, 0);
    path_build(&list_, a, 1);
    std::vector<std::string> listed = names(list_);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d"}));
    path_removefromlist(&list_, b);
}

TEST_F(SearchPath, SethelppathAndNamedLists)
{
    const std::string a = "Root:" + kivtest::canonical(at("a"));
    path_sethelppath(nullptr, gensym(a.c_str()));
    symbol *s = nullptr;
    EXPECT_EQ(path_getprefstring(PATH_PREFLIST_HELP, 0, &s), 0);
    EXPECT_EQ(std::string(s->name), a);
    EXPECT_EQ(path_listcount(*path_helplist()), 4);
    path_removefromlist(path_helplist(), kivtest::register_path(at("a")));

    path_addnamed(PATH_PREFLIST_STARTUP, a.c_str(), 0);
    EXPECT_EQ(path_listcount(*path_startuplist()), 1);
    // 7 is not a list number and the next call names a folder that doesn't exist. Nothing is
    // compared afterwards; both calls just have to return.
    path_addnamed(7, a.c_str(), 0);
    path_addnamed(PATH_PREFLIST_SEARCH, "Root:/no/such/folder", 1);
    path_removefromlist(path_startuplist(), kivtest::register_path(at("a")));
    EXPECT_EQ(path_setactionpath(nullptr, gensym("setactionpath"), 0, nullptr), 0);
}

TEST_F(SearchPath, StartUpFilledTheSearchListAndHookSymbols)
{
    // The symbol holds the address of the list's head pointer, not the first entry, so code that
    // finds the list by symbol also sees a later change of head.
    EXPECT_EQ(gensym("__pathlist_search__")->thing, static_cast<void *>(path_searchlist()));
    EXPECT_EQ(gensym("__pathlist_help__")->thing, static_cast<void *>(path_helplist()));
    EXPECT_NE(gensym("__locatefile_extended_flags__")->thing, nullptr);
    // The support folder (the application folder here) comes first.
    ASSERT_NE(*path_searchlist(), nullptr);
    EXPECT_EQ((*path_searchlist())->id, path_getsupportpath());
}

} // namespace
