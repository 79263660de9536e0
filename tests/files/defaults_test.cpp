// Object defaults: definitions and registrations in either order, changes
// reaching boxes through a stand-in patcher, local defaults, the table of
// per-patcher values, the saved file, the window hooks, settings files
// and class dumps.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/dictionary.h"
#include "files/defaults.h"
#include "files/defaults_internal.h"
#include "files/prefsfolder.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/obex.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "files_fixture.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace kivtest::atoms;

// The tests work on the one global defaults object, which is also bound to the symbol "defs".
// make_box_class registers a class whose attributes name defaults, and each of these becomes an
// attribute "<class>_<attr>" of that object, which the helpers read and set like any other. A
// change travels back by notification: a StandinPatcher attached to the object passes it on to its
// boxes. No test unregisters its classes, so each test picks class names of its own, while the
// fixture puts back values, files and the changed flag.
symbol *S_(const char *s)
{
    return gensym(s);
}

// A box object with two attributes that name defaults and one that does
// not.
struct DefBox {
    // First in the struct, so a DefBox pointer and its object pointer are the same address and can
    // be cast to each other.
    object ob;
    // The class is told this offset; what object_obex_store keeps for a box, such as its "#P", is
    // reached through it.
    void *obex;
    double color[4];
    long size;
    long plain;
};

