// Installing packages from archives, removing them, and the schedule of
// both for the next start.
#include "files/packages_install.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "data/atomarray.h"
#include "data/dateformat.h"
#include "data/dictionary.h"
#include "data/kivstring.h"
#include "files/fileops.h"
#include "files/kivzlib.h"
#include "files/packages_internal.h"
#include "files/path_internal.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systime.h"
#include "platform/linuxfs.h"

namespace kf = kiv::files;
namespace plat = kiv::platform;

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// A change made within this many seconds of the installation is the
// installation's own.
constexpr uint64_t kModifiedSlack = 5;

std::string system_path(pathid folder, const char *name = nullptr)
{
    char full[KIV_PATH_BUFSIZE] = "";
    if (path_toabsolutesystempath(folder, name, full) != 0)
        return {};
    return full;
}

using kf::packages_infolong;
using kf::packages_registered;

// The folder's name and whether it lies directly in the user package
// folder: only such folders are deleted, moved or backed up.
bool in_user_folder(pathid folder, std::string *name = nullptr)
{
    const pathid user = kf::packages_userfolder();
    char own[KIV_FILENAME_BUFSIZE] = "";
    pathid parent = 0;
    if (!user || !folder || path_getname(folder, own, &parent) != 0 || parent != user)
        return false;
    if (name)
        *name = own;
    return true;
}

// Seconds since 1904 UTC, the clock of file dates.
uint64_t now_1904()
{
    return uint64_t(std::time(nullptr)) + kf::kSecondsFrom1904To1970;
}

struct Zip {
    object *x = static_cast<object *>(object_new(sym("nobox"), sym("kivzlib")));
    ~Zip()
    {
        if (x)
            object_free(x);
    }
    long call(const char *message, const void *a, const void *b = nullptr,
              const void *c = nullptr, const void *d = nullptr)
    {
        return long(reinterpret_cast<ptr_int>(object_method(x, sym(message), a, b, c, d)));
    }
};

struct Watchers {
    Watchers() { kf::packages_stopwatchers(); }
    ~Watchers() { kf::packages_startwatchers(); }
};

// The schedule file's dictionary (a new one when there is none) and its
// folder, made when create is set.
_dictionary *read_schedule(long create, pathid *folder)
{
    pathid prefs = 0;
    *folder = 0;
    if (preferences_path(nullptr, create, &prefs) != 0 ||
        preferences_subpath(PACKAGES_INSTALL_FOLDER, prefs, create, folder) != 0)
        return nullptr;
    _dictionary *d = nullptr;
    if (dictionary_read(PACKAGES_INSTALL_FILE, *folder, &d) != 0 || !d)
        d = create ? dictionary_new() : nullptr;
    return d;
}

// Adds the text to the array under the key of the schedule and writes it.
void schedule(const char *key, const char *text)
{
    pathid folder = 0;
    _dictionary *d = read_schedule(1, &folder);
    if (!d)
        return;
    std::vector<atom> list;
    atom_long count = 0;
    atom *atoms = nullptr;
    if (dictionary_getatoms(d, sym(key), &count, &atoms) == 0)
        for (atom_long i = 0; i < count; i++)
            if (atom_gettype(atoms + i) == A_SYM)
                list.push_back(atoms[i]);
    atom a;
    atom_setsym(&a, sym(text));
    list.push_back(a);
    dictionary_appendatoms(d, sym(key), atom_long(list.size()), list.data());
    if (folder)
        dictionary_write(d, PACKAGES_INSTALL_FILE, folder);
    object_free(d);
}

// "name_date": the date in Kiv's date form, blanks and punctuation as "_".
std::string backup_name(const char *name)
{
    datetime now{};
    systime_datetime(&now);
    char date[128] = "";
    sysdateformat_formatdatetime(&now, 0, nullptr, date, sizeof date);
    for (char *p = date; *p; ++p)
        if (std::isspace(static_cast<unsigned char>(*p)) ||
            std::ispunct(static_cast<unsigned char>(*p)))
            *p = '_';
    return std::string(name) + "_" + date;
}

