// The object box, the placeholders and the object maker, driven headless:
// patcher files loaded through the real loader, boxes made from box
// dictionaries, and the maker reached by name.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/jbogus.h"
#include "box/jnewobj.h"
#include "files/loader.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object_internal.h"
#include "kernel/scheduler.h"
#include "objects/maker.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_devices.h"
#include "web/jweb.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_boxes.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;

// ---------------------------------------------------------- test classes

// A fake "table" (the real one is not part of Kiv): records its arguments.
struct FakeTable {
    object ob;
    long argc;
    // The value of the first argument, or -1 when there was none, so that a call without arguments
    // can be told from one with 0.
    atom_long first;
};
kivclass *s_table = nullptr;

// The name it was called by is ignored, so "table" and "vtable" leave the same record when their
// arguments agree. MakerVtableIsTable depends on that.
void *table_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<FakeTable *>(object_alloc(s_table));
    x->argc = argc;
    x->first = argc > 0 ? atom_getlong(argv) : -1;
    return x;
}

// An interface class whose constructor keeps a copy of the dictionary it
// was made from.
struct PairBox {
    // The box has to come first: the code casts between PairBox, _jbox and object pointers, which
    // works only when they share one address.
    _jbox box;
    atom_long pair[2];
};
kivclass *s_pair = nullptr;
_dictionary *g_pair_dict = nullptr;

// Expects the box dictionary as its first atom and reads it before anything else, without looking
// at argc. The clone is made before jbox_new and the attributes run, so it shows what the caller
// handed over. The earlier clone is freed here, the last one in the fixture's TearDown. Attributes
// are read after jbox_new has set up the box, and jbox_ready comes last, once they have their
// values.
void *pair_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<PairBox *>(object_alloc(s_pair));
    if (g_pair_dict)
        object_free(g_pair_dict);
    g_pair_dict = dictionary_clone(static_cast<_dictionary *>(atom_getobj(argv)));
    jbox_new(&x->box, 0, argc, argv);
    attr_dictionary_process(&x->box.b_ob, static_cast<_dictionary *>(atom_getobj(argv)));
    jbox_ready(&x->box);
    return x;
}

void pair_free(PairBox *x)
{
    jbox_free(&x->box);
}

// A box class (not interface) whose constructor makes an object of an
// interface class that no "box" lookup finds: the object box retries once.
struct Plain {
    object ob;
};
kivclass *s_sneaky = nullptr;
kivclass *s_hidden_ui = nullptr;
int g_sneaky_made = 0;

// Counts each construction and returns an object of a class other than its own, one flagged as
// interface but registered under "nobox" rather than "box". The count shows whether the text was
// evaluated again after that result.
void *sneaky_new(symbol *, long, atom *)
{
    g_sneaky_made++;
    return object_alloc(s_hidden_ui);
}

void *hidden_ui_new(symbol *, long, atom *)
{
    return object_alloc(s_hidden_ui);
}

// An interface class with five qualifying message names (and some that do
// not qualify), and one with four.
void nothing(object *) {}
void nothing_long(object *, atom_long) {}
kivclass *s_five = nullptr;
kivclass *s_four = nullptr;

// Adds the first `names` entries of the list, so `names` must be from 0 to 5. The order of adding
// matters, since the expected texts list "bang,int,set,clear" in this order. "preset", "in1" and
// "ft2" are added to both classes and must not show up there. The constructor makes nothing and
// the class is not registered: AssistanceTexts allocates its boxes from the returned class
// directly.
kivclass *assist_class(const char *name, int names)
{
    kivclass *c = class_new(name, kivtest::M(+[](symbol *, long argc, atom *argv) -> void * {
                                (void)argc;
                                (void)argv;
                                return nullptr;
                            }),
                            nullptr, sizeof(btest::TestBox), nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, kivtest::M(nothing), "preset", 0);
    class_addmethod(c, kivtest::M(nothing_long), "in1", A_LONG, 0);
    class_addmethod(c, kivtest::M(nothing_long), "ft2", A_FLOAT, 0);
    const char *all[] = {"bang", "int", "set", "clear", "reset"};
    for (int i = 0; i < names; i++)
        class_addmethod(c, kivtest::M(nothing), all[i], 0);
    return c;
}

// An object with a saved attribute "level" (default 0) and an attribute
// "mode" whose own attributes are restored from "saved_attribute_attributes".
struct AttrObj {
    object ob;
    // Holds the object's store; class_obexoffset_set in register_test_classes tells the kernel
    // where this field is.
    void *obex;
    atom_long level;
    atom_long mode;
};
kivclass *s_attrobj = nullptr;

// Starting "level" at 0 matches the "default" given to the attribute at registration.
// ObjectAttributesAreSavedOffDefaultAndRestored needs this, because it expects a fresh object to
// save no attributes.
void *attrobj_new(symbol *, long, atom *)
{
    auto *x = reinterpret_cast<AttrObj *>(object_alloc(s_attrobj));
    x->level = 0;
    x->mode = 0;
    return x;
}

// An object that saves itself as older text, into "save" and "save2": it
// keeps a weak reference to each buffer it is handed.
kivclass *s_saver = nullptr;
std::vector<weakref *> g_saver_buffers;

// Serves both "save" and "save2", so one save of the box adds two weak references. They do not
// keep the buffers alive, which is what lets the test see that the buffers are gone. Whoever
// empties g_saver_buffers must free the references first.
void saver_save(object *, binbuf *b)
{
    binbuf_vinsert(b, "ss", gensym("#N"), gensym("kivtestsaver"));
    g_saver_buffers.push_back(weakref_new(reinterpret_cast<object *>(b)));
}

// Runs in each SetUp but does its work once, with s_table as the mark that it has been done. The
// classes then stay for the rest of the run, because registering the same names again for each
// test would leave the static pointers and the registry out of step.
void register_test_classes()
{
    if (s_table)
        return;
    s_attrobj = class_new("kivtestattrobj", kivtest::M(attrobj_new), nullptr, sizeof(AttrObj),
                          nullptr, A_GIMME, 0);
    class_obexoffset_set(s_attrobj, offsetof(AttrObj, obex));
    class_addattr(s_attrobj, attr_offset_new("level", gensym("long"), 0, nullptr, nullptr,
                                             offsetof(AttrObj, level)));
    // "level" is marked to be saved and given a default of 0, so the box writes it only when it
    // differs. "mode" has neither, and is there to have its "label" changed from "plain".
    class_attr_addattr_parse(s_attrobj, "level", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(s_attrobj, "level", "default", gensym("long"), 0, "0");
    class_addattr(s_attrobj, attr_offset_new("mode", gensym("long"), 0, nullptr, nullptr,
                                             offsetof(AttrObj, mode)));
    class_attr_addattr_parse(s_attrobj, "mode", "label", gensym("symbol"), 0, "plain");
    class_register(gensym("box"), s_attrobj);
    s_table = class_new("table", kivtest::M(table_new), nullptr, sizeof(FakeTable), nullptr,
                        A_GIMME, 0);
    class_register(gensym("box"), s_table);
    s_pair = class_new("kivtestpair", kivtest::M(pair_new), kivtest::M(pair_free),
                       sizeof(PairBox), nullptr, A_GIMME, 0);
    s_pair->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_pair, 0);
    class_addattr(s_pair, attr_offset_array_new("pair", gensym("long"), 2, 0, nullptr, nullptr, 0,
                                                offsetof(PairBox, pair)));
    class_register(gensym("box"), s_pair);
    s_hidden_ui = class_new("kivtesthiddenui", kivtest::M(hidden_ui_new), nullptr, sizeof(Plain),
                            nullptr, A_GIMME, 0);
    // The interface flag together with the "nobox" registration is the point of this class: the
    // object box sees an interface object but finds no class of that name under "box".
    s_hidden_ui->flags |= CLASS_FLAG_UI;
    class_register(gensym("nobox"), s_hidden_ui);
    s_sneaky = class_new("kivtestsneaky", kivtest::M(sneaky_new), nullptr, sizeof(Plain),
                         nullptr, A_GIMME, 0);
    class_register(gensym("box"), s_sneaky);
    s_saver = class_new("kivtestsaver", kivtest::M(+[](symbol *, long, atom *) -> void * {
                            return object_alloc(s_saver);
                        }),
                        nullptr, sizeof(Plain), nullptr, A_GIMME, 0);
    class_addmethod(s_saver, kivtest::M(saver_save), "save", A_CANT, 0);
    class_addmethod(s_saver, kivtest::M(saver_save), "save2", A_CANT, 0);
    class_register(gensym("box"), s_saver);
    s_five = assist_class("kivtestassistfive", 5);
    s_four = assist_class("kivtestassistfour", 4);
}