// Registering is the moment the defaults are defined, so the attributes and their "defaultname",
// label and style are complete before class_register. No constructor is given, which is why the
// boxes are made with object_alloc.
kivclass *make_box_class(const char *name, const char *colordefault = "0.1 0.2 0.3 1.",
                         const char *sizedefault = "12")
{
    kivclass *c = class_new(name, nullptr, nullptr, long(sizeof(DefBox)), nullptr, 0);
    class_obexoffset_set(c, offsetof(DefBox, obex));
    class_addattr(c, attr_offset_array_new("color", S_("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(DefBox, color)));
    class_addattr(c, attr_offset_new("size", S_("long"), 0, nullptr, nullptr,
                                     offsetof(DefBox, size)));
    class_addattr(c, attr_offset_new("plain", S_("long"), 0, nullptr, nullptr,
                                     offsetof(DefBox, plain)));
    // Despite its name, "defaultname" holds the value as text, which is parsed into atoms: four
    // for the colour, one for the size.
    class_attr_addattr_parse(c, "color", "defaultname", S_("atom"), 0, colordefault);
    // The inner quotes keep the two words together as one symbol; "Size" below needs none.
    class_attr_addattr_parse(c, "color", "label", S_("symbol"), 0, "\"Box Color\"");
    class_attr_addattr_parse(c, "color", "style", S_("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "size", "defaultname", S_("atom"), 0, sizedefault);
    class_attr_addattr_parse(c, "size", "label", S_("symbol"), 0, "Size");
    class_register(S_("box"), c);
    return c;
}

std::vector<std::string> texts(long ac, const atom *av)
{
    std::vector<std::string> out;
    // args_text starts its text with a separator, which is cut off so that a value reads "12".
    for (long i = 0; i < ac; i++)
        out.push_back(args_text(1, av + i).substr(1));
    return out;
}

std::vector<std::string> default_of(const char *name)
{
    // With a count of zero and a null pointer the getter allocates the atoms itself, so they are
    // freed here after being copied to text.
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(defaults_getinstance(), S_(name), &ac, &av);
    std::vector<std::string> out = texts(ac, av);
    sysmem_freeptr(av);
    return out;
}

// Reads an attribute of a default's own attribute, such as its label or category. Several atoms
// are joined by spaces, and "(none)" tells a missing one apart from an empty one.
std::string attrattr(const char *name, const char *attrattr)
{
    object *a = object_attr_attr_get(defaults_getinstance(), S_(name), S_(attrattr));
    if (!a)
        return "(none)";
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(object_attr_get(defaults_getinstance(), S_(name)), S_(attrattr), &ac,
                           &av);
    std::string out;
    for (const std::string &t : texts(ac, av))
        out += (out.empty() ? "" : " ") + t;
    sysmem_freeptr(av);
    return out;
}

// Goes through the ordinary setter, so the change counts as the user's: attached patchers are
// notified and the value is saved at shutdown. The vector is taken by value because the setter
// wants atoms it may write to.
void set_default(const char *name, std::vector<atom> value)
{
    object_attr_setvalueof(defaults_getinstance(), S_(name), long(value.size()), value.data());
}

// A stand-in patcher: attached to "defs", it hands each changed default
// to its boxes as the patcher's own handling does.
struct StandinPatcher {
    object ob;
    void *obex;
    // Borrowed from the test, usually a local vector. A test that attaches the patcher has to
    // detach it before that vector goes out of scope.
    std::vector<object *> *boxes;
    // What "parentpatcher" answers; null marks the top of the chain.
    object *parent;
};

// The data is a defaults_change, passed on to each box untouched. Whether a box takes the new
// value is left to defaults_setdefaultvalue, which spares a box that shows a value of its own.
// Other messages are ignored.
void *standin_notify(StandinPatcher *x, symbol *, symbol *msg, void *, void *data)
{
    if (msg == S_("defaultvaluechanged"))
        for (object *b : *x->boxes)
            defaults_setdefaultvalue(b, static_cast<defaults_change *>(data));
    return nullptr;
}

// Lets patcher_getdefault climb from a patcher to the one around it.
void *standin_parentpatcher(StandinPatcher *x)
{
    return x->parent;
}

// The class is made on the first call and kept, so the tests that need a patcher do not register
// the same name twice.
kivclass *standin_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestdefaultspatcher", nullptr, nullptr,
                                long(sizeof(StandinPatcher)), nullptr, 0);
        class_obexoffset_set(k, offsetof(StandinPatcher, obex));
        class_addmethod(k, kiv::as_method(standin_notify), "notify", A_CANT, 0);
        class_addmethod(k, kiv::as_method(standin_parentpatcher), "parentpatcher", A_CANT, 0);
        class_register(S_("nobox"), k);
        return k;
    }();
    return c;
}

// The path of a folder in the user's data. SetUp asserts that XDG_DATA_HOME is set, so a test body
// does not run without it.
std::string user_folder(const char *name)
{
    const char *data = std::getenv("XDG_DATA_HOME");
    return std::string(data ? data : "") + "/kiv/" + name;
}

// Answers an empty path when the preferences folder cannot be had.
std::string prefs_file(const char *name)
{
    pathid folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0)
        return {};
    char dst[KIV_PATH_BUFSIZE] = {};
    path_toabsolutesystempath(folder, name, dst);
    return dst;
}

// The defaults object outlives each test, so values and flag are reset on both sides: before, in
// case something else in the program changed them, and after, for whoever runs next.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defs_ = defaults_getinstance();
        ASSERT_NE(defs_, nullptr);
        ASSERT_EQ(S_("defs")->thing, defs_);
        object_method(defs_, S_("defaultdefaults"));
        // Cleared after the reset, so that nothing the reset itself changes is counted.
        kiv::files::defaults_set_changed(false);
        const char *data = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(data, nullptr);
        data_ = data;
        kivtest::make_folder(data_);
    }

    void TearDown() override
    {
        // The objects go before the reset below. That reset notifies attached patchers, and by now
        // the box lists they borrowed from the test are gone.
        for (object *o : objects_)
            object_free(o);
        // With an error code the removals cannot throw out of TearDown when a file or folder is
        // missing.
        std::error_code ec;
        fs::remove_all(data_ + "/kiv", ec);
        fs::remove(prefs_file(DEFAULTS_FILE), ec);
        object_method(defs_, S_("defaultdefaults"));
        kiv::files::defaults_set_changed(false);
    }

    // The place defaults_read_definitions reads from, so a test writes its files here first and
    // then calls it.
    std::string definitions_folder()
    {
        std::string f = data_ + "/kiv/default-definitions";
        kivtest::make_folder(f);
        return f;
    }

    // No constructor runs, so a test that cares about a value sets the field itself. The box is
    // freed in TearDown.
    DefBox *box(kivclass *c)
    {
        auto *b = reinterpret_cast<DefBox *>(object_alloc(c));
        objects_.push_back(&b->ob);
        return b;
    }

    // Only makes the patcher. A test that wants it to hear of changes attaches it to the defaults
    // object itself.
    StandinPatcher *patcher(std::vector<object *> *boxes, object *parent = nullptr)
    {
        auto *p = reinterpret_cast<StandinPatcher *>(object_alloc(standin_class()));
        p->boxes = boxes;
        p->parent = parent;
        objects_.push_back(&p->ob);
        return p;
    }

    object *defs_ = nullptr;
    std::string data_;
    // Freed in the order they were made, which matters when one of them refers to another.
    std::vector<object *> objects_;
};

