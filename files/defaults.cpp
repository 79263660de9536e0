// Object defaults: the defaults object, its attributes, definitions and
// registrations, changes reaching objects, local defaults and the table
// of per-patcher values.
#include "files/defaults.h"
#include "files/defaults_internal.h"

#include "data/atomarray.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/path.h"
#include "files/packages.h"
#include "files/pathname.h"
#include "files/path_internal.h"
#include "files/preferences.h"
#include "files/preferences_internal.h"
#include "files/prefsfolder.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "platform/linuxfs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace kiv::files {

namespace {

// Holds the standard values of object attributes. Each default is itself an attribute of a
// defaults object and carries its value, label, style and choices as attributes of its own.
// Startup makes defaults from definition files and then applies the stored preferences; classes
// register theirs and fill in what a definition left open. A new value is announced through its
// owner before it is stored, and shutdown saves when the global object has changed. Lookups prefer
// a local defaults object over the global one. Per-patcher values live in a separate table.
kivclass *s_class = nullptr;
object *s_instance = nullptr;
// Raised by default_set for the global object or set through defaults_set_changed. Shutdown writes
// the preferences only when it is up.
bool s_changed = false;
_dictionary *s_restored = nullptr; // the file's dictionary, kept until shutdown

// The per-patcher values: name -> (patcher, or -1 for the global entry) ->
// atoms.
std::map<symbol *, std::map<object *, std::vector<atom>>> *s_patcherdefaults = nullptr;

symbol *sym(const char *s)
{
    return gensym(s);
}

symbol *empty()
{
    return gensym("");
}

// Frees the atoms that an attribute getter allocated when the scope ends. Copying is forbidden
// because two owners would free the same memory.
struct Atoms {
    long ac = 0;
    atom *av = nullptr;
    Atoms() = default;
    Atoms(const Atoms &) = delete;
    Atoms &operator=(const Atoms &) = delete;
    ~Atoms()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

// A value given as one object atom holding an atom array stands for the
// array's atoms.
std::vector<atom> value_atoms(long ac, const atom *av)
{
    // The array's atoms are copied into the vector, so the result does not depend on the array
    // afterwards. A null pointer gives an empty vector whatever the count says.
    if (ac == 1 && av && av[0].type == A_OBJ && av[0].value.obj &&
        object_classname_compare(static_cast<object *>(av[0].value.obj), sym("atomarray"))) {
        long n = 0;
        atom *items = nullptr;
        atomarray_getatoms(reinterpret_cast<_atomarray *>(av[0].value.obj), &n, &items);
        return std::vector<atom>(items, items + (items ? n : 0));
    }
    return std::vector<atom>(av, av + (av ? ac : 0));
}

// Joins the two names with an underscore: "jpatcher" and "bgcolor" give "jpatcher_bgcolor".
// Definitions, registrations and lookups all build the name here, which is how they meet on the
// same default.
symbol *default_name(symbol *classname, symbol *attrname)
{
    std::string s = classname ? classname->name : "";
    s += '_';
    s += attrname ? attrname->name : "";
    return gensym(s.c_str());
}

symbol *category_of(symbol *classname)
{
    if (classname == sym("jpatcher"))
        return gensym_tr("Patcher");
    return classname ? classname : empty();
}

// The prototype of the defaults class itself, not of the class a default describes. It is null
// until defaults_getinstance has made the class.
_dictionary *prototype()
{
    return s_class ? dictionary_prototypefromclass(s_class) : nullptr;
}

// Stores the value under the default's full name in the prototype. default_set does not come here,
// so a later change of a default leaves the recorded value as it was.
void record_first_value(symbol *name, const std::vector<atom> &value)
{
    if (_dictionary *proto = prototype())
        defaults_putvalue(proto, name, long(value.size()), value.data());
}

// The first call for a name adds the attribute and later calls set it, so callers need not know
// which case they are in. A null value is stored as the empty symbol.
void set_symattr(object *attr, const char *name, symbol *value)
{
    atom a;
    atom_setsym(&a, value ? value : empty());
    if (object_attr_get(attr, sym(name)))
        object_attr_setvalueof(attr, sym(name), 1, &a);
    else
        object_addattr_atoms(attr, name, sym("symbol"), 0, 1, &a);
}

void set_atomsattr(object *attr, const char *name, const std::vector<atom> &value)
{
    if (object_attr_get(attr, sym(name)))
        object_attr_setvalueof(attr, sym(name), long(value.size()),
                               const_cast<atom *>(value.data()));
    else
        object_addattr_atoms(attr, name, sym("atom"), 0, long(value.size()),
                             const_cast<atom *>(value.data()));
}

// The answer is not null even for a missing attribute, which lets callers test name[0] directly.
symbol *getsymattr(object *attr, const char *name)
{
    if (!attr || !object_attr_get(attr, sym(name)))
        return empty();
    symbol *s = object_attr_getsym(attr, sym(name));
    return s ? s : empty();
}

// Returns a copy; the atoms the getter allocated are freed with v on return. A missing attribute
// and one without atoms both give an empty vector.
std::vector<atom> getatomsattr(object *attr, const char *name)
{
    Atoms v;
    if (attr && object_attr_get(attr, sym(name)))
        object_attr_getvalueof(attr, sym(name), &v.ac, &v.av);
    return std::vector<atom>(v.av, v.av + (v.av ? v.ac : 0));
}

void set_category(object *attr, symbol *category)
{
    set_symattr(attr, "category", category);
    // The category is compared in its translated form, because category_of and the callers pass it
    // on already translated.
    if (category == gensym_tr("Patcher")) {
        atom one;
        atom_setlong(&one, 1);
        set_atomsattr(attr, "category_first", {one});
    }
}

// ---- the default's accessors ----

kiv_err default_get(object *, object *attr, long *ac, atom **av)
{
    if (!object_attr_get(attr, sym("value")))
        return KIV_ERR_GENERIC;
    return object_attr_getvalueof(attr, sym("value"), ac, av);
}

kiv_err default_set(object *owner, object *attr, long ac, atom *av)
{
    // Both values are copied before the notification, since the record points into these vectors.
    // The pointers are good only while object_notify runs, so a listener that needs the atoms
    // later must copy them.
    const std::vector<atom> value = value_atoms(ac, av);
    std::vector<atom> old = getatomsattr(attr, "value");
    defaults_change record{owner,
                           long(old.size()),
                           old.data(),
                           getsymattr(attr, "attrname"),
                           getsymattr(attr, "classname"),
                           long(value.size()),
                           const_cast<atom *>(value.data()),
                           attr_getname(reinterpret_cast<_attr *>(attr))};
    // Sent before the new value is stored: a listener that reads the default now still gets the
    // old value and must take the new one from the record.
    object_notify(owner, sym("defaultvaluechanged"), &record);
    set_atomsattr(attr, "value", value);
    // A change in a local defaults object does not raise the flag, because shutdown saves the
    // global object alone.
    if (owner && owner == s_instance)
        s_changed = true;
    return KIV_ERR_NONE;
}

// ---- definitions and registrations ----

// The attribute of the class named by the default, or null.
object *class_attribute(symbol *classname, symbol *attrname)
{
    // Box classes are searched first, so a box class wins over a nobox class of the same name.
    kivclass *c = class_findbyname(sym("box"), classname);
    if (!c)
        c = class_findbyname(sym("nobox"), classname);
    return c ? class_attr_get(c, attrname) : nullptr;
}

// Puts the class name behind the label: "Color" of class "dial" becomes "Color (dial)". Without a
// label the attribute's own name takes its place, as in "bgcolor (dial)". classattr must not be
// null here, as its name is read.
symbol *class_label(object *classattr, symbol *classname)
{
    symbol *label = getsymattr(classattr, "label");
    std::string s = label->name[0] ? label->name : attr_getname(reinterpret_cast<_attr *>(classattr))->name;
    s += " (";
    s += classname->name;
    s += ')';
    return gensym(s.c_str());
}

// A definition read from a file meets the default of the same name that a
// class registered (or an earlier definition made): its value replaces the
// default's when the atom counts agree, its label and choices are taken
// when it has them; style and category stay the class's.
void merge_definition(object *existing, symbol *classname, symbol *attrname, symbol *label,
                      const std::vector<atom> &enumvals, const std::vector<atom> &value)
{
    symbol *name = attr_getname(reinterpret_cast<_attr *>(existing));
    // With a class value of four atoms, a definition of four replaces it and one of three is
    // ignored. The prototype is updated along with the value, so the definition's value becomes
    // the recorded first value.
    if (getatomsattr(existing, "value").size() == value.size()) {
        set_atomsattr(existing, "value", value);
        record_first_value(name, value);
    }
    if (label && label->name[0])
        set_symattr(existing, "label", gensym_tr(label->name));
    else if (object *classattr = class_attribute(classname, attrname))
        set_symattr(existing, "label", class_label(classattr, classname));
    if (!enumvals.empty())
        set_atomsattr(existing, "enumvals", enumvals);
}

void define_from_element(object *x, _dictionary *element)
{
    symbol *classname = nullptr, *attrname = nullptr;
    // An element without both names cannot be given a default name and is skipped without a
    // message. The other entries are optional: label and style start as the empty symbol, the
    // value and choices as empty vectors.
    if (dictionary_getsym(element, sym("class"), &classname) != 0 || !classname ||
        dictionary_getsym(element, sym("attr"), &attrname) != 0 || !attrname)
        return;
    symbol *label = empty(), *style = empty();
    dictionary_getsym(element, sym("label"), &label);
    dictionary_getsym(element, sym("style"), &style);
    atom_long n = 0;
    atom *av = nullptr;
    std::vector<atom> value, enumvals;
    if (dictionary_getatoms(element, sym("default"), &n, &av) == 0 && av)
        value.assign(av, av + n);
    n = 0;
    av = nullptr;
    if (dictionary_getatoms(element, sym("enumvals"), &n, &av) == 0 && av)
        enumvals.assign(av, av + n);
    if (object *existing = object_attr_get(x, default_name(classname, attrname))) {
        merge_definition(existing, classname, attrname, label, enumvals, value);
        return;
    }
    // The empty category makes defaults_define derive one from the class name.
    object *attr = defaults_define(classname, attrname, label ? label : empty(),
                                   style ? style : empty(), empty(), long(enumvals.size()),
                                   enumvals.data(), long(value.size()), value.data());
    // The new attribute belongs to x once it has been added; if adding fails it is still ours and
    // must be freed.
    if (attr && object_addattr(x, attr) != KIV_ERR_NONE)
        object_free(attr);
}

bool is_definition_candidate(const char *name, filetype type)
{
    if (type == fourcc("JSON"))
        return true;
    const size_t len = std::strlen(name);
    for (const char *suffix : {".kivdefines", ".json"}) {
        const size_t n = std::strlen(suffix);
        // The name must be longer than the suffix, so a file called just ".json" is not taken for
        // its extension. The comparison is case-sensitive.
        if (len > n && std::strcmp(name + len - n, suffix) == 0)
            return true;
    }
    return false;
}

void read_definition_file(object *x, const char *name, pathid folder)
{
    _dictionary *d = nullptr;
    // A file that cannot be used is reported and left out, and the caller's loop goes on with the
    // next one.
    if (dictionary_read(name, folder, &d) != 0 || !d) {
        error("defaults: cannot read the definitions in %s", name);
        return;
    }
    object *array = nullptr;
    if (dictionary_getatomarray(d, sym("definitions"), &array) != 0 || !array ||
        !object_classname_compare(array, sym("atomarray"))) {
        error("defaults: no \"definitions\" array in %s", name);
        object_free(&d->ob);
        return;
    }
    long n = 0;
    atom *items = nullptr;
    atomarray_getatoms(reinterpret_cast<_atomarray *>(array), &n, &items);
    for (long i = 0; i < n && items; i++) {
        // Items that are not objects become null here, and the class check comes before the cast,
        // so a stray number or text in the array is passed over.
        object *o = items[i].type == A_OBJ ? static_cast<object *>(items[i].value.obj) : nullptr;
        if (o && object_classname_compare(o, sym("dictionary")))
            define_from_element(x, reinterpret_cast<_dictionary *>(o));
    }
    // Frees the array and its elements too, so it must come after the loop. The defaults made
    // above hold their own copies of the atoms.
    object_free(&d->ob);
}

void read_definitions_folder(object *x, pathid folder)
{
    folderstate *fs = path_openfolder(folder);
    if (!fs)
        return;
    std::vector<std::string> names;
    char name[KIV_FILENAME_BUFSIZE];
    filetype type = 0;
    // The names are collected before a file is read, because the order is settled by the sort
    // below and name is overwritten by each call.
    while (path_foldernextfile(fs, &type, name, PATH_FOLDER_SNIFF))
        if (type != KIV_FILETYPE_FOLDER && is_definition_candidate(name, type))
            names.push_back(name);
    path_closefolder(fs);
    // Directory order is the file system's: a name order reads the same
    // way on every machine.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        read_definition_file(x, n.c_str(), folder);
}

std::vector<pathid> definition_folders()
{
    // The order sets precedence: application first, then packages, then the user's folder.
    // merge_definition lets a later file replace the value of an earlier one, so the user's
    // definitions have the last word when the atom counts agree.
    std::vector<pathid> folders;
    pathid app = 0;
    if (path_sysnameinpath(DEFAULTS_DEFINITIONS_FOLDER, &app) == 0 && app)
        folders.push_back(app);
    _linklist *list = packages_createsubpathlist(DEFAULTS_DEFINITIONS_FOLDER, 0);
    for (long i = 0; i < long(linklist_getsize(list)); i++)
        folders.push_back(packages_subpathlist_getpath(list, i));
    object_free(list);
    pathid user = 0;
    // Asked without creating it, so looking for definitions leaves no empty folder behind.
    if (defaults_userfolder(DEFAULTS_DEFINITIONS_FOLDER, false, &user) == 0)
        folders.push_back(user);
    // Removes neighbouring repeats, so the folders 3, 3, 5 become 3, 5. The list is not sorted
    // first, as that would destroy the precedence.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

void restore_file()
{
    pathid folder = 0;
    if (preferences_path(nullptr, 0, &folder) != 0)
        return;
    object *filedict = nullptr, *subdict = nullptr;
    // Restoring can set values through default_set, which raises the flag; hence it is saved
    // before the call and put back after it.
    const bool changed = s_changed;
    if (preferences_restore(s_instance, DEFAULTS_FILE, sym("defaults"), folder, &filedict,
                            &subdict) == 0) {
        // The earlier dictionary is released only after a new one has been read, so a failed
        // restore leaves the old one in place.
        if (s_restored)
            object_free(&s_restored->ob);
        s_restored = reinterpret_cast<_dictionary *>(filedict);
    }
    // What the file held is not a change of this session: with nothing
    // else changed the file is not written again at quit.
    s_changed = changed;
}

// ---- messages of "defaults" ----

void *defaults_new()
{
    return object_alloc(s_class);
}

void defaults_free(object *x)
{
    // Other defaults objects share this class, so the global pointer is cleared only when the
    // global object itself goes. The next defaults_getinstance then makes a new one.
    if (x == s_instance)
        s_instance = nullptr;
}

void *defaults_notify(object *, symbol *, symbol *, void *, void *)
{
    return nullptr;
}

// Gives a local defaults object its own copy of one global default. It does nothing for the global
// object itself, for a name x already has or for one the global object lacks. The answer is null
// in every case, success included, so a caller must look the attribute up to learn the outcome.
void *defaults_initnameddefault(object *x, symbol *name)
{
    if (!x || !name || x == s_instance || object_attr_get(x, name))
        return nullptr;
    object *global = s_instance ? object_attr_get(s_instance, name) : nullptr;
    if (!global)
        return nullptr;
    std::vector<atom> value = getatomsattr(global, "value");
    std::vector<atom> enumvals = getatomsattr(global, "enumvals");
    // The label is passed as null because defaults_define would translate it a second time; it is
    // set directly below.
    object *copy = defaults_define(getsymattr(global, "classname"), getsymattr(global, "attrname"),
                                   nullptr, getsymattr(global, "style"),
                                   getsymattr(global, "category"), long(enumvals.size()),
                                   enumvals.data(), long(value.size()), value.data());
    if (!copy)
        return nullptr;
    // The local copy keeps the global label, already translated.
    set_symattr(copy, "label", getsymattr(global, "label"));
    if (object_addattr(x, copy) != KIV_ERR_NONE)
        object_free(copy);
    return nullptr;
}

void *defaults_createoverridenprototype(object *x, kivclass *c)
{
    if (!x || !c)
        return nullptr;
    _dictionary *proto = dictionary_prototypefromclass(c);
    if (!proto)
        return nullptr;
    // The class's own prototype must stay as it is for other users, so the local values go into a
    // clone. The clone is handed to the caller.
    _dictionary *copy = dictionary_clone(proto);
    if (!copy)
        return nullptr;
    long count = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &count, &names);
    for (long i = 0; i < count; i++) {
        object *attr = object_attr_get(x, names[i]);
        // A defaults object can hold defaults of many classes; names are symbols, so comparing
        // addresses picks those of c.
        if (!attr || getsymattr(attr, "classname") != c->name)
            continue;
        symbol *attrname = getsymattr(attr, "attrname");
        std::vector<atom> value = getatomsattr(attr, "value");
        // The key is the bare attribute name, as in the class's prototype: "bgcolor", not
        // "jpatcher_bgcolor".
        defaults_putvalue(copy, attrname, long(value.size()), value.data());
    }
    if (names)
        sysmem_freeptr(names);
    return copy;
}

} // namespace

void defaults_putvalue(_dictionary *d, symbol *key, long ac, const atom *av)
{
    // A single atom is stored as a plain value and any other count as a list, so a count of 1 does
    // not end up as a list of one.
    if (ac == 1 && av)
        dictionary_appendatom(d, key, av);
    else
        dictionary_appendatoms(d, key, ac, av);
}

long defaults_userfolder(const char *name, bool create, short *out)
{
    const std::string data = kiv::platform::data_home();
    if (data.empty() || !out)
        return -1;
    std::string folder =
        data + "/" + PREFERENCES_FOLDER + "/" + name;
    if (create) {
        // The error is not examined here: if the folder could not be made, the lookup below fails
        // and answers -1.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    char file[KIV_FILENAME_BUFSIZE] = {};
    pathid id = 0;
    // A file part left over means the path did not resolve to a folder. *out is written only on
    // success.
    if (path_frompathname(folder.c_str(), &id, file) != 0 || file[0] || !id)
        return -1;
    *out = id;
    return 0;
}

void defaults_set_changed(bool changed)
{
    s_changed = changed;
}

bool defaults_changed()
{
    return s_changed;
}

void defaults_read_definitions(object *x)
{
    for (pathid folder : definition_folders())
        read_definitions_folder(x, folder);
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

object *defaults_getinstance(void)
{
    if (s_instance)
        return s_instance;
    // The class outlives the object: when the instance has been freed, a new one is made from the
    // same class. s_class is set last, after the methods are added and the class is registered.
    if (!s_class) {
        kivclass *c = class_new("defaults", kiv::as_method(defaults_new),
                                kiv::as_method(defaults_free), long(sizeof(object)), nullptr, 0);
        if (!c)
            return nullptr;
        class_addmethod(c, kiv::as_method(defaults_notify), "notify", A_CANT, 0);
        class_addmethod(c, kiv::as_method(defaults_initnameddefault), "initnameddefault", A_CANT,
                        0);
        class_addmethod(c, kiv::as_method(defaults_createoverridenprototype),
                        "createoverridenprototype", A_CANT, 0);
        defaults_addwindowmethods(c);
        class_register(sym("nobox"), c);
        s_class = c;
    }
    auto *x = static_cast<object *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Registration may answer with an object other than the one passed in; from here on that one
    // is used.
    object *registered = object_register(sym("nobox"), symbol_unique(), x);
    if (registered)
        x = registered;
    object_attach_byptr(x, x);
    // default_set and defaults_initnameddefault recognise the global object by this pointer, so it
    // must name the registered object.
    s_instance = x;
    sym("defs")->thing = x;
    return x;
}

void defaults_startup(void)
{
    object *x = defaults_getinstance();
    if (!x)
        return;
    // Definitions come first so that the stored preferences are applied over them and not the
    // other way round.
    defaults_read_definitions(x);
    restore_file();
}

void defaults_shutdown(void)
{
    // Without a change, or without an instance, no file is written. The restored dictionary is
    // released after the save and its pointer cleared, so a second call does not free it again.
    if (s_instance && s_changed) {
        pathid folder = 0;
        if (preferences_path(nullptr, 1, &folder) == 0)
            preferences_savefile(s_instance, sym("defaults"), DEFAULTS_FILE, folder,
                                 PREFERENCES_SAVE_ALL | PREFERENCES_SAVE_NONDEFAULT);
    }
    if (s_restored) {
        object_free(&s_restored->ob);
        s_restored = nullptr;
    }
}

// Builds a default without adding it to an object: the caller owns the result until object_addattr
// succeeds. A null or empty label stays empty, which defaults_register later takes as a sign to
// fill it in.
object *defaults_define(symbol *classname, symbol *attrname, symbol *label, symbol *style,
                        symbol *category, long enumac, atom *enumav, long ac, atom *av)
{
    if (!classname || !attrname)
        return nullptr;
    // The class has to exist before record_first_value runs, since the first value goes into its
    // prototype.
    if (!s_class && !defaults_getinstance())
        return nullptr;
    symbol *name = default_name(classname, attrname);
    object *attr = attribute_new(name->name, sym("atom"), 0, kiv::as_method(default_get),
                                 kiv::as_method(default_set));
    if (!attr)
        return nullptr;
    const std::vector<atom> value = value_atoms(ac, av);
    set_atomsattr(attr, "value", value);
    set_symattr(attr, "label",
                label && label->name[0] ? gensym_tr(label->name) : empty());
    set_symattr(attr, "style", style);
    set_symattr(attr, "classname", classname);
    set_symattr(attr, "attrname", attrname);
    // Left unset when there are no choices, so a later registration can supply the class's own.
    if (enumac > 0 && enumav)
        set_atomsattr(attr, "enumvals", std::vector<atom>(enumav, enumav + enumac));
    set_category(attr, category && category->name[0] ? category : category_of(classname));
    record_first_value(name, value);
    return attr;
}

void defaults_register(kivclass *c, object *classattr)
{
    if (!c || !classattr)
        return;
    object *x = defaults_getinstance();
    if (!x)
        return;
    symbol *attrname = attr_getname(reinterpret_cast<_attr *>(classattr));
    symbol *name = default_name(c->name, attrname);
    atom_long n = 0;
    atom *protoval = nullptr;
    std::vector<atom> value;
    // The default starts from the value in the class's prototype. A missing entry leaves it empty.
    if (dictionary_getatoms(dictionary_prototypefromclass(c), attrname, &n, &protoval) == 0 &&
        protoval)
        value = value_atoms(long(n), protoval);
    // A default that already exists, for instance from a definition file, is completed and not
    // replaced. Its label and choices stay if it has any, while style and category are taken from
    // the class.
    if (object *existing = object_attr_get(x, name)) {
        if (!getsymattr(existing, "label")->name[0])
            set_symattr(existing, "label", class_label(classattr, c->name));
        set_symattr(existing, "style", getsymattr(classattr, "style"));
        set_category(existing, category_of(c->name));
        // The class decides how many atoms a value has: a definition of three for a four-atom
        // attribute gives way to the class's value, while one of four is kept.
        if (getatomsattr(existing, "value").size() != value.size()) {
            set_atomsattr(existing, "value", value);
            record_first_value(name, value);
        }
        if (getatomsattr(existing, "enumvals").empty()) {
            std::vector<atom> enumvals = getatomsattr(classattr, "enumvals");
            if (!enumvals.empty())
                set_atomsattr(existing, "enumvals", enumvals);
        }
        return;
    }
    // The mark stops only the making of a new default; one that a definition has already made was
    // completed above.
    if (object_attr_get(classattr, sym("nodefaultname")) &&
        object_attr_getlong(classattr, sym("nodefaultname")))
        return;
    std::vector<atom> enumvals = getatomsattr(classattr, "enumvals");
    object *attr = defaults_define(c->name, attrname, getsymattr(classattr, "label"),
                                   getsymattr(classattr, "style"), empty(), long(enumvals.size()),
                                   enumvals.data(), long(value.size()), value.data());
    if (attr && object_addattr(x, attr) != KIV_ERR_NONE)
        object_free(attr);
}

// The defaults object that applies to x, with the default named name.
static object *defaults_for(object *x, symbol *name)
{
    object *local = nullptr;
    // The object's own defaults object is tried first, and its patcher's only when it has none.
    if (object_obex_lookup(x, sym("defaults"), &local) != KIV_ERR_NONE || !local) {
        object *patcher = nullptr;
        local = nullptr;
        if (object_obex_lookup(x, sym("#P"), &patcher) == KIV_ERR_NONE && patcher)
            if (object_obex_lookup(patcher, sym("defaults"), &local) != KIV_ERR_NONE)
                local = nullptr;
    }
    // A local object without this default is passed over for the global one. The result can still
    // be null, when there is no global object.
    if (local && object_attr_get(local, name))
        return local;
    return s_instance;
}

// Finds the default that applies to x and hands out a fresh copy of its value. On success the
// caller frees *av with sysmem_freeptr, which *owned confirms; owned may be null. On failure the
// outputs are left alone.
long defaults_attr_getvalueof(object *x, symbol *attrname, long *ac, atom **av, char *owned)
{
    if (!x || !attrname || !ac || !av)
        return -1;
    symbol *name = default_name(object_classname(x), attrname);
    object *defs = defaults_for(x, name);
    object *attr = defs ? object_attr_get(defs, name) : nullptr;
    if (!attr || !object_attr_get(attr, sym("value")))
        return -1;
    long n = 0;
    atom *v = nullptr;
    if (object_attr_getvalueof(attr, sym("value"), &n, &v) != KIV_ERR_NONE) {
        if (v)
            sysmem_freeptr(v);
        return -1;
    }
    *ac = n;
    *av = v;
    if (owned)
        *owned = 1;
    return 0;
}

long defaults_comparevalue(object *x, symbol *attrname)
{
    long dc = 0, vc = 0;
    atom *dv = nullptr, *vv = nullptr;
    char owned = 0;
    if (defaults_attr_getvalueof(x, attrname, &dc, &dv, &owned) != 0)
        return 0;
    // 0 therefore stands for a different value as well as for a missing default or an attribute
    // that cannot be read.
    long same = 0;
    if (object_attr_getvalueof(x, attrname, &vc, &vv) == KIV_ERR_NONE && vv)
        same = atoms_equal(dc, dv, vc, vv);
    if (dv)
        sysmem_freeptr(dv);
    if (vv)
        sysmem_freeptr(vv);
    return same;
}

long defaults_comparecolor(object *x, symbol *attrname, const double *rgba)
{
    long dc = 0;
    atom *dv = nullptr;
    char owned = 0;
    if (!rgba || defaults_attr_getvalueof(x, attrname, &dc, &dv, &owned) != 0)
        return 0;
    // Anything but four atoms is unequal, and the components must match exactly, without
    // tolerance: 0.5 and 0.50001 differ.
    long same = dc == 4;
    for (long i = 0; same && i < 4; i++)
        same = atom_getfloat(dv + i) == rgba[i];
    if (dv)
        sysmem_freeptr(dv);
    return same;
}

void defaults_setdefaultvalue(object *x, const defaults_change *record)
{
    if (!x || !record || !record->attrname)
        return;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(x, record->attrname, &ac, &av) != KIV_ERR_NONE) {
        if (av)
            sysmem_freeptr(av);
        return;
    }
    // Only an object still at the old default follows the change. When a default goes from 12 to
    // 14, an object at 12 becomes 14 and one set to 18 keeps its value.
    const bool same = atoms_equal(ac, av, record->oldac, record->oldav);
    if (av)
        sysmem_freeptr(av);
    if (same)
        object_attr_setvalueof(x, record->attrname, record->newac, record->newav);
}

long patcher_setdefault(object *patcher, symbol *name, long ac, atom *av)
{
    if (!name)
        return -1;
    // Made on first use; until then lookups and removals answer -1. A second value for the same
    // name and patcher replaces the first.
    if (!s_patcherdefaults)
        s_patcherdefaults = new std::map<symbol *, std::map<object *, std::vector<atom>>>;
    (*s_patcherdefaults)[name][patcher] = std::vector<atom>(av, av + (av ? ac : 0));
    return 0;
}

long patcher_getdefault(object *patcher, symbol *name, long *ac, atom *dst)
{
    if (!s_patcherdefaults || !name)
        return -1;
    auto table = s_patcherdefaults->find(name);
    if (table == s_patcherdefaults->end())
        return -1;
    auto *global = reinterpret_cast<object *>(intptr_t(-1));
    const std::vector<atom> *found = nullptr;
    // An enclosing chain longer than this is a loop, not a real nesting.
    constexpr int kMaxDepth = 4096;
    object *p = patcher;
    // Climbs from the patcher through its parents, so the nearest value wins: a value set on the
    // outer patcher serves the inner one unless that has its own. The -1 marker is tested before
    // the call because it is no real object.
    for (int depth = 0; p && p != global && depth < kMaxDepth && !found; depth++) {
        auto at = table->second.find(p);
        if (at != table->second.end())
            found = &at->second;
        else
            p = static_cast<object *>(object_method(p, sym("parentpatcher")));
    }
    if (!found) {
        auto at = table->second.find(global);
        if (at == table->second.end())
            return -1;
        found = &at->second;
    }
    // Both outputs are optional, so a caller can ask for the count with a null dst first. dst must
    // have room for the whole value, as no size is checked.
    if (ac)
        *ac = long(found->size());
    if (dst && !found->empty())
        std::memcpy(dst, found->data(), found->size() * sizeof(atom));
    return 0;
}

long patcher_removedefault(object *patcher, symbol *name)
{
    if (!s_patcherdefaults || !name)
        return -1;
    auto table = s_patcherdefaults->find(name);
    // erase answers 0 when this patcher has no entry of its own; a value inherited from a parent
    // does not count, and the answer is -1.
    if (table == s_patcherdefaults->end() || !table->second.erase(patcher))
        return -1;
    if (table->second.empty())
        s_patcherdefaults->erase(table);
    return 0;
}

} // extern "C"