// ---------------------------------------------------------- the fixture

class NewobjTest : public BoxTest {
protected:
    // The folder is emptied for each test, so a file left by another test cannot be loaded by
    // mistake. It has to exist before it is registered as a path. jnewobj_class is checked early
    // because the tests here depend on the object box being set up.
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_NE(jnewobj_class(), nullptr) << "start-up did not set up the object box";
        kivtest::register_patcher_test_classes();
        register_test_classes();
        folder_ = kivtest::sandbox() + "/newobj";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        if (g_pair_dict) {
            object_free(g_pair_dict);
            g_pair_dict = nullptr;
        }
        BoxTest::TearDown();
    }

    std::string at(const std::string &name) { return folder_ + "/" + name; }

    // Writes the patcher JSON text and loads it through the loader.
    _jpatcher *load(const std::string &name, const std::string &json)
    {
        // The stream is a temporary, destroyed at the end of this statement, which flushes and
        // closes the file before the loader opens it. Binary mode keeps the bytes as given, which
        // the tests that compare saved files need.
        std::ofstream(at(name), std::ios::binary) << json;
        object *loaded = fileload(name.c_str(), path_);
        return loaded ? keep(reinterpret_cast<_jpatcher *>(loaded)) : nullptr;
    }
    // Saves into the fixture's folder and reads the bytes back, so the result can be compared as
    // text or given to load() under a new name. A failed save is recorded but does not stop the
    // test, which then goes on with whatever the file holds.
    std::string save(_jpatcher *p, const std::string &name)
    {
        EXPECT_EQ(jpatcher_saveto(p, nullptr, name.c_str(), static_cast<short>(path_), 0), 0);
        return kivtest::read_file(at(name));
    }
    _jbox *box(_jpatcher *p, const char *id)
    {
        return jpatcher_getboxfromid(p, gensym(id));
    }
    // An object box made from its text in the fixture's patcher.
    _jbox *newobj(const std::string &text, const std::string &extra = "")
    {
        // The text is pasted into the JSON as it is, so a quote or a backslash in it would have to
        // arrive already escaped. `extra` goes behind the text's closing quote and must begin with
        // its own comma, as in `, "noeval": 1`. The position 10, 20 is checked again in
        // ACaseDifferentInterfaceNameReplacesTheBox.
        std::string json = R"({"kivclass": "newobj", "patching_rect": [10.0, 20.0, 60.0, 22.0],
                              "text": ")" + text + "\"" + extra + "}";
        return make(json.c_str(), nullptr, "newobj");
    }
    // Returns the texts of the rows of kind 1 in the order they were posted. Rows pile up over a
    // test, so one that looks at several boxes in turn calls posts_->clear() before each.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto &r : posts_->rows())
            if (r.kind == 1)
                out.push_back(r.text);
        return out;
    }

    std::string folder_;
    pathid path_ = 0;
};

// Wraps comma-separated boxes and cords in a whole patcher file.
// AFilesBoxDictionariesStayAsReadWhileTheBoxesTakeTheirDefaults cuts the "appversion" entry out of
// this text by searching for its first "},", so that entry must not gain a nested dictionary or
// move to the end.
std::string patcher_json(const std::string &boxes, const std::string &lines = "")
{
    return R"({"patcher": {"appversion": {"major": 1, "minor": 0, "revision": 0,
        "architecture": "x64", "modernui": 1}, "rect": [0.0, 0.0, 400.0, 300.0],
        "boxes": [)" +
           boxes + "], \"lines\": [" + lines + "]}}";
}

// Builds one entry for patcher_json. Id and text are not escaped. The y of 30 and the width of 60
// are checked by a later test, so they cannot be changed here alone; x can be set to keep boxes
// from lying on each other.
std::string obj(const char *id, const char *text, double x = 10.0)
{
    return std::string(R"({"box": {"kivclass": "newobj", "id": ")") + id +
           R"(", "patching_rect": [)" + std::to_string(x) + R"(, 30.0, 60.0, 22.0], "text": ")" +
           text + "\"}}";
}

// ---------------------------------------------------------- object boxes

TEST_F(NewobjTest, AnOperatorBoxMakesItsObjectAndShowsItsInletsAndOutlets)
{
    _jpatcher *p = load("plus.kivpat", patcher_json(obj("obj-1", "+ 5")));
    ASSERT_NE(p, nullptr);
    _jbox *b = box(p, "obj-1");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(object_classname(&b->b_ob)->name, "newobj");
    ASSERT_NE(b->b_firstin, nullptr);
    EXPECT_STREQ(object_classname(b->b_firstin)->name, "+");
    EXPECT_EQ(jbox_get_bogus(b), 0);
    EXPECT_EQ(jbox_numinlets(b), 2);
    EXPECT_EQ(jbox_numoutlets(b), 1);
    // The object belongs to its box.
    object *owner = nullptr;
    EXPECT_EQ(object_obex_lookup(b->b_firstin, gensym("#B"), &owner), 0);
    EXPECT_EQ(owner, &b->b_ob);
    EXPECT_TRUE(errors().empty());
}

// An object box keeps no store until something needs one: its patcher, its
// box, its style marks and its saved text layout (put off, one box with
// values of its own) answer alike with and without one, and a save is as
// it was.
TEST_F(NewobjTest, AnObjectBoxAnswersAlikeWithOrWithoutAStore)
{
    const std::string json = patcher_json(
        obj("obj-1", "+ 5") + "," +
        R"({"box": {"kivclass": "newobj", "id": "obj-2", "patching_rect": [200.0, 30.0, 60.0, 22.0],
            "text": "- 1", "fixwidth": 1, "linecount": 2}})");
    _jpatcher *p = load("boxes.kivpat", json);
    ASSERT_NE(p, nullptr);
    // Saved before anything is asked of the boxes, as the text that the save at the end of the
    // loop has to match byte for byte.
    const std::string saved = save(p, "boxes-saved.kivpat");
    for (const char *id : {"obj-1", "obj-2"}) {
        SCOPED_TRACE(id);
        _jbox *b = box(p, id);
        ASSERT_NE(b, nullptr);
        object *x = &b->b_ob;
        EXPECT_EQ(object_obex_get(x), nullptr) << "loading made no store";
        // Asks the same questions in the same order on each call, so that two whole lists can be
        // compared. Entries 0 and 1 say whether the box and the patcher were found, 2 and 3 are
        // the result and the pointer for the style marks, 4 and 5 are two inherited flags, and the
        // last says whether the text layout is still put off. The checks below rely on these
        // positions.
        auto answers = [&] {
            std::vector<long> out;
            object *found = nullptr;
            out.push_back(object_obex_lookup(x, gensym("#B"), &found) == 0 && found == x);
            out.push_back(object_obex_lookup(x, gensym("#P"), &found) == 0 && found == &p->p_ob);
            out.push_back(object_obex_lookup(x, gensym("inheritab"), &found));
            out.push_back(reinterpret_cast<long>(found));
            out.push_back(object_attr_getinherited(x, gensym("textcolor")));
            out.push_back(object_attr_getinherited(x, gensym("fontsize")));
            symbol *pending = nullptr;
            kiv::obex_own_attributes(x, nullptr, &pending);
            out.push_back(pending == gensym("boxtextinfo"));
            return out;
        };
        const std::vector<long> without = answers();
        EXPECT_EQ(without[0], 1);
        EXPECT_EQ(without[1], 1);
        EXPECT_NE(without[3], 0) << "the box has style marks";
        EXPECT_EQ(without.back(), 1);
        // Storing any value of its own gives the box a store; the mark itself means nothing. The
        // answers must then be the same, including the pointer to the style marks and the layout
        // still being put off.
        ASSERT_EQ(object_obex_storelong(x, gensym("kivtest_mark"), 1), 0);
        ASSERT_NE(object_obex_get(x), nullptr);
        EXPECT_EQ(answers(), without);
    }
    EXPECT_EQ(save(p, "boxes-again.kivpat"), saved);

    // Asked for, the layout put off is made from the box's own values, and
    // that gives the box its store.
    _jpatcher *q = load("boxes.kivpat", json);
    // A second patcher from the same file is needed because the boxes of the first now have
    // stores, and this part starts from boxes without one.
    ASSERT_NE(q, nullptr);
    // obj-1 gives neither "fixwidth" nor "linecount" in the file and comes out as 0, 1, 1. obj-2
    // gives 1 and 2, and these are its first two numbers, so the layout was made from the box's
    // own values and not from a default.
    for (const auto &[id, values] : {std::pair{"obj-1", std::vector<long>{0, 1, 1}},
                                     std::pair{"obj-2", std::vector<long>{1, 2, 1}}}) {
        SCOPED_TRACE(id);
        _jbox *fresh = box(q, id);
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(object_obex_get(&fresh->b_ob), nullptr);
        long ac = 0;
        atom *av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(&fresh->b_ob, gensym("boxtextinfo"), &ac, &av), 0);
        std::vector<long> got;
        for (long i = 0; i < ac; i++)
            got.push_back(static_cast<long>(atom_getlong(av + i)));
        // The values came back in memory allocated for the caller, because av was null when passed
        // in, so it is freed here.
        sysmem_freeptr(av);
        EXPECT_EQ(got, values);
        EXPECT_NE(object_obex_get(&fresh->b_ob), nullptr);
    }
}

