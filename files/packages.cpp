// The package registry: finding packages on disk, their settings, the
// search path they join, the watcher of the packages folders, and the
// "packages" object's "getsubpaths".
#include "files/packages.h"
#include "files/packages_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/hashtab.h"
#include "data/kivstring.h"
#include "files/fileops.h"
#include "files/filewatcher.h"
#include "files/foldermenus.h"
#include "files/path_internal.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "files/searchpath.h"
#include "files/startupfolders.h"
#include "files/sysfile_internal.h"
#include "files/version.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"
#include "platform/linuxfs.h"

using kiv::files::fourcc;
namespace plat = kiv::platform;

namespace {

// These get a registry entry on each build even when no folder of theirs is found. domain_of
// compares the names with exact case.
constexpr const char *kBasePackages[] = {"Kiv", "Vep", "Vortil", "Kiv for Quil", "Zub"};

// The sub-folders of a package that Kiv knows by name. The same list decides what joins or leaves
// the search path, what goes into "filelist" and where packages_needsrestart looks, so a name
// added here affects all of them.
constexpr const char *kSearchPaths[] = {
    "examples", "extensions", "externals", "patchers", "help", "interfaces", "java-classes",
    "jsextensions", "jsui", "media", "misc", "docs", "lessons", "clippings", "javascript", "code",
    "extras", "tours", "object-icons"};
constexpr long kSearchPathCount = long(std::size(kSearchPaths));

// The keys a public copy of the registry keeps (support information).
constexpr const char *kPublicKeys[] = {
    "name", "author", "description", "version", "domain", "os", "displayname", "domains",
    "kiv_version_min", "kiv_version_max", "website", "homepatcher", "extends", "extensible"};

// A package name read from package-info.json becomes a folder name when a
// package is installed, so it must be one and fit a file name.
constexpr size_t kMaxPackageName = KIV_FILENAME_BUFSIZE - 1;

// The user package folder, inside $XDG_DATA_HOME.
constexpr const char *kUserPackagesFolder = "kiv/packages";

// Class flag the "packages" class carries (its instances are made by Kiv
// itself, never by a box).
constexpr long kPackagesClassFlag = 0x2;

// The object the file watchers report to. The vector is held by pointer because object_alloc runs
// no C++ constructor: make_watcher creates it and watcher_free deletes it.
struct PackageWatcher {
    object ob;
    std::vector<t_filewatcher *> *watchers;
};

struct State {
    bool initialized = false;
    bool given = false;             // test seam: folders given instead of resolved
    pathid given_vmr = 0, given_app = 0;
    // The ids of the packages folders themselves, 0 when absent. domain_of tells where a package
    // comes from by comparing with them.
    pathid vmr = 0, app = 0, user = 0;
    std::vector<pathid> folders;    // the packages folders found, in scan order
    // Package name to info dictionary. packages_path_build replaces it as a whole, so pointers
    // into it do not outlive a rebuild.
    _dictionary *registry = nullptr;
    // Names taken out of the registry at each build, until packages_forgetremoved drops them from
    // this set.
    std::set<symbol *> removed;
    // Replacement info dictionaries by package name, filled by packages_settranslation.
    _dictionary *translation = nullptr;
    bool translation_read = false;
    PackageWatcher *watcher = nullptr;
    object *instance = nullptr;     // the one "packages" object
    // While true, enabling a package leaves its "extensions" folder unloaded and a change of
    // domain is applied without asking for a restart.
    bool instartup = true;
    // The settings file as last read, and what it was read from.
    struct {
        bool valid = false;
        bool present = false;
        int64_t mtime_ns = 0;
        int64_t size = 0;
        uint64_t inode = 0;
        _dictionary *dict = nullptr;
        long reads = 0;
    } settings;
};

// Allocated once and never deleted, so it can still be used while static objects are being
// destroyed at exit.
State &state()
{
    static auto *s = new State;
    return *s;
}

kivclass *s_packages_class = nullptr;
kivclass *s_watcher_class = nullptr;
kivclass *s_contents_class = nullptr;

symbol *sym(const char *s)
{
    return gensym(s);
}

// Bytes outside A to Z are compared as they are. The last test is true only when both texts ended
// together: "Vep" equals "vep", but "vep" does not equal "vepx".
bool equal_ascii_nocase(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
    }
    return *a == *b;
}

// Tells an object from other data by its magic number; a non-null pointer must still point to
// readable memory.
bool is_valid_object(void *thing)
{
    return thing && static_cast<object *>(thing)->magic == OB_MAGIC;
}

// ------------------------------------------------------------ folders on disk

struct Entry {
    filetype type;
    std::string name;
};

// The folder's entries in enumeration order; the iteration is over before
// the caller looks inside any of them.
std::vector<Entry> entries_of(pathid folder)
{
    std::vector<Entry> out;
    // Folder 0 and a folder that cannot be opened both give an empty list.
    folderstate *fs = folder ? path_openfolder(folder) : nullptr;
    if (!fs)
        return out;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0))
        out.push_back({type, name});
    path_closefolder(fs);
    return out;
}

// Calls fn(type, name, folder, relative name) for every file below the
// folder, depth first in enumeration order; fn answers true to stop. A
// folder reached twice (through a link) is walked once.
template <typename Fn>
bool walk_files(pathid folder, const std::string &prefix, std::set<pathid> &seen, Fn &&fn)
{
    // The set belongs to the caller, so one walk shares it over all levels, which also ends a
    // cycle of links.
    if (!folder || !seen.insert(folder).second)
        return false;
    for (const Entry &e : entries_of(folder)) {
        if (e.type == KIV_FILETYPE_FOLDER) {
            pathid sub = 0;
            // The prefix grows on the way down: a file "b.wav" in the sub-folder "a" is reported
            // as "a/b.wav". A true from below is passed straight up, which ends the whole walk.
            if (path_getpath(folder, e.name.c_str(), &sub) == 0 &&
                walk_files(sub, prefix + e.name + "/", seen, fn))
                return true;
            continue;
        }
        if (fn(e.type, e.name, folder, prefix + e.name))
            return true;
    }
    return false;
}

