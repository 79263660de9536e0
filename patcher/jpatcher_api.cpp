// The start-up table of the patcher interface classes: each entry is filled
// by the folder that owns the class, and run once in this order.
#include <cstring>

#include "box/jbpatcher.h"
#include "box/jinout.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "data/localize.h"
#include "graphics/jgraphics.h"
#include "kernel/hooks.h"
#include "objects/clipboard.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"

namespace {

struct ApiEntry {
    const char *name;
    void (*initclass)(void);
};

void init_patcher_class()
{
    jpatcher_initclass();
}

// The order in which the classes are set up.
ApiEntry s_entries[] = {
    {"jgraphics_init", jgraphics_init},
    {"style", style_initclass},
    {"jpatcher", init_patcher_class},
    {"patcherview", nullptr},
    {"jpatchline", nullptr},
    {"jpatchercontroller", jpatchercontroller_initclass},
    {"localize", localize_init},
    {"jnewobj", nullptr},
    {"jbogus", nullptr},
    {"inlet", jinlet_initclass},
    {"outlet", joutlet_initclass},
    {"clipboard", clipboard_initclass},
    {"jbpatcher", jbpatcher_initclass},
    {"jpreset", nullptr},
};

bool s_done = false;

// The application's start-up reaches this folder only through the hook
// table (app/ comes before patcher/): the entry is installed when the
// program starts.
struct InstallStep {
    InstallStep() { g_kiv_hooks.jpatcher_api_init = jpatcher_api_init; }
} s_install;

} // namespace

extern "C" void jpatcher_api_init(void)
{
    if (s_done)
        return;
    s_done = true;
    for (const ApiEntry &e : s_entries) {
        if (e.initclass)
            e.initclass();
    }
}

extern "C" long jpatcher_api_setentry(const char *name, void (*initclass)(void))
{
    if (!name)
        return -1;
    for (ApiEntry &e : s_entries) {
        if (std::strcmp(e.name, name) == 0) {
            e.initclass = initclass;
            return 0;
        }
    }
    return -1;
}

extern "C" long jpatcher_api_done(void)
{
    return s_done ? 1 : 0;
}