// An operator keeps its patcher, box and scheduler aside until something
// else needs its store: every lookup answers as before, also once a value
// stored makes the store, and a save is as it was.
TEST_F(NewobjTest, AnOperatorFindsItsPatcherAndBoxWithOrWithoutAStore)
{
    const std::string json =
        patcher_json(obj("obj-1", "+ 5") + "," + obj("obj-2", "- 1", 200),
                     R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 1]}})");
    _jpatcher *p = load("pair.kivpat", json);
    ASSERT_NE(p, nullptr);
    const std::string saved = save(p, "pair-saved.kivpat");
    for (const char *id : {"obj-1", "obj-2"}) {
        SCOPED_TRACE(id);
        _jbox *b = box(p, id);
        ASSERT_NE(b, nullptr);
        object *o = jbox_get_object(&b->b_ob);
        ASSERT_NE(o, nullptr);
        // Stays null when the patcher has no scheduler of its own. The check below then compares
        // with what scheduler_fromobject finds for the patcher.
        object *own_scheduler = nullptr;
        object_obex_lookup(&p->p_ob, gensym("#S"), &own_scheduler);
        // The round without a store has to come first: the second round makes one on the same
        // object, and the test has no step that takes it away again.
        for (bool stored : {false, true}) {
            SCOPED_TRACE(stored ? "with a store" : "without a store");
            if (stored)
                ASSERT_EQ(object_obex_storelong(o, gensym("kivtest_mark"), 1), 0);
            EXPECT_EQ(object_obex_get(o) != nullptr, stored);
            object *found = nullptr;
            EXPECT_EQ(object_obex_lookup(o, gensym("#B"), &found), 0);
            EXPECT_EQ(found, &b->b_ob);
            EXPECT_EQ(object_obex_lookup(o, gensym("#P"), &found), 0);
            EXPECT_EQ(found, &p->p_ob);
            EXPECT_EQ(jbox_get_patcher(&b->b_ob), &p->p_ob);
            EXPECT_EQ(scheduler_fromobject(o), own_scheduler ? own_scheduler
                                                             : scheduler_fromobject(&p->p_ob));
            EXPECT_EQ(object_obex_lookup(o, gensym("attributes"), &found), 0);
            // The lookup reports success and yet gives null. `found` held the patcher from the
            // lookup above, so the null was written by this call and is not left over.
            EXPECT_EQ(found, nullptr);
        }
    }
    EXPECT_EQ(save(p, "pair-again.kivpat"), saved);
}

TEST_F(NewobjTest, AMisspeltClassGivesOneErrorAndAPlaceholderThatGrows)
{
    const std::string boxes = obj("obj-1", "kivtestnosuchclass 1 2") + "," + obj("obj-2", "+ 1", 200) +
                              "," + obj("obj-3", "+ 2", 300);
    // Counting from 0, the first cord goes into inlet 2 and the second comes out of outlet 1 of
    // the unknown object. The placeholder must have three inlets and two outlets to take them.
    const std::string lines =
        R"({"patchline": {"source": ["obj-2", 0], "destination": ["obj-1", 2]}},
           {"patchline": {"source": ["obj-1", 1], "destination": ["obj-3", 0]}})";
    _jpatcher *p = load("misspelt.kivpat", patcher_json(boxes, lines));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{"kivtestnosuchclass: No such object"});
    _jbox *b = box(p, "obj-1");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(jbox_get_bogus(b), 1);
    ASSERT_NE(b->b_firstin, nullptr);
    EXPECT_STREQ(object_classname(b->b_firstin)->name, "jbogus");
    // What the cord layer does for a cord into inlet 3 and out of outlet 2.
    EXPECT_NE(jbogus_makeinlet(b, 2), nullptr);
    EXPECT_NE(jbogus_makeoutlet(b, 1), nullptr);
    // Inlet index 2 needs three inlets and outlet index 1 needs two outlets. The file's cords
    // already asked for these same places, so the two calls above must find them there and not add
    // more.
    EXPECT_EQ(jbox_numinlets(b), 3);
    EXPECT_EQ(jbox_numoutlets(b), 2);
    // Messages are swallowed.
    object_method(b->b_firstin, gensym("int"), reinterpret_cast<void *>(3));
    // The name it posts under is its first word.
    symbol *name = nullptr;
    object_method(&b->b_ob, gensym("postname"), &name);
    EXPECT_EQ(name, gensym("kivtestnosuchclass"));
    char help[JBOGUS_HELPNAME_MAX + 1] = {0};
    jbogus_helpname(b->b_firstin, help);
    EXPECT_STREQ(help, "kivtestnosuchclass");
}

