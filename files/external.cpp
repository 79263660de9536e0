// Loading external objects from bundles, the failure cache and the capture
// of what a bundle prints while it loads.
#include "files/external.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/hashtab.h"
#include "files/classprops.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/nametab.h"
#include "files/pathname.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

constexpr filetype kTypeExternal = 0x6b765854; // 'kvXT'
constexpr const char kBundleSuffix[] = ".kvo";
// Inside a bundle: the folder every bundle has, and where its Linux code is.
constexpr const char kContentsFolder[] = "/Contents";
constexpr const char kExecutableFolder[] = "/Contents/Linux/";
constexpr const char kExecutableSuffix[] = ".so";
// Entry points, newest first.
constexpr const char kEntryPoint[] = "ext_main";
constexpr const char kOldEntryPoint[] = "main";

using entry_fn = void (*)(void *bundle);

_hashtab *s_failures = nullptr;
bool s_disablecfm = true;
// The bundles whose entry points are running, by absolute path.
std::vector<std::string> s_loading;

// The capture of standard error.
std::string s_capture_path; // the temporary file, kept until a report is posted
int s_saved_stderr = -1;    // -1: no capture active

std::string absolute_path(pathid path, const char *filename)
{
    char buf[KIV_PATH_BUFSIZE];
    if (!filename || path_toabsolutesystempath(path, filename, buf) != 0 || !buf[0])
        return {};
    return buf;
}

void loadfailclear_deferred(void *, symbol *, short, atom *)
{
    external_loadfailclear();
}

