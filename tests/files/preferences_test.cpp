// The preferences store, the built-in keys, the preferences folder and
// text preference files, driven through a stand-in "kiv" class set up the
// way the application sets up its own.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files/appobject_standin.h"
#include "files/files_fixture.h"
#include "files/preferences_internal.h"
#include "files/translation_internal.h"
#include "kernel/attr.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "platform/linuxfs.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/test_pump.h"

namespace {

using kivtest::read_file;

// A configuration folder of the test's own (named under the sandbox) for
// as long as the guard lives; the previous one comes back after.
struct ConfigGuard {
    // The constructor body runs after the members are initialised, so saved already holds the
    // previous folder when the variable is overwritten here.
    explicit ConfigGuard(const char *name) : config(kivtest::sandbox() + "/" + name)
    {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    // Puts the variable back first and then removes the folder with whatever the test left in it,
    // so a test needs no cleanup of its own there.
    ~ConfigGuard()
    {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        kiv::platform::remove_tree(config);
    }
    // A copy would put the variable back and delete the folder while the first guard is still in
    // use.
    ConfigGuard(const ConfigGuard &) = delete;
    ConfigGuard &operator=(const ConfigGuard &) = delete;

    // Read while the guard is being built. XDG_CONFIG_HOME has to be set by then, because a
    // std::string cannot be made from a null pointer.
    std::string saved = std::getenv("XDG_CONFIG_HOME");
    std::string config;
};

// Shared by both classes below. The object header comes first, so a pointer to the object can be
// cast to this type and back. The vector is held by pointer because the memory comes from
// object_alloc and is merely cast, so no constructor would run for a member vector.
struct app_standin {
    object ob;
    std::vector<std::string> *messages;
};

// Both stay null until make_classes has run and then last for the whole process.
kivclass *s_kivclass = nullptr;
kivclass *s_recorderclass = nullptr;

// Renders a message as the selector followed by a blank and the value for each atom. A null
// selector gives no first word, so the atoms Dark and Light become " Dark Light". Floats get six
// decimals, 0.25 becoming "0.250000", and an atom of another type leaves just its blank.
std::string text_of(symbol *s, long ac, atom *av)
{
    std::string out = s ? s->name : "";
    for (long i = 0; i < ac; ++i) {
        out += " ";
        if (av[i].type == A_SYM)
            out += av[i].value.sym->name;
        else if (av[i].type == A_LONG)
            out += std::to_string(av[i].value.integer);
        else if (av[i].type == A_FLOAT)
            out += std::to_string(av[i].value.real);
    }
    return out;
}

// Returns null when the allocation fails, and then no vector is made either.
void *standin_new()
{
    auto *x = reinterpret_cast<app_standin *>(object_alloc(s_kivclass));
    if (x)
        x->messages = new std::vector<std::string>;
    return x;
}

// Releases just the vector that the matching new function made; both classes use this as their
// free method.
void standin_free(app_standin *x)
{
    delete x->messages;
}

// Bound to "anything", so it gets the messages the class has no method for and keeps them in the
// order they arrive.
void standin_anything(app_standin *x, symbol *s, long ac, atom *av)
{
    x->messages->push_back(text_of(s, ac, av));
}

// Differs from standin_new in the class alone. The layout is the same, which is what lets
// standin_free and standin_anything serve both classes.
void *recorder_new()
{
    auto *x = reinterpret_cast<app_standin *>(object_alloc(s_recorderclass));
    if (x)
        x->messages = new std::vector<std::string>;
    return x;
}

// The application's own attributes that some keys reach by name.
void add_app_attributes(kivclass *c)
{
    // Tests read eventinterval to see where a built-in key ends up: setting seteventinterval to 12
    // has to show as 12 in this attribute.
    for (const char *name : {"eventinterval", "mixergbitmode", "mixerparallel", "scrollbarmode"})
        class_addattr(c, attribute_new(name, gensym("long"), 0, nullptr, nullptr));
    for (const char *name : {"mixerlatency", "mixerramptime"})
        class_addattr(c, attribute_new(name, gensym("float64"), 0, nullptr, nullptr));
    class_addattr(c, attribute_new("kivurlproxy", gensym("symbol"), 0, nullptr, nullptr));
}

void make_classes()
{
    // The classes are registered under fixed names, so later tests in the same process reuse the
    // first pair.
    if (s_kivclass)
        return;
    s_kivclass = class_new("kivtest_prefsapp", kiv::as_method(standin_new),
                           kiv::as_method(standin_free),
                           long(sizeof(app_standin)), nullptr, 0);
    class_addmethod(s_kivclass, kiv::as_method(standin_anything), "anything", A_GIMME, 0);
    add_app_attributes(s_kivclass);
    // Puts the preference machinery on the class, after the application's own attributes and
    // before the class is registered and objects are made from it.
    preferences_kivclass(s_kivclass);
    class_register(gensym("nobox"), s_kivclass);
    s_recorderclass =
        class_new("kivtest_smrecorder", kiv::as_method(recorder_new),
                  kiv::as_method(standin_free), long(sizeof(app_standin)), nullptr, 0);
    // This class gets no preference keys, so whatever attributes a restore puts on such an object
    // come from the file.
    class_addmethod(s_recorderclass, kiv::as_method(standin_anything), "anything", A_GIMME, 0);
    class_register(gensym("nobox"), s_recorderclass);
}

std::string prefs_dir()
{
    // Worked out on each call instead of being kept in a variable, so no test holds on to an
    // earlier folder.
    return kiv::platform::config_home() + "/kiv";
}

std::string prefs_file()
{
    // PREFERENCES_FILE is pasted to the slash by the preprocessor, so it has to remain a string
    // literal.
    return prefs_dir() + "/" PREFERENCES_FILE;
}

// A global, because the client is a plain function without a place for test data. It keeps the
// kinds in the order of the notices; the tests expect 1 after a start-up and count 2 as a save.
std::vector<long> g_client_calls;
void recording_client(long kind, pathid)
{
    g_client_calls.push_back(kind);
}

// A fresh "kiv" object bound to the symbol, an empty preferences folder,
// a fresh store, and the pump that runs the watcher's queue element.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The classes must exist before object_new, and the resets come before the new object, so
        // nothing from the previous test's store meets it.
        make_classes();
        kiv::files::preferences_reset();
        kiv::files::translation_reset();
        // The folder also holds the process's temporary folder: only the
        // files these tests write go.
        for (const char *name : {PREFERENCES_FILE, PREFERENCES_FILE ".unreadable",
                                 "translation2.kivpref", "kivtest_other.json",
                                 "kivtest prefs; a.txt"})
            kiv::platform::remove_tree(prefs_dir() + "/" + name);
        app_ = static_cast<object *>(object_new(gensym("nobox"), gensym("kivtest_prefsapp")));
        // Kept so that TearDown can bind the symbol to whatever it had before.
        saved_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_;
        // The stored crash-recovery choice outlives the object.
        object_attr_setsym(app_, gensym("crashrecovery"), gensym("Ask"));
        preferences_defaults();
        // Emptied after the defaults and before the client is added, so a test sees just the
        // notices it causes itself.
        g_client_calls.clear();
        preferences_addclient(recording_client);
    }
    void TearDown() override
    {
        // The store goes first, while app_ is still alive and bound. The symbol is then given its
        // old value before the object is freed, so it never points to freed memory.
        kiv::files::preferences_reset();
        gensym("kiv")->thing = saved_;
        object_free(app_);
    }
    // Writes a preferences file with the entries (JSON text of the inner
    // dictionary's entries).
    void write_prefs(const std::string &entries)
    {
        kivtest::make_folder(prefs_dir());
        // The caller supplies the inside of the dictionary alone: the entry "wiggletime" : 123
        // becomes { "preferences" : { "wiggletime" : 123 } }.
        kivtest::write_file(prefs_file(), "{ \"preferences\" : { " + entries + " } }\n");
    }
    long saves() const
    {
        // Each comparison adds 0 or 1, so the notices 1, 2, 2 count as two saves.
        long n = 0;
        for (long k : g_client_calls)
            n += k == 2;
        return n;
    }
    object *app_ = nullptr;
    void *saved_ = nullptr;
    // Being members, the guard and the pump are built before SetUp and destroyed after TearDown,
    // so they cover both.
    kivtest::HookGuard hooks_;
    kivtest::TestPump pump_;
};