// A cord in a file may name any outlet or inlet of a placeholder: one past
// the limit is refused as out of range instead of growing the box (a large
// number kept the load busy for minutes).
TEST_F(NewobjTest, APlaceholderGrowsNoFurtherThanItsLimit)
{
    // Indexes count from 0, so the limit itself is the first index that is out of range. Using it
    // checks the exact edge and not merely some large number.
    const std::string past = std::to_string(JBOGUS_LETS_MAX);
    struct Case {
        const char *what;
        std::string line;
        const char *error;
    } cases[] = {
        {"outlet", R"({"patchline": {"source": ["obj-1", )" + past +
                       R"(], "destination": ["obj-2", 0]}})",
         "patchcord outlet out of range: deleting patchcord"},
        {"inlet", R"({"patchline": {"source": ["obj-2", 0], "destination": ["obj-1", )" + past +
                      "]}}",
         "patchcord inlet out of range: deleting patchcord"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        posts_->clear();
        _jpatcher *p = load("toomany.kivpat",
                            patcher_json(obj("obj-1", "kivtestnosuchclass") + "," +
                                             obj("obj-2", "+ 1", 200),
                                         c.line));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(errors(), (std::vector<std::string>{"kivtestnosuchclass: No such object",
                                                      c.error}));
        // The cord that could not be placed is dropped, while the boxes stay and the patcher still
        // loads. The next checks show that the placeholder did not grow part of the way before
        // refusing.
        EXPECT_EQ(jpatcher_getlinecount(p), 0);
        _jbox *b = box(p, "obj-1");
        ASSERT_NE(b, nullptr);
        EXPECT_LE(jbox_numinlets(b), 1);
        EXPECT_LE(jbox_numoutlets(b), 1);
        // The limit holds for direct calls too, not just for cords read from a file: null comes
        // back and nothing is made.
        EXPECT_EQ(jbogus_makeoutlet(b, JBOGUS_LETS_MAX), nullptr);
        EXPECT_EQ(jbogus_makeinlet(b, JBOGUS_LETS_MAX), nullptr);
    }
}

TEST_F(NewobjTest, TextsThatMakeNoObject)
{
    struct Case {
        const char *text;
        long bogus, inlets, outlets;
        std::vector<std::string> errors;
    };
    // Both kinds of text end up with a "jbogus" object inside, but they differ in the box. An
    // empty text is not an error: the box is not marked bogus and keeps one inlet and one outlet.
    // A comma or semicolon marks it bogus, leaves it without either and posts one error.
    const Case cases[] = {
        {"", 0, 1, 1, {}},
        {"+ 1, 2", 1, 0, 0, {"object box has comma or semicolon"}},
        {"+ 1; 2", 1, 0, 0, {"object box has comma or semicolon"}},
    };
    for (const Case &c : cases) {
        posts_->clear();
        _jbox *b = newobj(c.text);
        ASSERT_NE(b, nullptr) << c.text;
        EXPECT_EQ(jbox_get_bogus(b), c.bogus) << c.text;
        ASSERT_NE(b->b_firstin, nullptr) << c.text;
        EXPECT_STREQ(object_classname(b->b_firstin)->name, "jbogus") << c.text;
        EXPECT_EQ(jbox_numinlets(b), c.inlets) << c.text;
        EXPECT_EQ(jbox_numoutlets(b), c.outlets) << c.text;
        EXPECT_EQ(errors(), c.errors) << c.text;
        // Frees the box of this round before the next, so each text is tried in a patcher without
        // the boxes of the earlier ones.
        object_free(&b->b_ob);
    }
    // "noeval" never evaluates the text.
    posts_->clear();
    _jbox *b = newobj("kivtestnosuchclass", R"(, "noeval": 1)");
    ASSERT_NE(b, nullptr);
    // The name is the one that elsewhere gives "No such object". Here there is no error and no
    // bogus mark, and the box has one inlet, so the name was not looked up at all.
    EXPECT_EQ(jbox_get_bogus(b), 0);
    EXPECT_EQ(jbox_numinlets(b), 1);
    EXPECT_TRUE(errors().empty());
    object_free(&b->b_ob);
}

TEST_F(NewobjTest, AFileBoxAskingForTheNewestObjectTakesNoneThatBelongsElsewhere)
{
    // "donewobj" in a file's box: the newest object then is the patcher
    // being loaded (first box) or the box made before (second box), which
    // are not the box's to own.
    const std::string donewobj = R"({"box": {"kivclass": "newobj", "id": "obj-%", "donewobj": 1,
        "patching_rect": [10.0, 60.0, 60.0, 22.0], "text": "+ 2"}})";
    // The two copies differ only in their id: "%" becomes 1 in the first and 3 in the second. They
    // are placed before and after obj-2 below, so that a different object is the newest one when
    // each is made.
    std::string first = donewobj, second = donewobj;
    first.replace(first.find('%'), 1, "1");
    second.replace(second.find('%'), 1, "3");
    _jpatcher *p =
        load("donewobj.kivpat", patcher_json(first + "," + obj("obj-2", "+ 1") + "," + second));
    ASSERT_NE(p, nullptr);
    _jbox *plain = box(p, "obj-2");
    ASSERT_NE(plain, nullptr);
    for (const char *id : {"obj-1", "obj-3"}) {
        _jbox *b = box(p, id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_NE(b->b_firstin, &p->p_ob) << id;
        EXPECT_NE(b->b_firstin, &plain->b_ob) << id;
        EXPECT_EQ(jbox_get_bogus(b), 1) << id;
    }
    EXPECT_EQ(jpatcher_getboxcount(p), 3);
    // Saving walks through the boxes and the objects they hold, so it would go wrong if a box had
    // taken the patcher or another box as its own.
    save(p, "donewobj-saved.kivpat");

    // An object just made and held by no one is still taken.
    atom one;
    atom_setlong(&one, 1);
    // Must stand directly before the box is made, since any object created between the two would
    // be the newest one instead. From here on the box owns it, and the test does not free it.
    auto *fresh = static_cast<object *>(object_new_typed(gensym("box"), gensym("+"), 1, &one));
    ASSERT_NE(fresh, nullptr);
    _jbox *b = newobj("+ 1", R"(, "donewobj": 1)");
    ASSERT_NE(b, nullptr);
    // The very same pointer: the box took over the waiting object and did not make a second "+"
    // from its text.
    EXPECT_EQ(b->b_firstin, fresh);
    EXPECT_EQ(jbox_get_bogus(b), 0);
}

TEST_F(NewobjTest, ACaseDifferentInterfaceNameReplacesTheBox)
{
    _jbox *b = newobj("KivTestPair 5 @pair 7 8", R"(, "id": "obj-9", "varname": "keep")");
    // newobj asked for an object box, but what comes back is already the kivtestpair box that
    // replaced it. The id and the scripting name given for the first box have to be carried over
    // to it, as checked below.
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(object_classname(&b->b_ob)->name, "kivtestpair");
    ASSERT_NE(g_pair_dict, nullptr);
    symbol *cls = nullptr;
    EXPECT_EQ(dictionary_getsym(g_pair_dict, gensym("kivclass"), &cls), 0);
    EXPECT_EQ(cls, gensym("KivTestPair")); // as typed
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(g_pair_dict, gensym("pair"), &n, &av), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getlong(av), 7);
    EXPECT_EQ(atom_getlong(av + 1), 8);
    // "patching_position" holds the first two numbers of the "patching_rect" that newobj() writes,
    // 10 and 20.
    ASSERT_EQ(dictionary_getatoms(g_pair_dict, gensym("patching_position"), &n, &av), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getfloat(av), 10.0);
    EXPECT_EQ(atom_getfloat(av + 1), 20.0);
    EXPECT_EQ(b->b_id, gensym("obj-9"));
    EXPECT_EQ(b->b_varname, gensym("keep"));
    EXPECT_EQ(reinterpret_cast<PairBox *>(b)->pair[0], 7);
    // The number before the "@" word reached nothing (the old text is
    // carried whole as "boxtext").
    const char *boxtext = nullptr;
    ASSERT_EQ(dictionary_getstring(g_pair_dict, gensym("boxtext"), &boxtext), 0);
    EXPECT_STREQ(boxtext, "KivTestPair 5 @pair 7 8");
    // "boxtext" holds the typed words and so contains " 5" itself. It is taken out first so that
    // the search below can tell whether the stray number reached another entry. This changes only
    // the clone kept by pair_new.
    dictionary_deleteentry(g_pair_dict, gensym("boxtext"));
    std::string all = btest::to_json(g_pair_dict);
    EXPECT_EQ(all.find(" 5"), std::string::npos) << all;
    // The object box has been replaced and not joined by a second one, so the patcher still has a
    // single box.
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 1);
}

TEST_F(NewobjTest, AnInterfaceObjectWhoseClassStaysUnknownIsEvaluatedOnce)
{
    g_sneaky_made = 0;
    _jbox *b = newobj("kivtestsneaky");
    ASSERT_NE(b, nullptr);
    // The retry looks for the class again and must not run the constructor a second time. A
    // constructor may have effects of its own, so a count of 2 would mean that they happened
    // twice.
    EXPECT_EQ(g_sneaky_made, 1);
    EXPECT_STREQ(object_classname(&b->b_ob)->name, "newobj");
    EXPECT_EQ(jbox_get_bogus(b), 1);
    ASSERT_NE(b->b_firstin, nullptr);
    EXPECT_STREQ(object_classname(b->b_firstin)->name, "jbogus");
}

