// Search-path additions of single files and folders against the stand-in
// fast cache and without one, the location tests, and remote mirroring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/appobject_standin.h"
#include "files/files_fixture.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

namespace {

using kivtest::register_path;

// Installs a fresh stand-in cache (or, with install false, none) for a test
// and puts back the one start-up installed afterwards.
class CacheGuard {
public:
    // With install false cache_ stays null, and the test runs with no cache at all. saved_ is
    // declared before cache_, so the installed pointer is read before anything replaces it.
    explicit CacheGuard(bool install = true)
        : saved_(path_getfastcache()), cache_(install ? pathcache_fast_new() : nullptr)
    {
        path_setfastcache(cache_);
    }
    ~CacheGuard()
    {
        // The earlier cache goes back in before this one is freed, so the global pointer never
        // refers to freed memory.
        path_setfastcache(saved_);
        pathcache_fast_free(cache_);
    }
    // A copy would free the same cache a second time and restore saved_ twice.
    CacheGuard(const CacheGuard &) = delete;
    CacheGuard &operator=(const CacheGuard &) = delete;
    pathcache_fast *get() const { return cache_; }

private:
    pathcache_fast *saved_;
    pathcache_fast *cache_;
};

// Tests pass a null file to get the name of the folder itself. The result of path_topathname is
// not checked; because the buffer starts empty, a call that writes nothing yields an empty string.
std::string absolute(pathid folder, const char *file)
{
    char name[KIV_PATH_BUFSIZE] = "";
    path_topathname(folder, file, name);
    return name;
}

// Both folders are registered, which gives them ids but does not put them on the search path. A
// test that needs them there adds them itself and must take them off again, since the search list
// outlives the test.
class PathAdd : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("search/sub"));
        kivtest::make_folder(at("saved"));
        kivtest::write_file(at("search/inpath.kivpat"));
        kivtest::write_file(at("saved/Saved.kivpat"));
        search_ = register_path(at("search"));
        saved_ = register_path(at("saved"));
    }
    pathid search_ = 0, saved_ = 0;
};