// A JSON dictionary file of the folder: the dictionary (the caller frees
// it), or null when the file is missing or unreadable. A file that is
// there but is not a JSON dictionary gets one line in the system log.
// Reads a JSON file quietly: 0 when the file was read, *out then the
// dictionary (the caller frees it) or null when the text is not a JSON
// dictionary; non-zero when it is missing or unreadable.
long read_json(pathid folder, const char *filename, _dictionary **out)
{
    *out = nullptr;
    kiv_handle h = sysmem_newhandle(0);
    if (!h)
        return -1;
    const long err = kiv::files::read_textfile_at(filename, folder, h);
    if (err == 0) {
        // The handle holds the text without a terminating zero.
        const long size = sysmem_handlesize(h);
        // The length is passed explicitly because the text has no terminator; the string adds the
        // one dictionary_fromjson gets through c_str().
        const std::string text(*h ? *h : "", *h && size > 0 ? size_t(size) : 0);
        *out = dictionary_fromjson(text.c_str());
    }
    sysmem_freehandle(h);
    return err;
}

// read_json answering 0 without a dictionary means the file is there but its text is wrong, and
// only that case is logged. A missing file is silent, since a package need not have one.
_dictionary *read_json_dictionary(pathid folder, const char *filename)
{
    _dictionary *d = nullptr;
    if (read_json(folder, filename, &d) == 0 && !d) {
        char full[KIV_PATH_BUFSIZE] = "";
        path_topathname(folder, filename, full);
        cpost("packages: %s is not a JSON dictionary\n", full);
    }
    return d;
}

// The package name a package-info.json gives, when it is one Kiv can use
// as a folder name; else empty.
std::string info_name(_dictionary *info)
{
    if (!info || !dictionary_hasentry(info, sym("name")))
        return {};
    const char *text = nullptr;
    if (dictionary_getstring(info, sym("name"), &text) != 0 || !text)
        return {};
    // A name that is too long is refused and not cut, since a cut name could match another
    // package. The caller then falls back to the folder's own name.
    if (std::strlen(text) > kMaxPackageName || !kiv::files::is_single_component(text))
        return {};
    // The text belongs to info; returning a string copies it, so the caller may free the
    // dictionary afterwards.
    return text;
}

std::string folder_name(pathid folder)
{
    char name[KIV_FILENAME_BUFSIZE] = "";
    pathid parent = 0;
    if (path_getname(folder, name, &parent) != 0)
        return {};
    return name;
}

// ------------------------------------------------------------ settings file

void settings_forget()
{
    State &s = state();
    if (s.settings.dict)
        object_free(s.settings.dict);
    s.settings.dict = nullptr;
    s.settings.valid = false;
    s.settings.present = false;
}

bool settings_system_path(std::string &out, bool create)
{
    pathid prefs = 0;
    if (preferences_path(nullptr, create ? 1 : 0, &prefs) != 0 || !prefs)
        return false;
    char full[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(prefs, PACKAGES_SETTINGS_FILE, full) != 0)
        return false;
    out = full;
    return true;
}

// The settings as on disk now (null: no file, or one that is not a JSON
// dictionary). Read again only when the file's modification time, size
// or inode changed, so that a rebuild reads it once while every answer
// stays what a fresh read gives.
_dictionary *settings()
{
    State &s = state();
    std::string file;
    struct stat st {};
    if (!settings_system_path(file, false) || stat(file.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        // Without a regular file there are no settings. Dropping the old ones here makes deleting
        // the file take effect at the next question.
        settings_forget();
        s.settings.valid = true;
        return nullptr;
    }
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (s.settings.valid && s.settings.present && s.settings.mtime_ns == mtime &&
        s.settings.size == int64_t(st.st_size) && s.settings.inode == uint64_t(st.st_ino))
        return s.settings.dict;
    settings_forget();
    ++s.settings.reads;
    pathid prefs = 0;
    preferences_path(nullptr, 0, &prefs);
    _dictionary *d = nullptr;
    read_json(prefs, PACKAGES_SETTINGS_FILE, &d);
    if (!d)
        warn("packages: %s is not a JSON dictionary: every package counts as enabled",
             file.c_str());
    // A broken file is remembered too, with a null dictionary, so the warning above comes once per
    // change of the file and not at each question.
    s.settings.valid = true;
    s.settings.present = true;
    s.settings.mtime_ns = mtime;
    s.settings.size = int64_t(st.st_size);
    s.settings.inode = uint64_t(st.st_ino);
    s.settings.dict = d;
    return d;
}

// The result belongs to d and goes when d is freed. An entry that is not a dictionary counts as
// missing.
_dictionary *settings_entry(_dictionary *d, const char *name)
{
    object *entry = nullptr;
    if (!d || !name || dictionary_getdictionary(d, sym(name), &entry) != 0 || !entry ||
        object_classname(entry) != sym("dictionary"))
        return nullptr;
    return reinterpret_cast<_dictionary *>(entry);
}

// A copy of the settings to change and write back; a new dictionary when
// there is none (a broken file is replaced by the change).
_dictionary *settings_copy()
{
    // Changes go to a clone because the cached dictionary must keep showing what is on disk. The
    // caller frees the copy.
    _dictionary *d = settings();
    return d ? dictionary_clone(d) : dictionary_new();
}

// The name's entry of a settings copy, made when missing.
_dictionary *settings_entry_made(_dictionary *d, const char *name)
{
    if (_dictionary *e = settings_entry(d, name))
        return e;
    _dictionary *e = dictionary_new();
    // Once appended, the new entry belongs to d; if appending fails it is still ours and is freed.
    if (e && dictionary_appenddictionary(d, sym(name), reinterpret_cast<object *>(e)) != 0) {
        object_free(e);
        return nullptr;
    }
    return e;
}

// Does not take d over. The cache is dropped in any case, so the next question reads the disk even
// if the new file happens to have the old time, size and inode.
void settings_write(_dictionary *d)
{
    pathid prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) == 0 && prefs)
        dictionary_write(d, PACKAGES_SETTINGS_FILE, prefs);
    settings_forget();
}

// ------------------------------------------------------------ the registry

_dictionary *registered(symbol *name)
{
    object *info = nullptr;
    if (!state().registry || !name ||
        dictionary_getdictionary(state().registry, name, &info) != 0 || !info)
        return nullptr;
    return reinterpret_cast<_dictionary *>(info);
}

// The registered name equal to name ignoring ASCII case, else null.
symbol *registered_nocase(const char *name)
{
    // Goes through the keys in registry order and takes the first match. The key array must be
    // given back; the symbol found stays usable after that.
    _dictionary *r = state().registry;
    long count = 0;
    symbol **keys = nullptr;
    if (!r || dictionary_getkeys_ordered(r, &count, &keys) != 0)
        return nullptr;
    symbol *found = nullptr;
    for (long i = 0; i < count && !found; i++)
        if (equal_ascii_nocase(keys[i]->name, name))
            found = keys[i];
    dictionary_freekeys(r, count, keys);
    return found;
}

