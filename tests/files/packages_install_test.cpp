// Installing packages from archives made here, hostile archives refused
// whole, removing packages, the schedule carried out at the next start,
// and the modification test against the installation date.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/packages_fixture.h"
#include "files/packages_internal.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "kiv.h"
#include "platform/linuxfs.h"

namespace {

namespace fs = std::filesystem;
using kivtest::register_path;

symbol *sym(const char *s)
{
    return gensym(s);
}

using kivtest::prefs_item;
using kivtest::user_packages;

struct ZipEntry {
    ZipEntry(std::string n, std::string d, std::string l = {})
        : name(std::move(n)), data(std::move(d)), link(std::move(l))
    {
    }
    std::string name;
    std::string data;
    std::string link;  // a symbolic link to this target instead of data
};

class PackagesInstall : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        clean();
        kivtest::make_folder(at("vmr"));
        kivtest::make_folder(at("app"));
        kivtest::make_folder(at("archives"));
        packages_testreset(1, register_path(at("vmr")), register_path(at("app")));
        packages_path_build();
        packages_setinstartup(0);
    }
    void TearDown() override
    {
        clean();
        packages_setinstartup(1);
        packages_testreset(0, 0, 0);
        packages_path_build();
        TreeTest::TearDown();
    }
    void clean()
    {
        // Folders of the tree and of the user package folder leave the
        // search list with them.
        kivtest::remove_search_entries_below(root(), user_packages());
        kiv::platform::remove_tree(user_packages());
        kiv::platform::remove_tree(fs::path(user_packages()).parent_path() / "Packages (removed)");
        std::remove(prefs_item(PACKAGES_SETTINGS_FILE).c_str());
        kiv::platform::remove_tree(prefs_item(PACKAGES_INSTALL_FOLDER));
    }

    // An archive in the tree's "archives" folder; its name.
    std::string archive(const std::string &name, const std::vector<ZipEntry> &entries,
                        int level = 0)
    {
        juce::ZipFile::Builder builder;
        for (const ZipEntry &e : entries) {
            if (!e.link.empty()) {
                const std::string link = at("links/" + std::to_string(links_++));
                kivtest::make_folder(at("links"));
                EXPECT_EQ(symlink(e.link.c_str(), link.c_str()), 0);
                builder.addFile(juce::File(link), 0, juce::String::fromUTF8(e.name.c_str()));
                continue;
            }
            builder.addEntry(new juce::MemoryInputStream(e.data.data(), e.data.size(), true), level,
                             juce::String::fromUTF8(e.name.c_str()), juce::Time::getCurrentTime());
        }
        juce::File file(at("archives/" + name));
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(builder.writeToStream(out, nullptr));
        return name;
    }
    long unpack(const std::string &name, long replace = 0, long mark = 0)
    {
        return packages_unpack(name.c_str(), register_path(at("archives")), replace, mark);
    }
    _dictionary *info(const char *name)
    {
        object *o = nullptr;
        _dictionary *r = kiv::files::packages_registry();
        if (!r || dictionary_getdictionary(r, sym(name), &o) != 0)
            return nullptr;
        return reinterpret_cast<_dictionary *>(o);
    }
    atom_long value(const char *name, const char *key)
    {
        atom_long v = -99;
        dictionary_getdeflong(info(name), sym(key), &v, -99);
        return v;
    }
    // Every item below the folder, relative to it.
    static std::vector<std::string> tree(const std::string &folder)
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            out.push_back(fs::relative(it->path(), folder).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Makes the archive's entries below the folder announce the size given
    // as their uncompressed size, in the central directory readers go by
    // and in the local headers, leaving the data as it is.
    void announce(const std::string &name, const std::string &folder, uint32_t size)
    {
        const std::string file = at("archives/" + name);
        std::string bytes = kivtest::read_file(file);
        auto u16 = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
        };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        auto put = [&](size_t at) {
            for (int i = 0; i < 4; i++)
                bytes[at + i] = char((size >> (8 * i)) & 0xFF);
        };
        ASSERT_GE(bytes.size(), 22u);
        const size_t end = bytes.size() - 22;  // the archives made here have no comment
        ASSERT_EQ(u32(end), 0x06054b50u);
        size_t at = u32(end + 16);
        for (uint32_t n = u16(end + 10); n > 0; n--) {
            ASSERT_EQ(u32(at), 0x02014b50u);
            if (bytes.compare(at + 46, folder.size(), folder) == 0) {
                put(at + 24);
                const size_t local = u32(at + 42);
                ASSERT_EQ(u32(local), 0x04034b50u);
                put(local + 22);
            }
            at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
        }
        kivtest::write_file(file, bytes);
    }

    int links_ = 0;
};