TEST_F(PreferencesTest, AFirstStartAppliesTheDefaultsAndTheFirstChangeWritesEveryKey)
{
    // Any value other than the default will do. Without it, reading 350 after start-up would not
    // show that the default had been applied.
    object_attr_setlong(app_, gensym("wiggletime"), 999);
    preferences_startup();
    EXPECT_EQ(object_attr_getlong(app_, gensym("wiggletime")), 350);
    // One notice of kind 1 and no file: starting up alone does not save.
    EXPECT_EQ(g_client_calls, std::vector<long>{1});
    EXPECT_FALSE(kivtest::exists(prefs_file()));

    // Three changes in one handler give one write.
    preferences_setlong("wiggletime", 400);
    preferences_setlong("export_dpi", 150);
    preferences_setchar("segpatchcords", 1);
    // The write waits for the queue, which is why the three changes above can share it.
    pump_.drain();
    EXPECT_EQ(saves(), 1);
    const std::string text = read_file(prefs_file());
    // The first three keys were changed above. The others were not touched and must still be in
    // the file, with their defaults.
    for (const char *key : {"\"wiggletime\" : 400", "\"export_dpi\" : 150",
                            "\"segpatchcords\" : 1", "\"savesingletons\" : 1",
                            "\"videoengine\" : \"avf\"", "\"crashrecovery\" : \"Ask\""})
        EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
    EXPECT_EQ(text.find("\"eventinterval\""), std::string::npos) << "the object's own attribute";
    // The flag is a global of the process and outlives app_, so it is put back by hand.
    g_kiv_segpatchcords = 0;

    // A key kept out of the file writes nothing when it changes.
    preferences_define("kivtest_nosave", "long", "No Save", nullptr, "Test", 0, nullptr, nullptr,
                       PREFERENCES_FLAG_NOSAVE);
    preferences_setlong("kivtest_nosave", 5);
    pump_.drain();
    // The count is still the 1 from the first drain; a write for this key would have made it 2.
    EXPECT_EQ(saves(), 1);
}

