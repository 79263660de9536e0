// The application object's file and document messages.
#include "app/kivfiles.h"

#include "app/kivobj.h"
#include "data/hashtab.h"
#include "files/classprops.h"
#include "files/filekind.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/fontmap.h"
#include "files/fileutils.h"
#include "files/jpatcher_load.h"
#include "files/loader.h"
#include "files/locatefile.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/recent.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "view/patcherview_image.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using T = t_kivobject;

// "openfile" copies at most this much of a file name: the platform's
// longest path.
constexpr size_t kOpenNameMax = KIV_PATH_BUFSIZE;
// "tinge" collects at most this many boxes; later names are ignored.
constexpr size_t kTingeMax = 256;
// The destination of "kivpat_to_kivsnip" on the desktop.
constexpr const char *kSnippetFolder = "Converted Snippets";
// Gives up looking for a free "Converted Snippets N" after this many.
constexpr int kSnippetFolderTries = 10000;

symbol *sym(const char *s)
{
    return gensym(s);
}

// Packs four characters with the first in the top byte, so "TEXT" becomes 0x54455854. The uint8_t
// casts keep a character above 127 from sign-extending over its neighbours, and the parameter
// type, four characters and a terminator, makes a literal of another length fail to compile.
constexpr filetype fourcc(const char (&code)[5])
{
    return filetype(uint8_t(code[0])) << 24 | filetype(uint8_t(code[1])) << 16 |
           filetype(uint8_t(code[2])) << 8 | filetype(uint8_t(code[3]));
}

// Objects bound to a name by "openfile", so that the name is unbound when
// the object goes: "closefile" then never reads a freed object.
std::map<object *, symbol *> &bound()
{
    // The map is made on first use and not deleted, so no destructor runs at exit and a "free"
    // notice that comes late still finds it whole. The same holds for front_registry.
    static auto *m = new std::map<object *, symbol *>;
    return *m;
}

// The "openfilefront" registry: name to patcher, kept for the process.
std::map<symbol *, object *> &front_registry()
{
    static auto *m = new std::map<symbol *, object *>;
    return *m;
}

// Null is not live. Another pointer is read through, so the caller must hold one whose memory can
// still be read; kiv_notify drops the entries of both maps on "free" to keep that so.
bool is_live(object *o)
{
    return o && o->magic == OB_MAGIC;
}

// The liveness test comes first because object_classname gets the object itself. Names are
// compared as pointers, which works since gensym answers one symbol per text. Null answers false,
// so callers may pass an unbound name's value as it is.
bool is_patcher(object *o)
{
    return is_live(o) && object_classname(o) == sym("jpatcher");
}

// Attaches the application object to o, registering o first when it is
// not yet; answers whether the application object is now a client.
bool attach(T *x, object *o)
{
    if (!x)
        return false;
    if (object_attach_byptr(&x->ob, o) == 0)
        return true;
    // Registering comes second, so an object that already has a registration keeps it.
    return object_attach_byptr_register(&x->ob, o, sym("nobox")) == 0;
}

T *appobject()
{
    return static_cast<T *>(sym("kiv")->thing);
}

// What the search in kiv_doopenfile may find. The last four types are then handed to dropload; the
// first three are loaded with fileload and bound to the name.
const filetype kOpenFileTypes[] = {fourcc("kivb"), fourcc("TEXT"), fourcc("JSON"),
                                   fourcc("kPrj"), fourcc("kZip"), fourcc("kLsn"),
                                   fourcc("kPak")};


// Takes the atoms in the order kiv_openfile packs them: name, file, folder. A missing folder
// counts as 0, which makes kiv_doopenfile search for the file.
void openfile_deferred(T *x, symbol *, short ac, atom *av)
{
    if (ac < 2)
        return;
    symbol *name = atom_getsym(av);
    symbol *file = atom_getsym(av + 1);
    long folder = ac > 2 ? long(atom_getlong(av + 2)) : 0;
    kiv_doopenfile(x, name, file, folder);
}

// Enters kiv_openfilefront a second time, now on the main thread, so the call passes the thread
// check there and does the work.
void openfilefront_deferred(T *x, symbol *, short ac, atom *av)
{
    if (ac < 3)
        return;
    kiv_openfilefront(x, atom_getsym(av), atom_getsym(av + 1), long(atom_getlong(av + 2)));
}

