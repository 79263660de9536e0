// Translations and the Language preference: the language folders, the
// chosen translation, its folders on the search path and the preferred
// language of the environment.
#include "files/translation.h"
#include "files/translation_internal.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "files/fileops.h"
#include "files/packages.h"
#include "files/path_internal.h"
#include "files/preferences.h"
#include "files/prefsfolder.h"
#include "files/searchpath.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// read_choice looks for this name first and translation_set writes it. The older name below is
// read but not written here, so a choice found there moves to the new file at the next change.
constexpr const char *kChoiceFile = "translation2.kivpref";
constexpr const char *kOldChoiceFile = "translation.kivpref";
constexpr const char *kEnglishName = "English (en)";

// One language folder found at start-up. The name is the folder's own, interned; the version comes
// from its versioninfo.json and is 0 when that gives none.
struct Translation {
    symbol *name;
    pathid path;
    long version;
};

// The state behind the functions of this file. "active" and "name" can differ: active is what this
// run uses, while name is the choice shown in the preference and changes at once when the user
// picks another language.
struct State {
    bool initialised = false;
    bool awaiting = false; // the start-up restore has not finished
    std::vector<Translation> list;
    // Index into list, or -1 for English. It stays valid because the list is filled once, before
    // the index is set.
    int active = -1;
    symbol *name = nullptr;
    // Owned here: read or created once, kept for later writes and freed by translation_reset.
    _dictionary *choice = nullptr;
    // 0 when no translation is active or it has no "interfaces" folder;
    // translation_getinterfacepath then goes straight to the system folder.
    pathid interfaces = 0;
    std::set<std::string> interfacefiles;
    pathid interfacefolders_root = 0;
};

State &state()
{
    static State s;
    return s;
}

// The environment kept before start-up resets the locale variables.
struct SavedEnvironment {
    bool saved = false;
    // In the order of kLocaleVariables, an unset variable kept as an empty string.
    std::string values[4];
};

SavedEnvironment &saved_environment()
{
    static SavedEnvironment e;
    return e;
}

// The order is the priority: the first non-empty value wins. LANGUAGE must stay at index 0,
// because the loops cut that one at its first colon. They also count to 4 by hand, as does the
// array of saved values.
constexpr const char *kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Display names in their own languages.
struct Language {
    const char *code;
    const char *name;
};
// Looked up by the exact code, so "pt" has a display name but "pt_BR" has none and is shown as the
// bare code.
constexpr Language kLanguages[] = {
    {"ar", "العربية"},   {"bg", "Български"},  {"ca", "Català"},     {"cs", "Čeština"},
    {"da", "Dansk"},     {"de", "Deutsch"},    {"el", "Ελληνικά"},   {"en", "English"},
    {"es", "Español"},   {"et", "Eesti"},      {"eu", "Euskara"},    {"fa", "فارسی"},
    {"fi", "Suomi"},     {"fr", "Français"},   {"ga", "Gaeilge"},    {"he", "עברית"},
    {"hi", "हिन्दी"},     {"hr", "Hrvatski"},   {"hu", "Magyar"},     {"id", "Bahasa Indonesia"},
    {"is", "Íslenska"},  {"it", "Italiano"},   {"ja", "日本語"},     {"ko", "한국어"},
    {"lt", "Lietuvių"},  {"lv", "Latviešu"},   {"ms", "Bahasa Melayu"}, {"nb", "Norsk bokmål"},
    {"nl", "Nederlands"}, {"pl", "Polski"},    {"pt", "Português"},  {"ro", "Română"},
    {"ru", "Русский"},   {"sk", "Slovenčina"}, {"sl", "Slovenščina"}, {"sr", "Српски"},
    {"sv", "Svenska"},   {"th", "ไทย"},        {"tr", "Türkçe"},     {"uk", "Українська"},
    {"vi", "Tiếng Việt"}, {"zh", "中文"},
};

