// The preferences store: run-time declarations, the restore and save of
// the preferences file, the watcher that saves after changes, clients,
// and the simple-preferences dictionary.
#include "files/preferences.h"
#include "files/preferences_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/classdict.h"
#include "data/dictionary.h"
#include "data/dictionary_internal.h"
#include "files/pathname.h"
#include "files/prefkeys.h"
#include "files/prefsfolder.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/commonsyms.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"
#include "platform/linuxfs.h"

namespace {

// Keys of older versions that are dropped by not restoring them.
constexpr const char *kObsoleteKeys[] = {"fallback_fontname", "objectpalette_bgcolor",
                                         "setmixerasyncmode", "politeautocompletion"};

// Appended to the name of a preferences file that could not be restored;
// later ones get "-2", "-3"... after it. The bound only keeps a folder full
// of such files from being searched without end.
constexpr const char *kUnreadableSuffix = ".unreadable";
// Counts the plain suffix as the first name, so the last one tried ends in ".unreadable-1000".
constexpr int kUnreadableNamesMax = 1000;

// Borrowed pointer set through preferences_setclass. The run-time declarations answer null while
// it is null, and restore_key compares against it to recognise the application object.
kivclass *g_class = nullptr;
_dictionary *g_filedict = nullptr; // owns g_subdict
_dictionary *g_subdict = nullptr;
// Created by the first preferences_addclient and deleted only by preferences_reset. A shutdown
// keeps the list, so clients stay registered for a later start-up.
std::vector<preferences_client_fn> *g_clients = nullptr;

// Shared by both watcher classes, which differ only in their notify method and queue function. The
// object header must stay the first member, because watcher pointers are cast to and from object
// pointers.
struct watcher {
    object ob;
    // Set by the notify method. The write happens later in the queue function, never inside the
    // notification.
    kiv_qelem *q;
};
// Made at the first start-up and kept after the watcher is freed, so that a second start-up does
// not register the class again.
kivclass *g_watcherclass = nullptr;
watcher *g_watcher = nullptr;

_dictionary *g_simple = nullptr;
kivclass *g_simplewatcherclass = nullptr;
watcher *g_simplewatcher = nullptr;

symbol *sym(const char *s)
{
    return gensym(s);
}

bool is_obsolete(symbol *key)
{
    for (const char *name : kObsoleteKeys) {
        if (std::strcmp(key->name, name) == 0)
            return true;
    }
    return false;
}

// The attribute-attribute as an integer, 0 when absent.
long attrattr_long(kivclass *c, symbol *name, const char *attrattr)
{
    long ac = 0;
    atom *av = nullptr;
    long value = 0;
    // A zero count and a null pointer ask the call to allocate the atoms, so they are freed here
    // whatever the outcome.
    if (class_attr_attr_getvalueof(c, name, sym(attrattr), &ac, &av) == 0 && ac > 0 && av)
        value = atom_getlong(av);
    if (av)
        sysmem_freeptr(av);
    return value;
}

// The address kept in an attribute's "optionpointer" or "notifier".
void *attrattr_pointer(kivclass *c, symbol *name, const char *attrattr)
{
    long ac = 0;
    atom *av = nullptr;
    void *p = nullptr;
    // Counterpart of class_attr_addattr_pointer, which stores the address as an object atom. The
    // type test keeps an attribute-attribute of another type from being used as an address.
    if (class_attr_attr_getvalueof(c, name, sym(attrattr), &ac, &av) == 0 && ac > 0 && av &&
        av[0].type == A_OBJ)
        p = av[0].value.obj;
    if (av)
        sysmem_freeptr(av);
    return p;
}

kivclass *class_of(object *x)
{
    return x ? object_class(x) : nullptr;
}

// ---- on/off keys ----

using notifier_fn = void (*)(object *attr, long value);

// Getter shared by all on/off keys. It holds no state of its own: the attribute's name leads to
// the class's "optionpointer", and that to the flag byte. A key without a flag reads as 0.
kiv_err option_get(object *owner, object *attr, long *ac, atom **av)
{
    kivclass *c = class_of(owner);
    symbol *name = attr_getname(reinterpret_cast<_attr *>(attr));
    auto *flag = static_cast<char *>(attrattr_pointer(c, name, "optionpointer"));
    if (!ac || !av)
        return -1;
    // An atom array brought by the caller is reused when both its count and its pointer are set.
    // Otherwise one atom is allocated here, and the caller frees it.
    if (!*ac || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av)
            return -1;
    }
    *ac = 1;
    atom_setlong(*av, flag ? *flag : 0);
    return 0;
}