void tinge_common(symbol *, long ac, atom *av, bool always)
{
    auto &reg = front_registry();
    // The first atom is the name given to "openfilefront" and the rest are box names, so fewer
    // than two atoms ask for nothing. An unknown name, or one whose patcher is no longer live,
    // ends quietly too.
    if (reg.empty() || ac < 2 || atom_gettype(av) != A_SYM)
        return;
    auto it = reg.find(atom_getsym(av));
    if (it == reg.end() || !is_live(it->second))
        return;
    object *patcher = it->second;
    std::vector<object *> boxes;
    for (long i = 1; i < ac && boxes.size() < kTingeMax; i++) {
        if (atom_gettype(av + i) != A_SYM)
            continue;
        method get = zgetfn(patcher, sym("getnamedbox"));
        if (!get)
            return;
        auto *box = static_cast<object *>(
            kiv::fn_cast<void *(*)(object *, symbol *)>(get)(patcher, atom_getsym(av + i)));
        if (box)
            boxes.push_back(box);
    }
    // Showing boxes belongs to the patcher view, which is not built: the
    // boxes are found, and shown once a view can show them.
    (void)always;
}

void recent_send(symbol *name, bool projects)
{
    if (!name || !name->thing)
        return;
    // Both start empty, so a getter that fills in nothing leads to no sends and no release. The
    // array belongs to this function afterwards and is freed below.
    long count = 0;
    atom *atoms = nullptr;
    if (projects)
        recent_project_getlist(&count, &atoms);
    else
        recent_getlist(&count, &atoms);
    for (long i = 0; i < count; i++) {
        // A receiver may unbind the name while it is being sent to.
        if (!name->thing)
            break;
        // The recent name itself is the selector, sent without arguments.
        if (symbol *s = atom_getsym(atoms + i))
            typedmess(static_cast<object *>(name->thing), s, 0, nullptr);
    }
    if (atoms)
        sysmem_freeptr(atoms);
}

// Walks the folder depth first and posts each external whose property is not "yes". A folder stays
// open while its sub-folders are read, so with depths 0 to 32 up to 33 folders can be open at
// once.
void walk_externals(pathid folder, int depth)
{
    // Bounded so that a cycle of folder links cannot run forever.
    constexpr int kDepthMax = 32;
    if (depth > kDepthMax)
        return;
    folderstate *fs = path_openfolder(folder);
    if (!fs)
        return;
    char name[KIV_FILENAME_BUFSIZE];
    filetype type = 0;
    while (path_foldernextfile(fs, &type, name, 0)) {
        if (type == fourcc("fold")) {
            pathid sub = 0;
            // A sub-folder that does not resolve to a path id is skipped, and the walk goes on
            // with the next entry.
            if (path_getpath(folder, name, &sub) == 0 && sub)
                walk_externals(sub, depth + 1);
        } else if (type == fourcc("kvXT")) {
            if (classfilename_getproperty(gensym(name), gensym("vmrfactoryexternal")) !=
                gensym("yes"))
                post("%s: non-factory external\n", name);
        }
    }
    path_closefolder(fs);
}

// Copies the JSON files of src into dst as snippets and re-saves them;
// recreates the sub-folders.
void convert_folder(pathid src, pathid dst, int depth)
{
    constexpr int kDepthMax = 32;
    if (depth > kDepthMax)
        return;
    folderstate *fs = path_openfolder(src);
    if (!fs)
        return;
    char name[KIV_FILENAME_BUFSIZE];
    filetype type = 0;
    const filetype json = fourcc("JSON");
    while (path_foldernextfile(fs, &type, name, 0)) {
        if (type == fourcc("fold")) {
            pathid from = 0, to = 0;
            // The matching folder in dst is made before its files are converted, so a sub-folder
            // without JSON files still appears there. When either call fails, the whole branch is
            // left out.
            if (path_getpath(src, name, &from) == 0 && path_createfolder(dst, name, &to) == 0)
                convert_folder(from, to, depth + 1);
        } else if (type == json) {
            // The 16 extra bytes hold ".kivsnip": eight characters and the terminator fit even
            // after the longest name the folder listing can give.
            char target[KIV_FILENAME_BUFSIZE + 16];
            std::snprintf(target, sizeof target, "%s", name);
            fileformat_stripsuffix(target, &json, 1);
            std::strncat(target, ".kivsnip", sizeof target - std::strlen(target) - 1);
            // The copy is made first and everything after works on it in dst, so the source file
            // is read but not rewritten. A file that cannot be copied is skipped.
            if (path_copyfile(src, name, dst, target) != 0)
                continue;
            if (object *p = jpatcher_load(target, dst, 0, nullptr)) {
                typedmess(p, sym("vis"), 0, nullptr);
                // Writes over the copy made above, under the same name and folder. The patcher is
                // still owned here and must be freed after this call, not before.
                g_kiv_hooks.jpatcher_saveto(p, target, dst);
                object_free(p);
            }
        }
    }
    path_closefolder(fs);
}

