// The dict object: shared named dictionaries, key-path messages, their
// errors and notifications, files, and changes from another thread.
#include "objects_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <thread>

#include "objects/objects_internal.h"
#include "kernel/hooks.h"
#include "support/files.h"
#include "support/sandbox.h"

using namespace kivtest::atoms;

namespace {

// The object header comes first so that an object pointer and a Client pointer are the same
// address, which the casts in listen() and the notify method rely on. The other two fields are
// plain pointers into the fixture, because object_alloc() runs no C++ constructors.
struct Client {
    object ob;
    std::atomic<long> *modified;
    std::vector<std::string> *notices; // the other notifications, main thread only
};

// Builds the class on the first call and keeps it in a function static, so it is registered once
// per process however many tests listen. It has no constructor method; listen() allocates the
// instances itself.
kivclass *client_class()
{
    static kivclass *k = [] {
        kivclass *c = class_new("dict_test_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(c, kivtest::M(+[](Client *x, symbol *, symbol *msg, void *, void *) {
                            // A "modified" message is counted, and every other message is kept by
                            // name. Tests can then compare counts and still see one-off messages
                            // such as "editor_closed".
                            if (msg == gensym("modified"))
                                (*x->modified)++;
                            else
                                x->notices->push_back(msg->name);
                        }),
                        "notify", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return k;
}

class Dict : public objtest::Objects {
protected:
    // Counts the "modified" notifications x sends to its clients.
    std::atomic<long> &listen(object *x)
    {
        // Each counter sits in its own heap block. The client's pointer and the returned reference
        // therefore stay valid when a later listen() makes the vector grow and move its elements.
        counters_.emplace_back(std::make_unique<std::atomic<long>>(0));
        auto *c = reinterpret_cast<Client *>(object_alloc(client_class()));
        c->modified = counters_.back().get();
        c->notices = &notices_;
        object_attach_byptr_register(&c->ob, x, gensym("dict_test_objects"));
        // The pair remembers what each client is attached to, since TearDown() needs both ends to
        // detach.
        clients_.push_back({&c->ob, x});
        return *counters_.back();
    }
    void TearDown() override
    {
        // Clients go first, while the objects they watch still exist: the detach takes x as an
        // argument, and a client left attached could be notified after its counter is gone. Only
        // then does the base fixture clean up.
        for (auto &[c, x] : clients_) {
            object_detach_byptr(c, x);
            freeobject(c);
        }
        objtest::Objects::TearDown();
    }
    // What arrived, messages written as "o1 x 1" rather than "o1 msg[x] 1".
    objtest::Log out()
    {
        objtest::Log log = take();
        for (std::string &line : log) {
            size_t at = line.find(" msg[");
            // Searching for "] " with the space keeps index brackets inside the path. In "o1
            // msg[arr[7]] 0" the first bracket is followed by another bracket, so the match is the
            // second one and the path comes out as "arr[7]".
            size_t end = line.find("] ", at);
            if (at != std::string::npos && end == std::string::npos && line.back() == ']')
                end = line.size() - 1;
            // For "o1 msg[x] 1", at is 2 and end is 8. The pieces are "o1 ", one character from
            // position 7, and " 1", giving "o1 x 1". A message without values ends in the bracket,
            // so its last piece is empty.
            if (at != std::string::npos && end != std::string::npos)
                line = line.substr(0, at + 1) + line.substr(at + 5, end - at - 5) + line.substr(end + 1);
        }
        return log;
    }
    _dictionary *dict_of(object *x) { return reinterpret_cast<dictobj *>(x)->dictionary; }