TEST_F(PreferencesTest, UnknownKeysSurviveHiddenAndObsoleteOnesAreDropped)
{
    // One entry for each treatment: a key nobody declares, one that is dropped, an ordinary key,
    // and one that names an attribute of the object itself.
    write_prefs("\"kivtest_future\" : \"kept\", \"politeautocompletion\" : 1, "
                "\"wiggletime\" : 123, \"eventinterval\" : 77");
    // Differs from the 77 in the file, so the check below can tell which of the two won.
    object_attr_setlong(app_, gensym("eventinterval"), 5);
    preferences_startup();
    EXPECT_EQ(object_attr_getlong(app_, gensym("wiggletime")), 123);
    EXPECT_EQ(object_attr_getlong(app_, gensym("eventinterval")), 5)
        << "a hand-edited attribute of the object is not the file's to set";
    EXPECT_EQ(object_attr_getsym(app_, gensym("kivtest_future")), gensym("kept"));
    // The undeclared key lives on as an attribute of the object, marked invisible.
    EXPECT_EQ(object_attr_attr_getlong(app_, gensym("kivtest_future"), gensym("invisible")), 1);
    atom a;
    ASSERT_EQ(preferences_getatomforkey(gensym("wiggletime"), &a), 0);
    EXPECT_EQ(atom_getlong(&a), 123);
    // An unknown key is reported by the status -1, so callers have to look at the status before
    // they use the atom.
    EXPECT_EQ(preferences_getatomforkey(gensym("nothing"), &a), -1);

    // Writes at once, without a drain of the pump.
    preferences_savenow();
    const std::string text = read_file(prefs_file());
    EXPECT_NE(text.find("\"kivtest_future\" : \"kept\""), std::string::npos) << text;
    EXPECT_EQ(text.find("politeautocompletion"), std::string::npos) << text;
}

// A file the restore cannot use is kept aside before the defaults are
// saved over it; an empty one holds nothing worth keeping.
TEST_F(PreferencesTest, AnUnreadableFileIsKeptAsideBeforeTheDefaultsAreSaved)
{
    const std::string aside = prefs_file() + ".unreadable";
    // The kept texts are a dictionary cut short, text that is no JSON, an array at the top, and
    // sound JSON without a "preferences" dictionary. Only the empty text is not worth a copy.
    struct Case {
        std::string text;
        bool kept;
    } cases[] = {
        {"{ \"preferences\" : { \"wiggletime\" : 123, ", true},
        {"wiggletime 123\n", true},
        {"[ 1, 2 ]", true},
        {"{ \"other\" : { \"wiggletime\" : 123 } }", true},
        {"", false},
    };
    for (const Case &c : cases) {
        // A copy left by the round before would satisfy the check for this one.
        kiv::platform::remove_tree(aside);
        kivtest::make_folder(prefs_dir());
        kivtest::write_file(prefs_file(), c.text);
        preferences_startup();
        // Even where the broken text shows 123, nothing of it is used and the default applies.
        EXPECT_EQ(object_attr_getlong(app_, gensym("wiggletime")), 350) << c.text;
        // This overwrites the broken file, so from here on the copy kept aside is the only place
        // its text survives.
        preferences_savenow();
        EXPECT_EQ(kivtest::exists(aside), c.kept) << c.text;
        if (c.kept) {
            EXPECT_EQ(read_file(aside), c.text);
        }
        EXPECT_NE(read_file(prefs_file()).find("\"wiggletime\" : 350"), std::string::npos)
            << c.text;
        // Gives the next case a fresh store, as a new start of the application would.
        kiv::files::preferences_reset();
    }
}

// A file kept aside earlier holds settings of its own: the next unreadable
// file takes the first name still free, and the error says which.
TEST_F(PreferencesTest, ALaterUnreadableFileNeverReplacesOneKeptAsideEarlier)
{
    const std::string names[] = {".unreadable", ".unreadable-2", ".unreadable-3",
                                 ".unreadable-4"};
    // taken lists the copies that exist before the start, and used is the name the new copy must
    // get. In the last row .unreadable and .unreadable-3 exist, so the gap at .unreadable-2 is
    // filled instead of counting on to .unreadable-4.
    struct Case {
        std::vector<std::string> taken;
        std::string used;
    } cases[] = {
        {{}, ".unreadable"},
        {{".unreadable"}, ".unreadable-2"},
        {{".unreadable", ".unreadable-2"}, ".unreadable-3"},
        {{".unreadable", ".unreadable-3"}, ".unreadable-2"},
    };
    const std::string broken = "{ \"preferences\" : { \"wiggletime\" : 123, ";
    for (const Case &c : cases) {
        SCOPED_TRACE("kept as " + c.used);
        for (const std::string &n : names)
            kiv::platform::remove_tree(prefs_file() + n);
        kivtest::make_folder(prefs_dir());
        // Each earlier copy holds its own name as text, so a copy that was overwritten or swapped
        // with another shows up in the comparison below.
        for (const std::string &n : c.taken)
            kivtest::write_file(prefs_file() + n, "earlier " + n);
        kivtest::write_file(prefs_file(), broken);
        {
            // Lives in a block of its own, so it records the posts of the start-up and not those
            // of the save that follows.
            kivtest::PostRecorder posts;
            preferences_startup();
            const std::string said = std::string(PREFERENCES_FILE) +
                                     " could not be read: kept as " + PREFERENCES_FILE + c.used +
                                     ", the defaults apply";
            const auto texts = posts.texts();
            EXPECT_NE(std::find(texts.begin(), texts.end(), said), texts.end()) << said;
        }
        preferences_savenow();
        EXPECT_EQ(read_file(prefs_file() + c.used), broken);
        for (const std::string &n : c.taken)
            EXPECT_EQ(read_file(prefs_file() + n), "earlier " + n);
        EXPECT_NE(read_file(prefs_file()).find("\"wiggletime\" : 350"), std::string::npos);
        kiv::files::preferences_reset();
    }
    // SetUp removes only the copy without a number; the numbered ones would otherwise stay for
    // later tests.
    for (const std::string &n : names)
        kiv::platform::remove_tree(prefs_file() + n);
}

