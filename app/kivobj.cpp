// The class "kiv" and m_obj_init.
#include "app/kivobj.h"

#include "app/dialogs.h"
#include "app/kivmessages.h"
#include "app/kivservices.h"
#include "app/legacy.h"
#include "app/quit.h"
#include "app/startup.h"
#include "app/vortildummy.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/connection.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "objects/maker.h"

#include <cstddef>

extern "C" {}

namespace {

// Sets up the class "kiv" and its single application object as rows of a start-up table that
// m_obj_init runs. kiv_initclass builds the class, adds its messages and attributes, stores it in
// s_class and fills g_kiv_hooks, through which the kernel reaches the application. kiv_new depends
// on s_class, so the class row has to run before the row that binds the object to the symbol
// "kiv". Other code then finds the object through that symbol rather than through a variable here.
kivclass *s_class = nullptr;

// The kernel's attribute flag 512: users cannot set the value.
constexpr long kUserReadOnly = 0x200;

// What the symbols "name+password" and "name+password+remember" are bound
// to, so that objects reach the dialogs by name. The buffers hold the
// caller's secrets: nothing here keeps or shows them.
long nameandpassword(char *name, char *password)
{
    return jdialog_getnameandpassword(name, password);
}

// Bound to its symbol as a bare address, so a caller casts it back to this exact signature;
// changing the parameters breaks such callers without a compile error.
long nameandpasswordandremember(char *name, char *password, long *remember)
{
    return jdialog_getnameandpasswordandremember(name, password, remember);
}

// Handed to kiv_addmessages as its "between" callback, so it runs after the marked rows are added
// and before the sticky attribute is cleared.
void bind_nameandpassword()
{
    gensym("name+password")->thing = reinterpret_cast<void *>(&nameandpassword);
    gensym("name+password+remember")->thing =
        reinterpret_cast<void *>(&nameandpasswordandremember);
}

// The system queue's throttle, for the preference and the messages alike.
long sysqelem_throttle(long value)
{
    // Stays 0, and is answered as such, if the call below stores no previous value.
    long old = 0;
    sysqelem_setthrottle(value, &old);
    return old;
}

long quitting_hook()
{
    return g_kiv_quit ? 1 : 0;
}

// Adds one attribute whose storage is the field at the given offset, and marks it invisible. The
// setter reaches the attribute only when count is above 1; an attribute with a single value and
// its own setter has to be built by hand, as kiv_initclass does for "activewindow". With no
// default text, the "default" attribute is left out.
void attr(kivclass *c, const char *name, const char *type, long flags, size_t offset,
          const char *dflt = nullptr, long count = 1, method setter = nullptr)
{
    object *a = count > 1
                    ? attr_offset_array_new(name, gensym(type), count, flags, nullptr, setter, 0,
                                            long(offset))
                    : attr_offset_new(name, gensym(type), flags, nullptr, nullptr, long(offset));
    // Without the attribute object there is nothing to hang "invisible" and "default" on, so the
    // class simply lacks this attribute.
    if (!a)
        return;
    class_addattr(c, a);
    class_attr_addattr_parse(c, name, "invisible", gensym("long"), 0, "1");
    if (dflt)
        class_attr_addattr_parse(c, name, "default", gensym("symbol"), 0, dflt);
}

// Anything but an object in the first atom, including an empty list, clears the field, so sending
// no value is the way to say that no window is active.
kiv_err kiv_attr_setactivewindow(t_kivobject *x, object *, long ac, atom *av)
{
    x->activewindow = (ac > 0 && av && av[0].type == A_OBJ) ? av[0].value.obj : nullptr;
    return 0;
}

// Needs the class: kiv_new answers null before kiv_initclass has succeeded, and "kiv" then stays
// unbound. The step answers 0 either way.
long step_bindkiv()
{
    t_kivobject *x = kiv_new();
    if (!x)
        return 0;
    gensym("kiv")->thing = x;
    // "nobox" needs a name for each entry; a unique symbol keeps this one from clashing, while
    // lookups go through the symbol "kiv".
    object_register(gensym("nobox"), symbol_unique(), &x->ob);
    return 0;
}

// Binds the address of the variable, not its value, so a reader has to dereference it once to see
// the current content.
long step_bindnewest()
{
    gensym("g_kiv_newest")->thing = &g_kiv_newest;
    return 0;
}

long step_initclass()
{
    kiv_initclass();
    return 0;
}

long call_defaults()
{
    preferences_defaults();
    return 0;
}

long step_dll()
{
    dll_initclass();
    return 0;
}

long step_vortildummy()
{
    vortildummy_bind();
    return 0;
}

// The order matters: row 2 sets s_class, which kiv_new in row 3 requires.
kiv_step s_objinit[] = {
    {1, "objectmaker", objectmaker_init, 0},
    {2, "kiv_initclass", step_initclass, 0},
    {3, "kiv_new", step_bindkiv, 0},
    {4, "g_kiv_newest", step_bindnewest, 0},
    {5, "preferences_defaults", call_defaults, 0},
    {6, "dll_initclass", step_dll, 0},
    {7, "vortildummy", step_vortildummy, 0},
};

} // namespace

