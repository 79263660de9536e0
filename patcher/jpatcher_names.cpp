// Box names and name paths.
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_names.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The box that stands for a patcher in its parent: its holding box, else
// the box of its associated owner (or of that owner's own owner), with the
// instance number the owner gives it.
_jbox *enclosing_box(_jpatcher *x, std::string *suffix)
{
    if (x->p_box)
        return x->p_box;
    object *owner = x->p_associatedowner ? weakref_get(x->p_associatedowner) : nullptr;
    if (!owner)
        owner = jpatcher_get_owner(x);
    if (!owner)
        return nullptr;
    object *box = nullptr;
    if (object_obex_lookup(owner, S("#B"), &box) != KIV_ERR_NONE || !box) {
        auto *second = static_cast<object *>(object_attr_getobj(owner, S("owner")));
        if (!second || object_obex_lookup(second, S("#B"), &box) != KIV_ERR_NONE)
            box = nullptr;
    }
    if (box && zgetfn(owner, S("getindex"))) {
        const auto n = reinterpret_cast<intptr_t>(object_method(owner, S("getindex"), x));
        if (n >= 0)
            *suffix = "." + std::to_string(n);
    }
    return reinterpret_cast<_jbox *>(box);
}

} // namespace

extern "C" symbol *jpatcher_get_boxpath(_jpatcher *x)
{
    std::vector<std::string> ids;
    // Bounded as box paths are: at most 1024 identifiers.
    for (int depth = 0; x && depth < 1024; depth++) {
        std::string suffix;
        _jbox *b = enclosing_box(x, &suffix);
        if (!b || !b->b_id)
            break;
        ids.push_back(std::string(b->b_id->name) + suffix);
        x = reinterpret_cast<_jpatcher *>(b->b_patcher);
    }
    std::string path;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        path += (path.empty() ? "" : "::") + *it;
    return gensym(path.c_str());
}