// Opens the capture file for writing, emptied: the kept one, or a new one
// made exclusively (never through a symbolic link planted at its name).
int open_capture_file()
{
    if (!s_capture_path.empty()) {
        int fd = ::open(s_capture_path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        s_capture_path.clear();
    }
    char name[KIV_FILENAME_BUFSIZE];
    pathid folder = 0;
    if (path_tempfilename("txt", name, &folder) != 0)
        return -1;
    std::string full = absolute_path(folder, name);
    if (full.empty())
        return -1;
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        s_capture_path = full;
    return fd;
}

// The bundle's executable: Contents/Linux/<bundle name without ".kvo">.so.
std::string executable_path(const std::string &bundle)
{
    std::string base = bundle.substr(bundle.find_last_of('/') + 1);
    const size_t suffix = sizeof kBundleSuffix - 1;
    if (base.size() > suffix &&
        strncasecmp(base.c_str() + base.size() - suffix, kBundleSuffix, suffix) == 0)
        base.resize(base.size() - suffix);
    return bundle + kExecutableFolder + base + kExecutableSuffix;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The dynamic loader opens what it is given and reads it: a pipe nobody
// writes to would hold the main thread for ever. A missing file is left to
// the loader, whose message says so.
bool is_other_than_file(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// "#I" names the class being installed while the bundle's code runs.
symbol *install_symbol()
{
    static symbol *s = gensym("#I");
    return s;
}

} // namespace

extern "C" {

short external_load(const char *filename, pathid path, symbol *classname)
{
    if (!filename || !classname)
        return -1;
    if (g_kiv_hooks.xpcoll_extload(filename, classname, path) == 0)
        return 0;
    char suffix[KIV_FILENAME_BUFSIZE] = "";
    filetype type = 0;
    if (fileformat_ispkg(filename, path, suffix, &type)) {
        if (type == kTypeExternal || strcasecmp(suffix, kBundleSuffix) == 0)
            return external_bundleload(nullptr, filename, classname->name, path);
        return -1;
    }
    // Linux files have no resource forks, so no single-file external (nor
    // one of the code-fragment format) can be told apart.
    error("%s: unknown external object type", filename);
    return -1;
}

short external_bundleload(void *memory, const char *filename, const char *classname, pathid path)
{
    if (!filename || !classname)
        return -1;
    if (memory) {
        error("can't load extern %s from memory", filename);
        return -1;
    }
    if (external_loadfailcheck(path, filename))
        return -1;
    const std::string bundle = absolute_path(path, filename);
    if (bundle.empty())
        return -1;
    // An entry point that asks for its own class (whether it is already
    // there, say) reaches the loader again: running the entry point once
    // more would ask again without end. The bundle is simply not there yet.
    if (std::find(s_loading.begin(), s_loading.end(), bundle) != s_loading.end())
        return -1;
    if (!is_folder(bundle + kContentsFolder)) {
        error("%s: unable to create object bundle", classname);
        external_loadfailset(path, filename);
        return -1;
    }

    install_openredirect();
    const std::string executable = executable_path(bundle);
    void *handle = nullptr;
    std::string reason;
    if (is_other_than_file(executable)) {
        reason = executable + ": not a regular file";
    } else {
        dlerror();
        handle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
        const char *why = handle ? nullptr : dlerror();
        reason = why ? why : "";
    }
    install_closeredirect();
    if (!handle) {
        error("%s: unable to load object bundle executable", classname);
        if (!reason.empty())
            error(" %s", reason.c_str());
        install_postredirect();
        external_loadfailset(path, filename);
        return -1;
    }

    // Looked up in the bundle's own object: a symbol of the host or of
    // another library never stands in for a missing entry point.
    auto entry = reinterpret_cast<entry_fn>(dlsym(handle, kEntryPoint));
    if (!entry)
        entry = reinterpret_cast<entry_fn>(dlsym(handle, kOldEntryPoint));
    if (!entry) {
        error("%s: unable to load extern, object has no function named 'ext_main' or 'main' ",
              classname);
        dlclose(handle);
        external_loadfailset(path, filename);
        return -1;
    }

    symbol *name = gensym(classname);
    auto *record = static_cast<messlist *>(sysmem_newptrclear(sizeof(messlist)));
    if (!record)
        return -1;
    record->name = name;
    symbol *hash_i = install_symbol();
    hash_i->thing = reinterpret_cast<object *>(name);
    c_setup(record, name, path, gensym(filename));
    s_loading.push_back(bundle);
    entry(handle);
    s_loading.pop_back();
    check_alias(filename, classname);
    // Object names registered for this file become aliases of the class
    // while its bracket is still open.
    nametab_makealiases(filename);
    c_install(nullptr);
    hash_i->thing = nullptr;
    sysmem_freeptr(record);
    // The handle stays open: the class's methods live in it.
    classfilename_verify_version(filename, path, classname, 1);
    return 0;
}

short external_fragload(const char *filename, pathid path)
{
    if (!filename || !s_disablecfm)
        return 0;
    if (path > 0) {
        error("%s: loading old CFM externals disabled", filename);
        return 0;
    }
    const std::string full = absolute_path(path, filename);
    error("%s: loading old CFM externals disabled", full.empty() ? filename : full.c_str());
    return 0;
}

void external_setdisablecfm(long flag)
{
    s_disablecfm = flag != 0;
}

void external_loadfailset(pathid path, const char *filename)
{
    if (!s_failures) {
        s_failures = hashtab_new(0);
        if (!s_failures)
            return;
    }
    const std::string full = absolute_path(path, filename);
    if (full.empty())
        return;
    hashtab_storelong(s_failures, gensym(full.c_str()), 1);
    defer_low(s_failures, kiv::as_method(loadfailclear_deferred), nullptr, 0, nullptr);
}

long external_loadfailcheck(pathid path, const char *filename)
{
    if (!s_failures)
        return 0;
    const std::string full = absolute_path(path, filename);
    if (full.empty())
        return 0;
    atom_long value = 0;
    return hashtab_lookuplong(s_failures, gensym(full.c_str()), &value) == 0 ? 1 : 0;
}

void external_loadfailclear(void)
{
    if (s_failures)
        hashtab_clear(s_failures);
}

void install_openredirect(void)
{
    if (s_saved_stderr >= 0)
        return;
    const int fd = open_capture_file();
    if (fd < 0)
        return;
    std::fflush(stderr);
    s_saved_stderr = ::dup(STDERR_FILENO);
    if (s_saved_stderr < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        if (s_saved_stderr >= 0)
            ::close(s_saved_stderr);
        s_saved_stderr = -1;
    }
    ::close(fd);
}

void install_closeredirect(void)
{
    if (s_saved_stderr < 0)
        return;
    std::fflush(stderr);
    ::dup2(s_saved_stderr, STDERR_FILENO);
    ::close(s_saved_stderr);
    s_saved_stderr = -1;
}

void install_postredirect(void)
{
    if (s_capture_path.empty())
        return;
    if (FILE *f = std::fopen(s_capture_path.c_str(), "r")) {
        char line[2048];
        while (std::fgets(line, sizeof line, f)) {
            if (char *lf = std::strchr(line, '\n'))
                *lf = '\0';
            if (line[0])
                error(" %s", line);
        }
        std::fclose(f);
    }
    ::unlink(s_capture_path.c_str());
    s_capture_path.clear();
}

object *auxtable_search(long *found, symbol *name, long argc, atom *argv)
{
    if (found)
        *found = 0;
    if (g_kiv_memislow) {
        if (found)
            *found = 1;
        return nullptr;
    }
    kivclass *c = name ? class_getifloaded_casefree(kiv::syms().box, name) : nullptr;
    if (!c)
        return nullptr;
    if (found)
        *found = 1;
    return static_cast<object *>(object_new_typed(kiv::syms().box, c->name, argc, argv));
}

object *auxtable_checkname(const char *name, long argc, atom *argv)
{
    if (!name)
        return nullptr;
    kivclass *c = class_getifloaded_casefree(kiv::syms().box, gensym(name));
    return c ? static_cast<object *>(object_new_typed(kiv::syms().box, c->name, argc, argv))
             : nullptr;
}

symbol *auxtable_checksym(symbol *name)
{
    kivclass *c = name ? class_getifloaded_casefree(kiv::syms().box, name) : nullptr;
    return c ? c->name : nullptr;
}

void Install(void) {}

void newobject_reset(void) {}

long force_install(void *)
{
    bug("force_install: no longer supported");
    return 0;
}

} // extern "C"