// "plain" has no "defaultname", so registering the class defines no default for it. The "1." in
// the class's text reads back as "1".
TEST_F(DefaultsTest, ARegisteredClassDefinesItsDefaultsWithLabelStyleAndCategory)
{
    make_box_class("kivtestdef_reg");
    EXPECT_EQ(default_of("kivtestdef_reg_color"),
              (std::vector<std::string>{"0.1", "0.2", "0.3", "1"}));
    EXPECT_EQ(default_of("kivtestdef_reg_size"), (std::vector<std::string>{"12"}));
    EXPECT_EQ(attrattr("kivtestdef_reg_color", "label"), "Box Color");
    EXPECT_EQ(attrattr("kivtestdef_reg_color", "style"), "rgba");
    EXPECT_EQ(attrattr("kivtestdef_reg_color", "classname"), "kivtestdef_reg");
    EXPECT_EQ(attrattr("kivtestdef_reg_color", "attrname"), "color");
    EXPECT_EQ(attrattr("kivtestdef_reg_color", "category"), "kivtestdef_reg");
    EXPECT_EQ(object_attr_get(defs_, S_("kivtestdef_reg_plain")), nullptr);
    // The patcher's own defaults are filed under "Patcher", first.
    EXPECT_EQ(attrattr("jpatcher_editing_bgcolor", "category"), "Patcher");
    EXPECT_EQ(attrattr("jpatcher_editing_bgcolor", "category_first"), "1");
}

TEST_F(DefaultsTest, DefinitionsAndRegistrationsMeetInEitherOrderWithTheSameOutcome)
{
    // "b" registers before the file is read, "a" after.
    make_box_class("kivtestdef_b");
    // The last two entries, one without a class and one that is no dictionary, must be passed over
    // without spoiling the others.
    std::ofstream(definitions_folder() + "/order.kivdefines") << R"({"definitions": [
        {"class": "kivtestdef_a", "attr": "color", "default": [0.5, 0.5, 0.5, 1.0]},
        {"class": "kivtestdef_a", "attr": "size", "default": [1, 2], "label": "Named"},
        {"class": "kivtestdef_b", "attr": "color", "default": [0.5, 0.5, 0.5, 1.0]},
        {"class": "kivtestdef_b", "attr": "size", "default": [1, 2], "label": "Named"},
        {"attr": "color", "default": 1},
        "not a dictionary"
    ]})";
    kiv::files::defaults_read_definitions(defs_);
    make_box_class("kivtestdef_a");
    for (const char *cls : {"kivtestdef_a", "kivtestdef_b"}) {
        SCOPED_TRACE(cls);
        const std::string c = cls;
        // Same count: the definition's value; another count: the class's.
        EXPECT_EQ(default_of((c + "_color").c_str()),
                  (std::vector<std::string>{"0.5", "0.5", "0.5", "1"}));
        // The definition offers two values where the class's own default has one, so it is not
        // taken and 12 stays.
        EXPECT_EQ(default_of((c + "_size").c_str()), (std::vector<std::string>{"12"}));
        // The definition for the colour has no label, so the class's label is used with the class
        // name added. For the size the definition's label wins over the class's "Size".
        EXPECT_EQ(attrattr((c + "_color").c_str(), "label"), "Box Color (" + c + ")");
        EXPECT_EQ(attrattr((c + "_size").c_str(), "label"), "Named");
        EXPECT_EQ(attrattr((c + "_color").c_str(), "style"), "rgba");
        EXPECT_EQ(attrattr((c + "_color").c_str(), "category"), c);
    }
    // What the merge settled on is the first value: nothing to save.
    defaults_shutdown();
    EXPECT_FALSE(fs::exists(prefs_file(DEFAULTS_FILE)));
}

