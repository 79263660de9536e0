// The loader: the central load, its entry points, the recursion guard and
// the queue of files dropped during start-up.
#include "files/loader.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "data/binbuf.h"
#include "data/dictionary.h"
#include "data/tokenizer.h"
#include "files/external.h"
#include "files/filekind.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/jpatcher_load.h"
#include "files/loadbang.h"
#include "files/loader_internal.h"
#include "files/packages_install.h"
#include "files/locatefile.h"
#include "files/nametab.h"
#include "files/pathname.h"
#include "files/sysfile.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/loadargs.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

using kiv::files::fourcc;

namespace {

// The file types the loader tells apart. lowload_type loads the JSON, snippet, text, binary and
// device types; externals go to external_load, and collectives, packages, projects and lessons are
// passed to their own openers by the entry points that accept them.
constexpr filetype kJSON = fourcc("JSON");
constexpr filetype kTEXT = fourcc("TEXT");
constexpr filetype kSnippet = fourcc("kSnp");
constexpr filetype kBinary = fourcc("kivb");
constexpr filetype kOldText = fourcc("ZubX");
constexpr filetype kDevice = fourcc("qkvd");
constexpr filetype kExternal = fourcc("kvXT");
constexpr filetype kCollective = fourcc("kv@c");
constexpr filetype kOldCollective = fourcc("kivc");
constexpr filetype kLesson = fourcc("kLsn");
constexpr filetype kPackage = fourcc("kPak");
constexpr filetype kProject = fourcc("kPrj");
constexpr filetype kZippedProject = fourcc("kZip");
constexpr filetype kOpenDialogKey = fourcc("kopn");

// typelist_make bits of the searches below.
constexpr long kTypesPatcherText = 0x1;
// 0x3 is 0x1 with bit 0x2 added, and 0x4F is 0x4D with the same bit added. The searches that use
// 0x3 or 0x4F are followed by code that handles externals.
constexpr long kTypesExternalPatcher = 0x3;
constexpr long kTypesByName = 0x4D;
constexpr long kTypesDropped = 0x4F;

// Format codes handed to a patcher's "filename": JSON or text, old binary,
// new binary.
constexpr long kFormatText = 0;
// A file of type kBinary gets one of these two codes: the new one when bf_newformat says so,
// otherwise the old one after it was read through a binbuf.
constexpr long kFormatOldBinary = 1;
constexpr long kFormatNewBinary = 2;

// The message "memory is low" posts only for this value of the flag.
constexpr short kMemIsLowPosting = 1;

// True from the outermost lowload_preload until the matching lowload_postload. Nested loads see it
// set and leave the queue, the name list and the loadbang to the outermost one.
bool s_inload = false;
// A stack of the names being loaded. Each name pushed by loader_checkrecurse must be taken off by
// one loader_collapserecurse, on failing paths too, or a later load of that name could be refused
// as a recursion.
std::vector<symbol *> *s_recursion = nullptr; // none until a check makes it
// Path and type set by loader_setpath for the next newload, which then skips its file search.
// newload clears both, whether they were used or not.
pathid s_preset_path = 0;
filetype s_preset_type = 0;
// Nonzero keeps lowload_type from switching on the tokenizer's old way of reading atoms while it
// reads a binbuf.
long s_disable_oldread = 0;
long s_hidethisobject = 0;
// Goes from false to true once, in dropload_markready; until then dropload only queues.
bool s_drop_ready = false;
std::vector<std::pair<std::string, pathid>> *s_drops = nullptr;

// Builds a search's type list from the bits in one step, so that the array and its count stay
// together.
struct TypeList {
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    explicit TypeList(long bits) { typelist_make(types, bits, &count); }
};

// Copies at most max characters and always terminates, so dst must hold max + 1 bytes: with max 3,
// "patch" becomes "pat" in four bytes.
void copy_cut(char *dst, const char *src, size_t max)
{
    std::strncpy(dst, src, max);
    dst[max] = '\0';
}

// The object bound to the symbol "kiv"; null while nothing is bound, which callers must allow for.
object *application()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// Does nothing for null, so callers can pass the result of a load without testing it first.
void send(object *x, const char *message)
{
    if (x)
        object_method(x, gensym(message));
}

// Changes only the ASCII letters A to Z, whatever the locale; the bytes of multi-byte UTF-8
// characters lie outside that range and stay as they are.
std::string lowercase(const char *text)
{
    std::string s = text;
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The file's kind (a folder or a file when none is registered).
symbol *kind_of(const char *name, pathid path)
{
    symbol *kind = nullptr;
    filekind_getname(name, path, &kind);
    return kind;
}

// A class name may be typed into a box by anyone who made the patcher: it
// never climbs out of the search path.
bool has_parent_component(const char *name)
{
    // ".." counts only as a whole component: "../x" and "x:.." match, "a..b" and "..." do not. The
    // character before p is read only when p is past the start, and p[2] is at worst the
    // terminating zero, because strstr has matched two characters.
    for (const char *p = name; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        const bool starts = p == name || p[-1] == '/' || p[-1] == '\\' || p[-1] == ':';
        const bool ends = p[2] == '\0' || p[2] == '/' || p[2] == '\\' || p[2] == ':';
        if (starts && ends)
            return true;
    }
    return false;
}

// Reports a class name that could not be resolved, with the first package
// of the server that offers an external of that name.
void no_such_object(symbol *classname)
{
    // The error is attached to whatever object "#B" is bound to at this moment.
    auto *box = static_cast<object *>(gensym("#B")->thing);
    object_error(box, "%s: %s", classname->name, g_kiv_hooks.gensym_tr("No such object")->name);
    object *packages = g_kiv_hooks.packages_getserverpackages();
    if (!packages)
        return;
    auto *all = reinterpret_cast<_dictionary *>(packages);
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(all, &count, &keys) != 0)
        return;
    // The loop ends through this flag instead of a return, so that the keys are freed below in
    // each case. The first match in the dictionary's key order is the only one posted.
    bool told = false;
    for (long i = 0; i < count && !told; i++) {
        object *package = nullptr, *filelist = nullptr;
        dictionary_getdictionary(all, keys[i], &package);
        if (!package)
            continue;
        dictionary_getdictionary(reinterpret_cast<_dictionary *>(package), gensym("filelist"),
                                 &filelist);
        if (!filelist)
            continue;
        atom_long n = 0;
        atom *files = nullptr;
        if (dictionary_getatoms(reinterpret_cast<_dictionary *>(filelist), gensym("externals"),
                                &n, &files) != 0)
            continue;
        for (atom_long j = 0; j < n && !told; j++) {
            if (files[j].type != A_SYM)
                continue;
            // Only the last suffix is cut before the comparison: "a.b.c" is compared as "a.b". The
            // match is exact, including case.
            std::string file = files[j].value.sym->name;
            const size_t dot = file.find_last_of('.');
            if (dot != std::string::npos)
                file.resize(dot);
            if (file == classname->name) {
                object_bug(box, "%s: object is available in the %s package", classname->name,
                           keys[i]->name);
                told = true;
            }
        }
    }
    dictionary_freekeys(all, count, keys);
}

long find_window_cb(object *owner, void *arg, object *window)
{
    // The argument is the pair made in loader_findtoplevelwindow: the wanted file path goes in,
    // the patcher comes out. When the matching window names no patcher, its owner is taken
    // instead.
    auto *want = static_cast<std::pair<symbol *, object *> *>(arg);
    if (window && object_attr_getsym(window, gensym("filepath")) == want->first) {
        want->second = static_cast<object *>(object_attr_getobj(window, gensym("patcher")));
        if (!want->second)
            want->second = owner;
        return 1;
    }
    return 0;
}

// The class loader behind class_load: the file registered for the name,
// or the name itself, found among externals and patchers; only an
// external is loaded.
long load_external_class(symbol *name)
{
    // newload_internal checks the class name itself; here the check is on the file name, because
    // nametab_filename may give a different one for the class.
    char filename[KIV_PATH_BUFSIZE];
    nametab_filename(filename, name);
    if (has_parent_component(filename))
        return -1;
    const TypeList list(kTypesExternalPatcher);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(filename, &path, &type, list.types, list.count) != 0)
        return -1;
    // The search includes patchers, so a patcher found for the name gives -1 here.
    // newload_internal then goes on to its own search and loads the patcher.
    if (type != kExternal)
        return -1;
    symbol *objectname = nullptr;
    nametab_objectname(filename, &objectname);
    return external_load(filename, path, objectname) == 0 ? 0 : -1;
}

