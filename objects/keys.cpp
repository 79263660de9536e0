// key and keyup.
#include "objects/keys.h"

#include "app/legacy.h"
#include "kernel/method_cast.h"
#include "objects/objects_internal.h"

using kiv::as_method;
using namespace kiv::objects;

namespace {

// The shared outlets of one class: made with its first object, kept for
// the life of the process, published in the application's slots while
// objects use them (a key handler with no outlets leaves the key to the
// view).
struct Shared {
    // Owns the four shared outlets. A non-null holder also means that outs is filled, so keys_new
    // makes the outlets once for each Shared.
    object *holder;
    void *outs[4];
    // Live objects counted in; the step from 0 to 1 publishes outs in slots, the step back to 0
    // clears them.
    long users;
    void **slots;
};

Shared s_down{nullptr, {}, 0, g_kiv_keydown_outlets};
Shared s_up{nullptr, {}, 0, g_kiv_keyup_outlets};

kivclass *s_key_class;
kivclass *s_keyup_class;
kivclass *s_holder_class;

// Lets key_free serve both classes: the object's class, not a stored pointer, tells which set its
// outlets were added to.
Shared &shared_of(keyobj *x)
{
    return object_class(x) == s_keyup_class ? s_up : s_down;
}

keyobj *keys_new(kivclass *c, Shared &shared)
{
    // No inlet: nothing is sent to a key object.
    c->noinlet = 1;
    auto *x = reinterpret_cast<keyobj *>(object_alloc(c));
    if (!x)
        return nullptr;
    // Made from the right, so that outs[0] ends up as the leftmost outlet.
    for (int i = 3; i >= 0; i--)
        x->outs[i] = outlet_new(x, "int");
    if (!shared.holder) {
        if (!s_holder_class) {
            s_holder_class = class_new("keyoutlets", nullptr, nullptr, sizeof(object), nullptr, 0);
            class_register(gensym("nobox"), s_holder_class);
        }
        shared.holder = object_alloc(s_holder_class);
        if (!shared.holder) {
            freeobject(x);
            return nullptr;
        }
        for (int i = 3; i >= 0; i--)
            shared.outs[i] = outlet_new(shared.holder, nullptr);
    }
    // Each own outlet is hooked to the shared outlet of the same index, so one send through
    // shared.outs[2] reaches the third outlet of every object counted in.
    for (int i = 0; i < 4; i++)
        outlet_add(static_cast<outlet *>(shared.outs[i]), static_cast<object *>(x->outs[i]));
    // Tests the count before adding: the first object fills the slots, a second one finds them
    // published and leaves them.
    if (shared.users++ == 0)
        for (int i = 0; i < 4; i++)
            shared.slots[i] = shared.outs[i];
    return x;
}

void *key_new()
{
    return keys_new(s_key_class, s_down);
}

void *keyup_new()
{
    return keys_new(s_keyup_class, s_up);
}

void key_free(keyobj *x)
{
    Shared &shared = shared_of(x);
    // Undoes the outlet_add calls of keys_new. The shared outlets outlive x, so a link left behind
    // would lead to an outlet of a freed object.
    for (int i = 0; i < 4; i++)
        if (shared.outs[i] && x->outs[i])
            outlet_rm(static_cast<outlet *>(shared.outs[i]), static_cast<object *>(x->outs[i]));
    // With two objects, the first free leaves a count of 1 and the slots stay published; the
    // second reaches 0 and clears them.
    if (--shared.users == 0)
        for (int i = 0; i < 4; i++)
            shared.slots[i] = nullptr;
}

long key_keyboard(keyobj *)
{
    return 1;
}

void keys_assist(long kind, long index, char *dst, const char *verb)
{
    static const char *const kTexts[4] = {
        "ASCII Code of Key %s",
        "Platform-Specific Keyboard Code of Key %s",
        "Modifier Keys of Key %s",
        "Platform-Independent Keyboard Code of Key %s",
    };
    // For other kinds, or an index outside 0 to 3, dst is left untouched.
    if (kind == kAssistOutlet && index >= 0 && index < 4)
        assist_text(dst, kTexts[index], verb);
}

void key_assist(keyobj *, void *, long kind, long index, char *dst)
{
    keys_assist(kind, index, dst, "Pressed");
}

void keyup_assist(keyobj *, void *, long kind, long index, char *dst)
{
    keys_assist(kind, index, dst, "Released");
}

kivclass *keys_class(const char *name, method make, method assist)
{
    kivclass *c = class_new(name, make, as_method(key_free), sizeof(keyobj), nullptr, 0);
    class_addmethod(c, as_method(key_keyboard), "(keyboard)", A_CANT, 0);
    class_addmethod(c, assist, "assist", A_CANT, 0);
    class_setnoinlet(c);
    class_register(gensym("box"), c);
    if (object *m = class_getmethod_object(c, gensym("(keyboard)")))
        object_addattr_parse(m, "documentable", gensym("long"), 0, "1");
    return c;
}

} // namespace

extern "C" {

void key_initclass(void)
{
    if (!s_key_class)
        s_key_class = keys_class("key", as_method(key_new), as_method(key_assist));
}

void keyup_initclass(void)
{
    if (!s_keyup_class)
        s_keyup_class = keys_class("keyup", as_method(keyup_new), as_method(keyup_assist));
}

} // extern "C"