TEST_F(DefaultsTest, ABrokenDefinitionFileIsReportedOnceAndDefinesNothing)
{
    const std::string folder = definitions_folder();
    // Cut off in the middle of an entry, so it cannot be parsed at all.
    std::ofstream(folder + "/broken.kivdefines") << "{\"definitions\": [ {\"class\": ";
    // Valid JSON, but "definitions" is a dictionary where an array is needed. It also shows that
    // files ending in ".json" are read.
    std::ofstream(folder + "/notarray.json")
        << R"({"definitions": {"class": "kivtestdef_broken", "attr": "x", "default": 1}})";
    kivtest::PostRecorder rec;
    kiv::files::defaults_read_definitions(defs_);
    std::vector<std::string> errors;
    for (const kivtest::PostedRow &r : rec.rows())
        if (r.kind == 1)
            errors.push_back(r.text);
    // One error for each file, in the order of their names.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("broken.kivdefines"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("notarray.json"), std::string::npos) << errors[1];
    EXPECT_EQ(object_attr_get(defs_, S_("kivtestdef_broken_x")), nullptr);
}

// Both boxes start under a default of 12. The one showing 12 follows the change to 14, while the
// one showing 40 is taken to have a value of its own and stays.
TEST_F(DefaultsTest, AChangedDefaultReachesBoxesStillShowingTheOldOne)
{
    kivclass *c = make_box_class("kivtestdef_change");
    DefBox *same = box(c);
    DefBox *own = box(c);
    same->size = 12;
    own->size = 40;
    std::vector<object *> boxes{&same->ob, &own->ob};
    StandinPatcher *p = patcher(&boxes);
    ASSERT_EQ(object_attach_byptr(&p->ob, defs_), KIV_ERR_NONE);
    set_default("kivtestdef_change_size", {L(14)});
    EXPECT_EQ(same->size, 14);
    EXPECT_EQ(own->size, 40);
    // 14 is now the default, so the box that followed compares equal and the one at 40 does not.
    EXPECT_EQ(defaults_comparevalue(&same->ob, S_("size")), 1);
    EXPECT_EQ(defaults_comparevalue(&own->ob, S_("size")), 0);
    EXPECT_EQ(defaults_comparevalue(&own->ob, S_("plain")), 0); // no default

    // "defaultdefaults" brings the box back to the first value.
    object_method(defs_, S_("defaultdefaults"));
    // The reset is a change from 14 to 12 like any other, so it too reaches only the box still
    // showing the old value.
    EXPECT_EQ(same->size, 12);
    EXPECT_EQ(own->size, 40);
    object_detach_byptr(&p->ob, defs_);
}

TEST_F(DefaultsTest, ShutdownWritesOnlyTheDefaultsTheUserChanged)
{
    make_box_class("kivtestdef_save");
    // Registering a class defines defaults but is no change, so there is nothing to write yet.
    defaults_shutdown();
    EXPECT_FALSE(fs::exists(prefs_file(DEFAULTS_FILE))) << "nothing changed";

    set_default("kivtestdef_save_size", {L(30)});
    defaults_shutdown();
    _dictionary *d = nullptr;
    pathid folder = 0;
    ASSERT_EQ(preferences_path(nullptr, 0, &folder), 0);
    ASSERT_EQ(dictionary_read(DEFAULTS_FILE, folder, &d), 0);
    object *sub = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S_("defaults"), &sub), 0);
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(reinterpret_cast<_dictionary *>(sub), &count, &keys);
    // Many defaults exist by now, yet only the one that was set is in the file.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(keys[0]->name, "kivtestdef_save_size");
    dictionary_freekeys(reinterpret_cast<_dictionary *>(sub), count, keys);
    // The inner dictionary belongs to this one and goes with it. The keys were returned separately
    // and needed their own call.
    object_free(&d->ob);

    // Read back at the next start, the value is the user's again.
    object_method(defs_, S_("defaultdefaults"));
    EXPECT_EQ(default_of("kivtestdef_save_size"), (std::vector<std::string>{"12"}));
    // The reset above left the saved file in place for the startup to read. The flag is cleared
    // here so that the last check sees only what the restore does.
    kiv::files::defaults_set_changed(false);
    defaults_startup();
    EXPECT_EQ(default_of("kivtestdef_save_size"), (std::vector<std::string>{"30"}));
    EXPECT_FALSE(kiv::files::defaults_changed()) << "a restore is not a change";
}