extern "C" {

// Hands out the table itself and not a copy, so a change made through the pointer affects what
// m_obj_init runs.
kiv_step *m_obj_init_steps(long *count)
{
    *count = long(std::size(s_objinit));
    return s_objinit;
}

void m_obj_init(void)
{
    kiv_steps_run(KIV_TABLE_OBJINIT, s_objinit, long(std::size(s_objinit)), 0);
}

kivclass *kiv_class(void)
{
    return s_class;
}

// Gives each field after the header a value, so none depends on what object_alloc leaves in
// memory. A new field in t_kivobject needs its line here too.
t_kivobject *kiv_new(void)
{
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<t_kivobject *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->activewindow = nullptr;
    x->activenonfloatingwindow = nullptr;
    // The starting values of the font panel fields and of quitting are repeated as default texts
    // in kiv_initclass; change both together.
    x->eventinterval = 2;
    x->fontpanelfontname = gensym("Arial");
    x->fontpanelfontsize = 12.0f;
    x->mixerlatency = 30.0;
    x->mixerramptime = 10.0;
    x->fontpanelfontcolor[0] = 0.0;
    x->fontpanelfontcolor[1] = 0.0;
    x->fontpanelfontcolor[2] = 0.0;
    x->fontpanelfontcolor[3] = 1.0;
    x->locked = 1;
    x->fontpanelfontface = 0;
    x->mixerparallel = 0;
    x->mixerasyncmode = 0;
    x->mixergbitmode = 0;
    x->openkivzip = 1;
    x->scrollbarmode = 2;
    x->quitting = 0;
    x->unnamed = 0;
    x->isruntime = 1;
    x->islib = 0;
    x->kivurlproxy = gensym("");
    x->pbs = gensym("production");
    return x;
}

// s_class doubles as the "already done" mark. It is set only after messages and attributes are in
// place, so kiv_class and kiv_new never hand out a half-built class; a failed class_new leaves it
// null and a later call tries again.
void kiv_initclass(void)
{
    if (s_class)
        return;
    kivclass *c =
        class_new("kiv", kiv::as_method(kiv_new), nullptr, long(sizeof(t_kivobject)), nullptr, 0);
    if (!c)
        return;

    kiv_addmessages(c, bind_nameandpassword);
    kiv_initsupportinfo();

    using T = t_kivobject;
    // Built without the attr helper, which would drop the setter of a single value.
    object *active =
        attr_offset_new("activewindow", gensym("object"), kUserReadOnly, nullptr,
                        kiv::as_method(kiv_attr_setactivewindow), long(offsetof(T, activewindow)));
    if (active) {
        class_addattr(c, active);
        class_attr_addattr_parse(c, "activewindow", "invisible", gensym("long"), 0, "1");
    }
    attr(c, "activenonfloatingwindow", "object", kUserReadOnly,
         offsetof(T, activenonfloatingwindow));
    attr(c, "fontpanelfontname", "symbol", kUserReadOnly, offsetof(T, fontpanelfontname), "Arial");
    attr(c, "fontpanelfontsize", "float32", kUserReadOnly, offsetof(T, fontpanelfontsize), "12");
    attr(c, "fontpanelfontface", "char", kUserReadOnly, offsetof(T, fontpanelfontface), "0");
    // Four doubles in one attribute: red, green, blue, alpha. The default is opaque black, and the
    // setter from the graphics layer takes the place of the plain array store.
    attr(c, "fontpanelfontcolor", "float64", kUserReadOnly, offsetof(T, fontpanelfontcolor),
         "0. 0. 0. 1.", 4, kiv::as_method(jgraphics_attr_setrgba));
    class_attr_addattr_parse(c, "fontpanelfontcolor", "paint", gensym("long"), 0, "1");
    attr(c, "quitting", "char", kUserReadOnly, offsetof(T, quitting), "0");
    attr(c, "eventinterval", "long", 0, offsetof(T, eventinterval));
    attr(c, "mixerlatency", "float64", 0, offsetof(T, mixerlatency));
    attr(c, "mixerramptime", "float64", 0, offsetof(T, mixerramptime));
    attr(c, "mixerparallel", "char", 0, offsetof(T, mixerparallel));
    attr(c, "mixerasyncmode", "char", 0, offsetof(T, mixerasyncmode));
    attr(c, "mixergbitmode", "char", 0, offsetof(T, mixergbitmode));
    attr(c, "openkivzip", "char", 0, offsetof(T, openkivzip));
    attr(c, "scrollbarmode", "char", 0, offsetof(T, scrollbarmode));
    attr(c, "isruntime", "char", 0, offsetof(T, isruntime));
    attr(c, "islib", "char", 0, offsetof(T, islib));
    attr(c, "kivurlproxy", "symbol", 0, offsetof(T, kivurlproxy));
    attr(c, "locked", "long", 0, offsetof(T, locked));

    // Gets the class as an argument because kiv_class still answers null at this point.
    preferences_kivclass(c);
    class_register(gensym("nobox"), c);
    s_class = c;
    vortildummy_initclass();

    g_kiv_hooks.ouchstring = ouchstring_text;
    // The lambda captures nothing, so it converts to the plain function pointer the hook holds; it
    // gives the result the hook's void pointer type.
    g_kiv_hooks.quittask_install = [](method fn, void *arg) -> void * {
        return quittask_install(fn, arg);
    };
    g_kiv_hooks.kivapplication_quitting = quitting_hook;
    g_kiv_hooks.kiv_overdrive = kiv_overdrive;
    g_kiv_hooks.kiv_lockoverdrive = kiv_lockoverdrive;
    g_kiv_hooks.kiv_unlockoverdrive = kiv_unlockoverdrive;
    g_kiv_hooks.sysqelem_setthrottle = sysqelem_throttle;
    kiv_legacy_install();
}

} // extern "C"
