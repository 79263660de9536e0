// Search-path slots (the user's, through the path layer's store, and an
// owner's, through its messages) and the File Preferences controller's
// commands against a recording row interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/filepreferences.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "files_fixture.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "support/files.h"

namespace {

// The window's rows: slot numbers in row order, a selection, and a log of
// what the controller did to them.
struct Rows {
    std::vector<long> rows;
    std::vector<long> selection;
    std::vector<std::string> log;
    // Value-initialised, so a callback that the constructor leaves unset is null rather than
    // garbage.
    filepreferences_rows api{};

    Rows()
    {
        // The table keeps this object's address, so a copied Rows would still drive the original.
        // The fixture therefore holds one instance and hands out a pointer to that instance's
        // table.
        api.ctx = this;
        // Fills at most max entries but returns the full size of the selection, so the answer can
        // exceed what was written. With {5, 6} selected and max 1, slots receives 5 and the answer
        // is 2.
        api.selected = [](void *ctx, long *slots, long max) -> long {
            auto *r = static_cast<Rows *>(ctx);
            long n = 0;
            for (long s : r->selection)
                if (n < max)
                    slots[n++] = s;
            return long(r->selection.size());
        };
        api.count = [](void *ctx) -> long { return long(static_cast<Rows *>(ctx)->rows.size()); };
        api.addrow = [](void *ctx, long slot) {
            auto *r = static_cast<Rows *>(ctx);
            r->rows.push_back(slot);
            r->log.push_back("add " + std::to_string(slot));
        };
        api.deleterow = [](void *ctx, long slot) {
            auto *r = static_cast<Rows *>(ctx);
            // Erases by slot number, not by row position. A slot without a row changes nothing in
            // rows but is still logged.
            r->rows.erase(std::remove(r->rows.begin(), r->rows.end(), slot), r->rows.end());
            r->log.push_back("delete " + std::to_string(slot));
        };
        api.redrawrow = [](void *ctx, long slot) {
            static_cast<Rows *>(ctx)->log.push_back("redraw " + std::to_string(slot));
        };
    }
};

class FilePreferencesTest : public kivtest::TreeTest {
protected:
    // The base set-up comes first because at() needs the test's folder. The controller gets a
    // pointer into rows_, not a copy of it made here, so rows_ has to outlive the controller's use
    // of it.
    void SetUp() override
    {
        TreeTest::SetUp();
        path_fillsearchnames(0);
        x_ = static_cast<filepreferences *>(object_new(gensym("nobox"), gensym("filepreferences")));
        ASSERT_NE(x_, nullptr);
        filepreferences_setrows(x_, &rows_.api);
    }

    // Frees the controller while rows_ still exists, then takes the test's folders off the search
    // path before the base class deletes them from disk.
    void TearDown() override
    {
        object_free(x_);
        for (const std::string &f : added_)
            path_removenamed(f.c_str());
        path_fillsearchnames(0);
        TreeTest::TearDown();
    }

    // A folder of the test's tree with one sub-folder, as the path layer
    // names it.
    std::string folder(const char *name)
    {
        // One call is enough for both folders, since make_folder also makes the parents.
        kivtest::make_folder(at(name) + "/sub");
        char conformed[KIV_PATH_BUFSIZE] = {};
        pathid id = kivtest::register_path(at(name));
        // The tests compare symbols by pointer, so the text given to gensym must be spelled
        // exactly as the path layer spells it.
        path_topathname(id, "", conformed);
        // Trailing slashes are trimmed so that appending "/sub" gives one separator; the size
        // check keeps a lone "/" intact.
        std::string s = conformed;
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        added_.push_back(s);
        return s;
    }

    // Whether the folder (named as the path layer names it) is on the
    // search path.
    static bool listed(const std::string &name)
    {
        // rfind with position 0 is a prefix test: "Root:/tmp/a" is registered as "/tmp/a", and a
        // name without the prefix is registered unchanged.
        const std::string root = "Root:";
        pathid id = kivtest::register_path(name.rfind(root, 0) == 0 ? name.substr(root.size())
                                                                    : name);
        // Entries are matched by id, so the spelling of the name does not matter once it is
        // registered.
        for (pathlink *e = *path_searchlist(); e; e = e->next)
            if (e->id == id)
                return true;
        return false;
    }

    long enabled(const char *cmd)
    {
        // Starts at -1 so that an answer the controller failed to write cannot pass for 0 or 1.
        long on = -1;
        EXPECT_EQ(filepreferences_updatecommand(x_, gensym(cmd), &on), 1) << cmd;
        return on;
    }

    void command(const char *cmd) { object_method(&x_->ob, gensym(cmd)); }

