// The built-in preference keys of the application object's class.
#include "files/prefkeys.h"
#include "files/reveal.h"

#include <cstring>
#include <string>

#include "files/preferences.h"
#include "files/preferences_internal.h"
#include "files/prefsfolder.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

extern "C" {
// These flags are themselves the stored values of the on/off keys: preferences_kivclass binds each
// one, by address, to its Option row, so reading a key and reading the flag give the same byte.
// The initial values here are what the program runs with until a preference is restored or
// changed. Keys without a flag go through the get and set functions further down, which keep the
// value in a hook's service, in the scheduler, in another attribute or in a file-level variable. A
// new flag needs a row in the table, or no key will reach it.
char g_kiv_overdrive = 0;
char g_kiv_autofixwidth = 1;
char g_kiv_segpatchcords = 0;
char g_kiv_assistance = 1;
char g_kiv_autoconnectusesmouseposition = 0;
char g_kiv_patchingmechanics = 1;
char g_kiv_kivatstartup = 1;
char g_kiv_filebrowseratstartup = 0;
char g_kiv_helpinlockedpatchers = 0;
char g_kiv_autoboxedit_patching = 0;
char g_kiv_selecttextonclick_patching = 0;
char g_kiv_probeenable = 0;
char g_kiv_disableschedstop = 0;
char g_kiv_startuptour = 1;
char g_kiv_autocompletionspace = 1;
char g_kiv_imprint_setdefaults = 0;
char g_kiv_checkforupdates = 1;
char g_kiv_restorewindows = 1;
char g_kiv_showpatcherstyle = 0;
char g_kiv_prioritizepatchlines = 0;
char g_kiv_savesingletons = 1;
}

namespace {

// The window refresh period the drawing layer is given (ms): 30 frames a
// second.
constexpr double kDefaultRefreshRate = 33.333333;
// The longest folder text handed to the project service (a path buffer).
constexpr size_t kFolderMax = 2048;
// The Preferences window's size and its name column.
constexpr double kWindowWidth = 640;
// Written to the third and fourth slots of the inspector's rectangle by inspector_rect, after the
// width.
constexpr double kWindowHeight = 360;
// Sent to the inspector as "name_width" by inspector_customize; it takes 336 of the 640 units of
// window width, leaving 304 for the rest.
constexpr long kNameWidth = 336;

// The quotes are part of the text. This is the one category name in the table with spaces in it;
// the others are single words and carry no quotes.
constexpr const char *kFilesAndFolders = "\"Files and Folders\"";

// Kept here because refreshrate_get answers from this copy instead of asking the drawing layer.
// refreshrate_set must therefore update it before passing the value on.
double g_refreshrate = kDefaultRefreshRate;
// Null until the key is first set; crashrecovery_get answers "Ask" in that state.
symbol *g_crashrecovery = nullptr;

// Symbols are interned, so equal text gives the same pointer. The comparisons with == in this code
// depend on that.
symbol *sym(const char *s)
{
    return gensym(s);
}

// Null while no object of the preferences class is bound to "kiv", so callers have to check the
// result.
object *app()
{
    return kiv::files::preferences_appobject();
}

// Answers one atom by the getter convention.
kiv_err answer(long *ac, atom **av, const atom &value)
{
    // Both pointers are needed, since the count and the atoms are read as well as written.
    if (!ac || !av)
        return -1;
    // A caller that brings its own atoms has a nonzero count and a non-null pointer, and its first
    // atom is overwritten: a count of 4 comes back as 1. With either of them zero, one atom is
    // allocated and the caller owns it. A stale pointer paired with a zero count is replaced, not
    // freed, so callers must set both before the call.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        // On failure the count is left as it was and the pointer is null, so only the return value
        // tells the caller that nothing was answered.
        if (!*av)
            return -1;
    }
    *ac = 1;
    **av = value;
    return 0;
}

// The typed helpers build the atom on the stack and let answer copy it, so the allocation rule
// lives in one place.
kiv_err answer_long(long *ac, atom **av, long v)
{
    atom a;
    atom_setlong(&a, v);
    return answer(ac, av, a);
}

kiv_err answer_float(long *ac, atom **av, double v)
{
    atom a;
    atom_setfloat(&a, v);
    return answer(ac, av, a);
}

// A null symbol is replaced before it is stored, so a service with nothing to report does not put
// a null pointer into an A_SYM atom.
kiv_err answer_sym(long *ac, atom **av, symbol *s)
{
    atom a;
    atom_setsym(&a, s ? s : sym(""));
    return answer(ac, av, a);
}