// Setter shared by all on/off keys. Only the low byte is kept: 1 stores 1, 257 (0x101) also stores
// 1, and 256 stores 0, which reads as off.
kiv_err option_set(object *owner, object *attr, long ac, atom *av)
{
    // Restored values are untyped: only a number is taken.
    if (ac < 1 || !av || (av[0].type != A_LONG && av[0].type != A_FLOAT))
        return -1;
    kivclass *c = class_of(owner);
    symbol *name = attr_getname(reinterpret_cast<_attr *>(attr));
    auto *flag = static_cast<char *>(attrattr_pointer(c, name, "optionpointer"));
    if (!flag)
        return -1;
    *flag = static_cast<char>(atom_getlong(av) & 0xff);
    // The flag is stored before the notifier runs, so a notifier that reads the flag itself sees
    // the new value. It is passed the stored byte, not the number that came in.
    if (auto fn = reinterpret_cast<notifier_fn>(attrattr_pointer(c, name, "notifier")))
        fn(attr, *flag);
    return 0;
}

// ---- the watchers ----

void *watcher_new(kivclass *c)
{
    auto *x = reinterpret_cast<watcher *>(object_alloc(c));
    return x;
}

void watcher_free(watcher *x)
{
    if (x->q)
        qelem_free(x->q);
}

void prefs_qfn(watcher *)
{
    preferences_savenow();
}

// Attached to the application object, which is the sender; data is the changed attribute. It only
// marks the queue element, so a burst of changes costs one write, made by prefs_qfn.
void *prefs_notify(watcher *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg != sym("attr_modified") || !data || !sender)
        return nullptr;
    symbol *name = attr_getname(static_cast<_attr *>(data));
    // Keys without "save" would not alter the file, so changing them queues nothing. Keys that
    // restore_key added do carry it and count like declared ones.
    if (object_attr_attr_getlong(static_cast<object *>(sender), name, sym("save")))
        qelem_set(x->q);
    return nullptr;
}

void simple_qfn(watcher *)
{
    simpleprefs_watcher_qfn();
}

// Listens to the hash table inside the dictionary. Only the message for a new entry queues a
// write, so a change inside a nested dictionary passes unseen here.
void *simple_notify(watcher *x, symbol *, symbol *msg, void *, void *)
{
    if (msg == sym("hashtab_entry_new"))
        qelem_set(x->q);
    return nullptr;
}

kivclass *make_watcher_class(const char *name, method notify)
{
    kivclass *c = class_new(name, nullptr, kiv::as_method(watcher_free), long(sizeof(watcher)),
                            nullptr, 0);
    // The notify method must be in place before a watcher is attached, since it is the only way
    // changes reach the queue element.
    class_addmethod(c, notify, "notify", A_CANT, 0);
    // Registers under the same name space that the watchers later use in
    // object_attach_byptr_register.
    class_register(sym("nobox"), c);
    return c;
}

// The watcher is passed as the queue function's argument. Answers null when the object cannot be
// allocated, and callers then run without automatic saving.
watcher *make_watcher(kivclass *c, method qfn)
{
    auto *x = static_cast<watcher *>(watcher_new(c));
    if (x)
        x->q = qelem_new(x, qfn);
    return x;
}

// Sets the attribute from the restored dictionary; a key a class lacks is
// added hidden and saved so that it survives the next save.
void restore_key(object *x, _dictionary *sub, symbol *key)
{
    kivclass *c = class_of(x);
    // On the application object, keys belong to the class, where preferences_define and
    // preferences_defineoption look for them. On other objects an unknown key is added to the
    // object alone, so its class stays unchanged.
    const bool app = c && c == g_class;
    if (app) {
        if (!class_attr_get(c, key)) {
            // The value type is not known yet, so the attribute is untyped and stores its own
            // value. A later run-time declaration finds it through class_attr_get and takes the
            // value over.
            object *attr = attribute_new(key->name, nullptr, 0, nullptr, nullptr);
            if (!attr || class_addattr(c, attr) != 0)
                return;
            class_attr_addattr_format(c, key->name, "save", sym("long"), 0, "l", 1);
            class_attr_addattr_format(c, key->name, "invisible", sym("long"), 0, "l", 1);
        } else if (!attrattr_long(c, key, "save")) {
            return; // the object's own settings are not the file's to change
        }
    } else if (!object_attr_get(x, key)) {
        object *attr = attribute_new(key->name, nullptr, 0, nullptr, nullptr);
        if (!attr || object_addattr(x, attr) != 0)
            return;
        object_attr_addattr_format(x, key->name, "save", sym("long"), 0, "l", 1);
        object_attr_addattr_format(x, key->name, "invisible", sym("long"), 0, "l", 1);
    }
    // The value is set last, when the attribute is sure to exist. For an on/off key that already
    // has its accessors this goes through option_set, so its notifier runs during the restore.
    dictionary_getattribute(sub, key, key, x);
}

