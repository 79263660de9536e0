#include "files/loader_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "files/path_internal.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "support/files.h"

namespace loadertest {

namespace {

struct t_standin {
    object ob;
    StandinInfo *info;
    std::vector<object *> *boxes;
    object *next; // the loadbang chain
};

kivclass *s_class = nullptr;
std::vector<std::string> *s_log = nullptr;
std::map<std::string, std::function<void()>> *s_actions = nullptr;

t_standin *standin(object *x)
{
    return reinterpret_cast<t_standin *>(x);
}

void log_message(t_standin *x, const char *message)
{
    if (s_log)
        s_log->push_back(std::string(message) + " " + x->info->filename);
}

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

// Makes the boxes of the "boxes" array: each element's "box" holds a
// "text" of the class name and its arguments.
void make_boxes(t_standin *x, _dictionary *d)
{
    atom_long n = 0;
    atom *elements = nullptr;
    if (dictionary_getatoms(d, gensym("boxes"), &n, &elements) != 0)
        return;
    symbol *hash_p = gensym("#P");
    void *saved = hash_p->thing;
    hash_p->thing = x;
    for (atom_long i = 0; i < n; i++) {
        object *box = nullptr;
        const char *text = nullptr;
        if (elements[i].type == A_OBJ &&
            dictionary_getdictionary(reinterpret_cast<_dictionary *>(elements[i].value.obj),
                                     gensym("box"), &box) == 0 &&
            box)
            dictionary_getstring(reinterpret_cast<_dictionary *>(box), gensym("text"), &text);
        std::istringstream words(text ? text : "");
        std::string name, word;
        words >> name;
        std::vector<atom> args;
        while (words >> word) {
            atom a;
            char *end = nullptr;
            const long value = std::strtol(word.c_str(), &end, 10);
            if (end && *end == '\0' && !word.empty())
                atom_setlong(&a, value);
            else
                atom_setsym(&a, gensym(word.c_str()));
            args.push_back(a);
        }
        object *made = name.empty() ? nullptr
                                    : newload(gensym(name.c_str()), static_cast<long>(args.size()),
                                              args.data());
        x->boxes->push_back(made);
    }
    hash_p->thing = saved;
}

void *standin_new(symbol *, long argc, atom *argv)
{
    auto *x = standin(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->info = new StandinInfo;
    x->boxes = new std::vector<object *>;
    x->next = nullptr;
    if (argc >= 1 && argv[0].type == A_OBJ) {
        auto *d = reinterpret_cast<_dictionary *>(argv[0].value.obj);
        x->info->dictionary = reinterpret_cast<uintptr_t>(d);
        symbol *filename = nullptr;
        if (dictionary_getsym(d, gensym("filename"), &filename) == 0)
            x->info->filename = filename->name;
        atom_long n = 0;
        atom *args = nullptr;
        if (dictionary_getatoms(d, gensym("arguments"), &n, &args) == 0) {
            for (atom_long i = 0; i < n; i++)
                x->info->args.push_back(atom_text(args[i]));
        }
        if (_dictionary *device = fileutils_get_qkvd_info()) {
            x->info->devicetop = fileutils_is_lowload_qkvd(&x->ob) != 0;
            atom_long kind = 0;
            if (dictionary_getlong(device, gensym("qkvdtype"), &kind) == 0) {
                char text[5];
                fileformat_typetostring(static_cast<filetype>(kind), text);
                x->info->devicekind = text;
            }
        }
        make_boxes(x, d);
    }
    loadbang_queueobject(&x->ob);
    return x;
}

void standin_free(t_standin *x)
{
    loadbang_deleteobject(&x->ob);
    for (object *b : *x->boxes) {
        if (b)
            object_free(b);
    }
    delete x->boxes;
    delete x->info;
}

void standin_loadbang(t_standin *x)
{
    log_message(x, "loadbang");
    if (s_actions) {
        auto found = s_actions->find(x->info->filename);
        if (found != s_actions->end()) {
            auto action = std::move(found->second);
            s_actions->erase(found);
            action(); // may free this patcher: nothing of it is touched after
            return;
        }
    }
    for (object *b : *x->boxes) {
        if (b && !StandinPatchers::is_patcher(b) && zgetfn(b, gensym("loadbang")))
            object_method(b, gensym("loadbang"));
    }
}

void standin_clean(t_standin *x) { log_message(x, "clean"); }
void standin_vis(t_standin *x) { log_message(x, "vis"); }
void standin_front(t_standin *x) { log_message(x, "front"); }
void standin_setclass(t_standin *x) { log_message(x, "setclass"); }

void standin_filename(t_standin *x, char *name, void *path, void *format)
{
    if (s_log)
        s_log->push_back(std::string("filename ") + name + " " +
                         std::to_string(reinterpret_cast<intptr_t>(format)));
}

void standin_setnext(t_standin *x, object *next)
{
    x->next = next;
}

void standin_getnext(t_standin *x, object **out)
{
    if (out)
        *out = x->next;
}

long walk(object *p, long (*fn)(object *, void *), void *data, bool childfirst)
{
    long r = 0;
    if (!childfirst && (r = fn(p, data)) != 0)
        return r;
    for (object *b : StandinPatchers::boxes(p)) {
        if (b && StandinPatchers::is_patcher(b) && (r = walk(b, fn, data, childfirst)) != 0)
            return r;
    }
    return childfirst ? fn(p, data) : 0;
}

long traverse(object *p, long (*fn)(object *, void *), void *data, long *result, long flags)
{
    const long r = (p && fn) ? walk(p, fn, data, (flags & 2) != 0) : 0;
    if (result)
        *result = r;
    return 0;
}

using kiv::as_method;

} // namespace

StandinPatchers::StandinPatchers()
{
    if (!s_class) {
        s_class = class_new("jpatcher", as_method(standin_new), as_method(standin_free),
                            sizeof(t_standin), nullptr, A_GIMME, 0);
        class_addmethod(s_class, as_method(standin_loadbang), "loadbang", 0);
        class_addmethod(s_class, as_method(standin_clean), "clean", 0);
        class_addmethod(s_class, as_method(standin_vis), "vis", 0);
        class_addmethod(s_class, as_method(standin_front), "front", 0);
        class_addmethod(s_class, as_method(standin_setclass), "setclass", 0);
        class_addmethod(s_class, as_method(standin_filename), "filename", A_CANT, 0);
        class_addmethod(s_class, as_method(standin_setnext), "setnextloadbang", A_CANT, 0);
        class_addmethod(s_class, as_method(standin_getnext), "getnextloadbang", A_CANT, 0);
        class_register(gensym("nobox"), s_class);
    }
    s_log = new std::vector<std::string>;
    s_actions = new std::map<std::string, std::function<void()>>;
    saved_traverse_ = reinterpret_cast<void *>(g_kiv_hooks.jpatcher_traverse_flags);
    g_kiv_hooks.jpatcher_traverse_flags = traverse;
}

StandinPatchers::~StandinPatchers()
{
    g_kiv_hooks.jpatcher_traverse_flags =
        reinterpret_cast<decltype(g_kiv_hooks.jpatcher_traverse_flags)>(saved_traverse_);
    delete s_actions;
    s_actions = nullptr;
    delete s_log;
    s_log = nullptr;
    // Patchers left queued by a test must not be reached by the next one.
    loadbang_clearqueue();
}

const std::vector<std::string> &StandinPatchers::log() const
{
    return *s_log;
}

void StandinPatchers::clear_log()
{
    s_log->clear();
}

StandinInfo StandinPatchers::info(object *patcher)
{
    return is_patcher(patcher) ? *standin(patcher)->info : StandinInfo{};
}

bool StandinPatchers::is_patcher(object *x)
{
    return x && s_class && object_class(x) == s_class;
}

std::vector<object *> StandinPatchers::boxes(object *patcher)
{
    return is_patcher(patcher) ? *standin(patcher)->boxes : std::vector<object *>{};
}

void StandinPatchers::on_loadbang(const std::string &filename, std::function<void()> action)
{
    (*s_actions)[filename] = std::move(action);
}

object *make_patcher(const std::string &filename)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("filename"), gensym(filename.c_str()));
    atom a;
    atom_setobj(&a, reinterpret_cast<object *>(d));
    auto *made = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(d);
    return made;
}

std::string patcher_json(const std::vector<std::string> &boxes)
{
    std::string json = "{\n  \"patcher\" : {\n    \"boxes\" : [";
    for (size_t i = 0; i < boxes.size(); i++) {
        json += i ? ", " : " ";
        json += "{ \"box\" : { \"text\" : \"" + boxes[i] + "\" } }";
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
    std::filesystem::copy_file(library, contents + "/Linux/" + name + ".so",
                               std::filesystem::copy_options::overwrite_existing);
}

SearchFolder::SearchFolder(const std::string &path) : id_(kivtest::register_path(path))
{
    path_build(path_searchlist(), id_, 1);
}

SearchFolder::~SearchFolder()
{
    path_removepath(id_);
}

} // namespace loadertest