void kivsnip_deferred(T *, symbol *, short, atom *)
{
    pathid src = 0;
    // Without a chosen folder the task ends before anything is made on the desktop.
    if (getfolder(&src) != 0 || !src)
        return;
    pathid desktop = path_desktopfolder();
    if (!desktop)
        return;
    char folder[KIV_FILENAME_BUFSIZE];
    std::snprintf(folder, sizeof folder, "%s", kSnippetFolder);
    pathid probe = 0;
    // path_getpath answers 0 while the name is taken. With "Converted Snippets" and "Converted
    // Snippets 1" present, the first pass builds the name ending in 1, the second the one ending
    // in 2, and the probe that fails ends the loop with a free name.
    for (int n = 1; path_getpath(desktop, folder, &probe) == 0; n++) {
        if (n > kSnippetFolderTries)
            return;
        std::snprintf(folder, sizeof folder, "%s %d", kSnippetFolder, n);
    }
    pathid dst = 0;
    if (path_createfolder(desktop, folder, &dst) != 0 || !dst)
        return;
    convert_folder(src, dst, 0);
}

} // namespace

extern "C" {

// Loads, brings to the front and then binds, in that order. Each early return comes before the
// binding, so a failed load leaves the name unbound. Main thread, since it changes bound().
void kiv_doopenfile(T *x, symbol *name, symbol *file, long folder)
{
    if (!name || !file)
        return;
    if (name->thing) {
        error("openfile: %s: symbol in use", name->name);
        return;
    }
    char filename[kOpenNameMax] = {};
    std::snprintf(filename, sizeof filename, "%s", file->name);
    object *made = nullptr;
    if (folder) {
        // A number beyond a path id would wrap round to another folder.
        if (folder < SHRT_MIN || folder > SHRT_MAX)
            return;
        // With a folder given there is no search and no look at the type: the file goes straight
        // to fileload.
        made = fileload(filename, pathid(folder));
    } else {
        pathid path = 0;
        filetype type = 0;
        if (locatefile_extended(filename, &path, &type, kOpenFileTypes,
                                short(std::size(kOpenFileTypes))) != 0) {
            error("openfile: %s: file not found", filename);
            return;
        }
        // These types are opened elsewhere and give no object to bind, so the name stays free for
        // later use.
        if (type == fourcc("kLsn") || type == fourcc("kPak") || type == fourcc("kPrj") ||
            type == fourcc("kZip")) {
            dropload(filename, path);
            return;
        }
        made = fileload(filename, path);
    }
    if (!made)
        return;
    // "front" is optional: an object without the method is bound all the same.
    method front = getfn(made, sym("front"));
    if (front)
        kiv::fn_cast<void *(*)(object *)>(front)(made);
    // The load may have run code that bound the name meanwhile.
    if (name->thing || !is_live(made))
        return;
    name->thing = made;
    // This entry and the attachment work together: the attachment brings the object's "free" to
    // kiv_notify, and the entry tells it which name to clear.
    bound()[made] = name;
    attach(x ? x : appobject(), made);
}

void *kiv_openfile(T *x, symbol *name, symbol *file, long folder)
{
    atom av[3];
    atom_setsym(av, name ? name : sym(""));
    atom_setsym(av + 1, file ? file : sym(""));
    atom_setlong(av + 2, folder);
    defer(x, kiv::as_method(openfile_deferred), nullptr, 3, av);
    return nullptr;
}

void *kiv_openfilefront(T *x, symbol *name, symbol *file, long folder)
{
    if (!name)
        return nullptr;
    // The registry and the binding belong to the main thread; from another
    // thread the load would come after the check below, which then never
    // registers it.
    if (!systhread_ismainthread()) {
        atom av[3];
        atom_setsym(av, name);
        atom_setsym(av + 1, file ? file : sym(""));
        atom_setlong(av + 2, folder);
        defer(x, kiv::as_method(openfilefront_deferred), nullptr, 3, av);
        return nullptr;
    }
    auto &reg = front_registry();
    auto it = reg.find(name);
    // An entry whose object is no longer live falls through to a fresh load, and the assignment
    // further down then replaces it.
    if (it != reg.end() && is_live(it->second)) {
        typedmess(it->second, sym("vis"), 0, nullptr);
        return nullptr;
    }
    kiv_openfile(x, name, file, folder);
    auto *made = static_cast<object *>(name->thing);
    // Nothing is bound after a failed load or a project handed to dropload, and an object bound by
    // other code has no entry in bound(); neither is registered. The count comes before the index
    // so that the lookup adds no empty entry.
    if (!made || bound().count(made) == 0 || bound()[made] != name)
        return nullptr;
    reg[name] = made;
    atom a;
    atom_setsym(&a, name);
    // 512: the attribute is the patcher's own and is not saved with it.
    constexpr long kAttrFlags = 512;
    object_addattr_atoms(made, "openfrontname", sym("symbol"), kAttrFlags, 1, &a);
    // From here the registry alone tracks the patcher. Erasing the entry keeps a later "free" from
    // touching the name, which may by then be bound to something else.
    bound().erase(made);
    name->thing = nullptr;
    attach(x, made);
    return nullptr;
}

void *kiv_notify(T *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != sym("free") || !sender)
        return nullptr;
    auto *o = static_cast<object *>(sender);
    auto b = bound().find(o);
    if (b != bound().end()) {
        // The name may have been bound to another object since; it is cleared only while it still
        // points at the one being freed.
        if (b->second->thing == o)
            b->second->thing = nullptr;
        bound().erase(b);
    }
    auto &reg = front_registry();
    // The registry is keyed by name, so finding an object takes a walk over the whole map. erase
    // answers the next entry, which keeps the loop valid after a removal.
    for (auto it = reg.begin(); it != reg.end();) {
        if (it->second == o)
            it = reg.erase(it);
        else
            ++it;
    }
    // The object's registration, and with it the attachment, goes with
    // the free that sent this.
    (void)x;
    return nullptr;
}

