// Every test program runs in a sandbox: a fresh folder that stands in for
// the user's files, so no test writes into the real home or temporary folders.
#include "support/sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/linuxfs.h"

namespace kivtest {

namespace {

// Made before the kernel starts (start_kernel asks for it first).
struct Sandbox {
    std::string root;
    pid_t owner = 0;

    Sandbox()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
        std::string templ = parent + "/kiv-test-XXXXXX";
        if (!mkdtemp(templ.data())) {
            std::perror("kiv test: mkdtemp");
            std::abort();
        }
        root = templ;
        owner = getpid();
        for (const char *folder : {"/home", "/config", "/data", "/shared", "/tmp", "/cache",
                                   "/runtime"})
            kiv::platform::make_folders(root + folder, 0700);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/shared").c_str(), 1);
        setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    ~Sandbox()
    {
        if (getpid() == owner)
            kiv::platform::remove_tree(root);
    }
};

Sandbox &the_sandbox()
{
    static Sandbox sandbox;
    return sandbox;
}

} // namespace

const std::string &sandbox()
{
    return the_sandbox().root;
}

} // namespace kivtest
