// Collections: the dictionary form and lookups in memory, then real files in
// a temporary user collections folder and a temporary package: listing by
// file type, reading, writing, renaming and deleting with what the manager
// tells its clients, names that must not become file names, failing writes,
// an older "Collections" folder and the factory list Kiv ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/linuxfs.h"
#include "../files/packages_fixture.h"
#include "browser/collections/collection.h"
#include "files/filetype.h"
#include "files/packages.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace fs = std::filesystem;

namespace {

// Interned lookup: equal text gives the same symbol pointer, so the tests below can compare names
// and types with plain ==.
symbol *S(const char *s)
{
    return gensym(s);
}

// ---------------------------------------------------------------- helpers

// A client of the manager that keeps "message name" rows.
struct Client {
    // Stays first, because the memory from object_alloc is used both as a Client and as a kernel
    // object at the same address.
    object ob;
    // Its offset is handed to class_obexoffset_set when the class is made.
    void *obex;
    // Borrowed from the Listening that owns this client. It is a pointer because the C allocator
    // runs no C++ constructors, so a vector stored here would never be built.
    std::vector<std::string> *heard;
};

// Turns each kept message into one row, such as "modified y", in the order of arrival. Other
// messages are answered without an error and leave no row.
kiv_err client_notify(Client *x, symbol *, symbol *msg, void *, void *data)
{
    // The test on the message comes before the cast: data is read as a symbol only for these two.
    // A message added here must carry a symbol too.
    if (msg == S("modified") || msg == S("delete"))
        x->heard->push_back(std::string(msg->name) + " " + static_cast<symbol *>(data)->name);
    return KIV_ERR_NONE;
}

// Nothing to release, since the vector behind heard belongs to Listening.
void client_free(Client *) {}

// Attaches a client to the collection manager for as long as the object lives. The tests read
// heard straight after a call, so they count on notifications arriving before that call returns.
class Listening {
public:
    Listening()
    {
        // The static initialiser registers the class once in a process; later Listening objects
        // reuse it instead of registering the same name again.
        static kivclass *c = [] {
            kivclass *k = class_new("collection_test_client", nullptr, kiv::as_method(client_free),
                                    long(sizeof(Client)), nullptr, 0);
            class_obexoffset_set(k, offsetof(Client, obex));
            // A_CANT because the method takes raw C pointers, not atoms.
            class_addmethod(k, kiv::as_method(client_notify), "notify", A_CANT, 0);
            class_register(S("nobox"), k);
            return k;
        }();
        client_ = reinterpret_cast<Client *>(object_alloc(c));
        // Set before attaching, so that no notification can meet a client without its vector.
        client_->heard = &heard;
        object_attach_byptr(&client_->ob, reinterpret_cast<object *>(collectionmanager_get()));
    }
    ~Listening()
    {
        // Detach comes before the free, or the manager would be left notifying freed memory. The
        // vector is a member and outlives this body, so a message sent during the detach still has
        // somewhere to go.
        object_detach_byptr(&client_->ob, reinterpret_cast<object *>(collectionmanager_get()));
        object_free(client_);
    }
    std::vector<std::string> heard;

private:
    Client *client_;
};

std::string text_of(const fs::path &p)
{
    return kivtest::read_file(p);
}

// Makes missing parent folders and replaces a file that is already there. The stream is a
// temporary, closed at the end of its statement, so the bytes can be read back on return.
void put(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Pastes its arguments in without escaping. The contents must already be JSON items, quotes
// included: R"("a")" gives "contents": ["a"], and an empty text gives an empty list.
std::string coll_json(const std::string &name, const std::string &type, const std::string &contents)
{
    return R"({"name": ")" + name + R"(", "type": ")" + type + R"(", "contents": [)" + contents + "]}";
}

// Keeps the array's order and does not free it. A null array gives an empty vector, and an atom
// that is not a symbol shows up as "?" instead of being dropped unseen.
std::vector<std::string> names_of(_atomarray *a)
{
    std::vector<std::string> out;
    long n = 0;
    atom *av = nullptr;
    if (a && atomarray_getatoms(a, &n, &av) == 0)
        for (long i = 0; i < n; i++)
            out.emplace_back(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name : "?");
    return out;
}

// Takes its argument by value, so the caller's vector keeps its order. Used where names come from
// folders, whose listing order is not fixed.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Answers the single row "(unreadable)" when the call fails, so that a failure can't be mistaken
// for an empty listing.
std::vector<std::string> names_in(const char *listfile, pathid path)
{
    // Starts below zero, so a call that succeeds without setting the count gives no rows instead
    // of reading a null array.
    long count = -1;
    symbol **names = nullptr;
    std::vector<std::string> out;
    if (collection_getnamesinvol(listfile, path, &count, &names) != 0)
        return {"(unreadable)"};
    for (long i = 0; i < count; i++)
        out.emplace_back(names[i]->name);
    // Only the array of pointers is freed; the symbols in it are interned and shared.
    sysmem_freeptr(names);
    return sorted(out);
}

// The contents as texts (symbols and strings), "{...}" for dictionaries.
std::vector<std::string> contents_of(t_collection *c)
{
    std::vector<std::string> out;
    _atomarray *a = collection_getcontents(c);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(a, &n, &av);
    for (long i = 0; i < n; i++) {
        if (atom_gettype(av + i) == A_SYM) {
            out.emplace_back(atom_getsym(av + i)->name);
        } else if (atom_gettype(av + i) == A_OBJ) {
            auto *o = static_cast<object *>(atom_getobj(av + i));
            // The leading brace is what the clone test looks for to tell whether a dictionary has
            // slipped through.
            out.emplace_back(object_classname_compare(o, S("string"))
                                 ? string_getptr(reinterpret_cast<_string *>(o))
                                 : "{" + std::string(object_classname(o)->name) + "}");
        } else {
            // Other atoms are read as integers, so the 3 in a query's contents comes out as "3".
            out.emplace_back(std::to_string(atom_getlong(av + i)));
        }
    }
    // The caller owns the array. Freeing it must leave the collection's own contents alone, as
    // some tests call this twice on the same collection.
    object_free(a);
    return out;
}

// Builds a file list in memory and writes nothing. The atoms are gone on return while the tests
// still read the contents later, so the collection has to hold its own. An empty name gives
// nullptr, and the caller frees the result.
t_collection *filelist(const char *name, std::vector<const char *> files)
{
    std::vector<atom> av(files.size());
    for (size_t i = 0; i < files.size(); i++)
        atom_setsym(&av[i], S(files[i]));
    return collection_new(S(name), COLLECTION_TYPE_FILELIST, long(av.size()), av.data());
}

_dictionary *json(const std::string &text)
{
    return dictionary_fromjson(text.c_str());
}

// Every item below the folder with its bytes (folders as "/").
std::map<std::string, std::string> tree_of(const fs::path &root)
{
    // Keyed by relative path, so two snapshots compare equal whatever order the folders are walked
    // in. A file added, removed or changed between them makes the maps differ.
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root))
        out[e.path().lexically_relative(root).string()] = e.is_directory() ? "/" : text_of(e.path());
    return out;
}

