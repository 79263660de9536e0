// Attribute questions answered from attribute-attributes.
#include "kernel/attrquery.h"

#include "kernel/attr.h"
#include "kernel/symbol.h"

namespace {

bool has_attr_attr(object *x, symbol *name, const char *which)
{
    return x && name && object_attr_get(x, name) &&
           object_attr_attr_get(x, name, gensym(which)) != nullptr;
}

} // namespace

extern "C" long object_attr_jboxattr(object *x, symbol *name)
{
    if (!x || !name || !object_attr_get(x, name))
        return 0;
    return object_attr_attr_getlong(x, name, gensym("jboxattr")) != 0 ? 1 : 0;
}

extern "C" long object_attr_hasdefault(object *x, symbol *name)
{
    return has_attr_attr(x, name, "default") || has_attr_attr(x, name, "defaultname") ? 1 : 0;
}

extern "C" long object_attr_appearancedefault(object *x, symbol *name)
{
    return has_attr_attr(x, name, "appearance_default") ? 1 : 0;
}
