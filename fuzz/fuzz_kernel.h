// Start-up shared by the fuzz targets: the kernel as the application starts
// it, with the console and alerts silenced so that millions of inputs do not
// flood standard error.
#pragma once

#include <mutex>

#include "kiv.h"
#include "kernel/hooks.h"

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

} // namespace kivfuzz
