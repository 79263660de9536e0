// Loading what a collective holds: its patchers and start-up texts, its
// assets into its temporary folder, and its compiled objects once the user
// allowed them.
#include <cstring>
#include <string>

#include <juce_cryptography/juce_cryptography.h>

#include "app/dialogs.h"
#include "app/kivservices.h"
#include "data/dictionary.h"
#include "files/classprops.h"
#include "files/external.h"
#include "files/fileops.h"
#include "files/filekind.h"
#include "files/filetype.h"
#include "files/loader.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "files/prefsfolder.h"
#include "files/startupfolders.h"
#include "kernel/kernel.h"
#include "project/xpcoll_bundle_internal.h"
#include "project/xpcoll_internal.h"
#include "project/xpcoll_open.h"

namespace {

constexpr filetype kJSON = 0x4a534f4e; // 'JSON'
constexpr filetype kTEXT = 0x54455854; // 'TEXT'
constexpr filetype kKivb = 0x6b697662; // 'kivb'
// The start-up texts' key prefix, the asterisk an ordinary character.
constexpr char kInitPrefix[] = "init*";

// Set through xpcoll_setquestion. While it is null, ask() falls back to the dialog; while it is
// set, code_allowed() treats the question as answerable even without a display.
xpcoll_questionfn s_question = nullptr;

// Copies the entry pointers out of the list, so that loading can run over a fixed sequence even if
// the list changes length meanwhile. The pointers are borrowed: the collective still owns the
// entries. Null slots are skipped, and a missing collective or list gives an empty vector.
std::vector<_xpcentry *> entries_of(_xpcoll *x)
{
    std::vector<_xpcentry *> out;
    if (!x || !x->entries)
        return out;
    const atom_long n = linklist_getsize(x->entries);
    for (atom_long i = 0; i < n; ++i)
        if (auto *e = static_cast<_xpcentry *>(linklist_getindex(x->entries, i)))
            out.push_back(e);
    return out;
}

// Holds a reference for a running operation and gives it back without
// ever freeing: an operation never ends its collective's life.
struct Held {
    // The count is raised directly, without xpcoll_reference, so a pending expiry clock is left
    // alone. Example: a collective at 0 goes to 1 here; a file opened and closed during the
    // operation takes it to 2 and back to 1, and xpcoll_dereference, seeing 2 before its
    // decrement, doesn't free. Without the hold the same close would see 1 and free the collective
    // under the running loop.
    _xpcoll *x;
    explicit Held(_xpcoll *c) : x(c) { ++x->refcount; }
    ~Held() { --x->refcount; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

// An empty string stands for failure here, so callers must test for it before comparing two
// results.
std::string system_path(pathid folder, const char *name)
{
    char path[KIV_PATH_BUFSIZE] = "";
    return path_toabsolutesystempath(folder, name, path) == 0 ? std::string(path) : std::string();
}

// The collective file's absolute path; empty for a memory image.
std::string file_path(_xpcoll *x)
{
    if (x->folder == XPCOLL_FOLDER_MEMORY || !x->name)
        return {};
    return system_path(x->folder, x->name->name);
}

// The standalone's own collective: the one named after the application in
// its resources folder.
bool is_standalone_collective(_xpcoll *x)
{
    const pathid resources = path_resourcespath();
    if (!resources || !x->name)
        return false;
    char own[KIV_FILENAME_BUFSIZE] = "";
    single_filename(own);
    const std::string mine = file_path(x);
    // The empty test matters: a memory image has no path, and a failed conversion of the resources
    // path is empty too, so without it the two would compare equal and code would load unasked.
    return own[0] && !mine.empty() && mine == system_path(resources, own);
}

// Hashes the whole file's content and gives it as hex text, the form stored in the answers file.
// An empty result means there is no such file, and code_allowed() then neither looks up nor stores
// an answer.
std::string sha256_of(const std::string &path)
{
    juce::File file(path);
    if (!file.existsAsFile())
        return {};
    return juce::SHA256(file).toHexString().toStdString();
}

// The remembered answers: { "<absolute path>" : { "sha256" : "...",
// "load" : 0 or 1 } } in the preferences folder.
pathid answers_folder(long create)
{
    // Passing 0 for create lets a lookup run without making the preferences folder; only storing
    // an answer passes 1. A result of 0 means no folder.
    pathid folder = 0;
    return preferences_path(nullptr, create, &folder) == 0 ? folder : 0;
}

// 1 load, 0 refuse, -1 nothing remembered for this path and content.
long remembered(const std::string &path, const std::string &digest)
{
    const pathid folder = answers_folder(0);
    if (!folder || !path_exists(folder, XPCOLL_ANSWERS_FILE))
        return -1;
    _dictionary *d = nullptr;
    if (dictionary_read(XPCOLL_ANSWERS_FILE, folder, &d) != 0 || !d)
        return -1;
    long answer = -1;
    _dictionary *entry = nullptr;
    symbol *sum = nullptr;
    atom_long load = 0;
    // All three parts must be there and the digest must match. A collective rebuilt at the same
    // path has another digest, so the answer stays -1 and the user is asked again.
    if (dictionary_getdictionary(d, gensym(path.c_str()), reinterpret_cast<object **>(&entry)) == 0 &&
        entry && dictionary_getsym(entry, gensym("sha256"), &sum) == 0 && sum &&
        digest == sum->name && dictionary_getlong(entry, gensym("load"), &load) == 0)
        answer = load ? 1 : 0;
    // The inner dictionary belongs to d and goes with it, so the answer is worked out before this
    // point.
    object_free(d);
    return answer;
}

// Reads the whole answers file, changes the one entry and writes everything back, so answers for
// other paths survive. If the file is absent or yields no dictionary, it starts from an empty one.
void remember(const std::string &path, const std::string &digest, long load)
{
    const pathid folder = answers_folder(1);
    if (!folder)
        return;
    _dictionary *d = nullptr;
    if (path_exists(folder, XPCOLL_ANSWERS_FILE))
        dictionary_read(XPCOLL_ANSWERS_FILE, folder, &d);
    if (!d)
        d = dictionary_new();
    if (!d)
        return;
    _dictionary *entry = dictionary_new();
    if (entry) {
        dictionary_appendsym(entry, gensym("sha256"), gensym(digest.c_str()));
        dictionary_appendlong(entry, gensym("load"), load ? 1 : 0);
        // Replaces an older answer for the same path.
        dictionary_appenddictionary(d, gensym(path.c_str()), reinterpret_cast<object *>(entry));
        dictionary_write(d, XPCOLL_ANSWERS_FILE, folder);
    }
    object_free(d);
}

long ask(const char *collective, const char *bundle)
{
    if (s_question)
        return s_question(collective, bundle) ? 1 : 0;
    char message[2 * KIV_PATH_BUFSIZE];
    std::snprintf(message, sizeof message, "'%s' contains compiled objects (%s). Load them?",
                  collective, bundle);
    // Only the first button's result, 1, counts as consent; any other result is a refusal.
    return cocoa_utils_advise(nullptr, message, nullptr, "Load", "Don't Load", nullptr, 1, 1, 0) ==
                   1
               ? 1
               : 0;
}

// Whether the collective's compiled objects may load: asked once per
// collective (and remembered per file and content) before the first.
bool code_allowed(_xpcoll *x, const char *bundle)
{
    // codeanswer has three states: 0 not decided yet, 1 allowed, -1 refused. Once it is set,
    // further bundles of this collective get the same answer without hashing the file or asking
    // again.
    if (x->codeanswer)
        return x->codeanswer > 0;
    if (is_standalone_collective(x)) {
        x->codeanswer = 1;
        return true;
    }
    const std::string path = file_path(x);
    const std::string digest = path.empty() ? std::string() : sha256_of(path);
    long answer = digest.empty() ? -1 : remembered(path, digest);
    // Example: an unknown file gives -1 here; the user declines, so ask() returns 0, remember()
    // stores load 0, and codeanswer becomes -1. At the next opening of the same content
    // remembered() returns 0, which skips this block and refuses silently.
    if (answer < 0) {
        if (!s_question && !kiv::app::have_display()) {
            // Nobody to ask: the preference decides, and nothing is kept.
            answer = preferences_getlong(XPCOLL_PREF_LOADCODE) ? 1 : 0;
        } else {
            answer = ask(x->name ? x->name->name : "", bundle);
            if (!digest.empty())
                remember(path, digest, answer);
        }
    }
    x->codeanswer = answer > 0 ? 1 : -1;
    return answer > 0;
}

// The types the second pass of xpcoll_load may open. Bundles are not among them: they come in
// through xpcoll_extload when a class is wanted.
bool loadable(const _xpcentry *e)
{
    return e->type == kJSON || e->type == kTEXT || e->type == kKivb;
}

bool startup_text(const _xpcentry *e)
{
    // Compares the lowered key, so the case of the stored name doesn't matter. The prefix is five
    // characters with a literal asterisk: "Init*setup" matches, "init.txt" does not.
    return e->type == kTEXT && e->key &&
           std::strncmp(e->key->name, kInitPrefix, sizeof kInitPrefix - 1) == 0;
}

} // namespace

extern "C" {

void xpcoll_setquestion(xpcoll_questionfn fn)
{
    s_question = fn;
}

// Returns what the last loaded entry gave, or null when nothing was loaded. Start-up texts go
// first, so what they set up is there before the flagged entries open.
void *xpcoll_load(_xpcoll *x, long, object *)
{
    if (!x)
        return nullptr;
    // Assets are put on disk before anything is opened, since a patcher may look for them as it
    // loads.
    xpcoll_copyassets(x);
    Held held(x);
    // While this is set, xpcoll_loadentry sends "frontcoll" to each object it loads; a single
    // entry loaded outside this function gets no such message.
    x->loading = 1;
    void *answer = nullptr;
    const std::vector<_xpcentry *> list = entries_of(x);
    for (_xpcentry *e : list)
        if (startup_text(e))
            answer = xpcoll_loadentry(x, e);
    for (_xpcentry *e : list)
        if ((e->flags & XPCENTRY_FLAG_LOAD) && loadable(e))
            answer = xpcoll_loadentry(x, e);
    x->loading = 0;
    return answer;
}

void *xpcoll_loadentry(_xpcoll *x, _xpcentry *e)
{
    if (!x || !e || !e->name)
        return nullptr;
    // The collective's volume number stands in for a folder, so the file layer finds the name
    // inside this collective.
    object *loaded = fileload_type(e->name->name, x->volume, e->type);
    // A client takes over completely: it is called even when loading gave null, its result
    // replaces the loaded object, and "frontcoll" is not sent.
    if (x->client && x->clientfn)
        return reinterpret_cast<xpcoll_clientfn>(x->clientfn)(x->client, x, loaded);
    if (loaded && x->loading) {
        // Reads as (single_check() && g_kiv_nopclose) ? 1 : 0, since && binds tighter than the
        // conditional.
        const long noclose = single_check() && g_kiv_nopclose ? 1 : 0;
        object_method(loaded, gensym("frontcoll"), x, reinterpret_cast<void *>(noclose));
    }
    return loaded;
}

// Goes over the entries twice, first for those of the kind "java" and then for those flagged as
// assets. Results are ignored, so one entry that can't be written doesn't keep the others from
// being extracted.
void xpcoll_copyassets(_xpcoll *x)
{
    if (!x)
        return;
    Held held(x);
    const std::vector<_xpcentry *> list = entries_of(x);
    for (_xpcentry *e : list) {
        symbol *kind = nullptr;
        if (e->name && filekind_getname_fromfilename(e->name->name, e->type, &kind) == 0 &&
            kind == gensym("java"))
            xpcoll_extracttotempfolder(x, e);
    }
    for (_xpcentry *e : list)
        if (e->flags & XPCENTRY_FLAG_ASSET)
            xpcoll_extracttotempfolder(x, e);
}

long xpcoll_extracttotempfolder(_xpcoll *x, _xpcentry *e)
{
    if (!x || !e || !e->name)
        return -1;
    // The folder may be missing because opened() could not make one; extraction then fails, while
    // the collective itself stays open.
    if (!x->temppath) {
        cpost("error getting temporary path for '%s'\n", x->name ? x->name->name : "unknown");
        return -1;
    }
    sysfile *src = nullptr;
    // This handle takes no reference on the collective, so it must be closed before returning,
    // whatever write_part reports.
    if (kiv_xpcoll::open_entry_bytes(x, e, &src) != 0)
        return -1;
    const long result = kiv_xpcoll::write_part(src, x->temppath, e->name->name, e->name->name);
    sysfile_close(src);
    return result;
}

// Answers the external loader for a collective's volume; folder ids that are zero or negative are
// turned away at once. The lowered name finds the entry, while the name as given is passed on for
// the bundle to be written under.
short xpcoll_extload(const char *filename, symbol *classname, short path)
{
    if (!filename || !classname || path <= 0 || std::strlen(filename) > XPCOLL_MAX_NAME)
        return -1;
    _xpcoll *x = xpcoll_fromvolid(path);
    if (!x)
        return -1;
    const std::string lower = kiv_xpcoll::lowered(filename);
    _xpcentry *e = xpcoll_gettypenamedentry(x, lower.c_str(), XPCENTRY_TYPE_BUNDLE);
    if (!e)
        return -1;
    return xpcoll_machoload(x, e, lower.c_str(), filename, classname);
}

short xpcoll_machoload(_xpcoll *x, _xpcentry *e, const char *lowername, const char *filename,
                       symbol *classname)
{
    if (!x || !e || !lowername || !filename || !classname)
        return -1;
    // Permission comes before everything else, so a refused collective has no bundle written to
    // disk.
    if (!code_allowed(x, filename)) {
        error("%s: compiled object not loaded: its collective '%s' was not allowed to load code",
              classname->name, x->name ? x->name->name : "");
        return -1;
    }
    // A class already made (by this collective's copy or another) is not
    // made again: the bundle's entry point would register it a second time.
    if (class_getifloaded(gensym("box"), classname) || class_getifloaded(gensym("nobox"), classname))
        return 0;
    if (!x->temppath) {
        cpost("error getting temporary path for '%s'\n", x->name ? x->name->name : "unknown");
        return -1;
    }
    // Covers both the rebuild and the load, because the bundle's own code may open and close files
    // of this collective as it starts.
    Held held(x);
    if (xpcoll_writemachoextern(x, e, lowername, filename, x->temppath, 0) != 0)
        return -1;
    return xpcoll_external_load(filename, x->temppath, classname);
}

short xpcoll_external_load(const char *bundlename, pathid folder, symbol *classname)
{
    if (!bundlename || !classname)
        return -1;
    // Only -1 counts as failing the version check. The bundle in the given folder is still loaded
    // at the end when no copy on disk passes either.
    if (classfilename_verify_version(bundlename, folder, classname->name, 0) == -1) {
        // An older copy of a shipped external: the one on disk, outside
        // collectives, when it passes the check.
        filetype types[TYPELIST_MAKE_MAX];
        short count = 0;
        typelist_make(types, 2, &count);
        char name[KIV_PATH_BUFSIZE];
        // The search gets its own buffer, since it may rewrite the name it is given; the original
        // is still needed for the fallback.
        strncpy_zero(name, bundlename, KIV_PATH_BUFSIZE);
        pathid vol = 0;
        filetype type = 0;
        // Collectives are skipped because the search could otherwise come back with the very copy
        // that just failed.
        if (locatefile_extended_flags(name, &vol, &type, types, count, LOCATEFILE_SKIP_COLLECTIVES) ==
                0 &&
            classfilename_verify_version(name, vol, classname->name, 0) != -1)
            return external_bundleload(nullptr, name, classname->name, vol);
    }
    return external_bundleload(nullptr, bundlename, classname->name, folder);
}

} // extern "C"
