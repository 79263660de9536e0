// Path identifiers and the path table, the well-known folders, the
// default list, folder creation and removal, and the path system's
// start-up.
#include "files/path.h"
#include "files/defaults.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "data/charset.h"
#include "files/fileops_internal.h"
#include "files/path_internal.h"
#include "files/sysfile_internal.h"
#include "files/pathname.h"
#include "files/locatefile.h"
#include "files/packages.h"
#include "files/prefsfolder.h"
#include "files/searchpath.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"
#include "platform/linuxfs.h"

namespace plat = kiv::platform;
using namespace kiv::files;

extern "C" {
// Folders are known to the rest of the program by small negative ids, and the code here keeps the
// table behind those ids. A folder reached by name, by file reference or as a parent becomes a
// pathobject, is looked up by device and inode, and gets a new slot only when no equal folder is
// registered. Slots are never freed or moved, so an id stays usable for the life of the process.
// The well-known folders, the default list and folder creation and removal are built on that
// table. path_init must run first: it registers the application folder, makes it the default and
// then fills the hooks and lists that other layers use.
pathobject g_kiv_app_pathobject;
pathid g_kiv_path = 0;
long g_kiv_singleplay = 0;
char g_kiv_safemode = 0;
}

namespace {

// --- the table -----------------------------------------------------------------

// Slots made by path_init, and the step by which the table grows.
constexpr long kInitialSlots = 1024;
// Growth runs 1024, 1536, 2048 and so on up to 32768. The next request, 33280, is cut to 32769 in
// allocate_slots, which makes room for slot 32768.
constexpr long kGrowthSlots = 512;
// Ids are signed 16-bit: slot 32768 (id -32768) is the last one.
constexpr long kLastSlot = 32768;

std::mutex g_table_mutex;
// Indexed by slot, the negated id. Slot 0 is never filled, because id 0 means the default folder
// on input and failure on output. Each record is its own allocation, so only this array is
// replaced when the table grows.
pathobject **g_slots = nullptr;
long g_slotcount = 0;
// The last slot filled. Slots are filled one after another from 1 and never given back, so 1 to
// this number are all in use.
long g_highest = 0;

// The filled slots by device and inode, each list in slot order: equal
// folders always share both numbers, so a registration looks at the few
// slots that can match instead of every slot. Guarded by the mutex.
struct ItemKey {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const ItemKey &) const = default;
};
struct ItemKeyHash {
    // Inode numbers repeat between devices, so the device is multiplied over the whole word before
    // the two are combined. A collision costs only time, since the key comparison still decides.
    size_t operator()(const ItemKey &k) const { return std::hash<uint64_t>()(k.dev * 0x9e3779b97f4a7c15ull ^ k.ino); }
};
std::unordered_map<ItemKey, std::vector<long>, ItemKeyHash> &slot_index()
{
    // Never destroyed, so a lookup made while static objects are torn down at exit still finds it.
    static auto *index = new std::unordered_map<ItemKey, std::vector<long>, ItemKeyHash>;
    return *index;
}

// path_allocate_internal with the mutex held (or not needed).
long allocate_slots(long count)
{
    // One more than the last slot, because slot 0 takes up an entry without being used.
    if (count > kLastSlot + 1)
        count = kLastSlot + 1;
    // The table never shrinks: a request for its present size or less fails and changes nothing.
    if (count <= g_slotcount)
        return -1;
    auto **slots = static_cast<pathobject **>(sysmem_newptrclear(count * long(sizeof(pathobject *))));
    if (!slots)
        return -1;
    if (g_slots) {
        // Only the pointers are copied. The records stay where they are, so a pointer handed out
        // by path_indexlookup outlives the growth, and the cleared tail reads as empty slots.
        std::memcpy(slots, g_slots, size_t(g_slotcount) * sizeof(pathobject *));
        sysmem_freeptr(g_slots);
    }
    g_slots = slots;
    g_slotcount = count;
    return 0;
}

// Full is kept apart from lack of memory because report_registration posts a message for the first
// and stays silent on the second.
enum class Registered { ok, no_memory, full };

// Puts a copy of the folder in the next slot; the mutex is held.
Registered insert_locked(pathobject *po)
{
    // With no table yet, slot 1 is already past the count of 0, so the first registration makes
    // the table itself. Later, slot 1024 is the first that does not fit in 1024 entries and
    // triggers the growth to 1536.
    if (g_highest + 1 >= g_slotcount) {
        // The count passes 32768 only at its limit of 32769, so this is reached only after slot
        // 32768 has been used.
        if (g_slotcount > kLastSlot)
            return Registered::full;
        const long count = g_slotcount ? g_slotcount + kGrowthSlots : kInitialSlots;
        if (allocate_slots(count) != 0)
            return Registered::no_memory;
    }
    auto *copy = static_cast<pathobject *>(sysmem_newptr(sizeof(pathobject)));
    if (!copy)
        return Registered::no_memory;
    const long slot = g_highest + 1;
    try {
        // The index comes before the slot because it can throw. If it does, the copy is freed and
        // the table is unchanged; at worst an empty list stays under the key, which find_locked
        // reads as no match.
        slot_index()[ItemKey{po->ref.dev, po->ref.ino}].push_back(slot);
    } catch (const std::bad_alloc &) {
        sysmem_freeptr(copy);
        return Registered::no_memory;
    }
    *copy = *po;
    // The negated slot always fits: the highest, 32768, becomes -32768, the lowest signed 16-bit
    // number.
    copy->id = static_cast<pathid>(-slot);
    g_slots[slot] = copy;
    g_highest = slot;
    po->id = copy->id;
    return Registered::ok;
}