// ---------------------------------------------------------------- in memory

TEST(Collection, MadeFromAtomsAndFromItsDictionaryForm)
{
    EXPECT_EQ(collection_new(S(""), COLLECTION_TYPE_FILELIST, 0, nullptr), nullptr);
    EXPECT_EQ(collection_new(nullptr, COLLECTION_TYPE_FILELIST, 0, nullptr), nullptr);
    _dictionary *empty_name = json(coll_json("", "filelist", R"("a")"));
    EXPECT_EQ(collection_fromdictionary(empty_name), nullptr);
    object_free(empty_name);

    // Made by name with direct arguments, asked by its direct messages.
    auto *named = static_cast<t_collection *>(
        object_new(S("nobox"), S("collection"), S("named"), long(COLLECTION_TYPE_QUERY), 0L, nullptr));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(object_method(named, S("getname")), S("named"));
    EXPECT_EQ(object_method(named, S("gettype")), S("query"));
    object_free(named);

    // No atoms: no contents list, an empty array, an empty "contents".
    t_collection *bare = collection_new(S("bare"), COLLECTION_TYPE_QUERY, 0, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->contents, nullptr);
    EXPECT_TRUE(contents_of(bare).empty());
    _dictionary *d = collection_todictionary(bare);
    object *arr = nullptr;
    // An assert, not an expect, since the next line uses the array.
    ASSERT_EQ(dictionary_getatomarray(d, S("contents"), &arr), 0);
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<_atomarray *>(arr)), 0);
    // The keys are compared by position, so the order in which they are written is part of what is
    // checked.
    EXPECT_EQ(std::vector<std::string>({"name", "type", "contents"}),
              (std::vector<std::string>{dictionary_getorderedkey(d, 0)->name, dictionary_getorderedkey(d, 1)->name,
                                        dictionary_getorderedkey(d, 2)->name}));
    object_free(d);
    object_free(bare);

    // Types: unknown, misspelt and missing all read as code 0 and are not
    // cloned; a dictionary inside a file list is dropped.
    struct Row {
        const char *json;
        // Plain numbers instead of the COLLECTION_TYPE names, so that renumbering those constants
        // fails here.
        long type;
        // Ends in an underscore because typename is a C++ keyword.
        const char *typename_;
        bool clones;
    };
    const Row rows[] = {
        {R"({"name": "u", "type": "unknown", "contents": ["a"]})", 0, "unknown", false},
        {R"({"name": "u", "type": "filelsit", "contents": ["a"]})", 0, "unknown", false},
        {R"({"name": "u", "contents": ["a"]})", 0, "unknown", false},
        {R"({"name": "u", "type": "filelist", "contents": ["a", {"x": 1}, "b"]})", 2, "filelist", true},
        {R"({"name": "u", "type": "query", "contents": ["kind:audio", 3]})", 4, "query", true},
    };
    for (const Row &r : rows) {
        _dictionary *in = json(r.json);
        t_collection *c = collection_fromdictionary(in);
        // A wrong or missing type does not stop the reading: the collection is made, with code 0.
        // Compare the broken forms further down, which give nullptr.
        ASSERT_NE(c, nullptr) << r.json;
        EXPECT_EQ(c->type, r.type) << r.json;
        EXPECT_STREQ(collection_gettype(c)->name, r.typename_) << r.json;
        t_collection *copy = collection_clone(c);
        EXPECT_EQ(copy != nullptr, r.clones) << r.json;
        if (copy) {
            EXPECT_EQ(contents_of(copy), contents_of(c));
            // For the file list row the items are "a" and "b", with {"x": 1} between them gone.
            // For the query row they are "kind:audio" and "3".
            for (const std::string &item : contents_of(c))
                EXPECT_NE(item[0], '{') << "a dictionary is dropped: " << r.json;
            object_free(copy);
        }
        object_free(c);
        object_free(in);
    }
    // In turn: no name, no contents, and a name that is not a string. Each is refused outright,
    // whereas a missing type was accepted above.
    for (const char *broken : {R"({"type": "query", "contents": []})", R"({"name": "n", "type": "query"})",
                               R"({"name": 5, "type": "query", "contents": []})"}) {
        _dictionary *in = json(broken);
        EXPECT_EQ(collection_fromdictionary(in), nullptr) << broken;
        object_free(in);
    }
}

