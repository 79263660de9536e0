/*
 * The binding of the external-object interface library: at start-up Kiv
 * loads <prefix>/lib/kiv/libKivAPI.so (the prefix being the folder above
 * the executable's own folder) and hands each of the library's "fset_"
 * setters the address of Kiv's function of that name, in the order of
 * interfaces/kivapi/bound.txt, so that an external linked against the
 * library reaches Kiv through it. A run from the build tree also finds the
 * build's own copy. Names no Kiv library defines yet (marked pending) are
 * skipped, as is a setter the library lacks.
 *
 * Every failure is silent: no library, one that does not load, a missing
 * setter. Binding and closing run on the main thread, before Kiv starts
 * any thread of its own and after its threads have ended; no lock.
 */
#ifndef KIV_APP_KIVAPI_BIND_H
#define KIV_APP_KIVAPI_BIND_H

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#endif

/* What the binding holds. */
enum {
    KIVAPI_NONE = 0,    /* not looked for, no library found, or closed */
    KIVAPI_FAILED = 1,  /* found, but its code did not load: nothing called */
    KIVAPI_BOUND = 2    /* loaded, "abi_set" and the setters called */
};

/* Start-up step 6: finds the library beside the executable and binds it.
 * Once per process: later calls do nothing, so a library installed later
 * is not looked for again. */
void kivapi_bind_init(void);

/* The same, under the name externals and older code know it by. */
void machoglue_init(void);

/* Binds the library at `file` (an absolute path) when the binding holds
 * nothing: dlopen with RTLD_NOW | RTLD_LOCAL, "abi_set"(1) when the library
 * has it, then every bound name's setter in order. A missing file leaves
 * KIVAPI_NONE; a file that does not load leaves KIVAPI_FAILED. Start-up
 * and the tests call it; later calls, until kivapi_bind_close, do nothing. */
void kivapi_bind_file(const char *file);

/* Shutdown step 17: unloads a loaded library (dlclose only when dlopen gave
 * a handle) and forgets a failed one; nothing when nothing was found. The
 * binding then holds KIVAPI_NONE. */
void kivapi_bind_close(void);

/* KIVAPI_NONE, KIVAPI_FAILED or KIVAPI_BOUND. */
long kivapi_bind_state(void);

/* The binding table (generated from interfaces/kivapi/bound.txt): the
 * bound names in binding order, pending names left out, and Kiv's function
 * of each name. */
extern const long kivapi_bindtable_count;
extern const char *const kivapi_bindtable_names[];
extern void (*const kivapi_bindtable_functions[])(void);

#ifdef __cplusplus
}

namespace kiv {

/* Where the library is looked for, in order, for an executable at `exe`
 * (its real path): "<prefix>/lib/kiv/libKivAPI.so", then `buildcopy` when
 * `buildtree` is not empty and the executable lies inside it. Never a
 * system folder or a library search path. */
std::vector<std::string> kivapi_library_paths(const std::string &exe, const std::string &buildtree,
                                              const std::string &buildcopy);

/* The folder above the one holding the running executable ("<prefix>" for
 * "<prefix>/bin/kiv"), from /proc/self/exe; empty when it cannot be read. */
std::string executable_prefix();

} // namespace kiv
#endif

#endif