// A null info gives the default, so the result of registered or settings_entry can be passed in
// without a test.
atom_long info_long(_dictionary *info, const char *key, atom_long def)
{
    atom_long v = def;
    if (info)
        dictionary_getdeflong(info, sym(key), &v, def);
    return v;
}

bool is_packages_folder(pathid p)
{
    const State &s = state();
    return p && (p == s.vmr || p == s.app);
}

// p is the packages folder that holds the package, not the package's own folder. "Vep" inside the
// vmr or app folder is a base package, another name there is an application one, and the same
// names in the user folder count as the user's.
long domain_of(const char *name, pathid p)
{
    if (!is_packages_folder(p))
        return p && p == state().user ? PACKAGE_DOMAIN_USER : PACKAGE_DOMAIN_OTHER;
    for (const char *base : kBasePackages)
        if (std::strcmp(base, name) == 0)
            return PACKAGE_DOMAIN_BASE;
    return PACKAGE_DOMAIN_APP;
}

// The domains are bits, so one mask asks for both kinds; validate_and_append also combines them
// with OR in "domains".
bool installed_with_kiv(long domain)
{
    return (domain & (PACKAGE_DOMAIN_BASE | PACKAGE_DOMAIN_APP)) != 0;
}

// The text belongs to info and must be used before info is freed.
const char *info_string(_dictionary *info, const char *key)
{
    const char *text = nullptr;
    if (!info || !dictionary_hasentry(info, sym(key)) ||
        dictionary_getstring(info, sym(key), &text) != 0)
        return nullptr;
    return text;
}

// Whether the copy of the name in "Vmr:/packages/" is newer than info.
bool vmr_copy_newer(const char *name, _dictionary *info)
{
    pathid folder = 0;
    if (!state().vmr || path_getpath(state().vmr, name, &folder) != 0)
        return false;
    _dictionary *vmr = read_json_dictionary(folder, PACKAGES_INFO_FILE);
    const char *theirs = info_string(vmr, "version");
    bool newer = false;
    // A copy without a version there is never taken as newer. If that one has a version and ours
    // has none, ours loses.
    if (theirs && *theirs) {
        const char *ours = info_string(info, "version");
        // versioncmp answering 1 is taken to mean that its second argument is the newer one.
        // theirs points into vmr, so the comparison has to come before the free.
        newer = !ours || !*ours || versioncmp(ours, theirs) == 1;
    }
    if (vmr)
        object_free(vmr);
    return newer;
}

// Takes info over: it joins the registry (replacing the copy there) or is
// freed, by the rules of which copy of a name is active.
void validate_and_append(symbol *name, _dictionary *info, long domain)
{
    State &s = state();
    if (installed_with_kiv(domain))
        dictionary_appendlong(info, sym("vmrinstall"), 1);
    dictionary_appendlong(info, sym("domain"), domain);
    dictionary_appendlong(info, sym("removable"), domain == PACKAGE_DOMAIN_USER);
    dictionary_appendlong(info, sym("enable"), packages_getenable(name->name));
    // Copies installed with Kiv are marked as needing a restart. Others are searched by
    // packages_needsrestart, and one without a folder id has nothing to search and gets 0.
    long restart = 1;
    if (!installed_with_kiv(domain))
        restart = dictionary_hasentry(info, sym("vol"))
                      ? packages_needsrestart(pathid(info_long(info, "vol", 0)))
                      : 0;
    dictionary_appendlong(info, sym("needsrestart"), restart);
    dictionary_appendsym(info, sym("type"), sym("package"));

    // active is the domain chosen in the settings, 0 when none was chosen.
    _dictionary *existing = registered(name);
    const long active = packages_getactivedomain(name->name);
    bool keep = false;
    // The registered copy stays in two cases: the new one is not installed with Kiv and the vmr
    // copy is newer, or the registered one has the numerically lower domain and the settings do
    // not choose the new one. Equal domains are not lower, so the bare entry of a base package
    // gives way to the copy scanned from disk.
    if (existing && !installed_with_kiv(domain) && vmr_copy_newer(name->name, info))
        keep = true;
    else if (existing && dictionary_hasentry(existing, sym("domain")) && active != domain &&
             info_long(existing, "domain", 0) < domain)
        keep = true;
    if (keep) {
        // The losing copy still leaves its domain bit, so "domains" tells where else the package
        // exists.
        dictionary_appendlong(existing, sym("domains"),
                              info_long(existing, "domains", 0) | domain);
        object_free(info);
        return;
    }
    // The bits gathered so far must be read from existing before the append below replaces that
    // entry.
    dictionary_appendlong(info, sym("domains"),
                          (existing ? info_long(existing, "domains", 0) : 0) | domain);
    if (dictionary_appenddictionary(s.registry, name, reinterpret_cast<object *>(info)) != 0)
        object_free(info);
}