// The result includes the double quotes that translation_entryforlanguage puts around a known
// name. translation_matchsym still takes it for "en", since it compares from the bracket on.
symbol *english_entry()
{
    char buffer[TRANSLATION_ENTRY_BUFSIZE];
    translation_entryforlanguage("en", buffer, 0);
    return gensym(buffer);
}

// The first match in list order wins, so of two folders whose codes share their first two
// characters the one listed earlier is chosen.
int find_record(symbol *name)
{
    const auto &list = state().list;
    for (size_t i = 0; i < list.size(); i++) {
        if (translation_matchsym(list[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

long read_version(pathid folder)
{
    _dictionary *d = nullptr;
    long version = 0;
    if (dictionary_read("versioninfo.json", folder, &d) == 0 && d) {
        atom_long v = 0;
        if (dictionary_getlong(d, gensym("version"), &v) == 0)
            version = static_cast<long>(v);
    }
    // Tested apart from the read's result, so a dictionary handed back along with an error is
    // released too.
    if (d)
        object_free(&d->ob);
    return version;
}

// The support folder comes before the system one, and the first that exists is used alone; the two
// are not merged. 0 means neither exists, and the list of translations stays empty.
pathid translations_folder()
{
    pathid found = 0;
    if (pathid support = path_getsupportpath(); support &&
        path_getpath(support, "translations", &found) == 0)
        return found;
    if (pathid system = path_systemkivfolder();
        system && path_getpath(system, "Translations", &found) == 0)
        return found;
    return 0;
}

// Tries the current file in the preferences folder, then the older name in the support folder,
// then the older name in the preferences folder. The caller owns the result; null means no choice
// was saved.
_dictionary *read_choice()
{
    _dictionary *d = nullptr;
    pathid prefs = 0;
    const bool haveprefs = preferences_path(nullptr, 1, &prefs) == 0;
    if (haveprefs && dictionary_read(kChoiceFile, prefs, &d) == 0 && d)
        return d;
    if (pathid support = path_getsupportpath();
        support && dictionary_read(kOldChoiceFile, support, &d) == 0 && d)
        return d;
    if (haveprefs && dictionary_read(kOldChoiceFile, prefs, &d) == 0 && d)
        return d;
    return nullptr;
}

void read_language_files(pathid folder)
{
    folderstate *fs = path_openfolder(folder);
    if (!fs)
        return;
    // The names are gathered and the folder closed before a file is read. The files then go into
    // the table in folder order, so for a key found in two of them the later file wins.
    std::vector<std::string> names;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0)) {
        if (type == kiv::files::fourcc("fold"))
            continue;
        // A comma-separated file is taken by its name even when its type is not 'TEXT'.
        if (type == kiv::files::fourcc("TEXT") || std::strstr(name, ".csv"))
            names.push_back(name);
    }
    path_closefolder(fs);
    for (const std::string &n : names)
        translation_appendfile(n.c_str(), folder);
}

void preferences_client(long kind, pathid)
{
    // Ends the wait begun in translation_init; from here on translation_attr_set acts on new
    // values.
    if (kind == 1)
        state().awaiting = false;
}

// ---- the preference ----

kiv_err translation_attr_get(object *, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return -1;
    // A caller that brings no atom gets a new one through *av; otherwise its first atom is filled.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av)
            return -1;
    }
    *ac = 1;
    // Reports the choice, not the language in use, so after a change the new language shows
    // although it takes effect at the next start.
    atom_setsym(*av, state().name ? state().name : gensym(kEnglishName));
    return 0;
}

kiv_err translation_attr_set(object *, object *, long ac, atom *av)
{
    // Values arriving while preferences are still being restored are ignored, so they cannot
    // overwrite the choice that translation_init read from its own file. Answering 0 keeps this
    // from counting as an error.
    if (state().awaiting || ac < 1 || !av || av[0].type != A_SYM)
        return 0;
    g_kiv_hooks.kivdb_setdroponquit(1);
    translation_set(av[0].value.sym);
    return 0;
}

// ---- folders on the search path ----

void collect_files(pathid folder, std::set<std::string> &names, int depth)
{
    // Deep enough for any real tree; stops link loops.
    constexpr int kMaxDepth = 32;
    if (depth > kMaxDepth)
        return;
    folderstate *fs = path_openfolder(folder);
    if (!fs)
        return;
    // Subfolders are noted and entered after this folder is closed, so the recursion does not hold
    // a chain of open folders.
    std::vector<std::string> subs;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0)) {
        if (type == kiv::files::fourcc("fold"))
            subs.push_back(name);
        else
            names.insert(name);
    }
    path_closefolder(fs);
    for (const std::string &s : subs) {
        pathid sub = 0;
        // Files from deeper levels go into the same set by bare name, without their subfolder, and
        // equal names collapse into one.
        if (path_getpath(folder, s.c_str(), &sub) == 0)
            collect_files(sub, names, depth + 1);
    }
}