const char kInfo[] = R"({"name": "pkg", "version": "1.0.0"})";

TEST_F(PackagesInstall, AnArchiveWithItsInformationAtTheRootGetsAFolderOfItsName)
{
    unpack(archive("flat.kivpack", {{"package-info.json", kInfo}, {"patchers/a.kivpat", "{}"}}));
    EXPECT_TRUE(kivtest::exists(user_packages() + "/pkg/patchers/a.kivpat"));
    EXPECT_EQ(value("pkg", "domain"), PACKAGE_DOMAIN_USER);
    EXPECT_EQ(value("pkg", "enable"), 1);
    EXPECT_EQ(packages_getactivedomain("pkg"), PACKAGE_DOMAIN_USER);
}

TEST_F(PackagesInstall, ARootFolderIsRenamedAfterThePackage)
{
    EXPECT_EQ(unpack(archive("root.kivpack", {{"pkg-1.0/", ""},
                                              {"pkg-1.0/package-info.json", kInfo},
                                              {"pkg-1.0/help/h.kivhelp", "{}"}})),
              0);
    EXPECT_TRUE(kivtest::exists(user_packages() + "/pkg/help/h.kivhelp"));
    EXPECT_FALSE(kivtest::exists(user_packages() + "/pkg-1.0"));
    EXPECT_NE(info("pkg"), nullptr);
}

// The package's files at the archive's top, in "./", or in one first
// folder of any name (with or without entries for the folders, with either
// separator) all make the same package folder; entries beside that folder
// are no part of the package.
TEST_F(PackagesInstall, EveryLayoutInstallsIntoThePackagesFolderAlike)
{
    const struct {
        const char *what;
        std::vector<ZipEntry> entries;
    } cases[] = {
        {"flat", {{"package-info.json", kInfo}, {"help/h.kivhelp", "{}"}}},
        {"./ with its folder entry",
         {{"./", ""}, {"./package-info.json", kInfo}, {"./help/", ""}, {"./help/h.kivhelp", "{}"}}},
        {"./ without folder entries", {{"./package-info.json", kInfo}, {"./help/h.kivhelp", "{}"}}},
        {"first folder named after the package",
         {{"pkg/package-info.json", kInfo}, {"pkg/help/h.kivhelp", "{}"}}},
        {"first folder of another name, no folder entries",
         {{"pkg-1.0/help/h.kivhelp", "{}"}, {"pkg-1.0/package-info.json", kInfo}}},
        {"first folder after a subfolder's entry",
         {{"pkg-1.0/help/", ""}, {"pkg-1.0/", ""}, {"pkg-1.0/package-info.json", kInfo},
          {"pkg-1.0/help/h.kivhelp", "{}"}}},
        {"./ and a first folder",
         {{"./", ""}, {"./pkg-1.0/", ""}, {"./pkg-1.0/package-info.json", kInfo},
          {"./pkg-1.0/help/h.kivhelp", "{}"}}},
        {"backslashes",
         {{"pkg-1.0\\package-info.json", kInfo}, {"pkg-1.0\\help\\h.kivhelp", "{}"}}},
        {"doubled slashes",
         {{".//pkg-1.0//package-info.json", kInfo}, {"pkg-1.0/./help//h.kivhelp", "{}"}}},
        {"a stray folder beside the package's",
         {{"pkg-1.0/package-info.json", kInfo}, {"pkg-1.0/help/h.kivhelp", "{}"},
          {"extra/pkg-1.0/._h.kivhelp", "x"}, {"loose.txt", "x"}}},
    };
    const std::vector<std::string> expected = {"pkg", "pkg/help", "pkg/help/h.kivhelp",
                                               "pkg/package-info.json"};
    int n = 0;
    for (const auto &c : cases) {
        const std::string name = archive("layout" + std::to_string(n++) + ".kivpack", c.entries);
        EXPECT_EQ(unpack(name), 0) << c.what;
        EXPECT_EQ(tree(user_packages()), expected) << c.what;
        EXPECT_EQ(value("pkg", "domain"), PACKAGE_DOMAIN_USER) << c.what;
        EXPECT_EQ(packages_removepackage("pkg"), 0) << c.what;
        kiv::files::packages_forgetremoved(sym("pkg"));
    }
}