// The application's version and platform requirements of a copy; a failed
// one is warned about and the copy skipped.
bool versions_ok(const char *name, _dictionary *info)
{
    _dictionary *linux_req = nullptr;
    // Without an "os" entry a package fits any platform. With one, it must hold a dictionary for
    // "linux", or the package is skipped.
    if (dictionary_hasentry(info, sym("os"))) {
        object *os = nullptr;
        object *req = nullptr;
        if (dictionary_getdictionary(info, sym("os"), &os) == 0 && os &&
            object_classname(os) == sym("dictionary") &&
            dictionary_getdictionary(reinterpret_cast<_dictionary *>(os), sym("linux"), &req) ==
                0 &&
            req && object_classname(req) == sym("dictionary"))
            linux_req = reinterpret_cast<_dictionary *>(req);
        if (!linux_req) {
            warn("Could not load package '%s', unsupported platform '%s'.", name, "linux");
            return false;
        }
    }
    long app[3] = {0, 0, 0};
    kiv_versiontriple(&app[0], &app[1], &app[2]);
    long v[3] = {0, 0, 0};
    const char *min = info_string(info, "kiv_version_min");
    // With Kiv 2.1.0 and a minimum of 2.2.0 the comparison is below zero and the package is
    // skipped. A version that does not parse sets no limit.
    if (min && kiv_parseversion(min, &v[0], &v[1], &v[2]) == 0 && kiv_compareversions(app, v) < 0) {
        warn("Could not load package '%s', your version of Kiv is outdated. Kiv %d.%d.%d or "
             "higher required.",
             name, int(v[0]), int(v[1]), int(v[2]));
        return false;
    }
    // Unlike the minimum, exceeding the maximum only warns; the package still loads.
    const char *max = info_string(info, "kiv_version_max");
    if (max && kiv_parseversion(max, &v[0], &v[1], &v[2]) == 0 && kiv_compareversions(app, v) > 0)
        warn("Your version of Kiv is newer than package '%s's listed maximum version (Kiv "
             "%d.%d.%d). Loading anyway.",
             name, int(v[0]), int(v[1]), int(v[2]));
    if (!linux_req)
        return true;
    // "none", an unreadable version and a major number of 0 all mean no minimum for the system.
    const char *minos = info_string(linux_req, "min_version");
    if (minos && std::strcmp(minos, "none") != 0 &&
        kiv_parseversion(minos, &v[0], &v[1], &v[2]) == 0 && v[0] != 0) {
        long os[3] = {0, 0, 0};
        sysinfo_getosversion(&os[0], &os[1], &os[2]);
        if (kiv_compareversions(os, v) < 0) {
            warn("Could not load package '%s', OS version unsupported.", name);
            return false;
        }
    }
    if (dictionary_hasentry(linux_req, sym("platform"))) {
        atom_long count = 0;
        atom *atoms = nullptr;
        // Stays false for an empty list or one that cannot be read, so a "platform" entry must
        // name this architecture for the package to load.
        bool found = false;
        if (dictionary_getatoms(linux_req, sym("platform"), &count, &atoms) == 0)
            for (atom_long i = 0; i < count && !found; i++)
                found = atom_gettype(atoms + i) == A_SYM &&
                        atom_getsym(atoms + i) == sym(kiv_archname());
        if (!found) {
            warn("Could not load package '%s', %s architecture unsupported.", name, "64-bit");
            return false;
        }
    }
    return true;
}

// The "filelist" of a registered package: for each sub-folder that holds
// files, their names relative to it.
void add_filelist(_dictionary *info, pathid vol)
{
    _dictionary *list = nullptr;
    for (const char *sub : kSearchPaths) {
        pathid folder = 0;
        if (path_getpath(vol, sub, &folder) != 0)
            continue;
        std::vector<atom> names;
        // A fresh set for each sub-folder, so a folder linked from two of them is listed under
        // both.
        std::set<pathid> seen;
        walk_files(folder, "", seen,
                   [&](filetype, const std::string &, pathid, const std::string &relative) {
                       atom a;
                       atom_setobj(&a, string_new(relative.c_str()));
                       names.push_back(a);
                       return false;
                   });
        if (names.empty())
            continue;
        // Made at the first sub-folder that holds files, so a package without any gets no
        // "filelist" entry at all.
        if (!list)
            list = dictionary_new();
        // The array made takes the strings over.
        if (!list ||
            dictionary_appendatoms(list, sym(sub), atom_long(names.size()), names.data()) != 0)
            for (atom &a : names)
                object_free(atom_getobj(&a));
    }
    if (list)
        dictionary_appenddictionary(info, sym("filelist"), reinterpret_cast<object *>(list));
}

// One package folder of a packages folder.
void scan_package(pathid packages, pathid folder, const std::string &foldername)
{
    State &s = state();
    _dictionary *info = read_json_dictionary(folder, PACKAGES_INFO_FILE);
    std::string name = foldername;
    const std::string given = info_name(info);
    if (!given.empty()) {
        // When the two names differ by more than case, the one in package-info.json wins and the
        // difference is only logged.
        if (!equal_ascii_nocase(given.c_str(), foldername.c_str())) {
            cpost("packages: package name (%s) is different from folder name (%s)\n",
                  given.c_str(), foldername.c_str());
            _dictionary *e = registered(sym(given.c_str()));
            if (e && info_long(e, "domain", -1) == domain_of(given.c_str(), packages))
                cpost("packages: package of the same name (%s) is already installed\n",
                      given.c_str());
        }
        name = given;
    }
    // If another folder already registered this name in other case, its spelling is adopted, so
    // that both copies meet under one key and validate_and_append can choose between them.
    if (!registered(sym(name.c_str())))
        if (symbol *spelling = registered_nocase(name.c_str()))
            name = spelling->name;
    symbol *key = sym(name.c_str());
    object *overlay = nullptr;
    // A translation replaces the package's own info entirely, with the path and folder id stored
    // there. It is cloned because the registry takes over what it is given, while the translation
    // must last for later rebuilds.
    if (s.translation && dictionary_getdictionary(s.translation, key, &overlay) == 0 && overlay) {
        if (info)
            object_free(info);
        info = dictionary_clone(reinterpret_cast<_dictionary *>(overlay));
    } else {
        if (!info)
            info = dictionary_new();
        if (!info)
            return;
        // given is also empty when the entry exists but cannot serve as a folder name; the
        // folder's name then overwrites it.
        if (!dictionary_hasentry(info, sym("name")) || given.empty())
            dictionary_appendstring(info, sym("name"), name.c_str());
        char full[KIV_PATH_BUFSIZE] = "";
        path_topathname(folder, nullptr, full);
        dictionary_appendstring(info, sym("path"), full);
        // The folder id is how later steps find the package on disk. An info without it is skipped
        // when files are listed and when the search path is joined.
        dictionary_appendlong(info, sym("vol"), folder);
    }
    if (!info)
        return;
    if (!versions_ok(name.c_str(), info)) {
        object_free(info);
        return;
    }
    // info belongs to validate_and_append from here on and may already be freed when it returns.
    validate_and_append(key, info, domain_of(name.c_str(), packages));
}

// The package of a package folder, as the search-path step names it.
symbol *package_of_folder(pathid package)
{
    // Follows the same order as scan_package, name in the info first, then the folder's name, then
    // a registered spelling in other case, so that both arrive at the same key.
    _dictionary *info = read_json_dictionary(package, PACKAGES_INFO_FILE);
    std::string name = info_name(info);
    if (info)
        object_free(info);
    if (name.empty())
        name = folder_name(package);
    if (registered(sym(name.c_str())))
        return sym(name.c_str());
    if (symbol *spelling = registered_nocase(name.c_str()))
        return spelling;
    cpost("packages: unknown package root found: '%s'\n", name.c_str());
    return sym("");
}