    kivtest::PostRecorder posts;
    std::vector<std::unique_ptr<std::atomic<long>>> counters_;
    std::vector<std::string> notices_;
    std::vector<std::pair<object *, object *>> clients_;
};

TEST_F(Dict, TwoObjectsOfOneNameShareValuesAndBothHearTheChange)
{
    object *a = made("dict", {S("dt_shared")});
    object *b = made("dict", {S("dt_shared")});
    auto &ma = listen(a);
    auto &mb = listen(b);
    // Drops whatever creation and attaching logged, so that the comparison below sees only the
    // answer to "get".
    out();
    send(a, "set", {S("x"), L(1)});
    send(b, "get", {S("x")});
    EXPECT_EQ(out(), (objtest::Log{"o1 x 1"}));
    // Each client is attached to a different object, so the two counters show that one "set"
    // through a is announced once by a and once by b.
    EXPECT_EQ(ma, 1);
    EXPECT_EQ(mb, 1);
    EXPECT_EQ(dict_of(a), dict_of(b));
}

// Banged through its right inlet (a proxy, as by a cord from its own
// outlet), a dict whose output reaches something that deletes the box: the
// delivery returns into an object that is gone and must leave it be.
TEST_F(Dict, ADictFreedByWhatItSendsOnABangInItsRightInletIsLeftAlone)
{
    run_freed({
        {"dict", {S("dt_freedright")}, 0, {{"bang", {}, 1}}, {"freed"}},
    });
}

TEST_F(Dict, SetStoresByTheNumberOfValues)
{
    object *x = made("dict", {S("dt_set")});
    object *other = made("dict", {S("dt_set_source")});
    send(other, "set", {S("k"), L(5)});
    // A key alone stores one empty symbol, and several values become an array. The word
    // "dictionary" with a known name stores a nested dictionary; with an unknown name the same two
    // words stay an ordinary array of two, without an error.
    struct Row {
        std::vector<atom> msg;
        const char *path;
        const char *expect_type;
        atom_long expect_size;
    } rows[] = {
        {{S("empty")}, "empty", "symbol", 1},
        {{S("three"), L(1), F(2.5), S("z")}, "three", "array", 3},
        {{S("copy"), S("dictionary"), S("dt_set_source")}, "copy", "dictionary", 1},
        {{S("pair"), S("dictionary"), S("dt_nobody")}, "pair", "array", 2},
    };
    for (const Row &r : rows) {
        send(x, "set", r.msg);
        // Discards anything "set" itself sent, leaving just the two answers that are compared
        // next, type before size.
        out();
        send(x, "gettype", {S(r.path)});
        send(x, "getsize", {S(r.path)});
        EXPECT_EQ(out(), (objtest::Log{std::string("o1 ") + r.path + " " + r.expect_type,
                                        std::string("o1 ") + r.path + " " + std::to_string(r.expect_size)}))
            << r.path;
    }
    // The copy is the receiver's own.
    send(other, "set", {S("k"), L(6)});
    out();
    // The double colon steps into the nested dictionary. The source now holds 6, so the expected 5
    // proves that "set" took a copy and not a reference.
    send(x, "get", {S("copy::k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 copy::k 5"}));
    EXPECT_TRUE(posts.texts().empty());
}

TEST_F(Dict, ArrayMembersPathsAndTheirErrors)
{
    object *x = made("dict", {S("dt_arr")});
    send(x, "set", {S("arr"), L(1), L(2), L(3)});
    // Indexes start at 0, so arr[1] is the second value and 1 2 3 becomes 1 20 3.
    send(x, "set", {S("arr[1]"), L(20)});
    out();
    send(x, "get", {S("arr")});
    EXPECT_EQ(out(), (objtest::Log{"o1 arr 1 20 3"}));
    // Three values have indexes 0 to 2, so arr[3] is refused, not appended. The next message fails
    // for another reason: one array slot takes exactly one value.
    send(x, "set", {S("arr[3]"), L(4)});
    send(x, "set", {S("arr[1]"), L(4), L(5)});
    // "set" does not create missing parent dictionaries and complains about the first one it
    // cannot find, a. "replace" with the same path, further down, creates a and b on the way.
    send(x, "set", {S("a::b::c"), L(1)});
    EXPECT_EQ(posts.texts(), (std::vector<std::string>{"index out of range for key arr[3]",
                                                       "wrong number of values for setting array member arr[1]",
                                                       "no dictionary named a, cannot access values"}));
    posts.clear();
    send(x, "replace", {S("a::b::c"), L(1)});
    send(x, "get", {S("a::b::c")});
    EXPECT_EQ(out(), (objtest::Log{"o1 a::b::c 1"}));
    // Past the end of the values: 0 and the empty symbol, nothing read.
    send(x, "getsize", {S("arr[7]")});
    send(x, "gettype", {S("arr[7]")});
    EXPECT_EQ(out(), (objtest::Log{"o1 arr[7] 0", "o1 arr[7] "}));
    send(x, "get", {S("nothing")});
    // The list was cleared before the "replace" above, so a single text here also shows that
    // "getsize" and "gettype" past the end posted nothing. Only "get" reports the bad key.
    EXPECT_EQ(posts.texts(), (std::vector<std::string>{"index out of range for key nothing"}));
    posts.clear();
    // Quiet silences the range errors.
    object_attr_setlong(x, gensym("quiet"), 1);
    send(x, "get", {S("nothing")});
    // Removing a missing key posts an error on a dict that is not quiet, as the end of the next
    // test shows, so the attribute covers "remove" as well as "get".
    send(x, "remove", {S("nothing")});
    EXPECT_TRUE(posts.texts().empty());
}

TEST_F(Dict, AppendRemoveContainsAndKeys)
{
    object *x = made("dict", {S("dt_keys")});
    // With no keys to list, "getkeys" sends nothing at all instead of an empty message.
    send(x, "getkeys");
    EXPECT_TRUE(out().empty());
    send(x, "set", {S("x"), L(1)});
    send(x, "append", {S("x"), L(4)});
    // The key y does not exist yet, so "append" creates it with this one value. On x, which
    // exists, the same message adds to the end.
    send(x, "append", {S("y"), L(4)});
    send(x, "append", {S("x"), L(5)});
    send(x, "set", {S("b"), L(0)});
    out();
    send(x, "get", {S("x")});
    send(x, "get", {S("y")});
    send(x, "getkeys");
    send(x, "getkeys", {L(1)});
    // Without an argument the keys come in the order they were first stored, x y b. With 1 they
    // come sorted, b x y.
    EXPECT_EQ(out(), (objtest::Log{"o1 x 1 4 5", "o1 y 4", "o2 x y b", "o2 b x y"}));
    send(x, "contains", {S("y")});
    // The parent zz is missing. Unlike "set" on such a path, "contains" answers 0 and posts
    // nothing, which the check on the posted texts below confirms.
    send(x, "contains", {S("zz::y")});
    send(x, "remove", {S("y")});
    send(x, "contains", {S("y")});
    EXPECT_EQ(out(), (objtest::Log{"o2 int 1", "o2 int 0", "o2 int 0"}));
    EXPECT_TRUE(posts.texts().empty());
    send(x, "remove", {S("y")});
    EXPECT_EQ(posts.texts(), (std::vector<std::string>{"failed to remove key named 'y'"}));
}

TEST_F(Dict, NamesCloningAndTheDictionaryMessageByInlet)
{
    object *src = made("dict", {S("dt_src")});
    object *dst = made("dict", {S("dt_dst")});
    // Made without a name so that the registry holds at least one generated name, which the two
    // "getnames" checks below hide and then show.
    object *anon = made("dict");
    (void)anon;
    send(src, "set", {S("k"), S("v")});
    out();
    // In the right inlet (1) the named dictionary is copied in silently. In the left inlet (0),
    // below, the dict also sends its own name on, dt_dst and not the source's.
    send(dst, "dictionary", {S("dt_src")}, 1);
    EXPECT_TRUE(out().empty());
    send(dst, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k v"}));
    send(dst, "dictionary", {S("dt_src")}, 0);
    EXPECT_EQ(out(), (objtest::Log{"o0 dictionary dt_dst"}));
    send(dst, "clone", {S("dt_dst")});
    EXPECT_EQ(posts.texts(), (std::vector<std::string>{"cannot clone dictionary 'dt_dst' to itself."}));
    send(dst, "getnames");
    objtest::Log names = out();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("dt_dst"), std::string::npos);
    // Generated names begin with u and the names in a line are separated by spaces, so " u" finds
    // one anywhere in the list. The names chosen in this test begin with dt_ and cannot match.
    EXPECT_EQ(names[0].find(" u"), std::string::npos) << "unique names are hidden";
    send(dst, "getnames", {L(1)});
    EXPECT_NE(out()[0].find(" u"), std::string::npos);
    send(dst, "bang");
    EXPECT_EQ(out(), (objtest::Log{"o0 dictionary dt_dst"}));
}

TEST_F(Dict, ParseAndSetparseMakeDictionariesFromText)
{
    object *x = made("dict", {S("dt_parse")});
    // The atoms are read as dictionary text split into words: { a : 1 s : { k : v } }, with the
    // outer braces left out.
    send(x, "parse", {S("a"), S(":"), L(1), S("s"), S(":"), S("{"), S("k"), S(":"), S("v"), S("}")});
    // The first atom is the key and the rest is the text of a dictionary to put under it, so the
    // value 2 is reached as t::u.
    send(x, "setparse", {S("t"), S("u"), S(":"), L(2)});
    out();
    send(x, "get", {S("s::k")});
    send(x, "get", {S("t::u")});
    send(x, "get", {S("a")});
    EXPECT_EQ(out(), (objtest::Log{"o1 s::k v", "o1 t::u 2", "o1 a 1"}));
    // A single dictionary value goes out by name.
    send(x, "get", {S("s")});
    objtest::Log got = out();
    ASSERT_EQ(got.size(), 1u);
    // rfind() with position 0 tests for a prefix. The nested dictionary's name is generated, so
    // only its leading u can be compared.
    EXPECT_EQ(got[0].rfind("o1 s dictionary u", 0), 0u) << got[0];
}

TEST_F(Dict, FilesFollowTheSuffixRule)
{
    const std::string base = kivtest::sandbox() + "/dict_files_";
    object *x = made("dict", {S("dt_files")});
    send(x, "set", {S("k"), L(7)});
    // The name has no suffix, so the file on disk is foo.json. Reading "foo" back into y below
    // finds the same file by the same rule.
    send(x, "write", {S((base + "foo").c_str())});
    std::ifstream written(base + "foo.json");
    ASSERT_TRUE(written.good());
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find("\"k\""), std::string::npos);

