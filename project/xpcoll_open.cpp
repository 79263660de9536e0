// Open collectives: the list of them, their volume numbers, their
// temporary folders, references and expiry, and the answers they give the
// file layer's searches.
#include "project/xpcoll_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/fileops.h"
#include "files/filetype.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "files/safename.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "project/xpcoll_internal.h"

namespace {

// Every collective made and not yet freed, readers and writers alike, in
// order of making. A locked list that owns nothing.
_linklist *s_open = nullptr;
// s_used[v] while volume v belongs to a collective.
std::vector<bool> s_used;
// The highest number handed out, changed by xpcoll_setvolumelimit. s_used keeps its full size
// whatever the limit is.
short s_limit = XPCOLL_VOLUME_MAX;
// The folder that holds the temporary folders of all collectives, as path id and system path. 0
// and empty mean there is none, and collectives then open without a folder.
pathid s_root = 0;
std::string s_rootpath;
bool s_inited = false;

// Made on first use, so a collective can be registered before xpcoll_init has run. Without the
// no-free flag, freeing the list would free the collectives in it too.
_linklist *open_list()
{
    if (!s_open) {
        s_open = linklist_new();
        if (s_open)
            linklist_flags(s_open, LINKLIST_FLAG_NOFREE);
    }
    return s_open;
}

// A copy of the list for searches, in order of making. The pointers are borrowed and hold no
// reference, so they are good only while nothing frees a collective.
std::vector<_xpcoll *> open_collectives()
{
    std::vector<_xpcoll *> out;
    if (!s_open)
        return out;
    const atom_long n = linklist_getsize(s_open);
    for (atom_long i = 0; i < n; ++i)
        if (auto *x = static_cast<_xpcoll *>(linklist_getindex(s_open, i)))
            out.push_back(x);
    return out;
}

// The lowest free volume number, marked used; 0 when none is left.
short take_volume()
{
    // Sized only while too small, so a later call never wipes the marks of numbers in use. The
    // extra slot lets a volume number serve directly as index.
    if (s_used.size() < size_t(XPCOLL_VOLUME_MAX) + 1)
        s_used.assign(size_t(XPCOLL_VOLUME_MAX) + 1, false);
    for (long v = XPCOLL_VOLUME_FIRST; v <= s_limit; ++v) {
        if (!s_used[size_t(v)]) {
            s_used[size_t(v)] = true;
            return short(v);
        }
    }
    return 0;
}

// Looks without taking, so xpcoll_open can refuse before it opens the file. An unsized table means
// that no number was handed out yet.
bool volume_left()
{
    if (s_used.size() < size_t(XPCOLL_VOLUME_MAX) + 1)
        return true;
    for (long v = XPCOLL_VOLUME_FIRST; v <= s_limit; ++v)
        if (!s_used[size_t(v)])
            return true;
    return false;
}

void give_volume(short v)
{
    // The bounds keep a zero or foreign number from reaching outside the table.
    if (v >= XPCOLL_VOLUME_FIRST && size_t(v) < s_used.size())
        s_used[size_t(v)] = false;
}

// A folder we made ourselves: a real folder (no link), ours, closed to
// others. Anything else in its place is not used.
bool private_folder(const std::string &path)
{
    struct stat st;
    // lstat looks at the name itself, so a symbolic link fails the directory test even when it
    // points to a folder. The mask takes the group and other bits: mode 0700 leaves 0 and passes,
    // 0750 leaves 050 and fails.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// mkdtemp below parent with the prefix: the folder's path id and its
// system path, or 0.
pathid make_private_folder(const std::string &parent, const std::string &prefix,
                           std::string *made)
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (pattern.size() >= KIV_PATH_BUFSIZE)
        return 0;
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer with
    // a closing zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return 0;
    const std::string path(buffer.data());
    pathid id = 0;
    char name[KIV_FILENAME_BUFSIZE] = "";
    // The path must resolve as a folder in full: a name left over means the last component was not
    // taken as one. The folder is still empty then, so rmdir is enough to undo it.
    if (!private_folder(path) || path_frompathname(path.c_str(), &id, name) != 0 || name[0]) {
        ::rmdir(path.c_str());
        return 0;
    }
    *made = path;
    return id;
}

// On failure it only posts a message and leaves s_root at 0; opened() checks for that and gives
// the collective no folder.
void make_root()
{
    const pathid temp = path_tempfolder();
    char temppath[KIV_PATH_BUFSIZE] = "";
    if (!temp || path_toabsolutesystempath(temp, nullptr, temppath) != 0) {
        cpost("error locating temporary folder\n");
        return;
    }
    std::string made;
    s_root = make_private_folder(temppath, "kvt.", &made);
    if (!s_root) {
        cpost("error %d creating folder '%s' in '%s'\n", errno, "kvt", temppath);
        return;
    }
    s_rootpath = made;
}

// The collective's folder name: its name cut at its last "." (unless that
// is its first character), when that can stand as a file name.
std::string folder_prefix(const _xpcoll *x)
{
    std::string base = x->name ? x->name->name : "";
    // Example: "a.b.c" becomes "a.b", while ".hidden" keeps its name because its only dot is at
    // position 0.
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    // Room for "_coll_" and mkdtemp's six characters in one component.
    if (base.size() > 200 || !kiv_safe_component(base.c_str()))
        base = "collective";
    return base + "_coll_";
}

// Checks the folder again before the recursive delete, so something else that took its place, such
// as a link, is left alone. Both fields are cleared in any case, which makes a second call do
// nothing.
void remove_folder(_xpcoll *x)
{
    if (x->temppath && x->tempfolder && private_folder(x->tempfolder->name))
        path_deletefolder(x->temppath, nullptr);
    x->temppath = 0;
    x->tempfolder = nullptr;
}

bool main_thread()
{
    return systhread_ismainthread() != 0;
}

// The clock's callback. A clock may fire after the collective was taken up again, so the decision
// is left to xpcoll_latefree, which looks at the count.
void expiry_fired(_xpcoll *x)
{
    xpcoll_latefree(x);
}

// The collective named by the hook's object argument, when it is one.
_xpcoll *as_collective(object *o)
{
    // Compares the class name before the cast. Any other object becomes null, which the functions
    // called through the hooks accept and answer with nothing or 0.
    return o && object_classname(o) == gensym("xpcoll") ? reinterpret_cast<_xpcoll *>(o) : nullptr;
}

bool type_ok(filetype type, const filetype *typelist, short count)
{
    // Without a list, or with a count of 0 or less, every type is accepted.
    return count <= 0 || !typelist || typelist_included(type, typelist, count);
}

// The messages, each callable only directly.
void *m_fopen(_xpcoll *x)
{
    xpcoll_reference(x);
    return nullptr;
}

// Also the target that xpcoll_dereference defers to when called off the main thread.
void *m_fclose(_xpcoll *x)
{
    xpcoll_dereference(x);
    return nullptr;
}

// Like the handlers below it, returns its number in the pointer itself; callers must read it as an
// integer and not follow it.
void *m_haslowpriority(_xpcoll *x)
{
    return reinterpret_cast<void *>(xpcoll_haslowpriority(x));
}

void *m_renameentry(_xpcoll *x, const char *name, symbol *newname)
{
    return reinterpret_cast<void *>(xpcoll_renameentry(x, name, newname));
}

void *m_getentryflags(_xpcoll *x, const char *name)
{
    return reinterpret_cast<void *>(xpcoll_getentryflags(x, name));
}

void *m_setentryflags(_xpcoll *x, const char *name, long flags)
{
    return reinterpret_cast<void *>(xpcoll_setentryflags(x, name, flags));
}

// The merge of a collective back to disk answers these; until it is
// there, a collective has nothing to merge.
void *m_nomerge(_xpcoll *)
{
    return nullptr;
}

long sniff_collective(sysfile *, const unsigned char *data, long, long available, int64_t, void *)
{
    // The length test comes first, so a file shorter than four bytes is never compared.
    return available >= 4 && std::memcmp(data, "kv@c", 4) == 0;
}

// Gives the file layer its way into this code without linking to it. The lambdas capture nothing,
// so they convert to plain function pointers; they adapt argument types and turn generic objects
// into collectives through as_collective.
void install_hooks()
{
    g_kiv_hooks.xpcoll_gettype = [](const char *name, short vol, const uint32_t *list, short n,
                                    uint32_t *type) -> long {
        return xpcoll_gettype(name, vol, list, n, type);
    };
    g_kiv_hooks.xpcoll_openfile = [](const char *name, short vol, void **file, short perm) -> long {
        return xpcoll_openfile(name, vol, reinterpret_cast<sysfile **>(file), perm);
    };
    // Passes only the volume; xpcoll_sourcetype answers 0 for every one.
    g_kiv_hooks.xpcoll_sourcetype = [](short vol) -> long { return xpcoll_sourcetype(nullptr, vol); };
    g_kiv_hooks.xpcoll_filesearch = xpcoll_filesearch;
    g_kiv_hooks.xpcoll_extload = xpcoll_extload;
    g_kiv_hooks.xpcoll_open = [](const char *name, short path, uint32_t type, long flags, long,
                                 atom *) -> object * {
        return reinterpret_cast<object *>(xpcoll_open(name, path, type, flags, 0, nullptr));
    };
    g_kiv_hooks.xpcoll_opensysfile = [](const char *name, uint32_t type, void *file) -> object * {
        return reinterpret_cast<object *>(
            xpcoll_opensysfile(name, type, static_cast<sysfile *>(file), 0, 0, nullptr));
    };
    g_kiv_hooks.xpcoll_reference = [](object *o) { xpcoll_reference(as_collective(o)); };
    g_kiv_hooks.xpcoll_dereference = [](object *o) { xpcoll_dereference(as_collective(o)); };
    g_kiv_hooks.xpcoll_getvol = [](object *o) -> short { return xpcoll_getvol(as_collective(o)); };
    g_kiv_hooks.xpcoll_load = [](object *o, long flags, void *) {
        xpcoll_load(as_collective(o), flags, nullptr);
    };
}

} // namespace

