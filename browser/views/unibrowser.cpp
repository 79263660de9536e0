// The unified browser windows' set-up: commands, styles, preferences and
// base URLs. No window is ever made (the constructor answers null); the
// operations of a window object are kept so that the commands and the
// preferences behave as a window would expect them to.
#include "browser/views/unibrowser.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/charset.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "files/prefsfolder.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "files/version.h"
#include "kernel/command.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"

namespace {

// Sets up the browser views from tables and keeps their rectangles, installed versions and base
// URLs in file-level arrays indexed by view number. unibrowser_initclass drives it: it registers
// the window commands, makes the styles, defines the preferences and lastly searches the folders
// for base URLs. The search reads the installed versions first, then tries the updates before the
// system folder, and a view keeps the first URL it gets. Names are compared as symbol pointers,
// which works because gensym gives one pointer per text. The window functions accept an object
// whose patcher, view or web view is null.
symbol *S(const char *s)
{
    return gensym(s);
}

// Set as soon as the class is registered; a non-null value makes a second unibrowser_initclass
// return at once.
kivclass *s_class = nullptr;
kivclass *s_styleclass = nullptr;

constexpr double kDefaultRect[4] = {100, 100, 800, 600};

// Position first, then width and height. The unistyle records point into this array through their
// stored field, so it must not move while they live.
double s_rects[UNIBROWSER_VIEWS][4] = {
    {100, 100, 800, 600}, {100, 100, 800, 600}, {100, 100, 800, 600}};

char s_baseurls[UNIBROWSER_VIEWS][UNIBROWSER_URL_MAX];
char s_versions[UNIBROWSER_VIEWS][UNIBROWSER_VERSION_MAX];
bool s_versions_read = false;
pathid s_docsfolder = 0;   // test seam: stands for the system folder "docs"

// The system folder "docs": 0 and *out, or -1.
long docs_folder(pathid *out)
{
    if (s_docsfolder) {
        *out = s_docsfolder;
        return 0;
    }
    return path_sysnameinpath("docs", out);
}

// The view names, and the folders their web applications live in.
const char *const kViewNames[UNIBROWSER_VIEWS] = {"docs", "file", "pman"};
// Same order as kViewNames. The last entry differs from its view name: the view "pman" has its
// files in "package".
const char *const kViewFolders[UNIBROWSER_VIEWS] = {"docs", "file", "package"};

// The table does not own its records: unistyle_free takes out the entry that points at the record
// being freed.
std::map<symbol *, t_unistyle *> &styles()
{
    static std::map<symbol *, t_unistyle *> table;
    return table;
}

// The docs view's style, which copy_into_style uses for a view that has no entry of its own.
// unistyle_free clears it, so it does not outlive its record.
t_unistyle *s_defaultstyle = nullptr;

long view_of(symbol *name)
{
    for (long i = 0; i < UNIBROWSER_VIEWS; i++)
        if (name == S(kViewNames[i]))
            return i;
    return -1;
}

// ---- preferences ----

struct PrefRow {
    const char *rectname;
    const char *rectlabel;
    const char *openname;
    const char *openlabel;
};

const PrefRow kPrefs[UNIBROWSER_VIEWS] = {
    {"unibrowser_docsrect", "Documents Browser Window Location", "unibrowser_docsopen",
     "Documents Browser Open State"},
    {"unibrowser_filerect", "File Browser Window Location", "unibrowser_fileopen",
     "File Browser Open State"},
    {"unibrowser_pmanrect", "Package Manager Window Location", "unibrowser_pmanopen",
     "Package Manager Open State"},
};

// A null attribute gives the empty symbol, which equals none of the preference names, so the
// lookup below ends in -1.
symbol *attr_name(object *attr)
{
    return attr ? attr_getname(reinterpret_cast<_attr *>(attr)) : S("");
}

// The three views share one getter and one setter per kind of preference, so the attribute's name
// is what tells them which view is meant. rect picks the column of kPrefs that is compared.
long view_of_pref(object *attr, bool rect)
{
    symbol *name = attr_name(attr);
    for (long i = 0; i < UNIBROWSER_VIEWS; i++)
        if (name == S(rect ? kPrefs[i].rectname : kPrefs[i].openname))
            return i;
    return -1;
}

// The style holds a copy beside its stored pointer, so this must follow a change of s_rects or the
// two disagree.
void copy_into_style(long view)
{
    auto found = styles().find(S(kViewNames[view]));
    t_unistyle *style = found != styles().end() ? found->second : s_defaultstyle;
    if (style)
        std::memcpy(style->rect, s_rects[view], sizeof style->rect);
}

kiv_err rect_get(object *, object *attr, long *ac, atom **av)
{
    const long view = view_of_pref(attr, true);
    char alloc = 0;
    // The view is checked before the allocation, so an unknown attribute is refused without
    // leaving the caller an array to free.
    if (view < 0 || atom_alloc_array(4, ac, av, &alloc) != 0)
        return -1;
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, s_rects[view][i]);
    *ac = 4;
    return 0;
}