// The sizes the entries announce are weighed against the free space before
// anything is written: neither the package they would replace is backed
// up, nor a file extracted.
TEST_F(PackagesInstall, AnArchiveAnnouncingMoreThanTheDiskHasFreeIsRefusedUntouched)
{
    kivtest::make_folder(user_packages() + "/pkg");
    kivtest::write_file(user_packages() + "/pkg/" PACKAGES_INFO_FILE, kInfo);
    packages_path_build();
    ASSERT_EQ(value("pkg", "domain"), PACKAGE_DOMAIN_USER);
    // Each entry announces the largest size a header holds; enough of them
    // to pass whatever this disk has free.
    const uint64_t free = fs::space(user_packages()).available;
    std::vector<ZipEntry> entries = {{"package-info.json", kInfo}};
    for (uint64_t i = 0; i <= free / 0xFFFFFFFFu + 1; i++)
        entries.push_back({"media/" + std::to_string(i) + ".bin", "small"});
    const std::string name = archive("huge.kivpack", entries, 9);
    announce(name, "media/", 0xFFFFFFFFu);
    kivtest::PostRecorder rec;
    EXPECT_EQ(unpack(name, 1, 1), -1);
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, 1);
    EXPECT_NE(rec.rows()[0].text.find("huge.kivpack needs"), std::string::npos)
        << rec.rows()[0].text;
    EXPECT_EQ(tree(user_packages()), (std::vector<std::string>{"pkg", "pkg/package-info.json"}));
    EXPECT_EQ(kivtest::read_file(user_packages() + "/pkg/" PACKAGES_INFO_FILE), kInfo);
    EXPECT_EQ(tree(fs::path(user_packages()).parent_path()),
              (std::vector<std::string>{"packages", "packages/pkg",
                                        "packages/pkg/package-info.json"}))
        << "nothing backed up";
}

// An entry whose data runs past the size its header announces, compressed
// (a stream of zeros posing as a small file) or stored, fails the whole
// archive as soon as it passes that size.
TEST_F(PackagesInstall, AnEntryLargerThanItsHeaderSaysStopsTheInstallation)
{
    const std::string zeros(8 * 1024 * 1024, '\0');
    for (const int level : {9, 0}) {
        const std::string name = archive("bomb" + std::to_string(level) + ".kivpack",
                                         {{"package-info.json", kInfo}, {"media/zeros.bin", zeros}},
                                         level);
        announce(name, "media/", 100);
        kivtest::PostRecorder rec;
        EXPECT_EQ(unpack(name, 1, 1), -1) << level;
        EXPECT_TRUE(tree(user_packages()).empty()) << level;
        ASSERT_EQ(rec.rows().size(), 1u) << level;
        EXPECT_EQ(rec.rows()[0].kind, 1) << level;
        EXPECT_NE(rec.rows()[0].text.find("media/zeros.bin holds more than the 100 bytes"),
                  std::string::npos)
            << rec.rows()[0].text;
    }
}

TEST_F(PackagesInstall, OpeningTheArchiveOfAnInstalledPackageChangesNothing)
{
    const std::string name = archive("again.kivpack", {{"package-info.json", kInfo}});
    ASSERT_EQ(unpack(name), 0);
    EXPECT_EQ(unpack(name), -1);
    EXPECT_EQ(packages_getenable("pkg"), 1) << "not switched off by merely opening it";
    EXPECT_TRUE(kivtest::exists(user_packages() + "/pkg/package-info.json"));
}

TEST_F(PackagesInstall, HostileArchivesAreRefusedWithNothingWritten)
{
    const std::string big(KIVZLIB_MAX_ENTRYDATA + 10, ' ');
    const struct {
        const char *what;
        std::vector<ZipEntry> entries;
    } cases[] = {
        {"name ../evil", {{"package-info.json", R"({"name": "../evil"})"}}},
        {"name /", {{"package-info.json", R"({"name": "/"})"}}},
        {"name a/b", {{"package-info.json", R"({"name": "a/b"})"}}},
        {"no name", {{"package-info.json", R"({"version": "1.0.0"})"}}},
        {"not a dictionary", {{"package-info.json", "[1]"}}},
        {"no information", {{"patchers/a.kivpat", "{}"}}},
        {"information two folders down", {{"a/b/package-info.json", kInfo}, {"a/b/c", "x"}}},
        {"information under another name", {{"package-info.json.orig", kInfo}}},
        {"entry ../../x", {{"package-info.json", kInfo}, {"../../x", "x"}}},
        {"entry ..\\x", {{"package-info.json", kInfo}, {"..\\x", "x"}}},
        {"absolute entry", {{"package-info.json", kInfo}, {"/tmp/kiv-absolute-entry", "x"}}},
        {"symbolic link", {{"package-info.json", kInfo}, {"link", "", "/etc/passwd"}}},
        {"oversized information", {{"pkg/package-info.json", "{\"name\": \"pkg\"}" + big}}},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string name = archive("hostile" + std::to_string(n++) + ".kivpack", c.entries);
        EXPECT_EQ(unpack(name, 1, 1), -1) << c.what;
        EXPECT_TRUE(tree(user_packages()).empty()) << c.what;
        EXPECT_FALSE(kivtest::exists(at("x")) || kivtest::exists(at("archives/x")) ||
                     kivtest::exists("/tmp/kiv-absolute-entry"))
            << c.what;
        EXPECT_EQ(tree(fs::path(user_packages()).parent_path()),
                  std::vector<std::string>{"packages"})
            << c.what;
    }
}