// Every folder inside takes the place of the search-path folder of the
// same last name.
void substitute_children(pathid folder)
{
    folderstate *fs = path_openfolder(folder);
    if (!fs)
        return;
    std::vector<std::string> subs;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0)) {
        if (type == kiv::files::fourcc("fold"))
            subs.push_back(name);
    }
    path_closefolder(fs);
    for (const std::string &s : subs) {
        pathid sub = 0;
        if (path_getpath(folder, s.c_str(), &sub) != 0)
            continue;
        short old = 0;
        // The old folder is looked up before the new one is added, as both have the same last name
        // and a later search could find the new one. A folder with no counterpart is simply added.
        if (nameinpath(s.c_str(), &old) == 0)
            path_remove(path_searchlist(), old, 1);
        path_addpath(sub, 1, 0);
    }
}

} // namespace

namespace kiv::files {

std::string language_code(const char *value)
{
    if (!value)
        return "en";
    // "de_AT.UTF-8" gives "de". "C.UTF-8" is first cut to "C" and then becomes "en", which is why
    // the comparison comes after the cut.
    std::string code(value, std::strcspn(value, "_.@"));
    if (code.empty() || code == "C" || code == "POSIX")
        return "en";
    return code;
}

const char *language_displayname(const char *code)
{
    if (!code)
        return nullptr;
    for (const Language &l : kLanguages) {
        if (std::strcmp(l.code, code) == 0)
            return l.name;
    }
    return nullptr;
}

void translation_reset()
{
    State &s = state();
    // The dictionary must be freed before the state is overwritten, as the assignment would lose
    // the pointer to it. The kernel hook stays installed; with the flag off, gensym_tr just
    // interns.
    if (s.choice)
        object_free(&s.choice->ob);
    s = State();
    translation_setactive(false);
    translation_cleartable();
}

} // namespace kiv::files

