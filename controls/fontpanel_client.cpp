// Windows that are font-panel clients (text editors): their font
// attributes and the commands that show and hide the font panel.
#include "controls/fontpanel_internal.h"

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// Gives a window class the attributes and commands through which the font panel reaches its font.
// The class is set up once, then fontpanel_clientwindow_new gives a new window its own values from
// kOwnValues. On show, the window's "fonttarget" answer goes to the shared panel before the panel
// appears. A font change made by the window goes into its attributes first and then, where needed,
// to the panel as a refresh.
symbol *sym(const char *s)
{
    return gensym(s);
}

bool answer_room(long *ac, atom **av, long n)
{
    char alloc = 0;
    return ac && av && atom_alloc_array(n, ac, av, &alloc) == 0;
}

kiv_err get_self(object *x, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setobj(*av, x);
    return 0;
}

kiv_err get_one(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setlong(*av, 1);
    return 0;
}

long enable_always(object *, symbol *)
{
    return 1;
}

// The font values every window keeps for itself: a class-wide value
// would give every editor the font set last on any of them.
struct OwnValue {
    const char *name;
    const char *type;
    const char *initial;
};
// Read twice: the class setup takes the names and types, and fontpanel_clientwindow_new parses the
// initial text for one window. The text may hold several values, as the four numbers of
// "fontcolor" do.
const OwnValue kOwnValues[] = {
    {"fontname", "symbol", "\"\""},
    {"fontface", "char", "0"},
    {"fontsize", "float64", "12"},
    {"fontcolor", "float64", "0 0 0 1"},
    {"fontpanel_isfixedwidth", "char", "0"},
};

} // namespace

extern "C" {

void fontpanel_clientwindow_initclass(kivclass *c, long)
{
    if (!c)
        return;
    constexpr long kNotSettable = 2;
    class_addattr(c, attribute_new("fonttarget", sym("object"), kNotSettable, kiv::as_method(get_self), nullptr));
    for (const OwnValue &v : kOwnValues)
        class_addattr(c, attribute_new(v.name, sym(v.type), 0, nullptr, nullptr));
    class_addattr(c, attribute_new("fontpanel_isclientwindow", sym("char"), kNotSettable, kiv::as_method(get_one),
                                   nullptr));
    class_addcommand(c, kiv::as_method(fontpanel_clientwindow_show), kiv::as_method(enable_always), nullptr,
                     "showfontpanel");
    class_addcommand(c, kiv::as_method(fontpanel_clientwindow_hide), kiv::as_method(enable_always), nullptr,
                     "hidefontpanel");
}

// Has to run before the font attributes of a new window are set, as jed_new does ahead of
// fontpanel_clientwindow_setfontinfo.
void fontpanel_clientwindow_new(object *window)
{
    if (!window)
        return;
    for (const OwnValue &v : kOwnValues)
        object_addattr_parse(window, v.name, sym(v.type), 0, v.initial);
}

long fontpanel_clientwindow_show(object *window, symbol *, long, atom *, atom *rv)
{
    object *panel = fontpanel_getinstance();
    if (panel && window) {
        long ac = 0;
        atom *av = nullptr;
        // With av null going in, the answer comes in an array that this function has to free,
        // which it does once fontpanel_set has returned.
        object_attr_getvalueof(window, sym("fonttarget"), &ac, &av);
        fontpanel_set(panel, ac, av, window);
        if (av)
            sysmem_freeptr(av);
        fontpanel_show(panel);
    }
    if (rv)
        atom_setlong(rv, 1);
    return 1;
}

// The window asking is ignored: the one shared panel is hidden, whichever window its targets
// belong to.
long fontpanel_clientwindow_hide(object *, symbol *, long, atom *, atom *rv)
{
    fontpanel_hide(fontpanel_getinstance());
    if (rv)
        atom_setlong(rv, 1);
    return 1;
}

void fontpanel_clientwindow_setfontinfo(object *window, symbol *name, long face, double size)
{
    if (!window)
        return;
    // Name, size and face are stored before the panel is looked at, so a refresh finds the
    // complete new font.
    object_attr_setsym(window, sym("fontname"), name ? name : sym(""));
    object_attr_setfloat(window, sym("fontsize"), size);
    object_attr_setlong(window, sym("fontface"), face);
    object *panel = fontpanel_getinstance();
    object **targets = nullptr;
    const long n = fontpanel_gettargets(panel, &targets);
    // With two targets n is 2 and the panel is not refreshed, even when this window is one of
    // them.
    if (n == 1 && targets[0] == window)
        fontpanel_refresh(panel);
    if (targets)
        sysmem_freeptr(targets);
}

// A null window leaves the outputs untouched, so callers preset them, as jed_fontinfochanged does.
// Outputs that are not wanted may be null.
void fontpanel_clientwindow_getfontinfo(object *window, symbol **name, double *size, long *face)
{
    if (!window)
        return;
    if (name)
        *name = object_attr_getsym(window, sym("fontname"));
    if (size)
        *size = object_attr_getfloat(window, sym("fontsize"));
    if (face)
        *face = long(object_attr_getlong(window, sym("fontface")));
}

} // extern "C"