// Restored values are untyped: setters take only what they can use.
bool is_number(long ac, const atom *av)
{
    // The count is tested before the pointer and the pointer before the type, so an empty or null
    // value is refused without reading av[0]. Only the first atom is looked at; further ones are
    // ignored.
    return ac >= 1 && av && (av[0].type == A_LONG || av[0].type == A_FLOAT);
}

// The scheduler's throttles count the clocks or queue elements of one
// pass: a pass that runs none never runs anything again (not even the
// quit), so, as with the "kiv" messages, only a count of one or more is
// taken.
bool is_count(long ac, const atom *av)
{
    // Refusing values below one also keeps -1 away from the throttle functions, where the getters
    // use it to ask for the current value. A restored 0 or -1 thus fails with an error and leaves
    // the throttle as it was.
    return is_number(ac, av) && atom_getlong(av) >= 1;
}

// Guards each setter that reads av[0].value.sym: on a number atom that union member would not be a
// valid pointer.
bool is_symbol(long ac, const atom *av)
{
    return ac >= 1 && av && av[0].type == A_SYM;
}

// Accessors receive their attribute as a plain object. Its name is what lets one get/set pair
// serve several keys, as in forward_target and device_folder.
symbol *name_of(object *attr)
{
    return attr_getname(reinterpret_cast<_attr *>(attr));
}

// Self-storing keys check the value against their type before storing.
kiv_err stored_set(object *owner, object *attr, long ac, atom *av)
{
    // The declared type decides which check applies: "videoengine" is a "symbol" and refuses
    // numbers, while "export_dpi" and "wiggletime" are "long" and refuse symbols. A self-storing
    // key of a new type falls under the number check unless its type is exactly "symbol".
    symbol *type = attr_gettype(reinterpret_cast<_attr *>(attr));
    const bool wants_symbol = type == sym("symbol");
    if (wants_symbol ? !is_symbol(ac, av) : !is_number(ac, av))
        return -1;
    // The count is passed as 1 whatever came in, so extra atoms are dropped. attribute_method_set
    // does the storing, which is why these keys have no getter here.
    return attribute_method_set(owner, reinterpret_cast<_attr *>(attr), 1, av);
}

// ---- keys with owners ----

kiv_err overdrive_notify(object *, long value)
{
    // The flag alone reaches only code that reads it; the hook carries the new value to the
    // service that has to switch over.
    g_kiv_hooks.kiv_overdrive(value);
    return 0;
}

kiv_err checkforupdates_notify(object *, long)
{
    return 0;
}

kiv_err nativetext_get(object *, object *, long *ac, atom **av)
{
    // Any nonzero answer from the drawing layer is shown as 1, to suit the "onoff" style of the
    // key.
    return answer_long(ac, av, g_kiv_hooks.jgraphics_getnativetext() ? 1 : 0);
}

kiv_err nativetext_set(object *, object *, long ac, atom *av)
{
    if (!is_number(ac, av))
        return -1;
    // The value is reduced to true or false first, so 5 turns the setting on just as 1 does.
    g_kiv_hooks.jgraphics_setnativetext(atom_getlong(av) != 0);
    return 0;
}

// No copy is kept here: both directions go to the drawing layer, so a reading shows its current
// limit.
kiv_err subpixel_get(object *, object *, long *ac, atom **av)
{
    return answer_float(ac, av, g_kiv_hooks.jgraphics_getmaxsubpixelheight());
}

kiv_err subpixel_set(object *, object *, long ac, atom *av)
{
    if (!is_number(ac, av))
        return -1;
    g_kiv_hooks.jgraphics_setmaxsubpixelheight(atom_getfloat(av));
    return 0;
}

kiv_err refreshrate_get(object *, object *, long *ac, atom **av)
{
    return answer_float(ac, av, g_refreshrate);
}

kiv_err refreshrate_set(object *, object *, long ac, atom *av)
{
    // A value that is not a number is not an error here, unlike in the other number setters. The
    // period kept so far is sent to the drawing layer again, so after any call the layer has the
    // value that refreshrate_get answers. Before any valid set that is kDefaultRefreshRate.
    if (is_number(ac, av))
        g_refreshrate = atom_getfloat(av);
    g_kiv_hooks.jgraphics_setrefreshrate(g_refreshrate);
    return 0;
}

// Read from the timer itself, so an interval changed by other code shows up in the preference too.
kiv_err interval_get(object *, object *, long *ac, atom **av)
{
    return answer_float(ac, av, systimer_getinterval());
}

