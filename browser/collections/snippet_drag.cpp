// Snippets dragged onto patchers: whether a patcher takes a dragged
// "snippet:" URL or snippet file, and the drop itself.
#include <cstring>
#include <string>
#include <vector>

#include "box/jbox_drag_internal.h"
#include "browser/collections/snippet.h"
#include "browser/collections/snippet_internal.h"
#include "browser/db/kivdb.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_clipboard.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

constexpr const char *kUrlScheme = "snippet:";
constexpr filetype kSnippetType =
    (filetype('k') << 24) | (filetype('S') << 16) | (filetype('n') << 8) | filetype('p');

// The last answer of one test, for one text over one patcher: a drag asks
// at every move, and the answer cannot change meanwhile. The patcher's
// namespace is kept too: the answer depends on it alone, so a patcher made
// where a closed one was gets a right answer from the cache.
struct Cache {
    std::string text;
    _jpatcher *patcher = nullptr;
    symbol *ns = nullptr;
    bool answer = false;

    bool holds(_jpatcher *x, const std::string &t) const
    {
        return patcher && patcher == x && ns == x->p_classnamespace && text == t;
    }
    void keep(_jpatcher *x, const std::string &t)
    {
        text = t;
        patcher = x;
        ns = x->p_classnamespace;
        answer = true;
    }
    void clear()
    {
        text.clear();
        patcher = nullptr;
        ns = nullptr;
        answer = false;
    }
};

Cache s_url;
Cache s_file;

// The family a patcher takes: "zubaudio", "zubvortil", or "" for the
// others, which take any snippet not of a code-generation family.
std::string family_of(_jpatcher *x)
{
    if (x->p_classnamespace == S("dsp.zub"))
        return "zubaudio";
    if (x->p_classnamespace == S("vrt.zub"))
        return "zubvortil";
    return "";
}

bool fits(_jpatcher *x, const std::string &type)
{
    const std::string family = family_of(x);
    if (!family.empty())
        return type == family;
    return type.rfind("zub", 0) != 0;
}

template <typename R, typename... A>
R call(object *o, const char *selector, A... args)
{
    return kiv_box::drag_call<R>(o, selector, args...);
}

// The snippet name of a URL's text: what follows "snippet:" up to a tab
// or line end; "" when the URL is no snippet's or the name is one the
// index cannot hold (too long, or a path: a URL never names a file).
std::string url_name(const std::string &url)
{
    if (url.rfind(kUrlScheme, 0) != 0)
        return {};
    std::string name = url.substr(std::strlen(kUrlScheme));
    name = name.substr(0, name.find_first_of("\t\n"));
    if (name.empty() || name.size() > SNIPPET_NAME_MAX || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || path_namehasseparators(name.c_str(), nullptr))
        return {};
    return name;
}

bool refuse(Cache &c)
{
    c.clear();
    return false;
}

} // namespace

namespace kiv::snippet {

std::string meta_type(const char *meta)
{
    if (!meta || !meta[0])
        return {};
    _dictionary *d = dictionary_fromjson(meta);
    if (!d)
        return {};
    std::string type;
    const char *text = nullptr;
    symbol *sym = nullptr;
    if (dictionary_getstring(d, S("type"), &text) == 0 && text)
        type = text;
    else if (dictionary_getsym(d, S("type"), &sym) == 0 && sym)
        type = sym->name;
    object_free(d);
    return type;
}

} // namespace kiv::snippet