TEST_F(NewobjTest, ObjectAttributesAreSavedOffDefaultAndRestored)
{
    _jbox *b = newobj("kivtestattrobj");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->b_firstin, nullptr);
    // At its default nothing is written.
    _dictionary *d = BoxTest::save(b);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("saved_object_attributes")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("save")));
    object_attr_setlong(b->b_firstin, gensym("level"), 5);
    d = BoxTest::save(b);
    const std::string written = btest::to_json(d);
    _dictionary *saved = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("saved_object_attributes"),
                                       reinterpret_cast<object **>(&saved)),
              0)
        << written;
    atom_long level = 0;
    EXPECT_EQ(dictionary_getlong(saved, gensym("level"), &level), 0);
    EXPECT_EQ(level, 5);
    // Just "level" is there. "mode" was not marked to be saved, so it does not appear even though
    // it is an attribute of the same object.
    EXPECT_EQ(dictionary_getentrycount(saved), 1);

    // Read back, with an attribute of an attribute and a key naming none.
    _jbox *again = newobj("kivtestattrobj", R"(, "saved_object_attributes": {"level": 9},
        "saved_attribute_attributes": {"mode": {"label": "fancy"}, "nosuch": {"label": "x"}})");
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->b_firstin, nullptr);
    // 9 comes from "saved_object_attributes". It differs from both the default 0 and the 5 set on
    // the first box, so neither can pass for it.
    EXPECT_EQ(object_attr_getlong(again->b_firstin, gensym("level")), 9);
    object *mode = object_attr_get(again->b_firstin, gensym("mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(object_attr_getsym(mode, gensym("label")), gensym("fancy"));
    // The entry "nosuch" names no attribute of the object; it is passed over without a message.
    EXPECT_TRUE(errors().empty());
}

TEST_F(NewobjTest, TheBuffersAnObjectSavesIntoAreFreedAfterwards)
{
    _jbox *b = newobj("kivtestsaver");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->b_firstin, nullptr);
    // Emptied just before the save, so the two references counted below come from this save alone:
    // one for "save" and one for "save2".
    g_saver_buffers.clear();
    _dictionary *d = BoxTest::save(b);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("save")));
    EXPECT_TRUE(dictionary_hasentry(d, gensym("save2")));
    ASSERT_EQ(g_saver_buffers.size(), 2u);
    for (weakref *w : g_saver_buffers) {
        ASSERT_NE(w, nullptr);
        // A weak reference gives null once its object has been freed. The reference is an object
        // of its own and is freed here in either case.
        EXPECT_EQ(weakref_get(w), nullptr) << "a buffer outlived the save";
        weakref_free(w);
    }
    g_saver_buffers.clear();
}

TEST_F(NewobjTest, LegacyColorMessageTakesPaletteEntriesFromZero)
{
    _jbox *b = newobj("+ 1");
    ASSERT_NE(b, nullptr);
    // The values cover both ends of the range 0 to 15, the first one past it, a negative one and
    // the two extremes of the type. With the largest value, adding 1 before checking the range
    // would overflow.
    for (atom_long n : {atom_long(0), atom_long(3), atom_long(15), atom_long(16), atom_long(20),
                        atom_long(-1), atom_long(LLONG_MAX), atom_long(LLONG_MIN)}) {
        object_method(&b->b_ob, gensym("color"), reinterpret_cast<void *>(n));
        _jrgba want;
        // The message counts from 0 and the palette function from 1: 3 asks for entry 4 and 15 for
        // entry 16. Anything outside 0 to 15, such as 16 or -1, gives entry 1. The range is
        // checked before the 1 is added.
        set_jrgba_from_boxcolor_index(n >= 0 && n <= 15 ? static_cast<long>(n) + 1 : 1, &want);
        EXPECT_EQ(b->b_color.red, want.red) << n;
        EXPECT_EQ(b->b_color.green, want.green) << n;
        EXPECT_EQ(b->b_color.blue, want.blue) << n;
    }
}

// "bgcolor" is set through the colour setter: missing channels are filled
// in (alpha 1), and an older three-integer colour aliasing it reaches it.
TEST_F(NewobjTest, BackgroundColourTakesOneToFourNumbers)
{
    _jbox *b = newobj("+ 1");
    ASSERT_NE(b, nullptr);
    auto *x = reinterpret_cast<_jnewobj *>(b);
    struct Case {
        std::vector<double> in;
        _jrgba want;
    };
    // Missing colour channels become 0 and a missing alpha becomes 1. One number, 0.5, therefore
    // gives {0.5, 0, 0, 1}, and an empty list gives opaque black and is still accepted.
    for (const Case &c : {Case{{0.5}, {0.5, 0, 0, 1}}, Case{{}, {0, 0, 0, 1}},
                          Case{{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3, 1}},
                          Case{{0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}}}) {
        std::vector<atom> av(c.in.size());
        for (size_t i = 0; i < c.in.size(); i++)
            atom_setfloat(&av[i], c.in[i]);
        EXPECT_EQ(object_attr_setvalueof(&b->b_ob, gensym("bgcolor"), long(av.size()), av.data()),
                  0);
        EXPECT_EQ(jrgba_compare(&x->j_bgcolor, &c.want), 1) << c.in.size() << " numbers";
    }
    // A three-integer colour standing for "bgcolor", as older attributes do.
    object *attr = object_attr_get(&b->b_ob, gensym("bgcolor"));
    ASSERT_NE(attr, nullptr);
    atom rgb[3];
    atom_setlong(&rgb[0], 255);
    atom_setlong(&rgb[1], 128);
    atom_setlong(&rgb[2], 300);
    EXPECT_EQ(jgraphics_attr_setrgb_alias(&b->b_ob, attr, 3, rgb), 0);
    // The integers are divided by 255: 255 gives 1.0 and 128 about 0.502. 300 would be above 1 and
    // is held at 1.0. Three numbers carry no alpha, so it is 1.
    const _jrgba want{1.0, 128.0 / 255, 1.0, 1.0};
    EXPECT_EQ(jrgba_compare(&x->j_bgcolor, &want), 1);
}

TEST_F(NewobjTest, RetypingASubpatcherKeepsItAndItsContent)
{
    _jbox *b = newobj("p a");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->b_firstin, nullptr);
    EXPECT_STREQ(object_classname(b->b_firstin)->name, "jpatcher");
    object *sub = b->b_firstin;
    // A box inside the subpatcher makes the loss of its content visible. If the retyping built a
    // new patcher instead of keeping this one, the count below would be 0.
    _jbox *inner = make(R"({"kivclass": "newobj", "text": "+ 1"})",
                        reinterpret_cast<_jpatcher *>(sub), "newobj");
    ASSERT_NE(inner, nullptr);
    object_method(b->b_textfield, gensym("settext"), "p b");
    object_method(&b->b_ob, gensym("enter"));
    // The same pointer as before "enter": the subpatcher has been given its new text and not been
    // made again. The saved text below has to be the new one all the same.
    EXPECT_EQ(b->b_firstin, sub);
    EXPECT_EQ(jpatcher_getboxcount(reinterpret_cast<_jpatcher *>(sub)), 1);
    _dictionary *d = BoxTest::save(b);
    const char *text = nullptr;
    ASSERT_EQ(dictionary_getstring(d, gensym("text"), &text), 0);
    EXPECT_STREQ(text, "p b");
}

// The template is read by the subpatcher when templates exist; until then
// the test looks at the dictionary the subpatcher is made from.
std::string g_template_seen;
method g_patcher_new = nullptr;
// Starts from "(none)", which stays if the first argument is no dictionary or has no template
// entry. The name is copied before the real constructor is called with the same arguments, so
// subpatchers are made as usual.
void *patcher_new_spy(symbol *s, long argc, atom *argv)
{
    g_template_seen = "(none)";
    if (argc >= 1 && atom_gettype(argv) == A_OBJ) {
        symbol *t = nullptr;
        auto *d = static_cast<_dictionary *>(atom_getobj(argv));
        if (dictionary_getsym(d, gensym("newobj_subpatcher_template"), &t) == 0 && t)
            g_template_seen = t->name;
    }
    return kiv::fn_cast<void *(*)(symbol *, long, atom *)>(g_patcher_new)(s, argc, argv);
}

TEST_F(NewobjTest, ANewSubpatcherIsToldThePatchersTemplate)
{
    kivclass *c = class_findbyname(gensym("nobox"), gensym("jpatcher"));
    ASSERT_NE(c, nullptr);
    g_patcher_new = c->constructor.fn;
    c->constructor.fn = kiv::as_method(patcher_new_spy);
    // Puts the real constructor back when the test leaves its scope, also when a failed assertion
    // returns early. Without it, later tests would go on making their patchers through the spy.
    struct Restore {
        kivclass *c;
        ~Restore() { c->constructor.fn = g_patcher_new; }
    } restore{c};

    ASSERT_NE(newobj("p"), nullptr);
    EXPECT_EQ(g_template_seen, "(none)"); // no template set
    object_attr_setsym(&patcher_->p_ob, gensym("subpatcher_template"), gensym("grid: 2\\"));
    _jbox *b = newobj("p");
    ASSERT_NE(b, nullptr);
    // The name has a colon, a space and a backslash in it, so it arrives whole only if it is
    // handed over as a symbol and not parsed again as text.
    EXPECT_EQ(g_template_seen, "grid: 2\\");
    ASSERT_NE(b->b_firstin, nullptr);
    EXPECT_STREQ(object_classname(b->b_firstin)->name, "jpatcher");
}