kiv_err rect_set(object *, object *attr, long ac, atom *av)
{
    const long view = view_of_pref(attr, true);
    // Fewer than four atoms leave the old rectangle whole instead of changing part of it, and
    // still answer success. Atoms after the fourth are ignored.
    if (view < 0 || ac < 4 || !av)
        return 0;
    for (int i = 0; i < 4; i++)
        s_rects[view][i] = atom_getfloat(av + i);
    copy_into_style(view);
    return 0;
}

kiv_err open_get(object *, object *attr, long *ac, atom **av)
{
    if (view_of_pref(attr, false) < 0)
        return -1;
    char alloc = 0;
    if (atom_alloc_array(1, ac, av, &alloc) != 0)
        return -1;
    // A window is never open, so the state is saved as closed.
    atom_setlong(*av, 0);
    *ac = 1;
    return 0;
}

void newbrowser_deferred(void *, symbol *view, short, atom *)
{
    unibrowser_newbrowser(view);
}

kiv_err open_set(object *, object *attr, long ac, atom *av)
{
    const long view = view_of_pref(attr, false);
    if (view < 0)
        return -1;
    // Only a non-zero saved state asks for a window; a saved 0 ends here.
    if (ac < 1 || !av || atom_getlong(av) == 0)
        return 0;
    // Put off to the low-priority queue, so that no object is created while the preference is
    // still being set. The view travels as the message symbol, which newbrowser_deferred passes
    // on.
    defer_low(nullptr, kiv::as_method(newbrowser_deferred), S(kViewNames[view]), 0, nullptr);
    return 0;
}

void define_preferences()
{
    for (const PrefRow &row : kPrefs) {
        preferences_define(row.rectname, "atom", row.rectlabel, "rect", "", 0,
                           kiv::as_method(rect_get), kiv::as_method(rect_set),
                           PREFERENCES_FLAG_INVISIBLE);
        preferences_define(row.openname, "long", row.openlabel, nullptr, "", 0,
                           kiv::as_method(open_get), kiv::as_method(open_set),
                           PREFERENCES_FLAG_INVISIBLE);
    }
}

// ---- base URLs ----

// The sub-folder of a folder, or 0.
pathid subfolder(pathid folder, const char *name)
{
    pathid out = 0;
    // Folder 0 answers 0 without a lookup, so calls can be chained and a miss at one level carries
    // through to the last.
    return folder && path_getpath(folder, name, &out) == 0 ? out : 0;
}

// A versioned folder's "unibrowser": under the folder named after Kiv's own
// version when there is one, else directly in the folder.
pathid unibrowser_folder(pathid folder)
{
    if (!folder)
        return 0;
    pathid versioned = subfolder(folder, kiv_versionstring());
    // The choice is made once: when the version folder exists but holds no "unibrowser", the
    // answer is 0 and the plain folder is not tried.
    return subfolder(versioned ? versioned : folder, "unibrowser");
}