// Whether the object's value of the attribute is its class prototype's.
bool equals_prototype(object *x, symbol *name)
{
    _dictionary *proto = dictionary_prototypefromclass(class_of(x));
    atom_long count = 0;
    atom *defaults = nullptr;
    // With no prototype or no default there is nothing to compare with. The answer is then false,
    // which makes preferences_savefile write the value rather than drop it.
    if (!proto || dictionary_getatoms(proto, name, &count, &defaults) != 0)
        return false;
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(x, name, &ac, &av);
    const bool same = kiv::files::atoms_equal(static_cast<long>(count), defaults, ac, av);
    if (av)
        sysmem_freeptr(av);
    return same;
}

// A preferences file that is there but could not be restored (a stray
// character left by a hand edit) would be replaced by the defaults at the
// next save: it is renamed aside first, so that what it held is not lost.
// An earlier file kept aside holds settings of its own: the new one takes
// the first free name after it and never replaces it.
void keep_unreadable(pathid folder)
{
    char file[KIV_PATH_BUFSIZE];
    if (path_toabsolutesystempath(folder, PREFERENCES_FILE, file) != 0)
        return;
    struct stat st;
    // A first run has no file, and the restore fails then too. A file that is absent or empty
    // holds nothing to keep, so it is passed over without a message.
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    // The first pass tries "kivpreferences.kivpref.unreadable", the second the same name with "-2"
    // added, the third with "-3".
    for (int n = 1; n <= kUnreadableNamesMax; n++) {
        std::string suffix = kUnreadableSuffix;
        if (n > 1) {
            suffix += '-';
            suffix += std::to_string(n);
        }
        // Checking for a free name and renaming are one step: a taken name makes the call fail
        // with EEXIST, and the loop moves on to the next number.
        if (kiv::platform::rename_noreplace(file, std::string(file) + suffix) == 0) {
            error("%s could not be read: kept as %s%s, the defaults apply", PREFERENCES_FILE,
                  PREFERENCES_FILE, suffix.c_str());
            return;
        }
        if (errno != EEXIST)
            return; // the folder is not writable: no save will replace the file either
    }
    error("%s could not be read and every name to keep it aside is taken: the defaults apply",
          PREFERENCES_FILE);
}

// Works on a copy because a client that calls preferences_addclient would grow the vector and
// could invalidate the iteration. A client added this way first hears of the next event.
void call_clients(long kind, pathid path)
{
    if (!g_clients)
        return;
    // A client may add clients; call those present now.
    const std::vector<preferences_client_fn> clients = *g_clients;
    for (preferences_client_fn fn : clients)
        fn(kind, path);
}

} // namespace

namespace kiv::files {

// Types must match as well as values, so the integer 1 and the float 1.0 differ. Two empty lists
// are equal, and their pointers are then not read.
bool atoms_equal(long n, const atom *a, long m, const atom *b)
{
    if (n != m)
        return false;
    for (long i = 0; i < n; i++) {
        if (a[i].type != b[i].type)
            return false;
        // Anything that is neither a float nor an integer is compared by address. That is enough
        // for symbols, since gensym answers the same pointer for the same name.
        const bool equal = a[i].type == A_FLOAT  ? a[i].value.real == b[i].value.real
                           : a[i].type == A_LONG ? a[i].value.integer == b[i].value.integer
                                                 : a[i].value.obj == b[i].value.obj;
        if (!equal)
            return false;
    }
    return true;
}

void preferences_setclass(kivclass *c)
{
    g_class = c;
}

// The name "kiv" could be bound to some other object, so the class is checked as well. Null when
// nothing is bound, when no class has been set, or when the classes differ.
object *preferences_appobject()
{
    auto *x = static_cast<object *>(gensym("kiv")->thing);
    if (!x || !g_class || object_class(x) != g_class)
        return nullptr;
    return x;
}

method option_getter()
{
    return kiv::as_method(option_get);
}

method option_setter()
{
    return kiv::as_method(option_set);
}

// Drops the state without writing the file, unlike preferences_shutdown, and also forgets the
// clients. The class pointer and the simple preferences are left as they are.
void preferences_reset()
{
    if (g_watcher)
        object_free(&g_watcher->ob);
    g_watcher = nullptr;
    if (g_filedict)
        object_free(&g_filedict->ob);
    g_filedict = nullptr;
    // The subdictionary was freed along with the file dictionary that owns it, so its pointer must
    // be cleared too.
    g_subdict = nullptr;
    delete g_clients;
    g_clients = nullptr;
}

} // namespace kiv::files