// A preferences folder that cannot be made (a file where a folder should
// be) loses every change at quit: start-up says so.
TEST_F(PreferencesTest, AFolderThatCannotBeMadeIsReported)
{
    ConfigGuard guard("kivtest-config-blocked");
    kivtest::make_folder(guard.config);
    // With a plain file under the folder's name, creating the folder fails whatever the user's
    // rights are.
    kivtest::write_file(guard.config + "/" PREFERENCES_FOLDER, "not a folder\n");
    kivtest::PostRecorder posts;
    preferences_startup();
    const auto rows = posts.rows();
    // Exactly one post is expected, and the assertion also guards the indexing of rows[0].
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, 1);
    EXPECT_NE(rows[0].text.find("no preferences folder"), std::string::npos) << rows[0].text;
}

TEST_F(PreferencesTest, OtherObjectsRestoreEveryKeyAsGiven)
{
    kivtest::make_folder(prefs_dir());
    // Two entries with different outcomes: extra becomes an attribute of the object, while
    // fallback_fontname is not added to it.
    kivtest::write_file(prefs_dir() + "/kivtest_other.json",
                        "{ \"state\" : { \"extra\" : [ 1, 2 ], \"fallback_fontname\" : \"x\" } }");
    auto *other =
        static_cast<object *>(object_new(gensym("nobox"), gensym("kivtest_smrecorder")));
    const pathid folder = kivtest::register_path(prefs_dir());
    object *filedict = nullptr, *subdict = nullptr;
    // On success the caller owns filedict and frees it below. subdict is not freed on its own.
    ASSERT_EQ(preferences_restore(other, "kivtest_other.json", gensym("state"), folder, &filedict,
                                  &subdict), 0);
    ASSERT_NE(filedict, nullptr);
    EXPECT_NE(subdict, nullptr);
    atom_long extra[4] = {};
    // The buffer has room for four values; the return value is the number found, 2 for [ 1, 2 ].
    EXPECT_EQ(object_attr_getlong_array(other, gensym("extra"), 4, extra), 2);
    EXPECT_EQ(extra[1], 2);
    EXPECT_EQ(object_attr_get(other, gensym("fallback_fontname")), nullptr);
    EXPECT_EQ(class_attr_get(object_class(other), gensym("extra")), nullptr)
        << "the key belongs to that object alone";
    object_free(filedict);
    // The file exists but has no "missing" dictionary. The call fails and sets filedict to null,
    // so there is nothing to free.
    EXPECT_EQ(preferences_restore(other, "kivtest_other.json", gensym("missing"), folder,
                                  &filedict, &subdict), -1);
    EXPECT_EQ(filedict, nullptr);
    EXPECT_EQ(preferences_restore(other, "no such file.json", gensym("state"), folder, &filedict,
                                  &subdict), -1);

    // Saving every attribute writes the object's own key back.
    ASSERT_EQ(preferences_savefile(other, gensym("state"), "kivtest_other.json", folder,
                                   PREFERENCES_SAVE_ALL), 0);
    EXPECT_NE(read_file(prefs_dir() + "/kivtest_other.json").find("\"extra\""),
              std::string::npos);
    object_free(other);
}

// Shared by late_set and late_notify: the value is the last one either of them received.
long g_late_calls = 0;
long g_late_value = 0;
kiv_err late_set(object *, object *, long ac, atom *av)
{
    // Counts calls without a value too, but then leaves the last value alone.
    g_late_calls++;
    if (ac > 0)
        g_late_value = static_cast<long>(atom_getlong(av));
    return 0;
}

char g_late_flag = 0;
long g_late_notified = 0;
void late_notify(object *, long value)
{
    g_late_notified++;
    g_late_value = value;
}