namespace kiv_xpcoll {

void add_messages(kivclass *c)
{
    using kiv::as_method;
    class_addmethod(c, as_method(m_fopen), "fopen", A_CANT, 0);
    class_addmethod(c, as_method(m_fclose), "fclose", A_CANT, 0);
    // All seven merge messages share one handler that returns null, so a caller asking for
    // conflicts or actions reads 0.
    for (const char *merge : {"initmerge", "numunresolvedconflicts", "numconflicts", "nummergeaction",
                              "nummergeactionusedisk", "nummergeactionusecollective", "merge"})
        class_addmethod(c, as_method(m_nomerge), merge, A_CANT, 0);
    class_addmethod(c, as_method(m_haslowpriority), "haslowpriority", A_CANT, 0);
    class_addmethod(c, as_method(m_renameentry), "renameentry", A_CANT, 0);
    class_addmethod(c, as_method(m_getentryflags), "getentryflags", A_CANT, 0);
    class_addmethod(c, as_method(m_setentryflags), "setentryflags", A_CANT, 0);
}

void opened(_xpcoll *x)
{
    // Joins the list before the folder is tried, so a collective without a temporary folder can
    // still be found by volume and name.
    if (_linklist *list = open_list())
        linklist_append(list, x);
    // The root is checked again each time, since it may have been removed or replaced since
    // make_root.
    if (!s_root || s_rootpath.empty() || !private_folder(s_rootpath))
        return;
    std::string made;
    x->temppath = make_private_folder(s_rootpath, folder_prefix(x), &made);
    if (x->temppath)
        x->tempfolder = gensym(made.c_str());
}

// Takes the collective off the list first, so that no search by volume or name can return it while
// it is being taken apart. The list owns nothing, and removing the entry leaves the collective
// itself to its caller.
void closing(_xpcoll *x)
{
    if (s_open)
        linklist_chuckobject(s_open, x);
    // Only collectives from new_reader own their number; freeing one with a number it doesn't own
    // must not release that number for someone else.
    if (x->ownvolume)
        give_volume(x->volume);
    x->ownvolume = 0;
    if (x->expiry) {
        // Stopped before it is freed, so the callback can't run on a collective that is going
        // away.
        clock_unset(x->expiry);
        object_free(x->expiry);
        x->expiry = nullptr;
    }
    remove_folder(x);
}

// A collective for reading on the file (which it owns from then on) with
// the next volume number; null (the file untouched, no number used) when
// none is left, after posting why, or when memory fails.
_xpcoll *new_reader(const char *name, pathid folder, sysfile *file)
{
    const short v = take_volume();
    if (!v) {
        error("%s: too many open collectives", name);
        return nullptr;
    }
    _xpcoll *x = xpcoll_new(name, folder, file, v);
    // ownvolume is not set yet at this point, so the number has to be given back by hand; from a
    // successful return on, closing() does it.
    if (!x) {
        give_volume(v);
        return nullptr;
    }
    x->ownvolume = 1;
    x->sourcetype = XPCOLL_TYPE_FILE;
    return x;
}

// The end of every opening: the collective's patchers loaded, or only
// its assets copied.
_xpcoll *finish_open(_xpcoll *x, long load)
{
    if (load)
        xpcoll_load(x, 0, nullptr);
    else
        xpcoll_copyassets(x);
    return x;
}

} // namespace kiv_xpcoll