extern "C" {

kivclass *preferences_class(void)
{
    return g_class;
}

void preferences_preload(void)
{
    translation_initpreferences();
}

void preferences_startup(void)
{
    pathid folder = 0;
    // A positive error is an errno value and can be put into words by strerror; other values
    // cannot.
    if (const short err = preferences_path(nullptr, 1, &folder)) {
        // Every change would be lost at quit without a word otherwise.
        error("no preferences folder (%s): changed preferences will not be saved",
              err > 0 ? std::strerror(err) : "it cannot be named");
        return;
    }
    object *app = kiv::files::preferences_appobject();
    if (!app)
        return;
    object *filedict = nullptr, *subdict = nullptr;
    // On success the dictionaries are kept, not freed: preferences_getatomforkey answers from them
    // for keys that are declared later.
    if (preferences_restore(app, PREFERENCES_FILE, sym("preferences"), folder, &filedict,
                            &subdict) == 0) {
        if (g_filedict)
            object_free(&g_filedict->ob);
        g_filedict = reinterpret_cast<_dictionary *>(filedict);
        g_subdict = reinterpret_cast<_dictionary *>(subdict);
    } else {
        // The unreadable file has to be moved away before anything can save, because a save
        // replaces the file whole.
        keep_unreadable(folder);
        preferences_defaults();
    }
    // Clients are called after the defaults as well as after a real restore, so kind 1 does not
    // prove that a file was read.
    call_clients(1, folder);
    // At the first start-up the watcher is attached after the restore and the clients, so the
    // values they set do not queue a write of what was just read. A repeated start-up keeps the
    // existing watcher.
    if (!g_watcher) {
        if (!g_watcherclass)
            g_watcherclass =
                make_watcher_class("preferences_watcher", kiv::as_method(prefs_notify));
        g_watcher = make_watcher(g_watcherclass, kiv::as_method(prefs_qfn));
        if (g_watcher)
            object_attach_byptr_register(&g_watcher->ob, app, sym("nobox"));
    }
}

void preferences_shutdown(void)
{
    // The watcher goes first, so that nothing queues another save during shutdown. The direct save
    // that follows also covers a change whose queued write had not run yet.
    if (g_watcher) {
        if (object *app = kiv::files::preferences_appobject())
            object_detach_byptr(&g_watcher->ob, app);
        object_free(&g_watcher->ob);
        g_watcher = nullptr;
    }
    preferences_savenow();
    // Freed after the save, so clients called with kind 2 can still use preferences_getatomforkey.
    if (g_filedict)
        object_free(&g_filedict->ob);
    g_filedict = nullptr;
    g_subdict = nullptr;
}

void preferences_savenow(void)
{
    pathid folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0)
        return;
    object *app = kiv::files::preferences_appobject();
    if (!app)
        return;
    // Flags of 0 write each key with a non-zero "save", including those still at their default
    // value.
    preferences_savefile(app, sym("preferences"), PREFERENCES_FILE, folder, 0);
    call_clients(2, folder);
}