TEST_F(PreferencesTest, LateDeclarationsGetTheFilesValueOnce)
{
    // These keys are in the file before anything declares them. The start-up has to hold on to
    // their values until the declarations below ask for them.
    write_prefs("\"kivtest_late\" : 42, \"kivtest_lateoption\" : 1, \"kivtest_hidden2\" : 9");
    preferences_startup();
    // Cleared right before the declaration, so the single call counted next is the one that hands
    // over 42 from the file.
    g_late_calls = 0;
    preferences_define("kivtest_late", "long", "Late", nullptr, "Test", 0, nullptr,
                       kiv::as_method(late_set), 0);
    EXPECT_EQ(g_late_calls, 1);
    EXPECT_EQ(g_late_value, 42);
    preferences_setlong("kivtest_late", 7);
    // One more call for the new value, 2 in total: the file's 42 is not delivered again.
    EXPECT_EQ(g_late_calls, 2);
    EXPECT_EQ(g_late_value, 7);

    g_late_flag = 0;
    g_late_notified = 0;
    // An option also gets the address of a flag. Declaring it stores the file's 1 there and
    // notifies once.
    preferences_defineoption("kivtest_lateoption", "Late Option", "Test", &g_late_flag,
                             kiv::as_method(late_notify), 0);
    EXPECT_EQ(g_late_flag, 1);
    EXPECT_EQ(g_late_notified, 1);
    preferences_setchar("kivtest_lateoption", 0);
    // Setting the key writes through to the variable given at the declaration.
    EXPECT_EQ(g_late_flag, 0);
    EXPECT_EQ(preferences_getchar("kivtest_lateoption"), 0);
}