extern "C" {

// Does its work once. A second run would clear s_used and hand out the numbers of open collectives
// again.
void xpcoll_init(void)
{
    if (s_inited)
        return;
    s_inited = true;
    open_list();
    s_used.assign(size_t(XPCOLL_VOLUME_MAX) + 1, false);
    fileformat_installsniffer(XPCOLL_TYPE_FILE, sniff_collective, 4, nullptr);
    make_root();
    install_hooks();
}

// Deletes the root with everything below it, provided it is still the private folder made at the
// start. With both values cleared, opened() makes no more folders.
void xpcoll_close(void)
{
    if (s_root && private_folder(s_rootpath))
        path_deletefolder(s_root, nullptr);
    s_root = 0;
    s_rootpath.clear();
}

void *kiv_dumpxpcolls(struct t_kivobject *, long on)
{
    xpcoll_setdebug(on);
    return nullptr;
}

void xpcoll_setclientcallback(_xpcoll *x, object *client, xpcoll_clientfn fn)
{
    if (!x)
        return;
    x->client = client;
    x->clientfn = reinterpret_cast<method>(fn);
}

_xpcoll *xpcoll_newfile(const char *name, pathid folder, long permission)
{
    if (!name)
        return nullptr;
    sysfile *f = nullptr;
    if (path_opensysfile(name, folder, &f, short(permission)) != 0 || !f)
        return nullptr;
    _xpcoll *x = kiv_xpcoll::new_reader(name, folder, f);
    // new_reader leaves the file untouched when it fails, so it is still ours to close; after
    // success it belongs to the collective.
    if (!x)
        sysfile_close(f);
    return x;
}

_xpcoll *xpcoll_open(const char *name, pathid folder, filetype type, long load, long, object *)
{
    if (!name)
        return nullptr;
    // Type 0 means the caller doesn't know the type and is accepted like XPCOLL_TYPE_FILE.
    if (type && type != XPCOLL_TYPE_FILE) {
        // Every other type was a collective in a resource fork, which
        // Linux files do not have.
        error("%s: not a collective", name);
        return nullptr;
    }
    // Refused before the file is touched when no number is left.
    if (!volume_left()) {
        error("%s: too many open collectives", name);
        return nullptr;
    }
    _xpcoll *x = xpcoll_newfile(name, folder, PATH_PERM_READ);
    if (!x) {
        error("%s: error opening file", name);
        return nullptr;
    }
    // A result other than 0 is an error code. Freeing the collective also deals with the file,
    // which was opened here and belongs to it.
    if (const long err = xpcoll_loaddirectory(x)) {
        error("%s: error %ld making directory", name, err);
        object_free(x);
        return nullptr;
    }
    return kiv_xpcoll::finish_open(x, load);
}

// Makes a collective on an already open file. For the three collective types the file's directory
// is read; a file of any other type becomes the single entry of a collective, named after the
// file. After success the collective owns the file; after a null result the caller still does.
_xpcoll *xpcoll_opensysfile(const char *name, filetype type, sysfile *file, long load, long,
                            object *)
{
    if (!name || !file)
        return nullptr;
    _xpcoll *x = kiv_xpcoll::new_reader(name, XPCOLL_FOLDER_MEMORY, file);
    if (!x)
        return nullptr;
    if (type == XPCOLL_TYPE_KIVC || type == XPCOLL_TYPE_FILE || type == XPCOLL_TYPE_FROZEN) {
        if (const long err = xpcoll_loaddirectory(x)) {
            error("%s: error %ld making directory", name, err);
            x->file = nullptr; // the caller's still
            object_free(x);
            return nullptr;
        }
    } else if (xpcoll_addentry(x, name, type, file, 0) != 0) {
        // Detached for the same reason as above: freeing the collective must not close a file the
        // caller keeps.
        x->file = nullptr;
        object_free(x);
        return nullptr;
    }
    return kiv_xpcoll::finish_open(x, load);
}

// Finds or makes a one-entry collective around a block of memory. An open collective that already
// holds the name is returned first, even without data and with create 0, and the data passed is
// then not used.
_xpcoll *xpcoll_fromnameddata(kiv_handle data, long create, const char *name)
{
    if (!name)
        return nullptr;
    if (_xpcoll *x = xpcoll_fromname(name))
        return x;
    if (!data || !*data || !create || std::strlen(name) > XPCOLL_MAX_NAME)
        return nullptr;
    const long size = sysmem_handlesize(data);
    if (size < 0)
        return nullptr;
    // The image holds a copy, so the caller may free the data at once.
    kiv_handle image = sysmem_newhandle(size);
    if (!image)
        return nullptr;
    // Empty data is allowed and gives an entry of size 0; only the copy is skipped.
    if (size)
        std::memcpy(*image, *data, size_t(size));
    sysfile *f = nullptr;
    // If the open fails the image is still ours and is freed here. After that it goes with the
    // file, so the later failure paths close the file or free the collective and don't touch the
    // image.
    if (sysfile_openhandle(image, SYSFILE_FREE_ANYWAY, &f) != 0 || !f) {
        sysmem_freehandle(image);
        return nullptr;
    }
    _xpcoll *x = kiv_xpcoll::new_reader(name, XPCOLL_FOLDER_MEMORY, f);
    if (!x) {
        sysfile_close(f);
        return nullptr;
    }
    // Named by a unique symbol: the entry carries the name.
    x->name = symbol_unique();
    char suffix[KIV_FILENAME_BUFSIZE] = "";
    fileformat_suffix(name, suffix);
    // A name without a suffix gets type 0.
    const filetype type = suffix[0] ? fileformat_suffixtotype(gensym(suffix)) : 0;
    // The file belongs to the collective by now, so freeing the collective is the whole cleanup;
    // closing the file as well would close it twice.
    if (xpcoll_addentry(x, name, type, f, 0) != 0) {
        object_free(x);
        return nullptr;
    }
    // xpcoll_addentry sets the load flag; clearing it keeps xpcoll_load from opening the data by
    // itself. The collective is new, so index 0 is the entry just added.
    if (_xpcentry *e = static_cast<_xpcentry *>(linklist_getindex(x->entries, 0)))
        e->flags = 0;
    // Created but not started: the first xpcoll_dereference starts it. If no clock could be made,
    // the collective is freed as soon as its last reference goes, like one opened from a file.
    x->expiry = clock_new(x, kiv::as_method(expiry_fired));
    if (x->expiry)
        clock_set_mainthread(x->expiry, 1);
    return x;
}

// Adds an entry that runs from offset to the end of the file. The file is only measured here and
// not stored, so its ownership doesn't change.
long xpcoll_addentry(_xpcoll *x, const char *name, filetype type, sysfile *file, uint32_t offset)
{
    if (!x || !name || !file || std::strlen(name) > XPCOLL_MAX_NAME)
        return -1;
    int64_t length = 0;
    // The size is kept in 32 bits, so a longer stretch is refused before the cast could cut it.
    // With a length of 100, offset 16 gives size 84, offset 100 gives a valid empty entry, and
    // offset 101 fails.
    if (sysfile_geteof_64(file, &length) != 0 || length < int64_t(offset) ||
        length - int64_t(offset) > int64_t(UINT32_MAX))
        return -1;
    _xpcentry *e = xpcentry_new();
    if (!e)
        return -1;
    e->owner = x;
    e->offset = offset;
    e->size = uint32_t(length - int64_t(offset));
    e->type = type;
    e->flags = XPCENTRY_FLAG_LOAD;
    xpcentry_setname(e, gensym(name));
    linklist_append(x->entries, e);
    return 0;
}

void xpcoll_reference(_xpcoll *x)
{
    if (!x)
        return;
    ++x->refcount;
    // Stops a countdown begun by an earlier release, so a collective in use again doesn't expire.
    if (x->expiry)
        clock_unset(x->expiry);
}

// Gives back one reference, on the main thread only, because it may free the collective. Callers
// must not use the pointer afterwards unless they hold another reference.
void xpcoll_dereference(_xpcoll *x)
{
    if (!x)
        return;
    if (!main_thread()) {
        // The count stays as it is until the deferred call runs this function again on the main
        // thread.
        defer_low(x, kiv::as_method(m_fclose), nullptr, 0, nullptr);
        return;
    }
    const int64_t before = x->refcount--;
    if (x->expiry) {
        // With an expiry clock nothing is freed here: each release restarts the delay, and
        // xpcoll_latefree decides when it runs out. Data asked for again within XPCOLL_EXPIRY_MS
        // therefore needs no new copy.
        clock_fdelay(x->expiry, XPCOLL_EXPIRY_MS);
        return;
    }
    // Tests the count from before the decrement: 2 leaves one holder and keeps the collective, 1
    // was the last and frees it. A collective never referenced, at 0, is freed as well.
    if (before <= 1)
        object_free(x);
}

void xpcoll_latefree(_xpcoll *x)
{
    if (x && x->refcount <= 0)
        object_free(x);
}

// Zero and negative numbers never name a collective, which lets callers pass an ordinary folder id
// and get null.
_xpcoll *xpcoll_fromvolid(short volume)
{
    if (volume <= 0)
        return nullptr;
    for (_xpcoll *x : open_collectives())
        if (x->volume == volume)
            return x;
    return nullptr;
}

// The oldest open collective that holds the name wins, as the list is in order of making. Those
// without a volume number, or with flag 0x01 set, are passed over.
_xpcoll *xpcoll_fromname(const char *name)
{
    for (_xpcoll *x : open_collectives())
        if (x->volume > 0 && !(x->flags & 0x01) && xpcoll_getnamedentry(x, name))
            return x;
    return nullptr;
}

short xpcoll_getvol(_xpcoll *x)
{
    return x ? x->volume : 0;
}

pathid xpcoll_gettemppath_forinstance(_xpcoll *x)
{
    return x ? x->temppath : 0;
}

long xpcoll_sourcetype(object *, short)
{
    return 0;
}

// Returns 0 and the entry's type when the volume is a collective holding the name with an accepted
// type, otherwise -1 with *type untouched.
long xpcoll_gettype(const char *name, short volume, const filetype *typelist, short count,
                    filetype *type)
{
    _xpcoll *x = xpcoll_fromvolid(volume);
    _xpcentry *e = x ? xpcoll_getnamedentry(x, name) : nullptr;
    if (!e || !type_ok(e->type, typelist, count))
        return -1;
    if (type)
        *type = e->type;
    return 0;
}

// Volume 0 searches the open collectives by name; any other number limits the search to that one.
// Each output may be null, and none is written unless the search succeeds.
short xpcoll_filesearch(const char *name, short volume, short *outvol, filetype *outtype,
                        const filetype *typelist, short count, short *lowpriority)
{
    _xpcoll *x = volume ? xpcoll_fromvolid(volume) : xpcoll_fromname(name);
    if (!x || x->volume <= 0)
        return -1;
    _xpcentry *e = xpcoll_getnamedentry(x, name);
    if (!e || !type_ok(e->type, typelist, count))
        return -1;
    if (outtype)
        *outtype = e->type;
    if (outvol)
        *outvol = x->volume;
    if (lowpriority)
        *lowpriority = (e->flags & XPCENTRY_FLAG_LOWPRIORITY) ? 1 : 0;
    return 0;
}

// Opens a name from a collective's volume or, failing that, from the search path. *out is set to
// null at the start, so it holds no stale handle after a failure.
long xpcoll_openfile(const char *name, short volume, sysfile **out, short permission)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (_xpcoll *x = xpcoll_fromvolid(volume)) {
        _xpcentry *e = xpcoll_getnamedentry(x, name);
        // A volume that is a collective settles the matter: a name missing there is an error and
        // is not looked for on disk. The permission plays no part, as entries open read-only.
        return e ? xpcoll_openentry(x, e, out) : -1;
    }
    if (!name || std::strlen(name) >= KIV_PATH_BUFSIZE)
        return -1;
    char found[KIV_PATH_BUFSIZE];
    // The search may rewrite the name, so it works on a copy; the length was checked above, so
    // nothing is cut off.
    strncpy_zero(found, name, KIV_PATH_BUFSIZE);
    pathid path = 0;
    filetype type = 0;
    // Positive numbers belong to collectives, and this branch opens files on disk only, so a match
    // with such a path is refused.
    if (locatefile_extended(found, &path, &type, nullptr, 0) != 0 || path > 0)
        return -1;
    return path_opensysfile(found, path, out, permission) == 0 && *out ? 0 : -1;
}