void *kiv_tinge(T *, symbol *s, long ac, atom *av)
{
    tinge_common(s, ac, av, false);
    return nullptr;
}

void *kiv_showtinge(T *, symbol *s, long ac, atom *av)
{
    tinge_common(s, ac, av, true);
    return nullptr;
}

void *kiv_closefile(T *, symbol *name)
{
    if (!name)
        return nullptr;
    auto *o = static_cast<object *>(name->thing);
    if (!is_patcher(o)) {
        error("closefile: no patcher associated with %s", name->name);
        return nullptr;
    }
    // Sent while the patcher is still whole. The free that follows leads through "free" to
    // kiv_notify, which clears the name and the map entries.
    typedmess(o, sym("clean"), 0, nullptr);
    object_free(o);
    // The free notice unbound an "openfile" binding; any other goes here.
    if (name->thing == o)
        name->thing = nullptr;
    return nullptr;
}

void *kiv_exportimage(T *, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av) {
        error("exportimage: missing arguments\n");
        return nullptr;
    }
    symbol *name = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    auto *patcher = name ? static_cast<object *>(name->thing) : nullptr;
    if (!is_patcher(patcher)) {
        error("exportimage: no patcher associated with %s", name ? name->name : "(null)");
        return nullptr;
    }
    auto *view = static_cast<object *>(object_attr_getobj(patcher, sym("firstview")));
    if (!view) {
        error("exportimage: no patcherview for patcher");
        return nullptr;
    }
    long i = 1;
    symbol *file = nullptr;
    long option = 0;
    double rect[4] = {0, 0, 0, 0};
    // The optional arguments are taken by type, and i moves on only when one matches: a name
    // followed by 3 leaves file null and sets option to 3.
    if (i < ac && atom_gettype(av + i) == A_SYM)
        file = atom_getsym(av + i++);
    if (i < ac && atom_gettype(av + i) == A_LONG)
        option = long(atom_getlong(av + i++));
    // An integer right after the file is read as the option, so an integer rectangle needs the
    // option before it: name, file, 0, 10, 20, 100, 80 gives option 0 and the rectangle 10, 20,
    // 100, 80. With fewer than four atoms left, all four values stay 0.
    if (ac - i >= 4) {
        for (int k = 0; k < 4; k++)
            rect[k] = atom_getfloat(av + i + k);
    }
    patcherview_doexportimage(view, file, option, rect);
    return nullptr;
}

