// The package registry and the package sub-path lists: which copy of a
// package is active, the version and platform checks, the settings file,
// enabling and disabling, the watcher of the packages folders, safe mode,
// and the lists of package sub-folders with the "packages" object.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "box/style.h"
#include "files/files_fixture.h"
#include "files/packages_fixture.h"
#include "files/packages_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kiv.h"
#include "platform/linuxfs.h"

namespace {

using namespace std::chrono_literals;
using kivtest::register_path;

symbol *sym(const char *s)
{
    return gensym(s);
}

using kivtest::full_name;
using kivtest::user_packages;

std::string settings_file()
{
    return kivtest::prefs_item(PACKAGES_SETTINGS_FILE);
}

// A stand-in for the package manager window: counts "package_changed".
struct Manager {
    object ob;
    long changed;
};
kivclass *s_manager_class = nullptr;

void manager_changed(Manager *x)
{
    ++x->changed;
}

// The files the start-up loader was asked to run.
std::vector<std::string> *g_loaded = nullptr;

object *record_load(const char *name, short, uint32_t)
{
    if (g_loaded)
        g_loaded->push_back(name);
    return nullptr;
}

class Packages : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kiv::platform::remove_tree(user_packages());
        std::remove(settings_file().c_str());
        kiv_setversionstring("1.3.4");
        kivtest::make_folder(at("vmr"));
        kivtest::make_folder(at("app"));
        packages_testreset(1, register_path(at("vmr")), register_path(at("app")));
        packages_setinstartup(0);
        g_loaded = &loaded_;
        g_kiv_hooks.primload_type = record_load;
    }
    void TearDown() override
    {
        g_loaded = nullptr;
        g_kiv_safemode = 0;
        // Folders of this tree leave the search list with the tree.
        kivtest::remove_search_entries_below(root(), user_packages());
        kiv::platform::remove_tree(user_packages());
        std::remove(settings_file().c_str());
        kiv_setversionstring(nullptr);
        packages_setinstartup(1);
        packages_testreset(0, 0, 0);
        packages_path_build();
        TreeTest::TearDown();
    }

    // A package folder, with a package-info.json when info is not null.
    void package(const std::string &folder, const char *info = nullptr)
    {
        kivtest::make_folder(folder);
        if (info)
            kivtest::write_file(folder + "/" PACKAGES_INFO_FILE, info);
    }
    void put(const std::string &file, const std::string &text = "x")
    {
        kivtest::make_folder(file.substr(0, file.rfind('/')));
        kivtest::write_file(file, text);
    }
    void settings(const std::string &json) { kivtest::write_file(settings_file(), json); }

    _dictionary *info(const char *name)
    {
        object *o = nullptr;
        _dictionary *r = kiv::files::packages_registry();
        if (!r || dictionary_getdictionary(r, sym(name), &o) != 0)
            return nullptr;
        return reinterpret_cast<_dictionary *>(o);
    }
    atom_long value(const char *name, const char *key, atom_long def = -99)
    {
        atom_long v = def;
        dictionary_getdeflong(info(name), sym(key), &v, def);
        return v;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        _dictionary *r = kiv::files::packages_registry();
        for (long i = 0; r && i < long(dictionary_getentrycount(r)); i++)
            out.push_back(dictionary_getorderedkey(r, i)->name);
        return out;
    }
    static std::vector<pathid> list_of(_linklist *list)
    {
        std::vector<pathid> out;
        for (long i = 0; i < long(linklist_getsize(list)); i++)
            out.push_back(packages_subpathlist_getpath(list, i));
        object_free(list);
        return out;
    }
    static bool in_search_path(pathid id)
    {
        for (pathlink *e = *path_searchlist(); e; e = e->next)
            if (e->id == id)
                return true;
        return false;
    }
    static std::vector<std::string> warnings(const kivtest::PostRecorder &rec)
    {
        std::vector<std::string> out;
        for (const auto &r : rec.rows())
            if (r.kind == 2)
                out.push_back(r.text);
        return out;
    }

    std::vector<std::string> loaded_;
};

// ------------------------------------------------------------ which copy

