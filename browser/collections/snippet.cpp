// Snippets: the snippet info of a set of boxes, finding snippets in the
// index, and the user's snippet folder. Drag tests and drops are in
// snippet_drag.cpp.
#include "browser/collections/snippet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "box/box.h"
#include "browser/collections/snippet_internal.h"
#include "browser/db/kivdb.h"
#include "browser/search/searchquery.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "graphics/jgraphics.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"
#include "view/patcherview_image.h"

namespace {

// Describes a set of boxes as a dictionary of snippet details, finds snippet files in the index
// database, and tells whether a folder lies in the user's snippet folder. jpatcher_getsnippetinfo
// passes once over the boxes to collect class names and flags, then derives the text entries and
// renders the image. The finders query the _things table by id, by name, or by file and folder.
// snippet_exists_forobjectname rests on snippet_locate, and snippet_showbrowserforid looks up a
// file name and passes it to snippet_showbrowserforname.
symbol *S(const char *s)
{
    return gensym(s);
}

bool starts(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool has_string(_dictionary *d, const char *key)
{
    return dictionary_hasentry(d, S(key)) != 0;
}

// What the boxes hold, as the tags name it.
struct Flags {
    // All start false, and one matching box is enough to set a flag for the whole snippet.
    bool midi = false, javascript = false, java = false, audio = false, video = false,
         opengl = false, k4q = false, zub = false;
};

// The boxes of the patcher in the order of its box list (newest first).
std::vector<atom> all_boxes(_jpatcher *x)
{
    std::vector<atom> out;
    for (object *b = jpatcher_get_firstobject(&x->p_ob); b; b = jbox_get_nextobject(b)) {
        atom a;
        atom_setobj(&a, b);
        out.push_back(a);
    }
    return out;
}

// Asks the outermost patcher, so boxes taken from a subpatcher are named after the document around
// it. Its file name wins over its title, and a fixed text stands in when both are empty.
std::string source_name(_jpatcher *x)
{
    auto *top = reinterpret_cast<_jpatcher *>(jpatcher_get_toppatcher(&x->p_ob));
    if (!top)
        top = x;
    if (top->p_filename && top->p_filename->name[0])
        return top->p_filename->name;
    if (top->p_name && top->p_name->name[0])
        return top->p_name->name;
    return "untitled patcher";
}

// Whether the view can render images: the view layer's own class (a
// stand-in view has no image messages).
bool renders_images(object *view)
{
    return view && zgetfn(view, S("getzoomedimage"));
}

// Returns an empty string when there are no boxes, the view cannot render or no surface comes
// back; the caller then uses the placeholder image.
std::string image_of(object *view, std::vector<atom> &boxes)
{
    if (boxes.empty() || !renders_images(view))
        return {};
    t_jsurface *s = patcherview_getexportimagesurface_ex(view, 0, long(boxes.size()),
                                                         boxes.data(), 0, 1, nullptr);
    if (!s)
        return {};
    char *text = nullptr;
    long length = 0;
    jgraphics_write_image_surface_to_base64(s, 0, &text, &length);
    jgraphics_surface_destroy(s);
    // Copied by length before the encoder's buffer is freed below.
    std::string out = text && length > 0 ? std::string(text, size_t(length)) : std::string();
    if (text)
        sysmem_freeptr(text);
    // One line, however the encoder broke it.
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }),
              out.end());
    return out;
}

// Deleting first makes this a replacement, whether or not the key was there.
void set_string(_dictionary *d, const char *key, const std::string &value)
{
    dictionary_deleteentry(d, S(key));
    dictionary_appendstring(d, S(key), value.c_str());
}

} // namespace