// The "version" string of a folder's "info.json", or "" when it has none.
std::string folder_version(pathid folder)
{
    _dictionary *info = nullptr;
    std::string version;
    if (dictionary_read("info.json", folder, &info) == 0 && info) {
        atom a;
        // The type is tested before the text is asked for, so a version written as a number, such
        // as 8, counts as no version and gives "".
        if (dictionary_getatom(info, S("version"), &a) == 0 &&
            (atom_gettype(&a) == A_SYM || atom_gettype(&a) == A_OBJ)) {
            const char *text = nullptr;
            // Copied into the std::string because the text belongs to the dictionary, which is
            // freed a few steps further on.
            if (dictionary_getstring(info, S("version"), &text) == 0 && text)
                version = text;
        }
        object_free(reinterpret_cast<object *>(info));
    }
    return version;
}

void read_installed_versions()
{
    if (s_versions_read)
        return;
    // Set before the folders are looked at, so a search that finds nothing is not repeated by
    // later calls; unibrowser_reset is what allows another one.
    s_versions_read = true;
    pathid docs = 0;
    if (docs_folder(&docs) != 0)
        return;
    const pathid folder = unibrowser_folder(docs);
    if (!folder)
        return;
    for (long view = 0; view < UNIBROWSER_VIEWS; view++) {
        const pathid sub = subfolder(folder, kViewFolders[view]);
        if (!sub)
            continue;
        const std::string version = folder_version(sub);
        // A missing or unreadable version leaves the entry empty. A long text is cut to 63
        // characters and the zero.
        if (!version.empty())
            std::snprintf(s_versions[view], UNIBROWSER_VERSION_MAX, "%s", version.c_str());
    }
}

// Older than the installed version: no readable version, or one that
// compares lower (a trailing letter marks a pre-release).
bool is_older(pathid folder, long view)
{
    const std::string version = folder_version(folder);
    if (version.empty())
        return true;
    // A positive result of versioncmp is taken to mean that the first version is the older one.
    // Equal versions therefore pass, which lets a folder with the same version as the installed
    // one be used.
    return versioncmp(version.c_str(), s_versions[view]) > 0;
}