TEST_F(PackagesInstall, ALargeOrdinaryEntryExtractsWhole)
{
    const std::string big(KIVZLIB_MAX_ENTRYDATA + 1024, 'b');
    ASSERT_EQ(unpack(archive("big.kivpack", {{"package-info.json", kInfo}, {"media/big.bin", big}})),
              0);
    EXPECT_EQ(fs::file_size(user_packages() + "/pkg/media/big.bin"), big.size());
}

TEST_F(PackagesInstall, KivsOwnPackageStaysWhereItIs)
{
    kivtest::make_folder(at("app/Kiv/patchers"));
    kivtest::write_file(at("app/Kiv/patchers/own.kivpat"), "{}");
    packages_path_build();
    ASSERT_EQ(value("Kiv", "domain"), PACKAGE_DOMAIN_BASE);
    EXPECT_EQ(unpack(archive("kiv.kivpack", {{"package-info.json", R"({"name": "Kiv"})"}}), 1, 1),
              0);
    EXPECT_TRUE(kivtest::exists(at("app/Kiv/patchers/own.kivpat")));
    EXPECT_TRUE(kivtest::exists(user_packages() + "/Kiv/package-info.json"));
    EXPECT_EQ(packages_removepackage("Kiv"), 0) << "the user's copy is the registered one";
    EXPECT_TRUE(kivtest::exists(at("app/Kiv/patchers/own.kivpat")));
    kivtest::make_folder(at("app/Vep"));
    packages_path_build();
    EXPECT_EQ(packages_removepackage("Vep"), -1) << "not removable";
    EXPECT_TRUE(kivtest::exists(at("app/Vep")));
}

TEST_F(PackagesInstall, RemovingDeletesAndKeepsThePackageOutOfRebuilds)
{
    ASSERT_EQ(unpack(archive("gone.kivpack", {{"package-info.json", kInfo}})), 0);
    EXPECT_EQ(packages_removepackage("pkg"), 0);
    EXPECT_FALSE(kivtest::exists(user_packages() + "/pkg"));
    EXPECT_EQ(info("pkg"), nullptr);
    kivtest::make_folder(user_packages() + "/pkg");
    packages_path_build();
    EXPECT_EQ(info("pkg"), nullptr) << "removed until Kiv quits";
    EXPECT_EQ(packages_removepackage("nothing"), -1);
}

TEST_F(PackagesInstall, ARemovalNeedingARestartIsCarriedOutAtTheNextStart)
{
    ASSERT_EQ(unpack(archive("ext.kivpack", {{"package-info.json", kInfo},
                                             {"externals/x.kvo/binary", "elf"}})),
              0);
    ASSERT_EQ(value("pkg", "needsrestart"), 1);
    EXPECT_EQ(packages_removepackage("pkg"), 1);
    EXPECT_TRUE(kivtest::exists(user_packages() + "/pkg")) << "still there until the restart";
    EXPECT_TRUE(kivtest::exists(prefs_item(PACKAGES_INSTALL_FOLDER) + "/" PACKAGES_INSTALL_FILE));
    // The next start: the package is registered again from disk first.
    packages_testreset(1, register_path(at("vmr")), register_path(at("app")));
    packages_path_build();
    ASSERT_NE(info("pkg"), nullptr);
    packages_startup();
    EXPECT_FALSE(kivtest::exists(user_packages() + "/pkg"));
    EXPECT_FALSE(kivtest::exists(prefs_item(PACKAGES_INSTALL_FOLDER)));
    EXPECT_EQ(packages_getinstartup(), 0);
}

