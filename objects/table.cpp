// Table access by name.
#include "objects/table.h"

#include "kiv.h"

namespace {

// Finds a table through the object bound to its name and passes requests on as messages. The class
// check comes before any message, so a name bound to something else gets -1.
object *tabledata_of(symbol *name)
{
    if (!name)
        return nullptr;
    auto *x = static_cast<object *>(name->thing);
    if (!x || object_classname(x) != gensym("tabledata"))
        return nullptr;
    return x;
}

} // namespace

extern "C" {

long table_get(symbol *name, kiv_handle *handle, long *size)
{
    object *x = tabledata_of(name);
    if (!x)
        return -1;
    // 0 means a table was found and asked, whatever it answered.
    object_method(x, gensym("gettabhandle"), handle);
    object_method(x, gensym("getsize"), size);
    return 0;
}

long table_dirty(symbol *name)
{
    object *x = tabledata_of(name);
    if (!x)
        return -1;
    object_notify(x, gensym("modified"), nullptr);
    return 0;
}

void *tabfromhandle(kiv_handle, long)
{
    return nullptr;
}

} // extern "C"