// The id of the first equal registered folder; the mutex is held. A
// pathobject that carries an id is equal to its own slot, whatever its
// reference.
pathid find_locked(const pathobject *po)
{
    long first = 0;
    // Widened to long before the sign changes, since 32768 would not fit in the id's own type.
    const long own = -long{po->id};
    if (po->id < 0 && own <= g_highest && g_slots[own])
        first = own;
    const auto found = slot_index().find(ItemKey{po->ref.dev, po->ref.ino});
    if (found != slot_index().end()) {
        for (long slot : found->second) {
            // The list ascends, so once it reaches the folder's own slot nothing earlier can
            // follow. With id -7 and an equal folder also in slot 3, the result is -3; with equals
            // only from slot 7 on, it stays -7.
            if (first && slot >= first)
                break;
            // The key only narrows the candidates; pathobject_equal has the last word.
            if (pathobject_equal(g_slots[slot], po)) {
                first = slot;
                break;
            }
        }
    }
    return static_cast<pathid>(-first);
}

// Callers release the table mutex before coming here, so the message is never posted while it is
// held. The atomic exchange lets exactly one thread post it. Any failure becomes id 0.
pathid report_registration(Registered result, pathid id)
{
    // Once per process: a walk over a large tree would otherwise post it
    // again for every folder it meets after the table filled.
    static std::atomic<bool> full_posted{false};
    if (result == Registered::full && !full_posted.exchange(true))
        error("path table is full: no more than %ld folders", kLastSlot);
    return result == Registered::ok ? id : 0;
}

// --- the default list ------------------------------------------------------

pathlink *s_pathlist_default = nullptr;

// The head is cleared before the entries go, so it never points at freed memory, and each next
// pointer is read before its entry is released.
void list_free(pathlink **head)
{
    pathlink *entry = *head;
    *head = nullptr;
    while (entry) {
        pathlink *next = entry->next;
        sysmem_freeptr(entry);
        entry = next;
    }
}

// --- well-known folders ----------------------------------------------------

// The id of the folder at a system path (links followed); 0 when there is
// none.
pathid folder_id(const std::string &path)
{
    return kiv::files::folder_id_at(path, nullptr);
}

// Registers the folder as well, so on success the pathobject carries an id. The result is built in
// a local copy, and the caller's object is untouched on failure.
long folder_pathobject(const std::string &path, pathobject *po)
{
    if (!po)
        return -1;
    pathobject folder{};
    if (path.empty() || fsref_frompath(path.c_str(), 1, &folder.ref) != 0 ||
        !fsref_isfolder(&folder.ref) || !pathobject_genpath_dir(&folder))
        return -1;
    *po = folder;
    return 0;
}

// Adds a separator only when one is missing, so "/" and "kiv" give "/kiv". An empty folder gives
// "/kiv" too, which is why callers that may have no folder test for that first.
std::string join(const std::string &folder, const char *name)
{
    std::string out = folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    return out + name;
}

// The support folder's id; this value marks it as not found while start-up
// looks for it.
constexpr pathid kSupportNotFound = 1000;
// Longest support folder name kept (the buffer holds one byte more).
constexpr size_t kSupportNameSize = 512;
// 0 before start-up, the marker 1000 while path_getplugpaths searches, then the id found. The
// marker cannot clash with a registered folder, as those ids are negative.
pathid s_path_vmrpath = 0;
char s_path_vmrpathname[kSupportNameSize];

fileref s_path_appfileref;
pathobject s_path_resources_pathobject;
std::atomic<pathid> s_systemkivfolder{0};

// The boot volume's name (at most 2047 characters).
char s_boot_vol_string[KIV_PATH_BUFSIZE];

// Kiv's folder in the user's Documents folder.
constexpr const char *kDocumentsFolder = plat::kDocumentsKivFolder;
// Kiv's folder in the user's data folder and in the shared data folders.
constexpr const char *kDataFolder = "kiv";
// The full application's executable name (compared ignoring case).
constexpr const char *kFullApplicationName = "Kiv";

// --- the temporary folder --------------------------------------------------

struct TempFolder {
    std::mutex mutex;
    pid_t pid = 0;           // the process that made it (a forked child makes its own)
    pathobject folder{};
    std::string shared;      // the folder shared with other processes, when in one
    // Filled only when the folder was claimed inside the shared one. An empty path here tells
    // path_removetempfolder that the folder is a private one.
    plat::ProcessFolder mine;
};

TempFolder &temp_folder()
{
    static TempFolder *state = new TempFolder;
    return *state;
}

// The prefix of a private temporary folder's name (mkdtemp adds six
// characters).
constexpr const char *kPrivateTempPrefix = "kiv-tmp-";

// --- the full application ----------------------------------------------------

// Longest application file name kept for path_qdv_getapppath.
constexpr size_t kQdvNameSize = 512;
// Guards the folder and the application name below as a pair, so a reader never combines the
// folder of one search with the name of another.
std::mutex s_qdv_mutex;
pathobject s_qdv_folder;
std::string s_qdv_appname;