void search_folder(pathid root)
{
    const pathid folder = unibrowser_folder(root);
    if (!folder)
        return;
    for (long view = 0; view < UNIBROWSER_VIEWS; view++) {
        // The first folder that yields a URL wins. unibrowser_getbasepaths relies on this by
        // searching the updates before the system folder.
        if (s_baseurls[view][0])
            continue;
        const pathid sub = subfolder(folder, kViewFolders[view]);
        // A missing folder or an older version skips just this view; the other views are still
        // tried.
        if (!sub || is_older(sub, view))
            continue;
        char name[KIV_PATH_BUFSIZE];
        char slash[KIV_PATH_BUFSIZE];
        if (path_topotentialname(sub, "index.html", name, 1) != 0 ||
            path_nameconform(name, slash, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0)
            continue;
        // Encoding can turn one byte into three, as a space becomes %20, so the buffer has three
        // bytes for each input byte and one for the zero: a path of 10 bytes gets 31.
        std::vector<char> encoded(3 * std::strlen(slash) + 1);
        charset_urlencode(slash, encoded.data());
        const std::string url = std::string("file://") + encoded.data();
        // A URL that does not fit is dropped, not cut, because a cut one would name another file.
        // The view stays empty and can still be filled from the next root.
        if (url.size() < UNIBROWSER_URL_MAX)
            std::snprintf(s_baseurls[view], UNIBROWSER_URL_MAX, "%s", url.c_str());
    }
}

// ---- a window object ----

t_unibrowser *window(object *x)
{
    return reinterpret_cast<t_unibrowser *>(x);
}

// Asks the web view a yes/no question through a byte preset to 0.
long webview_can(t_unibrowser *x, const char *question)
{
    if (!x->webview)
        return 0;
    // The web view writes its answer through the pointer, so a web view that ignores the question
    // leaves 0 and the command stays disabled.
    char yes = 0;
    object_method(x->webview, S(question), &yes);
    return yes != 0;
}

long webview_do(t_unibrowser *x, const char *action)
{
    if (!x->webview)
        return 0;
    object_method(x->webview, S(action));
    return 0;
}

struct CommandRow {
    const char *name;
    const char *action;     // sent to the web view
    const char *question;   // asked of the web view for the enabler
};

// One command handler and one enabler serve these rows; both find their row again by the command's
// name. A new row is registered by the loop in unibrowser_initclass and needs no further code.
const CommandRow kEditCommands[] = {
    {"browser_fwd", "forward", "canforward"}, {"browser_back", "back", "canback"},
    {"cut", "bcut", "cancut"},                {"copy", "bcopy", "cancopy"},
    {"paste", "bpaste", "canpaste"},          {"selectall", "selectall", "canselectall"},
};

const CommandRow *edit_row(symbol *name)
{
    for (const CommandRow &row : kEditCommands)
        if (name == S(row.name))
            return &row;
    return nullptr;
}

long edit_command(object *x, symbol *name, long, atom *, atom *)
{
    const CommandRow *row = edit_row(name);
    return row ? webview_do(window(x), row->action) : 0;
}

long edit_enabler(object *x, symbol *name)
{
    const CommandRow *row = edit_row(name);
    return row ? webview_can(window(x), row->question) : 0;
}

long find_command(object *x, symbol *, long ac, atom *av, atom *)
{
    t_unibrowser *w = window(x);
    if (w->webview && w->view)
        typedmess(w->view, S("rawfind"), short(ac), av);
    return 0;
}

long always_enabled(object *, symbol *)
{
    return 1;
}

long findnext_command(object *x, symbol *name, long, atom *, atom *)
{
    // Serves two commands: "findprev" searches backwards and every other name forwards.
    return webview_do(window(x),
                      name == S("findprev") ? "findprevclicked" : "findnextclicked");
}

long find_active(object *x, symbol *)
{
    t_unibrowser *w = window(x);
    // Here the answer is the method's return value, where a null pointer means no, and not a byte
    // filled in as in webview_can.
    return w->view && object_method(w->view, S("find_active")) != nullptr;
}

long home_command(object *x, symbol *, long, atom *, atom *)
{
    t_unibrowser *w = window(x);
    if (!w->webview)
        return 0;
    // Searched again first, so that the page shown comes from the folders as they are now. The
    // empty URL that follows stands for the base URL itself.
    unibrowser_getbasepaths();
    unibrowser_goto_url(w, "");
    return 0;
}

long home_enabled(object *x, symbol *)
{
    return window(x)->webview != nullptr;
}

void *unibrowser_updatecommand(object *x, symbol *command, long *enabled)
{
    if (enabled)
        *enabled = 1;
    // The enabled flag is preset to 1 whatever the command is; the enabler's own answer travels
    // back as the return value.
    return reinterpret_cast<void *>(object_commandenabled(x, command));
}

// Keeps the view's rectangle as the stored one of the window's view.
void keep_rect(t_unibrowser *x)
{
    const long view = view_of(x->kind);
    if (view < 0 || !x->view)
        return;
    double r[4] = {0, 0, 0, 0};
    // Copied only when four numbers arrive, so a failed read does not overwrite the stored
    // rectangle with the zeros above.
    if (object_attr_getdouble_array(x->view, S("rect"), 4, r) == 4) {
        std::memcpy(s_rects[view], r, sizeof r);
        copy_into_style(view);
    }
}

void detach(t_unibrowser *x)
{
    if (x->patcher)
        object_detach_byptr(&x->ob, x->patcher);
    if (x->view)
        object_detach_byptr(&x->ob, x->view);
}

void unibrowser_free(t_unibrowser *x)
{
    // Must come before the patcher is freed and the view pointer cleared, since the rectangle is
    // read from the view.
    keep_rect(x);
    if (x->patcher) {
        // Detached before the patcher is freed: its "free" notice would otherwise reach
        // unibrowser_notify, which frees this object a second time.
        detach(x);
        freeobject(x->patcher);
    }
    x->patcher = nullptr;
    x->view = nullptr;
}

void *unibrowser_notify(t_unibrowser *x, symbol *, symbol *msg, object *sender, void *data)
{
    if (msg == S("free") && sender && sender == x->patcher) {
        detach(x);
        // Cleared before the object is freed, so that unibrowser_free finds no patcher and does
        // not free the one that is already going away.
        x->patcher = nullptr;
        x->view = nullptr;
        object_free(&x->ob);
    } else if (msg == S("attr_modified") && sender && sender == x->view && data &&
               attr_name(static_cast<object *>(data)) == S("rect")) {
        double r[4] = {0, 0, 0, 0};
        if (object_attr_getdouble_array(x->view, S("rect"), 4, r) == 4) {
            std::memcpy(x->rect, r, sizeof r);
            if (x->webview) {
                // The web view fills the window from its own origin, so only width and height are
                // used: a view at 100, 100 of 800 by 600 gives 0, 0, 800, 600.
                const _jrect inner{0, 0, r[2], r[3]};
                jbox_set_rect_for_view(x->webview, x->view, &inner);
            }
        }
    }
    return nullptr;
}

// ---- styles ----

void unistyle_free(t_unistyle *x)
{
    auto found = styles().find(x->name);
    // unistyle_new may have put a newer record under the same name; the entry goes only when it
    // still points at this one.
    if (found != styles().end() && found->second == x)
        styles().erase(found);
    if (s_defaultstyle == x)
        s_defaultstyle = nullptr;
}

void make_styleclass()
{
    if (s_styleclass)
        return;
    s_styleclass = class_new("unistyle", nullptr, kiv::as_method(unistyle_free),
                             long(sizeof(t_unistyle)), nullptr, 0);
}

} // namespace