TEST_F(Packages, BasePackagesComeFirstAndTheLaterCopyOfANameWins)
{
    package(at("vmr/Shared"), R"({"version": "1.0.0"})");
    package(at("app/Shared"), R"({"version": "1.0.0", "author": "app"})");
    package(at("app/Zub"));
    package(at("vmr/Alone"));
    packages_path_build();
    const std::vector<std::string> got = names();
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
              (std::vector<std::string>{"Kiv", "Vep", "Vortil", "Kiv for Quil", "Zub"}));
    EXPECT_EQ(value("Shared", "domain"), PACKAGE_DOMAIN_APP);
    EXPECT_EQ(value("Shared", "domains"), PACKAGE_DOMAIN_APP);
    EXPECT_EQ(value("Shared", "vol"), register_path(at("app/Shared")));
    EXPECT_EQ(value("Shared", "vmrinstall"), 1);
    EXPECT_EQ(value("Shared", "needsrestart"), 1);
    EXPECT_EQ(value("Zub", "domain"), PACKAGE_DOMAIN_BASE);
    EXPECT_EQ(value("Zub", "vol"), register_path(at("app/Zub"))) << "the folder replaced the placeholder";
    EXPECT_EQ(value("Kiv", "vol"), -99) << "a base package without a folder";
    EXPECT_EQ(value("Alone", "domain"), PACKAGE_DOMAIN_APP);
    const char *type = nullptr;
    dictionary_getstring(info("Alone"), sym("type"), &type);
    EXPECT_STREQ(type, "package");
}

TEST_F(Packages, AUserFolderPackageIsRemovableUnlessKivsOwnCopyIsNewer)
{
    package(user_packages() + "/Mine");
    put(user_packages() + "/Mine/externals/thing.kvo/binary");
    package(at("vmr/Both"), R"({"version": "2.0.0"})");
    package(user_packages() + "/Both", R"({"version": "1.9.9"})");
    package(at("vmr/Older"), R"({"version": "1.0.0"})");
    package(user_packages() + "/Older", R"({"version": "1.0.1"})");
    packages_path_build();
    EXPECT_EQ(value("Mine", "domain"), PACKAGE_DOMAIN_USER);
    EXPECT_EQ(value("Mine", "removable"), 1);
    EXPECT_EQ(value("Mine", "vmrinstall"), -99);
    EXPECT_EQ(value("Mine", "needsrestart"), 1) << "it holds an external";
    EXPECT_EQ(value("Both", "domain"), PACKAGE_DOMAIN_APP) << "Kiv's own copy is newer";
    EXPECT_EQ(value("Both", "domains"), PACKAGE_DOMAIN_APP | PACKAGE_DOMAIN_USER);
    EXPECT_EQ(value("Older", "domain"), PACKAGE_DOMAIN_USER);
    EXPECT_EQ(value("Older", "removable"), 1);
    EXPECT_EQ(value("Older", "needsrestart"), 0);
}

// A base package's own copy stays active over the user's copy unless the
// user chose the user's domain.
TEST_F(Packages, AChosenDomainDecidesBetweenABasePackageAndTheUsersCopy)
{
    package(at("app/Zub"));
    package(user_packages() + "/Zub");
    packages_path_build();
    EXPECT_EQ(value("Zub", "domain"), PACKAGE_DOMAIN_BASE);
    EXPECT_EQ(value("Zub", "domains"), PACKAGE_DOMAIN_BASE | PACKAGE_DOMAIN_USER);
    settings(R"({"Zub": {"domain": 4}})");
    packages_path_build();
    EXPECT_EQ(value("Zub", "domain"), PACKAGE_DOMAIN_USER);
    EXPECT_EQ(value("Zub", "vol"), register_path(user_packages() + "/Zub"));
}

TEST_F(Packages, AnInformationFileNamingAnotherPackageIsLoggedAndRegisteredUnderThatName)
{
    package(at("vmr/first"), R"({"name": "Named"})");
    package(at("vmr/second"), R"({"name": "Named"})");
    package(at("app/Folder"), R"({"name": "folder"})");
    kivtest::PostRecorder rec;
    packages_path_build();
    EXPECT_EQ(rec.syslog(),
              (std::vector<std::string>{
                  "packages: package name (Named) is different from folder name (first)\n",
                  "packages: package name (Named) is different from folder name (second)\n",
                  "packages: package of the same name (Named) is already installed\n"}));
    EXPECT_EQ(value("Named", "vol"), register_path(at("vmr/second")));
    EXPECT_NE(info("folder"), nullptr) << "a name differing only in case is no different";
}