// A box finds its patcher through "#P", and the patcher's "defaults" entry is then asked before
// the global object. The size is 99 there and 12 globally, so the box inside gets 99 and the one
// outside, which has no patcher, gets 12.
TEST_F(DefaultsTest, LocalDefaultsOfAPatcherWinForTheObjectsInsideIt)
{
    kivclass *c = make_box_class("kivtestdef_local");
    auto *local = static_cast<object *>(object_new(S_("nobox"), S_("defaults")));
    ASSERT_NE(local, nullptr);
    objects_.push_back(local);
    // The local object starts without this default, so it is named first and given its value
    // afterwards.
    object_method(local, S_("initnameddefault"), S_("kivtestdef_local_size"));
    atom v;
    atom_setlong(&v, 99);
    object_attr_setvalueof(local, S_("kivtestdef_local_size"), 1, &v);
    std::vector<object *> none;
    StandinPatcher *p = patcher(&none);
    // objects_ already frees the local object, so the patcher must not free it as well.
    object_obex_storeflags(&p->ob, S_("defaults"), local, 1); // not owned

    DefBox *inside = box(c);
    DefBox *outside = box(c);
    object_obex_store(&inside->ob, S_("#P"), &p->ob);
    long ac = 0;
    atom *av = nullptr;
    char owned = 0;
    ASSERT_EQ(defaults_attr_getvalueof(&inside->ob, S_("size"), &ac, &av, &owned), 0);
    EXPECT_EQ(texts(ac, av), (std::vector<std::string>{"99"}));
    sysmem_freeptr(av);
    ASSERT_EQ(defaults_attr_getvalueof(&outside->ob, S_("size"), &ac, &av, &owned), 0);
    EXPECT_EQ(texts(ac, av), (std::vector<std::string>{"12"}));
    sysmem_freeptr(av);
    // A default the local object lacks comes from the global one.
    ASSERT_EQ(defaults_attr_getvalueof(&inside->ob, S_("color"), &ac, &av, &owned), 0);
    EXPECT_EQ(ac, 4);
    sysmem_freeptr(av);
    // An attribute that names no default gives -1, inside a patcher or not.
    EXPECT_EQ(defaults_attr_getvalueof(&inside->ob, S_("plain"), &ac, &av, &owned), -1);

    // The prototype a patcher with local defaults makes its objects from.
    auto *proto = static_cast<_dictionary *>(object_method(local, S_("createoverridenprototype"), c));
    ASSERT_NE(proto, nullptr);
    atom_long size = 0;
    EXPECT_EQ(dictionary_getlong(proto, S_("size"), &size), 0);
    // The prototype is made from the local value, 99, and not from the class's 12.
    EXPECT_EQ(size, 99);
    object_free(&proto->ob);
    // The local change is no change of the global defaults.
    EXPECT_FALSE(kiv::files::defaults_changed());
    // TearDown frees the patcher before this box, so the box must not refer to it any longer.
    object_obex_store(&inside->ob, S_("#P"), nullptr);
}