    filepreferences *x_ = nullptr;
    Rows rows_;
    // What folder() made, kept for TearDown even when the test has already moved its slot to
    // another path.
    std::vector<std::string> added_;
};

TEST_F(FilePreferencesTest, AddingASlotNamesItAndSearchesItsSubfolders)
{
    // The size is 1 before the test stores anything, yet slots 1 to 4 already answer read-only:
    // that answer does not depend on the stored count. Slot 5 is the first one that can be
    // changed.
    EXPECT_EQ(pathslot_getprefsize(nullptr), 1);
    for (long slot = 1; slot <= 4; slot++)
        EXPECT_EQ(pathslot_isreadonly(nullptr, slot), 1);
    EXPECT_EQ(pathslot_isreadonly(nullptr, 5), 0);
    pathslot_addslot(nullptr, 6, nullptr, 1, nullptr, 0);
    EXPECT_EQ(pathslot_getname(nullptr, 6), gensym("userpath_6"));
    EXPECT_EQ(pathslot_getpath(nullptr, 6), gensym("<none>"));
    EXPECT_EQ(pathslot_getflags(nullptr, 6), 1);
    EXPECT_EQ(pathslot_getprefsize(nullptr), 6);
    EXPECT_EQ(pathslot_getname(nullptr, 9), gensym("<none>")) << "beyond the store";

    // The command takes the slot after the current size, 6 + 1 = 7. The row list was empty until
    // now, so adding also brings in the rows for slots 1 to 6.
    command("addpath");
    EXPECT_EQ(pathslot_getname(nullptr, 7), gensym("userpath_7"));
    EXPECT_EQ(pathslot_getflags(nullptr, 7), PATHSLOT_FLAG_RECURSIVE);
    EXPECT_EQ(rows_.rows, (std::vector<long>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(FilePreferencesTest, SettingAPathMovesTheSearchPathAndFlagsChangeItsRecursion)
{
    const std::string a = folder("a"), b = folder("b");
    // Flags 1 are stored before the slot has a path; when the path is set, the folder and its
    // sub-folder both come on to the search path.
    pathslot_addslot(nullptr, 5, nullptr, 1, gensym("mine"), 0);
    pathslot_setpath(nullptr, 5, gensym(a.c_str()));
    EXPECT_EQ(pathslot_getpath(nullptr, 5), gensym(a.c_str()));
    EXPECT_EQ(pathslot_getname(nullptr, 5), gensym("mine"));
    EXPECT_TRUE(listed(a));
    EXPECT_TRUE(listed(a + "/sub"));

    // Unticking "Subfolders": the folder stays, its sub-folder goes.
    pathslot_setflags(nullptr, 5, 0);
    EXPECT_TRUE(listed(a));
    EXPECT_FALSE(listed(a + "/sub"));

    // The flags cleared above survive the change of path, so b is listed without its sub-folder
    // while a drops out.
    pathslot_setpath(nullptr, 5, gensym(b.c_str()));
    EXPECT_FALSE(listed(a));
    EXPECT_TRUE(listed(b));
    EXPECT_FALSE(listed(b + "/sub"));
    pathslot_setname(nullptr, 5, gensym("renamed"));
    EXPECT_EQ(pathslot_getpath(nullptr, 5), gensym(b.c_str()));
    EXPECT_EQ(pathslot_getname(nullptr, 5), gensym("renamed"));
}

TEST_F(FilePreferencesTest, RemovingTheLastSlotShortensTheListAMiddleOneEmptiesInPlace)
{
    const std::string a = folder("a"), b = folder("b");
    pathslot_addslot(nullptr, 5, nullptr, 1, gensym("first"), 0);
    pathslot_setpath(nullptr, 5, gensym(a.c_str()));
    pathslot_addslot(nullptr, 6, nullptr, 1, gensym("last"), 0);
    pathslot_setpath(nullptr, 6, gensym(b.c_str()));
    // Brings the rows level with the six slots first, so that the log below holds only what the
    // removals cause.
    filepreferences_updaterows(x_);
    ASSERT_EQ(rows_.rows.size(), 6u);

    rows_.log.clear();
    rows_.selection = {5, 6};
    command("removepath"); // the first selected: slot 5, in the middle
    EXPECT_EQ(pathslot_getpath(nullptr, 5), gensym("<none>"));
    EXPECT_EQ(pathslot_getname(nullptr, 5), gensym("first"));
    EXPECT_EQ(pathslot_getflags(nullptr, 5), 1);
    EXPECT_FALSE(listed(a));
    EXPECT_EQ(rows_.log, (std::vector<std::string>{"redraw 5"}));

    rows_.log.clear();
    // Slot 6 is the last one, so here the row really goes. The size falls to 5 and not lower: the
    // emptied slot 5 still counts because it kept its name.
    rows_.selection = {6};
    command("removepath");
    EXPECT_FALSE(listed(b));
    EXPECT_EQ(rows_.log, (std::vector<std::string>{"delete 6"}));
    EXPECT_EQ(pathslot_getprefsize(nullptr), 5);

    // A read-only slot is not removed.
    rows_.selection = {2};
    rows_.log.clear();
    command("removepath");
    EXPECT_TRUE(rows_.log.empty());
}

TEST_F(FilePreferencesTest, RowsFollowTheSlotCountBothWays)
{
    // Storing slot 7 alone makes the size 7, and the slots below it get rows as well.
    pathslot_addslot(nullptr, 7, nullptr, 1, nullptr, 0);
    filepreferences_updaterows(x_);
    EXPECT_EQ(rows_.rows, (std::vector<long>{1, 2, 3, 4, 5, 6, 7}));
    rows_.log.clear();
    // With the counts already level, nothing is added or deleted. The single redraw carries 0,
    // which is not a slot number in the list.
    filepreferences_updaterows(x_);
    EXPECT_EQ(rows_.log, (std::vector<std::string>{"redraw 0"}));

    // The count drops by two: both surplus rows go.
    rows_.log.clear();
    // Slot 7 is blanked in the store itself, not through the controller, so the rows are out of
    // step until the next update.
    path_setprefstring(PATH_PREFLIST_SEARCH, 7, gensym("<none>"), 0, gensym("<none>"));
    pathslot_addslot(nullptr, 5, nullptr, 1, nullptr, 0);
    filepreferences_updaterows(x_);
    EXPECT_EQ(rows_.rows, (std::vector<long>{1, 2, 3, 4, 5}));
    // Surplus rows come off from the end, 7 before 6, so the rows that remain still run from 1
    // without a gap.
    EXPECT_EQ(rows_.log, (std::vector<std::string>{"delete 7", "delete 6"}));
}

TEST_F(FilePreferencesTest, CommandsAreEnabledAsTheSelectionAllows)
{
    pathslot_addslot(nullptr, 5, nullptr, 1, nullptr, 0);
    // Adding and listing work without a selection, revealing needs some selected slot, and
    // removing needs the first selected slot to be writable. That is why {5, 2} and {2, 5} differ
    // only in remove.
    struct Case {
        std::vector<long> selection;
        long add, remove, list, reveal;
    } cases[] = {
        {{}, 1, 0, 1, 0},
        {{2}, 1, 0, 1, 1},   // read-only slot
        {{5}, 1, 1, 1, 1},
        {{5, 2}, 1, 1, 1, 1}, // the first selected decides
        {{2, 5}, 1, 0, 1, 1},
    };
    for (const Case &c : cases) {
        rows_.selection = c.selection;
        SCOPED_TRACE(c.selection.size());
        EXPECT_EQ(enabled("addpath"), c.add);
        EXPECT_EQ(enabled("removepath"), c.remove);
        EXPECT_EQ(enabled("listpaths"), c.list);
        EXPECT_EQ(enabled("revealinfinder"), c.reveal);
    }
    // An unknown command answers 0 and must leave the caller's value as it was, hence the -1
    // afterwards.
    long on = -1;
    EXPECT_EQ(filepreferences_updatecommand(x_, gensym("cut"), &on), 0);
    EXPECT_EQ(on, -1);
}

// An owner that keeps slots of its own and records the messages.
struct Owner {
    // The object header has to be the first member, because the tests cast between the allocated
    // block, Owner and object. The log is borrowed from the test and must be set before a message
    // arrives that records into it.
    object ob;
    std::vector<std::string> *log;
    long size;
};

void *owner_getname(Owner *x, long slot)
{
    x->log->push_back("getname " + std::to_string(slot));
    return gensym("ownername");
}
void *owner_getpath(Owner *x, long slot)
{
    x->log->push_back("getpath " + std::to_string(slot));
    return gensym("<none>");
}
// A null answer reads as 0, so each of this owner's slots is writable.
void *owner_isreadonly(Owner *x, long slot)
{
    x->log->push_back("isreadonly " + std::to_string(slot));
    return nullptr;
}
// The number travels in the pointer-sized return value. This call is not logged, so size queries
// do not disturb the exact log comparisons below.
void *owner_getprefsize(Owner *x)
{
    return reinterpret_cast<void *>(intptr_t(x->size));
}
void *owner_addslot(Owner *x, long slot, symbol *path, long flags, symbol *name, long extra)
{
    x->log->push_back("addslot " + std::to_string(slot) + " " + (path ? path->name : "null") +
                      " " + std::to_string(flags) + " " + (name ? name->name : "null") + " " +
                      std::to_string(extra));
    x->size = slot;
    return nullptr;
}
void *owner_removeslot(Owner *x, long slot)
{
    x->log->push_back("removeslot " + std::to_string(slot));
    x->size--;
    return nullptr;
}

TEST_F(FilePreferencesTest, AnOwnersSlotsAreAskedOfTheOwner)
{
    // The lambda runs on the first entry only, so repeating the test in one process does not
    // register the class a second time.
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestslotowner", nullptr, nullptr, long(sizeof(Owner)),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(owner_getname), "pathslot_getname", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_getpath), "pathslot_getpath", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_isreadonly), "pathslot_isreadonly", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_getprefsize), "pathslot_getprefsize", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_addslot), "pathslot_addslot", A_CANT, 0);
        class_addmethod(k, kiv::as_method(owner_removeslot), "pathslot_removeslot", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    std::vector<std::string> log;
    auto *owner = reinterpret_cast<Owner *>(object_alloc(c));
    owner->log = &log;
    owner->size = 2;
    // Slot 3 lies beyond this owner's size of 2, yet the owner is asked and its answer is passed
    // on.
    EXPECT_EQ(pathslot_getname(&owner->ob, 3), gensym("ownername"));
    EXPECT_EQ(pathslot_getprefsize(&owner->ob), 2);

    object_attr_setobj(&x_->ob, gensym("owner"), owner);
    ASSERT_EQ(x_->owner, &owner->ob);
    // The controller now takes its size from the owner: 2 + 1 = 3. Path and name are passed as
    // null, leaving the defaults to the owner.
    command("addpath");
    EXPECT_EQ(log.back(), "addslot 3 null 1 null 0");
    // The rows are set by hand to match the owner's three slots. Slot 2 is in the middle, but
    // unlike a user slot it is really removed: the owner's size falls to 2, so it is row 3 that
    // disappears.
    rows_.rows = {1, 2, 3};
    rows_.selection = {2};
    log.clear();
    command("removepath");
    EXPECT_EQ(log, (std::vector<std::string>{"isreadonly 2", "removeslot 2"}));
    EXPECT_EQ(rows_.rows, (std::vector<long>{1, 2}));

    // Without an owner removing a slot does nothing.
    pathslot_addslot(nullptr, 5, nullptr, 1, gensym("kept"), 0);
    pathslot_removeslot(nullptr, 5);
    EXPECT_EQ(pathslot_getname(nullptr, 5), gensym("kept"));
    // The controller must let go of the owner before the owner is freed, since the controller
    // itself lives on until TearDown.
    object_attr_setobj(&x_->ob, gensym("owner"), nullptr);
    object_free(&owner->ob);
}

TEST_F(FilePreferencesTest, TheTitleStartsAsFilePreferencesAndListingNeedsNoWindow)
{
    EXPECT_EQ(object_attr_getsym(&x_->ob, gensym("title")), gensym("File Preferences"));
    const std::string a = folder("a");
    path_addnamed(PATH_PREFLIST_SEARCH, a.c_str(), 0);
    char **text = pathslot_listpaths(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(*text).find(a), std::string::npos);
    // The listing is a handle that belongs to the caller, who has to free it.
    sysmem_freehandle(text);
    command("listpaths"); // no text window class yet: nothing happens
}

// A client of the controller hears "wclose" when the window's patcher goes.
struct Listener {
    // First member for the same reason as in Owner; heard points at a vector local to the test.
    object ob;
    std::vector<std::string> *heard;
};

void *listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    x->heard->push_back(msg->name);
    return nullptr;
}

TEST_F(FilePreferencesTest, TheControllerForgetsItsPatcherWhenItIsFreed)
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestfplistener", nullptr, nullptr, long(sizeof(Listener)),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(listener_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    std::vector<std::string> heard;
    auto *l = reinterpret_cast<Listener *>(object_alloc(c));
    l->heard = &heard;
    // From here on the listener receives the controller's notifications, which is how it hears
    // "wclose".
    ASSERT_EQ(object_attach_byptr_register(&l->ob, &x_->ob, gensym("nobox")), KIV_ERR_NONE);
    auto *patcher = reinterpret_cast<object *>(object_alloc(c)); // stands in for the window
    x_->patcher = patcher;
    // The "free" notice is sent by hand while the object stays allocated, so its address can serve
    // as the sender again below.
    object_method(&x_->ob, gensym("notify"), gensym("nobox"), gensym("free"), patcher, nullptr);
    EXPECT_EQ(x_->patcher, nullptr);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "wclose"), 1);
    heard.clear();
    // Same sender as before, but the controller's patcher is null by now, so the notice no longer
    // matches and no second "wclose" goes out.
    object_method(&x_->ob, gensym("notify"), gensym("nobox"), gensym("free"), patcher, nullptr);
    EXPECT_TRUE(heard.empty()) << "another sender is not its patcher";
    // The listener is detached before it is freed; the controller outlives it and would otherwise
    // still have it attached.
    object_detach_byptr(&l->ob, &x_->ob);
    object_free(patcher);
    object_free(&l->ob);
}

} // namespace
