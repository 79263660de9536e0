// The defaults object as the Object Defaults window sees it: the
// inspector's window hooks, settings files saved and loaded by name,
// resetting every default and writing a class's definitions.
#include "files/defaults.h"
#include "files/defaults_internal.h"

#include "data/atomarray.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "files/path_internal.h"
#include "files/preferences.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/direct_methods.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kiv::files {

namespace {

// The window's size and the width of its name column.
constexpr double kWindowWidth = 500, kWindowHeight = 400;
constexpr long kNameWidth = 240;
constexpr long kTabHeight = 30;
constexpr double kWindowGrey = 0.9;

// Interned symbols are equal exactly when their pointers are, which is why the code below can
// compare and look up names without touching their text.
symbol *sym(const char *s)
{
    return gensym(s);
}

void *inspector_title(object *)
{
    return gensym_tr("Object Defaults");
}

// Fills the caller's buffer with red, green, blue, alpha: 0.9, 0.9, 0.9, 1, an opaque light grey.
// The answer travels through the buffer, so the return value carries nothing, and a null buffer is
// simply skipped.
void *inspector_color(object *, double *rgba)
{
    if (rgba) {
        rgba[0] = rgba[1] = rgba[2] = kWindowGrey;
        rgba[3] = 1;
    }
    return nullptr;
}

// Writes the last two of the four numbers, 500 and 400, and leaves rect[0] and rect[1] as the
// caller had them: the size is set here, the position is not.
void *inspector_rect(object *, double *rect)
{
    if (rect) {
        rect[2] = kWindowWidth;
        rect[3] = kWindowHeight;
    }
    return nullptr;
}

void *inspector_clueclass(object *)
{
    return sym("defaults");
}

void *inspector_tabheight(object *)
{
    // The height itself travels in the pointer-sized return value: the caller must read it back as
    // an integer and never follow it as an address.
    return reinterpret_cast<void *>(intptr_t(kTabHeight));
}

void *inspector_tabextras(object *)
{
    // The tab colour repeats kWindowGrey as text, so a change of the window's grey has to be made
    // in both places to keep tab and window alike.
    return sym("@scrollmode 1 @tabcolor 0.9 0.9 0.9 1.");
}

void *inspector_toolbarid(object *)
{
    return sym("defaultswindow");
}

void *inspector_customize(object *, object *inspector)
{
    if (inspector)
        object_attr_setlong(inspector, sym("name_width"), kNameWidth);
    return nullptr;
}

void *inspector_getcommontabname(object *)
{
    return gensym_tr("Patcher");
}

// The common tab's filter: the attributes of the category "Patcher".
long commontab_filter(object *, object *attr)
{
    // An attribute without a category is turned away before its value is read, so it never counts
    // as common.
    if (!attr || !object_attr_get(attr, sym("category")))
        return 0;
    // Compares symbol pointers, so the category must hold the translated symbol, the same one
    // inspector_getcommontabname returns. A category stored untranslated would stop matching as
    // soon as the translation differs from "Patcher".
    return object_attr_getsym(attr, sym("category")) == gensym_tr("Patcher");
}

// Hands out the filter function itself rather than a result; whoever receives it must call it with
// the two object arguments commontab_filter takes, since the cast drops its signature.
void *inspector_getcommontabfiltermethod(object *)
{
    return reinterpret_cast<void *>(kiv::as_method(commontab_filter));
}

void *command_enable(object *, symbol *)
{
    return reinterpret_cast<void *>(intptr_t(1));
}

// A settings name names one file in the settings folder: anything that
// would reach another folder is refused before a file name is made.
bool settings_name_ok(symbol *name)
{
    // A null name is refused as well and reported as an empty one, so callers may use name->name
    // freely once this returns true.
    if (name && is_single_component(name->name))
        return true;
    error("defaults: bad settings name %s", name ? name->name : "");
    return false;
}

// Expects a name that has passed settings_name_ok, as it does no check of its own. "dark" gives
// "dark.kivdefaults".
std::string settings_file(symbol *name)
{
    return std::string(name->name) + ".kivdefaults";
}

// Collects up to two folders, the user's before the application's, and stops at the first one from
// which the file is restored. A user's file therefore hides a shipped one of the same name, while
// a failed restore falls through to the next folder.
void *defaults_loadskin(object *x, symbol *name)
{
    if (!x || !settings_name_ok(name))
        return nullptr;
    const std::string file = settings_file(name);
    std::vector<pathid> folders;
    pathid folder = 0;
    // Loading passes false for create: looking for settings must not leave an empty folder behind.
    if (defaults_userfolder(DEFAULTS_SETTINGS_FOLDER, false, &folder) == 0)
        folders.push_back(folder);
    if (path_sysnameinpath(DEFAULTS_SETTINGS_FOLDER, &folder) == 0 && folder)
        folders.push_back(folder);
    for (pathid f : folders)
        if (preferences_restore(x, file.c_str(), sym("defaults"), f, nullptr, nullptr) == 0)
            break;
    return nullptr;
}

// The folder is settled before the dialog opens, so the user is not asked for a name that could
// not be saved anywhere. A cancelled dialog or a refused name ends the command with nothing
// written.
void *defaults_saveskin(object *x)
{
    if (!x)
        return nullptr;
    pathid folder = 0;
    if (defaults_userfolder(DEFAULTS_SETTINGS_FOLDER, true, &folder) != 0)
        return nullptr;
    char *text = nullptr;
    if (!g_kiv_hooks.jdialog_showtext(str_tr("Settings Filename"), "untitled", nullptr, &text) ||
        !text)
        return nullptr;
    symbol *name = gensym(text);
    // The dialog's text belongs to this function; from here on the name lives in the symbol alone.
    sysmem_freeptr(text);
    if (!settings_name_ok(name))
        return nullptr;
    preferences_savefile(x, sym("defaults"), settings_file(name).c_str(), folder,
                         PREFERENCES_SAVE_ALL);
    // The "loadskin" menu lists the settings files: it gets the new one.
    if (object *app = static_cast<object *>(sym("kiv")->thing))
        object_method(app, sym("refreshmenu"), sym("loadskin"));
    return nullptr;
}

// Walks the object's attributes and sets each one that has an entry in the class's prototype
// dictionary, where the first values are kept under the same names. Attributes without an entry
// are passed over, and without a prototype dictionary nothing changes.
void *defaults_defaultdefaults(object *x)
{
    if (!x)
        return nullptr;
    _dictionary *proto = dictionary_prototypefromclass(object_class(x));
    long count = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &count, &names);
    for (long i = 0; i < count && proto; i++) {
        atom_long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(proto, names[i], &n, &av) != 0 || !av)
            continue;
        // The dictionary's atoms may go with a replaced entry: set a copy.
        std::vector<atom> value(av, av + n);
        object_attr_setvalueof(x, names[i], long(value.size()), value.data());
    }
    if (names)
        sysmem_freeptr(names);
    return nullptr;
}