extern "C" {

long snippet_meta_iszub(const char *meta)
{
    return kiv::snippet::meta_type(meta).rfind("zub", 0) == 0;
}

void snippet_dragcache_clear(void)
{
    s_url.clear();
    s_file.clear();
}

long jpatcher_wantsdrag_url(_jpatcher *x, object *drag, long index, char *url)
{
    object *item = call<object *>(drag, "getobject", index);
    symbol *sym = item ? object_attr_getsym(item, S("url")) : nullptr;
    if (!x || !sym || !sym->name[0] || std::strlen(sym->name) > SNIPPET_URL_MAX)
        return refuse(s_url);
    const std::string text = sym->name;
    if (!s_url.holds(x, text)) {
        const std::string name = url_name(text);
        object *db = name.empty() ? nullptr : kivdb_getdb();
        if (!db)
            return refuse(s_url);
        t_unibrowser_sql sql;
        sql.sql("SELECT _meta FROM _things WHERE _kind = 'snippetfile' AND _status = '' AND "
                "_filename = ")
            .value(name);
        object *result = unibrowser_search_run(db, sql);
        const bool found = result && db_result_numrecords(result) > 0;
        const bool yes = found && fits(x, kiv::snippet::meta_type(db_result_string(result, 0, 0)));
        if (result)
            object_free(result);
        if (!yes)
            return refuse(s_url);
        s_url.keep(x, text);
    }
    if (url)
        std::snprintf(url, SNIPPET_URL_BUFSIZE, "%s", s_url.text.c_str());
    return s_url.answer;
}

long jpatcher_wantsdrag_snippet(_jpatcher *x, object *drag)
{
    const char *item = call<const char *>(drag, "getitemstring", 0L, 0L);
    if (!x || !item || !item[0] || std::strlen(item) >= KIV_PATH_BUFSIZE)
        return refuse(s_file);
    const std::string text = item;
    if (s_file.holds(x, text))
        return s_file.answer;
    std::vector<char> name(KIV_PATH_BUFSIZE);
    std::strncpy(name.data(), item, name.size() - 1);
    pathid path = 0;
    filetype type = 0;
    const filetype types[] = {kSnippetType};
    _dictionary *file = nullptr;
    if (locatefile_extended(name.data(), &path, &type, types, 1) != 0 ||
        dictionary_read(name.data(), path, &file) != 0 || !file)
        return refuse(s_file);
    object *patcher = nullptr, *info = nullptr;
    bool yes = false;
    if (dictionary_getdictionary(file, S("patcher"), &patcher) == 0 && patcher &&
        dictionary_getdictionary(reinterpret_cast<_dictionary *>(patcher), S("snippetinfo"),
                                 &info) == 0 &&
        info) {
        const char *t = nullptr;
        dictionary_getstring(reinterpret_cast<_dictionary *>(info), S("type"), &t);
        yes = fits(x, t ? t : "");
    }
    object_free(file);
    if (!yes)
        return refuse(s_file);
    s_file.keep(x, text);
    return 1;
}

void jpatcher_drag_url(_jpatcher *x, object *drag, long index, object *view)
{
    std::vector<char> url(SNIPPET_URL_BUFSIZE, '\0');
    if (!jpatcher_wantsdrag_url(x, drag, index, url.data()))
        return;
    const std::string name = url_name(url.data());
    if (!name.empty())
        jpatcher_snippet_drop(x, drag, index, view, name.c_str());
}

void jpatcher_snippet_drop(_jpatcher *x, object *drag, long index, object *view, const char *name)
{
    if (!x || !name || !name[0] || std::strlen(name) >= KIV_PATH_BUFSIZE)
        return;
    double px = 0, py = 0;
    call<void>(drag, "getlocation", index, &px, &py);
    px -= SNIPPET_DROP_OFFSET;
    py -= SNIPPET_DROP_OFFSET;
    // A name with separators comes from a file the user dragged: that
    // file, and nothing the index says.
    if (path_namehasseparators(name, nullptr)) {
        std::vector<char> full(KIV_PATH_BUFSIZE);
        if (path_nameconform(name, full.data(), PATH_STYLE_OWN, PATH_TYPE_ABSOLUTE) == 0)
            jpatcher_snippet_do_drop(x, view, full.data(), px, py);
        return;
    }
    if (std::strlen(name) > SNIPPET_NAME_MAX)
        return;
    object *db = kivdb_getdb();
    if (!db)
        return;
    t_unibrowser_sql sql;
    sql.sql("SELECT _path FROM _things WHERE _kind = 'snippetfile' AND _status = '' AND "
            "_filename = ")
        .value(name);
    object *result = unibrowser_search_run(db, sql);
    const char *folder = result && db_result_numrecords(result) > 0
                             ? db_result_string(result, 0, 0)
                             : nullptr;
    if (folder) {
        const std::string path = kiv::snippet::folder_form(folder) + "/" + name;
        if (path.size() < KIV_PATH_BUFSIZE)
            jpatcher_snippet_do_drop(x, view, path.c_str(), px, py);
    }
    if (result)
        object_free(result);
}

void jpatcher_snippet_do_drop(_jpatcher *x, object *view, const char *path, double px, double py)
{
    _jpatchercontroller *c = x ? jpatcher_getcontroller(x) : nullptr;
    if (!c || !path)
        return;
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_pastefileat(c, path, 0, px, py);
    jpatchercontroller_setpatcherview(c, nullptr);
}

} // extern "C"