void strip_external_suffix(char *name, long size)
{
    if (!name || size <= 0)
        return;
    const filetype types[] = {kExternal};
    fileformat_stripsuffix(name, types, 1);
}

} // namespace

extern "C" {

void loader_init(void)
{
    // Installs the loader's functions in the hook table, through which the kernel reaches them.
    // Until this has run, class_load has no load_external_class to call, so it must come before
    // the first object is made from an external.
    g_kiv_hooks.class_load_external = load_external_class;
    g_kiv_hooks.fileload_unique = fileload_unique;
    g_kiv_hooks.primload_type = primload_type;
    g_kiv_hooks.external_load = [](const char *name, short path, symbol *objname) -> long {
        return external_load(name, path, objname);
    };
    g_kiv_hooks.nametab_objectname = nametab_objectname;
    g_kiv_hooks.fileload = fileload;
}

// ---- the central load ----

object *lowload_type(const char *name, pathid path, filetype type, long argc, atom *argv,
                     long open_other)
{
    // The common path of the patcher loads. The type decides how the file is read; then the name
    // is pushed on the recursion stack, lowload_preload opens the load, the file is turned into an
    // object, and lowload_postload closes the load and sends the loadbang. From the push onwards
    // each return must undo both steps. argv is expected to be padded, with element 0 followed by
    // $1 to $9.
    if (!name)
        return nullptr;
    // Start-up loads the "init" folder before the built-in classes exist.
    loadbang_initclass();
    toolfile_initclass();

    char suffix[KIV_FILENAME_BUFSIZE];
    fileformat_suffix(name, suffix);
    bool json = false, docpage = false;
    switch (type) {
    case kJSON:
    case kSnippet:
        // A file that is not a patcher dictionary leaves json false and is read through a binbuf
        // further down, like plain text.
        json = jpatcher_dictionaryfile_isjpatcher(name, path) != 0;
        break;
    case kTEXT:
        if (fileformat_suffixtotype(gensym(lowercase(suffix).c_str())) == kJSON) {
            json = jpatcher_dictionaryfile_isjpatcher(name, path) != 0;
        } else if (strncasecmp(suffix, ".xml", 4) == 0) {
            char twice[KIV_FILENAME_BUFSIZE];
            fileformat_suffix2(name, twice);
            // The part before ".xml" marks a documentation page: "x.kivref.xml" is shown by the
            // application through "showdoc". Loading still goes on, but docpage keeps the text
            // editor from opening the same file.
            if (std::strstr(twice, ".kivref.") || std::strstr(twice, ".kivtut.") ||
                std::strstr(twice, ".kivvig.")) {
                char full[KIV_PATH_BUFSIZE] = "";
                path_topathname(path, name, full);
                if (object *app = application()) {
                    atom a;
                    atom_setsym(&a, gensym(full));
                    typedmess(app, gensym("showdoc"), 1, &a);
                }
                docpage = true;
            }
        }
        break;
    case kOldText:
    case kBinary:
        break;
    // Devices are finished inside this case and return before the recursion check and
    // lowload_preload. They therefore neither push a name nor change s_inload, and have an event
    // context of their own.
    case kDevice: {
        auto *info = dictionary_new();
        eventcontext *ec = eventcontext_begin(EVENTCONTEXT_CLASS_LOADING,
                                              EVENTCONTEXT_VARIANT_QKVD, info, nullptr);
        object *made = nullptr;
        kiv_handle data = nullptr;
        if (loader_loadqkvd_tohandle(name, path, &data) == 0) {
            if (info)
                dictionary_appendsym(info, gensym("name"), gensym(name));
            // The table tells the device's patcher which folder and file it came from. It is
            // needed only during the call and is freed right after it.
            _hashtab *env = hashtab_new(0);
            if (env) {
                hashtab_storelong(env, gensym("###pluginvol###"), path);
                hashtab_storesym(env, gensym("###pluginfilename###"), gensym(name));
                hashtab_storeflags(env, gensym("##attributedefiner##"), nullptr, 1);
            }
            made = lowload_jpatcher_fromqkvd_data(name, *data, sysmem_handlesize(data), env);
            if (env)
                object_free(env);
            sysmem_freehandle(data);
        }
        // The context was given the dictionary, so it is ended before the dictionary is freed. It
        // is ended only when one was begun, which keeps the calls paired.
        if (ec)
            eventcontext_end();
        if (info)
            object_free(reinterpret_cast<object *>(info));
        return made;
    }
    default:
        // Other types, an external or an unknown type 0 among them, answer null before any load
        // state has changed.
        return nullptr;
    }

    // A refused name was not pushed, so this return must not call loader_collapserecurse: that
    // would take off the name of the load around it.
    if (loader_checkrecurse(name)) {
        error("patcher attempting to load itself: %s", name);
        error("perhaps you have mistakenly named a patcher file the same name as an object it "
              "contains. this is not permitted.");
        return nullptr;
    }
    // Kept until the end, because lowload_postload needs to know whether this call opened the
    // load; it takes the opposite value, "nested".
    const long outermost = lowload_preload(path);

    object *made = nullptr;
    long format = kFormatText;
    binbuf *buf = nullptr;
    bool loaded = false;
    if (json) {
        made = jpatcher_load_namespace(name, path, argc, argv, gensym("box"));
        loaded = true;
    } else if (type == kBinary) {
        long isnew = 0;
        // The name is already pushed and the load open, so both are undone here; otherwise
        // s_inload would stay set and later loads would count as nested.
        if (bf_newformat(name, path, &isnew) != 0) {
            loader_collapserecurse();
            lowload_postload(nullptr, !outermost);
            return nullptr;
        }
        if (isnew) {
            // Ten arguments: element 0 and nine for $1..$9.
            made = static_cast<object *>(bf_fastload(name, path, 1, argc - 1, argv));
            format = kFormatNewBinary;
            loaded = true;
        }
    }
    if (!loaded) {
        buf = binbuf_new();
        long err = -1;
        if (buf) {
            // The tokenizer's setting is shared, so the previous value is put back straight after
            // the read, whether the read succeeded or not.
            const long previous = cmdlex_setoldreadatom(s_disable_oldread ? 0 : 1);
            err = binbuf_read(buf, name, path, type == kBinary);
            cmdlex_setoldreadatom(previous);
        }
        if (err != 0) {
            if (buf)
                freeobject(buf);
            buf = nullptr;
        } else if (binbuf_chkload(buf)) {
            // Cleared just before the evaluation, so that a low-memory flag left from earlier does
            // not make the test below throw this patcher away.
            g_kiv_memislow = 0;
            newobject_reset();
            made = static_cast<object *>(binbuf_loadeval(buf, argc - 1, argv, nullptr));
            format = type == kBinary ? kFormatOldBinary : kFormatText;
        } else if (open_other) {
            // The file was read but is no patcher, so it is opened for editing: a binary one from
            // the buffer already read, a text one again by name and path.
            if (type == kBinary)
                g_kiv_hooks.jed_binbuf(buf);
            else if (!docpage && g_kiv_hooks.jed_openfile(name, path) != 0 &&
                     jpatcher_dictionaryfile_isjpatcher(name, path))
                // A patcher file renamed without its suffix reads as text.
                error("%s holds a patcher: a patcher file's name ends in \".kivpat\"", name);
        }
    }

    if (made) {
        // When memory ran low during the load the object may be incomplete, so it is freed rather
        // than handed out, and the caller sees an ordinary failed load.
        if (g_kiv_memislow) {
            if (g_kiv_memislow == kMemIsLowPosting)
                error("%s: can't load, out of memory", name);
            object_free(made);
            // The object is told its file only when it has a "filename" method. Path and format
            // travel as pointer-size values, hence the casts.
            made = nullptr;
        } else if (zgetfn(made, gensym("filename"))) {
            object_method(made, gensym("filename"), const_cast<char *>(name),
                          reinterpret_cast<void *>(static_cast<intptr_t>(path)),
                          reinterpret_cast<void *>(static_cast<intptr_t>(format)));
        }
    }
    if (buf)
        freeobject(buf);
    // Failed loads come through here too: lowload_postload must run to clear s_inload, and a null
    // object only means that nobody receives a loadbang.
    loader_collapserecurse();
    lowload_postload(made, !outermost);
    return made;
}

long lowload_preload(pathid path)
{
    long outermost = 0;
    // Only the outermost load empties the loadbang queue. While loadbangs are suspended it is
    // kept, because the patchers in it still wait for loadbang_resume.
    if (!s_inload) {
        if (!loadbang_suspendcount())
            loadbang_clearqueue();
        s_inload = true;
        outermost = 1;
    }
    s_hidethisobject = 0;
    if (path > 0)
        g_kiv_no_unlock = 1;
    return outermost;
}

void lowload_postload(object *made, long nested)
{
    g_kiv_no_unlock = 0;
    // A nested patcher gets no loadbang of its own here: the outermost load sends it to the whole
    // tree once everything in it exists.
    if (nested)
        return;
    // Cleared before the loadbang is sent, so that a file opened by a loadbang counts as a new
    // outermost load and gets its own loadbang.
    s_inload = false;
    if (loadbang_suspendcount())
        return;
    eventcontext *ec =
        eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_LOADBANG, nullptr, made);
    // The traversal reaches the subpatchers as well. Patchers queued during the load are then
    // forgotten, or a later loadbang_dequeue would send them a second loadbang.
    loadbang_patcher(made);
    loadbang_clearqueue();
    if (ec)
        eventcontext_end();
}