void join_search_path()
{
    for (const char *sub : kSearchPaths) {
        // The list holds the sub-folders themselves, so the package folder is found again as the
        // parent that path_getname gives.
        _linklist *list = packages_createsubpathlist(sub, 0);
        for (long i = 0; i < linklist_getsize(list); i++) {
            const pathid folder = packages_subpathlist_getpath(list, i);
            char name[KIV_FILENAME_BUFSIZE];
            pathid package = 0;
            if (path_getname(folder, name, &package) != 0)
                continue;
            if (packages_getenable(package_of_folder(package)->name))
                path_build(path_searchlist(), folder, 1);
        }
        object_free(list);
    }
}

// ------------------------------------------------------------ the watcher

void watcher_free(PackageWatcher *w)
{
    // Runs when the watcher object is freed. The file watchers go first, as they report to this
    // object, and then the vector that object_alloc could not manage.
    if (!w->watchers)
        return;
    for (t_filewatcher *fw : *w->watchers)
        object_free(fw);
    delete w->watchers;
    w->watchers = nullptr;
}

// The arguments are not used: whatever changed in a packages folder, the whole registry is built
// again and the manager told.
void watcher_filechanged(PackageWatcher *, symbol *, short)
{
    packages_rebuild(1);
}

void *free_watcher_at_quit(void *)
{
    State &s = state();
    if (PackageWatcher *w = s.watcher) {
        // Cleared before the free so that nothing reached from it finds a watcher half taken down.
        s.watcher = nullptr;
        object_free(w);
    }
    return nullptr;
}

// Adds a watcher of the packages folder to the running ones.
void watch_folder(pathid folder)
{
    PackageWatcher *w = state().watcher;
    // Without a running watcher this does nothing; make_watcher adds the folders known at that
    // time itself.
    if (!w)
        return;
    t_filewatcher *fw = filewatcher_new(&w->ob, folder, "");
    // One that cannot start is freed at once, so the vector receives only watchers that were
    // started.
    if (fw && filewatcher_start(fw) != 0) {
        object_free(fw);
        fw = nullptr;
    }
    if (fw)
        w->watchers->push_back(fw);
}

void make_watcher()
{
    State &s = state();
    if (!s_watcher_class)
        return;
    auto *w = reinterpret_cast<PackageWatcher *>(object_alloc(s_watcher_class));
    if (!w)
        return;
    w->watchers = new std::vector<t_filewatcher *>;
    // Must be set before the loop, because watch_folder finds the watcher through the state.
    s.watcher = w;
    for (pathid folder : s.folders)
        watch_folder(folder);
    // packages_testreset can lead here several times, but the quit task is installed once. That is
    // enough, since the task looks up the watcher of the moment when it runs.
    static bool quittask = false;
    if (!quittask) {
        quittask = true;
        g_kiv_hooks.quittask_install(kiv::as_method(free_watcher_at_quit), nullptr);
    }
}

// ------------------------------------------------------------ "packages"

void *packages_object_new()
{
    return s_packages_class ? object_alloc(s_packages_class) : nullptr;
}

long packages_getsubpaths(object *, symbol *, long argc, atom *argv, atom *rv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return -1;
    const char *name = atom_getsym(argv)->name;
    // The name reaches path_sysnameinpath: it must not leave the folders
    // it names.
    if (std::strcmp(name, ".") != 0 && (std::strchr(name, '/') || std::strstr(name, "..")))
        return -1;
    // A missing second argument means 0, which adds no folder ahead of those of the packages.
    const long head = argc > 1 ? long(atom_getlong(argv + 1)) : 0;
    _linklist *list = packages_createsubpathlist(name, head);
    const long count = long(linklist_getsize(list));
    // With no folder found rv stays unset and the call still answers 0. A folder whose path cannot
    // be formed is left out of the array.
    if (count > 0 && rv) {
        std::vector<atom> names;
        for (long i = 0; i < count; i++) {
            char full[KIV_PATH_BUFSIZE] = "";
            if (path_topathname(packages_subpathlist_getpath(list, i), nullptr, full) != 0)
                continue;
            atom a;
            atom_setsym(&a, sym(full));
            names.push_back(a);
        }
        if (_atomarray *array = atomarray_new(long(names.size()), names.data()))
            atom_setobj(rv, reinterpret_cast<object *>(array));
    }
    object_free(list);
    return 0;
}

void make_classes()
{
    // The classes outlive packages_testreset, so a second initialization must not register them
    // again.
    if (s_packages_class)
        return;
    s_packages_class = class_new("packages", kiv::as_method(packages_object_new), nullptr,
                                 long(sizeof(object)), nullptr, 0);
    class_addmethod(s_packages_class, kiv::as_method(packages_getsubpaths), "getsubpaths",
                    A_GIMMEBACK, 0);
    s_packages_class->flags |= kPackagesClassFlag;
    class_register(sym("nobox"), s_packages_class);

    s_watcher_class = class_new("packagewatcher", nullptr, kiv::as_method(watcher_free),
                                long(sizeof(PackageWatcher)), nullptr, 0);
    class_addmethod(s_watcher_class, kiv::as_method(watcher_filechanged), "filechanged", A_CANT,
                    0);
    class_register(sym("nobox"), s_watcher_class);

    s_contents_class = class_new("packages_subpathcontents", nullptr, nullptr,
                                 long(sizeof(packages_subpathcontents)), nullptr, 0);
    class_register(sym("nobox"), s_contents_class);
}

pathid resolve_folder(const char *name)
{
    pathid id = 0;
    char file[KIV_FILENAME_BUFSIZE] = "";
    // A file part left over means the name did not resolve as a whole to a folder, which counts as
    // not found.
    if (path_frompathname(name, &id, file) != 0 || file[0])
        return 0;
    return id;
}

// The user package folder; made only with create (the first package
// installed), so that a start makes nothing in the data folder.
pathid user_folder(bool create)
{
    const std::string data = plat::data_home();
    if (data.empty())
        return 0;
    const std::string folder = data + "/" + kUserPackagesFolder;
    struct stat st;
    // With create, making the folders has to succeed; without it, the folder must already be there
    // and be a directory.
    if (create ? plat::make_folders(folder, 0755) != 0
               : stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return resolve_folder(folder.c_str());
}

// The id itself is stored as the pointer value, so the list must be one that does not treat its
// items as objects. A repeated id is skipped and keeps its first place.
void append_unique(_linklist *list, pathid id)
{
    if (!id)
        return;
    void *p = reinterpret_cast<void *>(static_cast<ptr_int>(id));
    if (linklist_objptr2index(list, p) < 0)
        linklist_append(list, p);
}

// The package folder's sub-folder of the name: that spelling when it
// exists, else the first folder whose name equals it ignoring case (Linux
// names are case-sensitive; the name asked for is not).
pathid package_subfolder(pathid package, const char *name)
{
    pathid found = 0;
    for (const Entry &e : entries_of(package)) {
        if (e.type != KIV_FILETYPE_FOLDER || !equal_ascii_nocase(e.name.c_str(), name))
            continue;
        pathid id = 0;
        if (path_getpath(package, e.name.c_str(), &id) != 0)
            continue;
        // The exact spelling ends the search at once. With "Media" and "media" both there, asking
        // for "media" gives the second whatever their order; with only "Media" there, that one is
        // used.
        if (e.name == name)
            return id;
        if (!found)
            found = id;
    }
    return found;
}

// Holds a record until it joins the result dictionary; up to then the record belongs to
// packages_getsubpathcontents.
struct ContentsEntry {
    std::string key;
    object *record;
};

} // namespace