// Backs the user folder's package folder up as an archive in "Packages
// (removed)" (else on the desktop) and deletes it; when no archive can be
// written the folder itself goes to the desktop.
void back_up(Zip &zip, const std::string &folder, const char *package)
{
    const pathid user = kf::packages_userfolder();
    char own[KIV_FILENAME_BUFSIZE] = "";
    pathid beside = 0;
    pathid backups = 0;
    if (path_getname(user, own, &beside) != 0 ||
        path_createfolder(beside, PACKAGES_BACKUP_FOLDER, &backups) != 0)
        backups = path_desktopfolder();
    const std::string source = system_path(user, folder.c_str());
    const std::string target = system_path(backups, backup_name(package).c_str());
    if (!source.empty() && !target.empty() &&
        zip.call("zipext", source.c_str(), target.c_str(), ".kivpack") == 0)
        path_deletefolder(user, folder.c_str());
    else
        path_movefile(user, folder.c_str(), path_desktopfolder(), folder.c_str());
}

void forget(const char *name)
{
    packages_enablepackage_internal(name, -1, 0);
    kf::packages_addremoved(sym(name));
    if (_dictionary *r = kf::packages_registry())
        dictionary_deleteentry(r, sym(name));
    packages_notifymanager();
}

// The package-info.json of the archive: its entry name, the dictionary
// (the caller frees it) and the archive's folder that is the package ("" for
// the archive's top).
struct ArchiveInfo {
    std::string entry;
    std::string root;
    _dictionary *info = nullptr;
};