// The patcher's "replace" is not built yet: this stand-in records what the
// object box hands it.
std::string g_replaced;
_jbox *g_replaced_box = nullptr;
// Turns the dictionary into text at once and keeps only that, so the check does not depend on the
// dictionary living longer than the call. It replaces nothing, so the box stays in the patcher.
// With fewer than two arguments it leaves the record as it was.
void replace_standin(object *, symbol *, long argc, atom *argv)
{
    if (argc >= 2) {
        g_replaced = btest::to_json(static_cast<_dictionary *>(atom_getobj(argv)));
        g_replaced_box = static_cast<_jbox *>(atom_getobj(argv + 1));
    }
}

TEST_F(NewobjTest, RetypingAsAnotherClassAsksThePatcherToReplaceTheBox)
{
    _jbox *b = newobj("+ 1", R"(, "varname": "adder")");
    ASSERT_NE(b, nullptr);
    kivclass *pc = object_class(&patcher_->p_ob);
    method before = zgetfn(&patcher_->p_ob, gensym("replace"));
    class_addmethod(pc, kivtest::M(replace_standin), "replace", A_GIMME, 0);
    g_replaced.clear();
    object_method(b->b_textfield, gensym("settext"), "- 2");
    object_method(&b->b_ob, gensym("enter"));
    if (before)
        class_addmethod(pc, before, "replace", A_GIMME, 0);
    ASSERT_NE(before, nullptr);
    // The box asks the patcher for the exchange and names itself as the one to be replaced. The
    // dictionary that goes with it describes the new box and keeps the old one's scripting name
    // and rectangle.
    EXPECT_EQ(g_replaced_box, b);
    for (const char *part : {"\"kivclass\" : \"newobj\"", "\"text\" : \"- 2\"", "\"varname\" : \"adder\"",
                             "\"modernui\" : 1", "\"linecount\" : -1", "\"patching_rect\""})
        EXPECT_NE(g_replaced.find(part), std::string::npos) << part << "\n" << g_replaced;
    // The user history and the recent texts heard of it.
    long count = 0;
    symbol **texts = nullptr;
    objectcollection_gettexts(gensym("box"), gensym("newobj"), gensym("recent"), &count, &texts);
    ASSERT_GE(count, 1);
    // The newest text is the last in the list, so "- 2" must stand at the end however many others
    // are there.
    EXPECT_EQ(texts[count - 1], gensym("- 2"));
    sysmem_freeptr(texts);
}

TEST_F(NewobjTest, EnterWithoutTextFieldPostsAndChangesNothing)
{
    _jbox *b = newobj("+ 1");
    ASSERT_NE(b, nullptr);
    object *tf = b->b_textfield;
    b->b_textfield = nullptr;
    object *o = b->b_firstin;
    object_method(&b->b_ob, gensym("enter"));
    // The text field is taken away for the one call and given back before the checks, so the box
    // is torn down later with the field it was made with.
    b->b_textfield = tf;
    EXPECT_EQ(errors(), std::vector<std::string>{"jnewobj_enter: no textfield!"});
    EXPECT_EQ(b->b_firstin, o);
}

TEST(ObjectCollectionTest, RecentKeepsTheLastTwentyPerNamespace)
{
    // 25 texts, t0 to t24, go into a list that holds 20, so the first five fall out and it runs
    // from t5 to t24, oldest first. The namespace is used by this test alone, since the collection
    // is not tied to a patcher and other tests add to "box".
    for (int i = 0; i < 25; i++)
        objectcollection_addtext(gensym("kivtestns"), gensym("newobj"), gensym("recent"),
                                 ("t" + std::to_string(i)).c_str());
    objectcollection_addtext(gensym("kivtestns"), gensym("newobj"), gensym("other"), "ignored");
    long count = 0;
    symbol **texts = nullptr;
    objectcollection_gettexts(gensym("kivtestns"), gensym("newobj"), gensym("recent"), &count,
                              &texts);
    ASSERT_EQ(count, OBJECTCOLLECTION_RECENT_MAX);
    EXPECT_EQ(texts[0], gensym("t5"));
    EXPECT_EQ(texts[count - 1], gensym("t24"));
    sysmem_freeptr(texts);
    objectcollection_gettexts(gensym("kivtestns2"), gensym("newobj"), gensym("recent"), &count,
                              &texts);
    // A namespace that has no texts gives a count of 0 and null. Both variables still held the
    // results of the call before, so they must be written even then, and there is nothing to free.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(texts, nullptr);
}

// ---------------------------------------------------------- placeholders

TEST_F(NewobjTest, AMissingInterfaceClassKeepsItsKeysThroughSaveAndLoad)
{
    const std::string missing =
        R"({"box": {"kivclass": "kivtestmissingui", "id": "obj-1",
            "patching_rect": [5.0, 6.0, 70.0, 30.0], "weird": [1, 2, "x"],
            "label": "hello there", "nested": {"a": 1, "b": [2.5, "y"]}}})";
    _jpatcher *p = load("missing.kivpat", patcher_json(missing));
    ASSERT_NE(p, nullptr);
    _jbox *b = box(p, "obj-1");
    ASSERT_NE(b, nullptr);
    // An unknown interface class gets a placeholder box, "juibogus", whereas an unknown object
    // name gets an object box with a "jbogus" object inside. It answers "postname" with the
    // missing class's name and saves under that name too.
    EXPECT_STREQ(object_classname(&b->b_ob)->name, "juibogus");
    EXPECT_EQ(jbox_get_bogus(b), 1);
    symbol *name = nullptr;
    object_method(&b->b_ob, gensym("postname"), &name);
    EXPECT_EQ(name, gensym("kivtestmissingui"));
    const std::string first = save(p, "missing2.kivpat");
    for (const char *part : {"\"kivclass\" : \"kivtestmissingui\"", "\"weird\"", "\"hello there\"",
                             "\"nested\"", "2.5"})
        EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
    _jpatcher *again = load("missing2.kivpat", first);
    ASSERT_NE(again, nullptr);
    // Compared with the first save and not with the text typed above, since a save sets its own
    // layout. From then on, loading and saving must change nothing.
    EXPECT_EQ(save(again, "missing3.kivpat"), first);
}

TEST_F(NewobjTest, AMissingInterfaceClassKeepsListsHoldingDictionariesAndArrays)
{
    // A value of several atoms, some of them a dictionary or an array: each
    // save writes copies, and the placeholder keeps its own.
    const std::string missing =
        R"({"box": {"kivclass": "kivtestmissingui", "id": "obj-1",
            "patching_rect": [5.0, 6.0, 70.0, 30.0], "mixed": [[1, 2], "x", {"q": 1}]}})";
    _jpatcher *p = load("mixed.kivpat", patcher_json(missing));
    ASSERT_NE(p, nullptr);
    const std::string first = save(p, "mixed2.kivpat");
    EXPECT_NE(first.find("\"q\""), std::string::npos) << first;
    // The second save from the same patcher shows that the first one left the placeholder's values
    // whole. Had it handed over its own dictionaries and arrays instead of copies, they would not
    // be there to be written again.
    EXPECT_EQ(save(p, "mixed3.kivpat"), first);
    _jpatcher *again = load("mixed2.kivpat", first);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(save(again, "mixed4.kivpat"), first);
}