// Accepts a regular file, links followed, that has at least one of the three execute bits and the
// right name. "/opt/kiv" passes if it is executable; a folder called "Kiv" does not.
bool is_full_application(const std::string &system_path)
{
    struct stat st;
    if (stat(system_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111))
        return false;
    const size_t slash = system_path.rfind('/');
    const std::string name = system_path.substr(slash + 1);
    return strcasecmp(name.c_str(), kFullApplicationName) == 0;
}

// The file that holds the running code: a shared object when Kiv is loaded
// into another program, else the executable.
std::string running_code_file()
{
    Dl_info info;
    // The loader may report the name as it was given at launch, which can be relative. Only an
    // absolute one is used; otherwise the platform is asked for the executable.
    if (dladdr(reinterpret_cast<void *>(&path_qdv_apppath), &info) && info.dli_fname &&
        info.dli_fname[0] == '/') {
        char *resolved = realpath(info.dli_fname, nullptr);
        if (resolved) {
            std::string path = resolved;
            std::free(resolved);
            return path;
        }
    }
    return plat::executable_path();
}

} // namespace

// --- what the other modules share ----------------------------------------------

namespace kiv::files {

const char *boot_volume_name()
{
    return s_boot_vol_string;
}

bool resolve_aliases()
{
    return g_kiv_hooks.pref_resolvealiases() != 0;
}

// The check that keeps folder creation and deletion inside the folder they were given. Null, "",
// ".", ".." and names with a slash are refused; a backslash is an ordinary character here.
bool is_single_component(const char *name)
{
    if (!name || !name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strchr(name, '/') == nullptr;
}

std::string absolute_name(const char *system_path)
{
    return std::string(kRootVolume) + ":" + system_path;
}

// Id 0 means the default folder, through path_indexlookup. The string is left as it was when the
// folder cannot be resolved.
bool folder_absolute_name(pathid id, std::string &out)
{
    const pathobject *po = path_indexlookup(id);
    if (!po || !fsref_path(&po->ref))
        return false;
    out = absolute_name(po->ref.path);
    return true;
}

bool folder_is_package(const char *path)
{
    if (!path)
        return false;
    const size_t n = std::strlen(path);
    auto ends_with = [&](const char *suffix) {
        const size_t m = std::strlen(suffix);
        // The length test keeps the index before the suffix in range, and the slash test requires
        // a name in front of it: "/a/Tool.APP" is a package, "/a/.app" is not.
        return n > m && path[n - m - 1] != '/' && strcasecmp(path + n - m, suffix) == 0;
    };
    return ends_with(".kvo") || ends_with(".app");
}

long fileref_fill(fileref *ref, const kiv_fsref *item)
{
    if (!ref || !fsref_isvalid(item))
        return -1;
    struct statx sx;
    const int flags = fsref_islink(item) ? AT_SYMLINK_NOFOLLOW : 0;
    if (statx(AT_FDCWD, item->path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return -1;
    // The path may lead to another item by now. Unless device and inode still match the reference,
    // the call fails instead of describing the wrong file.
    if (sx.stx_dev_major != major(static_cast<dev_t>(item->dev)) ||
        sx.stx_dev_minor != minor(static_cast<dev_t>(item->dev)) || sx.stx_ino != item->ino)
        return -1;
    fileref_fill_statx(ref, item, sx, nullptr);
    return 0;
}

void fileref_fill_statx(fileref *ref, const kiv_fsref *item, const struct statx &sx,
                        const char *name)
{
    // Clearing also sets the parent id to 0, which fileref_getparentpath takes as not yet looked
    // up.
    std::memset(ref, 0, sizeof *ref);
    ref->ref = *item;
    const bool folder = S_ISDIR(sx.stx_mode);
    if (folder) {
        ref->flags = FILEREF_FLAG_FOLDER;
        ref->type = KIV_FILETYPE_FOLDER;
        ref->packagestate = FILEREF_PACKAGE_UNKNOWN;
    } else {
        ref->packagestate = FILEREF_PACKAGE_NO;
        ref->datasize = sx.stx_size;
    }
    // Turns Unix seconds into seconds since 1904. A time at or before the start of 1904 would give
    // 0 or less and wrap as unsigned, so it becomes 1.
    auto date = [](int64_t seconds) {
        return seconds + int64_t(kSecondsFrom1904To1970) > 0
                   ? uint64_t(seconds + int64_t(kSecondsFrom1904To1970))
                   : uint64_t{1};
    };
    // Not every file system records a birth time; the change of contents
    // is the nearest stand-in, and a creation date is never 0 here.
    ref->creationdate = date((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec);
    ref->moddate = date(sx.stx_mtime.tv_sec);
    ref->accessdate = date(sx.stx_atime.tv_sec);
    // Without a name from the caller, the last component of the path is used. For "/" nothing
    // follows the slash, and the volume's name stands in.
    if (!name) {
        const char *slash = std::strrchr(item->path, '/');
        name = slash && slash[1] ? slash + 1 : kRootVolume;
    }
    ref->name = gensym(name);
}

pathlink **pathlist_default_head()
{
    return &s_pathlist_default;
}

} // namespace kiv::files

extern "C" {

// --- the table -------------------------------------------------------------------

long path_allocate_internal(long count, long lock)
{
    // With lock 0 the caller must already hold the mutex, or be sure that no other thread uses the
    // table: the mutex is not recursive, and taking it twice would hang.
    if (!lock)
        return allocate_slots(count);
    std::lock_guard guard(g_table_mutex);
    return allocate_slots(count);
}

// Returns the table's own record, not a copy. It may be used after the lock is released because
// records are neither freed nor moved. A positive id or one beyond the table gives null without a
// message; only an empty slot within the table is logged.
pathobject *path_indexlookup(pathid id)
{
    if (id == 0) {
        // Done before the mutex is taken. While the default list is empty, id 0 leads to no
        // folder.
        id = path_getdefault();
        if (id == 0)
            return nullptr;
    }
    const long slot = -long{id};
    pathobject *po = nullptr;
    bool empty = false;
    {
        std::lock_guard guard(g_table_mutex);
        if (id < 0 && slot < g_slotcount) {
            po = g_slots[slot];
            empty = po == nullptr;
        }
    }
    // Logged after the mutex is released, so the posting code may use the table itself.
    if (empty)
        cpost("path_indexlookup: NULL pointer at %d", int(slot));
    return po;
}

// Equal ids settle it at once. Different ids prove nothing, since path_newfrompathobject can give
// one folder several slots, so the references are compared then.
long pathobject_equal(const pathobject *a, const pathobject *b)
{
    if (!a || !b)
        return 0;
    if (a->id && b->id && a->id == b->id)
        return 1;
    return fsref_equal(&a->ref, &b->ref);
}

// Only looks: an unregistered folder gives 0 and takes no slot. On success the object's id is
// changed to that of the first equal slot.
pathid pathobject_lookup(pathobject *po)
{
    if (!po)
        return 0;
    std::lock_guard guard(g_table_mutex);
    const pathid id = find_locked(po);
    if (id)
        po->id = id;
    return id;
}

// Takes a new slot even when the folder is already registered. Later lookups by reference still
// return the lowest equal slot, not this one.
pathid path_newfrompathobject(pathobject *po)
{
    if (!po || !fsref_isfolder(&po->ref))
        return 0;
    Registered result;
    {
        std::lock_guard guard(g_table_mutex);
        result = insert_locked(po);
    }
    return report_registration(result, po->id);
}

pathid pathobject_genpath_dir(pathobject *po)
{
    if (!po)
        return 0;
    // An id already present is trusted without looking at the reference, so code that changes the
    // reference must set the id to 0 first, as pathobject_fromfsref does.
    if (po->id)
        return po->id;
    if (!fsref_isfolder(&po->ref))
        return 0;
    Registered result;
    {
        std::lock_guard guard(g_table_mutex);
        // Search and insertion share one lock. Were it released in between, two threads meeting
        // the same new folder could each give it a slot.
        const pathid found = find_locked(po);
        if (found) {
            po->id = found;
            return found;
        }
        result = insert_locked(po);
    }
    return report_registration(result, po->id);
}

pathid pathobject_genpath_pack(pathobject *po, long flag)
{
    return pathobject_genpath_dir(po);
}

long pathobject_fromfsref(pathobject *po, const kiv_fsref *ref)
{
    if (!po || !ref || !fsref_isfolder(ref) || !fsref_exists(ref))
        return -1;
    po->id = 0;
    po->ref = *ref;
    return 0;
}

pathid path_fromfsref(const kiv_fsref *ref)
{
    pathobject po;
    if (pathobject_fromfsref(&po, ref) != 0)
        return 0;
    return pathobject_genpath_dir(&po);
}

long pathobject_getparent(const pathobject *po, pathobject *parent)
{
    if (!po || !parent)
        return -1;
    // Built apart from the arguments, so both may be the same object when walking upwards, and a
    // failure leaves the caller's parent alone.
    pathobject out{};
    if (fsref_parent(&po->ref, &out.ref) != 0)
        return -1;
    *parent = out;
    return 0;
}

long pathobject_isroot(const pathobject *po)
{
    if (!po || !fsref_exists(&po->ref) || fsref_isroot(&po->ref))
        return -1;
    return 0;
}

long path_isroot(pathid id)
{
    return pathobject_isroot(path_indexlookup(id));
}

// Fails when the name leads to something other than a folder. The result has id 0: nothing is
// registered until path_getpath_pack or another caller asks for an id.
long pathobject_subfolder(const pathobject *po, const char *name, pathobject *sub)
{
    if (!po || !name || !sub)
        return -1;
    kiv_fsref child;
    if (fsref_child(&po->ref, name, resolve_aliases(), &child) != 0 || !fsref_isfolder(&child))
        return -1;
    sub->id = 0;
    sub->ref = child;
    return 0;
}

long path_getpath_pack(pathid id, const char *name, pathid *out, long flag)
{
    const pathobject *po = path_indexlookup(id);
    pathobject sub;
    if (!po || !out || pathobject_subfolder(po, name, &sub) != 0)
        return -1;
    const pathid found = pathobject_genpath_pack(&sub, flag);
    if (!found)
        return -1;
    *out = found;
    return 0;
}

long path_getpath(pathid id, const char *name, pathid *out)
{
    return path_getpath_pack(id, name, out, 0);
}

// The buffer must hold KIV_FILENAME_BUFSIZE bytes. The root folder, whose path ends in its only
// slash, gets the volume's name.
long pathobject_getname(const pathobject *po, char *name)
{
    if (!po || !name || !fsref_path(&po->ref))
        return -1;
    const char *slash = std::strrchr(po->ref.path, '/');
    const char *last = slash[1] ? slash + 1 : kRootVolume;
    strncpy_zero(name, last, KIV_FILENAME_BUFSIZE);
    return 0;
}

long path_getname(pathid id, char *name, pathid *parent)
{
    const pathobject *po = path_indexlookup(id);
    if (!po || !name || !parent)
        return -1;
    const pathobject folder = *po;
    pathobject up;
    if (pathobject_getparent(&folder, &up) != 0)
        return -1;
    // Asking for a name also registers the parent, which may take a new slot. The name is written
    // only after that succeeds, so both results are set or neither is.
    const pathid parent_id = pathobject_genpath_dir(&up);
    if (!parent_id)
        return -1;
    pathobject_getname(&folder, name);
    *parent = parent_id;
    return 0;
}

long fileref_getparent(const fileref *ref, pathobject *parent)
{
    if (!ref || !parent)
        return -1;
    pathobject out{};
    if (fsref_parent(&ref->ref, &out.ref) != 0)
        return -1;
    *parent = out;
    return 0;
}

pathid fileref_getparentpath(fileref *ref)
{
    if (!ref)
        return 0;
    // The parent id is kept in the fileref after the first success. A failure leaves it 0, and the
    // next call tries again.
    if (!ref->parent) {
        pathobject parent;
        if (fileref_getparent(ref, &parent) != 0)
            return 0;
        ref->parent = pathobject_genpath_dir(&parent);
    }
    return ref->parent;
}

// --- well-known folders ------------------------------------------------------------

pathid path_getapppath(void)
{
    return g_kiv_path;
}

pathid path_getsupportpath(void)
{
    return s_path_vmrpath == kSupportNotFound ? 0 : s_path_vmrpath;
}

// Works on a copy, so the id set during registration does not change the shared object.
pathid path_resourcespath(void)
{
    pathobject po = s_path_resources_pathobject;
    return fsref_isvalid(&po.ref) ? pathobject_genpath_dir(&po) : 0;
}

void path_getresourcespathobject(pathobject *po)
{
    if (po)
        *po = s_path_resources_pathobject;
}

pathid path_userdocfolder(void)
{
    const std::string path = plat::user_folder("DOCUMENTS", "Documents");
    return path.empty() ? 0 : folder_id(path);
}

pathid path_userkivfolder(void)
{
    const pathid documents = path_userdocfolder();
    pathid id = 0;
    if (!documents || path_getpath(documents, kDocumentsFolder, &id) != 0)
        return 0;
    return id;
}

pathid path_systemkivfolder(void)
{
    pathid id = s_systemkivfolder.load();
    if (!id) {
        for (const std::string &data : plat::shared_data_folders())
            if ((id = folder_id(join(data, kDataFolder))) != 0)
                break;
        // Only a hit is remembered. While no shared data folder holds one, each call searches
        // again, so a folder made later is still found.
        if (id)
            s_systemkivfolder.store(id);
    }
    return id;
}

pathid path_appsupport_vmrfolder(void)
{
    const std::string data = plat::data_home();
    // Without the empty test, join would turn a missing data folder into "/kiv" at the root.
    return data.empty() ? 0 : folder_id(join(data, kDataFolder));
}

pathid path_userfolder(void)
{
    return folder_id(plat::home_folder());
}

long pathobject_userfolder(pathobject *po)
{
    return folder_pathobject(plat::home_folder(), po);
}

pathid path_desktopfolder(void)
{
    return folder_id(plat::user_folder("DESKTOP", "Desktop"));
}

long pathobject_desktopfolder(pathobject *po)
{
    return folder_pathobject(plat::user_folder("DESKTOP", "Desktop"), po);
}

long pathobject_tempfolder(pathobject *po)
{
    if (!po)
        return -1;
    TempFolder &state = temp_folder();
    std::lock_guard guard(state.mutex);
    // The process id is compared because a forked child inherits this state. It is 0 after
    // path_removetempfolder, so a later call makes a new folder.
    if (state.pid == getpid() && fsref_isvalid(&state.folder.ref)) {
        *po = state.folder;
        return 0;
    }
    // A forked child inherits its parent's lock; its own folder is made
    // below, and the parent's lock must not outlive the parent because of it.
    if (state.mine.lock_fd >= 0)
        close(state.mine.lock_fd);
    state.mine = plat::ProcessFolder{};
    state.shared.clear();
    std::string path;
    if (g_kiv_hooks.pref_localtempfolder()) {
        const std::string shared = plat::process_folders_home();
        plat::ProcessFolder mine;
        if (shared.empty() || plat::claim_process_folder(shared, mine) != 0)
            return -1;
        // Once: the folder is claimed once per process.
        if (!mine.foreign.empty())
            error("%s: %ld item(s) not made by Kiv left alone (first: %s)", shared.c_str(),
                  long(mine.foreign.size()), mine.foreign.front().c_str());
        path = mine.path;
        // Stored before the folder is registered. If registration fails, the process id is not
        // set, and the next call closes this lock above before claiming again.
        state.mine = mine;
        state.shared = shared;
    } else if (plat::make_private_folder(plat::temp_items_folder(), kPrivateTempPrefix, path) !=
               0) {
        return -1;
    }
    pathobject folder{};
    if (folder_pathobject(path, &folder) != 0)
        return -1;
    // Recorded only once everything has succeeded, so a failed attempt is never returned as the
    // folder by a later call.
    state.folder = folder;
    state.pid = getpid();
    *po = folder;
    return 0;
}

void path_removetempfolder(void)
{
    TempFolder &state = temp_folder();
    std::lock_guard guard(state.mutex);
    // A forked child that made no folder of its own stops here and leaves its parent's in place.
    // The same test covers a process that has none.
    if (state.pid != getpid())
        return;
    if (!state.mine.path.empty())
        (void)plat::release_process_folder(state.shared, state.mine);
    else if (fsref_path(&state.folder.ref))
        (void)plat::remove_tree(state.folder.ref.path);
    state.pid = 0;
    state.folder = pathobject{};
    state.shared.clear();
}

pathid path_tempfolder(void)
{
    pathobject po;
    return pathobject_tempfolder(&po) == 0 ? po.id : 0;
}

void path_getappfileref(void)
{
    kiv_fsref ref;
    const std::string exe = plat::executable_path();
    if (exe.empty() || fsref_frompath(exe.c_str(), 1, &ref) != 0 ||
        fileref_fill(&s_path_appfileref, &ref) != 0)
        std::memset(&s_path_appfileref, 0, sizeof s_path_appfileref);
}

void path_getboot(void)
{
    // The platform's name of the system disk's volume, up to its first
    // separator; on Linux the one volume.
    const char *name = kRootVolume;
    const size_t n = std::strcspn(name, "/:\\");
    const size_t kept = n < sizeof s_boot_vol_string - 1 ? n : sizeof s_boot_vol_string - 1;
    std::memcpy(s_boot_vol_string, name, kept);
    s_boot_vol_string[kept] = '\0';
}

// Tries the file of the running code first, then every folder from there up to the root. For
// "/opt/host/lib/plug.so" that is "/opt/host/lib", "/opt/host", "/opt" and "/". If none holds the
// application, the running file and its folder are used after a log line.
void path_qdv_apppath(pathobject *po)
{
    const std::string code = running_code_file();
    std::string folder_path;
    std::string app_name;
    if (!code.empty() && is_full_application(code)) {
        // At least one character is kept, so the folder of "/Kiv", whose last slash is at 0, is
        // "/" and not an empty string.
        folder_path = code.substr(0, std::max<size_t>(code.rfind('/'), 1));
        app_name = code.substr(code.rfind('/') + 1);
    } else if (!code.empty()) {
        std::string folder = code.substr(0, std::max<size_t>(code.rfind('/'), 1));
        for (;;) {
            std::vector<std::string> names;
            if (DIR *dir = opendir(folder.c_str())) {
                // The names are collected and the folder closed before any is tested. When several
                // match, differing only in case, the order of the directory decides.
                while (const dirent *entry = readdir(dir))
                    names.emplace_back(entry->d_name);
                closedir(dir);
            }
            for (const std::string &name : names) {
                if (is_full_application(join(folder, name.c_str()))) {
                    folder_path = folder;
                    app_name = name;
                    break;
                }
            }
            if (!app_name.empty() || folder == "/")
                break;
            // Goes up one level: "/opt/host" becomes "/opt", then "/", where the test above ends
            // the loop.
            folder = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
        }
        if (app_name.empty()) {
            cpost("Could not locate the Kiv executable. The Kiv installation is probably broken.\n");
            folder_path = code.substr(0, std::max<size_t>(code.rfind('/'), 1));
            app_name = code.substr(code.rfind('/') + 1);
        }
    }
    pathobject found{};
    if (!folder_path.empty())
        folder_pathobject(folder_path, &found);
    {
        std::lock_guard guard(s_qdv_mutex);
        s_qdv_folder = found;
        s_qdv_appname = app_name.substr(0, kQdvNameSize - 1);
    }
    if (po)
        *po = found;
}

// The buffer must hold KIV_PATH_BUFSIZE bytes. It is emptied first, so it holds "" after a
// failure. The result is the volume's name, a colon and the application's full path.
long path_qdv_getapppath(char *name)
{
    if (!name)
        return -1;
    name[0] = '\0';
    pathobject folder;
    std::string app_name;
    {
        std::lock_guard guard(s_qdv_mutex);
        folder = s_qdv_folder;
        app_name = s_qdv_appname;
    }
    // The first call does the search. The mutex has been released by now because path_qdv_apppath
    // takes it itself.
    if (!fsref_isvalid(&folder.ref)) {
        path_qdv_apppath(&folder);
        std::lock_guard guard(s_qdv_mutex);
        app_name = s_qdv_appname;
    }
    if (!fsref_isvalid(&folder.ref) || app_name.empty())
        return -1;
    std::string full = absolute_name(folder.ref.path);
    if (full.back() != '/')
        full += '/';
    full += app_name;
    // The comparison includes equality, as the terminating zero needs a byte of its own.
    if (full.size() >= KIV_PATH_BUFSIZE)
        return -1;
    std::memcpy(name, full.c_str(), full.size() + 1);
    return 0;
}

long path_qdv_appl_iskiv(const char *name)
{
    char system_path[KIV_PATH_BUFSIZE];
    if (!name || path_nameconform(name, system_path, PATH_STYLE_NATIVE, PATH_TYPE_SYSTEM) != 0)
        return 0;
    return is_full_application(system_path);
}

// --- start-up --------------------------------------------------------------------

void path_getplugpaths(void)
{
    s_path_vmrpath = kSupportNotFound;
    s_path_vmrpathname[0] = '\0';
    // On Linux the executable is its own bundle and its resources folder is
    // the application folder, so the bundle's "Vmr" and "resources"
    // folders and the application folder's "resources" are looked up there.
    static const char *const kCandidates[] = {"Vmr", "resources"};
    pathid found = 0;
    for (const char *name : kCandidates)
        if (g_kiv_path && path_getpath(g_kiv_path, name, &found) == 0)
            break;
    // "Vmr" wins over "resources", and the application folder serves when neither exists.
    s_path_vmrpath = found ? found : g_kiv_path;
    pathid parent;
    // The id is tested first because path_getname would take 0 for the default folder and return
    // that folder's name.
    if (!s_path_vmrpath || path_getname(s_path_vmrpath, s_path_vmrpathname, &parent) != 0)
        strncpy_zero(s_path_vmrpathname, "resources", kSupportNameSize);
    path_buildresources();
}

void path_initprefs(void)
{
    packages_path_build();
}

void path_sendapppath(object *x, symbol *s)
{
    if (!s)
        return;
    auto *target = static_cast<object *>(s->thing);
    // A symbol may be bound to something other than an object: path_init binds functions and lists
    // to several. The magic number filters those out.
    if (!target || target->magic != OB_MAGIC)
        return;
    std::string name;
    if (!folder_absolute_name(g_kiv_path, name))
        return;
    if (name.back() != '/')
        name += '/';
    // The path itself, with a closing slash, is the message's selector; no arguments are sent.
    typedmess(target, gensym(name.c_str()), 0, nullptr);
}

void path_init(void)
{
    static bool started = false;
    if (started)
        return;
    // Set before the work begins, so a call arriving from within start-up returns at once.
    started = true;
    // The data layer reads and writes files by name through this hook.
    g_kiv_hooks.path_toabsolutesystempath = path_toabsolutesystempath;
    g_kiv_hooks.path_getdefault = path_getdefault;
    g_kiv_hooks.kivversion = get_kivversion;
    // Box classes register their defaults from here on (the first carry
    // them at start-up step 34).
    g_kiv_hooks.defaults_register = defaults_register;

    gensym("addpath");
    gensym("removepath");
    gensym("<none>");
    gensym("##temppath##")->thing = reinterpret_cast<void *>(&path_tempfolder);

    path_getboot();
    s_path_vmrpath = 0;

    if (!g_slots)
        path_allocate_internal(kInitialSlots, 1);

    if (!fsref_isvalid(&s_path_appfileref.ref))
        path_getappfileref();
    pathobject app{};
    // In an empty table this is the first registration, so the application folder gets slot 1 and
    // id -1.
    if (fileref_getparent(&s_path_appfileref, &app) == 0 && pathobject_genpath_dir(&app)) {
        g_kiv_app_pathobject = app;
        g_kiv_path = app.id;
    }
    s_path_resources_pathobject = g_kiv_app_pathobject;

    // Placed before the searches below, so that id 0 already means the application folder in them.
    // If that folder was not found, the id is 0 and the default list stays empty.
    path_setdefault(g_kiv_path, 0);
    g_kiv_singleplay = g_kiv_hooks.single_check() ? 1 : 0;
    path_getplugpaths();
    path_getapppaths();
    path_buildcache();
    gensym("__pathlist_search__")->thing = path_searchlist();
    gensym("__pathlist_startup__")->thing = path_startuplist();
    gensym("__pathlist_help__")->thing = path_helplist();
    gensym("__pathlist_default__")->thing = pathlist_default_head();
    gensym("__locatefile_extended_flags__")->thing = reinterpret_cast<void *>(&locatefile_extended_flags);
    gensym("__path_getsearchpath_forcontext__")->thing =
        reinterpret_cast<void *>(&path_getsearchpath_forcontext);
    g_kiv_hooks.locatefile_extended = locatefile_extended;
    g_kiv_hooks.nameinpath = nameinpath;
    g_kiv_hooks.preferences_path = preferences_path;
    g_kiv_hooks.path_sysnameinpath = path_sysnameinpath;
    g_kiv_hooks.path_readtextfile = kiv::files::read_textfile_at;
    // The hook passes the file as an untyped pointer, so this only restores the type before
    // calling the file layer.
    g_kiv_hooks.sysfile_write = [](void *file, int64_t *count, const void *bytes) -> long {
        return sysfile_write(static_cast<sysfile *>(file), count, bytes);
    };

    get_kivversion();
    // Makes the temporary folder now instead of at first use. The result is ignored, since a later
    // request tries again after a failure.
    path_tempfolder();
}

// --- the default list ------------------------------------------------------------

void path_setdefault(pathid id, long recursive)
{
    // Registered folders have negative ids, so 0 and positive numbers leave the present default in
    // force. Otherwise the old entries are freed, and pointers into the list are no longer valid.
    if (id >= 0)
        return;
    pathlink **head = pathlist_default_head();
    list_free(head);
    path_build(head, id, recursive ? 1 : 0);
}

// The default folder is the first entry; the others come from a recursive build and do not count
// here.
pathid path_getdefault(void)
{
    const pathlink *head = s_pathlist_default;
    return head ? head->id : 0;
}

// --- folder creation and removal -------------------------------------------------

long pathobject_createfolder(const pathobject *po, const char *name, pathobject *out, long force)
{
    if (!po || !out || !is_single_component(name) || !fsref_isfolder(&po->ref))
        return -1;
    std::string path = po->ref.path;
    if (path != "/")
        path += '/';
    path += name;
    pathobject folder{};
    if (force) {
        struct stat st;
        // The link itself is examined, so one that leads nowhere still counts as present and is
        // removed before mkdir, which would fail on it.
        if (lstat(path.c_str(), &st) == 0 && remove_tree_guarded(path) != 0)
            return -1;
    } else if (pathobject_subfolder(po, name, &folder) == 0) {
        *out = folder;
        return 0;
    }
    if (mkdir(path.c_str(), 0777) != 0)
        return -1;
    if (fsref_frompath(path.c_str(), 0, &folder.ref) != 0 || !fsref_isfolder(&folder.ref))
        return -1;
    *out = folder;
    return 0;
}

long path_docreatefolder(pathid id, const char *name, pathid *out, long force)
{
    pathobject folder;
    if (!out || !is_single_component(name) || !folder_for_change(id, folder))
        return -1;
    pathobject made;
    if (pathobject_createfolder(&folder, name, &made, force) != 0)
        return -1;
    const pathid made_id = pathobject_genpath_dir(&made);
    if (!made_id)
        return -1;
    *out = made_id;
    return 0;
}

long path_createfolder(pathid id, const char *name, pathid *out)
{
    return path_docreatefolder(id, name, out, 0);
}

// Destroys an existing folder of that name and everything in it; path_createfolder is the call
// that keeps it.
long path_createnewfolder(pathid id, const char *name, pathid *out)
{
    return path_docreatefolder(id, name, out, 1);
}

// A null or empty name deletes the folder of the id itself; otherwise the named item in it is
// deleted. Its slot in the table remains, so ids held elsewhere stay valid as numbers but lead to
// a folder that is gone.
long path_deletefolder(pathid id, const char *name)
{
    const bool named = name && name[0];
    if (named && !is_single_component(name))
        return -1;
    pathobject folder;
    if (!folder_for_change(id, folder))
        return -1;
    std::string path = folder.ref.path;
    if (named) {
        if (path != "/")
            path += '/';
        path += name;
        // A link in the folder is removed as a link; a folder's real path
        // is what the guards compare.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            char real[PATH_MAX];
            if (!realpath(path.c_str(), real))
                return -1;
            path = real;
        }
    }
    return remove_tree_guarded(path);
}

} // extern "C"

namespace kiv::files {

namespace {

// The path ids already handed out for folders, by the name asked for.
// Start-up asks for the preferences and documents folders some thirty
// times, and resolving a name to its path id walks it link by link each
// time. An id is reused only while the name still leads to the same folder
// (device and inode): one moved, replaced or reached through a changed link
// is resolved anew. The path table never frees an id.
struct KnownFolder {
    // The name exactly as asked for, not its real path. Two names for one folder have two entries
    // here, both with the same id from the table.
    std::string path;
    dev_t dev;
    ino_t ino;
    pathid id;
};
// Separate from the table mutex and never held while a name is resolved, so the two locks are not
// nested.
std::mutex s_known_lock;
std::vector<KnownFolder> s_known;

pathid resolve_folder_id(const std::string &path)
{
    kiv_fsref ref;
    if (fsref_frompath(path.c_str(), 1, &ref) != 0)
        return 0;
    return path_fromfsref(&ref);
}

} // namespace

// A caller that has already examined the path passes the result and saves a system call; it must
// describe the folder the path leads to, links followed. Without it, a path that cannot be
// examined or is no folder goes straight to the resolver and is not remembered.
pathid folder_id_at(const std::string &path, const struct stat *st)
{
    if (path.empty())
        return 0;
    struct stat own;
    if (!st) {
        if (stat(path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode))
            return resolve_folder_id(path);
        st = &own;
    }
    {
        std::lock_guard<std::mutex> lock(s_known_lock);
        for (const KnownFolder &k : s_known)
            if (k.dev == st->st_dev && k.ino == st->st_ino && k.path == path)
                return k.id;
    }
    const pathid id = resolve_folder_id(path);
    // A failure is not remembered, so a folder created afterwards is found by the next call.
    if (!id)
        return 0;
    std::lock_guard<std::mutex> lock(s_known_lock);
    const KnownFolder known{path, st->st_dev, st->st_ino, id};
    // Searched by name alone, so a changed folder overwrites its old entry and each name has one.
    // If a name had inode 12 and id -5 and now leads to inode 40, the check above misses, the new
    // id is resolved and the old entry is replaced.
    auto same = std::find_if(s_known.begin(), s_known.end(),
                             [&](const KnownFolder &k) { return k.path == path; });
    if (same != s_known.end())
        *same = known;
    else
        s_known.push_back(known);
    return id;
}

} // namespace kiv::files