long xpcoll_openentry(_xpcoll *x, _xpcentry *e, sysfile **out)
{
    if (kiv_xpcoll::open_entry_bytes(x, e, out) != 0)
        return -1;
    // Keeps the collective alive while the handle is in use; the matching release is
    // xpcoll_dereference. It is taken only after the open succeeded, so a failure leaves no
    // reference behind.
    xpcoll_reference(x);
    sysfile_setobject(*out, &x->ob);
    return 0;
}

// Answers for the collective as a whole: 1 as soon as one entry has the flag, 0 when none does or
// there are no entries.
long xpcoll_haslowpriority(_xpcoll *x)
{
    if (!x || !x->entries)
        return 0;
    const atom_long n = linklist_getsize(x->entries);
    for (atom_long i = 0; i < n; ++i) {
        auto *e = static_cast<_xpcentry *>(linklist_getindex(x->entries, i));
        if (e && (e->flags & XPCENTRY_FLAG_LOWPRIORITY))
            return 1;
    }
    return 0;
}

long xpcoll_renameentry(_xpcoll *x, const char *name, symbol *newname)
{
    _xpcentry *e = x ? xpcoll_getnamedentry(x, name) : nullptr;
    if (!e || !newname || std::strlen(newname->name) > XPCOLL_MAX_NAME)
        return -1;
    // Goes through xpcentry_setname and not a plain assignment, because the entry also has a
    // lookup key that must follow the name.
    xpcentry_setname(e, newname);
    return 0;
}