// Builds one entry of the "definitions" array for a class attribute. Null means the attribute has
// no "defaultname" or no value for it, and the caller skips it; otherwise the caller owns the new
// dictionary.
_dictionary *definition_of(kivclass *c, symbol *attrname)
{
    object *attr = class_attr_get(c, attrname);
    object *defaultname = attr ? object_attr_get(attr, sym("defaultname")) : nullptr;
    if (!defaultname)
        return nullptr;
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(attr, sym("defaultname"), &ac, &av);
    // A buffer may come back with a count of 0, so it is freed here even though there is no value
    // to use.
    if (!av || ac <= 0) {
        if (av)
            sysmem_freeptr(av);
        return nullptr;
    }
    _dictionary *d = dictionary_new();
    if (!d) {
        sysmem_freeptr(av);
        return nullptr;
    }
    // The atom count picks the form: a single number is stored as that number, a four-atom colour
    // as an array of four.
    defaults_putvalue(d, sym("default"), ac, av);
    sysmem_freeptr(av);
    dictionary_appendsym(d, sym("class"), c->name);
    dictionary_appendsym(d, sym("attr"), attrname);
    // Both keys are optional: a missing or empty label or style is left out instead of being
    // written as an empty string.
    for (const char *key : {"label", "style"}) {
        if (!object_attr_get(attr, sym(key)))
            continue;
        if (symbol *s = object_attr_getsym(attr, sym(key)); s && s->name[0])
            dictionary_appendsym(d, sym(key), s);
    }
    if (object_attr_get(attr, sym("enumvals"))) {
        long ec = 0;
        atom *ev = nullptr;
        object_attr_getvalueof(attr, sym("enumvals"), &ec, &ev);
        if (ev && ec > 0)
            dictionary_appendatomarray(d, sym("enumvals"), &atomarray_new(ec, ev)->ob);
        if (ev)
            sysmem_freeptr(ev);
    }
    return d;
}