TEST_F(NewobjTest, SaveLoadSaveIsByteIdentical)
{
    // Four kinds of box in one file: a working object, an unknown one, an empty one and a missing
    // interface class. The "odd" entry is a colon, a backslash and a line break once read, so it
    // also checks that the escapes survive being written and read again.
    const std::string boxes = obj("obj-1", "+ 5") + "," + obj("obj-2", "kivtestnosuchclass 3", 100) +
                              "," + obj("obj-3", "", 200) + "," +
                              R"({"box": {"kivclass": "kivtestmissingui", "id": "obj-4",
                                  "patching_rect": [1.0, 2.0, 30.0, 40.0], "odd": ":\\\n"}})";
    const std::string lines =
        R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}})";
    _jpatcher *p = load("round.kivpat", patcher_json(boxes, lines));
    ASSERT_NE(p, nullptr);
    const std::string first = save(p, "round2.kivpat");
    _jpatcher *again = load("round2.kivpat", first);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(save(again, "round3.kivpat"), first);
    EXPECT_NE(first.find("\"text\" : \"kivtestnosuchclass 3\""), std::string::npos) << first;
}

// Making a file's boxes leaves the file's box dictionaries as they were
// read (the class defaults are the box's alone), in a file of today and an
// older one, and the boxes hold what those entries gave them.
TEST_F(NewobjTest, AFilesBoxDictionariesStayAsReadWhileTheBoxesTakeTheirDefaults)
{
    const std::string boxes =
        obj("obj-1", "+ 5") + "," +
        R"({"box": {"kivclass": "newobj", "id": "obj-2", "rect": [5.0, 6.0, 70.0, 22.0],
            "text": "+ 1"}})";
    struct Case {
        const char *file;
        bool older;
    };
    for (const Case &c : {Case{"today", false}, Case{"older", true}}) {
        SCOPED_TRACE(c.file);
        std::string json = patcher_json(boxes);
        // Makes an older file by cutting the "appversion" entry out: from its key up to and
        // including the "}," that closes it. The + 2 takes in the brace and the comma, so what is
        // left is still valid JSON.
        if (c.older) {
            const size_t from = json.find("\"appversion\"");
            json.erase(from, json.find("},", from) + 2 - from);
        }
        _dictionary *file = btest::parse(json.c_str());
        ASSERT_NE(file, nullptr);
        // The same text is read a second time and left alone, to compare with. `file` is the one
        // the boxes are made from, so any default written into its dictionaries shows up as a
        // difference.
        _dictionary *read = btest::parse(json.c_str());
        _jpatcher *p = keep(btest::new_patcher());
        jpatcher_pastefromdictionary(p, file);
        ASSERT_EQ(jpatcher_getboxcount(p), 2);
        object *pd = nullptr, *read_pd = nullptr;
        dictionary_getdictionary(file, gensym("patcher"), &pd);
        dictionary_getdictionary(read, gensym("patcher"), &read_pd);
        atom_long n = 0, rn = 0;
        atom *av = nullptr, *rv = nullptr;
        dictionary_getatoms(reinterpret_cast<_dictionary *>(pd), gensym("boxes"), &n, &av);
        dictionary_getatoms(reinterpret_cast<_dictionary *>(read_pd), gensym("boxes"), &rn, &rv);
        ASSERT_EQ(n, 2);
        ASSERT_EQ(rn, 2);
        // Compared one box at a time and as text, so an entry that was added, removed or changed
        // is found, and the failure prints both dictionaries.
        for (atom_long i = 0; i < n; i++)
            EXPECT_EQ(btest::to_json(static_cast<_dictionary *>(atom_getobj(av + i))),
                      btest::to_json(static_cast<_dictionary *>(atom_getobj(rv + i))));
        object_free(read);
        object_free(file);

        _jbox *b = box(p, "obj-1");
        ASSERT_NE(b, nullptr);
        _jrect r{};
        jbox_getrect(b, gensym("patching_rect"), &r);
        EXPECT_EQ(r.y, 30.0);
        EXPECT_EQ(r.width, 60.0);
        jbox_getrect(b, gensym("presentation_rect"), &r);
        EXPECT_EQ(r.width, 0.0) << "the class default";
        // Colours the file did not give follow the style in either, as a
        // typed box's do.
        EXPECT_NE(object_attr_getinherited(&b->b_ob, gensym("textcolor")), 0);
        EXPECT_NE(object_attr_getinherited(&b->b_ob, gensym("bgcolor")), 0);
    }
}

// A box of an older file names its rectangle "rect": the box stands there
// and saves it as "patching_rect", whatever the class's own default is.
TEST_F(NewobjTest, ABoxWithOnlyRectStandsWhereItSays)
{
    const std::string json = patcher_json(
        R"({"box": {"kivclass": "newobj", "id": "obj-2", "rect": [5.0, 6.0, 70.0, 22.0],
            "text": "+ 1"}})");
    _dictionary *file = btest::parse(json.c_str());
    ASSERT_NE(file, nullptr);
    _jpatcher *p = keep(btest::new_patcher());
    jpatcher_pastefromdictionary(p, file);
    // Freed before the box is looked at, so what the checks read has to be held by the box itself.
    object_free(file);
    _jbox *b = box(p, "obj-2");
    ASSERT_NE(b, nullptr);
    _jrect r{};
    jbox_getrect(b, gensym("patching_rect"), &r);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}),
              (std::vector<double>{5, 6, 70, 22}));
    _dictionary *d = BoxTest::save(b);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("rect")));
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("patching_rect"), &n, &av), 0);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(av), 5.0);
    EXPECT_EQ(atom_getfloat(av + 1), 6.0);
}

TEST_F(NewobjTest, AssistanceTexts)
{
    btest::TestBox *five = nullptr, *four = nullptr;
    for (auto [cls, out] : {std::pair{s_five, &five}, std::pair{s_four, &four}}) {
        // The boxes are put together by hand because the constructor of these classes returns
        // null. The patcher is handed over in the dictionary under "#P", where jbox_new expects to
        // find it.
        auto *x = reinterpret_cast<btest::TestBox *>(object_alloc(cls));
        _dictionary *d = btest::parse(R"({"patching_rect": [0.0, 0.0, 20.0, 20.0]})");
        // Marked as not to be freed with the dictionary, because the patcher belongs to the
        // fixture. Without the flag, freeing d a few lines below would take the patcher with it.
        dictionary_appendobject_flags(d, gensym("#P"), &patcher_->p_ob, DICTIONARY_ENTRY_NOFREE);
        atom a;
        atom_setobj(&a, d);
        jbox_new(&x->box, 0, 1, &a);
        jbox_ready(&x->box);
        object_free(d);
        *out = x;
    }
    char text[ASSIST_STRING_MAX + 1];
    // Starts at a value other than 0, so the check further down shows that the call has written
    // it.
    char info = 7;
    // The description is the object's class name until the help texts
    // are built; the list stops after the fourth name either way.
    assist_getstring(&five->box, 1, 0, text, &info);
    EXPECT_STREQ(text, "kivtestassistfive inlet 1 (bang,int,set,clear...)");
    EXPECT_EQ(info, 0);
    assist_getstring(&four->box, 1, 0, text, &info);
    EXPECT_STREQ(text, "kivtestassistfour inlet 1 (bang,int,set,clear...)");
    // An outlet: its number and type; no description would give nothing.
    outlet_append(&four->box.b_ob, nullptr, gensym("int"));
    assist_getstring(&four->box, 2, 0, text, &info);
    EXPECT_STREQ(text, "kivtestassistfour outlet 1 (int)");
    // Kinds other than inlet and outlet give the empty text.
    assist_getstring(&four->box, 3, 0, text, &info);
    // The text of the call before was still in the buffer, so the empty string has to be written
    // even for a kind that is not known.
    EXPECT_STREQ(text, "");
    // An object with an "assist" method writes the text itself.
    _jbox *b = newobj("+ 1");
    ASSERT_NE(b, nullptr);
    text[0] = 0;
    // The info pointer may be null. The text was emptied beforehand, so whatever is in it now was
    // written by this call.
    assist_getstring(b, 2, 0, text, nullptr);
    EXPECT_NE(std::string(text), "");
    // Taken apart by hand, as the classes have no free method. Taking outlet 0 again and again
    // until there is none avoids skipping outlets, since deleting one moves the others down. The
    // box part goes before the object's own memory.
    for (btest::TestBox *x : {five, four}) {
        while (void *o = outlet_nth(&x->box.b_ob, 0))
            outlet_delete(static_cast<outlet *>(o));
        jbox_free(&x->box);
        freeobject(&x->box.b_ob);
    }
}