TEST_F(Packages, ANameThatIsNoSingleFileNameFallsBackToTheFolderName)
{
    const std::string longname(300, 'n');
    const struct {
        const char *folder;
        std::string name;
    } cases[] = {{"dots", "../x"}, {"slash", "a/b"}, {"dot", "."}, {"long", longname},
                 {"empty", ""}};
    for (const auto &c : cases)
        package(at("app/") + c.folder, ("{\"name\": \"" + c.name + "\"}").c_str());
    packages_path_build();
    for (const auto &c : cases) {
        EXPECT_NE(info(c.folder), nullptr) << c.folder;
        EXPECT_EQ(info(c.name.c_str()), nullptr) << c.folder;
    }
}

TEST_F(Packages, ABrokenInformationFileCountsAsAbsentWithOneLogLine)
{
    package(at("app/Broken"), "{\"name\": ");
    package(at("app/Array"), "[\"name\"]");
    kivtest::PostRecorder rec;
    packages_path_build();
    EXPECT_NE(info("Broken"), nullptr);
    EXPECT_NE(info("Array"), nullptr);
    long lines = 0;
    for (const std::string &line : rec.syslog())
        lines += line.find("is not a JSON dictionary") != std::string::npos;
    EXPECT_EQ(lines, 2);
}

TEST_F(Packages, TheTranslationsPackagesStandInForThoseOfTheirNames)
{
    package(at("lang/packages/Both"), R"({"author": "translated"})");
    package(at("lang/packages/Only"));
    package(at("app/Both"), R"({"author": "original"})");
    packages_settranslation(register_path(at("lang")));
    packages_path_build();
    const char *author = nullptr;
    dictionary_getstring(info("Both"), sym("author"), &author);
    EXPECT_STREQ(author, "translated");
    EXPECT_EQ(value("Both", "vol"), register_path(at("lang/packages/Both")));
    EXPECT_EQ(value("Both", "domain"), PACKAGE_DOMAIN_APP);
    EXPECT_EQ(value("Only", "domain"), PACKAGE_DOMAIN_OTHER);
    EXPECT_EQ(value("Only", "vol"), register_path(at("lang/packages/Only")));
}

// ------------------------------------------------------------ checks

TEST_F(Packages, VersionAndPlatformChecks)
{
    const std::string other = std::string(kiv_archname()) == "x64" ? "arm64" : "x64";
    const std::string arch = kiv_archname();
    const struct {
        const char *name;
        std::string info;
        bool loaded;
        const char *warning;  // the warning posted, or null
    } cases[] = {
        {"MinNewer", R"({"kiv_version_min": "1.3.5"})", false,
         "Could not load package 'MinNewer', your version of Kiv is outdated. Kiv 1.3.5 or "
         "higher required."},
        {"MinSame", R"({"kiv_version_min": "1.3.4"})", true, nullptr},
        {"MinWholeNumbers", R"({"kiv_version_min": "1.3.10"})", false,
         "Could not load package 'MinWholeNumbers', your version of Kiv is outdated. Kiv 1.3.10 "
         "or higher required."},
        {"MaxOlder", R"({"kiv_version_max": "1.3.3"})", true,
         "Your version of Kiv is newer than package 'MaxOlder's listed maximum version (Kiv "
         "1.3.3). Loading anyway."},
        {"MacOnly", R"({"os": {"macintosh": {"platform": ["x64"]}}})", false,
         "Could not load package 'MacOnly', unsupported platform 'linux'."},
        {"Arch", R"({"os": {"linux": {"platform": [")" + arch + R"("]}}})", true, nullptr},
        {"OtherArch", R"({"os": {"linux": {"platform": [")" + other + R"("]}}})", false,
         "Could not load package 'OtherArch', 64-bit architecture unsupported."},
        {"NoArch", R"({"os": {"linux": {"platform": []}}})", false,
         "Could not load package 'NoArch', 64-bit architecture unsupported."},
        {"AnyOs", R"({"os": {"linux": {"min_version": "none"}}})", true, nullptr},
        {"ZeroOs", R"({"os": {"linux": {"min_version": "0.9"}}})", true, nullptr},
        {"FutureOs", R"({"os": {"linux": {"min_version": "999.0.0"}}})", false,
         "Could not load package 'FutureOs', OS version unsupported."},
        {"NoOs", R"({})", true, nullptr},
    };
    for (const auto &c : cases)
        package(at("app/") + c.name, c.info.c_str());
    kivtest::PostRecorder rec;
    packages_path_build();
    const std::vector<std::string> posted = warnings(rec);
    for (const auto &c : cases) {
        EXPECT_EQ(info(c.name) != nullptr, c.loaded) << c.name;
        if (c.warning) {
            EXPECT_EQ(std::count(posted.begin(), posted.end(), c.warning), 1) << c.name;
        }
    }
    size_t expected = 0;
    for (const auto &c : cases)
        expected += c.warning != nullptr;
    EXPECT_EQ(posted.size(), expected);
}