    object *y = made("dict", {S("dt_files_back")});
    send(y, "read", {S((base + "foo").c_str())});
    out();
    send(y, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k 7"}));

    // "readany" reads the name exactly: there is no file named foo.
    send(y, "readany", {S((base + "foo").c_str())});
    EXPECT_EQ(posts.texts(), (std::vector<std::string>{"file not found: " + base + "foo"}));
    posts.clear();

    // A malformed file leaves the dictionary as it was.
    std::ofstream(base + "bad.json") << "{ \"k\" : ";
    // The temporary stream above closes at the end of its own statement, so the broken text is
    // already on disk when "read" opens the file.
    send(y, "read", {S((base + "bad").c_str())});
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0].rfind("cannot read dictionary: ", 0), 0u);
    send(y, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k 7"}));
    posts.clear();

    // A read-only target keeps its bytes.
    ::chmod((base + "foo.json").c_str(), 0444);
    // The value changes first so that a write that got through would alter the bytes. Without this
    // step, an overwritten file could look just like a preserved one.
    send(x, "set", {S("k"), L(8)});
    send(x, "write", {S((base + "foo").c_str())});
    std::ifstream again(base + "foo.json");
    std::stringstream kept;
    kept << again.rdbuf();
    EXPECT_EQ(kept.str(), text.str());
    EXPECT_FALSE(posts.texts().empty());
    ::chmod((base + "foo.json").c_str(), 0644);

    // "writeagain" goes to the last file written.
    send(x, "write", {S((base + "again.json").c_str())});
    // The file again.json was written while k was 8. Finding a 9 in it shows that "writeagain"
    // went to that file with the new value.
    send(x, "set", {S("k"), L(9)});
    send(x, "writeagain");
    std::ifstream last(base + "again.json");
    std::stringstream lt;
    lt << last.rdbuf();
    EXPECT_NE(lt.str().find('9'), std::string::npos);

    // The suffix is added inside the caller's buffer, which can make the name longer, as when
    // foo.txt becomes foo.txt.json. The buffer therefore has the full path size and is refilled
    // for each row.
    char name[KIV_PATH_BUFSIZE];
    // With type 0, .yml and .yaml are kept and other names gain .json, even after another suffix.
    // A nonzero type can change that: with 0x4A534F4E foo.yml becomes foo.yml.json, with
    // 0x59414D4C foo becomes foo.yaml, and with 0x44494354 foo.any stays as it is.
    struct Row {
        const char *in;
        uint32_t type;
        const char *out;
    } rows[] = {
        {"foo", 0, "foo.json"},      {"foo.yml", 0, "foo.yml"},   {"foo.yaml", 0, "foo.yaml"},
        {"foo.txt", 0, "foo.txt.json"}, {"foo", 0x4A534F4E, "foo.json"}, {"foo.yml", 0x4A534F4E, "foo.yml.json"},
        {"foo", 0x59414D4C, "foo.yaml"}, {"foo.any", 0x44494354, "foo.any"},
    };
    for (const Row &r : rows) {
        std::snprintf(name, sizeof name, "%s", r.in);
        // The type is passed by pointer, so the call gets a local copy and the const row stays
        // untouched.
        uint32_t type = r.type;
        dictobj_enforce_filesuffix(name, &type);
        EXPECT_STREQ(name, r.out) << r.in;
    }
}