// ------------------------------------------------ class namespaces

// The objects of a code-generation namespace, and what the factory with a
// create function was asked to make.
kivclass *s_zubop = nullptr;
std::vector<std::string> g_generated;

void *zubop_new(symbol *, long, atom *)
{
    return object_alloc(s_zubop);
}

// Records the namespace, the name and how many arguments came, not their values: "anyop 7" becomes
// "kivtest.gen anyop 1". It makes the same kind of object whatever the name, so a name that
// belongs to no class still gives a working box.
object *generate(symbol *ns, symbol *s, long ac, atom *)
{
    g_generated.push_back(std::string(ns->name) + " " + s->name + " " + std::to_string(ac));
    return object_alloc(s_zubop);
}

TEST_F(NewobjTest, ObjectBoxesOfTwoPatchersOfANamespaceAreMadeByItsOneFactory)
{
    ASSERT_EQ(jpatcher_initclass(), 0);
    if (!s_zubop) {
        s_zubop = class_new("kivtestzubop", kivtest::M(zubop_new), nullptr, sizeof(Plain),
                            nullptr, A_GIMME, 0);
        class_register(gensym("kivtest.zub"), s_zubop);
    }
    symbol *registry = gensym("jpatcher_classfactory");
    _jpatcher *patchers[] = {patcher_, keep(btest::new_patcher())};
    // The namespace is set before the box is made, because the box looks for its object through
    // the patcher's factory while it is being built.
    const auto typed_in = [this](_jpatcher *p, const char *ns, const char *text) {
        object_method(p, gensym("setclassnamespace"), gensym(ns));
        const std::string json = std::string(R"({"kivclass": "newobj", "text": ")") + text +
                                 R"(", "patching_rect": [10.0, 20.0, 60.0, 22.0]})";
        return make(json.c_str(), p, "newobj");
    };
    // The first patcher of the namespace makes and registers its factory;
    // the second finds it.
    object *factory = nullptr;
    for (_jpatcher *p : patchers) {
        _jbox *b = typed_in(p, "kivtest.zub", "kivtestzubop 1 2");
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->b_firstin, nullptr);
        EXPECT_EQ(object_class(b->b_firstin), s_zubop);
        EXPECT_EQ(jbox_get_bogus(b), 0);
        object *now = object_findregistered(registry, gensym("kivtest.zub"));
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(jpatcher_getclassfactory(p), now);
        // The first round remembers the factory and the second compares with it, so a patcher that
        // made another one for the same namespace would fail here.
        if (!factory)
            factory = now;
        EXPECT_EQ(now, factory);
    }
    // A name the namespace does not know is a placeholder, as in "box".
    _jbox *unknown = typed_in(patchers[0], "kivtest.zub", "kivtestnosuchop");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(jbox_get_bogus(unknown), 1);

    // A factory registered with its own create function makes every
    // object of its namespace, in each patcher.
    g_generated.clear();
    object *gen = jpatcher_classfactory_new(gensym("kivtest.gen"), generate);
    // Registered before a patcher is given this namespace, since the first patcher to use a
    // namespace without a factory makes one of its own. The result is the object passed in, which
    // shows that no other one stood under that name.
    ASSERT_EQ(object_register(registry, gensym("kivtest.gen"), gen), gen);
    for (_jpatcher *p : patchers) {
        _jbox *b = typed_in(p, "kivtest.gen", "anyop 7");
        ASSERT_NE(b, nullptr);
        EXPECT_NE(b->b_firstin, nullptr);
        EXPECT_EQ(jbox_get_bogus(b), 0);
    }
    // One entry for each patcher, so each box went through the create function exactly once.
    EXPECT_EQ(g_generated,
              (std::vector<std::string>{"kivtest.gen anyop 1", "kivtest.gen anyop 1"}));
}

// ---------------------------------------------------------- the maker

TEST_F(NewobjTest, MakerVtableIsTable)
{
    ASSERT_EQ(gensym("#N")->thing, g_kiv_qnewobj);
    EXPECT_EQ(qnew_getclass(), nullptr);
    atom arg;
    atom_setlong(&arg, 128);
    // The maker is asked for one object by two names with the same argument. Class, argument count
    // and first value must all agree, and no error may be posted on the way.
    auto *v = static_cast<FakeTable *>(typedmess(g_kiv_qnewobj, gensym("vtable"), 1, &arg));
    auto *t = static_cast<FakeTable *>(typedmess(g_kiv_qnewobj, gensym("table"), 1, &arg));
    ASSERT_NE(v, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(object_class(&v->ob), object_class(&t->ob));
    EXPECT_EQ(v->argc, t->argc);
    EXPECT_EQ(v->first, 128);
    EXPECT_EQ(t->first, 128);
    freeobject(&v->ob);
    freeobject(&t->ob);
    EXPECT_TRUE(errors().empty());
}

TEST_F(NewobjTest, MakerBuildsALegacyClassOnFirstUseAndReusesIt)
{
    object *a = static_cast<object *>(typedmess(g_kiv_qnewobj, gensym("select"), 0, nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_kiv_newest, a);
    object *b = static_cast<object *>(typedmess(g_kiv_qnewobj, gensym("sel"), 0, nullptr));
    ASSERT_NE(b, nullptr);
    // "sel" is a second name for "select": the class built for the first call is used again, and
    // it is registered under "select" and not under the name last asked for.
    EXPECT_EQ(object_class(a), object_class(b));
    EXPECT_EQ(object_classname(a), gensym("select"));
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("select")), object_class(a));
    freeobject(a);
    freeobject(b);
    // The maker had noted its objects as the newest, and they have just been freed. Clearing the
    // pointer keeps a later box that asks for the newest object from being given one that is gone.
    g_kiv_newest = nullptr;
}

TEST_F(NewobjTest, MakerReportsANameNoOneAnswersOnce)
{
    EXPECT_EQ(typedmess(g_kiv_qnewobj, gensym("kivtestnobodyhome"), 0, nullptr), nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{"kivtestnobodyhome: No such object"});
    // Names kept for objects not built yet make nothing, silently.
    for (const char *name : {"seq", "stripnote", "picture"})
        EXPECT_EQ(typedmess(g_kiv_qnewobj, gensym(name), 0, nullptr), nullptr) << name;
    // Still the one error from the first name. The three names in the loop gave null without
    // adding another.
    EXPECT_EQ(errors().size(), 1u);
}

} // namespace

// A web box in a patcher where no web engine is installed: it says so once
// and keeps its place, attributes and cord through saving.
TEST_F(NewobjTest, AWebBoxWithoutAnEngineKeepsItsAttributesAndCord)
{
    ASSERT_EQ(cweb_initclass(), 0);
    const std::string web =
        R"({"box": {"kivclass": "jweb", "id": "obj-1", "numinlets": 1, "numoutlets": 1,
            "outlettype": [""], "patching_rect": [5.0, 6.0, 320.0, 240.0],
            "url": "file:///doc/index.html", "rendermode": 1}})";
    const std::string line =
        R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}})";
    // Cleared after the class has been set up, so the single message expected below can come only
    // from loading the patcher.
    posts_->clear();
    _jpatcher *p = load("web.kivpat", patcher_json(web + "," + obj("obj-2", "print", 10.0), line));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(errors(), std::vector<std::string>{"jweb: no web engine available"});
    ASSERT_NE(box(p, "obj-1"), nullptr);
    const std::string first = save(p, "web2.kivpat");
    // The size is looked for as "320.0, 240.0" and the cord by its source, so the box has to keep
    // its rectangle and its outlet although nothing is running inside it.
    for (const char *part : {"\"kivclass\" : \"jweb\"", "\"url\" : \"file:///doc/index.html\"",
                             "\"rendermode\" : 1", "\"source\" : [ \"obj-1\", 0 ]", "320.0, 240.0"})
        EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
    _jpatcher *again = load("web2.kivpat", first);
    ASSERT_NE(again, nullptr);
    // Saved, loaded and saved again, the file stays the same byte for byte, so nothing is lost or
    // added by a program without a web engine opening it.
    EXPECT_EQ(save(again, "web3.kivpat"), first);
}