kiv_err interval_set(object *, object *, long ac, atom *av)
{
    if (!is_number(ac, av))
        return -1;
    systimer_setinterval(atom_getfloat(av));
    return 0;
}

// The key and the attribute it stands for are on the same object under different names:
// "seteventinterval" is the preference, "eventinterval" the attribute that holds the value.
kiv_err eventinterval_get(object *owner, object *, long *ac, atom **av)
{
    return answer_long(ac, av, static_cast<long>(object_attr_getlong(owner, sym("eventinterval"))));
}

kiv_err eventinterval_set(object *owner, object *, long ac, atom *av)
{
    if (!is_number(ac, av))
        return -1;
    long v = static_cast<long>(atom_getlong(av));
    // Low values are raised, not refused: 0 and -20 both become 1, and the call goes on to set the
    // attribute. The throttle setters differ in that they return an error.
    if (v < 1)
        v = 1;
    return object_attr_setlong(owner, sym("eventinterval"), v);
}

kiv_err slop_get(object *, object *, long *ac, atom **av)
{
    // The negative argument asks for the slop without setting one; the answer is the return value.
    // The null pointer declines the old value.
    return answer_float(ac, av, sched_setslop(nullptr, -1));
}

kiv_err slop_set(object *, object *, long ac, atom *av)
{
    if (!is_number(ac, av))
        return -1;
    // Receives the previous slop, which is not used afterwards.
    double old = 0;
    sched_setslop(&old, atom_getfloat(av));
    return 0;
}

kiv_err pollthrottle_get(object *, object *, long *ac, atom **av)
{
    // Asks with -1, as slop_get does, though here the value is the first argument and the optional
    // pointer the second.
    return answer_long(ac, av, sched_setpollthrottle(-1, nullptr));
}

kiv_err pollthrottle_set(object *, object *, long ac, atom *av)
{
    if (!is_count(ac, av))
        return -1;
    // is_count has already ruled out values below one, so this call is a real set and not a query.
    sched_setpollthrottle(static_cast<long>(atom_getlong(av)), nullptr);
    return 0;
}

kiv_err queuethrottle_get(object *, object *, long *ac, atom **av)
{
    return answer_long(ac, av, sched_setqueuethrottle(-1, nullptr));
}

kiv_err queuethrottle_set(object *, object *, long ac, atom *av)
{
    if (!is_count(ac, av))
        return -1;
    sched_setqueuethrottle(static_cast<long>(atom_getlong(av)), nullptr);
    return 0;
}

kiv_err sysqelemthrottle_get(object *, object *, long *ac, atom **av)
{
    // The redraw queue is reached through a hook, and the same function serves for reading with -1
    // and for setting.
    return answer_long(ac, av, g_kiv_hooks.sysqelem_setthrottle(-1));
}

kiv_err sysqelemthrottle_set(object *, object *, long ac, atom *av)
{
    if (!is_count(ac, av))
        return -1;
    g_kiv_hooks.sysqelem_setthrottle(static_cast<long>(atom_getlong(av)));
    return 0;
}

// Keys 26 to 29 and 32: attributes of the application object by name.
struct Forward {
    const char *key;
    const char *target;
};
// The rows must match the keys that use forward_get and forward_set in the table of
// preferences_kivclass. A key given those accessors without a row here can be neither read nor
// set, since both return -1.
constexpr Forward kForwards[] = {
    {"setmixergbitmode", "mixergbitmode"}, {"setmixerlatency", "mixerlatency"},
    {"setmixerramptime", "mixerramptime"}, {"setmixerparallel", "mixerparallel"},
    {"setscrollbarmode", "scrollbarmode"},
};

symbol *forward_target(object *attr)
{
    symbol *name = name_of(attr);
    // Compares interned symbols, so a match is a pointer test. For the attribute "setmixerlatency"
    // the second row matches and the result is the symbol "mixerlatency".
    for (const Forward &f : kForwards) {
        if (name == sym(f.key))
            return sym(f.target);
    }
    return nullptr;
}

kiv_err forward_get(object *owner, object *attr, long *ac, atom **av)
{
    symbol *target = forward_target(attr);
    if (!target)
        return -1;
    // The caller's count and pointer go straight through, so the target attribute answers them and
    // its result code is returned unchanged.
    return object_attr_getvalueof(owner, target, ac, av);
}

kiv_err forward_set(object *owner, object *attr, long ac, atom *av)
{
    symbol *target = forward_target(attr);
    // Restored values can be of any type, so the number check is made here, before the target
    // attribute sees the value.
    if (!target || !is_number(ac, av))
        return -1;
    return object_attr_setvalueof(owner, target, 1, av);
}