TEST_F(Dict, EmbedSavesDataInTheBoxDictionary)
{
    object *x = made("dict", {S("dt_embed")});
    send(x, "set", {S("k"), L(3)});
    _dictionary *box = dictionary_new();
    // With "embed" off, saving must leave no "data" entry. The same box dictionary is used again
    // with "embed" on, so the entry found then can only come from the second call.
    object_method(x, gensym("appendtodictionary"), box);
    EXPECT_FALSE(dictionary_hasentry(box, gensym("data")));
    object_attr_setlong(x, gensym("embed"), 1);
    object_method(x, gensym("appendtodictionary"), box);
    object *data = nullptr;
    ASSERT_EQ(dictionary_getdictionary(box, gensym("data"), &data), 0);
    // Made while the box dictionary is bound to "#D", a dict takes "data".
    void *saved = gensym("#D")->thing;
    gensym("#D")->thing = box;
    // The new object has a different name on purpose. With the same name it would share x's
    // dictionary, and getting k would prove nothing about restoring from "data".
    object *y = made("dict", {S("dt_embed_restored")});
    // The binding of "#D" is global, so it goes back at once; otherwise objects made later would
    // also find this box dictionary.
    gensym("#D")->thing = saved;
    send(y, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k 3"}));
    object_free(box);
}

// There is no fixture here, so the test initialises the classes itself and frees both objects at
// the end. The two objects have one name and so work on one dictionary from two threads.
TEST(DictThreadTest, AWorkerSetsWhileTheMainThreadReads)
{
    objtest::init_classes();
    atom name = S("dt_threads");
    object *writer = static_cast<object *>(object_new_typed(gensym("box"), gensym("dict"), 1, &name));
    object *reader = static_cast<object *>(object_new_typed(gensym("box"), gensym("dict"), 1, &name));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    std::thread worker([writer] {
        for (int i = 0; i < 300; i++) {
            // The first atom is the key and the two others are the values, so k always holds an
            // array of two. The length check after the join depends on this.
            atom av[3] = {S("k"), L(i), L(i)};
            object_method_typed(writer, gensym("set"), 3, av, nullptr);
            atom n = S("n::m");
            atom bv[2] = {n, L(i)};
            // "replace" creates the parent n on its first pass, so nested dictionaries change too
            // while the main thread lists the keys.
            object_method_typed(writer, gensym("replace"), 2, bv, nullptr);
        }
    });
    for (int i = 0; i < 300; i++) {
        atom k = S("k");
        // The answers are ignored because they depend on timing: the reader may run before the
        // worker has stored k. The loop is there to make reads overlap with writes.
        object_method_typed(reader, gensym("getsize"), 1, &k, nullptr);
        object_method_typed(reader, gensym("getkeys"), 0, nullptr, nullptr);
    }
    // The worker must be finished before the checks below, which reach into the dictionary
    // directly and not through messages.
    worker.join();
    atom_long n = 0;
    atom *av = nullptr;
    _dictionary *d = reinterpret_cast<dictobj *>(reader)->dictionary;
    ASSERT_EQ(dictionary_getatoms(d, gensym("k"), &n, &av), 0);
    EXPECT_EQ(n, 2);
    freeobject(writer);
    freeobject(reader);
}

} // namespace

namespace {

class Dictwrap : public objtest::Objects {
protected:
    // A dictwrap lives in the "nobox" namespace, while a dict is made in "box". The object is
    // given to keep(), so a test does not free it itself.
    object *wrap(const char *name)
    {
        atom a = S(name);
        return keep(object_new_typed(gensym("nobox"), gensym("dictwrap"), 1, &a));
    }
    // Returns the method's error code, 0 for success, and leaves the answer in rv. The atoms are
    // taken by value because the call needs a pointer to atoms it may change.
    long call(object *w, const char *sel, std::vector<atom> av, atom *rv)
    {
        return object_method_typed(w, gensym(sel), static_cast<long>(av.size()), av.data(), rv);
    }
    kivtest::PostRecorder posts;
};

TEST_F(Dictwrap, AnswersThroughTheReturnAtom)
{
    object *w = wrap("dw_shared");
    object *d = made("dict", {S("dw_shared")});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(object_classname(w), gensym("dictwrap"));
    EXPECT_EQ(reinterpret_cast<dictobj *>(w)->name, gensym("dw_shared"));
    atom rv;
    atom_setlong(&rv, -7);
    ASSERT_EQ(call(w, "parse", {S("n"), S(":"), S("{"), S("k"), S(":"), L(1), S("}")}, &rv), 0);
    ASSERT_EQ(call(w, "set", {S("three"), L(1), L(2), L(3)}, &rv), 0);
    // The dict of the same name sees the wrapper's change.
    take();
    send(d, "get", {S("three")});
    EXPECT_EQ(take(), (objtest::Log{"o1 msg[three] 1 2 3"}));

    ASSERT_EQ(call(w, "get", {S("three")}, &rv), 0);
    ASSERT_EQ(rv.type, A_OBJ);
    EXPECT_EQ(object_classname(rv.value.obj), gensym("atomarray"));
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<_atomarray *>(rv.value.obj)), 3);
    // Several values come back as a new atomarray that belongs to the caller, so it is freed here.
    // The same goes for the array from "getkeys" below.
    object_free(rv.value.obj);
    atom_setlong(&rv, -7);
    // The valid indexes are 0 to 2. A range error shows up as the return code -1, so the caller
    // must check the code before using rv.
    EXPECT_EQ(call(w, "get", {S("three[3]")}, &rv), -1);

    // A nested dictionary comes back as a wrapper of an independent copy.
    ASSERT_EQ(call(w, "get", {S("n")}, &rv), 0);
    ASSERT_EQ(rv.type, A_OBJ);
    EXPECT_EQ(object_classname(rv.value.obj), gensym("dictwrap"));
    auto *copy = reinterpret_cast<dictobj *>(rv.value.obj);
    // The copy is changed to 99 and then freed. That n::k still reads 1 afterwards shows that
    // neither step touched the wrapped dictionary.
    dictionary_appendlong(copy->dictionary, gensym("k"), 99);
    freeobject(rv.value.obj);
    ASSERT_EQ(call(w, "get", {S("n::k")}, &rv), 0);
    EXPECT_EQ(rv.value.integer, 1);

    atom first, second;
    ASSERT_EQ(call(w, "stringify", {}, &first), 0);
    call(w, "set", {S("more"), L(1)}, &rv);
    ASSERT_EQ(call(w, "stringify", {}, &second), 0);
    // Both calls return the same string object, filled again with the current text. It is
    // therefore not freed here, and a caller who needs the old text must copy it before the next
    // "stringify".
    EXPECT_EQ(first.value.obj, second.value.obj);
    EXPECT_NE(std::string(string_getptr(reinterpret_cast<_string *>(second.value.obj))).find("more"),
              std::string::npos);

    ASSERT_EQ(call(w, "contains", {S("zz::yy::k")}, &rv), 0);
    EXPECT_EQ(rv.value.integer, 0);
    ASSERT_EQ(call(w, "contains", {S("n::k")}, &rv), 0);
    EXPECT_EQ(rv.value.integer, 1);
    EXPECT_TRUE(posts.texts().empty()) << "contains posts nothing";
    // A missing parent is not an error for "getsize": the call succeeds with 0, whereas "get" with
    // an index out of range returns -1.
    ASSERT_EQ(call(w, "getsize", {S("zz::k")}, &rv), 0);
    EXPECT_EQ(rv.value.integer, 0);
    ASSERT_EQ(call(w, "gettype", {S("n")}, &rv), 0);
    EXPECT_EQ(rv.value.sym, gensym("dictionary"));
    ASSERT_EQ(call(w, "getkeys", {L(1)}, &rv), 0);
    // The three keys are n from "parse", then three and more from the two "set" calls. Nested keys
    // such as n::k are not counted.
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<_atomarray *>(rv.value.obj)), 3);
    object_free(rv.value.obj);
}

} // namespace