extern "C" {

void snippet_init(void)
{
    // Snippet files are known by their suffix from the start on: the
    // drag tests and the search path look for 'kSnp' files.
    static bool done = false;
    if (done)
        return;
    done = true;
    fileformat_add(S(SNIPPET_SUFFIX), S("kSnp"), 0, S("Kiv Snippet"), S("snippetfile"));
}

// Entries for name, tags and description that dict already holds are kept, so a caller can set its
// own beforehand. The objects and image entries are written anew on each call, and type follows
// the patcher's class namespace. Only a null patcher or dictionary gives -1; a missing view or
// image does not.
long jpatcher_getsnippetinfo(_jpatcher *x, object *view, _dictionary *dict, long count,
                             atom *boxes)
{
    if (!x || !dict)
        return -1;
    if (!view)
        view = jpatcher_get_firstview(&x->p_ob);
    // A null array or a count of zero or less means the whole patcher, not an empty snippet.
    std::vector<atom> list =
        count > 0 && boxes ? std::vector<atom>(boxes, boxes + count) : all_boxes(x);

    if (!has_string(dict, "name")) {
        char name[512];
        std::snprintf(name, sizeof name, "Untitled Snippet (from %s)", source_name(x).c_str());
        set_string(dict, "name", name);
    }

    // A patcher with no namespace, or an empty one, is treated as an ordinary "box" patcher.
    symbol *ns = x->p_classnamespace && x->p_classnamespace->name[0] ? x->p_classnamespace
                                                                       : S("box");
    const char *family = nullptr; // "zubaudio" or "zubvortil"
    bool pelk = false;
    if (ns == S("box")) {
        // Ordinary patchers have no type, so one left in dict from earlier is removed.
        dictionary_deleteentry(dict, S("type"));
    } else if (ns == S("dsp.zub")) {
        family = "zubaudio";
    } else if (ns == S("vrt.zub")) {
        family = "zubvortil";
    } else if (ns == S("pelk")) {
        pelk = true;
        set_string(dict, "type", "pelk");
    } else {
        // Reported but not fatal: the other entries are still filled in, and a type already in
        // dict stays.
        error("unknown class name space %s", ns->name);
    }
    if (family)
        set_string(dict, "type", family);

    Flags f;
    std::vector<symbol *> names;
    for (const atom &a : list) {
        auto *box = atom_gettype(&a) == A_OBJ ? static_cast<object *>(atom_getobj(&a)) : nullptr;
        object *o = box ? jbox_getobject(reinterpret_cast<_jbox *>(box)) : nullptr;
        symbol *cls = o ? object_classname(o) : nullptr;
        // Boxes without a named object add no class and no tag, but they still count in the
        // description, which uses the size of the list.
        if (!cls || !cls->name[0])
            continue;
        const char *c = cls->name;
        // Either sign is enough: the object answers one of the two port messages, or its class
        // name contains "midi".
        f.midi |= zgetfn(o, S("inportdeleted")) || zgetfn(o, S("outportdeleted")) ||
                  std::strstr(c, "midi");
        f.opengl |= starts(c, "vrt.gl.");
        // The two prefixes overlap, so the longer one is excluded here: "vrt.gl.mesh" sets only
        // opengl, while "vrt.matrix" sets only video.
        f.video |= starts(c, "vrt.") && !starts(c, "vrt.gl.");
        f.k4q |= starts(c, "quil.");
        // A prefix test, so "jsui" counts as javascript just as "js" does.
        f.javascript |= starts(c, "js");
        f.java |= starts(c, "kvj");
        f.audio |= std::strchr(c, '~') != nullptr;
        f.zub |= object_attr_get(o, S("zub")) != nullptr;
        // Keeps each class once, in the order first met: boxes of class a, b and a give "a, b".
        if (std::find(names.begin(), names.end(), cls) == names.end())
            names.push_back(cls);
    }

    std::string objects;
    for (symbol *n : names)
        objects += (objects.empty() ? "" : ", ") + std::string(n->name);
    set_string(dict, "objects", objects);

    if (!has_string(dict, "tags")) {
        std::vector<const char *> tags;
        const std::pair<bool, const char *> order[] = {
            {f.midi, "midi"},   {f.javascript, "javascript"}, {f.java, "java"},
            {f.audio, "audio"}, {f.video, "video"},           {f.opengl, "opengl"},
            {f.k4q, "k4q"},     {f.zub, "zub"},               {family != nullptr, family},
            {pelk, "pelk"}};
        std::string text;
        // The family entry may hold a null tag, but its flag is then false, so the null is not
        // made into a string. With only midi and audio set, the text is "midi, audio".
        for (const auto &[on, tag] : order)
            if (on)
                text += (text.empty() ? "" : ", ") + std::string(tag);
        set_string(dict, "tags", text);
    }

    if (!has_string(dict, "description")) {
        // Stays zero when there are no boxes, giving "0 x 0, containing 0 objects". One box
        // spanning 60.5 by 22 gives "60 x 22, containing 1 object", since the conversion to int
        // drops the fraction.
        _jrect r{0, 0, 0, 0};
        if (!list.empty())
            jpatcher_boxspan(x, view, long(list.size()), list.data(), &r);
        char text[512];
        std::snprintf(text, sizeof text, "%d x %d, containing %ld %s", int(r.width),
                      int(r.height), long(list.size()), list.size() == 1 ? "object" : "objects");
        set_string(dict, "description", text);
    }

    const std::string image = image_of(view, list);
    set_string(dict, "image", image.empty() ? snippet_placeholder_base64 : image);
    return 0;
}

// Returns 0 both when the index has no such snippet and when a step fails, so callers cannot tell
// the two apart.
long snippet_file_to_dbid(const char *filename, pathid path)
{
    if (!filename || !filename[0] || std::strlen(filename) > SNIPPET_NAME_MAX)
        return 0;
    // The folder goes through kivdb_pathname_conform before the query, because the comparison with
    // _path is on text.
    std::vector<char> folder(KIV_PATH_BUFSIZE), form(KIV_PATH_BUFSIZE);
    if (path_topathname(path, "", folder.data()) != 0 ||
        kivdb_pathname_conform(folder.data(), form.data(), long(form.size())) != 0 || !form[0])
        return 0;
    object *db = kivdb_getdb();
    if (!db)
        return 0;
    t_unibrowser_sql sql;
    // The index may have written the folder with a final separator or
    // without: both are the folder.
    const std::string folder_name = kiv::snippet::folder_form(form.data());
    // For the folder "/a/b" this accepts a _path of "/a/b" or "/a/b/".
    sql.sql("SELECT _id FROM _things WHERE _kind = 'snippetfile' AND _status = '' AND (_path = ")
        .value(folder_name)
        .sql(" OR _path = ")
        .value(folder_name + "/")
        .sql(") AND _filename = ")
        .value(filename);
    object *result = unibrowser_search_run(db, sql);
    // Column 0 is the _id; if several rows match, the first is used.
    const long id = result && db_result_numrecords(result) > 0 ? db_result_long(result, 0, 0) : 0;
    if (result)
        object_free(result);
    return id;
}

// The return value tells whether the search ran, not whether it found anything: 0 with *path still
// 0 means no match. The filename buffer must hold SNIPPET_NAME_MAX characters and the terminator.
long snippet_locate(_dictionary *d, char *filename, pathid *path)
{
    if (filename)
        filename[0] = '\0';
    if (path)
        *path = 0;
    if (!d || !filename || !path)
        return -1;
    t_unibrowser_sql sql;
    sql.sql("SELECT _filename, _path FROM _things WHERE _kind IS 'snippetfile' AND _status IS ''");
    atom_long id = 0;
    const char *name = nullptr;
    // A non-zero id wins over a name. An id of 0 counts as absent, and with no name either the
    // call gives -1.
    if (dictionary_getlong(d, S("id"), &id) == 0 && id != 0) {
        sql.sql(" AND _id IS ").sql(std::to_string(id));
    } else if (dictionary_getstring(d, S("name"), &name) == 0 && name) {
        // A longer name is no snippet's: never a cut one.
        if (std::strlen(name) > SNIPPET_NAME_MAX)
            return kivdb_getdb() ? 0 : -1;
        sql.sql(" AND _name IS ").value(name);
    } else {
        return -1;
    }
    object *db = kivdb_getdb();
    if (!db)
        return -1;
    object *result = nullptr;
    t_db_statement *st = sql.statement();
    const long rc = st ? db_query_bound(db, &result, st) : -1;
    if (st)
        db_statement_free(st);
    if (rc == 0 && result) {
        // Takes the first usable row. A row whose name is too long or whose folder does not
        // resolve is passed over, so it cannot hide a good one after it.
        for (long r = 0, n = db_result_numrecords(result); r < n; r++) {
            const char *file = db_result_string(result, r, 0);
            const char *folder = db_result_string(result, r, 1);
            pathid found = 0;
            char ignored[KIV_FILENAME_BUFSIZE] = {};
            if (!file || !folder || std::strlen(file) > SNIPPET_NAME_MAX ||
                path_frompathname(folder, &found, ignored) != 0 || !found)
                continue;
            // Fits because longer names were skipped just above.
            std::strcpy(filename, file);
            *path = found;
            break;
        }
    }
    if (result)
        object_free(result);
    return rc;
}

long snippet_exists_forobjectname(symbol *classname)
{
    if (!classname || !classname->name[0])
        return 0;
    char name[512];
    // Class "metro" looks for the snippet named "metro Example". snprintf returns the length it
    // needed, so a result of 512 or more means the name was cut, and a cut name could match the
    // wrong snippet.
    if (std::snprintf(name, sizeof name, "%s Example", classname->name) >= int(sizeof name))
        return 0;
    _dictionary *d = dictionary_new();
    if (!d)
        return 0;
    dictionary_appendstring(d, S("name"), name);
    char file[SNIPPET_NAME_MAX + 1];
    pathid path = 0;
    const long rc = snippet_locate(d, file, &path);
    object_free(d);
    // Both tests are needed, as snippet_locate also returns 0 when nothing matched.
    return rc == 0 && path != 0;
}

void snippet_showbrowserforname(const char *filename)
{
    // Does nothing unless an object is bound to this symbol; snippet_showbrowserforid makes the
    // same test before it queries.
    if (!filename || !S("##synophrys_file##")->thing)
        return;
    std::string page = std::string("#browse/false/kind/snippet/") + filename;
    // An overlong page is given up, not shortened, since a cut file name would ask for another
    // snippet.
    if (page.size() >= KIV_PATH_BUFSIZE)
        return;
    atom av[2];
    atom_setsym(av, S(page.c_str()));
    atom_setsym(av + 1, S("file"));
    // The browser page takes over the object it opens on.
    object_new_typed(S("nobox"), S("unibrowser"), 2, av);
}

void snippet_showbrowserforid(long id)
{
    object *db = kivdb_getdb();
    if (!db || !S("##synophrys_file##")->thing)
        return;
    object *result = nullptr;
    // The name is read from the result and used before the result is freed below.
    if (db_query(db, &result, "SELECT _filename FROM _things WHERE _id = %ld", id) == 0 && result &&
        db_result_numrecords(result) > 0)
        snippet_showbrowserforname(db_result_string(result, 0, 0));
    if (result)
        object_free(result);
}

long patcherview_savesnippetwithname(object *, void *, void *, long *)
{
    return -1;
}

// Gives 0 when the user's folder or the snippet folder inside it cannot be found.
pathid snippet_getuserfolder(void)
{
    const pathid kiv = path_userkivfolder();
    pathid folder = 0;
    if (!kiv || path_getpath(kiv, SNIPPET_USER_FOLDER, &folder) != 0)
        return 0;
    return folder;
}

// Whatever cannot be settled counts as read-only: a zero path, no user snippet folder, or a path
// that has no name.
long snippet_pathisreadonly(pathid path)
{
    const pathid user = snippet_getuserfolder();
    if (!user || !path)
        return 1;
    std::vector<char> mine(KIV_PATH_BUFSIZE), theirs(KIV_PATH_BUFSIZE);
    if (path_topathname(user, "", mine.data()) != 0 ||
        path_topathname(path, "", theirs.data()) != 0)
        return 1;
    std::string a = mine.data(), b = theirs.data();
    while (a.size() > 1 && a.back() == '/')
        a.pop_back();
    while (b.size() > 1 && b.back() == '/')
        b.pop_back();
    // The added separator keeps look-alike neighbours out: with "/u/Snippets" as the user folder,
    // "/u/Snippets/a" gives 0 but "/u/Snippets2" gives 1.
    return b == a || b.rfind(a + "/", 0) == 0 ? 0 : 1;
}

} // extern "C"

namespace kiv::snippet {

// Strips final separators, so "/x/y//" becomes "/x/y". A lone "/" is kept because the loop stops
// at one character, and null gives an empty string.
std::string folder_form(const char *form)
{
    std::string out = form ? form : "";
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace kiv::snippet