// Gives 0 for "defaultprojectsfolder" and 1 for any other name. The two folder keys share their
// accessors, and this number tells the project service which folder is meant; a third key on these
// accessors would be taken for the device folder.
long device_folder(object *attr)
{
    return name_of(attr) != sym("defaultprojectsfolder");
}

kiv_err projectfolder_get(object *, object *attr, long *ac, atom **av)
{
    return answer_sym(ac, av, g_kiv_hooks.project_getdefaultfolder(device_folder(attr)));
}

kiv_err projectfolder_set(object *, object *attr, long ac, atom *av)
{
    if (!is_symbol(ac, av))
        return -1;
    // The text is cut to at most 2048 characters before it is passed on, so a longer restored path
    // is shortened, not refused. The copy is needed because the symbol's own text is shared and
    // must not be altered.
    const std::string folder = std::string(av[0].value.sym->name).substr(0, kFolderMax);
    g_kiv_hooks.project_setdefaultfolder(device_folder(attr), folder.c_str());
    return 0;
}

kiv_err urlproxy_get(object *, object *, long *ac, atom **av)
{
    // The name is copied so it can be cut to kFolderMax and interned again. A name within the
    // limit gives back the same symbol.
    const std::string proxy = g_kiv_hooks.kivurlproxy_get()->name;
    return answer_sym(ac, av, gensym(proxy.substr(0, kFolderMax).c_str()));
}

kiv_err urlproxy_set(object *owner, object *, long ac, atom *av)
{
    // No atoms at all is a valid call here, unlike in the other symbol setters. Only a value that
    // is present and not a symbol is refused.
    if (ac >= 1 && !is_symbol(ac, av))
        return -1;
    symbol *proxy = ac >= 1 ? av[0].value.sym : sym("");
    // The attribute is set only when the application object has one, but the hook is called in
    // either case, so the service gets the proxy even without the attribute.
    if (object_attr_get(owner, sym("kivurlproxy")))
        object_attr_setsym(owner, sym("kivurlproxy"), proxy);
    g_kiv_hooks.kivurlproxy_set(proxy);
    return 0;
}

kiv_err crashrecovery_get(object *, object *, long *ac, atom **av)
{
    return answer_sym(ac, av, g_crashrecovery ? g_crashrecovery : sym("Ask"));
}

kiv_err crashrecovery_set(object *, object *, long ac, atom *av)
{
    if (!is_symbol(ac, av))
        return -1;
    g_crashrecovery = av[0].value.sym;
    // Only "Never" disables recovery. "Ask" and "Always" both leave it enabled as far as this hook
    // is told; the difference between them stays in g_crashrecovery. The test is by symbol
    // identity, so the text must match exactly, including case.
    g_kiv_hooks.crashrecovery_setdisabled(g_crashrecovery == sym("Never"));
    return 0;
}

kiv_err template_get(object *, object *, long *ac, atom **av)
{
    // The template service keeps its defaults by name; this key reads and sets the one named
    // "box".
    return answer_sym(ac, av, g_kiv_hooks.templates_getdefault(sym("box")));
}

kiv_err template_set(object *, object *, long ac, atom *av)
{
    if (!is_symbol(ac, av))
        return -1;
    g_kiv_hooks.templates_setdefault(sym("box"), av[0].value.sym);
    return 0;
}

// The choices of "default_template": the template files present now.
kiv_err template_enumvals_get(object *, object *, long *ac, atom **av)
{
    long count = 0;
    symbol **names = nullptr;
    // The list is fetched before the arguments are checked, so each way out from here has to free
    // the array. The entries are symbols and are not freed.
    g_kiv_hooks.templates_getlist(&count, &names);
    if (!ac || !av) {
        if (names)
            sysmem_freeptr(names);
        return -1;
    }
    *ac = 0;
    *av = nullptr;
    // With no templates, or when the allocation fails, the answer stays at a count of 0 and a null
    // pointer and the call still succeeds, so the choices are simply empty. Otherwise the caller
    // owns the new array. Atoms the caller brought along are not reused, in contrast to answer.
    if (count > 0 && names) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom) * count));
        if (*av) {
            for (long i = 0; i < count; i++)
                atom_setsym(&(*av)[i], names[i]);
            *ac = count;
        }
    }
    if (names)
        sysmem_freeptr(names);
    return 0;
}

// ---- the table ----

enum class Kind { Option, Typed };

