// Start-up shared by the fuzz targets: the kernel as the application starts
// it, with the console and alerts silenced so that millions of inputs do not
// flood standard error.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>

#include "kiv.h"
#include "kernel/hooks.h"
#include "platform/linuxfs.h"

namespace kivfuzz {

inline void start_kernel()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sysinfo_acquire();
        systhread_init();
        mess_init();
        utils_init();
        obex_init();
        charset_init();
        g_kiv_hooks.object_poststring = [](object *, long, long, const char *) {};
        g_kiv_hooks.outputdebugstring = [](const char *) {};
        g_kiv_hooks.ouchstring = [](const char *) {};
    });
}

// The kernel and the path layer, for targets whose conversions may register
// well-known folders or make the temporary folder: HOME, the XDG variables
// and TMPDIR point into a folder of the target's own, removed at exit. A
// target that starts more than the kernel passes its own start-up.
inline void start_paths_in_sandbox(const char *name, void (*start)() = nullptr)
{
    static std::once_flag once;
    static std::string sandbox;
    std::call_once(once, [name, start] {
        std::string templ = std::string("/tmp/kiv-fuzz-") + name + "-XXXXXX";
        if (mkdtemp(templ.data())) {
            sandbox = templ;
            setenv("HOME", (sandbox + "/home").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (sandbox + "/config").c_str(), 1);
            setenv("XDG_DATA_HOME", (sandbox + "/data").c_str(), 1);
            setenv("XDG_DATA_DIRS", (sandbox + "/shared").c_str(), 1);
            setenv("TMPDIR", sandbox.c_str(), 1);
            kiv::platform::make_folders(sandbox + "/home/Desktop", 0700);
            std::atexit([] { kiv::platform::remove_tree(sandbox); });
        }
        if (start) {
            start();
            return;
        }
        start_kernel();
        path_init();
    });
}

} // namespace kivfuzz