long loader_inload(void)
{
    return s_inload ? 1 : 0;
}

long loader_setdisablesetoldreadatom(long value)
{
    // The previous value is answered so that a caller can put it back afterwards.
    const long previous = s_disable_oldread;
    s_disable_oldread = value;
    return previous;
}

void loader_startrecursecheck(void)
{
    // A file opened while another load is under way is part of that load:
    // forgetting the names being loaded would let a file that opens itself
    // load again and again until the stack runs out.
    if (s_inload)
        return;
    if (s_recursion)
        s_recursion->clear();
    else
        s_recursion = new std::vector<symbol *>;
}

long loader_checkrecurse(const char *name)
{
    if (!s_recursion)
        s_recursion = new std::vector<symbol *>;
    // Symbols are unique per name, so comparing pointers is enough. If A contains B and B contains
    // A, the list grows to A, B and the second A is found, which answers 1 and pushes nothing. The
    // folder plays no part: equal names in two folders count as the same file.
    symbol *s = gensym(name);
    for (symbol *entry : *s_recursion) {
        if (entry == s)
            return 1;
    }
    s_recursion->push_back(s);
    return 0;
}

void loader_collapserecurse(void)
{
    // Tolerates an empty list, so a call without a matching push changes nothing.
    if (s_recursion && !s_recursion->empty())
        s_recursion->pop_back();
}

