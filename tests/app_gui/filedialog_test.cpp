// File dialogs: the document types, the patterns of file types, what the
// open dialog shows, and the dialogs themselves driven on a virtual display.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/dialogs.h"
#include "data/linklist.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"
#include "support/sandbox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t T(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

TEST(DocumentTypeTest, StringToOstypePadsWithBlanksAndKeepsFourCharacters)
{
    struct Case {
        const char *text;
        uint32_t type;
    } cases[] = {{"abc", T("abc ")}, {"JSON", T("JSON")}, {"TEXTX", T("TEXT")},
                 {"", T("    ")},   {"a", T("a   ")},     {nullptr, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(cocoa_utils_string_to_ostype(c.text), c.type) << (c.text ? c.text : "null");
}

TEST(DocumentTypeTest, TableAnswersNamesExtensionsAndTypes)
{
    const char **names = nullptr;
    long count = 0;
    cocoa_utils_ostype_to_cfbundletypes(T("JSON"), &names, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "Kiv Patcher");
    EXPECT_STREQ(names[1], "Kiv Help File");
    sysmem_freeptr(names);
    cocoa_utils_ostype_to_cfbundletypes(T("zzzz"), &names, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_STREQ(cocoa_utils_cfbundletype_extension("Text File"), "txt");
    EXPECT_STREQ(cocoa_utils_cfbundletype_extension("No Such Type"), "");
    EXPECT_STREQ(cocoa_utils_cfbundletype_extension(nullptr), "");
    EXPECT_EQ(cocoa_utils_cfbundletype_to_ostype("Kiv Patcher"), T("JSON"));
    EXPECT_EQ(cocoa_utils_cfbundletype_to_ostype("zzzz"), T("zzzz"));
    EXPECT_EQ(cocoa_utils_cfbundletype_to_ostype("No Such Type"), 0u);
}

TEST(SaveTypesTest, TheInitialNamesExtensionPicksTheFirstOfferedType)
{
    const uint32_t json_text[] = {T("JSON"), T("TEXT")};
    std::vector<std::string> names = kiv::app::save_typenames(json_text, 2, "notes.txt");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Text File");
    // Swapped, not moved: the first name takes the found one's place.
    EXPECT_EQ(names[1], "Kiv Help File");
    EXPECT_EQ(names[2], "Kiv Patcher");
    EXPECT_EQ(kiv::app::save_chosentype(names, json_text, 2, "notes.txt"), T("TEXT"));
    EXPECT_EQ(kiv::app::save_chosentype(names, json_text, 2, "a.kivpat"), T("JSON"));

    names = kiv::app::save_typenames(json_text, 2, "no extension");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Kiv Patcher");
}

TEST(SaveTypesTest, TextAloneOrAFirstZeroTypeOffersNoListAndAnswersTheFirstType)
{
    const uint32_t text[] = {T("TEXT")};
    EXPECT_TRUE(kiv::app::save_typenames(text, 1, "a.txt").empty());
    EXPECT_EQ(kiv::app::save_chosentype({}, text, 1, "a.kivpat"), T("TEXT"));
    const uint32_t zero[] = {0, T("JSON")};
    EXPECT_TRUE(kiv::app::save_typenames(zero, 2, "a.kivpat").empty());
    EXPECT_TRUE(kiv::app::save_typenames(nullptr, 0, "a").empty());
    // A type no document type lists offers its own four characters.
    const uint32_t odd[] = {T("zzzz"), T("TEXT")};
    std::vector<std::string> names = kiv::app::save_typenames(odd, 2, "a.txt");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Text File");
    EXPECT_EQ(names[1], "zzzz");
    EXPECT_EQ(kiv::app::save_chosentype(names, odd, 2, "a.bin"), T("TEXT"));
}

TEST(OpenPatternsTest, EachSuffixOfEachTypeGivesOnePattern)
{
    const uint32_t json[] = {T("JSON")};
    char *text = nullptr;
    cocoa_utils_typestopatterns(json, 1, &text);
    ASSERT_NE(text, nullptr);
    // The preset box registers its files as JSON too, and the patcher
    // classes' set-up gives plain ".json" files the type.
    EXPECT_STREQ(text, "*.kivpat;*.kivhelp;*.kivpresets;*.json");
    sysmem_freeptr(text);
    EXPECT_EQ(kiv::app::open_patterns(json, 1),
              (std::vector<std::string>{"*.kivpat", "*.kivhelp", "*.kivpresets", "*.json"}));
    cocoa_utils_typestopatterns(nullptr, 0, &text);
    EXPECT_STREQ(text, "");
    sysmem_freeptr(text);
    EXPECT_TRUE(kiv::app::open_patterns(nullptr, 0).empty());
}

class OpenFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::path(kivtest::sandbox()) / "filter";
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        fs::create_directories(dir_ / "folder.app");
        for (const char *f : {"a.kivpat", "B.KIVHELP", "c.txt", "plain", "odd:name\\x.kivpat",
                              "new\nline.kivhelp", "target.kivpat", "target.txt"})
            std::ofstream(dir_ / f) << "{}";
        fs::create_directory_symlink(dir_ / "folder", dir_ / "link to folder");
        fs::create_symlink(dir_ / "target.kivpat", dir_ / "link to patcher");
        fs::create_symlink(dir_ / "target.txt", dir_ / "link to text");
        fs::create_symlink(dir_ / "missing.kivpat.not", dir_ / "dangling");
    }
    bool shows(const std::string &name)
    {
        const uint32_t json[] = {T("JSON")};
        return kiv::app::open_shows(kiv::app::open_patterns(json, 1), (dir_ / name).string());
    }
    fs::path dir_;
};

TEST_F(OpenFilterTest, ShowsPatcherAndHelpFilesFoldersAndLinksToFoldersOnly)
{
    struct Case {
        const char *name;
        bool shown;
    } cases[] = {
        {"a.kivpat", true},        {"B.KIVHELP", true},        {"odd:name\\x.kivpat", true},
        {"new\nline.kivhelp", true}, {"c.txt", false},         {"plain", false},
        {"folder", true},          {"folder.app", true},       {"link to folder", true},
        {"link to patcher", true}, {"link to text", false},    {"dangling", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shows(c.name), c.shown) << c.name;
    // No patterns: everything.
    EXPECT_TRUE(kiv::app::open_shows({}, (dir_ / "c.txt").string()));
}

TEST(FileDialogTest, WithoutADisplayEveryDialogIsCancelled)
{
    const char *d = std::getenv("DISPLAY");
    std::string saved = d ? d : "";
    unsetenv("DISPLAY");
    char name[KIV_PATH_BUFSIZE] = "keep";
    short path = 7;
    uint32_t type = T("keep");
    const uint32_t json[] = {T("JSON")};
    EXPECT_EQ(cocoa_utils_savedialog(nullptr, name, &path, &type, json, 1, 0, "a.kivpat"), -1);
    EXPECT_EQ(cocoa_utils_openfiledialog(nullptr, 0, name, &path, &type, json, 1, 0), 1);
    void *list = reinterpret_cast<void *>(1);
    EXPECT_EQ(cocoa_utils_openmultiplefiledialog(nullptr, 0, &list, nullptr, json, 1, 5), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(cocoa_utils_nativepanel(), 0);
    EXPECT_EQ(cocoa_utils_run_as_admin("echo \\\" ; id"), 0);
    if (d)
        setenv("DISPLAY", saved.c_str(), 1);
}

// The list of the shown chooser titled title, null while there is none.
juce::FileListComponent *chooser_list(const char *title)
{
    std::function<juce::FileListComponent *(juce::Component *)> find =
        [&](juce::Component *c) -> juce::FileListComponent * {
        if (auto *list = dynamic_cast<juce::FileListComponent *>(c))
            return list;
        for (auto *child : c->getChildren())
            if (auto *list = find(child))
                return list;
        return nullptr;
    };
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++) {
        auto *box = dynamic_cast<juce::FileChooserDialogBox *>(desktop.getComponent(i));
        if (box && box->isShowing() && box->getName() == juce::String::fromUTF8(title))
            return find(box);
    }
    return nullptr;
}

// JUCE's browser checks every 2 seconds whether the application has come
// to the front and then reloads its list, dropping a selection made just
// before; this leaves that check time to pass, with room to spare.
constexpr auto kBrowserActivationCheck = std::chrono::milliseconds(2500);

// Ready for key presses once the chooser's list has the keyboard focus
// (the dialog gives it), has had time for the browser's reload, and shows
// rows files.
std::function<bool()> list_ready(const char *title, int rows)
{
    auto focused_at = std::make_shared<std::chrono::steady_clock::time_point>();
    return [=] {
        juce::FileListComponent *list = chooser_list(title);
        if (!list || !list->hasKeyboardFocus(false)) {
            *focused_at = {};
            return false;
        }
        auto now = std::chrono::steady_clock::now();
        if (*focused_at == std::chrono::steady_clock::time_point())
            *focused_at = now;
        if (now - *focused_at < kBrowserActivationCheck)
            return false;
        auto &contents = list->directoryContentsList;
        if (contents.isStillLoading())
            return false;
        // The list box learns of loaded files by a message: deliver it now.
        contents.dispatchPendingMessages();
        return contents.getNumFiles() == rows;
    };
}

// Ready for typing once the chooser shows its folder's rows files and has
// had time for the browser's reload; where the keys go is for the test.
std::function<bool()> chooser_loaded(const char *title, int rows)
{
    auto seen_at = std::make_shared<std::chrono::steady_clock::time_point>();
    return [=] {
        juce::FileListComponent *list = chooser_list(title);
        if (!list)
            return false;
        auto now = std::chrono::steady_clock::now();
        if (*seen_at == std::chrono::steady_clock::time_point())
            *seen_at = now;
        auto &contents = list->directoryContentsList;
        if (now - *seen_at < kBrowserActivationCheck || contents.isStillLoading())
            return false;
        contents.dispatchPendingMessages();
        return contents.getNumFiles() == rows;
    };
}

class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or no xdotool";
        dir_ = fs::path(kivtest::sandbox()) / "chooser";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "chosen.kivpat") << "{}";
        std::ofstream(dir_ / "other.txt") << "x";
        char rest[KIV_PATH_BUFSIZE] = {};
        pathid id = 0;
        ASSERT_EQ(path_frompathname(dir_.c_str(), &id, rest), 0);
        folder_ = id;
    }
    fs::path dir_;
    short folder_ = 0;
};