extern "C" {

void unibrowser_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("unibrowser", kiv::as_method(unibrowser_new),
                            kiv::as_method(unibrowser_free), long(sizeof(t_unibrowser)), nullptr,
                            A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(unibrowser_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(unibrowser_updatecommand), "updatecommand", A_CANT, 0);
    for (const CommandRow &row : kEditCommands)
        class_addcommand(c, kiv::as_method(edit_command), kiv::as_method(edit_enabler), nullptr,
                         row.name);
    class_addcommand(c, kiv::as_method(find_command), kiv::as_method(always_enabled), nullptr,
                     "find");
    class_addcommand(c, kiv::as_method(findnext_command), kiv::as_method(find_active), nullptr,
                     "findnext");
    class_addcommand(c, kiv::as_method(findnext_command), kiv::as_method(find_active), nullptr,
                     "findprev");
    class_addcommand(c, kiv::as_method(home_command), kiv::as_method(home_enabled), nullptr,
                     "browser_home");
    class_addattr(c, attr_offset_new("view", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_unibrowser, view))));
    class_register(S("nobox"), c);
    s_class = c;

    // The styles come before the preferences, so that rect_set finds a record to copy a rectangle
    // into.
    make_styleclass();
    const _jrgba white{1, 1, 1, 1};
    for (long view = 0; view < UNIBROWSER_VIEWS; view++) {
        t_unistyle *style = unistyle_new(S(kViewNames[view]), s_rects[view], &white);
        if (style)
            style->stored = s_rects[view];
        if (view == UNIBROWSER_DOCS)
            s_defaultstyle = style;
    }
    define_preferences();
    unibrowser_getbasepaths();
}

void *unibrowser_new(symbol *, long, atom *)
{
    return nullptr;
}

t_unistyle *unistyle_new(symbol *name, const double *rect, const _jrgba *color)
{
    // Made on demand here as well, so a style can be created before unibrowser_initclass has run.
    make_styleclass();
    if (!s_styleclass || !name)
        return nullptr;
    auto *x = reinterpret_cast<t_unistyle *>(object_alloc(s_styleclass));
    if (!x)
        return nullptr;
    x->name = name;
    std::memcpy(x->rect, rect ? rect : kDefaultRect, sizeof x->rect);
    x->color = color ? *color : _jrgba{1, 1, 1, 1};
    const long view = view_of(name);
    // Only the three view names have a stored rectangle. A style under another name keeps just its
    // own copy.
    x->stored = view >= 0 ? s_rects[view] : nullptr;
    styles()[name] = x;
    return x;
}