namespace {

// The dictionary's text editor: Kiv's own (without a window here). What
// the editor shows is read and set through its own messages.
std::string editor_text(object *ed)
{
    // "gettext" allocates the text and hands it over, so it is copied into a string and freed
    // here. If the pointer stays null, the result is an empty string.
    char *text = nullptr;
    object_method(ed, gensym("gettext"), &text);
    std::string out = text ? text : "";
    if (text)
        sysmem_freeptr(text);
    return out;
}

void set_editor_text(object *ed, const std::string &text)
{
    object_method(ed, gensym("settext"), text.c_str(), gensym("utf-8"));
}

class DictEditor : public Dict {
protected:
    kivtest::HookGuard hooks;
};

TEST_F(DictEditor, TheEditorShowsJsonAndItsTextComesBack)
{
    // The hook is a plain function pointer, so its lambda cannot capture and reaches these
    // variables because they are static. The list outlives the test and is cleared for the case
    // that the test runs again in the same process.
    static std::vector<std::string> alerts;
    static long answer = 1;
    alerts.clear();
    g_kiv_hooks.alert_show = [](object *, const char *text, const char *, const char *, const char *,
                                const char *) -> long {
        alerts.emplace_back(text);
        return answer;
    };
    object *x = made("dict", {S("de_edit")});
    auto &modified = listen(x);
    send(x, "set", {S("k"), L(1)});
    send(x, "edit");
    object *editor = reinterpret_cast<dictobj *>(x)->editor;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(object_classname(editor), gensym("jed"));
    EXPECT_NE(editor_text(editor).find("\"k\""), std::string::npos);
    EXPECT_EQ(object_attr_getsym(editor, gensym("title")), gensym("Dictionary Editor"));
    send(x, "edit");
    EXPECT_EQ(reinterpret_cast<dictobj *>(x)->editor, editor) << "the open editor is shown again";

    short result = 0;
    set_editor_text(editor, "{ \"k\" : 2 }");
    // The answer comes back through result: 3 when the text was parsed and taken over, or when the
    // user discards it, and 4 when the user chooses to go back to the text.
    object_method(x, gensym("okclose"), nullptr, &result);
    EXPECT_EQ(result, 3);
    take();
    send(x, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k 2"}));

    set_editor_text(editor, "{ \"k\" : ");
    answer = 1; // "Stop and Fix Problem"
    object_method(x, gensym("okclose"), nullptr, &result);
    EXPECT_EQ(result, 4);
    answer = 3; // "Discard Changes and Continue"
    object_method(x, gensym("okclose"), nullptr, &result);
    EXPECT_EQ(result, 3);
    // There is one alert for each of the two attempts with broken text. The earlier text that
    // parsed raised none.
    EXPECT_EQ(alerts, (std::vector<std::string>{"Cannot Parse JSON: Please Fix The Errors",
                                                "Cannot Parse JSON: Please Fix The Errors"}));
    EXPECT_EQ(posts.texts().back(), "unable to parse dictionary from the editor window");
    send(x, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k 2"}));

    long before = modified;
    // Saved beforehand because "edclose" sets the editor field to null, and the test still has to
    // free the editor itself.
    object *ed = reinterpret_cast<dictobj *>(x)->editor;
    object_method(x, gensym("edclose"), nullptr, 0);
    EXPECT_EQ(reinterpret_cast<dictobj *>(x)->editor, nullptr);
    EXPECT_EQ(modified, before + 1);
    // Closing sends two notifications, one "modified", which the counter catches, and one
    // "editor_closed", which lands in this list.
    EXPECT_EQ(notices_, (std::vector<std::string>{"editor_closed"}));
    object_free(ed);
}

} // namespace

namespace {

// A stand-in for the outside YAML class: records the files it is asked
// for and reads every file as { "from" : "yaml" }.
std::vector<std::string> g_yaml_calls;

TEST_F(Dict, YamlNamesGoToTheYamlService)
{
    static kivclass *yaml = [] {
        // The constructor looks its class up by name because a lambda without captures cannot use
        // the local c. By the time an instance is made, the class has been registered.
        kivclass *c = class_new("yaml", kivtest::M(+[]() -> void * {
                                    return object_alloc(class_findbyname(gensym("nobox"), gensym("yaml")));
                                }),
                                nullptr, sizeof(object), nullptr, 0);
        // The dictionary is passed back through out and 0 means success. The file itself is never
        // opened, so what the dict ends up with depends only on this method's dictionary.
        class_addmethod(c, kivtest::M(+[](object *, const char *name, short, _dictionary **out) -> long {
                            g_yaml_calls.push_back(std::string("read ") + name);
                            *out = dictionary_new();
                            dictionary_appendsym(*out, gensym("from"), gensym("yaml"));
                            return 0;
                        }),
                        "dictionary_yamlread", A_CANT, 0);
        class_addmethod(c, kivtest::M(+[](object *, _dictionary *, const char *name, short) -> long {
                            g_yaml_calls.push_back(std::string("write ") + name);
                            return 0;
                        }),
                        "dictionary_yamlwrite", A_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    (void)yaml;
    g_yaml_calls.clear();
    const std::string base = kivtest::sandbox() + "/dict_yaml_";
    object *x = made("dict", {S("dt_yaml")});
    send(x, "write", {S((base + "foo.yml").c_str())});
    // The service gets the bare file name; the folder travels separately as the short argument.
    // That is why the sandbox path is missing from the recorded call.
    EXPECT_EQ(g_yaml_calls, (std::vector<std::string>{"write dict_yaml_foo.yml"}));
    struct stat st;
    EXPECT_NE(::stat((base + "foo.yml.json").c_str(), &st), 0) << "no JSON beside it";
    std::ofstream(base + "in.yaml") << "from: yaml\n";
    send(x, "read", {S((base + "in.yaml").c_str())});
    take();
    send(x, "get", {S("from")});
    // The value matches the text in the file, but it comes from the dictionary built in
    // "dictionary_yamlread". It shows that the dict takes over what the service returns.
    EXPECT_EQ(out(), (objtest::Log{"o1 from yaml"}));
    EXPECT_EQ(g_yaml_calls.back(), "read dict_yaml_in.yaml");
}

} // namespace

namespace {

void objtest_atom_text(const atom *a, char *buf, size_t size)
{
    kiv::objects::atom_text(a, buf, size);
}

// A stand-in coll: entries by name, shared by every coll of that name.
struct FakeColl {
    object ob;
    symbol *name;
};
// One list serves every FakeColl, whatever its name. The name only marks the lines in
// g_coll_stores, to show which coll was written to.
std::vector<std::pair<atom, std::vector<atom>>> g_coll_entries;
std::vector<std::string> g_coll_stores;

kivclass *fake_coll_class()
{
    static kivclass *k = [] {
        kivclass *c = class_new("coll", kivtest::M(+[](symbol *, long ac, atom *av) -> void * {
                                    auto *x = reinterpret_cast<FakeColl *>(
                                        object_alloc(class_findbyname(gensym("box"), gensym("coll"))));
                                    x->name = ac > 0 ? atom_getsym(av) : gensym("");
                                    return x;
                                }),
                                nullptr, sizeof(FakeColl), nullptr, A_GIMME, 0);
        // The caller asks for index 0, 1, 2 and so on until it gets -1. The values are not copied:
        // av points into g_coll_entries, so the list must not change while the caller uses them.
        class_addmethod(c, kivtest::M(+[](FakeColl *, long i, atom *key, long *ac, atom **av) -> long {
                            if (i < 0 || i >= static_cast<long>(g_coll_entries.size()))
                                return -1;
                            *key = g_coll_entries[i].first;
                            *ac = static_cast<long>(g_coll_entries[i].second.size());
                            *av = g_coll_entries[i].second.data();
                            return 0;
                        }),
                        "entries", A_CANT, 0);
        // Each call becomes one line made of the coll's name, the key and the values, for example
        // "dt_coll_data b 1 2".
        class_addmethod(c, kivtest::M(+[](FakeColl *x, symbol *, long ac, atom *av) {
                            std::string line = x->name->name;
                            for (long i = 0; i < ac; i++) {
                                char buf[64];
                                objtest_atom_text(&av[i], buf, sizeof buf);
                                line += std::string(" ") + buf;
                            }
                            g_coll_stores.push_back(line);
                        }),
                        "store", A_GIMME, 0);
        class_addattr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(FakeColl, name))));
        class_register(gensym("box"), c);
        return c;
    }();
    return k;
}

TEST_F(Dict, CollEntriesComeInAndKeysGoOut)
{
    fake_coll_class();
    // One entry for each kind of key: symbol, integer and float. The expected results keep the
    // first two, with 7 as the key "7", and skip the entry under 1.5.
    g_coll_entries = {{S("b"), {L(1), L(2)}}, {L(7), {S("seven")}}, {F(1.5), {L(0)}}};
    g_coll_stores.clear();
    object *x = made("dict", {S("dt_coll")});
    send(x, "set", {S("b"), L(0)});
    send(x, "set", {S("a"), S("first")});

    atom arg = S("dt_coll_data");
    object *coll = keep(object_new_typed(gensym("box"), gensym("coll"), 1, &arg));
    // The dict finds a coll through the object bound to its name's symbol. This class does not
    // bind itself, so the test does it here and undoes it after the push.
    gensym("dt_coll_data")->thing = coll;
    send(x, "pull_from_coll", {S("dt_coll_data")});
    take();
    send(x, "getkeys");
    send(x, "get", {S("b")});
    send(x, "get", {L(7)});
    // The pulled b replaces the old value 0 and moves behind a, although it was set first. The key
    // a is not in the coll and is kept, so pulling merges and does not clear the dict.
    EXPECT_EQ(out(), (objtest::Log{"o2 a b 7", "o1 b 1 2", "o1 7 seven"}));

    send(x, "push_to_coll", {S("dt_coll_data")});
    EXPECT_EQ(g_coll_stores, (std::vector<std::string>{"dt_coll_data a first", "dt_coll_data b 1 2",
                                                       "dt_coll_data 7 seven"}));
    // Symbols outlive the test, so a binding left in place would later point at a freed object.
    gensym("dt_coll_data")->thing = nullptr;

    send(x, "pull_from_coll", {S("dt_coll_nothing")});
    // This name is bound, but to the dict itself, so it gives a different error from the name
    // above that is bound to nothing.
    gensym("dt_coll_other")->thing = x;
    send(x, "pull_from_coll", {S("dt_coll_other")});
    gensym("dt_coll_other")->thing = nullptr;
    EXPECT_EQ(posts.texts(), (std::vector<std::string>{"dt_coll_nothing is not an object reference",
                                                       "dt_coll_other is not a valid coll reference"}));
}

} // namespace

namespace {

// The platform dialogs, scripted: each records what it was shown and
// answers as the test says (cancel, or a file in a folder).
struct DialogScript {
    // 0 means that a file was chosen and anything else is a cancel. The default of 1 therefore
    // makes the dialogs cancel until a test says otherwise.
    short result = 1;
    pathid folder = 0;
    std::string chosen;
    int opens = 0;
    int saves = 0;
    std::string prompt;
    std::vector<uint32_t> types;
    std::string defaultname;
};
DialogScript g_dialogs;

class DictDialogs : public Dict {
protected:
    void SetUp() override
    {
        Dict::SetUp();
        // The script is global because the hooks are plain functions without captures. Resetting
        // it here keeps counts and answers from one test out of the next.
        g_dialogs = DialogScript{};
        g_kiv_hooks.jdialog_getfile = [](char *name, short *path, uint32_t *type, const uint32_t *, short,
                                         short, const char *, const char *) -> short {
            g_dialogs.opens++;
            if (g_dialogs.result == 0) {
                std::snprintf(name, KIV_PATH_BUFSIZE, "%s", g_dialogs.chosen.c_str());
                *path = g_dialogs.folder;
                *type = 0;
            }
            return g_dialogs.result;
        };
        g_kiv_hooks.jdialog_savefile = [](char *name, short *path, uint32_t *, const uint32_t *typelist,
                                          short count, short, const char *defaultname, const char *prompt,
                                          const char *, long) -> short {
            g_dialogs.saves++;
            g_dialogs.prompt = prompt ? prompt : "";
            // The list is copied because the pointer belongs to the caller and need not be valid
            // after the hook returns.
            g_dialogs.types.assign(typelist, typelist + count);
            g_dialogs.defaultname = defaultname ? defaultname : "";
            if (g_dialogs.result == 0) {
                std::snprintf(name, KIV_PATH_BUFSIZE, "%s", g_dialogs.chosen.c_str());
                *path = g_dialogs.folder;
            }
            return g_dialogs.result;
        };
        folder_ = kivtest::sandbox() + "/dict_dialogs";
        // files_written() is compared with an exact list, so leftovers from an earlier run have to
        // go first.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        g_dialogs.folder = kivtest::register_path(folder_);
        ASSERT_NE(g_dialogs.folder, 0);
    }
    std::vector<std::string> files_written()
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(folder_))
            names.push_back(e.path().filename().string());
        // A directory is read in no particular order, so the names are sorted to make the
        // comparison stable.
        std::sort(names.begin(), names.end());
        return names;
    }
    kivtest::HookGuard hooks;
    std::string folder_;
};