void *kiv_fileformat(T *, symbol *, long ac, atom *av)
{
    if (ac < 2 || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_SYM)
        return nullptr;
    long flags = ac > 2 ? long(atom_getlong(av + 2)) : 0;
    symbol *description = ac > 3 && atom_gettype(av + 3) == A_SYM ? atom_getsym(av + 3) : sym("");
    symbol *kind = ac > 4 && atom_gettype(av + 4) == A_SYM ? atom_getsym(av + 4) : sym("");
    fileformat_add(atom_getsym(av), atom_getsym(av + 1), flags, description, kind);
    return nullptr;
}

void *kiv_sendrecentlist(T *, symbol *name)
{
    recent_send(name, false);
    return nullptr;
}

void *kiv_sendrecentprojectlist(T *, symbol *name)
{
    recent_send(name, true);
    return nullptr;
}

void *kiv_definekind(T *x, symbol *s, long ac, atom *av)
{
    filekind_define(&x->ob, s, ac, av);
    return nullptr;
}

void *kiv_dumpkinds(T *)
{
    filekind_dump();
    return nullptr;
}

void *kiv_reportnonfactoryexternals(T *)
{
    if (pathid support = path_getsupportpath())
        walk_externals(support, 0);
    return nullptr;
}

void kiv_reportnonfactoryexternals_folder(short folder)
{
    walk_externals(folder, 0);
}

void *kiv_fontmap(T *, symbol *name, symbol *substitute)
{
    fontmap_add(name, substitute, 0);
    return nullptr;
}

// Differs from kiv_fontmap in the last argument alone, 1 here and 0 there; the two save-map
// handlers differ in the same way.
void *kiv_genericfontmap(T *, symbol *name, symbol *substitute)
{
    fontmap_add(name, substitute, 1);
    return nullptr;
}

void *kiv_savefontmap(T *, symbol *name, symbol *substitute)
{
    fontmap_addsave(name, substitute, 0);
    return nullptr;
}

void *kiv_genericsavefontmap(T *, symbol *name, symbol *substitute)
{
    fontmap_addsave(name, substitute, 1);
    return nullptr;
}

void *kiv_reveal_resources(T *, symbol *, long, atom *)
{
    pathid support = path_getsupportpath();
    if (!support)
        return nullptr;
    char name[KIV_FILENAME_BUFSIZE] = {};
    pathid parent = 0;
    // Splits the support folder into its own name and its parent's path id, the two arguments
    // "revealinfinder" is sent below.
    if (path_getname(support, name, &parent) != 0 || !parent || !name[0])
        return nullptr;
    auto *workspace = static_cast<object *>(object_new_typed(sym("nobox"), sym("workspace"), 0,
                                                             nullptr));
    if (!workspace)
        return nullptr;
    atom av[2];
    atom_setlong(av, parent);
    atom_setsym(av + 1, sym(name));
    object_method_typed(workspace, sym("revealinfinder"), 2, av, nullptr);
    object_free(workspace);
    return nullptr;
}

void *kiv_kivpat_to_kivsnip(T *x, symbol *, long, atom *)
{
    defer(x, kiv::as_method(kivsnip_deferred), nullptr, 0, nullptr);
    return nullptr;
}

} // extern "C"