// ------------------------------------------------------------ settings

TEST_F(Packages, ADisabledPackageIsRegisteredButJoinsNothing)
{
    package(at("app/Off"));
    put(at("app/Off/patchers/a.kivpat"));
    package(at("app/On"));
    put(at("app/On/patchers/b.kivpat"));
    settings(R"({"Off": {"enable": 0}})");
    packages_path_build();
    EXPECT_EQ(value("Off", "enable"), 0);
    EXPECT_EQ(value("On", "enable"), 1);
    EXPECT_FALSE(in_search_path(register_path(at("app/Off/patchers"))));
    EXPECT_TRUE(in_search_path(register_path(at("app/On/patchers"))));
    EXPECT_EQ(packages_getenable("Off"), 0);
    EXPECT_EQ(packages_getenable("Nobody"), 1);
    EXPECT_EQ(packages_getactivedomain("Nobody"), 0);
}

TEST_F(Packages, ABrokenSettingsFileWarnsOnceAndCountsAsEmpty)
{
    package(at("app/Some"));
    settings("{\"Some\": ");
    kivtest::PostRecorder rec;
    packages_path_build();
    EXPECT_EQ(packages_getenable("Some"), 1);
    EXPECT_EQ(packages_getactivedomain("Some"), 0);
    EXPECT_EQ(warnings(rec).size(), 1u);
    EXPECT_EQ(kivtest::read_file(settings_file()), "{\"Some\": ") << "replaced only by a change";
    packages_enablepackage_internal("Some", 0, 0);
    EXPECT_EQ(packages_getenable("Some"), 0);
}

TEST_F(Packages, TheSettingsFileIsSeenAsEditedAndARebuildReadsItOnce)
{
    for (int i = 0; i < 50; i++)
        package(at("app/P" + std::to_string(i)));
    settings(R"({"P1": {"enable": 0}})");
    const long before = kiv::files::packages_settingsreads();
    packages_path_build();
    EXPECT_EQ(kiv::files::packages_settingsreads() - before, 1);
    EXPECT_EQ(packages_getenable("P1"), 0);
    // Same size, same second: the nanoseconds and the inode still tell.
    settings(R"({"P1": {"enable": 1}})");
    EXPECT_EQ(packages_getenable("P1"), 1);
    settings(R"({"P1": {"enable": 0}, "P2": {"domain": 4}})");
    EXPECT_EQ(packages_getenable("P1"), 0);
    EXPECT_EQ(packages_getactivedomain("P2"), 4);
}

TEST_F(Packages, EnablingDisablingAndForgetting)
{
    package(at("app/Tool"));
    put(at("app/Tool/patchers/a.kivpat"));
    put(at("app/Tool/help/a.kivhelp"));
    put(at("app/Tool/snippets/s.kivsnip"));
    put(at("app/Tool/init/i.txt"));
    put(at("app/Tool/extensions/e.txt"));
    packages_path_build();
    const pathid patchers = register_path(at("app/Tool/patchers"));
    const pathid help = register_path(at("app/Tool/help"));
    ASSERT_TRUE(in_search_path(patchers));
    EXPECT_FALSE(in_search_path(register_path(at("app/Tool/snippets"))));

    packages_enablepackage_internal("Tool", 0, 0);
    EXPECT_FALSE(in_search_path(patchers));
    EXPECT_FALSE(in_search_path(help));
    EXPECT_EQ(packages_getenable("Tool"), 0);
    EXPECT_EQ(value("Tool", "enable"), 0);
    EXPECT_TRUE(loaded_.empty());

    packages_setinstartup(1);
    packages_enablepackage_internal("Tool", 1, 0);
    EXPECT_TRUE(in_search_path(patchers));
    EXPECT_EQ(loaded_, std::vector<std::string>{"i.txt"}) << "no extensions while starting";
    packages_setinstartup(0);
    loaded_.clear();
    packages_enablepackage_internal("Tool", 1, 0);
    std::sort(loaded_.begin(), loaded_.end());
    EXPECT_EQ(loaded_, (std::vector<std::string>{"e.txt", "i.txt"}));

    packages_enablepackage_internal("Tool", -1, 0);
    EXPECT_FALSE(in_search_path(patchers));
    EXPECT_EQ(kivtest::read_file(settings_file()).find("Tool"), std::string::npos);
    EXPECT_EQ(packages_getenable("Tool"), 1) << "forgotten: enabled by default again";
}