TEST_F(DefaultsTest, ComparingAColourNeedsFourExactlyEqualComponents)
{
    kivclass *c = make_box_class("kivtestdef_colour");
    DefBox *b = box(c);
    const double same[4] = {0.1, 0.2, 0.3, 1.0};
    const double other[4] = {0.1, 0.2, 0.3, 0.999};
    // Exact comparison works because the class's text and these literals spell the same decimals
    // and give the same doubles.
    EXPECT_EQ(defaults_comparecolor(&b->ob, S_("color"), same), 1);
    // Only the last component differs, by 0.001, and that is enough.
    EXPECT_EQ(defaults_comparecolor(&b->ob, S_("color"), other), 0);
    // A default of one atom is no colour, so the answer is a plain 0.
    EXPECT_EQ(defaults_comparecolor(&b->ob, S_("size"), same), 0); // one atom
    EXPECT_EQ(defaults_comparecolor(&b->ob, S_("plain"), same), 0);
}

TEST_F(DefaultsTest, APatcherDefaultIsFoundUpTheChainThenGlobally)
{
    std::vector<object *> none;
    StandinPatcher *top = patcher(&none);
    // The chain is sub, then top, then the global values; only sub is asked.
    StandinPatcher *sub = patcher(&none, &top->ob);
    // A patcher pointer of -1 stands for the global values.
    auto *global = reinterpret_cast<object *>(intptr_t(-1));
    symbol *name = S_("kivtestpatcherdefault");
    // The caller provides the room for the answer, so it has to fit the longest value stored here,
    // which is two atoms.
    atom v[2];
    long ac = 0;
    EXPECT_EQ(patcher_getdefault(&sub->ob, name, &ac, v), -1);
    atom g = L(1);
    ASSERT_EQ(patcher_setdefault(global, name, 1, &g), 0);
    ASSERT_EQ(patcher_getdefault(&sub->ob, name, &ac, v), 0);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(v), 1);
    atom t[2] = {L(2), L(3)};
    ASSERT_EQ(patcher_setdefault(&top->ob, name, 2, t), 0);
    ASSERT_EQ(patcher_getdefault(&sub->ob, name, &ac, v), 0);
    // The nearer value replaces the global one as a whole, with its own count.
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(v + 1), 3);
    // Removing does not climb the chain: sub has no value of its own, so this fails although top
    // has one.
    EXPECT_EQ(patcher_removedefault(&sub->ob, name), -1);
    EXPECT_EQ(patcher_removedefault(&top->ob, name), 0);
    // With top's value gone the global 1 shows through again.
    ASSERT_EQ(patcher_getdefault(&sub->ob, name, &ac, v), 0);
    EXPECT_EQ(atom_getlong(v), 1);
    EXPECT_EQ(patcher_removedefault(global, name), 0);
    EXPECT_EQ(patcher_getdefault(&sub->ob, name, &ac, v), -1);
}

// ---- the window, settings files and dumps ----

struct Inspector {
    object ob;
    long name_width;
};