// A row of the key table. Its kind decides which of the two define calls is made and so which
// fields are read; the fields of the other kind are left null.
struct Key {
    Kind kind;
    const char *name;
    const char *type;      // typed keys
    const char *label;
    const char *category;
    const char *style;     // typed keys; options are "onoff"
    // Passed on unchanged to the define call for both kinds.
    long flags;
    char *flag;            // options
    method notifier;       // options
    method get;            // typed keys: null with stored_set for self-storing
    method set;
};

// The overloads are told apart by signature: a getter takes pointers to the count and the atoms, a
// setter takes them by value. A function of another shape does not compile in the table, which
// matters because the method type itself no longer carries the signature.
method m(kiv_err (*fn)(object *, object *, long *, atom **))
{
    return kiv::as_method(fn);
}

method m(kiv_err (*fn)(object *, object *, long, atom *))
{
    return kiv::as_method(fn);
}

// For notifiers, which get the object and the new value instead of atoms.
method n(kiv_err (*fn)(object *, long))
{
    return kiv::as_method(fn);
}

// The choices are attached to an attribute that exists already, so this has to run after the key
// has been defined. The text is parsed into atoms, which makes spaces the separators.
void enumvals_parse(kivclass *c, const char *key, const char *text)
{
    class_attr_addattr_parse(c, key, "enumvals", sym("atom"), 0, text);
}

void enumvals_translated(kivclass *c, const char *key, std::initializer_list<const char *> items)
{
    std::string text;
    for (const char *item : items) {
        if (!text.empty())
            text += ' ';
        // Quoting comes after translation, because a translated word may contain spaces even where
        // the English one has none. "System Default" has to stay one atom: unquoted, the three
        // scroll bar choices would parse as four.
        text += mayquote(str_tr(item));
    }
    enumvals_parse(c, key, text.c_str());
}

// Like the choices, this marks an attribute of the key, so the key must have been defined first.
void set_basic(kivclass *c, const char *key)
{
    class_attr_addattr_format(c, key, "basic", sym("long"), 0, "l", 1);
}

// Window hooks of the inspector.
void *inspector_rect(object *, double *rect)
{
    // Only the size is written; the first two slots keep what the caller put there. The array must
    // hold at least four doubles.
    if (rect) {
        rect[2] = kWindowWidth;
        rect[3] = kWindowHeight;
    }
    return nullptr;
}

// Works on the inspector window passed as the second argument, not on the application object, and
// does nothing without one.
void *inspector_customize(object *, object *inspector)
{
    if (inspector) {
        object_attr_setlong(inspector, sym("name_width"), kNameWidth);
        object_attr_setlong(inspector, sym("cluelookupattr"), 1);
    }
    return nullptr;
}

void *inspector_title(object *)
{
    return gensym_tr("Preferences");
}

// Goes with the "cluelookupattr" setting made in inspector_customize.
void *inspector_clueclass(object *)
{
    return sym("kiv");
}

// Answers with the names of attributes, not with font values. Each output may be null by itself
// and is then skipped.
void *inspector_fontattr(object *, symbol **name, symbol **size, symbol **face)
{
    if (name)
        *name = sym("default_fontname");
    if (size)
        *size = sym("default_fontsize");
    if (face)
        *face = sym("default_fontface");
    return nullptr;
}

void *inspector_toolbarid(object *)
{
    return sym("preferenceswindow");
}

void *command_enable(object *, symbol *command)
{
    // The answer is a number carried in the pointer result: 1 for "showprefsfolder", 0 for other
    // commands. The cast through intptr_t widens the bool to pointer size first.
    return reinterpret_cast<void *>(static_cast<intptr_t>(command == sym("showprefsfolder")));
}

void *showprefsfolder(object *)
{
    pathid folder = 0;
    // The folder id is used only when the lookup returns 0; otherwise the command ends with
    // nothing shown.
    if (preferences_path(nullptr, 1, &folder) != 0)
        return nullptr;
    workspace_reveal(folder, "");
    return nullptr;
}

// The English text is also the category of many rows in the key table; the inspector gets it
// translated.
void *inspector_getcommontabname(object *)
{
    return gensym_tr("Patching");
}

} // namespace