long preferences_restore(object *x, const char *name, symbol *key, pathid path, object **filedict,
                         object **subdict)
{
    // Cleared before any check, so the caller finds null on every failure and has nothing to free.
    if (filedict)
        *filedict = nullptr;
    if (subdict)
        *subdict = nullptr;
    if (!x || !name || !key)
        return -1;
    _dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d)
        return -1;
    object *subobj = nullptr;
    // The entry under the key must itself be a dictionary. Any other kind of value counts as a
    // file that cannot be restored.
    if (dictionary_getdictionary(d, key, &subobj) != 0 || !subobj ||
        !object_classname_compare(subobj, sym("dictionary"))) {
        object_free(&d->ob);
        return -1;
    }
    auto *sub = reinterpret_cast<_dictionary *>(subobj);
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(sub, &count, &keys);
    for (long i = 0; i < count; i++) {
        // An obsolete key never becomes an attribute, so it disappears from the file at the next
        // save. It can still be read from the kept subdictionary.
        if (keys[i] && !is_obsolete(keys[i]))
            restore_key(x, sub, keys[i]);
    }
    if (keys)
        dictionary_freekeys(sub, count, keys);
    if (filedict)
        *filedict = &d->ob;
    else
        object_free(&d->ob);
    // The subdictionary is handed out only together with its owner. When the caller takes no file
    // dictionary, both have just been freed.
    if (subdict && filedict)
        *subdict = subobj;
    return 0;
}