TEST_F(Packages, ChoosingADomainReEnablesUnlessARestartIsNeeded)
{
    package(at("app/Plain"));
    package(user_packages() + "/Ext");
    put(user_packages() + "/Ext/externals/x.kvo/binary");
    packages_path_build();
    EXPECT_EQ(packages_setactivedomain("Plain", 32), 0);
    EXPECT_EQ(packages_getactivedomain("Plain"), 32);
    EXPECT_EQ(packages_getenable("Plain"), 1);
    EXPECT_EQ(packages_setactivedomain("Ext", 4), 1);
    EXPECT_EQ(packages_getactivedomain("Ext"), 4);
    packages_setinstartup(1);
    EXPECT_EQ(packages_setactivedomain("Ext", 4), 0);
}

TEST_F(Packages, FileListsAndSupportInformation)
{
    package(at("app/Lists"), R"({"author": "me", "website": "w", "secret": 1})");
    put(at("app/Lists/patchers/a.kivpat"));
    put(at("app/Lists/patchers/sub/b.kivpat"));
    kivtest::make_folder(at("app/Lists/help"));
    packages_path_build();
    object *filelist = nullptr;
    ASSERT_EQ(dictionary_getdictionary(info("Lists"), sym("filelist"), &filelist), 0);
    auto *fl = reinterpret_cast<_dictionary *>(filelist);
    EXPECT_FALSE(dictionary_hasentry(fl, sym("help"))) << "an empty folder is left out";
    atom_long count = 0;
    atom *atoms = nullptr;
    ASSERT_EQ(dictionary_getatoms(fl, sym("patchers"), &count, &atoms), 0);
    std::vector<std::string> files;
    for (atom_long i = 0; i < count; i++)
        files.push_back(atom_getsym(atoms + i)->name);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.kivpat", "sub/b.kivpat"}));

    _dictionary *pub = packages_cloneinfo(1);
    object *lists = nullptr;
    ASSERT_EQ(dictionary_getdictionary(pub, sym("Lists"), &lists), 0);
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(reinterpret_cast<_dictionary *>(lists), &n, &keys);
    std::set<std::string> got;
    for (long i = 0; i < n; i++)
        got.insert(keys[i]->name);
    dictionary_freekeys(reinterpret_cast<_dictionary *>(lists), n, keys);
    EXPECT_EQ(got, (std::set<std::string>{"name", "author", "website", "domain", "domains"}));
    object_free(pub);
    _dictionary *all = packages_cloneinfo(0);
    object *whole = nullptr;
    ASSERT_EQ(dictionary_getdictionary(all, sym("Lists"), &whole), 0);
    EXPECT_TRUE(dictionary_hasentry(reinterpret_cast<_dictionary *>(whole), sym("secret")));
    object_free(all);
}

TEST_F(Packages, SafeModeBuildsNothingAndEveryListIsEmpty)
{
    package(at("app/Safe"));
    kivtest::make_folder(at("app/Safe/styles"));
    g_kiv_safemode = 1;
    packages_path_build();
    EXPECT_EQ(kiv::files::packages_registry(), nullptr);
    EXPECT_TRUE(list_of(packages_createsubpathlist("styles", 0)).empty());
    EXPECT_TRUE(list_of(packages_createsubpathlist(".", 1)).empty());
    _dictionary *pub = packages_cloneinfo(1);
    EXPECT_EQ(dictionary_getentrycount(pub), 0);
    object_free(pub);
    EXPECT_TRUE(kiv::files::packages_watchers().empty());
}