extern "C" {

void preferences_kivclass(kivclass *c)
{
    if (!c)
        return;
    // The class is remembered before any key is defined. preferences_appobject compares against
    // it, so app() depends on this step.
    kiv::files::preferences_setclass(c);
    const char *F = kFilesAndFolders;
    // Rows are filled by position, and the eleven fields include several neighbouring nulls that
    // the compiler cannot tell apart, so count them when adding a row. Option rows leave type,
    // style, get and set null and name a flag; typed rows leave flag and notifier null and name at
    // least a setter. Keys are defined in the order of the rows.
    const Key keys[] = {
        {Kind::Typed, "export_dpi", "long", "Export Image Resolution (DPI)", "Interface", "enum",
         0, nullptr, nullptr, nullptr, m(stored_set)},
        {Kind::Option, "overdrive", nullptr, "Overdrive", "Scheduler", nullptr, 0,
         &g_kiv_overdrive, n(overdrive_notify), nullptr, nullptr},
        {Kind::Option, "autofixwidth", nullptr, "Auto Fix Width", "Patching", nullptr, 1,
         &g_kiv_autofixwidth, nullptr, nullptr, nullptr},
        {Kind::Option, "segpatchcords", nullptr, "Segmented Patch Cords", "Patching", nullptr, 0,
         &g_kiv_segpatchcords, nullptr, nullptr, nullptr},
        {Kind::Option, "assistance", nullptr, "Assistance Bubbles", "Patching", nullptr, 0,
         &g_kiv_assistance, nullptr, nullptr, nullptr},
        {Kind::Option, "autoconnectusesmouseposition", nullptr, "Autoconnect Positions by Mouse",
         "Patching", nullptr, 0, &g_kiv_autoconnectusesmouseposition, nullptr, nullptr, nullptr},
        {Kind::Option, "patchingmechanics", nullptr, "Enable Patching Mechanics", "Patching",
         nullptr, 0, &g_kiv_patchingmechanics, nullptr, nullptr, nullptr},
        {Kind::Option, "kivatstartup", nullptr, "Kiv Window at Startup", "Windows", nullptr, 1,
         &g_kiv_kivatstartup, nullptr, nullptr, nullptr},
        {Kind::Option, "filebrowseratstartup", nullptr, "File Browser at Startup", "Browser",
         nullptr, 1, &g_kiv_filebrowseratstartup, nullptr, nullptr, nullptr},
        {Kind::Option, "helpinlockedpatchers", nullptr, "Help In Locked Patchers", "Assistance",
         nullptr, 1, &g_kiv_helpinlockedpatchers, nullptr, nullptr, nullptr},
        {Kind::Option, "autoboxedit_patching", nullptr, "Typing Edits Selected Box", "Patching",
         nullptr, 0, &g_kiv_autoboxedit_patching, nullptr, nullptr, nullptr},
        {Kind::Option, "selecttextonclick_patching", nullptr, "Edit Box Text on Click",
         "Patching", nullptr, 0, &g_kiv_selecttextonclick_patching, nullptr, nullptr, nullptr},
        {Kind::Option, "probeenable", nullptr, "Probing", "Debugging", nullptr, 1,
         &g_kiv_probeenable, nullptr, nullptr, nullptr},
        {Kind::Option, "disableschedstop", nullptr, "Disable Scheduler Stopping", "Debugging",
         nullptr, 1, &g_kiv_disableschedstop, nullptr, nullptr, nullptr},
        {Kind::Option, "startuptour", nullptr, "Show Tour on Startup", "Interface", nullptr, 1,
         &g_kiv_startuptour, nullptr, nullptr, nullptr},
        {Kind::Typed, "nativetextrendering", "char", "Native Text Rendering", "Font", "onoff", 1,
         nullptr, nullptr, m(nativetext_get), m(nativetext_set)},
        {Kind::Typed, "maxcharheightforsubpixelantialiasing", "float32",
         "Max Font Size for Native Subpixel Antialiasing", "Font", nullptr, 1, nullptr, nullptr,
         m(subpixel_get), m(subpixel_set)},
        {Kind::Typed, "refreshrate", "float64", "Refresh Rate (ms)", "Scheduler", nullptr, 0,
         nullptr, nullptr, m(refreshrate_get), m(refreshrate_set)},
        {Kind::Option, "autocompletionspace", nullptr, "Space Bar Accepts Autocompletion",
         "Interface", nullptr, 0, &g_kiv_autocompletionspace, nullptr, nullptr, nullptr},
        {Kind::Typed, "setinterval", "float64", "Scheduler Interval (ms)", "Scheduler", nullptr,
         0, nullptr, nullptr, m(interval_get), m(interval_set)},
        {Kind::Typed, "seteventinterval", "long", "Event Interval (ms)", "Scheduler", nullptr, 0,
         nullptr, nullptr, m(eventinterval_get), m(eventinterval_set)},
        {Kind::Typed, "setslop", "float64", "Scheduler Slop (ms)", "Scheduler", nullptr, 0,
         nullptr, nullptr, m(slop_get), m(slop_set)},
        {Kind::Typed, "setpollthrottle", "long", "Poll Throttle", "Scheduler", nullptr, 0,
         nullptr, nullptr, m(pollthrottle_get), m(pollthrottle_set)},
        {Kind::Typed, "setqueuethrottle", "long", "Queue Throttle", "Scheduler", nullptr, 0,
         nullptr, nullptr, m(queuethrottle_get), m(queuethrottle_set)},
        {Kind::Typed, "setsysqelemthrottle", "long", "Redraw Queue Throttle", "Scheduler",
         nullptr, 0, nullptr, nullptr, m(sysqelemthrottle_get), m(sysqelemthrottle_set)},
        {Kind::Typed, "setmixergbitmode", "long", "Enable Mixer Crossfade (Adds Latency)",
         "Mixer", "enumindex", 0, nullptr, nullptr, m(forward_get), m(forward_set)},
        {Kind::Typed, "setmixerlatency", "float64", "Mixer Crossfade Latency", "Mixer", nullptr,
         0, nullptr, nullptr, m(forward_get), m(forward_set)},
        {Kind::Typed, "setmixerramptime", "float64", "Mixer Crossfade Ramp Time", "Mixer",
         nullptr, 0, nullptr, nullptr, m(forward_get), m(forward_set)},
        {Kind::Typed, "setmixerparallel", "long", "Enable Mixer Parallel Processing", "Mixer",
         "onoff", 0, nullptr, nullptr, m(forward_get), m(forward_set)},
        {Kind::Typed, "defaultprojectsfolder", "symbol", "Default Folder for Projects", F,
         "filefolder", 0, nullptr, nullptr, m(projectfolder_get), m(projectfolder_set)},
        {Kind::Typed, "defaultk4qdevicesfolder", "symbol",
         "Default Folder for Kiv for Quil Device Projects", F, "filefolder", 0, nullptr, nullptr,
         m(projectfolder_get), m(projectfolder_set)},
        {Kind::Typed, "setscrollbarmode", "long", "Show Scroll Bars", "Interface", "enumindex", 0,
         nullptr, nullptr, m(forward_get), m(forward_set)},
        {Kind::Option, "imprint_setdefaults", nullptr, "Import Patches Using Default Values", F,
         nullptr, 0, &g_kiv_imprint_setdefaults, nullptr, nullptr, nullptr},
        {Kind::Typed, "kivurlproxyname", "symbol", "URL Proxy", F, nullptr, 0, nullptr, nullptr,
         m(urlproxy_get), m(urlproxy_set)},
        {Kind::Option, "checkforupdates", nullptr, "Check for updates automatically",
         "Interface", nullptr, 0, &g_kiv_checkforupdates, n(checkforupdates_notify), nullptr,
         nullptr},
        {Kind::Option, "restorewindows", nullptr, "Restore Windows on Launch", "Interface",
         nullptr, 0, &g_kiv_restorewindows, nullptr, nullptr, nullptr},
        {Kind::Typed, "crashrecovery", "symbol", "Recover Edits After Crash", "Interface", "enum",
         0, nullptr, nullptr, m(crashrecovery_get), m(crashrecovery_set)},
        {Kind::Typed, "videoengine", "symbol", "Video Engine", "Vortil", "enum", 0, nullptr,
         nullptr, nullptr, m(stored_set)},
        {Kind::Typed, "wiggletime", "long", "Patch Cord Wiggle Time (ms)", "Patching", nullptr, 0,
         nullptr, nullptr, nullptr, m(stored_set)},
        {Kind::Typed, "default_template", "symbol", "Default Patcher Template", F, "enum", 0,
         nullptr, nullptr, m(template_get), m(template_set)},
        {Kind::Option, "showpatcherstyle", nullptr, "Show Patcher Style", "Patching", nullptr, 1,
         &g_kiv_showpatcherstyle, nullptr, nullptr, nullptr},
        {Kind::Option, "prioritizepatchlines", nullptr, "Prioritize Patch Cords", "Patching",
         nullptr, 0, &g_kiv_prioritizepatchlines, nullptr, nullptr, nullptr},
        {Kind::Option, "savesingletons", nullptr, "Add Patchers to Search Path on Save", F,
         nullptr, 0, &g_kiv_savesingletons, nullptr, nullptr, nullptr},
    };
    // The two define calls take their arguments in different orders, and neither follows the
    // struct: typed keys pass style before category and the flags last, while options pass flag,
    // notifier and then flags.
    for (const Key &k : keys) {
        if (k.kind == Kind::Option)
            preferences_class_defineoption(c, k.name, k.label, k.category, k.flag, k.notifier,
                                           k.flags);
        else
            preferences_class_define(c, k.name, k.type, k.label, k.style, k.category, 0, k.get,
                                     k.set, k.flags);
    }
    // From here on the defined keys are refined, which is why it follows the loop. The choices for
    // "crashrecovery" and "videoengine" are not translated, since the chosen word is the stored
    // value: crashrecovery_set compares it with "Never". The "enumindex" keys store a number, so
    // their choices can be shown in the user's language.
    enumvals_parse(c, "export_dpi", "72 96 150 300");
    enumvals_translated(c, "setmixergbitmode", {"Off", "On", "Auto"});
    enumvals_translated(c, "setscrollbarmode", {"Dynamically", "Always", "System Default"});
    enumvals_parse(c, "crashrecovery", "Ask Always Never");
    enumvals_parse(c, "videoengine", "qt holvex avf");
    for (const char *key : {"setmixergbitmode", "setmixerparallel", "setscrollbarmode",
                            "default_template"})
        set_basic(c, key);
    // The template choices are asked for each time they are shown.
    class_attr_addattr_parse(c, "default_template", "enumvals", sym("atom"), 0, "");
    // The "enumvals" attribute had to be created just above so that it can be found here.
    // Replacing its getter makes template_enumvals_get supply the choices on each read, whatever
    // text it was created with.
    if (object *enumvals = class_attr_attr_get(c, sym("default_template"), sym("enumvals")))
        attr_setmethod(reinterpret_cast<_attr *>(enumvals), sym("get"), m(template_enumvals_get));

    // These methods exchange raw pointers such as double * and symbol **, so they are added as
    // A_CANT and not with atom argument types. The names are what the inspector looks up on the
    // object, and each must keep the exact signature its caller uses.
    class_addmethod(c, kiv::as_method(inspector_rect), "inspector_rect", A_CANT, 0);
    class_addmethod(c, kiv::as_method(inspector_customize), "inspector_customize", A_CANT, 0);
    class_addmethod(c, kiv::as_method(inspector_title), "inspector_title", A_CANT, 0);
    class_addmethod(c, kiv::as_method(inspector_clueclass), "inspector_clueclass", A_CANT, 0);
    class_addmethod(c, kiv::as_method(inspector_fontattr), "inspector_fontattr", A_CANT, 0);
    class_addmethod(c, kiv::as_method(inspector_toolbarid), "inspector_toolbarid", A_CANT, 0);
    class_addmethod(c, kiv::as_method(command_enable), "command_enable", A_CANT, 0);
    class_addmethod(c, kiv::as_method(showprefsfolder), "showprefsfolder", A_CANT, 0);
    class_addmethod(c, kiv::as_method(inspector_getcommontabname), "inspector_getcommontabname",
                    A_CANT, 0);
}

void preferences_defaults(void)
{
    object *x = app();
    if (!x)
        return;
    // The defaults are set through the attributes, so the object has to exist with its class set
    // up. The values fit the choices declared for the keys: 72 is in the "export_dpi" list and
    // "avf" in the "videoengine" list. Other keys are not touched, so this is not a full reset.
    object_attr_setlong(x, sym("export_dpi"), 72);
    object_attr_setlong(x, sym("wiggletime"), 350);
    object_attr_setlong(x, sym("autocompletionspace"), 1);
    object_attr_setsym(x, sym("videoengine"), sym("avf"));
}

symbol *preferences_getdefaultfontname(void)
{
    return sym("Arial");
}

double preferences_getdefaultfontsize(void)
{
    return 12.0;
}

symbol *preferences_getsystemfontname_style(long bold, long italic)
{
    // Filled on the first call and kept from then on; C++ makes the initialization of a local
    // static run once even when several threads arrive together.
    static symbol *const names[4] = {gensym("Lato Regular"), gensym("Lato Heavy"),
                                     gensym("Lato Italic"), gensym("Lato Heavy Italic")};
    // Bold adds 1 and italic adds 2, so the order of the names matters: (1, 0) gives index 1, (0,
    // 1) gives 2 and (1, 1) gives 3. A flag such as 2 or -1 adds nothing, so the index stays
    // within 0 to 3 for any input.
    return names[(bold == 1 ? 1 : 0) + (italic == 1 ? 2 : 0)];
}

symbol *preferences_getsystemfontname(void)
{
    return preferences_getsystemfontname_style(0, 0);
}

void preferences_checkvideoengineqt(void)
{
}

} // extern "C"