namespace kiv::files {

long packages_settingsreads()
{
    return state().settings.reads;
}

// The vector is a copy, but the watchers in it still belong to the state and must not be freed by
// the caller.
std::vector<t_filewatcher *> packages_watchers()
{
    State &s = state();
    return s.watcher ? *s.watcher->watchers : std::vector<t_filewatcher *>{};
}

// Stops the watchers without freeing them, so packages_startwatchers can set the same ones going
// again.
void packages_stopwatchers()
{
    if (PackageWatcher *w = state().watcher)
        for (t_filewatcher *fw : *w->watchers)
            filewatcher_stop(fw);
}

void packages_startwatchers()
{
    if (PackageWatcher *w = state().watcher)
        for (t_filewatcher *fw : *w->watchers)
            filewatcher_start(fw);
}

pathid packages_userfolder(bool create)
{
    State &s = state();
    if (!s.user && (s.initialized || create)) {
        // Looked for again until it is there: the user, or the first
        // package installed, may make it while Kiv runs.
        s.user = user_folder(create);
        // A folder already among those scanned is neither added nor watched a second time.
        if (s.user && std::find(s.folders.begin(), s.folders.end(), s.user) == s.folders.end()) {
            s.folders.push_back(s.user);
            watch_folder(s.user);
        }
    }
    return s.user;
}

// Takes effect at the next packages_path_build; the present registry is not changed.
void packages_addremoved(symbol *name)
{
    if (name)
        state().removed.insert(name);
}

void packages_forgetremoved(symbol *name)
{
    state().removed.erase(name);
}

_dictionary *packages_registry()
{
    return state().registry;
}

_dictionary *packages_registered(const char *name)
{
    return name ? registered(sym(name)) : nullptr;
}

atom_long packages_infolong(_dictionary *info, const char *key, atom_long def)
{
    return info_long(info, key, def);
}

} // namespace kiv::files

extern "C" {

void packages_initpaths(void)
{
    State &s = state();
    if (g_kiv_safemode || s.initialized)
        return;
    // Set before the work, so later calls return at once and the watchers below are not made
    // twice.
    s.initialized = true;
    make_classes();
    if (s.given) {
        s.vmr = s.given_vmr;
        s.app = s.given_app;
    } else {
        s.vmr = resolve_folder("Vmr:/packages/");
        s.app = resolve_folder("./packages/");
    }
    s.user = user_folder(false);
    s.folders.clear();
    // This order is the scan order. When two of the names lead to the same folder, it is kept
    // once.
    for (pathid p : {s.vmr, s.app, s.user})
        if (p && std::find(s.folders.begin(), s.folders.end(), p) == s.folders.end())
            s.folders.push_back(p);
    if (!s.instance)
        s.instance = static_cast<object *>(packages_object_new());
    // Comes last because it watches the folders gathered above.
    make_watcher();
}

void packages_path_build(void)
{
    if (g_kiv_safemode)
        return;
    packages_initpaths();
    // Must run before the folders are scanned, as it may add a user folder that has appeared since
    // the last build.
    kiv::files::packages_userfolder();
    State &s = state();
    // The old registry is set aside so that look-ups during the scan see only the new one. It is
    // put back if no new one can be made.
    _dictionary *old = s.registry;
    s.registry = dictionary_new();
    if (!s.registry) {
        s.registry = old;
        return;
    }
    // The base names go in first as bare entries, without a folder id; a copy found on disk then
    // replaces its entry in validate_and_append.
    for (const char *base : kBasePackages) {
        _dictionary *info = dictionary_new();
        if (!info)
            continue;
        dictionary_appendstring(info, sym("name"), base);
        validate_and_append(sym(base), info, PACKAGE_DOMAIN_BASE);
    }
    for (pathid packages : s.folders) {
        for (const Entry &e : entries_of(packages)) {
            if (e.type != KIV_FILETYPE_FOLDER)
                continue;
            pathid folder = 0;
            if (path_getpath(packages, e.name.c_str(), &folder) == 0 && folder)
                scan_package(packages, folder, e.name);
        }
    }
    // Translations that no scanned folder used still become packages of their own. The registered
    // test keeps them from competing with what the scan found.
    if (s.translation) {
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(s.translation, &count, &keys) == 0) {
            for (long i = 0; i < count; i++) {
                object *overlay = nullptr;
                if (registered(keys[i]) ||
                    dictionary_getdictionary(s.translation, keys[i], &overlay) != 0 || !overlay)
                    continue;
                if (_dictionary *copy = dictionary_clone(reinterpret_cast<_dictionary *>(overlay)))
                    validate_and_append(keys[i], copy, PACKAGE_DOMAIN_OTHER);
            }
            dictionary_freekeys(s.translation, count, keys);
        }
    }
    // Comes after both sources of entries, so that neither can bring a removed name back.
    for (symbol *name : s.removed)
        dictionary_deleteentry(s.registry, name);
    if (old)
        object_free(old);
    // Files are listed only now, when each name has its final copy, so folders of copies that lost
    // are not walked. Bare base entries have no folder id and are skipped.
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(s.registry, &count, &keys) == 0) {
        for (long i = 0; i < count; i++) {
            _dictionary *info = registered(keys[i]);
            if (const pathid vol = pathid(info_long(info, "vol", 0)))
                add_filelist(info, vol);
        }
        dictionary_freekeys(s.registry, count, keys);
    }
    // Needs the finished registry, because packages_createsubpathlist takes its folders from
    // there.
    join_search_path();
    g_kiv_hooks.kivdb_config();
}

void packages_rebuild(long notify)
{
    packages_path_build();
    extras_update();
    if (notify)
        packages_notifymanager();
}

