// The binding of the external-object interface library at start-up and
// its release at shutdown.
#include "app/kivapi_bind.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char kLibraryFolder[] = "/lib/kiv";
constexpr const char kLibraryName[] = "libKivAPI.so";
constexpr const char kAbiEntry[] = "abi_set";
// The interface version handed to "abi_set".
constexpr long kAbiVersion = 1;
// "fset_" and a name: the longest bound name has 48 characters.
constexpr size_t kSetterNameSize = 256;

void *s_handle = nullptr;
long s_state = KIVAPI_NONE;
bool s_looked = false;

bool is_file(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `path` names `folder` or something inside it.
bool inside(const std::string &path, const std::string &folder)
{
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

std::string real_executable()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return {};
    exe[n] = 0;
    return exe;
}

} // namespace

namespace kiv {

std::string executable_prefix()
{
    std::string path = real_executable();
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash);
    slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
    return path;
}

std::vector<std::string> kivapi_library_paths(const std::string &exe, const std::string &buildtree,
                                              const std::string &buildcopy)
{
    std::vector<std::string> paths;
    auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return paths;
    std::string prefix = exe.substr(0, slash);
    slash = prefix.rfind('/');
    prefix.resize(slash == std::string::npos ? 0 : slash);
    paths.push_back(prefix + kLibraryFolder + "/" + kLibraryName);
    if (!buildcopy.empty() && inside(exe, buildtree))
        paths.push_back(buildcopy);
    return paths;
}

} // namespace kiv

extern "C" {

void kivapi_bind_file(const char *file)
{
    if (s_state != KIVAPI_NONE || !file || !is_file(file))
        return;
    void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Recorded, so that shutdown releases what the look-up found; the
        // loader's reason is dropped: the binding posts nothing.
        dlerror();
        s_state = KIVAPI_FAILED;
        return;
    }
    s_handle = handle;
    s_state = KIVAPI_BOUND;
    if (void *abi = dlsym(handle, kAbiEntry))
        reinterpret_cast<void (*)(long)>(abi)(kAbiVersion);
    char setter[kSetterNameSize];
    for (long i = 0; i < kivapi_bindtable_count; i++) {
        std::snprintf(setter, sizeof setter, "fset_%s", kivapi_bindtable_names[i]);
        void *set = dlsym(handle, setter);
        if (set)
            reinterpret_cast<void (*)(void *)>(set)(
                reinterpret_cast<void *>(kivapi_bindtable_functions[i]));
    }
    // The missing setters leave their reports behind; none is an error.
    dlerror();
}

void kivapi_bind_init(void)
{
    if (s_looked)
        return;
    s_looked = true;
    std::string tree, copy;
#if defined(KIV_BUILD_TREE) && defined(KIV_BUILD_KIVAPI)
    // Compared with the executable's real path, so with the tree's own.
    if (char *real = realpath(KIV_BUILD_TREE, nullptr)) {
        tree = real;
        copy = KIV_BUILD_KIVAPI;
        free(real);
    }
#endif
    for (const std::string &path : kiv::kivapi_library_paths(real_executable(), tree, copy)) {
        if (is_file(path)) {
            kivapi_bind_file(path.c_str());
            return;
        }
    }
}

void machoglue_init(void)
{
    kivapi_bind_init();
}

void kivapi_bind_close(void)
{
    if (s_handle)
        dlclose(s_handle);
    s_handle = nullptr;
    s_state = KIVAPI_NONE;
}

long kivapi_bind_state(void)
{
    return s_state;
}

} // extern "C"