// ---- by file ----

object *fileload(const char *name, pathid path)
{
    filetype type = 0;
    path_getkivfiletype(name, path, &type);
    return fileload_type(name, path, type);
}

object *fileload_type(const char *name, pathid path, filetype type)
{
    atom args[LOADARGS_COUNT];
    crosshatch(args);
    long flag = 0;
    return fileload_extended(name, path, type, LOADARGS_COUNT, args, &flag);
}

object *fileload_unique(const char *name, pathid path, filetype type, long unique)
{
    // With unique set, the patcher of a window already showing the file is answered and nothing is
    // loaded. It is not brought to the front here; dropload, for one, sends "vis" itself.
    if (unique) {
        if (object *shown = loader_findtoplevelwindow(name, path))
            return shown;
    }
    return fileload_type(name, path, type);
}

object *fileload_extended(const char *name, pathid path, filetype type, long argc, atom *argv,
                          long *flag)
{
    if (!name)
        return nullptr;
    char copy[LOADER_NAME_MAX + 1];
    copy_cut(copy, name, LOADER_NAME_MAX);
    path_setdefault(path, 0);
    if (path > 0)
        g_kiv_no_unlock = 1;
    // Type 0 means unknown and is looked up from the file. If that fails it stays 0, and
    // lowload_type answers null.
    if (type == 0) {
        fileinfo info{};
        if (path_extendedfileinfo(copy, path, &info, nullptr, 0, 1) == 0)
            type = info.type;
    }
    // Forgets names left from earlier loads, but only when no load is under way; inside one, the
    // stack is kept and the file counts as part of that load.
    loader_startrecursecheck();
    object *made = lowload_type(copy, path, type, argc, argv, 1);
    g_kiv_no_unlock = 0;
    if (flag)
        *flag = 0;
    return made;
}