// Enabled is the default: a name without an entry, or with one that lacks "enable", answers 1.
long packages_getenable(const char *name)
{
    _dictionary *e = settings_entry(settings(), name);
    return e ? long(info_long(e, "enable", 1) != 0) : 1;
}

// 0 means that the settings name no domain for the package.
long packages_getactivedomain(const char *name)
{
    return long(info_long(settings_entry(settings(), name), "domain", 0));
}

long packages_setactivedomain(const char *name, long domain)
{
    if (!name)
        return -1;
    _dictionary *d = settings_copy();
    _dictionary *e = d ? settings_entry_made(d, name) : nullptr;
    if (!e) {
        if (d)
            object_free(d);
        return -1;
    }
    dictionary_appendlong(e, sym("domain"), domain);
    settings_write(d);
    object_free(d);
    _dictionary *info = registered(sym(name));
    const pathid vol = pathid(info_long(info, "vol", 0));
    // The choice is already saved here. Answering 1 tells the caller that it waits for a restart,
    // and the running registry is left as it was.
    if (vol && packages_needsrestart(vol) && !state().instartup)
        return 1;
    if (info)
        dictionary_appendlong(info, sym("domain"), domain);
    // Switching off takes the present copy's folders off the search path; switching on rebuilds
    // the registry, which now follows the saved domain, and loads the copy it picks. The package
    // ends up enabled whatever it was before.
    packages_enablepackage_internal(name, 0, 0);
    packages_enablepackage_internal(name, 1, 0);
    return 0;
}

// how is 1 to enable and -1 to delete the name's entry from the settings; any other value
// disables. With 1 the registry is rebuilt and the package's start-up folders are loaded,
// otherwise its folders leave the search path.
void packages_enablepackage_internal(const char *name, long how, long notify)
{
    if (!name)
        return;
    State &s = state();
    // Asked before anything changes, because switching off needs the folder the package had until
    // now.
    const pathid remembered = packages_getpackagepath(name);
    if (_dictionary *d = settings_copy()) {
        if (how == -1) {
            dictionary_deleteentry(d, sym(name));
        } else if (_dictionary *e = settings_entry_made(d, name)) {
            dictionary_appendlong(e, sym("enable"), how == 1);
        }
        settings_write(d);
        object_free(d);
    }
    if (s.registry) {
        _dictionary *info = registered(sym(name));
        if (!info) {
            // A name not registered yet gets a bare entry to carry the flag.
            info = dictionary_new();
            if (info && dictionary_appenddictionary(s.registry, sym(name),
                                                    reinterpret_cast<object *>(info)) != 0) {
                object_free(info);
                info = nullptr;
            }
        }
        if (info)
            dictionary_appendlong(info, sym("enable"), how == 1);
    }
    pathid folder = remembered;
    if (how == 1) {
        packages_rebuild(notify);
        // The rebuild made a new registry and may have picked another copy, so the folder is
        // looked up again.
        folder = packages_getpackagepath(name);
        pathid sub = 0;
        if (folder && path_getpath(folder, "init", &sub) == 0)
            startup_doload(sub);
        // During start-up this folder is left alone here; "init" is loaded in both cases.
        if (folder && !s.instartup && path_getpath(folder, "extensions", &sub) == 0)
            startup_doload(sub);
    } else if (remembered) {
        // "snippets" is not among kSearchPaths, so it has to be removed on its own.
        pathid sub = 0;
        if (path_getpath(remembered, "snippets", &sub) == 0)
            path_remove(path_searchlist(), sub, 1);
        for (const char *n : kSearchPaths)
            if (path_getpath(remembered, n, &sub) == 0)
                path_remove(path_searchlist(), sub, 1);
        if (notify)
            packages_notifymanager();
    }
    if (!s.instartup && packages_containslesson(folder))
        g_kiv_hooks.lessonbrowser_harvestlessons();
}

// 0 for a null or unknown name and for an entry without a folder on disk.
pathid packages_getpackagepath(const char *name)
{
    return name ? pathid(info_long(registered(sym(name)), "vol", 0)) : 0;
}

long packages_needsrestart(pathid path)
{
    if (!path)
        return 0;
    for (const char *sub : kSearchPaths) {
        pathid folder = 0;
        if (path_getpath(path, sub, &folder) != 0)
            continue;
        // The walk stops at the first file of either type, and one such file in any sub-folder is
        // enough for the answer 1.
        std::set<pathid> seen;
        if (walk_files(folder, "", seen, [](filetype type, const std::string &, pathid,
                                            const std::string &) {
                return type == fourcc("kvXT") || type == fourcc("jar ");
            }))
            return 1;
    }
    return 0;
}

long packages_containslesson(pathid path)
{
    pathid lessons = 0;
    if (!path || path_getpath(path, "lessons", &lessons) != 0)
        return 0;
    // Looks only at the direct entries of "lessons", not into its sub-folders.
    for (const Entry &e : entries_of(lessons))
        if (e.type == fourcc("kLsn"))
            return 1;
    return 0;
}

void packages_notifymanager(void)
{
    // The manager is found through the symbol it is bound to; with no valid object there, the
    // message is simply not sent.
    void *manager = sym("##synophrys_pman##")->thing;
    if (is_valid_object(manager))
        object_method(static_cast<object *>(manager), sym("package_changed"));
}

_dictionary *packages_cloneinfo(long publiconly)
{
    // The caller frees the result, an empty dictionary if no registry has been built. Working on a
    // clone lets the keys be removed below without touching the registry.
    _dictionary *copy = state().registry ? dictionary_clone(state().registry) : dictionary_new();
    if (!copy || !publiconly)
        return copy;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(copy, &count, &keys) != 0)
        return copy;
    for (long i = 0; i < count; i++) {
        object *o = nullptr;
        if (dictionary_getdictionary(copy, keys[i], &o) != 0 || !o)
            continue;
        auto *info = reinterpret_cast<_dictionary *>(o);
        long n = 0;
        symbol **inner = nullptr;
        if (dictionary_getkeys_ordered(info, &n, &inner) != 0)
            continue;
        // The key array was fetched before the loop, so deleting entries does not disturb the
        // iteration. "path", "vol" and "enable" are among the keys that go.
        for (long k = 0; k < n; k++) {
            bool keep = false;
            for (const char *pub : kPublicKeys)
                keep = keep || std::strcmp(inner[k]->name, pub) == 0;
            if (!keep)
                dictionary_deleteentry(info, inner[k]);
        }
        dictionary_freekeys(info, n, inner);
    }
    dictionary_freekeys(copy, count, keys);
    return copy;
}

