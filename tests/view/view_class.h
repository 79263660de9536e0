// The real patcher view class for the view's own tests.
#pragma once

#include "kiv.h"
#include "view/patcherview.h"
#include "view/patcherview_internal.h"

namespace viewtest {

// Makes "patcherview" of "nobox" the view class itself: another test of
// this program may have put the recording stand-in under the name first.
// Then starts the class (once). 0, or -1 as patcherview_initclass.
inline long use_real_patcherview_class()
{
    symbol *name = gensym("patcherview");
    if (_hashtab *t = class_namespace_fromsym(gensym("nobox"))) {
        void *found = nullptr;
        kivclass *real = kiv::view::view_class();
        if (hashtab_lookup(t, name, &found) == 0 && found != real)
            hashtab_chuckkey(t, name);
        if (real && hashtab_lookup(t, name, &found) != 0)
            hashtab_storeflags(t, name, reinterpret_cast<object *>(real), HASHTAB_FLAG_NOFREE);
    }
    return patcherview_initclass();
}

} // namespace viewtest
