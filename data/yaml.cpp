// YAML files of dictionaries. Kiv has no YAML reader or writer of its own:
// a loadable external supplies the class "yaml", and these calls hand the
// work to the one instance of it.
#include <mutex>

#include "data/dictionary.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

namespace {

using read_fn = long (*)(object *, const char *, short, _dictionary **);
using write_fn = long (*)(object *, _dictionary *, const char *, short);

// Set once, kept for the life of the process.
std::mutex s_mutex;
object *s_instance = nullptr;
read_fn s_read = nullptr;
write_fn s_write = nullptr;

} // namespace

extern "C" {

void dictionary_yaml_init(void)
{
    std::lock_guard lock(s_mutex);
    if (s_instance)
        return;
    auto *x = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("yaml"), 0, nullptr));
    if (!x)
        return;
    s_instance = x;
    s_read = kiv::fn_cast<read_fn>(zgetfn(x, gensym("dictionary_yamlread")));
    s_write = kiv::fn_cast<write_fn>(zgetfn(x, gensym("dictionary_yamlwrite")));
}

kiv_err dictionary_read_yaml(const char *filename, short path, _dictionary **d)
{
    dictionary_yaml_init();
    read_fn fn;
    object *x;
    {
        std::lock_guard lock(s_mutex);
        fn = s_read;
        x = s_instance;
    }
    if (!fn) {
        error("dictionary_read_yaml: no class \"yaml\" is loaded, cannot read %s",
              filename ? filename : "");
        return KIV_ERR_GENERIC;
    }
    return fn(x, filename, path, d);
}

kiv_err dictionary_write_yaml(_dictionary *d, const char *filename, short path)
{
    dictionary_yaml_init();
    write_fn fn;
    object *x;
    {
        std::lock_guard lock(s_mutex);
        fn = s_write;
        x = s_instance;
    }
    if (!fn) {
        error("dictionary_write_yaml: no class \"yaml\" is loaded, cannot write %s",
              filename ? filename : "");
        return KIV_ERR_GENERIC;
    }
    return fn(x, d, filename, path);
}

} // extern "C"
