/*
 * Makes a private folder with mkdtemp, points the environment into it and then runs start-up. One
 * static Scratch holds the path, which also marks that the work is done, and its destructor
 * removes the tree at exit.
 */
#include "app_start.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/startup.h"
#include "platform/linuxfs.h"

namespace kivbench {

namespace {

struct Scratch {
    std::string root;
    pid_t owner = 0;

    ~Scratch()
    {
        // A forked child has a copy of this object; the process id keeps its exit from deleting
        // the parent's folder.
        if (!root.empty() && getpid() == owner)
            kiv::platform::remove_tree(root);
    }
};

Scratch &scratch()
{
    static Scratch s;
    return s;
}

} // namespace

void start_application()
{
    Scratch &s = scratch();
    if (!s.root.empty())
        return;
    const char *tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over for /tmp.
    std::string parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string templ = parent + "/kiv-bench-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("kiv bench: mkdtemp");
        std::abort();
    }
    s.root = templ;
    s.owner = getpid();
    for (const char *folder : {"/home", "/config", "/data", "/shared", "/tmp"})
        kiv::platform::make_folders(s.root + folder, 0700);
    // Set before start-up runs, which would otherwise see the user's folders.
    setenv("HOME", (s.root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s.root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (s.root + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (s.root + "/shared").c_str(), 1);
    setenv("TMPDIR", (s.root + "/tmp").c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
    unsetenv("XDG_DOCUMENTS_DIR");
    kiv_startup_withoutapp();
}

const std::string &scratch_folder()
{
    return scratch().root;
}

} // namespace kivbench