long preferences_savefile(object *x, symbol *key, const char *name, pathid path, long flags)
{
    if (!x || !key || !name)
        return -1;
    _dictionary *d = dictionary_new();
    _dictionary *sub = dictionary_new();
    // The two dictionaries are not linked yet, so each must be freed on its own if the other could
    // not be made.
    if (!d || !sub) {
        if (d)
            object_free(&d->ob);
        if (sub)
            object_free(&sub->ob);
        return -1;
    }
    // From here the outer dictionary owns the inner one, and the single object_free at the end
    // releases both.
    dictionary_appenddictionary(d, key, &sub->ob);
    long count = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &count, &names);
    // The attribute table is hashed by symbol address, which changes from
    // run to run: the keys are written in name order so that an unchanged
    // file is written back byte for byte.
    if (names)
        std::sort(names, names + count,
                  [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    for (long i = 0; i < count; i++) {
        symbol *attrname = names[i];
        // Flags 0 writes the keys with "save", 1 writes all, 2 writes the keys with "save" that
        // differ from the prototype, and 3 writes all that differ from it.
        if (!(flags & PREFERENCES_SAVE_ALL) &&
            !object_attr_attr_getlong(x, attrname, sym("save")))
            continue;
        if ((flags & PREFERENCES_SAVE_NONDEFAULT) && equals_prototype(x, attrname))
            continue;
        dictionary_appendattribute(sub, attrname, attrname, x);
    }
    if (names)
        sysmem_freeptr(names);
    const long err = dictionary_write(d, name, path);
    object_free(&d->ob);
    return err;
}

long preferences_readdictionary(const char *name, object **d)
{
    if (!d)
        return -1;
    *d = nullptr;
    pathid folder = 0;
    // The folder's error is passed on unchanged, with *d already null.
    if (const short err = preferences_path(nullptr, 1, &folder))
        return err;
    _dictionary *read = nullptr;
    const long err = dictionary_read(name, folder, &read);
    if (err == 0 && read)
        *d = &read->ob;
    return err;
}

long preferences_writedictionary(object *d, const char *name)
{
    pathid folder = 0;
    if (const short err = preferences_path(nullptr, 1, &folder))
        return err;
    return dictionary_write(reinterpret_cast<_dictionary *>(d), name, folder);
}

kiv_err class_attr_addattr_pointer(kivclass *c, const char *name, const char *attrattr,
                                   void *address)
{
    atom a;
    // The address need not be an object: here it is a flag byte or a function. It is stored as an
    // object atom because attrattr_pointer accepts only that type. The flag must outlive the
    // attribute, whose accessors write through it.
    atom_setobj(&a, address);
    return class_attr_addattr_atoms(c, name, attrattr, sym("pointer"), 0, 1, &a);
}

void preferences_addattrattrs(kivclass *c, const char *name, const char *label,
                              const char *category, const char *style, char *flag,
                              method notifier, long prefflags)
{
    if (!c || !name)
        return;
    if (category)
        class_attr_addattr_parse(c, name, "category", sym("symbol"), 0, str_tr(category));
    if (label) {
        // The text is parsed into atoms at blanks, so a label such as "Font Size" would become two
        // atoms without the quotes.
        class_attr_addattr_parse(c, name, "label", sym("symbol"), 0, mayquote(str_tr(label)));
    }
    if (style)
        class_attr_addattr_parse(c, name, "style", sym("symbol"), 0, style);
    if (flag)
        class_attr_addattr_pointer(c, name, "optionpointer", flag);
    if (notifier)
        class_attr_addattr_pointer(c, name, "notifier", reinterpret_cast<void *>(notifier));
    // A key restored before its declaration was added hidden by restore_key. Declaring it visible
    // must set "invisible" back to 0; a key that never had the attribute-attribute gets none.
    if (prefflags & PREFERENCES_FLAG_INVISIBLE)
        class_attr_addattr_format(c, name, "invisible", sym("long"), 0, "l", 1);
    else if (class_attr_attr_get(c, sym(name), sym("invisible")))
        class_attr_addattr_format(c, name, "invisible", sym("long"), 0, "l", 0);
    if (!(prefflags & PREFERENCES_FLAG_NOSAVE))
        class_attr_addattr_format(c, name, "save", sym("long"), 0, "l", 1);
}

object *preferences_class_define(kivclass *c, const char *name, const char *type,
                                 const char *label, const char *style, const char *category,
                                 long attrflags, method get, method set, long prefflags)
{
    if (!c || !name || !name[0])
        return nullptr;
    object *attr = attribute_new(name, type ? sym(type) : nullptr, attrflags, get, set);
    if (!attr || class_addattr(c, attr) != 0)
        return nullptr;
    // The attribute must be on the class first, because attribute-attributes are attached by class
    // and attribute name.
    preferences_addattrattrs(c, name, label, category, style, nullptr, nullptr, prefflags);
    return attr;
}

object *preferences_class_defineoption(kivclass *c, const char *name, const char *label,
                                       const char *category, char *flag, method notifier,
                                       long prefflags)
{
    if (!c || !name || !name[0])
        return nullptr;
    // Without a flag the accessors are left null and the attribute stores its own value. With one,
    // they find the flag through the "optionpointer" attached below.
    object *attr = attribute_new(name, sym("char"), 0, flag ? kiv::as_method(option_get) : nullptr,
                                 flag ? kiv::as_method(option_set) : nullptr);
    if (!attr || class_addattr(c, attr) != 0)
        return nullptr;
    preferences_addattrattrs(c, name, label, category, "onoff", flag, notifier, prefflags);
    return attr;
}

object *preferences_define(const char *name, const char *type, const char *label,
                           const char *style, const char *category, long attrflags, method get,
                           method set, long prefflags)
{
    if (!g_class || !name || !name[0])
        return nullptr;
    // An existing key usually means the file was restored first. The type and attribute flags
    // given here are then not applied; only attribute-attributes and accessors change.
    object *attr = class_attr_get(g_class, sym(name));
    if (!attr)
        return preferences_class_define(g_class, name, type, label, style, category, attrflags,
                                        get, set, prefflags);
    preferences_addattrattrs(g_class, name, label, category, style, nullptr, nullptr, prefflags);
    auto *a = reinterpret_cast<_attr *>(attr);
    if (set) {
        object *app = kiv::files::preferences_appobject();
        long ac = 0;
        atom *av = nullptr;
        // The current value is read through the old getter and handed straight to the new setter.
        // Both accessors are replaced only afterwards, since the new getter would answer from
        // storage that has not received the value yet.
        if (app && attr_get(a, app, &ac, &av) == 0 && ac > 0 && av)
            kiv::fn_cast<attr_setter_fn>(set)(app, attr, ac, av);
        if (av)
            sysmem_freeptr(av);
        attr_setmethod(a, sym("set"), set);
    }
    if (get)
        attr_setmethod(a, sym("get"), get);
    return attr;
}

object *preferences_defineoption(const char *name, const char *label, const char *category,
                                 char *flag, method notifier, long prefflags)
{
    if (!g_class || !name || !name[0])
        return nullptr;
    object *attr = class_attr_get(g_class, sym(name));
    // A new key has no restored value to carry over, so the flag keeps its initial value and the
    // notifier is not called.
    if (!attr)
        return preferences_class_defineoption(g_class, name, label, category, flag, notifier,
                                              prefflags);
    preferences_addattrattrs(g_class, name, label, category, "onoff", flag, notifier, prefflags);
    if (!flag)
        return attr;
    // The file's value, kept by the self-storing attribute, moves into the
    // flag before the option accessors take over.
    auto *a = reinterpret_cast<_attr *>(attr);
    object *app = kiv::files::preferences_appobject();
    long ac = 0;
    atom *av = nullptr;
    // The same type rule as in option_set: a symbol in the file leaves the flag at its initial
    // value and the notifier uncalled. The accessors are installed in either case.
    if (app && attr_get(a, app, &ac, &av) == 0 && ac > 0 && av &&
        (av[0].type == A_LONG || av[0].type == A_FLOAT)) {
        *flag = static_cast<char>(atom_getlong(av) & 0xff);
        if (notifier)
            kiv::fn_cast<notifier_fn>(notifier)(attr, *flag);
    }
    if (av)
        sysmem_freeptr(av);
    attr_setmethod(a, sym("get"), kiv::as_method(option_get));
    attr_setmethod(a, sym("set"), kiv::as_method(option_set));
    return attr;
}

symbol *preferences_getsym(const char *name)
{
    return object_attr_getsym(kiv::files::preferences_appobject(), sym(name));
}

long preferences_getlong(const char *name)
{
    return static_cast<long>(object_attr_getlong(kiv::files::preferences_appobject(), sym(name)));
}

char preferences_getchar(const char *name)
{
    return object_attr_getchar(kiv::files::preferences_appobject(), sym(name));
}

kiv_err preferences_getatoms(const char *name, long *ac, atom **av)
{
    // Cleared first, so the call allocates the atoms itself and the caller does not free a stale
    // pointer after a failure.
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    return object_attr_getvalueof(kiv::files::preferences_appobject(), sym(name), ac, av);
}

// Like the other setters, this goes through the attribute, so the key's own setter runs and the
// watcher can queue a save.
kiv_err preferences_setsym(const char *name, symbol *value)
{
    return object_attr_setsym(kiv::files::preferences_appobject(), sym(name), value);
}

kiv_err preferences_setlong(const char *name, long value)
{
    return object_attr_setlong(kiv::files::preferences_appobject(), sym(name), value);
}

kiv_err preferences_setchar(const char *name, char value)
{
    return object_attr_setchar(kiv::files::preferences_appobject(), sym(name), value);
}

kiv_err preferences_setatoms(const char *name, long ac, atom *av)
{
    return object_attr_setvalueof(kiv::files::preferences_appobject(), sym(name), ac, av);
}

// Answers from the dictionary kept at start-up, not from the attribute, so later changes to the
// key do not show. After preferences_shutdown the answer is -1.
long preferences_getatomforkey(symbol *key, atom *a)
{
    if (!g_subdict || !key || !a)
        return -1;
    return dictionary_getatom(g_subdict, key, a) == 0 ? 0 : -1;
}

void preferences_addclient(preferences_client_fn fn)
{
    if (!fn)
        return;
    if (!g_clients)
        g_clients = new std::vector<preferences_client_fn>;
    // Duplicates are not filtered: a function added twice is called twice for each event. One
    // added after start-up has missed kind 1 and hears only later events.
    g_clients->push_back(fn);
}

void simpleprefs_init(void)
{
    if (g_simple)
        return;
    pathid folder = 0;
    if (preferences_path(nullptr, 1, &folder) == 0)
        dictionary_read(SIMPLEPREFERENCES_FILE, folder, &g_simple);
    // With no folder or no readable file the store begins empty, so clients still get a dictionary
    // to work with.
    if (!g_simple)
        g_simple = dictionary_new();
    if (!g_simple)
        return;
    if (!g_simplewatcherclass)
        g_simplewatcherclass =
            make_watcher_class("simpleprefs_watcher", kiv::as_method(simple_notify));
    g_simplewatcher = make_watcher(g_simplewatcherclass, kiv::as_method(simple_qfn));
    // Attached to the dictionary's inner table rather than to the dictionary, because the table is
    // what sends "hashtab_entry_new". This comes after the read, so loading the entries queues no
    // write.
    if (g_simplewatcher)
        object_attach_byptr_register(&g_simplewatcher->ob,
                                     reinterpret_cast<object *>(kiv_dict::table_of(g_simple)),
                                     sym("nobox"));
}

object *simpleprefs_dictionary(void)
{
    return g_simple ? &g_simple->ob : nullptr;
}

void simpleprefs_watcher_qfn(void)
{
    // Clients may call this directly, even before simpleprefs_init, when there is nothing to
    // write.
    if (!g_simple)
        return;
    pathid folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0)
        return;
    dictionary_write(g_simple, SIMPLEPREFERENCES_FILE, folder);
}

} // extern "C"