// The array is static: the caller must neither free nor change it.
const char *const *packages_getsearchpaths(long *count)
{
    if (count)
        *count = kSearchPathCount;
    return kSearchPaths;
}

void packages_settranslation(pathid path)
{
    State &s = state();
    if (s.translation_read)
        return;
    // Set before the folder is looked for, so a missing one is not tried again. The first call
    // decides, and it must come before a build that is to use the translation.
    s.translation_read = true;
    pathid folder = 0;
    if (!path || path_getpath(path, "packages", &folder) != 0)
        return;
    s.translation = dictionary_new();
    if (!s.translation)
        return;
    for (const Entry &e : entries_of(folder)) {
        pathid package = 0;
        if (e.type != KIV_FILETYPE_FOLDER || path_getpath(folder, e.name.c_str(), &package) != 0)
            continue;
        _dictionary *info = read_json_dictionary(package, PACKAGES_INFO_FILE);
        if (!info)
            info = dictionary_new();
        if (!info)
            continue;
        if (info_name(info).empty())
            dictionary_appendstring(info, sym("name"), e.name.c_str());
        char full[KIV_PATH_BUFSIZE] = "";
        path_topathname(package, nullptr, full);
        dictionary_appendstring(info, sym("path"), full);
        dictionary_appendlong(info, sym("vol"), package);
        // The key is the folder's name, even if the info inside gives another. scan_package looks
        // the translation up by package name, so the folder must carry that name.
        if (dictionary_appenddictionary(s.translation, sym(e.name.c_str()),
                                        reinterpret_cast<object *>(info)) != 0)
            object_free(info);
    }
}

long packages_getinstartup(void)
{
    return state().instartup ? 1 : 0;
}

void packages_setinstartup(long flag)
{
    state().instartup = flag != 0;
}

// Brings the registry back to before packages_initpaths, which can then run again with the given
// folders. The classes, the "packages" object and the start-up flag are kept.
void packages_testreset(long given, pathid vmr, pathid app)
{
    State &s = state();
    free_watcher_at_quit(nullptr);
    if (s.registry)
        object_free(s.registry);
    s.registry = nullptr;
    if (s.translation)
        object_free(s.translation);
    s.translation = nullptr;
    s.translation_read = false;
    s.removed.clear();
    settings_forget();
    s.settings.reads = 0;
    s.initialized = false;
    s.given = given != 0;
    s.given_vmr = vmr;
    s.given_app = app;
    s.vmr = s.app = s.user = 0;
    s.folders.clear();
}

_linklist *packages_createsubpathlist(const char *name, long head)
{
    _linklist *list = linklist_new();
    if (!list)
        return nullptr;
    // The items are folder ids and not objects, so the list must not free them as objects when it
    // is freed itself.
    linklist_flags(list, LINKLIST_FLAG_DATA);
    State &s = state();
    // Gives an empty list and not null, so callers can loop over the result and free it as usual.
    if (g_kiv_safemode || !s.registry || !name)
        return list;
    const bool self = std::strcmp(name, ".") == 0;
    // A negative head is itself a folder id and goes in as it is. A positive one asks for a folder
    // by name, or for the support folder when the name is ".", and 0 adds none. It goes in first,
    // ahead of the packages.
    if (head < 0) {
        append_unique(list, pathid(head));
    } else if (head) {
        pathid folder = 0;
        if (self)
            folder = path_getsupportpath();
        else if (path_sysnameinpath(name, &folder) != 0)
            folder = 0;
        append_unique(list, folder);
    }
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(s.registry, &count, &keys) != 0)
        return list;
    for (long i = 0; i < count; i++) {
        const pathid vol = pathid(info_long(registered(keys[i]), "vol", 0));
        if (!vol || !packages_getenable(keys[i]->name))
            continue;
        // For "." the package folder itself is taken, otherwise its sub-folder of that name.
        // append_unique passes over the 0 of a package that has none.
        append_unique(list, self ? vol : package_subfolder(vol, name));
    }
    dictionary_freekeys(s.registry, count, keys);
    return list;
}

long packages_getsubpathcontents(const char *name, const char *suffix, long head,
                                 _linklist **listout, _dictionary **contentsout)
{
    _linklist *list = packages_createsubpathlist(name, head);
    std::vector<ContentsEntry> found;
    std::set<std::string> keys;
    const std::string wanted = suffix ? suffix : "";
    for (long i = 0; i < linklist_getsize(list); i++) {
        const pathid folder = packages_subpathlist_getpath(list, i);
        for (const Entry &e : entries_of(folder)) {
            // The suffix includes its dot: "a.b.json" splits at the last dot, matches ".json" and
            // has the base name "a.b".
            const size_t dot = e.name.rfind('.');
            if (dot == std::string::npos || e.name.compare(dot, std::string::npos, wanted) != 0)
                continue;
            const std::string base = e.name.substr(0, dot);
            // The key is the base name over all folders, so the folder earlier in the list wins,
            // and the head folder before any package.
            if (!keys.insert(base).second) {
                warn("multiple %s files named '%s', only the first one will be used",
                     name ? name : "", base.c_str());
                continue;
            }
            // Without contentsout the loop still warns about repeated names but makes no records.
            if (!contentsout || !s_contents_class)
                continue;
            auto *r = reinterpret_cast<packages_subpathcontents *>(object_alloc(s_contents_class));
            if (!r)
                continue;
            r->filename = sym(e.name.c_str());
            r->basename = sym(base.c_str());
            r->path = folder;
            found.push_back({base, &r->ob});
        }
    }
    if (contentsout) {
        // Sorts by the first character alone, ignoring case, and the stable sort keeps the order
        // found within a letter: "beta", "Alto", "alpha" become "Alto", "alpha", "beta".
        auto first = [](const ContentsEntry &c) {
            const auto *r = reinterpret_cast<packages_subpathcontents *>(c.record);
            const unsigned char ch = static_cast<unsigned char>(r->filename->name[0]);
            return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch;
        };
        std::stable_sort(found.begin(), found.end(),
                         [&](const ContentsEntry &a, const ContentsEntry &b) {
                             return first(a) < first(b);
                         });
        _dictionary *d = dictionary_new();
        for (const ContentsEntry &c : found)
            if (!d || dictionary_appendobject(d, sym(c.key.c_str()), c.record) != 0)
                object_free(c.record);
        *contentsout = d;
    }
    // The list passes to the caller if wanted and is freed here if not.
    if (listout)
        *listout = list;
    else
        object_free(list);
    return 0;
}

} // extern "C"