extern "C" {

long translation_matchsym(symbol *a, symbol *b)
{
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    // Starting after the bracket skips the display name and a leading quote, so "Deutsch (de)" is
    // compared from "de)" and agrees with "de_AT" in two characters. Case counts: "De" does not
    // match "de".
    auto code = [](const char *s) {
        const char *open = std::strchr(s, '(');
        return open ? open + 1 : s;
    };
    return std::strncmp(code(a->name), code(b->name), 2) == 0;
}

void translation_init(void)
{
    State &s = state();
    if (s.initialised)
        return;
    // Set before the work, so a start that returns early with English also counts as done.
    s.initialised = true;
    g_kiv_hooks.gensym_tr = gensym_tr;
    // Raised before the client that lowers it is registered, so a notice arriving straight away is
    // not undone.
    s.awaiting = true;
    preferences_addclient(preferences_client);
    s.name = gensym(kEnglishName);
    // The folders are listed even when English is chosen, because translation_initpreferences
    // offers them as choices and translation_set checks names against them.
    if (pathid folder = translations_folder()) {
        if (folderstate *fs = path_openfolder(folder)) {
            filetype type = 0;
            char name[KIV_FILENAME_BUFSIZE];
            std::vector<std::string> names;
            while (path_foldernextfile(fs, &type, name, 0)) {
                if (type == kiv::files::fourcc("fold"))
                    names.push_back(name);
            }
            path_closefolder(fs);
            for (const std::string &n : names) {
                pathid language = 0;
                if (path_getpath(folder, n.c_str(), &language) == 0)
                    s.list.push_back({gensym(n.c_str()), language, read_version(language)});
            }
        }
    }
    s.choice = read_choice();
    symbol *chosen = nullptr;
    // No saved choice, an unreadable one and English all end here: active stays -1 and the name
    // stays "English (en)".
    if (!s.choice || dictionary_getsym(s.choice, gensym("current_translation"), &chosen) != 0 ||
        !chosen || translation_matchsym(chosen, gensym("en")))
        return;
    const int index = find_record(chosen);
    // The chosen folder is gone. This run uses English, but the dictionary keeps the old choice
    // until translation_set replaces it.
    if (index < 0)
        return;
    read_language_files(s.list[index].path);
    // The saved text is kept rather than the folder's name, so the preference shows what was
    // chosen, such as "Deutsch (de)" for a folder "de".
    s.name = chosen;
    packages_settranslation(s.list[index].path);
    s.active = index;
    // Last, when the table is complete: look-ups take no lock and must not see it half filled.
    kiv::files::translation_setactive(true);
}

void translation_initpaths(void)
{
    State &s = state();
    // Tests the language in use, not the chosen name, so a choice made during this run does not
    // touch the search path.
    if (s.active < 0)
        return;
    const pathid language = s.list[s.active].path;
    pathid sub = 0;
    // The folders inside "help" are swapped one by one, so an English folder with no translated
    // counterpart stays on the path.
    if (path_getpath(language, "help", &sub) == 0)
        substitute_children(sub);
    // Unlike "help", this folder is swapped as a whole, and the one removed is looked up among the
    // system folders.
    if (path_getpath(language, "docs", &sub) == 0) {
        pathid system = 0;
        if (path_sysnameinpath("docs", &system) == 0)
            path_remove(path_searchlist(), system, 1);
        path_addpath(sub, 1, 0);
    }
    if (path_getpath(language, "content", &sub) == 0)
        substitute_children(sub);
    for (const char *name : {"tours", "extras"}) {
        if (path_getpath(language, name, &sub) != 0)
            continue;
        // Here the folders inside are swapped first and then the folder itself, so both levels
        // lead to the translation.
        substitute_children(sub);
        short old = 0;
        if (nameinpath(name, &old) == 0)
            path_remove(path_searchlist(), old, 0);
        path_addpath(sub, 1, 0);
    }
    // This folder is not put on the search path. Its names are collected once, so
    // translation_getinterfacepath can decide per file without reading the disk.
    if (path_getpath(language, "interfaces", &sub) == 0) {
        s.interfaces = sub;
        collect_files(sub, s.interfacefiles, 0);
    }
}

void translation_initpreferences(void)
{
    object *attr = preferences_define("translation", "symbol", "Language", nullptr, "Language", 0,
                                      kiv::as_method(translation_attr_get),
                                      kiv::as_method(translation_attr_set), 0);
    kivclass *c = preferences_class();
    if (!attr || !c)
        return;
    class_attr_addattr_format(c, "translation", "basic", gensym("long"), 0, "l", 1);
    // One choice per entry, whatever characters a folder name holds.
    std::vector<atom> choices;
    auto add = [&](const char *code) {
        char entry[TRANSLATION_ENTRY_BUFSIZE];
        const char *display = kiv::files::language_displayname(code);
        // No quotes here, unlike translation_entryforlanguage, because the entry becomes one
        // symbol atom and is not parsed as text. A folder "de" gives Deutsch (de); one with an
        // unlisted code appears under its own name.
        if (display)
            std::snprintf(entry, sizeof entry, "%s (%s)", display, code);
        else
            std::snprintf(entry, sizeof entry, "%s", code);
        atom a;
        atom_setsym(&a, gensym(entry));
        choices.push_back(a);
    };
    // English has no folder, so it is added by hand and comes first. The rest comes from the list
    // translation_init filled; called before that, this would offer English alone.
    add("en");
    for (const Translation &t : state().list)
        add(t.name->name);
    class_attr_addattr_parse(c, "translation", "style", gensym("symbol"), 0, "enum");
    class_attr_addattr_atoms(c, "translation", "enumvals", gensym("atom"), 0,
                             static_cast<long>(choices.size()), choices.data());
}

void translation_set(symbol *name)
{
    State &s = state();
    // An empty name, null and the various spellings of English become one standard entry. English
    // is tested before the list is searched, so it works without a folder.
    if (!name || !name->name[0] || translation_matchsym(name, gensym("en"))) {
        name = english_entry();
    } else if (find_record(name) < 0) {
        error("%s: no such translation", name->name);
        return;
    }
    s.name = name;
    // No dictionary exists when no choice file was read. If none can be created, the new name
    // holds for this run but is not saved.
    if (!s.choice)
        s.choice = dictionary_new();
    if (!s.choice)
        return;
    // The old entry goes before the new one is appended under the same key. Other entries read
    // from the file stay in the dictionary and are written back with it.
    dictionary_deleteentry(s.choice, gensym("current_translation"));
    dictionary_appendsym(s.choice, gensym("current_translation"), name);
    preferences_writedictionary(&s.choice->ob, kChoiceFile);
}

long translation_getinterfacepath(const char *name, pathid *path)
{
    if (!name || !path)
        return -1;
    State &s = state();
    // The name must match exactly, including case. A file the translation lacks falls through to
    // the system folder, so a partly translated set still works.
    if (s.interfaces && s.interfacefiles.count(name)) {
        *path = s.interfaces;
        return 0;
    }
    return path_sysnameinpath("interfaces", path);
}

void translation_saveenvironment(void)
{
    SavedEnvironment &e = saved_environment();
    e.saved = true;
    for (size_t i = 0; i < 4; i++) {
        const char *value = std::getenv(kLocaleVariables[i]);
        std::string v = value ? value : "";
        // LANGUAGE may list several languages: "de_AT:de:en" is kept as "de_AT". With no colon,
        // find answers npos and the whole value stays.
        if (i == 0)
            v = v.substr(0, v.find(':'));
        e.values[i] = v;
    }
}

void translation_getpreferredlanguage(char **code, char **name)
{
    const SavedEnvironment &e = saved_environment();
    std::string value;
    for (size_t i = 0; i < 4 && value.empty(); i++) {
        // Once an environment was saved the live one is not consulted, even when the saved values
        // are all empty; the result is then "en".
        if (e.saved) {
            value = e.values[i];
        } else {
            const char *v = std::getenv(kLocaleVariables[i]);
            value = v ? v : "";
            if (i == 0)
                value = value.substr(0, value.find(':'));
        }
    }
    // With LANGUAGE and LC_ALL empty and LC_MESSAGES "fr_CH.UTF-8", the code is "fr" and the name
    // "Français".
    const std::string c = kiv::files::language_code(value.c_str());
    const char *display = kiv::files::language_displayname(c.c_str());
    // Copies the terminator as well. When memory fails the caller receives null in that place.
    auto copy = [](const std::string &text) {
        auto *out = static_cast<char *>(sysmem_newptr(static_cast<long>(text.size() + 1)));
        if (out)
            std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    };
    if (code)
        *code = copy(c);
    if (name)
        *name = copy(display ? display : c);
}

void translation_entryforlanguage(const char *code, char *buffer, long leadingspace)
{
    if (!code || !buffer)
        return;
    const char *space = leadingspace ? " " : "";
    // "de" with a leading space gives a space and then "Deutsch (de)" in quotes; the quotes hold
    // the name together where the entry is parsed as text. The buffer's size is assumed, not
    // passed, so a smaller buffer would be overrun.
    if (const char *display = kiv::files::language_displayname(code))
        std::snprintf(buffer, TRANSLATION_ENTRY_BUFSIZE, "%s\"%s (%s)\"", space, display, code);
    else
        std::snprintf(buffer, TRANSLATION_ENTRY_BUFSIZE, "%s%s", space, code);
}

} // extern "C"
