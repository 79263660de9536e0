// Stand-in for dictionaries until they are built: classes have no
// prototype dictionaries and dictionary constructors get no dictionary.
#include "kernel/standin.h"

extern "C" {

object *object_dictionary_fromnewargs(object *, kivclass *, long, atom *, long, char *)
{
    return nullptr;
}

object *class_cloneprototype(kivclass *)
{
    return nullptr;
}

long class_attr_prototype_cb(object *, kivclass *)
{
    return 0;
}

} // extern "C"