TEST_F(PreferencesTest, AFailedWriteKeepsTheOldFile)
{
    preferences_startup();
    // Makes sure there is a complete file, whose text is then the measure for the check at the
    // end.
    preferences_savenow();
    const std::string before = read_file(prefs_file());
    ASSERT_FALSE(before.empty());
    kivtest::PostRecorder posts;
    // The change of user and the changed preference stay in the child and end with it. It returns
    // 0 when the save failed as it should, 1 when the save claimed success, and 2 when the rights
    // could not be dropped.
    const int status = kivtest::run_in_child([&] {
        // An unprivileged child cannot write into the folder.
        if (getuid() == 0 && setuid(65534) != 0)
            return 2;
        // Root is not held back by permission bits, hence the change of user before this. For the
        // folder's owner, 0500 leaves reading and searching but no creating or renaming of files.
        chmod(prefs_dir().c_str(), 0500);
        preferences_setlong("wiggletime", 1234);
        const long err =
            preferences_savefile(app_, gensym("preferences"), PREFERENCES_FILE,
                                 kivtest::register_path(prefs_dir()), 0);
        return err != 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The mode is stored with the folder and outlives the child, so it is opened again for the
    // tests that follow.
    chmod(prefs_dir().c_str(), 0700);
    EXPECT_EQ(read_file(prefs_file()), before);
}

TEST_F(PreferencesTest, EveryBuiltInKeyRoundTripsThroughTheFile)
{
    // The text goes through object_attr_setparse, so one table can hold integers, floats and
    // symbols.
    struct Value {
        const char *key;
        const char *text; // parsed into atoms
    };
    const Value values[] = {
        {"export_dpi", "300"},
        {"overdrive", "1"},
        {"autofixwidth", "0"},
        {"segpatchcords", "1"},
        {"assistance", "0"},
        {"autoconnectusesmouseposition", "1"},
        {"patchingmechanics", "0"},
        {"kivatstartup", "0"},
        {"filebrowseratstartup", "1"},
        {"helpinlockedpatchers", "1"},
        {"autoboxedit_patching", "1"},
        {"selecttextonclick_patching", "1"},
        {"probeenable", "1"},
        {"disableschedstop", "1"},
        {"startuptour", "0"},
        {"nativetextrendering", "1"},
        {"maxcharheightforsubpixelantialiasing", "17.5"},
        {"refreshrate", "20.5"},
        {"autocompletionspace", "0"},
        {"setinterval", "2.5"},
        {"seteventinterval", "9"},
        {"setslop", "12.5"},
        {"setpollthrottle", "33"},
        {"setqueuethrottle", "44"},
        {"setsysqelemthrottle", "55"},
        {"setmixergbitmode", "2"},
        {"setmixerlatency", "0.25"},
        {"setmixerramptime", "0.75"},
        {"setmixerparallel", "1"},
        {"defaultprojectsfolder", "/tmp/projects"},
        {"defaultk4qdevicesfolder", "/tmp/devices"},
        {"setscrollbarmode", "1"},
        {"imprint_setdefaults", "1"},
        {"kivurlproxyname", "http://proxy:8080"},
        {"checkforupdates", "0"},
        {"restorewindows", "0"},
        {"crashrecovery", "Never"},
        {"videoengine", "holvex"},
        {"wiggletime", "777"},
        {"default_template", "mytemplate"},
        {"showpatcherstyle", "1"},
        {"prioritizepatchlines", "1"},
        {"savesingletons", "0"},
    };
    // Fails when a row is added or lost, so whoever changes the table has to change the count with
    // it.
    ASSERT_EQ(std::size(values), 43u);
    preferences_startup();
    // Reads a key as text and frees the atoms that preferences_getatoms handed out. With no
    // selector the result starts with a blank: 300 reads as " 300".
    auto value_of = [&](const char *key) {
        long ac = 0;
        atom *av = nullptr;
        preferences_getatoms(key, &ac, &av);
        std::string s = text_of(nullptr, ac, av);
        if (av)
            sysmem_freeptr(av);
        return s;
    };
    std::vector<std::string> wanted;
    for (const Value &v : values) {
        ASSERT_EQ(object_attr_setparse(app_, gensym(v.key), v.text), 0) << v.key;
        // What the key reports after being set is recorded, not the text of the table, so a value
        // the key stores in another form still compares equal later.
        wanted.push_back(value_of(v.key));
    }
    pump_.drain();
    preferences_savenow();
    // Asks the timer itself, so the restore is also checked at the place that uses the value and
    // not just at the key.
    const double interval = systimer_getinterval();

    // Every owner back to another value, then the file restored.
    for (const Value &v : values) {
        // A value counts as a symbol when it does not begin with a digit: "/tmp/projects" and
        // "Never" are replaced by "other", while "17.5" and "0" are replaced by "1".
        const bool symbolic = !(v.text[0] >= '0' && v.text[0] <= '9');
        object_attr_setparse(app_, gensym(v.key), symbolic ? "other" : "1");
    }
    preferences_startup();
    for (size_t i = 0; i < std::size(values); i++)
        EXPECT_EQ(value_of(values[i].key), wanted[i]) << values[i].key;
    EXPECT_EQ(systimer_getinterval(), interval);
    // The table sets crashrecovery to "Never", which the hook has to report as disabled after the
    // restore.
    EXPECT_EQ(g_kiv_hooks.crashrecovery_getdisabled(), 1);
    // The flags belong to the process and not to app_. These three and the last group were
    // switched on by the table and go back to 0; the group between them was switched off and goes
    // back to 1.
    for (char *flag : {&g_kiv_overdrive, &g_kiv_segpatchcords, &g_kiv_probeenable})
        *flag = 0;
    for (char *flag : {&g_kiv_autofixwidth, &g_kiv_assistance, &g_kiv_patchingmechanics,
                       &g_kiv_kivatstartup, &g_kiv_startuptour, &g_kiv_autocompletionspace,
                       &g_kiv_checkforupdates, &g_kiv_restorewindows, &g_kiv_savesingletons})
        *flag = 1;
    for (char *flag : {&g_kiv_autoconnectusesmouseposition, &g_kiv_filebrowseratstartup,
                       &g_kiv_helpinlockedpatchers, &g_kiv_autoboxedit_patching,
                       &g_kiv_selecttextonclick_patching, &g_kiv_disableschedstop,
                       &g_kiv_imprint_setdefaults, &g_kiv_showpatcherstyle,
                       &g_kiv_prioritizepatchlines})
        *flag = 0;
    // The scheduler and the timer keep their settings beyond this test too.
    sched_setslop(nullptr, 25);
    sched_setpollthrottle(20, nullptr);
    sched_setqueuethrottle(10, nullptr);
    systimer_setinterval(1);
}

TEST_F(PreferencesTest, BuiltInKeysCheckWhatTheyAreGiven)
{
    // The event interval is raised to 1 when it is given less: 0 and -5 both end as 1. The second
    // check reads it from the object's own attribute.
    object_attr_setlong(app_, gensym("seteventinterval"), 0);
    EXPECT_EQ(object_attr_getlong(app_, gensym("seteventinterval")), 1);
    object_attr_setlong(app_, gensym("seteventinterval"), -5);
    EXPECT_EQ(object_attr_getlong(app_, gensym("eventinterval")), 1);

    object_attr_setsym(app_, gensym("crashrecovery"), gensym("Never"));
    EXPECT_EQ(g_kiv_hooks.crashrecovery_getdisabled(), 1);
    object_attr_setsym(app_, gensym("crashrecovery"), gensym("Always"));
    EXPECT_EQ(g_kiv_hooks.crashrecovery_getdisabled(), 0);

    // Values of the wrong kind are ignored.
    object_attr_setlong(app_, gensym("wiggletime"), 350);
    object_attr_setsym(app_, gensym("wiggletime"), gensym("soon"));
    EXPECT_EQ(object_attr_getlong(app_, gensym("wiggletime")), 350);
    // The reverse of the case above, a number for a key that takes a symbol; the earlier "Always"
    // stays.
    object_attr_setlong(app_, gensym("crashrecovery"), 3);
    EXPECT_EQ(object_attr_getsym(app_, gensym("crashrecovery")), gensym("Always"));

    // The template choices are the files the templates service lists now.
    static std::vector<const char *> templates;
    g_kiv_hooks.templates_getlist = [](long *count, symbol ***names) {
        *count = static_cast<long>(templates.size());
        *names = nullptr;
        if (templates.empty())
            return;
        *names = static_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * templates.size()));
        for (size_t i = 0; i < templates.size(); i++)
            (*names)[i] = gensym(templates[i]);
    };
    // Asks for the choices anew on each call, so a change to the list needs no new declaration of
    // the key.
    auto choices = [&] {
        long ac = 0;
        atom *av = nullptr;
        object_attr_attr_getvalueof(app_, gensym("default_template"), gensym("enumvals"), &ac, &av);
        std::string s = text_of(nullptr, ac, av);
        if (av)
            sysmem_freeptr(av);
        return s;
    };
    // The list is still empty here, so the hook answers with a count of 0 and a null array.
    EXPECT_EQ(choices(), "");
    templates = {"Dark", "Light"};
    EXPECT_EQ(choices(), " Dark Light");

    EXPECT_EQ(preferences_getsystemfontname_style(1, 1), gensym("Lato Heavy Italic"));
    EXPECT_EQ(preferences_getsystemfontname_style(2, 0), gensym("Lato Regular"));
    EXPECT_EQ(preferences_getsystemfontname(), gensym("Lato Regular"));

    using enable_fn = void *(*)(object *, symbol *);
    // object_getmethod gives back an untyped function, so it is cast to the signature it is called
    // with.
    auto enable = reinterpret_cast<enable_fn>(object_getmethod(app_, gensym("command_enable")));
    ASSERT_NE(enable, nullptr);
    EXPECT_NE(enable(app_, gensym("showprefsfolder")), nullptr);
    // A command the preferences do not handle answers null.
    EXPECT_EQ(enable(app_, gensym("copy")), nullptr);
}