object *primload(const char *name, pathid path)
{
    filetype type = 0;
    path_getkivfiletype(name, path, &type);
    return primload_type(name, path, type);
}

object *primload_type(const char *name, pathid path, filetype type)
{
    // Works like fileload_extended with two differences: the recursion stack is not restarted, and
    // open_other is 0, so a file that is no patcher gives null instead of opening in an editor.
    if (!name)
        return nullptr;
    char copy[LOADER_NAME_MAX + 1];
    copy_cut(copy, name, LOADER_NAME_MAX);
    path_setdefault(path, 0);
    if (type == 0) {
        fileinfo info{};
        if (path_extendedfileinfo(copy, path, &info, nullptr, 0, 1) == 0)
            type = info.type;
    }
    atom args[LOADARGS_COUNT];
    crosshatch(args);
    return lowload_type(copy, path, type, LOADARGS_COUNT, args, 0);
}

object *intload(const char *name, pathid path, long unused, long argc, atom *argv,
                long open_other)
{
    if (g_kiv_memislow || !name)
        return nullptr;
    // Only patcher and text types are accepted here, and the type found is passed on, so that
    // intload_type need not look it up again.
    const TypeList list(kTypesPatcherText);
    fileinfo info{};
    if (path_extendedfileinfo(name, path, &info, list.types, list.count, 1) != 0)
        return nullptr;
    return intload_type(name, path, info.type, unused, argc, argv, open_other);
}

