/*
 * Builds the kernel classes from which the transport tests allocate their helper objects. Each
 * function registers its class in "nobox" on the first call and returns the same pointer
 * afterwards.
 */
#include "itm_fixture.h"

#include "kernel/method_cast.h"

namespace itmtest {

namespace {

// Attribute changes are the kernel's notices, not the transport's.
void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    // The fixture sets heard to null before it frees the transports, so notices sent during
    // teardown are dropped.
    if (x->heard && msg != gensym("attr_modified"))
        x->heard->push_back(msg->name);
}

} // namespace

kivclass *listener_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("itmtest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, kiv::as_method(listener_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *plug_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("itmtest_pluginterface", nullptr, nullptr, sizeof(PlugInterface),
                                nullptr, 0);
        // The attribute is tied to the struct field by offset, so a value written straight into
        // plugcontext is what attribute readers see.
        class_addattr(k, attr_offset_new("plugcontext", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(PlugInterface, plugcontext)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kivclass *plain_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("itmtest_plain", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace itmtest