TEST_F(PackagesInstall, ReplacingAPackageWithExternalsWaitsForTheNextStart)
{
    const std::vector<ZipEntry> entries = {{"package-info.json", kInfo},
                                           {"externals/x.kvo/binary", "elf"}};
    ASSERT_EQ(unpack(archive("v1.kivpack", entries), 1, 1), 0);
    const std::string v2 = archive("v2.kivpack", {{"package-info.json", kInfo},
                                                  {"externals/x.kvo/binary", "elf"},
                                                  {"help/new.kivhelp", "{}"}});
    EXPECT_EQ(unpack(v2, 1, 0), 1);
    EXPECT_TRUE(kivtest::exists(prefs_item(PACKAGES_INSTALL_FOLDER) + "/v2.kivpack"));
    EXPECT_FALSE(kivtest::exists(user_packages() + "/pkg/help/new.kivhelp"));
    packages_startup();
    EXPECT_TRUE(kivtest::exists(user_packages() + "/pkg/help/new.kivhelp"));
    EXPECT_FALSE(kivtest::exists(prefs_item(PACKAGES_INSTALL_FOLDER)));
    EXPECT_EQ(value("pkg", "domain"), PACKAGE_DOMAIN_USER);
}

TEST_F(PackagesInstall, AScheduledArchiveThatIsGoneIsSkippedAndTheScheduleDeleted)
{
    kivtest::make_folder(prefs_item(PACKAGES_INSTALL_FOLDER));
    kivtest::write_file(prefs_item(PACKAGES_INSTALL_FOLDER) + "/" PACKAGES_INSTALL_FILE,
                        R"({"install": ["missing.kivpack", "../up.kivpack", 3]})");
    packages_startup();
    EXPECT_FALSE(kivtest::exists(prefs_item(PACKAGES_INSTALL_FOLDER)));
    EXPECT_TRUE(tree(user_packages()).empty());
}

TEST_F(PackagesInstall, AFailedUnpackAfterABackupAnswersFailureAndKeepsTheBackup)
{
    // A package the installer did not put there: backed up before it goes.
    kivtest::make_folder(user_packages() + "/pkg");
    kivtest::write_file(user_packages() + "/pkg/" PACKAGES_INFO_FILE, kInfo);
    packages_path_build();
    ASSERT_EQ(value("pkg", "domain"), PACKAGE_DOMAIN_USER);
    // "a" is a file and then a folder: the extraction fails.
    const std::string bad =
        archive("bad.kivpack", {{"package-info.json", kInfo}, {"a", "x"}, {"a/b", "y"}});
    EXPECT_EQ(unpack(bad, 1, 0), -1);
    const std::vector<std::string> backups =
        tree(fs::path(user_packages()).parent_path() / "Packages (removed)");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].rfind("pkg_", 0), 0u);
    EXPECT_EQ(fs::path(backups[0]).extension(), ".kivpack");
    EXPECT_FALSE(kivtest::exists(user_packages() + "/pkg/a"));
}

TEST_F(PackagesInstall, ModificationIsMeasuredInTheClockOfFileDatesWhateverTheZone)
{
    const char *saved = std::getenv("TZ");
    const std::string keep = saved ? saved : "";
    for (const char *zone : {"UTC0", "EST5EDT", "JST-9"}) {
        setenv("TZ", zone, 1);
        tzset();
        ASSERT_EQ(unpack(archive("marked.kivpack", {{"package-info.json", kInfo},
                                                    {"patchers/a.kivpat", "{}"}}),
                         1, 1),
                  0)
            << zone;
        EXPECT_TRUE(kivtest::exists(user_packages() + "/marked.kivpack")) << zone;
        EXPECT_EQ(value("pkg", "vmrinstall"), 1) << zone;
        EXPECT_EQ(packages_ismodified("pkg"), 0) << zone;
        // A file changed an hour later.
        const std::string file = user_packages() + "/pkg/patchers/a.kivpat";
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) + 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(packages_ismodified("pkg"), 1) << zone;
        ASSERT_EQ(packages_removepackage("pkg"), 0) << zone;
        kiv::files::packages_forgetremoved(sym("pkg"));
    }
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(PackagesInstall, OpeningAnArchiveThroughTheLoaderInstallsIt)
{
    const std::string name = archive("dropped.kivpack", {{"package-info.json", kInfo}});
    const pathid folder = register_path(at("archives"));
    // The loader is made ready once per process: the drop runs in a child.
    const int status = kivtest::run_in_child([&] {
        dropload_markready();
        dropload(name.c_str(), folder);
        return kivtest::exists(user_packages() + "/pkg/package-info.json") ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