object *intload_type(const char *name, pathid path, filetype type, long, long argc, atom *argv,
                     long open_other)
{
    // Once memory is flagged low no further nested patcher is started; the lowload_type call
    // around it then frees what it has made.
    if (g_kiv_memislow)
        return nullptr;
    atom args[LOADARGS_COUNT];
    long count = 0;
    // Brings the caller's arguments into the padded form lowload_type expects, so a box may be
    // typed with fewer arguments than a patcher can use.
    argpad(argc, argv, &count, args);
    return lowload_type(name, path, type, count, args, open_other);
}

// ---- by name ----

object *nameload(const char *name, long argc, atom *argv, long vis)
{
    return nameload_unique(name, argc, argv, vis, 0);
}

object *nameload_unique(const char *name, long argc, atom *argv, long vis, long unique)
{
    if (!name)
        return nullptr;
    char found[KIV_PATH_BUFSIZE];
    copy_cut(found, name, KIV_PATH_BUFSIZE - 1);
    const TypeList list(kTypesByName);
    pathid path = 0;
    filetype type = 0;
    // From here on the searched buffer is used, not the caller's name, so that the load and the
    // window search work with the file that was located.
    if (locatefile_extended(found, &path, &type, list.types, list.count) != 0)
        return nullptr;
    return nameload_unique_internal(found, path, type, argc, argv, vis, unique);
}

object *nameload_unique_internal(const char *name, pathid path, filetype type, long argc,
                                 atom *argv, long vis, long unique)
{
    if (unique) {
        if (object *shown = loader_findtoplevelwindow(name, path)) {
            if (vis)
                send(shown, "front");
            return shown;
        }
    }
    switch (type) {
    case kJSON:
    case kTEXT:
    case kSnippet:
    case kBinary: {
        // Has no effect inside a load, so a patcher that opens itself by name from there is still
        // recognised.
        loader_startrecursecheck();
        object *made = intload_type(name, path, type, 0, argc, argv, 0);
        if (vis && made) {
            char suffix[KIV_FILENAME_BUFSIZE];
            fileformat_suffix(name, suffix);
            // Set before "vis", so that the patcher already knows it is a help file when its
            // window is shown.
            if (strcasecmp(suffix, ".kivhelp") == 0)
                object_attr_setchar(made, gensym("ishelpfile"), 1);
            send(made, "vis");
        }
        return made;
    }
    case kOldCollective:
    case kCollective:
        // A collective is opened by its own hook and gives no object, so null here does not mean
        // that opening failed.
        g_kiv_hooks.xpcoll_open(name, path, type, 1, argc, argv);
        return nullptr;
    default:
        return nullptr;
    }
}

object *stringload(const char *name)
{
    return stringload_unique(name, 0);
}

object *stringload_unique(const char *name, long unique)
{
    if (!name)
        return nullptr;
    char found[KIV_PATH_BUFSIZE];
    copy_cut(found, name, LOADER_LONGNAME_MAX);
    const TypeList list(kTypesPatcherText);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(found, &path, &type, list.types, list.count) != 0)
        return nullptr;
    // The window search needs the file's folder, so it can come only after the file has been
    // located.
    if (unique) {
        if (object *shown = loader_findtoplevelwindow(found, path)) {
            send(shown, "vis");
            return shown;
        }
    }
    atom args[LOADARGS_COUNT];
    crosshatch(args);
    long flag = 0;
    object *made = fileload_extended(found, path, type, LOADARGS_COUNT, args, &flag);
    send(made, "vis");
    return made;
}

// ---- by class name ----

object *newload(symbol *classname, long argc, atom *argv)
{
    object *made = newload_internal(classname, argc, argv, 1);
    // Cleared on each way out of newload_internal: when the class was already known the preset was
    // never used, and it would otherwise send the next box to the wrong file.
    s_preset_path = 0;
    s_preset_type = 0;
    return made;
}

object *newload_internal(symbol *classname, long argc, atom *argv, long setclass)
{
    if (!classname)
        return nullptr;
    symbol *hash_p = gensym("#P");
    void *const patcher = hash_p->thing;
    // Everything a nested load may have bound to "#P" is undone on the way
    // out, whichever way that is.
    struct Rebind {
        symbol *s;
        void *thing;
        ~Rebind() { s->thing = thing; }
    } rebind{hash_p, patcher};