// Gathers a definition for each attribute that has a default and writes them as one file to the
// user's definitions folder. Until the array takes them over, the dictionaries belong to this
// function, and each exit after their creation has to account for them.
void *defaults_dumpclass(object *x, symbol *classname, symbol *name_space)
{
    if (!x || !classname)
        return nullptr;
    // The second argument of the message is optional and arrives empty when it is left out, which
    // selects the "box" namespace.
    if (!name_space || !name_space->name[0])
        name_space = sym("box");
    kivclass *c = class_findbyname(name_space, classname);
    if (!c) {
        error("defaults dump: unknown class %s", classname->name);
        return nullptr;
    }
    pathid folder = 0;
    if (defaults_userfolder(DEFAULTS_DEFINITIONS_FOLDER, true, &folder) != 0) {
        error("defaults dump: no default-definitions folder");
        return nullptr;
    }
    long count = 0;
    symbol **names = nullptr;
    if (c->attributes)
        hashtab_getkeys(c->attributes, &count, &names);
    // The table's order is its hashing's: by name the file reads the same
    // on every run.
    std::vector<symbol *> sorted(names, names + (names ? count : 0));
    if (names)
        sysmem_freeptr(names);
    // Compares the text, not the symbol pointers, whose order may change between runs. The order
    // is by byte, so "Zoom" comes before "align".
    std::sort(sorted.begin(), sorted.end(),
              [](symbol *a, symbol *b) { return std::string(a->name) < b->name; });
    std::vector<atom> items;
    for (symbol *attrname : sorted) {
        if (_dictionary *d = definition_of(c, attrname)) {
            atom a;
            atom_setobj(&a, d);
            items.push_back(a);
        }
    }
    // A class without any defaults writes no file, and one from an earlier dump stays as it is.
    if (items.empty())
        return nullptr;
    _dictionary *file = dictionary_new();
    _atomarray *array = atomarray_new(long(items.size()), items.data());
    if (!file || !array) {
        // The array does not own the dictionaries yet, so they are freed one by one before the
        // array itself.
        for (atom &a : items)
            object_free(a.value.obj);
        if (file)
            object_free(&file->ob);
        if (array)
            object_free(&array->ob);
        return nullptr;
    }
    // Hands the dictionaries to the array, so that freeing the file dictionary at the end releases
    // the whole tree. This has to stay below the failure exit above, which would otherwise free
    // them twice.
    atomarray_flags(array, ATOMARRAY_FLAG_OWNS);
    dictionary_appendatomarray(file, sym("definitions"), &array->ob);
    const std::string filename = std::string(classname->name) + ".kivdefines";
    // The writer posts "error %d writing %s" itself when it fails.
    dictionary_write(file, filename.c_str(), folder);
    object_free(&file->ob);
    return nullptr;
}

} // namespace

// The hooks go in as direct methods and the four settings messages as typed ones, whose arguments
// are checked against the listed types. The casts erase the signatures, so a function's parameters
// must be kept in step with its entry by hand.
void defaults_addwindowmethods(kivclass *c)
{
    static const kiv::direct_method kHooks[] = {
        {"inspector_title", kiv::as_method(inspector_title)},
        {"inspector_color", kiv::as_method(inspector_color)},
        {"inspector_rect", kiv::as_method(inspector_rect)},
        {"inspector_clueclass", kiv::as_method(inspector_clueclass)},
        {"inspector_tabheight", kiv::as_method(inspector_tabheight)},
        {"inspector_tabextras", kiv::as_method(inspector_tabextras)},
        {"inspector_toolbarid", kiv::as_method(inspector_toolbarid)},
        {"inspector_customize", kiv::as_method(inspector_customize)},
        {"inspector_getcommontabname", kiv::as_method(inspector_getcommontabname)},
        {"inspector_getcommontabfiltermethod", kiv::as_method(inspector_getcommontabfiltermethod)},
        {"command_enable", kiv::as_method(command_enable)},
    };
    kiv::class_adddirectmethods(c, kHooks);
    class_addmethod(c, kiv::as_method(defaults_loadskin), "loadskin", A_SYM, 0);
    class_addmethod(c, kiv::as_method(defaults_saveskin), "saveskin", 0);
    class_addmethod(c, kiv::as_method(defaults_defaultdefaults), "defaultdefaults", 0);
    // A_SYM makes the class name compulsory, A_DEFSYM lets the namespace be omitted.
    class_addmethod(c, kiv::as_method(defaults_dumpclass), "dumpclass", A_SYM, A_DEFSYM, 0);
}

} // namespace kiv::files