t_unistyle *unistyle_find(symbol *name)
{
    auto found = styles().find(name);
    return found != styles().end() ? found->second : nullptr;
}

void unibrowser_getbasepaths(void)
{
    // Emptied first because search_folder skips a view that already has a URL. The versions must
    // also be read before the searches, as is_older compares against them.
    for (auto &url : s_baseurls)
        url[0] = 0;
    read_installed_versions();
    pathid prefs = 0, updates = 0;
    if (preferences_path(nullptr, 0, &prefs) == 0 && path_getpath(prefs, "Updates", &updates) == 0)
        search_folder(updates);
    pathid docs = 0;
    if (docs_folder(&docs) == 0)
        search_folder(docs);
}

const char *unibrowser_baseurl(long view)
{
    // The pointer leads into a static buffer that the next unibrowser_getbasepaths rewrites; a
    // caller who keeps the text must copy it.
    return view >= 0 && view < UNIBROWSER_VIEWS ? s_baseurls[view] : "";
}

const char *unibrowser_installedversion(long view)
{
    return view >= 0 && view < UNIBROWSER_VIEWS ? s_versions[view] : "";
}

const double *unibrowser_storedrect(long view)
{
    return view >= 0 && view < UNIBROWSER_VIEWS ? s_rects[view] : nullptr;
}

void unibrowser_newbrowser(symbol *view)
{
    atom args[2];
    atom_setsym(args, S(""));
    atom_setsym(args + 1, view ? view : S(""));
    object_new_typed(S("nobox"), S("unibrowser"), 2, args);
}

void unibrowser_goto_url(t_unibrowser *x, const char *url)
{
    if (!x || !url)
        return;
    // The hook is whatever object is bound to this symbol, or null when none is.
    auto *hook = static_cast<object *>(S("##synophrys_docs##")->thing);
    const long view = view_of(x->kind);
    const std::string base =
        view == UNIBROWSER_FILE || view == UNIBROWSER_PMAN ? s_baseurls[view]
                                                            : s_baseurls[UNIBROWSER_DOCS];
    std::string full, relative;
    // Both forms of URL end in the same pair. With base B, "guide" gives B followed by "guide" and
    // the relative part "guide"; B followed by "guide" gives the same two. An empty base matches
    // at once and leaves the URL as it is.
    if (std::strncmp(url, base.c_str(), base.size()) != 0) {
        full = base + url;
        relative = url;
    } else {
        full = url;
        relative = url + base.size();
    }
    // Refused before the window's url is changed, so an over-long URL leaves the window's state as
    // it was.
    if (full.size() >= UNIBROWSER_URL_MAX)
        return;
    // Worked out before the next statement replaces x->url, because it asks about the page shown
    // until now.
    const bool wasunder =
        x->url && std::strncmp(x->url->name, base.c_str(), base.size()) == 0;
    x->url = S(full.c_str());
    if (wasunder && hook) {
        _dictionary *d = dictionary_new();
        if (d) {
            dictionary_appendstring(d, S("url"), relative.c_str());
            object_method(hook, S("goto_url"), d);
            object_free(reinterpret_cast<object *>(d));
        }
    } else if (x->webview) {
        atom a;
        atom_setsym(&a, x->url);
        typedmess(x->webview, S("read"), 1, &a);
    }
}

void unibrowser_setdocsfolder(pathid docs)
{
    // Changes only the folder. Versions already read stay until unibrowser_reset, and the URLs
    // until the next unibrowser_getbasepaths.
    s_docsfolder = docs;
}

// The base URLs are left alone; the next unibrowser_getbasepaths clears and refills them.
void unibrowser_reset(void)
{
    s_versions_read = false;
    for (auto &v : s_versions)
        v[0] = 0;
    for (long view = 0; view < UNIBROWSER_VIEWS; view++) {
        std::memcpy(s_rects[view], kDefaultRect, sizeof kDefaultRect);
        copy_into_style(view);
    }
}

} // extern "C"