// ------------------------------------------------------------ watching

class PackagesWatcherThreadTest : public Packages {};

TEST_F(PackagesWatcherThreadTest, AFolderAddedOnDiskRebuildsAndTellsTheManager)
{
    if (!s_manager_class) {
        s_manager_class = class_new("kivtest_pman", nullptr, nullptr, long(sizeof(Manager)),
                                    nullptr, 0);
        class_addmethod(s_manager_class, kivtest::M(manager_changed), "package_changed", A_CANT,
                        0);
    }
    auto *manager = reinterpret_cast<Manager *>(object_alloc(s_manager_class));
    manager->changed = 0;
    symbol *binding = sym("##synophrys_pman##");
    void *saved = binding->thing;
    binding->thing = manager;
    // A user package folder made after the start (by hand, or by the first
    // package installed) is watched from the next rebuild on.
    kivtest::make_folder(user_packages());
    packages_path_build();
    const std::vector<t_filewatcher *> watchers = kiv::files::packages_watchers();
    ASSERT_EQ(watchers.size(), 3u) << "Kiv's two folders and the user's";
    package(user_packages() + "/Arrived");
    // The watcher's clock is set from the reader thread; it runs on this one.
    bool ran = false;
    for (int i = 0; i < 500 && !ran; i++) {
        for (t_filewatcher *w : watchers) {
            if (clock_isset_nolock(w->clock)) {
                double when = w->clock->when;
                sched_takepoll(1, &when);
                ran = true;
            }
        }
        if (!ran)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ran);
    EXPECT_NE(info("Arrived"), nullptr);
    EXPECT_EQ(value("Arrived", "domain"), PACKAGE_DOMAIN_USER);
    EXPECT_EQ(manager->changed, 1);
    binding->thing = saved;
    object_free(manager);
}

// ------------------------------------------------------------ sub-path lists

