// Start-up shared by the fuzz targets: the kernel as the application starts
// it, with the console and alerts silenced so that millions of inputs do not
// flood standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kiv.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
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

// The JSON text as a dictionary (the caller frees it), or null when the
// text is no JSON object.
inline _dictionary *dictionary_of_json(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    _jsonreader *r = jsonreader_new();
    atom result;
    atom_setlong(&result, 0);
    const kiv_err err = jsonreader_parse(r, text.c_str(), &result);
    object_free(r);
    if (err || atom_gettype(&result) != A_OBJ || !atom_getobj(&result))
        return nullptr;
    auto *d = static_cast<_dictionary *>(atom_getobj(&result));
    if (!object_classname_compare(d, gensym("dictionary"))) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// The dictionary as JSON text.
inline std::string json_of(_dictionary *d)
{
    _jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    kiv_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string out = h && *h ? std::string(*h) : std::string();
    object_free(w);
    return out;
}

// Stops the run (a crash the fuzzer reports) when a property fails.
inline void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace kivfuzz