    if (has_parent_component(classname->name)) {
        no_such_object(classname);
        return nullptr;
    }
    long found = 0;
    // found and made are separate answers: a class that exists but whose constructor gave null
    // ends the search here with null, instead of going on to look for a file of that name.
    object *made = auxtable_search(&found, classname, argc, argv);
    if (found)
        return made;
    // This can load an external through load_external_class, which adds the class, so the table is
    // searched a second time.
    if (class_load(classname) == 0) {
        made = auxtable_search(&found, classname, argc, argv);
        if (found)
            return made;
    }

    char filename[KIV_PATH_BUFSIZE];
    const long registered = nametab_filename(filename, classname);
    // A name registered in the table may also stand for a message of g_kiv_qnewobj; then that
    // object makes the instance and no file is searched for.
    if (registered && g_kiv_qnewobj && zgetfn(g_kiv_qnewobj, gensym(filename)))
        return static_cast<object *>(
            typedmess(g_kiv_qnewobj, gensym(filename), static_cast<short>(argc), argv));

    filetype type = s_preset_type;
    pathid path = 0;
    // Without a preset path the file is searched for: among externals and patchers, or for the
    // preset type alone when only a type was given.
    if (!s_preset_path) {
        const TypeList list(kTypesExternalPatcher);
        const filetype *types = type ? &type : list.types;
        const short count = type ? 1 : list.count;
        if (locatefile_extended(filename, &path, &type, types, count) != 0) {
            no_such_object(classname);
            return nullptr;
        }
    }
    if (!registered && type == kExternal) {
        if ((made = auxtable_checkname(filename, argc, argv)) != nullptr)
            return made;
    }
    if (s_preset_path) {
        // Taken over and cleared before the load starts, because the boxes inside the loaded
        // patcher come through newload as well and must search for their own files.
        path = s_preset_path;
        type = s_preset_type;
        s_preset_path = 0;
        s_preset_type = 0;
    }
    if (type == kExternal)
        return extload(filename, path, classname, argc, argv);
    // Reference text may share its name with an object; it is reported as a missing object rather
    // than read as a patcher.
    if (type == kTEXT && kind_of(filename, path) == gensym("reffile")) {
        no_such_object(classname);
        return nullptr;
    }
    made = intload_type(filename, path, type, 0, argc, argv, 0);
    if (made && setclass)
        send(made, "setclass");
    return made;
}

object *extload(const char *filename, pathid path, symbol *classname, long argc, atom *argv)
{
    if (g_kiv_memislow || !filename || !classname)
        return nullptr;
    char name[LOADER_NAME_MAX + 1];
    copy_cut(name, filename, LOADER_NAME_MAX);
    // The result is not tested: whether loading worked shows in the searches below, which find the
    // class only if it was added.
    external_load(name, path, classname);
    strip_external_suffix(name, sizeof name);
    long found = 0;
    object *made = auxtable_search(&found, classname, argc, argv);
    // The external may have added its class under its file name instead of the name typed, so the
    // file name without its suffix is tried when the two differ.
    if (!made && std::strcmp(name, classname->name) != 0)
        made = auxtable_search(&found, gensym(name), argc, argv);
    return made;
}

void loader_setpath(filetype type, pathid path)
{
    s_preset_type = type;
    s_preset_path = path;
}

object *loader_findtoplevelwindow(const char *name, pathid path)
{
    if (!name)
        return nullptr;
    // Windows name their patcher by its absolute path; folder ids here are
    // not negative, so the name alone never matched and each open of an
    // open file made a second copy of the document.
    symbol *wanted = gensym(name);
    // Path 0 compares the name as given, which then has to be absolute already; any other folder
    // is joined with the name first.
    if (path != 0) {
        char full[KIV_PATH_BUFSIZE] = "";
        if (path_topathname(path, name, full) != 0)
            return nullptr;
        wanted = gensym(full);
    }
    kivclass *windows = class_getifloaded(kiv::syms().nobox, gensym("jwind"));
    if (!windows)
        return nullptr;
    method iterate = class_method(windows, gensym("iterate"));
    // A class without the method may answer null or method_false, and neither can be used to walk
    // the windows.
    if (!iterate || iterate == kiv::as_method(method_false))
        return nullptr;
    // The callback fills the second half when a window matches; if none does, it stays null and is
    // the answer.
    std::pair<symbol *, object *> search{wanted, nullptr};
    // The window class calls back with (owner, argument, window).
    using iterate_fn = void *(*)(long (*)(object *, void *, object *), void *);
    kiv::fn_cast<iterate_fn>(iterate)(find_window_cb, &search);
    return search.second;
}

// ---- commands and drops ----