// The folder holds one patcher and one text file: the list shows the
// patcher alone, so Down selects it.
TEST_F(ChooserTest, ReturnOnTheFirstListedFileChoosesIt)
{
    const uint32_t json[] = {T("JSON")};
    guitest::ModalWatchdog watchdog;
    guitest::Gate gate(list_ready("Open a patcher", 1));
    pid_t driver = guitest::drive("Open a patcher", {"key", "--delay", "100", "Down", "Return"},
                                  gate.path());
    char name[KIV_PATH_BUFSIZE] = {};
    short path = 0;
    uint32_t type = 0;
    long r = cocoa_utils_openfiledialog("Open a patcher", folder_, name, &path, &type, json, 1, 0);
    EXPECT_EQ(guitest::finish(driver), 0);
    ASSERT_EQ(r, 0);
    EXPECT_STREQ(name, "chosen.kivpat");
    EXPECT_EQ(path, folder_);
    EXPECT_EQ(type, T("JSON"));
    EXPECT_EQ(cocoa_utils_nativepanel(), 0);
}

TEST_F(ChooserTest, EscapeCancelsTheMultipleDialogWithANullList)
{
    const uint32_t json[] = {T("JSON")};
    guitest::ModalWatchdog watchdog;
    pid_t driver = guitest::drive("Open several", {"key", "Escape"});
    void *list = reinterpret_cast<void *>(1);
    long r = cocoa_utils_openmultiplefiledialog("Open several", folder_, &list, nullptr, json, 1,
                                                KIV_OPENDIALOG_FILES | KIV_OPENDIALOG_MULTIPLE);
    EXPECT_EQ(guitest::finish(driver), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ChooserTest, TheMultipleDialogAnswersAListOfChosenFiles)
{
    const uint32_t json[] = {T("JSON")};
    guitest::ModalWatchdog watchdog;
    guitest::Gate gate(list_ready("Open some", 1));
    pid_t driver = guitest::drive("Open some", {"key", "--delay", "100", "Down", "Return"},
                                  gate.path());
    void *list = nullptr;
    long r = cocoa_utils_openmultiplefiledialog("Open some", folder_, &list, nullptr, json, 1,
                                                KIV_OPENDIALOG_FILES | KIV_OPENDIALOG_MULTIPLE);
    EXPECT_EQ(guitest::finish(driver), 0);
    ASSERT_EQ(r, 0);
    ASSERT_NE(list, nullptr);
    auto *l = static_cast<_linklist *>(list);
    ASSERT_EQ(linklist_getsize(l), 1);
    auto *rec = static_cast<kiv_chosenfile *>(linklist_getindex(l, 0));
    EXPECT_STREQ(rec->name, "chosen.kivpat");
    EXPECT_EQ(rec->path, folder_);
    EXPECT_EQ(rec->type, T("JSON"));
    object_free(l);
}

TEST_F(ChooserTest, SaveAnswersTheInitialNameInTheFolderAndItsType)
{
    const uint32_t json_text[] = {T("JSON"), T("TEXT")};
    guitest::ModalWatchdog watchdog;
    pid_t driver = guitest::drive("Save", {"key", "Return"});
    char name[KIV_PATH_BUFSIZE] = {};
    short path = 0;
    uint32_t type = 0;
    long r = cocoa_utils_savedialog(nullptr, name, &path, &type, json_text, 2, folder_, "new.txt");
    EXPECT_EQ(guitest::finish(driver), 0);
    ASSERT_EQ(r, 0);
    EXPECT_STREQ(name, "new.txt");
    EXPECT_EQ(path, folder_);
    EXPECT_EQ(type, T("TEXT"));
    EXPECT_FALSE(fs::exists(dir_ / "new.txt"));  // the dialog writes nothing
}

// Save As offers the document's own file, which the list shows selected: a
// name typed at once must name the new file, not be lost in the list while
// Return picks the old one; Escape still cancels from the name field.
TEST_F(ChooserTest, ANameTypedInTheSaveDialogNamesTheFileAndEscapeCancels)
{
    struct Case {
        const char *what;
        std::vector<std::string> keys;
        long answer;
    };
    // A Return after Escape reaches the dialog only when Escape was lost;
    // it goes once the dialog has gone.
    const Case cases[] = {
        {"Return saves", {"key", "Return"}, 0},
        {"Escape cancels", {"key", "Escape", ";", guitest::kGone, "Save", ";", "key", "Return"}, -1},
    };
    const uint32_t json[] = {T("JSON")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"type", "--delay", "50", "typed.kivpat", ";"};
        words.insert(words.end(), c.keys.begin(), c.keys.end());
        guitest::ModalWatchdog watchdog;
        guitest::Gate gate(chooser_loaded("Save", 2));
        pid_t driver = guitest::drive("Save", words, gate.path());
        char name[KIV_PATH_BUFSIZE] = {};
        short path = 0;
        uint32_t type = 0;
        long r = cocoa_utils_savedialog(nullptr, name, &path, &type, json, 1, folder_,
                                        "chosen.kivpat");
        // Not 0 when the dialog outlived Escape (the watchdog ended it).
        EXPECT_EQ(guitest::finish(driver), 0);
        ASSERT_EQ(r, c.answer);
        if (r == 0) {
            EXPECT_STREQ(name, "typed.kivpat");
            EXPECT_EQ(path, folder_);
        }
    }
}

} // namespace
