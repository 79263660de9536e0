// The "workspace" service object and its "revealinfinder".
#include "files/reveal.h"

#include "files/path.h"
#include "files/pathname.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "platform/spawn.h"

#include <string>

namespace {

// Null until registration has succeeded; workspace_new allocates from it, and workspace_initclass
// uses it to run once.
kivclass *s_class = nullptr;

void *workspace_new()
{
    return object_alloc(s_class);
}

} // namespace

extern "C" {

long workspace_revealinfinder(object *, long path, symbol *name)
{
    char folder[KIV_PATH_BUFSIZE] = {};
    // An empty result is refused like a failed lookup, so the browser is never started without a
    // folder. name serves only this message.
    if (path_toabsolutesystempath(pathid(path), "", folder) != 0 || !folder[0]) {
        error("revealinfinder: cannot open %s", name && name->name[0] ? name->name : "folder");
        return -1;
    }
    std::string target = folder;
    // Strips trailing slashes but keeps the root: "/a/b//" becomes "/a/b", and "/" stays as it is.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (kiv::platform::spawn_process({"xdg-open", target}, true) < 0) {
        error("revealinfinder: cannot open %s", target.c_str());
        return -1;
    }
    return 0;
}

void workspace_reveal(short path, const char *name)
{
    auto *workspace = static_cast<object *>(object_new(gensym("nobox"), gensym("workspace")));
    if (!workspace)
        return;
    atom args[2];
    // The order and types must match the A_LONG and A_DEFSYM of the registration; a null name
    // travels as the empty symbol.
    atom_setlong(&args[0], path);
    atom_setsym(&args[1], gensym(name ? name : ""));
    typedmess(workspace, gensym("revealinfinder"), 2, args);
    // The object exists for this one message and is freed whether or not the folder could be
    // shown.
    object_free(workspace);
}

void workspace_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("workspace", kiv::as_method(workspace_new), nullptr,
                            long(sizeof(object)), nullptr, 0);
    if (!c)
        return;
    // Typed arguments: reached by typedmess and object_method_typed alike.
    class_addmethod(c, kiv::as_method(workspace_revealinfinder), "revealinfinder", A_LONG,
                    A_DEFSYM, 0);
    class_register(gensym("nobox"), c);
    // Set last, so that after a failed class_new a later call tries again.
    s_class = c;
}

} // extern "C"