// Styles read every enabled package's "styles" folder, in the same order.
TEST_F(Packages, StylesReadTheStylesFoldersOfEnabledPackages)
{
    package(at("vmr/A"));
    kivtest::make_folder(at("vmr/A/styles"));
    package(at("app/Off"));
    kivtest::make_folder(at("app/Off/styles"));
    package(at("app/B"));
    kivtest::make_folder(at("app/B/styles"));
    settings(R"({"Off": {"enable": 0}})");
    packages_path_build();
    short *folders = nullptr;
    long count = -1;
    style_packagefolders(&folders, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(folders[0], register_path(at("vmr/A/styles")));
    EXPECT_EQ(folders[1], register_path(at("app/B/styles")));
    sysmem_freeptr(folders);

    g_kiv_safemode = 1;
    style_packagefolders(&folders, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(folders, nullptr);
}


TEST_F(Packages, SubPathListsTakeEnabledPackagesOnceEachInRegistryOrder)
{
    package(at("vmr/A"));
    kivtest::make_folder(at("vmr/A/Styles"));
    package(at("app/B"));
    kivtest::make_folder(at("app/B/styles"));
    kivtest::make_folder(at("app/B/STYLES"));
    package(at("app/Off"));
    kivtest::make_folder(at("app/Off/styles"));
    package(at("app/None"));
    settings(R"({"Off": {"enable": 0}})");
    packages_path_build();
    const pathid a = register_path(at("vmr/A/Styles"));
    const pathid b = register_path(at("app/B/styles"));
    EXPECT_EQ(list_of(packages_createsubpathlist("styles", 0)), (std::vector<pathid>{a, b}))
        << "one folder a package, the exact spelling first";
    EXPECT_EQ(list_of(packages_createsubpathlist("styles", b)), (std::vector<pathid>{b, a}))
        << "a negative head first, once";
    EXPECT_EQ(list_of(packages_createsubpathlist("styles", 1)), (std::vector<pathid>{a, b}))
        << "no folder of Kiv's own of that name";
    const std::vector<pathid> self = list_of(packages_createsubpathlist(".", 1));
    ASSERT_EQ(self.size(), 4u);
    EXPECT_EQ(self[0], path_getsupportpath());
    EXPECT_EQ(std::vector<pathid>(self.begin() + 1, self.end()),
              (std::vector<pathid>{register_path(at("vmr/A")), register_path(at("app/B")),
                                   register_path(at("app/None"))}));
    EXPECT_TRUE(list_of(packages_createsubpathlist(nullptr, 0)).empty());
}

TEST_F(Packages, GetSubPathsAnswersFullNamesAndRefusesOtherNames)
{
    package(at("app/G"));
    kivtest::make_folder(at("app/G/patchers"));
    packages_path_build();
    auto *x = static_cast<object *>(object_new(sym("nobox"), sym("packages")));
    ASSERT_NE(x, nullptr);
    const struct {
        std::vector<atom> args;
        long answer;
        bool value;
    } cases[] = {
        {{}, -1, false},
        {{[] { atom a; atom_setlong(&a, 3); return a; }()}, -1, false},
        {{[] { atom a; atom_setsym(&a, gensym("../x")); return a; }()}, -1, false},
        {{[] { atom a; atom_setsym(&a, gensym("a/b")); return a; }()}, -1, false},
        {{[] { atom a; atom_setsym(&a, gensym("missing")); return a; }()}, 0, false},
        {{[] { atom a; atom_setsym(&a, gensym("patchers")); return a; }()}, 0, true},
    };
    for (const auto &c : cases) {
        atom rv;
        atom_setlong(&rv, 77);
        const long answer =
            long(object_method_typed(x, sym("getsubpaths"), long(c.args.size()),
                                     const_cast<atom *>(c.args.data()), &rv));
        EXPECT_EQ(answer, c.answer) << c.args.size();
        if (!c.value) {
            EXPECT_NE(atom_gettype(&rv), A_OBJ) << "no answer value";
            continue;
        }
        ASSERT_EQ(atom_gettype(&rv), A_OBJ);
        auto *array = static_cast<_atomarray *>(atom_getobj(&rv));
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(array, &n, &av);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(std::string(atom_getsym(av)->name), full_name(register_path(at("app/G/patchers"))));
        object_free(array);
    }
    object_free(x);
}

TEST_F(Packages, SubPathContentsKeepTheFirstOfANameAndSortByFirstLetter)
{
    package(at("vmr/One"));
    put(at("vmr/One/patchers/foo.kivpat"));
    put(at("vmr/One/patchers/Zed.kivpat"));
    put(at("vmr/One/patchers/notes.txt"));
    package(at("app/Two"));
    put(at("app/Two/patchers/foo.kivpat"));
    put(at("app/Two/patchers/apple.kivpat"));
    put(at("app/Two/patchers/upper.KIVPAT"));
    packages_path_build();
    kivtest::PostRecorder rec;
    _linklist *list = nullptr;
    _dictionary *contents = nullptr;
    EXPECT_EQ(packages_getsubpathcontents("patchers", ".kivpat", 0, &list, &contents), 0);
    EXPECT_EQ(list_of(list).size(), 2u);
    EXPECT_EQ(warnings(rec), std::vector<std::string>{
                                 "multiple patchers files named 'foo', only the first one will be used"});
    std::vector<std::string> keys;
    for (long i = 0; i < long(dictionary_getentrycount(contents)); i++)
        keys.push_back(dictionary_getorderedkey(contents, i)->name);
    EXPECT_EQ(keys, (std::vector<std::string>{"apple", "foo", "Zed"}));
    object *o = nullptr;
    ASSERT_EQ(dictionary_getobject(contents, sym("foo"), &o), 0);
    auto *foo = reinterpret_cast<packages_subpathcontents *>(o);
    EXPECT_EQ(foo->path, register_path(at("vmr/One/patchers")));
    EXPECT_EQ(foo->filename, sym("foo.kivpat"));
    EXPECT_EQ(foo->basename, sym("foo"));
    object_free(contents);
    EXPECT_EQ(packages_getsubpathcontents("patchers", ".kivpat", 0, nullptr, nullptr), 0);
}

TEST_F(Packages, StartUpFoldersOfEnabledPackagesOnlyRun)
{
    package(at("app/Runs"));
    put(at("app/Runs/init/go.txt"));
    package(at("app/Sleeps"));
    put(at("app/Sleeps/init/no.txt"));
    settings(R"({"Sleeps": {"enable": 0}})");
    packages_path_build();
    startup_load_from_packages("init");
    EXPECT_EQ(loaded_, std::vector<std::string>{"go.txt"});
}

} // namespace