TEST_F(DefaultsTest, TheWindowHooksAnswerFromOneTable)
{
    EXPECT_EQ(object_method(defs_, S_("inspector_title")), S_("Object Defaults"));
    EXPECT_EQ(object_method(defs_, S_("inspector_clueclass")), S_("defaults"));
    EXPECT_EQ(object_method(defs_, S_("inspector_toolbarid")), S_("defaultswindow"));
    EXPECT_EQ(object_method(defs_, S_("inspector_tabextras")),
              S_("@scrollmode 1 @tabcolor 0.9 0.9 0.9 1."));
    EXPECT_EQ(object_method(defs_, S_("inspector_getcommontabname")), S_("Patcher"));
    // object_method answers a pointer, so small numbers come back cast to one and are compared
    // that way.
    EXPECT_EQ(object_method(defs_, S_("inspector_tabheight")), reinterpret_cast<void *>(30));
    EXPECT_EQ(object_method(defs_, S_("command_enable"), S_("anything")),
              reinterpret_cast<void *>(1));
    // These hooks write their answer into an array the caller passes. The zeros make sure the
    // values below were really written.
    double rect[4] = {0, 0, 0, 0}, rgba[4] = {0, 0, 0, 0};
    object_method(defs_, S_("inspector_rect"), rect);
    EXPECT_EQ(rect[2], 500);
    EXPECT_EQ(rect[3], 400);
    object_method(defs_, S_("inspector_color"), rgba);
    EXPECT_EQ(std::vector<double>(rgba, rgba + 4), (std::vector<double>{0.9, 0.9, 0.9, 1}));

    // Stands in for the window's object: all that "inspector_customize" needs here is a
    // "name_width" attribute to set.
    static kivclass *ic = [] {
        kivclass *k = class_new("kivtestdefinspector", nullptr, nullptr, long(sizeof(Inspector)),
                                nullptr, 0);
        class_addattr(k, attr_offset_new("name_width", S_("long"), 0, nullptr, nullptr,
                                         offsetof(Inspector, name_width)));
        class_register(S_("nobox"), k);
        return k;
    }();
    auto *in = reinterpret_cast<Inspector *>(object_alloc(ic));
    objects_.push_back(&in->ob);
    object_method(defs_, S_("inspector_customize"), in);
    EXPECT_EQ(in->name_width, 240);

    using filter_fn = long (*)(object *, object *);
    // The filter itself comes back as a pointer and has to be cast to its real signature before it
    // can be called.
    auto filter = reinterpret_cast<filter_fn>(
        object_method(defs_, S_("inspector_getcommontabfiltermethod")));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter(defs_, object_attr_get(defs_, S_("jpatcher_editing_bgcolor"))), 1);
    make_box_class("kivtestdef_filter");
    // A class's own default does not belong on the common tab, whose name is "Patcher".
    EXPECT_EQ(filter(defs_, object_attr_get(defs_, S_("kivtestdef_filter_size"))), 0);
}

TEST_F(DefaultsTest, DumpclassWritesTheDefaultsOfAClassInOrder)
{
    kivtest::PostRecorder rec;
    // An unknown class is reported by name.
    object_method(defs_, S_("dumpclass"), S_("kivtestnosuchclass"), S_(""));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"defaults dump: unknown class kivtestnosuchclass"}));

    const std::string folder = user_folder("default-definitions");
    kivclass *plain = class_new("kivtestdef_nodefaults", nullptr, nullptr, long(sizeof(object)),
                                nullptr, 0);
    class_register(S_("box"), plain);
    object_method(defs_, S_("dumpclass"), S_("kivtestdef_nodefaults"), S_(""));
    // A class without defaults leaves no file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(folder + "/kivtestdef_nodefaults.kivdefines"));

    make_box_class("kivtestdef_dump");
    object_method(defs_, S_("dumpclass"), S_("kivtestdef_dump"), S_("box"));
    const std::string text = kivtest::read_file(folder + "/kivtestdef_dump.kivdefines");
    ASSERT_FALSE(text.empty());
    // Each definition: default, class, attr, then label and style.
    const size_t d = text.find("\"default\""), c = text.find("\"class\""),
                 a = text.find("\"attr\""), l = text.find("\"label\""),
                 s = text.find("\"style\"");
    // find gives the first place a key occurs, so the order is checked on the first definition.
    EXPECT_LT(d, c);
    EXPECT_LT(c, a);
    EXPECT_LT(a, l);
    EXPECT_LT(l, s);
    EXPECT_NE(text.find("\"Box Color\""), std::string::npos);
    // The dump is a definition file: read back it defines the same.
    _dictionary *dict = nullptr;
    pathid id = kivtest::register_path(folder);
    ASSERT_EQ(dictionary_read("kivtestdef_dump.kivdefines", id, &dict), 0);
    object *defs = nullptr;
    ASSERT_EQ(dictionary_getatomarray(dict, S_("definitions"), &defs), 0);
    long n = 0;
    atom *items = nullptr;
    atomarray_getatoms(reinterpret_cast<_atomarray *>(defs), &n, &items);
    // One entry for the colour and one for the size; "plain" has no default to dump.
    EXPECT_EQ(n, 2);
    object_free(&dict->ob);
}

