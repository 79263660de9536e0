/*
 * Puts logging wrappers around the real patcher class for as long as a LoaderPatchers object
 * lives, and builds the patchers, patcher texts, bundles and search paths the tests need. The
 * constructor saves the class's constructor and five of its methods, then installs wrappers that
 * record what they see and normally pass the call on to the saved function. The log, the one-time
 * actions and the creation records are file statics shared by those wrappers, so two
 * LoaderPatchers must not live at once. The destructor restores the class before it deletes them.
 */
#include "files/loader_fixture.h"

#include <filesystem>
#include <map>

#include "files/path_internal.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "support/files.h"
#include "support/patcher_boxes.h"

namespace loadertest {

namespace {

// Null while no LoaderPatchers lives. The logging helper and the loadbang and constructor wrappers
// test for that before use.
std::vector<std::string> *s_log = nullptr;
std::map<std::string, std::function<void()>> *s_actions = nullptr;
// What each patcher was made from, recorded around the real constructor.
std::map<object *, PatcherInfo> *s_made = nullptr;

kivclass *patcher_class()
{
    return class_findbyname(gensym("nobox"), gensym("jpatcher"));
}

// The class's own methods while the log wraps them.
method s_new = nullptr;
method s_loadbang = nullptr;
method s_clean = nullptr;
method s_vis = nullptr;
method s_setclass = nullptr;
method s_filename = nullptr;

std::string name_of(object *x)
{
    // Reads the struct directly, so x must be a live patcher whose p_filename is set.
    return reinterpret_cast<_jpatcher *>(x)->p_filename->name;
}

void log_message(object *x, const char *message)
{
    // The name is copied into the line before the real method runs, so the log stays valid when
    // the patcher is freed later.
    if (s_log)
        s_log->push_back(std::string(message) + " " + name_of(x));
}

// Gives integers and symbols as bare text, so the integer 3 and the symbol "3" both read "3" and
// tests can compare plain strings.
std::string atom_text(const atom &a)
{
    switch (a.type) {
    case A_LONG:
        return std::to_string(a.value.integer);
    case A_SYM:
        return a.value.sym->name;
    default:
        return atom_string(&a);
    }
}

void *logged_new(symbol *s, long argc, atom *argv)
{
    PatcherInfo info;
    if (argc >= 1 && argv && argv[0].type == A_OBJ) {
        // Kept as a number because the dictionary may be freed long before the test looks. Two
        // equal values mean that two patchers were made from the same dictionary.
        info.dictionary = reinterpret_cast<uintptr_t>(argv[0].value.obj);
        if (_dictionary *device = fileutils_get_qkvd_info()) {
            atom_long kind = 0;
            if (dictionary_getlong(device, gensym("qkvdtype"), &kind) == 0) {
                // Room for the four characters of a file type and the closing zero.
                char text[5];
                fileformat_typetostring(static_cast<filetype>(kind), text);
                info.devicekind = text;
            }
        }
    }
    auto *made = kiv::fn_cast<object *(*)(symbol *, long, atom *)>(s_new)(s, argc, argv);
    // Assigning replaces any record left by a freed patcher whose address has been used again. A
    // failed construction leaves no record.
    if (made && s_made) {
        // Can be asked only now, since it needs the finished patcher, and is asked only when a
        // device load was seen before the constructor ran.
        if (!info.devicekind.empty())
            info.devicetop = fileutils_is_lowload_qkvd(made) != 0;
        (*s_made)[made] = info;
    }
    return made;
}

void logged_loadbang(object *x)
{
    log_message(x, "loadbang");
    if (s_actions) {
        auto found = s_actions->find(name_of(x));
        if (found != s_actions->end()) {
            // The action is moved out and its entry erased before it runs. It therefore runs once
            // even if it causes another loadbang for the same name, and it may register a new
            // action safely.
            auto action = std::move(found->second);
            s_actions->erase(found);
            action(); // may free this patcher: nothing of it is touched after
            return;
        }
    }
    kiv::fn_cast<void (*)(object *)>(s_loadbang)(x);
}

void logged_clean(object *x)
{
    log_message(x, "clean");
    kiv::fn_cast<void (*)(object *)>(s_clean)(x);
}

void logged_vis(object *x)
{
    log_message(x, "vis");
    kiv::fn_cast<void (*)(object *)>(s_vis)(x);
}

void logged_setclass(object *x)
{
    log_message(x, "setclass");
    kiv::fn_cast<void (*)(object *)>(s_setclass)(x);
}

void logged_filename(object *x, char *name, void *path, void *format)
{
    // Logs the name and format it was given instead of reading the patcher's own entry, so a line
    // looks like "filename ldtop.kivpat 0".
    if (s_log)
        s_log->push_back(std::string("filename ") + name + " " +
                         std::to_string(reinterpret_cast<intptr_t>(format)));
    kiv::fn_cast<void (*)(object *, char *, void *, void *)>(s_filename)(x, name, path,
                                                                            format);
}

using kiv::as_method;

} // namespace

LoaderPatchers::LoaderPatchers()
{
    // The class must exist before patcher_class looks it up, because the result is used without a
    // null test.
    jpatcher_init();
    kivtest::register_patcher_test_classes();
    kivclass *c = patcher_class();
    s_log = new std::vector<std::string>;
    s_actions = new std::map<std::string, std::function<void()>>;
    s_made = new std::map<object *, PatcherInfo>;
    // The original functions are read before the wrappers replace them. Taken afterwards, each
    // saved pointer would be the wrapper itself, which would then call itself without end.
    s_new = c->constructor.fn;
    c->constructor.fn = as_method(logged_new);
    s_loadbang = class_method(c, gensym("loadbang"));
    s_clean = class_method(c, gensym("clean"));
    s_vis = class_method(c, gensym("vis"));
    s_setclass = class_method(c, gensym("setclass"));
    s_filename = class_method(c, gensym("filename"));
    class_addmethod(c, as_method(logged_loadbang), "loadbang", 0);
    class_addmethod(c, as_method(logged_clean), "clean", 0);
    class_addmethod(c, as_method(logged_vis), "vis", 0);
    class_addmethod(c, as_method(logged_setclass), "setclass", 0);
    class_addmethod(c, as_method(logged_filename), "filename", A_CANT, 0);
}

LoaderPatchers::~LoaderPatchers()
{
    kivclass *c = patcher_class();
    // The class gets its own functions back before the statics are deleted, so no wrapper can be
    // called between the two steps.
    c->constructor.fn = s_new;
    class_addmethod(c, s_loadbang, "loadbang", 0);
    class_addmethod(c, s_clean, "clean", 0);
    class_addmethod(c, s_vis, "vis", 0);
    class_addmethod(c, s_setclass, "setclass", 0);
    class_addmethod(c, s_filename, "filename", A_CANT, 0);
    delete s_made;
    s_made = nullptr;
    delete s_actions;
    s_actions = nullptr;
    delete s_log;
    s_log = nullptr;
    // Patchers left queued by a test must not be reached by the next one.
    loadbang_clearqueue();
}

// The reference is to the live log: it grows with later messages and is emptied by clear_log.
const std::vector<std::string> &LoaderPatchers::log() const
{
    return *s_log;
}

void LoaderPatchers::clear_log()
{
    s_log->clear();
}

PatcherInfo LoaderPatchers::info(object *patcher)
{
    // Anything that is no patcher gets an empty record, since the name is read through a cast
    // below.
    if (!is_patcher(patcher))
        return PatcherInfo{};
    PatcherInfo out;
    if (s_made) {
        auto found = s_made->find(patcher);
        if (found != s_made->end())
            out = found->second;
    }
    // Name and arguments are read from the patcher as it is now, while the dictionary and device
    // entries date from its construction.
    out.filename = name_of(patcher);
    long ac = 0;
    atom *av = nullptr;
    out.args.clear();
    if (object_attr_get(patcher, gensym("arguments")) &&
        object_attr_getvalueof(patcher, gensym("arguments"), &ac, &av) == 0) {
        for (long i = 0; i < ac; i++)
            out.args.push_back(atom_text(av[i]));
        // The getter hands over an allocated array, which is freed once its atoms have been turned
        // into text.
        sysmem_freeptr(av);
    }
    return out;
}

bool LoaderPatchers::is_patcher(object *x)
{
    return jpatcher_is(x) != 0;
}

std::vector<object *> LoaderPatchers::boxes(object *patcher)
{
    std::vector<object *> out;
    if (!is_patcher(patcher))
        return out;
    auto *p = reinterpret_cast<_jpatcher *>(patcher);
    // Index 0 is the newest box, so counting down gives the oldest first. With three boxes i takes
    // the values 2, 1 and 0.
    for (atom_long i = jpatcher_getboxcount(p); i-- > 0;) {
        _jbox *b = jpatcher_getnthobject(p, i);
        // The cast holds only for boxes of the test box classes.
        out.push_back(b ? reinterpret_cast<kivtest::PatcherTestBox *>(b)->made : nullptr);
    }
    return out;
}

// Keyed by filename, not by patcher: the first patcher of that name to get loadbang uses it up,
// and a second action for the name replaces one still waiting.
void LoaderPatchers::on_loadbang(const std::string &filename, std::function<void()> action)
{
    (*s_actions)[filename] = std::move(action);
}

object *make_patcher(const std::string &filename)
{
    _dictionary *d = dictionary_new();
    atom a;
    atom_setobj(&a, reinterpret_cast<object *>(d));
    auto *made = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    // The dictionary lasts only through the construction, so its recorded address must not be
    // followed later.
    object_free(d);
    if (made)
        jpatcher_filename(reinterpret_cast<_jpatcher *>(made), filename.c_str(), 0);
    return made;
}

std::string patcher_json(const std::vector<std::string> &boxes)
{
    std::string json = "{\n  \"patcher\" : {\n    \"boxes\" : [";
    for (size_t i = 0; i < boxes.size(); i++) {
        // The separator goes before each text but the first. An empty list gives "[ ]", a patcher
        // without boxes.
        json += i ? ", " : " ";
        json += kivtest::newobj_box_json(boxes[i]);
    }
    json += " ]\n  }\n}\n";
    return json;
}

void make_bundle(const std::string &folder, const std::string &name, const std::string &library)
{
    const std::string contents = folder + "/" + name + ".kvo/Contents";
    kivtest::make_folder(contents + "/Linux");
    kivtest::write_file(contents + "/Info.json",
                        "{ \"CFBundleShortVersionString\" : \"1.0.0\", "
                        "\"VmrObjectProperties\" : { } }\n");
    // Overwriting lets a test build the same bundle twice. This overload throws if the library
    // cannot be copied.
    std::filesystem::copy_file(library, contents + "/Linux/" + name + ".so",
                               std::filesystem::copy_options::overwrite_existing);
}

// The path is registered first, since the search list takes the resulting id and the destructor
// removes the folder by it.
SearchFolder::SearchFolder(const std::string &path) : id_(kivtest::register_path(path))
{
    path_build(path_searchlist(), id_, 1);
}

SearchFolder::~SearchFolder()
{
    path_removepath(id_);
}

} // namespace loadertest
