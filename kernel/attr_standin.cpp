// Stand-in for the attribute interface until it is built: objects have no
// attributes.
#include "kernel/standin.h"

extern "C" {

method object_attr_method(object *, symbol *, object **, long *)
{
    return nullptr;
}

object *object_attr_get(object *, symbol *)
{
    return nullptr;
}

object *object_attr_gettarget(object *x, symbol *)
{
    return x;
}

long attr_args_offset(short ac, atom *)
{
    return ac;
}

kiv_err object_attr_getdump(object *, symbol *, long, atom *)
{
    return KIV_ERR_NONE;
}

kiv_err object_attr_setvalueof(object *, symbol *, long, atom *)
{
    return KIV_ERR_GENERIC;
}

kiv_err object_addattr_parse(object *, const char *, const char *, long, const char *)
{
    return KIV_ERR_GENERIC;
}

} // extern "C"