TEST_F(PathAdd, FilesInCoveredFoldersAreNotAddedOthersAre)
{
    CacheGuard cache;
    // Only search_ is covered by the cache. That is why its file answers -1 below, while the file
    // in saved_ is taken as a single entry and answers 0.
    ASSERT_EQ(pathcache_fast_addfolder(cache.get(), search_), 0);
    EXPECT_EQ(path_addfile(absolute(search_, "inpath.kivpat").c_str()), -1);
    EXPECT_EQ(path_addfile(absolute(saved_, "Saved.kivpat").c_str()), 0);

    char name[KIV_PATH_BUFSIZE] = "saved.kivpat";
    pathid found = 0;
    filetype type = 0;
    // The lookup takes the lower-case name and writes the on-disk spelling back into the same
    // buffer, so name has to be writable and of full size.
    ASSERT_EQ(pathcache_fast_locatefile(cache.get(), name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(found, saved_);
    EXPECT_STREQ(name, "Saved.kivpat");

    // The name is parsed as given; only the file name is lower-cased for
    // the cache. A covered folder answers 1 and keeps its entry.
    EXPECT_EQ(path_removefile(absolute(saved_, "Saved.kivpat").c_str()), 0);
    // The first lookup left "Saved.kivpat" in the buffer, so the lower-case key has to be put back
    // before asking again.
    std::strcpy(name, "saved.kivpat");
    EXPECT_NE(pathcache_fast_locatefile(cache.get(), name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(path_removefile(absolute(saved_, "Saved.kivpat").c_str()), -1);
    EXPECT_EQ(path_removefile(absolute(search_, "inpath.kivpat").c_str()), 1);
}

// Linux names differ by case: removing one file must leave the entry of
// another whose name differs only in case.
TEST_F(PathAdd, RemovingAFileKeepsTheEntryOfANameDifferingOnlyInCase)
{
    CacheGuard cache;
    kivtest::write_file(at("saved/Two.kivpat"));
    kivtest::write_file(at("saved/two.kivpat"));
    ASSERT_EQ(path_addfile(absolute(saved_, "Two.kivpat").c_str()), 0);
    // Both names lower-case to "two.kivpat", so the cache has to hold two entries under one key
    // and tell them apart by exact spelling.
    ASSERT_EQ(path_addfile(absolute(saved_, "two.kivpat").c_str()), 0);
    const std::string gone = absolute(saved_, "two.kivpat");
    ASSERT_EQ(unlink(at("saved/two.kivpat").c_str()), 0);
    // The file is already off the disk here; removal still answers 0, so it does not depend on the
    // file existing.
    EXPECT_EQ(path_removefile(gone.c_str()), 0);

    char name[KIV_PATH_BUFSIZE] = "Two.kivpat";
    pathid found = 0;
    ASSERT_EQ(pathcache_fast_locatefile(cache.get(), name, &found, nullptr, nullptr, 0), 0);
    EXPECT_EQ(found, saved_);
    EXPECT_STREQ(name, "Two.kivpat");
}

TEST_F(PathAdd, WithoutACacheNothingChanges)
{
    CacheGuard none(false);
    ASSERT_EQ(path_getfastcache(), nullptr);
    EXPECT_EQ(path_addfile(absolute(saved_, "Saved.kivpat").c_str()), -1);
    EXPECT_EQ(path_removefile(absolute(saved_, "Saved.kivpat").c_str()), -1);
    EXPECT_EQ(path_canaddpath(saved_), 1);
    atom a;
    atom_setsym(&a, gensym(absolute(saved_, nullptr).c_str()));
    _atomarray *names = atomarray_new(1, &a);
    // The same folder counts as 1 in the test that has a cache installed. Here path_canaddpath
    // accepts it, yet nothing is added.
    EXPECT_EQ(path_addfolders(names), 0);
    object_free(names);
}

TEST_F(PathAdd, AGoneFileIsRemovedAndItsParseErrorAnswered)
{
    CacheGuard cache;
    const std::string name = absolute(saved_, "Saved.kivpat");
    ASSERT_EQ(path_addfile(name.c_str()), 0);
    ASSERT_EQ(unlink(at("saved/Saved.kivpat").c_str()), 0);
    // This second add is what drops the stale entry: no remove call follows, and the lookup below
    // still has to fail.
    EXPECT_NE(path_addfile(name.c_str()), 0);
    char lookup[KIV_PATH_BUFSIZE] = "saved.kivpat";
    pathid found = 0;
    EXPECT_NE(pathcache_fast_locatefile(cache.get(), lookup, &found, nullptr, nullptr, 0), 0);
}

TEST_F(PathAdd, AddFilesCountsAndAddFoldersGoesToTheSearchPath)
{
    CacheGuard cache;
    kivtest::write_file(at("saved/two.kivpat"));
    atom names[3];
    atom_setsym(&names[0], gensym(absolute(saved_, "Saved.kivpat").c_str()));
    atom_setsym(&names[1], gensym(absolute(saved_, "two.kivpat").c_str()));
    atom_setsym(&names[2], gensym(absolute(search_, "missing.kivpat").c_str()));
    _atomarray *files = atomarray_new(3, names);
    // Two of the three names exist on disk, so the count is 2; the missing one is skipped without
    // stopping the others.
    EXPECT_EQ(path_addfiles(files), 2);
    // Two entries were present and the answer is still 0, so unlike path_addfiles this does not
    // return the number of files handled.
    EXPECT_EQ(path_removefiles(files), 0);
    object_free(files);

    atom folder;
    atom_setsym(&folder, gensym(absolute(saved_, nullptr).c_str()));
    _atomarray *folders = atomarray_new(1, &folder);
    EXPECT_EQ(path_addfolders(folders), 1);
    bool listed = false;
    for (pathlink *e = *path_searchlist(); e; e = e->next)
        listed = listed || e->id == saved_;
    EXPECT_TRUE(listed);
    path_removepath(saved_);
    object_free(folders);
}

TEST_F(PathAdd, InPathAndKnownLocations)
{
    const pathid sub = register_path(at("search/sub"));
    // The root: the folder that is its own parent.
    pathid root = sub;
    // Climbs from sub through search and upwards, one parent per turn. It stops when path_getname
    // reports a folder as its own parent, leaving that id in root.
    for (pathid parent = 0;;) {
        char name[KIV_FILENAME_BUFSIZE];
        ASSERT_EQ(path_getname(root, name, &parent), 0);
        if (parent == root)
            break;
        root = parent;
    }
    EXPECT_EQ(path_inpath(sub, search_), 1);
    // A folder counts as being inside itself. The first argument is the inner folder and the
    // second the outer one, so swapping sub and search_ turns 1 into 0.
    EXPECT_EQ(path_inpath(search_, search_), 1);
    EXPECT_EQ(path_inpath(search_, sub), 0);
    EXPECT_EQ(path_inpath(root, search_), 0);
    EXPECT_EQ(path_inpath(sub, root), 1);
    EXPECT_EQ(path_inpath(0, search_), 0);
    EXPECT_EQ(path_isknownlocation(path_tempfolder()), 1);
    EXPECT_EQ(path_isknownlocation(path_userfolder()), 1);
    EXPECT_EQ(path_isknownlocation(search_), 0);
    EXPECT_EQ(path_inprojectfolder(path_userfolder()), 0);
    EXPECT_EQ(path_inprojectfolder(search_), 0);
}

TEST_F(PathAdd, EssentiallyEmptyFolders)
{
    kivtest::make_folder(at("e1/empty"));
    kivtest::write_file(at("e1/.DS_Store"));
    kivtest::write_file(at("e1/.hidden"));
    kivtest::make_folder(at("e2/p.kvo"));
    kivtest::write_file(at("e2/p.kvo/binary"));
    kivtest::make_folder(at("e3/loop"));
    // The link leads back to e3, so a walk that followed it would never end. The expected 1 also
    // shows that the link does not count as content.
    ASSERT_EQ(symlink(at("e3").c_str(), at("e3/loop/back").c_str()), 0);
    EXPECT_EQ(path_folder_is_essentially_empty(register_path(at("e1"))), 1);
    // The file one level down in p.kvo is enough to make e2 non-empty, whereas e1 holds only an
    // empty folder and dot files.
    EXPECT_EQ(path_folder_is_essentially_empty(register_path(at("e2"))), 0);
    EXPECT_EQ(path_folder_is_essentially_empty(register_path(at("e3"))), 1);
    EXPECT_EQ(path_folder_is_essentially_empty(saved_), 0);
}

TEST_F(PathAdd, UpdatePathFindsAFileThatMoved)
{
    path_addpath(search_, 1, 0);
    kivtest::write_file(at("search/sub/moved.kivpat"));
    // The file is asked for in search_ but lies in sub, so the answer is the id of sub. The two
    // calls below give 0 for different reasons: one file is still where it was said to be, the
    // other is nowhere.
    EXPECT_EQ(updatepath_pathhaschanged("moved.kivpat", search_), register_path(at("search/sub")));
    EXPECT_EQ(updatepath_pathhaschanged("inpath.kivpat", search_), 0);
    EXPECT_EQ(updatepath_pathhaschanged("nowhere.kivpat", search_), 0);
    path_removepath(search_);
}

// ---- remote mirroring --------------------------------------------------

struct PeerLog {
    // One string per message: the selector, then its arguments, separated by spaces.
    std::vector<std::string> calls;
    bool trusted = false;
};
// The hooks below are lambdas without captures, so they reach the current test's log through this
// pointer. It is valid only between SetUp and TearDown.
PeerLog *g_peer = nullptr;

class RemoteSync : public PathAdd {
protected:
    void SetUp() override
    {
        PathAdd::SetUp();
        // The whole hook table is copied, so TearDown can undo every replacement with one
        // assignment.
        saved_hooks_ = g_kiv_hooks;
        g_peer = &peer_;
        g_kiv_hooks.kivserver_getremoteurl = []() { return gensym("tcp://127.0.0.1:7400"); };
        // The address returned is only a non-null handle, not a real object, and must not be
        // dereferenced. The send hook below ignores its first argument for that reason.
        g_kiv_hooks.remote_object_get = [](const char *, symbol *name) -> object * {
            return name == gensym("peerpaths") ? reinterpret_cast<object *>(&g_peer) : nullptr;
        };
        g_kiv_hooks.remote_object_method_typed = [](object *, symbol *s, long ac, atom *av,
                                                    atom *) -> long {
            std::string text = s->name;
            for (long i = 0; i < ac; ++i)
                text += " " + (av[i].type == A_SYM ? std::string(av[i].value.sym->name)
                                                   : std::to_string(av[i].value.integer));
            g_peer->calls.push_back(text);
            return 0;
        };
        // The flag is read on every call, so a test can set trusted after the sync object exists.
        g_kiv_hooks.remote_request_is_trusted = []() -> long { return g_peer->trusted ? 1 : 0; };
        atom arg;
        atom_setsym(&arg, gensym("peerpaths"));
        sync_ = static_cast<object *>(
            object_new_typed(gensym("nobox"), gensym("remotekivpathsync"), 1, &arg));
    }
    void TearDown() override
    {
        // The paths come off while the object and hooks are still alive, because a removal may
        // still send a message that writes to the log. g_peer is cleared only once the hooks that
        // use it are gone.
        path_removepath(saved_);
        path_removepath(search_);
        if (sync_)
            object_free(sync_);
        g_kiv_hooks = saved_hooks_;
        g_peer = nullptr;
        PathAdd::TearDown();
    }
    // When the caller gives no rv, the answer lands in a local atom and is dropped, so a test
    // expecting an object back must pass its own.
    long send(const char *selector, std::vector<atom> args, atom *rv = nullptr)
    {
        atom answer;
        return object_method_typed(sync_, gensym(selector), long(args.size()), args.data(),
                                   rv ? rv : &answer);
    }
    static atom sym(const std::string &s)
    {
        atom a;
        atom_setsym(&a, gensym(s.c_str()));
        return a;
    }
    static atom num(long n)
    {
        atom a;
        atom_setlong(&a, n);
        return a;
    }
    bool listed(pathid id) const
    {
        for (pathlink *e = *path_searchlist(); e; e = e->next)
            if (e->id == id)
                return true;
        return false;
    }
    kiv_hooks saved_hooks_;
    PeerLog peer_;
    object *sync_ = nullptr;
};

TEST_F(RemoteSync, UntrustedPeerIsRefused)
{
    ASSERT_NE(sync_, nullptr);
    EXPECT_EQ(remotekivpathsync_get(), reinterpret_cast<remotekivpathsync *>(sync_));
    // The recorder has to exist before the first send: each of the three refused requests posts
    // one line, and all three are compared below.
    kivtest::PostRecorder rec;
    const std::string name = absolute(saved_, nullptr);
    EXPECT_EQ(send("addpath", {sym(name), num(1)}), -1);
    EXPECT_EQ(send("addpaths", {sym(name), num(0), sym(absolute(search_, nullptr)), num(1)}), -1);
    EXPECT_EQ(send("removepath", {sym(name)}), -1);
    EXPECT_FALSE(listed(saved_));
    EXPECT_EQ(rec.texts(), std::vector<std::string>(
                               3, "remotekivpathsync: request from untrusted peer refused"));
    EXPECT_TRUE(peer_.calls.empty());
}

TEST_F(RemoteSync, TrustedAddIsNotEchoedLocalChangesAre)
{
    peer_.trusted = true;
    EXPECT_EQ(send("addpath", {sym(absolute(saved_, nullptr)), num(1)}), 0);
    EXPECT_TRUE(listed(saved_));
    EXPECT_TRUE(peer_.calls.empty());

    path_addpath(search_, 1, 0);
    // The subfolder is listed locally, but the log below holds a single addpath for the top folder
    // with its flag of 1. Subfolders are not sent separately.
    EXPECT_TRUE(listed(register_path(at("search/sub"))));
    path_removepath(search_);
    const std::string name = absolute(search_, nullptr);
    EXPECT_EQ(peer_.calls, (std::vector<std::string>{"addpath " + name + " 1", "removepath " + name + " 0"}));

    // Clearing the log makes the last check cover only the remote removal, which must not be sent
    // back either.
    peer_.calls.clear();
    EXPECT_EQ(send("removepath", {sym(absolute(saved_, nullptr))}), 0);
    EXPECT_FALSE(listed(saved_));
    EXPECT_TRUE(peer_.calls.empty());
}

TEST_F(RemoteSync, TrustedAddNeedsAnExistingAbsoluteFolderAndArguments)
{
    // With trust granted, each -1 below comes from the arguments themselves: none given, a file
    // instead of a folder, a folder that does not exist, or a relative name.
    peer_.trusted = true;
    EXPECT_EQ(send("addpath", {}), -1);
    EXPECT_EQ(send("removepath", {}), -1);
    EXPECT_EQ(send("addpath", {sym(absolute(saved_, "Saved.kivpat"))}), -1);
    EXPECT_EQ(send("addpath", {sym(absolute(saved_, nullptr) + "/nothing")}), -1);
    EXPECT_EQ(send("addpath", {sym("saved")}), -1);
    EXPECT_EQ(send("addpath", {sym("./saved")}), -1);
    EXPECT_FALSE(listed(saved_));
}

TEST_F(RemoteSync, GetAllPathsListsTopEntriesOnly)
{
    path_addpath(search_, 1, 0);
    atom rv;
    ASSERT_EQ(send("getallpaths", {}, &rv), 0);
    ASSERT_EQ(rv.type, A_OBJ);
    // The array passes to the caller, which frees it at the end of the test.
    auto *pairs = reinterpret_cast<_atomarray *>(rv.value.obj);
    long count = 0;
    atom *atoms = nullptr;
    atomarray_getatoms(pairs, &count, &atoms);
    std::vector<std::string> top;
    // The atoms form a flat list of name and flag pairs. With count 4, i takes 0 and 2; an
    // unpaired last atom would be skipped.
    for (long i = 0; i + 1 < count; i += 2)
        top.push_back(std::string(atom_getsym(&atoms[i])->name) + " " +
                      std::to_string(atom_getlong(&atoms[i + 1])));
    EXPECT_NE(std::find(top.begin(), top.end(), absolute(search_, nullptr) + " 1"), top.end());
    for (const std::string &t : top)
        EXPECT_EQ(t.find("/sub "), std::string::npos) << t;
    object_free(pairs);
}

} // namespace