TEST(CollectionList, LooksInsideContainersAndGuardsItsIndex)
{
    _dictionary *d = json(R"({"collections": [
        {"name": "box", "type": "container", "contents": [
            {"name": "inner", "type": "filelist", "contents": ["f"]},
            {"name": "deeper", "type": "container", "contents": [
                {"name": "deepest", "type": "query", "contents": ["q"]}]},
            "not a collection"]},
        "skipped",
        {"name": "top", "type": "query", "contents": ["kind:audio"]}]})");
    t_collectionlist *list = collectionlist_fromdictionary(d);
    // Freed before the list is used, so the list may not lean on the dictionary it was read from.
    object_free(d);
    ASSERT_NE(list, nullptr);
    // Three items went in: a container, a plain string and a query. The string is passed over
    // without leaving a gap, so "top" sits at index 1, not 2.
    EXPECT_EQ(collectionlist_getsize(list), 2);
    EXPECT_EQ(collectionlist_getindex(list, -1), nullptr);
    EXPECT_EQ(collectionlist_getindex(list, 2), nullptr);
    EXPECT_EQ(collectionlist_getindex(list, 1)->name, S("top"));
    // The same guard through the message: 2 is one past the last index, passed in a pointer-sized
    // argument.
    EXPECT_EQ(object_method(list, S("getindex"), reinterpret_cast<void *>(2L)), nullptr);

    long count = 0;
    symbol **names = nullptr;
    // Walks into containers in the order of the file and names only what is not a container, so
    // "box" and "deeper" are absent from the three names.
    collectionlist_getnames(list, &count, &names);
    std::vector<std::string> got;
    for (long i = 0; i < count; i++)
        got.emplace_back(names[i]->name);
    sysmem_freeptr(names);
    EXPECT_EQ(got, (std::vector<std::string>{"inner", "deepest", "top"}));

    // Not freed here: it stays part of the list and goes with it. The results of
    // collection_getnamedinvol and collection_findnamed, in contrast, are freed by the tests.
    t_collection *found = collectionlist_getnamed(list, S("deepest"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(contents_of(found), std::vector<std::string>{"q"});
    EXPECT_EQ(collectionlist_getnamed(list, S("box")), nullptr) << "a container's own name is never matched";
    EXPECT_EQ(collectionlist_getnamed(list, S("deeper")), nullptr);

    // The dictionary form goes round whole.
    _dictionary *back = collectionlist_todictionary(list);
    t_collectionlist *again = collectionlist_fromdictionary(back);
    EXPECT_EQ(collectionlist_getsize(again), 2);
    // "deepest" lies two containers down, so finding it shows that nested contents survived both
    // conversions, which the size of 2 alone would not.
    EXPECT_NE(collectionlist_getnamed(again, S("deepest")), nullptr);
    object_free(again);
    object_free(back);
    object_free(list);

    // A list of one is still a list.
    _dictionary *one = json(R"({"collections": [{"name": "only", "type": "query", "contents": ["q"]}]})");
    t_collectionlist *single = collectionlist_fromdictionary(one);
    EXPECT_EQ(collectionlist_getsize(single), 1);
    object_free(single);
    object_free(one);

    // An empty list has no dictionary form, and so writing it answers -1.
    t_collectionlist *none = collectionlist_new();
    EXPECT_EQ(collectionlist_todictionary(none), nullptr);
    EXPECT_EQ(collectionlist_write(none, "x.json", path_tempfolder()), -1);
    object_free(none);
}

TEST(Collection, ContainersNestedPastTheLimitAreCutThere)
{
    std::string text = R"({"name": "leaf", "type": "query", "contents": ["q"]})";
    // Wraps from the inside out: c0 holds the leaf and c199 is the outermost, so the leaf has 200
    // containers above it.
    for (int i = 0; i < 200; i++)
        text = R"({"name": "c)" + std::to_string(i) + R"(", "type": "container", "contents": [)" + text + "]}";
    _dictionary *d = json(text);
    // The whole text must parse, so that a cut can only come from collection_fromdictionary and
    // not from the JSON reader.
    ASSERT_NE(d, nullptr);
    t_collection *c = collection_fromdictionary(d);
    object_free(d);
    ASSERT_NE(c, nullptr);
    t_collection *found = nullptr;
    EXPECT_EQ(collection_findbyname(c, &found, S("leaf")), 0);
    // What remains after the cut must still be a sound collection that can be turned back into a
    // dictionary.
    _dictionary *back = collection_todictionary(c);
    EXPECT_NE(back, nullptr);
    object_free(back);
    object_free(c);
}

// ---------------------------------------------------------------- on disk

// A user Kiv folder with an empty "collections" folder, and one enabled
// package "P" with a "collections" folder, both real folders of the
// sandbox.
class CollectionFiles : public ::testing::Test {
protected:
    // Empties the user side first, then builds the package side and points the package code at it.
    // Each test so starts with no collections, whatever an earlier one left.
    void SetUp() override
    {
        // A start makes no documents folder; the sandbox's user may have none.
        fs::create_directories(kiv::platform::user_folder("DOCUMENTS", "Documents"));
        const pathid docs = path_userdocfolder();
        ASSERT_NE(docs, 0);
        char full[KIV_PATH_BUFSIZE] = "";
        ASSERT_EQ(path_toabsolutesystempath(docs, "", full), 0);
        kiv_ = fs::path(full) / "Kiv";
        user_ = kiv_ / "collections";
        fs::create_directories(user_);
        for (const auto &e : fs::directory_iterator(user_))
            fs::remove_all(e.path());
        // "collections" and "Collections" are two folders here, so the sandbox needs a file system
        // that tells upper from lower case.
        fs::remove_all(kiv_ / "Collections");
        // Clears strays next to "collections" too, since one test compares the whole Kiv folder
        // before and after.
        for (const auto &e : fs::directory_iterator(kiv_))
            if (e.path().filename() != "collections")
                fs::remove_all(e.path());

        const char *tmp = std::getenv("TMPDIR");
        root_ = fs::path(tmp ? tmp : "/tmp") / "collection-packages";
        package_ = root_ / "app" / "P" / "collections";
        // Clears what a run that ended before TearDown may have left.
        fs::remove_all(root_);
        fs::create_directories(root_ / "vmr");
        fs::create_directories(package_);
        // The test folders are set before packages_path_build, which then works from them.
        // TearDown resets them and builds again, so that later tests don't see package "P".
        packages_testreset(1, kivtest::register_path((root_ / "vmr").string()),
                           kivtest::register_path((root_ / "app").string()));
        packages_setinstartup(0);
        packages_path_build();
        package_id_ = kivtest::register_path(package_.string());
        ASSERT_NE(package_id_, 0);
    }
    void TearDown() override
    {
        // Comes first: a test that stops while the folder is read-only would otherwise leave a
        // folder the next SetUp cannot empty.
        chmod(user_.c_str(), 0755);
        // The search path entries go before the folders they point to are removed.
        kivtest::remove_search_entries_below(root_.string(), root_.string());
        packages_setinstartup(1);
        packages_testreset(0, 0, 0);
        packages_path_build();
        fs::remove_all(root_);
    }

    // For calls that need an explicit folder, such as list files. Elsewhere a path of 0 stands for
    // the user's collections.
    pathid user_id() { return kivtest::register_path(user_.string()); }

    // The parent of user_, watched as a whole to catch files that land outside "collections".
    fs::path kiv_;
    fs::path user_;
    fs::path root_;
    fs::path package_;
    pathid package_id_ = 0;
};

TEST_F(CollectionFiles, ListedByFileTypeReadWrittenAndFoundOverTheSources)
{
    t_collection *mine = filelist("mine", {"a.wav", "b.aif"});
    ASSERT_EQ(collection_write(mine, 0), 0);
    object_free(mine);
    ASSERT_TRUE(fs::exists(user_ / "mine.kivcoll"));

    put(user_ / "odd.kivcoll", coll_json("odd", "unknown", R"("x")"));
    // On Linux a file's type is its suffix's: ".old" stands for a file of
    // type 'kQur' once registered so.
    fileformat_add(S(".old"), S("kQur"), 0, nullptr, nullptr);
    put(user_ / "a.kivcoll.old", coll_json("a", "query", R"("kind:audio")"));
    put(user_ / "b.kivcoll.txt", coll_json("b", "query", R"("x")"));
    // A folder with the right suffix is no collection, just as "b.kivcoll.txt" is none by its last
    // suffix. Neither appears in the names below.
    fs::create_directories(user_ / "c.kivcoll");
    put(user_ / "notes.json", "{}");
    EXPECT_EQ(names_in(nullptr, 0), (std::vector<std::string>{"a", "mine", "odd"}));

    t_collection *back = collection_getnamedinvol(nullptr, 0, "mine");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(contents_of(back), (std::vector<std::string>{"a.wav", "b.aif"}));
    EXPECT_EQ(back->type, COLLECTION_TYPE_FILELIST);
    object_free(back);

    // An unknown type is found and read but never written.
    t_collection *odd = collection_getnamedinvol(nullptr, 0, "odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->type, COLLECTION_TYPE_UNKNOWN);
    // Taken before the write, to show that the refusal comes before the file is touched.
    const std::string odd_bytes = text_of(user_ / "odd.kivcoll");
    EXPECT_NE(collection_write(odd, 0), 0);
    EXPECT_EQ(text_of(user_ / "odd.kivcoll"), odd_bytes);
    object_free(odd);

    put(package_ / "pk.kivcoll", coll_json("pk", "filelist", R"("p.wav")"));
    // Given a folder, the listing covers that folder alone: none of the user's names appear.
    EXPECT_EQ(names_in(nullptr, package_id_), std::vector<std::string>{"pk"});

    _atomarray *all = nullptr;
    EXPECT_EQ(collection_getallnames(&all, COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES), 0);
    EXPECT_EQ(sorted(names_of(all)), (std::vector<std::string>{"a", "mine", "odd", "pk"}));
    object_free(all);

    t_collection *pk = collection_findnamed(S("pk"), COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES);
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(contents_of(pk), std::vector<std::string>{"p.wav"});
    object_free(pk);
    // The same name that was found with both sources is missed with the user's alone, so the
    // source flags do limit the search.
    EXPECT_EQ(collection_findnamed(S("pk"), COLLECTION_SOURCE_USER), nullptr);

    _atomarray *dicts = nullptr;
    EXPECT_EQ(collection_getall(&dicts, COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES), 0);
    // One dictionary for each of the four names above, the unknown type included.
    EXPECT_EQ(atomarray_getsize(dicts), 4);
    object_free(dicts);
}

TEST_F(CollectionFiles, NothingAnywhereGivesNoNamesAndAnEmptyArray)
{
    // A junk pointer that is never followed. It shows that the call sets its result to nullptr
    // even when it fails.
    _atomarray *names = reinterpret_cast<_atomarray *>(1);
    EXPECT_EQ(collection_getallnames(&names, COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES), -1);
    EXPECT_EQ(names, nullptr);
    _atomarray *all = nullptr;
    // Unlike the names, no collections at all is a success here, with an empty array that the
    // caller must free.
    EXPECT_EQ(collection_getall(&all, COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES), 0);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(atomarray_getsize(all), 0);
    object_free(all);
    EXPECT_EQ(collection_findnamed(S("x"), 7), nullptr);
}

TEST_F(CollectionFiles, RenamingReplacesTheNewNameThenDeletesTheOld)
{
    t_collection *x = filelist("x", {"one.wav"});
    t_collection *y = filelist("y", {"old.wav"});
    Listening clients;
    ASSERT_EQ(collection_write(x, 0), 0);
    ASSERT_EQ(collection_write(y, 0), 0);
    object_free(x);
    object_free(y);
    // Drops the rows from the two writes, so that only the rename is heard below.
    clients.heard.clear();

    EXPECT_EQ(collection_renamenamed("x", "y"), 0);
    EXPECT_FALSE(fs::exists(user_ / "x.kivcoll"));
    t_collection *now = collection_getnamedinvol(nullptr, 0, "y");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(contents_of(now), std::vector<std::string>{"one.wav"});
    EXPECT_EQ(now->name, S("y"));
    object_free(now);
    // The order matters: the new file is written before the old one goes, so a failing write can't
    // lose the collection.
    EXPECT_EQ(clients.heard, (std::vector<std::string>{"modified y", "delete x"}));

    // Renaming to its own name keeps the file byte for byte.
    const std::string bytes = text_of(user_ / "y.kivcoll");
    clients.heard.clear();
    // Needs a case of its own: writing and then deleting the old name would remove the only copy.
    // Nothing is written, so no client is told.
    EXPECT_EQ(collection_renamenamed("y", "y"), 0);
    EXPECT_EQ(text_of(user_ / "y.kivcoll"), bytes);
    EXPECT_TRUE(clients.heard.empty());

    // Types collection_write does not write stay where they are.
    put(user_ / "box.kivcoll", coll_json("box", "container", ""));
    put(user_ / "odd.kivcoll", coll_json("odd", "misspelt", R"("a")"));
    for (const char *name : {"box", "odd"}) {
        const std::string before = text_of(user_ / (std::string(name) + ".kivcoll"));
        EXPECT_EQ(collection_renamenamed(name, "renamed"), -1) << name;
        EXPECT_EQ(text_of(user_ / (std::string(name) + ".kivcoll")), before) << name;
        EXPECT_FALSE(fs::exists(user_ / "renamed.kivcoll")) << name;
    }
    EXPECT_EQ(collection_renamenamed("missing", "other"), -1);

    clients.heard.clear();
    EXPECT_EQ(collection_deletenamed("y"), 0);
    EXPECT_EQ(clients.heard, std::vector<std::string>{"delete y"});
    // The file is already gone, so the second delete answers an error.
    EXPECT_EQ(collection_deletenamed("y"), -1);
}

TEST_F(CollectionFiles, AFailingWriteAnswersAnErrorAndLeavesTheOldFile)
{
    t_collection *keep = filelist("keep", {"k.wav"});
    ASSERT_EQ(collection_write(keep, 0), 0);
    object_free(keep);
    const std::string bytes = text_of(user_ / "keep.kivcoll");

    // A folder where the new file should go makes the write fail.
    fs::create_directories(user_ / "blocked.kivcoll");
    t_collection *blocked = filelist("blocked", {"b.wav"});
    EXPECT_NE(collection_write(blocked, 0), 0);
    object_free(blocked);
    // The write to the new name fails first, so the delete of "keep" is never reached.
    EXPECT_EQ(collection_renamenamed("keep", "blocked"), -1);
    EXPECT_EQ(text_of(user_ / "keep.kivcoll"), bytes);

    // Root is not held back by folder permissions, so the writes below would succeed and the test
    // would fail.
    if (geteuid() != 0) {
        // A read-only folder: the old file stays whole.
        ASSERT_EQ(chmod(user_.c_str(), 0555), 0);
        t_collection *again = filelist("keep", {"new.wav"});
        // Linux lets an existing writable file be opened in a read-only folder. Failing here
        // therefore depends on the write having to make a new entry in the folder instead of
        // overwriting "keep.kivcoll" in place.
        EXPECT_NE(collection_write(again, 0), 0);
        object_free(again);
        EXPECT_EQ(collection_renamenamed("keep", "moved"), -1);
        chmod(user_.c_str(), 0755);
        EXPECT_EQ(text_of(user_ / "keep.kivcoll"), bytes);
    }
}

TEST_F(CollectionFiles, BadNamesAreRefusedAndNothingOutsideTheFolderChanges)
{
    // Something a name like "../x" would reach.
    put(kiv_ / "x.kivcoll", coll_json("x", "filelist", R"("outside")"));
    put(user_ / "ok.kivcoll", coll_json("ok", "filelist", R"("a")"));
    const auto before = tree_of(kiv_);

    const std::string long_name(300, 'n');
    // The long name has 300 bytes against a limit of 200. The last one holds U+0085, a control
    // character that takes two bytes in UTF-8, so a check of bytes below 0x20 would miss it.
    const std::vector<std::string> bad = {"../x", "a/b", ".hidden", "", long_name, "tab\tname", ".", "..",
                                          "c1\xC2\x85line"};
    kivtest::PostRecorder rec;
    for (const std::string &name : bad) {
        rec.clear();
        // collection_new gives nullptr for an empty name, so there is nothing to write in that
        // case.
        if (!name.empty()) {
            t_collection *c = filelist(name.c_str(), {"f"});
            ASSERT_NE(c, nullptr) << name;
            EXPECT_EQ(collection_write(c, 0), -1) << name;
            object_free(c);
        }
        EXPECT_EQ(collection_renamenamed(name.c_str(), "ok2"), -1) << name;
        EXPECT_EQ(collection_renamenamed("ok", name.c_str()), -1) << name;
        EXPECT_EQ(collection_deletenamed(name.c_str()), -1) << name;
        EXPECT_EQ(collection_getnamedinvol(nullptr, 0, name.c_str()), nullptr) << name;
        const auto texts = rec.texts();
        // A name that is not empty goes through five refused calls and the empty one through four,
        // yet four and three texts are expected: one of the calls refuses without posting.
        EXPECT_EQ(long(texts.size()), name.empty() ? 3L : 4L) << name;
        for (const std::string &t : texts)
            EXPECT_NE(t.find("collection: bad name"), std::string::npos) << t;
    }
    EXPECT_EQ(tree_of(kiv_), before);

    // A name 200 bytes long is a name, and so is one in UTF-8 with blanks,
    // colons and backslashes, kept as typed.
    const std::string longest(COLLECTION_NAME_MAX, 'l');
    const std::string typed = "Musik f\xC3\xBCr Filme: A\\B";
    // The longest name makes a file name of 200 + 8 = 208 bytes with ".kivcoll", within the 255
    // that Linux file systems commonly allow.
    for (const std::string &name : {longest, typed}) {
        t_collection *c = filelist(name.c_str(), {"f"});
        EXPECT_EQ(collection_write(c, 0), 0) << name;
        object_free(c);
        EXPECT_TRUE(fs::exists(user_ / (name + ".kivcoll"))) << name;
    }
    EXPECT_EQ(names_in(nullptr, 0), sorted({typed, longest, "ok"}));
}

TEST_F(CollectionFiles, AnOlderCollectionsFolderIsReadAndNewFilesGoToCollections)
{
    put(kiv_ / "Collections" / "old.kivcoll", coll_json("old", "query", R"("kind:video")"));
    put(user_ / "new.kivcoll", coll_json("new", "query", R"("x")"));
    // A path of 0 reads both folders and gives one list of names.
    EXPECT_EQ(names_in(nullptr, 0), (std::vector<std::string>{"new", "old"}));
    t_collection *old = collection_getnamedinvol(nullptr, 0, "old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(contents_of(old), std::vector<std::string>{"kind:video"});
    object_free(old);

    // Renaming moves it into "collections".
    EXPECT_EQ(collection_renamenamed("old", "older"), 0);
    EXPECT_TRUE(fs::exists(user_ / "older.kivcoll"));
    EXPECT_FALSE(fs::exists(kiv_ / "Collections" / "old.kivcoll"));

    // The batch write goes to "collections" and passes containers over.
    _dictionary *d = json(R"({"collections": [
        {"name": "f", "type": "filelist", "contents": ["f.wav"]},
        {"name": "q", "type": "query", "contents": ["kind:audio"]},
        {"name": "c", "type": "container", "contents": []}]})");
    // Answers 0 although the container was passed over: skipping one is not an error.
    EXPECT_EQ(collection_updatefromdictionary(d), 0);
    object_free(d);
    EXPECT_TRUE(fs::exists(user_ / "f.kivcoll"));
    EXPECT_TRUE(fs::exists(user_ / "q.kivcoll"));
    EXPECT_FALSE(fs::exists(user_ / "c.kivcoll"));
    EXPECT_EQ(collection_updatefromdictionary(nullptr), -1);
}

TEST_F(CollectionFiles, ListFilesAndTheFactoryList)
{
    // A list file written and read back; a member of unknown type is listed
    // but not cloned out of it.
    _dictionary *d = json(R"({"collections": [
        {"name": "q", "type": "query", "contents": ["kind:audio"]},
        {"name": "u", "type": "unknown", "contents": ["a"]}]})");
    t_collectionlist *list = collectionlist_fromdictionary(d);
    object_free(d);
    ASSERT_EQ(collectionlist_write(list, "list.json", user_id()), 0);
    object_free(list);
    EXPECT_EQ(names_in("list.json", user_id()), (std::vector<std::string>{"q", "u"}));
    // Differs from a collection in a file of its own: "odd" above was returned with its unknown
    // type, while "u" gives nullptr here.
    EXPECT_EQ(collection_getnamedinvol("list.json", user_id(), "u"), nullptr);
    t_collection *q = collection_getnamedinvol("list.json", user_id(), "q");
    ASSERT_NE(q, nullptr);
    object_free(q);
    _atomarray *dicts = collection_getatomarrayforvol("list.json", user_id());
    // Both members, since the dictionaries are given without cloning out the unknown one.
    EXPECT_EQ(atomarray_getsize(dicts), 2);
    object_free(dicts);
    EXPECT_EQ(names_in("missing.json", user_id()), std::vector<std::string>{"(unreadable)"});
    t_collectionlist *none = nullptr;
    EXPECT_EQ(collectionlist_read("missing.json", user_id(), &none), -1);
    EXPECT_EQ(none, nullptr);

    // The factory list Kiv ships.
    pathid interfaces = 0;
    // Stops the test here if no "interfaces" folder is found, before the factory lookups.
    ASSERT_EQ(path_sysnameinpath("interfaces", &interfaces), 0);
    _atomarray *names = nullptr;
    ASSERT_EQ(collection_getallnames(&names, COLLECTION_SOURCE_FACTORY), 0);
    // Compared unsorted, so the order of the factory names is checked as well.
    EXPECT_EQ(names_of(names), (std::vector<std::string>{"Audio Files", "Video Files", "Snippets"}));
    object_free(names);
    t_collection *audio = collection_findnamed(S("Audio Files"), COLLECTION_SOURCE_FACTORY);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->type, COLLECTION_TYPE_QUERY);
    EXPECT_EQ(contents_of(audio), std::vector<std::string>{"kind:audio"});
    object_free(audio);
}

TEST(CollectionManager, IsOneObjectBoundByName)
{
    t_collectionmanager *m = collectionmanager_get();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(S("##collectionmanager##")->thing, m);
    // Asking for a new manager gives the existing one, so the pointer is shared and not the
    // caller's to free.
    EXPECT_EQ(collectionmanager_new(), m);
    symbol *ns = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, nullptr, reinterpret_cast<object *>(m)), 0);
    EXPECT_EQ(ns, S("nobox"));
}

} // namespace