TEST_F(DictDialogs, ACancelledDialogWritesAndReadsNothing)
{
    object *x = made("dict", {S("dd_cancel")});
    send(x, "set", {S("k"), L(1)});
    // An empty symbol counts as no name, so both forms ask. Two selectors with two forms make four
    // dialogs, and "writeagain" below makes the fifth.
    for (const char *sel : {"write", "export"}) {
        send(x, sel);
        send(x, sel, {S("")});
    }
    // Nothing was written, so "writeagain" has no file and asks again.
    send(x, "writeagain");
    EXPECT_EQ(g_dialogs.saves, 5);
    EXPECT_EQ(g_dialogs.prompt, "Export as file...");
    EXPECT_EQ(g_dialogs.types, (std::vector<uint32_t>{0x44494354, 0x4A534F4E, 0x59414D4C}));
    EXPECT_EQ(g_dialogs.defaultname, "");
    EXPECT_TRUE(files_written().empty());
    // A cancelled dialog must not be remembered as the last file, or "writeagain" would write
    // there without asking.
    EXPECT_EQ(reinterpret_cast<dictobj *>(x)->lastfile, nullptr);

    for (const char *sel : {"read", "import", "readany"})
        send(x, sel);
    EXPECT_EQ(g_dialogs.opens, 3);
    take();
    send(x, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k 1"}));
    EXPECT_TRUE(posts.texts().empty());
}

TEST_F(DictDialogs, APlaceChosenInTheDialogIsWrittenAndReadBack)
{
    object *x = made("dict", {S("dd_chosen")});
    send(x, "set", {S("k"), L(2)});
    g_dialogs.result = 0;
    // The chosen name has no suffix and still ends up as picked.json, so the suffix rule also
    // applies to names from the dialog. The last file is remembered with its folder and the added
    // suffix.
    g_dialogs.chosen = "picked";
    send(x, "write");
    EXPECT_EQ(files_written(), (std::vector<std::string>{"picked.json"}));
    EXPECT_EQ(std::string(reinterpret_cast<dictobj *>(x)->lastfile->name), folder_ + "/picked.json");
    // "writeagain" goes there without asking.
    send(x, "set", {S("k"), L(3)});
    send(x, "writeagain");
    // The count is still 1 after two writes, so only the first one opened a dialog. The value 3
    // read back by y shows that the second write reached the same file.
    EXPECT_EQ(g_dialogs.saves, 1);

    object *y = made("dict", {S("dd_chosen_back")});
    g_dialogs.chosen = "picked.json";
    send(y, "read");
    EXPECT_EQ(g_dialogs.opens, 1);
    take();
    send(y, "get", {S("k")});
    EXPECT_EQ(out(), (objtest::Log{"o1 k 3"}));
}

} // namespace

