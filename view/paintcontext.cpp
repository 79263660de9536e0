// The views' drawing-context slots, kept beside the views until the view
// object's record holds its own.
#include "view/paintcontext.h"

#include <unordered_map>

namespace {

std::unordered_map<object *, t_jgraphics *> &slots()
{
    static auto *m = new std::unordered_map<object *, t_jgraphics *>;
    return *m;
}

} // namespace

extern "C" {

t_jgraphics *patcherview_get_jgraphics(object *view)
{
    if (!view)
        return nullptr;
    auto it = slots().find(view);
    return it == slots().end() ? nullptr : it->second;
}

long patcherview_set_jgraphics(object *view, t_jgraphics *g)
{
    if (!view)
        return -1;
    // A cleared slot is forgotten, so that a freed view leaves nothing
    // behind once its last paint ended.
    if (g)
        slots()[view] = g;
    else
        slots().erase(view);
    return 0;
}

} // extern "C"