// An entry's place as extraction puts it: backslashes are separators, and
// "." and empty components vanish ("./a//b/" is "a/b", "./" is "").
std::vector<std::string> entry_components(const std::string &name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The package's information is at the archive's top ("./" or not), else in
// a first folder of any name; the first such entry at the shallower place
// wins. Information deeper down is not the package's.
bool read_archive(Zip &zip, const std::string &archive, ArchiveInfo &out)
{
    auto *list = reinterpret_cast<_atomarray *>(
        object_method(zip.x, sym("getfilelist"), archive.c_str()));
    if (!list)
        return false;
    long count = 0;
    atom *atoms = nullptr;
    atomarray_getatoms(list, &count, &atoms);
    for (long i = 0; i < count; i++) {
        auto *s = static_cast<_string *>(atom_getobj(atoms + i));
        const char *text = s ? string_getptr(s) : nullptr;
        const std::string name = text ? text : "";
        const std::vector<std::string> parts = entry_components(name);
        if (parts.empty() || parts.size() > 2 || parts.back() != PACKAGES_INFO_FILE ||
            name.back() == '/' || name.back() == '\\')
            continue;
        if (parts.size() == 1) {
            out.entry = name;
            out.root.clear();
            break;
        }
        if (out.entry.empty()) {
            out.entry = name;
            out.root = parts[0];
        }
    }
    object_free(list);
    if (count == 0 || out.entry.empty())
        return false;
    char *data = nullptr;
    long size = 0;
    if (zip.call("getfiledata", archive.c_str(), out.entry.c_str(), &data, &size) != 0 || !data)
        return false;
    out.info = dictionary_fromjson(data);
    sysmem_freeptr(data);
    return out.info != nullptr;
}

// Writes the installer's marks into the new package's information file.
void mark_installed(pathid user, const char *name)
{
    pathid folder = 0;
    _dictionary *info = nullptr;
    if (path_getpath(user, name, &folder) != 0 ||
        dictionary_read(PACKAGES_INFO_FILE, folder, &info) != 0 || !info)
        return;
    dictionary_appendlong(info, sym("vmrinstall"), 1);
    dictionary_appendlong(info, sym("installdate"), atom_long(now_1904()));
    dictionary_write(info, PACKAGES_INFO_FILE, folder);
    object_free(info);
}

bool modified_below(pathid folder, uint64_t after)
{
    std::vector<std::pair<std::string, bool>> entries;
    if (folderstate *fs = path_openfolder(folder)) {
        filetype type = 0;
        char name[KIV_FILENAME_BUFSIZE];
        while (path_foldernextfile(fs, &type, name, 0))
            entries.emplace_back(name, type == KIV_FILETYPE_FOLDER);
        path_closefolder(fs);
    }
    for (const auto &[name, isfolder] : entries) {
        uint64_t date = 0;
        if (isfolder) {
            pathid sub = 0;
            if (path_getpath(folder, name.c_str(), &sub) != 0)
                continue;
            if (modified_below(sub, after))
                return true;
            if (path_getmoddate(sub, &date) == 0 && date > after) {
                cpost("Modified folder %s found (mod: %llu, install: %llu\n", name.c_str(),
                      static_cast<unsigned long long>(date), static_cast<unsigned long long>(after));
                return true;
            }
        } else if (path_getfilemoddate(name.c_str(), folder, &date) == 0 && date > after) {
            cpost("Modified file %s found (mod: %llu, install: %llu\n", name.c_str(),
                  static_cast<unsigned long long>(date), static_cast<unsigned long long>(after));
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

void packages_startup(void)
{
    if (g_kiv_safemode)
        return;
    packages_initpaths();
    kivzlib_initclass();
    packages_setinstartup(1);
    pathid folder = 0;
    if (_dictionary *d = read_schedule(0, &folder)) {
        auto each = [&](const char *key, auto &&fn) {
            atom_long count = 0;
            atom *atoms = nullptr;
            if (dictionary_getatoms(d, sym(key), &count, &atoms) != 0)
                return;
            std::vector<std::string> names;
            for (atom_long i = 0; i < count; i++)
                if (atom_gettype(atoms + i) == A_SYM)
                    names.push_back(atom_getsym(atoms + i)->name);
            for (const std::string &n : names) {
                if (!kf::is_single_component(n.c_str())) {
                    cpost("package installer: '%s' is not a file name: skipped\n", n.c_str());
                    continue;
                }
                fn(n.c_str());
            }
        };
        each("remove", [](const char *name) { packages_removepackage(name); });
        each("install", [&](const char *name) {
            if (path_exists(folder, name))
                packages_unpack(name, folder, 1, 1);
        });
        object_free(d);
        path_deletefile(PACKAGES_INSTALL_FILE, folder);
    }
    pathid prefs = 0;
    if (preferences_path(nullptr, 0, &prefs) == 0 && prefs)
        path_deletefolder(prefs, PACKAGES_INSTALL_FOLDER);
    packages_setinstartup(0);
}

long packages_unpack(const char *name, pathid path, long replace, long mark)
{
    kivzlib_initclass();
    packages_initpaths();
    Zip zip;
    const pathid user = kf::packages_userfolder(true);
    if (!zip.x || !name || !user)
        return -1;
    const std::string archive = system_path(path, name);
    if (archive.empty() || kivzlib_checkentries(archive.c_str()) != 0)
        return -1;
    ArchiveInfo found;
    const bool read = read_archive(zip, archive, found);
    const char *package = nullptr;
    if (read && (dictionary_getstring(found.info, sym("name"), &package) != 0 ||
                 !dictionary_hasentry(found.info, sym("name"))))
        cpost("package installer: package-info.json is missing package name. Can't extract.\n");
    const std::string pkgname = read && dictionary_hasentry(found.info, sym("name")) && package
                                    ? package
                                    : "";
    if (found.info)
        object_free(found.info);
    if (pkgname.empty() || pkgname.size() >= KIV_FILENAME_BUFSIZE ||
        !kf::is_single_component(pkgname.c_str()))
        return -1;
    const char *pname = pkgname.c_str();

    _dictionary *existing = packages_registered(pname);
    const pathid folder = pathid(packages_infolong(existing, "vol", 0));
    const bool clean = existing && packages_infolong(existing, "vmrinstall", 0) &&
                       !packages_ismodified(pname);
    // Merely opening an archive of an installed package leaves it alone.
    if (existing && folder && !replace)
        return -1;
    const std::string packages = system_path(user);
    if (packages.empty() || kivzlib_checkspace(archive.c_str(), packages.c_str()) != 0)
        return -1;
    if (existing)
        packages_enablepackage_internal(pname, 0, 0);
    if (!packages_getinstartup() && existing && folder && packages_needsrestart(folder)) {
        schedule("install", name);
        pathid scheduled = 0;
        pathid prefs = 0;
        if (preferences_path(nullptr, 1, &prefs) == 0 &&
            preferences_subpath(PACKAGES_INSTALL_FOLDER, prefs, 1, &scheduled) == 0 &&
            scheduled != path && !path_exists(scheduled, name))
            path_copyfile(path, name, scheduled, name);
        cpost("package installer: scheduling '%s' for installation on restart\n", pname);
        return 1;
    }

    Watchers watchers;
    // What stands in the user folder under the package's name, or as the
    // package's folder, makes way.
    std::vector<std::string> clear;
    std::string own;
    if (existing && folder && in_user_folder(folder, &own))
        clear.push_back(own);
    if (path_namesfolder(user, pname, 1) && (clear.empty() || clear[0] != pkgname))
        clear.push_back(pkgname);
    for (const std::string &item : clear) {
        pathid sub = 0;
        const bool installed_clean = clean && path_getpath(user, item.c_str(), &sub) == 0 &&
                                     sub == folder;
        if (installed_clean)
            path_deletefolder(user, item.c_str());
        else
            back_up(zip, item, pname);
    }
    if (clear.empty() && path_exists(user, pname))
        path_deletefile(pname, user);

    // Whatever the layout (the package's files at the archive's top, in
    // "./", or in one first folder of any name), the archive is extracted
    // into a new folder here and the package's folder within it is moved in
    // under the package's name; what lies beside that folder is left out.
    // A failed extraction leaves nothing of the archive behind.
    std::string staging = packages + "/.kivinstall-XXXXXX";
    if (!mkdtemp(staging.data()))
        return -1;
    const std::string unpacked = staging + "/" + (found.root.empty() ? pkgname : found.root);
    const std::string into = found.root.empty() ? unpacked : staging;
    bool placed = !found.root.empty() || mkdir(unpacked.c_str(), 0777) == 0;
    placed = placed && zip.call("unzip", archive.c_str(), into.c_str()) == 0 &&
             plat::rename_noreplace(unpacked, packages + "/" + pkgname) == 0;
    plat::remove_tree(staging);
    if (!placed)
        return -1;
    if (mark) {
        mark_installed(user, pname);
        if (path != user)
            path_copyfile(path, name, user, name);
    }
    kf::packages_forgetremoved(sym(pname));
    if (packages_setactivedomain(pname, PACKAGE_DOMAIN_USER) != 0)
        packages_enablepackage_internal(pname, 1, 0);
    packages_notifymanager();
    return 0;
}

long packages_removepackage(const char *name)
{
    _dictionary *info = packages_registered(name);
    const pathid folder = pathid(packages_infolong(info, "vol", 0));
    std::string own;
    if (!info || !packages_infolong(info, "removable", 0) || !folder ||
        !in_user_folder(folder, &own))
        return -1;
    if (!packages_getinstartup()) {
        packages_enablepackage_internal(name, 0, 0);
        if (packages_needsrestart(folder)) {
            schedule("remove", name);
            cpost("package installer: scheduling for deletion on restart\n");
            forget(name);
            return 1;
        }
    }
    long result = 0;
    {
        Watchers watchers;
        // Forgetting takes its folders off the search list first, which
        // keeps the folders it lists from being deleted (while starting,
        // the package was never disabled).
        packages_enablepackage_internal(name, -1, 0);
        result = path_deletefolder(kf::packages_userfolder(), own.c_str()) == 0 ? 0 : -1;
    }
    if (result == 0)
        forget(name);
    return result;
}

long packages_ismodified(const char *name)
{
    _dictionary *info = packages_registered(name);
    const pathid folder = pathid(packages_infolong(info, "vol", 0));
    if (!info || !folder || !dictionary_hasentry(info, sym("installdate")))
        return 0;
    const uint64_t installed = uint64_t(packages_infolong(info, "installdate", 0));
    return modified_below(folder, installed + kModifiedSlack) ? 1 : 0;
}

} // extern "C"