namespace {

class DictwrapNames : public Dictwrap {
protected:
    object *wrap_with(std::vector<atom> args)
    {
        return keep(object_new_typed(gensym("nobox"), gensym("dictwrap"), static_cast<long>(args.size()),
                                     args.data()));
    }
    static symbol *name_of(object *w) { return reinterpret_cast<dictobj *>(w)->name; }
    static _dictionary *dict_of(object *w) { return reinterpret_cast<dictobj *>(w)->dictionary; }
    static bool registered(symbol *name)
    {
        // The lookup takes a reference, which must be given back. Otherwise the check itself would
        // keep the dictionary alive, and the later tests for names that are gone would fail.
        _dictionary *d = dictobj_findregistered_retain(name);
        if (d)
            dictobj_release(d);
        return d != nullptr;
    }
    static bool is_unique(symbol *s)
    {
        const std::string n = s->name;
        // A generated name is a u followed by nine digits, ten characters in all, such as
        // u123456789.
        return n.size() == 10 && n[0] == 'u' &&
               std::all_of(n.begin() + 1, n.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    // Makes its own wrapper to send the message from, so "dwn_lister" is itself among the
    // registered names. The names are copied into strings before the returned array is freed.
    std::vector<std::string> names(long all)
    {
        object *w = wrap("dwn_lister");
        atom rv, n = L(all);
        EXPECT_EQ(object_method_typed(w, gensym("getnames"), 1, &n, &rv), 0);
        std::vector<std::string> out;
        auto *arr = reinterpret_cast<_atomarray *>(rv.value.obj);
        for (atom_long i = 0; i < atomarray_getsize(arr); i++) {
            atom a;
            atomarray_getindex(arr, i, &a);
            out.emplace_back(atom_getsym(&a)->name);
        }
        object_free(rv.value.obj);
        return out;
    }
};

TEST_F(DictwrapNames, CreationArgumentsChooseTheDictionary)
{
    object *none = wrap_with({});
    EXPECT_TRUE(is_unique(name_of(none))) << name_of(none)->name;
    EXPECT_TRUE(registered(name_of(none)));

    object *shared = wrap("dwn_shared");
    object *again = wrap("dwn_shared");
    EXPECT_EQ(dict_of(shared), dict_of(again));

    // The text of a string object names it as a symbol would.
    _string *text = string_new("dwn_shared");
    object *by_string = wrap_with({O(text)});
    EXPECT_EQ(name_of(by_string), gensym("dwn_shared"));
    EXPECT_EQ(dict_of(by_string), dict_of(shared));
    object_free(text);

    // A registered dictionary is shared under its name; one that is not
    // gives a new, empty dictionary under a unique name.
    object *by_dict = wrap_with({O(dict_of(shared))});
    EXPECT_EQ(name_of(by_dict), gensym("dwn_shared"));
    _dictionary *loose = dictionary_new();
    dictionary_appendlong(loose, gensym("k"), 1);
    // The dictionary was never registered, so it is neither shared nor copied: the wrapper starts
    // with no entries although loose holds one.
    object *by_loose = wrap_with({O(loose)});
    EXPECT_TRUE(is_unique(name_of(by_loose)));
    EXPECT_NE(dict_of(by_loose), loose);
    EXPECT_EQ(dictionary_getentrycount(dict_of(by_loose)), 0);
    object_free(loose);

    // "@name" wins over the leading name.
    object *attr = wrap_with({S("dwn_lead"), S("@name"), S("dwn_attr")});
    EXPECT_EQ(name_of(attr), gensym("dwn_attr"));
}

TEST_F(DictwrapNames, RenamingTakesTheOtherDictionaryAndLetsTheOldGo)
{
    object *w = wrap("dwn_old");
    atom rv;
    // The temporary vector lives until the end of the full statement, so the pointer from data()
    // is valid for the whole call.
    object_method_typed(w, gensym("set"), 2, std::vector<atom>{S("k"), L(1)}.data(), &rv);
    object *keeper = wrap("dwn_kept");
    object_method_typed(keeper, gensym("set"), 2, std::vector<atom>{S("k"), L(2)}.data(), &rv);

    // The same name changes nothing.
    _dictionary *before = dict_of(w);
    object_attr_setsym(w, gensym("name"), gensym("dwn_old"));
    EXPECT_EQ(dict_of(w), before);

    // To a name in use: its dictionary, values and all; the old one had no
    // other holder and is gone.
    object_attr_setsym(w, gensym("name"), gensym("dwn_kept"));
    EXPECT_EQ(dict_of(w), dict_of(keeper));
    ASSERT_EQ(object_method_typed(w, gensym("get"), 1, std::vector<atom>{S("k")}.data(), &rv), 0);
    EXPECT_EQ(rv.value.integer, 2);
    // The name disappears with its last holder: w was the only object using dwn_old. In contrast,
    // dwn_kept stays registered below when w leaves it, because keeper still holds it.
    EXPECT_FALSE(registered(gensym("dwn_old")));

    // To a new name: a new empty dictionary, the shared one stays with its
    // other holder.
    object_attr_setsym(w, gensym("name"), gensym("dwn_new"));
    EXPECT_TRUE(registered(gensym("dwn_new")));
    EXPECT_EQ(dictionary_getentrycount(dict_of(w)), 0);
    EXPECT_TRUE(registered(gensym("dwn_kept")));

    // An empty name gives a unique one.
    object_attr_setsym(w, gensym("name"), gensym(""));
    EXPECT_TRUE(is_unique(name_of(w)));
    EXPECT_FALSE(registered(gensym("dwn_new")));
}

TEST_F(DictwrapNames, GetnamesHidesUniqueNamesUnlessAsked)
{
    object *anonymous = wrap_with({});
    wrap("dwn_listed");
    // Copied into a string so that it can be compared with the listed names by content and not by
    // pointer.
    const std::string unique = name_of(anonymous)->name;
    std::vector<std::string> shown = names(0);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "dwn_listed"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), unique), shown.end());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    std::vector<std::string> all = names(1);
    EXPECT_NE(std::find(all.begin(), all.end(), unique), all.end());
}

} // namespace
