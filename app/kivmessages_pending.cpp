// The placeholders of kivmessages_pending.h: one named function each, so
// that its owner replaces exactly one definition.
#include "app/kivmessages_pending.h"

extern "C" {

#define KIV_PENDING_DEFINE(name)                                                                   \
    void *name(struct t_kivobject *)                                                               \
    {                                                                                              \
        return nullptr;                                                                            \
    }
KIV_PENDING_HANDLERS(KIV_PENDING_DEFINE)
#undef KIV_PENDING_DEFINE

} // extern "C"