struct Scripted {
    // Changed by the test between calls, so one script can cancel first and then answer with
    // different names.
    const char *answer; // null: cancelled
    std::vector<std::string> asked;
};
// The dialog hook is a plain function, so it reaches the test's script through this pointer. The
// script is a local of the test, which clears the pointer at its end.
Scripted *g_scripted = nullptr;

// Takes the place of the text dialog: it notes what was asked, then answers 0 for cancelled,
// leaving the output alone, or 1 with the name in newly allocated memory.
long scripted_dialog(const char *message, const char *initial, void *, char **out)
{
    g_scripted->asked.push_back(std::string(message) + "|" + initial);
    if (!g_scripted->answer)
        return 0;
    const size_t n = std::strlen(g_scripted->answer);
    *out = static_cast<char *>(sysmem_newptrclear(long(n + 1)));
    // Only the characters are copied; the zero at the end comes from the cleared memory, which is
    // one byte longer.
    std::memcpy(*out, g_scripted->answer, n);
    return 1;
}

TEST_F(DefaultsTest, SettingsAreSavedAndLoadedByNameThroughTheTextDialog)
{
    kivclass *c = make_box_class("kivtestdef_skin");
    DefBox *b = box(c);
    b->size = 12;
    std::vector<object *> boxes{&b->ob};
    StandinPatcher *p = patcher(&boxes);
    object_attach_byptr(&p->ob, defs_);
    Scripted script{nullptr, {}};
    g_scripted = &script;
    // Has to be in place before the first "saveskin", which asks for the name through it.
    g_kiv_hooks.jdialog_showtext = scripted_dialog;
    const std::string folder = user_folder("default-settings");

    object_method(defs_, S_("saveskin"));  // cancelled
    EXPECT_EQ(script.asked, (std::vector<std::string>{"Settings Filename|untitled"}));
    // Cancelling may leave the folder behind, but no file in it.
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));

    script.answer = "mine";
    object_method(defs_, S_("saveskin"));
    ASSERT_TRUE(fs::exists(folder + "/mine.kivdefaults"));
    // Every default is in a settings file, changed or not.
    EXPECT_NE(kivtest::read_file(folder + "/mine.kivdefaults").find("jpatcher_editing_bgcolor"),
              std::string::npos);

    // The file was saved while the default was 12. The box follows the change to 50, so it still
    // shows the default when the file is loaded and goes back to 12 with it.
    set_default("kivtestdef_skin_size", {L(50)});
    EXPECT_EQ(b->size, 50);
    object_method(defs_, S_("loadskin"), S_("mine"));
    EXPECT_EQ(default_of("kivtestdef_skin_size"), (std::vector<std::string>{"12"}));
    EXPECT_EQ(b->size, 12);
    object_method(defs_, S_("loadskin"), S_("nosuchsettings")); // nothing, no report

    kivtest::PostRecorder rec;
    // Names that are empty, hold a slash or are dots alone do not name a file inside the settings
    // folder. Loading and saving both refuse them with the same report.
    for (const char *bad : {"../x", "a/b", "", "..", "."}) {
        SCOPED_TRACE(bad);
        // Cleared before each call, so the load and the save are each checked for a report of
        // their own.
        rec.clear();
        object_method(defs_, S_("loadskin"), S_(bad));
        EXPECT_EQ(rec.texts(), (std::vector<std::string>{std::string("defaults: bad settings name ") + bad}));
        script.answer = bad;
        rec.clear();
        object_method(defs_, S_("saveskin"));
        EXPECT_EQ(rec.texts(), (std::vector<std::string>{std::string("defaults: bad settings name ") + bad}));
    }
    // Where "../x" would have ended up, one level above the settings folder.
    EXPECT_FALSE(fs::exists(user_folder("x.kivdefaults")));
    // Only "mine.kivdefaults" is there, so none of the refused names wrote a file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // The patcher borrows the local box list, so it is detached before the list goes; TearDown
    // still sends a reset.
    object_detach_byptr(&p->ob, defs_);
    g_scripted = nullptr;
}

} // namespace