void menuload(void)
{
    const TypeList list(kTypesByName);
    g_kiv_hooks.dialog_setkey(kOpenDialogKey);
    char name[KIV_PATH_BUFSIZE] = "";
    short path = 0;
    uint32_t type = 0;
    if (g_kiv_hooks.open_dialog(name, &path, &type, list.types, list.count) != 0)
        return;
    fileinfo info{};
    // The switch goes by the type the dialog answered, the default load and the recent list by the
    // type read here. If the file cannot be read the type stays 0, and fileload_extended looks it
    // up again.
    path_extendedfileinfo(name, path, &info, list.types, list.count, 1);
    switch (type) {
    case kLesson:
        g_kiv_hooks.lesson_open(name, path, 1);
        break;
    case kPackage:
        packages_unpack(name, path, 0, 0);
        break;
    case kProject:
        g_kiv_hooks.project_load(name, path);
        break;
    case kZippedProject:
        g_kiv_hooks.project_unpack(name, path);
        break;
    case kOldCollective:
    case kCollective:
        g_kiv_hooks.xpcoll_open(name, path, type, 1, 0, nullptr);
        break;
    default: {
        atom args[LOADARGS_COUNT];
        crosshatch(args);
        long flag = 0;
        send(fileload_extended(name, path, info.type, LOADARGS_COUNT, args, &flag), "vis");
        break;
    }
    }
    g_kiv_hooks.recent_add(name, path, info.type, 0);
}

long dropload(const char *name, pathid path)
{
    if (!name)
        return 0;
    // The name is copied into the queue, cut to LOADER_LONGNAME_MAX, because the caller's string
    // need not last until start-up is over. The drop counts as accepted, with 1, before anyone has
    // looked at the file.
    if (!s_drop_ready) {
        if (!s_drops)
            s_drops = new std::vector<std::pair<std::string, pathid>>;
        s_drops->emplace_back(std::string(name).substr(0, LOADER_LONGNAME_MAX), path);
        return 1;
    }
    const TypeList list(kTypesDropped);
    fileinfo info{};
    if (path_extendedfileinfo(name, path, &info, list.types, list.count, 1) != 0)
        return 0;
    switch (info.type) {
    case kOldCollective:
    case kCollective: {
        // Unlike menuload, which passes no arguments, a dropped collective gets a full set of
        // them.
        path_setdefault(path, 0);
        atom args[LOADARGS_COUNT];
        crosshatch(args);
        g_kiv_hooks.xpcoll_open(name, path, info.type, 1, LOADARGS_COUNT, args);
        g_kiv_hooks.recent_add(name, path, info.type, 0);
        return 1;
    }
    case kExternal: {
        symbol *objectname = nullptr;
        nametab_objectname(name, &objectname);
        external_load(name, path, objectname);
        return 1;
    }
    case kJSON:
    case kTEXT:
    case kDevice:
    case kSnippet:
    case kBinary:
        // A file already open is shown again instead of being loaded twice. A null result, such as
        // a text file that went to the editor, is passed to opened_load, and the answer is 1 in
        // both cases.
        if (object *made = fileload_unique(name, path, info.type, 1)) {
            send(made, "vis");
            g_kiv_hooks.recent_add(name, path, info.type, 0);
        } else {
            g_kiv_hooks.opened_load(name, path, info.type);
        }
        return 1;
    case kPackage:
        packages_unpack(name, path, 0, 0);
        return 1;
    case kProject:
        g_kiv_hooks.project_load(name, path);
        g_kiv_hooks.recent_add(name, path, info.type, 0);
        return 1;
    case kZippedProject:
        g_kiv_hooks.project_unpack(name, path);
        return 1;
    // Answers 0 although the lesson was opened, the same as for an unknown type, so 0 does not
    // tell the caller that nothing happened.
    case kLesson:
        g_kiv_hooks.lesson_open(name, path, 1);
        g_kiv_hooks.opened_load(name, path, info.type);
        return 0;
    default:
        g_kiv_hooks.opened_load(name, path, info.type);
        return 0;
    }
}

void dropload_markready(void)
{
    if (s_drop_ready)
        return;
    // Set before the queue is replayed; otherwise dropload would put each file back into a queue
    // instead of opening it.
    s_drop_ready = true;
    std::vector<std::pair<std::string, pathid>> *queued = s_drops;
    // The queue is detached first, so that the loop walks a list nobody else can reach while the
    // files open. They open in the order they were dropped.
    s_drops = nullptr;
    if (!queued)
        return;
    for (const auto &[name, path] : *queued)
        dropload(name.c_str(), path);
    delete queued;
}

} // extern "C"