// A throttle of 0 or less (a hand-edited file, the Preferences window)
// would leave the queue, the clocks or the system queue never served
// again, so Kiv could not even quit.
TEST_F(PreferencesTest, ThrottlesKeepTheirValueWhenGivenLessThanOne)
{
    const char *keys[] = {"setpollthrottle", "setqueuethrottle", "setsysqelemthrottle"};
    const char *refused[] = {"0", "-5", "0.5", "-9223372036854775807"};
    for (const char *key : keys) {
        // The throttles belong to the process, so the value found here is put back at the end of
        // the round.
        const long before = static_cast<long>(object_attr_getlong(app_, gensym(key)));
        // 7 tells refusing apart from raising: a key that lifted bad values to 1, as
        // seteventinterval does, would fail the checks below.
        ASSERT_EQ(object_attr_setparse(app_, gensym(key), "7"), 0) << key;
        for (const char *value : refused) {
            // The status is not looked at; what counts is that 7 is still there. "0.5" is the case
            // that is above zero and yet less than 1.
            object_attr_setparse(app_, gensym(key), value);
            EXPECT_EQ(object_attr_getlong(app_, gensym(key)), 7) << key << " " << value;
        }
        object_attr_setlong(app_, gensym(key), before);
    }
}

TEST_F(PreferencesTest, SimplePreferencesAreWrittenOnTheNextQueuePass)
{
    // The test body can run more than once in a process when the tests are repeated, and
    // simpleprefs_init must not be called again then.
    static bool made = false;
    if (made)
        GTEST_SKIP() << "the simple preferences live for the whole process";
    made = true;
    simpleprefs_init();
    object *d = simpleprefs_dictionary();
    ASSERT_NE(d, nullptr);
    // Changing the dictionary is enough to get it saved; no save call is made, and the file
    // appears with the next drain.
    dictionary_appendlong(reinterpret_cast<_dictionary *>(d), gensym("kivtest_count"), 3);
    EXPECT_FALSE(kivtest::exists(prefs_dir() + "/" SIMPLEPREFERENCES_FILE));
    pump_.drain();
    EXPECT_NE(read_file(prefs_dir() + "/" SIMPLEPREFERENCES_FILE).find("\"kivtest_count\" : 3"),
              std::string::npos);
}

TEST_F(PreferencesTest, TheFolderIsKivsFolderInTheConfigurationFolder)
{
    // A configuration folder of its own, so that the folder starts missing.
    ConfigGuard guard("kivtest-config");
    kivtest::make_folder(guard.config);
    const std::string folder = guard.config + "/kiv";
    pathid id = 0;
    // With 0 as the second argument a missing folder is an error and is not made; with 1 it is
    // created.
    EXPECT_NE(preferences_path(nullptr, 0, &id), 0);
    EXPECT_FALSE(kivtest::exists(folder));
    ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
    EXPECT_TRUE(kivtest::exists(folder));
    pathid same = 0;
    // The default name and a null name stand for the same folder and give the same id.
    ASSERT_EQ(preferences_path(PREFERENCES_DEFAULT_NAME, 0, &same), 0);
    EXPECT_EQ(same, id);
    pathid sub = 0;
    EXPECT_NE(preferences_subpath("Logs", id, 0, &sub), 0);
    ASSERT_EQ(preferences_subpath("Logs", id, 1, &sub), 0);
    EXPECT_TRUE(kivtest::exists(folder + "/Logs"));
    // A subfolder can also be reached by its name alone, with the id that preferences_subpath
    // gave.
    ASSERT_EQ(preferences_path("Logs", 0, &same), 0);
    EXPECT_EQ(same, sub);
}