long xpcoll_getentryflags(_xpcoll *x, const char *name)
{
    _xpcentry *e = x ? xpcoll_getnamedentry(x, name) : nullptr;
    // 0 means either no such entry or an entry without flags; a caller that must tell them apart
    // has to look the name up itself.
    return e ? long(e->flags) : 0;
}

long xpcoll_setentryflags(_xpcoll *x, const char *name, long flags)
{
    _xpcentry *e = x ? xpcoll_getnamedentry(x, name) : nullptr;
    if (!e)
        return -1;
    // Replaces the whole set of flags, so to change one bit, read them with xpcoll_getentryflags
    // first and pass the rest back.
    e->flags = uint32_t(flags);
    return 0;
}

// Sets the highest volume number to hand out and returns the previous one, so a caller can restore
// it. A value out of range brings back XPCOLL_VOLUME_MAX. Collectives already above a lowered
// limit keep their numbers.
short xpcoll_setvolumelimit(short last)
{
    const short before = s_limit;
    s_limit = (last >= XPCOLL_VOLUME_FIRST && last <= XPCOLL_VOLUME_MAX) ? last : XPCOLL_VOLUME_MAX;
    return before;
}

// Counts writers as well as readers, since both join the list, so it can be larger than the number
// of volumes in use.
long xpcoll_opencount(void)
{
    return s_open ? long(linklist_getsize(s_open)) : 0;
}

} // extern "C"
