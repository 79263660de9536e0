// Opening a system library at its first use, and ending the process
// plainly when it cannot be.
#include "platform/syslibs/syslib.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace kiv::syslib {

namespace {

[[noreturn]] void fail(const char *what)
{
    // Written in one piece, without the C library's buffers: this may run in
    // any thread, at any point of the program, even while it is ending.
    char text[1024];
    const int n = std::snprintf(text, sizeof text, "%s: %s\n", program_invocation_short_name, what);
    if (n > 0) {
        const ssize_t written =
            ::write(STDERR_FILENO, text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
        (void)written;
    }
    ::_exit(127);
}

} // namespace

void *open(Library &lib)
{
    if (void *h = lib.handle.load(std::memory_order_acquire))
        return h;
    std::call_once(lib.once, [&lib] {
        // Local: the library's names resolve only the calls made through
        // this layer, as when it was linked, and never stand in for another
        // library's.
        void *h = ::dlopen(lib.soname, RTLD_LAZY | RTLD_LOCAL);
        if (!h) {
            char what[768];
            std::snprintf(what, sizeof what,
                          "cannot load the library %s (Debian package %s), which it needs: %s",
                          lib.soname, lib.package, ::dlerror());
            fail(what);
        }
        if (lib.opened)
            lib.opened(lib, h);
        // Published last: no thread calls into the library before the work
        // deferred to its opening is done (they wait in call_once).
        lib.handle.store(h, std::memory_order_release);
    });
    return lib.handle.load(std::memory_order_acquire);
}

void *find_in(Library &lib, void *handle, const char *name)
{
    void *f = ::dlsym(handle, name);
    if (!f) {
        char what[768];
        std::snprintf(what, sizeof what,
                      "the library %s (Debian package %s) has no function %s, which it needs",
                      lib.soname, lib.package, name);
        fail(what);
    }
    return f;
}

} // namespace kiv::syslib