TEST_F(PreferencesTest, TextPreferenceFilesRunTheirLinesAsGiven)
{
    // A second receiver, bound to "#SM", shows that a line with a receiver of its own does not go
    // to the application.
    object *sm = static_cast<object *>(object_new(gensym("nobox"), gensym("kivtest_smrecorder")));
    void *savedsm = gensym("#SM")->thing;
    gensym("#SM")->thing = sm;
    binbuf *b = textpreferences_open();
    // The letters tell how to read the arguments that follow, s for a symbol and l for a long. The
    // L suffix is needed because a plain int has another size in a variable argument list.
    textpreferences_add(b, "sl", gensym("seteventinterval"), 12L);
    textpreferences_addraw(b, "ssl", gensym("#SM"), gensym("port"), 3L);
    textpreferences_addoption(b, "sl", gensym("trace"), 1L);
    textpreferences_addrect(b, "windowrect", 1, 2, 300, 400);
    ASSERT_EQ(textpreferences_close(b, "kivtest prefs; a.txt", 0), 0);

    EXPECT_EQ(textpreferences_read("kivtest prefs; a.txt", 5, 0), 0);
    // With 5 as the second argument the read succeeds and yet delivers no message; with 0 the
    // lines run.
    EXPECT_TRUE(reinterpret_cast<app_standin *>(app_)->messages->empty());

    EXPECT_EQ(textpreferences_read("kivtest prefs; a.txt", 0, 0), 0);
    EXPECT_EQ(object_attr_getlong(app_, gensym("eventinterval")), 12);
    // seteventinterval is missing from this list because it reached the attribute. Only messages
    // without a method end up in "anything".
    EXPECT_EQ(*reinterpret_cast<app_standin *>(app_)->messages,
              (std::vector<std::string>{"setoption trace 1", "windowrect 1 2 300 400"}));
    EXPECT_EQ(*reinterpret_cast<app_standin *>(sm)->messages,
              std::vector<std::string>{"port 3"});

    // Recording starts here, so the posts compared below come from the three failing calls. Their
    // spelling is compared as it stands, and a change of the wording must be made in both places.
    kivtest::PostRecorder posts;
    EXPECT_EQ(textpreferences_read("kivtest missing.txt", 0, 1), -1);
    EXPECT_NE(textpreferences_read("kivtest missing.txt", 0, 0), 0);
    EXPECT_EQ(textpreferences_default(nullptr, 0, 0), -1);
    EXPECT_EQ(posts.texts(), (std::vector<std::string>{
                                 "textprefernces_default: not longer supported",
                                 "textprefernces_default: not longer supported"}));
    // Unbound before the object is freed, so the symbol does not keep a pointer to freed memory.
    gensym("#SM")->thing = savedsm;
    object_free(sm);
}

TEST_F(PreferencesTest, TheLanguagePreferenceListsOneChoicePerTranslation)
{
    const std::string translations = kiv::platform::shared_data_folder() + "/kiv/Translations";
    kiv::platform::remove_tree(translations);
    auto choices = [&] {
        long ac = 0;
        atom *av = nullptr;
        object_attr_attr_getvalueof(app_, gensym("translation"), gensym("enumvals"), &ac, &av);
        std::vector<std::string> out;
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getsym(&av[i])->name);
        if (av)
            sysmem_freeptr(av);
        return out;
    };
    // The list of translations has to exist before preferences_preload turns it into choices.
    translation_init();
    preferences_preload();
    // English is offered even when there is no translations folder.
    EXPECT_EQ(choices(), std::vector<std::string>{"English (en)"});

    // A language code gets its name, so "de" shows as "Deutsch (de)". The other folder name is no
    // code and must come through unchanged, blank and quotes included.
    kivtest::make_folder(translations + "/de");
    kivtest::make_folder(translations + "/it's \"odd\"");
    // Drops the first list, so that the next translation_init finds the new folders.
    kiv::files::translation_reset();
    translation_init();
    preferences_preload();
    auto got = choices();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "English (en)");
    // English must stay first, so the sort starts at the second entry. The others have no fixed
    // order to rely on.
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got[1], "Deutsch (de)");
    EXPECT_EQ(got[2], "it's \"odd\"");
    EXPECT_EQ(object_attr_attr_getlong(app_, gensym("translation"), gensym("basic")), 1);

    // Until the start-up restore has finished, setting it does nothing.
    kiv::platform::remove_tree(prefs_dir() + "/translation2.kivpref");
    static long drops = 0;
    // A static is initialised once per process, so a repeated run needs this assignment.
    drops = 0;
    g_kiv_hooks.kivdb_setdroponquit = [](long) { drops++; };
    preferences_setsym("translation", gensym("de"));
    EXPECT_FALSE(kivtest::exists(prefs_dir() + "/translation2.kivpref"));
    preferences_startup();
    preferences_setsym("translation", gensym("de"));
    // The first attempt came before the start-up and must not count: two settings, one call of the
    // hook.
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(preferences_getsym("translation"), gensym("de"));
    EXPECT_NE(read_file(prefs_dir() + "/translation2.kivpref").find("\"de\""), std::string::npos);
    kiv::platform::remove_tree(translations);
    kiv::files::translation_reset();
}

} // namespace
